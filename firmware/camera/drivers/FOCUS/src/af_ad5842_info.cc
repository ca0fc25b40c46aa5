// The AD5842 family's debug dumps: one line a print, a kernel tick after
// each (a dump must not hold the bus of the print for long). The AD5842
// prints its limits, the stabilisation record, the position record with
// the derived values, the delta model and the end-stop clamp; the AD5840
// and AD5841 the stabilisation record with their own additions.
#include <cmath>

#include "camera/af_ad5840.h"
#include "camera/af_ad5842.h"
#include "rtxc/rtxc.h"

namespace {

// One line: printed, then a tick.
template <typename... A>
int Line(tOutputter out, char const* format, A... a) {
  // The printer's return value goes back to the caller unchanged, so the dumps can add up what was
  // printed; the tick therefore has to sit between the print and the return.
  int const n = out(format, a...);
  KS_delay(0, 1);
  return n;
}

// Makes the widening to double explicit, so that the pack Line deduces already holds the type %f
// expects instead of relying on the promotion of a variadic call.
double D(float v) { return static_cast<double>(v); }

}  // namespace

double CAutoFocusAD5842::DacToMicrons(uint16_t dac) const {
  return (2.0 * dac - 1024.0) * Sensitivity() / 8.9;
}

// Shared body of the stabilisation dump. The label names the chip in the heading, and extras is a
// set of kInfo bits that switch the optional groups on. Returns the sum of the print results for
// the caller to add to its own.
int CAutoFocusAD5842::OisInfo(tOutputter out, char const* label, unsigned extras) const {
  int n = Line(out, "%s::Ois Calibration Data: \n", label);
  n += Line(out, "  hToMicrons X/Y = %d, %d\n", ois.hToMicrons[0], ois.hToMicrons[1]);
  n += Line(out, "  emCoupling X/Y = %d, %d\n", ois.emCoupling[0], ois.emCoupling[1]);
  n += Line(out, "  neutralHallPosition X/Y = %d, %d\n", ois.neutralHallPosition[0], ois.neutralHallPosition[1]);
  n += Line(out, "  micronsToB X/Y = %d, %d\n", ois.micronsToB[0], ois.micronsToB[1]);
  // The kInfoScaled group is split over three places in this method, because the order of the
  // tests is the order of the lines in the dump.
  if (extras & kInfoScaled) n += Line(out, "  micronsToBScaled X/Y = %d, %d\n", mBScaled[0], mBScaled[1]);
  n += Line(out, "  radiansFromXtoH X/Y = %f, %f\n", D(ois.radiansFromXtoH[0]), D(ois.radiansFromXtoH[1]));
  n += Line(out, "  radiansFromXtoB X/Y = %f, %f\n", D(ois.radiansFromXtoB[0]), D(ois.radiansFromXtoB[1]));
  n += Line(out, "  hallOffsetTrim X/Y = %u, %u\n", ois.hallOffsetTrim[0], ois.hallOffsetTrim[1]);
  // The four leading blanks make both words 11 characters wide, so the two gel lines stay aligned.
  n += Line(out, "  autofocusDampingGel = %s\n", ois.autofocusDampingGel ? "    PRESENT" : "NOT PRESENT");
  n += Line(out, "  dorvaneDampingGel = %s\n", ois.dorvaneDampingGel ? "    PRESENT" : "NOT PRESENT");
  // These limits print as native positions, without the doubling Info applies: a window of
  // 400..600 reads 400, 600 here and 800, 1200 in the 11-bit lines there.
  if (extras & kInfoFull) {
    n += Line(out, "  vcmSensitivity = %f\n", D(aps.vcmSensitivity));
    n += Line(out, "  gravity DAC limits inf/mac: %u, %u\n", gravityLower, gravityUpper);
    n += Line(out, "  dorvane drive limit in DAC counts: %d\n", driveLimit);
  }
  // The array order is positive X, negative X, positive Y, negative Y; videoStops below is laid
  // out the same way.
  n += Line(out, "  hardStopPX/NX = %d, %d\n", hardStops[0], hardStops[1]);
  n += Line(out, "  hardStopPY/NY = %d, %d\n", hardStops[2], hardStops[3]);
  if (extras & kInfoLimited) {
    // The zeros are what the dump shows should the getter leave one of the outputs unwritten.
    int px = 0, nx = 0, py = 0, ny = 0;
    OisHardStopsGet(&px, &nx, &py, &ny, true, false);
    n += Line(out, "  Limited hardStopPX/NX = %d, %d\n", px, nx);
    n += Line(out, "  Limited hardStopPY/NY = %d, %d\n", py, ny);
  }
  if (extras & kInfoVideo) {
    n += Line(out, "  DorvaneVideo hardStopPX/NX = %d, %d\n", videoStops[0], videoStops[1]);
    n += Line(out, "  DorvaneVideo hardStopPY/NY = %d, %d\n", videoStops[2], videoStops[3]);
  }
  // A literal 1.0, so this line reports no driver state.
  if (extras & kInfoScaled) n += Line(out, "  Boost Scaling = %f\n", 1.0);
  if (extras & kInfoFull) n += Line(out, "  Cal fudge factor = %f\n", D(ois.calFudgeFactor));
  if (extras & kInfoScaled) {
    // Bit 3 of the record's flags decides: flags 0x28 print YES, 0x20 print NO.
    n += Line(out, "  Using new calculation: %s\n", (ois.flags & 0x08) ? "YES" : "NO");
    n += Line(out, "  Focus Actuator ID = 0x%02x\n", ois.focusActuatorID);
  }
  if (extras & kInfoGravity) {
    n += Line(out, "  Current GravityZ = %f\n", D(gravityNow));
    n += Line(out, "  GravityZ Override/Value = %u, %f\n", gravityOverride, D(gravityZ));
  }
  return n;
}

