#include "DeviceTree.h"

#include <cstring>
#include <string>

#include "Log.h"

namespace tallvik {

using kelvo::Kind;
using kelvo::Num;
using kelvo::Value;
namespace registry = kelvo::registry;

namespace {

constexpr int kMaxRestarts = 8;

size_t NumberSize(Num num) {
  switch (num) {
    case Num::Bool: case Num::I8: case Num::U8: return 1;
    case Num::I16: case Num::U16: return 2;
    case Num::I32: case Num::U32: case Num::Float: return 4;
    default: return 8;
  }
}

// One walk of the plane; false when the registry changed under it.
bool Walk(std::string_view plane, std::string_view key, const kelvo::Bytes* name,
          std::vector<registry::Handle>& handles, int capacity, int& found, int& status) {
  const uint64_t generation = registry::RegistryGeneration();
  auto entries = registry::PlaneEntries(plane);
  if (!entries) {
    status = 1;
    return true;
  }
  for (auto& entry : *entries) {
    if (registry::RegistryGeneration() != generation) return false;
    const Value v = registry::Property(entry, key);
    if (!v) continue;
    size_t size = DT_ValueSize(v);
    if (size == 0) continue;  // a value with no bytes names nothing; later entries still count
    std::vector<uint8_t> bytes(size);
    status = DT_ConvertValueToBuffer(v, bytes.data(), size);
    if (status != 0) continue;
    if (name && (name->size() != size || std::memcmp(name->data(), bytes.data(), size) != 0)) continue;
    ++found;
    if (static_cast<int>(handles.size()) < capacity) handles.push_back(std::move(entry));
  }
  return registry::RegistryGeneration() == generation;
}

}  // namespace

size_t DT_ValueSize(const Value& value) {
  switch (value.kind()) {
    case Kind::Number: return value.isAbsent() ? 0 : NumberSize(value.num());
    case Kind::String: return value.string()->size();
    case Kind::Data: return value.bytes()->size();
    default: return 0;
  }
}

int DT_ConvertValueToBuffer(const Value& value, uint8_t* buffer, size_t& length) {
  const size_t size = DT_ValueSize(value);
  if (!value.isNumber() && !value.is(Kind::String) && !value.is(Kind::Data)) return 1;
  if (buffer == nullptr || length == 0 || length < size) {
    Log6().error("Could not convert CFTypeRef to value");
    return 1;
  }
  if (value.isBool()) {
    buffer[0] = *value.asBool() ? 1 : 0;
  } else if (value.isNumber()) {
    uint64_t bits = 0;
    if (value.num() == Num::Float) {
      const float f = static_cast<float>(*value.asDouble());
      std::memcpy(&bits, &f, sizeof f);
    } else if (value.num() == Num::Double) {
      const double d = *value.asDouble();
      std::memcpy(&bits, &d, sizeof d);
    } else {
      bits = value.asUInt() ? *value.asUInt() : static_cast<uint64_t>(*value.asInt());
    }
    for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<uint8_t>(bits >> (8 * i));
  } else if (const std::string* s = value.string()) {
    // Legacy 8-bit text: a character outside it ends the copy.
    for (size_t i = 0; i < s->size(); ++i) {
      if (static_cast<unsigned char>((*s)[i]) >= 0x80) break;
      buffer[i] = static_cast<uint8_t>((*s)[i]);
    }
  } else {
    std::memcpy(buffer, value.bytes()->data(), size);
  }
  length = size;
  return 0;
}

int FindDevicesWithProp(const char* source, const kelvo::Bytes* name, std::vector<registry::Handle>* handles,
                        int capacity, int* found) {
  // "plane:key", or a key alone in the device-tree plane.
  const std::string_view text = source != nullptr ? source : "";
  std::string_view plane = registry::kDeviceTreePlane;
  std::string_view key = text;
  if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    plane = text.substr(0, colon);
    key = text.substr(colon + 1);
  }
  if (found == nullptr || source == nullptr || handles == nullptr || capacity <= 0 || plane.size() > kMaxPlaneName ||
      key.size() > kMaxPropertyKey) {
    Log6().error("Could not find devices with property.");
    return 1;
  }
  int status = 0;
  for (int attempt = 0; attempt <= kMaxRestarts; ++attempt) {
    handles->clear();
    int count = 0;
    status = 0;
    if (Walk(plane, key, name, *handles, capacity, count, status)) {
      *found = count;
      return status;
    }
  }
  *found = 0;
  handles->clear();
  return 1;
}

bool findDeviceWithName(std::string_view name) {
  const std::string source = std::string(registry::kServicePlane) + ":name";
  kelvo::Bytes wanted(name.begin(), name.end());
  wanted.push_back(0);
  std::vector<registry::Handle> handles;
  int found = 0;
  const bool ok = FindDevicesWithProp(source.c_str(), &wanted, &handles, 10, &found) == 0 && found > 0;
  const std::string shown(name);
  Log6().debug(ok ? "%s found." : "%s not found.", shown);
  return ok;
}

}  // namespace tallvik
