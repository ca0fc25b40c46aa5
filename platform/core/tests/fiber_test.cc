/*
 * Runs worker fibers from the test's own stack and checks what survives each switch. Host and
 * worker share one struct, passed as the worker's argument: the worker records into it and the
 * host reads it once control is back. Each worker ends with SwitchForGood, and the host does not
 * switch to it after that.
 */
#include "simcore/fiber.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <set>
#include <vector>

namespace simcore {
namespace {

struct PingPong {
  Fiber host;
  Fiber worker;
  std::vector<int> trace;
};

void Worker(void* argument) {
  auto* p = static_cast<PingPong*>(argument);
  for (int i = 0; i < 3; ++i) {
    p->trace.push_back(10 + i);
    Fiber::Switch(&p->worker, &p->host);
  }
  p->trace.push_back(99);
  Fiber::SwitchForGood(&p->worker, &p->host);
}

TEST(Fiber, SwitchesBackAndForthKeepingEachSidesState) {
  PingPong p;
  ASSERT_TRUE(p.worker.Init(64 * 1024, &Worker, &p));
  // Three switches come back from inside the worker's loop with 10, 11 and 12; the fourth resumes
  // it past the loop, adds 99 and ends it, so a fifth would have nothing to resume.
  for (int i = 0; i < 4; ++i) {
    p.trace.push_back(i);
    Fiber::Switch(&p.host, &p.worker);
  }
  EXPECT_EQ(p.trace, (std::vector<int>{0, 10, 1, 11, 2, 12, 3, 99}));
}

TEST(Fiber, RefusesNullEntryAndSecondInit) {
  Fiber f;
  EXPECT_FALSE(f.Init(4096, nullptr, nullptr));
  // The null argument does no harm because this fiber is never switched to; Worker would
  // dereference it.
  EXPECT_TRUE(f.Init(4096, &Worker, nullptr));
  EXPECT_FALSE(f.Init(4096, &Worker, nullptr));
  EXPECT_GE(f.stack_size(), 4096u);
}

struct Control {
  Fiber host;
  Fiber worker;
  unsigned seen_on_start = 0;
  unsigned seen_after = 0;
};

void ControlWorker(void* argument) {
  auto* c = static_cast<Control*>(argument);
  c->seen_on_start = _mm_getcsr();
  _mm_setcsr(0x1F80 | 0x6000);  // round toward zero, on this fiber only
  Fiber::Switch(&c->worker, &c->host);
  c->seen_after = _mm_getcsr();
  Fiber::SwitchForGood(&c->worker, &c->host);
}

TEST(Fiber, FloatingPointControlTravelsWithTheFiber) {
  Control c;
  ASSERT_TRUE(c.worker.Init(64 * 1024, &ControlWorker, &c));
  // Read before the first switch, so the later comparison shows the worker's rounding mode did not
  // leak into the host.
  const unsigned host_csr = _mm_getcsr();
  Fiber::Switch(&c.host, &c.worker);
  EXPECT_EQ(c.seen_on_start, 0x1F80u);
  EXPECT_EQ(_mm_getcsr(), host_csr);
  Fiber::Switch(&c.host, &c.worker);
  EXPECT_EQ(c.seen_after, 0x1F80u | 0x6000u);
}

struct Probe {
  Fiber host;
  Fiber worker;
  uintptr_t frame = 0;
};

void ProbeWorker(void* argument) {
  auto* p = static_cast<Probe*>(argument);
  p->frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  Fiber::SwitchForGood(&p->worker, &p->host);
}

// Stacks start at different offsets within a page (so that two contexts
// switching to each other do not alias), and each still has all the
// stack it asked for below where it starts.
TEST(Fiber, EachStackStartsAtItsOwnPageOffsetWithAllItAskedFor) {
  constexpr std::size_t kAsked = 16 * 1024;
  std::set<uintptr_t> offsets;
  for (int i = 0; i < 4; ++i) {
    Probe p;
    ASSERT_TRUE(p.worker.Init(kAsked, &ProbeWorker, &p));
    Fiber::Switch(&p.host, &p.worker);
    const auto low = reinterpret_cast<uintptr_t>(p.worker.stack_low());
    ASSERT_GT(p.frame, low);
    EXPECT_LE(p.frame, low + p.worker.stack_size());
    // With 16384 bytes asked for, the frame must lie at least 16128 above the low end.
    EXPECT_GE(p.frame - low + 256, kAsked) << "fiber " << i;  // the start's own frames aside
    // The set merges duplicates, so a size of 4 means no two fibers shared an offset.
    offsets.insert(p.frame % 4096);
  }
  EXPECT_EQ(offsets.size(), 4u);
}

}  // namespace
}  // namespace simcore
