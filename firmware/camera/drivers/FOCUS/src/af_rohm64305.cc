// The ROHM64305's probe, reset, focus outputs, ringing suppression, coil
// measurement and the closed-loop move.
#include "camera/af_rohm64305.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/af_ad5843.h"
#include "camera/af_ad5844.h"
#include "camera/bus_controllers.h"
#include "focus_common.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {
constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;
using focus_common::ClampDac;
using focus_common::First;

int Sat(double v) { return CAutoFocusAD5844::Sat(v); }
}  // namespace

// Needs an answer at both addresses and writes nothing. The second id byte, 5 or 9, becomes the
// driver's version, which selects the register set in Reset and the extra parking writes in
// Standby.
CAutoFocusDevice* CAutoFocusROHM64305::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                                  sCImageSensorInfo const*, unsigned long channel) {
  if (!bus) return nullptr;
  uint8_t const reg = 0x00;
  uint8_t id[2] = {};
  if (bus->Read(kSensor, &reg, 1, id, 2, kTimeout) != 0) {
    // No chip here: the failed read is no bus error.
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  // Overwrites the sensor's reply so that its bytes cannot pass for the chip's id in the test
  // below.
  id[0] = id[1] = 0xFF;
  // A chip that answers at the sensor's address and not at its registers'
  // keeps its bus error.
  if (bus->Read(kRegs, &reg, 1, id, 2, kTimeout) != 0) return nullptr;
  if (id[0] != 0 || (id[1] != 5 && id[1] != 9)) return nullptr;
  auto* driver = new CAutoFocusROHM64305(name, parent, bus, kRegs, id[1]);
  if (driver) driver->ChannelSet(static_cast<uint32_t>(channel));
  return driver;
}

CAutoFocusROHM64305::CAutoFocusROHM64305(char const* name, CObject* parent, CSMBusController* bus,
                                         unsigned long address, uint16_t v)
    : CAutoFocusDevice(name, parent, bus, address), version(v) {
  minPosition = 0;
  maxPosition = kMaxCode;
  currentDAC = kRestCode;
  stepSize = 143;
  // Reset reads the calibration record for bias, offset and resonance, so the record must be
  // zeroed before that call. With zeros the bias write is 0x4000 and the resonance keeps its
  // default.
  std::memset(&aps, 0, sizeof aps);
  if (Reset() != 0) CLogger::Print("ERR: %s: Init failed\n", Name());
}

CAutoFocusROHM64305::~CAutoFocusROHM64305() { Standby(true); }

// Only queues the register write; the chip sees nothing until Trigger, which lets callers group
// writes or force an order between them.
int CAutoFocusROHM64305::QueueWrite(uint8_t reg, uint16_t value) {
  return focus_common::QueueWrite16(busController, kRegs, reg, value);
}

int CAutoFocusROHM64305::Trigger() { return focus_common::TriggerQueued(busController); }

// Sets the chip up from the version, the revision and the calibration record. A failed step does
// not stop the later ones, and first.status is returned. configured stays false for a deprecated
// revision, and UpdateZGravity then sends no code.
int CAutoFocusROHM64305::Reset() {
  First first;
  configured = false;
  if (version == 5) {
    // Bit 9 is the difference between 0x0301 and 0x0101. It follows isrcOn, so a repeated Reset
    // restores the setting FocusISRCEnableSet last made.
    first(QueueWrite(2, isrcOn ? 0x0301 : 0x0101));
    first(Trigger());
  }
  KS_delay(0, 10);
  uint16_t rev = 0;
  // A revision that cannot be read counts as a deprecated part.
  if (first(focus_common::ReadNow16(busController, kRegs, 0x01, &rev)) != 0) rev = 0;
  revision = rev;
  if (revision <= kLastDeprecatedRevision) {
    CLogger::Log("CAutoFocusROHM64305 line %d ERROR: deprecated hardware.  This device is not supported \n", __LINE__);
  } else {
    configured = true;
    if (version != 5) first(QueueWrite(0x3D, 0x0400));
    first(QueueWrite(4, 0x4000));
    first(QueueWrite(0x17, 0x4316));
    first(QueueWrite(0x11, 0));
    first(Trigger());
    first(QueueWrite(0x13, 0x0505));
    bool const wide = aps.apsCalibrationOption == 0xF8 && aps.cameraModule != 0x1A;
    // Bit 14 is set in either case; calibration option 0xF8 adds bit 15 unless the camera module
    // is 0x1A.
    first(QueueWrite(4, static_cast<uint16_t>(aps.apsCurrentBiasReg | (wide ? 0xC000 : 0x4000))));
    first(QueueWrite(0x10, aps.afeOffsetReg));
    first(QueueWrite(0x12, aps.afeAuxReg));
    first(Trigger());
    first(QueueWrite(3, 0x0400));
    struct W {
      uint8_t reg;
      uint16_t value;
    };
    static constexpr W kV5[] = {{0x14, 0x0133}, {0x15, 0x0155}, {0x16, 0}, {0x3E, 0}, {0x3F, 5}, {0x40, 3}, {0x41, 0x0428}};
    // Version 9 has no write to 0x3E here and uses other values for 0x14, 0x16, 0x40 and 0x41.
    static constexpr W kV9[] = {{0x14, 0x0115}, {0x15, 0x0155}, {0x16, 0x0115}, {0x3F, 5}, {0x40, 1}, {0x41, 0x00FF}};
    if (version == 5) {
      for (W const& w : kV5) first(QueueWrite(w.reg, w.value));
    } else {
      for (W const& w : kV9) first(QueueWrite(w.reg, w.value));
    }
    first(QueueWrite(0x42, 1));
    first(QueueWrite(6, 0x0275));
    first(Trigger());
    // 101 Hz gives (101 - 49.2) / 0.4 + 48 = 177.5, cut to 177 or 0xB1, and with bit 9 set 0x2B1.
    // At 230 Hz the number is about 500, which still fits below that bit. A record without a
    // frequency fails the range test.
    double const f = aps.afResFreq;
    // The resonance setting is 9 bits: a frequency outside 30..230 Hz keeps
    // the reset's 0x0275.
    if (f >= 30.0 && f <= 230.0) first(QueueWrite(6, static_cast<uint16_t>(static_cast<int>((f - 49.2) / 0.4 + 48.0) | 0x200)));
  }
  first(Trigger());
  KS_delay(0, 1);
  coilCalls = 0;
  return first.status;
}

// revisionTest separates the two kinds of caller. The plain focus moves pass true, which holds
// back the write on revision 0 and feeds the current tracker; the position-based moves pass false
// and get neither. The mask keeps 11 bits and does not saturate, so codes must be clamped before
// they come here.
int CAutoFocusROHM64305::DriveWrite(uint16_t code, bool revisionTest) {
  First first;
  if (revisionTest && revision == 0) {
    CLogger::Log("CAutoFocusROHM64305 line %d ERROR: deprecated hardware.  This device is not supported \n", __LINE__);
  } else {
    first(QueueWrite(3, static_cast<uint16_t>(code & 0x7FF)));
  }
  first(Trigger());
  if (revisionTest) focus_common::TrackCurrent(&tracker, static_cast<short>(code));
  return first.status;
}

uint16_t CAutoFocusROHM64305::ClampToGravity(uint16_t dac) const { return ClampDac(dac, gravityLower, gravityUpper); }

// targetDAC keeps the code from before the gravity clamp, so UpdateZGravity can clamp it afresh
// when the window shifts. With focus disabled the fixed code goes out, while target and logical
// position are still remembered.
int CAutoFocusROHM64305::MoveToPosition(uint16_t pos) {
  targetDAC = focus_common::LogicalToDac(pos, 0, minPosition, maxPosition);
  currentDAC = lastCode = focusEnabled ? ClampToGravity(targetDAC) : fixedDAC;
  logical = pos;
  return DriveWrite(currentDAC, true);
}

void CAutoFocusROHM64305::MoveToPosition(uint16_t pos, uint16_t fraction) {
  targetDAC = focus_common::LogicalToDac(pos, fraction, minPosition, maxPosition);
  currentDAC = lastCode = focusEnabled ? ClampToGravity(targetDAC) : fixedDAC;
  logical = pos;
  DriveWrite(currentDAC, true);
}

// Turns the last code back into a logical position of 0 to 255. With limits 0 and 1023 the span is
// 1024: code 512 gives 128 and code 1023 gives 255. The span counts both ends, so equal limits do
// not divide by zero.
uint16_t CAutoFocusROHM64305::GetLogicalOLPosFromCurrentDAC() {
  int const span = maxPosition - minPosition + 1;
  if (span <= 0) return 0;
  int const dac = ClampDac(lastCode, minPosition, maxPosition);
  return static_cast<uint16_t>((dac - minPosition) * 256 / span);
}

// A second entry returns at once, so the parking writes are not repeated. With focus disabled just
// the state changes and the fixed code stays on the output. Leaving clears the state and writes no
// register.
int CAutoFocusROHM64305::Standby(bool enter) {
  if (!enter) {
    StandbyStateSet(false);
    return 0;
  }
  if (StandbyStateGet()) return 0;
  First first;
  if (focusEnabled) {
    if (currentDAC != kRestCode) first(DriveWrite(kRestCode, true));
    currentDAC = lastCode = kRestCode;
    if (version == 5) {
      first(QueueWrite(3, 0x0400));
      // Triggering after each write makes sure the drive sits at 0x0400 before register 2 is
      // cleared.
      first(Trigger());
      first(QueueWrite(2, 0));
      first(Trigger());
    }
    first(QueueWrite(0x3E, 0));
    first(Trigger());
  }
  StandbyStateSet(true);
  return first.status;
}

// Parking takes two calls when the drive is away from rest: the first sends the rest code, and the
// next finds it there and enters standby. A disabled focus does both steps at once with its fixed
// code.
int CAutoFocusROHM64305::InfinityToStandby(uint32_t* delay) {
  if (delay) *delay = kParkDelayNs;
  if (!focusEnabled) {
    DriveWrite(fixedDAC, true);
    Standby(true);
    return 1;
  }
  if (currentDAC == kRestCode) {
    Standby(true);
    return 1;
  }
  currentDAC = targetDAC = lastCode = kRestCode;
  DriveWrite(kRestCode, true);
  return currentDAC == kRestCode ? 1 : 0;
}

int CAutoFocusROHM64305::StandbyToInfinity(uint32_t* delay) {
  // The wake waits 1 ms, though the getters answer the park's delay.
  if (delay) *delay = kWakeDelayNs;
  if (!focusEnabled) {
    DriveWrite(fixedDAC, true);
    return 1;
  }
  // A result of 0 means the code has just been moved to the lower limit and the delay applies; the
  // next call finds it there and returns 1.
  if (currentDAC == minPosition) return 1;
  currentDAC = lastCode = minPosition;
  DriveWrite(currentDAC, true);
  return 0;
}

// A reversed pair or an upper limit beyond kMaxCode sets limitsStatus and changes nothing else. An
// accepted pair also opens the gravity window to the full limits. nativeUpper is stored apart from
// maxPosition because UpdateZGravity takes its upper bound from it.
void CAutoFocusROHM64305::NativeFocusLimitsSet(uint16_t min, uint16_t max) {
  if (min > max || max > kMaxCode) {
    limitsStatus = 1;
    return;
  }
  limitsStatus = 0;
  minPosition = min;
  maxPosition = nativeUpper = max;
  gravityLower = min;
  gravityUpper = max;
  updateAFDACLimits();
}

void CAutoFocusROHM64305::NativeFocusLimitsGet(uint16_t* min, uint16_t* max, uint16_t* dacUnits) {
  if (min) *min = minPosition;
  if (max) *max = maxPosition;
  if (dacUnits) *dacUnits = 11;
}

// Logical limits count in steps of two codes, so 10 and 1000 become 20 and 2000. A lower limit of
// 0 stays 0 on this model.
void CAutoFocusROHM64305::FocusLimitsSet(uint16_t min, uint16_t max) {
  NativeFocusLimitsSet(static_cast<uint16_t>((min * 2) & 0x7FFF), static_cast<uint16_t>((max * 2) & 0x7FFF));
}

void CAutoFocusROHM64305::FocusLimitsGet(uint16_t* min, uint16_t* max) {
  if (min) *min = static_cast<uint16_t>(minPosition / 2);
  if (max) *max = static_cast<uint16_t>(maxPosition / 2);
}

// An override replaces the caller's g before any test, and a pending one forces the work even when
// g has not changed. NaN is dropped, since it would pass both range clamps and spoil the window.
int CAutoFocusROHM64305::UpdateZGravity(float g, bool move) {
  if (gravityOverride) g = gravityZ;
  if (!(g == g)) return 0;
  if (g > 1.0f) g = 1.0f;
  if (g < -1.0f) g = -1.0f;
  if (!focusEnabled || !(g != gravityNow || gravityOverridePending)) return 0;
  gravityOverridePending = 0;
  focus_common::GravityWindowOf(windowLower, windowUpper, minPosition, nativeUpper, g, &gravityLower, &gravityUpper);
  int s = 0;
  // Clamps the remembered target, not the current code, so a drive held at the old window's edge
  // can return towards its target when the window widens.
  uint16_t const dac = ClampToGravity(targetDAC);
  if (move && configured && !StandbyStateGet() && dac != currentDAC) {
    currentDAC = lastCode = dac;
    s = DriveWrite(dac, true);
  }
  gravityNow = g;
  // Every shift starts from the defaults; with end-stop data gravity's
  // share of the drive range moves them and the calibrated ones.
  thresholdBottom = 660.0f;
  thresholdTop = 1900.0f;
  if (endStopValid) {
    // The shift is 0 at g = 1, half the drive range at g = 0 and the full range at g = -1. With a
    // range of 100 and g = 0 the defaults become 710 and 1950. A calibrated stop of zero counts as
    // missing. Coupling uses both thresholds.
    float const shift = static_cast<float>((1.0 - g) / 2.0 * driveRange);
    thresholdBottom = (aps.Bottom_endStop_DAC != 0 ? aps.Bottom_endStop_DAC : 660.0f) + shift;
    thresholdTop = (aps.Top_endStop_DAC != 0 ? aps.Top_endStop_DAC : 1900.0f) + shift;
  }
  return s;
}

// Remembers the request even while suppression is disabled, so EnableAFRingingControlSet can apply
// it later. Disabled, register 2 is written with bit 9 clear on every call; enabled, it is written
// just when the state changes.
int CAutoFocusROHM64305::FocusISRCEnableSet(bool on) {
  isrcRequested = on;
  First first;
  if (!isrcEnabled) {
    first(QueueWrite(2, 0x0101));
    first(Trigger());
    isrcOn = false;
    return first.status;
  }
  if (on != isrcOn) {
    first(QueueWrite(2, on ? 0x0301 : 0x0101));
    first(Trigger());
  }
  isrcOn = on;
  return first.status;
}

int CAutoFocusROHM64305::EnableAFRingingControlSet(uint8_t v) {
  isrcEnabled = v != 0;
  return FocusISRCEnableSet(isrcRequested);
}

int CAutoFocusROHM64305::EnableAFRingingControlGet(uint8_t* on) {
  if (on) *on = isrcEnabled ? 1 : 0;
  return 0;
}

// The fixed code is stored even when focus is being enabled. Enabling sends nothing, and in
// standby neither the output nor currentDAC changes.
int CAutoFocusROHM64305::FocusEnable(bool enable, uint16_t dac) {
  fixedDAC = ClampDac(dac, 0, kMaxCode);
  focusEnabled = enable;
  if (enable || StandbyStateGet()) return 0;
  currentDAC = lastCode = fixedDAC;
  return DriveWrite(fixedDAC, true);
}

// The result has 16 fractional bits: 393216 is 6.0, 432537 about 6.6 and 262144 is 4.0. A value in
// the record takes precedence over these module defaults.
int CAutoFocusROHM64305::GetNominalEFL() {
  if (aps.EFL != 0) return aps.EFL;
  if (aps.cameraModule == 0x18) return 393216;
  if (aps.cameraModule == 0x1A) return 432537;
  return 262144;
}

// Computes f + f * f / c with the constant c chosen by module, and hands c out through hp. The
// default 4.0 with 0.004392 gives about 3647, or 364.7 after the factor 0.1.
void CAutoFocusROHM64305::GetHyperFocalObjectDistance(int efl, float* hp, int* dp) {
  double const c = aps.cameraModule == 0x18 ? 2.4 * 0.002 : aps.cameraModule == 0x1A ? 2.8 * 0.002 : 0.004392;
  if (hp) *hp = static_cast<float>(c);
  double const f = efl / 65536.0;
  if (dp) *dp = focus_common::TruncShift8((f + f * f / c) * 0.1);
}

// The estimate is divided by the linear scale and so kept in reading units, ready to be subtracted
// from rPrime: 6 with a scale of 0.5 is stored as 12.
void CAutoFocusROHM64305::ApsSetZOffsetEst(float z) {
  CLogger::Print("%s zOffsetEst = %f\n", "ApsSetZOffsetEst", static_cast<double>(z));
  // Without a position scale there is no estimate to keep.
  zEstimate = aps.APS_Lin_C1 != 0.0f ? z / aps.APS_Lin_C1 : 0.0;
  estimateInUse = true;
}

void CAutoFocusROHM64305::ApsGetZOffsetEstBesc(float* a, float* b, float* c) const {
  // No bottom-stop offset is kept by this model: the raw offset's delta
  // and the part of it kept aside.
  focus_common::OffsetEstimatesOut(0.0, rawDelta, keptDelta, aps.APS_Lin_C1, 0.0f, a, b, c);
}

void CAutoFocusROHM64305::ApsGetZOffsetEst(float* a, float* b, float* c) const {
  // The three of ApsGetZOffsetEstBesc, each with the estimate in use.
  float const add = estimateInUse ? static_cast<float>(zEstimate * aps.APS_Lin_C1) : 0.0f;
  focus_common::OffsetEstimatesOut(0.0, rawDelta, keptDelta, aps.APS_Lin_C1, add, a, b, c);
}

void CAutoFocusROHM64305::APSGetFocusOffset() {
  // The mean over the four charts of the image distance each asks for less
  // the height measured there, with the record's focal length.
  double const efl = (aps.EFL != 0 ? aps.EFL : GetNominalEFL()) / 65536.0;
  double w[4];
  int32_t offset = 0;
  if (focus_common::ChartVergences(efl, aps.chartDistance, 4, w)) {
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) sum += 1000.0 / w[k] - aps.chartZEstimate[k];
    // The mean of four differences in 1/256 steps: four times 0.5 sums to 2, and 0.25 * 2 * 256 is
    // 128.
    offset = Sat(0.25 * sum * 256.0);
  } else {
    focus_common::NoFocusOffset(Name(), "chart");
  }
  calibratedOffset = workingOffset = offset;
  // The end stop's reading with the drive's coupling at the lower native
  // limit; the coupling off again after it.
  couplingOn = true;
  ApsSetRawActuatorValueManual(static_cast<short>(minPosition));
  // The doubled value with a zero second reading comes back unchanged from the model's (a - b) /
  // 2. It replaces the bytes in block and the temperature used by the model.
  SetAPSRaw(static_cast<short>(2 * aps.endstop_MI_Delta), 0, aps.endstop_APS_Delta_temp);
  int z = 0;
  // read must be false here, or a fresh sensor block would overwrite the reading just planted.
  APSDeltaGetPosition(&z, 0, 0, 0.0f, false, true);
  couplingOn = false;
  workingOffset = offset;
  endStopPosition = z;
}

