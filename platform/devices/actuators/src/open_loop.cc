/*
 * Simulates a family of open-loop focus chips that differ in how a message becomes a focus code.
 * The base class either treats a message as one 16-bit data word and passes it to Word, or runs it
 * through the register file and calls Wrote per completed register. The derived classes decode
 * their own format there and call CodeSet, which moves the shared first-order lens.
 */
#include "actuator_devices/open_loop.h"

namespace actdev {

// A regWidth of 0 marks a chip that takes data words; its register file still gets a width of 1
// but is not used for messages.
OpenLoopChip::OpenLoopChip(Clock clock, uint8_t address, unsigned regWidth)
    : Chip(std::move(clock)), address_(address), width_(regWidth), file_(regWidth ? regWidth : 1) {
  port_.Bind(this, address);
  ports_ = {&port_};
}

void OpenLoopChip::Attach(isp::I2cBus& bus) { bus.Attach(address_, &port_); }

uint16_t OpenLoopChip::Code() const {
  std::lock_guard lock(mutex_);
  return code_;
}

bool OpenLoopChip::Standby() const {
  std::lock_guard lock(mutex_);
  return standby_;
}

uint16_t OpenLoopChip::Register(uint8_t reg) const {
  std::lock_guard lock(mutex_);
  return file_.Get(reg);
}

void OpenLoopChip::SetRegister(uint8_t reg, uint16_t value) {
  std::lock_guard lock(mutex_);
  file_.Set(reg, value);
}

std::vector<uint16_t> OpenLoopChip::Words() const {
  std::lock_guard lock(mutex_);
  return words_;
}

void OpenLoopChip::CodeSet(uint16_t code) {
  code_ = code;
  // In standby the lens rests at 0 while code_ keeps the value, so standby must be set before the
  // code.
  focus_.Move(standby_ ? 0.0 : kUmPerCode * code, Now());
}

void OpenLoopChip::OnMessage(uint8_t, std::vector<uint8_t> const& bytes) {
  if (width_ == 0) {
    // Shorter messages carry no full word and are ignored; bytes after the second are too.
    if (bytes.size() < 2) return;
    uint16_t const w = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    words_.push_back(w);
    Word(w);
    return;
  }
  std::vector<std::pair<uint8_t, uint16_t>> written;
  file_.Write(bytes, &written);
  // The whole message is in the file by now, so Wrote can combine a register with its neighbours.
  for (auto const& [reg, value] : written) {
    writes_.emplace_back(reg, value);
    Wrote(reg, value);
  }
}

uint8_t OpenLoopChip::OnRead(uint8_t, unsigned index) {
  if (width_ == 0) {
    // A data-word chip reads back its last word.
    uint16_t const w = words_.empty() ? 0 : words_.back();
    return index % 2 == 0 ? static_cast<uint8_t>(w >> 8) : static_cast<uint8_t>(w);
  }
  return ReadRegister(index);
}

Ad5816::Ad5816(Clock clock, uint8_t revision) : OpenLoopChip(std::move(clock), 0x0E, 1) {
  file_.Set(0x00, 0x24);
  file_.Set(0x01, revision);
}

void Ad5816::Wrote(uint8_t reg, uint16_t) {
  // The low byte completes the code: 0x01 in 0x03, then 0x2C in 0x04, gives 0x12C = 300. Writing
  // 0x03 alone moves nothing.
  if (reg == 0x04) CodeSet(static_cast<uint16_t>((file_.Get(0x03) << 8 | file_.Get(0x04)) & 0x3FF));
}

void Ad5820::Word(uint16_t w) {
  StandbySet((w & 0x8000) != 0);
  // The code sits above the low four bits: 0x1234 gives 0x123 = 291.
  CodeSet(static_cast<uint16_t>((w >> 4) & 0x3FF));
}

void Ad5823::Wrote(uint8_t reg, uint16_t) {
  if (reg == 0x05) CodeSet(static_cast<uint16_t>((file_.Get(0x04) << 8 | file_.Get(0x05)) & 0x3FF));
}

uint8_t Dw9712::Mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void Dw9712::Word(uint16_t w) {
  StandbySet((w & 0x8000) != 0);
  mode_ = static_cast<uint8_t>(w & 0xF);
  CodeSet(static_cast<uint16_t>((w >> 4) & 0x3FF));
}

Dw9717a::~Dw9717a() = default;

void Dw9718::Wrote(uint8_t reg, uint16_t value) {
  if (reg == 0x00) StandbySet((value & 1) != 0);
  if (reg == 0x03) CodeSet(static_cast<uint16_t>((file_.Get(0x02) << 8 | file_.Get(0x03)) & 0x3FF));
}

void Sx8750::Wrote(uint8_t reg, uint16_t value) {
  if (reg == 0x00) CodeSet(value & 0x3FF);
}

uint8_t Sx8750::ReadRegister(unsigned index) {
  if (file_.Pointer() == 0x00) {
    // Register 0x00 takes the code when written but answers with the identity when read. The
    // stored byte is dropped; the call is there to move the pointer on.
    file_.ReadNext();
    return index % 2 == 0 ? static_cast<uint8_t>(kIdentity >> 8) : static_cast<uint8_t>(kIdentity);
  }
  return file_.ReadNext();
}

Stamfi::Stamfi(Clock clock) : OpenLoopChip(std::move(clock), 0x70, 1) {
  file_.Set(0x00, 0x08);
  file_.Set(0x01, 0x00);
}

std::vector<Stamfi::Pulse> Stamfi::Pulses() const {
  std::lock_guard lock(mutex_);
  return pulses_;
}

void Stamfi::Wrote(uint8_t reg, uint16_t value) {
  // Writing 0 to 0x0A fires a pulse from the settings already in 0x11 to 0x13, so those must come
  // first or in an earlier message.
  if (reg != 0x0A || value != 0) return;
  uint8_t const amp = static_cast<uint8_t>(file_.Get(0x11));
  uint32_t const n = file_.Get(0x12) + (file_.Get(0x13) ? 256u : 0u);
  bool const charge = (amp & 0x80) != 0;
  pulses_.push_back({charge, amp, n});
  // Amplitude byte 0x81 with n = 3 charges: 20 * 400 = 8000, scaled by kUmPerEnergy. Without the
  // top bit the lens returns to 0.
  double const amplitude = (amp & 0x7F) * 10.0 + 10.0;
  double const length = n * 100.0 + 100.0;
  focus_.Move(charge ? amplitude * length * kUmPerEnergy : 0.0, Now());
}

void RohmOpenLoop::Word(uint16_t w) {
  // 0xC12C sets code 300. Words with both 0x0C00 bits set fall through, leaving code and standby
  // unchanged.
  if ((w & 0xF000) == 0xC000 && (w & 0x0C00) != 0x0C00) {
    StandbySet(false);
    CodeSet(w & 0x3FF);
  } else if (w == 0x4000) {
    StandbySet(true);
    CodeSet(0);
  }
}

void Rohm64293::OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) {
  if (bytes.size() == 1) {
    // A single byte selects what later reads return: 0xC0 the identity, another value the last
    // word. Longer messages leave that choice alone.
    identity_ = bytes[0] == 0xC0;
    return;
  }
  OpenLoopChip::OnMessage(address, bytes);
}

uint8_t Rohm64293::OnRead(uint8_t address, unsigned index) {
  if (identity_) return index % 2 == 0 ? 0x00 : 0x0C;
  return OpenLoopChip::OnRead(address, index);
}

void Rohm64293::Word(uint16_t w) {
  // The mask leaves bit 0x0400 free for the mode: 0xD464 gives mode 4 and code 0x064 = 100.
  if ((w & 0xF800) == 0xD000) {
    StandbySet(false);
    mode_ = static_cast<uint16_t>((w >> 8) & 0x4);
    CodeSet(w & 0x3FF);
  } else if ((w & 0xF000) == 0x5000) {
    // The code in a standby word is remembered, though the lens goes to 0.
    StandbySet(true);
    CodeSet(w & 0x3FF);
  }
}

uint16_t Rohm64293::Mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

}  // namespace actdev
