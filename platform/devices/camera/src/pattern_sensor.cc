/*
 * Draws a test picture, checks one that comes back, and plays a sensor that sends such pictures on
 * a simulated clock. Each picture carries its frame number in its first pixels, so the checker can
 * rebuild the picture it should be without being told the frame. Writes to the mode register start
 * and stop the stream; Advance then hands the sink each frame start and end that has fallen due.
 * The stream state is guarded by one mutex, which is released before the sink is called.
 */
#include "camera_devices/pattern_sensor.h"

#include "camera_devices/defocus.h"

#include <cstdio>
#include <cstring>

#include "isp/i2c.h"

namespace camdev {

namespace {
constexpr uint32_t kBars = 8;
constexpr uint32_t kNumberPixels = kPatternNumberPixels;

// Depths outside 8 to 16 are clamped, so full scale always holds a byte of the frame number and
// fits a 16-bit pixel. 10 bits give 1023.
uint32_t FullScale(PatternGeometry const& g) {
  uint32_t const bits = g.bits < 8 ? 8 : g.bits > 16 ? 16 : g.bits;
  return (1u << bits) - 1;
}
}  // namespace

// The top line begins with the frame number, one byte a pixel, highest byte first. Below it come
// bars in the upper half and a ramp in the lower half.
uint16_t PatternPixel(PatternGeometry const& g, uint32_t frame, uint32_t x, uint32_t y) {
  if (y == 0 && x < kNumberPixels) return static_cast<uint16_t>(frame >> (8 * (kNumberPixels - 1 - x)) & 0xFF);
  uint32_t const max = FullScale(g);
  if (y < g.height / 2) {
    // At width 800 and 10 bits, x = 350 lies in bar 3 and gets 3 * 1023 / 7 = 438. Bar 0 is black
    // and bar 7 full scale.
    uint32_t const bar = g.width ? x * kBars / g.width : 0;
    return static_cast<uint16_t>(bar * max / (kBars - 1));
  }
  // The 64-bit product keeps wide pictures from wrapping, and the width test avoids dividing by
  // zero. At width 1920 and 10 bits, x = 1919 gives 1023.
  return static_cast<uint16_t>(g.width > 1 ? uint64_t{x} * max / (g.width - 1) : 0);
}

bool RenderPattern(PatternGeometry const& g, uint32_t frame, uint16_t* out, size_t count) {
  size_t const need = size_t{g.width} * g.height;
  if (!out || need == 0 || count < need) return false;
  // A line past the first is the same as the line above it while both lie
  // in the same half (the bars, or the ramp): it is copied, not drawn again.
  for (uint32_t y = 0; y < g.height; ++y) {
    uint16_t* const line = out + size_t{y} * g.width;
    if (y >= 2 && (y < g.height / 2) == (y - 1 < g.height / 2)) {
      std::memcpy(line, line - g.width, sizeof *line * g.width);
      continue;
    }
    for (uint32_t x = 0; x < g.width; ++x) line[x] = PatternPixel(g, frame, x, y);
  }
  return true;
}

PatternCheck CheckPattern(PatternGeometry const& g, uint16_t const* pixels, size_t count) {
  size_t const need = size_t{g.width} * g.height;
  if (!pixels || count < need) {
    PatternCheck c;
    c.firstBad = 0;
    return c;
  }
  return CheckPatternLines(g, pixels, size_t{g.width} * sizeof *pixels, need * sizeof *pixels);
}

// The result is ok only if every pixel matches; otherwise it names the first that differs, counted
// without stride padding. Unusable input fails with firstBad 0.
PatternCheck CheckPatternLines(PatternGeometry const& g, void const* lines, size_t stride, size_t size) {
  PatternCheck c;
  size_t const lineBytes = size_t{g.width} * sizeof(uint16_t);
  // The last line needs no padding: width 100, height 10 and stride 256 ask for 9 * 256 + 200 =
  // 2504 bytes. Height 0 is refused before height - 1 could wrap.
  if (!lines || g.width < kNumberPixels || g.height == 0 || stride < lineBytes ||
      size < (size_t{g.height} - 1) * stride + lineBytes) {
    c.firstBad = 0;
    return c;
  }
  auto const* bytes = static_cast<uint8_t const*>(lines);
  auto pixel = [&](uint32_t x, uint32_t y) {
    uint16_t v;
    // The stride may be odd, so a pixel is copied out bytewise, not read through a 16-bit pointer.
    std::memcpy(&v, bytes + size_t{y} * stride + size_t{x} * sizeof v, sizeof v);
    return v;
  };
  // The number is taken from the picture itself, so ok means the picture agrees with the number it
  // carries. Whether that is the awaited frame is left to the caller, who can look at c.frame.
  for (uint32_t k = 0; k < kNumberPixels; ++k) c.frame = c.frame << 8 | (pixel(k, 0) & 0xFF);
  // The picture has three kinds of line: the first (the frame number, then
  // its half's), the bars' and the ramp's. Each is drawn once and every
  // line compared with its own whole; a pixel is looked at one by one only
  // in a line that differs, for the first that does.
  std::vector<uint16_t> want[3];
  auto drawn = [&](unsigned kind, uint32_t y) -> std::vector<uint16_t> const& {
    if (want[kind].empty()) {
      want[kind].resize(g.width);
      for (uint32_t x = 0; x < g.width; ++x) want[kind][x] = PatternPixel(g, c.frame, x, y);
    }
    return want[kind];
  };
  for (uint32_t y = 0; y < g.height; ++y) {
    std::vector<uint16_t> const& line = drawn(y == 0 ? 0 : y < g.height / 2 ? 1 : 2, y);
    uint8_t const* got = bytes + size_t{y} * stride;
    if (std::memcmp(got, line.data(), lineBytes) == 0) continue;
    for (uint32_t x = 0; x < g.width; ++x) {
      uint16_t const v = pixel(x, y);
      if (v == line[x]) continue;
      c.firstBad = size_t{y} * g.width + x;
      c.got = v;
      c.want = line[x];
      return c;
    }
  }
  c.ok = true;
  return c;
}

std::string PatternCheck::Describe() const {
  char text[96];
  if (ok) std::snprintf(text, sizeof text, "pattern of frame %u", frame);
  else std::snprintf(text, sizeof text, "frame %u: pixel %zu is %u, not %u", frame, firstBad, got, want);
  return text;
}

PatternSensor::PatternSensor(PatternGeometry geometry, Timing timing) : geometry_(geometry), timing_(timing) {}

void PatternSensor::SetSink(FrameSink* sink) {
  std::lock_guard lock(mutex_);
  sink_ = sink;
}

void PatternSensor::Attach(isp::I2cRegisterSlave& slave) {
  slave.Set(0x0000, static_cast<uint8_t>(kChipId >> 8));
  slave.Set(0x0001, static_cast<uint8_t>(kChipId));
  slave.OnRegisterWrite([this](uint32_t reg, uint8_t value) {
    if (reg != kModeSelect) return;
    if (value & 1) {
      uint64_t now;
      {
        // The lock must end before Start, which takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        now = now_;
      }
      Start(now);
    } else {
      Stop();
    }
  });
}

// Does nothing if already streaming, and never moves the clock back. The origin is set so that the
// next frame starts now: with 3 frames already started, a period of 10 and now at 100, the origin
// is 70 and frame 3 falls at 70 + 30.
void PatternSensor::Start(uint64_t nowNs) {
  std::lock_guard lock(mutex_);
  if (streaming_) return;
  streaming_ = true;
  now_ = nowNs > now_ ? nowNs : now_;
  // Frames go on numbering from where the last stream stopped.
  origin_ = now_ - uint64_t{started_} * FramePeriodNs();
  ended_ = started_;
}

void PatternSensor::Stop() {
  std::lock_guard lock(mutex_);
  // A frame whose read-out had not ended is cut: no end is given for it.
  streaming_ = false;
  ended_ = started_;
}

bool PatternSensor::Streaming() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

// A line length of 4000, 2500 lines and a 600 MHz clock give 16,666,666 ns. A zero clock gives 0,
// which Advance takes as no frames at all.
uint64_t PatternSensor::FramePeriodNs() const {
  if (timing_.pixelClock == 0) return 0;
  return uint64_t{timing_.lineLength} * timing_.frameLength * 1000000000ull / timing_.pixelClock;
}

uint64_t PatternSensor::ReadOutNs() const {
  if (timing_.pixelClock == 0) return 0;
  return uint64_t{timing_.lineLength} * geometry_.height * 1000000000ull / timing_.pixelClock;
}

uint32_t PatternSensor::FramesStarted() const {
  std::lock_guard lock(mutex_);
  return started_;
}

// Takes one event per turn, in time order, until the next one lies after nowNs. A large step
// therefore delivers every start and end it passes, each with its own due time.
void PatternSensor::Advance(uint64_t nowNs) {
  uint64_t const period = FramePeriodNs(), readOut = ReadOutNs();
  for (;;) {
    FrameSink* sink;
    uint32_t frame;
    uint64_t at;
    bool start;
    {
      std::lock_guard lock(mutex_);
      if (nowNs > now_) now_ = nowNs;
      if (!streaming_ || period == 0) return;
      uint64_t const nextStart = origin_ + uint64_t{started_} * period;
      uint64_t const nextEnd = origin_ + uint64_t{ended_} * period + readOut;
      // A start comes first if no frame is open or if it is due before the oldest open frame's
      // end; on a tie the end goes first. With period 10 and read-out 15, frame 1 starts at 10 and
      // frame 0 ends at 15.
      start = ended_ == started_ || nextStart < nextEnd;
      at = start ? nextStart : nextEnd;
      if (at > nowNs) return;
      frame = start ? started_++ : ended_++;
      sink = sink_;
    }
    // The event has been counted by now, so frames that pass without a sink still use up their
    // numbers.
    if (!sink) continue;
    if (start) {
      sink->FrameStart(frame, at);
    } else {
      std::vector<uint16_t> pixels(size_t{geometry_.width} * geometry_.height);
      RenderPattern(geometry_, frame, pixels.data(), pixels.size());
      std::function<int(uint64_t)> defocus;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock and called outside it, so the callback may itself use this sensor.
        defocus = defocus_;
      }
      if (defocus) BoxDefocus(pixels, geometry_.width, geometry_.height, defocus(at));
      sink->FrameEnd(frame, at, pixels);
    }
  }
}

void PatternSensor::SetDefocus(std::function<int(uint64_t)> radius) {
  std::lock_guard<std::mutex> lock(mutex_);
  defocus_ = std::move(radius);
}

}  // namespace camdev
