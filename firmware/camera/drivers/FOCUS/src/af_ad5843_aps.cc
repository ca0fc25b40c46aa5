// The AD5843's position model: the readback from the sensor block with its
// stabilisation-interaction, drive-coupling, gravity, offset and
// temperature terms; the open-loop height of a code; the calibration's
// linear drive range, neutral and interaction heights, bottom stop and
// linear range; the focal length and focus offset; the raw-offset
// recalibration.
#include <algorithm>
#include <cmath>

#include "camera/af_ad5843.h"
#include "camera/focus_discovery.h"
#include "focus_common.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {

using ad5843_module::IsTele;
using ad5843_module::IsWide;
using focus_common::ClampSigned;

int Sat(double v) { return CAutoFocusAD5844::Sat(v); }

using focus_common::Cubic;
using focus_common::CubicSlope;

}  // namespace

// Packs two 12-bit readings into three bytes, so a stored calibration reading can stand where a
// sensor reading would. With a = 0xABC and b = 0xDEF the bytes become 0xAB, 0xCD, 0xEF. Only the
// low 12 bits of each value survive, and -1 goes in as 0xFFF. PositionAt and the raw-offset
// recalibration call this and then run APSDeltaGetPosition with read = false.
void CAutoFocusAD5843::SetAPSRaw(short a, short b, float t) {
  uint16_t const x = static_cast<uint16_t>(a) & 0xFFF, y = static_cast<uint16_t>(b) & 0xFFF;
  block[3] = static_cast<uint8_t>(x >> 4);
  block[4] = static_cast<uint8_t>((x & 0xF) << 4 | y >> 8);
  block[5] = static_cast<uint8_t>(y);
  temperature = t;
}

// --- Open loop -------------------------------------------------------------------------------

void CAutoFocusAD5843::GetOLTargetPosition(short code, int* z, float g) {
  // The code less gravity's share of the drive range, through the
  // position-from-current cubic inside the linear drive range and along
  // its end slopes outside.
  double const c = code - (1.0 - g) / 2.0 * driveRange;
  float const* p = aps.aps_vcm_c_ummA;
  double const lo = linearDrive[0], hi = linearDrive[1];
  double um;
  // The bounds are tested against c, the code after gravity's share, not against the code itself.
  // At g = 1 nothing is taken off, at g = 0 half of driveRange, at g = -1 all of it.
  bool const inside = c >= lo && c <= hi;
  // With a reversed range (lo above hi) the cubic serves for any code. inside is then false, so
  // the status choice further down is skipped.
  if (inside || lo > hi) {
    um = Cubic(p, c / kDacPerMa);
  } else {
    double const end = c < lo ? lo : hi;
    // The line starts at the nearer end with the cubic's own height and slope there, so the height
    // does not jump as c crosses the end. The polynomial runs on milliamps, hence the division of
    // the code distance by kDacPerMa.
    um = Cubic(p, end / kDacPerMa) + CubicSlope(p, end / kDacPerMa) * (c - end) / kDacPerMa;
  }
  // Heights are kept as integers in 1/256 um: 10 um becomes 2560.
  int32_t v = Sat(um * 256.0);
  int status = 0;
  // A top stop of exactly 0 stands for stops that were not given, and the height then goes out
  // unclamped.
  if (aps.aps_topEndStop_zPos != 0.0f) {
    int32_t const bottom = Sat(aps.aps_bottomEndStop_zPos * 256.0), top = Sat(aps.aps_topEndStop_zPos * 256.0);
    v = std::max(bottom, std::min(top, v));
    if (v == bottom) status = 1;
  }
  // The sum is formed in double, so two large ends cannot overflow it. Both ends are in 1/256 um
  // like v.
  double const middle = (static_cast<double>(aps.linear_zLaser_BottomLin) + aps.linear_zLaser_TopLin) / 2.0;
  // This replaces a status set by the stop clamp. In the lower half of the linear range the status
  // is 1 down to g = -0.25 and 2 below that.
  if (inside && v <= middle) status = g >= -0.25f ? 1 : 2;
  olStatus = status;
  if (z) *z = v;
}

// --- Readback ---------------------------------------------------------------------------------

double CAutoFocusAD5843::Coupling(double code) const {
  double const n = aps.Bz_emCoupling_n_Delta, p = aps.Bz_emCoupling_p_Delta;
  double const lo = thresholdBottom, hi = thresholdTop;
  // Linear blend between the two calibrated factors. With n = 2, p = 4 and thresholds -100 and
  // 100, code 0 gives 3. When the thresholds are equal or reversed, the last branch is never
  // reached, so there is no division by zero.
  double k = code <= lo ? n : code >= hi || hi <= lo ? p : n + (p - n) * (code - lo) / (hi - lo);
  // Holds the result between the two factors whichever of them is larger, so rounding in the blend
  // cannot step outside.
  return std::min(std::max(k, std::min(n, p)), std::max(n, p));
}

