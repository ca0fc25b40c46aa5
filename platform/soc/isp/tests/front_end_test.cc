// The front end's model: status bits written one to clear and lines that
// follow status & enable & mask; a sensor interface's frame in synthetic
// and fake-synced mode (its bits in order, the time code latched, busy
// bits, source done); the output DMA clipped to its programmed size, its
// region and its stride, nothing written outside the memory it was given; the RGB
// histogram, the thumbnail and the shading-table read of a fed frame; the
// LTM statistics and the local LUT read; the keypoint detector.
#include "isp/front_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "isp/isp_hardware.h"
#include "simcore/core.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kMemory = 0x50000000ull;

class FrontEndModel : public ::testing::Test {
 protected:
  FrontEndModel() : memory(0x4000, 0xEE) {
    EXPECT_TRUE(hw.Attach(bus));
    hw.Connect(&core);
    fe.Connect(&core);
    fe.SetMemory([this](uint64_t address, uint64_t length) -> uint8_t* {
      if (address < kMemory || address - kMemory > memory.size() || length > memory.size() - (address - kMemory))
        return nullptr;
      return memory.data() + (address - kMemory);
    });
    fe.SetFrameSource([](unsigned, uint32_t frame, isp::FrontEndFrame* out) {
      out->width = 8;
      out->height = 4;
      out->pixels.clear();
      for (uint32_t i = 0; i < 32; ++i) out->pixels.push_back(static_cast<uint16_t>(0x100 * frame + i));
      return true;
    });
    fe.SetTiming(100, 400);
  }
  ~FrontEndModel() override {
    hw.Connect(nullptr);
    fe.Connect(nullptr);
  }
  void Write(uint64_t offset, uint32_t v, uint64_t bank = isp::kPipe0) { bus.Write(bank + offset, 4, &v); }
  uint32_t Read(uint64_t offset) {
    uint32_t v = 0;
    bus.Read(isp::kPipe0 + offset, 4, &v);
    return v;
  }
  // Sensor interface 0's output DMA: enabled, RAW16, base, stride, size.
  void OutputDma(uint64_t bank, uint32_t format, uint64_t address, uint32_t stride, uint32_t w, uint32_t h) {
    Write(0x7862C + 0x10, format << 8, bank);
    Write(0x7862C + 0x14, static_cast<uint32_t>(address), bank);
    Write(0x7862C + 0x18, stride, bank);
    Write(0x7862C + 0x20, w | h << 16, bank);
    Write(0x7862C, 1, bank);
  }
  std::vector<std::pair<unsigned, bool>> lines;
  std::vector<uint8_t> memory;
  isp::IspHardware hw{[this](unsigned line, bool level) { lines.emplace_back(line, level); }};
  isp::FrontEnd fe{hw, [this](unsigned line, bool level) { lines.emplace_back(line, level); }};
  soc::Bus bus;
  simcore::Core core;
};

TEST_F(FrontEndModel, StatusIsWrittenOneToClearAndLinesFollowTheEnables) {
  Write(0x350, 0x6010);  // source 14's bits on line 42
  hw.pipe0.Poke<uint32_t>(0x354, 0);
  fe.FrameStart(0);  // not armed: bit 10 only (source 1's, line 33, not enabled)
  EXPECT_EQ(Read(0x354), 1u << 10);
  EXPECT_TRUE(lines.empty());
  Write(0x350, 0x6010 | 0x400);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(33u, true));
  Write(0x354, 0x400);
  EXPECT_EQ(Read(0x354), 0u);
  EXPECT_EQ(lines.back(), std::make_pair(33u, false));
  // Nothing more happened: no busy bits, no done.
  EXPECT_EQ(Read(0x348), 0u);
  EXPECT_EQ(Read(0x088), 0u);
}

TEST_F(FrontEndModel, ASyntheticFrameRaisesItsBitsInOrderAndWritesThePixels) {
  OutputDma(isp::kPipe1, 4, kMemory + 0x40, 64, 8, 4);
  hw.pipe1.Poke<uint32_t>(0x1C000 + 0x441C, 1u << 31);  // AE window 0 of unit 0
  Write(0x16C, 0x1 | 0x2 | 1u << 8 | 1u << 10);        // go, bank 1, 564 and 566
  EXPECT_EQ(Read(0x16C), 1u);                             // armed
  core.AdvanceClock(100);
  EXPECT_EQ(Read(0x354), 1u << 2);
  EXPECT_EQ(Read(0x348), 1u);
  EXPECT_EQ(Read(0x34C), 0x1F0u);
  uint64_t const latched = uint64_t{Read(0xDC)} << 32 | Read(0xD8);
  EXPECT_EQ(latched, hw.TimeCode());
  core.AdvanceClock(400);
  std::vector<std::pair<uint64_t, uint32_t>> order;
  for (isp::FrontEndEvent const& e : fe.Events()) order.emplace_back(e.what == "dma" ? 1 : e.offset, e.bits);
  EXPECT_EQ(order, (std::vector<std::pair<uint64_t, uint32_t>>{{0x354, 1u << 2},
                                                                 {0x354, 1u << 3},
                                                                 {1, 64 * 3 + 16},
                                                                 {0x36C, 1u << 16},
                                                                 {0x374, 1u << 30},
                                                                 {0x068, 1u << 6},
                                                                 {0x354, 1u << 4},
                                                                 {0x088, 1u}}));
  EXPECT_EQ(Read(0x16C), 0u);
  EXPECT_EQ(Read(0x088), 1u);
  EXPECT_EQ(Read(0x348), 0u);
  EXPECT_EQ(Read(0x34C), 0u);
  // Rows of 8 RAW16 pixels, 64 bytes apart; the bytes between untouched.
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      uint8_t const* p = &memory[0x40 + y * 64 + x * 2];
      EXPECT_EQ(p[0] | p[1] << 8, static_cast<int>(y * 8 + x)) << x << "," << y;
    }
    EXPECT_EQ(memory[0x40 + y * 64 + 16], 0xEE);
  }
  EXPECT_EQ(memory[0x3F], 0xEE);
  EXPECT_EQ(fe.FramesWritten(0), 1u);
}

TEST_F(FrontEndModel, TheOutputDmaIsClippedToItsSizeAndStrideAndStaysInItsMemory) {
  struct Case {
    uint32_t format, stride, w, h;
    uint64_t address;
    bool written;
    uint64_t lastByte;  // offset of the last byte written from the address
    uint32_t region;    // the region's size (width | height << 16; 0: none)
  };
  Case const cases[] = {
      {4, 64, 4, 2, kMemory, true, 64 + 7, 0},                  // a smaller window
      {4, 64, 100, 100, kMemory, true, 3 * 64 + 15, 0},         // larger than the frame: the frame's
      {0, 64, 8, 4, kMemory, true, 3 * 64 + 7, 0},              // RAW8: one byte a pixel
      {4, 64, 8, 4, kMemory, true, 64 + 15, 8 | 2u << 16},      // the region's two lines
      {4, 64, 8, 4, kMemory, true, 3 * 64 + 3, 2 | 0u << 16},   // the region's two pixels a line
      {4, 64, 8, 2, kMemory, true, 64 + 15, 8 | 4u << 16},      // a region past the size: the size's
      {4, 0x40, 8, 4, kMemory + 0x4000 - 0x80, false, 0, 0},    // runs past the memory
      {4, 64, 8, 4, 0x10000000, false, 0, 0},                   // not memory at all
      {4, 0, 8, 4, kMemory, false, 0, 0},                       // stride 0: nothing
  };
  for (Case const& c : cases) {
    std::fill(memory.begin(), memory.end(), 0xEE);
    fe.ClearEvents();
    Write(0x7862C + 0x30, c.region);
    OutputDma(isp::kPipe0, c.format, c.address, c.stride, c.w, c.h);
    Write(0x16C, 1);
    core.AdvanceClock(500);
    EXPECT_EQ(Read(0x088) & 1, 1u);  // the frame ends whatever the DMA did
    Write(0x088, 1);
    if (c.written) {
      size_t last = 0;
      for (size_t i = 0; i < memory.size(); ++i)
        if (memory[i] != 0xEE) last = i;
      EXPECT_EQ(last, c.lastByte) << c.w;
    } else {
      for (uint8_t b : memory) ASSERT_EQ(b, 0xEE);
    }
  }
  EXPECT_EQ(fe.Violations().size(), 2u);
}

