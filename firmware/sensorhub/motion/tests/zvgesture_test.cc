// The gesture control service: its commands checked against their lengths,
// the hint queue (15 at most, emptied by a zero hint), due hints reported
// in order on the accelerometer's samples, code 1 always and the others
// only while the host's endpoint is powered, a repeated code dropped, and
// the trace events of the commands and reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Kavren/status.h"
#include "kernel_test.h"
#include "motion/zvgesture.h"

namespace {

class ZvGesture : public zvtest::MotionKernelTest {};

struct Reports {
  std::vector<std::vector<uint8_t>> all;
  static void Take(void* self, const uint8_t* r, uint32_t n, uint32_t flags) {
    EXPECT_EQ(flags, 0x70002u);
    static_cast<Reports*>(self)->all.emplace_back(r, r + n);
  }
};

std::vector<uint8_t> Hint(uint8_t code, uint64_t delay) {
  std::vector<uint8_t> c = {3, code};
  c.resize(10);
  std::memcpy(&c[2], &delay, 8);
  return c;
}

uint32_t Send(ZVGestureService* s, const std::vector<uint8_t>& c, uint32_t* accepted = nullptr, uint64_t room = 4) {
  uint8_t out[4] = {};
  const uint32_t st = s->handleCommand(32, c.empty() ? nullptr : c.data(), c.size(), out, &room);
  if (accepted != nullptr) std::memcpy(accepted, out, 4);
  return st;
}

TEST_F(ZvGesture, CommandsAreCheckedAgainstTheirLengths) {
  Exec([&] {
    ZVGestureService s;
    struct Case {
      const char* name;
      std::vector<uint8_t> bytes;
      uint32_t status;
    };
    const Case cases[] = {
        {"command 5 of 3 bytes", {5, 2, 0}, KAVREN_UNSUPPORTED},
        {"command 1 of 5 bytes (never taken)", {1, 0, 0, 0, 0}, KAVREN_UNSUPPORTED},
        {"command 2 of 16 bytes", std::vector<uint8_t>(16, 2), KAVREN_UNSUPPORTED},
        {"command 4 of 4 bytes", {4, 0, 0, 0}, KAVREN_UNSUPPORTED},
        {"command 6 of 8 bytes", {6, 0, 0, 0, 0, 0, 0, 0}, KAVREN_UNSUPPORTED},
        {"command 3 of 9 bytes", {3, 1, 0, 0, 0, 0, 0, 0, 0}, KAVREN_UNSUPPORTED},
        {"command 7", {7, 0, 0, 0}, KAVREN_UNSUPPORTED},
        {"empty", {}, KAVREN_UNSUPPORTED},
        {"command 5", {5, 2, 1, 0}, KAVREN_OK},
    };
    for (const Case& k : cases) EXPECT_EQ(Send(&s, k.bytes), k.status) << k.name;
    EXPECT_EQ(s.mode(), 2);
    EXPECT_EQ(s.queued(), 0u);
    uint64_t room = 4;
    EXPECT_EQ(s.handleCommand(33, Hint(1, 0).data(), 10, nullptr, &room), KAVREN_UNSUPPORTED);
    EXPECT_EQ(s.queued(), 0u);
    uint8_t d[21];
    uint64_t n = 0;
    EXPECT_EQ(s.query(d, 20, &n), KAVREN_TOO_LONG);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s.query(d, 21, &n), KAVREN_OK);
    EXPECT_EQ(d[4], 3);
    EXPECT_EQ(d[17], 0x10);
  });
}

