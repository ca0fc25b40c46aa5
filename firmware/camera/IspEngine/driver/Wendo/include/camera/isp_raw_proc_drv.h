// The raw-processing block of the newest pipe, on a job's register shadow:
// core A (raw noise filter, raw vertical filter, highlight-recovery detail
// and purple fringe, highlight recovery) at 0x38000, core B (demosaic,
// colour conversion and gamma bypasses, the feature scaler, multi-band
// noise reduction, the sub-band stage) at 0x3C000, and the two raw scalers
// it owns ("RSCL0", "RSCL1") with the white-balance gain ("WBG") and lens
// shading ("LSC") stages. Per frame the algorithm control computes the raw
// noise filter, highlight-recovery and noise-reduction settings here
// (`RNFProcess`, `HRParamSet`, `HRDProcess`, `MBNRConfig`, `FsclProcess`)
// and applies them (`RNFApply`, `FsclApply`).
#pragma once

#include <cstdint>

#include "camera/isp_block_drivers.h"
#include "camera/isp_driver_bases.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_raw_scale_drv.h"

// The raw noise filter's STS parameters as computed per frame.
struct sRNFSTSParam {
  static constexpr uint32_t kLevels = 14;
  uint8_t gains[8];
  uint16_t levels3[3];
  uint16_t levelTable[kLevels];
  uint8_t count;
  uint8_t flag;
  uint16_t tableA[kLevels], tableB[kLevels], tableC[kLevels];
  uint8_t shiftA[kLevels], shiftB[kLevels], shiftC[kLevels];
  uint8_t weight1[kLevels], weight2[kLevels], weight3[kLevels];
  uint16_t p1, p2, p3, p4, p5, p6, p7;
  uint8_t p8;
  uint16_t p9, p10, p11, p12;
};

// Highlight recovery: the caller fills enable, the limits and the image
// size; `HRParamSet` the rest.
struct sHRout {
  uint8_t enable;
  uint16_t clip[4];
  uint16_t blend[3];
  uint16_t inverseScale;
  uint32_t limit1, limit2;
  int32_t stepH, stepV;
  uint16_t blockH, blockV;
  uint8_t unused[4];
  uint16_t width, height;
};

struct sHRDConfig {
  uint8_t first, second;
  uint16_t low[7];   // thresholds at 0x38484..
  uint16_t high[7];  // thresholds at 0x384A4..
};
struct sBCFPurpleFringeCoeff {
  uint8_t kernel[4][25];
};
struct sRVFConfig {
  uint16_t on;
  uint16_t fields[8];
};
struct sRGBProcGNUMode2Settings {
  uint32_t first;
  uint16_t curve1[17], curve2[17], curve3[17];
  uint32_t last;  // bit 19: the mode bit
};
struct sRGBProcDemosaicRegSettings {
  uint32_t first;
  uint16_t curve1[17], curve2[17], curve3[17];
};
struct sDualRsclMergeConfigInfo {
  uint32_t v[8];
};
struct sDualRsclCropConfigInfo {
  uint32_t inputWidth, inputHeight;
  struct {
    int32_t x, y;
    uint32_t width, height;
  } scaler[2];
};
static_assert(sizeof(sDualRsclCropConfigInfo) == 40);
struct sHRMetaData;

// What the noise model needs of a frame's metadata: its sensor, the two
// binning flags, the noise-mode flag and the five noise inputs.
struct sRawProcNoiseMeta {
  uint32_t sensorId;
  bool binningH, binningV, noiseMode;
  uint16_t inputs[5];
};

