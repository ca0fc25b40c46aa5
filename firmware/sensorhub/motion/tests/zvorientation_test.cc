// The orientation service on a booted kernel: the decisions from gravity
// (upright, face up and down, nothing, the magic angle), the accelerometer
// gap, a turn about the screen normal told from the gyroscope, the host's
// requests (malformed ones refused) and the gyroscope following motion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "Kavren/profile.h"
#include "Kavren/service.h"
#include "Kavren/startup.h"
#include "Kavren/status.h"
#include "kernel_test.h"
#include "motion/zvorientation.h"

namespace {

using zvtest::Logged;

struct Reports {
  std::vector<std::vector<uint8_t>> all;
  static void Take(void* self, const uint8_t* r, uint32_t length, uint64_t) {
    static_cast<Reports*>(self)->all.emplace_back(r, r + length);
  }
};

class ZvOrientation : public zvtest::MotionKernelTest {};

// Gravity held for `ms` at 100 Hz from `t`; returns the time after.
uint64_t Hold(ZVOrientationService* s, ZVVec3 g, uint64_t t, uint64_t ms) {
  for (uint64_t end = t + ms * 1000; t < end; t += 10000) s->onAccelerometer(g, t);
  return t;
}

ZVVec3 Unit(float x, float y, float zSign) {
  return {x, y, zSign * std::sqrt(std::fmax(0.0f, 1.0f - x * x - y * y))};
}

TEST_F(ZvOrientation, DecisionsFromGravity) {
  struct Case {
    const char* name;
    uint8_t formFactor;
    ZVVec3 gravity;
    uint8_t expected;
  };
  const Case cases[] = {
      {"y 0.55, x 0.1: upright on y, y negative", 0, Unit(0.1f, -0.55f, -1), 1},
      {"y 0.55 positive", 0, Unit(0.1f, 0.55f, -1), 2},
      {"y 0.5: below the high threshold, nothing", 0, Unit(0.1f, -0.5f, -1), 0},
      {"x -0.9 for long enough: upright on x", 0, Unit(-0.9f, 0.1f, -1), 3},
      {"lying flat, gz -0.95: face up", 0, Unit(0.2f, 0.2f, -1), 5},
      {"gz +1: face down", 0, {0.0f, 0.0f, 1.0f}, 6},
      {"form factor 2, x 0.6: upright on x at once", 2, Unit(0.6f, 0.1f, -1), 4},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      Reports r;
      s.hostSink = &Reports::Take;
      s.hostSinkContext = &r;
      const uint8_t config[3] = {4, k.formFactor, 0};
      uint64_t none = 0;
      ASSERT_EQ(s.handleCommand(32, config, 3, nullptr, &none), KAVREN_OK);
      const uint64_t end = Hold(&s, k.gravity, 1000000, 1000);
      EXPECT_EQ(s.orientation(), k.expected) << k.name;
      ASSERT_FALSE(r.all.empty()) << k.name;
      const std::vector<uint8_t>& last = r.all.back();
      ASSERT_EQ(last.size(), 10u);
      EXPECT_EQ(last[0], 2);
      EXPECT_EQ(last[1], k.expected) << k.name;
      uint64_t when;
      std::memcpy(&when, last.data() + 2, 8);
      EXPECT_GT(when, 1000000u);
      EXPECT_LT(when, end);
      // One report per change: the same gravity again changes nothing.
      const size_t reports = r.all.size();
      Hold(&s, k.gravity, end, 500);
      EXPECT_EQ(r.all.size(), reports) << k.name;
    });
  }
}

// The resting position of form factor 11 held for more than 400 ms: the
// magic angle (4), from face up.
TEST_F(ZvOrientation, MagicAngleAfterItsHold) {
  Exec([&] {
    ZVOrientationService s;
    const uint8_t config[3] = {4, 11, 1};
    uint64_t none = 0;
    s.handleCommand(32, config, 3, nullptr, &none);
    const ZVVec3 rest{0.2f, 0.02f, -0.98f};
    uint64_t t = Hold(&s, rest, 1000000, 300);
    EXPECT_EQ(s.orientation(), 5);
    t = Hold(&s, rest, t, 400);
    EXPECT_EQ(s.orientation(), 4);
    EXPECT_EQ(Logged(ZvlFormat::OrientationMagicAngle, 0), 1);
  });
}

// Outputs 80,001 us apart: the gap is logged, the windows restart (five
// outputs again before any decision).
TEST_F(ZvOrientation, AccelerometerGapRestartsTheWindows) {
  Exec([&] {
    ZVOrientationService s;
    const ZVVec3 up = Unit(0.0f, 0.0f, -1);
    uint64_t t = 1000000;
    for (int i = 0; i < 3; ++i, t += 40000) s.onAccelerometer(up, t);  // three outputs
    t += 80001 - 40000;
    s.onAccelerometer(up, t);
    EXPECT_EQ(Logged(ZvlFormat::OrientationAccelGap, 3), 1);
    for (int i = 0; i < 4; ++i) s.onAccelerometer(up, t += 40000);  // four outputs: not full again
    EXPECT_EQ(s.orientation(), 7);
    s.onAccelerometer(up, t += 40000);
    EXPECT_EQ(s.orientation(), 5);
  });
}

// The host's requests, malformed ones refused with their status and
// nothing changed.
TEST_F(ZvOrientation, HostRequests) {
  Exec([&] {
    ZVOrientationService s;
    struct Case {
      const char* name;
      uint32_t operation;
      std::vector<uint8_t> input;
      uint64_t room;
      uint32_t status;
      uint64_t answered;
    };
    const Case cases[] = {
        {"operation 33", 33, {2}, 16, 0xE00002CC, 0},
        {"empty command", 32, {}, 16, KAVREN_BAD_ARGUMENT, 0},
        {"keyboard without its byte", 32, {5}, 16, KAVREN_BAD_ARGUMENT, 0},
        {"form factor without the cover byte", 32, {4, 11}, 16, KAVREN_BAD_ARGUMENT, 0},
        {"cached report into 9 bytes", 32, {2}, 9, KAVREN_BAD_ARGUMENT, 0},
        {"unknown command 9", 32, {9, 0, 0}, 16, 0xE00002CC, 0},
        {"cached report", 32, {2}, 16, KAVREN_OK, 10},
        {"keyboard attached", 32, {5, 1}, 16, KAVREN_OK, 0},
    };
    for (const Case& k : cases) {
      uint8_t out[16] = {};
      uint64_t room = k.room;
      EXPECT_EQ(s.handleCommand(k.operation, k.input.empty() ? nullptr : k.input.data(), k.input.size(), out, &room),
                k.status)
          << k.name;
      EXPECT_EQ(room, k.answered) << k.name;
      if (k.answered == 10) {
        EXPECT_EQ(out[1], 7) << "not known yet";
      }
    }
    EXPECT_EQ(s.formFactor(), 0);  // the short form-factor command took nothing
    const uint32_t on = 1;
    EXPECT_EQ(s.setProperty(1, &on, 4, nullptr), 0xE00002CC);
    EXPECT_EQ(s.setProperty(0, &on, 2, nullptr), KAVREN_BAD_ARGUMENT);
    EXPECT_FALSE(s.hostEnabled());
    // Form factor 0: the host's "on" leaves the gyroscope unrequested.
    EXPECT_EQ(s.setProperty(0, &on, 4, nullptr), KAVREN_OK);
    EXPECT_FALSE(s.hostEnabled());
    uint8_t d[48];
    uint64_t n = 0;
    EXPECT_EQ(s.query(d, 47, &n), KAVREN_TOO_LONG);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s.query(d, 48, &n), KAVREN_OK);
    EXPECT_EQ(n, 48u);
    EXPECT_EQ(d[47], 0xC0);
  });
}

// A tablet held upright on y turned about its screen normal: once the
// host enabled orientations the gyroscope comes with the motion, the turn
// is tracked (a candidate, its angle) and the orientation follows the
// device from 1 to 4; at rest the gyroscope goes after 10 s.
TEST_F(ZvOrientation, TurnAboutTheScreenNormal) {
  Exec([&] {
    ZVOrientationService s;
    const uint8_t config[3] = {4, 2, 0};
    uint64_t none = 0;
    s.handleCommand(32, config, 3, nullptr, &none);
    const uint32_t on = 1;
    s.setProperty(0, &on, 4, nullptr);
    ASSERT_TRUE(s.hostEnabled());
    uint64_t t = Hold(&s, {0.0f, -1.0f, 0.0f}, 1000000, 500);
    EXPECT_EQ(s.orientation(), 1);
    // 90 degrees about z in 0.5 s (180 deg/s): gravity turns from -y to +x.
    bool candidate = false;
    float angle = 0.0f;
    for (uint64_t i = 0; i <= 100; ++i, t += 5000) {
      const float a = 3.14159265f / 2.0f * static_cast<float>(i) / 100.0f;
      s.onGyroscope({0.0f, 0.0f, i < 100 ? 180.0f : 0.0f}, t);
      if (i % 2 == 0) s.onAccelerometer({std::sin(a), -std::cos(a), 0.0f}, t);
      candidate = candidate || s.candidateCount() > 0;
      angle = std::fmax(angle, std::fabs(s.accumulatedAngle()));
    }
    EXPECT_TRUE(s.gyroscopeOn());
    EXPECT_TRUE(candidate);
    EXPECT_GT(angle, 45.0f);
    for (int i = 0; i < 100; ++i, t += 5000) {
      s.onGyroscope({0.0f, 0.0f, 0.0f}, t);
      if (i % 2 == 0) s.onAccelerometer({1.0f, 0.0f, 0.0f}, t);
    }
    EXPECT_EQ(s.orientation(), 4);
    t = Hold(&s, {1.0f, 0.0f, 0.0f}, t, 9000);
    EXPECT_TRUE(s.gyroscopeOn());
    Hold(&s, {1.0f, 0.0f, 0.0f}, t, 1500);
    EXPECT_FALSE(s.gyroscopeOn());
    EXPECT_EQ(Logged(ZvlFormat::OrientationGyroOff, 0), 1);
  });
}

