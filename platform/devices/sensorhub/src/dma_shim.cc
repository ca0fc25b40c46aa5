// The hub's DMA shim (dma_shim.h).
#include "sensorhub/dma_shim.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>

namespace sensorhub {

namespace {
// Models FIFOs between the hub and its peripherals, one transmit and one receive queue for each
// bank. Register writes, FIFO accesses and refreshes end in Levels, which first lets Move exchange
// bytes with the connected peripherals and then updates the level registers and the two interrupt
// lines. The shim's lock is taken before a peripheral's, so a peripheral holding its own lock has
// to use TryRefresh.
constexpr uint64_t kTxSize = 4, kTxWatermark = 12, kTxIrq = 20, kTxLevel = 28, kRxSize = 2052, kRxWatermark = 2060,
                   kRxIrq = 2068, kRxLevel = 2076, kTxData = 4096, kRxData = 8192, kTxErrors = 0x400, kRxErrors = 0xC00;
// Banks repeat every 256 bytes, so bank 2's transmit level is at 512 + 28.
uint64_t Bank(uint32_t b) { return 256 * uint64_t(b); }
// A watermark register's value: the remainder times 4 per division.
uint64_t Watermark(uint32_t reg) { return uint64_t(reg & 0xFF) << (2 * ((reg >> 8) & 3)); }
}  // namespace

DmaShimBlock::DmaShimBlock() : soc::Device("dma-shim", kSize) {
  for (uint32_t b = 0; b < kBanks; ++b) {
    OnWrite(Bank(b) + kTxData, [this, b](soc::Access& a) {
      sizes_.push_back(a.size);
      // Bytes beyond the FIFO's capacity are dropped, though the access size is still recorded.
      for (unsigned i = 0; i < a.size && tx_[b].size() < Capacity(b, true); ++i) tx_[b].push_back(a.data[i]);
      Levels();
    });
    OnRead(Bank(b) + kRxData, [this, b](soc::Access& a) {
      sizes_.push_back(a.size);
      for (unsigned i = 0; i < a.size; ++i) {
        // Reading past the last byte gives zeros.
        a.data[i] = rx_[b].empty() ? 0 : rx_[b].front();
        if (!rx_[b].empty()) rx_[b].pop_front();
      }
      Levels();
    });
  }
  for (uint64_t status : {kTxErrors, kRxErrors}) {
    OnWrite(status, [this, status](soc::Access& a) {
      SetReg<uint32_t>(status, Reg<uint32_t>(status) & ~uint32_t(a.Value()));
      Errors();
    });
  }
  OnAnyWrite([this](soc::Access&) { Levels(); });  // enables, sizes and watermarks
  Levels();
}

size_t DmaShimBlock::Capacity(uint32_t bank, bool transmit) const {
  const uint32_t size = Reg<uint32_t>(Bank(bank) + (transmit ? kTxSize : kRxSize));
  // A size of 0 or one above the FIFO selects the whole FIFO, so a bank works before its size is
  // set.
  return size == 0 || size > kFifoBytes ? kFifoBytes : size;
}

void DmaShimBlock::Errors() { error_.Set(Reg<uint32_t>(kTxErrors) != 0 || Reg<uint32_t>(kRxErrors) != 0); }

void DmaShimBlock::RaiseError(uint32_t bank, bool transmit) {
  std::lock_guard lock(mutex());
  const uint64_t status = transmit ? kTxErrors : kRxErrors;
  SetReg<uint32_t>(status, Reg<uint32_t>(status) | (1u << (bank & 31)));
  Errors();
}

void DmaShimBlock::Connect(uint32_t bank, ShimPeripheral* peripheral) {
  std::lock_guard lock(mutex());
  // A null peripheral disconnects the bank, since Move skips it.
  if (bank < kBanks) peripherals_[bank] = peripheral;
  Levels();
}

void DmaShimBlock::Refresh() {
  std::lock_guard lock(mutex());
  Levels();
}

void DmaShimBlock::TryRefresh() {
  // Waiting here could deadlock: the caller may hold the port's lock while the shim's holder waits
  // for it.
  if (!mutex().try_lock()) return;
  Levels();
  mutex().unlock();
}

void DmaShimBlock::Move() {
  // A peripheral's answer may come back here (TryRefresh): the moving in
  // progress takes it.
  if (moving_) return;
  moving_ = true;
  for (uint32_t b = 0; b < kBanks; ++b) {
    ShimPeripheral* p = peripherals_[b];
    if (p == nullptr) continue;
    while (!tx_[b].empty() && p->FromShim(tx_[b].front())) tx_[b].pop_front();
    uint8_t bytes[kFifoBytes];
    const size_t capacity = Capacity(b, false);
    // Software may shrink the size below what is queued; the comparison keeps the unsigned
    // difference from wrapping. The room never exceeds the local buffer, because Capacity is at
    // most kFifoBytes.
    const size_t n = p->ToShim(bytes, capacity > rx_[b].size() ? capacity - rx_[b].size() : 0);
    rx_[b].insert(rx_[b].end(), bytes, bytes + n);
  }
  moving_ = false;
}

void DmaShimBlock::Levels() {
  // Moving first makes the levels and interrupts describe what is left after the peripherals took
  // and gave their bytes.
  Move();
  bool tx = false, rx = false;
  for (uint32_t b = 0; b < kBanks; ++b) {
    const uint64_t capacity = Capacity(b, true), waiting = rx_[b].size();
    const uint64_t room = capacity > tx_[b].size() ? capacity - tx_[b].size() : 0;
    // The transmit level is the free room, not the fill: 10 bytes queued in a capacity of 64 read
    // as 54.
    SetReg<uint32_t>(Bank(b) + kTxLevel, uint32_t(room));
    SetReg<uint32_t>(Bank(b) + kRxLevel, uint32_t(waiting));
    // The minimum of 1 keeps a zero watermark from raising the interrupt on a full transmit or an
    // empty receive FIFO. A register of 0x0210 means 16 << 4 = 256.
    const uint64_t tx_mark = std::max<uint64_t>(1, Watermark(Reg<uint32_t>(Bank(b) + kTxWatermark)));
    const uint64_t rx_mark = std::max<uint64_t>(1, Watermark(Reg<uint32_t>(Bank(b) + kRxWatermark)));
    // Each line is shared, so one enabled bank at its mark is enough to raise it.
    tx |= (Reg<uint32_t>(Bank(b) + kTxIrq) & 1) != 0 && room >= tx_mark;
    rx |= (Reg<uint32_t>(Bank(b) + kRxIrq) & 1) != 0 && waiting >= rx_mark;
  }
  tx_line_.Set(tx);
  rx_line_.Set(rx);
}

void DmaShimBlock::Receive(uint32_t bank, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex());
  for (uint8_t v : bytes) {
    if (rx_[bank].size() < Capacity(bank, false)) rx_[bank].push_back(v);
  }
  Levels();
}

std::vector<uint8_t> DmaShimBlock::Sent(uint32_t bank) const {
  std::lock_guard lock(mutex());
  // Bytes that a connected peripheral has taken are no longer here.
  return std::vector<uint8_t>(tx_[bank].begin(), tx_[bank].end());
}

std::vector<unsigned> DmaShimBlock::AccessSizes() const {
  std::lock_guard lock(mutex());
  return sizes_;
}

}  // namespace sensorhub
