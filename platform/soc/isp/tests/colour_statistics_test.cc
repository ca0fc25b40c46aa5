// The colour block's HITH outputs at the end of a job: the thumbnail and the
// block histograms of the job's raw input written where the two output
// DMAs point, the rest of each area zero, in the bank the go chose; nothing
// without the outputs, without a readable frame, or past the memory. The
// global histograms in the bank's table over their region.
#include "isp/colour_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "isp/isp_hardware.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kMemory = 0x50000000ull;
constexpr uint32_t kW = 64, kH = 48, kPitch = 2 * kW;
constexpr uint32_t kImage = 0x50000000u, kThumb = 0x50010000u, kBlocks = 0x50020000u;

class ColourHith : public ::testing::Test {
 protected:
  ColourHith() : memory(0x30000, 0xEE) {
    EXPECT_TRUE(hw.Attach(bus));
    hw.SetDmaMemory([this](uint64_t address, uint64_t length) -> uint8_t* {
      if (address < kMemory || address - kMemory > memory.size() || length > memory.size() - (address - kMemory))
        return nullptr;
      return memory.data() + (address - kMemory);
    });
    frame.width = kW, frame.height = kH;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        uint16_t const v = static_cast<uint16_t>((x * 61 + y * 17) % 4096);
        frame.pixels.push_back(v);
        std::memcpy(&memory[(kImage - kMemory) + y * kPitch + 2 * x], &v, 2);
      }
  }
  void Dmas(isp::PipeBank& b, uint32_t thumbBytes, uint32_t blockBytes, uint32_t source = 18) {
    uint64_t const read = source == 19 ? 0x78130 : 0x780E8;
    b.Poke<uint32_t>(read, 1);
    b.Poke<uint32_t>(read + 0x10, kImage);
    b.Poke<uint32_t>(read + 0x14, kPitch);
    b.Poke<uint32_t>(read + 0x1C, kW | kH << 16);
    b.Poke<uint32_t>(isp::kHithThumbnailDma, thumbBytes ? 1 : 0);
    b.Poke<uint32_t>(isp::kHithThumbnailDma + 0x10, kThumb);
    b.Poke<uint32_t>(isp::kHithThumbnailDma + 0x14, thumbBytes);
    b.Poke<uint32_t>(isp::kHithBlocksDma, blockBytes ? 1 : 0);
    b.Poke<uint32_t>(isp::kHithBlocksDma + 0x10, kBlocks);
    b.Poke<uint32_t>(isp::kHithBlocksDma + 0x14, blockBytes);
    b.Poke<uint32_t>(isp::kHithBlockSize, 16 | 16u << 16);
  }
  void Go(unsigned source, uint32_t bank) {
    uint32_t const v = 1 | bank << 1;
    bus.Write(isp::kPipe0 + isp::IspSources::kGo + 4 * (source - isp::IspSources::kFirst), 4, &v);
  }
  isp::LtmStatistics Expected() const { return isp::LtmStatisticsOf(frame, isp::ColourHithGrid(kW, kH, 16 | 16u << 16)); }
  uint8_t* At(uint32_t address) { return &memory[address - kMemory]; }

  soc::Bus bus;
  isp::IspHardware hw{[](unsigned, bool) {}};
  std::vector<uint8_t> memory;
  isp::FrontEndFrame frame;
};

TEST_F(ColourHith, AJobWritesTheThumbnailAndBlockHistogramsOfItsInput) {
  isp::LtmStatistics const e = Expected();
  // A 4 x 3 grid of 16 x 16 blocks, inside both areas with room to spare
  // that comes back zero.
  ASSERT_FALSE(e.thumbnail.empty());
  ASSERT_EQ(e.blocks.size(), 4u * 3u * 64u * 2u);
  uint32_t const thumbBytes = static_cast<uint32_t>(e.thumbnail.size()) + 64, blockBytes = 6144;
  for (uint32_t bank = 0; bank < 2; ++bank) {
    SCOPED_TRACE(bank);
    std::fill(memory.begin() + (kThumb - kMemory), memory.end(), 0xEE);
    Dmas(bank ? hw.pipe1 : hw.pipe0, thumbBytes, blockBytes);
    Go(18, bank);
    EXPECT_EQ(0, std::memcmp(At(kThumb), e.thumbnail.data(), e.thumbnail.size()));
    EXPECT_EQ(0, std::memcmp(At(kBlocks), e.blocks.data(), e.blocks.size()));
    EXPECT_EQ(*At(kThumb + thumbBytes - 1), 0);
    EXPECT_EQ(*At(kBlocks + blockBytes - 1), 0);
    EXPECT_EQ(*At(kBlocks + blockBytes), 0xEE);  // nothing past the area
    (bank ? hw.pipe1 : hw.pipe0).Poke<uint32_t>(isp::kHithThumbnailDma, 0);
    (bank ? hw.pipe1 : hw.pipe0).Poke<uint32_t>(isp::kHithBlocksDma, 0);
  }
  // The same frame gives the same bytes.
  std::vector<uint8_t> const first(At(kBlocks), At(kBlocks) + blockBytes);
  Dmas(hw.pipe0, thumbBytes, blockBytes);
  Go(18, 0);
  EXPECT_EQ(0, std::memcmp(At(kBlocks), first.data(), first.size()));
}

