// The accelerometer and gyroscope services and the inertial chip's driver
// (accel_gyro.h).
#include "Kavren/accel_gyro.h"

#include <cstring>

#include "Kavren/answer.h"
#include "Kavren/componentcheck.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "Kavren/systick.h"

// The names that the assert and log calls below report; ComboAxisSensor uses the accelerometer's
// name for both sensors.
#define COMBO_FILE "BMI262"
#define ACCEL_FILE "Accel"
#define GYRO_FILE "Gyro"

namespace {

struct Entry {
  uint32_t value;
  uint8_t code;
};

// T1: sample periods (microseconds) and their rate codes.
constexpr uint32_t kPeriods[] = {20000, 10000, 5000, 2500, 1250};
// Paired by position with the periods above: 20000 has code 4, 1250 has code 0. The periods run
// downwards, which periodEntry() depends on.
constexpr uint8_t kPeriodCodes[] = {4, 3, 2, 1, 0};
// T2, by chip and revision.
constexpr uint32_t kAccelRangesA[] = {4, 8, 16, 32};  // BMI282, BMI262 revisions 0x21 and 0x31
// The range tables have to rise, because AtLeast() takes the first entry that is large enough.
constexpr uint32_t kAccelRangesB[] = {3, 6, 13, 26};  // BMI262 revision 0x10
constexpr uint32_t kAccelRangesC[] = {2, 4, 8, 16};   // other BMI262 revisions
// Paired by position with four-entry range tables, so the smallest range has code 3 and the
// largest code 0.
constexpr uint8_t kRangeCodes[] = {3, 2, 1, 0};
// T3.
constexpr uint32_t kGyroRanges[] = {250, 500, 1000, 2000};
// T5: averaging factors and their codes (0x1C: bits 1..0 the gyroscope's,
// 5..4 the accelerometer's).
constexpr uint32_t kAveraging[] = {2, 4, 8, 16};
constexpr uint8_t kAveragingCodes[] = {0, 1, 2, 3};
// T4: the accelerometer setting of register 0x18 (bits 4 and 2..0).
constexpr uint32_t kAccelSettings[] = {0, 25, 50, 100, 200, 400};
constexpr uint8_t kAccelSettingCodes[] = {0x10, 4, 3, 2, 1, 0};

// Bytes in one FIFO frame; it sets the length of the bus read and the step through the data.
constexpr uint8_t kFrame = 20;

// Low byte first: the bytes 0x34, 0x12 give 0x1234. The step through int16_t brings back the sign.
int16_t S16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }

// The first entry whose value is at least the request; the last above it.
uint32_t AtLeast(const uint32_t* values, uint32_t count, uint32_t request) {
  // For {4, 8, 16, 32}, a request of 5 gives index 1 and a request of 40 gives index 3. The result
  // is a valid index for any request.
  for (uint32_t i = 0; i < count; ++i) {
    if (values[i] >= request) return i;
  }
  return count - 1;
}

// The value whose code a register's masked bits hold.
uint32_t Decode(uint8_t reg, uint8_t mask, const uint8_t* codes, const uint32_t* values, uint32_t count,
                uint32_t* out) {
  // The masked bits are compared without a shift, so the codes must be written as they stand in
  // the register. A pattern missing from the table gives KAVREN_NOT_FOUND and leaves *out alone.
  for (uint32_t i = 0; i < count; ++i) {
    if (codes[i] == (reg & mask)) {
      *out = values[i];
      return KAVREN_OK;
    }
  }
  return KAVREN_NOT_FOUND;
}

uint32_t Put(void* output, uint64_t* output_length, const void* data, uint64_t n) {
  return kavren_answer(output, output_length, data, n);
}

uint32_t PutList(void* output, uint64_t* output_length, const uint32_t* values, uint32_t count) {
  return Put(output, output_length, values, uint64_t(count) * 4);
}

const uint8_t kAccelDescriptor[20] = {0x06, 0x00, 0xFF, 0x0A, 0x03, 0x00, 0xA1, 0x01, 0x15, 0x00,
                                      0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x16, 0x81, 0x02, 0xC0};

// Both sensors share one descriptor and differ in byte 4, which is replaced in the caller's copy
// while the table stays constant.
uint32_t Descriptor(uint8_t usage, void* output, uint64_t capacity, uint64_t* output_length) {
  if (output == nullptr || capacity < sizeof kAccelDescriptor) return KAVREN_BAD_ARGUMENT;
  std::memcpy(output, kAccelDescriptor, sizeof kAccelDescriptor);
  static_cast<uint8_t*>(output)[4] = usage;
  *output_length = sizeof kAccelDescriptor;
  return KAVREN_OK;
}

}  // namespace

// ---- the filter and the arbiters

void LowPassFilter::reset() { *this = LowPassFilter{}; }

// A second-order recursive filter. The coefficients add up to a gain of about 1 for a constant
// input, but from rest the first output is just 0.03 of the input, so early results are far too
// small. count tells callers how far it has settled, and stops short of wrapping.
float LowPassFilter::step(float in) {
  constexpr float b0 = 0.029954582f, b1 = 0.059909165f, b2 = 0.029954582f;
  constexpr float a1 = -1.4542435f, a2 = 0.57406193f;
  x[2] = x[1];
  x[1] = x[0];
  x[0] = in;
  const float out = b0 * x[0] + b1 * x[1] + b2 * x[2] - a1 * y[0] - a2 * y[1];
  y[2] = y[1];
  y[1] = y[0];
  y[0] = out;
  if (count < 0xFFFFFFFEu) ++count;
  return out;
}

AccelController::AccelController() {
  for (LowPassFilter& f : filters) f.reset();
}

// Bit 1 of flags says that filtering is on. It follows bit 0 while the interval is at most the
// threshold, and is cleared above it. Bit 2 caps the interval: with a threshold of 5000, a request
// for 20000 becomes 5000 and can be filtered.
uint32_t AccelController::currentInterval() {
  uint32_t r = SensorController::currentInterval();
  if (r == 0) return 0;
  if ((flags & 4) != 0 && r >= threshold) r = threshold;
  if (threshold < r) {
    flags &= uint8_t(~2u);
  } else {
    // The filters restart when filtering was off, so old samples from an earlier run do not leak
    // into the new output.
    if ((flags & 2) == 0) {
      for (LowPassFilter& f : filters) f.reset();
    }
    flags = uint8_t((flags & ~2u) | ((flags & 1u) << 1));
  }
  return r;
}

