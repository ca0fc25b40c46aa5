// A time-stamped ring of records: appended in time order, read through the
// newest min(count, limit) of them, so the margin of slots between the
// readable window and the writer is never read while it is overwritten.
// Each record carries its time stamp as a u64 at byte `TsOffset` (its
// second 8-byte word unless said otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bsp/heap.h"

template <typename T, unsigned TsOffset = 8>
class CHistoryRing {
 public:
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                "records are plain data, zeroed in the system's heap");
  // The ring and its records come from the system's heap, like the
  // services that hold them; a ring whose records found no room stays
  // empty and takes nothing.
  static void* operator new(std::size_t size) noexcept { return _yombleMalloc(size); }
  static void operator delete(void* p) { _yombleFree(p); }

  CHistoryRing(uint32_t capacity_, uint32_t margin)
      : storage(static_cast<T*>(_yombleCalloc(capacity_ > 2 ? capacity_ : 3, sizeof(T)))),
        capacity(storage ? (capacity_ > 2 ? capacity_ : 3) : 0) {
    limit = capacity > margin + 1 ? capacity - margin - 1 : 1;
  }
  ~CHistoryRing() { _yombleFree(storage); }
  CHistoryRing(CHistoryRing const&) = delete;
  CHistoryRing& operator=(CHistoryRing const&) = delete;

  static uint64_t TimeStamp(T const& e) {
    uint64_t ts;
    std::memcpy(&ts, reinterpret_cast<uint8_t const*>(&e) + TsOffset, 8);
    return ts;
  }
  void Append(T const& e) {
    if (!storage) return;
    storage[writeIndex % capacity] = e;
    ++writeIndex;
    if (count < capacity - 2) ++count;
  }
  void Reset() { writeIndex = count = 0; }
  uint64_t Readable() const { return count < limit ? count : limit; }
  bool Empty() const { return count == 0; }
  uint64_t WriteIndex() const { return writeIndex; }
  // The record at `index` when it lies in the readable window, else null.
  T const* At(uint64_t index) const {
    uint64_t const n = Readable();
    return index < writeIndex && index >= writeIndex - n ? &storage[index % capacity] : nullptr;
  }
  T const* Newest() const { return count ? &storage[(writeIndex - 1) % capacity] : nullptr; }

  // 0 with the records at or around `ts` (lower = upper on an exact hit;
  // ts 0 is the newest), or -1. `beyondNewest` in: whether a time stamp past
  // the newest may be answered with the newest (upper 0); out: whether it was.
  int GetIndexByTs(uint64_t ts, uint64_t& lower, uint64_t& upper, bool& beyondNewest) const {
    uint64_t const n = Readable();
    if (n == 0) return -1;
    uint64_t const oldest = writeIndex - n, newest = writeIndex - 1;
    auto const tsOf = [&](uint64_t i) { return TimeStamp(storage[i % capacity]); };
    auto const hit = [&](uint64_t i) {
      lower = upper = i;
      beyondNewest = false;
      return 0;
    };
    auto const beyond = [&] {
      if (!beyondNewest) return -1;
      lower = newest;
      upper = 0;
      beyondNewest = true;
      return 0;
    };
    if (ts == 0) return hit(newest);
    // Among records of one time stamp the oldest answers.
    if (tsOf(oldest) == ts) return hit(oldest);
    if (n == 1) return tsOf(newest) < ts ? beyond() : -1;
    if (tsOf(newest) == ts) return hit(newest);
    if (tsOf(oldest) > ts) return -1;
    if (tsOf(newest) < ts) return beyond();
    uint64_t lo = oldest, hi = newest;
    while (hi - lo > 1) {
      uint64_t const mid = lo + (hi - lo) / 2;
      if (tsOf(mid) == ts) return hit(mid);
      (tsOf(mid) < ts ? lo : hi) = mid;
    }
    lower = lo;
    upper = hi;
    beyondNewest = false;
    return 0;
  }

 private:
  T* storage;
  uint64_t writeIndex = 0;
  uint32_t count = 0, capacity, limit;
};
