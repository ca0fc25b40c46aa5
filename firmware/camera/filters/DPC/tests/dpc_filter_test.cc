// The defect-pixel filter on the kernel: a frame's statistics in, the full
// settings out (static list, thresholds from the noise model at the
// frame's gain, kernels blended by gain and light and scaled by the white
// balance, the control word, the frame number), the blend rules, the
// derived kernels of the alternate pattern, the base variant with its
// overrides, and malformed commands and buffers: a clear status, nothing
// lost.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "dpc_world.h"
#include "kernel_harness.h"

namespace {

using dpc_testing::DpcWorld;
using dpc_testing::kSensor;
using Pluv = CDPCVelmorPluv;
using yomble::testing::KernelHarness;

// What the camera controller and the algorithm control see: a refused
// command's answer and the skip-static property's number.
constexpr unsigned int kRefusedAnswer = 0xFFFFFFFFu;
constexpr unsigned int kSkipStaticProperty = 1152;

class CameraDpcFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  KernelHarness h;
};

// The standard deviations the filter asks for, at the five nodes.
std::vector<uint32_t> Nodes(CNoiseModel& m, sDPCFrameRecord const& r) {
  static constexpr uint16_t kNodes[5] = {0, 256, 512, 768, 1024};
  CNoiseModel::sRequest q{};
  q.quarterDigitalGain = r.altPattern, q.usePrecomputed = r.flagA, q.flag5 = r.flagB;
  q.gain0 = r.sensorMode, q.analogGain = r.gain[0];
  q.digitalGain = uint16_t(float(r.noiseScale) * r.gain[1] / 256.0f + 0.5f);
  q.gain3 = r.noiseScale, q.outputGain = r.noiseInput;
  std::vector<uint32_t> v(5);
  EXPECT_EQ(m.GetStdTableByID(kSensor, q, kNodes, 5, v.data(), true), 0);
  return v;
}

