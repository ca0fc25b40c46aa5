// The hub's I2C block and its register slaves.
#include "sensorhub/i2c.h"

#include <mutex>

namespace sensorhub {

namespace {
// Models an I2C controller driven by command words, with two kinds of slave behind it. Command
// runs a word to completion at once: START picks the slave, later words write or read through it,
// and STOP ends the message. A failure halts the block, and later words pile up in pending_ until
// software resets the FIFOs. Evaluate derives the FIFO status bits and the interrupt and has to
// follow a change to either. The slaves keep their register pointer across a repeated START, which
// is how register reads work.
constexpr uint64_t kCommand = 0x00, kReceive = 0x04, kCount = 0x08, kStatus = 0x14, kEnable = 0x18, kDivider = 0x1C,
                   kTiming = 0x2C;
constexpr uint32_t kStart = 0x100, kStop = 0x200, kRead = 0x400;
}  // namespace

bool I2cRegisterSlave::Start(bool read) {
  if (nack) return false;
  if (!read) {
    address_bytes_ = 0;
    data_bytes_ = 0;
  }
  return true;
}

bool I2cRegisterSlave::Write(uint8_t byte) {
  // A wide slave takes its address high byte first: 0x12 then 0x34 points at 0x1234.
  if (address_bytes_ < (wide_ ? 2 : 1)) {
    pointer_ = address_bytes_ == 0 ? byte : ((pointer_ << 8) | byte);
    ++address_bytes_;
    return true;
  }
  // Address bytes do not count: 0 refuses the first data byte, and a negative value sets no limit.
  if (nack_after >= 0 && data_bytes_ >= nack_after) return false;
  ++data_bytes_;
  ++writes;
  registers_[pointer_ % registers_.size()] = byte;
  // The pointer wraps from the last register to the first.
  pointer_ = uint32_t((pointer_ + 1) % registers_.size());
  return true;
}

uint8_t I2cRegisterSlave::Read() {
  ++reads;
  const uint8_t v = registers_[pointer_ % registers_.size()];
  pointer_ = uint32_t((pointer_ + 1) % registers_.size());
  return v;
}

// The running value is passed in and the high bit goes first; a new check starts from 0.
uint8_t SmbusPec(uint8_t crc, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80) != 0 ? uint8_t((crc << 1) ^ 0x07) : uint8_t(crc << 1);
  }
  return crc;
}

bool SmbusSlave::Start(bool read) {
  // The check covers address bytes with their direction bit, so a read from address 0x0B adds
  // 0x17.
  seen_.push_back(uint8_t((address_ << 1) | (read ? 1 : 0)));
  reading_ = read;
  if (!read) {
    have_command_ = false;
    written_.clear();
  } else if (have_command_ && blocks.count(command_) != 0) {
    const std::vector<uint8_t>& b = blocks[command_];
    // A block read gives its length first, and the bytes follow before Next falls back to the
    // registers.
    pending_block_.assign(1, uint8_t(b.size()));
    pending_block_.insert(pending_block_.end(), b.begin(), b.end());
  }
  return true;
}

bool SmbusSlave::Write(uint8_t byte) {
  seen_.push_back(byte);
  written_.push_back(byte);
  if (!have_command_) {
    command_ = byte;
    pointer_ = byte;
    have_command_ = true;
    return true;
  }
  // The last byte may prove to be the check, so Stop needs the old value to undo it.
  overwritten_ = registers_[pointer_ & 0xFF];
  registers_[pointer_ & 0xFF] = byte;
  pointer_ = (pointer_ + 1) & 0xFF;
  return true;
}

uint8_t SmbusSlave::Next() {
  if (!pending_block_.empty()) {
    const uint8_t v = pending_block_.front();
    pending_block_.erase(pending_block_.begin());
    return v;
  }
  const uint8_t v = registers_[pointer_ & 0xFF];
  pointer_ = (pointer_ + 1) & 0xFF;
  return v;
}

