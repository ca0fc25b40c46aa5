// The AD5844's probe, register protocol, reset and focus side: codes from
// logical positions, limits, gravity, ringing control, parking, focal
// length and thermal status.
#include "camera/af_ad5844.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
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
using focus_common::ClampSigned;
using focus_common::First;
using focus_common::kDeprecated;
}  // namespace

// Powers the module through its enable line if it has one, then looks for the chip at two
// addresses. Identification is the second byte of register 0, which must be 5. When no driver
// results, the line is switched off again; otherwise the new driver receives the channel and the
// rails.
CAutoFocusDevice* CAutoFocusAD5844::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                               sCImageSensorInfo const*, unsigned long channel) {
  if (!bus) return nullptr;
  sPowerRailInfo rails;
  std::memset(&rails, 0xFF, sizeof rails);
  FocusRailGet(channel, &rails);
  uint16_t const gpio = FocusRailEnable(rails);
  // Without an enable line there is nothing to switch and no settling time to wait for.
  if (gpio != sPowerRailInfo::kNoLine) {
    FocusRailDrive(gpio, true);
    ISP_delay(1, 0);
  }
  uint8_t const reg = 0x00;
  uint8_t id[2] = {};
  CAutoFocusAD5844* driver = nullptr;
  int const first = bus->Read(kBase, &reg, 1, id, 2, kTimeout);
  if (first == 0) {
    // A chip that answers here with another id ends the probe; the second address is tried only
    // when this read fails.
    if (id[1] == 5) {
      driver = new CAutoFocusAD5844(name, parent, bus, kBase, false);
      if (driver) CLogger::Log("%s: %s AD5844 succeed!\n", name, "IsAttached");
    }
  } else {
    // The chip may sit at the other wiring's addresses: this failure was
    // expected and is no bus error.
    bus->ErrorCountAdd(-1);
    // Clears whatever the failed read left, so the check below sees only bytes from the second
    // read.
    id[0] = id[1] = 0;
    int const second = bus->Read(kAltBase, &reg, 1, id, 2, kTimeout);
    if (second == 0 && id[1] == 5) {
      driver = new CAutoFocusAD5844(name, parent, bus, kAltBase, true);
      if (driver) CLogger::Log("%s: %s AD5844 succeed\n", name, "IsAttached");
    } else if (second != 0) {
      bus->ErrorCountAdd(-1);
    }
  }
  if (!driver) {
    if (gpio != sPowerRailInfo::kNoLine) FocusRailDrive(gpio, false);
    return nullptr;
  }
  driver->ChannelSet(static_cast<uint32_t>(channel));
  driver->PowerRailUpdate(&rails);
  return driver;
}

CAutoFocusAD5844::CAutoFocusAD5844(char const* name, CObject* parent, CSMBusController* bus, unsigned long address,
                                   bool alt)
    : COisDevice(name, parent, bus, address), base(alt ? kAltBase : kBase) {
  (void)address;
  // The full code range applies until limits are set. kZeroCode is the unsigned code at which the
  // signed drive is 0.
  minPosition = 0;
  maxPosition = kMaxCode;
  currentDAC = kZeroCode;
  arcActive = true;
  // Zero is the mark for a value that was not given in much of the calibration code, so an
  // unloaded record leads to the defaults, for example in GetNominalEFL.
  std::memset(&aps, 0, sizeof aps);
  std::memset(&ois, 0, sizeof ois);
  // The stabilisation defaults until the module's record comes: Hall swap
  // (flag byte 0x14), the damping gel, the axes' signs.
  ois.flags = 0x14;
  ois.autofocusDampingGel = 1;
  ois.signHx[0] = 1;
  ois.signHx[1] = -1;
  // 0x40000 is 1.0 in the scale of NotchConfigSet. With the other coefficients at 0 this describes
  // a filter that passes its input through.
  for (AD5844NotchConfig* n : {&apsNotch[0], &apsNotch[1], &oisNotchX[0], &oisNotchX[1], &oisNotchY[0], &oisNotchY[1]})
    *n = {0, {0x40000, 0, 0, 0}};
  neutralPos = 0;
  // The focus characterisation until the module's record comes: 2.73 um
  // per mA, 0.14655593 mA per code.
  sensitivityA = 2.73f;
  sensitivityB = static_cast<float>(kMaPerDac);
  startTime = IspTimeCodeGet();
  // The module senses the focus lens height (the Hall pair): lens control
  // runs the position system once the module's calibration loads.
  ApsAvailableSet(true);
  // Must come after the defaults above, because Reset sends them to the chip. A failure is only
  // logged and the object is still built.
  if (Reset() != 0) Err("%s: Init failed\n", Name());
  eflTempCoe = 1.07f;
}

CAutoFocusAD5844::~CAutoFocusAD5844() { Standby(true); }

void CAutoFocusAD5844::Err(char const* format, ...) const {
  // Tested before formatting, so suppressed messages cost little. Longer messages are cut at 255
  // characters.
  if (DbgLevelGet() < kDbgLevelError) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  CLogger::Print("ERR: %s", line);
}

// --- Register access ----------------------------------------------------------

int CAutoFocusAD5844::QueueWrite(uint8_t reg, uint16_t value) {
  // Only queues the value; it goes out with the next Trigger, so a sequence of these has to end in
  // one. WriteNow does not need it.
  return focus_common::QueueWrite16(busController, base, reg, value);
}

int CAutoFocusAD5844::WriteNow(uint8_t reg, uint8_t hi, uint8_t lo) {
  // Joins the two bytes with the high one first: 0x12 and 0x34 are written as 0x1234.
  return focus_common::WriteNow16(busController, base, reg, static_cast<uint16_t>(hi << 8 | lo));
}

int CAutoFocusAD5844::WriteNow(uint8_t reg, uint16_t value) {
  return focus_common::WriteNow16(busController, base, reg, value);
}

int CAutoFocusAD5844::ReadNow(uint8_t reg, uint16_t* value) {
  return focus_common::ReadNow16(busController, base, reg, value);
}

