// The AD5844's position-system and stabilisation side: the calibration
// records turned into the chip's inner-loop images and the conversion
// models, the position frame, the open-loop, velocity-smoothed and
// closed-loop focus moves, the stabilisation drive and its limits.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "camera/af_ad5844.h"
#include "camera/bus_controllers.h"
#include "focus_common.h"
#include "yomble/logger.h"

namespace {
// Converts between three kinds of value: heights and lens positions in 24.8 fixed-point
// micrometres, signed drive codes held to +-1023, and raw 12-bit sensor words. A calibration
// record has to be accepted first, since it fills the polynomials and matrices used by the
// conversions. In operation a sensor frame is decoded, corrected for interaction, offsets and
// temperature, and stored as the last height or position. The move methods then turn a target into
// a code with slopes taken from the same models. Several calibration helpers replay stored
// readings through the live readback by overwriting the frame and temperature, so the order of
// those calls matters.
constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;
constexpr double kPi = 3.14159265358979323846;

// Symmetric on purpose of range: -1024 would fit an 11-bit word but is not produced here. Callers
// pass wider values through Sat first, so the int argument is already in range when it arrives.
short ClampSigned(int v) {
  if (v > 1023) return 1023;
  if (v < -1023) return -1023;
  return static_cast<short>(v);
}

// Fixed-point image of a coefficient for a 16-bit register. The fraction is cut off, not rounded:
// 0.06 * 2048 = 122.88 becomes 122. The self-comparison catches NaN first, because NaN passes both
// range tests and converting it to an integer is undefined.
int16_t Image(double v) {
  if (!(v == v)) return 0;
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

// A coupling factor over the focus code: n at or below lo, p at or above
// hi, linear between them.
double Coupling(double code, double lo, double hi, double n, double p) {
  if (code <= lo) return n;
  // An empty or inverted band is caught here, before the division by hi - lo, and then acts as a
  // step at lo. With lo -448 and hi 896, code 224 lies 672 of 1344 along, so the result is halfway
  // between n and p.
  if (code >= hi || hi <= lo) return p;
  return n + (p - n) * (code - lo) / (hi - lo);
}

// Expects no bits above bit 11. 0x7FF stays 2047, 0x800 becomes -2048 and 0xFFF becomes -1.
int Sign12(int v) { return v & 0x800 ? v - 0x1000 : v; }

bool Finite(double v) { return std::isfinite(v); }

// Brings a computed position into the limit before the integer conversion. A NaN turns into 0 and
// so reads as the centre.
int32_t ClampPosition(double v) {
  if (!(v == v)) return 0;
  if (v > CAutoFocusAD5844::kPositionLimit) return CAutoFocusAD5844::kPositionLimit;
  if (v < -CAutoFocusAD5844::kPositionLimit) return -CAutoFocusAD5844::kPositionLimit;
  return static_cast<int32_t>(v);
}
}  // namespace

// --- Position-system calibration ---------------------------------------------------

bool CAutoFocusAD5844::ValidateAps(sApsCalData const& cal) {
  // The models divide by the linear gain and evaluate the polynomials: a
  // zero gain or a value that is not a number would leave inf or NaN in
  // every later position.
  if (!Finite(cal.APS_Lin_C1) || cal.APS_Lin_C1 == 0.0f || !Finite(cal.APS_Lin_C0)) return false;
  for (float v : cal.aps_vcm_c_mAum)
    if (!Finite(v)) return false;
  for (float v : cal.aps_vcm_c_ummA)
    if (!Finite(v)) return false;
  // Three terms are enough here, since the readback evaluates this model as a quadratic.
  for (int i = 0; i < 3; ++i)
    if (!Finite(cal.APS_Delta_C[i])) return false;
  return true;
}

// Takes a record over and derives everything the focus path needs from it. The order is binding:
// the record is stored first because the helpers read it from the member, the neutral height comes
// before the polynomial is expanded around it, and the gravity figures come before the field
// limits that use them. A null or refused record leaves the earlier calibration in force.
void CAutoFocusAD5844::APSCalibrationDataSet(sApsCalData const* cal) {
  if (!cal) return;
  if (!ValidateAps(*cal)) {
    apsCalStatus = 1;
    Err("%s: %s: calibration refused, the focus stays in open loop\n", Name(), "APSCalibrationDataSet");
    return;
  }
  apsCalStatus = 0;
  aps = *cal;
  apsCalibrated = true;
  // A register value of 0 in the record means it has none, and the present configuration word
  // stays.
  if (aps.apsCurrentBiasReg) config[0] = aps.apsCurrentBiasReg;
  if (aps.afeOffsetReg) config[1] = aps.afeOffsetReg;
  if (aps.afeGainReg) config[2] = aps.afeGainReg;
  if (aps.oisBiasReg) config[3] = aps.oisBiasReg;
  eflTempCoe = aps.eflModelTempCoe;
  // The record's flags: the East sensor's sign, the closed-loop gain
  // scale, hybrid feedback and the clamp's gain adaptation.
  sApsPairModelCalData const& pm = aps.pairModel;
  // (The polarity byte follows the option and start-mode bytes, as the
  // AD5843 reads it.)
  sensorPolarity = (aps.apsItemFlags & 1) == ((aps.apsItemFlags >> 1) & 1);
  // A missing, non-finite or non-positive scale becomes 1.0, which leaves the slopes it multiplies
  // unchanged.
  gainScale = pm.gainScaleValid && Finite(pm.gainScale) && pm.gainScale > 0.0f ? pm.gainScale : 1.0;
  hybridFeedback = pm.hybridFeedback != 0;
  gainAdaptation = pm.gainAdaptation != 0;
  interactionWrite = pm.interactionWrite != 0;
  // The focus offset with the offset estimate set aside.
  double const estimate = offsetEstimate;
  offsetEstimate = 0.0;
  APSGetFocusOffset();
  offsetEstimate = estimate;
  // A sensitivity that is no positive number keeps the default one.
  if (!(aps.vcmSensitivity > 0.0f) || !Finite(aps.vcmSensitivity)) {
    if (DbgLevelGet() >= 20)
      CLogger::Print("WRN: %s: %s: sensitivity %f out of range, 2.73 kept\n", Name(), "APSCalibrationDataSet",
                     static_cast<double>(aps.vcmSensitivity));
    // Written into the stored record itself, so the focus characterisation and the fallback height
    // line further down both pick up the default.
    aps.vcmSensitivity = 2.73f;
  }
  // The focus characterisation the lens control reads, with the peaks
  // before the DAC window, which is worked out from them: the record's
  // chart distances, else the defaults of the module's group (the T
  // group's longer ones).
  sensitivityA = aps.vcmSensitivity;
  sensitivityB = static_cast<float>(kMaPerDac);
  bool const tele = Group() == 2;
  sfrDistance[0] = tele ? 7500.0 : 3600.0;
  sfrDistance[1] = tele ? 400.0 : 100.0;
  if (pm.sfrChartDistance[0] != 0.0f && Finite(pm.sfrChartDistance[0])) sfrDistance[0] = pm.sfrChartDistance[0];
  if (pm.sfrChartDistance[1] != 0.0f && Finite(pm.sfrChartDistance[1])) sfrDistance[1] = pm.sfrChartDistance[1];
  // A zero mcupPeak marks the pair as absent; neither peak is then replaced.
  if (pm.mcupPeak != 0) {
    infdPeak = pm.infdPeak;
    mcupPeak = pm.mcupPeak;
  }
  updateAFDACLimits();
  // The ringing period from the resonance: only 51 to 152 Hz gives a
  // period code the word can hold; outside it the default stays.
  double const f = aps.afResFreq;
  if (Finite(f) && f >= 51.0 && f <= 152.0) {
    // At 100 Hz this is 1 / 0.00512 - 128 = 67.3, stored as 67. The accepted band maps to 254 at
    // 51 Hz down to 0 at 152 Hz, so the period fits in eight bits.
    arcPeriod = static_cast<uint16_t>(1.0 / (f * 5.12e-5) - 128.0);
  } else {
    arcPeriod = kDefaultArcPeriod;
    if (DbgLevelGet() >= 20)
      CLogger::Print("WRN: %s: %s: resonance %f Hz out of range, ARC period 0x%02x kept\n", Name(),
                     "APSCalibrationDataSet", f, kDefaultArcPeriod);
  }
  // The two mode bits sit directly above the period byte, which works because the period cannot
  // exceed 8 bits when it comes from the resonance.
  arcWord = static_cast<uint16_t>(arcPeriod | (arcMode & 3) << 8);
  // The neutral height (or the stabilisation interaction's first
  // calibration point) and the mA-per-micrometre model around it.
  // The neutral height without the end-stop offset.
  double const endstop = endstopOffset;
  // ApsGetNeutralPosition evaluates its points through the normal readback, which subtracts this
  // offset. It is cleared for the call and put back afterwards.
  endstopOffset = 0.0;
  ApsGetNeutralPosition();
  endstopOffset = endstop;
  // A record without a current-to-height curve gets a straight line through the neutral height
  // with the sensitivity as slope. With a curve, its constant term, the height at zero current,
  // becomes the neutral height instead.
  if (aps.aps_vcm_c_ummA[0] == 0.0f && aps.aps_vcm_c_ummA[1] == 0.0f) {
    aps.aps_vcm_c_ummA[0] = static_cast<float>(neutralPos / 256.0);
    aps.aps_vcm_c_ummA[1] = aps.vcmSensitivity;
  } else {
    neutralPos = Sat(aps.aps_vcm_c_ummA[0] * 256.0f);
  }
  apsNeutralPosition = static_cast<uint32_t>(neutralPos);
  float const* c = aps.aps_vcm_c_mAum;
  double const z0 = neutralPos / 256.0;
  // Re-expands the cubic c(z) around z0, so that d(u) = c(z0 + u). With c = {0, 0.4, 0.01, 0} and
  // z0 = 10 this gives d[0] = 5, d[1] = 0.6 and d[2] = 0.01. It must be redone whenever neutralPos
  // changes, as the moves pass heights relative to it.
  d[3] = c[3];
  d[2] = c[2] + 3.0 * c[3] * z0;
  d[1] = c[1] + 2.0 * c[2] * z0 + 3.0 * c[3] * z0 * z0;
  d[0] = c[0] + c[1] * z0 + c[2] * z0 * z0 + c[3] * z0 * z0 * z0;
  // Stored as half the total sag because the moves multiply it by 1 - g, which runs from 0 face up
  // to 2 face down. A record value of 80 gives 40 um, or 10240; without one 0x2B00 stands for 43
  // um.
  gravitySag = aps.vcmSagUm == 0.0f ? 0x2B00 : Sat(std::fabs(aps.vcmSagUm) * 0.5 * 256.0);
  // The height the lens rests at when face down, one full sag above neutral. The current the curve
  // gives there, negated and in codes, is the drive shift for a complete turn from face up to face
  // down.
  double const zs = z0 + 2.0 * gravitySag / 256.0;
  gravitySagCodes = -(c[0] + c[1] * zs + c[2] * zs * zs + c[3] * zs * zs * zs) * kDacPerMa;
  // The bottom stop (with the calibration's end-stop offset) and the
  // linear heights at it face up and face down.
  BottomStopDelta();
  // BottomStopDelta leaves the model height of the stop in apsZ as a side effect. It has to be
  // taken before any other readback, and BottomHeights depends on it.
  bottomEndstopZ = apsZ;
  BottomHeights();
  // A count of 0 makes the next velocity-smoothed move seed its filter from its own target, so no
  // history from the earlier calibration leaks in.
  velCount = 0;
  velFiltered = velLastInput = velDerivative = 0.0;
  // Both interaction corrections on once the model is taken; a module
  // outside both groups keeps its dual heights (the neutral one at first).
  if (dualHeightN == 0 && dualHeightM == 0) dualHeightN = dualHeightM = neutralPos;
  oisInterOn = selfInterOn = true;
  // Uses gravitySagCodes, so it cannot move above the sag calculation.
  FieldLimitsUpdate();
  // The interaction images: no stabilisation terms, the focus field's
  // term when the chip applies it; the loop gain from its multiplier.
  interaction[1] = interaction[2] = 0;
  // The register holds twice the coupling factor with 11 fraction bits. The sum of both factors is
  // twice their mean, so this start value matches what ApsDeltaGetSelfAFInterOffset writes halfway
  // through the band.
  interaction[0] = interactionWrite ? Image((aps.Bz_emCoupling_p_Delta + aps.Bz_emCoupling_n_Delta) * 2048.0) : 0;
  if (pm.apsGainMultiplier != 0) apsGain[0] = static_cast<uint32_t>(pm.apsGainMultiplier * 61830) & 0x7FFFF;
  // The sensor scale: 0 without a precision figure.
  if (aps.vcmSensitivityHP > 0.0f)
    apsSensorScale = Sat(aps.APS_Lin_C1 * 0.5 / aps.vcmSensitivityHP * 1023.0 / 150.0 * 16384.0) &
                     0xFFFFF;
  else
    apsSensorScale = 0;
}

// Hands out the working copy, which includes values replaced during acceptance such as a defaulted
// sensitivity or a focal length worked out from the PFL.
void CAutoFocusAD5844::APSCalibrationDataGet(sApsCalData* cal) {
  if (cal) *cal = aps;
}

// On false the outputs are left as they were, so callers preset them with the values they want for
// a module outside both groups.
bool CAutoFocusAD5844::UpdateBzLimits(float* lo, float* hi) const {
  switch (Group()) {
    case 1:
      if (lo) *lo = -448.0f;
      if (hi) *hi = 896.0f;
      return true;
    case 2:
      if (lo) *lo = -448.0f;
      if (hi) *hi = 960.0f;
      return true;
    default:
      return false;
  }
}

// Works with the group's fixed limits, unlike the readback, which uses fieldLo and fieldHi and so
// follows gravity.
float CAutoFocusAD5844::ApsBzCorrection(float code) {
  float lo = 0.0f, hi = 0.0f;
  // A module outside both groups has no field limits: no correction.
  if (!UpdateBzLimits(&lo, &hi)) return 0.0f;
  return static_cast<float>(Coupling(code, lo, hi, aps.Bz_emCoupling_n_Delta, aps.Bz_emCoupling_p_Delta) * code);
}

// --- The position frame ---------------------------------------------------------

void CAutoFocusAD5844::DecodeFrame(short* x, short* y, short* w, short* e) const {
  // Each pair of 12-bit words is packed into three bytes, high bits first. Bytes 0x12 0x3F 0xFF
  // give 0x123 = 291 for the first word and 0xFFF = -1 for the second.
  int const a = Sign12(frame[0] << 4 | frame[1] >> 4);
  int const bb = Sign12((frame[1] & 0x0F) << 8 | frame[2]);
  // The flag exchanges the two channels, while the signs belong to the output axes. signHx[0]
  // therefore applies to X whichever channel it came from.
  bool const swap = (ois.flags & 0x10) != 0;
  if (x) *x = static_cast<short>((swap ? bb : a) * ois.signHx[0]);
  if (y) *y = static_cast<short>((swap ? a : bb) * ois.signHx[1]);
  if (w) *w = static_cast<short>(Sign12(frame[3] << 4 | frame[4] >> 4));
  if (e) *e = static_cast<short>(Sign12((frame[4] & 0x0F) << 8 | frame[5]));
}

// Optionally refreshes the frame, then decodes it. W and E are delivered as a pair: if either
// pointer is null, neither is written.
void CAutoFocusAD5844::OisGetRawSensorMeasurement(short* x, short* y, bool read, short* w, short* e) {
  oisTemperature = Sat(temperature);
  if (read && busController) {
    // The transfer lands in a local buffer and is copied after it succeeds. A failed read thus
    // leaves the previous frame whole, and that older frame is what gets decoded.
    uint8_t buffer[14] = {};
    if (busController->Read(static_cast<uint16_t>(base + 1), nullptr, 0, buffer, sizeof buffer, kTimeout) == 0)
      std::memcpy(frame, buffer, sizeof frame);
  }
  DecodeFrame(x, y, w && e ? w : nullptr, w && e ? e : nullptr);
}

// Starts a transfer straight into the member frame and returns without the data. Decoding belongs
// after its completion, for which the semaphore is handed to the bus.
void CAutoFocusAD5844::OisTriggerPositionRead() {
  if (busController)
    busController->ReadAsync(static_cast<uint16_t>(base + 1), nullptr, 0, frame, sizeof frame, oisSemaphore, kTimeout);
}

// W and E from the last frame; with `read` (the calibrations' sampling
// loops, which run on the lens task while no tick reads the sensor) a
// fresh frame is read first, as the stabilisation read does.
void CAutoFocusAD5844::ApsGetRawSensorMeasurement(short* w, short* e, int* coilTemp, bool read) {
  if (read) {
    short x = 0, y = 0;
    OisGetRawSensorMeasurement(&x, &y, true, nullptr, nullptr);
  }
  DecodeFrame(nullptr, nullptr, w, e);
  if (coilTemp) *coilTemp = 0;
}

// The inverse of the W and E part of DecodeFrame. It also replaces the temperature, so the next
// readback without a read works wholly on the given sample; a caller that needs the live values
// must save both. Inputs have to lie in -2048..2047, as only 12 bits are stored: 3000 would decode
// as -1096.
void CAutoFocusAD5844::SetAPSRaw(short w, short e, float t) {
  uint16_t const uw = static_cast<uint16_t>(w) & 0xFFF, ue = static_cast<uint16_t>(e) & 0xFFF;
  frame[3] = static_cast<uint8_t>(uw >> 4);
  frame[4] = static_cast<uint8_t>((uw & 0xF) << 4 | ue >> 8);
  frame[5] = static_cast<uint8_t>(ue);
  temperature = t;
}

// --- Focus moves -----------------------------------------------------------------

double CAutoFocusAD5844::OlSlope(double u) const { return d[1] + d[2] * u + d[3] * u * u; }

// Common last step of the focus moves. currentDAC holds the code shifted by kZeroCode to the
// chip's zero-based range, while ApsDACWrite takes the signed one. The second argument has no
// influence.
int CAutoFocusAD5844::FocusMoveCommon(int code, float) {
  short const c = ClampSigned(code);
  currentDAC = static_cast<uint16_t>(c + kZeroCode);
  return ApsDACWrite(c, false);
}

// placeholder
void CAutoFocusAD5844::APSMoveToPositionOL(int z, int* out) {
  // A non-zero top stop is the sign that the record carries end stops. Without it the target goes
  // on unlimited, and the code clamp is the remaining bound.
  if (aps.aps_topEndStop_zPos != 0.0f) {
    int const lo = Sat(aps.aps_bottomEndStop_zPos * 256.0f);
    int const hi = Sat(aps.aps_topEndStop_zPos * 256.0f);
    if (z < lo) z = lo;
    if (z > hi) z = hi;
  }
  // OlSlope has no factors 2 and 3, so it is the slope of the chord from the neutral height, not
  // the tangent. Chord slope times distance gives the exact current on the cubic: with d[1] = 0.4,
  // d[2] = 0.001 and 50 um it is 0.45 * 50 = 22.5 mA.
  double const slope = OlSlope((static_cast<double>(z) - neutralPos) / 256.0);
  double const g = gravityNow;
  // The distance is counted from where the lens rests under gravity: the neutral height at g = 1,
  // one gravitySag higher at g = 0 and two at g = -1. The division by 256 takes the 24.8 height to
  // micrometres.
  int const code =
      Sat(slope * (static_cast<double>(z) - Sat((1.0 - g) * gravitySag + neutralPos)) * kDacPerMa / 256.0);
  short const c = ClampSigned(code);
  FocusMoveCommon(c, 0.0f);
  // Converts the clamped code back to height units, so the caller learns the drive that was really
  // applied and not the one it asked for. A zero slope has no inverse and reports 0.
  lastDrive = slope != 0.0 ? Sat(c * 256.0 / slope / kDacPerMa) : 0;
  if (out) *out = lastDrive;
}

// Open-loop move through a low-pass on the target, with a velocity term added once the filter has
// run in. It relies on one readback between moves, because the velocity is the difference of the
// last two linear heights.
void CAutoFocusAD5844::APSMoveToPositionVelOL(int z, int* out) {
  if (aps.aps_topEndStop_zPos != 0.0f) {
    int const lo = Sat(aps.aps_bottomEndStop_zPos * 256.0f);
    int const hi = Sat(aps.aps_topEndStop_zPos * 256.0f);
    if (z < lo) z = lo;
    if (z > hi) z = hi;
  }
  // The first target seeds the filter, so a move does not start with a ramp from zero.
  if (velCount == 0) velFiltered = velLastInput = z;
  // The coefficients add up to 1 (twice 0.11216 plus 0.77568), so the output settles on the target
  // itself. A step from 0 to 256 gives about 28.7 on the first call and 79.7 on the second.
  velFiltered = (velLastInput + z) * 0.11216024 + velFiltered * 0.7756795;
  double target = velFiltered;
  if (velCount < 4) {
    ++velCount;
  } else {
    // Velocity per sample, from the shift of linearZ into lastLinearZ made by the readback. The
    // small share of the previous value smooths sensor noise.
    velDerivative = velocityGain * (static_cast<double>(linearZ) - lastLinearZ) + 0.04321 * velDerivative;
    target = velFiltered + velDerivative;
  }
  velLastInput = z;
  double const slope = OlSlope((velFiltered - neutralPos) / 256.0);
  double const g = gravityNow;
  int code = 0;
  // The first three calls send code 0, the fourth drives the filtered target alone, and from the
  // fifth on the velocity term takes part.
  if (velCount > 3)
    code = Sat(slope * (target - Sat((1.0 - g) * gravitySag + neutralPos)) * kDacPerMa /
                            256.0);
  short const c = ClampSigned(code);
  FocusMoveCommon(c, 0.0f);
  lastDrive = slope != 0.0 ? Sat(c * 256.0 / slope / kDacPerMa) : 0;
  if (out) *out = lastDrive;
}

// The closed loop's slope (mA per um) at height z: the open-loop curve's
// derivative there, held to the record's band around the nominal
// sensitivity (0.8 to 1.2 times it when the record gives no usable band),
// times the gain scale.
double CAutoFocusAD5844::LocalSlope(int32_t z) const {
  // Here the factors 2 and 3 are present: this is the tangent at z, right for small corrections
  // around a height, where OlSlope serves whole distances from neutral.
  double const w = (static_cast<double>(z) - neutralPos) / 256.0;
  double slope = d[1] + 2.0 * d[2] * w + 3.0 * d[3] * w * w;
  double const nominal = aps.vcmSensitivityInv;
  bool const band = Finite(aps.scaleLow) && Finite(aps.scaleHigh) && aps.scaleLow > 0.0f && aps.scaleLow <= aps.scaleHigh;
  double const low = band ? aps.scaleLow : 0.8, high = band ? aps.scaleHigh : 1.2;
  // With a nominal of 0.4 and the default band the slope stays within 0.32 to 0.48. The gain scale
  // is applied after the limits and can take the result outside them. Without a positive nominal
  // there is no limit.
  if (nominal > 0.0) {
    if (slope < nominal * low) slope = nominal * low;
    if (slope > nominal * high) slope = nominal * high;
  }
  return slope * gainScale;
}

// Here u is a controller output, a drive in height units, and not a target height. The slope is
// taken at the last linear height, held to the linear range so that a reading beyond it cannot
// pick an extrapolated slope. With a slope of 0.4, u = 2560 (10 um) asks for 4 mA.
void CAutoFocusAD5844::APSMoveToPosition(int u, int* out) {
  int32_t zs = linearZ;
  if (zs < linearBottom) zs = linearBottom;
  if (zs > linearTop) zs = linearTop;
  double const slope = LocalSlope(zs);
  short const c = ClampSigned(Sat(slope * u * kDacPerMa / 256.0));
  FocusMoveCommon(c, 1.0f);
  lastDrive = slope != 0.0 ? Sat(c * 256.0 / slope / kDacPerMa) : 0;
  if (out) *out = lastDrive;
}

void CAutoFocusAD5844::APSPositionToDAC(int z, int from, short* dac) {
  double const slope = gainScale * OlSlope(z / 256.0);
  short const code = ClampSigned(Sat(slope * kDacPerMa * (static_cast<double>(z) - from) / 256.0));
  if (dac) *dac = code;
}

// Sends a code directly and makes it the value that APSMaintainDACVelOL goes on to hold. Leaving
// velocityTarget behind would let the next maintenance call pull the lens back to the older code.
void CAutoFocusAD5844::ApsSetRawActuatorValue(short v) {
  v = ClampSigned(v);
  ApsDACWrite(v, false);
  velocityTarget = v;
}

// Sends nothing to the chip. It sets the code that the readback takes as the present drive in its
// open-loop and interaction models.
void CAutoFocusAD5844::ApsSetRawActuatorValueManual(short v) { lastCode = ClampSigned(v); }

void CAutoFocusAD5844::APSGetRawActuatorValue(short* v) {
  if (v) *v = lastCode;
}

void CAutoFocusAD5844::APSGetLastDriveValue(int* v) {
  if (v) *v = lastDrive;
}

// The focal length is 16.16 fixed point and the temperature coefficient counts in thousandths per
// degree. A coefficient of 1.5 and 10 degrees above the reference add 1.5 * 10 * 65536 / 1000 =
// 983, or 0.015.
int CAutoFocusAD5844::ApsGetEFL() {
  return Sat(((temperature - aps.EFL_Temp_Delta - aps.EFL_Temp_Delta_Offset) * eflTempCoe * 65536.0) /
                              1000.0 +
                          aps.EFL);
}

// Solves the lens equation for the object side, 1/f - 1/v. Each outcome is also kept in the
// metadata word.
int CAutoFocusAD5844::APSGetObjectDistance(int v) {
  double const efl = ApsGetEFL();
  int result = 0;
  if (efl <= 0.0 || v <= 0) {
    // No focal length or no image distance: the near limit.
    result = 1000;
  } else {
    // A positive difference below 0.0001 gives 0.1 / dv, for example 0.00002 gives 5000; larger
    // ones stop at 1000. A lens below its focal length makes the difference negative and so the
    // distance too, with -1000 as the value at the clamp.
    double dv = 1.0 / (efl / 256.0) - 1.0 / (v / 256.0);
    if (dv < -0.0001) dv = -0.0001;
    if (dv == 0.0) {
      // The lens exactly at its focal length: the object at infinity.
      result = INT32_MAX;
    } else {
      double const distance = dv < 0.0001 ? 0.1 / dv : 1000.0;
      result = Sat(distance);
    }
  }
  meta.word[2] = result;
  return result;
}

// --- End-stop clamp ---------------------------------------------------------------

void CAutoFocusAD5844::APSEndStopClampCompute(int z, int drive, int* out) {
  // The gain is worked out again after a jump of more than 10 um (2560) between two calls. Slow
  // travel does not trigger it, since clampLastInput follows on each call.
  if (gainAdaptation && std::fabs(static_cast<double>(z) - clampLastInput) > 2560.0) {
    // c0 + c1 * z is the derivative of the quadratic sensor model at the sensor value belonging to
    // linear height z, divided by the linear gain. The ratio is 1 where both models are equally
    // steep.
    double const c0 = aps.APS_Delta_C[1] / aps.APS_Lin_C1 -
                      2.0 * aps.APS_Delta_C[2] * aps.APS_Lin_C0 / (aps.APS_Lin_C1 * aps.APS_Lin_C1);
    double const c1 = 2.0 * aps.APS_Delta_C[2] / (aps.APS_Lin_C1 * aps.APS_Lin_C1);
    double r = c0 + c1 * z / 256.0;
    // Written as a negated comparison so that a NaN also ends at 0.95.
    if (!(r >= 0.95)) r = 0.95;
    if (r > 1.05) r = 1.05;
    double gain = innerLoopGain * r;
    if (gain < 3.5) gain = 3.5;
    // With at most 10 the image is 163840, well inside the 19 bits the mask keeps.
    if (gain > 10.0) gain = 10.0;
    apsGain[0] = static_cast<uint32_t>(Sat(gain * 16384.0)) & 0x7FFFF;
    GainWrite(0x47, apsGain[0], apsGain[1]);
  }
  // Updated whether or not the gain changed. The feed-forward move also reads it as the height for
  // its slope, so the clamp has to run before that move in a control step.
  clampLastInput = z;
  int zc = z;
  if (aps.aps_topEndStop_zPos != 0.0f) {
    int const lo = Sat(aps.aps_bottomEndStop_zPos * 256.0f);
    int const hi = Sat(aps.aps_topEndStop_zPos * 256.0f);
    if (zc < lo) zc = lo;
    if (zc > hi) zc = hi;
  }
  // The fixed stops come first, then the adaptive clamp gets the limited target together with the
  // drive.
  zc = endStops.Compute(zc, drive);
  if (out) *out = zc;
}

void CAutoFocusAD5844::setEndStopClampFlag(int mode) { endStops.ModeSet(mode); }

void CAutoFocusAD5844::APSInternalDataGet(CAutoFocusApsMetaDataSample* out) const {
  if (out) *out = meta;
}

// --- Inner loops -------------------------------------------------------------------

void CAutoFocusAD5844::ApsInnerLoopParamSet(sInnerLoopParams const* p) {
  // Prepares register images and writes nothing itself. The gain has 14 fraction bits and the pole
  // 18, both in 19-bit words, so a gain has to stay below 32: 32 * 16384 is 0x80000 and the mask
  // would leave 0.
  if (!p) return;
  innerLoopGain = p->gain;
  apsGain[0] = static_cast<uint32_t>(Sat(p->gain * 16384.0f)) & 0x7FFFF;
  apsGain[1] = static_cast<uint32_t>(Sat(p->pole * 262144.0f)) & 0x7FFFF;
  // A notch that is not enabled in the parameters keeps its earlier setting instead of being
  // cleared.
  for (int i = 0; i < 2; ++i)
    if (p->notch[i].enable) NotchConfigSet(&apsNotch[i], &p->notch[i]);
}

// Unlike ApsInnerLoopParamSet this goes to the chip at once. It also becomes the base that the
// end-stop clamp's gain adaptation scales.
void CAutoFocusAD5844::ApsInnerLoopGainSet(float gain) {
  innerLoopGain = gain;
  apsGain[0] = static_cast<uint32_t>(Sat(gain * 16384.0f)) & 0x7FFFF;
  GainWrite(0x47, apsGain[0], apsGain[1]);
}

// Returns 0 when the state already matches and 1 when asked to disable a closed loop, which must
// be opened first. Other non-zero results are bus failures.
int CAutoFocusAD5844::ApsInnerLoopEnable(bool on) {
  if (on == apsEnabled) return 0;
  if (!on && apsClosed) return 1;
  CLogger::Log("%s %s\n", "ApsInnerLoopEnable", on ? "Enable" : "Disable");
  // Bit 1 is set when the second notch is off: 0x27 without it, 0x25 with it.
  uint16_t const v = on ? static_cast<uint16_t>(((apsNotch[1].enable ? 1 : 0) << 1) ^ 0x27) : 0x0006;
  if (int const s = QueueWrite(0x55, v)) return s;
  if (int const s = Trigger()) return s;
  // The flag follows after both bus steps succeeded, so a failed call can simply be repeated.
  apsEnabled = on;
  return 0;
}

// Closing needs an enabled loop, and ApsInnerLoopEnable in turn refuses to disable a closed one.
// Together they force the order enable, close, open, disable.
int CAutoFocusAD5844::ApsInnerLoopClose(bool close) {
  if (close == apsClosed) return 0;
  if (close && !apsEnabled) return 1;
  CLogger::Log("%s %s\n", "ApsInnerLoopClose", close ? "Close" : "Open");
  uint16_t v56 = 0, v55 = 0;
  // A read-back that fails writes nothing: the loop keeps its state.
  if (int const s = ReadNow(0x56, &v56)) return s;
  if (int const s = ReadNow(0x55, &v55)) return s;
  // Bit 3 of 0x55 is queued ahead of the loop bit, and the other bits keep the values just read
  // back. Both writes go out with the one trigger below.
  if (int const s = QueueWrite(0x55, static_cast<uint16_t>(v55 | 0x0008))) return s;
  // The loop bit is inverted: clearing bit 1 closes the loop and setting it opens the loop.
  if (int const s = QueueWrite(0x56, close ? static_cast<uint16_t>(v56 & ~0x0002) : static_cast<uint16_t>(v56 | 0x0002)))
    return s;
  if (int const s = Trigger()) return s;
  apsClosed = close;
  return 0;
}

// Uses the same scaling as the focus loop's parameters, and needs both axes: with one pointer null
// neither is changed.
void CAutoFocusAD5844::OisInnerLoopParamSet(sInnerLoopParams const* px, sInnerLoopParams const* py) {
  if (!px || !py) return;
  oisGainX[0] = static_cast<uint32_t>(Sat(px->gain * 16384.0f)) & 0x7FFFF;
  oisGainX[1] = static_cast<uint32_t>(Sat(px->pole * 262144.0f)) & 0x7FFFF;
  oisGainY[0] = static_cast<uint32_t>(Sat(py->gain * 16384.0f)) & 0x7FFFF;
  oisGainY[1] = static_cast<uint32_t>(Sat(py->pole * 262144.0f)) & 0x7FFFF;
  for (int i = 0; i < 2; ++i) {
    if (px->notch[i].enable) NotchConfigSet(&oisNotchX[i], &px->notch[i]);
    if (py->notch[i].enable) NotchConfigSet(&oisNotchY[i], &py->notch[i]);
  }
}

int CAutoFocusAD5844::OisInnerLoopEnable(bool on) {
  if (on == oisEnabled) return 0;
  if (!on && oisClosed) return 1;
  CLogger::Log("%s %s\n", "OisInnerLoopEnable", on ? "Enable" : "Disable");
  uint16_t low = 0x0006;
  // Bit 1 is set when the second notch is off on both axes, since one register serves the two. The
  // low word is then 0x1017, otherwise 0x1015.
  if (on) low = static_cast<uint16_t>(0x1015 | (oisNotchX[1].enable ? 0 : (((oisNotchY[1].enable ? 1 : 0) << 1) ^ 2)));
  // The spin mode fills bits 14 and 15 and comes from the stabilisation calibration, so a record
  // taken after enabling does not reach this register until the loop is enabled again.
  if (int const s = QueueWrite(0x54, static_cast<uint16_t>(spinMode << 14 | low))) return s;
  if (int const s = Trigger()) return s;
  oisEnabled = on;
  return 0;
}

// Same sequence and rules as ApsInnerLoopClose, with register 0x54 and the inverted loop bit 0 of
// 0x56.
int CAutoFocusAD5844::OisInnerLoopClose(bool close) {
  if (close == oisClosed) return 0;
  if (close && !oisEnabled) return 1;
  CLogger::Log("%s %s\n", "OisInnerLoopClose", close ? "Close" : "Open");
  uint16_t v56 = 0, v54 = 0;
  if (int const s = ReadNow(0x56, &v56)) return s;
  if (int const s = ReadNow(0x54, &v54)) return s;
  if (int const s = QueueWrite(0x54, static_cast<uint16_t>(v54 | 0x0008))) return s;
  if (int const s = QueueWrite(0x56, close ? static_cast<uint16_t>(v56 & ~0x0001) : static_cast<uint16_t>(v56 | 0x0001)))
    return s;
  if (int const s = Trigger()) return s;
  oisClosed = close;
  return 0;
}

// --- Stabilisation calibration -------------------------------------------------------

bool CAutoFocusAD5844::ValidateOis(sOisCalData const& cal) {
  // The conversions divide by micronsToB, and a zero hToMicrons would flatten one axis of the Hall
  // matrix.
  if (cal.micronsToB[0] == 0 || cal.micronsToB[1] == 0 || cal.hToMicrons[0] == 0 || cal.hToMicrons[1] == 0)
    return false;
  for (float a : {cal.radiansFromXtoH[0], cal.radiansFromXtoH[1], cal.radiansFromXtoB[0], cal.radiansFromXtoB[1]})
    if (!Finite(a)) return false;
  // Drive axes along one line: B has no inverse.
  double const s = std::sin(static_cast<double>(cal.radiansFromXtoB[1]) - cal.radiansFromXtoB[0]);
  double const sh = std::sin(static_cast<double>(cal.radiansFromXtoH[1]) - cal.radiansFromXtoH[0]);
  // The sine of the angle between two axes is near 0 both when they point the same way and when
  // they are opposite; either case makes a matrix that cannot be inverted.
  return std::fabs(s) > 1e-6 && std::fabs(sh) > 1e-6;
}

// Builds the chip's fixed-point matrices from the accepted record. It reads ois and mScaled, so
// both must be set before the call; the ratio q relies on the non-zero scales that ValidateOis
// demands.
void CAutoFocusAD5844::OisCalibrationInnerLoopDataSet() {
  // A sign of -1 on a Hall axis is the same as turning that axis by half a turn.
  double aX = ois.radiansFromXtoH[0] + (ois.signHx[0] == -1 ? kPi : 0.0);
  double aY = ois.radiansFromXtoH[1] + (ois.signHx[1] == -1 ? kPi : 0.0);
  double const mX = mScaled[0], mY = mScaled[1];
  double const q = mY / mX;
  bool const swap = (ois.flags & 0x10) != 0;
  // The chip sees the channels in their wired order, so the angles change places, and the ratio q
  // moves to the other pair of entries below.
  if (swap) std::swap(aX, aY);
  scaling[0] = Image(ois.hToBScaling[0] * 2048.0);
  scaling[1] = Image(ois.hToBScaling[1] * 2048.0);
  scaling[2] = Image(ois.emCorrection[0] * 16384.0);
  scaling[3] = Image(ois.emCorrection[1] * 16384.0);
  if (!swap) {
    decouple[0] = Image(std::cos(aX) * 16384.0);
    decouple[1] = Image(q * std::sin(aX) * 16384.0);
    decouple[2] = Image(std::cos(aY) / q * 16384.0);
    decouple[3] = Image(std::sin(aY) * 16384.0);
  } else {
    decouple[0] = Image(std::cos(aX) / q * 16384.0);
    decouple[1] = Image(std::sin(aX) * 16384.0);
    decouple[2] = Image(std::cos(aY) * 16384.0);
    decouple[3] = Image(q * std::sin(aY) * 16384.0);
  }
  double const bX = ois.radiansFromXtoB[0], bY = ois.radiansFromXtoB[1];
  double const s = std::sin(bY - bX);
  // The entries carry 12 fraction bits and each includes the sine of the angle between the drive
  // axes. For axes at 0 and 90 degrees and equal scales this gives 4096, 0, 0, 4096, the identity.
  decouple[4] = Image(s * std::sin(bY) * 4096.0);
  decouple[5] = Image(-s * q * std::sin(bX) * 4096.0);
  decouple[6] = Image(-s * std::cos(bY) / q * 4096.0);
  decouple[7] = Image(s * std::cos(bX) * 4096.0);
  // E, as the chip's image, for the decoupled closed-loop moves.
  e[0] = s * std::sin(bY) * mX / 256.0;
  e[1] = -s * q * std::sin(bX) * mX / 256.0;
  e[2] = -s * std::cos(bY) / q * mY / 256.0;
  e[3] = s * std::cos(bX) * mY / 256.0;
  double const det = e[0] * e[3] - e[2] * e[1];
  // When this is false the inverse is not written. OisMoveToPosition tests the flag and takes the
  // direct path, so an inverse left from an earlier record is not used.
  eUsable = std::isfinite(det) && std::fabs(det) > 1e-12;
  if (eUsable) {
    eInv[0] = e[3] / det;
    eInv[1] = -e[1] / det;
    eInv[2] = -e[2] / det;
    eInv[3] = e[0] / det;
  }
}

// Returns 0 when the record is taken and the chip answered, non-zero for a null or refused record
// or a bus failure. A refusal leaves the earlier matrices in place.
int CAutoFocusAD5844::OisCalibrationDataSet(sOisCalData const* cal) {
  if (!cal) return 1;
  if (!ValidateOis(*cal)) {
    oisCalStatus = 1;
    Err("%s: %s: calibration refused, the stabilisation stays undriven\n", Name(), "OisCalibrationDataSet");
    return 1;
  }
  oisCalStatus = 0;
  ois = *cal;
  mScaled[0] = ois.micronsToB[0];
  mScaled[1] = ois.micronsToB[1];
  double const rX = ois.radiansFromXtoH[0], rY = ois.radiansFromXtoH[1];
  double const hX = ois.hToMicrons[0], hY = ois.hToMicrons[1];
  // The 2x2 matrices are stored column by column: the first two entries belong to the X sensor or
  // coil, the last two to Y. Every product in this code relies on that layout.
  h[0] = std::cos(rX) * hX / 256.0;  // h00
  h[1] = std::sin(rX) * hX / 256.0;  // h10
  h[2] = std::cos(rY) * hY / 256.0;  // h01
  h[3] = std::sin(rY) * hY / 256.0;  // h11
  double const bX = ois.radiansFromXtoB[0], bY = ois.radiansFromXtoB[1];
  // Maps drive codes to a lens position, so its inverse turns a wanted position into codes. The
  // scales are in the denominator, which is why a zero is refused earlier.
  b[0] = std::cos(bX) * 65536.0 / mScaled[0];
  b[1] = std::sin(bX) * 65536.0 / mScaled[0];
  b[2] = std::cos(bY) * 65536.0 / mScaled[1];
  b[3] = std::sin(bY) * 65536.0 / mScaled[1];
  InvertB();
  // The position-dependent model starts from these.
  std::memcpy(h0, h, sizeof h);
  // PositionDependentModel rewrites h and b from these copies. Scaling the live matrices instead
  // would compound the factor from one reading to the next.
  std::memcpy(b0, b, sizeof b);
  woFudge[0] = woFudge[1] = 0;
  // This flag chooses which set of measured stops applies. The inner stops derived from them are
  // the limits used by OisPositionConstrained; the outer ones are kept as recorded.
  if ((ois.flags & 0x20) == 0) {
    outerStops[0] = ois.hardStopPX;
    outerStops[1] = ois.hardStopNX;
    outerStops[2] = ois.hardStopPY;
    outerStops[3] = ois.hardStopNY;
    for (int i = 0; i < 4; ++i) {
      bool const positive = i % 2 == 0;
      int64_t v = outerStops[i];
      if (positive) {
        // The stop is first capped at 210 um (0xD200), then drawn in by 35 um (0x2300), so the
        // inner stop is at most 175 um. A stop at 200 um (51200) gives 42240, or 165 um.
        if (v > 0xD200) v = 0xD200;
        v -= 0x2300;
      } else {
        if (v < -0xD200) v = -0xD200;
        v += 0x2300;
      }
      innerStops[i] = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    }
  } else {
    outerStops[0] = ois.contactHardStopPX;
    outerStops[1] = ois.contactHardStopNX;
    outerStops[2] = ois.contactHardStopPY;
    outerStops[3] = ois.contactHardStopNY;
    for (int i = 0; i < 4; ++i) {
      bool const positive = i % 2 == 0;
      // Worked in 64 bits: the record's margin is any 32-bit value.
      int64_t const margin = int64_t{256} * ois.contactHardStopMargin;
      int64_t v = positive ? int64_t{outerStops[i]} - margin : int64_t{outerStops[i]} + margin;
      // The margin is in whole micrometres. A 200 um stop with a margin of 20 gives 180 um, which
      // is then cut to 175 um (0xAF00), the same ceiling as in the other branch.
      if (positive && v > 0xAF00) v = 0xAF00;
      if (!positive && v < -0xAF00) v = -0xAF00;
      innerStops[i] = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    }
  }
  OisCalibrationInnerLoopDataSet();
  spinMode = static_cast<uint8_t>((ois.vuskHallSpinMode >> 2) & 3);
  oisCalibrated = true;
  // The neutral position: H applied to the negated neutral Hall reading.
  double const nx = -static_cast<double>(ois.neutralHallPosition[0]) / 256.0;
  double const ny = -static_cast<double>(ois.neutralHallPosition[1]) / 256.0;
  double const limit = kPositionLimit;
  // The first test turns NaN into 0, as it would pass both limit comparisons.
  auto const clampToLimit = [limit](double v) { return !(v == v) ? 0.0 : v > limit ? limit : v < -limit ? -limit : v; };
  neutralOis[0] = static_cast<float>(clampToLimit(h[0] * nx + h[2] * ny) / 256.0);
  neutralOis[1] = static_cast<float>(clampToLimit(h[1] * nx + h[3] * ny) / 256.0);
  int s = Reset();
  // Runs even if the reset failed, so the drive is asked to go to zero in both cases. The first
  // error is the one returned.
  int const t = OisStandby();
  if (s == 0) s = t;
  return s;
}

int CAutoFocusAD5844::OisCalibrationDataGet(sOisCalData* cal) {
  if (!cal) return 1;
  *cal = ois;
  return 0;
}

// Order of the stops is +X, -X, +Y, -Y. The last argument has no effect.
void CAutoFocusAD5844::OisHardStopsGet(int* xMax, int* xMin, int* yMax, int* yMin, bool inner, bool) const {
  int32_t const* s = inner ? innerStops : outerStops;
  if (xMax) *xMax = s[0];
  if (xMin) *xMin = s[1];
  if (yMax) *yMax = s[2];
  if (yMin) *yMin = s[3];
}

// Limits the request in place and returns 1 when it was changed, which tells the caller that the
// wanted position was out of reach.
int CAutoFocusAD5844::OisPositionConstrained(int& x, int& y) {
  int const ox = x, oy = y;
  if (x > innerStops[0]) x = innerStops[0];
  if (x < innerStops[1]) x = innerStops[1];
  if (y > innerStops[2]) y = innerStops[2];
  if (y < innerStops[3]) y = innerStops[3];
  return ox != x || oy != y ? 1 : 0;
}

// --- Stabilisation drive ----------------------------------------------------------------

int CAutoFocusAD5844::OisDacWrite(short x, short y, bool force) {
  if (revision == 0) {
    CLogger::Log("ERROR: deprecated hardware.  This device is not supported \n");
  } else if (oisRewrite || x != codeX || y != codeY || force) {
    int s = 0;
    if (!busController) return 1;
    // Two forms of the same drive. With the inner loop off or closed, a three-byte frame carries
    // both 11-bit codes; with it enabled but still open, the codes go to registers from 0x04. In
    // the frame, mode 0 with x = -5 and y = 300 gives 0x39 0xFB 0x2C.
    if (!oisEnabled || oisClosed) {
      driveFrame[0] = static_cast<uint8_t>(oisPwm << 6 | ((x >> 8) & 7) << 3 | ((y >> 8) & 7));
      driveFrame[1] = static_cast<uint8_t>(x & 0xFF);
      driveFrame[2] = static_cast<uint8_t>(y & 0xFF);
      s = busController->EnqueueWrite(static_cast<uint16_t>(base + 1), nullptr, 0, driveFrame, 3, kTimeout);
    } else {
      // Static, like the member buffers for the data, so the pointer given to the queue stays
      // valid after this method returns.
      static uint8_t const kFirst = 0x04;
      uint16_t const vx = static_cast<uint16_t>((x & 0x7FF) | oisPwm << 11), vy = static_cast<uint16_t>(y & 0x7FF);
      driveRegs[0] = static_cast<uint8_t>(vx >> 8);
      driveRegs[1] = static_cast<uint8_t>(vx);
      driveRegs[2] = static_cast<uint8_t>(vy >> 8);
      driveRegs[3] = static_cast<uint8_t>(vy);
      s = busController->EnqueueWrite(base, &kFirst, 1, driveRegs, 4, kTimeout);
    }
    if (s) {
      Err("%s: %s: I2C enqueue fail, dac1 %u dac2 %u PWMMode %u ILen %u ILcl %u", Name(), "OisDacWrite",
          static_cast<unsigned>(x & 0x7FF), static_cast<unsigned>(y & 0x7FF), oisPwm, oisEnabled ? 1u : 0u,
          oisClosed ? 1u : 0u);
      return s;
    }
    if ((s = Trigger()) != 0) {
      Err("%s: %s: I2C trigger fail! INNER %s, %8.8d, %8.8d, x msb:0x%03x, y msb:0x%03x\n", Name(), "OisDacWrite",
          oisClosed ? "CLOSE" : "OPEN", x, y, static_cast<unsigned>(x & 0x7FF), static_cast<unsigned>(y & 0x7FF));
      return s;
    }
    // The remembered codes change after a successful trigger. After a failure the same request
    // still counts as new and is sent again.
    oisRewrite = false;
    codeX = x;
    codeY = y;
  }
  for (auto [counter, raw] : {std::pair<int*, short>{&currentX, rawX}, std::pair<int*, short>{&currentY, rawY}}) {
    int const want = 8 * std::abs(Sat(raw));
    if (*counter < want)
      ++*counter;
    else if (*counter > 0)
      --*counter;
  }
  return 0;
}

void CAutoFocusAD5844::OisSetRawActuatorValue(short x, short y) {
  short X = x, Y = y;
  if (oisClosed) {
    // With the loop closed the chip expects a position target, so the codes go through B to a
    // position and from there to the target scale. For an axis at angle 0 the two scales cancel
    // and X equals x.
    X = ClampSigned(Sat(mScaled[0] * Sat(b[0] * x + b[2] * y) / 65536.0));
    Y = ClampSigned(Sat(Sat(b[1] * x + b[3] * y) * mScaled[1] / 65536.0));
  }
  // The stored values stay in the caller's drive units, not the converted ones, and follow a
  // successful write alone.
  if (OisDacWrite(X, Y, false) == 0) {
    rawX = x;
    rawY = y;
  } else {
    Err("%s: %s: Dac write failed!\n", Name(), "OisSetRawActuatorValue");
  }
}

void CAutoFocusAD5844::OisMoveToPosition(int x, int y, int* dx, int* dy) {
  if (!oisCalibrated) {
    // No stabilisation model: the axes are not driven.
    if (dx) *dx = 0;
    if (dy) *dy = 0;
    return;
  }
  if (!oisClosed) {
    // With the loop open the wanted position goes through the inverse of B straight to drive
    // codes.
    double cx = bInv[0] * x + bInv[2] * y;
    double cy = bInv[1] * x + bInv[3] * y;
    double const limit = boost ? kDriveClampBoost : kDriveClamp;
    cx = cx > limit ? limit : cx < -limit ? -limit : cx;
    cy = cy > limit ? limit : cy < -limit ? -limit : cy;
    // Limits the combined drive of both coils. Both codes shrink by the same factor, which keeps
    // the direction of the move; cutting one axis alone would bend it.
    double const sum = std::fabs(cx) + std::fabs(cy);
    if (sum > 2 * 1023) {
      cx = cx * (2 * 1023) / sum;
      cy = cy * (2 * 1023) / sum;
    }
    OisSetRawActuatorValue(static_cast<short>(cx), static_cast<short>(cy));
  } else {
    // The decoupled model: the request through B^-1 and E^-1 (x 256).
    bool const decoupled = (ois.flags & 0x01) && eUsable;
    double tx = x, ty = y;
    if (decoupled) {
      double const vx = bInv[0] * x + bInv[2] * y, vy = bInv[1] * x + bInv[3] * y;
      // E was built with a factor of 1/256, which the multiplication takes out again.
      tx = (eInv[0] * vx + eInv[2] * vy) * 256.0;
      ty = (eInv[1] * vx + eInv[3] * vy) * 256.0;
    }
    short const X = ClampSigned(Sat(tx * mScaled[0] / 65536.0));
    short const Y = ClampSigned(Sat(ty * mScaled[1] / 65536.0));
    // Compared before the write, because OisDacWrite stores the new codes and the difference would
    // be gone afterwards.
    bool const changed = X != codeX || Y != codeY;
    if (OisDacWrite(X, Y, false) != 0) {
      Err("%s: %s: Dac write failed!\n", Name(), "OisMoveToPosition");
      return;
    }
    if (changed) {
      // The chip does the driving here, so the coil drive is estimated from the codes actually
      // sent, after clamping. If they did not change, the former estimate still holds.
      double const px = X * 65536.0 / mScaled[0], py = Y * 65536.0 / mScaled[1];
      double const* m = decoupled ? e : bInv;
      double const k = decoupled ? 1.0 / 256.0 : 1.0;
      rawX = ClampSigned(Sat((m[0] * px + m[2] * py) * k));
      rawY = ClampSigned(Sat((m[1] * px + m[3] * py) * k));
    }
  }
  // The reported drive is the position that the coil codes stand for under B, in the same units as
  // the request.
  driveX = Sat(b[0] * rawX + b[2] * rawY);
  driveY = Sat(b[1] * rawX + b[3] * rawY);
  if (dx) *dx = driveX;
  if (dy) *dy = driveY;
}

// Turns the Hall pair into a lens position: remove the field of the drive, remove the focus coil's
// share and the neutral reading, then apply H. The order matters, as the neutral reading is
// subtracted in raw sensor units.
void CAutoFocusAD5844::OisGetPosition(int* x, int* y, bool read) {
  short hx = 0, hy = 0;
  OisGetRawSensorMeasurement(&hx, &hy, read, nullptr, nullptr);
  double px = hx, py = hy;
  // With the loop open, the drive's own field is subtracted in proportion to the coil codes. With
  // it closed, the readings are divided by the scaling given to the chip, with its indices
  // exchanged when the channels are; a zero scaling yields 0.
  if (!oisClosed) {
    px -= ois.emCoupling[0] / 65536.0 * rawX;
    py -= ois.emCoupling[1] / 65536.0 * rawY;
  } else {
    bool const swap = (ois.flags & 0x10) != 0;
    double const sx = ois.hToBScaling[swap ? 1 : 0], sy = ois.hToBScaling[swap ? 0 : 1];
    px = sx != 0.0 ? px / sx : 0.0;
    py = sy != 0.0 ? py / sy : 0.0;
  }
  float ax = 0.0f, ay = 0.0f;
  OISGetAFInterOffset(&ax, &ay);
  px -= ax + ois.neutralHallPosition[0] / 256.0;
  py -= ay + ois.neutralHallPosition[1] / 256.0;
  int32_t X = ClampPosition(h[0] * px + h[2] * py);
  int32_t Y = ClampPosition(h[1] * px + h[3] * py);
  if (ois.flags & 0x02) {
    // H and B at this position, and the position again with the new H.
    PositionDependentModel(X / 256.0 / Fudge(), Y / 256.0 / Fudge());
    X = ClampPosition(h[0] * px + h[2] * py);
    Y = ClampPosition(h[1] * px + h[3] * py);
  }
  // With a factor of 1.25 a position of 2560 is kept as 2048. OisGetLastPositionWoFudge returns
  // this pair without a new reading.
  woFudge[0] = Sat(X / Fudge());
  woFudge[1] = Sat(Y / Fudge());
  if (x) *x = X;
  if (y) *y = Y;
}

// Falls back to 1.0 for zero, negative or non-finite factors, so callers can divide by it without
// a test.
double CAutoFocusAD5844::Fudge() const {
  double const f = ois.calFudgeFactor;
  return Finite(f) && f > 0.0 ? f : 1.0;
}

// Makes no test of its own for a zero determinant. ValidateOis refuses parallel axes, and
// PositionDependentModel checks its matrix before it calls this.
void CAutoFocusAD5844::InvertB() {
  double const det = b[0] * b[3] - b[2] * b[1];
  bInv[0] = b[3] / det;
  bInv[1] = -b[1] / det;
  bInv[2] = -b[2] / det;
  bInv[3] = b[0] / det;
}

// The position-dependent model: each axis's Hall gain and drive gain is a
// quadratic in the lens position (micrometres without the fudge factor),
// its constant term the calibration's: the Hall axes' columns of H scale by
// 1 + q0 x + q1 x^2 + r0 y + r1 y^2 (X: H0_quad_x, H0_quad_y; Y: H1_quad_x,
// H1_quad_y), the drive axes' columns of B by 1 + q0 y + q1 y^2 (X:
// B1_quad_y) and 1 + q0 x + q1 x^2 (Y: B2_quad_x). A drive matrix that
// turns singular there keeps the one before.
void CAutoFocusAD5844::PositionDependentModel(double x, double y) {
  auto quad = [](float const* q, double v) { return q[0] * v + q[1] * v * v; };
  double const hx = 1.0 + quad(ois.vusk_H0_quad_x, x) + quad(ois.vusk_H0_quad_y, y);
  double const hy = 1.0 + quad(ois.vusk_H1_quad_x, x) + quad(ois.vusk_H1_quad_y, y);
  double const bx = 1.0 + quad(ois.vusk_B1_quad_y, y);
  double const by = 1.0 + quad(ois.vusk_B2_quad_x, x);
  // Leaves both matrices as they stand for a reading whose factors cannot be used.
  if (!Finite(hx) || !Finite(hy) || !Finite(bx) || !Finite(by)) return;
  h[0] = h0[0] * hx, h[1] = h0[1] * hx;
  h[2] = h0[2] * hy, h[3] = h0[3] * hy;
  // Built aside and tested before it replaces b, so b and bInv remain a matching pair.
  double const nb[4] = {b0[0] * bx, b0[1] * bx, b0[2] * by, b0[3] * by};
  double const det = nb[0] * nb[3] - nb[2] * nb[1];
  if (!Finite(det) || det == 0.0) return;
  std::memcpy(b, nb, sizeof nb);
  InvertB();
}

void CAutoFocusAD5844::OisGetLastPositionWoFudge(int* x, int* y) {
  if (x) *x = woFudge[0];
  if (y) *y = woFudge[1];
}

void CAutoFocusAD5844::OisGetPositionWoFudge(int x, int y, int* ox, int* oy) {
  if (ox) *ox = Sat(x / Fudge());
  if (oy) *oy = Sat(y / Fudge());
}

void CAutoFocusAD5844::OisGetLastDriveValue(int* x, int* y) {
  if (x) *x = driveX;
  if (y) *y = driveY;
}

void CAutoFocusAD5844::OisGetRawActuatorValue(short* x, short* y) {
  if (x) *x = rawX;
  if (y) *y = rawY;
}

// Saturated means one axis at full code, the sum of both at the shared limit, or, without boost,
// one axis above 783.
int CAutoFocusAD5844::OisGetActuatorIsSaturated() {
  int const ax = std::abs(Sat(rawX)), ay = std::abs(Sat(rawY));
  if (ax >= 1023 || ay >= 1023 || ax + ay >= kDriveLimit) return 1;
  if (!boost && (ax > 783 || ay > 783)) return 1;
  return 0;
}

// The shift by three undoes the factor of eight in the counters. Counters of 800 and 400 give 150,
// times 0.0977 is 14.66, which Sat brings to a whole number.
float CAutoFocusAD5844::OisGetMeanDorvaneCurrent() {
  return static_cast<float>(Sat(((currentX + currentY) >> 3) * 0.0977));
}

int CAutoFocusAD5844::OisGetCurrentValue(float* x, float* y) {
  if (x) *x = static_cast<float>(rawX * 0.14648438);
  if (y) *y = static_cast<float>(rawY * 0.14648438);
  return 1;
}

// Sends a zero drive, then clears the load counters; in the other order the write would step them
// again. Register 0x02 is cleared when the focus side is not enabled, since that side may still
// need it otherwise. The trigger is issued either way, and the queue error has precedence.
int CAutoFocusAD5844::OisStandby() {
  OisSetRawActuatorValue(0, 0);
  currentX = currentY = 0;
  int s = 0;
  if (!focusEnabled) s = QueueWrite(0x02, 0x0000);
  int const t = Trigger();
  return s ? s : t;
}

int CAutoFocusAD5844::OisTemperatureGet(uint16_t* t) {
  if (t) *t = static_cast<uint16_t>(oisTemperature);
  return 0;
}

// --- The open-loop height model and the readback -------------------------------------

void CAutoFocusAD5844::GetOLTargetPosition(short code, int* z, float g) {
  // Takes gravity's share out of the code first: nothing at g = 1, the whole gravitySagCodes at g
  // = -1. With -200 and g = 0, code 50 is evaluated as 150.
  double const c = code - (1.0 - g) / 2.0 * gravitySagCodes;
  float const* p = aps.aps_vcm_c_ummA;
  auto const height = [p](double x) { return p[0] + p[1] * x + p[2] * x * x + p[3] * x * x * x; };
  auto const slope = [p](double x) { return p[1] + 2.0 * p[2] * x + 3.0 * p[3] * x * x; };
  double const lo = aps.linear_Bottom_Delta_DAC, hi = aps.linear_Top_Delta_DAC;
  bool const inside = c >= lo && c <= hi;
  double um = 0.0;
  if (inside) {
    um = height(c / kDacPerMa);
  } else {
    // Beyond the linear range the height goes on along the tangent at its end.
    double const end = (c < lo ? lo : hi) / kDacPerMa;
    // A cubic can bend back outside the range it was fitted on; the tangent keeps the height
    // continuous in value and slope at the end of the range.
    um = height(end) + slope(end) * (c / kDacPerMa - end);
  }
  double zz = um * 256.0;
  gcolValid = 0;
  if (aps.aps_topEndStop_zPos != 0.0f) {
    double const bottom = aps.aps_bottomEndStop_zPos * 256.0, top = aps.aps_topEndStop_zPos * 256.0;
    if (zz < bottom) zz = bottom;
    if (zz > top) zz = top;
    // The exact comparison is intended: a height limited to the bottom stop was just assigned that
    // very value.
    if (zz == bottom) gcolValid = 1;
  }
  double const middle = (static_cast<double>(aps.linear_zLaser_BottomLin) + aps.linear_zLaser_TopLin) / 2.0;
  // Marks codes in the lower half of the laser-measured range. Orientation picks the value: 1 down
  // to a gravity of -0.25, 2 below it.
  if (gcolValid == 0 && inside && zz <= middle) gcolValid = g >= -0.25f ? 1 : 2;
  if (z) *z = Sat(zz);
}

// Gives the share of the focus reading caused by the lens being off centre. The coefficients were
// measured at two heights and are interpolated by the last height in apsZ, so the correction
// follows the focus position one reading late.
float CAutoFocusAD5844::ApsDeltaGetOisPositionInterOffset(float x, float y, bool write) {
  double const n = dualN() / 256.0, m = dualM() / 256.0;
  double span = m - n;
  // Keeps the ratio finite when both heights coincide. The ratio itself is not limited, so heights
  // outside the pair extrapolate.
  if (span < 1e-8) span = 1e-8;
  double const r = (apsZ / 256.0 - n) / span;
  interRatio = static_cast<float>(r);
  float const* set = Group() == 2 ? aps.oisInterTele : aps.oisInterWide;
  // c0..c5, b1, b2, then c0_M..c5_M.
  double sumM = 0.0;
  // All second-height coefficients summing to 0 are taken as a record without this calibration,
  // which gives no correction.
  for (int k = 0; k < 6; ++k) sumM += aps.oisInterWide[8 + k] + aps.oisInterTele[8 + k];
  if (Group() == 0 || sumM == 0.0) {
    meta.word[0] = 0;
    return 0.0f;
  }
  double a[6];
  for (int k = 1; k < 6; ++k) a[k] = set[k] + r * (set[8 + k] - set[k]);
  // The mixed term is split evenly between both axes, so px * x + py * y adds up to the full
  // polynomial, a[1]x + a[2]x^2 + a[3]y + a[5]y^2 + a[4]xy.
  double const px = a[1] + a[2] * x + (a[4] / 2.0) * y;
  double const py = a[3] + a[5] * y + (a[4] / 2.0) * x;
  if (write && mScaled[0] != 0.0 && mScaled[1] != 0.0) {
    int16_t const tx = Image(2.0 * px / (mScaled[0] / 256.0) * 2048.0);
    int16_t const ty = Image(2.0 * py / (mScaled[1] / 256.0) * 2048.0);
    // Only a changed image goes over the bus, since this runs with every corrected readback.
    if (tx != interaction[1] || ty != interaction[2]) {
      interaction[1] = tx;
      interaction[2] = ty;
      QueueWrite(0x45, static_cast<uint16_t>(tx));
      QueueWrite(0x46, static_cast<uint16_t>(ty));
      Trigger();
    }
  }
  double const offset = px * x + py * y;
  meta.word[0] = Sat(offset * 256.0);
  return static_cast<float>(offset);
}

// Gives the share of the reading caused by the focus coil's own field, as factor times code. When
// the chip applies this itself, its register is kept in step with the factor, and written on
// change alone.
float CAutoFocusAD5844::ApsDeltaGetSelfAFInterOffset(float code, float lo, float hi, bool write) {
  double const k = Coupling(code, lo, hi, aps.Bz_emCoupling_n_Delta, aps.Bz_emCoupling_p_Delta);
  if (write && interactionWrite) {
    int16_t const t = Image(2.0 * k * 2048.0);
    if (t != interaction[0]) {
      interaction[0] = t;
      QueueWrite(0x44, static_cast<uint16_t>(t));
      Trigger();
    }
  }
  return static_cast<float>(k * code);
}

// Over the field limits the focus readback uses: the calibrated end-stop
// codes under the present gravity, or the module group's defaults.
void CAutoFocusAD5844::OISGetAFInterOffset(float* ax, float* ay) {
  double const code = lastCode;
  for (int i = 0; i < 2; ++i) {
    double const k = Coupling(code, fieldLo, fieldHi, ois.vusk_BzH_emCoupling_n[i], ois.vusk_BzH_emCoupling_p[i]);
    // Kept in the member as well, for OisInternalDataGet.
    afInter[i] = static_cast<float>(k * code);
    float* out = i == 0 ? ax : ay;
    if (out) *out = afInter[i];
  }
}

// Central readback, from frame to heights. It removes interaction, offsets and temperature drift
// from the sensor value, then evaluates the quadratic model into apsZ and the linear one into
// linearZ. Gravity comes from gravityNow, not from the argument. With read false it works on the
// stored frame, and offline also forces the raw sensor formula when the loop is closed.
void CAutoFocusAD5844::APSDeltaGetPosition(int* z, int oisX, int oisY, float g, bool read, bool offline) {
  double io = 0.0, cross = 0.0, si = 0.0;
  if (oisInterOn) {
    io = ApsDeltaGetOisPositionInterOffset(static_cast<float>(oisX / 256.0), static_cast<float>(oisY / 256.0), true);
    float const* set = Group() == 2 ? aps.oisInterTele : aps.oisInterWide;
    // This term depends on the stabilisation coils' drive, where the one above depends on the lens
    // position.
    cross = set[6] * rawX + set[7] * rawY;
  }
  float lo = -448.0f, hi = 896.0f;
  UpdateBzLimits(&lo, &hi);
  (void)lo;
  (void)hi;
  if (selfInterOn) si = ApsDeltaGetSelfAFInterOffset(lastCode, fieldLo, fieldHi, true);
  int olz = 0;
  GetOLTargetPosition(lastCode, &olz, gravityNow);
  (void)g;
  short w = 0, e = 0;
  short x = 0, y = 0;
  OisGetRawSensorMeasurement(&x, &y, read, &w, &e);
  double delta = 0.0;
  if (apsClosed && (!offline || read)) {
    // The scale is a signed 20-bit value with 14 fraction bits, hence the sign extension. In
    // closed loop W is divided by it, and the focus coil's own share is subtracted just when the
    // chip has not done so already.
    int32_t const scale = apsSensorScale & 0x80000 ? apsSensorScale - 0x100000 : apsSensorScale;
    double const s = scale / 16384.0;
    delta = s != 0.0 ? w / s * 0.5 - (interactionWrite ? 0.0 : si) : 0.0;
  } else {
    double const ep = sensorPolarity ? e : -e;
    // The mean of both sensors, with E's sign set by how it is mounted. This halving is why
    // helpers pass SetAPSRaw twice the stored value with E at 0: the result is then the stored
    // value.
    delta = (ep + w) * 0.5 - io - si;
  }
  // besc and endstopOffset are in sensor units, not micrometres, and so have to come off before
  // the height models.
  double const d1 = delta - cross - endstopOffset - besc;
  double const t = temperature - aps.ApsInitialTemp_Delta;
  double const d2 = d1 - t * aps.beta_Delta;
  float const* c = aps.APS_Delta_C;
  // First of two passes. The second temperature term depends on the height, so a provisional
  // height is computed without it, held to the stops, and used to correct the sensor value.
  double zq = c[0] + c[1] * d2 + c[2] * d2 * d2;
  if (aps.aps_topEndStop_zPos != 0.0f) {
    if (zq < aps.aps_bottomEndStop_zPos) zq = aps.aps_bottomEndStop_zPos;
    if (zq > aps.aps_topEndStop_zPos) zq = aps.aps_topEndStop_zPos;
  }
  double const d3 = d2 - t * aps.rho_Delta * (aps.APS_Delta_A[0] * zq + aps.APS_Delta_A[1] * zq * zq);
  apsZ = Sat((c[0] + c[1] * d3 + c[2] * d3 * d3) * 256.0);
  if (z) *z = apsZ;
  double const d4 = d3 - offsetEstimate;
  // Every call shifts the height history, including offline ones. The velocity terms difference
  // these two values, so an offline evaluation between samples must restore them.
  lastLinearZ = linearZ;
  // The offset estimate applies to the linear height alone; apsZ is computed without it.
  linearZ = Sat((aps.APS_Lin_C0 + aps.APS_Lin_C1 * (offsetEstimationOn ? d4 : d3)) * 256.0);
  // Beyond the stops' deltas the hybrid lines, between them the sensor
  // model; without hybrid feedback the linear model.
  feedbackZ = linearZ;
  if (hybridFeedback && range.known) {
    if (d3 < range.hybridBottom)
      feedbackZ = Sat((range.hybridBottomC0 + range.hybridBottomC1 * d3) * 256.0);
    else if (d3 > range.hybridTop)
      feedbackZ = Sat((range.hybridTopC0 + range.hybridTopC1 * d3) * 256.0);
    else
      feedbackZ = apsZ;
  }
  // BottomStopDelta, the recalibration and the range calculation take their result from this
  // member and not from the returned height.
  tempCorrDelta = d3;
  meta.word[1] = Sat(cross * 256.0);
  meta.word[4] = linearZ;
  meta.word[5] = olz;
  olEstimate = olz;
  meta.word[6] = Sat(gravityNow * 256.0);
  meta.word[7] = Sat(d1 * 256.0);
  meta.word[8] = Sat(d2 * 256.0);
  meta.word[9] = Sat(d3 * 256.0);
  meta.word[10] = Sat(offsetEstimate * aps.APS_Lin_C1 * 256.0);
  meta.word[11] = Sat(besc * aps.APS_Lin_C1 * 256.0);
  meta.word[12] = Sat(si * 256.0);
  meta.word[13] = 0;
}

void CAutoFocusAD5844::APSDeltaGetTempCorrZ(int* out) {
  if (out) *out = Sat(tempCorrDelta * 256.0);
}

int CAutoFocusAD5844::APSGetOpticalFocusPosition(int z) {
  // Goes from 24.8 micrometres to 16.16 millimetres: an offset plus height of 1024000 is 4000 um
  // and gives 262144, or 4.0 mm. APSGetZEstimateFromDi goes the other way.
  int const v = Sat((static_cast<double>(focusOffset) + z) * 256.0 * 0.001);
  meta.word[3] = v;
  return v;
}

int CAutoFocusAD5844::APSGetZEstimateFromDi(int d) {
  return Sat(static_cast<double>(Sat(d / 256.0 / 0.001 - focusOffset)) + 0.5);
}

int CAutoFocusAD5844::APSGetPositionFromObjectDistance(int d) {
  // Here d acts as a reciprocal distance, with 0 for an object at infinity. A focal length of 4.0
  // and d = 0 give den = 64 and an image distance of 1024000, or 4000 um; a larger d lowers den
  // and moves the image further out.
  double const efl = ApsGetEFL() / 65536.0;
  double const den = efl != 0.0 ? 256.0 / efl - (d / 65536.0) / 10.0 : 0.0;
  // No focal length, or an object at the focal plane's distance: no image.
  if (den == 0.0) return 0;
  return Sat(static_cast<double>(Sat(65536000.0 / den)) - focusOffset);
}

void CAutoFocusAD5844::APSGainGet(float* gain) {
  if (gain) *gain = static_cast<float>(aps.vcmSensitivityHP * kMaPerDac);
}

void CAutoFocusAD5844::SetRecalibratedOffsetValue(int v, bool relative) {
  newFocusOffset = true;
  focus_common::RecalibrateOffset(v, relative, &focusOffset, &zOffset, &pflCorrection);
}

int32_t CAutoFocusAD5844::ApsBottomEndStopGet() const { return Sat(aps.aps_bottomEndStop_zPos * 256.0f); }

void CAutoFocusAD5844::ApsSetZOffsetEst(float z) {
  // Without a linear gain there is no estimate to keep.
  offsetEstimate = aps.APS_Lin_C1 != 0.0f ? z / aps.APS_Lin_C1 : 0.0;
  offsetEstimationOn = true;
}

void CAutoFocusAD5844::ApsGetZOffsetEstBesc(float* a, float* b, float* c) const {
  focus_common::OffsetEstimatesOut(besc, endstopOffset, sysCfgOffset, aps.APS_Lin_C1, 0.0f, a, b, c);
}

void CAutoFocusAD5844::ApsGetZOffsetEst(float* a, float* b, float* c) const {
  // The one difference from ApsGetZOffsetEstBesc: the running estimate, taken back to micrometres
  // by the linear gain, is added while estimation is on.
  float const add = offsetEstimationOn ? static_cast<float>(offsetEstimate * aps.APS_Lin_C1) : 0.0f;
  focus_common::OffsetEstimatesOut(besc, endstopOffset, sysCfgOffset, aps.APS_Lin_C1, add, a, b, c);
}

// --- Closed loop with feed-forward, the maintained open loop ---------------------------

void CAutoFocusAD5844::APSMoveToPosition(int u, int* out, int zTarget) {
  // Uses the height last given to the end-stop clamp, so APSEndStopClampCompute has to come before
  // this in the same step.
  double const slope = LocalSlope(clampLastInput);
  double const t = (static_cast<double>(zTarget) - neutralPos) / 256.0;
  double const g = gravityNow;
  // The open-loop current that holds the target against gravity plus the controller's output at
  // the local slope, both still scaled by 256. The controller then corrects just what the model
  // misses.
  double const f = OlSlope(t) * (static_cast<double>(zTarget) - Sat((1.0 - g) * gravitySag + neutralPos)) + slope * u;
  short const c = ClampSigned(Sat(f * kDacPerMa / 256.0));
  FocusMoveCommon(c, 1.0f);
  lastDrive = slope != 0.0 ? Sat(c * 256.0 / slope / kDacPerMa) : 0;
  // Returns u reduced by whatever the clamp cut off. If 5000 was asked for in total, 4600 was
  // applied and u was 1000, the result is 600; without clipping it is u again, apart from
  // rounding.
  if (out) *out = slope != 0.0 ? Sat(lastDrive - f / slope + u) : 0;
}

// Holds the code set by ApsSetRawActuatorValue and adds a velocity term to it. It shares the
// filter state with APSMoveToPositionVelOL, but here that state holds codes and not heights.
void CAutoFocusAD5844::APSMaintainDACVelOL() {
  double const input = velocityTarget;
  if (velCount == 0) velFiltered = velLastInput = input;
  velFiltered = (velLastInput + input) * 0.11216024 + velFiltered * 0.7756795;
  velLastInput = input;
  velDerivative = velocityGain * (static_cast<double>(linearZ) - lastLinearZ) + 0.04321 * velDerivative;
  if (velCount < 4) ++velCount;
  int olz = 0;
  GetOLTargetPosition(lastCode, &olz, gravityNow);
  double const z = olz / 256.0;
  double slope = gainScale * (d[1] + d[2] * z + d[3] * z * z);
  double const nominal = aps.vcmSensitivityInv;
  // This band is fixed at 0.8 to 1.2 of the nominal value and does not use the record's limits as
  // LocalSlope does.
  if (nominal > 0.0) {
    if (slope < nominal * 0.8) slope = nominal * 0.8;
    if (slope > nominal * 1.2) slope = nominal * 1.2;
  }
  // The velocity term is a height difference and needs the slope to become a code; the filtered
  // part is a code already. Code 0 goes out until the fourth call.
  int const code = velCount > 3 ? Sat(slope * kDacPerMa * velDerivative / 256.0 + velFiltered) : 0;
  ApsDACWrite(ClampSigned(code), false);
}

void CAutoFocusAD5844::GetNeutralOisPosition(float* x, float* y) {
  if (x) *x = neutralOis[0];
  if (y) *y = neutralOis[1];
}

void CAutoFocusAD5844::OisInternalDataGet(COisMetaDataSample* out) const {
  if (!out) return;
  out->word[0] = Sat(afInter[0] * 256.0);
  out->word[1] = Sat(afInter[1] * 256.0);
  for (int i = 0; i < 4; ++i) {
    out->word[2 + i] = Sat(h[i] * 256.0);
    out->word[6 + i] = Sat(b[i] * 256.0);
  }
}

// --- The open loop's usable range and its inverse ------------------------------------

void CAutoFocusAD5844::ApsCalculateSearchRange() {
  // The positions are zero-based, so kZeroCode is taken off for the signed code. The upper end is
  // evaluated face up and the lower end face down.
  GetOLTargetPosition(ClampSigned(static_cast<int>(maxHWPosLimited) - kZeroCode), &zMacroUp, 1.0f);
  GetOLTargetPosition(ClampSigned(static_cast<int>(minPosition) - kZeroCode), &zInfDown, -1.0f);
  double const laserBottom = aps.linear_zLaser_BottomLin / 256.0, laserTop = aps.linear_zLaser_TopLin / 256.0;
  // Extends the lower of two estimates, then keeps 15 um from the stop. A laser end at 60 um and
  // an open-loop end at 70 give min(35, 30) = 30; with the stop at 20 the result is 35. The top
  // works alike, with 10 um kept.
  double bottom = std::min(laserBottom - 25.0, zInfDown / 256.0 - 40.0);
  bottom = std::max(bottom, static_cast<double>(aps.aps_bottomEndStop_zPos) + 15.0);
  double top = std::max(laserTop + 30.0, zMacroUp / 256.0 + 45.0);
  top = std::min(top, static_cast<double>(aps.aps_topEndStop_zPos) - 10.0);
  linearGcolBottom = Sat(256.0 * bottom);
  linearGcolTop = Sat(256.0 * top);
  gcolEndA = linearGcolTop;
  gcolEndB = linearGcolBottom;
  ApsCalculateLinearRange();
  // LinearEndValue reads linearGcolBottom and linearGcolTop, so those must be set by now. Without
  // hybrid feedback and without both laser heights, the linear limits keep their former values.
  if (hybridFeedback) {
    linearBottom = linearGcolBottom;
    linearTop = linearGcolTop;
  } else if (aps.linear_zLaser_BottomLin != 0 && aps.linear_zLaser_TopLin != 0) {
    // The linear model at the sensor value each open-loop end reads.
    linearBottom = Sat((aps.APS_Lin_C0 + LinearEndValue(false) * aps.APS_Lin_C1) * 256.0);
    linearTop = Sat((aps.APS_Lin_C0 + LinearEndValue(true) * aps.APS_Lin_C1) * 256.0);
  }
}

double CAutoFocusAD5844::LinearEndValue(bool top) const {
  sApsPairModelCalData const& pm = aps.pairModel;
  // Heights (24.8) and sensor values: the linear end measured by the
  // laser, the full linear region and the end stop.
  double const h = top ? linearGcolTop : linearGcolBottom;
  double const laser = top ? aps.linear_zLaser_TopLin : aps.linear_zLaser_BottomLin;
  double const full = top ? aps.aps_topFullLinearRegionZPos : aps.aps_bottomFullLinearRegionZPos;
  double const stop = 256.0 * (top ? aps.aps_topEndStop_zPos : aps.aps_bottomEndStop_zPos);
  double const vLinear = top ? pm.linearTopDelta : pm.linearBottomDelta;
  double const vFull = top ? aps.aps_topFullLinearRegionADC : aps.aps_bottomFullLinearRegionADC;
  double const vStop = top ? pm.topStopDelta : aps.endstop_MI_Delta;
  auto const between = [h](double h0, double v0, double h1, double v1) {
    // Two points at the same height have no line between them; the second value is used.
    return h1 != h0 ? v0 + (v1 - v0) * (h - h0) / (h1 - h0) : v1;
  };
  // Inside the laser's linear range the linear end's value; towards the
  // stop first to the full linear region's, then to the stop's.
  bool const inside = top ? h <= laser : h >= laser;
  bool const beyondFull = top ? h > full : h < full;
  if (inside) return vLinear;
  // With value 20 at the full region's end of 60 um and 50 at the laser's end of 100 um, a height
  // of 80 um gives 35.
  if (!beyondFull) return between(full, vFull, laser, vLinear);
  return between(stop, vStop, full, vFull);
}

void CAutoFocusAD5844::ApsCalculateLinearRange() {
  if (!apsCalibrated) return;
  sApsPairModelCalData const& pm = aps.pairModel;
  // The local name hides the member record ois up to the end of this method; it holds just the
  // switch to be restored.
  bool const ois = oisInterOn, self = selfInterOn;
  oisInterOn = selfInterOn = false;
  // A limits change runs this between samples: the frame, the temperature
  // and the last readback come back as they were.
  uint8_t savedFrame[sizeof frame];
  std::memcpy(savedFrame, frame, sizeof frame);
  float const savedTemperature = temperature;
  int32_t const saved[5] = {apsZ, linearZ, lastLinearZ, feedbackZ, olEstimate};
  double const savedDelta = tempCorrDelta;
  CAutoFocusApsMetaDataSample const savedMeta = meta;
  struct Point {
    int16_t value;
    float temperature;
  } const points[4] = {{pm.linearBottomDelta, pm.linearBottomTemp},
                       {pm.linearTopDelta, pm.linearTopTemp},
                       {aps.endstop_MI_Delta, aps.endstop_APS_Delta_temp},
                       {pm.topStopDelta, pm.topStopTemp}};
  int32_t apsAt[4] = {}, linAt[4] = {};
  double deltaAt[4] = {};
  // Runs the four stored sensor values through the live readback: linear bottom, linear top,
  // bottom stop, top stop. Results are picked up by that index below.
  for (int k = 0; k < 4; ++k) {
    SetAPSRaw(static_cast<short>(2 * points[k].value), 0, points[k].temperature);
    int z = 0;
    APSDeltaGetPosition(&z, 0, 0, gravityNow, false, true);
    apsAt[k] = apsZ;
    linAt[k] = linearZ;
    deltaAt[k] = tempCorrDelta;
  }
  range.apsBottom = apsAt[0];
  range.linBottom = linAt[0];
  range.apsTop = apsAt[1];
  range.linTop = linAt[1];
  range.bottomStopLin = linAt[2];
  range.topStopLin = linAt[3];
  range.bottomStopDelta = deltaAt[2];
  range.topStopDelta = deltaAt[3];
  // The hybrid lines: the delta model's tangents at the two stops.
  float const* c = aps.APS_Delta_C;
  auto const tangent = [c](double d, double* c0, double* c1) {
    *c1 = c[1] + 2.0 * c[2] * d;
    *c0 = c[0] + c[1] * d + c[2] * d * d - d * *c1;
  };
  // Sorted by sensor value, not by height, since the sign of the sensor's gain decides which stop
  // has the smaller one.
  range.hybridBottom = std::min(deltaAt[2], deltaAt[3]);
  range.hybridTop = std::max(deltaAt[2], deltaAt[3]);
  tangent(range.hybridBottom, &range.hybridBottomC0, &range.hybridBottomC1);
  tangent(range.hybridTop, &range.hybridTopC0, &range.hybridTopC1);
  // How much of the laser's span between the linear end and the stop the
  // linear model covers, 0..2 (1 without a laser height).
  auto const scale = [](double lin, double linStop, double laser, double stopZ) {
    if (laser == 0.0) return 1.0;
    double const den = laser - stopZ * 256.0;
    double const s = den != 0.0 ? (lin - linStop) / den : 1.0;
    return !(s == s) ? 1.0 : s < 0.0 ? 0.0 : s > 2.0 ? 2.0 : s;
  };
  range.bottomScale = scale(range.linBottom, range.bottomStopLin, aps.linear_zLaser_BottomLin, aps.aps_bottomEndStop_zPos);
  range.topScale = scale(range.linTop, range.topStopLin, aps.linear_zLaser_TopLin, aps.aps_topEndStop_zPos);
  // Enables the hybrid branch of the readback, so it is set after the lines are complete.
  range.known = true;
  oisInterOn = ois;
  selfInterOn = self;
  std::memcpy(frame, savedFrame, sizeof frame);
  temperature = savedTemperature;
  apsZ = saved[0];
  linearZ = saved[1];
  lastLinearZ = saved[2];
  feedbackZ = saved[3];
  olEstimate = saved[4];
  tempCorrDelta = savedDelta;
  meta = savedMeta;
}

// Searches the target that an open-loop move would have to be given for the model to land on the
// present open-loop estimate. Each pass repeats the calculation of APSMoveToPositionOL and adds
// the remaining error: an estimate of 25600 and a result of 25000 raise the target by 600. There
// are ten passes without an early exit.
int CAutoFocusAD5844::GetZGCOLTarget() {
  double const g = gravityNow;
  double const estimate = olEstimate;
  double zi = estimate;
  for (int i = 0; i < 10; ++i) {
    double const u = (zi - neutralPos) / 256.0;
    int const code = Sat(OlSlope(u) * kDacPerMa * (zi - ((1.0 - g) * gravitySag + neutralPos)) / 256.0);
    int zt = 0;
    GetOLTargetPosition(ClampSigned(code), &zt, static_cast<float>(g));
    CLogger::Log("%s: %s Iter %d: zDesired: %f, zIter %f, zTmp %f, delta %f\n", Name(), "GetZGCOLTarget", i, estimate,
                 zi, static_cast<double>(zt), estimate - zt);
    zi += estimate - zt;
  }
  return Sat(zi);
}

// --- Neutral height and the field limits ---------------------------------------------

void CAutoFocusAD5844::ApsGetNeutralPosition() {
  // A module outside both groups has no such points and keeps the heights it had.
  if (Group() != 0) {
    // The two interaction calibration points evaluated offline, with both
    // corrections off.
    float const* set = Group() == 2 ? aps.oisInterTele : aps.oisInterWide;
    bool const ois = oisInterOn, self = selfInterOn;
    oisInterOn = selfInterOn = false;
    auto const heightAt = [&](float c0) {
      // Using the reference temperature makes both temperature terms zero. The doubled value is
      // limited to 16 bits before the conversion to short. The frame and temperature are left
      // replaced afterwards.
      SetAPSRaw(static_cast<short>(std::max(-32768, std::min(32767, Sat(2.0 * c0)))), 0, aps.ApsInitialTemp_Delta);
      int z = 0;
      APSDeltaGetPosition(&z, 0, 0, gravityNow, false, true);
      return z;
    };
    dualHeightN = heightAt(set[0]);
    dualHeightM = heightAt(set[8]);
    oisInterOn = ois;
    selfInterOn = self;
  }
  // A height in the record has precedence; 0 means it has none, and the first interaction point
  // serves.
  neutralPos = aps.pAps_B_zPos != 0.0f ? Sat(aps.pAps_B_zPos * 256.0) : dualHeightN;
}

void CAutoFocusAD5844::FieldLimitsUpdate() {
  float lo = fieldLo, hi = fieldHi;
  UpdateBzLimits(&lo, &hi);
  if (aps.Bottom_endStop_DAC != 0 && aps.Top_endStop_DAC != 0) {
    // Adds the gravity share that GetOLTargetPosition subtracts. A bottom code of -500 with a sag
    // of -200 codes becomes -600 at g = 0. The limits therefore have to be recomputed when gravity
    // changes.
    double const shift = (1.0 - gravityNow) / 2.0 * gravitySagCodes;
    lo = static_cast<float>(shift + aps.Bottom_endStop_DAC);
    hi = static_cast<float>(shift + aps.Top_endStop_DAC);
  }
  fieldLo = lo;
  fieldHi = hi;
}

// --- Focus offsets, the bottom stop and its recalibration ------------------------------

void CAutoFocusAD5844::APSGetFocusOffset() {
  oisInterOn = selfInterOn = false;
  infinityFocus = aps.pairModel.infinityFocusZ;
  if (aps.cameraModule == 35 && aps.cameraVersion == 27) {
    // The single module's focal length from its PFL at the chart.
    // Distances that give no focal length (0) or no image give no offset: 0.
    double sum = 0.0, w = 0.0;
    // Cleared first, so that if no focal length can be formed, the next step sees 0 and ends
    // without an offset.
    aps.EFL = 0;
    focusOffset = pflOffsetNvm = 0;
    if (focus_common::InverseSum(aps.singleModulePFL, aps.pflChartDistance, &sum)) aps.EFL = Sat(65536.0 / sum);
    if (focus_common::ChartVergences(aps.EFL / 65536.0, &aps.pflChartDistance, 1, &w)) {
      double const v = 1.0 / w;
      // The reciprocal of the vergence is the image distance in millimetres, and 1000 * 256 takes
      // it to 24.8 micrometres: 0.25 gives 4 mm, or 1024000.
      focusOffset = pflOffsetNvm = Sat(v * 1000.0 * 256.0 - infinityFocus);
    } else {
      focus_common::NoFocusOffset(Name(), "PFL");
    }
  } else {
    if (aps.pflOffset != 0) {
      // The fixed offset, mm x 256.
      focusOffset = Sat(aps.pflOffset / 256.0 * 256.0 * 1000.0);
    } else {
      // The mean over four charts of the image distance each asks for less
      // the position measured there.
      double w[4];
      focusOffset = 0;
      if (focus_common::ChartVergences(aps.EFL / 65536.0, aps.chartDistance, 4, w)) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += 1000.0 / w[k] - aps.chartZEstimate[k];
        focusOffset = Sat(0.25 * sum * 256.0);
      } else {
        focus_common::NoFocusOffset(Name(), "chart");
      }
    }
    pflOffsetNvm = 0;
  }
  // Both corrections are on after this, whatever they were before the call.
  oisInterOn = selfInterOn = true;
}

