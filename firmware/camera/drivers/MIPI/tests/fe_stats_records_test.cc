// The statistics records read back from the model after a fed frame, for a
// flat Bayer field and for vertical bars, against a reference worked out
// here from the pattern; windows past the last give zeroed records.
#include "camera/fe_stats_records.h"

#include <cstring>
#include <vector>

#include "camera/config_drv.h"
#include "fe_fixture.h"
#include "fe_stats_pattern.h"
#include "soc/access.h"

namespace {

using camera_fe_testing::FrontEndTest;

// Checks the statistics readers in two ways. The fixture tests program a block on the modelled
// front end, feed a frame and read window 0 back, comparing the AE sums with the pattern's pixel
// values and the focus sums with a software reference. Another test pokes a register directly to
// probe the window limits. The last test needs no hardware model: it passes the readers a register
// callback, so each record word reveals the offset it was read from.
constexpr uint64_t kBlock = isp::kPipe0 + 0x1C000;  // pipe 0, bank 0
constexpr uint32_t kW = camera_fe_testing::kStatsW, kH = camera_fe_testing::kStatsH;
uint16_t Pixel(uint32_t x, uint32_t y, bool bars) { return camera_fe_testing::StatsPixel(x, y, bars); }

// Capture fills the three records, so a test must call it before looking at them; Reference
// depends only on the pattern and the window bounds.
class FrontEndStatsRecords : public FrontEndTest {
 protected:
  // One frame through sensor interface 0 into statistics unit 0, with AE
  // window 0 and AF window 0 where the defaults put them.
  void Capture(bool bars) {
    fe.SetFrameSource(camera_fe_testing::StatsPattern(bars));
    fe.SetTiming(TicksPerMs(), TicksPerMs());
    OnKernel([this] {
      soc::Write32(kBlock + 0x441C, 1u << 31);
      soc::Write32(kBlock + 0x443C, 0);
      soc::Write32(kBlock + 0x445C, kW | kH << 16);
      soc::Write32(kBlock + 0x4498, 0x80000300u);
      // Corners are packed with x in the low half and y in the high half. They must stay equal to
      // the loop bounds in Reference, or the focus sums no longer cover the same quads.
      soc::Write32(kBlock + 0x44D8, 64 | 16u << 16);
      soc::Write32(kBlock + 0x4518, 576 | 464u << 16);
      // The setup above has to come before this call, which starts the source and waits; the reads
      // below then find the finished frame's results.
      camera_fe_testing::FeedStatsUnit0();
      EXPECT_EQ(FEStatsAEAWBRead(kBlock, 0, &ae), 0);
      EXPECT_EQ(FEStatsAFRead(kBlock, 0, &af), 0);
      EXPECT_EQ(FEStatsAF8BitRead(kBlock, 0, &af8), 0);
    });
  }
  // The reference: quads of the window (64,16)-(576,464), luma the sum of
  // a quad's four pixels.
  static void Reference(bool bars, uint64_t* luma, uint64_t* horizontal, uint64_t* vertical) {
    // Widening to int64_t keeps the sums signed, so a step from a bright quad to a dark one goes
    // negative before it is squared instead of wrapping.
    auto q = [bars](uint32_t x, uint32_t y) {
      return int64_t{Pixel(x, y, bars)} + Pixel(x + 1, y, bars) + Pixel(x, y + 1, bars) + Pixel(x + 1, y + 1, bars);
    };
    *luma = *horizontal = *vertical = 0;
    for (uint32_t y = 16; y < 464; y += 2)
      for (uint32_t x = 64; x < 576; x += 2) {
        *luma += static_cast<uint64_t>(q(x, y));
        // The last quad in a row has no right neighbour inside the window and adds nothing. With
        // bars, a quad steps between 2200 and 4400 at 15 column edges on 224 quad rows, giving 15
        // * 224 * 2200² = 16262400000.
        if (x + 2 < 576) *horizontal += static_cast<uint64_t>((q(x + 2, y) - q(x, y)) * (q(x + 2, y) - q(x, y)));
        if (y + 2 < 464) *vertical += static_cast<uint64_t>((q(x, y + 2) - q(x, y)) * (q(x, y + 2) - q(x, y)));
      }
  }
  _AEAWB_Stat_Elem ae{};
  _AF_Stat_Elem_Tovra af{};
  _AF_Stat_Elem_8Bit_Tovra af8{};
};

TEST_F(FrontEndStatsRecords, AFlatFieldGivesItsMeansAndNoFocusEnergy) {
  Capture(false);
  // Word 13 is the divisor for the means below, so a wrong count (320 * 240 = 76800 is expected)
  // ends the test before a division by zero can happen.
  ASSERT_EQ(ae.word[13], (kW / 2) * (kH / 2));
  EXPECT_EQ(ae.word[1] / ae.word[13], 400u);
  EXPECT_EQ(ae.word[5] / ae.word[13], 800u);
  EXPECT_EQ(ae.word[9] / ae.word[13], 200u);
  EXPECT_EQ(ae.word[0], 0u);
  uint64_t luma, h, v;
  Reference(false, &luma, &h, &v);
  EXPECT_EQ(af.sum[0], luma);
  EXPECT_EQ(af.sum[4], 0u);
  EXPECT_EQ(af.sum[5], 0u);
  EXPECT_EQ(af8.word[0], static_cast<uint32_t>(luma));
}

TEST_F(FrontEndStatsRecords, VerticalBarsGiveHorizontalEnergyOnly) {
  Capture(true);
  uint64_t luma, h, v;
  Reference(true, &luma, &h, &v);
  EXPECT_EQ(af.sum[0], luma);
  EXPECT_EQ(af.sum[4], h);
  EXPECT_EQ(af.sum[5], v);
  EXPECT_GT(af.sum[4], 0u);
  // The bars do not vary with y at quad level, so the reference v is 0 too.
  EXPECT_EQ(af.sum[5], 0u);
  // The horizontal energy exceeds 32 bits, so this record holds only its low word: 16262400000
  // becomes 3377498112.
  EXPECT_EQ(af8.word[4], static_cast<uint32_t>(h));
}

TEST_F(FrontEndStatsRecords, WindowsPastTheLastGiveZeroedRecords) {
  OnKernel([] {
    // Window 7's word 1 lies at 0x4A74; the read near the end expects this 5 back, which shows
    // that 7 is still accepted while 8 is refused.
    soc::Write32(kBlock + 0x4A00 + 16 * 7 + 4, 5);
    _AEAWB_Stat_Elem ae;
    _AF_Stat_Elem_Tovra af;
    _AF_Stat_Elem_8Bit_Tovra af8;
    // The non-zero fill proves that a refused read clears the record itself.
    std::memset(&ae, 0xAA, sizeof ae);
    std::memset(&af, 0xAA, sizeof af);
    std::memset(&af8, 0xAA, sizeof af8);
    EXPECT_EQ(FEStatsAEAWBRead(kBlock, 8, &ae), 1);
    EXPECT_EQ(FEStatsAFRead(kBlock, 16, &af), 1);
    EXPECT_EQ(FEStatsAF8BitRead(kBlock, 99, &af8), 1);
    for (uint32_t wd : ae.word) EXPECT_EQ(wd, 0u);
    EXPECT_EQ(af.sum[0], 0u);
    EXPECT_EQ(af.tail[6], 0u);
    EXPECT_EQ(af8.word[34], 0u);
    EXPECT_EQ(FEStatsAEAWBRead(kBlock, 0, nullptr), 1);
    EXPECT_EQ(FEStatsAEAWBRead(kBlock, 7, &ae), 0);
    EXPECT_EQ(ae.word[1], 5u);
  });
}

// Every word of the three records from its result register: a reader
// that answers each block offset with the offset itself shows which
// register fills which bytes (the record's bytes by their position, the
// registers by their block offsets).
uint32_t OffsetItself(void const*, uint32_t offset) { return offset; }

template <typename Record>
uint32_t WordAt(Record const& r, uint32_t byte) {
  // Copying with memcpy avoids alignment and aliasing trouble; byte + 4 must not pass the end of
  // the record.
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<uint8_t const*>(&r) + byte, 4);
  return v;
}

