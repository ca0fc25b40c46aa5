// The search plan of a channel's next one-shot scan: the lens positions to
// visit, from the basic statistics' mapped spacing or from the filter-bank
// statistics' depth-of-field steps, cut to a focus-range restriction.
#pragma once

#include <cstdint>

#include "camera/af_engine.h"

struct sAFSearchPlan {
  uint32_t numSearchPositions = 13;
  uint32_t searchPosMin = 0, searchPosMax = 255;
  uint32_t scanRangeLow = 0, scanRangeHigh = 255;
  uint32_t scanStart = 0;
  uint32_t scanRangeFloor = 13;
  uint8_t bScanStartsAtLow = 1;
  uint8_t searchPos[256] = {};
  uint8_t searchLut[256] = {};
  uint32_t searchLutCount = 0;
  uint8_t bPeakPrediction = 1;
  float searchKnee = 70.0f, searchGainLow = 1.2f, searchGainHigh = 1.0f;
  float rangeRestrictHigh = 1.0f, rangeRestrictLow = 0.0f;
  uint8_t bRangeRestricted = 0;
  // The next filter-bank plan is cut to the span of the phase-detection
  // result's listed positions.
  uint8_t bNarrowSearch = 0;
  // Estimator settings staged at the last set-up: the matrix estimator's
  // percentile, minimum drop count, drop ratio, contrast threshold and
  // default position, then the filter-bank estimator's.
  uint16_t matrixModeConfig[5] = {75, 2, 56, 20, 42};
  float tensorMinQuality = 0.0f;
  uint8_t bTensorAltQuality = 0;
  float tensorAltMinQuality = 4250.0f;
  uint32_t tensorSelectMode = 1;
  uint16_t tensorAltQualityLimit = 0;
  uint8_t bTensorRestrictFilters = 0;
  uint16_t tensorScanParam = 0;
  uint16_t tensorQualityPercentile = 75;
  uint8_t bTensorSetupFlag = 0, bTensorApsRunMode = 0, tensorBlurSpecialDisable = 0;
};

// What the set-up of a search reads of the filter, the channel and the frame.
struct sAFSetupInput {
  bool newStats = false;  // the filter-bank statistics (and the history buffers)
  bool adaptiveSearch = false, adaptiveTracking = false, multiCamFocus = false;
  uint32_t restrictionMode = 0;  // the focus-range restriction
  // The frame.
  uint16_t sceneWord = 0;
  float stepScale = 1.0f;
  uint32_t configIndex = 0;     // the statistics' focus configuration index
  float lensFloats[3] = {};     // a, b, c of the matrix default position
  uint32_t defaultPositionWord = 0;  // low 16 bits used
  uint8_t lensId = 0;
  // The channel.
  float hintGain = 1.0f;  // the product of the frame's gains, scaled by 2^-24
  float gravityZ = 0.0f;  // the channel's current gravity vector's z
  uint32_t focusNowType = 0;
  bool pdafAssist = false;  // the focus-now request's phase-detection assist byte
  uint8_t altQuality = 0, partnerAltQuality = 0;  // the hints' alternative-quality flags
  uint32_t apsRunMode = 0;
  // The previous phase-detection result's listed positions (at most 32).
  uint8_t const* pdafPositions = nullptr;
  int32_t pdafPositionCount = 0;
  // The direction-search window weights (16 each) and the watched windows.
  float* bandWeightA = nullptr;
  float* bandWeightB = nullptr;
  uint32_t numHintWindows = 0;
};

// Computes the plan of the next scan and configures the engine with it:
// the estimators' settings, peak prediction, the early out, the positions
// (with the adaptive search only while the engine can take them) and the
// direction-search window weights.
void setupSearchPositions(sAFSearchPlan& plan, CAFAFE& engine, sAFSetupInput const& in);

// The default range: from the lowest position, raised to the floor for the
// basic statistics unless the device lies flat (orientation 4).
void getDefaultFocusScanRange(sAFSearchPlan& plan, bool newStats, uint32_t orientation);
// The restriction's two ends, as fractions of 255, for a restriction mode.
void AFRangeRestrictionFractions(sAFSearchPlan& plan, uint32_t mode);
// The basic plan over the mapped search space.
void computeAFSearchPositions(sAFSearchPlan& plan);
// The filter-bank plan from configuration record `index` of `config` and
// the frame's step scale. An index above 7, or steps that map to nothing,
// give the basic plan (false).
bool computeNewStatsAFSearchPositions(sAFSearchPlan& plan, sAFStatsConfig const& config, uint32_t index,
                                      float stepScale);
// Cuts the plan to the positions nearest a and b, with up to two beyond
// each end; both ends on one position keep the plan.
void AFCutPlan(sAFSearchPlan& plan, int a, int b);
// The restriction of `mode` (1 or 2) applied to the computed plan.
void AFRestrictPlan(sAFSearchPlan& plan, uint32_t mode);
