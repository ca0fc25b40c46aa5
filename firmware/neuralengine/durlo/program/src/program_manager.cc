#include "durlo/program_manager.h"

#include <cstring>

#include "durlo/trace_buffer.h"
#include "yomble/logger.h"

namespace {

constexpr char kSource[] = "./durlo/program/CNuvoProgramManagerWendo";
constexpr uint32_t kInvalid = 0xFFFFFFFF;

// One level of the recursive lock given up and taken again.
void Release(void* m) {
  if (m != nullptr && durloPort().mutexGive != nullptr) durloPort().mutexGive(m);
}
void Retake(void* m) {
  if (m != nullptr && durloPort().mutexTake != nullptr) durloPort().mutexTake(m);
}

}  // namespace

CNuvoProgramManagerWendo* CNuvoProgramManagerWendo::instance = nullptr;

constexpr uint32_t CNuvoProgramManagerWendo::priorityMapping[8];

CNuvoProgramManagerWendo::CNuvoProgramManagerWendo(IDurloSharedWindow& window, INuvoEngineClient* client,
                                                   INuvoBackChannel* rpc)
    : window_(window), client_(client), rpc_(rpc) {
  Trace(16);
  DURLO_CHECK(instance == nullptr, kSource, 0);
  instance = this;
  mutex_ = DurloMutexAcquire();
  // One program object per id, made once and set again at each load of
  // its id; an id whose object could not be made refuses its loads.
  for (Program& e : progList_) e.program = new CNuvoProgramWendo(rpc_);
}

CNuvoProgramManagerWendo::~CNuvoProgramManagerWendo() {
  Trace(17);
  for (Process& p : processList_) {
    if (p.used) FreeProcess(p);
  }
  for (uint32_t i = 0; i < maxProg; ++i) {
    FreeProgram(i);
    delete progList_[i].program;
    progList_[i].program = nullptr;
  }
  DurloMutexReturn(mutex_);
  if (instance == this) instance = nullptr;
}

void CNuvoProgramManagerWendo::Trace(int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (rpc_ != nullptr) rpc_->TracePost2Host(2, code, a, b, c, d);
}

void CNuvoProgramManagerWendo::FreeProgram(uint32_t progId) {
  Program& e = progList_[progId];
  if (e.program != nullptr) e.program->UnSetProgram();
  delete e.snapshot;
  e.snapshot = nullptr;
  e.used = false;
  e.processes = 0;
}

void CNuvoProgramManagerWendo::FreeProcess(Process& p) {
  DurloSharedFree(p.block);
  p = Process{};
}

uint32_t CNuvoProgramManagerWendo::AddProgram(sCDurloCmdProgramLoad* record) {
  // One copy of the record: the host may rewrite it while it is checked.
  sCDurloCmdProgramLoad load;
  memcpy(&load, record, sizeof(load));
  if (CNuvoProgramWendo::verifyProgramSection(load) != kNuvoProgramOk) return kInvalid;
  Trace(22, load.programId);
  DurloLocked lock(mutex_);
  if (flags & kFlagSave) SaveProgram(load);
  const int id = pIntPool_.Take();
  if (id < 0) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "no program id left (%u in use)", maxProg);
    return kInvalid;
  }
  Program& e = progList_[id];
  e.snapshot = new NuvoProgramSnapshot();
  int rc = e.program != nullptr && e.snapshot != nullptr ? kNuvoProgramOk : kNuvoProgramNoMemory;
  if (rc == kNuvoProgramOk) rc = e.snapshot->Take(load, window_);
  if (rc == kNuvoProgramOk) {
    e.program->dbgLevel = int(dbgLevel);
    e.program->enableFullEvent(printType != 0 && printType != 5);
    e.program->enableTDReadOnly((flags & kFlagTdReadOnly) != 0);
    rc = e.program->SetProgram(*e.snapshot, window_, perTdEvents);
  }
  if (rc == kNuvoProgramOk && verify) rc = CNuvoProgramWendo::verifyProgram(*e.snapshot, window_);
  if (rc != kNuvoProgramOk) {
    if (dbgLevel >= 10)
      CLogger::Error("ERR: ", kSource, 0, "program refused: %s (%d)", NuvoProgramStatusName(rc), rc);
    FreeProgram(uint32_t(id));
    pIntPool_.Give(uint32_t(id));
    return kInvalid;
  }
  e.used = true;
  Trace(23, uint32_t(id));
  info_.printCommandInfo(load, window_);
  info_.reportProcedure(eProgramLoaded);
  return uint32_t(id);
}

int CNuvoProgramManagerWendo::DeleteProgram(uint32_t progId) {
  Trace(24, progId);
  DurloLocked lock(mutex_);
  if (progId >= maxProg || !progList_[progId].used) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "DeleteProgram: program %u is not loaded", progId);
    return -1;
  }
  info_.printInfo(progList_[progId].program->record(), window_);
  if (progList_[progId].processes != 0) {
    CLogger::Error("ERR: ", kSource, 0, "nbr of proc=%d\n", int(progList_[progId].processes));
    return -1;
  }
  FreeProgram(progId);
  pIntPool_.Give(progId);
  Trace(25, progId, 0);
  info_.reportProcedure(eProgramUnloaded);
  return 0;
}

