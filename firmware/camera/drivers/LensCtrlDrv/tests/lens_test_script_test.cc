// The lens test script: text to commands (numbers, comments, signs, the
// last unterminated line), the load and start rules, and one command per
// servo sample on a recording target and on the driver's stabiliser.
#include "camera/lens_test_script.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "actuator_devices/stage_plant.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/lens_ctrl_ois.h"
#include "capture.h"
#include "heap_fill.h"
#include "stage_ois.h"
#include "yomble/iop_channel.h"

namespace {

struct Recorded : CLensScriptTarget {
  bool ApsCapable() const override { return aps; }
  bool ApsClosedLoop() const override { return aps; }
  bool OisPresent() const override { return ois; }
  void ApsPositionSet(int32_t p) override { log.push_back("aps " + std::to_string(p)); }
  void ApsActuatorSet(int16_t r) override { log.push_back("apsraw " + std::to_string(r)); }
  void ApsDisturbanceSet(bool in, int32_t v) override { log.push_back((in ? "apsin " : "apsout ") + std::to_string(v)); }
  void OisPositionSet(int32_t x, int32_t y) override {
    log.push_back("ois " + std::to_string(x) + " " + std::to_string(y));
  }
  void OisActuatorSet(int16_t x, int16_t y) override {
    log.push_back("oisraw " + std::to_string(x) + " " + std::to_string(y));
  }
  void OisDisturbanceSet(bool in, int32_t x, int32_t y) override {
    log.push_back((in ? "oisin " : "oisout ") + std::to_string(x) + " " + std::to_string(y));
  }
  bool aps = true, ois = true;
  std::vector<std::string> log;
};

int Load(CLensTestScript& s, std::string const& text, bool append = false) {
  return s.Load("LensDrv0", 0, text.data(), text.size(), append);
}

TEST(CameraLensTestScript, LinesBecomeCommands) {
  yomble::testing::CaptureLogger();
  struct {
    char const* text;
    uint32_t count;
    int32_t first[7];
  } const cases[] = {
      {"1 0 0 12.5\n", 1, {1, 0, 0, 3200, 0, 0, 0}},
      {"# a comment\n\n1 0 0 1\n", 1, {1, 0, 0, 256, 0, 0, 0}},
      {"/ also\r\n  \t2 0 0 0 -9999 -9999 300\r\n", 1, {2, 0, 0, 0, -9999, -9999, 300}},
      {"1 --5 +-5 x\n", 1, {1, -5 * 256, 5 * 256, 0, 0, 0, 0}},
      {"3 1.5 -0.25 0 7 8 9 10 11 12\n", 1, {3, 384, -64, 0, 7, 8, 9}},  // past eight numbers: ignored
      {"1 1 1 1\n4 0 0 0 5 5 5", 2, {1, 256, 256, 256, 0, 0, 0}},        // the last line has no terminator
      {"\n\n\n", 0, {}},
  };
  for (auto const& k : cases) {
    CLensTestScript s;
    ASSERT_EQ(Load(s, k.text), 0) << k.text;
    ASSERT_EQ(s.Count(), k.count) << k.text;
    if (k.count) {
      for (int w = 0; w < 7; ++w) EXPECT_EQ(s.Commands()[0].word[w], k.first[w]) << k.text << " word " << w;
    }
  }
  {
    // The eighth number is kept too (word 7), the ninth dropped.
    CLensTestScript eight;
    ASSERT_EQ(Load(eight, "3 1.5 -0.25 0 7 8 9 10 11 12\n"), 0);
    EXPECT_EQ(eight.Commands()[0].word[7], 10);
  }
  CLensTestScript s;
  ASSERT_EQ(Load(s, "1 1 1 1\n4 0 0 0 5 5 5"), 0);
  EXPECT_EQ(s.Commands()[1].word[0], 4);
  EXPECT_EQ(s.Commands()[1].word[6], 5);
}

// One line in both modes: fractions into floats (the loader's), or i32 as
// atoi reads them; a zero byte ends the line; another mode parses nothing.
TEST(CameraLensTestScript, ALineInBothModes) {
  std::string const line = "1 -2 +3 4.7 --5 x9 9x 99999999999 -99999999999";
  float f[9] = {};
  // The modes by their numbers: 10 fractions, 0 integers.
  ASSERT_EQ(CLensTestScript::ParseScriptCmd(line.data(), line.size(), f, 9, 10), 9);
  float const fractions[9] = {1, -2, 3, 4.7f, -5, 0, 0, 99999999999.0f, -99999999999.0f};
  for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(f[k], fractions[k]) << k;
  int32_t i[9] = {};
  ASSERT_EQ(CLensTestScript::ParseScriptCmd(line.data(), line.size(), i, 9, 0), 9);
  int32_t const integers[9] = {1, -2, 3, 4, 0, 0, 9, INT32_MAX, INT32_MIN};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(i[k], integers[k]) << k;
  EXPECT_EQ(CLensTestScript::ParseScriptCmd(line.data(), line.size(), i, 3, CLensTestScript::kParseIntegers), 3);
  EXPECT_EQ(CLensTestScript::ParseScriptCmd("# 1 2", 5, i, 9, CLensTestScript::kParseIntegers), 0);
  EXPECT_EQ(CLensTestScript::ParseScriptCmd(line.data(), line.size(), i, 9, 5), -1);
  std::string const cut("1 0 0 5\0 7 7", 12);
  EXPECT_EQ(CLensTestScript::ParseScriptCmd(cut.data(), cut.size(), f, 8, CLensTestScript::kParseFractions), 4);
  EXPECT_FLOAT_EQ(f[3], 5);
  // In a script a zero byte ends its line too: the rest up to the line feed
  // is not read.
  yomble::testing::CaptureLogger();
  CLensTestScript s;
  ASSERT_EQ(s.Load("LensDrv0", 0, "1 0 0 5\0junk\n", 13, false), 0);
  ASSERT_EQ(s.Count(), 1u);
  EXPECT_EQ(s.Commands()[0].word[3], 5 * 256);
}

// The text is read from a copy: with no heap for it the load is refused
// with -1 and its line, and the script loaded before stays as it was.
TEST(CameraLensTestScript, NoHeapForTheTextsCopyLeavesTheScript) {
  yomble::testing::CaptureLogger();
  CLensTestScript s;
  ASSERT_EQ(Load(s, "1 0 0 1\n"), 0);
  std::string text;
  for (int k = 0; k < 100; ++k) text += "1 0 0 2\n";
  std::vector<void*> const blocks = yomble::testing::HeapFilledTo(64);
  yomble::testing::Clear();
  int const r = Load(s, text);
  for (void* b : blocks) _yombleFree(b);
  EXPECT_EQ(r, -1);
  EXPECT_NE(yomble::testing::Captured().find("LensDrv0 ERROR: cannot allocate memory.\n"), std::string::npos);
  ASSERT_EQ(s.Count(), 1u);
  EXPECT_EQ(s.Commands()[0].word[3], 256);
}

// The data file's script on the driver: the loader's first line names the
// host's address and size, then a size or address of 0 is refused with
// both in the line; a text outside the shared window is never read.
TEST(CameraLensTestScript, TheDataFilesAddressAndSizeInTheLoadersLines) {
  yomble::testing::CaptureLogger();
  CLensCtrlDrv d("LensDrv0", nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  struct {
    uint32_t size, address;
    char const *first, *refused;
  } const cases[] = {
      {8, 0, "LensDrv0 ch 0, script 0 8 ", "LensDrv0 ERROR: ch 0, script parameters invalid 0 8\n"},
      {0, 0x1000, "LensDrv0 ch 0, script 1000 0 ", "LensDrv0 ERROR: ch 0, script parameters invalid 1000 0\n"},
  };
  for (auto const& c : cases) {
    yomble::testing::Clear();
    EXPECT_EQ(d.CmdAFTestScriptSet(c.size, c.address, false), -5) << c.first;
    std::string const log = yomble::testing::Captured();
    size_t const first = log.find(c.first), refused = log.find(c.refused);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(refused, std::string::npos) << log;
    EXPECT_LT(first, refused) << log;
  }
  IOProcessorWindowSet(0, 0);
  yomble::testing::Clear();
  EXPECT_EQ(d.CmdAFTestScriptSet(8, 0x1000, true), -5);
  EXPECT_NE(yomble::testing::Captured().find(
                "ERR: LensDrv0: script of 8 bytes at 0x1000 outside the shared window or too long: refused\n"),
            std::string::npos);
  EXPECT_EQ(d.TestScript().Count(), 0u);
}

TEST(CameraLensTestScript, MalformedLoadsAndStartsAreRefused) {
  yomble::testing::CaptureLogger();
  CLensTestScript s;
  std::string const big(CLensTestScript::kMaxText + 1, '1');
  struct {
    char const* what;
    char const* text;
    size_t size;
    int status;
  } const cases[] = {
      {"no text", nullptr, 10, -5},
      {"size 0", "1 0 0 1\n", 0, -5},
      {"larger than a script may be", big.data(), big.size(), -5},
  };
  for (auto const& k : cases) {
    yomble::testing::Clear();
    EXPECT_EQ(s.Load("LensDrv0", 0, k.text, k.size, false), k.status) << k.what;
    EXPECT_NE(yomble::testing::Captured().find("script parameters invalid"), std::string::npos) << k.what;
    EXPECT_EQ(s.Count(), 0u) << k.what;
  }
  // No commands: the start is refused and the script does not run.
  EXPECT_EQ(s.Control("LensDrv0", 1), 1);
  EXPECT_FALSE(s.Running());
  ASSERT_EQ(Load(s, "# only a comment\n"), 0);
  EXPECT_EQ(s.Control("LensDrv0", 1), 1);
  EXPECT_FALSE(s.Running());
  Recorded t;
  s.Run(t);
  EXPECT_TRUE(t.log.empty());
  EXPECT_EQ(s.Control("LensDrv0", 7), 1);  // not a control value
  // While running: no load, no clear; the script is untouched.
  ASSERT_EQ(Load(s, "1 0 0 1\n1 0 0 2\n"), 0);
  ASSERT_EQ(s.Control("LensDrv0", 1), 0);
  yomble::testing::Clear();
  EXPECT_EQ(Load(s, "1 0 0 9\n"), -2);
  EXPECT_EQ(s.Control("LensDrv0", 0), 1);
  EXPECT_NE(yomble::testing::Captured().find("LensDrv0 ERROR: Script is running, cannot clean.\n"), std::string::npos);
  EXPECT_EQ(s.Count(), 2u);
  EXPECT_EQ(s.Commands()[0].word[3], 256);
  EXPECT_EQ(s.Control("LensDrv0", 2), 0);
  EXPECT_EQ(s.Control("LensDrv0", 0), 0);
  EXPECT_EQ(s.Count(), 0u);
}

TEST(CameraLensTestScript, AStartedScriptRunsItsCommandsOnce) {
  yomble::testing::CaptureLogger();
  CLensTestScript s;
  ASSERT_EQ(Load(s, "1 1 2 3\n1 -1000 2 2\n2 0 0 0 -9999 -9999 300\n"), 0);
  ASSERT_EQ(Load(s, "3 1 1 1 -1000 -1000 4\n4 0.5 0.5 -1000 2 3 -1000\n", true), 0);
  EXPECT_EQ(s.Count(), 5u);
  Recorded t;
  ASSERT_EQ(s.Control("LensDrv0", 1), 0);
  for (int i = 0; i < 8; ++i) s.Run(t);
  EXPECT_FALSE(s.Running());
  std::vector<std::string> const expected = {
      "aps 768", "ois 256 512",            // code 1: both targets
      "aps 512",                           // the stabiliser X kept: no stabiliser target
      "apsraw 300",                        // the stabiliser's drives kept
      "apsout 256", "aps 1024", "oisout 256 256",  // code 3; the whole-unit stabiliser target kept
      "oisin 128 128", "ois 512 768",      // code 4; the focus values kept
  };
  EXPECT_EQ(t.log, expected);
  // A restart while running begins at the first command again.
  ASSERT_EQ(s.Control("LensDrv0", 1), 0);
  s.Run(t);
  ASSERT_EQ(s.Control("LensDrv0", 1), 0);
  EXPECT_NE(yomble::testing::Captured().find("LensDrv0 WARN: Script is running already, will restart.\n"),
            std::string::npos);
  EXPECT_EQ(s.Next(), 0u);
  // Without the servos a command does nothing to them.
  Recorded none;
  none.aps = none.ois = false;
  s.Run(none);
  EXPECT_TRUE(none.log.empty());
}

// The loader's lines as the host's log shows them: each load's count and
// the total, a new script over one not cleared, a load while running.
TEST(CameraLensTestScript, TheLoadersLines) {
  yomble::testing::CaptureLogger();
  CLensTestScript s;
  struct Case {
    char const* text;
    bool append;
    int status;
    char const* line;
    uint32_t count;
  } const cases[] = {
      {"1 0 0 1\n1 0 0 2\n1 0 0 3\n", false, 0, "CHA-LensDrv0: 3 commands loaded (total commands 3).\n", 3},
      {"2 0 0 0 0 0 1\n2 0 0 0 0 0 2\n", true, 0, "CHA-LensDrv0: 2 commands loaded (total commands 5).\n", 5},
      {"1 0 0 4\n", false, 0, "LensDrv0 ERROR: Script of ch 0 not cleared yet, will dump anyway.\n", 1},
  };
  for (Case const& c : cases) {
    yomble::testing::Clear();
    EXPECT_EQ(Load(s, c.text, c.append), c.status) << c.text;
    EXPECT_NE(yomble::testing::Captured().find(c.line), std::string::npos) << yomble::testing::Captured();
    EXPECT_EQ(s.Count(), c.count) << c.text;
  }
  ASSERT_EQ(s.Control("LensDrv0", 1), 0);
  yomble::testing::Clear();
  EXPECT_EQ(Load(s, "1 0 0 9\n", true), -2);
  EXPECT_NE(yomble::testing::Captured().find("LensDrv0 ERROR: Script of ch 0 is running, cannot load new script.\n"),
            std::string::npos);
  EXPECT_EQ(s.Count(), 1u);
}

// On the driver: property 0x730 starts the script, each servo sample runs
// one command on the stabiliser, the property reads the running flag.
TEST(CameraLensTestScript, TheDriverRunsTheScriptOnItsSamples) {
  yomble::testing::CaptureLogger();
  actdev::StagePlant stage;
  uint64_t now = 0;
  lenstest::StageOis dev(&stage, &now);
  CLensCtrlDrv d("LensDrv0", nullptr, nullptr, &dev, nullptr, nullptr, {0, 0}, 0, 1000, nullptr);
  ASSERT_EQ(d.OisModeSet(6), 0);
  std::string const text = "1 10 -10 0\n3 2 3 0 -1000 -1000 0\n";
  ASSERT_EQ(d.TestScriptLoad(text.data(), text.size(), false), 0);
  EXPECT_EQ(d.PropertyAccess(0x730, 1, true), 0);
  EXPECT_EQ(d.PropertyAccess(0x730, 0, false), 1);
  d.TimerEvent(nullptr, 0);
  d.I2CEvent(nullptr, 0);
  EXPECT_EQ(d.Ois()->TargetX(), 2560);
  EXPECT_EQ(d.Ois()->TargetY(), -2560);
  d.TimerEvent(nullptr, 0);
  d.I2CEvent(nullptr, 0);  // the output disturbance rides on the position the law sees
  EXPECT_EQ(d.PropertyAccess(0x730, 0, false), 0);
  sOisStepResult const r = d.Ois()->OisControlStep(0, 0);
  EXPECT_EQ(r.positionX, 512);
  EXPECT_EQ(r.positionY, 768);
  // A start with nothing loaded is refused.
  EXPECT_EQ(d.PropertyAccess(0x730, 0, true), 0);
  EXPECT_EQ(d.PropertyAccess(0x730, 1, true), 1);
  EXPECT_EQ(d.PropertyAccess(0x730, 0, false), 0);
}

}  // namespace