// Changes just the remembered code and leaves the chip alone, so the position model can be
// evaluated for a code that is not being driven.
void CAutoFocusROHM64305::ApsSetRawActuatorValueManual(short code) { lastCode = ClampDac(code, 0, kMaxCode); }

// Converts a sum in 1/256 steps to a thousandth of it in 1/65536 steps: 256000, which is 1000.0,
// becomes 65536, which is 1.0.
int CAutoFocusROHM64305::APSGetOpticalFocusPosition(int z) {
  meta[3] = Sat((static_cast<double>(calibratedOffset) + z) * 256.0 * 0.001);
  return meta[3];
}

int CAutoFocusROHM64305::APSGetPositionFromObjectDistance(int d) {
  return focus_common::PositionFromObjectDistance(GetNominalEFL() / 65536.0, d, workingOffset);
}

void CAutoFocusROHM64305::CoilMeasure(int* coil) {
  uint16_t raw = 0;
  // A failed read leaves the coil words as they were.
  if (focus_common::ReadNow16(busController, kRegs, 0x0A, &raw) != 0) return;
  // The sign of the reading is dropped. A raw 4095 gives 1.2, and the next line turns that into
  // about 1881 with 16 fractional bits.
  double const v = std::fabs(static_cast<int16_t>(raw) * 1.2 / 4095.0);
  double const m = (v * 3.0 / 1.9138) * 1000.0 * 65536.0;
  coilWord[0] = Sat(m);
  if (coil) *coil = coilWord[0];
  double const r0 = aps.coil_res, t0 = aps.coil_init_temp;
  // r0 and t0 carry 8 fractional bits and are raised to 16 here. A value 4 percent above r0 gives
  // 0.04 / 0.004 = 10, added to t0 as 655360. Without both references the temperature is 0, which
  // also avoids a division by zero.
  coilWord[1] = (r0 > 0 && t0 > 0) ? Sat((m - r0 * 256.0) / (r0 * 256.0) / 0.004 * 65536.0 + t0 * 256.0) : 0;
}

