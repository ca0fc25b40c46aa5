#include <cstring>

#include "bsp/heap.h"
#include "durlo/nuvo_program.h"
#include "durlo/nuvo_services.h"
#include "durlo/tm_drv.h"
#include "durlo/trace_buffer.h"
#include "yomble/logger.h"

namespace {

constexpr char kSource[] = "./durlo/program/CNuvoProgramWendo";

// Two scratch register images shared by all program objects, one per
// program being set; taken and given back under the class-wide lock.
struct Scratch {
  void* mutex = nullptr;
  int refCount = 0;
  uint32_t* image[2] = {nullptr, nullptr};
  bool used[2] = {false, false};
};
Scratch& Shared() {
  static Scratch s;
  return s;
}

int TakeScratch() {
  Scratch& s = Shared();
  DurloLocked lock(s.mutex);
  for (int i = 0; i < 2; ++i) {
    if (s.image[i] == nullptr) s.image[i] = static_cast<uint32_t*>(_yombleMalloc(kNuvoRegWords * 4));
    if (s.image[i] != nullptr && !s.used[i]) {
      s.used[i] = true;
      return i;
    }
  }
  return -1;
}

void GiveScratch(int i) {
  Scratch& s = Shared();
  DurloLocked lock(s.mutex);
  s.used[i] = false;
}

}  // namespace

CNuvoProgramWendo::CNuvoProgramWendo(INuvoBackChannel* rpc) : rpc_(rpc) {
  if (rpc_ != nullptr) rpc_->TracePost2Host(2, 48, 0, 0, 0, 0);
  Scratch& s = Shared();
  if (s.mutex == nullptr) s.mutex = DurloMutexAcquire();
  DurloLocked lock(s.mutex);
  ++s.refCount;
}

CNuvoProgramWendo::~CNuvoProgramWendo() {
  if (rpc_ != nullptr) rpc_->TracePost2Host(2, 49, 0, 0, 0, 0);
  if (isSet()) UnSetProgram();
  Scratch& s = Shared();
  {
    DurloLocked lock(s.mutex);
    DURLO_CHECK(s.refCount > 0, kSource, 0);
    if (--s.refCount != 0) return;
    for (auto*& image : s.image) {
      if (image != nullptr) _yombleFree(image);
      image = nullptr;
    }
  }
  DurloMutexReturn(s.mutex);
}

int CNuvoProgramWendo::procInfo(uint32_t procedureId) const {
  return isSet() && procedureId < procNbr_ ? int(procInfo_[procedureId]) : -1;
}

int CNuvoProgramWendo::getProcedureCallType(uint32_t procedureId) const {
  if (!isSet() || procedureId >= procNbr_) {
    CLogger::Error("ERR: ", kSource, 0, "getProcedureCallType(): invalid procedureId=%d, tot=%d\n", procedureId,
                   procNbr_);
    return -1;
  }
  return procType_[procedureId];
}

namespace {
struct Section {
  char const* name;
  sCDurloBufferDescriptor sCDurloCmdProgramLoad::*field;
  bool always;  // wired whatever its size
};
constexpr Section kSections[] = {
    {"genericSection", &sCDurloCmdProgramLoad::genericSection, true},
    {"tdSection", &sCDurloCmdProgramLoad::tdSection, true},
    {"tdPropSection", &sCDurloCmdProgramLoad::tdPropSection, true},
    {"operationSection", &sCDurloCmdProgramLoad::operationSection, false},
    {"procedureSection", &sCDurloCmdProgramLoad::procedureSection, false},
    {"kernelPropSection", &sCDurloCmdProgramLoad::kernelPropSection, false},
};
}  // namespace

void CNuvoProgramWendo::MapProgram(IDurloSharedWindow& window) {
  window_ = &window;
  for (auto const& s : kSections) {
    auto const& d = prog_.*s.field;
    if (!s.always && (d.buffer == 0 || d.size == 0)) continue;
    if (window.Wire(d.buffer, d.size) != 0 && dbgLevel >= 10)
      CLogger::Print("Map %s failed (addr:0x%x, size:0x%x)\n", s.name, d.buffer, d.size);
  }
}

