#include "bsp/reset.h"

#include "bsp/arm.h"
#include "bsp/build_info.h"
#include "bsp/exceptions.h"
#include "bsp/heap.h"
#include "bsp/mmu.h"
#include "soc/access.h"

extern "C" {

uint64_t suspended;

void BSP_reset(void) {
  ArmDisableInterrupts();
  ArmDisableDataCache();
  ArmInvalidateInstructionCache();
  ArmSetArchitecturalFeatureAccess(kResetFeatureAccess);
  SetEL1MAIR(kMMUMair);
  uint64_t memoryModel = 0;
  ArmMemoryModelFeature(&memoryModel);
  ArmSetTranslationControlRegisterEL1(kResetTranslationControl | (memoryModel & 7) << 32);
}

void BSP_cstartup(void* heapStart, size_t heapSize) {
  suspended = 0;
  BSP_exception_register(nullptr);  // no printer until the start-up installs one
  bsp_restart_cntr++;
  _yombleHeapInit(heapStart, heapSize);
}

void BSP_power_off_wait(void) {
  for (;;) {
    ArmWaitForInterrupt();
    if (soc::Read32(kRestartRequest)) {
      soc::Write32(kRestartRequest, 0);
      return;
    }
    ArmPollPause();
  }
}

int BSP_reset_decide(uint32_t bootStatus) {
  if (bootStatus != 0 && suspended != 0) return BSP_RESET_RESUME;
  suspended = 0;
  return BSP_RESET_COLD;
}
}
