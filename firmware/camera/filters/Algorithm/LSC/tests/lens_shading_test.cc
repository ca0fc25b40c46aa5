// The profile generator against hand-worked values of a 17 x 13 fixture:
// calibration checks, profiles, normalisation, hardware tables and their
// configuration bytes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "camera/lens_shading.h"
#include "lsc_fixture.h"
#include "yomble/logger.h"

namespace {

std::string gPrinted;
int Capture(char const* format, va_list args) {
  char line[512];
  int const n = vsnprintf(line, sizeof line, format, args);
  gPrinted += line;
  return n;
}
struct PrintCapture {
  CLogger::PrintOut saved = CLogger::PrintOutMethod;
  PrintCapture() { gPrinted.clear(), CLogger::PrintOutMethod = &Capture; }
  ~PrintCapture() { CLogger::PrintOutMethod = saved; }
};

using lsctest::kCols;
using lsctest::kRows;
using lsctest::Value;

uint16_t Rd16(uint8_t const* p, uint32_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
uint32_t Rd32(uint8_t const* p, uint32_t at) { return Rd16(p, at) | uint32_t{Rd16(p, at + 2)} << 16; }

TEST(CameraLensShading, CalibrationChecks) {
  auto good = lsctest::Calibration();
  EXPECT_EQ(CheckCalibration(good.get(), lsctest::kLength, false), nullptr);
  struct Case {
    char const* what;
    void (*edit)(sCIspCmdVelmorChLSCConfigure&);
    uint64_t length;
  } const cases[] = {
      {"header only", [](sCIspCmdVelmorChLSCConfigure&) {}, 80},
      {"one grid short", [](sCIspCmdVelmorChLSCConfigure&) {}, lsctest::kLength - 2},
      {"one column", [](sCIspCmdVelmorChLSCConfigure& c) { for (auto& d : c.desc) d.cols = 1; }, lsctest::kLength},
      {"73 columns", [](sCIspCmdVelmorChLSCConfigure& c) { for (auto& d : c.desc) d.cols = 73, d.pitch = 146; },
       sizeof(sCIspCmdVelmorChLSCConfigure)},
      {"65 rows", [](sCIspCmdVelmorChLSCConfigure& c) { for (auto& d : c.desc) d.rows = 65; },
       sizeof(sCIspCmdVelmorChLSCConfigure)},
      {"zero step", [](sCIspCmdVelmorChLSCConfigure& c) { c.desc[2].stepY = 0; }, lsctest::kLength},
      {"channels of different grids", [](sCIspCmdVelmorChLSCConfigure& c) { c.desc[3].cols = 16; }, lsctest::kLength},
      {"pitch shorter than a row", [](sCIspCmdVelmorChLSCConfigure& c) { c.desc[1].pitch = 30; }, lsctest::kLength},
      {"offset past the record", [](sCIspCmdVelmorChLSCConfigure& c) { c.desc[3].offset = 700; }, lsctest::kLength},
      {"offset past the array", [](sCIspCmdVelmorChLSCConfigure& c) { c.desc[3].offset = 65000; },
       sizeof(sCIspCmdVelmorChLSCConfigure)},
      {"table past its buffer",
       [](sCIspCmdVelmorChLSCConfigure& c) {
         for (int k = 0; k < 4; ++k) c.desc[k].cols = 72, c.desc[k].rows = 64, c.desc[k].pitch = 144,
                                      c.desc[k].offset = static_cast<uint16_t>(k * 4608);
       },
       sizeof(sCIspCmdVelmorChLSCConfigure)},
  };
  for (Case const& c : cases) {
    auto rec = lsctest::Calibration();
    c.edit(*rec);
    EXPECT_NE(CheckCalibration(rec.get(), c.length, false), nullptr) << c.what;
  }
  EXPECT_NE(CheckCalibration(nullptr, 1000, false), nullptr);
  // The flash table needs one plane only.
  EXPECT_EQ(CheckCalibration(good.get(), sCIspCmdVelmorChLSCConfigure::kCoeffAt + kCols * kRows * 2, true), nullptr);
}

// The channels in the order of the 2 x 2 cell of each first-pixel type; a
// type past 3 leaves the record as it was.
TEST(CameraLensShading, OrderedCoefficientsFollowTheFirstPixelType) {
  auto c = lsctest::Calibration();
  struct {
    uint32_t type;
    int order[4];
  } const cases[] = {{0, {0, 1, 2, 3}}, {1, {1, 0, 3, 2}}, {2, {2, 3, 0, 1}}, {3, {3, 2, 1, 0}}};
  for (auto const& k : cases) {
    CLensShading::sLSCoeffs o{};
    CLensShading::GetOrderedCoeffs(static_cast<eFEFirstPixelType>(k.type), c.get(), &o);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(o.ch[i], c->coeff + c->desc[k.order[i]].offset) << k.type << " " << i;
  }
  CLensShading::sLSCoeffs kept{};
  kept.ch[2] = c->coeff + 7;
  CLensShading::GetOrderedCoeffs(static_cast<eFEFirstPixelType>(4), c.get(), &kept);
  EXPECT_EQ(kept.ch[0], nullptr);
  EXPECT_EQ(kept.ch[2], c->coeff + 7);
}

struct Gen {
  std::unique_ptr<CLensShadingOska> g = std::make_unique<CLensShadingOska>();
  std::unique_ptr<sCIspCmdVelmorChLSCConfigure> c = lsctest::Calibration();
  std::unique_ptr<sLensShadingProfile> p = std::make_unique<sLensShadingProfile>();
};

TEST(CameraLensShading, FullStrengthEqualsTheCalibrationOnTheCrop) {
  Gen t;
  sLSParamsCropped const crop = lsctest::DirectCrop();
  EXPECT_EQ(t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, t.p.get()), kCols);
  static constexpr int kChannelOfPlane[4] = {0, 3, 1, 2};
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < kCols; ++c)
      for (int p = 0; p < 4; ++p) ASSERT_EQ(t.p->plane[p][r * kCols + c], Value(kChannelOfPlane[p], r, c)) << r << c << p;
  EXPECT_EQ(t.p->cols, kCols);
  EXPECT_EQ(t.p->rows, kRows);
  EXPECT_EQ(t.p->coverCols, kCols);
  EXPECT_EQ(t.p->coverRows, kRows);
  EXPECT_EQ(t.p->stepXHw, 63);
  EXPECT_EQ(t.p->divisor, 8192u);
  EXPECT_EQ(t.p->normalised, 0);
  // The ratio minima: K / G x plane 2 is smallest where channel 1 is
  // closest to the greens (the centre), 2^29 / 8342 x 8292.
  EXPECT_EQ(t.p->ratioMin[0], (1u << 29) / ((8192u + 8492u) >> 1) * 8292u);
  // Headroom 1.1 and normalise: each value times floor(2^29 / D) >> 16.
  t.g->GenerateLSProfile(t.c.get(), &crop, true, 1.1f, 256, false, t.p.get());
  uint32_t const largest = Value(3, 0, 0);
  uint32_t const D = static_cast<uint32_t>(largest * 1.1f + 0.5f);
  EXPECT_EQ(t.p->divisor, D);
  EXPECT_EQ(t.p->plane[0][6 * kCols + 8], static_cast<uint16_t>(((1u << 29) / D * 8192u) >> 16));
}