// Returns the corrected sensor value at the bottom stop and leaves the height there in apsZ. It
// replaces the frame and temperature, possibly lastCode too, and ends with the focus coil
// correction on, so callers set up their own sample after it and not before.
double CAutoFocusAD5844::BottomStopDelta() {
  bool const ois = oisInterOn;
  oisInterOn = false;
  SetAPSRaw(static_cast<short>(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_Delta_temp);
  if (!(aps.apsCalibrationOption & 0x01)) {
    // Read with the drive the stop was measured at: the mean of the two
    // codes, rounded toward zero.
    selfInterOn = true;
    lastCode = ClampSigned((static_cast<int>(aps.pairModel.bottomStopCode[0]) + aps.pairModel.bottomStopCode[1]) / 2);
  } else {
    selfInterOn = false;
  }
  int z = 0;
  APSDeltaGetPosition(&z, 0, 0, gravityNow, false, true);
  oisInterOn = ois;
  selfInterOn = true;
  return tempCorrDelta;
}

void CAutoFocusAD5844::BottomHeights() {
  // The delta d at which the delta model gives k (um): the root of
  // C2 d^2 + C1 d + (C0 - k) on the side of C1's sign; a model without a
  // real root takes the vertex, a linear one its line.
  float const* c = aps.APS_Delta_C;
  double const k = bottomEndstopZ / 256.0 - aps.aps_bottomEndStop_zPos;
  auto const root = [&](double c0) {
    double const c1 = c[1], c2 = c[2];
    if (c2 == 0.0) return c1 != 0.0 ? (k - c0) / c1 : 0.0;
    double const disc = std::sqrt(std::max(0.0, c1 * c1 - 4.0 * c2 * (c0 - k)));
    // Both forms pick the root that continues the straight-line solution as C2 goes to 0. With C0
    // = 0, C1 = 2, C2 = 1 and k = 3 the square root is 4 and the result is 1, which gives 1 + 2 =
    // 3.
    return c1 > 0.0 ? (disc - c1) / (2.0 * c2) : (-c1 - disc) / (2.0 * c2);
  };
  bottomZLinFaceUp = Sat((aps.APS_Lin_C0 + aps.APS_Lin_C1 * root(c[0])) * 256.0);
  // Face down gravity moves the stop's drive: the constant term shifted
  // by the sag's share over the drive from the stop's code to -1022.
  double const span = -1022.0 - aps.Bottom_endStop_DAC;
  // A stop code of -1022 leaves no span to divide by, and the face-down height then equals the
  // face-up one.
  double const shift = span != 0.0 ? gravitySagCodes * aps.aps_bottomEndStop_zPos / span : 0.0;
  bottomZLinFaceDown = Sat((aps.APS_Lin_C0 + aps.APS_Lin_C1 * root(c[0] - shift)) * 256.0);
}

void CAutoFocusAD5844::SetRecalibratedApsRawOffsetValue(short w, short e, float t, short code, int a, int b,
                                                        bool endstop) {
  recalW = w;
  recalE = e;
  recalT = t;
  double const estimate = offsetEstimate;
  float const neutral[2] = {neutralOis[0], neutralOis[1]};
  offsetEstimate = 0.0;
  neutralOis[0] = neutralOis[1] = 0.0f;
  // Has to come before the new sample is loaded, because it overwrites the frame, the temperature
  // and possibly the code.
  double const reference = BottomStopDelta();
  // With the lens at the centre on both axes there is no position to correct for, and the
  // stabilisation term stays out.
  oisInterOn = a != 0 || b != 0;
  SetAPSRaw(w, e, t);
  lastCode = ClampSigned(code);
  int z = 0;
  APSDeltaGetPosition(&z, a, b, gravityNow, false, true);
  // Both readings carry the old offset: their difference is the new one.
  endstopOffset = tempCorrDelta - reference;
  // The flag decides whether this offset is also kept as the system configuration's share, which
  // the offset getters report separately.
  if (endstop) sysCfgOffset = endstopOffset;
  rawOffsetInUse = true;
  offsetEstimate = estimate;
  neutralOis[0] = neutral[0];
  neutralOis[1] = neutral[1];
  oisInterOn = selfInterOn = true;
}

void CAutoFocusAD5844::ApsSetZOffsetBottomStop(float z) {
  // The reference: the linear height at the bottom stop (or the top stop's
  // face-up one when the record asks for the top), or with the record's
  // face byte the face-up and face-down bottom heights weighted by gravity
  // (their mean without a valid gravity).
  sApsPairModelCalData const& pm = aps.pairModel;
  double reference;
  if (pm.bottomStopReference == 0) {
    reference = (pm.topStopReference ? range.topStopLin : range.bottomStopLin) / 256.0;
  } else {
    double const up = bottomZLinFaceUp / 256.0, down = bottomZLinFaceDown / 256.0;
    // Holding g to -1..1 keeps both weights between 0 and 1. At g = 0.5 the face-up height counts
    // 0.75 and the face-down one 0.25.
    double const g = gravityNow > 1.0f ? 1.0 : (gravityNow < -1.0f ? -1.0 : gravityNow);
    reference = gravityValid ? up * (g + 1.0) / 2.0 + down * (1.0 - g) / 2.0 : (up + down) / 2.0;
  }
  double const k = aps.APS_Lin_C1;
  // The height error goes into sensor units, where the readback subtracts it. A stop read at 12
  // against a reference of 10 with a gain of 0.5 gives 4, which lowers later linear heights by 2
  // um.
  besc = k != 0.0 ? (z - reference) / k : 0.0;
  bescValid = true;
}

int CAutoFocusAD5844::ApsGetBzNearEndStop(short* nearStop, short* end, bool faceDown) {
  // The bottom stop, or the top one when the record asks for it: gravity's
  // share of the sag, or without a valid gravity the whole sag when the
  // flag asks for it (set for the bottom, clear for the top).
  bool const top = aps.pairModel.topStopReference != 0;
  bool const whole = top ? !faceDown : faceDown;
  double const shift = gravityValid ? gravitySagCodes * (1.0 - gravityNow) / 2.0 : whole ? gravitySagCodes : 0.0;
  double const e = shift + (top ? aps.Top_endStop_DAC : aps.Bottom_endStop_DAC);
  double const lin = shift + (top ? aps.linear_Top_Delta_DAC : aps.linear_Bottom_Delta_DAC);
  // The near point is at most 30 codes from the stop, or closer if the linear range reaches
  // further. For a top stop at 600, a linear end at 550 gives 570 and one at 590 gives 590.
  double const n = top ? std::max(lin, e - 30.0) : std::min(lin, e + 30.0);
  if (end) *end = Image(e);
  if (nearStop) *nearStop = Image(n);
  // Tells the caller whether the shift came from a measured gravity or from the orientation flag.
  return gravityValid ? 1 : 0;
}

void CAutoFocusAD5844::APSSphCalibrationDataGet(float* low, float* high) {
  // Outside both groups the outputs are left untouched, so the caller has to preset them.
  if (Group() == 0) return;
  focus_common::InteractionRecordsOut(Group() == 2 ? aps.oisInterTele : aps.oisInterWide, low, high);
}

void CAutoFocusAD5844::ApsGetValueAtStops(short* a, short* b, short* c, short* d) {
  focus_common::ValuesAtStops(aps.endstop_MI_Delta, aps.pairModel.topStopDelta, a, b, c, d);
}

// Nothing stores coil temperatures for this chip: both words 0.
void CAutoFocusAD5844::ApsGetCoilTemp(int* a, int* b) { focus_common::NoCoilWords(a, b); }

int CAutoFocusAD5844::ApsGetDDF() {
  // Depends on the height of the last readback, so it is as recent as that reading.
  return focus_common::DistortionFactorOf(aps.dynamicDistortionFactor_m, aps.dynamicDistortionFactor_b, apsZ);
}
