// The ISP's SPMI buses: slave models at slave ids 0-15, reached with the
// bus's register commands (register 0 write, register read and write at an
// address below 0x20, extended read and write of up to 16 bytes at an 8-bit
// address, extended-long read and write of up to 8 bytes at a 16-bit
// address), and a scriptable register slave. The controller's register
// interface is added on top of this by the SPMI controller's model.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "isp/byte_registers.h"

namespace isp {

enum class SpmiStatus { kOk, kNoSlave, kNack, kBadRequest };

class SpmiSlave {
 public:
  virtual ~SpmiSlave() = default;
  virtual SpmiStatus Write(uint16_t address, uint8_t const* bytes, unsigned count) = 0;
  virtual SpmiStatus Read(uint16_t address, uint8_t* bytes, unsigned count) = 0;
};

struct SpmiTransfer {
  enum class Kind { kReg0Write, kRegWrite, kRegRead, kExtWrite, kExtRead, kExtLongWrite, kExtLongRead };
  Kind kind = Kind::kRegRead;
  unsigned slave = 0;
  uint16_t address = 0;
  std::vector<uint8_t> bytes;
  SpmiStatus status = SpmiStatus::kOk;
};

class SpmiBus {
 public:
  static constexpr unsigned kSlaves = 16;

  explicit SpmiBus(unsigned number = 0) : number_(number) {}
  bool Attach(unsigned slave, SpmiSlave* model);
  void Detach(unsigned slave);
  unsigned number() const { return number_; }

  // Bus side. Each checks what the command can carry (a register address
  // below 0x20 and one byte, a 7-bit value for register 0, at most 16 or 8
  // bytes, a slave id below 16) and refuses the rest with kBadRequest.
  SpmiStatus Reg0Write(unsigned slave, uint8_t value);
  SpmiStatus RegWrite(unsigned slave, uint8_t address, uint8_t value);
  SpmiStatus RegRead(unsigned slave, uint8_t address, uint8_t* value);
  SpmiStatus ExtWrite(unsigned slave, uint8_t address, uint8_t const* bytes, unsigned count);
  SpmiStatus ExtRead(unsigned slave, uint8_t address, uint8_t* bytes, unsigned count);
  SpmiStatus ExtLongWrite(unsigned slave, uint16_t address, uint8_t const* bytes, unsigned count);
  SpmiStatus ExtLongRead(unsigned slave, uint16_t address, uint8_t* bytes, unsigned count);

  std::vector<SpmiTransfer> Transfers() const;
  void ClearTransfers();

 private:
  // A write when `in` is given, a read into `out` otherwise; neither: a
  // request the command cannot carry.
  SpmiStatus Do(SpmiTransfer::Kind kind, unsigned slave, uint16_t address, uint8_t const* in, uint8_t* out,
                unsigned count, unsigned max);

  unsigned number_;
  mutable std::mutex mutex_;
  SpmiSlave* slaves_[kSlaves] = {};
  std::vector<SpmiTransfer> transfers_;
};

// A slave with a 16-bit register space; scriptable: NACK the next N
// requests, run a function on each register write.
class SpmiRegisterSlave : public SpmiSlave {
 public:
  SpmiStatus Write(uint16_t address, uint8_t const* bytes, unsigned count) override;
  SpmiStatus Read(uint16_t address, uint8_t* bytes, unsigned count) override;

  void Set(uint16_t address, uint8_t value) { regs_.Set(address, value); }
  uint8_t Get(uint16_t address) const { return regs_.Get(address); }
  void Nack(unsigned requests) { regs_.Refuse(requests); }

 private:
  ByteRegisters regs_;
};

}  // namespace isp
