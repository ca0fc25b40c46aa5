// Every tunable of the pointer service, each declared with its default and
// its unit (s: seconds, px/s: pixels per second, pt: points, deg: degrees;
// none for scales, multipliers and weights), published as the settings
// domain "Nimrel Daemon" of group "Pointer". Parts of the service keep the
// shared root object and read it on demand, so a change made at run time
// takes effect at the next read.
#pragma once

#include <memory>
#include <string>

#include "kelvo/settings/AnimationSettings.h"
#include "kelvo/settings/SettingsDomain.h"
#include "kelvo/settings/SettingsModule.h"

namespace nimreld {

// Members initialise in declaration order after the base, so the SettingsObject part exists when
// each setting receives `this`. The string is passed separately from the C++ name, so the two must
// be kept equal by hand when one is renamed.
class KelbPointerSettings : public kelvo::settings::SettingsObject {
 public:
  template <typename T>
  using Setting = kelvo::settings::Setting<T>;
  template <typename T>
  using Child = kelvo::settings::Child<T>;
  using SpringAnimationSettings = kelvo::settings::SpringAnimationSettings;
  using AnimationSettings = kelvo::settings::AnimationSettings;

  KelbPointerSettings() = default;

  // Pairs with periodicClientTransformRefreshInterval: at its default of 0.25 s, switching this on
  // means four refreshes a second.
  Setting<bool> shouldPeriodicallyRefreshClientTransform{this, "shouldPeriodicallyRefreshClientTransform", false};
  Setting<bool> underlappingContentAllowed{this, "underlappingContentAllowed", true};
  Setting<bool> shouldRecenterOnButtonDown{this, "shouldRecenterOnButtonDown", true};
  Setting<bool> shouldRecenterAfterLiftingFinger{this, "shouldRecenterAfterLiftingFinger", true};
  Setting<bool> shouldRecenterAfterDelayOnMouseMovement{this, "shouldRecenterAfterDelayOnMouseMovement", true};
  Setting<bool> decelerationEnabled{this, "decelerationEnabled", true};
  Setting<bool> decelerationTargetLookupEnabled{this, "decelerationTargetLookupEnabled", true};
  Setting<bool> showDebugColors{this, "showDebugColors", false};
  Setting<double> systemPointerSize{this, "systemPointerSize", 19.0, "pt"};
  // Half of systemPointerSize by default (19 / 2 = 9.5) but stored as its own number: changing the
  // pointer size does not move it.
  Setting<double> axLargeSystemPointerCenterDotSize{this, "axLargeSystemPointerCenterDotSize", 9.5, "pt"};
  // A 19 pt pointer becomes 19 * 0.9 = 17.1 pt when pressed. underlayingPointerPressedScaleFactor
  // is above 1 and goes the other way: 100 pt becomes 102 pt.
  Setting<double> systemPointerPressedScale{this, "systemPointerPressedScale", 0.9};
  Setting<double> tapToClickButtonDownTime{this, "tapToClickButtonDownTime", 0.073, "s"};
  Setting<double> periodicClientTransformRefreshInterval{this, "periodicClientTransformRefreshInterval", 0.25, "s"};
  Setting<double> delayBeforeRecenteringAfterMouseMovement{this, "delayBeforeRecenteringAfterMouseMovement", 0.04, "s"};
  Setting<double> underlayingPointerPressedScaleFactor{this, "underlayingPointerPressedScaleFactor", 1.02};
  Setting<double> specularStandardLongestSideBaseMultiplier{this, "specularStandardLongestSideBaseMultiplier", 0.05};
  Setting<double> specularStandardOpacityMultiplier{this, "specularStandardOpacityMultiplier", 0.0475};
  // Same size multiplier as the standard style; by default the two styles differ in opacity alone,
  // 0.08 against 0.0475.
  Setting<double> specularProminentLongestSideBaseMultiplier{this, "specularProminentLongestSideBaseMultiplier", 0.05};
  Setting<double> specularProminentOpacityMultiplier{this, "specularProminentOpacityMultiplier", 0.08};
  // Speeds are in pixels, the lookup distances below in points. Convert before combining them: on
  // a display with two pixels to a point, 250 px/s is 125 pt/s.
  Setting<double> minimumVelocityThresholdForDeceleration{this, "minimumVelocityThresholdForDeceleration", 250.0, "px/s"};
  Setting<double> pointerVelocitySmoothingWeight{this, "pointerVelocitySmoothingWeight", 0.75};
  // Read it against the lookup radius: 60 pt / 10 pt gives six steps outward. Halving it to 5
  // doubles the steps along a radius and, over an area, roughly quadruples the points.
  Setting<double> decelerationTargetLookupResolution{this, "decelerationTargetLookupResolution", 10.0, "pt"};
  Setting<double> decelerationTargetLookupRadius{this, "decelerationTargetLookupRadius", 60.0, "pt"};
  // In degrees, while std::cos and its kin take radians: convert first, 30 deg being about 0.524
  // rad.
  Setting<double> decelerationTargetLookupConeAngleInDegrees{this, "decelerationTargetLookupConeAngleInDegrees", 30.0, "deg"};
  Setting<double> systemInteractionsDecelerationTargetLookupRadius{this, "systemInteractionsDecelerationTargetLookupRadius", 20.0, "pt"};
  Setting<double> minimumVelocityThresholdForExpandedDecelerationLookup{this, "minimumVelocityThresholdForExpandedDecelerationLookup", 30.0, "px/s"};
  Setting<double> customMorphInitialVelocityProgressMultiplier{this, "customMorphInitialVelocityProgressMultiplier", 20.0};
  // Averaged over the 0.1 s of the next setting, this speed means 10000 px of travel (100000 *
  // 0.1), so with the defaults ordinary movement stays below it.
  Setting<double> velocityThresholdForClientInteraction{this, "velocityThresholdForClientInteraction", 100000.0, "px/s"};
  Setting<double> durationToAverageVelocityForClientInteractionThreshold{this, "durationToAverageVelocityForClientInteractionThreshold", 0.1, "s"};
  Setting<double> automaticRegionExitDelayInterval{this, "automaticRegionExitDelayInterval", 0.2, "s"};
  Setting<double> rampingMinimumSlipThreshold{this, "rampingMinimumSlipThreshold", 0.15};
  // Hiding and showing are not mirror images. A 19 pt pointer scaled for hiding is 18.24 pt with a
  // 1.5 pt blur; for showing it is 33.25 pt with a 10 pt blur, so the two pairs cannot be
  // exchanged.
  Setting<double> visibleToHiddenPointerScale{this, "visibleToHiddenPointerScale", 0.96};
  Setting<double> visibleToHiddenPointerBlurRadius{this, "visibleToHiddenPointerBlurRadius", 1.5, "pt"};
  Setting<double> hiddenToVisiblePointerScale{this, "hiddenToVisiblePointerScale", 1.75};
  Setting<double> hiddenToVisiblePointerBlurRadius{this, "hiddenToVisiblePointerBlurRadius", 10.0, "pt"};
  Setting<double> delayBeforeUnhidingOnTrackpadTouchDown{this, "delayBeforeUnhidingOnTrackpadTouchDown", 0.125, "s"};
  Setting<double> autohideDurationForSystemPointer{this, "autohideDurationForSystemPointer", 3.25, "s"};
  Setting<double> autohideDurationForFocusedPointer{this, "autohideDurationForFocusedPointer", 3.25, "s"};
  // The mouse durations are separate from the two above, 8 s against 3.25 s, so a change of
  // autohide time meant for both has to be made in both pairs.
  Setting<double> autohideDurationForSystemPointerMouse{this, "autohideDurationForSystemPointerMouse", 8.0, "s"};
  Setting<double> autohideDurationForFocusedPointerMouse{this, "autohideDurationForFocusedPointerMouse", 8.0, "s"};

