// Mains flicker detection against scripted row columns: bands of a 100 Hz
// light that drift from frame to frame, under an exposure that holds whole
// periods of the 120 Hz light assumed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/ae_flicker.h"

namespace {

// 46.7 MHz, 2348 clocks a line: 198 lines per 100 Hz period, 165 per 120 Hz.
constexpr unsigned kClock = 46700000, kLine = 2348, kHeight = 768;
constexpr uint32_t kExposure60 = 8333;   // one 120 Hz period
constexpr uint32_t kExposure50 = 10000;  // one 100 Hz period

// 32 rows of a window of 768 lines lit by a light of `periodLines` lines,
// its phase moved by `phase` periods.
std::vector<unsigned> Bands(double phase, double periodLines = 198.0, double amplitude = 200.0) {
  std::vector<unsigned> rows(32);
  for (unsigned i = 0; i < 32; ++i) {
    double const line = (i + 0.5) * kHeight / 32.0;
    rows[i] = static_cast<unsigned>(1000.0 + amplitude * std::sin(2 * M_PI * (line / periodLines + phase)));
  }
  return rows;
}

struct Detector {
  CFlickerDetection d{"AE00AntiFlicker00", nullptr, kAntiFlicker60Hz, 7};
  Detector() { d.Config(kClock, kLine); }
  unsigned Frame(std::vector<unsigned> rows, uint32_t exposure = kExposure60, unsigned hint = 0) {
    return d.Process(rows.data(), static_cast<int>(rows.size()), kHeight, exposure, hint);
  }
};

TEST(CameraAEFlicker, NineDriftingFramesOfHundredHertzBandsSwitchTheAnswerToFifty) {
  Detector t;
  EXPECT_EQ(t.Frame(Bands(0)), 60u);  // primes the previous rows only
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(t.Frame(Bands(0.3 * i)), 60u) << "frame " << i;
    EXPECT_EQ(t.d.ConsecutiveFrames(), i);
  }
  EXPECT_EQ(t.Frame(Bands(2.7)), 50u);
  EXPECT_EQ(t.d.Mode(), kAntiFlicker50Hz);
  EXPECT_EQ(t.d.Score(), CFlickerDetection::kScoreReset);
  EXPECT_EQ(t.d.ConsecutiveFrames(), 0);
}

TEST(CameraAEFlicker, ScoreFollowsTheHalvingAndTheGrowth) {
  Detector t;
  t.Frame(Bands(0));
  uint32_t expected = CFlickerDetection::kScoreReset;
  for (int i = 1; i <= 8; ++i) {
    t.Frame(Bands(0.3 * i));
    expected = expected / 2 + 2048;
    EXPECT_EQ(t.d.Score(), expected) << i;
  }
  EXPECT_EQ(expected, 4240u);  // the ninth halving gives 4168, at most 4178
  // A regular frame (the bands stand still) pushes the score back:
  // 1.75 x score - 3072.
  t.Frame(Bands(0.3 * 8));
  EXPECT_EQ(t.d.Score(), ((4240u * 7168 - 0x1C00000u) >> 12) + 4096);
  EXPECT_EQ(t.d.ConsecutiveFrames(), 0);
}

TEST(CameraAEFlicker, EightFlickeringFramesAndOneRegularDoNotSwitch) {
  Detector t;
  t.Frame(Bands(0));
  for (int i = 1; i <= 8; ++i) t.Frame(Bands(0.3 * i));
  EXPECT_EQ(t.Frame(Bands(2.4)), 60u);  // regular: the same bands as before, no difference
  EXPECT_EQ(t.Frame(Bands(2.7)), 60u);
  EXPECT_EQ(t.d.Mode(), kAntiFlicker60Hz);
}