uint32_t CNuvoProgramManagerWendo::CreateProcess(uint32_t progId, sCDurloCmdCreateProcess* cmd) {
  (void)cmd;
  Trace(18, progId);
  DurloLocked lock(mutex_);
  if (progId >= maxProg || !progList_[progId].used) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "CreateProcess: program %u is not loaded", progId);
    return kInvalid;
  }
  Program& prog = progList_[progId];
  CNuvoProgramWendo const& pw = *prog.program;
  NuvoProgramSnapshot const& snap = *prog.snapshot;
  sCDurloCmdProgramLoad const& load = pw.record();
  const uint32_t ops = pw.operationNbr();
  if (load.tdSection.size == 0 || snap.tdTot == 0 || ops == 0 || ops > maxOperationPerProgram) {
    CLogger::Error("ERR: ", kSource, 0, "CreateProcess: program %u has no TDs to copy", progId);
    return kInvalid;
  }
  // One slot holds the longest first TD of any operation, in KiB.
  uint64_t slot = 0;
  for (uint32_t i = 0; i < ops; ++i) {
    auto const& op = pw.operation(i);
    if (op.nuvo.tdStart >= snap.tdTot) {
      CLogger::Error("ERR: ", kSource, 0, "CreateProcess: tdStart %u of operation %u past %u TDs", op.nuvo.tdStart,
                     i, snap.tdTot);
      return kInvalid;
    }
    const uint32_t len = snap.tdProps[op.nuvo.tdStart].len;
    if (len > slot) slot = len;
  }
  slot = (slot + 1023) / 1024 * 1024;
  const uint64_t blockSize = 1024 + uint64_t{maxProcTdSection} * ops * slot;
  if (slot == 0 || blockSize > 0xFFFFFFFFull) {
    CLogger::Error("ERR: ", kSource, 0, "CreateProcess: TD copies of %llu bytes", (unsigned long long)blockSize);
    return kInvalid;
  }
  const int pid = pProcPool_.Take();
  if (pid < 0) {
    CLogger::Error("ERR: ", kSource, 0, "Create Process failed to allocate from pool");
    return kInvalid;
  }
  Process& p = processList_[pid];
  DURLO_CHECK(!p.used && p.state == eProcessState_Idle, kSource, 0);
  p = Process{};
  p.block = DurloSharedMalloc(size_t(blockSize), kProcTag, kSource, 0);
  if (p.block == nullptr) {
    CLogger::Error("ERR: ", kSource, 0, "CreateProcess: no shared memory for %llu bytes of TD copies",
                   (unsigned long long)blockSize);
    pProcPool_.Give(uint32_t(pid));
    return kInvalid;
  }
  const uint64_t host = DurloHostAddress(p.block);
  const uint64_t base = (host + 1023) / 1024 * 1024;
  uint8_t* copies = static_cast<uint8_t*>(p.block) + (base - host);
  for (uint32_t c = 0; c < maxProcTdSection; ++c) {
    for (uint32_t i = 0; i < ops; ++i) {
      NuvoTdProp const& t = snap.tdProps[pw.operation(i).nuvo.tdStart];
      // The TD as it stands in the section, after the load's patches;
      // offset + len was bounded by the TD section when it was copied.
      uint8_t const* td = window_.Reach(load.tdSection.buffer + t.offset, t.len);
      uint8_t* to = copies + (uint64_t{c} * ops + i) * slot;
      if (td == nullptr) {
        memset(to, 0, t.len);
      } else {
        memcpy(to, td, t.len);
      }
    }
  }
  // The engine fetches the copies from memory, not from this core's cache.
  DurloCacheClean(p.block, size_t(blockSize));
  p.used = true;
  p.base = uint32_t(base);
  p.slotSize = uint32_t(slot);
  p.operations = ops;
  p.progId = progId;
  p.state = eProcessState_running;
  ++prog.processes;
  Trace(19, progId);
  info_.reportProcedure(eProcessCreated);
  return uint32_t(pid);
}

CNuvoProgramManagerWendo::Process* CNuvoProgramManagerWendo::GetProcInfo(uint32_t procId, uint32_t progId) {
  if (procId >= maxProc || !processList_[procId].used || processList_[procId].progId != progId) {
    if (dbgLevel >= 10) {
      CLogger::Error("ERR: ", kSource, 0, "processList[%d].progId %d vs. %d", int(procId),
                     procId < maxProc ? int(processList_[procId].progId) : -1, int(progId));
      CLogger::Error("ERR: ", kSource, 0, "Rsvd Inconsistent programId in NUVO request.");
    }
    return nullptr;
  }
  return &processList_[procId];
}

int CNuvoProgramManagerWendo::getProcedureCallType(uint32_t progId, uint32_t procedureId) {
  DurloLocked lock(mutex_);
  if (progId >= maxProg || !progList_[progId].used) return -1;
  return progList_[progId].program->getProcedureCallType(procedureId);
}

