// Small worlds, one fact, service answer or registry entry away from the
// full world: the null-marker and absent-key paths and the mended faults.
#include <gtest/gtest.h>

#include "ComponentBatteryInternal.h"
#include "ComponentDisplay.h"
#include "World.h"
#include "kelvo/facts/DeviceFacts.h"
#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/registry/Registry.h"
#include "kelvo/services/Services.h"

namespace tallvik {
namespace {

using namespace tallvik::testing;
using kelvo::ServiceState;
using kelvo::Value;
using kelvo::testing::ParseText;

Value Attributes(const char* type, const char* identifier = nullptr) {
  // A null identifier becomes nullopt, not an empty string, so the component is chosen by type
  // alone. Every call runs the reporter again, side effects included, and presence is dropped;
  // tests that need it call RunComponent themselves.
  return RunComponent(type, identifier ? std::optional<std::string>(identifier) : std::nullopt).attributes;
}

// --- system ---

TEST(TallvikSystemEdges, DeviceColorIsLeftOutWhenUnknownOrEmpty) {
  for (const char* color : {"unknown", ""}) {
    InstallWorldFile("full-device");
    ServiceState::set("deviceFacts", "DeviceColor", Value::str(color));
    // Absent means that the key was never written, which differs from a key holding the null
    // marker. The tests below depend on that difference, so do not swap the two checks.
    EXPECT_TRUE(Attributes("System")["deviceColor"].isAbsent()) << color;
  }
}

TEST(TallvikSystemEdges, EcidIsLowerCaseHexWithoutPrefixOrLeadingZeros) {
  InstallWorldFile("full-device");
  // The leading zeros of the constant are deliberate: the value has seven significant hex digits,
  // and exactly those seven come out, with no padding.
  ServiceState::set("deviceFacts", "UniqueChipID", Value::u64(0x00000ABCDEF0ull));
  EXPECT_VALUE_EQ(Value::str("abcdef0"), Attributes("SystemBase")["ecid"]);
}

TEST(TallvikSystemEdges, DiagnosticsModeDropsUsageAndPasscodeKeys) {
  InstallWorldFile("full-device");
  ServiceState::set("system", "diagnosticsMode", Value::boolean(true));
  const Value a = Attributes("System");
  // The mode flag itself is still reported. The four keys below are left out altogether, not set
  // to null.
  EXPECT_VALUE_EQ(Value::boolean(true), a["inDiagnosticsMode"]);
  for (const char* key : {"currentStandbyTime", "currentUsageTime", "isPasscodeLocked", "isPasscodeSet"}) {
    EXPECT_TRUE(a[key].isAbsent()) << key;
  }
}

TEST(TallvikSystemEdges, OneSubscriptionLeavesTheSecondCarrierNull) {
  InstallWorldFile("full-device");
  ServiceState::set("telephony", "subscriptions", ParseText(R"([{"carrierName": "Telenor"}])"));
  const Value a = Attributes("System");
  EXPECT_VALUE_EQ(Value::str("Telenor"), a["carrierName"]);
  // The second carrier key is written even without a second subscription, as a null marker.
  EXPECT_VALUE_EQ(Value::null(), a["carrierName2"]);
}

TEST(TallvikSystemEdges, ActivationFlagsAndFailures) {
  struct Case { const char* record; bool demo; bool pos; };
  // The flags are read as bits. 6 is 2 + 4 and sets both answers, 4 sets just the point-of-sale
  // one, so the demo answer hangs on the 2. The bit of value 1 sets neither.
  for (const Case& c : {Case{R"({"DeviceConfigurationFlags": 6})", true, true},
                        Case{R"({"DeviceConfigurationFlags": 1})", false, false},
                        Case{R"({"DeviceConfigurationFlags": 4})", false, true}}) {
    InstallWorldFile("full-device");
    ServiceState::set("activation", "record", ParseText(c.record));
    const Value a = Attributes("SystemBase");
    EXPECT_VALUE_EQ(Value::boolean(c.demo), a["demoActivated"]) << c.record;
    EXPECT_VALUE_EQ(Value::boolean(c.pos), a["pointOfSaleActivated"]) << c.record;
  }
  InstallWorldFile("full-device");
  // An unavailable record that carries an error has the error's text logged; further down, one
  // without an error is logged as NULL. Neither case writes a false flag, since false would claim
  // that the record had been read.
  ServiceState::setUnavailable("activation", "record", {5, "lockdown busy"});
  Value a = Attributes("SystemBase");
  EXPECT_TRUE(a["demoActivated"].isAbsent());
  EXPECT_TRUE(LoggedLine("Could not get activation record with error: lockdown busy"));
  InstallWorldFile("full-device");
  ServiceState::setUnavailable("activation", "record");
  a = Attributes("SystemBase");
  EXPECT_TRUE(a["pointOfSaleActivated"].isAbsent());
  EXPECT_TRUE(LoggedLine("Error: activation record is NULL"));
}

TEST(TallvikSystemEdges, MediaIdentifiersPushTheirExpirationTwice) {
  InstallWorldFile("full-device");
  Attributes("System");
  // The clock is read after the run and compared exactly below, which works because the test clock
  // does not advance by itself. 1209600 seconds are 14 days of 86400.
  const double now = *kelvo::services::CurrentDate();
  int stored = 0;
  for (const auto& w : kelvo::services::PreferenceWrites()) {
    if (w.key == "MediaIDsExpirationDate") {
      // The recorded writes are counted, not the final stored value, because a second identical
      // write could not be seen in the latter.
      ++stored;
      EXPECT_EQ(w.domain, "com.velmor.Diagnostics");
      EXPECT_VALUE_EQ(Value::date(now + 1209600), w.value);
    }
  }
  EXPECT_EQ(stored, 2);
}

TEST(TallvikSystemEdges, BuildFlagsAreAskedOncePerProcessAndGettersLogTheirNames) {
  InstallWorldFile("full-device");
  // Two runs tell the cached questions from the others: the build flags are asked once in total,
  // while UniqueChipID is asked again by the second run.
  Attributes("System");
  Attributes("System");
  EXPECT_EQ(kelvo::facts::TimesAsked("ReleaseType"), 1u);
  EXPECT_EQ(kelvo::facts::TimesAsked("velmor-internal-install"), 1u);
  EXPECT_EQ(kelvo::facts::TimesAsked("UniqueChipID"), 2u);
  EXPECT_TRUE(LoggedLine("-[ComponentSystemBase deviceVersion]"));
  // Identifiers go into the dictionary, never into the log.
  for (const auto& line : Logged()) {
    EXPECT_EQ(line.find("SLAT12345678"), std::string::npos) << line;
    EXPECT_EQ(line.find("00008103"), std::string::npos) << line;
  }
}

TEST(TallvikSystemEdges, MissingClockGivesTheDistantPast) {
  InstallWorldFile("full-device");
  ServiceState::setUnavailable("system", "now");
  const Value a = Attributes("SystemBase");
  // Without a clock the time keys are still written, with the distant past and a zero uptime as
  // text, instead of being left out.
  EXPECT_VALUE_EQ(Value::str("0001-01-01 00:00:00"), a["localTime"]);
  EXPECT_VALUE_EQ(Value::str("0"), a["systemUptime"]);
  EXPECT_TRUE(LoggedLine("Current date is nil."));
}

TEST(TallvikSystemEdges, MlbNeedsAFourCharacterSerial) {
  InstallWorldFile("full-device");
  // Three characters are one too few for presence, yet the value is still reported as found. The
  // two checks below must be read together: absence does not clear the attributes.
  ServiceState::set("deviceFacts", "MLBSerialNumber", Value::str("abc"));
  const auto report = RunComponent("MLB");
  EXPECT_FALSE(report.present);
  EXPECT_VALUE_EQ(Value::str("abc"), report.attributes["serialNumber"]);
}

// --- display ---

Value DisplayRegistry(const std::string& eepromDriver, const std::string& relayFlags = "AAADAA==") {
  // `eepromDriver` is pasted in as raw JSON and must be a complete value, while `relayFlags` goes
  // between quotes as base64 text. The default flags are ones the display accepts for top-module
  // authentication, and the trust data is deliberately empty.
  return ParseText(R"({"entries": [
    {"id": 1, "class": "Panel", "properties": {"name": {"#data": "ZWRwAA=="}}},
    {"id": 2, "class": "VelmorEmbeddedTouchEEPROMDriver", "driver": )" + eepromDriver + R"(},
    {"id": 3, "class": "VelmorAuthCPRelay", "name": "VelmorAuthCPRelay",
     "properties": {"flags": {"#data": ")" + relayFlags + R"("}, "AuthPassed": "Pass", "isTrusted": {"#data": ""}}}]})");
}

