// The DMA shim (dma_shim.h).
#include "Kavren/dma_shim.h"

#include <cstring>
#include <initializer_list>

#include "nimbra/abort.h"
#include "nimbra/interrupt.h"
#include "soc/access.h"

namespace {
// Shares the FIFO memory of a DMA shim among channels and moves bytes between a client's buffer
// and a channel's FIFO. The controller keeps one channel table per direction, finds room for each
// new FIFO and spreads the shared interrupt lines over the channels. A channel keeps its settings
// in memory, so they can be changed during sleep and written to the registers on wake. The level
// interrupt works as a one-shot: it is masked before the client's callback runs, and transfer
// turns it on again.
constexpr uint32_t kBad = 0x80000001, kNoRoom = 0x80000005;
// Offsets in a bank's group: transmit, receive.
constexpr uint64_t kFifoBase[2] = {0, 2048}, kFifoSize[2] = {4, 2052}, kBankDirection[2] = {8, 2056},
                   kWatermark[2] = {12, 2060}, kEnable[2] = {16, 2064}, kIrqEnable[2] = {20, 2068},
                   kInitialLevel[2] = {24, 2072}, kLevel[2] = {28, 2076}, kData[2] = {4096, 8192};
// The error status of each direction, one bit per bank.
constexpr uint64_t kErrors[2] = {0x400, 0xC00};
// Joined with the bank number in a transmit channel's bank and direction register.
constexpr uint32_t kTransmitBit = 0x100;
// Index into the register offset pairs and into channels_: 0 transmits, 1 receives.
uint32_t Dir(bool transmit) { return transmit ? 0 : 1; }
}  // namespace

// An interrupt number of 0 means the line does not exist. The channel tables are cleared here, so
// channels can only be set up afterwards, and the handlers are attached before their lines are
// enabled.
void DmaShimController::init(uint64_t base, uint32_t id, uint32_t error_interrupt, uint32_t budget,
                             uint32_t tx_interrupt, uint32_t rx_interrupt) {
  base_ = base;
  id_ = id;
  interrupt_ = error_interrupt;
  tx_interrupt_ = tx_interrupt;
  rx_interrupt_ = rx_interrupt;
  budget_ = budget;
  asleep_ = false;
  std::memset(channels_, 0, sizeof channels_);
  if (interrupt_ != 0) NBRK_interrupt_attach(interrupt_, &DmaShimController::Error, this);
  if (tx_interrupt_ != 0) NBRK_interrupt_attach(tx_interrupt_, &DmaShimController::Transmit, this);
  if (rx_interrupt_ != 0) NBRK_interrupt_attach(rx_interrupt_, &DmaShimController::Receive, this);
  lines(true);
}

void DmaShimController::lines(bool on) {
  for (uint32_t line : {interrupt_, tx_interrupt_, rx_interrupt_}) {
    if (line == 0) continue;
    if (on) {
      NBRK_interrupt_enable(line);
    } else {
      NBRK_interrupt_disable(line);
    }
  }
}

// The lines go off first, so no handler runs while the channels are being disabled. Channels stay
// attached and keep their settings for wake.
void DmaShimController::sleep() {
  if (asleep_) return;
  lines(false);
  for (auto& table : channels_) {
    for (DmaShimChannel* c : table) {
      if (c != nullptr) c->disable();
    }
  }
  asleep_ = true;
}

// Lines come back only after each channel has its registers again.
void DmaShimController::wake() {
  if (!asleep_) return;
  asleep_ = false;
  for (auto& table : channels_) {
    for (DmaShimChannel* c : table) {
      if (c != nullptr) c->program();
    }
  }
  lines(true);
}

// The whole table is searched before a free slot is used, so attaching a channel twice succeeds
// without giving it a second slot.
bool DmaShimController::attach(DmaShimChannel* channel, bool transmit) {
  DmaShimChannel** free = nullptr;
  for (DmaShimChannel*& c : channels_[Dir(transmit)]) {
    if (c == channel) return true;
    if (c == nullptr && free == nullptr) free = &c;
  }
  if (free == nullptr) return false;
  *free = channel;
  return true;
}

void DmaShimController::detach(DmaShimChannel* channel, bool transmit) {
  for (DmaShimChannel*& c : channels_[Dir(transmit)]) {
    if (c == channel) c = nullptr;
  }
}

void DmaShimController::levels(bool transmit) {
  for (DmaShimChannel* c : channels_[Dir(transmit)]) {
    if (c != nullptr) c->levelInterrupt();
  }
}

void DmaShimController::Transmit(void* self) { static_cast<DmaShimController*>(self)->levels(true); }
void DmaShimController::Receive(void* self) { static_cast<DmaShimController*>(self)->levels(false); }

