// The hub's motion sensor models (motion_sensors.h).
#include "sensorhub/motion_sensors.h"

#include <cmath>
#include <cstring>

namespace sensorhub {

namespace {
constexpr double kTicksPerSecond = 24'000'000.0;
constexpr double kPi = 3.14159265358979323846;

void Put16(uint8_t* p, double value) {
  long v = std::lround(value);
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  const uint16_t u = uint16_t(int16_t(v));
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
}
}  // namespace

void MotionScript::Field(double seconds, double out[3]) const {
  const double angle = rate_dps * seconds * kPi / 180.0;
  out[0] = field_h_ut * std::cos(angle);
  out[1] = -field_h_ut * std::sin(angle);
  out[2] = field_v_ut;
}

double MotionScript::Bounce(double seconds) const {
  if (walk_from_s <= 0.0 || seconds < walk_from_s) return 0.0;
  const double w = 2.0 * kPi * walk_hz * (seconds - walk_from_s);
  return walk_g * (std::sin(w) + 0.5 * std::sin(2.0 * w));
}

FifoChipModel::FifoChipModel(ModelClock clock, uint8_t fifo_port, uint32_t frame_size, uint32_t capacity_frames)
    : clock_(std::move(clock)), port_(fifo_port), frame_size_(frame_size), capacity_(capacity_frames),
      registers_(256) {}

bool FifoChipModel::Start(bool read) {
  if (!read) addressed_ = false;
  return true;
}

bool FifoChipModel::Write(uint8_t byte) {
  if (!addressed_) {
    pointer_ = byte;
    addressed_ = true;
    return true;
  }
  const uint8_t reg = uint8_t(pointer_);
  registers_[reg] = byte;
  Written(reg, byte);
  if (reg != port_) pointer_ = (pointer_ + 1) & 0xFF;
  return true;
}

uint8_t FifoChipModel::Read() {
  const uint8_t reg = uint8_t(pointer_);
  if (reg != port_) {
    pointer_ = (pointer_ + 1) & 0xFF;
    return registers_[reg];
  }
  Catch();
  if (fifo_.empty()) return 0x7F;
  const uint8_t v = fifo_.front();
  fifo_.pop_front();
  return v;
}

void FifoChipModel::Restart() {
  fifo_.clear();
  period_ = PeriodTicks();
  next_ = clock_() + period_;
}

void FifoChipModel::Catch() {
  const uint64_t period = PeriodTicks();
  if (period != period_) {
    // A new rate (or power state): frames at the new period from now.
    period_ = period;
    next_ = clock_() + period_;
  }
  if (period_ == 0) return;
  const uint64_t now = clock_();
  std::vector<uint8_t> frame(frame_size_);
  while (next_ <= now) {
    MakeFrame(double(next_) / kTicksPerSecond, frame.data());
    if (corrupt_count_ != 0) {
      frame[0] = corrupt_;
      --corrupt_count_;
    }
    ++made_;
    if (fifo_.size() / frame_size_ >= capacity_) {
      fifo_.erase(fifo_.begin(), fifo_.begin() + frame_size_);  // the oldest frame goes
      ++dropped_;
    }
    fifo_.insert(fifo_.end(), frame.begin(), frame.end());
    next_ += period_;
  }
}

// ---- BMI262

Bmi262Model::Bmi262Model(ModelClock clock) : FifoChipModel(std::move(clock), kPort, 20, 96) {
  registers()[0x00] = 0xE4;
  registers()[0x01] = 0x08;
  registers()[0x02] = 0x21;
  registers()[0x16] = 0x44;
}

uint64_t Bmi262Model::PeriodMicroseconds(uint8_t rate_code) {
  static const uint64_t kPeriods[] = {1250, 2500, 5000, 10000, 20000};
  return rate_code < 5 ? kPeriods[rate_code] : 0;
}

uint32_t Bmi262Model::accel_range_g() const {
  static const uint32_t kRanges[] = {32, 16, 8, 4};
  return kRanges[const_cast<Bmi262Model*>(this)->registers()[0x19] & 3];
}

uint32_t Bmi262Model::gyro_range_dps() const {
  static const uint32_t kRanges[] = {2000, 1000, 500, 250};
  return kRanges[const_cast<Bmi262Model*>(this)->registers()[0x1B] & 3];
}

uint64_t Bmi262Model::PeriodTicks() const {
  const uint8_t power = const_cast<Bmi262Model*>(this)->registers()[0x17];
  if ((power & 0x30) == 0) return 0;
  return PeriodMicroseconds(power & 7) * 24;
}

void Bmi262Model::MakeFrame(double seconds, uint8_t* frame) {
  const uint8_t power = registers()[0x17];
  const bool gyro = (power & 0x30) == 0x20;
  std::memset(frame, 0, 20);
  frame[0] = 0x00;
  frame[1] = uint8_t(0x01 | 0x02 | (gyro ? 0x04 : 0) | ((power & 7) << 4));
  Put16(frame + 6, (script.temperature_c - 25.0) * 512.0);
  const double per_g = 32768.0 / accel_range_g();
  Put16(frame + 8, 0);
  Put16(frame + 10, 0);
  Put16(frame + 12, (script.gravity_g + script.Bounce(seconds)) * per_g);
  if (gyro) {
    const double per_dps = 32768.0 / gyro_range_dps();
    Put16(frame + 14, 0);
    Put16(frame + 16, 0);
    Put16(frame + 18, script.rate_dps * per_dps);
  }
}

void Bmi262Model::Written(uint8_t reg, uint8_t value) {
  if (reg == 0x16) {
    // Bit 6 cleared and set again empties the FIFO.
    if ((fifo_control_ & 0x40) == 0 && (value & 0x40) != 0) Restart();
    fifo_control_ = value;
  }
  if (reg == 0x17) Catch();
}

// ---- HSCDTD602A

Hscdtd602aModel::Hscdtd602aModel(ModelClock clock) : FifoChipModel(std::move(clock), kPort, 16, 32) {
  registers()[0x00] = 0xDD;
  registers()[0x01] = 0x40;
  registers()[0x02] = 0x00;
}

uint64_t Hscdtd602aModel::PeriodMicroseconds(uint8_t rate_code) {
  static const uint64_t kPeriods[] = {5000, 10000, 20000, 100000};
  return kPeriods[rate_code & 3];
}

uint64_t Hscdtd602aModel::PeriodTicks() const {
  const uint8_t control = const_cast<Hscdtd602aModel*>(this)->registers()[0x17];
  const uint8_t mode = control & 0x0C;
  if (mode != 4 && mode != 8) return 0;
  return PeriodMicroseconds(control & 3) * 24;
}

void Hscdtd602aModel::MakeFrame(double seconds, uint8_t* frame) {
  std::memset(frame, 0, 16);
  frame[0] = 0x00;
  frame[1] = uint8_t(0x03 | ((registers()[0x17] & 3) << 4));
  frame[4] = 0xFF;
  frame[5] = 0xFF;
  frame[6] = 0xAA;
  frame[7] = 0xAA;
  Put16(frame + 8, script.temperature_c * 32.0);
  double field[3];
  script.Field(seconds, field);
  for (int i = 0; i < 3; ++i) Put16(frame + 10 + 2 * i, field[i] / kMicroteslaPerCount);
}

void Hscdtd602aModel::Written(uint8_t reg, uint8_t value) {
  if (reg == 0x16 && (value & 0xC0) == 0xC0) Restart();
  if (reg == 0x17) Catch();
}

Hscdtd601aModel::Hscdtd601aModel(ModelClock clock) : clock_(std::move(clock)) {
  registers()[0x00] = 0x49;
  registers()[0x13] = 0x28;
}

uint8_t Hscdtd601aModel::Read() {
  // The sample of now, while the chip is powered.
  if (pointer() == 0x04 && (registers()[0x13] & 3) == 2) {
    ++taken_;
    double field[3];
    script.Field(double(clock_()) / kTicksPerSecond, field);
    for (int i = 0; i < 3; ++i) Put16(&registers()[0x04 + 2 * i], field[i] / kMicroteslaPerCount);
    Put16(&registers()[0x0A], script.temperature_c * 32.0);
  }
  return I2cRegisterSlave::Read();
}

}  // namespace sensorhub
