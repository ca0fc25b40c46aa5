#include "ComponentCamera.h"

#include "DAComponentUtil.h"
#include "DeviceTree.h"
#include "ValueFunctions.h"
#include "kelvo/facts/DeviceFacts.h"
#include "kelvo/registry/Registry.h"
#include "kelvo/services/Services.h"

namespace tallvik {

using kelvo::Value;

namespace {

constexpr size_t kModuleSerialBytes = 17;
constexpr const char* kCameraDrivers[] = {"VelmorOskaCamIn", "VelmorQuibCamIn", "VelmorTovraCamIn"};

std::optional<kelvo::Bytes> DriverBytes(const char* property) {
  const auto cls = ComponentCameraBase::RegClassName();
  if (!cls) return std::nullopt;
  return DAComponentUtil::getIOregData(*cls, property, kModuleSerialBytes);
}

}  // namespace

std::optional<std::string> ComponentCameraBase::RegClassName() {
  for (const char* cls : kCameraDrivers) {
    if (!kelvo::registry::Matching(*kelvo::registry::ClassMatch(cls)).empty()) return cls;
  }
  return std::nullopt;
}

Value ComponentCameraBase::ModuleSerial(const char* property) {
  const auto bytes = DriverBytes(property);
  return bytes ? Value::str(textOfBytes(*bytes)) : Value();
}

bool ComponentCameraBase::FactHolds(const char* question) {
  return kelvo::facts::Answer(question).asBool().value_or(false);
}

void ComponentCameraBase::populateAttributes(kelvo::MutableDict& a) { a.set("serialNumber", stringOrNull(serialNumber())); }

bool ComponentCameraRearIR::isPresent() {
  if (!ComponentCameraBase::isPresent()) return false;
  const Value serial = serialNumber();
  return serial.string() && !serial.string()->empty();
}

void ComponentCameraFrontIR::populateAttributes(kelvo::MutableDict& a) {
  ComponentCameraBase::populateAttributes(a);
  auto bytes = DriverBytes("CrovanSNUM");
  if (!bytes) bytes = DriverBytes("BrellinsSNUM");
  a.set("sensorSerialNumber", bytes ? base64String(*bytes) : Value::null());
}

void ComponentStrobeFrontSLP::populateAttributes(kelvo::MutableDict& a) {
  ComponentCameraBase::populateAttributes(a);
  const auto unplugged = DAComponentUtil::getRegistryName("vantrel", "vantrel-b2b-unplug-detected");
  a.set("flexDisconnected", Value::boolean(unplugged && !unplugged->empty() && (*unplugged)[0] != 0));
  a.set("serialNumberMismatch", Value::boolean(kelvo::services::FileExists(kBiometricIssueMarker)));
}

Value ComponentFingra::serialNumber() { return kelvo::facts::Answer("FivraSerialNumber"); }

bool ComponentFingra::isPresent() { return findDeviceWithName("fivra") && isValidSerialNumber(serialNumber()); }

void ComponentFingra::populateAttributes(kelvo::MutableDict& a) { a.set("serialNumber", serialNumber()); }

}  // namespace tallvik