int CAutoFocusAD5844::Trigger() { return focus_common::TriggerQueued(busController); }

// --- Reset and start -----------------------------------------------------------

int CAutoFocusAD5844::Reset() {
  // Brings the chip back to a known state: software reset, revision, control and fixed registers,
  // then trims and inner loop, and last the fixed focus code and bias bits. Statuses are collected
  // in first and no failed write stops the sequence, so a non-zero return can go with a partly
  // configured chip.
  First first;
  first(QueueWrite(0x02, 0x0800));
  first(Trigger());
  uint16_t rev = 0;
  // A revision that cannot be read is treated as a part this driver does
  // not support.
  if (first(ReadNow(0x01, &rev)) != 0) rev = 0;
  revision = rev;
  // Revision 0 skips the control and fixed registers only; the trim and the inner loop below are
  // still written.
  if (revision == 0) {
    CLogger::Log("%s", kDeprecated);
  } else {
    first(ControlRegSet());
    static constexpr struct {
      uint8_t reg;
      uint16_t value;
    } kFixed[] = {{0xFF, 0x0000}, {0x04, 0x1000}, {0x05, 0x0000}, {0x06, 0x1000}, {0x0E, 0x0A02},
                  {0x0F, 0x040F}, {0x10, 0x0018}, {0x13, 0x75D5}, {0x16, 0x73E5}, {0x19, 0x0111}};
    for (auto const& w : kFixed) first(WriteNow(w.reg, w.value));
    first(QueueWrite(0x0C, config[3]));
    first(QueueWrite(0x0D, config[0]));
    first(QueueWrite(0x11, config[2]));
    first(QueueWrite(0x0B, config[1]));
    first(QueueWrite(0x12, arcWord));
    first(Trigger());
  }
  // Two signed trims share one register, the first in the low byte. -1 and 2 give 0x02FF; without
  // the masks the sign of the first would spill into the second.
  first(QueueWrite(0x0A, static_cast<uint16_t>((ois.hallOffsetTrim[0] & 0xFF) | (ois.hallOffsetTrim[1] & 0xFF) << 8)));
  first(Trigger());
  first(InitInnerLoop());
  KS_delay(0, 1);
  // With focus disabled the lens has to sit at its fixed code, and the reset has just removed the
  // drive.
  if (!focusEnabled) first(ApsDACWrite(ClampSigned(static_cast<int>(fixedCode) - kZeroCode), false));
  if (!apsBias || !oisBias) {
    uint16_t v = 0;
    // A control word that cannot be read is not written back.
    if (first(ReadNow(0x02, &v)) == 0) {
      // Clears the same bits that BiasSet sets for the two biases. With both off, 0x05BF becomes
      // 0x049F and then 0x040F.
      v &= 0x0FFF;
      if (!apsBias) v &= static_cast<uint16_t>(~0x0120);
      if (!oisBias) v &= static_cast<uint16_t>(~0x0090);
      first(QueueWrite(0x02, v));
      first(Trigger());
    }
  }
  // ApsDACWrite chooses its register by apsClosed, so the flags must say that the loops are open
  // after a reset. Gravity counts as unknown until UpdateZGravity runs again.
  apsEnabled = apsClosed = oisEnabled = oisClosed = false;
  gravityValid = false;
  return first.status;
}

int CAutoFocusAD5844::ControlRegSet() {
  First first;
  bool const hallSwap = (ois.flags & 0x10) != 0;
  // Bit 15 carries the Hall swap: 0x57FF without it, 0xD7FF with it. The default flag byte 0x14
  // has it on.
  first(QueueWrite(0x56, static_cast<uint16_t>(0x57FF | (hallSwap ? 0x8000 : 0))));
  // The code goes out as 11-bit two's complement with the PWM mode above it. Code -5 with mode 2
  // gives 0x7FB | 0x1000 = 0x17FB.
  first(QueueWrite(0x06, static_cast<uint16_t>((lastCode & 0x7FF) | focusPwm << 11)));
  first(QueueWrite(0x04, static_cast<uint16_t>((codeX & 0x7FF) | oisPwm << 11)));
  first(QueueWrite(0x05, static_cast<uint16_t>(codeY & 0x7FF)));
  first(Trigger());
  // Register 6 has just been sent with the present mode, so no rewrite is pending.
  focusRewrite = false;
  // The two words differ only in bit 0x0200. The masks below take out the bias bits 0x0120 and
  // 0x0090 and leave the rest alone.
  uint16_t word = thermalShutdown ? 0x07BF : 0x05BF;
  if (!apsBias) word &= 0x069F;
  if (!oisBias) word &= 0x072F;
  first(WriteNow(0x02, word));
  CLogger::Log("%s: %s Sending control reg\n", Name(), "ControlRegSet");
  return first.status;
}

// Sends two 19-bit gains over three registers: bits 18 to 3 in a register each, and the lowest
// three bits of both in the third, at the top of its two bytes. For a = 0x12345 that is 0x2468 and
// 0xA0. Higher bits are dropped by the byte casts.
int CAutoFocusAD5844::GainWrite(uint8_t first, uint32_t a, uint32_t bc) {
  First f;
  f(WriteNow(first, static_cast<uint8_t>(a >> 11), static_cast<uint8_t>(a >> 3)));
  f(WriteNow(static_cast<uint8_t>(first + 1), static_cast<uint8_t>(bc >> 11), static_cast<uint8_t>(bc >> 3)));
  f(WriteNow(static_cast<uint8_t>(first + 2), static_cast<uint8_t>((a & 0xFF) << 5), static_cast<uint8_t>((bc & 0xFF) << 5)));
  f(WriteNow(0x00, static_cast<uint16_t>(0x0000)));
  return f.status;
}

