#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loop_plot.h"
#include "play.h"
#include "scenario.h"

namespace {

std::string Transcript(bool* ok, std::string* why, bool newest = true) {
  std::string text;
  *ok = isphost::RunScenario(newest ? NB_IMAGE_DIR "/tovraisp" : NB_TEST_IMAGE_DIR "/tovraisp-stand-in",
                             [&](std::string const& line) { text += line; }, why, "", newest);
  return text;
}

// On the fakes kit's stand-in channel controller (the test image): the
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
  // A member mask naming only channels past the last runs nowhere.
  EXPECT_NE(first.find("MultiChannelCommandCheck chTot=0! id = 0x200"), std::string::npos) << first;
  // Each stop of the camera counts the calls that reached no object: one
  // command of each family on channel 0 reached each one's part.
  EXPECT_NE(first.find("calls reached nothing"), std::string::npos) << first;
  EXPECT_NE(first.find("host: channel 0: one command of each of 18 families, 0 reached nothing"), std::string::npos)
      << first;
  std::string const second = Transcript(&ok, &why);
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(first, second);
}

// One step of the main scenario: the steps before it run unseen, its own
// transcript is shown under its heading, and the scenario ends after it; an
// unknown step fails at once. Every step is listed with its name.
TEST(IspHost, AStepRunsAloneAfterTheStepsItStandsOn) {
  std::string text, why;
  auto say = [&](std::string const& line) { text += line; };
  ASSERT_TRUE(isphost::RunScenario(NB_IMAGE_DIR "/tovraisp", say, &why, "", true, "2a")) << why << "\n" << text;
  EXPECT_EQ(text.rfind("host: --- 2a. ", 0), 0u) << text;
  EXPECT_EQ(text.find("host: --- 2. "), std::string::npos) << text;
  EXPECT_EQ(text.find("host: --- 3. "), std::string::npos) << text;
  EXPECT_NE(text.find("CISP_CMD_CH_I2C_WRITE"), std::string::npos) << text;
  text.clear();
  EXPECT_FALSE(isphost::RunScenario(NB_IMAGE_DIR "/tovraisp", say, &why, "", true, "99"));
  EXPECT_EQ(why, "no step \"99\"");
  EXPECT_TRUE(text.empty()) << text;
  std::vector<isphost::Step> const steps = isphost::ScenarioSteps(false);
  ASSERT_EQ(steps.size(), 17u);
  EXPECT_STREQ(steps.front().name, "1");
  EXPECT_STREQ(steps.back().name, "12");
  EXPECT_EQ(isphost::ScenarioSteps(true).size(), 7u);
}

// The 3A loops session: it passes with the same transcript on a second run,
// both loops' frames name the IMX343 in configuration 8 with the focus
// calibration its module's memory gave, the exposure loop ends at its
// target, the focus loop with the lens where the scene is sharp, and its
// steps run alone: the focus loop's on its own boot, without the card's.
TEST(IspHost, TheLoopsSessionSettlesEachLoopWithTheSameTranscriptEachRun) {
  std::string first, second, why;
  ASSERT_TRUE(isphost::RunLoopsSession(NB_IMAGE_DIR "/tovraisp", [&](std::string const& l) { first += l; }, &why))
      << why << "\n" << first;
  // The exposure loop ends inside the exposure engine's stable range of its
  // target (8 codes either way; the debug and the release builds' firmware
  // meter the noisy card a code or two apart).
  size_t const at = first.find("host: settled at brightness ");
  ASSERT_NE(at, std::string::npos) << first;
  int brightness = -1, target = -1;
  ASSERT_EQ(std::sscanf(first.c_str() + at, "host: settled at brightness %d for the target %d", &brightness, &target), 2)
      << first;
  EXPECT_EQ(target, 200);
  EXPECT_LE(std::abs(brightness - 200), 8) << first;
  std::string const named =
      "host: channel 0's frames name sensor 0x343, configuration 8; its module's focus calibration: infinity 1120, "
      "macro 1632";
  size_t const once = first.find(named);
  ASSERT_NE(once, std::string::npos) << first;
  EXPECT_NE(first.find(named, once + 1), std::string::npos) << first;
  for (char const* settled :
       {"host: the one-shot settled the lens in the scene's sharp zone, 270.0 +- 8 um above its rest",
        "host: continuous focus followed the subject into its sharp zone, 150.0 +- 8 um above the rest"}) {
    EXPECT_NE(first.find(settled), std::string::npos) << first;
  }
  ASSERT_TRUE(isphost::RunLoopsSession(NB_IMAGE_DIR "/tovraisp", [&](std::string const& l) { second += l; }, &why))
      << why;
  EXPECT_EQ(first, second);
  std::string text;
  ASSERT_TRUE(isphost::RunLoopsSession(NB_IMAGE_DIR "/tovraisp", [&](std::string const& l) { text += l; }, &why, "",
                                       "3"))
      << why << "\n" << text;
  EXPECT_EQ(text.rfind("host: --- 3. ", 0), 0u) << text;
  EXPECT_EQ(text.find("host: --- 4. "), std::string::npos) << text;
  EXPECT_FALSE(isphost::RunLoopsSession(NB_IMAGE_DIR "/tovraisp", [](std::string const&) {}, &why, "", "5"));
  EXPECT_EQ(why, "no step \"5\"");
  EXPECT_EQ(isphost::LoopSteps().size(), 4u);
}

