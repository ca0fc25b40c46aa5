// The geometry library against a small reference of its own: plain 3 x 3
// matrices and a pinhole camera with the analytic radial model the
// synthetic calibrations sample, for two calibrations.
#include "pde/depth_geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "depth_fixture.h"
#include "pde/regs_update_impl.h"

namespace {

using pde::testing::CalibrationSetup;
using V3 = std::array<double, 3>;

// ---- The reference: a camera as plain numbers -----------------------------

struct RefCam {
  double f, p, cx, cy;  // focal, pitch, principal point (physical)
  double R[9], t[3];
  double k1;  // 0: no distortion
};

RefCam FromModel(CamParams const& c, double k1) {
  RefCam r{c.focalLength, c.pixelPitch, c.principalX, c.principalY, {}, {}, k1};
  for (int i = 0; i < 9; ++i) r.R[i] = c.rotation[i];
  for (int i = 0; i < 3; ++i) r.t[i] = c.position[i];
  return r;
}

// Pixel of a common-frame point: Xc = Rᵀ(X − t), pinhole, then r_d = r(1 + k r²).
std::array<double, 2> Project(RefCam const& c, V3 X, bool distort) {
  double d[3] = {X[0] - c.t[0], X[1] - c.t[1], X[2] - c.t[2]};
  double q[3];
  for (int i = 0; i < 3; ++i) q[i] = c.R[i] * d[0] + c.R[3 + i] * d[1] + c.R[6 + i] * d[2];
  double x = c.f * q[0] / q[2], y = c.f * q[1] / q[2];
  if (distort) {
    double r2 = x * x + y * y;
    x *= 1 + c.k1 * r2;
    y *= 1 + c.k1 * r2;
  }
  return {(c.cx + x) / c.p, (c.cy + y) / c.p};
}

// A point of the plane n·X = d seen by camera c along its pixel (u, v)
// (no distortion): the ray from the centre, cut with the plane.
V3 OnPlane(RefCam const& c, double u, double v, V3 n, double d) {
  double ray[3] = {(c.p * u - c.cx) / c.f, (c.p * v - c.cy) / c.f, 1};
  double w[3];
  for (int i = 0; i < 3; ++i) w[i] = c.R[3 * i] * ray[0] + c.R[3 * i + 1] * ray[1] + c.R[3 * i + 2] * ray[2];
  double lambda = (d - (n[0] * c.t[0] + n[1] * c.t[1] + n[2] * c.t[2])) / (n[0] * w[0] + n[1] * w[1] + n[2] * w[2]);
  return {c.t[0] + lambda * w[0], c.t[1] + lambda * w[1], c.t[2] + lambda * w[2]};
}

std::array<double, 2> Apply(Mat3 const& H, double u, double v) {
  double x = H[0] * u + H[1] * v + H[2], y = H[3] * u + H[4] * v + H[5], w = H[6] * u + H[7] * v + H[8];
  return {x / w, y / w};
}

// ---- Working models of both synthetic calibrations -------------------------

using pde::testing::ModelRig;
using pde::testing::kCalibrations;

TEST(DepthGeometry, PlaneHomographiesMatchTheReference) {
  for (auto const& c : kCalibrations) {
    SCOPED_TRACE(c.name);
    ModelRig rig(c.setup(), 2);
    ASSERT_EQ(rig.Models(), 0);
    CamParams const& a = rig.impl->cam0;
    CamParams const& b = rig.impl->cam1Posed;
    RefCam ra = FromModel(a, 0), rb = FromModel(b, 0);
    struct { V3 n; double d; } const planes[] = {{{0, 0, 1}, 200}, {{0, 0, 1}, 5000}, {{0.1, -0.05, 0.99373}, 650}};
    for (auto const& pl : planes) {
      Mat3 H{};
      Normal3 n{{pl.n[0], pl.n[1], pl.n[2]}};
      ASSERT_EQ(RegsUpdate_calcHomographyCoefficients(a, b, n, pl.d, H), 0);
      EXPECT_DOUBLE_EQ(H[8], 1.0);
      for (double u : {0.0, 255.5, 511.0}) {
        for (double v : {0.0, 191.0, 383.0}) {
          V3 X = OnPlane(ra, u, v, pl.n, pl.d);
          auto expect = Project(rb, X, false);
          auto got = Apply(H, u, v);
          EXPECT_NEAR(got[0], expect[0], 1e-6) << u << "," << v;
          EXPECT_NEAR(got[1], expect[1], 1e-6) << u << "," << v;
        }
      }
    }
  }
}

TEST(DepthGeometry, FundamentalMatrixHoldsForCorrespondingPixels) {
  for (auto const& c : kCalibrations) {
    SCOPED_TRACE(c.name);
    ModelRig rig(c.setup(), 2);
    ASSERT_EQ(rig.Models(), 0);
    CamParams const& a = rig.impl->cam0;
    CamParams const& b = rig.impl->cam1Posed;
    RefCam ra = FromModel(a, 0), rb = FromModel(b, 0);
    Mat3 F{};
    ASSERT_EQ(RegsUpdate_CalcFundamentalMatrix(a, b, F), 0);
    double norm = 0;
    for (int k = 0; k < 9; ++k) norm = std::fmax(norm, std::fabs(F[k]));
    for (V3 X : {V3{10, 20, 300}, V3{-80, 35, 900}, V3{150, -60, 2500}, V3{0, 0, 450}}) {
      auto pa = Project(ra, X, false), pb = Project(rb, X, false);
      double l[3];
      for (int i = 0; i < 3; ++i) l[i] = F[3 * i] * pa[0] + F[3 * i + 1] * pa[1] + F[3 * i + 2];
      double e = pb[0] * l[0] + pb[1] * l[1] + l[2];
      EXPECT_NEAR(e / norm, 0.0, 1e-9);
    }
  }
}

TEST(DepthGeometry, PixelTransferThroughBothDistortionModels) {
  for (auto const& c : kCalibrations) {
    SCOPED_TRACE(c.name);
    ModelRig rig(c.setup(), 0);
    ASSERT_EQ(rig.Models(), 0);  // scale 1.0: the working pitch is the record's
    CamParams const& a = rig.impl->cam0;
    CamParams const& b = rig.impl->cam1;
    RefCam ra = FromModel(a, rig.setup.rec3.k1), rb = FromModel(b, rig.setup.rec1.k1);
    for (double d : {300.0, 1200.0}) {
      for (V3 dir : {V3{0.05, 0.02, 1}, V3{-0.2, 0.15, 1}, V3{0.25, -0.18, 1}}) {
        V3 X = {dir[0] * d, dir[1] * d, d};
        auto pa = Project(ra, X, true), pb = Project(rb, X, true);
        double u, v;
        Normal3 n{{0, 0, 1}};
        ASSERT_EQ(RegsUpdate_ApplyHomographyBetweenCams(d, n, a, b, pa[0], pa[1], u, v), 0);
        EXPECT_NEAR(u, pb[0], 2e-3);
        EXPECT_NEAR(v, pb[1], 2e-3);
      }
    }
    // From a camera to itself any plane gives the input back.
    double u, v;
    Normal3 n{{0, 0, 1}};
    RegsUpdate_ApplyHomographyBetweenCams(777.0, n, a, a, 100.25, 300.5, u, v);
    EXPECT_NEAR(u, 100.25, 1e-6);
    EXPECT_NEAR(v, 300.5, 1e-6);
  }
}

TEST(DepthGeometry, EqualPositionsGiveOneHomographyForEveryDistance) {
  ModelRig rig(pde::testing::CalibrationA(), 2);
    ASSERT_EQ(rig.Models(), 0);
  CamParams a = rig.impl->cam0, b = rig.impl->cam1Posed;
  for (int i = 0; i < 3; ++i) b.position[i] = a.position[i];
  Mat3 H1{}, H2{};
  RegsUpdate_calcHomographyCoefficients(a, b, 100.0, H1);
  RegsUpdate_calcHomographyCoefficients(a, b, 9000.0, H2);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(H1[k], H2[k], 1e-12);
}

TEST(DepthGeometry, RectifiedPairHasAZeroDiagonalFundamental) {
  CamParams a{};
  a.focalLength = 2.0, a.pixelPitch = 0.002, a.principalX = 0.64, a.principalY = 0.48;
  for (int k = 0; k < 9; ++k) a.rotation[k] = k % 4 == 0 ? 1 : 0;
  CamParams b = a;
  b.position[0] = 50;
  Mat3 F{};
  RegsUpdate_CalcFundamentalMatrix(a, b, F);
  EXPECT_EQ(F[0], 0.0);
  EXPECT_EQ(F[4], 0.0);
  EXPECT_EQ(F[8], 0.0);
  double pa[3] = {100, 240, 1}, pb[3] = {37.5, 240, 1};
  double e = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) e += pb[i] * F[3 * i + j] * pa[j];
  }
  EXPECT_EQ(e, 0.0);
}