// The magic angle needs its resting position held more than 400 ms: from
// a flat start the position is taken at T0, its hold starts once the
// windows have settled (about 220 ms later), so it is the magic angle
// after T0 + 600 ms and by T0 + 800 ms.
TEST_F(ZvOrientation, MagicAngleHoldIsMoreThanFourHundredMilliseconds) {
  Exec([&] {
    ZVOrientationService s;
    const uint8_t config[3] = {4, 11, 1};
    uint64_t none = 0;
    s.handleCommand(32, config, 3, nullptr, &none);
    uint64_t t = Hold(&s, {0.0f, 0.0f, -1.0f}, 1000000, 300);
    ASSERT_EQ(s.orientation(), 5);
    const uint64_t t0 = t;
    const ZVVec3 rest{0.2f, 0.02f, -0.98f};
    uint64_t became = 0;
    for (; t < t0 + 1000000; t += 10000) {
      s.onAccelerometer(rest, t);
      if (became == 0 && s.orientation() == 4) became = t;
    }
    ASSERT_NE(became, 0u);
    EXPECT_GT(became - t0, 600000u);
    EXPECT_LE(became - t0, 800000u);
  });
}

// The thresholds at their bounds, each gravity held still (an uncounted
// decision): form factor 0 decides upright above 0.5 with a lead of 0.4;
// above form factor 1 an uncounted decision takes 0.45 and 0.35, with
// 0.15 more on y's positive side; face up and down need a lead of 0.4
// over the larger of x and y; the magic angle wants y below 0.05 and gz
// below -0.9 at a resting position of the table.
TEST_F(ZvOrientation, ThresholdsAtTheirBounds) {
  struct Case {
    const char* name;
    uint8_t formFactor, cover;
    ZVVec3 gravity;
    uint8_t expected;
  };
  const Case cases[] = {
      {"y 0.51, lead 0.41: upright", 0, 0, Unit(0.1f, -0.51f, -1), 1},
      {"y 0.55, lead 0.39: nothing", 0, 0, Unit(0.16f, -0.55f, -1), 0},
      {"form factor 2, x 0.5, lead 0.36: upright", 2, 0, Unit(0.5f, 0.14f, -1), 4},
      {"form factor 2, x 0.46, lead 0.36: upright", 2, 0, Unit(-0.46f, 0.1f, -1), 3},
      {"form factor 2, x 0.5, lead 0.33: nothing", 2, 0, Unit(0.5f, 0.17f, -1), 0},
      {"form factor 2, y 0.62 positive: upright", 2, 0, Unit(0.05f, 0.62f, -1), 2},
      {"form factor 2, y 0.58 positive: below 0.6", 2, 0, Unit(0.05f, 0.58f, -1), 0},
      {"x = y = 0.4, lead 0.42: face up", 0, 0, Unit(0.4f, 0.4f, -1), 5},
      {"x = y = 0.4, lead 0.42: face down", 0, 0, Unit(0.4f, 0.4f, 1), 6},
      {"x = y = 0.42, lead 0.38: nothing", 0, 0, Unit(0.42f, 0.42f, -1), 0},
      {"resting, y 0.04", 11, 1, {0.2f, 0.04f, -0.978f}, 4},
      {"resting, gz -0.93", 11, 1, {0.2f, 0.02f, -0.93f}, 4},
      {"resting, form factor 7 at its edge", 7, 1, {0.1575f, 0.02f, -0.98f}, 4},
      {"resting, form factor 15 at its edge", 15, 1, {0.17f, 0.02f, -0.98f}, 4},
      {"resting, form factor 14 at its edge", 14, 1, {0.19f, 0.02f, -0.98f}, 4},
      // y kept at 0.23 above 0.15 (z's share below 0.8): the lead of 0.34
      // is too small.
      {"form factor 2, y 0.23 kept: nothing", 2, 0, Unit(0.57f, 0.23f, -1), 0},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      const uint8_t config[3] = {4, k.formFactor, k.cover};
      uint64_t none = 0;
      ASSERT_EQ(s.handleCommand(32, config, 3, nullptr, &none), KAVREN_OK);
      Hold(&s, k.gravity, 1000000, 1500);
      EXPECT_EQ(s.orientation(), k.expected) << k.name;
    });
  }
  // The keyboard (host command 5) below 0.5 on y with z's share under
  // 0.85: y taken as 0 with 0.5 and 0.4, so x 0.55 leads by 0.55.
  Exec([&] {
    ZVOrientationService s;
    const uint8_t config[3] = {4, 2, 0}, keyboard[2] = {5, 1};
    uint64_t none = 0;
    s.handleCommand(32, config, 3, nullptr, &none);
    s.handleCommand(32, keyboard, 2, nullptr, &none);
    Hold(&s, Unit(0.55f, 0.45f, -1), 1000000, 1500);
    EXPECT_EQ(s.orientation(), 4) << "keyboard";
  });
  // Face up needs the gyroscope's z mean at 60 deg/s at most: 55 lets it.
  Exec([&] {
    ZVOrientationService s;
    uint64_t t = 1000000;
    for (; t < 2000000; t += 5000) s.onGyroscope({0.0f, 0.0f, 55.0f}, t);
    for (uint64_t end = t + 1000000; t < end; t += 5000) {
      s.onGyroscope({0.0f, 0.0f, 55.0f}, t);
      if (t % 10000 == 0) s.onAccelerometer(Unit(0.1f, 0.1f, -1), t);
    }
    EXPECT_EQ(s.orientation(), 5) << "turning at 55 deg/s";
  });
}

// Gyroscope outputs 125,000 us apart are no gap; 125,001 apart the gap
// is logged.
TEST_F(ZvOrientation, GyroscopeGapRestartsItsWindows) {
  Exec([&] {
    ZVOrientationService s;
    uint64_t t = 1000000;
    for (int i = 0; i < 3; ++i, t += 50000) s.onGyroscope({0.0f, 0.0f, 1.0f}, t);  // three outputs
    t += 125000 - 50000;
    s.onGyroscope({0.0f, 0.0f, 1.0f}, t);
    EXPECT_EQ(Logged(ZvlFormat::OrientationGyroGap, 3), 0);
    t += 125001;
    s.onGyroscope({0.0f, 0.0f, 1.0f}, t);
    EXPECT_EQ(Logged(ZvlFormat::OrientationGyroGap, 3), 1);
    // The gap's sample is no previous time: the outputs after it are taken.
    for (int i = 0; i < 5; ++i) s.onGyroscope({0.0f, 0.0f, 1.0f}, t += 50000);
    EXPECT_EQ(Logged(ZvlFormat::OrientationGyroGap, 3), 1);
    // An output earlier than the previous one is out of order.
    s.onGyroscope({0.0f, 0.0f, 1.0f}, t - 60000);
    EXPECT_EQ(Logged(ZvlFormat::OrientationGyroGap, 3), 2);
  });
}

// What the peers hear: "ttw" the 3-byte record {face, upright, gross
// motion} by the service write, "zvl" the notification of kind 2 with the
// orientation in both arguments; an activity word with bit 0 set makes the
// gross-motion code 2.
struct Peer : KAVRENService {
  struct Write {
    uint32_t type;
    uint64_t data, length;
    std::vector<uint8_t> bytes;
  };
  std::vector<Write> writes;
  bool bytes = false;
  uint32_t status = KAVREN_OK;  // what every write answers
  uint32_t write(uint32_t type, const void* data, uint64_t length, void*, kavren_hook_record*) override {
    Write w{type, reinterpret_cast<uintptr_t>(data), length, {}};
    if (bytes) w.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    writes.push_back(w);
    return status;
  }
};

TEST_F(ZvOrientation, TheTouchWakeServiceAndZvlHearEachChange) {
  std::vector<std::vector<uint8_t>> ttw;
  std::vector<std::vector<uint64_t>> zvl;
  Exec([&] {
    static Peer touch, motion;
    touch = Peer{};
    motion = Peer{};
    touch.bytes = true;
    static kavren_service_entry rows[2];
    rows[0] = kavren_service_entry{"zvl", 0, &KAVREN_service_handler, &motion, 100, 0, KAVREN_ID_UNASSIGNED, 1, 0};
    rows[1] = kavren_service_entry{"ttw", 0, &KAVREN_service_handler, &touch, 100, 0, KAVREN_ID_UNASSIGNED, 2, 0};
    KAVREN_set_service_table(rows, 2);
    KAVREN_init(false);
    ZVOrientationService s;
    s.connected(nullptr);
    uint64_t t = Hold(&s, Unit(0.1f, 0.1f, -1), 1000000, 1000);  // face up
    t = Hold(&s, Unit(0.1f, -0.6f, -1), t, 1000);               // upright on y
    s.onActivity(1);                                            // moving
    s.onActivity(1);                                            // no change: nothing
    for (const Peer::Write& w : touch.writes) ttw.push_back(w.bytes);
    for (const Peer::Write& w : motion.writes) zvl.push_back({w.type, w.data, w.length});
    EXPECT_EQ(ttw, (std::vector<std::vector<uint8_t>>{{5, 0, 0}, {0, 1, 0}, {0, 1, 2}}));
    EXPECT_EQ(zvl, (std::vector<std::vector<uint64_t>>{{2, 5, 5}, {2, 1, 1}}));
  });
}

