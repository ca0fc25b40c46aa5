// Record of the cache maintenance the firmware asked for.
//
// The host's memory is coherent, so cache operations change nothing here;
// they are recorded instead, so that tests can check that the firmware
// cleaned a buffer before handing it to the host and invalidated it before
// reading what the host wrote. Ranges count in whole 64-byte lines, as the
// core's operations do. The log keeps the newest operations of a long run
// (an image streams without end; a test looks at far fewer).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "soc/access.h"

namespace soc {

struct CacheRecord {
  CacheOp op;
  uint64_t address;  // as given (virtual)
  uint64_t length;
  bool whole;        // set/way over the whole cache; address and length 0
};

class CacheLog {
 public:
  static constexpr uint64_t kLineSize = 64;
  // Past this many records the oldest half is dropped.
  static constexpr size_t kLimit = 8192;

  void Record(const CacheRecord& record);
  std::vector<CacheRecord> Snapshot() const;
  void Clear();

  // Whether the recorded operations, together, wrote back (clean or clean
  // and invalidate) or discarded (invalidate or clean and invalidate) every
  // line of [address, address + length).
  bool Cleaned(uint64_t address, uint64_t length) const;
  bool Invalidated(uint64_t address, uint64_t length) const;

 private:
  bool Covered(bool want_clean, uint64_t address, uint64_t length) const;

  mutable std::mutex mutex_;
  std::vector<CacheRecord> records_;
};

}  // namespace soc