TEST_F(CameraDpcFilter, AFramesStatisticsBecomeTheFullSettings) {
  h.Run([] {
    auto* f = new CDPCVelmorQuib("DPC0", nullptr, 20, 0);
    ASSERT_TRUE(f->Ready());
    EXPECT_EQ(CDPCVelmor::instances[0], f);
    EXPECT_EQ(CDPCVelmorPluv::inst[0], f);
    EXPECT_EQ(CDPCVelmorQuib::instQuib[0], f);
    DpcWorld w(f);
    // A small gain in good light: mode 1.
    sDPCFrameRecord r = DpcWorld::Record(512, 256, 256, 100, 41);
    ASSERT_TRUE(w.Post(r));
    std::vector<uint8_t> const bytes = w.Take();
    ASSERT_EQ(bytes.size(), CDPCVelmor::kPluvBytes) << yomble::testing::Captured();
    sRawProcDPCPluvSettings const s = DpcWorld::Settings(bytes);
    EXPECT_EQ(s.staticCount, 0u);
    EXPECT_EQ(s.control, 0x21578u);
    EXPECT_EQ(s.reserved, 0u);
    EXPECT_EQ(s.frameNumber, 42u);
    std::vector<uint32_t> const node = Nodes(w.noise, r);
    for (uint32_t k = 0; k < 33; ++k) {
      int64_t const L = 32 * k;
      uint32_t const j = k == 32 ? 3 : k / 8;
      int64_t const sigma = node[j] + (int64_t(node[j + 1]) - node[j]) * (L - 256 * j) / 256;
      for (uint32_t c = 0; c < 4; ++c) {
        ASSERT_EQ(s.tables[0][c][k], 0u);
        ASSERT_EQ(s.tables[1][c][k], 1536u);
        ASSERT_EQ(s.tables[2][c][k], (4 * sigma + 0x8000) >> 16) << k;
        ASSERT_EQ(s.tables[3][c][k], 0u);
        ASSERT_EQ(s.tables[4][c][k], 3584u);
        ASSERT_EQ(s.tables[5][c][k], (5 * sigma + 0x8000) >> 16) << k;
        ASSERT_EQ(s.table7[c][k], k < 3 ? 0xFFFFu : (5 * sigma + 0x8000) >> 16) << k;
      }
    }
    for (uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(s.t1[c], 5u);
      EXPECT_EQ(s.t2[c], 7u);
      EXPECT_EQ(s.t3[c], 1u);
      EXPECT_EQ(s.reserved2[c], 0xFFFFu);
    }
    EXPECT_EQ(std::vector<uint8_t>(s.k, s.k + 7), (std::vector<uint8_t>{15, 15, 15, 15, 15, 15, 16}));
    // g0 512 in the normal case: w = (2048 - 512) / 7 = 219 between T0/T1 and T2/T3.
    int32_t const a6 = ((256 - 219) * 21845 + 219 * 27307 + 128) >> 8;
    EXPECT_EQ(s.levels[0][6], int16_t((256 * a6 + 0x8000) >> 16));
    for (uint32_t k = 0; k < 24; ++k) {
      ASSERT_EQ(s.levels[0][k], s.levels[3][k]) << k;  // flat white balance: 0 = 3 and 1 = 2
      ASSERT_EQ(s.levels[1][k], s.levels[2][k]) << k;
    }
    // Static defects: the list and the control word 0x2157E; the property
    // clears bits 1-5; a high gain takes mode 2 and its table B.
    uint32_t defects[3] = {0x100010, 0x200020, 0x300030};
    ASSERT_EQ(f->StaticDefectsTableSet(defects, 3), 0u);
    r = DpcWorld::Record(4096, 256, 256, 100, 0xFFFFFFFE);
    ASSERT_TRUE(w.Post(r));
    std::vector<uint8_t> const second = w.Take();
    sRawProcDPCPluvSettings const s2 = DpcWorld::Settings(second);
    EXPECT_EQ(s2.staticCount, 3u);
    EXPECT_EQ(s2.control, 0x2157Eu);
    EXPECT_EQ(s2.frameNumber, 0u);
    uint32_t list[3];
    std::memcpy(list, second.data(), sizeof list);
    EXPECT_EQ(list[2], 0x300030u);
    EXPECT_EQ(s2.t3[2], 2u);
    EXPECT_EQ(s2.tables[1][0][8], 1536u);
    EXPECT_EQ(s2.tables[1][1][9], 1664u);
    EXPECT_EQ(s2.tables[1][3][16], 2560u);
    ASSERT_EQ(f->PropertyWrite(kSkipStaticProperty, 1), 0u);
    unsigned int v = 7;
    ASSERT_EQ(f->PropertyRead(kSkipStaticProperty, &v), 0u);
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(w.Post(DpcWorld::Record(512, 256, 256, 100, 0xFFFFFFFF)));
    sRawProcDPCPluvSettings const s3 = DpcWorld::Settings(w.Take());
    EXPECT_EQ(s3.control, 0x2157Eu & ~0x3Eu);
    EXPECT_EQ(s3.frameNumber, 0u);
    EXPECT_EQ(f->FrameNumber(), 0xFFFFFFFFu);
    // Every buffer went home.
    EXPECT_EQ(w.inPool->BufferInPoolGet(), 14);
    EXPECT_EQ(w.outPool->BufferInPoolGet(), 4);
    // The per-frame values of the last frame.
    struct {
      uint16_t lux, word1;
      uint32_t word2, word3;
      uint16_t gain[3];
    } back{};
    ASSERT_EQ(f->Command(kDPCCmdPerFrameParamsGet, &back, sizeof back, &back, sizeof back), 0u);
    EXPECT_EQ(back.lux, 100u);
    EXPECT_EQ(back.word2, 0x22u);
    EXPECT_EQ(back.gain[0], 512u);
  });
}

