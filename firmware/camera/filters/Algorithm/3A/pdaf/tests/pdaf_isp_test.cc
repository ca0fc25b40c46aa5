// The ISP's phase-detection images: PDP gain slots, binning mix and
// corrections, sites and grid mapping, the bypass image without a unit and
// the VD56G0 preset; the PDC's noise table, FPX tables, FPC control,
// thresholds, kernels and pixel list, the AFE windows and extraction; and
// the engine's input geometry. Values worked out by hand.
#include "camera/pdaf_isp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "capture.h"
#include "pdaf_calibration.h"

namespace {

using PDAF::Rect;
using PDAF::Sensor;
using PDAF::SensorDescr;
using PDAF::SensorUnit;
using PDAF::ISP::AFE;
using PDAF::ISP::FPC;
using PDAF::ISP::PDC;
using PDAF::ISP::PDP;

// A unit whose gain at node i of type t is 1000 + 100 t + i % 7.
std::unique_ptr<SensorUnit> TestUnit() {
  auto u = std::make_unique<SensorUnit>();
  std::memset(u.get(), 0, sizeof *u);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < PDAF::kGainNodes; ++i) u->gain[t][i] = static_cast<int16_t>(1000 + 100 * t + i % 7);
  for (int t = 0; t < 4; ++t)
    for (int d = 0; d < 4; ++d)
      for (int i = 0; i < PDAF::kXtalkNodes; ++i) u->xtalk[t][d][i] = static_cast<int16_t>(-5 + t + d);
  return u;
}

Sensor SensorOf(SensorDescr const* d, SensorUnit const* u, int32_t w, int32_t h) {
  Sensor s{};
  s.descr = d;
  s.unit = u;
  s.width = w;
  s.height = h;
  s.binX = s.binY = 1;
  return s;
}

PDP::Input PdpInput(Rect crop, int32_t bin) {
  PDP::Input in{};
  in.crop = crop;
  in.binX = in.binY = bin;
  in.enable = 1;
  return in;
}

uint32_t Low(PDP const& p, int table, int i) {
  return p.Get(PDP::kGainTables + PDP::kGainTableBytes * table + 4 * i, 0, 10);
}
uint32_t High(PDP const& p, int table, int i) {
  return p.Get(PDP::kGainTables + PDP::kGainTableBytes * table + 4 * i, 10, 10);
}

TEST(PdafPdp, UnbinnedGainsGoIntoBothFieldsOfTheirTables) {
  SensorDescr const* d = SensorDescr::Get(3);
  auto u = TestUnit();
  auto p = std::make_unique<PDP>();
  std::memset(p.get(), 0xA5, sizeof *p);
  p->Gen(SensorOf(d, u.get(), 4224, 3176), PdpInput({0, 0, 4224, 3176}, 1));
  EXPECT_EQ(p->At(0) & 0xD, 4u);
  EXPECT_EQ(p->At(0) & ~0xDu, 0xA5A5A5A5u & ~0xDu) << "unnamed control bits kept";
  for (int i : {0, 1, 100, 288}) {
    auto v = [&](int t) { return static_cast<uint32_t>((u->gain[t][i] + 2) >> 2); };
    EXPECT_EQ(Low(*p, 0, i), v(0)) << i;   // H0
    EXPECT_EQ(High(*p, 1, i), v(0)) << i;  // and its partner's high field
    EXPECT_EQ(Low(*p, 1, i), v(1)) << i;   // H1
    EXPECT_EQ(High(*p, 0, i), v(1)) << i;
    EXPECT_EQ(Low(*p, 2, i), v(2)) << i;  // V0, both fields
    EXPECT_EQ(High(*p, 2, i), v(2)) << i;
    EXPECT_EQ(Low(*p, 3, i), v(3)) << i;
    EXPECT_EQ(High(*p, 3, i), v(3)) << i;
    EXPECT_EQ(p->At(PDP::kGainTables + 4 * i) >> 20, 0u) << "tables cleared first";
  }
  // Black level 0, word 16, the constants.
  EXPECT_EQ(p->Get(4, 0, 17), 0u);
  EXPECT_EQ(p->Get(16, 0, 16), 0xFFFFu);
  EXPECT_EQ(p->At(4644), 0xFFFFFFFEu);
  EXPECT_EQ(p->Get(4648, 0, 10), 0u);
  // Sites sorted by y then x: V1 (22, 13), H0 (18, 15), H1 (26, 15), V0 (22, 17).
  struct Site {
    uint32_t type, x, y, countX, countY, stepX, stepY;
  } const sites[] = {{3, 22, 13, 524, 394, 8, 8},
                     {0, 18, 15, 262, 788, 16, 4},
                     {1, 26, 15, 262, 788, 16, 4},
                     {2, 22, 17, 524, 394, 8, 8}};
  for (int k = 0; k < 4; ++k) {
    Site const& s = sites[k];
    EXPECT_EQ(p->At(PDP::kSitesA + 4 * k),
              (0xA5A5A5A5u & (8u | 0xE0000000u)) | 1u | s.type << 1 | s.stepX << 4 | s.stepY << 16)
        << k;
    EXPECT_EQ(p->At(PDP::kSitesB + 4 * k), (0xA5A5A5A5u & 0xE000E000u) | s.x | s.y << 16) << k;
    EXPECT_EQ(p->At(PDP::kSitesC + 4 * k), (0xA5A5A5A5u & 0xF800F800u) | s.countX | s.countY << 16) << k;
  }
  EXPECT_EQ(p->At(PDP::kSitesA + 4 * 4), 0u);
  EXPECT_EQ(p->At(PDP::kSitesC + 4 * 15), 0u);
  // Gain grid: 264 and 199 pixels a node.
  EXPECT_EQ(p->Get(PDP::kStepX, 0, 26), (1u << 27) / 264);
  EXPECT_EQ(p->Get(PDP::kStepX, 26, 6), 0xA5A5A5A5u >> 26);
  EXPECT_EQ(p->Get(PDP::kStepY, 0, 26), (1u << 27) / 199);
  EXPECT_EQ(p->At(PDP::kOrigin), 0u);
}

TEST(PdafPdp, TwoByTwoBinningMixesEachGainAndSetsTheBinnedMode) {
  SensorDescr const* d = SensorDescr::Get(3);
  auto u = TestUnit();
  auto p = std::make_unique<PDP>();
  std::memset(p.get(), 0, sizeof *p);
  p->Gen(SensorOf(d, u.get(), 4224, 3176), PdpInput({100, 50, 4000, 3000}, 2));
  EXPECT_EQ(p->At(0) & 0xD, 8u);
  for (int i : {0, 3, 200}) {
    for (int t = 0; t < 4; ++t) {
      int32_t const g = u->gain[t][i];
      uint32_t const want = static_cast<uint32_t>(((4096 * g) / (1024 + 3 * g) + 2) >> 2);
      int const table = t;  // H0 -> 0, H1 -> 1, V0 -> 2, V1 -> 3
      EXPECT_EQ(Low(*p, table, i), want) << "type " << t << " node " << i;
    }
  }
  // Sites binned: V1 at (22 - 100, 13 - 50) cropped, then binned by 2.
  PDAF::Grid const v1 = PDAF::Grid::Bin(PDAF::Grid::Crop(d->focusLayout.patterns[0].grid, 100, 50, 4100, 3050), 2, 2);
  EXPECT_EQ(p->Get(PDP::kSitesB, 0, 13), static_cast<uint32_t>(v1.x));
  EXPECT_EQ(p->Get(PDP::kSitesA, 4, 12), static_cast<uint32_t>(v1.stepX));
  EXPECT_EQ(p->Get(PDP::kStepX, 0, 26), (2u << 27) / 264);
  EXPECT_EQ(p->At(PDP::kOrigin), ((100u << 11) / 264) | ((50u << 11) / 199) << 16);
}