TEST_F(ColourHith, WithoutOutputsOrAReadableFrameNothingIsWritten) {
  struct Row {
    char const* what;
    uint32_t thumb, blocks;
    uint32_t readControl, readAddress, readPitch;
    uint32_t thumbAt;
    bool written;
  } const rows[] = {
      {"both outputs off", 0, 0, 1, kImage, kPitch, kThumb, false},
      {"the read off", 4096, 4096, 0, kImage, kPitch, kThumb, false},
      {"the frame outside the memory", 4096, 4096, 1, 0x10000000u, kPitch, kThumb, false},
      {"a pitch under the width", 4096, 4096, 1, kImage, kW, kThumb, false},
      {"the thumbnail's area past the memory", 4096, 0, 1, kImage, kPitch, 0x5002FF00u, false},
      {"one output", 4096, 0, 1, kImage, kPitch, kThumb, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::fill(memory.begin() + (kThumb - kMemory), memory.end(), 0xEE);
    Dmas(hw.pipe0, r.thumb, r.blocks);
    hw.pipe0.Poke<uint32_t>(0x780E8, r.readControl);
    hw.pipe0.Poke<uint32_t>(0x780E8 + 0x10, r.readAddress);
    hw.pipe0.Poke<uint32_t>(0x780E8 + 0x14, r.readPitch);
    hw.pipe0.Poke<uint32_t>(isp::kHithThumbnailDma + 0x10, r.thumbAt);
    Go(18, 0);
    EXPECT_EQ(*At(kThumb) != 0xEE, r.written);
    EXPECT_EQ(*At(kBlocks), 0xEE);
  }
}

// The test's own count of the four histograms: quads with their top-left
// pixel in [x0, x1) x [y0, y1) and inside the frame, value / 16.
std::vector<uint32_t> Histograms(isp::FrontEndFrame const& f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  std::vector<uint32_t> h(1024, 0);
  for (uint32_t y = y0; y + 1 < f.height && y < y1; y += 2)
    for (uint32_t x = x0; x + 1 < f.width && x < x1; x += 2) {
      uint32_t const r = f.pixels[y * f.width + x], b = f.pixels[(y + 1) * f.width + x + 1];
      uint32_t const g = (f.pixels[y * f.width + x + 1] + f.pixels[(y + 1) * f.width + x]) / 2;
      uint32_t const v[4] = {r, g, b, (r + 2 * g + b) / 4};
      for (uint32_t c = 0; c < 4; ++c) ++h[256 * c + std::min(v[c] / 16, 255u)];
    }
  return h;
}

std::vector<uint32_t> TableOf(isp::PipeBank const& b) {
  std::vector<uint32_t> t;
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t i = 0; i < 256; ++i) t.push_back(b.TableWord(isp::kGlobalHistTable, c, i));
  return t;
}

// With the global histogram on, the job's bank's table holds the four
// histograms of the region; the other bank's table is left as it was. A
// region past the frame counts the frame's part of it, an empty or
// inverted one nothing. The HITH outputs do not need to be on.
TEST_F(ColourHith, AJobWithTheGlobalHistogramOnFillsItsBanksTable) {
  struct Row {
    char const* what;
    uint32_t x0, y0, x1, y1;
    uint32_t quads;  // counted in each component
  } const rows[] = {
      {"the whole frame", 0, 0, kW, kH, (kW / 2) * (kH / 2)},
      {"a part, odd corners taken to their quads", 9, 5, 40, 30, 16 * 13},
      {"past the frame", 32, 24, 0x1FFF, 0x1FFF, 16 * 12},
      {"empty", 20, 20, 20, 40, 0},
      {"inverted", 40, 40, 10, 10, 0},
  };
  for (uint32_t bank = 0; bank < 2; ++bank)
    for (Row const& r : rows) {
      SCOPED_TRACE(std::string(r.what) + (bank ? " bank 1" : " bank 0"));
      isp::PipeBank& b = bank ? hw.pipe1 : hw.pipe0;
      isp::PipeBank& other = bank ? hw.pipe0 : hw.pipe1;
      for (uint32_t i = 0; i < 256; ++i) other.SetTableWord(isp::kGlobalHistTable, 3, i, 0xABCD);
      Dmas(b, 0, 0);
      b.Poke<uint32_t>(isp::kGlobalHistEnable, 1);
      b.Poke<uint32_t>(isp::kGlobalHistRegion, r.x0 | r.y0 << 16);
      b.Poke<uint32_t>(isp::kGlobalHistRegion + 4, r.x1 | r.y1 << 16);
      Go(18, bank);
      std::vector<uint32_t> const t = TableOf(b);
      EXPECT_EQ(t, Histograms(frame, r.x0 & ~1u, r.y0 & ~1u, r.x1, r.y1));
      for (uint32_t c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < 256; ++i) sum += t[256 * c + i];
        EXPECT_EQ(sum, r.quads) << c;
      }
      EXPECT_EQ(other.TableWord(isp::kGlobalHistTable, 3, 7), 0xABCDu);
      b.Poke<uint32_t>(isp::kGlobalHistEnable, 0);
    }
}

