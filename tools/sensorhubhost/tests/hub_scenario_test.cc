/*
 * Feeds scenario text to ParseHubScenario and checks what comes back through its two
 * out-parameters. One test reads a scenario using every kind of step and looks at the fields each
 * line filled. The other gives it one faulty scenario at a time and compares the error word for
 * word, so rewording a parser message means changing the table here too.
 */
#include "hub_scenario.h"

#include <gtest/gtest.h>

namespace sensorhubhost {
namespace {

TEST(HubScenario, ReadsEachStep) {
  std::vector<HubStep> steps;
  std::string error;
  ASSERT_TRUE(ParseHubScenario("# the unit of als2\n"
                               "command als2 als2 10 u32:48\n"
                               "expect-status 0\n"
                               "expect-output 6 0 0 0x0\n"
                               "command misc 2 0x20 0 0 0 0 0 0x1d 0x20 0 4\n"
                               "advance 10000\n"
                               "entries aggregate1\n"
                               "syslog \"IS READY\"\n",
                               &steps, &error))
      << error;
  // The text has eight lines but the comment makes no step. This asserts because the checks below
  // index up to steps[6].
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[0].op, HubStep::Op::kCommand);
  EXPECT_EQ(steps[0].line, 2);
  EXPECT_EQ(steps[0].endpoint, "als2");
  EXPECT_EQ(steps[0].connection, "als2");
  EXPECT_EQ(steps[0].value, 10u);
  // A u32: word becomes four bytes, lowest first.
  EXPECT_EQ(steps[0].bytes, (std::vector<uint8_t>{48, 0, 0, 0}));
  EXPECT_EQ(steps[1].op, HubStep::Op::kExpectStatus);
  EXPECT_EQ(steps[2].bytes, (std::vector<uint8_t>{6, 0, 0, 0}));
  EXPECT_EQ(steps[3].connection, "2");
  // The first number after the connection, 0x20, is the value; the nine after it are the bytes.
  EXPECT_EQ(steps[3].bytes.size(), 9u);
  EXPECT_EQ(steps[4].op, HubStep::Op::kAdvance);
  EXPECT_EQ(steps[4].value, 10000u);
  EXPECT_EQ(steps[5].endpoint, "aggregate1");
  EXPECT_EQ(steps[6].text, "IS READY");
}

TEST(HubScenario, BadFilesNameTheLineAndWhatWasWrong) {
  // The number cases sit one past each limit: 0x10000 for 16 bits, 256 for a byte, 0x100000000 for
  // 32 bits.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"command als2 1\n", "line 1: 'command' takes 3 or more argument(s)"},
      {"\nfly\n", "line 2: unknown step 'fly'"},
      {"command als2 1 0x10000\n", "line 1: '0x10000' is not a number of 16 bits"},
      {"command als2 1 10 256\n", "line 1: '256' is not a byte"},
      {"command als2 1 10 u32:0x100000000\n", "line 1: 'u32:0x100000000' is not a 32-bit word"},
      {"command als2 1 10 -1\n", "line 1: '-1' is not a byte"},
      {"expect-status\n", "line 1: 'expect-status' takes 1 argument(s)"},
      {"expect-status ok\n", "line 1: 'ok' is not a number of 32 bits"},
      {"expect-output 1 x\n", "line 1: 'x' is not a byte"},
      {"advance 5 6\n", "line 1: 'advance' takes 1 argument(s)"},
      {"# fine\nentries\n", "line 2: 'entries' takes 1 argument(s)"},
      {"syslog \"open\n", "line 1: unterminated quote"},
  };
  for (const auto& c : cases) {
    std::vector<HubStep> steps;
    // Fresh for each case, so an earlier message cannot satisfy a later one.
    std::string error;
    EXPECT_FALSE(ParseHubScenario(c.text, &steps, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace sensorhubhost