// With read set, coil and sensor are both read on the spot. Otherwise the bytes already in block
// are decoded, and the coil is measured once kCoilPeriod calls have been counted. *coil is written
// on a successful measurement alone, so callers should preset it.
void CAutoFocusROHM64305::ApsGetRawSensorMeasurement(short* a, short* b, int* coil, bool read) {
  if (read) {
    coilCalls = 0;
    CoilMeasure(coil);
    uint8_t fresh[sizeof block];
    // A failed read keeps the last block.
    if (busController && busController->Read(kSensor, nullptr, 0, fresh, sizeof fresh, kTimeout) == 0)
      std::memcpy(block, fresh, sizeof block);
  } else if (coilCalls >= kCoilPeriod) {
    coilCalls = 0;
    CoilMeasure(coil);
  } else {
    ++coilCalls;
  }
  // Both readings are signed 16-bit values, high byte first: 0xFF, 0xFE is -2.
  if (a) *a = static_cast<short>(block[0] << 8 | block[1]);
  if (b) *b = static_cast<short>(block[2] << 8 | block[3]);
}

// The transfer fills block directly, so readSemaphore must be waited on before
// ApsGetRawSensorMeasurement decodes the bytes with read false.
void CAutoFocusROHM64305::APSTriggerPositionRead() {
  if (busController) busController->ReadAsync(kSensor, nullptr, 0, block, sizeof block, readSemaphore, kTimeout);
}

