// The proximity calibration: host blocks accepted or refused (a table of
// malformed and degenerate blocks, none of which may leave a non-finite
// value behind), the record made from an accepted one (channel 3's offset
// in the distance references), the built-in record, the element choices
// and the values derived from a scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "Kavren/status.h"
#include "prox/calibration.h"

namespace {

// A host calibration block as raw bytes, so that tests can damage single fields. Multi-byte
// integers are written low byte first. Call Seal() after the last change, or the block fails on
// its checksum before the changed field matters.
struct Block {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(HESKER_CALIBRATION_BLOCK_SIZE);
  void U16(uint32_t at, uint16_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
  }
  void F(uint32_t at, float v) { std::memcpy(&bytes[at], &v, 4); }
  // Byte 143 (unused) makes the byte sum 0.
  void Seal() {
    // Cleared first so an earlier seal does not count in the new sum; this makes sealing twice
    // harmless. A sum of 0x2C then stores 0xD4, and the total wraps to 0.
    bytes[143] = 0;
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = uint8_t(sum + b);
    bytes[143] = uint8_t(-sum);
  }
};

// c1..c9 = 1, 2, 3, 4, 5, 7, 8, 9, 10; distance base 10 and references 10,
// 9, 8, 10 (o3 = 0): r1 = 7 / 4, r2 = 7 - 8 / 1.75, r3 = 0.8.
Block GoodBlock(uint16_t version = 1280) {
  // Each value is chosen so that the derived ones come out as short numbers. The distances 10, 9,
  // 8, 10 against the base of 10 give range offsets 0, 1, 2, 0, and the signals 500, 0, 2000
  // against channel 3's 1000 give scales 2, 1 and 0.5, the zero standing for a missing reference.
  Block b;
  b.U16(0, HESKER_CALIBRATION_MAGIC);
  b.U16(2, version);
  const float c[9] = {1, 2, 3, 4, 5, 7, 8, 9, 10};
  for (int i = 0; i < 9; ++i) b.F(8 + 4 * i, c[i]);
  b.F(44, 128.5f);
  b.F(88, 127.0f);
  const float signal[4] = {500, 0, 2000, 1000};
  const float distance[4] = {10, 9, 8, 10};
  for (int ch = 0; ch < 4; ++ch) {
    b.F(52 + 4 * ch, signal[ch]);
    b.F(68 + 4 * ch, distance[ch]);
  }
  b.F(84, 10);
  b.F(100, 300);
  b.F(104, 290);
  b.F(108, 7000);
  b.F(112, 180);
  b.F(124, 4000);
  b.F(128, 230);
  b.bytes[120] = 3;
  b.bytes[121] = 21;
  b.bytes[122] = 0x05;  // elements 0 and 2
  b.F(132, 50);
  b.bytes[136] = 7;
  b.Seal();
  return b;
}

// Gains differ by element while strengths are equal, so a sum shows which elements went into it:
// mask 0x05 gives 10 + 30 = 40.
const float kGain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint32_t kStrength[8] = {10, 10, 10, 10, 10, 10, 10, 10};

// Views the record as an array of 32-bit words. Word 0 is left out because it holds integers,
// whose bits could look like a NaN, and so are the words after the last float.
bool AllFinite(const HeskerCalibrationValues& v) {
  float f[HESKER_CALIBRATION_RECORD_SIZE / 4];
  std::memcpy(f, &v, sizeof f);
  for (int i = 1; i < 21; ++i) {  // the floats from offset 4 to 84
    if (!std::isfinite(f[i])) return false;
  }
  return true;
}

TEST(HeskerCalibration, AnAcceptedBlockMakesTheRecord) {
  const Block b = GoodBlock();
  HeskerCalibrationValues v = HeskerBuiltInCalibration(0, 0);
  // Starts with all bits set, so the expected 0 proves that the function writes the flags on
  // success too.
  uint16_t flags = 0xFFFF;
  ASSERT_EQ(HeskerApplyCalibrationBlock(b.bytes.data(), b.bytes.size(), kGain, kStrength, &v, &flags), KAVREN_OK);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(v.version, 1280);
  EXPECT_EQ(v.referenceFineTune, 21);
  EXPECT_EQ(v.byte120, 3);
  EXPECT_FLOAT_EQ(v.rangeOffset[0], 0);
  EXPECT_FLOAT_EQ(v.rangeOffset[1], 1);
  EXPECT_FLOAT_EQ(v.rangeOffset[2], 2);
  EXPECT_FLOAT_EQ(v.signalScale[0], 2.0f);
  EXPECT_FLOAT_EQ(v.signalScale[1], 1.0f);  // a zero reference
  EXPECT_FLOAT_EQ(v.signalScale[2], 0.5f);
  EXPECT_FLOAT_EQ(v.r1, 1.75f);
  EXPECT_FLOAT_EQ(v.r2, 7.0f - 8.0f / 1.75f);
  EXPECT_FLOAT_EQ(v.r3, 0.8f);
  EXPECT_FLOAT_EQ(v.levelA, 128.5f);
  EXPECT_FLOAT_EQ(v.levelA0, 127.0f);
  EXPECT_FLOAT_EQ(v.f1, 300);
  EXPECT_FLOAT_EQ(v.f2, 290);
  EXPECT_FLOAT_EQ(v.f3, 7000);
  EXPECT_FLOAT_EQ(v.f4, 180);
  EXPECT_FLOAT_EQ(v.f6, 4000);
  EXPECT_FLOAT_EQ(v.f7, 230);
  EXPECT_FLOAT_EQ(v.elementSum, 1 * 10 + 3 * 10);
  EXPECT_EQ(v.elementMask, 0x05);
  EXPECT_EQ(v.kind, 3);
  EXPECT_EQ(v.gain, 7);
  EXPECT_EQ(v.zero, 0);
}

// Channel 3's range offset o3 enters r3, r1 and r2: with its distance
// reference 9, o3 = 1 and r3 = 8 - 8 x 10 / 10, r1 = (3 - 3 - 24 + 28) / 4,
// r2 = 7 + (24 - 28) / r1.
TEST(HeskerCalibration, ChannelThreesOffsetEntersTheDistanceReferences) {
  // Only channel 3's distance differs from the good block, so changes in r1, r2 and r3 come from
  // its offset alone. r2 is 7 + (24 - 28) / 1 = 3.
  Block b = GoodBlock();
  b.F(68 + 4 * 3, 9);
  b.Seal();
  HeskerCalibrationValues v = {};
  uint16_t flags = 0xFFFF;
  ASSERT_EQ(HeskerApplyCalibrationBlock(b.bytes.data(), b.bytes.size(), kGain, kStrength, &v, &flags), KAVREN_OK);
  EXPECT_FLOAT_EQ(v.rangeOffset[3], 1);
  EXPECT_FLOAT_EQ(v.r3, 0);
  EXPECT_FLOAT_EQ(v.r1, 1);
  EXPECT_FLOAT_EQ(v.r2, 3);
}

// Tests both ends of each version range: 512 to 767 is kind 1, 768 to 1279 kind 2, and 1280 kind
// 3. The block's contents are otherwise the same, so differences in the record come from the
// version.
TEST(HeskerCalibration, KindsFollowTheVersion) {
  struct Case {
    uint16_t version;
    uint8_t kind;
    float f1, f6;
    uint8_t gain;
    float f2, f3, f4;
  };
  // Kind 1 divides f1-f4 by the element sum (40) and has no f6, f7.
  const Case cases[] = {{512, 1, 7.5f, 0, 0, 7.25f, 175, 4.5f},  {767, 1, 7.5f, 0, 0, 7.25f, 175, 4.5f},
                        {768, 2, 300, 4000, 0, 290, 7000, 180},  {1279, 2, 300, 4000, 0, 290, 7000, 180},
                        {1280, 3, 300, 4000, 7, 290, 7000, 180}};
  // For kind 1 the references are divided by 40: 300 becomes 7.5, 290 becomes 7.25, 7000 becomes
  // 175 and 180 becomes 4.5. Only kind 3 takes its gain from byte 136.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const Block b = GoodBlock(c.version);
    HeskerCalibrationValues v = {};
    uint16_t flags = 0;
    ASSERT_EQ(HeskerApplyCalibrationBlock(b.bytes.data(), b.bytes.size(), kGain, kStrength, &v, &flags), KAVREN_OK);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_FLOAT_EQ(v.f1, c.f1);
    EXPECT_FLOAT_EQ(v.f2, c.f2);
    EXPECT_FLOAT_EQ(v.f3, c.f3);
    EXPECT_FLOAT_EQ(v.f4, c.f4);
    EXPECT_FLOAT_EQ(v.f6, c.f6);
    EXPECT_EQ(v.gain, c.gain);
  }
}