TEST(CameraAEFlicker, HintsAndExposuresThatRestartTheEvidence) {
  struct Case {
    char const* what;
    eCAEAntiFlickeringMode mode;
    uint32_t exposure;
    unsigned hint;
    unsigned answer;
    bool detects;  // the frame after the priming one still counts evidence
  };
  Case const cases[] = {
      {"hint 50 while 60 switches at once", kAntiFlicker60Hz, kExposure60, 50, 50, false},
      {"hint 60 while 50 switches at once", kAntiFlicker50Hz, kExposure50, 60, 60, false},
      {"hint equal to the mode changes nothing", kAntiFlicker60Hz, kExposure60, 60, 60, true},
      {"hint of anything else is none", kAntiFlicker60Hz, kExposure60, 55, 60, true},
      {"10000 us at 50 Hz holds one period", kAntiFlicker50Hz, 10000, 0, 50, true},
      {"10100 us at 50 Hz restarts", kAntiFlicker50Hz, 10100, 0, 50, false},
      {"an exposure shorter than half a period restarts", kAntiFlicker60Hz, 3000, 0, 60, false},
  };
  for (Case const& c : cases) {
    CFlickerDetection d{"F", nullptr, c.mode, 7};
    d.Config(kClock, kLine);
    // Rows banded by the other light, so that a detection counts.
    double const period = c.mode == kAntiFlicker60Hz ? 198.0 : 165.0;
    auto rows = Bands(0, period);
    d.Process(rows.data(), 32, kHeight, c.exposure, 0);
    rows = Bands(0.3, period);
    EXPECT_EQ(d.Process(rows.data(), 32, kHeight, c.exposure, c.hint), c.answer) << c.what;
    if (c.detects) {
      EXPECT_EQ(d.ConsecutiveFrames(), 1) << c.what;
    } else {
      EXPECT_EQ(d.Score(), CFlickerDetection::kScoreReset) << c.what;
    }
  }
}

TEST(CameraAEFlicker, ImplausibleBandCountsAndAMissingClock) {
  // Bands far wider than the window give too few crossings: implausible.
  for (bool checked : {true, false}) {
    Detector t;
    if (checked) t.d.Tune({9, 0, 1});
    EXPECT_EQ(t.d.CheckValid(), checked);
    t.Frame(Bands(0));
    t.Frame(Bands(0.3));
    t.Frame(Bands(0.6));
    t.Frame(Bands(0, 3000.0));
    uint32_t const score = t.d.Score();
    t.Frame(Bands(0.1, 3000.0));
    if (checked) {
      EXPECT_EQ(t.d.Score(), score) << "an implausible frame keeps the score when checked";
    } else {
      EXPECT_GT(t.d.Score(), score) << "an implausible frame pushes the score back";
    }
  }
  {
    CFlickerDetection d{"F", nullptr, kAntiFlicker60Hz, 7};  // no clock, no line length
    for (int i = 0; i < 12; ++i) {
      auto rows = Bands(0.3 * i);
      EXPECT_EQ(d.Process(rows.data(), 32, kHeight, kExposure60, 0), 60u);
      EXPECT_EQ(d.ConsecutiveFrames(), 0);
    }
  }
}

TEST(CameraAEFlicker, RowCountsBeyondTheCapacityAndDegenerateInput) {
  Detector t;
  std::vector<unsigned> many(200, 1000);
  EXPECT_EQ(t.d.Process(many.data(), 200, kHeight, kExposure60, 0), 60u);
  EXPECT_EQ(t.d.Capacity(), 200);
  EXPECT_EQ(t.d.Process(nullptr, 32, kHeight, kExposure60, 0), 60u);
  EXPECT_EQ(t.d.Process(many.data(), -5, kHeight, kExposure60, 0), 60u);
  std::vector<unsigned> two = {5, 6};
  EXPECT_EQ(t.d.Process(two.data(), 2, kHeight, kExposure60, 0), 60u);
  std::vector<unsigned> big(32, 0xFFFFFFFFu);
  EXPECT_EQ(t.d.Process(big.data(), 32, kHeight, kExposure60, 0), 60u);
  EXPECT_EQ(t.d.Process(big.data(), 32, 0xFFFFFF80u, 0xFFFFFFFFu, 0), 60u);
}

}  // namespace
