// The AD5843's probe, register protocol, reset, focus drive with its
// windows and ringing control, sensor block and thermal check, and the
// stabilisation side: the H and B model, the clamped drive, positions
// from the halls and the hard and contact stops.
#include "camera/af_ad5843.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "camera/bus_controllers.h"
#include "camera/focus_discovery.h"
#include "camera/system_utilities.h"
#include "focus_common.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {
constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;
using focus_common::ClampDac;
using focus_common::ClampSigned;
using focus_common::First;
using focus_common::kDeprecated;
using focus_common::Sign12;
using ad5843_module::IsTele;
using ad5843_module::IsWide;

// Borrows the AD5844 driver's double-to-int conversion, so a change of its rounding or limits also
// changes the codes and positions computed here.
int Sat(double v) { return CAutoFocusAD5844::Sat(v); }

using focus_common::Cubic;
}  // namespace

// --- Probe and construction ------------------------------------------------------

CAutoFocusDevice* CAutoFocusAD5843::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, unsigned long channel) {
  // Powers the module's rail, then identifies the chip by the second byte of register 0: first at
  // kBase, then at kAltBase. A null result means no driver was made. On success the rail stays on.
  if (!bus) return nullptr;
  sPowerRailInfo rails;
  FocusRailGet(channel, &rails);
  uint16_t const gpio = FocusRailEnable(rails);
  if (gpio != sPowerRailInfo::kNoLine) {
    FocusRailDrive(gpio, true);
    // The rail gets this pause before the first read; the constructor talks to the chip too, so
    // power has to be up before either.
    ISP_delay(1, 0);
  }
  uint8_t const reg = 0x00;
  uint8_t id[2] = {};
  CAutoFocusAD5843* driver = nullptr;
  if (bus->Read(kBase, &reg, 1, id, 2, kTimeout) == 0) {
    // An answer at kBase with another id ends the probe, since the alternate address is tried
    // after a failed read and not after a wrong id.
    if (id[1] == 4) driver = new CAutoFocusAD5843(name, parent, bus, kBase, false);
    if (!driver) CLogger::Log("Failed to instantiate CAutoFocusAD5843 line %d rcv: %02x %02x !!!!\n", __LINE__, id[0], id[1]);
  } else {
    // The module may be wired to the other address set: this failure was
    // expected and is no bus error.
    bus->ErrorCountAdd(-1);
    id[0] = id[1] = 0;
    if (bus->Read(kAltBase, &reg, 1, id, 2, kTimeout) != 0) {
      CLogger::Log("Failed to instantiate CAutoFocusAD5843 for QF line %d rcv: %02x %02x !!!!\n", __LINE__, id[0],
                   id[1]);
      // The second failure is taken back as well: an empty channel is an ordinary result of
      // probing.
      bus->ErrorCountAdd(-1);
    } else if (id[1] == 4) {
      driver = new CAutoFocusAD5843(name, parent, bus, kAltBase, true);
    }
  }
  if (!driver) {
    // Undoes the rail switch made above, unless the channel has no line to drive.
    if (gpio != sPowerRailInfo::kNoLine) FocusRailDrive(gpio, false);
    return nullptr;
  }
  // The channel and the rails are handed over after construction, so the Reset inside the
  // constructor must not depend on them.
  driver->ChannelSet(static_cast<uint32_t>(channel));
  driver->PowerRailUpdate(&rails);
  return driver;
}

CAutoFocusAD5843::CAutoFocusAD5843(char const* name, CObject* parent, CSMBusController* bus, unsigned long address,
                                   bool alt)
    : COisDevice(name, parent, bus, address), base(alt ? kAltBase : kBase) {
  // Full code range with the lens at the zero code until limits are set. base is already chosen in
  // the initialiser list, which matters because the Reset at the end goes through it.
  minPosition = 0;
  maxPosition = kMaxCode;
  currentDAC = kZeroCode;
  stepSize = 143;
  // Clearing has to come before the defaults below. The zeros also carry meaning later: a zero
  // register, focal length or stop code in aps reads as not given.
  std::memset(&aps, 0, sizeof aps);
  std::memset(&ois, 0, sizeof ois);
  // The stabilisation record's defaults until the module's record comes.
  ois.radiansFromXtoH[0] = 3.927f;
  // The angles are radians: X to H is 225 and 315 degrees, X to B is 135 and 225, so both pairs of
  // axes start at right angles.
  ois.radiansFromXtoH[1] = 5.498f;
  ois.radiansFromXtoB[0] = 2.356f;
  ois.radiansFromXtoB[1] = 3.927f;
  ois.micronsToB[0] = 4330;
  ois.micronsToB[1] = 4361;
  ois.emCoupling[0] = ois.emCoupling[1] = 0xF100;
  ois.calFudgeFactor = 1.0f;
  // A failed Reset is logged and the object stays usable, so IsAttached still returns it.
  if (Reset() != 0) CLogger::Print("ERR: %s: Init failed\n", Name());
}

// Parks a driver that is not yet in standby; a call from a destructor resolves to this class's own
// Standby.
CAutoFocusAD5843::~CAutoFocusAD5843() { Standby(true); }

// --- Register access ---------------------------------------------------------------

int CAutoFocusAD5843::QueueWrite(uint8_t reg, uint16_t value) {
  // The value waits in the bus queue, and the callers here follow one or more of these with
  // Trigger to send them.
  return focus_common::QueueWrite16(busController, base, reg, value);
}

int CAutoFocusAD5843::WriteNow(uint8_t reg, uint16_t value) {
  // Goes out without Trigger; used for the control word.
  return focus_common::WriteNow16(busController, base, reg, value);
}

int CAutoFocusAD5843::ReadNow(uint8_t reg, uint16_t* value) {
  // Non-zero means failure, and callers must then leave *value unused.
  return focus_common::ReadNow16(busController, base, reg, value);
}

int CAutoFocusAD5843::Trigger() { return focus_common::TriggerQueued(busController); }

// --- Reset, start, control word -------------------------------------------------------

int CAutoFocusAD5843::Reset() {
  // Gathers the status of the sequence. A failing step does not stop the later ones, so the chip
  // gets as much of its setup as the bus lets through.
  First first;
  first(QueueWrite(0x02, 0x0800));
  first(Trigger());
  uint16_t rev = 0;
  // A revision that cannot be read counts as a part this driver does not
  // support.
  if (first(ReadNow(0x01, &rev)) != 0) rev = 0;
  // Kept for later: while revision is 0, OisSetRawActuatorValue sends no drive frame.
  revision = rev;
  if (revision == 0) {
    CLogger::Log("%s", kDeprecated);
  } else {
    first(ControlRegSet());
    // These registers are sent from members. APSCalibrationDataSet changes the members without
    // writing the registers itself, so new values reach the chip through a later Reset, such as
    // the one in OisCalibrationDataSet.
    first(QueueWrite(9, oisBiasReg));
    first(QueueWrite(10, apsCurrentBiasReg));
    first(QueueWrite(14, afeGainReg));
    first(QueueWrite(8, afeOffsetReg));
    first(QueueWrite(15, arcWord));
    first(Trigger());
    first(QueueWrite(12, 0x040F));
    // A first value: register 7 is written again below with the hall trims.
    first(QueueWrite(7, 0x8080));
    first(QueueWrite(13, 0x0018));
    first(QueueWrite(16, 0x12D5));
    first(QueueWrite(19, 0x11E3));
    first(Trigger());
    KS_delay(0, 2);
    first(QueueWrite(22, 0x0111));
    first(QueueWrite(11, 0x0A02));
    first(Trigger());
  }
  tsdCalls = 0;
  // Packs the two hall trims into one register, Y in the high byte and X in the low: trims 0x12
  // and 0x34 give 0x3412. This also runs for revision 0.
  first(QueueWrite(7, static_cast<uint16_t>((ois.hallOffsetTrim[1] & 0xFF) << 8 | (ois.hallOffsetTrim[0] & 0xFF))));
  first(Trigger());
  KS_delay(0, 1);
  // With focus disabled the lens belongs at the fixed position, so that code is sent again after
  // the reset.
  if (!focusEnabled) first(BidirectionalWrite(fixedDAC));
  if (!apsBias || !oisBias) {
    uint16_t v = 0;
    // A control word that cannot be read is not written back.
    if (first(ReadNow(0x02, &v)) == 0) {
      // Clears 0x110, the bits SetAPSBias sets; the next mask clears 0xA0, the bits of SetOISBias.
      // 0x05BF becomes 0x04AF with the first mask alone. Both also drop the top three bits.
      if (!apsBias) v &= 0x1EEF;
      if (!oisBias) v &= 0x1F5F;
      first(QueueWrite(0x02, v));
      first(Trigger());
    }
  }
  gravitySeen = false;
  // Restarts the count by which GetThermalShutdownStatus spaces its register reads.
  tsdCalls = 0;
  return first.status;
}

