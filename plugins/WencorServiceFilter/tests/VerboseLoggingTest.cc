// Per-frame tracing on an internal build. The build answer is asked once per
// process, so this test has a binary of its own and sets the answer first.
#include <gtest/gtest.h>

#include "ContactScript.h"
#include "HIDParser.h"
#include "Logging.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"

namespace wencor {
namespace {

bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(WencorVerboseLogging, InternalBuildTracesEveryFrame) {
  kelvo::ResetRuntime();
  kelvo::ServiceState::set("deviceProperty", "InternalBuild", kelvo::Value::boolean(true));
  ASSERT_TRUE(_isInternalBuild());
  HIDParser parser([](const kelvo::hid::HIDEventRef&) {}, 600, 1000);
  const auto frames = fixtures::makeScript("finger 0 1000 1100 at 300 240 move 2 0").frames();
  parser.handleContactFrame(static_cast<double>(frames[0].timestamp), frames[0].event);
  EXPECT_TRUE(kelvo::LogSink::messages("com.velmor.Wencor", "ServiceFilterVerbose").empty())
      << "nothing while debug is off";
  kelvo::LogSink::setDebugEnabled("com.velmor.Wencor", true);
  for (size_t i = 1; i < frames.size(); ++i) {
    parser.handleContactFrame(static_cast<double>(frames[i].timestamp), frames[i].event);
  }
  const std::vector<std::string> lines = kelvo::LogSink::messages("com.velmor.Wencor", "ServiceFilterVerbose");
  EXPECT_TRUE(anyContains(lines, "-[HIDParserPath filterContactForScreenUI:] Current position (")) << lines.size();
  EXPECT_TRUE(anyContains(lines, "-[HIDHandMotion printExtractedMotion:] Motion 1M, 2<-->2"));
  EXPECT_TRUE(anyContains(lines, "-[HIDPathStates updateButtonState:] _previous button state 0 "));
  for (const kelvo::LogEntry& e : kelvo::LogSink::matching("com.velmor.Wencor", "ServiceFilterVerbose")) {
    EXPECT_EQ(e.level, kelvo::LogLevel::Debug);
  }
}

}  // namespace
}  // namespace wencor