  // A child gets no default here, just its parent and name, while the scalar settings above carry
  // theirs in the initialiser. Values this service wants for its springs belong in
  // setDefaultValues().
  Child<SpringAnimationSettings> customShapeMorphAnimationSettings{this, "customShapeMorphAnimationSettings"};
  Child<SpringAnimationSettings> standardShapeAnimationSettings{this, "standardShapeAnimationSettings"};
  Child<SpringAnimationSettings> systemPointerPositionAnimationSettings{this, "systemPointerPositionAnimationSettings"};
  Child<SpringAnimationSettings> systemPointerPositionHighQualityFrequencyAnimationSettings{this, "systemPointerPositionHighQualityFrequencyAnimationSettings"};
  Child<SpringAnimationSettings> focusedContentPositionAnimationSettings{this, "focusedContentPositionAnimationSettings"};
  Child<SpringAnimationSettings> focusedPointerPositionAnimationSettings{this, "focusedPointerPositionAnimationSettings"};
  Child<SpringAnimationSettings> textContentPointerPositionAnimationSettings{this, "textContentPointerPositionAnimationSettings"};
  Child<SpringAnimationSettings> rampingExitAnimationSettings{this, "rampingExitAnimationSettings"};
  Child<SpringAnimationSettings> zTransitionOpacityAnimationSettings{this, "zTransitionOpacityAnimationSettings"};
  Child<SpringAnimationSettings> specularOpacityAnimationSettings{this, "specularOpacityAnimationSettings"};
  Child<SpringAnimationSettings> pressedScaleAnimationSettings{this, "pressedScaleAnimationSettings"};
  Child<SpringAnimationSettings> materialTransitionAnimationSettings{this, "materialTransitionAnimationSettings"};
  Child<SpringAnimationSettings> visibleToHiddenAnimationSettings{this, "visibleToHiddenAnimationSettings"};
  Child<SpringAnimationSettings> visibleToHiddenScaleAnimationSettings{this, "visibleToHiddenScaleAnimationSettings"};
  Child<SpringAnimationSettings> hiddenToVisibleAnimationSettings{this, "hiddenToVisibleAnimationSettings"};
  Child<SpringAnimationSettings> hiddenToVisibleScaleAnimationSettings{this, "hiddenToVisibleScaleAnimationSettings"};
  Child<SpringAnimationSettings> visibleIntensityAnimationSettings{this, "visibleIntensityAnimationSettings"};
  Child<AnimationSettings> recenteringAnimationSettings{this, "recenteringAnimationSettings"};
  Child<AnimationSettings> mouseRecenteringAnimationSettings{this, "mouseRecenteringAnimationSettings"};

  // Reads the setting on each call, so two calls may differ if it changes in between; keep the
  // result in a local for a decision that spans several steps.
  bool isUnderlappingContentAllowed() const { return underlappingContentAllowed(); }
  bool isDecelerationEnabled() const { return decelerationEnabled(); }
  bool isDecelerationTargetLookupEnabled() const { return decelerationTargetLookupEnabled(); }

  void setDefaultValues() override;

  // The internal settings page of these tunables; a new module on every call.
  static kelvo::settings::SettingsModule settingsControllerModule();
};

// Passing the class itself as a template argument lets the base call the two functions below
// without an instance or virtual dispatch, so they must keep their names and stay static and
// public.
class KelbPointerDomain : public kelvo::settings::SettingsDomain<KelbPointerDomain, KelbPointerSettings> {
 public:
  static std::string domainGroupName() { return "Pointer"; }
  static std::string domainName() { return "Nimrel Daemon"; }
};

}  // namespace nimreld