void CAutoFocusROHM64305::ApsGetCoilTemp(int* value, int* temperature) {
  if (value) *value = coilWord[0];
  if (temperature) *temperature = coilWord[1];
}

// Turns a drive in 1/256 steps into an offset from the rest code. With dacPerMa 10 and sensitivity
// 2, e = 512 gives 5 * 2 = 10 codes above rest, and the inverse below gives 512 again. sensitivity
// and dacPerMa must not be zero.
void CAutoFocusROHM64305::APSMoveToPosition(int e, int* sent) {
  double const k = dacPerMa / sensitivity;
  int const raw = Sat(std::trunc(k * e / 256.0) + kRestCode);
  // raw is kept beside the clamped code so a held move can be told apart. A window of 505 to 1505
  // lets codes run from 455 to 1655, the bounds being rounded inwards.
  uint16_t code = ClampDac(raw, 0, kMaxCode);
  // With end-stop data the code stays within a tenth beyond the gravity
  // window.
  if (endStopValid)
    code = ClampDac(code, static_cast<int>(std::ceil(0.9 * gravityLower)),
                    static_cast<int>(std::floor(1.1 * gravityUpper)));
  // The reported position follows the code the chip really gets.
  if (code != raw) e = Sat((code - kRestCode) * 256.0 * sensitivity / dacPerMa);
  lastDrive = e;
  if (sent) *sent = e;
  // An unchanged code costs no bus traffic, so lastCode must match what was last sent for this
  // test to hold.
  if (code != lastCode) DriveWrite(code, false);
  currentDAC = lastCode = code;
}

