// The structured storage log, the log writer and the smaller entry points.
#include "nand/structured_log.h"

#include <gtest/gtest.h>

#include "builders.h"
#include "log_capture.h"
#include "kelvo/diag/Host.h"
#include "kelvo/foundation/Base64.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"
#include "kelvo/services/Services.h"
#include "nand/info.h"
#include "nand/nand_log.h"

namespace tallvik::nand {
namespace {

using kelvo::ServiceState;
using kelvo::Value;
using kelvo::testing::ParseText;
using testing::Bytes;
using testing::StatsBufferBuilder;

std::string B64(const std::vector<uint8_t>& b) { return kelvo::base64Encode(b); }

std::vector<uint8_t> Stats(uint64_t hostWrites) {
  return StatsBufferBuilder()
      .add(14, {0x20002}).add(17, {1024}).add(18, {16384}).add(23, {100}).add(4, {hostWrites})
      .add(164, {50}).add(118, {256})
      .data();
}

std::vector<uint8_t> Validity() {
  return Bytes().u32(2).u32(0).u32(0).u32(3).u32(-4).u32(0).u32(0).u32(0).u32(3).u32(9).u32(0).u32(0).data();
}

std::vector<uint8_t> Telemetry(uint32_t buses) {
  Bytes b;
  for (uint32_t i = 0; i < buses * 1024; ++i) b.u32(i);
  for (uint32_t i = 0; i < buses * 8; ++i) b.u32(1000 + i);
  return b.data();
}

std::vector<uint8_t> Defects(uint32_t mode) {
  return Bytes().u32(0).u32(12).u32(1).u32(0x00020001).u32(3).u32(40).u32(5).u32(6).u32(7).u32(0xE2).u32(mode).data();
}

constexpr const char* kCharacteristics =
    R"({"Device Characteristics": {"chip-id": "S3E", "manufacturer-id": "AD8252232100", "num-bus": 2, "nand-device-desc": 7},
        "Controller Characteristics": {"chip-id": "X", "manufacturer-id": "AD8252232100", "num-bus": 1}})";

