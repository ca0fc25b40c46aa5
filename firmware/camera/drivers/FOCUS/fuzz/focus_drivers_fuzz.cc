// The focus drivers fed what comes from outside them: the module's
// calibration records (any bytes), position frames, and the lens control
// driver's requests with any arguments (positions, limits, gravity, drive
// heights, stabilisation targets, inner-loop designs), on a bus the board
// does not use. Every input must end with the sanitizers quiet and the
// codes inside what the chips take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/af_ad5840.h"
#include "camera/af_ad5842.h"
#include "camera/af_ad5844.h"
#include "camera/af_ad5843.h"
#include "camera/af_open_loop.h"
#include "camera/af_rohm64303.h"
#include "camera/af_rohm64305.h"
#include "camera/af_rohm_open_loop.h"
#include "camera/bus_controllers.h"
#include "camera/nvm_records.h"

namespace {

// Aborts instead of returning an error, because the fuzzer records a finding only when the process
// dies; the printed number tells which Check gave way.
void Fail(int line) {
  std::fprintf(stderr, "focus fuzz: check at line %d failed\n", line);
  std::abort();
}
// A macro, so that __LINE__ is the line of the check and not of a helper. It does not depend on
// NDEBUG as assert does, and it is a single expression, so it can be the whole body of a loop.
#define Check(ok) ((ok) ? (void)0 : Fail(__LINE__))

// Cursor over one fuzz input, which it does not own. `at` never passes `size`, so `size - at`
// cannot wrap.
struct Reader {
  uint8_t const* data;
  size_t size;
  size_t at = 0;
  // T must be trivially copyable, since its bytes are overwritten directly. A value cut short by
  // the end of the input keeps zeros in its remaining bytes: with only 34 12 (hex) left, a
  // uint32_t reads as 0x1234 on a little-endian host. After that every Get returns zero, so a step
  // that has begun can always finish.
  template <class T>
  T Get() {
    T v{};
    size_t const n = sizeof v < size - at ? sizeof v : size - at;
    std::memcpy(&v, data + at, n);
    at += n;
    return v;
  }
  bool More() const { return at < size; }
};

// Runs one driver through a sequence of steps, each an operation byte followed by its operands.
// The driver lives for the whole input, so a calibration record or limit set early acts on the
// later moves. The loop ends because each pass consumes at least the operation byte.
void Ad5844(Reader& in, CSMBusController* bus) {
  CAutoFocusAD5844 d("FuzzAF", nullptr, bus, CAutoFocusAD5844::kBase, false);
  d.Standby(false);
  while (in.More()) {
    // The modulus must match the cases: 0 to 20 are named and 21 falls to default, so byte 43
    // gives 21 and byte 22 gives 0 again. A new case stays unreachable until the modulus grows,
    // and changing it gives saved inputs another meaning.
    switch (in.Get<uint8_t>() % 22) {
      case 0: {
        // The record is filled with raw bytes, so its float fields may be NaN, infinite or
        // denormal and its integers at their extremes.
        sApsCalData c = in.Get<sApsCalData>();
        d.APSCalibrationDataSet(&c);
        break;
      }
      case 1: {
        sOisCalData c = in.Get<sOisCalData>();
        d.OisCalibrationDataSet(&c);
        break;
      }
      case 2:
        d.MoveToPosition(in.Get<uint16_t>());
        break;
      case 3: {
        // Read into a local first because C++ leaves the evaluation order of arguments open. Two
        // reads inside one call could swap their bytes between compilers, and a saved input would
        // then replay differently.
        uint16_t const p = in.Get<uint16_t>();
        d.MoveToPosition(p, in.Get<uint16_t>());
        break;
      }
      case 4: {
        uint16_t const a = in.Get<uint16_t>();
        d.NativeFocusLimitsSet(a, in.Get<uint16_t>());
        break;
      }
      case 5:
        // Flags are read as a byte and masked. Copying an arbitrary byte into a bool would itself
        // be undefined behaviour and would raise a report against this test, not the driver.
        d.UpdateZGravity(in.Get<float>(), in.Get<uint8_t>() & 1);
        break;
      case 6: {
        int out = 0;
        d.APSMoveToPositionOL(in.Get<int32_t>(), &out);
        break;
      }
      case 7: {
        int out = 0;
        d.APSMoveToPositionVelOL(in.Get<int32_t>(), &out);
        d.MoveToPositionVelOL(in.Get<uint16_t>());
        d.APSMaintainDACVelOL();
        break;
      }
      case 8: {
        int out = 0;
        // The same target goes through both overloads, the second starting from the state the
        // first has left.
        int32_t const u = in.Get<int32_t>();
        d.APSMoveToPosition(u, &out);
        d.APSMoveToPosition(u, &out, in.Get<int32_t>());
        break;
      }
      case 9: {
        int dx = 0, dy = 0;
        int32_t const x = in.Get<int32_t>();
        d.DorvaneBoostEnable(in.Get<uint8_t>() & 1);
        d.OisMoveToPosition(x, in.Get<int32_t>(), &dx, &dy);
        short rx = 0, ry = 0;
        d.OisGetRawActuatorValue(&rx, &ry);
        // The targets span all of int32, yet the drive read back must stay within 1023 either way
        // on each axis.
        Check(rx >= -1023 && rx <= 1023 && ry >= -1023 && ry <= 1023);
        break;
      }
      case 10: {
        int16_t const w = in.Get<int16_t>();
        int16_t const e = in.Get<int16_t>();
        // Raw readings are planted first, then the position is asked for from them; whatever w, e
        // and the float hold, NaN included, the result has to land inside kPositionLimit.
        d.SetAPSRaw(w, e, in.Get<float>());
        int x = 0, y = 0;
        d.OisGetPosition(&x, &y, false);
        Check(x >= -CAutoFocusAD5844::kPositionLimit && x <= CAutoFocusAD5844::kPositionLimit);
        break;
      }
      case 11:
        d.APSGetObjectDistance(in.Get<int32_t>());
        break;
      case 12: {
        int out = 0;
        int32_t const z = in.Get<int32_t>();
        d.APSEndStopClampCompute(z, in.Get<int32_t>(), &out);
        break;
      }
      case 13:
        // Keeps the flag to 0, 1 or 2; a byte of 5 gives 2.
        d.setEndStopClampFlag(in.Get<uint8_t>() % 3);
        break;
      case 14: {
        sInnerLoopParams p = in.Get<sInnerLoopParams>();
        d.ApsInnerLoopParamSet(&p);
        d.OisInnerLoopParamSet(&p, &p);
        d.ApsInnerLoopGainSet(in.Get<float>());
        break;
      }
      case 15:
        d.DoZtoOLMapping(in.Get<uint16_t>());
        d.GetLogicalOLPosFromCurrentDAC();
        break;
      case 16: {
        float const mm = in.Get<float>();
        d.MinimumFocusDistanceSet(mm);
        uint16_t const a = in.Get<uint16_t>();
        d.FocusPeaksSet(a, in.Get<uint16_t>());
        d.FocusDACLimitingEnable(true);
        break;
      }
      case 17: {
        int h = 0;
        float c = 0;
        d.GetHyperFocalObjectDistance(in.Get<int32_t>(), &c, &h);
        d.ApsBzCorrection(in.Get<float>());
        break;
      }
      case 18: {
        uint16_t const code = in.Get<uint16_t>();
        d.FocusEnable(in.Get<uint8_t>() & 1, code);
        break;
      }
      case 19: {
        int z = 0;
        // x is kept because the recalibration further down takes it too, so the position model and
        // the recalibration meet the same first offset.
        int32_t const x = in.Get<int32_t>();
        d.APSDeltaGetPosition(&z, x, in.Get<int32_t>(), 1.0f, false, in.Get<uint8_t>() & 1);
        d.GetOLTargetPosition(in.Get<int16_t>(), &z, in.Get<float>());
        short const w = in.Get<int16_t>(), e = in.Get<int16_t>();
        float const t = in.Get<float>();
        d.SetRecalibratedApsRawOffsetValue(w, e, t, in.Get<int16_t>(), x, in.Get<int32_t>(), in.Get<uint8_t>() & 1);
        d.ApsSetZOffsetBottomStop(in.Get<float>());
        short nearStop = 0, end = 0;
        d.ApsGetBzNearEndStop(&nearStop, &end, in.Get<uint8_t>() & 1);
        break;
      }
      case 20:
        d.APSGetPositionFromObjectDistance(in.Get<int32_t>());
        d.SetRecalibratedOffsetValue(in.Get<int32_t>(), in.Get<uint8_t>() & 1);
        d.ApsSetZOffsetEst(in.Get<float>());
        d.APSGetZEstimateFromDi(in.Get<int32_t>());
        d.APSGetOpticalFocusPosition(in.Get<int32_t>());
        d.GetZGCOLTarget();
        break;
      // Goes down to standby and back up, then calls Standby(false) as at the start, so the next
      // step does not begin in standby.
      default: {
        uint32_t delay = 0;
        d.InfinityToStandby(&delay);
        d.StandbyToInfinity(&delay);
        d.Standby(false);
        break;
      }
    }
    // Checked after each step and not once at the end, so a failure stops at the operation that
    // caused it, before a later move can bring the code back into range.
    Check(d.LastCodeGet() >= -1023 && d.LastCodeGet() <= 1023);
    Check(d.FocusDACPositionGet() <= 0x7FF);
  }
}

// Four drivers share one input, and each step takes two selector bytes: the driver, then the
// operation. Bytes 05 01 pick all[1], the SX8750, and operation 1, the limits, which then reads
// two 16-bit values.
void OpenLoop(Reader& in, CSMBusController* bus) {
  CAutoFocusAD5816 a("FuzzAD5816", nullptr, bus);
  CAutoFocusSX8750 s("FuzzSX8750", nullptr, bus);
  CAutoFocusDW9712 w("FuzzDW9712", nullptr, bus);
  CAutoFocusSTAMFI t("FuzzSTAMFI", nullptr, bus);
  // The order of this array is part of the input format: reordering it sends saved inputs to other
  // drivers.
  CAutoFocusDevice* all[] = {&a, &s, &w, &t};
  for (CAutoFocusDevice* d : all) d->Standby(false);
  while (in.More()) {
    CAutoFocusDevice* d = all[in.Get<uint8_t>() % 4];
    switch (in.Get<uint8_t>() % 4) {
      case 0:
        d->MoveToPosition(in.Get<uint16_t>());
        break;
      case 1: {
        uint16_t const lo = in.Get<uint16_t>();
        // Nothing sorts the pair, so a lower limit above the upper one is a normal input here.
        d->FocusLimitsSet(lo, in.Get<uint16_t>());
        break;
      }
      case 2:
        d->UpdateZGravity(in.Get<float>(), true);
        break;
      default: {
        uint32_t delay = 0;
        d->InfinityToStandby(&delay);
        d->StandbyToInfinity(&delay);
        d->Standby(false);
        break;
      }
    }
    // Both codes are checked on every pass, whichever driver the step addressed. The other two
    // drivers run for the sanitizers alone.
    Check(w.CodeGet() <= 1023);
    Check(a.CodeGet() <= 1023);
  }
}

// The AD5843 and the other family's chips: records, moves, limits,
// gravity and stabilisation targets of any value.
void OtherFamily(Reader& in, CSMBusController* bus) {
  CAutoFocusAD5843 a("FuzzAD5843", nullptr, bus, CAutoFocusAD5843::kBase, false);
  CAutoFocusROHM64305 r5("FuzzROHM64305", nullptr, bus, CAutoFocusROHM64305::kRegs, 9);
  CAutoFocusROHM64303 r3("FuzzROHM64303", nullptr, bus, CAutoFocusROHM64303::kRegs);
  CAutoFocusROHM64290IMX149 r9("FuzzROHM64290", nullptr, bus);
  CAutoFocusROHM64293 r93("FuzzROHM64293", nullptr, bus);
  CAutoFocusDevice* all[] = {&a, &r5, &r3, &r9, &r93};
  for (CAutoFocusDevice* d : all) d->Standby(false);
  while (in.More()) {
    // Only calls through d follow this byte. Calls on a, r5, r3 and r93 below reach that object
    // whatever was picked, so a step can touch several drivers.
    CAutoFocusDevice* d = all[in.Get<uint8_t>() % 5];
    switch (in.Get<uint8_t>() % 10) {
      case 0: {
        sApsCalData c = in.Get<sApsCalData>();
        d->APSCalibrationDataSet(&c);
        break;
      }
      case 1: {
        sOisCalData c = in.Get<sOisCalData>();
        a.OisCalibrationDataSet(&c);
        break;
      }
      case 2: {
        uint16_t const p = in.Get<uint16_t>();
        d->MoveToPosition(p);
        d->MoveToPosition(p, in.Get<uint16_t>());
        break;
      }
      case 3: {
        uint16_t const lo = in.Get<uint16_t>();
        uint16_t const hi = in.Get<uint16_t>();
        d->FocusLimitsSet(lo, hi);
        d->NativeFocusLimitsSet(lo, hi);
        break;
      }
      case 4:
        d->UpdateZGravity(in.Get<float>(), in.Get<uint8_t>() & 1);
        break;
      case 5: {
        int out = 0;
        d->APSMoveToPosition(in.Get<int32_t>(), &out);
        d->ApsSetRawActuatorValue(in.Get<int16_t>());
        r93.APSMoveToPositionOL(in.Get<int32_t>(), &out);
        Check(r93.CodeGet() <= 1023);
        r93.ApsTemperatureSet(in.Get<float>());
        r93.APSGetObjectDistance(in.Get<int32_t>());
        r93.APSGetPositionFromObjectDistance(in.Get<int32_t>());
        r93.APSGetOpticalFocusPosition(in.Get<int32_t>());
        r93.ApsGetDDF();
        Check(r93.GetLogicalOLPosFromCurrentDAC() <= 256);
        break;
      }
      case 6: {
        int fx = 0, fy = 0;
        int32_t const x = in.Get<int32_t>();
        a.DorvaneBoostEnable(in.Get<uint8_t>() & 1);
        a.OisMoveToPosition(x, in.Get<int32_t>(), &fx, &fy);
        short rx = 0, ry = 0;
        a.OisGetRawActuatorValue(&rx, &ry);
        Check(rx >= -1023 && rx <= 1023 && ry >= -1023 && ry <= 1023);
        // The two coils also share one limit. Signs do not cancel: 1023 and -1023 each pass the
        // check above but count as 2046 here.
        Check(std::abs(rx) + std::abs(ry) <= CAutoFocusAD5843::kDriveLimit);
        int x2 = 0, y2 = 0;
        a.OisGetPosition(&x2, &y2, false);
        Check(x2 >= -CAutoFocusAD5843::kPositionLimit && x2 <= CAutoFocusAD5843::kPositionLimit);
        break;
      }
      case 7: {
        int z = 0;
        short sa = 0, sb = 0;
        d->ApsGetRawSensorMeasurement(&sa, &sb, &z, in.Get<uint8_t>() & 1);
        r3.APSGetPosition(&z, 0, 0, 0.0f, false);
        a.GetThermalShutdownStatus(nullptr);
        a.GetLensTemperture();
        a.setEndStopClampFlag(in.Get<uint8_t>() % 3);
        int32_t const cz = in.Get<int32_t>();
        a.APSEndStopClampCompute(cz, in.Get<int32_t>(), &z);
        r5.setEndStopClampFlag(in.Get<uint8_t>() % 3);
        r5.APSEndStopClampCompute(cz, in.Get<int32_t>(), &z);
        {
          short const ra = in.Get<int16_t>(), rb = in.Get<int16_t>();
          r5.SetAPSRaw(ra, rb, in.Get<float>());
          r5.APSDeltaGetPosition(&z, 0, 0, in.Get<float>(), false, true);
          r5.GetOLTargetPosition(in.Get<int16_t>(), &z, in.Get<float>());
          // Local to this block; the braces let the AD5843 part below declare its own `sent`.
          int sent = 0;
          r5.APSMoveToPositionOL(in.Get<int32_t>(), &sent);
          r5.APSMoveToPositionVelOL(in.Get<int32_t>(), &sent);
          r5.APSGetOpticalFocusPosition(in.Get<int32_t>());
          r5.APSGetPositionFromObjectDistance(in.Get<int32_t>());
        }
        a.DoZtoOLMapping(in.Get<uint16_t>());
        // The position model.
        int32_t const ox = in.Get<int32_t>(), oy = in.Get<int32_t>();
        // ox and oy are used again in the recalibration below, so the model and its correction see
        // the same stabilisation offset.
        a.APSDeltaGetPosition(&z, ox, oy, in.Get<float>(), false, true);
        a.GetOLTargetPosition(in.Get<int16_t>(), &z, in.Get<float>());
        a.APSGetObjectDistance(in.Get<int32_t>());
        short const w = in.Get<int16_t>(), e = in.Get<int16_t>();
        float const t = in.Get<float>();
        a.SetRecalibratedApsRawOffsetValue(w, e, t, in.Get<int16_t>(), ox, oy, in.Get<uint8_t>() & 1);
        a.APSGetFocusOffset();
        int sent = 0;
        a.APSMoveToPositionOL(in.Get<int32_t>(), &sent);
        a.APSMoveToPositionVelOL(in.Get<int32_t>(), &sent);
        a.APSMaintainDACVelOL();
        a.GetZGCOLTarget();
        a.ApsSetZOffsetEst(in.Get<float>());
        a.ApsSetZOffsetBottomStop(in.Get<float>());
        float ea = 0, eb = 0, ec = 0;
        a.ApsGetZOffsetEst(&ea, &eb, &ec);
        break;
      }
      case 8: {
        float const mm = in.Get<float>();
        a.MinimumFocusDistanceSet(mm);
        uint16_t const i = in.Get<uint16_t>();
        a.FocusPeaksSet(i, in.Get<uint16_t>());
        uint16_t const code = in.Get<uint16_t>();
        d->FocusEnable(in.Get<uint8_t>() & 1, code);
        d->FocusISRCEnableSet(in.Get<uint8_t>() & 1);
        int h = 0;
        float c = 0;
        d->GetHyperFocalObjectDistance(in.Get<int32_t>(), &c, &h);
        break;
      }
      default: {
        uint32_t delay = 0;
        d->InfinityToStandby(&delay);
        d->StandbyToInfinity(&delay);
        d->Standby(false);
        break;
      }
    }
    Check(a.LastCodeGet() >= -1023 && a.LastCodeGet() <= 1023);
    // Unlike the AD5843's signed code above, this one is held to an 11-bit maximum, 2047.
    Check(r5.LastCodeGet() <= 0x7FF);
    for (CAutoFocusDevice* e : all) Check(e->FocusDACPositionGet() <= 0x7FF);
  }
}

// The AD5842, AD5841 and AD5840: records, moves, limits, gravity, holds,
// raw codes and stabilisation targets of any value.
void Stabilising(Reader& in, CSMBusController* bus) {
  CAutoFocusAD5842 a("FuzzAD5842", nullptr, bus, CAutoFocusAD5842::kRegisters);
  CAutoFocusAD5841 b("FuzzAD5841", nullptr, bus);
  CAutoFocusAD5840 c("FuzzAD5840", nullptr, bus);
  // The AD5841 and AD5840 classes derive from the AD5842's, so one pointer type reaches the whole
  // interface. Many of their focus position methods are empty overrides; such steps still consume
  // their operands, so the input is parsed alike for all three.
  CAutoFocusAD5842* all[] = {&a, &b, &c};
  for (CAutoFocusAD5842* d : all) d->Standby(false);
  while (in.More()) {
    CAutoFocusAD5842* d = all[in.Get<uint8_t>() % 3];
    switch (in.Get<uint8_t>() % 9) {
      case 0: {
        sApsCalData r = in.Get<sApsCalData>();
        d->APSCalibrationDataSet(&r);
        float const mm = in.Get<float>();
        d->NearestDistanceSet(mm);
        uint16_t const i = in.Get<uint16_t>();
        d->FocusPeaksSet(i, in.Get<uint16_t>());
        break;
      }
      case 1: {
        sOisCalData r = in.Get<sOisCalData>();
        d->OisCalibrationDataSet(&r);
        break;
      }
      case 2:
        d->MoveToPosition(in.Get<uint16_t>());
        break;
      case 3: {
        uint16_t const lo = in.Get<uint16_t>();
        d->FocusLimitsSet(lo, in.Get<uint16_t>());
        d->FocusDACLimitingEnable(in.Get<uint8_t>() & 1);
        break;
      }
      case 4:
        d->UpdateZGravity(in.Get<float>(), in.Get<uint8_t>() & 1);
        d->FocusGravityZOverride(in.Get<uint8_t>() & 1, in.Get<int16_t>());
        break;
      case 5: {
        int ox = 0, oy = 0;
        int32_t const x = in.Get<int32_t>();
        // Set before the move so that targets meet both settings. A variant with `ad5840` set
        // keeps boost false whatever this byte says.
        d->DorvaneBoostEnable(in.Get<uint8_t>() & 1);
        d->OisMoveToPosition(x, in.Get<int32_t>(), &ox, &oy);
        // Not const, because OisPositionConstrained takes both by reference and may change them.
        int px = in.Get<int32_t>(), py = in.Get<int32_t>();
        d->OisPositionConstrained(px, py);
        d->OisSetRawActuatorValue(in.Get<int16_t>(), in.Get<int16_t>());
        int x2 = 0, y2 = 0;
        d->OisGetPosition(&x2, &y2, false);
        Check(x2 >= -CAutoFocusAD5842::kPositionLimit && x2 <= CAutoFocusAD5842::kPositionLimit);
        Check(y2 >= -CAutoFocusAD5842::kPositionLimit && y2 <= CAutoFocusAD5842::kPositionLimit);
        break;
      }
      case 6: {
        uint16_t const hold = in.Get<uint16_t>();
        d->FocusEnable(in.Get<uint8_t>() & 1, hold);
        d->ApsSetRawActuatorValue(in.Get<int16_t>());
        short w = 0, e = 0;
        d->SetAPSRaw(in.Get<int16_t>(), in.Get<int16_t>(), in.Get<float>());
        // The same two shorts receive both pairs of outputs, which is fine only because nothing
        // reads them afterwards.
        d->OisGetRawSensorMeasurement(&w, &e, false, &w, &e);
        uint16_t t = 0;
        d->OisTemperatureGet(&t);
        int drive = 0;
        d->APSMoveToPositionOL(in.Get<int32_t>(), &drive);
        d->APSMoveToPosition(in.Get<int32_t>(), &drive);
        break;
      }
      case 7: {
        // The position models, the recalibrations and the clamp.
        int32_t const ox = in.Get<int32_t>(), oy = in.Get<int32_t>();
        int z = 0;
        // For b and c this call and the next are empty, so z stays 0; only the AD5842 computes a
        // position here.
        d->APSGetPosition(&z, ox, oy, 0.0f, false);
        d->APSDeltaGetPosition(&z, oy, ox, 0.0f, false, true);
        int32_t const n = in.Get<int32_t>();
        d->PairDualHeightsSet(n, in.Get<int32_t>());
        short const w = in.Get<int16_t>(), e = in.Get<int16_t>();
        float const t = in.Get<float>();
        d->SetRecalibratedApsRawOffsetValue(w, e, t, in.Get<int16_t>(), ox, oy, false);
        if (in.Get<uint8_t>() & 1) d->UseNominalEFL();
        d->ApsGetDDF();
        // Zeroed first, since the AD5840 and AD5841 override of APSInternalDataGet writes nothing
        // into it.
        CAutoFocusApsMetaDataSample sample{};
        d->APSInternalDataGet(&sample);
        d->setEndStopClampFlag(in.Get<uint8_t>() % 3);
        int held = 0;
        int32_t const target = in.Get<int32_t>();
        d->APSEndStopClampCompute(target, in.Get<int32_t>(), &held);
        break;
      }
      default: {
        uint32_t delay = 0;
        d->InfinityToStandby(&delay);
        d->StandbyToInfinity(&delay);
        // The flag comes from the input, so later steps may also run on a driver left in standby.
        d->Standby(in.Get<uint8_t>() & 1);
        d->SetEFLTemperatureCoe(in.Get<float>());
        d->APSGetObjectDistance(in.Get<int32_t>());
        d->APSGetPositionFromObjectDistance(in.Get<int32_t>());
        d->APSGetZEstimateFromDi(in.Get<int32_t>());
        d->SetRecalibratedOffsetValue(in.Get<int32_t>(), in.Get<uint8_t>() & 1);
        d->APSGetOpticalFocusPosition(in.Get<int32_t>());
        int h = 0;
        float c = 0;
        d->GetHyperFocalObjectDistance(in.Get<int32_t>(), &c, &h);
        break;
      }
    }
    for (CAutoFocusAD5842* e : all) {
      short rx = 0, ry = 0;
      e->OisGetRawActuatorValue(&rx, &ry);
      Check(rx >= -1023 && rx <= 1023 && ry >= -1023 && ry <= 1023);
      Check(std::abs(rx) + std::abs(ry) <= CAutoFocusAD5842::kDriveLimit);
      // The lower bound is -1024, the full range of an 11-bit two's complement number, while the
      // coil drives above stop at -1023.
      Check(e->LastCodeGet() >= -1024 && e->LastCodeGet() <= 1023);
      Check(e->FocusDACPositionGet() <= 1023);
    }
  }
}

}  // namespace