int CAutoFocusAD5843::Start() {
  uint8_t const m = aps.cameraModule;
  // The start-mode byte follows the record's configuration byte and the
  // option flags.
  bool const shortStart = (m == 0x17 || m == 0x18) && aps.integratorPlantCode == 2 && aps.cameraBuild == 0x50;
  First first;
  // The conditions must hold together: module 0x17 with plant code 2 and build 0x50 gets 0x0703,
  // but the same module with another build gets 0x4F03. A cleared record also gets 0x4F03.
  first(QueueWrite(3, shortStart ? 0x0703 : 0x4F03));
  first(Trigger());
  return first.status;
}

int CAutoFocusAD5843::ControlRegSet() {
  First first;
  // The signed code goes into 11 bits as two's complement with the PWM mode in bits 11 and 12:
  // code -24 in mode 2 gives 0x7E8 | 0x1000 = 0x17E8.
  first(QueueWrite(6, static_cast<uint16_t>((lastCode & 0x7FF) | (focusPwm & 3) << 11)));
  // The stabilisation's PWM mode travels with the X code alone; the Y word below has no mode bits.
  first(QueueWrite(4, static_cast<uint16_t>((rawX & 0x7FF) | (oisPwm & 3) << 11)));
  first(QueueWrite(5, static_cast<uint16_t>(rawY & 0x7FF)));
  // Sends the held codes ahead of the control word, so the word takes effect with the last known
  // drive already in the registers.
  first(Trigger());
  bool const thermal = aps.cameraModule == ad5843_module::kThermalModule &&
                       aps.cameraVersion == ad5843_module::kThermalVersion && thermalShutdown;
  // The thermal variant differs in bit 0x200 alone. Without apsBias the word loses 0x110, without
  // oisBias 0xE0, so 0x05BF with both off becomes 0x040F.
  uint16_t word = thermal ? 0x07BF : 0x05BF;
  if (!apsBias) word &= 0x06AF;
  if (!oisBias) word &= static_cast<uint16_t>(~0x00E0);
  first(WriteNow(0x02, word));
  CLogger::Log("%s: %s Sending control reg\n", Name(), "ControlRegSet");
  return first.status;
}

// --- Focus writes and ringing control ---------------------------------------------------

uint16_t CAutoFocusAD5843::UpdateARCControl(short last, short next) {
  // The word is the resonance period in the low byte with the mode above it, so a value below
  // 0x100 has no mode set.
  uint16_t word = arcWord;
  // One-shot flag from the fractional MoveToPosition: the first code of such a move goes out with
  // the bare period, and later codes pick the mode by step size again.
  if (freshMove) {
    freshMove = false;
    if (word >= 0x100) word = arcPeriod;
  } else {
    int const step = std::abs(next - last);
    // Larger steps get a higher mode. With period 0x43, a step of 3 gives 0x143, 5 gives 0x243 and
    // 8 or more gives 0x343.
    uint8_t const mode = step < 4 ? 1 : step < 8 ? 2 : 3;
    word = static_cast<uint16_t>(arcPeriod | mode << 8);
  }
  return word;
}

int CAutoFocusAD5843::CodeWrite(short code) {
  First first;
  // The ringing word is queued ahead of the code and leaves with the same trigger, so it belongs
  // to this step. It is sent on a change only, which saves a transfer.
  if (arcActive) {
    uint16_t const word = UpdateARCControl(lastCode, code);
    if (word != arcWord) {
      arcWord = word;
      first(QueueWrite(15, word));
    }
  }
  // There is no clamp here, so callers must pass a code that fits 11 signed bits: 1100 would pass
  // the mask and read back as -948.
  first(QueueWrite(6, static_cast<uint16_t>((code & 0x7FF) | (focusPwm & 3) << 11)));
  first(Trigger());
  // Has to follow UpdateARCControl, which needs the previous code for the step size. It is stored
  // even when the bus reports a failure.
  lastCode = code;
  return first.status;
}

// Turns an unsigned code into a signed one around kZeroCode, so kZeroCode itself means no drive.
int CAutoFocusAD5843::BidirectionalWrite(uint16_t dac) { return CodeWrite(ClampSigned(static_cast<int>(dac) - kZeroCode)); }

uint16_t CAutoFocusAD5843::ClampToGravity(uint16_t dac) const { return ClampDac(dac, gravityLower, gravityUpper); }

uint16_t CAutoFocusAD5843::TargetOf(uint16_t pos, uint32_t fraction) const {
  return focus_common::LogicalToDac(pos, fraction, minPosition, maxPosition);
}

int CAutoFocusAD5843::MoveToPosition(uint16_t pos) {
  // targetDAC keeps the wish before the gravity clamp, so UpdateZGravity can clamp it afresh when
  // the window moves; currentDAC holds what is sent. With focus disabled the fixed code goes out,
  // yet the request is still recorded.
  targetDAC = TargetOf(pos, 0);
  currentDAC = focusEnabled ? ClampToGravity(targetDAC) : fixedDAC;
  logical = pos;
  return BidirectionalWrite(currentDAC);
}

void CAutoFocusAD5843::MoveToPosition(uint16_t pos, uint16_t fraction) {
  // Marks the start of a move for UpdateARCControl; the overload without a fraction leaves the
  // flag alone.
  freshMove = true;
  targetDAC = TargetOf(pos, fraction);
  currentDAC = focusEnabled ? ClampToGravity(targetDAC) : fixedDAC;
  logical = pos;
  BidirectionalWrite(currentDAC);
}

void CAutoFocusAD5843::MoveToPositionVelOL(uint16_t pos) {
  targetDAC = TargetOf(pos, 0);
  currentDAC = focusEnabled ? ClampToGravity(targetDAC) : fixedDAC;
  logical = pos;
  // Writes nothing to the chip: the goal is left as a signed code in velocityTarget.
  velocityTarget = static_cast<short>(currentDAC - kZeroCode);
}

uint16_t CAutoFocusAD5843::GetLogicalOLPosFromCurrentDAC() {
  // Inverse mapping to 256 logical steps over the inclusive range. With limits 400..1423 the span
  // is 1024, so DAC 912 gives 512 * 256 / 1024 = 128 and the upper limit gives 255.
  int const span = maxPosition - minPosition + 1;
  if (span <= 0) return 0;
  // Raw writes can leave lastCode outside the limits, so it is clamped before the division.
  int const dac = ClampDac(lastCode + kZeroCode, minPosition, maxPosition);
  return static_cast<uint16_t>((dac - minPosition) * 256 / span);
}