TEST(CameraLensShading, StrengthZeroGivesUnityInPlaneZero) {
  Gen t;
  sLSParamsCropped const crop = lsctest::DirectCrop();
  t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 0, false, t.p.get());
  // The whole groups of four columns (floating point) are within one unit;
  // the last column's 12-bit fixed-point form within three.
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < kCols; ++c) ASSERT_NEAR(t.p->plane[0][r * kCols + c], 8192, c < 16 ? 1 : 3) << r << " " << c;
  // Other planes keep their ratio to the reference: channel 3 / channel 0 x 8192.
  EXPECT_NEAR(t.p->plane[1][0], 8192.0 * Value(3, 0, 0) / Value(0, 0, 0), 1.5);
}

TEST(CameraLensShading, SubsampledColumnsAndScaledSteps) {
  Gen t;
  sLSParamsCropped crop = lsctest::DirectCrop();
  crop.colSubsample = 1;
  EXPECT_EQ(t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, true, t.p.get()), 9u);
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t j = 0; j < 9; ++j) ASSERT_EQ(t.p->plane[0][r * 9 + j], Value(0, r, 2 * j)) << r << " " << j;
  // The subsampling argument off: all 17 columns.
  EXPECT_EQ(t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, t.p.get()), kCols);
  // An output four times the calibration width: the steps scale by 4, quietly;
  // 4001 logs the width message.
  t.c->width = 512;
  crop = lsctest::DirectCrop();
  crop.outWidth = crop.directWidth = 2048;
  {
    PrintCapture capture;
    t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, t.p.get());
    EXPECT_EQ(gPrinted.find("fullResWidth"), std::string::npos);
  }
  EXPECT_EQ(t.p->stepX, 256);
  crop.outWidth = crop.directWidth = 2049;
  {
    PrintCapture capture;
    t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, t.p.get());
    EXPECT_NE(gPrinted.find("fullResWidth 2049 lsCalibWidth 512 not match!"), std::string::npos) << gPrinted;
  }
  EXPECT_EQ(t.p->stepX, 256);  // floor(2049 x 256 / 512) / 256 = 4
}

