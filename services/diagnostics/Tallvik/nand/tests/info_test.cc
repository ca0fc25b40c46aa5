// The NAND information dictionary and its summaries, read from a fake
// storage exporter.
#include "nand/info.h"

#include <gtest/gtest.h>

#include "builders.h"
#include "log_capture.h"
#include "kelvo/diag/Host.h"
#include "kelvo/foundation/Base64.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"
#include "nand/exporter.h"
#include "nand/nand_log.h"

namespace tallvik::nand {
namespace {

using kelvo::Value;
using kelvo::testing::ParseText;
using testing::StatsBufferBuilder;

// Decimal 131074, the ExportVersion in the expected dictionary. The older-export test uses the
// number just below it, where several entries disappear.
constexpr uint64_t kVersion = 0x20002;

// Installs one exporter of `className` whose statistics buffer is `stats`.
void InstallExporter(const std::vector<uint8_t>& stats, const char* className = "TibornStorage", int method = 8,
                     const std::string& extra = "") {
  kelvo::ResetRuntime();
  // The text in extra lands directly after the method number, so it has to start with a comma and
  // a space or the JSON breaks. The statistics go in as base64 under buffer 13.
  const std::string world = R"({"registry": {"entries": [{"id": 1, "class": ")" + std::string(className) +
                            R"(", "driver": {"kind": "storageExporter", "type": 0, "method": )" +
                            std::to_string(method) + extra + R"(, "buffers": {"13": {"#data": ")" +
                            kelvo::base64Encode(stats) + R"("}}}}]},
      "services": {"purgeableSpace": {"answers": {"/data": {"CACHE_DELETE_TOTAL_AVAILABLE": 5, "CACHE_DELETE_NONPURGEABLE": 7}}}}})";
  std::string error;
  // A failed ASSERT returns from this helper only; the calling test carries on. It also requires
  // the helper to return void.
  ASSERT_TRUE(kelvo::diag::LoadWorld(ParseText(world), &error)) << error;
}

class NandInfoTest : public testing::NandLogTest {};

// Lets the tests look up entries by suffix, while the dictionaries written as JSON spell out the
// full key.
std::string K(const char* suffix) { return NandKey(suffix); }

