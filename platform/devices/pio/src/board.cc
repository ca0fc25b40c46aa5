#include "pio/board.h"

namespace pio {
namespace {

std::unique_ptr<ShimBlock> Block(int b) {
  static const char* const kNames[5] = {"spi-shims", "uart-shims", "mca-shims", "audio-shims", "audio2-shims"};
  return std::make_unique<ShimBlock>(kNames[b], kBoardBlockFirst[b], kBoardBlockShims[b], b >= 3);
}

}  // namespace

// Rates against the 24 MHz time base: SPI at 12 MB/s (a byte every 2
// ticks), the UART at 1.5 MB/s (every 16), audio frames of 8 bytes at
// 3 MB/s (a frame every 64 ticks), the microphone at 1.5 MB/s; fast enough
// that scenarios finish in a few virtual ms.
Board::Board(std::function<uint64_t()> now, Schedule schedule)
    : now_(std::move(now)),
      schedule_(std::move(schedule)),
      blocks_{Block(0), Block(1), Block(2), Block(3), Block(4)},
      spi_(*blocks_[0], 0, 1, 2),
      uart_(*blocks_[1], 0, 1, 16),
      audio_(*blocks_[2], 0, 1, 8, true, true, 8),
      microphone_(*blocks_[4], 48 - 41, 1, 16) {
  for (auto& b : blocks_) {
    b->SetObserver([this] { Sync(); });
    b->SetWaitObserver([this] { Pace(); });
  }
}

void Board::Pace() {
  std::lock_guard lock(mutex_);
  if (paced_ || !schedule_) return;
  bool waiting = false;
  for (auto& b : blocks_) waiting = waiting || b->Waiting();
  if (!waiting) return;
  paced_ = true;
  schedule_(now_() + kPacePeriod, [this] {
    {
      std::lock_guard lock(mutex_);
      paced_ = false;
    }
    Sync();
    Pace();
  });
}

bool Board::Attach(soc::Bus& bus) {
  for (int b = 0; b < 5; ++b) {
    if (!bus.Attach(kBoardBlockBase[b], *blocks_[b])) return false;
  }
  if (!bus.Attach(kBoardShimController, controller_)) return false;
  last_ = now_();
  return true;
}

void Board::Connect(soc::InterruptSink* controller) {
  for (int b = 0; b < 5; ++b) {
    blocks_[b]->error_line().Connect(controller, kBoardBlockLines[b][0]);
    blocks_[b]->timeout_line().Connect(controller, kBoardBlockLines[b][1]);
    blocks_[b]->trigger_line().Connect(controller, kBoardBlockLines[b][2]);
  }
}

void Board::Sync() {
  std::lock_guard lock(mutex_);
  if (syncing_) return;
  syncing_ = true;
  const uint64_t now = now_();
  const uint64_t elapsed = now > last_ ? now - last_ : 0;
  last_ = now;
  if (elapsed > 0) {
    spi_.Advance(elapsed);
    uart_.Advance(elapsed);
    // UART0's lines are wired back: what it sends arrives again.
    const std::vector<uint8_t>& sent = uart_.captured();
    uart_.Inject(std::vector<uint8_t>(sent.begin() + static_cast<std::ptrdiff_t>(uart_echoed_), sent.end()));
    uart_echoed_ = sent.size();
    audio_.Advance(elapsed);
    microphone_.Advance(elapsed);
    for (auto& b : blocks_) b->Elapse(elapsed);
  }
  syncing_ = false;
}

}  // namespace pio