// The trace events as the host reads them from the profile service's
// queue: profiler 12's class 0 holds the orientation's events, its bit n
// code n x 256: the change (768, from and to), the record for "ttw" (512,
// gross motion, face, upright), the cached report sent (256) and resent at
// the endpoint's wake (1536), and a gap or a sample out of order on either
// path (1024, the interval's low and high words). With only bit 3 set the
// change alone is recorded.
TEST_F(ZvOrientation, TraceEventsReachTheProfileQueue) {
  std::vector<std::vector<uint32_t>> events;  // id, then the six arguments
  Exec([&] {
    alignas(ProfileService) static uint8_t storage[sizeof(ProfileService)];
    static const uint8_t kIndices[] = {0, 12};
    auto* profile = new (storage) ProfileService(kIndices, 2, "");
    KavrenProfiler* trace = profile->profiler(12);
    ASSERT_NE(trace, nullptr);
    trace->masks[0] = 0xFF;  // as the image's "c:0:ff"
    trace->any = true;
    static Peer touch;
    touch = Peer{};
    static kavren_service_entry rows[1];
    rows[0] = kavren_service_entry{"ttw", 0, &KAVREN_service_handler, &touch, 100, 0, KAVREN_ID_UNASSIGNED, 2, 0};
    KAVREN_set_service_table(rows, 1);
    KAVREN_init(false);
    ZVOrientationService s;
    s.connected(nullptr);
    uint64_t t = Hold(&s, Unit(0.1f, 0.1f, -1), 1000000, 1000);  // face up
    const uint8_t cached = 2;
    uint8_t out[10];
    uint64_t room = sizeof out;
    s.handleCommand(32, &cached, 1, out, &room);
    room = 9;
    s.handleCommand(32, &cached, 1, out, &room);  // refused: no event
    s.setEndpointPower(nullptr, 0);                // off: no event
    s.setEndpointPower(nullptr, 1);
    t += 40000;
    s.onAccelerometer(Unit(0.1f, 0.1f, -1), t);
    s.onAccelerometer(Unit(0.1f, 0.1f, -1), t + 80001);   // a gap: no previous time
    s.onAccelerometer(Unit(0.1f, 0.1f, -1), t + 120001);  // the previous time again
    s.onAccelerometer(Unit(0.1f, 0.1f, -1), t + 80001);   // out of order
    s.onGyroscope({0.0f, 0.0f, 1.0f}, 5000000);
    s.onGyroscope({0.0f, 0.0f, 1.0f}, 5125001);
    trace->masks[0] = 1u << 3;
    t = Hold(&s, Unit(0.1f, -0.6f, -1), t + 160001, 1000);  // upright on y
    room = sizeof out;
    s.handleCommand(32, &cached, 1, out, &room);
    ASSERT_EQ(s.orientation(), 1);
    uint8_t records[16 * KAVREN_PROFILE_RECORD];
    uint64_t length = sizeof records;
    ASSERT_EQ(profile->getProperty(209, records, &length, nullptr), KAVREN_OK);
    for (uint64_t i = 0; i < length / KAVREN_PROFILE_RECORD; ++i) {
      std::vector<uint32_t> e(7);
      std::memcpy(&e[0], records + i * KAVREN_PROFILE_RECORD, 4);
      std::memcpy(&e[1], records + i * KAVREN_PROFILE_RECORD + 16, 24);
      events.push_back(e);
    }
    trace->masks[0] = 0;
    trace->any = false;
  });
  const std::vector<std::vector<uint32_t>> expected = {
      {0x0C000303, 7, 768, 5, 0, 0, 0},                // 7 -> 5
      {0x0C000203, 0, 512, 5, 0, 0, 0},                // "ttw": still, face up
      {0x0C000103, 5, 256, 0, 0, 0, 0},                // the cached report
      {0x0C000603, 5, 1536, 0, 0, 0, 0},               // resent at the wake
      {0x0C000403, 80001, 1024, 0, 0, 0, 0},           // the accelerometer's gap
      {0x0C000403, 0xFFFF63C0, 1024, 0xFFFFFFFF, 0, 0, 0},  // out of order by 40,000 us
      {0x0C000403, 125001, 1024, 0, 0, 0, 0},          // the gyroscope's gap
      {0x0C000303, 5, 768, 1, 0, 0, 0},                // 5 -> 1, bit 3 alone
  };
  EXPECT_EQ(events, expected);
}

// Form factor 0 takes x's upright only after more than five decisions in a
// row above 0.65: with the windows full at the fifth output (40 ms each),
// the tenth output decides.
TEST_F(ZvOrientation, FormFactorZeroWaitsSixDecisionsOnX) {
  Exec([&] {
    ZVOrientationService s;
    const ZVVec3 g = Unit(-0.9f, 0.1f, -1);
    int decided = 0;
    for (int output = 1; output <= 20 && decided == 0; ++output) {
      s.onAccelerometer(g, 1000000 + 40000 * uint64_t(output));
      if (s.orientation() == 3) decided = output;
    }
    EXPECT_EQ(decided, 10);
  });
}

// A filtered rate above 60 deg/s marks the device as rotating (its line is
// of level 2); 55 deg/s does not.
TEST_F(ZvOrientation, RotatingAboveSixtyDegreesASecond) {
  for (const float rate : {55.0f, 65.0f}) {
    Exec([&] {
      ZVOrientationService s;
      zvl_log_set_level(2);  // the line's own level
      for (uint64_t t = 1000000; t < 4000000; t += 5000) s.onGyroscope({0.0f, 0.0f, rate}, t);
      EXPECT_EQ(Logged(ZvlFormat::OrientationRotating, 1) > 0, rate > 60.0f) << rate;
    });
  }
}

// The variance limits on a device lying face up whose x alternates by
// +-a, one output each 40 ms: at a = 0.21 the windows' variance is below
// 2.25 times the low limit (0.008), so the fifth output decides at once;
// at a = 0.40 it is below 2.25 times the high limit (0.0325) and the
// settle counter decides at the eighth; at a = 0.44 it is above, the
// counter keeps restarting and nothing is decided. The magic angle wants
// the variance below 0.025 times the low limit: a = 0.02 around its
// resting position still qualifies.
TEST_F(ZvOrientation, TheVarianceLimitsDecideWhenASwayingDeviceIsTaken) {
  struct Case {
    float a;
    int decided;
  };
  for (const Case& k : {Case{0.21f, 5}, Case{0.40f, 8}, Case{0.44f, 0}}) {
    Exec([&] {
      ZVOrientationService s;
      int decided = 0;
      for (int output = 1; output <= 40 && decided == 0; ++output) {
        const float x = output % 2 == 0 ? k.a : -k.a;
        s.onAccelerometer(Unit(x, 0.0f, -1), 1000000 + 40000 * uint64_t(output));
        if (s.orientation() != 7) decided = output;
      }
      EXPECT_EQ(decided, k.decided) << k.a;
    });
  }
  Exec([&] {
    ZVOrientationService s;
    const uint8_t config[3] = {4, 11, 1};
    uint64_t none = 0;
    s.handleCommand(32, config, 3, nullptr, &none);
    for (int output = 1; output <= 40; ++output) {
      const float x = 0.2f + (output % 2 == 0 ? 0.02f : -0.02f);
      s.onAccelerometer({x, 0.02f, -0.98f}, 1000000 + 40000 * uint64_t(output));
    }
    EXPECT_EQ(s.orientation(), 4);
  });
}

// The turn is complete once more than 65 degrees are turned and the rate
// falls off sharply. Seven outputs of 180 deg/s, one each 50 ms, turn
// 63 degrees; the next input lands the filtered rate where the total is
// about 64 or about 66 degrees, each a fall of more than 50 deg/s: only
// the second completes the turn and clears the rotation state.
TEST_F(ZvOrientation, ATurnCompletesOnlyPastSixtyFiveDegrees) {
  struct Case {
    float last;
    bool complete;
  };
  for (const Case& k : {Case{-163.0f, false}, Case{-77.0f, true}}) {
    Exec([&] {
      ZVOrientationService s;
      const uint8_t config[3] = {4, 2, 0};
      uint64_t none = 0;
      s.handleCommand(32, config, 3, nullptr, &none);
      const uint32_t on = 1;
      s.setProperty(0, &on, 4, nullptr);
      uint64_t t = Hold(&s, {0.0f, -1.0f, 0.0f}, 1000000, 500);
      for (int i = 0; i < 7; ++i, t += 50000) s.onGyroscope({0.0f, 0.0f, 180.0f}, t);
      ASSERT_NEAR(s.accumulatedAngle(), 63.0f, 0.01f);
      s.onGyroscope({0.0f, 0.0f, k.last}, t);
      if (k.complete) {
        EXPECT_EQ(s.candidateCount(), 0) << k.last;
        EXPECT_EQ(s.accumulatedAngle(), 0.0f) << k.last;
      } else {
        EXPECT_GT(s.candidateCount(), 0) << k.last;
        EXPECT_GT(s.accumulatedAngle(), 63.0f) << k.last;
        EXPECT_LE(s.accumulatedAngle(), 65.0f) << k.last;
      }
    });
  }
}