TEST(CameraLensShading, Normalisation) {
  Gen t;
  sLSParamsCropped const crop = lsctest::DirectCrop();
  t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, t.p.get());
  auto const before = std::make_unique<sLensShadingProfile>(*t.p);
  auto table = std::make_unique<uint16_t[]>(lsc::kCells);
  eLSCNormalizationType type = kLSCNormCellMin;
  // Request 0 without split: type 1 with prefer-largest, planes unchanged, table 8192.
  CLensShading::NormalizeAdjustedProfile(t.p.get(), false, kLSNormByFlags, true, table.get(), &type);
  EXPECT_EQ(type, kLSCNormGlobal);
  EXPECT_EQ(std::memcmp(t.p->plane, before->plane, sizeof before->plane), 0);
  EXPECT_EQ(table[100], 8192);
  // Request 3: divided by the profile's largest value.
  CLensShading::NormalizeAdjustedProfile(t.p.get(), true, kLSNormGlobalMax, false, table.get(), &type);
  EXPECT_EQ(type, kLSCNormGlobal);
  uint32_t const top = Value(3, 0, 0);
  EXPECT_EQ(table[0], top);
  EXPECT_EQ(t.p->plane[0][6 * kCols + 8], static_cast<uint16_t>(8192u * Value(0, 6, 8) / top));
  // Request 1 per cell by the largest plane; request 2 by the smallest.
  *t.p = *before;
  CLensShading::NormalizeAdjustedProfile(t.p.get(), true, kLSNormCellMax, false, table.get(), &type);
  EXPECT_EQ(type, kLSCNormCellMax);
  EXPECT_EQ(t.p->plane[1][5], 8192);  // channel 3 is the largest in every cell
  *t.p = *before;
  CLensShading::NormalizeAdjustedProfile(t.p.get(), true, kLSNormCellMin, false, table.get(), &type);
  EXPECT_EQ(type, kLSCNormCellMin);
  EXPECT_EQ(t.p->plane[0][5], 8192);
  // A profile of zeros stays zero.
  std::memset(t.p->plane, 0, sizeof t.p->plane);
  CLensShading::NormalizeAdjustedProfile(t.p.get(), true, kLSNormGlobalMax, false, nullptr, &type);
  EXPECT_EQ(t.p->plane[2][7], 0);
  // Other requests: none.
  *t.p = *before;
  CLensShading::NormalizeAdjustedProfile(t.p.get(), true, static_cast<eLSNormSelect>(9), false, table.get(), &type);
  EXPECT_EQ(type, kLSCNormNone);
  EXPECT_EQ(std::memcmp(t.p->plane, before->plane, sizeof before->plane), 0);
}

