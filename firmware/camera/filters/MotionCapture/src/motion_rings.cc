/*
 * Checks one endpoint's ring set-up against the shared window, the ring format and the set-ups of
 * live endpoints, and returns the first failing test as a status. It keeps no state: the caller
 * passes in the live set-ups and gets back a doorbell address, nonzero only for an accepted set-up
 * with a writer ring.
 */
#include "camera/motion_rings.h"

#include <cstdint>

#include "yomble/iop_channel.h"
#include "yomble/rtxc/iop_ring_format.h"
#include "yomble/rtxc/platform_managers.h"

namespace {

bool LengthValid(uint32_t length) { return length >= kMcMinRing && length % iopring::kAlignment == 0; }

// Both ranges lie in the window (checked before), so neither end wraps.
bool Overlap(uint64_t a, uint32_t aLength, uint64_t b, uint32_t bLength) {
  // Half-open ranges, so rings that merely touch pass: 0x1000 with length 0x100 does not overlap
  // 0x1100.
  return aLength != 0 && bLength != 0 && a < b + bLength && b < a + aLength;
}

// A ring of the set-up over a ring of a live endpoint's set-up.
bool OverLive(sMcRingSetup const& s, sMcRingSetup const& l) {
  // Without a writer address the length may hold anything; zero makes Overlap ignore that ring.
  uint32_t const writer = s.writerAddress ? s.writerLength : 0, liveWriter = l.writerAddress ? l.writerLength : 0;
  return Overlap(s.readerAddress, s.readerLength, l.readerAddress, l.readerLength) ||
         Overlap(s.readerAddress, s.readerLength, l.writerAddress, liveWriter) ||
         Overlap(s.writerAddress, writer, l.readerAddress, l.readerLength) ||
         Overlap(s.writerAddress, writer, l.writerAddress, liveWriter);
}

}  // namespace

int McCheckRingSetup(sMcRingSetup const& s, sMcRingSetup const* const live[kMcEndpoints], uint64_t* doorbell) {
  *doorbell = 0;
  if (s.endpoint >= kMcEndpoints) return kMcSetupBadEndpoint;
  if (live[s.endpoint]) return kMcSetupEndpointLive;
  if (!IOProcessorRangeValid(s.readerAddress, s.readerLength)) return kMcSetupReaderRange;
  if (!LengthValid(s.readerLength)) return kMcSetupReaderLength;
  // This dereferences an address from the set-up, so the range and length tests must come first.
  uint32_t const capacity =
      *reinterpret_cast<uint32_t const volatile*>(static_cast<uintptr_t>(s.readerAddress) + iopring::kCapacityWord);
  // The data area follows the control block: a ring of kControlSize + 4096 bytes allows a capacity
  // of 1 to 4096.
  if (capacity == 0 || capacity > s.readerLength - iopring::kControlSize) return kMcSetupReaderBlock;
  // A zero address or length means reader only; the doorbell is then not examined.
  bool const writer = s.writerAddress != 0 && s.writerLength != 0;
  uint64_t bell = 0;
  if (writer) {
    if (!IOProcessorRangeValid(s.writerAddress, s.writerLength)) return kMcSetupWriterRange;
    if (!LengthValid(s.writerLength)) return kMcSetupWriterLength;
    bell = YombleMediaBusDoorbell(s.doorbell);
    if (s.doorbell == 0 || bell == 0) return kMcSetupDoorbell;
    if (Overlap(s.readerAddress, s.readerLength, s.writerAddress, s.writerLength)) return kMcSetupOverlap;
  }
  // The endpoint's own slot is null by now, so this compares with other endpoints only.
  for (uint32_t e = 0; e < kMcEndpoints; ++e)
    if (live[e] && OverLive(s, *live[e])) return kMcSetupOverlap;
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
    case kMcSetupOverlap: return "rings overlap";
    default: return "unknown";
  }
}