void AccelController::deliver(const SensorReport& report, uint32_t fl, bool forced) {
  AxisSamplePayload p;
  std::memcpy(&p, report.payload, sizeof p);
  // Just main accelerometer samples in data mode 2 with filtering on go further; the others take
  // the usual path.
  if (report.header.type != KAVREN_EVENT_ACCEL || p.index != 0 || sensor_ == nullptr || sensor_->dataMode() != 2 ||
      (flags & 2) == 0)
    return SensorController::deliver(report, fl, forced);
  SensorReport raw = report;
  raw.header.type = KAVREN_EVENT_ACCEL_RAW;
  SensorReport filtered = report;
  // The axes are 16.16 fixed point: 65536 is 1.0 for the filter, and the result is scaled back and
  // limited to 32 bits.
  p.x = KAVREN_saturate_i32(double(filters[0].step(float(p.x) / 65536.0f)) * 65536.0);
  p.y = KAVREN_saturate_i32(double(filters[1].step(float(p.y) / 65536.0f)) * 65536.0);
  p.z = KAVREN_saturate_i32(double(filters[2].step(float(p.z) / 65536.0f)) * 65536.0);
  std::memcpy(filtered.payload, &p, sizeof p);
  // While the filter is settling, just the raw report goes out. From the ninth step after a reset,
  // clients get the unfiltered values as the raw type and the filtered ones under the normal type.
  if (filters[0].count <= 8) {
    const SensorReport* one[1] = {&raw};
    return fanOut(one, 1, fl, forced);
  }
  const SensorReport* both[2] = {&raw, &filtered};
  fanOut(both, 2, fl, forced);
}

void GyroController::deliver(const SensorReport& report, uint32_t flags, bool forced) {
  if (report.header.type != KAVREN_EVENT_GYRO) return SensorController::deliver(report, flags, forced);
  SensorReport r = report;
  // Moves the gyroscope's report time back by 1600 on a copy; the caller's report is unchanged.
  r.setTime(report.time() - 1600);
  SensorController::deliver(r, flags, forced);
}

// ---- what both share

uint32_t ComboAxisSensor::start(RunLoop*) {
  // probe() binds the combo on both services, so a missing one means that no chip was found.
  if (combo_ == nullptr) {
    KAVREN_ASSERT_LOG(ACCEL_FILE, 60, KAVREN_NO_DEVICE);
    return KAVREN_NO_DEVICE;
  }
  return KAVREN_OK;
}

uint32_t ComboAxisSensor::sensorPower(bool on) {
  return combo_ != nullptr ? combo_->setSensorPower(bit_, on) : KAVREN_NO_DEVICE;
}
uint32_t ComboAxisSensor::sensorClientActive(bool on) {
  return combo_ != nullptr ? combo_->setClientActive(bit_, on) : KAVREN_NO_DEVICE;
}
// bit_ serves as an index as well: setSensorRate() uses it minus one to pick the request row.
uint32_t ComboAxisSensor::sensorRate(uint32_t period, uint32_t latency) {
  return combo_ != nullptr ? combo_->setSensorRate(bit_, period, latency) : KAVREN_NO_DEVICE;
}
uint32_t ComboAxisSensor::dumpList(const uint8_t** registers) {
  if (combo_ == nullptr) return MovraSensor::dumpList(registers);
  return VelmorAccelGyroCombo::registerDumpList(registers);
}

uint32_t VelmorAccelGyroCombo::registerDumpList(const uint8_t** registers) {
  static const uint8_t kDump[12] = {0x00, 0x01, 0x15, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x2D, 0x16};
  *registers = kDump;
  return sizeof kDump;
}

uint32_t ComboAxisSensor::readRegisters(uint8_t reg, void* buffer, uint32_t length) {
  return combo_ != nullptr ? combo_->readRegisters(reg, buffer, length) : KAVREN_NO_DEVICE;
}
uint32_t ComboAxisSensor::writeRegisters(uint8_t reg, const void* data, uint32_t length) {
  return combo_ != nullptr ? combo_->writeRegisters(reg, data, length) : KAVREN_NO_DEVICE;
}

uint32_t ComboAxisSensor::comboGet(uint32_t key, void* output, uint64_t* output_length, void* client) {
  // Without a combo this answers "unsupported", which callers take as the sign to go on to their
  // own keys.
  return combo_ != nullptr ? combo_->getProperty(key, output, output_length, client) : KAVREN_UNSUPPORTED;
}

uint32_t ComboAxisSensor::comboSet(uint32_t key, const void* value, uint64_t length, void* client) {
  // While the service is open, just key 53 gets past. KAVREN_NOT_READY is not "unsupported", so
  // the callers return it at once and their own keys are refused too.
  if (open_ != 0 && key != 53) {
    KAVREN_ASSERT_LOG(ACCEL_FILE, 140, KAVREN_NOT_READY);
    return KAVREN_NOT_READY;
  }
  return combo_ != nullptr ? combo_->setProperty(key, value, length, client) : KAVREN_UNSUPPORTED;
}

// ---- Accel

Accel::Accel() : ComboAxisSensor(VelmorAccelGyroCombo::kAccel) {
  warmup_us_ = 10000;
  setController(&arbiter);
  arbiter.reset();
}

// Sets the conversion that goes with 8 g before asking the chip for that range. Needs the combo
// bound and its range table chosen, which probe() and the combo's start() have done by then.
void Accel::applyStartDefaults() {
  setDefaultCalibration(16000);
  calibrated_range_ = 8;
  setRange(8);
}

uint32_t Accel::query(void* output, uint64_t capacity, uint64_t* output_length) {
  return Descriptor(0x03, output, capacity, output_length);
}
uint32_t Accel::matches(uint32_t key1, uint32_t key2) { return key1 == 0xFF00 && key2 == 3; }

uint32_t Accel::setRange(uint32_t g) {
  if (combo_ == nullptr) return KAVREN_NO_DEVICE;
  // The chip may take a larger range than asked for: on revision 0x10 a request of 8 gives 13.
  // current_range_ then holds 13 and calibrated_range_ 8, and accelSample() scales by 13 / 8.
  const uint32_t st = combo_->setAccelRange(g, &current_range_);
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG(ACCEL_FILE, 80, st);
    return st;
  }
  calibrated_range_ = g;
  return KAVREN_OK;
}

uint32_t Accel::getRange(uint32_t* g) {
  return combo_ != nullptr ? combo_->getAccelRange(g) : KAVREN_NO_DEVICE;
}

// Accepts any name and value from an attached client without storing them; other callers, null
// among them, get KAVREN_NOT_FOUND.
uint32_t Accel::setNamedProperty(const char*, const void*, uint64_t, void* client) {
  for (KavrenClient* slot : external_) {
    if (slot != nullptr && slot == client) return KAVREN_OK;
  }
  return KAVREN_NOT_FOUND;
}

// Takes the first free slot without looking for the client first, so attaching twice uses two
// slots; detachClient() clears them both.
uint32_t Accel::attachClient(KavrenClient* client) {
  if (client == nullptr) return KAVREN_BAD_ARGUMENT;
  for (KavrenClient*& slot : external_) {
    if (slot == nullptr) {
      slot = client;
      return KAVREN_OK;
    }
  }
  // A full table is the host's doing: refused, the image keeps running.
  KAVREN_ASSERT_LOG(ACCEL_FILE, 90, KAVREN_NO_RESOURCES);
  return KAVREN_NO_RESOURCES;
}

