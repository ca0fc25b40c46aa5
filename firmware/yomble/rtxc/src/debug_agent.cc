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

// The fields each command reads or writes end here (text areas come on
// top); 0 for commands of CustomCmdProcess.
uint32_t RecordNeeds(uint16_t id) {
  switch (id) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x14: case 0x15: case 0x16: case 0x19:
      return 16;
    case 0x04: case 0x05: case 0x1B:
      return 56;
    case 0x06: case 0x0B: case 0x0C: case 0x0D: case 0x11: case 0x12:
      return 20;
    case 0x07:
      return 64;
    case 0x08: case 0x09: case 0x0A: case 0x13:
      return 20;
    case 0x0E:
      return 16;
    case 0x0F:
      return 52;
    case 0x10:
      return 48;
    case 0x17:
      return kHeader;
    case 0x18:
      return 24 + 4 * (pmuCounterProgrammableTotal() < 8 ? pmuCounterProgrammableTotal() : 8);
    case 0x1A:
      return 28;
    case 0x1C:
      return 48;
    default:
      return 0;
  }
}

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

tOutputter CDebugAgent::TextArea(uint8_t* record, uint32_t size, uint32_t offset) {
  uint32_t const area = Get32(record, offset);
  if (area == 0) {
    debugBuffer = nullptr;
    return CLogger::Print;
  }
  if (area > size - (offset + 4)) return nullptr;
  debugBuffer = reinterpret_cast<char*>(record + offset + 4);
  debugBuffer[0] = '\0';
  debugBufferAvailable = static_cast<int>(area < 0x7FFFFFFF ? area : 0x7FFFFFFF);
  debugBufferFilled = 0;
  return Print;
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

uint16_t CDebugAgent::Execute(uint8_t* record, uint32_t size, uint32_t* argument) {
  sCDebugAgentCmdHdr* header = reinterpret_cast<sCDebugAgentCmdHdr*>(record);
  uint16_t const id = header->id;
  uint32_t const needs = RecordNeeds(id);
  if (needs == 0) return static_cast<uint16_t>(CustomCmdProcess(header, size, argument));
  if (size < needs) {
    YOMBLE_ERR(dbgLevel, "%s: CMD = %x - record of %u bytes, %u needed\n", Name(), id, size, needs);
    return kDebugAgentRefused;
  }
  bool const verbose = header->verbose != 0;
  debugBufferFilled = 0;
  auto wrongHandle = [&](uint32_t handle) {
    if (verbose) {
      CLogger::Print("%s: CMD = %x - Wrong component handle : %p\n", Name(), id,
                     reinterpret_cast<void*>(uintptr_t{handle}));
    }
    return kDebugAgentRefused;
  };
  auto wrongFSM = [&](uint32_t handle) {
    if (verbose) {
      CLogger::Print("%s: CMD = %x - Wrong FSM handle : %p\n", Name(), id, reinterpret_cast<void*>(uintptr_t{handle}));
    }
    return kDebugAgentRefused;
  };
  // A name field of at most 31 characters (read at most 32 bytes).
  auto name = [&](uint32_t at, char* out) {
    size_t const n = strnlen(reinterpret_cast<char const*>(record + at), CObject::kNameSize);
    if (n > static_cast<size_t>(kNameLimit)) {
      if (verbose) CLogger::Print("%s: CMD = %x - String name too long [> %d]\n", Name(), id, kNameLimit);
      return false;
    }
    std::memcpy(out, record + at, n);
    out[n] = '\0';
    return true;
  };
  auto objectOrRoot = [&](uint32_t handle) -> CObject* {
    return handle == 0 ? static_cast<CObject*>(CRoot::Instance()) : ObjectByHandle(handle);
  };

  switch (id) {
    case 0x00: case 0x01: case 0x02: case 0x03: {
      tOutputter print = TextArea(record, size, 12);
      if (print == nullptr) return kDebugAgentRefused;
      if (id == 0x00 && CEnvironment::instance) CEnvironment::instance->Configuration(print, true);
      if ((id == 0x01 || id == 0x02) && CTaskPool::instance) {
        CTaskPool::instance->RTOSStats(id == 0x02, print, EnvironmentName(), true);
      }
      if (id == 0x03 && CTaskPool::instance) CTaskPool::instance->List(print, EnvironmentName(), true);
      return kDebugAgentDone;
    }
    case 0x04: case 0x1B: {
      CObject* o = id == 0x04 ? static_cast<CObject*>(CRoot::Instance()) : CEnvironment::instance;
      if (o == nullptr) return kDebugAgentRefused;
      Put32(record, 12, Handle(o));
      PutObject(record, 16, o);
      if (verbose) {
        CLogger::Print(id == 0x04 ? "%s: ROOT GET - Root handle : %p\n" : "%s: ENV GET - Environment handle : %p\n",
                       Name(), static_cast<void*>(o));
      }
      return kDebugAgentDone;
    }
    case 0x05: {
      char wanted[CObject::kNameSize];
      if (!name(12, wanted)) return kDebugAgentRefused;
      CObject* o = CObject::GetByName(wanted);
      if (o == nullptr) {
        if (verbose) CLogger::Print("%s: CMD = %x - No object with such name : %s\n", Name(), id, wanted);
        return kDebugAgentRefused;
      }
      Put32(record, 44, Handle(o));
      Put32(record, 48, static_cast<uint32_t>(o->DbgLevelGet()));
      Put32(record, 52, static_cast<uint32_t>(o->ChildTot()));
      if (verbose) CLogger::Print("%s: OBJECT BY NAME - handle : %p, name %s\n", Name(), static_cast<void*>(o), wanted);
      return kDebugAgentDone;
    }
    case 0x06: {
      CObject* o = ObjectByHandle(Get32(record, 12));
      if (o == nullptr) return wrongHandle(Get32(record, 12));
      Put32(record, 16, static_cast<uint32_t>(o->ChildTot()));
      if (verbose) {
        CLogger::Print("%s: CHILDREN TOT - handle : %p [%s], children %d\n", Name(), static_cast<void*>(o), o->Name(),
                       o->ChildTot());
      }
      return kDebugAgentDone;
    }
    case 0x07: {
      CObject* o = ObjectByHandle(Get32(record, 12));
      if (o == nullptr) return wrongHandle(Get32(record, 12));
      uint32_t const i = Get32(record, 16);
      int const children = o->ChildTot();
      CObject* child = i < static_cast<uint32_t>(children) ? o->Child(static_cast<int>(i)) : nullptr;
      if (child == nullptr) {
        Put32(record, 20, 0);
        if (verbose) {
          CLogger::Print("%s:  CMD = %x - handle : %p [%s] - Wrong child index: %d > %d\n", Name(), id,
                         static_cast<void*>(o), o->Name(), static_cast<int>(i), children);
        }
        return kDebugAgentDone;
      }
      Put32(record, 20, Handle(child));
      PutObject(record, 24, child);
      if (verbose) {
        CLogger::Print("%s: CHILD BY INDEX - handle : %p [%s], child[%03d] %p [%s]\n", Name(), static_cast<void*>(o),
                       o->Name(), static_cast<int>(i), static_cast<void*>(child), child->Name());
      }
      return kDebugAgentDone;
    }
    case 0x08: case 0x09: case 0x0A: {
      uint32_t const handle = Get32(record, 12);
      CObject* o = id == 0x09 ? ObjectByHandle(handle) : objectOrRoot(handle);
      if (o == nullptr) return wrongHandle(handle);
      tOutputter print = TextArea(record, size, 16);
      if (print == nullptr) return kDebugAgentRefused;
      if (id == 0x08) {
        StringDelimiter(print, EnvironmentName());
        unsigned long counter = 0;
        char indent[10];
        ObjectListInternal(o, &counter, 0, indent, print);
        StringDelimiter(print, nullptr);
      } else if (id == 0x09) {
        o->Info(print);
      } else {
        o->InfoRecursive(print);
      }
      return kDebugAgentDone;
    }
    case 0x0B: case 0x0C: case 0x0D: {
      uint32_t const handle = Get32(record, 12);
      CObject* o = id == 0x0D ? objectOrRoot(handle) : ObjectByHandle(handle);
      if (o == nullptr) return wrongHandle(handle);
      int const before = o->DbgLevelGet();
      if (id == 0x0B) {
        if (verbose) CLogger::Print("%s: GET DEBUG LEVEL - object: %p - level = %d\n", Name(), static_cast<void*>(o), before);
      } else {
        int const level = static_cast<int>(Level(Get32(record, 16)));
        o->DbgLevelSet(level);
        if (id == 0x0D) o->DbgRecursiveSet(level);
        if (verbose && id == 0x0C) {
          CLogger::Print("%s: SET DEBUG LEVEL - object: %p - level = %d [before = %d]\n", Name(),
                         static_cast<void*>(o), level, before);
        }
        if (verbose && id == 0x0D) {
          CLogger::Print("%s: SET RECURSIVE DEBUG LEVEL - root: %p - level = %d\n", Name(), static_cast<void*>(o), level);
        }
      }
      Put32(record, 16, static_cast<uint32_t>(before));
      return kDebugAgentDone;
    }
    case 0x0E: {
      int const total = CFSM::instance ? CFSM::instance->TotGet() : 0;
      Put32(record, 12, static_cast<uint32_t>(total));
      if (verbose) CLogger::Print("FSM TOT = %d\n", total);
      return kDebugAgentDone;
    }
    case 0x0F: {
      uint32_t const i = Get32(record, 12);
      size_t const total = CFSM::instance ? static_cast<size_t>(CFSM::instance->TotGet()) : 0;
      void* fsm = i < total ? CFSM::instance->FSMByIndexGet(static_cast<int>(i)) : nullptr;
      if (fsm == nullptr) {
        if (verbose) CLogger::Print("%s:  CMD = %x - Wrong FSM index: %u > %zu\n", Name(), id, i, total);
        return kDebugAgentRefused;
      }
      Put32(record, 16, Handle(fsm));
      PutName(record, 20, CFSM::NameGet(fsm));
      if (verbose) CLogger::Print("%s: FSM BY INDEX - FSM[%03d] %p [%s]\n", Name(), static_cast<int>(i), fsm, CFSM::NameGet(fsm));
      return kDebugAgentDone;
    }
    case 0x10: {
      char wanted[CObject::kNameSize];
      if (!name(12, wanted)) return kDebugAgentRefused;
      void* fsm = CFSM::instance ? CFSM::instance->FSMByNameGet(wanted) : nullptr;
      if (fsm == nullptr) {
        if (verbose) CLogger::Print("%s: CMD = %x - No object with such name : %s\n", Name(), id, wanted);
        return kDebugAgentRefused;
      }
      Put32(record, 44, Handle(fsm));
      if (verbose) CLogger::Print("%s: FSM BY NAME - handle : %p, name %s\n", Name(), fsm, wanted);
      return kDebugAgentDone;
    }
    case 0x11: case 0x12: case 0x13: {
      uint32_t const handle = Get32(record, 12);
      void* fsm = FSMByHandle(handle);
      // Only the log command names the handle an FSM handle in its refusal.
      if (fsm == nullptr) return id == 0x13 ? wrongFSM(handle) : wrongHandle(handle);
      int const before = CFSM::DebugLevelGet(fsm);
      if (id == 0x11) {
        Put32(record, 16, static_cast<uint32_t>(before));
        if (verbose) {
          CLogger::Print("%s: GET FSM DEBUG LEVEL - handle: %p [%s] - level = %d\n", Name(), fsm, CFSM::NameGet(fsm), before);
        }
      } else if (id == 0x12) {
        int const level = static_cast<int>(Level(Get32(record, 16)));
        CFSM::DebugLevelSet(fsm, level);
        Put32(record, 16, static_cast<uint32_t>(before));
        if (verbose) {
          CLogger::Print("%s: SET DEBUG LEVEL - FSM: %p [%s] - level = %d [before = %d]\n", Name(), fsm,
                         CFSM::NameGet(fsm), level, before);
        }
      } else {
        tOutputter print = TextArea(record, size, 16);
        if (print == nullptr) return kDebugAgentRefused;
        CFSM::Log(fsm, print);
      }
      return kDebugAgentDone;
    }
    case 0x14: case 0x15: case 0x16: case 0x19: {
      if (Get32(record, 12) == 0 && !verbose) return kDebugAgentDone;
      tOutputter print = TextArea(record, size, 12);
      if (print == nullptr) return kDebugAgentRefused;
      if (id == 0x15) {
        if (CISRManager::instance) CISRManager::instance->Stats(print, EnvironmentName(), true);
        return kDebugAgentDone;
      }
      StringDelimiter(print, EnvironmentName());
      if (id == 0x14) {
        heap_stats(print);
      } else if (id == 0x16) {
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
      } else if (CMMU::instance && CMMU::instance->GetLoggerInstance()) {
        CMMU::instance->GetLoggerInstance()->MmuLog(true, print);
      }
      StringDelimiter(print, nullptr);
      return kDebugAgentDone;
    }
    case 0x17: {
      unsigned const n = pmuCounterProgrammableTotal() < 8 ? pmuCounterProgrammableTotal() : 8;
      if (verbose) {
        StringDelimiter(CLogger::Print, EnvironmentName());
        CLogger::Print("  START CPU PERFORMANCE MONITOR\n\n");
        StringDelimiter(CLogger::Print, nullptr);
      }
      pmuEnable();
      pmuCounterCycleReset();
      pmuCycleDivider();
      pmuCounterProgrammableReset();
      pmuCounterCycleStart();
      // Selectors past the end of a short record count as "not started".
      for (unsigned i = 0; i < n && kHeader + 4 * i + 4 <= size; ++i) {
        uint32_t const event = Get32(record, kHeader + 4 * i);
        if (event == 0) continue;
        pmuCounterProgrammableConfig(i + 2, event);
        pmuCounterProgrammableStart(i + 2);
      }
      return kDebugAgentDone;
    }
    case 0x18: {
      unsigned const n = pmuCounterProgrammableTotal() < 8 ? pmuCounterProgrammableTotal() : 8;
      Put32(record, 12, n);
      pmuCounterCycleStop();
      for (unsigned i = 0; i < n; ++i) pmuCounterProgrammableStop(i + 2);
      uint32_t const cycles = pmuCounterCycleRead();
      uint32_t const overflow = pmuOverflowRead();
      for (unsigned i = 0; i < n; ++i) Put32(record, 24 + 4 * i, pmuCounterProgrammableRead(i + 2));
      Put32(record, 16, cycles);
      Put32(record, 20, overflow);
      if (verbose) {
        StringDelimiter(CLogger::Print, Name());
        CLogger::Print("  STOP CPU PERFORMANCE MONITOR\n\n");
        CLogger::Print("    Cycles        = %12u [* 64] %s\n", cycles, (overflow >> 31) & 1 ? "OVERFLOWED" : "");
        for (unsigned i = 0; i < n; ++i) {
          CLogger::Print("    Counter %02u = %12u [%s] %s\n", i, Get32(record, 24 + 4 * i),
                         pmuCounterProgrammableString(i + 2), (overflow >> i) & 1 ? "OVERFLOWED" : "");
        }
        StringDelimiter(CLogger::Print, nullptr);
      }
      pmuDisable();
      return kDebugAgentDone;
    }
    case 0x1A: {
      bool complete = false;
      unsigned passes = 0, fails = 0, ms = 0;
      if (CEnvironment::instance) CEnvironment::instance->UnitTestStatusGet(&complete, &passes, &fails, &ms);
      Put32(record, 12, complete ? 1 : 0);
      Put32(record, 16, passes);
      Put32(record, 20, fails);
      Put32(record, 24, ms);
      if (verbose) {
        StringDelimiter(CLogger::Print, EnvironmentName());
        CLogger::Print("Unit Test Status:\n");
        CLogger::Print(" Complete: %s\n", complete ? "YES" : "NO");
        CLogger::Print(" Passes: %4d\n", passes);
        CLogger::Print(" Fails:  %4d\n", fails);
        CLogger::Print(" Time Elapsed (ms): %d\n", ms);
        StringDelimiter(CLogger::Print, nullptr);
      }
      return kDebugAgentDone;
    }
    case 0x1C: {
      uint32_t const handle = Get32(record, 12);
      CObject* o = ObjectByHandle(handle);
      if (o == nullptr) return wrongHandle(handle);
      unsigned long const result =
          o->SpecialFn(Get64(record, 16), Get64(record, 24), Get64(record, 32), Get64(record, 40));
      if (verbose) {
        CLogger::Print("%s: SPECIAL FN - object: %p - return = %llX \n", Name(), static_cast<void*>(o),
                       static_cast<unsigned long long>(result));
      }
      return kDebugAgentDone;
    }
    default:
      return static_cast<uint16_t>(CustomCmdProcess(header, size, argument));
  }
}