TEST_F(FrontEndModel, AFakeSyncedGoWritesTheFrameAndSourceDoneWithoutFrameBits) {
  fe.SetLinkMode(0, isp::FrontEnd::LinkMode::kFakeSynced);
  OutputDma(isp::kPipe0, 4, kMemory, 64, 8, 4);
  Write(0x16C, 1 | 1u << 8);
  core.AdvanceClock(499);
  EXPECT_EQ(Read(0x088), 0u);
  core.AdvanceClock(1);
  EXPECT_EQ(Read(0x088), 1u);
  EXPECT_EQ(Read(0x354), 0u);  // no 2, 3 or 4
  EXPECT_EQ(Read(0x374), 1u << 30);
  EXPECT_EQ(Read(0x068), 1u << 6);
  EXPECT_EQ(memory[2], 1);
  // A second go: the next frame.
  Write(0x088, 1);
  Write(0x16C, 1);
  core.AdvanceClock(500);
  EXPECT_EQ(memory[0] | memory[1] << 8, 0x100);
}

// A free-running interface's sensor keeps streaming between gos: after a
// frame (a go at 0: start 100, end 500) the next frames pass un-armed at
// the same pace (bits 2 and 10 at the start, 3 at the end, nothing written,
// no source done) until a go comes; a go during one drops its end. Each
// case: free-running or not, when the next go comes (0: none), the status
// events after the first frame's end ("t:bits" per event, t from the end),
// and the frame number the next written frame carries.
// Vision unit 0 takes a frame whose go names destination 570 (bit 14):
// its resizer's output picture sampled from the frame, then source 54's
// done bit (0x070 bit 2) on line 79; a go without it leaves the unit idle.
TEST_F(FrontEndModel, AGoToTheVisionUnitWritesItsResizedPictureAndRaisesItsDone) {
  constexpr uint64_t kRes = 0x5C000 + 0x3B0, kOut = 0x5C000 + 0x1D08C;
  Write(0x06C, 1u << 2);
  // The resizer's source is the frame halved (4 x 2); start 1 pixel in,
  // one source pixel a step; a 2 x 2 RAW16 output, rows 64 bytes apart.
  Write(kRes + 0x04, 4 | 2u << 16);
  Write(kRes + 0x0C, 8);
  Write(kRes + 0x14, 0x10000);
  Write(kRes + 0x18, 0x10000);
  Write(kOut + 0x10, 4u << 8);
  Write(kOut + 0x14, static_cast<uint32_t>(kMemory + 0x100));
  Write(kOut + 0x18, 64);
  Write(kOut + 0x20, 2 | 2u << 16);
  Write(kOut, 1);
  Write(0x16C, 1);  // no destination 570: the unit stays idle
  core.AdvanceClock(500);
  EXPECT_EQ(Read(0x070), 0u);
  EXPECT_EQ(memory[0x100], 0xEE);
  Write(0x088, 1);
  Write(0x16C, 1 | 1u << 14);
  core.AdvanceClock(500);
  EXPECT_EQ(Read(0x070), 1u << 2);
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::make_pair(79u, true)), lines.end());
  // Frame 1's pixels are 0x100 + y * 8 + x: source pixels (1, 0), (2, 0),
  // (1, 1), (2, 1) are the frame's (2, 0), (4, 0), (2, 2), (4, 2).
  auto px = [&](uint32_t x, uint32_t y) { return memory[0x100 + y * 64 + 2 * x] | memory[0x101 + y * 64 + 2 * x] << 8; };
  EXPECT_EQ(px(0, 0), 0x102);
  EXPECT_EQ(px(1, 0), 0x104);
  EXPECT_EQ(px(0, 1), 0x112);
  EXPECT_EQ(px(1, 1), 0x114);
  EXPECT_EQ(memory[0x104], 0xEE);
  Write(0x070, 1u << 2);  // one to clear: the line goes down
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::make_pair(79u, false));
  // An output outside the memory: nothing written, the done still raised.
  Write(kOut + 0x14, 0x10000000);
  Write(0x088, 1);
  Write(0x16C, 1 | 1u << 14);
  core.AdvanceClock(500);
  EXPECT_EQ(Read(0x070), 1u << 2);
  ASSERT_EQ(fe.Violations().size(), 1u);
  EXPECT_EQ(fe.Violations()[0].what, "vision unit 0 output DMA");
}

struct FreeRunCase {
  char const* name;
  bool freeRunning;
  uint64_t goAt;
  char const* events;
  uint32_t nextFrame;
};

void PrintTo(FreeRunCase const& c, std::ostream* os) { *os << c.name; }

class FrontEndFreeRun : public FrontEndModel, public ::testing::WithParamInterface<FreeRunCase> {};

TEST_P(FrontEndFreeRun, AStreamingSensorsFramesPassUnarmedUntilTheNextGo) {
  FreeRunCase const c = GetParam();
  fe.SetFreeRunning(0, c.freeRunning);
  OutputDma(isp::kPipe0, 4, kMemory, 64, 8, 4);
  Write(0x16C, 1);
  core.AdvanceClock(500);
  ASSERT_EQ(fe.FramesWritten(0), 1u);
  fe.ClearEvents();
  uint64_t const end = core.Now();
  if (c.goAt) {
    core.AdvanceClock(c.goAt);
    Write(0x088, 1);
    Write(0x16C, 1);
  }
  core.AdvanceClock(1500 - c.goAt);
  std::string got;
  uint32_t latched = 0;
  for (isp::FrontEndEvent const& e : fe.Events()) {
    if (e.what == "status" && e.offset != 0x354) continue;
    if (!got.empty()) got += ' ';
    got += std::to_string(e.time - end);
    got += ':';
    got += e.what == "status" ? std::to_string(e.bits) : e.what;
    if (e.what == "status" && (e.bits & 1u << 2)) latched = Read(0xD8);
  }
  EXPECT_EQ(got, c.events);
  if (std::string(c.events).find(":1028") != std::string::npos) {
    EXPECT_NE(latched, 0u) << "an un-armed frame's start latches the time code";
  }
  // The next written frame is the sensor's frame of that moment.
  Write(0x088, 1);
  Write(0x16C, 1);
  core.AdvanceClock(500);
  EXPECT_EQ(memory[0] | memory[1] << 8, static_cast<int>(0x100 * c.nextFrame));
}

