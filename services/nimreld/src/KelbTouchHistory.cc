/*
 * Keeps recent locations and timestamps in two parallel queues, newest first, and averages
 * velocity over a recent span. Both queues change together, so an index means the same sample in
 * each.
 */
#include "nimreld/KelbTouchHistory.h"

#include "kelvo/foundation/Dispatch.h"

namespace nimreld {

void KelbTouchHistory::updateWithLocation(kelvo::ui::Point location, double timestamp) {
  // A depth below 2 keeps nothing rather than underflowing the bound.
  if (depth_ < 2) return;
  // Holds at most depth_ - 1 samples: with depth_ 4, a fourth update drops the oldest of three.
  if (locations_.size() >= depth_ - 1) {
    locations_.pop_back();
    timestamps_.pop_back();
  }
  locations_.push_front(location);
  timestamps_.push_front(timestamp);
}

void KelbTouchHistory::reset() {
  locations_.clear();
  timestamps_.clear();
}

size_t KelbTouchHistory::touchHistoryDepthForTimeDuration(double duration, bool forComputingDerivative) const {
  double now = kelvo::NowSeconds();
  for (size_t i = 0; i < timestamps_.size(); ++i) {
    // The last sample ends the search whatever its age, so a derivative's k + 1 stays in range.
    if (i + 1 >= timestamps_.size()) return i;
    if (now - timestamps_[i] >= duration) return forComputingDerivative ? i + 1 : i;
  }
  return 0;
}

// Averages the speeds of the intervals, unweighted by length: 1000 and 500 give 750.
kelvo::ui::Point KelbTouchHistory::averageTouchVelocityOverTimeDuration(double duration) const {
  size_t n = touchHistoryDepthForTimeDuration(duration, true);
  if (n == 0) return {0, 0};
  kelvo::ui::Point sum;
  for (size_t k = 0; k < n; ++k) {
    double dt = timestamps_[k] - timestamps_[k + 1];
    if (kelvo::ui::FloatIsZero(dt)) continue;
    sum.x += (locations_[k].x - locations_[k + 1].x) / dt;
    sum.y += (locations_[k].y - locations_[k + 1].y) / dt;
  }
  return {sum.x / static_cast<double>(n), sum.y / static_cast<double>(n)};
}

}  // namespace nimreld