// While a turn is in its shape and the gyroscope still turns faster than
// 30 deg/s, the newest accelerometer output decides instead of the
// windows' means. Upright on y, four outputs of 180 deg/s and then a fall
// to a filtered 35 or 25 deg/s keep the turn's shape; gravity then swings
// to +x. At 35 deg/s the newest output decides and the host hears 4 at the
// second sample; at 25 deg/s the means still hold y and nothing changes.
TEST_F(ZvOrientation, TheNewestGravityDecidesWhileTurningFasterThanThirty) {
  struct Case {
    float last;  // the input that lands the filtered rate
    float rate;
    int reports;
  };
  for (const Case& k : {Case{-130.8f, 35.0f, 1}, Case{-152.3f, 25.0f, 0}}) {
    Exec([&] {
      ZVOrientationService s;
      Reports r;
      s.hostSink = &Reports::Take;
      s.hostSinkContext = &r;
      const uint8_t config[3] = {4, 2, 0};
      uint64_t none = 0;
      s.handleCommand(32, config, 3, nullptr, &none);
      const uint32_t on = 1;
      s.setProperty(0, &on, 4, nullptr);
      uint64_t t = Hold(&s, {0.0f, -1.0f, 0.0f}, 1000000, 500);
      ASSERT_EQ(s.orientation(), 1);
      const size_t before = r.all.size();
      for (int i = 0; i < 5; ++i) {
        for (int n = 0; n < 5; ++n, t += 10000) s.onAccelerometer({0.0f, -1.0f, 0.0f}, t);
        s.onGyroscope({0.0f, 0.0f, i < 4 ? 180.0f : k.last}, t);
      }
      ASSERT_NEAR(s.accumulatedAngle(), 36.0f + k.rate / 20.0f, 0.05f) << k.rate;
      for (int n = 0; n < 2; ++n, t += 10000) s.onAccelerometer({1.0f, 0.0f, 0.0f}, t);
      ASSERT_EQ(r.all.size(), before + static_cast<size_t>(k.reports)) << k.rate;
      if (k.reports > 0) {
        EXPECT_EQ(r.all.back()[0], 2);
        EXPECT_EQ(r.all.back()[1], 4);
      }
    });
  }
}


namespace {

// Form factor 2 with the host's "on", held upright on y until it is 1: the
// gyroscope is on and the turn is tracked.
uint64_t UprightAndTracking(ZVOrientationService* s) {
  const uint8_t config[3] = {4, 2, 0};
  uint64_t none = 0;
  s->handleCommand(32, config, 3, nullptr, &none);
  const uint32_t on = 1;
  s->setProperty(0, &on, 4, nullptr);
  return Hold(s, {0.0f, -1.0f, 0.0f}, 1000000, 500);
}

// The input that takes the gyroscope filter (settled on `from`) to `to`.
float Landing(float from, float to) { return from + (to - from) / (1.0f - std::exp(-0.005f / 0.007957747f)); }

// The turn's paths from the gyroscope alone, one output each 50 ms: after
// n outputs of 180 deg/s (9 turn 81 degrees, ten candidates) the next
// filtered z rates decide what becomes of the candidate.
TEST_F(ZvOrientation, TheTurnsPathsFromTheGyroscope) {
  struct Case {
    const char* name;
    ZVVec3 gravity;
    float planar, rate;         // x and z rates of the turning outputs
    int turning;                // outputs of them
    std::vector<float> rates;   // the filtered z rates after them
    int32_t count;
    float angle;
    int transients, likely;
  };
  const Case cases[] = {
      {"against the turn below 75 degrees: transient", {0, -1, 0}, 0, 180, 3, {-5}, 0, 0.0f, 1, 0},
      {"past 75 degrees, -8 is not against it; the sign changed: likely transient", {0, -1, 0}, 0, 180, 9, {-8}, 0,
       0.0f, 0, 1},
      {"a fall of 25 past 45 degrees (20 counted): one confirmation, a candidate less", {0, -1, 0}, 0, 180, 9, {155},
       9, 88.75f, 0, 0},
      {"a fall of 40 (35 counted): two candidates less, the angle 0.8 times", {0, -1, 0}, 0, 180, 9, {140}, 8, 70.4f, 0,
       0},
      {"four falls of 22 (17 counted): the fourth confirmation completes the turn", {0, -1, 0}, 0, 180, 9,
       {158, 136, 114, 92}, 0, 0.0f, 0, 0},
      {"a fall of 18 (13 counted): no confirmation", {0, -1, 0}, 0, 180, 9, {162}, 11, 89.1f, 0, 0},
      {"a fall of 60 (55 counted): the turn is complete at once", {0, -1, 0}, 0, 180, 9, {120}, 0, 0.0f, 0, 0},
      {"a turn the other way, then against it: transient", {0, -1, 0}, 0, -180, 3, {5}, 0, 0.0f, 1, 0},
      {"lying flat: no candidate", {0, 0, -1}, 0, 180, 3, {}, 0, 0.0f, 0, 0},
      {"gz -0.954 is lying too: no candidate", {0.3f, 0, -0.954f}, 0, 180, 3, {}, 0, 0.0f, 0, 0},
      {"gravity of 1.1 g lying: no candidate", {0, 0, -1.1f}, 0, 180, 3, {}, 0, 0.0f, 0, 0},
      {"gz -0.85 upright enough: a candidate", {0.3f, 0.43f, -0.85f}, 0, 180, 3, {}, 4, 27.0f, 0, 0},
      {"a planar rate of 50: still a candidate", {0, -1, 0}, 50, 180, 3, {}, 4, 27.0f, 0, 0},
      {"a planar rate of 95: no candidate", {0, -1, 0}, 95, 180, 3, {}, 0, 0.0f, 0, 0},
      {"70 deg/s: a candidate by its mean above 45", {0, -1, 0}, 0, 70, 3, {}, 1, 10.5f, 0, 0},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      const uint8_t config[3] = {4, 2, 0};
      uint64_t none = 0;
      s.handleCommand(32, config, 3, nullptr, &none);
      const uint32_t on = 1;
      s.setProperty(0, &on, 4, nullptr);
      uint64_t t = Hold(&s, k.gravity, 1000000, 500);
      ASSERT_TRUE(s.tracking()) << k.name;
      for (int i = 0; i < k.turning; ++i, t += 50000) s.onGyroscope({k.planar, 0.0f, k.rate}, t);
      float from = k.rate;
      for (float rate : k.rates) {
        s.onGyroscope({0.0f, 0.0f, Landing(from, rate)}, t);
        from = rate;
        t += 50000;
      }
      EXPECT_EQ(s.candidateCount(), k.count) << k.name;
      EXPECT_NEAR(s.accumulatedAngle(), k.angle, 0.01f) << k.name;
      EXPECT_EQ(Logged(ZvlFormat::OrientationTransient, 0), k.transients) << k.name;
      EXPECT_EQ(Logged(ZvlFormat::OrientationLikelyTransient, 0), k.likely) << k.name;
    });
  }
}

// While the turn has its shape, gravity that leaves the upright plane (the
// device laid down) nixes it: a candidate less, the angle 0.8 times.
TEST_F(ZvOrientation, LyingDownNixesTheTurnsShape) {
  Exec([&] {
    ZVOrientationService s;
    uint64_t t = UprightAndTracking(&s);
    for (int i = 0; i < 5; ++i) {
      for (int n = 0; n < 5; ++n, t += 10000) s.onAccelerometer({0.0f, -1.0f, 0.0f}, t);
      s.onGyroscope({0.0f, 0.0f, i < 4 ? 180.0f : -130.8f}, t);
    }
    const int32_t count = s.candidateCount();
    const float angle = s.accumulatedAngle();
    for (int n = 0; n < 4; ++n, t += 10000) s.onAccelerometer({0.0f, 0.0f, -1.0f}, t);
    EXPECT_EQ(Logged(ZvlFormat::OrientationNixed, 0), 1);
    EXPECT_EQ(s.candidateCount(), count - 1);
    EXPECT_NEAR(s.accumulatedAngle(), angle * 0.8f, 0.01f);
  });
}

// Form factor 0's row of decisions on x is broken by a decision on y:
// swaying between x and y ahead (each decision on y and x in turn, both
// above 0.65) the tilt to x decides at its eighth output, as from a row
// that begins with it, not at once.
TEST_F(ZvOrientation, ADecisionOnYBreaksTheRowOnX) {
  Exec([&] {
    ZVOrientationService s;
    uint64_t t = 1000000;
    for (int i = 0; i < 40; ++i, t += 40000)
      s.onAccelerometer(i % 2 != 0 ? ZVVec3{0.70f, 0.66f, -0.27f} : ZVVec3{0.66f, 0.70f, -0.27f}, t);
    ASSERT_EQ(s.orientation(), 0);
    int decided = 0;
    for (int output = 1; output <= 30 && decided == 0; ++output, t += 40000) {
      s.onAccelerometer({0.9f, 0.1f, -0.42f}, t);
      if (s.orientation() == 4) decided = output;
    }
    EXPECT_EQ(decided, 8);
  });
}

