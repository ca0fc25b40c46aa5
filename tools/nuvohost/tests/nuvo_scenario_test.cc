#include "nuvo_scenario.h"

#include <gtest/gtest.h>

namespace nuvohost {
namespace {

TEST(NuvoScenario, ReadsEachStep) {
  std::vector<NuvoStep> steps;
  std::string error;
  ASSERT_TRUE(ParseNuvoScenario("# a ping, then DSID_SET 4\n"
                                "command PING 0x0002 8 8\n"
                                "expect \"status 0\"\n"
                                "command \"DSID_SET 4\" 0x1c 12 12 8 4\n"
                                "wait-log \"core\"\n",
                                &steps, &error))
      << error;
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].op, NuvoStep::Op::kCommand);
  EXPECT_EQ(steps[0].line, 2);
  EXPECT_EQ(steps[0].id, 2);
  EXPECT_EQ(steps[0].size, 8u);
  EXPECT_TRUE(steps[0].words.empty());
  EXPECT_EQ(steps[1].op, NuvoStep::Op::kExpect);
  EXPECT_EQ(steps[1].text, "status 0");
  EXPECT_EQ(steps[2].text, "DSID_SET 4");
  EXPECT_EQ(steps[2].words, (std::vector<std::pair<uint32_t, uint32_t>>{{8, 4}}));
  EXPECT_EQ(steps[3].op, NuvoStep::Op::kWaitLog);
}

TEST(NuvoScenario, BadFilesNameTheLineAndWhatWasWrong) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"command PING 2 8\n", "line 1: 'command' takes 4 or more argument(s)"},
      {"\nsend 1 2\n", "line 2: unknown step 'send'"},
      {"command PING 0x10000 8 8\n", "line 1: '0x10000' is not a number of 16 bits"},
      {"command PING 2 eight 8\n", "line 1: 'eight' is not a number of 32 bits"},
      {"command X 2 12 12 8\n", "line 1: an OFFSET without its VALUE"},
      {"command X 2 12 12 8 0x100000000\n", "line 1: '0x100000000' is not a number of 32 bits"},
      {"command X 2 12 12 12 1\n", "line 1: offset 12 is past the command's end"},
      {"command X 2 4 4 8 1\n", "line 1: offset 8 is past the command's end"},
      {"expect\n", "line 1: 'expect' takes 1 argument(s)"},
      {"wait-log \"open\n", "line 1: unterminated quote"},
  };
  for (const auto& c : cases) {
    std::vector<NuvoStep> steps;
    std::string error;
    EXPECT_FALSE(ParseNuvoScenario(c.text, &steps, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace nuvohost
