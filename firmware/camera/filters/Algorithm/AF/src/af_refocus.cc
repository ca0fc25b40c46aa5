// The continuous refocus start: a channel in continuous focus that is
// asked to refocus (by the host's hint, the firmware hint, the refocus
// timer, a forced phase-detection trigger, its partner's mirrored request
// or being switched on over a lens not known to be in focus) starts a
// one-shot scan (mode 1) or peak tracking (mode 2) when no procedure runs,
// unless the camera pans or a hold is set.
#include "camera/af_filter.h"
#include "camera/proc_window_service.h"
#include "camera/system_utilities.h"

namespace {
using R = sAFPdafResult;
}  // namespace

void CAFVelmor::ContinuousRefocusStart(unsigned long ch, sHintInputs const& in, bool timerTrigger) {
  sCAFCameraFocusState& s = channelState[ch];
  CAFAFETovra* e = s.driver;
  sAFFrameMeta const& frame = *in.frame;
  uint8_t const* latest = in.latest;
  uint32_t const pdafStatus = in.pdafStatus;
  if (s.bCafEnabled && !s.bSuspendedForBracket && !frame.focusFreeze && (!s.bPdafEnabled || pdafStatus == 1)) {
    uint32_t mode = s.continuousFocusMode;
    if (mode == 0) {
      uint32_t const method = AFGet<uint32_t>(latest, R::kScanMethod);
      mode = method == 2 || method == 3 ? 2 : 1;
    }
    s.effectiveContinuousMode = static_cast<uint8_t>(mode);
    bool const own = (!bMultiCamFocus || frame.run3A || (multiCamBehavior != 0 && !bMultiCamIndependent) ||
                      (!bHandoffByDistance && !bHandoffFollow)) &&
                     (mode == 1 || mode == 2);
    // Phase detection's forced trigger asks for the refocus whether or not
    // its result is confident.
    bool const forced = latest[R::kForced] != 0;
    bool want = own && !s.bPanning && (timerTrigger || s.bRefocusRequest || forced || s.bCafStartPending);
    if (want && s.bCafStartPending && !s.bRefocusRequest && !timerTrigger && options.bFocusNowHintFW &&
        e->CanSetOneShotSearchPositions()) {
      // Continuous focus switched on over a lens not known to be in focus:
      // the full search, as a refocus the hint asks for.
      SetUpSearch(ch, in, false);
      ResetFocusHint(s);
    }
    if (options.bFocusNowHintFW && bMultiCamFocus && multiCamBehavior == 1 && s.pair.pending) {
      // The partner's mirrored request: a full set-up when the engine can
      // take the positions.
      want = e->CanSetOneShotSearchPositions();
      if (want) {
        SetUpSearch(ch, in, false);
        s.bRefocusRequest = 1;
        ResetFocusHint(s);
        s.hint.bHoldSearchSetupDone = 0;
      }
      s.pair.pending = 0;
    }
    if (want && !frame.refocusHold && !bMultiCamHold) {
      s.bFocusNowPending = 0;
      if (options.bFocusNowHintFW) {
        uint64_t const now = IspTimeCodeGet();
        s.hint.hintScanStartTime = now;
        uint64_t const us = now > s.hint.hintTriggerTime ? (now - s.hint.hintTriggerTime) / CAFFocusHint::kCountsPerMicrosecond : 0;
        s.hint.hintScanDelay = us > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
        s.hint.hintScanPdafConfident = latest[R::kConfident];
      }
      if (!e->IsOneShotFocusInProcess() && !e->IsPeakTrackingFocusInProcess()) {
        if (pdafStatus == 1) {
          int16_t const pos = AFGet<int16_t>(latest, R::kFocusPos), goal = AFGet<int16_t>(latest, R::kGoalPos);
          s.scanDirectionHint = pos < goal ? 1 : pos > goal ? 2 : 0;
          if (AFGet<uint16_t>(latest, R::kChangeCount)) {
            int const d = latest[R::kVotes + 1] - latest[R::kVotes];  // the table's two vote counts
            s.scanDirectionHint = d > 0 ? 1 : d < 0 ? 2 : 0;
          }
        } else {
          s.scanDirectionHint = 0;
        }
        TakePdafRoi(ch, frame, latest);
        bool const history = e->HistoryBuffersEnabled() != 0;
        if (mode == 1) {
          s.bScanStartedByCaf = 1;
          e->SingleAF(false, options.bNewCBAFStats && history, options.bAdaptiveSearch && history,
                      options.bJitterSearch && history);
        } else {
          e->PeakTrackingAFStart(s.bPdafEnabled ? 2 : 0, options.bNewCBAFStats != 0);
        }
        s.bFocusStartedThisFrame = 1;
      }
    }
  }
  // A scan or tracking in work (started here or before) ends with the lens
  // in focus: the start after switching on is served.
  if (!s.bCafEnabled || e->IsOneShotFocusInProcess() || e->IsPeakTrackingFocusInProcess()) s.bCafStartPending = 0;
  // A refocus asked while continuous focus is off (the hint saw the scene
  // change) leaves the lens out of focus for the next switch on.
  if (!s.bCafEnabled && s.bRefocusRequest) s.bLensFocused = 0;
  s.bRefocusRequest = 0;
  s.framePeakTrackingSpeed = frame.modeValue <= 25 ? s.peakTrackingSpeed : 10;
  s.frameScanDirectionHint = s.scanDirectionHint;
}

void CAFVelmor::TakePdafRoi(unsigned long ch, sAFFrameMeta const& frame, uint8_t const* latest) {
  sCAFCameraFocusState& s = channelState[ch];
  for (int i = 0; i < 4; ++i) s.pdafRoi[i] = AFGet<uint32_t>(latest, R::kRegions + 4 * i);
  if (bMultiCamFocus && frame.run3A && totActiveCh > 1) SharePdafRoi(ch, frame);
}

// The phase-detection region of the camera that runs 3A for the group,
// given to every other started camera without its own phase detection, in
// that camera's field of view: through the frame's second zoom factor when
// the deciding camera is channel 0, through its first otherwise. A region
// with no extent stays empty.
void CAFVelmor::SharePdafRoi(unsigned long ch, sAFFrameMeta const& frame) {
  unsigned long const primary = PrimaryChannel(ch, frame);
  sCAFCameraFocusState const& s = channelState[ch];
  sCIspRectNormalized const in{s.pdafRoi[0], s.pdafRoi[1], s.pdafRoi[2], s.pdafRoi[3]};
  sCIspRectNormalized out{};
  float const zoom = primary == 0 ? frame.zoom[1] : frame.zoom[0];
  if (in.width && in.height) CProcWindowService::MapRawNormalizedRect(zoom, &in, &out);
  for (unsigned long c = 0; c < cafChannelTot; ++c) {
    sCAFCameraFocusState& t = channelState[c];
    if (c == ch || c == primary || !t.started || t.bPdafEnabled) continue;
    t.pdafRoi[0] = out.x, t.pdafRoi[1] = out.y, t.pdafRoi[2] = out.width, t.pdafRoi[3] = out.height;
  }
}
