#include "yomble/rtxc/debug_agent.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "bsp/pmu.h"
#include "yomble/logger.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

char* CDebugAgent::debugBuffer;
int CDebugAgent::debugBufferAvailable;
int CDebugAgent::debugBufferFilled;

namespace {

constexpr uint32_t kHeader = 12;
constexpr int kNameLimit = 31;

uint32_t Get32(uint8_t const* record, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, record + offset, 4);
  return v;
}
uint64_t Get64(uint8_t const* record, uint32_t offset) {
  uint64_t v;
  std::memcpy(&v, record + offset, 8);
  return v;
}
void Put32(uint8_t* record, uint32_t offset, uint32_t value) { std::memcpy(record + offset, &value, 4); }
uint32_t Handle(void const* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t Level(uint32_t requested) { return requested < 255 ? requested : 255; }

// A 32-byte name field: at most 31 characters and a NUL.
void PutName(uint8_t* record, uint32_t at, char const* name) {
  std::memset(record + at, 0, CObject::kNameSize);
  if (name != nullptr) std::memcpy(record + at, name, strnlen(name, CObject::kNameSize - 1));
}

// The name, level and child count of an object at `at` (name), at+32, at+36.
void PutObject(uint8_t* record, uint32_t at, CObject const* o) {
  PutName(record, at, o->Name());
  Put32(record, at + 32, static_cast<uint32_t>(o->DbgLevelGet()));
  Put32(record, at + 36, static_cast<uint32_t>(o->ChildTot()));
}

char const* EnvironmentName() { return CEnvironment::instance ? CEnvironment::instance->Name() : nullptr; }

struct HandleSearch {
  uint32_t handle;
};

}  // namespace

CDebugAgent::CDebugAgent(char const* name, CObject* parent, int priority, CChannelManager* manager_,
                         unsigned long index_)
    : CObject(name, parent), manager(manager_), index(index_) {
  debugBuffer = nullptr;
  debugBufferAvailable = 0;
  debugBufferFilled = 0;
  if (CSemaphorePool::instance == nullptr || CTaskPool::instance == nullptr) return;
  stop = CSemaphorePool::instance->ObjectAcquire();
  doorbell = CSemaphorePool::instance->ObjectAcquire();
  if (stop == 0 || doorbell == 0) {
    YOMBLE_ERR(kDbgLevelError, "%s: no semaphores\n", Name());
    return;
  }
  task = CTaskPool::instance->Spawn(Name(), priority, kStack, Task, this, true);
}

CDebugAgent::~CDebugAgent() {
  if (task != 0) {
    KS_signal(stop);
    while (CTaskPool::instance && CTaskPool::instance->IsAlive(task)) KS_delay(0, 2);
  }
  if (CSemaphorePool::instance != nullptr) {
    if (stop != 0) CSemaphorePool::instance->Return(stop);
    if (doorbell != 0) CSemaphorePool::instance->Return(doorbell);
  }
}

void CDebugAgent::Signal(void* semaphore) { KS_signal(static_cast<SEMA>(reinterpret_cast<intptr_t>(semaphore))); }

void CDebugAgent::Task() {
  static_cast<CDebugAgent*>(KS_inqtask_arg(0))->Serve();
  CTaskPool::instance->Terminate(0);
}

void CDebugAgent::Serve() {
  if (manager != nullptr) {
    channel = manager->RegisterByIndex(index, Signal, reinterpret_cast<void*>(static_cast<intptr_t>(doorbell)));
  }
  SEMA const list[] = {doorbell, stop, 0};
  while (KS_waitm(list) != stop) {
    uint32_t address = 0, size = 0, argument = 0;
    while (channel != nullptr && IOProcessorChannelReceive(channel, &address, &size, &argument) == 0) {
      if (IOProcessorRangeValid(address, size)) {
        yombleCacheInvalidate(reinterpret_cast<void*>(uintptr_t{address}), size);
        Process(reinterpret_cast<uint8_t*>(uintptr_t{address}), size, &argument);
        yombleCacheFlush(reinterpret_cast<void*>(uintptr_t{address}), size);
      } else {
        YOMBLE_ERR(kDbgLevelError, "%s: record 0x%x of %u bytes outside the shared window\n", Name(), address, size);
      }
      // The record goes back even when refused: the host waits for its slot.
      IOProcessorChannelSend(channel, address, size, argument);
    }
  }
  if (channel != nullptr) manager->Unregister(channel);
  channel = nullptr;
}