INSTANTIATE_TEST_SUITE_P(
    FreeRun, FrontEndFreeRun,
    ::testing::Values(FreeRunCase{"NotFreeRunningNothingComesWithoutAGo", false, 0, "", 1},
                      FreeRunCase{"FreeRunningFramesPassUnarmed", true, 0,
                                  "100:1028 500:8 600:1028 1000:8 1100:1028 1500:8", 4},
                      FreeRunCase{"AGoBeforeTheNextStartArmsIt", true, 50,
                                  "150:4 550:8 550:dma 550:16 550:done 650:1028 1050:8 1150:1028", 3},
                      FreeRunCase{"AGoDuringAnUnarmedFrameDropsItsEnd", true, 300,
                                  "100:1028 400:4 800:8 800:dma 800:16 800:done 900:1028 1300:8 1400:1028", 3}),
    [](::testing::TestParamInfo<FreeRunCase> const& i) { return std::string(i.param.name); });

// A sensor free-running while its stream register says so: the frame that
// started before its stream went off ends (a stop that unarmed the
// interface still sees it), and no frame starts after it.
TEST_F(FrontEndModel, AFreeRunningSensorStopsWithItsStream) {
  bool streaming = true;
  fe.SetFreeRunning(0, [&streaming] { return streaming; });
  OutputDma(isp::kPipe0, 4, kMemory, 64, 8, 4);
  Write(0x16C, 1);
  core.AdvanceClock(500);
  fe.ClearEvents();
  uint64_t const end = core.Now();
  core.AdvanceClock(700);
  streaming = false;
  core.AdvanceClock(1300);
  std::string got;
  for (isp::FrontEndEvent const& e : fe.Events())
    if (e.what == "status" && e.offset == 0x354) {
      if (!got.empty()) got += ' ';
      got += std::to_string(e.time - end);
      got += ':';
      got += std::to_string(e.bits);
    }
  EXPECT_EQ(got, "100:1028 500:8 600:1028 1000:8");
  // Streaming again with a go: the interface's frames as before.
  streaming = true;
  Write(0x088, 1);
  Write(0x16C, 1);
  core.AdvanceClock(500);
  EXPECT_EQ(fe.FramesWritten(0), 2u);
}

}  // namespace

namespace {

// A flat Bayer field: red 400, greens 800, blue 200.
uint16_t FlatPixel(uint32_t x, uint32_t y) {
  if (x % 2 == 0 && y % 2 == 0) return 400;
  return x % 2 && y % 2 ? 200 : 800;
}

// The tile statistics of a frame against sums worked from the pattern:
// tiles cut by the interval, the last ones short, clipped to the frame.
TEST(FrontEndStatistics, TileSumsCoverTheRegionTileByTile) {
  isp::FrontEndFrame f{16, 8, std::vector<uint16_t>(128)};
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) f.pixels[y * 16 + x] = FlatPixel(x, y);
  auto word = [](std::vector<uint8_t> const& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  struct Case {
    char const* what;
    uint32_t region0, region1, interval;
    size_t tiles;
    uint32_t firstQuads, lastQuads;
  } const cases[] = {
      {"4 x 2 tiles of 4 x 4", 0, 16 | 8u << 16, 4 | 4u << 16, 8, 4, 4},
      {"the last column short", 0, 14 | 8u << 16, 4 | 8u << 16, 4, 8, 4},
      {"one tile past the frame", 0, 32 | 16u << 16, 32 | 16u << 16, 1, 32, 32},
      {"an offset region", 4 | 2u << 16, 12 | 6u << 16, 8 | 4u << 16, 1, 8, 8},
      {"no interval", 0, 16 | 8u << 16, 0, 0, 0, 0},
      {"an empty region", 8 | 4u << 16, 8 | 4u << 16, 4 | 4u << 16, 0, 0, 0},
  };
  for (Case const& c : cases) {
    auto reg = [&c](uint64_t offset) -> uint32_t {
      return offset == 0x4480 ? c.region0 : offset == 0x4484 ? c.region1 : offset == 0x4488 ? c.interval : 0;
    };
    std::vector<uint8_t> const b = isp::TileStatistics(f, reg);
    ASSERT_EQ(b.size(), c.tiles * 64) << c.what;
    if (!c.tiles) continue;
    for (size_t t : {size_t{0}, c.tiles - 1}) {
      uint32_t const quads = t ? c.lastQuads : c.firstQuads;
      for (unsigned filter = 0; filter < 4; ++filter) {
        EXPECT_EQ(word(b, 64 * t + 4 * filter), 400 * quads) << c.what << " tile " << t;
        EXPECT_EQ(word(b, 64 * t + 16 + 4 * filter), 800 * quads) << c.what;
        EXPECT_EQ(word(b, 64 * t + 32 + 4 * filter), 200 * quads) << c.what;
        EXPECT_EQ(word(b, 64 * t + 48 + 4 * filter), quads) << c.what;
      }
    }
  }
  // The second filter's second sum is the quads' luma by the first colour
  // matrix's luma row; the other filters keep the green.
  struct Weights {
    char const* what;
    uint32_t wR, wG, wB;
    uint32_t luma;  // of a quad (400, 800, 200)
  } const weights[] = {
      {"BT.601 weights", 1225, 2404, 467, (400 * 1225 + 800 * 2404 + 200 * 467) / 4096},
      {"red and blue alike", 1, 0, 1, 300},
      {"a negative weight", 0xFFFF, 2, 0, 1200},  // (-400 + 1600) / 1
      {"no weights: the green", 0, 0, 0, 800},
  };
  for (Weights const& w : weights) {
    auto reg = [&w](uint64_t offset) -> uint32_t {
      switch (offset) {
        case 0x4484: return 16 | 8u << 16;
        case 0x4488: return 16 | 8u << 16;
        case 0x4068: return w.wR;
        case 0x406C: return w.wG;
        case 0x4070: return w.wB;
        default: return 0;
      }
    };
    std::vector<uint8_t> const b = isp::TileStatistics(f, reg);
    ASSERT_EQ(b.size(), 64u) << w.what;
    EXPECT_NEAR(word(b, 16 + 4), 32.0 * w.luma, 32.0) << w.what;
    for (unsigned filter : {0u, 2u, 3u}) EXPECT_EQ(word(b, 16 + 4 * filter), 800u * 32) << w.what;
    EXPECT_EQ(word(b, 4), 400u * 32) << w.what;
    EXPECT_EQ(word(b, 32 + 4), 200u * 32) << w.what;
  }
  // A frame whose pixels do not fill it gives nothing.
  isp::FrontEndFrame const shortFrame{16, 8, std::vector<uint16_t>(10)};
  EXPECT_TRUE(isp::TileStatistics(shortFrame, [](uint64_t o) -> uint32_t {
                return o == 0x4484 ? 16 | 8u << 16 : o == 0x4488 ? 4 | 4u << 16 : 0;
              }).empty());
}

// The AE/AWB sums against a reference worked from the pattern itself.
TEST(FrontEndStatistics, AeAwbSumsOfFlatAndBarPatternsClippedToTheFrame) {
  auto flat = [](uint32_t w, uint32_t h) {
    isp::FrontEndFrame f{w, h, std::vector<uint16_t>(size_t{w} * h)};
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) f.pixels[size_t{y} * w + x] = FlatPixel(x, y);
    return f;
  };
  isp::FrontEndFrame const f = flat(64, 32);
  auto word = [](uint32_t x, uint32_t y) { return x | y << 16; };
  isp::AeAwbSums s = isp::AeAwbWindowSums(f, word(8, 4), word(40, 20));
  EXPECT_EQ(s.count, 16u * 8u);
  EXPECT_EQ(s.red, 400u * s.count);
  EXPECT_EQ(s.green, 800u * s.count);
  EXPECT_EQ(s.blue, 200u * s.count);
  // A window past the frame stops at its edge; an empty one sums nothing.
  s = isp::AeAwbWindowSums(f, word(60, 28), word(8000, 8000));
  EXPECT_EQ(s.count, 2u * 2u);
  s = isp::AeAwbWindowSums(f, word(10, 10), word(10, 30));
  EXPECT_EQ(s.count, 0u);
  s = isp::AeAwbWindowSums(isp::FrontEndFrame{64, 32, {}}, word(0, 0), word(64, 32));  // no pixels
  EXPECT_EQ(s.count, 0u);
  // Vertical bars: red columns 0-15 at 1000, the rest at 0.
  isp::FrontEndFrame bars = f;
  for (uint32_t y = 0; y < 32; y += 2)
    for (uint32_t x = 0; x < 64; x += 2) bars.pixels[size_t{y} * 64 + x] = x < 16 ? 1000 : 0;
  s = isp::AeAwbWindowSums(bars, word(0, 0), word(32, 32));
  EXPECT_EQ(s.count, 16u * 16u);
  EXPECT_EQ(s.red, 1000u * 8u * 16u);
}

