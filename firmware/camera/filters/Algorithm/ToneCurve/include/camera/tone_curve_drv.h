// The tone-curve driver: turns the frame's RGB histogram and the scene
// light level into a 256-entry global tone curve (a cubic with chosen end
// slopes between a black offset and a scale, resampled through the base
// gamma table), moving towards each new target in limited steps.
#pragma once

#include <cstdint>

#include "camera/tone_curve_types.h"
#include "yomble/object.h"

struct sToneCurveState {
  int16_t black = 0, scale = 0, slope0 = 0, slope1 = 0;
};

class CToneCurveDrv : public CObject {
 public:
  CToneCurveDrv(char const* name, CObject* parent);

  void Reset();
  void Initialize(int mode);
  void BuildHistogram(sRGBHistStats const* h, eHistSelSrc src, bool rawOnly);
  static uint16_t EstimateLog2(unsigned int x);
  static int16_t LuxAdaptation(sToneCurveLuxAdapationTable const* table, sToneCurveLuxAdapationTableBias const* bias,
                               unsigned short lux);
  // 1 when a new curve was built, 0 otherwise.
  int Process(unsigned short lux, unsigned short gain);
  void GetMetaData(sToneCurveMetaData* out) const;
  // Bytes 0-11 and 16-23; the frozen word is the filter's.
  void GetHostMetaData(sCIspMetaDataSharedToneCurve* out) const;
  // Five values in eToneCurveParam order; set writes the manual and the
  // current parameters, get reads the current ones.
  void SetCurveParam(int16_t const p[TONE_CURVE_PARAM_COUNT]);
  void GetCurveParam(int16_t p[TONE_CURVE_PARAM_COUNT]) const;
  void SetManualControl(bool on) { bManualControl = on; }
  bool ManualControl() const { return bManualControl; }
  // Refused (false, nothing stored) for an index past the five tables or a
  // node count outside 1-8.
  bool SetLuxAdaptationTable(uint32_t index, sToneCurveLuxAdapationTable const& table,
                             sToneCurveLuxAdapationTableBias const& bias);
  bool GetLuxAdaptationTable(uint32_t index, sToneCurveLuxAdapationTable* table,
                             sToneCurveLuxAdapationTableBias* bias) const;
  void SetLuxAdaptationTableLuxScale(eLuxScale s) { mLuxScale = s; }
  void GetLuxAdaptationTableLuxScale(eLuxScale* s) const {
    if (s) *s = mLuxScale;
  }
  void MakeRGBYHistogram(sRGBHistStats const* h, sCIspHistMetaData* out) const;

  using CObject::Info;
  int Info() const override;

  // The base gamma table: BT.709 at k/256 times 65280, rounded half up.
  static uint16_t const* BaseGamma();

  // Read-outs for the filter and tests.
  sToneCurveState const& State() const { return state; }
  sToneCurveState const& Target() const { return target; }
  bool Transition() const { return bTransition; }
  bool FirstFrame() const { return bFirstFrame; }
  uint32_t const* CumHist() const { return mCumHist; }
  uint32_t const* CumHistLuma() const { return mCumHistLuma; }
  uint32_t const* RawHist() const { return mRawHist; }
  uint16_t const* Curve() const { return mCurve; }
  // The last percentile positions (2^-24 of full scale) and slope bins.
  int64_t LastLow() const { return lastLow; }
  int64_t LastHigh() const { return lastHigh; }
  uint8_t HostUpdated() const { return hostUpdated; }
  int16_t BlackInUse() const { return hostBlackInUse; }

 private:
  void Defaults(int16_t const cur[5], int16_t const man[5]);
  sToneCurveState state, target;
  uint32_t mCumHist[256] = {};
  uint32_t mCumHistLuma[256] = {};
  bool bTransition = false;
  uint8_t hostUpdated = 0;
  int16_t hostBlackInUse = 0;
  sToneCurveState host;
  uint16_t mCurve[256] = {};
  uint16_t mOutCurve[256] = {};
  bool bFirstFrame = true;
  // Current parameters, eToneCurveParam order.
  int16_t cur[TONE_CURVE_PARAM_COUNT] = {};
  int16_t manual[TONE_CURVE_PARAM_COUNT] = {};
  bool bManualControl = false;
  eLuxScale mLuxScale = kLuxScaleLog2;
  sToneCurveLuxAdapationTable tables[TONE_CURVE_PARAM_COUNT] = {};
  sToneCurveLuxAdapationTableBias biases[TONE_CURVE_PARAM_COUNT] = {};
  uint32_t mRawHist[256] = {};
  uint16_t mBaseGamma[257] = {};
  int64_t lastLow = 0, lastHigh = 0;
};
