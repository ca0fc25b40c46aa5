// The motion library's binary log: a record is its argument words and one
// header word {N << 24 | format offset}, never formatted text. Records go
// into one 512-word ring; a drain on the motion run loop copies committed
// records into 72-byte batches that the motion service sends to the host.
//
// Argument words: every conversion takes one word, except those with the
// length modifiers ll, l or z, which take two (low word first); floating
// conversions carry a single-precision value; narrow integers are widened.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "motion/zvlog_formats.h"
#include "nimbra/thread.h"
#include "nimbra/workloop.h"

inline constexpr uint32_t ZVL_RING_WORDS = 512;
// A record's argument words are at most this many at every writer: a
// refused record's words land in a scratch area of this size.
inline constexpr uint32_t ZVL_MAX_ARGUMENT_WORDS = 16;
inline constexpr uint32_t ZVL_BATCH_BYTES = 72;
inline constexpr uint32_t ZVL_BATCH_WORDS = 16;
inline constexpr uint8_t ZVL_BATCH_TYPE = 2;
inline constexpr uint8_t ZVL_BATCH_LAST = 1u << 0;
inline constexpr uint8_t ZVL_BATCH_LOST = 1u << 1;

struct ZVLogRing {
  nbrk_once once;
  nbrk_lock lock;
  nbrk_event_source* drain;  // signalled after each commit, once registered
  uint32_t writeIndex;
  uint32_t readIndex;
  uint8_t overflow;
  uint8_t discardPending;
  int8_t currentLevel;
  uint32_t ring[ZVL_RING_WORDS];
  uint32_t scratch[ZVL_MAX_ARGUMENT_WORDS];
  uint32_t batchSequence;
};

// The image's ring (for tests and the drain).
ZVLogRing& zvl_log_ring();
// Back to the state at load (tests that boot the kernel again).
void zvl_log_reset();

// Reserves n (<= 16) argument words and returns where to write them, with
// the log lock held until zvl_log_commit. A record above the current level
// is refused: its words go to the scratch area and cost no ring space.
uint32_t* zvl_log_alloc(uint32_t n, int level = 1);
void zvl_log_commit(ZvlFormat format);
void zvl_log_set_level(int8_t level);
// Installs the drain's event source under the lock (null: none).
void zvl_log_set_drain(nbrk_event_source* source);

// What the drain needs of the motion service.
class ZVLogSink {
 public:
  virtual bool logStreaming() = 0;
  // The last configuration's log level (-1: the pending words are dropped).
  virtual int8_t logLevelSetting() = 0;
  virtual void sendLogBatch(const uint8_t* batch, uint32_t length) = 0;

 protected:
  ~ZVLogSink() = default;
};

struct ZVLogBatch {
  uint8_t bytes[ZVL_BATCH_BYTES];
  uint16_t count;
};

// Appends words to the batch, sending each full one (flags then cleared,
// so the lost flag stands in the first batch of a drain only).
void zvl_batch_append(ZVLogBatch* batch, ZVLogSink* sink, const uint32_t* words, uint32_t n);
// The drain action: returns 0.
uint32_t zvl_log_drain(ZVLogSink* sink);

// The writers: each argument becomes its words, then the record commits.
namespace zvl_detail {

template <typename T>
constexpr uint32_t WordsOf() {
  if constexpr (std::is_floating_point_v<T>) {
    return 1;
  } else if constexpr (std::is_pointer_v<T>) {
    return 1;
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "log arguments are numbers or pointers");
    return sizeof(T) > 4 ? 2 : 1;
  }
}

template <typename T>
uint32_t* Store(uint32_t* out, T v) {
  if constexpr (std::is_floating_point_v<T>) {
    const float f = static_cast<float>(v);
    std::memcpy(out, &f, 4);
    return out + 1;
  } else if constexpr (std::is_pointer_v<T>) {
    *out = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v));
    return out + 1;
  } else if constexpr (sizeof(T) > 4) {
    const uint64_t u = static_cast<uint64_t>(v);
    out[0] = static_cast<uint32_t>(u);
    out[1] = static_cast<uint32_t>(u >> 32);
    return out + 2;
  } else {
    *out = static_cast<uint32_t>(static_cast<int64_t>(v));
    return out + 1;
  }
}

}  // namespace zvl_detail

template <typename... Args>
void zvl_log(int level, ZvlFormat format, Args... args) {
  constexpr uint32_t n = (0u + ... + zvl_detail::WordsOf<Args>());
  static_assert(n <= ZVL_MAX_ARGUMENT_WORDS, "a record has at most 16 argument words");
  uint32_t* out = zvl_log_alloc(n, level);
  ((out = zvl_detail::Store(out, args)), ...);
  (void)out;
  zvl_log_commit(format);
}
