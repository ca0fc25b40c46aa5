// The AD5842's probe, reset by revision, focus drive with its distance
// and gravity windows, parking, ringing control and biases, the sensor
// frame with the coil sense, and the stabilisation side: the drive
// geometry, the clamped drive, positions from the halls and the stops.
#include "camera/af_ad5842.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/bus_controllers.h"
#include "focus_common.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {
constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;
using focus_common::ClampDac;
using focus_common::ClampSigned;
using focus_common::First;
using focus_common::kDeprecated;

int Sat(double v) { return CAutoFocusAD5844::Sat(v); }

int32_t Limit128k(double v) { return focus_common::HoldPosition(v, CAutoFocusAD5842::kPositionLimit); }

// The initialiser is positional, so the values must stay in the order of Chip's fields.
constexpr CAutoFocusAD5842::Chip kAd5842Chip = {0x1C, 6, 784, 1023, 5, 884, 900, 0x0F, "CAutoFocusAD5842"};
}  // namespace

// --- Probe and construction ------------------------------------------------------

CAutoFocusDevice* CAutoFocusAD5842::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, unsigned long) {
  if (!bus) return nullptr;
  uint8_t const reg = 0x00;
  uint8_t id[2] = {};
  if (bus->Read(kRegisters, &reg, 1, id, 2, kTimeout) != 0) {
    // A probe of an absent chip is no bus error.
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  // The second byte alone decides: 2, 3 or 4 is accepted and id[0] is not tested. An empty bus
  // slot and a foreign chip both end in nullptr.
  if (id[1] < 2 || id[1] > 4) return nullptr;
  // Neither the channel nor the board's rail record is kept: discovery
  // registers the driver with the power supply.
  return new CAutoFocusAD5842(name, parent, bus, kRegisters);
}

// Delegating first puts the limits, calibration defaults and DAC state in place before Reset reads
// them. A failed Reset is only logged, so the object exists either way. The Chip constructor does
// no bus traffic itself.
CAutoFocusAD5842::CAutoFocusAD5842(char const* name, CObject* parent, CSMBusController* bus, unsigned long address)
    : CAutoFocusAD5842(name, parent, bus, address, kAd5842Chip) {
  ApsAvailableSet(true);
  GcolAvailableSet(true);
  if (Reset() != 0) CLogger::Print("ERR: %s: Init failed\n", Name());
}

// Register traffic goes to c.registers and the sensor and drive frames to the next address up;
// `address` is passed on to the base class and used for nothing else here.
CAutoFocusAD5842::CAutoFocusAD5842(char const* name, CObject* parent, CSMBusController* bus, unsigned long address,
                                   Chip const& c)
    : COisDevice(name, parent, bus, address), chip(c), regs(c.registers), stream(static_cast<uint8_t>(c.registers + 1)) {
  (void)address;
  minPosition = 0;
  maxPosition = kMaxDac;
  stepSize = 143;
  currentPosition = resetPosition = 0;
  currentDAC = kZeroDac;
  std::memset(&aps, 0, sizeof aps);
  std::memset(&ois, 0, sizeof ois);
  // The stabilisation defaults until the module's record comes.
  ois.flags = 0x04;
  // 61696 / 256 = 241, which makes the drive factor in OisGetPosition's old hall method trunc(256
  // - 241) = 15.
  ois.emCoupling[0] = ois.emCoupling[1] = 61696;
  ois.micronsToB[0] = 4330;
  ois.micronsToB[1] = 4361;
  // The hall axes start at 225 and 315 degrees and the drive axes at 135 and 225, each pair at
  // right angles.
  ois.radiansFromXtoH[0] = 3.9269908f;
  ois.radiansFromXtoH[1] = 5.497787f;
  ois.radiansFromXtoB[0] = 2.3561945f;
  ois.radiansFromXtoB[1] = 3.9269908f;
  ois.autofocusDampingGel = 1;
  // Stops are in 1/256 um, so 25600 is 100 um.
  ois.hardStopPX = ois.hardStopPY = 25600;
  ois.hardStopNX = ois.hardStopNY = -25600;
  // Placeholders until HallModelFromRecord derives both from a record with flag 0x08 clear.
  hallScale[0] = hallScale[1] = 0.0;
  coupling[0] = coupling[1] = INFINITY;
  // Signed determinant of the two drive axes, scaled by 256; the default angles give 256 * sin(-90
  // degrees) = -256. OisMoveToPosition divides by it, so the order of the subtraction must match
  // the signs used there.
  det = 256.0 * std::sin(static_cast<double>(ois.radiansFromXtoB[0]) - ois.radiansFromXtoB[1]);
}

// Parks the lens through Standby, which does nothing if the device is already in standby.
CAutoFocusAD5842::~CAutoFocusAD5842() { Standby(true); }

// --- Register access ---------------------------------------------------------------------------

int CAutoFocusAD5842::QueueWrite(uint8_t reg, uint16_t value) {
  return focus_common::QueueWrite16(busController, regs, reg, value);
}
int CAutoFocusAD5842::ReadNow(uint8_t reg, uint16_t* value) {
  return focus_common::ReadNow16(busController, regs, reg, value);
}
int CAutoFocusAD5842::Trigger() { return focus_common::TriggerQueued(busController); }

// --- Reset, start, standby -----------------------------------------------------------------------

int CAutoFocusAD5842::Reset() {
  // A failed step does not stop the sequence: the later writes still go out, and the status held
  // by `first` is returned at the end.
  First first;
  first(QueueWrite(0x02, 0x0800));
  first(Trigger());
  uint16_t rev = 0;
  // An unreadable revision counts as an unsupported part.
  if (first(ReadNow(0x01, &rev)) != 0) rev = 0;
  revision = rev;
  // Revision 0 skips the set-up below, but the trim, bias and hold steps after this block still
  // run for it.
  if (revision == 0) {
    CLogger::Print("%s", kDeprecated);
  } else {
    // Register 0xA0 takes 0xA369 before the write to 0xB0 and 0 after it. The accesses to 0xE0 and
    // 0xC5 further down sit in the same bracket, so keep the order.
    if (revision == 2) {
      first(QueueWrite(0xA0, 0xA369));
      first(QueueWrite(0xB0, 0x2000));
      first(QueueWrite(0xA0, 0x0000));
      first(Trigger());
    }
    // Restores the state last chosen through ARCOnOff, which may have been recorded without a
    // write.
    first(QueueWrite(0x0F, arcOn ? arcWord : 0));
    first(Trigger());
    first(QueueWrite(0x0E, afeGainReg));
    first(QueueWrite(0x09, apsCurrentBiasReg));
    // The offset and trim words swap registers with the revision: from 2 up the offset goes to
    // 0x08 and the trim to 0x07, on revision 1 the other way round. The trim write below must use
    // the opposite choice.
    first(QueueWrite(revision >= 2 ? 0x08 : 0x07, afeOffsetReg));
    first(Trigger());
    // A temporary value: the same register gets oisBiasReg near the end of Reset.
    first(QueueWrite(0x0A, 0x1B1B));
    first(QueueWrite(0x0D, 0x0019));
    first(QueueWrite(0x10, 0x1DDB));
    first(QueueWrite(0x13, 0x1DE7));
    first(Trigger());
    KS_delay(0, 2);
    // 0x05BF has the bits of both biases set (0x0110 and 0x00A0), so a bias that was switched off
    // has to be cleared again at the end of Reset.
    first(QueueWrite(0x02, 0x05BF));
    first(QueueWrite(0x16, 0x0111));
    first(QueueWrite(0x04, 0x1000));
    first(QueueWrite(0x05, 0x0000));
    // Code 0 with 2 in the PWM field (2 << 11 = 0x1000), the same layout sendBiDirPosition writes.
    // The lens is therefore undriven after this point.
    first(QueueWrite(0x06, 0x1000));
    first(QueueWrite(0x0B, 0x0000));
    first(Trigger());
    if (revision >= 2) {
      first(QueueWrite(0xA0, 0xA369));
      first(QueueWrite(0xE0, 0x00E5));
      first(Trigger());
      uint16_t v = 0;
      // A failed read of 0xC5 writes nothing back.
      if (first(ReadNow(0xC5, &v)) == 0) {
        // Read-modify-write: only bit 0x0080 is added, the rest of the word goes back as read.
        first(QueueWrite(0xC5, static_cast<uint16_t>(v | 0x0080)));
        first(Trigger());
      }
      first(QueueWrite(0xA0, 0x0000));
      first(Trigger());
    }
  }
  samples = 0;
  // The trim word: X's byte, Y above it (X's high bits would reach Y's).
  uint16_t const trim = static_cast<uint16_t>((ois.hallOffsetTrim[0] & 0xFF) | ois.hallOffsetTrim[1] << 8);
  // The trims share one word: an X trim of -2 and a Y trim of 3 give 0x03FE.
  first(QueueWrite(revision >= 2 ? 0x07 : 0x08, trim));
  first(QueueWrite(0x0A, oisBiasReg));
  first(Trigger());
  KS_delay(0, 1);
  // The set-up left the focus code at 0, so a lens with focus disabled is put back on its hold
  // code.
  if (!focusEnabled) first(sendBiDirPosition(holdDAC));
  // Takes back whichever bias is flagged off. With only the APS bias off, 0x05BF becomes 0x04AF;
  // with only the stabilisation bias off, 0x051F.
  if (!(apsBias && oisBias)) {
    uint16_t v = 0;
    if (first(ReadNow(0x02, &v)) == 0) {
      if (!apsBias) v &= 0x1EEF;
      if (!oisBias) v &= 0x1F5F;
      first(QueueWrite(0x02, v));
      first(Trigger());
    }
  }
  return first.status;
}

int CAutoFocusAD5842::Start() {
  First first;
  first(QueueWrite(0x03, 0x0703));
  first(Trigger());
  return first.status;
}

// deviceState is 1 in standby and 2 when running. Leaving standby changes only the state and
// writes nothing; the lens stays where it is until the next move.
int CAutoFocusAD5842::Standby(bool enter) {
  if (!enter) {
    deviceState = 2;
    StandbyStateSet(false);
    return 0;
  }
  if (deviceState == 1) return 0;
  int status = 0;
  // With focus disabled the hold code is left driven. A failed write is returned, but the device
  // still counts as being in standby.
  if (focusEnabled && currentDAC != kZeroDac) status = sendBiDirPosition(kZeroDac);
  if (focusEnabled) currentDAC = kZeroDac;
  deviceState = 1;
  StandbyStateSet(true);
  return status;
}

// --- Focus ---------------------------------------------------------------------------------------

int CAutoFocusAD5842::sendBiDirPosition(uint16_t dac) {
  // Maps the unsigned DAC scale to a signed code centred on 512: 512 gives 0, 600 gives 176 and
  // 500 gives -24. currentDAC is left to the callers.
  lastCode = ClampSigned(2 * static_cast<int>(dac) - 1024);
  First first;
  // The low 11 bits hold the code in two's complement and bits 11 and 12 the PWM mode: -24 with
  // mode 2 is 0x07E8 | 0x1000 = 0x17E8.
  first(QueueWrite(0x06, static_cast<uint16_t>((lastCode & 0x7FF) | (focusPwm & 3) << 11)));
  first(Trigger());
  return first.status;
}

uint16_t CAutoFocusAD5842::ClampToGravity(uint16_t dac) const {
  if (dac < gravityLower) return gravityLower;
  return dac > gravityUpper ? gravityUpper : dac;
}

int CAutoFocusAD5842::MoveToPosition(uint16_t p) {
  // Positions past 255 are held at the upper limit.
  int const asked = minPosition + ((static_cast<int>(maxPosition) - minPosition + 1) * p >> 8);
  // Kept before the gravity clamp, so that UpdateZGravity can clamp the original request again.
  // With limits 0 and 1023, position 128 asks for 512, 255 for 1020, and 256 would ask for 1024
  // and is held at 1023.
  requestedDAC = static_cast<uint16_t>(std::min(asked, static_cast<int>(maxPosition)));
  // With focus disabled the request is only remembered and the hold code is sent instead.
  uint16_t const dac = focusEnabled ? ClampToGravity(requestedDAC) : holdDAC;
  int const status = sendBiDirPosition(dac);
  currentDAC = dac;
  currentPosition = p;
  return status;
}

int CAutoFocusAD5842::InfinityToStandby(uint32_t* delay) {
  // The caller gets the waiting time through `delay`, which may be null. The callbacks passed
  // below drop the statuses of the write and of Standby, so a bus error does not show in the
  // result.
  if (delay) *delay = kParkDelayNs;
  return focus_common::ParkStep(
      focusEnabled, holdDAC, kZeroDac, &currentDAC, &requestedDAC, true, [this](uint16_t dac) { sendBiDirPosition(dac); },
      [this] { Standby(true); });
}

int CAutoFocusAD5842::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = kParkDelayNs;
  // The wake target is the lower focus limit; ClampToGravity is handed over so that the step can
  // respect the current gravity window.
  return focus_common::WakeStep(
      focusEnabled, holdDAC, minPosition, &currentDAC, &requestedDAC, [this](uint16_t dac) { sendBiDirPosition(dac); },
      [this](uint16_t dac) { return ClampToGravity(dac); });
}

