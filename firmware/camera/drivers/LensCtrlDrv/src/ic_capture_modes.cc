// The capture's arming events and DMA pixel formats.
#include "camera/ic_capture_modes.h"

#include "camera/system_utilities.h"

// Later tests win: a stream control bit among 4 to 7 overrides the rest, missing metadata comes
// next, and forceStandby only replaces the mode, so mode 4 with forceStandby arms standby but
// still skips without metadata.
uint32_t CICArmEvent(uint32_t mode, bool nextMetadata, uint32_t streamControl, bool forceStandby) {
  uint32_t event;
  if (!nextMetadata) {
    event = IC_EVENT_SKIP_FRAME;
  } else {
    switch (forceStandby ? 0 : mode) {
      case 0: event = IC_EVENT_STANDBY_FRAME; break;
      case 1: event = IC_EVENT_DMA_FRAME; break;
      case 4: event = IC_EVENT_DMA_OTF_FRAME; break;
      case 7: event = IC_EVENT_SIF_DMA_FRAME; break;
      default: event = IC_EVENT_OTF_FRAME; break;
    }
  }
  if (streamControl & 0xF0) event = IC_EVENT_STANDBY_FRAME;
  return event;
}

// Formats without a DMA equivalent, and values of 16 or more, give 0xFFFFFFFF, which callers must
// tell from a real format: 7 gives 18, 5 gives none.
uint32_t CICDMAPixelFormat(uint32_t frontEndFormat) {
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  static constexpr uint32_t kFormats[16] = {0, 1, 2, 3, 9, kNone, kNone, 18, kNone, kNone, kNone, 16, kNone, kNone, 10, 4};
  return frontEndFormat < 16 ? kFormats[frontEndFormat] : kNone;
}

uint64_t sICOutputDescriptor::Pack() const {
  return uint64_t{firstPixel} | uint64_t{mode} << 8 | uint64_t{format} << 16 | uint64_t{bayerOrder} << 24 |
         uint64_t{packing & 0xFu} << 32 | uint64_t{compand & 0xFu} << 36 | uint64_t{flag} << 40 |
         uint64_t{compressed} << 48;
}

// Must mirror Pack bit for bit. Packing and compand share byte 4 as nibbles, so values above 15 do
// not survive the round trip.
sICOutputDescriptor sICOutputDescriptor::Unpack(uint64_t w) {
  sICOutputDescriptor d;
  d.firstPixel = static_cast<uint8_t>(w);
  d.mode = static_cast<uint8_t>(w >> 8);
  d.format = static_cast<uint8_t>(w >> 16);
  d.bayerOrder = static_cast<uint8_t>(w >> 24);
  d.packing = static_cast<uint8_t>((w >> 32) & 0xF);
  d.compand = static_cast<uint8_t>((w >> 36) & 0xF);
  d.flag = static_cast<uint8_t>(w >> 40);
  d.compressed = ((w >> 48) & 1) != 0;
  return d;
}

sICOutputDescriptor sICOutputDescriptor::Reset(uint8_t bayerOrder) {
  sICOutputDescriptor d;
  d.mode = 1;
  d.format = 3;
  d.packing = 1;
  d.flag = 1;
  d.bayerOrder = bayerOrder;
  d.firstPixel = static_cast<uint8_t>(BayerFirstPixelConvert(bayerOrder));
  return d;
}

// A full ring refuses the entry and keeps what it holds.
bool CICDelayedFocus::Queue(uint16_t countdown, uint16_t focus) {
  if (count == kEntries) return false;
  entries[(head + count) % kEntries] = {countdown, focus};
  count++;
  return true;
}

// The count is taken first, so an entry requeued at the tail is not visited twice in one call.
// Countdowns 0 and 1 apply on this visit, 3 on the third.
unsigned long CICDelayedFocus::Visit(void (*apply)(void* context, uint16_t focus), void* context) {
  unsigned long visiting = count, applied = 0;
  for (unsigned long i = 0; i < visiting; ++i) {
    sEntry e = entries[head];
    head = (head + 1) % kEntries;
    count--;
    if (e.countdown == 0 || --e.countdown == 0) {
      if (apply) apply(context, e.focus);
      applied++;
    } else {
      Queue(e.countdown, e.focus);  // back at the tail: a slot was just freed
    }
  }
  return applied;
}
