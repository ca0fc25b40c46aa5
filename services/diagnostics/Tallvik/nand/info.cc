/*
 * Reads the storage driver's statistics buffer, parses it into a context and turns that into a
 * dictionary of prefixed keys, to which the purgeable space figures are added. The health summary
 * is drawn from that dictionary, and the three shorter summaries are drawn from the health
 * summary, so each call of any of them reads the driver afresh. A failed read becomes an "Error"
 * entry in the full dictionary and an empty optional in the summaries.
 */
#include "info.h"

#include <algorithm>
#include <array>

#include "kelvo/services/Services.h"
#include "nand/exporter.h"
#include "nand/key_map.h"
#include "nand/nand_log.h"

namespace tallvik::nand {

using kelvo::Dict;
using kelvo::Value;

namespace {

constexpr uint64_t kFormatEpoch = 946684800;  // 2000-01-01 00:00:00 UTC
constexpr uint64_t kWeek = 604800;
// The comparison in BuildNANDInfo is "not above", so this version itself still gets just the short
// set of keys.
constexpr uint64_t kFirstFullExport = 0x20001;  // versions above it carry every key

// Changes the type and not the bits: a counter of 2^63 or more shows as negative, and I32 keeps
// the low 32 bits.
Value I64(uint64_t v) { return Value::i64(static_cast<int64_t>(v)); }
Value I32(uint64_t v) { return Value::i32(static_cast<int32_t>(v)); }

Dict ErrorInfo(const char* message) {
  return {{NandKey("Error"), Value::str("1")}, {NandKey("ErrorMessage"), Value::str(message)}};
}

bool DemoModeOn() {
  const Value v = kelvo::services::Preference("com.velmor.demo-settings", "StoreDemoMode");
  return v.asBool().value_or(false);
}

// A summary's number: the value's 32-bit signed view, 0 when missing;
// nothing when it is there but not a number.
std::optional<int32_t> Number32(const Value& info, const char* suffix) {
  const Value v = info[NandKey(suffix)];
  if (!v) return 0;
  if (!v.isNumber()) return std::nullopt;
  // Larger numbers are cut to their low 32 bits: 4294967297 becomes 1 and 4294967295 becomes -1.
  return static_cast<int32_t>(v.asInt().value_or(static_cast<int64_t>(v.asUInt().value_or(0))));
}

constexpr const char* kE2E[] = {"E2E_H2F_VL_LBA",  "E2E_H2F_VL_Corr", "E2E_H2F_VL_UECC", "E2E_H2F_SL_LBA",
                                "E2E_H2F_SL_Corr", "E2E_H2F_SL_UECC", "E2E_F2H_VL_LBA",  "E2E_F2H_VL_Corr",
                                "E2E_F2H_VL_UECC", "E2E_F2H_SL_LBA",  "E2E_F2H_SL_Corr", "E2E_F2H_SL_UECC"};

// Copies keys of a summary as 32-bit numbers, 0 when missing; "Error" 1 when
// one cannot be read.
Dict Copy32(const Value& from, std::initializer_list<const char*> suffixes) {
  Dict out;
  for (const char* s : suffixes) {
    const auto n = Number32(from, s);
    if (!n) out[NandKey("Error")] = Value::i32(1);
    out[NandKey(s)] = Value::i32(n.value_or(0));
  }
  return out;
}

}  // namespace

std::string NandKey(std::string_view suffix) { return kKeyPrefix + std::string(suffix); }

// Rounds to three significant digits, halves upward. 12345 has five digits, so the unit is 100 and
// (12345 + 50) / 100 * 100 gives 12300; 12350 gives 12400. Values below 100 come back as they are,
// and those of 13 digits or more give 0.
uint64_t RoundToThreeDigits(uint64_t value) {
  uint64_t digits = 1;
  for (uint64_t v = value; v >= 10; v /= 10) ++digits;
  if (digits < 3) return value;
  if (digits >= 13) return 0;
  uint64_t unit = 1;
  for (uint64_t i = 3; i < digits; ++i) unit *= 10;
  return (value + unit / 2) / unit * unit;
}

// Opens a connection for one read and gives nothing when the service, the connection, the read or
// the parsing fails.
std::optional<TibornContext> ReadStatistics() {
  const Exporter* exporter = nullptr;
  kelvo::registry::Handle service = findNandExporter(&exporter);
  if (!service) {
    NandLog("No matching exporting service found\n");
    return std::nullopt;
  }
  int error = 0;
  kelvo::registry::Connection connection = kelvo::registry::OpenConnection(service, 0, &error);
  if (!connection) {
    NandLog("Could not get connection to service\n");
    return std::nullopt;
  }
  const SelectorPair selectors = exporter->statistics;
  const ExporterRead read = ReadExporterBuffer(connection, *exporter, selectors, 0, kStatisticsRequest);
  // Closed before the result is looked at, so a failed read does not leave the connection open.
  if (connection.close() != kelvo::registry::kSuccess) NandLog("Could not close connection to service\n");
  if (read.failure != ReadFailure::None) return std::nullopt;
  TibornContext ctx;
  if (!TibornParseBufferToCxt(read.bytes, ctx)) return std::nullopt;
  return ctx;
}

// Fills the dictionary in two stages: the counts found in each export, then the fields and named
// counters of newer ones. For the structured log the two versions and the demo mode are left out.
Dict BuildNANDInfo(const TibornContext& ctx, bool forStructuredLog) {
  Dict info;
  if (!forStructuredLog) {
    info[NandKey("ExportVersion")] = I32(ctx.exportVersion);
    info[NandKey("DriverVersion")] = I32(ctx.driverVersion);
    info[NandKey("DemoMode")] = Value::i32(DemoModeOn() ? 1 : 0);
  }
  const std::pair<const char*, uint64_t> fixed[] = {
      {"NumVirtualBlocks", ctx.numVirtualBlocks},   {"PagesPerVirtualBlock", ctx.pagesPerVirtualBlock},
      {"BytesPerPage", ctx.bytesPerPage},           {"NumLogicalReads", ctx.logicalReads},
      {"NumLogicalWrites", ctx.logicalWrites},      {"NumFreeVirtualBlocks", ctx.freeVirtualBlocks},
      {"NumWearLevelOps", ctx.wearLevelOps},        {"NumPhysicalReads", ctx.physicalReads},
      {"NumPhysicalWrites", ctx.physicalWrites},    {"NumPhysicalErases", ctx.physicalErases},
      {"NodesFree", ctx.nodesFree},                 {"NodesTotal", ctx.nodesTotal},
  };
  for (const auto& [key, value] : fixed) info[NandKey(key)] = I64(value);
  if (ctx.exportVersion <= kFirstFullExport) return info;

  // Counts whole weeks since the start of 2000, so a format time 1209600 seconds after it gives 2.
  // The comparison keeps an earlier or zero time from wrapping round in the unsigned subtraction.
  const uint64_t weeks = ctx.formatTime > kFormatEpoch ? (ctx.formatTime - kFormatEpoch) / kWeek : 0;
  info[NandKey("formatDaysSince2000")] = I64(weeks);
  info[NandKey("NumSleepOps")] = I64(ctx.sleepOps);
  info[NandKey("HighEnduranceBlockEraseCount")] = I64(ctx.highEnduranceBlockErases);
  info[NandKey("BlocksPerVirtualBlock")] = I64(ctx.blocksPerVirtualBlock);
  const char* reads[] = {"ReadsBeforeErasure0", "ReadsBeforeErasure50000", "ReadsBeforeErasure100000",
                         "ReadsBeforeErasure150000", "ReadsBeforeErasure200000"};
  for (size_t i = 0; i < 5; ++i) info[NandKey(reads[i])] = I64(ctx.readsBeforeErasure[i]);

  // Optional, so that a partition start of 0 is told apart from one that was not reported.
  std::optional<uint64_t> userStart, intermediateStart;
  uint64_t maintenance = 0;
  std::array<int64_t, 3> failed{};  // read, program, erase
  const char* failures[3] = {"mspBootBlockReadFail", "mspBootBlockProgFail", "mspBootBlockEraseFail"};
  // Counters that feed a derived value are taken out first and do not appear under keys of their
  // own. The rest go through the key map, and a name the map does not know is dropped.
  for (const Counter& c : ctx.counters) {
    if (c.name == "userPartitionStart") {
      userStart = c.value;
      continue;
    }
    if (c.name == "intermediatePartitionStart") {
      intermediateStart = c.value;
      continue;
    }
    if (c.name == "numBootBlockRefreshSuccess0" || c.name == "numBootBlockRefreshFail0") {
      // Successful and failed refreshes are both requests, so 3 successes and 1 failure make 4.
      maintenance += c.value;
      continue;
    }
    bool isFailure = false;
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i) {
        if (c.name == failures[k] + std::to_string(i)) {
          isFailure = true;
          // Adds 1 for a counter that is not zero, not its value. Read failure counters of 5, 0
          // and 2 give 2.
          failed[k] += c.value != 0;
        }
      }
    }
    if (isFailure) continue;
    const char* key = KeySuffixForCounter(c.name);
    if (!key) continue;
    const bool rounded = c.name == "maxMemLowDuration" || c.name == "maxMemChokeDuration";
    info[NandKey(key)] = I64(rounded ? RoundToThreeDigits(c.value) : c.value);
  }
  // With just one of the two starts known there is no size to give, and the key is left out.
  if (userStart && intermediateStart) {
    // Signed: an intermediate partition after the user partition gives a
    // negative size, not a huge one.
    info[NandKey("IntermediatePartitionSize")] =
        Value::i64(static_cast<int64_t>(*userStart) - static_cast<int64_t>(*intermediateStart));
  }
  info[NandKey("NumMaintenanceRequests")] = I64(maintenance);
  info[NandKey("MaintenanceRequestsFailedRead")] = Value::i64(failed[0]);
  info[NandKey("MaintenanceRequestsFailedProg")] = Value::i64(failed[1]);
  info[NandKey("MaintenanceRequestsFailedErase")] = Value::i64(failed[2]);
  return info;
}