TEST_F(ZvGesture, HintQueueAndReports) {
  Exec([&] {
    ZVGestureService s;
    Reports r;
    s.hostSink = &Reports::Take;
    s.hostSinkContext = &r;
    uint32_t accepted = 9;
    for (int i = 0; i < 15; ++i) {
      ASSERT_EQ(Send(&s, Hint(static_cast<uint8_t>(2 + i % 2), 1000), &accepted), KAVREN_OK);
      EXPECT_EQ(accepted, 1u) << i;
    }
    EXPECT_EQ(Send(&s, Hint(3, 1000), &accepted), KAVREN_OK);
    EXPECT_EQ(accepted, 0u);  // the 16th
    EXPECT_EQ(s.queued(), 15u);
    EXPECT_EQ(Send(&s, Hint(0, 0), &accepted), KAVREN_OK);
    EXPECT_EQ(accepted, 1u);
    EXPECT_EQ(s.queued(), 0u);
    // A reply buffer too small for the flag: taken, nothing answered.
    uint64_t room = 3;
    uint8_t out[4];
    EXPECT_EQ(s.handleCommand(32, Hint(1, 0).data(), 10, out, &room), KAVREN_OK);
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(s.queued(), 1u);
    Send(&s, Hint(0, 0));

    // Due in order; code 1 goes out unpowered, code 3 only powered; the
    // same code twice is dropped.
    const uint64_t now = KAVREN_get_current_timestamp();
    Send(&s, Hint(1, 10000));
    Send(&s, Hint(1, 10000));
    Send(&s, Hint(3, 10000));
    s.onSample(now + 5000);
    EXPECT_TRUE(r.all.empty());
    s.onSample(now + 40000);
    ASSERT_EQ(r.all.size(), 1u);
    EXPECT_EQ(r.all[0], (std::vector<uint8_t>{6, 1, 0, 0, 0, 0, 0, 0}));
    // Code 3 was the last notification (not sent, unpowered): a 3 again is
    // dropped, a 2 goes out now that the endpoint is powered.
    s.setEndpointPower(nullptr, 1);
    Send(&s, Hint(3, 0));
    Send(&s, Hint(2, 0));
    Send(&s, Hint(1, 0));
    s.onSample(KAVREN_get_current_timestamp() + 1);
    ASSERT_EQ(r.all.size(), 3u);
    EXPECT_EQ(r.all[1], (std::vector<uint8_t>{6, 2, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(r.all[2][1], 1);
  });
}

// A hint whose delay reaches past the clock's end (from the due time of
// the hint before it) is queued but never due, nor is one queued after it.
TEST_F(ZvGesture, AHintDueBeyondTheClockNeverComes) {
  Exec([&] {
    ZVGestureService s;
    Reports r;
    s.hostSink = &Reports::Take;
    s.hostSinkContext = &r;
    s.setEndpointPower(nullptr, 1);
    uint32_t accepted = 0;
    EXPECT_EQ(Send(&s, Hint(2, 1000), &accepted), KAVREN_OK);
    EXPECT_EQ(Send(&s, Hint(1, UINT64_MAX), &accepted), KAVREN_OK);
    EXPECT_EQ(accepted, 1u);
    EXPECT_EQ(Send(&s, Hint(3, 10), &accepted), KAVREN_OK);
    s.onSample(KAVREN_get_current_timestamp() + 1000000);
    ASSERT_EQ(r.all.size(), 1u);
    EXPECT_EQ(r.all[0][1], 2);
    EXPECT_EQ(s.queued(), 2u);
    s.onSample(UINT64_MAX);  // the end of time: both due
    ASSERT_EQ(r.all.size(), 3u);
    EXPECT_EQ(r.all[1][1], 1);
    EXPECT_EQ(r.all[2][1], 3);
    EXPECT_EQ(s.queued(), 0u);
  });
}

// The accelerometer's samples feed the pre-detector: flat on the table,
// then raised in a quarter second to a 50-degree viewing tilt about x and
// held, the service
// reports the start (4) and the detection (1) with their poses.
TEST_F(ZvGesture, RaiseToViewFromTheAccelerometer) {
  std::vector<std::vector<uint32_t>> events;
  Exec([&] {
    zvtest::TraceQueue queue;
    ZVGestureService s;
    Reports r;
    s.hostSink = &Reports::Take;
    s.hostSinkContext = &r;
    s.setEndpointPower(nullptr, 1);
    uint64_t t = 1000000;
    auto feed = [&](float deg, int n) {
      const float p = deg / 57.29578f;
      for (int i = 0; i < n; ++i, t += 10000) s.onMotion(ZVAccelRecord{0.0f, std::sin(p), -std::cos(p), t});
    };
    feed(0.0f, 120);
    EXPECT_TRUE(r.all.empty());
    for (int i = 1; i <= 25; ++i) feed(2.0f * i, 1);
    feed(50.0f, 80);
    ASSERT_GE(r.all.size(), 2u);
    EXPECT_EQ(r.all[0], (std::vector<uint8_t>{6, 4, 1, r.all[0][3], 1, 1, 0, 0}));
    EXPECT_EQ(r.all[1][1], 1);
    EXPECT_EQ(r.all[1][2], 1);  // from flat
    EXPECT_EQ(r.all[1][3], 1);  // to a tilt about x
    EXPECT_EQ(s.detector().machine.current, 2);
    events = queue.Take();
    // Mode 7 clears the gesture state, the detector's with it.
    uint8_t mode7[4] = {5, 7, 0, 0};
    uint64_t room = 0;
    EXPECT_EQ(s.handleCommand(32, mode7, 4, nullptr, &room), KAVREN_OK);
    EXPECT_EQ(s.detector().machine.current, 0);
  });
  // Each notification's trace event from the detector (1281, its code),
  // then the service's report attempt, and for the detection its 1025
  // with the notification's mode and poses.
  ASSERT_GE(events.size(), 5u);
  events.resize(5);
  const uint32_t end = events[3][5];
  const std::vector<std::vector<uint32_t>> expected = {
      {0x0C010503, 4, 1281, 0, 0, 0, 0}, {0x0C010503, 1, 1281, 0, 0, 0, 0},
      {0x0C010503, 1, 1281, 0, 0, 0, 0}, {0x0C010403, 1, 1025, 1, 1, end, 0},
      {0x0C010503, 1, 1281, 1, 0, 0, 0},
  };
  EXPECT_EQ(events, expected);
  EXPECT_EQ(end, 1u);  // a tilt about x
}

// The confirm check measures from the gesture's start: raised from flat
// in a quarter second and held, a viewing tilt of 50 degrees is detected
// (1) while one standing about upright (80 degrees, within 2 s of the
// start) is cancelled (7) and the detector goes back to idle.
TEST_F(ZvGesture, TheConfirmCheckMeasuresFromTheGesturesStart) {
  struct Case {
    float tilt;
    std::vector<uint8_t> codes;
    uint8_t state;
  };
  const Case cases[] = {{50.0f, {4, 1}, 2}, {80.0f, {4, 7}, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tilt);
    Exec([&] {
      ZVGestureService s;
      Reports r;
      s.hostSink = &Reports::Take;
      s.hostSinkContext = &r;
      s.setEndpointPower(nullptr, 1);
      uint64_t t = 1000000;
      auto feed = [&](float deg, int n) {
        const float p = deg / 57.29578f;
        for (int i = 0; i < n; ++i, t += 10000) s.onMotion(ZVAccelRecord{0.0f, std::sin(p), -std::cos(p), t});
      };
      feed(0.0f, 120);
      for (int i = 1; i <= 25; ++i) feed(k.tilt * i / 25.0f, 1);
      feed(k.tilt, 80);
      std::vector<uint8_t> codes;
      for (const auto& report : r.all) codes.push_back(report[1]);
      EXPECT_EQ(codes, k.codes);
      EXPECT_EQ(s.detector().machine.current, k.state);
      EXPECT_EQ(s.detector().referenceTime, 0u);  // used by the check, then cleared
    });
  }
}

// The trace events as the host reads them from the profile queue (the
// trace profiler's class 1, bit n code n x 256 + 1): command 5 taken (257,
// mode and options), a code-1 report (1025, the code, mode, start and end
// poses, as the notification's log line) and every report attempt (1281,
// the power flag and whether the code was 1), sent or not. A refused
// command and a repeated code record none.
TEST_F(ZvGesture, TraceEventsReachTheProfileQueue) {
  std::vector<std::vector<uint32_t>> events;
  Exec([&] {
    zvtest::TraceQueue queue;
    ZVGestureService s;
    EXPECT_EQ(Send(&s, {5, 2, 1}), KAVREN_UNSUPPORTED);
    EXPECT_EQ(Send(&s, {5, 2, 1, 9, 9}), KAVREN_UNSUPPORTED);
    uint64_t room = 4;
    const uint8_t mode[4] = {5, 2, 1, 0};
    EXPECT_EQ(s.handleCommand(33, mode, 4, nullptr, &room), KAVREN_UNSUPPORTED);
    EXPECT_EQ(Send(&s, {5, 6, 3, 0}), KAVREN_OK);
    const uint64_t t = KAVREN_get_current_timestamp() + 1000;
    Send(&s, Hint(1, 0));
    Send(&s, Hint(1, 0));  // the same code again: dropped
    Send(&s, Hint(3, 0));  // unpowered: attempted, not sent
    s.onSample(t);
    s.setEndpointPower(nullptr, 1);
    Send(&s, Hint(2, 0));
    s.onSample(t + 1);
    const uint8_t detection[4] = {1, 2, 8, 1};  // code, start pose, end pose, mode
    s.notify(detection, t + 2);
    events = queue.Take();
  });
  const std::vector<std::vector<uint32_t>> expected = {
      {0x0C010103, 6, 257, 3, 0, 0, 0},   // mode 6, options 3
      {0x0C010403, 1, 1025, 0, 0, 0, 0},  // code 1 (a hint: mode and poses 0)
      {0x0C010503, 0, 1281, 1, 0, 0, 0},  // unpowered, code 1
      {0x0C010503, 0, 1281, 0, 0, 0, 0},  // unpowered, code 3
      {0x0C010503, 1, 1281, 0, 0, 0, 0},  // powered, code 2
      {0x0C010403, 1, 1025, 1, 2, 8, 0},  // a detection: mode 1, from pose 2 to 8
      {0x0C010503, 1, 1281, 1, 0, 0, 0},
  };
  EXPECT_EQ(events, expected);
}

// Control mode 5 with options 0 clears the gesture state (a repeated code
// goes out again) only when the newest sample is more than 999,999 us
// after the last gesture.
TEST_F(ZvGesture, ModeFiveClearsOnlyAfterAQuietSecond) {
  for (uint64_t quiet : {999999ull, 1000000ull}) {
    SCOPED_TRACE(quiet);
    Exec([&] {
      ZVGestureService s;
      Reports r;
      s.hostSink = &Reports::Take;
      s.hostSinkContext = &r;
      s.setEndpointPower(nullptr, 1);
      const uint64_t t = KAVREN_get_current_timestamp() + 10000000;
      ASSERT_EQ(Send(&s, Hint(2, 0)), KAVREN_OK);
      s.onSample(t);  // the hint's report: the last gesture at t
      ASSERT_EQ(r.all.size(), 1u);
      s.onSample(t + quiet);
      ASSERT_EQ(Send(&s, {5, 5, 0, 0}), KAVREN_OK);
      ASSERT_EQ(Send(&s, Hint(2, 0)), KAVREN_OK);
      s.onSample(t + quiet + 1);
      EXPECT_EQ(r.all.size(), quiet > 999999 ? 2u : 1u);  // a kept state drops the repeat
    });
  }
}

}  // namespace
