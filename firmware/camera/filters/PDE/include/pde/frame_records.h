// The per-frame records the depth filter reads (byte offsets): the frame
// metadata capture writes and the host metadata's section offsets. Reads
// go through bounded views: a field outside its buffer reads as absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camera/ic_meta_buffers.h"

class CBuffer;

namespace pde::meta {
// Frame metadata.
constexpr uint32_t kChannelWord = 4, kTimestamp = 8, kPixelFormat = 114, kPackType = 116, kFrameKind = 312;
constexpr uint32_t kDepthRequest = 1564, kGroupSelector = 2628, kColourTemperature = 8006, kSyncWord = 8064;
constexpr uint32_t kCropX = 8100, kCropY = 8104, kTemperature = 10312;
// The projector's sub-mode and probe mode: the capture writes them in its
// part of the record, where the frame's update lands.
constexpr uint32_t kSubMode = offsetof(sICFrameMeta, projectorSubMode), kProbeMode = offsetof(sICFrameMeta, probeMode);
constexpr uint32_t kFrameMetaBytes = 10316;  // through the projector temperature
static_assert(sizeof(sICFrameMeta) <= kFrameMetaBytes, "the capture's part lies inside the bytes the filter checks");
// The four face-source flag bytes.
constexpr uint32_t kFaceSourceFlags[4] = {140, 314, 318, 7920};
// Host metadata.
constexpr uint32_t kReprocessDescriptor = 12, kSectionCount = 16, kGeneralSection = 20, kDepthSection = 196;
constexpr uint32_t kHostMetaHeader = 200;
// The general section's u32 whose low 24 bits are the frame number.
constexpr uint32_t kGeneralFrameNumber = 504;
constexpr uint32_t kNoRequest = 0xFFFFFFFF;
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

}  // namespace pde
