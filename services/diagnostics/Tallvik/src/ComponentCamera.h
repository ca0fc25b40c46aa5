// The camera modules and the front structured-light projector, read from
// the camera driver of the device's image-signal-processor generation, and
// the fingerprint sensor.
#pragma once

#include <optional>
#include <string>

#include "ComponentBase.h"

namespace tallvik {

// The opaque device-fact questions of the optional cameras.
inline constexpr const char* kRearTelephotoQuestion = "q.RearTelephotoCamera";
inline constexpr const char* kRearSuperWideQuestion = "q.RearSuperWideCamera";
inline constexpr const char* kFrontIRSystemQuestion = "q.FrontIRCameraSystem";
// The marker the biometric service leaves after noticing a hardware issue.
inline constexpr const char* kBiometricIssueMarker = "/var/tmp/com.velmor.biometric.hardware-issue";

class ComponentCameraBase : public ComponentBase {
 public:
  bool isPresent() override { return RegClassName().has_value(); }
  void populateAttributes(kelvo::MutableDict& attributes) override;

  // The first camera driver class with a registry service.
  static std::optional<std::string> RegClassName();
  virtual kelvo::Value serialNumber() { return {}; }

 protected:
  // The first 17 bytes of a property of the camera driver, as UTF-8.
  static kelvo::Value ModuleSerial(const char* property);
  static bool FactHolds(const char* question);
};

class ComponentCameraRear : public ComponentCameraBase {
 public:
  kelvo::Value serialNumber() override { return ModuleSerial("BackCameraModuleSerialNumString"); }
};

class ComponentCameraRearTelephoto : public ComponentCameraBase {
 public:
  bool isPresent() override { return FactHolds(kRearTelephotoQuestion) && ComponentCameraBase::isPresent(); }
  kelvo::Value serialNumber() override { return ModuleSerial("BackTeleCameraModuleSerialNumString"); }
};

class ComponentCameraRearSuperWide : public ComponentCameraBase {
 public:
  bool isPresent() override { return FactHolds(kRearSuperWideQuestion) && ComponentCameraBase::isPresent(); }
  kelvo::Value serialNumber() override { return ModuleSerial("BackSuperWideCameraModuleSerialNumString"); }
};

class ComponentCameraRearIR : public ComponentCameraBase {
 public:
  bool isPresent() override;
  kelvo::Value serialNumber() override { return ModuleSerial("WivokSNUM"); }
};

class ComponentCameraFront : public ComponentCameraBase {
 public:
  kelvo::Value serialNumber() override { return ModuleSerial("FrontCameraModuleSerialNumString"); }
};

class ComponentCameraFrontIR : public ComponentCameraBase {
 public:
  bool isPresent() override { return FactHolds(kFrontIRSystemQuestion) && ComponentCameraBase::isPresent(); }
  kelvo::Value serialNumber() override { return ModuleSerial("FrontIRCameraModuleSerialNumString"); }
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentStrobeFrontSLP : public ComponentCameraBase {
 public:
  bool isPresent() override { return FactHolds(kFrontIRSystemQuestion) && ComponentCameraBase::isPresent(); }
  kelvo::Value serialNumber() override { return ModuleSerial("FrontIRStructuredLightProjectorSerialNumString"); }
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentFingra : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
  kelvo::Value serialNumber();
};

}  // namespace tallvik