TEST(PdafPdp, DistanceAndStabilisationCorrections) {
  auto d = std::make_unique<SensorDescr>(*SensorDescr::Get(3));
  for (int i = 0; i < PDAF::kGainNodes; ++i) {
    d->focusModel[0].dist[i] = 4096;
    d->focusModel[0].oisX[i] = 32767;
  }
  auto u = std::make_unique<SensorUnit>();
  std::memset(u.get(), 0, sizeof *u);
  for (int i = 0; i < PDAF::kGainNodes; ++i) u->gain[0][i] = 1000;
  auto p = std::make_unique<PDP>();
  struct Case {
    int16_t distance, oisX;
    uint8_t distOn, oisOn;
    uint32_t want;
  } const cases[] = {
      {435, 0, 1, 0, 250},   // at the reference distance: unchanged ((1000 + 2) >> 2)
      {218, 0, 1, 0, 249},   // d = 2404 - 1205; 1000 - ((1000 x 149) >> 15) = 996
      {218, 0, 0, 0, 250},   // switched off
      {0, 0, 1, 0, 250},     // no distance
      {0, 1000, 0, 1, 246},  // (2000 x 32767) >> 16 = 999; 1000 - (999000 >> 16) = 985
      {0, 1000, 0, 0, 250},
  };
  for (auto const& c : cases) {
    PDP::Input in = PdpInput({0, 0, 4224, 3176}, 1);
    in.distance = c.distance;
    in.distanceCorrection = c.distOn;
    in.oisShiftX = c.oisX;
    in.oisCorrection = c.oisOn;
    std::memset(p.get(), 0, sizeof *p);
    p->Gen(SensorOf(d.get(), u.get(), 4224, 3176), in);
    EXPECT_EQ(Low(*p, 0, 0), c.want) << c.distance << "/" << c.oisX;
  }
}

TEST(PdafPdp, PhaseWeightsMoveASecondPhaseOfOneTypeToTheFreeSlot) {
  auto d = std::make_unique<SensorDescr>(*SensorDescr::Get(1));
  // Two H0 patterns on different Bayer phases (weights 3 and 9).
  d->focusLayout.count = 2;
  d->focusLayout.patterns[0] = {PDAF::H0, {2, 3, 528, 189, 8, 16}};
  d->focusLayout.patterns[1] = {PDAF::H0, {3, 3, 528, 189, 8, 16}};
  auto u = std::make_unique<SensorUnit>();
  std::memset(u.get(), 0, sizeof *u);
  for (int i = 0; i < PDAF::kGainNodes; ++i) u->gain[0][i] = 1000;
  auto p = std::make_unique<PDP>();
  std::memset(p.get(), 0, sizeof *p);
  PDP::Input in = PdpInput({0, 0, 4224, 3024}, 2);
  in.phaseWeights = 1;
  p->Gen(SensorOf(d.get(), u.get(), 4224, 3024), in);
  // Slot 0 {H0, 3, 13}: 16 x 1024 x 1000 / (3 x 1024 + 13 x 1000) = 1019.
  EXPECT_EQ(Low(*p, 0, 0), (1019u + 2) >> 2);
  // Slot 2 {H0, 9, 7}: 16384000 / 16216 = 1010.
  EXPECT_EQ(Low(*p, 2, 0), (1010u + 2) >> 2);
  EXPECT_EQ(High(*p, 2, 0), (1010u + 2) >> 2);
  EXPECT_EQ(Low(*p, 1, 0), 0u);
  // The sites carry their slot numbers, sorted by x.
  EXPECT_EQ(p->Get(PDP::kSitesA, 1, 2), 0u);
  EXPECT_EQ(p->Get(PDP::kSitesA + 4, 1, 2), 2u);
}

TEST(PdafPdp, PhaseWeightsOfAVerticalTypeTakeItsSecondSlot) {
  // Two V0 patterns at (2, 2) and (3, 2) binned by 2: weights W[2][2] = 1
  // and W[2][3] = 3; the first takes V0's own slot 2 {V0, 1, 15}, the second
  // V0's second slot 0 {V0, 3, 13}.
  auto d = std::make_unique<SensorDescr>(*SensorDescr::Get(1));
  d->focusLayout.count = 2;
  d->focusLayout.patterns[0] = {PDAF::V0, {2, 2, 528, 189, 8, 16}};
  d->focusLayout.patterns[1] = {PDAF::V0, {3, 2, 528, 189, 8, 16}};
  auto u = std::make_unique<SensorUnit>();
  std::memset(u.get(), 0, sizeof *u);
  for (int i = 0; i < PDAF::kGainNodes; ++i) u->gain[PDAF::V0][i] = 1000;
  auto p = std::make_unique<PDP>();
  std::memset(p.get(), 0, sizeof *p);
  PDP::Input in = PdpInput({0, 0, 4224, 3024}, 2);
  in.phaseWeights = 1;
  p->Gen(SensorOf(d.get(), u.get(), 4224, 3024), in);
  // 16 x 1024 x 1000 / (1024 + 15 x 1000) = 1022; / (3 x 1024 + 13 x 1000) = 1019.
  EXPECT_EQ(Low(*p, 2, 0), (1022u + 2) >> 2);
  EXPECT_EQ(Low(*p, 0, 0), (1019u + 2) >> 2);
  EXPECT_EQ(High(*p, 1, 0), (1019u + 2) >> 2);
  EXPECT_EQ(Low(*p, 1, 0), 0u);
  EXPECT_EQ(Low(*p, 3, 0), 0u);
  EXPECT_EQ(p->Get(PDP::kSitesA, 1, 2), 2u);
  EXPECT_EQ(p->Get(PDP::kSitesA + 4, 1, 2), 0u);
}

TEST(PdafPdp, TheBitsNoStepNamesKeepTheirValues) {
  // Over a record of all ones: the control word loses bits 0, 2 and 3 only;
  // the site words keep A's bits 3 and 29-31, B's 13-15 and 29-31, C's
  // 11-15 and 27-31.
  auto u = TestUnit();
  auto p = std::make_unique<PDP>();
  std::memset(p.get(), 0xFF, sizeof *p);
  p->Gen(SensorOf(SensorDescr::Get(3), u.get(), 4224, 3176), PdpInput({0, 0, 4224, 3176}, 1));
  EXPECT_EQ(p->At(PDP::kControl), 0xFFFFFFF2u | 4u);
  EXPECT_EQ(p->At(PDP::kSitesA) & 0xE0000008u, 0xE0000008u);
  EXPECT_EQ(p->At(PDP::kSitesB) & 0xE000E000u, 0xE000E000u);
  EXPECT_EQ(p->At(PDP::kSitesC) & 0xF800F800u, 0xF800F800u);
}

