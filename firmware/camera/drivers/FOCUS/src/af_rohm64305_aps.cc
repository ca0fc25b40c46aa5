// The ROHM64305's position model beyond the readback: the calibration's
// steps (focus offsets, DAC window, linear drive range, open-loop range,
// linear range and neutral height, bottom stop, drive thresholds), the
// DAC window and its logical scale, the maintained move, the focal length,
// object distance and dynamic distortion, the recalibrations, the
// metadata sample and the debug dump.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/af_ad5843.h"
#include "camera/af_ad5844.h"
#include "camera/af_rohm64305.h"
#include "focus_common.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {

using focus_common::ClampDac;
using focus_common::Cubic;

int Sat(double v) { return CAutoFocusAD5844::Sat(v); }

constexpr double kMaPerCodeBlock = 0.13678554;

}  // namespace

// --- DAC window ------------------------------------------------------------------------------

void CAutoFocusROHM64305::FocusDACLimitingEnable(bool on) {
  dacLimitingOn = on;
  dacLimiting = on ? 1 : 0;
  updateAFDACLimits();
}

void CAutoFocusROHM64305::FocusMacroLimitingMode(uint32_t mode) {
  macroLimitingMode = mode;
  updateAFDACLimits();
}

void CAutoFocusROHM64305::updateAFDACLimits() {
  // The upper native limit: 10 um below the macro drive in macro limiting
  // mode 1, else 60 codes below the end step (the step itself with its
  // flag). A record without the macro drive (0) keeps the focus maximum.
  sApsCalData const& c = aps;
  int upper = maxPosition;
  if (macroLimitingMode == 1) {
    // Taken in double and saturated: a record's sensitivity near 0 makes
    // the 10 um offset larger than any code.
    if (c.macroLimitDac != 0)
      upper = std::min(upper, Sat(c.macroLimitDac - std::trunc(dacPerMa * 10.0 / sensitivity + 0.5)));
  } else if (c.vcmEndStepValid) {
    upper = std::min(upper, c.vcmEndStepDAC - (c.vcmEndStepFlag ? 0 : 60));
  }
  nativeUpper = ClampDac(upper, minPosition, maxPosition);
  windowLower = minPosition;
  windowUpper = nativeUpper;
  double const distance = c.pairModel.nearestDistance;
  if (!dacLimitingOn || distance == 0.0 || !std::isfinite(distance)) return;
  uint8_t const m = c.cameraModule;
  double f = (m == 0x17 || m == 0x19) ? 4.0 : 6.6;
  if (c.EFL != 0) f = c.EFL / 65536.0;
  // At or inside the focal length the lens formula has no image: the
  // native range stays.
  if (distance <= f) return;
  double const v = distance * f / (distance - f);
  double const displacement = std::fabs(v - f);
  double const zBottom = (c.linear_zLaser_BottomLin != 0 ? c.linear_zLaser_BottomLin : linearBottom) / 256.0 - 25.0;
  double dac = Cubic(c.aps_vcm_c_mAum, zBottom) * dacPerMa;
  if (c.linear_Bottom_Delta_DAC != 0) dac = std::min(dac, c.linear_Bottom_Delta_DAC - 1024.0);
  int const lower = std::max(int{minPosition}, Sat(std::trunc(dac + 1024.0 + 0.5)));
  double const margin = mcupPeak - infdPeak - 1000.0 * displacement / (sensitivity / dacPerMa);
  // The window stays inside the native range: a record's values could
  // otherwise leave the 11-bit codes (a margin beyond the range, in either
  // direction, takes the window to its end).
  int const top = nativeUpper - std::clamp(Sat(std::trunc(margin + 0.5)), 0, int{nativeUpper});
  windowLower = ClampDac(lower, minPosition, nativeUpper);
  windowUpper = ClampDac(top, windowLower, nativeUpper);
}

uint16_t CAutoFocusROHM64305::DoZtoOLMapping(uint16_t z) {
  return focus_common::ZToLogicalInWindow(z, minPosition, nativeUpper, windowLower, windowUpper, gravityNow);
}

