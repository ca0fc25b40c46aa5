// The program manager's half that turns a procedure call into an engine
// request (the call's TD copy, its BARs resolved to buffers, its identity
// and priority) and handles the engine's report on it.
#include <cstring>
#include <initializer_list>

#include "durlo/program_manager.h"
#include "durlo/trace_buffer.h"
#include "yomble/logger.h"

namespace {

constexpr char kSource[] = "./durlo/program/CNuvoProgramManagerWendo";
constexpr uint32_t kStatsHeader = 36, kStatsMin = 48, kStatsEntry = 20;

void Put(uint8_t* p, uint32_t offset, uint32_t v) { memcpy(p + offset, &v, 4); }

}  // namespace

void CNuvoProgramManagerWendo::GiveSlot(_sEngineRequest const& request) {
  DurloLocked lock(mutex_);
  if (request.processId < maxProc && processList_[request.processId].used)
    processList_[request.processId].tdPool.Give(request.id);
}

int CNuvoProgramManagerWendo::RunProcInternal(sCDurloCmdProcedureCall const& call, _sEngineRequest& r) {
  DurloLocked lock(mutex_);
  const uint32_t progId = call.programId;
  if (progId >= maxProg || !progList_[progId].used) {
    CLogger::Error("ERR: ", kSource, 0, "call of program %u, which is not loaded", progId);
    return -1;
  }
  Process* p = GetProcInfo(call.processId, progId);
  if (p == nullptr || p->state != eProcessState_running) {
    CLogger::Error("ERR: ", kSource, 0, "call of process %u, which does not run", call.processId);
    return -1;
  }
  CNuvoProgramWendo const& prog = *progList_[progId].program;
  NuvoProgramSnapshot const& snap = *progList_[progId].snapshot;
  // The accelerator reads and writes the call's buffers at the addresses
  // the host gave, so they are bounded whether the call is verified or not.
  int rc = CNuvoProgramWendo::verifyCallMemory(call, window_);
  if (rc == kNuvoProgramOk && verify) rc = CNuvoProgramWendo::verifyProcedure(snap, call);
  if (rc != kNuvoProgramOk) {
    CLogger::Error("ERR: ", kSource, 0, "call refused: %s", NuvoProgramStatusName(rc));
    return -1;
  }
  const int op = prog.procInfo(call.procedureId);
  const int type = prog.getProcedureCallType(call.procedureId);
  if (op < 0 || uint32_t(op) >= prog.operationNbr() || type < 0) {
    CLogger::Error("ERR: ", kSource, 0, "procedure %u of program %u does not exist", call.procedureId, progId);
    return -1;
  }
  if (call.priority >= 8) {
    CLogger::Error("ERR: ", kSource, 0, "priority < 8");
    return -1;
  }
  if (type == 2 && op != 0) {
    CLogger::Error("ERR: ", kSource, 0, "opId should be zero");
    return -1;
  }
  const int slot = p->tdPool.Take();
  if (slot < 0) {
    CLogger::Error("WRN: ", kSource, 0, "No resource for new Procedure call.");
    return -1;
  }
  info_.reportProcedure(eProcedureCallStarted);
  auto const& operation = prog.operation(uint32_t(op)).nuvo;
  sCDurloCmdProgramLoad const& load = prog.record();
  r.id = uint32_t(slot);
  r.pOwner = this;
  r.tdAddr = p->base + (uint32_t(slot) * p->operations + uint32_t(op)) * p->slotSize;
  r.tdBufSize = load.tdSection.size;
  r.tdCount = uint32_t(operation.tdEnd) - operation.tdStart + 1;
  r.tdSize = type == 2 ? p->slotSize : snap.tdProps[operation.tdStart].len;
  const uint32_t n = call.nbfOfbuffers < kCDurloMaxCallBuffers ? call.nbfOfbuffers : kCDurloMaxCallBuffers;
  for (uint32_t i = 0; i < n; ++i) {
    auto const& b = call.buffers[i];
    if (b.type != 1) continue;
    r.outputBuffer[0] = b.buffer, r.outputBuffer[1] = b.size, r.outputBuffer[2] = b.bufIdx;
    DURLO_TRACE(int(dbgLevel), "Found an output here 0x%x with size %d for bufIndex %d", b.buffer, int(b.size),
                int(b.bufIdx));
    break;
  }
  const uint32_t bars = operation.barCount < kNuvoBarsPerOperation ? operation.barCount : kNuvoBarsPerOperation;
  for (uint32_t k = 0; k < bars; ++k) {
    auto const& bar = operation.bars[k];
    bool found = false;
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (call.buffers[i].bufIdx != bar.bufIdx) continue;
      value = call.buffers[i].buffer;  // the last such buffer wins
      found = true;
    }
    // No call buffer: the kernel section, then the TD section (over the
    // kernel's, when both match).
    const bool inCall = found;
    if (!inCall && (load.kernelSection.valid & 1) && load.kernelSection.bufIdx == bar.bufIdx) {
      value = load.kernelSection.buffer;
      found = true;
      DURLO_TRACE(int(dbgLevel), "BarIndex %d is for Kernel", int(bar.barIndex));
    }
    if (!inCall && load.tdSection.bufIdx == bar.bufIdx) {
      value = load.tdSection.buffer;
      found = true;
      DURLO_TRACE(int(dbgLevel), "BarIndex %d is for TD", int(bar.barIndex));
    }
    if (!found || bar.barIndex >= 8) {
      CLogger::Error("ERR: ", kSource, 0, "Error! The bufIdx in the operation doesn't exist");
      CLogger::Error("ERR: ", kSource, 0, "Total OP bar=%d, curr=%d, bufIdx=%d", int(bars), int(k), int(bar.bufIdx));
      CLogger::Error("ERR: ", kSource, 0, "Operation buffer, total=%d:", int(bars));
      for (uint32_t j = 0; j < bars; ++j)
        CLogger::Error("ERR: ", kSource, 0, "[%d] bufIdx=%d, barIdx=%d", int(j), int(operation.bars[j].bufIdx),
                       int(operation.bars[j].barIndex));
      CLogger::Error("ERR: ", kSource, 0, "Procedure Call buffer, total=%d:", int(n));
      for (uint32_t i = 0; i < n; ++i)
        CLogger::Error("ERR: ", kSource, 0, "[%d] bufIdx=%d", int(i), int(call.buffers[i].bufIdx));
      CLogger::Error("ERR: ", kSource, 0, "Kernel section: bufIdx=%d", int(load.kernelSection.bufIdx));
      CLogger::Error("ERR: ", kSource, 0, "TD section:     bufIdx=%d", int(load.tdSection.bufIdx));
      p->tdPool.Give(uint32_t(slot));
      return -1;
    }
    r.bar[bar.barIndex] = value;
    DURLO_TRACE(int(dbgLevel), "Bar[%d] has bufIndex %d with value 0x%x", int(bar.barIndex), int(bar.bufIdx), value);
  }
  r.uuid = call.uuid;
  r.programId = progId;
  r.processId = call.processId;
  r.procedureId = call.procedureId;
  r.priority = priorityMapping[call.priority];
  r.printType = printType;
  r.callback = &NuvoCallBack;
  if (type == 2) {
    if (n >= 32) {
      // The request lists at most 31 buffers and its end marker.
      CLogger::Error("ERR: ", kSource, 0, "nbfOfbuffers < 32");
      p->tdPool.Give(uint32_t(slot));
      return -1;
    }
    for (uint32_t i = 0; i < 32; ++i) {
      r.callBuffers[i][0] = i < n ? call.buffers[i].bufIdx : 0xFFFFFFFF;
      r.callBuffers[i][1] = i < n ? call.buffers[i].buffer : 0xFFFFFFFF;
    }
  }
  return 0;
}

