#include "ComponentPorts.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "DAComponentUtil.h"
#include "DeviceTree.h"
#include "Log.h"
#include "ValueFunctions.h"
#include "kelvo/foundation/Strings.h"
#include "kelvo/services/Services.h"

namespace tallvik {

using kelvo::Value;
namespace registry = kelvo::registry;
namespace services = kelvo::services;

namespace {

constexpr const char* kAccessoryManagerClass = "VelmorAccessoryManager";

// The HID device of the first identifier that has one.
Value FirstHid(std::span<const char* const> ids) {
  for (const char* id : ids) {
    if (Value d = services::SupportHidDevice(id)) return d;
  }
  return {};
}

Value ReportText(const Value& hid, int report) { return hid["reports"][std::to_string(report)]; }

}  // namespace

kelvo::Bytes reverseByteOrder(const kelvo::Bytes& bytes) { return kelvo::Bytes(bytes.rbegin(), bytes.rend()); }

bool ComponentUSBCController::isPresent() { return DAComponentUtil::registryNameExists("VelmorUSBCController"); }

void ComponentUSBCController::populateAttributes(kelvo::MutableDict& a) {
  auto devices = registry::Matching(*registry::NameMatch("VelmorHPMDevice"));
  if (devices.empty()) return;
  if (const Value uuid = registry::Property(devices.front(), "UUID")) {
    const auto bytes = DAComponentUtil::getRegistryName("VelmorHPMDevice", "UUID");
    // Only well-formed UTF-8 text counts as decoded.
    const std::optional<std::string> text = bytes ? std::optional(textOfBytes(*bytes)) : std::nullopt;
    a.set("UUID", text && kelvo::isValidUtf8(*text) ? Value::str(*text) : Value::null());
  }
  if (registry::Property(devices.front(), "Device ID")) {
    const auto id = DAComponentUtil::getRegistryName("VelmorHPMDevice", "Device ID");
    a.set("deviceID", id ? base64String(*id) : Value::null());
  }
}

bool ComponentVoltrinController::isPresent() { return findDeviceWithName("belquin"); }

std::optional<std::string> ComponentVoltrinController::registryESN() {
  const auto esn = DAComponentUtil::getRegistryName("belquin", "esn");
  if (!esn) return std::nullopt;
  return *base64String(reverseByteOrder(*esn)).string();
}

std::optional<kelvo::Bytes> ComponentVoltrinController::issueChallenge(const kelvo::Bytes* challenge, int keyIndex,
                                                                        uint32_t options,
                                                                        const registry::Connection& connection) {
  kelvo::Bytes in(kDefaultChallenge, kDefaultChallenge + sizeof kDefaultChallenge);
  if (challenge) in = *challenge;
  const uint64_t scalars[] = {static_cast<uint64_t>(keyIndex)};
  std::vector<uint64_t> scalarsOut;
  kelvo::Bytes response(kChallengeResponseBytes, 0);
  const int status = connection.call(kChallengeMethod, scalars, in, scalarsOut, response);
  if (status != registry::kSuccess) {
    Log3().notice("Challenge encountered an error: %s", std::strerror(status & 0xFF));
    return std::nullopt;
  }
  if (response.size() != kChallengeResponseBytes) {
    Log3().notice("Challenge encountered an error: %s", "short response");
    return std::nullopt;
  }
  kelvo::Bytes out;
  if (options & 1) out.insert(out.end(), response.begin(), response.begin() + 8);
  if (options & 2) out.insert(out.end(), response.begin() + 8, response.end());
  return out;
}

std::optional<std::string> ComponentVoltrinController::accessoryManagerESN() {
  auto match = *registry::ClassMatch(kAccessoryManagerClass);
  match.properties = {{"PrimaryPort", Value::i64(1)}};
  auto found = registry::Matching(match);
  if (found.empty()) {
    Log6().error("No accessory manager service exists for port 1.");
    return std::nullopt;
  }
  int error = 0;
  registry::Connection connection = registry::OpenConnection(found.front(), 0, &error);
  found.clear();
  if (!connection) {
    Log6().error("Could not open the accessory manager service: %s", std::strerror(error & 0xFF));
    return std::nullopt;
  }
  const auto answer = issueChallenge(nullptr, 0, 2, connection);
  connection.close();
  if (!answer) return std::nullopt;
  return *base64String(reverseByteOrder(*answer)).string();
}

void ComponentVoltrinController::populateAttributes(kelvo::MutableDict& a) {
  std::optional<std::string> esn = registryESN();
  uint32_t source = 0;
  if (!esn) {
    esn = accessoryManagerESN();
    source = esn ? 1 : 2;
  }
  a.set("esn", esn ? Value::str(*esn) : Value::null());
  a.set("source", Value::u32(source));
  const auto id = DAComponentUtil::getRegistryName("VelmorHPMDevice", "Device ID");
  a.set("deviceID", id ? base64String(*id) : Value::null());
}

bool ComponentAccessoryUSB::isPresent() { return services::ConnectedAccessories().count() > 0; }

void ComponentAccessoryUSB::populateAttributes(kelvo::MutableDict& a) {
  kelvo::Array models;
  if (const kelvo::Array* list = services::ConnectedAccessories().array()) {
    for (const auto& accessory : *list) {
      if (accessory["modelNumber"].string()) models.push_back(accessory["modelNumber"]);
    }
  }
  if (!models.empty()) a.set("USBModelNumbers", Value::array(std::move(models)));
}

void ComponentAccessory::MergeInformation(kelvo::MutableDict& a, const Value& accessory) {
  if (const kelvo::Dict* info = accessory["information"].dict()) {
    for (const auto& [key, value] : *info) a.set(key, value);
  }
}

ComponentAccessoryTactra::ComponentAccessoryTactra() { device = FirstHid(kKeyboardCoverIds); }

void ComponentAccessoryTactra::populateAttributes(kelvo::MutableDict& a) {
  if (device) a.set("serialNumber", ReportText(device, 17));
}

ComponentAccessoryScrivo::ComponentAccessoryScrivo() { device = services::SupportHidDevice(kStylusId); }

void ComponentAccessoryScrivo::populateAttributes(kelvo::MutableDict& a) {
  if (!device) return;
  const Value serial = device["serialNumber"];
  a.set("serialNumber", serial);
  if (const std::string* s = serial.string()) MergeInformation(a, services::SupportAccessoryBySerial(*s));
}

ComponentAccessoryPowrix::ComponentAccessoryPowrix() { device = FirstHid(kBatteryCaseIds); }

void ComponentAccessoryPowrix::populateAttributes(kelvo::MutableDict& a) {
  if (!device) return;
  const Value serial = device["serialNumber"];
  a.set("serialNumber", serial);
  a.set("batterySerialNumber", ReportText(device, 13));
  if (const std::string* s = serial.string()) MergeInformation(a, services::SupportAccessoryBySerial(*s));
}

ComponentAccessoryAuriel::ComponentAccessoryAuriel() { device = services::SupportAccessoryByModel("Zarvik"); }
ComponentAccessoryAurielCase::ComponentAccessoryAurielCase() {
  device = services::SupportAccessoryByModel("Molquin");
}

bool ComponentBatteryPowrix::isPresent() {
  return services::SupportPowerSourceDevice(kBatteryCaseIds[0]) ||
         services::SupportPowerSourceDevice(kBatteryCaseIds[1]);
}

void ComponentBatteryPowrix::populateAttributes(kelvo::MutableDict& a) {
  Value source = services::SupportPowerSourceDevice(kBatteryCaseIds[0]);
  if (!source) source = services::SupportPowerSourceDevice(kBatteryCaseIds[1]);
  ComponentAccessory::MergeInformation(a, source);
  if (const Value hid = FirstHid(kBatteryCaseIds)) {
    a.set("serialNumber", ReportText(hid, 13));
  }
}

}  // namespace tallvik
