#include "camera/motion_rings.h"

#include <cstdint>

#include "yomble/iop_channel.h"
#include "yomble/rtxc/iop_ring_format.h"
#include "yomble/rtxc/platform_managers.h"

namespace {

bool LengthValid(uint32_t length) { return length >= kMcMinRing && length % iopring::kAlignment == 0; }

}  // namespace

int McCheckRingSetup(sMcRingSetup const& s, bool const live[kMcEndpoints], uint64_t* doorbell) {
  *doorbell = 0;
  if (s.endpoint >= kMcEndpoints) return kMcSetupBadEndpoint;
  if (live[s.endpoint]) return kMcSetupEndpointLive;
  if (!IOProcessorRangeValid(s.readerAddress, s.readerLength)) return kMcSetupReaderRange;
  if (!LengthValid(s.readerLength)) return kMcSetupReaderLength;
  uint32_t const capacity =
      *reinterpret_cast<uint32_t const volatile*>(static_cast<uintptr_t>(s.readerAddress) + iopring::kCapacityWord);
  if (capacity == 0 || capacity > s.readerLength - iopring::kControlSize) return kMcSetupReaderBlock;
  if (s.writerAddress == 0 || s.writerLength == 0) return kMcSetupOk;
  if (!IOProcessorRangeValid(s.writerAddress, s.writerLength)) return kMcSetupWriterRange;
  if (!LengthValid(s.writerLength)) return kMcSetupWriterLength;
  uint64_t const bell = YombleMediaBusDoorbell(s.doorbell);
  if (s.doorbell == 0 || bell == 0) return kMcSetupDoorbell;
  *doorbell = bell;
  return kMcSetupOk;
}

char const* McSetupStatusText(int status) {
  switch (status) {
    case kMcSetupOk: return "ok";
    case kMcSetupBadEndpoint: return "no such endpoint";
    case kMcSetupEndpointLive: return "endpoint already has rings";
    case kMcSetupReaderRange: return "reader ring outside the shared window";
    case kMcSetupReaderLength: return "reader ring length";
    case kMcSetupReaderBlock: return "reader control block larger than its ring";
    case kMcSetupWriterRange: return "writer ring outside the shared window";
    case kMcSetupWriterLength: return "writer ring length";
    case kMcSetupDoorbell: return "no doorbell register";
    default: return "unknown";
  }
}