TEST_F(FrontEndModel, AFedFrameWritesItsEnabledWindowsResultsInTheGosBank) {
  fe.SetFrameSource([](unsigned, uint32_t, isp::FrontEndFrame* out) {
    out->width = 16;
    out->height = 8;
    out->pixels.assign(128, 0);
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 16; ++x) out->pixels[y * 16 + x] = FlatPixel(x, y);
    return true;
  });
  uint64_t const block = 0x28000;  // unit 1
  hw.pipe1.Poke<uint32_t>(block + 0x441C + 4 * 2, 1u << 31);
  hw.pipe1.Poke<uint32_t>(block + 0x443C + 4 * 2, 0);
  hw.pipe1.Poke<uint32_t>(block + 0x445C + 4 * 2, 8 | 8u << 16);
  hw.pipe1.Poke<uint32_t>(block + 0x4A00 + 16 * 2, 0xDEAD);  // word 0: cleared
  hw.pipe1.Poke<uint32_t>(block + 0x4498 + 4 * 1, 1u << 31);  // AF window 1 over the whole frame
  hw.pipe1.Poke<uint32_t>(block + 0x4518 + 4 * 1, 16 | 8u << 16);
  Write(0x16C, 1 | 2 | 1u << 9);  // go, bank 1, destination 565 (unit 1)
  core.AdvanceClock(500);
  auto result = [&](unsigned k) {
    return hw.pipe1.Peek<uint32_t>(block + 0x4A00 + 0x80 * (k / 4) + 32 + 4 * (k % 4));
  };
  EXPECT_EQ(result(13), 16u);
  EXPECT_EQ(result(1), 400u * 16);
  EXPECT_EQ(result(5), 800u * 16);
  EXPECT_EQ(result(9), 200u * 16);
  EXPECT_EQ(result(0), 0u);
  EXPECT_EQ(hw.pipe1.Peek<uint32_t>(block + 0x5000 + 32), 2200u * 32u);  // AF window 1's luma sum
  EXPECT_EQ(hw.pipe1.Peek<uint32_t>(block + 0x5200 + 32), 0u);
  EXPECT_EQ(hw.pipe1.Peek<uint32_t>(block + 0x5000 + 32 + 16), 0u);  // flat: no energy
  EXPECT_EQ(Read(0x3CC), 1u << 18 | 1u << 1);  // AE window 2 and AF window 1 of unit 1
  EXPECT_EQ(Read(0x068), 1u << 7);
  // Bank 0 untouched.
  EXPECT_EQ(hw.pipe0.Peek<uint32_t>(block + 0x4B80 + 32 + 4), 0u);
}

}  // namespace

namespace {

// Focus sums: a flat field has no energy; vertical bars give horizontal
// energy only, computed here from the bars' edges.
TEST(FrontEndStatistics, AfSumsSeeEdgesAcrossBarsOnly) {
  isp::FrontEndFrame f{32, 16, std::vector<uint16_t>(32 * 16, 100)};
  auto word = [](uint32_t x, uint32_t y) { return x | y << 16; };
  isp::AfSums s = isp::AfWindowSums(f, word(0, 0), word(32, 16));
  EXPECT_EQ(s.luma, 400u * 16u * 8u);
  EXPECT_EQ(s.horizontal, 0u);
  EXPECT_EQ(s.vertical, 0u);
  // Bars 8 pixels wide (4 quads): 0 then 100 then 0 then 100.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) f.pixels[y * 32 + x] = (x / 8) % 2 ? 100 : 0;
  s = isp::AfWindowSums(f, word(0, 0), word(32, 16));
  // Three edges a row of quads, each a luma step of 400, eight rows.
  EXPECT_EQ(s.horizontal, 3u * 400u * 400u * 8u);
  EXPECT_EQ(s.vertical, 0u);
  // The window's edge ends the neighbours: one bar only, no edge.
  s = isp::AfWindowSums(f, word(8, 0), word(16, 16));
  EXPECT_EQ(s.horizontal, 0u);
}

}  // namespace

namespace {

// Each thumbnail's input select: 0 to 3 red, green, blue and luma, 4 to 6
// red, green and blue again, 7 nothing; one cell over a flat frame of red
// 400, green 800, blue 200.
TEST(FrontEndThumbnail, EachInputSelectsItsPlane) {
  isp::FrontEndFrame frame;
  frame.width = 16, frame.height = 8;
  frame.pixels.assign(128, 0);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) frame.pixels[y * 16 + x] = FlatPixel(x, y);
  struct Case {
    uint32_t input, want;
  } const cases[] = {{0, 6400}, {1, 12800}, {2, 3200}, {3, 8800}, {4, 6400}, {5, 12800}, {6, 3200}, {7, 0}};
  for (Case const& c : cases) {
    auto reg = [&c](uint64_t offset) -> uint32_t {
      if (offset == 0x6170) return 1 | c.input << 8;
      if (offset == 0x618C) return 16 | 8u << 16;
      if (offset == 0x6194) return 16 | 8u << 16;
      return 0;
    };
    std::vector<uint8_t> const cells = isp::ThumbnailCells(frame, reg);
    ASSERT_EQ(cells.size(), 2u) << "input " << c.input;
    EXPECT_EQ(uint32_t{cells[0]} | uint32_t{cells[1]} << 8, c.want) << "input " << c.input;
  }
  frame.pixels.assign(128, 65535);
  auto luma = [](uint64_t offset) -> uint32_t {
    return offset == 0x6170 ? 1 | 3u << 8 : offset == 0x618C || offset == 0x6194 ? 16 | 8u << 16 : 0;
  };
  std::vector<uint8_t> const full = isp::ThumbnailCells(frame, luma);
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(uint32_t{full[0]} | uint32_t{full[1]} << 8, 65535u);
}

