// The per-request log of the task manager's events while a network runs:
// start, end and task-switch events of every TD, each event also copied
// into the call's statistics area, events of other networks held aside
// until their own log exists, and the reports printed at the request's end.
#pragma once

#include <cstdint>

#include "durlo/port.h"

constexpr uint32_t NUVO_TM_EVENT_MAX = 14;
constexpr uint32_t NETWORK_PERF_PROFILING = 5;

struct _sEventInfo {
  uint32_t event;  // tid | NID << 16 | kind << 24 | previous queue << 28
  uint64_t timestamp;
};

// The debug-event area at byte 36 of a statistics buffer (shared memory).
struct _sCNuvoStatsDataDbgEvent {
  uint32_t capacity;
  uint32_t written;
  uint32_t seen;
  // 20-byte entries follow: tid, NID, kind, u64 timestamp
};

class NuvoDebugEvents : public DurloHeapObject {
 public:
  // `capacity` is the number of entries the area holds as the firmware
  // computed it from the checked buffer size; the capacity word in shared
  // memory is never read back (the host can rewrite it during the run).
  NuvoDebugEvents(uint32_t netId, uint32_t tdCount, uint32_t printType, _sCNuvoStatsDataDbgEvent* area,
                  uint32_t capacity);
  ~NuvoDebugEvents();
  NuvoDebugEvents(NuvoDebugEvents const&) = delete;
  NuvoDebugEvents& operator=(NuvoDebugEvents const&) = delete;

  // 0, or 0xFFFFFFFF when an event of another network finds no stash node.
  uint32_t AddEntry(_sEventInfo const* event);
  void CheckStash();
  void Done(uint32_t printType);
  void Print(uint32_t printType);
  void Help() {}

  bool valid() const { return events_ != nullptr && tasks_ != nullptr; }
  uint32_t eventCount() const { return eventCount_; }
  uint32_t kindCount(uint32_t kind) const { return kind < NUVO_TM_EVENT_MAX ? kindCount_[kind] : 0; }
  uint32_t firstTd(uint32_t kind) const { return kind < NUVO_TM_EVENT_MAX ? firstTd_[kind] : 0xFFFFFFFF; }
  uint32_t dropped() const { return dropped_; }
  static uint32_t Stashed();

 private:
  struct Task {
    uint64_t state;  // bit 32 ended, bit 33 switched to, bits 34-37 previous queue
    uint64_t tsStart;
    uint64_t tsEnd;
  };
  uint32_t netId_, tdCount_, eventMaxCount_;
  _sCNuvoStatsDataDbgEvent* area_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t writtenPrivate_ = 0, seenPrivate_ = 0;
  uint32_t eventCount_ = 0;
  _sEventInfo* events_ = nullptr;
  Task* tasks_ = nullptr;
  uint32_t kindCount_[NUVO_TM_EVENT_MAX] = {};
  uint32_t firstTd_[NUVO_TM_EVENT_MAX];
  uint32_t dropped_ = 0;
};
