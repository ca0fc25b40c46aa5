/*
 * Provides what the simulated chips share: a first-order lens, bus ports, a register file and
 * 12-bit packing. A port gathers written bytes between start and stop and hands them to the chip
 * as one message, while reads go to the chip byte by byte. Each port call locks the chip's mutex,
 * so the chip's handlers already run under it.
 */
#include "actuator_devices/chip.h"

#include <cmath>

namespace actdev {

void Plant::Move(double rest, uint64_t now) {
  // The present height has to be sampled first, since Height depends on the two fields set next;
  // otherwise the lens would jump.
  from_ = Height(now);
  rest_ = rest;
  since_ = now;
}

double Plant::Height(uint64_t now) const {
  if (now <= since_ || tau_ <= 0.0) return now <= since_ ? from_ : rest_;
  double const t = static_cast<double>(now - since_);
  // From 0 toward 100, one tau after the move gives about 63.2.
  return rest_ + (from_ - rest_) * std::exp(-t / tau_);
}

bool ChipPort::Start(bool read) {
  std::lock_guard lock(chip_->mutex_);
  // A repeated start ends the write before it, so a register address followed by a read sets the
  // pointer in time. This happens even if the new start is refused.
  if (writing_) Flush();
  if (refuse_ > 0) {
    --refuse_;
    return false;
  }
  if (read && refuseReads_ > 0) {
    --refuseReads_;
    return false;
  }
  if (read) {
    read_ = 0;
    chip_->OnReadStart(address_);
  } else {
    writing_ = true;
    aborted_ = false;
    written_.clear();
  }
  return true;
}

bool ChipPort::Write(uint8_t byte) {
  std::lock_guard lock(chip_->mutex_);
  if (!writing_) return false;
  if (nackByte_ >= 0 && written_.size() == static_cast<size_t>(nackByte_)) {
    // Works once, then clears itself. The refused byte aborts the message, so Flush neither logs
    // nor delivers the bytes before it.
    nackByte_ = -1;
    aborted_ = true;
    return false;
  }
  if (aborted_) return false;
  written_.push_back(byte);
  return true;
}

uint8_t ChipPort::Read() {
  std::lock_guard lock(chip_->mutex_);
  return chip_->OnRead(address_, read_++);
}

void ChipPort::Stop() {
  std::lock_guard lock(chip_->mutex_);
  if (writing_) Flush();
}

void ChipPort::Flush() {
  writing_ = false;
  if (aborted_ || written_.empty()) return;
  chip_->log_.push_back({chip_->Now(), address_, written_});
  chip_->OnMessage(address_, written_);
  written_.clear();
}

void ChipPort::NackAddress(unsigned transfers) {
  std::lock_guard lock(chip_->mutex_);
  refuse_ = transfers;
}

void ChipPort::FailReads(unsigned reads) {
  std::lock_guard lock(chip_->mutex_);
  refuseReads_ = reads;
}

void ChipPort::NackByte(unsigned index) {
  std::lock_guard lock(chip_->mutex_);
  nackByte_ = static_cast<int>(index);
}

void Chip::Detach(isp::I2cBus& bus) {
  for (ChipPort* p : ports_) bus.Detach(p->Address());
}

std::vector<Chip::Message> Chip::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void Chip::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

double Chip::Height() const {
  std::lock_guard lock(mutex_);
  return focus_.Height(Now());
}

double Chip::RestHeight() const {
  std::lock_guard lock(mutex_);
  return focus_.Rest();
}

void RegisterFile::Write(std::vector<uint8_t> const& bytes, std::vector<std::pair<uint8_t, uint16_t>>* written) {
  if (bytes.empty()) return;
  Point(bytes[0]);
  uint16_t value = 0;
  for (size_t i = 1; i < bytes.size(); ++i) {
    value = static_cast<uint16_t>((width_ == 2 ? value << 8 : 0) | bytes[i]);
    // With two-byte registers, {0x06, 0x01, 0x23, 0x02} stores 0x0123 at 0x06; the lone 0x02
    // changes no register.
    if (++part_ < width_) continue;
    regs_[pointer_] = value;
    if (written) written->emplace_back(pointer_, value);
    ++pointer_;
    part_ = 0;
    value = 0;
  }
}

uint8_t RegisterFile::ReadNext() {
  uint16_t const v = regs_[pointer_];
  // Two-byte registers go out high byte first, and the pointer moves on after the last byte.
  uint8_t const byte = width_ == 2 && part_ == 0 ? static_cast<uint8_t>(v >> 8) : static_cast<uint8_t>(v);
  if (++part_ >= width_) {
    part_ = 0;
    ++pointer_;
  }
  return byte;
}

std::vector<std::pair<uint8_t, uint16_t>> Chip::RegisterWrites() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void Chip::ClearRegisterWrites() {
  std::lock_guard lock(mutex_);
  writes_.clear();
}

// Clamps before masking, so 3000 becomes 0x7FF instead of wrapping; -1 becomes 0xFFF.
uint16_t Field12(double v) {
  long n = std::lround(v);
  if (n > 2047) n = 2047;
  if (n < -2048) n = -2048;
  return static_cast<uint16_t>(n) & 0xFFF;
}

}  // namespace actdev
