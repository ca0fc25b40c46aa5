#include "camera/lens_controller_port.h"

#include "camera/lens_controller.h"
#include "yomble/logger.h"

namespace {

// How many arguments each operation reads (the others read none here).
unsigned ArgumentsOf(eLCOp op) {
  switch (op) {
    case kLCFocusPositionSet:
    case kLCFocusGravityZOverride: return 2;
    case kLCDynamicVoltageEnable:
    case kLCDynamicVoltageMarginSet:
    case kLCEnableAFRingingControlSet:
    case kLCOisBoostModeSet:
    case kLCApsPositionSet:
    case kLCApsDistanceSet:
    case kLCApsRunModeSet:
    case kLCApsActuatorSet: return 1;
    default: return 0;
  }
}

}  // namespace

int CLensControllerHostPort::PropertyWrite(unsigned long channel, uint32_t property, uint32_t value) {
  return lens_ ? static_cast<int>(lens_->PropertyWrite(channel, property, value)) : 1;
}

int CLensControllerHostPort::Call(unsigned long ch, eLCOp op, int32_t const* a, unsigned count, uint32_t* out,
                                  unsigned outCount) {
  for (unsigned i = 0; out && i < outCount; ++i) out[i] = 0;
  if (!lens_) return 1;
  if (count < ArgumentsOf(op) || (count && !a)) {
    CLogger::Print("ERR: lens port: %s with %u arguments, it reads %u: refused\n",
                   op < kLCOpCount ? kLCOpNames[op] : "?", count, ArgumentsOf(op));
    return -1;
  }
  auto answer = [out, outCount](uint32_t v) {
    if (out && outCount) out[0] = v;
  };
  CLensController& l = *lens_;
  switch (op) {
    case kLCDynamicVoltageEnable: return static_cast<int>(l.DynamicVoltageEnable(a[0] != 0));
    case kLCDynamicVoltageMarginSet: return static_cast<int>(l.DynamicVoltageMarginSet(static_cast<short>(a[0])));
    case kLCFocusPositionSet:
      return static_cast<int>(l.FocusPositionSet(ch, static_cast<uint32_t>(a[0]), static_cast<uint16_t>(a[1])));
    case kLCFocusGravityZOverride:
      return static_cast<int>(l.FocusGravityZOverride(ch, static_cast<uint8_t>(a[0] != 0), static_cast<short>(a[1])));
    case kLCEnableAFRingingControlSet: return static_cast<int>(l.EnableAFRingingControlSet(ch, a[0] != 0));
    case kLCEnableAFRingingControlGet: {
      uint8_t on = 0;
      int const r = static_cast<int>(l.EnableAFRingingControlGet(ch, &on));
      answer(on);
      return r;
    }
    case kLCOisBoostModeSet: return static_cast<int>(l.OisBoostModeSet(ch, static_cast<uint32_t>(a[0])));
    case kLCApsPositionSet: return static_cast<int>(l.ApsPositionSet(ch, a[0]));
    case kLCApsDistanceSet: return static_cast<int>(l.ApsDistanceSet(ch, a[0]));
    case kLCApsRunModeSet: return static_cast<int>(l.ApsModeSet(ch, static_cast<uint32_t>(a[0])));
    case kLCApsRunModeGet:
    case kLCApsRunModeInUseGet: {
      uint32_t m = 0;
      int const r = static_cast<int>(op == kLCApsRunModeGet ? l.ApsRequestedModeGet(ch, &m) : l.ApsModeGet(ch, &m));
      answer(m);
      return r;
    }
    case kLCApsActuatorSet: return static_cast<int>(l.ApsActuatorSet(ch, static_cast<int16_t>(a[0])));
    case kLCApsActuatorGet: {
      int16_t raw = 0;
      int const r = static_cast<int>(l.ApsActuatorGet(ch, &raw));
      answer(static_cast<uint16_t>(raw));
      return r;
    }
    case kLCApsPositionGet: {
      uint32_t words[9] = {};
      int const r = static_cast<int>(l.ApsPositionGet(ch, words));
      for (unsigned i = 0; out && i < outCount && i < 9; ++i) out[i] = words[i];
      return r;
    }
    case kLCLensTemperatureGet: {
      int32_t t = 0;
      int const r = static_cast<int>(l.LensTemperatureGet(ch, &t));
      answer(static_cast<uint32_t>(t));
      return r;
    }
    default:
      // Stabilisation and the other position-system operations come with
      // their servos.
      return 0;
  }
}

int CLensControllerHostPort::Record(unsigned long ch, eLCOp op, uint8_t* record, uint32_t size) {
  // The host's recalibration: its bytes where they lie (the lens controller
  // reads them only inside the shared window).
  if (op == kLCApsReCalSet) return lens_ ? static_cast<int>(lens_->ApsReCalSet(ch, record, size)) : 1;
  CLogger::Print("ERR: lens port: %s: the calibrations are not built: refused\n",
                 op < kLCOpCount ? kLCOpNames[op] : "?");
  return 1;
}

void CLensControllerHostPort::HostMetaDataEnable(unsigned long channel, uint32_t field, bool on) {
  if (lens_) lens_->HostMetaDataEnable(channel, field, on);
}