void InstallStorage(const char* className, int method, const std::string& buffers, uint64_t hostWrites = 400000,
                    const std::string& driverExtra = R"(, "deletion": 1)",
                    const std::string& characteristics = kCharacteristics) {
  kelvo::ResetRuntime();
  const std::string world = R"({"registry": {"entries": [{"id": 1, "class": ")" + std::string(className) +
                            R"(", "properties": )" + characteristics + R"(,
      "driver": {"kind": "storageExporter", "type": 0, "method": )" + std::to_string(method) +
                            R"(, "deletionMethod": 5)" + driverExtra + R"(, "buffers": {"13": {"#data": ")" +
                            B64(Stats(hostWrites)) + "\"}" + buffers + R"(}}}]}})";
  std::string error;
  ASSERT_TRUE(kelvo::diag::LoadWorld(ParseText(world), &error)) << error;
  ServiceState::set("system", "now", ParseText(R"({"#date": "2026-12-21T21:00:00Z"})"));
  ServiceState::set("crashReport", "systemId", Value::str("SYS-1"));
  ServiceState::set("crashReport", "hardwareModel", Value::str("Tablet9,1"));
  ServiceState::set("crashReport", "osVersion", Value::str("4.2 (21A5248)"));
  ServiceState::set("crashReport", "incidentId", Value::str("INC-7"));
  ServiceState::set("crashReport", "processName", Value::str("diagnosticsd"));
  ServiceState::set("crashReport", "processId", Value::i64(321));
  ServiceState::set("deviceFacts", "InverseDeviceID", Value::str("KEY-99"));
}

class StructuredLogTest : public testing::NandLogTest {
 protected:
  void TearDown() override {
    NandLogTest::TearDown();
    SetValidityListForced(false);
  }
};

TEST_F(StructuredLogTest, WriteAmplificationWithoutHostWritesIsZero) {
  TibornContext ctx;
  ASSERT_TRUE(TibornParseBufferToCxt(Stats(0), ctx));
  const auto zero = ComputeWriteAmplification(ctx);
  EXPECT_EQ(zero.user, 0.0);
  EXPECT_EQ(zero.intermediate, 0.0);
  ASSERT_TRUE(TibornParseBufferToCxt(Stats(409600), ctx = TibornContext()));
  const auto w = ComputeWriteAmplification(ctx);
  EXPECT_DOUBLE_EQ(w.user, 1024.0 * 16384 / 4096 * 100 / 409600);  // 1.0
  EXPECT_DOUBLE_EQ(w.intermediate, 50.0 * (16384.0 * 256 / 4096) / 409600);
}

TEST_F(StructuredLogTest, TheValidityThresholdComesFromAPreferenceInRange) {
  kelvo::ResetRuntime();
  EXPECT_FALSE(ValidityListWanted(2.0));
  EXPECT_TRUE(ValidityListWanted(2.5));
  ServiceState::set("preferences", "com.velmor.NANDInfo|userWAmp", Value::f32(12));
  EXPECT_TRUE(ValidityListWanted(2.5));  // out of range: ignored
  // The bounds themselves are out of range too.
  for (float bound : {0.0f, 10.0f}) {
    ServiceState::set("preferences", "com.velmor.NANDInfo|userWAmp", Value::f32(bound));
    EXPECT_FALSE(ValidityListWanted(1.0)) << bound;
    EXPECT_TRUE(ValidityListWanted(2.5)) << bound;
  }
  ServiceState::set("preferences", "com.velmor.NANDInfo|userWAmp", Value::f32(5));
  EXPECT_FALSE(ValidityListWanted(2.5));
  EXPECT_TRUE(ValidityListWanted(5.5));
  SetValidityListForced(true);
  EXPECT_TRUE(ValidityListWanted(0));
}

TEST_F(StructuredLogTest, TheLogWriterSubmitsAtMostOnceAWeek) {
  InstallStorage("TibornStorage", 8, "");
  const kelvo::Dict items = {{"a", Value::array({Value::i64(1), Value::i64(2)})},
                             {"b", Value::f32(1.5f)},
                             {"c", Value::f64(2.0 / 3)},
                             {"d", Value::u32(7)},
                             {"e", Value::str("skipped")},
                             {"f", Value::array({Value::str("no numbers")})}};
  EXPECT_EQ(NLW_Items(items), "a:1,2;b:1.50;c:0.67;d:7");
  ASSERT_TRUE(NLW_WriteLog("165", items));
  const auto logs = kelvo::services::SubmittedLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].logType, "165");
  EXPECT_EQ(logs[0].name, "StorageStatus");
  EXPECT_EQ(logs[0].text,
            "System ID: SYS-1\nHardware Model: Tablet9,1\nOS Version: 4.2 (21A5248)\n"
            "Date: 2026-12-21 21:00:00 +0000\nIncident ID: INC-7\nCrash Report Key: KEY-99\n\n"
            "2026-12-21 21:00:00 +0000 diagnosticsd[321]: a:1,2;b:1.50;c:0.67;d:7\n");
  // Six days later: skipped.
  ServiceState::set("system", "now", ParseText(R"({"#date": "2026-12-27T21:00:00Z"})"));
  EXPECT_FALSE(NLW_WriteLog("165", items));
  EXPECT_NE(stderr_.find("NANDLogWriter:Last written at 2026-12-21 21:00:00 +0000 current 2026-12-27 21:00:00 +0000 :skipped"),
            std::string::npos);
  // Seven days later: written again.
  ServiceState::set("system", "now", ParseText(R"({"#date": "2026-12-28T21:00:00Z"})"));
  EXPECT_TRUE(NLW_WriteLog("165", items));
  // A last date ahead of the clock does not silence the writer.
  ServiceState::set("system", "now", ParseText(R"({"#date": "2026-12-01T00:00:00Z"})"));
  EXPECT_TRUE(NLW_WriteLog("165", items));
  // Without the device's key the key line says "error".
  ServiceState::set("deviceFacts", "InverseDeviceID", Value());
  ServiceState::set("system", "now", ParseText(R"({"#date": "2026-12-09T00:00:00Z"})"));
  ASSERT_TRUE(NLW_WriteLog("165", items));
  EXPECT_NE(kelvo::services::SubmittedLogs().back().text.find("\nCrash Report Key: error\n\n"), std::string::npos);
}

TEST_F(StructuredLogTest, AFailedSubmissionDoesNotStartTheWeek) {
  InstallStorage("TibornStorage", 8, "");
  ServiceState::set("crashReport", "submitResult", Value::boolean(false));
  EXPECT_FALSE(NLW_WriteLog("165", {{"d", Value::u32(7)}}));
  EXPECT_TRUE(kelvo::services::Preference("standard", "SSLastLoggedAt").isAbsent());
  ServiceState::set("crashReport", "submitResult", Value::boolean(true));
  EXPECT_TRUE(NLW_WriteLog("165", {{"d", Value::u32(7)}}));
}

TEST_F(StructuredLogTest, DumpsEveryListOfTheStorageProcessor) {
  const std::string buffers = R"(, "145": {"#data": ")" + B64(Validity()) + R"("}, "17": {"#data": ")" +
                              B64(Telemetry(2)) + R"("}, "17.1": {"#data": ")" + B64(Telemetry(2)) +
                              R"("}, "15": {"#data": ")" + B64(Defects(1)) + "\"}";
  InstallStorage("TibornStorage", 8, buffers, 409600 / 4);  // user write amplification 4: the list is wanted
  ASSERT_TRUE(DumpStorageStructuredLog(false)) << stderr_;
  const auto records = kelvo::services::StructuredRecords();
  // Two telemetry lists (type 2 is empty) of two buses, the defects header and one entry.
  ASSERT_EQ(records.size(), 6u);
  for (const auto& [kind, record] : records) EXPECT_EQ(kind, 176u);
  EXPECT_VALUE_EQ(Value::u32(1000), records[0].second["RD"]);
  EXPECT_VALUE_EQ(Value::u32(176), records[0].second["algoNANDAccessesBin[0]"]);
  EXPECT_VALUE_EQ(ParseText(R"({"Factory Count": {"#u32": 12}, "com.velmor.NANDInfo.nandDesc": 7})"),
                  records[4].second);
  EXPECT_VALUE_EQ(ParseText(R"({"Bus": {"#u32": 1}, "CE": {"#u32": 2}, "CAU": {"#u32": 3}, "Block": {"#u32": 40},
                                "Cycle": {"#u32": 5}, "Reason": {"#u32": 6}, "Page": {"#u32": 7},
                                "Temperature": {"#i32": -30}})"),
                  records[5].second);
  const auto logs = kelvo::services::SubmittedLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].logType, "165");
  EXPECT_NE(logs[0].text.find("UserWamp:4.00"), std::string::npos) << logs[0].text;
  EXPECT_NE(logs[0].text.find("[321]: IntermediateWamp:0.50;UserWamp:4.00;"), std::string::npos) << logs[0].text;
  EXPECT_NE(logs[0].text.find("ValidityList[3]:-4,9"), std::string::npos) << logs[0].text;
  EXPECT_EQ(logs[0].text.find("ExportVersion"), std::string::npos);
}

TEST_F(StructuredLogTest, TheNvmeControllerAdjustsDefectReasons) {
  for (const auto& [mode, reason] : {std::pair{1u, 206u}, {2u, 106u}, {5u, 6u}}) {
    InstallStorage("VelmorEmbeddedNVMeController", 9, R"(, "15": {"#data": ")" + B64(Defects(mode)) + "\"}");
    EXPECT_TRUE(DumpStorageStructuredLog(false));
    const auto records = kelvo::services::StructuredRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_VALUE_EQ(Value::u32(reason), records[1].second["Reason"]) << mode;
    EXPECT_TRUE(records[0].second[NandKey("nandDesc")].isAbsent());
  }
  EXPECT_NE(stderr_.find("Encountered unexpected defectMode: 0x5"), std::string::npos);
}

TEST_F(StructuredLogTest, MalformedListsFailTheDump) {
  struct Case { const char* what; std::string buffers; const char* message; };
  auto shortTelemetry = Telemetry(2);
  shortTelemetry.resize(shortTelemetry.size() - 1);
  const Case cases[] = {
      {"defect count beyond the list", R"(, "15": {"#data": ")" + B64(Bytes().u32(0).u32(1).u32(1000).data()) + "\"}",
       "data cannot be parsed\n"},
      {"telemetry short of the trailers", R"(, "17": {"#data": ")" + B64(shortTelemetry) + "\"}",
       "ERROR: Attempting to parse beyond the bounds of the buffer\n"},
      {"validity list without entries", R"(, "145": {"#data": ")" + B64(Bytes().u32(0).u32(0).data()) + "\"}",
       "data cannot be parsed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stderr_.clear();
    InstallStorage("TibornStorage", 8, c.buffers, 1000);  // high write amplification: validity wanted
    EXPECT_FALSE(DumpStorageStructuredLog(true));
    EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
  }
  InstallStorage("TibornStorage", 8, R"(, "17": {"#data": ")" + B64(Telemetry(2)) + "\"}", 400000,
                 R"(, "reportedSizes": {"17": 4294967295})");
  EXPECT_FALSE(DumpStorageStructuredLog(false));
  kelvo::ResetRuntime();
  kelvo::diag::LoadWorld(Value(), nullptr);
  EXPECT_FALSE(DumpStorageStructuredLog(false));
}

TEST_F(StructuredLogTest, TelemetryNeedsTheCharacteristicsItNames) {
  struct Case { const char* what; const char* characteristics; const char* message; };
  const Case cases[] = {
      {"no characteristics", R"({})", "ERROR: Could not parse the Device Characteristics dictionary\n"},
      {"no chip id", R"({"Device Characteristics": {"manufacturer-id": "AD82", "num-bus": 2}})",
       "ERROR: Could not determine the chip-id\n"},
      {"null chip id", R"({"Device Characteristics": {"chip-id": null, "manufacturer-id": "AD82", "num-bus": 2}})",
       "ERROR: chip-id is NULL\n"},
      {"numeric manufacturer", R"({"Device Characteristics": {"chip-id": "S3E", "manufacturer-id": 7, "num-bus": 2}})",
       "ERROR: manufacturer-id is not stored as a string\n"},
      {"no bus count", R"({"Device Characteristics": {"chip-id": "S3E", "manufacturer-id": "AD82"}})",
       "ERROR: could not determine the number of channels\n"},
      {"no buses", R"({"Device Characteristics": {"chip-id": "S3E", "manufacturer-id": "AD82", "num-bus": 0}})",
       "ERROR: could not determine the number of channels\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stderr_.clear();
    InstallStorage("TibornStorage", 8, R"(, "17": {"#data": ")" + B64(Telemetry(2)) + "\"}", 400000,
                   R"(, "deletion": 1)", c.characteristics);
    EXPECT_FALSE(DumpStorageStructuredLog(false));
    EXPECT_NE(stderr_.find(c.message), std::string::npos) << stderr_;
    EXPECT_TRUE(kelvo::services::StructuredRecords().empty());
  }
  stderr_.clear();
  InstallStorage("TibornStorage", 8, "", 400000, R"(, "deletion": 1)", R"({})");
  DumpStorageStructuredLog(false);
  EXPECT_NE(stderr_.find("failed to create dictionary"), std::string::npos) << stderr_;
}

TEST_F(StructuredLogTest, AForcedDumpAsksForTheListsWithTheForceOption) {
  const std::string buffers = R"(, "15": {"#data": ")" + B64(Defects(0)) + "\"}";
  InstallStorage("TibornStorage", 8, buffers, 400000, R"(, "forcedSelectors": [15])");
  EXPECT_TRUE(DumpStorageStructuredLog(false));
  EXPECT_TRUE(kelvo::services::StructuredRecords().empty());
  InstallStorage("TibornStorage", 8, buffers, 400000, R"(, "forcedSelectors": [15])");
  EXPECT_TRUE(DumpStorageStructuredLog(true)) << stderr_;
  EXPECT_EQ(kelvo::services::StructuredRecords().size(), 2u);
}

TEST_F(StructuredLogTest, UnsupportedListsAreSkippedAndARefusedOneFailsTheDump) {
  InstallStorage("TibornStorage", 8, "");
  EXPECT_TRUE(DumpStorageStructuredLog(false)) << stderr_;
  EXPECT_NE(stderr_.find("Validity list retrieval is not supported\n"), std::string::npos) << stderr_;
  EXPECT_NE(stderr_.find("Telemetry list retrieval is not supported\n"), std::string::npos) << stderr_;
  EXPECT_NE(stderr_.find("Defects list retrieval is not supported\n"), std::string::npos) << stderr_;
  EXPECT_TRUE(kelvo::services::StructuredRecords().empty());

  stderr_.clear();
  InstallStorage("TibornStorage", 8, R"(, "15": {"#data": ")" + B64(Defects(0)) + "\"}", 400000,
                 R"(, "failSelectors": [15])");
  EXPECT_FALSE(DumpStorageStructuredLog(false));
  EXPECT_NE(stderr_.find("ConnectCallStructMethod failed with status 0xe00002c0 on selector index 4\n"),
            std::string::npos) << stderr_;
  EXPECT_EQ(stderr_.find("Defects list retrieval is not supported"), std::string::npos) << stderr_;
}

TEST_F(StructuredLogTest, ContentDeletionAndSwapOutWrites) {
  for (const auto& [answer, recommends] : {std::pair{"1", true}, {"256", true}, {"16777216", true}, {"0", false}}) {
    InstallStorage("TibornStorage", 8, "", 400000, std::string(R"(, "deletion": )") + answer);
    EXPECT_EQ(NandRecommendsContentDeletion(), recommends) << answer;
  }
  InstallStorage("VelmorEmbeddedNVMeController", 9, "");
  EXPECT_FALSE(NandRecommendsContentDeletion());
  kelvo::ResetRuntime();
  kelvo::diag::LoadWorld(Value(), nullptr);
  EXPECT_FALSE(NandRecommendsContentDeletion());

  EXPECT_VALUE_EQ(Value::str("Unable parse snapshot for VMFreezer NAND writes."),
                  CopyVMFreezerNANDInfo()[NandKey("VMFreezer.ErrorMessage")]);
  const auto stream = testing::KcdataBuilder().begin(1).thread("VM_swapout").ioStats(4242).end(1).finish().data();
  ServiceState::set("kernel", "stackshot",
                    Value::dict({{"flags", Value::u32(0x10000)}, {"data", Value::data(stream)}}));
  EXPECT_VALUE_EQ(Value::dict({{NandKey("VMFreezer.NumPhysicalWrites"), Value::i64(4242)}}), CopyVMFreezerNANDInfo());
  const auto other = testing::KcdataBuilder().begin(1).thread("VM_pageout").ioStats(4242).end(1).finish().data();
  ServiceState::set("kernel", "stackshot", Value::dict({{"data", Value::data(other)}}));
  EXPECT_VALUE_EQ(Value::str("1"), CopyVMFreezerNANDInfo()[NandKey("VMFreezer.Error")]);
}

TEST_F(StructuredLogTest, SampledNandInformationFollowsTheBootSessionParity) {
  InstallStorage("TibornStorage", 8, "");
  // 2026-12-21 is day 20808 (even); '2' is 50 (even): same parity.
  ServiceState::set("kernel", "bootSessionUUID", Value::str("2F0C1A9E-0000"));
  EXPECT_FALSE(CopyNANDInfoWithOptions(0));
  EXPECT_VALUE_EQ(Value::str("1"), (*CopyNANDInfoWithOptions(1))[NandKey("Error")]);
  // 'A' counts as its code plus one, 66 (even); 'B' as 67 (odd).
  ServiceState::set("kernel", "bootSessionUUID", Value::str("A1"));
  EXPECT_FALSE(CopyNANDInfoWithOptions(0));
  ServiceState::set("kernel", "bootSessionUUID", Value::str("B1"));
  EXPECT_VALUE_EQ(Value::i32(131074), (*CopyNANDInfoWithOptions(0))[NandKey("ExportVersion")]);
  // Lower-case hex digits and other characters count as 0 (even), and so
  // does an identifier that was read but is empty.
  for (const char* id : {"a1", "-1", "/1", ""}) {
    ServiceState::set("kernel", "bootSessionUUID", Value::str(id));
    EXPECT_FALSE(CopyNANDInfoWithOptions(0)) << id;
  }
  // The next day is odd: the same identifiers give the NAND information.
  ServiceState::set("system", "now", ParseText(R"({"#date": "2026-12-22T00:10:00Z"})"));
  for (const char* id : {"a1", ""}) {
    ServiceState::set("kernel", "bootSessionUUID", Value::str(id));
    EXPECT_VALUE_EQ(Value::i32(131074), (*CopyNANDInfoWithOptions(1))[NandKey("ExportVersion")]) << id;
  }
  // '0' is 48 (even), '9' is 57 (odd), 'F' counts as 71 (odd).
  for (const auto& [id, sampled] : {std::pair{"0", false}, {"9", true}, {"F", true}}) {
    ServiceState::set("kernel", "bootSessionUUID", Value::str(id));
    EXPECT_EQ(CopyNANDInfoWithOptions(0).has_value(), !sampled) << id;
  }
}

}  // namespace
}  // namespace tallvik::nand