int CDebugAgent::Print(char const* format, ...) {
  if (debugBuffer == nullptr || debugBufferAvailable <= 0) return 0;
  va_list args;
  va_start(args, format);
  int const n = std::vsnprintf(debugBuffer + debugBufferFilled, static_cast<size_t>(debugBufferAvailable), format,
                               args);
  va_end(args);
  if (n <= 0) return 0;
  // The area keeps its NUL: what is written moves the fill position by at
  // most the space left before it.
  int const moved = n < debugBufferAvailable - 1 ? n : debugBufferAvailable - 1;
  debugBufferFilled += moved;
  debugBufferAvailable -= moved;
  return n;
}

CObject* CDebugAgent::ObjectByHandle(uint32_t handle) {
  if (handle == 0) return nullptr;
  CObjectTree* base = CObjectTree::Base();
  if (base == nullptr) return nullptr;
  HandleSearch search{handle};
  // Match stops where the function returns 0.
  CObjectTree* found = base->Match(
      [](CObject* o, void* arg) { return Handle(o) == static_cast<HandleSearch*>(arg)->handle ? 0 : 1; }, &search);
  return found != nullptr ? found->Owner() : nullptr;
}

void* CDebugAgent::FSMByHandle(uint32_t handle) {
  if (handle == 0 || CFSM::instance == nullptr) return nullptr;
  int const total = CFSM::instance->TotGet();
  for (int i = 0; i < total; ++i) {
    void* fsm = CFSM::instance->FSMByIndexGet(i);
    if (Handle(fsm) == handle && CFSM::IsFSM(fsm)) return fsm;
  }
  return nullptr;
}

void CDebugAgent::ObjectListInternal(CObject* object, unsigned long* counter, unsigned long depth, char* indent,
                                     tOutputter print) {
  unsigned long const bars = depth < 9 ? depth : 9;
  std::memset(indent, '|', bars);
  indent[bars] = '\0';
  print("  [%03d] %s+ %p - %s\n", static_cast<int>(*counter), indent, static_cast<void*>(object), object->Name());
  ++*counter;
  int const children = object->ChildTot();
  for (int i = 0; i < children; ++i) {
    CObject* child = object->Child(i);
    if (child != nullptr) ObjectListInternal(child, counter, depth + 1, indent, print);
  }
}

void CDebugAgent::Process(uint8_t* record, uint32_t size, uint32_t* argument) {
  if (record == nullptr || size < 8) return;
  sCDebugAgentCmdHdr* header = reinterpret_cast<sCDebugAgentCmdHdr*>(record);
  uint16_t const status = Execute(record, size, argument);
  header->status = status;
  debugBuffer = nullptr;
  debugBufferAvailable = 0;
}

unsigned int CDebugAgent::CustomCmdProcess(sCDebugAgentCmdHdr*, unsigned int, unsigned int*) {
  return kDebugAgentUnknown;
}

namespace {

// One record being carried out: the record, its size and the header's
// command id and verbose flag.
struct Request {
  CDebugAgent const* agent;
  uint8_t* record;
  uint32_t size;
  uint16_t id;
  bool verbose;

  uint32_t Get(uint32_t offset) const { return Get32(record, offset); }
  void Put(uint32_t offset, uint32_t value) const { Put32(record, offset, value); }
  char const* Agent() const { return agent->Name(); }

