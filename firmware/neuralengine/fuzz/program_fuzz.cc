// Programs from a hostile host: a valid program (one of three layouts)
// with words of its block or load record rewritten, some of them only after
// the firmware took its copies. Every load must end accepted or refused
// without a stop, the object set exactly when accepted, nothing written
// outside the TD section and the operation count, and every call checked
// against the program without a fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../durlo/program/tests/arena_window.h"
#include "bsp/heap.h"
#include "durlo/nuvo_program.h"
#include "durlo/port.h"
#include "host/neural/program_fixture.h"

namespace {

using host::neural::ProgramFixture;

constexpr uint32_t kBase = 0x02000000;

void Stop(char const*, int, char const*) { std::abort(); }

ProgramFixture Layout(uint8_t which) {
  ProgramFixture f = ProgramFixture::P1();
  switch (which % 3) {
    case 1:  // two operations of one TD each, two procedures
      f.tds = {{0, 64, 0, 0, 1, 3}, {0, 64, 0, 0, 1, 3}};
      f.operations = {{0, 0, 0, {{0, 1}, {1, 10}}}, {0, 1, 1, {{0, 1}, {1, 11}}}};
      f.procedures = {{0, 1, 16, 1, 32}, {2, 1, 16, 0, 32}};
      break;
    case 2:  // five TDs, one with Hdr7 room, no kernel
      f.kernel = false;
      f.tds.clear();
      for (uint32_t k = 0; k < 5; ++k) f.tds.push_back({k, 64, 15, 64 * (k + 1), 2, 15});
      f.operations[0].tdEnd = 4;
      f.operations[0].bars = {{0, 1}, {3, 12}};
      break;
    default:
      break;
  }
  return f;
}

struct Patch {
  bool record, late;
  uint32_t offset, value;
  uint8_t width;
};

void Apply(host::neural::ProgramImage& im, Patch const& p) {
  uint8_t* base = p.record ? reinterpret_cast<uint8_t*>(&im.load) : im.block.data();
  const uint32_t size = p.record ? uint32_t(sizeof(im.load)) : uint32_t(im.block.size());
  if (size < p.width) return;
  memcpy(base + p.offset % (size - p.width + 1), &p.value, p.width);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static bool ready = [] {
    static std::vector<uint8_t> heap(32 << 20);
    _yombleHeapInit(heap.data(), heap.size());
    durloPort().stop = &Stop;
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  host::neural::ProgramImage im = host::neural::LayOut(Layout(mode & 3), kBase);
  std::vector<Patch> patches;
  for (size_t at = 1; at + 7 <= size; at += 7) {
    Patch p;
    p.record = data[at] & 1;
    p.late = data[at] & 2;
    p.width = (data[at] & 4) ? 1 : 4;
    p.offset = uint32_t(data[at + 1] | data[at + 2] << 8) + ((data[at] >> 3) << 16);
    memcpy(&p.value, data + at + 3, 4);
    patches.push_back(p);
  }
  for (auto const& p : patches) {
    if (!p.late) Apply(im, p);
  }

  durlo::testing::ArenaWindow window(im.block, im.base);
  CNuvoProgramWendo prog;
  prog.enableTDReadOnly(mode & 0x10);
  prog.enableFullEvent(mode & 0x20);
  const bool verify = !(mode & 0x40);
  const bool perTd = mode & 0x80;

  int rc = CNuvoProgramWendo::verifyProgramSection(im.load);
  NuvoProgramSnapshot snap;
  if (rc == kNuvoProgramOk) rc = snap.Take(im.load, window);
  if (rc == kNuvoProgramOk) {
    for (auto const& p : patches) {
      if (p.late && !p.record) Apply(im, p);
    }
    const std::vector<uint8_t> before = im.block;
    rc = prog.SetProgram(snap, window, perTd);
    if (prog.isSet() != (rc == kNuvoProgramOk)) std::abort();  // a refused set leaves the object unset
    if (rc == kNuvoProgramOk && verify) rc = CNuvoProgramWendo::verifyProgram(snap, window);
    if (rc != kNuvoProgramOk) prog.UnSetProgram();  // as the program manager does
    // Only the TD section and the operation count may have been written.
    const uint64_t tdStart = snap.load.tdSection.buffer - uint64_t{kBase};
    const uint64_t tdEnd = tdStart + snap.load.tdSection.size;
    const uint64_t opCount = snap.load.operationSection.buffer - uint64_t{kBase};
    for (size_t i = 0; i < im.block.size(); ++i) {
      if (before[i] == im.block[i] || (i >= tdStart && i < tdEnd) || (i >= opCount && i < opCount + 4)) continue;
      std::abort();
    }
    if (rc == kNuvoProgramOk) {
      for (uint32_t proc = 0; proc < prog.procNbr(); ++proc) {
        if (prog.procInfo(proc) < 0 || uint32_t(prog.procInfo(proc)) >= prog.operationNbr()) std::abort();
        if (prog.getProcedureCallType(proc) < 0 || prog.getProcedureCallType(proc) > 2) std::abort();
      }
      sCDurloCmdProcedureCall call = host::neural::CallFor(im, 0);
      for (auto const& p : patches) {
        if (p.record && p.late) memcpy(reinterpret_cast<uint8_t*>(&call) + p.offset % (sizeof(call) - 3), &p.value, 4);
      }
      (void)CNuvoProgramWendo::verifyProcedure(snap, call);
      // A call let through lies, buffer by buffer, in the host's block.
      if (CNuvoProgramWendo::verifyCallMemory(call, window) == kNuvoProgramOk) {
        const uint32_t n = call.nbfOfbuffers < kCDurloMaxCallBuffers ? call.nbfOfbuffers : kCDurloMaxCallBuffers;
        for (uint32_t i = 0; i < n; ++i) {
          const uint64_t at = call.buffers[i].buffer;
          if (at < kBase || at + call.buffers[i].size > kBase + uint64_t{im.block.size()}) std::abort();
        }
      }
    }
  }
  if (prog.isSet() != (rc == kNuvoProgramOk)) std::abort();
  prog.UnSetProgram();
  if (window.wired > 0) std::abort();
  return 0;
}
