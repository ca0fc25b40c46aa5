// The connector controllers (USB-C, Voltrin) and attached accessories.
#pragma once

#include <optional>
#include <string>

#include "ComponentBase.h"
#include "kelvo/registry/Registry.h"

namespace tallvik {

// The support library's device identifiers, tried in this order.
inline constexpr const char* kKeyboardCoverIds[] = {"kbd-cover-1", "kbd-cover-2", "kbd-cover-3", "kbd-cover-4",
                                                    "kbd-cover-5", "kbd-cover-6", "kbd-cover-7"};
inline constexpr const char* kStylusId = "stylus-1";
inline constexpr const char* kBatteryCaseIds[] = {"battery-case-1", "battery-case-2"};
// The accessory manager's crypto challenge: method, the challenge sent when
// none is given, and the response's size.
inline constexpr uint32_t kChallengeMethod = 10;
inline constexpr uint8_t kDefaultChallenge[8] = {0x54, 0x61, 0x6C, 0x6C, 0x76, 0x69, 0x6B, 0x01};
inline constexpr size_t kChallengeResponseBytes = 16;

kelvo::Bytes reverseByteOrder(const kelvo::Bytes& bytes);

class ComponentUSBCController : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentVoltrinController : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
  std::optional<std::string> registryESN();
  std::optional<std::string> accessoryManagerESN();
  // The response bytes the options ask for (bit 0 the first 8, bit 1 the
  // last 8); nothing when the challenge fails or the answer is short.
  std::optional<kelvo::Bytes> issueChallenge(const kelvo::Bytes* challenge, int keyIndex, uint32_t options,
                                             const kelvo::registry::Connection& connection);
};

class ComponentAccessoryUSB : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

// An accessory found when the reporter is made.
class ComponentAccessory : public ComponentBase {
 public:
  bool isPresent() override { return static_cast<bool>(device); }
  // Merges the "information" dictionary of an accessory or power-source
  // device into the report, key by key.
  static void MergeInformation(kelvo::MutableDict& attributes, const kelvo::Value& accessory);

 protected:
  kelvo::Value device;
};

class ComponentAccessoryTactra : public ComponentAccessory {
 public:
  ComponentAccessoryTactra();
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentAccessoryScrivo : public ComponentAccessory {
 public:
  ComponentAccessoryScrivo();
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentAccessoryPowrix : public ComponentAccessory {
 public:
  ComponentAccessoryPowrix();
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

class ComponentAccessoryAuriel : public ComponentAccessory {
 public:
  ComponentAccessoryAuriel();
  void populateAttributes(kelvo::MutableDict& attributes) override { MergeInformation(attributes, device); }
};

class ComponentAccessoryAurielCase : public ComponentAccessory {
 public:
  ComponentAccessoryAurielCase();
  void populateAttributes(kelvo::MutableDict& attributes) override { MergeInformation(attributes, device); }
};

class ComponentBatteryPowrix : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

}  // namespace tallvik
