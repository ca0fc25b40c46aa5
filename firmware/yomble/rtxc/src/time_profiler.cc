#include "yomble/rtxc/time_profiler.h"

#include <cstdio>

#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"

CTimeProfiler* CTimeProfiler::instance;

CTimeProfiler::CTimeProfiler(char const* name, CObject* parent, int depth_, Now now_, Frequency frequency_,
                             ToMicroseconds toUs_)
    : CObject(name, parent), depth(depth_ > 0 ? depth_ : 0), now(now_), frequency(frequency_), toUs(toUs_) {
  ring = depth ? static_cast<sEntry*>(_yombleCalloc(static_cast<size_t>(depth), sizeof(sEntry))) : nullptr;
  if (!ring) depth = 0;
  lock = YombleLockCreate();
  instance = this;
}

CTimeProfiler::~CTimeProfiler() {
  YombleLockDelete(lock);
  _yombleFree(ring);
  if (instance == this) instance = nullptr;
}

void CTimeProfiler::ProfilingBegin() {
  if (active || !now) return;
  Locked l(lock);
  startTime = static_cast<uint32_t>(now());
  writeIndex = oldest = 0;
  active = 1;
}

void CTimeProfiler::ProfilingEnd() {
  if (!active || !now) return;
  Locked l(lock);
  endTime = static_cast<uint32_t>(now());
  active = 0;
}

void CTimeProfiler::QuickProfilingBegin() { quickStart = now ? now() : 0; }

void CTimeProfiler::Profiling(char const* label) {
  const uint32_t t = now ? static_cast<uint32_t>(now()) : 0;
  Record(label, t);
}

void CTimeProfiler::Profiling(char const* label, unsigned int timestamp) { Record(label, timestamp); }

void CTimeProfiler::Record(char const* label, uint32_t timestamp) {
  if (!active || depth < 2) return;
  Locked l(lock);
  sEntry& e = ring[writeIndex];
  std::snprintf(e.label, sizeof(e.label), "%s", label ? label : "");
  e.timestamp = timestamp;
  writeIndex = (writeIndex + 1) % static_cast<uint32_t>(depth);
  if (writeIndex == oldest) {
    oldest = (oldest + 1) % static_cast<uint32_t>(depth);
    startTime = ring[oldest].timestamp;
  }
}

void CTimeProfiler::Show() const {
  CLogger::Print("  Profiling: start #%d (%#x) end #%d (%#x)\n", static_cast<int>(oldest), startTime,
                 static_cast<int>(writeIndex), endTime);
  if (depth < 2) return;
  const unsigned int hz = frequency ? frequency() : 0;
  for (uint32_t i = oldest; i != writeIndex; i = (i + 1) % static_cast<uint32_t>(depth)) {
    sEntry const& e = ring[i];
    const uint32_t previous = ring[i == 0 ? static_cast<uint32_t>(depth) - 1 : i - 1].timestamp;
    const uint32_t fromStart = toUs ? toUs(Elapsed(startTime, e.timestamp)) : 0;
    const uint32_t delta = toUs ? toUs(Elapsed(previous, e.timestamp)) : 0;
    CLogger::Print("EVT#%d: %s @ %#x, (%f), diff: %d us, delta: %d us\n", static_cast<int>(i), e.label, e.timestamp,
                   hz ? static_cast<double>(static_cast<float>(e.timestamp) / static_cast<float>(hz)) : 0.0, static_cast<int>(fromStart),
                   static_cast<int>(delta));
  }
}

int CTimeProfiler::Info() const {
  int n = CObject::Info();
  Show();
  return n;
}