int CNuvoProgramManagerWendo::Dispatch(_sEngineRequest& r) {
  const bool bypass = (flags & kFlagBypass) != 0;
  if (!bypass && graph_ != nullptr) return graph_->sendGraphEngineReq(&r) == 0 ? 0 : -1;
  if (!bypass || client_ == nullptr) {
    // Outside bypass mode only a graph engine runs calls (this image makes none).
    CLogger::Error("ERR: ", kSource, 0, "no engine takes calls (bypass %d)", bypass ? 1 : 0);
    return -1;
  }
  if (getProcedureCallType(r.programId, r.procedureId) != 0) {
    CLogger::Error("ERR: ", kSource, 0, "bypass mode only works for type0\n");
    return -1;
  }
  return client_->Request(r, r.processId, r.priority) == 1 ? 0 : -1;
}

int CNuvoProgramManagerWendo::RunProc(sCDurloCmdProcedureCall const* call, bool programEvent, bool stats) {
  Trace(26, call->programId, call->processId, uint32_t(call->uuid >> 32), uint32_t(call->uuid));
  if (flags & kFlagSave) {
    DurloLocked lock(mutex_);
    lastCall_ = *call;
    haveLastCall_ = true;
    ZeroOutputs(*call);
  }
  _sEngineRequest r{};
  int rc = RunProcInternal(*call, r);
  bool slot = rc == 0;
  r.flags = (programEvent ? 1u : 0u) | (stats ? 2u : 0u);
  auto const& s = call->statsBuffer;
  if (rc == 0 && (s.valid & 1) && s.buffer != 0 && s.size != 0) {
    uint8_t* area = window_.Reach(s.buffer, s.size);
    if (s.size < kStatsMin || area == nullptr) {
      CLogger::Error("ERR: ", kSource, 0,
                     "stats buffer size is not enough: size=%d, statsData=%d, statsDescrptor=%d, "
                     "statsDataDbgEvent=%d\n",
                     int(s.size), 28, 8, 12);
      rc = -1;
    } else if (window_.Wire(s.buffer, s.size) != 0) {
      // Without the mapping the run goes on with no statistics.
      if (dbgLevel >= 10) CLogger::Error("ERR: ", kSource, 0, "[Fail] Map StatsBuffer (addr:0x%x, size:0x%x)", s.buffer, s.size);
    } else {
      r.statsBuffer[0] = s.buffer;
      r.statsBuffer[1] = s.size;
      // The words of the header (bytes 2 and 3 are the host's), and the
      // debug-event area's written and seen counts from 0.
      memset(area + kStatsHeader + 4, 0, 8);
      const uint16_t version = 0x0100;
      memcpy(area, &version, 2);
      Put(area, 4, call->programId);
      Put(area, 8, call->processId);
      Put(area, 12, call->procedureId);
      memcpy(area + 16, &call->uuid, 8);
      Put(area, 24, 1);
      Put(area, 28, kStatsHeader);
      Put(area, 32, s.size - kStatsHeader);
      const uint32_t capacity = (s.size - kStatsMin) / kStatsEntry;
      Put(area, kStatsHeader, capacity);
      DURLO_TRACE(int(dbgLevel), "debug event buffer: offset=%d, size=%d", int(kStatsHeader), int(s.size - kStatsHeader));
      r.dbgEventArea = reinterpret_cast<_sCNuvoStatsDataDbgEvent*>(area + kStatsHeader);
      r.dbgEventCapacity = capacity;
    }
  }
  if (rc == 0) rc = Dispatch(r);
  if (rc != 0) {
    if (r.statsBuffer[0] != 0) window_.Unwire(r.statsBuffer[0], r.statsBuffer[1]);
    if (slot) GiveSlot(r);
    // The host was told "queued": it hears of the refusal as an abort.
    if ((programEvent || stats) && rpc_ != nullptr)
      rpc_->SendProgramEvent(call->programId, call->processId, call->procedureId, call->uuid, 2);
    return rc;
  }
  Trace(27, call->programId, call->processId, uint32_t(call->uuid >> 32), uint32_t(call->uuid));
  return 0;
}

