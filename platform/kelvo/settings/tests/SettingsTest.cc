/*
 * Tests settings objects from the single key up to the rows that edit them. Two small settings
 * classes supply the data: one sets its defaults in a hook, the other declares most of them beside
 * the keys. The tests build a fresh object with MakeSettings, change it directly, by key path or
 * through a module row, then check values, notifications and restored defaults. The root settings
 * test is the exception, since its object is shared by the whole process.
 */
#include <gtest/gtest.h>

#include "kelvo/settings/AnimationSettings.h"
#include "kelvo/settings/SettingsDomain.h"
#include "kelvo/settings/SettingsModule.h"

namespace kelvo::settings {
namespace {

class SampleSettings : public SettingsObject {
 public:
  // Declaration order matters: keys() is expected to return enabled, size, count in this order,
  // with the child listed apart in childKeys().
  Setting<bool> enabled{this, "enabled"};
  Setting<double> size{this, "size"};
  Setting<int64_t> count{this, "count"};
  Child<SpringAnimationSettings> spring{this, "spring"};

  void setDefaultValues() override {
    SettingsObject::setDefaultValues();
    enabled.set(true);
    size.set(19.0);
    count.set(3);
    // The child takes its own defaults first, so that the damping set next survives; in the other
    // order they could overwrite it.
    spring->setDefaultValues();
    spring->setDampingRatio(0.9, 0.175);
  }
};

struct SampleDomain : SettingsDomain<SampleDomain, SampleSettings> {};

TEST(SettingsObjectTest, MadeWithDefaults) {
  auto settings = MakeSettings<SampleSettings>();
  EXPECT_TRUE(settings->enabled());
  EXPECT_EQ(settings->size(), 19.0);
  EXPECT_EQ(settings->spring->dampingRatio(), 0.9);
  // 0.15 appears nowhere in SampleSettings, so this shows that the child type's own default came
  // through.
  EXPECT_EQ(settings->spring->trackingResponse(), 0.15);
  EXPECT_EQ(settings->keys(), (std::vector<std::string>{"enabled", "size", "count"}));
  EXPECT_EQ(settings->childKeys(), (std::vector<std::string>{"spring"}));
}

// Keys declared with their default and unit: the base's hook sets them,
// a derived hook may still set its own on top.
class DeclaredSettings : public SettingsObject {
 public:
  Setting<double> delay{this, "delay", 0.25, "s"};
  Setting<bool> shown{this, "shown", true};
  Setting<int64_t> plain{this, "plain"};