void CNuvoProgramWendo::UnMapProgram() {
  if (window_ == nullptr) return;
  for (auto const& s : kSections) {
    auto const& d = prog_.*s.field;
    if (!s.always && (d.buffer == 0 || d.size == 0)) continue;
    if (window_->Unwire(d.buffer, d.size) != 0 && dbgLevel >= 10)
      CLogger::Print("Unmap %s failed (addr:0x%x, size:0x%x)\n", s.name, d.buffer, d.size);
  }
  window_ = nullptr;
}

int CNuvoProgramWendo::parseOperation(NuvoProgramSnapshot const& p, IDurloSharedWindow& window) {
  if (p.operationCount == 0) return kNuvoProgramOperation;  // a count of 0 without room for one operation
  if (p.operationTot == 0) {
    // The host reads its program back with the one operation counted.
    uint8_t* tot = window.Reach(p.load.operationSection.buffer, kNuvoListHeader);
    if (tot == nullptr) return kNuvoProgramOutOfWindow;
    const uint32_t one = 1;
    memcpy(tot, &one, 4);
  }
  if (p.operationCount > 1)
    DURLO_TRACE(dbgLevel, "Received an program whose has more than 1 operation : %d", int(p.operationCount));
  memcpy(operations_, p.operations, sizeof(operations_[0]) * p.operationCount);
  operationNbr_ = p.operationCount;
  if (operationNbr_ == 1 && operations_[0].type == 0) {
    // A single operation covers all TDs.
    if (p.tdTot == 0) return kNuvoProgramTdProp;
    operations_[0].nuvo.tdStart = 0;
    operations_[0].nuvo.tdEnd = uint16_t(p.tdTot - 1);
  }
  // The TDs and BARs of every accelerator operation are used by index:
  // they must name TD properties and BAR slots that exist.
  for (uint32_t i = 0; i < operationNbr_; ++i) {
    auto const& op = operations_[i];
    if (op.type != 0) continue;
    if (op.nuvo.tdStart > op.nuvo.tdEnd || op.nuvo.tdEnd >= p.tdTot) return kNuvoProgramOperation;
    if (op.nuvo.barCount > kNuvoBarsPerOperation) return kNuvoProgramOperation;
  }
  return kNuvoProgramOk;
}

int CNuvoProgramWendo::parseProc(NuvoProgramSnapshot const& p) {
  for (uint32_t i = 0; i < p.procedureTot; ++i) {
    NuvoProcedure const& r = p.procedures[i];
    if (!r.recordInside || r.type > 2) return kNuvoProgramProcedure;
    uint32_t info = 0;  // types 1 and 2 name no operation
    if (r.type == 0) {
      if (r.nbrOfEventMask != 1 || !r.referenceInside) return kNuvoProgramProcedure;
      info = r.operationIndex;
    }
    if (operationNbr_ == 1) info = 0;
    if (info >= operationNbr_) return kNuvoProgramProcedure;
    procInfo_[i] = info;
    procType_[i] = uint8_t(r.type);
  }
  procNbr_ = p.procedureTot;
  return kNuvoProgramOk;
}