TEST(CameraLensShading, HardwareTableAndConfigurationBytes) {
  Gen t;
  sLSParamsCropped crop = lsctest::DirectCrop();
  crop.offsetX = 256, crop.offsetY = 128, crop.extentX = 1024, crop.extentY = 768, crop.shiftX = 1, crop.shiftY = 1;
  t.g->SetLSParamFullImage(t.c.get(), false);
  auto meta = std::make_unique<sLensShadingMeta>();
  t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, &meta->base);
  t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, &meta->adjusted);
  t.g->GetLSConfigsFromProfiles(meta.get());
  uint8_t const* b = meta->baseConfig.bytes;
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1] | b[2] | b[3], 0);
  EXPECT_EQ(Rd16(b, 4), 31);  // (64 >> 1) - 1
  EXPECT_EQ(Rd16(b, 6), 31);
  EXPECT_EQ(Rd16(b, 8), 128);  // 256 >> 1
  EXPECT_EQ(Rd16(b, 10), 64);
  EXPECT_EQ(Rd32(b, 12), 0u);
  EXPECT_EQ(Rd32(b, 16), 4194304u);  // 2^32 / (32 x 32)
  EXPECT_EQ(Rd16(b, 20), kCols);
  EXPECT_EQ(Rd16(b, 22), kRows);
  uint64_t address = 0;
  for (int i = 7; i >= 0; --i) address = address << 8 | b[24 + i];
  EXPECT_EQ(address, reinterpret_cast<uintptr_t>(meta->baseTable));
  EXPECT_EQ(Rd32(b, 32), 128u);  // (17 x 4 + 63) & ~63
  // The covered cells: columns 2 to 10 (positions 256 .. 1280), rows 1 to 7.
  EXPECT_EQ(meta->base.coverCols, 9);
  EXPECT_EQ(meta->base.coverRows, 7);
  // Table rows: (channel 1, channel 0) then (channel 3, channel 2), per grid row.
  uint32_t const pitch = 128;
  for (uint32_t r : {0u, 6u, 12u})
    for (uint32_t c : {0u, 8u, 16u}) {
      uint8_t const* row = meta->baseTable + r * 2 * pitch;
      EXPECT_EQ(Rd16(row, 4 * c), Value(1, r, c));
      EXPECT_EQ(Rd16(row, 4 * c + 2), Value(0, r, c));
      EXPECT_EQ(Rd16(row + pitch, 4 * c), Value(3, r, c));
      EXPECT_EQ(Rd16(row + pitch, 4 * c + 2), Value(2, r, c));
    }
  // The full-image table has the same layout, its configuration the crop's start.
  EXPECT_EQ(Rd16(t.g->FullImageTable(), 4 * 3), Value(1, 0, 3));
  uLensShadingConfiguration full;
  t.g->GetLSParamsCroppedImage(t.c.get(), &crop, false, &full);
  EXPECT_EQ(Rd16(full.bytes, 8), 128);
  EXPECT_EQ(Rd32(full.bytes, 32), 128u);
}

// Each axis keeps its own shift and origin: a subsampled profile of a grid
// whose origin is (64, 32) halves the start, the covered columns and the
// origin X; the hardware start fields shift X by 2 and Y by 1.
TEST(CameraLensShading, EachAxisTakesItsOwnShiftAndTheSubsampledOrigin) {
  Gen t;
  for (auto& d : t.c->desc) d.originX = 64, d.originY = 32;
  sLSParamsCropped crop = lsctest::DirectCrop();
  crop.offsetX = 256, crop.offsetY = 128, crop.extentX = 1024, crop.extentY = 768, crop.shiftX = 2, crop.shiftY = 1;
  crop.colSubsample = 1;
  ASSERT_EQ(t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, true, t.p.get()), 9u);
  // Columns 1 to 10 (positions 192 .. 1344 reach 256 + 1024), halved: 0 to 5.
  EXPECT_EQ(t.p->originX, 32);
  EXPECT_EQ(t.p->originY, 32);
  EXPECT_EQ(t.p->coverCols, 6);
  EXPECT_EQ(t.p->startX, 128u);
  EXPECT_EQ(t.p->startXHw, 32);  // 128 >> 2
  EXPECT_EQ(t.p->startYHw, 64);  // 128 >> 1
  EXPECT_EQ(t.p->stepXHw, 15);
  EXPECT_EQ(t.p->stepYHw, 31);
  // The profile's 9 columns: a table row of (9 x 4 + 63) & ~63 = 64 bytes.
  uLensShadingConfiguration fromProfile, full;
  auto table = std::make_unique<uint8_t[]>(sLensShadingMeta::kTableSize);
  t.g->GetLSParamsFromProfile(t.p.get(), &fromProfile, table.get());
  EXPECT_EQ(Rd32(fromProfile.bytes, 32), 64u);
  EXPECT_EQ(Rd16(fromProfile.bytes, 8), 32);
  EXPECT_EQ(Rd16(table.get() + 2 * 64, 2), Value(0, 1, 0));  // grid row 1 two rows of 64 on
  t.g->GetLSParamsCroppedImage(t.c.get(), &crop, false, &full);
  EXPECT_EQ(Rd16(full.bytes, 4), 15);  // (64 >> 2) - 1
  EXPECT_EQ(Rd16(full.bytes, 6), 31);  // (64 >> 1) - 1
  EXPECT_EQ(Rd16(full.bytes, 8), 64);  // 256 >> 2
  EXPECT_EQ(Rd16(full.bytes, 10), 64);  // 128 >> 1
  EXPECT_EQ(Rd32(full.bytes, 32), 128u);  // the calibration's 17 columns
}