TEST(CameraDpcBlend, WeightsAndPairsByGainAndLight) {
  struct {
    uint16_t g0, g1, g2, lux, lowLight;
    uint32_t w;
    bool lowPair;
  } const cases[] = {
      {256, 257, 256, 100, 5, 255, true},    // g1 just above 1x: almost all T2/T3
      {256, 512, 256, 100, 5, 0, true},      // pure T4/T5
      {256, 900, 256, 100, 5, 0, true},
      {16384, 256, 256, 100, 5, 0, true},    // G 16384: pure T4/T5
      {8193, 256, 256, 100, 5, 255, true},   // G 8193
      {256, 256, 256, 0, 5, 0, true},        // lux 0 in low light: pure T4/T5
      {256, 256, 256, 3, 5, 153, true},
      {256, 256, 256, 9, 10, 256, true},     // a low-light lux above 5: held at 256
      {256, 256, 256, 100, 5, 256, false},   // g0 at 1x: pure T0/T1
      {2048, 256, 256, 100, 5, 0, false},    // pure T2/T3
      {1000, 256, 256, 100, 5, 149, false},
  };
  for (auto const& c : cases) {
    bool low = false;
    EXPECT_EQ(Pluv::BlendWeight(c.g0, c.g1, c.g2, c.lux, c.lowLight, &low), c.w) << c.g0 << " " << c.g1 << " " << c.lux;
    EXPECT_EQ(low, c.lowPair) << c.g0 << " " << c.g1 << " " << c.lux;
  }
}

TEST_F(CameraDpcFilter, KernelsOfTheAlternatePatternAndTheWhiteBalance) {
  h.Run([] {
    auto* f = new CDPCVelmorQuib("DPC1", nullptr, 20, 1);
    DpcWorld w(f);
    // Pure T4/T5 (g1 at 2x): A = T4; without the pattern L0 = A.
    sDPCFrameRecord r = DpcWorld::Record(256, 512, 256, 100, 1);
    sRawProcDPCPluvSettings s{};
    f->SetCorrectionCoefficientsPluv(r, &s);
    EXPECT_EQ(s.levels[0][0], 32);  // 8192 * 256 / 65536
    EXPECT_EQ(s.levels[0][1], 0);
    // White balance R 2x: channel 0 tap 1 takes R/G, channel 1 tap 1 G/R,
    // a zero gain zeroes its factors.
    r = DpcWorld::Record(256, 256, 256, 100, 1);  // pure T0/T1
    r.wb[0] = 512;
    f->SetCorrectionCoefficientsPluv(r, &s);
    EXPECT_EQ(s.levels[0][1], int16_t((512 * -5461 + 0x8000) >> 16));
    EXPECT_EQ(s.levels[1][1], int16_t((128 * -10923 + 0x8000) >> 16));
    r.wb[0] = 0;
    f->SetCorrectionCoefficientsPluv(r, &s);
    EXPECT_EQ(s.levels[0][1], 0);
    EXPECT_EQ(s.levels[1][1], 0);
    // The alternate pattern at first pixel 1: L2 is N2 reversed, L3 N1 reversed.
    r = DpcWorld::Record(256, 256, 256, 100, 1);
    r.altPattern = 1, r.firstPixel = 1;
    f->SetCorrectionCoefficientsPluv(r, &s);
    for (uint32_t k = 0; k < 24; ++k) {
      ASSERT_EQ(s.levels[2][k], s.levels[1][23 - k]) << k;
      ASSERT_EQ(s.levels[3][k], s.levels[0][23 - k]) << k;
    }
    // N1 from T0: s = 4 * 27307... taps 6, 8, 15, 17 of T0 = 27307 each; N1[6] = s / 5.
    int32_t const sum = 4 * 27307;
    EXPECT_EQ(s.levels[0][6], int16_t((256 * (sum / 5) + 0x8000) >> 16));
    EXPECT_EQ(s.levels[0][15], int16_t((256 * (11 * sum / 20) + 0x8000) >> 16));
    // First pixel 0: through idxA and idxB; N1[0] = A0 lands at L0 tap 4 and L3 tap 19.
    r.firstPixel = 0;
    f->SetCorrectionCoefficientsPluv(r, &s);
    EXPECT_EQ(s.levels[0][4], int16_t((256 * -5461 + 0x8000) >> 16));
    EXPECT_EQ(s.levels[3][19], s.levels[0][4]);
    EXPECT_EQ(s.levels[0][6], int16_t((256 * (sum / 20) + 0x8000) >> 16));  // idxA[6] = 8: N1[8] = s / 20
    EXPECT_EQ(s.levels[0][8], int16_t((256 * (sum / 5) + 0x8000) >> 16));   // idxA[8] = 6: N1[6] = s / 5
  });
}

