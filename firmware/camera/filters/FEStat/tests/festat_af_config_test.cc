// The AF configuration from the tuning record: the AF gain, the band-pass
// and IIR entries chosen by it (no range: entry 0; two ranges: the lower
// entry), the clips by the frame's clip mode, the built-in kernels, and
// no record or a short one: only the AF input selected.
#include "camera/festat_af_config.h"

#include <cstring>
#include <memory>
#include <vector>

#include "camera/frame_meta.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "fe_fixture.h"

namespace {

using camera_fe_testing::FrontEndTest;

class CameraFEStatAFConfig : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    std::memset(h.get(), 0, sizeof *h);
    record.assign(kFEStatAFRecordSize, 0);
    Put32(28, 1000);  // clips
    Put32(32, 2000);
    Put32(36, 3000);
    // Band-pass bank 1 and the horizontal-IIR bank: entry i's first tap or
    // coefficient is 100 + i; ranges 0-100, 200-400, 300-500, the rest none.
    uint32_t const ranges[8][2] = {{0, 100}, {200, 400}, {300, 500}, {9, 0}, {9, 0}, {9, 0}, {9, 0}, {9, 0}};
    for (uint32_t i = 0; i < 8; ++i) {
      for (uint32_t base : {1196u, 2092u}) {
        uint32_t const stride = base == 1196 ? 56 : 44;
        Put32(base + i * stride, ranges[i][0]);
        Put32(base + i * stride + 4, ranges[i][1]);
      }
      Put16(1196 + i * 56 + 8, static_cast<int16_t>(100 + i));
      Put16(1644 + i * 56 + 8, static_cast<int16_t>(200 + i));
      Put32(1196 + i * 56 + 32, 10 + i);
      Put16(2092 + i * 44 + 8, static_cast<int16_t>(300 + i));
    }
  }
  void Put32(uint32_t o, uint32_t v) { std::memcpy(record.data() + o, &v, 4); }
  void Put16(uint32_t o, int16_t v) { std::memcpy(record.data() + o, &v, 2); }
  std::unique_ptr<_FE_3A_Stats_Wendo> h = std::make_unique<_FE_3A_Stats_Wendo>();
  std::vector<uint8_t> record;
};

TEST(CameraFEStatAFGain, TheGainIsTheProductCappedAndWide) {
  uint16_t const unity[3] = {256, 256, 1024};  // 256 x 256 x 1024 >> 16 = 1024
  EXPECT_EQ(FEStatAFGain(unity, 5000, 0), 1024u);
  EXPECT_EQ(FEStatAFGain(unity, 500, 0), 500u);   // capped
  EXPECT_EQ(FEStatAFGain(unity, 500, 800), 800u);  // the cap at least its minimum
  uint16_t const top[3] = {0xFFFF, 0xFFFF, 0xFFFF};  // no 32-bit wrap
  EXPECT_EQ(FEStatAFGain(top, 0xFFFFFFFF, 0), static_cast<uint32_t>((uint64_t{0xFFFF} * 0xFFFF * 0xFFFF) >> 16));
}

TEST_F(CameraFEStatAFConfig, BanksAreChosenByTheGain) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    struct Case {
      uint32_t gain, entry;
    } const cases[] = {{50, 0},  {150, 0}, {250, 1}, {350, 1}, {450, 2}, {0x10000 + 250, 1}, {0xFFFF, 0},
                       // Both ends of a range are inside it: the first entry whose range holds the gain.
                       {200, 1}, {400, 1}, {500, 2}};
    for (auto const& c : cases) {
      ASSERT_EQ(MetaDataProcessConfigAFStats(&drv, h.get(), record.data(), kFEStatAFRecordSize, {c.gain, 1, 0}), 0);
      EXPECT_EQ(h->afBankIndex[2], c.entry) << c.gain;
      EXPECT_EQ(h->afBankIndex[3], c.entry) << c.gain;
      EXPECT_EQ(h->afBankIndex[4], c.entry) << c.gain;
      EXPECT_EQ(h->afBankIndex[0], 0) << c.gain;
      int16_t taps[8] = {};
      drv.GetAFYBPHorizCoeff(static_cast<eFEAF2DFitlerColorSpace>(1), 0, taps);
      EXPECT_EQ(taps[0], static_cast<int16_t>(100 + c.entry)) << c.gain;
      drv.GetAFYBPHorizCoeff(static_cast<eFEAF2DFitlerColorSpace>(1), 1, taps);
      EXPECT_EQ(taps[0], static_cast<int16_t>(200 + c.entry)) << c.gain;
      int16_t iir[6] = {};
      drv.AFHIIRCoeffGet(static_cast<eFEAF2DFitlerColorSpace>(1), 0, iir);
      EXPECT_EQ(iir[0], static_cast<int16_t>(300 + c.entry)) << c.gain;
    }
  });
}