// Sends four 20-bit coefficients over five registers: the upper 16 bits one by one, then the four
// low nibbles together in the last, the first coefficient topmost. A null configuration returns 1
// and writes nothing.
int CAutoFocusAD5844::NotchParamWrite(uint8_t first, AD5844NotchConfig const* n) {
  if (!n) return 1;
  First f;
  for (int i = 0; i < 4; ++i)
    f(WriteNow(static_cast<uint8_t>(first + i), static_cast<uint8_t>(n->c[i] >> 12), static_cast<uint8_t>(n->c[i] >> 4)));
  f(WriteNow(static_cast<uint8_t>(first + 4), static_cast<uint8_t>((n->c[0] & 0xF) << 4 | (n->c[1] & 0xF)),
             static_cast<uint8_t>((n->c[2] & 0xF) << 4 | (n->c[3] & 0xF))));
  return f.status;
}

// Loads the whole inner loop from the values held in this object, so changes made to them reach
// the chip when this runs. Statuses are collected and a failure does not stop the rest.
int CAutoFocusAD5844::InitInnerLoop() {
  First f;
  f(WriteNow(0x1B, static_cast<uint16_t>(0x0204)));
  f(WriteNow(0x1B, static_cast<uint16_t>(0x0000)));
  f(WriteNow(0x55, static_cast<uint16_t>(0x0006)));
  for (int i = 0; i < 4; ++i) f(QueueWrite(static_cast<uint8_t>(0x1C + i), static_cast<uint16_t>(scaling[i])));
  f(Trigger());
  for (int i = 0; i < 8; ++i) f(QueueWrite(static_cast<uint8_t>(0x20 + i), static_cast<uint16_t>(decouple[i])));
  f(Trigger());
  for (int i = 0; i < 3; ++i) f(QueueWrite(static_cast<uint8_t>(0x44 + i), static_cast<uint16_t>(interaction[i])));
  f(Trigger());
  // Each notch takes five registers, so the two filters of an axis lie back to back, 0x2B to 0x2F
  // and 0x30 to 0x34. The gain blocks of three sit directly below them.
  f(NotchParamWrite(0x2B, &oisNotchX[0]));
  f(NotchParamWrite(0x30, &oisNotchX[1]));
  f(NotchParamWrite(0x38, &oisNotchY[0]));
  f(NotchParamWrite(0x3D, &oisNotchY[1]));
  f(NotchParamWrite(0x4A, &apsNotch[0]));
  f(NotchParamWrite(0x4F, &apsNotch[1]));
  f(GainWrite(0x28, oisGainX[0], oisGainX[1]));
  f(GainWrite(0x35, oisGainY[0], oisGainY[1]));
  f(GainWrite(0x47, apsGain[0], apsGain[1]));
  // The 20-bit scale is split: the upper 16 bits go here, and the low nibble goes to the top of
  // 0x43 beside a constant 5. 0x12345 gives 0x1234 and 0x5005.
  f(QueueWrite(0x42, static_cast<uint16_t>(apsSensorScale >> 4)));
  f(QueueWrite(0x43, static_cast<uint16_t>((apsSensorScale & 0xF) << 12 | 5)));
  // The spin mode occupies the bits from 14 up: mode 1 gives 0x4006.
  f(QueueWrite(0x54, static_cast<uint16_t>(spinMode << 14 | 6)));
  f(Trigger());
  return f.status;
}

// Converts float coefficients to the 20-bit two's complement form with 1.0 = 0x40000; -0.5 becomes
// 0xE0000. Values from -2 to just under 2 fit, others lose their upper bits in the mask. Only the
// image is filled; the chip is not touched.
void CAutoFocusAD5844::NotchConfigSet(AD5844NotchConfig* image, sInnerLoopNotchParams const* params) {
  if (!image || !params) return;
  image->enable = params->enable;
  for (int i = 0; i < 4; ++i)
    image->c[i] = static_cast<uint32_t>(Sat(params->c[i] * 262144.0)) & 0xFFFFF;
}

int CAutoFocusAD5844::Start() {
  // Without a real bus there is nothing to start, and this counts as success.
  if (!busController || busController->IsDummy()) return 0;
  First f;
  f(QueueWrite(0x03, 0x00E3));
  f(Trigger());
  if (f.status) return f.status;
  for (unsigned tries = 0; tries < 2; ++tries) {
    // IsDeviceActive also returns 0 when its read fails, so a bus fault uses up a try in the same
    // way as a chip that is still asleep.
    if (IsDeviceActive()) return 0;
    KS_delay(0, 1);
  }
  KS_delay(0, 1);
  Err("%s: %s AD5844 device inactive after %u tries\n", Name(), "Start", 2u);
  return 1;
}

int CAutoFocusAD5844::IsDeviceActive() {
  uint16_t v = 0;
  if (ReadNow(0x02, &v) != 0) {
    Err("%s: %s I2C read failed\n", Name(), "IsDeviceActive");
    return 0;
  }
  // Any of the low 13 bits of the control word counts as active.
  return (v & 0x1FFF) != 0 ? 1 : 0;
}

int CAutoFocusAD5844::GetThermalShutdownStatus(sAFTSDDetectionVar*) {
  uint16_t v = 0;
  if (ReadNow(0xFF, &v) != 0) {
    Err("%s: %s I2C read failed\n", Name(), "GetThermalShutdownStatus");
    return 0;
  }
  CLogger::Log("%s: %s Status %#04x\n", Name(), "GetThermalShutdownStatus", v);
  // Bit 0x40 is the shutdown flag. A failed read returns 0 too, the same as a clear flag, so only
  // the log tells them apart.
  return (v & 0x40) != 0 ? 1 : 0;
}

float CAutoFocusAD5844::GetLensTemperture() {
  // A 12-bit value with its upper four bits in byte 7 and the rest in byte 8 of the last frame.
  // 1712 gives (1712 - 1569) / 5.72 = 25.
  int const raw = (frame[7] & 0x0F) << 8 | frame[8];
  return static_cast<float>((raw - 1569) / 5.72);
}

void CAutoFocusAD5844::PowerOn() { FocusRailPower(powerRails, true); }

void CAutoFocusAD5844::PowerOff() { FocusRailPower(powerRails, false); }

