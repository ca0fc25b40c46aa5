/*
 * Matches a service against usage pairs and keeps its properties together with a log of attempted
 * writes.
 */
#include "kelvo/hid/HIDService.h"

#include "kelvo/foundation/TextForm.h"

namespace kelvo::hid {

HIDService::HIDService(uint64_t registryID, kelvo::Dict properties)
    : registryID_(registryID), properties_(std::move(properties)) {}

bool HIDService::conformsTo(uint32_t usagePage, uint32_t usage) const {
  auto matches = [&](const kelvo::Value& page, const kelvo::Value& use) {
    return page.asUInt() == usagePage && use.asUInt() == usage;
  };
  if (matches(properties_.get("PrimaryUsagePage"), properties_.get("PrimaryUsage"))) return true;
  // A value that is not a list gives a null array, so a malformed property simply fails to match.
  if (const kelvo::Array* pairs = properties_.get("DeviceUsagePairs").array()) {
    for (const kelvo::Value& pair : *pairs) {
      if (matches(pair.get("DeviceUsagePage"), pair.get("DeviceUsage"))) return true;
    }
  }
  return false;
}

bool HIDService::setPropertyForKey(const kelvo::Value& value, const std::string& key) {
  const bool answer = refused_.count(key) == 0 && static_cast<bool>(value);
  // Refused writes are logged too, but only an accepted one changes properties_. A value that
  // tests false is refused whatever its key.
  writes_.push_back({key, value, answer});
  if (answer) properties_.set(key, value);
  return answer;
}

std::string HIDService::description() const {
  return "HIDService " + std::to_string(registryID_) + " " + kelvo::describe(properties_.value());
}

}  // namespace kelvo::hid