TEST(PdafPdp, WithoutAUnitTheBypassImageWithUnityGains) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  auto p = std::make_unique<PDP>();
  std::memset(p.get(), 0, sizeof *p);
  p->Gen(SensorOf(SensorDescr::Get(3), nullptr, 4224, 3176), PdpInput({0, 0, 4224, 3176}, 1));
  EXPECT_EQ(p->At(0) & 1u, 1u);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(Low(*p, t, 0), 256u) << t;
    EXPECT_EQ(High(*p, t, 288), 256u) << t;
  }
  p->Gen(SensorOf(nullptr, nullptr, 4224, 3176), PdpInput({0, 0, 4224, 3176}, 1));
  EXPECT_EQ(p->At(0) & 1u, 1u);
  EXPECT_EQ(p->At(PDP::kSitesA), 0u);
  std::string const& log = yomble::testing::Captured();
  size_t const first = log.find("PDAF: PDP without a calibration unit, bypassed with unity gains\n");
  // Said once per image: an earlier test of this binary may have said it.
  EXPECT_EQ(log.find("PDAF: PDP", first == std::string::npos ? 0 : first + 1), std::string::npos);
  // Disabled: the bypass bit with the unit's gains.
  auto u = TestUnit();
  PDP::Input off = PdpInput({0, 0, 4224, 3176}, 1);
  off.enable = 0;
  p->Gen(SensorOf(SensorDescr::Get(3), u.get(), 4224, 3176), off);
  EXPECT_EQ(p->At(0) & 1u, 1u);
  EXPECT_EQ(Low(*p, 0, 0), (1000u + 2) >> 2);
}

TEST(PdafPdp, VD56G0PresetFromItsCalibrationBlocks) {
  SensorDescr const& d = *SensorDescr::Get(2);
  pdaf_testing::Blocks b(d);
  b.nvm2[64] = 1;  // gain map 0: 0 + 100 hundredths -> 128 in 1/128
  b.nvm2[65] = 2;  // map 1: 256
  int16_t scratch[289];
  auto p = std::make_unique<PDP>();
  ASSERT_TRUE(PDAF::GetPDPPreset_QN_VD56G0_1x1HV(b.nvm1.data(), b.nvm1.size(), b.nvm2.data(), b.nvm2.size(), 0, scratch,
                                                 p.get()));
  EXPECT_EQ(p->At(0), 4u);
  EXPECT_EQ(p->Get(PDP::kStepX, 0, 26), 0x1DAE60u);
  EXPECT_EQ(p->Get(PDP::kStepY, 0, 26), 0x18F9C1u);
  uint32_t const xtalk0 = (8192 + 16 + (200 / 400)) >> 5;  // a zero crosstalk block: 256
  uint32_t const gain0 = (16 + 128) >> 5, gain1 = (16 + 256) >> 5;
  EXPECT_EQ(p->At(PDP::kGainTables), xtalk0 << 10 | gain0);
  EXPECT_EQ(p->At(PDP::kGainTables + PDP::kGainTableBytes), xtalk0 << 10 | gain1);
  EXPECT_EQ(p->At(PDP::kGainTables + 3 * PDP::kGainTableBytes), xtalk0 << 10 | ((16 + 0) >> 5));
  // Mode 0's sites: 14, the first {y 4, x 10, 164 x 137, steps 8, type 0}.
  EXPECT_EQ(p->At(PDP::kSitesA), 1u | 0u << 1 | 8u << 4 | 8u << 16);
  EXPECT_EQ(p->At(PDP::kSitesB), 10u | 4u << 16);
  EXPECT_EQ(p->At(PDP::kSitesC), 137u | 164u << 16);
  EXPECT_NE(p->At(PDP::kSitesA + 4 * 13), 0u);
  EXPECT_EQ(p->At(PDP::kSitesA + 4 * 14), 0u);
  // Mode 1 swaps the fields; 16 sites.
  ASSERT_TRUE(PDAF::GetPDPPreset_QN_VD56G0_1x1HV(b.nvm1.data(), b.nvm1.size(), b.nvm2.data(), b.nvm2.size(), 1, scratch,
                                                 p.get()));
  EXPECT_EQ(p->At(PDP::kGainTables), gain1 << 10 | xtalk0);
  EXPECT_EQ(p->At(PDP::kSitesA + 4 * 15), 1u | 1u << 1 | 16u << 4 | 16u << 16);
  // Another mode: the first step's record only. Short blocks: refused.
  ASSERT_TRUE(PDAF::GetPDPPreset_QN_VD56G0_1x1HV(b.nvm1.data(), b.nvm1.size(), b.nvm2.data(), b.nvm2.size(), 2, scratch,
                                                 p.get()));
  EXPECT_EQ(p->At(PDP::kGainTables), 0u);
  EXPECT_EQ(p->At(PDP::kSitesA), 0u);
  // Gains no field can hold: a negative one counts 0, one past the 10 bits
  // of its field 1023, so neither reaches the word's other field.
  for (uint32_t k = 0; k < 64; ++k) {
    b.GainSample(0, 12, k, 0x800);   // map 0: -2048 hundredths, integer part 0
    b.GainSample(96, 12, k, 0x7FF);  // map 1: +2047 hundredths
  }
  b.nvm2[64] = 0, b.nvm2[65] = 255;
  ASSERT_TRUE(PDAF::GetPDPPreset_QN_VD56G0_1x1HV(b.nvm1.data(), b.nvm1.size(), b.nvm2.data(), b.nvm2.size(), 0, scratch,
                                                 p.get()));
  EXPECT_EQ(p->At(PDP::kGainTables), xtalk0 << 10);
  EXPECT_EQ(p->At(PDP::kGainTables + PDP::kGainTableBytes), xtalk0 << 10 | 1023u);
  EXPECT_FALSE(PDAF::GetPDPPreset_QN_VD56G0_1x1HV(b.nvm1.data(), 383, b.nvm2.data(), 72, 0, scratch, p.get()));
  EXPECT_FALSE(PDAF::GetPDPPreset_QN_VD56G0_1x1HV(b.nvm1.data(), 384, b.nvm2.data(), 71, 0, scratch, p.get()));
  EXPECT_EQ(p->At(PDP::kGainTables), 0u);
}

PDC::Input PdcInput(Rect crop, int32_t bin) {
  PDC::Input in{};
  in.crop = crop;
  in.binX = in.binY = bin;
  in.frameLevel = 1000;
  in.noiseA = 4 << 16;
  in.noiseB = 2 << 16;
  in.noiseGain = 8192;  // 0.125
  in.gain1 = in.gain2 = 16 << 8;
  in.gain3 = 1 << 8;
  in.blackLevel = 64;
  in.noiseStep = 1024;
  in.wbFirst = in.wbSecond = in.wbGreen = 256;
  in.fpxCorrection = 1;
  in.fpcOption = 1;
  in.fpcSiteList = 1;
  in.afeSecondWindow = 1;
  in.afeBufferSize = 1;
  in.afeOn = 1;
  in.afeRoi = {1000, 1000, 640, 480};
  return in;
}

