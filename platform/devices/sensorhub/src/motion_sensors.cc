// The hub's motion sensor models (motion_sensors.h).
#include "sensorhub/motion_sensors.h"

#include <cmath>
#include <cstring>
#include <sstream>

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
// v in the device's axes: the world's vector turned by the attitude's
// inverse.
void IntoDevice(const double q[4], const double v[3], double out[3]) {
  const double w = q[0], x = -q[1], y = -q[2], z = -q[3];
  const double t[3] = {2 * (y * v[2] - z * v[1]), 2 * (z * v[0] - x * v[2]), 2 * (x * v[1] - y * v[0])};
  out[0] = v[0] + w * t[0] + (y * t[2] - z * t[1]);
  out[1] = v[1] + w * t[1] + (z * t[0] - x * t[2]);
  out[2] = v[2] + w * t[2] + (x * t[1] - y * t[0]);
}

double Lerp(double a, double b, double f) { return a + (b - a) * f; }

}  // namespace

void MotionSample::Up(double out[3]) const {
  const double up[3] = {0.0, 0.0, 1.0};
  IntoDevice(q, up, out);
}

bool MotionTrajectory::Parse(const std::string& text, std::string* error) {
  std::vector<MotionSample> rows;
  std::istringstream lines(text);
  std::string line;
  for (int n = 1; std::getline(lines, line); ++n) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::vector<double> v;
    double x;
    while (fields >> x) v.push_back(x);
    const bool junk = !fields.eof();  // a field that is no number
    if (v.empty() && !junk) continue;  // blank or a comment
    MotionSample s;
    if (v.size() == 12) {
      s.t = v[0];
      for (int k = 0; k < 4; ++k) s.q[k] = v[1 + k];
      for (int k = 0; k < 3; ++k) s.rate[k] = v[5 + k], s.accel[k] = v[8 + k];
      s.pressure = v[11];
    }
    const double norm = std::sqrt(s.q[0] * s.q[0] + s.q[1] * s.q[1] + s.q[2] * s.q[2] + s.q[3] * s.q[3]);
    const char* wrong = junk || v.size() != 12                       ? "twelve numbers wanted"
                        : !rows.empty() && !(s.t > rows.back().t) ? "the time does not rise"
                        : !(norm > 0.0) || !std::isfinite(norm)   ? "the attitude is no rotation"
                                                                  : nullptr;
    if (wrong != nullptr) {
      *error = "line " + std::to_string(n) + ": " + wrong;
      return false;
    }
    for (double& c : s.q) c /= norm;
    rows.push_back(s);
  }
  if (rows.empty()) {
    *error = "no rows";
    return false;
  }
  rows_ = std::move(rows);
  return true;
}

MotionSample MotionTrajectory::At(double seconds) const {
  if (seconds <= rows_.front().t) return rows_.front();
  if (seconds >= rows_.back().t) return rows_.back();
  size_t i = 1;
  while (rows_[i].t < seconds) ++i;
  const MotionSample& a = rows_[i - 1];
  const MotionSample& b = rows_[i];
  const double f = (seconds - a.t) / (b.t - a.t);
  // The shorter way between the two attitudes.
  const double sign = a.q[0] * b.q[0] + a.q[1] * b.q[1] + a.q[2] * b.q[2] + a.q[3] * b.q[3] < 0 ? -1.0 : 1.0;
  MotionSample s;
  s.t = seconds;
  double norm = 0.0;
  for (int k = 0; k < 4; ++k) {
    s.q[k] = Lerp(a.q[k], sign * b.q[k], f);
    norm += s.q[k] * s.q[k];
  }
  for (double& c : s.q) c /= std::sqrt(norm);
  for (int k = 0; k < 3; ++k) {
    s.rate[k] = Lerp(a.rate[k], b.rate[k], f);
    s.accel[k] = Lerp(a.accel[k], b.accel[k], f);
  }
  s.pressure = Lerp(a.pressure, b.pressure, f);
  return s;
}

void MotionScript::Field(double seconds, double out[3]) const {
  if (trajectory) {
    const double world[3] = {field_h_ut, 0.0, field_v_ut};
    IntoDevice(Sample(seconds).q, world, out);
    return;
  }
  const double angle = rate_dps * seconds * kPi / 180.0;
  out[0] = field_h_ut * std::cos(angle);
  out[1] = -field_h_ut * std::sin(angle);
  out[2] = field_v_ut;
}

double MotionScript::Pressure(double seconds) const {
  return trajectory ? Sample(seconds).pressure : pressure_pa + pressure_pa_per_s * seconds;
}

// The accelerometer reads gravity's direction, as the hub's motion code
// takes it: at rest 1 g down the world's z (a device lying face up reads
// z negative), and the linear acceleration with its sign turned (a device
// pushed up reads more than 1 g down).
void MotionScript::Accel(double seconds, double out[3]) const {
  if (trajectory) {
    const MotionSample s = Sample(seconds);
    const double world[3] = {-s.accel[0], -s.accel[1], -s.accel[2] - gravity_g};
    IntoDevice(s.q, world, out);
    return;
  }
  out[0] = out[1] = 0.0;
  out[2] = -gravity_g - Bounce(seconds);
}

void MotionScript::Rate(double seconds, double out[3]) const {
  if (trajectory) {
    const MotionSample s = Sample(seconds);
    for (int k = 0; k < 3; ++k) out[k] = s.rate[k];
    return;
  }
  out[0] = out[1] = 0.0;
  out[2] = rate_dps;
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
  double a[3];
  script.Accel(seconds, a);
  for (int k = 0; k < 3; ++k) Put16(frame + 8 + 2 * k, a[k] * per_g);
  if (gyro) {
    const double per_dps = 32768.0 / gyro_range_dps();
    double w[3];
    script.Rate(seconds, w);
    for (int k = 0; k < 3; ++k) Put16(frame + 14 + 2 * k, w[k] * per_dps);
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
    Put16(&registers()[0x0A], script.temperature_c * 16.0);  // sixteenths of a degree
  }
  return I2cRegisterSlave::Read();
}

}  // namespace sensorhub
