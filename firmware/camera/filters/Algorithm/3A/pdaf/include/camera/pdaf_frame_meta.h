// The frame metadata record as the phase-detection filter and its channels
// read it (the phase-detection view of the frame's record, `sMetaData`, in
// the first plane of the metadata buffer of every input set): the
// frame's identity and time, the camera's place in a multi-camera group,
// binning, lens and flash state, crop, gains and light, the statistics
// windows the ISP measured, the shift map and the group's scale factors.
// Little-endian, laid out at the offsets asserted below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/pdaf_geometry.h"

namespace PDAF {

struct FrameMeta {
  uint32_t frameNumber;
  uint32_t exposureOffset;  // ISP time-code ticks added for the lens look-up
  uint64_t timeStamp;       // ISP time code of the frame
  uint8_t camera;
  uint8_t master;           // the master camera of a multi-camera group
  uint8_t binX, binY;       // binning factors minus 1
  uint8_t doNotUse[2];      // either set: the frame is not to be used
  uint8_t flashSequence;    // 0 to 6 (6: strobe)
  uint8_t lensFlag;
  uint16_t lensPos;
  int16_t lensGoal;
  uint8_t focusMapRequest, flashFocus, afState, shiftMapPresent;
  uint8_t shiftMapSecond;
  uint8_t reserved0[3];
  Rect crop;                // in binned pixels of the read-out window
  uint16_t gain[2];         // 8.8
  uint32_t extraGain;       // a gain
  uint32_t extraMultiplier; // 16.16
  uint32_t exposureUs;
  uint16_t lux;             // the capture's scene lux of the frame
  uint16_t sceneLevel;      // 8.8; no stage measures it: 0, read as dark
  int32_t scaleX, scaleY;   // 1/256
  Rect fpcWindow[2];
  Rect afeWindow[2];
  Rect afeExtra[2];
  uint32_t afeMode;         // the AFE vertical mode
  uint16_t shiftMapCorner[4];  // left, top, right, bottom
  uint16_t shiftMapKind;
  uint16_t reserved1;
  uint32_t shiftMapParam[3];
  float interCamScale[2];   // channel 1 to 0, channel 0 to 1
  uint32_t syncWord;        // bits 0-23 sync tag, bits 24-27 channels in sync
  uint32_t reserved2;
};
static_assert(offsetof(FrameMeta, camera) == 16 && offsetof(FrameMeta, lensPos) == 24);
static_assert(offsetof(FrameMeta, crop) == 36 && offsetof(FrameMeta, gain) == 52);
static_assert(offsetof(FrameMeta, lux) == 68 && offsetof(FrameMeta, fpcWindow) == 80);
static_assert(offsetof(FrameMeta, afeWindow) == 112 && offsetof(FrameMeta, afeExtra) == 144);
static_assert(offsetof(FrameMeta, afeMode) == 176 && offsetof(FrameMeta, shiftMapCorner) == 180);
static_assert(offsetof(FrameMeta, shiftMapParam) == 192 && offsetof(FrameMeta, interCamScale) == 204);
static_assert(offsetof(FrameMeta, syncWord) == 212 && sizeof(FrameMeta) == 224);

// The view's place in the frame's record (`sMetaData`, camera/frame_meta.h:
// the reserved bytes behind its focus part, byte 5,400 to 5,623) and the
// record's size; the algorithm control, which writes the view, checks both
// against the record.
constexpr uint64_t kFrameMetaOffset = 5400, kFrameRecordSize = 10744;

// The view in a frame's record in a plane; null when the plane is shorter
// than the record.
inline FrameMeta* FrameMetaIn(void* plane, uint64_t size) {
  return plane && size >= kFrameRecordSize ? reinterpret_cast<FrameMeta*>(static_cast<uint8_t*>(plane) + kFrameMetaOffset)
                                           : nullptr;
}

}  // namespace PDAF
