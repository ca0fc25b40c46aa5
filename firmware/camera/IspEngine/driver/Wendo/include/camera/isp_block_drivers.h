// The back end's small block drivers: the register-shadow fields every
// shadow-bound driver writes through (`CISPShadowRegs`), the back-end
// interface (`CISPBEIFDrvWendo`), the face detector's pre-processing
// (`CISPAHFD1p4Drv`, into the detector's register image), and the
// block-address drivers: hue map, gain/offset/clip and lens shading.
#pragma once

#include <cstdint>

#include "camera/ic_base.h"  // sBTRect
#include "camera/isp_driver_bases.h"
#include "camera/isp_fd_reg_config.h"
#include "camera/isp_hw_reg_config.h"

enum eColorChannel : int;

// Register fields of a job's shadow. Every write goes through the shadow's
// register write (so table ports and the pipe-select cache behave as for
// any writer) and widens the written span of section 0 and of the
// register's own section, so that a shadow-to-shadow copy sees the change
// whichever record it looks at. A null shadow makes everything a no-op.
class CISPShadowRegs {
 public:
  explicit CISPShadowRegs(CIspHWRegConfigWendo* shadow) : shadow(shadow) {}
  uint32_t Read(uint32_t offset) const;
  void Write(uint32_t offset, uint32_t value) const;
  // The bits of `mask` from `value`, the others kept.
  void Field(uint32_t offset, uint32_t mask, uint32_t value) const;
  void Bit(uint32_t offset, uint32_t bit, bool on) const { Field(offset, 1u << bit, on ? 1u << bit : 0); }
  CIspHWRegConfigWendo* Shadow() const { return shadow; }

 private:
  CIspHWRegConfigWendo* shadow;
};

class CISPBEIFDrvWendo : public CISPBEIFDrv {
 public:
  CISPBEIFDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow);
  void SrcFrameSizeSet(uint16_t width, uint16_t height) override;
  void BEIFConfig(uint64_t unused, uint32_t alignment, bool flag) override;
  uint32_t SectionId() const { return sectionId; }

 private:
  CISPShadowRegs regs;
  uint32_t sectionId;
};

struct sFDPreConfig {
  uint32_t words[32];
};

class CISPAHFD1p4Drv : public CISPAHFDDrv {
 public:
  // Offsets are bytes of the detector's register image.
  CISPAHFD1p4Drv(char const* name, CObject* parent, CIspFDRegConfigWendo* shadow);
  uint32_t Reset() override { return 0; }
  // The detector's shadows are all of this generation.
  void SetReadRegConfig(CIspFDRegConfig* readBack) override {
    readShadow = static_cast<CIspFDRegConfigWendo*>(readBack);
  }
  void SetInputStreamingMode(uint32_t mode) override;
  void SetInputPictureFormat(uint32_t format) override;
  void SetInputPictureStride(uint16_t a, uint16_t b, uint16_t c) override;
  void SetInputPictureSize(uint16_t width, uint16_t height, sBTRect const* crop) override;
  void ConfigInputPictureSize() override;
  void SetUVAlignment(uint8_t a, uint8_t b, uint16_t c) override;
  void SetPREOutputSize(uint16_t width, uint16_t height, uint16_t width2Limit, uint16_t unused, uint16_t* width1,
                        uint16_t* height1, uint16_t* width2, uint16_t* height2) override;
  void ConfigPREOutputSize() override;
  uint32_t GetPREMapSize() override;
  void GetActualMapSize(uint16_t, uint16_t, sBTRect const* crop, uint16_t width, uint16_t height,
                        uint16_t width2Limit, uint16_t unused, uint16_t* width1, uint16_t* height1, uint16_t* width2,
                        uint16_t* height2) const override;
  void PREBlockEnable(bool) override {}
  void PREMapEnable(bool a, bool b, bool c) override;
  void SetCoefK(uint8_t k) override;
  void ComputePREMapsInfo(uint32_t* offsets, uint32_t* sizes, uint16_t* strides, bool* enables) override;
  uint32_t GetFVAR() override;
  // `config` is an sFDPreConfig.
  void PREInit(void const* config) override { PREInitRecord(static_cast<sFDPreConfig const*>(config)); }
  uint32_t GetTMEMapSize() override { return 24576; }
  void ConfigPREAXIGenCache(uint8_t value) override;

  struct sMaps {
    uint32_t width1, height1, width2, height2;
  };
  // The two maps' sizes for a crop width `cropWidth` (already at least 64).
  static sMaps PREMapSizes(uint32_t cropWidth, uint32_t width, uint32_t height, uint32_t width2Limit);
  sBTRect const& Crop() const { return crop; }

 private:
  uint32_t Read(uint32_t byte) const;
  void Write(uint32_t byte, uint32_t value) const;
  void Field(uint32_t byte, uint32_t mask, uint32_t value) const { Write(byte, (Read(byte) & ~mask) | (value & mask)); }
  void PREInitRecord(sFDPreConfig const* config);
  CIspFDRegConfigWendo* shadow;
  CIspFDRegConfigWendo* readShadow = nullptr;
  uint32_t inputWidth = 0, inputHeight = 0;
  sMaps maps = {};
  sBTRect crop = {};
};

class CISPHueMapDrvWendo : public CISPHueMapDrv {
 public:
  using CISPHueMapDrv::CISPHueMapDrv;
  uint32_t Reset() override { return 0; }
  void Enable(bool on) override;
  void SetSrcSize(uint16_t width, uint16_t height) override;
  // `c` holds three values; a null `c` writes none of its six words, a
  // zero value writes 0 for its reciprocal.
  void Config(float k, float const* c, int a, int b, int mode) override;
  void MCConfig(bool on) override;
};

// Gain, offset and clip of the back end (13-bit region fields); colour
// channels 0-3, another channel writes nothing and reads 0.
class CISPGOCDrvWendo : public CISPGOCDrv {
 public:
  static constexpr int kChannels = 4;
  using CISPGOCDrv::CISPGOCDrv;
  void Enable(bool on) override;
  void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
  void RegionGet(sBTRect* rect) const override;
  void GainSet(eColorChannel channel, uint16_t gain) override;
  void GainShiftSet(eColorChannel channel, uint16_t shift) override;
  void GainGet(uint16_t* four) const override;
  void OffsetsSet(eColorChannel channel, uint32_t a, uint32_t b) override;
  void ClipsSet(eColorChannel channel, uint32_t low, uint32_t high) override;
  uint32_t GetLowCount(eColorChannel channel) const override;
  uint32_t GetHighCount(eColorChannel channel) const override;
};

// Lens shading of the back end: no table DMA.
class CISPLSCDrvWendo : public CISPLSCDrv {
 public:
  using CISPLSCDrv::CISPLSCDrv;
  void DMAInfo() const override {}
  void Enable(bool on) override;
  void ConfigFirstPix(uint32_t first) override;
  void RegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override;
  void RegionGet(sBTRect* rect) const override;
  void GridIntervalSet(uint32_t x, uint32_t y) override;
  void GridAccessSet(uint16_t, uint16_t) override {}
  void GridOffsetSet(uint32_t x, uint32_t y) override;
  void GridSpacingSet(uint16_t x, uint16_t y) override;
  void LSCTableSet(void*, uint32_t) override {}
  void ConfigPixelFormat(uint32_t, uint32_t) override {}
};
