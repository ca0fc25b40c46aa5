// The test-pattern sensor: a known picture, the frame number in its first
// pixels, frames timed on virtual time, started and stopped over I2C.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace isp {
class I2cRegisterSlave;
}

namespace camdev {

struct PatternGeometry {
  uint32_t width = 640;
  uint32_t height = 480;
  uint32_t bits = 10;  // 8 to 16
};

// The pixels of line 0 that carry the frame number.
inline constexpr uint32_t kPatternNumberPixels = 4;

// The picture: frame number (high byte first) in pixels 0-3 of line 0;
// eight bars in the upper half; a ramp from 0 to full scale in the lower.
uint16_t PatternPixel(PatternGeometry const& g, uint32_t frame, uint32_t x, uint32_t y);
// Fills width x height pixels, line by line; false when `count` is short
// or the geometry is empty.
bool RenderPattern(PatternGeometry const& g, uint32_t frame, uint16_t* out, size_t count);

struct PatternCheck {
  bool ok = false;
  uint32_t frame = 0;      // the frame number the first pixels carry
  size_t firstBad = 0;     // index of the first pixel that differs
  uint16_t got = 0, want = 0;
  std::string Describe() const;
};
PatternCheck CheckPattern(PatternGeometry const& g, uint16_t const* pixels, size_t count);
// The same on a frame in memory whose lines lie `stride` bytes apart
// (`size` bytes in all, 16-bit pixels in the host's order, no alignment
// asked): each line compared whole against the pattern's, drawn once.
PatternCheck CheckPatternLines(PatternGeometry const& g, void const* lines, size_t stride, size_t size);

// What the sensor interface receives.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void FrameStart(uint32_t frame, uint64_t ns) = 0;
  virtual void FrameEnd(uint32_t frame, uint64_t ns, std::vector<uint16_t> const& pixels) = 0;
};

class PatternSensor {
 public:
  static constexpr uint16_t kChipId = 0xBEEF;
  static constexpr uint32_t kModeSelect = 0x0100;

  // By default the dummy core's frames: 2348-clock lines at 7,663,872 Hz,
  // 1632 lines, 500 ms a frame (2 frames a second).
  struct Timing {
    uint32_t lineLength = 2348;   // pixel clocks a line
    uint32_t frameLength = 1632;  // lines a frame
    uint32_t pixelClock = 7663872;
  };

  PatternSensor(PatternGeometry geometry, Timing timing);

  void SetSink(FrameSink* sink);
  // The I2C side: the id registers set, 0x0100 written 1 starts streaming
  // (at the time last advanced to), 0 stops it.
  void Attach(isp::I2cRegisterSlave& slave);

  void Start(uint64_t nowNs);
  void Stop();
  bool Streaming() const;
  // Moves virtual time on to `nowNs`, giving the sink every frame start and
  // end up to it, in time order.
  void Advance(uint64_t nowNs);

  // The picture seen through a lens out of focus: each frame blurred by a
  // box of the radius the function gives at the frame's end (0: sharp).
  void SetDefocus(std::function<int(uint64_t ns)> radius);

  uint64_t FramePeriodNs() const;
  uint64_t ReadOutNs() const;
  uint32_t FramesStarted() const;

 private:
  PatternGeometry geometry_;
  Timing timing_;
  mutable std::mutex mutex_;
  FrameSink* sink_ = nullptr;
  std::function<int(uint64_t)> defocus_;
  bool streaming_ = false;
  uint64_t now_ = 0;
  uint64_t origin_ = 0;   // start of frame 0
  uint32_t started_ = 0;  // frames whose start was given
  uint32_t ended_ = 0;    // frames whose end was given
};

}  // namespace camdev
