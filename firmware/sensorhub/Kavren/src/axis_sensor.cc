// The three-axis sensor base (axis_sensor.h).
#include "Kavren/axis_sensor.h"

#include "Kavren/componentcheck.h"

#include <cstring>

#include "Kavren/answer.h"
#include "Kavren/random.h"
#include "Kavren/service.h"
#include "Kavren/status.h"

#define AXIS_FILE "VelmorAxisSensor"

namespace {
uint32_t Fail(int line, uint32_t status) {
  KAVREN_ASSERT_LOG(AXIS_FILE, line, status);
  return status;
}
}  // namespace

VelmorAxisSensor::VelmorAxisSensor() { setDefaultCalibration(65536); }

void VelmorAxisSensor::setDefaultCalibration(int32_t diagonal) {
  calibration_ = AxisCalibration{-1, {diagonal, 0, 0, 0, diagonal, 0, 0, 0, diagonal}, {0, 0, 0}, 2};
}

void VelmorAxisSensor::applyCalibration(const AxisCalibration& c, int32_t x, int32_t y, int32_t z, int32_t* ox,
                                        int32_t* oy, int32_t* oz) {
  if (c.state != 2) {
    *ox = x, *oy = y, *oz = z;
    return;
  }
  // 32-bit arithmetic as the chip's values are scaled (wrapping, never
  // undefined).
  const uint32_t dx = uint32_t(x) - uint32_t(c.offset[0]), dy = uint32_t(y) - uint32_t(c.offset[1]),
                 dz = uint32_t(z) - uint32_t(c.offset[2]);
  const uint32_t* m = reinterpret_cast<const uint32_t*>(c.matrix);
  *ox = int32_t(m[0] * dx + m[1] * dy + m[2] * dz);
  *oy = int32_t(m[3] * dx + m[4] * dy + m[5] * dz);
  *oz = int32_t(m[6] * dx + m[7] * dy + m[8] * dz);
}

uint32_t VelmorAxisSensor::setCalibration(int32_t version, const uint8_t* value, uint64_t length) {
  if (version <= calibration_.version) {
    KAVREN_ASSERT_LOG(AXIS_FILE, 114, KAVREN_OK);  // an old calibration: logged and ignored
    return KAVREN_OK;
  }
  const uint8_t* matrix;
  if (version == 1) {
    if (length < 44) return Fail(120, KAVREN_BAD_ARGUMENT);
    const uint32_t range = uint32_t(kavren_i32(value + 4));
    if (range != 0) {
      const uint32_t st = setRange(range);
      if (st != KAVREN_OK) return Fail(126, st);
    }
    matrix = value + 8;
  } else if (version == 0) {
    if (length < 36) return Fail(131, KAVREN_BAD_ARGUMENT);
    matrix = value;
  } else {
    return Fail(135, KAVREN_BAD_ARGUMENT);
  }
  std::memcpy(calibration_.matrix, matrix, 36);
  calibration_.version = version;
  return KAVREN_OK;
}

uint32_t VelmorAxisSensor::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  const auto* v = static_cast<const uint8_t*>(value);
  switch (key) {
    case 10: case 24: case 29:
      return KAVREN_UNSUPPORTED;
    case 11:
      if (v == nullptr) return Fail(150, KAVREN_BAD_ARGUMENT);
      return setCalibration(0, v, length);
    case 39:
      if (v == nullptr || length < 4) return Fail(154, KAVREN_BAD_ARGUMENT);
      return setCalibration(kavren_i32(v), v, length);
    case 13: {
      // The data mode is the sensor base's; a copy is kept once it took it.
      const uint32_t st = MovraSensor::setProperty(key, value, length, client);
      if (st == KAVREN_OK) kept_data_mode_ = data_mode_;
      return st;
    }
    case 26:
      if (v == nullptr || length < 20) return Fail(158, KAVREN_BAD_ARGUMENT);
      std::memcpy(calibration_.offset, v + 8, 12);
      return KAVREN_OK;
    case 82:
      if (v == nullptr || length < 4) return Fail(162, KAVREN_BAD_ARGUMENT);
      stats_enabled_ = kavren_i32(v) != 0;
      return KAVREN_OK;
    case 83:
      stats_ = AxisStatistics{};
      return KAVREN_OK;
    default:
      return MovraSensor::setProperty(key, value, length, client);
  }
}

uint32_t VelmorAxisSensor::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  auto fits = [&](uint64_t n) { return output != nullptr && output_length != nullptr && *output_length >= n; };
  switch (key) {
    case 11:
      if (!fits(36)) return Fail(175, KAVREN_BAD_ARGUMENT);
      std::memcpy(output, calibration_.matrix, 36);
      *output_length = 36;
      return KAVREN_OK;
    case 24: case 29:
      return KAVREN_UNSUPPORTED;
    case 26:
      if (!fits(12)) return KAVREN_OK;  // nothing written
      std::memcpy(output, calibration_.offset, 12);
      *output_length = 12;
      return KAVREN_OK;
    case 39: {
      if (!fits(44)) return Fail(187, KAVREN_BAD_ARGUMENT);
      uint32_t range = 0;
      const uint32_t st = getRange(&range);
      if (st != KAVREN_OK) return Fail(190, st);
      auto* o = static_cast<uint8_t*>(output);
      std::memcpy(o, &calibration_.version, 4);
      std::memcpy(o + 4, &range, 4);
      std::memcpy(o + 8, calibration_.matrix, 36);
      *output_length = 44;
      return KAVREN_OK;
    }
    case 82: {
      if (!fits(4)) return Fail(199, KAVREN_BAD_ARGUMENT);
      const uint32_t on = stats_enabled_;
      std::memcpy(output, &on, 4);
      *output_length = 4;
      return KAVREN_OK;
    }
    case 83:
      if (!fits(48)) return Fail(206, KAVREN_BAD_ARGUMENT);
      std::memcpy(output, &stats_, 48);
      *output_length = 48;
      return KAVREN_OK;
    default:
      return MovraSensor::getProperty(key, output, output_length, client);
  }
}