// Gives the share of the focus reading caused by the stabilisation position x, y. The five
// polynomial coefficients depend on lens height, and that height is lastZ as the previous
// APSDeltaGetPosition left it, because the caller updates lastZ only after this returns.
float CAutoFocusAD5843::APSDeltaGetOisInterOffset(float x, float y) {
  uint8_t const m = aps.cameraModule;
  // Records: {reading, c0..c4} at the low point, the drives' couplings,
  // then the high point.
  float const* set = IsTele(m) ? aps.oisInterTele : IsWide(m) ? aps.oisInterWide : nullptr;
  double sum = 0.0;
  // Adds the high-point coefficients of both records. A total of 0 is taken as no interaction
  // calibration, and the offset is then 0 with lastCross cleared.
  for (int k = 9; k < 14; ++k) sum += aps.oisInterWide[k] + aps.oisInterTele[k];
  lastCross = 0.0;
  if (!set || sum == 0.0) return 0.0f;
  // The lower bound keeps the next division away from zero when both calibration heights are
  // equal.
  double const span = std::max((static_cast<double>(highPos) - lowPos) / 256.0, 1e-8);
  // 0 at lowPos and 1 at highPos, without a clamp, so heights outside the two points extrapolate.
  // With lowPos 2560, highPos 12800 and lastZ 7680 the fraction is 0.5.
  double const frac = (lastZ / 256.0 - lowPos / 256.0) / span;
  double c[5];
  for (int k = 0; k < 5; ++k) c[k] = set[1 + k] + frac * (set[9 + k] - set[1 + k]);
  double const cross = set[6] * static_cast<double>(rawX) + set[7] * static_cast<double>(rawY);
  lastCross = cross;
  double const X = x, Y = y;
  // The coefficients are not in order of power: 0 and 1 belong to X and its square, 2 to Y, 3 to
  // the product and 4 to Y squared. The cross term from the raw drives does not vary with height.
  return static_cast<float>(c[2] * Y + c[0] * X + c[1] * X * X + c[3] * X * Y + c[4] * Y * Y + cross);
}

// Turns a sensor reading into a height in two passes. The first subtracts interaction, coupling,
// gravity, offsets and the plain temperature drift and gives a rough height; the second uses that
// height for the temperature term that depends on it. The result is kept in rPrime, from which
// lastZ, loopPosition and estimateZ are worked out. The last argument is not used.
void CAutoFocusAD5843::APSDeltaGetPosition(int* z, int oisX, int oisY, float g, bool read, bool) {
  short hx = 0, hy = 0, a = 0, b = 0;
  OisGetRawSensorMeasurement(&hx, &hy, read, &a, &b);
  // The mean is formed in double and keeps half counts: 101 and 100 give 100.5.
  double const r0 = (a + static_cast<double>(b)) / 2.0;
  // The open-loop height uses gravityNow, not the argument g, and is refreshed on calibration
  // readings too, along with olStatus.
  GetOLTargetPosition(lastCode, &olPosition, gravityNow);
  // Cleared here as well because the interaction function is skipped while oisInterOn is false;
  // otherwise word 1 of the metadata would show an old value.
  lastCross = 0.0;
  double const o = oisInterOn ? APSDeltaGetOisInterOffset(static_cast<float>(oisX / 256.0),
                                                          static_cast<float>(oisY / 256.0))
                              : 0.0;
  // Coupling returns a factor per code; multiplied by the code it is an offset in reading units.
  // It relies on lastCode being the drive that was active when the reading was taken.
  double const beta = couplingOn ? Coupling(lastCode) * lastCode : 0.0;
  double const dT = static_cast<double>(temperature) - aps.ApsInitialTemp_Delta;
  double const r = r0 - o - beta - aps.pairModel.gravityCoefficient * static_cast<double>(g) - rawDelta - bottomOffset -
                   dT * aps.beta_Delta;
  float const* c = aps.APS_Delta_C;
  auto const model = [c](double v) { return c[0] + c[1] * v + c[2] * v * v; };
  // First pass only. The clamp that follows keeps a wild reading from feeding a huge height into
  // the squared term of the correction.
  double zl = model(r);
  if (aps.aps_topEndStop_zPos != 0.0f) {
    zl = std::max(static_cast<double>(aps.aps_bottomEndStop_zPos), std::min(static_cast<double>(aps.aps_topEndStop_zPos), zl));
  }
  // At the calibration temperature dT is 0 and rPrime equals r.
  rPrime = r - dT * aps.rho_Delta * (zl * aps.APS_Delta_A[0] + zl * zl * aps.APS_Delta_A[1]);
  double const re = rPrime - zEstimate;
  // The loop position takes the z estimate into account only after ApsSetZOffsetEst has been
  // called, while estimateZ below subtracts it regardless.
  double const rr = estimateInUse ? re : rPrime;
  // Unlike the first-pass height, this one is not held between the stops. It also picks the
  // interaction coefficients on the next call.
  lastZ = Sat(model(rPrime) * 256.0);
  // The loop position uses the straight-line model instead of the quadratic, so it can differ from
  // lastZ for the same reading.
  loopPosition = Sat((aps.APS_Lin_C0 + aps.APS_Lin_C1 * rr) * 256.0);
  estimateZ = Sat(model(re) * 256.0);
  if (z) *z = lastZ;
  meta[0] = Sat(o * 256.0);
  meta[1] = Sat(lastCross * 256.0);
  meta[4] = loopPosition;
  meta[5] = olPosition;
  meta[8] = Sat(r * 256.0);
  // zEstimate and bottomOffset are held in reading units; the linear slope turns them into um
  // before the scaling by 256.
  meta[10] = Sat(zEstimate * aps.APS_Lin_C1 * 256.0);
  meta[11] = Sat(bottomOffset * aps.APS_Lin_C1 * 256.0);
  meta[12] = Sat(beta * 256.0);
}

