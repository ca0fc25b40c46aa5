// A pause on a pooled kernel timer, ended early by a semaphore: kernel
// services and pools only, so both kernels' builds share it.
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"

KSRC YombleTimerPause(TICKS ticks, SEMA wake) {
  if (!CTimerPool::instance || !CSemaphorePool::instance) return RC_BAD_ID;
  _clkblk* timer = CTimerPool::instance->Acquire();
  SEMA const expired = CSemaphorePool::instance->ObjectAcquire();
  KSRC rc = RC_BAD_ID;
  if (timer && expired && KS_start_timer(timer, ticks > 0 ? ticks : 1, 0, expired) == RC_GOOD) {
    SEMA const list[] = {expired, wake, 0};
    rc = KS_waitm(list) == expired ? RC_TIMEOUT : RC_GOOD;
    if (rc == RC_GOOD) KS_stop_timer(timer);
  }
  if (expired) {
    KS_pend(expired);
    CSemaphorePool::instance->Return(expired);
  }
  CTimerPool::instance->Return(timer);
  return rc;
}
