// Channel commands of groups 0x06 and 0x07: the torch, flash and status
// LEDs and the projector (the capture), the focus actuator (the capture,
// the focus filter, the lens controller), optical stabilisation and lens
// position sensing (the lens controller) and the lens calibrations, with
// the lens-module rails a calibration needs. Offsets are the record's; the
// payload starts at 12. Each case moves its values between the payload and
// one or two operations and answers their status.
//
// Checks before anything is called: an OIS id on a channel without OIS, a
// position-sensing id without its capability, a lens-controller id without
// a lens controller, a mode out of range answer 0xFFFFFFFF.
#include <cstring>
#include <initializer_list>

#include "camera/channel_commands.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/focus_ports.h"
#include "camera/ic_base.h"
#include "camera/lens_ports.h"
#include "yomble/logger.h"

using namespace channel_commands;

// The macro puts the source file and `__LINE__` in front of the caller's format string. `__LINE__`
// has to expand where the error is raised, so turning this into a function would make every line
// report the same place.
#define CMD_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

// Where the cases go. The lens controller takes an operation by its number
// (`eLCOp`, camera/lens_ports.h; the port's servers log it by its name in
// `kLCOpNames`) with its integer arguments, or one calibration record, and
// answers up to its values; a channel without a lens controller refuses
// the call (kRefused, with an error line naming the command). The capture
// takes its calls by name (`CICBase::Call`, camera/ic_base.h), and the
// focus filter its property writes through the channel's focus port. Every
// call is waited for (kWait) until its component has taken it.
//
// The error lines ("ERR: file, line: ...") name a mode or value out of
// range at debug level 10 and up; at any level a part the channel lacks
// (no lens controller, no focus filter), a torch colour mode refused and a
// focus calibration shift past 15.

