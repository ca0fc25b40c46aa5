// The test-pattern sensor: its picture and the check later stages use on
// it, its frames on virtual time, and its start and stop over I2C.
#include "camera_devices/pattern_sensor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "isp/i2c.h"

namespace {

using camdev::PatternGeometry;
using camdev::PatternSensor;

TEST(CameraPatternSensor, PictureCarriesBarsARampAndTheFrameNumber) {
  PatternGeometry const g{64, 8, 10};
  std::vector<uint16_t> px(64 * 8);
  ASSERT_TRUE(camdev::RenderPattern(g, 0x01020304, px.data(), px.size()));
  // Frame number, high byte first, in the first four pixels.
  EXPECT_EQ(px[0], 0x01);
  EXPECT_EQ(px[3], 0x04);
  // Upper half: eight bars of 8 pixels, 0 to 1023 in seven steps.
  EXPECT_EQ(px[4], 0);
  EXPECT_EQ(px[8], 1023 / 7);
  EXPECT_EQ(px[63], 1023);
  EXPECT_EQ(px[64 + 0], 0);  // line 1: no number
  // Lower half: a ramp 0 .. 1023 across the line.
  EXPECT_EQ(px[4 * 64 + 0], 0);
  EXPECT_EQ(px[4 * 64 + 63], 1023);
  EXPECT_EQ(px[4 * 64 + 21], 21 * 1023 / 63);

  camdev::PatternCheck c = camdev::CheckPattern(g, px.data(), px.size());
  EXPECT_TRUE(c.ok) << c.Describe();
  EXPECT_EQ(c.frame, 0x01020304u);

  // One wrong pixel is found and named; a short or empty buffer fails.
  px[5 * 64 + 10] ^= 1;
  c = camdev::CheckPattern(g, px.data(), px.size());
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.firstBad, 5u * 64 + 10);
  EXPECT_EQ(c.Describe(), "frame 16909060: pixel 330 is 163, not 162");
  EXPECT_FALSE(camdev::CheckPattern(g, px.data(), px.size() - 1).ok);
  EXPECT_FALSE(camdev::CheckPattern(g, nullptr, px.size()).ok);
  EXPECT_FALSE(camdev::RenderPattern(g, 0, px.data(), 10));
  EXPECT_FALSE(camdev::RenderPattern(PatternGeometry{0, 0, 10}, 0, px.data(), px.size()));
  // 8-bit and 16-bit depths scale the full value.
  EXPECT_EQ(camdev::PatternPixel({64, 8, 8}, 0, 63, 0), 255);
  EXPECT_EQ(camdev::PatternPixel({64, 8, 16}, 0, 63, 7), 65535);
}

// A frame in memory with its lines a stride apart, from an odd address: a
// wrong pixel in each kind of line (the number's, the first line past it,
// the bars, the ramp, the last) is the first bad one named, whatever the
// stride; a stride short of a line or a size short of the last line fails.
TEST(CameraPatternSensor, LinesAStrideApartCheckedInPlace) {
  PatternGeometry const g{40, 10, 10};
  constexpr size_t kStride = 96;  // 80 bytes of pixels, then padding
  std::vector<uint16_t> px(size_t{g.width} * g.height);
  ASSERT_TRUE(camdev::RenderPattern(g, 0x00A0B0C0, px.data(), px.size()));
  std::vector<uint8_t> memory(1 + kStride * g.height, 0x5A);
  auto place = [&](std::vector<uint16_t> const& pixels) {
    for (uint32_t y = 0; y < g.height; ++y)
      std::memcpy(memory.data() + 1 + y * kStride, &pixels[size_t{y} * g.width], g.width * 2);
  };
  place(px);
  camdev::PatternCheck c = camdev::CheckPatternLines(g, memory.data() + 1, kStride, memory.size() - 1);
  EXPECT_TRUE(c.ok) << c.Describe();
  EXPECT_EQ(c.frame, 0x00A0B0C0u);
  struct Case {
    char const* what;
    uint32_t x, y;
  } const cases[] = {{"a number pixel's high bits", 2, 0}, {"line 0 past the number", 4, 0},
                     {"a bar", 17, 3},                    {"the ramp's first line", 0, 5},
                     {"the last pixel", 39, 9}};
  for (Case const& k : cases) {
    std::vector<uint16_t> wrong = px;
    size_t const at = size_t{k.y} * g.width + k.x;
    wrong[at] ^= 0x100;
    // A later wrong pixel is not the one named.
    if (k.y < 9) wrong.back() ^= 1;
    place(wrong);
    c = camdev::CheckPatternLines(g, memory.data() + 1, kStride, memory.size() - 1);
    EXPECT_FALSE(c.ok) << k.what;
    EXPECT_EQ(c.firstBad, at) << k.what;
    EXPECT_EQ(c.got, wrong[at]) << k.what;
    EXPECT_EQ(c.want, px[at]) << k.what;
    // The same frame as whole lines one after the other.
    camdev::PatternCheck const packed = camdev::CheckPattern(g, wrong.data(), wrong.size());
    EXPECT_EQ(packed.firstBad, at) << k.what;
  }
  place(px);
  size_t const least = kStride * (g.height - 1) + g.width * 2;
  EXPECT_TRUE(camdev::CheckPatternLines(g, memory.data() + 1, kStride, least).ok);
  EXPECT_FALSE(camdev::CheckPatternLines(g, memory.data() + 1, kStride, least - 1).ok);
  EXPECT_FALSE(camdev::CheckPatternLines(g, memory.data() + 1, g.width * 2 - 1, memory.size() - 1).ok);
  EXPECT_FALSE(camdev::CheckPatternLines(g, nullptr, kStride, memory.size()).ok);
  EXPECT_FALSE(camdev::CheckPatternLines(PatternGeometry{3, 10, 10}, memory.data(), kStride, memory.size()).ok);
  // One line: the number and the ramp.
  PatternGeometry const one{8, 1, 10};
  std::vector<uint16_t> line(8);
  ASSERT_TRUE(camdev::RenderPattern(one, 7, line.data(), line.size()));
  EXPECT_TRUE(camdev::CheckPattern(one, line.data(), line.size()).ok);
}

