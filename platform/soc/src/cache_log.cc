/*
 * Keeps a bounded, mutex-guarded history of cache maintenance operations and answers whether some
 * of them covered a byte range. Queries join the recorded line ranges, so adjoining operations can
 * cover a range together.
 */
#include "soc/cache_log.h"

#include <algorithm>

namespace soc {

void CacheLog::Record(const CacheRecord& record) {
  std::lock_guard lock(mutex_);
  if (records_.size() >= kLimit) records_.erase(records_.begin(), records_.begin() + kLimit / 2);
  records_.push_back(record);
}

std::vector<CacheRecord> CacheLog::Snapshot() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void CacheLog::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

bool CacheLog::Cleaned(uint64_t address, uint64_t length) const { return Covered(true, address, length); }

bool CacheLog::Invalidated(uint64_t address, uint64_t length) const {
  return Covered(false, address, length);
}

bool CacheLog::Covered(bool want_clean, uint64_t address, uint64_t length) const {
  std::vector<std::pair<uint64_t, uint64_t>> lines;  // [first, end) in line numbers
  {
    std::lock_guard lock(mutex_);
    for (const CacheRecord& r : records_) {
      bool counts = r.op == CacheOp::kCleanInvalidate ||
                    (want_clean ? r.op == CacheOp::kClean : r.op == CacheOp::kInvalidate);
      if (!counts) continue;
      if (r.whole) return true;
      if (r.length == 0) continue;
      // Widened to whole lines: an operation on one byte counts for the full line that holds it.
      lines.emplace_back(r.address / kLineSize, (r.address + r.length - 1) / kLineSize + 1);
    }
  }
  if (length == 0) return true;
  std::sort(lines.begin(), lines.end());
  uint64_t need = address / kLineSize;
  const uint64_t end = (address + length - 1) / kLineSize + 1;
  for (const auto& [first, last] : lines) {
    if (first > need) break;
    need = std::max(need, last);
    if (need >= end) return true;
  }
  return false;
}

}  // namespace soc
