// The statistics memory layout from the driver's configuration, the host
// metadata section helper and the local histogram's copy into its section,
// with malformed host metadata.
#include "camera/festat_layout.h"

#include "camera/festat_frame.h"

#include <cstring>
#include <memory>
#include <vector>

#include "fe_fixture.h"

namespace {

using camera_fe_testing::FrontEndTest;

class CameraFEStatLayout : public FrontEndTest {
 protected:
  std::unique_ptr<_FE_3A_Stats_Wendo> h = std::make_unique<_FE_3A_Stats_Wendo>();
  void SetUp() override {
    FrontEndTest::SetUp();
    std::memset(h.get(), 0, sizeof *h);
  }
};

TEST_F(CameraFEStatLayout, TilesThenMiscellaneousThenTheReservedAreaAndTheRest) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    drv.TileRegisonSet(0, 0, 32 * 64, 24 * 64);
    drv.TileIntervalSet(64, 64);
    uint32_t const total = FEStatHdrBufferFill(&drv, h.get());
    EXPECT_EQ(h->tileOffset, 16448u);
    EXPECT_EQ(h->tileSize, 49152u);
    EXPECT_EQ(h->firstSectionOffset, 65600u);
    // The defaults: histogram and colour histogram on, AF window 0 with
    // sum and sum 2, row sums on with an empty region.
    EXPECT_EQ(h->miscSize, 16384u + 3072u + 128u + 48u + 48u);
    EXPECT_EQ(h->miscBasePlusReserve, 16384u + 3072u + 5248u);
    // No thumbnail: size 0, the local histogram right behind the reserve:
    // the base statistics, then the two reserved areas, which take the
    // window records and slots.
    EXPECT_EQ(h->thumbnailSize, 0u);
    EXPECT_EQ(h->thumbnailOffset, FEStatRoundUp64(65600u + 16384 + 3072 + 5248 + 4864));
    EXPECT_EQ(h->localHistOffset, h->thumbnailOffset);
    EXPECT_EQ(h->localHistSize, 0u);
    EXPECT_EQ(total, h->totalSize);
    EXPECT_EQ(total % 64, 0u);
    // The colour histogram off: 16,384 bytes less.
    drv.ColorHistogramEnable(false);
    EXPECT_EQ(FEStatHdrBufferFill(&drv, h.get()), total - 16384);
  });
}

TEST_F(CameraFEStatLayout, ThumbnailsAndLocalHistogramTakeTheirSizes) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    h->thumbnailCount = 2;
    h->thumbnailSizeWord = 480 | 640u << 16;
    h->thumbnailDownX = 8;
    h->thumbnailDownY = 0;  // a zero divisor gives 0 rows
    FEStatHdrBufferFill(&drv, h.get());
    EXPECT_EQ(h->thumbnailSize, 0u);
    h->thumbnailDownY = 4;
    h->localHistEnabled = 1;
    h->localHistBins = 32;
    h->localHistSizeWord = 480 | 640u << 16;
    h->localHistBlockW = 64;
    h->localHistBlockH = 48;
    FEStatHdrBufferFill(&drv, h.get());
    EXPECT_EQ(h->thumbnailSize, 2u * 80 * 120 * 2);
    EXPECT_EQ(h->localHistOffset, FEStatRoundUp64(uint64_t{h->thumbnailOffset} + h->thumbnailSize));
    EXPECT_EQ(h->localHistSize, FEStatRoundUp64(10u * 10 * 32 * 2));
    EXPECT_EQ(h->fpnsOffset, h->localHistOffset + h->localHistSize);
    EXPECT_EQ(h->totalSize, FEStatRoundUp64(h->fpnsOffset));
  });
}

