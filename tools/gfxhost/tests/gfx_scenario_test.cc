/*
 * Checks the scenario parser from both sides, without a host or a booted image. One test parses a
 * single text and compares the resulting steps field by field; the other feeds it short broken
 * texts and compares the error message. Both go through ParseGfxScenario, which returns success
 * and fills a step list and an error string.
 */
#include "gfx_scenario.h"

#include <gtest/gtest.h>

namespace gfxhost {
namespace {

TEST(GfxScenario, ReadsEachStep) {
  std::vector<GfxStep> steps;
  std::string error;
  ASSERT_TRUE(ParseGfxScenario("# a compute job\n"
                               "channel c 1 0x21\n"
                               "word w\n"
                               "word gate 1\n"
                               "job c 3 70 0x41 w\n"
                               "control 12 1 0x100000000 7\n"
                               "kick 2\n"
                               "settle\n"
                               "settle 48000\n"
                               "expect-word w 0x41\n"
                               "expect \"trace 8\"\n",
                               &steps, &error))
      << error;
  // Eleven lines give ten steps, as the comment line makes none. The assertion stops the test
  // before the indexing below could run past a shorter list.
  ASSERT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps[0].op, GfxStep::Op::kChannel);
  EXPECT_EQ(steps[0].line, 2);
  EXPECT_EQ(steps[0].channel, "c");
  EXPECT_EQ(steps[0].values, (std::vector<uint64_t>{1, 0x21}));
  EXPECT_EQ(steps[1].op, GfxStep::Op::kWord);
  EXPECT_EQ(steps[1].word, "w");
  // A left-out initial value stays an empty list, not a 0, so whoever plays the step can tell the
  // two apart.
  EXPECT_TRUE(steps[1].values.empty());
  EXPECT_EQ(steps[2].values, (std::vector<uint64_t>{1}));
  EXPECT_EQ(steps[3].op, GfxStep::Op::kJob);
  EXPECT_EQ(steps[3].channel, "c");
  EXPECT_EQ(steps[3].word, "w");
  // The names are taken out at both ends; the numbers between them keep their order, decimal or
  // hex.
  EXPECT_EQ(steps[3].values, (std::vector<uint64_t>{3, 70, 0x41}));
  EXPECT_EQ(steps[4].op, GfxStep::Op::kControl);
  // 0x100000000 needs 33 bits, so this fails if control arguments are cut to 32.
  EXPECT_EQ(steps[4].values, (std::vector<uint64_t>{12, 1, 0x100000000, 7}));
  EXPECT_EQ(steps[5].op, GfxStep::Op::kKick);
  EXPECT_EQ(steps[5].values, (std::vector<uint64_t>{2}));
  EXPECT_EQ(steps[6].op, GfxStep::Op::kSettle);
  EXPECT_TRUE(steps[6].values.empty());
  EXPECT_EQ(steps[7].values, (std::vector<uint64_t>{48000}));
  EXPECT_EQ(steps[8].op, GfxStep::Op::kExpectWord);
  EXPECT_EQ(steps[8].word, "w");
  EXPECT_EQ(steps[8].values, (std::vector<uint64_t>{0x41}));
  EXPECT_EQ(steps[9].op, GfxStep::Op::kExpect);
  // The quotes are dropped and the space inside them is kept.
  EXPECT_EQ(steps[9].text, "trace 8");
}

TEST(GfxScenario, BadFilesNameTheLineAndWhatWasWrong) {
  const struct {
    const char* text;
    // The whole message is compared, so rewording one in the parser means changing it here too.
    // Widths are tested just past their limit: 4 needs three bits where two are allowed, and
    // 0x1ffffffffffffffff needs 65.
    const char* error;
  } cases[] = {
      {"channel c 1\n", "line 1: 'channel' takes 3 argument(s)"},
      {"\npublish 3\n", "line 2: unknown step 'publish'"},
      {"channel c one 2\n", "line 1: 'one' is not a number of 32 bits"},
      {"channel c 1 2\nchannel c 1 3\n", "line 2: a channel 'c' is made twice"},
      {"word w\nword w 1\n", "line 2: a word 'w' is made twice"},
      {"word w\njob c 3 70 1 w\n", "line 2: no channel 'c' made before"},
      {"channel c 1 2\njob c 3 70 1 w\n", "line 2: no word 'w' made before"},
      {"channel c 1 2\nword w\njob c 4 70 1 w\n", "line 3: '4' is not a number of 2 bits"},
      {"channel c 1 2\nword w\njob c 3 70\n", "line 3: 'job' takes 5 argument(s)"},
      {"control 12 1 2 3 4\n", "line 1: 'control' takes 1 or more argument(s)"},
      {"control 12 1 0x1ffffffffffffffff\n", "line 1: '0x1ffffffffffffffff' is not a number of 64 bits"},
      {"kick 4\n", "line 1: '4' is not a number of 2 bits"},
      {"settle soon\n", "line 1: 'soon' is not a number of 64 bits"},
      {"expect-word w 1\n", "line 1: no word 'w' made before"},
      {"word w\nexpect-word w 0x100000000\n", "line 2: '0x100000000' is not a number of 32 bits"},
      {"expect \"open\n", "line 1: unterminated quote"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so no step or message carries over from the one before.
    std::vector<GfxStep> steps;
    std::string error;
    EXPECT_FALSE(ParseGfxScenario(c.text, &steps, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace gfxhost