// A wrong length is a bad argument and sets no flag; a wrong content is an error with the rejected
// flag, and a wrong byte sum adds the checksum flag.
TEST(HeskerCalibration, MalformedAndDegenerateBlocksAreRefusedAndChangeNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::function<void(Block&)> change;
    bool reseal;
    int64_t length;  // -1: the block's
    uint32_t status;
    uint16_t flags;
  };
  const uint16_t kRejected = HESKER_STATUS_CALIBRATION_REJECTED;
  const uint16_t kSum = HESKER_STATUS_CALIBRATION_REJECTED | HESKER_STATUS_CALIBRATION_CHECKSUM;
  // Content cases are resealed so that the checksum cannot hide the check under test. The tiny
  // signal reference is not zero, yet 1000 / 1e-39 exceeds the float range and becomes infinite;
  // the huge c values overflow in the same way when added.
  const Case cases[] = {
      {"143 bytes", [](Block&) {}, false, 143, KAVREN_BAD_ARGUMENT, 0},
      {"145 bytes", [](Block& b) { b.bytes.push_back(0); }, false, 145, KAVREN_BAD_ARGUMENT, 0},
      {"no bytes", [](Block&) {}, false, 0, KAVREN_BAD_ARGUMENT, 0},
      {"wrong magic", [](Block& b) { b.U16(0, 31358); }, true, -1, KAVREN_ERROR, kRejected},
      {"version 511", [](Block& b) { b.U16(2, 511); }, true, -1, KAVREN_ERROR, kRejected},
      {"version 1281", [](Block& b) { b.U16(2, 1281); }, true, -1, KAVREN_ERROR, kRejected},
      {"byte sum 1", [](Block& b) { b.bytes[143] = uint8_t(b.bytes[143] + 1); }, false, -1, KAVREN_ERROR, kSum},
      {"c9 zero", [](Block& b) { b.F(40, 0); }, true, -1, KAVREN_ERROR, kRejected},
      {"c6 equal to c3", [](Block& b) { b.F(28, 3); }, true, -1, KAVREN_ERROR, kRejected},
      {"r1 zero", [](Block& b) { b.F(12, -5); }, true, -1, KAVREN_ERROR, kRejected},
      {"a NaN reference", [&](Block& b) { b.F(16, nan); }, true, -1, KAVREN_ERROR, kRejected},
      {"an infinite level", [&](Block& b) { b.F(88, inf); }, true, -1, KAVREN_ERROR, kRejected},
      {"an infinite fit value", [&](Block& b) { b.F(128, -inf); }, true, -1, KAVREN_ERROR, kRejected},
      {"a NaN P4 reference", [&](Block& b) { b.F(132, nan); }, true, -1, KAVREN_ERROR, kRejected},
      {"a tiny signal reference", [](Block& b) { b.F(56, 1e-39f); }, true, -1, KAVREN_ERROR, kRejected},
      {"kind 1 with no elements", [](Block& b) {
         b.U16(2, 600);
         b.bytes[122] = 0;
       }, true, -1, KAVREN_ERROR, kRejected},
      {"huge c values overflowing r1", [](Block& b) {
         b.F(8, 3e38f);
         b.F(12, 3e38f);
       }, true, -1, KAVREN_ERROR, kRejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block b = GoodBlock();
    c.change(b);
    if (c.reseal) b.Seal();
    // The sum 12.5 and mask 0x11 differ from the 40 and 0x05 that the good block gives, so a
    // record written before the refusal would show up in the comparison.
    const HeskerCalibrationValues before = HeskerBuiltInCalibration(12.5f, 0x11);
    HeskerCalibrationValues v = before;
    uint16_t flags = 0xFFFF;
    // The stated length can be shorter than the buffer, as in the 143-byte and empty cases.
    const uint64_t length = c.length < 0 ? b.bytes.size() : uint64_t(c.length);
    EXPECT_EQ(HeskerApplyCalibrationBlock(b.bytes.data(), length, kGain, kStrength, &v, &flags), c.status);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);  // the record in force stays
    EXPECT_TRUE(AllFinite(v));
  }
}

