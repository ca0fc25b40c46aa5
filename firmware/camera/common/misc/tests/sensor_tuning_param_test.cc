// The generic tuning parameters: the host's black-level curve through the
// properties 0xC00-0xC02 (malformed sequences refused, nothing lost), the
// interpolation, and the fixed answers of the noise filter, CTF scale and
// defect-pixel mode.
#include <gtest/gtest.h>

#include <memory>

#include "camera/sensor_tuning_param.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;

void Load(CSensorTuningParam& t, std::initializer_list<uint32_t> pairs) {
  t.PropertyWrite(CSensorTuningParam::kPropertyCount, static_cast<uint32_t>(pairs.size() / 2));
  for (uint32_t v : pairs) t.PropertyWrite(CSensorTuningParam::kPropertyValues, v);
  t.PropertyWrite(CSensorTuningParam::kPropertyOverride, 1);
}

TEST(CameraSensorTuning, HostCurveThroughTheProperties) {
  KernelHarness h;
  h.Run([] {
    std::unique_ptr<CSensorTuningParam> t(CSensorTuningParam::Create("SensorTuning", nullptr));
    EXPECT_EQ(t->IDGet(), 0u);
    EXPECT_EQ(t->IspConfigurationParamGet(0)[2], 1u);
    // 0xC01 = 2; 100, 5, 200, 15; 0xC00 = 1: a ratio of 150 gives 10.
    Load(*t, {100, 5, 200, 15});
    EXPECT_TRUE(t->BlcOverride());
    EXPECT_EQ(t->BLCOffsetAdjustmentGet(150, nullptr), 10);
    EXPECT_EQ(t->BLCOffsetAdjustmentGet(50, nullptr), 5);
    EXPECT_EQ(t->BLCOffsetAdjustmentGet(900, nullptr), 15);
    // Read back in the same interleaved order; the count read rewinds.
    uint32_t v = 0;
    t->PropertyRead(CSensorTuningParam::kPropertyCount, &v);
    EXPECT_EQ(v, 2u);
    std::vector<uint32_t> back;
    for (int k = 0; k < 5; ++k) {
      v = 0xDEAD;
      t->PropertyRead(CSensorTuningParam::kPropertyValues, &v);
      back.push_back(v);
    }
    EXPECT_EQ(back, (std::vector<uint32_t>{100, 5, 200, 15, 0xDEAD}));  // past the end: untouched
    // Under the override, count and value writes are ignored.
    t->PropertyWrite(CSensorTuningParam::kPropertyCount, 9);
    t->PropertyWrite(CSensorTuningParam::kPropertyValues, 1);
    EXPECT_EQ(t->BlcCount(), 2);
    EXPECT_EQ(t->BLCOffsetAdjustmentGet(150, nullptr), 10);
    t->PropertyWrite(CSensorTuningParam::kPropertyOverride, 0);
    EXPECT_FALSE(t->BlcOverride());

    // Malformed: a count past 16 bits is refused and the curve kept;
    // values past 2n are dropped; unknown ids do nothing.
    t->PropertyWrite(CSensorTuningParam::kPropertyCount, 0x10000);
    EXPECT_EQ(t->BlcCount(), 2);
    t->PropertyWrite(CSensorTuningParam::kPropertyCount, 0xFFFFFFFF);
    EXPECT_EQ(t->BlcCount(), 2);
    Load(*t, {100, 5, 200, 15, 300, 99});  // three points now
    EXPECT_EQ(t->BlcCount(), 3);
    t->PropertyWrite(CSensorTuningParam::kPropertyOverride, 0);
    for (uint32_t k = 0; k < 10; ++k) t->PropertyWrite(CSensorTuningParam::kPropertyValues, 7);
    t->PropertyWrite(0xC03, 5);
    t->PropertyWrite(0x0500, 5);
    v = 0x1234;
    t->PropertyRead(0xC03, &v);
    EXPECT_EQ(v, 0x1234u);
    t->PropertyRead(CSensorTuningParam::kPropertyValues, nullptr);
    // 0xC00 with no points leaves the override off.
    t->PropertyWrite(CSensorTuningParam::kPropertyCount, 0);
    t->PropertyWrite(CSensorTuningParam::kPropertyOverride, 1);
    EXPECT_FALSE(t->BlcOverride());

    // The built-in curve without the override; fewer than 2 points: 0.
    sBLCTuningCurvePoint const curve{3, {256, 512, 1024}, {-4, 4, 20}};
    EXPECT_EQ(t->BLCOffsetAdjustmentGet(384, &curve), 0);
    EXPECT_EQ(t->BLCOffsetAdjustmentGet(768, &curve), 12);
    EXPECT_EQ(t->BLCOffsetAdjustmentGet(100, &curve), -4);
    sBLCTuningCurvePoint const one{1, {256, 0, 0}, {9, 0, 0}};
    EXPECT_EQ(t->BLCOffsetAdjustmentGet(300, &one), 0);
    EXPECT_EQ(t->BLCOffsetAdjustmentGet(300, nullptr), 0);
  });
}

