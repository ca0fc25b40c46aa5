// The checks of a program and of a call against it. They read the private
// copies of a snapshot (and, for the TD chains, the TD headers at their
// checked places), write nothing, and return the first rule broken.
#include <cstring>
#include <initializer_list>

#include "durlo/nuvo_program.h"
#include "yomble/logger.h"

namespace {

constexpr char kSource[] = "./durlo/program/CNuvoProgramCheckerWendo";

bool Valid(sCDurloBufferDescriptor const& d) { return (d.valid & 1) != 0; }
bool Present(sCDurloBufferDescriptor const& d) { return Valid(d) && d.buffer != 0; }

// Entries {offset, size} ascending, not overlapping, each ending inside a
// section of `limit` bytes.
template <typename Get>
bool Ordered(uint32_t count, uint64_t limit, Get get) {
  uint64_t end = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t offset, size;
    get(i, &offset, &size);
    if (offset < end || offset + size > limit) return false;
    end = offset + size;
  }
  return true;
}

}  // namespace

int CNuvoProgramWendo::verifyProgramSection(sCDurloCmdProgramLoad const& load) {
  sCDurloBufferDescriptor const* checked[] = {&load.genericSection,   &load.kernelSection,   &load.tdSection,
                                              &load.operationSection, &load.procedureSection, &load.kernelPropSection,
                                              &load.tdPropSection};
  for (auto* d : checked) {
    // Whether used or not, no section may reach past the window; one with a
    // size must also start inside it.
    const bool inside = d->size == 0 ? uint64_t{d->buffer} <= kNuvoWindowEnd
                                     : DurloRangeInside(d->buffer, d->size, kNuvoWindowBase, kNuvoWindowEnd);
    if (!inside) {
      CLogger::Error("ERR: ", kSource, 0, "buffer address out of boundary, load_program failed");
      return kNuvoProgramOutOfWindow;
    }
  }
  return kNuvoProgramOk;
}

int CNuvoProgramWendo::verifyGenericSection(NuvoProgramSnapshot const& p) {
  if (p.genericVersion != 1 || p.genericAuxCount > 8) return kNuvoProgramGeneric;
  if (p.genericCount == 0 || p.genericCount > kNuvoMaxGenericBuffers) return kNuvoProgramGeneric;
  for (uint32_t i = 0; i < p.genericCount; ++i) {
    if (!Valid(p.generic[i]) || p.generic[i].type > kNuvoMaxGenericType) return kNuvoProgramGeneric;
  }
  return kNuvoProgramOk;
}

int CNuvoProgramWendo::verifyOperationSection(NuvoProgramSnapshot const& p) {
  for (uint32_t i = 0; i < p.operationCount; ++i) {
    auto const& op = p.operations[i];
    if (op.type > kNuvoMaxOperationType) return kNuvoProgramOperation;
    if (op.type != 0) continue;
    if (op.nuvo.limit8 > 8 || op.nuvo.barCount > kNuvoBarsPerOperation) return kNuvoProgramOperation;
    for (uint32_t b = 0; b < op.nuvo.barCount; ++b) {
      if (op.nuvo.bars[b].barIndex > 7) return kNuvoProgramOperation;
    }
  }
  return kNuvoProgramOk;
}

int CNuvoProgramWendo::verifyProcedureSection(NuvoProgramSnapshot const& p) {
  const bool ok = Ordered(p.procedureTot, p.load.procedureSection.size, [&](uint32_t i, uint64_t* o, uint64_t* s) {
    *o = p.procedures[i].offset;
    *s = p.procedures[i].size;
  });
  return ok ? kNuvoProgramOk : kNuvoProgramProcedure;
}

int CNuvoProgramWendo::verifyKernelPropSection(NuvoProgramSnapshot const& p) {
  if (!Valid(p.load.kernelPropSection)) return kNuvoProgramOk;
  if (p.load.kernelPropSection.buffer == 0) return kNuvoProgramKernelProp;
  const bool ok = Ordered(p.kernelPropTot, p.load.kernelPropSection.size, [&](uint32_t i, uint64_t* o, uint64_t* s) {
    *o = p.kernelProps[i].offset;
    *s = p.kernelProps[i].size;
  });
  return ok ? kNuvoProgramOk : kNuvoProgramKernelProp;
}

int CNuvoProgramWendo::verifyTdSection(NuvoProgramSnapshot const& p) {
  if (p.load.tdSection.buffer == 0) return kNuvoProgramTdProp;
  for (uint32_t i = 0; i < p.tdTot; ++i) {
    if (p.tdProps[i].len < kNuvoTdMinSize) return kNuvoProgramTdProp;
  }
  const bool ok = Ordered(p.tdTot, p.load.tdSection.size, [&](uint32_t i, uint64_t* o, uint64_t* s) {
    *o = p.tdProps[i].offset;
    *s = p.tdProps[i].len;
  });
  return ok ? kNuvoProgramOk : kNuvoProgramTdProp;
}

