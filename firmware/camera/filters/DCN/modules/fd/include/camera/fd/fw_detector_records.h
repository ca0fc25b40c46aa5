// The records the face and attention stages share: the face record, the
// face detector's result record with its tracking checkpoint, the field of
// view, and the temporal filters that smooth the subject from frame to
// frame. Little-endian; the layouts are what the host metadata and the
// host's checkpoints carry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fd {

constexpr uint32_t kMaxFaces = 16;

enum eCIspFwDetectorFaceOrientation : uint32_t {
  kOrientationUp = 1,     // -45 <= roll <= 45
  kOrientationLeft = 2,   // 45 < roll <= 135
  kOrientationRight = 3,  // -135 <= roll < -45
  kOrientationDown = 4,   // beyond 135
};
uint32_t OrientationOfRoll(float roll);

struct sCIspFwDetectorFace {
  uint8_t selected;
  uint8_t pad0[3];
  float x, y, width, height;
  float score;
  uint32_t orientation;
  float pose[3];  // two pose angles and the roll, degrees
  uint8_t unused40[4];
  float z;
  uint8_t unused48[4];
  uint8_t newTrack;
  uint8_t unused53[23];
  uint32_t word76;
  uint8_t unused80[4];
};
static_assert(sizeof(sCIspFwDetectorFace) == 84, "face record");
static_assert(offsetof(sCIspFwDetectorFace, z) == 44 && offsetof(sCIspFwDetectorFace, newTrack) == 52, "face layout");

// One temporal filter's state as a checkpoint keeps it.
struct sCIspFwDetectorFilterState {
  uint32_t state;
  float level;
  float trend;
};

struct __attribute__((packed, aligned(4))) sCIspFwDetectorFdPostProcCheckpoint {
  uint8_t hasPrevious;
  uint8_t pad[3];
  uint8_t previous[28];  // the first 28 bytes of the previous subject's record
  uint64_t previousTime;
  uint64_t elapsed;
  sCIspFwDetectorFilterState filters[4];  // pose[0], pose[1], roll, z
};
static_assert(sizeof(sCIspFwDetectorFdPostProcCheckpoint) == 96, "checkpoint");

struct sCIspFwDetectorFDResults {
  char postProcVersion[8];
  char decoderVersion[8];
  sCIspFwDetectorFace faces[kMaxFaces];
  uint32_t faceCount;
  uint32_t validFaceCount;
  float selectThreshold;
  float candidateThreshold;
  uint8_t singleFrameMode;
  uint8_t pad[3];
  float ocScale;
  float ocOffset;
  sCIspFwDetectorFdPostProcCheckpoint checkpoint;
};
static_assert(sizeof(sCIspFwDetectorFDResults) == 1484, "result record");
static_assert(offsetof(sCIspFwDetectorFDResults, faceCount) == 1360, "face count at +1360");
static_assert(offsetof(sCIspFwDetectorFDResults, checkpoint) == 1388, "checkpoint at +1388");

struct sCIspFwDetectorFdFov {
  float centerX, centerY, radius;  // radius <= 0: no field-of-view test
};

enum eCIspFwDetectorFdSensitivity : uint32_t { kSensitivityNormal = 0, kSensitivityHigh = 1 };

// Double-exponential smoothing: level and trend, alpha = beta = 0.5.
class FwDetectorDblExpTemporalFilter {
 public:
  float filter(float sample);
  void reset() { state = 0, level = 0, trend = 0; }
  sCIspFwDetectorFilterState Save() const { return {state, level, trend}; }
  void Restore(sCIspFwDetectorFilterState const& s) { state = s.state, level = s.level, trend = s.trend; }
  uint32_t State() const { return state; }

 protected:
  float Step(float sample);
  float alpha = 0.5f, beta = 0.5f;
  uint32_t state = 0;  // 0 empty, 1 one sample, 2 running
  float level = 0, trend = 0;
};

// The same on angles in degrees: samples unwrapped towards the level, the
// output wrapped into [base, base + 360).
class FwDetectorDblExpTemporalDegreeAngleFilter : public FwDetectorDblExpTemporalFilter {
 public:
  float filter(float angle);
  float base = -180.0f;
};

// Area of the axis-aligned rectangle's part inside the disc.
float fwDetectorRectCircleIntersectArea(float x, float y, float width, float height, float centerX, float centerY,
                                        float radius);

char const* fwDetectorVersion();

}  // namespace fd
