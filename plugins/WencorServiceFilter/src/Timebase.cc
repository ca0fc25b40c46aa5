/*
 * Reads the platform's tick ratio and serves it from per-user cached copies.
 */
#include "HIDTimeState.h"
#include "kelvo/hid/HIDTimebase.h"

namespace wencor {

namespace {

TimebaseRatio fetch() {
  const kelvo::hid::HIDTimebaseInfo info = kelvo::hid::HIDGetTimebaseInfo();
  return {info.numer, info.denom};
}

}  // namespace

TimebaseRatio timebaseFor(TimebaseUser user) {
  // Each user fetches its own copy once per process.
  static const TimebaseRatio path = fetch();
  // The first call fills all three copies, whichever user makes it.
  static const TimebaseRatio handMotion = fetch();
  static const TimebaseRatio gestureParser = fetch();
  switch (user) {
    case TimebaseUser::Path:
      return path;
    case TimebaseUser::HandMotion:
      return handMotion;
    case TimebaseUser::GestureParser:
      return gestureParser;
  }
  // Only a value outside the enumerators gets here; ticksToMilliseconds turns the zero ratio into
  // 0.
  return {};
}

}  // namespace wencor