TEST(PdafPdc, NoiseTableAndCrosstalkTables) {
  SensorDescr const* d = SensorDescr::Get(3);
  auto u = TestUnit();
  auto pdc = std::make_unique<PDC>();
  std::memset(pdc.get(), 0xFF, sizeof *pdc);
  PDC::Input const in = PdcInput({0, 0, 4224, 3176}, 1);
  pdc->Gen(SensorOf(d, u.get(), 4224, 3176), in);
  // The noise table from a double-precision reference.
  double const g = 0.125, A = 4.0 * g, B = 8.0 * 2.0 * g, C = 256.0;
  double const base = A * A * 64 / 63 - B * B / 63 + C * C * (B * B - A * A) / 63;
  for (int k : {0, 1, 32, 64}) {
    double const want = std::sqrt(base + g * C * (4.0 * k)) * 64 + 0.5;
    EXPECT_NEAR(pdc->noise[k], std::floor(want), 1.0) << k;
  }
  // FPX: correction on unbinned, each table word the value three times.
  EXPECT_EQ(pdc->fpx.At(0) & 0xFFu, 0xF8u | 5u);
  uint32_t const b = static_cast<uint8_t>(u->xtalk[1][2][40]);
  EXPECT_EQ(pdc->fpx.At(4 + 4 * (324 + 162 + 40)), 0xFF000000u | b | b << 8 | b << 16);
  EXPECT_EQ(pdc->fpx.Get(5188, 0, 4), 10u);
  EXPECT_EQ(pdc->fpx.Get(5192, 0, 26), (1u << 26) / 528);
  EXPECT_EQ(pdc->fpx.Get(5196, 0, 26), (1u << 26) / 397);
  EXPECT_EQ(pdc->fpx.At(5200), 0xC000C000u);
  // No unit: zero tables; binned: correction off.
  PDC::Input binned = in;
  binned.binX = binned.binY = 2;
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), binned);
  EXPECT_EQ(pdc->fpx.At(0) & 7u, 4u);
  EXPECT_EQ(pdc->fpx.At(4 + 4 * 100), 0u);
  // A zero binning gives zeros, not a fault.
  PDC::Input zero = in;
  zero.binX = 0;
  pdc->Gen(SensorOf(d, u.get(), 4224, 3176), zero);
  EXPECT_EQ(pdc->fpx.Get(5192, 0, 26), 0u);
}

TEST(PdafPdc, FpcControlThresholdsAndKernels) {
  SensorDescr const* d = SensorDescr::Get(3);
  auto pdc = std::make_unique<PDC>();
  std::memset(pdc.get(), 0, sizeof *pdc);
  PDC::Input in = PdcInput({0, 0, 4224, 3176}, 1);
  struct Case {
    uint32_t level;
    uint32_t threshold0;
  } const levels[] = {{0, 65535}, {1, 65535}};
  for (auto const& c : levels) {
    in.frameLevel = c.level;
    pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
    for (int k = 0; k <= 32; ++k) ASSERT_EQ(pdc->fpc.Get(FPC::kThresholds + 4 * k, 0, 16), c.threshold0) << c.level;
  }
  // At level 5 or more the floor is 1: the noise term alone.
  in.frameLevel = 5;
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
  EXPECT_EQ(pdc->fpc.Get(FPC::kThresholds + 4 * 3, 0, 16),
            static_cast<uint32_t>(static_cast<float>(pdc->noise[6]) * 2.5f + 0.5f));
  // Control, unbinned with the option: bits 1, 2, 9, 3, 5, 6, 10, 12, 21.
  uint32_t const control = 1u << 1 | 1u << 2 | 1u << 9 | 1u << 3 | 3u << 5 | 1u << 10 | 1u << 12 | 1u << 21;
  EXPECT_EQ(pdc->fpc.At(0), control);
  // A total gain of 16 or more: w = 0, kernel 0 is the default kernel.
  int32_t const D[25] = {-64, 0, 128, 0, -64, 0, 0, 0, 0, 0, 128, 0, 0, 0, 128, 0, 0, 0, 0, 0, -64, 0, 128, 0, -64};
  in.frameLevel = 1000;
  in.gain3 = 16 << 8;
  in.gain1 = in.gain2 = 1 << 8;
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
  for (int k = 0; k < 25; ++k) {
    EXPECT_EQ(static_cast<int32_t>(pdc->fpc.Get(FPC::kKernel0 + 4 * k, 0, 12) << 20) >> 20, D[k]) << k;
    EXPECT_EQ(static_cast<int32_t>(pdc->fpc.Get(FPC::kTransposed + 4 * (5 * (k % 5) + k / 5), 0, 12) << 20) >> 20, D[k])
        << k;
  }
  // 1x1 sites: kernels 1 and 2 the identity.
  EXPECT_EQ(pdc->fpc.Get(FPC::kKernel1 + 4 * 12, 0, 12), 256u);
  EXPECT_EQ(pdc->fpc.Get(FPC::kKernel2 + 4 * 11, 0, 12), 0u);
  // Blend level with c = 0: v = -1 -> -8191. Smoothing at level 1000: 25.
  EXPECT_EQ(pdc->fpc.Get(FPC::kBlend, 0, 14), static_cast<uint32_t>(-8191) & 0x3FFFu);
  EXPECT_EQ(pdc->fpc.Get(FPC::kSmoothing, 0, 6), 25u);
  // Full weight (low gain, high level): the table kernel with unity
  // ratios, normalised so that green sums to 256 and the colours to 0.
  in.gain3 = 1 << 8;
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
  int32_t green = 0, colour = 0;
  for (int k = 0; k < 25; ++k) {
    int32_t const v = static_cast<int32_t>(pdc->fpc.Get(FPC::kKernel0 + 4 * k, 0, 12) << 20) >> 20;
    ((k / 5) % 2 == (k % 5) % 2 ? green : colour) += v;
  }
  EXPECT_EQ(green, 256);
  EXPECT_EQ(colour, 0);
  // The pixel list of the whole array: every phase pixel, four bytes each.
  EXPECT_EQ(pdc->fpc.At(FPC::kPixelCount), 4u * (2 * 524 * 394 + 2 * 262 * 788));
  EXPECT_EQ(pdc->fpc.Half(584), 4224u);
  EXPECT_EQ(pdc->fpc.Half(600), 3u);       // V1 first (y 13)
  EXPECT_EQ(pdc->fpc.Half(600 + 14), 0u);  // then H0 (18, 15)
  EXPECT_EQ(pdc->fpc.Half(600 + 14 + 2), 18u);
  EXPECT_EQ(pdc->fpc.Half(FPC::kCrop + 6), 3176u);
  // 2 x 2 binning, Bayer phase 1: the neighbour mask 0xDE.
  PDC::Input b2 = in;
  b2.binX = b2.binY = 2;
  b2.bayerPhase = 1;
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), b2);
  EXPECT_EQ(pdc->fpc.Get(0, 13, 8), 0xDEu);
  EXPECT_EQ(pdc->fpc.Get(0, 11, 1), 0u);
  EXPECT_EQ(pdc->fpc.Get(0, 22, 1), 1u);
  EXPECT_EQ(pdc->fpc.Half(596), 2112u);
  // Bypass: bits 1 and 2 and the pixel count cleared.
  pdc->GenBypass();
  EXPECT_EQ(pdc->fpc.Get(0, 1, 2), 0u);
  EXPECT_EQ(pdc->fpc.At(FPC::kPixelCount), 0u);
}

