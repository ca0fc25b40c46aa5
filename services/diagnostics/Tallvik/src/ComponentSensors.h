// Presence of the motion and environment sensors, the buttons and the
// ringer switch; the temperature sensors' readings; the ambient light
// sensor's serial number; the motion coprocessor.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ComponentBase.h"
#include "kelvo/services/Services.h"

namespace tallvik {

// True when the service plane has an entry of one of the names.
bool AnyDeviceNamed(std::initializer_list<const char*> names);

class ComponentAccelerometer : public ComponentBase {
 public:
  bool isPresent() override { return AnyDeviceNamed({"accelerometer", "accel"}); }
};
class ComponentGyro : public ComponentBase {
 public:
  bool isPresent() override { return AnyDeviceNamed({"gyro"}); }
};
class ComponentCompass : public ComponentBase {
 public:
  bool isPresent() override { return AnyDeviceNamed({"compass"}); }
};
class ComponentBarometer : public ComponentBase {
 public:
  bool isPresent() override { return AnyDeviceNamed({"pressure"}); }
};
class ComponentSensorHomeButton : public ComponentBase {
 public:
  bool isPresent() override { return AnyDeviceNamed({"bramvo"}); }
};

bool DeviceFactHolds(const char* question);

class ComponentButtonVolumeIncrement : public ComponentBase {
 public:
  bool isPresent() override { return DeviceFactHolds("volume-buttons"); }
};
class ComponentButtonVolumeDecrement : public ComponentBase {
 public:
  bool isPresent() override { return DeviceFactHolds("volume-buttons"); }
};
class ComponentButtonRinger : public ComponentBase {
 public:
  bool isPresent() override { return DeviceFactHolds("ringer-switch"); }
};

// Every zero byte ends one name; bytes after the last zero are ignored.
std::vector<std::string> parseStringToArray(const kelvo::Bytes& bytes);

class ComponentButtonBase : public ComponentBase {
 public:
  ComponentButtonBase() : buttonsDetected(detectButtons()) {}
  std::optional<std::vector<std::string>> detectButtons();

 protected:
  bool hasButton(const char* name);
  std::optional<std::vector<std::string>> buttonsDetected;
};
class ComponentButtonHome : public ComponentButtonBase {
 public:
  bool isPresent() override { return hasButton("menu"); }
};
class ComponentButtonSleep : public ComponentButtonBase {
 public:
  bool isPresent() override { return hasButton("hold"); }
};

class ComponentALS : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
  std::optional<std::string> serialNumber();
};

// "TCMB" for a location id of four printable letters, else " 17 ".
std::string parseHIDLocationID(int32_t id);

class ComponentSensorTemperature : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
  kelvo::Dict temperatureData();

 private:
  bool systemClientSetup();
  void systemClientRelease() { HIDEventSystem.reset(); }
  static kelvo::Value celsiusTemperatureFromService(const kelvo::services::HidServiceInfo& service);
  std::optional<kelvo::services::HidEventSystemClient> HIDEventSystem;
};

class ComponentMotionCoprocessor : public ComponentBase {
 public:
  bool isPresent() override;
  static std::optional<std::string> motionCoprocessorServiceName();
  uint64_t movraState();
  bool pingMovraMotionCoprocessor();
};

}  // namespace tallvik