TEST(CameraSensorTuning, FixedAnswers) {
  KernelHarness h;
  h.Run([] {
    CSensorTuningParam t;
    uint32_t v = 0;
    t.MaxDG(0, &v);
    EXPECT_EQ(v, 256u);
    t.MaxGainCap(0, &v);
    EXPECT_EQ(v, 4096u);
    uint16_t bias = 0;
    t.ZeroBiasGet(&bias, &v);
    EXPECT_EQ(bias, 512);
    EXPECT_EQ(v, 0x1FE00u);
    uint8_t a, b, c, d;
    t.CTFScaleFactorGet(false, 1000, &a, &b, &c, &d);
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({48, 36, 48, 36}));
    uint8_t mode = 0;
    t.DPCSettings(1536, 0, 0, 10, 0, &mode);
    EXPECT_EQ(mode, 2);
    t.DPCSettings(1000, 256, 10, 5, 66667, &mode);
    EXPECT_EQ(mode, 1);
    t.DPCSettings(1000, 256, 10, 4, 66667, &mode);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(t.NoiseModelScaleFactorGet(true, false, 0), 64);
    EXPECT_EQ(t.NoiseModelScaleFactorGet(false, false, 0), 256);

    // Level 256 with the filter on: c = 0, the curve falls from 3277 at 0
    // to 0 at 32 and stays 0.
    uint16_t curve[CSensorTuningParam::kNFCurve];
    sCLRProcNFConfig cfg{};
    t.NFSetting(0, 0, true, false, false, 256, &cfg, nullptr, curve);
    EXPECT_EQ(curve[0], 3277);
    EXPECT_EQ(curve[16], (838861 / 2 + 128) >> 8);
    EXPECT_EQ(curve[32], 0);
    EXPECT_EQ(curve[64], 0);
    EXPECT_EQ(cfg.gain, 716);
    EXPECT_EQ(cfg.level[2], 614u);
    // Strong and disabled: the default curve.
    t.NFSetting(0, 0, false, false, true, 256, &cfg, nullptr, curve);
    EXPECT_EQ(cfg.gain, 1024);
    EXPECT_EQ(cfg.level[0], 1536u);
    EXPECT_EQ(curve[8], 2048);
    EXPECT_EQ(curve[9], 1792);
    EXPECT_EQ(curve[15], 256);
    EXPECT_EQ(curve[16], 0);
    // Level 1024 (limited to 512 for the scale): gains doubled, the step 2.
    t.NFSetting(0, 0, true, false, false, 1024, &cfg, nullptr, curve);
    EXPECT_EQ(cfg.gain, 1432);
    EXPECT_EQ(cfg.level[0], 1432u);
    EXPECT_EQ(cfg.one, 2);
    EXPECT_EQ(curve[32], (768 * 1092 + 128) >> 8);  // c = (1024 - 256) x 1092
    // Level 288: c = 32 x 1092 = 34944 at entry 32, exactly half-way
    // between two steps of 256: rounded up to 137.
    t.NFSetting(0, 0, true, false, false, 288, &cfg, nullptr, curve);
    EXPECT_EQ(curve[32], 137);
    EXPECT_EQ(t.SNFDefaultKnobGet(), 128);
    sCLRProcNFConfigH10 h10{};
    t.NFSettingH10(false, &h10);
    EXPECT_EQ(h10.gain, 717);
    t.NFSettingH10(true, &h10);
    EXPECT_EQ(h10.level[0], 1536u);
  });
}

}  // namespace

