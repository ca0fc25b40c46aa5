// NBRK_core_suspend: the core powers down with its context kept and the
// caller goes on where it was once the host restarts the core; the other
// threads and the interrupt mask are as they were.
#include <gtest/gtest.h>

#include "kernel_fixture.h"
#include "nimbra/arch.h"

namespace nimbra::testing {
namespace {

class SuspendTest : public KernelTest {};

TEST_F(SuspendTest, TheCallerResumesWhereItSuspendedOnceTheHostRestartsTheCore) {
  static bool resumed;
  static bool enabledAfter;
  resumed = false;
  Boot([] {
    BecomeMainThread();
    Self().Spawn("other", 10, [] { Self().Log("other ran"); });
    Self().Log("suspending");
    resumed = NBRK_core_suspend("powered down to suspend");
    enabledAfter = _nbrk_arch_interrupts_enabled();
    Self().Log("resumed");
  });
  Run();
  ASSERT_TRUE(stopped());
  EXPECT_EQ(StopText(), "powered down to suspend");
  EXPECT_EQ(log_, (std::vector<std::string>{"suspending"}));  // nothing ran while it was down
  ASSERT_TRUE(WarmRestart());
  Run();
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(enabledAfter);
  EXPECT_EQ(log_, (std::vector<std::string>{"suspending", "resumed", "other ran"}));
}

}  // namespace
}  // namespace nimbra::testing