int CNuvoProgramManagerWendo::RunProc2(sCDurloCmdProcedureCall const* call, NuvoProcCallback callback, void* context,
                                       unsigned long param) {
  Trace(28, call->programId, call->processId, uint32_t(call->uuid >> 32), uint32_t(call->uuid));
  _sEngineRequest r{};
  int rc = RunProcInternal(*call, r);
  const bool slot = rc == 0;
  r.requesterKind = 5;
  r.flags = 0;
  r.userData[0] = 1;
  r.userData[1] = reinterpret_cast<uintptr_t>(callback);
  r.userData[2] = reinterpret_cast<uintptr_t>(context);
  r.userData[3] = param;
  r.userData[4] = ~uint64_t{0};
  if (rc == 0) rc = Dispatch(r);
  if (rc != 0) {
    if (slot) GiveSlot(r);
    // The in-firmware caller waits for an event: a refusal is its abort.
    if (callback != nullptr)
      callback(call->programId, call->processId, call->procedureId, call->uuid, 2, context, param);
    return rc;
  }
  Trace(29, call->programId, call->processId, uint32_t(call->uuid >> 32), uint32_t(call->uuid));
  return 0;
}

void CNuvoProgramManagerWendo::NuvoCallBack(_sEngineRequest* request, eEngineRequestCallBackEvent event, void* extra) {
  auto* m = request != nullptr ? static_cast<CNuvoProgramManagerWendo*>(request->pOwner) : nullptr;
  if (m != nullptr) m->Callback(request, event, extra);
}