// Every bank field the block takes comes from its own offset of the
// sensor's record: each holds a value of its own, and each reaches its
// registers or coefficient set.
TEST_F(CameraFEStatAFConfig, EachFieldOfTheRecordReachesTheBlockFromItsOffset) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    int16_t const csc[3] = {-5, 6, 7};
    for (uint32_t i = 0; i < 3; ++i) Put16(20 + 2 * i, csc[i]);
    for (uint32_t i = 0; i < 4; ++i) Put16(1084 + 8 + 2 * i, static_cast<int16_t>(11 + i));  // horizontal taps
    Put16(1084 + 16, 0x1234);                                                                  // its threshold
    for (uint32_t i = 0; i < 9; ++i) {
      Put16(1124 + 8 + 2 * i, static_cast<int16_t>(21 + i));   // 2D kernel A
      Put16(1124 + 26 + 2 * i, static_cast<int16_t>(31 + i));  // 2D kernel B
    }
    Put32(1124 + 44, 0x5151);  // Bayer-Y threshold
    Put32(1124 + 48, 0x6161);  // camera-Y threshold
    for (uint32_t i = 0; i < 3; ++i) {
      Put16(1196 + 24 + 2 * i, static_cast<int16_t>(41 + i));  // band-pass 1 vertical taps
      Put16(1644 + 24 + 2 * i, static_cast<int16_t>(51 + i));  // band-pass 2 vertical taps
    }
    Put32(1644 + 32, 0x7171);  // band-pass 2 threshold
    Put32(2092 + 20, 0x8181);  // horizontal-IIR threshold
    for (uint32_t i = 0; i < 6; ++i) Put16(2444 + 8 + 2 * i, static_cast<int16_t>(61 + i));  // vertical IIR
    Put32(2444 + 20, 0x9191);  // vertical-IIR threshold
    ASSERT_EQ(MetaDataProcessConfigAFStats(&drv, h.get(), record.data(), kFEStatAFRecordSize, {50, 1, 0}), 0);
    auto reg = [this](uint32_t o) { return hw.pipe0.Peek<uint32_t>(0x1C000 + o); };
    auto space = [](int s) { return static_cast<eFEAF2DFitlerColorSpace>(s); };
    int16_t got3[3] = {};
    drv.AFbayerYCSCCoeffGet(got3);
    EXPECT_EQ(std::vector<int16_t>(got3, got3 + 3), (std::vector<int16_t>{-5, 6, 7}));
    int16_t horz[4][4] = {};
    drv.AFHorzFiltCoefGet(horz);
    for (auto const& row : horz) EXPECT_EQ(std::vector<int16_t>(row, row + 4), (std::vector<int16_t>{11, 12, 13, 14}));
    for (uint32_t o : {0x46BCu, 0x46C0u, 0x46C4u, 0x46C8u}) EXPECT_EQ(reg(o), 0x1234u) << std::hex << o;
    int16_t k[9] = {};
    for (int s : {0, 1}) {
      drv.GetAF2DFilterCoef(space(s), 0, k);
      EXPECT_EQ(k[0], 21) << s;
      EXPECT_EQ(k[8], 29) << s;
      drv.GetAF2DFilterCoef(space(s), 1, k);
      EXPECT_EQ(k[0], 31) << s;
      EXPECT_EQ(k[8], 39) << s;
    }
    EXPECT_EQ(reg(0x46CC), 0x5151u);
    EXPECT_EQ(reg(0x46D0), 0x5151u);
    EXPECT_EQ(reg(0x46DC), 0x6161u);
    EXPECT_EQ(reg(0x46E0), 0x6161u);
    drv.GetAFYBPVertCoeff(space(1), 0, got3);
    EXPECT_EQ(std::vector<int16_t>(got3, got3 + 3), (std::vector<int16_t>{41, 42, 43}));
    drv.GetAFYBPVertCoeff(space(1), 1, got3);
    EXPECT_EQ(std::vector<int16_t>(got3, got3 + 3), (std::vector<int16_t>{51, 52, 53}));
    EXPECT_EQ(reg(0x46D4), 10u);  // band-pass 1 entry 0's threshold (set up by the fixture)
    EXPECT_EQ(reg(0x46D8), 0x7171u);
    EXPECT_EQ(reg(0x46E4), 0x8181u);
    int16_t iir[6] = {};
    drv.AFVIIRCoeffGet(space(1), 0, iir);
    EXPECT_EQ(std::vector<int16_t>(iir, iir + 6), (std::vector<int16_t>{61, 62, 63, 64, 65, 66}));
    EXPECT_EQ(reg(0x46E8), 0x9191u);
  });
}

