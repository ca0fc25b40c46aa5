// The per-channel focus decision: whether the phase-detection estimate may
// drive the lens (TRACKING), must give way to contrast focus (NO_DATA),
// waits for a lock (PENDING) or has locked (LOCKED); how long the lens has
// been on target; and, with no usable data, a correlation history that
// decides when contrast focus should search and where.
#pragma once

#include <cstdint>

#include "camera/pdaf_region.h"

namespace PDAF {

enum Flow : int32_t { FLOW_NA = 0, FLOW_NO_DATA = 1, FLOW_TRACKING = 2, FLOW_PENDING = 3, FLOW_LOCKED = 4 };
enum FocusMethod : int32_t { METHOD_NONE = 0, METHOD_PDAF = 1, METHOD_CBAF_ONESHOT = 2, METHOD_CBAF_PEAKTRACKING = 3 };
enum FlashState : uint8_t { FLASH_OFF = 0, FLASH_TORCH = 1, FLASH_PREFLASH = 2, FLASH_STROBE = 3 };
char const* FlowName(int32_t flow);

// One defocus estimate of the scene (filled by the scene).
struct SceneDefocus {
  RoiType type;
  int32_t tiles, validTiles, confidence;
  float percentile, defocus;
  uint32_t flareHold;
  uint8_t corrHisto;  // the correlation estimate's spread test (its trigger flag)
};

struct PDAFCommandFocusNow {
  enum Mode : int32_t { CONTINUOUS = 0, LOCK_WHEN_DONE = 1 };
  int32_t commandTag;
  int32_t focusingMode;
  int32_t focusMethods[2];
  uint8_t lensMotionSpeedHint;
  uint8_t pad[3];
  // CONTINUOUS uses the first word, LOCK_WHEN_DONE all three.
  union {
    struct {
      uint32_t minOnTargetDurationToBeStable;
    } continuous;
    struct {
      uint32_t timeLimit, minScanCoverage, minOnTargetDurationToBeStable;
    } lock;
  };
  void print() const;
};
static_assert(sizeof(PDAFCommandFocusNow) == 32);

struct Output {
  struct Region {
    RoiType type;
    uint8_t pad[3];
    int32_t index;
    Rect rects[3];
  };
  int32_t flow;
  FrameInfo frame;
  float weight;
  int32_t focusPos, focusPosGoal;
  float targetPos;
  int32_t baseLimit, limit;
  uint16_t controlWord;
  uint8_t controlHead[64];
  int32_t validPercent, auxPercent;
  uint8_t focusStable, forcedTrigger, available;
  uint8_t searchPos[32];
  int16_t searchPosCount;
  uint8_t muteFocusHint, marginal;
  int32_t workload;
  uint8_t shiftMapUsed, gridOff, corrOn, gridOn, averageLoad;
  Region region;
};

class Controller {
 public:
  struct Params {
    int32_t intent, minLux, confidenceEnter, confidenceAbort, tilesEnter, tilesAbort;
    uint8_t dutyTime;
    uint8_t pad[3];
  };
  // The intent's row for the frame's lux.
  static Params const& GetParams(int32_t intent, int32_t lux);

  Controller();
  virtual ~Controller() = default;

  void reset();
  void focusNow(uint64_t now, PDAFCommandFocusNow const& command);
  void begin(Params const& params, FocusTuning::Control const& control, bool focusNowPending, FrameInfo const& frame,
             SceneDefocus const& scene, int tiles, uint64_t now, int32_t intent, float* weight, float* target,
             int* baseLimit, int* limit);
  void update(Params const& params, FrameInfo const& frame, SceneDefocus const& scene, unsigned, uint64_t now,
              Output& out);
  Output run(FocusTuning const& tuning, bool focusNowPending, int32_t intent, unsigned patternKind,
             FrameInfo const& frame, SceneDefocus const& scene, SceneDefocus const& corr, int tiles, uint64_t now);

  uint32_t logMask = 0;
  PDAFCommandFocusNow behavior = {};  // the tag is not used
  uint64_t inFocusStartTime = 0;
  int32_t lastFallbackPos = -1;
  uint8_t fallbackInProgress = 0;
  uint64_t dutyCount = 0, dutyLimit = 0;
  uint64_t lockRequestTime = 0;
  uint8_t lockYieldToFallback = 0, lockDidYieldToFallback = 0, lockCompleted = 0;
  int32_t lockScanGoal = 0, lockScanRemaining = 0;
  uint8_t forced = 0;
  float smoothedConfidence = -1, smoothedValidTiles = -1;
  float corrHistory[15] = {};
  uint32_t corrCount = 0, triggerCount = 0;
  float stableHistory[6] = {};
  uint32_t stableIndex = 0;
  int32_t minConf = 1500, minValid = 4;
  int32_t totalConf = 0, totalValid = 0;
  int32_t corrMax = 0, corrMin = 0;
  uint32_t corrRange = 0;
  int32_t corrMaxStable = 0, corrMinStable = 0;

 private:
  void clearCorrelation();
  void clearLock();
  uint32_t channel() const { return channel_; }
  uint32_t channel_ = 0;

 public:
  void setChannel(uint32_t ch) { channel_ = ch; }
};

}  // namespace PDAF
