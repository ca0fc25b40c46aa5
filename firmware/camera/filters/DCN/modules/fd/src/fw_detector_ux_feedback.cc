#include "camera/fd/fw_detector_ux_feedback.h"

#include <cmath>
#include <cstring>

#include "camera/fd/bm_maths.h"
#include "fd_log.h"

namespace fd {
namespace {

constexpr int kGridPoints = 28;
constexpr float kInset = 0.3578125f;

int CompareDepth(void const* a, void const* b) {
  uint16_t const x = *static_cast<uint16_t const*>(a), y = *static_cast<uint16_t const*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

struct Box {
  float x, y, w, h;
};

Box BoxOf(uint8_t const* record) {
  sCIspFwDetectorFace f{};
  std::memcpy(&f, record, 28);
  return {f.x, f.y, f.width, f.height};
}

}  // namespace

bool FwDetectorUxFeedbackProc::start(FwDetectorUxFeedbackProcConfig const& config, bool singleFrame,
                                     uint32_t platform) {
  if (platform == 0) {
    FD_ERR("Unknown platform ID!\n");
    return false;
  }
  if (config.fullHeight == 0 || config.fullWidth == 0) {
    FD_ERR("Invalid original image width or height!\n");
    return false;
  }
  if (config.depthMin > config.depthMax) {
    FD_ERR("Invalid depth value range!\n");
    return false;
  }
  cfg_ = config;
  singleFrame_ = singleFrame;
  platform_ = platform;
  hasPrevious_ = false;
  std::memset(previousBox_, 0, sizeof previousBox_);
  previousCaptureTime_ = 0;
  filter_.reset();
  lastDistance_ = -1.0f;
  lastFpdStatus_ = 0;
  lastDistanceTime_ = lastFpdTime_ = 0;
  return true;
}

float FwDetectorUxFeedbackProc::computeDepthDistance(FwDetectorBuffer const& depth,
                                                     sCIspFwDetectorFace const& box) const {
  if (depth.data == 0 || FormatSize(depth.format) != 2 || depth.stride < depth.cols * 2) return 0.0f;
  float const sx = static_cast<float>(depth.cols) / static_cast<float>(cfg_.fullWidth);
  float const sy = static_cast<float>(depth.rows) / static_cast<float>(cfg_.fullHeight);
  float const x0 = sx * (box.x + kInset * box.width), x1 = sx * (box.x + box.width - kInset * box.width);
  float const y0 = sy * (box.y + kInset * box.height), y1 = sy * (box.y + box.height - kInset * box.height);
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return 0.0f;
  uint16_t values[kGridPoints * kGridPoints];
  uint32_t n = 0;
  for (int i = 0; i < kGridPoints; ++i) {
    float const py = std::round(y0 + (y1 - y0) * static_cast<float>(i) / (kGridPoints - 1));
    if (py < 0.0f || py >= static_cast<float>(depth.rows)) continue;
    for (int j = 0; j < kGridPoints; ++j) {
      float const px = std::round(x0 + (x1 - x0) * static_cast<float>(j) / (kGridPoints - 1));
      if (px < 0.0f || px >= static_cast<float>(depth.cols)) continue;
      uint16_t const v = static_cast<uint16_t>(
          *static_cast<uint16_t const*>(depth.At(static_cast<uint32_t>(py), static_cast<uint32_t>(px))) >> 3);
      if (v >= cfg_.depthMin && v <= cfg_.depthMax) values[n++] = v;
    }
  }
  if (n == 0 || !(static_cast<float>(n) / (kGridPoints * kGridPoints) >= cfg_.minValidFraction)) return 0.0f;
  bmHeapsort(values, n, sizeof values[0], CompareDepth);
  return n % 2 ? static_cast<float>(values[n / 2])
               : (static_cast<float>(values[n / 2 - 1]) + static_cast<float>(values[n / 2])) / 2.0f;
}

bool FwDetectorUxFeedbackProc::process(FwDetectorBuffer const& depth, uint64_t captureTime, uint64_t now,
                                       uint32_t fpdStatus, uint32_t, sCIspFwDetectorFace const& face,
                                       sCIspFwDetectorOdResults const& od, sCIspFwDetectorADResults& ad) {
  sCIspFwDetectorUxState st{};
  st.singleFrame = singleFrame_ ? 1 : 0;
  st.minValidFraction = cfg_.minValidFraction;
  st.distance = -1.0f;
  st.captureTime = captureTime;
  st.now = now;
  st.status = fpdStatus;
  st.hasPrevious = hasPrevious_ ? 1 : 0;
  std::memcpy(st.previousBox, previousBox_, sizeof st.previousBox);
  st.previousCaptureTime = previousCaptureTime_;
  st.filter = filter_.Save();
  st.lastDistance = lastDistance_;
  st.lastFpdStatus = lastFpdStatus_;
  st.lastDistanceTime = lastDistanceTime_;
  st.lastFpdTime = lastFpdTime_;

  if (singleFrame_) {
    lastDistance_ = -1.0f;
    lastFpdStatus_ = 0;
  } else {
    if (lastDistance_ >= 0.0f && now - lastDistanceTime_ > kForget) lastDistance_ = -1.0f;
    if (now - lastFpdTime_ > kForget) lastFpdStatus_ = 0;
  }
  if (fpdStatus != 0) lastFpdStatus_ = fpdStatus, lastFpdTime_ = now;

  bool const selected = face.selected != 0;
  if (!selected || ad.eyesRan == 0) {
    hasPrevious_ = false;
    previousCaptureTime_ = 0;
    filter_.reset();
  } else if (depth.data != 0 && depth.rows != 0 && depth.cols != 0 && now >= captureTime &&
             now - captureTime <= kDepthAge) {
    float d = computeDepthDistance(depth, face);
    if (d > 0.0f && !singleFrame_) {
      if (hasPrevious_) {
        Box const p = BoxOf(previousBox_);
        float const dx = std::fabs((face.x + face.width / 2) - (p.x + p.w / 2));
        float const dy = std::fabs((face.y + face.height / 2) - (p.y + p.h / 2));
        if (captureTime - previousCaptureTime_ > kDepthAge || dx > (p.w + face.width) / 1.5f ||
            dy > (p.h + face.height) / 2.0f)
          filter_.reset();
      }
      d = filter_.filter(d);
      std::memcpy(previousBox_, &face, sizeof previousBox_);
      previousCaptureTime_ = captureTime;
      hasPrevious_ = true;
    }
    lastDistance_ = d;
    lastDistanceTime_ = now;
    st.distance = d;
  }
  std::memcpy(ad.uxState, &st, sizeof st);
  float const distance = lastDistance_;

  uint32_t status = ad.engagementStatus;
  if (lastFpdStatus_ == 2) status |= kUxStatusFpd;
  if (distance == 0.0f) status |= kUxStatusNoDistance;
  bool const covered = !selected && od.occluded;
  if (covered) status |= kUxStatusCovered;
  ad.engagementStatus = status;
  if (status & (kUxStatusFpd | kUxStatusNoDistance)) ad.engaged = 0;

  float const p0 = face.pose[0], p1 = face.pose[1];
  uint32_t code = 0;
  if ((status & (kUxStatusFpd | kUxStatusNoDistance)) || covered) {
    code = kUxCodeCovered;
  } else if (distance > 0.0f && distance < 200.0f) {
    code = kUxCodeTooClose;
  } else if (!selected) {
    code = 0;
  } else if (face.z > 600.0f) {
    code = kUxCodeTooFar;
  } else if ((status & (2u | 4u | 8u)) == 0 && (ad.occlusionBits & 0xCu) == 0xCu) {
    code = kUxCodeFaceCovered;
  } else if ((status & 8u) == 0 || ad.eyesClosed) {
    code = 0;
  } else if ((((p0 > -70 && p0 < -45) || (p0 > 5 && p0 < 20)) && p1 > -50 && p1 < 50) ||
             (((p1 > -50 && p1 < -25) || (p1 > 25 && p1 < 50)) && p0 > -60 && p0 < 20)) {
    code = kUxCodeTurnHead;
  }
  ad.uxCode = code;
  return true;
}

}  // namespace fd