namespace {

// As an unsigned 32-bit status, -1 is the 0xFFFFFFFF the host sees. Cases that can fall through
// without calling anything start their status at this value, so an untaken branch answers a
// refusal and not success.
constexpr int kRefused = -1;
constexpr int kWait = -1;

// Signed payload values go through this and not plain Rd16, because the operations take int32_t
// arguments. The bytes of 0xFF80 must arrive as -128; Rd16 alone would hand on 65408.
int16_t S16(uint8_t const* p) { return static_cast<int16_t>(Rd16(p)); }
int32_t S32(uint8_t const* p) { return static_cast<int32_t>(Rd32(p)); }
// Converts a fixed-point value with eight fraction bits for the log lines: 384 prints as 1.5 and
// -128 as -0.5. The components themselves get the raw integer, so a change here alters what is
// logged and not what is sent.
double Q8(int32_t v) { return v / 256.0; }

// An error line for a value out of range, at debug level 10 and up.
void Invalid(sChannelCommand const& m, char const* what, uint32_t value) {
  // This only logs; the caller decides what an out-of-range value leads to. The run mode and boost
  // setters refuse it, while ClampingSet and CorrectionScheme go on with 0. Below level 10 the
  // host's status is the one sign of a refusal.
  if (m.msc->debugLevel >= 10) CMD_ERR("Invalid %s  0x%08x\n", what, value);
}

// Returns null after printing the error line, so a caller needs just the null test and prints
// nothing of its own. Code that wants to know whether a lens controller exists without logging a
// second line tests `m.msc->lensController` directly, as LensWords does.
CLensControllerPort* Lens(sChannelCommand const& m) {
  if (!m.msc->lensController)
    CMD_ERR("[%s] CH = 0x%lx CMD = %#04x: no lens controller\n", m.msc->Name(), m.c,
            static_cast<unsigned>(Rd16(m.q + 4)));
  // The id at +4 in the line above tells which command met the missing part, since many cases
  // share this helper.
  return m.msc->lensController;
}
// The argument list lives until the end of the calling expression, which is long enough because
// the call takes `begin()` and the size and the list is not kept here. On a refusal `out` is not
// written, so callers set their output words to zero first.
int LensCall(sChannelCommand const& m, eLCOp op, std::initializer_list<int32_t> args, uint32_t* out = nullptr,
             unsigned outCount = 0) {
  CLensControllerPort* lens = Lens(m);
  // The count handed on comes from the list itself, so adding an argument at a call site needs no
  // second change. An operation with no arguments passes `{}`, which gives a count of 0.
  return lens ? lens->Call(m.c, op, args.begin(), static_cast<unsigned>(args.size()), out, outCount) : kRefused;
}
// Unlike LensCall, this needs no lens controller, so the LED and most focus actuator cases work on
// a channel without one. The operation is a plain string: a misspelled name still compiles, so
// copy names with care.
int Capture(sChannelCommand const& m, char const* op, std::initializer_list<int32_t> args, uint32_t* out = nullptr,
            unsigned outCount = 0) {
  return CICBase::Call(m.c, op, args.begin(), static_cast<unsigned>(args.size()), out, outCount);
}

// The capabilities each id needs.
bool HasAps(sChannelCommand const& m) { return m.r->commands.apsCapA || m.r->commands.apsCapB; }

// LEDs and projector. The torch and projector switches tell the focus
// filter (property 0x749) when it has one; that write's status is not
// used.
int TorchAndFocus(sChannelCommand& m, bool on) {
  // The off records are 12 bytes long and carry no payload, so +12 may be read only when switching
  // on. This is why the two directions are separate calls and not one call with a zero level.
  int const status = on ? Capture(m, "LEDTorchSet", {S32(m.q + 12)}) : Capture(m, "LEDTurnOff", {});
  // The focus filter is told after the capture has been called, and even when that call failed.
  // The answer to the host stays the capture's status.
  if (m.r->afFilter) m.r->afFilter->PropertyWrite(m.c, CAFFilterPort::kTorchOn, on, kWait);
  return status;
}
// The projector rows of the table share these two handlers with the torch rows, so a change made
// for the torch also reaches the projector.
int TorchOff(sChannelCommand& m) { return TorchAndFocus(m, false); }
int TorchOn(sChannelCommand& m) { return TorchAndFocus(m, true); }
// Three separate bytes from +12 to +14, each widened to its own argument; this is the reason for
// the odd record length of 15.
int Indicator(sChannelCommand& m) { return Capture(m, "LEDIndicatorSet", {m.q[12], m.q[13], m.q[14]}); }
int TorchManual(sChannelCommand& m) { return Capture(m, "LEDTorchManualSet", {Rd16(m.q + 12)}); }
// Modes 0-3; mode 2's value is the warm LED's share, at most 100 %. A
// mode past 3 or a share past 100 is refused and reaches nothing.
int ColorMode(sChannelCommand& m) {
  // The share limit applies to mode 2 alone. Mode 2 with 100 passes and with 101 is refused, while
  // mode 1 with 500 goes through, as its value is not checked here.
  uint16_t const mode = Rd16(m.q + 12), value = Rd16(m.q + 14);
  if (mode > 3 || (mode == 2 && value > 100)) {
    // This line is printed at any debug level, so it uses CMD_ERR directly and not Invalid, which
    // is silent below level 10.
    CMD_ERR("[%s] CH = 0x%lx: torch colour mode %u value %u refused\n", m.msc->Name(), m.c, mode, value);
    return kRefused;
  }
  return Capture(m, "LEDTorchColorModeSet", {mode, value});
}
int TorchCurrents(sChannelCommand& m) {
  // Starting from zeros means the reply holds 0 for a current the capture did not fill in. The
  // reply is written whatever the status, so the status tells whether the numbers count.
  uint32_t out[2] = {};
  int const status = Capture(m, "LEDTorchCurrentsGet", {}, out, 2);
  // The capture answers 32-bit words but the payload has two 16-bit fields, so the low halves are
  // kept. The trace masks with 0xFFFF to show the same numbers the host receives.
  Wr16(m.q + 12, static_cast<uint16_t>(out[0]));
  Wr16(m.q + 14, static_cast<uint16_t>(out[1]));
  Trace(m, status, true, "   LED Torch Currents Get [%d, %d]", static_cast<int>(out[0] & 0xFFFF),
        static_cast<int>(out[1] & 0xFFFF));
  return status;
}
int NtcStatus(sChannelCommand& m) {
  uint32_t s = 0;
  int const status = Capture(m, "StrobeNTCStatusGet", {}, &s, 1);
  // Only the low byte of the answer fits the 13-byte record. The trace reads the byte back from
  // the payload, so it shows what the host gets.
  m.q[12] = static_cast<uint8_t>(s);
  Trace(m, status, true, "   Strobe NTC status Get [%d]", static_cast<int>(m.q[12]));
  return status;
}
int NtcEnable(sChannelCommand& m) {
  int const status = Capture(m, "StrobeNTCStatusGetEnable", {m.q[12]});
  Trace(m, status, true, "   Strobe NTC status Enabled [%d]", static_cast<int>(m.q[12]));
  return status;
}
int StatusBrightnessSet(sChannelCommand& m) { return Capture(m, "StatusLEDBrightnessManSet", {Rd16(m.q + 12)}); }
int StatusBrightnessGet(sChannelCommand& m) {
  uint32_t v = 0;
  int const status = Capture(m, "StatusLEDBrightnessManGet", {}, &v, 1);
  Wr16(m.q + 12, static_cast<uint16_t>(v));
  return status;
}
int StatusDebug(sChannelCommand& m) {
  // The byte at +13 is padding that keeps the two 16-bit values on even offsets, and it is
  // skipped.
  return Capture(m, "StatusLEDDebugSet", {m.q[12], Rd16(m.q + 14), Rd16(m.q + 16)});
}
int SelectOn(sChannelCommand& m) { return Capture(m, "LEDFlashlightSelectSet", {S32(m.q + 12)}); }

// The projector's temperatures in the payload's order: t1, t2, t0, t4,
// t5, t3, t6.
int ProjectorTemperature(sChannelCommand& m) {
  // The array is filled in the capture's own order, t0 to t6, and is reordered when it is copied
  // to the payload.
  float t[7] = {};
  int const status = CICBase::ProjectorTemperatureGet(m.c, t);
  // Payload slot k takes t[kOrder[k]], in hundredths. Slot 2, at +20, therefore holds t0, and a
  // reading of 36.5 is sent as 3650.
  static constexpr int kOrder[7] = {1, 2, 0, 4, 5, 3, 6};
  for (int k = 0; k < 7; ++k) Wr32(m.q + 12 + 4 * k, static_cast<uint32_t>(Saturated(static_cast<double>(t[kOrder[k]]) * 100.0)));
  // The trace prints t0 to t6 in array order and unscaled, so its columns do not line up with the
  // words of the reply.
  Trace(m, status, true, " {%f, %f, %f, %f, %f, %f} %f,", static_cast<double>(t[0]), static_cast<double>(t[1]),
        static_cast<double>(t[2]), static_cast<double>(t[3]), static_cast<double>(t[4]), static_cast<double>(t[5]),
        static_cast<double>(t[6]));
  return status;
}
// The colour and luma parameter blocks: the record's bytes from the block
// on, handed with their size.
int ColorConfig(sChannelCommand& m) {
  int32_t const args[3] = {Rd16(m.q + 12), Rd16(m.q + 14), Rd16(m.q + 16)};
  // The block's size is what remains of the record after the three 16-bit values. A 50-byte record
  // hands over 32 bytes from +18, and one of exactly 18 bytes hands over a size of 0. The
  // subtraction is unsigned-sensitive, so the record must not be shorter than the 18 bytes its
  // table row gives.
  return CICBase::Call(m.c, "LEDColorConfigParamsSet", args, 3, nullptr, 0, m.q + 18, m.length - 18);
}
int LumaConfig(sChannelCommand& m) {
  int32_t const args[2] = {Rd16(m.q + 12), Rd16(m.q + 14)};
  // Same scheme as the colour block, with two leading values, so the block starts at +16 and the
  // table row's 16 bytes are the least it can work with.
  return CICBase::Call(m.c, "LEDLumaConfigParamsSet", args, 2, nullptr, 0, m.q + 16, m.length - 16);
}
// The LED currents: two u16 (the strobe override two u32).
struct sCurrent {
  uint16_t id;
  char const* operation;
};
// Each id here also needs a row in kLensCases that points to Current. With just one of the two
// entries the command either does not reach this table or is refused by it.
constexpr sCurrent kCurrents[] = {
    {CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET, "LEDPreFlashCurrentSet"},
    {CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET, "LEDMainFlashCurrentSet"},
    {CISP_CMD_CH_LED_TORCH_MAX_CURR_SET, "LEDTorchCurrentSet"},
    {CISP_CMD_CH_LED_FLASHLIGHT_MAX_CURR_SET, "LEDFlashlightCurrentSet"},
};
int Current(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  // The handler serves several ids, so it reads the id from the record again to find the
  // operation. An id without an entry falls out of the loop and is refused with nothing called.
  for (sCurrent const& k : kCurrents)
    if (k.id == id) return Capture(m, k.operation, {Rd16(m.q + 12), Rd16(m.q + 14)});
  return kRefused;
}
int StrobeOverride(sChannelCommand& m) {
  return Capture(m, "LEDTotalStrobeOverrideSet", {S32(m.q + 12), S32(m.q + 16)});
}
int DynamicVoltage(sChannelCommand& m) {
  int const status = LensCall(m, kLCDynamicVoltageEnable, {m.q[12]});
  // Without a lens controller, Lens has already printed the error line, so the message about the
  // setting is left out.
  if (m.msc->lensController)
    Print(m, "[%s]  Enable Dynamic Voltage to [%d] %s\n", m.msc->Name(), static_cast<int>(m.q[12]), Failed(status));
  return status;
}
int DynamicMargin(sChannelCommand& m) {
  // The margin is signed with eight fraction bits: a payload of 0x0180 goes to the lens controller
  // as 384 and prints as 1.5.
  int16_t const margin = S16(m.q + 12);
  int const status = LensCall(m, kLCDynamicVoltageMarginSet, {margin});
  if (m.msc->lensController)
    Print(m, "[%s]  Set Dynamic Voltage Margin to  [%f] %s\n", m.msc->Name(), Q8(margin), Failed(status));
  return status;
}

// The focus actuator.
int FocusLimitsSet(sChannelCommand& m) {
  int const status = Capture(m, "FocusLimitsSet", {Rd16(m.q + 12), Rd16(m.q + 14)});
  Trace(m, status, true, "   Focus Limit Set [%u, %u]", static_cast<unsigned>(Rd16(m.q + 12)),
        static_cast<unsigned>(Rd16(m.q + 14)));
  return status;
}
int FocusLimitsGet(sChannelCommand& m) {
  sCICFocusConfig config;
  // Limits, step size, position and DAC position all come from this one capture record; each
  // getter reads the whole record and copies its own fields.
  int const status = CICBase::FocusConfigGet(m.c, &config);
  Wr16(m.q + 12, config.lowerLimit);
  Wr16(m.q + 14, config.upperLimit);
  return status;
}
// A focus position: to the capture and the lens controller, or to the
// focus filter after the group focus flag.
int FocusPositionSet(sChannelCommand& m) {
  uint8_t const position = m.q[12];
  uint32_t const value = Rd32(m.q + 16);
  // Two paths below can end without a call, a missing lens controller and a missing focus filter.
  // Both keep this initial refusal, and the trace at the end still records the attempt.
  int status = kRefused;
  if (m.msc->focusViaCapture) {
    // The lens controller is looked up before the capture is called. If it were looked up
    // afterwards, a channel without one would move the capture's position and then report a
    // refusal.
    if (CLensControllerPort* lens = Lens(m)) {
      status = Capture(m, "FocusPositionSet", {static_cast<int32_t>(value), position});
      int32_t const args[2] = {static_cast<int32_t>(value), position};
      // Both parts are called even when the first fails. ORing makes the result 0 only if both
      // succeeded, but two different codes mix (1 and 2 give 3), so a non-zero result means
      // failure and not a particular cause.
      status |= lens->Call(m.c, kLCFocusPositionSet, args, 2, nullptr, 0);
    }
  } else if (!m.r->afFilter) {
    CMD_ERR("[%s] CH = 0x%lx: the channel has no focus filter\n", m.msc->Name(), m.c);
  } else {
    uint32_t flag = 0;
    // The same choice as GroupFlag in commands_focus.cc: bit 31 of the command word wins, then the
    // controller's group mode when synchronisation is on, else 0. Keep the two in step when
    // changing either.
    if (m.word >> 31) flag = 1;
    else if (m.msc->msSyncEnabled) flag = CChannelCommands::GroupCommandMode(m.msc) ? 1 : 0;
    // The flag has to be written before the position, because the position set is the step it
    // applies to. Its status is not used, so a failed flag write does not stop the move.
    m.r->afFilter->PropertyWrite(m.word & 0xFFFF, CAFFilterPort::kGroupFocusFlag, flag, kWait);
    status = m.r->afFilter->ManualPositionSet(m.c, value, position, true);
  }
  Trace(m, status, true, "   AF Focus Position Set [%u]", static_cast<unsigned>(position));
  return status;
}
int FocusPositionGet(sChannelCommand& m) {
  sCICFocusConfig config;
  int const status = CICBase::FocusConfigGet(m.c, &config);
  // The payload has one byte for the position, so the low byte is sent. The focus group's getter
  // in commands_focus.cc does the same.
  m.q[12] = static_cast<uint8_t>(config.position);
  Trace(m, status, true, "   AF Focus Position Get [%u]", static_cast<unsigned>(m.q[12]));
  return status;
}
int StepSizeSet(sChannelCommand& m) {
  int const status = Capture(m, "FocusStepSizeSet", {m.q[12]});
  Trace(m, status, true, "   Focus Step size Set [%u]", static_cast<unsigned>(m.q[12]));
  return status;
}
int StepSizeGet(sChannelCommand& m) {
  sCICFocusConfig config;
  int const status = CICBase::FocusConfigGet(m.c, &config);
  m.q[12] = static_cast<uint8_t>(config.stepSize);
  Trace(m, status, true, "   Focus Step size Get [%u]", static_cast<unsigned>(m.q[12]));
  return status;
}
// The native range shifted by the host's calibration bits (at most 15).
int CalBitShift(sChannelCommand& m) {
  // The lower and upper limits have separate shifts, at +12 and +13. One shift past 15 refuses the
  // whole command, so the limits are not changed by halves.
  uint8_t const s0 = m.q[12], s1 = m.q[13];
  if (s0 > 15 || s1 > 15) {
    CMD_ERR("[%s] CH = 0x%lx: focus calibration shift %u / %u past 15\n", m.msc->Name(), m.c, s0, s1);
    return kRefused;
  }
  // The shift is done in 32 bits and the result cut to 16: 100 shifted by 4 gives 1600, while
  // 0x1234 shifted by 4 gives 0x12340 and is sent as 0x2340. The stored native limits are read and
  // not changed here, so the shift starts from them and not from an earlier result.
  uint32_t const lower = (uint32_t{m.r->commands.nativeFocusMin} << s0) & 0xFFFF;
  uint32_t const upper = (uint32_t{m.r->commands.nativeFocusMax} << s1) & 0xFFFF;
  return Capture(m, "NativeFocusLimitsSet", {static_cast<int32_t>(lower), static_cast<int32_t>(upper)});
}
int DacLimiting(sChannelCommand& m) {
  // The capture gets 0 or 1 while the trace prints the host's byte, so a payload of 5 enables
  // limiting and is logged as 5.
  int const status = Capture(m, "FocusDACLimitingEnable", {m.q[12] != 0});
  Trace(m, status, true, "   Focus DAC Limiting Enable [%u]", static_cast<unsigned>(m.q[12]));
  return status;
}
int DacPosition(sChannelCommand& m) {
  sCICFocusConfig config;
  int const status = CICBase::FocusConfigGet(m.c, &config);
  Wr16(m.q + 12, config.dacPosition);
  return status;
}
int FocusEnable(sChannelCommand& m) {
  uint16_t const enable = Rd16(m.q + 12), value = Rd16(m.q + 14);
  uint32_t result = 0;
  // There are two separate answers here. The status tells whether the call worked; the result word
  // goes to the host at +16, and a non-zero one is logged as "Not Supported" even when the status
  // is 0.
  int const status = Capture(m, "FocusEnable", {enable != 0, value}, &result, 1);
  Wr32(m.q + 16, result);
  Trace(m, status, true, "   Focus Enable [%u, %u  %u] %s", static_cast<unsigned>(enable), static_cast<unsigned>(value),
        result, result ? "Not Supported" : "");
  return status;
}
int GravityZ(sChannelCommand& m) {
  // As in FocusPositionSet, the lens controller is checked first, so the capture does not take an
  // override that its partner cannot follow.
  CLensControllerPort* lens = Lens(m);
  if (!lens) return kRefused;
  uint8_t const enable = m.q[12];
  int16_t const z = S16(m.q + 14);
  int status = Capture(m, "FocusGravityZOverride", {enable != 0, z});
  // The capture got the enable as 0 or 1, but the lens controller gets the host's byte as it came:
  // a payload of 2 arrives as 1 there and as 2 here.
  int32_t const args[2] = {enable, z};
  status |= lens->Call(m.c, kLCFocusGravityZOverride, args, 2, nullptr, 0);
  Trace(m, status, true, "   Focus Gravity Z Override [%u %d]", static_cast<unsigned>(enable), static_cast<int>(z));
  return status;
}
int NativeLimitsSet(sChannelCommand& m) {
  int const status = Capture(m, "NativeFocusLimitsSet", {Rd16(m.q + 12), Rd16(m.q + 14)});
  Trace(m, status, true, "   Native Focus Limit Set [%u, %u]", static_cast<unsigned>(Rd16(m.q + 12)),
        static_cast<unsigned>(Rd16(m.q + 14)));
  return status;
}
int NativeLimitsGet(sChannelCommand& m) {
  uint32_t out[3] = {};
  int const status = Capture(m, "NativeFocusLimitsGet", {}, out, 3);
  // Lower limit, upper limit and the bit count go to +12, +14 and +16, which is why this record is
  // two bytes longer than the setter's.
  for (int k = 0; k < 3; ++k) Wr16(m.q + 12 + 2 * k, static_cast<uint16_t>(out[k]));
  Trace(m, status, true, "   Native Focus Limit Get [%u, %u  %u bits]", out[0] & 0xFFFF, out[1] & 0xFFFF,
        out[2] & 0xFFFF);
  return status;
}
int RingingSet(sChannelCommand& m) { return LensCall(m, kLCEnableAFRingingControlSet, {m.q[12]}); }
int RingingGet(sChannelCommand& m) {
  uint32_t v = 0;
  int const status = LensCall(m, kLCEnableAFRingingControlGet, {}, &v, 1);
  // Without a lens controller the host's byte stays as it was sent; the refusal is in the status.
  if (m.msc->lensController) m.q[12] = static_cast<uint8_t>(v);
  return status;
}

// Stabilisation: every id needs the channel's OIS actuator (else
// 0xFFFFFFFF, no line).
int OisPositionSet(sChannelCommand& m) {
  if (!m.r->commands.hasOis) return kRefused;
  int32_t const x = S32(m.q + 12), y = S32(m.q + 16);
  int const status = LensCall(m, kLCOisPositionSet, {x, y});
  Trace(m, status, true, "   OIS POS SET [%f, %f]", Q8(x), Q8(y));
  return status;
}
// A getter of the lens controller copying `count` u32 from +12; `map`
// (when given) turns the first value into what the host is told.
int LensWords(sChannelCommand& m, eLCOp op, unsigned count, uint32_t (*map)(uint32_t) = nullptr) {
  // The array holds the most values the port can answer, so `count` must not exceed kMaxValues;
  // the largest used here is the 9 words of the APS position. Zeroing it keeps unfilled words at 0
  // in the reply.
  uint32_t out[CLensControllerPort::kMaxValues] = {};
  int const status = LensCall(m, op, {}, out, count);
  // LensCall has already refused and logged, so the payload is left as the host sent it. With a
  // lens controller the words are copied whatever the status.
  if (!m.msc->lensController) return status;
  // Mapping happens before the copy and touches the first word alone, so a map suits getters whose
  // first value is a mode.
  if (map) out[0] = map(out[0]);
  for (unsigned k = 0; k < count; ++k) Wr32(m.q + 12 + 4 * k, out[k]);
  return status;
}
int OisPositionGet(sChannelCommand& m) {
  return m.r->commands.hasOis ? LensWords(m, kLCOisPositionGet, 3) : kRefused;
}
int OisRunModeSet(sChannelCommand& m) {
  if (!m.r->commands.hasOis) return kRefused;
  uint32_t const mode = Rd32(m.q + 12);
  int status = kRefused;
  // The mode is read unsigned, so a host value of -1 counts as 0xFFFFFFFF and is refused along
  // with 10 and up. Modes 0 to 9 go on, and the trace follows in both cases.
  if (mode >= 10) Invalid(m, "OIS mode", mode);
  else status = LensCall(m, kLCOisRunModeSet, {static_cast<int32_t>(mode)});
  Trace(m, status, true, "  Set OIS run mode [%u]", mode);
  return status;
}
int OisTemperature(sChannelCommand& m) {
  if (!m.r->commands.hasOis) return kRefused;
  uint32_t v = 0;
  int const status = LensCall(m, kLCOisTemperatureGet, {}, &v, 1);
  // The lens controller answers a 32-bit word, and its low half is what fits the 14-byte record.
  if (m.msc->lensController) Wr16(m.q + 12, static_cast<uint16_t>(v));
  return status;
}
int OisStatus(sChannelCommand& m) {
  if (!m.r->commands.hasOis) return kRefused;
  uint32_t s = 0;
  // The status comes from the capture, unlike the other stabilisation getters nearby that ask the
  // lens controller, so it works without one.
  int const status = Capture(m, "OisStatusGet", {}, &s, 1);
  Wr32(m.q + 12, s);
  return status;
}
// These maps give the host 0 for a value outside the known modes, so it need not handle unknown
// ones. RunMode keeps 1 to 9: 9 stays 9, and 12 becomes 0.
uint32_t RunMode(uint32_t v) { return v >= 1 && v <= 9 ? v : 0; }
// Differs from RunMode in one value: 8 can be requested but is reported as 0 when asked for as the
// mode in use, while 9 passes.
uint32_t InUse(uint32_t v) { return (v >= 1 && v <= 7) || v == 9 ? v : 0; }
uint32_t BoostOn(uint32_t v) { return v == 1 ? 1 : 0; }
uint32_t Clamping(uint32_t v) { return v == 1 || v == 2 ? v : 0; }
int OisRunModeGet(sChannelCommand& m) {
  return m.r->commands.hasOis ? LensWords(m, kLCOisRunModeGet, 1, RunMode) : kRefused;
}
// The ABWC parameters: six capture properties from 0x510; the statuses
// ORed.
int AbwcSet(sChannelCommand& m) {
  if (!m.r->commands.hasOis) return kRefused;
  int status = 0;
  // Word i at +12 + 4 * i belongs to property 0x510 + i, so the last, 0x515, comes from +32 and
  // the record ends at 36. A failing write does not stop the later ones; the OR keeps the failure
  // in the answer.
  for (uint32_t i = 0; i < 6; ++i) status |= CICBase::PropertyWrite(m.c, 0x510 + i, Rd32(m.q + 12 + 4 * i));
  return status;
}
int AbwcGet(sChannelCommand& m) {
  if (!m.r->commands.hasOis) return kRefused;
  int status = 0;
  for (uint32_t i = 0; i < 6; ++i) {
    // Declared inside the loop so that each read starts from 0; a read that leaves it alone then
    // sends 0 and not the value of the property before it.
    uint32_t v = 0;
    status |= CICBase::PropertyRead(m.c, 0x510 + i, &v);
    Wr32(m.q + 12 + 4 * i, v);
  }
  return status;
}
int OisActuatorSet(sChannelCommand& m) {
  // Both drive values are signed and are sign-extended on the way; reading them with Rd16 would
  // turn small negative values into large positive ones.
  return m.r->commands.hasOis ? LensCall(m, kLCOisActuatorSet, {S16(m.q + 12), S16(m.q + 14)}) : kRefused;
}
int OisBoost(sChannelCommand& m) {
  if (!m.r->commands.hasOis) return kRefused;
  uint32_t const mode = Rd32(m.q + 12);
  int status = kRefused;
  if (mode > 1) Invalid(m, "OIS boost mode", mode);
  else status = LensCall(m, kLCOisBoostModeSet, {static_cast<int32_t>(mode)});
  Trace(m, status, true, "  Set OIS boost mode [%u]", mode);
  return status;
}
int OisBoostGet(sChannelCommand& m) {
  return m.r->commands.hasOis ? LensWords(m, kLCOisBoostModeGet, 1, BoostOn) : kRefused;
}
int OisEndstop(sChannelCommand& m) {
  return m.r->commands.hasOis ? LensWords(m, kLCOisEndstopGet, 4) : kRefused;
}
int OisPreviewLimit(sChannelCommand& m) {
  return m.r->commands.hasOis ? LensCall(m, kLCOisActivePreviewLimit, {S32(m.q + 12)}) : kRefused;
}
int OisActuatorGet(sChannelCommand& m) {
  if (!m.r->commands.hasOis) return kRefused;
  uint32_t out[2] = {};
  int const status = LensCall(m, kLCOisActuatorGet, {}, out, 2);
  if (!m.msc->lensController) return status;
  // Keeping the low 16 bits preserves small negative values: 0xFFFFFF80 is sent as 0xFF80, which
  // read as a signed 16-bit value is again -128.
  Wr16(m.q + 12, static_cast<uint16_t>(out[0]));
  Wr16(m.q + 14, static_cast<uint16_t>(out[1]));
  return status;
}
int OisContactStop(sChannelCommand& m) {
  if (!m.r->commands.hasOis) return kRefused;
  CLensControllerPort* lens = Lens(m);
  // This goes through a property write and not a numbered operation, so LensCall does not fit and
  // the null test is made here.
  return lens ? lens->PropertyWrite(m.c, 0x524, Rd32(m.q + 12)) : kRefused;
}
int OisAfe(sChannelCommand& m) {
  if (!m.r->commands.hasOis) return kRefused;
  int const status = LensCall(m, kLCOisAFEOn, {m.q[12]});
  Trace(m, status, true, "   Set OIS AFE mode  [%s]", m.q[12] ? "ON" : "OFF");
  return status;
}

// Lens position sensing: APS ids need either capability, APS-A ids the
// first (else 0xFFFFFFFF, no line).
int ApsPositionSet(sChannelCommand& m) {
  if (!HasAps(m)) return kRefused;
  int32_t const p = S32(m.q + 12);
  int const status = LensCall(m, kLCApsPositionSet, {p});
  Trace(m, status, true, "   APS POS SET [%f]", Q8(p));
  return status;
}
int ApsPositionGet(sChannelCommand& m) { return HasAps(m) ? LensWords(m, kLCApsPositionGet, 9) : kRefused; }
int ApsDistanceSet(sChannelCommand& m) {
  if (!HasAps(m)) return kRefused;
  int32_t const d = S32(m.q + 12);
  int const status = LensCall(m, kLCApsDistanceSet, {d});
  Trace(m, status, true, "   APS DIS SET [%f]", Q8(d));
  return status;
}
int ApsDistanceGet(sChannelCommand& m) { return HasAps(m) ? LensWords(m, kLCApsDistanceGet, 2) : kRefused; }
// The run mode: with the first capability modes 0..9; with only the
// second the modes of 0x149 (0, 3, 6, 8). Without a lens controller an
// accepted mode does nothing.
int ApsRunModeSet(sChannelCommand& m) {
  if (!HasAps(m)) return kRefused;
  uint32_t const mode = Rd32(m.q + 12);
  // `mode < 10` comes before the shift because shifting a 32-bit value by 32 or more is undefined.
  // Mode 6 leaves 0x149 >> 6 = 5, whose low bit is set, so it is accepted; mode 5 leaves 10, whose
  // low bit is clear, so it is refused.
  bool const ok = m.r->commands.apsCapA ? mode < 10 : mode < 10 && ((0x149u >> mode) & 1);
  if (!ok) {
    Invalid(m, "APS mode", mode);
    return kRefused;
  }
  // The mode check stands above this line, so a bad mode is refused even without a lens
  // controller. Returning here also avoids LensCall, which would refuse the command and print an
  // error line.
  if (!m.msc->lensController) return 0;
  int const status = LensCall(m, kLCApsRunModeSet, {static_cast<int32_t>(mode)});
  Trace(m, status, true, "  Set APS run mode [%u]", mode);
  return status;
}
int ApsRunModeGet(sChannelCommand& m) {
  if (!HasAps(m)) return kRefused;
  int const status = LensWords(m, kLCApsRunModeGet, 1, RunMode);
  // The log reads the mode back from the payload, after mapping, so it shows the number the host
  // gets. Without a lens controller the payload is unchanged and the log shows the host's own
  // word.
  CLogger::Log("CISP_CMD_CH_APS_RUN_MODE_GET ch %zu modeRequested %d\n", static_cast<size_t>(m.c),
               static_cast<int>(Rd32(m.q + 12)));
  return status;
}
int ApsRunModeInUse(sChannelCommand& m) {
  if (!HasAps(m)) return kRefused;
  int const status = LensWords(m, kLCApsRunModeInUseGet, 1, InUse);
  CLogger::Log("CISP_CMD_CH_APS_RUN_MODE_INUSE_GET ch %zu modeInUse %d\n", static_cast<size_t>(m.c),
               static_cast<int>(Rd32(m.q + 12)));
  return status;
}
// Answers success without reading the record or calling anything, for an id that is accepted and
// has no effect here.
int Accepted(sChannelCommand&) { return 0; }
int ApsFocusOffset(sChannelCommand& m) {
  if (!HasAps(m)) return kRefused;
  // The offset is a signed word with eight fraction bits; the byte at +16 is passed on as a flag
  // without being reduced to 0 or 1.
  int32_t const offset = S32(m.q + 12);
  int const status = LensCall(m, kLCApsFocusOffsetOverwrite, {offset, m.q[16]});
  Trace(m, status, true, "   Overwrite Focus Offset with [%f] with flag %d", Q8(offset), static_cast<int>(m.q[16]));
  return status;
}
int ApsEfl(sChannelCommand& m) { return HasAps(m) ? LensWords(m, kLCApsGetEFL, 1) : kRefused; }
int ApsActuatorSet(sChannelCommand& m) {
  return HasAps(m) ? LensCall(m, kLCApsActuatorSet, {S16(m.q + 12)}) : kRefused;
}
int ApsActuatorGet(sChannelCommand& m) {
  if (!HasAps(m)) return kRefused;
  uint32_t v = 0;
  int const status = LensCall(m, kLCApsActuatorGet, {}, &v, 1);
  if (m.msc->lensController) Wr16(m.q + 12, static_cast<uint16_t>(v));
  return status;
}
int ApsRawOffset(sChannelCommand& m) {
  if (!m.r->commands.apsCapA) return kRefused;
  // Five signed 16-bit values fill +12 to +21; +22 and +23 are padding so that the two words start
  // at +24. All seven go to the lens controller as raw integers, and only the trace shows c, d, f
  // and g divided by 256.
  int16_t const a = S16(m.q + 12), b = S16(m.q + 14), c = S16(m.q + 16), d = S16(m.q + 18), e = S16(m.q + 20);
  int32_t const f = S32(m.q + 24), g = S32(m.q + 28);
  int const status = LensCall(m, kLCApsRawOffset, {a, b, c, d, e, f, g});
  Trace(m, status, true, "   Set APS Raw Offset with [%d %d %f %f %d %f %f]", a, b, Q8(c), Q8(d), e, Q8(f), Q8(g));
  return status;
}
int PwmMode(sChannelCommand& m) {
  if (!m.r->commands.apsCapA) return kRefused;
  // The bytes are signed, so 0xFF is passed on and logged as -1 and not 255.
  int8_t const a = static_cast<int8_t>(m.q[12]), b = static_cast<int8_t>(m.q[13]);
  int const status = LensCall(m, kLCPWMModeSet, {a, b});
  Trace(m, status, true, "   Set PWM mode [%d %d]", a, b);
  return status;
}
int SearchLimits(sChannelCommand& m) {
  if (!HasAps(m)) return kRefused;
  int32_t const nearLimit = S32(m.q + 12), farLimit = S32(m.q + 16);
  int const status = LensCall(m, kLCAFSearchLimitsSet, {nearLimit, farLimit});
  Trace(m, status, true, "   Set closed loop AF search limit with [ %f %f]", Q8(static_cast<int32_t>(Rd32(m.q + 12))),
        Q8(static_cast<int32_t>(Rd32(m.q + 16))));
  return status;
}
int ApsAfe(sChannelCommand& m) {
  if (!m.r->commands.apsCapA) return kRefused;
  int const status = LensCall(m, kLCApsAFEOn, {m.q[12]});
  Trace(m, status, true, "   Set APS AFE mode [%s]", m.q[12] ? "ON" : "OFF");
  return status;
}
// Out-of-range clamping modes and correction schemes are logged and taken
// as 0.
int ClampingSet(sChannelCommand& m) {
  uint32_t mode = Rd32(m.q + 12);
  if (mode >= 3) {
    Invalid(m, "APS clamping mode", mode);
    // The replacement mode is really sent, so the answer is the lens call's status and not a
    // refusal: 2 is set as 2, 3 is set as 0.
    mode = 0;
  }
  return LensCall(m, kLCAPSClampingModeSet, {static_cast<int32_t>(mode)});
}
int ClampingGet(sChannelCommand& m) { return LensWords(m, kLCAPSClampingModeGet, 1, Clamping); }
int CorrectionScheme(sChannelCommand& m) {
  uint32_t scheme = Rd32(m.q + 12);
  if (scheme >= 5) {
    Invalid(m, "Offset correctins scheme", scheme);
    scheme = 0;
  }
  return LensCall(m, kLCApsOffsetCorrectionSchemeSet, {static_cast<int32_t>(scheme)});
}
int PflDacFit(sChannelCommand& m) { return LensWords(m, kLCPflDacFitGet, 3); }
// Lens-controller and capture properties of the host's byte or word.
struct sProperty {
  // `capture` chooses who takes the property, the capture or the lens controller; `word` chooses
  // whether the payload is a 32-bit word or one byte.
  uint16_t id;
  uint32_t property;
  bool capture, word;
};
constexpr sProperty kProperties[] = {
    {CISP_CMD_CH_APS_MODE_SWITCH_ENABLE_SET, 0x560, false, false},
    {CISP_CMD_CH_APS_OFFSET_CALCULATION_ENABLE_SET, 0x557, false, false},
    {CISP_CMD_CH_APS_OFFSET_CORRECTION_ENABLE_SET, 0x561, false, false},
    {CISP_CMD_CH_DAC_CLAMP_ENABLE_SET, 0x558, true, false},
    {CISP_CMD_CH_APS_OFFSET_MANUAL_SET, 0x559, true, true},
};
int Property(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  for (sProperty const& p : kProperties) {
    if (p.id != id) continue;
    // The width matters because the byte commands have 13-byte records: reading a word at +12
    // would run past their end.
    uint32_t const value = p.word ? Rd32(m.q + 12) : m.q[12];
    if (p.capture) return CICBase::PropertyWrite(m.c, p.property, value);
    CLensControllerPort* lens = Lens(m);
    // The lens controller is looked up only for the rows that need it, so the capture's properties
    // still work on a channel without one.
    return lens ? lens->PropertyWrite(m.c, p.property, value) : kRefused;
  }
  return kRefused;
}
int LensTemperature(sChannelCommand& m) {
  if (!m.r->commands.hasFocusActuator) return kRefused;
  return LensWords(m, kLCLensTemperatureGet, 1);
}

// The lens-module rails a calibration needs: those that were off are
// turned on for the call and off again afterwards (2 before 0); a rail
// that was on stays on. Without rails the call runs alone.
CRailsPort* Rails(sChannelCommand const& m) { return m.msc->rails; }

// A lens call with the rails of `need` (bit 0: rail 0, bit 2: rail 2) on
// around it where they were off (0 before 2 on, 2 before 0 off).
template <typename Call>
int WithRails(sChannelCommand const& m, uint8_t need, Call call) {
  // With no rails needed the port is not even looked at, and `rails` stays null. The loops stay
  // harmless then, because `turnedOn` is set only after the port was tested.
  CRailsPort* rails = need ? Rails(m) : nullptr;
  // Remembers which rails this call switched, so the end undoes exactly those. Index 1 is unused;
  // the array is indexed by rail number to keep both loops simple.
  bool turnedOn[3] = {};
  for (uint32_t rail : {0u, 2u})
    if (rails && (need >> rail) & 1 && !rails->IsPowerOn(m.c, rail)) {
      rails->TurnOnPower(m.c, rail);
      turnedOn[rail] = true;
    }
  // The call runs at once, between the two loops, so a lambda that captures locals by reference is
  // fine here. Its status is kept until the rails are off again.
  int const status = call();
  for (uint32_t rail : {2u, 0u})
    if (turnedOn[rail]) rails->TurnOffPower(m.c, rail);
  return status;
}

// The calibration records: the payload from +12 is the record's image
// except the padding bytes, which the commands leave as the host sent
// them.
struct sCalibration {
  // One row serves both directions: the record's id matches one of the two columns, and that match
  // picks the operation, the rails and the direction of the copy.
  uint16_t get, set;
  eLCOp getOp, setOp;
  uint8_t size;        // bytes from +12
  uint8_t railsGet, railsSet;  // bit 0: rail 0, bit 2: rail 2
  uint8_t gaps[2][2];  // [first, last] payload offsets not touched, 0 for none
};
// A need of 0x5 means rails 0 and 2, and 0x4 rail 2 alone, so reading the field calibration needs
// one rail more than setting it. The last row has a getter only; 0 and kLCOpCount just fill its
// set columns. A size above 120 would also need a larger buffer in Calibration.
constexpr sCalibration kCalibrations[] = {
    {CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION_SET, kLCApsFieldCalibration,
     kLCApsFieldCalibrationSet, 120, 0x5, 0x4, {{22, 23}, {70, 71}}},
    {CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION, CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION_SET, kLCVuskIdentCalibration,
     kLCVuskIdentCalibrationSet, 68, 0, 0, {}},
    {CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION_SET, kLCAfIdentCalibration,
     kLCAfIdentCalibrationSet, 64, 0, 0, {}},
    {CISP_CMD_CH_CAMERA_APS_VUSK_INTR_CALIBRATION, CISP_CMD_CH_CAMERA_APS_VUSK_INTR_CALIBRATION_SET,
     kLCApsVuskIntrCalibration, kLCApsVuskIntrCalibrationSet, 84, 0, 0, {}},
    {CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION, CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION_SET,
     kLCVuskEndStopCalibration, kLCVuskEndStopCalibrationSet, 60, 0x5, 0x5, {}},
    {CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET,
     kLCApsOffsetEstCalibrationGet, kLCApsOffsetEstCalibrationSet, 44, 0, 0, {{18, 19}, {0, 0}}},
    {CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET, 0, kLCApsStartupCalibrationGet, kLCOpCount, 60, 0, 0,
     {{15, 15}, {21, 23}}},
};
bool Gap(sCalibration const& k, uint32_t at) {
  // Payload offsets start at 12, so a first offset of 0 can mark an unused pair. Both ends belong
  // to the gap: {21, 23} covers three bytes.
  for (auto const& g : k.gaps)
    if (g[0] && at >= g[0] && at <= g[1]) return true;
  return false;
}
int Calibration(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  sCalibration const* k = nullptr;
  // The rows of kLensCases that lead here must have an entry in this table, because `k` is used
  // below without a null test.
  for (sCalibration const& c : kCalibrations)
    if (c.get == id || c.set == id) k = &c;
  CLensControllerPort* lens = Lens(m);
  if (!lens) return kRefused;
  bool const set = id == k->set;
  // Sized for the largest record, the 120-byte field calibration. When setting, padding bytes stay
  // 0 in this buffer and what the host sent in them is not passed on.
  uint8_t record[120] = {};
  if (set)
    for (uint32_t b = 0; b < k->size; ++b)
      if (!Gap(*k, 12 + b)) record[b] = m.q[12 + b];
  // The lens controller works on the local copy and not on the payload, which is what lets both
  // copy loops skip the gaps. For the field calibration, record bytes 10 and 11 are payload
  // offsets 22 and 23 and stay out.
  int const status = WithRails(m, set ? k->railsSet : k->railsGet,
                               [&] { return lens->Record(m.c, set ? k->setOp : k->getOp, record, k->size); });
  if (!set)
    for (uint32_t b = 0; b < k->size; ++b)
      if (!Gap(*k, 12 + b)) m.q[12 + b] = record[b];
  // A getter copies its bytes back whatever the status; bytes the lens controller did not fill are
  // 0.
  return status;
}

}  // namespace