TEST(PdafPdc, AfeExtractionWindowForTheRegionOfInterest) {
  SensorDescr const* d = SensorDescr::Get(3);
  auto pdc = std::make_unique<PDC>();
  std::memset(pdc.get(), 0, sizeof *pdc);
  PDC::Input const in = PdcInput({0, 0, 4224, 3176}, 1);
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
  AFE const& a = pdc->afe;
  // The region (1000, 1000)-(1640, 1480) snapped to the 8 x 4 focus grid
  // from (18, 13): (1002, 1001)-(1634, 1477).
  EXPECT_EQ(a.At(AFE::kWindow0), 1002u | 1001u << 16);
  EXPECT_EQ(a.At(AFE::kWindow1), 1634u | 1477u << 16);
  EXPECT_EQ(a.At(0) & 0x7Fu, 0x13u);  // both directions extracted, pps 1
  // Its patterns sorted: V0 (1006, 1001) 79 x 60, H1 (1002, 1003) 40 x 119,
  // H0 (1010, 1003) 39 x 119, V1 (1006, 1005) 79 x 59.
  EXPECT_EQ(a.At(AFE::kSize), 6u * (79 * 60 + 40 * 119 + 39 * 119 + 79 * 59));
  EXPECT_EQ(a.At(12), 1006u | (1001u - 17) << 16);
  EXPECT_EQ(a.At(16), (1006u + 78 * 8) | (1001u + 59 * 8 + 17) << 16);
  EXPECT_EQ(a.At(20), 8u);
  uint32_t const want404[7] = {2, 1006, 1001, 79, 60, 8, 8};
  for (int j = 0; j < 7; ++j) EXPECT_EQ(a.Half(404 + 2 * j), want404[j]) << j;
  EXPECT_EQ(a.Half(404 + 14), 1u);
  EXPECT_EQ(a.Half(382), 17u);
  uint32_t const w1[6] = {1002, 1001, 1634, 1477, 8, 4};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(a.Half(384 + 2 * j), w1[j]) << j;
  // The unrestricted window: the crop less 18 on each side, snapped.
  uint32_t const w0[4] = {18, 21, 4202, 3157};
  for (int j = 0; j < 4; ++j) EXPECT_EQ(a.Half(396 + 2 * j), w0[j]) << j;
  EXPECT_EQ(a.Half(628 + 4), 4224u);
  // Levels with black level 64 and step 1024; gains of 0.3 and 2.5.
  EXPECT_EQ(a.Get(24, 16, 12), ((1024u * 4088 * 16 + 32768) >> 16) & 0xFFFu);
  EXPECT_EQ(a.Get(24, 0, 12), 1u);
  EXPECT_EQ(a.Get(28, 0, 12), (4084u * 1024 + 2048) >> 12);
  EXPECT_EQ(a.Get(32, 0, 8), 0xFBu);  // -5
  EXPECT_EQ(a.Get(76, 0, 8), 0xFBu);
  EXPECT_EQ(a.Get(48, 0, 8), 94u);
  EXPECT_EQ(a.Get(96, 0, 9), 128u);
  EXPECT_EQ(a.Get(112, 0, 16), 0xFFFFu);  // noise[0] is not above itself
  EXPECT_EQ(a.Get(112 + 4 * 64, 0, 16), static_cast<uint32_t>(65536ull * pdc->noise[0] / pdc->noise[64]));
  EXPECT_EQ(a.Get(104, 0, 8), 16u);
  // The region-of-interest window kept to the reference size (2560 wide).
  PDC::Input wide = in;
  wide.afeRoi = {0, 0, 0, 0};
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), wide);
  EXPECT_EQ(a.Get(AFE::kWindow1, 0, 13) - a.Get(AFE::kWindow0, 0, 13), 2560u);
  // Binned: nothing extracted.
  PDC::Input binned = in;
  binned.binX = binned.binY = 2;
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), binned);
  EXPECT_EQ(a.At(0) & 3u, 0u);
  EXPECT_EQ(a.At(AFE::kSize), 0u);
  // AFE off: bypassed.
  PDC::Input off = in;
  off.afeOn = 0;
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
  ASSERT_NE(a.At(AFE::kSize), 0u);
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), off);
  EXPECT_EQ(a.At(0) & 3u, 0u);
  EXPECT_EQ(a.At(AFE::kSize), 0u);
  EXPECT_EQ(a.At(AFE::kWindow0), 0u);
}

// The correction kernels as the formulas give them: each tap the table's
// scaled by its colour ratio, blended with the default kernel by w, then
// normalised so that the colours sum as the hardware expects.
using Taps = int32_t[5][5];
Taps const kA0 = {{11, -31, 11, -31, 11}, {-31, 42, 62, 42, -31}, {11, 62, 0, 62, 11}, {-31, 42, 62, 42, -31},
                  {11, -31, 11, -31, 11}};
Taps const kB1 = {{6, -46, 33, -15, 6}, {-15, 19, 30, 6, -15}, {33, 92, 0, 30, 33}, {-46, 56, 92, 19, -46},
                  {6, -46, 33, -15, 6}};
Taps const kC0 = {{-64, 0, 128, 0, -64}, {-15, 0, 30, 0, -15}, {128, 0, 0, 0, 128}, {-15, 0, 30, 0, -15},
                  {-64, 0, 128, 0, -64}};
Taps const kD = {{-64, 0, 128, 0, -64}, {0, 0, 0, 0, 0}, {128, 0, 0, 0, 128}, {0, 0, 0, 0, 0}, {-64, 0, 128, 0, -64}};

int32_t Div4096(int64_t v) { return static_cast<int32_t>(v >= 0 ? (v + 2048) / 4096 : -((-v + 2048) / 4096)); }
int32_t Coefficient(int32_t t, int32_t ratio, int32_t d, int32_t w) {
  int64_t const v = Div4096(int64_t{Div4096(int64_t{t} * ratio)} * w + int64_t{d} * (4096 - w));
  return static_cast<int32_t>(v < -2048 ? -2048 : v > 2047 ? 2047 : v);
}
// Moves `tap` one step toward making the odd sum s even and smaller.
void MakeEven(int32_t& tap, int32_t& s) {
  if (s % 2 == 0) return;
  int32_t const step = s > 0 ? -1 : 1;
  tap += step, s += step;
}
// Kernel 0: around the green phase pixel; first colour along the rows,
// second along the columns.
void WantKernel0(Taps const& t, int32_t r1, int32_t r2, int32_t w, Taps& k) {
  int32_t s1 = 0, s2 = 0, sg = -256;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      bool const green = i % 2 == j % 2, first = !green && i % 2 == 0;
      k[i][j] = Coefficient(t[i][j], green ? 4096 : first ? r1 : r2, kD[i][j], w);
      (green ? sg : first ? s1 : s2) += k[i][j];
    }
  MakeEven(k[2][1], s1);
  MakeEven(k[3][2], s2);
  k[2][1] -= s1 / 2, k[2][3] -= s1 / 2, k[1][2] -= s2 / 2, k[3][2] -= s2 / 2, k[2][2] -= sg;
}
// Kernel 2: around a pixel of the second colour (ratios against it).
void WantKernel2(Taps const& t, int32_t rFirst, int32_t rGreen, int32_t w, Taps& k) {
  int32_t s1 = 0, s2 = -256, sg = 0;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      bool const own = i % 2 == 0 && j % 2 == 0, first = i % 2 == 1 && j % 2 == 1;
      k[i][j] = Coefficient(t[i][j], own ? 4096 : first ? rFirst : rGreen, kD[i][j], w);
      (own ? s2 : first ? s1 : sg) += k[i][j];
    }
  MakeEven(k[1][1], s1);
  MakeEven(k[0][2], s2);
  if (sg % 2 != 0) {
    if (s2 < 1)
      ++k[3][2], ++sg;
    else
      --k[1][2], --sg;
  }
  k[1][1] -= s1 / 2, k[3][3] -= s1 / 2, k[0][2] -= s2 / 2, k[4][2] -= s2 / 2, k[1][2] -= sg / 2, k[3][2] -= sg / 2;
}

int32_t Tap(FPC const& f, size_t base, int i, int j) {
  return static_cast<int32_t>(f.Get(base + 4 * (5 * i + j), 0, 12) << 20) >> 20;
}

