// Edge worlds of the camera, sensor, button and audio reporters.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ComponentCamera.h"
#include "ComponentSensors.h"
#include "World.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/registry/Registry.h"

namespace tallvik {
namespace {

using namespace tallvik::testing;
using kelvo::ServiceState;
using kelvo::Value;
using kelvo::testing::ParseText;

// A registry of entries named in the service plane, plus `extra` entries.
void Registry(std::initializer_list<const char*> names, const std::string& extra = "") {
  std::string entries;
  // Generated ids start at 100 so they stay clear of the low ids, 1 and 2, that the callers write
  // by hand in `extra`.
  int id = 100;
  for (const char* n : names) {
    // Each name ends in a trailing comma, which is valid JSON only because another entry follows
    // the loop in every case. The name goes in as C string data, the form device-tree properties
    // take here, not as a plain JSON string.
    entries += R"({"id": )" + std::to_string(id++) + R"(, "class": "DeviceNode", "properties": {"name": )" + CStringData(n) +
               "}},";
  }
  // The filler entry closes the list when there is no `extra`. Without it, a trailing comma or an
  // empty list would be left, so Registry({}) means one entry that no reporter looks for.
  entries += extra.empty() ? R"({"id": 1, "class": "Nothing"})" : extra;
  // This replaces the whole registry, so it has to come after InstallWorldFile, which brings in a
  // registry of its own. The button test below relies on that to lose its entry again.
  kelvo::registry::SetRegistryFixture(ParseText(R"({"entries": [)" + entries + "]}"));
}

TEST(TallvikCameraEdges, TheFirstCameraDriverGenerationWins) {
  // In both registries the Tovra entry comes first and has the lower id, yet the other class is
  // expected. The choice therefore follows the reporter's own order of classes, not the order of
  // entries.
  InstallWorldFile("empty-device");
  Registry({}, R"({"id": 1, "class": "VelmorTovraCamIn"}, {"id": 2, "class": "VelmorQuibCamIn"})");
  EXPECT_EQ(ComponentCameraBase::RegClassName(), "VelmorQuibCamIn");
  Registry({}, R"({"id": 1, "class": "VelmorTovraCamIn"}, {"id": 2, "class": "VelmorOskaCamIn"})");
  EXPECT_EQ(ComponentCameraBase::RegClassName(), "VelmorOskaCamIn");
}

// The driver and its property are both there, but the data has no bytes. Presence is refused while
// the empty serial number is still written as an attribute, so absence here does not mean an empty
// dictionary.
TEST(TallvikCameraEdges, RearIRNeedsANonEmptySerial) {
  InstallWorldFile("empty-device");
  Registry({}, R"({"id": 1, "class": "VelmorQuibCamIn", "properties": {"WivokSNUM": {"#data": ""}}})");
  const auto report = RunComponent("Camera", "RearIR");
  EXPECT_FALSE(report.present);
  EXPECT_VALUE_EQ(Value::str(""), report.attributes["serialNumber"]);
}

// Two unrelated fallbacks share one registry. With both serial properties on the camera entry the
// Crovan one is taken, and unplug data with no bytes reads as connected instead of leaving the key
// out.
TEST(TallvikCameraEdges, SensorSerialPrefersCrovanAndShortFlexDataIsConnected) {
  InstallWorldFile("full-device");
  Registry({}, R"({"id": 1, "class": "VelmorQuibCamIn", "properties": {"CrovanSNUM": {"#data": "AAE="}, "BrellinsSNUM": {"#data": "AgM="}}},
                  {"id": 2, "class": "FlexMonitor", "name": "vantrel", "properties": {"vantrel-b2b-unplug-detected": {"#data": ""}}})");
  // The serial number is reported as base64 text, so the expected string equals the fixture's data
  // unchanged.
  EXPECT_VALUE_EQ(Value::str("AAE="), RunComponent("Camera", "FrontIR").attributes["sensorSerialNumber"]);
  EXPECT_VALUE_EQ(Value::boolean(false), RunComponent("Strobe", "FrontSLP").attributes["flexDisconnected"]);
}

// A name counts only once its zero byte has been seen. With "menu", zero, "hold" and no final
// zero, the unfinished "hold" is dropped and the list is just "menu".
TEST(TallvikSensorEdges, ButtonNamesEndAtZeroBytes) {
  EXPECT_EQ(parseStringToArray({'m', 'e', 'n', 'u', 0, 'h', 'o', 'l', 'd', 0}),
            (std::vector<std::string>{"menu", "hold"}));
  EXPECT_EQ(parseStringToArray({'m', 'e', 'n', 'u', 0, 'h', 'o', 'l', 'd'}), (std::vector<std::string>{"menu"}));
  EXPECT_TRUE(parseStringToArray({}).empty());
  InstallWorldFile("empty-device");
  Registry({}, R"({"id": 1, "class": "DeviceNode", "properties": {"name": )" + CStringData("buttons") +
                   R"(, "button-names": {"#data": "bWVudQBob2xk"}}})");  // "menu\0hold"
  // The data lacks the last zero byte, so "menu" is the one complete name: Home is found and Sleep
  // is not, although the letters of "hold" are in the property.
  EXPECT_TRUE(RunComponent("Button", "Home").present);
  EXPECT_FALSE(RunComponent("Button", "Sleep").present);
  // Installing the world again drops the buttons entry, which leads to the other path: no entry at
  // all, with its own log line.
  InstallWorldFile("empty-device");
  EXPECT_FALSE(RunComponent("Button", "Home").present);
  EXPECT_TRUE(LoggedLine("The buttons entry is not in the registry."));
}

// Each simple sensor by each of its device-tree entries, and not by another
// sensor's.
TEST(TallvikSensorEdges, SimpleSensorsByTheirDeviceTreeEntries) {
  struct Case {
    const char* type;
    const char* entry;
    bool present;
  };
  // The false rows guard against loose matching: an entry belonging to another sensor does not
  // count, and the barometer is known by "pressure", not by its own name.
  const Case cases[] = {
      {"Accelerometer", "accelerometer", true}, {"Accelerometer", "accel", true}, {"Accelerometer", "gyro", false},
      {"Gyro", "gyro", true},                    {"Compass", "compass", true},     {"Barometer", "pressure", true},
      {"Barometer", "barometer", false},         {"SensorHomeButton", "bramvo", true},
  };
  for (const Case& c : cases) {
    InstallWorldFile("empty-device");
    Registry({c.entry});
    EXPECT_EQ(RunComponent(c.type).present, c.present) << c.type << " " << c.entry;
  }
}

// The buttons entry found but its properties unreadable: no button, with
// its error line.
TEST(TallvikSensorEdges, UnreadableButtonPropertiesGiveNoButtons) {
  InstallWorldFile("empty-device");
  // The entry can still be matched by name, but reading its properties fails. The two log checks
  // below keep this case apart from a missing entry.
  Registry({}, R"({"id": 1, "class": "DeviceNode", "propertiesFail": true, "properties": {"name": )" +
                   CStringData("buttons") + R"(, "button-names": {"#data": "bWVudQBob2xk"}}})");
  EXPECT_FALSE(RunComponent("Button", "Home").present);
  EXPECT_FALSE(RunComponent("Button", "Sleep").present);
  EXPECT_TRUE(LoggedLine("Could not read the properties of the buttons entry."));
  EXPECT_FALSE(LoggedLine("The buttons entry is not in the registry."));
}

// A serial number from a registry property, written only when it is UTF-8
// and not empty: `entry` makes the registry entry from the property's
// value ("" for none).
void ExpectSerialWrittenOnlyWhenText(const char* component, std::initializer_list<const char*> devices,
                                     const std::function<std::string(const std::string&)>& entry,
                                     const char* attribute) {
  // `serial` is JSON text pasted into the registry entry, and `written` is the attribute expected
  // from it. An empty `written` means that the key must be missing, not null or an empty string.
  struct Case {
    const char* what;
    std::string serial;
    std::optional<std::string> written;
  };
  const Case cases[] = {
      {"text", R"({"#data": "U04tMQ=="})", "SN-1"},
      {"not UTF-8", R"({"#data": "//5B"})", std::nullopt},
      {"empty", R"({"#data": ""})", std::nullopt},
      {"missing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorldFile("empty-device");
    Registry(devices, entry(c.serial));
    const auto report = RunComponent(component);
    // Presence is expected in all four cases, so `devices` must be enough by itself to make the
    // component present. A bad serial number costs the attribute, never the component.
    EXPECT_TRUE(report.present);
    if (c.written) {
      EXPECT_VALUE_EQ(Value::str(*c.written), report.attributes[attribute]);
    } else {
      EXPECT_FALSE(report.attributes[attribute]);
    }
  }
}

// The light sensor: present by its registry name or either device-tree
// entry; its serial number from the product entry.
TEST(TallvikSensorEdges, TheLightSensorsSerialIsWrittenOnlyWhenItIsText) {
  ExpectSerialWrittenOnlyWhenText(
      "ALS", {"als-i2c3"},
      [](const std::string& serial) {
        // With no serial the whole properties object is left out, since pasting an empty text
        // after the key would give broken JSON.
        return serial.empty() ? std::string(R"({"id": 1, "class": "ProductInfo", "name": "product"})")
                              : R"({"id": 1, "class": "ProductInfo", "name": "product", "properties": )"
                                R"({"ambient-light-sensor-serial-num": )" + serial + "}}";
      },
      "serialNumber");
  struct Presence {
    std::initializer_list<const char*> entries;
    std::string extra;
    bool present;
  };
  // "als-i2c" is a prefix of the accepted "als-i2c3" and must not match, so device-tree names are
  // compared whole.
  const Presence presence[] = {
      {{"als"}, "", true},
      {{}, R"({"id": 1, "class": "LightSensor", "name": "als"})", true},
      {{"als-i2c"}, "", false},
      {{}, "", false},
  };
  for (const Presence& p : presence) {
    InstallWorldFile("empty-device");
    Registry(p.entries, p.extra);
    EXPECT_EQ(RunComponent("ALS").present, p.present) << p.extra;
  }
}

// Four printable bytes become four characters, highest byte first: 0x54, 0x43, 0x4D, 0x42 give
// "TCMB". Other values become decimal text, padded on the left to three characters and followed by
// one space, so 17 gives " 17 " and 1234 gives "1234 ".
TEST(TallvikSensorEdges, LocationIdsBecomeKeys) {
  EXPECT_EQ(parseHIDLocationID(0x54434D42), "TCMB");
  EXPECT_EQ(parseHIDLocationID(17), " 17 ");
  EXPECT_EQ(parseHIDLocationID(1234), "1234 ");
  EXPECT_EQ(parseHIDLocationID(-5), " -5 ");
  // The top byte 0x80 is not printable and also makes the 32-bit value negative, so the decimal
  // form carries a minus sign.
  EXPECT_EQ(parseHIDLocationID(static_cast<int32_t>(0x80434D42)), "-2143072958 ");
  EXPECT_EQ(parseHIDLocationID(0x0A434D42), "172182850 ");  // a control character leads
}

TEST(TallvikSensorEdges, ATemperatureClientThatCannotBeMadeReportsNothing) {
  InstallWorldFile("full-device");
  // The full world has sensors to report. Failing just the client shows that the reporter gives up
  // before writing any attribute.
  ServiceState::set("hidEventSystem", "clientFails", Value::boolean(true));
  const auto report = RunComponent("Sensor", "Temperature");
  EXPECT_FALSE(report.present);
  EXPECT_VALUE_EQ(Value::dict({}), report.attributes);
  EXPECT_TRUE(LoggedLine("[ERROR] - Could not create HID event system."));
}

TEST(TallvikSensorEdges, TheDedicatedMotionCoprocessorIsPinged) {
  struct Case { const char* what; std::string state; int pingStatus; bool present; };
  // The three cases with a bad state all have a ping status of 0, so their absence comes from the
  // state alone. In the second case the state is good and the nonzero ping status decides.
  const Case cases[] = {
      {"answers the ping", R"({"#data": "AAAAAAAAAAA="})", 0, true},
      {"fails the ping", R"({"#data": "AAAAAAAAAAA="})", 5, false},
      {"state 1", R"({"#data": "AQAAAAAAAAA="})", 0, false},
      {"short state", R"({"#data": "AAAA"})", 0, false},
      {"seven bytes of state", R"({"#data": "AAAAAAAAAA=="})", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorldFile("empty-device");
    // The scripted driver answers method 4 with the case's status, which is how the ping is made
    // to succeed or fail.
    Registry({"movra", "lumbre"}, R"({"id": 1, "class": "VelmorMovraProcessor", "properties": {"movra-state": )" +
                                      c.state + R"(}, "driver": {"kind": "scripted", "type": 0, "methods": {"4": {"status": )" +
                                      std::to_string(c.pingStatus) + "}}}}");
    EXPECT_EQ(RunComponent("MotionCoprocessor").present, c.present);
    // Handles must be released on the refusing paths too, so this is checked after every case.
    EXPECT_EQ(kelvo::registry::LiveHandleCount(), 0u);
  }
  // The other kinds are present without a ping.
  InstallWorldFile("empty-device");
  Registry({"KavrenApp"});
  EXPECT_TRUE(RunComponent("MotionCoprocessor").present);
  // Once found, the name holds for the process.
  InstallWorldFile("empty-device");
  Registry({"lumbre"});
  EXPECT_TRUE(RunComponent("MotionCoprocessor").present);
  // No new world is installed here, so nothing but the registry changes. A fresh lookup would find
  // no entry and say absent.
  Registry({});
  EXPECT_TRUE(RunComponent("MotionCoprocessor").present);
}

TEST(TallvikAudioEdges, TheCodecMustAnswerItsPing) {
  InstallWorldFile("empty-device");
  Registry({}, R"({"id": 1, "class": "VelmorEmbeddedAudio", "properties": {"CodecUID": "Codec", "Ping": false}})");
  EXPECT_FALSE(RunComponent("Audio").present);
  EXPECT_TRUE(LoggedLine("Audio NOT found. Codec ping failed."));
  // The class matches and its ping would succeed, but the entry belongs to another codec. It is
  // treated as if the service were missing, hence the different log line.
  Registry({}, R"({"id": 1, "class": "VelmorEmbeddedAudio", "properties": {"CodecUID": "Other", "Ping": true}})");
  EXPECT_FALSE(RunComponent("Audio").present);
  EXPECT_TRUE(LoggedLine("Audio NOT found. Cannot find VelmorEmbeddedAudio service."));
}

TEST(TallvikAudioEdges, TheHapticEngineNeedsAnActuatorOrBothParts) {
  InstallWorldFile("empty-device");
  // "pobrin" alone is half of a pair and needs "selvik-arc" beside it, while "audio-haptic"
  // suffices alone. The last name is one letter short and checks that names match whole.
  Registry({"pobrin"});
  EXPECT_FALSE(RunComponent("AudioHapticEngine").present);
  Registry({"pobrin", "selvik-arc"});
  EXPECT_TRUE(RunComponent("AudioHapticEngine").present);
  Registry({"audio-haptic"});
  EXPECT_TRUE(RunComponent("AudioHapticEngine").present);
  Registry({"audio-hapti"});
  EXPECT_FALSE(RunComponent("AudioHapticEngine").present);
}

// The actuator's serial number from its driver's registry entry.
TEST(TallvikAudioEdges, TheActuatorsSerialIsWrittenOnlyWhenItIsText) {
  ExpectSerialWrittenOnlyWhenText(
      "AudioHapticEngine", {"audio-actuator"},
      [](const std::string& serial) {
        // "audio-actuator" makes the component present, while the serial number comes from this
        // separate driver entry. The empty case keeps the driver and drops its properties.
        return serial.empty() ? std::string(R"({"id": 1, "class": "VelmorAD5860"})")
                              : R"({"id": 1, "class": "VelmorAD5860", "properties": {"arc-sn": )" + serial + "}}";
      },
      "arcSerialNumber");
}

}  // namespace
}  // namespace tallvik
