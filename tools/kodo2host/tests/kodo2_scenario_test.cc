/*
 * Feeds scenario texts to ParseKodoScenario and compares the steps or the error message it gives
 * back. No image is started: each case has its own step list and error string, and only the parser
 * runs. One test follows a whole file field by field, one the frame type words, and one the
 * refusals.
 */
#include "kodo2_scenario.h"

#include <gtest/gtest.h>

#include "videoencoder/host_protocol.h"

namespace kodo2host {
namespace {

using namespace davev;

TEST(KodoScenario, ReadsEachStep) {
  std::vector<KodoStep> steps;
  std::string error;
  ASSERT_TRUE(ParseKodoScenario("# a client and a frame\n"
                                "config 7 1\n"
                                "encode 7 0x10 3 b 15\n"
                                "complete 7 20 13 1\n"
                                "command 12 7 36\n"
                                "completions 2\n"
                                "expect \"tag 20 frame 13\"\n"
                                "hold on\n"
                                "hold off\n",
                                &steps, &error))
      << error;
  // An assertion, since the indexing below needs all eight steps.
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(steps[0].op, KodoStep::Op::kSend);
  EXPECT_EQ(steps[0].line, 2);
  EXPECT_EQ(steps[0].id, kCmdConfig);
  EXPECT_EQ(steps[0].client, 7u);
  EXPECT_EQ(steps[0].tag, 1u);
  EXPECT_EQ(steps[1].id, kCmdAvcEncode);
  // Numbers may be hexadecimal: 0x10 in the text is tag 16.
  EXPECT_EQ(steps[1].tag, 16u);
  EXPECT_EQ(steps[1].frame, 3u);
  EXPECT_EQ(steps[1].type, kFrameB);
  EXPECT_EQ(steps[1].slot, 15u);
  EXPECT_EQ(steps[2].id, kCmdComplete);
  EXPECT_EQ(steps[2].frame, 13u);
  EXPECT_EQ(steps[2].queue, 1u);
  // `command` takes the command number itself as its first argument, so 12 lands in id, and kBare
  // tells it from the named commands.
  EXPECT_EQ(steps[3].op, KodoStep::Op::kBare);
  EXPECT_EQ(steps[3].id, 12u);
  EXPECT_EQ(steps[3].client, 7u);
  EXPECT_EQ(steps[3].tag, 36u);
  EXPECT_EQ(steps[4].op, KodoStep::Op::kCompletions);
  EXPECT_EQ(steps[4].count, 2u);
  EXPECT_EQ(steps[5].op, KodoStep::Op::kExpect);
  EXPECT_EQ(steps[5].text, "tag 20 frame 13");
  // `hold` has no field of its own: count carries it, 1 for on and 0 for off.
  EXPECT_EQ(steps[6].op, KodoStep::Op::kHold);
  EXPECT_EQ(steps[6].count, 1u);
  EXPECT_EQ(steps[7].count, 0u);
}

TEST(KodoScenario, NamesEachFrameType) {
  const struct {
    const char* word;
    uint32_t type;
  } cases[] = {{"idr", kFrameIdr}, {"i", kFrameI}, {"p", kFrameP}, {"b", kFrameB}, {"decide", kFrameDecide}};
  for (const auto& c : cases) {
    std::vector<KodoStep> steps;
    std::string error;
    ASSERT_TRUE(ParseKodoScenario(std::string("encode 7 1 0 ") + c.word + " 0\n", &steps, &error)) << error;
    EXPECT_EQ(steps[0].type, c.type) << c.word;
  }
}

TEST(KodoScenario, BadFilesNameTheLineAndWhatWasWrong) {
  // Several cases sit just past a limit: slot 16 after 15, 0x100000000 after the largest 32-bit
  // number, 0x10000 after the largest 16-bit one. The blank line before `send` shows that empty
  // lines are counted too.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"config 7\n", "line 1: 'config' takes 2 argument(s)"},
      {"\nsend 7 1\n", "line 2: unknown step 'send'"},
      {"init seven 1\n", "line 1: 'seven' is not a number of 32 bits"},
      {"flush 7 0x100000000\n", "line 1: '0x100000000' is not a number of 32 bits"},
      {"encode 7 1 0 x 0\n", "line 1: 'x' is not a frame type (idr, i, p, b, decide)"},
      {"encode 7 1 0 p 16\n", "line 1: slot 16 is not 0 to 15"},
      {"encode 7 1 0 p\n", "line 1: 'encode' takes 5 argument(s)"},
      {"complete 7 1 0 q\n", "line 1: 'q' is not a number of 32 bits"},
      {"command 7 1\n", "line 1: 'command' takes 3 argument(s)"},
      {"command 0x10000 7 1\n", "line 1: '0x10000' is not a number of 16 bits"},
      {"completions -1\n", "line 1: '-1' is not a number of 32 bits"},
      {"hold maybe\n", "line 1: 'hold' takes on or off"},
      {"expect \"open\n", "line 1: unterminated quote"},
  };
  for (const auto& c : cases) {
    std::vector<KodoStep> steps;
    std::string error;
    EXPECT_FALSE(ParseKodoScenario(c.text, &steps, &error)) << c.text;
    // The whole message is compared, so rewording one in the parser means changing this table.
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace kodo2host