// Hands out the values left by the latest calls. Words 2 and 3 come from APSGetObjectDistance and
// APSGetOpticalFocusPosition, the others from APSDeltaGetPosition, so they need not belong to the
// same moment.
void CAutoFocusAD5843::APSInternalDataGet(CAutoFocusApsMetaDataSample* out) const {
  if (!out) return;
  // Words 6 and 7 are not this chip's: left as they are.
  for (int k : {0, 1, 2, 3, 4, 5, 8, 10, 11, 12}) out->word[k] = meta[k];
  out->word[9] = 0;
  out->word[13] = 0;
}

// --- Calibration ------------------------------------------------------------------------------

int32_t CAutoFocusAD5843::PositionAt(short reading, float t) {
  // APSDeltaGetPosition averages the pair, so the reading is doubled and paired with 0: 300 goes
  // in as 600 and 0 and comes out as 300. The call replaces the stored block and temperature, and
  // lastZ with them.
  SetAPSRaw(static_cast<short>(2 * reading), 0, t);
  int z = 0;
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  return z;
}

// Finds the heights of the two interaction calibration points and the height the lens rests at.
// The interaction term interpolates between lowPos and highPos, so both must be set before its
// results mean anything.
void CAutoFocusAD5843::ApsGetNeutralPosition() {
  uint8_t const m = aps.cameraModule;
  if (IsWide(m) || IsTele(m)) {
    // The stabilisation interaction's two calibration points, read with
    // the corrections off.
    float const* set = IsTele(m) ? aps.oisInterTele : aps.oisInterWide;
    CorrectionsSet(false, false);
    // The record holds floats; they are held to the 16-bit range before the cast so that a large
    // value cannot wrap.
    auto const reading = [](float v) { return static_cast<short>(std::max(-32768, std::min(32767, Sat(v)))); };
    lowPos = PositionAt(reading(set[0]), aps.ApsInitialTemp_Delta);
    highPos = PositionAt(reading(set[8]), aps.ApsInitialTemp_Delta);
    neutralPos = lowPos;
  }
  // A recorded neutral height wins over the low point. Zero or a non-finite value counts as
  // absent, and a module that is neither wide nor tele then keeps the neutralPos it had.
  if (aps.pAps_B_zPos != 0.0f && std::isfinite(aps.pAps_B_zPos)) neutralPos = Sat(aps.pAps_B_zPos * 256.0);
}

void CAutoFocusAD5843::ApsCalculateLinearRange() {
  // A record without a position model (no slope) has no linear range to
  // give: the defaults stay.
  if (aps.APS_Delta_C[1] == 0.0f && aps.APS_Delta_C[2] == 0.0f) return;
  sApsPairModelCalData const& pm = aps.pairModel;
  // The four readings were taken for calibration, not at the present drive, so they go through the
  // model without the live corrections. These are switched on again once all four heights are
  // known.
  CorrectionsSet(false, false);
  int32_t const bottomLin = PositionAt(pm.linearBottomDelta, pm.linearBottomTemp);
  int32_t const topLin = PositionAt(pm.linearTopDelta, pm.linearTopTemp);
  int32_t const bottomStop = PositionAt(aps.endstop_MI_Delta, aps.endstop_APS_Delta_temp);
  int32_t const topStop = PositionAt(pm.topStopDelta, pm.topStopTemp);
  CorrectionsSet(true, true);
  // How much of the calibrated span between the linear end and the stop
  // the model covers.
  double const calBottom = aps.linear_zLaser_BottomLin, calTop = aps.linear_zLaser_TopLin;
  focus_common::LinearRangeSlopes(calBottom, calTop, aps.aps_bottomEndStop_zPos, aps.aps_topEndStop_zPos, bottomLin, topLin,
                                  bottomStop, topStop, slope);
  // Caps the lower linear end at 45 um (11520 / 256) before the margin is taken.
  double const b = std::min(static_cast<double>(bottomLin), 11520.0);
  // 25 um below the capped end, scaled by the bottom slope. A bottomLin of 12800 is capped to
  // 11520 and, with slope 1, gives 5120, which is 20 um.
  double bottom = b - 6400.0 * slope[0];
  double top = topLin + 7680.0 * slope[1];
  if (calBottom != 0.0 && calTop != 0.0) {
    // Keeps 15 um, scaled, above the bottom stop. With a stop at 2560 and slope 1 the limit is
    // 6400, so a bottom of 5120 is raised to 6400. A stop above the linear end is ignored.
    if (bottomStop <= b) bottom = std::max(bottom, bottomStop + 3840.0 * slope[0]);
    // For these builds and modules the upper end also stays a scaled 5 um below the top stop.
    if (aps.cameraBuild < 0x40 || aps.cameraModule == 0x23 || aps.cameraModule == 0x24)
      top = std::min(top, topStop - 1280.0 * slope[1]);
  }
  linearBottom = Sat(bottom);
  linearTop = Sat(top);
}

