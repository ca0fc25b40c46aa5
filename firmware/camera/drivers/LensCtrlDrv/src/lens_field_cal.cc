// The focus actuator's field end-stop calibration (lens commands 39 and
// 40) and its end-stop clamping mode (41 and 42): an open-loop sweep into
// the bottom end stop, the stop found by the edge finder, the position
// system's raw offsets re-based there, and the gravity model of the
// lens's rest position refined on the prior the host handed back.
#include <cmath>
#include <cstring>

#include "camera/auto_focus_device.h"
#include "camera/image_sensor.h"
#include "camera/lens_ctrl_aps.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/nvm_records.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "lens_bytes.h"

using lens_bytes::Get;
using lens_bytes::Put;

namespace {


// A float to a record's i32, truncated and saturated (0 for NaN).
int32_t Int32(double v) {
  if (!(v == v)) return 0;
  return v >= 2147483647.0 ? 2147483647 : (v <= -2147483648.0 ? (-2147483647 - 1) : static_cast<int32_t>(v));
}
int16_t Int16(double v) {
  if (!(v == v)) return 0;
  return v >= 32767.0 ? int16_t(32767) : (v <= -32768.0 ? int16_t(-32768) : static_cast<int16_t>(v));
}

}  // namespace

// Locates the place where the slope of the sweep signal dies away: a six-tap difference slides
// over x, is divided by scale, and the first sample past a threshold is returned plus 10. The
// search starts at index 10, so a crossing gives at least 20; a plain 10 stands for null or empty
// input, a failed allocation or no crossing.
int CLensCtrlDrv::Convolution(float const* x, int n, float scale) {
  if (!x || n <= 0) return 10;
  float* c = new float[n + 5];
  float* y = new float[n];
  if (!c || !y) {
    delete[] c;
    delete[] y;
    return 10;
  }
  // The taps add up to zero, so a constant signal gives 0: three newer samples are weighed against
  // three older ones.
  static constexpr float kTaps[6] = {0.11873f, 0.11874f, 0.05936f, -0.05937f, -0.11873f, -0.11873f};
  for (int k = 0; k < n + 5; ++k) {
    float sum = 0;
    for (int t = 0; t < 6; ++t)
      if (k - t >= 0 && k - t < n) sum += kTaps[t] * x[k - t];
    c[k] = sum;
  }
  // The shift by three makes y[i] draw on x[i - 2] to x[i + 3]. Indices 10 to n - 4 therefore stay
  // clear of the zero padding at the ends, where the filter would see a false step.
  for (int i = 0; i < n; ++i) {
    y[i] = c[i + 3] / scale;
    KS_delay(0, 1);
  }
  float hi = -2049.0f, lo = 2049.0f;
  for (int i = 10; i < n - 3; ++i) {
    if (y[i] > hi) hi = y[i];
    if (y[i] < lo) lo = y[i];
  }
  // Half the midpoint of the extremes: slopes between 0 and 4 give a threshold of 1, and the first
  // y at or below 1 is taken. A negative threshold turns the comparison round, so one search
  // serves slopes of either sign.
  float const threshold = (hi + lo) * 0.25f;
  int found = -1;
  for (int i = 10; i < n - 3 && found < 0; ++i)
    if (threshold >= 0 ? y[i] <= threshold : y[i] >= threshold) found = i;
  delete[] c;
  delete[] y;
  return found < 0 ? 10 : found + 10;
}

int CLensCtrlDrv::ApsFieldCalibration(uint8_t* out) {
  if (!out || !af || !af->ApsAvailable()) return 1;
  std::memset(out, 0, kFieldCalSize);
  return FieldEndstopCalibration(out);
}

// The values the field calibration's steps share: the module's sweep, the
// sensor's temperature and record, the actuator's rest, the samples, the
// end stop found and the positions read at it.
struct CLensCtrlDrv::sFieldCalRun {
  static constexpr int kSamples = 200;
  int start = 0, stop = 0;
  float scale = 0;
  int32_t oisX = 0, oisY = 0;
  sCImageSensorInfo info{};
  float temperature = 0;
  int32_t neutral = 0;
  float sag = 0;
  short w0 = 0, e0 = 0, rawX = 0, rawY = 0;
  int spare = 0;
  bool polarity = false, trace = false;
  short ws[kSamples] = {}, es[kSamples] = {}, dacs[kSamples] = {};
  float signal[kSamples] = {};
  int n = 0;
  short wStar = 0, eStar = 0, dacStar = 0;
  // The positions: A as calibrated, B with the host's previous
  // recalibration, C with the new offsets, D at rest.
  int32_t a = 0, bottom = 0, b = 0, c = 0, d = 0;
  float g = 0;
};

