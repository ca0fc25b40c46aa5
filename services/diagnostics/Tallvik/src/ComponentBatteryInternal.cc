#include "ComponentBatteryInternal.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "AuthRelay.h"
#include "DAComponentUtil.h"
#include "DSShutdownLog.h"
#include "Log.h"
#include "ProcessState.h"
#include "ValueFunctions.h"
#include "kelvo/facts/DeviceFacts.h"
#include "kelvo/foundation/Dispatch.h"
#include "kelvo/services/Services.h"

namespace tallvik {

using kelvo::Dict;
using kelvo::MutableDict;
using kelvo::Value;
namespace registry = kelvo::registry;
namespace services = kelvo::services;

namespace {

constexpr const char* kHeatMapKinds[] = {"wired", "wireless", "discharging"};

// One asynchronous answer. The cell is shared with the completion, so a
// completion that arrives after the wait gave up writes into live memory.
struct AnswerCell {
  kelvo::Semaphore done;
  Value answer;
};

// Waits for a power-management request; nothing on time-out.
std::optional<std::pair<int, Value>> AwaitPower(
    const std::function<int(services::PowerCompletion)>& request) {
  auto cell = std::make_shared<AnswerCell>();
  const int code = request([cell](const Value& answer) {
    cell->answer = answer;
    cell->done.signal();
  });
  if (!cell->done.wait(kHistoryWaitSeconds)) return std::nullopt;
  return std::make_pair(code, cell->answer);
}

// The number's integer part; -1 when it is not a number or its integer part
// does not fit 64 bits (a non-finite or huge floating value).
Value IntegerNumber(const Value& v) {
  if (const auto exact = v.asInt()) return Value::i64(*exact);
  return Value::i64(Value::f64(std::trunc(v.asDouble().value_or(NAN))).asInt().value_or(-1));
}

// The leading integer of a text: optional blanks and sign, then digits;
// 0 when there are none, and held at the 64-bit bounds when it overflows.
int64_t LeadingInteger(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\n\r\f\v");
  if (i == std::string_view::npos) return 0;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

Value Base64OrEmpty(const Value& v) {
  const kelvo::Bytes* b = v.bytes();
  return b ? base64String(*b) : Value::str("");
}

Value MinusOneUnlessPresent(const Value& v) { return v ? v : Value::i64(-1); }

}  // namespace

std::optional<Dict> ComponentBatteryInternalBase::_nodePropertiesForServiceMatching(
    const std::optional<registry::Match>& matching, std::string_view extraKey) {
  auto found = matching ? registry::Matching(*matching) : std::vector<registry::Handle>();
  if (found.empty()) {
    Log6().error("[ERROR] Could not find the service matched by: %@",
                 Value::str(matching && matching->className ? *matching->className : std::string()));
    return std::nullopt;
  }
  auto properties = registry::AllProperties(found.front());
  if (!properties) {
    Log6().error("[ERROR] Could not create properties");
    return std::nullopt;
  }
  if (!extraKey.empty()) {
    const Value extra = registry::Property(found.front(), extraKey);
    if (!extra) {
      Log6().error("[ERROR] Could not get extra property %@", Value::str(std::string(extraKey)));
    } else if (extra.dict()) {
      (*properties)[std::string(extraKey)] = extra;
    }
  }
  return properties;
}

std::optional<Dict> ComponentBatteryInternalBase::powerSourceNode() {
  return _nodePropertiesForServiceMatching(registry::ClassMatch("PMPowerSource"), "InductiveChargingParameters");
}

std::optional<Dict> ComponentBatteryInternalBase::getGasGaugeData(const std::optional<Dict>& node) {
  if (!node) return std::nullopt;
  const Value properties = Value::dict(*node);
  const Value batteryData = properties["BatteryData"];
  const std::pair<const char*, Value> values[] = {{"nominalChargeCapacity", properties["NominalChargeCapacity"]},
                                                  {"fullChargeCapacity", batteryData["MaxCapacity"]},
                                                  {"cycleCount", batteryData["CycleCount"]},
                                                  {"designCapacity", batteryData["DesignCapacity"]}};
  Dict out;
  for (const auto& [key, value] : values) {
    if (value) out[key] = value;
  }
  return out;
}

Value ComponentBatteryInternalBase::serialNumber() {
  ProcessState& process = Process();
  if (!process.batterySerialNumber) {
    Value serial = Value::null();
    if (auto node = powerSourceNode()) {
      for (const char* key : {"BatterySerialNumber", "Serial"}) {
        auto it = node->find(key);
        if (it != node->end() && it->second.string()) {
          serial = it->second;
          break;
        }
      }
    }
    process.batterySerialNumber = serial;
  }
  return *process.batterySerialNumber;
}

bool ComponentBatteryInternalBase::isPresent() { return isValidSerialNumber(serialNumber()); }

void ComponentBatteryInternalBase::addCycleCountHistory(MutableDict& a) {
  const auto result = AwaitPower(services::RequestCycleCountData);
  if (!result) {
    Log6().error("IOPM cycle count history query timed out");
    return;
  }
  const auto& [code, answer] = *result;
  if (code != 0) {
    Log6().error("Fetching cycle count data resulted in error: 0x%0x", static_cast<uint32_t>(code));
    return;
  }
  Log6().notice("Cycle count data: %@", answer);
  const Value data = answer["batteryCycleCountData"];
  if (!data.dict()) {
    Log6().error("Cycle count data not found or not in the right format: %@.", answer);
    return;
  }
  const Value encoded = encodeDataInObject(data);
  if (isJsonValid(encoded)) {
    a.set("cycleCountHistory", encoded);
  } else {
    Log6().error("Could not serialize cycle count data: %@", encoded);
    a.set("cycleCountHistory", Value::null());
  }
}

void ComponentBatteryInternalBase::addHeatMaps(MutableDict& a) {
  Dict maps;
  a.set("heatMap", Value::dict(maps));
  for (int kind = 0; kind < 3; ++kind) {
    const Value name = Value::str(kHeatMapKinds[kind]);
    const auto result = AwaitPower([kind](services::PowerCompletion c) {
      return services::RequestBatteryHeatMap(kind, std::move(c));
    });
    if (!result) {
      Log6().error("IOPM heat map query timed out for: %@", name);
      continue;
    }
    const auto& [code, answer] = *result;
    if (code != 0) {
      Log6().error("Fetching heat map resulted in error [%@]: 0x%0x", name, static_cast<uint32_t>(code));
      continue;
    }
    Log6().notice("Heat map data: %@", answer);
    const Value map = answer["batteryHeatMapData"];
    if (!map.dict()) {
      Log6().error("Heat map not found [%@].", name);
    } else if (!isJsonValid(map)) {
      Log6().error("Could not serialize heat map [%@]: %@", name, map);
    } else {
      maps[kHeatMapKinds[kind]] = map;
    }
  }
  a.set("heatMap", Value::dict(std::move(maps)));
}

void ComponentBatteryInternalBase::populateAttributes(MutableDict& a) {
  a.set("serialNumber", stringOrNull(serialNumber()));
  const auto node = powerSourceNode();
  const Value properties = node ? Value::dict(*node) : Value();
  const Value batteryData = properties["BatteryData"];
  if (const auto gasGauge = getGasGaugeData(node)) a.merge(*gasGauge);
  a.set("lifetimeDataRaw", Base64OrEmpty(batteryData["LifetimeData"]["Raw"]));
  a.set("rawRaData", Base64OrEmpty(batteryData["RaTableRaw"]));
  if (!registry::Matching(*registry::ClassMatch("VelmorSMC")).empty()) {
    addCycleCountHistory(a);
    addHeatMaps(a);
  } else {
    Log6().notice("SMC not found, skipping heat map and cycle count history.");
  }
  if (properties["InductiveChargingParameters"].dict()) {
    a.set("inductiveChargingParameters", properties["InductiveChargingParameters"]);
  }
  a.set("isBatteryCharging", numberOrNull(kelvo::facts::Answer("BatteryIsCharging")));
  const Value level = kelvo::facts::Answer("BatteryCurrentCapacity");
  a.set("currentBatteryLevel", level.asInt() ? Value::str(std::to_string(*level.asInt())) : Value::null());
  a.set("isExternalPowerConnected", numberOrNull(kelvo::facts::Answer("ExternalPowerSourceConnected")));
  auto pmu = *registry::ClassMatch(registry::kBaseServiceClass);
  pmu.properties = {{"IOPMUBootErrorClear", Value::i64(0)}};
  const auto pmuNode = _nodePropertiesForServiceMatching(pmu);
  a.set("upoCount", numberOrNull(pmuNode ? Value::dict(*pmuNode)["IOPMUBootUPOCounter"] : Value()));
}

Value ComponentBatteryInternalBase::fbsn() {
  auto charger = *registry::ClassMatch("PlatformDevice");
  charger.name = "charger";
  if (registry::Matching(charger).empty()) {
    charger = *registry::ClassMatch("VelmorSMCInterface");
    charger.name = "smc-charger";
  }
  const auto node = _nodePropertiesForServiceMatching(charger);
  const Value id = node ? Value::dict(*node)["battery-factory-id"] : Value();
  const kelvo::Bytes* bytes = id.bytes();
  if (!bytes) return Value::null();
  const auto zero = std::find(bytes->begin(), bytes->end(), 0);
  if (zero == bytes->end()) return Value::null();
  // ASCII text only: other bytes would leave the report unencodable.
  if (std::any_of(bytes->begin(), zero, [](uint8_t b) { return b >= 0x80; })) return Value::null();
  return Value::str(std::string(bytes->begin(), zero));
}

Dict ComponentBatteryInternalBase::generatePowerSourceData() {
  Value internal;
  if (const kelvo::Array* list = services::PowerSourceList().array()) {
    for (const auto& source : *list) {
      if (source["Type"] == Value::str("InternalBattery")) {
        internal = source;
        break;
      }
    }
  }
  if (!internal) {
    Log6().fault("IOPS query failed, cannot gather power source information in ComponentBatteryInternalBase");
  }
  return {{"serviceBatteryWarning", MinusOneUnlessPresent(internal["Battery Service State"])},
          {"serviceBatteryFlags", MinusOneUnlessPresent(internal["Battery Service Flags"])},
          {"maximumCapacityPercent", MinusOneUnlessPresent(internal["Maximum Capacity Percent"])}};
}

Dict ComponentBatteryInternalBase::generateMitigationState() {
  uint64_t state = 0;
  int token = 0;
  if (const int status = services::NotifyRegisterCheck(kMitigationNotification, token); status != 0) {
    Log6().fault("notify_register_check failed in ComponentBatteryInternalBase: %d", status);
  } else if (const int got = services::NotifyGetState(token, state); got != 0) {
    Log6().fault("notify_get_state failed in ComponentBatteryInternalBase: %d", got);
    state = 0;
  }
  return {{"perfMitigationState", Value::u64(state)}};
}

std::optional<Dict> ComponentBatteryInternalBase::generateMaxMinAvgCapacity() {
  const Value answer = services::PowerLogQuery(kPowerLogCategory, "BatteryQueryForCapacity");
  Log6().notice("BatteryQueryForCapacity: %@", answer);
  if (!answer) {
    Log6().error("[ERROR] BatteryQueryForCapacity returned nil");
    return std::nullopt;
  }
  Dict out;
  for (const char* key : {"fullChargeCapacityMax", "fullChargeCapacityMin", "fullChargeCapacityAvg"}) {
    out[key] = IntegerNumber(answer[key]);
  }
  return out;
}

std::optional<Dict> ComponentBatteryInternalBase::generateTempuratureData() {
  const Value answer = services::PowerLogQuery(kPowerLogCategory, "BatteryQueryForTemperature");
  Log6().notice("BatteryQueryForTemperature: %@", answer);
  if (!answer) {
    Log6().error("[ERROR] BatteryQueryForTemperature returned nil");
    return std::nullopt;
  }
  return Dict{{"temperatureMax", numberOrNull(answer["TemperatureMax"])},
              {"temperatureMin", numberOrNull(answer["TemperatureMin"])},
              {"temperatureAvg", numberOrNull(answer["TemperatureAvg"])}};
}

std::optional<Dict> ComponentBatteryInternalBase::generateUPOStepper() {
  const Value answer = services::PowerLogQuery(kPowerLogCategory, "BatteryQueryForUPOStepper");
  Log6().notice("BatteryQueryForUPOStepper: %@", answer);
  if (!answer) {
    Log6().error("[ERROR] BatteryQueryForUPOStepper returned nil");
    return std::nullopt;
  }
  Value state = answer["State"];
  if (!state.array()) {
    Log6().error("[ERROR] BatteryQueryForUPOStepper returned nil or unexpected class for state array");
    state = Value::null();
  }
  Value metrics = Value::null();
  if (const kelvo::Array* list = answer["Metrics"].array()) {
    kelvo::Array out;
    for (const auto& entry : *list) {
      const kelvo::Dict* d = entry.dict();
      if (!d) {
        out.push_back(entry);
        continue;
      }
      kelvo::Dict copy = *d;
      if (auto when = entry["BatteryShutdownTimestamp"].dateSeconds()) {
        copy["BatteryShutdownTimestamp"] = Value::str(kelvo::diag::FormatDiagnosticsDate(*when));
      }
      out.push_back(Value::dict(std::move(copy)));
    }
    metrics = Value::array(std::move(out));
  } else {
    Log6().error("[ERROR] BatteryQueryForUPOStepper returned nil or unexpected class for metrics array");
  }
  return Dict{{"upoStepper", Value::dict({{"state", state}, {"metrics", metrics}})}};
}

std::optional<Dict> ComponentBatteryInternalBase::generateBatteryConfig() {
  const Value answer = services::PowerLogQuery(kPowerLogCategory, "BatteryQueryForConfig");
  Log6().notice("BatteryQueryForConfig: %@", answer);
  if (!answer) {
    Log6().error("[ERROR] BatteryQueryForConfig returned nil");
    return std::nullopt;
  }
  Value config = Value::null();
  const kelvo::Array* list = answer["BatteryConfig"].array();
  if (!list || list->empty()) {
    Log6().error("[ERROR] BatteryQueryForConfig returned nil, unexpected class, or zero count for config array");
  } else {
    config = encodeDataInObject(list->back());
    if (!isJsonValid(config)) {
      Log6().error("Battery config is still not serializable, omitting.");
      config = Value::null();
    }
  }
  return Dict{{"batteryConfigDataReady", answer["dataReady"] ? answer["dataReady"] : Value::null()},
              {"batteryConfig", config}};
}

kelvo::Array ComponentBatteryInternalBase::stringToSInt16Array(std::string_view text, std::string_view separator) {
  kelvo::Array out;
  for (size_t start = 0;;) {
    const size_t end = separator.empty() ? std::string_view::npos : text.find(separator, start);
    out.push_back(Value::i16(static_cast<int16_t>(LeadingInteger(text.substr(start, end - start)))));
    if (end == std::string_view::npos) return out;
    start = end + separator.size();
  }
}

void ComponentBatteryInternal::populatePLQueryAttributes(MutableDict& a) {
  using Query = std::optional<Dict> (ComponentBatteryInternalBase::*)();
  constexpr Query kQueries[] = {&ComponentBatteryInternalBase::generateMaxMinAvgCapacity,
                                &ComponentBatteryInternalBase::generateTempuratureData,
                                &ComponentBatteryInternalBase::generateUPOStepper,
                                &ComponentBatteryInternalBase::generateBatteryConfig};
  // Each task hands its result back through its own cell; only the
  // reporting thread writes the host's dictionary.
  struct Results {
    kelvo::Semaphore finished;
    std::optional<Dict> answers[4];
    kelvo::Array shutdownLog;
  };
  auto results = std::make_shared<Results>();
  auto queue = kelvo::DispatchQueue::global();
  for (int i = 0; i < 4; ++i) {
    queue->async([this, results, i, query = kQueries[i]] {
      results->answers[i] = (this->*query)();
      results->finished.signal();
    });
  }
  queue->async([results] {
    DSShutdownLog().addShutdownLogToArray(results->shutdownLog, [](const Value& entry) { return entry; });
    results->finished.signal();
  });
  for (int i = 0; i < 5; ++i) results->finished.wait();
  for (const auto& answer : results->answers) {
    if (answer) a.merge(*answer);
  }
  a.set("shutdownLog", Value::array(results->shutdownLog));
}

Dict ComponentBatteryInternal::generateCoreRepairData() {
  if (!services::RepairLibraryPresent()) {
    Log6().notice("Repair data not available for this device, skipping.");
    return {};
  }
  Log6().notice("Repair data is available for this device, populating attributes.");
  Dict out;
  const std::pair<const char*, Value> answers[] = {
      {"chemID", services::BatteryChemistryId()},
      {"hasHadBatteryRepairUsingCBCC", services::RepairAnswer("hasHadBatteryRepairUsingCBCC")},
      {"hasHadBatteryRepair", services::RepairAnswer("hasHadBatteryRepair")}};
  for (const auto& [key, value] : answers) {
    if (value.isNumber()) out[key] = value;
  }
  return out;
}

void ComponentBatteryInternal::populateAttributes(MutableDict& a) {
  ComponentBatteryInternalBase::populateAttributes(a);
  if (!services::DiagnosticsModeActive()) populatePLQueryAttributes(a);

  const auto count = DAComponentUtil::getRegistryName("VelmorSmartBattery", "BatteryCellDisconnectCount");
  if (count && count->size() >= 8) {
    int64_t n = 0;
    for (int i = 7; i >= 0; --i) n = static_cast<int64_t>(static_cast<uint64_t>(n) << 8 | (*count)[i]);
    if (n >= 0) a.set("batteryCellDisconnectCount", Value::i64(n));
  }
  const Value supports = kelvo::facts::Answer(kBatteryAuthQuestion);
  a.set("deviceSupportsBatteryAuth", Value::boolean(supports.asBool().value_or(false)));
  const Validator battery = RelayValidator(RelayPart::Battery);
  a.set("authPassed", RelayString(battery, "AuthPassed"));
  a.set("fdrValidationStatus", RelayString(battery, "FdrValidationStatus"));
  a.set("isTrusted", RelayTrusted(battery));
  a.set("accessoryCertificate", RelayBase64(battery, "AccessoryCertificate", true));
  a.set("chipId", RelayBase64(battery, "IDSN", true));
  a.set("fbsn", fbsn());
  a.merge(generatePowerSourceData());
  a.merge(generateMitigationState());
  a.merge(generateCoreRepairData());
}

}  // namespace tallvik
