/*
 * Checks the defaults, key order, restore behaviour and settings page of KelbPointerSettings. The
 * settings tests work on their own instance from MakeSettings, so a value changed in one test does
 * not reach another; the domain test instead looks at the shared root object. Scalars are read by
 * key path and springs through dotted paths or typed child members, then some are changed and put
 * back with restoreDefaultValues. The page tests build a module of sections and rows, which holds
 * no settings itself: visibility, edits, button presses and dumps take a settings object as an
 * argument. Table order matters in these tests, because keys and rows are compared by position.
 */
#include "nimreld/KelbPointerSettings.h"

#include <gtest/gtest.h>

namespace nimreld {
namespace {

using kelvo::settings::MakeSettings;
using kelvo::settings::Row;
using kelvo::settings::SettingValue;

// One table serves two checks: the value behind each key, and the full list of scalar keys in
// declaration order. A new scalar setting therefore needs a row here at the place where it is
// declared, not just anywhere in the table.
TEST(KelbPointerSettingsTest, EveryScalarKeyHasItsDefault) {
  auto s = MakeSettings<KelbPointerSettings>();
  // SettingValue is a variant (std::get<double> is used on it below), and two variants are equal
  // only when they hold the same alternative as well as the same value. Keep the decimal point on
  // the doubles, as in 10.0, so that the literal has the type of the stored setting.
  const std::pair<const char*, SettingValue> defaults[] = {
      {"shouldPeriodicallyRefreshClientTransform", false},
      {"underlappingContentAllowed", true},
      {"shouldRecenterOnButtonDown", true},
      {"shouldRecenterAfterLiftingFinger", true},
      {"shouldRecenterAfterDelayOnMouseMovement", true},
      {"decelerationEnabled", true},
      {"decelerationTargetLookupEnabled", true},
      {"showDebugColors", false},
      {"systemPointerSize", 19.0},
      {"axLargeSystemPointerCenterDotSize", 9.5},
      {"systemPointerPressedScale", 0.9},
      {"tapToClickButtonDownTime", 0.073},
      {"periodicClientTransformRefreshInterval", 0.25},
      {"delayBeforeRecenteringAfterMouseMovement", 0.04},
      {"underlayingPointerPressedScaleFactor", 1.02},
      {"specularStandardLongestSideBaseMultiplier", 0.05},
      {"specularStandardOpacityMultiplier", 0.0475},
      {"specularProminentLongestSideBaseMultiplier", 0.05},
      {"specularProminentOpacityMultiplier", 0.08},
      {"minimumVelocityThresholdForDeceleration", 250.0},
      {"pointerVelocitySmoothingWeight", 0.75},
      {"decelerationTargetLookupResolution", 10.0},
      {"decelerationTargetLookupRadius", 60.0},
      {"decelerationTargetLookupConeAngleInDegrees", 30.0},
      {"systemInteractionsDecelerationTargetLookupRadius", 20.0},
      {"minimumVelocityThresholdForExpandedDecelerationLookup", 30.0},
      {"customMorphInitialVelocityProgressMultiplier", 20.0},
      {"velocityThresholdForClientInteraction", 100000.0},
      {"durationToAverageVelocityForClientInteractionThreshold", 0.1},
      {"automaticRegionExitDelayInterval", 0.2},
      {"rampingMinimumSlipThreshold", 0.15},
      {"visibleToHiddenPointerScale", 0.96},
      {"visibleToHiddenPointerBlurRadius", 1.5},
      {"hiddenToVisiblePointerScale", 1.75},
      {"hiddenToVisiblePointerBlurRadius", 10.0},
      {"delayBeforeUnhidingOnTrackpadTouchDown", 0.125},
      {"autohideDurationForSystemPointer", 3.25},
      {"autohideDurationForFocusedPointer", 3.25},
      {"autohideDurationForSystemPointerMouse", 8.0},
      {"autohideDurationForFocusedPointerMouse", 8.0},
  };
  // Gathers the keys in table order, so the comparison after the loop catches a missing, extra or
  // moved key, which the value checks alone would not.
  std::vector<std::string> keys;
  for (const auto& [key, value] : defaults) {
    keys.push_back(key);
    // The lookup returns an optional and is compared with a filled one, so an unknown key shows up
    // as a failed check with its name rather than as an access to an empty value.
    EXPECT_EQ(s->valueForKeyPath(key), std::optional<SettingValue>(value)) << key;
  }
  EXPECT_EQ(s->keys(), keys);  // declaration order, nothing more
}

// Springs are child objects and do not appear in keys(); childKeys() lists them, again in
// declaration order. The table carries key, damping ratio and response, so
// standardShapeAnimationSettings is expected to have ratio 0.9 and response 0.175.
TEST(KelbPointerSettingsTest, EverySpringHasItsDampingRatioAndResponse) {
  auto s = MakeSettings<KelbPointerSettings>();
  const std::tuple<const char*, double, double> springs[] = {
      {"customShapeMorphAnimationSettings", 1.0, 0.24},
      {"standardShapeAnimationSettings", 0.9, 0.175},
      {"systemPointerPositionAnimationSettings", 1.0, 0.017},
      {"systemPointerPositionHighQualityFrequencyAnimationSettings", 1.0, 0.0},
      {"focusedContentPositionAnimationSettings", 1.0, 0.25},
      {"focusedPointerPositionAnimationSettings", 1.0, 0.14},
      {"textContentPointerPositionAnimationSettings", 1.0, 0.075},
      {"rampingExitAnimationSettings", 1.0, 0.125},
      {"zTransitionOpacityAnimationSettings", 1.0, 0.15},
      {"specularOpacityAnimationSettings", 1.0, 0.17},
      {"pressedScaleAnimationSettings", 1.0, 0.11},
      {"materialTransitionAnimationSettings", 1.0, 0.5},
      {"visibleToHiddenAnimationSettings", 1.0, 0.5},
      {"visibleToHiddenScaleAnimationSettings", 1.0, 0.5},
      {"hiddenToVisibleAnimationSettings", 1.0, 0.2},
      {"hiddenToVisibleScaleAnimationSettings", 1.0, 0.15},
      {"visibleIntensityAnimationSettings", 1.0, 0.15},
  };
  std::vector<std::string> children;
  for (const auto& [key, ratio, response] : springs) {
    children.push_back(key);
    // The part before the dot selects the child and the part after it the child's own field, as in
    // "rampingExitAnimationSettings.response". Exact comparison of doubles works here because a
    // stored literal is read back with no arithmetic on it.
    EXPECT_EQ(std::get<double>(*s->valueForKeyPath(std::string(key) + ".dampingRatio")), ratio) << key;
    EXPECT_EQ(std::get<double>(*s->valueForKeyPath(std::string(key) + ".response")), response) << key;
  }
  // The two recentering animations are described by stiffness and damping instead of ratio and
  // response, so they stay out of the table. They are appended in this order because they come
  // last among the children.
  children.push_back("recenteringAnimationSettings");
  children.push_back("mouseRecenteringAnimationSettings");
  EXPECT_EQ(s->childKeys(), children);
  // With the mass of 1 checked further down, the usual ratio damping / (2 * sqrt(stiffness *
  // mass)) gives 114 / (2 * 57.11), about 0.998, for the trackpad and 28 / (2 * 14.76), about
  // 0.95, for the mouse. Both lie just below critical damping, so changing one of the two numbers
  // alone changes how much the motion overshoots.
  const auto& trackpad = *s->recenteringAnimationSettings;
  EXPECT_EQ(trackpad.animationType(), 1);
  EXPECT_EQ(trackpad.stiffness(), 3262.0);
  EXPECT_EQ(trackpad.damping(), 114.0);
  EXPECT_EQ(s->mouseRecenteringAnimationSettings->stiffness(), 218.0);
  EXPECT_EQ(s->mouseRecenteringAnimationSettings->damping(), 28.0);
  EXPECT_EQ(s->mouseRecenteringAnimationSettings->duration(), 0.5);
}

// Changes one spring, one recentering animation and one scalar, then expects a single restore on
// the parent to reach into the children as well as its own values.
TEST(KelbPointerSettingsTest, RestoreResetsSpringsAndRecentering) {
  auto s = MakeSettings<KelbPointerSettings>();
  s->standardShapeAnimationSettings->dampingRatio.set(0.1);
  // The spring table above lists no trackingResponse, yet restore has to reset it too. The value
  // 4.0 is far from the expected 0.15, so a restore that skipped this field would be noticed.
  s->standardShapeAnimationSettings->trackingResponse.set(4.0);
  // Mass, curve and delay are the fields that the stiffness and damping checks do not cover. Each
  // is set to something other than its default, since a field left at its default would pass even
  // if restore ignored it.
  s->recenteringAnimationSettings->mass.set(3.0);
  s->recenteringAnimationSettings->curve.set(2);
  s->recenteringAnimationSettings->delay.set(1.0);
  s->systemPointerSize.set(40.0);
  s->restoreDefaultValues();
  EXPECT_EQ(s->standardShapeAnimationSettings->dampingRatio(), 0.9);
  EXPECT_EQ(s->standardShapeAnimationSettings->response(), 0.175);
  EXPECT_EQ(s->standardShapeAnimationSettings->trackingResponse(), 0.15);  // the platform's own default
  EXPECT_EQ(s->recenteringAnimationSettings->mass(), 1.0);
  EXPECT_EQ(s->recenteringAnimationSettings->curve(), 0);
  EXPECT_EQ(s->recenteringAnimationSettings->delay(), 0.0);
  EXPECT_EQ(s->systemPointerSize(), 19.0);
}

// Runs the same checks on a fresh object and on a restored one, so that construction and restore
// cannot drift apart in the values they give the two animations.
TEST(KelbPointerSettingsTest, RestoreGivesBothRecenteringAnimationsAllSevenFields) {
  auto s = MakeSettings<KelbPointerSettings>();
  // Holds what differs between the two animations. The other five fields have the same expected
  // value for both and are written directly in the loop.
  struct Expected {
    kelvo::settings::AnimationSettings* animation;
    double stiffness, damping;
  };
  // The pointers are taken once and used again after restoreDefaultValues, so the test relies on
  // restore writing into the existing child objects. A restore that replaced the children would
  // leave these pointers referring to the old ones.
  const Expected recentering[] = {
      {&*s->recenteringAnimationSettings, 3262.0, 114.0},
      {&*s->mouseRecenteringAnimationSettings, 218.0, 28.0},
  };
  // Pass 0 checks the values from construction, overwrites them and restores; pass 1 checks what
  // the restore produced. The pass number is printed with a failure to tell the two cases apart.
  for (int restored = 0; restored < 2; ++restored) {
    for (const auto& [a, stiffness, damping] : recentering) {
      EXPECT_EQ(a->animationType(), 1) << restored;
      EXPECT_EQ(a->delay(), 0.0) << restored;
      EXPECT_EQ(a->duration(), 0.5) << restored;
      EXPECT_EQ(a->mass(), 1.0) << restored;
      EXPECT_EQ(a->stiffness(), stiffness) << restored;
      EXPECT_EQ(a->damping(), damping) << restored;
      EXPECT_EQ(a->curve(), 0) << restored;
      // Each of the seven values differs from the default of both animations: stiffness 10 is
      // neither 3262 nor 218, and damping 1 is neither 114 nor 28. Keep it so when a default
      // changes, or pass 1 proves nothing for that field.
      a->animationType.set(0);
      a->delay.set(0.25);
      a->duration.set(2.0);
      a->mass.set(4.0);
      a->stiffness.set(10.0);
      a->damping.set(1.0);
      a->curve.set(3);
    }
    // Called after the inner loop, when both animations have been changed, so one restore has to
    // repair the two of them together.
    s->restoreDefaultValues();
  }
}

// Comparing the raw pointers of two calls shows that the root is one shared object and not a copy
// per call. A change made through it stays in place for later users in the process, so tests that
// use the root have to restore it first.
TEST(KelbPointerDomainTest, NamesAndOneRoot) {
  EXPECT_EQ(KelbPointerDomain::domainGroupName(), "Pointer");
  EXPECT_EQ(KelbPointerDomain::domainName(), "Nimrel Daemon");
  EXPECT_EQ(KelbPointerDomain::rootSettings().get(), KelbPointerDomain::rootSettings().get());
}

// Titles of the visible rows of one section.
std::vector<std::string> VisibleTitles(const kelvo::settings::SettingsModule& module, size_t section,
                                       const KelbPointerSettings& settings) {
  std::vector<std::string> titles;
  // at() throws for a section index that does not exist, so a wrong index in a test ends in a
  // clear failure instead of reading past the vector.
  for (const Row& row : module.sections.at(section).rows) {
    // Visibility is worked out against the settings passed in at the time of the call. The same
    // module can thus be asked again after a setting has changed, without building it anew.
    if (row.isVisible(settings)) titles.push_back(row.title);
  }
  return titles;
}

// Checks the shape of the page and that the key path of its rows leads to something real. The
// exact contents of the rows are left to the table test at the end.
TEST(KelbPointerSettingsModuleTest, TenSectionsInOrder) {
  auto module = KelbPointerSettings::settingsControllerModule();
  EXPECT_FALSE(module.title);
  std::vector<std::string> titles;
  // An untitled section is written as "-", so the first and last sections keep their place in the
  // compared list instead of vanishing from it.
  for (const auto& section : module.sections) titles.push_back(section.title.value_or("-"));
  EXPECT_EQ(titles, (std::vector<std::string>{"-", "System Pointer", "Custom Shape Morph", "Specular",
                                              "Pointer Autohide/Show", "Recentering", "Deceleration",
                                              "Velocity Threshold", "Animation Settings", "-"}));
  size_t rows = 0;
  for (const auto& section : module.sections) {
    for (const Row& row : section.rows) {
      ++rows;
      // This key has a default and can be read by key path, but it must not be offered on the
      // page.
      EXPECT_NE(row.keyPath, "axLargeSystemPointerCenterDotSize");
      auto settings = kelvo::settings::MakeSettings<KelbPointerSettings>();
      // A drill-down row names a child object, while switches and number rows name a value, so
      // they need different lookups. The button has an empty key and is left out of both.
      if (row.kind == Row::Kind::DrillDown) {
        EXPECT_NE(settings->childForKeyPath(row.keyPath), nullptr) << row.keyPath;
      } else if (row.kind != Row::Kind::Button) {
        // This tests whether the optional is filled, not the value in it. A switch whose default
        // is false, such as showDebugColors, passes as well.
        EXPECT_TRUE(settings->valueForKeyPath(row.keyPath)) << row.keyPath;
      }
    }
  }
  // One term for each section in order, 59 in total. That is 39 value rows (the 40 scalars less
  // the one excluded above), 19 drill-downs (17 springs and 2 recentering animations) and 1
  // button. Adding a row means raising the term of its section.
  EXPECT_EQ(rows, 1u + 9 + 2 + 5 + 13 + 6 + 9 + 2 + 11 + 1);
  // Each condition is one object shared by its rows.
  const auto& system = module.sections[1].rows;
  EXPECT_EQ(system[3].condition, system[4].condition);
  EXPECT_EQ(system[3].condition->format(), "underlappingContentAllowed == YES");
  // Precision is optional: the pressed scale in row 2 asks for three decimals, while the size in
  // row 1 leaves it unset.
  EXPECT_EQ(module.sections[1].rows[2].precision, std::optional<int>(3));
  EXPECT_FALSE(module.sections[1].rows[1].precision);
}

// Turns switches off and on again and looks at which rows remain. One module is used throughout,
// so the test also shows that conditions follow the current values and are not fixed when the
// module is built.
TEST(KelbPointerSettingsModuleTest, ConditionsHideRows) {
  auto settings = MakeSettings<KelbPointerSettings>();
  auto module = KelbPointerSettings::settingsControllerModule();
  // Four rows of this section depend on this switch and disappear. The refresh interval is hidden
  // too, but for another reason: its own switch is false by default. That leaves four of the nine
  // rows.
  settings->underlappingContentAllowed.set(false);
  EXPECT_EQ(VisibleTitles(module, 1, *settings),
            (std::vector<std::string>{"Underlapping Content Enabled", "Size", "System Pointer Pressed Scale",
                                      "Periodically Refresh Client Transform"}));
  settings->underlappingContentAllowed.set(true);
  // Hides the rows that depend on deceleration alone and also those that need deceleration and
  // target lookup together. The smoothing weight has no condition and stays beside the switch
  // itself.
  settings->decelerationEnabled.set(false);
  EXPECT_EQ(VisibleTitles(module, 6, *settings),
            (std::vector<std::string>{"Deceleration Enabled", "Velocity Smoothing Weight"}));
  // Deceleration has to be on again before the lookup switch is tested; otherwise two rows would
  // be left and the count below would not show the effect of the lookup switch.
  settings->decelerationEnabled.set(true);
  settings->decelerationTargetLookupEnabled.set(false);
  // Five of the nine rows need the lookup, so 9 - 5 = 4 remain: the deceleration switch, the
  // velocity threshold, the smoothing weight and the lookup switch, which must stay visible so
  // that it can be turned on again.
  EXPECT_EQ(VisibleTitles(module, 6, *settings).size(), 4u);
}

// Separates two rules about ranges: building or dumping a module leaves an out-of-range value
// alone, while an edit through a row clamps it. The dump taken first serves as the reference for
// the state after the restore button.
TEST(KelbPointerSettingsModuleTest, BuildingChangesNothingAndRestoreBringsBackDefaults) {
  auto settings = MakeSettings<KelbPointerSettings>();
  auto module = KelbPointerSettings::settingsControllerModule();
  EXPECT_EQ(settings->underlayingPointerPressedScaleFactor(), 1.02);  // above its row's range, kept
  std::string before = module.dump(*settings);
  // The value appears as 1.020 because the row has a precision of three decimals. The range beside
  // it is the row's own and does not alter the number shown.
  EXPECT_NE(before.find("\"Underlaying Pointer Pressed Scale Factor\" underlayingPointerPressedScaleFactor = 1.020 [0 to 1]"),
            std::string::npos)
      << before;

  const Row& factor = module.sections[1].rows[3];
  // The edit asks for 1.5, the row allows 0 to 1, and 1.0 is stored. The edit still reports
  // success, so a true result does not mean that the requested value was taken unchanged. The
  // default of 1.02 can come back through a restore but not through this row.
  EXPECT_TRUE(factor.edit(*settings, 1.5));
  EXPECT_EQ(settings->underlayingPointerPressedScaleFactor(), 1.0);
  // Changes inside child objects are included so that the button must restore more than the value
  // edited above.
  settings->customShapeMorphAnimationSettings->response.set(0.9);
  settings->mouseRecenteringAnimationSettings->stiffness.set(10.0);
  module.sections[0].rows[0].press(*settings);
  EXPECT_EQ(module.dump(*settings), before);
  // The children are read directly, so this part holds whatever the dump prints for a drill-down
  // row.
  EXPECT_EQ(settings->customShapeMorphAnimationSettings->response(), 0.24);
  EXPECT_EQ(settings->mouseRecenteringAnimationSettings->stiffness(), 218.0);
}

// Every row of the internal settings page as the settings UI sees it: kind,
// title, key, range, precision and condition, section by section.
TEST(KelbPointerSettingsModuleTest, EveryRowAsTheSettingsUiSeesIt) {
  using Kind = Row::Kind;
  // Stands for "no precision set" in the table, because the table's field is a plain int while the
  // row holds an optional.
  constexpr int kNone = -1;
  // One expected row. The range and precision are compared for number rows alone, so the zeros
  // given for other kinds are fillers. A null condition means that the row must have none, which
  // is checked as well.
  struct Expected {
    size_t section;
    Kind kind;
    const char* title;
    const char* key;
    double lowest, highest;
    int precision;
    const char* condition;
  };
  // Short names for the condition texts, which keep the table readable. They are compared with
  // format() character by character, so spacing and the order of the two parts in the combined
  // condition count.
  const char* U = "underlappingContentAllowed == YES";
  const char* P = "shouldPeriodicallyRefreshClientTransform == YES";
  const char* M = "shouldRecenterAfterDelayOnMouseMovement == YES";
  const char* D = "decelerationEnabled == YES";
  const char* DL = "decelerationEnabled == YES && decelerationTargetLookupEnabled == YES";
  // Listed in page order, section after section, and matched by index. A row inserted at the wrong
  // place makes each row after it fail as well, so look at the first failure.
  const Expected rows[] = {
      {0, Kind::Button, "Restore Defaults", "", 0, 0, kNone, nullptr},
      {1, Kind::Switch, "Underlapping Content Enabled", "underlappingContentAllowed", 0, 0, kNone, nullptr},
      {1, Kind::Float, "Size", "systemPointerSize", 0, 100, kNone, nullptr},
      {1, Kind::Float, "System Pointer Pressed Scale", "systemPointerPressedScale", 0, 1, 3, nullptr},
      {1, Kind::Float, "Underlaying Pointer Pressed Scale Factor", "underlayingPointerPressedScaleFactor", 0, 1, 3, U},
      {1, Kind::Float, "Tap To Click Duration", "tapToClickButtonDownTime", 0, 1, 3, U},
      {1, Kind::Float, "Ramping Minimum Slip", "rampingMinimumSlipThreshold", 0, 1, 3, U},
      {1, Kind::Float, "Automatic Region Exit Delay", "automaticRegionExitDelayInterval", 0, 2, 3, U},
      {1, Kind::Switch, "Periodically Refresh Client Transform", "shouldPeriodicallyRefreshClientTransform", 0, 0,
       kNone, nullptr},
      {1, Kind::Float, "Periodic Client Transform Refresh Interval", "periodicClientTransformRefreshInterval", 0, 10, 3,
       P},
      {2, Kind::Float, "Initial Velocity Progress Multiplier", "customMorphInitialVelocityProgressMultiplier", 0, 100, 2,
       nullptr},
      {2, Kind::DrillDown, "Custom Morph Transition Animation", "customShapeMorphAnimationSettings", 0, 0, kNone, U},
      {3, Kind::Float, "Specular (Pointer Background) Base Side Length Multiplier",
       "specularStandardLongestSideBaseMultiplier", 0, 0.1, 4, nullptr},
      {3, Kind::Float, "Specular (Pointer Background) Opacity Multiplier", "specularStandardOpacityMultiplier", 0, 0.1,
       4, nullptr},
      {3, Kind::Float, "Specular (Solid Content Background) Base Side Length Multiplier",
       "specularProminentLongestSideBaseMultiplier", 0, 0.1, 4, nullptr},
      {3, Kind::Float, "Specular (Solid Content Background) Opacity Multiplier", "specularProminentOpacityMultiplier", 0,
       0.1, 4, nullptr},
      {3, Kind::DrillDown, "Specular Opacity Animation", "specularOpacityAnimationSettings", 0, 0, kNone, nullptr},
      {4, Kind::Float, "Delay Before Unhiding On Trackpad Touch Down", "delayBeforeUnhidingOnTrackpadTouchDown", 0, 0.5,
       3, nullptr},
      {4, Kind::Float, "Autohide Duration (System)", "autohideDurationForSystemPointer", 0, 100, kNone, nullptr},
      {4, Kind::Float, "Autohide Duration (Focused)", "autohideDurationForFocusedPointer", 0, 100, kNone, U},
      {4, Kind::Float, "Autohide Duration - Mouse (System)", "autohideDurationForSystemPointerMouse", 0, 100, kNone,
       nullptr},
      {4, Kind::Float, "Autohide Duration - Mouse (Focused)", "autohideDurationForFocusedPointerMouse", 0, 100, kNone,
       U},
      {4, Kind::Float, "Visible to Hidden Scale", "visibleToHiddenPointerScale", 0, 10, kNone, nullptr},
      {4, Kind::Float, "Visible to Hidden Blur Radius", "visibleToHiddenPointerBlurRadius", 0, 100, kNone, nullptr},
      {4, Kind::Float, "Hidden to Visible Scale", "hiddenToVisiblePointerScale", 0, 10, kNone, nullptr},
      {4, Kind::Float, "Hidden to Visible Blur Radius", "hiddenToVisiblePointerBlurRadius", 0, 100, kNone, nullptr},
      {4, Kind::DrillDown, "Auto-hide (Visible to Hidden) Animation", "visibleToHiddenAnimationSettings", 0, 0, kNone,
       nullptr},
      {4, Kind::DrillDown, "Auto-Hide Scale (Visible to Hidden) Animation", "visibleToHiddenScaleAnimationSettings", 0,
       0, kNone, nullptr},
      {4, Kind::DrillDown, "Auto-Hide (Hidden to Visible) Animation", "hiddenToVisibleAnimationSettings", 0, 0, kNone,
       nullptr},
      {4, Kind::DrillDown, "Auto-Hide Scale (Hidden to Visible) Animation", "hiddenToVisibleScaleAnimationSettings", 0,
       0, kNone, nullptr},
      {5, Kind::Switch, "Recenter on Button Down", "shouldRecenterOnButtonDown", 0, 0, kNone, nullptr},
      {5, Kind::Switch, "Recenter after Lifting Finger", "shouldRecenterAfterLiftingFinger", 0, 0, kNone, nullptr},
      {5, Kind::Switch, "Recenter after Mouse movement", "shouldRecenterAfterDelayOnMouseMovement", 0, 0, kNone,
       nullptr},
      {5, Kind::Float, "Delay before recentering after mouse movement", "delayBeforeRecenteringAfterMouseMovement", 0,
       10, 3, M},
      {5, Kind::DrillDown, "Trackpad Recentering Animation", "recenteringAnimationSettings", 0, 0, kNone, nullptr},
      {5, Kind::DrillDown, "Mouse Recentering Animation", "mouseRecenteringAnimationSettings", 0, 0, kNone, nullptr},
      {6, Kind::Switch, "Deceleration Enabled", "decelerationEnabled", 0, 0, kNone, nullptr},
      {6, Kind::Float, "Minimum Velocity Threshold", "minimumVelocityThresholdForDeceleration", 0, 10000, 2, D},
      {6, Kind::Float, "Velocity Smoothing Weight", "pointerVelocitySmoothingWeight", 0, 1, 2, nullptr},
      {6, Kind::Switch, "Deceleration Target Lookup", "decelerationTargetLookupEnabled", 0, 0, kNone, D},
      {6, Kind::Float, "Lookup Resolution", "decelerationTargetLookupResolution", 0, 100, 2, DL},
      {6, Kind::Float, "Lookup Radius", "decelerationTargetLookupRadius", 0, 1000, 2, DL},
      {6, Kind::Float, "Lookup Cone Angle (Degrees)", "decelerationTargetLookupConeAngleInDegrees", 0, 360, 2, DL},
      {6, Kind::Float, "Lookup Radius (System Interactions)", "systemInteractionsDecelerationTargetLookupRadius", 0,
       1000, 2, DL},
      {6, Kind::Float, "Velocity Threshold for Expanded Lookup", "minimumVelocityThresholdForExpandedDecelerationLookup",
       0, 10000, 2, DL},
      {7, Kind::Float, "Velocity Threshold For Client Interaction (pixels/sec)", "velocityThresholdForClientInteraction",
       0, 100000, 2, nullptr},
      {7, Kind::Float, "Duration For Average For Velocity Threshold For Client Interaction (seconds)",
       "durationToAverageVelocityForClientInteractionThreshold", 0, 1, 2, nullptr},
      {8, Kind::DrillDown, "Standard Shape Transition", "standardShapeAnimationSettings", 0, 0, kNone, nullptr},
      {8, Kind::DrillDown, "System Pointer Position", "systemPointerPositionAnimationSettings", 0, 0, kNone, nullptr},
      {8, Kind::DrillDown, "HQ System Pointer Position", "systemPointerPositionHighQualityFrequencyAnimationSettings", 0,
       0, kNone, nullptr},
      {8, Kind::DrillDown, "Focused Pointer Position", "focusedPointerPositionAnimationSettings", 0, 0, kNone, U},
      {8, Kind::DrillDown, "Focused Content Position", "focusedContentPositionAnimationSettings", 0, 0, kNone, U},
      {8, Kind::DrillDown, "Text Content Position", "textContentPointerPositionAnimationSettings", 0, 0, kNone, nullptr},
      {8, Kind::DrillDown, "Ramping Exit", "rampingExitAnimationSettings", 0, 0, kNone, U},
      {8, Kind::DrillDown, "Intensity Animations (While Visible)", "visibleIntensityAnimationSettings", 0, 0, kNone,
       nullptr},
      {8, Kind::DrillDown, "Pressed Scale", "pressedScaleAnimationSettings", 0, 0, kNone, nullptr},
      {8, Kind::DrillDown, "Material Transition (dark/light)", "materialTransitionAnimationSettings", 0, 0, kNone,
       nullptr},
      {8, Kind::DrillDown, "Z Transition Opacity", "zTransitionOpacityAnimationSettings", 0, 0, kNone, U},
      {9, Kind::Switch, "Show Debug Colors", "showDebugColors", 0, 0, kNone, nullptr},
  };
  // Must stay alive and unchanged while the row pointers gathered below are in use, since they
  // point into the vectors of its sections.
  auto module = KelbPointerSettings::settingsControllerModule();
  std::vector<const Row*> actual;
  // Remembers the section of each flattened row. Without it, a row that moved from the end of one
  // section to the start of the next would go unnoticed, because the flat order would be the same.
  std::vector<size_t> sectionOf;
  for (size_t s = 0; s < module.sections.size(); ++s) {
    for (const Row& row : module.sections[s].rows) {
      actual.push_back(&row);
      sectionOf.push_back(s);
    }
  }
  // Stops the test when the counts differ, since the loop below uses one index for both lists and
  // would otherwise run past the end of the table when the page has more rows.
  ASSERT_EQ(actual.size(), std::size(rows));
  for (size_t i = 0; i < actual.size(); ++i) {
    const Expected& e = rows[i];
    const Row& row = *actual[i];
    // Adds the expected title to the failures of this iteration, as the checks themselves show
    // values without saying which row they belong to.
    SCOPED_TRACE(e.title);
    EXPECT_EQ(sectionOf[i], e.section);
    EXPECT_EQ(row.kind, e.kind);
    EXPECT_EQ(row.title, e.title);
    EXPECT_EQ(row.keyPath, e.key);
    if (e.kind == Kind::Float) {
      EXPECT_EQ(row.lowest, e.lowest);
      EXPECT_EQ(row.highest, e.highest);
      // Turns the table's marker back into an empty optional, so a row with no precision and a row
      // with a precision of 0 are not confused.
      EXPECT_EQ(row.precision, e.precision == kNone ? std::nullopt : std::optional<int>(e.precision));
    }
    if (e.condition) {
      // Ends the test if the condition is missing, because the next check reads through it.
      ASSERT_TRUE(row.condition);
      EXPECT_EQ(row.condition->format(), e.condition);
    } else {
      // An unexpected condition is a failure too, since it could hide a row that should be visible
      // at all times.
      EXPECT_FALSE(row.condition);
    }
  }
}

}  // namespace
}  // namespace nimreld
