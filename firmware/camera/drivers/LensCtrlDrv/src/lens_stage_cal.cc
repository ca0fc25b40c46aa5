// The stabilisation stage's calibrations of lens commands 49-50 and 53-56:
// each axis identified as a second-order plant (a 50 um step on both axes,
// its spectrum, a 10 Hz circle for the gains), the focus reading's
// dependence on the stage position at two heights, and the four mechanical
// end stops found by ramping each axis until the drive saturates.
#include <cmath>
#include <cstring>

#include "camera/auto_focus_device.h"
#include "camera/image_sensor.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/lens_plant_ident.h"
#include "camera/lens_service.h"
#include "camera/nvm_records.h"
#include "pde/svd_os.h"
#include "rtxc/rtxc.h"
#include "lens_bytes.h"

using lens_bytes::Get;
using lens_bytes::Put;

namespace {


constexpr double kTwoPi = 6.283185307179586;

// The step responses of both axes.
struct sStageWork {
  int32_t a[2][401];
  float h[399], d[398];
};

}  // namespace

// Needs ois to be set; only the two drive pointers may be null.
void CLensCtrlDrv::StageRead(int32_t* x, int32_t* y, int16_t* driveX, int16_t* driveY) {
  short rx = 0, ry = 0, w = 0, e = 0;
  ois->OisGetRawSensorMeasurement(&rx, &ry, true, &w, &e);
  int px = 0, py = 0;
  ois->OisGetPosition(&px, &py, false);
  short dx = 0, dy = 0;
  ois->OisGetRawActuatorValue(&dx, &dy);
  *x = px, *y = py;
  if (driveX) *driveX = dx;
  if (driveY) *driveY = dy;
}

// Ends a calibration disturbed by movement: the partial record is wiped, flag 0x80 alone remains,
// and the calibration power goes off. The caller must return at once when this is true. The flag
// word's place differs by record: 64, 56 or 80.
bool CLensCtrlDrv::StageMoved(uint8_t* out, size_t size, size_t flagsAt) {
  if (!MotionCheck()) return false;
  std::memset(out, 0, size);
  Put<uint32_t>(out + flagsAt, 0x80);
  CalibrationPower(false);
  return true;
}

int CLensCtrlDrv::VuskIdentCalibration(uint8_t* out) {
  if (!out || !af || !af->ApsAvailable()) return 1;
  uint8_t r[kVuskIdentSize] = {};
  int const status = DorvanePlantCal(r);
  std::memcpy(out, r, sizeof r);
  return status;
}

int CLensCtrlDrv::VuskIdentCalibrationSet(uint8_t const* record) {
  return record && af && af->ApsAvailable() ? 0 : 1;
}