// The tone curve's RGB histogram, the statistics thumbnail and the
// lens-shading table read of a fed frame, each through its DMA and inside
// the memory given.
TEST_F(FrontEndModel, AFedFrameWritesTheHistogramAndThumbnailAndReadsTheShadingTable) {
  fe.SetFrameSource([](unsigned, uint32_t, isp::FrontEndFrame* out) {
    out->width = 16;
    out->height = 8;
    out->pixels.assign(128, 0);
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 16; ++x) out->pixels[y * 16 + x] = FlatPixel(x, y);
    return true;
  });
  uint64_t const block = 0x28000, window = 0x78BC8, table = 0x782AC;  // unit 1
  auto poke = [&](uint64_t offset, uint32_t v) { hw.pipe1.Poke<uint32_t>(offset, v); };
  poke(block + 0x4738, 0), poke(block + 0x473C, 16 | 8u << 16);  // histogram region: the frame
  poke(window + 0x178, 1), poke(window + 0x188, static_cast<uint32_t>(kMemory)), poke(window + 0x18C, 1024);
  // Thumbnail: 4 x 4 cells over the frame, red, green, blue and luma.
  for (uint32_t t = 0; t < 4; ++t) poke(block + 0x6170 + 4 * t, 1 | t << 8);
  poke(block + 0x6188, 0), poke(block + 0x618C, 16 | 8u << 16), poke(block + 0x6194, 4 | 4u << 16);
  poke(window + 0x140, 1), poke(window + 0x150, static_cast<uint32_t>(kMemory + 0x1000)), poke(window + 0x154, 64);
  poke(window + 0x15C, 1);  // the local-histogram output enabled
  // Tiles: 2 x 1 of 8 x 8, cut to 16 words (the first tile only).
  poke(block + 0x4480, 0), poke(block + 0x4484, 16 | 8u << 16), poke(block + 0x4488, 8 | 8u << 16);
  poke(window + 0x0EC, 1), poke(window + 0x118, static_cast<uint32_t>(kMemory + 0x1800)), poke(window + 0x11C, 16);
  // The shading table: 3 x 2 cells at pitch 64, window offset (1, 1).
  uint64_t const tableAt = kMemory + 0x2000;
  for (uint32_t i = 0; i < 0x200; i += 2) {
    memory[0x2000 + i] = static_cast<uint8_t>(i / 2);
    memory[0x2000 + i + 1] = 0x20;
  }
  poke(block + 0xA30, 0);  // not bypassed
  poke(table, 1), poke(table + 0x10, static_cast<uint32_t>(tableAt)), poke(table + 0x14, 64);
  poke(table + 0x18, 1 | 1u << 16), poke(table + 0x1C, 3 | 2u << 16);
  Write(0x16C, 1 | 2 | 1u << 9);  // go, bank 1, unit 1
  core.AdvanceClock(500);
  auto word = [&](uint64_t at) {
    return uint32_t{memory[at]} | uint32_t{memory[at + 1]} << 8 | uint32_t{memory[at + 2]} << 16 |
           uint32_t{memory[at + 3]} << 24;
  };
  // 32 quads of red 400, green 800, blue 200: bins 25, 50, 12 and luma 550 / 16 = 34.
  EXPECT_EQ(word(4 * 25), 32u);
  EXPECT_EQ(word(4 * (256 + 50)), 32u);
  EXPECT_EQ(word(4 * (512 + 12)), 32u);
  EXPECT_EQ(word(4 * (768 + 34)), 32u);
  EXPECT_EQ(word(4 * 24), 0u);
  // Eight cells of four values.
  auto u16 = [&](uint64_t at) { return uint32_t{memory[at]} | uint32_t{memory[at + 1]} << 8; };
  for (uint32_t cell = 0; cell < 8; ++cell) {
    EXPECT_EQ(u16(0x1000 + 8 * cell), 400u * 16) << cell;
    EXPECT_EQ(u16(0x1000 + 8 * cell + 2), 800u * 16);
    EXPECT_EQ(u16(0x1000 + 8 * cell + 4), 200u * 16);
    EXPECT_EQ(u16(0x1000 + 8 * cell + 6), 550u * 16);  // (r + 2g + b) / 4
  }
  EXPECT_EQ(memory[0x1000 + 64], 0xEE);  // nothing past the thumbnail
  // The thumbnail and local-histogram outputs end with their done bits
  // among unit 1's output bits, beside the window statistics' bit 30.
  EXPECT_EQ(Read(0x3D4) & (1u << 22 | 1u << 23 | 1u << 30), 1u << 22 | 1u << 23 | 1u << 30);
  EXPECT_EQ(word(0x1800), 400u * 16);       // the first tile's 16 quads: red
  EXPECT_EQ(word(0x1800 + 48), 16u);        // and its count
  EXPECT_EQ(memory[0x1800 + 64], 0xEE);     // nothing past the size
  isp::ShadingTableRead const t = fe.ShadingTable(1);
  EXPECT_EQ(t.reads, 1u);
  EXPECT_EQ(t.base, tableAt);
  EXPECT_EQ(t.pitch, 64u);
  ASSERT_EQ(t.gains.size(), 6u);
  // Cell (1, 1) of the window: grid row 1 + 0 -> table rows 2 and 3; column 1 + 0.
  uint32_t const a = (2 * 64 + 4) / 2, b = (3 * 64 + 4) / 2;
  EXPECT_EQ(t.gains[0][0], 0x2000 + a);
  EXPECT_EQ(t.gains[0][1], 0x2000 + a + 1);
  EXPECT_EQ(t.gains[0][2], 0x2000 + b);
  EXPECT_EQ(t.gains[0][3], 0x2000 + b + 1);
  EXPECT_TRUE(fe.Violations().empty());

  // Ranges outside the memory move nothing and are recorded.
  std::vector<uint8_t> const before = memory;
  poke(window + 0x188, static_cast<uint32_t>(kMemory + 0x3F00));  // 4096 bytes do not fit
  poke(window + 0x150, 0x10000000);
  poke(table + 0x10, static_cast<uint32_t>(kMemory + 0x3FC0));
  Write(0x16C, 1 | 2 | 1u << 9);
  core.AdvanceClock(500);
  EXPECT_EQ(memory, before);
  EXPECT_EQ(fe.Violations().size(), 3u);
  EXPECT_EQ(fe.ShadingTable(1).reads, 1u);  // the last good read stays
  // A bypassed block reads nothing; disabled DMAs write nothing.
  poke(block + 0xA30, 1);
  poke(window + 0x178, 0), poke(window + 0x140, 0), poke(window + 0x15C, 0);
  Write(0x3D4, Read(0x3D4));  // the output bits cleared
  Write(0x16C, 1 | 2 | 1u << 9);
  core.AdvanceClock(500);
  EXPECT_EQ(fe.Violations().size(), 3u);
  EXPECT_EQ(Read(0x3D4) & (1u << 22 | 1u << 23), 0u) << "no thumbnail or local-histogram output, no done bits";
}

}  // namespace

