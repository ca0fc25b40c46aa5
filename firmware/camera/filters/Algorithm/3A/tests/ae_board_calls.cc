// The board calls the region, window and lens services make, for the
// exposure filter's own binaries (in the image the board code answers
// them): the ISP time code as the kernel clock at 6 MHz with its
// frequency, and chip id 0 (no id register without the ISP model).
#include <cstdint>

#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/rtxc_port.h"

uint64_t IspTimeCodeGet() { return KS_inqtime() * 6000000ull / rtxc_timer_ticks_per_second(); }

uint32_t IspTimestampFrequency() { return 6000000u; }

uint32_t ChipIDGet() { return 0; }