TEST_F(NandInfoTest, BuildsTheWholeDictionary) {
  InstallExporter(StatsBufferBuilder()
                      .add(14, {kVersion})                           // exportVersion
                      .add(15, {2000}).add(16, {8}).add(17, {1024}).add(18, {16384})
                      .add(7, {500}).add(4, {400}).add(19, {30}).add(20, {12})
                      .add(21, {600}).add(22, {800}).add(23, {90}).add(12, {40}).add(13, {64})
                      .add(24, {946684800 + 3 * 604800 + 5})          // utilFormatTime
                      .add(25, {77}).add(26, {5})
                      .add(265, {1, 2, 3, 4, 5})
                      .add(27, {5000}).add(28, {7000})              // user below intermediate
                      .add(29, {3, 9}).add(30, {1, 0})
                      .add(31, {2, 0, 1})                           // mspBootBlockReadFail0..2
                      .add(168, {123456})                           // maxMemLowDuration
                      .add(34, {9})                                 // numMemChoke
                      .add(206, {12})                               // percentUsed
                      .add(0x2FFFFFF0, {1})                         // unknown: dropped
                      .data());
  // Several entries are computed rather than copied. formatDaysSince2000 is the number of whole
  // 604800-second spans after 946684800, so the 5 extra seconds vanish and 3 remains.
  // maxMemExtremeDuration is 123456 rounded to three digits. IntermediatePartitionSize is 5000 -
  // 7000 = -2000, so the subtraction must stay signed. NumMaintenanceRequests is 4, the first
  // values of ids 29 and 30 added together (3 + 1), without the 9.
  const Value expected = ParseText(R"({
    "com.velmor.NANDInfo.ExportVersion": {"#i32": 131074},
    "com.velmor.NANDInfo.DriverVersion": {"#i32": -1},
    "com.velmor.NANDInfo.DemoMode": {"#i32": 0},
    "com.velmor.NANDInfo.NumVirtualBlocks": 2000,
    "com.velmor.NANDInfo.PagesPerVirtualBlock": 1024,
    "com.velmor.NANDInfo.BytesPerPage": 16384,
    "com.velmor.NANDInfo.NumLogicalReads": 500,
    "com.velmor.NANDInfo.NumLogicalWrites": 400,
    "com.velmor.NANDInfo.NumFreeVirtualBlocks": 30,
    "com.velmor.NANDInfo.NumWearLevelOps": 12,
    "com.velmor.NANDInfo.NumPhysicalReads": 600,
    "com.velmor.NANDInfo.NumPhysicalWrites": 800,
    "com.velmor.NANDInfo.NumPhysicalErases": 90,
    "com.velmor.NANDInfo.NodesFree": 40,
    "com.velmor.NANDInfo.NodesTotal": 64,
    "com.velmor.NANDInfo.formatDaysSince2000": 3,
    "com.velmor.NANDInfo.NumSleepOps": 77,
    "com.velmor.NANDInfo.HighEnduranceBlockEraseCount": 5,
    "com.velmor.NANDInfo.BlocksPerVirtualBlock": 8,
    "com.velmor.NANDInfo.ReadsBeforeErasure0": 1,
    "com.velmor.NANDInfo.ReadsBeforeErasure50000": 2,
    "com.velmor.NANDInfo.ReadsBeforeErasure100000": 3,
    "com.velmor.NANDInfo.ReadsBeforeErasure150000": 4,
    "com.velmor.NANDInfo.ReadsBeforeErasure200000": 5,
    "com.velmor.NANDInfo.maxMemExtremeDuration": 123000,
    "com.velmor.NANDInfo.numMemChoke": 9,
    "com.velmor.NANDInfo.UserPartitionPEPercentUsed": 12,
    "com.velmor.NANDInfo.IntermediatePartitionSize": -2000,
    "com.velmor.NANDInfo.NumMaintenanceRequests": 4,
    "com.velmor.NANDInfo.MaintenanceRequestsFailedRead": 2,
    "com.velmor.NANDInfo.MaintenanceRequestsFailedProg": 0,
    "com.velmor.NANDInfo.MaintenanceRequestsFailedErase": 0,
    "com.velmor.NANDInfo.Rindle.TotalPurgeableBytes": 5,
    "com.velmor.NANDInfo.Rindle.TotalNonPurgeableBytes": 7
  })");
  // Compares the whole dictionary, so an unexpected key fails as surely as a missing one. That is
  // how the unknown id is shown to be dropped, and a newly exported entry has to be added to the
  // expectation.
  EXPECT_VALUE_EQ(expected, CopyNANDInfo());
}

TEST_F(NandInfoTest, OlderExportsStopBeforeTheFormatTime) {
  // Ids 24 and 34 are in the buffer on purpose: their entries must be missing because of the
  // version, not for lack of data.
  InstallExporter(StatsBufferBuilder().add(14, {0x20001}).add(15, {2}).add(24, {946684800 + 604800}).add(34, {1}).data());
  const Value info = CopyNANDInfo();
  EXPECT_VALUE_EQ(Value::i64(2), info[K("NumVirtualBlocks")]);
  for (const char* absent : {"formatDaysSince2000", "numMemChoke", "NumMaintenanceRequests", "ReadsBeforeErasure0",
                             "MaintenanceRequestsFailedErase", "BlocksPerVirtualBlock"}) {
    EXPECT_TRUE(info[K(absent)].isAbsent()) << absent;
  }
}

