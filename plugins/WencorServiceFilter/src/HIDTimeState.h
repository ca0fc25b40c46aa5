// The frame clock every stateful stage carries, and the conversion of tick
// differences into whole milliseconds that the time thresholds use.
#pragma once

#include <cstdint>

namespace wencor {

class HIDTimeState {
 public:
  HIDTimeState() = default;
  virtual ~HIDTimeState() = default;

  void updateFrameTimestamp(double t) {
    previousTimestamp_ = currentTimestamp_;
    currentTimestamp_ = t;
  }
  double frameInterval() const { return currentTimestamp_ - previousTimestamp_; }
  double currentTimestamp() const { return currentTimestamp_; }
  double previousTimestamp() const { return previousTimestamp_; }
  void setCurrentTimestamp(double t) { currentTimestamp_ = t; }
  void setPreviousTimestamp(double t) { previousTimestamp_ = t; }

 private:
  double currentTimestamp_ = 0;
  double previousTimestamp_ = 0;
};

// The platform's timebase: ticks x numer / denom = nanoseconds.
struct TimebaseRatio {
  uint32_t numer = 0;
  uint32_t denom = 0;
};

// ticks x numer / (denom x 1,000,000), truncating; 0 for a zero divisor. The
// product is formed in 128 bits and the result saturates.
uint64_t ticksToMilliseconds(uint64_t ticks, TimebaseRatio ratio);

// A tick difference as the unsigned tick count the conversion takes: NaN and
// negative differences give 0, huge ones saturate.
uint64_t tickCount(double ticks);

// The timebase ratio, fetched from the platform once per process by each
// user (the path, the hand-motion stage and the gesture parser keep their own
// copies, as the stages do not share state).
enum class TimebaseUser { Path, HandMotion, GestureParser };
TimebaseRatio timebaseFor(TimebaseUser user);

// Whole milliseconds of a tick difference, for one user's copy of the ratio.
inline uint64_t millisecondsOf(double ticks, TimebaseUser user) {
  return ticksToMilliseconds(tickCount(ticks), timebaseFor(user));
}

}  // namespace wencor
