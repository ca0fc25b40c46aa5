// Device-tree search: entries of a plane whose property equals a byte
// string, and the value conversions it uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelvo/foundation/Value.h"
#include "kelvo/registry/Registry.h"

namespace tallvik {

inline constexpr size_t kMaxPlaneName = 64;
inline constexpr size_t kMaxPropertyKey = 128;

// `source` is "<plane>:<property key>" or a key alone (plane "DeviceTree").
// Stores up to `capacity` matching handles and writes the number of matches
// (which may exceed `capacity`) to `found`. A name matches only when it has
// exactly the property's bytes (device-tree names carry their terminating
// zero). Status 0 on success, 1 for bad arguments.
int FindDevicesWithProp(const char* source, const kelvo::Bytes* name, std::vector<kelvo::registry::Handle>* handles,
                        int capacity, int* found);

// True when the service plane has an entry whose "name" is `name`.
bool findDeviceWithName(std::string_view name);

size_t DT_ValueSize(const kelvo::Value& value);
int DT_ConvertValueToBuffer(const kelvo::Value& value, uint8_t* buffer, size_t& length);

}  // namespace tallvik