// Each axis gets a time-domain estimate from the step's peaks, which then picks the band where
// Refine searches the spectrum for a better one. The gains come from a separate circular motion.
// Without the actuator or the stage driver, the measured and factory values stay zero and the
// result is still 0.
int CLensCtrlDrv::DorvanePlantCal(uint8_t* out) {
  using namespace plant_ident;
  CalibrationPower(true);
  sOisCalData factory{};
  sCImageSensorInfo info{};
  float const temperature = CalibrationSensorRead(&info);
  if (CLensService::instance) CLensService::instance->SetApsRunMode(channel, 2);
  float f[2] = {}, q[2] = {}, gain[2] = {};
  if (af && af->ApsAvailable() && ois) {
    af->SetAPSBias(true);
    af->SetOISBias(true);
    af->Reset();
    af->Start();
    ois->OisCalibrationDataGet(&factory);
    ois->DorvaneBoostEnable(true);
    af->ApsSetRawActuatorValue(0);
    int da = 0, db = 0;
    ois->OisMoveToPosition(0, 0, &da, &db);
    int64_t sum[2] = {};
    int32_t x = 0, y = 0;
    for (int i = 0; i < 200; ++i) {
      KS_delay(0, 1);
      StageRead(&x, &y, nullptr, nullptr);
      // Only the last 32 of the 200 readings are averaged, after about 168 ms of settling.
      if (i >= 168) sum[0] += x, sum[1] += y;
    }
    int32_t const p0[2] = {static_cast<int32_t>(sum[0] / 32), static_cast<int32_t>(sum[1] / 32)};
    sStageWork* work = new sStageWork;
    if (!work) {
      CalibrationPower(false);
      return 1;
    }
    ois->OisMoveToPosition(12800, 12800, &da, &db);
    sum[0] = sum[1] = 0;
    work->a[0][0] = p0[0], work->a[1][0] = p0[1];
    for (int i = 0; i < 400; ++i) {
      KS_delay(0, 1);
      StageRead(&x, &y, nullptr, nullptr);
      work->a[0][i + 1] = x, work->a[1][i + 1] = y;
      if (i >= 368) sum[0] += x, sum[1] += y;
    }
    int32_t const p1[2] = {static_cast<int32_t>(sum[0] / 32), static_cast<int32_t>(sum[1] / 32)};
    if (StageMoved(out, kVuskIdentSize, 64)) {
      delete work;
      return 0;
    }
    for (int axis = 0; axis < 2; ++axis) {
      int32_t const* a = work->a[axis];
      sPeaks const pk = Peaks(a, 401, p1[axis]);

      // Overshoot relative to the step. The peak from Peaks is in um, hence the 256. An overshoot
      // of 20 % gives eps = -1.609 and zeta2 = sqrt(2.59 / 12.46), about 0.456; despite its name,
      // zeta2 is a damping ratio and not a square.
      double const eps = std::log((256.0 * pk.y1 - p1[axis]) / double(p1[axis] - p0[axis]));
      double const zeta2 = std::sqrt(eps * eps / (eps * eps + 9.869604401089358));
      double const zeta1 = pk.zeta;
      // The period is in samples of 1 ms. With zeta1 = 0.1 and 10 samples this is 0.99619 /
      // (0.99499 x 0.01) - 0.84655, about 99.3 Hz.
      f[axis] = float(0.99618716373019 / (std::sqrt(1 - zeta1 * zeta1) * pk.period * 0.001) - 0.846553559990145);
      // 0.5 / zeta is the quality factor that belongs to a damping ratio, here one from the decay
      // and one from the overshoot. Two ratios of 0.1 give 0.36665 x 10 + 0.46618, about 4.13.
      q[axis] = float(0.366645848369674 * (0.5 / zeta1 + 0.5 / zeta2) + 0.466175786919388);
      // The added 100 um keeps the divisor away from zero, since the stage is commanded to rest at
      // 0. From rest at 0, a position of 50 um gives h = -0.5 and a 50 um step gives s = 0.5;
      // Refine uses only the size of s.
      float const rest = float(p0[axis]) / 256.0f + 100.0f;
      for (int i = 0; i < 399; ++i) work->h[i] = 1.0f - (float(a[i + 1]) / 256.0f + 100.0f) / rest;
      float const s = (float(p1[axis]) / 256.0f + 100.0f) / rest - 1.0f;
      for (int i = 0; i < 398; ++i) work->d[i] = work->h[i + 1] - work->h[i];
      // Turns away estimates that are not numbers, as Peaks yields without a first peak, before
      // the cast to a bin number.
      if (std::isfinite(f[axis]) && f[axis] > 0 && f[axis] < 400000.0f) {
        // Bins are 1000 / 4096 Hz apart: 100 Hz falls in bin 409, and 20 bins either side cover
        // about 4.9 Hz. If no resonance is found there, the time-domain values stand.
        sResonance const res = Refine(work->d, 398, s, static_cast<int>(f[axis] * 4096.0f / 1000.0f), 20);
        if (res.found) f[axis] = res.f, q[axis] = res.q;
      }
    }
    delete work;
    // The circle: each axis's gain, measured over commanded deviation.
    sSpread commanded[2], measured[2];
    for (int t = 0; t < 400; ++t) {
      double const th = kTwoPi * 10.0 * t / 1000.0;
      int const cx = static_cast<int>(5120.0 * std::sin(th)), cy = static_cast<int>(5120.0 * std::cos(th));
      ois->OisMoveToPosition(cx, cy, &da, &db);
      KS_delay(0, 1);
      StageRead(&x, &y, nullptr, nullptr);
      // At 100 points a turn, only the last of four turns counts, which leaves the start of the
      // motion out of the gains.
      if (t >= 300) {
        commanded[0].Add(cx / 256.0), commanded[1].Add(cy / 256.0);
        measured[0].Add(x / 256.0), measured[1].Add(y / 256.0);
      }
    }
    if (StageMoved(out, kVuskIdentSize, 64)) return 0;
    // Both deviations are divided by the same fixed number in sSpread, so it cancels in the ratio.
    for (int axis = 0; axis < 2; ++axis)
      gain[axis] = float(measured[axis].Deviation() / commanded[axis].Deviation());
    ois->OisSetRawActuatorValue(0, 0);
    KS_delay(0, 10);
    af->SetAPSBias(false);
    af->SetOISBias(false);
  }
  float const factoryF[2] = {factory.resFreq[0], factory.resFreq[1]};
  float const factoryQ[2] = {factory.resQ[0], factory.resQ[1]};
  uint32_t flags = 0;
  for (int axis = 0; axis < 2; ++axis) {
    f[axis] = Finite(f[axis]), q[axis] = Finite(q[axis]), gain[axis] = Finite(gain[axis]);
    Put<float>(out + 4 + 12 * axis, 256.0f * f[axis]);
    Put<float>(out + 8 + 12 * axis, 256.0f * q[axis]);
    Put<float>(out + 12 + 12 * axis, 256.0f * gain[axis]);
    float const df = 256.0f * (factoryF[axis] - f[axis]), dq = 256.0f * (factoryQ[axis] - q[axis]);
    Put<float>(out + 28 + 8 * axis, df);
    Put<float>(out + 32 + 8 * axis, dq);
    if (std::fabs(dq / 256.0f) > 5.0f) flags |= 0x4;
    if (std::fabs(df / 256.0f) > 10.0f) flags |= 0x8;
  }
  std::memcpy(out + 44, info.module.serial, kSerialSize);
  if (temperature > 65.0f) flags |= 0x10;
  Put<uint32_t>(out + 64, flags);
  CalibrationPower(false);
  return 0;
}