// The endpoint's power state and the host's "off" turn the gyroscope off
// and drop the turn in progress; a waking endpoint hears the cached report
// again and lets the gyroscope come back with motion, the others do not.
TEST_F(ZvOrientation, PowerStateAndHostOffTurnTheGyroscopeOff) {
  struct Case {
    const char* name;
    int action;  // 0 endpoint off, 1 endpoint wake, 2 the host's "off"
    bool enabled;
    size_t resent;
    ZvlFormat line;
    uint32_t words;
  };
  const Case cases[] = {
      {"endpoint off", 0, false, 0, ZvlFormat::OrientationEndpointOff, 0},
      {"endpoint wake", 1, true, 1, ZvlFormat::OrientationWake, 1},
      {"host off", 2, false, 0, ZvlFormat::OrientationOff, 0},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      Reports r;
      s.hostSink = &Reports::Take;
      s.hostSinkContext = &r;
      uint64_t t = UprightAndTracking(&s);
      ASSERT_TRUE(s.gyroscopeOn());
      for (int i = 0; i < 3; ++i, t += 50000) s.onGyroscope({0.0f, 0.0f, 180.0f}, t);
      ASSERT_GT(s.candidateCount(), 0);
      const size_t reports = r.all.size();
      const uint32_t off = 0;
      if (k.action == 2) {
        EXPECT_EQ(s.setProperty(0, &off, 4, nullptr), KAVREN_OK);
      } else {
        s.setEndpointPower(nullptr, static_cast<uint32_t>(k.action));
        EXPECT_EQ(Logged(ZvlFormat::OrientationPowerGyroOff, 0), 1) << k.name;
      }
      EXPECT_EQ(Logged(k.line, k.words), 1) << k.name;
      EXPECT_FALSE(s.gyroscopeOn()) << k.name;
      EXPECT_FALSE(s.tracking()) << k.name;
      EXPECT_EQ(s.candidateCount(), 0) << k.name;
      EXPECT_EQ(s.accumulatedAngle(), 0.0f) << k.name;
      EXPECT_EQ(s.hostEnabled(), k.enabled) << k.name;
      ASSERT_EQ(r.all.size(), reports + k.resent) << k.name;
      if (k.resent > 0) {
        EXPECT_EQ(r.all.back(), std::vector<uint8_t>(s.cachedReport(), s.cachedReport() + 10)) << k.name;
        EXPECT_EQ(r.all.back()[1], 1) << k.name;
      }
      // A swaying device: the gyroscope comes back only when enabled.
      for (int i = 0; i < 20; ++i, t += 10000)
        s.onAccelerometer(i % 2 != 0 ? ZVVec3{0.3f, -0.95f, 0.0f} : ZVVec3{0.0f, -1.0f, 0.0f}, t);
      EXPECT_EQ(s.gyroscopeOn(), k.enabled) << k.name;
    });
  }
}

// The host's "on" with form factor 0 leaves the host-enable flag clear: a
// moving device never asks for the gyroscope.
TEST_F(ZvOrientation, FormFactorZeroNeverAsksForTheGyroscope) {
  Exec([&] {
    ZVOrientationService s;
    const uint32_t on = 1;
    ASSERT_EQ(s.setProperty(0, &on, 4, nullptr), KAVREN_OK);
    uint64_t t = 1000000;
    for (int i = 0; i < 100; ++i, t += 10000)
      s.onAccelerometer(i % 2 != 0 ? ZVVec3{0.3f, -0.95f, 0.0f} : ZVVec3{0.0f, -1.0f, 0.0f}, t);
    EXPECT_FALSE(s.gyroscopeOn());
    EXPECT_FALSE(s.tracking());
    EXPECT_EQ(Logged(ZvlFormat::OrientationGyroOn, 0), 0);
  });
}

// Peers missing at start are logged and skipped; a peer refusing a write
// is logged with its status, and the host still hears the change.
TEST_F(ZvOrientation, MissingAndRefusingPeers) {
  for (const bool present : {false, true}) {
    Exec([&] {
      static Peer touch, motion;
      touch = Peer{};
      motion = Peer{};
      touch.status = motion.status = 0xE00002BC;
      static kavren_service_entry rows[2];
      rows[0] = kavren_service_entry{present ? "zvl" : "other", 0, &KAVREN_service_handler, &motion, 100, 0,
                                     KAVREN_ID_UNASSIGNED, 1, 0};
      rows[1] = kavren_service_entry{present ? "ttw" : "more", 0, &KAVREN_service_handler, &touch, 100, 0,
                                     KAVREN_ID_UNASSIGNED, 2, 0};
      KAVREN_set_service_table(rows, 2);
      KAVREN_init(false);
      ZVOrientationService s;
      Reports r;
      s.hostSink = &Reports::Take;
      s.hostSinkContext = &r;
      s.connected(nullptr);
      EXPECT_EQ(Logged(ZvlFormat::OrientationNoZvl, 0), present ? 0 : 1);
      EXPECT_EQ(Logged(ZvlFormat::OrientationNoTtw, 0), present ? 0 : 1);
      Hold(&s, Unit(0.1f, 0.1f, -1), 1000000, 1000);  // face up
      ASSERT_EQ(s.orientation(), 5);
      EXPECT_EQ(r.all.size(), 1u);
      EXPECT_EQ(touch.writes.size(), present ? 1u : 0u);
      EXPECT_EQ(motion.writes.size(), present ? 1u : 0u);
      EXPECT_EQ(Logged(ZvlFormat::OrientationNotifyTtwFailed, 1), present ? 1 : 0);
      EXPECT_EQ(Logged(ZvlFormat::OrientationNotifyZvlFailed, 1), present ? 1 : 0);
    });
  }
}

// The magic angle wants a row of the resting table: the form factor and
// keyboard state of the row, the cover seen, x positive within the row's
// tolerance of its centre, y below 0.05 and gz between -1.1 and -0.9;
// else the device is face up.
TEST_F(ZvOrientation, TheMagicAngleWantsItsRestingRow) {
  struct Case {
    const char* name;
    uint8_t formFactor, cover, keyboard;
    ZVVec3 gravity;
    uint8_t expected;
  };
  const Case cases[] = {
      {"form factor 11 at its centre", 11, 1, 0, {0.2f, 0.02f, -0.98f}, 4},
      {"x 0.25, within 0.057", 11, 1, 0, {0.25f, 0.02f, -0.968f}, 4},
      {"x 0.26, beyond 0.057", 11, 1, 0, {0.26f, 0.02f, -0.965f}, 5},
      {"cover not seen", 11, 0, 0, {0.2f, 0.02f, -0.98f}, 5},
      {"keyboard attached: no row has it", 11, 1, 1, {0.2f, 0.02f, -0.98f}, 5},
      {"x negative", 11, 1, 0, {-0.2f, 0.02f, -0.98f}, 5},
      {"y 0.06", 11, 1, 0, {0.2f, 0.06f, -0.978f}, 5},
      {"gz -0.89", 11, 1, 0, {0.2f, 0.02f, -0.89f}, 5},
      {"form factor 12: no row", 12, 1, 0, {0.2f, 0.02f, -0.98f}, 5},
      {"form factor 14, x 0.18: its second row", 14, 1, 0, {0.18f, 0.02f, -0.983f}, 4},
      {"form factor 14, x 0.282: beyond both rows", 14, 1, 0, {0.282f, 0.02f, -0.959f}, 5},
      {"form factor 7, x 0.25: within 0.0535 of 0.2075", 7, 1, 0, {0.25f, 0.02f, -0.968f}, 4},
      {"form factor 15, x 0.286: beyond both rows", 15, 1, 0, {0.286f, 0.02f, -0.958f}, 5},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      const uint8_t config[3] = {4, k.formFactor, k.cover}, keyboard[2] = {5, k.keyboard};
      uint64_t none = 0;
      ASSERT_EQ(s.handleCommand(32, config, 3, nullptr, &none), KAVREN_OK);
      ASSERT_EQ(s.handleCommand(32, keyboard, 2, nullptr, &none), KAVREN_OK);
      Hold(&s, k.gravity, 1000000, 1500);
      EXPECT_EQ(s.orientation(), k.expected) << k.name;
    });
  }
}

// A device held still while the gyroscope turns faster than 60 deg/s is
// not decided at once: the gyroscope's settling decides it (its mean below
// 30), and that decision, not a still one, leaves the turn's candidate.
TEST_F(ZvOrientation, OnlyAStillDecisionDropsTheTurn) {
  Exec([&] {
    ZVOrientationService s;
    uint64_t t = UprightAndTracking(&s);
    for (int i = 0; i < 5; ++i) {
      for (int n = 0; n < 5; ++n, t += 10000) s.onAccelerometer({0.0f, -1.0f, 0.0f}, t);
      s.onGyroscope({0.0f, 0.0f, i < 4 ? 0.0f : Landing(0.0f, 80.0f)}, t);
    }
    ASSERT_EQ(s.candidateCount(), 1);
    for (int n = 0; n < 10; ++n, t += 10000) s.onAccelerometer({0.0f, -1.0f, 0.0f}, t);
    EXPECT_EQ(s.orientation(), 1);
    EXPECT_EQ(s.candidateCount(), 1);
  });
}

// How far gravity's magnitude may stray, one output each 40 ms with no
// gyroscope: a square within 0.225 of 1 is still at the fifth output,
// within 0.45 the settle counter decides at the eighth, beyond it nothing.
TEST_F(ZvOrientation, GravitysMagnitudeDecidesHowSoon) {
  struct Case {
    float square;
    int decided;
  };
  for (const Case& k : {Case{1.2f, 5}, Case{1.3f, 8}, Case{1.5f, 0}}) {
    Exec([&] {
      ZVOrientationService s;
      int decided = 0;
      for (int output = 1; output <= 40 && decided == 0; ++output) {
        s.onAccelerometer({0.0f, 0.0f, -std::sqrt(k.square)}, 1000000 + 40000 * uint64_t(output));
        if (s.orientation() != 7) decided = output;
      }
      EXPECT_EQ(decided, k.decided) << k.square;
    });
  }
}