double VelmorAxisSensor::perturb(const AxisPerturbation& p, int32_t u) {
  if (p.mode == 0) return double(u);
  double c = 0;
  if (p.mode == 1 && p.range != 0) {
    // The draw's magnitude as a signed number, in 64 bits: INT32_MIN has
    // none in 32.
    const int64_t drawn = int32_t(KAVREN_lcg_next());
    const int64_t n = drawn < 0 ? -drawn : drawn;
    const int64_t r = p.range;
    c = double(p.value) + double(n % r - r / 2) / 65536.0;
  }
  const double in = double(u) / 65536.0;
  double out = in;
  switch (p.operation) {
    case 0: out = c; break;
    case 1: out = in + c; break;
    case 2: out = in * c; break;
    default: break;
  }
  return out * 65536.0;
}

uint32_t VelmorAxisSensor::configureTest(uint32_t index, const void* record, uint64_t length) {
  if (index != KAVREN_AXIS_TEST_PERTURBATIONS) {
    switch (index) {
      case 0: case 2: case 4: case 5: case 8: case 9:
        return KAVREN_OK;
      default:
        return KAVREN_UNSUPPORTED;  // 1, 3, 6 and above 9
    }
  }
  if (record == nullptr || length != KAVREN_AXIS_TEST_RECORD) return Fail(268, KAVREN_BAD_ARGUMENT);
  const auto* b = static_cast<const uint8_t*>(record);
  if (b[4] != 0) KAVREN_lcg_seed(kavren_u32(b + 5));
  // The fields of x, y, z and the time stamp (the record holds the time
  // stamp's first).
  static constexpr uint32_t kField[4] = {25, 41, 57, 9};
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* f = b + kField[i];
    AxisPerturbation& p = perturbations_[i];
    const uint32_t kind = kavren_u32(f);
    if (kind == 3) {
      p.mode = 1;
      p.operation = kavren_u32(f + 4);
      p.value = float(double(kavren_i32(f + 8)) / 65536.0);
      p.range = kavren_i32(f + 12);
    } else if (kind == 2) {
      p.mode = 0;
      p.operation = 0;
    }
  }
  return KAVREN_OK;
}

void VelmorAxisSensor::deliverSample(uint16_t type, uint64_t time, int32_t value, int32_t x, int32_t y, int32_t z,
                                     uint32_t index) {
  componentcheck_record_sample(componentCheck(), time);
  if (controller() == nullptr) KAVREN_assert_fail(AXIS_FILE, 240, 0);
  if (controller()->mode == 7) {
    x = KAVREN_saturate_i32(perturb(perturbations_[0], x));
    y = KAVREN_saturate_i32(perturb(perturbations_[1], y));
    z = KAVREN_saturate_i32(perturb(perturbations_[2], z));
    // The time stamp only moves on: a negative shift is none, and one past
    // 32 bits the largest.
    const double shift = perturb(perturbations_[3], 0);
    time += shift > 0 ? (shift < 4294967295.0 ? uint32_t(shift) : 0xFFFFFFFFu) : 0u;
  }
  last_time_ = time;
  SensorReport r{};
  r.header.length = sizeof(AxisSamplePayload);
  r.header.version = KAVREN_PACKET_VERSION;
  r.header.kind = KAVREN_KIND_DATA << 4;
  r.header.type = type;
  r.header.tag = uint16_t(index);  // the report tag of the sample's index
  r.setTime(time);
  const AxisSamplePayload p{r.header.tag, index, x, y, z, value};
  std::memcpy(r.payload, &p, sizeof p);
  controller()->deliver(r, index == 1 ? 2u : 0u, false);
  if (stats_enabled_ == 0) return;
  const uint32_t latency = uint32_t(now() - time);
  const uint32_t interval = uint32_t(time) - last_counted_;
  last_counted_ = uint32_t(time);
  if (stats_.count == 0) {
    stats_.min_x = stats_.max_x = x;
    stats_.min_y = stats_.max_y = y;
    stats_.min_z = stats_.max_z = z;
    stats_.min_interval = 0xFFFFFFFF;
    stats_.max_interval = 0;
    stats_.min_latency = stats_.max_latency = latency;
  } else {
    if (x < stats_.min_x) stats_.min_x = x;
    if (x > stats_.max_x) stats_.max_x = x;
    if (y < stats_.min_y) stats_.min_y = y;
    if (y > stats_.max_y) stats_.max_y = y;
    if (z < stats_.min_z) stats_.min_z = z;
    if (z > stats_.max_z) stats_.max_z = z;
    if (interval < stats_.min_interval) stats_.min_interval = interval;
    if (interval > stats_.max_interval) stats_.max_interval = interval;
    if (latency < stats_.min_latency) stats_.min_latency = latency;
    if (latency > stats_.max_latency) stats_.max_latency = latency;
  }
  if (index == 1) {
    ++stats_.wake_count;
  } else {
    ++stats_.count;
  }
}
