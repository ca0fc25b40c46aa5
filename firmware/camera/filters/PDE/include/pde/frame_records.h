// The per-frame records the depth filter reads: the frame metadata, of
// which it reads only the capture's part (named fields, `FrameFieldsOf`),
// and the host metadata's section offsets. Reads go through bounded views:
// a field outside its buffer reads as absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/ic_meta_buffers.h"

class CBuffer;

namespace pde::meta {
// Frame metadata: the filter reads only the capture's part of the record
// (`FrameFieldsOf`); a record shorter than that part is not taken.
constexpr uint32_t kFrameMetaBytes = sizeof(sICFrameMeta);
// Host metadata.
constexpr uint32_t kReprocessDescriptor = 12, kSectionCount = 16, kGeneralSection = 20, kDepthSection = 196;
constexpr uint32_t kHostMetaHeader = 200;
// The general section's u32 whose low 24 bits are the frame number.
constexpr uint32_t kGeneralFrameNumber = 504;
constexpr uint32_t kNoRequest = sICFrameMeta::kNoDepthRequest;
}  // namespace pde::meta

namespace pde {

// A byte view of a buffer's first plane.
class View {
 public:
  View() = default;
  View(uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  explicit View(CBuffer const* buffer);
  bool Valid() const { return data_ != nullptr; }
  uint32_t Size() const { return size_; }
  uint8_t* Data() const { return data_; }
  bool Has(uint32_t offset, uint32_t bytes) const { return data_ && offset <= size_ && bytes <= size_ - offset; }
  template <typename T>
  T Get(uint32_t offset, T absent = T()) const {
    if (!Has(offset, sizeof(T))) return absent;
    T v;
    std::memcpy(&v, data_ + offset, sizeof v);
    return v;
  }
  // The section whose offset the u32 at `at` gives: `bytes` long, 4-aligned
  // and inside the view; null otherwise.
  uint8_t* Section(uint32_t at, uint32_t bytes) const;

 private:
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

// What the depth filter reads of a frame's metadata record, all of it
// from the capture's part:
// - the frame's channel and its start of frame on the ISP time code (the
//   projector-safety notice carries both);
// - the camera whose faces the filter looks up: the frame's own channel;
// - the front end's pixel format and packing of the frame's output;
// - the frame kind: the bracket mode of a bracketed capture's frame (255
//   outside one; kinds 11, 13 and 18 choose the depth path's GMC steps);
// - the sync word (its low 24 bits the pair's sync tag), written by a
//   synchronised pair;
// - the projector's sub-mode and probe mode (the frame's update), its
//   temperature and pattern type at the frame's start (the type is the
//   reference-group selector: 4 to 7 name groups 2, 1, 3, 4);
// - the depth request, colour camera's temperature, crop offsets,
//   face-source and crop-applied flags, and a rear frame's multi-pass
//   byte, focus word, crop values and line-fit counter, which the capture
//   keeps at their start values.
struct FrameFields {
  uint32_t channelWord = 0;
  uint64_t timestamp = 0;
  uint32_t roiCamera = 0;
  uint32_t pixelFormat = 0, packType = 0;
  uint32_t frameKind = 255;
  uint32_t syncWord = 0;
  uint32_t subMode = 0;
  int32_t probeMode = 0;
  float temperature = 0;
  uint32_t depthRequest = meta::kNoRequest;
  uint32_t groupSelector = 0;
  int16_t colourTemperature = 0;
  uint32_t cropX = 0, cropY = 0;
  bool faceSource = false, cropApplied = false;
  uint8_t multiPass = 0;
  uint32_t focusWord = 0;
  uint16_t cropValues[4] = {};  // x, y, width, height
  uint16_t gmsCounter = 0;
};
// The fields of the record in plane 0 of `buffer`; the defaults above
// without a buffer or when its plane is shorter than the capture's part.
FrameFields FrameFieldsOf(CBuffer const* buffer);

// Microseconds of ISP time code from `timeCode` to now (0 when now is not
// later or the frequency is unknown).
uint32_t MicrosSince(uint64_t timeCode);

}  // namespace pde
