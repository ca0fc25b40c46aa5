/*
 * Runs event sources on work loops and compares the order in which their actions log with the
 * order expected from priorities, adding and signalling. A body typically makes a loop, adds
 * sources and signals them; the loop's own thread, or main in one test, then runs the actions
 * inside the loop's gate. A larger number is a higher thread priority, so a main at 40 holds off a
 * loop at 30 until main waits or ends. Loops and sources are static because they stay in use after
 * the body returns.
 */
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "nimbra/workloop.h"

namespace nimbra::testing {
namespace {

using WorkloopTest = KernelTest;

struct Source {
  nbrk_event_source source;
  std::vector<std::string>* log;
  const char* name;
  int again;  // how many more times the action asks to run
};

// Returning 1 asks the loop for another run, so one signal gives again + 1 runs: with again at 1
// it logs, returns 1, logs once more and returns 0.
uint32_t Action(void* argument) {
  auto* s = static_cast<Source*>(argument);
  s->log->push_back(s->name);
  if (s->again > 0) {
    --s->again;
    return 1;
  }
  return 0;
}

// Equal priorities run in the order they were added.
TEST_F(WorkloopTest, HigherPriorityRunsFirstAndAgainWhenItAsks) {
  static nbrk_workloop loop;
  static Source low, high, later;
  Boot([this] {
    BecomeMainThread(40);
    low = {{}, &log_, "15", 0};
    high = {{}, &log_, "20", 1};
    later = {{}, &log_, "20 added later", 0};
    NBRK_event_source_init(&low.source, &Action, &low);
    NBRK_event_source_init(&high.source, &Action, &high);
    NBRK_event_source_init(&later.source, &Action, &later);
    // Init sets the priority to 15, so any other value has to be written after it; low keeps the
    // 15.
    high.source.priority = 20;
    later.source.priority = 20;
    ASSERT_EQ(NBRK_workloop_init(&loop, "loop", nullptr, 2048, 30), NBRK_ST_OK);
    NBRK_workloop_add_event_source(&loop, &low.source);
    NBRK_workloop_add_event_source(&loop, &high.source);
    NBRK_workloop_add_event_source(&loop, &later.source);
    // All three are pending before the loop gets to run, in an order unlike the expected one. The
    // source high runs, asks again and still goes ahead of its equal, later; low comes last.
    NBRK_workloop_signal_event_source(&low.source);
    NBRK_workloop_signal_event_source(&later.source);
    NBRK_workloop_signal_event_source(&high.source);
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"20", "20", "20 added later", "15"}));
}

// A source is made at priority 15: one of 16 runs before it and one of 14
// after it, in whatever order they were added.
TEST_F(WorkloopTest, SourcesStartAtPriorityFifteen) {
  static nbrk_workloop loop;
  static Source below, made, above;
  Boot([this] {
    BecomeMainThread(40);
    below = {{}, &log_, "14", 0};
    made = {{}, &log_, "as made", 0};
    above = {{}, &log_, "16", 0};
    for (Source* s : {&below, &made, &above}) NBRK_event_source_init(&s->source, &Action, s);
    below.source.priority = 14;
    above.source.priority = 16;
    ASSERT_EQ(NBRK_workloop_init(&loop, "loop", nullptr, 2048, 30), NBRK_ST_OK);
    // Added and signalled from lowest to highest, the reverse of the expected order, so that order
    // can only come from the priorities.
    for (Source* s : {&below, &made, &above}) {
      NBRK_workloop_add_event_source(&loop, &s->source);
      NBRK_workloop_signal_event_source(&s->source);
    }
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"16", "as made", "14"}));
}

