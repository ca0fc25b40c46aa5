// The hub's trim-pulse generator.
#include "sensorhub/trim_pulse.h"

#include <utility>

namespace sensorhub {

TrimPulseGenerator::TrimPulseGenerator(ModelClock clock) : soc::Device("trim-pulse", kSize), clock_(std::move(clock)) {
  OnWrite(kControl, [this](soc::Access& a) {
    // A start during a running pulse is ignored, which keeps its recorded edges.
    if ((a.Value() & 1) == 0 || high()) return;
    const uint32_t length = Reg<uint32_t>(kLength);
    started_ = true;
    rise_ = clock_();
    fall_ = rise_ + length;
    ++pulses_;
    // The receiver gets whole microseconds; a remainder of ticks is dropped.
    if (receiver) receiver(length / kTicksPerUs);
  });
  OnRead(kStatus, [this](soc::Access& a) { a.SetValue(high() ? 1u : 0u); });
  auto edge = [this](uint64_t offset, bool rise) {
    // Both edges read 0 until a pulse has been started and is no longer high.
    OnRead(offset, [this, rise](soc::Access& a) { a.SetValue(started_ && !high() ? (rise ? rise_ : fall_) : 0); });
  };
  edge(kRise, true);
  edge(kFall, false);
}

}  // namespace sensorhub