// ---- Interpolation and radius mapping ----------------------------------------

TEST(DepthGeometry, InterpolationCases) {
  double x[4] = {0, 1, 2, 4}, y[4] = {0, 10, 30, 50};
  struct { double q; double expect; } const rows[] = {
      {0.5, 5}, {1.0, 10}, {3.0, 40}, {5.0, 60}, {-1.0, -10}, {4.0, 50},
  };
  for (auto const& row : rows) {
    uint32_t seg = 0;
    EXPECT_DOUBLE_EQ(pde::InterpOne(x, y, 4, row.q, false, false, &seg), row.expect) << row.q;
  }
  // A long table takes the binary search; ascending queries restart at the
  // segment found before.
  double lx[256], ly[256];
  for (int i = 0; i < 256; ++i) lx[i] = i, ly[i] = 2.0 * i;
  uint32_t seg = 0;
  for (double q : {0.25, 17.5, 17.75, 200.0, 254.5, 300.0}) {
    EXPECT_DOUBLE_EQ(pde::InterpOne(lx, ly, 256, q, true, false, &seg), 2 * q) << q;
  }
  // Uniform tables find the segment by division.
  seg = 0;
  EXPECT_DOUBLE_EQ(pde::InterpOne(lx, ly, 256, 99.5, false, true, &seg), 199.0);
  EXPECT_EQ(seg, 99u);
  // A first step so short that the quotient saturates takes the last
  // segment, not the first.
  double sx[4] = {0, 1e-300, 1, 2}, sy[4] = {0, 0, 10, 20};
  seg = 0;
  EXPECT_DOUBLE_EQ(pde::InterpOne(sx, sy, 4, 1.5, false, true, &seg), 15.0);
  EXPECT_EQ(seg, 2u);
}

