#include "durlo/debug_events.h"

#include <cstdlib>
#include <cstring>

#include "bsp/heap.h"
#include "durlo/sys_util.h"
#include "yomble/logger.h"

namespace {

constexpr char kSource[] = "./durlo/program/NuvoDebugEvents";
constexpr uint32_t kStashNodes = 1024;
constexpr uint64_t kEnded = 1ull << 32, kSwitched = 1ull << 33;

uint32_t Tid(uint32_t e) { return e & 0xFFFF; }
uint32_t Nid(uint32_t e) { return (e >> 16) & 0xFF; }
uint32_t Kind(uint32_t e) { return (e >> 24) & 0xF; }

char const* Label(uint32_t kind) { return kind == 3 ? "Start" : kind == 5 ? "End" : kind == 6 ? "Switch" : ""; }

// Events of other networks, newest first, in a pool of 1,024 nodes. Only
// the execution loop's task logs events, so the stash takes no lock.
struct Node {
  Node* next;
  _sEventInfo event;
};
struct Stash {
  Node nodes[kStashNodes];
  Node* free = nullptr;
  Node* head = nullptr;
  bool ready = false;
  void Init() {
    if (ready) return;
    for (uint32_t i = 0; i < kStashNodes; ++i) nodes[i].next = i + 1 < kStashNodes ? &nodes[i + 1] : nullptr;
    free = &nodes[0];
    ready = true;
  }
};
Stash& TheStash() {
  static Stash s;
  s.Init();
  return s;
}

// Three-way comparisons: a difference of the values as a signed word
// would order an event word with bit 31 set (a previous queue of 8 or
// more) before smaller ones, and times more than 2^31 ticks apart the
// wrong way round, which qsort cannot sort.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}
int cmpTime(void const* a, void const* b) {
  return Order(static_cast<_sEventInfo const*>(a)->timestamp, static_cast<_sEventInfo const*>(b)->timestamp);
}
int cmpEvent(void const* a, void const* b) {
  auto const* x = static_cast<_sEventInfo const*>(a);
  auto const* y = static_cast<_sEventInfo const*>(b);
  if (x->event != y->event) return Order(x->event, y->event);
  return cmpTime(a, b);
}

uint32_t Us(uint64_t ticks) { return ClockToMicroSecondConvert(static_cast<uint32_t>(ticks)); }

}  // namespace

NuvoDebugEvents::NuvoDebugEvents(uint32_t netId, uint32_t tdCount, uint32_t printType, _sCNuvoStatsDataDbgEvent* area,
                                 uint32_t capacity)
    : netId_(netId), tdCount_(tdCount), eventMaxCount_(8 * tdCount) {
  DurloCheck(printType <= NETWORK_PERF_PROFILING, kSource, 0, "printType <= NETWORK_PERF_PROFILING");
  for (uint32_t& f : firstTd_) f = 0xFFFFFFFF;
  if (tdCount != 0) {
    events_ = static_cast<_sEventInfo*>(_yombleCalloc(eventMaxCount_, sizeof(_sEventInfo)));
    tasks_ = static_cast<Task*>(_yombleCalloc(tdCount, sizeof(Task)));
  }
  if (area != nullptr && capacity > 0) {
    area_ = area;
    capacity_ = capacity;
    area_->written = 0;
    area_->seen = 0;
  }
}

NuvoDebugEvents::~NuvoDebugEvents() {
  if (events_ != nullptr) _yombleFree(events_);
  if (tasks_ != nullptr) _yombleFree(tasks_);
}

uint32_t NuvoDebugEvents::Stashed() {
  Stash& s = TheStash();
  uint32_t n = 0;
  for (Node* p = s.head; p != nullptr; p = p->next) ++n;
  return n;
}

uint32_t NuvoDebugEvents::AddEntry(_sEventInfo const* e) {
  const uint32_t word = e->event;
  if (Nid(word) != netId_) {
    Stash& s = TheStash();
    Node* n = s.free;
    if (n == nullptr) return 0xFFFFFFFF;  // dropped
    s.free = n->next;
    n->event = *e;
    n->next = s.head;
    s.head = n;
    return 0;
  }
  const uint32_t kind = Kind(word), tid = Tid(word);
  if (kind >= NUVO_TM_EVENT_MAX) {
    ++dropped_;
    return 0;
  }
  if (firstTd_[kind] == 0xFFFFFFFF) firstTd_[kind] = tid;
  if (area_ != nullptr) {
    // The entries are written inside the capacity the firmware computed,
    // counted privately: the host's words are only written.
    const uint32_t at = writtenPrivate_;
    if (at < capacity_) {
      uint8_t* entry = reinterpret_cast<uint8_t*>(area_ + 1) + 20ull * at;
      const uint32_t words[3] = {tid, Nid(word), kind};
      memcpy(entry, words, 12);
      memcpy(entry + 12, &e->timestamp, 8);
      area_->written = ++writtenPrivate_;
    }
    area_->seen = ++seenPrivate_;
  }
  ++kindCount_[kind];
  if (kind != 3 && kind != 5 && kind != 6) return 0;
  if (!valid() || eventCount_ >= eventMaxCount_ || tid >= tdCount_) {
    CLogger::Error("ERR: ", kSource, 0, "event %#x of net %d outside the log (%d of %d, %d TDs): dropped", word,
                   netId_, eventCount_, eventMaxCount_, tdCount_);
    ++dropped_;
    return 0;
  }
  Task& t = tasks_[tid];
  if (kind == 5 && e->timestamp < t.tsStart) {
    CLogger::Error("ERR: ", kSource, 0,
                   "pEntry->timestamp >= pTasks[tdIndex].tsStart: end of task %d before its start, dropped", tid);
    ++dropped_;
    return 0;
  }
  events_[eventCount_++] = *e;
  if (kind == 6) {
    t.state |= kSwitched | uint64_t((word >> 28) & 0xF) << 34;
  } else if (kind == 5) {
    t.tsEnd = e->timestamp;
    t.state |= kEnded;
  } else {
    t.tsStart = e->timestamp;
  }
  return 0;
}