TEST(PdafPdc, FpcKernelsFollowTheirTablesRatiosAndBlend) {
  // White-balance gains 300 / 256 / 200: first-colour ratio 4800 and
  // second 3200 against green; 6144 and 5242 against the second colour.
  // Level 15 and a total gain of 12 give w = 4096 x 0.5 x 0.5 = 1024;
  // level 1000 and a total gain of 1 the whole table (4096).
  struct Case {
    int32_t id, bin;  // descriptor 3: one pixel a site; 1: two
    uint32_t level, gain3;
    int32_t w;
    Taps const* t0;
    Taps const* t2;  // null: kernel 2 the identity
  } const cases[] = {
      {3, 1, 15, 12 << 8, 1024, &kA0, nullptr}, {3, 2, 1000, 1 << 8, 4096, &kB1, nullptr},
      {3, 1, 8, 1 << 8, 0, &kD, nullptr},       {1, 1, 15, 12 << 8, 1024, &kA0, &kC0},
      {1, 2, 1000, 1 << 8, 4096, &kD, &kD},      {1, 1, 1000, 1 << 8, 4096, &kA0, &kC0},
  };
  auto pdc = std::make_unique<PDC>();
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "descriptor " << c.id << " bin " << c.bin << " level " << c.level);
    std::memset(pdc.get(), 0, sizeof *pdc);
    PDC::Input in = PdcInput({0, 0, 4224, 3024}, c.bin);
    in.frameLevel = c.level;
    in.gain1 = in.gain2 = 1 << 8;
    in.gain3 = c.gain3;
    in.wbFirst = 300, in.wbGreen = 256, in.wbSecond = 200;
    pdc->Gen(SensorOf(SensorDescr::Get(c.id), nullptr, 4224, 3024), in);
    Taps k0, k2;
    WantKernel0(*c.t0, (300 << 12) / 256, (200 << 12) / 256, c.w, k0);
    if (c.t2 != nullptr) {
      WantKernel2(*c.t2, (300 << 12) / 200, (256 << 12) / 200, c.w, k2);
    } else {
      std::memset(k2, 0, sizeof k2);
      k2[2][2] = 256;
    }
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(Tap(pdc->fpc, FPC::kKernel0, i, j), k0[i][j]) << i << "," << j;
        EXPECT_EQ(Tap(pdc->fpc, FPC::kTransposed, j, i), k0[i][j]) << i << "," << j;
        EXPECT_EQ(Tap(pdc->fpc, FPC::kKernel1, i, j), i == 2 && j == 2 ? 256 : 0) << i << "," << j;
        EXPECT_EQ(Tap(pdc->fpc, FPC::kKernel2, i, j), k2[i][j]) << i << "," << j;
      }
  }
}

TEST(PdafPdc, FpcNeighbourMaskAndBlendLevel) {
  SensorDescr const* d = SensorDescr::Get(3);
  auto pdc = std::make_unique<PDC>();
  // 2 x 2 binning: the neighbour mask by Bayer phase; a higher phase keeps
  // the bits it finds; 3 x 3 sets bits 10 and 12 to 20.
  struct Mask {
    int32_t bin;
    uint8_t phase;
    uint32_t bits13;  // bits 13 to 20
    uint32_t bit11;
  } const masks[] = {{2, 0, 0x7B, 0}, {2, 1, 0xDE, 0}, {2, 2, 0xED, 0}, {2, 3, 0xB7, 0},
                     {2, 4, 0xFF, 0}, {3, 0, 0xFF, 0}, {1, 0, 0, 0}};
  for (Mask const& m : masks) {
    SCOPED_TRACE(testing::Message() << "bin " << m.bin << " phase " << int{m.phase});
    std::memset(pdc.get(), 0xFF, sizeof *pdc);
    PDC::Input in = PdcInput({0, 0, 4224, 3176}, m.bin);
    in.bayerPhase = m.phase;
    pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
    EXPECT_EQ(pdc->fpc.Get(0, 13, 8), m.bits13);
    EXPECT_EQ(pdc->fpc.Get(0, 11, 1), m.bit11);
    EXPECT_EQ(pdc->fpc.Get(0, 10, 1), 1u);
    EXPECT_EQ(pdc->fpc.Get(0, 12, 1), 1u);
    EXPECT_EQ(pdc->fpc.Get(0, 23, 9), 0x1FFu) << "bits 23 to 31 kept";
  }
  // The blend level: m = (level - 5) / 5, q = c x m, v = 0.25 q - (1 - q)
  // in 14 bits; word 540's low 11 bits cleared, the rest kept.
  struct Blend {
    uint32_t level, gain3;
    int32_t v;
  } const blends[] = {
      {8, 1 << 8, -2048},    // m 0.6, c 1: v = -0.25
      {15, 12 << 8, -3072},  // m 1, c 0.5: v = -0.375
      {1000, 1 << 8, 2048},  // q 1: 0.25
      {5, 1 << 8, -8191},    // m 0
  };
  for (Blend const& b : blends) {
    SCOPED_TRACE(b.level);
    std::memset(pdc.get(), 0xFF, sizeof *pdc);
    PDC::Input in = PdcInput({0, 0, 4224, 3176}, 1);
    in.frameLevel = b.level;
    in.gain1 = in.gain2 = 1 << 8;
    in.gain3 = b.gain3;
    pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
    EXPECT_EQ(pdc->fpc.Get(FPC::kBlend, 0, 14), static_cast<uint32_t>(b.v) & 0x3FFFu);
    EXPECT_EQ(pdc->fpc.Get(FPC::kBlend, 16, 14), 0u);
    EXPECT_EQ(pdc->fpc.Get(FPC::kBlend, 14, 2), 3u);
    EXPECT_EQ(pdc->fpc.At(540), 0xFFFFF800u);
  }
}

TEST(PdafPdc, NoiseTableTermsAndStepLimit) {
  SensorDescr const* d = SensorDescr::Get(3);
  auto pdc = std::make_unique<PDC>();
  std::memset(pdc.get(), 0, sizeof *pdc);
  // Without the signal gains (C = 0) the table is flat: sqrt(A^2 x 64/63 -
  // B^2 / 63) with A = 4 and B = 8 x 2 at unity noise gain.
  PDC::Input in = PdcInput({0, 0, 4224, 3176}, 1);
  in.noiseGain = 1 << 16;
  in.gain1 = 0;
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
  uint32_t const flat = static_cast<uint32_t>(std::sqrt(16.0f * 64 / 63 - 256.0f / 63) * 64 + 0.5f);
  EXPECT_EQ(pdc->noise[0], flat);
  EXPECT_EQ(pdc->noise[64], flat);
  // A step past 4096 counts 4096: the signal term of entry k is k x 1024
  // / 64 (the reference of the default gains).
  in = PdcInput({0, 0, 4224, 3176}, 1);
  in.noiseStep = 4096;
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
  uint32_t at4096[65];
  std::memcpy(at4096, pdc->noise, sizeof at4096);
  in.noiseStep = 60000;
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
  EXPECT_EQ(std::memcmp(at4096, pdc->noise, sizeof at4096), 0);
  double const g = 0.125, A = 4.0 * g, B = 8.0 * 2.0 * g, C = 256.0;
  double const base = A * A * 64 / 63 - B * B / 63 + C * C * (B * B - A * A) / 63;
  EXPECT_NEAR(at4096[64], std::sqrt(base + g * C * (64 * 1024 / 64)) * 64 + 0.5, 1.0);
  // FPX: the crop's origin on the crosstalk grid (cells of 528 x 397).
  in.crop = {1000, 600, 2000, 1500};
  pdc->Gen(SensorOf(d, nullptr, 4224, 3176), in);
  EXPECT_EQ(pdc->fpx.Get(5200, 0, 14), (1000u << 10) / 528);
  EXPECT_EQ(pdc->fpx.Get(5200, 16, 14), (600u << 10) / 397);
}

