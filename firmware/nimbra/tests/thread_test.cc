#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "kernel_fixture.h"
#include "nimbra/arch.h"

namespace nimbra::testing {
namespace {

using ThreadTest = KernelTest;

TEST_F(ThreadTest, HigherPriorityRunsAtOnceEqualPriorityWaits) {
  Boot([this] {
    BecomeMainThread(15);
    Spawn("equal", 15, [this] { Log("equal runs"); });
    Log("after equal");
    Spawn("higher", 20, [this] { Log("higher runs"); });
    Log("after higher");
    Spawn("lower", 10, [this] { Log("lower runs"); });
    Log("main done");
  });
  EXPECT_EQ(Run(), simcore::RunResult::kIdle);
  EXPECT_EQ(log_, (std::vector<std::string>{"after equal", "higher runs", "after higher", "main done", "equal runs",
                                            "lower runs"}));
}

TEST_F(ThreadTest, EqualPrioritiesAlternateOnlyByBlocking) {
  Boot([this] {
    BecomeMainThread(30);
    for (const char* name : {"first", "second"}) {
      Spawn(name, 10, [this, name] {
        for (int i = 0; i < 3; ++i) {
          LogAt(std::string(name) + " " + std::to_string(i));
          NBRK_scheduler_pause(10);
        }
      });
    }
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"first 0@0", "second 0@0", "first 1@10", "second 1@10", "first 2@20",
                                            "second 2@20"}));
}

TEST_F(ThreadTest, CreationChecksPriorityAndStack) {
  struct Result {
    const char* what;
    bool created;
  };
  std::vector<Result> results;
  Boot([&] {
    BecomeMainThread(62);  // nothing below preempts main
    alignas(16) static uint8_t stack[256];
    const auto make = [&](const char* what, void* s, uint64_t size, uint8_t priority) {
      results.push_back({what, Spawn(what, priority, [] {}, size) != nullptr});
      (void)s;
    };
    make("priority 0", nullptr, 2048, 0);
    make("priority 63", nullptr, 2048, 63);
    make("priority 1", nullptr, 2048, 1);
    make("priority 62", nullptr, 2048, 62);
    make("size not a multiple of 16", nullptr, 2056, 10);
    make("144-byte stack", nullptr, 144, 10);
    results.push_back({"misaligned stack", NBRK_thread_create("x", [](void*) {}, nullptr, stack + 8, 160, 10) != nullptr});
    results.push_back({"given stack", NBRK_thread_create("x", [](void*) {}, nullptr, stack, 256, 10) != nullptr});
    results.push_back({"second boot thread", NBRK_thread_create("x", [](void*) {}, nullptr, nullptr, 0, 10) != nullptr});
  });
  Run();
  const std::vector<std::pair<std::string, bool>> expected = {
      {"priority 0", false},  {"priority 63", false}, {"priority 1", true},
      {"priority 62", true},  {"size not a multiple of 16", false}, {"144-byte stack", true},
      {"misaligned stack", false}, {"given stack", true}, {"second boot thread", false}};
  ASSERT_EQ(results.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(results[i].what, expected[i].first);
    EXPECT_EQ(results[i].created, expected[i].second) << results[i].what;
  }
}

TEST_F(ThreadTest, TinyStackStopsTheImage) {
  Boot([this] {
    BecomeMainThread();
    Spawn("tiny", 10, [] {}, 128);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("ASSERTION FAILED: thread.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\n\tstack_size > 128\n"), std::string::npos) << StopText();
}

TEST_F(ThreadTest, EntryThatReturnsStopsWithItsId) {
  Boot([] {
    BecomeMainThread();  // id 0
    NBRK_thread_create("returns", [](void*) {}, nullptr, nullptr, 2048, 20);  // id 1
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_EQ(StopText(), "ThEx:1");
}

TEST_F(ThreadTest, NullEntryIsFatal) {
  Boot([] {
    BecomeMainThread();
    NBRK_thread_create("null", nullptr, nullptr, nullptr, 2048, 20);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("entry != nullptr"), std::string::npos) << StopText();
}

TEST_F(ThreadTest, AttributesSetAndGet) {
  std::vector<uint64_t> got;
  std::vector<nbrk_status_t> set;
  Boot([&] {
    nbrk_thread_t main = BecomeMainThread(15);
    const auto get = [&](uint32_t attribute) {
      uint64_t v = 0xFEEDu;
      NBRK_thread_get_attribute(nullptr, attribute, &v);
      got.push_back(v);
    };
    get(NBRK_THREAD_ATTR_HANDLE);
    got.back() = got.back() == reinterpret_cast<uintptr_t>(main);
    get(1);   // unknown: untouched
    get(13);  // unknown: untouched
    get(NBRK_THREAD_ATTR_PRIORITY);
    get(NBRK_THREAD_ATTR_STATE);
    get(NBRK_THREAD_ATTR_MODE);
    get(NBRK_THREAD_ATTR_SEMAPHORE_BLOCKED);
    get(NBRK_THREAD_ATTR_STACK_SIZE);
    get(NBRK_THREAD_ATTR_STACK_USED);  // only 16 bytes of the boot stack patterned
    for (auto [attribute, value] : std::vector<std::pair<uint32_t, uint64_t>>{
             {NBRK_THREAD_ATTR_PRIORITY, 0}, {NBRK_THREAD_ATTR_PRIORITY, 63}, {NBRK_THREAD_ATTR_PRIORITY, 20},
             {NBRK_THREAD_ATTR_STATE, 3}, {NBRK_THREAD_ATTR_MODE, 3}, {NBRK_THREAD_ATTR_MODE, 2},
             {NBRK_THREAD_ATTR_USER_VALUE, 0}, {NBRK_THREAD_ATTR_FPU, 2}, {NBRK_THREAD_ATTR_FPU, 1},
             {1, 0}, {13, 0}}) {
      set.push_back(NBRK_thread_set_attribute(nullptr, attribute, value));
    }
    get(NBRK_THREAD_ATTR_PRIORITY);
    get(NBRK_THREAD_ATTR_EFFECTIVE_PRIORITY);
    get(NBRK_THREAD_ATTR_MODE);
    get(NBRK_THREAD_ATTR_FPU);
    uint8_t user[16];
    for (int i = 0; i < 16; ++i) user[i] = static_cast<uint8_t>(i + 1);
    set.push_back(NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_USER_VALUE, reinterpret_cast<uintptr_t>(user)));
    uint8_t back[16] = {};
    NBRK_thread_get_attribute(nullptr, NBRK_THREAD_ATTR_USER_VALUE, back);
    got.push_back(memcmp(user, back, 16) == 0);
  });
  Run();
  EXPECT_EQ(got, (std::vector<uint64_t>{1, 0xFEED, 0xFEED, 15, 0, 1, 0, 4096, 4096 - 16, 20, 20, 2, 1, 1}));
  const nbrk_status_t bad = NBRK_ST_BAD_ARGUMENT;
  EXPECT_EQ(set, (std::vector<nbrk_status_t>{bad, bad, 0, bad, bad, 0, bad, bad, 0, bad, bad, 0}));
}

// A new thread's saved context before it first runs: its argument and
// entry in x0 and x1, its stack's top rounded to 16, the end-of-backtrace
// frame pointer, EL1 on the thread stack and the floating point enabled.
TEST_F(ThreadTest, ANewThreadsContextHoldsItsStart) {
  std::vector<uint64_t> words;
  uint32_t fp_access = 0;
  alignas(16) static uint8_t stack[512];
  static int argument;
  const nbrk_thread_entry_fn entry = [](void*) {};
  Boot([&] {
    BecomeMainThread(30);
    nbrk_thread_t t = NBRK_thread_create("later", entry, &argument, stack, sizeof stack, 10);
    const auto* context = static_cast<const uint8_t*>(t->context);
    for (size_t offset : {NBRK_ARCH_CTX_X0, NBRK_ARCH_CTX_X1, NBRK_ARCH_CTX_SP, NBRK_ARCH_CTX_FP, NBRK_ARCH_CTX_PSTATE}) {
      uint64_t word;
      memcpy(&word, context + offset, 8);
      words.push_back(word);
    }
    memcpy(&fp_access, context + NBRK_ARCH_CTX_FP_ACCESS, 4);
  });
  Run();
  EXPECT_EQ(words, (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(&argument), reinterpret_cast<uintptr_t>(entry),
                                          reinterpret_cast<uintptr_t>(stack + sizeof stack), 0x7777777777777700u, 4}));
  EXPECT_EQ(fp_access, 0x300000u);
}

// A priority change puts a runnable thread at the tail of its new queue;
// _nbrk_thread_set_priority takes 63, which creation and attribute 4
// refuse, and the change switches to the thread at once.
TEST_F(ThreadTest, APriorityChangeQueuesTheThreadAtTheTail) {
  Boot([this] {
    BecomeMainThread(30);
    Spawn("a", 10, [this] { Log("a"); });
    nbrk_thread_t b = Spawn("b", 10, [this] { Log("b"); });
    Spawn("c", 10, [this] { Log("c"); });
    nbrk_thread_t top = Spawn("top", 10, [this] { Log("top"); });
    NBRK_thread_set_attribute(b, NBRK_THREAD_ATTR_PRIORITY, 12);
    NBRK_thread_set_attribute(b, NBRK_THREAD_ATTR_PRIORITY, 10);
    _nbrk_thread_set_priority(top, 63);
    Log("main");
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"top", "main", "a", "c", "b"}));
}

TEST_F(ThreadTest, StackWatermarkCountsTouchedBytes) {
  uint64_t used = 0;
  Boot([&] {
    BecomeMainThread();
    alignas(16) static uint8_t stack[1024];
    nbrk_thread_t t = NBRK_thread_create("w", [](void*) { KernelTest::Park(); }, nullptr, stack, sizeof stack, 10);
    memset(stack + 1024 - 200, 0, 200);  // the top 200 bytes written (by the thread, as it were)
    NBRK_thread_get_attribute(t, NBRK_THREAD_ATTR_STACK_USED, &used);
  });
  Run();
  EXPECT_EQ(used, 200u + 0u + 8u - 8u + 0u);
}

TEST_F(ThreadTest, SuspendAndResume) {
  Boot([this] {
    BecomeMainThread(15);
    nbrk_thread_t worker = Spawn("worker", 20, [this] {
      Log("worker suspends");
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
      Log("worker resumed");
    });
    Log("main resumes worker");
    NBRK_thread_set_attribute(worker, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_RUNNABLE);
    Log("main done");
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"worker suspends", "main resumes worker", "worker resumed", "main done"}));
}

TEST_F(ThreadTest, SuspendingABlockedThreadIsFatal) {
  Boot([] {
    BecomeMainThread(15);
    static nbrk_semaphore never;
    NBRK_semaphore_init(&never);
    nbrk_thread_t t = KernelTest::Self().Spawn("blocked", 20, [] { NBRK_semaphore_wait(&never); });
    NBRK_thread_set_attribute(t, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_SUSPENDED);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("\n\tNBRK_THRSTATE_RUNNABLE == thread->rt_state\n"), std::string::npos) << StopText();
}

// Only the current thread can put itself in the waiting state.
TEST_F(ThreadTest, AnotherThreadCannotBeMadeToWait) {
  Boot([this] {
    BecomeMainThread(30);
    nbrk_thread_t other = Spawn("other", 10, [] {});
    static int object;
    NBRK_thread_set_attribute(other, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&object));
    NBRK_thread_set_attribute(other, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("ASSERTION FAILED: thread.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\n\tthread == _nbrk_current_thread\n"), std::string::npos) << StopText();
}

// Waiting on an object: set it, re-test the condition, then wait; a wake-up
// between the test and the wait is not lost.
TEST_F(ThreadTest, WaitingStateAndWakeupOfEveryWaiter) {
  std::vector<nbrk_status_t> statuses;
  Boot([&] {
    BecomeMainThread(15);
    static int object;
    for (const char* name : {"w1", "w2", "w3"}) {
      Spawn(name, 20, [this, name] {
        NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&object));
        NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
        Log(std::string(name) + " woken");
      });
    }
    // w2 waits on something else between them on the waiting list.
    static int other;
    nbrk_thread_t t = Spawn("other", 20, [] {
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&other));
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
    });
    (void)t;
    Spawn("w4", 20, [this] {
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&object));
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
      Log("w4 woken");
    });
    Log("waking");
    statuses.push_back(_nbrk_thread_wakeup(&object));
    statuses.push_back(_nbrk_thread_wakeup(&object));
    // A thread that named the object but has not blocked yet: its wait
    // becomes a no-op.
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&object));
    statuses.push_back(_nbrk_thread_wakeup(&object));
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
    Log("main did not block");
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"waking", "w1 woken", "w2 woken", "w3 woken", "w4 woken",
                                            "main did not block"}));
  EXPECT_EQ(statuses, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_NOTHING_TO_DO, NBRK_ST_OK}));
}

