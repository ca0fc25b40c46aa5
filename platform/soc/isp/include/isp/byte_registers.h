// The register map of a scriptable slave model: byte registers at
// addresses (0 for one never set), and a count of requests the slave
// refuses next. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace isp {

class ByteRegisters {
 public:
  void Set(uint32_t address, uint8_t value) {
    std::lock_guard lock(mutex_);
    regs_[address] = value;
  }
  uint8_t Get(uint32_t address) const {
    std::lock_guard lock(mutex_);
    auto it = regs_.find(address);
    return it == regs_.end() ? 0 : it->second;
  }
  // The next `requests` requests are refused.
  void Refuse(unsigned requests) {
    std::lock_guard lock(mutex_);
    refuse_ = requests;
  }
  // Whether this request is one of them (and counts it).
  bool TakeRefusal() {
    std::lock_guard lock(mutex_);
    if (refuse_ == 0) return false;
    --refuse_;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, uint8_t> regs_;
  unsigned refuse_ = 0;
};

}  // namespace isp