int CNuvoProgramWendo::updateTdPropOneOperation(NuvoProgramSnapshot const& p, uint8_t* tdBase, uint32_t* regs,
                                                uint32_t start, uint32_t end, bool perTdEvents) {
  // The register image is never cleared between programs; a TD that does
  // not write the active-engine word must not inherit an earlier program's.
  regs[kNuvoActiveNeWord] = 0;
  DURLO_TRACE(dbgLevel, "Td Prop Section : Tot %d", int(p.tdTot));
  for (uint32_t k = start; k <= end; ++k) {
    const uint32_t j = k - start;
    const bool first = k == start, last = k == end;
    NuvoTdProp const& t = p.tdProps[k];
    DURLO_TRACE(dbgLevel, "TD Property[%d] : taskId %d offset 0x%x len 0x%x", int(k), int(t.taskId), t.offset, t.len);
    uint8_t* td = tdBase + t.offset;  // a whole TD inside the section (snapshot)
    nuvo_TD_HEADER_t h;
    if (!CDurloTMDrv::ParseTD(td, t.len, regs, &h, false)) return kNuvoProgramTdProp;
    if (!last) {
      NuvoTdProp const& next = p.tdProps[k + 1];
      h.Hdr[2] = 0x00002000;
      h.Hdr[0] &= ~kNuvoTdLast;
      if (h.NextPointer() == 0) DURLO_TRACE(dbgLevel, "TD Next Pointer is NULL");
      if (h.NextPointer() != next.offset) {
        if (dbgLevel >= 10)
          CLogger::Print("TD Next Pointer is not consistent with TD Prop 0x%x 0x%x\n", h.NextPointer(), next.offset);
        h.Hdr[5] = next.offset;
      }
      const uint32_t nextSize = (next.len / 4 - 1) & 0xFF;
      if (h.NextSize() != next.len / 4 - 1) {
        if (dbgLevel >= 10)
          CLogger::Print("TD Next Size is not consistent with TD Prop 0x%x 0x%x\n", h.NextSize(), next.len);
        h.Hdr[1] = (h.Hdr[1] & ~0x00FF0000u) | nextSize << 16;
      }
    } else {
      h.Hdr[2] = (h.Hdr[2] & 0xFFFF0000u) | 0x2022;
      h.Hdr[5] = 0;
      h.Hdr[0] |= kNuvoTdLast;
    }
    if (perTdEvents) {
      if (h.TaskID() != t.taskId) {
        CLogger::Error("ERR: ", kSource, 0, "TaskIDs are inconsisent between TD header and TDProp: %d vs %d",
                       h.TaskID(), t.taskId);
        return kNuvoProgramTaskId;
      }
      if (h.TaskID() != j) {
        CLogger::Error("ERR: ", kSource, 0, "TaskIDs are inconsisent between TD header and index in TDProp: %d vs %d",
                       h.TaskID(), j);
        return kNuvoProgramTaskId;
      }
    }
    h.Hdr[0] = (h.Hdr[0] & ~0x01FF0000u) | 1u << 16 | (first ? 0 : kNuvoTdNotFirst);
    h.Hdr[3] &= 0xFFFF0000u;
    if (first || last || fullEvent_) h.Hdr[3] |= 0x0068;
    if (perTdEvents) h.Hdr[3] |= 0x1C00;
    totDbgEvent_ += uint32_t(__builtin_popcount(h.Hdr[3] & kNuvoDbgEventMask));
    const uint32_t activeNe = (regs[kNuvoActiveNeWord] >> 19) & 3;
    if (h.ENE() != ((1u << (1u << activeNe)) - 1)) return kNuvoProgramEne;
    if (h.Hdr[4] & kNuvoTdTaskSwitch) ++taskSwitches_;
    if (!CDurloTDDrv::UpdateTDHdr(td, t.len, &h, true)) return kNuvoProgramTdProp;
  }
  DURLO_TRACE(dbgLevel, "NetStat numTSR %d nTd %d", int(taskSwitches_), int(p.tdTot));
  return kNuvoProgramOk;
}

int CNuvoProgramWendo::SetProgram(NuvoProgramSnapshot const& p, IDurloSharedWindow& window, bool perTdEvents) {
  if (isSet()) UnSetProgram();
  prog_ = p.load;
  MapProgram(window);
  totDbgEvent_ = 0;
  taskSwitches_ = 0;
  procNbr_ = 0;
  int rc = parseOperation(p, window);
  uint8_t* tdBase = window.Reach(p.load.tdSection.buffer, p.load.tdSection.size);
  if (rc == kNuvoProgramOk && tdBase == nullptr) rc = kNuvoProgramOutOfWindow;
  if (rc == kNuvoProgramOk) {
    const int scratch = TakeScratch();
    if (scratch < 0) rc = kNuvoProgramNoMemory;
    for (uint32_t i = 0; rc == kNuvoProgramOk && i < operationNbr_; ++i) {
      auto const& op = operations_[i].nuvo;
      if (operations_[i].type != 0) continue;
      if (tdReadOnly_) {
        totDbgEvent_ += 14 * (uint32_t(op.tdEnd) - op.tdStart + 1);
        continue;
      }
      rc = updateTdPropOneOperation(p, tdBase, Shared().image[scratch], op.tdStart, op.tdEnd, perTdEvents);
    }
    if (scratch >= 0) GiveScratch(scratch);
  }
  if (rc == kNuvoProgramOk) rc = parseProc(p);
  if (rc != kNuvoProgramOk) UnSetProgram();
  return rc;
}

int CNuvoProgramWendo::UnSetProgram() {
  UnMapProgram();
  totDbgEvent_ = 0xFFFFFFFF;
  return 1;
}
