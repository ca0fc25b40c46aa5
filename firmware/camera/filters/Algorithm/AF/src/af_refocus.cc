// The continuous refocus start: a channel in continuous focus that is
// asked to refocus (by the host's hint or a forced phase-detection
// trigger) starts a one-shot scan (mode 1) or peak tracking (mode 2) when
// no procedure runs, unless the camera pans or a hold is set. The refocus
// timer and the pair requests of a camera group are not started here.
#include "camera/af_filter.h"

namespace {
using R = sAFPdafResult;
}  // namespace

void CAFVelmor::ContinuousRefocusStart(unsigned long ch, sAFFrameMeta const& frame, uint8_t const* latest,
                                       uint32_t pdafStatus) {
  sCAFCameraFocusState& s = channelState[ch];
  CAFAFETovra* e = s.driver;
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
    bool const forced = latest[R::kForced] != 0 && !latest[R::kConfident];
    bool const want = own && !s.bPanning && (s.bRefocusRequest || forced);
    if (want && !frame.refocusHold && !bMultiCamHold) {
      s.bFocusNowPending = 0;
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
        for (int i = 0; i < 4; ++i) s.pdafRoi[i] = AFGet<uint32_t>(latest, R::kRegions + 4 * i);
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
  s.bRefocusRequest = 0;
  s.framePeakTrackingSpeed = frame.modeValue <= 25 ? s.peakTrackingSpeed : 10;
  s.frameScanDirectionHint = s.scanDirectionHint;
}
