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

}  // namespace