// Unlike the Manual variant this one writes to the chip, and it also records the code as the
// velocity set point.
void CAutoFocusROHM64305::ApsSetRawActuatorValue(short code) {
  velocitySetPoint = lastCode = ClampDac(code, 0, kMaxCode);
  DriveWrite(lastCode, false);
}

// --- Position model ------------------------------------------------------------------------------

void CAutoFocusROHM64305::SetAPSRaw(short a, short b, float t) {
  // Stores the readings in the byte order ApsGetRawSensorMeasurement decodes, so a planted value
  // passes through the same path as a measured one. The unsigned cast makes the shift well defined
  // for negatives: -2 becomes 0xFF, 0xFE.
  block[0] = static_cast<uint8_t>(static_cast<uint16_t>(a) >> 8);
  block[1] = static_cast<uint8_t>(a);
  block[2] = static_cast<uint8_t>(static_cast<uint16_t>(b) >> 8);
  block[3] = static_cast<uint8_t>(b);
  temperature = t;
}

void CAutoFocusROHM64305::GetOLTargetPosition(short code, int* z, float g) {
  // The current of the unipolar code through the position-from-current
  // cubic inside the linear drive range, along its end slopes outside;
  // gravity's sag added.
  float const* p = aps.aps_vcm_c_ummA;
  auto const cubic = [p](double x) { return p[0] + x * (p[1] + x * (p[2] + x * p[3])); };
  auto const slope = [p](double x) { return p[1] + x * (2.0 * p[2] + 3.0 * x * p[3]); };
  double const lo = linearDrive[0], hi = linearDrive[1];
  bool const inside = code >= lo && code <= hi;
  double um;
  // An empty linear range, with lo above hi, counts as no range at all and the cubic is used
  // everywhere.
  if (inside || lo > hi) {
    um = cubic((code - 1024.0) / dacPerMa);
  } else {
    double const end = code < lo ? lo : hi;
    // Continues in a straight line from the nearer end, so the height has no step there. With hi =
    // 1624 and dacPerMa 10, code 1634 adds the slope at 60 once.
    um = cubic((end - 1024.0) / dacPerMa) + slope((end - 1024.0) / dacPerMa) * (code - end) / dacPerMa;
  }
  // The cubic's result is scaled to 1/256 steps, while gravitySag is added as it is. Its share is
  // zero at g = 1 and double at g = -1.
  double v = um * 256.0 + (1.0 - g) * gravitySag;
  if (aps.aps_topEndStop_zPos != 0.0f)
    v = std::max(aps.aps_bottomEndStop_zPos * 256.0, std::min(aps.aps_topEndStop_zPos * 256.0, v));
  // The status word from the code shifted by gravity's share of the drive
  // range, as the AD5843's, without its end-stop case.
  double const shifted = code - (1.0 - g) / 2.0 * driveRange;
  double const middle = (static_cast<double>(aps.linear_zLaser_BottomLin) + aps.linear_zLaser_TopLin) / 2.0;
  // Within the range and not above the middle the status is 1 for g from -0.25 up and 2 below
  // that; otherwise it is 0.
  olStatus = shifted >= lo && shifted <= hi && v <= middle ? (g >= -0.25f ? 1 : 2) : 0;
  if (z) *z = Sat(v);
}

