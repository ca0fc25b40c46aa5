// The firmware focus hints of the per-frame control (with property 0x741):
// the search set up on a channel's first frame and around flash holds, the
// hint test on every still frame, the decision whether its finding (or the
// phase-detection result's changes) asks for a refocus, the refocus timer
// and the pair's mirrored refocus requests. The refocus itself starts in
// the continuous refocus start (af_refocus.cc).
#include <new>

#include "camera/af_filter.h"
#include "camera/motion_service.h"
#include "camera/system_utilities.h"

namespace {
using M = sAFMetaData;
using R = sAFPdafResult;
using B = sAFBlurMOutput;

// A time that did not move forward gives zero, and a long one stops at the 32-bit maximum instead
// of wrapping. At 24,000,000 ticks a second, 48,000 ticks are 2000 microseconds. The inner test
// prevents a division by zero for clocks below 1 MHz.
uint32_t UsBetween(uint64_t from, uint64_t to) {
  uint32_t const perUs = IspTimestampFrequency() / 1000000u;
  uint64_t const us = to > from ? (to - from) / (perUs ? perUs : 1) : 0;
  return us > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}

// Channels 0 and 1 pair with each other; any higher channel pairs with 0. Callers still check the
// result against the channel total.
unsigned long PairedChannel(unsigned long ch) { return ch == 0 ? 1 : 0; }

}  // namespace

// The channel that decides focus for the group on this frame: a channel 1
// to 5 that runs 3A, channel 0 otherwise.
unsigned long CAFVelmor::PrimaryChannel(unsigned long ch, sAFFrameMeta const& f) {
  // Channel 2 with run3A at 1 gives 2, with any other value 0. Channels above 5 give 0 as well.
  return ch >= 1 && ch <= 5 && f.run3A == 1 ? ch : 0;
}

// Channel 1 when channel 0 is the primary, and channel 0 when another one is.
unsigned long CAFVelmor::PartnerChannel(unsigned long ch, sAFFrameMeta const& f) {
  return PrimaryChannel(ch, f) == 0 ? 1 : 0;
}

// The same choice as PrimaryChannel, but made by the frame's focusDecision field.
unsigned long CAFVelmor::DecidingChannel(unsigned long ch, sAFFrameMeta const& f) {
  return ch >= 1 && ch <= 5 && f.focusDecision == 1 ? ch : 0;
}

// Hint and timer are stopped together, so a timer left from before cannot trigger on top of the
// new state. bHintSceneChanged is not cleared by this.
void CAFVelmor::ResetFocusHint(sCAFCameraFocusState& s) {
  s.hint.Reset();
  s.refocusTimer.active = 0;
}

// Fills the channel's plan only; no search starts here. The narrow flag goes into the plan first,
// then the default range, and last the positions, which are worked out with that plan and the
// inputs gathered here.
void CAFVelmor::SetUpSearch(unsigned long ch, sHintInputs const& in, bool narrow) {
  sCAFCameraFocusState& s = channelState[ch];
  sAFFrameMeta const& f = *in.frame;
  s.plan.bNarrowSearch = narrow;
  getDefaultFocusScanRange(s.plan, in.newStats, s.hint.orientation);
  sAFSetupInput si;
  si.newStats = in.newStats;
  si.adaptiveSearch = options.bAdaptiveSearch, si.adaptiveTracking = options.bAdaptiveTracking;
  si.multiCamFocus = bMultiCamFocus;
  si.restrictionMode = options.focusRangeRestrictionMode;
  si.sceneWord = f.sceneWord;
  si.stepScale = f.stepScale;
  // The byte is read only if the statistics exist and reach that far; otherwise the index is 0.
  si.configIndex = in.stats && in.statsSize > sAFStatsLayout::kFocusConfigIndex ? in.stats[sAFStatsLayout::kFocusConfigIndex] : 0;
  for (int k = 0; k < 3; ++k) si.lensFloats[k] = f.lensFloats[k];
  si.defaultPositionWord = f.defaultPositionWord;
  si.lensId = f.lensId;
  si.hintGain = s.hint.hintGain;
  si.gravityZ = s.hint.gravity[2];
  si.focusNowType = AFGet<uint32_t>(s.focusNowRequest, 32);
  si.pdafAssist = s.focusNowRequest[12] != 0;
  si.altQuality = s.hint.bHintAltQuality;
  unsigned long const pair = PairedChannel(ch);
  si.partnerAltQuality = pair < cafChannelTot ? channelState[pair].hint.bHintAltQuality : 0;
  si.apsRunMode = s.apsRunMode;
  // The count is signed and limited to 0 to 32: -1 becomes 0 and 40 becomes 32.
  int16_t const n = AFGet<int16_t>(in.latest, R::kPositionCount);
  si.pdafPositions = in.latest + R::kPositions;
  si.pdafPositionCount = n < 0 ? 0 : n > 32 ? 32 : n;
  si.bandWeightA = s.hint.bandWeightA, si.bandWeightB = s.hint.bandWeightB;
  si.numHintWindows = s.hint.numHintWindows;
  setupSearchPositions(s.plan, *s.driver, si);
}