TEST_F(CameraFEStatAFConfig, ClipsFollowTheClipModeAndAMissingRecordOnlySelectsTheInput) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    struct Case {
      uint8_t mode, keep;
      uint32_t clip;
    } const cases[] = {{1, 0, 2000}, {1, 1, kFEStatAFClipDefault}, {0, 0, kFEStatAFClipDefault}, {2, 0, kFEStatAFClipDefault}};
    for (auto const& c : cases) {
      ASSERT_EQ(MetaDataProcessConfigAFStats(&drv, h.get(), record.data(), kFEStatAFRecordSize, {0, c.mode, c.keep}),
                0);
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x1C000 + 0x47FC), c.clip) << int{c.mode};
    }
    // No record, or one cut short: the bank indices cleared, nothing else.
    h->afBankIndex[2] = 7;
    std::vector<uint32_t> before;
    for (uint64_t o = 0x4500; o < 0x4900; o += 4) before.push_back(hw.pipe0.Peek<uint32_t>(0x1C000 + o));
    EXPECT_EQ(MetaDataProcessConfigAFStats(&drv, h.get(), nullptr, 0, {250, 1, 0}), -1);
    EXPECT_EQ(h->afBankIndex[2], 0);
    EXPECT_EQ(MetaDataProcessConfigAFStats(&drv, h.get(), record.data(), kFEStatAFRecordSize - 1, {250, 1, 0}), -1);
    std::vector<uint32_t> after;
    for (uint64_t o = 0x4500; o < 0x4900; o += 4) after.push_back(hw.pipe0.Peek<uint32_t>(0x1C000 + o));
    EXPECT_EQ(before, after);
    EXPECT_EQ(MetaDataProcessConfigAFStats(nullptr, h.get(), record.data(), kFEStatAFRecordSize, {250, 1, 0}), -1);
  });
}

// The record's clips past 16 bits: the camera-luma and Bayer-luma clips
// take the whole word, the horizontal ones its low 16 bits.
TEST_F(CameraFEStatAFConfig, WideClipsReachTheLumaClipsWhole) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    Put32(28, 0x12345);
    Put32(32, 0x10064);
    Put32(36, 0x207D0);
    ASSERT_EQ(MetaDataProcessConfigAFStats(&drv, h.get(), record.data(), kFEStatAFRecordSize, {0, 1, 0}), 0);
    auto reg = [this](uint32_t o) { return hw.pipe0.Peek<uint32_t>(0x1C000 + o); };
    for (uint32_t o : {0x47ECu, 0x47F0u, 0x47F4u, 0x47F8u}) EXPECT_EQ(reg(o), 0x2345u) << std::hex << o;
    EXPECT_EQ(reg(0x47FC), 0x10064u);
    EXPECT_EQ(reg(0x4800), 0x207D0u);
  });
}

