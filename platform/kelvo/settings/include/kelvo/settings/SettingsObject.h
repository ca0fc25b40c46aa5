// Typed settings with defaults, child settings objects and key-path observers.
//
// A settings class derives from `SettingsObject` and declares its keys as
// members, in declaration order:
//
//   Setting<double> systemPointerSize{this, "systemPointerSize", 19.0, "pt"};
//   Child<SpringAnimationSettings> standardShapeAnimationSettings{this, "standardShapeAnimationSettings"};
//
// Objects are made with `MakeSettings<T>()`, which runs the defaults hook
// `setDefaultValues` once construction is complete; `restoreDefaultValues`
// runs it again. A key declared with its default (and its unit) gets that
// default from the base's hook; a key declared without one keeps T{} until
// the derived hook sets it. Keys are also reachable by name (`valueForKey`,
// `setValueForKey`), which the settings module uses to bind its rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo::settings {

// The value of one scalar key. A key has one kind for life: a set with
// another kind is refused.
using SettingValue = std::variant<bool, int64_t, double>;

class SettingsObject;

// Handle of a key-path observation; dropping it ends the observation.
using ObservationToken = std::shared_ptr<void>;

class SettingsObject {
 public:
  SettingsObject(const SettingsObject&) = delete;
  SettingsObject& operator=(const SettingsObject&) = delete;
  virtual ~SettingsObject() = default;

  // The defaults hook: every derived class first calls its base's, then sets
  // its own keys. The base sets each key declared with a default to it.
  virtual void setDefaultValues();
  void restoreDefaultValues() { setDefaultValues(); }

  // Scalar keys of this object, in declaration order.
  std::vector<std::string> keys() const;
  // Child keys of this object, in declaration order.
  std::vector<std::string> childKeys() const;

  // Reads or writes a scalar key given as a dotted key path ("a.b" reaches key
  // b of child a). None, or false, for an unknown key or a value of the
  // wrong kind.
  std::optional<SettingValue> valueForKeyPath(std::string_view keyPath) const;
  bool setValueForKeyPath(std::string_view keyPath, SettingValue value);
  // The child named by a dotted key path, or null.
  SettingsObject* childForKeyPath(std::string_view keyPath) const;

  // Calls `observer` with the changed key path after every change of a key
  // at or below `keyPath` (a key of this object, a child, or a child's key).
  // An empty key path observes every key. A set that writes the value
  // already held is no change.
  ObservationToken addKeyPathObserver(std::string keyPath, std::function<void(const std::string&)> observer);

 protected:
  SettingsObject() = default;

 private:
  template <typename T>
  friend class Setting;
  template <typename T>
  friend class Child;

  struct Slot {
    std::string key;
    SettingValue* value = nullptr;      // scalar keys
    std::optional<SettingValue> fallback;  // the declared default, if any
    SettingsObject* child = nullptr;    // child keys
  };
  struct Observer {
    std::string keyPath;
    std::function<void(const std::string&)> callback;
  };

  void declare(Slot slot);
  const Slot* find(std::string_view key) const;
  void didChange(const std::string& keyPath);

  std::vector<Slot> slots_;
  std::vector<std::weak_ptr<Observer>> observers_;
  SettingsObject* parent_ = nullptr;
  std::string keyInParent_;
};

// One scalar key of type bool, int64_t or double.
template <typename T>
class Setting {
 public:
  Setting(SettingsObject* owner, const char* key) : owner_(owner), key_(key) {
    owner->declare({key_, &value_, std::nullopt, nullptr});
  }
  // A key with its default, and the unit its value is in ("s", "pt",
  // "px/s", "deg"; empty for none).
  Setting(SettingsObject* owner, const char* key, T fallback, const char* unit = "")
      : owner_(owner), key_(key), value_(fallback), default_(fallback), unit_(unit) {
    owner->declare({key_, &value_, SettingValue(fallback), nullptr});
  }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

  T operator()() const { return std::get<T>(value_); }
  T defaultValue() const { return default_; }
  const char* unit() const { return unit_; }
  void set(T value) {
    if (std::get<T>(value_) == value) return;
    value_ = value;
    owner_->didChange(key_);
  }

 private:
  SettingsObject* owner_;
  std::string key_;
  SettingValue value_ = T{};
  T default_{};
  const char* unit_ = "";
};

// One child settings object, which exists as long as its owner.
template <typename T>
class Child {
 public:
  Child(SettingsObject* owner, const char* key) {
    child_.parent_ = owner;
    child_.keyInParent_ = key;
    owner->declare({key, nullptr, std::nullopt, &child_});
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  T* operator->() { return &child_; }
  const T* operator->() const { return &child_; }
  T& operator*() { return child_; }
  const T& operator*() const { return child_; }

 private:
  T child_;
};

// Makes a settings object and runs its defaults hook.
template <typename T>
std::shared_ptr<T> MakeSettings() {
  auto settings = std::make_shared<T>();
  settings->setDefaultValues();
  return settings;
}

}  // namespace kelvo::settings