// The order is fixed because each step feeds on run as the earlier ones left it: the sweep needs
// the polarity and start code, the re-base the pair picked at the edge, the gravity fit the rest
// position d, and the record all of these.
int CLensCtrlDrv::FieldEndstopCalibration(uint8_t* out) {
  sFieldCalRun run;
  FieldCalStart(run);
  FieldCalSweep(run);
  int const edge = Convolution(run.signal, run.n, run.scale);
  // With 199 samples, a crossing at 188 becomes edge 198, the last sample; one at 189 becomes 199
  // and is refused before it can index the arrays.
  if (edge < 0 || edge >= run.n) {
    // The stop lies beyond the samples: nothing re-based, the record zero.
    CLogger::Print("ERR: %s: field calibration's end stop at sample %d of %d: not re-based\n", Name(), edge, run.n);
    af->SetAPSBias(false);
    if (ois) af->SetOISBias(false);
    af->ApsSetRawActuatorValue(static_cast<short>(run.start));
    std::memset(out, 0, kFieldCalSize);
    return 1;
  }
  run.wStar = run.ws[edge], run.eStar = run.es[edge], run.dacStar = run.dacs[edge];
  FieldCalRebase(run);
  FieldCalGravityFit(run, out);
  FieldCalRecordWrite(run, out);
  return 0;
}

void CLensCtrlDrv::FieldCalStart(sFieldCalRun& run) {
  sApsCalData cal{};
  af->APSCalibrationDataGet(&cal);
  // The sweep by module: 1024 down to 29 or 0 down to -995, five codes a
  // sample, 199 samples either way.
  uint32_t const project = sensor ? sensor->GetProjectID() : 0;
  bool const high = project == 14 || project == 26;
  run.start = high ? 1024 : 0, run.stop = high ? 29 : -995;
  // Both scales are negative, so a signal that falls along the sweep comes out of Convolution as a
  // positive slope.
  run.scale = high ? -0.6839277f : -0.7327797f;
  run.oisX = high ? adjacent.x : 0, run.oisY = high ? adjacent.y : 0;
  // The sensor's temperature (the second of two reads 10 ms apart) and the
  // module's serial string.
  run.temperature = CalibrationSensorRead(&run.info);
  if (CLensService::instance) CLensService::instance->SetApsRunMode(channel, 2);
  // The actuator at the start of the sweep.
  af->SetAPSBias(true);
  if (ois) af->SetOISBias(true);
  af->Reset();
  af->Start();
  af->ApsSetRawActuatorValue(static_cast<short>(run.start));
  KS_delay(0, 50);
  af->APSCalibrationDataGet(&cal);
  run.neutral = static_cast<int32_t>(af->ApsGetNeutralPositionValue(false));
  run.sag = std::fabs(cal.vcmSagUm);
  if (ois) {
    ois->OisGetRawSensorMeasurement(&run.rawX, &run.rawY, true, &run.w0, &run.e0);
    int x = 0, y = 0;
    ois->OisGetPosition(&x, &y, false);
    run.oisX = x, run.oisY = y;
  } else {
    af->ApsGetRawSensorMeasurement(&run.w0, &run.e0, &run.spare, true);
  }
  run.polarity = af->ApsSensorPolarityGet();
  run.trace = aps && aps->StartupChecks().trace;
}

void CLensCtrlDrv::FieldCalSweep(sFieldCalRun& run) {
  int& n = run.n;
  for (int dac = run.start; dac > run.stop && n < sFieldCalRun::kSamples; dac -= 5, ++n) {
    af->ApsSetRawActuatorValue(static_cast<short>(dac));
    short w = 0, e = 0;
    if (ois)
      ois->OisGetRawSensorMeasurement(&run.rawX, &run.rawY, true, &w, &e);
    else
      af->ApsGetRawSensorMeasurement(&w, &e, &run.spare, true);
    run.ws[n] = w, run.es[n] = e, run.dacs[n] = static_cast<short>(dac);
    // Polarity selects the half sum or the half difference; the record's common value uses the
    // opposite combination. For w = 300, e = -120 without polarity, the signal is 210 before its
    // correction and the common value 180.
    float const pair = run.polarity ? (float(w) + float(e)) / 2.0f : (float(w) - float(e)) / 2.0f;
    run.signal[n] = pair - af->ApsBzCorrection(static_cast<float>(dac));
    if (run.trace) {
      int z = 0;
      af->APSDeltaGetPosition(&z, run.oisX, run.oisY, 0.0f, false, true);
      CLogger::Print("Field Cal APS_W:%6d   APS_E:%6d   DAC:%6d   APSD_BZ:%.2f   Ze:%.2f\n", int(w), int(e), dac,
                     double(run.signal[n]), double(af->ApsZEstimateGet()) / 256.0);
    }
    KS_delay(0, 5);
  }
  af->ApsSetRawActuatorValue(static_cast<short>(run.start));
  KS_delay(0, 50);
  if (ois) {
    int x = 0, y = 0;
    ois->OisTriggerPositionRead();
    short hw = 0, he = 0;
    ois->OisGetRawSensorMeasurement(&run.rawX, &run.rawY, false, &hw, &he);
    ois->OisGetPosition(&x, &y, false);
    ois->OisGetLastPositionWoFudge(&x, &y);
    run.oisX = x, run.oisY = y;
  }
}

