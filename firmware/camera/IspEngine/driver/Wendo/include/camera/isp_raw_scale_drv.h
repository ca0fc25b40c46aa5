// The raw front of the newest pipe: the two raw-scale blocks (linearisation,
// fixed-pattern noise, defect-pixel and phase-detection pixel correction,
// the horizontal scaler and the merge of the two scalers) and the
// phase-detection pixel blocks (six of them in the pipe; one driver object
// per block). Like every block driver they write a job's register shadow:
// field setters read, replace their bits and store, every store widens the
// shadow's written span, tables go through the shadow's `AccessTable`.
#pragma once

#include <cmath>
#include <cstdint>

#include "camera/isp_block_drivers.h"
#include "camera/isp_driver_bases.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/pdaf_isp.h"

enum eColorChannel : int;
enum eFEFirstPixelType : uint32_t;

namespace raw_front {
// A width and height in the 13-bit fields of a size register.
inline uint32_t Size13(uint32_t w, uint32_t h) { return (w & 0x1FFFu) | (h & 0x1FFFu) << 16; }
// The address of a register in a shadow's image (0 without one), for the
// sub-blocks that write the image directly.
inline uintptr_t ImageAt(CIspHWRegConfigWendo* shadow, uint32_t offset) {
  return shadow && shadow->registerSpace() ? reinterpret_cast<uintptr_t>(shadow->registerSpace()) + offset : 0;
}
// Rounded half away from zero and held to [lo, hi]; NaN gives 0 (no float
// outside the range reaches an integer conversion).
inline int64_t RoundLimited(double v, int64_t lo, int64_t hi) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(std::llround(v));
}
}  // namespace raw_front

// Input or output geometry of a raw stage.
struct sRawProcIOConfig {
  uint32_t firstPixel;  // eFEFirstPixelType
  uint16_t width, height;
};

// The full defect-pixel settings the defect-pixel filter hands over per
// frame (its "dpcSettingsOut" record after the static list).
struct sRawProcDPCPluvSettings {
  static constexpr uint32_t kChannels = 4, kLevels = 33, kTaps = 24;
  uint32_t staticCount;
  uint32_t control;
  uint32_t reserved;
  uint16_t tables[6][kChannels][kLevels];  // tables A to F
  uint8_t t1[kChannels], t2[kChannels], t3[kChannels];
  uint16_t reserved2[kChannels];
  int16_t levels[kChannels][kTaps];  // correction coefficients
  uint16_t table7[kChannels][kLevels];  // table G
  uint8_t k[7];  // global thresholds K0 to K6
  uint8_t pad;
  uint32_t frameNumber;
};
static_assert(sizeof(sRawProcDPCPluvSettings) == 2084, "the settings record is 2084 bytes");

struct sRawProcDPCPluvConfig {
  uint32_t flags;
};

// A phase-detection pixel block; the operations in their fixed slot order.
class CISPPDPDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
  virtual uint32_t Standby() = 0;
  virtual void PDPBypass(bool on) = 0;
  virtual bool IsPDPBypass() const = 0;
  virtual void PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& in) = 0;
  virtual void PDPSetParams(PDAF::ISP::PDP const& p, int32_t dx, int32_t dy) = 0;
  virtual void PDPSetBlackLevel(int16_t level) = 0;
};

