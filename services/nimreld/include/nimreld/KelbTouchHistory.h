// A short newest-first record of pointer positions with their times, from
// which an average velocity over a time window is computed.
#pragma once

#include <cstddef>
#include <deque>

#include "kelvo/ui/Geometry.h"

namespace nimreld {

class KelbTouchHistory {
 public:
  // Holds at most depth - 1 entries.
  explicit KelbTouchHistory(size_t depth = 32) : depth_(depth) {}

  // `timestamp` in seconds of the host's monotonic clock.
  void updateWithLocation(kelvo::ui::Point location, double timestamp);
  void reset();
  size_t count() const { return locations_.size(); }
  kelvo::ui::Point location(size_t i) const { return locations_.at(i); }

  // Entries (or, for a derivative, entry pairs) back to and including the
  // first entry at least `duration` old, limited to what exists.
  size_t touchHistoryDepthForTimeDuration(double duration, bool forComputingDerivative) const;
  // Points per second; (0, 0) with fewer than two entries.
  kelvo::ui::Point averageTouchVelocityOverTimeDuration(double duration) const;

 private:
  size_t depth_;
  std::deque<kelvo::ui::Point> locations_;
  std::deque<double> timestamps_;
};

}  // namespace nimreld
