// The barometric pressure chip's model (pressure_sensor.h).
#include "sensorhub/pressure_sensor.h"

#include <cstring>

namespace sensorhub {

namespace {
constexpr double kTicksPerSecond = 24'000'000.0;

// The raw value in [0, 2^20) whose compensation is `want`, by bisection
// (`rising`: the compensation grows with the raw value).
template <class F>
uint32_t Invert(F compensate, double want, bool rising) {
  uint32_t lo = 0, hi = (1u << 20) - 1;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const bool below = compensate(mid) < want;
    if (below == rising) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}
}  // namespace

double Bmp284Temperature(const Bmp284Calibration& c, uint32_t raw_t, double* fine) {
  const double a = raw_t;
  const double x1 = (a / 16384.0 - c.t1 / 1024.0) * c.t2;
  const double d = a / 131072.0 - c.t1 / 8192.0;
  const double f = x1 + d * d * c.t3;
  if (fine != nullptr) *fine = f;
  return f / 5120.0;
}

double Bmp284Pressure(const Bmp284Calibration& c, uint32_t raw_p, double fine) {
  const double w = fine / 2.0 - 64000.0;
  const double q = (1.0 + (c.p3 * w * w / 524288.0 + c.p2 * w) / 524288.0 / 32768.0) * c.p1;
  if (q == 0) return 0;
  const double p =
      (1048576.0 - raw_p - ((w * w * c.p6 / 32768.0 + w * c.p5 * 2.0) / 4.0 + c.p4 * 65536.0) / 4096.0) * 6250.0 / q;
  const double r = p / 256.0;
  return p + (c.p9 * p * p / 2147483648.0 + c.p8 * p / 32768.0 + r * r * r * c.p10 / 131072.0 + c.p7) / 16.0;
}

Bmp284Model::Bmp284Model(ModelClock clock) : clock_(std::move(clock)), registers_(256) {
  registers_[0x80] = 0xE4;
  registers_[0x81] = 0x28;
  calibration_ = {27504, 26435, -1000, 36477, -10685, 3024, 2855, 140, -7, 15500, -14600, 6000, 0};
  uint8_t* b = &registers_[0x8B];
  const uint16_t words[12] = {calibration_.t1,           uint16_t(calibration_.t2), uint16_t(calibration_.t3),
                              calibration_.p1,           uint16_t(calibration_.p2), uint16_t(calibration_.p3),
                              uint16_t(calibration_.p4), uint16_t(calibration_.p5), uint16_t(calibration_.p6),
                              uint16_t(calibration_.p7), uint16_t(calibration_.p8), uint16_t(calibration_.p9)};
  for (int i = 0; i < 12; ++i) {
    b[2 * i] = uint8_t(words[i]);
    b[2 * i + 1] = uint8_t(words[i] >> 8);
  }
  b[24] = uint8_t(calibration_.p10);
}

uint64_t Bmp284Model::PeriodTicks() const {
  const uint8_t control = registers_[0xF4], config = registers_[0xF5];
  if ((control & 3) != 3 || registers_[0xF0] != 6) return 0;
  if ((control & 0xFC) == 0x28) return 8000 * 24;
  static const uint64_t kStandby[8] = {40000, 100000, 200000, 500000, 1000000, 2000000, 4000000, 4000000};
  return kStandby[config >> 5] * 24;
}

void Bmp284Model::Measure(uint64_t ticks) {
  const double seconds = double(ticks) / kTicksPerSecond;
  const uint32_t raw_t = Invert([&](uint32_t r) { return Bmp284Temperature(calibration_, r, nullptr); },
                                script.temperature_c, true);
  double fine = 0;
  Bmp284Temperature(calibration_, raw_t, &fine);
  const uint32_t raw_p =
      Invert([&](uint32_t r) { return Bmp284Pressure(calibration_, r, fine); }, script.Pressure(seconds), false);
  sample_[0] = uint8_t((raw_p & 0xF) << 4);
  sample_[1] = uint8_t(raw_p >> 4);
  sample_[2] = uint8_t(raw_p >> 12);
  sample_[3] = uint8_t((raw_t & 0xF) << 4);
  sample_[4] = uint8_t(raw_t >> 4);
  sample_[5] = uint8_t(raw_t >> 12);
  ++measurements_;
}

bool Bmp284Model::Start(bool read) {
  if (!read) addressed_ = false;
  sample_at_ = 0;
  return true;
}

bool Bmp284Model::Write(uint8_t byte) {
  if (!addressed_) {
    pointer_ = byte;
    addressed_ = true;
    return true;
  }
  registers_[pointer_ & 0xFF] = byte;
  // Power mode 1: one measurement now, then asleep again.
  if ((pointer_ & 0xFF) == 0xF4 && (byte & 3) == 1 && registers_[0xF0] == 6) {
    Measure(clock_());
    registers_[0xF4] = uint8_t(byte & 0xFC);
  }
  pointer_ = (pointer_ + 1) & 0xFF;
  return true;
}

uint8_t Bmp284Model::Read() {
  if ((pointer_ & 0xFF) != 0xFF) {
    const uint8_t v = registers_[pointer_ & 0xFF];
    pointer_ = (pointer_ + 1) & 0xFF;
    return v;
  }
  if (sample_at_ == 0) {
    // The last measurement before now, on the period's grid.
    const uint64_t period = PeriodTicks();
    if (period != 0) Measure(clock_() / period * period);
  }
  const uint8_t v = sample_[sample_at_ % 6];
  ++sample_at_;
  return v;
}

}  // namespace sensorhub
