// The refocus timer of continuous focus and the refocus requests of a
// camera pair. The timer starts when phase detection loses its focus (or a
// focus-now is pending) and, after a wait that depends on the request, asks
// for a refocus of its own; a pair's partner mirrors a channel's request on
// its next frame.
#pragma once

#include <cstdint>

// Whether the timer fires `elapsedUs` after its start.
bool AFRefocusTimerFires(uint64_t elapsedUs, uint32_t channel, uint32_t focusNowType, bool focusNowPending);

struct sAFRefocusTimerInput {
  uint64_t now = 0;  // ISP time code, 6 counts a microsecond
  uint32_t channel = 0;
  bool refocusByte = false;  // the stored focus-now request's refocus byte
  bool cafEnabled = false;
  uint32_t pdafStatus = 0, prevPdafStatus = 0;
  bool prevPdafFlag2 = false;
  bool pdafConfident = false, prevPdafConfident = false;
  uint32_t focusNowType = 0;
};

class CAFRefocusTimer {
 public:
  static constexpr uint32_t kCountsPerMicrosecond = 6;
  // Starts the timer (unless it runs) when the request's refocus byte is
  // clear in continuous focus and phase detection just lost its focus, or
  // a focus-now is pending.
  void MaybeStart(sAFRefocusTimerInput const& in, bool focusNowPending);
  // True on the frame the running timer fires (it then stops, and the
  // pending focus-now is cleared).
  bool Check(sAFRefocusTimerInput const& in, uint8_t& focusNowPending);
  // Stops a running timer when a refocus is asked for anyway, phase
  // detection reports a status above 1, or it is confident with no
  // focus-now pending.
  void MaybeStop(sAFRefocusTimerInput const& in, bool refocusRequest, uint8_t& focusNowPending);
  uint64_t ElapsedUs(uint64_t now) const { return (now - startTime) / kCountsPerMicrosecond; }

  uint8_t active = 0;
  uint64_t startTime = 0;
};

// A channel's and its partner's pair bytes.
struct sAFPairBytes {
  uint8_t request = 0, pending = 0;
};
// The partner takes a request it had as pending; with behaviour 1 it then
// mirrors this channel's refocus request, otherwise it keeps none. Without
// pair focus this channel's own bytes are cleared.
void AFMirrorPairRequest(bool multiCamFocus, uint32_t multiCamBehavior, bool refocusRequest, sAFPairBytes& self,
                         sAFPairBytes& partner);
