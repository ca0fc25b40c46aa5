// The image-wide time profiler: a ring of labelled 32-bit timestamps taken
// between ProfilingBegin and ProfilingEnd with the clock functions given at
// construction. The ring keeps the latest depth - 1 events; Show prints
// them oldest first with the microseconds since the start and since the
// event before.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/object.h"

class CTimeProfiler : public CObject {
 public:
  using Now = unsigned long long (*)();
  using Frequency = unsigned int (*)();
  using ToMicroseconds = unsigned int (*)(unsigned int);
  static constexpr int kLabelSize = 64;

  CTimeProfiler(char const* name, CObject* parent, int depth, Now now, Frequency frequency, ToMicroseconds toUs);
  ~CTimeProfiler() override;

  void ProfilingBegin();
  void ProfilingEnd();
  void QuickProfilingBegin();
  void Profiling(char const* label);
  void Profiling(char const* label, unsigned int timestamp);
  void Show() const;
  using CObject::Info;
  int Info() const override;

  // Elapsed clock ticks from a to b, across one wrap of the counter.
  static uint32_t Elapsed(uint32_t a, uint32_t b) { return b - a; }
  bool Active() const { return active != 0; }
  uint32_t Oldest() const { return oldest; }
  uint32_t WriteIndex() const { return writeIndex; }
  uint32_t StartTime() const { return startTime; }
  char const* Label(uint32_t i) const { return ring && i < static_cast<uint32_t>(depth) ? ring[i].label : nullptr; }

  static CTimeProfiler* instance;

 private:
  struct sEntry {
    char label[kLabelSize];
    uint32_t timestamp;
  };
  void Record(char const* label, uint32_t timestamp);

  RESOURCE lock = 0;
  uint32_t startTime = 0, endTime = 0;
  uint64_t quickStart = 0;
  sEntry* ring = nullptr;
  uint32_t writeIndex = 0, oldest = 0;
  int depth;
  uint32_t active = 0;
  Now now;
  Frequency frequency;
  ToMicroseconds toUs;
};