uint32_t Accel::detachClient(KavrenClient* client) {
  for (KavrenClient*& slot : external_) {
    if (slot == client) slot = nullptr;
  }
  // The client's entry in the arbiter is blanked as well, so its old request no longer counts.
  if (SensorClient* c = arbiter.find(client, false)) *c = SensorClient{client, 0, 0, 0, 0, 1, 0, 0, 0};
  return KAVREN_OK;
}

uint32_t Accel::externalClients() const {
  uint32_t n = 0;
  for (KavrenClient* c : external_) n += c != nullptr ? 1 : 0;
  return n;
}

// det 1 arms the detector with a threshold and a time, 0 disarms it and clears both. Arming also
// drops a motion start left from an earlier run.
uint32_t Accel::configureMotion(uint32_t det, uint32_t thr, uint32_t time) {
  if (det == 1) {
    if (det_ >= 2) {
      KAVREN_ASSERT_LOG(ACCEL_FILE, 95, KAVREN_NOT_READY);
      return KAVREN_OK;
    }
    det_ = 1;
    thr_ = thr;
    time_ = time;
    motion_start_ = 0;
  } else if (det == 0) {
    det_ = thr_ = time_ = 0;
  } else {
    KAVREN_ASSERT_LOG(ACCEL_FILE, 104, KAVREN_UNSUPPORTED);
    return KAVREN_UNSUPPORTED;
  }
  // A zero threshold counts as off: no magnitude is below 0, so each sample would otherwise look
  // like motion.
  if (thr_ == 0) det_ = 0;
  return KAVREN_OK;
}

uint32_t Accel::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  // The combo is asked first. Just "unsupported" leads on to the keys below, so any error from the
  // combo is final.
  const uint32_t st = comboGet(key, output, output_length, client);
  if (st != KAVREN_UNSUPPORTED) return st;
  switch (key) {
    case 6: {
      uint32_t g = 0;
      const uint32_t st = getRange(&g);
      return st != KAVREN_OK ? st : Put(output, output_length, &g, 4);
    }
    case 25: {
      // The bound combo takes key 25 itself, so this answer is for an accelerometer without one.
      const uint32_t v = time_combo_ * time_rate_ / 100;
      return Put(output, output_length, &v, 4);
    }
    case 54:
      if (ranges_ == nullptr) return KAVREN_NOT_READY;
      return PutList(output, output_length, ranges_, range_count_);
    case 81: {
      const uint32_t v = 34;
      return Put(output, output_length, &v, 4);
    }
    case 4: {
      if (combo_ == nullptr) return KAVREN_NO_DEVICE;
      uint32_t setting = 0;
      const uint32_t st = combo_->getAccelSetting(&setting);
      return st != KAVREN_OK ? st : Put(output, output_length, &setting, 4);
    }
    case 55: {
      if (combo_ == nullptr) return KAVREN_NO_DEVICE;
      uint32_t n = 0;
      const uint32_t* settings = combo_->accelSettings(&n);
      return PutList(output, output_length, settings, n);
    }
    case 85: {
      // The answer's length depends on the state: 4 bytes while the detector is off, 16 with
      // threshold and time while it is armed.
      if (det_ == 0) return Put(output, output_length, &det_, 4);
      if (det_ != 1) return KAVREN_UNSUPPORTED;
      const uint32_t v[4] = {det_, thr_, time_, 0};
      return Put(output, output_length, v, 16);
    }
    default:
      return VelmorAxisSensor::getProperty(key, output, output_length, client);
  }
}

uint32_t Accel::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  const uint32_t st = comboSet(key, value, length, client);
  if (st != KAVREN_UNSUPPORTED) return st;
  const auto* v = static_cast<const uint8_t*>(value);
  switch (key) {
    case 6: {
      if (v == nullptr || length < 4) return KAVREN_BAD_ARGUMENT;
      if (combo_ == nullptr) return KAVREN_NO_DEVICE;
      // Changes just the chip's range. calibrated_range_ stays, so the calibration in use goes on
      // being scaled from the range it was made for.
      return combo_->setAccelRange(kavren_u32(v), &current_range_);
    }
    case 4: {
      if (v == nullptr || length < 4) return KAVREN_BAD_ARGUMENT;
      if (combo_ == nullptr) return KAVREN_NO_DEVICE;
      return combo_->setAccelSetting(kavren_u32(v), nullptr);
    }
    case 9:
      if (v == nullptr || length < 8) return KAVREN_BAD_ARGUMENT;
      return configureMotion(1, kavren_u32(v), kavren_u32(v + 4));
    case 85:
      if (v == nullptr || length < 4) return KAVREN_BAD_ARGUMENT;
      // Arming needs 12 bytes; for any other first word 4 are enough and the two missing values
      // are passed as 0.
      if (kavren_u32(v) == 1 && length < 12) return KAVREN_BAD_ARGUMENT;
      return configureMotion(kavren_u32(v), kavren_u32(v) == 1 ? kavren_u32(v + 4) : 0, kavren_u32(v) == 1 ? kavren_u32(v + 8) : 0);
    case 25: {
      if (time_rate_ == 0 || v == nullptr || length < 8) return KAVREN_BAD_ARGUMENT;
      const uint32_t version = kavren_u32(v);
      if (version == 2 && length >= 12 && kavren_u32(v + 4) != 0 && kavren_u32(v + 8) != 0) {
        time_combo_ = kavren_u32(v + 4);
        time_rate_ = kavren_u32(v + 8);
        return KAVREN_OK;
      }
      if (version == 1 && kavren_u32(v + 4) != 0) {
        time_combo_ = kavren_u32(v + 4);
        return KAVREN_OK;
      }
      KAVREN_ASSERT_LOG(ACCEL_FILE, 170, KAVREN_BAD_ARGUMENT);
      return KAVREN_BAD_ARGUMENT;
    }
    default:
      return VelmorAxisSensor::setProperty(key, value, length, client);
  }
}

