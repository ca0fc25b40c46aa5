// The refocus timer's windows and the pair's mirrored refocus requests.
#include "camera/af_refocus_timer.h"

// Elapsed microseconds select the rule. Channel 1 with a pending request and k 1 or 2 fires
// soonest, after 0.5 s; k 0 without one waits 1 s, the other pending cases 1.5 s, and k 1 or 2
// without one 2.5 s.
bool AFRefocusTimerFires(uint64_t t, uint32_t channel, uint32_t k, bool pending) {
  bool const region = k == 1 || k == 2;
  bool const early = channel == 1 && pending && region;
  if (t <= 500000) return false;
  if (t <= 1000000) return early;
  if (t <= 1500000) return early || (k == 0 && !pending);
  return pending || k == 0 || (region && t > 2500000);
}

void CAFRefocusTimer::MaybeStart(sAFRefocusTimerInput const& in, bool pending) {
  if (active || in.refocusByte || !in.cafEnabled) return;
  bool const lost = (in.pdafStatus == 1 && in.prevPdafStatus == 2 && !in.prevPdafFlag2) ||
                    (!in.pdafConfident && in.prevPdafConfident);
  if (lost || pending) active = 1, startTime = in.now;
}

bool CAFRefocusTimer::Check(sAFRefocusTimerInput const& in, uint8_t& pending) {
  if (!active || !AFRefocusTimerFires(ElapsedUs(in.now), in.channel, in.focusNowType, pending != 0)) return false;
  // A due timer that is blocked here stays armed, so a later call can still fire it.
  if (in.refocusByte || !in.cafEnabled) return false;
  active = 0;
  pending = 0;
  return true;
}

void CAFRefocusTimer::MaybeStop(sAFRefocusTimerInput const& in, bool refocusRequest, uint8_t& pending) {
  if (!active) return;
  if (refocusRequest || in.pdafStatus > 1 || (in.pdafConfident && !pending)) active = 0, pending = 0;
}

void AFMirrorPairRequest(bool multiCamFocus, uint32_t behavior, bool refocusRequest, sAFPairBytes& self,
                         sAFPairBytes& partner) {
  if (!multiCamFocus) {
    self = sAFPairBytes{};
    return;
  }
  // A partner request not yet taken becomes pending before the request byte is rewritten; with a
  // behavior other than 1 both are then reset.
  if (partner.request) partner.request = 0, partner.pending = 1;
  if (behavior == 1) {
    partner.request = refocusRequest ? 1 : 0;
  } else {
    partner = sAFPairBytes{};
  }
}
