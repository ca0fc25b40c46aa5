#include "camera/fd/fw_detector_mt_preproc.h"

#include <cmath>
#include <cstring>

#include "fd_log.h"

namespace fd {
namespace {

constexpr float kCropMargin = 1.33f;

uint32_t Q16(float v) { return static_cast<uint32_t>(std::lround(v)); }

// Steps and scales of one axis in Q16.
void Scales(float s, uint32_t& step, uint32_t& scale) {
  step = Q16(65536.0f / s);
  scale = Q16(s * 65536.0f);
}

int32_t Eighths(float v) { return static_cast<int32_t>(std::lround(v * 8.0f)); }

// Bounds that keep a non-number a non-number, so that the ROI check below
// refuses a face box that is not one.
float AtLeast(float v, float lo) { return v < lo ? lo : v; }
float AtMost(float v, float hi) { return v > hi ? hi : v; }

}  // namespace

bool FwDetectorMtPreProc::start(FwDetectorMtPreProcConfig const& config, uint32_t platform) {
  if (platform == 0) {
    FD_ERR("Unknown platform ID!\n");
    return false;
  }
  if (!(config.inputMax > config.inputMin)) {
    FD_ERR("Invalid input range in FwDetectorAdPreProcConfig!\n");
    return false;
  }
  if (config.params.bufferCount == 0) {
    FD_ERR("Preprocessing must produce at least 1 buffer!\n");
    return false;
  }
  std::memcpy(&cfg_, &config, sizeof cfg_);
  platform_ = platform;
  return true;
}

bool FwDetectorMtPreProc::getParams(FwDetectorAdPreProcParams& params) const {
  std::memcpy(&params, &cfg_.params, sizeof params);
  return true;
}

bool FwDetectorMtPreProc::generateCropResizeMmsCfgs(sCIspFwDetectorFace const& face, bool& useFirstImage,
                                                    FwDetectorCropResizeCfg& crop,
                                                    FwDetectorAdPreProcMmsCfg& mms) const {
  bool const ok = cfg_.clipToImage ? generateCropResizeCfg(face, useFirstImage, crop)
                                   : generateCropResizeCfgNoAspectRatioChange(face, useFirstImage, crop);
  if (!ok) {
    FD_ERR("AD: generate cropResize config failed\n");
    return false;
  }
  mms = {crop.dstX, crop.dstY, crop.dstWidth, crop.dstHeight, 0, 0x0FFF};
  return true;
}

bool FwDetectorMtPreProc::generateCropResizeCfg(sCIspFwDetectorFace const& face, bool& useFirstImage,
                                                FwDetectorCropResizeCfg& crop) const {
  float const side = face.width > face.height ? face.width : face.height;
  float const cx = face.x + face.width / 2.0f, cy = face.y + face.height / 2.0f;
  float const half = side * kCropMargin * 0.5f;
  float x0 = AtLeast(cx - half, 0.0f), y0 = AtLeast(cy - half, 0.0f);
  float const x1 = AtMost(cx + half, static_cast<float>(cfg_.srcWidth));
  float const y1 = AtMost(cy + half, static_cast<float>(cfg_.srcHeight));
  if (!(x1 > x0 && y1 > y0)) {
    FD_ERR("Null source ROI, or source ROI completely out of bounds!\n");
    return false;
  }
  float sx = static_cast<float>(cfg_.outWidth) / AtLeast(x1 - x0, 1.0f);
  float sy = static_cast<float>(cfg_.outHeight) / AtLeast(y1 - y0, 1.0f);
  if (sx > 4.0f || sy > 4.0f) {
    FD_ERR("Scaling factor over 4!\n");
    return false;
  }
  useFirstImage = sx >= 0.25f && sy >= 0.25f;
  if (!useFirstImage) {
    float const r = static_cast<float>(cfg_.fullWidth) / static_cast<float>(cfg_.srcWidth);
    sx /= r;
    sy /= r;
    if (!(sx >= 0.25f && sx <= 4.0f && sy >= 0.25f && sy <= 4.0f)) {
      FD_ERR("Scaling factor (%f, %f) out of bounds!\n", static_cast<double>(sx), static_cast<double>(sy));
      return false;
    }
    x0 *= r;
    y0 *= r;
  }
  std::memset(&crop, 0, sizeof crop);
  Scales(sx, crop.stepX, crop.scaleX);
  Scales(sy, crop.stepY, crop.scaleY);
  crop.srcX = Eighths(x0);
  crop.srcY = Eighths(y0);
  crop.dstWidth = cfg_.outWidth;
  crop.dstHeight = cfg_.outHeight;
  crop.upscaleX = crop.upscaleY = (sx > 1.0f || sy > 1.0f) ? 1 : 0;
  return true;
}

bool FwDetectorMtPreProc::generateCropResizeCfgNoAspectRatioChange(sCIspFwDetectorFace const& face,
                                                                   bool& useFirstImage,
                                                                   FwDetectorCropResizeCfg& crop) const {
  float side = (face.width > face.height ? face.width : face.height) * kCropMargin;
  float s = static_cast<float>(cfg_.outWidth) / AtLeast(side, 1.0f);
  if (s > 4.0f) {
    FD_ERR("Scaling factor over 4!\n");
    return false;
  }
  float cx = face.x + face.width / 2.0f, cy = face.y + face.height / 2.0f;
  useFirstImage = s >= 0.25f;
  if (!useFirstImage) {
    float const r = static_cast<float>(cfg_.fullWidth) / static_cast<float>(cfg_.srcWidth);
    s /= r;
    if (!(s >= 0.25f && s <= 4.0f)) {
      FD_ERR("Scaling factor (%f) out of bounds!\n", static_cast<double>(s));
      return false;
    }
    side *= r;
    cx *= r;
    cy *= r;
  }
  std::memset(&crop, 0, sizeof crop);
  Scales(s, crop.stepX, crop.scaleX);
  Scales(s, crop.stepY, crop.scaleY);
  float const ox = cx - side / 2.0f, oy = cy - side / 2.0f;
  float const x0 = AtLeast(ox, 0.0f), y0 = AtLeast(oy, 0.0f);
  float const x1 = AtMost(ox + side, static_cast<float>(cfg_.srcWidth));
  float const y1 = AtMost(oy + side, static_cast<float>(cfg_.srcHeight));
  if (!(x1 > x0 && y1 > y0)) {
    FD_ERR("Null source ROI, or source ROI completely out of bounds!\n");
    return false;
  }
  float const ow = static_cast<float>(cfg_.outWidth), oh = static_cast<float>(cfg_.outHeight);
  crop.srcX = Eighths(x0);
  crop.srcY = Eighths(y0);
  long const dx = std::lround((x0 - ox) / side * ow), dy = std::lround((y0 - oy) / side * oh);
  if (!(dx >= 0 && dy >= 0 && dx < static_cast<long>(cfg_.outWidth) && dy < static_cast<long>(cfg_.outHeight))) {
    FD_ERR("Destination ROI completely out of bounds!\n");
    return false;
  }
  crop.dstX = static_cast<uint32_t>(dx);
  crop.dstY = static_cast<uint32_t>(dy);
  auto extent = [](long end, long start, long limit) {
    long e = end - start;
    if (e > limit - start) e = limit - start;
    return static_cast<uint32_t>(e < 1 ? 1 : e);
  };
  crop.dstWidth = extent(std::lround((x1 - ox) / side * ow), dx, cfg_.outWidth);
  crop.dstHeight = extent(std::lround((y1 - oy) / side * oh), dy, cfg_.outHeight);
  crop.upscaleX = crop.upscaleY = s > 1.0f ? 1 : 0;
  return true;
}

void FwDetectorMtPreProc::computeMeanStddev(uint32_t count, uint64_t sum, uint64_t sumOfSquares, float& mean,
                                            float& stddev) {
  if (count >= 2) {
    float const n = static_cast<float>(count);
    mean = static_cast<float>(sum) / n;
    float var = static_cast<float>(sumOfSquares) / (n - 1.0f) - mean * mean;
    if (var < 0.0f) var = 0.0f;
    stddev = std::sqrt(var) * 4.0f;
    mean *= 4.0f;
    return;
  }
  mean = count == 1 ? 4.0f * static_cast<float>(sum) : 0.0f;
  stddev = 1e-7f;
}

void FwDetectorMtPreProc::generateGocParam(float mean, float stddev, uint32_t pixelFormat,
                                           FwDetectorAdPreProcGocCfg& goc) const {
  float const maxVal = pixelFormat == 1 ? 255.0f : (pixelFormat == 4 ? 16320.0f : 65280.0f);
  uint16_t const limit = pixelFormat == 1 ? 255 : (pixelFormat == 4 ? 16383 : 65535);
  float const range = cfg_.inputMax - cfg_.inputMin;
  // A flat crop (no deviation) takes the largest gain.
  float const spread = range * stddev;
  float gain = spread != 0.0f ? maxVal / spread * 4096.0f : 65535.0f;
  if (!(gain < 65535.0f)) gain = 65535.0f;
  goc.gain = static_cast<uint16_t>(gain);
  goc.offsetIn = static_cast<int32_t>(std::lround(-mean));
  goc.offsetOut = static_cast<int32_t>(std::lround(-(maxVal * cfg_.inputMin) / range));
  goc.clampMin = 0;
  goc.clampMax = limit;
}

void FwDetectorMtPreProc::rotateUpright(FwDetectorImage16 const& src, uint32_t orientation,
                                        FwDetectorImage16 const& dst) const {
  if (!src.data || !dst.data || src.stride < src.cols || dst.stride < dst.cols) return;
  if (!cfg_.rotateToUpright) orientation = 1;
  if (orientation < 1 || orientation > 4) return;
  bool const turned = orientation == 2 || orientation == 3;
  // A copy reads dst's size out of src; a turn needs src's size turned.
  bool const fits = orientation == 1 ? dst.rows <= src.rows && dst.cols <= src.cols
                    : turned         ? dst.rows == src.cols && dst.cols == src.rows
                                     : dst.rows == src.rows && dst.cols == src.cols;
  if (!fits) return;
  for (uint32_t r = 0; r < dst.rows; ++r) {
    uint16_t* out = dst.data + size_t{r} * dst.stride;
    for (uint32_t c = 0; c < dst.cols; ++c) {
      uint32_t sr = r, sc = c;
      switch (orientation) {
        case 2: sr = src.rows - 1 - c, sc = r; break;
        case 3: sr = c, sc = src.cols - 1 - r; break;
        case 4: sr = src.rows - 1 - r, sc = src.cols - 1 - c; break;
        default: break;
      }
      out[c] = src.data[size_t{sr} * src.stride + sc];
    }
  }
}

bool FwDetectorOdPreProc::start(FwDetectorOdPreProcConfig const& config, uint32_t platform) {
  if (platform == 0) {
    FD_ERR("Unknown platform ID!\n");
    return false;
  }
  if (config.fullHeight == 0 || config.fullWidth == 0) {
    FD_ERR("Invalid original image width or height!\n");
    return false;
  }
  if (config.downHeight == 0 || config.downWidth == 0) {
    FD_ERR("Invalid downsized image width or height!\n");
    return false;
  }
  if (config.dstHeight == 0 || config.dstWidth == 0) {
    FD_ERR("Invalid dst image width or height!\n");
    return false;
  }
  std::memcpy(&cfg_, &config, sizeof cfg_);
  platform_ = platform;
  return true;
}

bool FwDetectorOdPreProc::process(FwDetectorCropResizeCfg& crop) const {
  if (platform_ == 0) return false;  // not started
  float const sx = static_cast<float>(cfg_.dstWidth) / static_cast<float>(cfg_.downWidth);
  float const sy = static_cast<float>(cfg_.dstHeight) / static_cast<float>(cfg_.downHeight);
  if (sx > 4.0f || sy > 4.0f) {
    FD_ERR("Scaling factor over 4!\n");
    return false;
  }
  if (sx < 0.25f || sy < 0.25f) {
    FD_ERR("Scaling factor less than 1/4!\n");
    return false;
  }
  std::memset(&crop, 0, sizeof crop);
  Scales(sx, crop.stepX, crop.scaleX);
  Scales(sy, crop.stepY, crop.scaleY);
  crop.dstWidth = cfg_.dstWidth;
  crop.dstHeight = cfg_.dstHeight;
  crop.upscaleX = sx > 1.0f ? 1 : 0;
  crop.upscaleY = sy > 1.0f ? 1 : 0;
  return true;
}

}  // namespace fd
