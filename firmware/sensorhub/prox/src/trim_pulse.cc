// The trim pulse (prox/trim_pulse.h).
#include "prox/trim_pulse.h"

#include "Kavren/status.h"
#include "nimbra/thread.h"
#include "soc/access.h"

namespace {
constexpr uint64_t kControl = 0x00, kLength = 0x04, kStatus = 0x08, kRise = 0x10, kFall = 0x18;
}  // namespace

uint32_t HeskerTrimPulse::start(uint32_t on) {
  if (on == 0 || base_ == 0) {
    start_time = end_time = 0;
    __atomic_store_n(&busy, 0, __ATOMIC_RELEASE);
    return base_ == 0 ? KAVREN_NO_DEVICE : KAVREN_OK;
  }
  soc::Write32(base_ + kLength, kPulseTicks);
  soc::Write32(base_ + kControl, 1);
  // The pulse lasts kPulseUs; its edges are latched once it has ended.
  NBRK_scheduler_pause(kPulseUs + 10);
  const bool ended = (soc::Read32(base_ + kStatus) & 1) == 0;
  start_time = ended ? soc::Read64(base_ + kRise) : 0;
  end_time = ended ? soc::Read64(base_ + kFall) : 0;
  __atomic_store_n(&busy, 0, __ATOMIC_RELEASE);
  return ended ? KAVREN_OK : KAVREN_ERROR;
}
