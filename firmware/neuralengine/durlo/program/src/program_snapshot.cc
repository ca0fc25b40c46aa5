// The private copies a load is checked and parsed from. Every count is
// bounded by its section before an entry is read, all sums in 64 bits.
#include <cstring>
#include <initializer_list>

#include "bsp/heap.h"
#include "durlo/nuvo_program.h"

namespace {

uint32_t Word(uint8_t const* p, uint64_t offset) {
  uint32_t v;
  memcpy(&v, p + offset, 4);
  return v;
}

bool Valid(sCDurloBufferDescriptor const& d) { return (d.valid & 1) != 0; }

// A list of `tot` entries of `entry` bytes after the count fits `size`.
bool ListFits(uint64_t tot, uint64_t entry, uint64_t size) { return kNuvoListHeader + tot * entry <= size; }

// The section of a list: its count, at most `max`, and `entry` bytes per
// entry that fit the section. Null when they do not.
uint8_t const* List(IDurloSharedWindow& window, sCDurloBufferDescriptor const& d, uint64_t max, uint64_t entry,
                    uint32_t* tot) {
  if (d.size < kNuvoListHeader) return nullptr;
  uint8_t const* s = window.Reach(d.buffer, d.size);
  if (s == nullptr) return nullptr;
  *tot = Word(s, 0);
  return *tot <= max && ListFits(*tot, entry, d.size) ? s : nullptr;
}

template <typename T>
T* HeapArray(uint32_t count) {
  if (count == 0) return nullptr;
  return static_cast<T*>(_yombleMalloc(sizeof(T) * count));
}

}  // namespace

char const* NuvoProgramStatusName(int status) {
  static char const* const kNames[] = {"accepted",        "section outside the window", "section missing",
                                       "generic section", "operation section",          "procedure section",
                                       "kernel property section", "TD property section", "TD chain",
                                       "BAR",             "task id",                    "engine mask",
                                       "no memory",       "call buffers",               "no program set"};
  return status >= 0 && status < int(sizeof(kNames) / sizeof(kNames[0])) ? kNames[status] : "unknown";
}

NuvoProgramSnapshot::~NuvoProgramSnapshot() {
  if (generic != nullptr) _yombleFree(generic);
  if (kernelProps != nullptr) _yombleFree(kernelProps);
  if (tdProps != nullptr) _yombleFree(tdProps);
}

int NuvoProgramSnapshot::Take(sCDurloCmdProgramLoad const& record, IDurloSharedWindow& window) {
  load = record;
  sCDurloBufferDescriptor const* required[] = {&load.genericSection, &load.tdSection, &load.tdPropSection,
                                               &load.operationSection, &load.procedureSection};
  for (auto* d : required) {
    if (!Valid(*d) || d->buffer == 0 || d->size == 0) return kNuvoProgramMissingSection;
  }
  // Every section the firmware reads, and the kernel the accelerator reads,
  // must lie in the window (the optional two when they have a size).
  for (auto* d : required) {
    if (window.Reach(d->buffer, d->size) == nullptr) return kNuvoProgramOutOfWindow;
  }
  for (auto* d : {&load.kernelSection, &load.kernelPropSection}) {
    if (d->size != 0 && window.Reach(d->buffer, d->size) == nullptr) return kNuvoProgramOutOfWindow;
  }
  int rc = TakeGeneric(window);
  if (rc == kNuvoProgramOk) rc = TakeOperations(window);
  if (rc == kNuvoProgramOk) rc = TakeProcedures(window);
  if (rc == kNuvoProgramOk) rc = TakeKernelProps(window);
  if (rc == kNuvoProgramOk) rc = TakeTdProps(window);
  return rc;
}

int NuvoProgramSnapshot::TakeGeneric(IDurloSharedWindow& window) {
  auto const& d = load.genericSection;
  if (d.size < kNuvoGenericBuffersOffset) return kNuvoProgramGeneric;
  uint8_t const* s = window.Reach(d.buffer, d.size);
  genericVersion = Word(s, 0);
  genericAuxCount = Word(s, 4);
  const uint32_t n = Word(s, 516);
  if (n == 0 || n > kNuvoMaxGenericBuffers) return kNuvoProgramGeneric;
  if (kNuvoGenericBuffersOffset + uint64_t{n} * sizeof(sCDurloBufferDescriptor) > d.size) return kNuvoProgramGeneric;
  generic = HeapArray<sCDurloBufferDescriptor>(n);
  if (generic == nullptr) return kNuvoProgramNoMemory;
  memcpy(generic, s + kNuvoGenericBuffersOffset, sizeof(sCDurloBufferDescriptor) * n);
  genericCount = n;
  return kNuvoProgramOk;
}