// Entry point that libFuzzer calls many times in one process, with C linkage so that it is found
// by name. The heap and the bus persist across inputs; the drivers are built anew for each one, so
// no driver state carries over.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  // Initialised once, with 16 MiB. The vector is never freed, so the memory outlives everything
  // placed in it, and the static pointer keeps it reachable for the leak checker.
  static std::vector<uint8_t>* heap = [] {
    auto* h = new std::vector<uint8_t>(16 << 20);
    _yombleHeapInit(h->data(), h->size());
    return h;
  }();
  (void)heap;
  // An empty input has no selector byte, and `size - 1` below would wrap to a huge length.
  if (size < 1) return 0;
  // Never deleted: the drivers of every input hold a pointer to it.
  static CSMBusControllerDummy* bus = new CSMBusControllerDummy("FuzzBus", nullptr);
  Reader in{data + 1, size - 1};
  // The lowest set bit among the first three decides, so 0x06 goes to OtherFamily and 0x08 to
  // OpenLoop. Of the 256 selector values, 128 reach Ad5844, 64 OtherFamily, 32 Stabilising and 32
  // OpenLoop.
  if (data[0] & 1)
    Ad5844(in, bus);
  else if (data[0] & 2)
    OtherFamily(in, bus);
  else if (data[0] & 4)
    Stabilising(in, bus);
  else
    OpenLoop(in, bus);
  return 0;
}
