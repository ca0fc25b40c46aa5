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

  std::recursive_mutex& mutex() const { return mutex_; }

 private:
  std::string name_;
  std::vector<uint8_t> file_;
  std::unordered_map<uint64_t, Hook> read_hooks_;
  std::unordered_map<uint64_t, Hook> write_hooks_;
  Hook any_write_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace soc
