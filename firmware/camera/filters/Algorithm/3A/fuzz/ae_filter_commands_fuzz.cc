// The colour auto-exposure filter's command table as any controller could
// fill a command: any id, fields of any length and content, any channel
// (masked or not, without state, past the count), with channel starts and
// stops between them. Pointer fields point at a scratch record of the
// largest size a handler reads, or are null. Every input must end with the
// sanitizers quiet, every status 0 or 0xFFFFFFFF, and the deferred queue
// empty after the trigger.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/ae_filter.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Probe : public CAEVelmor {
 public:
  explicit Probe(uint32_t useCase) : CAEVelmor("AEFuzz", nullptr, 20, useCase) {}
  unsigned long Command(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
    return CmdProcessor(code, length, capacity, args);
  }
  void StartChannel(unsigned long ch) { ChannelStarted(ch); }
  void StopChannel(unsigned long ch) { ChannelStopped(ch); }
  void Trigger() { TriggerRun(); }
};

// Where a handler reads a pointer in its fields.
long PointerAt(uint32_t id) {
  switch (id) {
    case kAECmdControlParamGet: return 0;
    case kAECmdExpGainTableSet:
    case kAECmdExpGainTableGet: return 7;
    case kAECmdTileWeightsSet: return 8;
    case kAECmdFDMeteringConfigGet: return 0;
    case kAECmdUnifiedBracketingParamsSet:
    case kAECmdMultiChUnifiedBracketingParamsSet: return 0;
    case kAECmdBracketingParamsSet: return 19;  // then the block at 27 and the optional area at 35
    default: return -1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 2) return 0;
  auto* f = new Probe(data[0] % 7);
  alignas(8) static uint8_t scratch[16 * 32 * 4];
  size_t at = 1;
  for (int step = 0; step < 60 && at + 4 <= size; ++step) {
    uint8_t const op = data[at++];
    if (op % 8 == 0) {
      unsigned long const ch = data[at++] % 7;
      if (op & 0x10)
        f->StopChannel(ch);
      else
        f->StartChannel(ch);
      continue;
    }
    uint32_t const id = op & 0x80 ? data[at++] : data[at++] % 100;
    unsigned long const length = data[at++] % (yombleMsg::kCmdArgs + 1);
    uint8_t args[yombleMsg::kCmdArgs] = {};
    uint64_t const channel = op & 0x20 ? 0x80000000ull | data[at] % 8 : data[at] % 8;
    ++at;
    std::memcpy(args, &channel, 8);
    args[8] = op & 0x08 ? 1 : 0;
    for (unsigned long i = 9; i < length && at < size; ++i) args[i] = data[at++];
    long const p = PointerAt(id);
    if (p >= 0 && 9 + p + 8 <= static_cast<long>(sizeof args)) {
      void* const where = op & 0x40 ? static_cast<void*>(scratch) : nullptr;
      std::memcpy(args + 9 + p, &where, sizeof where);
      if (id == kAECmdBracketingParamsSet)
        for (long q : {27L, 35L}) std::memcpy(args + 9 + q, &where, sizeof where);
    }
    unsigned long const r = f->Command(id, length, yombleMsg::kCmdArgs, args);
    Check(r == 0 || r == kAMFRefused);
    Check(f->AutoSuspendMask() < 1u << CAEVelmor::kMaxChannels);
  }
  f->Trigger();
  Check(f->Parked() == 0 && f->PoolFree() == CAMFBase::kPoolBlocks);
  delete f;
  return 0;
}