  void setDefaultValues() override {
    SettingsObject::setDefaultValues();
    plain.set(7);
  }
};

TEST(SettingsObjectTest, DeclaredDefaultsAndUnits) {
  auto settings = MakeSettings<DeclaredSettings>();
  EXPECT_EQ(settings->delay(), 0.25);
  EXPECT_EQ(settings->delay.defaultValue(), 0.25);
  EXPECT_STREQ(settings->delay.unit(), "s");
  EXPECT_STREQ(settings->shown.unit(), "");
  EXPECT_TRUE(settings->shown());
  EXPECT_EQ(settings->plain(), 7);

  std::vector<std::string> changed;
  auto token = settings->addKeyPathObserver("", [&](const std::string& key) { changed.push_back(key); });
  settings->delay.set(2.0);
  settings->shown.set(false);
  settings->plain.set(1);
  // The three sets above notify too; clearing leaves only what the restore reports.
  changed.clear();
  settings->restoreDefaultValues();
  EXPECT_EQ(settings->delay(), 0.25);
  EXPECT_TRUE(settings->shown());
  EXPECT_EQ(settings->plain(), 7);
  // One entry per key, in declaration order, though plain gets its 7 from the derived hook and the
  // other two from their declarations.
  EXPECT_EQ(changed, (std::vector<std::string>{"delay", "shown", "plain"}));
  changed.clear();
  settings->restoreDefaultValues();
  EXPECT_TRUE(changed.empty()) << "values already at their defaults change nothing";
}

TEST(SettingsObjectTest, KeyPathsReadAndWriteWithTheKeysKind) {
  auto settings = MakeSettings<SampleSettings>();
  EXPECT_TRUE(settings->setValueForKeyPath("spring.response", 0.3));
  EXPECT_EQ(settings->spring->response(), 0.3);
  // std::get throws if the variant holds another type, so this checks the kind as well as the
  // number.
  EXPECT_EQ(std::get<double>(*settings->valueForKeyPath("spring.response")), 0.3);
  EXPECT_FALSE(settings->setValueForKeyPath("size", true));          // wrong kind
  EXPECT_FALSE(settings->setValueForKeyPath("missing", 1.0));
  EXPECT_FALSE(settings->setValueForKeyPath("spring.missing", 1.0));
  EXPECT_FALSE(settings->setValueForKeyPath("spring", 1.0));          // a child is no scalar
  EXPECT_FALSE(settings->valueForKeyPath("nope.response").has_value());
  EXPECT_EQ(settings->size(), 19.0);
}

TEST(SettingsObjectTest, ObserversSeeChangesAtOrBelowTheirKeyPath) {
  auto settings = MakeSettings<SampleSettings>();
  std::vector<std::string> seen;
  // An observer of a child hears the full path from the object it registered on, "spring.response"
  // and not "response".
  auto springToken = settings->addKeyPathObserver("spring", [&](const std::string& k) { seen.push_back(k); });
  auto sizeToken = settings->addKeyPathObserver("size", [&](const std::string& k) { seen.push_back(k); });
  settings->spring->response.set(0.4);
  settings->size.set(20.0);
  settings->size.set(20.0);  // unchanged: no notification
  settings->count.set(4);    // nobody watches it
  EXPECT_EQ(seen, (std::vector<std::string>{"spring.response", "size"}));
  // Resetting the token ends the observation, so the 21.0 below adds no third entry.
  sizeToken.reset();
  settings->size.set(21.0);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(SettingsObjectTest, RestoreResetsChildrenToTheirOwnDefaults) {
  auto settings = MakeSettings<SampleSettings>();
  settings->spring->trackingResponse.set(9.0);
  settings->spring->dampingRatio.set(0.1);
  settings->size.set(1.0);
  settings->restoreDefaultValues();
  EXPECT_EQ(settings->spring->trackingResponse(), 0.15);
  // 0.9 is the value the parent's hook gives the child, so restoring must run that hook too.
  EXPECT_EQ(settings->spring->dampingRatio(), 0.9);
  EXPECT_EQ(settings->size(), 19.0);
}

TEST(SettingsDomainTest, OneRootPerProcess) {
  // Compares addresses: both calls must return the same object, not equal copies.
  EXPECT_EQ(SampleDomain::rootSettings().get(), SampleDomain::rootSettings().get());
  EXPECT_EQ(SampleDomain::rootSettings()->size(), 19.0);
}

TEST(PredicateTest, ParsesAndEvaluatesClauses) {
  // enabled defaults to true and size is a double; the expected results below rest on both.
  auto settings = MakeSettings<SampleSettings>();
  struct Case {
    const char* format;
    bool parses;
    // Read only when the format parses. An unknown key still parses and makes its clause false on
    // evaluation.
    bool holds;
  } cases[] = {
      {"enabled == YES", true, true},
      {"enabled == NO", true, false},
      {"enabled == YES && enabled == YES", true, true},
      {"enabled == YES && missing == YES", true, false},
      {"size == YES", true, false},  // not a boolean
      {"enabled = YES", false, false},
      {"enabled == MAYBE", false, false},
      {"== YES", false, false},
  };
  for (const Case& c : cases) {
    auto predicate = Predicate::withFormat(c.format);
    ASSERT_EQ(predicate != nullptr, c.parses) << c.format;
    if (predicate) {
      EXPECT_EQ(predicate->evaluate(*settings), c.holds) << c.format;
    }
  }
}

TEST(SettingsModuleTest, RowsEditTheirKeysAndHideByCondition) {
  auto settings = MakeSettings<SampleSettings>();
  auto whenEnabled = Predicate::withFormat("enabled == YES");
  SettingsModule module{std::nullopt,
                        {Section{std::nullopt, {Row::buttonRow("Restore Defaults", RestoreDefaultsAction{})}},
                         Section{"Main",
                                 {Row::switchRow("Enabled", "enabled"),
                                  Row::floatRow("Size", "size", 0, 100, 2).withCondition(whenEnabled),
                                  Row::drillDownRow("Spring", "spring")}}}};
  // Refers into the module's own vectors, so sections and rows must not be added or removed while
  // it is used.
  const Row& size = module.sections[1].rows[1];
  // An out-of-range number is accepted and clamped, 250 to 100, whereas a value of the wrong kind
  // is refused.
  EXPECT_TRUE(size.edit(*settings, 250.0));
  EXPECT_EQ(settings->size(), 100.0);  // clamped to the row's range
  EXPECT_FALSE(size.edit(*settings, true));
  EXPECT_NE(module.dump(*settings).find("\"Size\" size = 100.00 [0 to 100]"), std::string::npos);

  // Switching enabled off makes the size row's condition false, which hides the row and drops it
  // from the dump.
  EXPECT_TRUE(module.sections[1].rows[0].edit(*settings, false));
  EXPECT_FALSE(size.isVisible(*settings));
  std::string dump = module.dump(*settings);
  EXPECT_EQ(dump.find("\"Size\""), std::string::npos);
  EXPECT_NE(dump.find("\"Spring\" > spring\n      dampingRatio = 0.9\n"), std::string::npos) << dump;

  // The button restores the whole object: enabled returns to true and size goes from 100 to 19.
  module.sections[0].rows[0].press(*settings);
  EXPECT_TRUE(settings->enabled());
  EXPECT_EQ(settings->size(), 19.0);
}

}  // namespace
}  // namespace kelvo::settings