// A zero reference coefficient leaves its cell at the calibration values,
// in the groups of four columns and in the fixed-point remainder.
TEST(CameraLensShading, AZeroReferenceKeepsTheCalibrationValues) {
  Gen t;
  uint16_t* ch0 = t.c->coeff + t.c->desc[0].offset;
  ch0[3 * kCols + 5] = 0, ch0[3 * kCols + 16] = 0;
  sLSParamsCropped const crop = lsctest::DirectCrop();
  t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 128, false, t.p.get());
  static constexpr int kChannelOfPlane[4] = {0, 3, 1, 2};
  for (uint32_t c : {5u, 16u}) {
    EXPECT_EQ(t.p->plane[0][3 * kCols + c], 0) << c;
    for (int p = 1; p < 4; ++p) EXPECT_EQ(t.p->plane[p][3 * kCols + c], Value(kChannelOfPlane[p], 3, c)) << p << " " << c;
  }
  // A cell with its reference is moved (strength 128: half way to unity).
  EXPECT_NE(t.p->plane[2][3 * kCols + 4], Value(1, 3, 4));
}

// The full-image table normalised by N = trunc(1.1 x 12492) = 13741, rounded:
// channel 0's 12192 is (12192 x 8192 + 6870) / 13741 = 7269.
TEST(CameraLensShading, TheNormalisedFullImageTableRoundsToTheNearest) {
  Gen t;
  t.g->SetLSParamFullImage(t.c.get(), true);
  EXPECT_EQ(Rd16(t.g->FullImageTable(), 2), 7269);
  EXPECT_EQ(Rd16(t.g->FullImageTable(), 0), (uint32_t{Value(1, 0, 0)} * 8192 + 6870) / 13741);
}

// Each channel's rows in the full-image table are read at its own row
// pitch: channel 0 padded to a longer pitch than the others, channel 3 at
// the very end of the coefficients (read at channel 0's pitch it would run
// past the record).
TEST(CameraLensShading, TheFullImageTableReadsEachChannelAtItsOwnPitch) {
  Gen t;
  uint32_t const padded = kCols + 40;
  uint16_t const at[4] = {0, static_cast<uint16_t>(kRows * padded), static_cast<uint16_t>(kRows * (padded + kCols)),
                          static_cast<uint16_t>(lsc::kCoeffEntries - kRows * kCols)};
  std::memset(t.c->coeff, 0xFF, sizeof t.c->coeff);
  for (int k = 0; k < 4; ++k) {
    sLSCChannelDesc& d = t.c->desc[k];
    uint32_t const stride = k == 0 ? padded : kCols;
    d.pitch = static_cast<uint16_t>(stride * 2), d.offset = at[k];
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint32_t c = 0; c < kCols; ++c) t.c->coeff[d.offset + r * stride + c] = Value(k, r, c);
  }
  ASSERT_EQ(CheckCalibration(t.c.get(), sizeof(sCIspCmdVelmorChLSCConfigure), false), nullptr);
  t.g->SetLSParamFullImage(t.c.get(), false);
  uint32_t const pitch = CLensShading::TablePitch(kCols);
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < kCols; ++c) {
      uint8_t const* row = t.g->FullImageTable() + r * 2 * pitch;
      ASSERT_EQ(Rd16(row, 4 * c), Value(1, r, c)) << r << " " << c;
      ASSERT_EQ(Rd16(row, 4 * c + 2), Value(0, r, c)) << r << " " << c;
      ASSERT_EQ(Rd16(row + pitch, 4 * c), Value(3, r, c)) << r << " " << c;
      ASSERT_EQ(Rd16(row + pitch, 4 * c + 2), Value(2, r, c)) << r << " " << c;
    }
}

TEST(CameraLensShading, ResampledGridForAResizedOutput) {
  Gen t;
  sLSParamsCropped crop = lsctest::DirectCrop();
  crop.outWidth = 1024, crop.outHeight = 768, crop.sameWidth = 0, crop.sameHeight = 0;
  crop.directWidth = 0, crop.directHeight = 0;
  t.g->GenerateLSParamFESCroppedImage(t.c.get(), &crop, false);
  EXPECT_EQ(t.g->ResampledStepX(), 1024 / 32 + 1);
  EXPECT_EQ(t.g->ResampledStepY(), 768 / 24 + 1);
  // Window 2048 wide over 1024 output: grid column j samples x = 2 x 33 j
  // channel pixels (ratio 2): column 0 is calibration column 0.
  sLSCChannelDesc const& d1 = t.c->desc[1];
  EXPECT_EQ(t.g->Resampled()[d1.offset + 0], Value(1, 0, 0));
  // x = 66 at j = 1: between columns 1 (64) and 2, 2/64 of the way.
  int const want = (Value(1, 0, 1) * 62 + Value(1, 0, 2) * 2) / 64;
  EXPECT_NEAR(t.g->Resampled()[d1.offset + 1], want, 1);
  // A profile from the resampled array spans the output with those steps.
  EXPECT_EQ(t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, t.p.get()), kCols);
  EXPECT_EQ(t.p->stepX, 33);
  EXPECT_EQ(t.p->extentX, 1024u);
}

