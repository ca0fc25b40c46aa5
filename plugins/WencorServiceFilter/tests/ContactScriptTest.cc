/*
 * Turns short contact scripts into frames and compares the frames' times, masks and child contacts
 * with figures worked out by hand. makeScript serves the tests that need a good script, while the
 * refusal tests call parse directly to see its false answer and its error text. One script can be
 * read through frames(), play(), frameCount() and write(), and the tests hold these views to each
 * other or to fixed numbers. Script positions are in surface units with y turned over, so expected
 * values are divided by the surface size first.
 */
#include <gtest/gtest.h>

#include "ContactScript.h"

namespace wencor::fixtures {
namespace {

using namespace kelvo::hid;

TEST(WencorContactScript, OneFingerTap) {
  // The script names no surface or period, so these come from defaults: the expected values fit a
  // 1000 by 600 surface and a frame each 8 ms.
  ContactScript script = makeScript("finger 0 1000 1016 at 500 240\nempty 1\n");
  const std::vector<ContactFrame> frames = script.frames();
  ASSERT_EQ(frames.size(), 4u);  // 1000, 1008 touching; 1016 lifted; one empty
  // 1000 ms at 24,000 ticks per ms.
  EXPECT_EQ(frames[0].timestamp, 24000000u);
  EXPECT_EQ(frames[3].timeMs, 1024);
  const HIDEvent& first = *frames[0].event->children()[0];
  EXPECT_DOUBLE_EQ(first.doubleValue(kHIDEventFieldDigitizerX), 0.5);
  // Script y 240 on a height of 600 comes out flipped: 1 - 240 / 600 = 0.6.
  EXPECT_DOUBLE_EQ(first.doubleValue(kHIDEventFieldDigitizerY), 0.6);
  EXPECT_EQ(first.integerValue(kHIDEventFieldDigitizerTouch), 1);
  EXPECT_EQ(first.integerValue(kHIDEventFieldDigitizerType), kHIDDigitizerTransducerTypeFinger);
  const HIDEvent& lifted = *frames[2].event->children()[0];
  EXPECT_EQ(lifted.integerValue(kHIDEventFieldDigitizerTouch), 0);
  EXPECT_DOUBLE_EQ(lifted.doubleValue(kHIDEventFieldDigitizerX), 0.5);
  EXPECT_TRUE(frames[3].event->children().empty());
  EXPECT_EQ(frames[3].event->integerValue(kHIDEventFieldDigitizerEventMask), 0);
  EXPECT_EQ(frames[1].event->integerValue(kHIDEventFieldDigitizerEventMask), 3);
  EXPECT_EQ(frames[2].event->integerValue(kHIDEventFieldDigitizerEventMask), 3) << "a lift-off is a change";
}

TEST(WencorContactScript, MovesOrbitsPalmsAndButtons) {
  ContactScript script = makeScript(
      "surface 1000 600\nperiod 10\n"
      "finger 1 1000 1030 at 300 240 move 2 -1\n"
      "palm 0 1000 1030 orbit 500 300 100 0 90\n"
      "button 1 1010 1020\n");
  const std::vector<ContactFrame> frames = script.frames();
  ASSERT_EQ(frames.size(), 4u);
  // Frame 2 is at 1020 ms, two steps in: the finger has gone from 300, 240 to 304, 238, and the
  // palm has turned by 2 x 90 degrees, from x 600 to x 400.
  const HIDEvent& frame = *frames[2].event;
  ASSERT_EQ(frame.children().size(), 2u);
  const HIDEvent& palm = *frame.children()[0];  // index order
  EXPECT_EQ(palm.integerValue(kHIDEventFieldDigitizerType), kHIDDigitizerTransducerTypeHand);
  EXPECT_NEAR(palm.doubleValue(kHIDEventFieldDigitizerX), 0.4, 1e-9);  // 180 degrees
  const HIDEvent& finger = *frame.children()[1];
  EXPECT_NEAR(finger.doubleValue(kHIDEventFieldDigitizerX), 0.304, 1e-9);
  EXPECT_NEAR(finger.doubleValue(kHIDEventFieldDigitizerY), 1 - 238.0 / 600, 1e-9);
  // The button's end time is exclusive: down at 1010, already up in the frame at 1020.
  EXPECT_EQ(frames[1].event->integerValue(kHIDEventFieldDigitizerButtonMask), 1);
  EXPECT_EQ(frames[2].event->integerValue(kHIDEventFieldDigitizerButtonMask), 0);
  EXPECT_EQ(frame.integerValue(kHIDEventFieldDigitizerEventMask), 7);
}

TEST(WencorContactScript, MalformedLinesAreNamed) {
  const char* bad[] = {
      "finger 0 1000",           "finger 0 1000 900 at 1 1", "wiggle 3",
      "surface 0 600",           "surface nan 600",          "period -8",
      "finger 0 1 2 at 1 1 junk", "timebase 125:3",           "finger 0 1 2 orbit 1 2 3",
  };
  for (const char* line : bad) {
    ContactScript script;
    std::string error;
    EXPECT_FALSE(script.parse(std::string("# header\n") + line, &error)) << line;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
}

// Numbers outside what a script can mean are refused with their line, so
// that no frame count, tick or position is made from them.
TEST(WencorContactScript, ValuesOutOfRangeAreRefusedWithTheirLine) {
  const char* bad[] = {
      "until 1e18",                         "until -5",
      "empty 2000000000",                   "empty -1",
      "period 0.00001",                     "period 1e9",
      "timebase -1/3",                      "timebase 125/0",
      "timebase 4000000000/1",              "surface 1e300 600",
      "finger 0 0 1e12 at 1 1",             "finger 0 -10 100 at 1 1",
      "finger 0 0 100 at 1e300 1",          "finger 0 0 100 at 1 1 move 1e200 0",
      "finger 0 0 100 at 1 1 move 1 0 from 1e15", "finger 0 0 100 orbit 1 1 1e300 0 3",
      "finger 0 0 100 orbit 1 1 10 0 1e9",  "button 1 0 1e30",
      "button -1 0 10",                     "button 99999999999 0 10",
  };
  for (const char* line : bad) {
    ContactScript script;
    std::string error;
    EXPECT_FALSE(script.parse(std::string("surface 1000 600\n") + line, &error)) << line;
    EXPECT_NE(error.find("line 2"), std::string::npos) << line << ": " << error;
  }
  // The edges themselves are taken.
  ContactScript edges;
  std::string error;
  EXPECT_TRUE(edges.parse("period 1000\ntimebase 1000000/1\nfinger 0 0 3600000 at -1e7 1e7\nempty 100000\n", &error))
      << error;
  // The finger gives 3600 touching frames, at 0 to 3,599,000 ms, and one lifted at 3,600,000; the
  // empty frames are added to these.
  EXPECT_EQ(edges.frameCount(), 3601u + 100000u);
}

// Played frame by frame, a script gives the frames frames() lists.
TEST(WencorContactScript, PlayHandsOverTheFramesOneByOne) {
  // Eleven frames from 1000 to 1080 ms, the last one lifted, and two empty ones: 13 by each of the
  // three ways.
  const ContactScript script = makeScript("finger 0 1000 1080 at 500 240 move 2 0\nempty 2\n");
  const std::vector<ContactFrame> listed = script.frames();
  std::vector<double> played;
  script.play([&](const ContactFrame& f) { played.push_back(f.timeMs); });
  ASSERT_EQ(played.size(), listed.size());
  EXPECT_EQ(played.size(), script.frameCount());
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(played[i], listed[i].timeMs);
}

TEST(WencorContactScript, WrittenScriptListsFramesAndContacts) {
  // Two frames result: touching at 1000 ms and lifted at 1008 ms. The frame line checked below is
  // the first one's, the contact line with touch=0 the second one's.
  const std::string text = makeScript("finger 0 1000 1008 at 500 300").write();
  EXPECT_NE(text.find("frame t=1000.000 ts=24000000 buttons=0 mask=0x3"), std::string::npos) << text;
  EXPECT_NE(text.find("  contact index=0 type=2 touch=0 x=0.500000 y=0.500000"), std::string::npos) << text;
}

}  // namespace
}  // namespace wencor::fixtures
