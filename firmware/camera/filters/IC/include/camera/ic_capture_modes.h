// How the capture arms the sensor interface for the next frame: the main
// state machine's event for each streaming mode, and the output DMA's
// pixel format for each front-end pixel format.
#pragma once

#include <cstdint>

// The main state machine's arming events.
enum eICArmEvent : uint32_t {
  eICArmSkipOneFrame = 8,
  eICArmStandby = 9,
  eICArmDMA = 10,
  eICArmOTF = 11,
  eICArmDMAOTF = 12,
  eICArmSifDMA = 13,
};

// The event of a streaming mode: 0 stand-by, 1 DMA, 4 DMA plus
// on-the-fly, 7 sensor-interface DMA, every other mode on-the-fly; skip
// the frame without a next metadata buffer; stand-by whenever the
// stream-control word asks for it (bits 4-7), or the zoom step forced it.
uint32_t CICArmEvent(uint32_t mode, bool nextMetadata, uint32_t streamControl, bool forceStandby = false);

// The output DMA's pixel format of a front-end pixel format; 0xFFFFFFFF
// for one it cannot write.
uint32_t CICDMAPixelFormat(uint32_t frontEndFormat);