namespace {

// A 64 x 48 flat frame on a 4 x 3 grid of 16 x 16 blocks: the LTM
// thumbnail, block and image histograms through their DMAs, and the local
// LUT read at its row stride.
// The colour histogram bins a quad by its log-chroma against its luma in
// the plane the colour registers set: one quad per case, its bin (row,
// column) worked by hand from 32 log2 of the ratios. Plane: luma the green
// alone, no rotation, scale 256, offsets 16384 and zoom 128 each way, so
// the bin is 32 + u / 2 (u in 32nds of an octave): the neutral quad lands
// in the middle, an octave of red to the right, an octave less blue up.
TEST(FrontEndStatistics, TheColourHistogramBinsEachQuadInTheColourRegistersPlane) {
  struct Case {
    char const* what;
    uint16_t r, g, b;
    uint32_t weights[3], cos, sin, range, zoom;
    int row, column;  // -1: not counted
  } const cases[] = {
      {"a neutral quad", 800, 800, 800, {0, 4096, 0}, 4096, 0, 257, 128, 32, 32},
      {"twice the red, half the blue", 1600, 800, 400, {0, 4096, 0}, 4096, 0, 257, 128, 16, 48},
      {"the same turned a quarter", 1600, 800, 400, {0, 4096, 0}, 0, 4096, 257, 128, 48, 48},
      {"the luma the red alone", 1600, 800, 800, {4096, 0, 0}, 4096, 0, 257, 128, 16, 32},
      {"scale 1 (range word 256)", 1600, 800, 400, {0, 4096, 0}, 4096, 0, 256, 128, 31, 32},
      {"far past the plane's edge", 51200, 800, 800, {0, 4096, 0}, 4096, 0, 257, 128, 32, 63},
      {"no zoom", 800, 800, 800, {0, 4096, 0}, 4096, 0, 257, 0, 0, 0},
      {"a black quad", 0, 0, 0, {0, 4096, 0}, 4096, 0, 257, 128, -1, -1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    isp::FrontEndFrame const f{2, 2, {c.r, c.g, c.g, c.b}};
    auto reg = [&c](uint64_t o) -> uint32_t {
      switch (o) {
        case 0x418C: return 1;
        case 0x4194: return 2 | 2u << 16;
        case 0x4068: return c.weights[0];
        case 0x406C: return c.weights[1];
        case 0x4070: return c.weights[2];
        case 0x40D8: return c.cos;
        case 0x40E4: return c.sin;
        case 0x4198: return c.range;
        case 0x412C: return 16384 | 16384u << 16;
        case 0x4220:
        case 0x4228: return c.zoom;
        default: return 0;
      }
    };
    isp::StatisticsOutput const o = isp::MiscStatistics(f, reg);
    ASSERT_EQ(o.bytes.size(), 4096u * 4);
    EXPECT_EQ(o.bits, 1u << 26);
    std::vector<uint32_t> bins(4096);
    std::memcpy(bins.data(), o.bytes.data(), o.bytes.size());
    uint32_t total = 0;
    for (uint32_t v : bins) total += v;
    if (c.row < 0) {
      EXPECT_EQ(total, 0u);
      continue;
    }
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(bins[64 * c.row + c.column], 1u);
  }
}

TEST_F(FrontEndModel, AFedFrameWritesTheLtmStatisticsAndReadsTheLocalLut) {
  fe.SetFrameSource([](unsigned, uint32_t, isp::FrontEndFrame* out) {
    out->width = 64;
    out->height = 48;
    out->pixels.assign(64 * 48, 0);
    for (uint32_t y = 0; y < 48; ++y)
      for (uint32_t x = 0; x < 64; ++x) out->pixels[y * 64 + x] = FlatPixel(x, y);
    return true;
  });
  uint64_t const block = 0x28000, window = 0x78BC8;  // unit 1
  auto poke = [&](uint64_t offset, uint32_t v) { hw.pipe1.Poke<uint32_t>(offset, v); };
  poke(block + 0x6800, 0), poke(block + 0x6804, 16 | 16u << 16), poke(block + 0x6808, 4 | 3u << 8);
  poke(window + 0x1A0, 1), poke(window + 0x1A4, static_cast<uint32_t>(kMemory)), poke(window + 0x1A8, 16 * 12 * 5);
  poke(window + 0x1AC, 1), poke(window + 0x1B0, static_cast<uint32_t>(kMemory + 0x800)), poke(window + 0x1B4, 12 * 64);
  poke(window + 0x1B8, 1), poke(window + 0x1BC, static_cast<uint32_t>(kMemory + 0x1000)), poke(window + 0x1C0, 1024);
  // The local LUT: 4 rows of 40 entries at a stride of 128 bytes.
  for (uint32_t i = 0; i < 0x200; i += 2) memory[0x3000 + i] = static_cast<uint8_t>(i / 2), memory[0x3000 + i + 1] = 0x30;
  poke(window + 0x1D0, 1), poke(window + 0x1D4, static_cast<uint32_t>(kMemory + 0x3000)), poke(window + 0x1D8, 128);
  poke(window + 0x1DC, 40 | 4u << 16);
  Write(0x16C, 1 | 2 | 1u << 9);  // go, bank 1, unit 1
  core.AdvanceClock(500);
  auto u16 = [&](uint64_t at) { return uint32_t{memory[at]} | uint32_t{memory[at + 1]} << 8; };
  auto word = [&](uint64_t at) { return u16(at) | u16(at + 2) << 16; };
  // Every cell: luma 550, red 400, green 800, blue 200, luma, each x 16.
  for (uint32_t cell = 0; cell < 16 * 12; ++cell) {
    ASSERT_EQ(u16(10 * cell), 550u * 16) << cell;
    ASSERT_EQ(u16(10 * cell + 2), 400u * 16);
    ASSERT_EQ(u16(10 * cell + 4), 800u * 16);
    ASSERT_EQ(u16(10 * cell + 6), 200u * 16);
    ASSERT_EQ(u16(10 * cell + 8), 550u * 16);
  }
  // 64 quads a block in bin 550 / 64 = 8.
  for (uint32_t b = 0; b < 12; ++b) {
    EXPECT_EQ(u16(0x800 + 128 * b + 2 * 8), 64u) << b;
    EXPECT_EQ(u16(0x800 + 128 * b + 2 * 9), 0u);
  }
  EXPECT_EQ(word(0x1000 + 4 * 25), 768u);
  EXPECT_EQ(word(0x1000 + 4 * (768 + 34)), 768u);
  isp::LtmLutRead const lut = fe.LtmLut(1);
  EXPECT_EQ(lut.reads, 1u);
  ASSERT_EQ(lut.values.size(), 160u);
  EXPECT_EQ(lut.values[0], 0x3000u);
  EXPECT_EQ(lut.values[39], 0x3000u + 39);
  EXPECT_EQ(lut.values[40], 0x3000u + 64);  // row 1 at byte 128
  EXPECT_EQ(lut.values[159], 0x3000u + 3 * 64 + 39);
  EXPECT_TRUE(fe.Violations().empty());
  // Outside the memory: nothing moved, each recorded; a row wider than
  // its stride is not read.
  std::vector<uint8_t> const before = memory;
  poke(window + 0x1A4, 0x10000000), poke(window + 0x1BC, static_cast<uint32_t>(kMemory + 0x3F00));
  poke(window + 0x1D4, static_cast<uint32_t>(kMemory + 0x3FC0));
  Write(0x16C, 1 | 2 | 1u << 9);
  core.AdvanceClock(500);
  EXPECT_EQ(memory, before);
  EXPECT_EQ(fe.Violations().size(), 3u);
  EXPECT_EQ(fe.LtmLut(1).reads, 1u);
  poke(window + 0x1D4, static_cast<uint32_t>(kMemory + 0x3000)), poke(window + 0x1D8, 64);
  Write(0x16C, 1 | 2 | 1u << 9);
  core.AdvanceClock(500);
  EXPECT_EQ(fe.Violations().size(), 6u);
}

}  // namespace

namespace {

// Squares of 8 x 8 pixels: a corner every 8 pixels inside the grid.
isp::FrontEndFrame Checker(uint32_t w, uint32_t h, uint16_t dark, uint16_t light) {
  isp::FrontEndFrame f;
  f.width = w, f.height = h;
  f.pixels.resize(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) f.pixels[size_t{y} * w + x] = ((x / 8 + y / 8) % 2) ? light : dark;
  return f;
}

TEST(FrontEndStatistics, KeypointDetectorFindsCornersAboveItsThresholds) {
  isp::KeypointSettings k;
  k.blkX = k.blkY = 16, k.responseShift = 4, k.keyOutShift = 6, k.sequence = 7;
  for (uint16_t& t : k.thresh) t = 100;
  std::vector<uint8_t> const out = isp::KeypointOutputOf(Checker(80, 80, 100, 3000), k);
  ASSERT_GE(out.size(), 132u);
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, out.data() + at, 4);
    return v;
  };
  uint32_t const keys = u32(8);
  EXPECT_GT(keys, 0u);
  EXPECT_EQ(u32(4), 0u);  // nothing clipped
  EXPECT_EQ(u32(124), 7u);
  ASSERT_EQ(out.size(), 132u + 4 * keys);
  uint32_t sum = 0;
  for (int b = 0; b < 25; ++b) {
    uint16_t c;
    std::memcpy(&c, out.data() + 12 + 2 * b, 2);
    sum += c;
  }
  EXPECT_EQ(sum, keys);
  for (uint32_t i = 0; i < keys; ++i) {
    uint32_t const w = u32(132 + 4 * i);
    // The quads either side of a square's corner.
    uint32_t const x = (w & 0x7FF) % 8, y = (w >> 11 & 0x7FF) % 8;
    EXPECT_TRUE((x == 0 || x == 6) && (y == 0 || y == 6)) << i;
    EXPECT_LE(w >> 23, 511u);
  }
  // A flat frame has none; a threshold above every response keeps none;
  // a capacity of 3 keeps three and counts the rest as clipped.
  std::vector<uint8_t> const flat = isp::KeypointOutputOf(Checker(80, 80, 500, 500), k);
  EXPECT_EQ(flat.size(), 132u);
  for (uint16_t& t : k.thresh) t = 65535;
  k.responseShift = 8;  // every response below 2900 x 2900 / 256
  EXPECT_EQ(isp::KeypointOutputOf(Checker(80, 80, 100, 3000), k).size(), 132u);
  for (uint16_t& t : k.thresh) t = 100;
  k.responseShift = 4;
  k.capacity = 3;
  std::vector<uint8_t> const few = isp::KeypointOutputOf(Checker(80, 80, 100, 3000), k);
  ASSERT_EQ(few.size(), 132u + 12);
  uint32_t clip;
  std::memcpy(&clip, few.data() + 4, 4);
  EXPECT_EQ(clip, keys - 3);
}

