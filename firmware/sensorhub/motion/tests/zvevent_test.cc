// Motion events: demand through activate, listen-only and deactivate, the
// observers' signals, publication in list order, record copies, and the
// stop for data published to a subscriber of the base kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "motion/zvevent.h"
#include "motion/zvmodules.h"

namespace {

std::vector<std::string>* g_trace;

// An action that notes its owner's name.
uint32_t Note(void* owner) {
  g_trace->push_back(static_cast<const char*>(owner));
  return 0;
}

class ZvEvent : public nimbra::testing::KernelTest {
 protected:
  ZvEvent() { g_trace = &trace_; }
  ~ZvEvent() override { g_trace = nullptr; }
  // A run loop with its own thread above the test's, so a signal runs its
  // action before the signalling call returns.
  static RunLoop* Loop() {
    static RunLoop loop;
    RunLoop::init(&loop, "events", nullptr, 4096, 20);
    return &loop;
  }
  std::vector<std::string> trace_;
};

TEST_F(ZvEvent, DemandChangesSignalEveryObserverOnce) {
  static ZVSignalSubscriber a, b;
  static ZVEventObserver first, second;
  std::vector<uint32_t> requesters;
  std::vector<size_t> signals;
  Boot([&] {
    zv_events_reset();
    BecomeMainThread();
    RunLoop* loop = Loop();
    ZVMotionEvent* e = zv_event(ZV_EVENT_ACCELEROMETER);
    zv_event_add_observer(&first, e, &Note, const_cast<char*>("first"));
    zv_event_add_observer(&second, e, &Note, const_cast<char*>("second"));
    RunLoop::addEventSource(loop, &first.source.base);
    RunLoop::addEventSource(loop, &second.source.base);
    zv_subscriber_setup(&a, e);
    zv_subscriber_setup(&b, e);
    zv_event_add_subscriber(&a, &Note, const_cast<char*>("a"));
    zv_event_add_subscriber(&b, &Note, const_cast<char*>("b"));
    RunLoop::addEventSource(loop, &a.source.base);
    RunLoop::addEventSource(loop, &b.source.base);
    auto step = [&] {
      requesters.push_back(zv_event_count_requesters(e));
      signals.push_back(g_trace->size());
    };
    zv_subscriber_activate(&a);
    step();
    zv_subscriber_listen_only(&b);
    step();
    zv_subscriber_set(&a, false);
    step();
    zv_subscriber_set(&b, true);
    step();
    zv_subscriber_listen_only(&b);  // a requester that only listens from now on
    step();
  });
  Run();
  EXPECT_EQ(requesters, (std::vector<uint32_t>{1, 1, 0, 1, 0}));
  // Each change signals both observers once (the last added first).
  EXPECT_EQ(signals, (std::vector<size_t>{2, 4, 6, 8, 10}));
  EXPECT_EQ(trace_[0], "second");
  EXPECT_EQ(trace_[1], "first");
}

TEST_F(ZvEvent, PublishDeliversInListOrderAndOnlyListenersAreSignalled) {
  static ZVRecordSubscriber<4> requesting, listening, off;
  uint8_t copy[4] = {};
  bool requesting_flag = false, listening_flag = true;
  Boot([&] {
    zv_events_reset();
    BecomeMainThread();
    RunLoop* loop = Loop();
    ZVMotionEvent* e = zv_event(ZV_EVENT_STEP_COUNT);
    for (auto* s : {&requesting, &listening, &off}) zv_subscriber_setup(s, e);
    zv_event_add_subscriber(&off, &Note, const_cast<char*>("off"));
    zv_event_add_subscriber(&listening, &Note, const_cast<char*>("listening"));
    zv_event_add_subscriber(&requesting, &Note, const_cast<char*>("requesting"));
    for (auto* s : {&requesting, &listening, &off}) RunLoop::addEventSource(loop, &s->source.base);
    zv_subscriber_activate(&requesting);
    zv_subscriber_listen_only(&listening);
    zv_subscriber_deactivate(&off);
    const uint8_t datum[6] = {1, 2, 3, 4, 5, 6};
    zv_event_publish(e, datum);
    requesting.snapshot(copy);
    requesting_flag = zv_subscriber_is_requesting(&requesting);
    listening_flag = zv_subscriber_is_requesting(&listening);
  });
  Run();
  // The last added is first in the list; the deactivated one stores the
  // datum but is not signalled.
  EXPECT_EQ(trace_, (std::vector<std::string>{"requesting", "listening"}));
  EXPECT_EQ(copy[0], 1);
  EXPECT_EQ(copy[3], 4);
  EXPECT_EQ(off.latest[3], 4);
  EXPECT_TRUE(requesting_flag);
  EXPECT_FALSE(listening_flag);
}

// A subscriber with the base delivery: never given data.
class BaseKind : public ZVEventSubscriber {};

TEST_F(ZvEvent, DataForTheBaseKindStopsTheImage) {
  static BaseKind base;
  Boot([&] {
    zv_events_reset();
    BecomeMainThread();
    ZVMotionEvent* e = zv_event(ZV_EVENT_RATE);
    zv_subscriber_setup(&base, e);
    zv_event_add_subscriber(&base, &Note, const_cast<char*>("base"));
    const uint32_t v = 1;
    zv_event_publish(e, &v);
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("data published to a subscriber of the base kind"), std::string::npos) << StopText();
}

TEST_F(ZvEvent, AnEventNumberOutsideTheSectionStops) {
  Boot([&] {
    BecomeMainThread();
    zv_event(ZV_EVENT_COUNT);
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_NE(StopText().find("[zvevent:30]"), std::string::npos) << StopText();
}

// Notes every record published on its event: (state word, marker).
class Recorder : public ZVEventSubscriber {
 public:
  void deliver(const void* datum) override {
    const auto* r = static_cast<const uint8_t*>(datum);
    uint32_t state;
    uint64_t marker;
    std::memcpy(&state, r, 4);
    std::memcpy(&marker, r + 8, 8);
    seen.push_back(std::to_string(state) + "@" + std::to_string(marker));
  }
  std::vector<std::string> seen;
};

TEST_F(ZvEvent, TheStatusRelayPassesChangesRefreshesAndTheLastKeptRecord) {
  struct Step {
    const char* what;
    bool elevation;  // an elevation output first
    uint32_t state;
    uint64_t marker;
    std::vector<std::string> published;
  };
  const Step steps[] = {
      {"the state it starts with: kept only", false, 0, 0, {}},
      {"a new state", false, 5, 100, {"5@100"}},
      {"unchanged: kept only", false, 5, 200, {}},
      {"changed after a kept record: the kept one first", false, 6, 200, {"5@200", "6@200"}},
      {"an elevation output refreshes the next two", true, 6, 200, {"6@200"}},
      {"the second refresh", false, 6, 200, {"6@200"}},
      {"refreshes used up", false, 6, 200, {}},
  };
  static ZVStatusRelay relay;
  static Recorder out;
  std::vector<std::vector<std::string>> published;
  Boot([&] {
    zv_events_reset();
    BecomeMainThread();
    RunLoop* loop = Loop();
    relay.start(loop, nullptr);
    zv_subscriber_setup(&out, zv_event(ZV_EVENT_STEP_COUNT));
    zv_event_add_subscriber(&out, &Note, const_cast<char*>("out"));
    for (const Step& s : steps) {
      out.seen.clear();
      if (s.elevation) {
        const uint8_t e[32] = {};
        zv_event_publish(zv_event(ZV_EVENT_ELEVATION), e);
      }
      uint8_t record[ZVStatusRelay::kRecordBytes] = {};
      std::memcpy(record, &s.state, 4);
      std::memcpy(record + 8, &s.marker, 8);
      zv_event_publish(zv_event(ZV_EVENT_CLASSIFICATION_TIME), record);
      published.push_back(out.seen);
    }
    // It follows the elevation output without asking for it.
    published.push_back({std::to_string(zv_event_count_requesters(zv_event(ZV_EVENT_ELEVATION)))});
  });
  Run();
  ASSERT_EQ(published.size(), std::size(steps) + 1);
  for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(published[i], steps[i].published) << steps[i].what;
  EXPECT_EQ(published.back(), (std::vector<std::string>{"0"}));
}

}  // namespace

// A shared ring's readers: each from its own cursor, a reader that fell
// behind by more than the ring holds goes on from the oldest record, a
// look leaves the cursor, and a cursor moved to the newest reads only
// what comes after.
TEST_F(ZvEvent, SharedRingCursorsCatchUpFromWhatTheRingHolds) {
  ZVMotionEvent* e = zv_event(ZV_EVENT_GYROSCOPE);
  ZVSharedRing<uint32_t, 4> ring;
  ZVRingCursor slow, fast, late;
  uint32_t v = 0;
  EXPECT_FALSE(zv_cursor_read(e, &ring, &fast, &v));
  for (uint32_t i = 0; i < 2; ++i) zv_shared_ring_append(&ring, i);
  ASSERT_TRUE(zv_cursor_read(e, &ring, &fast, &v));
  EXPECT_EQ(v, 0u);
  ASSERT_TRUE(zv_cursor_read(e, &ring, &fast, &v, false));
  EXPECT_EQ(v, 1u);
  ASSERT_TRUE(zv_cursor_read(e, &ring, &fast, &v));
  EXPECT_EQ(v, 1u);
  EXPECT_FALSE(zv_cursor_read(e, &ring, &fast, &v));
  for (uint32_t i = 2; i < 10; ++i) zv_shared_ring_append(&ring, i);
  zv_cursor_to_newest(e, &ring, &late);
  EXPECT_FALSE(zv_cursor_read(e, &ring, &late, &v));
  std::vector<uint32_t> got;
  while (zv_cursor_read(e, &ring, &slow, &v)) got.push_back(v);
  EXPECT_EQ(got, (std::vector<uint32_t>{6, 7, 8, 9}));  // 0..5 are gone
  EXPECT_EQ(slow.read, 10);
  zv_shared_ring_append(&ring, 10u);
  ASSERT_TRUE(zv_cursor_read(e, &ring, &late, &v));
  EXPECT_EQ(v, 10u);
  got.clear();
  while (zv_cursor_read(e, &ring, &fast, &v)) got.push_back(v);
  EXPECT_EQ(got, (std::vector<uint32_t>{7, 8, 9, 10}));
}
