// The multi-scale block (two instances, 0x44000 and 0x48000: the image
// pyramid, multi-scale noise reduction with its conversions, noise tables
// and per-level kernels, the sub-band stage and merge) and the vision
// blocks (pre-processing at 0x5C000 with its two resizers, the key-point
// detector and the hue map it owns) of the newest pipe, on a job's register
// shadow.
#pragma once

#include <cstdint>

#include "camera/isp_block_drivers.h"
#include "camera/isp_driver_bases.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_raw_proc_drv.h"  // sRawProcNoiseMeta, CRawProcCalculators

struct sMsProcConfig {
  uint8_t mode;
};
struct sMsProcMsPYRConfig {
  uint8_t p[4];
};
struct sMsProcMsMBNRConfig {
  uint8_t m[12];
};
struct sMsProcMsSBSConfig {
  uint8_t s0, s1;
};
struct sMsProcMsSBMConfig {
  uint8_t b0;
};

// One object covers both register ranges: the inline setters use absolute offsets, with the merge
// bypass at 0x48018 and the others in the 0x44000 range. Each bypass setter changes bit 0 of its
// stage's control register, where 1 means bypassed.
class CISPMSProcDrvWendo : public CISPDriver {
 public:
  static constexpr uint32_t kLevels = 5;
  CISPMSProcDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow);
  uint32_t Reset() override;
  uint32_t SectionId() const { return sectionId; }
  // A null argument installs the do-nothing calculators instead, so the pointer never becomes null
  // here and can be used without a check. With those installed, output buffers are left as they
  // were.
  void SetCalculators(CRawProcCalculators* c) { calculators = c ? c : CRawProcCalculators::None(); }

  void SetMsProcSrcFrame(uint32_t w, uint32_t h);
  void SetMsProcConfig(sMsProcConfig const& c);
  void SetMsProcMsPYRConfig(sMsProcMsPYRConfig const& c, bool bypass);
  void MsProcMsPYRBypass(bool on) { regs.Bit(0x44028, 0, on); }
  void SetMsProcMsMBNRConfig(sMsProcMsMBNRConfig const& c, bool bypass);
  void MsProcMsMBNRBypass(bool on) { regs.Bit(0x440B0, 0, on); }
  void SetMsProcMsSBSConfig(sMsProcMsSBSConfig const& c, bool bypass);
  void MsProcMsSBSBypass(bool on) { regs.Bit(0x44468, 0, on); }
  void SetMsProcMsSBMConfig(sMsProcMsSBMConfig const& c, bool bypass);
  void MsProcMsSBMBypass(bool on) { regs.Bit(0x48018, 0, on); }
  // Writes the whole register, x in bits 0-13 and y in bits 16-29. Coordinates are cut to 14 bits,
  // not clamped: x = 2000, y = 1500 gives 0x05DC07D0, while x = 16384 wraps to 0.
  void MsMBNROptCenterSet(uint16_t x, uint16_t y) { regs.Write(0x44454, (x & 0x3FFFu) | (y & 0x3FFFu) << 16); }
  // Both conversions share one helper and differ only in the first register of their coefficient
  // group.
  void MsProcMsMBNRCSC1CoeffSet(int16_t const* c) { Coefficients(0x440C0, c); }
  void MsProcMsMBNRCSC2CoeffSet(int16_t const* c) { Coefficients(0x440FC, c); }
  void MsMBNRInvStdScaleSetup(float);
  void MsMBNRSetup(sRawProcNoiseMeta const* meta, uint16_t strength, uint16_t const* sigmaA, uint16_t const* sigmaB,
                   float stdScale, float gainDiv, uint8_t mode, uint16_t binH, uint16_t binV, bool unitScale,
                   bool boost);

 private:
  void Coefficients(uint32_t first, int16_t const* c);
  CISPShadowRegs regs;
  uint32_t sectionId;
  // Starts at the do-nothing set, so the pointer is already valid before `SetCalculators` is
  // called.
  CRawProcCalculators* calculators = CRawProcCalculators::None();
};

struct sVisionDrvIOConfig {
  uint16_t width, height;
  uint32_t firstPixel;
};

// A vision resizer at base R.
class CISPVisionResDrvWendo : public CISPVisionResDrv {
 public:
  CISPVisionResDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow, uint32_t base);
  uint32_t Reset() override { return 0; }
  uint32_t Base() const { return base; }
  // The hardware bit is a disable bit, hence the inversion: enabling clears bit 0.
  void Enable(bool on) { regs.Bit(base, 0, !on); }
  // Only the lowest bit of each argument counts, so a = 1, b = 0 gives 0x10 but a = 2 gives 0. The
  // mask 0x30 keeps this apart from the enable bit in the same register.
  void SetResMode(uint32_t a, uint32_t b) { regs.Field(base, 0x30, (a & 1u) << 4 | (b & 1u) << 5); }
  // Both sizes are cut to 13 bits, so 8191 is the largest that survives and 8192 becomes 0.
  void SetSrcSize(uint32_t w, uint16_t h) { regs.Field(base + 4, 0x1FFF1FFF, (w & 0x1FFFu) | (h & 0x1FFFu) << 16); }
  // Origin and size in input pixels, the output size; non-finite or
  // zero-sized inputs program a zero step.
  void SetupRes(float x0, float y0, float w, float h, uint32_t outW, uint32_t outH);
  void SetupRes(uint32_t x0, uint32_t y0, uint32_t sx, uint32_t sy, uint32_t ix, uint32_t iy, uint32_t outW,
                uint32_t outH);

 private:
  CISPShadowRegs regs;
  uint32_t sectionId;
  uint32_t base;
};