void Accel::accelSample(uint64_t time, int32_t temperature, int32_t x, int32_t y, int32_t z) {
  if (!takesSample(time)) return;
  int32_t cx, cy, cz;
  applyCalibration(calibration_, x, y, z, &cx, &cy, &cz);
  // In mode 2 the calibrated value is divided by 1000 and then scaled from the calibrated to the
  // current range: made at 8 g and read at 16 g, it doubles. The product is formed in 64 bits, and
  // a calibrated range of 0 gives 0 instead of a division by zero.
  if (dataMode() == 2) {
    int32_t* axes[3] = {&cx, &cy, &cz};
    for (int32_t* a : axes) {
      *a /= 1000;
      if (current_range_ != calibrated_range_)
        *a = calibrated_range_ == 0 ? 0 : int32_t(int64_t(*a) * current_range_ / calibrated_range_);
    }
  }
  deliverSample(KAVREN_EVENT_ACCEL, time, temperature, cx, cy, cz, 0);
  // {u32 211, u64 all but the top bit, the sample's payload}.
  struct __attribute__((packed)) {
    uint32_t type;
    uint64_t marker;
    AxisSamplePayload sample;
  } record{KAVREN_EVENT_ACCEL_RAW, 0x7FFFFFFFFFFFFFFFull, {0, 0, cx, cy, cz, temperature}};
  static_assert(sizeof record == kExternalRecord);
  // Attached clients with a buffer get the same calibrated values straight away, without passing
  // through the arbiter.
  for (KavrenClient* c : external_) {
    if (c != nullptr && c->buffer != nullptr) writeClient(c, time, &record, sizeof record);
  }
  if (det_ != 1) return;
  // Widened before the sign change, because the smallest 32-bit value has no positive counterpart
  // in 32 bits.
  auto mag = [](int32_t a) { return a < 0 ? -int64_t(a) : int64_t(a); };
  // One axis at the threshold is enough to keep motion going; the start is forgotten once all
  // three are below it.
  if (mag(cx) < thr_ && mag(cy) < thr_ && mag(cz) < thr_) {
    motion_start_ = 0;
    return;
  }
  if (motion_start_ == 0) motion_start_ = time;
  // The report comes after more than time_ has passed: with a start of 1000000 and a time of
  // 500000, first at 1500001. It repeats for each further sample until the motion ends.
  if (time - motion_start_ > time_) deliverSample(KAVREN_EVENT_ACCEL, time, temperature, cx, cy, cz, 1);
}

// ---- Gyro

Gyro::Gyro() : ComboAxisSensor(VelmorAccelGyroCombo::kGyro) {
  warmup_us_ = 40000;
  setController(&arbiter);
  arbiter.reset();
}

// As for the accelerometer, the conversion factor belongs to the range set with it, here 2000
// degrees per second.
void Gyro::applyStartDefaults() {
  setDefaultCalibration(3997);
  calibrated_range_ = 2000;
  setRange(2000);
}

uint32_t Gyro::query(void* output, uint64_t capacity, uint64_t* output_length) {
  return Descriptor(0x09, output, capacity, output_length);
}
uint32_t Gyro::matches(uint32_t key1, uint32_t key2) { return key1 == 0xFF00 && key2 == 9; }

uint32_t Gyro::setRange(uint32_t dps) {
  if (combo_ == nullptr) return KAVREN_NO_DEVICE;
  const uint32_t st = combo_->setGyroRange(dps, &current_range_);
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG(GYRO_FILE, 80, st);
    return st;
  }
  calibrated_range_ = dps;
  return KAVREN_OK;
}

uint32_t Gyro::getRange(uint32_t* dps) {
  // The gyroscope answers its range through property 6 only.
  if (dps != nullptr) *dps = 0;
  return KAVREN_UNSUPPORTED;
}

uint32_t Gyro::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  const uint32_t st = comboGet(key, output, output_length, client);
  if (st != KAVREN_UNSUPPORTED) return st;
  switch (key) {
    case 6: {
      uint32_t dps = 0;
      // Read from the chip's register, not from the stored range.
      if (combo_ == nullptr) return KAVREN_NO_DEVICE;
      const uint32_t st = combo_->getGyroRange(&dps);
      return st != KAVREN_OK ? st : Put(output, output_length, &dps, 4);
    }
    case 54:
      return PutList(output, output_length, kGyroRanges, 4);
    default:
      return VelmorAxisSensor::getProperty(key, output, output_length, client);
  }
}

uint32_t Gyro::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  const uint32_t st = comboSet(key, value, length, client);
  if (st != KAVREN_UNSUPPORTED) return st;
  const auto* v = static_cast<const uint8_t*>(value);
  switch (key) {
    case 4: case 25:
      return KAVREN_OK;
    case 6:
      if (v == nullptr || length < 4) return KAVREN_BAD_ARGUMENT;
      if (combo_ == nullptr) return KAVREN_NO_DEVICE;
      // As with the accelerometer, calibrated_range_ is left alone, and decodeFifo() scales
      // samples by the two ranges.
      return combo_->setGyroRange(kavren_u32(v), &current_range_);
    case 208:
      if (v == nullptr || length < 4) return KAVREN_BAD_ARGUMENT;
      // Key 208 switches bit 0 of reasons_ and leaves the other bits as they are.
      reasons_ = kavren_u32(v) != 0 ? (reasons_ | 1u) : (reasons_ & ~1u);
      return KAVREN_OK;
    default:
      return VelmorAxisSensor::setProperty(key, value, length, client);
  }
}

// ---- the combo driver

uint32_t VelmorAccelGyroCombo::readReg(uint8_t reg, uint8_t* value, int line) {
  // line is not used on the bus; it is the number under which a failure is reported, so each call
  // site can be told apart.
  const uint32_t st = bus_->readRegisters(reg, value, 1);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(COMBO_FILE, line, st);
  return st;
}

uint32_t VelmorAccelGyroCombo::writeReg(uint8_t reg, uint8_t value, int line) {
  const uint32_t st = bus_->writeRegisters(reg, &value, 1);
  if (st != KAVREN_OK) KAVREN_ASSERT_LOG(COMBO_FILE, line, st);
  return st;
}

// Picks the longest supported period not above the request, so a client gets samples at least as
// often as it asked: 12000 gives 10000 with code 3. Below 1250 there is nothing faster, so 1250 is
// used.
uint32_t VelmorAccelGyroCombo::periodEntry(uint32_t period, uint8_t* code) {
  for (uint32_t i = 0; i < 5; ++i) {
    if (kPeriods[i] <= period) {
      *code = kPeriodCodes[i];
      return kPeriods[i];
    }
  }
  *code = kPeriodCodes[4];
  return kPeriods[4];
}

// Frames to collect before a read, from 1 to 48. Period 5000 and latency 100000 give 20. No
// latency means no limit on the delay, so the full 48; a latency shorter than one period gives 1.
uint8_t VelmorAccelGyroCombo::watermarkFrames(uint32_t period, uint32_t latency) {
  if (period == 0 || latency == 0) return 48;
  if (latency < period) return 1;
  const uint32_t q = latency / period;
  return uint8_t(q > 48 ? 48 : q);
}

uint32_t VelmorAccelGyroCombo::probe(RunLoop*, uint16_t* priority) {
  if (priority != nullptr) *priority = 110;
  uint8_t id = 0, maker = 0, revision = 0;
  uint32_t st = readReg(0x01, &id, 300);
  if (st == KAVREN_OK) st = readReg(0x00, &maker, 301);
  if (st == KAVREN_OK) st = readReg(0x02, &revision, 302);
  if (st == KAVREN_OK) {
    // Both the maker and the chip id must match before anything is stored or bound. The revision
    // is kept because it decides the range table in start().
    if (maker == 0xE4 && (id == 0x08 || id == 0x0C)) {
      chip_id_ = id;
      revision_ = revision;
      if (accel_->row() != nullptr) accel_->row()->priority = 110;
      if (gyro_->row() != nullptr) gyro_->row()->priority = 110;
      accel_->bindCombo(this);
      gyro_->bindCombo(this);
      KAVREN_LOG(1, COMBO_FILE, 320, "%s::probe -- Found device with ID: 0x%x, Manufacture ID: 0x%x, Revision ID: 0x%x",
                 id == 0x08 ? "BMI262" : "BMI282", id, 0xE4, revision);
      return KAVREN_OK;
    }
    st = KAVREN_NO_DEVICE;
  }
  KAVREN_LOG(1, COMBO_FILE, 327, "%s::probe -- Probe error=%x, ID=0x%x", "BMI262", st, id);
  return st;
}

