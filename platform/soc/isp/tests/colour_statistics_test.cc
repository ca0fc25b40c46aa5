// The colour block's HITH outputs at the end of a job: the thumbnail and the
// block histograms of the job's raw input written where the two output
// DMAs point, the rest of each area zero, in the bank the go chose; nothing
// without the outputs, without a readable frame, or past the memory.
#include "isp/colour_statistics.h"

#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