TEST_F(ThreadTest, WakeupOfNullIsFatal) {
  Boot([] {
    BecomeMainThread();
    _nbrk_thread_wakeup(nullptr);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_NE(StopText().find("wait_obj != nullptr"), std::string::npos);
}

TEST_F(ThreadTest, RunnableRefusedForThreadsBlockedOnSemaphores) {
  nbrk_status_t status = 0;
  Boot([&] {
    BecomeMainThread(15);
    static nbrk_semaphore sem;
    NBRK_semaphore_init(&sem);
    nbrk_thread_t t = Spawn("blocked", 20, [this] {
      NBRK_semaphore_wait(&sem);
      Log("signalled");
    });
    status = NBRK_thread_set_attribute(t, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_RUNNABLE);
    Log("refused");
    NBRK_semaphore_signal(&sem);
  });
  Run();
  EXPECT_EQ(status, NBRK_ST_BAD_ARGUMENT);
  EXPECT_EQ(log_, (std::vector<std::string>{"refused", "signalled"}));
}

TEST_F(ThreadTest, ThreadListGrowsByEight) {
  uint32_t sizes[2] = {};
  Boot([&] {
    BecomeMainThread(62);
    for (int i = 0; i < 7; ++i) Spawn("t", 10, [] {});
    sizes[0] = _nbrk_thread_list_size;
    Spawn("ninth", 10, [] {});
    sizes[1] = _nbrk_thread_list_size;
  });
  Run();
  EXPECT_EQ(sizes[0], 8u);
  EXPECT_EQ(sizes[1], 16u);
}

TEST_F(ThreadTest, ThreadLocalKeys) {
  std::vector<uint32_t> results;
  Boot([&] {
    BecomeMainThread();
    results.push_back(_nbrk_tls_key_check(0));
    uint32_t key = 99;
    for (int i = 0; i < 16; ++i) results.push_back(_nbrk_tls_key_create(&key) == 0 ? key : 0xBAD);
    results.push_back(_nbrk_tls_key_create(&key));
    results.push_back(_nbrk_tls_key_check(5));
    _nbrk_tls_set(5, 55);
    _nbrk_tls_set(13, 1313);
    _nbrk_tls_set(16, 1616);  // ignored
    results.push_back(static_cast<uint32_t>(_nbrk_tls_get(5)));
    results.push_back(static_cast<uint32_t>(_nbrk_tls_get(13)));
    Spawn("other", 20, [&] { results.push_back(static_cast<uint32_t>(_nbrk_tls_get(5))); });
  });
  Run();
  std::vector<uint32_t> expected = {NBRK_ST_NO_KEY};
  for (uint32_t k = 0; k < 16; ++k) expected.push_back(k);
  expected.insert(expected.end(), {3, NBRK_ST_OK, 55, 1313, 0});
  EXPECT_EQ(results, expected);
  EXPECT_EQ(results[0], 0x80000012u);  // the status as a caller reads it
}

TEST_F(ThreadTest, ThreadListCrashSectionRecords) {
  std::vector<uint8_t> buffer(4096);
  uint64_t written = 0;
  uint64_t cut = 0;
  Boot([&] {
    BecomeMainThread(15);
    Spawn("sleeper", 20, [] { NBRK_scheduler_pause(1000); });
    written = _nbrk_thread_crashlog_dump(buffer.data(), buffer.size());
    uint8_t small[100];
    cut = _nbrk_thread_crashlog_dump(small, sizeof small);
  });
  Run();
  ASSERT_GE(written, 144u);
  uint32_t id;
  memcpy(&id, buffer.data(), 4);
  EXPECT_EQ(id, 0x80000000u);  // main, the current thread
  uint32_t frames;
  memcpy(&frames, buffer.data() + 40, 4);
  EXPECT_EQ(frames, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data() + 44), "main");
  const uint8_t* second = buffer.data() + 72;
  memcpy(&id, second, 4);
  EXPECT_EQ(id, 1u);
  uint32_t state;
  memcpy(&state, second + 12, 4);
  EXPECT_EQ(state, NBRK_THRSTATE_SEMAPHORE);
  memcpy(&frames, second + 40, 4);
  EXPECT_GT(frames, 0u);  // a suspended thread has a backtrace
  EXPECT_EQ(written, 144u + 8u * frames);
  EXPECT_STREQ(reinterpret_cast<const char*>(second + 44), "sleeper");
  EXPECT_EQ(cut, 72u);  // no room for a second 72-byte head
}

// Each record's fields where a host reads them: a priority-5 owner raised
// to 30 by the waiter on its lock, the waiter's lock as its wait object,
// a given stack's size and watermark, and a long name cut to 27 bytes.
TEST_F(ThreadTest, ThreadListCrashSectionFields) {
  std::vector<uint8_t> buffer(4096);
  uint64_t written = 0;
  static nbrk_lock lock;
  alignas(16) static uint8_t stack[1024];
  bool patterned = false;
  Boot([&] {
    BecomeMainThread(15);
    NBRK_lock_init(&lock);
    Spawn("owner-with-a-name-longer-than-its-field", 5, [] {
      NBRK_lock_lock(&lock);
      KernelTest::Park();
    });
    NBRK_scheduler_pause(1);  // the owner takes the lock and parks
    NBRK_thread_create("waiter", [](void*) { NBRK_lock_lock(&lock); }, nullptr, stack, sizeof stack, 30);
    patterned = memcmp(stack, "NBRKSTAK", 8) == 0 && memcmp(stack + 1024 - 208, "NBRKSTAKNBRKSTAK", 16) == 0;
    memset(stack + 1024 - 192, 0, 192);  // the top 192 bytes written (by the thread, as it were)
    written = _nbrk_thread_crashlog_dump(buffer.data(), buffer.size());
  });
  Run();
  EXPECT_TRUE(patterned);
  struct Record {
    uint32_t id, base, effective, state;
    uint64_t wait, size, used;
    uint32_t frames;
    std::string name;
  };
  std::vector<Record> records;
  for (uint64_t at = 0; at + 72 <= written;) {
    const uint8_t* p = buffer.data() + at;
    Record r;
    memcpy(&r.id, p, 4);
    memcpy(&r.base, p + 4, 4);
    memcpy(&r.effective, p + 8, 4);
    memcpy(&r.state, p + 12, 4);
    memcpy(&r.wait, p + 16, 8);
    memcpy(&r.size, p + 24, 8);
    memcpy(&r.used, p + 32, 8);
    memcpy(&r.frames, p + 40, 4);
    r.name.assign(reinterpret_cast<const char*>(p + 44), 28);
    records.push_back(r);
    at += 72 + 8 * uint64_t{r.frames};
  }
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].id, 0x80000000u);
  EXPECT_EQ(records[0].used, 4096u - 16u);  // only the boot stack's first 16 bytes were patterned
  const Record& owner = records[1];
  EXPECT_EQ(owner.id, 1u);
  EXPECT_EQ(owner.base, 5u);
  EXPECT_EQ(owner.effective, 30u);
  EXPECT_EQ(owner.state, NBRK_THRSTATE_SUSPENDED);
  EXPECT_EQ(owner.wait, 0u);
  EXPECT_EQ(owner.size, 2048u);
  EXPECT_EQ(owner.name, std::string("owner-with-a-name-longer-th") + '\0');
  const Record& waiter = records[2];
  EXPECT_EQ(waiter.id, 2u);
  EXPECT_EQ(waiter.base, 30u);
  EXPECT_EQ(waiter.effective, 30u);
  EXPECT_EQ(waiter.state, NBRK_THRSTATE_LOCK);
  EXPECT_EQ(waiter.wait, reinterpret_cast<uintptr_t>(&lock));
  EXPECT_EQ(waiter.size, 1024u);
  EXPECT_EQ(waiter.used, 192u);
  EXPECT_EQ(waiter.name.substr(0, 7), std::string("waiter") + '\0');
}

}  // namespace
}  // namespace nimbra::testing