TEST_F(CameraDpcFilter, MalformedCommandsAreRefusedAndChangeNothing) {
  h.Run([] {
    auto* f = new CDPCVelmorQuib("DPC2", nullptr, 20, 2);
    DpcWorld w(f);
    uint32_t defects[600];
    for (uint32_t i = 0; i < 600; ++i) defects[i] = i + 1;
    ASSERT_EQ(f->StaticDefectsTableSet(defects, 2), 0u);
    uint8_t big[160] = {};
    struct {
      char const* what;
      uint32_t id;
      uint32_t length;
    } const shortOnes[] = {
        {"capture info", kDPCCmdCaptureInfoSet, 4},  {"static table", kDPCCmdStaticDefectsTableSet, 8},
        {"lux table", kDPCCmdLux2KnobTableSet, 4},   {"override", kDPCCmdCtrlValueOverride, 4},
        {"threshold", kDPCCmdDynThreshold1Override, 8}, {"maximum", kDPCCmdMaxEdgeOverride, 4},
        {"noise model", 18, 12},                     {"mode", kDPCCmdCorrectionModeSet, 0},
        {"coefficients", kDPCCmdCoeffParamSet, 69},  {"gain caps", kDPCCmdGainCapSet, 2},
        {"low light", kDPCCmdLowLightLuxSet, 4},     {"property", kDPCCmdPropertyWrite, 4},
        {"id 0", 0, 8},                              {"id 7", kDPCCmdRejected, 8},
        {"id 26", 26, 8},                            {"id huge", 0xFFFF, 8},
    };
    for (auto const& c : shortOnes) EXPECT_EQ(f->Command(c.id, big, c.length), kRefusedAnswer) << c.what;
    // Too long for a command record: refused before posting.
    EXPECT_EQ(f->Command(kDPCCmdCaptureInfoSet, big, 153), kRefusedAnswer);
    // A static list past 512 entries, or no table for a count: refused, the list kept.
    EXPECT_EQ(f->StaticDefectsTableSet(defects, 513), kRefusedAnswer);
    EXPECT_EQ(f->StaticDefectsTableSet(nullptr, 5), kRefusedAnswer);
    EXPECT_EQ(f->StaticDefectsTableSet(defects, 512), 0u);  // the largest the output carries
    ASSERT_EQ(f->StaticDefectsTableSet(defects, 2), 0u);
    // Coefficient rows past 1 refused; a type past 2 ignored.
    struct {
      uint32_t type;
      uint16_t row;
      int16_t values[4][8];
    } row{0, 2, {}};
    EXPECT_EQ(f->Command(kDPCCmdCoeffParamSet, &row, sizeof row), kRefusedAnswer);
    row.type = 3, row.row = 0;
    EXPECT_EQ(f->Command(kDPCCmdCoeffParamSet, &row, sizeof row), 0u);
    // Null tables for the pointer commands.
    void const* none = nullptr;
    EXPECT_EQ(f->Command(kDPCCmdLux2KnobTableSet, &none, sizeof none), kRefusedAnswer);
    EXPECT_EQ(f->Command(kDPCCmdKnob2SettingsTableSet, &none, sizeof none), kRefusedAnswer);
    // Another property: ignored; its read leaves the reply as it was.
    EXPECT_EQ(f->PropertyWrite(7, 1), 0u);
    unsigned int v = 0xAB;
    EXPECT_EQ(f->PropertyRead(7, &v), 0u);
    EXPECT_EQ(v, 0xABu);
    // Capture information round trip; ids 17-19 the same command.
    uint32_t const info[2] = {5, 6};
    ASSERT_EQ(f->Command(kDPCCmdCaptureInfoSet, info, sizeof info), 0u);
    uint32_t back[2] = {};
    ASSERT_EQ(f->Command(kDPCCmdCaptureInfoGet, back, sizeof back, back, sizeof back), 0u);
    EXPECT_EQ(back[1], 6u);
    sSensorNoiseModel const model = {0, 65536, 65536, 65536};
    for (uint32_t id : {17u, 18u, 19u}) EXPECT_EQ(f->Command(id, &model, sizeof model), 0u) << id;
    EXPECT_EQ(f->LowLightLuxSet(20, true), 0u);
    EXPECT_EQ(f->CorrectionModeSet(0), 0u);
    // Nothing lost: the next frame carries the two defects, and the pools are whole.
    ASSERT_TRUE(w.Post(DpcWorld::Record(512, 256, 256, 100, 1)));
    std::vector<uint8_t> const bytes = w.Take();
    EXPECT_EQ(DpcWorld::Settings(bytes).staticCount, 2u);
    EXPECT_EQ(DpcWorld::Settings(bytes).control, 0x2157Eu);
    EXPECT_EQ(w.inPool->BufferInPoolGet(), 14);
    EXPECT_EQ(w.outPool->BufferInPoolGet(), 4);
  });
}

