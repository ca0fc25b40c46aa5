// A lens's defocus and the luminance pyramid: the radius of a distance,
// the box blur worked by hand, the pyramid's level sizes and block means,
// and the test-pattern sensor's frames seen out of focus.
#include "camera_devices/defocus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "camera_devices/pattern_sensor.h"
#include "camera_devices/sensor_link.h"

namespace {

TEST(CameraDefocus, RadiusOfTheDistanceBetweenLensAndFocus) {
  struct {
    double lens, focus, spread;
    int radius;
  } const cases[] = {{140, 140, 10, 0}, {150, 140, 10, 1}, {100, 140, 10, 4}, {139, 140, 10, 0}, {0, 255, 20, 12},
                     {100, 140, 0, 0}};
  for (auto const& c : cases) EXPECT_EQ(camdev::DefocusRadius(c.lens, c.focus, c.spread), c.radius) << c.lens;
}

TEST(CameraDefocus, ABoxOfRadiusOneAveragesNineNeighbours) {
  // A single bright pixel in the middle of a 3 x 3 picture, edges repeated.
  std::vector<uint8_t> p = {0, 0, 0, 0, 90, 0, 0, 0, 0};
  camdev::BoxDefocus(p, 3, 3, 1);
  EXPECT_EQ(p, (std::vector<uint8_t>{10, 10, 10, 10, 10, 10, 10, 10, 10}));
  // A corner: its box repeats the edge pixels (4 of the 9 are the corner).
  std::vector<uint16_t> q = {90, 0, 0, 0, 0, 0, 0, 0, 0};
  camdev::BoxDefocus(q, 3, 3, 1);
  EXPECT_EQ(q[0], 40);
  EXPECT_EQ(q[8], 0);
  // Radius 0 changes nothing; a short buffer is left alone.
  std::vector<uint8_t> r = {1, 2, 3, 4};
  camdev::BoxDefocus(r, 2, 2, 0);
  camdev::BoxDefocus(r, 4, 4, 1);
  EXPECT_EQ(r, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// The box's sums against the sums taken pixel by pixel over the whole box
// (edges repeated), for radii from 1 to past the frame's sides, on a
// frame of varied values.
TEST(CameraDefocus, TheBoxIsTheMeanOfEveryPixelInItWhateverTheRadius) {
  uint32_t const w = 23, h = 17;
  std::vector<uint16_t> frame(size_t{w} * h);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>((i * 7919) % 1021);
  for (int r : {1, 2, 5, 11, 16, 40}) {
    std::vector<uint16_t> want(frame.size());
    int const W = static_cast<int>(w), H = static_cast<int>(h);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint64_t s = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            s += frame[size_t(std::clamp(y + dy, 0, H - 1)) * w + size_t(std::clamp(x + dx, 0, W - 1))];
        want[size_t(y) * w + size_t(x)] = static_cast<uint16_t>(s / (uint64_t(2 * r + 1) * uint64_t(2 * r + 1)));
      }
    std::vector<uint16_t> got = frame;
    camdev::BoxDefocus(got, w, h, r);
    EXPECT_EQ(got, want) << r;
  }
}

TEST(CameraDefocus, ThePyramidHalvesTheFrameThreeTimes) {
  std::vector<uint8_t> frame(1920 * 1080);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i % 251);
  auto const levels = camdev::LumaPyramid(frame, 1920, 1080);
  ASSERT_EQ(levels.size(), 3u);
  uint32_t const want[3][2] = {{960, 540}, {480, 270}, {240, 135}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(levels[k].width, want[k][0]);
    EXPECT_EQ(levels[k].height, want[k][1]);
    EXPECT_EQ(levels[k].pixels.size(), size_t{want[k][0]} * want[k][1]);
  }
  // Level 0 pixel (0, 0): the rounded mean of frame pixels 0, 1, 1920, 1921.
  uint32_t const s = frame[0] + frame[1] + frame[1920] + frame[1921];
  EXPECT_EQ(levels[0].pixels[0], (s + 2) / 4);
  // An odd size rounds up: 5 x 3 gives 3 x 2, 2 x 1, 1 x 1.
  auto const odd = camdev::LumaPyramid(std::vector<uint8_t>(15, 7), 5, 3);
  EXPECT_EQ(odd[0].width * 10 + odd[0].height, 32u);
  EXPECT_EQ(odd[1].width * 10 + odd[1].height, 21u);
  EXPECT_EQ(odd[2].width * 10 + odd[2].height, 11u);
  EXPECT_EQ(odd[2].pixels[0], 7);
}

struct Keep : camdev::FrameSink {
  std::vector<std::vector<uint16_t>> frames;
  void FrameStart(uint32_t, uint64_t) override {}
  void FrameEnd(uint32_t, uint64_t, std::vector<uint16_t> const& px) override { frames.push_back(px); }
};

TEST(CameraDefocus, ThePatternSensorSeesThroughALensOutOfFocus) {
  camdev::PatternGeometry const g{64, 8, 10};
  camdev::PatternSensor s(g, camdev::PatternSensor::Timing{});
  Keep sink;
  s.SetSink(&sink);
  // Sharp for the first frame, then a lens 30 away from focus (radius 3).
  s.SetDefocus([&](uint64_t ns) { return ns < s.FramePeriodNs() ? 0 : camdev::DefocusRadius(170, 140, 10); });
  s.Start(0);
  s.Advance(2 * s.FramePeriodNs() + 1);
  ASSERT_GE(sink.frames.size(), 2u);
  EXPECT_TRUE(camdev::CheckPattern(g, sink.frames[0].data(), sink.frames[0].size()).ok);
  std::vector<uint16_t> sharp(64 * 8);
  camdev::RenderPattern(g, 1, sharp.data(), sharp.size());
  EXPECT_NE(sink.frames[1], sharp);
  camdev::BoxDefocus(sharp, 64, 8, 3);
  EXPECT_EQ(sink.frames[1], sharp);
}

// The front end's frames through a lens out of focus: radius 0 gives the
// pattern itself; a larger radius blurs the frame the source gave by that
// box, and the focus energies over the bars fall with each step away from
// focus, so the sharpest frame is the one taken in focus. The radius is
// asked once a frame, for the frame's interface; a frame the source cannot
// give is not given.
TEST(CameraDefocus, TheFrontEndsFramesLoseSharpnessWithEveryStepAwayFromFocus) {
  camdev::PatternGeometry const g{64, 48, 10};
  int radius = 0, asked = 0;
  isp::FrontEnd::FrameSource const frames = camdev::DefocusedFrames(camdev::PatternFrames(g), [&](unsigned k) {
    ++asked;
    return k == 0 ? radius : 0;
  });
  // The bars' window: the upper half, below the frame number's line.
  uint32_t const start = 0 | 2u << 16, end = 64 | 24u << 16;
  uint64_t last = 0;
  for (int r : {0, 1, 2, 3, 5}) {
    radius = r;
    isp::FrontEndFrame f;
    ASSERT_TRUE(frames(0, 7, &f)) << r;
    ASSERT_EQ(f.pixels.size(), 64u * 48u);
    std::vector<uint16_t> want(64 * 48);
    camdev::RenderPattern(g, 7, want.data(), want.size());
    camdev::BoxDefocus(want, 64, 48, r);
    EXPECT_EQ(f.pixels, want) << "radius " << r;
    uint64_t const energy = isp::AfWindowSums(f, start, end).horizontal;
    if (r == 0) {
      EXPECT_TRUE(camdev::CheckPattern(g, f.pixels.data(), f.pixels.size()).ok);
      EXPECT_GT(energy, 0u);
    } else {
      EXPECT_LT(energy, last) << "radius " << r;
    }
    last = energy;
  }
  EXPECT_EQ(asked, 5);
  // The radius is the interface's own: another interface's frame stays sharp.
  isp::FrontEndFrame f;
  ASSERT_TRUE(frames(2, 7, &f));
  EXPECT_TRUE(camdev::CheckPattern(g, f.pixels.data(), f.pixels.size()).ok);
  isp::FrontEnd::FrameSource const none = camdev::DefocusedFrames({}, [&](unsigned) { return ++asked; });
  EXPECT_FALSE(none(0, 0, &f));
  EXPECT_EQ(asked, 6) << "no frame, no radius asked";
  isp::FrontEnd::FrameSource const sharp = camdev::DefocusedFrames(camdev::PatternFrames(g), {});
  ASSERT_TRUE(sharp(1, 3, &f));
  EXPECT_TRUE(camdev::CheckPattern(g, f.pixels.data(), f.pixels.size()).ok);
}

}  // namespace