// A raw-scale block; the operations in their fixed slot order (after the
// driver's `Reset`).
class CISPRawScaleDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
  virtual uint32_t Standby() = 0;
  virtual uint32_t IOConfig(sRawProcIOConfig const* in, sRawProcIOConfig const* out) = 0;
  virtual void DPCRegionSet() = 0;
  virtual void DPCRegionGet() = 0;
  virtual void DPCInputStaticTableConfig(uint32_t address) = 0;
  virtual void DPCOutputConfig(uint32_t address) = 0;
  virtual void DPCDefectivePixelCountGet(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) const = 0;
  virtual void PDCBypass(bool on) = 0;
  virtual bool IsPDCBypass() const = 0;
  virtual void DPCDisable() = 0;
  virtual void DPCConfigSettings(sRawProcDPCPluvSettings const* settings) = 0;
  virtual void DPCConfig(sRawProcDPCPluvConfig const* config) = 0;
  virtual void SLINBypass(bool on) = 0;
  virtual void FPNRBypass(bool on) = 0;
  virtual void SlinEnable(bool on) = 0;
  virtual uint32_t SLinMemAccess(eColorChannel channel, uint32_t* data, uint32_t start, uint32_t count,
                                 bool write) = 0;
  virtual void SLinOffsetInSet(eColorChannel channel, int32_t value) = 0;
  virtual void ZeroBiasSet(uint16_t bias) = 0;
  virtual void CheckProcessingStart() = 0;
  virtual void BlockInit() = 0;
  virtual void PDCSetFP(PDAF::ISP::PDC const& p) = 0;
  virtual void PDCSetConfigFP(PDAF::ISP::PDC const& p) = 0;
  virtual bool IsFPCEnabled() const = 0;
  virtual bool IsDPCEnabled() const = 0;
  virtual void PDPBypass(bool on) = 0;
  virtual bool IsPDPBypass() const = 0;
  virtual void PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& in) = 0;
  virtual void PDPSetParams(PDAF::ISP::PDP const& p, int32_t dx, int32_t dy) = 0;
  virtual void PDPSetBlackLevel(int16_t level) = 0;
  virtual void DynamicDPCOutputConfig(bool on, uint32_t address) = 0;
  virtual void FHSBypass(bool on) = 0;
  virtual void FHSConfig(uint16_t inWidth, uint16_t outWidth) = 0;
  virtual uint32_t MergeConfig(bool on, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, bool) = 0;
  virtual CISPGOCDrvWendo* BLCDrv() const = 0;
  virtual void SetSrcSize(uint32_t width, uint32_t height) = 0;
  virtual void SetCropSrcSize(uint32_t width, uint32_t height) = 0;
  virtual void CropConfig() = 0;
};

// One phase-detection pixel block at register offset `base`.
class CISPPDPDrvWendo : public CISPPDPDrv {
 public:
  static constexpr uint32_t kPixels = 4 * 289;  // the four gain tables
  static constexpr uint32_t kWindows = 16;
  CISPPDPDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow, uint32_t section, uint32_t base);
  uint32_t Reset() override { return 0; }
  uint32_t Standby() override { return 0; }
  void PDPBypass(bool on) override { regs.Bit(base, 0, on); }
  bool IsPDPBypass() const override { return regs.Read(base) & 1; }
  // Generates the block's parameters (the phase-detection code's PDP image)
  // into the driver's record and places them unshifted.
  void PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& in) override;
  // Places `p` shifted by (dx, dy); the driver's record stays the last
  // generated one, so `PDPSetParams(Params(), dx, dy)` moves it again.
  void PDPSetParams(PDAF::ISP::PDP const& p, int32_t dx, int32_t dy) override;
  void PDPSetBlackLevel(int16_t level) override;
  // The pixel table of a block base; 0xFFFFFFFF for an unknown base.
  static uint32_t PixelTableOf(uint32_t base);
  uint32_t Base() const { return base; }
  uint32_t Section() const { return section; }
  PDAF::ISP::PDP const& Params() const { return params; }

 private:
  CISPShadowRegs regs;
  uint32_t section;
  uint32_t base;
  PDAF::ISP::PDP params = {};
};

// Raw scaler 0 (base 0x30000) or 1 (base 0x34000).
class CISPRawScaleDrvWendo : public CISPRawScaleDrv {
 public:
  static constexpr uint32_t kBase0 = 0x30000, kBase1 = 0x34000;
  // The shared raw-scale registers at the front of the register space.
  static constexpr uint32_t kMergeControl = 0x5EC;

  CISPRawScaleDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow, uint32_t section,
                       uint32_t base);
  ~CISPRawScaleDrvWendo() override;

  uint32_t Reset() override;
  uint32_t Standby() override { return 0; }
  void BlockInit() override {}
  void DPCRegionSet() override {}
  void DPCRegionGet() override {}
  void CheckProcessingStart() override {}
  void SetCropSrcSize(uint32_t, uint32_t) override {}
  void CropConfig() override {}

  uint32_t IOConfig(sRawProcIOConfig const* in, sRawProcIOConfig const* out) override;
  void SetSrcSize(uint32_t width, uint32_t height) override;
  void ZeroBiasSet(uint16_t bias) override { regs.Field(base + 0x004, 0xFFFF, bias); }
  void SLINBypass(bool on) override { regs.Bit(base + 0x02C, 0, on); }
  void FPNRBypass(bool on) override { regs.Bit(base + 0x06C, 0, on); }
  void SlinEnable(bool on) override { regs.Bit(base + 0x02C, 0, !on); }
  // Channels 0-3; another channel writes nothing (it has no register).
  void SLinOffsetInSet(eColorChannel channel, int32_t value) override;
  // The linearisation curve of one channel (set channel + 1, 0 past 3).
  uint32_t SLinMemAccess(eColorChannel channel, uint32_t* data, uint32_t start, uint32_t count, bool write) override;
  void PDCBypass(bool on) override { regs.Bit(base + 0x288, 0, on); }
  bool IsPDCBypass() const override { return regs.Read(base + 0x288) & 1; }
  void DPCDisable() override;
  void DPCInputStaticTableConfig(uint32_t address) override;
  void DPCOutputConfig(uint32_t address) override;
  void DynamicDPCOutputConfig(bool on, uint32_t address) override;
  void DPCDefectivePixelCountGet(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) const override;
  void DPCConfigSettings(sRawProcDPCPluvSettings const* settings) override;
  void DPCConfig(sRawProcDPCPluvConfig const* config) override;
  bool IsFPCEnabled() const override { return (regs.Read(base + 0x288) & 0x2001) == 0x2000; }
  bool IsDPCEnabled() const override { return (regs.Read(base + 0x288) & 0x11) == 0x10; }
  void PDCSetConfigFP(PDAF::ISP::PDC const& p) override;
  void PDCSetFP(PDAF::ISP::PDC const& p) override;

  void PDPBypass(bool on) override { pdp->PDPBypass(on); }
  bool IsPDPBypass() const override { return pdp->IsPDPBypass(); }
  void PDPSet(PDAF::Sensor const& sensor, PDAF::ISP::PDP::Input const& in) override { pdp->PDPSet(sensor, in); }
  void PDPSetParams(PDAF::ISP::PDP const& p, int32_t dx, int32_t dy) override { pdp->PDPSetParams(p, dx, dy); }
  void PDPSetBlackLevel(int16_t level) override { pdp->PDPSetBlackLevel(level); }

  void FHSBypass(bool on) override { regs.Bit(base + 0xA14, 0, on); }
  void FHSConfig(uint16_t inWidth, uint16_t outWidth) override;
  uint32_t MergeConfig(bool on, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, bool) override;

  CISPGOCDrvWendo* BLCDrv() const override { return blc; }
  CISPPDPDrvWendo* PDPDrv() const { return pdp; }
  uint32_t Index() const { return index; }
  uint32_t Base() const { return base; }
  uint32_t Section() const { return section; }

 private:
  // The table of this scaler for raw scaler 0's number; 0xFFFFFFFF when
  // the base is neither scaler's (the table operations then skip).
  uint32_t TableOf(uint32_t table0) const;
  template <typename T>
  void Table(uint32_t table0, T* data, uint32_t count, uint32_t start, uint32_t set, bool write) const;

  CISPShadowRegs regs;
  uint32_t section;
  uint32_t index;
  uint32_t base;
  CISPPDPDrvWendo* pdp;
  CISPGOCDrvWendo* blc;
};
