// The peripheral I/O processor's board: its five shim blocks and the shim
// controller at their
// physical windows and a peripheral behind a few shims (SPI0 looped back,
// UART0 with its lines wired back to itself, audio serial port 0 with continuous
// frames, the PDM microphone). The peripherals and the blocks' time-outs
// catch up with the core's clock whenever the firmware looks at a shim's
// level or trigger status.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "pio/peripherals.h"
#include "pio/shim_block.h"
#include "soc/bus.h"

namespace pio {

// SPI, UART, MCA and DPA, first audio block, second audio block.
inline constexpr uint64_t kBoardBlockBase[5] = {0x2'5000'0000, 0x2'5010'0000, 0x2'5020'0000, 0x2'5030'0000,
                                                0x2'5040'0000};
// The shim controller: a plain register block.
inline constexpr uint64_t kBoardShimController = 0x2'5050'0000;
inline constexpr uint32_t kBoardBlockFirst[5] = {0, 5, 14, 28, 41};
inline constexpr uint32_t kBoardBlockShims[5] = {5, 9, 14, 13, 8};
// Each block's error, time-out and trigger lines: hardware lines of the
// processor's interrupt controller.
inline constexpr unsigned kBoardBlockLines[5][3] = {
    {0x01, 0x02, 0x03}, {0x0d, 0x0e, 0x0f}, {0x15, 0x16, 0x17}, {0x38, 0x39, 0x3a}, {0x35, 0x36, 0x37}};

class Board {
 public:
  using Schedule = std::function<void(uint64_t ticks, std::function<void()> event)>;
  // `now` reads the core's clock (timebase ticks); `schedule` runs an event
  // at a time of that clock. With it, the board also catches up on its own
  // every kPacePeriod while the firmware waits on any shim, so that a
  // sleeping processor still gets its FIFOs drained and filled.
  explicit Board(std::function<uint64_t()> now, Schedule schedule = nullptr);
  static constexpr uint64_t kPacePeriod = 64;
  bool Attach(soc::Bus& bus);
  // Wires every block's three lines to the processor's interrupt
  // controller (null: unwired).
  void Connect(soc::InterruptSink* controller);

  ShimBlock& block(int b) { return *blocks_[b]; }
  SpiMaster& spi() { return spi_; }
  Uart& uart() { return uart_; }
  AudioSerial& audio() { return audio_; }
  PdmMicrophone& microphone() { return microphone_; }

  // Moves every peripheral on to the clock's present time.
  void Sync();

 private:
  void Pace();

  std::function<uint64_t()> now_;
  Schedule schedule_;
  bool paced_ = false;  // a catch-up event is scheduled
  std::unique_ptr<ShimBlock> blocks_[5];
  soc::Device controller_{"shim-controller", 0x10000};
  SpiMaster spi_;
  Uart uart_;
  AudioSerial audio_;
  PdmMicrophone microphone_;
  std::recursive_mutex mutex_;
  uint64_t last_ = 0;
  size_t uart_echoed_ = 0;
  bool syncing_ = false;
};

}  // namespace pio