// Failures go under keys of their own. The NAND numbers already in the dictionary stay valid, and
// CopyNANDHealthInfo, which looks for the plain "Error" key, is not stopped by them.
void AddRindleNANDInfo(Dict& info, const char* errorMessage) {
  using namespace kelvo::services;
  const Value space = ItemizedPurgeableSpace("/data");
  const Value total = space[kPurgeableTotalAvailableKey];
  const Value nonPurgeable = space[kPurgeableNonPurgeableKey];
  // All conditions are checked before anything is written, so the dictionary gets either both
  // figures or the error pair.
  if (!space || space[kPurgeableErrorKey] || !total.isNumber() || !nonPurgeable.isNumber()) {
    info[NandKey("Rindle.Error")] = Value::str("1");
    info[NandKey("Rindle.ErrorMessage")] = Value::str(errorMessage);
    return;
  }
  info[NandKey("Rindle.TotalPurgeableBytes")] = Value::i64(total.asInt().value_or(0));
  info[NandKey("Rindle.TotalNonPurgeableBytes")] = Value::i64(nonPurgeable.asInt().value_or(0));
}

Value CopyNANDInfo() {
  Dict info;
  if (auto ctx = ReadStatistics()) {
    // A parsed buffer with export version 0 is treated as an error, so its counts are not shown.
    info = ctx->exportVersion == 0 ? ErrorInfo("Unsupported export version") : BuildNANDInfo(*ctx, false);
  } else {
    info = ErrorInfo("Unable to parse buffer");
  }
  AddRindleNANDInfo(info, "Unable to parse cache delete counters");
  return Value::dict(std::move(info));
}