// A calibration whose rows are padded past their columns: the resampled
// grid is written a row of columns at a time, and the profile reads it so.
TEST(CameraLensShading, PaddedCalibrationRowsResampleIntoAProfileOfTheSameGrid) {
  Gen t;
  uint32_t const stride = kCols + 4;
  std::memset(t.c->coeff, 0xFF, sizeof t.c->coeff);  // the padding
  for (int k = 0; k < 4; ++k) {
    sLSCChannelDesc& d = t.c->desc[k];
    d.pitch = static_cast<uint16_t>(stride * 2), d.offset = static_cast<uint16_t>(k * kRows * stride);
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint32_t c = 0; c < kCols; ++c) t.c->coeff[d.offset + r * stride + c] = Value(k, r, c);
  }
  ASSERT_EQ(CheckCalibration(t.c.get(), sizeof(sCIspCmdVelmorChLSCConfigure), false), nullptr);
  sLSParamsCropped crop = lsctest::DirectCrop();
  crop.outWidth = 1024, crop.outHeight = 768, crop.sameWidth = 0, crop.sameHeight = 0;
  crop.directWidth = 0, crop.directHeight = 0;
  t.g->GenerateLSParamFESCroppedImage(t.c.get(), &crop, false);
  // Row 1 of channel 1 from calibration row 1 (y = 33 x 2 = 66 of 64 per row).
  uint16_t const* re = t.g->Resampled();
  EXPECT_NEAR(re[t.c->desc[1].offset + kCols], (Value(1, 1, 0) * 62 + Value(1, 2, 0) * 2) / 64, 1);
  ASSERT_EQ(t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, t.p.get()), kCols);
  static constexpr int kChannelOfPlane[4] = {0, 3, 1, 2};
  for (int p = 0; p < 4; ++p)
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint32_t c = 0; c < kCols; ++c)
        ASSERT_EQ(t.p->plane[p][r * kCols + c], re[t.c->desc[kChannelOfPlane[p]].offset + r * kCols + c])
            << p << " " << r << " " << c;
}

// Normalisation by the divisor: whole groups of four columns form the
// product floor(2^29 / D) x value in single precision, the last column
// exactly. With D = 12000 the value 10815 gives 44739 x 10815 =
// 483852285 (7382 after the shift), 483852288 in single precision (7383).
TEST(CameraLensShading, NormalisedGroupsOfFourTakeTheSinglePrecisionProduct) {
  Gen t;
  for (int k = 0; k < 4; ++k) {
    sLSCChannelDesc const& d = t.c->desc[k];
    for (uint32_t i = 0; i < kCols * kRows; ++i) t.c->coeff[d.offset + i] = 10815;
  }
  t.c->coeff[t.c->desc[3].offset + 16] = 12000;  // the largest: D = 12000
  sLSParamsCropped const crop = lsctest::DirectCrop();
  t.g->GenerateLSProfile(t.c.get(), &crop, true, 1.0f, 256, false, t.p.get());
  EXPECT_EQ(t.p->divisor, 12000u);
  for (int p = 0; p < 4; ++p)
    for (uint32_t r = 0; r < kRows; ++r) {
      for (uint32_t c = 0; c < 16; ++c) ASSERT_EQ(t.p->plane[p][r * kCols + c], 7383) << p << " " << r << " " << c;
      if (p == 1 && r == 0) continue;
      EXPECT_EQ(t.p->plane[p][r * kCols + 16], 7382) << p << " " << r;
    }
  EXPECT_EQ(t.p->plane[1][16], (44739u * 12000u) >> 16);  // plane 1 is channel 3
}

