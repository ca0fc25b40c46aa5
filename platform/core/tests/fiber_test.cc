#include "simcore/fiber.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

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
  for (int i = 0; i < 4; ++i) {
    p.trace.push_back(i);
    Fiber::Switch(&p.host, &p.worker);
  }
  EXPECT_EQ(p.trace, (std::vector<int>{0, 10, 1, 11, 2, 12, 3, 99}));
}

TEST(Fiber, RefusesNullEntryAndSecondInit) {
  Fiber f;
  EXPECT_FALSE(f.Init(4096, nullptr, nullptr));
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
  const unsigned host_csr = _mm_getcsr();
  Fiber::Switch(&c.host, &c.worker);
  EXPECT_EQ(c.seen_on_start, 0x1F80u);
  EXPECT_EQ(_mm_getcsr(), host_csr);
  Fiber::Switch(&c.host, &c.worker);
  EXPECT_EQ(c.seen_after, 0x1F80u | 0x6000u);
}

}  // namespace
}  // namespace simcore