void CAutoFocusROHM64305::MoveToPositionVelOL(uint16_t pos) {
  targetDAC = focus_common::LogicalToDac(pos, 0, minPosition, maxPosition);
  currentDAC = velocitySetPoint = focusEnabled ? ClampToGravity(targetDAC) : fixedDAC;
  logical = pos;
}

void CAutoFocusROHM64305::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool forward) {
  focus_common::ClosedLoopSlewRecord(config, forward, false);
}

// --- Calibration -----------------------------------------------------------------------------

int32_t CAutoFocusROHM64305::PositionAt(double reading, float t) {
  // Sensor a is twice the reading, truncated (a fractional reading keeps
  // its half).
  SetAPSRaw(static_cast<short>(std::clamp(Sat(std::trunc(2.0 * reading)), -32768, 32767)), 0, t);
  int z = 0;
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  return z;
}

void CAutoFocusROHM64305::ApsGetGravitySag() {
  double const sag = std::fabs(aps.vcmSagUm) / 2.0;
  gravitySag = sag > 0.0 && std::isfinite(sag) ? Sat(sag * 256.0) : 0x2300;
}

void CAutoFocusROHM64305::OpenLoopRange() {
  int window = 0, infinity = 0, macro = 0;
  GetOLTargetPosition(static_cast<short>(windowLower), &window, 1.0f);
  GetOLTargetPosition(static_cast<short>(ClampDac(Sat(mcupPeak), 0, kMaxCode)), &macro, 1.0f);
  GetOLTargetPosition(static_cast<short>(ClampDac(Sat(infdPeak), 0, kMaxCode)), &infinity, -1.0f);
  olPeaks[0] = infinity;
  olPeaks[1] = macro;
  focus_common::OpenLoopRangeOf(window, macro, infinity, 6400.0, 10.0, aps.aps_bottomEndStop_zPos,
                                aps.aps_topEndStop_zPos, olRange);
  gcolEndA = olRange[1];
  gcolEndB = olRange[0];
}

void CAutoFocusROHM64305::ApsCalculateLinearRange() {
  // A record without a position model (no slope) has no linear range to
  // give: the defaults stay.
  if (aps.APS_Delta_C[1] == 0.0f && aps.APS_Delta_C[2] == 0.0f && aps.APS_Delta_C[3] == 0.0f) return;
  sApsPairModelCalData const& pm = aps.pairModel;
  CorrectionsSet(false, false);
  int32_t const bottomLin = PositionAt(pm.linearBottomDelta, pm.linearBottomTemp);
  int32_t const topLin = PositionAt(pm.linearTopDelta, pm.linearTopTemp);
  int32_t const bottomStop = PositionAt(aps.endstop_MI_Delta, aps.endstop_APS_Delta_temp);
  int32_t const topStop = PositionAt(pm.topStopDelta, pm.topStopTemp);
  CorrectionsSet(true, true);
  double const calBottom = aps.linear_zLaser_BottomLin, calTop = aps.linear_zLaser_TopLin;
  focus_common::LinearRangeSlopes(calBottom, calTop, aps.aps_bottomEndStop_zPos, aps.aps_topEndStop_zPos, bottomLin,
                                  topLin, bottomStop, topStop, slope);
  double const b = std::min(static_cast<double>(bottomLin), 11520.0);
  double bottom = b - 6400.0 * slope[0];
  double top = topLin + 6400.0 * slope[1];
  if (calBottom != 0.0 && calTop != 0.0) {
    bottom = std::max(bottom, bottomStop + 3840.0 * slope[0]);
    if (aps.cameraBuild < 0x40) top = std::min(top, topStop - 2560.0 * slope[1]);
  }
  linearBottom = Sat(bottom);
  linearTop = Sat(top);
}

