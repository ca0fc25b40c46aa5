// Attention post-processing: the eyes network's two logits become an
// eyes-closed score smoothed over the face's track; the landmark/occlusion
// network's 16 x 16 grid of eight channels becomes seven landmarks, an
// upright 12 x 12 occlusion grid and four region scores; the face's distance,
// pose, orientation, eyes and occlusion give the engagement verdict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/fd/fw_detector_buffer.h"
#include "camera/fd/fw_detector_mt_preproc.h"
#include "camera/fd/fw_detector_records.h"

namespace fd {

struct FwDetectorMtPostProcConfig {
  char name[8];
  uint32_t imageHeight;
  uint32_t imageWidth;
  float regressFloor;
  uint8_t unused20[8];
  float attnInputMin;
  float attnInputMax;
  uint8_t unused36[12];
  float eyesClosedThreshold;
  float kept52, kept56;
  float occlusionThreshold;
  float loInputMin;
  float loInputMax;
  uint32_t loFormat;
  uint8_t refineFaceBox;
  uint8_t pad77[3];
};
static_assert(offsetof(FwDetectorMtPostProcConfig, eyesClosedThreshold) == 48 &&
                  offsetof(FwDetectorMtPostProcConfig, refineFaceBox) == 76,
              "attention post-processing configuration");

// A network's output: the data, its size and the byte offset of each output.
struct FwDetectorMetaBuffer {
  uint64_t data;
  uint32_t size;
  uint32_t offsets[2];
  uint32_t count;
};
static_assert(sizeof(FwDetectorMetaBuffer) == 24 && offsetof(FwDetectorMetaBuffer, count) == 20, "meta buffer");

struct sCIspFwDetectorAdPostProcCheckpoint {
  uint8_t head[12];
  sCIspFwDetectorFilterState eyes;
  uint8_t tail[12];
};
static_assert(sizeof(sCIspFwDetectorAdPostProcCheckpoint) == 36, "attention checkpoint");

struct sCIspFwDetectorLandmark {
  float x, y, confidence;
};

struct sCIspFwDetectorADResults {
  char name[8];
  char version[8];
  uint32_t faceIndex;
  int16_t cropX, cropY;
  uint16_t cropWidth, cropHeight;
  uint8_t eyesOpen;
  uint8_t pad29[3];
  float eyesOpenScore;
  uint8_t byte36;
  uint8_t pad37[3];
  float word40;
  uint8_t eyesClosed;
  uint8_t pad45[3];
  float eyesClosedScore;
  float word52, word56, word60;
  uint8_t unused64[16];
  sCIspFwDetectorLandmark landmarks[7];
  uint8_t occluded;
  uint8_t pad165[3];
  float occlusionGrid[144];
  uint32_t occlusionBits;
  float regionScores[4];
  uint32_t eyesRan;
  uint8_t engaged;
  uint8_t pad769[3];
  uint32_t engagementStatus;
  uint32_t uxCode;
  uint8_t attnPresent;
  uint8_t loPresent;
  uint8_t pad782[2];
  float openThreshold;
  sCIspFwDetectorAdPostProcCheckpoint checkpoint;
  uint32_t scoreFlags;
  uint8_t uxState[108];
};
static_assert(sizeof(sCIspFwDetectorADResults) == 936, "attention result");
static_assert(offsetof(sCIspFwDetectorADResults, landmarks) == 80 &&
                  offsetof(sCIspFwDetectorADResults, occlusionGrid) == 168 &&
                  offsetof(sCIspFwDetectorADResults, engagementStatus) == 772 &&
                  offsetof(sCIspFwDetectorADResults, checkpoint) == 788 &&
                  offsetof(sCIspFwDetectorADResults, uxState) == 828,
              "attention result layout");

// The caller's working memory for the landmark/occlusion maps.
struct FwDetectorMtPostProcState {
  uint32_t word0;
  float cellMap[16 * 128];  // 16 rows of 16 cells x 8 channels
  float massMap[16 * 16];
  float tempMap[16 * 16];
  float binCentre[16];
};
static_assert(sizeof(FwDetectorMtPostProcState) == 4 + 8192 + 1024 + 1024 + 64, "post-processing state");

// Array helpers of the landmark/occlusion stage.
void fwDetectorSumLandmarks(float const* map, uint32_t stride, uint32_t size, uint32_t skip, uint32_t outStride,
                            float* out);
// 3 x 3 maximum (minimum) of src into dst; both views at least 3 x 3.
bool fwDetectorDilateBox3x3(FwDetectorBuffer const& src, FwDetectorBuffer const& dst);
bool fwDetectorErodeBox3x3(FwDetectorBuffer const& src, FwDetectorBuffer const& dst);
void fwDetectorFilterOuterOcclusion(float const* mass, uint32_t massStride, uint32_t size, uint32_t step,
                                    uint32_t channel, uint32_t mapStride, float* map, float threshold);

class FwDetectorMtPostProc {
 public:
  virtual ~FwDetectorMtPostProc() = default;