// The coefficient calculators the driver asks for scaler banks and the
// noise-reduction inverse deviations. The base does nothing (the banks
// and words are then left as they are or zero); the algorithm control
// installs the generation's calculators.
class CRawProcCalculators {
 public:
  virtual ~CRawProcCalculators() = default;
  // 144 coefficients for a 16.16 ratio, or null.
  virtual int16_t const* GetFSCLCoeffs(uint32_t, int8_t& index) {
    index = 0;
    return nullptr;
  }
  virtual void GetMBNRInvStdScale(uint32_t* three, uint32_t* two) {
    (void)three;
    (void)two;
  }
  virtual void CalcMBNRinvStdMemValue(float const* deviations, uint32_t* out65, uint8_t mode, uint16_t const* lut,
                                      int16_t const* coeff) {
    (void)deviations, (void)out65, (void)mode, (void)lut, (void)coeff;
  }
  // The multi-scale stage's 65 inverse words and a level's two 3 x 3
  // kernels (nine signed bytes each).
  virtual void CalcMsMBNRinvStdMemValue(float const* deviations, uint32_t* out65, uint32_t strength) {
    (void)deviations, (void)out65, (void)strength;
  }
  virtual void Calc5x5Coeff(float a, float b, bool, int8_t* A, int8_t* B, bool) { (void)a, (void)b, (void)A, (void)B; }
  // The calculators of the base (they do nothing).
  static CRawProcCalculators* None();
};

// The noise model's 65 deviations (16.16) at the uniform levels 0-1024 in
// steps of 16 for a frame's metadata, the third noise input divided by
// `gainDiv` (kept when that is 0 or not finite). False (out untouched)
// without metadata or a noise model.
bool RawNoise65(sRawProcNoiseMeta const* meta, float gainDiv, uint32_t* out65);

class CISPRawProcDrv : public CISPDriver {
 public:
  using CISPDriver::CISPDriver;
};

class CISPRawProcDrvWendo : public CISPRawProcDrv {
 public:
  static constexpr uint32_t kRadialGains = 257, kRnfLevels = 33;

  CISPRawProcDrvWendo(char const* name, CObject* parent, CIspHWRegConfigWendo* shadow);
  ~CISPRawProcDrvWendo() override;

  uint32_t Reset() override;
  void BlockInit();
  uint32_t Standby() { return 0; }
  void DMAInfo() const {}
  void HostMetaDataDMAConfigInfoSet(uint32_t, sMetaData*) {}
  void CheckProcessingStart() {}
  void SetCalculators(CRawProcCalculators* c) { calculators = c ? c : CRawProcCalculators::None(); }

  CISPGOCDrvWendo* WBGDrv() const { return wbg; }
  CISPLSCDrvWendo* LSCDrv() const { return lsc; }
  CISPRawScaleDrvWendo* RawScaleGet(uint32_t sel) const { return sel ? rscl1 : rscl0; }
  CISPGOCDrvWendo* BLCGet(uint32_t sel) const { return RawScaleGet(sel)->BLCDrv(); }
  uint32_t SectionId() const { return sectionId; }

  // Geometry.
  void SetFirstPixel(eFEFirstPixelType first);
  uint32_t IOConfig(sRawProcIOConfig const* in, sRawProcIOConfig const* out);
  void SrcFrameSizeSet(uint16_t w, uint16_t h, uint16_t cw, uint16_t ch, uint32_t sel);