double CAutoFocusROHM64305::Coupling(double code) const {
  double const n = aps.Bz_emCoupling_n_Delta, p = aps.Bz_emCoupling_p_Delta;
  double const lo = thresholdBottom, hi = thresholdTop;
  // Blends from n at the bottom threshold to p at the top one: with 0.1, 0.3, 660 and 1900, code
  // 1280 is halfway and gives 0.2. Testing hi <= lo first keeps the division away from a zero or
  // negative span.
  double const k = code <= lo ? n : code >= hi || hi <= lo ? p : n + (p - n) * (code - lo) / (hi - lo);
  return std::min(std::max(k, std::min(n, p)), std::max(n, p));
}

float CAutoFocusROHM64305::APSDeltaGetOisInterOffset(float x, float y) {
  uint8_t const m = aps.cameraModule;
  // The class's records: {reading, c0..c4} low, the two drive couplings,
  // {reading, c0..c4} high.
  float const* set = ad5843_module::IsTele(m) ? aps.oisInterTele : ad5843_module::IsWide(m) ? aps.oisInterWide : nullptr;
  if (!set) return 0.0f;
  // Bit 2 of the option turns on blending between the low and high coefficients. A low value of 2
  // and a high of 4 at fraction 0.25 give 2.5; without the bit the low ones are used alone.
  bool const between = (aps.apsCalibrationOption & 0x04) != 0;
  double c[5];
  for (int k = 0; k < 5; ++k)
    c[k] = between ? set[1 + k] + (static_cast<double>(set[9 + k]) - set[1 + k]) * interactionFraction : set[1 + k];
  double const cross = set[6] * static_cast<double>(drive[0]) + set[7] * static_cast<double>(drive[1]);
  meta[1] = Sat(cross * 256.0);
  double const X = x, Y = y;
  return static_cast<float>(c[0] * X + c[1] * X * X + c[2] * Y + c[3] * X * Y + c[4] * Y * Y + cross);
}

