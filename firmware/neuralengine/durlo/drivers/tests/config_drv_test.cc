#include "durlo/config_drv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "durlo_testing.h"
#include "heap_fill.h"

namespace {

using durlo::testing::World;

std::vector<int> gIrq;  // +line unmasked, -line-1 masked
void Unmask(uint32_t line) { gIrq.push_back(static_cast<int>(line)); }
void MaskLine(uint32_t line) { gIrq.push_back(-static_cast<int>(line) - 1); }
int Callback(void*, uint32_t, eRivuInterruptSource) { return 0; }

TEST(DurloConfigDrv, SingletonNamedOnTheRegisterBase) {
  World w;
  CConfigDrv* d = CConfigDrv::Instance(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(CConfigDrv::Instance(nullptr), d);
  EXPECT_STREQ(d->Name(), "WendoConfigDrv");
  EXPECT_EQ(d->Reset(), 0);
  EXPECT_EQ(d->Standby(true), 1);
  EXPECT_EQ(d->BaseAddressGet(), 0x281C00000ull);
  EXPECT_EQ(d->ModeGet(), 0u);
  EXPECT_EQ(d->UseCountGet(), 0u);
  for (uint32_t error : {d->AXIRFEError(), d->AXIRBEError(), d->AXIWFEError(), d->AXIWFEError2(), d->AXIWBEError()})
    EXPECT_EQ(error, 0u);
  uint32_t lo = 0, hi = 0;
  w.timebase.SetCounter(0x5FFFFFFF0ull);
  d->TimeCodeGet(&lo, &hi);
  EXPECT_EQ(lo, 0xFFFFFFF0u);
  EXPECT_EQ(hi, 5u);
}

// The driver's own checks stop with their texts: no driver made (the heap
// is gone) and a driver made without a mutex left in the pool.
TEST(DurloConfigDrv, TheDriversChecksStopWithTheirTexts) {
  using Stops = std::vector<std::string>;
  World w;
  std::vector<void*> const taken = yomble::testing::HeapFilledTo(0);  // no room for a driver
  EXPECT_EQ(CConfigDrv::Instance(nullptr), nullptr);
  for (void* block : taken) _yombleFree(block);
  EXPECT_EQ(w.stops, Stops{"instance"});
  w.stops.clear();
  w.refuseMutex = true;
  EXPECT_NE(CConfigDrv::Instance(nullptr), nullptr);
  EXPECT_EQ(w.stops, Stops{"mutex != (YOMBLEMUTEX) 0"});
}

TEST(DurloConfigDrv, RegistrationOnSourceZeroOnly) {
  World w;
  CConfigDrv* d = CConfigDrv::Instance(nullptr);
  EXPECT_EQ(d->InterruptRegister(1, &Callback, nullptr), 0);
  EXPECT_EQ(d->InterruptRegister(255, &Callback, nullptr), 0);
  std::vector<int> handles;
  for (int i = 0; i < CConfigDrv::kCallbackEntries; ++i) {
    const int h = d->InterruptRegister(0, &Callback, nullptr);
    EXPECT_NE(h, 0);
    EXPECT_EQ(h >> 8, 0);  // source 0 in bits 8-15
    handles.push_back(h);
  }
  EXPECT_EQ(d->InterruptRegister(0, &Callback, nullptr), 0);  // none free
  EXPECT_EQ(d->ActiveCallbacks(), CConfigDrv::kCallbackEntries);
  d->InterruptUnregister(0);      // never a handle
  d->InterruptUnregister(0x105);  // another source
  EXPECT_EQ(d->ActiveCallbacks(), CConfigDrv::kCallbackEntries);
  for (int h : handles) d->InterruptUnregister(h);
  EXPECT_EQ(d->ActiveCallbacks(), 0);
  d->InterruptUnregister(handles[0]);  // already free
  EXPECT_EQ(d->ActiveCallbacks(), 0);
}

// Every source points at the placeholder description: set, enable and
// disable touch only register offset 0, with a zero mask, and the unnamed
// slot between disable and the time code does nothing.
TEST(DurloConfigDrv, ThePlaceholderSourceWritesOnlyAZeroMask) {
  World w;
  CConfigDrv* d = CConfigDrv::Instance(nullptr);
  w.registers.Poke<uint32_t>(0, 0xF0F0F0F0);
  d->IRQEnable(7, 0xFFFFFFFF);
  d->IRQDisable(7, 0xFFFFFFFF);
  d->Unnamed0();
  EXPECT_EQ(w.registers.Peek<uint32_t>(0), 0xF0F0F0F0u);
  d->IRQSet(7);
  EXPECT_EQ(w.registers.Peek<uint32_t>(0), 0u);
}

TEST(DurloConfigDrv, UnmaskCountsAndMaskUndoesThem) {
  World w;
  durloPort().irqUnmask = &Unmask;
  durloPort().irqMask = &MaskLine;
  gIrq.clear();
  auto* d = static_cast<CConfigDrvWendo*>(CConfigDrv::Instance(nullptr));
  d->Unmask(3);
  d->Unmask(3);
  d->Mask(3);
  EXPECT_EQ(d->UnmaskCount(3), 1u);  // still enabled
  EXPECT_EQ(gIrq, std::vector<int>({0xFFFF}));
  d->Mask(3);
  EXPECT_EQ(d->UnmaskCount(3), 0u);
  EXPECT_EQ(gIrq, std::vector<int>({0xFFFF, -0xFFFF - 1}));
  d->Mask(3);  // no unmask left: the count stays 0
  EXPECT_EQ(d->UnmaskCount(3), 0u);
  d->Unmask(256);
  d->Mask(300);
  EXPECT_EQ(gIrq.size(), 2u);
}

}  // namespace
