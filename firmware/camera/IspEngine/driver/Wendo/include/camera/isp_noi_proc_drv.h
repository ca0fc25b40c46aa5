// The noise-processing block of the newest pipe (0x40000-0x43FFF), on a
// job's register shadow: four colour-conversion stages and two gamma
// stages by component number, the temporal filter (CTF) with its motion
// and noise tables, the spatial noise filter (NF) with its luma and chroma
// tables, and the chroma noise filter (CNF). Per frame the algorithm
// control computes the NF tables from the noise model, white balance and
// colour matrix (`NFProcess`, applied by `NFApply`) and the temporal
// filter's tables and coefficients (`CTFProcess`).
#pragma once

#include <cstdint>

#include "camera/ic_base.h"  // sBTRect
#include "camera/isp_block_drivers.h"
#include "camera/isp_driver_bases.h"
#include "camera/isp_hw_reg_config.h"

using eCNoiClrProcComponent = uint32_t;
using eNoiProcMLUTMode = uint32_t;

struct sNOIProcIOConfig {
  uint16_t width, height;
};
struct sBTRGGB16 {
  uint16_t r, gr, gb, b;
};

struct sNFConfiguration {
  uint8_t unused0;
  uint8_t a;
  uint8_t unused1[2];
  uint8_t b;
  uint32_t c;
  uint8_t d, e;
  uint32_t f, g, h;
  uint16_t i, j, k;
  int16_t l;
};

struct sCNFConfiguration {
  uint8_t c0, c1, c2;
  uint32_t c3, c4, c5, c6;
  uint8_t c7;
  uint32_t c8;
  uint8_t c9, c10, c11, c12, c13, c14;
  uint32_t c15, c16;
  uint16_t c17, c18;
  uint32_t c19, c20, c21, c22;
  uint8_t c23;
  uint8_t g[8];  // G1 to G8
  uint8_t c32, c33;
  uint16_t c34;
  uint8_t c35, c36, c37;
};

class CISPNOIProcDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
};

class CISPNOIProcDrvWendo : public CISPNOIProcDrv {
 public:
  static constexpr uint32_t kLevels = 33, kChroma = 17;

  CISPNOIProcDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow);

  uint32_t Reset() override;
  uint32_t Standby() { return 0; }
  uint32_t SectionId() const { return sectionId; }

  void IOConfig(sNOIProcIOConfig const* io);
  void SetSrcSize(uint32_t w, uint32_t h);

  // Components 0, 2, 5, 7 (CSC) and 1, 6 (gamma); others do nothing.
  void CSCBypass(eCNoiClrProcComponent comp, bool on);
  void CSCOffsetSet(eCNoiClrProcComponent comp, int32_t const* in, int32_t const* out);
  void CSCOffsetGet(eCNoiClrProcComponent comp, int32_t* in, int32_t* out) const;
  void CSCCoefficientsSet(eCNoiClrProcComponent comp, int16_t const* c);
  void CSCCoefficientsGet(eCNoiClrProcComponent comp, int16_t* c) const;
  void CSCClipSet(eCNoiClrProcComponent comp, int32_t const* min, uint32_t const* max);
  void CSCClipGet(eCNoiClrProcComponent comp, int32_t* min, uint32_t* max) const;
  void CSCClipCountGet(eCNoiClrProcComponent comp, uint32_t* a, uint32_t* b) const;
  void GammaBypass(eCNoiClrProcComponent comp, bool on);
  void GammaMemAccess(eCNoiClrProcComponent comp, uint16_t* data, uint16_t start, uint16_t set, uint16_t count,
                      bool wr);

  // Temporal filter.
  void CTFBypass(bool on) { regs.Bit(0x4015C, 0, on); }
  bool IsCTFBypass() const { return regs.Read(0x4015C) & 1; }
  void CTFRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
  void CTFRegionGet(sBTRect* r) const;
  void CTFConfig(uint16_t, uint16_t b, bool c, bool, eNoiProcMLUTMode, uint32_t e, uint32_t f, uint32_t g, uint32_t h);
  void CTFConfig(uint16_t a, uint16_t b, bool c, bool d, eNoiProcMLUTMode mode) { CTFConfig(a, b, c, d, mode, 1, 1, 0, 0); }
  void CTFMotionMemAccess(uint16_t* data, uint16_t start, uint16_t count, uint16_t& s, uint16_t& m, bool wr);
  void CTFMotionMemAccess(uint16_t* data, uint16_t start, uint16_t count, bool wr);
  void CTFdTotCoeffSet(uint8_t const* c);
  void CTFChromaCoeffInOutSet(int8_t const* in, int8_t const* out);
  void CTFDataFormatConfig(uint8_t a, uint8_t b, bool c, bool d, bool e, bool f);
  void CTFProcess(uint8_t slot, uint16_t, uint16_t, uint64_t, uint64_t, bool motionDefaults, bool, uint16_t noiseIn2,
                  uint16_t noiseIn3, uint32_t gain, uint16_t noiseIn4, bool noiseFlag3, bool noiseFlag4,
                  uint16_t noiseIn1, uint16_t noiseIn5, uint32_t dg, bool, bool wide, float* levels, float* weightOut,
                  float div, uint16_t scale);
  void CTFStatProcess(uint16_t);
  int16_t const* CTFStatistics() const { return ctfStats; }

  // Noise filter.
  void NFBypass(bool on) { regs.Bit(0x40460, 0, on); }
  void NFRegionSet() {}
  void NFRegionGet() {}
  void ConfigSH() {}
  void ConfigNF(sNFConfiguration const* c);
  void NFstdYLUTAccess(uint16_t* lut, uint16_t shift, bool wr);
  void NFCbLUTAccess(uint16_t (*lut)[kChroma], bool wr) { Table(88, &lut[0][0], kChroma * kChroma, wr); }
  void NFCrLUTAccess(uint16_t (*lut)[kChroma], bool wr) { Table(89, &lut[0][0], kChroma * kChroma, wr); }
  void NFYCoeffAccess(uint8_t* c, bool* neg, bool wr);
  void ConfigCNF(sCNFConfiguration const* c);
  void CNFFiltCoeffSet(uint16_t const* c);
  void CNFHorzFiltCoeffSet(uint16_t c) { regs.Write(0x405A0, c & 0x7FFFu); }
  void NFVertFiltLUTAccess(uint16_t* lut, uint8_t shift, bool wr);
  void EnableCNF(bool on) { regs.Field(0x40460, 0x1E4, on ? 0x1E4u : 0u); }
  void NFBlockInit();
  void NFProcess(uint32_t id, bool noiseFlag2, uint8_t lumaGain, uint8_t chromaGain, uint16_t noiseIn2, uint16_t,
                 uint16_t noiseIn3, uint16_t noiseIn4, bool noiseFlag3, bool noiseFlag4, uint16_t noiseIn1,
                 uint16_t noiseIn5, uint32_t dg, bool tuneSel, sBTRGGB16 const* wb, int16_t const* ccm);
  void NFApply();

  // The NF results kept between `NFProcess` and `NFApply`.
  uint16_t const* LumaLut() const { return luma; }
  uint16_t const (*CbLut() const)[kChroma] { return cb; }
  uint16_t const (*CrLut() const)[kChroma] { return cr; }
  uint8_t const* Thresholds() const { return thresholds; }

  // The noise model's levels (10-bit) with 1024 last.
  static uint16_t const kLevels1024[kLevels];

 private:
  // The control register of a colour-conversion component, 0 for others.
  static uint32_t CscBase(eCNoiClrProcComponent comp);
  template <typename T>
  void Table(uint32_t table, T* data, uint32_t count, bool write, uint32_t set = 0, uint32_t start = 0) const;

  CISPShadowRegs regs;
  uint32_t sectionId;
  uint16_t luma[kLevels] = {};
  uint16_t cb[kChroma][kChroma] = {};
  uint16_t cr[kChroma][kChroma] = {};
  uint8_t thresholds[5] = {};
  int16_t ctfStats[6] = {};
};
