// The white-balance filter's command table as any controller could fill a
// command: any id, fields of any length and content, any channel (masked or
// not, without state, past the count), any use case, with channel starts
// and stops between them. Every input must end with the sanitizers quiet,
// every status 0 or 0xFFFFFFFF, the processing frequency never 0, and the
// deferred queue empty after the trigger.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/awb_filter.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class Probe : public CAWBVelmor {
 public:
  explicit Probe(uint32_t useCase) : CAWBVelmor("AWBFuzz", nullptr, 20, useCase) {}
  unsigned long Command(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
    return CmdProcessor(code, length, capacity, args);
  }
  void StartChannel(unsigned long ch) { ChannelStarted(ch); }
  void StopChannel(unsigned long ch) { ChannelStopped(ch); }
  void Trigger() { TriggerRun(); }
};

bool HandsOverMemory(uint32_t id) {
  switch (id) {
    case kAWBCmdHistogramWeightSet:
    case kAWBCmdProjectionPointSet:
    case kAWBCmdDaylightProjectionPointSet:
    case kAWBCmdHistogramXToCCTLutSet:
    case kAWBCmdPostTintParamSet:
    case kAWBCmdSkinToWhiteLutSet:
    case kAWBCmdFlashProjectionConfigSet:
    case kAWBCmdSnowSceneProjectionPointSet:
    case kAWBCmdSlaveCameraColorMatchingModelSet:
    case kAWBCmdSlaveCameraListColorMatchingModelSet:
    case kAWBCmdSlaveCameraColorConfigSet:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 2) return 0;
  auto* f = new Probe(data[0] % 7);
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
    uint32_t const id = op & 0x80 ? data[at++] : data[at++] % 80;
    unsigned long const length = data[at++] % (yombleMsg::kCmdArgs + 1);
    uint8_t args[yombleMsg::kCmdArgs] = {};
    uint64_t const channel = op & 0x20 ? 0x80000000ull | data[at] % 8 : data[at] % 8;
    ++at;
    std::memcpy(args, &channel, 8);
    args[8] = op & 0x08 ? 1 : 0;
    for (unsigned long i = 9; i < length && at < size; ++i) args[i] = data[at++];
    // The host's record: any size up to 8 KiB, any contents; the address
    // and the bytes it holds filled in as the controller does.
    std::vector<uint8_t> host;
    if (HandsOverMemory(id) && length >= sAMFPayload::kFields + sizeof(sAWBHostEntries)) {
      size_t n = 0;
      if (at + 2 <= size) n = (static_cast<size_t>(data[at]) << 8 | data[at + 1]) % 8193, at += 2;
      host.resize(n);
      for (size_t i = 0; i < n && at < size; ++i) host[i] = data[at++];
      uint32_t const bytes = static_cast<uint32_t>(n);
      void const* address = host.empty() ? nullptr : host.data();
      std::memcpy(args + sAMFPayload::kFields + 4, &bytes, 4);
      std::memcpy(args + sAMFPayload::kFields + 8, &address, sizeof address);
    }
    unsigned long const r = f->Command(id, length, yombleMsg::kCmdArgs, args);
    Check(r == 0 || r == kAMFRefused);
    Check(f->ProcessFrequency() != 0);
  }
  f->Trigger();
  Check(f->Parked() == 0 && f->PoolFree() == CAMFBase::kPoolBlocks);
  delete f;
  return 0;
}
