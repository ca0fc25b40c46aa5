// Host models of the camera coprocessor's platform hardware: the interrupt
// controller, the IPI block with its eight shared registers, the external
// pin registers, the two generic timers, the performance-counter block and
// the power and clock registers. Each model has a bus side (what the
// firmware reaches through the register accessor) and a test side (what the
// simulated host and tests read, write and inject).
//
// Simultaneous interrupt sources are reported by the event register in one
// fixed order: the physical timer, the virtual timer, mailbox 0-3, then
// external lines from 0 upwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "soc/bus.h"
#include "soc/device.h"

namespace simcore {
class Core;
}

namespace board {

constexpr uint64_t kIrqcBase = 0x22B400000ull;
constexpr uint64_t kCorePowerBase = 0x22B140000ull;  // u64 at +8: bit 9 "ready for power-off"
constexpr uint64_t kClockBase = 0x22B160000ull;      // u32 at +0x20: the clock in MHz
constexpr uint64_t kIpiBase = 0x22BAA4000ull;
constexpr uint64_t kPinBase = 0x22BAA8000ull;
constexpr uint64_t kPmuBase = 0x210030000ull;
constexpr uint64_t kSharedRegisters = kIpiBase + 0x100;
// The core's IRQ input the controller drives, and the line a restart of
// the core (power on) raises.
constexpr unsigned kCoreIrqLine = 0;
constexpr unsigned kCoreRestartLine = 1;

class InterruptController : public soc::Device {
 public:
  InterruptController();
  // Out of line, so that the class's type information lives with it (a
  // firmware test built without it may hold one).
  ~InterruptController() override;
  void Connect(simcore::Core* core);
  // Sources: external line 0-127 (kind 1), timer 0-1 (kind 7, numbers 1
  // and 9), mailbox 0-3 (kind 4). Levels, from any thread. The firmware
  // clears an external line by writing its bit to +0x980 + 4 (line / 32)
  // (a peer's doorbell, held until acknowledged).
  void SetExternal(unsigned line, bool asserted);
  void SetTimer(unsigned timer, bool asserted);
  bool ExternalMasked(unsigned line) const;
  bool ExternalAsserted(unsigned line) const;
  bool TimerMasked(unsigned timer) const;

 private:
  void Update();  // drives the core's IRQ line (under the lock)
  uint32_t NextEvent();

  simcore::Core* core_ = nullptr;
  uint32_t external_[4] = {};  // pending levels
  bool timer_[2] = {};
  bool timerMasked_[2] = {true, true};
};

// The IPI block: host-to-firmware pending bits (+0xA04, write one to
// clear), firmware-to-host bits (+0xA08, write one to set), the shared
// registers R0-R7 (+0x100), and the doorbell counters (+0x14 + 0x20 g).
class IpiBlock : public soc::Device {
 public:
  explicit IpiBlock(InterruptController& irqc);
  // Host side.
  void RaiseIpi(unsigned bit);
  uint32_t Register(unsigned index) const;
  void SetRegister(unsigned index, uint32_t value);
  uint32_t TakeHostBits();  // the firmware-to-host bits, cleared
  // Called with the bits of every firmware store to +0xA08 (on the core's
  // thread, under the block's lock): how the host learns of a doorbell.
  void OnHostBits(std::function<void(uint32_t bits)> notify) { notify_ = std::move(notify); }
  // The block's first `window->size()` bytes (at most 0x100, below the
  // shared registers) belong to `window` from now on: the ISP's hardware
  // timers sit there. Set before the firmware runs.
  void MapLowWindow(soc::Device* window);

 private:
  void Drive();
  InterruptController& irqc_;
  std::function<void(uint32_t)> notify_;
  soc::Device* low_ = nullptr;
};

// The Arm physical (timer 0, line 105) and virtual (timer 1, line 106)
// timers on the core's counter: control bit 0 enables, bit 1 masks the
// interrupt; the value is a signed down-counter to the compare point.
class GenericTimers {
 public:
  explicit GenericTimers(InterruptController& irqc);
  void Connect(simcore::Core* core);
  void WriteControl(unsigned timer, uint32_t value);
  uint32_t ReadControl(unsigned timer) const;
  void WriteValue(unsigned timer, int32_t value);
  int32_t ReadValue(unsigned timer) const;

 private:
  void Update(unsigned timer);
  InterruptController& irqc_;
  simcore::Core* core_ = nullptr;
  std::atomic<uint32_t> control_[2] = {};
  std::atomic<uint64_t> compare_[2] = {};
  std::atomic<uint64_t> generation_[2] = {};
};

// Core power: bit 9 of the u64 at +8 says "ready for power-off"; the u32 at
// +0x10 is the restart request the host sets when it powers the core on
// (the firmware clears it, which drops the restart line).
class PowerBlock : public soc::Device {
 public:
  PowerBlock();
  void Connect(simcore::Core* core);
  void PowerOn();

 private:
  simcore::Core* core_ = nullptr;
};

class CameraBoard {
 public:
  CameraBoard();
  ~CameraBoard();
  // Places every model on the bus and routes the generic timers of the
  // processor port to the timer model.
  void Attach(soc::Bus& bus);
  void Connect(simcore::Core* core);

  InterruptController irqc;
  IpiBlock ipi{irqc};
  soc::Device pins{"pins", 0x1000};
  soc::Device pmu{"pmu", 0x1000};
  PowerBlock power;
  soc::Device clock{"clock", 0x1000};
  GenericTimers timers{irqc};
};

}  // namespace board