// Without priorities a source that asks to run again waits for the next
// scan: the sources after it run first.
TEST_F(WorkloopTest, UnorderedLoopRunsTheOthersBeforeARepeat) {
  static nbrk_workloop loop;
  static Source a, b;
  Boot([this] {
    BecomeMainThread(40);
    a = {{}, &log_, "a", 1};
    b = {{}, &log_, "b", 0};
    NBRK_event_source_init(&a.source, &Action, &a);
    NBRK_event_source_init(&b.source, &Action, &b);
    ASSERT_EQ(NBRK_workloop_init(&loop, "loop", nullptr, 2048, 30), NBRK_ST_OK);
    NBRK_workloop_add_event_source(&loop, &a.source);
    NBRK_workloop_add_event_source(&loop, &b.source);
    // Although b is signalled first, a was added first and the scan follows adding order. So a
    // runs and asks again, b has its turn, and a's repeat falls in the next scan.
    NBRK_workloop_signal_event_source(&b.source);
    NBRK_workloop_signal_event_source(&a.source);
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b", "a"}));
}

// A thread that serves its own loop while holding the gate lets the gate go
// while it waits, so another thread can enter it and signal, and holds it
// again, as deep as before, once the pass is over.
TEST_F(WorkloopTest, TheGateIsLetGoWhileTheLoopWaits) {
  static nbrk_workloop loop;
  static Source s;
  static int nesting;
  static bool owner_after;
  Boot([this] {
    BecomeMainThread(20);
    s = {{}, &log_, "action", 0};
    NBRK_event_source_init(&s.source, &Action, &s);
    ASSERT_EQ(NBRK_workloop_init(&loop, "loop", nullptr, 0, 0), NBRK_ST_OK);  // served by main
    NBRK_workloop_add_event_source(&loop, &s.source);
    NBRK_workloop_enter_gate(&loop);
    NBRK_workloop_enter_gate(&loop);
    // At 10 against main's 20, this thread cannot run until main waits in the loop below.
    Spawn("other", 10, [this] {
      NBRK_workloop_enter_gate(&loop);
      Log("other in gate");
      NBRK_workloop_signal_event_source(&s.source);
      NBRK_workloop_exit_gate(&loop);
    });
    // Nothing is signalled yet, so main waits here and gives up both levels of the gate. The other
    // thread enters, signals and leaves; main then takes the gate back, runs the action and
    // returns with the nesting at 2 again.
    NBRK_workloop_run(&loop, true);
    nesting = loop.gate_nesting;
    owner_after = NBRK_lock_owner(&loop.gate) == NBRK_thread_current();
    NBRK_workloop_exit_gate(&loop);
    NBRK_workloop_exit_gate(&loop);
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"other in gate", "action"}));
  EXPECT_EQ(nesting, 2);
  EXPECT_TRUE(owner_after);
}

// A source with statistics: each run's start and end, their total and the
// number of runs.
TEST_F(WorkloopTest, StatisticsTimeEachRun) {
  static nbrk_workloop loop;
  static Source timed;
  static nbrk_event_source_stats stats;
  Boot([this] {
    BecomeMainThread(40);
    timed = {{}, &log_, "timed", 1};
    NBRK_event_source_init(&timed.source, [](void* arg) -> uint32_t {
      // The pause makes each run last 100: the first covers 0 to 100, the repeat 100 to 200. The
      // total is thus 200, while last_start and last_end describe the second run only.
      NBRK_scheduler_pause(100);
      return Action(arg);
    }, &timed);
    stats = {};
    timed.source.stats = &stats;
    ASSERT_EQ(NBRK_workloop_init(&loop, "loop", nullptr, 2048, 30), NBRK_ST_OK);
    NBRK_workloop_add_event_source(&loop, &timed.source);
    NBRK_workloop_signal_event_source(&timed.source);
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"timed", "timed"}));
  EXPECT_EQ(stats.run_count, 2u);
  EXPECT_EQ(stats.total_time, 200u);
  EXPECT_EQ(stats.last_start, 100u);
  EXPECT_EQ(stats.last_end, 200u);
}

TEST_F(WorkloopTest, InterfaceErrors) {
  static nbrk_workloop loop, other;
  static Source s;
  std::vector<nbrk_status_t> st;
  Boot([&] {
    BecomeMainThread(40);
    s = {{}, &log_, "s", 0};
    NBRK_event_source_init(&s.source, &Action, &s);
    NBRK_workloop_init(&loop, "loop", nullptr, 2048, 30);
    NBRK_workloop_init(&other, "other", nullptr, 2048, 30);
    st.push_back(NBRK_workloop_add_event_source(&loop, &s.source));
    st.push_back(NBRK_workloop_add_event_source(&loop, &s.source));
    // A source belongs to one loop at a time, so a different loop refuses it just as the first one
    // does.
    st.push_back(NBRK_workloop_add_event_source(&other, &s.source));
    s.source.enabled = 0;
    st.push_back(NBRK_workloop_signal_event_source(&s.source));
    s.source.enabled = 1;
    st.push_back(NBRK_workloop_signal_event_source(&s.source));
  });
  Run();
  EXPECT_EQ(st, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_ALREADY_ADDED, NBRK_ST_ALREADY_ADDED,
                                            NBRK_ST_NOT_READY, NBRK_ST_OK}));
  EXPECT_EQ(st[1], 0x8000000Du);  // the status as a caller reads it
  EXPECT_EQ(log_, std::vector<std::string>{"s"});
}

