#include "HIDTimeState.h"

namespace wencor {

TimebaseRatio timebaseFor(TimebaseUser) { return {125, 3}; }

}  // namespace wencor