// Above form factor 1 the first still decision takes 0.45 on x (the
// threshold memory starts there); a decision of the settle counter, on a
// device swaying on y, takes 0.5.
TEST_F(ZvOrientation, FormFactorTwoTakesItsFirstAndCountedThresholds) {
  struct Case {
    const char* name;
    float x, sway;
    int decided;
    uint8_t expected;
  };
  const Case cases[] = {
      {"still, x 0.47: at once", 0.47f, 0.0f, 5, 4},
      {"swaying, x 0.47: below 0.5", 0.47f, 0.4f, 8, 0},
      {"swaying, x 0.55: above 0.5", 0.55f, 0.4f, 8, 4},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      const uint8_t config[3] = {4, 2, 0};
      uint64_t none = 0;
      s.handleCommand(32, config, 3, nullptr, &none);
      int decided = 0;
      for (int output = 1; output <= 40 && decided == 0; ++output) {
        const float y = output % 2 == 0 ? k.sway : -k.sway;
        s.onAccelerometer(Unit(k.x, y, -1), 1000000 + 40000 * uint64_t(output));
        if (s.orientation() != 7) decided = output;
      }
      EXPECT_EQ(decided, k.decided) << k.name;
      EXPECT_EQ(s.orientation(), k.expected) << k.name;
    });
  }
}

// The gyroscope's filter gives one output each 50 ms: 200-Hz samples of
// 65 deg/s for half a second are ten outputs, each a rotating line.
TEST_F(ZvOrientation, TheGyroscopeGivesOneOutputEachFiftyMilliseconds) {
  Exec([&] {
    ZVOrientationService s;
    zvl_log_set_level(2);
    for (uint64_t t = 1000000; t < 1500000; t += 5000) s.onGyroscope({0.0f, 0.0f, 65.0f}, t);
    EXPECT_EQ(Logged(ZvlFormat::OrientationRotating, 1), 10);
  });
}

// The gyroscope goes after 10 s only while the accelerometer's windows
// vary by at most 1e-4: a device whose x sways by 0.02 keeps it.
TEST_F(ZvOrientation, ASwayingDeviceKeepsTheGyroscope) {
  for (const float sway : {0.0f, 0.02f}) {
    Exec([&] {
      ZVOrientationService s;
      const uint8_t config[3] = {4, 2, 0};
      uint64_t none = 0;
      s.handleCommand(32, config, 3, nullptr, &none);
      const uint32_t on = 1;
      s.setProperty(0, &on, 4, nullptr);
      uint64_t t = 1000000;
      for (int i = 0; i < 1200; ++i, t += 10000)
        s.onAccelerometer(Unit(((i / 4) % 2 == 0 ? sway : -sway), -0.9f, -1), t);
      EXPECT_EQ(s.gyroscopeOn(), sway > 0.0f) << sway;
    });
  }
}

// The gyroscope's boost of the settle counter while the turn is tracked:
// five gyroscope outputs of a planar rate, then gravity of the given
// square held for five accelerometer outputs (the windows full again
// after their gap): 2 when the largest mean is below 30, or below 60 with a
// calm history, when gravity's square is within 0.45 of 1, and a rotating
// device's newest rate below 175; else the pending reset leaves 0. A
// gyroscope output above 195 deg/s then takes one off.
TEST_F(ZvOrientation, TheGyroscopeBoostsTheSettleCounter) {
  struct Case {
    const char* name;
    float rate;     // the fifth output's filtered x rate (the others 0), or all five's
    bool onlyLast;
    float square;
    int32_t settle;
  };
  const Case cases[] = {
      {"mean 20", 20.0f, false, 1.44f, 2},
      {"mean 45, a calm history", 45.0f, false, 1.44f, 2},
      {"mean 70", 70.0f, false, 1.44f, 0},
      {"rotating at 120, mean 24", 120.0f, true, 1.44f, 2},
      {"rotating at 180, mean 36", 180.0f, true, 1.44f, 0},
      {"mean 20, square 1.4", 20.0f, false, 1.4f, 2},
      {"mean 20, square 1.5", 20.0f, false, 1.5f, 0},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      uint64_t t = UprightAndTracking(&s), gyro = t;
      for (int i = 0; i < 5; ++i, gyro += 50000) {
        const float x = !k.onlyLast ? k.rate : i < 4 ? 0.0f : Landing(0.0f, k.rate);
        s.onGyroscope({x, 0.0f, 0.0f}, gyro);
      }
      t = gyro;
      for (int n = 0; n < 6; ++n, t += 40000) s.onAccelerometer({0.0f, -std::sqrt(k.square), 0.0f}, t);
      EXPECT_EQ(s.settleCount(), k.settle) << k.name;
      if (k.settle > 0 && !k.onlyLast) {
        // The gyroscope's own times, 100 ms apart: no gap.
        s.onGyroscope({Landing(k.rate, 150.0f), 0.0f, 0.0f}, gyro += 50000);
        EXPECT_EQ(s.settleCount(), k.settle) << k.name << ": 150 deg/s";
        s.onGyroscope({Landing(150.0f, 200.0f), 0.0f, 0.0f}, gyro += 100000);
        EXPECT_EQ(s.settleCount(), k.settle - 1) << k.name << ": 200 deg/s";
      }
    });
  }
}

// A still decision drops a lone candidate once the gyroscope's largest
// mean is below 30: three outputs of 70 deg/s start one, then the rate
// falls to 0 (filtered 37.3, 19.9, 10.6, 5.7: window means 61.8, 53.4,
// 41.6, 28.7); upright and still between the outputs, the candidate is
// kept while the mean is 30 or more and dropped at 28.7.
TEST_F(ZvOrientation, AStillDecisionDropsALoneCandidateBelowThirty) {
  Exec([&] {
    ZVOrientationService s;
    uint64_t t = UprightAndTracking(&s);
    std::vector<int32_t> counts;
    for (int i = 0; i < 7; ++i) {
      s.onGyroscope({0.0f, 0.0f, i < 3 ? 70.0f : 0.0f}, t);
      for (int n = 0; n < 5; ++n, t += 10000) s.onAccelerometer({0.0f, -1.0f, 0.0f}, t);
      counts.push_back(s.candidateCount());
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 0}));
  });
}

}  // namespace

// The decision's margins held either side of their bounds, each gravity
// held still. Above form factor 1, y's positive side takes 0.15 more on
// its lead too (0.5): a lead of 0.48 decides nothing, 0.52 decides. With
// the keyboard attached, y below 0.5 is taken as 0 while z's share of
// gravity is under 0.85: at a share of 0.849 y is dropped and the device
// lies face up (its lead counted over x alone); at 0.876 y's 0.48 stays
// and decides upright on y.
TEST_F(ZvOrientation, TheMarginsEitherSideOfTheirBounds) {
  struct Case {
    const char* name;
    uint8_t keyboard;
    ZVVec3 gravity;
    uint8_t expected;
  };
  const Case cases[] = {
      {"y 0.75 positive, lead 0.48: nothing", 0, Unit(0.27f, 0.75f, -1), 0},
      {"y 0.75 positive, lead 0.52: upright", 0, Unit(0.23f, 0.75f, -1), 2},
      {"keyboard, z's share 0.849: y dropped, face up", 1, Unit(0.2f, -0.49f, -1), 5},
      {"keyboard, z's share 0.876: y kept, upright", 1, Unit(0.05f, -0.48f, -1), 1},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      const uint8_t config[3] = {4, 2, 0}, keyboard[2] = {5, k.keyboard};
      uint64_t none = 0;
      ASSERT_EQ(s.handleCommand(32, config, 3, nullptr, &none), KAVREN_OK);
      ASSERT_EQ(s.handleCommand(32, keyboard, 2, nullptr, &none), KAVREN_OK);
      Hold(&s, k.gravity, 1000000, 1500);
      EXPECT_EQ(s.orientation(), k.expected) << k.name;
    });
  }
}

// The threshold memory: after the settle counter's decisions (0.5) on a
// device swaying on y, the still decisions that follow average 0.45 with
// the remembered threshold, so it comes back down: x at 0.48 (too little
// for face up, whose lead would be 0.397) is decided upright once the
// device lies still.
TEST_F(ZvOrientation, TheRememberedThresholdComesBackDown) {
  Exec([&] {
    ZVOrientationService s;
    const uint8_t config[3] = {4, 2, 0};
    uint64_t none = 0;
    s.handleCommand(32, config, 3, nullptr, &none);
    uint64_t t = 1000000;
    for (int output = 1; output <= 20; ++output, t += 40000)
      s.onAccelerometer(Unit(0.48f, output % 2 == 0 ? 0.4f : -0.4f, -1), t);
    EXPECT_EQ(s.orientation(), 0) << "counted, below 0.5";
    int decided = 0;
    for (int output = 1; output <= 40 && decided == 0; ++output, t += 40000) {
      s.onAccelerometer(Unit(0.48f, 0.0f, -1), t);
      if (s.orientation() == 4) decided = output;
    }
    EXPECT_GT(decided, 0);
  });
}

// Form factor 0's row on x counts only decisions above 0.65: twenty
// decisions at 0.63 count nothing, so after a step to 0.9 the row is made
// from the first output whose window's mean passes 0.65 (the eighth).
TEST_F(ZvOrientation, FormFactorZeroCountsItsRowOnlyAboveSixtyFive) {
  Exec([&] {
    ZVOrientationService s;
    uint64_t t = 1000000;
    for (int output = 1; output <= 20; ++output, t += 40000) s.onAccelerometer(Unit(-0.63f, 0.1f, -1), t);
    EXPECT_EQ(s.orientation(), 0);
    int decided = 0;
    for (int output = 1; output <= 40 && decided == 0; ++output, t += 40000) {
      s.onAccelerometer(Unit(-0.9f, 0.1f, -1), t);
      if (s.orientation() == 3) decided = output;
    }
    EXPECT_EQ(decided, 8);
  });
}

