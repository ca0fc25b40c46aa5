#include <gtest/gtest.h>

#include <string>

#include "scenario.h"

namespace {

std::string Transcript(bool* ok, std::string* why, bool newest = true) {
  std::string text;
  *ok = isphost::RunScenario(NB_IMAGE_DIR "/tovraisp", [&](std::string const& line) { text += line; }, why, "",
                             newest);
  return text;
}

// On the stand-in channel controller the image keeps for tests: the
// scenario passes, and its transcript is the same byte for byte on a second
// run.
TEST(IspHost, ScenarioPassesOnTheStandInWithTheSameTranscriptEachRun) {
  bool ok = false;
  std::string why;
  std::string const first = Transcript(&ok, &why, false);
  ASSERT_TRUE(ok) << why << "\n" << first;
  EXPECT_NE(first.find("0x5555 UNKNOWN ID ch 0, status 2 (rejected)"), std::string::npos) << first;
  EXPECT_NE(first.find("0x5555 UNKNOWN ID ch 0, status 1 (failed)"), std::string::npos) << first;
  std::string const second = Transcript(&ok, &why, false);
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(first, second);
}

// On the image's own channel controller, the newest generation's (the main
// job's): the same steps pass with that controller's answers, and the
// transcript is the same again.
TEST(IspHost, ScenarioPassesOnTheNewestControllerWithTheSameTranscriptEachRun) {
  bool ok = false;
  std::string why;
  std::string const first = Transcript(&ok, &why);
  ASSERT_TRUE(ok) << why << "\n" << first;
  EXPECT_NE(first.find("the resume failed; the stop from standby was taken"), std::string::npos) << first;
  EXPECT_NE(first.find("[MSC] member mask 0x70 names channels past the last, clipped"), std::string::npos) << first;
  std::string const second = Transcript(&ok, &why);
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(first, second);
}

}  // namespace
