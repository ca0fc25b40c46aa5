// Choosing the component reporter from the host's identity.
#include <gtest/gtest.h>

#include "ComponentClasses.h"
#include "World.h"

namespace tallvik {
namespace {

using namespace tallvik::testing;

TEST(TallvikDispatch, ChoosesTheClassNamedByTypeAndIdentifier) {
  InstallWorldFile("full-device");
  const auto display = RunComponent("Display");
  EXPECT_TRUE(display.present);
  EXPECT_TRUE(LoggedLine("Running [ComponentDisplay]"));
  EXPECT_NE(FindComponentClass("ComponentBatteryInternal"), nullptr);
  const auto battery = RunComponent("Battery", "Internal");
  EXPECT_TRUE(battery.present);
  EXPECT_TRUE(LoggedLine("Running [ComponentBatteryInternal]"));
}

TEST(TallvikDispatch, UnknownIdentitiesAreAbsentSilentAndLeaveTheDictionary) {
  const char* const types[] = {"Nonexistent", "display", "Display ", "../Display", "", "ComponentDisplay"};
  for (const char* type : types) {
    SCOPED_TRACE(type);
    InstallWorldFile("full-device");
    Tallvik principal;
    principal.setComponentIdentity({type, std::nullopt});
    principal.setupWithContext({});
    EXPECT_FALSE(principal.isPresent());
    kelvo::MutableDict attributes;
    attributes.set("keep", kelvo::Value::str("me"));
    principal.populateAttributes(attributes);
    EXPECT_VALUE_EQ(kelvo::Value::dict({{"keep", kelvo::Value::str("me")}}), attributes.value());
    EXPECT_TRUE(Logged().empty());
  }
  // An identifier that only completes a known name with garbage selects nothing.
  InstallWorldFile("full-device");
  EXPECT_FALSE(RunComponent("Battery", "Internal\n").present);
}

// The common base is a reporter like the others and can be chosen by name:
// it runs, says absent and adds nothing.
TEST(TallvikDispatch, TheCommonBaseChosenByNameIsAbsentWithNoAttributes) {
  InstallWorldFile("full-device");
  const auto base = RunComponent("Base");
  EXPECT_FALSE(base.present);
  EXPECT_VALUE_EQ(kelvo::Value::dict({}), base.attributes);
  EXPECT_TRUE(LoggedLine("Running [ComponentBase]"));
}

// The line naming the chosen class is of the default level, on category 6.
TEST(TallvikDispatch, TheRunningLineIsOfTheDefaultLevel) {
  InstallWorldFile("full-device");
  RunComponent("Display");
  size_t found = 0;
  for (const auto& entry : kelvo::LogSink::matching(kelvo::diag::kLogSubsystem, "6")) {
    if (entry.message != "Running [ComponentDisplay]") continue;
    ++found;
    EXPECT_EQ(entry.level, kelvo::LogLevel::Default);
  }
  EXPECT_EQ(found, 1u);
}

TEST(TallvikDispatch, HasNoTeardown) {
  Tallvik principal;
  EXPECT_FALSE(principal.implementsTeardown());
}

}  // namespace
}  // namespace tallvik