void CAutoFocusAD5842::FocusLimitsSet(uint16_t lo, uint16_t hi) {
  // Bad limits change nothing but limitsStatus, which is how this void method reports the refusal.
  if (lo > hi || hi > kMaxDac) {
    limitsStatus = 1;
    return;
  }
  limitsStatus = 0;
  minPosition = lo;
  maxPosition = hi;
  // The gravity limits open to the full new range here. DistanceWindow refreshes only the distance
  // window; the gravity limits follow it when UpdateZGravity next recomputes them.
  gravityLower = lo;
  gravityUpper = hi;
  DistanceWindow();
}

void CAutoFocusAD5842::FocusDACLimitingEnable(bool on) {
  dacLimiting = on ? 1 : 0;
  DistanceWindow();
}

void CAutoFocusAD5842::DistanceWindow() {
  // Set first, so each early return below leaves the whole focus range open.
  windowLower = minPosition;
  windowUpper = maxPosition;
  if (!dacLimiting || nearestDistance == 0.0f) return;
  double const efl = aps.aps_EFL;
  // The focal length is 16.16 mm; 4 mm stands in where the record has none.
  double const f = efl != 0.0 && std::isfinite(efl) ? efl / 65536.0 : 4.0;
  double const d = nearestDistance, sensitivity = aps.vcmSensitivity;
  // An object at or inside the focal length, or no sensitivity, leaves
  // the focus limits.
  if (!(d > f) || !(sensitivity > 0.0) || !std::isfinite(d)) return;
  // Thin-lens image distance: an object at 100 mm with a 4 mm lens images at 400 / 96 = 4.167 mm,
  // so the lens must travel about 0.167 mm beyond infinity focus.
  double const v = d * f / (d - f);
  double const delta = std::fabs(v - f);
  int const margin = static_cast<int16_t>(
      std::clamp(Sat((mcupPeak - 1000.0 * delta / (sensitivity / 8.9) - infdPeak) * 0.5 + 0.5), -32768, 32767));
  // The margin is half the travel left over, taken off both ends. With peaks of 300 and 700, a
  // sensitivity of 8.9 and the 166.7 um above, it is (700 - 166.7 - 300) / 2 + 0.5, about 117
  // codes.
  windowLower = ClampDac(minPosition + margin, minPosition, maxPosition);
  // The floor is windowLower rather than minPosition, so a margin above half the range cannot turn
  // the window inside out.
  windowUpper = ClampDac(maxPosition - margin, windowLower, maxPosition);
}

