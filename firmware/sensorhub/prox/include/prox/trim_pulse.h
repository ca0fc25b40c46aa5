// The pulse of the transceiver's oscillator trim: a one-shot timer on the
// hub timer's clock whose line runs to the transceiver's trim input. A start
// sends one pulse of a fixed length and waits for it to end; the timer's
// counts at the pulse's two edges become the device's start and end times,
// so the driver's busy interval is the pulse measured in timer ticks.
#pragma once

#include <cstdint>

#include "Kavren/hubutil.h"

class HeskerTrimPulse : public KavrenStartable {
 public:
  static constexpr uint32_t kTimerHz = 24000000;
  static constexpr uint32_t kPulseUs = 1000;
  static constexpr uint32_t kPulseTicks = kPulseUs * (kTimerHz / 1000000);

  // `base`: the generator's registers, mapped.
  void init(uint64_t base) { base_ = base; }
  // Method 1: on sends the pulse and takes its edges; the device is idle
  // again afterwards (with no pulse measured when it never ended).
  uint32_t start(uint32_t on) override;

 private:
  uint64_t base_ = 0;
};
