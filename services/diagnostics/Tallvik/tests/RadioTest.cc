// Edge worlds of the radio, baseband, port and accessory reporters.
#include <gtest/gtest.h>

#include "ComponentRadios.h"
#include "World.h"
#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/services/Services.h"
#include "kelvo/registry/Registry.h"

namespace tallvik {
namespace {

using namespace tallvik::testing;
using kelvo::ServiceState;
using kelvo::Value;
using kelvo::testing::ParseText;

// No devices and no answer are different results: an empty list is a count of zero and logs
// nothing, while a client that cannot be created gives the unknown count and a log line. Both make
// the component absent.
TEST(TallvikRadioEdges, WifiCountsDevicesThroughItsLibrary) {
  InstallWorldFile("full-device");
  // Single values are overridden after the world is installed, since installing it sets up the
  // whole state.
  ServiceState::set("wifi", "client", ParseText(R"({"devices": []})"));
  EXPECT_FALSE(RunComponent("WiFi").present);
  EXPECT_FALSE(LoggedLine("WiFiManagerClientCreate failed"));

  InstallWorldFile("full-device");
  ServiceState::set("frameworks", "wifiManager", ParseText(R"({"loads": true, "functions": ["WiFiManagerClientCreate"]})"));
  ComponentWiFi wifi;
  EXPECT_EQ(wifi.wifiDeviceCount(), DAWiFiDeviceCountUnknown);
  EXPECT_FALSE(wifi.isPresent());
  EXPECT_TRUE(LoggedLine("WiFiManagerClientCreate failed"));
  EXPECT_EQ(kelvo::services::FrameworkLoadCount("wifiManager"), 1u);  // loaded once for the process
}

// Bluetooth is present under either device-tree name; a name that only
// starts like one does not count.
TEST(TallvikRadioEdges, BluetoothTakesEitherDeviceTreeName) {
  struct Case {
    const char* name;
    bool present;
  } const cases[] = {{"bluetooth", true}, {"dovrent-bt", true}, {"bluetooth-le", false}, {"dovrent", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty device supplies no Bluetooth of its own, so the single registry entry set next
    // decides the result.
    InstallWorldFile("empty-device");
    kelvo::registry::SetRegistryFixture(ParseText(
        std::string(R"({"entries": [{"id": 1, "class": "DeviceNode", "properties": {"name": )") + CStringData(c.name) +
        "}}]}"));
    EXPECT_EQ(RunComponent("Bluetooth").present, c.present);
  }
}

// Presence and attributes rest on different things. A framework that loads makes the component
// present even when its SecureElement class has no serial to give, and the attributes are then
// empty. Only a framework that does not load makes it absent.
TEST(TallvikRadioEdges, PaymentNeedsTheFrameworkAndASerial) {
  InstallWorldFile("full-device");
  ServiceState::set("frameworks", "nfc", ParseText(R"({"loads": true, "classes": {"SecureElement": {}}})"));
  const auto report = RunComponent("Tapvale");
  EXPECT_TRUE(report.present);
  EXPECT_VALUE_EQ(Value::dict({}), report.attributes);
  InstallWorldFile("full-device");
  ServiceState::set("frameworks", "nfc", ParseText(R"({"loads": false})"));
  EXPECT_FALSE(RunComponent("Tapvale").present);
}

TEST(TallvikBasebandEdges, ATelephonyServiceThatNeverAnswersCostsThirtySeconds) {
  InstallWorldFile("full-device");
  ServiceState::set("telephony", "bootHealth", ParseText(R"({"never": true})"));
  const auto start = kelvo::Now();
  const auto report = RunComponent("Baseband");
  EXPECT_FALSE(report.present);
  // The comparison is exact because the wait is measured on the kelvo clock and must take the full
  // timeout, neither less nor more.
  EXPECT_DOUBLE_EQ(kelvo::ToSeconds(kelvo::Now() - start), 30.0);
  // The chip identifier is left out, not null, when the presence check has failed.
  EXPECT_TRUE(report.attributes["eUICCChipID"].isAbsent());
}

// The answer is due after 45 seconds, but the reporter gives up after 30 and is released. The
// callback still runs and logs its error, so it must not rely on the reporter being alive.
TEST(TallvikBasebandEdges, ALateAnswerOutlivesTheReporterSafely) {
  InstallWorldFile("full-device");
  ServiceState::set("telephony", "bootHealth", ParseText(R"({"healthy": true, "afterSeconds": 45.0, "error": "radio reset"})"));
  EXPECT_FALSE(RunComponent("Baseband").present);
  // Thirty seconds of waiting and thirty more reach second 60, past the answer at 45.
  kelvo::RunForSeconds(30);  // the answer comes after the reporter is gone
  EXPECT_TRUE(LoggedLine("radio reset"));
  EXPECT_EQ(kelvo::PendingTimerCount(), 0u);
}

TEST(TallvikBasebandEdges, EuiccKeysNeedTheChipIdAndAPriorPresenceCheck) {
  InstallWorldFile("full-device");
  ServiceState::set("deviceFacts", "FirmwarePreflightInfo", ParseText(R"({"EUICCCSN": {"#data": "iQSQ"}})"));
  // Kept in a variable because the loop walks the dictionary inside it, and a temporary would be
  // gone before the first step.
  Value a = RunComponent("Baseband").attributes;
  // rfind with position 0 is a test for a prefix: it returns 0 only if the key starts with
  // "eUICC".
  for (const auto& [key, value] : *a.dict()) EXPECT_NE(key.rfind("eUICC", 0), 0u) << key;

  InstallWorldFile("full-device");
  auto baseband = std::make_shared<ComponentBaseband>();
  kelvo::MutableDict attributes;
  // The order is the point here: the same object in the same world gives no chip identifier before
  // isPresent and gives it afterwards. Code that fills the attributes must ask for presence first.
  baseband->populateAttributes(attributes);
  EXPECT_FALSE(attributes.has("eUICCChipID"));
  EXPECT_TRUE(baseband->isPresent());
  baseband->populateAttributes(attributes);
  EXPECT_VALUE_EQ(Value::str("EID-8904"), attributes.get("eUICCChipID"));
}

TEST(TallvikBasebandEdges, DiagnosticsModeKeepsCallStatisticsNull) {
  InstallWorldFile("full-device");
  ServiceState::set("system", "diagnosticsMode", Value::boolean(true));
  // The key stays in the report with a null value instead of being dropped.
  EXPECT_VALUE_EQ(Value::null(), RunComponent("Baseband").attributes["callStatistics"]);
  // Identifiers stay out of the log.
  for (const auto& line : Logged()) EXPECT_EQ(line.find("356789012345678"), std::string::npos) << line;
  // The getter logs its name but not the number it returns.
  EXPECT_TRUE(LoggedLine("-[ComponentBaseband IMEI]"));
}

TEST(TallvikBasebandEdges, TheGettersLogTheirNamesAndABootHealthErrorIsAnError) {
  InstallWorldFile("full-device");
  ServiceState::set("telephony", "bootHealth", ParseText(R"({"healthy": true, "error": "radio reset"})"));
  // Cleared after the world is set up, so that the lines collected below come from this one run.
  kelvo::LogSink::clear();
  // An error text beside a healthy answer does not make the baseband absent. It is only logged, at
  // error level.
  EXPECT_TRUE(RunComponent("Baseband").present);
  std::vector<std::string> getters;
  bool errorLogged = false;
  for (const auto& entry : kelvo::LogSink::matching(kelvo::diag::kLogSubsystem, "6")) {
    if (entry.message.rfind("-[ComponentBaseband ", 0) == 0) {
      EXPECT_EQ(entry.level, kelvo::LogLevel::Default) << entry.message;
      getters.push_back(entry.message);
    }
    if (entry.message == "radio reset") errorLogged = entry.level == kelvo::LogLevel::Error;
  }
  EXPECT_TRUE(errorLogged);
  const std::vector<std::string> expected{
      "-[ComponentBaseband basebandVersion]",
      "-[ComponentBaseband IMEI]",
      "-[ComponentBaseband MEID]",
      "-[ComponentBaseband ICCID]",
      "-[ComponentBaseband eUICCFirmwareUpdateInfo]",
      "-[ComponentBaseband simStatus]",
      "-[ComponentBaseband simTrayStatus]",
      "-[ComponentBaseband secondSimStatus]",
      "-[ComponentBaseband secondSimTrayStatus]",
      "-[ComponentBaseband serialNumber]",
  };
  // Comparing whole lists fixes the order as well as the set: each getter logs once, so reading a
  // value twice or in another order fails here.
  EXPECT_EQ(getters, expected);
}

// Takes the JSON of a single registry entry. Everything else is the empty device, so what a
// reporter finds on the port comes from that entry.
void PortWorld(const std::string& manager) {
  InstallWorldFile("empty-device");
  kelvo::registry::SetRegistryFixture(ParseText(R"({"entries": [)" + manager + "]}"));
}

TEST(TallvikPortEdges, TheEsnFallsBackToTheAccessoryManagersChallenge) {
  // The response's last 8 bytes, reversed.
  PortWorld(R"({"id": 1, "class": "VelmorAccessoryManager", "properties": {"PrimaryPort": 1},
                "driver": {"kind": "scripted", "type": 0, "methods": {"10": {"data": {"#data": "AAECAwQFBgcICQoLDA0ODw=="}}}}})");
  // The scripted answer is the bytes 0 to 15. Its last eight, 08 to 0F, turned round are 0F to 08,
  // which is the base64 text expected. A source of 1 marks a number obtained this way.
  Value a = RunComponent("VoltrinController").attributes;
  EXPECT_VALUE_EQ(Value::str("Dw4NDAsKCQg="), a["esn"]);
  EXPECT_VALUE_EQ(Value::u32(1), a["source"]);

  // Two ways for the challenge to fail: an error status, and an answer of only 8 bytes. The second
  // is refused although it has as many bytes as the result needs.
  for (const char* answer : {R"({"status": 5})", R"({"data": {"#data": "AAECAwQFBgc="}})"}) {
    SCOPED_TRACE(answer);
    PortWorld(std::string(R"({"id": 1, "class": "VelmorAccessoryManager", "properties": {"PrimaryPort": 1},
                  "driver": {"kind": "scripted", "type": 0, "methods": {"10": )") + answer + "}}}");
    a = RunComponent("VoltrinController").attributes;
    EXPECT_VALUE_EQ(Value::null(), a["esn"]);
    EXPECT_VALUE_EQ(Value::u32(2), a["source"]);
    // One line in each pass: a failure is logged once, and the log does not carry over from the
    // pass before.
    EXPECT_EQ(kelvo::LogSink::messages(kelvo::diag::kLogSubsystem, "3").size(), 1u);
  }
  // The only manager serves port 2, so the challenge has nobody to ask and the source is again 2.
  PortWorld(R"({"id": 1, "class": "VelmorAccessoryManager", "properties": {"PrimaryPort": 2}})");
  EXPECT_VALUE_EQ(Value::u32(2), RunComponent("VoltrinController").attributes["source"]);
  EXPECT_TRUE(LoggedLine("No accessory manager service exists for port 1."));
}

TEST(TallvikPortEdges, AUuidThatDoesNotDecodeIsNull) {
  PortWorld(R"({"id": 1, "class": "PortDevice", "name": "VelmorHPMDevice", "properties": {"UUID": {"#data": "/w=="}}})");
  const Value a = RunComponent("USBCController").attributes;
  EXPECT_VALUE_EQ(Value::null(), a["UUID"]);
  // A property that is not there gives no key at all, while one that is there but unreadable gives
  // null.
  EXPECT_TRUE(a["deviceID"].isAbsent());
}

TEST(TallvikPortEdges, AUuidOfMalformedUtf8IsNull) {
  // A lone 0xFF, an overlong NUL, a surrogate half and a truncated sequence.
  for (const char* uuid : {"/w==", "wIA=", "7aCA", "4oI="}) {
    SCOPED_TRACE(uuid);
    PortWorld(std::string(R"({"id": 1, "class": "PortDevice", "name": "VelmorHPMDevice", "properties": {"UUID": {"#data": ")") +
              uuid + "\"}}}");
    EXPECT_VALUE_EQ(Value::null(), RunComponent("USBCController").attributes["UUID"]);
  }
  // The truncated sequence from above, E2 82, completed with AC: it is now a valid character, the
  // euro sign.
  PortWorld(R"({"id": 1, "class": "PortDevice", "name": "VelmorHPMDevice", "properties": {"UUID": {"#data": "4oKs"}}})");
  EXPECT_VALUE_EQ(Value::str("\u20ac"), RunComponent("USBCController").attributes["UUID"]);
}

TEST(TallvikPortEdges, AccessoriesWithoutModelNumbersListNothing) {
  InstallWorldFile("full-device");
  kelvo::ServiceState::set("accessoryManager", "connected", ParseText(R"([{"name": "a"}, {"name": "b"}])"));
  const auto report = RunComponent("AccessoryUSB");
  EXPECT_TRUE(report.present);
  // Connected accessories are enough for presence, but one without a model number adds no entry,
  // so two of them leave the dictionary empty.
  EXPECT_VALUE_EQ(Value::dict({}), report.attributes);
}

TEST(TallvikStorageEdges, TheSerialFallsBackToTheSecondControllerAndAFailedSummaryIsLeftOut) {
  InstallWorldFile("full-device");
  // The registry now holds the second controller and nothing else. The capacity is still reported,
  // so it does not depend on the registry entries replaced here.
  kelvo::registry::SetRegistryFixture(ParseText(R"({"entries": [
      {"id": 1, "class": "VelmorKreloNVMeController", "properties": {"Serial Number": "KRELO-7"}}]})"));
  const Value a = RunComponent("Storage").attributes;
  EXPECT_VALUE_EQ(Value::str("KRELO-7"), a["serialNumber"]);
  EXPECT_TRUE(a["nandInfo"].isAbsent());  // no exporter
  EXPECT_VALUE_EQ(Value::str("128000000000"), a["nandCapacity"]);
}

}  // namespace
}  // namespace tallvik