// --- The focus code ------------------------------------------------------------

uint16_t CAutoFocusAD5844::UpdateARCControl(short last, short next, uint16_t word) {
  if (!arcActive) return word;
  uint16_t const mode = (word >> 8) & 3;
  // A fractional move runs without ringing control: arcPeriod alone has its mode bits at 0. The
  // flag is used up by one write, so the next ordinary step can bring the mode back.
  if (fractionalMove) {
    fractionalMove = false;
    return mode != 0 ? arcPeriod : word;
  }
  // No step, nothing rings: the word stays (a repeated code sends nothing).
  if (next == last) return word;
  int const d = std::abs(static_cast<int>(next) - static_cast<int>(last));
  // The mode follows the step size: 1 to 3 codes give 1, 4 to 7 give 2, larger steps 3. From 100
  // to 106 the mode is 2. The word is rebuilt only when the mode differs, which saves a register
  // write per step.
  uint16_t const want = d < 4 ? 1 : d < 8 ? 2 : 3;
  return want != mode ? static_cast<uint16_t>(arcPeriod | want << 8) : word;
}

// Sends a signed focus code. The ringing-control word is queued ahead of the code so that it is in
// place for the step, and one Trigger sends both. With the loop open the code goes to register 6,
// with it closed to register 9. force resends a code that has not changed.
int CAutoFocusAD5844::ApsDACWrite(short code, bool force) {
  code = ClampSigned(code);
  unsigned queued = 0;
  uint16_t const word = UpdateARCControl(lastCode, code, arcWord);
  if (word != arcWord) {
    arcWord = word;
    if (QueueWrite(0x12, word) == 0)
      ++queued;
    else
      Err("%s: %s: ARC control %u I2C enqueue fail", Name(), "ApsDACWrite", word);
  }
  if (!apsClosed) {
    // Register 6 holds the PWM mode beside the code, so a mode change has to resend it even when
    // the code is the same.
    if (focusRewrite || code != lastCode || force) {
      unsigned const dac = static_cast<unsigned>(code & 0x7FF);
      if (int const s = QueueWrite(0x06, static_cast<uint16_t>(dac | focusPwm << 11))) {
        Err("%s: %s: AF_CODE I2C enqueue fail, dac %u PWMMode %u", Name(), "ApsDACWrite", dac, focusPwm);
        // Leaving before lastCode is updated means that a repeated request for this code is still
        // seen as a change.
        return s;
      }
      ++queued;
    }
  } else {
    if (focusRewrite) {
      // In closed loop register 6 carries only the PWM mode, with its code field at 0; the
      // position goes through register 9.
      if (QueueWrite(0x06, static_cast<uint16_t>(focusPwm << 11)) != 0)
        Err("%s: %s: PWMMode %u I2C enqueue fail", Name(), "ApsDACWrite", focusPwm);
      else
        ++queued;
    }
    if (code != lastCode || force) {
      unsigned const dac = static_cast<unsigned>(code & 0x7FF);
      if (int const s = QueueWrite(0x09, static_cast<uint16_t>(dac))) {
        Err("%s: %s: AF_POS I2C enqueue fail, dac %u", Name(), "ApsDACWrite", dac);
        return s;
      }
      ++queued;
    }
  }
  // Nothing changed, so the bus is not triggered at all.
  if (queued == 0) return 0;
  if (int const s = Trigger()) {
    double const ms = static_cast<double>(IspTimeCodeGet() - startTime) / 6000.0;
    Err("%s: %s [%.2f ms]: I2C trigger fail! INNER %s, %8.8d afDAC 0x%03x\n", Name(), "ApsDACWrite", ms,
        apsClosed ? "CLOSE" : "OPEN", static_cast<int>(code), static_cast<unsigned>(code & 0x7FF));
    // After a failed trigger lastCode and focusRewrite keep their old values, so the next call
    // queues the code again.
    return s;
  }
  // Sent: the next write of the same code has nothing to send unless a
  // PWM change asks for the drive register again.
  lastCode = code;
  focusRewrite = false;
  return 0;
}

// --- Positions, limits and gravity ---------------------------------------------

uint16_t CAutoFocusAD5844::CodeOf(uint16_t position, uint32_t fraction, bool fractional) const {
  // Spreads the logical positions 0 to 255 over the hardware range. For limits 0 and 2047 the span
  // is 2048: position 128 gives 1024, 255 gives 2040, and 128 with a fraction of 32768 gives 1028.
  // The 64-bit arithmetic has room for any 16-bit position, and the result is then held to valid
  // codes.
  int64_t const span = static_cast<int64_t>(maxHWPosLimited) - minPosition + 1;
  int64_t code = fractional ? minPosition + static_cast<int64_t>((fraction / 65536.0 + position) * span / 256.0)
                            : minPosition + ((span * position) >> 8);
  if (code < 0) code = 0;
  if (code > kMaxCode) code = kMaxCode;
  return static_cast<uint16_t>(code);
}

uint16_t CAutoFocusAD5844::ClampToGravity(uint16_t code) const {
  // The lower bound is tested first and therefore wins if the two ends ever cross.
  if (code < infGravity) return infGravity;
  if (code > macGravity) return macGravity;
  return code;
}

int CAutoFocusAD5844::MoveToPosition(uint16_t position) {
  uint16_t const target = CodeOf(position, 0, false);
  // The target is stored before the gravity clamp, so UpdateZGravity can return to it when the
  // window widens. It is also stored while focus is disabled and the fixed code is driven instead.
  targetDAC = target;
  uint16_t const code = focusEnabled ? ClampToGravity(target) : fixedCode;
  currentDAC = code;
  int const s = ApsDACWrite(ClampSigned(static_cast<int>(code) - kZeroCode), false);
  // Updated even when the write failed; the returned status is the only sign of that.
  currentPosition = position;
  return s;
}