int CLensCtrlDrv::VuskEndStopCalibration(uint8_t* out) {
  if (!out || !af || !af->ApsAvailable()) return 1;
  uint8_t r[kVuskEndStopSize] = {};
  int const status = DorvaneEndStopCal(r);
  std::memcpy(out, r, sizeof r);
  return status;
}

int CLensCtrlDrv::VuskEndStopCalibrationSet(uint8_t const* record) {
  return record && af && af->ApsAvailable() ? 0 : 1;
}

// Raises the commanded position in 5 um steps, to below 400 um, until the drive passes 1020 codes,
// then records where the stage actually sits. Each axis is ramped up first and then down.
int CLensCtrlDrv::DorvaneEndStopCal(uint8_t* out) {
  static constexpr int32_t kReach = 102400, kStep = 1280;
  CalibrationPower(true);
  sOisCalData factory{};
  sCImageSensorInfo info{};
  float const temperature = CalibrationSensorRead(&info);
  if (CLensService::instance) CLensService::instance->SetApsRunMode(channel, 2);
  int32_t stop[4] = {};  // +X, -X, +Y, -Y
  if (af && af->ApsAvailable() && ois) {
    af->SetAPSBias(true);
    af->SetOISBias(true);
    ois->OisCalibrationDataGet(&factory);
    af->Reset();
    af->Start();
    ois->DorvaneBoostEnable(true);
    af->ApsSetRawActuatorValue(0);
    int32_t x = 0, y = 0;
    // One command and reading; true once the drive saturates.
    auto go = [&](int32_t cx, int32_t cy) {
      int da = 0, db = 0;
      ois->OisMoveToPosition(cx, cy, &da, &db);
      KS_delay(0, 1);
      int16_t dx = 0, dy = 0;
      StageRead(&x, &y, &dx, &dy);
      return std::abs(int(dx)) > 1020 || std::abs(int(dy)) > 1020;
    };
    auto hold = [&] {
      for (int i = 0; i < 150; ++i) {
        KS_delay(0, 1);
        StageRead(&x, &y, nullptr, nullptr);
      }
    };
    // Along each axis: up from 0, then down from 2560 below the last
    // target; the axis position after the hold is the stop.
    int32_t last = 0;
    for (int axis = 0; axis < 2; ++axis) {
      int32_t v = 0;
      for (; v < kReach; v += kStep)
        if (axis ? go(0, v) : go(v, 0)) break;
      // Without saturation v ends at 102400, which was never commanded, so the last target is one
      // step less, 101120. The reading after the hold is stored as the stop either way.
      last = v < kReach ? v : v - kStep;
      hold();
      stop[2 * axis] = axis ? y : x;
      if (StageMoved(out, kVuskEndStopSize, 56)) return 0;
      // The downward ramp begins 10 um under the last upward target. The axis not being ramped is
      // commanded to 0, so the first Y command brings X back from its stop.
      v = last - 2 * kStep;
      for (; v > -kReach; v -= kStep)
        if (axis ? go(0, v) : go(v, 0)) break;
      last = v;
      hold();
      stop[2 * axis + 1] = axis ? y : x;
      if (StageMoved(out, kVuskEndStopSize, 56)) return 0;
    }
    // Back up to the centre along Y.
    for (int32_t v = last; v < 0; v += kStep)
      if (go(0, v)) break;
    ois->OisSetRawActuatorValue(0, 0);
    KS_delay(0, 10);
    af->SetAPSBias(false);
    af->SetOISBias(false);
  }
  int32_t const factoryStop[4] = {factory.hardStopPX, factory.hardStopNX, factory.hardStopPY, factory.hardStopNY};
  uint32_t flags = 0;
  for (int i = 0; i < 4; ++i) {
    Put<int32_t>(out + 4 + 4 * i, stop[i]);
    // Computed in 64 bits and then clamped, so extreme values cannot overflow; the flag limit of
    // 25600 is 100 um.
    int64_t const diff = int64_t(factoryStop[i]) - stop[i];
    int32_t const d = static_cast<int32_t>(diff > 2147483647 ? 2147483647 : (diff < -2147483647 - 1 ? -2147483647 - 1 : diff));
    Put<int32_t>(out + 20 + 4 * i, d);
    if (diff > 25600 || diff < -25600) flags |= 0x8;
  }
  std::memcpy(out + 36, info.module.serial, kSerialSize);
  if (temperature < 0.0f || temperature > 65.0f) flags |= 0x10;
  Put<uint32_t>(out + 56, flags);
  CalibrationPower(false);
  return 0;
}

