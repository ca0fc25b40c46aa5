// The host's reference for a processed preview of the camera pattern: hand
// values of the picture, and finding which frame a preview is.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/camera/pattern.h"

namespace {

using host::camera::ProcessedPattern;
using host::camera::ProcessedPatternFrame;

constexpr uint32_t kW = 64, kH = 48;

uint8_t Luma(std::vector<uint8_t> const& p, uint32_t x, uint32_t y) { return p[size_t{y} * kW + x]; }
uint8_t Chroma(std::vector<uint8_t> const& p, uint32_t x, uint32_t y) { return p[size_t{kW} * kH + size_t{y} * kW + x]; }

// The upper half's last bar is full scale (white: Y 235, Cb = Cr = 128),
// its first bar black (Y 16); the frame number's low byte (pixel 3 of line
// 0) lifts the second quad's green: frame 5 gives luma 17 there, frame 0 16.
TEST(ProcessedPattern, HandValuesOfTheBarsAndTheFrameNumber) {
  std::vector<uint8_t> const five = ProcessedPattern(5, kW, kH), zero = ProcessedPattern(0, kW, kH);
  ASSERT_EQ(five.size(), size_t{kW} * kH * 3 / 2);
  EXPECT_EQ(Luma(five, 60, 10), 235);
  EXPECT_EQ(Chroma(five, 60, 5), 128);
  EXPECT_EQ(Chroma(five, 61, 5), 128);
  EXPECT_EQ(Luma(five, 4, 10), 16);
  EXPECT_EQ(Luma(five, 2, 0), 17);
  EXPECT_EQ(Luma(five, 3, 1), 17);
  EXPECT_EQ(Luma(zero, 2, 0), 16);
  // Half the size: every other pixel of the whole picture.
  std::vector<uint8_t> const half = ProcessedPattern(5, kW / 2, kH / 2);
  ASSERT_EQ(half.size(), size_t{kW / 2} * (kH / 2) * 3 / 2);
  EXPECT_EQ(half[size_t{5} * (kW / 2) + 30], 235);
  EXPECT_TRUE(ProcessedPattern(5, 0, kH).empty());
}

// The frame number's low byte loses its two low bits to the 8-bit output
// and one more to the averaged greens: frames 36 to 43 give one picture,
// 35 and 44 others. The first frame of the range that matches is named.
TEST(ProcessedPattern, TheFrameAPreviewIsOrNone) {
  std::vector<uint8_t> p = ProcessedPattern(37, kW, kH);
  EXPECT_EQ(ProcessedPatternFrame(p.data(), p.size(), kW, kH, 0, 63), 36u);
  EXPECT_EQ(ProcessedPatternFrame(p.data(), p.size(), kW, kH, 37, 37), 37u);
  EXPECT_EQ(ProcessedPatternFrame(p.data(), p.size(), kW, kH, 43, 63), 43u);
  EXPECT_NE(ProcessedPattern(35, kW, kH), p);
  EXPECT_NE(ProcessedPattern(44, kW, kH), p);
  struct Case {
    char const* what;
    size_t size;
    uint32_t first, last;
  } const cases[] = {
      {"range past the frame's pictures", p.size(), 44, 63},
      {"range before the frame's pictures", p.size(), 0, 35},
      {"empty range", p.size(), 40, 30},
      {"a size short of the planes", p.size() - 1, 0, 63},
      {"a size past the planes", p.size() + 1, 0, 63},
  };
  for (Case const& c : cases)
    EXPECT_FALSE(ProcessedPatternFrame(p.data(), c.size, kW, kH, c.first, c.last).has_value()) << c.what;
  EXPECT_FALSE(ProcessedPatternFrame(nullptr, p.size(), kW, kH, 0, 63).has_value());
  EXPECT_FALSE(ProcessedPatternFrame(p.data(), p.size(), 0, kH, 0, 63).has_value());
  // One byte off in the chroma plane: no frame.
  p.back() ^= 1;
  EXPECT_FALSE(ProcessedPatternFrame(p.data(), p.size(), kW, kH, 0, 63).has_value());
}

// A sensor's frames of their own size (640 x 480): the preview of that size
// is the frame processed pixel for pixel (the last bar white at the far
// right), and it is no frame of the image's 64 x 48 pattern scaled up.
TEST(ProcessedPattern, ASensorsFramesOfTheirOwnSize) {
  camdev::PatternGeometry const vga{640, 480, 10};
  std::vector<uint8_t> const p = ProcessedPattern(37, 640, 480, vga);
  ASSERT_EQ(p.size(), size_t{640} * 480 * 3 / 2);
  EXPECT_EQ(p[size_t{100} * 640 + 630], 235);
  EXPECT_EQ(p[size_t{100} * 640 + 10], 16);
  EXPECT_EQ(ProcessedPatternFrame(p.data(), p.size(), 640, 480, 37, 37, vga), 37u);
  EXPECT_FALSE(ProcessedPatternFrame(p.data(), p.size(), 640, 480, 37, 37).has_value());
  EXPECT_NE(ProcessedPattern(37, 640, 480), p);
}

// One check made for a stream's previews finds the frames the one-off
// search finds, at the main job's 704 x 504 of 2112 x 1512 frames and
// scaled up; a wrong byte anywhere (a numbered one, the first row past the
// number, the chroma plane's first and last rows, the luma's last) is
// found, and a check of no size matches nothing.
TEST(ProcessedPattern, OneCheckForAStreamsPreviews) {
  struct Size {
    uint32_t width, height;
    camdev::PatternGeometry source;
  } const sizes[] = {{704, 504, {2112, 1512, 10}}, {128, 96, host::camera::kCameraPattern}, {kW, kH, {kW, kH, 10}}};
  for (Size const& z : sizes) {
    host::camera::ProcessedPatternCheck const check(z.width, z.height, z.source);
    for (uint32_t frame : {0u, 37u, 0x1234u}) {
      std::vector<uint8_t> p = ProcessedPattern(frame, z.width, z.height, z.source);
      ASSERT_EQ(check.Frame(p.data(), p.size(), frame, frame), frame) << z.width;
      EXPECT_EQ(check.Frame(p.data(), p.size(), 0, frame + 8),
                ProcessedPatternFrame(p.data(), p.size(), z.width, z.height, 0, frame + 8, z.source))
          << z.width;
      size_t const luma = size_t{z.width} * z.height;
      for (size_t at : {size_t{0}, size_t{1}, size_t{z.width / 2}, luma - 1, luma, luma + 1, p.size() - 1}) {
        p[at] ^= 0x10;
        EXPECT_FALSE(check.Frame(p.data(), p.size(), frame, frame).has_value()) << z.width << " byte " << at;
        p[at] ^= 0x10;
      }
      EXPECT_FALSE(check.Frame(p.data(), p.size() - 1, frame, frame).has_value());
      EXPECT_FALSE(check.Frame(p.data(), p.size(), frame + 1, frame).has_value());
    }
  }
  std::vector<uint8_t> const p = ProcessedPattern(3, kW, kH);
  EXPECT_FALSE(host::camera::ProcessedPatternCheck(0, kH).Frame(p.data(), p.size(), 0, 8).has_value());
  EXPECT_FALSE(host::camera::ProcessedPatternCheck(kW, kH).Frame(nullptr, p.size(), 0, 8).has_value());
}

}  // namespace