uint32_t VelmorAccelGyroCombo::start(RunLoop*) {
  if (rate_ == 0) rate_ = 100;
  if (active_base_ == 0) active_base_ = 10000;
  // start() relies on probe() having found one of these two ids.
  if (chip_id_ != 0x08 && chip_id_ != 0x0C) KAVREN_assert_fail(COMBO_FILE, 340, chip_id_);
  accel_->setSupportedPeriods(kPeriods, 5);
  gyro_->setSupportedPeriods(kPeriods, 5);
  if (chip_id_ == 0x0C || revision_ == 0x21 || revision_ == 0x31) {
    accel_ranges_ = kAccelRangesA;
  } else if (revision_ == 0x10) {
    accel_ranges_ = kAccelRangesB;
  } else {
    accel_ranges_ = kAccelRangesC;
  }
  accel_codes_ = kRangeCodes;
  accel_->setRanges(accel_ranges_, 4);
  uint32_t actual = 0;
  // Shadow of register 0x18: later changes are worked out from it instead of reading the chip, so
  // it has to equal the value written next.
  reg18_ = 0x03;
  if (writeReg(0x11, 0x10, 350) != KAVREN_OK || writeReg(0x18, 0x03, 351) != KAVREN_OK ||
      setAccelRange(8, &actual) != KAVREN_OK || writeReg(0x1A, 0x02, 353) != KAVREN_OK ||
      writeReg(0x1B, gyro_extra_, 354) != KAVREN_OK || writeReg(0x14, 0x07, 355) != KAVREN_OK ||
      writeReg(0x16, uint8_t(n_ | 0x40), 356) != KAVREN_OK) {
    KAVREN_ASSERT_LOG(COMBO_FILE, 358, KAVREN_ERROR);
    return KAVREN_ERROR;
  }
  const char* part = chip_id_ == 0x08 ? "BMI262" : "BMI282";
  accel_->setIdentification(chip_id_, "Bosch", part, "0");
  gyro_->setIdentification(chip_id_, "Bosch", part, "0");
  cal_version_ = 0;
  // The base times the rate is 5000 * 200 = 1000000, the nominal time base; a calibration through
  // key 25 moves it up or down from there.
  combo_ = accel_base_ = 5000;
  rate_ = 200;
  active_base_ = combo_;
  accel_->setTimeBase(combo_, rate_);
  // Comes after the range table and identification are set, because the defaults write the range
  // registers through this driver.
  accel_->applyStartDefaults();
  gyro_->applyStartDefaults();
  // Does nothing until a sensor is enabled and a period is known; the rate and power paths call it
  // again.
  startProgram();
  return KAVREN_OK;
}

uint32_t VelmorAccelGyroCombo::setAccelRange(uint32_t g, uint32_t* actual) {
  if (accel_ranges_ == nullptr) return KAVREN_NOT_READY;
  // Rounds up to a range the chip has, stores it, then changes just the low two bits of register
  // 0x19. With the first table, 10 g becomes 16 g with code 1.
  const uint32_t i = AtLeast(accel_ranges_, 4, g);
  if (actual != nullptr) *actual = accel_ranges_[i];
  accel_range_ = accel_ranges_[i];
  uint8_t v = 0;
  uint32_t st = readReg(0x19, &v, 400);
  if (st == KAVREN_OK) st = writeReg(0x19, uint8_t((v & 0xFC) | accel_codes_[i]), 401);
  return st;
}

uint32_t VelmorAccelGyroCombo::getAccelRange(uint32_t* g) {
  if (accel_ranges_ == nullptr || g == nullptr) return KAVREN_NOT_READY;
  uint8_t v = 0;
  const uint32_t st = readReg(0x19, &v, 410);
  return st != KAVREN_OK ? st : Decode(v, 3, accel_codes_, accel_ranges_, 4, g);
}

uint32_t VelmorAccelGyroCombo::setAccelSetting(uint32_t value, uint32_t* actual) {
  const uint32_t i = AtLeast(kAccelSettings, 6, value);
  if (actual != nullptr) *actual = kAccelSettings[i];
  // 0xE8 keeps the bits outside the setting, the complement of the 0x17 that getAccelSetting()
  // looks at. A request of 60 becomes 100 with code 2.
  reg18_ = uint8_t(kAccelSettingCodes[i] | (reg18_ & 0xE8));
  return writeReg(0x18, reg18_, 430);
}

uint32_t VelmorAccelGyroCombo::getAccelSetting(uint32_t* value) {
  if (value == nullptr) return KAVREN_BAD_ARGUMENT;
  uint8_t v = 0;
  const uint32_t st = readReg(0x18, &v, 435);
  return st != KAVREN_OK ? st : Decode(v, 0x17, kAccelSettingCodes, kAccelSettings, 6, value);
}

const uint32_t* VelmorAccelGyroCombo::accelSettings(uint32_t* count) {
  *count = 6;
  return kAccelSettings;
}

uint32_t VelmorAccelGyroCombo::setGyroRange(uint32_t dps, uint32_t* actual) {
  const uint32_t i = AtLeast(kGyroRanges, 4, dps);
  if (actual != nullptr) *actual = kGyroRanges[i];
  gyro_range_ = kGyroRanges[i];
  uint8_t v = 0;
  uint32_t st = readReg(0x1B, &v, 420);
  if (st == KAVREN_OK) st = writeReg(0x1B, uint8_t((v & 0xFC) | kRangeCodes[i] | gyro_extra_), 421);
  return st;
}

uint32_t VelmorAccelGyroCombo::getGyroRange(uint32_t* dps) {
  uint8_t v = 0;
  const uint32_t st = readReg(0x1B, &v, 430);
  return st != KAVREN_OK ? st : Decode(v, 3, kRangeCodes, kGyroRanges, 4, dps);
}

uint32_t VelmorAccelGyroCombo::setChipActive(bool on) { return writeReg(0x15, on ? 0x04 : 0x00, 440); }

uint32_t VelmorAccelGyroCombo::setClientActive(uint32_t bit, bool on) {
  // The register is written just when the first client arrives or the last one leaves; changes in
  // between are bookkeeping.
  const uint32_t before = active_clients_;
  active_clients_ = on ? (active_clients_ | bit) : (active_clients_ & ~bit);
  if (before == 0 && active_clients_ != 0) return setChipActive(true);
  if (before != 0 && active_clients_ == 0) return setChipActive(false);
  return KAVREN_OK;
}

