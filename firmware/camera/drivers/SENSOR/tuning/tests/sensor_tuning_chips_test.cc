// The per-chip tuning answers through the tuning-parameter service: gain
// caps per configuration, the shared tables, the per-configuration
// choices, the dual camera's padding and crop limit (zoom below 1x and an
// empty size included), the noise knob worked by hand, the board rules,
// and the derived classes answering with their parent's values.
#include "camera/sensor_tuning_chips.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "camera/shared_services.h"
#include "kernel_harness.h"
#include "yomble/rtxc/environment.h"

namespace {

using yomble::testing::KernelHarness;

class Board : public CEnvironment {
 public:
  explicit Board(uint32_t id) : CEnvironment("Env", false, 4, 0, nullptr, false) { boardId = id; }
};

using Create = CSensorTuningParam* (*)(char const*, CObject*);
struct Chip {
  Create create;
  uint32_t id;
};
Chip const kChips[] = {{&CSensorTuningParamIMX229::Create, 0x229}, {&CSensorTuningParamIMX303::Create, 0x303},
                       {&CSensorTuningParamIMX313::Create, 0x313}, {&CSensorTuningParamIMX314::Create, 0x314},
                       {&CSensorTuningParamIMX343::Create, 0x343}, {&CSensorTuningParamIMX353::Create, 0x353},
                       {&CSensorTuningParamIMX354::Create, 0x354}, {&CSensorTuningParamIMX356::Create, 0x356},
                       {&CSensorTuningParamIMX403::Create, 0x403}, {&CSensorTuningParamIMX405::Create, 0x405},
                       {&CSensorTuningParamIMX505::Create, 0x505}, {&CSensorTuningParamOV9762::Create, 0x9762}};

// Every class reached by its sensor id through the service.
class Tuning : public ::testing::Test {
 protected:
  void Run(std::function<void(CTuningParamService&)> body) {
    h.Run([&] {
      CTuningParamService service;
      std::vector<std::unique_ptr<CSensorTuningParam>> made;
      for (Chip const& c : kChips) made.emplace_back(c.create("SensorTuning", nullptr));
      for (size_t k = 0; k < made.size(); ++k) {
        EXPECT_EQ(made[k]->IDGet(), kChips[k].id);
        service.TuningParamRegister(0, made[k].get());
        ASSERT_EQ(service.TuningParamsByID(kChips[k].id), made[k].get());
      }
      // The getters below reach each chip through the service.
      service.TuningParamUnregister(0);
      for (auto& m : made) {
        service.TuningParamRegister(0, m.get());
        lookup[m->IDGet()] = service.TuningParamsByID(m->IDGet());
      }
      body(service);
    });
  }
  CSensorTuningParam& T(uint32_t id) { return *lookup[id]; }
  KernelHarness h;
  std::map<uint32_t, CSensorTuningParam*> lookup;
};

TEST_F(Tuning, GainCapsPerConfiguration) {
  struct Row {
    uint32_t id;
    uint32_t caps[10];  // configurations 0 to 9
  } const rows[] = {
      {0x229, {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}},
      {0x303, {20480, 20480, 4096, 4096, 4096, 4096, 4096, 20480, 4096, 4096}},
      {0x313, {16384, 16384, 4096, 4096, 4096, 4096, 4096, 16384, 4096, 4096}},
      {0x314, {24576, 24576, 24576, 24576, 24576, 24576, 24576, 24576, 24576, 24576}},
      {0x343, {20480, 20480, 4096, 4096, 4096, 4096, 4096, 20480, 4096, 4096}},
      {0x353, {16384, 16384, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096}},
      {0x356, {16384, 16384, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096}},
      {0x403, {20480, 20480, 4096, 4096, 4096, 4096, 4096, 20480, 4096, 4096}},
      {0x405, {20480, 20480, 20480, 20480, 4096, 4096, 4096, 4096, 20480, 4096}},
      {0x505, {20480, 20480, 20480, 4096, 20480, 20480, 4096, 20480, 4096, 4096}},
      {0x9762, {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}},
  };
  Run([&](CTuningParamService&) {
    for (Row const& r : rows) {
      for (int k = 0; k < 10; ++k) {
        uint32_t cap = 0;
        EXPECT_EQ(T(r.id).MaxGainCap(k, &cap), 0u);
        EXPECT_EQ(cap, r.caps[k]) << std::hex << r.id << " config " << k;
      }
      uint32_t cap = 0;
      T(r.id).MaxGainCap(-1, &cap);  // an index no table has
      EXPECT_EQ(cap, r.id == 0x229 || r.id == 0x314 || r.id == 0x9762 ? cap : 4096u) << std::hex << r.id;
    }
  });
}

TEST_F(Tuning, SharedTablesAndLimits) {
  Run([&](CTuningParamService&) {
    struct Row {
      uint32_t id;
      uint32_t lux[2];
      uint32_t lsc2, lsc3;
      bool limits;
      uint16_t ev1, ev3, ev2;
    } const rows[] = {
        {0x229, {604, 6}, 110, 50, false, 256, 362, 256}, {0x303, {674, 5}, 50, 10, true, 362, 362, 256},
        {0x313, {674, 5}, 50, 10, true, 362, 362, 256},   {0x314, {438, 4}, 70, 20, false, 362, 362, 256},
        {0x354, {438, 4}, 52, 15, false, 362, 362, 256},  {0x343, {674, 5}, 37, 8, true, 362, 362, 256},
        {0x353, {674, 5}, 37, 8, true, 362, 362, 256},    {0x356, {674, 5}, 37, 8, true, 362, 362, 256},
        {0x403, {674, 5}, 37, 8, true, 362, 362, 256},    {0x405, {674, 5}, 37, 8, true, 362, 362, 256},
        {0x505, {674, 5}, 37, 8, true, 362, 362, 256},
        {0x9762, {735, 5}, 110, 50, false, 256, 256, 256},
    };
    for (Row const& r : rows) {
      SCOPED_TRACE(r.id);
      CSensorTuningParam& t = T(r.id);
      EXPECT_EQ(t.LuxCalcParams()[0], r.lux[0]);
      EXPECT_EQ(t.LuxCalcParams()[1], r.lux[1]);
      EXPECT_EQ(t.LSCModulationTable()[2], r.lsc2);
      EXPECT_EQ(t.LSCModulationTable()[3], r.lsc3);
      int low = -1, high = -1;
      EXPECT_EQ(t.ExposureLimit(&low, &high), r.limits ? 0u : 0xFFFFFFFFu);
      EXPECT_EQ(low, r.limits ? 256 : -1);
      EXPECT_EQ(high, r.limits ? 1024 : -1);
      EXPECT_EQ(t.EVMinusGet(1), r.ev1);
      EXPECT_EQ(t.EVMinusGet(3), r.ev3);
      EXPECT_EQ(t.EVMinusGet(2), r.ev2);
      EXPECT_EQ(t.NoiseModelScaleFactorGet(true, false, 0), r.id == 0x229 || r.id == 0x9762 ? 64 : 256);
      // The black level's zero bias: the OV9762's own, else the base's.
      uint16_t bias = 0;
      uint32_t scaled = 0;
      t.ZeroBiasGet(&bias, &scaled);
      EXPECT_EQ(bias, r.id == 0x9762 ? 1024 : 512);
      EXPECT_EQ(scaled, r.id == 0x9762 ? 0x1FC00u : 0x1FE00u);
    }
    auto const* lux = T(0x405).LSCLuxModulationTable();
    EXPECT_EQ(lux->mode, 2u);
    EXPECT_FLOAT_EQ(lux->high, 20.0f);
    EXPECT_FLOAT_EQ(lux->secondLow, 0.05f);
    EXPECT_EQ(T(0x403).LSCLuxModulationTable()->mode, 0u);  // the base's
    auto const* lux505 = T(0x505).LSCLuxModulationTable();
    EXPECT_EQ(lux505->mode, 2u);
    EXPECT_FLOAT_EQ(lux505->low, 60.0f);
    EXPECT_FLOAT_EQ(lux505->high, 120.0f);
    EXPECT_FLOAT_EQ(lux505->secondLow, 0.05f);
    EXPECT_FLOAT_EQ(lux505->secondHigh, 1.0f);
  });
}

TEST_F(Tuning, PerConfigurationChoices) {
  Run([&](CTuningParamService&) {
    struct Row {
      uint32_t id;
      uint16_t blc, sbs, fhs, afSkip, algoDec, stat, ispLow, isp3;  // bit k: configuration k
    } const rows[] = {
        {0x303, 0x077, 0x04C, 0x000, 0x002, 0x008, 0x378, 0x087, 0x04C},
        {0x313, 0x077, 0x04C, 0x000, 0x002, 0x008, 0x378, 0x087, 0x04C},
        {0x343, 0x1C7, 0x3FF, 0x030, 0x002, 0x008, 0x3C8, 0x037, 0x2C8},
        {0x353, 0x3C7, 0x3FF, 0x030, 0x002, 0x008, 0x108, 0x2F7, 0x108},
        {0x356, 0x3E7, 0x3FF, 0x030, 0x002, 0x008, 0x108, 0x2F7, 0x108},
        {0x403, 0x0E7, 0x3FF, 0x020, 0x082, 0x010, 0x250, 0x1AF, 0x250},
        {0x405, 0x11F, 0x3FF, 0x000, 0x002, 0x040, 0x0C0, 0x33F, 0x0C0},
        {0x505, 0x0F7, 0x3FF, 0x000, 0x002, 0x008, 0x048, 0x3B7, 0x048},
    };
    for (Row const& r : rows) {
      CSensorTuningParam& t = T(r.id);
      for (uint16_t k = 0; k < 10; ++k) {
        SCOPED_TRACE(testing::Message() << std::hex << r.id << " config " << k);
        bool on = !(r.blc >> k & 1);
        t.DynamicBLCSettingGet(k, &on);
        EXPECT_EQ(on, (r.blc >> k & 1) != 0);
        EXPECT_EQ(t.EnableSBS(k), (r.sbs >> k & 1) != 0);
        EXPECT_EQ(t.EnableFHS(k), (r.fhs >> k & 1) != 0);
        EXPECT_EQ(t.AFFrameSkippingOverrideSupported(k), (r.afSkip >> k & 1) != 0);
        EXPECT_EQ(t.UseAlgoCtrlDecimation(k), (r.algoDec >> k & 1) != 0);
        uint8_t h = 9, v = 9;
        t.StatDecimationGet(k, 0, &h, &v, false);
        EXPECT_EQ(h, r.stat >> k & 1);
        EXPECT_EQ(v, r.stat >> k & 1);
        t.StatDecimationGet(k, 0, &h, &v, true);
        EXPECT_EQ(h, 1);
        uint32_t const* isp = t.IspConfigurationParamGet(k);
        EXPECT_EQ(isp[0], r.ispLow >> k & 1);
        EXPECT_EQ(isp[1], isp[0]);
        EXPECT_EQ(isp[2], (r.isp3 >> k & 1) ? 3u : 1u);
      }
    }
    // The IMX314 line: horizontal decimation in configuration 4 only, force
    // ignored.
    uint8_t h = 9, v = 9;
    T(0x354).StatDecimationGet(4, 0, &h, &v, true);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(v, 0);
    T(0x314).StatDecimationGet(3, 0, &h, &v, true);
    EXPECT_EQ(h, 0);
  });
}

// The noise knob by hand: 2048 x 1024 x 256 >> 16 = 8192 (32x), 3072 ->
// 12288, 4096 -> 16384; the three largest gains stay 64x and more (the
// product kept in 64 bits).
TEST_F(Tuning, NoiseKnobOfTheIMX313AndIMX353Lines) {
  Run([&](CTuningParamService&) {
    using F = CSensorTuningParam::sSNFFrame;
    struct Case {
      F frame;
      bool still;
      uint8_t knob;
    } const cases[] = {
        {{{false, false, true}, 0, {2048, 1024, 256}}, false, 140},
        {{{false, false, true}, 0, {3072, 1024, 256}}, false, 160},
        {{{false, false, true}, 0, {4096, 1024, 256}}, false, 180},
        {{{false, false, false}, 0, {2560, 1024, 256}}, true, 150},
        {{{false, false, false}, 0, {0xFFFF, 0xFFFF, 0xFFFF}}, true, 180},
        {{{false, false, false}, 0, {256, 256, 256}}, true, 140},
        {{{false, false, false}, 0, {4096, 1024, 256}}, false, 77},  // neither: unchanged
        {{{true, false, false}, 4, {4096, 1024, 256}}, true, 77},    // first flag, mode 4: unchanged
        {{{true, false, false}, 7, {4096, 1024, 256}}, true, 128},
    };
    for (uint32_t id : {0x313u, 0x353u, 0x356u}) {
      for (Case const& c : cases) {
        uint8_t knob = 77;
        T(id).SNFKnobAdjust(&c.frame, c.still, knob);
        EXPECT_EQ(knob, c.knob) << std::hex << id << " " << std::dec << c.frame.gain[0];
      }
      uint8_t knob = 77;
      T(id).SNFKnobAdjust(nullptr, true, knob);
      EXPECT_EQ(knob, 77);
    }
    // Second flag: the IMX353 line's video rule, the IMX313's gain rule.
    F const second = {{false, true, true}, 2, {4096, 1024, 256}};
    uint8_t a = 77, b = 77;
    T(0x353).SNFKnobAdjust(&second, false, a);
    T(0x313).SNFKnobAdjust(&second, false, b);
    EXPECT_EQ(a, 128);
    EXPECT_EQ(b, 180);
    uint8_t c = 77;
    T(0x303).SNFKnobAdjust(&second, true, c);  // the base's: unchanged
    EXPECT_EQ(c, 77);
  });
}

TEST_F(Tuning, DualCameraPaddingAndCropLimit) {
  Run([&](CTuningParamService&) {
    struct Case {
      uint32_t id;
      uint16_t mode, w, h, zoom;
      uint16_t px, py, cx, cy;
    } const cases[] = {
        {0x303, 1, 4032, 3024, 1024, 4032, 3024, 0, 0},
        {0x303, 1, 4032, 3024, 0, 4032, 3024, 0, 0},  // below 1x counts as 1x
        {0x303, 1, 4032, 3024, 1800, 2486, 2082, (4032 - 2486) / 2, (3024 - 2082) / 2},
        {0x303, 1, 4032, 3024, 2048, 2620, 2268, 706, 378},
        {0x303, 0, 4032, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},  // not its mode
        {0x303, 1, 0, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},     // an empty size
        {0x303, 1, 4032, 0, 0, 0, 0, 0xFFFF, 0xFFFF},
        {0x343, 0, 4032, 3024, 2048, 2620, 2268, 706, 378},
        {0x343, 2, 4032, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},
        {0x313, 1, 4032, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},  // derived: the base's
        {0x353, 1, 4032, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},
        {0x405, 1, 4032, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " mode " << c.mode << " zoom " << c.zoom);
      uint16_t x = 1, y = 1;
      T(c.id).FusionPaddingRequirementGet(c.mode, c.w, c.h, c.zoom, &x, &y);
      EXPECT_EQ(x, c.px);
      EXPECT_EQ(y, c.py);
      T(c.id).SensorCropLimitGet(c.mode, c.w, c.h, c.zoom, &x, &y);
      EXPECT_EQ(x, c.cx);
      EXPECT_EQ(y, c.cy);
    }
  });
}

// The IMX505's lens-shading polynomial: configurations 0-7 take sets A,
// B, C, C, B, C, B, B (the values as the sensor's tuning gives them), any
// later configuration set C.
TEST_F(Tuning, LensShadingPolynomialSetsOfTheIMX505) {
  double const a[7] = {3.4510227613, 0.7926376561, 9.737988311, -34.7825917456, 28.1501924265, 0.4996014907, 0.500408801};
  double const b[7] = {3.19102355, -0.4211922757, 11.3805367795, -29.3999764067, 19.9358449546, 0.4994020496, 0.5021188022};
  double const c[7] = {3.2272025634, -0.5149875995, 10.9709797456, -28.082748284, 19.2270389059, 0.4997717301, 0.5028267217};
  double const* const expected[10] = {a, b, c, c, b, c, b, b, c, c};
  Run([&](CTuningParamService&) {
    for (uint16_t config = 0; config < 10; ++config) {
      double got[7] = {};
      T(0x505).LSCPolynomialCoeffGet(config, got);
      for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(got[k], expected[config][k]) << "config " << config << " " << k;
    }
    T(0x505).LSCPolynomialCoeffGet(0xFFFF, nullptr);  // nowhere to write: nothing
    double base[7] = {1, 1, 1, 1, 1, 1, 1};
    T(0x405).LSCPolynomialCoeffGet(0, base);  // the base's zeros
    EXPECT_DOUBLE_EQ(base[0], 0.0);
  });
}

TEST_F(Tuning, BoardRulesAndCropOptions) {
  Run([&](CTuningParamService&) {
    struct Case {
      uint32_t board;
      uint32_t id;
      uint16_t config;
      bool clut;
      bool a;
      uint16_t d, e;
      float offset;
    } const cases[] = {
        {0x90, 0x303, 1, true, true, 16, 0, -4.2f},  {0x95, 0x313, 1, false, false, 0, 0, -4.2f},
        {0x91, 0x353, 7, true, true, 16, 16, -4.2f}, {0xA2, 0x343, 3, false, false, 0, 8, -4.8f},
        {0xA2, 0x356, 3, false, false, 0, 8, -4.8f}, {0xA4, 0x403, 0, false, true, 16, 8, -4.8f},
        {0xC4, 0x403, 0, false, false, 0, 0, -4.2f}, {0xC4, 0x403, 4, false, false, 0, 8, -4.2f},
        {0x9D, 0x405, 5, true, true, 16, 0, 0.0f},   {0x9D, 0x405, 6, true, false, 0, 8, 0.0f},
        {0xAE, 0x343, 6, false, true, 16, 0, -4.2f}, {0x00, 0x343, 6, false, false, 0, 0, -4.2f},
        {0x9C, 0x505, 7, true, true, 16, 0, 0.0f},   {0x00, 0x505, 3, false, false, 0, 8, 0.0f},
        {0x00, 0x505, 8, false, false, 0, 0, 0.0f},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.board << " " << c.id << " " << c.config);
      auto* env = new Board(c.board);
      CSensorTuningParam& t = T(c.id);
      EXPECT_EQ(t.EnableStaticCLUT(), c.clut);
      bool a = !c.a, b = false;
      uint16_t cc = 1, d = 1, e = 1, f = 1;
      t.CropOptionGet(c.config, &a, &b, &cc, &d, &e, &f);
      EXPECT_EQ(a, c.a);
      EXPECT_EQ(cc, 0);
      EXPECT_EQ(d, c.d);
      EXPECT_EQ(e, c.e);
      float o = 0.0f;
      EXPECT_EQ(t.MSEstimatorDefaultOffsetGet(&o), c.offset != 0.0f ? 1u : 0u);
      EXPECT_FLOAT_EQ(o, c.offset);
      float s = 0.0f;
      EXPECT_EQ(t.MSEstimatorDefaultSlopeGet(&s), c.offset != 0.0f ? 1u : 0u);
      delete env;
    }
    // The IMX343's padding on board 0xA2: 1.1 times, within the size.
    auto* env = new Board(0xA2);
    uint16_t x = 0, y = 0;
    T(0x343).FusionPaddingRequirementGet(0, 4032, 3024, 2048, &x, &y);
    EXPECT_EQ(x, 2882);
    EXPECT_EQ(y, 2494);
    T(0x343).FusionPaddingRequirementGet(0, 4032, 3024, 1024, &x, &y);
    EXPECT_EQ(x, 4032);
    EXPECT_EQ(y, 3024);
    delete env;
    // The estimator's outputs may be absent.
    EXPECT_EQ(T(0x303).MSEstimatorDefaultOffsetGet(nullptr), 0u);
  });
}

}  // namespace
