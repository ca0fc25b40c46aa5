// The face detector's decoder: the heads' per-cell outputs become face
// records; duplicates are dropped, the subject is chosen, and its pose,
// roll and distance are smoothed from frame to frame while it is tracked.
#pragma once

#include <cstdint>

#include "camera/fd/fw_detector_buffer.h"
#include "camera/fd/fw_detector_records.h"

namespace fd {

struct FwDetectorFdDecoderConfig {
  uint32_t imageWidth = 1104, imageHeight = 1312;
  uint32_t netWidth = 216, netHeight = 256;
  float selectThreshold = 0.5819100f;
  float selectThresholdHighSensitivity = 0.35f;
  float candidateThreshold = 0.5819100f;
  uint32_t boxChannels = 4, scoreChannels = 2;
  uint32_t pose0Bins = 52, pose1Bins = 52, rollBins = 72, zBins = 52;
};

class FwDetectorFdDecoder {
 public:
  static constexpr uint32_t kMaxCandidates = 56;
  static constexpr uint32_t kMaxBins = 72;
  static constexpr uint32_t kScratchNeed = kMaxCandidates * sizeof(sCIspFwDetectorFace) + kMaxFaces * 4;
  static constexpr uint64_t kTrackGap = 600000;

  bool start(FwDetectorFdDecoderConfig const& config, FwDetectorBuffer pose1Table, FwDetectorBuffer pose0Table,
             FwDetectorBuffer rollTable, FwDetectorBuffer zTable, FwDetectorBuffer scratch, bool singleFrame,
             sCIspFwDetectorFdFov const& fov);
  bool process(FwDetectorBuffer const* headOutput, uint64_t timeStamp, eCIspFwDetectorFdSensitivity sensitivity,
               sCIspFwDetectorFDResults& results, float& thresholdUsed);
  uint32_t selectFace(sCIspFwDetectorFace const* faces, uint32_t count, float threshold, uint32_t& validCount) const;

  uint32_t Channels() const { return total; }
  // The tracking state, as the post-processing reaches it.
  void setSingleFrameMode(bool on) { singleFrame = on; }
  bool SingleFrame() const { return singleFrame; }
  void setFov(sCIspFwDetectorFdFov const& f) { fov = f; }
  void DropTrack();
  // Forgets the candidate and kept lists in the scratch (start lays them
  // out again); the tracking state stays.
  void ClearLists() { candidates = nullptr, kept = nullptr; }
  void SaveCheckpoint(sCIspFwDetectorFdPostProcCheckpoint& out) const;
  void resumeFromCheckpoint(sCIspFwDetectorFdPostProcCheckpoint const& in);
  bool HasPrevious() const { return hasPrevious; }

 private:
  void Softmax(float const* v, uint32_t n, float* p) const;
  static bool Duplicate(sCIspFwDetectorFace const& c, float kx, float ky, float kw, float kh);

  FwDetectorFdDecoderConfig cfg;
  uint32_t total = 0;
  uint32_t firstBox = 0, firstScore = 0, firstPose0 = 0, firstPose1 = 0, firstRoll = 0, firstZ = 0;
  FwDetectorBuffer pose0 = FwDetectorBuffer::Empty(), pose1 = FwDetectorBuffer::Empty();
  FwDetectorBuffer roll = FwDetectorBuffer::Empty(), zs = FwDetectorBuffer::Empty();
  float cosRoll[kMaxBins] = {}, sinRoll[kMaxBins] = {};
  mutable float work[kMaxBins] = {};
  sCIspFwDetectorFace* candidates = nullptr;
  uint32_t* kept = nullptr;
  bool singleFrame = false;
  sCIspFwDetectorFdFov fov = {0, 0, 0};
  bool hasPrevious = false;
  uint8_t previous[28] = {};
  uint64_t previousTime = 0, elapsed = 0;
  FwDetectorDblExpTemporalFilter pose0Filter, pose1Filter, zFilter;
  FwDetectorDblExpTemporalDegreeAngleFilter rollFilter;
};

}  // namespace fd
