// The capture's arming events and DMA pixel formats.
#include "camera/ic_capture_modes.h"

// Maps the capture's mode and flags to an arming event, and a front-end format number to a DMA
// pixel format, without keeping state.
uint32_t CICArmEvent(uint32_t mode, bool nextMetadata, uint32_t streamControl, bool forceStandby) {
  uint32_t event;
  if (!nextMetadata) {
    event = eICArmSkipOneFrame;
  } else {
    switch (forceStandby ? 0 : mode) {
      case 0: event = eICArmStandby; break;
      case 1: event = eICArmDMA; break;
      case 4: event = eICArmDMAOTF; break;
      case 7: event = eICArmSifDMA; break;
      default: event = eICArmOTF; break;
    }
  }
  // Tested last, so any of bits 4 to 7 gives standby even when nextMetadata is false.
  if (streamControl & 0xF0) event = eICArmStandby;
  return event;
}

uint32_t CICDMAPixelFormat(uint32_t frontEndFormat) {
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  static constexpr uint32_t kFormats[16] = {0, 1, 2, 3, 9, kNone, kNone, 18, kNone, kNone, kNone, 16, kNone, kNone, 10, 4};
  return frontEndFormat < 16 ? kFormats[frontEndFormat] : kNone;
}