Value CopyRindleNANDInfo() {
  Dict info;
  AddRindleNANDInfo(info, "Unable to parse cache delete counters.");
  return Value::dict(std::move(info));
}

// Picks the health figures out of the full dictionary and adds the worst of each group. A missing
// figure counts as 0, while one that is there but not a number also sets "Error" in the result,
// which is still returned.
std::optional<Value> CopyNANDHealthInfo() {
  const Value info = CopyNANDInfo();
  if (info[NandKey("Error")]) return std::nullopt;
  Dict out;
  bool unreadable = false;
  auto take32 = [&](const char* s) {
    const auto n = Number32(info, s);
    unreadable = unreadable || !n;
    out[NandKey(s)] = Value::i32(n.value_or(0));
    return n.value_or(0);
  };
  // Stores the same 32-bit view as take32 but as a 64-bit value; both return the number so that
  // the caller can compare it.
  auto take64of32 = [&](const char* s) {
    const auto n = Number32(info, s);
    unreadable = unreadable || !n;
    out[NandKey(s)] = Value::i64(n.value_or(0));
    return n.value_or(0);
  };
  // Starts at 0, so the result is not negative even if all three percentages are.
  int32_t used = 0;
  for (const char* s : {"fwUpdatesPercentUsed", "IntermediatePartitionPEPercentUsed", "UserPartitionPEPercentUsed"}) {
    used = std::max(used, take32(s));
  }
  out[NandKey("Health.MaxPercentageNANDUsed")] = Value::i32(used);
  // Starts at the lowest number, so the maximum is one of the counters even when all of them read
  // as negative.
  int32_t e2e = INT32_MIN;
  for (const char* s : kE2E) e2e = std::max(e2e, take64of32(s));
  out[NandKey("Health.MaxE2EErrors")] = Value::i32(e2e);
  const int32_t hostReads = std::max(take64of32("ueccReads"), take64of32("raidSmartErrors"));
  out[NandKey("Health.HostReadErrors")] = Value::i32(hostReads);
  take32("numGrownBad");
  take32("spareAvailablePercent");
  if (unreadable) out[NandKey("Error")] = Value::i32(1);
  return Value::dict(std::move(out));
}