TEST(HeskerCalibration, BuiltInRecordAndDetectorScale) {
  const HeskerCalibrationValues v = HeskerBuiltInCalibration(321.0f, 0x0C);
  EXPECT_FLOAT_EQ(v.r1, 12.95f);
  EXPECT_FLOAT_EQ(v.levelA0, 127.0f);
  EXPECT_FLOAT_EQ(v.elementSum, 321.0f);
  EXPECT_EQ(v.elementMask, 0x0C);
  EXPECT_EQ(v.kind, 3);
  EXPECT_EQ(v.gain, 2);
  EXPECT_EQ(v.byte120, 2);
  EXPECT_FLOAT_EQ(v.signalScale[3], 1.0f);
  // The attenuation references as report 0xC1 carries them: f1, f2, f3, f6,
  // f4 and f7 at 56 to 76.
  const float references[] = {283.4f, 282.1f, 7155.3f, 4008.1f, 184.8f, 229.0f};
  for (uint32_t i = 0; i < 6; ++i) {
    float f = 0;
    // Reads by byte offset instead of by member name, which pins the layout: f6 comes before f4,
    // and swapping the two members would fail here.
    std::memcpy(&f, reinterpret_cast<const uint8_t*>(&v) + 56 + 4 * i, 4);
    EXPECT_FLOAT_EQ(f, references[i]) << 56 + 4 * i;
  }
  float m = 0, base = 0;
  HeskerDetectorScale(v, &m, &base);
  // About 1.14, which makes the base level about 96.0, inside the clamp, so this pair tests the
  // unclamped formula.
  EXPECT_FLOAT_EQ(m, 130.0f / (127.0f - 12.95f));
  EXPECT_FLOAT_EQ(base, m * (128.5f - 12.95f) * 0.898f - 22.25f);
  // A0 equal to r1: scale 1; the base level clamped to 90..260.
  HeskerCalibrationValues same = v;
  // Equal values would make the divisor 0. With scale 1 the base is 115.55 x 0.898 - 22.25 = 81.5,
  // raised to 90; a levelA of 1000 gives about 864, cut to 260.
  same.levelA0 = same.r1;
  HeskerDetectorScale(same, &m, &base);
  EXPECT_FLOAT_EQ(m, 1.0f);
  EXPECT_FLOAT_EQ(base, 90.0f);
  same.levelA = 1000;
  HeskerDetectorScale(same, &m, &base);
  EXPECT_FLOAT_EQ(base, 260.0f);
}