// Works out the heights reached at the ends of travel in opposite postures: the window and macro
// codes at g = 1, where gravity takes no drive, and the infinity code at g = -1, where it takes
// the full driveRange. Subtracting kZeroCode turns unsigned DAC codes into the signed codes the
// model expects.
void CAutoFocusAD5843::OpenLoopRange() {
  int window = 0, infinity = 0, macro = 0;
  GetOLTargetPosition(ClampSigned(static_cast<int>(windowLower) - kZeroCode), &window, 1.0f);
  GetOLTargetPosition(ClampSigned(Sat(mcupPeak) - kZeroCode), &macro, 1.0f);
  GetOLTargetPosition(ClampSigned(Sat(infdPeak) - kZeroCode), &infinity, -1.0f);
  olPeaks[0] = infinity;
  olPeaks[1] = macro;
  focus_common::OpenLoopRangeOf(window, macro, infinity, 7680.0, 5.0, aps.aps_bottomEndStop_zPos, aps.aps_topEndStop_zPos,
                                olRange);
  gcolEndA = olRange[1];
  gcolEndB = olRange[0];
}

// --- Focal length and offsets ---------------------------------------------------------------

int CAutoFocusAD5843::ApsGetEFL() {
  double const efl = aps.EFL != 0 ? aps.EFL : GetNominalEFL();
  // Focal lengths are mm x 65536 and the coefficient is um per degree, hence the division by 1000.
  // A rise of 10 degrees at 1.07 adds 10.7 um, about 701 units.
  return Sat((static_cast<double>(temperature) - aps.EFL_Temp_Delta) * aps.eflModelTempCoe * 65536.0 / 1000.0 + efl);
}

int CAutoFocusAD5843::APSGetObjectDistance(int z) {
  // The result is also kept for APSInternalDataGet.
  meta[2] = focus_common::ObjectDistanceOf(ApsGetEFL(), z);
  return meta[2];
}

void CAutoFocusAD5843::APSGetFocusOffset() {
  CorrectionsSet(false, false);
  sApsPairModelCalData const& pm = aps.pairModel;
  if (aps.cameraModule == 0x19 && (aps.cameraVersion == 0x11 || aps.cameraVersion == 0x0E)) {
    // The single module's focal length from its two lenses.
    // Focal lengths that give no focal length (0) or no image give no
    // offset: 0.
    double sum = 0.0, w = 0.0;
    // Cleared first, so that lenses which cannot be combined leave 0 and not an older focal
    // length.
    aps.EFL = 0;
    focusOffset = keptOffset = 0;
    // sum is an inverse length in 1/mm: 0.25 gives 4 mm, stored as 262144.
    if (focus_common::InverseSum(pm.focalLength[0], pm.focalLength[1], &sum)) aps.EFL = Sat(1.0 / sum * 65536.0);
    if (focus_common::ChartVergences(aps.EFL / 65536.0, &pm.focalLength[1], 1, &w)) {
      double const focal = 1.0 / w;
      // mm to um to 1/256 um; singleModuleOffset is subtracted in that same unit. Only this branch
      // writes keptOffset.
      focusOffset = keptOffset = Sat(focal * 1000.0 * 256.0 - pm.singleModuleOffset);
    } else {
      focus_common::NoFocusOffset(Name(), "focal");
    }
    CorrectionsSet(true, true);
    return;
  }
  // A recorded offset takes precedence over the chart measurements. 256 stands for 1 mm and gives
  // a focusOffset of 256000, which is 1000 um.
  if (aps.pflOffset != 0) {
    // The PFL, mm x 256.
    focusOffset = Sat(aps.pflOffset / 256.0 * 256.0 * 1000.0);
  } else {
    double w[4];
    focusOffset = 0;
    if (focus_common::ChartVergences(ApsGetEFL() / 65536.0, aps.chartDistance, 4, w)) {
      double sum = 0.0;
      // For each chart distance, the image distance in um less the height recorded there; the
      // offset is the mean of the four. Differences of 10, 12, 8 and 10 um average to 10 um,
      // stored as 2560.
      for (int k = 0; k < 4; ++k) sum += 1.0 / w[k] * 1000.0 - aps.chartZEstimate[k];
      focusOffset = Sat(sum / 4.0 * 256.0);
    } else {
      focus_common::NoFocusOffset(Name(), "chart");
    }
  }
}

// --- Raw-offset recalibration -------------------------------------------------------------------

