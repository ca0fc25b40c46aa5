// The camera's time profiler: the image-wide profiler clocked by the ISP
// time code.
#pragma once

#include <cstdint>

#include "camera/system_utilities.h"
#include "yomble/rtxc/time_profiler.h"

class ISPCTimeProfiler : public CTimeProfiler {
 public:
  ISPCTimeProfiler(char const* name, CObject* parent, int entries)
      : CTimeProfiler(name, parent, entries, &Now, &Frequency, &ToMicroseconds) {}

 private:
  static unsigned long long Now() { return IspTimeCodeGet(); }
  static unsigned int Frequency() { return IspTimestampFrequency(); }
  // The board configuration's conversion, as every other user of the time
  // base has it.
  static unsigned int ToMicroseconds(unsigned int ticks) {
    return static_cast<unsigned int>(ClockToMicroSecondConvert(ticks));
  }
};