// --- The focus reading's dependence on the stage ---------------------------------

int CLensCtrlDrv::SurfaceFit(double const (&x)[9], double const (&y)[9], double const (&z)[9], double (&c)[6]) {
  // The 9 x 9 design matrix (rows 1, x, x^2, y, x y, y^2 and three zero
  // columns), column-major for the decomposition; the solution V S+ U^T z
  // over the first six singular values.
  double a[81] = {}, u[81] = {}, s[9] = {}, vt[81] = {};
  // Element (i, j) sits at i + 9 j. Columns 6 to 8 stay zero, so the rank is 6 at most and three
  // of the nine singular values carry nothing.
  for (int i = 0; i < 9; ++i) {
    double const row[6] = {1, x[i], x[i] * x[i], y[i], x[i] * y[i], y[i] * y[i]};
    for (int j = 0; j < 6; ++j) a[i + 9 * j] = row[j];
  }
  for (double& v : c) v = 0;
  // c is cleared beforehand, so a failed fit returns zeros. Using the first six singular values
  // and testing them against s[0] relies on svd_os delivering them in descending order.
  if (svd_os(9, a, u, s, vt) != 0) return 1;
  // A singular value that vanishes against the largest: no fit.
  for (int j = 0; j < 6; ++j)
    if (!(s[j] >= 1e-9 * s[0]) || s[0] <= 0) return 1;
  double w[6] = {};
  for (int j = 0; j < 6; ++j) {
    double t = 0;
    for (int i = 0; i < 9; ++i) t += u[i + 9 * j] * z[i];
    w[j] = t / s[j];
  }
  for (int k = 0; k < 6; ++k) {
    double t = 0;
    for (int j = 0; j < 6; ++j) t += vt[j + 9 * k] * w[j];
    c[k] = t;
  }
  return 0;
}

