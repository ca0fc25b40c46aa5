// The device's flash storage: sizes, the storage controller's serial number
// and the NAND health summary.
#pragma once

#include "ComponentBase.h"

namespace tallvik {

// Keys of the device fact "DiskUsage".
inline constexpr const char* kDiskUsageAvailableKey = "AmountDataAvailable";
inline constexpr const char* kDiskUsageCapacityKey = "TotalDiskCapacity";

class ComponentStorage : public ComponentBase {
 public:
  bool isPresent() override { return true; }
  void populateAttributes(kelvo::MutableDict& attributes) override;
};

}  // namespace tallvik