void CAutoFocusAD5843::ApsSetRawActuatorValue(short code) {
  code = ClampSigned(code);
  CodeWrite(code);
  // Keeps the velocity goal equal to the code just sent.
  velocityTarget = code;
}

// Records the code without a bus write. Later steps build on it: SetPWM sends lastCode again, and
// UpdateARCControl measures its step from it.
void CAutoFocusAD5843::ApsSetRawActuatorValueManual(short code) { lastCode = ClampSigned(code); }

uint16_t CAutoFocusAD5843::DoZtoOLMapping(uint16_t z) {
  return focus_common::ZToLogicalInWindow(z, minPosition, nativeUpper, windowLower, windowUpper, gravityNow);
}

void CAutoFocusAD5843::APSPositionToDAC(int z, int from, short* dac) {
  // Heights are in 1/256 um. The polynomial gives the current per um at z, which multiplies the
  // distance from the start: gain 0.5 over 20 um is 10 mA, hence ten times kDacPerMa.
  double const u = z / 256.0;
  double const gain = gainFactor * (expansion[0] + u * (expansion[1] + u * expansion[2]));
  short const code = ClampSigned(Sat(gain * kDacPerMa * (static_cast<double>(z) - from) / 256.0));
  if (dac) *dac = code;
}

void CAutoFocusAD5843::APSEndStopClampCompute(int z, int bz, int* out) {
  int32_t const held = endStops.Compute(z, bz);
  if (out) *out = held;
}

void CAutoFocusAD5843::setEndStopClampFlag(int mode) { endStops.ModeSet(mode); }

float CAutoFocusAD5843::ApsBzCorrection(float drive) {
  uint8_t const m = aps.cameraModule;
  // The coupling runs linearly between the two end drives and stays constant beyond them. With n =
  // 0.01, p = 0.03 and module 0x17, a drive of 224 is halfway from -448 to 896, so the coupling is
  // 0.02 and the result 4.48.
  double const lo = -448.0, hi = (m == 0x23 || m == 0x19 || m == 0x17) ? 896.0 : 960.0;
  double const n = aps.Bz_emCoupling_n_Delta, p = aps.Bz_emCoupling_p_Delta;
  double coupling = drive < lo ? n : drive > hi ? p : n + (p - n) * (drive - lo) / (hi - lo);
  // n may be the larger of the two, so the bounds are sorted before clamping.
  coupling = std::min(std::max(coupling, std::min(n, p)), std::max(n, p));
  return static_cast<float>(drive * coupling);
}

double CAutoFocusAD5843::LoopGain(int32_t z) const {
  // Offset from the neutral position in um, the variable for which APSCalibrationDataSet derives
  // the expansion.
  double const d = (static_cast<double>(z) - neutralPos) / 256.0;
  return gainFactor * (expansion[0] + d * (expansion[1] + d * expansion[2]));
}

void CAutoFocusAD5843::APSMoveToPosition(int e, int* sent) {
  // The gain is taken at the previous drive, held to the linear range so that the polynomial is
  // not evaluated outside it.
  int32_t op = lastDrive;
  if (op < linearBottom) op = linearBottom;
  if (op > linearTop) op = linearTop;
  double gain = LoopGain(op);
  // The nominal drive gain bounds the loop gain (none given: unbounded) by
  // the record's two factors (0.8 and 1.2 when it gives no usable pair).
  double const nominal = aps.vcmSensitivityInv;
  if (nominal > 0.0 && std::isfinite(nominal)) {
    double lo = aps.scaleLow, hi = aps.scaleHigh;
    // Written as a negated test so that a NaN factor also falls back to 0.8 and 1.2.
    if (!(lo > 0.0 && hi >= lo && std::isfinite(hi))) {
      lo = 0.8;
      hi = 1.2;
    }
    // With a nominal gain of 0.1 and the fallback factors, the loop gain stays within 0.08..0.12.
    if (gain < lo * nominal) gain = lo * nominal;
    if (gain > hi * nominal) gain = hi * nominal;
  }
  int const raw = Sat(gain * kDacPerMa * e / 256.0);
  short code = ClampSigned(raw);
  // With end-stop data the code stays within a tenth beyond the gravity
  // window.
  if (endStopValid) {
    // A gravity window of 600..1400 allows DAC 540..1540 before kZeroCode is taken off. Rounding
    // up at the bottom and down at the top keeps the code inside.
    double const lo = 0.9 * gravityLower - kZeroCode, hi = 1.1 * gravityUpper - kZeroCode;
    code = static_cast<short>(std::max(static_cast<int>(std::ceil(lo)), std::min(static_cast<int>(std::floor(hi)), static_cast<int>(code))));
  }
  // The reported position follows the code the chip really gets.
  if (code != raw && gain != 0.0) e = Sat(code * 256.0 / gain / kDacPerMa);
  // The corrected e is both the caller's feedback and the operating point for the next call's
  // gain, so it must be stored after the clamps.
  lastDrive = e;
  if (sent) *sent = e;
  currentDAC = static_cast<uint16_t>(code + kZeroCode);
  CodeWrite(code);
}

// --- Limits and windows --------------------------------------------------------------------

void CAutoFocusAD5843::NativeFocusLimitsSet(uint16_t min, uint16_t max) {
  // A refused pair leaves the old limits in force, and limitsStatus is the sign of it. Equal
  // limits are accepted.
  if (min > max || max > kMaxCode) {
    limitsStatus = 1;
    return;
  }
  limitsStatus = 0;
  minPosition = min;
  maxPosition = max;
  nativeUpper = max;
  // The gravity window opens to the full range until the next gravity update narrows it.
  gravityLower = min;
  gravityUpper = max;
  updateAFDACLimits();
}

void CAutoFocusAD5843::NativeFocusLimitsGet(uint16_t* min, uint16_t* max, uint16_t* dacUnits) {
  if (min) *min = minPosition;
  if (max) *max = maxPosition;
  if (dacUnits) *dacUnits = 11;
}

void CAutoFocusAD5843::FocusLimitsSet(uint16_t min, uint16_t max) {
  // This pair of methods counts in half the native resolution: 300..800 becomes 600..1600. Reading
  // back halves again, so an odd native limit loses its lowest bit.
  NativeFocusLimitsSet(static_cast<uint16_t>((min * 2) & 0x7FFF), static_cast<uint16_t>((max * 2) & 0x7FFF));
}

void CAutoFocusAD5843::FocusLimitsGet(uint16_t* min, uint16_t* max) {
  if (min) *min = static_cast<uint16_t>(minPosition / 2);
  if (max) *max = static_cast<uint16_t>(maxPosition / 2);
}

void CAutoFocusAD5843::FocusDACLimitingEnable(bool on) {
  dacLimitingOn = on;
  updateAFDACLimits();
}

void CAutoFocusAD5843::FocusMacroLimitingMode(uint32_t mode) {
  macroLimitingMode = mode;
  updateAFDACLimits();
}

