// Every tunable of the pointer service, with its default, published as the
// settings domain "Nimrel Daemon" of group "Pointer". Parts of the service
// keep the shared root object and read it on demand, so a change made at run
// time takes effect at the next read. Times are in seconds, velocities in
// pixels per second, sizes in points.
#pragma once

#include <memory>
#include <string>

#include "kelvo/settings/AnimationSettings.h"
#include "kelvo/settings/SettingsDomain.h"
#include "kelvo/settings/SettingsModule.h"

namespace nimreld {

class KelbPointerSettings : public kelvo::settings::SettingsObject {
 public:
  template <typename T>
  using Setting = kelvo::settings::Setting<T>;
  template <typename T>
  using Child = kelvo::settings::Child<T>;
  using SpringAnimationSettings = kelvo::settings::SpringAnimationSettings;
  using AnimationSettings = kelvo::settings::AnimationSettings;

  KelbPointerSettings() = default;

  Setting<bool> shouldPeriodicallyRefreshClientTransform{this, "shouldPeriodicallyRefreshClientTransform"};
  Setting<bool> underlappingContentAllowed{this, "underlappingContentAllowed"};
  Setting<bool> shouldRecenterOnButtonDown{this, "shouldRecenterOnButtonDown"};
  Setting<bool> shouldRecenterAfterLiftingFinger{this, "shouldRecenterAfterLiftingFinger"};
  Setting<bool> shouldRecenterAfterDelayOnMouseMovement{this, "shouldRecenterAfterDelayOnMouseMovement"};
  Setting<bool> decelerationEnabled{this, "decelerationEnabled"};
  Setting<bool> decelerationTargetLookupEnabled{this, "decelerationTargetLookupEnabled"};
  Setting<bool> showDebugColors{this, "showDebugColors"};
  Setting<double> systemPointerSize{this, "systemPointerSize"};
  Setting<double> axLargeSystemPointerCenterDotSize{this, "axLargeSystemPointerCenterDotSize"};
  Setting<double> systemPointerPressedScale{this, "systemPointerPressedScale"};
  Setting<double> tapToClickButtonDownTime{this, "tapToClickButtonDownTime"};
  Setting<double> periodicClientTransformRefreshInterval{this, "periodicClientTransformRefreshInterval"};
  Setting<double> delayBeforeRecenteringAfterMouseMovement{this, "delayBeforeRecenteringAfterMouseMovement"};
  Setting<double> underlayingPointerPressedScaleFactor{this, "underlayingPointerPressedScaleFactor"};
  Setting<double> specularStandardLongestSideBaseMultiplier{this, "specularStandardLongestSideBaseMultiplier"};
  Setting<double> specularStandardOpacityMultiplier{this, "specularStandardOpacityMultiplier"};
  Setting<double> specularProminentLongestSideBaseMultiplier{this, "specularProminentLongestSideBaseMultiplier"};
  Setting<double> specularProminentOpacityMultiplier{this, "specularProminentOpacityMultiplier"};
  Setting<double> minimumVelocityThresholdForDeceleration{this, "minimumVelocityThresholdForDeceleration"};
  Setting<double> pointerVelocitySmoothingWeight{this, "pointerVelocitySmoothingWeight"};
  Setting<double> decelerationTargetLookupResolution{this, "decelerationTargetLookupResolution"};
  Setting<double> decelerationTargetLookupRadius{this, "decelerationTargetLookupRadius"};
  Setting<double> decelerationTargetLookupConeAngleInDegrees{this, "decelerationTargetLookupConeAngleInDegrees"};
  Setting<double> systemInteractionsDecelerationTargetLookupRadius{this, "systemInteractionsDecelerationTargetLookupRadius"};
  Setting<double> minimumVelocityThresholdForExpandedDecelerationLookup{this, "minimumVelocityThresholdForExpandedDecelerationLookup"};
  Setting<double> customMorphInitialVelocityProgressMultiplier{this, "customMorphInitialVelocityProgressMultiplier"};
  Setting<double> velocityThresholdForClientInteraction{this, "velocityThresholdForClientInteraction"};
  Setting<double> durationToAverageVelocityForClientInteractionThreshold{this, "durationToAverageVelocityForClientInteractionThreshold"};
  Setting<double> automaticRegionExitDelayInterval{this, "automaticRegionExitDelayInterval"};
  Setting<double> rampingMinimumSlipThreshold{this, "rampingMinimumSlipThreshold"};
  Setting<double> visibleToHiddenPointerScale{this, "visibleToHiddenPointerScale"};
  Setting<double> visibleToHiddenPointerBlurRadius{this, "visibleToHiddenPointerBlurRadius"};
  Setting<double> hiddenToVisiblePointerScale{this, "hiddenToVisiblePointerScale"};
  Setting<double> hiddenToVisiblePointerBlurRadius{this, "hiddenToVisiblePointerBlurRadius"};
  Setting<double> delayBeforeUnhidingOnTrackpadTouchDown{this, "delayBeforeUnhidingOnTrackpadTouchDown"};
  Setting<double> autohideDurationForSystemPointer{this, "autohideDurationForSystemPointer"};
  Setting<double> autohideDurationForFocusedPointer{this, "autohideDurationForFocusedPointer"};
  Setting<double> autohideDurationForSystemPointerMouse{this, "autohideDurationForSystemPointerMouse"};
  Setting<double> autohideDurationForFocusedPointerMouse{this, "autohideDurationForFocusedPointerMouse"};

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

  bool isUnderlappingContentAllowed() const { return underlappingContentAllowed(); }
  bool isDecelerationEnabled() const { return decelerationEnabled(); }
  bool isDecelerationTargetLookupEnabled() const { return decelerationTargetLookupEnabled(); }

  void setDefaultValues() override;

  // The internal settings page of these tunables; a new module on every call.
  static kelvo::settings::SettingsModule settingsControllerModule();
};

class KelbPointerDomain : public kelvo::settings::SettingsDomain<KelbPointerDomain, KelbPointerSettings> {
 public:
  static std::string domainGroupName() { return "Pointer"; }
  static std::string domainName() { return "Nimrel Daemon"; }
};

}  // namespace nimreld
