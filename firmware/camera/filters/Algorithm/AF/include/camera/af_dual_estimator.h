// The focus relation of two rear cameras that focus together: slave =
// slope x master + offset (lens positions in the capture filter's common
// unit), tracked by a two-state filter that corrects the offset or the
// slope, rejects outliers by an innovation gate and re-centres the offset
// when a window of rejected measurements agrees on a shifted relation.
#pragma once

#include <cstdint>

#include "camera/af_estimator_config.h"
#include "yomble/object.h"

struct MasterSlaveAFEstimatorInputs {
  float master, slave, time;
};

class MasterSlaveAFEstimator {
 public:
  enum Status : uint32_t { kAccepted = 0, kRejected = 3, kRecentred = 4 };

  void setDefaultConfigParams();
  void setConfigParams(MasterSlaveAFEstimatorConfigParams const* c);
  void reset();
  void update(MasterSlaveAFEstimatorInputs const* in);

  float outSlope = 0, outOffset = 0, outSlopeVar = 0, outOffsetVar = 0, outTime = 0;
  uint32_t outStatus = 0;
  uint32_t mode = 0;
  MasterSlaveAFEstimatorConfigParams config{};
  uint8_t configValid = 0;
  float initSlope = 0, initOffset = 0, initSlopeVar = 0, initOffsetVar = 0;
  float slope = 0, offset = 0, slopeVar = 0, offsetVar = 0;
  float lastTime = 0;
  float maxMasterSeen = 0;
  uint8_t windowOn = 0;
  uint32_t windowLen = 0;
  float windowSlope = 0;
  static constexpr uint32_t kWindowMax = 5;
  float windowMaster[kWindowMax] = {}, windowSlave[kWindowMax] = {};
  uint32_t windowTotal = 0, windowNext = 0, windowFill = 0;
  uint8_t windowFull = 0, windowEmpty = 1;
  float windowMean = 0, windowVar = 0;
  float invN = 0, invN1 = 0;

 private:
  void ConfigureWindow(uint32_t n);
  void ClearWindow();
  void Derive();
  uint32_t Rejected(float x, float y, float t);
};

// The framework object of the dual capture filter that owns one estimator
// ("AMSAFDrv").
class CAMSAFWrapper : public CObject {
 public:
  CAMSAFWrapper(char const* name, CObject* parent);
  ~CAMSAFWrapper() override;
  // The tuning's configuration, or null for the defaults; the model is
  // seeded afresh from it on the next measurement.
  void Initialize(MasterSlaveAFEstimatorConfigParams const* config);
  void Update(float master, float slave, float time);
  float GetSlope() const { return estimator->outSlope; }
  float GetOffset() const { return estimator->outOffset; }
  float GetOffsetCovariance() const { return estimator->outOffsetVar; }
  uint32_t GetMeasurementStatus() const { return estimator->outStatus; }
  MasterSlaveAFEstimator const& Estimator() const { return *estimator; }

 private:
  MasterSlaveAFEstimator* estimator;
};