TEST_F(CameraFEStatAFConfig, BuiltInKernelsAndThePassThroughBandPass) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    auto kernel = [&drv](int space, uint16_t set) {
      std::vector<int16_t> k(9);
      drv.GetAF2DFilterCoef(static_cast<eFEAF2DFitlerColorSpace>(space), set, k.data());
      return k;
    };
    MetaDataProcessAFBayerYFilter(&drv, 0);
    EXPECT_EQ(kernel(1, 0), (std::vector<int16_t>{-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916}));
    EXPECT_EQ(kernel(0, 1), (std::vector<int16_t>{-4916, -16384, -4916, 0, 0, 0, 4916, 16384, 4916}));
    MetaDataProcessAFBayerYFilter(&drv, 2);
    EXPECT_EQ(kernel(1, 0), (std::vector<int16_t>{-16384, 16384, 0, -16384, 16384, 0, 0, 0, 0}));
    EXPECT_EQ(kernel(1, 1), (std::vector<int16_t>{-16384, -16384, 0, 16384, 16384, 0, 0, 0, 0}));
    EXPECT_EQ(kernel(0, 0), (std::vector<int16_t>{-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916}));
    MetaDataProcessConfigAFQuolbinOverride(&drv);
    int16_t taps[8] = {}, v[3] = {};
    drv.GetAFYBPHorizCoeff(static_cast<eFEAF2DFitlerColorSpace>(1), 1, taps);
    drv.GetAFYBPVertCoeff(static_cast<eFEAF2DFitlerColorSpace>(1), 0, v);
    EXPECT_EQ(taps[0], 8192);
    EXPECT_EQ(taps[1], 0);
    EXPECT_EQ(v[1], 1);
  });
}

// A sensor whose tuning has no AF-statistics record, and one of its own id.
class NoAFRecordTuning : public CSensorTuningParam {
 public:
  sAfStatsConfig const* GetAfStatsConfig() const override { return nullptr; }
};
class NamedTuning : public CSensorTuningParam {
 public:
  uint32_t IDGet() const override { return 0x343; }
};

// A frame's AF set-up by its record's flags, from the record of the frame's
// sensor: held, off, from the channel's tuning or the named sensor's, the
// pass-through override; a missing service, tuning object or record refused
// with only the input selected.
TEST_F(CameraFEStatAFConfig, AFramesSetUpFollowsItsFlagsAndItsSensorsRecord) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CTuningParamService service;
    CSensorTuningParam channelTuning;
    NoAFRecordTuning none;
    NamedTuning named;
    int16_t const r = 100, g = 200, b = 300;
    ASSERT_EQ(named.SetAfStatsConfigBayer2YCoeff(&r, &g, &b), 0);
    service.TuningParamRegister(0, &channelTuning);
    service.TuningParamRegister(1, &none);
    service.TuningParamRegister(2, &named);
    enum Flags : unsigned { kEnable = 1, kHold = 2, kOverride = 4 };
    struct Case {
      char const* what;
      unsigned flags;
      uint32_t tuningId;
      unsigned long channel;
      bool service;
      int status;
      uint32_t inputSelect;  // 0x4054 bit 8
      bool lutOn;
      int16_t lumaRed;       // 7: left as it was
      int16_t bandPassTap0;  // 7: left as it was
    } const cases[] = {
        {"held", kEnable | kHold, 0, 0, true, 0, 0, false, 7, 7},
        {"off", 0, 0, 0, true, 0, 0, false, 7, 7},
        {"the channel's tuning", kEnable, 0, 0, true, 0, 1, true, 3483, 1241},
        {"the channel's tuning, overridden", kEnable | kOverride, 0, 0, true, 0, 1, true, 3483, 8192},
        {"the named sensor's", kEnable, 0x343, 0, true, 0, 1, true, 100, 1241},
        {"an unknown sensor", kEnable, 0x999, 0, true, -1, 1, false, 7, 7},
        {"a channel without tuning", kEnable, 0, 3, true, -1, 1, false, 7, 7},
        {"a channel past the service's", kEnable, 0, 9, true, -1, 1, false, 7, 7},
        {"a tuning without a record", kEnable, 0, 1, true, -1, 1, false, 7, 7},
        {"no tuning service", kEnable, 0, 0, false, -1, 1, false, 7, 7},
    };
    for (Case const& c : cases) {
      int16_t const seven[8] = {7, 7, 7, 7, 7, 7, 7, 7};
      drv.AFbayerYCSCCoeffSet(seven);
      drv.SetAFYBPHorizCoeff(static_cast<eFEAF2DFitlerColorSpace>(1), 0, seven);
      drv.AFInSelSet(0);
      drv.AFLutEnable(false);
      sFEStatFrameMeta f{};
      f.afConfigEnable = (c.flags & kEnable) != 0;
      f.afConfigHold = (c.flags & kHold) != 0;
      f.afQuolbinOverride = (c.flags & kOverride) != 0;
      f.tuningId = c.tuningId;
      EXPECT_EQ(FEStatAFFrameProcess(&drv, h.get(), f, c.service ? &service : nullptr, c.channel), c.status) << c.what;
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x1C000 + 0x4054) >> 8 & 1, c.inputSelect) << c.what;
      EXPECT_EQ((hw.pipe0.Peek<uint32_t>(0x1C000 + 0x4570) & 1) == 0, c.lutOn) << c.what;
      int16_t luma[3] = {}, taps[8] = {};
      drv.AFbayerYCSCCoeffGet(luma);
      drv.GetAFYBPHorizCoeff(static_cast<eFEAF2DFitlerColorSpace>(1), 0, taps);
      EXPECT_EQ(luma[0], c.lumaRed) << c.what;
      EXPECT_EQ(taps[0], c.bandPassTap0) << c.what;
    }
    EXPECT_EQ(FEStatAFFrameProcess(nullptr, h.get(), sFEStatFrameMeta{}, &service, 0), -1);
  });
}