namespace nimbra::testing {
namespace {

// Busy threads: each "computes" for 4 ms at a time (the virtual clock only
// moves when told), letting interrupts in as it goes.
void Compute(uint64_t us) {
  for (uint64_t i = 0; i < us / 100; ++i) {
    simcore::Core::Current()->AdvanceClock(100 * kTicksPerUs);
    simcore::Core::Current()->DeliveryPoint();
  }
}

TEST_F(ThreadTest, QuantumSlicesEqualPriorities) {
  Boot([this] {
    BecomeMainThread(30);
    _nbrk_scheduler_set_quantum(10000);
    for (const char* name : {"a", "b"}) {
      Spawn(name, 10, [this, name] {
        for (int i = 0; i < 3; ++i) {
          LogAt(name);
          Compute(4000);
        }
      });
    }
  });
  Run();
  // a runs 0..10 ms (three slices of its 4 ms work start at 0, 4, 8), then
  // b gets its 10 ms, then a finishes.
  EXPECT_EQ(log_, (std::vector<std::string>{"a@0", "a@4000", "a@8000", "b@10000", "b@14000", "b@18000"}));
}

TEST_F(ThreadTest, WithoutQuantumEqualPrioritiesRunToBlocking) {
  Boot([this] {
    BecomeMainThread(30);
    for (const char* name : {"a", "b"}) {
      Spawn(name, 10, [this, name] {
        for (int i = 0; i < 2; ++i) {
          LogAt(name);
          Compute(8000);
        }
      });
    }
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"a@0", "a@8000", "b@16000", "b@24000"}));
}

}  // namespace
}  // namespace nimbra::testing