// A region that parses as a good record. Tests pair it with a bad region or a failing driver so
// that any missing result can be put down to the other part.
const char* kBim1 = R"({"#data": "AQKABUNpAAAAAAoACwAMABQAFQAWAB4AHwAgAO++rd4="})";

TEST(TallvikDisplayEdges, AnEmptyRegionIsANullMarkerInsideBim) {
  InstallWorldFile("full-device");
  // Region 0 begins with version 0xFF; region 1 is good.
  kelvo::registry::SetRegistryFixture(DisplayRegistry(
      std::string(R"({"kind": "touchEEPROM", "type": 0, "regions": [{"#data": "/wKABUNpAAAAAA=="}, )") + kBim1 + "]}"));
  const auto report = RunComponent("Display");
  EXPECT_TRUE(report.present);  // only an "edp" entry
  // Regions are counted from 0 in the driver and from 1 in the report, so the bad region 0 is
  // BIM1. It keeps its key with a null marker, and the good region after it is still parsed.
  EXPECT_VALUE_EQ(Value::null(), report.attributes["BIM"]["BIM1"]);
  EXPECT_VALUE_EQ(Value::u32(3735928559u), report.attributes["BIM"]["BIM2"]["crc"]);
  EXPECT_TRUE(LoggedLine(
      "Invalid BIM data retrieved. This unit likely has not run long enough to have dumped BIM data to the EEPROM."));
}

TEST(TallvikDisplayEdges, BimRecordsAreZeroPaddedAndRejectAllOnesTimestamps) {
  // Twenty bytes are fewer than a full record. The missing tail counts as zero, so fields beyond
  // it, such as the crc, read 0 instead of failing the parse.
  kelvo::Bytes twenty(20, 0);
  twenty[0] = 1;
  // Scores are 16-bit with the low byte first: 5 at offset 10 and 0 at offset 11 make the first
  // minimum score 5.
  twenty[10] = 5;
  const auto record = parseBIMData(twenty);
  ASSERT_TRUE(record);
  EXPECT_VALUE_EQ(Value::u32(0), (*record)["crc"]);
  EXPECT_VALUE_EQ(Value::array({Value::u16(0), Value::u16(0), Value::u16(0)}), (*record)["scoreMax"]);
  EXPECT_VALUE_EQ(Value::u16(5), (*record)["scoreMin"].at(0));
  kelvo::Bytes ones(32, 0xFF);
  // Version 0xFF would already be refused. Setting the version to 1 leaves the all-ones timestamps
  // as the reason for the rejection.
  ones[0] = 1;
  EXPECT_FALSE(parseBIMData(ones));
  EXPECT_TRUE(parseBIMData({}));  // all zero: version 0 is a record
}

TEST(TallvikDisplayEdges, DriverSizesAreCheckedAndOnlyWrittenBytesParsed) {
  // `driver` is the raw JSON of the driver under test, `bim` tells whether the BIM key is expected
  // at all, and a null `log` means that no particular line is required.
  struct Case { const char* what; std::string driver; bool bim; const char* log; };
  // The failing cases with regions hold good ones, so the size or status is what stops them.
  // 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits; the expected message
  // names the full number, so the cap must be tested before any narrowing.
  const Case cases[] = {
      {"size far beyond the cap",
       std::string(R"({"kind": "touchEEPROM", "type": 0, "reportedSizes": [4294967296, 4294967296], "regions": [)") +
           kBim1 + "," + kBim1 + "]}",
       false, "The returned region size 4294967296 is larger than 16777216 bytes."},
      {"size 0", std::string(R"({"kind": "touchEEPROM", "type": 0, "reportedSizes": [0, 0], "regions": [)") + kBim1 +
                     "," + kBim1 + "]}",
       false, "The returned regions size was 0. This device likely has TouchEEPROM FACTORY_DATA misconfigured."},
      {"size call fails", std::string(R"({"kind": "touchEEPROM", "type": 0, "sizeStatus": 7, "regions": [)") + kBim1 +
                              "," + kBim1 + "]}",
       false, "ConnectCallMethod() failed for get size with 0x00000007. size returned is 0 \n"},
      {"read fails", std::string(R"({"kind": "touchEEPROM", "type": 0, "readStatus": 9, "regions": [)") + kBim1 +
                         "," + kBim1 + "]}",
       false, "ConnectCallMethod() to read data failed with 0x00000009"},
      {"open fails", R"({"kind": "touchEEPROM", "type": 0, "openError": 3758097090, "regions": []})", false,
       "Unable to create the driver connect with error E00002C2"},
      // The driver claims 64 bytes but writes 20: the rest reads as zero.
      {"short write", R"({"kind": "touchEEPROM", "type": 0, "reportedSizes": [64, 64],
                          "regions": [{"#data": "AQIBAAAAAAAAAAUAAAAAAAAAAAAAAA=="}, {"#data": "AQIBAAAAAAAAAAUAAAAAAAAAAAAAAA=="}]})",
       true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorldFile("full-device");
    kelvo::registry::SetRegistryFixture(DisplayRegistry(c.driver));
    const Value a = Attributes("Display");
    // A failed driver call leaves the BIM key out completely, unlike a region that was read but is
    // invalid, which gets a null marker inside it.
    EXPECT_EQ(!a["BIM"].isAbsent(), c.bim);
    if (c.log) {
      EXPECT_TRUE(LoggedLine(c.log));
    }
    if (c.bim) {
      // The crc lies beyond the 20 bytes written. It must come from zeroed memory and not from
      // whatever the buffer held, although the driver claimed 64.
      EXPECT_VALUE_EQ(Value::u32(0), a["BIM"]["BIM1"]["crc"]);
    }
  }
  // The empty world has neither the driver nor a panel, so both not-found lines are expected from
  // a single run.
  InstallWorldFile("empty-device");
  Attributes("Display");
  EXPECT_TRUE(LoggedLine("Unable to create the VelmorEmbeddedTouchEEPROMDriver service"));
  EXPECT_TRUE(LoggedLine("LCD NOT found."));
  // The last run ends early on the missing service, and that path must not leave a registry handle
  // open either.
  EXPECT_EQ(kelvo::registry::LiveHandleCount(), 0u);
}

TEST(TallvikDisplayEdges, PresenceByTheDisplayPortNameOrAPanelNamedLcdOrEdp) {
  struct Case { const char* entry; bool present; };
  // The panel is recognised by its "name" property, the DisplayPort device by its registry name.
  // The last case puts "lcd" in the wrong one of the two and must not match.
  const Case cases[] = {
      {R"({"id": 1, "class": "DisplayPortDevice", "name": "DPDevice"})", true},
      {R"({"id": 1, "class": "Panel", "properties": {"name": {"#data": "bGNkAA=="}}})", true},  // "lcd"
      {R"({"id": 1, "class": "Panel", "properties": {"name": {"#data": "ZWRwAA=="}}})", true},  // "edp"
      {R"({"id": 1, "class": "Panel", "properties": {"name": {"#data": "bGVkAA=="}}})", false},  // "led"
      {R"({"id": 1, "class": "Panel", "name": "lcd"})", false},  // a registry name, not the property
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    InstallWorldFile("empty-device");
    kelvo::registry::SetRegistryFixture(ParseText(std::string(R"({"entries": [)") + c.entry + "]}"));
    const auto report = RunComponent("Display");
    EXPECT_EQ(report.present, c.present);
    // The line has to appear exactly when the display is absent, so a present display that also
    // logs it fails here.
    EXPECT_EQ(LoggedLine("LCD NOT found."), !c.present);
  }
}

TEST(TallvikDisplayEdges, RelayFlagsShorterThanThreeBytesFailTheValidator) {
  InstallWorldFile("full-device");
  // The driver of kind "none" keeps the EEPROM out of this test. The relay entry still says
  // "Pass", but unreadable flags mean that the relay is not accepted, so its answer is reported as
  // null and not passed on.
  kelvo::registry::SetRegistryFixture(DisplayRegistry(R"({"kind": "none"})", "AAA="));
  const Value a = Attributes("Display");
  EXPECT_VALUE_EQ(Value::boolean(false), a["deviceSupportsTopModuleAuth"]);
  EXPECT_VALUE_EQ(Value::null(), a["authPassed"]);
  EXPECT_TRUE(LoggedLine("Service for VelmorAuthCPRelay does not have flags"));
}

TEST(TallvikDisplayEdges, EmptyTrustDataIsNotTrusted) {
  InstallWorldFile("full-device");
  kelvo::registry::SetRegistryFixture(DisplayRegistry(R"({"kind": "none"})"));
  const Value a = Attributes("Display");
  EXPECT_VALUE_EQ(Value::boolean(true), a["deviceSupportsTopModuleAuth"]);
  EXPECT_VALUE_EQ(Value::str("Pass"), a["authPassed"]);
  // The trust property exists but holds no bytes. That reads as false, while the other relay
  // answers stay valid, so empty data is not mistaken for a refused relay.
  EXPECT_VALUE_EQ(Value::boolean(false), a["isTrusted"]);
}

TEST(TallvikDisplayEdges, ZoomNeedsFourNumbersAndTheLastCanvas) {
  struct Case { const char* table; const char* canvases; bool zoomed; };
  // The zoomed row matches a canvas by products: 2 × 540 = 1080 and 2 × 405 = 810. The second and
  // third cases hold the same two canvases in opposite order, and just the one ending in 1080 by
  // 810 is zoomed. A row of three numbers or a table without "default" gives false even though the
  // canvas would fit.
  const Case cases[] = {
      {R"({"default": [1, 1, 1, 1], "zoomed": [2, 540, 2]})", "[[1080, 810]]", false},
      {R"({"default": [1, 1, 1, 1], "zoomed": [2, 540, 2, 405]})", "[[1080, 810], [2160, 1620]]", false},
      {R"({"default": [1, 1, 1, 1], "zoomed": [2, 540, 2, 405]})", "[[2160, 1620], [1080, 810]]", true},
      {R"({"zoomed": [2, 540, 2, 405]})", "[[1080, 810]]", false},
  };
  for (const auto& c : cases) {
    InstallWorldFile("full-device");
    ServiceState::set("deviceFacts", kZoomTableQuestion, ParseText(c.table));
    ServiceState::set("framebuffers", "fb0", ParseText(c.canvases));
    EXPECT_VALUE_EQ(Value::boolean(c.zoomed), Attributes("Display")["isZoomed"]) << c.table << c.canvases;
  }
}

// --- battery ---

TEST(TallvikBatteryEdges, WithoutSmcNoHistoryIsAsked) {
  InstallWorldFile("full-device");
  // A registry fixture is replaced as a whole, so the full world's entries are copied one by one
  // without the SMC. Everything else the battery reporter needs stays in place, which ties the
  // missing keys to the SMC alone.
  const Value world = kelvo::testing::LoadText(DataPath("worlds/full-device.json"));
  kelvo::Array entries;
  for (const auto& e : *world["registry"]["entries"].array()) {
    if (e["class"] != Value::str("VelmorSMC")) entries.push_back(e);
  }
  kelvo::registry::SetRegistryFixture(Value::dict({{"entries", Value::array(entries)}}));
  const Value a = Attributes("Battery", "InternalBase");
  EXPECT_TRUE(a["cycleCountHistory"].isAbsent());
  EXPECT_TRUE(a["heatMap"].isAbsent());
  EXPECT_TRUE(LoggedLine("SMC not found, skipping heat map and cycle count history."));
}

TEST(TallvikBatteryEdges, ATimedOutHeatMapIsLeftOutAndItsLateAnswerIsHarmless) {
  InstallWorldFile("full-device");
  // heatMap.0, .1 and .2 are wired, wireless and discharging in that order. An answer after 25
  // seconds comes well past the 10 second wait.
  ServiceState::set("powerManagement", "heatMap.1",
                    ParseText(R"({"answer": {"batteryHeatMapData": {"late": 1}}, "afterSeconds": 25.0})"));
  const auto start = kelvo::Now();
  const Value a = Attributes("Battery", "InternalBase");
  // A timeout costs its own key and no more: the wired map before it and the discharging map after
  // it are both kept, and the late data must not show up.
  EXPECT_VALUE_EQ(ParseText(R"({"wired": {"bins": [1, 2, 3]}, "discharging": {"bins": [6]}})"), a["heatMap"]);
  EXPECT_TRUE(LoggedLine("IOPM heat map query timed out for: wireless"));
  // Cycle count 0.5 s, wired 1 s, wireless the full 10 s, discharging 1 s.
  EXPECT_DOUBLE_EQ(kelvo::ToSeconds(kelvo::Now() - start), 12.5);
  // The wireless answer arrives after the reporter is gone.
  kelvo::RunForSeconds(30);
  EXPECT_EQ(kelvo::PendingTimerCount(), 0u);
}

TEST(TallvikBatteryEdges, ServicesThatNeverAnswerCostTheirWaitsOnTheVirtualClock) {
  InstallWorldFile("full-device");
  for (const char* q : {"cycleCount", "heatMap.0", "heatMap.1", "heatMap.2"}) {
    ServiceState::set("powerManagement", q, ParseText(R"({"never": true})"));
  }
  const auto start = kelvo::Now();
  const Value a = Attributes("Battery", "InternalBase");
  // Four queries wait out 10 seconds each, one after another: the cycle count and the three heat
  // maps.
  EXPECT_DOUBLE_EQ(kelvo::ToSeconds(kelvo::Now() - start), 40.0);
  EXPECT_TRUE(a["cycleCountHistory"].isAbsent());
  // With no answers the heat map is an empty dictionary, whereas the cycle count history is left
  // out.
  EXPECT_VALUE_EQ(Value::dict({}), a["heatMap"]);
  EXPECT_TRUE(LoggedLine("IOPM cycle count history query timed out"));
}

TEST(TallvikBatteryEdges, CycleCountErrorsAndUnserializableData) {
  InstallWorldFile("full-device");
  // 3758097084 is 0xe00002bc, the form in which the log line prints the error.
  ServiceState::set("powerManagement", "cycleCount", ParseText(R"({"requestError": 3758097084})"));
  EXPECT_TRUE(Attributes("Battery", "InternalBase")["cycleCountHistory"].isAbsent());
  EXPECT_TRUE(LoggedLine("Fetching cycle count data resulted in error: 0xe00002bc"));

  InstallWorldFile("full-device");
  ServiceState::set("powerManagement", "cycleCount",
                    ParseText(R"({"answer": {"batteryCycleCountData": {"when": {"#date": 0}}}})"));
  // The answer arrived in the right shape, but a date cannot be written as JSON. The key then
  // holds a null marker, unlike the request error above and the wrong shape below, which leave it
  // out.
  EXPECT_VALUE_EQ(Value::null(), Attributes("Battery", "InternalBase")["cycleCountHistory"]);

  InstallWorldFile("full-device");
  ServiceState::set("powerManagement", "cycleCount", ParseText(R"({"answer": {"other": 1}})"));
  EXPECT_TRUE(Attributes("Battery", "InternalBase")["cycleCountHistory"].isAbsent());
  EXPECT_TRUE(LoggedLine("Cycle count data not found or not in the right format: {\"other\":1}."));
}

TEST(TallvikBatteryEdges, DiagnosticsModeSkipsThePowerLog) {
  InstallWorldFile("full-device");
  ServiceState::set("system", "diagnosticsMode", Value::boolean(true));
  const Value a = Attributes("Battery", "Internal");
  for (const char* key : {"fullChargeCapacityMax", "temperatureMax", "upoStepper", "batteryConfig", "shutdownLog"}) {
    EXPECT_TRUE(a[key].isAbsent()) << key;
  }
  // The factory serial number does not come from the power log, so it must survive when the log is
  // skipped.
  EXPECT_VALUE_EQ(Value::str("FBSN123"), a["fbsn"]);
}

TEST(TallvikBatteryEdges, ShutdownRecordsKeepOrderAndMarkMissingValues) {
  InstallWorldFile("full-device");
  // The second record has no timestamp and makes no entry, so three records give two entries in
  // their original order.
  ServiceState::set("powerLog", "32|BatteryQueryForShutdownData", ParseText(R"({"BatteryShutdownData": [
      {"BatteryShutdownTimestamp": {"#date": "2026-12-01T00:00:00Z"}, "RaTable_1": 1, "UpoReboot": 0},
      {"UISOC": 4},
      {"BatteryShutdownTimestamp": {"#date": "2026-12-02T00:00:00Z"}, "UISOC": "x"}]})"));
  const Value log = Attributes("Battery", "Internal")["shutdownLog"];
  ASSERT_EQ(log.count(), 2u);
  EXPECT_VALUE_EQ(Value::str("2026-12-01 00:00:00"), log.at(0)["timestamp"]);
  EXPECT_VALUE_EQ(Value::str("2026-12-02 00:00:00"), log.at(1)["timestamp"]);
  // An entry has the full set of 24 keys even when its record holds almost nothing; what is
  // missing shows as null instead of a shorter dictionary.
  EXPECT_EQ(log.at(0).count(), 24u);
  // RaTable_1 lands at index 0, as these names count from 1. Index 6 would be RaTable_7, which the
  // record lacks, so the slot is kept with a null marker.
  EXPECT_VALUE_EQ(Value::i64(1), log.at(0)["rawRaData"].at(0));
  EXPECT_VALUE_EQ(Value::null(), log.at(0)["rawRaData"].at(6));
  EXPECT_EQ(log.at(0)["averageCurrentSamples"].count(), 20u);
  // A stored 0 is a real answer and becomes false. The second entry has no such value and gets
  // null, and its text "x" for UISOC is refused as a number.
  EXPECT_VALUE_EQ(Value::boolean(false), log.at(0)["upoReboot"]);
  EXPECT_VALUE_EQ(Value::null(), log.at(1)["previousUIPercent"]);
  EXPECT_VALUE_EQ(Value::null(), log.at(1)["upoReboot"]);
}

TEST(TallvikBatteryEdges, PowerLogAnswersOfTheWrongShape) {
  InstallWorldFile("full-device");
  ServiceState::set("powerLog", "32|BatteryQueryForCapacity", ParseText(R"({"fullChargeCapacityMax": 2871.6})"));
  ServiceState::set("powerLog", "32|BatteryQueryForUPOStepper", ParseText(R"({"State": 1})"));
  ServiceState::set("powerLog", "32|BatteryQueryForConfig", ParseText(R"({"BatteryConfig": [{"d": {"#date": 0}}]})"));
  const Value a = Attributes("Battery", "Internal");
  // The fraction is cut off, not rounded: 2871.6 gives 2871. The minimum, missing from the same
  // answer, falls back to -1 instead of null.
  EXPECT_VALUE_EQ(Value::i64(2871), a["fullChargeCapacityMax"]);
  EXPECT_VALUE_EQ(Value::i64(-1), a["fullChargeCapacityMin"]);
  // "State" is a number where an array is expected, so both parts turn null, yet the dictionary
  // around them is still written.
  EXPECT_VALUE_EQ(ParseText(R"({"state": null, "metrics": null})"), a["upoStepper"]);
  // The date inside the configuration cannot be serialized. The ready key is then null as well, so
  // the two keys stay in step.
  EXPECT_VALUE_EQ(Value::null(), a["batteryConfig"]);
  EXPECT_VALUE_EQ(Value::null(), a["batteryConfigDataReady"]);
  EXPECT_TRUE(LoggedLine("Battery config is still not serializable, omitting."));
  EXPECT_TRUE(LoggedLine("[ERROR] BatteryQueryForUPOStepper returned nil or unexpected class for state array"));
}

Value BatteryRegistry(const std::string& disconnect, const std::string& factoryId, const std::string& flags) {
  // `disconnect` and `factoryId` are pasted in as raw JSON, so a caller can pass a number or a
  // data object. `flags` is base64 text placed between the quotes, and an empty string there gives
  // data with no bytes.
  return ParseText(R"({"entries": [
    {"id": 1, "class": "PMPowerSource", "properties": {"BatterySerialNumber": "F5D1"}},
    {"id": 2, "class": "SmartBatteryGauge", "name": "VelmorSmartBattery", "properties": {"BatteryCellDisconnectCount": )" +
                   disconnect + R"(}},
    {"id": 3, "class": "PlatformDevice", "name": "charger", "properties": {"battery-factory-id": )" + factoryId + R"(}},
    {"id": 4, "class": "VelmorAuthCPRelay", "name": "VelmorAuthCPRelay",
     "properties": {"flags": {"#data": ")" + flags + R"("}, "AuthPassed": "Pass", "IDSN": {"#data": "obI="}}}]})");
}

TEST(TallvikBatteryEdges, ShortOrNegativeRegistryDataTakesTheMissingPath) {
  struct Case { const char* what; std::string disconnect, factoryId, flags; bool count, fbsn, relay; };
  // The last three fields of a case say which of the independent answers survive. Each bad row
  // spoils one of them and expects the other two to be unaffected.
  const Case cases[] = {
      {"all good", "5", R"({"#data": "RkIAAA=="})", "AAABAA==", true, true, true},
      {"negative count", "-1", R"({"#data": "RkIA"})", "AAABAA==", false, true, true},
      {"short count data", R"({"#data": "BQA="})", R"({"#data": "RkIA"})", "AAABAA==", false, true, true},
      {"factory id without zero", "5", R"({"#data": "RkJTTg=="})", "AAABAA==", true, false, true},
      {"top-module relay only", "5", R"({"#data": "RkIA"})", "AAADAA==", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorldFile("full-device");
    kelvo::registry::SetRegistryFixture(BatteryRegistry(c.disconnect, c.factoryId, c.flags));
    const Value a = Attributes("Battery", "Internal");
    // The missing forms differ by key: a bad disconnect count is left out, while the factory
    // serial number and the relay's answers become null.
    EXPECT_EQ(!a["batteryCellDisconnectCount"].isAbsent(), c.count);
    EXPECT_VALUE_EQ(c.fbsn ? Value::str("FB") : Value::null(), a["fbsn"]);
    EXPECT_VALUE_EQ(c.relay ? Value::str("obI=") : Value::null(), a["chipId"]);
    EXPECT_VALUE_EQ(c.relay ? Value::str("Pass") : Value::null(), a["authPassed"]);
  }
}

// The shutdown-log query's answer in every wrong shape: no answer, no
// record list, a list holding things that are not records or whose
// timestamp is not a date. Each ends with the records that make entries.
TEST(TallvikBatteryEdges, ShutdownAnswersOfTheWrongShapeGiveNoEntries) {
  struct Case {
    const char* what;
    // An empty Value stands for a query that gives no answer at all, which is not the same as an
    // answer without the record list.
    Value answer;
    const char* logged;
    size_t entries;
  };
  // The case that must stay last is the list of seven items. Six are no records or have no usable
  // timestamp, and the seventh makes the single entry. The checks after the loop read that entry
  // from the world this case leaves behind.
  const Case cases[] = {
      {"no answer", Value(), "[ERROR] BatteryQueryForShutdownData returned nil", 0},
      {"no record list", ParseText(R"({"other": 1})"), "BatteryShutdownData is empty", 0},
      {"a list that is a number", ParseText(R"({"BatteryShutdownData": 5})"), "BatteryShutdownData is empty", 0},
      {"records of the wrong kind", ParseText(R"({"BatteryShutdownData": [5, "x", null, [1],
          {"BatteryShutdownTimestamp": "yesterday"}, {"BatteryShutdownTimestamp": 7},
          {"BatteryShutdownTimestamp": {"#date": "2026-12-03T00:00:00Z"}, "RaTable_15": "x", "DLOG_19": 4}]})"),
       "BatteryQueryForShutdownData: ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorldFile("full-device");
    ServiceState::set("powerLog", "32|BatteryQueryForShutdownData", c.answer);
    const Value a = Attributes("Battery", "Internal");
    // The log is an array in every case, even with no answer, so readers of the report never meet
    // a missing key or a null here.
    ASSERT_TRUE(a["shutdownLog"].array());
    EXPECT_EQ(a["shutdownLog"].count(), c.entries);
    bool logged = false;
    // Lines are matched by their beginning, because the line for the last case goes on with the
    // answer's own content.
    for (const std::string& line : Logged()) logged = logged || line.rfind(c.logged, 0) == 0;
    EXPECT_TRUE(logged) << c.logged;
    EXPECT_VALUE_EQ(Value::str("FBSN123"), a["fbsn"]);  // the rest of the report goes on
  }
  const Value last = Attributes("Battery", "Internal")["shutdownLog"].at(0);
  // The two series count differently. RaTable_15 is at index 14, where its text value becomes
  // null, while DLOG_19 is at index 19, the last of the 20 samples.
  EXPECT_VALUE_EQ(Value::null(), last["rawRaData"].at(14));
  EXPECT_VALUE_EQ(Value::i64(4), last["averageCurrentSamples"].at(19));
}

// A relay whose flags are empty or too short to name a part is not the
// battery's: the authentication keys take their unavailable values.
TEST(TallvikBatteryEdges, ARelayWithoutReadableFlagsIsNotTheBatterys) {
  for (const char* flags : {"", "AAE="}) {
    SCOPED_TRACE(flags);
    InstallWorldFile("full-device");
    // The relay in this registry does hold "Pass" and a chip id. The null values below show that
    // the flags are checked before any other property is reported.
    kelvo::registry::SetRegistryFixture(BatteryRegistry("5", R"({"#data": "RkIA"})", flags));
    const Value a = Attributes("Battery", "Internal");
    EXPECT_VALUE_EQ(Value::null(), a["authPassed"]);
    EXPECT_VALUE_EQ(Value::null(), a["fdrValidationStatus"]);
    // Trust falls back to false, whereas the other authentication keys fall back to null.
    EXPECT_VALUE_EQ(Value::boolean(false), a["isTrusted"]);
    EXPECT_VALUE_EQ(Value::null(), a["accessoryCertificate"]);
    EXPECT_VALUE_EQ(Value::null(), a["chipId"]);
    EXPECT_TRUE(LoggedLine("Service for VelmorAuthCPRelay does not have flags"));
  }
}

// Repair answers that are not numbers are left out; the others are kept.
TEST(TallvikBatteryEdges, RepairAnswersThatAreNotNumbersAreLeftOut) {
  InstallWorldFile("full-device");
  ServiceState::set("repair", "present", Value::boolean(true));
  // The text "12" is not converted to a number, so the key is left out. The 0 set further down is
  // a proper number and must not be mistaken for a missing answer.
  ServiceState::set("repair", "chemistryId", Value::str("12"));
  ServiceState::set("repair", "hasHadBatteryRepairUsingCBCC", Value());
  ServiceState::set("repair", "hasHadBatteryRepair", Value::i64(0));
  const Value a = Attributes("Battery", "Internal");
  EXPECT_TRUE(a["chemID"].isAbsent());
  EXPECT_TRUE(a["hasHadBatteryRepairUsingCBCC"].isAbsent());
  EXPECT_VALUE_EQ(Value::i64(0), a["hasHadBatteryRepair"]);
  EXPECT_TRUE(LoggedLine("Repair data is available for this device, populating attributes."));
}

TEST(TallvikBatteryEdges, RepairAndPowerSourceAnswersMayBeMissing) {
  InstallWorldFile("full-device");
  ServiceState::set("repair", "present", Value::boolean(false));
  // The list is not empty, but its one source is of type "Accessory", so there is no battery to
  // read a capacity from and the percentage falls back to -1.
  ServiceState::set("powerSources", "list", ParseText(R"([{"Type": "Accessory"}])"));
  // A nonzero status means that the state could not be read. The attribute is then 0, and the
  // status number goes into the log line.
  ServiceState::set("notify", kMitigationNotification, ParseText(R"({"getStatus": 4})"));
  const Value a = Attributes("Battery", "Internal");
  EXPECT_TRUE(a["chemID"].isAbsent());
  EXPECT_TRUE(LoggedLine("Repair data not available for this device, skipping."));
  EXPECT_VALUE_EQ(Value::i64(-1), a["maximumCapacityPercent"]);
  EXPECT_VALUE_EQ(Value::u64(0), a["perfMitigationState"]);
  // This looks at the last entry in the category, whichever line that is, so a message added later
  // in the run would change what is checked.
  EXPECT_EQ(kelvo::LogSink::matching(kelvo::diag::kLogSubsystem, "6").back().level, kelvo::LogLevel::Default);
  EXPECT_TRUE(LoggedLine("notify_get_state failed in ComponentBatteryInternalBase: 4"));
  EXPECT_TRUE(
      LoggedLine("IOPS query failed, cannot gather power source information in ComponentBatteryInternalBase"));
}

TEST(TallvikBatteryEdges, TheSerialNumberIsWorkedOutOncePerProcess) {
  InstallWorldFile("full-device");
  EXPECT_TRUE(RunComponent("Battery", "Internal").present);
  // The registry is emptied without installing a new world, so a second lookup would find no
  // serial number and report absent. The second run also uses another identifier, which shows that
  // the stored number is shared by both reporters.
  kelvo::registry::SetRegistryFixture(Value());
  EXPECT_TRUE(RunComponent("Battery", "InternalBase").present);
}

}  // namespace
}  // namespace tallvik
