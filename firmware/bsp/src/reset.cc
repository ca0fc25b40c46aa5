#include "bsp/reset.h"

#include "bsp/arm.h"
#include "bsp/build_info.h"
#include "bsp/exceptions.h"
#include "bsp/heap.h"
#include "bsp/host/arm_host.h"
#include "soc/access.h"

extern "C" {

uint64_t suspended;

namespace {
bsp::host::SysRegs gSaved;
}

void BSP_cstartup(void* heapStart, size_t heapSize) {
  suspended = 0;
  BSP_exception_register(nullptr);  // no printer until the start-up installs one
  bsp_restart_cntr++;
  _yombleHeapInit(heapStart, heapSize);
}

int suspend(void) {
  gSaved = bsp::host::Regs();
  return 1;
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

void BSP_restore_context(void) {
  bsp::host::SysRegs& r = bsp::host::Regs();
  const uint64_t tlbs = r.tlbInvalidations;
  r = gSaved;
  r.tlbInvalidations = tlbs;
}
}
