// The internal settings page of the pointer tunables.
#include "nimreld/KelbPointerSettings.h"

namespace nimreld {

using kelvo::settings::Predicate;
using kelvo::settings::RestoreDefaultsAction;
using kelvo::settings::Row;
using kelvo::settings::Section;
using kelvo::settings::SettingsModule;

// Builds a new module on each call and returns it by value. Rows and conditions name their
// settings by string key, so a renamed setting has to be renamed here too; the compiler does not
// notice a key that no longer matches.
SettingsModule KelbPointerSettings::settingsControllerModule() {
  // Each condition is built once and shared by the rows that carry it.
  auto U = Predicate::withFormat("underlappingContentAllowed == YES");
  // Carried by one row, the refresh interval, which has no use while the periodic refresh is off.
  auto P = Predicate::withFormat("shouldPeriodicallyRefreshClientTransform == YES");
  // Carried by the delay row only; the other recentering rows do not depend on the mouse switch.
  auto M = Predicate::withFormat("shouldRecenterAfterDelayOnMouseMovement == YES");
  auto D = Predicate::withFormat("decelerationEnabled == YES");
  // Both switches are named because the lookup switch is itself a row under D. With deceleration
  // off its stored value can still be YES, and a test of that key alone would keep the lookup rows
  // in place.
  auto DL = Predicate::withFormat("decelerationEnabled == YES && decelerationTargetLookupEnabled == YES");

  SettingsModule module;
  // Stands first and without a condition, so the defaults can be restored whatever the switches
  // below are set to.
  module.sections.push_back(Section{std::nullopt, {Row::buttonRow("Restore Defaults", RestoreDefaultsAction{})}});

  // The switch that U reads carries no condition itself; otherwise, once turned off, it could not
  // be turned on again from this page. The size is also the side of the square that
  // samplingBoundsForPointerShape adds around a shape. Of the two pressed scales, the system one
  // serves pointers above the content and the factor those beneath it.
  module.sections.push_back(Section{
      "System Pointer",
      {
          Row::switchRow("Underlapping Content Enabled", "underlappingContentAllowed"),
          Row::floatRow("Size", "systemPointerSize", 0, 100),
          Row::floatRow("System Pointer Pressed Scale", "systemPointerPressedScale", 0, 1, 3),
          Row::floatRow("Underlaying Pointer Pressed Scale Factor", "underlayingPointerPressedScaleFactor", 0, 1, 3)
              .withCondition(U),
          Row::floatRow("Tap To Click Duration", "tapToClickButtonDownTime", 0, 1, 3).withCondition(U),
          Row::floatRow("Ramping Minimum Slip", "rampingMinimumSlipThreshold", 0, 1, 3).withCondition(U),
          Row::floatRow("Automatic Region Exit Delay", "automaticRegionExitDelayInterval", 0, 2, 3).withCondition(U),
          Row::switchRow("Periodically Refresh Client Transform", "shouldPeriodicallyRefreshClientTransform"),
          Row::floatRow("Periodic Client Transform Refresh Interval", "periodicClientTransformRefreshInterval", 0, 10, 3)
              .withCondition(P),
      }});

  // The drill-down row names a nested settings object rather than a number, and its page edits
  // that spring's own fields.
  module.sections.push_back(Section{
      "Custom Shape Morph",
      {
          Row::floatRow("Initial Velocity Progress Multiplier", "customMorphInitialVelocityProgressMultiplier", 0, 100,
                        2),
          Row::drillDownRow("Custom Morph Transition Animation", "customShapeMorphAnimationSettings").withCondition(U),
      }});

  // The two pairs belong to overlay styles 1 and 2. The side multiplier is applied to the shape's
  // longest side and the product is capped at 1, so at the upper limit of 0.1 a side of 10 already
  // reaches the full effect. The opacity multiplier is the highest alpha the highlight can get,
  // here at most 0.1.
  module.sections.push_back(Section{
      "Specular",
      {
          Row::floatRow("Specular (Pointer Background) Base Side Length Multiplier",
                        "specularStandardLongestSideBaseMultiplier", 0, 0.1, 4),
          Row::floatRow("Specular (Pointer Background) Opacity Multiplier", "specularStandardOpacityMultiplier", 0, 0.1,
                        4),
          Row::floatRow("Specular (Solid Content Background) Base Side Length Multiplier",
                        "specularProminentLongestSideBaseMultiplier", 0, 0.1, 4),
          Row::floatRow("Specular (Solid Content Background) Opacity Multiplier", "specularProminentOpacityMultiplier",
                        0, 0.1, 4),
          Row::drillDownRow("Specular Opacity Animation", "specularOpacityAnimationSettings"),
      }});

  // The visible-to-hidden scale and blur are where hiding ends. The hidden-to-visible pair is
  // where showing begins, used when the pointer had vanished completely; it then moves to a blur
  // of 0 and its normal or pressed scale. A scale of 1 means no change in size, so values above it
  // make the pointer grow. The durations for focused pointers apply only with underlapping content
  // and carry U.
  module.sections.push_back(Section{
      "Pointer Autohide/Show",
      {
          Row::floatRow("Delay Before Unhiding On Trackpad Touch Down", "delayBeforeUnhidingOnTrackpadTouchDown", 0, 0.5,
                        3),
          Row::floatRow("Autohide Duration (System)", "autohideDurationForSystemPointer", 0, 100),
          Row::floatRow("Autohide Duration (Focused)", "autohideDurationForFocusedPointer", 0, 100).withCondition(U),
          Row::floatRow("Autohide Duration - Mouse (System)", "autohideDurationForSystemPointerMouse", 0, 100),
          Row::floatRow("Autohide Duration - Mouse (Focused)", "autohideDurationForFocusedPointerMouse", 0, 100)
              .withCondition(U),
          Row::floatRow("Visible to Hidden Scale", "visibleToHiddenPointerScale", 0, 10),
          Row::floatRow("Visible to Hidden Blur Radius", "visibleToHiddenPointerBlurRadius", 0, 100),
          Row::floatRow("Hidden to Visible Scale", "hiddenToVisiblePointerScale", 0, 10),
          Row::floatRow("Hidden to Visible Blur Radius", "hiddenToVisiblePointerBlurRadius", 0, 100),
          Row::drillDownRow("Auto-hide (Visible to Hidden) Animation", "visibleToHiddenAnimationSettings"),
          Row::drillDownRow("Auto-Hide Scale (Visible to Hidden) Animation", "visibleToHiddenScaleAnimationSettings"),
          Row::drillDownRow("Auto-Hide (Hidden to Visible) Animation", "hiddenToVisibleAnimationSettings"),
          Row::drillDownRow("Auto-Hide Scale (Hidden to Visible) Animation", "hiddenToVisibleScaleAnimationSettings"),
      }});

  // Trackpad and mouse have separate animations, whose defaults differ mainly in stiffness, so
  // changing one leaves the other as it was.
  module.sections.push_back(Section{
      "Recentering",
      {
          Row::switchRow("Recenter on Button Down", "shouldRecenterOnButtonDown"),
          Row::switchRow("Recenter after Lifting Finger", "shouldRecenterAfterLiftingFinger"),
          Row::switchRow("Recenter after Mouse movement", "shouldRecenterAfterDelayOnMouseMovement"),
          Row::floatRow("Delay before recentering after mouse movement", "delayBeforeRecenteringAfterMouseMovement", 0,
                        10, 3)
              .withCondition(M),
          Row::drillDownRow("Trackpad Recentering Animation", "recenteringAnimationSettings"),
          Row::drillDownRow("Mouse Recentering Animation", "mouseRecenteringAnimationSettings"),
      }});

  // The conditions are nested in effect: D uncovers the velocity threshold and the lookup switch,
  // and DL the details of the lookup once that switch is on as well. The smoothing weight carries
  // no condition and stays available with deceleration off. The cone angle is entered in degrees,
  // with 360 as the full circle.
  module.sections.push_back(Section{
      "Deceleration",
      {
          Row::switchRow("Deceleration Enabled", "decelerationEnabled"),
          Row::floatRow("Minimum Velocity Threshold", "minimumVelocityThresholdForDeceleration", 0, 10000, 2)
              .withCondition(D),
          Row::floatRow("Velocity Smoothing Weight", "pointerVelocitySmoothingWeight", 0, 1, 2),
          Row::switchRow("Deceleration Target Lookup", "decelerationTargetLookupEnabled").withCondition(D),
          Row::floatRow("Lookup Resolution", "decelerationTargetLookupResolution", 0, 100, 2).withCondition(DL),
          Row::floatRow("Lookup Radius", "decelerationTargetLookupRadius", 0, 1000, 2).withCondition(DL),
          Row::floatRow("Lookup Cone Angle (Degrees)", "decelerationTargetLookupConeAngleInDegrees", 0, 360, 2)
              .withCondition(DL),
          Row::floatRow("Lookup Radius (System Interactions)", "systemInteractionsDecelerationTargetLookupRadius", 0,
                        1000, 2)
              .withCondition(DL),
          Row::floatRow("Velocity Threshold for Expanded Lookup",
                        "minimumVelocityThresholdForExpandedDecelerationLookup", 0, 10000, 2)
              .withCondition(DL),
      }});

  // The units stand in the labels, pixels per second and seconds, because the keys do not tell
  // them.
  module.sections.push_back(Section{
      "Velocity Threshold",
      {
          Row::floatRow("Velocity Threshold For Client Interaction (pixels/sec)", "velocityThresholdForClientInteraction",
                        0, 100000, 2),
          Row::floatRow("Duration For Average For Velocity Threshold For Client Interaction (seconds)",
                        "durationToAverageVelocityForClientInteractionThreshold", 0, 1, 2),
      }});

  // Which position spring takes effect depends on the update: the HQ one replaces the system one
  // for high-frequency updates, the focused one is mixed in per axis while slip holds the pointer
  // back, and the text one overrides them all for beam shapes. Ramping Exit sets how fast the
  // focused share fades once the slip is released.
  module.sections.push_back(Section{
      "Animation Settings",
      {
          Row::drillDownRow("Standard Shape Transition", "standardShapeAnimationSettings"),
          Row::drillDownRow("System Pointer Position", "systemPointerPositionAnimationSettings"),
          Row::drillDownRow("HQ System Pointer Position", "systemPointerPositionHighQualityFrequencyAnimationSettings"),
          Row::drillDownRow("Focused Pointer Position", "focusedPointerPositionAnimationSettings").withCondition(U),
          Row::drillDownRow("Focused Content Position", "focusedContentPositionAnimationSettings").withCondition(U),
          Row::drillDownRow("Text Content Position", "textContentPointerPositionAnimationSettings"),
          Row::drillDownRow("Ramping Exit", "rampingExitAnimationSettings").withCondition(U),
          Row::drillDownRow("Intensity Animations (While Visible)", "visibleIntensityAnimationSettings"),
          Row::drillDownRow("Pressed Scale", "pressedScaleAnimationSettings"),
          Row::drillDownRow("Material Transition (dark/light)", "materialTransitionAnimationSettings"),
          Row::drillDownRow("Z Transition Opacity", "zTransitionOpacityAnimationSettings").withCondition(U),
      }});

  // A section without a title, like the first one, which keeps this switch apart from the tunables
  // above.
  module.sections.push_back(Section{std::nullopt, {Row::switchRow("Show Debug Colors", "showDebugColors")}});
  return module;
}

}  // namespace nimreld