// A sensor whose AF-statistics record is the fixture's (band-pass entry i's
// first tap 100 + i; ranges 0-100, 200-400, 300-500) and whose gain cap is
// 450 in sensor mode 1 (4096 in the others).
class BandedTuning : public CSensorTuningParam {
 public:
  explicit BandedTuning(std::vector<uint8_t> const& bytes) { std::memcpy(&config, bytes.data(), sizeof config); }
  uint32_t IDGet() const override { return 0x229; }
  sAfStatsConfig const* GetAfStatsConfig() const override { return &config; }
  uint32_t MaxGainCap(int mode, uint32_t* cap) override {
    *cap = mode == 1 ? 450 : 4096;
    return 0;
  }

 private:
  sAfStatsConfig config{};
};

// The AF inputs the capture writes into a frame's record drive the frame's
// set-up: its gains, capped by its sensor mode's cap (at least the host's
// floor), choose the band-pass entry of the record of its sensor's tuning
// (not the channel's), whose clip thresholds apply.
TEST_F(CameraFEStatAFConfig, TheCapturesAFInputsChooseTheBandOfItsSensorsRecord) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    CTuningParamService service;
    CSensorTuningParam channelTuning;  // every band 0-20480: entry 0, tap 1241
    BandedTuning banded(record);
    service.TuningParamRegister(0, &channelTuning);
    service.TuningParamRegister(1, &banded);
    struct Case {
      char const* what;
      uint16_t analog;
      uint16_t mode;
      uint32_t floor;
      int16_t tap0;
    } const cases[] = {
        {"1x: entry 1", 256, 0, 0, 101},
        {"1.5x: the lower of two entries", 384, 0, 0, 101},
        {"2x: no entry, entry 0", 512, 0, 0, 100},
        {"2x capped at 450 by the sensor mode: entry 2", 512, 1, 0, 102},
        {"2x, the cap raised to the host's floor: entry 0", 512, 1, 1000, 100},
    };
    auto r = std::make_unique<sMetaData>();
    for (Case const& c : cases) {
      r = std::make_unique<sMetaData>();
      r->capture.analogGain = c.analog;
      r->capture.sensorDigitalGain = r->capture.digitalGain = 256;
      MetaDataAFStatsFill(r.get(), {c.mode, c.floor, banded.IDGet()});
      r->statistics.afConfigEnable = 1;
      EXPECT_EQ(FEStatAFFrameProcess(&drv, h.get(), r->statistics, &service, 0), 0) << c.what;
      int16_t taps[8] = {};
      drv.GetAFYBPHorizCoeff(static_cast<eFEAF2DFitlerColorSpace>(1), 0, taps);
      EXPECT_EQ(taps[0], c.tap0) << c.what;
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x1C000 + 0x47FC), 2000u) << c.what;
    }
  });
}

}  // namespace
