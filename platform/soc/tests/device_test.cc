#include "soc/device.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// Every sched_yield of this process is counted: a model's lock that yields
// the processor while it waits costs, on a machine whose processors are
// all busy, the rest of another task's slice for each yield.
namespace {
std::atomic<unsigned> gYields{0};
}
extern "C" int sched_yield() {
  gYields.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int>(syscall(SYS_sched_yield));
}

namespace soc {
namespace {

// A model with one write-one-to-clear status register and one register
// whose read counts how often it was read.
class Sample : public Device {
 public:
  Sample() : Device("sample", 0x100) {
    OnWrite(0x10, [this](Access& a) {
      SetReg<uint32_t>(0x10, Reg<uint32_t>(0x10) & ~static_cast<uint32_t>(a.Value()));
    });
    OnRead(0x20, [this](Access& a) {
      SetReg<uint32_t>(0x20, Reg<uint32_t>(0x20) + 1);
      a.SetValue(Reg<uint32_t>(0x20));
    });
  }
};

uint64_t BusRead(Device& d, uint64_t offset, unsigned size) {
  Access a;
  a.offset = offset;
  a.size = size;
  d.BusRead(a);
  return a.Value();
}

void BusWrite(Device& d, uint64_t offset, unsigned size, uint64_t value) {
  Access a;
  a.offset = offset;
  a.size = size;
  a.SetValue(value);
  d.BusWrite(a);
}

TEST(DeviceTest, PlainRegistersKeepWhatWasWritten) {
  Sample d;
  BusWrite(d, 0x40, 4, 0xdeadbeef);
  EXPECT_EQ(d.Peek<uint32_t>(0x40), 0xdeadbeefu);
  EXPECT_EQ(BusRead(d, 0x40, 2), 0xbeefu);
  EXPECT_EQ(BusRead(d, 0x42, 1), 0xadu);
  d.Poke<uint64_t>(0x48, 0x0123456789abcdefull);
  EXPECT_EQ(BusRead(d, 0x48, 8), 0x0123456789abcdefull);
}

TEST(DeviceTest, WriteHookReplacesTheStore) {
  Sample d;
  d.Poke<uint32_t>(0x10, 0xF0F0);
  BusWrite(d, 0x10, 4, 0x00F0);
  EXPECT_EQ(d.Peek<uint32_t>(0x10), 0xF000u);
}

TEST(DeviceTest, ReadHookRunsOnEveryBusReadButNotOnPeek) {
  Sample d;
  EXPECT_EQ(BusRead(d, 0x20, 4), 1u);
  EXPECT_EQ(BusRead(d, 0x20, 4), 2u);
  EXPECT_EQ(d.Peek<uint32_t>(0x20), 2u);
  EXPECT_EQ(d.Peek<uint32_t>(0x20), 2u);
}

// The model's lock: its holder takes it again (and try_lock succeeds for
// it) at any depth, another thread's try_lock fails until the holder let go
// of every level, and then succeeds.
TEST(ModelMutexTest, ItsHolderTakesItAgainAndOthersWaitForEveryLevel) {
  ModelMutex m;
  const auto other_takes = [&m] {
    bool took = false;
    std::thread([&] {
      took = m.try_lock();
      if (took) m.unlock();
    }).join();
    return took;
  };
  EXPECT_TRUE(other_takes());
  m.lock();
  EXPECT_FALSE(other_takes());
  m.lock();
  EXPECT_TRUE(m.try_lock());
  EXPECT_FALSE(other_takes());
  m.unlock();
  m.unlock();
  EXPECT_FALSE(other_takes());
  m.unlock();
  EXPECT_TRUE(other_takes());
}

// Threads that each take the lock (and again inside it) many times: every
// increment of a plain count is kept, none sleeps for ever (a holder that
// lets go wakes a sleeper), a hook's own re-entry works beside them, and
// no waiter yields the processor (it spins a little, then sleeps).
TEST(ModelMutexTest, ThreadsThatContendKeepEveryUpdate) {
  const unsigned yields_before = gYields.load();
  ModelMutex m;
  uint64_t count = 0;
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard outer(m);
        const uint64_t seen = count;
        std::lock_guard inner(m);
        count = seen + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(count, uint64_t{kThreads} * kRounds);
  EXPECT_EQ(gYields.load() - yields_before, 0u);
}

// A hook that calls back into its own model (a device's lock held) runs.
TEST(DeviceTest, AHookMayReachItsOwnModelAgain) {
  class Nested : public Device {
   public:
    Nested() : Device("nested", 0x100) {
      OnRead(0x20, [this](Access& a) { a.SetValue(Peek<uint32_t>(0x24) + 1); });
    }
  } d;
  d.Poke<uint32_t>(0x24, 41);
  EXPECT_EQ(BusRead(d, 0x20, 4), 42u);
}

}  // namespace
}  // namespace soc