// Works in two passes. The reading, freed of offsets and temperature terms, gives a first height;
// that height sets a further temperature correction, and the corrected reading gives the final
// one. The open-loop position is computed first from lastCode and gravityNow, while g enters just
// the gravity term here.
void CAutoFocusROHM64305::APSDeltaGetPosition(int* z, int oisX, int oisY, float g, bool read, bool) {
  GetOLTargetPosition(static_cast<short>(lastCode), &olPosition, gravityNow);
  short a = 0, b = 0;
  ApsGetRawSensorMeasurement(&a, &b, nullptr, read);
  double const o = oisInterOn ? APSDeltaGetOisInterOffset(static_cast<float>(oisX / 256.0),
                                                          static_cast<float>(oisY / 256.0))
                              : 0.0;
  double const code = lastCode;
  double const coupling = couplingOn ? Coupling(code) * (code - 1024.0) : 0.0;
  double const gravity = couplingOn ? aps.pairModel.gravityCoefficient * static_cast<double>(g) : 0.0;
  double const dT = static_cast<double>(temperature) - aps.ApsInitialTemp_Delta;
  // Half the difference of the two readings, less the lens interaction, drive coupling, stored
  // offset, gravity, and the linear and quadratic temperature terms. The last two vanish at the
  // calibration temperature.
  double const r = (a - static_cast<double>(b)) / 2.0 - o - coupling - rawDelta - gravity - dT * aps.beta_Delta -
                   dT * dT * aps.d2_Delta;
  float const* m = aps.APS_Delta_C;
  auto const cubic = [m](double v) { return m[0] + v * (m[1] + v * (m[2] + v * m[3])); };
  double zl = cubic(r);
  if (aps.aps_topEndStop_zPos != 0.0f)
    zl = std::max(static_cast<double>(aps.aps_bottomEndStop_zPos), std::min(static_cast<double>(aps.aps_topEndStop_zPos), zl));
  float const* q = aps.APS_Delta_A;
  // The polynomial has no constant term, so a first height of zero brings no height-dependent
  // correction. The end-stop clamp above bounds what enters it; lastZ itself is not clamped.
  double const p = zl * (q[0] + zl * (q[1] + zl * (q[2] + zl * (q[3] + zl * q[4]))));
  rPrime = r - p * dT * aps.rho_Delta;
  double const re = rPrime - zEstimate;
  lastZ = Sat(cubic(rPrime) * 256.0);
  // The linear model takes the estimate off when one is in use, whereas lastZ comes from the cubic
  // without it.
  loopPosition = Sat((aps.APS_Lin_C0 + aps.APS_Lin_C1 * (estimateInUse ? re : rPrime)) * 256.0);
  // The estimate-corrected height without the cubic term.
  estimateZ = Sat((m[0] + m[1] * re + m[2] * re * re) * 256.0);
  if (z) *z = lastZ;
  meta[0] = Sat(o * 256.0);
  meta[4] = loopPosition;
  meta[5] = olPosition;
  meta[8] = Sat(r * 256.0);
  meta[10] = Sat(zEstimate * aps.APS_Lin_C1 * 256.0);
  meta[12] = Sat(coupling * 256.0);
  meta[13] = Sat(gravity * 256.0);
}