// The inline setters address registers relative to `d`. Enable, lookup-table bypass and paired
// grid share the register at `d` itself (bits 0, 14 and 16), so each must change its own bit
// alone.
class CISPVisionDetKeyDrvWendo : public CISPVisionDetKeyDrv {
 public:
  static constexpr uint32_t kBase = 0x64018;
  CISPVisionDetKeyDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow, uint32_t base = kBase);
  uint32_t Reset() override { return 0; }
  void Enable(bool on) { regs.Bit(d, 0, !on); }
  void BypassGlobalLut(bool on) { regs.Bit(d, 14, on); }
  void KeyDetectionConfig(uint32_t mode, uint32_t nonMax, int8_t threshold);
  void SetSubSample(uint32_t factor);
  void GlobalLutMemAccess(uint8_t* data, uint8_t start, uint8_t count, bool wr);
  void SrcFrameSet(uint32_t w, uint32_t h);
  void DetectRegionSet(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
  void DetectThresholdSet(uint16_t const (*t)[5]);
  // Holds 0 to 15; a larger value loses its upper bits, so 16 becomes 0.
  void KeyOutShiftSet(uint8_t v) { regs.Field(d + 0xEC, 0xF, v & 15u); }
  void KeyOutMaxSet(uint32_t v) { regs.Field(d + 0xF0, 0xFFFFF, v); }
  void KeyLineMaxSet(uint32_t v) { regs.Field(d + 0xF4, 0x7FF, v); }
  // This register lies far from the block's others: with `d` equal to `kBase` it is at 0x790F4.
  void KeyOutDMAEnable(bool on) { regs.Bit(d + 0x150DC, 0, on); }
  void KeyOutDMAConfig(void const* address);
  void ParedGridEnable(bool on) { regs.Bit(d, 16, on); }
  void ParedGridRegionSet(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t nx, uint16_t ny);

 private:
  CISPShadowRegs regs;
  uint32_t sectionId;
  uint32_t d;
};

// The resizers, key-point detector and hue map are separate driver objects, reached through the
// getters and programmed through their own methods.
class CISPVisionStatsDrvWendo : public CISPVisionStatsDrv {
 public:
  static constexpr uint32_t kBase = 0x5C000;
  CISPVisionStatsDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow);
  ~CISPVisionStatsDrvWendo() override;
  uint32_t Reset() override { return 0; }
  uint32_t SectionId() const { return sectionId; }

  void InputConfig(sVisionDrvIOConfig const* io);
  // The limits differ: width keeps 14 bits (up to 16383), height only 13 (up to 8191). The whole
  // register is replaced.
  void SetPipe0SrcFrame(uint32_t w, uint32_t h) { regs.Write(0x5C000, (w & 0x3FFFu) | (h & 0x1FFFu) << 16); }
  void PDPEnable(bool on) { regs.Bit(0x5C02C, 0, !on); }
  void VNFEnable(bool on) { regs.Bit(0x5C218, 0, !on); }
  // Not inverted, unlike the PDP, VNF and lookup-table enables: here a set bit means on.
  void MMSEnable(bool on) { regs.Bit(0x5C3D8, 0, on); }
  void PreProcessingConfig(uint32_t type, uint32_t down, bool f);
  // Two 2-bit codes, a in bits 8-9 and b in bits 10-11: a = 1, b = 2 gives 0x900. A value of 4
  // wraps to 0.
  void PreProcessingScaleFactorSet(uint8_t a, uint8_t b) { regs.Field(0x5C1F8, 0xF00, (a & 3u) << 8 | (b & 3u) << 10); }
  // Two 3-bit values with bit 3 left free between them: a = 5, b = 3 gives 0x35.
  void PreProcessingOffsetSet(uint16_t a, uint16_t b) { regs.Field(0x5C1FC, 0x77, (a & 7u) | (b & 7u) << 4); }
  void PreProcessingLumaCoeffSet(uint8_t c0, uint8_t c1, uint8_t c2) {
    // Packs one byte per coefficient, c0 lowest: 77, 150, 29 becomes 0x1D964D. The mask leaves the
    // register's top byte out of the update.
    regs.Field(0x5C200, 0xFFFFFF, c0 | uint32_t{c1} << 8 | uint32_t{c2} << 16);
  }
  void GlobalLutConfig(bool on) { regs.Bit(0x5C208, 0, !on); }
  void GlobalLutMemAccess(uint8_t* data, uint8_t start, uint8_t count, bool wr);

  CISPVisionResDrvWendo* Pipe0Res() const { return pipe0Res; }
  CISPVisionResDrvWendo* KeyRes() const { return keyRes; }
  CISPVisionDetKeyDrvWendo* DetKey() const { return detKey; }
  CISPHueMapDrvWendo* HueMap() const { return hueMap; }

 private:
  CISPShadowRegs regs;
  uint32_t sectionId;
  CISPVisionResDrvWendo* pipe0Res;
  CISPVisionResDrvWendo* keyRes;
  CISPVisionDetKeyDrvWendo* detKey;
  CISPHueMapDrvWendo* hueMap;
};