// Only looks for room; the range counts as taken once the channel is attached with its base_ and
// fifo_ set. Only channels of the same bank and direction compete. With FIFOs at 0-63 and 64-95, a
// request for 32 bytes moves from 0 to 64 to 96 and fits if the budget is at least 128.
bool DmaShimController::take(uint32_t bank, bool transmit, uint32_t bytes, uint32_t* base) const {
  if (bank >= KAVREN_SHIM_BANKS || bytes > budget_) return false;
  // Past every FIFO of the bank that overlaps, until none does (each step
  // moves forward, so this ends).
  uint32_t at = 0;
  for (bool moved = true; moved;) {
    moved = false;
    for (const DmaShimChannel* c : channels_[Dir(transmit)]) {
      if (c == nullptr || c->bank_ != bank || at >= c->base_ + c->fifo_ || c->base_ >= at + bytes) continue;
      at = c->base_ + c->fifo_;
      moved = true;
    }
  }
  // Cannot wrap, as requests larger than the budget were turned away at the top.
  if (at > budget_ - bytes) return false;
  *base = at;
  return true;
}

// Ends in an abort that names the highest failing bank, transmit before receive: pending 0x14
// reports 4. With no bit set it reports "unknown" and -1; the zero test also keeps __builtin_clz
// from its undefined case.
void DmaShimController::Error(void* self) {
  const auto* c = static_cast<const DmaShimController*>(self);
  const char* direction = "unknown";
  int channel = -1;
  for (bool transmit : {true, false}) {
    const uint32_t pending = soc::Read32(c->base_ + kErrors[Dir(transmit)]);
    if (pending == 0) continue;
    direction = transmit ? "tx" : "rx";
    channel = 31 - __builtin_clz(pending);
    break;
  }
  NBRK_abort("ShimUnavl:%d,%s,%d", int(c->id_), direction, channel);
}

// Packs the watermark as a small number and how often it was divided by 4, rounding down. 100
// becomes 25, then 6, after two divisions: 0x206, which stands for 6 * 16 = 96. Values up to 16383
// fit the low byte after three divisions.
uint32_t DmaShimChannel::encodeWatermark(uint32_t watermark) {
  uint32_t divisions = 0;
  while (divisions < 3 && watermark > 15) {
    watermark /= 4;
    ++divisions;
  }
  return (divisions << 8) | (watermark & 0xFF);
}

// Banks lie 256 bytes apart: the receive level of bank 3 is at 768 + 2076 = 2844.
uint64_t DmaShimChannel::reg(uint64_t offset) const { return controller_->base() + 256 * uint64_t(bank_) + offset; }

uint32_t DmaShimChannel::init(DmaShimController* controller, bool transmit, uint32_t bank, uint32_t fifo_bytes,
                              uint32_t watermark) {
  if (controller == nullptr || bank >= KAVREN_SHIM_BANKS || fifo_bytes == 0 || watermark > fifo_bytes) return kBad;
  uint32_t base = 0;
  // kNoRoom covers both a lack of FIFO space and a full channel table.
  if (!controller->take(bank, transmit, fifo_bytes, &base) || !controller->attach(this, transmit)) return kNoRoom;
  controller_ = controller;
  transmit_ = transmit;
  bank_ = bank;
  base_ = base;
  fifo_ = fifo_bytes;
  watermark_ = watermark;
  ready_ = true;
  // During sleep the settings are only stored, and wake programs them.
  return controller_->asleep() ? 0 : program();
}

uint32_t DmaShimChannel::program() {
  if (!ready_) return kBad;
  const uint32_t d = Dir(transmit_);
  soc::Write32(reg(kWatermark[d]), encodeWatermark(watermark_));
  soc::Write32(reg(kFifoBase[d]), base_);
  soc::Write32(reg(kFifoSize[d]), fifo_);
  soc::Write32(reg(kBankDirection[d]), bank_ | (transmit_ ? kTransmitBit : 0));
  // The level counts free room when transmitting and waiting bytes when receiving, so an empty
  // FIFO starts at its full size or at 0.
  soc::Write32(reg(kInitialLevel[d]), transmit_ ? fifo_ : 0);
  soc::Write32(reg(kEnable[d]), 1);
  soc::Write32(reg(kIrqEnable[d]), data_ != nullptr ? 1 : 0);
  return 0;
}

uint32_t DmaShimChannel::disable() {
  if (!ready_) return 0;
  const uint32_t d = Dir(transmit_);
  soc::Write32(reg(kIrqEnable[d]), 0);
  soc::Write32(reg(kEnable[d]), 0);
  return 0;
}

uint32_t DmaShimChannel::shutdown() {
  if (!ready_) return 0;
  // The hook runs first, while the channel is still ready and its registers can be used. It is
  // cleared below, so it runs once.
  if (hook_ != nullptr) hook_(hook_argument_);
  disable();
  data_ = error_ = hook_ = nullptr;
  data_argument_ = error_argument_ = hook_argument_ = nullptr;
  controller_->detach(this, transmit_);
  ready_ = false;
  return 0;
}