void CAutoFocusAD5842::GravityWindow(float g) {
  focus_common::GravityWindowOf(windowLower, windowUpper, minPosition, maxPosition, g, &gravityLower, &gravityUpper);
}

int CAutoFocusAD5842::UpdateZGravity(float gz, bool apply) {
  // An active override replaces the measured value before the checks, so it is held to the same
  // range.
  if (gravityOverride) gz = gravityZ;
  // Outside -1..+1 the window would leave the limits.
  if (!(gz == gz)) return 0;
  // Must follow the NaN test, because clamp passes a NaN through.
  gz = std::clamp(gz, -1.0f, 1.0f);
  // An unchanged value costs no work unless an override is pending. With focus disabled the
  // pending mark survives for a later call.
  if (!focusEnabled || !(gz != gravityNow || gravityOverridePending)) return 0;
  gravityOverridePending = 0;
  GravityWindow(gz);
  // Starts from the request, not from currentDAC, so the lens can return when the window opens: a
  // request of 200 under a lower limit of 250 sits at 250 and goes back to 200 once the limit
  // drops below it.
  uint16_t const dac = ClampToGravity(requestedDAC);
  int status = 0;
  // With `apply` false the new window is only stored, and the next move takes it into account.
  if (apply && dac != currentDAC) {
    status = sendBiDirPosition(dac);
    currentDAC = dac;
  }
  gravityNow = gz;
  return status;
}

