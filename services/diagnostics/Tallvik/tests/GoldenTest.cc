// Every component reporter over the fully populated and the empty world,
// compared with golden files written by hand from the key tables.
#include <gtest/gtest.h>

#include "World.h"

namespace tallvik {
namespace {

using namespace tallvik::testing;

// One request and the golden directory it is checked against. type and identifier form the
// request, while className serves only the path and the trace. A null identifier means that the
// request carries none.
struct Component {
  const char* className;
  const char* type;
  const char* identifier;
};

// The class name does not show how a component is requested, so each row spells it out:
// ComponentCameraRear is type "Camera" with identifier "Rear", but ComponentCameraRearTelephoto is
// the single type "CameraRearTelephoto". A new row needs a golden file for each name in kWorlds.
const Component kComponents[] = {
    {"ComponentBase", "Base", nullptr},
    {"ComponentSystemBase", "SystemBase", nullptr},
    {"ComponentSystem", "System", nullptr},
    {"ComponentMLB", "MLB", nullptr},
    {"ComponentSoftwareExtendedLoggingState", "Software", "ExtendedLoggingState"},
    {"ComponentDisplay", "Display", nullptr},
    {"ComponentBatteryInternalBase", "Battery", "InternalBase"},
    {"ComponentBatteryInternal", "Battery", "Internal"},
    {"ComponentStorage", "Storage", nullptr},
    {"ComponentUSBCController", "USBCController", nullptr},
    {"ComponentVoltrinController", "VoltrinController", nullptr},
    {"ComponentAccessoryUSB", "AccessoryUSB", nullptr},
    {"ComponentAccessoryTactra", "AccessoryTactra", nullptr},
    {"ComponentAccessoryScrivo", "AccessoryScrivo", nullptr},
    {"ComponentAccessoryAuriel", "AccessoryAuriel", nullptr},
    {"ComponentAccessoryAurielCase", "AccessoryAurielCase", nullptr},
    {"ComponentAccessoryPowrix", "AccessoryPowrix", nullptr},
    {"ComponentBatteryPowrix", "Battery", "Powrix"},
    {"ComponentWiFi", "WiFi", nullptr},
    {"ComponentBluetooth", "Bluetooth", nullptr},
    {"ComponentTapvale", "Tapvale", nullptr},
    {"ComponentUltraWideBand", "UltraWideBand", nullptr},
    {"ComponentBaseband", "Baseband", nullptr},
    {"ComponentPressa", "Pressa", nullptr},
    {"ComponentMultiTouch", "MultiTouch", nullptr},
    {"ComponentProximitySensor", "ProximitySensor", nullptr},
    {"ComponentCameraBase", "CameraBase", nullptr},
    {"ComponentCameraRear", "Camera", "Rear"},
    {"ComponentCameraRearTelephoto", "CameraRearTelephoto", nullptr},
    {"ComponentCameraRearSuperWide", "CameraRearSuperWide", nullptr},
    {"ComponentCameraRearIR", "CameraRearIR", nullptr},
    {"ComponentCameraFront", "CameraFront", nullptr},
    {"ComponentCameraFrontIR", "CameraFrontIR", nullptr},
    {"ComponentStrobeFrontSLP", "StrobeFrontSLP", nullptr},
    {"ComponentFingra", "Fingra", nullptr},
    {"ComponentAccelerometer", "Accelerometer", nullptr},
    {"ComponentGyro", "Gyro", nullptr},
    {"ComponentCompass", "Compass", nullptr},
    {"ComponentBarometer", "Barometer", nullptr},
    {"ComponentALS", "ALS", nullptr},
    {"ComponentSensorHomeButton", "SensorHomeButton", nullptr},
    {"ComponentSensorTemperature", "Sensor", "Temperature"},
    {"ComponentMotionCoprocessor", "MotionCoprocessor", nullptr},
    {"ComponentButtonBase", "ButtonBase", nullptr},
    {"ComponentButtonHome", "Button", "Home"},
    {"ComponentButtonSleep", "ButtonSleep", nullptr},
    {"ComponentButtonVolumeIncrement", "ButtonVolumeIncrement", nullptr},
    {"ComponentButtonVolumeDecrement", "ButtonVolumeDecrement", nullptr},
    {"ComponentButtonRinger", "ButtonRinger", nullptr},
    {"ComponentAudio", "Audio", nullptr},
    {"ComponentAudioHapticEngine", "AudioHapticEngine", nullptr},
    {"ComponentAudioVibrationMotor", "AudioVibrationMotor", nullptr},
    {"ComponentAccessoryMiniJack", "AccessoryMiniJack", nullptr},
};

// Each name is both the world file to install and the base name of the golden file inside a
// component's directory.
const char* const kWorlds[] = {"full-device", "empty-device"};

TEST(TallvikGolden, EveryComponentInEveryWorld) {
  for (const char* world : kWorlds) {
    for (const auto& c : kComponents) {
      // The checks below are the same lines for each pair, so without this trace a failure would
      // not say which component and world it belongs to.
      SCOPED_TRACE(std::string(c.className) + " in " + world);
      // Installed in the inner loop, so that a reporter starts from a newly installed world and
      // not from the one the previous reporter ran in.
      InstallWorldFile(world);
      // The null test comes first because building a std::string from a null pointer is undefined.
      const auto report = RunComponent(c.type, c.identifier ? std::optional<std::string>(c.identifier) : std::nullopt);
      // For ComponentCameraRear in the full world this reads
      // golden/ComponentCameraRear/full-device.json.
      const kelvo::Value golden =
          kelvo::testing::LoadText(DataPath(std::string("golden/") + c.className + "/" + world + ".json"));
      // Presence and attributes are compared separately, so an absent component must still match
      // its golden attributes.
      EXPECT_VALUE_EQ(golden["present"], kelvo::Value::boolean(report.present));
      EXPECT_VALUE_EQ(golden["attributes"], report.attributes);
    }
  }
}

}  // namespace
}  // namespace tallvik