uint32_t DmaShimChannel::setDataCallback(Callback callback, void* argument) {
  if (!ready_) return kBad;
  const uint64_t enable = reg(kIrqEnable[Dir(transmit_)]);
  if (callback == nullptr) {
    // The level interrupt off before the callback goes, so that one
    // arriving in between finds its callback.
    if (!controller_->asleep()) soc::Write32(enable, 0);
    data_ = nullptr;
    data_argument_ = nullptr;
    return 0;
  }
  // The argument goes in ahead of the callback, because levelInterrupt takes a non-null data_ as
  // its sign to call.
  data_argument_ = argument;
  data_ = callback;
  if (!controller_->asleep()) soc::Write32(enable, 1);
  return 0;
}

uint32_t DmaShimChannel::setErrorCallback(Callback callback, void* argument) {
  if (!ready_) return kBad;
  error_ = callback;
  error_argument_ = callback != nullptr ? argument : nullptr;
  return 0;
}

void DmaShimChannel::setShutdownHook(Callback hook, void* argument) {
  hook_ = hook;
  hook_argument_ = argument;
}

// Masks the level interrupt and calls the client when the level has
// reached the watermark (at least one byte of data or room).
void DmaShimChannel::levelInterrupt() {
  if (!ready_) return;
  const uint32_t d = Dir(transmit_);
  // The line is shared by all channels of a direction, so those with their interrupt off are
  // passed over.
  if ((soc::Read32(reg(kIrqEnable[d])) & 1) == 0) return;
  if (data_ == nullptr) {
    // Nobody to tell: the level interrupt off, so the line drops.
    soc::Write32(reg(kIrqEnable[d]), 0);
    return;
  }
  const uint32_t mark = watermark_ == 0 ? 1 : watermark_;
  if (level() < mark) return;
  // Masked before the call, not after, so that a transfer made inside the callback can turn the
  // interrupt on again and have it stay on.
  soc::Write32(reg(kIrqEnable[d]), 0);
  data_(data_argument_);
}

uint32_t DmaShimChannel::setWatermark(uint32_t watermark) {
  if (!ready_ || watermark > fifo_) return kBad;
  watermark_ = watermark;
  if (!controller_->asleep()) soc::Write32(reg(kWatermark[Dir(transmit_)]), encodeWatermark(watermark));
  return 0;
}

uint32_t DmaShimChannel::level() const { return ready_ ? soc::Read32(reg(kLevel[Dir(transmit_)])) : 0; }

// Never waits: it moves the smaller of *length and the current level, and puts the count moved,
// possibly 0, back in *length. Operation 1 reads, 2 writes the buffer and 4 repeats its first
// byte.
uint32_t DmaShimChannel::transfer(uint32_t operation, void* buffer, uint64_t* length) {
  if (!ready_ || buffer == nullptr || length == nullptr) return kBad;
  // Reading needs a receive channel and writing a transmit channel; the first test catches both
  // mismatches.
  if ((operation == 1) == transmit_ || (operation != 1 && operation != 2 && operation != 4)) return kBad;
  const uint32_t d = Dir(transmit_);
  const uint64_t available = level();
  const uint64_t n = *length < available ? *length : available;
  auto* p = static_cast<uint8_t*>(buffer);
  const uint64_t data = reg(kData[d]);
  uint64_t done = 0;
  if (operation == 4) {
    // The first byte, as often as asked.
    for (; done < n; ++done) soc::Write8(data, p[0]);
  } else {
    // Bytes and halfwords up to the buffer's word alignment, then words.
    while (done < n) {
      // Eight bytes at an address ending in 1 go as a byte, a halfword, a word and a last byte.
      // The FIFO's address stays the same for each width.
      const uintptr_t at = reinterpret_cast<uintptr_t>(p + done);
      const uint64_t left = n - done;
      if ((at & 3) == 0 && left >= 4) {
        uint32_t w;
        if (operation == 1) {
          w = soc::Read32(data);
          std::memcpy(p + done, &w, 4);
        } else {
          std::memcpy(&w, p + done, 4);
          soc::Write32(data, w);
        }
        done += 4;
      } else if ((at & 1) == 0 && left >= 2) {
        uint16_t h;
        if (operation == 1) {
          h = soc::Read16(data);
          std::memcpy(p + done, &h, 2);
        } else {
          std::memcpy(&h, p + done, 2);
          soc::Write16(data, h);
        }
        done += 2;
      } else {
        if (operation == 1) {
          p[done] = soc::Read8(data);
        } else {
          soc::Write8(data, p[done]);
        }
        done += 1;
      }
    }
  }
  *length = done;
  // The level interrupt again, for a client that waits for it.
  if (data_ != nullptr && !controller_->asleep()) soc::Write32(reg(kIrqEnable[d]), 1);
  return 0;
}