// Elements are taken in index order as long as the running sum stays within the limit, not by
// size. With limit 4, 3 and 1 fill it exactly and nothing later fits.
TEST(HeskerCalibration, GreedyElementChoice) {
  const float gain[8] = {3, 1, 2, 5, 0.5f, 4, 6, 7};
  EXPECT_EQ(HeskerGreedyMask(gain, 8, 4, -1), 0x03);   // 3, then 1
  EXPECT_EQ(HeskerGreedyMask(gain, 8, 0.4f, -1), 0x10);  // none fits: the lowest gain
  EXPECT_EQ(HeskerGreedyMask(gain, 5, 0.4f, 4), 0x10);
  // Among the first three gains the lowest is element 1, which would give 0x02; 0x10 shows that
  // the given fallback wins, even with an index beyond the count.
  EXPECT_EQ(HeskerGreedyMask(gain, 3, 0.4f, 4), 0x10);   // the given fallback
  EXPECT_EQ(HeskerGreedyMask(gain, 9, 0.4f, -1), 0x10);  // a count above 8 reads the eight gains only
  EXPECT_FLOAT_EQ(HeskerElementSum(gain, kStrength, 0x81), 100.0f);
}

TEST(HeskerCalibration, ScanValues) {
  // Each word is a divisor times the wanted result: 6 x 1024 x 5 gives P1 = 5, and 4 x 256 x 3
  // gives P2 = 3, where 256 is 1 shifted by 8. Words 0 and 3 differ by 1024.
  uint32_t w[6] = {1024 + 2048, 6 * 1024 * 5, 4 * 256 * 3, 2048, 6 * 1024 * 7, 0};
  HeskerScanValues v = {};
  ASSERT_TRUE(HeskerDeriveScanValues(w, 1, 1.0f, 1024, 8, 2.0f, &v));
  EXPECT_NEAR(v.D, 149852.33f, 0.05f);
  EXPECT_FLOAT_EQ(v.P1, 5.0f);
  EXPECT_FLOAT_EQ(v.P1r, 2.5f);
  EXPECT_FLOAT_EQ(v.P2, 3.0f);
  EXPECT_FLOAT_EQ(v.X0, 2500.0f);
  EXPECT_FLOAT_EQ(v.X1, 1500.0f);
  EXPECT_FLOAT_EQ(v.V, 8000.0f);
  EXPECT_FLOAT_EQ(v.P4x1000, 7000.0f);
  EXPECT_EQ(v.k, 2);
  EXPECT_FLOAT_EQ(v.Ts, 6.0f * (1024 + 256));
  // W0 below W3: a negative distance, not a wrapped one.
  w[0] = 0;
  w[3] = 1024;
  ASSERT_TRUE(HeskerDeriveScanValues(w, 1, 1.0f, 1024, 8, 2.0f, &v));
  EXPECT_NEAR(v.D, -149852.33f, 0.05f);

  struct Bad {
    const char* what;
    uint32_t a, n, e;
    float s, level;
  };
  // Each row changes one argument of the call that succeeded above, so the refusal can only come
  // from that one. NaN needs its own row because a test such as level <= 0 is false for it, and
  // shifting a 32-bit value by 32 is undefined in C++.
  const Bad bad[] = {{"level 0", 1, 1024, 8, 1.0f, 0.0f},
                     {"negative level", 1, 1024, 8, 1.0f, -1.0f},
                     {"NaN level", 1, 1024, 8, 1.0f, std::numeric_limits<float>::quiet_NaN()},
                     {"factor 0", 1, 1024, 8, 0.0f, 2.0f},
                     {"count 0", 0, 1024, 8, 1.0f, 2.0f},
                     {"no samples", 1, 0, 8, 1.0f, 2.0f},
                     {"shift 32", 1, 1024, 32, 1.0f, 2.0f}};
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.what);
    HeskerScanValues kept = {};
    // A marker value: it has to survive, since a refused scan must leave the output untouched.
    kept.X0 = 42;
    EXPECT_FALSE(HeskerDeriveScanValues(w, c.a, c.s, c.n, c.e, c.level, &kept));
    EXPECT_FLOAT_EQ(kept.X0, 42);
  }
}

}  // namespace
