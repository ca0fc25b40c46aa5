#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "camera/ic_inputs.h"
#include "capture.h"
#include "ic_test_support.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace {

using yomble::testing::Captured;
using camera::ic_testing::RunBody;


// Each parameter message's buffer comes with the pipe's reference; the
// hold keeps it and the filter's own retain, and gives both back when the
// next one comes.
TEST(CameraICInputs, ParameterBufferIsDoubleHeldAndReusedWithoutChangingItsCount) {
  RunBody([] {
    uint32_t const sizes[1] = {64}, aligns[1] = {64}, strides[1] = {0};
    auto* pool = new CBufferPoolStatic("Param", nullptr, 2, 1, sizes, aligns, strides);
    CICParamHold hold;
    EXPECT_EQ(hold.Arrive(nullptr), nullptr);  // nothing held, nothing given: ignored
    CBuffer* a = pool->Get(0);
    EXPECT_EQ(hold.Arrive(a), a);
    EXPECT_EQ(a->GetRetain(), 2);
    EXPECT_TRUE(hold.DoubleHeld());
    // No buffer: the held one again, two retains in and two releases out.
    EXPECT_EQ(hold.Arrive(nullptr), a);
    EXPECT_EQ(a->GetRetain(), 2);
    CBuffer* b = pool->Get(0);
    EXPECT_EQ(hold.Arrive(b), b);
    EXPECT_EQ(pool->BufferInPoolGet(), 1);  // a went back
    EXPECT_EQ(b->GetRetain(), 2);
    hold.Release();
    EXPECT_EQ(pool->BufferInPoolGet(), 2);
    EXPECT_EQ(hold.Held(), nullptr);
    hold.Release();  // nothing held: nothing happens
    delete pool;
  });
}

TEST(CameraICInputs, InitialExposureMessage) {
  uint32_t w[4] = {(2u << 28) | (5u << 16) | 0x0180, (7680u << 16) | 33000, 11, 0};
  sICInitialExposure e;
  ASSERT_EQ(CICInitialExposureParse(w, sizeof w, &e), 0);
  EXPECT_TRUE(e.given);
  EXPECT_EQ(e.analogGain, 0x180);
  EXPECT_EQ(e.strobeType, 5);
  EXPECT_EQ(e.exposureUs, 33000);
  EXPECT_EQ(e.frameRate, 7680);
  EXPECT_EQ(e.words[0], 11u);
  EXPECT_EQ(e.mode, 3u);
  w[3] = 1;
  ASSERT_EQ(CICInitialExposureParse(w, sizeof w, &e), 0);
  EXPECT_EQ(e.mode, 6u);
  EXPECT_EQ(CICExposureMessage::Type(w[0]), 2u);
  EXPECT_EQ(CICExposureMessage::Value(w[0]), 0x50180u);
  // Short or missing messages change nothing.
  sICInitialExposure untouched;
  EXPECT_EQ(CICInitialExposureParse(w, 15, &untouched), -1);
  EXPECT_EQ(CICInitialExposureParse(nullptr, 16, &untouched), -1);
  EXPECT_EQ(CICInitialExposureParse(w, 16, nullptr), -1);
  EXPECT_FALSE(untouched.given);
}

TEST(CameraICInputs, ResumeBeforeThePauseTookEffectOnlyCancelsIt) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  for (uint8_t state : {1, 2, 3}) {
    CICStreamPause p;
    p.state = state;
    p.pauseTime = 600;
    CICStreamPause::sResume r = p.Message("IC", 1, 1000, 0);
    EXPECT_FALSE(r.restart) << int(state);
    EXPECT_EQ(p.state, CICStreamPause::kRunning);
    EXPECT_EQ(p.pauseTime, 600u);  // the pause's own record is left alone
  }
  CICStreamPause p;
  p.Message("IC", 0, 60, 0x80000000u);
  EXPECT_EQ(p.state, CICStreamPause::kRequested);
  p.Message("IC", 0, 70, 0x80000000u);  // already asked: once
  EXPECT_EQ(Captured(), "IC AE pause stream @ 60\n");
}

// A resume less than the delay after the pause waits for the rest plus
// 0.9 ms, in whole milliseconds, and the restart is always printed then.
TEST(CameraICInputs, EarlyResumeWaitsForTheRestOfTheDelay) {
  yomble::testing::CaptureLogger();
  struct Case {
    uint64_t remaining;  // time codes
    uint32_t waitMs;
  } const cases[] = {{12300, 2}, {12900, 3}, {1, 0}, {6000, 1}};
  for (auto const& c : cases) {
    yomble::testing::Clear();
    CICStreamPause p;
    p.state = CICStreamPause::kPaused;
    p.pauseTime = 6000000;
    p.resumeDelay = 50;  // 5 ms = 30000 time codes
    p.mainState = 10;
    uint64_t now = p.pauseTime + 30000 - c.remaining;
    CICStreamPause::sResume r = p.Message("IC", 1, now, 0);
    EXPECT_TRUE(r.restart);
    EXPECT_EQ(r.waitMs, c.waitMs) << c.remaining;
    EXPECT_EQ(r.pausedFor, now - 6000000);
    EXPECT_EQ(p.state, CICStreamPause::kRunning);
    EXPECT_EQ(p.pauseTime, 0u);
    EXPECT_EQ(p.resumeDelay, 0);
    EXPECT_NE(Captured().find("IC stream pause too short @ 1000000 - "), std::string::npos) << Captured();
    EXPECT_NE(Captured().find(", min 5000 uS\nIC AE stream restarted 10 @ "), std::string::npos) << Captured();
  }
  // Late enough: no wait and, without the debug bit, nothing printed.
  yomble::testing::Clear();
  CICStreamPause p;
  p.state = CICStreamPause::kPaused;
  p.pauseTime = 600;
  p.resumeDelay = 1;
  CICStreamPause::sResume r = p.Message("IC", 1, 1200, 0);
  EXPECT_TRUE(r.restart);
  EXPECT_EQ(r.waitMs, 0u);
  EXPECT_EQ(Captured(), "");
  // No pause time: nothing to count or wait for.
  p.state = CICStreamPause::kPaused;
  r = p.Message("IC", 1, 5000, 0x80000000u);
  EXPECT_EQ(r.pausedFor, 0u);
  EXPECT_EQ(Captured(), "IC AE stream restarted 0 @ 833\n");
}