// At half strength the whole groups of four columns take the factor in
// single precision, the last column the 12-bit fixed-point form.
TEST(CameraLensShading, HalfStrengthRowsInSinglePrecisionAndTheirRemainderInFixedPoint) {
  Gen t;
  sLSParamsCropped const crop = lsctest::DirectCrop();
  t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 128, false, t.p.get());
  static constexpr int kChannelOfPlane[4] = {0, 3, 1, 2};
  for (int p = 0; p < 4; ++p)
    for (uint32_t r = 0; r < kRows; ++r)
      for (uint32_t c = 0; c < kCols; ++c) {
        uint32_t const g0 = Value(0, r, c), v = Value(kChannelOfPlane[p], r, c);
        uint32_t want;
        if (c < 16) {
          float const f = 0.5f + 0.5f * 8192.0f / static_cast<float>(g0);
          want = static_cast<uint32_t>(f * static_cast<float>(v));
        } else {
          uint64_t const q = (128u * 4096 + ((1ull << 25) / g0) * 128) >> 8;
          want = static_cast<uint32_t>((q * v) >> 12);
        }
        ASSERT_EQ(t.p->plane[p][r * kCols + c], want) << p << " " << r << " " << c;
      }
}

// The divisor is the largest value times the headroom, rounded.
// A headroom that brings the divisor to 0: normalisation by it gives 0 in
// every cell.
TEST(CameraLensShading, AZeroDivisorNormalisesEveryValueToZero) {
  Gen t;
  sLSParamsCropped const crop = lsctest::DirectCrop();
  t.g->GenerateLSProfile(t.c.get(), &crop, true, 0.0f, 256, false, t.p.get());
  EXPECT_EQ(t.p->divisor, 0u);
  EXPECT_EQ(t.p->normalised, 1);
  for (auto const& plane : t.p->plane)
    for (uint32_t i = 0; i < kCols * kRows; ++i) ASSERT_EQ(plane[i], 0) << i;
}

TEST(CameraLensShading, TheDivisorRoundsTheLargestValueTimesTheHeadroom) {
  Gen t;
  sLSParamsCropped const crop = lsctest::DirectCrop();
  t.g->GenerateLSProfile(t.c.get(), &crop, true, 1.00006f, 256, false, t.p.get());
  uint32_t const largest = Value(3, 0, 0);  // 12492: 12492.75 + 0.5
  EXPECT_EQ(t.p->divisor, static_cast<uint32_t>(static_cast<float>(largest) * 1.00006f + 0.5f));
  EXPECT_EQ(t.p->divisor, largest + 1);
}

// An output wider than the calibration counts the crop's offset four times
// into the full width: 3600 + 4 x 100 = 4000 on a width of 1000 scales by 4.
TEST(CameraLensShading, TheFullWidthCountsTheCropOffsetFourTimes) {
  Gen t;
  t.c->width = 1000;
  sLSParamsCropped crop = lsctest::DirectCrop();
  crop.outWidth = crop.directWidth = 3600;
  crop.offsetX = 100;
  PrintCapture capture;
  t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, t.p.get());
  EXPECT_EQ(gPrinted.find("fullResWidth"), std::string::npos) << gPrinted;
  EXPECT_EQ(t.p->stepX, 256);
  EXPECT_EQ(t.p->startX, 400u);
}

// The resampled grid's positions: the crop offset in channel pixels (half
// the full-frame offset) and the scaled step rounded to the nearest pixel.
TEST(CameraLensShading, ResampledPositionsTakeHalfTheCropOffsetAndRound) {
  // Cell (1, 1): x = ((2048 x 33 + 512) >> 10) + 32 = 98, y = ((2246 x 30 + 512) >> 10) + 16 = 82, and
  // half the sensor window's start more.
  struct {
    uint32_t windowX, windowY, fx, fy;
  } const cases[] = {{0, 0, 98 - 64, 82 - 64}, {20, 12, 108 - 64, 88 - 64}};
  for (auto const& w : cases) {
    Gen t;
    sLSParamsCropped crop = lsctest::DirectCrop();
    crop.outWidth = 1024, crop.outHeight = 700, crop.sameWidth = 0, crop.sameHeight = 0;
    crop.directWidth = 0, crop.directHeight = 0;
    crop.offsetX = 64, crop.offsetY = 32;
    crop.windowX = w.windowX, crop.windowY = w.windowY;
    t.g->GenerateLSParamFESCroppedImage(t.c.get(), &crop, false);
    ASSERT_EQ(t.g->ResampledStepY(), 700 / 24 + 1);
    uint32_t const fx = w.fx, fy = w.fy;
    auto value = [&](int k) {
      int64_t const a = (int64_t{Value(k, 2, 1)} * (64 - fx) + int64_t{Value(k, 2, 2)} * fx) / 64;
      int64_t const b = (int64_t{Value(k, 1, 1)} * (64 - fx) + int64_t{Value(k, 1, 2)} * fx) / 64;
      return static_cast<uint16_t>((a * fy + b * (64 - fy)) / 64);
    };
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(t.g->Resampled()[t.c->desc[k].offset + kCols + 1], value(k)) << k << " " << w.windowX;
  }
}

