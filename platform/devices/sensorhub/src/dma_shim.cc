// The hub's DMA shim (dma_shim.h).
#include "sensorhub/dma_shim.h"

#include <mutex>

namespace sensorhub {

namespace {
constexpr uint64_t kTxLevel = 28, kRxLevel = 2076, kTxData = 4096, kRxData = 8192;
uint64_t Bank(uint32_t b) { return 256 * uint64_t(b); }
}  // namespace

DmaShimBlock::DmaShimBlock() : soc::Device("dma-shim", kSize) {
  for (uint32_t b = 0; b < kBanks; ++b) {
    OnWrite(Bank(b) + kTxData, [this, b](soc::Access& a) {
      sizes_.push_back(a.size);
      for (unsigned i = 0; i < a.size && tx_[b].size() < kFifoBytes; ++i) tx_[b].push_back(a.data[i]);
      Levels();
    });
    OnRead(Bank(b) + kRxData, [this, b](soc::Access& a) {
      sizes_.push_back(a.size);
      for (unsigned i = 0; i < a.size; ++i) {
        a.data[i] = rx_[b].empty() ? 0 : rx_[b].front();
        if (!rx_[b].empty()) rx_[b].pop_front();
      }
      Levels();
    });
  }
  Levels();
}

void DmaShimBlock::Levels() {
  for (uint32_t b = 0; b < kBanks; ++b) {
    SetReg<uint32_t>(Bank(b) + kTxLevel, uint32_t(kFifoBytes - tx_[b].size()));
    SetReg<uint32_t>(Bank(b) + kRxLevel, uint32_t(rx_[b].size()));
  }
}

void DmaShimBlock::Receive(uint32_t bank, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex());
  for (uint8_t v : bytes) {
    if (rx_[bank].size() < kFifoBytes) rx_[bank].push_back(v);
  }
  Levels();
}

std::vector<uint8_t> DmaShimBlock::Sent(uint32_t bank) const {
  std::lock_guard lock(mutex());
  return std::vector<uint8_t>(tx_[bank].begin(), tx_[bank].end());
}

std::vector<unsigned> DmaShimBlock::AccessSizes() const {
  std::lock_guard lock(mutex());
  return sizes_;
}

}  // namespace sensorhub