TEST(PdafPdc, AfeLevelsGainsAndDetail) {
  // Levels at the largest step (4096; a larger one counts 4096) and black
  // level 64: l = 4.
  auto pdc = std::make_unique<PDC>();
  for (uint16_t step : {uint16_t{4096}, uint16_t{9000}}) {
    SCOPED_TRACE(step);
    std::memset(pdc.get(), 0, sizeof *pdc);
    PDC::Input in = PdcInput({0, 0, 4224, 3176}, 1);
    in.noiseStep = step;
    pdc->Gen(SensorOf(SensorDescr::Get(3), nullptr, 4224, 3176), in);
    EXPECT_EQ(pdc->afe.Get(24, 16, 12), ((4096u * 4088 * 16 + 32768) >> 16) & 0xFFFu);
    EXPECT_EQ(pdc->afe.Get(28, 0, 12), (4084u * 4096 + 2048) >> 12);
  }
  // The defocus gains of f0 = 4.9: k0 = -0.25 x (f0 - 1 for two pixels a
  // site) x 64, rounded half away from zero; with two pixels a site the
  // words of the extracted second and third kinds take -0.25 x f0 x 64.
  struct Gains {
    int32_t id;
    int32_t k0, k1;
  } const gains[] = {{3, -78, -78}, {1, -62, -78}};
  for (Gains const& g : gains) {
    SCOPED_TRACE(g.id);
    auto d = std::make_unique<SensorDescr>(*SensorDescr::Get(g.id));
    d->defocusConversion[0] = 4.9f;
    std::memset(pdc.get(), 0, sizeof *pdc);
    pdc->Gen(SensorOf(d.get(), nullptr, 4224, 3176), PdcInput({0, 0, 4224, 3176}, 1));
    for (size_t o : {32, 36, 64, 68}) EXPECT_EQ(pdc->afe.Get(o, 0, 8), static_cast<uint32_t>(g.k0) & 0xFFu) << o;
    for (size_t o : {40, 44, 72, 76}) EXPECT_EQ(pdc->afe.Get(o, 0, 8), static_cast<uint32_t>(g.k1) & 0xFFu) << o;
  }
  // The detail level: from (0, 2.0), (5, 1.9), (10, 1.8), (15, 1.5) at 1.5 x
  // the level, x 16, for one pixel a site; 29 for two.
  struct Detail {
    int32_t id;
    uint32_t level, detail;
  } const details[] = {{3, 5, 30}, {3, 8, 27}, {3, 0, 32}, {3, 1000, 24}, {1, 5, 29}};
  for (Detail const& t : details) {
    SCOPED_TRACE(testing::Message() << t.id << " level " << t.level);
    std::memset(pdc.get(), 0, sizeof *pdc);
    PDC::Input in = PdcInput({0, 0, 4224, 3176}, 1);
    in.frameLevel = t.level;
    pdc->Gen(SensorOf(SensorDescr::Get(t.id), nullptr, 4224, 3176), in);
    EXPECT_EQ(pdc->afe.Get(108, 0, 8), t.detail);
  }
}

TEST(PdafPdc, SmoothingByDescriptorAndTheAfeControlBits) {
  // The smoothing level (25 at level 1000) for descriptors below 6 only.
  auto pdc = std::make_unique<PDC>();
  for (int32_t id : {0, 5, 6, 7}) {
    SCOPED_TRACE(id);
    std::memset(pdc.get(), 0, sizeof *pdc);
    pdc->Gen(SensorOf(SensorDescr::Get(id), nullptr, 4224, 3024), PdcInput({0, 0, 4224, 3024}, 1));
    EXPECT_EQ(pdc->fpc.Get(FPC::kSmoothing, 0, 6), id < 6 ? 25u : 0u);
  }
  // The AFE control word over all ones: bits 0-6 and 16-31 its own (bit 5
  // cleared, bit 6 the reference-size selector), bits 7-15 kept.
  std::memset(pdc.get(), 0xFF, sizeof *pdc);
  PDC::Input in = PdcInput({0, 0, 4224, 3176}, 1);
  in.afeReferenceSelector = 0;
  pdc->Gen(SensorOf(SensorDescr::Get(3), nullptr, 4224, 3176), in);
  EXPECT_EQ(pdc->afe.At(0), 0xFF80u | 0x13u);
  EXPECT_EQ(pdc->afe.Half(382), 17u);
  in.afeReferenceSelector = 1;
  pdc->Gen(SensorOf(SensorDescr::Get(3), nullptr, 4224, 3176), in);
  EXPECT_EQ(pdc->afe.At(0) & 0x40u, 0x40u);
  EXPECT_EQ(pdc->afe.Half(382), 9u);
  // The next frame without the selector: bit 6 clear again, 17.
  in.afeReferenceSelector = 0;
  pdc->Gen(SensorOf(SensorDescr::Get(3), nullptr, 4224, 3176), in);
  EXPECT_EQ(pdc->afe.At(0) & 0x40u, 0u);
  EXPECT_EQ(pdc->afe.Half(382), 17u);
}

// The largest outputs of a sensor record bound those of every window
// inside its read-out: FPC list and AFE data of each window in the table,
// with every optional part on, are no larger; a binned record has no AFE
// data, a record without a descriptor or size none at all.
TEST(PdafPdc, TheLargestOutputsBoundEveryWindowOfTheReadOut) {
  for (int32_t id : {3, 4}) {
    SCOPED_TRACE(id);
    SensorDescr const* d = SensorDescr::Get(id);
    ASSERT_NE(d, nullptr);
    Sensor const s = SensorOf(d, nullptr, d->sizeX, d->sizeY);
    uint32_t fpc = 0, afe = 0;
    PDAF::ISP::PDCLargestOutputs(s, &fpc, &afe);
    EXPECT_GT(fpc, 0u);
    EXPECT_GT(afe, 0u);
    auto pdc = std::make_unique<PDC>();
    std::memset(pdc.get(), 0, sizeof *pdc);
    Rect const windows[] = {{0, 0, d->sizeX, d->sizeY},         {24, 46, 2000, 1500},
                            {1, 1, d->sizeX - 2, d->sizeY - 2}, {d->sizeX / 2 - 7, 3, d->sizeX / 2, d->sizeY - 9},
                            {13, 17, 2601, 1999},               {d->sizeX - 700, d->sizeY - 500, 700, 500}};
    for (Rect const& w : windows) {
      SCOPED_TRACE(w.x);
      PDC::Input in = PdcInput(w, 1);
      in.fpcOption = in.fpcSiteList = in.afeSecondWindow = in.afeBufferSize = in.afeOn = 1;
      in.afeRoi = {0, 0, 0, 0};
      pdc->Gen(s, in);
      EXPECT_LE(pdc->fpc.At(FPC::kPixelCount), fpc);
      EXPECT_LE(pdc->afe.At(AFE::kSize), afe);
    }
    Sensor binned = s;
    binned.binX = binned.binY = 2;
    PDAF::ISP::PDCLargestOutputs(binned, &fpc, &afe);
    EXPECT_EQ(afe, 0u);
  }
  uint32_t fpc = 9, afe = 9;
  PDAF::ISP::PDCLargestOutputs(Sensor{}, &fpc, &afe);
  EXPECT_EQ(fpc, 0u);
  EXPECT_EQ(afe, 0u);
  Sensor empty = SensorOf(SensorDescr::Get(3), nullptr, 0, 3000);
  fpc = afe = 9;
  PDAF::ISP::PDCLargestOutputs(empty, &fpc, &afe);
  EXPECT_EQ(fpc + afe, 0u);
}