// Runs in order: setup and holds, the hint test, the change decision, the timer, forced triggers,
// and the pair. Later steps may overrule earlier ones. The result tells whether the timer
// triggered; whether a refocus is wanted is left in bRefocusRequest.
bool CAFVelmor::FocusHintPhase(unsigned long ch, sHintInputs const& in) {
  sCAFCameraFocusState& s = channelState[ch];
  CAFAFE* const e = s.driver;
  CAFFocusHint& h = s.hint;
  sAFFrameMeta const& f = *in.frame;
  uint8_t const* latest = in.latest;
  uint64_t const now = IspTimeCodeGet();
  bool const refocusByte = s.focusNowRequest[13] != 0;
  uint32_t const focusNowType = AFGet<uint32_t>(s.focusNowRequest, 32);

  if (s.bFirstFrame) {
    s.bFirstFrame = 0;
    SetUpSearch(ch, in, false);
    h.bHoldSearchSetupDone = 0;
    s.pair = sAFPairBytes{};
  }
  // Happens once per hold: HintTest does not run during a hold, so the done flag stays up until
  // the first tested frame afterwards clears it.
  if (f.refocusHold == 1 && h.bFlashScanStarted && !h.bHoldSearchSetupDone) {
    SetUpSearch(ch, in, false);
    h.bHoldSearchSetupDone = 1;
    s.bRefocusRequest = 0;
    s.pair = sAFPairBytes{};
    ResetFocusHint(s);
  }
  bool const freeze = f.focusFreeze || f.sceneFreeze;
  // Repeated on each such frame, so that no count or band from before survives and the hint has to
  // settle anew afterwards.
  if (s.bSuspendedForBracket || freeze) {
    s.pair = sAFPairBytes{};
    if (freeze) h.hintRefocusTime = now, h.hintRefocusDelay = UsBetween(e->AFScanEndTime(), now);
    ResetFocusHint(s);
  }

  // The hint test, on frames whose statistics were usable.
  unsigned long const primary = PrimaryChannel(ch, f);
  if (!bMultiCamFocus) {
    primaryBandGate[0] = primaryBandGate[1] = 0;
  } else if (primary == ch) {
    // The gates are shared by the channels. The primary channel stores its own, and the others use
    // what it stored last.
    primaryBandGate[0] = f.bandGate[0], primaryBandGate[1] = f.bandGate[1];
  }
  sAFStatsView const view = AFStatsViewGet(in.stats, in.statsSize);
  if (!s.bSuspendedForBracket && !f.focusFreeze && !f.refocusHold && view.Valid())
    HintTest(ch, in, view, now, focusNowType, refocusByte);
  // Leaves before the decision and the timer, so bRefocusRequest and the pair state keep their
  // values on such a frame.
  if (!f.focusDecision) return false;

  // The change decision: the hint's finding, or the phase-detection
  // result's changes while it is confident.
  bool const confident = latest[R::kConfident] != 0;
  uint16_t const changes = AFGet<uint16_t>(latest, R::kChangeCount);
  bool const narrowAllowed = !s.bPanning && !refocusByte;
  // Plan, request and hint reset belong together. The reset also ends an accumulation, so the next
  // finding starts counting from zero.
  auto refocus = [&](bool narrow) {
    SetUpSearch(ch, in, narrow);
    s.bRefocusRequest = 1;
    ResetFocusHint(s);
  };
  // Without a finding, or with a focus-now request pending, the one reason left is a confident
  // phase-detection result that reports changes, and it gets the narrow search.
  if ((!h.bHintSceneChanged && !h.bHintChangeAccumulating) || s.bFocusNowPending) {
    s.bRefocusRequest = 0;
    if (confident && changes && narrowAllowed) refocus(true);
  } else if (!confident) {
    refocus(false);
  } else {
    // A finding that meets a confident phase result is not acted on at once. Reported changes
    // confirm it with a narrow search. If none are reported up to the frame limit, the finding is
    // taken on its own with the wide search: with a limit of 5 and no changes, on the fifth frame.
    h.bHintChangeAccumulating = 1;
    h.hintChangeSum += changes;
    ++h.hintChangeFrames;
    if (h.hintChangeFrames >= h.hintChangeFrameLimit) {
      if (h.hintChangeSum == 0)
        refocus(false);
      else if (narrowAllowed)
        refocus(true);
    } else if (changes && narrowAllowed) {
      refocus(true);
    } else {
      s.bRefocusRequest = 0;
    }
  }

  // The refocus timer.
  bool const timerTrigger = RefocusTimer(ch, in, now, focusNowType, refocusByte, confident);

  // A forced phase-detection trigger, or a focus-now refocus still pending.
  if (latest[R::kForced] && !confident && s.bCafEnabled) {
    s.refocusTimer.active = 0;
    refocus(false);
  } else if ((!s.focusNowRequest[12] || in.pdafStatus == 0) && refocusByte && s.bFocusNowPending) {
    // Reached when request byte 12 is clear or the phase-detection status is zero. The pending
    // flag is dropped along with the refocus, so the same request does not fire again on the next
    // frame.
    s.bFocusNowPending = 0;
    s.refocusTimer.active = 0;
    refocus(false);
  }

  // The partner mirrors this channel's request on its next frame.
  unsigned long const pair = PairedChannel(ch);
  // Stands in for the partner when the paired channel number is beyond the channel total, so
  // channelState is not read past its used part.
  sAFPairBytes none;
  // Comes last so that the request passed on includes the timer and the forced triggers.
  AFMirrorPairRequest(bMultiCamFocus, multiCamBehavior, s.bRefocusRequest != 0, s.pair,
                      pair < cafChannelTot ? channelState[pair].pair : none);
  return timerTrigger;
}