// Each command takes arguments of its shortest length and refuses one byte
// less (the apply word comes on top of both).
TEST_F(CameraDpcFilter, EachCommandTakesItsShortestArgumentsAndRefusesOneByteLess) {
  h.Run([] {
    auto* f = new CDPCVelmorQuib("DPC1", nullptr, 20, 1);
    DpcWorld w(f);
    struct {
      uint32_t id;
      uint32_t shortest;  // argument bytes after the apply word
    } const cases[] = {
        {kDPCCmdCaptureInfoSet, 8},          {kDPCCmdCaptureInfoGet, 8},          {kDPCCmdStaticDefectsTableSet, 16},
        {kDPCCmdLux2KnobTableSet, 8},        {kDPCCmdKnob2SettingsTableSet, 8},   {kDPCCmdPerFrameParamsGet, 20},
        {kDPCCmdCtrlValueOverride, 8},       {kDPCCmdMaxDynCountOverride, 8},     {kDPCCmdDynThreshold0Override, 10},
        {kDPCCmdDynThreshold1Override, 10},  {kDPCCmdDespThreshold0Override, 10}, {kDPCCmdDespThreshold1Override, 10},
        {kDPCCmdMaxCornerOverride, 5},       {kDPCCmdMaxEdgeOverride, 5},         {kDPCCmdMaxCenterOverride, 5},
        {17, 16},                            {18, 16},                            {19, 16},
        {kDPCCmdCorrectionModeSet, 1},       {kDPCCmdCoeffParamSet, 72},          {kDPCCmdGainCapSet, 4},
        {kDPCCmdLowLightLuxSet, 8},          {kDPCCmdPropertyWrite, 8},           {kDPCCmdPropertyRead, 8},
    };
    // Zeros take every command but the two table addresses, which must
    // name a table.
    uint8_t zeros[80] = {}, table[64] = {}, reply[80] = {};
    void const* address = table;
    for (auto const& c : cases) {
      bool const pointer = c.id == kDPCCmdLux2KnobTableSet || c.id == kDPCCmdKnob2SettingsTableSet;
      void const* args = pointer ? static_cast<void const*>(&address) : zeros;
      EXPECT_EQ(f->Command(c.id, args, c.shortest, reply, c.shortest), 0u) << c.id;
      EXPECT_EQ(f->Command(c.id, args, c.shortest - 1, reply, c.shortest - 1), kRefusedAnswer) << c.id;
    }
  });
}

TEST_F(CameraDpcFilter, MissingOrSmallBuffersDropTheFrameAndReleaseIt) {
  h.Run([] {
    // No settings pool bound: the frame is dropped with a warning, its input released.
    auto* f = new CDPCVelmorQuib("DPC3", nullptr, 20, 3);
    DpcWorld w(f, 0);
    ASSERT_TRUE(w.Post(DpcWorld::Record(512, 256, 256, 100, 9)));
    EXPECT_NE(yomble::testing::Captured().find("DPC3: no settings buffer: frame 9 dropped"), std::string::npos);
    EXPECT_EQ(f->FramesDropped(), 1u);
    EXPECT_EQ(w.inPool->BufferInPoolGet(), 14);
    // Commands still answer.
    EXPECT_EQ(f->CorrectionModeSet(1), 0u);
  });
}