uint32_t VelmorAccelGyroCombo::flushFifo() {
  // Writes the watermark once without bit 0x40 and once with it, so the FIFO starts again with the
  // same watermark.
  uint32_t st = writeReg(0x16, n_, 450);
  if (st == KAVREN_OK) st = writeReg(0x16, uint8_t(n_ | 0x40), 451);
  return st;
}

uint32_t VelmorAccelGyroCombo::setEnabledSensors(uint32_t mask) {
  // No change, no bus traffic, and the running read program is not disturbed.
  if (mask == enabled_) return KAVREN_OK;
  if (mask != 0) {
    // The accelerometer alone has its own mode; the gyroscope, alone or with it, uses the other.
    // The top two bits of register 0x17 are the averaging switches and are kept.
    mode_bits_ = (mask & 3) == 1 ? 0x10 : 0x20;
    reg17_ = uint8_t(mode_bits_ | rate_code_ | (reg17_ & 0xC0));
    const uint32_t st = writeReg(0x17, reg17_, 460);
    if (st != KAVREN_OK) return st;
    // Stored after the write has worked, so a failed call can be repeated and is not taken for "no
    // change".
    enabled_ = mask;
    startProgram();
    return KAVREN_OK;
  }
  // Going idle: empty the FIFO, clear rate and mode, then stop the read program.
  flushFifo();
  reg17_ = uint8_t(reg17_ & 0xC0);
  const uint32_t st = writeReg(0x17, reg17_, 470);
  if (st != KAVREN_OK) return st;
  bus_->stopProgram();
  running_ = false;
  enabled_ = 0;
  return KAVREN_OK;
}

uint32_t VelmorAccelGyroCombo::setSensorPower(uint32_t bit, bool on) {
  const uint32_t mask = on ? (enabled_ | bit) : (enabled_ & ~bit);
  // With everything off the known period is forgotten, so the next setSensorRate() does a full
  // setup instead of finding the rate unchanged.
  if (mask == 0) period_ = 0;
  const uint32_t st = setEnabledSensors(mask);
  if (st != KAVREN_OK) return st;
  // The accelerometer alone runs on its own calibrated time base; with the gyroscope on, the
  // shared one applies.
  active_base_ = mask == kAccel ? accel_base_ : combo_;
  accel_->setTimeBase(combo_, rate_);
  // A sensor that joins a running chip learns the current rate at once, without waiting for the
  // next rate change.
  if (on && period_ != 0) tellServices(period_, accel_factor_, gyro_factor_);
  return KAVREN_OK;
}

void VelmorAccelGyroCombo::tellServices(uint32_t period, uint32_t accel_factor, uint32_t gyro_factor) {
  period_ = period;
  if ((enabled_ & kAccel) != 0) accel_->setRate(period, accel_factor);
  if ((enabled_ & kGyro) != 0) gyro_->setRate(period, gyro_factor);
}

uint32_t VelmorAccelGyroCombo::setSensorRate(uint32_t index, uint32_t period, uint32_t latency) {
  if (index != kAccel && index != kGyro) return KAVREN_BAD_ARGUMENT;
  requests_[index - 1][0] = period;
  requests_[index - 1][1] = period == 0 ? 0 : latency;
  // 0 means no request, so it must not win as the minimum: (0, 5000) gives 5000 and (10000, 5000)
  // gives 5000. The chip runs at the faster request and keeps the shorter latency.
  auto smaller = [](uint32_t a, uint32_t b) { return a == 0 ? b : b == 0 ? a : (a < b ? a : b); };
  const uint32_t p = smaller(requests_[0][0], requests_[1][0]);
  latency_ = smaller(requests_[0][1], requests_[1][1]);
  if (p == 0) return KAVREN_OK;  // both stopped: the power-off path stops the chip
  return setChipRate(p, latency_, requests_[0][0], requests_[1][0]);
}

uint32_t VelmorAccelGyroCombo::setChipRate(uint32_t period, uint32_t latency, uint32_t accel_period,
                                           uint32_t gyro_period) {
  uint8_t code = 0;
  const uint32_t e = periodEntry(period, &code);
  // Averaging is the BMI282's, and only while both sensors run: the one
  // in units mode whose own period is longer averages that many samples.
  uint32_t fa = 1, fg = 1;
  if (chip_id_ == 0x0C && accel_period != 0 && gyro_period != 0) {
    uint8_t unused = 0;
    // The periods double from step to step, so the factor is a power of two, up to 20000 / 1250 =
    // 16. With the accelerometer at 20000 and the gyroscope at 5000, e is 5000, fa is 4 and fg is
    // 1.
    const uint32_t ea = periodEntry(accel_period, &unused), eg = periodEntry(gyro_period, &unused);
    if (gyro_->dataMode() == 2) fg = eg < e ? 1 : eg / e;
    if (accel_->dataMode() == 2) fa = ea < e ? 1 : ea / e;
  }
  bool changed = false;
  // Each factor has a switch bit in register 0x17 and a code in 0x1C. For a factor below 2 just
  // the switch is cleared, since the code then has no effect on state[1] or state[2] in
  // getPowerState().
  if (fg != gyro_factor_) {
    gyro_factor_ = uint8_t(fg);
    if (fg < 2) {
      reg17_ = uint8_t(reg17_ & ~0x80);
    } else {
      reg17_ = uint8_t(reg17_ | 0x80);
      reg1c_ = uint8_t((reg1c_ & ~0x03) | kAveragingCodes[AtLeast(kAveraging, 4, fg)]);
    }
    changed = true;
  }
  if (fa != accel_factor_) {
    accel_factor_ = uint8_t(fa);
    if (fa < 2) {
      reg17_ = uint8_t(reg17_ & ~0x40);
    } else {
      reg17_ = uint8_t(reg17_ | 0x40);
      reg1c_ = uint8_t((reg1c_ & ~0x30) | kAveragingCodes[AtLeast(kAveraging, 4, fa)] << 4);
    }
    changed = true;
  }
  if (changed) {
    uint32_t st = writeReg(0x1C, reg1c_, 495);
    // With a new rate, register 0x17 is written further down together with the rate code, so it is
    // written here just for an unchanged rate.
    if (st == KAVREN_OK && e == period_) st = writeReg(0x17, reg17_, 496);
    if (st != KAVREN_OK) return st;
  }
  // Same rate: the watermark may still move with the latency, and the services hear of it again if
  // a factor changed.
  if (e == period_) {
    const uint32_t st = setWatermark(e, latency);
    if (st == KAVREN_OK && changed) tellServices(e, fa, fg);
    return st;
  }
  // Sets period_ to e, which has to happen before setWatermark(), where the batch length is worked
  // out from period_.
  tellServices(e);
  // Frame spacing in clock ticks, 24 to the microsecond, corrected by the time base. Nominally, e
  // = 10000 gives 1000000 / 100 * 24 = 240000; a base of 5100 instead of 5000 makes it 244800. The
  // inner division is exact for all five periods.
  period_ticks_ = uint64_t(active_base_) * rate_ / (1000000 / e) * 24;
  const uint32_t st = setWatermark(period_, latency);
  if (st != KAVREN_OK) return st;
  rate_code_ = code;
  reg17_ = uint8_t(code | mode_bits_ | (reg17_ & 0xC0));
  const uint32_t w = writeReg(0x17, reg17_, 500);
  if (w == KAVREN_OK) {
    // The read program runs once a batch: it follows the new rate.
    flushFifo();
    startProgram();
  }
  return w;
}