TEST(DepthGeometry, RadiusMappingCases) {
  double ideal[3] = {0, 1, 2}, distorted[3] = {0, 1.1, 2.4};
  double xo, yo;
  // The principal point stays where it is, both ways.
  pde::MapRadius(0, 0, 0, distorted, ideal, 3, false, false, false, false, nullptr, &xo, &yo);
  EXPECT_EQ(xo, 0.0);
  EXPECT_EQ(yo, 0.0);
  pde::MapRadius(0, 0, 0, distorted, ideal, 3, false, true, false, false, nullptr, &xo, &yo);
  EXPECT_EQ(xo, 0.0);
  // Radius 0.5 along (0.6, 0.8): distorted 0.55.
  pde::MapRadius(0.3, 0.4, 0, distorted, ideal, 3, false, false, false, false, nullptr, &xo, &yo);
  EXPECT_NEAR(xo, 0.33, 1e-12);
  EXPECT_NEAR(yo, 0.44, 1e-12);
  // Clamped at 1.0: the point keeps its radius 3 direction, scaled by 1.1.
  pde::MapRadius(3.0, 0, 1.0, distorted, ideal, 3, true, false, false, false, nullptr, &xo, &yo);
  EXPECT_NEAR(xo, 3.3, 1e-12);
  // The identity model of two entries maps every radius to itself, also past 1.
  double id[2] = {0, 1};
  pde::MapRadius(3.0, 4.0, 0, id, id, 2, false, true, false, false, nullptr, &xo, &yo);
  EXPECT_DOUBLE_EQ(xo, 3.0);
  EXPECT_DOUBLE_EQ(yo, 4.0);
}