TEST_F(CameraDpcFilter, SmallBuffersOnEitherSideAreRefused) {
  h.Run([] {
    auto* f = new CDPCVelmorQuib("DPC0", nullptr, 20, 0);
    DpcWorld w(f, 2, 4000);  // settings buffers too small
    ASSERT_TRUE(w.Post(DpcWorld::Record(512, 256, 256, 100, 9)));
    EXPECT_NE(yomble::testing::Captured().find("settings buffer of 4000 bytes, 4136 needed"), std::string::npos);
    EXPECT_EQ(w.outPool->BufferInPoolGet(), 2);
    // A statistics buffer without room for the record.
    uint32_t const size = 16384, align = 64;
    CBufferPoolStatic small("Small", nullptr, 1, 1, &size, &align, &size);
    yomble::testing::Clear();
    ASSERT_TRUE(w.Post(DpcWorld::Record(512, 256, 256, 100, 9), small.Get(0)));
    EXPECT_NE(yomble::testing::Captured().find("statistics buffer of 16384 bytes, 16444 needed"), std::string::npos);
    EXPECT_EQ(small.BufferInPoolGet(), 1);
    EXPECT_EQ(f->FramesDropped(), 2u);
  });
}

TEST_F(CameraDpcFilter, TheBaseVariantWithItsKnobThresholdsAndOverrides) {
  h.Run([] {
    auto* f = new CDPCVelmor("DPC1", nullptr, 20, 1);
    DpcWorld w(f, 2, CDPCVelmor::kBaseBytes);
    sDPCLuxTable lux{};
    lux.count = 2, lux.lux[0] = 100, lux.lux[1] = 300, lux.knob[0] = 10, lux.knob[1] = 210;
    void const* table = &lux;
    ASSERT_EQ(f->Command(kDPCCmdLux2KnobTableSet, &table, sizeof table), 0u);
    sSensorNoiseModel const model = {0, 3 * 65536, 2 * 65536, 65536 / 2};
    ASSERT_EQ(f->Command(17, &model, sizeof model), 0u);
    ASSERT_EQ(f->DynThreshold1Override(1, 2, 3, 4, 0x4), 0u);  // channel 2 only
    ASSERT_EQ(f->MaxEdgeOverride(9, 9, 9, 9, 0x1), 0u);        // channel 0 only
    ASSERT_EQ(f->CtrlValueOverride(0x1234, false), 0u);        // not enabled
    ASSERT_TRUE(w.Post(DpcWorld::Record(512, 256, 256, 200, 3)));
    std::vector<uint8_t> const bytes = w.Take();
    ASSERT_EQ(bytes.size(), CDPCVelmor::kBaseBytes);
    uint16_t knob = 0;
    std::memcpy(&knob, bytes.data() + CDPCVelmor::kKnobOffset, 2);
    EXPECT_EQ(knob, 110u);  // halfway between the nodes
    sRawProcDPCSettings s{};
    std::memcpy(&s, bytes.data() + CDPCVelmor::kSettingsOffset, sizeof s);
    EXPECT_EQ(s.control, 56u | 512u | 0xC00u);
    EXPECT_EQ(s.frameNumber, 4u);
    // The noise at g0 = 512, the gain node itself: column 1 of the table.
    uint16_t const levels[5] = {0, 256, 512, 768, 1023};
    uint32_t column[5];
    computeNoiseModelCurve(&model, 512, 8, levels, 5, column);
    for (uint32_t r = 0; r < 5; ++r) {
      EXPECT_EQ(s.dyn0[0][r], column[r]) << r;
      EXPECT_EQ(s.desp0[1][r], (column[r] * 320 + 128) >> 8) << r;
      EXPECT_EQ(s.desp1[3][r], 3072u);
    }
    EXPECT_EQ(s.dyn1[2][4], 3u);
    EXPECT_EQ(s.dyn1[1][4], 1536u);
    EXPECT_EQ(s.maxEdge[0], 9u);
    EXPECT_EQ(s.maxEdge[1], 5u);
    EXPECT_EQ(s.maxCorner[3], 7u);
    // g1 at 1x, G = 512 against cap 2048: w = (2048 - 512) * 4096 / 1792 = 3510.
    int64_t const wgt = ((2048 - 512) << 12) / (2048 - 256);
    EXPECT_EQ(s.correction[0][0], int16_t(((wgt * 1365 + (4096 - wgt) * 1024) * 256) >> 20));
    // Enabled overrides replace the control and the maximum count.
    ASSERT_EQ(f->CtrlValueOverride(0x1234, true), 0u);
    ASSERT_EQ(f->MaxDynCountOverride(77, true), 0u);
    ASSERT_TRUE(w.Post(DpcWorld::Record(512, 256, 256, 50, 3)));
    std::vector<uint8_t> const again = w.Take();
    std::memcpy(&s, again.data() + CDPCVelmor::kSettingsOffset, sizeof s);
    EXPECT_EQ(s.control, 0x1234u);
    EXPECT_EQ(s.maxDynCount, 77u);
    std::memcpy(&knob, again.data() + CDPCVelmor::kKnobOffset, 2);
    EXPECT_EQ(knob, 10u);  // below the first node
  });
}

