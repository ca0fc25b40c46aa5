// A window of the ISP's 32-bit registers: the register file keeps what the
// firmware writes (a read-modify-write reads back what it stored), and every
// write lands in a write log shared by all the ISP's windows, with its bus
// address and the virtual time it was made at, while the log keeps writes
// (the tests' rigs read it; an image, which streams without end, keeps
// none). Models of the ISP's blocks derive from it and hook the registers
// that do something.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "soc/device.h"

namespace isp {

struct RegisterWrite {
  uint64_t address = 0;  // on the bus
  uint64_t value = 0;
  unsigned size = 0;
  uint64_t time = 0;  // the core's counter
  std::string block;
};

// Writes in the order they were made; any thread.
class WriteLog {
 public:
  // Whether writes are kept (from the start they are); a log that keeps
  // none takes nothing more, and keeps what it holds.
  void Keep(bool keep) { keep_.store(keep, std::memory_order_relaxed); }
  bool keeps() const { return keep_.load(std::memory_order_relaxed); }
  void Add(RegisterWrite write);
  std::vector<RegisterWrite> Entries() const;
  // Writes made to [base, base + size) since the log was cleared.
  std::vector<RegisterWrite> Within(uint64_t base, uint64_t size) const;
  size_t Size() const;
  void Clear();

 private:
  std::atomic<bool> keep_{true};
  mutable std::mutex mutex_;
  std::vector<RegisterWrite> entries_;
};

class RegisterBlock : public soc::Device {
 public:
  using Clock = std::function<uint64_t()>;

  // `base` is where the block sits on the bus (the log's addresses).
  RegisterBlock(std::string name, uint64_t base, uint64_t size, WriteLog* log = nullptr, Clock clock = {});
  ~RegisterBlock() override;

  uint64_t base() const { return base_; }
  void SetLog(WriteLog* log, Clock clock);

 protected:
  uint64_t Now() const { return clock_ ? clock_() : 0; }

 private:
  uint64_t base_;
  WriteLog* log_;
  Clock clock_;
};

}  // namespace isp