TEST_F(FrontEndModel, AFedFrameWritesTheKeypointsThroughTheStatisticsDma) {
  fe.SetFrameSource([](unsigned, uint32_t, isp::FrontEndFrame* out) {
    *out = Checker(80, 80, 100, 3000);
    return true;
  });
  uint64_t const block = 0x1C000, window = 0x78968;  // unit 0
  auto poke = [&](uint64_t offset, uint32_t v) { hw.pipe0.Poke<uint32_t>(offset, v); };
  for (unsigned w = 0; w < 13; ++w) poke(block + 0x6840 + 4 * w, 100 | 100u << 16);
  poke(block + 0x6874, 0), poke(block + 0x6878, 16 | 16u << 16), poke(block + 0x687C, 4 | 6u << 8);
  poke(block + 0x6880, 9), poke(block + 0x6884, 0);
  poke(window + 0x1E0, 1), poke(window + 0x1E4, static_cast<uint32_t>(kMemory)), poke(window + 0x1E8, 1024);
  Write(0x16C, 1 | 1u << 8);  // go, bank 0, unit 0
  core.AdvanceClock(500);
  isp::KeypointSettings k;
  k.blkX = k.blkY = 16, k.responseShift = 4, k.keyOutShift = 6, k.sequence = 9;
  for (uint16_t& t : k.thresh) t = 100;
  std::vector<uint8_t> const want = isp::KeypointOutputOf(Checker(80, 80, 100, 3000), k);
  ASSERT_GT(want.size(), 132u);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), memory.begin()));
  EXPECT_EQ(memory[want.size()], 0xEE);
  EXPECT_TRUE(fe.Violations().empty());
}

}  // namespace

namespace {

// An engine job fed to a statistics unit: the unit's results and outputs
// come from the job's raw frame (its read DMA), and its done bits are
// raised, as a sensor frame's are; a raw frame or an output range that
// does not fit writes nothing.
class FrontEndJob : public FrontEndModel {
 protected:
  static constexpr uint64_t kBlock = 0x1C000, kWindow = 0x78968, kRead = 0x780E8, kRaw = 0x3000;
  FrontEndJob() {
    frame.width = 16;
    frame.height = 8;
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 16; ++x) frame.pixels.push_back(static_cast<uint16_t>((x / 2) % 2 ? 1000 : 100 + y));
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
      memory[kRaw + 2 * i] = static_cast<uint8_t>(frame.pixels[i]);
      memory[kRaw + 2 * i + 1] = static_cast<uint8_t>(frame.pixels[i] >> 8);
    }
    RawRead(1, static_cast<uint32_t>(kMemory + kRaw), 32, 16 | 8u << 16);
    Poke(kBlock + 0x441C, 1u << 31);  // AE window 0 over the frame
    Poke(kBlock + 0x445C, 16 | 8u << 16);
    Poke(kBlock + 0x4498, 1u << 31);  // AF window 0 over the frame
    Poke(kBlock + 0x4518, 16 | 8u << 16);
    Poke(kBlock + 0x4480, 0), Poke(kBlock + 0x4484, 16 | 8u << 16), Poke(kBlock + 0x4488, 8 | 8u << 16);
    Poke(kWindow + 0x0EC, 1), Poke(kWindow + 0x118, static_cast<uint32_t>(kMemory + 0x1800));
    Poke(kWindow + 0x11C, 32);  // both tiles
  }
  void Poke(uint64_t offset, uint32_t v) { hw.pipe0.Poke<uint32_t>(offset, v); }
  void RawRead(uint32_t control, uint32_t address, uint32_t pitch, uint32_t size) {
    Poke(kRead, control), Poke(kRead + 0x10, address), Poke(kRead + 0x14, pitch), Poke(kRead + 0x1C, size);
  }
  void Job(uint32_t destinations) { Write(0x16C + 4 * (18 - 14), 1 | destinations); }
  uint32_t AeResult(unsigned k) { return hw.pipe0.Peek<uint32_t>(kBlock + 0x4A00 + 0x80 * (k / 4) + 4 * (k % 4)); }
  isp::FrontEndFrame frame;
};