  // Forwarded to a raw scaler (the selected one where a selector is given).
  void PDCBypass(bool on, uint32_t sel) { RawScaleGet(sel)->PDCBypass(on); }
  bool IsFPCEnabled(uint32_t sel) const { return RawScaleGet(sel)->IsFPCEnabled(); }
  void PDPBypass(bool on, uint32_t sel) { RawScaleGet(sel)->PDPBypass(on); }
  bool IsPDPBypass(uint32_t sel) const { return RawScaleGet(sel)->IsPDPBypass(); }
  void FHSBypass(bool on, uint32_t sel) { RawScaleGet(sel)->FHSBypass(on); }
  void FHSConfig(uint16_t in, uint16_t out, uint32_t sel) { RawScaleGet(sel)->FHSConfig(in, out); }
  bool IsPDCBypass() const { return rscl0->IsPDCBypass(); }
  void DPCDisable() { rscl0->DPCDisable(); }
  void DPCInputStaticTableConfig(uint32_t a) { rscl0->DPCInputStaticTableConfig(a); }
  void DPCOutputConfig(uint32_t a) { rscl0->DPCOutputConfig(a); }
  void DynamicDPCOutputConfig(bool on, uint32_t a) { rscl0->DynamicDPCOutputConfig(on, a); }
  void DPCDefectivePixelCountGet(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) const {
    rscl0->DPCDefectivePixelCountGet(a, b, c, d);
  }
  void DPCConfigSettings(sRawProcDPCPluvSettings const* s) { rscl0->DPCConfigSettings(s); }
  void DPCConfig(sRawProcDPCPluvConfig const* c) { rscl0->DPCConfig(c); }
  void SlinEnable(bool on) { rscl0->SlinEnable(on); }
  uint32_t SLinMemAccess(eColorChannel c, uint32_t* d, uint32_t start, uint32_t n, bool wr) {
    return rscl0->SLinMemAccess(c, d, start, n, wr);
  }
  void SLinOffsetInSet(eColorChannel c, int32_t v) { rscl0->SLinOffsetInSet(c, v); }
  void ZeroBiasSet(uint16_t b) { rscl0->ZeroBiasSet(b); }
  void PDCSetFP(PDAF::ISP::PDC const& p) { rscl0->PDCSetFP(p); }
  void PDCSetConfigFP(PDAF::ISP::PDC const& p) { rscl0->PDCSetConfigFP(p); }
  bool IsDPCEnabled() const { return rscl0->IsDPCEnabled(); }
  void PDPSet(PDAF::Sensor const& s, PDAF::ISP::PDP::Input const& in) { rscl0->PDPSet(s, in); }
  void PDPSetParams(PDAF::ISP::PDP const& p, int32_t dx, int32_t dy) { rscl0->PDPSetParams(p, dx, dy); }
  void PDPSetBlackLevel(int16_t b) { rscl0->PDPSetBlackLevel(b); }
  uint32_t DualRsclMergeConfig(bool on, sDualRsclMergeConfigInfo const* info);

  // Operations of blocks this generation does not have: no effect.
  // The split's crop: this generation's scalers have none of their own.
  void DualRsclCropConfig(unsigned char, sDualRsclCropConfigInfo const*) {}
  void DPCRegionSet() {}
  void DPCRegionGet() {}
  void RNFRegionSet() {}
  void RNFRegionGet() {}
  void HRLutAccess() {}
  void HFFBypass(bool) {}
  void HFFConfig() {}
  void MBNRCSC1CoeffSet() {}
  void MBNRCSC2CoeffSet() {}
  void SBSConfig() {}
  void DualRsclCropConfig() {}
  void LTMCompCoeffAvgYSet() {}
  void LTMCompCoeffMaxYSet() {}
  void PostLTMLutMemAccess() {}
  void LTMCompWMixLutMemAccess() {}
  void PostLTMCSC1CoefficientsSet() {}
  void CCFBypass(bool) {}
  void CCFBlockInit() {}
  void CCFProcess() {}
  void CCFCoeffGet() {}
  void CCFInvStdMemAccess() {}
  void CCFOptCenterSet(uint16_t, uint16_t) {}
  void CCFRadiusScaleSet(uint16_t) {}
  void CCFRadialGainsSet(uint16_t*) {}
  void CCFBinningModeSet(uint8_t, uint8_t) {}

  // Linearisation and fixed pattern of raw scaler 0, written directly.
  void SLINBypass(bool on) { regs.Bit(0x3002C, 0, on); }
  void FPNRBypass(bool on) { regs.Bit(0x3006C, 0, on); }

  // Highlight recovery.
  void HRBypass(bool on) { regs.Bit(0x385E0, 0, on); }
  bool IsHRBypass() const { return regs.Read(0x385E0) & 1; }
  void HRConfigSet(sHRMetaData const*) { regs.Write(0x385E0, regs.Read(0x385E0)); }
  void HRBlockInit();
  void HRrcvLUTSet(uint16_t* r, uint16_t* g, uint16_t* b);
  void HRInBlendLUTSet(uint16_t* lut) { Table(60, lut, 129); }
  void HRSoftClipLUTSet(uint16_t* lut) { Table(65, lut, 325); }
  void HRParamSet(sHRout* out, float a, float const* gains, float b, uint16_t w, float c, uint32_t bw, uint32_t bh);
  void HRDBypass(bool on) { regs.Bit(0x38268, 0, on); }
  void HRDConfig(sHRDConfig const* cfg, sBCFPurpleFringeCoeff const* pf, eFEFirstPixelType fp, bool fixedPattern,
                 bool, bool);
  void HRDProcess(sRawProcNoiseMeta const* meta, uint8_t scale);

