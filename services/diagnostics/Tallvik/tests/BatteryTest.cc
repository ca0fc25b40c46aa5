// The internal battery's base reporter: what each failing source logs and
// at which level, the number and text conversions of its answers, and the
// charger's factory id.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ComponentBatteryInternal.h"
#include "World.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/registry/Registry.h"

namespace tallvik {
namespace {

using namespace tallvik::testing;
using kelvo::ServiceState;
using kelvo::Value;
using kelvo::testing::ParseText;

// The full world with the entries of `className` replaced by `entry` (none
// when `entry` is absent).
void ReplaceRegistryEntries(const char* className, const Value& entry) {
  const Value world = kelvo::testing::LoadText(DataPath("worlds/full-device.json"));
  kelvo::Array entries;
  for (const auto& e : *world["registry"]["entries"].array()) {
    if (e["class"] != Value::str(className)) {
      entries.push_back(e);
    } else if (entry) {
      entries.push_back(entry);
    }
  }
  kelvo::registry::SetRegistryFixture(Value::dict({{"entries", Value::array(entries)}}));
}

bool LoggedAt(const std::string& text, kelvo::LogLevel level) {
  for (const auto& entry : kelvo::LogSink::matching(kelvo::diag::kLogSubsystem, "6")) {
    if (entry.message == text && entry.level == level) return true;
  }
  return false;
}

// Each failing source of the base report: its text, its level, and the key
// it leaves out or marks.
TEST(TallvikBattery, EachFailingSourceLogsItsTextAtItsLevel) {
  using kelvo::LogLevel;
  struct Case {
    const char* what;
    void (*change)();
    const char* logged;
    LogLevel level;
    const char* key;  // the key the failure leaves absent
  };
  const Case cases[] = {
      {"heat map refused",
       [] { ServiceState::set("powerManagement", "heatMap.0", ParseText(R"({"requestError": 3758097084})")); },
       "Fetching heat map resulted in error [wired]: 0xe00002bc", LogLevel::Error, nullptr},
      {"heat map missing",
       [] { ServiceState::set("powerManagement", "heatMap.2", ParseText(R"({"answer": {"other": 1}})")); },
       "Heat map not found [discharging].", LogLevel::Error, nullptr},
      {"heat map of a date",
       [] {
         ServiceState::set("powerManagement", "heatMap.1",
                           ParseText(R"({"answer": {"batteryHeatMapData": {"d": {"#date": 0}}}})"));
       },
       "Could not serialize heat map [wireless]: {\"d\":{\"#date\":\"1970-01-01T00:00:00Z\"}}", LogLevel::Error, nullptr},
      {"cycle count of a date",
       [] {
         ServiceState::set("powerManagement", "cycleCount",
                           ParseText(R"({"answer": {"batteryCycleCountData": {"when": {"#date": 0}}}})"));
       },
       "Could not serialize cycle count data: {\"when\":{\"#date\":\"1970-01-01T00:00:00Z\"}}", LogLevel::Error, nullptr},
      {"cycle count answered", [] {}, "Cycle count data: {\"batteryCycleCountData\":{\"blob\":{\"#data\":\"yv4=\"},\"cycles\":[200,212]}}",
       LogLevel::Default, nullptr},
      {"its data encoded", [] {}, "Encoding raw data object: \"{\"#data\":\"yv4=\"}\"", LogLevel::Default, nullptr},
      {"heat map answered", [] {}, "Heat map data: {\"batteryHeatMapData\":{\"bins\":[4,5]}}", LogLevel::Default,
       nullptr},
      {"no power source", [] { ReplaceRegistryEntries("PMPowerSource", Value()); },
       "[ERROR] Could not find the service matched by: PMPowerSource", LogLevel::Error, "nominalChargeCapacity"},
      {"unreadable power source",
       [] {
         ReplaceRegistryEntries("PMPowerSource", ParseText(R"({"id": 6, "class": "PMPowerSource", "propertiesFail": true,
             "properties": {"BatteryData": {"CycleCount": 5}}})"));
       },
       "[ERROR] Could not create properties", LogLevel::Error, "cycleCount"},
      {"no charging parameters",
       [] {
         ReplaceRegistryEntries("PMPowerSource", ParseText(R"({"id": 6, "class": "PMPowerSource",
             "properties": {"BatterySerialNumber": "F5D1234ABCDE"}})"));
       },
       "[ERROR] Could not get extra property InductiveChargingParameters", LogLevel::Error,
       "inductiveChargingParameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorldFile("full-device");
    c.change();
    const Value a = RunComponent("Battery", "InternalBase").attributes;
    EXPECT_TRUE(LoggedAt(c.logged, c.level)) << c.logged;
    if (c.key) {
      EXPECT_TRUE(a[c.key].isAbsent()) << c.key;
    }
  }
}

// An unreadable power-source node gives none of the four gas-gauge keys,
// not even from properties it holds; the raw values are then empty texts.
TEST(TallvikBattery, AnUnreadablePowerSourceGivesNoGasGaugeKeys) {
  InstallWorldFile("full-device");
  ReplaceRegistryEntries("PMPowerSource", ParseText(R"({"id": 6, "class": "PMPowerSource", "propertiesFail": true,
      "properties": {"NominalChargeCapacity": 1, "BatteryData": {"MaxCapacity": 2, "CycleCount": 3,
      "DesignCapacity": 4, "RaTableRaw": {"#data": "AQ=="}}}})"));
  const Value a = RunComponent("Battery", "InternalBase").attributes;
  for (const char* key : {"nominalChargeCapacity", "fullChargeCapacity", "cycleCount", "designCapacity"}) {
    EXPECT_TRUE(a[key].isAbsent()) << key;
  }
  EXPECT_VALUE_EQ(Value::str(""), a["rawRaData"]);
  EXPECT_VALUE_EQ(Value::str(""), a["lifetimeDataRaw"]);
}

// The power-log queries that give no answer, and the answers of the wrong
// shape: their texts and levels.
TEST(TallvikBattery, PowerLogQueriesWithoutAnswersLogTheirTexts) {
  using kelvo::LogLevel;
  InstallWorldFile("full-device");
  ComponentBatteryInternalBase battery;
  for (const char* query : {"BatteryQueryForCapacity", "BatteryQueryForTemperature", "BatteryQueryForConfig"}) {
    ServiceState::set("powerLog", std::string("32|") + query, Value());
  }
  ServiceState::set("powerLog", "32|BatteryQueryForUPOStepper", ParseText(R"({"State": [1], "Metrics": 2})"));
  EXPECT_FALSE(battery.generateMaxMinAvgCapacity());
  EXPECT_FALSE(battery.generateTempuratureData());
  EXPECT_FALSE(battery.generateBatteryConfig());
  EXPECT_VALUE_EQ(ParseText(R"({"upoStepper": {"state": [1], "metrics": null}})"),
                  Value::dict(*battery.generateUPOStepper()));
  EXPECT_TRUE(LoggedAt("[ERROR] BatteryQueryForCapacity returned nil", LogLevel::Error));
  EXPECT_TRUE(LoggedAt("[ERROR] BatteryQueryForTemperature returned nil", LogLevel::Error));
  EXPECT_TRUE(LoggedAt("[ERROR] BatteryQueryForConfig returned nil", LogLevel::Error));
  EXPECT_TRUE(LoggedAt("[ERROR] BatteryQueryForUPOStepper returned nil or unexpected class for metrics array",
                       LogLevel::Error));
  EXPECT_TRUE(LoggedAt("BatteryQueryForUPOStepper: {\"Metrics\":2,\"State\":[1]}", LogLevel::Default));

  ServiceState::set("powerLog", "32|BatteryQueryForUPOStepper", Value());
  ServiceState::set("powerLog", "32|BatteryQueryForConfig", ParseText(R"({"dataReady": 0, "BatteryConfig": []})"));
  EXPECT_FALSE(battery.generateUPOStepper());
  EXPECT_VALUE_EQ(ParseText(R"({"batteryConfigDataReady": 0, "batteryConfig": null})"),
                  Value::dict(*battery.generateBatteryConfig()));
  EXPECT_TRUE(LoggedAt("[ERROR] BatteryQueryForUPOStepper returned nil", LogLevel::Error));
  EXPECT_TRUE(LoggedAt(
      "[ERROR] BatteryQueryForConfig returned nil, unexpected class, or zero count for config array", LogLevel::Error));
}

// Each capacity is the integer part of its number, or -1 when it is not a
// number or has no 64-bit integer part.
TEST(TallvikBattery, CapacitiesAreIntegerPartsOrMinusOne) {
  struct Case {
    const char* what;
    Value answer;
    int64_t expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"a fraction", Value::f64(2871.6), 2871},
      {"a negative fraction", Value::f64(-3.7), -3},
      {"a large exact integer", Value::i64(9007199254740993), 9007199254740993},
      {"a boolean", Value::boolean(true), 1},
      {"NaN", Value::f64(std::nan("")), -1},
      {"infinity", Value::f64(inf), -1},
      {"beyond 64 bits", Value::f64(1e30), -1},
      {"an unsigned beyond 63 bits", Value::u64(~uint64_t{0}), -1},
      {"a text", Value::str("2871"), -1},
      {"missing", Value(), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorldFile("full-device");
    ServiceState::set("powerLog", "32|BatteryQueryForCapacity",
                      Value::dict({{"fullChargeCapacityAvg", c.answer}, {"fullChargeCapacityMin", Value::i64(7)}}));
    const auto out = ComponentBatteryInternalBase().generateMaxMinAvgCapacity();
    ASSERT_TRUE(out);
    const Value v = Value::dict(*out);
    EXPECT_VALUE_EQ(Value::i64(c.expected), v["fullChargeCapacityAvg"]);
    EXPECT_VALUE_EQ(Value::i64(7), v["fullChargeCapacityMin"]);
    EXPECT_VALUE_EQ(Value::i64(-1), v["fullChargeCapacityMax"]);
  }
}

TEST(TallvikBattery, TextsSplitIntoSigned16BitNumbers) {
  struct Case {
    const char* text;
    const char* separator;
    std::vector<int16_t> expected;
  };
  const Case cases[] = {
      {"1,-2,70000", ",", {1, -2, 4464}},
      {" 7abc;x;;-40000;+9", ";", {7, 0, 0, 25536, 9}},
      {"", ",", {0}},
      {"12,13", "", {12}},
      {"5::6", "::", {5, 6}},
      {"99999999999999999999,-99999999999999999999", ",", {-1, 0}},
      {"-", ",", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.separator);
    kelvo::Array expected;
    for (int16_t n : c.expected) expected.push_back(Value::i16(n));
    EXPECT_VALUE_EQ(Value::array(expected),
                    Value::array(ComponentBatteryInternalBase::stringToSInt16Array(c.text, c.separator)));
  }
}

// The factory id comes from the charger, or from the system-management
// controller's charger when there is no charger; it is ASCII text ending in
// a zero byte, else the null marker.
TEST(TallvikBattery, TheFactoryIdIsTheChargersAsciiText) {
  struct Case {
    const char* what;
    const char* entries;
    Value expected;
  };
  const Case cases[] = {
      {"the charger's", R"([{"id": 1, "class": "PlatformDevice", "name": "charger",
          "properties": {"battery-factory-id": {"#data": "RkIA"}}},
        {"id": 2, "class": "VelmorSMCInterface", "name": "smc-charger",
          "properties": {"battery-factory-id": {"#data": "U00A"}}}])",
       Value::str("FB")},
      {"a charger without one", R"([{"id": 1, "class": "PlatformDevice", "name": "charger"},
        {"id": 2, "class": "VelmorSMCInterface", "name": "smc-charger",
          "properties": {"battery-factory-id": {"#data": "U00A"}}}])",
       Value::null()},
      {"no charger", R"([{"id": 1, "class": "PlatformDevice", "name": "other",
          "properties": {"battery-factory-id": {"#data": "RkIA"}}},
        {"id": 2, "class": "VelmorSMCInterface", "name": "smc-charger",
          "properties": {"battery-factory-id": {"#data": "U00A"}}}])",
       Value::str("SM")},
      {"ASCII up to 0x7F", R"([{"id": 1, "class": "PlatformDevice", "name": "charger",
          "properties": {"battery-factory-id": {"#data": "Rn8A"}}}])",
       Value::str("F\x7f")},
      {"a byte from 0x80", R"([{"id": 1, "class": "PlatformDevice", "name": "charger",
          "properties": {"battery-factory-id": {"#data": "RoAA"}}}])",
       Value::null()},
      {"nothing at all", R"([])", Value::null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorldFile("full-device");
    kelvo::registry::SetRegistryFixture(Value::dict({{"entries", ParseText(c.entries)}}));
    EXPECT_VALUE_EQ(c.expected, ComponentBatteryInternalBase().fbsn());
  }
}

TEST(TallvikBattery, AFailedMitigationRegistrationIsAFault) {
  InstallWorldFile("full-device");
  ServiceState::set("notify", kMitigationNotification, ParseText(R"({"registerStatus": 9, "state": 2})"));
  EXPECT_VALUE_EQ(Value::u64(0), Value::dict(ComponentBatteryInternalBase().generateMitigationState())["perfMitigationState"]);
  EXPECT_TRUE(LoggedAt("notify_register_check failed in ComponentBatteryInternalBase: 9", kelvo::LogLevel::Fault));
}

}  // namespace
}  // namespace tallvik