// The row-vector entry points on caller storage: the radius mapping's two
// output rows at the output's own column count, the sorted search that takes
// no shortcut for uniform tables, the reshaped interpolation output and the
// matrix product's shortcuts.
TEST(DepthGeometry, MatrixEntryPoints) {
  double ideal[4] = {0, 1, 4, 5}, distorted[4] = {0, 2, 5, 9};
  double pts[6] = {0, 0.3, 2.5, 0, 0.4, 0};  // (0, 0), (0.3, 0.4), (2.5, 0)
  DynMatrix p(pts, 2, 3);
  double outData[8] = {};
  for (double& o : outData) o = -7;
  DynMatrix out(outData, 2, 4);  // one spare column
  // Radius 2.5 lies in segment 1 (y = r + 1); dividing by the first step
  // would take segment 2 (-1).
  for (bool uniform : {false, true}) {
    SCOPED_TRACE(uniform);
    ASSERT_EQ(RegsUpdate_MapRadii(p, 0.0, distorted, ideal, 4, out, false, false, true, uniform), 0);
    EXPECT_EQ(outData[0], 0.0);
    EXPECT_EQ(outData[4], 0.0);
    EXPECT_DOUBLE_EQ(outData[1], 0.6);
    EXPECT_DOUBLE_EQ(outData[5], 0.8);
    EXPECT_DOUBLE_EQ(outData[2], 3.5);
    EXPECT_EQ(outData[6], 0.0);
    EXPECT_EQ(outData[3], -7.0);
    EXPECT_EQ(outData[7], -7.0);
  }
  // Unordered queries with the uniform shortcut do divide.
  ASSERT_EQ(RegsUpdate_MapRadii(p, 0.0, distorted, ideal, 4, out, false, false, false, true), 0);
  EXPECT_DOUBLE_EQ(outData[2], -1.0);
  // Back again, clamped at 1.0: (2.5, 0) is mapped as radius 1 (0.5 / 1).
  double bp[6] = {0, 0.6, 2.5, 0, 0.8, 0};
  DynMatrix back(bp, 2, 3);
  ASSERT_EQ(RegsUpdate_MapRadii(back, 1.0, distorted, ideal, 4, out, true, true, false, false), 0);
  EXPECT_DOUBLE_EQ(outData[1], 0.3);
  EXPECT_DOUBLE_EQ(outData[5], 0.4);
  EXPECT_DOUBLE_EQ(outData[2], 1.25);
  EXPECT_EQ(outData[0], 0.0);

  // Interpolation: the output is reshaped to 1 x N; below the first and
  // above the last entry the end segments extrapolate.
  DynMatrix x(ideal, 1, 4), y(distorted, 1, 4);
  double qs[4] = {-1, 0.5, 4.5, 6};
  DynMatrix q(qs, 1, 4);
  double res[6] = {};
  struct { bool sorted; bool uniform; double expect[4]; } const rows[] = {
      {true, false, {-2, 1, 7, 13}}, {false, false, {-2, 1, 7, 13}}, {false, true, {-2, 1, 7, 13}}};
  for (auto const& row : rows) {
    DynMatrix o(res, 2, 3);
    if (row.sorted) {
      ASSERT_EQ(RegsUpdate_InterpSorted(x, y, q, o), 0);
    } else {
      ASSERT_EQ(RegsUpdate_Interp(x, y, q, o, row.uniform), 0);
    }
    EXPECT_EQ(o.rows, 1u);
    EXPECT_EQ(o.columns, 4u);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(res[i], row.expect[i]) << row.sorted << row.uniform << i;
  }

  // An output smaller than the queries (empty, owning, or a view of a
  // shorter array) is given storage of its own for all of them.
  for (bool owning : {false, true}) {
    DynMatrix o;
    if (owning) {
      o.data = new double[1];
      o.rows = o.columns = 1;
      o.ownsData = true;
    }
    ASSERT_EQ(RegsUpdate_Interp(x, y, q, o, false), 0);
    ASSERT_TRUE(o.ownsData) << owning;
    ASSERT_EQ(o.rows, 1u);
    ASSERT_EQ(o.columns, 4u);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(o.data[i], rows[0].expect[i]) << owning << i;
  }
  double two[2] = {};
  DynMatrix view(two, 1, 2);
  ASSERT_EQ(RegsUpdate_InterpSorted(x, y, q, view), 0);
  EXPECT_NE(view.data, two);
  ASSERT_EQ(view.columns, 4u);
  EXPECT_DOUBLE_EQ(view.data[3], 13.0);

  // Matrix product: 1 x 1 on either side scales, else rows(A) x columns(B),
  // each into a new matrix that owns its storage.
  double s3[1] = {3}, a23[6] = {1, 2, 3, 4, 5, 6}, b32[6] = {1, 0, 0, 1, 1, 1};
  DynMatrix s(s3, 1, 1), a(a23, 2, 3), b(b32, 3, 2), r13(a23, 1, 3), c31(b32 + 3, 3, 1);
  struct { DynMatrix const* a; DynMatrix const* b; uint32_t rows, columns; double expect[9]; } const products[] = {
      {&s, &a, 2, 3, {3, 6, 9, 12, 15, 18}},
      {&a, &s, 2, 3, {3, 6, 9, 12, 15, 18}},
      {&a, &b, 2, 2, {4, 5, 10, 11}},
      {&b, &a, 3, 3, {1, 2, 3, 4, 5, 6, 5, 7, 9}},
      {&r13, &c31, 1, 1, {6}},
  };
  for (auto const& row : products) {
    DynMatrix m = RegsUpdate_MatMul(*row.a, *row.b);
    EXPECT_TRUE(m.ownsData);
    EXPECT_NE(m.data, row.a->data);
    EXPECT_NE(m.data, row.b->data);
    ASSERT_EQ(m.rows, row.rows);
    ASSERT_EQ(m.columns, row.columns);
    for (uint32_t k = 0; k < m.rows * m.columns; ++k) EXPECT_EQ(m.data[k], row.expect[k]) << k;
  }
  EXPECT_EQ(a23[0], 1.0);
  // No inner dimension: all zero; no rows: no storage at all.
  DynMatrix a20(a23, 2, 0), b02(b32, 0, 2);
  DynMatrix z = RegsUpdate_MatMul(a20, b02);
  ASSERT_EQ(z.rows, 2u);
  ASSERT_EQ(z.columns, 2u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(z.data[k], 0.0) << k;
  DynMatrix none = RegsUpdate_MatMul(b02, a20);
  EXPECT_EQ(none.rows, 0u);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_FALSE(none.ownsData);
}

// Projection of several points at once through an identity lens table: the
// centre subtracted from every column, the principal point added back.
TEST(DepthGeometry, ProjectPointsColumnByColumn) {
  double id[2] = {0, 1};
  CamParams cam{};
  cam.focalLength = 2.0, cam.pixelPitch = 0.002, cam.principalX = 0.64, cam.principalY = 0.48;
  cam.lutSize = 2, cam.idealRadii = id, cam.distortedRadii = id;
  // Camera axes x -> common y, y -> common -x: R = [[0, -1, 0], [1, 0, 0], [0, 0, 1]].
  double const rot[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) cam.rotation[k] = rot[k];
  cam.position[0] = 5, cam.position[1] = -2, cam.position[2] = 10;
  // Camera coordinates (0, 0, 100), (10, -5, 100), (-20, 40, 200).
  double P[9] = {5, 5 + 5, 5 - 40, -2, -2 + 10, -2 - 20, 110, 110, 210};
  DynMatrix pts(P, 3, 3);
  double ud[3] = {}, vd[3] = {};
  DynMatrix u(ud, 1, 3), v(vd, 1, 3);
  ASSERT_EQ(RegsUpdate_ProjectPoints(cam, pts, u, v), 0);
  double const eu[3] = {320, 420, 220}, ev[3] = {240, 190, 440};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(ud[i], eu[i], 1e-9) << i;
    EXPECT_NEAR(vd[i], ev[i], 1e-9) << i;
  }
}

