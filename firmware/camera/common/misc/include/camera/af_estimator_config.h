// The dual-camera focus estimator's configuration as the camera tuning
// stores it: the estimator (a filter) reads it and a sensor's tuning
// answers it, so it lives with the tuning's interface.
#pragma once

#include <cstdint>

struct MasterSlaveAFEstimatorConfigParams {
  uint32_t configWord = 1;
  uint32_t modePolicy = 1;  // 0 switch by variance, 1 offset only, other: keep
  float masterNoiseVar = 2.25e-6f, slaveNoiseVar = 2.5e-5f;
  float slopeProcessNoise = 1.5e-6f, offsetProcessNoise = 1.0e-7f;
  float slopeModeExitVar = 0.012f, slopeModeEnterVar = 2.0e-5f;
  float minSlopeVar = 1.0e-4f, minOffsetVar = 2.25e-6f;
  float maxSlopeVar = 0.02f, maxOffsetVar = 0.01f;
  float masterMin = 3.95f, masterMax = 4.04f, slaveMin = 6.55f, slaveMax = 6.75f;
  float initialSlope = 2.72f, initialOffset = -4.2f;
  float masterRef = 0.0f, slaveRef = 0.0f;
  float gate = 9.0f;
  uint32_t windowLength = 3;
  float windowVarThreshold = 1.0e-4f, windowVarFactor = 2.0f;
  float windowVarCap = 0.0f;  // 0 = the largest offset variance
};
static_assert(sizeof(MasterSlaveAFEstimatorConfigParams) == 100, "the tuning's layout");