void CAutoFocusAD5844::MoveToPosition(uint16_t position, uint16_t fraction) {
  // Has to be set before ApsDACWrite, whose call to UpdateARCControl reads and clears it.
  fractionalMove = true;
  uint16_t const target = CodeOf(position, fraction, true);
  targetDAC = target;
  uint16_t const code = focusEnabled ? ClampToGravity(target) : fixedCode;
  currentDAC = code;
  ApsDACWrite(ClampSigned(static_cast<int>(code) - kZeroCode), false);
  currentPosition = position;
}

void CAutoFocusAD5844::MoveToPositionVelOL(uint16_t position) {
  uint16_t const target = CodeOf(position, 0, false);
  targetDAC = target;
  uint16_t const code = focusEnabled ? ClampToGravity(target) : fixedCode;
  currentDAC = code;
  currentPosition = position;
  // Nothing is sent here: the signed code is only stored as the velocity target. currentDAC
  // already shows it, while lastCode still holds what was last written.
  velocityTarget = static_cast<short>(static_cast<int>(code) - kZeroCode);
}

// The inverse of CodeOf, starting from the code last sent and not from a measured position. For
// limits 0 and 2047, 1024 and 1028 both give 128, because the fraction is cut off. An empty range
// gives 0.
uint16_t CAutoFocusAD5844::GetLogicalOLPosFromCurrentDAC() {
  int d = lastCode + kZeroCode;
  if (d <= minPosition) d = minPosition;
  if (d >= maxHWPosLimited) d = maxHWPosLimited;
  int const span = maxHWPosLimited - minPosition + 1;
  return span > 0 ? static_cast<uint16_t>(((d - minPosition) * 256) / span) : 0;
}

uint16_t CAutoFocusAD5844::DoZtoOLMapping(uint16_t p) {
  double const span = static_cast<double>(maxHWPosLimited) - minPosition + 1;
  double const g1 = gravityNow + 1.0;
  int const lo = static_cast<int>((infMax - minPosition) * 256 / span);
  int const hi = static_cast<int>((macMax - minPosition) * 256 / span);
  // The part of the low-end margin that gravity uses up, in logical positions: nothing at g = -1,
  // the whole margin at g = 1. With limits 0 to 2047, infMax 320 and g = 0, lo is 40 and t is 20,
  // so position 100 maps to 80.
  unsigned const t = static_cast<unsigned>(g1 * lo * 0.5);
  if (p <= t) return 0;
  if (static_cast<int>(g1 * (255 - lo) * 0.5 + hi) <= p) return 255;
  return static_cast<uint16_t>(p - t);
}

void CAutoFocusAD5844::FocusLimitsSet(uint16_t min, uint16_t max) {
  // These limits are in units of two native codes: 1023 becomes 2046. The mask drops the top bit,
  // so the shifted value still fits 16 bits. Reading them back with FocusLimitsGet loses the
  // lowest native bit.
  NativeFocusLimitsSet(static_cast<uint16_t>((min & 0x7FFF) << 1), static_cast<uint16_t>((max & 0x7FFF) << 1));
}

void CAutoFocusAD5844::FocusLimitsGet(uint16_t* min, uint16_t* max) {
  if (min) *min = static_cast<uint16_t>(minPosition >> 1);
  if (max) *max = static_cast<uint16_t>(maxPosition >> 1);
}

void CAutoFocusAD5844::NativeFocusLimitsSet(uint16_t min, uint16_t max) {
  // An empty or reversed range, or codes beyond 11 bits, would give a
  // span of 0 or less and codes the chip cannot take: refused.
  if (min > max || max > kMaxCode) {
    limitsStatus = 1;
    Err("%s: %s: limits %u..%u refused\n", Name(), "NativeFocusLimitsSet", min, max);
    return;
  }
  limitsStatus = 0;
  minPosition = min;
  maxPosition = maxHWPosLimited = max;
  // The gravity window opens to the full new range here and is narrowed again when UpdateZGravity
  // next recomputes it.
  infGravity = min;
  macGravity = max;
  updateAFDACLimits();
}

void CAutoFocusAD5844::NativeFocusLimitsGet(uint16_t* min, uint16_t* max, uint16_t* dacUnits) {
  if (min) *min = minPosition;
  if (max) *max = maxPosition;
  if (dacUnits) *dacUnits = 11;
}

void CAutoFocusAD5844::FocusDACLimitingEnable(bool on) {
  dacLimitingOn = on;
  dacLimiting = on ? 1 : 0;
  updateAFDACLimits();
}

void CAutoFocusAD5844::FocusMacroLimitingMode(uint32_t mode) {
  macroLimitingMode = mode;
  updateAFDACLimits();
}

