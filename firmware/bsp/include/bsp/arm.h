// Processor controls of the camera coprocessor's core: translation and cache
// system registers, single-line cache maintenance and the cache facts the
// reports print. On the target these are single instructions; the host port
// (platform/core/bsp_port) keeps the system registers in a record and reports
// every cache operation to an observer, so tests can check the maintenance
// the code does.
#pragma once

#include <cstdint>

extern "C" {

void ArmEnableMmu(void);
void ArmDisableMmu(void);
void ArmInvalidateTlb(void);
void SetEL1MAIR(uint64_t value);
void ArmSetTranslationTableBaseAddress(uint64_t address);
uint64_t ArmGetTranslationTableBaseAddress(void);
void ArmSetTranslationControlRegisterEL1(uint64_t value);
uint64_t ArmGetTranslationControlRegisterEL1(void);
void ArmSetVectorBase(uint64_t address);
uint64_t ArmGetVectorBase(void);
void ArmEnableInstructionCache(void);
void ArmDisableInstructionCache(void);
void ArmInvalidateInstructionCache(void);
void ArmEnableDataCache(void);
void ArmDisableDataCache(void);
void ArmEnableBranchPrediction(void);
void ArmDisableBranchPrediction(void);
void ArmDataSynchronizationBarrier(void);
void ArmInstructionSynchronizationBarrier(void);

void ArmInvalidateDataCacheEntryByMVA(uintptr_t address);
void ArmCleanDataCacheEntryByMVA(uintptr_t address);
void ArmCleanDataCachePAUEntryByMVA(uintptr_t address);
void ArmCleanInvalidateDataCacheEntryByMVA(uintptr_t address);
void ArmInvalidateDataCacheEntryBySetWay(uint64_t setWay);
void ArmCleanInvalidateDataCacheEntryBySetWay(uint64_t setWay);
void ArmCleanDataCacheEntryBySetWay(uint64_t setWay);

void ArmProcessorFeature(uint64_t* out);     // ID_AA64PFR0_EL1
void ArmMemoryModelFeature(uint64_t* out);   // ID_AA64MMFR0_EL1 (bits 0-2: physical address size)
void ArmSetArchitecturalFeatureAccess(uint64_t value);  // CPACR_EL1
uint64_t ArmGetArchitecturalFeatureAccess(void);

// The generic timers (0 physical, 1 virtual): control (bit 0 enable, bit 1
// interrupt masked), the signed down-counter, and the counter itself.
void ArmTimerWriteControl(unsigned timer, uint32_t value);
uint32_t ArmTimerReadControl(unsigned timer);
void ArmTimerWriteValue(unsigned timer, int32_t value);
int32_t ArmTimerReadValue(unsigned timer);
uint64_t ArmCounterRead(void);
// Waits for an interrupt (WFI); a pause in a loop that polls a register
// another processor writes.
void ArmWaitForInterrupt(void);
void ArmPollPause(void);
// Stops the processor for good (a fatal error).
[[noreturn]] void BSP_halt(char const* why);

// IRQ mask of the running context. ArmDisableInterrupts returns 1 when IRQs
// were unmasked before; ArmGetInterruptState returns 1 when they are.
int ArmDisableInterrupts(void);
void ArmEnableInterrupts(void);
int ArmGetInterruptState(void);
// SError mask: Enable clears it, Disable sets it. It is set from reset.
void ArmEnableAsynchExceptions(void);
void ArmDisableAsynchExceptions(void);

// Cache facts of the core: write-back, separate instruction and data caches
// of 32 KiB with 64-byte lines.
unsigned ArmCacheType(void);          // 0 = write-back
unsigned ArmCacheArchitecture(void);  // 1 = separate
unsigned ArmDataCacheSize(void);
unsigned ArmInstructionCacheSize(void);
unsigned ArmDataCacheLineLength(void);
unsigned ArmInstructionCacheLineLength(void);
char const* BSP_cacheType(void);
char const* BSP_cacheArchitectureType(void);
}