// The flash record's one plane starts the coefficient array and its
// resampled plane starts the flash plane, whatever offset channel 0's
// descriptor carries.
TEST(CameraLensShading, TheFlashPlaneIsReadAndResampledFromTheArraysStart) {
  Gen t;
  sLSCChannelDesc const& d1 = t.c->desc[1];
  t.c->desc[0].offset = d1.offset;  // channel 1's grid, not the flash plane
  uint64_t const onePlane = sCIspCmdVelmorChLSCConfigure::kCoeffAt + kCols * kRows * 2;
  EXPECT_EQ(CheckCalibration(t.c.get(), onePlane, true), nullptr);
  t.c->desc[0].rows = kRows + 1;  // a row past the plane
  EXPECT_NE(CheckCalibration(t.c.get(), onePlane, true), nullptr);
  t.c->desc[0].rows = kRows;
  sLSParamsCropped crop = lsctest::DirectCrop();
  crop.outWidth = 1024, crop.outHeight = 768, crop.sameWidth = 0, crop.sameHeight = 0;
  t.g->GenerateLSParamFESCroppedImage_flash(t.c.get(), &crop, false);
  uint16_t const* flash = t.g->ResampledFlash();
  EXPECT_EQ(flash[0], Value(0, 0, 0));
  EXPECT_NEAR(flash[1], (Value(0, 0, 1) * 62 + Value(0, 0, 2) * 2) / 64, 1);
  EXPECT_NEAR(flash[kCols], (Value(0, 1, 0) * 62 + Value(0, 2, 0) * 2) / 64, 1);
  EXPECT_EQ(flash[d1.offset], 0);
}

// Both configurations enable the block and leave their last word alone.
TEST(CameraLensShading, ConfigurationsEnableTheBlockAndLeaveTheirLastWord) {
  Gen t;
  sLSParamsCropped const crop = lsctest::DirectCrop();
  t.g->SetLSParamFullImage(t.c.get(), false);
  t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, t.p.get());
  uLensShadingConfiguration full, fromProfile;
  std::memset(&full, 0xAB, sizeof full);
  std::memset(&fromProfile, 0xAB, sizeof fromProfile);
  t.g->GetLSParamsCroppedImage(t.c.get(), &crop, false, &full);
  auto table = std::make_unique<uint8_t[]>(sLensShadingMeta::kTableSize);
  t.g->GetLSParamsFromProfile(t.p.get(), &fromProfile, table.get());
  for (uLensShadingConfiguration const* c : {&full, &fromProfile}) {
    EXPECT_EQ(c->bytes[0], 1);
    EXPECT_EQ(c->bytes[35], 0);
    for (int i = 36; i < 40; ++i) EXPECT_EQ(c->bytes[i], 0xAB) << i;
  }
}

// Request 0 with split set: per cell by the largest plane when prefer-largest
// is set (type 3), else by the smallest (type 2).
TEST(CameraLensShading, RequestZeroWithSplitDividesEachCellByItsLargestOrSmallest) {
  Gen t;
  sLSParamsCropped const crop = lsctest::DirectCrop();
  t.g->GenerateLSProfile(t.c.get(), &crop, false, 1.0f, 256, false, t.p.get());
  auto const before = std::make_unique<sLensShadingProfile>(*t.p);
  auto table = std::make_unique<uint16_t[]>(lsc::kCells);
  struct Case {
    bool preferLargest;
    eLSCNormalizationType type;
    int unityPlane, channel;
  } const cases[] = {{true, kLSCNormCellMax, 1, 3}, {false, kLSCNormCellMin, 0, 0}};
  for (Case const& c : cases) {
    *t.p = *before;
    eLSCNormalizationType type = kLSCNormNone;
    CLensShading::NormalizeAdjustedProfile(t.p.get(), true, kLSNormByFlags, c.preferLargest, table.get(), &type);
    EXPECT_EQ(type, c.type) << c.preferLargest;
    EXPECT_EQ(t.p->plane[c.unityPlane][5], 8192) << c.preferLargest;
    EXPECT_EQ(table[5], Value(c.channel, 0, 5)) << c.preferLargest;
  }
}

}  // namespace
