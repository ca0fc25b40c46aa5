/*
 * Models a sensor behind two-byte register addresses on an I2C bus, with spot banks loaded through
 * a window and commands. Start, Write and Read follow each message with their own pointer, then
 * hand the byte to the base slave, whose register writes come back through OnWrite. A load runs in
 * order: command 0x01 opens a bank, window writes and 0x03 change a staged copy, and 0x02 checks
 * and stores it. One mutex guards the state, and each bus method releases it before calling the
 * base because OnWrite takes it again.
 */
#include "camera_devices/tof_sensor.h"

namespace camdev {

namespace {
constexpr uint32_t kWindow = 0x0300, kCommand = 0x01FC, kBusy = 0x01E4, kError = 0x01E6;
constexpr uint32_t kTrigger = 0x01F8, kTaken = 0x01D1;
}  // namespace

TofSensor::TofSensor(uint8_t revision) : isp::I2cRegisterSlave(2) {
  Set(0x0000, 0x05);
  Set(0x0001, 0x90);
  Set(0x0008, revision);
  for (auto& bank : banks_) {
    bank.assign(kBankBytes, 0);
    for (uint32_t k = 0; k < 144; ++k) {
      // Spot 15 (row 1, column 3) gets x = 5 + 14 + 7 = 26 and y = 14, a grid that SpotsValid
      // accepts.
      bank[2 + k] = static_cast<uint8_t>(5 + 14 * (k % 12 / 2) + 7 * (k % 2));
      bank[146 + k] = static_cast<uint8_t>(5 + 9 * (k / 12));
    }
  }
  OnRegisterWrite([this](uint32_t reg, uint8_t value) { OnWrite(reg, value); });
}

TofSensor::~TofSensor() = default;

bool TofSensor::Start(bool read) {
  {
    std::lock_guard lock(mutex_);
    written_ = 0;
    bankMessage_ = false;
  }
  return isp::I2cRegisterSlave::Start(read);
}

bool TofSensor::Write(uint8_t byte) {
  {
    std::lock_guard lock(mutex_);
    unsigned const index = written_++;
    if (index < 2) {
      pointer_ = index == 0 ? byte : (pointer_ << 8) | byte;
    } else {
      // Refusal falls on the first data byte, before the pointer moves or the base sees the byte.
      if (index == 2 && refuseTimes_ && pointer_ == refuseReg_) {
        --refuseTimes_;
        return false;
      }
      // A message is logged by where its first data byte lands; its later bytes count even past
      // the window.
      if (index == 2 && pointer_ >= kWindow && pointer_ < kWindow + kBankBytes) {
        bankMessages_.emplace_back(pointer_, 0);
        bankMessage_ = true;
      }
      if (bankMessage_) ++bankMessages_.back().second;
      ++pointer_;
    }
  }
  return isp::I2cRegisterSlave::Write(byte);
}

uint8_t TofSensor::Read() {
  {
    std::lock_guard lock(mutex_);
    uint32_t const reg = pointer_++;
    if (reg == kBusy) {
      ++busyPolls_;
      // A count of 2 reads as 1, 1, then 0.
      bool const busy = busyStuck_ || busy_ > 0;
      if (busy_ > 0) --busy_;
      Set(kBusy, busy ? 1 : 0);
    } else if (reg == 0x3201) {
      Set(0x3201, notReady_ > 0 ? 0 : 1);
      // 0xFFFFFFFF is never counted down, so the page stays not ready.
      if (notReady_ > 0 && notReady_ != 0xFFFFFFFF) --notReady_;
    } else if (reg == kTaken) {
      Set(kTaken, taken_ || takenStuck_ ? 1 : 0);
      taken_ = false;  // the frame has started; idle again
    }
  }
  return isp::I2cRegisterSlave::Read();
}

void TofSensor::OnWrite(uint32_t reg, uint8_t value) {
  std::lock_guard lock(mutex_);
  if (reg >= kWindow && reg < kWindow + kBankBytes && loading_ >= 0) {
    staging_[reg - kWindow] = corrupt_ ? static_cast<uint8_t>(~value) : value;
    corrupt_ = false;
  } else if (reg == kCommand + 3) {
    Command(uint32_t{Get(kCommand)} << 24 | uint32_t{Get(kCommand + 1)} << 16 | uint32_t{Get(kCommand + 2)} << 8 |
            value);
  } else if (reg == 0x3200 && value == 1) {
    ++pageReads_;
    notReady_ = readyAfter_;
    uint32_t const page = Get(0x3202);
    for (uint32_t k = 0; k < 64; ++k) {
      // Page 2 covers bytes 128 to 191; bytes past the end of memory read as 0.
      uint32_t const at = page * 64 + k;
      Set(0x3204 + k, at < memory_.size() ? memory_[at] : 0);
    }
  } else if (reg == kTrigger && value == 1) {
    ++triggers_;
    if (takenAfter_ && triggers_ >= takenAfter_) taken_ = true;
  }
}

void TofSensor::Command(uint32_t command) {
  commands_.push_back(command);
  busy_ = busyReads_;
  uint8_t const op = static_cast<uint8_t>(command >> 24);
  if (op == 0x01) {
    loading_ = static_cast<int>(command >> 16 & 7) % static_cast<int>(kBanks);
    // Starting from the stored bank lets a load rewrite only some bytes.
    staging_ = banks_[loading_];
  } else if (op == 0x03 && loading_ >= 0) {
    uint8_t const x = static_cast<uint8_t>(command >> 16), y = static_cast<uint8_t>(command);
    for (uint32_t k = 0; k < 144; ++k) {
      // Sums wrap at 256, so an offset of 0xFF moves a spot by -1.
      staging_[2 + k] = static_cast<uint8_t>(staging_[2 + k] + x);
      staging_[146 + k] = static_cast<uint8_t>(staging_[146 + k] + y);
    }
  } else if (op == 0x02 && loading_ >= 0) {
    // Bit 16 waives the checksum only; the spots are still checked.
    bool const checked = !(command & 0x10000);
    bool const ok = (!checked || Crc(staging_.data(), kBankBytes) == (command & 0xFFFF)) && SpotsValid(staging_.data());
    if (ok) {
      banks_[loading_] = staging_;
      ++loadsTaken_;
    } else {
      Set(kError, 1);
      ++loadsRefused_;
    }
    // Taken or refused, the load is closed, and window writes stay out of staging until the next
    // 0x01.
    loading_ = -1;
  }
}

// Works low bit first from 0: the single byte 0x01 gives 0xB400 after one step and 0x0168 after
// eight.
uint16_t TofSensor::Crc(uint8_t const* data, uint32_t size) {
  uint32_t crc = 0;
  for (uint32_t k = 0; k < size; ++k) {
    crc ^= data[k];
    for (int b = 0; b < 8; ++b) crc = crc & 1 ? crc >> 1 ^ 0xB400 : crc >> 1;
  }
  return static_cast<uint16_t>(crc);
}

bool TofSensor::SpotsValid(uint8_t const* bank) {
  uint8_t const* x = bank + 2;
  uint8_t const* y = bank + 146;
  for (int k = 0; k < 144; ++k) {
    int const row = k / 12, col = k % 12;
    // Columns share x limits in pairs: column 3 allows 14 to 83, and row 2 allows y from 19 to 99.
    int const xLow = 14 * (col / 2), yLow = 1 + 9 * row;
    if (x[k] < xLow || x[k] > xLow + 69 || y[k] < yLow || y[k] > yLow + 80) return false;
    // Compares with the same column of the next pair; the column limit keeps k + 2 in this row.
    if (col < 10 && x[k + 2] - x[k] < 14) return false;
    if (row < 11 && y[k + 12] - y[k] < 9) return false;
  }
  return bank[434] < 140 && bank[435] < 140;
}

std::vector<uint8_t> TofSensor::Bank(uint32_t bank) const {
  std::lock_guard lock(mutex_);
  return bank < kBanks ? banks_[bank] : std::vector<uint8_t>{};
}
uint32_t TofSensor::Triggers() const {
  std::lock_guard lock(mutex_);
  return triggers_;
}
uint32_t TofSensor::PageReads() const {
  std::lock_guard lock(mutex_);
  return pageReads_;
}
uint32_t TofSensor::BusyPolls() const {
  std::lock_guard lock(mutex_);
  return busyPolls_;
}
uint32_t TofSensor::LoadsTaken() const {
  std::lock_guard lock(mutex_);
  return loadsTaken_;
}
uint32_t TofSensor::LoadsRefused() const {
  std::lock_guard lock(mutex_);
  return loadsRefused_;
}
std::vector<uint32_t> TofSensor::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}
std::vector<std::pair<uint32_t, uint32_t>> TofSensor::BankMessages() const {
  std::lock_guard lock(mutex_);
  return bankMessages_;
}
// Trigger, page and load counts run on, so compare them as differences.
void TofSensor::ClearLog() {
  std::lock_guard lock(mutex_);
  commands_.clear();
  bankMessages_.clear();
  busyPolls_ = 0;
}

}  // namespace camdev
