#include "camera/fd/fw_detector_od_postproc.h"

#include <cmath>
#include <cstring>

#include "fd_log.h"

namespace fd {

bool FwDetectorOdPostProc::start(FwDetectorOdPostProcConfig const& config, bool singleFrame, uint32_t platform) {
  if (platform == 0) {
    FD_ERR("Unknown platform ID!\n");
    return false;
  }
  if (config.fullHeight == 0 || config.fullWidth == 0) {
    FD_ERR("Invalid original image width or height!\n");
    return false;
  }
  if (!(config.odInputMax > config.odInputMin)) {
    FD_ERR("Invalid FwDetectorOdPostProc input range!\n");
    return false;
  }
  std::memcpy(&cfg_, &config, sizeof cfg_);
  singleFrame_ = singleFrame;
  platform_ = platform;
  // The last frame's time stays: the next frame is measured from it.
  elapsed_ = 0;
  filter_.reset();
  return true;
}

float FwDetectorOdPostProc::computeOdScore(FwDetectorBuffer const& buffer, float cellThreshold) {
  float const k = (cfg_.odInputMax - cfg_.odInputMin) / 255.0f;
  uint32_t covered = 0;
  for (uint32_t r = 0; r < buffer.rows; ++r)
    for (uint32_t c = 0; c < buffer.cols; ++c) {
      float const v = buffer.format == kFormatFloat ? *static_cast<float const*>(buffer.At(r, c))
                                                    : k * static_cast<float>(*static_cast<int8_t const*>(buffer.At(r, c)));
      float& cell = work_[r * kSide + c];
      cell = 1.0f / (1.0f + std::exp(-v));
      if (cell >= cellThreshold) ++covered;
    }
  return static_cast<float>(covered) / static_cast<float>(buffer.rows * buffer.cols);
}

bool FwDetectorOdPostProc::process(FwDetectorBuffer const& buffer, uint64_t time, sCIspFwDetectorOdResults& result) {
  std::memcpy(result.name, cfg_.name, sizeof result.name);
  std::memset(result.version, 0, sizeof result.version);
  std::strncpy(result.version, fwDetectorVersion(), sizeof result.version - 1);
  result.present = buffer.data != 0 ? 1 : 0;
  result.cellThreshold = cfg_.cellThreshold;
  result.scoreThreshold = cfg_.scoreThreshold;
  result.singleFrame = singleFrame_ ? 1 : 0;
  result.lastTime = lastTime_;
  result.elapsed = elapsed_;
  result.filter = filter_.Save();

  bool const fits = buffer.rows >= 1 && buffer.rows <= kSide && buffer.cols >= 1 && buffer.cols <= kSide &&
                    buffer.stride >= buffer.cols * (buffer.format == kFormatFloat ? 4u : 1u);
  if (buffer.data != 0 && !fits) FD_ERR("OD buffer size incorrect (%u x %u)!\n", buffer.rows, buffer.cols);
  if (buffer.data == 0 || !fits) {
    result.occluded = 0;
    result.score = -1.0f;
    return true;
  }
  float score = computeOdScore(buffer, cfg_.cellThreshold);
  if (!singleFrame_) {
    if (lastTime_ == 0) {
      elapsed_ = 0;
    } else {
      elapsed_ = time - lastTime_;
      if (elapsed_ > kFilterGap) {
        elapsed_ = 0;
        filter_.reset();
      }
    }
    score = filter_.filter(score);
    lastTime_ = time;
  }
  result.occluded = score >= cfg_.scoreThreshold ? 1 : 0;
  result.score = score;
  return true;
}

}  // namespace fd