// The hint test of a frame whose statistics were usable: the hint tuned for
// the frame, its frame record filled, and the search its refocus asks for.
void CAFVelmor::HintTest(unsigned long ch, sHintInputs const& in, sAFStatsView const& view, uint64_t now,
                         uint32_t focusNowType, bool refocusByte) {
  sCAFCameraFocusState& s = channelState[ch];
  CAFAFE* const e = s.driver;
  CAFFocusHint& h = s.hint;
  sAFFrameMeta const& f = *in.frame;
  uint8_t const* latest = in.latest;
  // A tested frame is outside any hold, so clearing both flags lets the next hold set up its
  // search again.
  h.bHoldSearchSetupDone = h.bFlashScanStarted = 0;
  // Tuning has to come before Run, which works with the tuned hint.
  sAFHintTuningInput ti;
  ti.channel = static_cast<uint32_t>(ch);
  ti.focusNowType = focusNowType;
  ti.assist = s.focusNowRequest[12] != 0;
  ti.confident = latest[R::kConfident] != 0;
  ti.multiCamFocus = bMultiCamFocus, ti.prevMultiCamMaster = s.prevMultiCamMaster != 0;
  ti.altTuning = bHintAltTuning != 0;
  ti.sceneWord = f.sceneWord, ti.frameRate = f.frameRate;
  for (int k = 0; k < 3; ++k) ti.gain[k] = f.gains[k];
  ti.gainFloor = f.gainFloor;
  for (int k = 0; k < 2; ++k) ti.size[k] = f.sizeWords[k], ti.scale[k] = f.scaleWords[k];
  ti.boardId = boardId;
  ti.lowLightGain = TuningLowLightGain(f);
  // The third form needs both options. Blur values without the second version of the hint still
  // give the first form.
  CAFFocusHint::Form form = CAFFocusHint::kFirst;
  if (options.bFocusHintV2 && options.bBlurMAF) {
    form = CAFFocusHint::kThird;
    h.TuneV3(ti);
  } else {
    if (options.bFocusHintV2) form = CAFFocusHint::kSecond;
    h.TuneV1(ti);
  }
  // Builds a fresh record in the member's storage, without an allocation. Values of the last frame
  // are gone, so gravityValid stays unset when no sample arrives.
  sAFHintFrame& hf = *new (&hintFrame) sAFHintFrame();
  for (int k = 0; k < 3; ++k) hf.gain[k] = f.gains[k];
  hf.sceneWord = f.sceneWord, hf.frameRate = f.frameRate, hf.bracketState = f.bracketState;
  for (int k = 0; k < 2; ++k) hf.bandGate[k] = f.bandGate[k], hf.primaryBandGate[k] = primaryBandGate[k];
  hf.refFaceWidth = f.refFaceWidth, hf.refFaceHeight = f.refFaceHeight, hf.refFaceIndex = f.refFaceIndex;
  for (int i = 0; i < 16; ++i) {
    hf.windowScore[i] = AFGet<uint64_t>(f.applied.bytes, M::kWindowScores + 8 * i);
    hf.filter2Score[i] = AFGet<uint64_t>(f.applied.bytes, M::kFilter2Values + 8 * i);
    // The 4 * 16 * 4 bytes skip four channels of sixteen floats, which leads to channel 4 counted
    // from zero.
    hf.ch4Mean[i] = AFGet<float>(f.applied.bytes, M::kChannelMeans + 4 * 16 * 4 + 4 * i);
    hf.windowSize[i] = view.header->afSize[i];
    uint8_t const* b = s.blurMOutput->bytes;
    // A difference of two tile values, so unlike a plain value it can be negative; ComputeBands
    // allows for that.
    hf.sharp[0][i] = static_cast<double>(AFGet<float>(b, B::TileValue(i, 3, 0)) - AFGet<float>(b, B::TileValue(i, 2, 0)));
    hf.sharp[1][i] = AFGet<float>(b, B::TileValue(i, 0, 0));
    hf.sharp[2][i] = AFGet<float>(b, B::TileValue(i, 1, 0));
  }
  hf.floatingIndex = view.header->floatingWindow, hf.faceIndex = view.header->faceWindow;
  hf.faceSize = view.header->faceWindowSize;
  hf.faceX = view.header->faceOriginX, hf.faceY = view.header->faceOriginY;
  hf.oneShotBusy = e->IsOneShotFocusInProcess(), hf.trackingBusy = e->IsPeakTrackingFocusInProcess();
  hf.pdafBusy = e->IsPDAFInProcess();
  hf.engine = e;
  hf.panning = s.bPanning != 0;
  _sVector3d g{};
  // A return of 0 means success. Without the service or a sample, UpdateGravity leaves its ring
  // and orientation as they were.
  if (CMotionService::instance && CMotionService::instance->GetGravityByTs(0, &g, false) == 0) {
    hf.gravityValid = true;
    hf.gravity[0] = static_cast<float>(g.x), hf.gravity[1] = static_cast<float>(g.y), hf.gravity[2] = static_cast<float>(g.z);
  }
  hf.refocusRequested = refocusByte;
  // A request is open as long as its number differs from the last one finished.
  hf.focusNowOpen = s.focusNowId != s.focusNowDoneId;
  hf.focusNowType = focusNowType;
  hf.now = now;
  // The hint's refocus plans the search it asks for.
  if (h.Run(form, static_cast<uint32_t>(ch), hf, options.bBlurMAF != 0)) SetUpSearch(ch, in, false);
}

