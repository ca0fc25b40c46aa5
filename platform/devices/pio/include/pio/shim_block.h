// A peripheral DMA shim block as the peripheral I/O processor sees it.
//
// Each shim of the block has a 16 KB window at (shim - first) x 0x4000:
// control registers of the transmit direction at +0x1000, of the receive
// direction at +0x1800, the transmit FIFO's data window at +0x2000 and the
// receive FIFO's at +0x3000. Every FIFO lives in the block's 16 KB SRAM pool
// of its direction, placed by the placement register (size / 4 in bits
// 31..16, base / 4 in bits 15..0). A store anywhere in the transmit data
// window pushes its bytes, a load from the receive window pops them.
//
// Levels: the transmit level register reads the free bytes, the receive one
// the filled bytes. A direction's trigger-status bit is set while it is
// enabled and its level reaches the trigger register (at least 1).
// Pushing into a full FIFO or popping an empty one sets the raw error bit
// of that shim. The trigger, time-out and error lines are level outputs of
// the unmasked status bits.
//
// The test side stands in for the peripherals: Drain and Fill move bytes
// on the device side, and the hooks stall a shim, force an error or a
// time-out. A stalled direction that the firmware keeps waiting on (enabled
// with its interrupt on) times out once it has waited the block's time-out
// period, as time passes through Elapse. Time-out and raw error bits clear
// by writing ones.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "soc/device.h"
#include "soc/interrupt.h"

namespace pio {

inline constexpr uint64_t kShimStride = 0x4000;
inline constexpr uint64_t kBlockSize = 0x100000;
inline constexpr uint32_t kPoolSize = 0x4000;

// Offsets inside a shim window and a direction's control registers.
inline constexpr uint64_t kTxControl = 0x1000;
inline constexpr uint64_t kRxControl = 0x1800;
inline constexpr uint64_t kTxData = 0x2000;
inline constexpr uint64_t kRxData = 0x3000;
inline constexpr uint64_t kDataWindow = 0x1000;
enum ControlRegister : uint64_t {
  kMode = 0x00,
  kSecond = 0x04,
  kPlacement = 0x08,
  kTrigger = 0x0c,
  kEnable = 0x10,
  kInterruptEnable = 0x14,
  kLevel = 0x1c,
};

// Block registers; audio blocks have most of them 0x100 higher.
struct BlockRegisters {
  uint64_t mask_tx, mask_rx, unmask_tx, unmask_rx, trigger_tx, trigger_rx, timeout_tx, timeout_rx;
  uint64_t raw_error_tx, raw_error_rx, error_mask_tx, error_mask_rx, masked_error_tx, masked_error_rx;
};
BlockRegisters RegistersOf(bool audio);
inline constexpr uint64_t kAxiStatus = 0xFC004;

enum Direction : uint32_t { kD2M = 0, kM2D = 1 };

class ShimBlock : public soc::Device {
 public:
  // `shims` shims, the first of which has shim index `first` in the
  // processor's tables (the status bits count from it).
  ShimBlock(std::string name, uint32_t first, uint32_t shims, bool audio);

  uint32_t first() const { return first_; }
  uint32_t shims() const { return shims_; }

  soc::InterruptLine& error_line() { return error_line_; }
  soc::InterruptLine& timeout_line() { return timeout_line_; }
  soc::InterruptLine& trigger_line() { return trigger_line_; }

  // Device side (peripheral end). Drain takes up to `max` bytes out of the
  // transmit FIFO of shim `shim` (block-relative); Fill puts bytes into the
  // receive FIFO and returns how many fitted. A stalled shim moves nothing.
  std::vector<uint8_t> Drain(uint32_t shim, size_t max);
  size_t Fill(uint32_t shim, const uint8_t* data, size_t size);
  size_t Fill(uint32_t shim, const std::vector<uint8_t>& data) { return Fill(shim, data.data(), data.size()); }

  // Called before the firmware reads a level or a trigger status, so that
  // the peripherals can catch up with the clock first.
  void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }
  // Called after the firmware turns a direction's interrupt on or off.
  void SetWaitObserver(std::function<void()> observer) { wait_observer_ = std::move(observer); }
  // True while the firmware waits on a direction (its interrupt is on).
  bool Waiting() const;
  // Time passing for the time-outs (timebase ticks).
  void Elapse(uint64_t ticks);
  void SetTimeoutPeriod(uint64_t ticks);
  static constexpr uint64_t kDefaultTimeoutPeriod = 24000;  // 1 ms of the 24 MHz time base

  // Test hooks.
  void Stall(uint32_t shim, bool stalled);
  void ForceError(uint32_t shim, Direction direction);
  void ForceTimeout(uint32_t shim, Direction direction);
  bool Enabled(uint32_t shim, Direction direction) const;
  uint32_t Held(uint32_t shim, Direction direction) const;  // bytes in the FIFO
  // True when two placed FIFOs of one direction overlap in the pool, or one
  // runs past it.
  bool PlacementConflict() const;

 private:
  struct Fifo {
    std::deque<uint8_t> bytes;
    bool stalled = false;
    uint64_t waited = 0;  // ticks the firmware has waited on it while stalled
  };
  struct Shim {
    Fifo fifo[2];
  };

  uint64_t ControlBase(uint32_t shim, Direction direction) const;
  uint32_t FifoSize(uint32_t shim, Direction direction) const;
  uint32_t LevelOf(uint32_t shim, Direction direction) const;
  bool Triggered(uint32_t shim, Direction direction) const;
  void SetError(uint32_t shim, Direction direction);
  void SetTimeout(uint32_t shim, Direction direction);
  void Update();  // status registers and lines from the FIFO state

  const uint32_t first_;
  const uint32_t shims_;
  const BlockRegisters regs_;
  std::vector<Shim> state_;
  uint64_t mask_[2] = {~uint64_t{0}, ~uint64_t{0}};  // interrupt masks, all masked at reset
  std::function<void()> observer_;
  std::function<void()> wait_observer_;
  uint64_t timeout_period_ = kDefaultTimeoutPeriod;
  soc::InterruptLine error_line_;
  soc::InterruptLine timeout_line_;
  soc::InterruptLine trigger_line_;
};

}  // namespace pio
