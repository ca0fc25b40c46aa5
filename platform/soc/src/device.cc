#include "soc/device.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace soc {
namespace {

// Looks at a held lock's word this many times before sleeping: about a
// microsecond or two, longer than a hook holds it for one access.
constexpr unsigned kLockSpinRounds = 256;

inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

// The word is the process's own (private futex). The library's own wait on
// an atomic yields the processor in a loop before it sleeps; on a machine
// whose processors are all busy each yield hands it to another task for
// the rest of its slice, so the lock sleeps on the word itself.
void ModelMutex::Wait(uint32_t seen) {
  for (unsigned round = 0; seen != 2 && round < kLockSpinRounds; ++round) {
    SpinPause();
    seen = state_.load(std::memory_order_relaxed);
    if (seen == 0) {
      if (state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    }
  }
  if (seen != 2) seen = state_.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, 2u, nullptr, nullptr, 0);
    seen = state_.exchange(2, std::memory_order_acquire);
  }
}

void ModelMutex::WakeOne() {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

uint64_t Access::Value() const {
  uint64_t value = 0;
  CopyAccessBytes(&value, data, std::min<unsigned>(size, 8));
  return value;
}

void Access::SetValue(uint64_t value) { CopyAccessBytes(data, &value, std::min<unsigned>(size, 8)); }

bool Access::Covers(uint64_t register_offset, unsigned register_size) const {
  return offset <= register_offset && register_offset + register_size <= offset + size;
}

Device::Device(std::string name, uint64_t size) : name_(std::move(name)), file_(size, 0) {}

void Device::BusRead(Access& access) {
  std::lock_guard lock(mutex_);
  CopyAccessBytes(access.data, file_.data() + access.offset, access.size);
  if (auto hook = read_hooks_.find(access.offset); hook != read_hooks_.end()) hook->second(access);
}

void Device::BusWrite(const Access& access) {
  std::lock_guard lock(mutex_);
  if (auto hook = write_hooks_.find(access.offset); hook != write_hooks_.end()) {
    Access copy = access;
    hook->second(copy);
  } else {
    Store(access);
  }
  if (any_write_) {
    Access copy = access;
    any_write_(copy);
  }
}

void Device::OnRead(uint64_t offset, Hook hook) { read_hooks_[offset] = std::move(hook); }

void Device::OnWrite(uint64_t offset, Hook hook) { write_hooks_[offset] = std::move(hook); }

void Device::OnAnyWrite(Hook hook) { any_write_ = std::move(hook); }

void Device::Store(const Access& access) {
  CopyAccessBytes(file_.data() + access.offset, access.data, access.size);
}

}  // namespace soc
