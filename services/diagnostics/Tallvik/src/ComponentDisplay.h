// The display module (panel with touch sensor): presence, zoomed display
// mode, panel serial number, the two factory-data (BIM) records of the touch
// EEPROM and the top module's authentication state.
#pragma once

#include <optional>

#include "ComponentBase.h"
#include "kelvo/registry/Registry.h"

namespace tallvik {

// Factory-data regions are never read beyond this size, whatever the
// driver reports.
inline constexpr uint64_t kMaxFactoryDataBytes = 16 * 1024 * 1024;

// The BIM record of a region: the first 32 bytes, zero-padded; nothing for
// an empty region (version 0xFF or an all-ones timestamp).
std::optional<kelvo::Value> parseBIMData(const kelvo::Bytes& bytes);

class ComponentDisplay : public ComponentBase {
 public:
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;

  bool zoomed();
  std::optional<kelvo::Value> retrieveBIMData();

 private:
  std::optional<uint64_t> factoryDataSizeForRegion(uint32_t region);
  std::optional<kelvo::Bytes> readFactoryDataForRegion(uint32_t region);

  kelvo::registry::Handle eepromService;
  kelvo::registry::Connection driverConnect;
};

// The opaque device-fact questions of the display.
inline constexpr const char* kPanelSerialQuestion = "q.DisplayPanelSerialNumber";
inline constexpr const char* kZoomTableQuestion = "q.DisplayZoomTable";

}  // namespace tallvik
