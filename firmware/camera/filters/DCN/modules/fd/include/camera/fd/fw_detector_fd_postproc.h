// The face network's post-processing: the 8-bit feature map dequantised,
// a GRU over the 56 grid cells, the linear heads, and the decoder; the
// online customisation of the distance, tracking off, the field of view
// and the tracking state restored from a checkpoint.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/fd/fw_detector_fd_decoder.h"
#include "camera/fd/fw_detector_gru.h"

namespace fd {

constexpr uint32_t kFdFeatures = 128, kFdHidden = 250, kFdCols = 7, kFdRows = 8;
constexpr uint32_t kFdMaxChannels = 294;
constexpr uint32_t kFdGruParamFloats = 3 * 128 * 250 + 3 * 250 * 250 + 3 * 250;

// The built-in configuration record (1,433,528 bytes).
struct FwDetectorFdPostProcConfig {
  char version[8];
  uint32_t imageHeight;
  uint32_t imageWidth;
  uint32_t ocDisabled;
  uint32_t unused20;
  uint32_t outputFormat;  // must be 1
  float selectThreshold;
  float selectThresholdHighSensitivity;
  float candidateThreshold;
  char tensorName[64];
  char outputTensorName[64];
  float outputMin;
  float outputMax;
  float gru[kFdGruParamFloats];  // Wr, Wz, Wc (128 x 250), Ur, Uz, Uc (250 x 250), br, bz, bc; packed
  float headWeights[kFdMaxChannels * kFdHidden];
  float headBias[kFdMaxChannels];
  uint32_t channels[6];  // box, score, pose[0], pose[1], roll, z
  float pose0Bins[72], pose1Bins[72], rollBins[72], zBins[72];
};
static_assert(sizeof(FwDetectorFdPostProcConfig) == 1433528, "configuration record");
static_assert(offsetof(FwDetectorFdPostProcConfig, gru) == 176, "GRU parameters at +176");
static_assert(offsetof(FwDetectorFdPostProcConfig, channels) == 1432352, "channel counts at +1432352");

struct FwDetectorOcStorage {
  uint32_t word0;    // 0 in a valid record
  uint32_t version;  // 0x200
  uint32_t word2;
  float zScale;
  float zOffset;
  uint8_t attention[236];
};

constexpr uint64_t kFdPostProcStateSize = 1839136;
constexpr uint64_t kFdScratchSize = 405296;

class FwDetectorFdPostProc {
 public:
  bool start(FwDetectorFdPostProcConfig const& config, FwDetectorOcStorage const& oc, uint8_t* workingMemory,
             bool singleFrame, sCIspFwDetectorFdFov const& fov, uint32_t platformId);
  bool process(FwDetectorBuffer networkOutput, uint64_t timeStamp, eCIspFwDetectorFdSensitivity sensitivity,
               sCIspFwDetectorFDResults& results);
  void setOnlineCustomization(FwDetectorOcStorage const& oc);
  void setSingleFrameMode(bool on);
  void setFov(sCIspFwDetectorFdFov const& fov) { decoder.setFov(fov); }
  void resumeFromCheckpoint(sCIspFwDetectorFdPostProcCheckpoint const& c) { decoder.resumeFromCheckpoint(c); }
  void stop();

  float ZScale() const { return zScale; }
  float ZOffset() const { return zOffset; }
  FwDetectorFdDecoder const& Decoder() const { return decoder; }
  FwDetectorBuffer Input() const { return input; }

 private:
  char version[8] = {};
  uint32_t ocDisabled = 0, outputFormat = 0;
  float outputMin = 0, outputMax = 0;
  FwDetectorGru gru;
  uint32_t total = 0;
  FwDetectorBuffer headWeights = FwDetectorBuffer::Empty(), headBias = FwDetectorBuffer::Empty();
  FwDetectorFdDecoder decoder;
  FwDetectorFdDecoderConfig decoderConfig;
  FwDetectorBuffer input = FwDetectorBuffer::Empty(), gruOut = FwDetectorBuffer::Empty(),
                   heads = FwDetectorBuffer::Empty();
  float zScale = 1.0f, zOffset = 0.0f;
  uint32_t platform = 0;
  bool started = false;
};

}  // namespace fd
