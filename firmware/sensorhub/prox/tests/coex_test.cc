// Coexistence with the face sensor: the packets checked, session and
// window events, scans planned into windows (worked by hand), overlapping
// scans found, and the snapshot. On a booted kernel for the records' lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "prox/coex.h"
#include "prox_case.h"

namespace {

// What the manager did to its timer, in order: kCleared, kAtOnce, or the
// microseconds it was armed after.
constexpr int64_t kCleared = -1, kAtOnce = -2;
struct TimerLog {
  std::vector<int64_t> calls;
  static HeskerCoexTimer Of(TimerLog* log) {
    return HeskerCoexTimer{[](void* c) { static_cast<TimerLog*>(c)->calls.push_back(kCleared); },
                           [](void* c) { static_cast<TimerLog*>(c)->calls.push_back(kAtOnce); },
                           [](void* c, uint64_t us) { static_cast<TimerLog*>(c)->calls.push_back(int64_t(us)); },
                           log};
  }
};

std::vector<uint8_t> Packet(uint8_t event, uint8_t type, uint64_t time, uint32_t value, uint16_t packet_type = 231,
                            uint32_t length = 16) {
  std::vector<uint8_t> p(24 + 16);
  std::memcpy(&p[0], &length, 4);
  std::memcpy(&p[6], &packet_type, 2);
  std::memcpy(&p[24], &time, 8);
  p[24 + 10] = type;
  p[24 + 11] = event;
  std::memcpy(&p[24 + 12], &value, 4);
  return p;
}

class ProxCoexTest : public prox_test::ProxCase {
 public:
  void RunBody(std::function<void()> body) {
    StartOnBus([&](const kavren_i2c_bus*) { body(); });
    ASSERT_FALSE(stopped()) << StopText();
  }
};

TEST_F(ProxCoexTest, MalformedPacketsChangeNothing) {
  RunBody([] {
    struct Case {
      const char* what;
      std::vector<uint8_t> packet;
      uint64_t length;  // 0: the packet's
    };
    const Case cases[] = {
        {"another type", Packet(1, 0, 5, 100000, 230), 0},
        {"payload of 15", Packet(1, 0, 5, 100000, 231, 15), 0},
        {"payload of 17", Packet(1, 0, 5, 100000, 231, 17), 0},
        {"cut short", Packet(1, 0, 5, 100000), 30},
        {"header only", Packet(1, 0, 5, 100000), 7},
        {"event 4", Packet(4, 0, 5, 100000), 0},
    };
    for (const Case& c : cases) {
      HeskerCoexManager m;
      TimerLog log;
      m.attach(TimerLog::Of(&log));
      EXPECT_FALSE(m.packet(c.packet.data(), c.length != 0 ? c.length : c.packet.size(), 10)) << c.what;
      EXPECT_FALSE(m.sessionOn()) << c.what;
      EXPECT_EQ(m.session().type, 255) << c.what;
      EXPECT_TRUE(log.calls.empty()) << c.what;
    }
    // A well-formed packet of type 231 is taken: a session of type 0 at
    // 100000 us.
    {
      HeskerCoexManager m;
      TimerLog log;
      m.attach(TimerLog::Of(&log));
      std::vector<uint8_t> p(24 + 16, 0);
      const uint32_t length = 16, period = 100000;
      const uint16_t type = 231;
      std::memcpy(&p[0], &length, 4);
      std::memcpy(&p[6], &type, 2);
      p[24 + 11] = 1;  // session on
      std::memcpy(&p[24 + 12], &period, 4);
      EXPECT_TRUE(m.packet(p.data(), p.size(), 10));
      EXPECT_TRUE(m.sessionOn());
      EXPECT_EQ(m.session().type, 0);
      EXPECT_EQ(m.session().period, period);
      // Events 3 and 2 open and close the window, the duration at byte 12.
      const auto open = Packet(3, 0, 200000, 30000), close = Packet(2, 0, 215000, 0);
      EXPECT_TRUE(m.packet(open.data(), open.size(), 200000));
      EXPECT_EQ(m.window().open, 1);
      EXPECT_EQ(m.window().expectedEnd, 230000u);
      EXPECT_TRUE(m.packet(close.data(), close.size(), 215000));
      EXPECT_EQ(m.window().open, 0);
      EXPECT_EQ(m.window().closeTime, 215000u);
    }
    // A session type above 1 is refused inside a well-formed packet.
    HeskerCoexManager m;
    const auto p = Packet(1, 2, 5, 100000);
    m.packet(p.data(), p.size(), 10);
    EXPECT_FALSE(m.sessionOn());
  });
}

// Session period 33334 over a scan period 16667 (C = 2): a 60 ms window
// with 5 ms scans fits six spacings, so n = 2: U = 60000 - 10300 - 5000,
// R = 2 x 2350, the timer (U - R) / 3 = 13333. A 30 ms window at period
// 100000 (C = 6, n = 3): U 4400 < R 7050, a scan at once. A session
// shorter than the scan period plans nothing. At the edges: room of exactly
// one spacing after a scan and its margin (15650) fits one scan, U 10650
// less R 2350 over 2, and a microsecond more (15651) two, U 351 below R 4700
// at once; U equal to R (7350) arms at 0; a window of exactly a
// scan and its margin (5350) scans at once, one shorter (5349) plans nothing.
TEST_F(ProxCoexTest, ScansArePlannedIntoWindows) {
  RunBody([] {
    struct Case {
      uint64_t session_period, window;
      bool planned;
      int64_t timer;
    };
    const Case cases[] = {{33334, 60000, true, 13333}, {100000, 30000, true, kAtOnce}, {10000, 60000, false, 0},
                          {33334, 15650, true, 4150},  {33334, 7350, true, 0},           {33334, 5350, true, kAtOnce},
                          {33334, 5349, false, 0},     {33334, 15651, true, kAtOnce}};
    for (const Case& c : cases) {
      HeskerCoexManager m;
      TimerLog log;
      m.attach(TimerLog::Of(&log));
      m.sessionEvent(true, 0, 900000, c.session_period, 900000);
      EXPECT_FALSE(m.plan(16667, 5000, 950000));  // no window open yet
      m.windowEvent(true, 1000000, c.window, 1000000);
      log.calls.clear();
      EXPECT_EQ(m.plan(16667, 5000, 1000000), c.planned) << c.session_period << " " << c.window;
      if (c.planned) {
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(log.calls[0], c.timer) << c.session_period << " " << c.window;
      } else {
        EXPECT_TRUE(log.calls.empty());
      }
    }
  });
}

// A window opening while the budget is behind, with room for a scan and
// 350 us, signals a scan at once; one too short does not. At 40000 the
// budget begun at 100 owes (40000 - 100) / 16667 + 1 = 3 scans: two done
// is behind, three is not. Before any plan (no scan period yet, no scan
// estimate) the first scan is owed: a window of 350 us starts it.
TEST_F(ProxCoexTest, AWindowBehindTheBudgetScansAtOnce) {
  RunBody([] {
    struct Case {
      bool planned;
      uint64_t duration;
      uint32_t done;
      bool at_once;
    };
    const Case cases[] = {{true, 5350, 0, true},   {true, 5349, 0, false}, {true, 60000, 2, true},
                          {true, 60000, 3, false}, {false, 350, 0, true},  {false, 349, 0, false}};
    for (const Case& c : cases) {
      HeskerCoexManager m;
      TimerLog log;
      m.attach(TimerLog::Of(&log));
      m.sessionEvent(true, 1, 0, 33334, 0);
      if (c.planned) {
        m.windowEvent(true, 100, 60000, 100);  // a first window for the plan's duration estimate
        m.plan(16667, 5000, 100);
        for (uint32_t i = 0; i < c.done; ++i) m.overlapped(200, 5200);
        m.windowEvent(false, 20000, 0, 20000);
      }
      log.calls.clear();
      m.windowEvent(true, 40000, c.duration, 40000);
      EXPECT_EQ(m.budget().done, c.done);
      const bool at_once = std::find(log.calls.begin(), log.calls.end(), kAtOnce) != log.calls.end();
      EXPECT_EQ(at_once, c.at_once) << c.planned << " " << c.duration << " " << c.done;
    }
  });
}

// One scan's estimate: the channel factor x 6 x (samples + 2^shift) x
// (repetition + 1, modulo 65536): 1024 + 2^10 with averaging 1, 2048 + 2^8
// with averaging 8.
TEST_F(ProxCoexTest, TheScanDurationFollowsTheTransceiverSettings) {
  struct Case {
    float factor;
    uint8_t averaging;
    uint16_t repetition;
    uint64_t us;
  };
  const Case cases[] = {
      {1.0f, 1, 0, 12288}, {1.0f, 8, 0, 13824}, {0.5f, 1, 9, 61440}, {2.0f, 8, 3, 110592}, {1.0f, 1, 65535, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeskerCoexManager::ScanDuration(c.factor, c.averaging, c.repetition), c.us)
        << c.factor << " " << int(c.averaging) << " " << c.repetition;
  }
}

// A plan owes no further scan once the budget's scans done reach the
// window's share ((end - budget start) / scan period): a 30 ms window from
// the budget's start owes one.
TEST_F(ProxCoexTest, APlanStopsWhenTheWindowsShareIsDone) {
  RunBody([] {
    HeskerCoexManager m;
    TimerLog log;
    m.attach(TimerLog::Of(&log));
    m.sessionEvent(true, 0, 900000, 33334, 900000);
    m.windowEvent(true, 1000000, 30000, 1000000);
    EXPECT_TRUE(m.plan(16667, 5000, 1000000));
    EXPECT_FALSE(m.overlapped(1001000, 1006000));
    log.calls.clear();
    EXPECT_FALSE(m.plan(16667, 5000, 1010000));
    EXPECT_TRUE(log.calls.empty());
  });
}

TEST_F(ProxCoexTest, SessionsWindowsAndOverlaps) {
  RunBody([] {
    HeskerCoexManager m;
    TimerLog log;
    m.attach(TimerLog::Of(&log));
    m.sessionEvent(true, 1, 500, 33334, 500);
    EXPECT_TRUE(m.sessionOn());
    m.plan(16667, 5000, 600);
    const uint64_t start = m.budget().start;
    m.sessionEvent(true, 1, 700, 33334, 700);  // the same period: ignored
    EXPECT_EQ(m.budget().start, start);
    m.windowEvent(false, 800, 0, 800);  // closing a closed window: refused
    EXPECT_EQ(m.window().closeTime, 0u);
    m.windowEvent(true, 1000000, 30000, 1000000);
    EXPECT_TRUE(m.overlapped(999000, 1004000));    // began before the window
    EXPECT_FALSE(m.overlapped(1001000, 1006000));  // inside
    EXPECT_FALSE(m.overlapped(1000000, 1005000));  // began as it opened
    EXPECT_EQ(m.budget().done, 2u);
    m.windowEvent(false, 1020000, 0, 1020000);
    EXPECT_TRUE(m.overlapped(1015000, 1021000));   // ended after the close
    EXPECT_FALSE(m.overlapped(1012000, 1018000));
    EXPECT_FALSE(m.overlapped(1015000, 1020000));  // ended as it closed
    EXPECT_TRUE(m.overlapped(999000, 1005000));    // began before it opened
    EXPECT_FALSE(m.overlapped(1000000, 1010000));  // began as it opened
    uint8_t snap[HESKER_COEX_SNAPSHOT_SIZE];
    m.snapshot(snap);
    uint64_t on_time = 0, close_time = 0;
    std::memcpy(&on_time, snap + 3, 8);
    std::memcpy(&close_time, snap + 27, 8);
    EXPECT_EQ(snap[0], 1);
    EXPECT_EQ(snap[1], 1);
    EXPECT_EQ(snap[2], 0);
    EXPECT_EQ(on_time, 500u);
    EXPECT_EQ(close_time, 1020000u);
    m.sessionEvent(true, 1, 2000000, 50000, 2000000);  // another period: a new budget
    EXPECT_EQ(m.budget().done, 0u);
    EXPECT_EQ(m.budget().start, 2000000u);
    m.sessionEvent(false, 0, 3000000, 0, 3000000);
    EXPECT_FALSE(m.sessionOn());
    EXPECT_EQ(m.session().offTime, 3000000u);
    m.sessionEvent(false, 0, 3100000, 0, 3100000);  // off while off: ignored
    EXPECT_EQ(m.session().offTime, 3000000u);
    // Every field of the snapshot, packed: on and type, the window, the
    // session's on and off times, the window's open and close times.
    m.snapshot(snap);
    std::vector<uint8_t> want(HESKER_COEX_SNAPSHOT_SIZE, 0);
    want[1] = 1;
    const uint64_t times[4] = {2000000, 3000000, 1000000, 1020000};
    for (int i = 0; i < 4; ++i) std::memcpy(&want[3 + 8 * i], &times[i], 8);
    EXPECT_EQ(std::vector<uint8_t>(snap, snap + HESKER_COEX_SNAPSHOT_SIZE), want);
  });
}

}  // namespace