// Enabling sends nothing, so the lens stays at the hold code until the next move. Disabling drives
// the hold code at once, except in standby, where it is only recorded.
int CAutoFocusAD5842::FocusEnable(bool enable, uint16_t hold) {
  focusEnabled = enable;
  holdDAC = std::min<uint16_t>(hold, kMaxDac);
  if (enable) return 0;
  currentDAC = holdDAC;
  return deviceState == 1 ? 0 : sendBiDirPosition(holdDAC);
}

void CAutoFocusAD5842::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool up) {
  focus_common::ClosedLoopSlewRecord(config, up, false);
}

int CAutoFocusAD5842::FocusARCControlSet(uint32_t word) {
  // Only stored, cut to 16 bits; it reaches the chip when ARCOnOff next switches on or Reset runs
  // with ARC on.
  arcWord = static_cast<uint16_t>(word);
  return 0;
}

int CAutoFocusAD5842::ARCOnOff(bool on) {
  First first;
  // Written only while running and on a change. Otherwise the flag alone is updated and Reset
  // applies it later.
  if (deviceState == 2 && on != arcOn) {
    first(QueueWrite(chip.arcRegister, on ? arcWord : 0));
    first(Trigger());
  }
  arcOn = on;
  return first.status;
}

void CAutoFocusAD5842::ArcFromActuatorType() {
  // The actuator type sits in the upper bits of the identifier. A type other than 1 or 2 leaves a
  // word of 0, the same value that is written for ARC off.
  uint8_t const type = static_cast<uint8_t>(ois.focusActuatorID >> chip.actuatorShift);
  if (type == 1) {
    arcWord = chip.arcType1;
  } else if (type == 2) {
    arcWord = chip.arcType2;
  } else {
    CLogger::Print("ERR: %s: Invalid Actuator\n", Name());
    arcWord = 0;
  }
}

void CAutoFocusAD5842::SetPWM(signed char o, signed char f) {
  oisPwm = static_cast<uint8_t>(o & 3);
  focusPwm = static_cast<uint8_t>(f & 3);
  // Resending the last code puts the new focus PWM mode in force without moving the lens. The
  // stabilisation mode goes out with rawX below and, through DriveHead, in later drive frames.
  ApsSetRawActuatorValue(lastCode);
  QueueWrite(0x04, static_cast<uint16_t>((rawX & 0x7FF) | oisPwm << 11));
  Trigger();
}

int CAutoFocusAD5842::BiasSet(uint16_t bits, uint16_t keep, bool on, bool* flag) {
  // No change means no bus traffic.
  if (on == *flag) return 0;
  uint16_t v = 0;
  // A failed read writes nothing and leaves the flag.
  int const s = ReadNow(0x02, &v);
  if (s != 0) return s;
  // `bits` is set when switching on and `keep` is the mask applied when switching off; the masks
  // the callers pass also drop bits 13 to 15.
  v = on ? static_cast<uint16_t>(v | bits) : static_cast<uint16_t>(v & keep);
  First first;
  first(QueueWrite(0x02, v));
  *flag = on;
  first(Trigger());
  return first.status;
}

void CAutoFocusAD5842::SetOISBias(bool on) { biasStatus = BiasSet(0x00A0, 0x1F5F, on, &oisBias); }
void CAutoFocusAD5842::SetAPSBias(bool on) { biasStatus = BiasSet(0x0110, 0x1EEF, on, &apsBias); }

// --- Position-system side --------------------------------------------------------------------------

void CAutoFocusAD5842::ApsSetRawActuatorValue(short code) {
  lastCode = ClampSigned(code);
  QueueWrite(0x06, static_cast<uint16_t>((lastCode & 0x7FF) | (focusPwm & 3) << 11));
  Trigger();
}

// Changes the code the position models work with, but writes nothing. The calibration uses it to
// evaluate recorded readings at a recorded code without moving the lens.
void CAutoFocusAD5842::ApsSetRawActuatorValueManual(short code) { lastCode = ClampSigned(code); }

// Packs the readings into the sensor frame, so a later position call with `read` false decodes
// them as if they had been measured. The hall bytes are untouched, but the lens temperature is
// replaced.
void CAutoFocusAD5842::SetAPSRaw(short w, short e, float t) {
  // Readings beyond the 12-bit fields are held at their ends (wrapped, they
  // would change sign).
  auto field = [](short v) { return static_cast<uint16_t>(std::clamp<int>(v, -2048, 2047)) & 0xFFF; };
  uint16_t const a = field(w), b = field(e);
  // Two 12-bit fields in three bytes: w = 100 (0x064) and e = -1 (0xFFF) give 0x06, 0x4F, 0xFF.
  frame[3] = static_cast<uint8_t>(a >> 4);
  frame[4] = static_cast<uint8_t>((a & 0xF) << 4 | b >> 8);
  frame[5] = static_cast<uint8_t>(b);
  lensTemp = t;
}

void CAutoFocusAD5842::ApsGetRawSensorMeasurement(short* w, short* e, int* r, bool) {
  short x, y;
  // Always decodes the frame already held; the method's own bool is ignored.
  OisGetRawSensorMeasurement(&x, &y, false, w, e);
  if (r) *r = coilR;
}

void CAutoFocusAD5842::ApsGetCoilTemp(int* r, int* t) {
  if (r) *r = coilR;
  if (t) *t = coilT;
}

