// The focus controller: flows, on-target time, locks, and the correlation
// history that asks contrast focus for a search.
#include "camera/pdaf_controller.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "yomble/logger.h"

namespace PDAF {

namespace {

// The rows come in pairs, one pair for each intent, with the brighter row first. GetParams depends
// on this layout: it tests minLux in the first row of a pair and takes the second without testing
// it. A dutyTime of 0 leaves dutyLimit at 0 in begin, which turns the duty cycle off in update.
constexpr Controller::Params kParams[4] = {
    {INTENT_VIDEO, 35, 5000, 20000, 4, 6, 0, {}},
    {INTENT_VIDEO, -1, 5000, 20000, 4, 6, 0, {}},
    {INTENT_PHOTO, 35, 10000, 20000, 4, 8, 0, {}},
    {INTENT_PHOTO, -1, 10000, 20000, 4, 8, 0, {}},
};

// Tells whether a contrast search drives the lens. begin derives fallbackInProgress from it, and
// run uses it to drop the correlation history during a sweep.
bool Contrast(int32_t method) { return method == METHOD_CBAF_ONESHOT || method == METHOD_CBAF_PEAKTRACKING; }

char const* MethodName(int32_t m) {
  static char const* const kNames[4] = {"NONE", "PDAF", "CBAF_ONESHOT", "CBAF_PEAKTRACKING"};
  return m >= 0 && m < 4 ? kNames[m] : "UNKNOWN";
}

// The usual flow cases of the continuous and the lock paths.
void ByFlow(Output& out, int32_t lens, bool triggerWhenNoData) {
  // TRACKING and PENDING leave both positions as the caller set them, while the other cases hold
  // the lens by making position and goal its present position. TRACKING also keeps the caller's
  // focusStable, so update must work that out before the call.
  switch (out.flow) {
    case FLOW_NA:
    case FLOW_NO_DATA:
      out.focusStable = 0, out.forcedTrigger = triggerWhenNoData ? 1 : 0;
      out.focusPos = out.focusPosGoal = lens;
      break;
    case FLOW_TRACKING: out.forcedTrigger = 0; break;
    case FLOW_PENDING: out.focusStable = 0, out.forcedTrigger = 0; break;
    case FLOW_LOCKED:
      out.focusStable = 1, out.forcedTrigger = 0;
      out.focusPos = out.focusPosGoal = lens;
      break;
  }
}

char const* YesNo(bool v) { return v ? "YES" : "NO"; }

char const* FlashName(uint8_t f) {
  static char const* const kNames[4] = {"OFF", "TORCH", "PREFLASH", "STROBE"};
  return f < 4 ? kNames[f] : "UNKNOWN";
}

}  // namespace

char const* FlowName(int32_t flow) {
  static char const* const kNames[5] = {"N/A", "NO_DATA", "TRACKING", "PENDING", "LOCKED"};
  return flow >= 0 && flow < 5 ? kNames[flow] : "UNKNOWN";
}

void PDAFCommandFocusNow::print() const {
  CLogger::Print("PDAFCommandFocusNow:\n");
  CLogger::Print("  commandTag = %d\n", commandTag);
  CLogger::Print("  focusingBehavior =\n");
  if (focusingMode == CONTINUOUS) CLogger::Print("    focusingMode            = CONTINUOUS\n");
  if (focusingMode == LOCK_WHEN_DONE) CLogger::Print("    focusingMode            = LOCK_WHEN_DONE\n");
  CLogger::Print("    focusMethods =\n");
  for (size_t i = 0; i < 2; ++i)
    if (focusMethods[i] >= 0 && focusMethods[i] < 4) CLogger::Print("      [%zu] = %s\n", i, MethodName(focusMethods[i]));
  CLogger::Print("    lensMotionSpeedHint     = %u\n", static_cast<unsigned>(lensMotionSpeedHint));
  if (focusingMode == CONTINUOUS) {
    CLogger::Print("    continuousMode =\n");
    CLogger::Print("      minOnTargetDurationToBeStable = %u\n", continuous.minOnTargetDurationToBeStable);
  } else if (focusingMode == LOCK_WHEN_DONE) {
    CLogger::Print("    lockWhenDoneMode =\n");
    CLogger::Print("      timeLimit                     = %u\n", lock.timeLimit);
    CLogger::Print("      minScanCoverage               = %u\n", lock.minScanCoverage);
    CLogger::Print("      minOnTargetDurationToBeStable = %u\n", lock.minOnTargetDurationToBeStable);
  }
}

// Any intent other than video takes the photo pair. Video at lux 35 or more gets row 0, and at lux
// 20 it gets row 1.
Controller::Params const& Controller::GetParams(int32_t intent, int32_t lux) {
  int const first = intent == INTENT_VIDEO ? 0 : 2;
  return kParams[first + (kParams[first].minLux <= lux ? 0 : 1)];
}

Controller::Controller() {
  behavior.focusingMode = PDAFCommandFocusNow::CONTINUOUS;
  behavior.focusMethods[0] = METHOD_PDAF, behavior.focusMethods[1] = METHOD_CBAF_ONESHOT;
  behavior.lensMotionSpeedHint = 9;
  behavior.continuous.minOnTargetDurationToBeStable = 66;
}

// Zeroing corrCount makes run collect five new reference frames before it compares anything, so a
// trigger can't rest on defocus values from before the clear.
void Controller::clearCorrelation() {
  corrCount = triggerCount = stableIndex = 0;
  std::memset(corrHistory, 0, sizeof corrHistory);
  std::memset(stableHistory, 0, sizeof stableHistory);
}

void Controller::clearLock() {
  lockRequestTime = 0;
  lockYieldToFallback = lockDidYieldToFallback = lockCompleted = 0;
  lockScanGoal = lockScanRemaining = 0;
}

// Puts back the estimate history only. The behavior, the lock state and the duty counters stay as
// they are. The smoothed values become -1, which update reads as no average yet, so the next frame
// seeds them directly.
void Controller::reset() {
  inFocusStartTime = 0;
  forced = 0;
  clearCorrelation();
  minConf = 1500, minValid = 4;
  smoothedConfidence = smoothedValidTiles = -1;
}

void Controller::focusNow(uint64_t now, PDAFCommandFocusNow const& command) {
  if (logMask & (1u << 6)) command.print();
  behavior = command;
  if (command.focusingMode == PDAFCommandFocusNow::LOCK_WHEN_DONE) {
    lockRequestTime = now;
    uint32_t const c = command.lock.minScanCoverage;
    // The goal counts tiles, with a coverage of 100 standing for 128 tiles. Coverage is capped at
    // 1000, which gives 1280 tiles. Below 13 the goal is 16, the same as 13 gives (13 * 128 / 100
    // = 16), so a lock scans at least 16 tiles.
    lockScanGoal = lockScanRemaining = c < 13 ? 16 : static_cast<int32_t>(uint64_t{c > 1000 ? 1000 : c} * 128 / 100);
  } else {
    lockRequestTime = 0;
    lockScanGoal = lockScanRemaining = 0;
  }
  // A new command drops the outcome of the last lock and the on-target time, so stability must be
  // earned again under the new behavior.
  lockYieldToFallback = lockDidYieldToFallback = lockCompleted = 0;
  inFocusStartTime = 0;
}

// Prepares the state that update reads: on-target start, fallback flag, duty count and remaining
// scan. It must run once per frame and before update, because it adds or subtracts this frame's
// tiles. Weight, target and limits go back to run through the pointers.
void Controller::begin(Params const& params, FocusTuning::Control const& control, bool focusNowPending,
                       FrameInfo const& frame, SceneDefocus const& scene, int tiles, uint64_t now, int32_t intent,
                       float* weight, float* target, int* baseLimit, int* limit) {
  int32_t const lens = frame.lensPos;
  // The scene level is 8.8; the curves and weights take its integer part.
  float const level = static_cast<float>(frame.sceneLevel >> 8);
  float const noise = frame.noise[2] * frame.sensorGain * frame.extraGain;
  *target = static_cast<float>(lens) + scene.defocus;
  float const curve = EstimateCurve(control.limitCurve, 8, level);
  *baseLimit = control.baseLimit;
  // The cast to int32_t is undefined for NaN or values out of range, so such a curve result counts
  // as 0 and the base limit then wins if it is positive.
  int32_t const fromCurve = std::isfinite(curve) && std::fabs(curve) < 2e9f ? static_cast<int32_t>(curve) : 0;
  *limit = fromCurve > *baseLimit ? fromCurve : *baseLimit;
  *weight = EstimateCurve(control.weightCurve, 8, control.noiseIndexed ? noise : level);
  float tolerance = 1.0f;
  // With a shift map in the frame the weight no longer follows the curve for video and photo;
  // another intent keeps the curve's weight. Noisy video also gets a wider on-target tolerance: a
  // lens at 100 with its target at 101.5 is off target at 1.0 but on target at 1.8.
  if (frame.shiftMap.param0 >= 1 && frame.shiftMap.param1 >= 1) {
    if (intent == INTENT_VIDEO) {
      *weight = level / 5;
      if (noise > 10) tolerance = 1.8f;
    } else if (intent == INTENT_PHOTO) {
      *weight = noise > 10 ? 2.8f : 2.3f;
    }
  }
  float const t = *target;
  // Lens positions run from 0 to 255. A target at or beyond an end can't be approached further, so
  // the lens counts as on target when it rests at that end, however far outside the target lies. A
  // NaN target fails each comparison and counts as off target.
  bool const on = (t > 0 && t < 255 && std::fabs(static_cast<float>(lens) - t) <= tolerance) ||
                  (t >= 255 && lens == 255) || (t <= 0 && lens == 0);
  if (on) {
    lastFallbackPos = lens;
    *weight = level / 3;
    // The start is set only on the first on-target frame, so the time grows across frames. Zero
    // means off target, and one frame off target restarts the count.
    if (inFocusStartTime == 0) inFocusStartTime = now;
  } else {
    inFocusStartTime = 0;
  }
  fallbackInProgress = Contrast(frame.method);
  // Each frame of a contrast search restarts the count and arms the limit. Once the search ends,
  // the tiles add up until they pass the limit: a dutyTime of 2 gives 256 tiles. Until then update
  // holds the lens in continuous mode.
  if (fallbackInProgress) dutyCount = 0, dutyLimit = uint64_t{params.dutyTime} * 128;
  dutyCount += tiles > 0 ? static_cast<uint64_t>(tiles) : 0;
  if (behavior.focusingMode == PDAFCommandFocusNow::LOCK_WHEN_DONE) {
    if (focusNowPending) {
      lockRequestTime = now;
      uint32_t const c = behavior.lock.minScanCoverage;
      int32_t const goal = static_cast<int32_t>(uint64_t{c > 1000 ? 1000 : c} * 128 / 100);
      // A pending request restarts the lock's clock but only ever raises the scan goal, adding
      // just the difference to what remains. With a goal of 64 and 10 tiles left, a new goal of
      // 128 leaves 74. The tiles of this frame are then taken off, down to zero at the least.
      if (goal > lockScanGoal) lockScanRemaining += goal - lockScanGoal, lockScanGoal = goal;
    }
    lockScanRemaining = lockScanRemaining - tiles > 0 ? lockScanRemaining - tiles : 0;
  }
}

// Decides the frame's flow in steps: thresholds, then whether the data suffices, then the lock or
// continuous rules, then the averages. It expects out.flow to be TRACKING on entry and lowers it
// to NO_DATA when the data falls short.
void Controller::update(Params const& params, FrameInfo const& frame, SceneDefocus const& scene, unsigned,
                        uint64_t now, Output& out) {
  int32_t enterT = params.tilesEnter, abortT = params.tilesAbort;
  int32_t confE = params.confidenceEnter, confA = params.confidenceAbort;
  uint32_t const category = scene.type >> 4;
  int32_t const total = scene.tiles;
  // These regions hold fewer tiles, so the tile thresholds follow the region's size and the
  // confidence thresholds shrink. For category 1 with 20 tiles, enter is 5, abort is 10 and
  // confidence is halved. With 6 tiles, enter is 1, abort is 2 and confidence is quartered.
  if (category == 1 || category == 2) {
    int32_t const n = category == 1 ? total / 4 : total / 3;
    enterT = n < 10 ? n : 10;
    abortT = 2 * enterT;
    float const scale = enterT < 2 ? 0.25f : 0.5f;
    confE = static_cast<int32_t>(static_cast<float>(confE) * scale);
    confA = static_cast<int32_t>(static_cast<float>(confA) * scale);
  }
  // Two thresholds keep the method from flipping back and forth. With enter at 5000 and abort at
  // 20000, a confidence of 12000 is enough while phase detection runs, but a contrast search
  // already under way continues until confidence passes 20000. The tile counts work the same way.
  bool const lowConfidence = scene.confidence <= confE || (scene.confidence <= confA && fallbackInProgress);
  bool const fewTiles = scene.validTiles <= enterT || (scene.validTiles <= abortT && fallbackInProgress);
  out.available = !lowConfidence && !fewTiles;
  out.validPercent = static_cast<int32_t>(int64_t{scene.validTiles} * 100 / (total < 2 ? 1 : total));
  bool const useFallback = lowConfidence || fewTiles || forced;
  if (useFallback) out.flow = FLOW_NO_DATA;
  // The check on now keeps the unsigned subtraction from wrapping to a huge duration when the time
  // lies before the start.
  uint64_t const inFocus = inFocusStartTime && now >= inFocusStartTime ? now - inFocusStartTime : 0;
  bool const dutyCycle = dutyLimit != 0 && dutyCount <= dutyLimit;
  int32_t const lens = frame.lensPos;
  bool dutyPath = false;
  // Bit 6 of logMask prints this decision and, in focusNow, the command. Bit 7 prints the
  // correlation steps in run.
  bool const stateLog = (logMask & (1u << 6)) != 0;
  bool const lockMode = behavior.focusingMode == PDAFCommandFocusNow::LOCK_WHEN_DONE;
  unsigned const ch = channel_;
  auto const separator = [ch] { CLogger::Print("PDAF:CH%u ----------------------------------------------\n", ch); };
  // The on-target time and the duty cycle as a block shows them.
  auto const times = [&](char const* block, uint64_t duration) {
    CLogger::Print("PDAF:CH%u [%s] %-24s = %15llu\n", ch, block, "inFocusDuration",
                   static_cast<unsigned long long>(duration));
    CLogger::Print("PDAF:CH%u [%s] %-24s = %15llu\n", ch, block, "inFocusStartTime",
                   static_cast<unsigned long long>(inFocusStartTime));
    CLogger::Print("PDAF:CH%u [%s] %-24s = %15llu\n", ch, block, "time", static_cast<unsigned long long>(now));
    CLogger::Print("PDAF:CH%u [%s] %-24s = %15s (%03zu/%03zu)\n", ch, block, "dutyCycle", YesNo(dutyCycle),
                   static_cast<size_t>(dutyCount), static_cast<size_t>(dutyLimit));
  };
  if (stateLog) {
    // What the decision starts from: the scene's estimate against the
    // thresholds, the frame, and the controller's state.
    CLogger::Print("PDAF:CH%u [0] %-24s = %15d (enter:%06d, abort:%06d)\n", ch, "confidence", scene.confidence, confE, confA);
    CLogger::Print("PDAF:CH%u [0] %-24s = %15d (enter:%06d, abort:%06d)\n", ch, "validTiles", scene.validTiles, enterT,
                   abortT);
    CLogger::Print("PDAF:CH%u [0] %-24s = %15.3f\n", ch, "sensorGain", static_cast<double>(frame.sensorGain));
    CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "isTapToFocus", YesNo(category == 1));
    CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "isObjectFocus", YesNo(category == 2));
    CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "fallbackInProgress", YesNo(fallbackInProgress));
    CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "useFallback", YesNo(useFallback));
    CLogger::Print("PDAF:CH%u [0] %-24s   %15s\n", ch, "         confidence =>", YesNo(lowConfidence));
    CLogger::Print("PDAF:CH%u [0] %-24s   %15s\n", ch, "              tiles =>", YesNo(fewTiles));
    CLogger::Print("PDAF:CH%u [0] %-24s   %15s\n", ch, "             forced =>", YesNo(forced));
    CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "flashState", FlashName(frame.flashState));
    CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "flashFocusCanStart", YesNo(frame.flashFocusCanStart));
    CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "status", FlowName(out.flow));
    CLogger::Print("PDAF:CH%u [0] %-24s = %15s\n", ch, "method", MethodName(frame.method));
    separator();
    times("1", inFocus);
    CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "forcedTrigger", YesNo(out.forcedTrigger));
    CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "focusStable", YesNo(out.focusStable));
    CLogger::Print("PDAF:CH%u [1] %-24s = %15d\n", ch, "focusPos", out.focusPos);
    CLogger::Print("PDAF:CH%u [1] %-24s = %15d\n", ch, "focusPosGoal", out.focusPosGoal);
    CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "status", FlowName(out.flow));
    if (lockMode) {
      CLogger::Print("PDAF:CH%u [1] %-24s = %15d\n", ch, "lockTimeLimit", static_cast<int>(behavior.lock.timeLimit));
      CLogger::Print("PDAF:CH%u [1] %-24s = %15llu\n", ch, "lockRequestTime",
                     static_cast<unsigned long long>(lockRequestTime));
      CLogger::Print("PDAF:CH%u [1] %-24s = %15d (goal:%06d)\n", ch, "lockScanRemaining", lockScanRemaining,
                     lockScanGoal);
      CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "lockYieldToFallback", YesNo(lockYieldToFallback));
      CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "lockDidYieldToFallback", YesNo(lockDidYieldToFallback));
      CLogger::Print("PDAF:CH%u [1] %-24s = %15s\n", ch, "lockCompleted", YesNo(lockCompleted));
    }
    separator();
  }
  bool lockTimeout = false;
  if (behavior.focusingMode == PDAFCommandFocusNow::LOCK_WHEN_DONE) {
    out.focusStable = inFocus >= behavior.lock.minOnTargetDurationToBeStable;
    // Once the contrast search has been seen running, the lock stops asking for it; otherwise
    // forcedTrigger would stay set on each later frame of the yield.
    if (lockYieldToFallback && fallbackInProgress) lockDidYieldToFallback = 1;
    // A lock waits while tiles remain to be scanned, or while a preflash has no usable data and
    // flash focus can't start yet. The forced flag skips both waits.
    bool const pending = !forced && (lockScanRemaining != 0 ||
                                     (!frame.flashFocusCanStart && frame.flashState == FLASH_PREFLASH &&
                                      out.flow == FLOW_NO_DATA));
    bool const timedOut = now >= lockRequestTime && now - lockRequestTime > behavior.lock.timeLimit;
    lockTimeout = timedOut;
    // Completion is sticky: once set, it holds until focusNow or clearLock. It comes from the time
    // limit or from stable focus, but stability doesn't count after the lock has yielded to
    // contrast focus.
    bool const completed = lockCompleted || (!forced && (timedOut || (out.focusStable && !lockYieldToFallback)));
    lockCompleted = completed;
    // A lock that has finished its scan without usable data hands over to contrast focus. One that
    // has just timed out counts as completed and doesn't yield.
    if (useFallback && !completed && !pending) lockYieldToFallback = 1;
    // On-target time counts only after the scan is done. begin may set the start on each scanning
    // frame, and this clears it again.
    if (lockScanRemaining != 0) inFocusStartTime = 0;
    // The order sets the priority. Pending hides a lock that has already timed out until the scan
    // ends, and a yield outranks completion, so after yielding the flow stays NO_DATA until the
    // lock state is cleared.
    if (pending) {
      out.flow = FLOW_PENDING, out.focusStable = 0, out.forcedTrigger = 0;
    } else if (lockYieldToFallback) {
      out.flow = FLOW_NO_DATA, out.focusStable = 0, out.forcedTrigger = !lockDidYieldToFallback;
      out.focusPos = out.focusPosGoal = lens;
    } else if (completed) {
      out.flow = FLOW_LOCKED, out.focusStable = 1, out.forcedTrigger = 0;
      out.focusPos = out.focusPosGoal = lens;
    } else {
      // The flow is still TRACKING here, because missing data would have made the lock pending,
      // yielded or completed above.
      ByFlow(out, lens, !lockDidYieldToFallback);
    }
  } else {
    out.focusStable = inFocus >= behavior.continuous.minOnTargetDurationToBeStable;
    // Clearing on each continuous frame keeps an earlier lock's yield or completion from leaking
    // into the next one.
    clearLock();
    ByFlow(out, lens, false);
    // The duty cycle overrides even good data: the lens holds its place and on-target time can't
    // build up.
    if (dutyCycle) {
      inFocusStartTime = 0;
      out.flow = FLOW_NO_DATA, out.focusStable = 0;
      out.focusPos = out.focusPosGoal = lens;
      dutyPath = true;
    }
  }
  if (stateLog) {
    // What the decision gave.
    CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "focusingMode", lockMode ? "LOCK_WHEN_DONE" : "CONTINUOUS");
    if (lockMode) {
      CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "lockYieldToFallback", YesNo(lockYieldToFallback));
      CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "lockCompleted", YesNo(lockCompleted));
      CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "lockTimeout", YesNo(lockTimeout));
    }
    CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "bypass", YesNo(behavior.focusMethods[0] != METHOD_PDAF));
    // Worked out again because the scan or the duty cycle may have cleared the start since inFocus
    // was taken.
    uint64_t const held = inFocusStartTime && now >= inFocusStartTime ? now - inFocusStartTime : 0;
    times("2", held);
    CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "forcedTrigger", YesNo(out.forcedTrigger));
    CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "available", YesNo(out.available));
    CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "focusStable", YesNo(out.focusStable));
    CLogger::Print("PDAF:CH%u [2] %-24s = %15d\n", ch, "focusPos", out.focusPos);
    CLogger::Print("PDAF:CH%u [2] %-24s = %15s\n", ch, "status", FlowName(out.flow));
    separator();
  }
  // The counters survive only while the duty path is taken. Passing the limit, or being in lock
  // mode, disarms them until the next contrast search.
  if (!dutyPath) dutyCount = dutyLimit = 0;
  if (frame.flashState == FLASH_STROBE) out.focusPos = out.focusPosGoal = lens;
  if (fallbackInProgress) lastFallbackPos = lens;
  float const conf = static_cast<float>(scene.confidence), valid = static_cast<float>(scene.validTiles);
  // A running average in which the new frame weighs one sixteenth: 16000 followed by a frame of 0
  // gives 15000. A negative value means no sample yet, so the first frame is taken whole.
  smoothedConfidence = smoothedConfidence < 0 ? conf : (15 * smoothedConfidence + conf) / 16;
  smoothedValidTiles = smoothedValidTiles < 0 ? valid : (15 * smoothedValidTiles + valid) / 16;
  int32_t const C = static_cast<int32_t>(static_cast<float>(confA) * 1.1f);
  int32_t const T = static_cast<int32_t>(static_cast<float>(abortT) * 1.25f);
  // Marks tracking that still works but lies just above the abort thresholds. An abort confidence
  // of 20000 gives C = 22000, and abort tiles of 6 give T = 7. A frame that falls more than a
  // third of C or T below its average is a sudden drop and isn't marked.
  out.marginal = out.flow == FLOW_TRACKING && scene.confidence <= C && scene.validTiles <= T &&
                 static_cast<int32_t>(smoothedConfidence - conf) <= C / 3 &&
                 static_cast<int32_t>(smoothedValidTiles - valid) <= T / 3;
}