uint8_t SmbusSlave::Read() {
  const uint8_t v = Next();
  seen_.push_back(v);
  return v;
}

void SmbusSlave::ReadBurst(uint8_t* out, uint32_t count, bool stop) {
  // The count includes the check, which comes only at the end of a message: 3 bytes with STOP are
  // 2 of data and 1 check.
  const uint32_t data = pec && stop && count > 0 ? count - 1 : count;
  for (uint32_t i = 0; i < data; ++i) out[i] = Read();
  if (data != count) {
    // The bytes seen include the command and both address bytes of a combined read, as well as the
    // data just read.
    uint8_t crc = SmbusPec(0, seen_.data(), seen_.size());
    if (corrupt_pec) crc ^= 1;
    out[data] = crc;
  }
}

void SmbusSlave::Stop() {
  if (!reading_) {
    // With PEC the last byte written is the check of the rest.
    last_write = written_;
    last_write_pec_ok = false;
    if (pec && !last_write.empty()) {
      const uint8_t got = last_write.back();
      last_write.pop_back();
      // The check cannot cover itself, so it leaves the bytes seen before the sum is made.
      seen_.pop_back();
      last_write_pec_ok = SmbusPec(0, seen_.data(), seen_.size()) == got;
      // If the only byte written was the command, no register was changed and nothing is undone.
      if (!last_write.empty()) {
        // The registers took the PEC byte as data: undo that one.
        pointer_ = (pointer_ - 1) & 0xFF;
        registers_[pointer_] = overwritten_;
      }
    }
  }
  // Cleared at STOP and not at START, so that a check spans a repeated START.
  seen_.clear();
  pending_block_.clear();
}

I2cBlock::I2cBlock(const char* name) : soc::Device(name, kSize) {
  OnWrite(kCommand, [this](soc::Access& a) { Command(uint32_t(a.Value())); });
  OnRead(kReceive, [this](soc::Access& a) {
    uint8_t v = 0;
    if (!received_.empty()) {
      v = received_.front();
      received_.pop_front();
    }
    a.SetValue(v);
    Evaluate();
  });
  OnRead(kCount, [this](soc::Access& a) {
    // Commands not taken are in bits 0-7 and received bytes in bits 8-15; each count wraps at 256.
    a.SetValue(uint32_t(pending_.size() & 0xFF) | uint32_t((received_.size() & 0xFF) << 8));
  });
  OnWrite(kStatus, [this](soc::Access& a) {
    SetReg<uint32_t>(kStatus, Reg<uint32_t>(kStatus) & ~uint32_t(a.Value()));
    Evaluate();
  });
  OnWrite(kEnable, [this](soc::Access& a) {
    Store(a);
    Evaluate();
  });
  OnWrite(kDivider, [this](soc::Access& a) {
    const uint32_t v = uint32_t(a.Value());
    // Both bits together reset the FIFOs and end a halt. Waiting commands are discarded, not run,
    // and the two bits read back as 0.
    if ((v & 0x600) == 0x600) {
      pending_.clear();
      received_.clear();
      current_ = nullptr;
      halted_ = false;
      ++resets_;
    }
    SetReg<uint32_t>(kDivider, v & ~0x600u);
    Evaluate();
  });
}

