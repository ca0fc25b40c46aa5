// The adaptive engines: the CCT step and its convergence, the reference
// tables and their interpolation; the second engine's profile record
// checks, the gains of a decomposition and the choice of a profile on a
// scripted thumbnail.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera/adaptive_ls.h"
#include "camera/lens_shading.h"
#include "lsc_fixture.h"

namespace {

std::unique_ptr<sLensShadingProfile> Profile() {
  auto g = std::make_unique<CLensShadingOska>();
  auto c = lsctest::Calibration();
  auto p = std::make_unique<sLensShadingProfile>();
  sLSParamsCropped const crop = lsctest::DirectCrop();
  g->GenerateLSProfile(c.get(), &crop, false, 1.0f, 256, false, p.get());
  return p;
}

sLsConfigMeta Gate(uint16_t gate = 1, uint16_t light = 1000) {
  sLsConfigMeta m{};
  m.adaptiveGate = gate, m.lightLevel = light;
  return m;
}

TEST(CameraAdaptiveLS, CCTStepsTowardsItsTarget) {
  auto e = std::make_unique<CAdaptiveLS>();
  e->SetEnable(true, kALSMethodPolynomial);
  e->SetCCTFilter(1);
  e->SetCCTDeltaThres(50);
  e->SetCCTConvSpeed(64, 256);
  EXPECT_EQ(e->StepNumerator(), 63u);
  e->SetALSManualCCT(1, 5000);
  sLsConfigMeta const m = Gate();
  uint32_t cct = 4000;
  // The enable set an update pending: one filtered step, +247 K.
  EXPECT_TRUE(e->UpdateT(&m, &cct));
  EXPECT_EQ(cct, 4247u);
  EXPECT_TRUE(e->UpdateT(&m, &cct));
  EXPECT_EQ(cct, (63u * 5000 + 192u * 4247) / 255);
  // Within 50 K: the target at once; then no update (seen).
  cct = 4960;
  EXPECT_TRUE(e->UpdateT(&m, &cct));
  EXPECT_EQ(cct, 5000u);
  EXPECT_FALSE(e->UpdateT(&m, &cct));
  // A gate other than 1: no update; suspended: none either.
  sLsConfigMeta const closed = Gate(0);
  cct = 4000;
  EXPECT_FALSE(e->UpdateT(&closed, &cct));
  EXPECT_EQ(cct, 4000u);
  e->SuspendALSUpdates(true);
  EXPECT_FALSE(e->UpdateT(&m, &cct));
  e->SuspendALSUpdates(false);  // a resume sets an update pending
  EXPECT_TRUE(e->UpdatePending());
  // Limits pulled to 4000 at light level 65535.
  e->SetCCTLimits(3000, 6000);
  e->SetALSManualCCT(1, 7000);
  e->SetCCTFilter(0);
  sLsConfigMeta const bright = Gate(1, 65535);
  cct = 4100;
  EXPECT_TRUE(e->UpdateT(&bright, &cct));
  EXPECT_EQ(cct, 4000u);
  sLsConfigMeta const normal = Gate(1, 1000);
  cct = 4100;
  EXPECT_TRUE(e->UpdateT(&normal, &cct));
  EXPECT_EQ(cct, 6000u);
  // A new crop clears "CCT seen": the next frame updates with nothing changed.
  auto p = Profile();
  EXPECT_FALSE(e->UpdateT(&normal, &cct));
  e->SetParamsCroppedImage(nullptr, p.get());
  EXPECT_FALSE(e->CCTSeen());
  EXPECT_TRUE(e->UpdateT(&normal, &cct));
}

TEST(CameraAdaptiveLS, ReferenceTablesAndTheirInterpolation) {
  auto e = std::make_unique<CAdaptiveLS>();
  e->SetEnable(true, kALSMethodPolynomial);
  e->SetParamsFullImage(2048, 1536);
  auto const p0 = Profile();
  e->SetParamsCroppedImage(nullptr, p0.get());
  // The distance of cell (r, c): sqrt((64 c - 512)^2 + (64 r - 384)^2), rounded.
  EXPECT_EQ(e->Distance(6, 8), 0);
  EXPECT_EQ(e->Distance(0, 0), 640);
  EXPECT_EQ(e->Distance(1, 2), static_cast<int32_t>(std::lround(std::sqrt(384.0 * 384 + 320.0 * 320))));
  // Table 1 (zero polynomial) is the profile.
  for (uint32_t r = 0; r < lsctest::kRows; ++r)
    for (uint32_t c = 0; c < lsctest::kCols; ++c) ASSERT_EQ(e->ReferenceTable(1, r, c), p0->plane[2][r * 17 + c]);
  auto p = Profile();
  e->UpdateALS(4000, p.get());
  EXPECT_EQ(std::memcmp(p->plane[2], p0->plane[2], 17 * 13 * 2), 0);
  // 3000 K: the mean of tables 0 and 1.
  p = Profile();
  e->UpdateALS(3000, p.get());
  for (uint32_t i : {0u, 40u, 110u, 220u}) {
    uint32_t const r = i / 17, c = i % 17;
    EXPECT_EQ(p->plane[2][i], (e->ReferenceTable(0, r, c) + e->ReferenceTable(1, r, c)) / 2) << i;
  }
  // At or past the ends: the end tables.
  p = Profile();
  e->UpdateALS(9000, p.get());
  EXPECT_EQ(p->plane[2][0], e->ReferenceTable(3, 0, 0));
  // Half mode: the right half keeps table 1.
  e->EnableHalfALSC(true);
  p = Profile();
  e->UpdateALS(9000, p.get());
  EXPECT_EQ(p->plane[2][0], e->ReferenceTable(3, 0, 0));
  EXPECT_EQ(p->plane[2][16], e->ReferenceTable(1, 0, 16));
  // Tables from tuning: index 4, or more than four CCTs or coefficients, refused.
  int64_t const c[4] = {1, 2, 3, 4};
  uint32_t const ccts[5] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(e->SetALSPolynomialTable(4, 4, 9000, c));
  EXPECT_FALSE(e->SetALSPolynomialTable(0, 5, 9000, c));
  EXPECT_FALSE(e->SetCCTTableForALS(5, ccts));
  EXPECT_EQ(e->ReferenceCCT(0), 2000u);
  EXPECT_TRUE(e->SetALSPolynomialTable(3, 4, 9000, c));
  EXPECT_EQ(e->ReferenceCCT(3), 9000u);
}

// --- the second engine ------------------------------------------------------------------

std::vector<uint8_t> HostRecord() {
  std::vector<uint8_t> rec(27272, 0);
  auto* p = reinterpret_cast<sALS2Profiles*>(rec.data() + 16);
  BuiltInALS2Profiles(0, p);
  return rec;
}

TEST(CameraAdaptiveLS2, ProfileRecordChecks) {
  auto e = std::make_unique<CAdaptiveLS2>();
  std::vector<uint8_t> good = HostRecord();
  EXPECT_EQ(CheckALS2Profiles(good.data(), good.size()), nullptr);
  struct Case {
    char const* what;
    void (*edit)(sALS2Profiles&);
  } const cases[] = {
      {"64 profiles", [](sALS2Profiles& p) { p.count = 64; }},
      {"no profiles", [](sALS2Profiles& p) { p.count = 0; }},
      {"list A of 64", [](sALS2Profiles& p) { p.listALength = 64; }},
      {"list B names 63", [](sALS2Profiles& p) { p.count = 10, p.listBLength = 11, p.thumbCount = 10; }},
      {"grid 66 wide", [](sALS2Profiles& p) { p.W = 66; }},
      {"grid 50 high", [](sALS2Profiles& p) { p.H = 50; }},
      {"X not ascending", [](sALS2Profiles& p) { p.gridX[10] = p.gridX[9]; }},
      {"Y not ascending", [](sALS2Profiles& p) { p.gridY[3] = 0; }},
      {"more thumbnail profiles", [](sALS2Profiles& p) { p.count = 20, p.thumbCount = 21, p.listBLength = 20; }},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> rec = HostRecord();
    c.edit(*reinterpret_cast<sALS2Profiles*>(rec.data() + 16));
    EXPECT_NE(CheckALS2Profiles(rec.data(), rec.size()), nullptr) << c.what;
    EXPECT_FALSE(e->ProfileSet(rec.data(), rec.size())) << c.what;
  }
  EXPECT_FALSE(e->ProfileSet(good.data(), good.size() - 1));
  EXPECT_FALSE(e->HostProfiles());
  // A good record is copied: the caller's memory may go.
  reinterpret_cast<sALS2Profiles*>(good.data() + 16)->count = 5;
  reinterpret_cast<sALS2Profiles*>(good.data() + 16)->thumbCount = 5;
  reinterpret_cast<sALS2Profiles*>(good.data() + 16)->listBLength = 5;
  EXPECT_TRUE(e->ProfileSet(good.data(), good.size()));
  good.assign(good.size(), 0xEE);
  EXPECT_EQ(e->Profiles().count, 5);
}

TEST(CameraAdaptiveLS2, DecompositionGain) {
  auto e = std::make_unique<CAdaptiveLS2>();
  sALS2Profiles const& p = e->Profiles();
  // g = mean + (((off 65536 + b0 s) c0 + (off 65536 + b1 s) c1) cs + 2^46) >> 47.
  for (int k : {0, 17, 62})
    for (uint32_t i : {0u, 100u, 3184u}) {
      sALSDecomp const& d = p.red;
      int64_t const off = int64_t{d.basisOffset} * 65536;
      int64_t const sum = ((off + int64_t{d.basis[0][i]} * d.basisScale) * d.coef[0][k] +
                           (off + int64_t{d.basis[1][i]} * d.basisScale) * d.coef[1][k]) *
                              d.coefScale +
                          (int64_t{1} << 46);
      int64_t const want = std::clamp<int64_t>(d.mean[k] + (sum >> 47), 0, 65535);
      EXPECT_EQ(e->ProfileGain(0, k, i), want) << k << " " << i;
    }
}

// A host record's extreme words take the sum past 64 bits; the gain still
// clamps as its value does: to 65535 above the range, to 0 below it.
TEST(CameraAdaptiveLS2, ExtremeDecompositionWordsClamp) {
  struct Case {
    uint16_t mean;
    int16_t offset;
    uint16_t basis;
    int16_t coef;
    uint16_t want;
  } const cases[] = {
      {0, 32767, 65535, 20000, 65535},   // about 1.8 x 2^63
      {0, 32767, 65535, 32767, 65535},   // about 3 x 2^63
      {65535, 32767, 65535, -32768, 0},  // about -3 x 2^63
      {65535, -32768, 0, 32767, 2},      // just inside 64 bits: 65535 - 65533
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.basis << " " << c.coef);
    std::vector<uint8_t> rec = HostRecord();
    auto* p = reinterpret_cast<sALS2Profiles*>(rec.data() + 16);
    for (sALSDecomp* d : {&p->red, &p->blue}) {
      d->mean[5] = c.mean, d->basisOffset = c.offset, d->basisScale = 65535, d->coefScale = 65535;
      d->basis[0][7] = d->basis[1][7] = c.basis;
      d->coef[0][5] = d->coef[1][5] = c.coef;
    }
    auto e = std::make_unique<CAdaptiveLS2>();
    ASSERT_TRUE(e->ProfileSet(rec.data(), rec.size()));
    EXPECT_EQ(e->ProfileGain(0, 5, 7), c.want);
    EXPECT_EQ(e->ProfileGain(1, 5, 7), c.want);
  }
}

