// Small platform devices of the neural-accelerator coprocessor: the time
// base (timer frequency in MHz and the 64-bit counter) and the chip
// identification block (chip-id register, engine reset word).
#pragma once

#include <cstdint>
#include <functional>

#include "soc/device.h"

namespace soc::neural {

// Window at 0x2_8116_0000: frequency (u32, MHz) at +0x20; the counter's low
// and high words at +0x10000 and +0x10004.
class TimeBase : public Device {
 public:
  static constexpr uint64_t kBase = 0x281160000ull;
  static constexpr uint64_t kFrequency = 0x20;
  static constexpr uint64_t kCounterLow = 0x10000;
  static constexpr uint64_t kCounterHigh = 0x10004;

  explicit TimeBase(uint32_t mhz = 24);
  ~TimeBase() override;  // out of line: the type information lives with the model
  // The counter's source; without one the register file's value is read.
  void SetSource(std::function<uint64_t()> now) { now_ = std::move(now); }
  void SetCounter(uint64_t ticks);

 private:
  std::function<uint64_t()> now_;
};

// Window at 0x2_8184_0000: chip id (read-only) at +0, engine reset at +4,
// control words up to +0x1C that keep what was written.
class ChipId : public Device {
 public:
  static constexpr uint64_t kBase = 0x281840000ull;
  static constexpr uint32_t kDefault = 0x000C103D;  // chip 12, revision 0, version 5

  static constexpr uint64_t kEngineReset = 4;
  static constexpr uint32_t kRevision1 = 0x000B12EB;  // chip 11, revision 1

  explicit ChipId(uint32_t value = kDefault);
  ~ChipId() override;
  void Set(uint32_t value) { Poke<uint32_t>(0, value); }
  // Engine resets: writes of 4 to the reset word, each followed by 0.
  unsigned EngineResets() const { return resets_; }

 private:
  unsigned resets_ = 0;
  bool resetHigh_ = false;
};

// The accelerator's register block at 0x2_81C0_0000 as plain storage: every
// register keeps what was written (3 MiB).
class RegisterBlock : public Device {
 public:
  static constexpr uint64_t kBase = 0x281C00000ull;
  RegisterBlock();
  ~RegisterBlock() override;
};

// A block of plain registers that keep what was written: the wrapper and
// fabric blocks the accelerator's tunables are written to.
class RegisterStorage : public Device {
 public:
  RegisterStorage(std::string name, uint64_t size);
  ~RegisterStorage() override;
};

// The word at 0x2_8114_0008 that the firmware writes at start and before it
// powers down (8 bytes, keeps what was written).
class StartRegister : public Device {
 public:
  static constexpr uint64_t kBase = 0x281140008ull;
  StartRegister();
  ~StartRegister() override;
  uint64_t Value() const { return Peek<uint64_t>(0); }
};

}  // namespace soc::neural
