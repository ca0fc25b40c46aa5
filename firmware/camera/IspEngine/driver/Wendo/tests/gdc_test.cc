// The distortion-correction computations: the warp core's radial table
// for a barrel lens, run through the core's program, moves every grid
// point to where an independent inverse of the lens model puts it; the
// table's shift rule; the passes, the valid rectangle, the radius table
// and the strength limit; records the computations cannot use.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend_fixture.h"
#include "camera/bes_warp_program.h"
#include "camera/isp_bes_proc_drv.h"

namespace {

using Bes = CISPBESProcDrvWendo;
using Warp = CBesWarpProgram;

using Stream = camera_backend_testing::WarpStream;

// A 4000 x 3000 sensor scaled to 2000 x 1500, a 1920 x 1080 final crop;
// the main model D = 100 k rho^2 (percent), rho in millimetres.
struct Lens {
  sGdcCfg cfg = {};
  sGdcMetaInfo meta = {};
  double k;
  explicit Lens(double barrel) : k(barrel) {
    cfg.pixelPitch = 1.0f;  // micrometres
    cfg.strength = 1.0f;
    cfg.a[9] = 100 * barrel;
    meta.sensorWidth = 4000;
    meta.sensorHeight = 3000;
    meta.cropWidth = 4000;
    meta.cropHeight = 3000;
    meta.outWidth1 = 2000;
    meta.outHeight1 = 1500;
    meta.crop2X = 40;
    meta.crop2Y = 210;
    meta.crop2Width = 1920;
    meta.crop2Height = 1080;
    meta.finalWidth = 1920;
    meta.finalHeight = 1080;
  }
  // The lens on a first-output radius: rho = 2 r x 0.001 mm, corrected
  // rho / (1 + k rho^2), back to first-output pixels.
  double Forward(double r) const {
    double const rho = r * 2 * 0.001;
    return rho / (1 + k * rho * rho) / (2 * 0.001);
  }
  // The radius the lens maps to `r`, by bisection.
  double Inverse(double r) const {
    double lo = 0, hi = 4 * r + 1;
    for (int i = 0; i < 200; ++i) {
      double const mid = (lo + hi) / 2;
      (Forward(mid) < r ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
  }
};

class CameraGdc : public camera_backend_testing::BackendTest {};

TEST_F(CameraGdc, TheWarpCoreUndoesTheLensAtEveryGridPoint) {
  WithTicks([&] {
    CIspHWRegConfigWendo job("job", nullptr, 1, 0);
    Bes bes("BES", nullptr, &job, nullptr);
    Lens lens(0.008);
    GDCHeader header[2];
    GDCTable table;
    ASSERT_EQ(bes.GetM3GDCParamters(&lens.cfg, &lens.meta, header, &table, 1), 0u);
    // The centre: the sensor's middle, halved.
    EXPECT_FLOAT_EQ(lens.meta.centreX, 999.75f);
    EXPECT_EQ(header[0].centreX16, 15996);
    EXPECT_EQ(header[0].centreY16, 11996);
    EXPECT_EQ(header[0].xScale, 8);
    std::vector<uint8_t> buffer(600);
    uint32_t size = 0;
    ASSERT_EQ(bes.SetGDCCpuBuffer(header, &table, &lens.meta, buffer.data(), 0, buffer.size(), &size, 0), 0u);
    Stream s;
    s.words.assign(size, 0);
    std::memcpy(s.words.data(), buffer.data(), size * 4);
    Warp warp(&Stream::Read, &Stream::Write, &s);
    warp.Command();
    for (uint32_t r = 0; r <= warp.t; ++r) warp.Row();
    ASSERT_EQ(warp.a, 60u);
    ASSERT_EQ(warp.t, 34u);
    ASSERT_EQ(s.points.size(), 35u * 61);
    double const cx = lens.meta.centreX, cy = lens.meta.centreY;
    double worst = 0;
    for (uint32_t r = 0; r <= 34; ++r)
      for (uint32_t i = 0; i <= 60; ++i) {
        double const x = 40.0 + 32 * i, y = 210.0 + 32 * r;
        double const d = std::hypot(x - cx, y - cy);
        double const f = d > 0 ? lens.Inverse(d) / d : 1;
        double const ex = cx + (x - cx) * f, ey = cy + (y - cy) * f;
        auto const [gx, gy] = s.points[r * 61 + i];
        double const err = std::fmax(std::fabs(gx / 16.0 - ex), std::fabs(gy / 16.0 - ey));
        worst = std::fmax(worst, err);
        ASSERT_LT(err, 0.25) << "row " << r << " point " << i << ": " << gx / 16.0 << "," << gy / 16.0 << " for "
                             << ex << "," << ey;
      }
    // The correction is real: far points moved by tens of pixels.
    double const corner = std::hypot(40 - cx, 210 - cy);
    EXPECT_GT(lens.Inverse(corner) - corner, 20.0);
    EXPECT_LT(worst, 0.25);
  });
}

TEST_F(CameraGdc, TableShiftPassesValidRectangleAndLimits) {
  WithTicks([&] {
    CIspHWRegConfigWendo job("job", nullptr, 1, 0);
    Bes bes("BES", nullptr, &job, nullptr);
    // No distortion: all offsets 0, table shift 19.
    Lens flat(0.0);
    GDCHeader header[2];
    GDCTable table;
    ASSERT_EQ(bes.GetM3GDCParamters(&flat.cfg, &flat.meta, header, &table, 1), 0u);
    EXPECT_EQ(header[0].tableShift, 19);
    for (int16_t v : table.v) ASSERT_EQ(v, 0);
    // The valid rectangle without distortion is the whole output.
    EXPECT_EQ(flat.meta.validX, 0u);
    EXPECT_EQ(flat.meta.validWidth, 1920u);
    // A strong barrel lens shrinks it symmetrically.
    Lens barrel(0.05);
    ASSERT_EQ(bes.GetM3GDCParamters(&barrel.cfg, &barrel.meta, header, &table, 2), 0u);
    EXPECT_GT(barrel.meta.validX, 0u);
    EXPECT_EQ(barrel.meta.validWidth, 1920u - 2 * barrel.meta.validX);
    EXPECT_EQ(barrel.meta.validX % 2, 0u);
    // Two passes: 960 + 960 with their overlap.
    EXPECT_EQ(barrel.meta.numPasses, 2u);
    EXPECT_EQ(barrel.meta.split[5], 960u);  // w2
    EXPECT_EQ(barrel.meta.split[4], 960u);  // w1
    EXPECT_EQ(barrel.meta.split[2], 128u);  // the overlap
    EXPECT_EQ(barrel.meta.pass[0].outputWidth, 992u);
    EXPECT_FLOAT_EQ(barrel.meta.pass[1].inputWidth, 32.0f + 960.0f);
    EXPECT_EQ(header[1].centreY16, header[0].centreY16);
    EXPECT_NE(header[1].centreX16, header[0].centreX16);
    // The radius table: the main model past the strength of 0.99.
    float und[256], dis[256];
    ASSERT_EQ(bes.GetGDCTable(&barrel.cfg, &barrel.meta, und, dis), 0u);
    EXPECT_EQ(und[0], 0.0f);
    EXPECT_GT(und[255], 1000.0f);
    EXPECT_LT(dis[255], und[255]);
    EXPECT_NEAR(dis[100], barrel.Forward(und[100]), 0.01);
    // Strength limits.
    float strength = 0;
    struct Case {
      uint32_t w, h;
      float strength;
    } const limits[] = {{2304, 1296, 0.75f}, {3840, 2160, 0.6f}, {4000, 3000, 0.5f}, {3300, 2000, 0.5f}, {3400, 2000, 0.6f}, {4000, 0, 0.5f}};
    for (Case const& c : limits) {
      sGdcMetaInfo m = {};
      m.outWidth1 = c.w;
      m.outHeight1 = c.h;
      ASSERT_EQ(bes.GetMaxGDCStrength(nullptr, &m, &strength), 0u);
      EXPECT_FLOAT_EQ(strength, c.strength) << c.w << "x" << c.h;
    }
    // Records the computations cannot use: refused, outputs zeroed.
    struct Bad {
      char const* what;
      void (*spoil)(Lens&);
    } const bad[] = {{"zero crop", [](Lens& l) { l.meta.cropWidth = 0; }},
                     {"zero first output", [](Lens& l) { l.meta.outHeight1 = 0; }},
                     {"zero final size", [](Lens& l) { l.meta.finalWidth = 0; }},
                     {"zero second crop", [](Lens& l) { l.meta.crop2Height = 0; }},
                     {"zero pixel pitch", [](Lens& l) { l.cfg.pixelPitch = 0; }}};
    for (Bad const& b : bad) {
      Lens l(0.008);
      b.spoil(l);
      header[0].centreX16 = 5;
      table.v[7] = 5;
      EXPECT_EQ(bes.GetM3GDCParamters(&l.cfg, &l.meta, header, &table, 1), Bes::kStatusRefused) << b.what;
      EXPECT_EQ(header[0].centreX16, 0) << b.what;
      EXPECT_EQ(table.v[7], 0) << b.what;
      EXPECT_EQ(bes.CalculateBesOutValidRect(&l.cfg, &l.meta), Bes::kStatusRefused) << b.what;
      EXPECT_EQ(bes.GetGDCTable(&l.cfg, &l.meta, und, dis), Bes::kStatusRefused) << b.what;
    }
    EXPECT_EQ(bes.GetM3GDCParamters(nullptr, &flat.meta, header, &table, 1), Bes::kStatusRefused);
    EXPECT_EQ(bes.GetMaxGDCStrength(nullptr, nullptr, &strength), Bes::kStatusRefused);
  });
}

// The shift of a table whose offsets all stay under one pixel (18); the
// two passes' split and the second header centred on its own input; the
// radius table's first-stage model below a strength of 0.99.
TEST_F(CameraGdc, ShiftUnderAPixelTwoPassesAndTheFirstStage) {
  WithTicks([&] {
    CIspHWRegConfigWendo job("job", nullptr, 1, 0);
    Bes bes("BES", nullptr, &job, nullptr);
    GDCHeader header[2] = {};
    GDCTable table = {};
    Lens faint(0.0001);
    ASSERT_EQ(bes.GetM3GDCParamters(&faint.cfg, &faint.meta, header, &table, 1), 0u);
    EXPECT_EQ(header[0].tableShift, 18);
    EXPECT_EQ(header[0].radiusShift, 18);  // samples 8 pixels apart
    int most = 0;
    for (int16_t v : table.v) most = std::max(most, std::abs(int{v}));
    EXPECT_GT(most, 1 << 13);
    EXPECT_LE(most, 1 << 14);
    // Sample 100 (800 pixels out) is offset to the lens's own inverse.
    EXPECT_NEAR(table.v[100] / 16384.0, faint.Inverse(800) - 800, 0.01);

    Lens barrel(0.05);
    ASSERT_EQ(bes.GetM3GDCParamters(&barrel.cfg, &barrel.meta, header, &table, 2), 0u);
    // 1920 wide in two halves of 960: the second input starts at
    // i2 - 960 + (128 - 32) = 96 and its centre 1920 - 960 - 128 + 40 = 872
    // pixels further left than the first's.
    uint32_t const split[6] = {960, 960, 128, 32, 960, 960};
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(barrel.meta.split[k], split[k]) << k;
    EXPECT_FLOAT_EQ(barrel.meta.pass[0].inputX, 40.0f);
    EXPECT_FLOAT_EQ(barrel.meta.pass[0].inputWidth, 992.0f);
    EXPECT_FLOAT_EQ(barrel.meta.pass[1].inputX, 96.0f);
    EXPECT_EQ(barrel.meta.pass[1].outputWidth, 992u);
    EXPECT_EQ(header[0].centreX16, 15996);
    EXPECT_EQ(header[1].centreX16, 2044);  // 16 x (999.75 - 872)
    // 1924 wide: the second half rounded up to a multiple of 4.
    sGdcMetaInfo uneven = barrel.meta;
    uneven.crop2Width = uneven.finalWidth = 1924;
    ASSERT_EQ(bes.CalculateScalerInfo(&uneven), 0u);
    EXPECT_EQ(uneven.split[5], 964u);
    EXPECT_EQ(uneven.split[4], 960u);

    // Strengths to 0.99: the first stage (A and B blended, with the
    // strength) and then the main model (without it).
    for (float const strength : {0.5f, 0.95f}) {
      Lens soft(0.05);
      soft.cfg.strength = strength;
      soft.cfg.blend = 0.5f;
      soft.cfg.a[1] = 100 * 0.02;
      soft.cfg.b[1] = 100 * 0.04;
      auto expected = [strength](double r) {
        double const rho = r * 0.002, first = rho / (1 + strength * (0.02 + 0.5 * 0.04) * rho * rho);
        return first / (1 + 0.05 * first * first) / 0.002;
      };
      float und[256] = {}, dis[256] = {};
      ASSERT_EQ(bes.GetGDCTable(&soft.cfg, &soft.meta, und, dis), 0u);
      // The sensor's corners reach 1250.3 pixels from the centre: steps of 5.
      EXPECT_EQ(und[1], 5.0f);
      for (int k : {50, 150, 255}) EXPECT_NEAR(dis[k], expected(und[k]), 0.01) << strength << " " << k;
    }
  });
}

// A sensor crop reaching past the sensor's right edge: the radial limit is
// the farthest corner of the sensor or of the crop (not a corner made of
// the crop's column and the sensor's row), and past it every offset is the
// first outside sample's. A centre far to the right: the valid rectangle's
// margins stop at half the output instead of wrapping its width.
TEST_F(CameraGdc, TheRadialLimitAndTheValidRectangleAtTheirEdges) {
  WithTicks([&] {
    CIspHWRegConfigWendo job("job", nullptr, 1, 0);
    Bes bes("BES", nullptr, &job, nullptr);
    GDCHeader header = {};
    GDCTable table = {};
    Lens wide(0.05);
    wide.meta.cropX = 1000;
    wide.meta.cropY = 1000;
    wide.meta.cropHeight = 1000;
    wide.meta.outHeight1 = 500;
    wide.meta.crop2X = wide.meta.crop2Y = 0;
    wide.meta.crop2Width = wide.meta.finalWidth = 2000;
    wide.meta.crop2Height = wide.meta.finalHeight = 500;
    ASSERT_EQ(bes.CalculateM3GDCParamters(&wide.cfg, &wide.meta, &header, &table), 0u);
    ASSERT_EQ(header.radiusShift, 18);  // samples 8 first-output pixels apart
    double limit = 0;
    for (double x : {0.0, 4000.0})
      for (double y : {0.0, 3000.0}) limit = std::fmax(limit, std::hypot(x - 1999.5, y - 1499.5));
    for (double x : {1000.0, 5000.0})
      for (double y : {1000.0, 2000.0}) limit = std::fmax(limit, std::hypot(x - 1999.5, y - 1499.5));
    int first = 0;
    while (16.0 * first <= limit) ++first;  // sensor pixels: 2 per first-output pixel
    ASSERT_EQ(first, 191);
    double const offset = 8.0 * first - wide.Forward(8.0 * first);
    for (int k : {200, 230, 255})
      EXPECT_NEAR(table.v[k], offset * std::ldexp(1.0, header.tableShift - 4), 1.0) << k;

    Lens right(0.5);
    right.cfg.centreOffsetX = 1.6f;  // 1600 sensor pixels right of the middle
    ASSERT_EQ(bes.CalculateBesOutValidRect(&right.cfg, &right.meta), 0u);
    EXPECT_EQ(right.meta.validX, 960u);
    EXPECT_EQ(right.meta.validWidth, 0u);
    EXPECT_EQ(2 * right.meta.validY + right.meta.validHeight, 1080u);
  });
}

}  // namespace
