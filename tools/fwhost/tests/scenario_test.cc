#include "scenario.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "decoders.h"

namespace fwhost {
namespace {

TEST(ScenarioTest, ParsesStepsAndTheImage) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario("# comment\nimage link-echo\n\nstart\nwrite buf \"two words\"\n", &s, &error))
      << error;
  EXPECT_EQ(s.image, "link-echo");
  ASSERT_EQ(s.steps.size(), 2u);
  EXPECT_EQ(s.steps[0].number, 4);
  EXPECT_EQ(s.steps[1].words, (std::vector<std::string>{"write", "buf", "two words"}));
}

TEST(ScenarioTest, MalformedScenariosSayWhichLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"start\nfly\n", "line 2: unknown step 'fly'"},
      {"send 1\n", "line 1: 'send' takes 2 argument(s)"},
      {"expect\n", "line 1: 'expect' takes 1 or more argument(s)"},
      {"start\nimage x\n", "line 2: 'image' must be the first step"},
      {"write b \"open\n", "line 1: unterminated quote"},
      {"raw\n", "line 1: 'raw' takes 1 or more argument(s)"},
      {"advance\n", "line 1: 'advance' takes 1 argument(s)"},
      {"advance 1 2\n", "line 1: 'advance' takes 1 argument(s)"},
  };
  for (const Case& c : cases) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenario(c.text, &s, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

std::string Transcript(const std::string& text, bool* ok, const std::string& image = "link-echo") {
  Scenario s;
  std::string error;
  EXPECT_TRUE(ParseScenario(text, &s, &error)) << error;
  auto driver = host::HostDriver::Launch(NB_IMAGE_DIR "/" + image, &error);
  EXPECT_NE(driver, nullptr) << error;
  if (driver == nullptr) return "";
  host::DecoderSet decoders = DecodersFor(image);
  std::ostringstream out;
  *ok = Runner(*driver, decoders, out).Run(s);
  return out.str();
}

TEST(ScenarioTest, TheLinkEchoScenarioRunsToTheEnd) {
  std::ifstream in(NB_SCENARIO_DIR "/link-echo.fwh");
  std::stringstream text;
  text << in.rdbuf();
  bool ok = false;
  std::string transcript = Transcript(text.str(), &ok);
  EXPECT_TRUE(ok) << transcript;
  for (const char* line : {
           "host   > patch XORK = 0xff00 (was 0x0, 8 bytes)\n",
           "image  : core running (started by the host)\n",
           "image  < ep 9 0x000000000000ed34\n",
           "image  < upper (ep 1) done, 19 characters\n",
           "host   > read text: \"HELLO FROM THE HOST\"\n",
           "host   > raw frame of 3 bytes  -> BAD_LENGTH: frame of 3 bytes is shorter than the 8-byte header\n",
           "host   > raw frame of 8 bytes  -> UNKNOWN_KIND: unknown frame kind 0x77\n",
           "host   > raw frame of 10 bytes  -> BAD_LENGTH: SEND_MESSAGE needs 12 payload bytes, got 2\n",
           "image  : core halted (data abort (no device or memory) at 0x10)\n",
           "host   > query: core halted (data abort (no device or memory) at 0x10)\n",
           "host   > stop\nimage  : core stopped (stopped by the host)\n",
       }) {
    EXPECT_NE(transcript.find(line), std::string::npos) << line << "in\n" << transcript;
  }
}

std::string ReadScenario(const char* name) {
  std::ifstream in(std::string(NB_SCENARIO_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Nimbra image in its own process, the management protocol through the
// host link, its sleep states and warm resumes.
TEST(ScenarioTest, TheNimbraImageGreetsItsHost) {
  bool ok = false;
  std::string transcript = Transcript(ReadScenario("nimbra-mgmt.fwh"), &ok, "nimbra-mgmt");
  EXPECT_TRUE(ok) << transcript;
  for (const char* line : {
           "image  < management (ep 0) hello, versions 3..10\n"
           "host   > management (ep 0) hello reply, version 10, host value 0\n"
           "image  < management (ep 0) endpoints {0,1,2,3,4,6}\n",
           "image  < management (ep 0) ping reply 0x12345678\n",
           "image  < ep 6 0x000000000000002a\n"
           "host   > advance 1000 us: the clock reads 1000 us\n",
           "image  < management (ep 0) power ack 0x10\n",
           "image  < ep 6 0x0000000000000002\n",
           "image  < management (ep 0) power ack 0x203\n",
           "image  : core halted (powered down in state 7)\n"
           "host   > advance 5000 us: the clock reads 6000 us\n",  // the clock goes on while it sleeps
           // Each sleep state, and the host's start resumes the image warm:
           // the second hello, the echo thread still serving its endpoint.
           "image  : core halted (powered down in state 8)\n"
           "host   > start\n"
           "image  : core running (started by the host)\n"
           "image  < management (ep 0) hello, versions 3..10\n",
           "image  < management (ep 0) power ack 0x20\n"
           "host   > ep 6 0x0000000000000008\n"
           "image  < ep 6 0x0000000000000009\n",
           "image  : core halted (powered down in state 3)\n",
           "image  : core halted (powered down in state 4)\n",
           // After a stop the next start boots cold: the AP state again.
           "host   > stop\n",
           "image  < management (ep 0) AP power ack 0x20 (state 16)\n"
           "host   > management (ep 0) ping 0xc01d\n"
           "image  < management (ep 0) ping reply 0xc01d\n",
       }) {
    EXPECT_NE(transcript.find(line), std::string::npos) << line << "in\n" << transcript;
  }
}

TEST(ScenarioTest, AMalformedManagementMessageStopsTheNimbraImage) {
  bool ok = false;
  std::string transcript = Transcript("start\nmgmt bringup\nsend 0 0x0090000000000000\nexpect-state halted\n", &ok,
                                      "nimbra-mgmt");
  EXPECT_TRUE(ok) << transcript;
  EXPECT_NE(transcript.find("image  : core halted (MGMT msg=0x90000000000000 st=8000000b\n)"), std::string::npos)
      << transcript;
}

// Before its services are ready nobody reads endpoint 6 (capacity 64): a
// host burst of 65 messages overflows its queue. The burst follows the
// hello, since the image drains what came before it.
TEST(ScenarioTest, AHostBurstBeyondAnEndpointsCapacityStopsTheImage) {
  std::string text = "start\nexpect 0\n";
  for (int i = 0; i < 65; ++i) text += "send 6 " + std::to_string(i) + "\n";
  text += "expect-state halted\n";
  bool ok = false;
  std::string transcript = Transcript(text, &ok, "nimbra-mgmt");
  EXPECT_TRUE(ok) << transcript;
  EXPECT_NE(transcript.find("image  : core halted (MBI queue overflow:echo)"), std::string::npos) << transcript;
}

// The clock moves only on an image whose core has run and whose clock is
// virtual; a step that names no time fails before anything is sent.
TEST(ScenarioTest, TheClockMovesOnlyWhereItCan) {
  struct Case {
    const char* image;
    const char* text;
    const char* line;
  } cases[] = {
      {"nimbra-mgmt", "advance 10\n", "host   > advance 10 us  -> BAD_STATE: no core has run yet\n"},
      {"nimbra-mgmt", "start\nadvance ten\n", "FAILED at line 2: 'ten' is not a number of microseconds\n"},
      {"link-echo", "start\nadvance 10\n", "host   > advance 10 us  -> NOT_SUPPORTED: the image's clock is not the host's to move\n"},
  };
  for (const Case& c : cases) {
    bool ok = true;
    const std::string transcript = Transcript(c.text, &ok, c.image);
    EXPECT_FALSE(ok) << c.text;
    EXPECT_NE(transcript.find(c.line), std::string::npos) << c.line << "in\n" << transcript;
  }
}

TEST(ScenarioTest, AFailingStepStopsTheScenario) {
  bool ok = true;
  std::string transcript = Transcript("start\nsend 9 5\nexpect 9 6\nsend 9 7\n", &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(transcript.find("FAILED at line 3: expected 0x0000000000000006"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("0x0000000000000007"), std::string::npos) << transcript;

  transcript = Transcript("read nothing 4\n", &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(transcript.find("FAILED at line 1: no buffer 'nothing'"), std::string::npos) << transcript;
  transcript = Transcript("patch NOPE 1\n", &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(transcript.find("NOT_FOUND: no boot parameter 'NOPE'"), std::string::npos) << transcript;
}

}  // namespace
}  // namespace fwhost
