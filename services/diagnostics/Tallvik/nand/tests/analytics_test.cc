// The analytics events of the NAND information.
#include "nand/analytics.h"

#include <gtest/gtest.h>

#include <set>

#include "builders.h"
#include "log_capture.h"
#include "kelvo/diag/Host.h"
#include "kelvo/foundation/Base64.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"
#include "kelvo/services/Services.h"
#include "nand/info.h"
#include "nand/key_map.h"
#include "nand/nand_log.h"

namespace tallvik::nand {
namespace {

using kelvo::ServiceState;
using kelvo::Value;
using kelvo::testing::ParseText;

// The expected sending order, 35 names long. The tests below use positions as well as names: 0 and
// 1 are the first two events and 34 is the last, so inserting a name means adjusting those indexes
// and the expected counts.
const char* const kEventOrder[] = {
    "com.velmor.massstorage.NANDInfo", "com.velmor.massstorage.NANDInfo_2", "com.velmor.massstorage.NANDInfo_3",
    "com.velmor.massstorage.NANDInfo_4", "com.velmor.massstorage.NANDInfo.OverWritesPerInternalFlow",
    "com.velmor.massstorage.NANDInfo.wcacheDSOverWrLogSizeCnts", "com.velmor.massstorage.NANDInfo.wcacheWaitLogMs",
    "com.velmor.massstorage.NANDInfo.PadSectorsPerHostFlow", "com.velmor.massstorage.NANDInfo.OverWritesPerHostFlow",
    "com.velmor.massstorage.NANDInfo.BandsMinTempHisto",
    "com.velmor.massstorage.NANDInfo.BalanceProportionBucketsHistogram",
    "com.velmor.massstorage.NANDInfo.BandsDeltaTempHisto", "com.velmor.massstorage.NANDInfo.BandsLifeTimeTempHisto",
    "com.velmor.massstorage.NANDInfo.BandsPerHostFlow", "com.velmor.massstorage.NANDInfo.SectorsPerHostFlow",
    "com.velmor.massstorage.NANDInfo.wcacheDSOverWrSizeByFlow", "com.velmor.massstorage.NANDInfo.UnmapsPerInternalFlow",
    "com.velmor.massstorage.NANDInfo.commitPadSectorsPerFlow",
    "com.velmor.massstorage.NANDInfo.wcacheDS_segsSortedLogSize", "com.velmor.massstorage.NANDInfo.BandsCrossTempHisto",
    "com.velmor.massstorage.NANDInfo.NumRefreshesTier", "com.velmor.massstorage.NANDInfo.wcacheDirtyAtFlush",
    "com.velmor.massstorage.NANDInfo.BandsMaxTempHisto", "com.velmor.massstorage.NANDInfo.BurstSizeHistogram",
    "com.velmor.massstorage.NANDInfo.PadSize", "com.velmor.massstorage.NANDInfo.UnmapsPerHostFlow",
    "com.velmor.massstorage.NANDInfo.BandsPerInternalFlow", "com.velmor.massstorage.NANDInfo.CacheDepthVsThroughput0",
    "com.velmor.massstorage.NANDInfo.CacheDepthVsThroughput1", "com.velmor.massstorage.NANDInfo.CacheDepthVsThroughput2",
    "com.velmor.massstorage.NANDInfo.CacheDepthVsThroughput3",
    "com.velmor.massstorage.NANDInfo.ClogPagesFillingPercentage", "com.velmor.massstorage.NANDInfo_5",
    "com.velmor.massstorage.NANDInfo.BootTimes", "com.velmor.massstorage.NANDInfo_6"};

// Checks the event table on its own, without a device or a service: the names must come in the
// expected order, each event must have at least one field, and each field must draw on a key that
// the information can contain.
TEST(NandAnalytics, TheTableListsTheEventsInOrderOverKnownKeys) {
  const auto table = kelvo::parseText(kAnalyticsEventTable);
  ASSERT_TRUE(table);
  const kelvo::Array& events = *(*table)["events"].array();
  // This has to be a fatal check, because the loop below indexes kEventOrder by the table's own
  // length and would read past its end if the table grew.
  ASSERT_EQ(events.size(), 35u);
  // The accepted keys are those of the key map plus the fixed names listed here. A new event field
  // based on some other key fails the test until its key is added to one of the two.
  std::set<std::string> known;
  for (const auto& row : KeyMap()) known.insert(row.key);
  for (const char* fixed : {"ExportVersion", "DriverVersion", "DemoMode", "NumVirtualBlocks", "PagesPerVirtualBlock",
                            "BytesPerPage", "NumLogicalReads", "NumLogicalWrites", "NumFreeVirtualBlocks",
                            "NumWearLevelOps", "NumPhysicalReads", "NumPhysicalWrites", "NumPhysicalErases",
                            "NodesFree", "NodesTotal", "formatDaysSince2000", "NumSleepOps",
                            "HighEnduranceBlockEraseCount", "BlocksPerVirtualBlock", "ReadsBeforeErasure0",
                            "ReadsBeforeErasure50000", "ReadsBeforeErasure100000", "ReadsBeforeErasure150000",
                            "ReadsBeforeErasure200000", "IntermediatePartitionSize", "NumMaintenanceRequests",
                            "MaintenanceRequestsFailedRead", "MaintenanceRequestsFailedProg",
                            "MaintenanceRequestsFailedErase"}) {
    known.insert(fixed);
  }
  const std::string placeholder = *(*table)["placeholder"].string();
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_VALUE_EQ(Value::str(kEventOrder[i]), events[i]["name"]);
    EXPECT_GT(events[i]["fields"].count(), 0u) << kEventOrder[i];
    for (const auto& [field, key] : *events[i]["fields"].dict()) {
      // A field may hold the table's placeholder instead of a key. The message prints the field
      // name, since the loop runs over many fields and the condition alone would not say which one
      // failed.
      EXPECT_TRUE(*key.string() == placeholder || known.count(*key.string())) << field;
    }
  }
}

// Gives its tests a single storage exporter with a small statistics buffer, a working analytics
// service and known disk usage. Tests then change only the state they are about, before calling
// the code under test.
class NandAnalyticsTest : public testing::NandLogTest {
 protected:
  void SetUp() override {
    NandLogTest::SetUp();
    // The reset comes before the world and the service states are set up, so that the test body
    // starts from exactly the values given below.
    kelvo::ResetRuntime();
    // Only three counters are supplied. The value 2000 comes back as NumVirtualBlocks in the test
    // below, while counters left out here, such as the sleep operations, are expected to be
    // reported as 0.
    const auto stats = testing::StatsBufferBuilder().add(14, {0x20002}).add(15, {2000}).add(34, {9}).data();
    // The buffer travels as base64 inside the JSON text. A fatal failure in SetUp keeps the test
    // body from running, so a world that does not load shows up here and not as a string of wrong
    // values later.
    ASSERT_TRUE(kelvo::diag::LoadWorld(ParseText(R"({"registry": {"entries": [{"id": 1, "class": "TibornStorage",
        "driver": {"kind": "storageExporter", "type": 0, "method": 8, "buffers": {"13": {"#data": ")" +
                                                 kelvo::base64Encode(stats) + R"("}}}}]}})"),
                                       nullptr));
    ServiceState::set("analytics", "available", Value::boolean(true));
    ServiceState::set("deviceFacts", "DiskUsage", ParseText(R"({"AmountDataAvailable": 5, "TotalDiskCapacity": 9})"));
  }
};

