/*
 * Turns elapsed ticks into byte budgets and spends them moving data between the shim FIFOs and
 * each peripheral's own logs, queues or patterns. Advance does the timing and calls the subclass's
 * Move, whose return value decides how much time is carried over.
 */
#include "pio/peripherals.h"

#include <algorithm>

namespace pio {

void Peripheral::Advance(uint64_t ticks) {
  constexpr uint64_t kMostPerAdvance = 1 << 20;
  ticks_ += ticks;
  // Only whole periods become bytes. At 1 byte per 16 ticks, 40 ticks give 2 bytes and leave 8
  // ticks for the next call.
  uint64_t budget = ticks_ / per_ * bytes_;
  if (budget >= kMostPerAdvance) {
    budget = kMostPerAdvance;
    ticks_ = 0;  // a long gap is not made up for
  } else {
    ticks_ %= per_;
  }
  const size_t used = Move(static_cast<size_t>(budget));
  // Gives unused budget back as time. With 8-byte frames at 1 byte per 8 ticks, 100 ticks give 12
  // bytes; one frame uses 8, so 4 + 32 = 36 ticks remain. The min keeps the subtraction from
  // wrapping.
  ticks_ += (budget - std::min<uint64_t>(used, budget)) / bytes_ * per_;
}

size_t SpiMaster::Move(size_t budget) {
  const std::vector<uint8_t> out = block_.Drain(shim_, budget);
  sent_.insert(sent_.end(), out.begin(), out.end());
  for (uint8_t b : out) {
    if (!scripted_) {
      pending_.push_back(b);
    } else if (script_.empty()) {
      pending_.push_back(0xff);
    } else {
      pending_.push_back(script_.front());
      script_.pop_front();
    }
  }
  const std::vector<uint8_t> in(pending_.begin(), pending_.end());
  const size_t taken = block_.Fill(shim_, in);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
  // Claims the whole budget even when idle, so unused time cannot build up into a later burst.
  return budget;
}

size_t Uart::Move(size_t budget) {
  const std::vector<uint8_t> out = block_.Drain(shim_, budget);
  captured_.insert(captured_.end(), out.begin(), out.end());
  const std::vector<uint8_t> in(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(std::min(budget, inbound_.size())));
  const size_t taken = block_.Fill(shim_, in);
  // Only bytes the FIFO accepted leave the queue; the rest are offered again on the next call.
  inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(taken));
  return budget;
}

AudioSerial::AudioSerial(ShimBlock& block, uint32_t shim, uint64_t bytes_per_tick, uint32_t frame_bytes,
                         bool transmit, bool receive, uint64_t per_ticks)
    : Peripheral(block, shim, bytes_per_tick, per_ticks), frame_(std::max<uint32_t>(frame_bytes, 1)), transmit_(transmit),
      receive_(receive) {}

size_t AudioSerial::Move(size_t budget) {
  const size_t whole = budget / frame_;
  for (size_t frames = whole; frames > 0; --frames) {
    if (transmit_ && block_.Enabled(shim_, kM2D)) {
      // A short FIFO is left untouched, so its bytes can still become part of a later full frame.
      if (block_.Held(shim_, kM2D) < frame_) {
        ++underruns_;
      } else {
        const std::vector<uint8_t> out = block_.Drain(shim_, frame_);
        played_.insert(played_.end(), out.begin(), out.end());
      }
    }
    if (receive_ && block_.Enabled(shim_, kD2M)) {
      std::vector<uint8_t> frame(frame_);
      for (uint32_t i = 0; i < frame_; ++i) frame[i] = Sample(captured_ + i);
      if (block_.Fill(shim_, frame) < frame_) {
        ++overruns_;  // a partial frame stays in the FIFO as the hardware leaves it
      }
      // The stream moves on by a full frame even after an overrun, so lost samples show as a gap
      // in the pattern.
      captured_ += frame_;
    }
  }
  return whole * frame_;  // the rest of a frame's time carries over
}

size_t PdmMicrophone::Move(size_t budget) {
  if (!block_.Enabled(shim_, kD2M)) return budget;
  std::vector<uint8_t> bytes(budget);
  for (size_t i = 0; i < budget; ++i) bytes[i] = Pattern(produced_ + i);
  // Counts only accepted bytes, so unlike the audio stream the pattern continues without a gap
  // after a full FIFO.
  produced_ += block_.Fill(shim_, bytes);
  return budget;
}

}  // namespace pio