// The settle counter also counts a tilted device swaying harder than the
// high limit allows: gz within 0.95, x above 0.45 and the variance below
// four times the high limit (2.25 times over, the turn not tracked). x at
// 0.5, y swaying by `sway`: at 0.5 (above the high limit) the counter
// decides with gz at -0.87, and restarts for ever with gz at -0.96; a
// sway of 0.8 still decides, 0.9 (above four times) never does.
TEST_F(ZvOrientation, TheSettleCounterCountsATiltedDeviceSwayingHard) {
  struct Case {
    const char* name;
    float sway, gz;
    int decided;
  };
  const Case cases[] = {
      {"sway 0.5, gz -0.87", 0.5f, -0.87f, 8},
      {"sway 0.5, gz -0.96", 0.5f, -0.96f, 0},
      {"sway 0.8, gz -0.87", 0.8f, -0.87f, 8},
      {"sway 0.9, gz -0.87", 0.9f, -0.87f, 0},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      int decided = 0;
      for (int output = 1; output <= 40 && decided == 0; ++output) {
        const float y = output % 2 == 0 ? k.sway : -k.sway;
        s.onAccelerometer({0.5f, y, k.gz}, 1000000 + 40000 * uint64_t(output));
        if (s.orientation() != 7) decided = output;
      }
      EXPECT_EQ(decided, k.decided) << k.name;
    });
  }
}

// The boost's history: the gyroscope's window means of the last nine
// outputs. Filtered x rates of `first` for five outputs, then `then` for
// `more`: a mean of 24 boosts whatever the history under 2000 (120 then 0
// four times: a history varying by 1209); a mean of 45 boosts only a
// history calmer than 800 (0 then 45 five times: 270; 150 then 45 five
// times: 1400).
TEST_F(ZvOrientation, TheBoostReadsTheGyroscopesHistory) {
  struct Case {
    const char* name;
    float first, then;
    int more;
    int32_t settle;
  };
  const Case cases[] = {
      {"mean 24, history 1209", 120.0f, 0.0f, 4, 2},
      {"mean 45, history 270", 0.0f, 45.0f, 5, 2},
      {"mean 45, history 1400", 150.0f, 45.0f, 5, 0},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      uint64_t t = UprightAndTracking(&s), gyro = t;
      for (int i = 0; i < 5; ++i, gyro += 50000) s.onGyroscope({k.first, 0.0f, 0.0f}, gyro);
      s.onGyroscope({Landing(k.first, k.then), 0.0f, 0.0f}, gyro);
      gyro += 50000;
      for (int i = 1; i < k.more; ++i, gyro += 50000) s.onGyroscope({k.then, 0.0f, 0.0f}, gyro);
      t = gyro;
      for (int n = 0; n < 6; ++n, t += 40000) s.onAccelerometer({0.0f, -1.2f, 0.0f}, t);
      EXPECT_EQ(s.settleCount(), k.settle) << k.name;
    });
  }
}

// The boost wants the accelerometer's variance within four times the high
// limit, as the settle counter's second branch does on an upright device:
// x swaying by 0.55 about upright on y counts 1 and boosts 2 at the sixth
// output (the gyroscope's mean 20); by 0.58 neither, the counter restarts.
TEST_F(ZvOrientation, TheBoostWantsTheVarianceWithinFourTimesTheHighLimit) {
  for (const auto& [sway, settle] : {std::pair<float, int32_t>{0.55f, 3}, std::pair<float, int32_t>{0.58f, 0}}) {
    Exec([&] {
      ZVOrientationService s;
      uint64_t t = UprightAndTracking(&s), gyro = t;
      for (int i = 0; i < 5; ++i, gyro += 50000) s.onGyroscope({20.0f, 0.0f, 0.0f}, gyro);
      t = gyro;
      for (int n = 0; n < 6; ++n, t += 40000) s.onAccelerometer({n % 2 == 0 ? sway : -sway, -1.0f, 0.0f}, t);
      EXPECT_EQ(s.settleCount(), settle) << sway;
    });
  }
}

// A still decision also drops a lone candidate while the device lies with
// |gz| above 0.85, whatever the gyroscope's mean: held upright on y with
// gz at -0.86, the candidate of three outputs of 70 deg/s goes at the
// first still decision after them (the mean still above 30); at -0.84 it
// stays until the mean falls below 30.
TEST_F(ZvOrientation, AStillDecisionDropsALoneCandidateLyingPastEightyFive) {
  struct Case {
    float gz;
    std::vector<int32_t> counts;
  };
  for (const Case& k : {Case{0.84f, {1, 1, 1, 1, 1, 1, 0}}, Case{0.86f, {1, 1, 1, 0, 0, 0, 0}}}) {
    Exec([&] {
      ZVOrientationService s;
      uint64_t t = UprightAndTracking(&s);
      const ZVVec3 g{0.0f, -std::sqrt(1.0f - k.gz * k.gz), -k.gz};
      t = Hold(&s, g, t, 1000);
      ASSERT_EQ(s.orientation(), 1) << k.gz;
      ASSERT_TRUE(s.gyroscopeOn()) << k.gz;
      std::vector<int32_t> counts;
      for (int i = 0; i < 7; ++i) {
        s.onGyroscope({0.0f, 0.0f, i < 3 ? 70.0f : 0.0f}, t);
        for (int n = 0; n < 5; ++n, t += 10000) s.onAccelerometer(g, t);
        counts.push_back(s.candidateCount());
      }
      EXPECT_EQ(counts, k.counts) << k.gz;
    });
  }
}

// The newest accelerometer output decides during the turn only while its
// |z| is below 0.9: upright on y, the turn's shape kept at 35 deg/s, two
// outputs of gravity swung to x 1 with z -0.9 are decided (4), with z
// -1.1 the means still hold y. Deciding from the newest output takes the
// threshold memory back to 0.45, so x swung to 0.52 (y 0.18, z -0.8) is
// decided and 0.5 is not.
TEST_F(ZvOrientation, TheNewestGravityWantsItsZBelowNinety) {
  struct Case {
    ZVVec3 swung;
    int reports;
  };
  const Case cases[] = {
      {{1.0f, 0.0f, -0.9f}, 1},
      {{1.0f, 0.0f, -1.1f}, 0},
      {{0.52f, 0.18f, -0.8f}, 1},
      {{0.5f, 0.18f, -0.8f}, 0},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      Reports r;
      s.hostSink = &Reports::Take;
      s.hostSinkContext = &r;
      const uint8_t config[3] = {4, 2, 0};
      uint64_t none = 0;
      s.handleCommand(32, config, 3, nullptr, &none);
      const uint32_t on = 1;
      s.setProperty(0, &on, 4, nullptr);
      uint64_t t = Hold(&s, {0.0f, -1.0f, 0.0f}, 1000000, 500);
      ASSERT_EQ(s.orientation(), 1);
      const size_t before = r.all.size();
      for (int i = 0; i < 5; ++i) {
        for (int n = 0; n < 5; ++n, t += 10000) s.onAccelerometer({0.0f, -1.0f, 0.0f}, t);
        s.onGyroscope({0.0f, 0.0f, i < 4 ? 180.0f : -130.8f}, t);
      }
      for (int n = 0; n < 2; ++n, t += 10000) s.onAccelerometer(k.swung, t);
      ASSERT_EQ(r.all.size(), before + static_cast<size_t>(k.reports)) << k.swung.x << " " << k.swung.z;
      EXPECT_EQ(s.orientation(), k.reports > 0 ? 4 : 1) << k.swung.x << " " << k.swung.z;
    });
  }
}

// While the turn has its shape, each accelerometer output nixes it (a
// candidate less) when gravity's square strays from 1 by more than 0.3 or
// the windows vary by more than 3.5 times the high limit (0.3 until the
// turn passes 80 degrees). Upright on y, six candidates (37.75 degrees),
// then eight outputs 40 ms apart: a square of 1.28 keeps them, 1.32 nixes
// three; x swaying by 0.52 keeps them, by 0.54 nixes three. At 64.75
// degrees (nine candidates) a square of 1.32 still nixes three, and so it
// does with the candidates' planar rate at 40 (below 90).
TEST_F(ZvOrientation, TheTurnsShapeIsNixedPastItsBounds) {
  struct Case {
    const char* name;
    bool sway;
    float value;  // gravity's square, or x's sway
    int32_t count;
    int turning = 4;  // outputs of 180 deg/s before the fall
    float planar = 0.0f;  // the x rate throughout
  };
  const Case cases[] = {
      {"square 1.28", false, 1.28f, 6},
      {"square 1.32", false, 1.32f, 3},
      {"sway 0.52", true, 0.52f, 6},
      {"sway 0.54", true, 0.54f, 3},
      {"square 1.32, 64.75 degrees: still below 80", false, 1.32f, 6, 7},
      {"square 1.32, a planar rate of 40", false, 1.32f, 3, 4, 40.0f},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      const uint8_t config[3] = {4, 2, 0};
      uint64_t none = 0;
      s.handleCommand(32, config, 3, nullptr, &none);
      const uint32_t on = 1;
      s.setProperty(0, &on, 4, nullptr);
      uint64_t t = Hold(&s, {0.0f, -1.0f, 0.0f}, 1000000, 500);
      for (int i = 0; i <= k.turning; ++i) {
        for (int n = 0; n < 5; ++n, t += 10000) s.onAccelerometer({0.0f, -1.0f, 0.0f}, t);
        s.onGyroscope({k.planar, 0.0f, i < k.turning ? 180.0f : -130.8f}, t);
      }
      const int32_t candidates = s.candidateCount();
      ASSERT_EQ(candidates, k.turning + 2) << k.name;
      for (int n = 0; n < 8; ++n, t += 40000) {
        const ZVVec3 g = k.sway ? ZVVec3{n % 2 == 0 ? k.value : -k.value, -1.0f, 0.0f}
                                : ZVVec3{0.0f, -std::sqrt(k.value), 0.0f};
        s.onAccelerometer(g, t);
      }
      EXPECT_EQ(s.candidateCount(), k.count) << k.name;
      EXPECT_EQ(Logged(ZvlFormat::OrientationNixed, 0), candidates - k.count) << k.name;
    });
  }
}

}  // namespace