struct Recorder : camdev::FrameSink {
  struct Event {
    char kind;
    uint32_t frame;
    uint64_t ns;
    bool operator==(Event const&) const = default;
  };
  void FrameStart(uint32_t frame, uint64_t ns) override { events.push_back({'S', frame, ns}); }
  void FrameEnd(uint32_t frame, uint64_t ns, std::vector<uint16_t> const& pixels) override {
    events.push_back({'E', frame, ns});
    checks.push_back(camdev::CheckPattern(geometry, pixels.data(), pixels.size()));
  }
  PatternGeometry geometry;
  std::vector<Event> events;
  std::vector<camdev::PatternCheck> checks;
};

TEST(CameraPatternSensor, FramesFollowTheTimingOnVirtualTime) {
  // 1000 clocks a line, 100 lines a frame at 10 MHz: 10 ms frames, 6 ms
  // of read-out for 60 lines.
  PatternGeometry const g{16, 60, 10};
  PatternSensor s(g, {1000, 100, 10000000});
  EXPECT_EQ(s.FramePeriodNs(), 10000000u);
  EXPECT_EQ(s.ReadOutNs(), 6000000u);
  Recorder r;
  r.geometry = g;
  s.SetSink(&r);
  s.Advance(5000000);
  EXPECT_TRUE(r.events.empty());  // not streaming
  s.Start(5000000);
  s.Advance(26000000);
  std::vector<Recorder::Event> const want = {{'S', 0, 5000000},  {'E', 0, 11000000}, {'S', 1, 15000000},
                                             {'E', 1, 21000000}, {'S', 2, 25000000}};
  EXPECT_EQ(r.events, want);
  ASSERT_EQ(r.checks.size(), 2u);
  EXPECT_TRUE(r.checks[1].ok);
  EXPECT_EQ(r.checks[1].frame, 1u);

  // A stop cuts the open frame; a new start goes on numbering.
  s.Stop();
  s.Advance(40000000);
  EXPECT_EQ(r.events.size(), 5u);
  s.Start(40000000);
  s.Advance(46000000);
  EXPECT_EQ(r.events.back(), (Recorder::Event{'E', 3, 46000000}));
  EXPECT_EQ(r.checks.back().frame, 3u);
  EXPECT_EQ(s.FramesStarted(), 4u);
}

TEST(CameraPatternSensor, DefaultTimingIsTheDummyCoresTwoFramesASecond) {
  PatternSensor s({640, 480, 10}, {});
  EXPECT_EQ(s.FramePeriodNs(), 500000000u);
  EXPECT_EQ(s.ReadOutNs(), 2348ull * 480 * 1000000000 / 7663872);
}

TEST(CameraPatternSensor, StreamsWhileModeSelectIsOneOverI2c) {
  isp::I2cBus bus;
  isp::I2cRegisterSlave slave(2);
  bus.Attach(0x10, &slave);
  PatternSensor s({16, 8, 10}, {1000, 100, 10000000});
  s.Attach(slave);
  auto write = [&](uint16_t reg, uint8_t value) {
    ASSERT_TRUE(bus.Start(0x10, false));
    bus.Write(static_cast<uint8_t>(reg >> 8));
    bus.Write(static_cast<uint8_t>(reg));
    bus.Write(value);
    bus.Stop();
  };
  EXPECT_EQ(slave.Get(0x0000), 0xBE);
  EXPECT_EQ(slave.Get(0x0001), 0xEF);
  s.Advance(1000);
  write(0x0100, 1);
  EXPECT_TRUE(s.Streaming());
  Recorder r;
  r.geometry = {16, 8, 10};
  s.SetSink(&r);
  s.Advance(1000 + 10000000);
  EXPECT_EQ(r.events.front(), (Recorder::Event{'S', 0, 1000}));
  write(0x0100, 0);
  EXPECT_FALSE(s.Streaming());
  write(0x0101, 1);  // another register: nothing
  EXPECT_FALSE(s.Streaming());
}

}  // namespace
