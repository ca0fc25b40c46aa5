// The extension loaded by the diagnostics host as a module.
#include <gtest/gtest.h>

#include "World.h"
#include "kelvo/foundation/Module.h"

namespace tallvik {
namespace {

using namespace tallvik::testing;

// The request names only the type "Display". The host resolves it to the class ComponentDisplay,
// as the logged line shows, and the attributes must equal the same golden file that the direct
// reporter test uses.
TEST(TallvikExtension, TheHostLoadsTheModuleAndRunsARequest) {
  std::string error;
  auto host = kelvo::diag::ExtensionHost::load(TALLVIK_BUNDLE, &error);
  ASSERT_TRUE(host) << error;
  // The world has to be in place before run, because the golden attributes hold for the full
  // device only.
  InstallWorldFile("full-device");
  const auto report = host->run({"Display", std::nullopt});
  const kelvo::Value golden = kelvo::testing::LoadText(DataPath("golden/ComponentDisplay/full-device.json"));
  EXPECT_TRUE(report.present);
  EXPECT_VALUE_EQ(golden["attributes"], report.attributes);
  EXPECT_TRUE(LoggedLine("Running [ComponentDisplay]"));
  // An unknown type is not an error for the caller: the report comes back with present false and
  // an empty dictionary, not null.
  const auto unknown = host->run({"Nonexistent", std::nullopt});
  EXPECT_FALSE(unknown.present);
  EXPECT_VALUE_EQ(kelvo::Value::dict({}), unknown.attributes);
}

TEST(TallvikExtension, TheBundleNamesItsModule) {
  std::string error;
  const auto bundle = kelvo::Bundle::open(TALLVIK_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  EXPECT_EQ("com.velmor.diagnostics.Tallvik", bundle->identifier());
  EXPECT_VALUE_EQ(kelvo::Value::str("Tallvik"), bundle->infoValue("PrincipalClass"));
}

TEST(TallvikExtension, AMissingBundleIsRefused) {
  std::string error;
  EXPECT_FALSE(kelvo::diag::ExtensionHost::load("/nonexistent/Tallvik.bundle", &error));
  EXPECT_FALSE(error.empty());
}

TEST(TallvikExtension, AModuleWithoutTheReporterInterfaceIsRefused) {
  std::string error;
  EXPECT_FALSE(kelvo::diag::ExtensionHost::load(OTHER_MODULE_BUNDLE, &error));
  // The reason must name the interface that was looked for, which tells this refusal from a bundle
  // that could not be opened.
  EXPECT_NE(std::string::npos, error.find(kelvo::diag::ReporterExtension::kModuleInterface)) << error;
}

}  // namespace
}  // namespace tallvik
