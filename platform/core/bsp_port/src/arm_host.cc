// Host port of the camera board support's processor seam: system registers
// are a record (suspend saves it, resume restores it), cache maintenance is
// reported to an observer (the host's memory is coherent), and the IRQ mask,
// WFI and generic timers go to the simulated core.
#include "bsp/arm.h"
#include "bsp/build_info.h"
#include "bsp/cache.h"
#include "bsp/reset.h"
#include "bsp_port/arm_host.h"

#include <cstdlib>
#include <thread>

#include "simcore/core.h"

namespace bsp::host {
TimerPort* gTimers;
void SetTimerPort(TimerPort* port) { gTimers = port; }
namespace {
SysRegs gRegs;
SysRegs gSaved;  // the context suspend saved
CacheObserver gObserver;
void* gObserverContext;

void Report(CacheOp op, uintptr_t address) {
  if (gObserver) gObserver(op, address, gObserverContext);
}
}  // namespace

SysRegs& Regs() { return gRegs; }
bool gSErrorMasked = true;  // from reset

void SetCacheObserver(CacheObserver observer, void* context) {
  gObserver = observer;
  gObserverContext = context;
}


}  // namespace bsp::host

using bsp::host::CacheOp;
using bsp::host::Regs;

extern "C" {

void ArmEnableMmu(void) { Regs().sctlr |= bsp::host::kSctlrMmu; }
void ArmDisableMmu(void) { Regs().sctlr &= ~bsp::host::kSctlrMmu; }
void ArmInvalidateTlb(void) { Regs().tlbInvalidations++; }
void SetEL1MAIR(uint64_t value) { Regs().mair = value; }
void ArmSetTranslationTableBaseAddress(uint64_t address) { Regs().ttbr0 = address; }
uint64_t ArmGetTranslationTableBaseAddress(void) { return Regs().ttbr0; }
void ArmSetTranslationControlRegisterEL1(uint64_t value) { Regs().tcr = value; }
uint64_t ArmGetTranslationControlRegisterEL1(void) { return Regs().tcr; }
void ArmSetVectorBase(uint64_t address) { Regs().vbar = address; }
uint64_t ArmGetVectorBase(void) { return Regs().vbar; }
void ArmEnableInstructionCache(void) { Regs().sctlr |= bsp::host::kSctlrInstructionCache; }
void ArmDisableInstructionCache(void) { Regs().sctlr &= ~bsp::host::kSctlrInstructionCache; }
void ArmInvalidateInstructionCache(void) {}
void ArmEnableDataCache(void) { Regs().sctlr |= bsp::host::kSctlrDataCache; }
void ArmDisableDataCache(void) { Regs().sctlr &= ~bsp::host::kSctlrDataCache; }
void ArmEnableBranchPrediction(void) {}
void ArmDisableBranchPrediction(void) {}
void ArmDataSynchronizationBarrier(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
void ArmInstructionSynchronizationBarrier(void) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

void ArmInvalidateDataCacheEntryByMVA(uintptr_t a) { bsp::host::Report(CacheOp::kInvalidate, a); }
void ArmCleanDataCacheEntryByMVA(uintptr_t a) { bsp::host::Report(CacheOp::kClean, a); }
void ArmCleanDataCachePAUEntryByMVA(uintptr_t a) { bsp::host::Report(CacheOp::kCleanPoU, a); }
void ArmCleanInvalidateDataCacheEntryByMVA(uintptr_t a) { bsp::host::Report(CacheOp::kCleanInvalidate, a); }
void ArmInvalidateDataCacheEntryBySetWay(uint64_t) {}
void ArmCleanInvalidateDataCacheEntryBySetWay(uint64_t) {}
void ArmCleanDataCacheEntryBySetWay(uint64_t) {}

// On a simulated core the IRQ mask is the running context's; code run
// outside any core (unit tests of single modules) gets one mask of its own.
namespace {
bool gIrqsUnmasked;
}
int ArmDisableInterrupts(void) {
  if (simcore::Core* core = simcore::Core::Current()) return core->MaskIrq() ? 0 : 1;
  bool was = gIrqsUnmasked;
  gIrqsUnmasked = false;
  return was ? 1 : 0;
}
void ArmEnableInterrupts(void) {
  if (simcore::Core* core = simcore::Core::Current()) return core->UnmaskIrq();
  gIrqsUnmasked = true;
}
// The simulated core's SErrors are exceptions a test takes at once, so the
// mask is only kept, for the code that reads it back.
void ArmEnableAsynchExceptions(void) { bsp::host::gSErrorMasked = false; }
void ArmDisableAsynchExceptions(void) { bsp::host::gSErrorMasked = true; }
int ArmGetInterruptState(void) {
  if (simcore::Core* core = simcore::Core::Current()) return core->irq_masked() ? 0 : 1;
  return gIrqsUnmasked ? 1 : 0;
}

void ArmTimerWriteControl(unsigned timer, uint32_t value) {
  if (bsp::host::gTimers) bsp::host::gTimers->WriteControl(timer, value);
}
uint32_t ArmTimerReadControl(unsigned timer) {
  return bsp::host::gTimers ? bsp::host::gTimers->ReadControl(timer) : 0;
}
void ArmTimerWriteValue(unsigned timer, int32_t value) {
  if (bsp::host::gTimers) bsp::host::gTimers->WriteValue(timer, value);
}
int32_t ArmTimerReadValue(unsigned timer) { return bsp::host::gTimers ? bsp::host::gTimers->ReadValue(timer) : 0; }
uint64_t ArmCounterRead(void) {
  simcore::Core* core = simcore::Core::Current();
  return core ? core->Now() : 0;
}
void ArmWaitForInterrupt(void) {
  if (simcore::Core* core = simcore::Core::Current()) core->WaitForInterrupt();
}
void BSP_halt(char const* why) {
  if (simcore::Core* core = simcore::Core::Current()) core->Halt(simcore::StopReason::kHalted, why ? why : "halt");
  std::abort();
}
void ArmPollPause(void) {
  if (simcore::Core* core = simcore::Core::Current()) {
    core->PollPause();
    return;
  }
  std::this_thread::yield();  // the other processor is a host thread
}

// The host's image is the process's executable: its sections come from the
// linker's symbols (read-only data is counted with the text).
extern char __executable_start, etext, edata, end;
void BSP_image_sections(sImageSections* out) {
  if (!out) return;
  *out = sImageSections{};
  out->text = static_cast<size_t>(&etext - &__executable_start);
  out->data = static_cast<size_t>(&edata - &etext);
  out->bss = static_cast<size_t>(&end - &edata);
}

void ArmProcessorFeature(uint64_t* out) {
  if (out) *out = 0x11;  // EL0 and EL1 in AArch64 only
}
void ArmMemoryModelFeature(uint64_t* out) {
  if (out) *out = 2;  // 40-bit physical addresses, as the page tables' translation control
}
void ArmSetArchitecturalFeatureAccess(uint64_t value) { Regs().cpacr = value; }
uint64_t ArmGetArchitecturalFeatureAccess(void) { return Regs().cpacr; }

unsigned ArmCacheType(void) { return 0; }
unsigned ArmCacheArchitecture(void) { return 1; }
unsigned ArmDataCacheSize(void) { return 32768; }
unsigned ArmInstructionCacheSize(void) { return 32768; }
unsigned ArmDataCacheLineLength(void) { return 64; }
unsigned ArmInstructionCacheLineLength(void) { return 64; }

// The walk by set and way is the core's business; the host port reports the
// whole-cache operation once instead of once per set and way.
void arm_do_whole_dcache(unsigned operation, bool invalidate) {
  operation = (operation & ~2u) | (invalidate ? 2u : 0u);
  bsp::host::Report(operation == 2   ? CacheOp::kWholeInvalidate
                    : operation == 3 ? CacheOp::kWholeCleanInvalidate
                                     : CacheOp::kWholeClean,
                    0);
  ArmDataSynchronizationBarrier();
}

int suspend(void) {
  bsp::host::gSaved = Regs();
  return 1;
}

void BSP_restore_context(void) {
  bsp::host::SysRegs& r = Regs();
  const uint64_t tlbs = r.tlbInvalidations;
  r = bsp::host::gSaved;
  r.tlbInvalidations = tlbs;
}

}  // extern "C"