int CNuvoProgramWendo::verifyTDs(NuvoProgramSnapshot const& p, IDurloSharedWindow& window) {
  uint8_t* tdBase = window.Reach(p.load.tdSection.buffer, p.load.tdSection.size);
  for (uint32_t i = 0; i < p.operationCount; ++i) {
    auto const& op = p.operations[i];
    if (op.type != 0) continue;
    if (op.nuvo.tdStart > op.nuvo.tdEnd || op.nuvo.tdEnd >= p.tdTot) return kNuvoProgramTdChain;
    if (tdBase == nullptr) return kNuvoProgramOutOfWindow;
    nuvo_TD_HEADER_t prev{};
    for (uint32_t k = op.nuvo.tdStart; k <= op.nuvo.tdEnd; ++k) {
      NuvoTdProp const& t = p.tdProps[k];  // a whole TD inside the section (snapshot)
      nuvo_TD_HEADER_t h{};
      memcpy(&h, tdBase + t.offset, kNuvoTdMinSize);
      if (h.TaskID() != t.taskId || h.TaskID() != k - op.nuvo.tdStart) return kNuvoProgramTaskId;
      if (k != op.nuvo.tdStart && (prev.NextPointer() != t.offset || (prev.NextSize() + 1) * 4 != t.len))
        return kNuvoProgramTdChain;
      prev = h;
    }
  }
  return kNuvoProgramOk;
}

int CNuvoProgramWendo::checkBarEachNuvoOp(sCDurloCmdProgramOperationNUVOProperty const& op,
                                          NuvoProgramSnapshot const& p, bool withKernel) {
  if (op.barCount > kNuvoBarsPerOperation) return kNuvoProgramBar;
  for (uint32_t b = 0; b < op.barCount; ++b) {
    auto const& bar = op.bars[b];
    if (bar.barIndex > 7) return kNuvoProgramBar;
    uint32_t matches = bar.bufIdx == p.load.tdSection.bufIdx ? 1 : 0;
    if (withKernel && bar.bufIdx == p.load.kernelSection.bufIdx) ++matches;
    for (uint32_t g = 0; g < p.genericCount && matches < 2; ++g) {
      if (p.generic[g].bufIdx == bar.bufIdx) ++matches;
    }
    if (matches != 1) return kNuvoProgramBar;
  }
  return kNuvoProgramOk;
}

int CNuvoProgramWendo::verifyBAR(NuvoProgramSnapshot const& p) {
  auto const& l = p.load;
  if (!Present(l.operationSection) || !Present(l.genericSection) || p.genericCount == 0) return kNuvoProgramBar;
  if (!Valid(l.tdSection) || l.tdSection.size == 0) return kNuvoProgramBar;
  const bool withKernel = Valid(l.kernelSection);
  if (withKernel && l.kernelSection.size == 0) return kNuvoProgramBar;
  for (uint32_t i = 0; i < p.operationCount; ++i) {
    if (p.operations[i].type != 0) continue;
    const int rc = checkBarEachNuvoOp(p.operations[i].nuvo, p, withKernel);
    if (rc != kNuvoProgramOk) return rc;
  }
  return kNuvoProgramOk;
}

int CNuvoProgramWendo::verifyProgram(NuvoProgramSnapshot const& p, IDurloSharedWindow& window) {
  auto const& l = p.load;
  for (auto* d : {&l.genericSection, &l.tdSection, &l.tdPropSection, &l.operationSection, &l.procedureSection}) {
    if (!Present(*d)) return kNuvoProgramMissingSection;
  }
  int rc = verifyGenericSection(p);
  if (rc == kNuvoProgramOk) rc = verifyOperationSection(p);
  if (rc == kNuvoProgramOk) rc = verifyProcedureSection(p);
  if (rc == kNuvoProgramOk) rc = verifyKernelPropSection(p);
  if (rc == kNuvoProgramOk && Valid(l.kernelSection) && l.kernelSection.buffer == 0) rc = kNuvoProgramBar;
  if (rc == kNuvoProgramOk) rc = verifyTdSection(p);
  if (rc == kNuvoProgramOk) rc = verifyTDs(p, window);
  if (rc == kNuvoProgramOk) rc = verifyBAR(p);
  return rc;
}

int CNuvoProgramWendo::verifyProcedure(NuvoProgramSnapshot const& p, sCDurloCmdProcedureCall const& call) {
  if (call.nbfOfbuffers == 0 || call.nbfOfbuffers > kCDurloMaxCallBuffers) return kNuvoProgramCall;
  const bool withKernel = Valid(p.load.kernelSection);
  for (uint32_t i = 0; i < call.nbfOfbuffers; ++i) {
    auto const& b = call.buffers[i];
    if (!Valid(b) || b.size == 0) return kNuvoProgramCall;
    if (b.bufIdx == p.load.tdSection.bufIdx) return kNuvoProgramCall;
    if (withKernel && b.bufIdx == p.load.kernelSection.bufIdx) return kNuvoProgramCall;
    sCDurloBufferDescriptor const* match = nullptr;
    for (uint32_t g = 0; g < p.genericCount; ++g) {
      if (p.generic[g].bufIdx != b.bufIdx) continue;
      if (match != nullptr) return kNuvoProgramCall;
      match = &p.generic[g];
    }
    if (match == nullptr || !Valid(*match) || match->size == 0 || match->size > b.size) return kNuvoProgramCall;
  }
  return kNuvoProgramOk;
}

int CNuvoProgramWendo::verifyCallMemory(sCDurloCmdProcedureCall const& call, IDurloSharedWindow& window) {
  const uint32_t n = call.nbfOfbuffers < kCDurloMaxCallBuffers ? call.nbfOfbuffers : kCDurloMaxCallBuffers;
  for (uint32_t i = 0; i < n; ++i) {
    if (window.Reach(call.buffers[i].buffer, call.buffers[i].size) == nullptr) return kNuvoProgramOutOfWindow;
  }
  auto const& s = call.statsBuffer;
  if (Valid(s) && s.size != 0 && window.Reach(s.buffer, s.size) == nullptr) return kNuvoProgramOutOfWindow;
  return kNuvoProgramOk;
}
