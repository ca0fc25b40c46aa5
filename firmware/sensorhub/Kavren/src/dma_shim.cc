// The DMA shim (dma_shim.h).
#include "Kavren/dma_shim.h"

#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/interrupt.h"
#include "soc/access.h"

namespace {
constexpr uint32_t kBad = 0x80000001, kNoRoom = 0x80000005;
// Offsets in a bank's group: transmit, receive.
constexpr uint64_t kWatermark[2] = {12, 2060}, kEnable[2] = {16, 2064}, kIrqEnable[2] = {20, 2068},
                   kLevel[2] = {28, 2076}, kData[2] = {4096, 8192};
uint32_t Dir(bool transmit) { return transmit ? 0 : 1; }
}  // namespace

void DmaShimController::init(uint64_t base, uint32_t id, uint32_t error_interrupt, uint32_t budget) {
  base_ = base;
  id_ = id;
  interrupt_ = error_interrupt;
  budget_ = budget;
  std::memset(used_, 0, sizeof used_);
  if (interrupt_ != 0) {
    NBRK_interrupt_attach(interrupt_, &DmaShimController::Error, this);
    NBRK_interrupt_enable(interrupt_);
  }
}

bool DmaShimController::take(uint32_t bank, bool transmit, uint32_t bytes) {
  if (bank >= KAVREN_SHIM_BANKS) return false;
  uint32_t& used = used_[bank][Dir(transmit)];
  if (bytes > budget_ - used) return false;
  used += bytes;
  return true;
}

void DmaShimController::give(uint32_t bank, bool transmit, uint32_t bytes) {
  if (bank >= KAVREN_SHIM_BANKS) return;
  uint32_t& used = used_[bank][Dir(transmit)];
  used = bytes > used ? 0 : used - bytes;
}

void DmaShimController::Error(void* self) {
  const auto* c = static_cast<const DmaShimController*>(self);
  NBRK_abort("ShimUnavl:%d,%s,%d", int(c->id_), c->pending < 0 ? "unknown" : c->pending_transmit ? "tx" : "rx",
             int(c->pending));
}

uint32_t DmaShimChannel::encodeWatermark(uint32_t watermark) {
  uint32_t divisions = 0;
  while (divisions < 3 && watermark > 15) {
    watermark /= 4;
    ++divisions;
  }
  return (divisions << 8) | (watermark & 0xFF);
}

uint64_t DmaShimChannel::reg(uint64_t offset) const { return controller_->base() + 256 * uint64_t(bank_) + offset; }

uint32_t DmaShimChannel::init(DmaShimController* controller, bool transmit, uint32_t bank, uint32_t fifo_bytes,
                              uint32_t watermark) {
  if (controller == nullptr || bank >= KAVREN_SHIM_BANKS || fifo_bytes == 0 || watermark > fifo_bytes) return kBad;
  if (!controller->take(bank, transmit, fifo_bytes)) return kNoRoom;
  controller_ = controller;
  transmit_ = transmit;
  bank_ = bank;
  fifo_ = fifo_bytes;
  ready_ = true;
  setWatermark(watermark);
  const uint32_t d = Dir(transmit_);
  soc::Write32(reg(kEnable[d]), 1);
  soc::Write32(reg(kIrqEnable[d]), 1);
  return 0;
}

uint32_t DmaShimChannel::shutdown() {
  if (!ready_) return 0;
  const uint32_t d = Dir(transmit_);
  soc::Write32(reg(kIrqEnable[d]), 0);
  soc::Write32(reg(kEnable[d]), 0);
  controller_->give(bank_, transmit_, fifo_);
  ready_ = false;
  return 0;
}

uint32_t DmaShimChannel::setWatermark(uint32_t watermark) {
  if (!ready_ || watermark > fifo_) return kBad;
  watermark_ = watermark;
  soc::Write32(reg(kWatermark[Dir(transmit_)]), encodeWatermark(watermark));
  return 0;
}

uint32_t DmaShimChannel::level() const { return ready_ ? soc::Read32(reg(kLevel[Dir(transmit_)])) : 0; }

uint32_t DmaShimChannel::transfer(uint32_t operation, void* buffer, uint64_t* length) {
  if (!ready_ || buffer == nullptr || length == nullptr) return kBad;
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
  soc::Write32(reg(kIrqEnable[d]), 1);  // the level interrupt again
  return 0;
}