  bool start(FwDetectorMtPostProcConfig const& config, FwDetectorAdPreProcParams const& preProcParams,
             void const* ocStorage, FwDetectorMtPostProcState* state, uint32_t platform);
  bool process(FwDetectorMetaBuffer const& attnOutput, FwDetectorMetaBuffer const& loOutput, uint32_t flags,
               uint32_t faceIndex, sCIspFwDetectorFace& face, sCIspFwDetectorADResults& result);
  void setEngagementStatus(sCIspFwDetectorFace const& face, sCIspFwDetectorADResults& result, bool engaged) const;
  bool postProcessLO(sCIspFwDetectorFace& face, FwDetectorBuffer const* buffers, uint32_t count,
                     sCIspFwDetectorADResults& result, uint32_t orientation);
  // Any region bit set; landmarks in the window's unit square.
  static bool occlusionFlag(float const* map, uint32_t step, uint32_t stride, uint32_t size,
                            sCIspFwDetectorLandmark const* landmarks, float threshold, uint32_t& bits, float& scoreA,
                            float& scoreB, float& scoreC, float& scoreD);

  virtual bool adStart(FwDetectorMtPostProcConfig const& config, FwDetectorMtPostProcState* state) = 0;
  virtual bool postProcessAttention(FwDetectorBuffer const* buffers, uint32_t count, uint32_t faceIndex,
                                    uint32_t flags, uint32_t orientation, sCIspFwDetectorFace const& face,
                                    sCIspFwDetectorADResults& result) = 0;
  virtual void setAttentionOnlineCustomization(void const* storage) = 0;
  virtual void clearAttentionOnlineCustomization() = 0;
  virtual void recordAttentionCheckpoint(sCIspFwDetectorAdPostProcCheckpoint& checkpoint) const = 0;
  virtual void resumeAttentionFromCheckpoint(sCIspFwDetectorAdPostProcCheckpoint const& checkpoint) = 0;

 protected:
  // Refines the face box from the landmarks (image pixels) when configured
  // and accepted; then resamples the occlusion channel into the refined
  // crop in massMap. False leaves the grid to the network's window.
  bool RefineFaceBox(sCIspFwDetectorFace& face, sCIspFwDetectorLandmark const* lm, uint32_t orientation,
                     sCIspFwDetectorADResults const& result);

  FwDetectorMtPostProcConfig cfg_{};
  FwDetectorAdPreProcParams params_{};
  uint32_t platform_ = 0;
  FwDetectorMtPostProcState* state_ = nullptr;
};

class FwDetectorMtPostProcAdEyes : public FwDetectorMtPostProc {
 public:
  bool adStart(FwDetectorMtPostProcConfig const& config, FwDetectorMtPostProcState* state) override;
  bool postProcessAttention(FwDetectorBuffer const* buffers, uint32_t count, uint32_t faceIndex, uint32_t flags,
                            uint32_t orientation, sCIspFwDetectorFace const& face,
                            sCIspFwDetectorADResults& result) override;
  void setAttentionOnlineCustomization(void const*) override {}
  void clearAttentionOnlineCustomization() override {}
  void recordAttentionCheckpoint(sCIspFwDetectorAdPostProcCheckpoint& checkpoint) const override;
  void resumeAttentionFromCheckpoint(sCIspFwDetectorAdPostProcCheckpoint const& checkpoint) override;

  static bool computeEyesClosedScore(FwDetectorBuffer const& buffer, bool reset, FwDetectorDblExpTemporalFilter& filter,
                                     float& score);

 private:
  float eyesClosedThreshold_ = 0;
  FwDetectorDblExpTemporalFilter eyes_;
};

}  // namespace fd