void CAutoFocusAD5843::updateAFDACLimits() {
  // Starts from the full native range, which also stands when limiting is off, no macro distance
  // is set, or the sensitivity is not positive; the negated test catches NaN as well.
  windowLower = minPosition;
  windowUpper = maxPosition;
  if (!dacLimitingOn || macroDistance == 0.0f || !(aps.vcmSensitivity > 0.0f)) return;
  uint8_t const m = aps.cameraModule;
  double f = (IsTele(m) || m == ad5843_module::kOwnFocal) ? 6.6 : 4.0;
  // The record's focal length has 16 fraction bits and replaces the module default: 262144 gives
  // 4.0.
  if (aps.EFL != 0) f = aps.EFL / 65536.0;
  double const dist = macroDistance;
  // At or inside the focal length the lens formula has no image: the
  // hardware limits stay.
  if (dist <= f) return;
  // Thin-lens image distance; less the focal length it is the lens travel from infinity to the
  // macro distance. f = 4 and 100 away give 400 / 96 = 4.1667, so 0.1667 of travel.
  double const v = dist * f / (dist - f);
  double const disp = std::fabs(v - f);
  double const k = aps.vcmSensitivity / kDacPerMa;
  // Counts left between the calibrated peaks once the needed travel is taken off. Travel 166.7 um
  // at k = 0.25 um a count needs 666.7 counts; peaks at 1500 and 600 leave 233.3, by which the
  // upper limit then drops.
  double margin = mcupPeak + (-1000.0 * disp) / k - infdPeak;
  if (macroLimitingMode != 0 && (m == 0x23 || m == 0x17)) {
    // Travel in um between the macro peak and the upper limit. With less than 15 um there, the
    // margin becomes a fixed 85 um converted to counts.
    double const room = aps.vcmSensitivity * (maxPosition - mcupPeak) / kDacPerMa;
    if (room < 15.0) margin = 85.0 / k;
  }
  // Aims 25 um below the linear range; the cubic turns that height into a current and then a
  // signed code. A calibrated bottom code takes its place when it lies lower.
  double const zBottom = linearBottom / 256.0 - 25.0;
  double dac = Cubic(aps.aps_vcm_c_mAum, zBottom) * kDacPerMa;
  if (aps.linear_Bottom_Delta_DAC != 0 && aps.linear_Bottom_Delta_DAC < dac) dac = aps.linear_Bottom_Delta_DAC;
  // Adding 1024 converts the signed code to the unsigned scale: -300.2 gives 724. The max with 0
  // keeps the result from falling under minPosition.
  int const lower = Sat(minPosition + std::max(0.0, std::trunc(dac + 0.5 + 1024.0) - minPosition));
  int const upper = Sat(maxPosition - std::trunc(margin + 0.5));
  // The window stays inside the native range (a record's values could
  // otherwise wrap the 11-bit codes).
  windowLower = ClampDac(lower, minPosition, maxPosition);
  windowUpper = ClampDac(upper, windowLower, maxPosition);
}

void CAutoFocusAD5843::GravityWindow(float g) {
  focus_common::GravityWindowOf(windowLower, windowUpper, minPosition, nativeUpper, g, &gravityLower, &gravityUpper);
}

int CAutoFocusAD5843::UpdateZGravity(float g, bool move) {
  gravitySeen = true;
  // The override replaces the measured value before the checks below, so it is bounded like a
  // measurement.
  if (gravityOverride) g = gravityZ;
  // Gravity is a unit vector's component: NaN is ignored, beyond +-1 held.
  if (!(g == g)) return 0;
  if (g > 1.0f) g = 1.0f;
  if (g < -1.0f) g = -1.0f;
  // An unchanged value is skipped, by exact comparison, unless an update is forced or an override
  // is pending. Disabled focus ignores gravity and leaves those flags standing.
  if (!focusEnabled || !(g != gravityNow || forceGravity || gravityOverridePending)) return 0;
  forceGravity = false;
  gravityOverridePending = 0;
  GravityWindow(g);
  int s = 0;
  // Clamps the requested position, not the one last sent, so the lens goes back towards the
  // request as the window opens: a target of 1500 is held at 1400, then moves to 1450 when the
  // limit rises to that.
  uint16_t const dac = ClampToGravity(targetDAC);
  // Without permission to move, or in standby, the window alone is updated, and the next move is
  // clamped to it.
  if (move && !StandbyStateGet() && dac != currentDAC) {
    currentDAC = dac;
    s = BidirectionalWrite(dac);
  }
  gravityNow = g;
  // Every shift starts from the defaults, for every module.
  defaultBottom = -448.0f;
  defaultTop = IsTele(aps.cameraModule) ? 960.0f : 896.0f;
  if (endStopValid) {
    // The shift is 0 at g = 1, half the drive range at g = 0 and the full range at g = -1. A drive
    // range of 100 at g = 0 moves the default bottom from -448 to -398.
    float const shift = static_cast<float>((1.0 - g) / 2.0 * driveRange);
    thresholdBottom = defaultBottom + shift;
    thresholdTop = defaultTop + shift;
    // A calibrated stop code replaces the default but gets the same shift; 0 means the record has
    // none.
    if (aps.Bottom_endStop_DAC != 0) thresholdBottom = aps.Bottom_endStop_DAC + shift;
    if (aps.Top_endStop_DAC != 0) thresholdTop = aps.Top_endStop_DAC + shift;
  } else {
    thresholdBottom = defaultBottom;
    thresholdTop = defaultTop;
  }
  return s;
}

// --- Parking, enable, PWM, bias ---------------------------------------------------------------

int CAutoFocusAD5843::Standby(bool enter) {
  int s = 0;
  if (enter) {
    // Entering twice does nothing the second time. The zero code is sent while focus is enabled,
    // and before the standby state is set. Leaving clears the state without moving the lens.
    if (!StandbyStateGet()) {
      if (focusEnabled) {
        targetDAC = currentDAC = kZeroCode;
        s = BidirectionalWrite(kZeroCode);
      }
      StandbyStateSet(true);
    }
  } else {
    StandbyStateSet(false);
  }
  return s;
}

int CAutoFocusAD5843::InfinityToStandby(uint32_t* delay) {
  if (delay) *delay = kParkDelayNs;
  // The common step routine works on this driver's codes through references and callbacks; the
  // statuses of the writes inside the callbacks are dropped.
  return focus_common::ParkStep(
      focusEnabled, fixedDAC, kZeroCode, &currentDAC, &targetDAC, false,
      [this](uint16_t dac) { BidirectionalWrite(dac); }, [this] { Standby(true); });
}

int CAutoFocusAD5843::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = kParkDelayNs;
  // Waking passes its code through the gravity clamp, which the parking step does not ask for.
  return focus_common::WakeStep(
      focusEnabled, fixedDAC, minPosition, &currentDAC, &targetDAC, [this](uint16_t dac) { BidirectionalWrite(dac); },
      [this](uint16_t dac) { return ClampToGravity(dac); });
}

int CAutoFocusAD5843::FocusEnable(bool enable, uint16_t position) {
  // The position is in half resolution, so 300 becomes code 600. It is stored for either value of
  // enable.
  fixedDAC = ClampDac(position * 2, 0, kMaxCode);
  focusEnabled = enable;
  // Enabling moves nothing; the lens stays at its code until the next move or gravity update.
  // Disabling sends the fixed code at once unless the driver is in standby.
  if (enable) return 0;
  currentDAC = fixedDAC;
  return StandbyStateGet() ? 0 : BidirectionalWrite(fixedDAC);
}

void CAutoFocusAD5843::SetPWM(signed char oisMode, signed char focusMode) {
  oisPwm = static_cast<uint8_t>(oisMode & 3);
  focusPwm = static_cast<uint8_t>(focusMode & 3);
  // The PWM modes share registers with the drive codes, so a new mode takes effect by sending the
  // present codes again.
  ApsSetRawActuatorValue(lastCode);
  QueueWrite(4, static_cast<uint16_t>((rawX & 0x7FF) | oisPwm << 11));
  Trigger();
}

int CAutoFocusAD5843::BiasSet(uint16_t bits, bool* flag) {
  // One way only: once the flag is set, further calls return without touching the bus. Otherwise
  // the bits are added to the control word as read, so its other bits survive.
  if (*flag) return 0;
  uint16_t v = 0;
  int const s = ReadNow(0x02, &v);
  // A control word that cannot be read is not written back.
  if (s != 0) return s;
  First first;
  first(QueueWrite(0x02, static_cast<uint16_t>(v | bits)));
  *flag = true;
  first(Trigger());
  return first.status;
}