// A frame is programmed only into a memory that holds the layout; windows
// enabled after the layout (every AE/AWB and AF window) fit its window
// area: the frame is still programmed and the layout made again is the
// same size. A histogram enabled after the layout grows the base
// statistics into the thumbnails: refused until the layout is made again.
TEST_F(CameraFEStatLayout, AFrameIsProgrammedOnlyWhereItsLayoutFits) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    drv.ColorHistogramEnable(false);
    uint32_t const total = FEStatHdrBufferFill(&drv, h.get());
    sFEStatFrameGeometry const g{640, 480, eFEFirstPixelType{0}, 0x10000, 0x10000, 0, 0};
    uint64_t const at = kFrameMemory;
    EXPECT_FALSE(FEStatProgramFrame(&drv, h.get(), at, total - 1, g));
    EXPECT_FALSE(FEStatProgramFrame(&drv, h.get(), at + 32, total, g));
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78968 + 0x108) & 1, 0u);
    EXPECT_TRUE(FEStatProgramFrame(&drv, h.get(), at, total, g));
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78968 + 0x108) & 1, 1u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78968 + 0x0FC) & ~0x3Fu, static_cast<uint32_t>(at + h->firstSectionOffset));
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78968 + 0x100), h->miscSize / 4);
    for (unsigned w = 0; w < 8; ++w) {
      drv.AWBAECongfig(w, true);
      drv.AWBAEWindowCongfig(w, 0, 0, 64, 64);
    }
    for (unsigned w = 1; w < 16; ++w) {
      drv.AFCongfig(w, true);
      drv.AFWindowCongfig(w, 0, 0, 64, 64);
      drv.AFSumEnableSet(true);
    }
    EXPECT_TRUE(FEStatProgramFrame(&drv, h.get(), at, total, g));
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78968 + 0x100), h->miscSize / 4);
    EXPECT_EQ(FEStatHdrBufferFill(&drv, h.get()), total);
    drv.ColorHistogramEnable(true);
    EXPECT_FALSE(FEStatProgramFrame(&drv, h.get(), at, total, g));
    uint32_t const grown = FEStatHdrBufferFill(&drv, h.get());
    EXPECT_GT(grown, total);
    EXPECT_TRUE(FEStatProgramFrame(&drv, h.get(), at, grown, g));
  });
}

TEST_F(CameraFEStatLayout, WithoutADriverNothingIsComputed) {
  OnKernel([this] {
    yomble::testing::Captured().clear();
    EXPECT_EQ(FEStatHdrBufferFill(nullptr, h.get()), 0u);
    EXPECT_NE(yomble::testing::Captured().find("StatsFEDrv not ready yet"), std::string::npos);
    EXPECT_EQ(h->tileOffset, 0u);
  });
}

TEST(CameraFEStatMiscSize, WindowRecordsFollowTheMasks) {
  auto h = std::make_unique<_FE_3A_Stats_Wendo>();
  std::memset(h.get(), 0, sizeof *h);
  h->rowSumsEnabled = 1;
  h->rowSumHeight = 480;
  h->rowSumWidth = 640;  // column sums off: not counted
  h->aeEnabled[0] = 1;
  h->awbEnabled[3] = 1;
  h->aeRecordMask = 1 << 3;
  h->afEnabled[15] = 1;
  h->afSumMask = 1 << 15;
  h->afCountMask = 1 << 15;
  uint32_t base = 0;
  EXPECT_EQ(FEStatMiscSize(h.get(), &base), 480u + 64 + 96 + 128 + 48 + 32);
  EXPECT_EQ(base, 480u);
  EXPECT_EQ(h->miscSize, 480u + 64 + 96 + 128 + 48 + 32);
}

// A host metadata buffer: count at 16, the offsets from 20.
std::vector<uint8_t> Meta(uint32_t count, uint32_t entry, uint32_t offset, size_t size = 4096) {
  std::vector<uint8_t> m(size, 0);
  std::memcpy(m.data() + 16, &count, 4);
  if (entry + 4 <= size) std::memcpy(m.data() + entry, &offset, 4);
  return m;
}

