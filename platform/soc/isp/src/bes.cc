/*
 * Models two cores' control registers and memories as one register block plugged into the ISP
 * hardware. A control write is stored, logged with its time and, when it starts a core, snapshots
 * that core's memory. The log, running flags and snapshots share one mutex; MemoryWord instead
 * peeks at the memory's present contents.
 */
#include "isp/bes.h"

#include <mutex>

#include "isp/isp_hardware.h"
#include "isp/register_block.h"
#include "simcore/core.h"

namespace isp {

class BesCores::Block : public RegisterBlock {
 public:
  Block() : RegisterBlock("bes-cores", kBase, kSize) {
    for (unsigned c = 0; c < 2; ++c)
      OnWrite(kControl[c], [this, c](soc::Access& a) {
        Store(a);
        uint32_t const value = static_cast<uint32_t>(a.Value());
        std::lock_guard lock(mutex_);
        // The time is 0 until Connect has given a core.
        controls_.push_back({c, value, core_ ? core_->Now() : 0});
        // Any other value is logged but leaves the running flag as it was.
        if (value == kRun) {
          running_[c] = true;
          // Later memory writes or a reset leave this snapshot alone; only another run replaces
          // it.
          started_[c].assign(kMemoryBytes[c] / 4, 0);
          for (uint32_t w = 0; w < kMemoryBytes[c] / 4; ++w) started_[c][w] = Reg<uint32_t>(kMemory[c] + 4 * w);
        } else if (value == kReset) {
          running_[c] = false;
        }
      });
  }
  simcore::Core* core_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Control> controls_;
  std::array<bool, 2> running_{};
  std::array<std::vector<uint32_t>, 2> started_;
};

BesCores::BesCores(IspHardware& hw) : block_(std::make_unique<Block>()) { hw.Plug(kBase, *block_); }
// Defaulted here because unique_ptr needs the complete Block to delete it.
BesCores::~BesCores() = default;
void BesCores::Connect(simcore::Core* core) { block_->core_ = core; }
soc::Device& BesCores::device() { return *block_; }

std::vector<BesCores::Control> BesCores::Controls() const {
  std::lock_guard lock(block_->mutex_);
  return block_->controls_;
}

void BesCores::ClearControls() {
  std::lock_guard lock(block_->mutex_);
  block_->controls_.clear();
}

bool BesCores::Running(unsigned core) const {
  std::lock_guard lock(block_->mutex_);
  return core < 2 && block_->running_[core];
}

std::vector<uint32_t> BesCores::StartedProgram(unsigned core) const {
  std::lock_guard lock(block_->mutex_);
  return core < 2 ? block_->started_[core] : std::vector<uint32_t>{};
}

uint32_t BesCores::MemoryWord(unsigned core, uint32_t byte) const {
  if (core >= 2 || byte + 4 > kMemoryBytes[core]) return 0;
  return block_->Peek<uint32_t>(kMemory[core] + byte);
}

}  // namespace isp