namespace nimbra::testing {
namespace {

TEST_F(ThreadTest, BlockingWithTheSchedulerHeldIsFatal) {
  Boot([] {
    BecomeMainThread();  // id 0
    static nbrk_semaphore never;
    NBRK_semaphore_init(&never);
    _nbrk_scheduler_lock();
    NBRK_semaphore_wait(&never);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_EQ(StopText(), "ThIntr:0,0,1,1");
}

// A thread that blocks with interrupts masked and the scheduler not held:
// "ThIntr:" with its id, masked 1, the first case (0) and not runnable 1.
TEST_F(ThreadTest, BlockingWithInterruptsMaskedIsFatal) {
  Boot([] {
    BecomeMainThread();  // id 0
    static nbrk_semaphore never;
    NBRK_semaphore_init(&never);
    NBRK_disable_interrupts();
    NBRK_semaphore_wait(&never);
  });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_EQ(StopText(), "ThIntr:0,1,0,1");
}

TEST_F(ThreadTest, HeldSchedulerDefersTheSwitch) {
  Boot([this] {
    BecomeMainThread(15);
    const bool previous = _nbrk_scheduler_lock();
    Spawn("higher", 20, [this] { Log("higher runs"); });
    Log("still main");
    _nbrk_scheduler_unlock(previous);
    Log("main again");
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"still main", "higher runs", "main again"}));
}

// The host driver's pattern: the core runs on a host thread of its own and
// another host thread raises a device's line; each interrupt wakes a
// kernel thread.
TEST_F(ThreadTest, InterruptsRaisedByAnotherHostThreadWakeThreads) {
  constexpr int kRounds = 200;
  static std::atomic<int> handled;
  handled = 0;
  Boot([] {
    BecomeMainThread(15);
    static nbrk_semaphore sem;
    NBRK_semaphore_init(&sem);
    NBRK_interrupt_attach(NBRK_INTERRUPT(1, 44), [](void*) {
      ClearLine(44);
      NBRK_semaphore_signal(&sem);
    }, nullptr);
    NBRK_interrupt_enable(NBRK_INTERRUPT(1, 44));
    KernelTest::Self().Spawn("driver", 30, [] {
      for (;;) {
        NBRK_semaphore_wait(&sem);
        if (handled.fetch_add(1) + 1 == kRounds) NBRK_abort("driver: %d interrupts", kRounds);
      }
    });
  });
  core().StartThread();
  for (int i = 0; i < kRounds; ++i) {
    while (handled.load() != i) std::this_thread::yield();
    core().RaiseLine(44);
  }
  core().WaitUntilStopped();
  EXPECT_EQ(StopText(), "driver: 200 interrupts");
}

// A thread polling what only the host writes (a shared register), through
// the poll pause, on a core of its own thread under the host's clock: it
// counts as waiting, so the host's settle sees its write taken, and a
// clock the host lets go runs on to the host's events as a wait for an
// interrupt would.
TEST_F(ThreadTest, APollingThreadCountsAsWaitingForTheHost) {
  static std::atomic<uint32_t> shared;
  static std::atomic<uint64_t> seen;
  shared = 0;
  seen = UINT64_MAX;
  std::vector<uint64_t> events;
  Boot([] {
    BecomeMainThread(15);
    while (shared.load() == 0) _nbrk_arch_poll_pause();
    seen = simcore::Core::Current()->Now();
    for (;;) _nbrk_arch_poll_pause();
  });
  core().HoldClock(0);
  for (uint64_t at : {1000u, 2000u}) core().ScheduleAt(at, [&events, at] { events.push_back(at); });
  core().StartThread();
  // The safety net only: a loop that counts as waiting settles at once.
  constexpr auto kPatience = std::chrono::seconds(10);
  ASSERT_TRUE(core().WaitSettled(kPatience));
  EXPECT_EQ(seen.load(), UINT64_MAX);
  shared = 1;
  core().HostWrote();
  ASSERT_TRUE(core().WaitSettled(kPatience));
  EXPECT_EQ(seen.load(), 0u);
  core().HoldClock(2500);
  while (core().Now() < 2500) std::this_thread::yield();
  ASSERT_TRUE(core().WaitSettled(kPatience));
  EXPECT_EQ(core().Now(), 2500u);
  EXPECT_EQ(events, (std::vector<uint64_t>{1000, 2000}));
  core().Shutdown();
}

}  // namespace
}  // namespace nimbra::testing

namespace nimbra::testing {
namespace {

// The image's static thread table: created in order by the scheduler's
// start-up, they run once main has become a thread.
TEST_F(ThreadTest, StaticThreadsStartWithTheScheduler) {
  static std::vector<std::string>* log;
  log = &log_;
  alignas(16) static uint8_t stack[2048];
  static const nbrk_static_thread threads[2] = {
      {"static-a", [](void*) { log->push_back("static-a"); KernelTest::Park(); }, nullptr, nullptr, 2048, 20, {}},
      {"static-b", [](void*) { log->push_back("static-b"); KernelTest::Park(); }, nullptr, stack, sizeof stack, 25, {}},
  };
  config_.threads = threads;
  config_.thread_count = 2;
  Boot([this] {
    Log("main before");
    BecomeMainThread(15);
    Log("main after");
  });
  Run();
  EXPECT_EQ(log_, (std::vector<std::string>{"main before", "static-b", "static-a", "main after"}));
}

// A static thread that cannot be made (priority 0) stops the image at the
// scheduler's start, before main runs.
TEST_F(ThreadTest, AStaticThreadThatCannotBeMadeStopsTheImage) {
  static const nbrk_static_thread threads[1] = {
      {"bad", [](void*) {}, nullptr, nullptr, 2048, 0, {}},
  };
  config_.threads = threads;
  config_.thread_count = 1;
  Boot([this] { Log("main"); });
  EXPECT_EQ(Run(), simcore::RunResult::kStopped);
  EXPECT_TRUE(log_.empty());
  EXPECT_NE(StopText().find("ASSERTION FAILED: thread.c:"), std::string::npos) << StopText();
  EXPECT_NE(StopText().find("\n\tthread != NBRK_THREAD_NONE\n"), std::string::npos) << StopText();
}

}  // namespace
}  // namespace nimbra::testing
