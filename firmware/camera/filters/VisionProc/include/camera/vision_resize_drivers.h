// The driver half of the vision-resize filter's port on the newest
// generation: the channel's vision units (`CVisionStatsDrvWendo`, unit 0
// at 0x5C000 of both register banks, unit 1 at 0x60000 for an infrared
// companion) with their resizers and output DMAs, and the front end's
// configuration driver for the data destinations. The buffer and pipe
// half stays with the filter's owner.
#pragma once

#include "camera/vision_resize.h"

class CVisionStatsDrvWendo;
class CConfigDrv;

class CVisionResDriversWendo : public IVisionResPort {
 public:
  CVisionResDriversWendo(char const* name, bool infrared, CConfigDrv* config);
  ~CVisionResDriversWendo() override;
  CVisionResDriversWendo(CVisionResDriversWendo const&) = delete;
  CVisionResDriversWendo& operator=(CVisionResDriversWendo const&) = delete;

  CVisionStatsDrvWendo* Unit(unsigned u) const { return u < 2 ? units[u] : nullptr; }

  bool UnitExists(unsigned unit) override { return Unit(unit) != nullptr; }
  void RegisterBankSelect(unsigned unit, uint32_t bank) override;
  void InputConfig(unsigned unit, sVisionResInput const& in, uint32_t select, uint32_t besOut) override;
  void PDPSetParams(unsigned unit, PDAF::ISP::PDP const& params, int width, int height) override;
  // The 16-bit black level, taken as signed.
  void PDPSetBlackLevel(unsigned unit, uint16_t black) override;
  void PDPEnable(unsigned unit, bool on) override;
  void GlobalLutConfig(unsigned unit, bool on) override;
  void VNFEnable(unsigned unit, bool on) override;
  void MMSEnable(unsigned unit, bool on) override;
  void MMSConfig(unsigned unit, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                 uint32_t g) override;
  void MMSReadBack(unsigned unit, uint32_t r[7]) override;
  void PreProcessingConfig(unsigned unit, uint32_t pixelType, uint32_t downSize) override;
  void PreProcessingLumaCoeffSet(unsigned unit, uint8_t a, uint8_t b, uint8_t c) override;
  void PreProcessingSubsampleFactorSet(unsigned unit, uint8_t kx, uint8_t ky, bool wide) override;
  void ResEnable(unsigned unit, bool on) override;
  void ResMode(unsigned unit, int a, int b) override;
  void ResSrcSize(unsigned unit, uint32_t width, uint32_t height) override;
  void ResSetup(unsigned unit, float x, float y, float w, float h, uint32_t outW, uint32_t outH) override;
  void ResSetupFixed(unsigned unit, uint32_t x8, uint32_t y8, uint32_t stepX, uint32_t stepY, uint32_t invX,
                     uint32_t invY, uint32_t outW, uint32_t outH) override;
  void OutDmaConfig(unsigned unit, uint32_t width, uint32_t height, uint32_t format, uint32_t pack) override;
  void OutDmaAddress(unsigned unit, uint64_t address, uint32_t stride) override;
  void OutDmaEnable(unsigned unit, bool on) override;
  void DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t bank) override;

 private:
  CVisionStatsDrvWendo* units[2] = {};
  CConfigDrv* config;
};