  // Raw noise filter.
  void RNFBypass(bool on) { regs.Bit(0x3802C, 0, on); }
  bool IsRNFBypass() const { return regs.Read(0x3802C) & 1; }
  void RNFConfig(bool a, bool b, bool c, bool d);
  void RNFBypassThresholdSet(uint16_t t0, uint16_t t1, uint16_t t2, uint16_t t3);
  void RNFBinningModeSet(uint8_t h, uint8_t v) { regs.Write(0x38054, Binning(h, v)); }
  void MBNRBinningModeSet(uint8_t h, uint8_t v) { regs.Write(0x3CD34, Binning(h, v)); }
  void RNFOptCenterSet(uint16_t x, uint16_t y) { Centre(0x38048, x, y); }
  void MBNROptCenterSet(uint16_t x, uint16_t y) { Centre(0x3CD30, x, y); }
  void DemosaicOptCenterSet(uint16_t x, uint16_t y) { Centre(0x3C12C, x, y); }
  void RNFRadiusScaleSet(uint16_t s);
  void RNFRadialGainsSet(uint16_t* g) { Table(56, g, kRadialGains); }
  void RNFRadialGainsGet(uint16_t* g) { Table(56, g, kRadialGains, 0, false); }
  void RNFRadialGainsInit(uint16_t const* g);
  // Channels 0-3; another channel is ignored.
  void RNFCoefficientsSet(uint8_t ch, int32_t const* c);
  void RNFCoefficientsGet(uint8_t ch, int32_t* c) const;
  void RNFInverseNoiseDevSet(uint8_t ch, uint32_t* words);
  void RNFInverseNoiseDevGet(uint8_t ch, uint32_t* words);
  void RNFProcess(uint32_t id, bool flag2, uint8_t strength, uint16_t stsGain, uint16_t gain5, uint16_t gain6,
                  uint32_t gain7, uint16_t input8, uint32_t, uint16_t const* whiteGains, uint32_t, uint32_t input12,
                  bool flag13, bool flag14, uint16_t input15, bool, bool, uint32_t, bool noBoost, bool);
  void RNFApply(bool strongRadial, uint8_t);
  void GetSTSParam(sRNFSTSParam* out) const {
    if (out) *out = sts;
  }

  // Raw vertical filter and demosaic.
  void RVFBypass(bool on) { regs.Bit(0x38238, 0, on); }
  void RVFConfig(sRVFConfig const* cfg);
  void DemosaicBypass(bool on) { regs.Bit(0x3C04C, 0, on); }
  void DemosaicSetInputSel(uint8_t v) { regs.Bit(0x3C04C, 16, v & 1); }
  void DemosaicRadiusScaleSet(uint16_t v) { regs.Field(0x3C050, 0x700, (v & 7u) << 8); }
  void DemosaicRadialGainsSet(uint16_t* g) { Table(68, g, kRadialGains); }
  void DemosaicInit();
  uint32_t DemosaicGNUMode2Config(sRGBProcGNUMode2Settings const* s);
  void DemosaicGetSettings(sRGBProcDemosaicRegSettings* s) const;
  void DemosaicNoiseStdGet(uint32_t* a, uint16_t* b, uint8_t* c) const;
  uint32_t DemosaicGainAdaptiveSet();

  // Colour conversion and gamma.
  void CSCBypass(bool on) { regs.Bit(0x3C1F8, 0, on); }
  void CSC2Bypass(bool on) { regs.Bit(0x3C1F8, 0, on); }
  void GammaBypass(bool on) { regs.Bit(0x3C1E8, 0, on); }
  void CSCCoefficientsSet(int16_t const* c);
  void RsmProcCSC2Get(int16_t* c) const;

  // Multi-band noise reduction and the sub-band stage.
  void MBNRBypass(bool on);
  void MBNRSetup(uint16_t m, bool, bool) { regs.Field(0x3CCF8, 0x3F, 6 + ((m & 7u) << 3)); }
  void MBNRNFCoeffSet(int8_t const* a, int8_t const*);
  void MBNRConfig(sRawProcNoiseMeta const* meta, uint8_t mode, uint8_t keepDefault, uint16_t const* lut,
                  int16_t const* coeff, float stdScale, float gainDiv, uint16_t binH, uint16_t binV, bool);
  void SBSBypass(bool on);
  void SBSSetup(bool, bool, bool c);

