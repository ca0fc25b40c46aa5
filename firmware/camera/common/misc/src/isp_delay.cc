// The camera's millisecond delay confirmed against the ISP time code, and the
// system time (their own object, so that only their callers need the kernel).
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"

void ISP_delay(long ms, int) {
  if (ms <= 0) return;
  uint64_t const start = IspTimeCodeGet();
  uint64_t const want = static_cast<uint64_t>(ms) * 6000u - 600u;
  KS_delay(0, static_cast<TICKS>(ms));
  for (int extra = 0; extra < 2 && IspTimeCodeGet() - start < want; ++extra) KS_delay(0, 1);
}

uint64_t GetSystemTimeUs() { return KS_inqcounter() / 24; }