// A requested pause advances a state a frame, and at the third start of
// frame stops the watchdog, asks for the stand-by and keeps the delay a
// resume must respect.
TEST(CameraICInputs, PauseTakesEffectAtTheThirdStartOfFrameWithItsResumeDelay) {
  yomble::testing::CaptureLogger();
  uint32_t period = CICFramePeriodUs(7680);
  EXPECT_EQ(period, 33333u);
  struct Case {
    uint32_t elapsedUs;
    uint16_t delay;  // 100-us units
    bool big;
  } const cases[] = {
      {5000, 293, false},    // (33333 - 5000 + 1000) / 100
      {20000, 476, false},   // (2 x 33333 - 20000 + 1000) / 100
      {32333, 7, true},      // at the period less 1 ms: the delay is left as it was
      {9999, 243, false},
  };
  for (auto const& c : cases) {
    yomble::testing::Clear();
    CICStreamPause p;
    p.resumeDelay = 7;
    uint64_t sofUs = 1000000;
    EXPECT_TRUE(p.AtStartOfFrame("IC", sofUs * 6, sofUs, period, false, 0).restartWatchdog);
    EXPECT_FALSE(p.AtStartOfFrame("IC", sofUs * 6, sofUs, period, true, 0).restartWatchdog);  // replay
    p.Message("IC", 0, sofUs * 6, 0);
    for (int i = 0; i < 2; ++i) {
      CICStreamPause::sStep s = p.AtStartOfFrame("IC", sofUs * 6, sofUs, period, false, 0x80000000u);
      EXPECT_FALSE(s.standby || s.stopWatchdog || s.restartWatchdog);
    }
    EXPECT_EQ(p.state, 3);
    uint64_t now = (sofUs + c.elapsedUs) * 6;
    CICStreamPause::sStep s = p.AtStartOfFrame("IC", now, sofUs, period, false, 0x80000000u);
    EXPECT_TRUE(s.standby);
    EXPECT_TRUE(s.stopWatchdog);
    EXPECT_EQ(p.state, CICStreamPause::kPaused);
    EXPECT_EQ(p.pauseTime, now);
    EXPECT_EQ(p.resumeDelay, c.delay) << c.elapsedUs;
    std::string big = "a big delay(";
    big += std::to_string(c.elapsedUs);
    big += " us) occured in stream pause!\n";
    EXPECT_EQ(Captured().find(big) != std::string::npos, c.big) << Captured();
    EXPECT_EQ(Captured().find("a big delay(") != std::string::npos, c.big) << Captured();
    EXPECT_NE(Captured().find("IC stream stopping 0 @ 1000000 fl 33333\n"), std::string::npos) << Captured();
    EXPECT_NE(Captured().find("IC stream pause state 2 @ 1000000\nIC stream pause state 3 @ 1000000\n"),
              std::string::npos);
  }
}

TEST(CameraICInputs, CoolDownBucketsByPauseLength) {
  struct Case {
    uint64_t length;
    int bucket;
  } const cases[] = {{600000, 0}, {600001, 1}, {1500000, 1}, {1500001, 2}, {2400000, 2}, {2400001, 3}};
  for (auto const& c : cases) {
    CICStreamPause p;
    p.state = CICStreamPause::kPaused;
    p.pauseTime = 1000;
    p.Message("IC", 1, 1000 + c.length, 0);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(p.coolDown[b], b == c.bucket ? 1 : 0) << c.length << " " << b;
    p.CoolDownCount(5000);  // no pause time any more: nothing counted
    EXPECT_EQ(p.coolDown[c.bucket], 1);
  }
}

TEST(CameraICInputs, WatchdogPeriodAndSifErrorEscalation) {
  EXPECT_EQ(CICWatchdogPeriodMs(4, 7680), 132u);  // 4 x (256000 / 7680 = 33)
  EXPECT_EQ(CICWatchdogPeriodMs(4, 15360), 64u);
  EXPECT_EQ(CICWatchdogPeriodMs(4, 0), 0u);  // no rate: not armed
  EXPECT_EQ(CICFramePeriodUs(0), 0u);
  CICSifErrors e;
  int raised = 0;
  for (int i = 1; i <= 300; ++i) {
    bool r = e.Count();
    EXPECT_EQ(r, i == 128 || i == 256) << i;
    raised += r;
  }
  EXPECT_EQ(raised, 2);
  EXPECT_EQ(e.Total(), 300u);
}

}  // namespace
