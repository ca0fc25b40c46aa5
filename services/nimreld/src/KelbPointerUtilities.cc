#include "nimreld/KelbPointerUtilities.h"

#include <cmath>
#include <functional>

#include "kelvo/hid/HIDTimebase.h"
#include "kelvo/ui/Geometry.h"

namespace nimreld {

KelbPointerRecenteringContext::KelbPointerRecenteringContext(kelvo::pointer::ContextRelativePoint position,
                                                             std::optional<std::string> displayUUID,
                                                             int32_t restrictingToPID)
    : restrictingToPID_(restrictingToPID), position_(position), displayUUID_(std::move(displayUUID)) {}

size_t KelbPointerRecenteringContext::hash() const {
  size_t positionHash = std::hash<double>()(position_.point.x) ^ (std::hash<double>()(position_.point.y) << 1) ^
                        (std::hash<uint32_t>()(position_.contextID) << 2);
  size_t displayHash = displayUUID_ ? std::hash<std::string>()(*displayUUID_) : 0;
  return positionHash ^ displayHash ^ static_cast<size_t>(static_cast<int64_t>(restrictingToPID_));
}

bool KelbPointerRecenteringContext::isEqual(const KelbPointerRecenteringContext& other) const {
  if (this == &other) return true;
  return restrictingToPID_ == other.restrictingToPID_ && displayUUID_ == other.displayUUID_ &&
         position_.contextID == other.position_.contextID &&
         kelvo::ui::PointEqual(position_.point, other.position_.point);
}

double HIDTicksToSeconds(uint64_t ticks) {
  kelvo::hid::HIDTimebaseInfo info = kelvo::hid::HIDGetTimebaseInfo();
  if (info.denom == 0) return 0;
  return static_cast<double>(ticks) * info.numer / info.denom / 1e9;
}

bool IsRightAngle(double radians) {
  double magnitude = std::fabs(radians);
  return kelvo::ui::FloatEqual(magnitude, 1.5707963267948966) || kelvo::ui::FloatEqual(magnitude, 4.71238898038469);
}

}  // namespace nimreld