  // Feature scaler.
  void FSCLBypass(bool on) { regs.Bit(kFscl, 0, on); }
  void FSCLModeSet(uint32_t mode) { regs.Field(kFscl, 6, (mode & 3u) << 1); }
  void FSCLChromaSuppressEnable(bool on) { regs.Bit(kFscl, 3, on); }
  void FSCLDotFixEnable(bool on) { regs.Bit(kFscl, 4, on); }
  void ScalerCoeffYHorzAccess(int16_t* c, bool wr) { Bank(0x3C288, c, wr); }
  void ScalerCoeffCHHorzAccess(int16_t* c, bool wr) { Bank(0x3C4C8, c, wr); }
  void ScalerCoeffYVertAccess(int16_t* c, bool wr) { Bank(0x3C708, c, wr); }
  void ScalerCoeffCHVertAccess(int16_t* c, bool wr) { Bank(0x3C948, c, wr); }
  void SetFsclHDecCoeff(int16_t const* c);
  void FsclDotDetectLUTAccess(uint16_t* lut, bool wr);
  void FsclCSCoeffAccess(uint8_t (*c)[4], bool wr);
  void SetFsclCCGray(uint16_t a, uint16_t b) { regs.Write(0x3CC78, b | uint32_t{a} << 16); }
  void FsclHFCoeffAccess(int8_t (*c)[3], bool wr);
  void FsclTargetMixMemAccess(uint8_t* data, uint16_t shift, bool wr);
  void FsclHFMemAccess(uint16_t* data, uint16_t shift, bool wr);
  void FsclLumMemAccess(uint16_t* data, uint16_t shift, bool wr);
  void FsclOriMemAccess(uint16_t* data, bool wr) { Table(73, data, 32, 0, wr); }
  void SetPictureSize(uint32_t ox, uint32_t oy, uint16_t inW, uint16_t inH, uint16_t outW, uint16_t outH, uint16_t,
                      bool force);
  void FsclBlockInit();
  void FsclProcess(uint32_t sensorId, uint32_t a, uint16_t, uint16_t, uint32_t, uint16_t e, uint32_t gain);
  void FsclApply(bool builtInChroma);

  // The driver's computed state, for tests and the host metadata.
  uint16_t const* RadialGainCopy() const { return radial; }
  int32_t const (*Coefficients() const)[9] { return coefficients; }
  uint32_t const (*InverseDeviations() const)[kRnfLevels] { return inverseDev; }
  uint16_t const* DotDetect() const { return dotDetect; }

  // The noise model's sample levels.
  static uint16_t const kRnfSampleLevels[kRnfLevels];

 private:
  static constexpr uint32_t kFscl = 0x3C274;
  static uint32_t Binning(uint8_t h, uint8_t v) { return (h ? 127u : 63u) + ((v ? 127u : 63u) << 16); }
  void Centre(uint32_t offset, uint16_t x, uint16_t y) { regs.Field(offset, 0x3FFF3FFF, (x & 0x3FFFu) | (y & 0x3FFFu) << 16); }
  void Bank(uint32_t first, int16_t* c, bool wr);
  template <typename T>
  void Table(uint32_t table, T* data, uint32_t count, uint32_t set = 0, bool write = true) const;
  void WriteSts();

  CISPShadowRegs regs;
  uint32_t sectionId;
  CISPRawScaleDrvWendo* rscl0;
  CISPRawScaleDrvWendo* rscl1;
  CISPGOCDrvWendo* wbg;
  CISPLSCDrvWendo* lsc;
  CRawProcCalculators* calculators = CRawProcCalculators::None();

  int32_t coefficients[4][9] = {};
  uint32_t inverseDev[4][kRnfLevels] = {};
  uint16_t radial[kRadialGains] = {};
  uint16_t dotDetect[33] = {};
  uint8_t chromaSuppress[4][4] = {};
  uint16_t hfCurve[129] = {};
  sRNFSTSParam sts = {};
};
