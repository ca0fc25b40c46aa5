// A sensor's tuning parameters: the generic set every sensor without its
// own class uses (and a channel without a sensor), and the base of the
// per-sensor classes. The shared services find a tuning object by its
// sensor id (`IDGet`, the fourth word of the ISP configuration block); the
// host can load a black-level curve through the capture's properties
// 0xC00-0xC02.
#pragma once

#include <cstdint>

#include "camera/af_stats_config.h"

class CImageSensor;
class CObject;
struct MasterSlaveAFEstimatorConfigParams;

// A built-in black-level curve: count points (at most 3) of 8.8 gain
// ratios and their offsets.
struct sBLCTuningCurvePoint {
  uint16_t count;
  uint16_t x[3];
  int16_t y[3];
};

// The noise filter's configuration as `NFSetting` fills it.
struct sCLRProcNFConfig {
  uint8_t first;
  uint8_t one;
  uint16_t gain;
  uint32_t level[4];
  uint32_t scale;
  uint8_t zero;
  uint8_t strong;
};
// The raw feature scaler's tuning for one operating point: 16 chroma
// suppression bytes (4 x 4), then the 129-entry high-frequency curve.
struct sFSCLTuning {
  uint8_t chromaSuppress[16];
  uint16_t hfCurve[129];
};
// The noise filter's tuning for one selection: six words R0-R5 and R6.
struct sNFTuning {
  uint32_t r[6];
  uint16_t r6;
};
struct sCLRProcNFConfigH10 {
  uint32_t level[6];
  uint16_t gain;
};

class CSensorTuningParam {
 public:
  static constexpr uint32_t kPropertyOverride = 0xC00, kPropertyCount = 0xC01, kPropertyValues = 0xC02;
  static constexpr unsigned kNFCurve = 65;

  CSensorTuningParam() = default;
  // The generic set (a sensor factory row's tuning for sensors without a
  // class of their own); the name is the discovery's, "SensorTuning".
  static CSensorTuningParam* Create(char const* name, CObject* parent);
  virtual ~CSensorTuningParam();
  CSensorTuningParam(CSensorTuningParam const&) = delete;
  CSensorTuningParam& operator=(CSensorTuningParam const&) = delete;

  virtual uint32_t IDGet() const { return configBlock[3]; }
  virtual uint32_t MaxDG(int, uint32_t* out) {
    if (out) *out = 256;
    return 0;
  }
  virtual uint32_t MaxGainCap(int, uint32_t* out) {
    if (out) *out = 4096;
    return 0;
  }
  virtual void ZeroBiasGet(uint16_t* bias, uint32_t* scaled) {
    if (bias) *bias = 512;
    if (scaled) *scaled = 0x1FE00;
  }
  // Mode 1 or 2 of the defect-pixel correction for a frame's values.
  virtual void DPCSettings(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint32_t e, uint8_t* mode);
  virtual void NFSetting(uint32_t, uint16_t, bool enable, bool, bool strong, uint16_t level, sCLRProcNFConfig* cfg,
                         uint8_t*, uint16_t* curve);
  virtual void NFSettingH10(bool strong, sCLRProcNFConfigH10* cfg);
  virtual void CTFScaleFactorGet(bool, uint16_t g, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d);
  virtual uint16_t NoiseModelScaleFactorGet(bool first, bool, uint16_t) { return first ? 64 : 256; }
  // Whether the sensor's noise is not monotonic in the signal at high
  // output gains (the noise tables then rebuild their top).
  virtual bool NoiseModelNonMonotonicGet() const { return false; }
  virtual uint8_t SNFDefaultKnobGet() { return 128; }
  virtual uint16_t EVMinusGet(uint32_t) { return 256; }
  // The low-light gain (8.8) for a tuning key, written to `value`, which
  // the caller presets to 256; the generic set has none and leaves it.
  virtual void LowLightGainGet(uint16_t /*key*/, uint32_t* /*value*/) {}
  virtual uint32_t const* IspConfigurationParamGet(uint16_t) const { return configBlock; }
  // The raw noise filter's spatial sigma word (16.16) and the feature
  // scaler's record for an operating point; null when the sensor's tuning
  // has none (the raw driver then uses its defaults or keeps its values).
  virtual uint32_t const* RNFSigmaGet() const { return nullptr; }
  virtual sFSCLTuning const* FSCLTuningGet(uint32_t, uint16_t) const { return nullptr; }
  virtual sNFTuning const* NFTuningGet(bool) const { return nullptr; }
  // The lens-shading polynomial's seven coefficients for a selector (none
  // in the base: zeros), and the colour matrix's lux clip as the sensor
  // wants it (unchanged in the base).
  virtual void LSCPolynomialCoeffGet(uint16_t, double* coefficients) {
    for (int k = 0; k < 7; ++k) coefficients[k] = 0.0;
  }
  virtual void CCMLuxClipAdjust(uint16_t*) {}
  // The capture's properties 0xC00 (override on), 0xC01 (points), 0xC02
  // (x0, y0, x1, y1, ... in turn); other ids are ignored.
  virtual void PropertyWrite(uint32_t id, uint32_t value);
  virtual void PropertyRead(uint32_t id, uint32_t* value);

