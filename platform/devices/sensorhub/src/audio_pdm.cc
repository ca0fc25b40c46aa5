// The PDM microphones' models.
#include "sensorhub/audio_pdm.h"

namespace sensorhub {

// Models the microphone controller's status bits and the shim that turns elapsed clock time into
// sample frames. No thread produces the samples: Catch makes the frames that have come due
// whenever the FIFO is looked at or capture stops.
PdmController::PdmController(uint32_t depth) : AudioRegisters("pdmc", 0x1000, {}) {
  Poke<uint32_t>(0x04, (depth & 0x3FF) << 16);
  OnRead(0x18, [this](soc::Access& a) {
    // Both low bits count: 1 reports running in bit 28, while 3 does not.
    const bool run = !stuck_ && (Reg<uint32_t>(0x10) & 3) == 1;
    a.SetValue((Reg<uint32_t>(0x18) & ~(1u << 28)) | (run ? 1u << 28 : 0));
  });
  OnWrite(0x24, [this](soc::Access& a) { SetReg<uint32_t>(0x24, static_cast<uint32_t>(a.Value()) & ~1u); });
  OnWrite(0x110, [this](soc::Access& a) { SetReg<uint32_t>(0x110, static_cast<uint32_t>(a.Value()) & ~2u); });
}

PdmController::~PdmController() = default;

namespace {
constexpr uint64_t kTicksPerSecond = 24000000;
}

PdmShim::PdmShim(ModelClock clock, uint32_t rate, unsigned channels, uint32_t capacity_frames)
    : soc::Device("lpd-rx-shim", kSize), clock_(std::move(clock)), rate_(rate), channels_(channels),
      capacity_(capacity_frames) {
  OnWrite(0x00, [this](soc::Access& a) {
    const bool run = (a.Value() & 1) != 0;
    // Only the change from stopped to running empties the FIFO and restarts the time base; writing
    // 1 again changes nothing.
    if (run && !running_) {
      if (channels_source) {
        const unsigned n = channels_source();
        if (n >= 1 && n <= 4) channels_ = n;
      }
      fifo_.clear();
      start_ = clock_();
      made_ = 0;
    }
    // Frames due up to this moment are made first, since Catch does nothing once running_ is
    // false.
    if (!run && running_) Catch();
    running_ = run;
    SetReg<uint32_t>(0x00, run ? 1 : 0);
  });
  OnRead(0x04, [this](soc::Access& a) {
    Catch();
    a.SetValue(fifo_.size());
  });
  OnRead(0x08, [this](soc::Access& a) {
    Catch();
    uint32_t w = 0;
    // The oldest byte goes lowest; when fewer than four are left, the upper bytes read 0.
    for (int i = 0; i < 4 && !fifo_.empty(); ++i) {
      w |= uint32_t{fifo_.front()} << (8 * i);
      fifo_.pop_front();
      ++read_bytes_;
    }
    a.SetValue(w);
  });
  OnWrite(0x0C, [this](soc::Access& a) {
    SetReg<uint32_t>(0x0C, Reg<uint32_t>(0x0C) & ~static_cast<uint32_t>(a.Value()));
  });
}

PdmShim::~PdmShim() = default;

void PdmShim::Catch() {
  if (!running_) return;
  const uint64_t now = clock_();
  // Counting from the start keeps rounding errors from adding up: at a rate of 16000, 3000 ticks
  // make 2 frames.
  const uint64_t due = (now - start_) * rate_ / kTicksPerSecond;
  const size_t frame_bytes = 2 * channels_;
  while (made_ < due) {
    // Only whole frames enter or are dropped, so channels stay aligned in the byte stream.
    if (fifo_.size() + frame_bytes > uint64_t{capacity_} * frame_bytes) {
      ++dropped_;
      SetReg<uint32_t>(0x0C, Reg<uint32_t>(0x0C) | 1);
    } else {
      for (unsigned c = 0; c < channels_; ++c) {
        const auto s = static_cast<uint16_t>(script ? script(made_, c) : 0);
        fifo_.push_back(static_cast<uint8_t>(s));
        fifo_.push_back(static_cast<uint8_t>(s >> 8));
      }
    }
    // Dropped frames count too, so the script's index keeps following time.
    ++made_;
  }
}

uint64_t PdmShim::frames_made() const {
  std::lock_guard lock(mutex());
  return made_;
}
uint64_t PdmShim::frames_dropped() const {
  std::lock_guard lock(mutex());
  return dropped_;
}
uint64_t PdmShim::frames_read() const {
  std::lock_guard lock(mutex());
  return read_bytes_ / (2 * channels_);
}
bool PdmShim::running() const {
  std::lock_guard lock(mutex());
  return running_;
}

}  // namespace sensorhub
