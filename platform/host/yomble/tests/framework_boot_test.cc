#include "host/yomble/framework_boot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using host::yomble::BootPort;
using host::yomble::FrameworkBoot;

// An image on its own whose boot-done register reads 0 from the look
// `done_at` on, and that ends at the look `gone_at` (0: never); counts the
// looks and, on a port that steps the image, the steps.
class CountingPort : public BootPort {
 public:
  CountingPort(unsigned done_at, unsigned gone_at, bool steps = false)
      : done_at_(done_at), gone_at_(gone_at), steps_(steps) {}
  uint32_t ReadRegister(unsigned) override { return ++looks_ >= done_at_ ? 0 : 1; }
  void WriteRegister(unsigned, uint32_t) override {}
  uint8_t* Memory(uint64_t, uint64_t) override { return nullptr; }
  void PowerOn() override {}
  bool Pass() override {
    if (!steps_) return BootPort::Pass();
    ++passes_;
    return true;
  }
  bool Gone() override { return gone_at_ != 0 && looks_ >= gone_at_; }
  unsigned looks() const { return looks_; }
  unsigned passes() const { return passes_; }

 private:
  const unsigned done_at_, gone_at_;
  const bool steps_;
  unsigned looks_ = 0;
  unsigned passes_ = 0;
};

constexpr unsigned kNever = ~0u;

// The register comes after the wait has begun to sleep between looks: it
// is seen at the look it comes, and every look before it was needed.
TEST(FrameworkBootWait, SeesTheRegisterAtTheLookItComes) {
  for (unsigned at : {1u, 2u, 20u, 40u}) {
    CountingPort port(at, 0);
    FrameworkBoot boot(port, std::chrono::milliseconds(10'000));
    EXPECT_TRUE(boot.WaitBootDone()) << at;
    EXPECT_EQ(port.looks(), at);
  }
}

// An image that ends while the host waits ends the wait at the next look,
// in its first looks as after it began to sleep (not at the patience's
// end, 10 s on).
TEST(FrameworkBootWait, AnImageThatEndsEndsTheWaitAtTheNextLook) {
  for (unsigned gone : {1u, 5u, 30u}) {
    CountingPort port(kNever, gone);
    FrameworkBoot boot(port, std::chrono::milliseconds(10'000));
    EXPECT_FALSE(boot.WaitBootDone()) << gone;
    EXPECT_EQ(port.looks(), gone);
  }
}

// A register that never comes: the wait sleeps between its looks instead
// of asking the image over and over (or yielding), so its 30 ms of
// patience take tens of looks, not thousands; a port that steps its image
// gives up after its patience in steps, looking once a step.
TEST(FrameworkBootWait, SleepsBetweenLooksUntilItsPatienceEnds) {
  CountingPort own(kNever, 0);
  FrameworkBoot waits(own, std::chrono::milliseconds(30));
  EXPECT_FALSE(waits.WaitBootDone());
  EXPECT_GT(own.looks(), 16u);
  EXPECT_LT(own.looks(), 200u);

  CountingPort stepped(kNever, 0, true);
  FrameworkBoot steps(stepped, std::chrono::milliseconds(50));
  EXPECT_FALSE(steps.WaitBootDone());
  EXPECT_EQ(stepped.passes(), 51u);
  EXPECT_EQ(stepped.looks(), 52u);
}

}  // namespace
