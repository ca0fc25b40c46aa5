/*
 * Models an SPMI bus that routes transfers to attached slave models and records the outcome of
 * each. The public commands differ in size limit and argument checks and meet in Do, which
 * validates the request, calls the slave and logs the transfer. SpmiRegisterSlave is a slave
 * backed by a register store that can be told to refuse.
 */
#include "isp/spmi.h"


namespace isp {

// Replaces whatever model was attached to this slave before.
bool SpmiBus::Attach(unsigned slave, SpmiSlave* model) {
  if (slave >= kSlaves) return false;
  std::lock_guard lock(mutex_);
  slaves_[slave] = model;
  return true;
}

void SpmiBus::Detach(unsigned slave) {
  if (slave >= kSlaves) return;
  std::lock_guard lock(mutex_);
  slaves_[slave] = nullptr;
}

// A non-null in marks a write. Commands signal an invalid argument by passing both pointers as
// null, which ends as kBadRequest. The slave is called with the lock held, so transfers do not
// interleave.
SpmiStatus SpmiBus::Do(SpmiTransfer::Kind kind, unsigned slave, uint16_t address, uint8_t const* in, uint8_t* out,
                       unsigned count, unsigned max) {
  std::lock_guard lock(mutex_);
  bool const write = in != nullptr;
  SpmiTransfer t{kind, slave, address, {}, SpmiStatus::kOk};
  if (slave >= kSlaves || count == 0 || count > max || (!in && !out)) {
    t.status = SpmiStatus::kBadRequest;
  } else if (!slaves_[slave]) {
    t.status = SpmiStatus::kNoSlave;
  } else {
    t.status = write ? slaves_[slave]->Write(address, in, count) : slaves_[slave]->Read(address, out, count);
    // Write data is logged even if the slave refuses it, whereas read data is logged only on
    // success, when out has been filled.
    if (write) t.bytes.assign(in, in + count);
    if (!write && t.status == SpmiStatus::kOk) t.bytes.assign(out, out + count);
  }
  transfers_.push_back(t);
  return t.status;
}

SpmiStatus SpmiBus::Reg0Write(unsigned slave, uint8_t value) {
  // The value has seven bits. A larger one is logged here with its value, which Do would leave out
  // of a bad request.
  if (value > 0x7F) {
    std::lock_guard lock(mutex_);
    transfers_.push_back({SpmiTransfer::Kind::kReg0Write, slave, 0, {value}, SpmiStatus::kBadRequest});
    return SpmiStatus::kBadRequest;
  }
  return Do(SpmiTransfer::Kind::kReg0Write, slave, 0, &value, nullptr, 1, 1);
}

SpmiStatus SpmiBus::RegWrite(unsigned slave, uint8_t address, uint8_t value) {
  // Register addresses have five bits; from 0x20 on, the null pointer makes Do reject the
  // transfer.
  return Do(SpmiTransfer::Kind::kRegWrite, slave, address, address < 0x20 ? &value : nullptr, nullptr, 1, 1);
}

SpmiStatus SpmiBus::RegRead(unsigned slave, uint8_t address, uint8_t* value) {
  return Do(SpmiTransfer::Kind::kRegRead, slave, address, nullptr, address < 0x20 ? value : nullptr, 1, 1);
}

SpmiStatus SpmiBus::ExtWrite(unsigned slave, uint8_t address, uint8_t const* bytes, unsigned count) {
  // Extended transfers carry 1 to 16 bytes; the long forms, with 16-bit addresses, carry 1 to 8.
  return Do(SpmiTransfer::Kind::kExtWrite, slave, address, bytes, nullptr, count, 16);
}

SpmiStatus SpmiBus::ExtRead(unsigned slave, uint8_t address, uint8_t* bytes, unsigned count) {
  return Do(SpmiTransfer::Kind::kExtRead, slave, address, nullptr, bytes, count, 16);
}

SpmiStatus SpmiBus::ExtLongWrite(unsigned slave, uint16_t address, uint8_t const* bytes, unsigned count) {
  return Do(SpmiTransfer::Kind::kExtLongWrite, slave, address, bytes, nullptr, count, 8);
}

SpmiStatus SpmiBus::ExtLongRead(unsigned slave, uint16_t address, uint8_t* bytes, unsigned count) {
  return Do(SpmiTransfer::Kind::kExtLongRead, slave, address, nullptr, bytes, count, 8);
}

std::vector<SpmiTransfer> SpmiBus::Transfers() const {
  std::lock_guard lock(mutex_);
  return transfers_;
}

void SpmiBus::ClearTransfers() {
  std::lock_guard lock(mutex_);
  transfers_.clear();
}

SpmiStatus SpmiRegisterSlave::Write(uint16_t address, uint8_t const* bytes, unsigned count) {
  // A refusal is tested before the loop, so a refused transfer changes no register.
  if (regs_.TakeRefusal()) return SpmiStatus::kNack;
  // The cast makes the address wrap from 0xFFFF to 0.
  for (unsigned k = 0; k < count; ++k) regs_.Set(static_cast<uint16_t>(address + k), bytes[k]);
  return SpmiStatus::kOk;
}

SpmiStatus SpmiRegisterSlave::Read(uint16_t address, uint8_t* bytes, unsigned count) {
  if (regs_.TakeRefusal()) return SpmiStatus::kNack;
  for (unsigned k = 0; k < count; ++k) bytes[k] = regs_.Get(static_cast<uint16_t>(address + k));
  return SpmiStatus::kOk;
}

}  // namespace isp
