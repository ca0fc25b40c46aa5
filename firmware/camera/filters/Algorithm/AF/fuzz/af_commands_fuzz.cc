// The focus filter's commands as any controller could fill them: any id
// (45 and past it too), arguments of any length and content, any channel
// word (inside, past the four channels, far out), run now or parked, with
// channel starts and stops and statistics triggers between them. Address
// arguments point at well-formed scratch records of the size the handler
// writes, or are null. Every input must end with the sanitizers quiet,
// every status 0 or -1, and the deferred queue empty after the trigger.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/af_filter.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Probe : public CAFVelmor {
 public:
  Probe() : CAFVelmor("AFFuzz", nullptr, 20, 0, 4) {}
  unsigned long Command(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
    return CmdProcessor(code, length, capacity, args);
  }
  void StartChannel(unsigned long ch) { ChannelStarted(ch); }
  void StopChannel(unsigned long ch) { ChannelStopped(ch); }
  void Trigger() { TriggerRun(); }
};

struct Scratch {
  uint8_t positions[256];
  uint8_t got[256];
  sAFSearchPos search;
  uint8_t debug[5][2560];
  uint32_t count;
  uint16_t history[256];
  uint8_t scores[CAFAFE::kScoreHistorySize];
  uint8_t focusNow[44];
  sFocusPeakTrackingSpeedTable table;
};

void PutAddress(uint8_t* args, unsigned long at, void const* p) {
  uint64_t const a = reinterpret_cast<uintptr_t>(p);
  std::memcpy(args + at, &a, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 2) return 0;
  auto* f = new Probe;
  static Scratch s;
  size_t at = 0;
  for (int step = 0; step < 60 && at + 4 <= size; ++step) {
    uint8_t const op = data[at++];
    if (op % 8 == 0) {
      unsigned long const ch = data[at++] % 6;
      if (op & 0x10)
        f->StopChannel(ch);
      else if (op & 0x20)
        f->Trigger();
      else
        f->StartChannel(ch);
      continue;
    }
    uint32_t const id = op & 0x80 ? data[at++] : data[at++] % 46;
    unsigned long const length = data[at++] % (yombleMsg::kCmdArgs + 1);
    uint8_t args[yombleMsg::kCmdArgs] = {};
    uint64_t const channel = op & 0x40 ? 0x80000000ull | data[at] % 8 : data[at] % 6;
    ++at;
    std::memcpy(args, &channel, 8);
    args[8] = op & 0x08 ? 1 : 0;
    for (unsigned long i = 16; i < length && at < size; ++i) args[i] = data[at++];
    // Addresses: well-formed records or null (bit 2 of the operation).
    bool const null = op & 0x04;
    auto address = [&](unsigned long where, void const* p) { PutAddress(args, where, null ? nullptr : p); };
    switch (id) {
      case kAFCmdSearchPositionSet: address(16, s.positions); break;
      case kAFCmdSearchPositionGet:
        s.search = sAFSearchPos{s.got, static_cast<uint16_t>(args[24] | args[25] << 8), {}};
        if (s.search.count > 256) s.search.count = 256;
        address(16, &s.search);
        break;
      case kAFCmdMatrixDebugGet:
        for (int i = 0; i < 5; ++i) address(16 + 8 * i, s.debug[i]);
        break;
      case kAFCmdScanHistoryGet:
        address(16, &s.count), address(24, s.history), address(32, s.scores);
        break;
      case kAFCmdFocusNow: address(16, s.focusNow); break;
      case kAFCmdSpeedTableSet: address(16, &s.table); break;
      default: break;
    }
    unsigned long const r = f->Command(id, length, yombleMsg::kCmdArgs, args);
    Check(r == 0 || r == 0xFFFFFFFFu);
    Check(f->TotActiveCh() <= 4);
  }
  f->Trigger();
  Check(f->Parked() == 0 && f->PoolFree() == CAMFBase::kPoolBlocks);
  delete f;
  return 0;
}
