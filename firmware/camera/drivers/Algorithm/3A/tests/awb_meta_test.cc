// The white-balance record and host section of a frame, and the
// write-back into a reprocessed frame's host metadata with malformed
// blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "awb_fixture.h"
#include "camera/awb_engine.h"

namespace {

// Drives a white-balance engine with a scripted 3500 K grey card and checks, byte offset by byte
// offset, what it reports. SetUp configures and resets the engine before any statistics arrive,
// then feeds 20 frames, each SetStats followed by its Process. The tests start from that state:
// GetMetaData turns it into the record and, on request, the host section, and
// GetHostMetaData4Reprocess copies a finished record into a host block.
class CameraAWBMeta : public ::testing::Test {
 protected:
  void SetUp() override {
    awbtest::StartHistogramScheme(e);
    s.Card(e.GetColorRatioXFromCCT(3500), e.GetColorRatioYFromCCT(3500));
    auto md = awbtest::Meta(800);
    md.copyWord = 0x12345678;
    for (int i = 0; i < 20; ++i) {
      // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs on a
      // partly fed engine.
      ASSERT_EQ(e.SetStats(s.Header(), s.Size()), 0u);
      e.Process(&md);
    }
  }
  CAWBAFEWendo e{"AWB00Dev", nullptr};
  awbtest::Stats s;
};

TEST_F(CameraAWBMeta, RecordAtUnityCalibration) {
  sAWBMetaData rec{};
  e.GetMetaData(&rec, nullptr);
  EXPECT_EQ(rec.U16(sAWBMetaData::kUpdate), 5);
  EXPECT_EQ(rec.U16(6), e.mWBGain[0]);
  EXPECT_EQ(rec.U16(8), 4096);
  EXPECT_EQ(rec.U16(10), 4096);
  EXPECT_EQ(rec.U16(12), e.mWBGain[2]);
  // Calibration 16384: calibrated gains equal the gains.
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(rec.U16(14 + 2 * i), rec.U16(6 + 2 * i)) << i;
  uint32_t const lo = std::min({e.mWBGain[0], 4096u, e.mWBGain[2]}), hi = std::max({e.mWBGain[0], 4096u, e.mWBGain[2]});
  // The spread of the gains in units of 4096, rounded down. Gains of 8192, 4096 and 4096 give q =
  // 8192, and the red word at 22 becomes 8192 * 4096 / 8192 = 4096.
  uint32_t const q = hi * 4096 / lo;
  EXPECT_EQ(rec.U16(36), q);
  EXPECT_EQ(rec.U16(22), e.mWBGain[0] * 4096 / q);
  EXPECT_EQ(rec.U16(38), 16384);
  EXPECT_EQ(rec.U32(40), 0xdeadbeefu);
  EXPECT_EQ(rec.U32(44), 0xdeadbeefu);
  EXPECT_EQ(rec.bytes[664], 0);  // no host section
  EXPECT_EQ(rec.U32(684), e.CCT());
  EXPECT_NEAR(e.CCT(), 3500, 200);
  EXPECT_EQ(rec.U16(690), 16384);
  EXPECT_EQ(rec.U16(692), 16384);
  EXPECT_EQ(rec.U16(694), e.Stable());
  EXPECT_EQ(rec.U32(808), 0x12345678u);
  EXPECT_EQ(rec.U16(820), 16384);
  int32_t ccm[9];
  e.GetCCM(ccm);
  // The matrix follows the flag byte at 664, so its words sit at odd offsets. U16 returns raw
  // bits; the cast restores the sign of negative coefficients.
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(static_cast<int16_t>(rec.U16(665 + 2 * i)), ccm[i]) << i;
  // heldWP as a u32 at 696, then the tile-histogram flag as a u16 at 698.
  e.mInternalParams.heldWP = 1;
  e.GetMetaData(&rec, nullptr);
  EXPECT_EQ(rec.U16(696), 1);
  EXPECT_EQ(rec.U16(698), 1);
  e.mUseTileChromaHist = 0;
  e.GetMetaData(&rec, nullptr);
  // The flag overlaps the upper half of this word: with both set it would read 0x10001, so the
  // whole word can equal 1 only once the flag is cleared.
  EXPECT_EQ(rec.U32(696), 1u);
}

TEST_F(CameraAWBMeta, CalibrationInUse) {
  // By colour temperature from the bias pairs.
  e.SensorCalBiasSet(14000, 18000, 15000, 17000);
  sAWBMetaData rec{};
  e.GetMetaData(&rec, nullptr);
  uint16_t r, b;
  CAWBAFEWendo::GetNewCSensorCalGains(&r, &b, e.CCT(), e.mSensorCalBias);
  EXPECT_EQ(rec.U16(690), r);
  EXPECT_EQ(rec.U16(692), b);
  // 16384 is unity here: a gain of 4096 with a calibration of 15000 gives 3750. The limit keeps
  // the product within the 16-bit field.
  EXPECT_EQ(rec.U16(14), std::min<uint32_t>(65535, (e.mWBGain[0] * r) >> 14));
  // A manual colour-calibration gain while locked overrides it.
  e.Suspend(true);
  e.SetManualColorCalGain(15000, 17000);
  e.GetMetaData(&rec, nullptr);
  EXPECT_EQ(rec.U16(690), 15000);
  EXPECT_EQ(rec.U16(692), 17000);
}

TEST_F(CameraAWBMeta, HostSection) {
  sAWBMetaData rec{};
  sCIspMetaDataSharedAWB shared{};
  e.GetMetaData(&rec, &shared);
  EXPECT_EQ(rec.bytes[664], 1);
  EXPECT_EQ(shared.U16(0), 1);
  EXPECT_EQ(shared.U16(2), 1);
  EXPECT_EQ(shared.U16(4), e.Stable());
  EXPECT_EQ(shared.U32(8), e.CCT());
  EXPECT_EQ(shared.U16(12), e.mWBGain[0]);
  EXPECT_EQ(shared.U16(14), 4096);
  EXPECT_EQ(shared.U16(16), e.mWBGain[2]);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(shared.U16(18 + 2 * i), 4096);
  int32_t ccm[9];
  e.GetCCM(ccm);
  for (int r = 0; r < 3; ++r) {
    int sum = 0;
    // Each row must sum to unity, 4096, so that grey stays grey; the tolerance of 2 allows for
    // rounding. Without the cast a coefficient of -410 would count as 65126.
    for (int c = 0; c < 3; ++c) sum += static_cast<int16_t>(shared.U16(24 + 6 * r + 2 * c));
    EXPECT_NEAR(sum, 4096, 2) << r;
  }
  EXPECT_EQ(shared.U16(42), 16384);
  EXPECT_EQ(shared.U32(56), 800u);
  EXPECT_EQ(shared.U16(112), 1);
  EXPECT_EQ(shared.U16(114), 256);
  EXPECT_EQ(shared.U16(146), 1);
  EXPECT_EQ(shared.U16(140), e.mGrayWorldGain[0]);
  EXPECT_EQ(shared.U16(550), static_cast<uint16_t>(e.mInternalParams.result[0] * 256));
}

// A host metadata block: the section count at byte 16, entries from byte
// 20, the white-balance section's offset at byte 36.
std::vector<uint8_t> Block(uint32_t count, uint32_t offset, uint32_t size) {
  std::vector<uint8_t> b(size, 0xEE);
  // A block under 40 bytes can't hold the offset word, so it keeps only the fill and nothing is
  // written past its end.
  if (size >= 40) {
    std::memcpy(b.data() + 16, &count, 4);
    std::memcpy(b.data() + 36, &offset, 4);
  }
  return b;
}

TEST_F(CameraAWBMeta, ReprocessWriteBack) {
  sAWBMetaData rec{};
  e.GetMetaData(&rec, nullptr);
  // The section ends exactly at the block's end, the tightest fit that must still be accepted.
  auto b = Block(8, 256, 256 + 876);
  ASSERT_EQ(e.GetHostMetaData4Reprocess(&rec, b.data(), b.size()), 0u);
  auto const* s = reinterpret_cast<sCIspMetaDataSharedAWB const*>(b.data() + 256);
  EXPECT_EQ(s->U16(88), rec.U16(6));
  EXPECT_EQ(s->U16(90), rec.U16(8));
  // The host section has one green where the record has two, so blue comes from word 12 and word
  // 10 is passed over.
  EXPECT_EQ(s->U16(92), rec.U16(12));
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(s->U16(94 + 2 * i), rec.U16(665 + 2 * i)) << i;
  EXPECT_EQ(s->U16(112), rec.U16(690));
  EXPECT_EQ(s->U16(114), rec.U16(692));
  EXPECT_EQ(s->U16(116), rec.U16(14));
  EXPECT_EQ(s->U16(120), rec.U16(20));
  EXPECT_EQ(s->U16(126), rec.U16(28));
  // Only +88..127 is written.
  EXPECT_EQ(s->bytes[87], 0xEE);
  EXPECT_EQ(s->bytes[128], 0xEE);

  // Each row breaks one condition. Offset 1200 leaves 800 bytes where the section needs 876.
  // 0xFFFFFF00 + 876 wraps to 620 in 32 bits, so a 32-bit end check would let it through. With
  // four-byte entries from byte 20, byte 36 is entry 4, which a count of 4 leaves out.
  struct {
    char const* name;
    uint32_t count, offset, size;
  } const bad[] = {
      {"offset 0", 8, 0, 2000},
      {"section past the block", 8, 2000, 2000},
      {"section cut short", 8, 1200, 2000},
      {"offset near 4 GiB", 8, 0xFFFFFF00u, 2000},
      {"entry not listed", 4, 256, 2000},
      {"block shorter than its header", 8, 256, 39},
  };
  for (auto const& c : bad) {
    auto blk = Block(c.count, c.offset, c.size);
    auto const before = blk;
    EXPECT_EQ(e.GetHostMetaData4Reprocess(&rec, blk.data(), blk.size()), kAWBFail) << c.name;
    // A refused call must leave the whole block unchanged, so the checks have to come before the
    // first write.
    EXPECT_EQ(blk, before) << c.name;
  }
  EXPECT_EQ(e.GetHostMetaData4Reprocess(&rec, nullptr, 4096), kAWBFail);
  EXPECT_EQ(e.GetHostMetaData4Reprocess(nullptr, b.data(), b.size()), kAWBFail);
}

}  // namespace