// The refocus timer started, checked (a trigger refocuses) and stopped;
// whether it triggered.
bool CAFVelmor::RefocusTimer(unsigned long ch, sHintInputs const& in, uint64_t now, uint32_t focusNowType,
                             bool refocusByte, bool confident) {
  // Start, check and stop run in this order, so a timer started on this frame is checked on it
  // too.
  sCAFCameraFocusState& s = channelState[ch];
  sAFRefocusTimerInput ri;
  ri.now = now;
  ri.channel = static_cast<uint32_t>(ch);
  ri.refocusByte = refocusByte;
  ri.cafEnabled = s.bCafEnabled != 0;
  ri.pdafStatus = in.pdafStatus, ri.prevPdafStatus = s.prevPdafStatus;
  ri.prevPdafFlag2 = s.prevPdafFlag2 != 0;
  ri.pdafConfident = confident, ri.prevPdafConfident = s.prevPdafConfident != 0;
  ri.focusNowType = focusNowType;
  s.refocusTimer.MaybeStart(ri, s.bFocusNowPending != 0);
  bool timerTrigger = false;
  // A local byte is handed to Check, which may change it. The change is stored if the timer
  // triggers and otherwise dropped, as the byte is read again before MaybeStop.
  uint8_t pending = static_cast<uint8_t>(s.bFocusNowPending);
  if (s.refocusTimer.Check(ri, pending)) {
    s.bFocusNowPending = pending;
    s.bRefocusRequest = 1;
    // Panning ends on a timer refocus of type 0 alone; the other types leave it as it is.
    if (focusNowType == 0) s.bPanning = 0;
    SetUpSearch(ch, in, false);
    ResetFocusHint(s);
    timerTrigger = true;
  }
  pending = static_cast<uint8_t>(s.bFocusNowPending);
  // Sees the request as it now stands, with the decision above and the timer included, and its
  // view of the pending flag is written back in any case.
  s.refocusTimer.MaybeStop(ri, s.bRefocusRequest != 0, pending);
  s.bFocusNowPending = pending;
  return timerTrigger;
}
