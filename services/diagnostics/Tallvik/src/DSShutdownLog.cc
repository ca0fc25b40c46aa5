#include "DSShutdownLog.h"

#include <string>

#include "ComponentBatteryInternal.h"
#include "Log.h"
#include "kelvo/services/Services.h"

namespace tallvik {

using kelvo::Value;

namespace {

// Report key -> record key of the entries' single numbers.
constexpr std::pair<const char*, const char*> kNumbers[] = {
    {"previousUIPercent", "UISOC"},
    {"temperature", "Temperature"},
    {"presentDepthOfDischarge", "PresentDOD"},
    {"lifeTimeMaxRa08", "MaximumRa0-8"},
    {"nominalChargeCapacity", "NominalChargeCapacity"},
    {"previousNominalChargeCapacity", "NominalChargeCapacityPrevious"},
    {"fullChargeCapacity", "FullChargeCapacity"},
    {"previousFullChargeCapacity", "FullChargeCapacityPrevious"},
    {"remainingCapacity", "RemainingCapacity"},
    {"previousRemainingCapacity", "RemainingCapacityPrevious"},
    {"cycleCount", "CycleCount"},
    {"lifetimeMaxDischargeCurrent", "MaximumDischargeCurrent"},
    {"lifetimeTimeAbove95Percent", "TimeAbove95Perc"},
    {"voltage", "Voltage"},
    {"previousVoltage", "VoltagePrevious"},
    {"current", "AverageCurrent"},
    {"previousCurrent", "AverageCurrentPrevious"},
    {"lifetimeCyclesSincePreviousQmax", "CycleCountLastQmax"},
    {"resistanceScaleValue", "ResScale"},
    {"steadyStateResistance", "RSS"},
};

Value NumberOrNull(const Value& v) { return DSShutdownLog::isValidNumber(v) ? v : Value::null(); }

Value Series(const Value& record, const char* prefix, int first, int count) {
  kelvo::Array out;
  for (int i = first; i < first + count; ++i) out.push_back(NumberOrNull(record[prefix + std::to_string(i)]));
  return Value::array(std::move(out));
}

}  // namespace

bool DSShutdownLog::isValidNumber(const Value& v) { return v.isNumber(); }

Value DSShutdownLog::nullableBoolNumberWithNumber(const Value& v) {
  return isValidNumber(v) ? Value::boolean(v.asDouble().value_or(0) != 0) : Value::null();
}

Value DSShutdownLog::nullableIntegerNumberWithNumber(const Value& v) {
  if (!isValidNumber(v)) return Value::null();
  return Value::i64(static_cast<int64_t>(v.asDouble().value_or(0)));
}

std::optional<Value> DSShutdownLog::processedBatteryShutdownDataEntry(const Value& record) {
  const auto timestamp = record["BatteryShutdownTimestamp"].dateSeconds();
  if (!record.dict() || !timestamp) return std::nullopt;
  const std::string text = kelvo::diag::FormatDiagnosticsDate(*timestamp);
  if (text.empty()) return std::nullopt;
  kelvo::Dict entry{{"timestamp", Value::str(text)}};
  for (const auto& [key, source] : kNumbers) entry.emplace(key, NumberOrNull(record[source]));
  entry.emplace("rawRaData", Series(record, "RaTable_", 1, 15));
  entry.emplace("averageCurrentSamples", Series(record, "DLOG_", 0, 20));
  entry.emplace("upoReboot", nullableBoolNumberWithNumber(record["UpoReboot"]));
  return Value::dict(std::move(entry));
}

void DSShutdownLog::addShutdownLogToArray(kelvo::Array& array, const Formatter& formatter) {
  const Value answer = kelvo::services::PowerLogQuery(kPowerLogCategory, "BatteryQueryForShutdownData");
  if (!answer) {
    Log6().error("[ERROR] BatteryQueryForShutdownData returned nil");
    return;
  }
  Log6().notice("BatteryQueryForShutdownData: %@", answer);
  const kelvo::Array* records = answer["BatteryShutdownData"].array();
  if (!records) {
    Log6().notice("BatteryShutdownData is empty");
    return;
  }
  for (const auto& record : *records) {
    if (auto entry = processedBatteryShutdownDataEntry(record)) {
      if (auto formatted = formatter(*entry)) array.push_back(*formatted);
    }
  }
}

}  // namespace tallvik
