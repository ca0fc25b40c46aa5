/*
 * Stores an object's keys as slots that point at its `Setting` and `Child` members, and reads,
 * writes and observes them by name. Key paths are resolved one object at a time through `find`. A
 * changed value is written first and then reported to `didChange`, which calls this object's
 * observers and passes the change up to the parent.
 */
#include "kelvo/settings/SettingsObject.h"

#include <algorithm>

namespace kelvo::settings {

// Called by the members' constructors, which gives the slots their declaration order. The pointers
// stay valid because settings objects and their members cannot be copied.
void SettingsObject::declare(Slot slot) { slots_.push_back(std::move(slot)); }

void SettingsObject::setDefaultValues() {
  for (const Slot& slot : slots_) {
    // Passes over children, keys without a declared default, and keys already at their default,
    // which would be no change to report.
    if (slot.value == nullptr || !slot.fallback || *slot.value == *slot.fallback) continue;
    *slot.value = *slot.fallback;
    didChange(slot.key);
  }
}

const SettingsObject::Slot* SettingsObject::find(std::string_view key) const {
  for (const Slot& slot : slots_) {
    if (slot.key == key) return &slot;
  }
  return nullptr;
}

std::vector<std::string> SettingsObject::keys() const {
  std::vector<std::string> out;
  for (const Slot& slot : slots_) {
    if (slot.value) out.push_back(slot.key);
  }
  return out;
}

std::vector<std::string> SettingsObject::childKeys() const {
  std::vector<std::string> out;
  for (const Slot& slot : slots_) {
    if (slot.child) out.push_back(slot.key);
  }
  return out;
}

// Follows one name per round: "a.b" finds child a, then child b inside it. An empty path returns
// this object, and a scalar key on the way gives null.
SettingsObject* SettingsObject::childForKeyPath(std::string_view keyPath) const {
  const SettingsObject* object = this;
  while (!keyPath.empty()) {
    size_t dot = keyPath.find('.');
    const Slot* slot = object->find(keyPath.substr(0, dot));
    if (!slot || !slot->child) return nullptr;
    object = slot->child;
    keyPath = dot == std::string_view::npos ? std::string_view() : keyPath.substr(dot + 1);
  }
  return const_cast<SettingsObject*>(object);
}

std::optional<SettingValue> SettingsObject::valueForKeyPath(std::string_view keyPath) const {
  size_t dot = keyPath.rfind('.');
  // Split at the last dot: for "a.b.c" the owner is "a.b" and the key "c".
  const SettingsObject* owner = dot == std::string_view::npos ? this : childForKeyPath(keyPath.substr(0, dot));
  if (!owner) return std::nullopt;
  const Slot* slot = owner->find(dot == std::string_view::npos ? keyPath : keyPath.substr(dot + 1));
  if (!slot || !slot->value) return std::nullopt;
  return *slot->value;
}

bool SettingsObject::setValueForKeyPath(std::string_view keyPath, SettingValue value) {
  size_t dot = keyPath.rfind('.');
  SettingsObject* owner = dot == std::string_view::npos ? this : childForKeyPath(keyPath.substr(0, dot));
  if (!owner) return false;
  const Slot* slot = owner->find(dot == std::string_view::npos ? keyPath : keyPath.substr(dot + 1));
  // The index is the kind held by the variant, so an integer 1 is refused for a double key and not
  // converted.
  if (!slot || !slot->value || slot->value->index() != value.index()) return false;
  if (*slot->value != value) {
    *slot->value = value;
    owner->didChange(slot->key);
  }
  return true;
}

ObservationToken SettingsObject::addKeyPathObserver(std::string keyPath,
                                                    std::function<void(const std::string&)> observer) {
  auto entry = std::make_shared<Observer>(Observer{std::move(keyPath), std::move(observer)});
  // The list holds a weak pointer, so the returned token is the owner; a caller that drops it at
  // once observes nothing.
  observers_.push_back(entry);
  return entry;
}

void SettingsObject::didChange(const std::string& keyPath) {
  // Observers may end their own observation from the callback: call a
  // snapshot of the live ones.
  std::vector<std::shared_ptr<Observer>> live;
  std::erase_if(observers_, [](const std::weak_ptr<Observer>& o) { return o.expired(); });
  for (const auto& weak : observers_) {
    // The strong pointers keep these observers alive through the loop, so one whose token is
    // dropped by an earlier callback is still called this time.
    if (auto observer = weak.lock()) live.push_back(std::move(observer));
  }
  for (const auto& observer : live) {
    const std::string& watched = observer->keyPath;
    // The dot after the prefix matters: watching "a" matches "a.b" but not "ab".
    bool below = watched.empty() || keyPath == watched ||
                 (keyPath.size() > watched.size() && keyPath.compare(0, watched.size(), watched) == 0 &&
                  keyPath[watched.size()] == '.');
    if (below) observer->callback(keyPath);
  }
  // The parent sees the path from its own level: "response" in child "spring" arrives as
  // "spring.response". Inner observers are called before outer ones.
  if (parent_) parent_->didChange(keyInParent_ + "." + keyPath);
}

}  // namespace kelvo::settings
