// The plant identifications of lens commands 49-52: the focus actuator
// and the stabilisation stage each as a second-order plant (resonance
// frequency, quality factor, gain) from a step response, its spectrum and
// a 10 Hz motion, compared with the module's factory values.
#include "camera/lens_plant_ident.h"

#include <cmath>
#include <cstring>

#include "camera/auto_focus_device.h"
#include "camera/image_sensor.h"
#include "camera/lens_ctrl_aps.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/nvm_records.h"
#include "camera/power_supply.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "lens_bytes.h"

using lens_bytes::Get;
using lens_bytes::Put;

namespace plant_ident {

namespace {
constexpr double kTwoPi = 6.283185307179586;

// The vertex of the parabola through a[k-1], a[k], a[k+1] (values / 256);
// at the first sample, or without curvature, the sample itself.
void Vertex(int32_t const* a, int k, float* y, float* x) {
  float const b = float(a[k]) / 256.0f;
  *y = b, *x = 0;
  if (k < 1) return;
  float const l = float(a[k - 1]) / 256.0f, r = float(a[k + 1]) / 256.0f;
  float const curve = l - 2 * b + r;
  if (curve == 0.0f) return;
  *x = (l - r) / (2 * curve);
  *y = b - (l - r) * (l - r) / (8 * curve);
}
}  // namespace

sPeaks Peaks(int32_t const* a, int count, int32_t p1) {
  sPeaks p;
  int const end = count < 64 ? count - 1 : 64;  // the right neighbour stays inside
  int32_t best = -256000;
  for (int i = 0; i < end; ++i)
    if (a[i] > best) best = a[i], p.k1 = i;
  best = 256000;
  for (int i = p.k1; i < end; ++i)
    if (a[i] < best) best = a[i], p.m = i;
  best = -256000;
  for (int i = p.m; i < end; ++i)
    if (a[i] > best) best = a[i], p.k2 = i;
  Vertex(a, p.k1, &p.y1, &p.x1);
  Vertex(a, p.k2, &p.y2, &p.x2);
  // A first peak at the rest level gives no decay to measure: no damping
  // ratio (not a number, which the caller takes for no estimate).
  double const first = 256.0 * p.y1 - p1;
  if (first != 0) {
    double const delta = std::log((256.0 * p.y2 - p1) / first);
    p.zeta = float(std::sqrt(delta * delta / (delta * delta + 39.47841760435743)));
  } else {
    p.zeta = NAN;
  }
  p.period = (float(p.k2) + p.x2) - (float(p.k1) + p.x1);
  return p;
}

sResonance Refine(float const* d, int n, float step, int centre, int half) {
  int const bins = 2 * half + 1;
  float re[64] = {}, im[64] = {};
  if (bins > 64) return {};
  for (int b = 0; b < bins; ++b) {
    float r = 0, i = 0;
    for (int j = 0; j < n; ++j) {
      float const t = float(kTwoPi * double(centre - half + b) * double(j + 1) / 4096.0);
      r += d[j] * std::cos(t);
      i -= d[j] * std::sin(t);
    }
    re[b] = r, im[b] = i;
  }
  int top = 0;
  for (int b = 1; b < bins; ++b)
    if (std::fabs(im[b]) > std::fabs(im[top])) top = b;
  int lo = -1;
  if (re[top] > 0) {
    for (int b = top - 1; b >= 0 && lo < 0; --b)
      if (re[b] < 0) lo = b;
  } else {
    for (int b = top + 1; b < bins && lo < 0; ++b)
      if (re[b] > 0) lo = b - 1;
  }
  sResonance out;
  if (lo < 0 || lo + 1 >= bins) return out;
  float const lambda = -re[lo] / (re[lo + 1] - re[lo]);
  out.found = true;
  out.f = (float(centre - half) + lambda * float(lo + 1) + (1 - lambda) * float(lo)) * 1000.0f / 4096.0f;
  float const h0 = std::sqrt(re[lo] * re[lo] + im[lo] * im[lo]);
  float const h1 = std::sqrt(re[lo + 1] * re[lo + 1] + im[lo + 1] * im[lo + 1]);
  // A step of nothing gives no quality factor (0).
  out.q = step != 0 ? ((1 - lambda) * h0 + lambda * h1) / std::fabs(step) : 0.0f;
  return out;
}

void sSpread::Add(double v) {
  ++n;
  double const before = v - mean;
  mean += before / n;
  squares += before * (v - mean);
}

double sSpread::Deviation() const { return std::sqrt(squares / 299.0); }

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace plant_ident

namespace {


constexpr double kPlantTwoPi = 6.283185307179586;

// A step response and its normalised increments.
struct sIdentWork {
  int32_t a[401];
  float h[399], d[398];
};

}  // namespace

bool CLensCtrlDrv::MotionCheck() {
  CMotionService* s = CMotionService::instance;
  uint64_t newest = 0;
  if (!s || !s->GetLatestIndex(newest)) return false;
  if (lastMotionIndex > newest) {
    lastMotionIndex = newest;
    return false;
  }
  float largest = 0;
  for (uint64_t i = lastMotionIndex; i <= newest; ++i) {
    sMotionDataMeta const* m = s->GetRawMotionDataByIndex(i);
    if (!m) continue;
    float const v[3] = {m->acceleration.x, m->acceleration.y, m->acceleration.z};
    for (float c : v)
      if (std::fabs(c) > largest) largest = std::fabs(c);
  }
  lastMotionIndex = newest;
  return largest > 1.2f;
}

void CLensCtrlDrv::CalibrationPower(bool on) {
  if (ChipIDGet() != 9 || !CPowerSupply::instance) return;
  if (on) {
    CPowerSupply::instance->TurnOnDevicePower(3);
    KS_delay(0, 20);
  } else {
    CPowerSupply::instance->TurnOffDevicePower(3);
  }
}

float CLensCtrlDrv::CalibrationSensorRead(sCImageSensorInfo* info) {
  if (!sensor) return 0.0f;
  // A calibration runs while the sensor may not stream: the thermometer is
  // read for it all the same, not its last reading.
  sensor->IdleTemperatureReadSet(true);
  (void)sensor->SensorTemperatureReadGet();
  KS_delay(0, 10);
  float const t = static_cast<float>(sensor->SensorTemperatureReadGet());
  sensor->IdleTemperatureReadSet(false);
  sensor->InfoGet(info);
  return t;
}

int32_t CLensCtrlDrv::CalibrationPositionRead(int16_t drive, float temperature, int16_t* w, int16_t* e, int32_t* ox,
                                              int32_t* oy) {
  int x = 0, y = 0;
  if (ois) {
    short rx = 0, ry = 0;
    ois->OisGetRawSensorMeasurement(&rx, &ry, true, w, e);
    ois->OisGetPosition(&x, &y, false);
    ois->OisGetLastPositionWoFudge(&x, &y);
    short a = 0, b = 0;
    ois->OisGetRawActuatorValue(&a, &b);
  } else {
    int spare = 0;
    af->ApsGetRawSensorMeasurement(w, e, &spare, true);
  }
  af->SetAPSRaw(*w, *e, temperature);
  af->ApsSetRawActuatorValueManual(drive);
  if (ox) *ox = x;
  if (oy) *oy = y;
  int z = 0;
  af->APSDeltaGetPosition(&z, x, y, 0.0f, false, true);
  return z;
}

int CLensCtrlDrv::AfIdentCalibration(uint8_t* out) {
  if (!out || !af || !af->ApsAvailable()) return 1;
  uint8_t r[kAfIdentSize] = {};
  int const status = AFPlantCal(r);
  std::memcpy(out, r, sizeof r);
  return status;
}

int CLensCtrlDrv::AfIdentCalibrationSet(uint8_t const* record) {
  // Taken and nothing applied.
  return record && af && af->ApsAvailable() ? 0 : 1;
}

int CLensCtrlDrv::AFPlantCal(uint8_t* out) {
  using namespace plant_ident;
  int16_t const base = sensor && (sensor->GetProjectID() == 14 || sensor->GetProjectID() == 26) ? 1024 : 0;
  sApsCalData cal{};
  af->APSCalibrationDataGet(&cal);
  CalibrationPower(true);
  sCImageSensorInfo info{};
  float const temperature = CalibrationSensorRead(&info);
  if (CLensService::instance) CLensService::instance->SetApsRunMode(channel, 2);
  af->SetAPSBias(true);
  if (ois) af->SetOISBias(true);
  af->Reset();
  af->ARCOnOff(false);
  af->FocusISRCEnableSet(false);
  af->Start();
  float gain = 0;
  af->APSGainGet(&gain);
  af->ApsSetRawActuatorValue(base);
  if (ois) {
    int a = 0, b = 0;
    ois->OisMoveToPosition(0, 0, &a, &b);
  }
  auto moved = [&] {
    if (!MotionCheck()) return false;
    std::memset(out, 0, kAfIdentSize);
    Put<uint32_t>(out + 60, 0x80);
    CalibrationPower(false);
    return true;
  };
  // Settle, then the step of 50 codes.
  int16_t w = 0, e = 0;
  int64_t sum = 0;
  for (int i = 0; i < 200; ++i) {
    KS_delay(0, 1);
    int32_t const z = CalibrationPositionRead(base, temperature, &w, &e);
    if (i >= 168) sum += z;
  }
  int32_t const p0 = static_cast<int32_t>(sum / 32);
  if (moved()) return 0;
  int16_t const stepped = static_cast<int16_t>(base + 50);
  af->ApsSetRawActuatorValue(stepped);
  // The work arrays on the heap (the lens task's stack is small).
  static constexpr int kSteps = 400;
  sIdentWork* work = new sIdentWork;
  if (!work) {
    CalibrationPower(false);
    return 1;
  }
  int32_t* const a = work->a;
  a[0] = p0;
  sum = 0;
  for (int i = 0; i < kSteps; ++i) {
    KS_delay(0, 1);
    a[i + 1] = CalibrationPositionRead(stepped, temperature, &w, &e);
    if (i >= 368) sum += a[i + 1];
  }
  int32_t const p1 = static_cast<int32_t>(sum / 32);
  if (moved()) {
    delete work;
    return 0;
  }
  // The time-domain estimate; the quality factor's provisional value is
  // the correction polynomial's constant, 1.
  sPeaks const pk = Peaks(a, kSteps + 1, p1);
  // Peaks without a period give no frequency (not a number: no estimate).
  float const period = std::sqrt(1.0f - pk.zeta * pk.zeta) * pk.period * 0.001f;
  float f = period != 0 ? 1.0f / period : NAN;
  float q = 1.0f;
  bool const gel = aps && aps->GelModule();
  if (gel) {
    float estimates[4] = {};
    (void)AFPlantGelCal(a, 399, float(p0), float(p1), cal.afResFreq, cal.afResQ, estimates);
    Put<float>(out + 24, estimates[2]);
    Put<float>(out + 28, estimates[3]);
    Put<float>(out + 32, estimates[0]);
    Put<float>(out + 36, estimates[1]);
  }
  // The normalised response's increments and its spectrum around the
  // estimate (the factory frequency for a gel module).
  float* const h = work->h;
  float* const d = work->d;
  float const rest = float(p0) / 256.0f + 100.0f;
  for (int i = 0; i < 399; ++i) h[i] = 1.0f - (float(a[i + 1]) / 256.0f + 100.0f) / rest;
  float const s = (float(p1) / 256.0f + 100.0f) / rest - 1.0f;
  for (int i = 0; i < 398; ++i) d[i] = h[i + 1] - h[i];
  float const around = gel ? cal.afResFreq : f;
  if (std::isfinite(around) && around > 0 && around < 400000.0f) {
    sResonance const res = Refine(d, 398, s, static_cast<int>(around * 4096.0f / 1000.0f), 30);
    if (res.found) f = res.f, q = res.q;
  }
  // The 10 Hz sine: the drive's deviation over the position's.
  sSpread drives, positions;
  for (int t = 0; t < 400; ++t) {
    int16_t const drive = static_cast<int16_t>(base + static_cast<int>(50.0 * std::sin(kPlantTwoPi * 10.0 * t / 1000.0)));
    af->ApsSetRawActuatorValue(drive);
    KS_delay(0, 1);
    int32_t const z = CalibrationPositionRead(drive, temperature, &w, &e);
    if (t >= 300) drives.Add(drive), positions.Add(double(z) / 256.0);
  }
  delete work;
  if (moved()) return 0;
  // A drive or a lens that did not move, or a driver without a gain, gives
  // no sensitivity: 0.
  double const driveSpread = drives.Deviation(), positionSpread = positions.Deviation();
  float sensitivity = 0.0f;
  if (driveSpread != 0 && positionSpread != 0 && gain != 0) {
    double const ratio = driveSpread / positionSpread;
    sensitivity = Finite(static_cast<float>(256.0 * (1.0 / ratio) / gain));
  }
  if (ois) ois->OisSetRawActuatorValue(0, 0);
  af->ApsSetRawActuatorValue(base);
  KS_delay(0, 10);
  af->SetAPSBias(false);
  if (ois) af->SetOISBias(false);
  // The record.
  f = Finite(f), q = Finite(q);
  Put<uint16_t>(out + 0, gel ? 1 : 0);
  Put<float>(out + 4, 256.0f * f);
  Put<float>(out + 8, 256.0f * q);
  Put<float>(out + 12, sensitivity);
  float const df = 256.0f * (cal.afResFreq - f);
  float const dq = cal.afResQ != 0.0f ? 256.0f * (cal.afResQ - q) : 0.0f;
  Put<float>(out + 16, df);
  Put<float>(out + 20, dq);
  std::memcpy(out + 40, info.module.serial, kSerialSize);
  uint32_t flags = 0;
  if (std::fabs(dq / 256.0f) > 5.0f) flags |= 0x4;
  if (std::fabs(df / 256.0f) > 10.0f) flags |= 0x8;
  if (temperature < 0.0f || temperature > 65.0f) flags |= 0x10;
  bool const polarity = af->ApsSensorPolarityGet();
  int32_t const common = polarity ? int32_t(w) - e : int32_t(w) + e;
  if (common > 10001 || common < -10001) flags |= 0x100;
  Put<uint32_t>(out + 60, flags);
  CalibrationPower(false);
  return 0;
}

int CLensCtrlDrv::AFPlantGelCal(int32_t const* a, int count, float p0, float p1, float f0, float q0,
                                float* estimates) {
  // The gel model's fit has no defined reading as the four estimates:
  // they report the failure value, and the routine fails.
  (void)a, (void)count, (void)p0, (void)p1, (void)f0, (void)q0;
  for (int i = 0; i < 4; ++i) estimates[i] = 9999.0f;
  return 1;
}
