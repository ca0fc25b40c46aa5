// The audio DSP block as the firmware sees it: the 16 MB window of the
// DSP's memory and registers (aligned 32-bit accesses only; every write is
// recorded, and any other access is counted as a violation), the global
// register block (word 0 the hardware version, word 2 the core count, which
// the test side may change) and the miscellaneous block. No code the
// firmware loads ever runs: the test side reads back what was written.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sensorhub/audio_clock.h"
#include "soc/device.h"

namespace sensorhub {

class DspWindow : public soc::Device {
 public:
  static constexpr uint64_t kSize = 0x1000000;
  DspWindow();
  ~DspWindow() override;
  // The writes since the last Clear: (offset, value).
  std::vector<std::pair<uint32_t, uint32_t>> Writes() const;
  uint64_t WriteCount() const;
  // Accesses that were not one aligned 32-bit word.
  uint32_t Violations() const;
  void Clear();

 private:
  std::vector<std::pair<uint32_t, uint32_t>> writes_;
  uint32_t violations_ = 0;
};

class AudioDsp {
 public:
  static constexpr uint64_t kGlobalSize = 0x1000;
  static constexpr uint64_t kMiscSize = 0x1000;
  explicit AudioDsp(uint32_t cores = 2, uint32_t version = 0x00050001);

  void SetCores(uint32_t n) { global_.Poke<uint32_t>(8, n); }
  DspWindow& window() { return window_; }
  soc::Device& global() { return global_; }
  AudioRegisters& misc() { return misc_; }

 private:
  DspWindow window_;
  AudioRegisters global_{"dreppa-gregs", kGlobalSize, {}};
  AudioRegisters misc_{"dreppa-misc", kMiscSize, {}};
};

}  // namespace sensorhub