TEST(FrontEndStatsRecordMap, EveryWordComesFromItsResultRegister) {
  _AEAWB_Stat_Elem ae;
  ASSERT_EQ(FEStatsAEAWBRead(OffsetItself, nullptr, 3, &ae), 0);
  uint32_t const groups[6] = {0x4A00, 0x4A80, 0x4B00, 0x4B80, 0x4D80, 0x4E00};
  // Four words come from each group, at a stride of 16 bytes per window. Word 13 of window 3 is
  // 0x4B80 + 48 + 4 = 0x4BB4.
  for (uint32_t k = 0; k < 24; ++k) EXPECT_EQ(ae.word[k], groups[k / 4] + 16 * 3 + 4 * (k % 4)) << k;

  uint32_t const w = 5;
  _AF_Stat_Elem_Tovra af;
  // Bytes with no register behind them are expected to be 0 below, so this fill shows that the
  // reader clears them.
  std::memset(&af, 0xEE, sizeof af);
  ASSERT_EQ(FEStatsAFRead(OffsetItself, nullptr, w, &af), 0);
  struct Word {
    uint32_t byte, from;
  };
  std::vector<Word> want;
  // Low and high halves come from separate register banks and interleave in the record: for k = 4,
  // byte 32 is from 0x50B0 and byte 36 from 0x52B0.
  for (uint32_t k = 0; k < 8; ++k) {
    want.push_back({8 * k, 0x5000 + 32 * w + 4 * k});
    want.push_back({8 * k + 4, 0x5200 + 32 * w + 4 * k});
  }
  for (uint32_t k = 0; k < 4; ++k) want.push_back({64 + 4 * k, 0x5C00 + 0x40 * k + 4 * w});
  want.push_back({80, 0x5D00 + 8 * w});
  want.push_back({84, 0x5D80 + 8 * w});
  want.push_back({88, 0x5D04 + 8 * w});
  want.push_back({92, 0x5D84 + 8 * w});
  want.push_back({96, 0x5E00 + 8 * w});
  want.push_back({104, 0x5E04 + 8 * w});
  want.push_back({112, 0x5E80 + 8 * w});
  want.push_back({120, 0x5E84 + 8 * w});
  for (uint32_t byte : {100u, 108u, 116u, 124u}) want.push_back({byte, 0});  // not written
  for (uint32_t k = 0; k < 6; ++k) {
    want.push_back({128 + 8 * k, 0x5400 + 32 * w + 4 * k});
    want.push_back({132 + 8 * k, 0x5600 + 32 * w + 4 * k});
    want.push_back({176 + 8 * k, 0x5800 + 32 * w + 4 * k});
    want.push_back({180 + 8 * k, 0x5A00 + 32 * w + 4 * k});
  }
  // The fifth and sixth tail words are swapped relative to register order: byte 240 comes from
  // offset 20 and byte 244 from offset 16.
  uint32_t const tail[7] = {0, 4, 8, 12, 20, 16, 24};
  for (uint32_t k = 0; k < 7; ++k) want.push_back({224 + 4 * k, 0x5F00 + 28 * w + tail[k]});
  for (Word const& x : want) EXPECT_EQ(WordAt(af, x.byte), x.from) << "byte " << x.byte;

  _AF_Stat_Elem_8Bit_Tovra af8;
  ASSERT_EQ(FEStatsAF8BitRead(OffsetItself, nullptr, w, &af8), 0);
  // Where the larger record pairs two banks, this one takes only the low one, 0x5000 but not
  // 0x5200. The tail swap appears here as well, with 0x5F14 ahead of 0x5F10.
  uint32_t const words[35] = {
      0x5000 + 32 * w, 0x5004 + 32 * w, 0x5008 + 32 * w, 0x500C + 32 * w, 0x5010 + 32 * w, 0x5014 + 32 * w,
      0x5018 + 32 * w, 0x501C + 32 * w, 0x5C00 + 4 * w,  0x5C80 + 4 * w,  0x5D00 + 8 * w,  0x5D04 + 8 * w,
      0x5E00 + 8 * w,  0x5E04 + 8 * w,  0x5E80 + 8 * w,  0x5E84 + 8 * w,  0x5400 + 32 * w, 0x5404 + 32 * w,
      0x5408 + 32 * w, 0x540C + 32 * w, 0x5410 + 32 * w, 0x5414 + 32 * w, 0x5800 + 32 * w, 0x5804 + 32 * w,
      0x5808 + 32 * w, 0x580C + 32 * w, 0x5810 + 32 * w, 0x5814 + 32 * w, 0x5F00 + 28 * w, 0x5F04 + 28 * w,
      0x5F08 + 28 * w, 0x5F0C + 28 * w, 0x5F14 + 28 * w, 0x5F10 + 28 * w, 0x5F18 + 28 * w};
  for (uint32_t k = 0; k < 35; ++k) EXPECT_EQ(af8.word[k], words[k]) << k;
}

}  // namespace
