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
};

// The default range: from the lowest position, raised to the floor for the
// basic statistics unless the device lies flat (orientation 4).
void AFDefaultScanRange(sAFSearchPlan& plan, bool newStats, uint32_t orientation);
// The restriction's two ends, as fractions of 255, for a restriction mode.
void AFRangeRestrictionFractions(sAFSearchPlan& plan, uint32_t mode);
// The basic plan over the mapped search space.
void AFComputeSearchPositions(sAFSearchPlan& plan);
// The filter-bank plan from configuration record `index` of `config` and
// the frame's step scale. An index above 7, or steps that map to nothing,
// give the basic plan (false).
bool AFComputeNewStatsSearchPositions(sAFSearchPlan& plan, sAFStatsConfig const& config, uint32_t index,
                                      float stepScale);
// Cuts the plan to the positions nearest a and b, with up to two beyond
// each end; both ends on one position keep the plan.
void AFCutPlan(sAFSearchPlan& plan, int a, int b);
// The restriction of `mode` (1 or 2) applied to the computed plan.
void AFRestrictPlan(sAFSearchPlan& plan, uint32_t mode);
