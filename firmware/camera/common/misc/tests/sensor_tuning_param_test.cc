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
    sCLRProcNFConfigH10 h10{};
    t.NFSettingH10(false, &h10);
    EXPECT_EQ(h10.gain, 717);
    t.NFSettingH10(true, &h10);
    EXPECT_EQ(h10.level[0], 1536u);
  });
}

}  // namespace
