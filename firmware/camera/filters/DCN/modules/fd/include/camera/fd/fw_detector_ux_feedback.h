// User feedback of the attention pipeline: the subject's distance measured
// in the depth image inside the face box (median of a 28 x 28 sample grid,
// smoothed along the face's track), then one feedback code (too close, too
// far, covered, turn the head ...) and three engagement status bits written
// into the attention result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/fd/fw_detector_buffer.h"
#include "camera/fd/fw_detector_mt_postproc.h"
#include "camera/fd/fw_detector_od_postproc.h"
#include "camera/fd/fw_detector_records.h"

namespace fd {

struct FwDetectorUxFeedbackProcConfig {
  uint32_t fullHeight, fullWidth;
  uint16_t depthMin, depthMax;
  float minValidFraction;
};
static_assert(sizeof(FwDetectorUxFeedbackProcConfig) == 16, "feedback configuration");

// The feedback's state as the attention result carries it (before the frame).
struct __attribute__((packed, aligned(4))) sCIspFwDetectorUxState {
  uint8_t singleFrame;
  uint8_t pad1[3];
  float minValidFraction;
  float distance;
  uint64_t captureTime;
  uint64_t now;
  uint32_t status;
  uint8_t hasPrevious;
  uint8_t pad33[3];
  uint8_t previousBox[28];
  uint64_t previousCaptureTime;
  sCIspFwDetectorFilterState filter;
  float lastDistance;
  uint32_t lastFpdStatus;
  uint64_t lastDistanceTime;
  uint64_t lastFpdTime;
};
static_assert(sizeof(sCIspFwDetectorUxState) == 108 && offsetof(sCIspFwDetectorUxState, filter) == 72,
              "feedback state");

enum : uint32_t {
  kUxStatusCovered = 64,
  kUxStatusNoDistance = 256,
  kUxStatusFpd = 512,
  kUxCodeTooClose = 2,
  kUxCodeTooFar = 4,
  kUxCodeCovered = 0x40,
  kUxCodeTurnHead = 0x400,
  kUxCodeFaceCovered = 0x800,
};

class FwDetectorUxFeedbackProc {
 public:
  static constexpr uint64_t kDepthAge = 600000, kForget = 3000000;  // time-code units

  bool start(FwDetectorUxFeedbackProcConfig const& config, bool singleFrame, uint32_t platform);
  bool process(FwDetectorBuffer const& depth, uint64_t captureTime, uint64_t now, uint32_t fpdStatus,
               uint32_t captureMode, sCIspFwDetectorFace const& face, sCIspFwDetectorOdResults const& od,
               sCIspFwDetectorADResults& ad);
  // Median depth (sample >> 3) of the in-range samples, or 0 when too few.
  float computeDepthDistance(FwDetectorBuffer const& depth, sCIspFwDetectorFace const& box) const;

 private:
  FwDetectorUxFeedbackProcConfig cfg_{};
  bool singleFrame_ = false;
  bool hasPrevious_ = false;
  uint8_t previousBox_[28] = {};
  uint64_t previousCaptureTime_ = 0;
  FwDetectorDblExpTemporalFilter filter_;
  float lastDistance_ = -1.0f;
  uint32_t lastFpdStatus_ = 0;
  uint64_t lastDistanceTime_ = 0, lastFpdTime_ = 0;
  uint32_t platform_ = 0;
};

}  // namespace fd
