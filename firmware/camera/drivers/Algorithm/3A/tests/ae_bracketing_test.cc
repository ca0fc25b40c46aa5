// Bracketed captures on the engine: the records of legacy EV, one-exposure,
// two-stream and explicit requests, unified and multi-channel requests,
// the infrared frames and fields (only into an infrared extension), one
// frame length across channels, the limits of a bracketed capture, the
// frames lengthened for the lens, and a table of malformed requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "ae_fixture.h"
#include "camera/ae_engine.h"

namespace {

using aetest::FrameMeta;
using L = sAEBracketingLayout;

// Timing that the expected values are worked out from: 46.7 ticks to a microsecond, so 10000 us is
// 467000 ticks, and 2348 ticks to a line.
constexpr uint32_t kClock = 46700000, kLine = 2348;

// Writes element i of a list that starts at a byte offset within the request. The offset counts
// bytes but i counts elements of T, so callers name T explicitly: a deduced type of another width
// would land on the wrong element. Nothing checks i against the list's length.
template <typename T>
void Put(sAEBracketingParams& r, uint32_t offset, unsigned i, T v) {
  // Copying bytes avoids forming a T pointer into the record, so neither alignment nor aliasing
  // rules matter.
  std::memcpy(reinterpret_cast<uint8_t*>(&r) + offset + i * sizeof(T), &v, sizeof v);
}

// Builds a request from a zeroed record, so a list that is left out or is shorter than the first
// reads as zeros. The frame count comes from list1 alone.
sAEBracketingParams Legacy(uint32_t mode, std::initializer_list<int16_t> list1, std::initializer_list<int16_t> list2 = {}) {
  sAEBracketingParams r{};
  r.mode = mode;
  r.requestFlag = 0x5A;
  unsigned i = 0;
  for (int16_t v : list1) Put<int16_t>(r, L::kList1, i++, v);
  // Must be taken before i starts again for the second list.
  r.frameCount = static_cast<uint8_t>(i);
  i = 0;
  for (int16_t v : list2) Put<int16_t>(r, L::kList2, i++, v);
  return r;
}

// Gives each test a fresh engine and zeroed outputs. A and B return references into the output, so
// what they show changes with the next call; a test that compares two calls has to copy the record
// first.
struct CameraAEBracketing : ::testing::Test {
  CAEAFE e{"AE00", nullptr};
  std::unique_ptr<sAEMetaDataExt> out = std::make_unique<sAEMetaDataExt>();
  std::unique_ptr<sAEMetaDataIRExt> ir = std::make_unique<sAEMetaDataIRExt>();
  sAEFrameMeta meta = FrameMeta(5);
  void SetUp() override {
    std::memset(out.get(), 0, sizeof *out);
    std::memset(ir.get(), 0, sizeof *ir);
    // Frame lengths and the focus test build on these two values: 1632 lines is 3831936 ticks, and
    // 400000 ticks of exposure is a little over 170 lines.
    meta.frameLines = 1632;
    meta.exposure = 400000;
  }
  EITUpdateParams const& A(unsigned j) const { return out->lists.bracketList[j]; }
  EITUpdateParams const& B(unsigned j) const { return out->lists.bracketListB[j]; }
};

// EV offsets are in 1/256 stops, so -256 halves the EIT and 256 doubles it. The ratio runs the
// other way, 256 x base / EIT: half the EIT gives 512 and twice the EIT gives 128.
TEST_F(CameraAEBracketing, LegacyEVListGivesHalfOneAndTwiceTheBaseEIT) {
  auto const req = Legacy(0, {-256, 0, 256});
  uint64_t const eit = 1000000;
  ASSERT_EQ(e.GetMetaDataBracketing(eit, 0, 3, &req, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
  double const want[3] = {0.5, 1.0, 2.0};
  uint32_t const ratio[3] = {512, 256, 128};
  int16_t const ev[3] = {-256, 0, 256};
  for (unsigned j = 0; j < 3; ++j) {
    // The allowance is 2% of the wanted factor: for the first frame, 0.49 to 0.51 of the base EIT.
    EXPECT_NEAR(static_cast<double>(A(j).currentEIT) / eit, want[j], 0.02 * want[j]) << j;
    EXPECT_NEAR(A(j).bracketRatio, ratio[j], ratio[j] * 0.02) << j;
    EXPECT_EQ(A(j).bracketEV, ev[j]);
    EXPECT_EQ(A(j).bracketIndex, j);
    EXPECT_EQ(A(j).bracketFirst, j == 0);
    EXPECT_EQ(A(j).bracketLast, j == 2);
    EXPECT_EQ(A(j).flags, CAEAFE::kFlagsTiming);
    EXPECT_EQ(A(j).bracketMode, 0);
  }
  // Each record also carries the ratio of the frame after it, so the records form a chain in list
  // order; the last frame has no successor here and its value is not checked.
  EXPECT_EQ(A(0).nextBracketRatio, A(1).bracketRatio);
  EXPECT_EQ(A(1).nextBracketRatio, A(2).bracketRatio);
  EXPECT_EQ(out->bracketOutput, 1);
  EXPECT_EQ(out->bracketCount, 3);
  EXPECT_EQ(out->bracketingMode, 0);
  EXPECT_EQ(out->bracketRequestFlag, 0x5A);
  // A bracketing output answers a request: no update is left in flight.
  EXPECT_FALSE(e.PendingValid());
}

// In mode 2 the list holds tags, not EV offsets: unequal entries still give equal exposure, gain
// and EIT. A tag keeps the low byte of its entry, so -3 becomes 0xFD and 300 becomes 44.
TEST_F(CameraAEBracketing, ModeTwoWritesOneExposureEverywhere) {
  auto const req = Legacy(2, {7, -3, 300, 0});
  ASSERT_EQ(e.GetMetaDataBracketing(2000000, 0, 4, &req, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
  for (unsigned j = 1; j < 4; ++j) {
    EXPECT_EQ(A(j).exposure, A(0).exposure);
    EXPECT_EQ(A(j).analogGain, A(0).analogGain);
    EXPECT_EQ(A(j).currentEIT, A(0).currentEIT);
    EXPECT_EQ(A(j).bracketIndex, j);
  }
  EXPECT_EQ(A(0).bracketTag, 7);
  EXPECT_EQ(A(1).bracketTag, 0xFD);
  EXPECT_EQ(A(2).bracketTag, 300 & 0xFF);
  EXPECT_TRUE(A(3).bracketLast);
}

// Streams A and B are written as pairs by position. Whatever the two lists ask for, both records
// of a pair must have the same frame length.
TEST_F(CameraAEBracketing, TwoStreamModesGiveOneFrameLengthPerPosition) {
  for (uint32_t mode : {5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(mode);
    // Mode 8 is given small numbers from 0 to 2, the other three modes EV offsets. The lists
    // differ at every position, so equal frame lengths cannot come from equal requests.
    auto const req = mode == 8 ? Legacy(mode, {0, 1, 2}, {2, 0, 1}) : Legacy(mode, {-512, 0, 512}, {256, -256, 0});
    // Without this, a mode that wrote nothing would pass on the records of the mode before it.
    std::memset(out.get(), 0, sizeof *out);
    ASSERT_EQ(e.GetMetaDataBracketing(1500000, 0, 3, &req, out.get(), nullptr, nullptr, &meta, 2.0f), 0u);
    for (unsigned j = 0; j < 3; ++j) {
      EXPECT_EQ(A(j).vFrameSize, B(j).vFrameSize) << j;
      EXPECT_GT(A(j).vFrameSize, 0u);
      EXPECT_EQ(B(j).bracketIndex, j);
      // The ratio is a whole number that shrinks as the EIT grows, so it is held at 1 or more and
      // not allowed to round down to 0.
      EXPECT_GE(B(j).bracketRatio, 1u);
    }
    EXPECT_EQ(out->bracketCount, 3);
  }
  // Modes 5 and 6: stream B runs at the sensor ratio times its own EV.
  auto const req = Legacy(5, {0, 0}, {0, 256});
  std::memset(out.get(), 0, sizeof *out);
  meta.secondFlag = 1;  // list 1 is stream A
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), nullptr, nullptr, &meta, 2.0f), 0u);
  // Base 1000000 times the sensor ratio 2.0 is 2e6 at EV 0; the second frame's EV of 256 doubles
  // that to 4e6.
  EXPECT_NEAR(static_cast<double>(B(0).currentEIT) / 2e6, 1.0, 0.03);
  EXPECT_NEAR(static_cast<double>(B(1).currentEIT) / 4e6, 1.0, 0.03);
  EXPECT_EQ(B(1).bracketEV, 256);
}

// Times are in microseconds and gains in 1/256 steps. Mode 9 fills both streams, while an explicit
// list fills stream A and leaves B alone.
TEST_F(CameraAEBracketing, ExplicitTimesWithoutSecondExposure) {
  sAEBracketingParams req{};
  req.mode = 9;
  req.frameCount = 2;
  Put<uint32_t>(req, L::kTimes1, 0, 10000), Put<uint32_t>(req, L::kTimes1, 1, 80000);
  Put<uint32_t>(req, L::kTimes2, 0, 5000), Put<uint32_t>(req, L::kTimes2, 1, 120000);
  Put<uint16_t>(req, L::kGains1, 0, 256), Put<uint16_t>(req, L::kGains1, 1, 512);
  Put<uint16_t>(req, L::kGains2, 0, 1024), Put<uint16_t>(req, L::kGains2, 1, 256);
  // With a frame of just 100 lines, the exposures decide the frame length; with SIFR off, no
  // second exposure may appear in the records.
  meta.secondFlag = 1, meta.sifrMode = 0, meta.frameLines = 100;
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
  uint32_t const t[2][2] = {{467000, 3736000}, {233500, 5604000}};  // times 1, times 2 in ticks
  for (unsigned j = 0; j < 2; ++j) {
    EXPECT_EQ(A(j).exposure, t[0][j]);
    EXPECT_EQ(B(j).exposure, t[1][j]);
    EXPECT_EQ(A(j).secondExposure, 0u);
    EXPECT_EQ(A(j).secondCount, 0u);
    // The frame must hold the longer exposure of the pair. Position 0 needs at least 467000 / 2348
    // = 198 lines, for stream A, and position 1 at least 5604000 / 2348 = 2386, for stream B.
    EXPECT_GE(A(j).vFrameSize, std::max(t[0][j], t[1][j]) / kLine);
    EXPECT_EQ(A(j).vFrameSize, B(j).vFrameSize);
  }
  EXPECT_EQ(A(1).analogGain, 512);
  EXPECT_EQ(B(0).analogGain, 1024);
  // An explicit list ignores the mode: times 1 and gains 1 in one stream,
  // whatever mode the request names.
  req.mode = 12, req.explicitList = 1;
  // Clearing matters for the check on stream B below: mode 9 has just filled that list, and its
  // exposure must now stay 0.
  std::memset(out.get(), 0, sizeof *out);
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
  EXPECT_EQ(out->bracketCount, 2);
  EXPECT_EQ(A(1).exposure, t[0][1]);
  EXPECT_EQ(A(1).analogGain, 512);
  EXPECT_EQ(B(1).exposure, 0u);
  // The record's EIT and its ratio to the base.
  EXPECT_EQ(A(1).currentEIT, 3736000u * 2);
  // The EIT is 3736000 ticks at gain 2.0, which is 7472000. The ratio 256 x 1000000 / 7472000 is
  // 34.26, cut to 34.
  EXPECT_EQ(A(1).bracketRatio, static_cast<uint32_t>(1000000.0f / 7472000.0f * 256));
  // A frame-lines word past 24 bits: the frame is 0xFFFFFF lines at most,
  // in both streams of mode 9 and in an explicit list.
  meta.frameLines = 0x1000005;
  // Keeping the low 24 bits of 0x1000005 would give a frame of 5 lines, so the expected 0xFFFFFF
  // tells a clamp from a truncation.
  for (uint8_t explicitList : {0, 1}) {
    req.mode = 9, req.explicitList = explicitList;
    std::memset(out.get(), 0, sizeof *out);
    ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
    EXPECT_EQ(A(0).vFrameSize, 0xFFFFFFu) << int(explicitList);
    // An explicit list writes no stream B, so there is no second frame length to look at.
    if (!explicitList) {
      EXPECT_EQ(B(0).vFrameSize, 0xFFFFFFu);
    }
  }
}

// A mode that makes no records still succeeds and marks the output as a bracketing one with the
// mode echoed. A reader must therefore go by the count before it uses any record.
TEST_F(CameraAEBracketing, ModesWithoutRecordsCountNothing) {
  for (uint32_t mode : {4u, 10u, 77u}) {
    auto const req = Legacy(mode, {0, 0, 0});
    ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 3, &req, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
    EXPECT_EQ(out->bracketOutput, 1) << mode;
    EXPECT_EQ(out->bracketCount, 0) << mode;
    EXPECT_EQ(out->bracketingMode, mode);
  }
}

// The colour frames follow the EV list in stream A, and each has an infrared partner at the same
// position in stream B. The infrared exposure is fixed, whatever the EV of its colour frame.
TEST_F(CameraAEBracketing, ColourFramesWithInfraredFramesBetween) {
  auto req = Legacy(5, {-256, 0, 256});
  // The type must be spelled out because the list holds 32-bit values. The values 40, 41 and 42
  // differ, so a swapped position would show.
  for (unsigned i = 0; i < 3; ++i) Put<uint32_t>(req, L::kIrValues, i, 40 + i);
  ASSERT_EQ(e.GetMetaDataRGBIRBracketing(1000000, 0, 3, &req, out.get(), ir.get(), nullptr, &meta), 0u);
  for (unsigned j = 0; j < 3; ++j) {
    EXPECT_EQ(B(j).flags, CAEAFE::kFlagsInfrared);
    EXPECT_EQ(B(j).vFrameSize, 348u);
    EXPECT_EQ(B(j).exposure, CAEAFE::kInfraredExposure);
    // An infrared frame reports unity, with no link to its colour partner's EV.
    EXPECT_EQ(B(j).bracketRatio, 256u);
    EXPECT_EQ(ir->Value(j), 40 + j);
    EXPECT_EQ(ir->Slot(j), 0xFFFFFFFFu);
    EXPECT_EQ(ir->Aux(j), 0u);
  }
  EXPECT_EQ(A(2).bracketEV, 256);
  EXPECT_EQ(ir->Word(sAEMetaDataIRExt::kExposure), CAEAFE::kInfraredExposure);
  EXPECT_EQ(out->irMarker, 0xFFFFFFFFu);

  // A colour output has no room for the infrared fields: the records are
  // written, the fields are not.
  std::memset(out.get(), 0, sizeof *out);
  ASSERT_EQ(e.GetMetaDataRGBIRBracketing(1000000, 0, 3, &req, out.get(), nullptr, nullptr, &meta), 0u);
  EXPECT_EQ(B(0).flags, CAEAFE::kFlagsInfrared);
  EXPECT_EQ(out->bracketCount, 3);

  // Another mode: no records.
  std::memset(out.get(), 0, sizeof *out);
  auto const other = Legacy(3, {0});
  ASSERT_EQ(e.GetMetaDataRGBIRBracketing(1000000, 0, 1, &other, out.get(), ir.get(), nullptr, &meta), 0u);
  EXPECT_EQ(out->bracketCount, 0);
}

// Builds a unified request with different tags for the two streams: from 10 up in A, from 20 up in
// B. The count is stored as given but the tag loop stops at twelve, so Unified(15, 13) makes an
// oversized count without writing past the tag lists.
sAEUnifiedBracketingParams Unified(uint32_t mode, unsigned n) {
  sAEUnifiedBracketingParams u{};
  u.mode = mode;
  u.frameCount = static_cast<uint8_t>(n);
  u.requestFlag = 3;
  for (unsigned i = 0; i < n && i < 12; ++i) u.tagA[i] = static_cast<uint8_t>(10 + i), u.tagB[i] = static_cast<uint8_t>(20 + i);
  return u;
}

TEST_F(CameraAEBracketing, UnifiedKindZeroUsesTableFourWhateverTheSensorMode) {
  // The two tables are kept apart by their gains: table 4 starts at 256 and table 6 at 1024, so
  // the gain of the result shows which one was used.
  sCAEExpGainEntry four[3] = {{1000000, 256, 0}, {30000000, 512, 0}, {120000000, 4096, 0}};
  sCAEExpGainEntry six[3] = {{1000000, 1024, 0}, {30000000, 1024, 0}, {120000000, 8192, 0}};
  ASSERT_EQ(e.ExposureGainTableSet(0, static_cast<eCAETableType>(4), 3, four, 1), 0u);
  ASSERT_EQ(e.ExposureGainTableSet(0, static_cast<eCAETableType>(6), 3, six, 1), 0u);
  auto u = Unified(15, 2);
  // Gives the second frame another kind, so the comparison between sensor modes is made on frame 0
  // alone.
  u.kindA[1] = 1;
  EITUpdateParams first[2];
  // The sensor mode also serves as the index of the saved record, so the values have to stay 0 and
  // 1.
  for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    meta.sensorMode = mode;
    std::memset(out.get(), 0, sizeof *out);
    ASSERT_EQ(e.GetMetaDataUnifiedBracketing(2000000, 0, 2, &u, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
    // A copy is needed: A(0) refers to the output, which the next pass clears and writes again.
    first[mode] = A(0);
    EXPECT_EQ(A(0).frameTag, 10);
    EXPECT_EQ(A(1).frameTag, 11);
  }
  EXPECT_EQ(first[0].exposure, first[1].exposure);
  EXPECT_EQ(first[0].analogGain, first[1].analogGain);
  // Kind 0 stays within table 4's gains (at most 512 at this EIT), never
  // table 6's floor of 1024.
  EXPECT_LT(first[0].analogGain, 1024);
  EXPECT_EQ(out->bracketingMode, 15);
  EXPECT_EQ(out->bracketRequestFlag, 3);
  EXPECT_EQ(out->irMarker, 0xFFFFFFFFu);
}

// Stream B is not selected on its own but derived from A's record. The three ratios and EITs cover
// no conversion, a plain halving below one flicker period, and a halving that has to land on whole
// periods. The base 128 x 2348 is 300544 ticks, less than the 389167 of one period.
TEST_F(CameraAEBracketing, UnifiedSecondStreamIsTheFirstConvertedByTheSensorRatio) {
  auto const u = Unified(16, 1);
  meta.secondFlag = 1;  // stream A first
  // r = 1: the same record.
  ASSERT_EQ(e.GetMetaDataUnifiedBracketing(128 * kLine, 0, 1, &u, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
  EXPECT_EQ(B(0).exposure, A(0).exposure);
  EXPECT_EQ(B(0).analogGain, A(0).analogGain);
  EXPECT_EQ(B(0).frameTag, 20);
  // r = 0.5 below one flicker period (389167 ticks): half the exposure at
  // unity gain.
  ASSERT_EQ(e.GetMetaDataUnifiedBracketing(128 * kLine, 0, 1, &u, out.get(), nullptr, nullptr, &meta, 0.5f), 0u);
  // The halving below is exact only from unity gain, so a different gain stops the test here.
  ASSERT_EQ(A(0).analogGain, 256);
  EXPECT_EQ(B(0).exposure, A(0).exposure / 2);
  EXPECT_EQ(B(0).analogGain, 256);
  // B exposes for half as long, yet the frame lengths still have to agree.
  EXPECT_EQ(A(0).vFrameSize, B(0).vFrameSize);
  // r = 0.5 of a long unity-gain exposure: whole flicker periods, the gain
  // keeps the product.
  ASSERT_EQ(e.GetMetaDataUnifiedBracketing(3000000, 0, 1, &u, out.get(), nullptr, nullptr, &meta, 0.5f), 0u);
  // With A's gain under 2.0, halving the gain alone would fall below unity, so the exposure itself
  // has to shorten.
  ASSERT_LT(A(0).analogGain, 512);
  {
    // The wanted product of exposure and gain for B, in ticks at unity gain.
    uint32_t const half = static_cast<uint32_t>(0.5 * A(0).exposure * A(0).analogGain / 256.0);
    // One period is 46700000 / 120 = 389166.67 ticks, so multiples drift from those of the rounded
    // 389167. Three periods are 1167500 ticks, which leaves a remainder of 389166, not 0; hence
    // the check accepts both ends of the range.
    uint32_t const rem = B(0).exposure % 389167u;  // whole periods of the exact mains period
    EXPECT_TRUE(rem <= 4 || rem >= 389163) << B(0).exposure;
    // The gain moves in steps of 1/256, so the product is met to within 1% and not exactly.
    EXPECT_NEAR(static_cast<double>(B(0).exposure) * B(0).analogGain / 256.0, half, half * 0.01);
  }
}

// With the infrared stream on, list B holds infrared frames one line long, and their values go to
// the extension.
TEST_F(CameraAEBracketing, UnifiedInfraredStreamFillsTheExtensionOnly) {
  auto u = Unified(15, 2);
  u.irStream = 1;
  u.irValue[0] = 5, u.irValue[1] = 9;
  ASSERT_EQ(e.GetMetaDataUnifiedBracketing(1000000, 0, 2, &u, out.get(), ir.get(), nullptr, &meta, 1.0f), 0u);
  EXPECT_EQ(B(1).flags, CAEAFE::kFlagsInfrared);
  EXPECT_EQ(B(1).vFrameSize, 1u);
  // The tag is stream A's 10 + 1, not the 21 that the request holds for stream B: an infrared
  // frame shares the tag of its colour frame.
  EXPECT_EQ(B(1).frameTag, 11);
  EXPECT_EQ(ir->Value(1), 9u);
  EXPECT_EQ(ir->Word(sAEMetaDataIRExt::kExposure), CAEAFE::kInfraredExposure);
  // The colour frames are selected records; the engine ends on the last
  // infrared frame, which the output's own fields carry.
  for (unsigned j = 0; j < 2; ++j) {
    EXPECT_EQ(A(j).flags & 0x400, 0) << j;
    EXPECT_NE(A(j).exposure, CAEAFE::kInfraredExposure) << j;
  }
  // The order of writing is visible to later calls: the engine's current record after the request
  // is the infrared one, not the last colour frame.
  EXPECT_EQ(e.CurrentParams().exposure, CAEAFE::kInfraredExposure);
  EXPECT_EQ(e.CurrentParams().vFrameSize, 1u);
  EXPECT_EQ(out->base.exposure, CAEAFE::kInfraredExposure);
  EXPECT_EQ(out->base.vFrameSize, 1u);
  EXPECT_EQ(out->base.analogGain, 256);
  EXPECT_EQ(out->base.secondExposure, 0u);
  // Without the infrared stream the extension's exposure says none.
  u.irStream = 0;
  // The extension is not cleared first and still holds the infrared exposure of the call above, so
  // the 0 expected next has to be written by this call.
  ASSERT_EQ(e.GetMetaDataUnifiedBracketing(1000000, 0, 2, &u, out.get(), ir.get(), nullptr, &meta, 1.0f), 0u);
  EXPECT_EQ(ir->Word(sAEMetaDataIRExt::kExposure), 0u);
}

// A tag belongs to the request whose list set it: the records of a later
// request whose mode sets none carry 0, whatever the engine's record held.
TEST_F(CameraAEBracketing, ALaterRequestCarriesNoTagOfAnEarlierOne) {
  // In mode 0 the low byte of each list entry becomes the record's tag, which plants 0x12 and 0x34
  // in the records.
  auto const tagged = Legacy(0, {0x12, 0x34});
  auto const pairs = Legacy(5, {0, 256}, {0, -256});
  auto const once = Legacy(7, {0, 0});
  auto rgbir = Legacy(5, {0, 256});
  auto const unified = Unified(16, 2);
  sCIspCmdChChannelBracketingParams ch{};
  ch.frames[0].kind = 1, ch.frames[1].kind = 1;
  struct Case {
    char const* what;
    std::function<unsigned()> call;
    // Tells the check where to look: true for tags in lists A and B, false for tags in the first
    // multi-channel block.
    bool listB;
  };
  sAEMetaDataExt* o = out.get();
  Case const cases[] = {
      {"legacy mode 5", [&] { return e.GetMetaDataBracketing(1000000, 0, 2, &pairs, o, nullptr, nullptr, &meta, 1); }, true},
      {"legacy mode 7", [&] { return e.GetMetaDataBracketing(1000000, 0, 2, &once, o, nullptr, nullptr, &meta, 1); }, true},
      {"RGB+IR mode 5", [&] { return e.GetMetaDataRGBIRBracketing(1000000, 0, 2, &rgbir, o, ir.get(), nullptr, &meta); }, true},
      {"unified mode 16", [&] { return e.GetMetaDataUnifiedBracketing(1000000, 0, 2, &unified, o, nullptr, nullptr, &meta, 1); }, true},
      {"multi-channel", [&] { return e.GetMetaDataMultiChUnifiedBracketing(1, 0, 1000000, 2, &ch, o, nullptr, nullptr, &meta, false, kClock); }, false},
  };
  for (Case const& c : cases) {
    // Plants the tag again before each case, since the case before it has just written records
    // without one.
    ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &tagged, o, nullptr, nullptr, &meta, 1), 0u);
    ASSERT_EQ(A(1).bracketTag, 0x34);
    // The fill is not zero, so a tag of 0 has to come from the call under test and cannot be left
    // over from clearing.
    std::memset(out.get(), 0xEE, sizeof *out);
    ASSERT_EQ(c.call(), 0u) << c.what;
    for (unsigned j = 0; j < 2; ++j) {
      if (c.listB) {
        EXPECT_EQ(A(j).bracketTag, 0) << c.what << " " << j;
        EXPECT_EQ(B(j).bracketTag, 0) << c.what << " " << j;
      } else {
        EXPECT_EQ(out->multi.blocks[0].list[j].bracketTag, 0) << c.what << " " << j;
      }
    }
  }
}

// A multi-channel capture takes one call per channel entry, with the same output passed to both.
// The frame lengths are made equal by a separate step once both blocks are written.
TEST_F(CameraAEBracketing, MultiChannelFramesExtendAndShareOneFrameLength) {
  sCIspCmdChChannelBracketingParams c0{}, c3{};
  c0.channel = 0, c3.channel = sCIspCmdChChannelBracketingParams::kIrChannel;
  // Kind 2 gives the exposure in microseconds and the gain as a factor: 10000 us is 467000 ticks
  // and 2.0 is 512.
  c0.frames[0].kind = 2, c0.frames[0].exposureUs = 10000, c0.frames[0].gain = 2.0f;
  c0.frames[1] = c0.frames[0];
  // Frame 1 is a copy of frame 0 apart from this flag and its words, so the difference in length
  // is the extension alone: 15 ms is 700500 ticks or 298.3 lines, rounded up to 299.
  c0.frames[1].extendFrame = 1;
  c0.frames[1].words[0] = 0xAB, c0.frames[1].words[1] = 0xCD;
  c3.frames[0].ev = 7, c3.frames[1].ev = -1;
  ASSERT_EQ(e.GetMetaDataMultiChUnifiedBracketing(2, 0, 1000000, 2, &c0, out.get(), ir.get(), nullptr, &meta, true, kClock), 0u);
  auto const& blk = out->multi.blocks[0];
  EXPECT_EQ(blk.list[0].exposure, 467000u);
  EXPECT_EQ(blk.list[0].analogGain, 512);
  // 15 ms of lines at 46.7 MHz and 2348-tick lines: 299 lines more.
  EXPECT_EQ(blk.list[1].vFrameSize, blk.list[0].vFrameSize + 299);
  EXPECT_EQ(blk.list[1].frameWords[0], 0xABu);
  EXPECT_EQ(blk.list[1].extendFrame, 1);
  EXPECT_TRUE(blk.list[1].bracketLast);
  EXPECT_EQ(blk.list[0].nextBracketRatio, blk.list[1].bracketRatio);
  // The output is not cleared between the two calls, because the first entry's block has to
  // survive; blk still refers to it.
  ASSERT_EQ(e.GetMetaDataMultiChUnifiedBracketing(2, 1, 1000000, 2, &c3, out.get(), ir.get(), nullptr, &meta, true, kClock), 0u);
  auto const& irb = out->multi.blocks[1];
  EXPECT_EQ(irb.channel, 3u);
  EXPECT_EQ(irb.list[0].flags, CAEAFE::kFlagsInfrared);
  EXPECT_EQ(irb.list[0].vFrameSize, 1u);
  EXPECT_EQ(ir->Value(1), 0xFFFFFFFFu);  // the frame's EV offset, -1
  EXPECT_EQ(out->multi.channelCount, 2u);
  EXPECT_EQ(out->bracketingMode, 17);
  EXPECT_EQ(out->bracketCount, 2);
  // Until this step the infrared frames are 1 line long. Afterwards each has the length of the
  // colour frame at its position.
  CAEAFE::MultiChBracketingSetFrameTime(out.get());
  for (unsigned j = 0; j < 2; ++j) EXPECT_EQ(out->multi.blocks[1].list[j].vFrameSize, blk.list[j].vFrameSize);
  // A legacy output is left as it is.
  auto const req = Legacy(0, {0, 256});
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 2, &req, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
  // The whole output is copied, so the comparison also catches a change outside the records.
  auto const before = *out;
  CAEAFE::MultiChBracketingSetFrameTime(out.get());
  EXPECT_EQ(std::memcmp(&before, out.get(), sizeof before), 0);
}

// An explicit multi-channel frame under SIFR carries the blend of its own
// EIT below the turn-off point, as every other selected record does: 1
// well below, the ramp between, 0 at or above.
TEST_F(CameraAEBracketing, MultiChannelExplicitFramesCarryTheSifrBlendOfTheirEIT) {
  // The blend exists only with SIFR on. The frame is processed before the requests, so they meet
  // an engine that has already seen this sensor state.
  meta.sifrMode = 1, meta.sifrWord = 0;
  aetest::Stats s;
  s.Flat(100);
  e.SetStats(&meta, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &meta, nullptr, 0, false, false);
  // The turn-off point of the mode ranges: the one-frame exposure (157 +
  // 1632 x 2348 ticks) at gain 1920, and the ramp's top 256/285 of it.
  uint64_t const off = uint64_t{157 + 1632 * 2348} * 1920 >> 8;
  // The turn-off point is 3832093 x 1920 / 256 = 28740697 and the ramp's top 25816205. At an EIT
  // of 20000000 the scaled ratio is 330, so the blend is (330 - 256) / 106 = 0.698. At top + 1000
  // the ratio falls to 255, below the ramp, and the blend is 0.
  uint64_t const top = off * 256 / 285;
  struct Case {
    uint64_t eit;
    float blend;
  } const cases[] = {
      {1000000, 1.0f},
      {20000000, static_cast<float>(((top * 256) / 20000000 - 256) / 106.0)},
      {top + 1000, 0.0f},
  };
  for (Case const& c : cases) {
    sCIspCmdChChannelBracketingParams ch{};
    ch.channel = 0;
    // The exposure and gain are the same in each case, 467000 ticks at unity, so the blend asked
    // for moves with the EIT passed to the call and not with the frame's own settings.
    ch.frames[0].kind = 2, ch.frames[0].exposureUs = 10000, ch.frames[0].gain = 1.0f;
    ASSERT_EQ(e.GetMetaDataMultiChUnifiedBracketing(1, 0, c.eit, 1, &ch, out.get(), ir.get(), nullptr, &meta, false,
                                                    kClock),
              0u);
    EXPECT_FLOAT_EQ(out->multi.blocks[0].list[0].sifrBlend, c.blend) << c.eit;
  }
}

// With table 4 built in by sensor mode (source 2), SIFR turns off at a
// clock's worth of ticks times 1.06667 in sensor modes 0 and 2 and 0.666667
// in mode 1: in mode 1 at 31,133,348 ticks, the ramp's top 256/285 of it.
TEST_F(CameraAEBracketing, SensorModeOneTurnsSifrOffAtTwoThirdsOfTheClock) {
  // No entries and a count of 0 ask for a built-in table, here the one for sensor mode 1.
  ASSERT_EQ(e.ExposureGainTableSet(1, static_cast<eCAETableType>(4), 0, nullptr, 2), 0u);
  meta.sifrMode = 1, meta.sifrWord = 0, meta.sensorMode = 1;
  aetest::Stats s;
  s.Flat(100);
  e.SetStats(&meta, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &meta, nullptr, 0, false, false);
  uint64_t const top = uint64_t{31133348} * 256 / 285;
  // Chosen to tell the sensor modes apart. In mode 1 the top is 27965393 and the ratio 286, a
  // blend of 30 / 106 = 0.283. The factor of modes 0 and 2 would give a ratio of 458, past the
  // ramp's end at 362 and so a full blend.
  uint64_t const eit = 25000000;
  sCIspCmdChChannelBracketingParams ch{};
  ch.channel = 0;
  ch.frames[0].kind = 2, ch.frames[0].exposureUs = 10000, ch.frames[0].gain = 1.0f;
  ASSERT_EQ(e.GetMetaDataMultiChUnifiedBracketing(1, 0, eit, 1, &ch, out.get(), ir.get(), nullptr, &meta, false, kClock),
            0u);
  EXPECT_FLOAT_EQ(out->multi.blocks[0].list[0].sifrBlend, static_cast<float>(((top * 256) / eit - 256) / 106.0));
}

// An explicit multi-channel frame aligned to the flicker takes whole
// flicker periods (1 / (2 x 60 Hz) = 8333 us), its gain making up the
// rest: 5000 us at 1.0 become one period at 0.6.
TEST_F(CameraAEBracketing, AnExplicitFrameAlignedToTheFlickerTakesWholePeriods) {
  aetest::Stats s;
  s.Flat(100);
  e.SetStats(&meta, s.Header(), s.Size(), nullptr, 0);
  e.Process(60u << 16, &meta, nullptr, 0, false, false);
  // The expected period rests on 60 Hz, held as a 16.16 fixed-point number, so another frequency
  // stops the test here.
  ASSERT_EQ(e.FlickerFreq(), 60u << 16);
  sCIspCmdChChannelBracketingParams ch{};
  ch.channel = 0;
  ch.frames[0].kind = 2, ch.frames[0].exposureUs = 5000, ch.frames[0].gain = 1.0f, ch.frames[0].alignFlicker = 1;
  ASSERT_EQ(e.GetMetaDataMultiChUnifiedBracketing(1, 0, 1000000, 1, &ch, out.get(), ir.get(), nullptr, &meta, false,
                                                  kClock),
            0u);
  EITUpdateParams const& r = out->multi.blocks[0].list[0];
  // One period is 389166.67 ticks, rounded to 389167. The gain 0.6 x 256 = 153.6 rounds to 154,
  // which keeps the product near the 233500 ticks asked for.
  EXPECT_EQ(r.exposure, static_cast<uint32_t>(1e6 / 120 * 46.7 + 0.5));
  EXPECT_EQ(r.analogGain, static_cast<uint16_t>(0.6 * 256 + 0.5));
}

// A target-based frame of a kind list (mode 3, kind 2) on board 196 with
// sensor mode 0 may take its gain up to 30720 (120.0) from the short table,
// beyond the table's top (24576); elsewhere the gain cap holds it.
TEST_F(CameraAEBracketing, KindTwoOnBoard196TakesTheGainUpTo30720) {
  struct Case {
    uint32_t board;
    uint16_t gain;
  } const cases[] = {{196, 30720}, {194, 4096}};
  for (Case const& c : cases) {
    // A new engine for each board, so neither the board number nor the table carries over from the
    // case before.
    CAEAFE x{"AE00", nullptr};
    x.SetBoardId(c.board);
    ASSERT_EQ(x.ExposureGainTableSet(0, static_cast<eCAETableType>(0), 0, nullptr, 0), 0u);
    meta.sensorMode = 0;
    // The list entry is the kind, and it also comes back as the record's tag.
    auto const req = Legacy(3, {2});
    // The EIT is large enough to drive the gain to its limit, so the result shows the limit
    // itself: 30720 is 120.0 and 4096 is 16.0.
    ASSERT_EQ(x.GetMetaDataBracketing(100000000, 0, 1, &req, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
    EXPECT_EQ(A(0).analogGain, c.gain) << c.board;
    EXPECT_EQ(A(0).bracketTag, 2) << c.board;
  }
}

// The adjustment edits records that a bracketing call has already written. A frame followed by a
// move to another position grows by 16 ms plus the lines of the next frame's exposure.
TEST_F(CameraAEBracketing, FocusMovesLengthenTheFramesBeforeThem) {
  // 16 ms is 747200 ticks or 318.2 lines, rounded up to 319.
  uint32_t const m16 = (kLine - 1 + kClock / 1000 * 16) / kLine;
  auto lead = [](uint32_t x) { return (kLine - 1 + x) / kLine; };
  auto req = Legacy(0, {0, 0, 0});
  ASSERT_EQ(e.GetMetaDataBracketing(1000000, 0, 3, &req, out.get(), nullptr, nullptr, &meta, 1.0f), 0u);
  // All positions 0: nothing changes.
  auto const before = *out;
  ASSERT_EQ(e.AdjustBracketingVsizeForFocus(0, 3, &req, out.get(), &meta), 0u);
  for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(A(j).vFrameSize, before.lists.bracketList[j].vFrameSize);
  EXPECT_EQ(out->focusMoveCount, 0);
  // 0, 100, 100 in both lists.
  int16_t const pos[3] = {0, 100, 100};
  // The first adjustment changed no length, so the saved copy is still the right baseline for this
  // second one on the same output.
  for (unsigned i = 0; i < 3; ++i) Put<int16_t>(req, L::kFocusA, i, pos[i]), Put<int16_t>(req, L::kFocusB, i, pos[i]);
  ASSERT_EQ(e.AdjustBracketingVsizeForFocus(0, 3, &req, out.get(), &meta), 0u);
  auto const& was = before.lists.bracketList;
  // The lens moves from 0 to 100 after frame 0, so that frame grows; frame 1 is followed by the
  // same position and keeps its length.
  EXPECT_EQ(A(0).vFrameSize, was[0].vFrameSize + m16 + lead(was[1].exposure));
  EXPECT_EQ(A(1).vFrameSize, was[1].vFrameSize);
  // The last frame has no successor in the list, so the exposure of the frame meta is used: 400000
  // ticks is 171 lines, which with 319 makes 490 more.
  EXPECT_EQ(A(2).vFrameSize, was[2].vFrameSize + m16 + lead(meta.exposure));
  EXPECT_EQ(A(0).vFrameSize, B(0).vFrameSize);
  // The 0x100 flag is on the frame that kept its length and absent from the two that grew.
  EXPECT_EQ(A(1).flags & 0x100, 0x100);
  EXPECT_EQ(A(0).flags & 0x100, 0);
  EXPECT_EQ(A(2).flags & 0x100, 0);
  EXPECT_EQ(A(1).focusPosition, 100);
  // Entry 0 sits at position 0: not marked; entry 1 follows a lengthened
  // frame and another position; entry 2 follows an unchanged one.
  EXPECT_EQ(A(0).focusMove, 0);
  EXPECT_EQ(A(1).focusMove, 1);
  EXPECT_EQ(A(2).focusMove, 0);
  EXPECT_EQ(out->focusMoveCount, 1);
}

// Narrowing lowers the gain limits and the longest EIT until the restore. Two zeros narrow
// nothing, yet the restore still marks the parameters as changed.
TEST_F(CameraAEBracketing, ConstraintsNarrowTheLimitsUntilTheRestore) {
  e.SetBracketingConstraints(0, 0);
  EXPECT_EQ(e.MaxAGC(), 1920u);
  uint32_t cap = 0;
  e.GetGainCap(&cap);
  EXPECT_EQ(cap, 4096u);
  EXPECT_EQ(e.FlashOffParams().exposure, e.CurrentParams().exposure);
  e.RestoreBracketingConstraints();
  EXPECT_TRUE(e.ParamsChanged());
  EXPECT_EQ(e.MaxAGC(), 1920u);

  uint64_t const maxBefore = e.MaxEIT();
  // The one gain limit of 512 replaces both the 1920 and the 4096, and the longest EIT falls with
  // them.
  e.SetBracketingConstraints(10, 512);
  EXPECT_EQ(e.MaxAGC(), 512u);
  e.GetGainCap(&cap);
  EXPECT_EQ(cap, 512u);
  EXPECT_LT(e.MaxEIT(), maxBefore);
  // A second narrowing keeps the limits to return to.
  e.SetBracketingConstraints(5, 300);
  // One restore undoes both narrowings. Had the second call saved its own starting limits, this
  // would return to 512 and not to 1920 and 4096.
  e.RestoreBracketingConstraints();
  EXPECT_EQ(e.MaxAGC(), 1920u);
  e.GetGainCap(&cap);
  EXPECT_EQ(cap, 4096u);
  EXPECT_EQ(e.MaxEIT(), maxBefore);
}

// Each refusal has to come before any write: the table checks the status, both outputs and the
// engine's current record after every call.
TEST_F(CameraAEBracketing, MalformedRequestsAreRefusedAndTouchNothing) {
  auto good = Legacy(0, {0, 256, -256});
  auto thirteen = good;
  // One more than the twelve frames a list can hold, with the rest of the request left valid so
  // that the count alone is at fault.
  thirteen.frameCount = 13;
  auto u = Unified(15, 3);
  auto u13 = Unified(15, 13);
  sCIspCmdChChannelBracketingParams ch{};
  struct Case {
    char const* what;
    std::function<unsigned()> call;
  };
  sAEMetaDataExt* o = out.get();
  sAEMetaDataIRExt* x = ir.get();
  Case const cases[] = {
      {"count 13", [&] { return e.GetMetaDataBracketing(1000000, 0, 12, &thirteen, o, nullptr, nullptr, &meta, 1); }},
      {"last 13", [&] { return e.GetMetaDataBracketing(1000000, 1, 13, &good, o, nullptr, nullptr, &meta, 1); }},
      {"first after last", [&] { return e.GetMetaDataBracketing(1000000, 3, 2, &good, o, nullptr, nullptr, &meta, 1); }},
      {"no request", [&] { return e.GetMetaDataBracketing(1000000, 0, 3, nullptr, o, nullptr, nullptr, &meta, 1); }},
      {"no output", [&] { return e.GetMetaDataBracketing(1000000, 0, 3, &good, nullptr, nullptr, nullptr, &meta, 1); }},
      {"RGB+IR count 13", [&] { return e.GetMetaDataRGBIRBracketing(1000000, 0, 12, &thirteen, o, x, nullptr, &meta); }},
      {"RGB+IR last 200", [&] { return e.GetMetaDataRGBIRBracketing(1000000, 0, 200, &good, o, x, nullptr, &meta); }},
      {"unified count 13", [&] { return e.GetMetaDataUnifiedBracketing(1000000, 0, 12, &u13, o, x, nullptr, &meta, 1); }},
      {"unified last 14", [&] { return e.GetMetaDataUnifiedBracketing(1000000, 2, 14, &u, o, x, nullptr, &meta, 1); }},
      {"unified no request", [&] { return e.GetMetaDataUnifiedBracketing(1, 0, 1, nullptr, o, x, nullptr, &meta, 1); }},
      {"four channel entries", [&] { return e.GetMetaDataMultiChUnifiedBracketing(4, 0, 1000000, 2, &ch, o, x, nullptr, &meta, false, kClock); }},
      {"no channel entries", [&] { return e.GetMetaDataMultiChUnifiedBracketing(0, 0, 1000000, 2, &ch, o, x, nullptr, &meta, false, kClock); }},
      {"entry past the count", [&] { return e.GetMetaDataMultiChUnifiedBracketing(2, 2, 1000000, 2, &ch, o, x, nullptr, &meta, false, kClock); }},
      {"entry 3", [&] { return e.GetMetaDataMultiChUnifiedBracketing(3, 3, 1000000, 2, &ch, o, x, nullptr, &meta, false, kClock); }},
      {"13 frames", [&] { return e.GetMetaDataMultiChUnifiedBracketing(1, 0, 1000000, 13, &ch, o, x, nullptr, &meta, false, kClock); }},
      {"no channel entry", [&] { return e.GetMetaDataMultiChUnifiedBracketing(1, 0, 1000000, 2, nullptr, o, x, nullptr, &meta, false, kClock); }},
      {"focus last 13", [&] { return e.AdjustBracketingVsizeForFocus(0, 13, &good, o, &meta); }},
      {"focus first after last", [&] { return e.AdjustBracketingVsizeForFocus(5, 4, &good, o, &meta); }},
      {"focus no request", [&] { return e.AdjustBracketingVsizeForFocus(0, 3, nullptr, o, &meta); }},
  };
  // The two fills are nonzero and differ, so even a stray write of zeros would show in either
  // output.
  std::memset(out.get(), 0x77, sizeof *out);
  std::memset(ir.get(), 0x66, sizeof *ir);
  auto const outBefore = std::make_unique<sAEMetaDataExt>(*out);
  auto const irBefore = *ir;
  // A copy, because CurrentParams returns a reference and comparing the engine's record with
  // itself would prove nothing.
  EITUpdateParams const params = e.CurrentParams();
  for (Case const& c : cases) {
    EXPECT_EQ(c.call(), kAEFail) << c.what;
    EXPECT_EQ(std::memcmp(outBefore.get(), out.get(), sizeof *out), 0) << c.what;
    EXPECT_EQ(std::memcmp(&irBefore, ir.get(), sizeof *ir), 0) << c.what;
    EXPECT_EQ(std::memcmp(&params, &e.CurrentParams(), sizeof params), 0) << c.what;
  }
  // Twelve is the most the lists hold.
  auto twelve = Legacy(1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256});
  // The largest valid request, on the same engine and output, shows that the refusals above did
  // not leave the engine unable to answer.
  EXPECT_EQ(e.GetMetaDataBracketing(1000000, 0, 12, &twelve, o, nullptr, nullptr, &meta, 1), 0u);
  EXPECT_EQ(out->bracketCount, 12);
  EXPECT_TRUE(A(11).bracketLast);
}

}  // namespace
