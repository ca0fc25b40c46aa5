// A HID service: one device interface the event system knows, with its
// registry id (the sender id of its events) and its properties.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kelvo/foundation/Value.h"

namespace kelvo::hid {

class HIDService {
 public:
  HIDService(uint64_t registryID, kelvo::Dict properties);

  uint64_t registryID() const { return registryID_; }

  // True when any entry of "DeviceUsagePairs" ({"DeviceUsagePage",
  // "DeviceUsage"}) or the "PrimaryUsagePage"/"PrimaryUsage" pair is the given one.
  bool conformsTo(uint32_t usagePage, uint32_t usage) const;

  kelvo::Value propertyForKey(const std::string& key) const { return properties_.get(key); }
  // Sets a property; answers what the device answers (true unless a test
  // scripted a refusal for the key, in which case nothing changes).
  bool setPropertyForKey(const kelvo::Value& value, const std::string& key);
  const kelvo::Dict& properties() const { return properties_.entries(); }

  // Every property write, in order, with the answer it got.
  struct Write {
    std::string key;
    kelvo::Value value;
    bool answer;
  };
  const std::vector<Write>& writes() const { return writes_; }
  void refuseWrites(const std::string& key) { refused_.insert(key); }

  std::string description() const;

 private:
  uint64_t registryID_;
  kelvo::MutableDict properties_;
  std::vector<Write> writes_;
  std::set<std::string> refused_;
};

using HIDServiceRef = std::shared_ptr<HIDService>;

// A client connection of the event system (an application or a daemon).
class HIDConnection {
 public:
  HIDConnection(uint64_t id, std::string name, std::set<std::string> entitlements = {})
      : id_(id), name_(std::move(name)), entitlements_(std::move(entitlements)) {}
  uint64_t id() const { return id_; }
  const std::string& name() const { return name_; }
  bool hasEntitlement(const std::string& entitlement) const { return entitlements_.count(entitlement) != 0; }
  std::string description() const { return "HIDConnection " + std::to_string(id_) + " (" + name_ + ")"; }

 private:
  uint64_t id_;
  std::string name_;
  std::set<std::string> entitlements_;
};

using HIDConnectionRef = std::shared_ptr<HIDConnection>;

// The entitlement a client needs to write a service's filter properties.
inline constexpr const char* kHIDServicePropertyEntitlement = "com.kelvo.hid.service-properties";

}  // namespace kelvo::hid
