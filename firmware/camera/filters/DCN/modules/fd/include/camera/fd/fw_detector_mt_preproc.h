// Attention pre-processing: the crop-and-resize order that cuts a face out
// of the infrared frame, the statistics window and normalisation (gain,
// offsets, clamps from the crop's mean and deviation) that turn the crop
// into the network's 8-bit input, and the upright rotation of the crop; and
// the occlusion network's order (the whole downsized image resized). The
// vision pipe executes the orders; these classes only compute them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/fd/fw_detector_buffer.h"
#include "camera/fd/fw_detector_records.h"

namespace fd {

// One network output's layout as the post-processing reads it.
struct FwDetectorOutputLayout {
  uint32_t planes;
  uint32_t width;
  uint32_t rowsPerPlane;
  uint32_t format;
  float scale;
  float offset;
};
static_assert(sizeof(FwDetectorOutputLayout) == 24, "output layout");

// One network input the pre-processing makes: d1 x d2 rows of `width`
// elements of `format`.
struct FwDetectorInputLayout {
  uint32_t d1, d2;
  uint32_t width;
  uint32_t format;
};
static_assert(sizeof(FwDetectorInputLayout) == 16, "input layout");

constexpr uint32_t kMaxNetInputs = 7;

// Handed on to the post-processing: the buffers the pre-processing makes,
// then for the eyes network and the landmark/occlusion network their output
// counts (at most 2) and layouts, then the layouts of the buffers made.
struct FwDetectorAdPreProcParams {
  uint32_t bufferCount;
  uint32_t attnOutputCount;
  FwDetectorOutputLayout attnOutputs[2];
  uint32_t loOutputCount;
  FwDetectorOutputLayout loOutputs[2];
  FwDetectorInputLayout inputs[kMaxNetInputs];
  uint8_t reserved[848];
};
static_assert(sizeof(FwDetectorAdPreProcParams) == 1068, "pre-processing parameters");

struct FwDetectorMtPreProcConfig {
  uint8_t head[8];
  uint8_t clipToImage;
  uint8_t rotateToUpright;
  uint8_t pad10[2];
  uint32_t srcHeight;
  uint32_t srcWidth;
  uint32_t word20;
  uint32_t fullWidth;
  uint32_t outHeight;
  uint32_t outWidth;
  float inputMin;
  float inputMax;
  uint8_t unused44[56];
  FwDetectorAdPreProcParams params;
};
static_assert(sizeof(FwDetectorMtPreProcConfig) == 1168, "pre-processing configuration");
static_assert(offsetof(FwDetectorMtPreProcConfig, inputMax) == 40 && offsetof(FwDetectorMtPreProcConfig, params) == 100,
              "pre-processing configuration layout");

struct FwDetectorCropResizeCfg {
  int32_t srcX, srcY;  // crop origin, 1/8 pixel
  uint32_t stepX, stepY;    // source step per output pixel, Q16
  uint32_t scaleX, scaleY;  // Q16
  uint32_t dstX, dstY, dstWidth, dstHeight;
  uint8_t upscaleX, upscaleY;
  uint8_t pad[2];
};
static_assert(sizeof(FwDetectorCropResizeCfg) == 44, "crop-resize order");

struct FwDetectorAdPreProcMmsCfg {
  uint32_t x, y, width, height;
  uint16_t minValue, maxValue;
};

struct FwDetectorAdPreProcGocCfg {
  uint16_t gain;  // Q12
  int32_t offsetIn;
  int32_t offsetOut;
  uint16_t clampMin, clampMax;
};
static_assert(sizeof(FwDetectorAdPreProcGocCfg) == 16, "normalisation");

// A 16-bit image: `rows` x `cols` samples, rows `stride` samples apart.
struct FwDetectorImage16 {
  uint16_t* data;
  uint32_t rows, cols, stride;
};

class FwDetectorMtPreProc {
 public:
  virtual ~FwDetectorMtPreProc() = default;
  virtual bool processBuffers(sCIspFwDetectorFace const& face, FwDetectorBuffer* buffers, uint32_t count) = 0;

  bool start(FwDetectorMtPreProcConfig const& config, uint32_t platform);
  bool getParams(FwDetectorAdPreProcParams& params) const;
  bool generateCropResizeMmsCfgs(sCIspFwDetectorFace const& face, bool& useFirstImage, FwDetectorCropResizeCfg& crop,
                                 FwDetectorAdPreProcMmsCfg& mms) const;
  bool generateCropResizeCfg(sCIspFwDetectorFace const& face, bool& useFirstImage,
                             FwDetectorCropResizeCfg& crop) const;
  bool generateCropResizeCfgNoAspectRatioChange(sCIspFwDetectorFace const& face, bool& useFirstImage,
                                                FwDetectorCropResizeCfg& crop) const;
  static void computeMeanStddev(uint32_t count, uint64_t sum, uint64_t sumOfSquares, float& mean, float& stddev);
  void generateGocParam(float mean, float stddev, uint32_t pixelFormat, FwDetectorAdPreProcGocCfg& goc) const;
  // Writes nothing unless dst has the rotated size of src.
  void rotateUpright(FwDetectorImage16 const& src, uint32_t orientation, FwDetectorImage16 const& dst) const;

  FwDetectorMtPreProcConfig const& config() const { return cfg_; }

 protected:
  FwDetectorMtPreProcConfig cfg_{};
  uint32_t platform_ = 0;
};

class FwDetectorMtPreProcAdSimple : public FwDetectorMtPreProc {
 public:
  bool processBuffers(sCIspFwDetectorFace const&, FwDetectorBuffer*, uint32_t) override { return true; }
};

struct FwDetectorOdPreProcConfig {
  uint8_t head[8];
  uint32_t fullHeight, fullWidth;
  uint32_t downHeight, downWidth;
  uint8_t unused24[64];
  uint32_t dstHeight, dstWidth;
  uint8_t unused96[16];
};
static_assert(sizeof(FwDetectorOdPreProcConfig) == 112 && offsetof(FwDetectorOdPreProcConfig, dstHeight) == 88,
              "occlusion pre-processing configuration");

class FwDetectorOdPreProc {
 public:
  bool start(FwDetectorOdPreProcConfig const& config, uint32_t platform);
  bool process(FwDetectorCropResizeCfg& crop) const;

 private:
  FwDetectorOdPreProcConfig cfg_{};
  uint32_t platform_ = 0;
};

}  // namespace fd
