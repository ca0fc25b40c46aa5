// A process that links the kernel but has made no machine: a kernel call
// through the architecture seam stops it with a line naming the cause,
// rather than reaching through a null core.
#include <gtest/gtest.h>

#include "nimbra/arch.h"

namespace {

TEST(NimbraPortWithoutMachine, AKernelCallStopsTheProcessSayingSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(_nbrk_arch_poll(), "nimbra_port: a kernel call with no machine made \\(InstallVectors\\)");
  EXPECT_DEATH(_nbrk_arch_interrupts_restore(true), "a kernel call with no machine made");
}

}  // namespace
