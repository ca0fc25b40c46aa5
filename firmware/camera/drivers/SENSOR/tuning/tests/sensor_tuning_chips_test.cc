// The per-chip tuning answers through the tuning-parameter service: gain
// caps per configuration, the shared tables, the per-configuration
// choices, the dual camera's padding and crop limit (zoom below 1x and an
// empty size included), the noise knob worked by hand, the board rules,
// and the derived classes answering with their parent's values.
#include "camera/sensor_tuning_chips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "camera/af_estimator_config.h"
#include "camera/shared_services.h"
#include "kernel_harness.h"
#include "yomble/rtxc/environment.h"

namespace {

using yomble::testing::KernelHarness;

// The tests never pass a Board to a chip. Its being alive is what the chips' board rules respond
// to, so each test creates one just before the questions it should affect and deletes it before
// making the next. Answers asked for without one are the chip's answers with no Board alive.
class Board : public CEnvironment {
 public:
  explicit Board(uint32_t id) : CEnvironment("Env", false, 4, 0, nullptr, false) { boardId = id; }
};

using Create = CSensorTuningParam* (*)(char const*, CObject*);
// Pairs a factory with the sensor id its object must report. The id serves twice: as the expected
// IDGet answer and as the key under which the tests later reach the chip.
struct Chip {
  Create create;
  uint32_t id;
};
Chip const kChips[] = {{&CSensorTuningParamIMX229::Create, 0x229}, {&CSensorTuningParamIMX303::Create, 0x303},
                       {&CSensorTuningParamIMX313::Create, 0x313}, {&CSensorTuningParamIMX314::Create, 0x314},
                       {&CSensorTuningParamIMX343::Create, 0x343}, {&CSensorTuningParamIMX353::Create, 0x353},
                       {&CSensorTuningParamIMX354::Create, 0x354}, {&CSensorTuningParamIMX356::Create, 0x356},
                       {&CSensorTuningParamIMX403::Create, 0x403}, {&CSensorTuningParamIMX405::Create, 0x405},
                       {&CSensorTuningParamIMX505::Create, 0x505}, {&CSensorTuningParamOV9762::Create, 0x9762},
                       {&CSensorTuningParamIMX414::Create, 0x414}, {&CSensorTuningParamIMX514::Create, 0x514},
                       {&CSensorTuningParamVD56G0::Create, 0xD56}, {&CSensorTuningParamIMX590::Create, 0x590}};

// Every class reached by its sensor id through the service.
class Tuning : public ::testing::Test {
 protected:
  // Builds the service and one object per chip, checks registration, fills lookup and then calls
  // body. The service and the objects are locals of the inner lambda, so the pointers in lookup
  // are valid only while body runs. Anything a test asks of a chip has to be asked inside the
  // function it passes in.
  void Run(std::function<void(CTuningParamService&)> body) {
    h.Run([&] {
      CTuningParamService service;
      std::vector<std::unique_ptr<CSensorTuningParam>> made;
      // made is filled in the order of kChips, and the loop below relies on that when it pairs
      // made[k] with kChips[k].
      for (Chip const& c : kChips) made.emplace_back(c.create("SensorTuning", nullptr));
      for (size_t k = 0; k < made.size(); ++k) {
        EXPECT_EQ(made[k]->IDGet(), kChips[k].id);
        // Every chip is registered under the same first argument, 0, with no unregistering in
        // between, so the lookup that follows also shows that a later registration takes over from
        // the earlier one.
        service.TuningParamRegister(0, made[k].get());
        // A failed ASSERT returns from this lambda only. The body is then not run at all, which
        // keeps tests from working on a half-filled lookup.
        ASSERT_EQ(service.TuningParamsByID(kChips[k].id), made[k].get());
      }
      // The getters below reach each chip through the service.
      service.TuningParamUnregister(0);
      for (auto& m : made) {
        service.TuningParamRegister(0, m.get());
        // The pointer has to be fetched here, straight after its own registration, because the
        // next pass registers another chip under 0. After the loop the map still reaches all of
        // them, although they shared one registration number.
        lookup[m->IDGet()] = service.TuningParamsByID(m->IDGet());
      }
      body(service);
    });
  }
  // The id must be one from kChips and the call must come from within a body given to Run. The
  // map's operator[] adds a null entry for an unknown key, and that entry would be dereferenced
  // here.
  CSensorTuningParam& T(uint32_t id) { return *lookup[id]; }
  KernelHarness h;
  std::map<uint32_t, CSensorTuningParam*> lookup;
};

TEST_F(Tuning, GainCapsPerConfiguration) {
  struct Row {
    uint32_t id;
    // Index k is the configuration number passed to MaxGainCap. For 0x303, configurations 0, 1 and
    // 7 expect 20480 and the other seven 4096.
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
      {0x414, {24576, 24576, 24576, 24576, 24576, 24576, 24576, 24576, 24576, 24576}},
      {0x514, {24576, 24576, 24576, 24576, 24576, 24576, 24576, 24576, 24576, 24576}},
      {0xD56, {256, 256, 256, 256, 256, 256, 256, 256, 256, 256}},
      {0x590, {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096}},  // the base's
  };
  Run([&](CTuningParamService&) {
    for (Row const& r : rows) {
      for (int k = 0; k < 10; ++k) {
        // Starting from 0, which no row expects, makes a call that returns success without writing
        // show up as a wrong cap.
        uint32_t cap = 0;
        EXPECT_EQ(T(r.id).MaxGainCap(k, &cap), 0u);
        EXPECT_EQ(cap, r.caps[k]) << std::hex << r.id << " config " << k;
      }
      uint32_t cap = 0;
      T(r.id).MaxGainCap(-1, &cap);  // an index no table has
      // Comparing the first and last entries is enough to tell the two kinds of row apart, since
      // each row that varies starts above 4096 and ends at 4096. So 0x229 (8192 at both ends) must
      // still answer 8192 for index -1, while 0x303 (20480 and 4096) must fall back to 4096.
      bool const flat = r.caps[0] == r.caps[9];
      EXPECT_EQ(cap, flat ? r.caps[0] : 4096u) << std::hex << r.id;
    }
  });
}

TEST_F(Tuning, SharedTablesAndLimits) {
  Run([&](CTuningParamService&) {
    struct Row {
      uint32_t id;
      uint32_t lux[2];
      // Entries 2 and 3 of the modulation table, the only two of it that are compared.
      uint32_t lsc2, lsc3;
      bool limits;
      // Mind the order: the columns hold the answers for arguments 1, 3 and 2, not 1, 2 and 3. The
      // 0x229 row is the one where 1 and 3 differ, 256 against 362.
      uint16_t ev1, ev3, ev2;
    } const rows[] = {
        {0x229, {604, 6}, 110, 50, false, 256, 362, 256}, {0x303, {674, 5}, 50, 10, true, 362, 362, 256},
        {0x313, {674, 5}, 50, 10, true, 362, 362, 256},   {0x314, {438, 4}, 70, 20, false, 362, 362, 256},
        {0x354, {438, 4}, 52, 15, false, 362, 362, 256},  {0x343, {674, 5}, 37, 8, true, 362, 362, 256},
        {0x353, {674, 5}, 37, 8, true, 362, 362, 256},    {0x356, {674, 5}, 37, 8, true, 362, 362, 256},
        {0x403, {674, 5}, 37, 8, true, 362, 362, 256},    {0x405, {674, 5}, 37, 8, true, 362, 362, 256},
        {0x505, {674, 5}, 37, 8, true, 362, 362, 256},
        {0x9762, {735, 5}, 110, 50, false, 256, 256, 256},
        {0x414, {438, 4}, 70, 20, false, 362, 362, 256},  {0x514, {438, 4}, 70, 20, false, 362, 362, 256},
        {0xD56, {438, 4}, 110, 50, false, 256, 256, 256}, {0x590, {438, 4}, 110, 50, false, 256, 256, 256},
    };
    for (Row const& r : rows) {
      SCOPED_TRACE(r.id);
      CSensorTuningParam& t = T(r.id);
      EXPECT_EQ(t.LuxCalcParams()[0], r.lux[0]);
      EXPECT_EQ(t.LuxCalcParams()[1], r.lux[1]);
      EXPECT_EQ(t.LSCModulationTable()[2], r.lsc2);
      EXPECT_EQ(t.LSCModulationTable()[3], r.lsc3);
      // Both start at -1 so that a chip without limits can be seen to leave them alone: it must
      // return 0xFFFFFFFF and write nothing. A chip with limits returns 0 and writes 256 and 1024.
      int low = -1, high = -1;
      EXPECT_EQ(t.ExposureLimit(&low, &high), r.limits ? 0u : 0xFFFFFFFFu);
      EXPECT_EQ(low, r.limits ? 256 : -1);
      EXPECT_EQ(high, r.limits ? 1024 : -1);
      EXPECT_EQ(t.EVMinusGet(1), r.ev1);
      EXPECT_EQ(t.EVMinusGet(3), r.ev3);
      EXPECT_EQ(t.EVMinusGet(2), r.ev2);
      // These four chips expect a factor of 64 and the other twelve 256. A new row in the table
      // has to be added to this condition if its chip answers 64.
      bool const baseNoise = r.id == 0x229 || r.id == 0x9762 || r.id == 0xD56 || r.id == 0x590;
      EXPECT_EQ(t.NoiseModelScaleFactorGet(true, false, 0), baseNoise ? 64 : 256);
      // The black level's zero bias: the OV9762's own, else the base's.
      uint16_t bias = 0;
      uint32_t scaled = 0;
      t.ZeroBiasGet(&bias, &scaled);
      EXPECT_EQ(bias, r.id == 0x9762 ? 1024 : 512);
      // In both cases the two outputs add up to 0x20000: 0x400 + 0x1FC00 for the OV9762 and 0x200
      // + 0x1FE00 for the rest.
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
    EXPECT_FLOAT_EQ(T(0x514).LSCLuxModulationTable()->secondLow, 0.35f);
    EXPECT_FLOAT_EQ(T(0x514).LSCLuxModulationTable()->high, 20.0f);
  });
}

TEST_F(Tuning, PerConfigurationChoices) {
  Run([&](CTuningParamService&) {
    struct Row {
      uint32_t id;
      // Each mask packs ten yes/no answers. For 0x303, blc 0x077 is binary 00 0111 0111, so
      // configurations 0, 1, 2, 4, 5 and 6 are on and 3, 7, 8 and 9 are off. In these rows ispLow
      // is also the ten-bit complement of stat (0x087 and 0x378 make 0x3FF), so a change to one
      // column normally calls for a change to the other.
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
        // Seeded with the opposite of the expected answer, so a getter that leaves its output
        // alone fails for on and off alike. Shift binds tighter than &, so the expression picks
        // bit k.
        bool on = !(r.blc >> k & 1);
        t.DynamicBLCSettingGet(k, &on);
        EXPECT_EQ(on, (r.blc >> k & 1) != 0);
        EXPECT_EQ(t.EnableSBS(k), (r.sbs >> k & 1) != 0);
        EXPECT_EQ(t.EnableFHS(k), (r.fhs >> k & 1) != 0);
        EXPECT_EQ(t.AFFrameSkippingOverrideSupported(k), (r.afSkip >> k & 1) != 0);
        EXPECT_EQ(t.UseAlgoCtrlDecimation(k), (r.algoDec >> k & 1) != 0);
        uint8_t h = 9, v = 9;
        // Not forced: both outputs follow the same stat bit. The seed 9 is neither 0 nor 1, so an
        // output that was not written is noticed.
        t.StatDecimationGet(k, 0, &h, &v, false);
        EXPECT_EQ(h, r.stat >> k & 1);
        EXPECT_EQ(v, r.stat >> k & 1);
        // Forced: the horizontal output must be 1 in every configuration, including those whose
        // stat bit is clear, such as configuration 0 of 0x303.
        t.StatDecimationGet(k, 0, &h, &v, true);
        EXPECT_EQ(h, 1);
        uint32_t const* isp = t.IspConfigurationParamGet(k);
        // The first two words carry the same ispLow bit, and the third is 3 or 1 by its own mask.
        // For 0x303 in configuration 2 that gives 0, 0, 3, and in configuration 0 it gives 1, 1,
        // 1.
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
    // Forcing is asked for here too, yet configuration 3 answers 0, where the chips in the table
    // above would answer 1.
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
      // The initialiser reads as three flags, a mode and three gains. The gain rule applies when
      // the third flag is set or when still is true with no flag set. With the first flag set the
      // mode decides instead, and mode 7 gives a fixed 128 even though gains of 4096, 1024 and 256
      // would give 180 by the gain rule.
      F frame;
      bool still;
      // The expected values lie on a straight line from 140 at 8192 to 180 at 16384, held at both
      // ends. Gains of 2560, 1024 and 256 give 10240, a quarter of the way, hence 150, and three
      // gains of 256 give 256, held at 140. Three gains of 0xFFFF would wrap to 196607 in 32 bits,
      // shift down to 2 and wrongly land on 140, so that row pins the wide product.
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
        // 77 is outside 140 to 180 and is not 128, so finding it afterwards means that no rule
        // wrote the knob.
        uint8_t knob = 77;
        T(id).SNFKnobAdjust(&c.frame, c.still, knob);
        EXPECT_EQ(knob, c.knob) << std::hex << id << " " << std::dec << c.frame.gain[0];
      }
      uint8_t knob = 77;
      // A missing frame must be accepted and must leave the knob as it was, even with still set.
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
      // Zoom is in units of 1024 for 1x, so 1536 is 1.5x and 2048 is 2x.
      uint16_t mode, w, h, zoom;
      // px and py are the padding, cx and cy the crop limit. Where a crop is allowed it is half of
      // what the padding leaves: at 2x, (4032 - 2620) / 2 = 706 and (3024 - 2268) / 2 = 378,
      // rounded down as in (1500 - 1125) / 2 = 187. Where the chip has no rule for the mode, or a
      // side is empty, the padding is 0 and the crop limit 0xFFFF, so 0xFFFF has to be told apart
      // from a crop limit of 0, which means no room.
      uint16_t px, py, cx, cy;
    } const cases[] = {
        {0x303, 1, 4032, 3024, 1024, 4032, 3024, 0, 0},
        {0x303, 1, 4032, 3024, 0, 4032, 3024, 0, 0},  // below 1x counts as 1x
        {0x303, 1, 4032, 3024, 1800, 2486, 2082, (4032 - 2486) / 2, (3024 - 2082) / 2},
        // 1.5x already takes step 2: 4032 / 1.5 = 2688, n = 504 -> 2099.
        {0x303, 1, 4032, 3024, 1536, 2688, 2099, (4032 - 2688) / 2, (3024 - 2099) / 2},
        // Just below: step 1, 2689 + 470 and 2017 + 570, p widened to 4:3.
        {0x303, 1, 4032, 3024, 1535, 3449, 2587, 0, 0},
        {0x303, 1, 4032, 3024, 2048, 2620, 2268, 706, 378},
        {0x303, 0, 4032, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},  // not its mode
        {0x303, 1, 0, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},     // an empty size
        {0x303, 1, 4032, 0, 0, 0, 0, 0xFFFF, 0xFFFF},
        {0x343, 0, 4032, 3024, 2048, 2620, 2268, 706, 378},
        {0x343, 2, 4032, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},
        // A small image under the floors of 2486 and 2082: no room to crop.
        {0x303, 1, 2000, 1500, 1800, 2486, 2082, 0, 0},
        {0x343, 1, 2000, 1500, 2048, 1300, 1125, 350, 187},
        {0x313, 1, 4032, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},  // derived: the base's
        {0x353, 1, 4032, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},
        {0x405, 1, 4032, 3024, 2048, 0, 0, 0xFFFF, 0xFFFF},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " mode " << c.mode << " zoom " << c.zoom);
      // Seeded with 1, which no row expects, so both getters have to write even where they have no
      // rule. The crop limit call then reuses the variables, and in every row its answer differs
      // from the padding left in them.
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
  // One pointer per configuration, 0 to 9. The last two entries lie past the eight listed
  // configurations and test the fallback to set C.
  double const* const expected[10] = {a, b, c, c, b, c, b, b, c, c};
  Run([&](CTuningParamService&) {
    for (uint16_t config = 0; config < 10; ++config) {
      // Cleared for every configuration. None of the three sets contains a zero, so a call that
      // writes nothing cannot pass on the values of the previous one.
      double got[7] = {};
      T(0x505).LSCPolynomialCoeffGet(config, got);
      for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(got[k], expected[config][k]) << "config " << config << " " << k;
    }
    T(0x505).LSCPolynomialCoeffGet(0xFFFF, nullptr);  // nowhere to write: nothing
    // Filled with ones so that the zeros have to come from the call and not from the
    // initialisation.
    double base[7] = {1, 1, 1, 1, 1, 1, 1};
    T(0x229).LSCPolynomialCoeffGet(0, base);  // the base's zeros
    EXPECT_DOUBLE_EQ(base[0], 0.0);
    // The IMX314 and IMX514: configuration 0 set A, 1 set B, any other C.
    for (uint32_t id : {0x314u, 0x514u})
      for (uint16_t config : {0, 1, 2, 7, 0xFFFF}) {
        double got[7] = {};
        T(id).LSCPolynomialCoeffGet(config, got);
        double const* want = config == 0 ? a : config == 1 ? b : c;
        for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(got[k], want[k]) << std::hex << id << " config " << config;
      }
  });
}

// The other chips' lists, one set per configuration ('A', 'B', 'C'): the
// last configuration of each list still its own, the one after it and any
// later set C; the IMX313 answers with the IMX303's list, the IMX356 with
// the IMX353's, the IMX354 with its own (not the IMX314's).
TEST_F(Tuning, LensShadingPolynomialListsPerConfiguration) {
  double const a[7] = {3.4510227613, 0.7926376561, 9.737988311, -34.7825917456, 28.1501924265, 0.4996014907, 0.500408801};
  double const b[7] = {3.19102355, -0.4211922757, 11.3805367795, -29.3999764067, 19.9358449546, 0.4994020496, 0.5021188022};
  double const c[7] = {3.2272025634, -0.5149875995, 10.9709797456, -28.082748284, 19.2270389059, 0.4997717301, 0.5028267217};
  struct Row {
    uint32_t id;
    // Position in the string is the configuration number and the length sets where the fallback
    // starts. "ABCB" for 0x354 gives configuration 3 set B and configuration 4 set C, while the
    // ten letters of 0x353 reach up to configuration 9, set B.
    char const* sets;  // configurations 0, 1, ...; C after the list
  } const rows[] = {
      {0x303, "AABBCCBA"}, {0x313, "AABBCCBA"},   {0x343, "AABCBBCCA"}, {0x353, "ABBCAABACB"},
      {0x356, "ABBCAABACB"}, {0x354, "ABCB"},     {0x403, "ABAACBCB"},  {0x405, "AAAABBCCA"},
  };
  Run([&](CTuningParamService&) {
    for (Row const& r : rows) {
      uint16_t const n = static_cast<uint16_t>(std::strlen(r.sets));
      // The run goes to 10 because the longest lists have ten entries, so each list is tested on
      // its last entry and on the one after it. 0xFFFF stands for any far index. The elements are
      // spelled as uint16_t because a braced list in a range loop needs one common type.
      for (uint16_t config : {uint16_t{0}, uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{4}, uint16_t{5},
                              uint16_t{6}, uint16_t{7}, uint16_t{8}, uint16_t{9}, uint16_t{10}, uint16_t{0xFFFF}}) {
        char const set = config < n ? r.sets[config] : 'C';
        double const* want = set == 'A' ? a : set == 'B' ? b : c;
        double got[7] = {};
        T(r.id).LSCPolynomialCoeffGet(config, got);
        for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(got[k], want[k]) << std::hex << r.id << std::dec << " config " << config;
      }
      T(r.id).LSCPolynomialCoeffGet(0, nullptr);  // nowhere to write: nothing
    }
  });
}

TEST_F(Tuning, BoardRulesAndCropOptions) {
  Run([&](CTuningParamService&) {
    struct Case {
      // The same chip and configuration appear on different boards to show that the board decides.
      // 0x403 in configuration 0 gives a true, d 16, e 8 and -4.8 on 0xA4, but a false, d 0, e 0
      // and -4.2 on 0xC4. Board 0x00 stands for one without a rule of its own.
      uint32_t board;
      uint32_t id;
      uint16_t config;
      bool clut;
      bool a;
      uint16_t d, e;
      // An offset of 0 marks a chip that supplies none: the two estimator getters must then return
      // 0 instead of 1, and the offset output must keep its initial 0.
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
      // The board must exist before the first question below and is deleted at the end of the
      // pass, so that the next case does not meet two of them.
      auto* env = new Board(c.board);
      CSensorTuningParam& t = T(c.id);
      EXPECT_EQ(t.EnableStaticCLUT(), c.clut);
      // a starts as the opposite of what is expected and the numbers start at 1, which no case
      // expects, so the outputs compared below must really have been written. b and f are passed
      // but not compared.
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
    // At 2x the plain padding is 2620 by 2268. Times 1.1 that is 2882 and 2494.8, and the fraction
    // is dropped.
    T(0x343).FusionPaddingRequirementGet(0, 4032, 3024, 2048, &x, &y);
    EXPECT_EQ(x, 2882);
    EXPECT_EQ(y, 2494);
    // Its crop limit takes the padding before the widening.
    T(0x343).SensorCropLimitGet(0, 4032, 3024, 2048, &x, &y);
    // Had the widened padding been used, the limits would be (4032 - 2882) / 2 = 575 and (3024 -
    // 2494) / 2 = 265. The values 706 and 378 follow from 2620 and 2268, the same as without this
    // board.
    EXPECT_EQ(x, 706);
    EXPECT_EQ(y, 378);
    // At 1x the padding is already the full size, and 1.1 times 4032 would be 4435, so this pins
    // the cap at the image's own width and height.
    T(0x343).FusionPaddingRequirementGet(0, 4032, 3024, 1024, &x, &y);
    EXPECT_EQ(x, 4032);
    EXPECT_EQ(y, 3024);
    delete env;
    // The estimator's outputs may be absent.
    EXPECT_EQ(T(0x303).MSEstimatorDefaultOffsetGet(nullptr), 0u);
    EXPECT_EQ(T(0x303).MSEstimatorConfigGet(nullptr), 0u);
    // The estimator's whole configuration: the slave's range by board for
    // the IMX343 (0xA2) and IMX403 (0xA2, 0xA4) lines, the derived classes
    // their parent's, none from the IMX405 and IMX505 (record untouched).
    struct Estimate {
      // given is the expected return value, 1 when the chip fills the record and 0 when it has
      // none to give.
      uint32_t board, id, given;
      float slaveMin, slaveMax;
    } const estimates[] = {{0x00, 0x303, 1, 6.51f, 6.75f}, {0xA2, 0x313, 1, 6.51f, 6.75f},
                           {0xA2, 0x343, 1, 5.95f, 6.15f}, {0xA2, 0x356, 1, 5.95f, 6.15f},
                           {0x00, 0x353, 1, 6.51f, 6.75f}, {0xA4, 0x403, 1, 5.95f, 6.15f},
                           {0xA4, 0x343, 1, 6.51f, 6.75f}, {0x00, 0x403, 1, 6.51f, 6.75f},
                           {0x00, 0x405, 0, 6.55f, 6.75f}, {0x00, 0x505, 0, 6.55f, 6.75f}};
    for (Estimate const& c : estimates) {
      SCOPED_TRACE(testing::Message() << std::hex << c.board << " " << c.id);
      auto* board = new Board(c.board);
      // A new record for each case, so nothing carries over. The rows with given 0 expect 6.55 and
      // 6.75, which are the values the record has after this initialisation and not an answer from
      // the chip.
      MasterSlaveAFEstimatorConfigParams p{};
      EXPECT_EQ(T(c.id).MSEstimatorConfigGet(&p), c.given);
      EXPECT_FLOAT_EQ(p.slaveMin, c.slaveMin);
      EXPECT_FLOAT_EQ(p.slaveMax, c.slaveMax);
      if (c.given) {
        EXPECT_EQ(p.configWord, 1u);
        EXPECT_EQ(p.modePolicy, 1u);
        EXPECT_FLOAT_EQ(p.masterNoiseVar, 6.25e-6f);
        EXPECT_FLOAT_EQ(p.slaveNoiseVar, 8.1e-5f);
        EXPECT_FLOAT_EQ(p.minOffsetVar, 1.606e-5f);
        EXPECT_FLOAT_EQ(p.maxOffsetVar, 0.0025f);
        EXPECT_FLOAT_EQ(p.masterMax, 4.08f);
        // This stays at -4.2 on boards 0xA2 and 0xA4 too, although MSEstimatorDefaultOffsetGet
        // answers -4.8 there for the same chips. The two offsets have to be maintained separately.
        EXPECT_FLOAT_EQ(p.initialOffset, -4.2f);
        EXPECT_FLOAT_EQ(p.gate, 9.0f);
        EXPECT_EQ(p.windowLength, 3u);
        EXPECT_FLOAT_EQ(p.windowVarFactor, 2.0f);
        EXPECT_FLOAT_EQ(p.windowVarCap, 0.0f);  // not one of the given fields
      }
      delete board;
    }
  });
}

// The serial-link, secure and depth sensors' per-configuration answers:
// the IMX414 and IMX514 ignore a forced statistics decimation, the IMX514
// has its own crop options and crop use case, the IMX590 one processing
// record for every configuration.
TEST_F(Tuning, SerialLinkSecureAndDepthSensors) {
  Run([&](CTuningParamService&) {
    struct Row {
      uint32_t id;
      // Masks as in the per-configuration test above. 0x3FB leaves out only configuration 2, and
      // 0x377 leaves out 3 and 7.
      uint16_t blc, sbs, ispLow, isp3;  // bit k: configuration k
    } const rows[] = {
        {0x414, 0x000, 0x3FB, 0x33B, 0x000},
        {0x514, 0x3FF, 0x377, 0x377, 0x000},
        {0x590, 0x000, 0x000, 0x000, 0x3FF},
        {0xD56, 0x000, 0x000, 0x000, 0x000},
    };
    for (Row const& r : rows) {
      CSensorTuningParam& t = T(r.id);
      for (uint16_t k = 0; k < 10; ++k) {
        SCOPED_TRACE(testing::Message() << std::hex << r.id << " config " << k);
        bool on = !(r.blc >> k & 1);
        t.DynamicBLCSettingGet(k, &on);
        EXPECT_EQ(on, (r.blc >> k & 1) != 0);
        EXPECT_EQ(t.EnableSBS(k), (r.sbs >> k & 1) != 0);
        uint8_t h = 9, v = 9;
        // The last argument forces decimation, and still both outputs must be 0 for all four
        // chips. The seeds of 9 show that the zeros are written.
        t.StatDecimationGet(k, 0, &h, &v, true);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(v, 0);
        uint32_t const* isp = t.IspConfigurationParamGet(k);
        uint32_t const low = r.id == 0xD56 ? 0 : r.ispLow >> k & 1;
        EXPECT_EQ(isp[0], low);
        EXPECT_EQ(isp[1], isp[0]);
        EXPECT_EQ(isp[2], (r.isp3 >> k & 1) ? 3u : 1u);
      }
    }
    bool use = false;
    T(0x514).SensorCropUseCaseGet(&use);
    EXPECT_TRUE(use);
    // use is still true from the call before, so the false expected here proves that the IMX414
    // writes its answer instead of leaving the output alone.
    T(0x414).SensorCropUseCaseGet(&use);
    EXPECT_FALSE(use);
    T(0x514).SensorCropUseCaseGet(nullptr);
    struct Crop {
      uint16_t config;
      bool a, b;
      // Configurations 4 and 6 share one answer, 3 and 7 another. Configurations 0 and 0xFFFF
      // stand for the remaining ones, which take the default of 8, 8, 8.
      uint16_t c, d, e, f;
    } const crops[] = {{4, true, true, 0, 8, 16, 0}, {6, true, true, 0, 8, 16, 0}, {3, false, true, 0, 0, 8, 8},
                       {7, false, true, 0, 0, 8, 8}, {0, true, true, 0, 8, 8, 8},  {0xFFFF, true, true, 0, 8, 8, 8}};
    for (Crop const& c : crops) {
      bool a = !c.a, b = !c.b;
      uint16_t cc = 1, d = 1, e = 1, f = 1;
      T(0x514).CropOptionGet(c.config, &a, &b, &cc, &d, &e, &f);
      EXPECT_EQ(a, c.a) << c.config;
      EXPECT_EQ(b, c.b) << c.config;
      EXPECT_EQ(cc, c.c) << c.config;
      EXPECT_EQ(d, c.d) << c.config;
      EXPECT_EQ(e, c.e) << c.config;
      EXPECT_EQ(f, c.f) << c.config;
    }
    // Each of the six outputs may be absent, even in a configuration that has its own options.
    T(0x514).CropOptionGet(4, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The IMX514's polynomial: configuration 0 set A, 1 set B, any other C;
    // the IMX414's from its list of nine.
    double a[7], b[7], c[7], got[7];
    // The reference sets are read from the IMX505, whose configurations 0, 1 and 2 are compared
    // with the literal sets A, B and C in its own test. If that test fails, look there first,
    // because the comparisons below rest on these three calls.
    T(0x505).LSCPolynomialCoeffGet(0, a);
    T(0x505).LSCPolynomialCoeffGet(1, b);
    T(0x505).LSCPolynomialCoeffGet(2, c);
    struct Poly {
      uint32_t id;
      uint16_t config;
      double const* set;
    } const polys[] = {{0x514, 0, a}, {0x514, 1, b}, {0x514, 2, c}, {0x514, 0xFFFF, c},
                       {0x414, 0, a}, {0x414, 2, b}, {0x414, 8, a}, {0x414, 9, c}};
    for (Poly const& p : polys) {
      T(p.id).LSCPolynomialCoeffGet(p.config, got);
      for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(got[k], p.set[k]) << std::hex << p.id << " " << p.config;
    }
    // One board, two answers: 0x96 turns the static table on for the IMX414 but not for the
    // IMX514, so the rule belongs to the chip and is not shared by the pair.
    auto* env = new Board(0x96);
    EXPECT_TRUE(T(0x414).EnableStaticCLUT());
    EXPECT_FALSE(T(0x514).EnableStaticCLUT());
    delete env;
  });
}

// The sharpening strengths, word by word (each value 256 or more, so the
// high byte is 1): a or b set writes nothing; c and d both non-zero give
// words 14 and 15 their own values; the IMX353 line's word 15 by f.
TEST_F(Tuning, SharpeningStrengthsWordByWord) {
  using S = CSensorTuningParam::sIspNrSharpeningTuning;
  // Word k is stored low byte first at bytes 2k and 2k + 1. The value 368 is 0x170, so it is
  // stored as 0x70 followed by 0x01.
  auto word = [](S const& t, unsigned k) { return static_cast<uint16_t>(t.bytes[2 * k] | t.bytes[2 * k + 1] << 8); };
  constexpr uint16_t kSame = 0xA5A5;  // the filler: not written
  struct Case {
    uint32_t id;
    bool a, b;
    // The two only count together: for 0x229, 1 and 2 give words 14 and 15 the values 432 and 448,
    // while 1 and 0 leave word 14 unwritten and word 15 at 352, as with two zeros. The IMX353 and
    // IMX403 rows leave word 14 unwritten even when both are set.
    uint32_t c, d;
    // For the IMX353 and IMX356 word 15 falls by 6 for every 0.1 of f: 354 at 0.6, 348 at 0.7, 342
    // at 0.8 and 330 at 1.0. A NaN must end at 354, the same as 0.6, and not at some undefined
    // conversion result.
    float f;
    uint16_t w8, w9, w10, w11, w14, w15;
  } const cases[] = {
      {0x229, false, false, 0, 0, 0.0f, 368, 328, 348, 360, kSame, 352},
      {0x229, false, false, 1, 2, 0.0f, 368, 328, 348, 360, 432, 448},
      {0x229, false, false, 1, 0, 0.0f, 368, 328, 348, 360, kSame, 352},
      {0x314, false, false, 3, 3, 0.0f, 368, 328, 332, 342, 432, 426},
      {0x354, false, false, 3, 3, 0.0f, kSame, kSame, kSame, kSame, kSame, kSame},
      {0x343, false, false, 3, 3, 0.0f, kSame, kSame, kSame, kSame, kSame, kSame},
      {0x353, false, false, 0, 0, 0.8f, 368, 342, 352, kSame, kSame, 342},
      {0x353, false, false, 0, 0, 0.6f, 368, 342, 352, kSame, kSame, 354},
      {0x353, false, false, 1, 1, 1.0f, 368, 342, 352, kSame, kSame, 330},
      {0x356, false, false, 0, 0, 0.7f, 368, 342, 352, kSame, kSame, 348},
      {0x353, false, false, 0, 0, std::nanf(""), 368, 342, 352, kSame, kSame, 354},
      {0x403, false, false, 1, 1, 0.0f, 368, 328, 352, kSame, kSame, kSame},
      {0x405, false, false, 1, 1, 0.0f, 368, 352, 352, kSame, 432, 448},
      {0x405, true, false, 1, 1, 0.0f, kSame, kSame, kSame, kSame, kSame, kSame},
      {0x414, false, false, 0, 0, 0.0f, 368, 332, 352, 368, kSame, 348},
      {0x414, false, false, 5, 5, 0.0f, 368, 332, 352, 368, 432, 480},
      {0x505, false, true, 0, 0, 0.0f, kSame, kSame, kSame, kSame, kSame, kSame},
      {0x505, false, false, 0, 0, 0.0f, 368, 352, 352, kSame, kSame, 352},
      {0x514, false, false, 1, 1, 0.0f, kSame, kSame, kSame, kSame, kSame, kSame},
  };
  Run([&](CTuningParamService&) {
    for (Case const& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << " f " << c.f << " c " << c.c);
      S t;
      // The whole record is filled with the byte that makes up kSame, so a word that no one wrote
      // reads back as 0xA5A5. None of the expected strengths has that value.
      for (uint8_t& byte : t.bytes) byte = 0xA5;
      T(c.id).IspNrSharpeningGet(&t, c.a, c.b, c.c, c.d, c.f);
      EXPECT_EQ(word(t, 8), c.w8);
      EXPECT_EQ(word(t, 9), c.w9);
      EXPECT_EQ(word(t, 10), c.w10);
      EXPECT_EQ(word(t, 11), c.w11);
      EXPECT_EQ(word(t, 14), c.w14);
      EXPECT_EQ(word(t, 15), c.w15);
      // These words must stay untouched for every chip and every combination of arguments, which
      // catches a strength written at the wrong offset.
      for (unsigned k : {0u, 7u, 12u, 13u}) EXPECT_EQ(word(t, k), kSame) << k;
      T(c.id).IspNrSharpeningGet(nullptr, c.a, c.b, c.c, c.d, c.f);  // nowhere to write
    }
  });
}

// The detail and false-colour records: the IMX505's as its tuning gives
// them, the IMX353's second pair on board 0xA2 (the IMX356 keeps its
// own), the base's for the chips without.
TEST_F(Tuning, DetailAndFalseColourRecords) {
  // The record for HRDSetting(true). The one for false differs only in its first word, 1 instead
  // of 256, which is why the comparison below starts at the second word and covers 14.
  uint16_t const on505[15] = {256, 4096, 128, 65408, 65408, 133, 4099, 46, 4096, 0, 0, 0, 0, 4096, 0};
  uint16_t const rvf505[9] = {1, 65531, 4091, 86, 65406, 0, 4096, 0, 0};
  // Compares contents, so a chip may keep its own copy of the record at another address and still
  // match. Both arrays must hold at least n values.
  auto same = [](uint16_t const* a, uint16_t const* b, unsigned n) {
    for (unsigned k = 0; k < n; ++k)
      if (a[k] != b[k]) return false;
    return true;
  };
  Run([&](CTuningParamService&) {
    CSensorTuningParam& t = T(0x505);
    EXPECT_TRUE(same(t.HRDSetting(true), on505, 15));
    EXPECT_EQ(t.HRDSetting(false)[0], 1);
    EXPECT_TRUE(same(t.HRDSetting(false) + 1, on505 + 1, 14));
    EXPECT_TRUE(same(t.RVFSetting(), rvf505, 9));
    // No Board is alive during this loop, and the IMX353 can be listed only for that reason: on
    // board 0xA2 its record differs, as checked further down.
    for (uint32_t id : {0x313u, 0x354u, 0x356u, 0x403u, 0x405u, 0x414u, 0x514u, 0x353u}) {
      EXPECT_TRUE(same(T(id).HRDSetting(true), on505, 15)) << std::hex << id;
      EXPECT_TRUE(same(T(id).RVFSetting(), rvf505, 9)) << std::hex << id;
    }
    for (uint32_t id : {0x229u, 0x303u, 0x343u, 0x9762u, 0xD56u}) {
      // This compares addresses, not contents: these chips must hand out the base's own arrays,
      // and a copy with equal values would fail.
      EXPECT_EQ(T(id).HRDSetting(true), CSensorTuningParam::kHrdOn) << std::hex << id;
      EXPECT_EQ(T(id).RVFSetting(), CSensorTuningParam::kRvf) << std::hex << id;
    }
    auto* env = new Board(0xA2);
    EXPECT_FALSE(same(T(0x353).HRDSetting(true), on505, 15));
    // The board's pair must still have separate records for on and off. Only the pointers are
    // compared here, not the values.
    EXPECT_NE(T(0x353).HRDSetting(true), T(0x353).HRDSetting(false));
    EXPECT_TRUE(same(T(0x356).HRDSetting(true), on505, 15));
    delete env;
  });
}

}  // namespace
