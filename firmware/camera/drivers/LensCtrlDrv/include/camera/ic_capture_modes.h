// How the capture arms the sensor interface for the next frame: the main
// state machine's event for each streaming mode, and the output DMA's
// pixel format for each front-end pixel format.
#pragma once

#include <cstdint>

// The main state machine's arming events.
enum eICArmEvent : uint32_t {
  IC_EVENT_SKIP_FRAME = 8,
  IC_EVENT_STANDBY_FRAME = 9,
  IC_EVENT_DMA_FRAME = 10,
  IC_EVENT_OTF_FRAME = 11,
  IC_EVENT_DMA_OTF_FRAME = 12,
  IC_EVENT_SIF_DMA_FRAME = 13,
};

// The event of a streaming mode: 0 stand-by, 1 DMA, 4 DMA plus
// on-the-fly, 7 sensor-interface DMA, every other mode on-the-fly; skip
// the frame without a next metadata buffer; stand-by whenever the
// stream-control word asks for it (bits 4-7), or the zoom step forced it.
uint32_t CICArmEvent(uint32_t mode, bool nextMetadata, uint32_t streamControl, bool forceStandby = false);

// The output DMA's pixel format of a front-end pixel format; 0xFFFFFFFF
// for one it cannot write.
uint32_t CICDMAPixelFormat(uint32_t frontEndFormat);

// The capture's output descriptor word: byte 0 the Bayer first pixel,
// byte 1 the output mode, byte 2 the front end's pixel format, byte 3 the
// sensor's Bayer order, bits 32-35 the packing, 36-39 the compand type,
// bits 40-47 a flag, bit 48 compressed output.
struct sICOutputDescriptor {
  uint8_t firstPixel = 0, mode = 0, format = 0, bayerOrder = 0;
  uint8_t packing = 0, compand = 0, flag = 0;
  bool compressed = false;

  uint64_t Pack() const;
  static sICOutputDescriptor Unpack(uint64_t word);
  // The descriptor a stream starts with: mode 1, format 3, packing 1,
  // compand 0, flag 1, not compressed, the sensor's Bayer order and its
  // first pixel.
  static sICOutputDescriptor Reset(uint8_t bayerOrder);
};

// Focus updates that must land a number of frames later: each frame's
// visit applies the entries whose countdown is (or reaches) 0 and keeps
// the others, visiting only the entries queued when it started.
class CICDelayedFocus {
 public:
  static constexpr unsigned long kEntries = 16;
  // false (nothing queued) when the list is full.
  bool Queue(uint16_t countdown, uint16_t focus);
  // Applies through `apply(context, focus)`; the number applied.
  unsigned long Visit(void (*apply)(void* context, uint16_t focus), void* context);
  unsigned long Pending() const { return count; }
  void Flush() { head = count = 0; }

 private:
  struct sEntry {
    uint16_t countdown, focus;
  };
  sEntry entries[kEntries] = {};
  unsigned long head = 0, count = 0;
};