uint32_t VelmorAccelGyroCombo::setWatermark(uint32_t period, uint32_t latency) {
  const uint8_t n = watermarkFrames(period, latency);
  // Register, FIFO and read program must agree on the frame count, so a change restarts all three
  // together.
  if (n != n_) {
    n_ = n;
    const uint32_t st = writeReg(0x16, uint8_t(n_ | 0x40), 510);
    if (st != KAVREN_OK) return st;
    flushFifo();
    startProgram();
  }
  // Told to the services even if the count is unchanged, since the period may have moved: 20
  // frames at 5000 make a batch of 100000.
  const uint32_t batch = uint32_t(n_) * period_;
  if ((enabled_ & kAccel) != 0) accel_->setBatchInterval(batch);
  if ((enabled_ & kGyro) != 0) gyro_->setBatchInterval(batch);
  if ((enabled_ & kAccel) != 0) accel_->setLatency(batch);
  if ((enabled_ & kGyro) != 0) gyro_->setLatency(batch);
  return KAVREN_OK;
}

void VelmorAccelGyroCombo::startProgram() {
  if (n_ == 0 || period_ == 0 || enabled_ == 0) return;
  if (running_) {
    // Waiting reads are thrown away: decodeFifo() would date them with the new frame spacing and
    // compare them with the new rate code.
    while (bus_->take() != nullptr) {
    }
    bus_->stopProgram();
  }
  running_ = true;
  // The last word carries the number of bytes to read, one full batch: 48 frames of 20 bytes are
  // 960. The program repeats once per batch time.
  const uint32_t program[4] = {0x2D, 0xFF030000u, 0, 0xFF010000u | uint32_t(n_) * kFrame};
  const uint32_t st = bus_->startProgram(program, uint32_t(n_) * period_, &FifoDone, this);
  if (st != KAVREN_OK) {
    KAVREN_ASSERT_LOG(COMBO_FILE, 530, st);
    // Cleared again on failure, so the next attempt does not try to drain and stop a program that
    // is not there.
    running_ = false;
  }
}

void VelmorAccelGyroCombo::FifoDone(void* self) { static_cast<VelmorAccelGyroCombo*>(self)->decodeFifo(); }

// Takes all finished reads, dates and checks each frame and passes the samples on to the enabled
// services. The flag bits in the second byte say what a frame holds: 1 temperature, 2
// accelerometer, 4 gyroscope.
void VelmorAccelGyroCombo::decodeFifo() {
  const uint64_t p = period_ticks_;
  bool round = false;
  uint64_t round_us = 0;
  while (const SensorBusRead* r = bus_->take()) {
    if (!round) round_us = r->ticks / 24;  // the round's time: its first read's
    round = true;
    const uint32_t frames = r->length / kFrame;
    // The time of a read belongs to its last frame, so the first lies frames - 1 steps earlier.
    // With 20 frames of 120000 ticks that is 2280000 ticks, or 95000 microseconds.
    uint64_t t = r->ticks - (frames == 0 ? 0 : uint64_t(frames - 1) * p);
    for (uint32_t i = 0; i < frames; ++i, t += p) {
      const uint8_t* f = r->data + i * kFrame;
      const uint8_t a = f[0], b = f[1];
      // An empty frame delivers nothing, but the loop still moves t on, so the frames after it
      // keep their proper times.
      if (a == 0x7F && b == 0x7F) continue;
      uint8_t code = uint8_t((b >> 4) & 7);
      // The codes in use end at 4, so higher values are read as 0 before the comparison.
      if (code >= 5) code = 0;
      if (a == 0x7F) {
        ++invalid_;
      } else if (code != rate_code_) {
        // A frame at another rate is counted but still delivered.
        ++mismatch_;
      }
      // 512 steps to the degree and 0 at 25 degrees, kept as 16.16: a raw value of 512 gives 26 *
      // 65536. Frames without a temperature use the last one seen.
      if ((b & 1) != 0) temperature_ = int32_t(int64_t(S16(f + 6)) * 65536 / 512 + 25 * 65536);
      const uint64_t us = t / 24;
      if ((b & 4) != 0 && (enabled_ & kGyro) != 0 && gyro_->takesSample(us)) {
        int32_t x, y, z;
        VelmorAxisSensor::applyCalibration(gyro_->calibration(), S16(f + 14), S16(f + 16), S16(f + 18), &x, &y, &z);
        // The same range scaling as in accelSample(), done here because the gyroscope's samples
        // are calibrated in this loop.
        if (gyro_->dataMode() == 2 && gyro_->currentRange() != gyro_->calibratedRange()) {
          const uint32_t c = gyro_->calibratedRange(), cur = gyro_->currentRange();
          x = c == 0 ? 0 : int32_t(int64_t(x) * cur / c);
          y = c == 0 ? 0 : int32_t(int64_t(y) * cur / c);
          z = c == 0 ? 0 : int32_t(int64_t(z) * cur / c);
        }
        gyro_->deliverSample(KAVREN_EVENT_GYRO, us, temperature_, x, y, z, 0);
      }
      if ((b & 2) != 0 && (enabled_ & kAccel) != 0) accel_->accelSample(us, temperature_, S16(f + 8), S16(f + 10), S16(f + 12));
    }
  }
  // The round's time is the sample tick of each enabled service, for the
  // systick clients that follow it.
  if (!round) return;
  if ((enabled_ & kAccel) != 0) KAVREN_systick_tick(accel_->serviceRow(), round_us);
  if ((enabled_ & kGyro) != 0) KAVREN_systick_tick(gyro_->serviceRow(), round_us);
}

uint32_t VelmorAccelGyroCombo::getProperty(uint32_t key, void* output, uint64_t* output_length, void*) {
  // Just keys 25 and 218 are answered; "unsupported" for the rest sends the calling service on to
  // its own keys.
  if (key == 218) {
    // The accelerometer arbiter's property, a 4-byte answer.
    const uint32_t st = accel_->arbiter.getProperty(kArbiterKey, output, output_length);
    if (st == KAVREN_OK && output_length != nullptr) *output_length = 4;
    return st;
  }
  if (key != 25) return KAVREN_UNSUPPORTED;
  // The active, shared and accelerometer bases, each times the rate and divided by 100; after
  // start() all three are 10000.
  const uint32_t v[3] = {rate_ * active_base_ / 100, rate_ * combo_ / 100, rate_ * accel_base_ / 100};
  return Put(output, output_length, v, 12);
}