// ---- The radial correction table -------------------------------------------

struct Lut {
  double data[400];
  DynMatrix m{data, 1, 400};
};

TEST(RadialTable, CodesOfTheDscLayoutWorkedByHand) {
  // 316 entries, b 12, p 4, q 2: 64 fine entries at codes 0, 256, ...,
  // 16128, then 252 coarse ones at 16384, 20480, ..., 1044480. With a model
  // r_d = r (1 + k r²) and a table indexed by distorted radius, entry i is
  // r_ideal(r_i) / r_i − 1 where r_i = pitch · √(c_i · 2^10 / S).
  pde::testing::RecordSetup rec{0.0028, 2.25, 0, 0, 0.015, 2.0};
  double ideal[256], distorted[256];
  for (int i = 0; i < 256; ++i) ideal[i] = 2.0 * i / 255, distorted[i] = pde::testing::Distort(rec, ideal[i]);
  Lut lut;
  double S = 0;
  RegsUpdate_buildLUTForDUC1100(256, ideal, distorted, 316, 12, 0.0028, 0, -1.0, 0.7, 0, 0, 10, true, &S, 4, 2,
                                1040384, lut.m);
  // rMax = 2 (1 + 0.015 · 4) = 2.12 → 757.142857 pixels; S = floor(1040384 / 757.142857² · 1024) = 1858.
  EXPECT_EQ(S, 1858.0);
  EXPECT_EQ(lut.m.columns, 316u);
  auto code = [](uint32_t i) { return i < 64 ? i * 256 : 16384 + (i - 64) * 4096; };
  EXPECT_EQ(code(63), 16128u);
  EXPECT_EQ(code(315), 1044480u);
  for (uint32_t i : {0u, 1u, 63u, 64u, 65u, 200u, 315u}) {
    double r = 0.0028 * std::sqrt(code(i) * 1024.0 / S);
    double expect = 0.0;  // entry 0: radius 0, factor 1, minus 1
    if (i > 0) {
      double rc = std::fmin(r, 2.12);
      double ri = rc;  // invert r (1 + k r²) = rc by Newton
      for (int it = 0; it < 30; ++it) ri -= (ri * (1 + 0.015 * ri * ri) - rc) / (1 + 0.045 * ri * ri);
      expect = ri / rc - 1.0;
    }
    EXPECT_NEAR(lut.data[i], expect, 2e-6) << i;
  }
  // Past rMax every entry holds the factor at rMax.
  EXPECT_NEAR(lut.data[314], lut.data[315], 1e-12);
}