// Works out infMax and macMax, the inner ends that UpdateZGravity blends with the hardware limits.
// They start at the hardware limits and stay there on the early exits. infGravity and macGravity
// are not touched here. ApsCalculateSearchRange runs on each way out, since the range has to
// follow the limits.
void CAutoFocusAD5844::updateAFDACLimits() {
  infMax = minPosition;
  macMax = maxHWPosLimited;
  if (!dacLimitingOn || minFocusDistance <= 0.0f) {
    ApsCalculateSearchRange();
    return;
  }
  double const f = GetNominalEFL() / 65536.0;
  double const dist = minFocusDistance;
  // um per code: sensitivity in um per mA over codes per mA.
  double const s = aps.vcmSensitivity / kDacPerMa;
  // A distance at or inside the focal length has no image distance and a
  // zero sensitivity no code scale: the hardware limits stay.
  if (dist <= f || !(s > 0.0)) {
    if (DbgLevelGet() >= 20) CLogger::Print("WRN: %s: %s: no focus-distance limiting\n", Name(), "updateAFDACLimits");
    ApsCalculateSearchRange();
    return;
  }
  // Image distance of an object at the closest focus distance. With f = 4 mm and dist = 100 mm it
  // is 4.167 mm, so the lens has to travel about 167 um from infinity.
  double const v = dist * f / (dist - f);
  double const travel = std::fabs(v - f);
  // Codes between the two peaks that this travel does not need. At 0.4 um per code 167 um take
  // about 417 codes; with peaks at 300 and 900 some 183 remain, and these come off the macro end.
  double r = mcupPeak - travel * 1000.0 / s - infdPeak;
  if (macroLimitingMode != 0 && Group() == 1) {
    double const m = aps.vcmSensitivity * (maxPosition - mcupPeak) / kDacPerMa;
    // When less than 15 um of travel lies between the macro peak and the upper limit, a fixed 85
    // um worth of codes is taken off instead.
    if (m < 15.0) r = 85.0 / s;
  }
  double const bottom = aps.linear_zLaser_BottomLin != 0 ? aps.linear_zLaser_BottomLin : linearBottom;
  // 25 um below the linear range, in um. The cubic that follows turns this height into a current
  // and then into a signed code.
  double const z = bottom / 256.0 - 25.0;
  float const* c = aps.aps_vcm_c_mAum;
  double code = (c[0] + c[1] * z + c[2] * z * z + c[3] * z * z * z) * kDacPerMa;
  // A recorded code wins when it is lower than the computed one; 0 means that none was recorded.
  if (aps.linear_Bottom_Delta_DAC != 0 && aps.linear_Bottom_Delta_DAC < code) code = aps.linear_Bottom_Delta_DAC;
  // Adding kZeroCode moves the signed code to the unsigned scale, and 0.5 is added for rounding.
  // An end below minPosition gives no increase.
  int64_t inc = static_cast<int64_t>(Sat(code + 0.5 + kZeroCode)) - minPosition;
  if (inc < 0) inc = 0;
  int64_t inf = minPosition + inc;
  int64_t mac = static_cast<int64_t>(maxHWPosLimited) - Sat(r + 0.5);
  // Both ends stay inside the hardware range.
  if (inf > maxHWPosLimited) inf = maxHWPosLimited;
  // The subtraction can leave the range on either side: a large r goes below minPosition, and a
  // negative one, when the travel exceeds the distance between the peaks, goes above the upper
  // limit.
  if (mac < minPosition) mac = minPosition;
  if (mac > maxHWPosLimited) mac = maxHWPosLimited;
  infMax = static_cast<uint16_t>(inf);
  macMax = static_cast<uint16_t>(mac);
  ApsCalculateSearchRange();
}

// Shifts the usable code window with the lens's posture and, if write is set, moves a lens that
// the new window no longer allows to stay. The window is derived from infMax and macMax, so
// updateAFDACLimits has to have run before.
int CAutoFocusAD5844::UpdateZGravity(float g, bool write) {
  gravityValid = true;
  // A set override replaces the measured value before the range checks, so it is limited in the
  // same way.
  if (gravityOverride) g = gravityZ;
  // Gravity along the axis lies in -1..+1: beyond it the window would
  // leave the hardware range.
  if (!(g == g)) return 0;
  if (g > 1.0f) g = 1.0f;
  if (g < -1.0f) g = -1.0f;
  if (!focusEnabled) return 0;
  // Unchanged gravity needs no work, except after a change of the override, which forces one pass.
  if (!(g != gravityNow || gravityOverridePending)) return 0;
  gravityOverridePending = 0;
  // g = -1 gives minPosition and macMax, g = 1 gives infMax and the hardware maximum. With
  // minPosition 0, infMax 300, macMax 1800, an upper limit of 2047 and g = 0 the window is 150 to
  // 1923.
  infGravity = minPosition <= infMax
                   ? static_cast<uint16_t>((infMax + minPosition) / 2.0 + g * (infMax - minPosition) / 2.0)
                   : minPosition;
  macGravity = macMax <= maxHWPosLimited
                   ? static_cast<uint16_t>((macMax + maxHWPosLimited) / 2.0 + g * (maxHWPosLimited - macMax) / 2.0)
                   : maxHWPosLimited;
  int s = 0;
  // Starts from targetDAC, not currentDAC, so a lens held back by the old window moves on to its
  // target when the new one permits.
  uint16_t const code = ClampToGravity(targetDAC);
  // In standby, or without write, currentDAC keeps its value and the lens takes up the new window
  // on a later move.
  if (write && code != currentDAC && !StandbyStateGet()) {
    s = ApsDACWrite(ClampSigned(static_cast<int>(code) - kZeroCode), false);
    currentDAC = code;
  }
  gravityNow = g;
  FieldLimitsUpdate();
  return s;
}

int CAutoFocusAD5844::checkBzClampLimits(uint16_t code, float g) const {
  // At g = 0 the bounds are the window's ends. At g = 1 the lower bound drops to 0 and the upper
  // doubles, at g = -1 the reverse. A code outside them is replaced by the window's end, not by
  // the bound it was tested against.
  int const lo = static_cast<int>((1.0f - g) * infGravity);
  int const hi = static_cast<int>((1.0f + g) * macGravity);
  if (lo <= code && code <= hi) return code;
  return lo > code ? infGravity : macGravity;
}

// --- Standby and parking ------------------------------------------------------

int CAutoFocusAD5844::Standby(bool enter) {
  // Leaving standby only clears the state; the lens gets its drive back from the next move or from
  // StandbyToInfinity.
  if (!enter) {
    StandbyStateSet(false);
    return 0;
  }
  if (StandbyStateGet()) return 0;
  int s = 0;
  // Code 0 takes the drive off the lens. With focus disabled the fixed code stays applied, and a
  // lens already at kZeroCode needs no write.
  if (focusEnabled && currentDAC != kZeroCode) {
    s = ApsDACWrite(0, false);
    currentDAC = kZeroCode;
  }
  StandbyStateSet(true);
  return s;
}

// The stepping itself is shared code in focus_common; this driver supplies its codes and two
// callbacks. The first turns the unsigned DAC codes used there into the signed ones ApsDACWrite
// takes, the second enters standby.
int CAutoFocusAD5844::InfinityToStandby(uint32_t* delay) {
  if (delay) *delay = kParkDelayNs;
  return focus_common::ParkStep(
      focusEnabled, fixedCode, kZeroCode, &currentDAC, &targetDAC, false,
      [this](uint16_t dac) { ApsDACWrite(ClampSigned(static_cast<int>(dac) - kZeroCode), false); },
      [this] { Standby(true); });
}

