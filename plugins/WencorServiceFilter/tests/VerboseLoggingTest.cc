// Per-frame tracing on an internal build. The build answer is asked once per
// process, so this test has a binary of its own and sets the answer first.
#include <gtest/gtest.h>

#include "ContactScript.h"
#include "HIDParser.h"
#include "Logging.h"
#include "TrackpadService.h"
#include "WencorServiceFilter.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"

namespace wencor {
namespace {

// Looks for a part of a line, so that a test can name the fixed text of a trace and leave out the
// numbers it does not care about.
bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The answer is set after the reset, so nothing the reset does to the runtime can undo it. Each
// test calls this first, which lets it run alone or in any order within the binary.
void becomeInternalBuild() {
  kelvo::ResetRuntime();
  kelvo::ServiceState::set("deviceProperty", "InternalBuild", kelvo::Value::boolean(true));
}

TEST(WencorVerboseLogging, InternalBuildTracesEveryFrame) {
  becomeInternalBuild();
  // Asks for the build answer before a parser exists. A first question asked ahead of
  // becomeInternalBuild would fix the other answer for the whole process, and the expectations
  // below would then fail for a reason hard to see.
  ASSERT_TRUE(_isInternalBuild());
  HIDParser parser([](const kelvo::hid::HIDEventRef&) {}, 600, 1000);
  const auto frames = fixtures::makeScript("finger 0 1000 1100 at 300 240 move 2 0").frames();
  // The first frame runs with debug still off. It shows that an internal build is not enough on
  // its own: the verbose lines also need debug enabled for the subsystem.
  parser.handleContactFrame(static_cast<double>(frames[0].timestamp), frames[0].event);
  EXPECT_TRUE(kelvo::LogSink::messages("com.velmor.Wencor", "ServiceFilterVerbose").empty())
      << "nothing while debug is off";
  kelvo::LogSink::setDebugEnabled("com.velmor.Wencor", true);
  // Starts at 1 because frame 0 has already been handled; handing it over again would repeat the
  // touch-down with an old timestamp.
  for (size_t i = 1; i < frames.size(); ++i) {
    parser.handleContactFrame(static_cast<double>(frames[i].timestamp), frames[i].event);
  }
  const std::vector<std::string> lines = kelvo::LogSink::messages("com.velmor.Wencor", "ServiceFilterVerbose");
  EXPECT_TRUE(anyContains(lines, "-[HIDParserPath filterContactForScreenUI:] Current position (")) << lines.size();
  EXPECT_TRUE(anyContains(lines, "-[HIDParserPath setPeakDisplacement] initial position ("));
  // This and the other fragments that begin with a bracket match the text between two coordinates,
  // so they check the layout of a line without fixing its values.
  EXPECT_TRUE(anyContains(lines, ") current ("));
  EXPECT_TRUE(anyContains(lines, "-[HIDParserPath filterContactForScreenUI:] hysteresis center ("));
  EXPECT_TRUE(anyContains(lines, "), pulled_hysteresis_center ("));
  EXPECT_TRUE(anyContains(lines, ") pixel delta ("));
  // With one contact both ends of the range are the same path, 2; the two-finger test below gets
  // 2<-->3.
  EXPECT_TRUE(anyContains(lines, "-[HIDHandMotion printExtractedMotion:] Motion 1M, 2<-->2"));
  EXPECT_TRUE(anyContains(lines, "-[HIDPathStates updateButtonState:] _previous button state 0 "));
  // The texts alone do not show the level, so the entries are read again to check that none of the
  // verbose lines was logged above Debug.
  for (const kelvo::LogEntry& e : kelvo::LogSink::matching("com.velmor.Wencor", "ServiceFilterVerbose")) {
    EXPECT_EQ(e.level, kelvo::LogLevel::Debug);
  }
}

TEST(WencorVerboseLogging, HandMotionTracesThePairAndTheSums) {
  becomeInternalBuild();
  ASSERT_TRUE(_isInternalBuild());
  kelvo::LogSink::setDebugEnabled("com.velmor.Wencor", true);
  HIDParser parser([](const kelvo::hid::HIDEventRef&) {}, 600, 1000);
  for (const auto& f :
       fixtures::makeScript("finger 0 1000 1100 at 300 240 move -2 0\nfinger 1 1000 1100 at 600 240 move 2 0").frames()) {
    parser.handleContactFrame(static_cast<double>(f.timestamp), f.event);
  }
  const std::vector<std::string> lines = kelvo::LogSink::messages("com.velmor.Wencor", "ServiceFilterVerbose");
  const std::string pair = "-[HIDHandMotion extractHandMotion:innermostPath:outermostPath:areTouching:wereTouching:]";
  // Both fingers move 2 apart per frame: the separation grows by 4.
  EXPECT_TRUE(anyContains(lines, pair + " GESTURE : separation 307.900024 - previous_sep 303.900024"));
  // Both fingers are at y 240, so the unit vector between them lies along x.
  EXPECT_TRUE(anyContains(lines, pair + " GESTURE : normalized separation (1.000000,0.000000)  delta_innermost "
                                        "(-2.000000,0.000000) delta_outermost (2.000000,0.000000)"));
  EXPECT_TRUE(anyContains(lines, "-[HIDHandMotion clearAccumulateHandMotion] AccumMotion 0.000000 x 0.000000 y "
                                 "0.000000 scale 0.000000 rotate"));
  // The moves of -2 and 2 cancel, so x stays 0 and the whole motion goes into the scale. After
  // three moves that sum is 3.9 + 4 + 4 = 11.9, the first step being short by the 0.1 the filter
  // holds back.
  EXPECT_TRUE(anyContains(lines, "-[HIDHandMotion accumulateHandMotion] AccumMotion 0.000000 x 0.000000 y 11.900024 "
                                 "scale 0.000000 rotate speedSimilarity 1.000000"));
  EXPECT_TRUE(anyContains(lines, "-[HIDHandMotion printExtractedMotion:] Motion 2M, 2<-->3"));
  EXPECT_TRUE(anyContains(lines, "-[HIDHandMotion printExtractedMotion:] Motion \t0.00dx 0.00dy 4.00ds 0.00dr | "
                                 "0.000/0.000vx 0.000/0.000vy 0.100/4.100vs 0.000/0.000vr"));
}

// Keeps a reference to each event the filter dispatches, so its description can be compared with
// the trace after the frames have run.
class KeepingDispatcher : public kelvo::hid::HIDEventDispatcher {
 public:
  void dispatchEvent(const kelvo::hid::HIDEventRef& event) override { kept.push_back(event); }
  std::vector<kelvo::hid::HIDEventRef> kept;
};

// The filter traces each event it is given, each event matched for a client
// and each event it dispatches on its own.
TEST(WencorVerboseLogging, TheFilterTracesItsEvents) {
  becomeInternalBuild();
  ASSERT_TRUE(_isInternalBuild());
  kelvo::LogSink::setDebugEnabled("com.velmor.Wencor", true);
  auto service = std::make_shared<kelvo::hid::HIDService>(42, fixtures::TrackpadServiceProperties());
  auto filter = WencorServiceFilter::initWithService(service, {});
  ASSERT_NE(filter, nullptr);
  auto dispatcher = std::make_shared<KeepingDispatcher>();
  // Set before the first frame, as the press of the tap goes out through the dispatcher and not
  // through the return value of filterEvent.
  filter->setEventDispatcher(dispatcher);
  filter->setProperty(kelvo::Value::boolean(true), "TapToClickEnabled", nullptr);
  const auto frames = fixtures::makeScript("finger 0 1000 1080 at 500 240").frames();
  // The description is taken before the filter sees the frame, because filtering can change the
  // event in place. The trace of filterEvent is written with the event as it came in, so it has to
  // match this text and not the later one.
  const std::string first = frames[0].event->description();
  for (const auto& frame : frames) filter->filterEvent(frame.event);
  // An assertion and not an expectation, since kept[0] is read below and would be out of range if
  // no press had been dispatched.
  ASSERT_EQ(dispatcher->kept.size(), 1u) << "the tap's press";
  // Taken again after filtering, as this is the state in which the event is handed to
  // filterEventMatching.
  const std::string matched = frames[0].event->description();
  // An empty dictionary and no client are the plainest arguments; the trace shows them as {} and
  // (null).
  filter->filterEventMatching(kelvo::Value::dict({}), frames[0].event, nullptr);
  const std::vector<std::string> lines = kelvo::LogSink::messages("com.velmor.Wencor", "ServiceFilterVerbose");
  EXPECT_TRUE(anyContains(lines, "-[WencorServiceFilter filterEvent:] " + first + ", childrens: "));
  EXPECT_TRUE(anyContains(lines, "-[WencorServiceFilter filterEventMatching:event:forClient:] {}, event: " + matched +
                                     ", client: (null)"));
  EXPECT_TRUE(anyContains(lines, "-[WencorServiceFilter initWithService:]_block_invoke " +
                                     dispatcher->kept[0]->description()));
}

}  // namespace
}  // namespace wencor
