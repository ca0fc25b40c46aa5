// Device models: a register window with a register file and hooks.
//
// A model has two sides. The bus side is what the firmware sees: reads and
// writes of 1 to 16 bytes at an offset in the window, which land in the
// register file unless the model hooked that register (a FIFO data register,
// a write-one-to-clear status, a doorbell). The test side reads and pokes the
// register file directly, with no side effect, and calls whatever the model
// offers its remote end (the host, a peripheral).
//
// A model's state is guarded by its own lock, since the core and the host
// driver reach it from different threads. Hooks run under that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace soc {

// Copies an access's bytes: the register widths as one load and store each
// (an access is one of these nearly always), any other size as it comes.
inline void CopyAccessBytes(void* to, const void* from, unsigned size) {
  switch (size) {
    case 1: std::memcpy(to, from, 1); return;
    case 2: std::memcpy(to, from, 2); return;
    case 4: std::memcpy(to, from, 4); return;
    case 8: std::memcpy(to, from, 8); return;
    case 16: std::memcpy(to, from, 16); return;
    default: std::memcpy(to, from, size); return;
  }
}

// One bus access as the model sees it: little-endian bytes, as the core
// stores them.
struct Access {
  uint64_t offset = 0;
  unsigned size = 0;
  uint8_t data[16] = {};

  uint64_t Value() const;         // the first min(size, 8) bytes
  void SetValue(uint64_t value);  // fills the first min(size, 8) bytes
  bool Covers(uint64_t register_offset, unsigned register_size) const;
};

// A model's lock: recursive, as a hook may call back into its own model
// (a listener that takes the message just sent). Taking it free, taking it
// again on the thread that holds it and letting it go are each inline, one
// atomic operation at most; a thread that finds it held spins a short
// while for it and then sleeps on its word (state 2: someone may sleep, so
// letting go wakes one).
class ModelMutex {
 public:
  void lock() {
    const void* const self = Self();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    uint32_t seen = 0;
    if (!state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) Wait(seen);
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  bool try_lock() {
    const void* const self = Self();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    uint32_t seen = 0;
    if (!state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }
  void unlock() {
    if (--depth_ != 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    if (state_.exchange(0, std::memory_order_release) == 2) WakeOne();
  }

 private:
  // One address for each thread. Only the holder writes owner_, and it
  // clears it before it lets go, so a thread finds its own address there
  // exactly while it holds the lock.
  static const void* Self() {
    static thread_local char tag;
    return &tag;
  }
  // Held by another thread (`seen` is 1 or 2): spins a short bounded while
  // for the word to come free (a hook holds it for a register access),
  // never yielding the processor, then marks that someone sleeps and
  // sleeps until the word is 0, taking it as 2 (others may still sleep).
  void Wait(uint32_t seen);
  void WakeOne();

  std::atomic<uint32_t> state_{0};  // 0 free, 1 held, 2 held with sleepers perhaps
  std::atomic<const void*> owner_{nullptr};
  unsigned depth_ = 0;
};

class Device {
 public:
  Device(std::string name, uint64_t size);
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }
  uint64_t size() const { return file_.size(); }

  // Bus side. The bus has checked that the access lies inside the window.
  void BusRead(Access& access);
  void BusWrite(const Access& access);

  // Test side: the register file, without side effects.
  template <typename T>
  T Peek(uint64_t offset) const {
    std::lock_guard lock(mutex_);
    return Reg<T>(offset);
  }
  template <typename T>
  void Poke(uint64_t offset, T value) {
    std::lock_guard lock(mutex_);
    SetReg<T>(offset, value);
  }

 protected:
  using Hook = std::function<void(Access&)>;

  // A read hook runs after the register file was copied into the access and
  // may change both. A write hook replaces the store: it calls Store() when
  // the register keeps what was written. A hook belongs to the access that
  // starts at its offset.
  void OnRead(uint64_t offset, Hook hook);
  void OnWrite(uint64_t offset, Hook hook);
  // Runs after every bus write, hooked or not (a model's write log).
  void OnAnyWrite(Hook hook);

  void Store(const Access& access);

  template <typename T>
  T Reg(uint64_t offset) const {
    T value;
    std::memcpy(&value, file_.data() + offset, sizeof(T));
    return value;
  }
  template <typename T>
  void SetReg(uint64_t offset, T value) {
    std::memcpy(file_.data() + offset, &value, sizeof(T));
  }

  ModelMutex& mutex() const { return mutex_; }

 private:
  std::string name_;
  std::vector<uint8_t> file_;
  std::unordered_map<uint64_t, Hook> read_hooks_;
  std::unordered_map<uint64_t, Hook> write_hooks_;
  Hook any_write_;
  mutable ModelMutex mutex_;
};

}  // namespace soc
