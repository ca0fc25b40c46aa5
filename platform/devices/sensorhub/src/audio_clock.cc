// The audio clock generator's model.
#include "sensorhub/audio_clock.h"

namespace sensorhub {

// Models clock registers that stay busy after a write until they have been read, and a general
// register block with write-one-to-clear and self-clearing bits. Both append bus writes to a
// shared journal when one is set. The journal pointer and the counters are guarded by the device's
// mutex.
AudioClockGen::AudioClockGen(std::initializer_list<uint64_t> clocks) : soc::Device("audio-clkgen", kSize) {
  for (uint64_t offset : clocks) {
    OnWrite(offset, [this, offset](soc::Access& a) {
      SetReg<uint32_t>(offset, static_cast<uint32_t>(a.Value()) | kBusy);
      ++writes_[offset];
    });
    OnRead(offset, [this, offset](soc::Access&) {
      ++reads_[offset];
      // The read saw busy; the change settles behind it.
      if (!stuck_) SetReg<uint32_t>(offset, Reg<uint32_t>(offset) & ~kBusy);
    });
  }
  OnAnyWrite([this](soc::Access& a) {
    if (journal_ != nullptr) journal_->push_back({this->name(), a.offset, static_cast<uint32_t>(a.Value())});
  });
}

void AudioClockGen::SetJournal(AudioJournal* journal) {
  std::lock_guard lock(mutex());
  journal_ = journal;
}

AudioClockGen::~AudioClockGen() = default;

uint32_t AudioClockGen::reads(uint64_t offset) const {
  std::lock_guard lock(mutex());
  const auto it = reads_.find(offset);
  // An offset without a counted access gives 0, and the lookup adds no entry.
  return it == reads_.end() ? 0 : it->second;
}

uint32_t AudioClockGen::writes(uint64_t offset) const {
  std::lock_guard lock(mutex());
  const auto it = writes_.find(offset);
  return it == writes_.end() ? 0 : it->second;
}

AudioRegisters::AudioRegisters(const char* name, uint64_t size, std::initializer_list<uint64_t> write_one_to_clear)
    : soc::Device(name, size) {
  for (uint64_t offset : write_one_to_clear)
    OnWrite(offset, [this, offset](soc::Access& a) {
      // Ones clear and zeros keep: a register holding 7 and written with 2 becomes 5.
      SetReg<uint32_t>(offset, Reg<uint32_t>(offset) & ~static_cast<uint32_t>(a.Value()));
    });
  OnAnyWrite([this](soc::Access& a) {
    if (journal_ != nullptr) journal_->push_back({this->name(), a.offset, static_cast<uint32_t>(a.Value())});
  });
}

void AudioRegisters::SelfClear(uint64_t offset, uint32_t mask) {
  std::lock_guard lock(mutex());
  OnWrite(offset, [this, offset, mask](soc::Access& a) {
    // The masked bits read back as 0 at once, as if the request had finished: with mask 3, writing
    // 7 stores 4.
    SetReg<uint32_t>(offset, static_cast<uint32_t>(a.Value()) & ~mask);
  });
}

void AudioRegisters::SetJournal(AudioJournal* journal) {
  std::lock_guard lock(mutex());
  journal_ = journal;
}

AudioRegisters::~AudioRegisters() = default;

void AudioRegisters::Raise(uint64_t offset, uint32_t bits) {
  std::lock_guard lock(mutex());
  // Adds to the bits already set, so earlier events stay until software clears them.
  SetReg<uint32_t>(offset, Reg<uint32_t>(offset) | bits);
}

}  // namespace sensorhub
