// What every focus-actuator chip model on a camera I2C bus shares.
//
// `ChipPort` is one I2C address of a chip: it gathers each message's
// written bytes and hands them to its chip when the message ends (STOP or
// a repeated START), and asks the chip for the bytes of a read. Faults are
// scripted on the test side: the next N address phases refused (NACK), the
// next N reads refused while writes pass, or the Nth byte of the next
// message refused.
//
// `Plant` is the lens's first-order response on virtual time: a move sets
// a new rest height, and the height approaches it as
// h(t) = rest + (h0 - rest) exp(-(t - t0) / tau).
//
// `Chip` holds the clock (nanoseconds), the lock and the log of every
// written message (address, bytes, time), which golden transcripts and
// write-order checks read.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "isp/i2c.h"

namespace actdev {

using Clock = std::function<uint64_t()>;  // nanoseconds of virtual time

class Plant {
 public:
  explicit Plant(double tauNs = 4000000.0, double height = 0.0) : tau_(tauNs), from_(height), rest_(height) {}
  void Move(double rest, uint64_t now);
  double Height(uint64_t now) const;
  double Rest() const { return rest_; }

 private:
  double tau_;
  double from_, rest_;
  uint64_t since_ = 0;
};

class Chip;

class ChipPort : public isp::I2cSlave {
 public:
  ChipPort() = default;
  // Bound by the chip's constructor body, once the chip is whole.
  void Bind(Chip* chip, uint8_t address) {
    chip_ = chip;
    address_ = address;
  }
  uint8_t Address() const { return address_; }

  bool Start(bool read) override;
  bool Write(uint8_t byte) override;
  uint8_t Read() override;
  void Stop() override;

  // Test side.
  void NackAddress(unsigned transfers);
  void FailReads(unsigned reads);
  void NackByte(unsigned index);

 private:
  void Flush();
  Chip* chip_ = nullptr;
  uint8_t address_ = 0;
  std::vector<uint8_t> written_;
  bool writing_ = false, aborted_ = false;
  unsigned read_ = 0;
  unsigned refuse_ = 0, refuseReads_ = 0;
  int nackByte_ = -1;
};

class Chip {
 public:
  struct Message {
    uint64_t time;
    uint8_t address;
    std::vector<uint8_t> bytes;
  };

  explicit Chip(Clock clock) : clock_(std::move(clock)) {}
  virtual ~Chip() = default;
  Chip(Chip const&) = delete;
  Chip& operator=(Chip const&) = delete;

  // The chip's addresses on the bus.
  virtual void Attach(isp::I2cBus& bus) = 0;
  void Detach(isp::I2cBus& bus);

  // Every written message, in order; the register writes of one address.
  std::vector<Message> Log() const;
  void ClearLog();
  // The lens height in micrometres now, and where it is going.
  double Height() const;
  double RestHeight() const;
  // Every register the chip took through its register interface, in
  // order (a value written twice appears twice); chips without one keep
  // it empty.
  std::vector<std::pair<uint8_t, uint16_t>> RegisterWrites() const;
  void ClearRegisterWrites();
  uint64_t Now() const { return clock_ ? clock_() : 0; }

 protected:
  friend class ChipPort;
  // Called with the lock held.
  virtual void OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) = 0;
  virtual void OnReadStart(uint8_t address) { (void)address; }
  virtual uint8_t OnRead(uint8_t address, unsigned index) = 0;

  mutable std::mutex mutex_;
  Clock clock_;
  Plant focus_;
  std::vector<Message> log_;
  std::vector<std::pair<uint8_t, uint16_t>> writes_;
  std::vector<ChipPort*> ports_;
};

// A chip whose register interface is a byte file (one register-address
// byte, each further byte to the next register; reads from the pointer on)
// or a file of 16-bit registers sent most significant byte first.
class RegisterFile {
 public:
  explicit RegisterFile(unsigned width) : width_(width == 2 ? 2 : 1) {}
  // A message: the register address, then values.
  void Write(std::vector<uint8_t> const& bytes, std::vector<std::pair<uint8_t, uint16_t>>* written);
  void Point(uint8_t reg) { pointer_ = reg; part_ = 0; }
  uint8_t ReadNext();
  uint16_t Get(uint8_t reg) const { return regs_[reg]; }
  void Set(uint8_t reg, uint16_t value) { regs_[reg] = value; }
  uint8_t Pointer() const { return pointer_; }

 private:
  unsigned width_;
  uint16_t regs_[256] = {};
  uint8_t pointer_ = 0;
  unsigned part_ = 0;
};

// A signed 11-bit code from its register bits (1024 and up are negative).
inline int Signed11(uint32_t v) {
  v &= 0x7FF;
  return v & 0x400 ? static_cast<int>(v) - 0x800 : static_cast<int>(v);
}

// A 12-bit two's-complement field from a value, saturated at its ends.
uint16_t Field12(double v);

// Two 12-bit fields in three bytes: a's high 8 bits, a's low 4 and b's
// high 4, b's low 8 (the sensor frames of the closed-loop chips).
inline void PackFields12(uint16_t a, uint16_t b, uint8_t* out) {
  out[0] = static_cast<uint8_t>(a >> 4);
  out[1] = static_cast<uint8_t>((a & 0xF) << 4 | (b >> 8 & 0xF));
  out[2] = static_cast<uint8_t>(b);
}

// The 3-byte stabilisation drive of the closed-loop chips: PWM in bits
// 6-7 of the first byte, X's and Y's high 3 bits below it, then the low
// bytes of X and Y.
inline std::pair<int, int> DriveFrameCodes(std::vector<uint8_t> const& bytes) {
  return {Signed11(static_cast<uint32_t>((bytes[0] >> 3) & 7) << 8 | bytes[1]),
          Signed11(static_cast<uint32_t>(bytes[0] & 7) << 8 | bytes[2])};
}

}  // namespace actdev
