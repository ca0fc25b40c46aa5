/*
 * Gathers the NAND information, the disk usage and the VM freezer's write count once, then walks
 * the event table and hands the analytics service a builder for each event. The builder looks up
 * the event's fields in the gathered values, adds the special fields of the first, second and last
 * event, and stores the payload in the result. A reason not to start comes back as an error
 * dictionary instead.
 */
#include "analytics.h"

#include "kelvo/facts/DeviceFacts.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/services/Services.h"
#include "nand/info.h"
#include "nand/nand_log.h"
#include "nand/structured_log.h"

namespace tallvik::nand {

using kelvo::Dict;
using kelvo::Value;

namespace {

Dict ErrorResult(const char* message) {
  return {{NandKey("Error"), Value::str("1")}, {NandKey("ErrorMessage"), Value::str(message)}};
}

// -1 marks a figure that could not be read, which 0 could not do, as 0 is a possible reading.
Value OrMinusOne(const Value& v) { return v.isNumber() ? v : Value::i64(-1); }

}  // namespace

Value LogtoCANANDInfoWithOptions(uint32_t options) {
  namespace services = kelvo::services;
  if (!services::AnalyticsAvailable()) return Value::dict(ErrorResult("Analytics event sending is unavailable"));
  const Value info = CopyNANDInfo();
  const Value usage = kelvo::facts::Answer("DiskUsage");
  const Value capacity = OrMinusOne(usage["TotalDiskCapacity"]);
  const Value available = OrMinusOne(usage["AmountDataAvailable"]);
  const Value vm = CopyVMFreezerNANDInfo()[NandKey("VMFreezer.NumPhysicalWrites")];
  const Value swapWrites = vm ? vm : Value::i64(-1);
  const auto table = kelvo::parseText(kAnalyticsEventTable);
  if (!table) return Value::dict(ErrorResult("JSON parsing error"));
  const kelvo::Array* events = (*table)["events"].array();
  const std::string* placeholder = (*table)["placeholder"].string();
  // CopyNANDInfo returns a dictionary even when the driver cannot be read. The events are then
  // still sent, with the error in the first, its message in the second and 0 for the missing
  // numbers.
  if (!info.dict() || !events || !placeholder) return Value::dict(ErrorResult("Unable to parse buffer"));

  Dict result;
  for (size_t index = 0; index < events->size(); ++index) {
    const Value event = (*events)[index];
    const std::string name = event["name"].string() ? *event["name"].string() : std::string();
    const bool first = index == 0;
    const bool second = index == 1;
    const bool last = index + 1 == events->size();
    // The builder captures the loop's locals by reference, so it must run before this call
    // returns. An event whose builder is not run has no entry in the result.
    services::SendAnalyticsEventLazy(name, [&]() -> Value {
      Dict payload;
      if (const Dict* fields = event["fields"].dict()) {
        for (const auto& [field, key] : *fields) {
          if (!key.string() || *key.string() == *placeholder) continue;
          const Value v = info[NandKey(*key.string())];
          payload[field] = v ? v : Value::i64(0);
        }
      }
      auto orEmpty = [](const Value& v) { return v ? v : Value::str("empty"); };
      if (first) payload["Error"] = orEmpty(info[NandKey("Error")]);
      if (second) {
        payload["ErrorMessage"] = orEmpty(info[NandKey("ErrorMessage")]);
        payload["DiskUsageUserBlocksFree"] = available;
        payload["DiskUsageUserTotalBlocks"] = capacity;
      }
      // A missing count of -1 is sent as its unsigned view, 18446744073709551615.
      if (last) payload["VMFreezer_NumPhysicalWrites"] = Value::u64(static_cast<uint64_t>(swapWrites.asInt().value_or(-1)));
      Value built = Value::dict(std::move(payload));
      if (options & 2) NandLog("%s :\n%s\n", name.c_str(), kelvo::describe(built).c_str());
      result[name] = built;
      return built;
    });
  }
  return Value::dict(std::move(result));
}

}  // namespace tallvik::nand