  // The per-configuration and per-chip answers the algorithms and flows
  // ask for; the chip classes override those they have their own values
  // for. Configuration indices beyond a chip's list give its "other" value.
  // Exposure limits: 0xFFFFFFFF (none, arguments untouched) here.
  virtual uint32_t ExposureLimit(int*, int*) { return 0xFFFFFFFF; }
  // Lux from the statistics: scale and shift.
  virtual uint32_t const* LuxCalcParams() const { return kLuxCalc; }
  // The focus filter's peak-tracking speeds: 11 rows of (jitter step,
  // tracking step).
  static constexpr unsigned kPeakTrackingSpeedWords = 22;
  virtual uint32_t const* PeakTrackingSpeedTable() const { return kPeakTrackingSpeed; }
  virtual uint32_t const* LSCModulationTable() const { return kLscModulation; }
  struct sLSCLuxModulation {
    uint32_t mode;
    float low, high;
    uint32_t second;
    float secondLow, secondHigh;
    uint32_t third;
  };
  virtual sLSCLuxModulation const* LSCLuxModulationTable() const { return &kLscLuxModulation; }
  virtual void DynamicBLCSettingGet(uint16_t, bool* on) {
    if (on) *on = false;
  }
  virtual void StatDecimationGet(uint16_t, uint16_t, uint8_t* h, uint8_t* v, bool) {
    if (h) *h = 0;
    if (v) *v = 0;
  }
  virtual bool EnableSBS(uint16_t) { return false; }
  virtual bool EnableFHS(uint16_t) { return false; }
  virtual bool AFFrameSkippingOverrideSupported(uint16_t) { return false; }
  virtual bool UseAlgoCtrlDecimation(uint16_t) { return false; }
  virtual bool EnableStaticCLUT() { return false; }
  virtual void SensorCropUseCaseGet(bool* on) {
    if (on) *on = false;
  }
  virtual void CropOptionGet(uint16_t, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f);
  // The dual camera's padding and crop limit for a mode, full size W x H
  // and zoom (10 fraction bits): 0 and 0, 0xFFFF and 0xFFFF here.
  virtual void FusionPaddingRequirementGet(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* x, uint16_t* y) {
    if (x) *x = 0;
    if (y) *y = 0;
  }
  virtual void SensorCropLimitGet(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t* x, uint16_t* y) {
    if (x) *x = 0xFFFF;
    if (y) *y = 0xFFFF;
  }
  // The noise-filter knob of a frame: the frame's three flags, mode byte
  // and three 8.8 gains; unchanged here.
  struct sSNFFrame {
    bool flag[3];
    uint8_t mode;
    uint16_t gain[3];
  };
  virtual void SNFKnobAdjust(sSNFFrame const*, bool, uint8_t&) {}
  // The focus estimator's defaults: 1 when given, 0 (argument untouched)
  // here.
  virtual uint32_t MSEstimatorDefaultSlopeGet(float*) { return 0; }
  virtual uint32_t MSEstimatorDefaultOffsetGet(float*) { return 0; }
  // The estimator's whole configuration: 1 when the chip gives one, 0
  // (record untouched) here.
  virtual uint32_t MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams*) { return 0; }
  // The AF-statistics record the statistics filter programs each frame
  // from: this object's copy of the built-in record (a sensor class may
  // return its own, or null when it has none).
  virtual sAfStatsConfig const* GetAfStatsConfig() const { return &afStatsConfig; }
  // The three Bayer-to-luma weights of the record (the focus filter's
  // estimate of the scene's luma weights): 0, or -1 (nothing changed)
  // when any is missing.
  virtual int SetAfStatsConfigBayer2YCoeff(int16_t const* r, int16_t const* g, int16_t const* b);

  // The sharpening strengths for a frame, written into `t` as 16-bit
  // words (low byte first) unless `a` or `b` is set; nothing here.
  struct sIspNrSharpeningTuning {
    static constexpr unsigned kWords = 16;
    uint8_t bytes[2 * kWords];
  };
  virtual void IspNrSharpeningGet(sIspNrSharpeningTuning*, bool, bool, uint32_t, uint32_t, float) {}
  // The local contrast's record for a frame (kLceWords half-words, which
  // the caller starts at 128 each) from the frame's noise level, whether the
  // frame is a pass, the temporal filter's second flag and the frame's two
  // contrast flags: byte 3 set when byte 2 holds the strength to use. The
  // generic set leaves the record as it is (no strength).
  static constexpr unsigned kLceWords = 17;
  virtual void LCESettingGet(float, uint8_t* /*record*/, bool, bool, uint8_t, uint8_t) {}
  // The high-resolution detail record (15 words) with its flag on or
  // off, and the false-colour record (nine words).
  static constexpr unsigned kHrdWords = 15, kRvfWords = 9;
  virtual uint16_t const* HRDSetting(bool on) const { return on ? kHrdOn : kHrdOff; }
  virtual uint16_t const* RVFSetting() const { return kRvf; }
  // The highlight recovery's purple-fringe kernels (four 5 x 5 bytes); none
  // here, which the unit takes as zeros.
  static constexpr unsigned kPurpleFringeBytes = 100;
  virtual uint8_t const* BCFPurpleFringeCoeffGet() const { return nullptr; }

  static constexpr uint16_t kHrdOn[kHrdWords] = {1, 4096, 0, 0, 0, 0, 4096, 0, 4096, 0, 0, 0, 0, 4096, 0};
  static constexpr uint16_t kHrdOff[kHrdWords] = {0, 4096, 0, 0, 0, 0, 4096, 0, 4096, 0, 0, 0, 0, 4096, 0};
  static constexpr uint16_t kRvf[kRvfWords] = {0, 0, 4096, 0, 0, 0, 4096, 0, 0};
  static constexpr uint32_t kLuxCalc[2] = {438, 4};
  static constexpr uint32_t kPeakTrackingSpeed[kPeakTrackingSpeedWords] = {13, 17, 13, 17, 13, 17, 13, 17, 13, 17, 13, 17,
                                                                           13, 17, 13, 17, 13, 17, 13, 17, 17, 25};
  static constexpr uint32_t kLscModulation[8] = {3, 256, 110, 50, 0, 256, 256, 256};
  static constexpr sLSCLuxModulation kLscLuxModulation = {0, 0.0f, 1.0f, 0, 1.0f, 1.0f, 0};

  // The black-level offset for a frame's 8.8 gain ratio: the host's curve
  // when its override is on, else `curve`, interpolated linearly, the end
  // values outside it; 0 for a curve of fewer than 2 points.
  int32_t BLCOffsetAdjustmentGet(uint32_t gainRatio, sBLCTuningCurvePoint const* curve) const;
  void SetImageSensorHandle(CImageSensor* sensor) { imageSensor = sensor; }
  CImageSensor* ImageSensorHandle() const { return imageSensor; }
  uint16_t BlcCount() const { return blcCount; }
  bool BlcOverride() const { return blcOverride; }

  // The default 65-entry noise-filter curve.
  static void DefaultNFCurve(uint16_t* curve);

 protected:
  // The processing configuration record (three words) and the sensor id;
  // the record is rewritten by the chips' configuration getter.
  mutable uint32_t configBlock[4] = {0, 0, 1, 0};

 private:
  void FreeCurve();

  uint16_t blcCount = 0;
  uint32_t blcCursor = 0;
  uint16_t* blcX = nullptr;
  int16_t* blcY = nullptr;
  bool blcOverride = false;
  CImageSensor* imageSensor = nullptr;
  // Each object's own copy: one sensor's luma estimate does not change
  // the record another sensor's statistics are set up from.
  sAfStatsConfig afStatsConfig = AfStatsConfigDefault();
};