// The built-in sets: channel 0's grid spans 4095 x 3023 calibration pixels,
// every other channel's 1376 x 968; both share the rest. A host's set is
// kept whatever channel comes next.
TEST(CameraAdaptiveLS2, BuiltInSetsByChannel) {
  struct Case {
    uint32_t channel;
    uint16_t xEnd, yEnd;
  } const cases[] = {{0, 4095, 3023}, {1, 1376, 968}, {3, 1376, 968}};
  auto e = std::make_unique<CAdaptiveLS2>();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.channel);
    e->SetCameraChannel(c.channel, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
    sALS2Profiles const& p = e->Profiles();
    EXPECT_EQ(p.threshold1, 10000u);
    EXPECT_EQ(p.threshold2, 6000u);
    EXPECT_EQ(p.sceneLimit, 1024);
    EXPECT_EQ(p.count, 63);
    EXPECT_EQ(p.thumbCount, 63);
    EXPECT_EQ(p.listALength, 2);
    EXPECT_EQ(p.listA[0], 1);
    EXPECT_EQ(p.listA[1], 2);
    EXPECT_EQ(p.listBLength, 63);
    for (uint16_t k = 0; k < 63; ++k) EXPECT_EQ(p.listB[k], k);
    EXPECT_EQ(p.W, 65);
    EXPECT_EQ(p.H, 49);
    EXPECT_EQ(p.gridX[0], 0);
    EXPECT_EQ(p.gridY[0], 0);
    EXPECT_EQ(p.gridX[64], c.xEnd);
    EXPECT_EQ(p.gridY[48], c.yEnd);
    EXPECT_NEAR(p.coordA[0] / 134217728.0, 14.28, 1e-6);  // 2^-27 units
    EXPECT_NEAR(p.coordB[0] / 134217728.0, 18.15, 1e-6);
    for (int k = 0; k < 63; ++k) EXPECT_NEAR(p.red.mean[k], 32768, 128) << k;
  }
  std::vector<uint8_t> rec = HostRecord();
  reinterpret_cast<sALS2Profiles*>(rec.data() + 16)->threshold1 = 1234;
  ASSERT_TRUE(e->ProfileSet(rec.data(), rec.size()));
  e->SetCameraChannel(1, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
  EXPECT_EQ(e->Profiles().threshold1, 1234u);
  EXPECT_EQ(e->Profiles().gridX[64], 4095);
}