int CLensCtrlDrv::ApsVuskIntrCalibration(uint8_t* out) {
  if (!out || !af || !af->ApsAvailable()) return 1;
  uint8_t r[kApsVuskIntrSize] = {};
  // A failed fit still has its record copied out, with the stage coefficients at zero.
  int const status = APSDOrvaneCal(r);
  std::memcpy(out, r, sizeof r);
  return status;
}

int CLensCtrlDrv::ApsVuskIntrCalibrationSet(uint8_t const* record) {
  return record && af && af->ApsAvailable() ? 0 : 1;
}

// At two focus heights the stage visits nine points, and SurfaceFit lays a quadratic in x and y
// through the focus readings of each height. The coefficients are then carried along a straight
// line to the heights N and M. w and e keep the last raw pair for the flags.
int CLensCtrlDrv::APSDOrvaneCal(uint8_t* out) {
  // The pattern: the centre, then 85 um out on the axes and (+-60, +-60) on
  // the diagonals, 45 degrees apart.
  static constexpr int32_t kPattern[9][2] = {{0, 0},          {21760, 0},      {15360, 15360},
                                             {0, 21760},      {-15360, 15360}, {-21760, 0},
                                             {-15360, -15360}, {0, -21760},    {15360, -15360}};
  CalibrationPower(true);
  sCImageSensorInfo info{};
  float const temperature = CalibrationSensorRead(&info);
  sApsCalData cal{};
  if (af) af->APSCalibrationDataGet(&cal);
  if (CLensService::instance) CLensService::instance->SetApsRunMode(channel, 2);
  double surface[2][6] = {}, height[2] = {}, spread[2] = {};
  float at[2][5] = {};  // the coefficients at N and at M
  int status = 0;
  int16_t w = 0, e = 0;
  if (af && af->ApsAvailable() && ois) {
    af->SetAPSBias(true);
    af->SetOISBias(true);
    af->Reset();
    af->Start();
    af->ARCModeSet(3);
    ois->DorvaneBoostEnable(true);
    int32_t n = 0, m = 0;
    af->ApsDualHeightsGet(&n, &m);
    af->ApsSetRawActuatorValue(0);
    int da = 0, db = 0;
    ois->OisMoveToPosition(0, 0, &da, &db);
    KS_delay(0, 10);
    int32_t sx = 0, sy = 0;
    (void)CalibrationPositionRead(0, temperature, &w, &e, &sx, &sy);
    int p0 = 0;
    af->APSDeltaGetPosition(&p0, sx, sy, 0.0f, false, true);
    int32_t previous[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
      short drive = 0;
      // Pass 0 aims at 1.05 n and pass 1 at 0.95 m, so neither targets its reference height
      // exactly and the coefficients have to be extrapolated afterwards.
      af->APSPositionToDAC(static_cast<int>(pass ? 0.95 * m : 1.05 * n), p0, &drive);
      af->ApsSetRawActuatorValue(drive);
      KS_delay(0, 40);
      double px[9] = {}, py[9] = {}, pz[9] = {}, pzt[9] = {};
      for (int k = 0; k < 9; ++k) {
        // The second pass walks the pattern backwards, starting on the point where the first one
        // ended, so the stage need not travel between them. Results are stored by point, which
        // keeps both passes in the same order.
        int const point = pass ? 8 - k : k;
        // The pattern's coordinates are multiples of 64 (21760 = 64 x 340, 15360 = 64 x 240), so
        // the division is exact and the 64th step lands on the target.
        int32_t const step[2] = {(kPattern[point][0] - previous[0]) / 64, (kPattern[point][1] - previous[1]) / 64};
        for (int i = 1; i <= 64; ++i) {
          ois->OisMoveToPosition(previous[0] + i * step[0], previous[1] + i * step[1], &da, &db);
          KS_delay(0, 1);
        }
        previous[0] = kPattern[point][0], previous[1] = kPattern[point][1];
        double sumX = 0, sumY = 0, sumZ = 0, sumZt = 0;
        for (int i = 0; i < 16; ++i) {
          KS_delay(0, 1);
          int32_t x = 0, y = 0;
          (void)CalibrationPositionRead(drive, temperature, &w, &e, &x, &y);
          int z = 0, spare = 0, zt = 0;
          af->APSDeltaGetPosition(&z, x, y, 0.0f, false, true);
          // The position for stage (0, 0) is dropped, and zt is read right after it. The surface
          // is fitted to zt, while the spread comes from z, taken with the measured stage
          // position.
          af->APSDeltaGetPosition(&spare, 0, 0, 0.0f, false, true);
          af->APSDeltaGetTempCorrZ(&zt);
          sumX += x / 256.0, sumY += y / 256.0, sumZ += z / 256.0, sumZt += zt / 256.0;
        }
        px[point] = sumX / 16, py[point] = sumY / 16, pz[point] = sumZ / 16, pzt[point] = sumZt / 16;
        if ((point == 0 || point == 3 || point == 6) && StageMoved(out, kApsVuskIntrSize, 80)) return 0;
      }
      double mean = 0;
      for (double v : pz) mean += v / 9;
      double squares = 0;
      for (double v : pz) squares += (v - mean) * (v - mean);
      spread[pass] = std::sqrt(static_cast<float>(squares / 9));
      if (SurfaceFit(px, py, pzt, surface[pass]) != 0) status = 1;
      // The constant term is the fitted value at the stage's centre; the calibration polynomial
      // turns it into a height in um.
      double const c0 = surface[pass][0];
      height[pass] = cal.APS_Delta_C[0] + cal.APS_Delta_C[1] * c0 + cal.APS_Delta_C[2] * c0 * c0;
    }
    ois->OisSetRawActuatorValue(0, 0);
    af->SetAPSBias(false);
    af->SetOISBias(false);
    // Extrapolated to the reference heights (in um).
    // Reference heights at one height give no extrapolation.
    double const nu = n / 256.0, mu = m / 256.0;
    double a = 0, b = 0, d = 0;
    if (mu != nu) {
      // a and b place the heights of pass 1 and pass 0 on a scale where N is 0 and M is 1; d works
      // out to b - a.
      a = (height[1] - nu) / (mu - nu), b = (height[0] - nu) / (mu - nu);
      d = b * (1 - a) - (1 - b) * a;
    }
    // Two passes at nearly the same height give d near 0 and no line to follow, so the
    // coefficients stay zero and the routine fails.
    if (status == 0 && std::isfinite(d) && std::fabs(d) >= 1e-9) {
      // With b = 0.1 and a = 0.9, d is -0.8 and the value at N is 1.125 times pass 0 less 0.125
      // times pass 1. The constant term is left out, hence k + 1.
      for (int k = 0; k < 5; ++k) {
        at[0][k] = static_cast<float>((b * surface[1][k + 1] - a * surface[0][k + 1]) / d);
        at[1][k] = static_cast<float>(((1 - a) * surface[0][k + 1] - (1 - b) * surface[1][k + 1]) / d);
      }
    } else {
      status = 1;
    }
  }
  for (int k = 0; k < 5; ++k) {
    Put<float>(out + 4 + 4 * k, plant_ident::Finite(at[0][k]));
    Put<float>(out + 24 + 4 * k, plant_ident::Finite(at[1][k]));
  }
  Put<float>(out + 44, plant_ident::Finite(static_cast<float>(256.0 * height[0])));
  Put<float>(out + 48, plant_ident::Finite(static_cast<float>(256.0 * height[1])));
  Put<float>(out + 52, static_cast<float>(256.0 * spread[0]));
  Put<float>(out + 56, static_cast<float>(256.0 * spread[1]));
  std::memcpy(out + 60, info.module.serial, kSerialSize);
  uint32_t flags = 0;
  // The spread is in um; 0x4 belongs to the pass near M and 0x8 to the one near N.
  if (spread[1] > 10) flags |= 0x4;
  if (spread[0] > 10) flags |= 0x8;
  if (temperature < 0.0f || temperature > 65.0f) flags |= 0x10;
  bool const polarity = af && af->ApsSensorPolarityGet();
  int32_t const common = polarity ? int32_t(w) - e : int32_t(w) + e;
  if (common > 10001 || common < -10001) flags |= 0x100;
  Put<uint32_t>(out + 80, flags);
  CalibrationPower(false);
  return status;
}