void NuvoDebugEvents::CheckStash() {
  Stash& s = TheStash();
  Node* mine = nullptr;
  {
    Node** link = &s.head;
    while (*link != nullptr) {
      Node* n = *link;
      if (Nid(n->event.event) != netId_) {
        link = &n->next;
        continue;
      }
      *link = n->next;
      n->next = mine;
      mine = n;
    }
  }
  // The stash is newest first: the moved events go in in arrival order.
  while (mine != nullptr) {
    Node* n = mine;
    mine = n->next;
    AddEntry(&n->event);
    n->next = s.free;
    s.free = n;
  }
}

void NuvoDebugEvents::Done(uint32_t printType) {
  CheckStash();
  if (printType != 0) Print(printType);
}

void NuvoDebugEvents::Print(uint32_t printType) {
  if (printType == 0) return;
  if (eventCount_ == 0) {
    CLogger::Print("No Event Received yet!");
    return;
  }
  switch (printType) {
    case 1:
    case 2: {
      qsort(events_, eventCount_, sizeof(_sEventInfo), printType == 1 ? cmpEvent : cmpTime);
      CLogger::Print("Net ID : %d\n", netId_);
      CLogger::Print(printType == 1 ? " TID         Event           Tick\n---------------------------------------\n"
                                    : " TID         Event           Tick\n--------------------------------------------\n");
      for (uint32_t i = 0; i < eventCount_; ++i) {
        CLogger::Print(printType == 1 ? " %5d     %7s     %9lld\n" : " %5d       %7s       %9lld\n",
                       Tid(events_[i].event), Label(Kind(events_[i].event)),
                       static_cast<long long>(events_[i].timestamp));
      }
      if (printType == 2) {
        const uint64_t total = events_[eventCount_ - 1].timestamp - events_[0].timestamp;
        CLogger::Print("\n******** Total time: %d ticks, %d us ********\n\n", int(total), Us(total));
      }
      break;
    }
    case 3: {
      CLogger::Print("Net performance stats for %d TDs\n", tdCount_);
      CLogger::Print("    TDs,      End,  Time(in us)\n");
      for (uint32_t k = 0; k < tdCount_; ++k) {
        if (!(tasks_[k].state & kEnded)) CLogger::Error("ERR: ", kSource, 0, "Profilng incomplete for task %d", k);
        const uint64_t from = k == 0 ? tasks_[0].tsStart : tasks_[k - 1].tsEnd;
        CLogger::Print("TD[%5d],%11lld,%5d\n", k, static_cast<long long>(tasks_[k].tsEnd), Us(tasks_[k].tsEnd - from));
      }
      const uint64_t total = tasks_[tdCount_ - 1].tsEnd - tasks_[0].tsStart;
      CLogger::Print("Total time: %llu ticks, %d us \n", static_cast<unsigned long long>(total), Us(total));
      break;
    }
    case 4: {
      uint32_t n = 0;
      for (uint32_t k = 1; k < tdCount_; ++k) {
        if (!(tasks_[k].state & kSwitched)) continue;
        ++n;
        CLogger::Print("TaskSwitchEvent to TD[%5d] (nTd %d),%11lld\n", k, tdCount_,
                       static_cast<long long>(tasks_[k].tsStart));
      }
      CLogger::Print("TaskSwitchStat: %d times for Net %d\n", n, netId_);
      break;
    }
    case 5: {
      const uint64_t start = tasks_[0].tsStart, end = tasks_[tdCount_ - 1].tsEnd;
      CLogger::Print("Net ID : %d\n", netId_);
      CLogger::Print("Net performance stats for %d TDs\n", tdCount_);
      CLogger::Print(" TID         Event       Ticks\n--------------------------------------------\n");
      CLogger::Print(" %5d       %7s       %9lld\n", 0, "Start", static_cast<long long>(start));
      CLogger::Print(" %5d       %7s       %9lld\n", tdCount_ - 1, "End", static_cast<long long>(end));
      CLogger::Print("******** Total time: %llu ticks, %d us ********\n", static_cast<unsigned long long>(end - start),
                     Us(end - start));
      break;
    }
    default:
      break;
  }
}
