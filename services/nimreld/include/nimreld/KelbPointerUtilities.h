// Small values and tests the pointer controller stands on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kelvo/pointer/PointerEventAttributes.h"

namespace nimreld {

// One recentering target: a context-relative point, a display (none: the
// main display) and a process restriction (-1: none).
class KelbPointerRecenteringContext {
 public:
  KelbPointerRecenteringContext(kelvo::pointer::ContextRelativePoint contextRelativePointerPosition,
                                std::optional<std::string> displayUUID, int32_t restrictingToPID);

  int32_t restrictingToPID() const { return restrictingToPID_; }
  const kelvo::pointer::ContextRelativePoint& contextRelativePointerPosition() const { return position_; }
  const std::optional<std::string>& displayUUID() const { return displayUUID_; }

  size_t hash() const;
  bool isEqual(const KelbPointerRecenteringContext& other) const;

 private:
  int32_t restrictingToPID_;
  kelvo::pointer::ContextRelativePoint position_;
  std::optional<std::string> displayUUID_;
};

// HID event timestamps (timebase ticks) in seconds.
double HIDTicksToSeconds(uint64_t ticks);

// True for an angle of +-pi/2 or +-3pi/2 (within float tolerance): a quarter
// turn that swaps the axes.
bool IsRightAngle(double radians);

}  // namespace nimreld
