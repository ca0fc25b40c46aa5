// The audio DSP block's model.
#include "sensorhub/audio_dsp.h"

namespace sensorhub {

// Records writes to the DSP's window in order, and presets the version and core count that
// software reads from the global block. Tests fetch copies of the log under the lock the accessors
// share.
DspWindow::DspWindow() : soc::Device("dreppa", kSize) {
  OnAnyWrite([this](soc::Access& a) {
    // A write that is not an aligned 32-bit word is counted but still logged.
    if (a.size != 4 || a.offset % 4 != 0) ++violations_;
    writes_.emplace_back(static_cast<uint32_t>(a.offset), static_cast<uint32_t>(a.Value()));
  });
}

DspWindow::~DspWindow() = default;

std::vector<std::pair<uint32_t, uint32_t>> DspWindow::Writes() const {
  std::lock_guard lock(mutex());
  return writes_;
}

uint64_t DspWindow::WriteCount() const {
  std::lock_guard lock(mutex());
  return writes_.size();
}

uint32_t DspWindow::Violations() const {
  std::lock_guard lock(mutex());
  return violations_;
}

void DspWindow::Clear() {
  std::lock_guard lock(mutex());
  writes_.clear();
  violations_ = 0;
}

AudioDsp::AudioDsp(uint32_t cores, uint32_t version) {
  global_.Poke<uint32_t>(0, version);
  global_.Poke<uint32_t>(8, cores);
}

}  // namespace sensorhub
