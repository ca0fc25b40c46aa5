// Gesture scripts and the event streams they must give, worked out by hand
// from the pipeline's rules. Frames are 8 ms apart on a 1000 x 600 surface;
// tap-to-click and two-finger secondary click are on unless a row turns them
// off. Two-finger rows keep both fingers above 0.45 of the height (y < 270)
// and the upper finger upper, where neither is taken for a resting thumb.
// Each row runs on a fresh pipeline.
#include <gtest/gtest.h>

#include "Gestures.h"
#include "kelvo/foundation/Log.h"

namespace wencor {
namespace {

using fixtures::collapseRuns;
using testing::playGestures;

struct Row {
  const char* name;
  const char* script;
  std::vector<std::string> expected;
  bool tapToClick = true;
  bool secondary = true;
};

std::string lines(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& t : tokens) out += "  " + t + "\n";
  return out;
}

const Row kRows[] = {
    {"one-finger tap clicks", "finger 0 1000 1080 at 500 240\nempty 2",
     {"P [E] x10", "D:P [E,B:1/1/1]", "P [E,B:0/1/0]", "P []", "-"}},
    {"tap with tap-to-click off", "finger 0 1000 1080 at 500 240", {"P [E] x11"}, false},
    {"touch held 256 ms is no tap", "finger 0 1000 1256 at 500 240", {"P [E] x33"}},
    {"drag moves the pointer after 40 ms", "finger 0 1000 1300 at 300 240 move 2 0",
     {"P [E] x6", "P x=1.905 y=0 [E] x32", "P [E]"}},
    {"slow short drag ends in a click", "finger 0 1000 1200 at 300 240 move 2 0",
     {"P [E] x6", "P x=1.905 y=0 [E] x19", "D:P [E,B:1/1/1]", "P [E,B:0/1/0]"}},
    {"fast short drag does not click", "finger 0 1000 1200 at 300 240 move 6 0",
     {"P [E] x6", "P x=5.715 y=0 [E] x19", "P [E]"}},
    {"two-finger scroll",
     "finger 0 1000 1232 at 400 240 move 0 -2.4 from 1032\nfinger 1 1000 1232 at 600 240 move 0 -2.4 from 1032",
     {"P [E,S:0x80]", "P [E] x6", "P [E,S:1(0,3.81)]", "P [E,S:2(0,3.81)] x21", "P [E,S:4]"}},
    {"two fingers resting, then lifted", "finger 0 1000 1300 at 400 240\nfinger 1 1000 1300 at 600 240",
     {"P [E,S:0x80]", "P [E] x37", "P [S:8,E]"}},
    {"two-finger tap is a secondary click", "finger 0 1000 1080 at 400 240\nfinger 1 1000 1080 at 600 240",
     {"P [E,S:0x80]", "P [E] x9", "D:P [E,B:2/2/1]", "P [E,B:0/1/0]"}},
    {"two-finger tap with secondary click off", "finger 0 1000 1080 at 400 240\nfinger 1 1000 1080 at 600 240",
     {"P [E,S:0x80]", "P [E] x9", "P [S:8,E]"}, true, false},
    {"pinch out is a scale",
     "finger 0 1000 1200 at 450 240 move -2 0 from 1032\nfinger 1 1000 1200 at 550 240 move 2 0 from 1032",
     {"P [E,S:0x80]", "P [E] x5", "P [S:8,E,Z:1(0.04)]", "P [E,Z:2(0.04)] x18", "P [E,Z:4]"}},
    {"two fingers turning are a rotation",
     "finger 0 1000 1120 orbit 500 216 48 270 2.4\nfinger 1 1000 1120 orbit 500 216 48 90 2.4",
     {"P [E,S:0x80]", "P [E]", "P [S:8,E,R:1(-0.04019)]", "P [E,R:2(-0.0402)] x12", "P [E,R:4]"}},
    {"physical click with one finger", "finger 0 1000 1100 at 500 240\nbutton 1 1040 1080",
     {"P [E] x5", "P b=1 [B:1/1/1,E]", "P b=1 [E] x4", "P [B:0/1/0,E]", "P [E] x3"}},
    {"secondary button press gets its release", "finger 0 1000 1100 at 500 240\nbutton 2 1040 1080",
     {"P [E] x5", "P b=2 [B:2/2/1,E]", "P b=2 [E] x4", "P [B:0/1/0,E]", "P [E] x3"}},
    {"a lone palm", "palm 0 1000 1040 at 500 300", {"P []", "- x4", "P [E]"}},
    {"three fingers give no gesture",
     "finger 0 1000 1300 at 300 240 move 2 0\nfinger 1 1000 1300 at 500 240 move 2 0\n"
     "finger 2 1000 1300 at 700 240 move 2 0",
     {"P [E] x39"}},
    // A resting thumb low on the surface and a finger that lands above it
    // and drags. In the landing frame both count as fingers (a scroll may
    // begin); from the next the thumb is marked resting, the finger count
    // falls and the may-begin is cancelled, then begins again for the finger
    // and the resting thumb. The drag becomes a pointer motion (cancelling
    // the scroll), which pauses for 50 ms because the cancel stamped a scroll
    // end; the slow, short touch ends in a click.
    {"resting thumb and a dragging finger",
     "finger 0 1000 1296 at 500 420\nfinger 1 1104 1296 at 500 200 move 2 0 from 1160",
     {"P [E] x13", "P [E,S:0x80]", "P [S:8,E]", "P [E,S:0x80]", "P [E] x7", "P x=1.905 y=0 [E,S:8]", "P [E] x6",
      "P x=1.905 y=0 [E] x7", "D:P [E,B:1/1/1]", "P [E,B:0/1/0]"}},
    // A tap that is not turned into a click must not block the two fingers
    // that land in the very next frame.
    {"unclicked tap then a scroll",
     "finger 0 1000 1080 at 500 240\n"
     "finger 1 1088 1300 at 400 240 move 0 -2.4 from 1120\nfinger 2 1088 1300 at 600 240 move 0 -2.4 from 1120",
     {"P [E] x11", "P [E,S:0x80]", "P [E] x6", "P [E,S:1(0,3.81)]", "P [E,S:2(0,3.81)] x19", "P [E,S:4]"}, false},
};

TEST(WencorGestureTable, EventStreams) {
  for (const Row& row : kRows) {
    const std::vector<std::string> actual = collapseRuns(playGestures(row.script, row.tapToClick, row.secondary).tokens);
    EXPECT_EQ(actual, row.expected) << row.name << "\nscript:\n" << row.script << "\nexpected:\n"
                                    << lines(row.expected) << "actual:\n" << lines(actual);
  }
}

// Every gesture's begin and end, and each button change, is written at
// default level to the filter's log, whatever the internal-build switch.
TEST(WencorGestureTable, GestureLogLines) {
  struct LogRow {
    const char* name;
    const char* script;
    std::vector<std::string> lines;
  } rows[] = {
      {"one-finger tap", "finger 0 1000 1080 at 500 240", {"1F TAP"}},
      {"two-finger tap", "finger 0 1000 1080 at 400 240\nfinger 1 1000 1080 at 600 240",
       {"SCROLL MAY BEGIN", "2F TAP"}},
      {"drag", "finger 0 1000 1300 at 300 240 move 2 0", {"POINTER BEGAN", "POINTER ENDED"}},
      {"two-finger scroll",
       "finger 0 1000 1232 at 400 240 move 0 -2.4 from 1032\nfinger 1 1000 1232 at 600 240 move 0 -2.4 from 1032",
       {"SCROLL MAY BEGIN", "SCROLL BEGAN", "END SCROLL"}},
      {"two fingers resting, then lifted", "finger 0 1000 1300 at 400 240\nfinger 1 1000 1300 at 600 240",
       {"SCROLL MAY BEGIN", "SCROLL CANCELLED"}},
      {"pinch", "finger 0 1000 1200 at 450 240 move -2 0 from 1032\nfinger 1 1000 1200 at 550 240 move 2 0 from 1032",
       {"SCROLL MAY BEGIN", "SCROLL CANCELLED", "SCALE BEGAN", "END SCALE"}},
      {"rotation", "finger 0 1000 1120 orbit 500 216 48 270 2.4\nfinger 1 1000 1120 orbit 500 216 48 90 2.4",
       {"SCROLL MAY BEGIN", "SCROLL CANCELLED", "ROTATE BEGAN", "END ROTATION"}},
      {"physical click", "finger 0 1000 1100 at 500 240\nbutton 1 1040 1080", {"BUTTON PRESSED", "BUTTON RELEASED"}},
  };
  for (const LogRow& row : rows) {
    kelvo::LogSink::clear();
    playGestures(row.script);
    std::vector<std::string> lines;
    for (const kelvo::LogEntry& entry : kelvo::LogSink::matching("com.velmor.Wencor", "ServiceFilter")) {
      const size_t at = entry.message.find("] GESTURE ");
      if (at == std::string::npos) continue;
      EXPECT_EQ(entry.level, kelvo::LogLevel::Default) << row.name << ": " << entry.message;
      lines.push_back(entry.message.substr(at + 10));
    }
    EXPECT_EQ(lines, row.lines) << row.name;
  }
}

// A pipeline as created, with neither setter called: both click settings
// are off, so a one-finger tap gives no click and a two-finger tap no
// secondary click. A frame without an event answers nothing, dispatches
// nothing and leaves the next frames' gestures as they were.
TEST(WencorGestureTable, ThePipelineAsCreated) {
  std::vector<std::string> dispatched;
  HIDParser parser([&dispatched](const kelvo::hid::HIDEventRef& e) {
    dispatched.push_back("D:" + fixtures::eventToken(e.get()));
  },
                   600, 1000);
  EXPECT_FALSE(parser.tapToClickEnabled());
  EXPECT_FALSE(parser.twoFingersSecondaryClickEnabled());
  EXPECT_EQ(parser.handleContactFrame(1000, nullptr), nullptr);
  EXPECT_TRUE(dispatched.empty());
  const auto tap = [&](const char* script) {
    return collapseRuns(playGestures(parser, fixtures::makeScript(script).frames(), &dispatched).tokens);
  };
  EXPECT_EQ(tap("finger 0 1000 1080 at 500 240"), std::vector<std::string>{"P [E] x11"});
  EXPECT_EQ(tap("finger 0 2000 2080 at 400 240\nfinger 1 2000 2080 at 600 240"),
            (std::vector<std::string>{"P [E,S:0x80]", "P [E] x9", "P [S:8,E]"}));
  EXPECT_TRUE(dispatched.empty());
}

// The gesture state a frame decides reaches the path stage after the
// gesture parser has run: before each frame the path stage holds what the
// hand statistics decided in the frame before, and after it what they
// decided in it; a scroll's begin is seen there from the next frame on.
TEST(WencorGestureTable, TheEngagedGestureReachesThePathStageInTheNextFrame) {
  std::vector<std::string> dispatched;
  HIDParser parser([&dispatched](const kelvo::hid::HIDEventRef& e) {
    dispatched.push_back("D:" + fixtures::eventToken(e.get()));
  },
                   600, 1000);
  const auto frames = fixtures::makeScript(
                          "finger 0 1000 1232 at 400 240 move 0 -2.4 from 1032\n"
                          "finger 1 1000 1232 at 600 240 move 0 -2.4 from 1032")
                          .frames();
  bool decided = false;
  int engagedFrames = 0, firstEngaged = -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parser.pathStates().engagedinGesture(), decided);
    parser.handleContactFrame(static_cast<double>(frames[i].timestamp), frames[i].event);
    decided = parser.handStats().engagedinGesture;
    EXPECT_EQ(parser.pathStates().engagedinGesture(), decided);
    if (decided && firstEngaged < 0) firstEngaged = int(i);
    engagedFrames += decided;
  }
  EXPECT_GE(firstEngaged, 1);
  EXPECT_GT(engagedFrames, 1);
}

}  // namespace
}  // namespace wencor