// The built-in AF-statistics record each tuning object answers with, and
// the luma weights the focus filter writes back: into that object's record
// only, all three or none.
TEST(CameraSensorTuning, TheBuiltInAFStatisticsRecordAndItsLumaWeights) {
  KernelHarness h;
  h.Run([] {
    CSensorTuningParam t, other;
    sAfStatsConfig const* c = t.GetAfStatsConfig();
    ASSERT_NE(c, nullptr);
    struct Field {
      char const* what;
      int64_t value, expected;
    } const fields[] = {
        {"sum flags", c->afSumFlags, 0x8000070F},
        {"threshold modes", c->afThdModeFlags, 0x3F},
        {"filter enables", c->afFilterEnables, 0xFFF0},
        {"IIR boundary", c->afIIRBoundary, 1},
        {"band-pass configuration", c->afYBPConfig, 0x10001},
        {"luma weight red", c->afLumaWeights[0], 3483},
        {"luma weight green", c->afLumaWeights[1], 11718},
        {"luma weight blue", c->afLumaWeights[2], 1183},
        {"clip camera-luma", c->afClipCamY, 65436},
        {"camera-luma outputs", c->afCamYOutFlags, 0},
        {"look-up 1", c->afLut[1], 0},
        {"look-up 3", c->afLut[3], 16},     // 255 sqrt(1 / 254)
        {"look-up 129", c->afLut[129], 180},  // 255 sqrt(1 / 2)
        {"look-up 256", c->afLut[256], 255},
        {"horizontal range top", c->horz.hi, 20480},
        {"horizontal coefficient 3", c->horz.coef[3], 3596},
        {"horizontal threshold", c->horz.thd, 1},
        {"2D kernel 1 (the transpose) 1", c->twoD.k1[1], -16384},
        {"2D kernel 1 (the transpose) 3", c->twoD.k1[3], 0},
        {"2D kernel 1 (the transpose) 6", c->twoD.k1[6], 4566},
        {"2D Bayer-luma threshold", c->twoD.thdBayerY, 2},
        {"band-pass A band 0 tap 0", c->ybpA[0].h[0], 1241},
        {"band-pass A band 7 tap 1 (band 5's)", c->ybpA[7].h[1], -541},
        {"band-pass B band 5 tap 0", c->ybpB[5].h[0], 1965},
        {"band-pass vertical taps", c->ybpB[3].v[1], 2},
        {"band-pass B band 4 threshold", c->ybpB[4].thd, 1},
        {"band-pass B band 6 threshold", c->ybpB[6].thd, 2},
        {"band-pass range top", c->ybpA[6].hi, 20480},
        {"IIR horizontal band 0 threshold", c->iirH[0].thd, 11},
        {"IIR vertical band 3 threshold", c->iirV[3].thd, 1},
        {"IIR horizontal band 7 coefficient 3 (band 6's)", c->iirH[7].coef[3], -9490},
        {"IIR vertical band 0 coefficient 1 (c3)", c->iirV[0].coef[1], 12216},
        {"IIR vertical band 0 coefficient 4 (c2)", c->iirV[0].coef[4], -1474},
    };
    for (Field const& f : fields) EXPECT_EQ(f.value, f.expected) << f.what;
    int16_t const r = 4000, g = 11000, b = 1300;
    EXPECT_EQ(t.SetAfStatsConfigBayer2YCoeff(&r, &g, nullptr), -1);
    EXPECT_EQ(t.GetAfStatsConfig()->afLumaWeights[0], 3483);
    EXPECT_EQ(t.SetAfStatsConfigBayer2YCoeff(&r, &g, &b), 0);
    EXPECT_EQ(t.GetAfStatsConfig()->afLumaWeights[0], 4000);
    EXPECT_EQ(t.GetAfStatsConfig()->afLumaWeights[2], 1300);
    EXPECT_EQ(other.GetAfStatsConfig()->afLumaWeights[0], 3483);
  });
}