// With a folder, the loops session writes each loop's values as CSV (a
// header, then a row a frame: the focus loop's last row the lens at
// position 48, 153.6 um, where the moved scene is sharp) beside its PNG
// chart. A folder it
// cannot write into fails the run.
TEST(IspHost, TheLoopsSessionWritesEachLoopsValuesBesideItsChart) {
  // A folder of this process's own: runs of this test side by side (two
  // checkouts' test runs on one machine) never clear each other's charts.
  std::string const folder = ::testing::TempDir() + "isphost-loops-" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
  std::string why;
  ASSERT_TRUE(isphost::RunLoopsSession(NB_IMAGE_DIR "/tovraisp", [](std::string const&) {}, &why, folder)) << why;
  struct Loop {
    char const* name;
    char const* header;
    size_t rows;
  } const loops[] = {
      {"exposure-loop", "frame,exposure_us,analog_gain,brightness,target", 32},
      {"white-balance-loop", "frame,red_gain,green_gain,blue_gain,colour_temperature_k", 32},
      {"focus-loop", "frame,lens_position,lens_height_um,focus_score", 130},
  };
  for (Loop const& l : loops) {
    SCOPED_TRACE(l.name);
    std::ifstream csv(folder + "/" + l.name + ".csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), l.rows + 1);
    EXPECT_EQ(lines[0], l.header);
    std::ifstream png(folder + "/" + l.name + ".png", std::ios::binary);
    char magic[8] = {};
    png.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    if (std::string(l.name) == "focus-loop") {
      EXPECT_EQ(lines.back().substr(lines.back().find(',') + 1, 9), "48,153.6,");
    }
  }
  EXPECT_FALSE(isphost::RunLoopsSession(NB_IMAGE_DIR "/tovraisp", [](std::string const&) {}, &why,
                                        folder + "/no/such/folder"));
  EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
  EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

// An axis's ticks: 1, 2 or 5 times a power of ten, covering the range.
TEST(IspHost, AxisTicksAreRoundValuesOverTheRange) {
  struct Case {
    double lo, hi;
    int count;
    std::vector<double> ticks;
  } const cases[] = {
      {0, 816, 6, {0, 200, 400, 600, 800}},
      {2000, 7000, 6, {2000, 3000, 4000, 5000, 6000, 7000}},
      {1, 16, 8, {0, 5, 10, 15}},
      {0.9, 1.3, 5, {0.9, 1.0, 1.1, 1.2, 1.3}},
      {5, 5, 6, {5}},
      {5, 1, 6, {5}},
  };
  for (Case const& c : cases) {
    std::vector<double> const t = isphost::AxisTicks(c.lo, c.hi, c.count);
    ASSERT_EQ(t.size(), c.ticks.size()) << c.lo << " " << c.hi;
    for (size_t k = 0; k < t.size(); ++k) {
      EXPECT_NEAR(t[k], c.ticks[k], 1e-9) << c.lo << " " << c.hi << " " << k;
    }
  }
  EXPECT_FALSE(isphost::WritePlotPng(::testing::TempDir() + "empty.png", isphost::Plot{}));
}

// A scenario file of host commands streams channel 0: each record answered
// with the status it expects, buffers back on BUF_T2H, the same transcript
// on a second run.
TEST(IspHost, AScenarioFileOfHostCommandsStreamsAChannel) {
  std::string const file = ISPHOST_SCENARIOS "/stream-channel-0.isp";
  std::string scenario;
  {
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::stringstream all;
    all << in.rdbuf();
    scenario = all.str();
  }
  auto play = [&](std::string* text, std::string* why) {
    return isphost::PlayScenario(NB_IMAGE_DIR "/tovraisp", scenario, [&](std::string const& l) { *text += l; }, why);
  };
  std::string first, second, why;
  ASSERT_TRUE(play(&first, &why)) << why << "\n" << first;
  EXPECT_NE(first.find("0x0100 CISP_CMD_CH_START ch 0, status 0 (done)"), std::string::npos) << first;
  EXPECT_NE(first.find("host: BUF_T2H give pin 0"), std::string::npos) << first;
  ASSERT_TRUE(play(&second, &why)) << why;
  EXPECT_EQ(first, second);
}

// Lines that are no steps, or steps that cannot run, fail with their line.
TEST(IspHost, AScenarioFilesBadLinesFailWithTheirLine) {
  struct Case {
    char const* text;
    char const* why;
  } const cases[] = {
      {"boot\nfly 3\n", "line 2: unknown step 'fly'"},
      {"command 0 12\n", "line 1: 'command' before 'boot'"},
      {"board x\n", "line 1: 'x' is no number"},
      {"arg 64 1\n", "line 1: boot arguments 0-63"},
      {"board 1\nboot\nboard 2\n", "line 3: 'board' after 'boot'"},
      {"boot\nsensor 0 0 0x0343 0\n", "line 2: 'sensor' after 'boot'"},
      {"sensor 6 0 0x0343 0\n", "line 1: 'sensor' takes a channel 0-5, a bus 0-7, a chip id of 16 bits and an interface 0-3"},
      {"sensor 0 8 0x0343 0\n", "line 1: 'sensor' takes a channel 0-5, a bus 0-7, a chip id of 16 bits and an interface 0-3"},
      {"sensor 0 0 0x10343 0\n", "line 1: 'sensor' takes a channel 0-5, a bus 0-7, a chip id of 16 bits and an interface 0-3"},
      {"sensor 0 0 0x0343 4\n", "line 1: 'sensor' takes a channel 0-5, a bus 0-7, a chip id of 16 bits and an interface 0-3"},
      {"sensor 0 0 0x0343\n", "line 1: 'sensor' takes 4 argument(s)"},
      {"boot\ncommand NO_SUCH_ID 12\n", "line 2: 'NO_SUCH_ID' is no command id"},
      {"boot\ncommand 0 12 +12=1\n", "line 2: '+12=1': no field +12 in a record of 12 bytes"},
      {"boot\ncommand 0 12 ch\n", "line 2: 'ch' is no FIELD=VALUE"},
      {"boot\ncommand CISP_CMD_CH_START 12 expect=0\n", "line 2: status 2, not 0"},
      // The reply's bytes: a value it does not hold, a place past its end,
      // a width that is none.
      {"boot\ncommand CISP_CMD_CONFIG_GET 28 reply+12=5\n", "line 2: reply+12 is 0x4, not 0x5"},
      {"boot\ncommand CISP_CMD_CONFIG_GET 28 reply+24/1=1 reply+28/1=0\n", "line 2: reply+28/1: the reply has 28 bytes"},
      {"boot\ncommand CISP_CMD_CONFIG_GET 28 reply+8/3=1\n",
       "line 2: 'reply+8/3=1' is no reply+OFFSET[/WIDTH]=VALUE of 1, 2 or 4 bytes"},
      {"boot\ncommand CISP_CMD_CONFIG_GET 28 reply+8/1=256\n",
       "line 2: 'reply+8/1=256' is no reply+OFFSET[/WIDTH]=VALUE of 1, 2 or 4 bytes"},
  };
  for (Case const& c : cases) {
    std::string text, why;
    EXPECT_FALSE(isphost::PlayScenario(NB_IMAGE_DIR "/tovraisp", c.text, [&](std::string const& l) { text += l; }, &why))
        << c.text;
    if (*c.why) {
      EXPECT_EQ(why, c.why) << c.text;
    }
  }
}

}  // namespace