int CNuvoProgramManagerWendo::TerminateProcess(uint32_t progId, uint32_t procId) {
  Trace(20, progId, procId);
  DurloLocked lock(mutex_);
  if (progId >= maxProg || !progList_[progId].used) {
    if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "TerminateProcess: program %u is not loaded", progId);
    return -1;
  }
  Process* p = GetProcInfo(procId, progId);
  if (p == nullptr || p->state != eProcessState_running) return -1;
  if (p->tdPool.InUse() != 0 && client_ == nullptr && graph_ == nullptr) {
    CLogger::Error("ERR: ", kSource, 0, "TerminateProcess: %u calls in flight and no engine to abort them",
                   p->tdPool.InUse());
    return -1;
  }
  p->state = eProcessState_terminating;
  // The calls in flight are aborted; each abort's completion gives its
  // TD-copy slot back (on the engine's side, which takes the lock). Calls
  // may have gone either way (the bypass switch can change between calls),
  // so the abort goes to every path there is.
  const int firstType = graph_ != nullptr ? progList_[progId].program->getProcedureCallType(0) : 0;
  const uint32_t type = firstType < 0 ? 0 : uint32_t(firstType);
  while (p->tdPool.InUse() != 0) {
    Release(mutex_);
    if (client_ != nullptr) client_->RequestAbort(procId);
    if (graph_ != nullptr) graph_->sendGraphEngineAbort(progId, procId, type);
    if (client_ != nullptr) {
      client_->Pause(2000);
    } else {
      graph_->Pause(2000);
    }
    // Asked unlocked: the engine's side takes the lock to end a run.
    const bool hung = client_ != nullptr && client_->Hung();
    Retake(mutex_);
    if (p->tdPool.InUse() != 0 && hung) {
      // An abort that leaves its runs to end by themselves (abort mode 0)
      // waits for ever on a hung engine: the process stays as it was.
      CLogger::Error("ERR: ", kSource, 0, "TerminateProcess: %u calls in flight on a hung engine",
                     p->tdPool.InUse());
      p->state = eProcessState_running;
      return -1;
    }
  }
  FreeProcess(*p);
  --progList_[progId].processes;
  pProcPool_.Give(procId);
  Trace(21, progId, procId);
  info_.reportProcedure(eProcessTerminated);
  return 0;
}

uint32_t CNuvoProgramManagerWendo::statsBufferSizeGet(uint32_t progId, uint32_t cnt) {
  DurloLocked lock(mutex_);
  if (progId >= maxProg) {
    CLogger::Error("ERR: ", kSource, 0, "The program ID is out of range: progId=%d", int(progId));
    return 0;
  }
  if (!progList_[progId].used) {
    CLogger::Error("ERR: ", kSource, 0, "The program ID passed from driver is not used: progId=%d", int(progId));
    return 0;
  }
  if (cnt == kInvalid) {
    cnt = progList_[progId].program->getTotalDbgEvent();
    if (cnt == kInvalid) {
      CLogger::Error("ERR: ", kSource, 0, "totDbgEvent is invalid\n");
      return 0;
    }
  }
  // The size word is 32 bits: a count it cannot hold is refused.
  const uint64_t size = 48 + 20 * uint64_t{cnt};
  if (size > 0xFFFFFFFFull) {
    CLogger::Error("ERR: ", kSource, 0, "stats buffer of %u events does not fit a size word", cnt);
    return 0;
  }
  DURLO_TRACE(int(dbgLevel), "statsBufferSizeGet(): sizeof: %d, %d, %d, %d. cnt=%d, totSize=%d", 28, 8, 12, 20,
              int(cnt), int(size));
  DURLO_TRACE(int(dbgLevel), "stats buffer size: %d", int(size));
  return uint32_t(size);
}

int CNuvoProgramManagerWendo::propertyWrite(uint32_t property, uint32_t value) {
  DurloLocked lock(mutex_);
  switch (property) {
    case 0x10A0:
      dbgLevel = value;
      return 0;
    case 0x10A1:
      printType = value;
      return 0;
    case 0x10A2:
      dbgEventPrint = value != 0;
      return 0;
    case 0x10A3:
      flags = (flags & ~kFlagSave) | (value & 1);
      return 0;
    case 0x10A4:
      flags = (flags & ~kFlagTdReadOnly) | (value & 1) << 1;
      return 0;
    case 0x10A5:
      info_.print(value);
      return 0;
    case 0x10A6:
      verify = value != 0;
      return 0;
    case 0x10B0:
      perTdEvents = value != 0;
      return 0;
    case 0x10C0:
      flags = (flags & ~kFlagBypass) | (value & 1) << 2;
      return 0;
    case 0x1201:
    case 0x1202:
    case 0x1203:
      (property == 0x1201 ? abortMode : property == 0x1202 ? resetMode : taskSwitchEventDisp) = value & 0xFF;
      if (client_ != nullptr) client_->LoopProperty(property, value);
      return 0;
    default:
      if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "Unknown property");
      return -1;
  }
}

void CNuvoProgramManagerWendo::UsedIds(uint32_t* programs, uint32_t* processes) {
  DurloLocked lock(mutex_);
  *programs = pIntPool_.InUse();
  *processes = pProcPool_.InUse();
}