// The counterpart of InfinityToStandby, headed for minPosition. Its second callback applies the
// gravity window.
int CAutoFocusAD5844::StandbyToInfinity(uint32_t* delay) {
  if (delay) *delay = kParkDelayNs;
  return focus_common::WakeStep(
      focusEnabled, fixedCode, minPosition, &currentDAC, &targetDAC,
      [this](uint16_t dac) { ApsDACWrite(ClampSigned(static_cast<int>(dac) - kZeroCode), false); },
      [this](uint16_t dac) { return ClampToGravity(dac); });
}

int CAutoFocusAD5844::FocusEnable(bool enable, uint16_t code) {
  focusEnabled = enable;
  // The code arrives in the same half-resolution units as in FocusLimitsSet. It is doubled in 32
  // bits so that it cannot wrap before the cap: 600 becomes 1200.
  uint32_t const fixed = static_cast<uint32_t>(code) * 2;
  fixedCode = static_cast<uint16_t>(fixed > kMaxCode ? kMaxCode : fixed);
  // Enabling moves nothing; the lens stays at its code until a move is requested.
  if (enable) return 0;
  currentDAC = fixedCode;
  // In standby the fixed code is only remembered and not driven.
  if (StandbyStateGet()) return 0;
  return ApsDACWrite(ClampSigned(static_cast<int>(fixedCode) - kZeroCode), false);
}

void CAutoFocusAD5844::SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* config, bool request) {
  focus_common::ClosedLoopSlewRecord(config, request, true);
}

void CAutoFocusAD5844::SetPWM(signed char oisMode, signed char focusMode) {
  oisPwm = static_cast<uint8_t>(oisMode & 3);
  focusPwm = static_cast<uint8_t>(focusMode & 3);
  // The code itself does not change, so without this flag the new mode would never reach register
  // 6.
  focusRewrite = true;
  ApsSetRawActuatorValue(lastCode);
  // Register 4 carries the stabilisation mode above the X code: codeX = -1 with mode 1 gives 0x7FF
  // | 0x800 = 0xFFF. It has now been sent, so the pending rewrite is cleared below.
  QueueWrite(0x04, static_cast<uint16_t>((codeX & 0x7FF) | oisPwm << 11));
  Trigger();
  oisRewrite = false;
}

// --- Ringing control -----------------------------------------------------------

int CAutoFocusAD5844::FocusARCControlSet(uint32_t word) {
  // Only stored. ApsDACWrite sends the word when the mode it needs differs; Reset and the ARC
  // methods send it outright.
  arcWord = static_cast<uint16_t>(word);
  return 0;
}

// Modes 0 and 1 both select mode 1, and anything from 2 up selects mode 3. Switching off is done
// by ARCOnOff. While ringing control is disabled or inactive the call does nothing and returns 0.
int CAutoFocusAD5844::ARCModeSet(uint32_t mode) {
  if (!arcEnabled || !arcActive) return 0;
  uint16_t bits = 0x100;
  arcMode = 1;
  if (mode >= 2) {
    arcMode = 3;
    bits = 0x300;
  }
  arcWord = static_cast<uint16_t>(bits | arcPeriod);
  First f;
  f(QueueWrite(0x12, arcWord));
  f(Trigger());
  return f.status;
}

// The request is remembered separately from its effect: while ringing control is disabled the word
// is cleared, but arcRequested keeps the wish so that EnableAFRingingControlSet can apply it
// later.
int CAutoFocusAD5844::ARCOnOff(bool on) {
  if (!arcEnabled) {
    arcMode = 0;
    arcWord = 0;
    arcActive = false;
  } else {
    if (!on) {
      // Off clears the mode and the word also when ringing control was
      // inactive: a word stored meanwhile (the calibration's period and
      // mode, `FocusARCControlSet`) would reach the chip with its mode
      // bits, leaving ringing control on.
      arcMode = 0;
      arcWord = 0;
    } else if (!arcActive) {
      // Starts in the gentlest mode; UpdateARCControl then adapts it to the step size. If already
      // active, the present mode and word are kept.
      arcMode = 1;
      arcWord = static_cast<uint16_t>(arcPeriod | 0x100);
    }
    arcActive = on;
  }
  arcRequested = on;
  // In standby the chip is left alone and only the stored state changes.
  if (StandbyStateGet()) return 0;
  First f;
  f(QueueWrite(0x12, arcWord));
  f(Trigger());
  return f.status;
}

int CAutoFocusAD5844::EnableAFRingingControlSet(uint8_t v) {
  arcEnabled = v != 0;
  // Applies the last request under the new permission, so enabling restores ringing control only
  // if it had been asked for.
  return ARCOnOff(arcRequested);
}

int CAutoFocusAD5844::EnableAFRingingControlGet(uint8_t* on) {
  if (on) *on = arcEnabled ? 1 : 0;
  return 1;
}

// --- Focal length --------------------------------------------------------------

int CAutoFocusAD5844::GetNominalEFL() {
  // A recorded focal length wins. The fallbacks are mm x 65536: 409600 is 6.25 mm, 432537 about
  // 6.6 mm and 278528 is 4.25 mm.
  if (aps.EFL != 0) return aps.EFL;
  switch (aps.cameraModule) {
    case 54:
      return 409600;
    case 36:
      return 432537;
    default:
      return 278528;
  }
}

void CAutoFocusAD5844::GetHyperFocalObjectDistance(int efl, float* c, int* h) {
  float const coc = aps.cameraModule == 54 ? 0.004f : aps.cameraModule == 36 ? 0.0048f : 0.00504f;
  if (c) *c = coc;
  if (h) {
    // Hyperfocal distance f + f x f / c in mm, brought to cm, cut to a whole number and scaled by
    // 256. For 4.25 mm and 0.00504 mm it is 3588 mm, so 358 and an output of 91648.
    double const f = efl / 65536.0;
    *h = Sat(std::trunc((f + f * f / coc) * 0.1) * 256.0);
  }
}

