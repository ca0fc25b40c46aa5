// The plant identifications' arithmetic: the peaks and the log-decrement
// damping of a sampled second-order step response against its closed form,
// a first peak at the response's first sample, the spectral read-out with
// and without a sign change of the real part, and the stage surface's
// least-squares fit.
#include "camera/lens_plant_ident.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/lens_ctrl_drv.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The unit step response of a second-order plant (f0, Q), sampled at 1 kHz,
// from 0 to `height` (1/256 units): A[0] = 0, A[i] = y(i ms).
std::vector<int32_t> Step(double f0, double q, double height) {
  double const zeta = 0.5 / q, w = 2 * kPi * f0, wd = w * std::sqrt(1 - zeta * zeta);
  std::vector<int32_t> a(401);
  for (int i = 0; i < 401; ++i) {
    double const t = i * 0.001;
    double const y = 1 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t));
    a[i] = static_cast<int32_t>(std::lround(height * y));
  }
  return a;
}

TEST(CameraLensPlantIdent, ThePeaksDampingAndPeriod) {
  struct {
    double f0, q;
  } const cases[] = {{70, 15}, {40, 8}, {110, 20}};
  for (auto const& k : cases) {
    std::vector<int32_t> const a = Step(k.f0, k.q, 3200);
    plant_ident::sPeaks const p = plant_ident::Peaks(a.data(), int(a.size()), 3200);
    double const zeta = 0.5 / k.q;
    EXPECT_NEAR(p.zeta, zeta, 0.15 * zeta) << k.f0;  // the sampled peaks' vertices
    double const period = 1000.0 / (k.f0 * std::sqrt(1 - zeta * zeta));
    EXPECT_NEAR(p.period, period, 0.03 * period) << k.f0;
  }
}

TEST(CameraLensPlantIdent, AFirstPeakAtTheFirstSampleIsItsOwnVertex) {
  // A response that only falls: the largest of the first 64 samples is the
  // first; it has no left neighbour.
  std::vector<int32_t> a(401);
  for (int i = 0; i < 401; ++i) a[i] = 5000 - 10 * i;
  plant_ident::sPeaks const p = plant_ident::Peaks(a.data(), int(a.size()), 1000);
  EXPECT_EQ(p.k1, 0);
  EXPECT_FLOAT_EQ(p.x1, 0.0f);
  EXPECT_FLOAT_EQ(p.y1, 5000.0f / 256);
}

TEST(CameraLensPlantIdent, TheResonanceWhereTheRealPartChangesSign) {
  // The increments of a 70 Hz, Q 15 response, normalised as the
  // calibrations do (1 minus the level: falling), read 70 Hz near the
  // centre; a flat response has no sign change.
  std::vector<int32_t> const a = Step(70, 15, 3200);
  std::vector<float> d(398);
  for (int i = 0; i < 398; ++i) d[i] = -float(a[i + 2] - a[i + 1]) / 3200.0f;
  plant_ident::sResonance const r = plant_ident::Refine(d.data(), 398, 1.0f, int(68 * 4.096), 30);
  ASSERT_TRUE(r.found);
  EXPECT_NEAR(r.f, 70.0f, 1.0f);  // the grid's quarter hertz and the one-sample shift of the phase
  EXPECT_NEAR(r.q, 15.0f, 1.5f);
  std::vector<float> flat(398, 0.0f);
  EXPECT_FALSE(plant_ident::Refine(flat.data(), 398, 1.0f, 286, 30).found);
}

}  // namespace

namespace {

TEST(CameraLensPlantIdent, TheSurfaceFitAndARankTooLow) {
  // Nine points of a known surface come back; points on a line leave the
  // surface undetermined: coefficients 0 and 1.
  double const c[6] = {3.0, 0.01, 1e-4, -0.02, 5e-5, -1e-4};
  double const px[9] = {0, 85, 60, 0, -60, -85, -60, 0, 60}, py[9] = {0, 0, 60, 85, 60, 0, -60, -85, -60};
  double z[9];
  for (int i = 0; i < 9; ++i)
    z[i] = c[0] + c[1] * px[i] + c[2] * px[i] * px[i] + c[3] * py[i] + c[4] * px[i] * py[i] + c[5] * py[i] * py[i];
  double got[6] = {};
  ASSERT_EQ(CLensCtrlDrv::SurfaceFit(px, py, z, got), 0);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], c[k], 1e-9 + 1e-6 * std::fabs(c[k])) << k;
  double const line[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(CLensCtrlDrv::SurfaceFit(line, line, z, got), 1);
  for (double v : got) EXPECT_EQ(v, 0.0);
}

}  // namespace
