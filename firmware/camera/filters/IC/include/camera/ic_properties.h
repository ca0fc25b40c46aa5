// The capture's own properties (the host's channel property write 0x0122
// and read 0x0123 reach them through the filter): the words and flags the
// filter keeps, the host metadata section toggle, the projector state and
// the sensor's bus. Properties that act on a device (sensor, actuators,
// strobe, projector, links) are the filter's, which owns the devices; an
// id with no effect here answers 0 and changes nothing.
#pragma once

#include <cstdint>

class CICHostMetaSections;

class CICProperties {
 public:
  static constexpr uint32_t kDummyBus = 0xFFFF;

  // The sections 0x0502 toggles and 0x050E lays out again (may be null);
  // `busCount` bounds the sensor bus of 0x0599.
  CICProperties(CICHostMetaSections* sections, unsigned long busCount) : sections(sections), busCount(busCount) {}

  // 0 for a handled or unknown property, -1 for a value refused (nothing
  // changed); a read stores the value in `*value`, which a write reads.
  int Access(uint32_t property, uint32_t* value, bool write);

  // The filter's stream-control word (0x0500, 1 at construction).
  uint32_t StreamControl() const { return streamControl; }
  uint32_t ProjectorState() const { return projectorState; }
  // 0x05A4: the projector's frame-skip (with a projector, 0x0509 sets it).
  uint32_t ProjectorFrameSkip() const { return words[20]; }
  uint32_t Bus() const { return bus; }
  bool OnDummyBus() const { return bus == kDummyBus; }
  // 0x0526 and 0x0527 (written only): the no-gel detection's threshold
  // (um) and its number of frames.
  uint32_t noGelThreshold = 0, noGelFrames = 0;
  // 0x0509: the frame-skipping intervals and their counter.
  uint32_t skipInterval = 0, secondSkipInterval = 0, skipCounter = 0;

 private:
  uint32_t* Word(uint32_t property);

  CICHostMetaSections* sections;
  unsigned long busCount;
  uint32_t streamControl = 1;
  uint32_t projectorState = 0;
  uint32_t bus = 0;
  // The plain words and flags (0x0503, 0x0507, 0x0521, 0x0530, 0x053A,
  // 0x053B, 0x053C and its companion, 0x053F, 0x0542, 0x0543, 0x0551,
  // 0x0571-0x0574, 0x05A0, 0x05A3, 0x05C1, 0x05C2, the projector's
  // control word 0x05A1, frame-skip 0x05A4 and flag 0x05C0, 0x050C, 0x0528).
  uint32_t words[25] = {};
};
