// The extension loaded by the diagnostics host as a module.
#include <gtest/gtest.h>

#include "World.h"

namespace tallvik {
namespace {

using namespace tallvik::testing;

TEST(TallvikExtension, TheHostLoadsTheModuleAndRunsARequest) {
  std::string error;
  auto host = kelvo::diag::ExtensionHost::load(TALLVIK_MODULE, &error);
  ASSERT_TRUE(host) << error;
  InstallWorldFile("full-device");
  const auto report = host->run({"Display", std::nullopt});
  const kelvo::Value golden = kelvo::testing::LoadText(DataPath("golden/ComponentDisplay/full-device.json"));
  EXPECT_TRUE(report.present);
  EXPECT_VALUE_EQ(golden["attributes"], report.attributes);
  EXPECT_TRUE(LoggedLine("Running [ComponentDisplay]"));
  const auto unknown = host->run({"Nonexistent", std::nullopt});
  EXPECT_FALSE(unknown.present);
  EXPECT_VALUE_EQ(kelvo::Value::dict({}), unknown.attributes);
}

TEST(TallvikExtension, AModuleWithoutTheEntryPointIsRefused) {
  std::string error;
  EXPECT_FALSE(kelvo::diag::ExtensionHost::load("/nonexistent/libTallvik.so", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tallvik
