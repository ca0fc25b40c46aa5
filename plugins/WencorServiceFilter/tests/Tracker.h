// The tracking stages of the pipeline, run in its order on each frame:
// path table, button state, post-filtering, hand statistics, finger map.
#pragma once

#include "HIDFingerToPathMap.h"
#include "HIDHandStatistics.h"
#include "HIDPathStates.h"

namespace wencor::testing {

struct Tracker {
  explicit Tracker(float height = 600, float width = 1000) : states(height, width) {}

  void frame(kelvo::hid::HIDEvent& event) {
    const double t = static_cast<double>(event.timestamp());
    states.unpackContactFrame(&event, t);
    states.updateButtonState(event);
    states.postFilteringTasks(event);
    stats.processHandState(states);
    map.updateFingerPathMappings(states);
  }

  HIDPathStates states;
  HIDHandStatistics stats;
  HIDFingerToPathMap map;
};

}  // namespace wencor::testing