void CAutoFocusROHM64305::ApsGetNeutralPosition() {
  // The model at the module class's two interaction readings, read with
  // both corrections off; an empty position-from-current cubic starts at
  // the neutral height with the sensitivity.
  uint8_t const m = aps.cameraModule;
  bool const tele = ad5843_module::IsTele(m);
  if (tele || ad5843_module::IsWide(m)) {
    float const* set = tele ? aps.oisInterTele : aps.oisInterWide;
    CorrectionsSet(false, false);
    lowPos = PositionAt(set[0], aps.ApsInitialTemp_Delta);
    highPos = PositionAt(set[8], aps.ApsInitialTemp_Delta);
    neutralPos = lowPos;
    CorrectionsSet(true, true);
  }
  if (aps.pAps_B_zPos != 0.0f && std::isfinite(aps.pAps_B_zPos)) neutralPos = Sat(aps.pAps_B_zPos * 256.0);
  if (aps.aps_vcm_c_ummA[0] == 0.0f && aps.aps_vcm_c_ummA[1] == 0.0f) {
    aps.aps_vcm_c_ummA[0] = static_cast<float>(neutralPos / 256.0);
    aps.aps_vcm_c_ummA[1] = static_cast<float>(sensitivity);
  }
}

void CAutoFocusROHM64305::APSCalibrationDataSet(sApsCalData const* cal) {
  if (!cal) return;
  // 1. The record; its evaluations run without the offset estimate
  // (restored at the end) and without the raw offset's delta (restored
  // after the linear range). The record's evaluations are no sensor
  // samples: the coil's count stays as it was.
  aps = *cal;
  uint16_t const calls = coilCalls;
  double const keptEstimate = zEstimate, keptRawDelta = rawDelta;
  zEstimate = 0.0;
  rawDelta = 0.0;
  if (aps.cameraBuild < 0x30) {
    dacPerMa = 8.3551016;
    maPerDac = 0.11968735;
  } else {
    dacPerMa = 7.3107143;
    maPerDac = 0.13678554;
  }
  sensorPolarity = !(((aps.apsItemFlags & 1) ^ ((aps.apsItemFlags >> 1) & 1)) != 0);
  eflCoefficient = aps.eflModelTempCoe;
  // A sensitivity that is not positive keeps the default (the moves divide
  // by it).
  if (aps.vcmSensitivity > 0.0f && std::isfinite(aps.vcmSensitivity)) sensitivity = aps.vcmSensitivity;
  // 2. The focus offsets, the focus characterisation block (the peaks
  // before the window, which reads them) and the DAC window.
  APSGetFocusOffset();
  sApsPairModelCalData const& pm = aps.pairModel;
  sensitivityA = static_cast<float>(sensitivity);
  sensitivityB = static_cast<float>(kMaPerCodeBlock);
  sfrDistance[0] = pm.sfrChartDistance[0] != 0.0f ? pm.sfrChartDistance[0] : 7800.0;
  sfrDistance[1] = pm.sfrChartDistance[1] != 0.0f ? pm.sfrChartDistance[1] : 400.0;
  if (pm.mcupPeak != 0) {
    infdPeak = pm.infdPeak;
    mcupPeak = pm.mcupPeak;
  }
  updateAFDACLimits();
  // 3. The linear drive range: the calibrated drives, else the codes of
  // the linear range's heights; the heights at its ends.
  float const* mAum = aps.aps_vcm_c_mAum;
  if (aps.linear_Bottom_Delta_DAC != 0 && aps.linear_Top_Delta_DAC != 0) {
    linearDrive[0] = ClampDac(aps.linear_Bottom_Delta_DAC, 0, kMaxCode);
    linearDrive[1] = ClampDac(aps.linear_Top_Delta_DAC, 0, kMaxCode);
  } else {
    linearDrive[0] = ClampDac(Sat(dacPerMa * Cubic(mAum, linearBottom / 256.0) + 1024.0), 0, kMaxCode);
    linearDrive[1] = ClampDac(Sat(dacPerMa * Cubic(mAum, linearTop / 256.0) + 1024.0), 0, kMaxCode);
  }
  for (int k = 0; k < 2; ++k)
    linearDriveZ[k] = Sat(Cubic(aps.aps_vcm_c_ummA, (linearDrive[k] - 1024.0) / dacPerMa) * 256.0);
  // 4. The open-loop range.
  OpenLoopRange();
  // 5. The linear range, then the neutral height, both without the raw
  // offset's delta.
  ApsCalculateLinearRange();
  ApsGetNeutralPosition();
  rawDelta = keptRawDelta;
  // 6. The bottom stop, read with the drive it was measured at unless
  // option bit 4 says otherwise (the code set without a write); the sag.
  SetAPSRaw(static_cast<short>(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_Delta_temp);
  oisInterOn = false;
  couplingOn = !(aps.apsCalibrationOption & 0x10);
  if (couplingOn)
    lastCode = ClampDac((static_cast<int>(pm.bottomStopCode[0]) + pm.bottomStopCode[1]) / 2, 0, kMaxCode);
  int z = 0;
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  bottomStopZ = z;
  CorrectionsSet(true, true);
  ApsGetGravitySag();
  lastZ = neutralPos;
  // 7. The drive thresholds and gravity's drive range.
  thresholdBottom = 660.0f;
  thresholdTop = 1900.0f;
  double const n = neutralPos / 256.0, s = gravitySag / 128.0;
  driveRange = -s * (mAum[1] + mAum[2] * (2.0 * n + s) + mAum[3] * (3.0 * n * s + 3.0 * n * n + s * s)) * dacPerMa;
  // 8. With end-stop data the calibrated thresholds where given.
  if (endStopValid) {
    if (aps.Bottom_endStop_DAC != 0) thresholdBottom = aps.Bottom_endStop_DAC;
    if (aps.Top_endStop_DAC != 0) thresholdTop = aps.Top_endStop_DAC;
  }
  // 9. The velocity filters start afresh; the estimate is back.
  velCount = 0;
  velInput = velFiltered = velocity = 0.0;
  zEstimate = keptEstimate;
  coilCalls = calls;
}

// --- Maintained move -------------------------------------------------------------------------

void CAutoFocusROHM64305::FilterStep(double x) {
  if (velCount == 0) velFiltered = velInput = x;
  velFiltered = 0.11216024 * (x + velInput) + 0.7756795 * velFiltered;
  velInput = x;
}

void CAutoFocusROHM64305::APSMaintainDACVelOL() {
  FilterStep(velocitySetPoint);
  bool const starting = velCount < 4;
  if (starting) {
    ++velCount;
    velLastLoop = loopPosition;
  }
  velocity = velocityGain * (static_cast<double>(loopPosition) - velLastLoop) + 0.04321 * velocity;
  velLastLoop = loopPosition;
  double const u = olPosition / 256.0;
  float const* k = aps.loopGain;
  double gain = gainFactor * (k[0] + u * (k[1] + u * k[2]));
  double const nominal = aps.vcmSensitivityInv;
  if (nominal > 0.0 && std::isfinite(nominal)) gain = std::min(1.2 * nominal, std::max(0.8 * nominal, gain));
  // Held to the codes: beyond them register 3's 11 bits would wrap the
  // drive to the other end of its range.
  uint16_t code = ClampDac(Sat(std::trunc(velocity * gain * dacPerMa / 256.0 + velFiltered)), 0, kMaxCode);
  if (starting && velCount < 4) code = kRestCode;
  if (code != lastCode) DriveWrite(code, false);
  lastCode = code;
}

// --- Focal length, distances, coupling --------------------------------------------------------

int CAutoFocusROHM64305::APSGetZEstimateFromDi(int di) {
  double const v = std::trunc(di / 256.0 * 1000.0 - calibratedOffset);
  return Sat(std::trunc(v + 0.5));
}

int CAutoFocusROHM64305::ApsGetEFL() {
  double const efl = aps.EFL != 0 ? aps.EFL : GetNominalEFL();
  return Sat((static_cast<double>(temperature) - aps.EFL_Temp_Delta) * eflCoefficient * 65536.0 / 1000.0 + efl);
}

int CAutoFocusROHM64305::APSGetObjectDistance(int z) {
  meta[2] = focus_common::ObjectDistanceOf(ApsGetEFL(), z);
  return meta[2];
}

int CAutoFocusROHM64305::ApsGetDDF() {
  if (aps.cameraBuild < 0x40 && aps.cameraBuild != 0x30)
    return Sat(aps.dynamicDistortionFactor_m * static_cast<double>(lastZ) * 1000.0 +
               aps.dynamicDistortionFactor_b * 256000.0);
  return Sat(std::trunc(meta[3] * 1000.0 / 256.0));
}

float CAutoFocusROHM64305::ApsBzCorrection(float code) {
  double const n = aps.Bz_emCoupling_n_Delta, p = aps.Bz_emCoupling_p_Delta;
  double const c = code;
  double k = c < 660.0 ? n : c > 1900.0 ? p : n + (p - n) * (c - 660.0) / 1240.0;
  k = std::min(std::max(k, std::min(n, p)), std::max(n, p));
  return static_cast<float>((c - 1024.0) * k);
}

void CAutoFocusROHM64305::APSGainGet(float* gain) {
  if (gain) *gain = static_cast<float>(maPerDac * aps.vcmSensitivityHP);
}

void CAutoFocusROHM64305::APSInternalDataGet(CAutoFocusApsMetaDataSample* out) const {
  if (!out) return;
  for (int k : {0, 1, 2, 3, 4, 5, 8, 10, 12, 13}) out->word[k] = meta[k];
  out->word[9] = 0;
  out->word[11] = 0;
}

// --- Recalibrations --------------------------------------------------------------------------

void CAutoFocusROHM64305::SetRecalibratedOffsetValue(int v, bool relative) {
  recalibratedOffset = true;
  focus_common::RecalibrateOffset(v, relative, &workingOffset, &offsetDelta, &appliedDelta);
}

void CAutoFocusROHM64305::UseNominalEFL() {
  aps.EFL = 0x69999;
  uint16_t const calls = coilCalls;
  uint16_t const code = lastCode;
  APSGetFocusOffset();
  lastCode = code;
  coilCalls = calls;
}

void CAutoFocusROHM64305::SetRecalibratedApsRawOffsetValue(short a, short b, float t, short driveCode, int x, int y,
                                                           bool keep) {
  recal[0] = a;
  recal[1] = b;
  recalT = t;
  uint16_t const calls = coilCalls;
  double const estimate = zEstimate;
  float const neutral[2] = {oisNeutral[0], oisNeutral[1]};
  zEstimate = 0.0;
  oisNeutral[0] = oisNeutral[1] = 0.0f;
  oisInterOn = x != 0 || y != 0;
  // The reference: the calibration's bottom-stop reading at the drive it
  // was measured at (unless option bit 4 says otherwise).
  SetAPSRaw(static_cast<short>(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_Delta_temp);
  couplingOn = !(aps.apsCalibrationOption & 0x10);
  if (couplingOn)
    lastCode = ClampDac((static_cast<int>(aps.pairModel.bottomStopCode[0]) + aps.pairModel.bottomStopCode[1]) / 2, 0,
                        kMaxCode);
  int z = 0;
  APSDeltaGetPosition(&z, x, y, 0.0f, false, true);
  double const reference = rPrime;
  recalReference = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::trunc(reference))));
  lastZ = 0;
  couplingOn = true;
  SetAPSRaw(a, b, t);
  lastCode = ClampDac(driveCode, 0, kMaxCode);
  APSDeltaGetPosition(&z, x, y, 0.0f, false, true);
  CorrectionsSet(true, true);
  // Both readings carry the old delta: their difference is the new one.
  rawDelta = rPrime - reference;
  if (keep) keptDelta = rawDelta;
  rawOffsetInUse = true;
  zEstimate = estimate;
  oisNeutral[0] = neutral[0];
  oisNeutral[1] = neutral[1];
  coilCalls = calls;
}