// --- Sensor frame ----------------------------------------------------------------------------------

void CAutoFocusAD5842::OisTriggerPositionRead() {
  // The transfer fills the member frame directly, so the object must outlive it. The decoding
  // calls with `read` false pick up the result.
  if (busController) busController->ReadAsync(stream, nullptr, 0, frame, 6, oisSemaphore, kTimeout);
}

void CAutoFocusAD5842::DecodeFrame(short* hx, short* hy, short* w, short* e) const {
  focus_common::Fields12(frame, hx, hy);
  // West and East are decoded only when both pointers are given.
  if (w && e) focus_common::Fields12(frame + 3, w, e);
}

void CAutoFocusAD5842::OisGetRawSensorMeasurement(short* hx, short* hy, bool read, short* w, short* e) {
  // The coil is sensed on every call that reads the bus itself, and otherwise once 1000 calls have
  // been counted, which spares most calls a register read.
  if (samples < 1000 && !read) {
    ++samples;
  } else {
    samples = 0;
    uint16_t v = 0;
    // A failed coil read keeps the last coil values.
    if (ReadNow(0x1D, &v) == 0) {
      // The result is 16.16: a full-scale reading of 4095 gives 2 / 14.389051 * 1000, about 139.
      coilR = Sat(((2.0 * v / 4095.0) / 14.389051) * 1000.0 * 65536.0);
      int16_t const res = aps.coil_res, init = aps.coil_init_temp;
      if (res >= 1 && init >= 1) {
        double const r0 = 256.0 * res;
        // Linear resistance model with 0.4 percent per degree: a coil 4 percent above its initial
        // resistance is 10 degrees warmer than the initial temperature. The shift takes that
        // temperature from 8.8 to 16.16.
        coilT = Sat((((coilR - r0) / r0) / 0.004) * 65536.0 + (init << 8));
      } else {
        coilT = 0;
      }
    }
  }
  temp16 = static_cast<uint16_t>(Sat(lensTemp));
  // A failed read keeps the last frame.
  if (read && busController) {
    // Read into a local buffer, so a transfer that fails halfway cannot mix old and new bytes in
    // the frame.
    uint8_t fresh[6];
    if (busController->Read(stream, nullptr, 0, fresh, sizeof fresh, kTimeout) == 0) std::memcpy(frame, fresh, sizeof fresh);
  }
  DecodeFrame(hx, hy, w, e);
}

int CAutoFocusAD5842::OisTemperatureGet(uint16_t* t) {
  if (t) *t = static_cast<uint16_t>(Sat(lensTemp));
  return 0;
}

// --- Stabilisation -------------------------------------------------------------------------------------

bool CAutoFocusAD5842::AcceptOis(sOisCalData const& c, bool couplingDivides) {
  // Everything is checked before anything is stored. A refused record leaves the earlier one and
  // its determinant in place, but clears oisUsable, which stops OisMoveToPosition from driving.
  bool ok = c.hToMicrons[0] != 0 && c.hToMicrons[1] != 0 && c.micronsToB[0] != 0 && c.micronsToB[1] != 0;
  if (couplingDivides) ok = ok && c.emCoupling[0] != 0 && c.emCoupling[1] != 0;
  for (float a : {c.radiansFromXtoH[0], c.radiansFromXtoH[1], c.radiansFromXtoB[0], c.radiansFromXtoB[1]})
    ok = ok && std::isfinite(a);
  double const d = ok ? 256.0 * std::sin(static_cast<double>(c.radiansFromXtoB[0]) - c.radiansFromXtoB[1]) : 0.0;
  if (ok && std::fabs(d) < 1e-3) ok = false;
  if (!ok) {
    CLogger::Print("WRN: %s: stabilisation calibration refused (zero scale or coupling, parallel drive axes)\n",
                   Name());
    oisUsable = false;
    return false;
  }
  ois = c;
  det = d;
  oisUsable = true;
  return true;
}

int CAutoFocusAD5842::OisCalibrationDataSet(sOisCalData const* cal) {
  if (!cal) return 1;
  // Only the old hall method divides by the couplings.
  if (!AcceptOis(*cal, !(cal->flags & 0x08))) return 1;
  HallModelFromRecord(1.0);
  StopsFromRecord();
  // Must precede Reset, which writes the ARC word when ARC is on, just as it writes the hall trims
  // of the record accepted above.
  ArcFromActuatorType();
  DistanceWindow();
  First first;
  first(Reset());
  first(OisStandby());
  CalculateOisNeutralPosition(&neutralX, &neutralY);
  // The interaction coefficients for this drive geometry (from the
  // received ones: a second record does not reconstruct twice).
  oisCalibrated = true;
  // Needs both the stabilisation and the focus record and returns early without either.
  // APSCalibrationDataSet calls it too, so the records may come in either order.
  APSInteractionEMCoefficientReconstruct();
  return first.status;
}

// The neutral position: no hall reading, no drive.
void CAutoFocusAD5842::CalculateOisNeutralPosition(float* x, float* y) const {
  // The same model as OisGetPosition's flag 0x08 branch, with hall readings and drives at zero.
  // The result is divided by 256 to give um.
  double const fx = -static_cast<double>(ois.neutralHallPosition[0]) / 256.0;
  double const fy = -static_cast<double>(ois.neutralHallPosition[1]) / 256.0;
  double const hX = ois.hToMicrons[0] / 256.0, hY = ois.hToMicrons[1] / 256.0;
  if (x) *x = Limit128k(hX * std::cos(ois.radiansFromXtoH[0]) * fx + hY * std::cos(ois.radiansFromXtoH[1]) * fy) / 256.0f;
  if (y) *y = Limit128k(hX * std::sin(ois.radiansFromXtoH[0]) * fx + hY * std::sin(ois.radiansFromXtoH[1]) * fy) / 256.0f;
}