int CAutoFocusAD5842::Info() const {
  // The base device's lines come first and their count starts the total that later prints add to.
  int n = CAutoFocusDevice::Info();
  tOutputter const out = Outputter();
  // Limits (DAC values as 11-bit codes, heights through the sensitivity).
  n += Line(out, "  infdPeak / mcupPeak(11 bit DAC) = %u, %u\n", 2u * infdPeak, 2u * mcupPeak);
  // Native positions are half the 11-bit code, so 1023 prints as 2046. The unsigned factor keeps
  // the argument matched to %u.
  n += Line(out, "  minHWPos / maxHWPos(11 bit DAC) = %u, %u\n", 2u * minPosition, 2u * maxPosition);
  n += Line(out, "  deltaInf/deltaMac MAX (11 bit DAC) = %u, %u\n", 2u * windowLower, 2u * windowUpper);
  // DacToMicrons doubles its argument itself, so the native value goes in here; passing the 11-bit
  // code would double it twice.
  n += Line(out, "  deltaInf/deltaMac MAX (um) = %f, %f\n", DacToMicrons(windowLower), DacToMicrons(windowUpper));
  n += Line(out, "  deltaInf/deltaMac actual (11 bit DAC) = %u, %u\n", 2u * gravityLower, 2u * gravityUpper);
  n += Line(out, "  deltaInf/deltaMac actual (um) = %f, %f\n", DacToMicrons(gravityLower), DacToMicrons(gravityUpper));
  // The same two fields as the deltaInf/deltaMac actual line above, so both lines agree by
  // construction.
  n += Line(out, "  gravity limits inf/mac (11 bit DAC): %u, %u\n", 2u * gravityLower, 2u * gravityUpper);
  n += Line(out, "  Current GravityZ = %f\n", D(gravityNow));
  n += Line(out, "  GravityZ Override/Value = %u, %f\n", gravityOverride, D(gravityZ));
  n += Line(out, "  vcmStartStepDAC/valid: %u, %u\n", ois.vcmStartStepDAC, ois.vcmStartStepValid);
  n += Line(out, "  vcmEndStepDAC/valid: %d, %u\n", aps.vcmEndStepDAC, aps.vcmEndStepValid);
  n += Line(out, "  vcmEndStepFlag: %u\n", aps.vcmEndStepFlag);
  n += Line(out, "  topEndStopZDAC: %d\n", aps.Top_endStop_DAC);
  n += Line(out, "  bottomEndStopZDAC: %d\n", aps.Bottom_endStop_DAC);
  // kInfoGravity is left out because the two gravity lines were already printed above; adding it
  // would print them twice.
  n += OisInfo(out, chip.label, kInfoScaled | kInfoFull | kInfoVideo);

  // The position record: the curves' coefficients as the curves use them.
  n += Line(out, "%s::APS Calibration Data: \n", chip.label);
  // A view of one half of the position record, so that one loop prints west and east alike. The
  // curve pointers refer into aps, while the scalars are copies.
  struct Side {
    char const* name;
    int16_t const *c, *a;
    // The seven scalars share one type and are filled by position, so the compiler would not
    // notice a swapped pair: keep this order the same as in both initialisers below.
    int16_t chi, beta, d2, lambda, rho, t0, ref;
  } const sides[2] = {
      {"W", aps.APS_West_C, aps.APS_West_A, aps.chi_W, aps.beta_W, aps.d2_W, aps.lambda_W, aps.rho_W,
       aps.ApsInitialTemp_W, aps.pairModel.chiRef_W},
      {"E", aps.APS_East_C, aps.APS_East_A, aps.chi_E, aps.beta_E, aps.d2_E, aps.lambda_E, aps.rho_E,
       aps.ApsInitialTemp_E, aps.pairModel.chiRef_E},
  };
  // Binary exponents that turn the stored integers into real coefficients: a C0 of 640 with
  // exponent -6 prints as 10. The last two entries of both tables are 0, so those coefficients
  // print unscaled.
  int const cScale[6] = {-6, -14, -24, -32, 0, 0}, aScale[5] = {-10, -22, -30, 0, 0};
  for (Side const& s : sides) {
    char const* side = s.name[0] == 'W' ? "West" : "East";
    for (int k = 0; k < 6; ++k) n += Line(out, "  APS_%s_C%d = %e\n", side, k, std::ldexp(s.c[k], cScale[k]));
    // The A coefficients are numbered from 1 and the C coefficients from 0, hence the k + 1 in the
    // label but not in the index.
    for (int k = 0; k < 5; ++k) n += Line(out, "  APS_%s_A%d = %e\n", side, k + 1, std::ldexp(s.a[k], aScale[k]));
    n += Line(out, "  chi_%s = %d, beta_%s = %d, d2_%s = %d\n", s.name, s.chi, s.name, s.beta, s.name, s.d2);
    n += Line(out, "  lambda_%s = %d, rho_%s = %d\n", s.name, s.lambda, s.name, s.rho);
    // Both temperatures carry 8 fraction bits: 6400 prints as 25.0.
    n += Line(out, "  ApsInitialTemp_%s = %f, chi reference = %f\n", s.name, s.t0 / 256.0, s.ref / 256.0);
  }
  // These four come from the driver's own members and not from aps, so they show the values the
  // driver holds, whichever source set them.
  n += Line(out, "  driver>apsCurrentBiasReg = 0x%04x\n", apsCurrentBiasReg);
  n += Line(out, "  driver>afeOffsetReg = 0x%04x\n", afeOffsetReg);
  n += Line(out, "  driver>afeGainReg = 0x%04x\n", afeGainReg);
  n += Line(out, "  driver>oisBiasReg = 0x%04x\n", oisBiasReg);
  n += Line(out, "  coil_res = %f, coil_init_temp = %f\n", aps.coil_res / 256.0, aps.coil_init_temp / 256.0);
  // aps_EFL has 16 fraction bits, so 262144 prints as 4.0; the other two values are printed as
  // stored.
  n += Line(out, "  aps_EFL = %f, aps_EFL_Model_T = %f, aps_PFL_T = %f\n", D(aps.aps_EFL) / 65536.0, D(aps.aps_EFL_Model_T),
            D(aps.aps_PFL_T));
  n += Line(out, "  aps_W_ADC_PFL = %d, aps_E_ADC_PFL = %d, aps_PFL_temp = %f\n", aps.aps_W_ADC_PFL, aps.aps_E_ADC_PFL,
            D(aps.aps_PFL_temp));
  n += Line(out, "  PFL chart distance = %f, PFL image distance = %f\n", D(aps.pairModel.pflChartDistance),
            D(aps.pairModel.pflImageDistance));
  n += Line(out, "  NVM PFL = %f, Trosk PFL zEstimate = %f\n", D(aps.pairModel.pflFixed) / 65536.0,
            D(aps.pflZEstimate));
  n += Line(out, "  endstop_offset_W = %d, endstop_offset_E = %d, endstop_sensor_temp = %f\n", aps.endstop_offset_W,
            aps.endstop_offset_E, aps.endstop_sensor_temp / 256.0);
  n += Line(out, "  w_Bz_emCoupling_p/n = %f, %f\n", D(aps.w_Bz_emCoupling_p), D(aps.w_Bz_emCoupling_n));
  n += Line(out, "  e_Bz_emCoupling_p/n = %f, %f\n", D(aps.e_Bz_emCoupling_p), D(aps.e_Bz_emCoupling_n));
  for (int k = 0; k < 4; ++k) n += Line(out, "  aps_vcm_c%d = %f\n", k, D(aps.aps_vcm_c[k]));
  n += Line(out, "  Camera Module = 0x%02x, Camera Ver = %u, Camera Buil = 0x%02x\n", aps.cameraModule,
            aps.cameraVersion, aps.cameraBuild);
  n += Line(out, "  apsCalibrationOption = 0x%02x\n", aps.apsCalibrationOption);
  n += Line(out, "  DDF slope = %f, DDF offset = %f\n", D(aps.dynamicDistortionFactor_m),
            D(aps.dynamicDistortionFactor_b));
  n += Line(out, "  bottom stop drive codes = %d, %d\n", aps.pairModel.bottomStopCode[0],
            aps.pairModel.bottomStopCode[1]);
  n += Line(out, "  nearest object distance = %f, SFR chart distances = %f, %f\n", D(aps.pairModel.nearestDistance),
            D(sfrDistance[0]), D(sfrDistance[1]));
  n += Line(out, "  Using new Beta values: %s\n", useNewBeta ? "YES" : "NO");
  // The offsets print whatever the switch says, so NO may stand next to non-zero W and E values.
  n += Line(out, "  Using APS RAW offset value: %s (W %d, E %d)\n", useRawOffset ? "YES" : "NO", rawOffset[0],
            rawOffset[1]);
  n += Line(out, "  Using new focus offset: %s\n", useNewFocusOffset ? "YES" : "NO");
  n += Line(out, "  Using delta calibration: %s\n", DeltaCalibration() ? "YES" : "NO");
  n += Line(out, "  Bz correction: %s, Dorvane interaction correction: %s\n", bzOn ? "ON" : "OFF",
            interOn ? "ON" : "OFF");
  n += Line(out, "  sysconfig->offset_W = %d, sysconfig->offset_E = %d, sysconfig->sensor_temp = %f\n", recalW, recalE,
            D(recalT));
  n += Line(out, "  corrected offset_W = %f, corrected offset_E = %f\n", recalCorrected[0], recalCorrected[1]);
  n += Line(out, "  PFL = %f, PFL_Offset(sysconfg+NVM) = %d, PFLOffsetNVM from NVM = %d\n", D(pfl), pflOffset,
            pflOffsetNvm);
  n += Line(out, "  PFL_Correction from sys = %d, z_offset = %d, focusOffset = %d\n", pflCorrection, zOffset,
            focusOffset);
  n += Line(out, "  EFL Temperature Coefficient = %f\n", D(eflCoefficient));
  char const* const block[2] = {"<< Dorvane Interaction @ Neutral >>", "<< Dorvane Interaction @ Macro >>"};
  // The four records are indexed 2 * b + s: neutral W is 0, neutral E is 1, macro W is 2 and macro
  // E is 3. receivedC1 and receivedC3 use the same index, so their line belongs to the record
  // printed just above it.
  for (int b = 0; b < 2; ++b) {
    n += Line(out, "  %s\n", block[b]);
    for (int s = 0; s < 2; ++s) {
      sApsDorvaneCalData const& r = inter[2 * b + s];
      char const* name = s == 0 ? "W" : "E";
      n += Line(out, "  %s_ois_inter c0..c5 = %d, %d, %d, %d, %d, %d\n", name, r.c[0], r.c[1], r.c[2], r.c[3], r.c[4],
                r.c[5]);
      n += Line(out, "  %s_ois_inter_c1_o = %d, %s_ois_inter_c3_o = %d\n", name, receivedC1[2 * b + s], name,
                receivedC3[2 * b + s]);
      n += Line(out, "  %s_B1_emCoupling = %d, %s_B2_emCoupling = %d\n", name, r.B1_emCoupling, name, r.B2_emCoupling);
    }
  }
  // Constants, not state: 8.9 is the divisor in DacToMicrons and 0.11235955 its reciprocal, so the
  // three numbers have to change together.
  n += Line(out, "  DAC_PER_mA = %f, mA_PER_DAC = %f\n", 8.9, 0.11235955);

  n += Line(out, "  ************ Delta Calibration ************\n");
  // The delta model's coefficients print as stored, without the binary exponents used for the west
  // and east curves.
  for (int k = 0; k < 4; ++k) n += Line(out, "  APS_Delta_C%d = %e\n", k, D(aps.APS_Delta_C[k]));
  for (int k = 0; k < 5; ++k) n += Line(out, "  APS_Delta_A%d = %e\n", k + 1, D(aps.APS_Delta_A[k]));
  n += Line(out, "  beta_Delta = %f, d2_Delta = %f, rho_Delta = %f, ApsInitialTemp_Delta = %f\n", D(aps.beta_Delta),
            D(aps.d2_Delta), D(aps.rho_Delta), D(aps.ApsInitialTemp_Delta));
  n += Line(out, "  Bz_emCoupling_p/n_Delta = %f, %f\n", D(aps.Bz_emCoupling_p_Delta), D(aps.Bz_emCoupling_n_Delta));
  // oisInterWide holds c0..c5 at 0..5, b0 and b1 at 6 and 7, and the _M set from 8 on, so c2_M is
  // entry 10.
  for (int k = 0; k < 6; ++k) {
    n += Line(out, "  ois_inter_c%d = %f, ois_inter_c%d_M = %f\n", k, D(aps.oisInterWide[k]), k,
              D(aps.oisInterWide[8 + k]));
  }
  n += Line(out, "  ois_inter_b0 = %f, ois_inter_b1 = %f\n", D(aps.oisInterWide[6]), D(aps.oisInterWide[7]));
  sApsPairModelCalData const& pm = aps.pairModel;
  n += Line(out, "  neutral difference = %d, temp = %f\n", pm.neutralDelta, D(pm.neutralDeltaTemp));
  n += Line(out, "  linear bottom/top difference = %d, %d, temp = %f, %f\n", pm.linearBottomDelta, pm.linearTopDelta,
            D(pm.linearBottomTemp), D(pm.linearTopTemp));
  n += Line(out, "  infinity difference = %d, delta image distance = %f\n", pm.infinityDelta,
            D(pm.deltaImageDistance));
  for (int k = 0; k < 5; ++k) {
    n += Line(out, "  chart distance %d = %f, zEstimate = %f\n", k, D(aps.chartDistance[k]), D(aps.chartZEstimate[k]));
  }
  n += Line(out, "  pAPSCalData->dual height N = %d, M = %d\n", pairDual[0], pairDual[1]);
  n += Line(out, "  dual height N = %d, dual height M = %d\n", dualN, dualM);
  n += Line(out, "  neutral position = %d, linear range = %d .. %d\n", apsNeutral, linearBottom, linearTop);
  n += Line(out, "  endstop_MI_Delta = %d, endstop_APS_Delta temp = %f, enstop offset = %f\n", aps.endstop_MI_Delta,
            D(aps.endstop_APS_Delta_temp), D(deltaEndStopOffset));
  n += Line(out, "  EFL_Temp_Delta = %f, PFL_Temp_Delta = %f, EFL = %d\n", D(aps.EFL_Temp_Delta), D(aps.PFL_Temp_Delta),
            aps.EFL);
  n += Line(out, "  PFL chart_distance = %f, PFL = %f, PFLOffsetNVM from NVM = %d\n", D(aps.pflChartDistance),
            D(deltaPfl), deltaPflOffsetNvm);
  n += Line(out, "  Infinity focus position = %d\n", infinityFocus);
  n += Line(out, "  Bottom endstop = %d\n", bottomStop);

  n += Line(out, "  ************ Endstop Clamp ************\n");
  n += Line(out, "  Bottom End-Stop = %d\n", endStops.Bottom());
  // The flag is turned into an unsigned 1 or 0 to match %u.
  n += Line(out, "  Bottom End-Stop Flag = %u\n", endStops.BottomArmed() ? 1u : 0u);
  n += Line(out, "  Top End-Stop = %d\n", endStops.Top());
  n += Line(out, "  Top End-Stop Flag = %u\n", endStops.TopArmed() ? 1u : 0u);
  return n;
}

// Prints the base device's lines and the stabilisation record, without the position record that
// the AD5842's Info dumps.
int CAutoFocusAD5840Family::Info() const {
  // Kept as a statement of its own: inside one sum with OisInfo the order of the two calls would
  // be unspecified, and the dump could start with the wrong part.
  int n = CAutoFocusDevice::Info();
  // Neither choice holds kInfoFull, so vcmSensitivity, the gravity DAC limits and the fudge factor
  // stay out of this dump. The AD5840 adds the limited stops; the other variant adds the scaled
  // values and the video stops.
  unsigned const extras = variant.ad5840 ? kInfoLimited | kInfoGravity : kInfoScaled | kInfoVideo | kInfoGravity;
  return n + OisInfo(Outputter(), variant.chip.label, extras);
}
