/*
 * Gives the animation settings their starting values through `set`, so observers hear of the keys
 * whose value really changes.
 */
#include "kelvo/settings/AnimationSettings.h"

namespace kelvo::settings {

void SpringAnimationSettings::setDefaultValues() {
  SettingsObject::setDefaultValues();
  dampingRatio.set(1.0);
  response.set(0.5);
  trackingDampingRatio.set(1.0);
  trackingResponse.set(0.15);
  retargetImpulse.set(0.0);
}

// The keys change one after the other: an observer told of the new ratio still reads the old
// response.
void SpringAnimationSettings::setDampingRatio(double ratio, double springResponse) {
  dampingRatio.set(ratio);
  response.set(springResponse);
}

void AnimationSettings::setDefaultValues() {
  SettingsObject::setDefaultValues();
  animationType.set(0);
  delay.set(0.0);
  duration.set(0.3);
  // These three give a damping ratio of 30 / (2 * sqrt(300 * 1)), about 0.87, so the spring
  // overshoots slightly.
  mass.set(1.0);
  stiffness.set(300.0);
  damping.set(30.0);
  curve.set(0);
}

}  // namespace kelvo::settings