// Computes a code without sending it or changing state. Sag and neutral position come off first:
// with dacPerMa 10, sensitivity 2 and rest 256, z = 768 gives 5 * 512 / 256 = 10 codes above rest.
// End-stop data holds the code strictly inside the gravity window.
uint16_t CAutoFocusROHM64305::ModelCode(double z, double* back) const {
  double const k = dacPerMa / sensitivity;
  double const rest = (1.0 - gravityNow) * gravitySag + neutralPos;
  int const raw = Sat(std::trunc(k * (z - rest) / 256.0) + kRestCode);
  int code = ClampDac(raw, 0, kMaxCode);
  if (endStopValid) code = ClampDac(code, gravityLower, gravityUpper);
  // A held code reports the height it drives to.
  *back = code != raw ? (code - kRestCode) * 256.0 * sensitivity / dacPerMa : z;
  return static_cast<uint16_t>(code);
}

float CAutoFocusROHM64305::APSGetOisInterOffset(sApsDorvaneCalData const& low, sApsDorvaneCalData const& high, float x,
                                                float y, float, float) {
  uint8_t const option = aps.apsCalibrationOption;
  bool const between = option == 0xFD || option == 0xF8;
  double c[6] = {};
  // Starts at 1, so the constant term stays zero. Blending applies for options 0xFD and 0xF8, but
  // the two drive couplings come from the low record in either case.
  for (int i = 1; i < 6; ++i)
    c[i] = between ? low.c[i] + (static_cast<double>(high.c[i]) - low.c[i]) * interactionFraction : low.c[i];
  return static_cast<float>(
      focus_common::FixedPointInteraction(c, low.B1_emCoupling, low.B2_emCoupling, x, y, drive[0], drive[1]));
}

// Open-loop move: limits the height to the end stops when a top stop is given, then sends the
// model's code if it differs from the last one. lastDrive and *sent carry the height ModelCode
// reports back.
void CAutoFocusROHM64305::APSMoveToPositionOL(int z, int* sent) {
  double target = z;
  if (aps.aps_topEndStop_zPos != 0.0f)
    target = std::max(aps.aps_bottomEndStop_zPos * 256.0, std::min(aps.aps_topEndStop_zPos * 256.0, target));
  double back = target;
  uint16_t const code = ModelCode(target, &back);
  lastDrive = Sat(back);
  if (sent) *sent = lastDrive;
  if (code != lastCode) DriveWrite(code, false);
  currentDAC = lastCode = code;
}

void CAutoFocusROHM64305::APSMoveToPositionVelOL(int z, int* sent) {
  double x = z;
  if (aps.aps_topEndStop_zPos != 0.0f)
    x = std::max(aps.aps_bottomEndStop_zPos * 256.0, std::min(aps.aps_topEndStop_zPos * 256.0, x));
  FilterStep(x);
  bool const starting = velCount < 4;
  if (starting) {
    // Counting from 0, the first three calls leave the count below 4 and send the rest code
    // further down; the fourth reaches 4 and sends a modelled code.
    ++velCount;
    velLastLoop = loopPosition;
  }
  // The velocity term only decays: this chip feeds no position back.
  velocity *= 0.04321;
  // ModelCode returns this number untouched unless it holds the code, so the equality test below
  // is exact.
  double const target = std::trunc(velFiltered + velocity);
  double back = x;
  uint16_t code = ModelCode(target, &back);
  // Unless the code was held, the move reports the height asked.
  if (back == target) back = x;
  if (starting && velCount < 4) {
    code = kRestCode;
    back = x;
  }
  lastDrive = Sat(back);
  if (sent) *sent = lastDrive;
  // Sent on every call, even with an unchanged code, unlike APSMoveToPositionOL.
  DriveWrite(code, false);
  currentDAC = lastCode = code;
}