void CAutoFocusAD5843::SetRecalibratedApsRawOffsetValue(short a, short b, float t, short drive, int x, int y,
                                                        bool keep) {
  // Finds the raw offset by running the model twice, once on the calibrated bottom-stop reading
  // and once on the new one, and comparing the two rPrime values. Both runs overwrite the stored
  // block, temperature and lastZ.
  recal[0] = a;
  recal[1] = b;
  recalT = t;
  double const estimate = zEstimate;
  // Taken out for the two runs so that the loop position and estimateZ they produce are free of
  // it, and put back at the end.
  zEstimate = 0.0;
  // At a centred stabilisation position the interaction term stays off.
  oisInterOn = x != 0 || y != 0;
  // The reference: the calibration's bottom-stop reading as calibrated.
  SetAPSRaw(static_cast<short>(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_Delta_temp);
  // Option bit 0 decides whether the reference reading contains the drive coupling. When the bit
  // is clear, the coupling is worked out at the mean of the two recorded bottom-stop codes: -300
  // and -310 give -305.
  if (!(aps.apsCalibrationOption & 0x01)) {
    couplingOn = true;
    lastCode = ClampSigned((static_cast<int>(aps.pairModel.bottomStopCode[0]) + aps.pairModel.bottomStopCode[1]) / 2);
  } else {
    couplingOn = false;
  }
  int z = 0;
  APSDeltaGetPosition(&z, x, y, 0.0f, false, true);
  double const reference = rPrime;
  // The second run starts its interaction interpolation from height 0, not from the height the
  // reference run left.
  lastZ = 0;
  couplingOn = true;
  SetAPSRaw(a, b, t);
  // Sets the drive the new reading was taken at, so that the coupling matches it. Nothing is
  // written to the chip here.
  lastCode = ClampSigned(drive);
  APSDeltaGetPosition(&z, x, y, 0.0f, false, true);
  CorrectionsSet(true, true);
  // Both readings carry the old delta: their difference is the new one.
  rawDelta = rPrime - reference;
  // keptDelta changes only on request, while rawDelta takes effect for the following readings in
  // either case.
  if (keep) keptDelta = rawDelta;
  rawOffsetInUse = true;
  zEstimate = estimate;
}

// --- Open-loop moves -----------------------------------------------------------------------------

double CAutoFocusAD5843::BoundedGain(int32_t z) const {
  double gain = LoopGain(z);
  double const nominal = aps.vcmSensitivityInv;
  // Keeps the loop gain within 20 percent of the calibrated sensitivity: for 0.5 the range is 0.4
  // to 0.6. A NaN gain comes out as the lower bound because of the argument order in std::max.
  // Without a usable sensitivity the gain passes unbounded.
  if (nominal > 0.0 && std::isfinite(nominal)) gain = std::min(1.2 * nominal, std::max(0.8 * nominal, gain));
  return gain;
}

// First-order low-pass. The weights add up to one (2 x 0.11216024 + 0.7756795), so a constant
// input passes unchanged; a step from 1000 to 2000 first gives about 1112. The first sample seeds
// the state and avoids a run-up from zero. The callers advance velCount, not this method.
void CAutoFocusAD5843::FilterStep(double x) {
  if (velCount == 0) velFiltered = velInput = x;
  velFiltered = 0.11216024 * (x + velInput) + 0.7756795 * velFiltered;
  velInput = x;
}

short CAutoFocusAD5843::OpenLoopCode(double gain, double z, bool* clamped) const {
  // The height held without drive: neutralPos at g = 1, one gravitySag above it at g = 0 and two
  // at g = -1.
  double const rest = std::trunc((1.0 - gravityNow) * gravitySag + neutralPos);
  int const raw = Sat(gain * kDacPerMa * (z - rest) / 256.0);
  // raw is kept so that a change by this clamp or by the gravity window below can be reported
  // through clamped.
  int code = ClampSigned(raw);
  // The window is stored in unsigned DAC codes and is shifted to signed ones for the comparison.
  if (endStopValid) code = std::max(gravityLower - kZeroCode, std::min(gravityUpper - kZeroCode, code));
  *clamped = code != raw;
  return static_cast<short>(code);
}

void CAutoFocusAD5843::OpenLoopOut(short code, double gain, double z, bool clamped, bool always, int* sent) {
  // A held code reports the height it really drives to.
  if (clamped && gain != 0.0) z = code * 256.0 / gain / kDacPerMa;
  lastDrive = Sat(z);
  if (sent) *sent = lastDrive;
  currentDAC = static_cast<uint16_t>(code + kZeroCode);
  // currentDAC is already updated, whether or not a write follows. The velocity move passes always
  // = true and repeats an unchanged code; the plain move does not.
  if (always || code != lastCode) CodeWrite(code);
}

void CAutoFocusAD5843::APSMoveToPositionOL(int z, int* sent) {
  double target = z;
  if (aps.aps_topEndStop_zPos != 0.0f)
    target = std::max(aps.aps_bottomEndStop_zPos * 256.0, std::min(aps.aps_topEndStop_zPos * 256.0, target));
  double const gain = BoundedGain(Sat(target));
  bool clamped = false;
  short const code = OpenLoopCode(gain, target, &clamped);
  OpenLoopOut(code, gain, target, clamped, false, sent);
}

// Smooths the requested height and adds a velocity term taken from the change of loopPosition
// between calls. It therefore needs a fresh APSDeltaGetPosition between calls to see any movement.
void CAutoFocusAD5843::APSMoveToPositionVelOL(int z, int* sent) {
  double x = z;
  if (aps.aps_topEndStop_zPos != 0.0f)
    x = std::max(aps.aps_bottomEndStop_zPos * 256.0, std::min(aps.aps_topEndStop_zPos * 256.0, x));
  FilterStep(x);
  double target = velFiltered;
  // Taken before the counter moves. Calls one to three drive code 0, the fourth drives the
  // filtered height without velocity, and velocity joins from the fifth.
  bool starting = velCount < 4;
  if (starting) {
    ++velCount;
    velLastLoop = loopPosition;
  } else {
    // The change since the last call, scaled, plus a small remainder of the previous velocity,
    // which dies out quickly.
    velocity = velocityGain * (static_cast<double>(loopPosition) - velLastLoop) + 0.04321 * velocity;
    velLastLoop = loopPosition;
    target += velocity;
  }
  // The gain is looked up at the filtered height, without the velocity term.
  double const gain = BoundedGain(Sat(velFiltered));
  bool clamped = false;
  short code = OpenLoopCode(gain, std::trunc(target), &clamped);
  // The filter's first three samples drive nothing.
  if (starting && velCount < 4) {
    code = 0;
    // Code 0 is deliberate here, so the reported height stays the requested one and is not
    // recomputed from the code.
    clamped = false;
  }
  OpenLoopOut(code, gain, x, clamped, true, sent);
}

// The same filter and counter as APSMoveToPositionVelOL, but fed with velocityTarget, which is a
// signed code. velFiltered is therefore in codes here, and only the velocity term goes through the
// gain.
void CAutoFocusAD5843::APSMaintainDACVelOL() {
  FilterStep(velocityTarget);
  // During the first four calls velLastLoop is set to the present position, so the difference
  // below is 0 and the velocity only decays.
  bool const starting = velCount < 4;
  if (starting) {
    ++velCount;
    velLastLoop = loopPosition;
  }
  velocity = velocityGain * (static_cast<double>(loopPosition) - velLastLoop) + 0.04321 * velocity;
  velLastLoop = loopPosition;
  double const u = olPosition / 256.0;
  double gain = gainFactor * (expansion[0] + u * (expansion[1] + u * expansion[2]));
  double const nominal = aps.vcmSensitivityInv;
  if (nominal > 0.0 && std::isfinite(nominal)) gain = std::min(1.2 * nominal, std::max(0.8 * nominal, gain));
  // Held to the signed codes: beyond them register 6's field would wrap.
  short code = ClampSigned(Sat(gain * kDacPerMa * velocity / 256.0 + velFiltered));
  if (starting && velCount < 4) code = 0;
  // Writes only on a change, unlike the velocity move.
  if (code != lastCode) CodeWrite(code);
}

// Searches for the height to request so that the open-loop model lands on olPosition. It runs ten
// fixed rounds without an early exit and logs each of them. olStatus is overwritten along the way;
// olPosition is not, because the result goes to a local.
int CAutoFocusAD5843::GetZGCOLTarget() {
  double const z0 = olPosition;
  double z = z0;
  for (int i = 0; i < 10; ++i) {
    double const d = (z - neutralPos) / 256.0;
    double const gain = expansion[0] + d * (expansion[1] + d * expansion[2]);
    int const code = Sat(gain * kDacPerMa * (z - std::trunc((1.0 - gravityNow) * gravitySag + neutralPos)) / 256.0);
    int result = 0;
    GetOLTargetPosition(ClampSigned(code), &result, gravityNow);
    CLogger::Log("%s: %s Iter %d: zDesired: %f, zIter %f, zTmp %f, delta %f\n", Name(), "GetZGCOLTarget", i, z0, z,
                 static_cast<double>(result), z0 - result);
    // Moves the request by the remaining error. With a target of 10000 and a result of 9800 the
    // next request is 200 higher; once they agree, z stays put.
    z = z0 + z - result;
  }
  return Sat(z);
}

// --- Power and the offset estimates --------------------------------------------------------------

void CAutoFocusAD5843::PowerOn() { FocusRailPower(powerRails, true); }

void CAutoFocusAD5843::PowerOff() { FocusRailPower(powerRails, false); }

void CAutoFocusAD5843::ApsSetZOffsetEst(float z) {
  // Without a position scale there is no estimate to keep.
  zEstimate = aps.APS_Lin_C1 != 0.0f ? z / aps.APS_Lin_C1 : 0.0;
  // From here on loopPosition subtracts the estimate, even when that estimate is 0.
  estimateInUse = true;
}

void CAutoFocusAD5843::ApsGetZOffsetEstBesc(float* a, float* b, float* c) const {
  focus_common::OffsetEstimatesOut(bottomOffset, rawDelta, keptDelta, aps.APS_Lin_C1, 0.0f, a, b, c);
}

void CAutoFocusAD5843::ApsGetZOffsetEst(float* a, float* b, float* c) const {
  // The estimate goes back from reading units to um, and counts as 0 until one has been set.
  // ApsGetZOffsetEstBesc leaves it out altogether.
  float const add = estimateInUse ? static_cast<float>(zEstimate * aps.APS_Lin_C1) : 0.0f;
  focus_common::OffsetEstimatesOut(bottomOffset, rawDelta, keptDelta, aps.APS_Lin_C1, add, a, b, c);
}

void CAutoFocusAD5843::ApsSetZOffsetBottomStop(float z) {
  // Against the calibrated bottom stop's height, or, when the record asks
  // for it, the two references of calibration step 7 weighted by gravity
  // once a value was seen (else their mean).
  double reference = bottomStopZ / 256.0;
  if (aps.pairModel.bottomStopReference != 0) {
    double g = gravityNow;
    g = g > 1.0 ? 1.0 : (g < -1.0 ? -1.0 : g);
    // g = 1 takes the first reference and g = -1 the second. With references 10 and 14 and g = 0.5
    // the result is 0.75 x 10 + 0.25 x 14 = 11.
    reference = gravitySeen ? (1.0 + g) / 2.0 * bottomReference[0] + (1.0 - g) / 2.0 * bottomReference[1]
                            : 0.5 * (bottomReference[0] + bottomReference[1]);
  }
  double const k = aps.APS_Lin_C1;
  // Converted to reading units, because APSDeltaGetPosition subtracts it from the reading before
  // the model is applied.
  bottomOffset = k != 0.0 ? (z - reference) / k : 0.0;
  bottomOffsetValid = true;
}

// --- Debug dump ----------------------------------------------------------------------------------

int CAutoFocusAD5843::Info() const {
  int n = CAutoFocusDevice::Info();
  tOutputter const out = Outputter();
  // One line a print, a kernel tick after each.
  auto const line = [&](char const* format, auto... v) {
    n += out(format, v...);
    KS_delay(0, 1);
  };
  auto const f = [](float v) { return static_cast<double>(v); };
  line("  revision = 0x%04x, native upper = %u\n", revision, nativeUpper);
  line("  DAC window = %u, %u; gravity window = %u, %u; gravity = %f\n", windowLower, windowUpper, gravityLower,
       gravityUpper, f(gravityNow));
  line("  DAC limiting = %u, macro limiting mode = %u, macro distance = %f\n", dacLimitingOn ? 1u : 0u, macroLimitingMode,
       f(macroDistance));
  line("  infdPeak = %f, mcupPeak = %f\n", infdPeak, mcupPeak);
  line("  last code = %d, target DAC = %u, fixed DAC = %u, focus enabled = %u\n", lastCode, targetDAC, fixedDAC,
       focusEnabled ? 1u : 0u);
  line("  ARC enabled = %u, active = %u, word = 0x%04x, period = 0x%02x, mode = %u\n", arcEnabled ? 1u : 0u,
       arcActive ? 1u : 0u, arcWord, arcPeriod, arcMode);
  line("  apsCurrentBiasReg = 0x%04x, afeOffsetReg = 0x%04x, afeGainReg = 0x%04x, oisBiasReg = 0x%04x\n",
       apsCurrentBiasReg, afeOffsetReg, afeGainReg, oisBiasReg);
  line("  drive thresholds = %f, %f, drive range = %f\n", f(thresholdBottom), f(thresholdTop), driveRange);
  line("  neutral pos = %d, gravity sag = %d, low / high position = %d, %d\n", neutralPos, gravitySag, lowPos, highPos);
  line("  linear range = %d, %d, slopes = %f, %f\n", linearBottom, linearTop, slope[0], slope[1]);
  line("  linear drive range = %d, %d (%d, %d)\n", linearDrive[0], linearDrive[1], linearDriveZ[0], linearDriveZ[1]);
  line("  expansion = %e, %e, %e, loop-gain factor = %f\n", expansion[0], expansion[1], expansion[2], gainFactor);
  line("  bottom stop = %d, bottom-stop offset = %f (valid %u)\n", bottomStopZ, bottomOffset, bottomOffsetValid ? 1u : 0u);
  line("  last z = %d, loop position = %d, corrected z = %d, open-loop position = %d (status %d)\n", lastZ,
       loopPosition, estimateZ, olPosition, olStatus);
  line("  z-offset estimate = %f (in use %u), raw-offset delta = %f, kept = %f (in use %u)\n", zEstimate,
       estimateInUse ? 1u : 0u, rawDelta, keptDelta, rawOffsetInUse ? 1u : 0u);
  line("  focusOffset = %d, kept offset = %d\n", focusOffset, keptOffset);
  line("  Bottom End-Stop = %d, Top End-Stop = %d, clamp mode = %d\n", endStops.Bottom(), endStops.Top(),
       endStops.Mode());
  line("CAutoFocusAD5843::APS Calibration Data: \n");
  line("  Camera Module = 0x%02x, Camera Ver = 0x%02x, Camera Build = 0x%02x, Camera Config = 0x%02x\n",
       aps.cameraModule, aps.cameraVersion, aps.cameraBuild, aps.cameraConfig);
  line("  option = 0x%02x, start mode = %u, polarity = 0x%02x\n", aps.apsCalibrationOption, aps.integratorPlantCode,
       aps.apsItemFlags);
  line("  VCM sensitivity = %f, VCM higher precision = %f, VCM sensitivity(mA/um) = %f\n", f(aps.vcmSensitivity),
       f(aps.vcmSensitivityHP), f(aps.vcmSensitivityInv));
  line("  AF res frequency = %f, EFL = %d, EFL temperature = %f, coefficient = %f\n", f(aps.afResFreq), aps.EFL,
       f(aps.EFL_Temp_Delta), f(aps.eflModelTempCoe));
  line("  position model a, b, c = %e, %e, %e\n", f(aps.APS_Delta_C[0]), f(aps.APS_Delta_C[1]), f(aps.APS_Delta_C[2]));
  line("  z terms = %e, %e, temperature terms = %e, %e, reference = %f\n", f(aps.APS_Delta_A[0]), f(aps.APS_Delta_A[1]),
       f(aps.beta_Delta), f(aps.rho_Delta), f(aps.ApsInitialTemp_Delta));
  line("  offset = %f, scale = %f, gravity coefficient = %f\n", f(aps.APS_Lin_C0), f(aps.APS_Lin_C1),
       f(aps.pairModel.gravityCoefficient));
  line("  Bz_emCoupling_p/n_Delta = %f, %f\n", f(aps.Bz_emCoupling_p_Delta), f(aps.Bz_emCoupling_n_Delta));
  for (int k = 0; k < 4; ++k)
    line("  aps_vcm_c%d_mAum = %e, aps_vcm_c%d_ummA = %e\n", k, f(aps.aps_vcm_c_mAum[k]), k, f(aps.aps_vcm_c_ummA[k]));
  line("  end stops = %f, %f um, thresholds = %d, %d\n", f(aps.aps_bottomEndStop_zPos), f(aps.aps_topEndStop_zPos),
       aps.Bottom_endStop_DAC, aps.Top_endStop_DAC);
  line("  linear drives = %d, %d, linear ends = %d, %d\n", aps.linear_Bottom_Delta_DAC, aps.linear_Top_Delta_DAC,
       aps.linear_zLaser_BottomLin, aps.linear_zLaser_TopLin);
  line("  stop readings = %d (%f C), %d (%f C)\n", aps.endstop_MI_Delta, f(aps.endstop_APS_Delta_temp),
       aps.pairModel.topStopDelta, f(aps.pairModel.topStopTemp));
  line("  vcm sag = %f um, pAps_B_zPos = %f\n", f(aps.vcmSagUm), f(aps.pAps_B_zPos));
  line("CAutoFocusAD5843::Ois Calibration Data: \n");
  line("  flags = 0x%02x, hToMicrons = %d, %d, emCoupling = %d, %d\n", ois.flags, ois.hToMicrons[0], ois.hToMicrons[1],
       ois.emCoupling[0], ois.emCoupling[1]);
  line("  micronsToB = %d, %d, radiansFromXtoH = %f, %f, radiansFromXtoB = %f, %f\n", ois.micronsToB[0],
       ois.micronsToB[1], f(ois.radiansFromXtoH[0]), f(ois.radiansFromXtoH[1]), f(ois.radiansFromXtoB[0]),
       f(ois.radiansFromXtoB[1]));
  line("  hard stops = %d, %d, %d, %d, contact stops = %d, %d, %d, %d\n", hardStops[0], hardStops[1], hardStops[2],
       hardStops[3], contactStops[0], contactStops[1], contactStops[2], contactStops[3]);
  return n;
}

void CAutoFocusAD5843::APSSphCalibrationDataGet(float* low, float* high) {
  uint8_t const m = aps.cameraModule;
  // For other modules the outputs are left untouched.
  if (!IsWide(m) && !IsTele(m)) return;
  focus_common::InteractionRecordsOut(IsTele(m) ? aps.oisInterTele : aps.oisInterWide, low, high);
}

// --- Offsets, gains and the values at the stops ---------------------------------------------------

void CAutoFocusAD5843::UseNominalEFL() {
  aps.EFL = 0x40000;
  // The offset is derived from the focal length, so it has to follow the new 4 mm value. A module
  // on the single-module branch has aps.EFL replaced again in this call.
  APSGetFocusOffset();
}

void CAutoFocusAD5843::SetRecalibratedOffsetValue(int v, bool relative) {
  recalibratedOffset = true;
  focus_common::RecalibrateOffset(v, relative, &focusOffset, &offsetDelta, &appliedDelta);
}

int CAutoFocusAD5843::APSGetZEstimateFromDi(int di) {
  // Undoes APSGetOpticalFocusPosition: with focusOffset 1000 a height of 3000 becomes 1024 there,
  // and 1024 gives 3000 back here.
  int const z = Sat(di / 256.0 / 0.001 - focusOffset);
  return Sat(z + 0.5);
}

void CAutoFocusAD5843::APSGainGet(float* gain) {
  if (gain) *gain = static_cast<float>(aps.vcmSensitivityHP * kMaPerDac);
}

void CAutoFocusAD5843::ApsGetCoilTemp(int* a, int* b) { focus_common::NoCoilWords(a, b); }

void CAutoFocusAD5843::ApsGetValueAtStops(short* a, short* b, short* c, short* d) {
  focus_common::ValuesAtStops(aps.endstop_MI_Delta, aps.pairModel.topStopDelta, a, b, c, d);
}

// Returns 1 when a gravity value was available and 0 otherwise, so the caller can tell a measured
// shift from an assumed one. With a driveRange of 200 and g = 0.5 the shift is 50, and a recorded
// code of -400 is given as -350.
int CAutoFocusAD5843::ApsGetBzNearEndStop(short* near, short* end, bool flat) {
  // Gravity's share of the drive range once a gravity value came; the
  // whole range when asked for and none came.
  double const shift = gravitySeen ? (1.0 - gravityNow) / 2.0 * driveRange : flat ? driveRange : 0.0;
  auto const image = [](double v) { return static_cast<short>(std::max(-32768, std::min(32767, Sat(v)))); };
  if (near) *near = image(aps.linear_Bottom_Delta_DAC + shift);
  if (end) *end = image(aps.Bottom_endStop_DAC + shift);
  return gravitySeen ? 1 : 0;
}

void CAutoFocusAD5843::APSDeltaGetTempCorrZ(int* z) {
  // This is the corrected reading of the last APSDeltaGetPosition times 256, not a height.
  if (z) *z = Sat(rPrime * 256.0);
}

void CAutoFocusAD5843::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool forward) {
  focus_common::ClosedLoopSlewRecord(config, forward, true);
}

int CAutoFocusAD5843::APSGetOpticalFocusPosition(int z) {
  meta[3] = Sat((static_cast<double>(focusOffset) + z) * 256.0 * 0.001);
  return meta[3];
}

int CAutoFocusAD5843::APSGetPositionFromObjectDistance(int d) {
  // Uses the nominal focal length without the temperature term, unlike APSGetObjectDistance.
  return focus_common::PositionFromObjectDistance(GetNominalEFL() / 65536.0, d, focusOffset);
}

int CAutoFocusAD5843::ApsGetDDF() {
  // Depends on lastZ, so a position must have been read before.
  return focus_common::DistortionFactorOf(aps.dynamicDistortionFactor_m, aps.dynamicDistortionFactor_b, lastZ);
}