  uint16_t WrongHandle(uint32_t handle) const {
    if (verbose) {
      CLogger::Print("%s: CMD = %x - Wrong component handle : %p\n", Agent(), id,
                     reinterpret_cast<void*>(uintptr_t{handle}));
    }
    return kDebugAgentRefused;
  }
  uint16_t WrongFSM(uint32_t handle) const {
    if (verbose) {
      CLogger::Print("%s: CMD = %x - Wrong FSM handle : %p\n", Agent(), id, reinterpret_cast<void*>(uintptr_t{handle}));
    }
    return kDebugAgentRefused;
  }
  // A name field of at most 31 characters (read at most 32 bytes).
  bool ReadName(uint32_t at, char* out) const {
    size_t const n = strnlen(reinterpret_cast<char const*>(record + at), CObject::kNameSize);
    if (n > static_cast<size_t>(kNameLimit)) {
      if (verbose) CLogger::Print("%s: CMD = %x - String name too long [> %d]\n", Agent(), id, kNameLimit);
      return false;
    }
    std::memcpy(out, record + at, n);
    out[n] = '\0';
    return true;
  }
  // The printer for a text area at `offset`: CLogger::Print for size 0,
  // else CDebugAgent::Print into the area; null when the area does not fit
  // the record.
  tOutputter TextArea(uint32_t offset) const {
    uint32_t const area = Get(offset);
    if (area == 0) {
      CDebugAgent::debugBuffer = nullptr;
      return CLogger::Print;
    }
    if (area > size - (offset + 4)) return nullptr;
    CDebugAgent::debugBuffer = reinterpret_cast<char*>(record + offset + 4);
    CDebugAgent::debugBuffer[0] = '\0';
    CDebugAgent::debugBufferAvailable = static_cast<int>(area < 0x7FFFFFFF ? area : 0x7FFFFFFF);
    CDebugAgent::debugBufferFilled = 0;
    return CDebugAgent::Print;
  }
};

CObject* ObjectOrRoot(uint32_t handle) {
  return handle == 0 ? static_cast<CObject*>(CRoot::Instance()) : CDebugAgent::ObjectByHandle(handle);
}

// The performance counters a record can program or read (the core's
// programmable counters, at most 8).
unsigned ProgrammableCounters() { return pmuCounterProgrammableTotal() < 8 ? pmuCounterProgrammableTotal() : 8; }

// ---- Reports into a text area at 12 ----------------------------------------

uint16_t Report(Request const& r, void (*report)(tOutputter print)) {
  tOutputter print = r.TextArea(12);
  if (print == nullptr) return kDebugAgentRefused;
  report(print);
  return kDebugAgentDone;
}

uint16_t Configuration(Request& r) {
  return Report(r, [](tOutputter print) {
    if (CEnvironment::instance) CEnvironment::instance->Configuration(print, true);
  });
}
uint16_t KernelStatsBrief(Request& r) {
  return Report(r, [](tOutputter print) {
    if (CTaskPool::instance) CTaskPool::instance->RTOSStats(false, print, EnvironmentName(), true);
  });
}
uint16_t KernelStatsFull(Request& r) {
  return Report(r, [](tOutputter print) {
    if (CTaskPool::instance) CTaskPool::instance->RTOSStats(true, print, EnvironmentName(), true);
  });
}
uint16_t TaskList(Request& r) {
  return Report(r, [](tOutputter print) {
    if (CTaskPool::instance) CTaskPool::instance->List(print, EnvironmentName(), true);
  });
}

// The statistics reports: a size-0 area without verbose prints nothing.
uint16_t StatsReport(Request const& r, void (*report)(tOutputter print)) {
  if (r.Get(12) == 0 && !r.verbose) return kDebugAgentDone;
  tOutputter print = r.TextArea(12);
  if (print == nullptr) return kDebugAgentRefused;
  CObject::StringDelimiter(print, EnvironmentName());
  report(print);
  CObject::StringDelimiter(print, nullptr);
  return kDebugAgentDone;
}

uint16_t HeapStats(Request& r) { return StatsReport(r, [](tOutputter print) { heap_stats(print); }); }

uint16_t InterruptStats(Request& r) {
  if (r.Get(12) == 0 && !r.verbose) return kDebugAgentDone;
  tOutputter print = r.TextArea(12);
  if (print == nullptr) return kDebugAgentRefused;
  if (CISRManager::instance) CISRManager::instance->Stats(print, EnvironmentName(), true);
  return kDebugAgentDone;
}

uint16_t KernelObjects(Request& r) {
  return StatsReport(r, [](tOutputter print) {
    auto pool = [&](char const* what, CRTOSObjectPool const* p) {
      if (p) print("  %s: Total: %d, Available = %d\n", what, static_cast<int>(p->Count()), static_cast<int>(p->Available()));
    };
    pool("Queues", CQueuePool::instance);
    pool("Mailboxes", CMailboxPool::instance);
    if (CSignalPool::instance && CEnvironment::instance) {
      print("  Signals: Total: %d, Available = %d\n", static_cast<int>(CEnvironment::instance->Resources().signals),
            static_cast<int>(CSignalPool::instance->Free()));
    }
    pool("Mutexes", CResourcePool::instance);
    pool("Semaphores", CSemaphorePool::instance);
    if (CSemaphorePool::instance) CSemaphorePool::instance->Status(print, nullptr, false);
  });
}

uint16_t MmuLog(Request& r) {
  return StatsReport(r, [](tOutputter print) {
    if (CMMU::instance && CMMU::instance->GetLoggerInstance()) CMMU::instance->GetLoggerInstance()->MmuLog(true, print);
  });
}

// ---- Objects ---------------------------------------------------------------

uint16_t AnswerObject(Request& r, CObject* o, char const* message) {
  if (o == nullptr) return kDebugAgentRefused;
  r.Put(12, Handle(o));
  PutObject(r.record, 16, o);
  if (r.verbose) CLogger::Print(message, r.Agent(), static_cast<void*>(o));
  return kDebugAgentDone;
}

uint16_t RootGet(Request& r) {
  return AnswerObject(r, CRoot::Instance(), "%s: ROOT GET - Root handle : %p\n");
}
uint16_t EnvironmentGet(Request& r) {
  return AnswerObject(r, CEnvironment::instance, "%s: ENV GET - Environment handle : %p\n");
}

uint16_t ObjectByName(Request& r) {
  char wanted[CObject::kNameSize];
  if (!r.ReadName(12, wanted)) return kDebugAgentRefused;
  CObject* o = CObject::GetByName(wanted);
  if (o == nullptr) {
    if (r.verbose) CLogger::Print("%s: CMD = %x - No object with such name : %s\n", r.Agent(), r.id, wanted);
    return kDebugAgentRefused;
  }
  r.Put(44, Handle(o));
  r.Put(48, static_cast<uint32_t>(o->DbgLevelGet()));
  r.Put(52, static_cast<uint32_t>(o->ChildTot()));
  if (r.verbose) CLogger::Print("%s: OBJECT BY NAME - handle : %p, name %s\n", r.Agent(), static_cast<void*>(o), wanted);
  return kDebugAgentDone;
}

uint16_t ChildrenTotal(Request& r) {
  CObject* o = CDebugAgent::ObjectByHandle(r.Get(12));
  if (o == nullptr) return r.WrongHandle(r.Get(12));
  r.Put(16, static_cast<uint32_t>(o->ChildTot()));
  if (r.verbose) {
    CLogger::Print("%s: CHILDREN TOT - handle : %p [%s], children %d\n", r.Agent(), static_cast<void*>(o), o->Name(),
                   o->ChildTot());
  }
  return kDebugAgentDone;
}

uint16_t ChildByIndex(Request& r) {
  CObject* o = CDebugAgent::ObjectByHandle(r.Get(12));
  if (o == nullptr) return r.WrongHandle(r.Get(12));
  uint32_t const i = r.Get(16);
  int const children = o->ChildTot();
  CObject* child = i < static_cast<uint32_t>(children) ? o->Child(static_cast<int>(i)) : nullptr;
  if (child == nullptr) {
    r.Put(20, 0);
    if (r.verbose) {
      CLogger::Print("%s:  CMD = %x - handle : %p [%s] - Wrong child index: %d > %d\n", r.Agent(), r.id,
                     static_cast<void*>(o), o->Name(), static_cast<int>(i), children);
    }
    return kDebugAgentDone;
  }
  r.Put(20, Handle(child));
  PutObject(r.record, 24, child);
  if (r.verbose) {
    CLogger::Print("%s: CHILD BY INDEX - handle : %p [%s], child[%03d] %p [%s]\n", r.Agent(), static_cast<void*>(o),
                   o->Name(), static_cast<int>(i), static_cast<void*>(child), child->Name());
  }
  return kDebugAgentDone;
}

// A report on the object at 12 into a text area at 16.
uint16_t ObjectReport(Request& r, CObject* o, void (*report)(CObject* o, tOutputter print)) {
  if (o == nullptr) return r.WrongHandle(r.Get(12));
  tOutputter print = r.TextArea(16);
  if (print == nullptr) return kDebugAgentRefused;
  report(o, print);
  return kDebugAgentDone;
}

uint16_t ObjectList(Request& r) {
  return ObjectReport(r, ObjectOrRoot(r.Get(12)), [](CObject* o, tOutputter print) {
    CObject::StringDelimiter(print, EnvironmentName());
    unsigned long counter = 0;
    char indent[10];
    CDebugAgent::ObjectListInternal(o, &counter, 0, indent, print);
    CObject::StringDelimiter(print, nullptr);
  });
}
uint16_t ObjectInfo(Request& r) {
  return ObjectReport(r, CDebugAgent::ObjectByHandle(r.Get(12)), [](CObject* o, tOutputter print) { o->Info(print); });
}
uint16_t ObjectInfoRecursive(Request& r) {
  return ObjectReport(r, ObjectOrRoot(r.Get(12)), [](CObject* o, tOutputter print) { o->InfoRecursive(print); });
}

uint16_t DebugLevelGet(Request& r) {
  CObject* o = CDebugAgent::ObjectByHandle(r.Get(12));
  if (o == nullptr) return r.WrongHandle(r.Get(12));
  int const before = o->DbgLevelGet();
  if (r.verbose) CLogger::Print("%s: GET DEBUG LEVEL - object: %p - level = %d\n", r.Agent(), static_cast<void*>(o), before);
  r.Put(16, static_cast<uint32_t>(before));
  return kDebugAgentDone;
}

uint16_t DebugLevelSet(Request& r) {
  CObject* o = CDebugAgent::ObjectByHandle(r.Get(12));
  if (o == nullptr) return r.WrongHandle(r.Get(12));
  int const before = o->DbgLevelGet();
  int const level = static_cast<int>(Level(r.Get(16)));
  o->DbgLevelSet(level);
  if (r.verbose) {
    CLogger::Print("%s: SET DEBUG LEVEL - object: %p - level = %d [before = %d]\n", r.Agent(), static_cast<void*>(o),
                   level, before);
  }
  r.Put(16, static_cast<uint32_t>(before));
  return kDebugAgentDone;
}

uint16_t DebugLevelSetRecursive(Request& r) {
  CObject* o = ObjectOrRoot(r.Get(12));
  if (o == nullptr) return r.WrongHandle(r.Get(12));
  int const before = o->DbgLevelGet();
  int const level = static_cast<int>(Level(r.Get(16)));
  o->DbgLevelSet(level);
  o->DbgRecursiveSet(level);
  if (r.verbose) {
    CLogger::Print("%s: SET RECURSIVE DEBUG LEVEL - root: %p - level = %d\n", r.Agent(), static_cast<void*>(o), level);
  }
  r.Put(16, static_cast<uint32_t>(before));
  return kDebugAgentDone;
}

uint16_t SpecialFunction(Request& r) {
  CObject* o = CDebugAgent::ObjectByHandle(r.Get(12));
  if (o == nullptr) return r.WrongHandle(r.Get(12));
  unsigned long const result =
      o->SpecialFn(Get64(r.record, 16), Get64(r.record, 24), Get64(r.record, 32), Get64(r.record, 40));
  if (r.verbose) {
    CLogger::Print("%s: SPECIAL FN - object: %p - return = %llX \n", r.Agent(), static_cast<void*>(o),
                   static_cast<unsigned long long>(result));
  }
  return kDebugAgentDone;
}

// ---- State machines --------------------------------------------------------

uint16_t FSMTotal(Request& r) {
  int const total = CFSM::instance ? CFSM::instance->TotGet() : 0;
  r.Put(12, static_cast<uint32_t>(total));
  if (r.verbose) CLogger::Print("FSM TOT = %d\n", total);
  return kDebugAgentDone;
}

uint16_t FSMByIndex(Request& r) {
  uint32_t const i = r.Get(12);
  size_t const total = CFSM::instance ? static_cast<size_t>(CFSM::instance->TotGet()) : 0;
  void* fsm = i < total ? CFSM::instance->FSMByIndexGet(static_cast<int>(i)) : nullptr;
  if (fsm == nullptr) {
    if (r.verbose) CLogger::Print("%s:  CMD = %x - Wrong FSM index: %u > %zu\n", r.Agent(), r.id, i, total);
    return kDebugAgentRefused;
  }
  r.Put(16, Handle(fsm));
  PutName(r.record, 20, CFSM::NameGet(fsm));
  if (r.verbose) {
    CLogger::Print("%s: FSM BY INDEX - FSM[%03d] %p [%s]\n", r.Agent(), static_cast<int>(i), fsm, CFSM::NameGet(fsm));
  }
  return kDebugAgentDone;
}

uint16_t FSMByName(Request& r) {
  char wanted[CObject::kNameSize];
  if (!r.ReadName(12, wanted)) return kDebugAgentRefused;
  void* fsm = CFSM::instance ? CFSM::instance->FSMByNameGet(wanted) : nullptr;
  if (fsm == nullptr) {
    if (r.verbose) CLogger::Print("%s: CMD = %x - No object with such name : %s\n", r.Agent(), r.id, wanted);
    return kDebugAgentRefused;
  }
  r.Put(44, Handle(fsm));
  if (r.verbose) CLogger::Print("%s: FSM BY NAME - handle : %p, name %s\n", r.Agent(), fsm, wanted);
  return kDebugAgentDone;
}

uint16_t FSMDebugLevelGet(Request& r) {
  void* fsm = CDebugAgent::FSMByHandle(r.Get(12));
  if (fsm == nullptr) return r.WrongHandle(r.Get(12));
  int const before = CFSM::DebugLevelGet(fsm);
  r.Put(16, static_cast<uint32_t>(before));
  if (r.verbose) {
    CLogger::Print("%s: GET FSM DEBUG LEVEL - handle: %p [%s] - level = %d\n", r.Agent(), fsm, CFSM::NameGet(fsm), before);
  }
  return kDebugAgentDone;
}

uint16_t FSMDebugLevelSet(Request& r) {
  void* fsm = CDebugAgent::FSMByHandle(r.Get(12));
  if (fsm == nullptr) return r.WrongHandle(r.Get(12));
  int const before = CFSM::DebugLevelGet(fsm);
  int const level = static_cast<int>(Level(r.Get(16)));
  CFSM::DebugLevelSet(fsm, level);
  r.Put(16, static_cast<uint32_t>(before));
  if (r.verbose) {
    CLogger::Print("%s: SET DEBUG LEVEL - FSM: %p [%s] - level = %d [before = %d]\n", r.Agent(), fsm,
                   CFSM::NameGet(fsm), level, before);
  }
  return kDebugAgentDone;
}

// Only the log command names the handle an FSM handle in its refusal.
uint16_t FSMLog(Request& r) {
  void* fsm = CDebugAgent::FSMByHandle(r.Get(12));
  if (fsm == nullptr) return r.WrongFSM(r.Get(12));
  tOutputter print = r.TextArea(16);
  if (print == nullptr) return kDebugAgentRefused;
  CFSM::Log(fsm, print);
  return kDebugAgentDone;
}

// ---- Performance counters and unit tests -----------------------------------

uint16_t CountersStart(Request& r) {
  unsigned const n = ProgrammableCounters();
  if (r.verbose) {
    CObject::StringDelimiter(CLogger::Print, EnvironmentName());
    CLogger::Print("  START CPU PERFORMANCE MONITOR\n\n");
    CObject::StringDelimiter(CLogger::Print, nullptr);
  }
  pmuEnable();
  pmuCounterCycleReset();
  pmuCycleDivider();
  pmuCounterProgrammableReset();
  pmuCounterCycleStart();
  // Selectors past the end of a short record count as "not started".
  for (unsigned i = 0; i < n && kHeader + 4 * i + 4 <= r.size; ++i) {
    uint32_t const event = r.Get(kHeader + 4 * i);
    if (event == 0) continue;
    pmuCounterProgrammableConfig(i + 2, event);
    pmuCounterProgrammableStart(i + 2);
  }
  return kDebugAgentDone;
}

uint16_t CountersStop(Request& r) {
  unsigned const n = ProgrammableCounters();
  r.Put(12, n);
  pmuCounterCycleStop();
  for (unsigned i = 0; i < n; ++i) pmuCounterProgrammableStop(i + 2);
  uint32_t const cycles = pmuCounterCycleRead();
  uint32_t const overflow = pmuOverflowRead();
  for (unsigned i = 0; i < n; ++i) r.Put(24 + 4 * i, pmuCounterProgrammableRead(i + 2));
  r.Put(16, cycles);
  r.Put(20, overflow);
  if (r.verbose) {
    CObject::StringDelimiter(CLogger::Print, r.Agent());
    CLogger::Print("  STOP CPU PERFORMANCE MONITOR\n\n");
    CLogger::Print("    Cycles        = %12u [* 64] %s\n", cycles, (overflow >> 31) & 1 ? "OVERFLOWED" : "");
    for (unsigned i = 0; i < n; ++i) {
      CLogger::Print("    Counter %02u = %12u [%s] %s\n", i, r.Get(24 + 4 * i), pmuCounterProgrammableString(i + 2),
                     (overflow >> i) & 1 ? "OVERFLOWED" : "");
    }
    CObject::StringDelimiter(CLogger::Print, nullptr);
  }
  pmuDisable();
  return kDebugAgentDone;
}

uint16_t UnitTestStatus(Request& r) {
  bool complete = false;
  unsigned passes = 0, fails = 0, ms = 0;
  if (CEnvironment::instance) CEnvironment::instance->UnitTestStatusGet(&complete, &passes, &fails, &ms);
  r.Put(12, complete ? 1 : 0);
  r.Put(16, passes);
  r.Put(20, fails);
  r.Put(24, ms);
  if (r.verbose) {
    CObject::StringDelimiter(CLogger::Print, EnvironmentName());
    CLogger::Print("Unit Test Status:\n");
    CLogger::Print(" Complete: %s\n", complete ? "YES" : "NO");
    CLogger::Print(" Passes: %4d\n", passes);
    CLogger::Print(" Fails:  %4d\n", fails);
    CLogger::Print(" Time Elapsed (ms): %d\n", ms);
    CObject::StringDelimiter(CLogger::Print, nullptr);
  }
  return kDebugAgentDone;
}

// The commands the agent carries out itself. `size` is where the fields the
// command reads or writes end (a text area's contents come on top); the
// stop of the counters adds 4 bytes per counter it reports.
struct Command {
  uint16_t id;
  char const* name;
  uint32_t size;
  bool per_counter;
  uint16_t (*handler)(Request& r);
};

constexpr Command kCommands[] = {
    {0x00, "CONFIGURATION", 16, false, Configuration},
    {0x01, "RTOS STATS", 16, false, KernelStatsBrief},
    {0x02, "RTOS STATS FULL", 16, false, KernelStatsFull},
    {0x03, "TASK LIST", 16, false, TaskList},
    {0x04, "ROOT GET", 56, false, RootGet},
    {0x05, "OBJECT BY NAME", 56, false, ObjectByName},
    {0x06, "CHILDREN TOT", 20, false, ChildrenTotal},
    {0x07, "CHILD BY INDEX", 64, false, ChildByIndex},
    {0x08, "OBJECT LIST", 20, false, ObjectList},
    {0x09, "OBJECT INFO", 20, false, ObjectInfo},
    {0x0A, "OBJECT INFO RECURSIVE", 20, false, ObjectInfoRecursive},
    {0x0B, "GET DEBUG LEVEL", 20, false, DebugLevelGet},
    {0x0C, "SET DEBUG LEVEL", 20, false, DebugLevelSet},
    {0x0D, "SET RECURSIVE DEBUG LEVEL", 20, false, DebugLevelSetRecursive},
    {0x0E, "FSM TOT", 16, false, FSMTotal},
    {0x0F, "FSM BY INDEX", 52, false, FSMByIndex},
    {0x10, "FSM BY NAME", 48, false, FSMByName},
    {0x11, "GET FSM DEBUG LEVEL", 20, false, FSMDebugLevelGet},
    {0x12, "SET FSM DEBUG LEVEL", 20, false, FSMDebugLevelSet},
    {0x13, "FSM LOG", 20, false, FSMLog},
    {0x14, "HEAP STATS", 16, false, HeapStats},
    {0x15, "ISR STATS", 16, false, InterruptStats},
    {0x16, "RTOS OBJECTS", 16, false, KernelObjects},
    {0x17, "PMU START", kHeader, false, CountersStart},
    {0x18, "PMU STOP", 24, true, CountersStop},
    {0x19, "MMU LOG", 16, false, MmuLog},
    {0x1A, "UNIT TEST STATUS", 28, false, UnitTestStatus},
    {0x1B, "ENV GET", 56, false, EnvironmentGet},
    {0x1C, "SPECIAL FN", 48, false, SpecialFunction},
};

Command const* FindCommand(uint16_t id) {
  for (Command const& c : kCommands) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

}  // namespace

char const* CDebugAgent::CommandName(uint16_t id) {
  Command const* c = FindCommand(id);
  return c != nullptr ? c->name : nullptr;
}

uint16_t CDebugAgent::Execute(uint8_t* record, uint32_t size, uint32_t* argument) {
  sCDebugAgentCmdHdr* header = reinterpret_cast<sCDebugAgentCmdHdr*>(record);
  uint16_t const id = header->id;
  Command const* command = FindCommand(id);
  if (command == nullptr) return static_cast<uint16_t>(CustomCmdProcess(header, size, argument));
  uint32_t const needs = command->size + (command->per_counter ? 4 * ProgrammableCounters() : 0);
  if (size < needs) {
    YOMBLE_ERR(dbgLevel, "%s: CMD = %x - record of %u bytes, %u needed\n", Name(), id, size, needs);
    return kDebugAgentRefused;
  }
  debugBufferFilled = 0;
  Request request{this, record, size, id, header->verbose != 0};
  return command->handler(request);
}