void CAutoFocusAD5842::HallModelFromRecord(double share) {
  for (int i = 0; i < 2; ++i) {
    if (!(ois.flags & 0x08)) {
      hallScale[i] = ois.hToMicrons[i] / (ois.emCoupling[i] / 256.0);
      // Each hall is disturbed by the other axis's drive, hence micronsToB[1 - i]; OisGetPosition
      // pairs it with rawY for X and rawX for Y. AcceptOis has already refused the zeros that
      // would divide here.
      coupling[i] = (256.0 / ois.micronsToB[1 - i]) / (ois.hToMicrons[i] / 256.0) * share;
      mBScaled[i] = static_cast<int>(ois.micronsToB[i] * share);
    } else {
      mBScaled[i] = ois.micronsToB[i];
    }
  }
}

void CAutoFocusAD5842::StopsFromRecord() {
  hardStops[0] = ois.hardStopPX;
  hardStops[1] = ois.hardStopNX;
  hardStops[2] = ois.hardStopPY;
  hardStops[3] = ois.hardStopNY;
  // The video stops: at most 210 um, then 35 um inside (worked in 64 bits:
  // a record's far end would overflow).
  auto held = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  // A stop of 25600 (100 um) becomes 16640 (65 um); one of 60000 is first cut to 53760 and becomes
  // 44800 (175 um).
  videoStops[0] = held(std::min<int64_t>(ois.hardStopPX, 53760) - 8960);
  videoStops[1] = held(std::max<int64_t>(ois.hardStopNX, -53760) + 8960);
  videoStops[2] = held(std::min<int64_t>(ois.hardStopPY, 53760) - 8960);
  videoStops[3] = held(std::max<int64_t>(ois.hardStopNY, -53760) + 8960);
}

int CAutoFocusAD5842::OisCalibrationDataGet(sOisCalData* cal) {
  if (!cal) return 1;
  std::memmove(cal, &ois, sizeof ois);
  return 0;
}

void CAutoFocusAD5842::GetNeutralOisPosition(float* x, float* y) {
  if (x) *x = neutralX;
  if (y) *y = neutralY;
}

void CAutoFocusAD5842::OisGetPosition(int* x, int* y, bool read) {
  short hx = 0, hy = 0;
  OisGetRawSensorMeasurement(&hx, &hy, read, nullptr, nullptr);
  double fx, fy;
  if (!(ois.flags & 0x08)) {
    // Old method: takes the other axis's drive field and the neutral reading off the raw hall
    // value, then scales.
    fx = (hx - coupling[0] * rawY * std::trunc(256.0 - ois.emCoupling[0] / 256.0) - ois.neutralHallPosition[0]) *
         hallScale[0];
    fy = hallScale[1] *
         (hy - coupling[1] * (-rawX) * std::trunc(256.0 - ois.emCoupling[1] / 256.0) - ois.neutralHallPosition[1]);
  } else {
    // New method: the coupling is to the axis's own drive, in 1/65536 per code, and the neutral
    // reading is 8.8.
    fx = (hx - ois.emCoupling[0] / 65536.0 * rawX) - ois.neutralHallPosition[0] / 256.0;
    fy = (hy - ois.emCoupling[1] / 65536.0 * rawY) - ois.neutralHallPosition[1] / 256.0;
    double const hX = ois.hToMicrons[0] / 256.0, hY = ois.hToMicrons[1] / 256.0;
    fx *= hX;
    fy *= hY;
  }
  // Adds the two hall axes as vectors, each at its own angle, so they need not be perpendicular.
  // The result is in 1/256 um.
  double const px = std::cos(ois.radiansFromXtoH[0]) * fx + std::cos(ois.radiansFromXtoH[1]) * fy;
  double const py = std::sin(ois.radiansFromXtoH[0]) * fx + std::sin(ois.radiansFromXtoH[1]) * fy;
  if (x) *x = Limit128k(px);
  if (y) *y = Limit128k(py);
}

void CAutoFocusAD5842::OisMoveToPosition(int x, int y, int* ox, int* oy) {
  // A refused calibration leaves the axes undriven.
  if (!oisUsable) return;
  double const bx = ois.radiansFromXtoB[0], by = ois.radiansFromXtoB[1];
  double const mx = mBScaled[0], my = mBScaled[1];
  // Solves for the two drives whose vector sum is the target. With the default angles and scales
  // 4330 and 4361, x = 2560 (10 um) and y = 0 need about -120 on both axes.
  int dx = Sat(((std::cos(by) * y - std::sin(by) * x) * mx / det) / 256.0);
  int dy = Sat(((std::sin(bx) * x - std::cos(bx) * y) * my / det) / 256.0);
  int const limit = boost ? chip.axisLimitBoost : chip.axisLimit;
  dx = std::clamp(dx, -limit, limit);
  dy = std::clamp(dy, -limit, limit);
  int const sum = std::abs(dx) + std::abs(dy);
  // Scaling both by one factor keeps the direction of the move. Were the limit 900, drives of 600
  // and 600 would become 450 and 450.
  if (sum > driveLimit) {
    dx = Sat(dx * (static_cast<double>(driveLimit) / sum));
    dy = Sat(dy * (static_cast<double>(driveLimit) / sum));
  }
  OisSetRawActuatorValue(static_cast<short>(dx), static_cast<short>(dy));
  // Runs the clamped drives back through the geometry, so callers learn the position actually
  // commanded, not the one asked for.
  outX = Sat((std::cos(bx) * dx / mx + std::cos(by) * dy / my) * 65536.0);
  outY = Sat((std::sin(bx) * dx / mx + std::sin(by) * dy / my) * 65536.0);
  if (ox) *ox = outX;
  if (oy) *oy = outY;
}

