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

struct TimerLog {
  std::vector<int64_t> calls;  // -1 cleared, 0 signalled, >0 armed after
  static HeskerCoexTimer Of(TimerLog* log) {
    return HeskerCoexTimer{[](void* c) { static_cast<TimerLog*>(c)->calls.push_back(-1); },
                           [](void* c) { static_cast<TimerLog*>(c)->calls.push_back(0); },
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
// shorter than the scan period plans nothing.
TEST_F(ProxCoexTest, ScansArePlannedIntoWindows) {
  RunBody([] {
    struct Case {
      uint64_t session_period, window;
      bool planned;
      int64_t timer;  // 0 at once
    };
    const Case cases[] = {{33334, 60000, true, 13333}, {100000, 30000, true, 0}, {10000, 60000, false, 0}};
    for (const Case& c : cases) {
      HeskerCoexManager m;
      TimerLog log;
      m.attach(TimerLog::Of(&log));
      m.sessionEvent(true, 0, 900000, c.session_period, 900000);
      EXPECT_FALSE(m.plan(16667, 5000, 950000));  // no window open yet
      m.windowEvent(true, 1000000, c.window, 1000000);
      log.calls.clear();
      EXPECT_EQ(m.plan(16667, 5000, 1000000), c.planned) << c.session_period;
      if (c.planned) {
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(log.calls[0], c.timer) << c.session_period;
      } else {
        EXPECT_TRUE(log.calls.empty());
      }
    }
  });
}

// A window opening while the budget is behind, with room for a scan and
// 350 us, signals a scan at once; one too short does not.
TEST_F(ProxCoexTest, AWindowBehindTheBudgetScansAtOnce) {
  RunBody([] {
    for (const uint64_t duration : {5350u, 5349u}) {
      HeskerCoexManager m;
      TimerLog log;
      m.attach(TimerLog::Of(&log));
      m.sessionEvent(true, 1, 0, 33334, 0);
      m.windowEvent(true, 100, 60000, 100);  // a first window for the plan's duration estimate
      m.plan(16667, 5000, 100);
      m.windowEvent(false, 20000, 0, 20000);
      log.calls.clear();
      m.windowEvent(true, 40000, duration, 40000);
      const bool signalled = std::find(log.calls.begin(), log.calls.end(), 0) != log.calls.end();
      EXPECT_EQ(signalled, duration == 5350u) << duration;
    }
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
    EXPECT_EQ(m.budget().done, 1u);
    m.windowEvent(false, 1020000, 0, 1020000);
    EXPECT_TRUE(m.overlapped(1015000, 1021000));   // ended after the close
    EXPECT_FALSE(m.overlapped(1012000, 1018000));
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
  });
}

}  // namespace