// A thumbnail of the scene under profile `k`'s shading: each cell's red and
// blue ratio the inverse of the profile's thumbnail gain, so that profile
// k corrects it flattest.
struct Scene {
  std::vector<float> red, blue;
  std::vector<uint8_t> flagR, flagB;
};
Scene UnderProfile(CAdaptiveLS2 const& e, int k) {
  Scene s;
  uint32_t const n = e.ThumbCols() * e.ThumbRows();
  s.red.assign(768, 0), s.blue.assign(768, 0), s.flagR.assign(768, 0), s.flagB.assign(768, 0);
  for (uint32_t i = 0; i < n; ++i) {
    // A little scene texture, so that even the right profile leaves a
    // (smallest) non-zero variance.
    float const texture = 1.0f + 0.0001f * static_cast<float>(static_cast<int>(i * 37 % 7) - 3) / 3.0f;
    s.red[i] = texture * 32768.0f / e.ThumbGain(0, k, i);
    s.blue[i] = texture * 32768.0f / e.ThumbGain(1, k, i);
    s.flagR[i] = s.flagB[i] = 1;
  }
  return s;
}

TEST(CameraAdaptiveLS2, ChoosesTheProfileThatFlattensAScriptedThumbnail) {
  auto e = std::make_unique<CAdaptiveLS2>();
  e->SetEnable(true, kALSMethodProfiles);
  e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
  ASSERT_TRUE(e->prepareThumbnailGainMaps(1024, 768, 32, 32, 0, 0, 65536 * 4, 65536 * 4));
  EXPECT_EQ(e->ThumbCols(), 32u);
  EXPECT_EQ(e->ThumbRows(), 24u);
  Scene const s = UnderProfile(*e, 40);
  auto p = Profile();
  auto const before = std::make_unique<sLensShadingProfile>(*p);
  // Colour components near profile 40's coordinate (18.28, 14.15).
  uint32_t const a = static_cast<uint32_t>(18.28 * 4096), b = static_cast<uint32_t>(14.15 * 4096);
  // Before the first consistent thumbnail nothing changes.
  e->ApplyALS2(a, b, -1, p.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
  EXPECT_EQ(std::memcmp(p->plane, before->plane, sizeof p->plane), 0);
  EXPECT_EQ(e->CurrentProfile(), -1);
  sLSCFrameMeta meta{};
  meta.sceneValue = 8000;  // between the thresholds: the list stays
  e->ConsistentThumbnail(&meta);
  EXPECT_EQ(e->TrackingState(), 1u);
  e->ApplyALS2(a, b, -1, p.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
  // The first determination scores every candidate at once.
  EXPECT_EQ(e->CurrentProfile(), 40);
  EXPECT_EQ(e->TrackingState(), 3u);
  EXPECT_LT(e->Score(40), e->Score(39));
  EXPECT_LT(e->Score(40), e->Score(41));
  // Gains of 1.0 in force on a non-normalised profile: nothing below 8192.
  for (uint32_t i = 0; i < 17 * 13; ++i) ASSERT_GE(p->plane[2][i], 8192) << i;
  // The history: newest first, offsets from the oldest.
  sALS2state st;
  e->getALS2state(&st);
  EXPECT_EQ(st.profile[0], 40);
  EXPECT_EQ(st.profile[1], 0xFFFF);
  EXPECT_EQ(st.method, kALSMethodProfiles);
  // The gains in force move 1/32 of the way to the target each frame.
  float const g0 = e->GainInForce(0, 0);
  e->ApplyALS2(a, b, -1, p.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
  EXPECT_NEAR(e->GainInForce(0, 0), g0 + (e->Target(0, 0) - g0) / 32.0f, 0.01f);
  // Later determinations score three candidates a frame: all 63 take 21
  // frames; in fast mode one frame scores them all.
  e->ConsistentThumbnail(&meta);
  int frames = 0;
  while (e->TrackingState() == 1 && frames < 100) {
    e->ApplyALS2(a, b, -1, p.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
    ++frames;
  }
  EXPECT_EQ(frames, 21);
  EXPECT_EQ(e->CurrentProfile(), 40);
  e->ALSFastmodeEnable(true);
  e->ConsistentThumbnail(&meta);
  e->ApplyALS2(a, b, -1, p.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
  EXPECT_EQ(e->TrackingState(), 3u);
  // A scene value at or above the first threshold narrows the next list to A.
  meta.sceneValue = 20000;
  e->ConsistentThumbnail(&meta);
  e->ApplyALS2(a, b, -1, p.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
  EXPECT_EQ(e->ListMode(), 1u);
}

// After each determination the next list comes from the consistent
// frame's scene value x and sensor gain y: x at or above 10000 list A; else
// y above 1024 list B; else x at or above 6000 the list stays; else all.
TEST(CameraAdaptiveLS2, TheSceneChoosesTheNextList) {
  struct Case {
    uint32_t scene;
    uint16_t gain;
    uint32_t list;
  } const cases[] = {
      {8000, 0, 0},    {10000, 0, 1}, {9999, 0, 1}, {6000, 1024, 1}, {9999, 1025, 2},
      {6000, 0, 2},    {5999, 1024, 0}, {20000, 5000, 1}, {5999, 1025, 2}, {0, 0, 0},
  };
  auto e = std::make_unique<CAdaptiveLS2>();
  e->SetEnable(true, kALSMethodProfiles);
  e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
  ASSERT_TRUE(e->prepareThumbnailGainMaps(1024, 768, 32, 32, 0, 0, 65536 * 4, 65536 * 4));
  e->ALSFastmodeEnable(true);
  Scene const s = UnderProfile(*e, 40);
  auto p = Profile();
  uint32_t const a = static_cast<uint32_t>(18.28 * 4096), b = static_cast<uint32_t>(14.15 * 4096);
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scene << " " << c.gain);
    sLSCFrameMeta meta{};
    meta.sceneValue = c.scene;
    meta.gain[2] = c.gain;
    e->ConsistentThumbnail(&meta);
    e->ApplyALS2(a, b, -1, p.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
    EXPECT_EQ(e->ListMode(), c.list);
  }
}

// A raw frame applies the given profile's gains at once: a profile that is
// not normalised ends at 8192 or above, a normalised one at 8192 or below;
// a negative index leaves the profile as it was.
TEST(CameraAdaptiveLS2, RawFramesKeepTheUnityBound) {
  auto e = std::make_unique<CAdaptiveLS2>();
  e->SetEnable(true, kALSMethodProfiles);
  e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
  for (bool normalised : {false, true}) {
    SCOPED_TRACE(normalised);
    auto p = Profile();
    auto const before = std::make_unique<sLensShadingProfile>(*p);
    e->ApplyALS2(0, 0, -1, p.get(), nullptr, nullptr, nullptr, nullptr, true, normalised);
    EXPECT_EQ(std::memcmp(p->plane, before->plane, sizeof p->plane), 0);
    e->ApplyALS2(0, 0, 0, p.get(), nullptr, nullptr, nullptr, nullptr, true, normalised);
    uint32_t atUnity = 0;
    for (int plane = 2; plane < 4; ++plane)
      for (uint32_t i = 0; i < lsctest::kCols * lsctest::kRows; ++i) {
        uint16_t const v = p->plane[plane][i];
        if (normalised)
          ASSERT_LE(v, 8192) << plane << " " << i;
        else
          ASSERT_GE(v, 8192) << plane << " " << i;
        atUnity += v == 8192;
      }
    EXPECT_GT(atUnity, 0u);
  }
}

// The thumbnail maps sample every profile at the cell centres, step / 2 +
// j step, where the step is the cell size over the source scale (the cell
// size itself at a scale of exactly 65536, whatever the shift). On a host
// grid of 64-pixel spacing a step of 128 puts centre j on grid point 2j + 1.
TEST(CameraAdaptiveLS2, ThumbnailMapsSampleTheCellCentres) {
  struct Case {
    uint32_t cell, shift, scale;
  } const cases[] = {{128, 0, 65536}, {128, 1, 65536}, {64, 0, 32768}, {64, 1, 65537}, {32, 2, 65539}};
  std::vector<uint8_t> rec = HostRecord();
  auto* host = reinterpret_cast<sALS2Profiles*>(rec.data() + 16);
  for (uint16_t i = 0; i < 65; ++i) host->gridX[i] = static_cast<uint16_t>(64 * i);
  for (uint16_t i = 0; i < 49; ++i) host->gridY[i] = static_cast<uint16_t>(64 * i);
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cell << " " << c.shift << " " << c.scale);
    auto e = std::make_unique<CAdaptiveLS2>();
    ASSERT_TRUE(e->ProfileSet(rec.data(), rec.size()));
    ASSERT_TRUE(e->prepareThumbnailGainMaps(32 * c.cell, 24 * c.cell, c.cell, c.cell, c.shift, c.shift, c.scale, c.scale));
    ASSERT_EQ(e->ThumbCols(), 32u);
    ASSERT_EQ(e->ThumbRows(), 24u);
    for (int k : {0, 31, 62})
      for (uint32_t r : {0u, 11u, 23u})
        for (uint32_t col : {0u, 17u, 31u})
          for (int plane = 0; plane < 2; ++plane)
            EXPECT_EQ(e->ThumbGain(plane, k, r * 32 + col), e->ProfileGain(plane, k, (2 * r + 1) * 65 + 2 * col + 1))
                << k << " " << r << " " << col << " " << plane;
  }
}

// Base profiles of a column-subsampled crop take the gains from half the
// grid's columns plus one: even column 2m gain m, odd column 2m + 1 the mean
// of gains m and m + 1 (the last one at the end).
TEST(CameraAdaptiveLS2, ExpandedBaseColumnsShareTheGains) {
  auto e = std::make_unique<CAdaptiveLS2>();
  e->SetEnable(true, kALSMethodProfiles);
  e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
  auto p = Profile();
  ASSERT_EQ(p->cols, lsctest::kCols);
  auto const before = std::make_unique<sLensShadingProfile>(*p);
  e->ApplyALS2BaseProfile(7, p.get(), true, false, true);
  uint32_t const last = lsctest::kCols / 2;  // 8
  for (uint32_t r = 0; r < lsctest::kRows; ++r)
    for (uint32_t c = 0; c < lsctest::kCols; ++c)
      for (int plane = 0; plane < 2; ++plane) {
        auto target = [&](uint32_t m) { return static_cast<float>(e->Target(plane, r * lsctest::kCols + m)); };
        uint32_t const m = c / 2;
        float const g = c % 2 == 0 ? target(m) : (target(m) + target(std::min(m + 1, last))) / 2;
        uint32_t const i = r * lsctest::kCols + c;
        float const want = std::max(std::round(static_cast<float>(before->plane[2 + plane][i]) * g / 32768.0f), 8192.0f);
        EXPECT_EQ(p->plane[2 + plane][i], static_cast<uint16_t>(want)) << r << " " << c << " " << plane;
      }
}

// The history holds the last sixteen choices, newest first; each offset is
// its frame count less the sixteenth's, the newest counted at the frame of
// the report, then 0.
TEST(CameraAdaptiveLS2, TheHistoryKeepsTheLastSixteenChoices) {
  auto e = std::make_unique<CAdaptiveLS2>();
  e->SetEnable(true, kALSMethodProfiles);
  e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
  ASSERT_TRUE(e->prepareThumbnailGainMaps(1024, 768, 32, 32, 0, 0, 65536 * 4, 65536 * 4));
  e->ALSFastmodeEnable(true);
  auto p = Profile();
  // Near profile 28's coordinate (17.08, 15.35); every frame one choice,
  // profiles 20 to 36 at frames 0 to 16.
  uint32_t const a = static_cast<uint32_t>(17.08 * 4096), b = static_cast<uint32_t>(15.35 * 4096);
  sLSCFrameMeta meta{};
  meta.sceneValue = 8000;
  for (int k = 20; k <= 36; ++k) {
    Scene const s = UnderProfile(*e, k);
    e->ConsistentThumbnail(&meta);
    e->ApplyALS2(a, b, -1, p.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
    ASSERT_EQ(e->CurrentProfile(), k);
  }
  // Three frames without a determination.
  Scene const s = UnderProfile(*e, 36);
  for (int f = 0; f < 3; ++f)
    e->ApplyALS2(a, b, -1, p.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
  sALS2state st{};
  e->getALS2state(&st);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(st.profile[i], 36 - i) << i;
  EXPECT_EQ(st.offset[0], 18);  // frame 19 less frame 1
  for (int i = 1; i < 15; ++i) EXPECT_EQ(st.offset[i], 15 - i) << i;
  EXPECT_EQ(st.offset[15], 0);
  EXPECT_EQ(st.method, kALSMethodProfiles);
}

// The scene coordinate: each component a / 4096 held to 0..64, taken as it
// is on the first frame and while the coordinate is (0, 0) or (15.5, 15.5),
// else moved 32/256 of the way each frame.
TEST(CameraAdaptiveLS2, TheSceneCoordinateIsHeldAndSmoothed) {
  struct Case {
    double a1, b1, a2, b2;  // the two frames' components, 1.0 = 4096
    float firstA, secondA, secondB;
  } const cases[] = {
      {10, 12, 18, 4, 10, 11, 11},            // an eighth of the way
      {100, 64, 100, 64, 64, 64, 64},         // held at 64
      {0.5, 3, 200, 3, 0.5f, 0.5f + 63.5f / 8, 3},
      {0, 0, 20, 8, 0, 20, 8},                // (0, 0): taken as it is
      {15.5, 15.5, 20, 8, 15.5f, 20, 8},      // (15.5, 15.5): taken as it is
      {15.5, 16, 23.5, 8, 15.5f, 16.5f, 15},  // only one at 15.5: smoothed
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a1 << " " << c.b1 << " " << c.a2 << " " << c.b2);
    auto e = std::make_unique<CAdaptiveLS2>();
    e->SetEnable(true, kALSMethodProfiles);
    e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
    auto p = Profile();
    auto frame = [&](double a, double b) {
      e->ApplyALS2(static_cast<uint32_t>(a * 4096), static_cast<uint32_t>(b * 4096), -1, p.get(), nullptr, nullptr,
                   nullptr, nullptr, false, false);
    };
    frame(c.a1, c.b1);
    EXPECT_FLOAT_EQ(e->SceneA(), c.firstA);
    frame(c.a2, c.b2);
    EXPECT_FLOAT_EQ(e->SceneA(), c.secondA);
    EXPECT_FLOAT_EQ(e->SceneB(), c.secondB);
  }
}

// Outside list A a candidate is scored only when its coordinate lies within
// 4 of the scene's (squared distance below 16): the coordinates step by
// (0.1, -0.1), so from profile 28's, profile 56 (15.68) is scored and 57
// (16.82) is not.
TEST(CameraAdaptiveLS2, OnlyProfilesNearTheSceneAreScored) {
  auto e = std::make_unique<CAdaptiveLS2>();
  e->SetEnable(true, kALSMethodProfiles);
  e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
  ASSERT_TRUE(e->prepareThumbnailGainMaps(1024, 768, 32, 32, 0, 0, 65536 * 4, 65536 * 4));
  Scene const s = UnderProfile(*e, 28);
  auto p = Profile();
  sLSCFrameMeta meta{};
  meta.sceneValue = 8000;
  e->ConsistentThumbnail(&meta);
  e->ApplyALS2(static_cast<uint32_t>(17.08 * 4096), static_cast<uint32_t>(15.35 * 4096), -1, p.get(), s.red.data(),
               s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
  ASSERT_EQ(e->CurrentProfile(), 28);
  for (int k : {0, 1, 47, 53, 56}) EXPECT_GT(e->Score(k), 0.0) << k;
  for (int k : {57, 60, 62}) EXPECT_EQ(e->Score(k), 0.0) << k;
}

// Plane 2 + plane of `before` multiplied by `gain` (32768 = 1.0) and held
// at 8192 or above, as a profile that is not normalised.
uint16_t Adapted(sLensShadingProfile const& before, int plane, uint32_t i, float gain) {
  return static_cast<uint16_t>(
      std::max(std::round(static_cast<float>(before.plane[2 + plane][i]) * gain / 32768.0f), 8192.0f));
}

// Raw frames apply the given profile's targets even while updates are
// suspended; in half mode only the first half of the columns.
TEST(CameraAdaptiveLS2, RawFramesIgnoreTheSuspensionAndKeepTheHalfMode) {
  struct Case {
    bool half, suspended;
  } const cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.half << " " << c.suspended);
    auto e = std::make_unique<CAdaptiveLS2>();
    e->SetEnable(true, kALSMethodProfiles);
    e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
    e->EnableHalfALSC(c.half);
    e->SuspendALSUpdates(c.suspended);
    auto adjusted = Profile(), base = Profile();
    auto const before = std::make_unique<sLensShadingProfile>(*adjusted);
    e->ApplyALS2(0, 0, 9, adjusted.get(), nullptr, nullptr, nullptr, nullptr, true, false);
    e->ApplyALS2BaseProfile(9, base.get(), true, false, false);
    uint32_t const adaptedCols = c.half ? lsctest::kCols / 2 : lsctest::kCols;
    for (uint32_t r = 0; r < lsctest::kRows; ++r)
      for (uint32_t col = 0; col < lsctest::kCols; ++col)
        for (int plane = 0; plane < 2; ++plane) {
          uint32_t const i = r * lsctest::kCols + col;
          uint16_t const want = col < adaptedCols ? Adapted(*before, plane, i, e->Target(plane, i))
                                                  : before->plane[2 + plane][i];
          EXPECT_EQ(adjusted->plane[2 + plane][i], want) << r << " " << col << " " << plane;
          EXPECT_EQ(base->plane[2 + plane][i], want) << r << " " << col << " " << plane;
        }
  }
}

// While updates are suspended a frame that is not raw changes nothing: the
// scene coordinate, the start state and both profiles stay as they were.
TEST(CameraAdaptiveLS2, SuspendedUpdatesLeaveFramesAlone) {
  auto e = std::make_unique<CAdaptiveLS2>();
  e->SetEnable(true, kALSMethodProfiles);
  e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
  e->SuspendALSUpdates(true);
  auto adjusted = Profile(), base = Profile();
  auto const before = std::make_unique<sLensShadingProfile>(*adjusted);
  e->ConsistentThumbnail(nullptr);
  e->ApplyALS2(10 * 4096, 12 * 4096, -1, adjusted.get(), nullptr, nullptr, nullptr, nullptr, false, false);
  e->ApplyALS2BaseProfile(-1, base.get(), false, false, false);
  EXPECT_EQ(e->SceneA(), 0.0f);
  EXPECT_EQ(e->StartState(), 1u);
  EXPECT_EQ(std::memcmp(adjusted->plane, before->plane, sizeof before->plane), 0);
  EXPECT_EQ(std::memcmp(base->plane, before->plane, sizeof before->plane), 0);
}

// Frames use the gains in force, which start at 1.0 and move towards the
// chosen profile; in fast mode they use the chosen profile's targets.
TEST(CameraAdaptiveLS2, FastModeAppliesTheTargets) {
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    auto e = std::make_unique<CAdaptiveLS2>();
    e->SetEnable(true, kALSMethodProfiles);
    e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
    ASSERT_TRUE(e->prepareThumbnailGainMaps(1024, 768, 32, 32, 0, 0, 65536 * 4, 65536 * 4));
    Scene const s = UnderProfile(*e, 40);
    uint32_t const a = static_cast<uint32_t>(18.28 * 4096), b = static_cast<uint32_t>(14.15 * 4096);
    auto first = Profile();
    e->ConsistentThumbnail(nullptr);
    e->ApplyALS2(a, b, -1, first.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
    ASSERT_EQ(e->CurrentProfile(), 40);
    e->ALSFastmodeEnable(fast);
    auto adjusted = Profile(), base = Profile();
    auto const before = std::make_unique<sLensShadingProfile>(*adjusted);
    e->ApplyALS2(a, b, -1, adjusted.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
    e->ApplyALS2BaseProfile(-1, base.get(), false, false, false);
    for (uint32_t i = 0; i < lsctest::kCols * lsctest::kRows; ++i)
      for (int plane = 0; plane < 2; ++plane) {
        float const g = fast ? static_cast<float>(e->Target(plane, i)) : e->GainInForce(plane, i);
        EXPECT_EQ(adjusted->plane[2 + plane][i], Adapted(*before, plane, i, g)) << i << " " << plane;
        EXPECT_EQ(base->plane[2 + plane][i], Adapted(*before, plane, i, g)) << i << " " << plane;
      }
    EXPECT_NE(e->GainInForce(0, 0), static_cast<float>(e->Target(0, 0)));
  }
}

// Of equal smallest scores the first candidate wins: profile 5 a copy of
// profile 3 scores the same, and 3 is chosen.
TEST(CameraAdaptiveLS2, TheFirstOfEqualScoresWins) {
  std::vector<uint8_t> rec = HostRecord();
  auto* host = reinterpret_cast<sALS2Profiles*>(rec.data() + 16);
  for (sALSDecomp* d : {&host->red, &host->blue}) {
    d->mean[5] = d->mean[3];
    d->coef[0][5] = d->coef[0][3];
    d->coef[1][5] = d->coef[1][3];
  }
  auto e = std::make_unique<CAdaptiveLS2>();
  ASSERT_TRUE(e->ProfileSet(rec.data(), rec.size()));
  e->SetEnable(true, kALSMethodProfiles);
  e->SetCameraChannel(0, 2048, 1536, 64, 64, lsctest::kCols, lsctest::kRows);
  ASSERT_TRUE(e->prepareThumbnailGainMaps(1024, 768, 32, 32, 0, 0, 65536 * 4, 65536 * 4));
  Scene const s = UnderProfile(*e, 5);
  auto p = Profile();
  e->ConsistentThumbnail(nullptr);
  // A scene coordinate of (0, 0) admits every candidate.
  e->ApplyALS2(0, 0, -1, p.get(), s.red.data(), s.blue.data(), s.flagR.data(), s.flagB.data(), false, false);
  EXPECT_EQ(e->Score(3), e->Score(5));
  EXPECT_EQ(e->CurrentProfile(), 3);
}

TEST(CameraAdaptiveLS2, AllScoresZeroKeepTheCurrentProfile) {
  auto e = std::make_unique<CAdaptiveLS2>();
  e->SetEnable(true, kALSMethodProfiles);
  e->SetCameraChannel(1, 1376, 968, 43, 40, lsctest::kCols, lsctest::kRows);
  ASSERT_TRUE(e->prepareThumbnailGainMaps(1024, 768, 32, 32, 0, 0, 65536, 65536));
  // No cell flagged consistent: every score 0.
  std::vector<float> r(768, 1.0f), b(768, 1.0f);
  std::vector<uint8_t> none(768, 0);
  auto p = Profile();
  e->ConsistentThumbnail(nullptr);
  e->ApplyALS2(4096 * 14, 4096 * 18, -1, p.get(), r.data(), b.data(), none.data(), none.data(), false, false);
  EXPECT_EQ(e->CurrentProfile(), -1);
  // Thumbnail geometries the maps cannot hold are refused.
  EXPECT_FALSE(e->prepareThumbnailGainMaps(1024, 768, 0, 32, 0, 0, 65536, 65536));
  EXPECT_FALSE(e->prepareThumbnailGainMaps(1024, 768, 32, 32, 20, 0, 1, 65536));
}

}  // namespace
