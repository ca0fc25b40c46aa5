// The short-range radios (Wi-Fi, Bluetooth, contactless payment,
// ultra-wideband) and the cellular baseband.
#pragma once

#include <memory>
#include <mutex>

#include "ComponentBase.h"

namespace tallvik {

inline constexpr int64_t DAWiFiDeviceCountUnknown = -1;
inline constexpr const char* kSecondSimStatusQuestion = "q.SecondSIMStatus";
inline constexpr const char* kSecondSimTrayStatusQuestion = "q.SecondSIMTrayStatus";
// The longest the boot-health answer is waited for.
inline constexpr double kBootHealthWaitSeconds = 30;

class ComponentWiFi : public ComponentBase {
 public:
  bool isPresent() override { return wifiDeviceCount() > 0; }
  void populateAttributes(kelvo::MutableDict& attributes) override;
  int64_t wifiDeviceCount();
};

class ComponentBluetooth : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentTapvale : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentUltraWideBand : public ComponentBase {
 public:
  bool isPresent() override;
};

class ComponentBaseband : public ComponentBase, public std::enable_shared_from_this<ComponentBaseband> {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;

 private:
  kelvo::Value preflight() const;
  // Written by the boot-health answer, which may come on the global queue
  // after the wait gave up.
  mutable std::mutex mutex_;
  kelvo::Value preflightData;
};

}  // namespace tallvik
