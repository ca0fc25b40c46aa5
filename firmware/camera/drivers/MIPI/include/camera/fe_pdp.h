// The front end's phase-detection pixel correction block (`CPDPDrvWendo`),
// beside the other front-end blocks (camera/fe_blocks.h); its own header,
// as it takes the phase-detection library's record.
#pragma once

#include <cstdint>

#include "camera/device_driver.h"
#include "camera/pdaf_isp.h"

// Phase-detection pixel correction, in two register banks: the bypass bit,
// the parameter record (control, black levels, pattern words and positions
// moved by an offset, the four 17 x 17 gain tables through the table port)
// and the black level.
class CPDPDrvWendo : public CDeviceDriver {
 public:
  static constexpr uint64_t kControl = 0x000, kBlack = 0x024, kTableIndex = 0x034, kTableData = 0x038,
                            kAfterTables = 0x03C, kPatternA = 0x044, kPatternPosition = 0x084, kPatternC = 0x0C4,
                            kLast = 0x104;
  static constexpr uint32_t kPatterns = 16, kTables = 4, kTableWords = 289, kTableStride = 1024;

  CPDPDrvWendo(char const* name, CObject* parent, void* bank0, void* bank1);
  int Reset() override { return 1; }
  int Standby(bool) override { return 1; }

  void PDPBypass(bool bypass);
  // The record made for the sensor and the crop (kept in the driver), then
  // programmed with no offset.
  void PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& input);
  // The record programmed with the pattern positions moved by (dx, dy),
  // each field wrapping in its 13 bits.
  void PDPSetParams(PDAF::ISP::PDP const& record, int dx, int dy);
  void PDPSetBlackLevel(int16_t level);
  PDAF::ISP::PDP const& Record() const { return record; }

 private:
  uint32_t Read(uint64_t offset) const;
  void Write(uint64_t offset, uint32_t value) const;
  PDAF::ISP::PDP record{};
};

