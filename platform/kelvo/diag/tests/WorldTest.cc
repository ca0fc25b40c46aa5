// The diagnostics host's world files: what it takes and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "kelvo/diag/Host.h"
#include "kelvo/foundation/Testing.h"

namespace {

using kelvo::testing::ParseText;

// Each row holds a world, whether LoadWorld takes it and the exact error text. The refused rows
// all fail the shape checks, which return before the fixtures are touched.
TEST(DiagWorld, AWorldOfUnknownShapeIsRefusedByName) {
  const struct {
    const char* world;
    bool loads;
    const char* error;
  } cases[] = {
      {R"({"registry": {"entries": []}, "services": {}})", true, ""},
      {R"({"registry": {"entries": []}})", true, ""},
      {R"({})", true, ""},
      {R"([1, 2])", false, "the world is not an object"},
      {R"("registry")", false, "the world is not an object"},
      {R"({"registry": [1]})", false, "the world's \"registry\" is not an object"},
      {R"({"registry": "x"})", false, "the world's \"registry\" is not an object"},
      {R"({"registery": {"entries": []}})", false, "the world has an unknown key \"registery\""},
      {R"({"registry": {}, "extra": 1})", false, "the world has an unknown key \"extra\""},
  };
  for (const auto& c : cases) {
    // Fresh for each row: LoadWorld does not write to it on success, and the accepted rows expect
    // it empty.
    std::string error;
    EXPECT_EQ(kelvo::diag::LoadWorld(ParseText(c.world), &error), c.loads) << c.world;
    EXPECT_EQ(error, c.error) << c.world;
  }
  // The null error pointer is allowed, since LoadWorld tests it before writing a reason.
  EXPECT_TRUE(kelvo::diag::LoadWorld(kelvo::Value(), nullptr));  // no world: the fixtures cleared
}

}  // namespace