uint8_t CAutoFocusAD5842::DriveHead(short, short) const { return static_cast<uint8_t>((oisPwm & 3) << 6); }

void CAutoFocusAD5842::Track(short x, short y) {
  focus_common::TrackCurrent(&trackerX, x);
  focus_common::TrackCurrent(&trackerY, y);
}

void CAutoFocusAD5842::OisSetRawActuatorValue(short x, short y) {
  // Codes beyond 11 bits would reach the neighbouring field.
  x = ClampSigned(x);
  y = ClampSigned(y);
  // Recorded even when the drive is not allowed below; the position models use these codes for
  // their coupling terms.
  rawX = x;
  rawY = y;
  if (!DriveAllowed()) {
    CLogger::Print("%s", kDeprecated);
  } else if (busController) {
    focus_common::DriveFrame(DriveHead(x, y), x, y, drive);
    busController->EnqueueWrite(stream, nullptr, 0, drive, sizeof drive, kTimeout);
  }
  Trigger();
  Track(x, y);
}

int CAutoFocusAD5842::OisGetActuatorIsSaturated() {
  int const ax = std::abs(static_cast<int>(rawX)), ay = std::abs(static_cast<int>(rawY));
  // The full-scale and total-drive tests hold with boost too; boost only lifts the per-axis limit
  // tested below.
  if (ax >= 1023 || ay >= 1023 || ax + ay >= driveLimit) return 1;
  if (boost) return 0;
  return ax < chip.axisLimit && ay < chip.axisLimit ? 0 : 1;
}

void CAutoFocusAD5842::OisGetRawActuatorValue(short* x, short* y) {
  if (x) *x = rawX;
  if (y) *y = rawY;
}

void CAutoFocusAD5842::OisGetLastDriveValue(int* x, int* y) {
  if (x) *x = outX;
  if (y) *y = outY;
}

float CAutoFocusAD5842::OisGetMeanDorvaneCurrent() {
  // The inner cast drops the fraction: trackers of 4096 each give 8192 >> 3 = 1024, times 0.0977 =
  // 100.04, reported as 100.
  return static_cast<float>(static_cast<int>(((trackerX + trackerY) >> 3) * 0.0977));
}

int CAutoFocusAD5842::OisStandby() {
  OisSetRawActuatorValue(0, 0);
  // Cleared after the zero drive, because that call also updates the trackers.
  trackerX = trackerY = 0;
  First first;
  // Writes the whole control register to 0, bias bits included, so it is done only when focus is
  // not in use.
  if (!focusEnabled) first(QueueWrite(0x02, 0));
  first(Trigger());
  return first.status;
}

void CAutoFocusAD5842::OisHardStopsGet(int* px, int* nx, int* py, int* ny, bool video, bool unclamped) const {
  int32_t s[4];
  for (int i = 0; i < 4; ++i) s[i] = video ? videoStops[i] : hardStops[i];
  // `unclamped` matters only for the video stops, which are otherwise held within 23040, that is
  // 90 um.
  if (video && !unclamped) {
    s[0] = std::min(s[0], 23040);
    s[2] = std::min(s[2], 23040);
    s[1] = std::max(s[1], -23040);
    s[3] = std::max(s[3], -23040);
  }
  if (px) *px = s[0];
  if (nx) *nx = s[1];
  if (py) *py = s[2];
  if (ny) *ny = s[3];
}

// --- Optics ------------------------------------------------------------------------------------------

void CAutoFocusAD5842::SetRecalibratedBetaValues(short w, short e) {
  aps.beta_W = w;
  aps.beta_E = e;
  useNewBeta = true;
}

int CAutoFocusAD5842::GetNominalEFL() {
  if (aps.EFL != 0) return aps.EFL;
  // Nominal lengths in 16.16 mm: 432537 is 6.6 mm, 393216 is 6 mm and 262144 is 4 mm. A recorded
  // value goes before them.
  if (aps.cameraModule == 0x1A) return 432537;
  return aps.cameraModule == 0x18 ? 393216 : 262144;
}

void CAutoFocusAD5842::GetHyperFocalObjectDistance(int efl, float* c, int* h) {
  double const k = aps.cameraModule == 0x18 ? 0.0048 : aps.cameraModule == 0x1A ? 0.0056 : 0.004392;
  if (c) *c = static_cast<float>(k);
  double const f = efl / 65536.0;
  // Hyperfocal distance f + f^2 / k in mm, times 0.1 for cm: 4 mm with k = 0.004392 gives about
  // 3647 mm, or 364.7 cm.
  if (h) *h = focus_common::TruncShift8((f + f * f / k) * 0.1);
}

int CAutoFocusAD5842::ApsGetEFL() {
  bool const delta = DeltaCalibration();
  double const t0 = delta ? aps.EFL_Temp_Delta : aps.aps_EFL_Model_T;
  double const efl0 = delta ? static_cast<double>(aps.EFL) : static_cast<double>(aps.aps_EFL);
  // The coefficient is in um per degree: 10 degrees above the reference with a coefficient of 1
  // lengthens the lens by 0.01 mm, or 655 in 16.16.
  return Sat(((lensTemp - t0) * eflCoefficient * 65536.0) / 1000.0 + efl0);
}

