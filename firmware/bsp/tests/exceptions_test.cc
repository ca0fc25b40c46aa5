#include "bsp/exceptions.h"

#include <gtest/gtest.h>

#include "bsp/arm.h"
#include "bsp/build_info.h"
#include "bsp/heap.h"
#include "bsp/reset.h"
#include "bsp_port/arm_host.h"

namespace {

TEST(BspExceptions, Names) {
  struct Case {
    int type;
    char const* name;
  } types[] = {{0, "Synchronous"}, {1, "IRQ"}, {2, "FIQ"}, {3, "SError"}, {9, "--INVALID--"}, {-1, "--INVALID--"}};
  for (auto c : types) EXPECT_STREQ(ARM_GetExceptionString(c.type), c.name) << c.type;
  struct Slot {
    int index;
    char const* name;
  } slots[] = {{0, "LINK"}, {1, "FLAGS"}, {3, "SP"}, {7, "SPSR"}, {8, "X0"}, {37, "X29"}, {38, nullptr}, {1000, nullptr}};
  for (auto c : slots) {
    if (c.name) {
      EXPECT_STREQ(ARM_GetContextString(c.index), c.name) << c.index;
    } else {
      EXPECT_EQ(ARM_GetContextString(c.index), nullptr) << c.index;
    }
  }
}

TEST(BspExceptions, RegisterReturnsThePreviousHandler) {
  auto a = [](int, unsigned long*) { return 1; };
  auto b = [](int, unsigned long*) { return 2; };
  bsp_exception_handler first = BSP_exception_register(a);
  EXPECT_EQ(BSP_exception_register(b), static_cast<bsp_exception_handler>(a));
  EXPECT_EQ(BSP_exception_register(first), static_cast<bsp_exception_handler>(b));
}

TEST(BspExceptions, InitMovesTheVectorBaseToTheRelocatedTable) {
  ArmSetVectorBase(0);
  BSP_init();
  uint64_t const base = ArmGetVectorBase();
  EXPECT_EQ(base, reinterpret_cast<uintptr_t>(bsp_vector_table));
  EXPECT_EQ(base % 2048, 0u);
  EXPECT_EQ(sizeof(bsp_vector_table), 16u * 128u);
}

TEST(BspExceptions, SErrorMask) {
  EXPECT_TRUE(bsp::host::gSErrorMasked) << "masked from reset";
  ArmEnableAsynchExceptions();
  EXPECT_FALSE(bsp::host::gSErrorMasked);
  ArmDisableAsynchExceptions();
  EXPECT_TRUE(bsp::host::gSErrorMasked);
}

// Reset masks IRQs, turns the data cache off, makes floating point usable
// and gives the translation registers their reset values (the host core's
// physical address size, 2: 40 bits, in bits 32-34).
TEST(BspReset, ResetRegisters) {
  bsp::host::Regs() = {};
  ArmEnableInterrupts();
  ArmEnableDataCache();
  BSP_reset();
  bsp::host::SysRegs const& r = bsp::host::Regs();
  EXPECT_EQ(r.cpacr, 0x300000u);
  EXPECT_EQ(ArmGetArchitecturalFeatureAccess(), 0x300000u);
  EXPECT_EQ(r.mair, 0xF0F404FFu);
  EXPECT_EQ(r.tcr, 0x200804327ull);
  EXPECT_EQ(r.sctlr & bsp::host::kSctlrDataCache, 0u);
  EXPECT_EQ(ArmGetInterruptState(), 0);
}

TEST(BspReset, ColdOrResume) {
  struct Case {
    uint32_t status;
    uint64_t suspendedBefore;
    int decision;
    uint64_t suspendedAfter;
  } cases[] = {
      {0, 1, BSP_RESET_COLD, 0},
      {5, 0, BSP_RESET_COLD, 0},
      {5, 1, BSP_RESET_RESUME, 1},
      {0, 0, BSP_RESET_COLD, 0},
  };
  for (auto c : cases) {
    suspended = c.suspendedBefore;
    EXPECT_EQ(BSP_reset_decide(c.status), c.decision) << c.status << "/" << c.suspendedBefore;
    EXPECT_EQ(suspended, c.suspendedAfter);
  }
}

TEST(BspReset, ColdStartsAreCounted) {
  static uint8_t heap[1 << 16];
  uint32_t before = bsp_restart_cntr;
  suspended = 1;
  BSP_cstartup(heap, sizeof(heap));
  EXPECT_EQ(bsp_restart_cntr, before + 1);
  EXPECT_EQ(suspended, 0u);
  BSP_cstartup(heap, sizeof(heap));
  EXPECT_EQ(bsp_restart_cntr, before + 2);
  EXPECT_EQ(suspend(), 1);
  BSP_exception_register([](int, unsigned long*) { return 0; });
  BSP_cstartup(heap, sizeof(heap));
  EXPECT_EQ(BSP_exception_register(nullptr), nullptr);  // a cold start has no printer yet
  EXPECT_NE(heap_space_free(), 0u);
}

}  // namespace
