// The open-loop voice-coil focus chips (a current DAC holding the lens
// against its spring) and the charge-pulse actuator's controller. Each is
// one model on its address: its identity, its registers or bare data
// words, its standby, and the lens height from its code through the
// first-order plant (kUmPerCode micrometres a code).
//
//   Ad5816   0x0E  byte registers: 0x00 identity 0x24, 0x01 revision,
//                  0x03-0x04 the 10-bit code.
//   Ad5820   0x0C  data words: code in bits 4-13, bit 15 power-down.
//   Ad5823   0x0C  byte registers: 0x02 answers the probe, 0x04-0x05 the
//                  code (bit 10 slew).
//   Dw9712   0x0C  data words: code in bits 4-13, mode in bits 0-3, bit 15
//                  power-down.
//   Dw9717a  0x0C  data words as the DW9712.
//   Dw9718   0x0C  byte registers: 0x00 bit 0 power-down, 0x02-0x03 code.
//   Sx8750   0x0C  16-bit registers: 0x00 reads the identity 0x0140,
//                  writes to it set the code.
//   RohmOpenLoop 0x0C  data words: code in bits 0-9 under 0xC000, 0xC400 or
//                  0xC800; 0x4000 stands by.
//   Rohm64293 0x0C  data words: a drive 0xD000-0xD7FF (mode 4 in bit 10,
//                  the 10-bit code, 512 no current), 0x5xxx stands by at
//                  its code, set-up words (0xD8xx reference, 0xExxx
//                  resonance, 0xF821); after the single byte 0xC0 a read
//                  answers its identity {0x00, 0x0C} until 0x00.
//   Stamfi   0x70  byte registers: 0x00-0x01 identity 0x08 0x00; a pulse
//                  is programmed in 0x11 (amplitude code, bit 7 charge),
//                  0x12-0x13 (length code) and fired by 0x0A <- 0; the lens
//                  goes to a height proportional to the charge's energy,
//                  a discharge lets it down to 0.
#pragma once

#include "actuator_devices/chip.h"

namespace actdev {

class OpenLoopChip : public Chip {
 public:
  static constexpr double kUmPerCode = 0.3;

  // regWidth 0: a chip of bare 16-bit data words.
  OpenLoopChip(Clock clock, uint8_t address, unsigned regWidth);
  void Attach(isp::I2cBus& bus) override;

  ChipPort& Port() { return port_; }
  uint8_t Address() const { return address_; }
  uint16_t Code() const;
  bool Standby() const;
  uint16_t Register(uint8_t reg) const;
  void SetRegister(uint8_t reg, uint16_t value);
  // Data words written (word chips); register chips list their writes
  // through RegisterWrites.
  std::vector<uint16_t> Words() const;

 protected:
  void OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) override;
  uint8_t OnRead(uint8_t address, unsigned index) override;
  // The chip's reading of a data word or a register write (lock held).
  virtual void Word(uint16_t) {}
  virtual void Wrote(uint8_t, uint16_t) {}
  virtual uint8_t ReadRegister(unsigned index) { (void)index; return file_.ReadNext(); }
  void CodeSet(uint16_t code);
  void StandbySet(bool on) { standby_ = on; }

  uint8_t address_;
  unsigned width_;
  ChipPort port_;
  RegisterFile file_;
  std::vector<uint16_t> words_;
  uint16_t code_ = 0;
  bool standby_ = false;
};

class Ad5816 : public OpenLoopChip {
 public:
  explicit Ad5816(Clock clock, uint8_t revision = 6);

 protected:
  void Wrote(uint8_t reg, uint16_t value) override;
};

class Ad5820 : public OpenLoopChip {
 public:
  explicit Ad5820(Clock clock) : OpenLoopChip(std::move(clock), 0x0C, 0) {}

 protected:
  void Word(uint16_t w) override;
};

class Ad5823 : public OpenLoopChip {
 public:
  explicit Ad5823(Clock clock) : OpenLoopChip(std::move(clock), 0x0C, 1) {}

 protected:
  void Wrote(uint8_t reg, uint16_t value) override;
};

class Dw9712 : public OpenLoopChip {
 public:
  explicit Dw9712(Clock clock) : OpenLoopChip(std::move(clock), 0x0C, 0) {}
  uint8_t Mode() const;

 protected:
  void Word(uint16_t w) override;
  uint8_t mode_ = 0;
};

class Dw9717a : public Dw9712 {
 public:
  explicit Dw9717a(Clock clock) : Dw9712(std::move(clock)) {}
  ~Dw9717a() override;
};

class Dw9718 : public OpenLoopChip {
 public:
  explicit Dw9718(Clock clock) : OpenLoopChip(std::move(clock), 0x0C, 1) {}

 protected:
  void Wrote(uint8_t reg, uint16_t value) override;
};

class Sx8750 : public OpenLoopChip {
 public:
  static constexpr uint16_t kIdentity = 0x0140;
  explicit Sx8750(Clock clock) : OpenLoopChip(std::move(clock), 0x0C, 2) {}

 protected:
  void Wrote(uint8_t reg, uint16_t value) override;
  uint8_t ReadRegister(unsigned index) override;
};

class Stamfi : public OpenLoopChip {
 public:
  static constexpr double kUmPerEnergy = 1.0 / 2000.0;
  struct Pulse {
    bool charge;
    uint8_t amplitudeCode;
    uint32_t lengthCode;  // register 0x12 plus 256 when 0x13 is 1
  };
  explicit Stamfi(Clock clock);
  std::vector<Pulse> Pulses() const;

 protected:
  void Wrote(uint8_t reg, uint16_t value) override;
  std::vector<Pulse> pulses_;
};

// The other family's open-loop chips at 0x0C, written with bare 16-bit
// words: 0xC000, 0xC400 or 0xC800 with the 10-bit code, 0x4000 (or the
// pair 0x40 0x00) to stand by, and set-up byte pairs (0xCC.., 0xD4..,
// 0xDC.., 0xE4.., 0xF4..) that change no code. A 3-byte message (the
// ringing pre-write) is in the chip's log only.
class RohmOpenLoop : public OpenLoopChip {
 public:
  explicit RohmOpenLoop(Clock clock) : OpenLoopChip(std::move(clock), 0x0C, 0) {}

 protected:
  void Word(uint16_t w) override;
};

class Rohm64293 : public OpenLoopChip {
 public:
  explicit Rohm64293(Clock clock) : OpenLoopChip(std::move(clock), 0x0C, 0) {}
  uint16_t Mode() const;

 protected:
  void OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) override;
  uint8_t OnRead(uint8_t address, unsigned index) override;
  void Word(uint16_t w) override;

 private:
  bool identity_ = false;
  uint16_t mode_ = 0;
};

}  // namespace actdev
