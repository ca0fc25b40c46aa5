/*
 * Puts the pointer tunables back to their defaults. The base class restores the scalar keys first,
 * then each spring is reset and given its own two values, which the rendering code reads as
 * damping ratio and response. The reset has to precede the values, or it would wipe them out
 * again. The two recentering animations are written field by field instead.
 */
#include "nimreld/KelbPointerSettings.h"

namespace nimreld {

void KelbPointerSettings::setDefaultValues() {
  SettingsObject::setDefaultValues();  // every scalar key to its declared default

  // Springs go back to the platform's own defaults before their two values.
  customShapeMorphAnimationSettings->setDefaultValues();
  customShapeMorphAnimationSettings->setDampingRatio(1.0, 0.24);
  standardShapeAnimationSettings->setDefaultValues();
  // The only spring here with a damping ratio below 1, so standard shape changes overshoot
  // slightly before they settle.
  standardShapeAnimationSettings->setDampingRatio(0.9, 0.175);
  systemPointerPositionAnimationSettings->setDefaultValues();
  systemPointerPositionAnimationSettings->setDampingRatio(1.0, 0.017);
  systemPointerPositionHighQualityFrequencyAnimationSettings->setDefaultValues();
  // The response of 0 has a meaning of its own: positionGroup tests for it and, with both ramps at
  // 0 and no position animation in flight, sets the position directly. A larger value makes those
  // updates animate.
  systemPointerPositionHighQualityFrequencyAnimationSettings->setDampingRatio(1.0, 0.0);
  focusedContentPositionAnimationSettings->setDefaultValues();
  focusedContentPositionAnimationSettings->setDampingRatio(1.0, 0.25);
  focusedPointerPositionAnimationSettings->setDefaultValues();
  focusedPointerPositionAnimationSettings->setDampingRatio(1.0, 0.14);
  textContentPointerPositionAnimationSettings->setDefaultValues();
  textContentPointerPositionAnimationSettings->setDampingRatio(1.0, 0.075);
  rampingExitAnimationSettings->setDefaultValues();
  rampingExitAnimationSettings->setDampingRatio(1.0, 0.125);
  zTransitionOpacityAnimationSettings->setDefaultValues();
  zTransitionOpacityAnimationSettings->setDampingRatio(1.0, 0.15);
  specularOpacityAnimationSettings->setDefaultValues();
  specularOpacityAnimationSettings->setDampingRatio(1.0, 0.17);
  pressedScaleAnimationSettings->setDefaultValues();
  pressedScaleAnimationSettings->setDampingRatio(1.0, 0.11);
  materialTransitionAnimationSettings->setDefaultValues();
  materialTransitionAnimationSettings->setDampingRatio(1.0, 0.5);
  visibleToHiddenAnimationSettings->setDefaultValues();
  visibleToHiddenAnimationSettings->setDampingRatio(1.0, 0.5);
  visibleToHiddenScaleAnimationSettings->setDefaultValues();
  visibleToHiddenScaleAnimationSettings->setDampingRatio(1.0, 0.5);
  hiddenToVisibleAnimationSettings->setDefaultValues();
  hiddenToVisibleAnimationSettings->setDampingRatio(1.0, 0.2);
  hiddenToVisibleScaleAnimationSettings->setDefaultValues();
  hiddenToVisibleScaleAnimationSettings->setDampingRatio(1.0, 0.15);
  visibleIntensityAnimationSettings->setDefaultValues();
  visibleIntensityAnimationSettings->setDampingRatio(1.0, 0.15);

  // The recentering animations set every field; they are not reset first.
  recenteringAnimationSettings->animationType.set(1);
  recenteringAnimationSettings->delay.set(0.0);
  recenteringAnimationSettings->duration.set(0.5);
  recenteringAnimationSettings->mass.set(1.0);
  recenteringAnimationSettings->stiffness.set(3262.0);
  // With a mass of 1 this is close to critical damping: 114 / (2 * sqrt(3262)) is about 0.998.
  recenteringAnimationSettings->damping.set(114.0);
  recenteringAnimationSettings->curve.set(0);
  mouseRecenteringAnimationSettings->animationType.set(1);
  mouseRecenteringAnimationSettings->delay.set(0.0);
  mouseRecenteringAnimationSettings->duration.set(0.5);
  mouseRecenteringAnimationSettings->mass.set(1.0);
  mouseRecenteringAnimationSettings->stiffness.set(218.0);
  // Here the ratio is 28 / (2 * sqrt(218)), about 0.95, and the lower stiffness makes this
  // movement clearly slower than the one above.
  mouseRecenteringAnimationSettings->damping.set(28.0);
  mouseRecenteringAnimationSettings->curve.set(0);
}

}  // namespace nimreld