// Stands outside the unnamed namespace so that other files can call it. The caller's buffer goes
// straight to the lens controller with no padding skipped, so it must hold `size` bytes until the
// call returns.
int LensRecalibration(sChannelCommand& m, uint8_t* data, uint32_t size) {
  CLensControllerPort* lens = Lens(m);
  if (!lens) return kRefused;
  // Needs both rails, like the endstop calibration, and leaves them as it found them.
  return WithRails(m, 0x5, [&] { return lens->Record(m.c, kLCApsReCalSet, data, size); });
}

// The number in each row is the end of the last fixed byte its handler touches, counted from the
// start of the record: three words from +12 give 24, one byte gives 13. A handler that starts
// reading or writing further on needs a larger number here; the colour and luma blocks add their
// variable part beyond it.
sChannelCommandCase const kLensCases[] = {
    {CISP_CMD_CH_LED_TORCH_OFF, 12, TorchOff},
    {CISP_CMD_CH_LED_TORCH_ON, 16, TorchOn},
    {CISP_CMD_CH_LED_TORCH_ON_INDICATOR, 15, Indicator},
    {CISP_CMD_CH_LED_TORCH_MANUAL_SET, 14, TorchManual},
    {CISP_CMD_CH_LED_TORCH_COLOR_MODE_SET, 16, ColorMode},
    {CISP_CMD_CH_LED_TORCH_CURRENTS_GET, 16, TorchCurrents},
    {CISP_CMD_CH_LED_NTC_STATUS_GET, 13, NtcStatus},
    {CISP_CMD_CH_LED_NTC_STATUS_ENABLE, 13, NtcEnable},
    {CISP_CMD_CH_PROJECTOR_ON, 16, TorchOn},
    {CISP_CMD_CH_PROJECTOR_OFF, 12, TorchOff},
    {CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_SET, 14, StatusBrightnessSet},
    {CISP_CMD_CH_STATUS_LED_MBRIGHTNESS_GET, 14, StatusBrightnessGet},
    {CISP_CMD_CH_STATUS_LED_DEBUG_SET, 18, StatusDebug},
    {CISP_CMD_CH_LED_SELECT_ON, 16, SelectOn},
    {CISP_CMD_CH_PROJECTOR_TEMPERATURE_GET, 40, ProjectorTemperature},
    {CISP_CMD_CH_LED_COLOR_CONFIG_PARAMS_SET, 18, ColorConfig},
    {CISP_CMD_CH_LED_LUMA_CONFIG_PARAMS_SET, 16, LumaConfig},
    {CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET, 16, Current},
    {CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET, 16, Current},
    {CISP_CMD_CH_LED_TORCH_MAX_CURR_SET, 16, Current},
    {CISP_CMD_CH_LED_TOTAL_STROBE_OVERRIDE_SET, 20, StrobeOverride},
    {CISP_CMD_CH_LED_FLASHLIGHT_MAX_CURR_SET, 16, Current},
    {CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_ENABLE, 13, DynamicVoltage},
    {CISP_CMD_CH_LC_DYNAMIC_VOLTAGE_MARGIN_SET, 14, DynamicMargin},
    {CISP_CMD_CH_FOCUS_LIMITS_SET, 16, FocusLimitsSet},
    {CISP_CMD_CH_FOCUS_LIMITS_GET, 16, FocusLimitsGet},
    {CISP_CMD_CH_FOCUS_POSITION_SET, 20, FocusPositionSet},
    {CISP_CMD_CH_FOCUS_POSITION_GET, 13, FocusPositionGet},
    {CISP_CMD_CH_FOCUS_STEP_SIZE_SET, 13, StepSizeSet},
    {CISP_CMD_CH_FOCUS_STEP_SIZE_GET, 13, StepSizeGet},
    {CISP_CMD_CH_FOCUS_CAL_BITSHIFT_SET, 14, CalBitShift},
    {CISP_CMD_CH_FOCUS_DAC_LIMITING_ENABLE, 13, DacLimiting},
    {CISP_CMD_CH_FOCUS_DAC_POSITION_GET, 14, DacPosition},
    {CISP_CMD_CH_FOCUS_ENABLE, 20, FocusEnable},
    {CISP_CMD_CH_FOCUS_GRAVITY_Z_OVERRIDE, 16, GravityZ},
    {CISP_CMD_CH_FOCUS_NATIVE_LIMITS_SET, 16, NativeLimitsSet},
    {CISP_CMD_CH_FOCUS_NATIVE_LIMITS_GET, 18, NativeLimitsGet},
    {CISP_CMD_CH_FOCUS_RINGING_CONTROL_SET, 13, RingingSet},
    {CISP_CMD_CH_FOCUS_RINGING_CONTROL_GET, 13, RingingGet},
    {CISP_CMD_CH_OIS_POSITION_SET, 20, OisPositionSet},
    {CISP_CMD_CH_OIS_POSITION_GET, 24, OisPositionGet},
    {CISP_CMD_CH_OIS_RUN_MODE_SET, 16, OisRunModeSet},
    {CISP_CMD_CH_OIS_TEMPERATURE_GET, 14, OisTemperature},
    {CISP_CMD_CH_OIS_STATUS_GET, 16, OisStatus},
    {CISP_CMD_CH_OIS_RUN_MODE_GET, 16, OisRunModeGet},
    {CISP_CMD_CH_OIS_ABWC_PARAM_SET, 36, AbwcSet},
    {CISP_CMD_CH_OIS_ABWC_PARAM_GET, 36, AbwcGet},
    {CISP_CMD_CH_OIS_ACTUATOR_SET, 16, OisActuatorSet},
    {CISP_CMD_CH_OIS_BOOST_MODE, 16, OisBoost},
    {CISP_CMD_CH_OIS_BOOST_MODE_GET, 16, OisBoostGet},
    {CISP_CMD_CH_OIS_ENDSTOP_GET, 28, OisEndstop},
    {CISP_CMD_CH_OIS_ACTIVE_PREVIEW_LIMIT, 16, OisPreviewLimit},
    {CISP_CMD_CH_OIS_ACTUATOR_GET, 16, OisActuatorGet},
    {CISP_CMD_CH_OIS_VIDEO_CONTACT_STOP_SET, 16, OisContactStop},
    {CISP_CMD_CH_APS_POSITION_SET, 16, ApsPositionSet},
    {CISP_CMD_CH_APS_POSITION_GET, 48, ApsPositionGet},
    {CISP_CMD_CH_APS_DISTANCE_SET, 16, ApsDistanceSet},
    {CISP_CMD_CH_APS_DISTANCE_GET, 20, ApsDistanceGet},
    {CISP_CMD_CH_APS_RUN_MODE_SET, 16, ApsRunModeSet},
    {CISP_CMD_CH_APS_RUN_MODE_GET, 16, ApsRunModeGet},
    {CISP_CMD_CH_APS_BETA_OVERWRITE, 12, Accepted},
    {CISP_CMD_CH_APS_FOCUS_OFFSET_OVERWRITE, 17, ApsFocusOffset},
    {CISP_CMD_CH_APS_GET_EFL, 16, ApsEfl},
    {CISP_CMD_CH_APS_ACTUATOR_SET, 14, ApsActuatorSet},
    {CISP_CMD_CH_APS_RAW_OFFSET, 32, ApsRawOffset},
    {CISP_CMD_CH_PWM_MODE_SET, 14, PwmMode},
    {CISP_CMD_CH_APS_AF_SEARCH_LIMITS_SET, 20, SearchLimits},
    {CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION, 132, Calibration},
    {CISP_CMD_CH_CAMERA_APS_FIELD_CALIBRATION_SET, 132, Calibration},
    {CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_SET, 16, ClampingSet},
    {CISP_CMD_CH_CAMERA_APS_CLAMPING_MODE_GET, 16, ClampingGet},
    {CISP_CMD_CH_APS_AFE_ON, 13, ApsAfe},
    {CISP_CMD_CH_OIS_AFE_ON, 13, OisAfe},
    {CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION, 80, Calibration},
    {CISP_CMD_CH_CAMERA_VUSK_IDENT_CALIBRATION_SET, 80, Calibration},
    {CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION, 76, Calibration},
    {CISP_CMD_CH_CAMERA_AF_IDENT_CALIBRATION_SET, 76, Calibration},
    {CISP_CMD_CH_CAMERA_APS_VUSK_INTR_CALIBRATION, 96, Calibration},
    {CISP_CMD_CH_CAMERA_APS_VUSK_INTR_CALIBRATION_SET, 96, Calibration},
    {CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION, 72, Calibration},
    {CISP_CMD_CH_CAMERA_VUSK_ENDSTOP_CALIBRATION_SET, 72, Calibration},
    {CISP_CMD_CH_APS_RUN_MODE_INUSE_GET, 16, ApsRunModeInUse},
    {CISP_CMD_CH_PFL_DAC_FIT_GET, 24, PflDacFit},
    {CISP_CMD_CH_APS_MODE_SWITCH_ENABLE_SET, 13, Property},
    {CISP_CMD_CH_APS_OFFSET_CALCULATION_ENABLE_SET, 13, Property},
    {CISP_CMD_CH_APS_OFFSET_CORRECTION_ENABLE_SET, 13, Property},
    {CISP_CMD_CH_DAC_CLAMP_ENABLE_SET, 13, Property},
    {CISP_CMD_CH_APS_OFFSET_MANUAL_SET, 16, Property},
    {CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_GET, 56, Calibration},
    {CISP_CMD_CH_APS_OFFSET_EST_CALIBRATION_SET, 56, Calibration},
    {CISP_CMD_CH_APS_STARTUP_CAL_STATS_GET, 72, Calibration},
    {CISP_CMD_CH_APS_OFFSET_CORRECTION_SCHEME_SET, 16, CorrectionScheme},
    {CISP_CMD_CH_APS_ACTUATOR_GET, 14, ApsActuatorGet},
    {CISP_CMD_CH_LENS_TEMPERATURE_GET, 16, LensTemperature},
};
// Taken from the table itself, so adding or removing a row needs no change here.
size_t const kLensCaseCount = sizeof kLensCases / sizeof kLensCases[0];
