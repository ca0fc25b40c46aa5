// What the capture filter finds of its camera module: the layout of the
// module's calibration memory (where its four sections and the display
// ambient-light window lie) and the window itself, a bounded view of the
// memory at a fixed offset. The discovery itself is the filter's
// (`camera/ic_capture_oska.h`).
#pragma once

#include <cstdint>

#include "camera/device_driver.h"

class CNVStorageON24LS128_256;

// The sections of a calibration-memory layout, in the 1024-byte blocks
// the memory holds: serial number, colour calibration, lens shading,
// defect pixels.
struct sICNvmLayout {
  static constexpr unsigned kSections = 4;
  static constexpr uint32_t kBlock = 1024, kBlocks = 4, kWindowOffset = 526;
  uint32_t layout = 255;       // 1 to 4, else 255 (nothing to load)
  uint32_t offset[kSections] = {};
  uint32_t size[kSections] = {};   // the bytes loaded
  uint32_t parsed[kSections] = {}; // the section's size
  uint32_t window = 0;         // the ambient-light window's size
  bool Loads() const { return layout >= 1 && layout <= 4; }
};

// The layout of a memory by the format its first bytes give: 1 to 3 the
// first three layouts, 4 the fourth; anything else 255.
sICNvmLayout CICNvmLayoutOf(uint32_t format);

// The display's ambient-light calibration: `size` bytes of the memory from
// `base`. Reads and writes outside the window are refused (0) without
// touching the memory or the caller's data.
class CNVStorageWindow : public CDeviceDriver {
 public:
  CNVStorageWindow(char const* name, CObject* parent, CNVStorageON24LS128_256* storage, uint32_t base,
                   uint32_t size);
  int Reset() override { return 0; }
  int Standby(bool) override { return 0; }
  virtual uint32_t Read(int offset, uint8_t* data, uint32_t length);
  virtual uint32_t Write(int offset, uint8_t const* data, uint32_t length);
  virtual uint32_t Size() const { return size; }

 private:
  bool Inside(int offset, uint32_t length) const;
  CNVStorageON24LS128_256* storage;
  uint32_t base, size;
};