// The two computations' inputs as the filter forms them from its frame
// record, field by field; gain 3 is 32 bits wide in them, so a gain past
// 16 bits is not cut before the coefficients' blend weight takes it.
TEST(CameraDpcInputs, TheComputationsInputsCarryTheRecordsFieldsAndAWideGainThree) {
  sDPCFrameRecord r{};
  r.tuningId = 0x258, r.gain[0] = 0x111, r.gain[1] = 0x122, r.gain[2] = 0x133, r.noiseScale = 0x144;
  r.tuningWord = 0x12345, r.lux = 77, r.altPattern = 1, r.flagA = 1, r.flagB = 0, r.noiseInput = 0x155;
  r.sensorMode = 2, r.firstPixel = 3;
  uint16_t const wb[4] = {0x1A0, 0x100, 0x104, 0x1E0};
  std::memcpy(r.wb, wb, sizeof wb);
  sDPCThresholdInputs const t = DPCThresholdInputsOf(r);
  EXPECT_EQ(t.sensorId, 0x258u);
  EXPECT_EQ(t.gain1, 0x111);
  EXPECT_EQ(t.gain2, 0x122);
  EXPECT_EQ(t.gain3, 0x133u);
  EXPECT_EQ(t.ispGain, 0x144);
  EXPECT_EQ(t.exposureTime, 0x12345u);
  EXPECT_EQ(t.lux, 77);
  EXPECT_TRUE(t.captureFlag);
  EXPECT_TRUE(t.extraA);
  EXPECT_FALSE(t.extraB);
  EXPECT_EQ(t.processingGain, 0x155);
  EXPECT_EQ(t.processingLevel, 2);
  sDPCCoefficientInputs const k = DPCCoefficientInputsOf(r);
  EXPECT_EQ(k.sensorId, 0x258u);
  EXPECT_EQ(k.gain1, 0x111);
  EXPECT_EQ(k.gain2, 0x122);
  EXPECT_EQ(k.gain3, 0x133u);
  EXPECT_EQ(k.exposureTime, 0x12345u);
  EXPECT_EQ(k.lux, 77);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(k.channelGains[c], wb[c]) << c;
  EXPECT_TRUE(k.captureFlag);
  EXPECT_EQ(k.firstPixel, 3u);
  // 256 x 256 x 0x10020 >> 16 is past the high-gain bound (weight 0); the
  // 16-bit cut 0x20 would read as a low gain.
  bool low = false;
  EXPECT_EQ(Pluv::BlendWeight(256, 256, 0x10020u, 100, 5, &low), 0u);
  EXPECT_NE(Pluv::BlendWeight(256, 256, 0x20u, 100, 5, &low), 0u);
}

}  // namespace