TEST(RadialTable, DegenerateModelsAndTheClamp) {
  Lut lut;
  double S = -1;
  RegsUpdate_buildLUTForDUC1100(0, nullptr, nullptr, 64, 14, 0.003, 15, 0.5, 0.7, 0, 0, 11, true, &S, 1, 1, 0, lut.m);
  EXPECT_EQ(S, 0.0);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(lut.data[i], 0.0);
  double id[2] = {0, 1};
  RegsUpdate_buildLUTForDUC1100(2, id, id, 76, 14, 0.003, 19, -1.0, 0.7, 0, 0, 10, true, &S, 2, 2, 0, lut.m);
  EXPECT_EQ(S, 1024.0);
  for (int i = 0; i < 76; ++i) ASSERT_EQ(lut.data[i], 0.0);
  // A strong model is clamped to ±0.7; entry 0 is 1 + offset, clamped.
  double ideal[3] = {0, 1, 2}, distorted[3] = {0, 3, 8};
  RegsUpdate_buildLUTForDUC1100(3, ideal, distorted, 64, 14, 0.01, 15, 0.0, 0.7, 0, 0, 11, false, &S, 1, 1, 0, lut.m);
  for (int i = 0; i < 64; ++i) {
    ASSERT_LE(lut.data[i], 0.7);
    ASSERT_GE(lut.data[i], -0.7);
  }
  EXPECT_EQ(lut.data[0], 0.7);
}

}  // namespace
