// The learnt end-stop clamp the closed-loop focus drivers share.
#include "camera/focus_end_stop_clamp.h"

#include <cmath>

#include "camera/af_ad5844.h"
#include "yomble/logger.h"

namespace focus_common {

void EndStopClamp::ModeSet(int m) {
  mode = m;
  CLogger::Log("the new clamping mode is %d \n", m);
  if (m == 2) {
    required = extensionBase = rules.armedWindow;
    extensionsAllowed = 100;
    extensionsMade = 0;
    bottomArmed = topArmed = true;
    events = 0;
    top = kArmedTop;
    bottom = kArmedBottom;
  } else if (m == 0) {
    extensionsMade = 0;
  }
}

int32_t EndStopClamp::Compute(int32_t z, int32_t drive) {
  if (mode == 0) return z;
  model = 0.7267 * model + 0.1367 * (static_cast<double>(lastDrive) + drive);
  lastDrive = drive;
  residual = out[0] - model;
  double weight = 0.0;
  if (std::fabs(static_cast<double>(out[0]) - out[1]) >= 257.0) {
    // The output moved: the wait starts again.
    settle = 0;
    inModelBefore = inModel;
  } else {
    if (settle < UINT16_MAX) ++settle;
    if (settle == 30) minimum = maximum = residual;
    if (settle > 30) {
      if (residual < minimum) minimum = residual;
      if (residual > maximum) maximum = residual;
    }
    // A window shorter than 30 samples weighs the residual in before the
    // spread is watched.
    if (settle > required) weight = 1.0;
  }
  double const r = residual * weight;
  inModel = std::fabs(r) < 768.0;
  if (!inModel) {
    double const q = out[0] - (rules.truncatedResidual ? std::trunc(r) : r);
    if (maximum - minimum < 512.0) {
      double const span = q - bottom;
      if ((!rules.signedResidual || r < 0.0) && out[0] < 12800 && q >= -28159.0 && q <= 23039.0 && bottomArmed) {
        bottom = CAutoFocusAD5844::Sat(q + 2560.0);
        bottomArmed = false;
        ++events;
      } else if ((!rules.signedResidual || r > 0.0) && out[0] > 38400 && span > 28160.0 &&
                 (rules.topSpanMax == 0 || span <= rules.topSpanMax) && topArmed) {
        top = CAutoFocusAD5844::Sat(q - 2560.0);
        topArmed = false;
      }
    } else if (extensionsMade < extensionsAllowed) {
      settle = 29;
      ++extensionsMade;
      required = static_cast<uint16_t>(extensionBase + 30);
    } else {
      ++events;
    }
  }
  int32_t held = z;
  if (held < bottom) held = bottom;
  if (held > top) held = top;
  out[1] = out[0];
  out[0] = held;
  return held;
}

}  // namespace focus_common