// Converts whichever raw pair and drive code were installed last, under the offsets then in force,
// so callers must set all of them first.
int32_t CLensCtrlDrv::FieldCalPosition(sFieldCalRun const& run) {
  int z = 0;
  af->APSDeltaGetPosition(&z, run.oisX, run.oisY, 0.0f, false, true);
  return static_cast<int32_t>(z);
}

// Reads the same end-stop pair under three sets of offsets, then the rest pair under the newest.
// Position a must come first, before any offsets change, and the new offsets are installed last
// because they stay in force after the return.
void CLensCtrlDrv::FieldCalRebase(sFieldCalRun& run) {
  af->SetAPSRaw(run.wStar, run.eStar, run.temperature);
  af->ApsSetRawActuatorValueManual(run.dacStar);
  af->ApsEndStopOffsetSave();
  run.a = FieldCalPosition(run);
  run.bottom = af->ApsBottomEndStopGet();
  CApsRecalibration::sValues const& r = recal.Values();
  af->SetRecalibratedApsRawOffsetValue(r.rawW, r.rawE, r.temperature, r.dac, Int32(256.0 * r.oisX),
                                       Int32(256.0 * r.oisY), true);
  af->SetAPSRaw(run.wStar, run.eStar, run.temperature);
  af->ApsSetRawActuatorValueManual(run.dacStar);
  run.b = FieldCalPosition(run);
  af->ApsEndStopOffsetSave();
  af->SetRecalibratedApsRawOffsetValue(run.wStar, run.eStar, run.temperature, run.dacStar, run.oisX, run.oisY, false);
  run.c = FieldCalPosition(run);
  af->SetAPSRaw(run.w0, run.e0, run.temperature);
  af->ApsSetRawActuatorValueManual(static_cast<short>(run.start));
  run.d = FieldCalPosition(run);
  af->SetAPSBias(false);
  if (ois) af->SetOISBias(false);
}

// Least squares for y = a + c x with x = 1 - g, kept as running means of 1, x, x squared, y and x
// y. The new reading is averaged in with the count as the weight of the old means, then the 2 x 2
// system is solved by determinants.
void CLensCtrlDrv::FieldCalGravityFit(sFieldCalRun& run, uint8_t* out) {
  // Gravity: the newest sample's, none without one.
  _sVector3d gravity{};
  if (CMotionService::instance && CMotionService::instance->GetGravityByTs(0, &gravity, true) != 0) gravity = {};
  run.g = gravity.z;
  // The gravity model y = a + c (1 - g) on the stored prior.
  if (Get<int32_t>(fieldCal + 92) == 0) {
    float const n0 = static_cast<float>(run.neutral) / 256.0f;
    float const s[4] = {1, 1, 1, 2}, v[2] = {run.sag / 2 + n0, run.sag + n0};
    std::memcpy(fieldCal + 68, s, sizeof s);
    std::memcpy(fieldCal + 84, v, sizeof v);
    Put<int32_t>(fieldCal + 92, 2);
  }
  int32_t const count = Get<int32_t>(fieldCal + 92);
  float const k = static_cast<float>(count);
  float const y = static_cast<float>(run.d) / 256.0f, x = 1.0f - run.g;
  float s[4], v[2];
  std::memcpy(s, fieldCal + 68, sizeof s);
  std::memcpy(v, fieldCal + 84, sizeof v);
  float const s00 = (k * s[0] + 1) / (k + 1), s01 = (k * s[1] + x) / (k + 1), s10 = (k * s[2] + x) / (k + 1),
              s11 = (k * s[3] + x * x) / (k + 1), v0 = (k * v[0] + y) / (k + 1), v1 = (k * v[1] + x * y) / (k + 1);
  float det = s00 * s11 - s01 * s10;
  // The determinant is the variance of x over the readings, which vanishes when gravity was the
  // same for all of them; the floor keeps the divisions finite.
  if (std::fabs(det) < 0.00001f) det = 0.00001f;
  float const restA = (s11 * v0 - s01 * v1) / det;
  // c is the change per 1 g; doubled, it is the travel between g = 1 and g = -1, which is what the
  // sag is compared with.
  float const twoC = 2.0f * (s00 * v1 - s10 * v0) / det;
  // The model's part of the record.
  float const sums[4] = {s00, s01, s10, s11}, rhs[2] = {v0, v1};
  // Only out gets the updated sums. fieldCal keeps the old prior until ApsFieldCalibrationSet
  // copies a record back, so repeated runs all start from the same prior.
  std::memcpy(out + 68, sums, sizeof sums);
  std::memcpy(out + 84, rhs, sizeof rhs);
  Put<int32_t>(out + 92, count + 1);
  Put<float>(out + 96, 256.0f * twoC);
  Put<float>(out + 100, 256.0f * restA);
  Put<float>(out + 104, 256.0f * restA - static_cast<float>(run.neutral));
  Put<float>(out + 116, 256.0f * twoC - 256.0f * run.sag);
}