namespace {

// Form factor 2 with the host's "on", gravity `g` held for half a second:
// the gyroscope is on (its filter fresh) and the turn is tracked.
uint64_t TrackingUnder(ZVOrientationService* s, ZVVec3 g) {
  const uint8_t config[3] = {4, 2, 0};
  uint64_t none = 0;
  s->handleCommand(32, config, 3, nullptr, &none);
  const uint32_t on = 1;
  s->setProperty(0, &on, 4, nullptr);
  return Hold(s, g, 1000000, 500);
}

// The gyroscope inputs whose filtered outputs are the rates asked for: the
// filter averages its first three inputs, then moves a fixed share of the
// way towards each.
struct GyroOutputs {
  int fed = 0;
  ZVVec3 out{0.0f, 0.0f, 0.0f};
  ZVVec3 Input(ZVVec3 f) {
    const float alpha = 1.0f - std::exp(-0.005f / 0.007957747f);
    ZVVec3 in;
    if (fed < 3) {
      const float n = static_cast<float>(fed);
      in = {f.x * (n + 1) - out.x * n, f.y * (n + 1) - out.y * n, f.z * (n + 1) - out.z * n};
    } else {
      in = {out.x + (f.x - out.x) / alpha, out.y + (f.y - out.y) / alpha, out.z + (f.z - out.z) / alpha};
    }
    ++fed;
    out = f;
    return in;
  }
};

}  // namespace

// Which candidate outputs the turn's shape takes (each one taken counts a
// candidate more), one filtered output each 50 ms, the count's growth over
// the last three outputs read. The candidates' window holds (z mean, z
// excess over the planar rate, planar rate); m = 0.6 x the mean excess +
// 0.4 x the newest excess must pass 1.05 x the planar mean (its lead of 60
// over the mean is always the larger bound below 90) or the newest excess
// 135, the planar rates vary by less than 400 and gravity's square minus 1
// lies in (-0.85, 0.25).
TEST_F(ZvOrientation, TheTurnsShapeTakesItsCandidatesWithinTheirBounds) {
  struct Case {
    const char* name;
    std::vector<ZVVec3> rates;  // filtered outputs
    int32_t grown;              // candidates more over the last three
    ZVVec3 gravity = {0.0f, -1.0f, 0.0f};
  };
  std::vector<Case> cases = {
      // Planar means 0, 10, 20, 30 vary by 125 (below 400): each is taken.
      {"planar rising by 20", {{0, 0, 180}, {20, 0, 180}, {40, 0, 180}, {60, 0, 180}}, 3},
      // Means 0, 25, 50, 75: from the third output they vary by more than 400.
      {"planar rising by 50", {{0, 0, 180}, {50, 0, 180}, {100, 0, 180}, {150, 0, 180}}, 1},
      // Gravity's square 0.8 (d -0.2) and 0.1 (d -0.9).
      {"gravity's square 0.8", {{0, 0, 180}, {0, 0, 180}, {0, 0, 180}, {0, 0, 180}}, 3, {0.0f, -0.8944f, 0.0f}},
      {"gravity's square 0.1", {{0, 0, 180}, {0, 0, 180}, {0, 0, 180}, {0, 0, 180}}, 0, {0.0f, -0.3162f, 0.0f}},
  };
  // Planar 85; four outputs at rest, then 300 starts a candidate (z mean
  // 60, excess -25) and 810 or 795 makes the z mean 222 or 219: excess 137
  // or 134, m 88.4 or 86.3, both below 1.05 x 85 = 89.25, so only the
  // excess above 135 takes the second.
  for (float last : {810.0f, 795.0f}) {
    std::vector<ZVVec3> r(4, ZVVec3{85, 0, 0});
    r.push_back({85, 0, 300});
    r.push_back({85, 0, last});
    cases.push_back({last > 800.0f ? "excess 137" : "excess 134", r, last > 800.0f ? 2 : 1});
  }
  // Planar 40; a candidate started at 310, then z steady at 85 or 80: once
  // the windows hold only the steady outputs the excess is 45 or 40, m the
  // same, against 1.05 x 40 = 42.
  for (float steady : {85.0f, 80.0f}) {
    std::vector<ZVVec3> r{{40, 0, 310}};
    for (int i = 0; i < 12; ++i) r.push_back({40, 0, steady});
    cases.push_back({steady > 82.0f ? "steady excess 45" : "steady excess 40", r, steady > 82.0f ? 3 : 0});
  }
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      uint64_t t = TrackingUnder(&s, k.gravity);
      ASSERT_TRUE(s.tracking()) << k.name;
      GyroOutputs g;
      int32_t before = 0;
      for (size_t i = 0; i < k.rates.size(); ++i, t += 50000) {
        if (i + 3 == k.rates.size()) before = s.candidateCount();
        s.onGyroscope(g.Input(k.rates[i]), t);
      }
      EXPECT_EQ(s.candidateCount() - before, k.grown) << k.name;
    });
  }
}

// When the turn has its shape: below 65 degrees once its angle passes
// 35 (40 when gravity's square strays from 1 by more than 0.1, 50 by more
// than 0.3) with more than three candidates held; past 65 degrees while
// the newest z rate is at most 255 deg/s (225 past 100 degrees). An output
// in its shape is not taken for a rotating device, so "Rotating!" is
// logged only for the outputs without it.
TEST_F(ZvOrientation, TheTurnsShapeWantsItsAngle) {
  struct Case {
    const char* name;
    float square;  // gravity's
    float rate;    // filtered z rate of every output (deg/s)
    int outputs;
    int rotating;  // outputs logged as rotating
  };
  const Case cases[] = {
      // 9 degrees an output: the shape from the fourth (36 degrees, four
      // held), kept at 63 degrees, past 65 at 180 (below 255) and past 100.
      {"36 degrees, four held", 1.0f, 180, 4, 3},
      {"63 degrees", 1.0f, 180, 7, 3},
      {"99 degrees at 180", 1.0f, 180, 11, 3},
      {"117 degrees at 180", 1.0f, 180, 13, 3},
      // 12 degrees an output: 72 to 96 degrees in the shape at 240, at 108
      // it is past 225.
      {"108 degrees at 240", 1.0f, 240, 9, 4},
      // 13 degrees an output: 65 degrees is still below, 78 and 91 at 260
      // are past 255.
      {"78 degrees at 260", 1.0f, 260, 7, 5},
      // The angle's bound by gravity: 0.95 (35), 0.8 (40), 0.6 (50).
      {"square 0.95 at 36 degrees", 0.95f, 180, 4, 3},
      {"square 0.8 at 45 degrees", 0.8f, 180, 5, 4},
      {"square 0.6 at 54 degrees", 0.6f, 180, 6, 5},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      zvl_log_set_level(2);
      uint64_t t = TrackingUnder(&s, {0.0f, -std::sqrt(k.square), 0.0f});
      GyroOutputs g;
      for (int i = 0; i < k.outputs; ++i, t += 50000) s.onGyroscope(g.Input({0.0f, 0.0f, k.rate}), t);
      EXPECT_EQ(Logged(ZvlFormat::OrientationRotating, 1), k.rotating) << k.name;
      EXPECT_GT(s.candidateCount(), 0) << k.name;
    });
  }
}

// The accelerometer nixes the turn's shape once gravity's z mean passes
// 0.925 in magnitude, and, past 80 degrees, once gravity's square strays
// from 1 by more than 0.4. Held at z -0.85 (y -0.527), four outputs of
// 180 deg/s give the shape; gravity then swings to z -0.94 (the means pass
// 0.925 at the fifth output) or -0.92 (they never do). Upright on y, nine
// outputs (81 degrees) give it; gravity's square then goes to 1.32 (kept)
// or 1.44 (nixed).
TEST_F(ZvOrientation, TheTurnsShapeIsNixedByGravitysZAndPastEightyDegrees) {
  struct Case {
    const char* name;
    ZVVec3 held, swung;
    int turning;
    bool nixed;
  };
  const Case cases[] = {
      {"z -0.94", {0.0f, -0.527f, -0.85f}, {0.0f, -0.3412f, -0.94f}, 4, true},
      {"z -0.92", {0.0f, -0.527f, -0.85f}, {0.0f, -0.3919f, -0.92f}, 4, false},
      {"square 1.32 past 80 degrees", {0.0f, -1.0f, 0.0f}, {0.0f, -std::sqrt(1.32f), 0.0f}, 9, false},
      {"square 1.44 past 80 degrees", {0.0f, -1.0f, 0.0f}, {0.0f, -1.2f, 0.0f}, 9, true},
  };
  for (const Case& k : cases) {
    Exec([&] {
      ZVOrientationService s;
      uint64_t t = TrackingUnder(&s, k.held);
      GyroOutputs g;
      for (int i = 0; i < k.turning; ++i) {
        for (int n = 0; n < 5; ++n, t += 10000) s.onAccelerometer(k.held, t);
        s.onGyroscope(g.Input({0.0f, 0.0f, 180.0f}), t);
      }
      ASSERT_EQ(Logged(ZvlFormat::OrientationNixed, 0), 0) << k.name;
      for (int n = 0; n < 8; ++n, t += 40000) s.onAccelerometer(k.swung, t);
      EXPECT_EQ(Logged(ZvlFormat::OrientationNixed, 0) > 0, k.nixed) << k.name;
    });
  }
}