// --- Debug dump ------------------------------------------------------------------------------

int CAutoFocusROHM64305::Info() const {
  int n = CAutoFocusDevice::Info();
  tOutputter const out = Outputter();
  // One line a print, a kernel tick after each.
  auto const line = [&](char const* format, auto... v) {
    n += out(format, v...);
    KS_delay(0, 1);
  };
  auto const f = [](float v) { return static_cast<double>(v); };
  line("  version = %u, revision = 0x%04x, configured = %u\n", version, revision, configured ? 1u : 0u);
  line("  native upper = %u, DAC window = %u, %u; gravity window = %u, %u; gravity = %f\n", nativeUpper, windowLower,
       windowUpper, gravityLower, gravityUpper, f(gravityNow));
  line("  DAC limiting = %u, macro limiting mode = %u, infdPeak = %f, mcupPeak = %f\n", dacLimitingOn ? 1u : 0u,
       macroLimitingMode, infdPeak, mcupPeak);
  line("  last code = %u, target DAC = %u, fixed DAC = %u, focus enabled = %u\n", lastCode, targetDAC, fixedDAC,
       focusEnabled ? 1u : 0u);
  line("  ISRC enabled = %u, on = %u, requested = %u\n", isrcEnabled ? 1u : 0u, isrcOn ? 1u : 0u,
       isrcRequested ? 1u : 0u);
  line("  DAC per mA = %f, mA per DAC = %f, sensitivity = %f\n", dacPerMa, maPerDac, sensitivity);
  line("  drive thresholds = %f, %f, drive range = %f\n", f(thresholdBottom), f(thresholdTop), driveRange);
  line("  neutral pos = %d, gravity sag = %d, low / high position = %d, %d\n", neutralPos, gravitySag, lowPos, highPos);
  line("  linear range = %d, %d, slopes = %f, %f\n", linearBottom, linearTop, slope[0], slope[1]);
  line("  linear drive range = %u, %u (%d, %d)\n", linearDrive[0], linearDrive[1], linearDriveZ[0], linearDriveZ[1]);
  line("  open-loop range = %d, %d, peaks = %d, %d\n", olRange[0], olRange[1], olPeaks[0], olPeaks[1]);
  line("  bottom stop = %d, end stop = %d\n", bottomStopZ, endStopPosition);
  line("  last z = %d, loop position = %d, corrected z = %d, open-loop position = %d (status %d)\n", lastZ,
       loopPosition, estimateZ, olPosition, olStatus);
  line("  z-offset estimate = %f (in use %u), raw-offset delta = %f, kept = %f\n", zEstimate, estimateInUse ? 1u : 0u,
       rawDelta, keptDelta);
  line("  calibrated offset = %d, working offset = %d\n", calibratedOffset, workingOffset);
  line("  coil = %d, coil temperature = %d, coil calls = %u\n", coilWord[0], coilWord[1], coilCalls);
  line("CAutoFocusROHM64305::APS Calibration Data: \n");
  line("driver>apsCurrentBiasReg       %08X \n", aps.apsCurrentBiasReg);
  line("driver>afeOffsetReg            %08X \n", aps.afeOffsetReg);
  line("driver>afeOffsetRegC           %08X \n", aps.afeAuxReg);
  line("driver>afeGainReg              %08X \n", aps.afeGainReg);
  line("  Camera Module = 0x%02x, Camera Build = 0x%02x, option = 0x%02x\n", aps.cameraModule, aps.cameraBuild,
       aps.apsCalibrationOption);
  line("  VCM sensitivity = %f, higher precision = %f, nominal gain = %f, resonance = %f\n", f(aps.vcmSensitivity),
       f(aps.vcmSensitivityHP), f(aps.vcmSensitivityInv), f(aps.afResFreq));
  line("  position model = %e, %e, %e, %e\n", f(aps.APS_Delta_C[0]), f(aps.APS_Delta_C[1]), f(aps.APS_Delta_C[2]),
       f(aps.APS_Delta_C[3]));
  line("  loop gain = %e, %e, %e\n", f(aps.loopGain[0]), f(aps.loopGain[1]), f(aps.loopGain[2]));
  line("  macro limit DAC = %u, vcmEndStepDAC = %d (valid %u, flag %u)\n", aps.macroLimitDac, aps.vcmEndStepDAC,
       aps.vcmEndStepValid, aps.vcmEndStepFlag);
  line("topEndStopZDAC:         %8d\n", aps.Top_endStop_DAC);
  return n;
}