uint32_t VelmorAccelGyroCombo::setProperty(uint32_t key, const void* value, uint64_t length, void*) {
  const auto* in = static_cast<const uint8_t*>(value);
  if (key == 25) {
    // {u32 version, combo, rate, accel}: the time-base calibration.
    static const uint64_t kNeeds[5] = {0, 8, 12, 16, 16};
    // A missing or too short value counts as version 0, which the next check refuses before kNeeds
    // is indexed.
    const uint32_t v = in != nullptr && length >= 4 ? kavren_u32(in) : 0;
    if (v < 1 || v > 4 || length < kNeeds[v]) {
      KAVREN_ASSERT_LOG(COMBO_FILE, 600, KAVREN_BAD_ARGUMENT);
      return KAVREN_BAD_ARGUMENT;
    }
    // Calibration moves to a higher version alone. An equal or older one is answered with success
    // but changes nothing.
    if (v <= cal_version_) return KAVREN_OK;
    const uint32_t c = kavren_u32(in + 4);
    // Values an older version lacks are filled in: version 1 keeps the present rate, and versions
    // 1 and 2 use the shared base for the accelerometer too.
    const uint32_t r = v >= 2 ? kavren_u32(in + 8) : rate_;
    const uint32_t a = v >= 3 ? kavren_u32(in + 12) : c;
    const uint64_t ra = uint64_t(r) * a, rc = uint64_t(r) * c;
    // Both products must lie within about a fifth of the nominal 1000000. A base of 5100 at rate
    // 200 gives 1020000 and passes; 6000 gives 1200000 and is refused. Nothing is stored before
    // this check.
    if (ra < 800100 || ra > 1199999 || rc < 800100 || rc > 1199999) {
      KAVREN_ASSERT_LOG(COMBO_FILE, 610, KAVREN_BAD_ARGUMENT);
      return KAVREN_BAD_ARGUMENT;
    }
    combo_ = c;
    active_base_ = c;
    accel_base_ = a;
    rate_ = r;
    cal_version_ = uint8_t(v);
    accel_->setTimeBase(combo_, rate_);
    // While the accelerometer has no calibration of its own, its range is set again: 16 g for
    // version 4, otherwise the one it already has.
    if (accel_->calibration().version < 0) accel_->setRange(v == 4 ? 16 : accel_->calibratedRange());
    return KAVREN_OK;
  }
  if (key == 218) return accel_->arbiter.setProperty(kArbiterKey, value, length);
  if (key == 240) {
    // Client test: {u32 component, u32 interval} pairs.
    if (in == nullptr || length < 8 || length % 8 != 0) return KAVREN_BAD_ARGUMENT;
    // All pairs are checked first, so a bad component later in the list leaves both sensors as
    // they were.
    for (uint64_t at = 0; at < length; at += 8) {
      if (kavren_u32(in + at) > 1) {
        KAVREN_ASSERT_LOG(COMBO_FILE, 620, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
    }
    for (uint64_t at = 0; at < length; at += 8) {
      const uint32_t component = kavren_u32(in + at), interval = kavren_u32(in + at + 4);
      KAVREN_LOG(1, COMBO_FILE, 625, "Client test: component=%d interval=%d", component, interval);
      MovraSensor* s = component == 0 ? static_cast<MovraSensor*>(accel_) : gyro_;
      // The qualified name calls the base class directly and goes round the overrides, so the open
      // check in comboSet() does not apply. The driver itself acts as the client.
      s->MovraSensor::setProperty(0, &interval, 4, this);
    }
    return KAVREN_OK;
  }
  return KAVREN_UNSUPPORTED;
}

uint32_t VelmorAccelGyroCombo::getPowerState(uint32_t* state, uint32_t* size) {
  if (state == nullptr || size == nullptr || *size < 4) {
    KAVREN_ASSERT_LOG(COMBO_FILE, 700, KAVREN_BAD_ARGUMENT);
    return KAVREN_BAD_ARGUMENT;
  }
  // Kept because size is overwritten with the answer's length before the second part is decided.
  const uint32_t capacity = *size;
  uint8_t r17 = 0;
  uint32_t st = readReg(0x17, &r17, 705);
  if (st != KAVREN_OK) return st;
  // 1 when neither sensor averages, 2 when at least one does, taken from the chip and not from the
  // shadow copy.
  state[0] = (r17 & 0xC0) == 0 ? 1 : 2;
  *size = 4;
  // A caller with less than 12 bytes gets the first word alone. If the second read fails, size
  // stays at 4 and the first word is already filled in.
  if (capacity < 12) return KAVREN_OK;
  uint8_t r1c = 0;
  if ((st = readReg(0x1C, &r1c, 710)) != KAVREN_OK) return st;
  // Every 2-bit code is in T5.
  state[1] = (r17 & 0x40) != 0 ? kAveraging[(r1c >> 4) & 3] : 0;
  state[2] = (r17 & 0x80) != 0 ? kAveraging[r1c & 3] : 0;
  *size = 12;
  return KAVREN_OK;
}

void VelmorAccelGyroCombo::describeState(uint32_t level, state_stream* stream) {
  // Reports from the stored values, so no bus access is needed while the state is being dumped.
  if (level != 0 || stream == nullptr) return;
  state_stream_push_string(stream, "cal: v");
  state_stream_push_int(stream, cal_version_);
  state_stream_push_string(stream, " rate=");
  state_stream_push_int(stream, int32_t(rate_));
  state_stream_push_string(stream, " accel=");
  state_stream_push_int(stream, int32_t(accel_base_));
  state_stream_push_string(stream, " combo=");
  state_stream_push_int(stream, int32_t(combo_));
  state_stream_end(stream);
  state_stream_push_string(stream, "power-mode=");
  state_stream_push_string(stream, "[accel: pm=");
  state_stream_push_int(stream, (reg17_ & 0x40) != 0 ? 2 : 1);
  state_stream_push_string(stream, ", dc=");
  state_stream_push_int(stream, accel_factor_);
  state_stream_push_string(stream, "], ");
  state_stream_push_string(stream, "[gyro: pm=");
  state_stream_push_int(stream, (reg17_ & 0x80) != 0 ? 2 : 1);
  state_stream_push_string(stream, ", dc=");
  state_stream_push_int(stream, gyro_factor_);
  state_stream_push_string(stream, "]");
  state_stream_end(stream);
}

int32_t VelmorAccelGyroCombo::accelRawToUnits(int32_t raw) const {
  // Full scale is 32768 raw steps, so a step is range * 2 / 65536. At 8 g, raw 4096 gives 16 *
  // 4096 >> 16 = 1. The fraction is cut off by the shift.
  return int32_t((int64_t(accel_range_ * 2000 / 1000) * raw) >> 16);
}

int32_t VelmorAccelGyroCombo::gyroRawToUnits(int32_t raw) const {
  // A factor for each range, a little under twice the range; a range other than the first three
  // uses the one for 2000. There, raw 16384 gives 3997 * 16384 >> 16 = 999.
  const int64_t k = gyro_range_ == 250 ? 499 : gyro_range_ == 500 ? 999 : gyro_range_ == 1000 ? 1998 : 3997;
  return int32_t((k * raw) >> 16);
}
