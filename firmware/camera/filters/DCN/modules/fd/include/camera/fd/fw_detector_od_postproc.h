// Occlusion of the whole view: the occlusion network's 32 x 32 output over
// the downsized infrared image becomes the fraction of cells that are
// probably covered, smoothed over time, and a verdict against a threshold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/fd/fw_detector_buffer.h"
#include "camera/fd/fw_detector_records.h"

namespace fd {

struct FwDetectorOdPostProcConfig {
  char name[8];
  uint32_t fullHeight, fullWidth;
  uint8_t unused16[88];
  float cellThreshold;
  float scoreThreshold;
  float odInputMin;
  float odInputMax;
};
static_assert(sizeof(FwDetectorOdPostProcConfig) == 120 && offsetof(FwDetectorOdPostProcConfig, cellThreshold) == 104,
              "occlusion post-processing configuration");

struct __attribute__((packed, aligned(4))) sCIspFwDetectorOdResults {
  char name[8];
  char version[8];
  uint8_t occluded;
  uint8_t pad17[3];
  float score;
  uint8_t present;
  uint8_t pad25[3];
  float cellThreshold;
  float scoreThreshold;
  uint8_t singleFrame;
  uint8_t pad37[3];
  uint64_t lastTime;
  uint64_t elapsed;
  sCIspFwDetectorFilterState filter;
};
static_assert(sizeof(sCIspFwDetectorOdResults) == 68 && offsetof(sCIspFwDetectorOdResults, filter) == 56,
              "occlusion result");

class FwDetectorOdPostProc {
 public:
  static constexpr uint32_t kSide = 32;
  static constexpr uint64_t kFilterGap = 600000;  // time-code units

  bool start(FwDetectorOdPostProcConfig const& config, bool singleFrame, uint32_t platform);
  // An output without data (or of a size the work map cannot hold) gives
  // score -1 and no verdict.
  bool process(FwDetectorBuffer const& buffer, uint64_t time, sCIspFwDetectorOdResults& result);
  float computeOdScore(FwDetectorBuffer const& buffer, float cellThreshold);

 private:
  FwDetectorOdPostProcConfig cfg_{};
  float work_[kSide * kSide] = {};
  bool singleFrame_ = false;
  uint64_t lastTime_ = 0, elapsed_ = 0;
  FwDetectorDblExpTemporalFilter filter_;
  uint32_t platform_ = 0;
};

}  // namespace fd
