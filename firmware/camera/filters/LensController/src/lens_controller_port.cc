/*
 * Carries host channel commands to a CLensController it holds only by pointer. Call takes
 * operations whose arguments and answers are 32-bit words, Record those that move a calibration as
 * a block of bytes, and the remaining two methods forward directly. Call and Record check the
 * request against a table, ArgumentsOf or CalibrationSize, before their switch reads or copies
 * anything, so each table has to stay in step with its switch. Without a controller, calls that
 * return a status answer 1. Otherwise the controller's own status comes back, except that Call
 * answers -1 for what it refuses itself.
 */
#include "camera/lens_controller_port.h"

#include <cstring>

#include "camera/lens_controller.h"
#include "yomble/logger.h"

namespace {

// How many arguments each operation reads (the others read none here).
unsigned ArgumentsOf(eLCOp op) {
  // Each count is one more than the highest index of a that Call reads for the operation. A new
  // case in Call that reads arguments needs its entry here: under the default of 0 it would pass
  // the check with no arguments and a null array.
  switch (op) {
    // Six values are used, but the last of them is a[6], so the count has to be 7.
    case kLCApsRawOffset: return 7;
    case kLCOisPositionSet:
    case kLCOisActuatorSet:
    case kLCPWMModeSet:
    case kLCApsFocusOffsetOverwrite:
    case kLCAFSearchLimitsSet:
    case kLCFocusPositionSet:
    case kLCFocusGravityZOverride: return 2;
    case kLCOisRunModeSet:
    case kLCOisAFEOn:
    case kLCOisActivePreviewLimit:
    case kLCApsAFEOn:
    case kLCAPSClampingModeSet:
    case kLCApsOffsetCorrectionSchemeSet:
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

// The channel is not checked here; it goes to the controller as given, and the controller's status
// answers for it. The out array is optional, and a null one only drops the values.
int CLensControllerHostPort::Call(unsigned long ch, eLCOp op, int32_t const* a, unsigned count, uint32_t* out,
                                  unsigned outCount) {
  // Cleared ahead of every return, so a refused call leaves zeros rather than old values. It also
  // settles the slots an operation does not fill: kLCPflDacFitGet with room for four leaves out[3]
  // at 0.
  for (unsigned i = 0; out && i < outCount; ++i) out[i] = 0;
  if (!lens_) return 1;
  // An operation number at or past kLCOpCount must not index the name table; it is logged as "?".
  char const* const name = op < kLCOpCount ? kLCOpNames[op] : "?";
  // The cases below index a without looking again. One argument for kLCFocusPositionSet, which
  // reads two, stops here; surplus arguments pass and are ignored. A null array is accepted only
  // with a count of 0.
  if (count < ArgumentsOf(op) || (count && !a)) {
    CLogger::Print("ERR: lens port: %s with %u arguments, it reads %u: refused\n", name, count, ArgumentsOf(op));
    return -1;
  }
  // For operations that answer a single word. They call it whatever the status was, so after a
  // failure out[0] holds the local's starting 0 unless the controller wrote to it.
  auto answer = [out, outCount](uint32_t v) {
    if (out && outCount) out[0] = v;
  };
  CLensController& l = *lens_;
  switch (op) {
    case kLCDynamicVoltageEnable: return static_cast<int>(l.DynamicVoltageEnable(a[0] != 0));
    // Only the low 16 bits go on: 65664 arrives as 128.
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
      // The requested mode and the mode in use are read by different controller calls but answered
      // alike, so both operations share this body.
      int const r = static_cast<int>(op == kLCApsRunModeGet ? l.ApsRequestedModeGet(ch, &m) : l.ApsModeGet(ch, &m));
      answer(m);
      return r;
    }
    case kLCApsActuatorSet: return static_cast<int>(l.ApsActuatorSet(ch, static_cast<int16_t>(a[0])));
    case kLCApsActuatorGet: {
      int16_t raw = 0;
      int const r = static_cast<int>(l.ApsActuatorGet(ch, &raw));
      // Going through uint16_t keeps the sign from spreading into the upper half: -77 is answered
      // as 65459, and the caller has to cast back to 16 bits to recover it.
      answer(static_cast<uint16_t>(raw));
      return r;
    }
    case kLCApsPositionGet: {
      // The controller gets room for all nine words however few the caller asked for; the copy
      // below then stops at the smaller of the two counts.
      uint32_t words[9] = {};
      int const r = static_cast<int>(l.ApsPositionGet(ch, words));
      for (unsigned i = 0; out && i < outCount && i < 9; ++i) out[i] = words[i];
      return r;
    }
    case kLCOisPositionSet: return static_cast<int>(l.OisPositionSet(ch, a[0], a[1]));
    case kLCOisActuatorSet:
      return static_cast<int>(l.OisActuatorSet(ch, static_cast<int16_t>(a[0]), static_cast<int16_t>(a[1])));
    case kLCOisRunModeSet: return static_cast<int>(l.OisModeSet(ch, static_cast<uint32_t>(a[0])));
    case kLCOisRunModeGet: {
      uint32_t m = 0;
      int const r = static_cast<int>(l.OisModeGet(ch, &m));
      answer(m);
      return r;
    }
    case kLCOisPositionGet: {
      int32_t words[3] = {};
      int const r = static_cast<int>(l.OisPositionGet(ch, &words));
      for (unsigned i = 0; out && i < outCount && i < 3; ++i) out[i] = static_cast<uint32_t>(words[i]);
      return r;
    }
    case kLCOisEndstopGet: {
      int32_t stops[4] = {};
      int const r = static_cast<int>(l.OisEndstopGet(ch, &stops));
      // These keep all 32 bits, so -1001 goes out as 0xFFFFFC17 and casting to int32_t restores
      // it.
      for (unsigned i = 0; out && i < outCount && i < 4; ++i) out[i] = static_cast<uint32_t>(stops[i]);
      return r;
    }
    case kLCOisActuatorGet: {
      int16_t raw[2] = {};
      int const r = static_cast<int>(l.OisActuatorGet(ch, &raw));
      // Each drive fills only the low 16 bits of its own word: -6 is answered as 65530.
      for (unsigned i = 0; out && i < outCount && i < 2; ++i) out[i] = static_cast<uint16_t>(raw[i]);
      return r;
    }
    case kLCOisTemperatureGet: {
      int16_t t = 0;
      int const r = static_cast<int>(l.OisTemperatureGet(ch, &t));
      answer(static_cast<uint16_t>(t));
      return r;
    }
    case kLCOisBoostModeGet: {
      uint32_t m = 0;
      int const r = static_cast<int>(l.OisBoostModeGet(ch, &m));
      answer(m);
      return r;
    }
    case kLCOisAFEOn: return static_cast<int>(l.OisAfeOn(ch, a[0] != 0));
    case kLCOisActivePreviewLimit: return static_cast<int>(l.OisActivePreviewLimit(ch, a[0]));
    case kLCPWMModeSet:
      return static_cast<int>(l.PWMModeSet(ch, static_cast<int8_t>(a[0]), static_cast<int8_t>(a[1])));
    case kLCApsAFEOn: return static_cast<int>(l.ApsAfeOn(ch, a[0] != 0));
    case kLCApsDistanceGet: {
      int32_t distance = 0, optical = 0;
      int const r = static_cast<int>(l.ApsDistanceGet(ch, &distance, &optical));
      // The two values are stored separately so that a caller with room for one still gets the
      // distance.
      if (out && outCount > 0) out[0] = static_cast<uint32_t>(distance);
      if (out && outCount > 1) out[1] = static_cast<uint32_t>(optical);
      return r;
    }
    case kLCApsGetEFL: {
      uint32_t efl = 0;
      int const r = static_cast<int>(l.ApsGetEFL(ch, &efl));
      answer(efl);
      return r;
    }
    case kLCApsFocusOffsetOverwrite: return static_cast<int>(l.ApsFocusOffsetOverwrite(ch, a[0], a[1] != 0));
    // The host's fourth value (a DAC of its own layout) is not read.
    case kLCApsRawOffset:
      // With 11, -12, 6400, 999, 13, 14, -15 the controller receives 11, -12, 6400, 13, 14, -15.
      // The last two go on as full 32-bit values, the others as 16-bit ones.
      return static_cast<int>(l.ApsRawOffset(ch, static_cast<int16_t>(a[0]), static_cast<int16_t>(a[1]),
                                             static_cast<int16_t>(a[2]), static_cast<int16_t>(a[4]), a[5], a[6]));
    case kLCAFSearchLimitsSet:
      return static_cast<int>(l.AFSearchLimitsSet(ch, static_cast<uint32_t>(a[0]), static_cast<uint32_t>(a[1])));
    case kLCAPSClampingModeSet: return static_cast<int>(l.APSClampingModeSet(ch, static_cast<uint32_t>(a[0])));
    case kLCAPSClampingModeGet: {
      uint32_t m = 0;
      int const r = static_cast<int>(l.APSClampingModeGet(ch, &m));
      answer(m);
      return r;
    }
    case kLCApsOffsetCorrectionSchemeSet:
      return static_cast<int>(l.ApsOffsetCorrectionSchemeSet(ch, static_cast<uint32_t>(a[0])));
    case kLCLensTemperatureGet: {
      int32_t t = 0;
      int const r = static_cast<int>(l.LensTemperatureGet(ch, &t));
      // A negative reading keeps its 32-bit sign here, unlike the 16-bit answer of
      // kLCOisTemperatureGet.
      answer(static_cast<uint32_t>(t));
      return r;
    }
    case kLCRecover: return static_cast<int>(l.Recover(ch));
    case kLCSuspend: return static_cast<int>(l.Suspend(ch));
    case kLCPflDacFitGet: {
      uint32_t fit[3] = {};
      int const r = static_cast<int>(l.PflDacFitGet(ch, &fit));
      for (unsigned i = 0; out && i < outCount && i < 3; ++i) out[i] = fit[i];
      return r;
    }
    // A calibration record (Record) or no operation at all: nothing here
    // takes it.
    default:
      CLogger::Print("ERR: lens port: operation %u (%s) is not a call: refused\n", static_cast<unsigned>(op), name);
      return -1;
  }
}

namespace {

// A calibration run: the controller's record copied back into the caller's.
template <size_t N, typename Run>
int RunInto(uint8_t* record, Run run) {
  // Zeroed because the copy back happens whatever the status: a failed run also overwrites the
  // caller's record, with zeros wherever the controller wrote nothing. The caller's bytes are
  // never an input.
  uint8_t local[N] = {};
  int const r = static_cast<int>(run(&local));
  std::memcpy(record, local, N);
  return r;
}
// A calibration record taken: the caller's bytes as the controller's record.
template <size_t N, typename Take>
int TakeFrom(uint8_t const* record, Take take) {
  // Needs no initial value, since the copy fills all N bytes. Record has already checked that the
  // caller's block is exactly that long.
  uint8_t local[N];
  std::memcpy(local, record, N);
  return static_cast<int>(take(local));
}

// The size of each calibration record (0: not a calibration).
uint32_t CalibrationSize(eLCOp op) {
  // Each size must equal the template argument of the matching case in Record, because that many
  // bytes are copied on the strength of this check alone.
  switch (op) {
    case kLCApsFieldCalibration:
    case kLCApsFieldCalibrationSet: return 120;
    case kLCApsVuskIntrCalibration:
    case kLCApsVuskIntrCalibrationSet: return 84;
    case kLCVuskIdentCalibration:
    case kLCVuskIdentCalibrationSet: return 68;
    case kLCAfIdentCalibration:
    case kLCAfIdentCalibrationSet: return 64;
    case kLCVuskEndStopCalibration:
    case kLCVuskEndStopCalibrationSet:
    case kLCApsStartupCalibrationGet: return 60;
    case kLCApsOffsetEstCalibrationGet:
    case kLCApsOffsetEstCalibrationSet: return 44;
    default: return 0;
  }
}

}  // namespace

// The record is read or overwritten depending on the operation. Refusals made here answer 1, not
// the -1 of Call.
int CLensControllerHostPort::Record(unsigned long ch, eLCOp op, uint8_t* record, uint32_t size) {
  if (!lens_) return 1;
  char const* const name = op < kLCOpCount ? kLCOpNames[op] : "?";
  // Every record belongs to the channel's lens driver: a channel without one
  // (a camera without a focus actuator) has nothing to read or write, and
  // the lens controller would answer done with nothing done.
  if (!lens_->Driver(ch)) {
    CLogger::Print("ERR: lens port: %s on channel %lu, which has no lens driver: refused\n", name, ch);
    return 1;
  }
  // The host's recalibration: its bytes where they lie (the lens controller
  // reads them only inside the shared window).
  if (op == kLCApsReCalSet) return static_cast<int>(lens_->ApsReCalSet(ch, record, size));
  uint32_t const want = CalibrationSize(op);
  // The match is exact in both directions: 119 bytes for a 120-byte record is refused, and so is
  // 45 for 44. An expected size of 0 in the log line means the operation is no calibration.
  if (!want || !record || size != want) {
    CLogger::Print("ERR: lens port: %s with a record of %u bytes (%u expected): refused\n", name, size, want);
    return 1;
  }
  CLensController& l = *lens_;
  switch (op) {
    case kLCApsFieldCalibration:
      // The lambdas may capture by reference because RunInto and TakeFrom call them before
      // returning.
      return RunInto<120>(record, [&](uint8_t(*r)[120]) { return l.ApsFieldCalibration(ch, r); });
    case kLCApsFieldCalibrationSet:
      return TakeFrom<120>(record, [&](uint8_t const(&r)[120]) { return l.ApsFieldCalibrationSet(ch, r); });
    case kLCVuskIdentCalibration:
      return RunInto<68>(record, [&](uint8_t(*r)[68]) { return l.VuskIdentCalibration(ch, r); });
    case kLCVuskIdentCalibrationSet:
      return TakeFrom<68>(record, [&](uint8_t const(&r)[68]) { return l.VuskIdentCalibrationSet(ch, r); });
    case kLCAfIdentCalibration:
      return RunInto<64>(record, [&](uint8_t(*r)[64]) { return l.AfIdentCalibration(ch, r); });
    case kLCAfIdentCalibrationSet:
      return TakeFrom<64>(record, [&](uint8_t const(&r)[64]) { return l.AfIdentCalibrationSet(ch, r); });
    case kLCApsVuskIntrCalibration:
      return RunInto<84>(record, [&](uint8_t(*r)[84]) { return l.ApsVuskIntrCalibration(ch, r); });
    case kLCApsVuskIntrCalibrationSet:
      return TakeFrom<84>(record, [&](uint8_t const(&r)[84]) { return l.ApsVuskIntrCalibrationSet(ch, r); });
    case kLCVuskEndStopCalibration:
      return RunInto<60>(record, [&](uint8_t(*r)[60]) { return l.VuskEndStopCalibration(ch, r); });
    case kLCVuskEndStopCalibrationSet:
      return TakeFrom<60>(record, [&](uint8_t const(&r)[60]) { return l.VuskEndStopCalibrationSet(ch, r); });
    case kLCApsOffsetEstCalibrationGet:
      return RunInto<44>(record, [&](uint8_t(*r)[44]) { return l.ApsOffsetEstCalibrationGet(ch, r); });
    case kLCApsOffsetEstCalibrationSet:
      return TakeFrom<44>(record, [&](uint8_t const(&r)[44]) { return l.ApsOffsetEstCalibrationSet(ch, r); });
    case kLCApsStartupCalibrationGet:
      return RunInto<60>(record, [&](uint8_t(*r)[60]) { return l.ApsStartupCalibrationGet(ch, r); });
    // Every operation with a nonzero CalibrationSize has a case above, so this is reached only if
    // a size is added there without its case here.
    default: return 1;
  }
}

void CLensControllerHostPort::HostMetaDataEnable(unsigned long channel, uint32_t field, bool on) {
  // There is no status to return, so without a controller the request is silently dropped.
  if (lens_) lens_->HostMetaDataEnable(channel, field, on);
}