// The argument has no effect: a call switches the bias on whatever its value. Reset and
// ControlRegSet clear these bits while the flag is false.
void CAutoFocusAD5843::SetOISBias(bool) { BiasSet(0xA0, &oisBias); }
void CAutoFocusAD5843::SetAPSBias(bool) { BiasSet(0x110, &apsBias); }

int CAutoFocusAD5843::FocusARCControlSet(uint32_t word) {
  // Stores the word without sending it. Reset sends it as it stands, while a code write with
  // ringing control active may compute another.
  arcWord = static_cast<uint16_t>(word);
  return 0;
}

int CAutoFocusAD5843::ARCOnOff(bool on) {
  // A disabled feature overrides the request, but the request is remembered in arcRequested, so
  // EnableAFRingingControlSet can apply it later.
  if (!arcEnabled) {
    arcMode = 0;
    arcWord = 0;
    arcActive = false;
  } else if (!on) {
    // Off clears the mode and the word also when ringing control was
    // inactive: a word stored meanwhile (`FocusARCControlSet`, the
    // calibration's) would reach the chip with its mode bits.
    arcMode = 0;
    arcWord = 0;
    arcActive = false;
  } else {
    // If control is already active, the mode chosen through ARCModeSet is kept rather than put
    // back to 1.
    if (!arcActive) {
      arcMode = 1;
      arcWord = static_cast<uint16_t>(arcPeriod | 0x100);
    }
    arcActive = true;
  }
  arcRequested = on;
  // In standby the new state is kept in the members and no transfer is made.
  if (StandbyStateGet()) return 0;
  First first;
  first(QueueWrite(15, arcWord));
  first(Trigger());
  return first.status;
}

int CAutoFocusAD5843::ARCModeSet(uint32_t mode) {
  if (!arcEnabled || !arcActive) return 0;
  // 0 and 1 select mode 1, larger values mode 3; mode 2 comes up through UpdateARCControl alone.
  arcMode = mode <= 1 ? 1 : 3;
  arcWord = static_cast<uint16_t>(arcPeriod | arcMode << 8);
  First first;
  first(QueueWrite(15, arcWord));
  first(Trigger());
  return first.status;
}

int CAutoFocusAD5843::EnableAFRingingControlSet(uint8_t v) {
  // Has to be set before ARCOnOff runs, since that method reads it to decide.
  arcEnabled = v != 0;
  return ARCOnOff(arcRequested);
}

int CAutoFocusAD5843::EnableAFRingingControlGet(uint8_t* on) {
  if (on) *on = arcEnabled ? 1 : 0;
  return 0;
}

int CAutoFocusAD5843::GetNominalEFL() {
  // The result has 16 fraction bits. The module defaults are 6.0 for tele, about 6.6 for kOwnFocal
  // and 4.0 for the rest.
  if (aps.EFL != 0) return aps.EFL;
  if (IsTele(aps.cameraModule)) return 393216;
  if (aps.cameraModule == ad5843_module::kOwnFocal) return 432537;
  return 262144;
}

void CAutoFocusAD5843::GetHyperFocalObjectDistance(int efl, float* hp, int* dp) {
  // The constant is f-number times blur circle, as used in the hyperfocal formula f + f * f / c.
  // With f = 4 and 0.004392 that is about 3647, and a tenth of it goes on to the fixed-point
  // conversion. hp receives the constant, not the distance.
  double const c = IsTele(aps.cameraModule)                       ? 2.4 * 0.002
                   : aps.cameraModule == ad5843_module::kOwnFocal ? 2.8 * 0.002
                                                                   : 0.004392;
  if (hp) *hp = static_cast<float>(c);
  double const f = efl / 65536.0;
  if (dp) *dp = focus_common::TruncShift8((f + f * f / c) * 0.1);
}

// --- Calibration (the part the drive needs) ---------------------------------------------------