int CAutoFocusAD5842::APSGetObjectDistance(int di) {
  int const efl = ApsGetEFL();
  // No focal length or no image distance: no object distance (0).
  if (efl == 0 || di == 0) return lastObjectDistance = 0;
  // Thin lens with both lengths in 16.16 mm. A 4 mm lens imaging at 4.04 mm gives 404 mm, returned
  // as 40.4 cm in 8.8, about 10342.
  double u = 1.0 / (efl / 256.0) - 1.0 / (di / 256.0);
  if (u == 0.0) {
    lastObjectDistance = INT32_MAX;
  } else {
    // Keeps the vergence away from zero on its own side, so the sign of the distance survives.
    if (u > 0.0 && u < 1e-8) u = 1e-8;
    if (u < 0.0 && u > -1e-8) u = -1e-8;
    lastObjectDistance = Sat((1.0 / u) * 0.1);
  }
  return lastObjectDistance;
}

int CAutoFocusAD5842::APSGetOpticalFocusPosition(int p) {
  double const offset = DeltaCalibration() ? focusOffset : pflOffset;
  // From 1/256 um to 16.16 mm: a sum of 1024000 (4 mm) gives 262144. APSGetZEstimateFromDi goes
  // the other way with the same choice of offset.
  lastOptical = Sat((offset + p) * 256.0 * 0.001);
  return lastOptical;
}

int CAutoFocusAD5842::APSGetZEstimateFromDi(int di) {
  double const offset = DeltaCalibration() ? focusOffset : pflOffset;
  return Sat(std::trunc((di / 256.0) / 0.001 - offset) + 0.5);
}

int CAutoFocusAD5842::APSGetPositionFromObjectDistance(int d) {
  // No focal length, or an object at the focal length, gives no image
  // distance: 0.
  int const efl = ApsGetEFL();
  // Going by the arithmetic, d acts as a vergence, not a length: d = 0 is an object at infinity
  // and a larger d a nearer one. With a 4 mm lens, d = 0 gives w = 64 and z = 1024000, which is 4
  // mm in 1/256 um.
  double const w = efl != 0 ? 256.0 / (efl / 65536.0) + (d / 65536.0) / -10.0 : 0.0;
  double const z = w != 0 ? 65536000.0 / w : 0.0;
  return Sat(static_cast<double>(Sat(z)) - pflOffset);
}

void CAutoFocusAD5842::SetRecalibratedOffsetValue(int v, bool absolute) {
  useNewFocusOffset = true;
  if (absolute) {
    zOffset = Sat(static_cast<double>(v) - pflOffset);
    return;
  }
  // The size decides the meaning: beyond 256000 (1 mm) the value is a complete offset and replaces
  // the old one, below that it is a correction and is added, so repeated calls accumulate.
  // Widening to 64 bits first keeps abs defined for INT32_MIN.
  if (std::abs(static_cast<int64_t>(v)) > 256000) {
    pflOffset = v;
  } else {
    pflOffset = Sat(static_cast<double>(pflOffset) + v);
    pflCorrection = v;
  }
  zOffset = 0;
}

// --- Open-loop moves ------------------------------------------------------------------------------

double CAutoFocusAD5842::Sensitivity() const {
  // A record without a usable sensitivity moves one code per um.
  double const s = aps.vcmSensitivity;
  return s > 0.0 && std::isfinite(s) ? s : 8.9;
}

void CAutoFocusAD5842::OpenLoopCode(int c, int* drive, bool always) {
  c = ClampSigned(c);
  // The inverse of sendBiDirPosition's mapping: code 176 gives DAC 600.
  currentDAC = static_cast<uint16_t>((c + 1024) / 2);
  lastApsDrive = Sat(c * 256.0 * Sensitivity() / 8.9);
  if (drive) *drive = lastApsDrive;
  // Compares with the previous code, so lastCode may only be updated at the end.
  if (always || c != lastCode) {
    QueueWrite(0x06, static_cast<uint16_t>((c & 0x7FF) | (focusPwm & 3) << 11));
    Trigger();
  }
  // At least 1, since FocusLimitsSet refuses lo > hi. The step below inverts MoveToPosition: with
  // limits 0 and 1023, DAC 512 is position 128.
  int const span = maxPosition - minPosition + 1;
  currentPosition = currentDAC <= minPosition
                        ? 0
                        : static_cast<uint16_t>(std::min((currentDAC - minPosition) * 256 / span, 255));
  lastCode = static_cast<short>(c);
}

void CAutoFocusAD5842::APSMoveToPositionOL(int z, int* drive) {
  // Where the lens rests undriven: the neutral position plus no sag at gravity +1 and twice the
  // sag at -1. The drive has to supply only the difference from it.
  double const rest = std::trunc((1.0 - gravityNow) * gravitySag + apsNeutral);
  OpenLoopCode(Sat((8.9 / Sensitivity()) * (z - rest) / 256.0), drive, false);
}

void CAutoFocusAD5842::APSMoveToPositionVelOL(int z, int* drive) {
  if (velocityGain != 0.0f) {
    // Adds a lead from the lens's last movement, smoothed by a small share of the previous
    // velocity. A zero gain skips this and leaves the stored state alone.
    velocity = velocityGain * static_cast<double>(lastPosition - velocityLast) + 0.04321 * velocity;
    velocityLast = lastPosition;
    z = Sat(velocity + z);
  }
  APSMoveToPositionOL(z, drive);
}

void CAutoFocusAD5842::APSMoveToPosition(int e, int* drive) {
  // Here e is already a drive relative to rest, so no rest position is subtracted, and the code is
  // sent even when unchanged.
  OpenLoopCode(Sat((8.9 / Sensitivity()) * e / 256.0), drive, true);
}

void CAutoFocusAD5842::APSEndStopClampCompute(int z, int drive, int* out) {
  int32_t const held = endStops.Compute(z, drive);
  if (out) *out = held;
}