void CAutoFocusAD5844::UseNominalEFL() {
  // The focus offset follows from the focal length: worked out again.
  aps.EFL = 0x40000;
  APSGetFocusOffset();
}

// Sorts module ids into two families, with 0 for ids in neither. In updateAFDACLimits only family
// 1 gets the special macro margin.
int CAutoFocusAD5844::Group() const {
  switch (aps.cameraModule) {
    case 13: case 23: case 25: case 35: case 44: case 49: case 57: case 88:
      return 1;
    case 14: case 24: case 26: case 36: case 54: case 60: case 63:
      return 2;
    default:
      return 0;
  }
}

// --- Bias ----------------------------------------------------------------------

int CAutoFocusAD5844::BiasSet(uint16_t bits, bool* flag) {
  // Once a bias is on, further requests return without bus traffic. The bits are added to the word
  // just read, so the other bias and the remaining control bits keep their state.
  if (*flag) return 0;
  uint16_t v = 0;
  // A control word that cannot be read is not written back.
  if (int const s = ReadNow(0x02, &v)) return s;
  First f;
  f(QueueWrite(0x02, static_cast<uint16_t>(v | bits)));
  *flag = true;
  f(Trigger());
  return f.status;
}

// The argument is not evaluated: either value turns the bias on. The same holds for SetOISBias.
void CAutoFocusAD5844::SetAPSBias(bool) { BiasSet(0x0120, &apsBias); }
void CAutoFocusAD5844::SetOISBias(bool) { BiasSet(0x0090, &oisBias); }

int CAutoFocusAD5844::Info() const {
  int n = CAutoFocusDevice::Info();
  tOutputter const out = Outputter();
  // A kernel tick goes before each line here, to pace the output.
  KS_delay(0, 1);
  n += out("  minHWPos = %u, maxHWPos = %u, maxHWPosLimited = %u\n", minPosition, maxPosition, maxHWPosLimited);
  KS_delay(0, 1);
  n += out("  deltaInf/deltaMac MAX = %u, %u\n", infMax, macMax);
  KS_delay(0, 1);
  n += out("  deltaInf/deltaMac actual = %u, %u\n", infGravity, macGravity);
  KS_delay(0, 1);
  n += out("  gravity Z = %f, override %u\n", static_cast<double>(gravityNow), gravityOverride);
  KS_delay(0, 1);
  n += out("  bEnableFocusDACLimiting = %u, macroLimitingMode = %u\n", dacLimitingOn ? 1u : 0u, macroLimitingMode);
  KS_delay(0, 1);
  n += out("  revision = 0x%04x, ARC word = 0x%04x\n", revision, arcWord);
  KS_delay(0, 1);
  n += out("  Top End-Stop = %d, Bottom End-Stop = %d\n", endStops.Top(), endStops.Bottom());
  // The position system's derived values.
  auto const line = [&](char const* format, auto... v) {
    KS_delay(0, 1);
    n += out(format, v...);
  };
  line("  neutral pos = %d, gravity sag = %d, gravity sag in codes = %f\n", neutralPos, gravitySag, gravitySagCodes);
  line("  dual height N = %d, dual height M = %d\n", dualHeightN, dualHeightM);
  line("  aps_vcm_d0_Delta..d3 = %e, %e, %e, %e\n", d[0], d[1], d[2], d[3]);
  line("  linearBottom = %d, linearTop = %d, linearGCOLBottom = %d, linearGCOLTop = %d\n", linearBottom, linearTop,
       linearGcolBottom, linearGcolTop);
  line("  m_zInfDown = %d, m_zMacroUp = %d\n", zInfDown, zMacroUp);
  line("  linear_zAPS_BottomLin = %d, linear_zAPS_TopLin = %d\n", range.apsBottom, range.apsTop);
  line("  linear_zLin_BottomLin = %d, linear_zLin_TopLin = %d\n", range.linBottom, range.linTop);
  line("  bottomEndStop in zeLin = %d, m_TopStopZLinFaceUp = %d\n", range.bottomStopLin, range.topStopLin);
  line("  m_bottomZLinFaceDown = %d, m_bottomZLinFaceUp = %d, Bottom endstop = %d\n", bottomZLinFaceDown,
       bottomZLinFaceUp, bottomEndstopZ);
  line("  Hybrid z: botAPS = %f, botC0 = %f, botC1 = %f\n", range.hybridBottom, range.hybridBottomC0,
       range.hybridBottomC1);
  line("  Hybrid z: topAPS = %f, topC0 = %f, topC1 = %f\n", range.hybridTop, range.hybridTopC0, range.hybridTopC1);
  line("  linear range scale bottom/top = %f, %f\n", range.bottomScale, range.topScale);
  line("  focusOffset = %d, PFLOffsetNVM from NVM = %d, Infinity focus position = %d\n", focusOffset, pflOffsetNvm,
       infinityFocus);
  line("  z_offset = %d (new focus offset %s), PFL_Correction from sys = %d\n", zOffset, newFocusOffset ? "YES" : "NO",
       pflCorrection);
  line("  sysconfig->offset_W = %d, sysconfig->offset_E = %d, sysconfig->sensor_temp = %f (APS RAW offset %s)\n", recalW,
       recalE, static_cast<double>(recalT), rawOffsetInUse ? "YES" : "NO");
  line("  endstop offset = %f, sysCfg offset = %f, OE = %f, BESC = %f\n", endstopOffset, sysCfgOffset, offsetEstimate,
       besc);
  line("  use Hybrid Z feedback = %u, gain adaptation = %u, sensor polarity = %u\n", hybridFeedback ? 1u : 0u,
       gainAdaptation ? 1u : 0u, sensorPolarity ? 1u : 0u);
  return n;
}