void I2cBlock::Command(uint32_t word) {
  log_.push_back(word);
  if (halted_) {
    pending_.push_back(word);
    Evaluate();
    return;
  }
  uint32_t status = Reg<uint32_t>(kStatus);
  if ((word & kStart) != 0) {
    const uint8_t address = uint8_t(word);
    if (stalled_ >= 0 && address >> 1 == stalled_) {
      // No error or done bit is set here, so software sees a transfer that does not finish.
      halted_ = true;  // clock held low: nothing more is taken
      pending_.push_back(word);
      Evaluate();
      return;
    }
    if (jammed_) {
      SetReg<uint32_t>(kStatus, status | kJammed | kDone);
      halted_ = true;
      Evaluate();
      return;
    }
    auto it = slaves_.find(address >> 1);
    reading_ = (address & 1) != 0;
    // A missing slave and one that refuses its address look the same to software.
    if (it == slaves_.end() || !it->second->Start(reading_)) {
      SetReg<uint32_t>(kStatus, status | kNoAck | kDone);
      current_ = nullptr;
      halted_ = true;
      Evaluate();
      return;
    }
    // A repeated START replaces the slave without calling Stop on the earlier one, so a combined
    // message stays one transaction.
    current_ = it->second;
  } else if (current_ == nullptr) {
    // A byte with no addressed slave: the bus has nobody to talk to.
    SetReg<uint32_t>(kStatus, status | kNoAck | kDone);
    halted_ = true;
    Evaluate();
    return;
  } else if ((word & kRead) != 0) {
    uint8_t bytes[256];
    // The count is at most 255 and fits the buffer; 0 reads nothing.
    const uint32_t n = word & 0xFF;
    current_->ReadBurst(bytes, n, (word & kStop) != 0);
    received_.insert(received_.end(), bytes, bytes + n);
    // Without STOP this bit reports the bytes; with STOP, kDone below does.
    if ((word & kStop) == 0) SetReg<uint32_t>(kStatus, Reg<uint32_t>(kStatus) | kReadDone);
  } else if (!current_->Write(uint8_t(word))) {
    SetReg<uint32_t>(kStatus, status | kNoAck | kDone);
    current_ = nullptr;
    halted_ = true;
    Evaluate();
    return;
  }
  if ((word & kStop) != 0) {
    if (current_ != nullptr) current_->Stop();
    current_ = nullptr;
    // A requested failure is added once, to the next message that reaches STOP, whose bytes have
    // still been transferred.
    SetReg<uint32_t>(kStatus, Reg<uint32_t>(kStatus) | kDone | fail_next_);
    fail_next_ = 0;
  }
  Evaluate();
}

void I2cBlock::Evaluate() {
  // These two bits mirror the FIFOs, so clearing them by a write does not last while their
  // condition holds.
  uint32_t status = Reg<uint32_t>(kStatus) & ~(kTaken | kReceived);
  if (pending_.empty()) status |= kTaken;
  const uint32_t threshold = (Reg<uint32_t>(kTiming) >> 8) & 0xFF;
  // A threshold of 0 turns this bit off.
  if (threshold != 0 && received_.size() >= threshold) status |= kReceived;
  SetReg<uint32_t>(kStatus, status);
  // Muting holds back only the line; the status bits still change.
  irq_.Set(!muted_ && (status & Reg<uint32_t>(kEnable)) != 0);
}

void I2cBlock::AddSlave(uint8_t address7, I2cSlave* slave) {
  std::lock_guard lock(mutex());
  slaves_[address7] = slave;
}
void I2cBlock::RemoveSlave(uint8_t address7) {
  std::lock_guard lock(mutex());
  // Remove a slave only between messages, since current_ may point to it during one.
  slaves_.erase(address7);
}
void I2cBlock::SetStalledAddress(int address7) {
  std::lock_guard lock(mutex());
  stalled_ = address7;
}
void I2cBlock::SetJammed(bool jammed) {
  std::lock_guard lock(mutex());
  jammed_ = jammed;
}
void I2cBlock::RaiseStatus(uint32_t bits) {
  std::lock_guard lock(mutex());
  SetReg<uint32_t>(kStatus, Reg<uint32_t>(kStatus) | bits);
  Evaluate();
}
void I2cBlock::FailNextMessage(uint32_t bits) {
  std::lock_guard lock(mutex());
  fail_next_ = bits;
}
void I2cBlock::SetMuted(bool muted) {
  std::lock_guard lock(mutex());
  muted_ = muted;
  Evaluate();
}
std::vector<uint32_t> I2cBlock::words() const {
  std::lock_guard lock(mutex());
  return log_;
}
uint32_t I2cBlock::fifo_resets() const {
  std::lock_guard lock(mutex());
  return resets_;
}

}  // namespace sensorhub