std::optional<Value> CopyCarevoNANDInfo() {
  const auto health = CopyNANDHealthInfo();
  if (!health) return std::nullopt;
  // The health summary holds some of these as 64-bit values; Copy32 brings them to one width.
  Dict out = Copy32(*health, {"Health.MaxPercentageNANDUsed", "Health.HostReadErrors", "numGrownBad",
                              "Health.MaxE2EErrors"});
  out[NandKey("Health.IsNANDRefurbishable")] = Value::i32(1);
  return Value::dict(std::move(out));
}

std::optional<Value> CopyInternalLabNANDInfo() {
  const auto health = CopyNANDHealthInfo();
  if (!health) return std::nullopt;
  Dict out = Copy32(*health, {"Health.MaxPercentageNANDUsed", "Health.HostReadErrors", "numGrownBad",
                              "Health.MaxE2EErrors", "spareAvailablePercent"});
  // Compared as unsigned: 2 percent gives 1 and 3 gives 0. A missing percentage has become 0 by
  // now and so gives 1, while a negative one turns into a huge number and gives 0.
  const auto spare = static_cast<uint32_t>(out[NandKey("spareAvailablePercent")].asInt().value_or(0));
  out[NandKey("Health.IsNANDRetirable")] = Value::i32(spare < 3 ? 1 : 0);
  return Value::dict(std::move(out));
}

std::optional<Value> CopyOTANANDInfo() {
  const auto health = CopyNANDHealthInfo();
  if (!health) return std::nullopt;
  Dict out = Copy32(*health, {"Health.MaxPercentageNANDUsed", "Health.HostReadErrors", "numGrownBad"});
  // Copied one at a time because Copy32 takes a braced list, which the array of names cannot be
  // passed as.
  for (const char* s : kE2E) out.merge(Copy32(*health, {s}));
  return Value::dict(std::move(out));
}

// The default stands in just for a missing key; a value of another type is returned as it is.
Value GetNumberFromDictionarySafe(const Value& dictionary, std::string_view key) {
  const Value v = dictionary[key];
  return v ? v : Value::i64(0);
}

Value GetStringFromDictionarySafe(const Value& dictionary, std::string_view key) {
  const Value v = dictionary[key];
  return v ? v : Value::str("empty");
}

}  // namespace tallvik::nand
