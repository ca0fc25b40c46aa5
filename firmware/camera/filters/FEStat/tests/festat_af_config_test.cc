// The AF configuration from the tuning record: the AF gain, the band-pass
// and IIR entries chosen by it (no range: entry 0; two ranges: the lower
// entry), the clips by the frame's clip mode, the built-in kernels, and
// no record or a short one: only the AF input selected.
#include "camera/festat_af_config.h"

#include <cstring>
#include <memory>
#include <vector>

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
    } const cases[] = {{50, 0}, {150, 0}, {250, 1}, {350, 1}, {450, 2}, {0x10000 + 250, 1}, {0xFFFF, 0}};
    for (auto const& c : cases) {
      ASSERT_EQ(FEStatConfigAFStats(&drv, h.get(), record.data(), kFEStatAFRecordSize, {c.gain, 1, 0}), 0);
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

TEST_F(CameraFEStatAFConfig, ClipsFollowTheClipModeAndAMissingRecordOnlySelectsTheInput) {
  OnKernel([this] {
    CFEStatsDrvWendo drv("S", nullptr, 0, 0);
    struct Case {
      uint8_t mode, keep;
      uint32_t clip;
    } const cases[] = {{1, 0, 2000}, {1, 1, kFEStatAFClipDefault}, {0, 0, kFEStatAFClipDefault}, {2, 0, kFEStatAFClipDefault}};
    for (auto const& c : cases) {
      ASSERT_EQ(FEStatConfigAFStats(&drv, h.get(), record.data(), kFEStatAFRecordSize, {0, c.mode, c.keep}), 0);
      EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x1C000 + 0x47FC), c.clip) << int{c.mode};
    }
    // No record, or one cut short: the bank indices cleared, nothing else.
    h->afBankIndex[2] = 7;
    std::vector<uint32_t> before;
    for (uint64_t o = 0x4500; o < 0x4900; o += 4) before.push_back(hw.pipe0.Peek<uint32_t>(0x1C000 + o));
    EXPECT_EQ(FEStatConfigAFStats(&drv, h.get(), nullptr, 0, {250, 1, 0}), -1);
    EXPECT_EQ(h->afBankIndex[2], 0);
    EXPECT_EQ(FEStatConfigAFStats(&drv, h.get(), record.data(), kFEStatAFRecordSize - 1, {250, 1, 0}), -1);
    std::vector<uint32_t> after;
    for (uint64_t o = 0x4500; o < 0x4900; o += 4) after.push_back(hw.pipe0.Peek<uint32_t>(0x1C000 + o));
    EXPECT_EQ(before, after);
    EXPECT_EQ(FEStatConfigAFStats(nullptr, h.get(), record.data(), kFEStatAFRecordSize, {250, 1, 0}), -1);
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
    FEStatAFBayerYFilter(&drv, 0);
    EXPECT_EQ(kernel(1, 0), (std::vector<int16_t>{-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916}));
    EXPECT_EQ(kernel(0, 1), (std::vector<int16_t>{-4916, -16384, -4916, 0, 0, 0, 4916, 16384, 4916}));
    FEStatAFBayerYFilter(&drv, 2);
    EXPECT_EQ(kernel(1, 0), (std::vector<int16_t>{-16384, 16384, 0, -16384, 16384, 0, 0, 0, 0}));
    EXPECT_EQ(kernel(1, 1), (std::vector<int16_t>{-16384, -16384, 0, 16384, 16384, 0, 0, 0, 0}));
    EXPECT_EQ(kernel(0, 0), (std::vector<int16_t>{-4916, 0, 4916, -16384, 0, 16384, -4916, 0, 4916}));
    FEStatAFPassThroughBandPass(&drv);
    int16_t taps[8] = {}, v[3] = {};
    drv.GetAFYBPHorizCoeff(static_cast<eFEAF2DFitlerColorSpace>(1), 1, taps);
    drv.GetAFYBPVertCoeff(static_cast<eFEAF2DFitlerColorSpace>(1), 0, v);
    EXPECT_EQ(taps[0], 8192);
    EXPECT_EQ(taps[1], 0);
    EXPECT_EQ(v[1], 1);
  });
}

}  // namespace