TEST(PdafPdc, OddInputsGiveDefinedImages) {
  // Crops outside the array, zero or huge binning, negative sizes, extreme
  // levels and gains: every generator runs to its end with defined fields.
  SensorDescr const* d = SensorDescr::Get(3);
  auto u = TestUnit();
  auto pdp = std::make_unique<PDP>();
  auto pdc = std::make_unique<PDC>();
  struct Case {
    Rect crop;
    int32_t bin;
    uint32_t level;
  } const cases[] = {
      {{0, 0, 0, 0}, 1, 0},
      {{-5000, -5000, 100, 100}, 1, 1},
      {{5000, 4000, 4224, 3176}, 2, 10},
      {{0, 0, -100, -100}, 0, 100},
      {{0, 0, 4224, 3176}, 0, 0xFFFFFFFF},
      {{0, 0, 4224, 3176}, 65536, 7},
      {{0x7FFF0000, 0x7FFF0000, 0x7FFF, 0x7FFF}, 3, 5},
      {{0, 0, 4224, 3176}, -2, 50},
  };
  for (auto const& c : cases) {
    PDP::Input pin = PdpInput(c.crop, c.bin);
    pin.blackLevel = -32768;
    pin.distance = 1;
    pin.distanceCorrection = pin.oisCorrection = 1;
    pin.oisShiftX = pin.oisShiftY = 32767;
    pin.phaseWeights = 1;
    pdp->Gen(SensorOf(d, u.get(), 4224, 3176), pin);
    EXPECT_LE(Low(*pdp, 0, 0), 1023u) << c.crop.x << "/" << c.bin;
    PDC::Input in = PdcInput(c.crop, c.bin);
    in.frameLevel = c.level;
    in.gain1 = in.gain2 = 0xFFFF;
    in.gain3 = 0xFFFFFFFF;
    in.wbGreen = 0;
    in.noiseStep = 0xFFFF;
    in.blackLevel = 0xFFFF;
    in.afeRoi = {-100, -100, 100000, 100000};
    pdc->Gen(SensorOf(d, u.get(), 4224, 3176), in);
    EXPECT_LE(pdc->fpc.Get(FPC::kSmoothing, 0, 6), 63u) << c.crop.x << "/" << c.bin;
    PDAF::PixelEngine::Geometry::AFE parts[2];
    Rect const windows[2] = {c.crop, {c.crop.x + 10, c.crop.y, c.crop.width, c.crop.height}};
    PDAF::GetPixelEngineInputGeometryForCrop(d, 1, 0, c.crop, windows, windows, parts);
  }
}

TEST(PdafInputGeometry, PartsOfTheCropAndTheirAfePlace) {
  SensorDescr const* d = SensorDescr::Get(3);
  PDAF::PixelEngine::Geometry::AFE parts[2];
  Rect const crop{0, 0, 4224, 3176};
  // One window: part 0 only.
  Rect windows[2] = {{1200, 1100, 320, 240}, {0, 0, 0, 0}};
  Rect const afe[2] = {{1002, 1001, 632, 476}, {0, 0, 0, 0}};
  std::memset(parts, 0xEE, sizeof parts);
  PDAF::GetPixelEngineInputGeometryForCrop(d, 0, 3, crop, windows, afe, parts);
  EXPECT_EQ(parts[0].rowElements, 40u);
  EXPECT_EQ(parts[0].elementRows, 60u);
  EXPECT_EQ(parts[0].x0, 0u);
  EXPECT_EQ(parts[0].x1, 40u);
  EXPECT_EQ(parts[0].y1, 60u);
  EXPECT_EQ(parts[0].classStart, 0);   // H0 (1202, 1103) before H1 (1210, 1103)
  EXPECT_EQ(parts[0].classStart2, 3);  // V1 (1206, 1101) before V0 (1206, 1105)
  EXPECT_EQ(parts[0].windowMode, 3u);
  // One pitch of 2 x 79 elements; 50 rows above the window and 25
  // elements left of it in its first row group.
  EXPECT_EQ(parts[0].afePitchEven, 316u);
  EXPECT_EQ(parts[0].afePitchOdd, 316u);
  EXPECT_EQ(parts[0].afeOffset, 2u * (50 * 158 + 2 * 25));
  PDAF::PixelEngine::Geometry::AFE zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&parts[1], &zero, sizeof zero), 0);
  // FPC-only layouts leave the AFE fields 0.
  PDAF::GetPixelEngineInputGeometryForCrop(d, 2, 0, crop, windows, afe, parts);
  EXPECT_EQ(parts[0].afeOffset, 0u);
  EXPECT_EQ(parts[0].rowElements, 40u);
  // Two windows split at the middle snapped to the grid (2098).
  windows[0] = {0, 0, 2000, 3176};
  windows[1] = {2200, 0, 2024, 3176};
  PDAF::GetPixelEngineInputGeometryForCrop(d, 2, 0, crop, windows, afe, parts);
  EXPECT_EQ(parts[0].x1, 2098u / 8);
  EXPECT_EQ(parts[1].rowElements, 2024u / 8);
  EXPECT_EQ(parts[1].x0, 0u) << "the part starts left of its window: no negative elements";
  EXPECT_EQ(parts[1].x1, (2098u - 2200 + 2126) / 8);
  // Row groups of two pitches (10 and 5 elements a row, x 2 bytes), a
  // window one row group below the AFE window's top: the offset passes that
  // group and the pitches start from the second.
  auto two = std::make_unique<SensorDescr>(*d);
  two->focusLayout.count = 2;
  two->focusLayout.patterns[0] = {PDAF::H0, {0, 0, 10, 50, 8, 16}};
  two->focusLayout.patterns[1] = {PDAF::H1, {0, 8, 5, 50, 16, 16}};
  Rect const rows[2] = {{0, 8, 80, 400}, {0, 0, 0, 0}};
  Rect const rowsAfe[2] = {{0, 0, 80, 800}, {0, 0, 0, 0}};
  PDAF::GetPixelEngineInputGeometryForCrop(two.get(), 0, 0, crop, rows, rowsAfe, parts);
  EXPECT_EQ(parts[0].afeOffset, 2u * 20);
  EXPECT_EQ(parts[0].afePitchEven, 2u * 10);
  EXPECT_EQ(parts[0].afePitchOdd, 2u * 20);
  // From the AFE window's top: no group above, the first pitch first.
  Rect const top[2] = {{0, 0, 80, 400}, {0, 0, 0, 0}};
  PDAF::GetPixelEngineInputGeometryForCrop(two.get(), 0, 0, crop, top, rowsAfe, parts);
  EXPECT_EQ(parts[0].afeOffset, 0u);
  EXPECT_EQ(parts[0].afePitchEven, 2u * 20);
  EXPECT_EQ(parts[0].afePitchOdd, 2u * 10);
  // No descriptor: both zero.
  PDAF::GetPixelEngineInputGeometryForCrop(nullptr, 0, 0, crop, windows, afe, parts);
  EXPECT_EQ(std::memcmp(&parts[0], &zero, sizeof zero), 0);
}

}  // namespace
