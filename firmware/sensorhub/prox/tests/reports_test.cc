// The proximity report helpers: intervals and detection states by mode, the
// PKT mode's presence with its hysteresis, the status word in both formats
// and the A0 report's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "prox/reports.h"

namespace {

TEST(HeskerReports, IntervalsByMode) {
  const uint32_t want[16] = {0, 0, 50000, 16667, 13333, 13333, 333333, 16667, 0, 0, 0, 0, 0, 0, 0, 16667};
  for (uint8_t mode = 0; mode < 16; ++mode) {
    SCOPED_TRACE(int(mode));
    EXPECT_EQ(HeskerScanInterval(mode, 0), want[mode]);
    EXPECT_EQ(HeskerScanInterval(mode, 2), want[mode] == 0 ? 0u : 16667u);  // subscribers
  }
  EXPECT_EQ(HeskerScanInterval(200, 0), 0u);
}

TEST(HeskerReports, DetectionStates) {
  struct Case {
    uint8_t mode;
    bool present;
    uint16_t previous, override_setting, state;
  };
  const Case cases[] = {
      {0, true, 0, 0, 0},     {1, true, 0, 0, 0},    {2, true, 0, 0, 2},   {2, false, 2, 0, 0},
      {3, true, 0, 0, 1},     {4, true, 0, 0, 1},    {5, false, 1, 0, 1},  {5, true, 2, 0, 2},
      {6, true, 0, 0, 2},     {7, true, 0, 0, 16},   {15, true, 0, 0, 0},  {2, true, 0, 0x1001, 16},
      {2, false, 0, 0x0301, 3}, {2, true, 0, 0x0300, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.mode) << " " << c.present << " " << c.override_setting);
    EXPECT_EQ(HeskerDetectionState(c.mode, c.present, c.previous, c.override_setting), c.state);
  }
}

TEST(HeskerReports, SimplePresenceHasHysteresis) {
  struct Step {
    float x0;
    bool ratio, present;
  };
  const Step steps[] = {{900, false, false},  {1400, false, false}, {1501, false, true}, {1200, false, true},
                        {1000, false, true},  {999, false, false},  {1200, false, false}, {2000, true, false},
                        {2000, false, true},  {1800, true, false}};
  bool present = false;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.x0);
    present = HeskerSimplePresence(present, s.x0, s.ratio);
    EXPECT_EQ(present, s.present);
  }
}

TEST(HeskerReports, StatusWord) {
  const uint16_t errors[4] = {0x1201, 0x02, 0x303, 0xFF04};
  EXPECT_EQ(HeskerStatusWord(0, 7, 0x0A, 0x7F, 0x03, errors), 0x037F0A07u);
  EXPECT_EQ(HeskerStatusWord(0, 2, 0, 0xFF, 0, errors), 0x007F0002u);  // bit 23 is not a flag
  EXPECT_EQ(HeskerStatusWord(1, 7, 0x0A, 0x7F, 0x03, errors), 0x04030201u);
}

TEST(HeskerReports, TheDetectionStateReport) {
  uint8_t out[HESKER_A0_SIZE + 4];
  std::memset(out, 0xEE, sizeof out);
  HeskerA0 a0 = {};
  a0.state = 16;
  a0.range = 42;
  a0.x2 = 1.5f;
  a0.background = 2.5f;
  a0.rangeEstimate = 42.0f;
  a0.estimate = 3.5f;
  a0.tracked = 4.5f;
  a0.flags = 0x00400000;
  a0.mode = 7;
  HeskerBuildA0(out, 9, 0x00010207u, 0x1122334455667788ull, a0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
            (std::vector<uint8_t>{0xA0, 9, 0, 0, 0x07, 0x02, 0x01, 0x00, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22,
                                  0x11}));
  uint16_t state;
  int16_t range;
  float f[5];
  uint32_t flags;
  std::memcpy(&state, out + 16, 2);
  std::memcpy(&range, out + 18, 2);
  std::memcpy(f, out + 20, 20);
  std::memcpy(&flags, out + 40, 4);
  EXPECT_EQ(state, 16);
  EXPECT_EQ(range, 42);
  EXPECT_FLOAT_EQ(f[0], 1.5f);
  EXPECT_FLOAT_EQ(f[1], 2.5f);
  EXPECT_FLOAT_EQ(f[2], 42.0f);
  EXPECT_FLOAT_EQ(f[3], 3.5f);
  EXPECT_FLOAT_EQ(f[4], 4.5f);
  EXPECT_EQ(flags, 0x00400000u);
  EXPECT_EQ(out[44], 7);
  EXPECT_EQ(out[45], 0);
  EXPECT_EQ(out[47], 0);
  EXPECT_EQ(out[48], 0xEE);  // nothing past the report
}

TEST(HeskerReports, StateReportAccountsTimeAndEntries) {
  HeskerStateReport r;
  r.change(HeskerStateIndex(2, true), 100);   // MON_ECE
  r.change(HeskerStateIndex(2, true), 150);   // the same state: time only
  r.change(HeskerStateIndex(4, false), 400);  // TRIGGRD
  r.change(HeskerStateIndex(2, true), 450);
  r.change(99, 500);                          // past the table: nothing
  uint64_t t = 0;
  uint32_t n = 0;
  ASSERT_TRUE(r.read(7, 1000, &t, &n));
  EXPECT_EQ(std::string(kHeskerStateNames[7]), "MON_ECE");
  EXPECT_EQ(t, 300u + 550u);  // 100..400 and 450..1000, accounted up to the read
  EXPECT_EQ(n, 2u);
  ASSERT_TRUE(r.read(9, 1000, &t, &n));
  EXPECT_EQ(t, 50u);
  EXPECT_EQ(n, 1u);
  ASSERT_TRUE(r.read(0, 1000, &t, &n));
  EXPECT_EQ(t, 100u);  // OFF from 0
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(r.read(11, 1000, &t, &n));
}

TEST(HeskerReports, StateIndexByModeAndEce) {
  struct Case {
    uint8_t mode;
    bool ece;
    const char* name;
  };
  const Case cases[] = {{0, true, "OFF"},     {1, false, "OFF"},      {2, true, "MON_ECE"}, {2, false, "MON_FULL"},
                        {3, true, "ACT_ECE"}, {3, false, "ACT_FULL"}, {4, true, "TRIGGRD"}, {5, false, "HIFREQ"},
                        {6, true, "LOW_ECE"}, {6, false, "LOW_FULL"}, {7, true, "PKT_ECE"}, {7, false, "PKT_FULL"},
                        {15, false, "OFF"}};
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(kHeskerStateNames[HeskerStateIndex(c.mode, c.ece)]), c.name) << int(c.mode) << c.ece;
  }
}

}  // namespace
