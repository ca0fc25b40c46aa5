#include "ComponentSensors.h"

#include <cctype>
#include <cstdio>

#include "DAComponentUtil.h"
#include "DeviceTree.h"
#include "Log.h"
#include "ProcessState.h"
#include "ValueFunctions.h"
#include "kelvo/facts/DeviceFacts.h"
#include "kelvo/foundation/Strings.h"
#include "kelvo/registry/Registry.h"

namespace tallvik {

using kelvo::Value;
namespace registry = kelvo::registry;

bool AnyDeviceNamed(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (findDeviceWithName(name)) return true;
  }
  return false;
}

bool DeviceFactHolds(const char* question) {
  const Value v = kelvo::facts::Answer(question);
  if (auto b = v.asBool()) return *b;
  return v.asDouble().value_or(0) != 0;
}

std::vector<std::string> parseStringToArray(const kelvo::Bytes& bytes) {
  std::vector<std::string> names;
  std::string current;
  for (uint8_t b : bytes) {
    if (b == 0) {
      names.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(b));
    }
  }
  return names;
}

std::optional<std::vector<std::string>> ComponentButtonBase::detectButtons() {
  const std::string source = std::string(registry::kServicePlane) + ":name";
  const kelvo::Bytes name = {'b', 'u', 't', 't', 'o', 'n', 's', 0};
  std::vector<registry::Handle> handles;
  int found = 0;
  if (FindDevicesWithProp(source.c_str(), &name, &handles, 30, &found) != 0 || handles.empty()) {
    Log6().error("The buttons entry is not in the registry.");
    return std::nullopt;
  }
  const auto properties = registry::AllProperties(handles.front());
  if (!properties) {
    Log6().error("Could not read the properties of the buttons entry.");
    return std::nullopt;
  }
  auto it = properties->find("button-names");
  if (it == properties->end() || !it->second.bytes()) return std::vector<std::string>();
  return parseStringToArray(*it->second.bytes());
}

bool ComponentButtonBase::hasButton(const char* name) {
  buttonsDetected = detectButtons();
  if (!buttonsDetected) return false;
  for (const auto& b : *buttonsDetected) {
    if (b == name) return true;
  }
  return false;
}

bool ComponentALS::isPresent() {
  return DAComponentUtil::registryNameExists("als") || AnyDeviceNamed({"als", "als-i2c3"});
}

std::optional<std::string> ComponentALS::serialNumber() {
  const auto bytes = DAComponentUtil::getRegistryName("product", "ambient-light-sensor-serial-num");
  if (!bytes) return std::nullopt;
  // Bytes that are not UTF-8 decode to no serial number (as a string they
  // would make the report's dictionary unencodable).
  std::string serial = textOfBytes(*bytes);
  if (!kelvo::isValidUtf8(serial)) return std::nullopt;
  return serial;
}

void ComponentALS::populateAttributes(kelvo::MutableDict& a) {
  if (auto serial = serialNumber(); serial && !serial->empty()) a.set("serialNumber", Value::str(*serial));
}

std::string parseHIDLocationID(int32_t id) {
  const auto u = static_cast<uint32_t>(id);
  const int top = static_cast<int>(u >> 24);
  char buf[24];
  if (top < 0x80 && std::isprint(top)) {
    std::snprintf(buf, sizeof buf, "%c%c%c%c", top, static_cast<int>((u >> 16) & 0xFF),
                  static_cast<int>((u >> 8) & 0xFF), static_cast<int>(u & 0xFF));
  } else {
    std::snprintf(buf, sizeof buf, "%3ld ", static_cast<long>(id));
  }
  return buf;
}

bool ComponentSensorTemperature::systemClientSetup() {
  if (!HIDEventSystem) HIDEventSystem = kelvo::services::HidEventSystemClient::create();
  if (!HIDEventSystem) {
    Log6().error("[ERROR] - Could not create HID event system.");
    return false;
  }
  HIDEventSystem->setMatching({{"PrimaryUsagePage", Value::i64(0xFF00)}, {"PrimaryUsage", Value::i64(5)}});
  return true;
}

bool ComponentSensorTemperature::isPresent() {
  if (!systemClientSetup()) return false;
  const bool present = HIDEventSystem->services().has_value();
  systemClientRelease();
  return present;
}

Value ComponentSensorTemperature::celsiusTemperatureFromService(const kelvo::services::HidServiceInfo& service) {
  const auto event = service.copyEvent(kelvo::services::kHidTemperatureEventType);
  if (!event) return Value::null();
  return Value::f64(event->doubleValue(kelvo::services::kHidTemperatureField));
}

kelvo::Dict ComponentSensorTemperature::temperatureData() {
  kelvo::Dict out;
  if (!systemClientSetup()) return out;
  if (const auto services = HIDEventSystem->services()) {
    for (const auto& service : *services) {
      auto it = service.properties.find("LocationID");
      if (it == service.properties.end() || !it->second.asInt()) continue;
      const int64_t location = *it->second.asInt();
      if (location < INT32_MIN || location > INT32_MAX || location == -1) continue;
      out[parseHIDLocationID(static_cast<int32_t>(location))] = celsiusTemperatureFromService(service);
    }
  }
  systemClientRelease();
  return out;
}

void ComponentSensorTemperature::populateAttributes(kelvo::MutableDict& a) { a.merge(temperatureData()); }

std::optional<std::string> ComponentMotionCoprocessor::motionCoprocessorServiceName() {
  auto& cached = Process().motionCoprocessorName;
  if (cached) return cached;
  const std::pair<const char*, const char*> kinds[] = {
      {"movra", "VelmorMovraProcessor"}, {"lumbre", "lumbre"}, {"KavrenApp", "KavrenApp"}};
  for (const auto& [entry, name] : kinds) {
    if (findDeviceWithName(entry)) return cached = std::string(name);
  }
  return std::nullopt;
}

uint64_t ComponentMotionCoprocessor::movraState() {
  const auto name = motionCoprocessorServiceName();
  const auto bytes = name ? DAComponentUtil::getRegistryClass(*name, "movra-state") : std::nullopt;
  if (!bytes || bytes->size() < 8) return 1;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | (*bytes)[i];
  return v;
}

bool ComponentMotionCoprocessor::pingMovraMotionCoprocessor() {
  if (movraState() == 1) return false;
  auto services = registry::Matching(*registry::ClassMatch("VelmorMovraProcessor"));
  if (services.empty()) return false;
  int error = 0;
  registry::Connection connection = registry::OpenConnection(services.front(), 0, &error);
  if (!connection) return false;
  std::vector<uint64_t> scalars;
  std::vector<uint8_t> none;
  const int status = connection.call(4, {}, {}, scalars, none);
  connection.close();
  return status == registry::kSuccess;
}

bool ComponentMotionCoprocessor::isPresent() {
  const auto name = motionCoprocessorServiceName();
  if (!name) return false;
  if (*name == "VelmorMovraProcessor") return pingMovraMotionCoprocessor();
  return true;
}

}  // namespace tallvik
