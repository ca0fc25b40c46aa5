#include "sensorhub/prox_transceiver.h"

#include <algorithm>
#include <cmath>

namespace sensorhub {

Vl62l0Model::Scan Vl62l0Model::Target(double s, double x0, double distance_mm) {
  const double n = 2048, a = 100, level = 10;
  Scan scan;
  scan.a = uint32_t(a) - 1;
  scan.level[1] = uint8_t(level);
  scan.w[1] = uint32_t(x0 / 1000 * level * s * 6 * n * a + 0.5);
  scan.w[0] = uint32_t(distance_mm * n * a / (s * 299704.66 * 0.5) + 0.5);
  return scan;
}

Vl62l0Model::Vl62l0Model(ModelClock clock) : clock_(std::move(clock)), registers_(256), otp_(128) {
  registers_[0] = 0xD0;
  registers_[1] = 0x21;
}

double Vl62l0Model::OscillatorHz() const {
  return nominal_hz * std::pow(1.0052, double(nominal_trim - int(registers_[52])));
}

void Vl62l0Model::LoadOtp(uint8_t revision, uint8_t bank, uint8_t count, const char* text) {
  std::vector<uint8_t>& otp = otp_;
  std::fill(otp.begin(), otp.end(), 0);
  otp[8] = 0x11;
  otp[9] = 0x22;
  otp[10] = revision;
  otp[11] = 0x44;
  otp[67] = uint8_t(bank << 6 | 5);
  const uint8_t good[6] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
  for (int i = 0; i < 6; ++i) otp[54 + i] = good[i];
  otp[88] = count;
  otp[69] = count;
  for (int i = 0; i < 18; ++i) otp[36 + i] = uint8_t(~(0x10 + i));
  otp[66] = 0x50;
  otp[68] = 0xFE;
  otp[74] = 64;
  otp[75] = 20;
  otp[70] = 40;
  otp[71] = 30;
  otp[64] = 50;
  otp[65] = 7;
  for (int i = 0; i < 17 && text[i] != 0; ++i) {
    const char ch = text[i];
    otp[92 + i] = uint8_t(ch >= 'A' ? ch - 'A' + 10 : ch - '0');
  }
  otp[118] = 0xF8;
}

bool Vl62l0Model::Start(bool read) {
  if (nack) return false;
  if (writing_) EndWrite();
  Catch();
  if (!read) {
    addressed_ = false;
    writing_ = true;
    data_.clear();
  }
  return true;
}

bool Vl62l0Model::Write(uint8_t byte) {
  if (!addressed_) {
    pointer_ = byte;
    first_ = byte;
    addressed_ = true;
    return true;
  }
  data_.push_back(byte);
  // Result and identification registers are the part's own.
  if (pointer_ != 0 && pointer_ != 1 && pointer_ != 148 && pointer_ != 149) registers_[pointer_] = byte;
  ++pointer_;
  return true;
}

uint8_t Vl62l0Model::Read() {
  uint8_t v = registers_[pointer_];
  if (asleep_ && (pointer_ == 0 || pointer_ == 1)) v = 0;
  ++pointer_;
  return v;
}

void Vl62l0Model::Stop() {
  if (writing_) EndWrite();
}

void Vl62l0Model::Catch() {
  if (!scanning_ || clock_() < ready_at_) return;
  scanning_ = false;
  registers_[148] = pending_.status;
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 4; ++k) registers_[118 + 4 * i + k] = uint8_t(pending_.w[i] >> (24 - 8 * k));
  }
  for (int k = 0; k < 3; ++k) {
    registers_[142 + k] = uint8_t(pending_.a >> (16 - 8 * k));
    registers_[145 + k] = uint8_t(pending_.b >> (16 - 8 * k));
  }
  registers_[166] = pending_.level[0];
  registers_[167] = pending_.level[1];
}

void Vl62l0Model::EndWrite() {
  writing_ = false;
  if (!addressed_ || data_.empty()) return;
  writes_.push_back({first_, data_});
  const uint8_t v = data_[0];
  switch (first_) {
    case 17:
      if (v == 3) asleep_ = true;
      if (v == 0 && !stays_asleep) asleep_ = false;
      break;
    case 46:
      if (v == 1) {
        const uint32_t word = registers_[45];
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t at = word * 4 + k;
          registers_[47 + k] = at < otp_.size() ? otp_[at] : 0;
        }
      }
      break;
    case 5:
      if (v == 1) {
        registers_[148] = self_test_fails ? 0x20 : 0;
        registers_[149] = self_test_fails ? 0x20 : 0;
      }
      break;
    case 90:
      if (v == 0) {
        for (int e = 0; e < 8; ++e) {
          if (registers_[112] == (1u << e)) {
            registers_[166] = element_level[e][0];
            registers_[167] = element_level[e][1];
          }
        }
      }
      break;
    case 112:
      if (data_.size() >= 2) {
        if (!scans.empty()) {
          pending_ = scans.front();
          if (scans.size() > 1) scans.pop_front();
        } else {
          pending_ = Scan{};
        }
        registers_[148] = 0;
        scanning_ = true;
        ready_at_ = clock_() + scan_ticks;
        ++scans_started_;
      }
      break;
    case 102: {
      const int64_t reading = 384 + (int64_t(v) - int64_t(fine_tune_target)) * 32;
      const uint32_t r = reading < 0 ? 0 : uint32_t(reading);
      for (int k = 0; k < 4; ++k) registers_[154 + k] = uint8_t(r >> (24 - 8 * k));
      break;
    }
    case 170:
      if (v == 0x40) CountCycles(trim_pulse_us);
      break;
    default:
      break;
  }
}

void Vl62l0Model::CountCycles(double us) {
  const double cycles = OscillatorHz() * us / 1e6;
  const uint32_t c = cycles > 65535 ? 65535 : uint32_t(cycles);
  registers_[171] = uint8_t(c >> 8);
  registers_[172] = uint8_t(c);
}

void Vl62l0Model::TrimPulse(double us) {
  if (registers_[170] == 0x40) CountCycles(us);
}

}  // namespace sensorhub