// Follows one full run with one event declined by the service, and covers the payload rules:
// values from the buffer, defaults for missing ones, disk usage and the printed output.
TEST_F(NandAnalyticsTest, SendsThirtyFiveEventsWithTheirRules) {
  // The refusal must be in place before the call, as the events are sent during it.
  ServiceState::set("analytics", "declines", ParseText(R"(["com.velmor.massstorage.NANDInfo_3"])"));
  const Value result = LogtoCANANDInfoWithOptions(2);
  const auto sent = kelvo::services::SentAnalyticsEvents();
  ASSERT_EQ(sent.size(), 34u);  // one declined: its payload is never built
  EXPECT_EQ(sent[0].name, kEventOrder[0]);
  // The last event sent is at position 33 of the sent list but 34 of the expected order, because
  // the declined third event leaves no gap.
  EXPECT_EQ(sent.back().name, kEventOrder[34]);
  // The declined event is missing from the returned value too, not just from the list of sent
  // events.
  EXPECT_TRUE(result["com.velmor.massstorage.NANDInfo_3"].isAbsent());
  const Value first = result[kEventOrder[0]];
  EXPECT_VALUE_EQ(Value::i64(2000), first["NumVirtualBlocks"]);
  EXPECT_VALUE_EQ(Value::i64(0), first["NumSleepOps"]);
  EXPECT_VALUE_EQ(Value::i64(0), first["IntermediatePartitionSize"]);  // missing: 0
  EXPECT_VALUE_EQ(Value::str("empty"), first["Error"]);
  const Value second = result[kEventOrder[1]];
  EXPECT_VALUE_EQ(Value::str("empty"), second["ErrorMessage"]);
  EXPECT_VALUE_EQ(Value::i64(5), second["DiskUsageUserBlocksFree"]);
  EXPECT_VALUE_EQ(Value::i64(9), second["DiskUsageUserTotalBlocks"]);
  EXPECT_VALUE_EQ(Value::u64(UINT64_MAX), result[kEventOrder[34]]["VMFreezer_NumPhysicalWrites"]);  // unknown: -1
  // Options 2 sets bit 1, which turns on the printout; the test below passes 0 and expects no
  // output.
  EXPECT_NE(stderr_.find(std::string(kEventOrder[0]) + " :\n"), std::string::npos);
}

// An unknown disk usage has to stay distinct from a real 0, so both fields are expected to be -1.
// The empty value replaces the usage that SetUp stored.
TEST_F(NandAnalyticsTest, AbsentDiskUsageIsMinusOne) {
  ServiceState::set("deviceFacts", "DiskUsage", Value());
  const Value second = LogtoCANANDInfoWithOptions(0)[kEventOrder[1]];
  EXPECT_VALUE_EQ(Value::i64(-1), second["DiskUsageUserBlocksFree"]);
  EXPECT_VALUE_EQ(Value::i64(-1), second["DiskUsageUserTotalBlocks"]);
  EXPECT_TRUE(stderr_.empty()) << stderr_;  // bit 1 clear: nothing printed
}

// With the service unavailable the result carries an error message under the mapped key, and the
// second check makes sure that no event went out despite the valid exporter data.
TEST_F(NandAnalyticsTest, ReportsAnAbsentService) {
  ServiceState::set("analytics", "available", Value::boolean(false));
  EXPECT_VALUE_EQ(Value::str("Analytics event sending is unavailable"),
                  LogtoCANANDInfoWithOptions(0)[NandKey("ErrorMessage")]);
  EXPECT_TRUE(kelvo::services::SentAnalyticsEvents().empty());
}

}  // namespace
}  // namespace tallvik::nand
