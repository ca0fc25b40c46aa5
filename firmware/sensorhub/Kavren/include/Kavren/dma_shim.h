// The DMA shim: a controller of FIFO banks between the firmware and the
// serial peripherals, and its channels (one direction of one bank). A
// channel takes its FIFO space from its bank's budget (the lowest free
// run of it); programming writes its watermark (up to three divisions by
// 4 and the remainder), its FIFO's base and size, its bank and direction
// and its initial level (the room of a transmit FIFO, nothing waiting in
// a receive one), then enables it. Data moves by programmed I/O in byte,
// halfword and word accesses (operation 1 reads a receive channel, 2
// writes a transmit channel, 4 writes its buffer's first byte repeated).
// An error interrupt stops the image ("ShimUnavl:%d,%s,%d": the
// controller, the direction with an error pending, transmit first, and
// its highest bank with one; "unknown" and -1 when none is).
//
// A channel with a data callback has its level interrupt enabled: the
// controller's transmit or receive interrupt masks it and calls the
// callback (in interrupt context) for each of its channels whose level
// has reached the watermark; the next transfer enables it again. Sleep
// disables the three lines and every channel; wake programs every channel
// again and enables the lines.
#pragma once

#include <cstdint>

inline constexpr uint32_t KAVREN_SHIM_BANKS = 4;
inline constexpr uint32_t KAVREN_SHIM_CHANNELS = 8;  // each direction

class DmaShimChannel;

class DmaShimController {
 public:
  // `budget`: FIFO bytes each bank offers each direction; the transmit
  // and receive level interrupts are optional (0: none).
  void init(uint64_t base, uint32_t id, uint32_t error_interrupt, uint32_t budget, uint32_t tx_interrupt = 0,
            uint32_t rx_interrupt = 0);
  // Control 4 and 5.
  void sleep();
  void wake();
  bool asleep() const { return asleep_; }
  // The channel tables, one per direction: false when full.
  bool attach(DmaShimChannel* channel, bool transmit);
  void detach(DmaShimChannel* channel, bool transmit);
  uint64_t base() const { return base_; }
  uint32_t id() const { return id_; }
  // The offset in a bank's direction where `bytes` fit beside the FIFOs
  // of its channels; false when they fit nowhere.
  bool take(uint32_t bank, bool transmit, uint32_t bytes, uint32_t* base) const;

 private:
  static void Error(void* self);
  static void Transmit(void* self);
  static void Receive(void* self);
  void levels(bool transmit);
  void lines(bool on);
  uint64_t base_ = 0;
  uint32_t id_ = 0;
  uint32_t interrupt_ = 0, tx_interrupt_ = 0, rx_interrupt_ = 0;
  bool asleep_ = false;
  DmaShimChannel* channels_[2][KAVREN_SHIM_CHANNELS] = {};
  uint32_t budget_ = 0;
};

class DmaShimChannel {
 public:
  // Control 1: its FIFO space taken (0x80000005 when the bank has no
  // room), registered with its controller, then programmed.
  uint32_t init(DmaShimController* controller, bool transmit, uint32_t bank, uint32_t fifo_bytes,
                uint32_t watermark);
  // Control 3: shut down (its space given back); 24: a watermark not above
  // the FIFO (else 0x80000001); 25: the FIFO level.
  uint32_t shutdown();
  uint32_t setWatermark(uint32_t watermark);
  uint32_t level() const;
  // Method 1: operation 1, 2 or 4 (a wrong direction: 0x80000001); the
  // bytes moved into *length.
  uint32_t transfer(uint32_t operation, void* buffer, uint64_t* length);
  // Control 20/21 and 22/23 (null clears); the client's hook, called by
  // shutdown. The error callback is kept for the client: an error
  // interrupt stops the image.
  using Callback = void (*)(void* argument);
  uint32_t setDataCallback(Callback callback, void* argument);
  uint32_t setErrorCallback(Callback callback, void* argument);
  void setShutdownHook(Callback hook, void* argument);
  // Control 4 (disable) and 5 (program again: watermark, FIFO base and
  // size, bank and direction, initial level, enable, the level interrupt
  // when there is a data callback).
  uint32_t disable();
  uint32_t program();
  // The level interrupt's side (interrupt context).
  void levelInterrupt();
  // The register value of a watermark: divisions in bits 8-9, the rest below.
  static uint32_t encodeWatermark(uint32_t watermark);

 private:
  friend class DmaShimController;
  uint64_t reg(uint64_t offset) const;
  DmaShimController* controller_ = nullptr;
  bool transmit_ = false;
  uint32_t bank_ = 0;
  uint32_t base_ = 0;  // of its FIFO in the bank's space
  uint32_t fifo_ = 0;
  uint32_t watermark_ = 0;
  bool ready_ = false;
  Callback data_ = nullptr, error_ = nullptr, hook_ = nullptr;
  void *data_argument_ = nullptr, *error_argument_ = nullptr, *hook_argument_ = nullptr;
};
