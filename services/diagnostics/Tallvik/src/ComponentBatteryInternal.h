// The internal battery: the gas gauge, power source and power-log queries
// (ComponentBatteryInternalBase), plus the power-log summaries, shutdown
// log, authentication, factory serial, mitigation state and repair data
// (ComponentBatteryInternal).
#pragma once

#include <optional>
#include <string_view>

#include "ComponentBase.h"
#include "kelvo/registry/Registry.h"

namespace tallvik {

// Each history query waits at most this long for its answer.
inline constexpr double kHistoryWaitSeconds = 10;
inline constexpr int kPowerLogCategory = 32;
inline constexpr const char* kBatteryAuthQuestion = "q.BatteryAuthSupported";
inline constexpr const char* kMitigationNotification = "com.velmor.thermalmonitor.ageAwareMitigationState";

class ComponentBatteryInternalBase : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;

  kelvo::Value serialNumber();
  kelvo::Value fbsn();
  kelvo::Dict generatePowerSourceData();
  kelvo::Dict generateMitigationState();
  std::optional<kelvo::Dict> generateMaxMinAvgCapacity();
  std::optional<kelvo::Dict> generateTempuratureData();
  std::optional<kelvo::Dict> generateUPOStepper();
  std::optional<kelvo::Dict> generateBatteryConfig();

  // The parts of `text` between `separator`s, each as a signed 16-bit
  // number: the part's integer value, truncated to 16 bits.
  static kelvo::Array stringToSInt16Array(std::string_view text, std::string_view separator);

 protected:
  // All properties of the first service `matching` finds, with `extraKey`
  // read on its own and added when it is a dictionary.
  static std::optional<kelvo::Dict> _nodePropertiesForServiceMatching(
      const std::optional<kelvo::registry::Match>& matching, std::string_view extraKey = {});
  static std::optional<kelvo::Dict> powerSourceNode();
  // The four gas-gauge keys of the power-source node; nothing when the
  // node could not be read.
  static std::optional<kelvo::Dict> getGasGaugeData(const std::optional<kelvo::Dict>& node);

 private:
  void addCycleCountHistory(kelvo::MutableDict& attributes);
  void addHeatMaps(kelvo::MutableDict& attributes);
};

class ComponentBatteryInternal : public ComponentBatteryInternalBase {
 public:
  void populateAttributes(kelvo::MutableDict& attributes) override;
  void populatePLQueryAttributes(kelvo::MutableDict& attributes);
  kelvo::Dict generateCoreRepairData();
};

}  // namespace tallvik