TEST_F(FrontEndJob, AJobFedToAUnitGetsStatisticsOfItsRawFrame) {
  // The unit's done bits are raised before the job's source is done (its
  // consumer may take the frame's statistics as soon as they come).
  uint32_t windowsAtDone = 0, outputsAtDone = 0, pipeAtDone = 0;
  hw.sources.SetJobHook([&](unsigned, unsigned, uint32_t) {
    windowsAtDone = Read(0x36C), outputsAtDone = Read(0x374), pipeAtDone = Read(0x068);
  });
  Job(1u << 8);  // destination 564: unit 0
  ASSERT_EQ(hw.sources.Jobs(18), 1u);
  isp::AeAwbSums const ae = isp::AeAwbWindowSums(frame, 0, 16 | 8u << 16);
  isp::AfSums const af = isp::AfWindowSums(frame, 0, 16 | 8u << 16);
  ASSERT_GT(af.horizontal, 0u);  // the bars have edges across
  EXPECT_EQ(AeResult(1), ae.red);
  EXPECT_EQ(AeResult(5), ae.green);
  EXPECT_EQ(AeResult(9), ae.blue);
  EXPECT_EQ(AeResult(13), 32u);
  EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kBlock + 0x5000), static_cast<uint32_t>(af.luma));
  EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kBlock + 0x5000 + 16), static_cast<uint32_t>(af.horizontal));
  EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kBlock + 0x5000 + 20), static_cast<uint32_t>(af.vertical));
  std::vector<uint8_t> const tiles =
      isp::TileStatistics(frame, [&](uint64_t offset) { return hw.pipe0.Peek<uint32_t>(kBlock + offset); });
  ASSERT_EQ(tiles.size(), 128u);
  EXPECT_TRUE(std::equal(tiles.begin(), tiles.end(), memory.begin() + 0x1800));
  EXPECT_TRUE(fe.Violations().empty());
  // Unit 0 is done with the frame as with a sensor's: its enabled AE and
  // AF windows, output bit 30 and pipe bit 6, unit 1's untouched.
  EXPECT_EQ(windowsAtDone, 1u << 16 | 1u);
  EXPECT_EQ(outputsAtDone, 1u << 30);
  EXPECT_EQ(pipeAtDone & 0xC0u, 1u << 6);
  EXPECT_EQ(Read(0x3CC), 0u);
  EXPECT_EQ(Read(0x3D4), 0u);
  // Unit 1 was not fed.
  EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x28000 + 0x4A00 + 4), 0u);
}

TEST_F(FrontEndJob, ADelayedJobOnBankOneFeedsUnitOneOfThatBank) {
  uint64_t const block = 0x28000;
  for (uint64_t o : {kRead, kRead + 0x10, kRead + 0x14, kRead + 0x1C})
    hw.pipe1.Poke<uint32_t>(o, hw.pipe0.Peek<uint32_t>(o));
  RawRead(0, 0, 0, 0);  // bank 0's read DMA off: the go's bank is read
  hw.pipe1.Poke<uint32_t>(block + 0x4498 + 4 * 3, 1u << 31);  // AF window 3 over the frame
  hw.pipe1.Poke<uint32_t>(block + 0x4518 + 4 * 3, 16 | 8u << 16);
  hw.sources.SetDelay(100);
  Job(2 | 1u << 11);  // bank 1, destination 567: unit 1
  EXPECT_EQ(hw.pipe1.Peek<uint32_t>(block + 0x5000 + 32 * 3 + 16), 0u);  // not yet done
  core.AdvanceClock(200);
  EXPECT_EQ(Read(0x088) & 1u << 4, 1u << 4);
  isp::AfSums const af = isp::AfWindowSums(frame, 0, 16 | 8u << 16);
  EXPECT_EQ(hw.pipe1.Peek<uint32_t>(block + 0x5000 + 32 * 3), static_cast<uint32_t>(af.luma));
  EXPECT_EQ(hw.pipe1.Peek<uint32_t>(block + 0x5000 + 32 * 3 + 16), static_cast<uint32_t>(af.horizontal));
  EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kBlock + 0x5000), 0u);  // bank 0's unit 0 untouched
}

TEST_F(FrontEndJob, AJobNotFedOrWithoutAReadableRawFrameWritesNothing) {
  struct Case {
    char const* what;
    uint32_t destinations, control, address, pitch, size;
  };
  uint32_t const at = static_cast<uint32_t>(kMemory + kRaw), whole = 16 | 8u << 16;
  Case const cases[] = {
      {"not fed to a unit", 1u << 4, 1, at, 32, whole},
      {"read DMA off", 1u << 8, 0, at, 32, whole},
      {"empty size", 1u << 10, 1, at, 32, 0},
      {"pitch under two bytes a pixel", 1u << 8, 1, at, 30, whole},
      {"frame past the memory's end", 1u << 8, 1, at, 32, 16 | 0x200u << 16},
      {"frame below the memory", 1u << 8, 1, static_cast<uint32_t>(kMemory - 0x40), 32, whole},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Poke(kBlock + 0x4A00 + 4, 0xDEAD);
    Poke(kBlock + 0x5000, 0xBEEF);
    std::fill(memory.begin() + 0x1800, memory.begin() + 0x1900, 0xEE);
    RawRead(c.control, c.address, c.pitch, c.size);
    Job(c.destinations);
    EXPECT_EQ(AeResult(1), 0xDEADu);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(kBlock + 0x5000), 0xBEEFu);
    EXPECT_TRUE(std::all_of(memory.begin() + 0x1800, memory.begin() + 0x1900, [](uint8_t b) { return b == 0xEE; }));
    // No unit took a frame: none says it is done.
    EXPECT_EQ(Read(0x36C) | Read(0x374) | Read(0x3CC) | Read(0x3D4), 0u);
    EXPECT_EQ(Read(0x068) & 0xC0u, 0u);
    EXPECT_EQ(Read(0x088) & 1u << 4, 1u << 4);  // the job still ends
    Write(0x088, 1u << 4);
  }
}

TEST_F(FrontEndJob, AJobsOutputsThatDoNotFitTheMemoryWriteNothing) {
  // Each output's enable, address and size words in the statistics-DMA
  // window, and its unit in bytes.
  struct Case {
    char const* what;
    uint64_t enable, address, size;
    uint32_t unit;
  };
  Case const cases[] = {
      {"output 1", 0x108, 0x0FC, 0x100, 4},
      {"tiles", 0x0EC, 0x118, 0x11C, 4},
      {"thumbnail", 0x140, 0x150, 0x154, 2},
      {"RGB histogram", 0x178, 0x188, 0x18C, 4},
  };
  // Every output's parts enabled over the frame, each more than the 64
  // bytes left at the memory's last aligned address.
  Poke(kBlock + 0x448C, 3), Poke(kBlock + 0x4490, 0), Poke(kBlock + 0x4494, 16 | 8u << 16);
  Poke(kBlock + 0x4738, 0), Poke(kBlock + 0x473C, 16 | 8u << 16);
  for (uint32_t t = 0; t < 6; ++t) Poke(kBlock + 0x6170 + 4 * t, 1 | (t % 4) << 8);
  Poke(kBlock + 0x6188, 0), Poke(kBlock + 0x618C, 16 | 8u << 16), Poke(kBlock + 0x6194, 2 | 2u << 16);
  Poke(kWindow + 0x0EC, 0);
  uint32_t const ends[] = {static_cast<uint32_t>(kMemory + 0x3FC0), static_cast<uint32_t>(kMemory - 0x40),
                           0xFFFFFFC0u};
  for (Case const& c : cases)
    for (uint32_t end : ends) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(end));
      std::vector<uint8_t> const before = memory;
      size_t const violations = fe.Violations().size();
      Poke(kWindow + c.enable, 1), Poke(kWindow + c.address, end), Poke(kWindow + c.size, 0x1000 / c.unit);
      Job(1u << 8);
      Poke(kWindow + c.enable, 0);
      EXPECT_EQ(memory, before);
      EXPECT_EQ(fe.Violations().size(), violations + 1);
      EXPECT_EQ(AeResult(13), 32u);  // the results still written
      Write(0x088, 1u << 4);
    }
}

}  // namespace