TEST(CameraFEStatHostSection, MalformedTablesGiveNoSection) {
  struct Case {
    char const* what;
    uint32_t count, entry, offset;
    size_t size;
    uint64_t needed;
    bool found;
  };
  Case const cases[] = {
      {"a good section", 30, 0x50, 1024, 4096, 100, true},
      {"the section's last byte at the end", 30, 0x50, 4000, 4096, 96, true},
      {"one byte past the end", 30, 0x50, 4000, 4096, 97, false},
      {"offset 0 (absent)", 30, 0x50, 0, 4096, 1, false},
      {"offset past the buffer", 30, 0x50, 5000, 4096, 1, false},
      {"offset 0xFFFFFFFF", 30, 0x50, 0xFFFFFFFF, 4096, 1, false},
      {"an entry past the count", 15, 0x50, 1024, 4096, 1, false},
      {"a zero count", 0, 0x14, 1024, 4096, 1, false},
      {"an entry past the buffer", 30, 0x50, 1024, 0x50, 1, false},
      {"a misaligned entry", 30, 0x51, 1024, 4096, 1, false},
      {"an entry inside the header", 30, 0x10, 1024, 4096, 1, false},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> m = Meta(c.count, c.entry & ~3u, c.offset, c.size);
    uint8_t* s = FEStatHostSection(m.data(), m.size(), c.entry, c.needed);
    EXPECT_EQ(s != nullptr, c.found) << c.what;
    if (s) {
      EXPECT_EQ(s, m.data() + c.offset) << c.what;
    }
  }
  EXPECT_EQ(FEStatHostSection(nullptr, 4096, 0x50, 1), nullptr);
}

TEST(CameraFEStatLocalHistogram, CopiedOnlyIntoASectionThatHoldsIt) {
  auto h = std::make_unique<_FE_3A_Stats_Wendo>();
  std::memset(h.get(), 0, sizeof *h);
  h->localHistEnabled = 1;
  h->localHistBins = 32;
  h->localHistBlockW = 64;
  h->localHistBlockH = 48;
  h->localHistSizeWord = 480 | 640u << 16;
  h->localHistOffset = 128;
  h->localHistSize = 64;
  std::vector<uint8_t> stats(256);
  for (size_t i = 0; i < stats.size(); ++i) stats[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> m = Meta(30, 0x50, 1024);
  ASSERT_TRUE(FEStatUpdateLocalHistogram(*h, stats.data(), stats.size(), m.data(), m.size(), true));
  uint16_t fields[6];
  std::memcpy(fields, m.data() + 1024, sizeof fields);
  EXPECT_EQ(fields[0], 1);
  EXPECT_EQ(fields[1], 32);
  EXPECT_EQ(fields[4], 10);
  EXPECT_EQ(fields[5], 10);
  EXPECT_EQ(m[1024 + 12], 128);
  EXPECT_EQ(m[1024 + 12 + 63], 191);
  EXPECT_EQ(m[1024 + 12 + 64], 0);
  // The option off, the histogram off, a short section, a short statistics
  // memory: nothing copied.
  std::vector<uint8_t> const clean = Meta(30, 0x50, 4096 - 75);
  std::vector<uint8_t> m2 = clean;
  EXPECT_FALSE(FEStatUpdateLocalHistogram(*h, stats.data(), stats.size(), m2.data(), m2.size(), false));
  EXPECT_FALSE(FEStatUpdateLocalHistogram(*h, stats.data(), stats.size(), m2.data(), m2.size(), true));
  EXPECT_FALSE(FEStatUpdateLocalHistogram(*h, stats.data(), 191, m.data(), m.size(), true));
  h->localHistEnabled = 0;
  EXPECT_FALSE(FEStatUpdateLocalHistogram(*h, stats.data(), stats.size(), m.data(), m.size(), true));
  EXPECT_EQ(m2, clean);
}

}  // namespace