TEST_F(WorkloopTest, GateNestsAndRunGatedReturnsTheResult) {
  static nbrk_workloop loop;
  uint64_t result = 0;
  int nesting = 0;
  bool free_after = false;
  Boot([&] {
    BecomeMainThread(40);
    NBRK_workloop_init(&loop, "loop", nullptr, 2048, 30);
    NBRK_workloop_enter_gate(&loop);
    NBRK_workloop_enter_gate(&loop);
    // Main already holds the gate twice, so this call has to nest and not wait for its own caller.
    // It must also come before nesting is stored: with 2 in it the call would give 4, and the
    // final sum would be 18, not 14.
    result = NBRK_workloop_run_gated(&loop, [](void* arg) -> uint64_t { return *static_cast<int*>(arg) * 2; },
                                     &nesting);  // nesting is 0 here: 0 * 2
    nesting = loop.gate_nesting;
    NBRK_workloop_exit_gate(&loop);
    NBRK_workloop_exit_gate(&loop);
    // A zero lock word means that nobody holds the gate, which takes both exits.
    free_after = loop.gate == 0;
    static int seven = 7;
    result += NBRK_workloop_run_gated(&loop, [](void* arg) -> uint64_t { return *static_cast<int*>(arg) * 2; }, &seven);
  });
  Run();
  EXPECT_EQ(nesting, 2);
  EXPECT_TRUE(free_after);
  EXPECT_EQ(result, 14u);
}

// An action runs on the loop's thread, inside the gate; another thread
// entering the gate waits until the action is done.
TEST_F(WorkloopTest, ActionsRunInsideTheGateOnTheLoopThread) {
  static nbrk_workloop loop;
  static Source s;
  static bool on_loop_thread;
  Boot([this] {
    BecomeMainThread(10);
    s = {{}, &log_, "action", 0};
    NBRK_event_source_init(&s.source, [](void* arg) -> uint32_t {
      on_loop_thread = NBRK_workloop_current() == &loop && NBRK_lock_owner(&loop.gate) == NBRK_thread_current();
      NBRK_scheduler_pause(100);  // the gate stays held
      return Action(arg);
    }, &s);
    NBRK_workloop_init(&loop, "loop", nullptr, 2048, 30);
    NBRK_workloop_add_event_source(&loop, &s.source);
    // The loop outranks main here, so the signal switches to it at once. Its action pauses with
    // the gate held, main resumes and blocks on entering, and it gets in at 100, after the action
    // has logged.
    NBRK_workloop_signal_event_source(&s.source);
    NBRK_workloop_enter_gate(&loop);
    LogAt("main in gate");
    NBRK_workloop_exit_gate(&loop);
  });
  Run();
  EXPECT_TRUE(on_loop_thread);
  EXPECT_EQ(log_, (std::vector<std::string>{"action", "main in gate@100"}));
}

}  // namespace
}  // namespace nimbra::testing

namespace nimbra::testing {
namespace {

TEST_F(WorkloopTest, QueueSourceDeliversInOrderAndRefusesAFifthMessage) {
  static nbrk_workloop loop;
  static nbrk_workloop_queue_source queue;
  std::vector<nbrk_status_t> posts;
  Boot([&] {
    BecomeMainThread(40);
    NBRK_workloop_init(&loop, "loop", nullptr, 2048, 30);
    NBRK_workloop_queue_source_init(&queue, [](void* log, const void* message) {
      static_cast<std::vector<std::string>*>(log)->push_back(static_cast<const char*>(message));
    }, &log_);
    NBRK_workloop_add_event_source(&loop, &queue.source);
    char message[NBRK_QUEUE_SOURCE_MESSAGE] = {};
    // One buffer serves every post, so the queue has to copy each message for a to d to arrive
    // distinct. Main outranks the loop and nothing is drained meanwhile: four fit and e is
    // refused.
    for (char c : {'a', 'b', 'c', 'd', 'e'}) {
      message[0] = c;
      posts.push_back(NBRK_workloop_queue_source_post(&queue, message));
    }
    NBRK_scheduler_pause(1);  // the loop serves the queue
    message[0] = 'f';
    // The queue has been emptied by now, so f fits. The refused e was dropped, not kept for later,
    // and the log goes from d to f.
    posts.push_back(NBRK_workloop_queue_source_post(&queue, message));
  });
  Run();
  EXPECT_EQ(posts, (std::vector<nbrk_status_t>{0, 0, 0, 0, NBRK_ST_FULL, 0}));
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b", "c", "d", "f"}));
}

}  // namespace
}  // namespace nimbra::testing