void CAutoFocusAD5843::APSCalibrationDataSet(sApsCalData const* cal) {
  if (!cal) return;
  // The check comes before anything is stored, so a record with a non-finite drive coefficient
  // leaves the previous state untouched.
  for (float v : cal->aps_vcm_c_mAum)
    if (!std::isfinite(v)) {
      CLogger::Print("ERR: %s: %s: calibration refused, open loop kept\n", Name(), "APSCalibrationDataSet");
      return;
    }
  aps = *cal;
  // A zero register value in the record means the driver's present one stays.
  if (aps.apsCurrentBiasReg) apsCurrentBiasReg = aps.apsCurrentBiasReg;
  if (aps.afeOffsetReg) afeOffsetReg = aps.afeOffsetReg;
  if (aps.afeGainReg) afeGainReg = aps.afeGainReg;
  if (aps.oisBiasReg) oisBiasReg = aps.oisBiasReg;
  // The z-offset estimate and the raw-offset delta set aside while the
  // calibration's points are read; the focus offset.
  double const estimate = zEstimate, delta = rawDelta;
  zEstimate = rawDelta = 0.0;
  APSGetFocusOffset();
  uint8_t const m = aps.cameraModule;
  if (IsWide(m) || IsTele(m)) gainFactor = 1.0;
  apsCalibrated = true;
  updateAFDACLimits();
  // The linear drive range: the calibrated codes, else the codes of the
  // linear range's heights; the heights at its ends.
  if (aps.linear_Bottom_Delta_DAC != 0 && aps.linear_Top_Delta_DAC != 0) {
    linearDrive[0] = aps.linear_Bottom_Delta_DAC;
    linearDrive[1] = aps.linear_Top_Delta_DAC;
  } else {
    linearDrive[0] = ClampSigned(Sat(Cubic(aps.aps_vcm_c_mAum, linearBottom / 256.0) * kDacPerMa));
    linearDrive[1] = ClampSigned(Sat(Cubic(aps.aps_vcm_c_mAum, linearTop / 256.0) * kDacPerMa));
  }
  // Code over kDacPerMa is a current, which the second cubic turns into um and the 256 into
  // position units.
  for (int k = 0; k < 2; ++k) linearDriveZ[k] = Sat(Cubic(aps.aps_vcm_c_ummA, linearDrive[k] / kDacPerMa) * 256.0);
  double const f = aps.afResFreq;
  // Outside 51..152 Hz the period would leave its byte.
  if (f >= 51.0 && f <= 152.0) {
    // 100 Hz gives 195.3 - 128 = 67. The ends of the range give 254 and 0, which still fit the low
    // byte, so the mode bits above stay clean.
    arcPeriod = static_cast<uint16_t>(1.0 / (f * 5.12e-5) - 128.0);
  } else {
    arcPeriod = kDefaultArcPeriod;
    CLogger::Print("WRN: %s: %s: resonance %f Hz out of range, ARC period 0x%02x kept\n", Name(),
                   "APSCalibrationDataSet", f, kDefaultArcPeriod);
  }
  arcWord = static_cast<uint16_t>(arcPeriod | (arcMode & 3) << 8);
  ApsGetNeutralPosition();
  // Restored as soon as the neutral position is read, while zEstimate has to wait until the end of
  // the method.
  rawDelta = delta;
  if (aps.aps_vcm_c_ummA[0] == 0.0f && aps.aps_vcm_c_ummA[1] == 0.0f) {
    // With no current-to-height curve, a straight line serves: the neutral height plus the
    // sensitivity times the current.
    aps.aps_vcm_c_ummA[0] = static_cast<float>(neutralPos / 256.0);
    aps.aps_vcm_c_ummA[1] = aps.vcmSensitivity;
  }
  // The mean current per micrometre for a move from the neutral position.
  double const n = neutralPos / 256.0;
  float const* c = aps.aps_vcm_c_mAum;
  // Rewrites the height-to-current cubic as its mean slope from n to n + d, a quadratic in d. With
  // c1 = 0.1, c2 = 0.001, c3 = 0 and n = 10, the terms are 0.12 and 0.001; at d = 10 the gain is
  // 0.13, and the cubic itself rises from 1.1 to 2.4 over those 10 um.
  double const c1 = c[2] + 3.0 * c[3] * n;
  expansion[2] = c[3];
  expansion[1] = c1;
  expansion[0] = c[1] - 3.0 * c[3] * n * n + 2.0 * n * c1;
  // Half the sag in um; a missing or non-finite value becomes 43.
  double sag = std::fabs(aps.vcmSagUm) / 2.0;
  if (sag == 0.0 || !std::isfinite(sag)) sag = 43.0;
  gravitySag = Sat(sag * 256.0);
  // The factor 2 restores the full sag. BottomReferences uses this range and the bottom threshold,
  // so both have to be set before it is called.
  driveRange = -kDacPerMa * Cubic(c, (neutralPos + 2.0 * sag * 256.0) / 256.0);
  if (IsWide(m) || IsTele(m)) {
    defaultBottom = thresholdBottom = -448.0f;
    defaultTop = thresholdTop = IsTele(m) ? 960.0f : 896.0f;
  }
  BottomReferences();
  // The bottom stop, read with the drive it was measured at unless
  // option bit 0 says otherwise.
  SetAPSRaw(static_cast<short>(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_Delta_temp);
  oisInterOn = false;
  couplingOn = !(aps.apsCalibrationOption & 0x01);
  // lastCode is changed here without a bus write: the mean of the two stop codes acts as the drive
  // for the position computed next, so codes -700 and -720 count as -710.
  if (couplingOn)
    lastCode = ClampSigned((static_cast<int>(aps.pairModel.bottomStopCode[0]) + aps.pairModel.bottomStopCode[1]) / 2);
  int z = 0;
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  bottomStopZ = z;
  // Has to follow the bottom stop's reading, which relies on the two switches as set above.
  CorrectionsSet(true, true);
  lastZ = neutralPos;
  OpenLoopRange();
  ApsCalculateLinearRange();
  velCount = 0;
  velInput = velFiltered = velocity = 0.0;
  zEstimate = estimate;
}

// Calibration step 7: the root of the position model c r^2 + b r + a = 0
// (the one on the side of b's sign; without a real root the vertex, without
// c the line's root, without either 0) through the linear model, once as it
// is and once with a lowered by the drive range's share of the bottom
// stop's height over the drive from the full negative code to the bottom
// threshold (no second reference when that span is 0).
void CAutoFocusAD5843::BottomReferences() {
  double const a = aps.APS_Delta_C[0], b = aps.APS_Delta_C[1], c = aps.APS_Delta_C[2];
  auto root = [&](double a0) {
    if (c == 0.0) return b != 0.0 ? -a0 / b : 0.0;
    double d = b * b - 4.0 * c * a0;
    if (!(d > 0.0)) d = 0.0;
    // Both branches pick the root nearer to zero: c = 1, b = 3, a = 2 has roots -1 and -2 and
    // gives -1, while b = -3 gives 1. A negative discriminant was raised to 0, which leaves the
    // vertex.
    double const r = b > 0.0 ? (std::sqrt(d) - b) / (2.0 * c) : (-b - std::sqrt(d)) / (2.0 * c);
    return std::isfinite(r) ? r : 0.0;
  };
  double const offset = aps.APS_Lin_C0, scale = aps.APS_Lin_C1;
  bottomReference[0] = offset + scale * root(a);
  // With the default threshold of -448 the span is -574.
  double const span = -1022.0 - thresholdBottom;
  bottomReference[1] =
      span != 0.0 ? offset + scale * root(a - driveRange * aps.aps_bottomEndStop_zPos / span) : bottomReference[0];
  for (double& r : bottomReference)
    if (!std::isfinite(r)) r = 0.0;
}

// --- Sensor block ----------------------------------------------------------------------------

void CAutoFocusAD5843::OisTriggerPositionRead() {
  // The read runs in the background into the block that Decode uses, with oisSemaphore passed
  // along for its completion; until then Decode may see older bytes.
  if (busController)
    busController->ReadAsync(static_cast<uint16_t>(base + 1), nullptr, 0, block, sizeof block, oisSemaphore, kTimeout);
}

void CAutoFocusAD5843::Decode(short* x, short* y, short* a, short* b) const {
  // Two signed 12-bit values are packed in three bytes: 0x12 0x34 0x56 holds 0x123 and 0x456.
  // Bytes 0 to 2 carry the halls, 3 to 5 the position sensors.
  short const hx = Sign12(static_cast<uint32_t>(block[0] << 4 | block[1] >> 4));
  short const hy = Sign12(static_cast<uint32_t>((block[1] & 0xF) << 8 | block[2]));
  uint8_t const m = aps.cameraModule;
  short ox = hx, oy = hy;
  // Modules mount the halls differently. Raw values 100 and 20 become x = 20, y = -100 for 0x17
  // and 0x23, x = -100, y = 20 for tele, and stay as they are otherwise.
  if (m == 0x17 || m == 0x23) {
    ox = hy;
    oy = static_cast<short>(-hx);
  } else if (IsTele(m)) {
    ox = static_cast<short>(-hx);
  }
  if (x) *x = ox;
  if (y) *y = oy;
  if (a) *a = Sign12(static_cast<uint32_t>(block[3] << 4 | block[4] >> 4));
  if (b) {
    short v = Sign12(static_cast<uint32_t>((block[4] & 0xF) << 8 | block[5]));
    // The second sensor changes sign when bits 0 and 1 of the item flags differ, so flags 1 flip
    // it and flags 3 do not, except for the module builds singled out below.
    bool const same = (aps.apsItemFlags & 1) == ((aps.apsItemFlags >> 1) & 1);
    bool const exception = m == 0x19 && aps.cameraVersion == 0x0F && aps.cameraBuild == 0x40 &&
                           aps.cameraConfig >= 1 && aps.cameraConfig <= 3;
    if (!same || exception) v = static_cast<short>(-v);
    *b = v;
  }
}

void CAutoFocusAD5843::OisGetRawSensorMeasurement(short* x, short* y, bool read, short* a, short* b) {
  if (read && busController) {
    // The bytes land in a local buffer first, so a transfer that breaks off cannot leave a
    // half-updated block.
    uint8_t fresh[sizeof block];
    // A failed read keeps the last block.
    if (busController->Read(static_cast<uint16_t>(base + 1), nullptr, 0, fresh, sizeof fresh, kTimeout) == 0)
      std::memcpy(block, fresh, sizeof block);
  }
  Decode(x, y, a, b);
}

void CAutoFocusAD5843::ApsGetRawSensorMeasurement(short* a, short* b, int* coilTemp, bool) {
  // Works on the block from the last sensor read and starts no transfer; the coil temperature is
  // reported as 0.
  Decode(nullptr, nullptr, a, b);
  if (coilTemp) *coilTemp = 0;
}

float CAutoFocusAD5843::GetLensTemperture() {
  // An unsigned 12-bit reading with its high nibble in byte 7. 0x62B, or 1579, is zero degrees,
  // and 1722 gives 143 / 5.713, about 25.
  int const raw = (block[7] & 0x0F) << 8 | block[8];
  return static_cast<float>((raw - 0x62B) / 5.713);
}

int CAutoFocusAD5843::GetThermalShutdownStatus(sAFTSDDetectionVar*) {
  if (aps.cameraModule != ad5843_module::kThermalModule || aps.cameraVersion != ad5843_module::kThermalVersion) return 0;
  short now[4];
  Decode(&now[2], &now[3], &now[0], &now[1]);
  float const t = GetLensTemperture();
  bool const moved = std::memcmp(now, tsdLast, sizeof now) != 0;
  // The status register costs a bus read, so it is skipped while the readings look alive: they
  // changed since the last call, the temperature is at most 120 and jumped by no more than 40.
  // After 21 quiet calls the next one reads the register anyway.
  bool const quiet = moved && t <= 120.0f && tsdCalls < 21 && std::fabs(t - tsdLastTemp) <= 40.0f;
  std::memcpy(tsdLast, now, sizeof now);
  tsdLastTemp = t;
  tsdCalls = static_cast<uint16_t>(tsdCalls >= 21 ? 0 : tsdCalls + 1);
  if (quiet) return 0;
  uint16_t v = 0;
  // A failed read is reported as no shutdown.
  if (ReadNow(0x28, &v) != 0) return 0;
  return (v & 0x40) ? 1 : 0;
}

// --- Stabilisation -----------------------------------------------------------------------------

int CAutoFocusAD5843::OisCalibrationDataSet(sOisCalData const* cal) {
  // A refused record leaves the previous one, its matrices and oisCalibrated as they were.
  if (!cal || !CAutoFocusAD5844::ValidateOis(*cal)) {
    CLogger::Print("ERR: %s: %s: calibration refused, the stabilisation stays undriven\n", Name(),
                   "OisCalibrationDataSet");
    return 1;
  }
  ois = *cal;
  double const sX = ois.hToMicrons[0], sY = ois.hToMicrons[1];
  double const mX = ois.micronsToB[0], mY = ois.micronsToB[1];
  // The matrix is stored by columns: h[0] and h[1] are the X hall's share in x and y, h[2] and
  // h[3] the Y hall's. It turns hall counts into 1/256 um.
  h[0] = sX * std::cos(ois.radiansFromXtoH[0]) / 256.0;
  h[1] = sX * std::sin(ois.radiansFromXtoH[0]) / 256.0;
  h[2] = sY * std::cos(ois.radiansFromXtoH[1]) / 256.0;
  h[3] = sY * std::sin(ois.radiansFromXtoH[1]) / 256.0;
  // The same layout for drive codes to position. micronsToB is in the denominator, so a larger
  // value means less motion per code.
  b[0] = 65536.0 * std::cos(ois.radiansFromXtoB[0]) / mX;
  b[1] = 65536.0 * std::sin(ois.radiansFromXtoB[0]) / mX;
  b[2] = 65536.0 * std::cos(ois.radiansFromXtoB[1]) / mY;
  b[3] = 65536.0 * std::sin(ois.radiansFromXtoB[1]) / mY;
  // bInv undoes b in the same column layout, which is what OisMoveToPosition needs to get codes
  // from a position. The determinant is 0 when the two drive axes are parallel.
  double const det = b[0] * b[3] - b[2] * b[1];
  bInv[0] = b[3] / det;
  bInv[1] = -b[1] / det;
  bInv[2] = -b[2] / det;
  bInv[3] = b[0] / det;
  // Reads four neighbouring fields through one pointer, so the record must keep them in the order
  // PX, NX, PY, NY. Flag 0x20 selects the contact set.
  int32_t const* stops = (ois.flags & 0x20) ? &ois.contactHardStopPX : &ois.hardStopPX;
  for (int i = 0; i < 4; ++i) {
    hardStops[i] = stops[i];
    bool const positive = (i % 2) == 0;
    int64_t c = stops[i];
    if (!(ois.flags & 0x20)) {
      // Hard stops are first limited to 210 um and then drawn in by 35: 60000 becomes 53760, then
      // 44800. Contact stops take their own margin first and are limited to 175 um afterwards. The
      // 64-bit type keeps the margin arithmetic from overflowing.
      c = std::min<int64_t>(std::max<int64_t>(c, -53760), 53760);
      c += positive ? -8960 : 8960;
    } else {
      int64_t const margin = static_cast<int64_t>(ois.contactHardStopMargin) * 256;
      c += positive ? -margin : margin;
      c = std::min<int64_t>(std::max<int64_t>(c, -44800), 44800);
    }
    contactStops[i] = static_cast<int32_t>(c);
  }
  // The tele modules carry the linear coefficients of their position-
  // dependent gains (the quadratic ones are 0); the gains start from
  // this calibration's matrices.
  nonlinGains = IsTele(aps.cameraModule);
  if (nonlinGains) {
    // Copies of the calibrated matrices: OisUpdateNonlinGains starts from these on each update, so
    // its changes do not add up.
    std::memcpy(hBase, h, sizeof h);
    std::memcpy(bBase, b, sizeof b);
    gainLin[0] = ois.vusk_H0_quad_y[1];
    gainLin[1] = ois.vusk_H1_quad_x[1];
    gainLin[2] = ois.vusk_B1_quad_y[1];
    gainLin[3] = ois.vusk_B2_quad_x[1];
    for (double& q : gainQuad) q = 0.0;
  }
  oisCalibrated = true;
  First first;
  // Sends the new record's hall trims to the chip. OisStandby has to come second, because the
  // reset sends the old stabilisation codes again.
  first(Reset());
  first(OisStandby());
  // The lens position at the neutral hall reading, in um.
  auto limit = [](double v) { return std::max(-kPositionLimit, std::min(kPositionLimit, Sat(v))); };
  double const nx = -static_cast<double>(ois.neutralHallPosition[0]) / 256.0, ny = -static_cast<double>(ois.neutralHallPosition[1]) / 256.0;
  neutralOisX = static_cast<float>(limit(h[0] * nx + h[2] * ny) / 256.0);
  neutralOisY = static_cast<float>(limit(h[1] * nx + h[3] * ny) / 256.0);
  return first.status;
}

void CAutoFocusAD5843::OisUpdateNonlinGains(int x, int y) {
  double const fudge = ois.calFudgeFactor != 0.0f ? ois.calFudgeFactor : 1.0;
  // Position in um with the fudge factor taken out; a factor of 0 counts as 1.
  double const u = x / 256.0 / fudge, v = y / 256.0 / fudge;
  auto bounded = [](double value, double base, double lo, double hi) {
    double const a = base * lo, c = base * hi;
    // The bounds are sorted because a negative base swaps them.
    return std::min(std::max(value, std::min(a, c)), std::max(a, c));
  };
  h[0] = hBase[0];
  h[3] = hBase[3];
  b[0] = bBase[0];
  b[3] = bBase[3];
  // The off-diagonal terms vary with position while the diagonal ones stay at the base. A base of
  // 2.0 with slope 0.001 gives 2.03 at 30 um, but at 60 um is held at 2.04, the 2 percent limit;
  // the terms driven by u may move by 10 percent.
  h[1] = bounded(hBase[1] + gainLin[0] * v + gainQuad[0] * v * v, hBase[1], 0.98, 1.02);
  h[2] = bounded(hBase[2] + gainLin[1] * u + gainQuad[1] * u * u, hBase[2], 0.9, 1.1);
  b[1] = bounded(bBase[1] + gainLin[2] * v + gainQuad[2] * v * v, bBase[1], 0.98, 1.02);
  b[2] = bounded(bBase[2] + gainLin[3] * u + gainQuad[3] * u * u, bBase[2], 0.9, 1.1);
  double const det = b[0] * b[3] - b[2] * b[1];
  // Bases that make B singular keep the inverse the calibration gave.
  if (det == 0.0 || !std::isfinite(det)) return;
  bInv[0] = b[3] / det;
  bInv[1] = -b[1] / det;
  bInv[2] = -b[2] / det;
  bInv[3] = b[0] / det;
}

void CAutoFocusAD5843::OisGetLastPositionWoFudge(int* x, int* y) {
  if (x) *x = posWoFudgeX;
  if (y) *y = posWoFudgeY;
}

void CAutoFocusAD5843::OisGetPositionWoFudge(int x, int y, int* ox, int* oy) {
  double const fudge = ois.calFudgeFactor != 0.0f ? ois.calFudgeFactor : 1.0;
  if (ox) *ox = Sat(x / fudge);
  if (oy) *oy = Sat(y / fudge);
}

void CAutoFocusAD5843::GetNeutralOisPosition(float* x, float* y) {
  if (x) *x = neutralOisX;
  if (y) *y = neutralOisY;
}

int CAutoFocusAD5843::OisCalibrationDataGet(sOisCalData* cal) {
  if (cal) *cal = ois;
  return 0;
}

void CAutoFocusAD5843::OisHardStopsGet(int* px, int* nx, int* py, int* ny, bool video, bool) const {
  // The video flag selects the stops drawn in by OisCalibrationDataSet, otherwise the record's
  // own; the last argument has no effect.
  int32_t const* s = video ? contactStops : hardStops;
  if (px) *px = s[0];
  if (nx) *nx = s[1];
  if (py) *py = s[2];
  if (ny) *ny = s[3];
}

void CAutoFocusAD5843::OisSetRawActuatorValue(short x, short y) {
  // Stored for any revision, because ControlRegSet, SetPWM and the position calculation use these
  // codes.
  rawX = x;
  rawY = y;
  if (revision == 0) {
    CLogger::Log("%s", kDeprecated);
  } else if (busController) {
    // The frame is built in a member, not in a local, because the write is merely queued here and
    // the bytes have to outlive this block.
    focus_common::DriveFrame(static_cast<uint8_t>((oisPwm & 3) << 6), x, y, drive);
    busController->EnqueueWrite(static_cast<uint16_t>(base + 1), nullptr, 0, drive, sizeof drive, kTimeout);
  }
  Trigger();
  focus_common::TrackCurrent(&trackerX, x);
  focus_common::TrackCurrent(&trackerY, y);
}

void CAutoFocusAD5843::OisMoveToPosition(int x, int y, int* fx, int* fy) {
  // Without a calibration the axes stay undriven.
  if (!oisCalibrated) return;
  int const limit = boost ? kDriveClampBoost : kDriveClamp;
  auto clamp = [limit](double v) { return std::max(-limit, std::min(limit, Sat(v))); };
  // Each axis is clamped first, then the pair is scaled together so that the direction of the
  // force is kept. If the limit were 900, codes 800 and 400 would become 600 and 300.
  int cx = clamp(bInv[0] * x + bInv[2] * y);
  int cy = clamp(bInv[1] * x + bInv[3] * y);
  int const sum = std::abs(cx) + std::abs(cy);
  if (sum > kDriveLimit) {
    cx = cx * kDriveLimit / sum;
    cy = cy * kDriveLimit / sum;
  }
  OisSetRawActuatorValue(static_cast<short>(cx), static_cast<short>(cy));
  // Computed from the codes after limiting, so the caller sees the position the drive asks for in
  // fact and not the one requested.
  forceX = Sat(b[0] * cx + b[2] * cy);
  forceY = Sat(b[1] * cx + b[3] * cy);
  if (fx) *fx = forceX;
  if (fy) *fy = forceY;
}

int CAutoFocusAD5843::OisGetActuatorIsSaturated() {
  // Judges the last codes sent. The per-axis clamp counts as saturation without boost only, since
  // boost allows larger codes.
  int const ax = std::abs(static_cast<int>(rawX)), ay = std::abs(static_cast<int>(rawY));
  if (ax >= 1023 || ay >= 1023 || ax + ay >= kDriveLimit) return 1;
  if (!boost && (ax >= kDriveClamp || ay >= kDriveClamp)) return 1;
  return 0;
}

void CAutoFocusAD5843::OisGetRawActuatorValue(short* x, short* y) {
  if (x) *x = rawX;
  if (y) *y = rawY;
}

void CAutoFocusAD5843::OisGetLastDriveValue(int* x, int* y) {
  if (x) *x = forceX;
  if (y) *y = forceY;
}

float CAutoFocusAD5843::OisGetMeanDorvaneCurrent() {
  // The inner cast drops the fraction: trackers adding up to 8000 give 1000, then 97.7, and 97 is
  // returned.
  return static_cast<float>(static_cast<int>(((trackerX + trackerY) >> 3) * 0.0977));
}

int CAutoFocusAD5843::OisStandby() {
  OisSetRawActuatorValue(0, 0);
  // Cleared after the zero drive, since that write updates the trackers itself.
  trackerX = trackerY = 0;
  First first;
  // Without focus in use the control word is cleared too; otherwise it stays, as the focus drive
  // still needs it.
  if (!focusEnabled) first(QueueWrite(0x02, 0));
  first(Trigger());
  return first.status;
}

int CAutoFocusAD5843::OisTemperatureGet(uint16_t* t) {
  if (t) *t = static_cast<uint16_t>(Sat(GetLensTemperture()));
  return 0;
}

void CAutoFocusAD5843::OISGetAFInterOffset(float* ax, float* ay) {
  float out[2];
  for (int i = 0; i < 2; ++i) {
    float const n = ois.vusk_BzH_emCoupling_n[i], p = ois.vusk_BzH_emCoupling_p[i];
    float coupling;
    // Interpolates at the last focus code between the thresholds that UpdateZGravity moves. The
    // last branch is reached with the code strictly between them, so its divisor is not 0.
    if (lastCode <= thresholdBottom) coupling = n;
    else if (lastCode >= thresholdTop) coupling = p;
    else coupling = n + (p - n) * (lastCode - thresholdBottom) / (thresholdTop - thresholdBottom);
    coupling = std::min(std::max(coupling, std::min(n, p)), std::max(n, p));
    out[i] = coupling * lastCode;
  }
  if (ax) *ax = out[0];
  if (ay) *ay = out[1];
}

void CAutoFocusAD5843::OisGetPosition(int* x, int* y, bool read) {
  short hx = 0, hy = 0;
  // With read false this works on the block already held, for example one fetched by
  // OisTriggerPositionRead.
  OisGetRawSensorMeasurement(&hx, &hy, read, nullptr, nullptr);
  float inter[2];
  OISGetAFInterOffset(&inter[0], &inter[1]);
  // Takes off what is not lens motion: the field of the drive current, the focus drive's share and
  // the neutral reading. 500 counts less 10, 5 and 100 leave 385. rawX has to be the code that was
  // driven when the halls were sampled.
  double const dx = hx - ois.emCoupling[0] * static_cast<double>(rawX) / 65536.0 - inter[0] -
                    ois.neutralHallPosition[0] / 256.0;
  double const dy = hy - ois.emCoupling[1] * static_cast<double>(rawY) / 65536.0 - inter[1] -
                    ois.neutralHallPosition[1] / 256.0;
  auto limit = [](double v) { return std::max(-kPositionLimit, std::min(kPositionLimit, Sat(v))); };
  int px = limit(h[0] * dx + h[2] * dy);
  int py = limit(h[1] * dx + h[3] * dy);
  if (nonlinGains && oisCalibrated) {
    // The gains at the first estimate, the position again, then the gains
    // at that position for the moves that follow.
    OisUpdateNonlinGains(px, py);
    px = limit(h[0] * dx + h[2] * dy);
    py = limit(h[1] * dx + h[3] * dy);
    OisUpdateNonlinGains(px, py);
  }
  // Refreshes what OisGetLastPositionWoFudge returns, so that getter is as recent as the last call
  // here.
  OisGetPositionWoFudge(px, py, &posWoFudgeX, &posWoFudgeY);
  if (x) *x = px;
  if (y) *y = py;
}
