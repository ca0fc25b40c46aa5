// Host port of the processor controls: system registers are a record, cache
// maintenance is reported to an observer (the host's memory is coherent).
#include "bsp/arm.h"
#include "bsp/cache.h"
#include "bsp/host/arm_host.h"

namespace bsp::host {
namespace {
SysRegs gRegs;
CacheObserver gObserver;
void* gObserverContext;

void Report(CacheOp op, uintptr_t address) {
  if (gObserver) gObserver(op, address, gObserverContext);
}
}  // namespace

SysRegs& Regs() { return gRegs; }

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

// Until the core's interrupt mask is wired in, the port keeps one mask; the
// boot context starts with IRQs masked, as after reset.
namespace {
bool gIrqsUnmasked;
}
int ArmDisableInterrupts(void) {
  bool was = gIrqsUnmasked;
  gIrqsUnmasked = false;
  return was ? 1 : 0;
}
void ArmEnableInterrupts(void) { gIrqsUnmasked = true; }
int ArmGetInterruptState(void) { return gIrqsUnmasked ? 1 : 0; }

void ArmProcessorFeature(uint64_t* out) {
  if (out) *out = 0x11;  // EL0 and EL1 in AArch64 only
}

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

}  // extern "C"