void CLensCtrlDrv::FieldCalRecordWrite(sFieldCalRun const& run, uint8_t* out) {
  Put<uint16_t>(out + 0, 2);
  Put<int16_t>(out + 2, run.eStar);
  Put<int16_t>(out + 4, run.wStar);
  Put<int16_t>(out + 6, run.dacStar);
  // In 1/256 degree: 25.5 is stored as 6528, and anything from about 128 degrees up saturates.
  Put<int16_t>(out + 8, Int16(run.temperature * 256.0));
  Put<int32_t>(out + 12, run.oisX);
  Put<int32_t>(out + 16, run.oisY);
  Put<int32_t>(out + 24, run.a);
  Put<int32_t>(out + 28, run.bottom);
  Put<int32_t>(out + 32, run.c);
  Put<int32_t>(out + 108, run.b);
  Put<int32_t>(out + 64, Int32(65536.0 * run.g));
  std::memcpy(out + 40, run.info.module.serial, kSerialSize);
  int32_t const common = run.polarity ? int32_t(run.wStar) - run.eStar : int32_t(run.wStar) + run.eStar;
  Put<float>(out + 112, static_cast<float>(common / 2));
  uint32_t flags = 0;
  // The flags only report: by now the offsets are re-based, and the calibration still returns 0.
  if (run.wStar > 1500 || run.wStar < -1500 || run.eStar > 1500 || run.eStar < -1500) flags |= 0x4;
  int64_t const apart = int64_t(run.a) - run.bottom;
  if (apart > 25600 || apart < -25600) flags |= 0x8;
  if (run.temperature < 0.0f || run.temperature > 65.0f) flags |= 0x10;
  if (common > 10001 || common < -10001) flags |= 0x100;
  Put<uint32_t>(out + 60, flags);
}

// Takes back a record laid out as FieldCalRecordWrite leaves it. Nothing is applied or stored
// unless version and serial match and the actuator is available; that last case still returns 0.
int CLensCtrlDrv::ApsFieldCalibrationSet(uint8_t const* record) {
  if (!record || !sensor || !af) return 1;
  if (Get<uint16_t>(record) != 2) {
    CLogger::Print("ERR: %s: field calibration record of version %u: only version 2 is taken\n", Name(),
                   unsigned(Get<uint16_t>(record)));
    return 1;
  }
  sCImageSensorInfo info{};
  sensor->InfoGet(&info);
  // The module's serial string, compared over its whole field.
  if (std::memcmp(info.module.serial, record + 40, kSerialSize) != 0) {
    CLogger::Print("ERR: %s: field calibration record of another module: ignored\n", Name());
    return 1;
  }
  if (!af->ApsAvailable()) return 0;
  af->SetRecalibratedApsRawOffsetValue(Get<int16_t>(record + 4), Get<int16_t>(record + 2),
                                       static_cast<float>(Get<int16_t>(record + 8)) / 256.0f,
                                       Get<int16_t>(record + 6), Get<int32_t>(record + 12),
                                       Get<int32_t>(record + 16), false);
  // The whole record is kept, as its bytes 68 to 95 are the prior for the next gravity fit.
  std::memcpy(fieldCal, record, kFieldCalSize);
  return 0;
}

// Returns 0 even without an actuator, while the getter then returns 1 and leaves mode untouched.
int CLensCtrlDrv::APSClampingModeSet(uint32_t mode) {
  if (!af || !af->ApsAvailable()) return 0;
  af->EndStopClampModeSet(static_cast<int>(mode));
  return 0;
}

int CLensCtrlDrv::APSClampingModeGet(uint32_t* mode) {
  if (!mode || !af || !af->ApsAvailable()) return 1;
  *mode = static_cast<uint32_t>(af->EndStopClampModeGet());
  return 0;
}
