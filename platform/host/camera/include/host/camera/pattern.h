// The picture the camera image's sensor interfaces take as their frames
// (`camdev::RenderPattern`), small so that a stream costs little host time:
// the host checks the raw images that come back against it, and the
// previews against the same picture after the back end's processing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "camera_devices/pattern_sensor.h"

namespace host::camera {

constexpr camdev::PatternGeometry kCameraPattern{64, 48, 10};

// Pattern frame `frame` of `source` (the image's kCameraPattern, or a
// sensor's frames of its own size) as a two-plane preview of `width` x
// `height` (rows of `width` bytes): the luma plane, then the
// chroma plane (Cb, Cr pairs at half height). The back end's processing
// the image programs for a preview: each 2 x 2 Bayer quad made one colour
// (its two greens averaged), the 10 bits to 8, BT.601 video range, then
// scaled by the scaler's 16.16 steps, nearest pixel.
std::vector<uint8_t> ProcessedPattern(uint32_t frame, uint32_t width, uint32_t height,
                                      camdev::PatternGeometry const& source = kCameraPattern);

// The first pattern frame from `first` to `last` whose processed picture
// the `size` bytes of a preview of `width` x `height` are; none when no
// frame in the range matches byte for byte (or the size is not a
// preview's). The processed picture carries the frame number only to
// eight frames (frames 8m - 4 to 8m + 3 give one picture: the number's
// bits below 2 go with the 10 bits to 8, one more with the averaged
// greens), so a range of one frame checks that frame.
std::optional<uint32_t> ProcessedPatternFrame(uint8_t const* bytes, size_t size, uint32_t width, uint32_t height,
                                              uint32_t first, uint32_t last,
                                              camdev::PatternGeometry const& source = kCameraPattern);

// ProcessedPatternFrame for a stream of previews of one size and source:
// what no frame number reaches (every byte but the few that come from the
// number's quads) is worked out once, at construction; each preview is
// then compared with it, and only the number's bytes are worked out per
// frame of the range.
class ProcessedPatternCheck {
 public:
  ProcessedPatternCheck(uint32_t width, uint32_t height, camdev::PatternGeometry const& source = kCameraPattern);
  std::optional<uint32_t> Frame(uint8_t const* bytes, size_t size, uint32_t first, uint32_t last) const;
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  camdev::PatternGeometry const& source() const { return source_; }

 private:
  struct Numbered {
    size_t at;            // the byte's place in the preview
    uint32_t x, y;        // its quad's top-left pixel in the source
    uint8_t kind;         // 0 luma, 1 Cb, 2 Cr
  };
  uint32_t width_, height_;
  camdev::PatternGeometry source_;
  std::vector<uint8_t> fixed_;     // the preview; a numbered byte's value is any frame's
  std::vector<Numbered> numbered_;  // in preview order
};

}  // namespace host::camera
