/*
 * Collects storage diagnostics from the NAND exporter and hands them to the logging services.
 * DumpStorageStructuredLog first derives write amplification from the statistics, then reads the
 * validity, telemetry and defects lists over one connection and passes each buffer to its parser.
 * Telemetry and defects leave as structured records, while the validity list goes through
 * NLW_WriteLog and its stored last-written date. A list that fails turns the final result false
 * without stopping the lists after it. The remaining entry points make their own reads and share
 * only the helpers.
 */
#include "structured_log.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <string>
#include <unistd.h>

#include "kelvo/facts/DeviceFacts.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/registry/Registry.h"
#include "kelvo/services/Services.h"
#include "nand/analytics.h"
#include "nand/exporter.h"
#include "nand/info.h"
#include "nand/kcdata.h"
#include "nand/lists.h"
#include "nand/nand_log.h"
#include "nand/telemetry.h"

namespace tallvik::nand {

using kelvo::Dict;
using kelvo::Value;
namespace registry = kelvo::registry;
namespace services = kelvo::services;

namespace {

constexpr double kLogInterval = 604800;  // 7 days
constexpr uint32_t kStructuredKind = 176;
constexpr uint32_t kStackshotFlags = 0x10000;
// Atomic, so one thread may set the flag while another is deciding on the validity list.
std::atomic<bool> g_forced{false};

// Formats seconds since 1970 as UTC, which is why the offset can be fixed text. Rounding down
// rather than towards zero keeps times before 1970 in the right second: -0.5 becomes -1, shown as
// 1969-12-31 23:59:59 +0000.
std::string LogDate(double seconds) {
  const auto t = static_cast<time_t>(std::floor(seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

// Plain text of a value: strings as they are, integers in decimal.
std::string Describe(const Value& v) {
  if (const std::string* s = v.string()) return *s;
  if (v.isBool()) return *v.asBool() ? "1" : "0";
  if (v.isNumber() && !kelvo::isFloating(v.num())) {
    // The signed reading is tried first; the unsigned one serves integers that asInt does not
    // yield.
    if (auto n = v.asInt()) return std::to_string(*n);
    if (auto n = v.asUInt()) return std::to_string(*n);
  }
  return kelvo::describe(v);
}

Value U32(uint32_t v) { return Value::u32(v); }

// The validity list's dictionary, written with the "165" log.
bool ParseValidity(const kelvo::Bytes& buffer, const WriteAmplification& wamp) {
  const auto buckets = ParseValidityList(buffer);
  if (!buckets) {
    NandLog("data cannot be parsed\n");
    return false;
  }
  Dict out{{"IntermediateWamp", Value::f64(wamp.intermediate)}, {"UserWamp", Value::f64(wamp.user)}};
  DumpNANDInfo(out);
  for (size_t b = 0; b < buckets->size(); ++b) {
    // Empty buckets are left out, but the key keeps the bucket's own index, so data in buckets 0
    // and 2 gives ValidityList[0] and ValidityList[2] with no entry between them.
    if ((*buckets)[b].empty()) continue;
    kelvo::Array values;
    for (int32_t v : (*buckets)[b]) values.push_back(Value::i32(v));
    out["ValidityList[" + std::to_string(b) + "]"] = Value::array(std::move(values));
  }
  // The writer's result is not passed on: true from this function means the list was parsed, even
  // if the 7-day limit kept the log from being written.
  NLW_WriteLog("165", out);
  return true;
}

// Fetches one text property and logs a different message for a missing, a null and a wrongly typed
// value, so the log tells the three apart.
std::optional<std::string> CharacteristicText(const Value& characteristics, const char* key) {
  const Value v = characteristics[key];
  if (!v) {
    NandLog("ERROR: Could not determine the %s\n", key);
    return std::nullopt;
  }
  if (v.isNull()) {
    NandLog("ERROR: %s is NULL\n", key);
    return std::nullopt;
  }
  if (!v.string()) {
    NandLog("ERROR: %s is not stored as a string\n", key);
    return std::nullopt;
  }
  return *v.string();
}

bool ParseTelemetry(const kelvo::Bytes& buffer, const Value& characteristics) {
  if (!characteristics.dict()) {
    NandLog("ERROR: Could not parse the Device Characteristics dictionary\n");
    return false;
  }
  // Both identifiers are fetched before either is tested, so two bad properties produce two log
  // lines in one run.
  const auto chip = CharacteristicText(characteristics, "chip-id");
  const auto manufacturer = CharacteristicText(characteristics, "manufacturer-id");
  if (!chip || !manufacturer) return false;
  const auto buses = characteristics["num-bus"].asUInt();
  if (!buses || *buses < 1 || *buses > kTelemetryMaxBuses) {
    NandLog("ERROR: could not determine the number of channels\n");
    return false;
  }
  const TelemetryLayout layout = ChooseTelemetryLayout(*chip, *manufacturer);
  // The whole list is decoded before any record is sent. A buffer too short for its buses, such as
  // one under 8,256 bytes for 2 buses, therefore sends nothing rather than a partial set.
  const auto parsed = ParseTelemetryList(buffer, *buses, layout);
  if (!parsed) {
    NandLog("ERROR: Attempting to parse beyond the bounds of the buffer\n");
    return false;
  }
  for (const auto& bus : *parsed) {
    Dict record;
    for (const auto& [name, value] : TelemetryFields(layout, bus)) record[name] = U32(value);
    services::LogStructuredData(kStructuredKind, Value::dict(std::move(record)));
  }
  return true;
}

// Sends one header record with the factory count, then one record for each defect in list order.
// The device description joins the header only when the characteristics hold it as a number.
bool ParseDefects(const kelvo::Bytes& buffer, const Value& characteristics, const Exporter& exporter) {
  const auto list = ParseDefectsList(buffer);
  if (!list) {
    NandLog("data cannot be parsed\n");
    return false;
  }
  Dict header{{"Factory Count", U32(list->factoryCount)}};
  if (const Value desc = characteristics["nand-device-desc"]; desc.isNumber()) header[NandKey("nandDesc")] = desc;
  services::LogStructuredData(kStructuredKind, Value::dict(std::move(header)));
  const bool storageProcessor = std::string_view(exporter.className) == kExporters[0].className;
  for (const auto& d : list->entries) {
    uint32_t reason = d.reason;
    // For exporters other than the first in kExporters, the defect mode is folded into the reason:
    // reason 5 is sent as 205 in mode 1, as 105 in mode 2 and as 5 in mode 0. An unexpected mode
    // is logged and the defect still goes out with its reason unchanged.
    if (!storageProcessor) {
      if (d.defectMode == 1) {
        reason += 200;
      } else if (d.defectMode == 2) {
        reason += 100;
      } else if (d.defectMode != 0) {
        NandLog("Encountered unexpected defectMode: 0x%x", d.defectMode);
      }
    }
    services::LogStructuredData(kStructuredKind,
                                Value::dict({{"Bus", U32(d.bus)}, {"CE", U32(d.chipEnable)}, {"CAU", U32(d.cau)},
                                             {"Block", U32(d.block)}, {"Cycle", U32(d.cycle)}, {"Reason", U32(reason)},
                                             {"Page", U32(d.page)}, {"Temperature", Value::i32(d.temperature)}}));
  }
  return true;
}

}  // namespace

// Divides the data volume implied by erases, in 4,096-byte units, by the host writes. With 1,024
// pages of 16,384 bytes a virtual block is 4,096 units, so 10 erases against 20,480 host writes
// give 40,960 / 20,480 = 2. The factors are converted to double first, so the products cannot wrap
// as 64-bit integers and the fraction survives.
WriteAmplification ComputeWriteAmplification(const TibornContext& ctx) {
  WriteAmplification w;
  const double hostWrites = static_cast<double>(ctx.logicalWrites);
  if (hostWrites == 0) return w;
  w.user = static_cast<double>(ctx.pagesPerVirtualBlock) * static_cast<double>(ctx.bytesPerPage) / 4096.0 *
           static_cast<double>(ctx.physicalErases) / hostWrites;
  const Counter* erases = ctx.find("intermediateBandErases");
  const Counter* slcPages = ctx.find("pagesPerVirtualBlockSlc");
  // The intermediate figure uses the SLC page count instead of the general one. It stays 0 when
  // either counter is missing or zero, which a reader cannot tell from a true 0.
  if (erases && slcPages && erases->value != 0 && slcPages->value != 0) {
    w.intermediate = static_cast<double>(erases->value) *
                     (static_cast<double>(ctx.bytesPerPage) * static_cast<double>(slcPages->value) / 4096.0) /
                     hostWrites;
  }
  return w;
}

void SetValidityListForced(bool forced) { g_forced = forced; }

// The force flag wins over everything else. A preference counts only strictly between 0 and 10, so
// 12 is ignored and the limit falls back to 2. The comparison is strict as well: an amplification
// of exactly 2 does not pass the default limit.
bool ValidityListWanted(double user) {
  if (g_forced) return true;
  const auto threshold = services::Preference("com.velmor.NANDInfo", "userWAmp").asDouble();
  if (threshold && *threshold > 0 && *threshold < 10) return user > *threshold;
  return user > 2;
}

void DumpNANDInfo(Dict& into) {
  if (auto ctx = ReadStatistics()) into.merge(BuildNANDInfo(*ctx, true));
}

// Flattens the numeric part of a dictionary into one line, in the dictionary's own order. A
// floating 1.5 under "A" followed by the array 1, 2 under "B" gives "A:1.50;B:1,2". Plain strings
// and nested dictionaries are dropped.
std::string NLW_Items(const Dict& dictionary) {
  std::string items;
  auto add = [&](const std::string& item) {
    if (!items.empty()) items += ';';
    items += item;
  };
  for (const auto& [key, v] : dictionary) {
    if (const kelvo::Array* a = v.array()) {
      bool anyNumber = false;
      std::string joined;
      for (const auto& e : *a) {
        anyNumber = anyNumber || e.isNumber();
        if (!joined.empty()) joined += ',';
        joined += Describe(e);
      }
      // One number is enough to keep an array, and its other elements are then written too; an
      // array without any number, including an empty one, is left out.
      if (anyNumber) add(key + ":" + joined);
    } else if (v.isNumber() && kelvo::isFloating(v.num())) {
      char buf[64];
      // snprintf never writes past buf, so a very large value is cut at 63 characters.
      std::snprintf(buf, sizeof buf, "%.2f", *v.asDouble());
      add(key + ":" + buf);
    } else if (v.isNumber()) {
      add(key + ":" + Describe(v));
    }
  }
  return items;
}

bool NLW_WriteLog(std::string_view logType, const Dict& dictionary) {
  const auto now = services::CurrentDate();
  // Without a current time neither the interval nor the date lines can be worked out, so nothing
  // is written.
  if (!now) return false;
  const Value last = services::Preference("standard", "SSLastLoggedAt");
  // With no stored date the interval test is skipped and the log goes ahead. With one, 604,799
  // seconds since the last log still skips and 604,800 writes.
  if (auto lastSeconds = last.dateSeconds()) {
    const double since = *now - *lastSeconds;
    // A last date in the future (a clock set back) does not silence the log.
    if (since >= 0 && since < kLogInterval) {
      NandLog("NANDLogWriter:Last written at %s current %s :skipped", LogDate(*lastSeconds).c_str(),
              LogDate(*now).c_str());
      return false;
    }
  }
  const std::string date = LogDate(*now);
  const Value processName = services::CrashReportValue("processName");
  const std::string process = processName.string() ? *processName.string() : "diagnosticsd";
  // Falls back to this process's own identifier when the crash-report service has no integer for
  // it.
  const auto pid = services::CrashReportValue("processId").asInt().value_or(getpid());
  const std::string record = date + " " + process + "[" + std::to_string(pid) + "]: " + NLW_Items(dictionary) + "\n";
  const Value key = kelvo::facts::Answer("InverseDeviceID");
  std::string text;
  text += "System ID: " + Describe(services::CrashReportValue("systemId")) + "\n";
  text += "Hardware Model: " + Describe(services::CrashReportValue("hardwareModel")) + "\n";
  text += "OS Version: " + Describe(services::CrashReportValue("osVersion")) + "\n";
  text += "Date: " + date + "\n";
  text += "Incident ID: " + Describe(services::CrashReportValue("incidentId")) + "\n";
  text += "Crash Report Key: " + (key.string() ? *key.string() : std::string("error")) + "\n";
  text += "\n" + record;
  if (!services::SubmitLog(logType, "StorageStatus", text)) return false;
  // Only a submitted log starts the 7 days.
  services::SetPreference("standard", "SSLastLoggedAt", Value::date(*now));
  services::SynchronizePreferences("standard");
  return true;
}

bool DumpStorageStructuredLog(bool force) {
  WriteAmplification wamp;
  // If the statistics cannot be read, the amplification stays 0, which passes no threshold; the
  // validity list is then logged only when the process-wide flag is set.
  if (auto ctx = ReadStatistics()) wamp = ComputeWriteAmplification(*ctx);
  const bool validityWanted = ValidityListWanted(wamp.user);

  const Exporter* exporter = nullptr;
  const registry::Handle service = findNandExporter(&exporter);
  if (!service) {
    NandLog("No matching exporting service found\n");
    return false;
  }
  int error = 0;
  registry::Connection connection = registry::OpenConnection(service, 0, &error);
  if (!connection) {
    NandLog("Could not get connection to service\n");
    return false;
  }
  // The property is looked for among the service's parents first, and among its children only if
  // that finds nothing.
  Value characteristics =
      registry::SearchProperty(service, registry::kServicePlane, exporter->characteristicsProperty,
                               registry::Search::Parents);
  if (!characteristics) {
    characteristics = registry::SearchProperty(service, registry::kServicePlane, exporter->characteristicsProperty,
                                               registry::Search::Children);
  }
  // This does not end the run. The validity list does not need the characteristics and the defects
  // list takes only an optional header field from them, while ParseTelemetry reports its own
  // failure.
  if (!characteristics.dict()) NandLog("failed to create dictionary");

  const uint16_t forced = force ? 2 : 0;
  bool ok = true;
  // Reads one list and returns its bytes, or nothing when there is nothing to parse. An empty list
  // and an unsupported one leave ok as it is, while any other failure clears it. The request
  // argument holds the type times 4 plus 2 when forced: type 2 gives 8, or 10 with force.
  auto request = [&](SelectorPair selectors, uint16_t type, int index, const char* unsupported)
      -> std::optional<kelvo::Bytes> {
    const ExporterRead read = ReadExporterBuffer(connection, *exporter, selectors,
                                                 static_cast<uint16_t>(type * 4 + forced), index);
    if (read.failure == ReadFailure::Empty) return std::nullopt;
    // An exporter without the list refuses it as unsupported; any other
    // refusal is a list that could not be read.
    if (read.failure == ReadFailure::Call && read.status == registry::kErrorUnsupported) {
      NandLog("%s", unsupported);
      return std::nullopt;
    }
    if (read.failure != ReadFailure::None) {
      ok = false;
      return std::nullopt;
    }
    return read.bytes;
  };
  if (auto validity = request(exporter->snapshotHeader, 0, 0, "Validity list retrieval is not supported\n")) {
    // The list is requested even when it is not wanted, so a failed read still shows in the
    // result. The parser stands left of && so that it runs even if ok is already false; the calls
    // below follow the same pattern.
    if (validityWanted) ok = ParseValidity(*validity, wamp) && ok;
  }
  // The three telemetry types use indexes 1 to 3, between the validity list at 0 and the defects
  // list at 4.
  for (uint16_t type = 0; type < 3; ++type) {
    if (auto telemetry = request(exporter->telemetryList, type, 1 + type, "Telemetry list retrieval is not supported\n")) {
      ok = ParseTelemetry(*telemetry, characteristics) && ok;
    }
  }
  if (auto defects = request(exporter->defectsList, 0, 4, "Defects list retrieval is not supported\n")) {
    ok = ParseDefects(*defects, characteristics, *exporter) && ok;
  }
  // Failures after the connection opens are gathered in ok instead of returning early, so control
  // always reaches this disconnect.
  ANDDisconnect(connection);
  return ok;
}

// False covers both a negative answer and every failure on the way: no service, no deletion
// method, no connection or a failed call.
bool NandRecommendsContentDeletion() {
  const Exporter* exporter = nullptr;
  const registry::Handle service = findNandExporter(&exporter);
  if (!service) {
    NandLog("No matching exporting service found\n");
    return false;
  }
  if (exporter->deletionMethod < 0) return false;
  int error = 0;
  registry::Connection connection = registry::OpenConnection(service, 0, &error);
  if (!connection) return false;
  std::vector<uint64_t> scalars;
  std::vector<uint8_t> out(4, 0);
  const int status = connection.call(static_cast<uint32_t>(exporter->deletionMethod), {}, {}, scalars, out);
  connection.close();
  // Status and size are tested before the bytes are indexed. Any nonzero byte counts as yes, so
  // the answer does not depend on byte order.
  return status == registry::kSuccess && out.size() >= 4 && (out[0] | out[1] | out[2] | out[3]) != 0;
}

// Failure is reported inside the returned dictionary: a snapshot without bytes or without usable
// statistics for the thread gives the two error keys instead of the write count.
Value CopyVMFreezerNANDInfo() {
  const Value snapshot = services::KernelStackSnapshot(kStackshotFlags);
  ThreadIoStats stats;
  if (const kelvo::Bytes* bytes = snapshot.bytes();
      bytes && getIOStatsWithThreadnameFromKCData(*bytes, "VM_swapout", stats)) {
    return Value::dict({{NandKey("VMFreezer.NumPhysicalWrites"), Value::i64(static_cast<int64_t>(stats.physicalWrites))}});
  }
  return Value::dict({{NandKey("VMFreezer.Error"), Value::str("1")},
                      {NandKey("VMFreezer.ErrorMessage"), Value::str("Unable parse snapshot for VMFreezer NAND writes.")}});
}

// Samples by day: the parity of the day number is compared with that of the boot session
// identifier's first character. When they match, the result is the analytics path if bit 0 of
// options is set, otherwise nothing; on the other days, or without a session or time, the full
// information is returned. A session thus alternates between the two daily.
std::optional<Value> CopyNANDInfoWithOptions(uint32_t options) {
  constexpr size_t kMaxIdentifier = 100;
  const auto session = services::BootSessionIdentifier();
  const auto now = services::CurrentDate();
  if (session && now) {
    const std::string id = session->substr(0, kMaxIdentifier);
    const auto day = static_cast<int64_t>(std::floor(*now / 86400));
    const char c = id.empty() ? '\0' : id[0];
    // Adding 1 to a letter gives its code the parity of its hex value: 'A' is 65, so 66, even like
    // 10. Digits already agree, as '3' is 51. Lowercase letters, other characters and an empty
    // identifier count as 0, so they match on even days.
    const int64_t first = (c >= '0' && c <= '9') ? c : (c >= 'A' && c <= 'F') ? c + 1 : 0;
    if (((day ^ first) & 1) == 0) {
      if (options & 1) return LogtoCANANDInfoWithOptions(options);
      return std::nullopt;
    }
  }
  return CopyNANDInfo();
}

}  // namespace tallvik::nand