int NuvoProgramSnapshot::TakeOperations(IDurloSharedWindow& window) {
  auto const& d = load.operationSection;
  uint8_t const* s = List(window, d, maxOperationPerProgram, kNuvoOperationEntry, &operationTot);
  if (s == nullptr) return kNuvoProgramOperation;
  // A count of 0 stands for one operation: it is read only if it is there.
  operationCount = operationTot;
  if (operationTot == 0 && ListFits(1, kNuvoOperationEntry, d.size)) operationCount = 1;
  memcpy(operations, s + kNuvoListHeader, kNuvoOperationEntry * operationCount);
  return kNuvoProgramOk;
}

int NuvoProgramSnapshot::TakeProcedures(IDurloSharedWindow& window) {
  auto const& d = load.procedureSection;
  uint8_t const* s = List(window, d, maxProcPerProgram, kNuvoProcedureEntry, &procedureTot);
  if (s == nullptr) return kNuvoProgramProcedure;
  for (uint32_t i = 0; i < procedureTot; ++i) {
    NuvoProcedure& p = procedures[i];
    p = {};
    p.offset = Word(s, kNuvoListHeader + 8 * i);
    p.size = Word(s, kNuvoListHeader + 8 * i + 4);
    p.recordInside = uint64_t{p.offset} + p.size <= d.size && p.size >= kNuvoProcTypeOffset + 4;
    if (!p.recordInside) continue;
    uint8_t const* r = s + p.offset;
    p.type = Word(r, kNuvoProcTypeOffset);
    if (p.size >= kNuvoProcEventMaskOffset + 4) p.nbrOfEventMask = Word(r, kNuvoProcEventMaskOffset);
    if (p.type != 0 || p.size < kNuvoProcRecordMin) continue;
    // The operation reference: counted from byte 4, its index at byte 8.
    const uint64_t ref = 4 + uint64_t{Word(r, kNuvoProcRefOffset)};
    p.referenceInside = ref + 12 <= p.size;
    if (p.referenceInside) p.operationIndex = Word(r, ref + 8);
  }
  return kNuvoProgramOk;
}

int NuvoProgramSnapshot::TakeKernelProps(IDurloSharedWindow& window) {
  auto const& d = load.kernelPropSection;
  if (!Valid(d)) return kNuvoProgramOk;  // optional, not read
  uint32_t tot = 0;
  uint8_t const* s = d.buffer == 0 ? nullptr : List(window, d, UINT32_MAX, kNuvoKernelPropEntry, &tot);
  if (s == nullptr) return kNuvoProgramKernelProp;
  kernelProps = HeapArray<NuvoKernelProp>(tot);
  if (tot != 0 && kernelProps == nullptr) return kNuvoProgramNoMemory;
  for (uint32_t i = 0; i < tot; ++i) {
    kernelProps[i].offset = Word(s, kNuvoListHeader + 16ull * i + 8);
    kernelProps[i].size = Word(s, kNuvoListHeader + 16ull * i + 12);
  }
  kernelPropTot = tot;
  return kNuvoProgramOk;
}

int NuvoProgramSnapshot::TakeTdProps(IDurloSharedWindow& window) {
  uint32_t tot = 0;
  uint8_t const* s = List(window, load.tdPropSection, kNuvoMaxTdPerProgram, kNuvoTdPropEntry, &tot);
  if (s == nullptr) return kNuvoProgramTdProp;
  tdProps = HeapArray<NuvoTdProp>(tot);
  if (tot != 0 && tdProps == nullptr) return kNuvoProgramNoMemory;
  for (uint32_t i = 0; i < tot; ++i) {
    uint8_t const* e = s + kNuvoListHeader + uint64_t{kNuvoTdPropEntry} * i;
    NuvoTdProp& t = tdProps[i];
    t = {Word(e, 0), Word(e, 4), Word(e, 8)};
    // The TDs are parsed and patched in place: each must be a whole TD
    // inside the TD section, whatever the content checks decide.
    if (uint64_t{t.offset} + t.len > load.tdSection.size || t.len < kNuvoTdMinSize) return kNuvoProgramTdProp;
  }
  tdTot = tot;
  return kNuvoProgramOk;
}
