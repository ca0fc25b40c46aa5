// The AD5842's position models: the sensor-pair model (West and East
// through their curves, with temperature, stabilisation-interaction and
// focus-field corrections), the delta model (half the difference through
// the delta polynomials), the calibration that derives the neutral
// position, linear range and bottom stop from them, the focus offsets of
// the record's focal-length paths, the raw-offset recalibration and the
// internal values the servo's metadata reports.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "camera/af_ad5842.h"
#include "focus_common.h"

namespace {

int Sat(double v) { return CAutoFocusAD5844::Sat(v); }

int16_t Sat16(double v) {
  if (!(v == v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

// The current (mA) of a drive code and the focus field's share at it.
constexpr double kMaPerCode = 0.11235955;

double FieldShare(double code) { return (code + 680.0) / 1703.0; }

// The focal length (16.16 mm) of a lens that images a chart at `chart` mm
// at `image` mm, and the image distance (mm) that focal length gives the
// chart; false where the pair gives neither.
bool PairFocus(float image, float chart, int32_t* efl, float* distance) {
  double sum = 0.0, w = 0.0;
  if (!focus_common::InverseSum(image, chart, &sum)) return false;
  *efl = Sat(1.0 / sum * 65536.0);
  if (!focus_common::ChartVergences(*efl / 65536.0, &chart, 1, &w)) return false;
  *distance = static_cast<float>(1.0 / w);
  return true;
}

// The delta model's polynomials: C0 + C1 m + C2 m^2 + C3 m^3 and
// A1 p + ... + A5 p^5.
double DeltaC(float const* c, double m) { return c[0] + m * (c[1] + m * (c[2] + m * c[3])); }
double DeltaA(float const* a, double p) { return p * (a[0] + p * (a[1] + p * (a[2] + p * (a[3] + p * a[4])))); }

}  // namespace

// --- Interaction records ------------------------------------------------------------------

void CAutoFocusAD5842::APSInteractionEMCoefficientReconstruct() {
  sApsPairModelCalData const& pm = aps.pairModel;
  sApsDorvaneCalData const received[4] = {pm.interNeutral[0], pm.interNeutral[1], pm.interMacro[0],
                                          pm.interMacro[1]};
  for (int k = 0; k < 4; ++k) {
    inter[k] = received[k];
    receivedC1[k] = received[k].c[1];
    receivedC3[k] = received[k].c[3];
  }
  if (!apsCalibrated || !oisCalibrated || (aps.apsCalibrationOption & 0x01)) return;
  // The couplings of the drives seen through the stabilisation geometry:
  // c1 and c3 absorb the field of the X and Y coils.
  double const fudge = ois.calFudgeFactor;
  if (!std::isfinite(fudge) || fudge == 0.0) return;
  double const kX = 1.0 / (fudge * ois.micronsToB[0] / 256.0 * 1.22);
  double const kY = 1.0 / (fudge * ois.micronsToB[1] / 256.0 * 1.22);
  double const bx = ois.radiansFromXtoB[0], phi = ois.radiansFromXtoB[1] - 1.5707964;
  double const a = (std::cos(phi) / 1.22) / kX, b = (std::sin(bx) / -1.22) / kY;
  double const c = (std::sin(phi) / 1.22) / kX, d = (std::cos(bx) / 1.22) / kY;
  for (sApsDorvaneCalData& r : inter) {
    double const b1 = r.B1_emCoupling, b2 = r.B2_emCoupling;
    float const t1 = static_cast<float>(std::ldexp(-b1, -15) * a - std::ldexp(b2, -15) * b);
    float const t3 = static_cast<float>(std::ldexp(-b1, -15) * c - std::ldexp(b2, -15) * d);
    r.c[1] = Sat16(256.0 * t1 + r.c[1]);
    r.c[3] = Sat16(256.0 * t3 + r.c[3]);
  }
}

float CAutoFocusAD5842::APSGetOisInterOffset(sApsDorvaneCalData const& n, sApsDorvaneCalData const& m, float ox,
                                             float oy, float, float) {
  double const span = (static_cast<double>(pairDual[1]) - pairDual[0]) / 256.0;
  // Equal dual heights give no interpolation (the neutral record).
  interFactor = span != 0.0 ? (lastPosition / 256.0 - pairDual[0] / 256.0) / span : 0.0;
  double c[6];
  for (int i = 1; i < 6; ++i) {
    c[i] = (aps.apsCalibrationOption & 0x04) ? Sat16(n.c[i] + (m.c[i] - n.c[i]) * interFactor) : n.c[i];
  }
  return static_cast<float>(
      focus_common::FixedPointInteraction(c, n.B1_emCoupling, n.B2_emCoupling, ox, oy, rawX, rawY));
}

float CAutoFocusAD5842::APSDeltaGetOisInterOffset(float ox, float oy) {
  float const* set = aps.oisInterWide;  // c0..c5, b0, b1, then c0..c5 at macro
  double const span = (static_cast<double>(dualM) - dualN) / 256.0;
  // The divisor held at the smallest float; a span that is not positive
  // interpolates nothing (its factor would be unbounded).
  interFactor = span > FLT_MIN ? (lastPosition / 256.0 - dualN / 256.0) / span : 0.0;
  double c[6];
  for (int i = 1; i < 6; ++i) {
    c[i] = (aps.apsCalibrationOption & 0x04) ? set[i] + interFactor * (set[8 + i] - set[i]) : set[i];
  }
  double const b = set[6] * static_cast<double>(rawX) + set[7] * static_cast<double>(rawY);
  meta[1] = Sat(b * 256.0);
  double const x = ox, y = oy;
  return static_cast<float>(c[1] * x + c[2] * x * x + c[3] * y + c[4] * x * y + c[5] * y * y + b);
}

// --- Positions --------------------------------------------------------------------------------

void CAutoFocusAD5842::APSGetPosition(int* z, int oisX, int oisY, float, bool read) {
  short hx = 0, hy = 0, w = 0, e = 0;
  OisGetRawSensorMeasurement(&hx, &hy, read, &w, &e);
  double i[2] = {}, bz[2] = {};
  if (interOn) {
    float const ox = static_cast<float>(oisX / 256.0), oy = static_cast<float>(oisY / 256.0);
    i[0] = APSGetOisInterOffset(inter[0], inter[2], ox, oy, 0.0f, 0.0f);
    i[1] = APSGetOisInterOffset(inter[1], inter[3], ox, oy, 0.0f, 0.0f);
  }
  if (bzOn) {
    // The focus coil's own field: the drive's coupling at the code, less
    // that of the current the calibration expects at this height.
    double const zp = lastPosition / 256.0, code = lastCode;
    float const* v = aps.aps_vcm_c;
    double const current = (v[0] + v[1] * zp + v[2] * zp * zp + v[3] * zp * zp * zp) / kMaPerCode;
    double const r1 = FieldShare(code), r2 = FieldShare(current);
    double const p[2] = {aps.w_Bz_emCoupling_p, aps.e_Bz_emCoupling_p};
    double const n[2] = {aps.w_Bz_emCoupling_n, aps.e_Bz_emCoupling_n};
    for (int k = 0; k < 2; ++k) bz[k] = (p[k] * r1 + n[k] * (1.0 - r1)) * code - current * (p[k] * r2 + n[k] * (1.0 - r2));
  }
  double const t256 = std::trunc(static_cast<double>(lensTemp) * 256.0);
  short const reading[2] = {w, e};
  focus_common::SensorCurves::Terms const terms[2] = {
      {static_cast<double>(aps.chi_W), static_cast<double>(aps.beta_W), static_cast<double>(aps.d2_W),
       static_cast<double>(aps.lambda_W), static_cast<double>(aps.rho_W),
       static_cast<double>(aps.pairModel.chiRef_W), (t256 - aps.ApsInitialTemp_W) / 256.0},
      {static_cast<double>(aps.chi_E), static_cast<double>(aps.beta_E), static_cast<double>(aps.d2_E),
       static_cast<double>(aps.lambda_E), static_cast<double>(aps.rho_E),
       static_cast<double>(aps.pairModel.chiRef_E), (t256 - aps.ApsInitialTemp_E) / 256.0}};
  double p[2], m[2];
  for (int k = 0; k < 2; ++k) {
    double const r = (reading[k] - static_cast<double>(rawOffset[k])) - (i[k] + bz[k]);
    p[k] = curves[k].Position(r, terms[k], &m[k], &pairM2[k]);
  }
  int32_t const position = Sat((p[0] * 256.0 + p[1] * 256.0) * 0.5 + zOffset);
  lastPosition = position;
  if (z) *z = position;
  meta[0] = Sat(i[0] * 256.0);
  meta[1] = Sat(i[1] * 256.0);
  meta[4] = Sat(p[0] * 256.0);
  meta[5] = Sat(p[1] * 256.0);
  meta[8] = Sat(pairM2[0] * 256.0);
  meta[9] = 0;
  meta[10] = Sat(pairM2[1] * 256.0);
  meta[11] = 0;
  meta[12] = Sat(bz[0] * 256.0);
  meta[13] = Sat(bz[1] * 256.0);
}

void CAutoFocusAD5842::APSDeltaGetPosition(int* z, int oisX, int oisY, float, bool read, bool) {
  short hx = 0, hy = 0, w = 0, e = 0;
  OisGetRawSensorMeasurement(&hx, &hy, read, &w, &e);
  double const code = lastCode;
  olEstimate = Sat(static_cast<double>(Sat(code * Sensitivity() / 8.9 * 256.0)) +
                   std::trunc((1.0 - gravityNow) * gravitySag + apsNeutral));
  double i = 0.0, bz = 0.0;
  meta[1] = 0;
  if (interOn) i = APSDeltaGetOisInterOffset(static_cast<float>(oisX / 256.0), static_cast<float>(oisY / 256.0));
  if (bzOn) {
    double const r = FieldShare(code);
    bz = (aps.Bz_emCoupling_p_Delta * r + aps.Bz_emCoupling_n_Delta * (1.0 - r)) * code;
  }
  double const dT = static_cast<double>(lensTemp) - aps.ApsInitialTemp_Delta;
  double const m = (w - static_cast<double>(e)) * 0.5 - i - bz - deltaEndStopOffset - dT * aps.beta_Delta -
                   dT * dT * aps.d2_Delta;
  double const p1 = DeltaC(aps.APS_Delta_C, m);
  deltaM2 = m - dT * aps.rho_Delta * DeltaA(aps.APS_Delta_A, p1);
  double const p = DeltaC(aps.APS_Delta_C, deltaM2);
  int32_t const position = Sat(p * 256.0);
  lastPosition = position;
  if (z) *z = position;
  meta[0] = Sat(i * 256.0);
  meta[4] = position;
  meta[5] = olEstimate;
  meta[8] = Sat(deltaM2 * 256.0);
  meta[9] = meta[10] = meta[11] = meta[13] = 0;
  meta[12] = Sat(bz * 256.0);
}

void CAutoFocusAD5842::APSInternalDataGet(CAutoFocusApsMetaDataSample* out) const {
  if (!out) return;
  int32_t const words[14] = {meta[0], meta[1], lastObjectDistance, lastOptical, meta[4], meta[5], 0, 0,
                             meta[8], meta[9], meta[10], meta[11], meta[12], meta[13]};
  for (int k = 0; k < 14; ++k) {
    if (k != 6 && k != 7) out->word[k] = words[k];
  }
}

// --- Calibration -----------------------------------------------------------------------------

void CAutoFocusAD5842::SetDeltaRaw(int twice, float t) {
  // West less East is twice the difference: split over both sensors, so
  // that a difference beyond half a 12-bit field keeps its value (a West
  // reading of the whole would leave the field), each within -2047..2047.
  int const held = std::clamp(twice, -4094, 4094);
  SetAPSRaw(static_cast<short>(held - held / 2), static_cast<short>(-(held / 2)), t);
}

int32_t CAutoFocusAD5842::DeltaAt(int twice, float t) {
  SetDeltaRaw(twice, t);
  int z = 0;
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  return z;
}

int16_t CAutoFocusAD5842::BottomStopCode() const {
  int16_t const* c = aps.pairModel.bottomStopCode;
  return static_cast<int16_t>((static_cast<int>(c[0]) + c[1]) / 2);
}

void CAutoFocusAD5842::ApsGetNeutralPosition() {
  sApsPairModelCalData const& pm = aps.pairModel;
  apsNeutral = DeltaAt(2 * pm.neutralDelta, pm.neutralDeltaTemp);
  dualN = DeltaAt(Sat16(std::trunc(2.0 * aps.oisInterWide[0])), aps.ApsInitialTemp_Delta);
  dualM = DeltaAt(Sat16(std::trunc(2.0 * aps.oisInterWide[8])), aps.ApsInitialTemp_Delta);
}

void CAutoFocusAD5842::APSCalibrationDataSet(sApsCalData const* cal) {
  if (!cal) return;
  // The record's evaluations are no sensor samples: the coil sense's count
  // stays as it was.
  unsigned const counted = samples;
  aps = *cal;
  apsCalibrated = true;
  curves[0].Build(aps.APS_West_C, aps.APS_West_A);
  curves[1].Build(aps.APS_East_C, aps.APS_East_A);
  APSInteractionEMCoefficientReconstruct();
  afeGainReg = aps.afeGainReg;
  apsCurrentBiasReg = aps.apsCurrentBiasReg;
  afeOffsetReg = aps.afeOffsetReg;
  oisBiasReg = aps.oisBiasReg;
  APSGetFocusOffset();
  sApsPairModelCalData const& pm = aps.pairModel;
  sensitivityA = static_cast<float>(kMaPerCode);
  sensitivityB = aps.vcmSensitivity;
  infdPeak = pm.infdPeak;
  mcupPeak = pm.mcupPeak;
  nearestDistance = pm.nearestDistance;
  sfrDistance[0] = pm.sfrChartDistance[0] != 0.0f ? pm.sfrChartDistance[0] : 3600.0f;
  sfrDistance[1] = pm.sfrChartDistance[1] != 0.0f ? pm.sfrChartDistance[1] : 100.0f;
  DistanceWindow();
  // The linear range and the neutral position from the stored
  // differences: a West value of twice the difference with East 0.
  CorrectionsSet(false, false);
  linearBottom = DeltaAt(2 * pm.linearBottomDelta, pm.linearBottomTemp);
  linearTop = DeltaAt(2 * pm.linearTopDelta, pm.linearTopTemp);
  ApsGetNeutralPosition();
  SetDeltaRaw(2 * aps.endstop_MI_Delta, aps.endstop_APS_Delta_temp);
  if (!(aps.apsCalibrationOption & 0x10)) {
    bzOn = true;
    ApsSetRawActuatorValueManual(BottomStopCode());
  }
  int z = 0;
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  bottomStop = z;
  CorrectionsSet(true, true);
  ApsGetGravitySag();
  lastPosition = 0;
  samples = counted;
}

// --- Focus offsets -----------------------------------------------------------------------------

void CAutoFocusAD5842::APSGetFocusOffset() {
  CorrectionsSet(false, false);
  sApsPairModelCalData const& pm = aps.pairModel;
  uint8_t const version = aps.cameraVersion, build = aps.cameraBuild;
  bool deltaPath = false;
  int z = 0;
  if (version == 10 || version == 12 || version == 22) {
    // The sensor-pair focal length from the chart and image distances.
    deltaPath = true;
    SetAPSRaw(aps.aps_W_ADC_PFL, aps.aps_E_ADC_PFL, aps.aps_PFL_T);
    APSGetPosition(&z, 0, 0, 0.0f, false);
    bzOn = true;
    // Distances that give no focal length (0) or no image give that
    // offset no value: 0.
    int32_t efl = 0;
    if (PairFocus(pm.pflImageDistance, pm.pflChartDistance, &efl, &pfl)) {
      pflOffset = Sat(static_cast<double>(pfl) * 1000.0 * 256.0 - z);
    } else {
      pfl = 0.0f, pflOffset = 0;
      focus_common::NoFocusOffset(Name(), "PFL");
    }
    aps.aps_EFL = static_cast<float>(efl);
    // The delta model's at the infinity focus.
    ApsSetRawActuatorValueManual(static_cast<short>(minPosition));
    infinityFocus = DeltaAt(2 * pm.infinityDelta, aps.PFL_Temp_Delta);
    bzOn = false;
    aps.EFL = 0;
    if (PairFocus(pm.deltaImageDistance, aps.pflChartDistance, &aps.EFL, &deltaPfl)) {
      focusOffset = Sat(static_cast<double>(deltaPfl) * 1000.0 * 256.0 - infinityFocus);
    } else {
      deltaPfl = 0.0f, focusOffset = 0;
      focus_common::NoFocusOffset(Name(), "delta");
    }
  } else if (build < 0x40) {
    int32_t offset = 0;
    if (build == 0x30) {
      offset = Sat(pm.pflFixed / 256.0 * 1000.0 - static_cast<double>(aps.pflZEstimate) * 256.0);
      pfl = deltaPfl = static_cast<float>(pm.pflFixed / 65536.0);
    } else {
      // The mean over the five charts of the position each distance asks
      // for, less the one measured.
      deltaPfl = 0.0f;
      double w[5];
      if (focus_common::ChartVergences(aps.aps_EFL / 65536.0, aps.chartDistance, 5, w)) {
        double sum = 0.0;
        for (int k = 0; k < 5; ++k) sum += 1000.0 / w[k] - aps.chartZEstimate[k];
        offset = Sat(sum / 5.0 * 256.0);
      } else {
        focus_common::NoFocusOffset(Name(), "chart");
      }
    }
    pflOffset = focusOffset = offset;
  } else {
    SetAPSRaw(aps.aps_W_ADC_PFL, aps.aps_E_ADC_PFL, aps.aps_PFL_temp);
    APSGetPosition(&z, 0, 0, 0.0f, false);
    pfl = static_cast<float>(pm.pflFixed / 65536.0);
    pflOffset = Sat(static_cast<double>(pfl) * 1000.0 * 256.0 - z);
  }
  pflOffsetNvm = pflOffset;
  deltaPflOffsetNvm = deltaPath ? focusOffset : 0;
  CorrectionsSet(true, true);
}

void CAutoFocusAD5842::UseNominalEFL() {
  unsigned const counted = samples;
  aps.aps_EFL = 262144.0f;
  APSGetFocusOffset();
  samples = counted;
}

int CAutoFocusAD5842::ApsGetDDF() {
  uint8_t const build = aps.cameraBuild;
  if (build < 0x40 && build != 0x30) {
    return Sat(static_cast<double>(aps.dynamicDistortionFactor_m) * lastPosition * 1000.0 +
               static_cast<double>(aps.dynamicDistortionFactor_b) * 1000.0 * 256.0);
  }
  return Sat(static_cast<double>(static_cast<int64_t>(lastOptical) * 1000 / 256));
}

// --- Raw-offset recalibration -------------------------------------------------------------------

void CAutoFocusAD5842::SetRecalibratedApsRawOffsetValue(short w, short e, float t, short code, int oisX, int oisY,
                                                        bool) {
  unsigned const counted = samples;
  recalW = w;
  recalE = e;
  recalT = t;
  float const savedX = neutralX, savedY = neutralY;
  neutralX = neutralY = 0.0f;
  CorrectionsSet(false, oisX != 0 || oisY != 0);
  uint8_t const option = aps.apsCalibrationOption;
  int z = 0;
  // The sensor pair at the calibration's end stop, then at the new reading.
  if (!(option & 0x02)) lastPosition = 0;
  SetAPSRaw(aps.endstop_offset_W, aps.endstop_offset_E, aps.endstop_sensor_temp / 256.0f);
  if (!(option & 0x02)) ApsSetRawActuatorValueManual(BottomStopCode());
  APSGetPosition(&z, 0, 0, 0.0f, false);
  double const before[2] = {pairM2[0], pairM2[1]};
  lastPosition = 0;
  bzOn = false;
  SetAPSRaw(w, e, t);
  ApsSetRawActuatorValueManual(code);
  APSGetPosition(&z, oisX, oisY, 0.0f, false);
  double const after[2] = {pairM2[0], pairM2[1]};
  // The delta model alike.
  ApsSetRawActuatorValueManual(code);
  bzOn = !(option & 0x10);
  SetDeltaRaw(2 * aps.endstop_MI_Delta, aps.endstop_APS_Delta_temp);
  if (!(option & 0x10)) ApsSetRawActuatorValueManual(BottomStopCode());
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  double const d0 = deltaM2;
  lastPosition = 0;
  bzOn = true;
  SetAPSRaw(w, e, t);
  ApsSetRawActuatorValueManual(code);
  APSDeltaGetPosition(&z, oisX, oisY, 0.0f, false, true);
  double const d1 = deltaM2;
  CorrectionsSet(true, true);
  useRawOffset = true;
  recalCorrected[0] = after[0];
  recalCorrected[1] = after[1];
  neutralX = savedX;
  neutralY = savedY;
  deltaEndStopOffset = static_cast<float>(d1 - d0);
  rawOffset[0] = Sat16(std::trunc(after[0] - before[0]));
  rawOffset[1] = Sat16(std::trunc(after[1] - before[1]));
  samples = counted;
}
