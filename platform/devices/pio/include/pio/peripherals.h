// The peripherals behind the shims, driven by simulated time: each moves
// `bytes` every `per_ticks` ticks of Advance (time it could not use for a
// whole frame carries over), in whole frames where the peripheral has
// frames.
//   SpiMaster    full duplex: what it shifts out comes back in (loopback),
//                or a scripted slave's answer when one is set.
//   Uart         transmit bytes go to a capture log; injected bytes arrive.
//   AudioSerial  continuous frames both ways; a frame that finds the
//                transmit FIFO short or the receive FIFO full is counted as
//                an underrun or an overrun.
//   PdmMicrophone receive only: a constant-rate pattern.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "pio/shim_block.h"

namespace pio {

class Peripheral {
 public:
  Peripheral(ShimBlock& block, uint32_t shim, uint64_t bytes, uint64_t per_ticks = 1)
      : block_(block), shim_(shim), bytes_(bytes > 0 ? bytes : 1), per_(per_ticks > 0 ? per_ticks : 1) {}
  virtual ~Peripheral() = default;
  void Advance(uint64_t ticks);

 protected:
  // Moves at most `budget` bytes' worth; returns how much of it was used.
  virtual size_t Move(size_t budget) = 0;
  ShimBlock& block_;
  const uint32_t shim_;

 private:
  const uint64_t bytes_;
  const uint64_t per_;
  uint64_t ticks_ = 0;  // not yet turned into bytes
};

class SpiMaster : public Peripheral {
 public:
  using Peripheral::Peripheral;
  // The slave's answer, byte for byte, instead of the loopback (then 0xff).
  void Script(std::vector<uint8_t> answer) { script_.assign(answer.begin(), answer.end()), scripted_ = true; }
  const std::vector<uint8_t>& sent() const { return sent_; }

 private:
  size_t Move(size_t budget) override;
  std::vector<uint8_t> sent_;
  std::deque<uint8_t> pending_;  // received bytes the receive FIFO had no room for yet
  std::deque<uint8_t> script_;
  bool scripted_ = false;
};

class Uart : public Peripheral {
 public:
  using Peripheral::Peripheral;
  void Inject(const std::vector<uint8_t>& bytes) { inbound_.insert(inbound_.end(), bytes.begin(), bytes.end()); }
  const std::vector<uint8_t>& captured() const { return captured_; }

 private:
  size_t Move(size_t budget) override;
  std::vector<uint8_t> captured_;
  std::deque<uint8_t> inbound_;
};

class AudioSerial : public Peripheral {
 public:
  AudioSerial(ShimBlock& block, uint32_t shim, uint64_t bytes_per_tick, uint32_t frame_bytes, bool transmit,
              bool receive, uint64_t per_ticks = 1);
  const std::vector<uint8_t>& played() const { return played_; }
  uint64_t underruns() const { return underruns_; }
  uint64_t overruns() const { return overruns_; }
  // Byte n of the captured stream.
  static uint8_t Sample(uint64_t n) { return static_cast<uint8_t>(n * 7 + (n >> 8)); }

 private:
  size_t Move(size_t budget) override;
  const uint32_t frame_;
  const bool transmit_;
  const bool receive_;
  std::vector<uint8_t> played_;
  uint64_t captured_ = 0;
  uint64_t underruns_ = 0;
  uint64_t overruns_ = 0;
};

class PdmMicrophone : public Peripheral {
 public:
  using Peripheral::Peripheral;
  static uint8_t Pattern(uint64_t n) { return static_cast<uint8_t>(0x5a ^ (n * 13)); }
  uint64_t produced() const { return produced_; }

 private:
  size_t Move(size_t budget) override;
  uint64_t produced_ = 0;
};

}  // namespace pio