TEST_F(NandInfoTest, FailuresAreReportedInsideTheDictionary) {
  struct Case { const char* what; std::vector<uint8_t> stats; const char* message; };
  // Two values take 8 + 16 = 24 bytes. Cutting the last 8 leaves a header that still promises two
  // values with only one behind it.
  auto tooFew = StatsBufferBuilder().add(4, {1, 2}).data();
  tooFew.resize(tooFew.size() - 8);
  // Seven bytes are one short of a single header word. The last buffer parses well, and it is the
  // version value that gets it rejected.
  const Case cases[] = {
      {"seven bytes", std::vector<uint8_t>(7, 0), "Unable to parse buffer"},
      {"count past the end", tooFew, "Unable to parse buffer"},
      {"version 0", StatsBufferBuilder().add(14, {0}).data(), "Unsupported export version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallExporter(c.stats);
    const Value info = CopyNANDInfo();
    EXPECT_VALUE_EQ(Value::str("1"), info[K("Error")]);
    EXPECT_VALUE_EQ(Value::str(c.message), info[K("ErrorMessage")]);
    // The purgeable-space figures come from another service, so they stay in the dictionary next
    // to the statistics error.
    EXPECT_VALUE_EQ(Value::i64(5), info[K("Rindle.TotalPurgeableBytes")]);
    // The summary returns nothing at all on failure, unlike CopyNANDInfo, which returns a
    // dictionary carrying the error.
    EXPECT_FALSE(CopyCarevoNANDInfo());
  }
  // The buffer itself is valid here; only the size reported for it is huge. The failed allocation
  // has to end in the ordinary parse error plus a log line.
  InstallExporter(StatsBufferBuilder().add(14, {kVersion}).data(), "TibornStorage", 8,
                  R"(, "reportedSizes": {"13": 4294967295})");
  EXPECT_VALUE_EQ(Value::str("Unable to parse buffer"), CopyNANDInfo()[K("ErrorMessage")]);
  EXPECT_NE(stderr_.find("Could not valloc 4294967295 bytes"), std::string::npos) << stderr_;
  kelvo::ResetRuntime();
  // An empty world has neither an exporter nor a purgeable-space answer, so both halves of the
  // dictionary report errors.
  kelvo::diag::LoadWorld(Value(), nullptr);
  const Value none = CopyNANDInfo();
  EXPECT_VALUE_EQ(Value::str("Unable to parse buffer"), none[K("ErrorMessage")]);
  EXPECT_VALUE_EQ(Value::str("Unable to parse cache delete counters"), none[K("Rindle.ErrorMessage")]);
  // The two functions word this differently: the message ends in a period here but not in
  // CopyNANDInfo. Both texts are compared exactly.
  EXPECT_VALUE_EQ(Value::str("Unable to parse cache delete counters."), CopyRindleNANDInfo()[K("Rindle.ErrorMessage")]);
}

TEST_F(NandInfoTest, TheNvmeExporterAnswersWithMethodNine) {
  // The same buffer is installed twice, and only the method number the fake answers to changes.
  // With 9 the read works, with 8 it fails, so the method has to be chosen by exporter class.
  InstallExporter(StatsBufferBuilder().add(14, {kVersion}).add(15, {7}).data(), "VelmorEmbeddedNVMeController", 9);
  EXPECT_VALUE_EQ(Value::i64(7), CopyNANDInfo()[K("NumVirtualBlocks")]);
  InstallExporter(StatsBufferBuilder().add(14, {kVersion}).add(15, {7}).data(), "VelmorEmbeddedNVMeController", 8);
  EXPECT_VALUE_EQ(Value::str("1"), CopyNANDInfo()[K("Error")]);
}

TEST_F(NandInfoTest, RoundsDurationsToThreeDigits) {
  // Halves round up, as 123500 gives 124000, and values of up to three digits stay as they are.
  // Rounding may carry into a new digit: 999999999999 becomes 1000000000000. Given that same
  // number as input, however, the function returns 0, so its result must not be rounded a second
  // time.
  const std::pair<uint64_t, uint64_t> cases[] = {
      {123456, 123000}, {1234567, 1230000}, {99, 99}, {7, 7}, {123, 123}, {123500, 124000},
      {999999999999, 1000000000000}, {1000000000000, 0}, {0, 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(RoundToThreeDigits(in), out) << in;
}

TEST_F(NandInfoTest, HealthSummariesTakeTheMaxima) {
  // The figures are chosen so that a maximum can't be mistaken for a sum: 3, 17 and 12 give 17,
  // and 4 and 6 give 6. Among the twelve values of id 202 the signed maximum is 10; read as
  // unsigned, 0xFFFFFFFF would win.
  InstallExporter(StatsBufferBuilder()
                      .add(14, {kVersion})
                      .add(114, {3}).add(205, {17}).add(206, {12})
                      .add(202, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFFFFFFFF})  // the last reads as -1
                      .add(82, {4}).add(117, {6}).add(86, {2}).add(130, {2})
                      .data());
  // The dereference relies on statistics that parse, since the summary is empty otherwise.
  const Value carevo = *CopyCarevoNANDInfo();
  EXPECT_VALUE_EQ(ParseText(R"({
    "com.velmor.NANDInfo.Health.MaxPercentageNANDUsed": {"#i32": 17},
    "com.velmor.NANDInfo.Health.HostReadErrors": {"#i32": 6},
    "com.velmor.NANDInfo.numGrownBad": {"#i32": 2},
    "com.velmor.NANDInfo.Health.MaxE2EErrors": {"#i32": 10},
    "com.velmor.NANDInfo.Health.IsNANDRefurbishable": {"#i32": 1}})"), carevo);
  const Value health = *CopyNANDHealthInfo();
  EXPECT_VALUE_EQ(Value::i64(-1), health[K("E2E_F2H_SL_UECC")]);
  // The spare percentage from id 130 is 2 here, which is below 3, so the flag is set. Further
  // down, exactly 3 leaves it clear.
  EXPECT_VALUE_EQ(Value::i32(1), (*CopyInternalLabNANDInfo())[K("Health.IsNANDRetirable")]);
  const Value ota = *CopyOTANANDInfo();
  // Three summary figures plus the twelve E2E counters listed below.
  EXPECT_EQ(ota.count(), 15u);
  EXPECT_VALUE_EQ(Value::i32(17), ota[K("Health.MaxPercentageNANDUsed")]);
  EXPECT_VALUE_EQ(Value::i32(6), ota[K("Health.HostReadErrors")]);
  EXPECT_VALUE_EQ(Value::i32(2), ota[K("numGrownBad")]);
  for (const char* e2e : {"E2E_H2F_VL_LBA", "E2E_H2F_VL_Corr", "E2E_H2F_VL_UECC", "E2E_H2F_SL_LBA", "E2E_H2F_SL_Corr",
                          "E2E_H2F_SL_UECC", "E2E_F2H_VL_LBA", "E2E_F2H_VL_Corr", "E2E_F2H_VL_UECC", "E2E_F2H_SL_LBA",
                          "E2E_F2H_SL_Corr", "E2E_F2H_SL_UECC"}) {
    // The OTA summary holds these counters as 32-bit numbers while the health dictionary has them
    // as 64-bit, hence the cast before comparing. The -1 survives it.
    EXPECT_VALUE_EQ(Value::i32(static_cast<int32_t>(*health[K(e2e)].asInt())), ota[K(e2e)]) << e2e;
  }
  const Value labFull = *CopyInternalLabNANDInfo();
  // The five entries checked below and the retirable flag checked above.
  EXPECT_EQ(labFull.count(), 6u);
  EXPECT_VALUE_EQ(Value::i32(10), labFull[K("Health.MaxE2EErrors")]);
  EXPECT_VALUE_EQ(Value::i32(2), labFull[K("spareAvailablePercent")]);
  EXPECT_VALUE_EQ(Value::i32(17), labFull[K("Health.MaxPercentageNANDUsed")]);
  EXPECT_VALUE_EQ(Value::i32(6), labFull[K("Health.HostReadErrors")]);
  EXPECT_VALUE_EQ(Value::i32(2), labFull[K("numGrownBad")]);

  InstallExporter(StatsBufferBuilder().add(14, {kVersion}).add(130, {3}).data());
  const Value lab = *CopyInternalLabNANDInfo();
  EXPECT_VALUE_EQ(Value::i32(0), lab[K("Health.IsNANDRetirable")]);
  // No percentage counter is in this buffer, and the maximum is then reported as 0 instead of
  // being left out.
  EXPECT_VALUE_EQ(Value::i32(0), lab[K("Health.MaxPercentageNANDUsed")]);
  // The spare percentage is compared as an unsigned number: -1 is not below 3.
  InstallExporter(StatsBufferBuilder().add(14, {kVersion}).add(130, {0xFFFFFFFF}).data());
  const Value negative = *CopyInternalLabNANDInfo();
  // The entry itself is signed, so 0xFFFFFFFF shows as -1 although the comparison with 3 sees
  // 4294967295.
  EXPECT_VALUE_EQ(Value::i32(-1), negative[K("spareAvailablePercent")]);
  EXPECT_VALUE_EQ(Value::i32(0), negative[K("Health.IsNANDRetirable")]);
}

// A missing key gives the number 0 or the text "empty", so a caller can't tell these fallbacks
// from stored values of the same content.
TEST_F(NandInfoTest, SafeGettersFallBack) {
  const Value d = ParseText(R"({"a": 4, "b": "x"})");
  EXPECT_VALUE_EQ(Value::i64(4), GetNumberFromDictionarySafe(d, "a"));
  EXPECT_VALUE_EQ(Value::i64(0), GetNumberFromDictionarySafe(d, "z"));
  EXPECT_VALUE_EQ(Value::str("x"), GetStringFromDictionarySafe(d, "b"));
  EXPECT_VALUE_EQ(Value::str("empty"), GetStringFromDictionarySafe(d, "z"));
}

// One registry entry of an exporter of `className` answering `stats`; `extra`
// adds driver fields.
std::string ExporterEntry(int id, const char* className, int method, const std::vector<uint8_t>& stats,
                          const std::string& extra = "") {
  // As in InstallExporter, extra needs its own leading comma. The result is one bare object, and
  // callers that want several entries join them with commas themselves.
  return R"({"id": )" + std::to_string(id) + R"(, "class": ")" + className +
         R"(", "driver": {"kind": "storageExporter", "type": 0, "method": )" + std::to_string(method) + extra +
         R"(, "buffers": {"13": {"#data": ")" + kelvo::base64Encode(stats) + R"("}}}})";
}

// A world of the given registry entries, purgeable-space answer for "/data"
// (none when empty) and preferences.
void InstallWorld(const std::string& entries, const std::string& purgeable = "", const std::string& preferences = "{}") {
  kelvo::ResetRuntime();
  // An empty string leaves "/data" out of the answers altogether, which is different from an
  // answer without figures.
  const std::string answers = purgeable.empty() ? "{}" : R"({"/data": )" + purgeable + "}";
  const std::string world = R"({"registry": {"entries": [)" + entries + R"(]}, "services": {"purgeableSpace": {"answers": )" +
                            answers + R"(}, "preferences": {"answers": )" + preferences + "}}}";
  std::string error;
  ASSERT_TRUE(kelvo::diag::LoadWorld(ParseText(world), &error)) << error;
}

// Each world goes through three paths in turn: the full read by CopyNANDInfo, the bare connection
// by ANDConnect, and the Tiborn-only connection. A fault can stop one path and leave another
// working, so every case lists its expected result and log for each.
TEST_F(NandInfoTest, EveryConnectionStepWritesItsOwnFailure) {
  // The block count marks which exporter answered: 3 for TibornStorage and 4 for the NVMe
  // controller.
  const auto stats = [](uint64_t blocks) {
    return StatsBufferBuilder().add(14, {kVersion}).add(15, {blocks}).data();
  };
  struct Case {
    const char* what;
    std::string entries;
    std::string readLog;       // what CopyNANDInfo writes
    int64_t blocks;            // NumVirtualBlocks read, 0: the statistics fail
    const char* connected;     // the exporter ANDConnect finds, or nullptr
    std::string connectLog;    // what ANDConnect and ANDDisconnect write
    bool tiborn;
    std::string tibornLog;
  };
  // A refused size query breaks only the full read, because the other two paths open the service
  // without fetching a buffer. A refused close comes after the data has arrived, so the block
  // count is still 3 and only the log shows the failure. With the NVMe controller alone,
  // ANDConnect succeeds but the Tiborn connection finds no service.
  const Case cases[] = {
      {"no exporter", "", "No matching exporting service found\n", 0, nullptr, "No class found\n", false,
       "Can't get Tiborn Connection, no matching service!\n"},
      {"open refused", ExporterEntry(1, "TibornStorage", 8, stats(3), R"(, "openError": 5)"),
       "Could not get connection to service\n", 0, nullptr, "TibornStorage: ", false, "Can't get Tiborn Connection!\n"},
      {"size query refused", ExporterEntry(1, "TibornStorage", 8, stats(3), R"(, "failSelectors": [13])"),
       "ConnectCallStructMethod: -536870208", 0, "TibornStorage", "", true, ""},
      {"close refused", ExporterEntry(1, "TibornStorage", 8, stats(3), R"(, "closeError": 7)"),
       "Could not close connection to service\n", 3, "TibornStorage", "closing connection to service failed\n", true,
       ""},
      {"only the NVMe controller", ExporterEntry(1, "VelmorEmbeddedNVMeController", 9, stats(4)), "", 4,
       "VelmorEmbeddedNVMeController", "", false, "Can't get Tiborn Connection, no matching service!\n"},
      // The table's order, not the registry's, picks the exporter.
      {"both", ExporterEntry(1, "VelmorEmbeddedNVMeController", 9, stats(4)) + ", " +
                   ExporterEntry(2, "TibornStorage", 8, stats(3)),
       "", 3, "TibornStorage", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorld(c.entries);
    // Output accumulates in stderr_, so it is cleared before each path; otherwise the exact
    // comparisons would see the previous path's messages.
    stderr_.clear();
    const Value info = CopyNANDInfo();
    EXPECT_EQ(stderr_, c.readLog);
    if (c.blocks == 0) {
      EXPECT_VALUE_EQ(Value::str("Unable to parse buffer"), info[K("ErrorMessage")]);
    } else {
      EXPECT_TRUE(info[K("Error")].isAbsent());
      EXPECT_VALUE_EQ(Value::i64(c.blocks), info[K("NumVirtualBlocks")]);
    }

    stderr_.clear();
    const Exporter* exporter = nullptr;
    kelvo::registry::Connection connection = ANDConnect(&exporter);
    EXPECT_EQ(static_cast<bool>(connection), c.connected != nullptr);
    if (connection) {
      ASSERT_TRUE(exporter);
      EXPECT_STREQ(exporter->className, c.connected);
      ANDDisconnect(connection);
      // Compared only after the disconnect, because the close failure is logged there.
      EXPECT_EQ(stderr_, c.connectLog);
    } else if (c.entries.empty()) {
      EXPECT_EQ(stderr_, c.connectLog);
    } else {
      // The class name and the open's result code.
      EXPECT_EQ(stderr_.rfind(c.connectLog, 0), 0u) << stderr_;
      // The code is the openError 5 from the world, printed in hexadecimal.
      EXPECT_NE(stderr_.find(" 0x5\n"), std::string::npos) << stderr_;
    }

    stderr_.clear();
    TibornConnectionState state;
    EXPECT_EQ(openTibornConnection(state), c.tiborn);
    EXPECT_EQ(stderr_, c.tibornLog);
    EXPECT_EQ(static_cast<bool>(state.connection), c.tiborn);
    // Runs even when the open failed, so closing has to accept an unopened state. Both handles
    // must be empty afterwards in every case.
    closeTibornConnection(state);
    EXPECT_FALSE(state.connection);
    EXPECT_FALSE(state.service);
  }
}

TEST_F(NandInfoTest, PurgeableSpaceNeedsBothFiguresAndNoError) {
  const auto entry = ExporterEntry(1, "TibornStorage", 8, StatsBufferBuilder().add(14, {kVersion}).data());
  // Both figures must be present as numbers and the error entry absent. One breach rejects the
  // whole answer: a total given as the text "5" discards the valid 7 as well.
  struct Case {
    const char* what;
    std::string answer;
    bool had;
  } cases[] = {
      {"both", R"({"CACHE_DELETE_TOTAL_AVAILABLE": 5, "CACHE_DELETE_NONPURGEABLE": 7})", true},
      {"with the error entry",
       R"({"CACHE_DELETE_TOTAL_AVAILABLE": 5, "CACHE_DELETE_NONPURGEABLE": 7, "CACHE_DELETE_ERROR": "busy"})", false},
      {"no non-purgeable amount", R"({"CACHE_DELETE_TOTAL_AVAILABLE": 5})", false},
      {"no total", R"({"CACHE_DELETE_NONPURGEABLE": 7})", false},
      {"a figure that is no number", R"({"CACHE_DELETE_TOTAL_AVAILABLE": "5", "CACHE_DELETE_NONPURGEABLE": 7})", false},
      {"no answer", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorld(entry, c.answer);
    const Value info = CopyNANDInfo();
    const Value rindle = CopyRindleNANDInfo();
    if (c.had) {
      EXPECT_VALUE_EQ(Value::i64(5), info[K("Rindle.TotalPurgeableBytes")]);
      EXPECT_VALUE_EQ(Value::i64(7), info[K("Rindle.TotalNonPurgeableBytes")]);
      EXPECT_TRUE(info[K("Rindle.Error")].isAbsent());
      EXPECT_VALUE_EQ(ParseText(R"({"com.velmor.NANDInfo.Rindle.TotalPurgeableBytes": 5,
                                    "com.velmor.NANDInfo.Rindle.TotalNonPurgeableBytes": 7})"),
                      rindle);
    } else {
      EXPECT_VALUE_EQ(Value::str("1"), info[K("Rindle.Error")]);
      EXPECT_VALUE_EQ(Value::str("Unable to parse cache delete counters"), info[K("Rindle.ErrorMessage")]);
      // Even a usable figure is withheld on failure, so a reader never gets one of the two without
      // the other.
      EXPECT_TRUE(info[K("Rindle.TotalPurgeableBytes")].isAbsent());
      EXPECT_TRUE(info[K("Rindle.TotalNonPurgeableBytes")].isAbsent());
      EXPECT_VALUE_EQ(ParseText(R"({"com.velmor.NANDInfo.Rindle.Error": "1",
                                    "com.velmor.NANDInfo.Rindle.ErrorMessage": "Unable to parse cache delete counters."})"),
                      rindle);
    }
    EXPECT_TRUE(info[K("Error")].isAbsent()) << "the statistics are not affected";
  }
}

TEST_F(NandInfoTest, DemoModeFollowsTheStoreDemoPreference) {
  const auto entry = ExporterEntry(1, "TibornStorage", 8, StatsBufferBuilder().add(14, {kVersion}).data());
  // The preference is found by domain and key joined with a bar. The third and fourth cases each
  // change one of these parts, so a match on only one of them would show up as 1. A missing
  // preference counts as off.
  const std::pair<const char*, int32_t> cases[] = {
      {R"({"com.velmor.demo-settings|StoreDemoMode": true})", 1},
      {R"({"com.velmor.demo-settings|StoreDemoMode": false})", 0},
      {R"({"com.velmor.demo-settings|OtherMode": true})", 0},
      {R"({"com.velmor.other-settings|StoreDemoMode": true})", 0},
      {"{}", 0},
  };
  for (const auto& [preferences, demo] : cases) {
    InstallWorld(entry, "", preferences);
    // The entry is there in every case, holding 0 when the mode is off.
    EXPECT_VALUE_EQ(Value::i32(demo), CopyNANDInfo()[K("DemoMode")]) << preferences;
  }
}

}  // namespace
}  // namespace tallvik::nand