// What the firmware reads: the table through its access and data ports
// (component k selected by (k + 1) << 24, auto-increment), item by item.
TEST_F(ColourHith, TheTableReadsBackThroughItsPorts) {
  Dmas(hw.pipe1, 0, 0);
  hw.pipe1.Poke<uint32_t>(isp::kGlobalHistEnable, 1);
  hw.pipe1.Poke<uint32_t>(isp::kGlobalHistRegion + 4, kW | kH << 16);
  Go(18, 1);
  std::vector<uint32_t> const expected = Histograms(frame, 0, 0, kW, kH);
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t select = 0x10000 | (c + 1) << 24;
    ASSERT_TRUE(hw.RegisterAccess(isp::kPipe1 + isp::kGlobalHistTable, &select, true));
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = 0;
      ASSERT_TRUE(hw.RegisterAccess(isp::kPipe1 + isp::kGlobalHistTable + 4, &v, false));
      ASSERT_EQ(v, expected[256 * c + i]) << c << " " << i;
    }
  }
}

// Nothing is counted with the histogram off, without a readable frame or
// without DMA memory: the table keeps what it held.
TEST_F(ColourHith, WithoutTheHistogramOnOrAFrameTheTableIsLeftAlone) {
  struct Row {
    char const* what;
    uint32_t enable, readControl, readAddress;
  } const rows[] = {
      {"off", 0, 1, kImage},
      {"enable bit 0 clear", 0xFFFFFFFEu, 1, kImage},
      {"the read off", 1, 0, kImage},
      {"the frame outside the memory", 1, 1, 0x10000000u},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    hw.pipe0.SetTableWord(isp::kGlobalHistTable, 0, 0, 77);
    Dmas(hw.pipe0, 0, 0);
    hw.pipe0.Poke<uint32_t>(isp::kGlobalHistEnable, r.enable);
    hw.pipe0.Poke<uint32_t>(isp::kGlobalHistRegion + 4, kW | kH << 16);
    hw.pipe0.Poke<uint32_t>(0x780E8, r.readControl);
    hw.pipe0.Poke<uint32_t>(0x780E8 + 0x10, r.readAddress);
    Go(18, 0);
    EXPECT_EQ(hw.pipe0.TableWord(isp::kGlobalHistTable, 0, 0), 77u);
  }
  // The model's own table is the one a world adds again; another shape at
  // its port is refused.
  EXPECT_TRUE(hw.pipe0.AddTable(isp::kGlobalHistTable, 256, 4));
  EXPECT_EQ(hw.pipe0.TableWord(isp::kGlobalHistTable, 0, 0), 77u);
  EXPECT_FALSE(hw.pipe0.AddTable(isp::kGlobalHistTable, 256, 2));
  isp::FrontEndFrame empty;
  EXPECT_EQ(isp::GlobalHistogramsOf(empty, [](uint64_t) { return 0x00400040u; }), std::vector<uint32_t>(1024, 0));
}

// Over the LTM grid's span the table is the image-histogram part of the
// LTM statistics the HITH outputs come from: the four histograms the LTM
// filter takes are the same whichever way the model gives them.
TEST_F(ColourHith, OverTheGridsSpanTheTableIsTheLtmImageHistograms) {
  struct Row {
    uint32_t width, height, blockWord;
  } const rows[] = {{kW, kH, 16 | 16u << 16}, {kW, kH, 0}, {kW, kH, 10 | 8u << 16}, {kW - 6, kH - 4, 12 | 12u << 16}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.blockWord);
    isp::FrontEndFrame f;
    f.width = r.width, f.height = r.height;
    for (uint32_t y = 0; y < r.height; ++y)
      for (uint32_t x = 0; x < r.width; ++x) f.pixels.push_back(frame.pixels[y * kW + x]);
    auto const grid = isp::ColourHithGrid(r.width, r.height, r.blockWord);
    isp::LtmStatistics const ltm = isp::LtmStatisticsOf(f, grid);
    ASSERT_EQ(ltm.image.size(), 4096u);
    uint32_t const origin = grid(0x6800), block = grid(0x6804), counts = grid(0x6808);
    uint32_t const x1 = (origin & 0x1FFF) + (counts & 0xF) * (block & 0x1FFF);
    uint32_t const y1 = (origin >> 16 & 0x1FFF) + (counts >> 8 & 0xF) * (block >> 16 & 0x1FFF);
    std::vector<uint32_t> const table = isp::GlobalHistogramsOf(f, [&](uint64_t offset) -> uint32_t {
      if (offset == isp::kGlobalHistRegion) return origin;
      if (offset == isp::kGlobalHistRegion + 4) return x1 | y1 << 16;
      return 0;
    });
    std::vector<uint32_t> image(1024);
    std::memcpy(image.data(), ltm.image.data(), 4096);
    EXPECT_EQ(table, image);
  }
}

}  // namespace