void CNuvoProgramManagerWendo::Callback(_sEngineRequest* r, eEngineRequestCallBackEvent event, void* extra) {
  Trace(30, r->programId, r->processId, uint32_t(r->uuid >> 32), uint32_t(r->uuid));
  {
    DurloLocked lock(mutex_);
    if (GetProcInfo(r->processId, r->programId) == nullptr || r->id >= maxProcTdSection) return;
    if (event == eNuvoRequestCallBackEvent_Done || event == eNuvoRequestCallBackEvent_Aborted)
      processList_[r->processId].tdPool.Give(r->id);
    if (event == eNuvoRequestCallBackEvent_Done && (flags & kFlagSave) && haveLastCall_) SaveProcedureCall(lastCall_);
  }
  if (event == eNuvoRequestCallBackEvent_Reset) {
    // The watchdog: the program of every hardware slot (0xFFFF for a free one).
    auto* const* table = static_cast<_sEngineRequest* const*>(extra);
    if (table != nullptr && rpc_ != nullptr) {
      uint16_t ids[16];
      for (uint32_t i = 0; i < 16; ++i) ids[i] = table[i] != nullptr ? uint16_t(table[i]->programId) : 0xFFFF;
      rpc_->SendResetNotification(1, 1, ids);
    }
  }
  if (r->requesterKind == 0) {
    if (event == eNuvoRequestCallBackEvent_Started) {
      if ((r->flags & 1) && rpc_ != nullptr)
        rpc_->SendProgramEvent(r->programId, r->processId, r->procedureId, r->uuid, 0);
    } else if (event == eNuvoRequestCallBackEvent_Done || event == eNuvoRequestCallBackEvent_Aborted) {
      // RunProc wires a valid statistics buffer whether or not the call
      // reports statistics (the first run of a repeated call does not), so
      // it is unwired at the end either way; only the events wait for bit 1.
      if (r->statsBuffer[0] != 0 && r->statsBuffer[1] != 0 &&
          window_.Unwire(r->statsBuffer[0], r->statsBuffer[1]) != 0 && dbgLevel >= 10) {
        CLogger::Error("ERR: ", kSource, 0, "[Fail] Unmap StatsBuffer (addr:0x%x, size:0x%x)", r->statsBuffer[0],
                       r->statsBuffer[1]);
      }
      if (r->flags & 2) {
        for (uint32_t kind : {10u, 11u, 12u}) {
          if (r->eventCountPerKind[kind] != 0 && rpc_ != nullptr)
            rpc_->SendDbgEvent(r->programId, r->processId, r->procedureId, r->firstTdPerKind[kind], r->uuid);
        }
        if (rpc_ != nullptr) rpc_->SendProgramEvent(r->programId, r->processId, r->procedureId, r->uuid, event);
      }
    }
  } else if (r->requesterKind == 5) {
    auto cb = reinterpret_cast<NuvoProcCallback>(static_cast<uintptr_t>(r->userData[1]));
    // Event 2 reaches the caller too: it must free what it holds for the call.
    if (r->userData[0] == 1 && cb != nullptr)
      cb(r->programId, r->processId, r->procedureId, r->uuid, event, reinterpret_cast<void*>(r->userData[2]),
         static_cast<unsigned long>(r->userData[3]));
  } else {
    // Only RunProc and RunProc2 make requests: a report of another kind is
    // logged and goes to nobody.
    CLogger::Error("ERR: ", kSource, 0, "requester kind %u of no caller", r->requesterKind);
  }
  if (event == eNuvoRequestCallBackEvent_Done) {
    info_.reportProcedure(eProcedureCallCompleted);
    Trace(31, r->programId, r->processId, uint32_t(r->uuid >> 32), uint32_t(r->uuid));
  }
}
