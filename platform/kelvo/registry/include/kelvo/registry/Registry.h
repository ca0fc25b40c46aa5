// The hardware registry: a tree of driver services, each with a class (and
// base classes), a name, compatible names and a dictionary of properties,
// seen through planes ("Service" and "DeviceTree"). Drivers answer method
// calls through connections.
//
// The registry holds one fixture world at a time (SetRegistryFixture), in
// the text form:
//   {"entries": [{"id": 7, "class": "PMPowerSource", "superclasses": ["PowerSource"],
//                 "name": "battery", "compatible": ["smart-battery"],
//                 "properties": {...},
//                 "planes": {"Service": 0, "DeviceTree": 3},   // parent id per plane, 0 = root
//                 "driver": {"kind": "touchEEPROM", ...}}]}
// Every entry is in the "Service" plane; it is in another plane only when
// "planes" names it. Every entry's classes include kBaseServiceClass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/foundation/Value.h"

namespace kelvo::registry {

inline constexpr const char* kServicePlane = "Service";
inline constexpr const char* kDeviceTreePlane = "DeviceTree";
inline constexpr const char* kBaseServiceClass = "KelvoService";

// Installs the world (an absent value empties the registry). Bumps the
// generation, so a running plane walk sees the change.
void SetRegistryFixture(const Value& fixture);
// Changes the registry as a hot-plug would: counts as a change for walks.
void BumpRegistryGeneration();
uint64_t RegistryGeneration();

// A handle of one entry; releasing it is the destructor's job. Handles are
// counted so tests can check that none leak.
class Handle {
 public:
  Handle() = default;
  explicit Handle(uint64_t id);
  Handle(const Handle& other);
  Handle& operator=(const Handle& other);
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  ~Handle();
  explicit operator bool() const { return id_ != 0; }
  uint64_t id() const { return id_; }
  void reset();

 private:
  uint64_t id_ = 0;
};
size_t LiveHandleCount();

// The registry's query form. A class match names a class; a name match an
// entry name or compatible name. `nameMatch` narrows either to entries whose
// name or compatible names include one of its keys mapped to true
// ("NameMatch"), and
// `properties` to entries whose properties hold those values.
struct Match {
  std::optional<std::string> className;
  std::optional<std::string> name;
  Dict nameMatch;
  Dict properties;
};
// Nothing when no matching dictionary can be made (an empty name).
std::optional<Match> ClassMatch(std::string_view className);
std::optional<Match> NameMatch(std::string_view name);

// Every matching entry, in fixture order.
std::vector<Handle> Matching(const Match& match);

// Entry data; absent or nothing for a released or unknown handle.
std::string EntryClass(const Handle& h);
std::string EntryName(const Handle& h);
// One property of the entry itself.
Value Property(const Handle& h, std::string_view key);
// All properties; nothing when the fixture marks the entry "propertiesFail".
std::optional<Dict> AllProperties(const Handle& h);
// A property of the entry or, searching recursively, its parents or its
// children in `plane` (the entry's own value first).
enum class Search { Parents, Children };
Value SearchProperty(const Handle& h, std::string_view plane, std::string_view key, Search direction);

// Depth-first walk of a plane from its roots, in fixture order; nothing for
// an unknown plane.
std::optional<std::vector<Handle>> PlaneEntries(std::string_view plane);

// A driver answers calls on a connection. Scalar outputs and the structure
// output are filled by the driver; `structOut` arrives sized to the room the
// caller gives and the driver resizes it to the bytes it wrote (it must not
// grow it).
class Driver {
 public:
  virtual ~Driver() = default;
  virtual int call(uint32_t method, std::span<const uint64_t> scalarsIn, std::span<const uint8_t> structIn,
                   std::vector<uint64_t>& scalarsOut, std::vector<uint8_t>& structOut) = 0;
};
using DriverFactory = std::function<std::unique_ptr<Driver>(const Value& config)>;
// Drivers by the "kind" of an entry's "driver" fixture.
void RegisterDriverKind(std::string kind, DriverFactory factory);

inline constexpr int kSuccess = 0;
inline constexpr int kErrorNoDevice = static_cast<int>(0xE00002C0);
inline constexpr int kErrorUnsupported = static_cast<int>(0xE00002C7);
inline constexpr int kErrorBadArgument = static_cast<int>(0xE00002C2);

class Connection {
 public:
  Connection() = default;
  explicit Connection(std::shared_ptr<Driver> driver) : driver_(std::move(driver)) {}
  explicit operator bool() const { return driver_ != nullptr; }
  int call(uint32_t method, std::span<const uint64_t> scalarsIn, std::span<const uint8_t> structIn,
           std::vector<uint64_t>& scalarsOut, std::vector<uint8_t>& structOut) const;
  // Closing; the fixture may make it fail ("closeError").
  int close();

 private:
  std::shared_ptr<Driver> driver_;
  int closeError_ = kSuccess;
  friend Connection OpenConnection(const Handle&, uint32_t, int*);
};
// Opens a connection of `type`; an empty connection and `error` set when the
// entry has no driver or its fixture has "openError".
Connection OpenConnection(const Handle& h, uint32_t type, int* error);

}  // namespace kelvo::registry
