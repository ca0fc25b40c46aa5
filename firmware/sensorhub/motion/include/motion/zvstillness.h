// The stillness machine of the short (type 17) activity session: after
// each run it tests the 100-Hz windows for a still stretch and moves
// between idle (0), watching (1), pausing (2) and stepping (3) on the run's
// step count, its candidates, the time spent in the current state and the
// still result. Going back to watching from pausing or stepping asks the
// session to reset its counting.
#pragma once

#include <cstdint>

#include "motion/zvfeatures.h"
#include "motion/zvois.h"

struct ZVStillnessEvent {
  int32_t first;   // the run's steps
  int32_t second;  // the step candidates
  float third;     // seconds in the current state
  uint8_t still;
};

// The smallest summed variance of the three axes over 25-sample windows
// ending 0 .. 31 samples before the newest 25 (0 when the windows hold
// fewer samples than one of them needs).
float zv_stillness_measure(const ZVWindowGroup& g);
inline constexpr float ZV_STILL_LIMIT = 0.00722f;

struct ZVStillnessMachine {
  ZVStillnessMachine();
  void start(uint64_t now);  // event 0
  void stop(uint64_t now);   // event 1
  // One run: the still test over the group, the counter, event 2.
  void runStep(int32_t runSteps, int32_t candidates, const ZVWindowGroup& g100, uint64_t now);
  // Event 2 with the given data (the test's entry point too).
  void raise(const ZVStillnessEvent& e, uint64_t now);
  // True once after a transition that asks for a session reset.
  bool takeResetRequest();

  ZVMotionStateMachine machine;
  uint8_t still = 0;
  uint8_t resetRequest = 0;
  uint8_t reason = 0;
  int32_t counter = 0;
  float seconds = 0.0f;  // in the current state, as of the last event
  uint64_t enteredAt = 0;
};