// Fills the output with tracking defaults, lets begin and update decide, and returns that result
// unless the flow is NO_DATA. Only then does it watch the correlation's defocus over many frames,
// to see whether the scene has moved enough to ask for a contrast search.
Output Controller::run(FocusTuning const& tuning, bool focusNowPending, int32_t intent, unsigned,
                       FrameInfo const& frame, SceneDefocus const& scene, SceneDefocus const& corr, int tiles,
                       uint64_t now) {
  Params const& params = GetParams(intent, frame.lux);
  FocusTuning::Control const& control = tuning.control[(scene.type >> 4) == 1 ? 1 : 0][intent == INTENT_VIDEO ? 0 : 1];
  Output out{};
  float weight, target;
  int baseLimit, limit;
  begin(params, control, focusNowPending, frame, scene, tiles, now, intent, &weight, &target, &baseLimit, &limit);
  int32_t const lens = frame.lensPos;
  out.flow = FLOW_TRACKING;
  out.frame = frame;
  out.weight = weight;
  out.focusPos = lens, out.focusPosGoal = frame.lensGoal;
  out.targetPos = target;
  out.baseLimit = baseLimit, out.limit = limit;
  out.controlWord = control.controlWord;
  std::memcpy(out.controlHead, control.head, sizeof out.controlHead);
  out.validPercent = out.auxPercent = 100;
  out.available = 1;
  out.region.index = -1;
  out.region.rects[0] = {1024, 768, 2048, 1536};
  update(params, frame, scene, 0, now, out);
  bool const log = (logMask & (1u << 7)) != 0;
  bool const video = intent == INTENT_VIDEO;
  if (scene.type == 31 || frame.flashState == FLASH_PREFLASH || out.flow != FLOW_NO_DATA) {
    if (log)
      CLogger::Print("PDAF:CH%u:Corr [0] bypassed  (flow != NO_DATA) = %s isTapToFocus = %s isPreFlash = %s\n",
                     channel(), out.flow != FLOW_NO_DATA ? "YES" : "NO", scene.type == 31 ? "YES" : "NO",
                     frame.flashState == FLASH_PREFLASH ? "YES" : "NO");
    // Correlation history is only meaningful across an unbroken run of NO_DATA frames, so a
    // bypassed frame starts it over and restores the base thresholds.
    clearCorrelation();
    corrMax = corrMin = corrMaxStable = corrMinStable = 0, corrRange = 0;
    totalConf = corr.confidence, totalValid = corr.validTiles;
    minConf = video ? 2250 : 1500, minValid = video ? 6 : 4;
    return out;
  }
  // Replaces the positions, limits and availability that update chose. forcedTrigger is left
  // alone, so a yielding lock's request for contrast focus still goes out.
  out.flow = FLOW_NO_DATA;
  out.focusPos = out.focusPosGoal = lens;
  out.targetPos = static_cast<float>(lens);
  out.baseLimit = out.limit = 0;
  out.controlWord = 0xFFFF;
  std::memset(out.controlHead, 0, sizeof out.controlHead);
  out.validPercent = out.auxPercent = 100;
  out.available = 1;
  out.searchPosCount = 0;
  corrMax = corrMin = corrMaxStable = corrMinStable = 0, corrRange = 0;
  if (log) {
    CLogger::Print("PDAF:CH%u:Corr [0] running  defocus = %f focusPos = %d focusMethod = %d\n", channel(),
                   static_cast<double>(corr.defocus), lens, frame.method);
    CLogger::Print(
        "PDAF:CH%u:Corr [0] running  totalConf = %d totalValid = %d total = %d minConf = %d minValid = %d corrhisto = "
        "%d\n",
        channel(), totalConf, totalValid, corr.tiles, minConf, minValid, corr.corrHisto);
  }
  if (Contrast(frame.method)) {
    if (log) CLogger::Print("PDAF:CH%u:Corr [1] contrast sweep in progress\n", channel());
    // Defocus changes with the sweep's own lens movement, so the history starts again afterwards.
    // The totals aren't refreshed here, and the test at the end uses those of an earlier frame.
    clearCorrelation();
  } else {
    totalConf = corr.confidence, totalValid = corr.validTiles;
    float const d = std::isfinite(corr.defocus) ? corr.defocus : 0.0f;
    // The first five frames form a fixed reference that later frames are compared with. It doesn't
    // roll forward; only clearCorrelation starts a new one.
    if (corrCount < 5) {
      triggerCount = 0;
      std::memset(stableHistory, 0, sizeof stableHistory);
      corrHistory[corrCount] = d;
    } else {
      float mx = -255, mn = 255, mxs = -255, mns = 255;
      for (int i = 1; i <= 4; ++i) mx = corrHistory[i] > mx ? corrHistory[i] : mx, mn = corrHistory[i] < mn ? corrHistory[i] : mn;
      for (int i = 0; i < 4; ++i)
        mxs = stableHistory[i] > mxs ? stableHistory[i] : mxs, mns = stableHistory[i] < mns ? stableHistory[i] : mns;
      corrMax = static_cast<int32_t>(mx), corrMin = static_cast<int32_t>(mn);
      corrMaxStable = static_cast<int32_t>(mxs), corrMinStable = static_cast<int32_t>(mns);
      // Stored after the extremes are taken, so a frame is compared with earlier frames and not
      // with itself. Unlike the reference, this is a ring of the last four values; until it has
      // filled, it still holds zeros.
      stableHistory[stableIndex % 4] = d;
      stableIndex = (stableIndex + 1) % 4;
      uint32_t range = lens > 150 ? 20 : lens > 100 ? 18 : lens > 65 ? 16 : lens > 45 ? 14 : 12;
      if (video) {
        float const lux = frame.lux;
        // Dim video widens the range the defocus may wander in, since its estimates vary more
        // there. At lens 120 and lux 6 the factor is 3.4, and 18 * 3.4 gives a range of 61.
        float const f = lux <= 5 ? 4.0f : lux <= 9 ? 7.0f - 0.6f * lux : 1.0f;
        range = static_cast<uint32_t>(static_cast<float>(range) * f);
      }
      corrRange = range;
      int32_t const r = static_cast<int32_t>(range);
      bool const inside = d >= static_cast<float>(corrMin - r) && d <= static_cast<float>(corrMax + r);
      // The count grows only while defocus has left the reference range and yet stays steady, with
      // enough confidence. With a reference of 10 to 12 and a range of 16, a defocus of 40 is
      // outside, since it exceeds 28; it counts if recent values were, say, 38 to 41. One frame
      // that fails any test sets the count back to zero.
      bool const restart = inside || totalConf < minConf || totalValid < minValid ||
                           d >= static_cast<float>(corrMaxStable + 15) || d <= static_cast<float>(corrMinStable - 15);
      triggerCount = restart ? 0 : corr.corrHisto ? triggerCount + 1 : 0;
      if (log) {
        CLogger::Print("PDAF:CH%u:Corr [1] defocus = %f max = %f min = %f range = %d triggerCount = %d counter = %d\n",
                       channel(), static_cast<double>(d), static_cast<double>(corrMax), static_cast<double>(corrMin),
                       static_cast<int>(corrRange), static_cast<int>(triggerCount), static_cast<int>(corrCount));
        CLogger::Print("PDAF:CH%u:Corr [1] totalConf = %d totalValid = %d total = %d minConf = %d minValid = %d\n",
                       channel(), totalConf, totalValid, corr.tiles, minConf, minValid);
        CLogger::Print("PDAF:CH%u:Corr [1] max_stable = %f min_stable = %f stableCount = %d\n", channel(),
                       static_cast<double>(corrMaxStable), static_cast<double>(corrMinStable),
                       static_cast<int>(stableIndex));
      }
      // Needs five qualifying frames in a row and a history of more than ten earlier frames, so a
      // brief change in the scene doesn't start a search.
      if (triggerCount > 4 && corrCount > 10) {
        int n = 0;
        auto push = [&](int v) {
          if (n < 32) out.searchPos[n++] = static_cast<uint8_t>(v);
        };
        if (lens < 20) {
          // Near an end of the travel the search sweeps the whole range from that end: 0, 20 and
          // so on to 240, then 255, which makes 14 positions.
          for (int p = 0; p <= 240; p += 20) push(p);
          push(255);
        } else if (lens > 235) {
          for (int p = 255; p >= 15; p -= 20) push(p);
          push(0);
        } else if (d <= static_cast<float>(corrMax + r)) {
          // Defocus outside the range but not above it must lie below, so the search goes down
          // from the lens. From 100 it visits 100, 80, 60, 40, 20 and 0. The other branch climbs
          // to 255 in the same steps.
          for (int p = lens; p > 0; p -= 20) push(p);
          push(0);
        } else {
          for (int p = lens; p < 255; p += 20) push(p);
          push(255);
        }
        out.searchPosCount = static_cast<int16_t>(n);
        out.forcedTrigger = 1;
        if (log) {
          CLogger::Print("PDAF:CH%u:Corr [2] triggering contrast AF, intent = %d pos[%d] = [\n", channel(), intent, n);
          int k = 0;
          for (; k + 5 < n; k += 5)
            CLogger::Print("PDAF:CH%u:Corr [2]  %3d, %3d, %3d, %3d, %3d%s\n", channel(), out.searchPos[k],
                           out.searchPos[k + 1], out.searchPos[k + 2], out.searchPos[k + 3], out.searchPos[k + 4], ",");
          char line[96];
          int at = std::snprintf(line, sizeof line, "PDAF:CH%u:Corr [2] ", channel());
          // Stopping at 80 leaves room in the 96-byte line for one more piece, which takes at most
          // seven characters.
          for (int j = k; j < n && at < 80; ++j)
            at += std::snprintf(line + at, sizeof line - at, " %3d%s", out.searchPos[j], j + 1 < n ? "," : " ]\n");
          CLogger::Print("%s", line);
        }
      }
    }
    // Counts the filling frames as well, and serves as the index into corrHistory until five are
    // stored.
    ++corrCount;
    out.focusStable = 0;
    out.flow = FLOW_NO_DATA;
    out.focusPosGoal = lens;
  }
  // Two levels keep the hint steady. A confident video frame needs 2250 and 6 tiles next time, but
  // after a miss it takes 3750 and 9 to be confident again, so a confidence of 3000 keeps the
  // state it finds. A miss also drops the history and any search positions.
  if (totalConf >= minConf && totalValid >= minValid) {
    if (log)
      CLogger::Print("PDAF:CH%u:Corr [3] enough confident, muteFocusHint = true, searchPosCount = %d\n", channel(),
                     out.searchPosCount);
    minConf = video ? 2250 : 1500, minValid = video ? 6 : 4;
    out.muteFocusHint = 1;
  } else {
    if (log) CLogger::Print("PDAF:CH%u:Corr [3] not confident, muteFocusHint = false, searchPosCount = 0\n", channel());
    clearCorrelation();
    minConf = video ? 3750 : 2500, minValid = video ? 9 : 6;
    out.muteFocusHint = 0;
    out.searchPosCount = 0;
  }
  return out;
}

}  // namespace PDAF
