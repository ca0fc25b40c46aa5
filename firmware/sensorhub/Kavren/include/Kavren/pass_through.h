// A queue of short messages handed from another service's context to a
// run loop: the touch-wake and wireless-charging bridges relay the chip's
// pass-through channel through one each way. A message of at most 16 bytes
// is copied in under the queue's lock and delivered, in order, by the run
// loop's event source.
#pragma once

#include <cstdint>
#include <cstring>

#include "Kavren/RunLoop.h"
#include "Kavren/hubutil.h"
#include "Kavren/status.h"

inline constexpr uint32_t KAVREN_PASS_THROUGH_BYTES = 16;
inline constexpr uint32_t KAVREN_PASS_THROUGH_DEPTH = 8;
inline constexpr uint32_t KAVREN_PASS_THROUGH_TOO_LONG = 0xE00002E8;

class PassThroughQueue {
 public:
  using Deliver = void (*)(void* context, const uint8_t* data, uint32_t length);

  void init(RunLoop* loop, Deliver deliver, void* context) {
    NBRK_lock_init(&lock_);
    deliver_ = deliver;
    context_ = context;
    RunLoopEventSource::initWithCallback(&source_, &Run, this);
    RunLoop::addEventSource(loop, &source_.base);
    ready_ = 1;
  }

  // KAVREN_OK when queued; 0xE00002E8 for more than 16 bytes; KAVREN_ERROR
  // when the queue is full or not started; KAVREN_BAD_ARGUMENT for no data.
  uint32_t push(const void* data, uint64_t length) {
    if (data == nullptr || length == 0) return KAVREN_BAD_ARGUMENT;
    if (length > KAVREN_PASS_THROUGH_BYTES) return KAVREN_PASS_THROUGH_TOO_LONG;
    {
      KavrenLocked hold(&lock_);
      if (!ready_ || count_ == KAVREN_PASS_THROUGH_DEPTH) return KAVREN_ERROR;
      Entry& e = entries_[(head_ + count_) % KAVREN_PASS_THROUGH_DEPTH];
      std::memcpy(e.data, data, length);
      e.length = uint8_t(length);
      ++count_;
    }
    RunLoopEventSource::signal(&source_);
    return KAVREN_OK;
  }

  uint32_t size() {
    KavrenLocked hold(&lock_);
    return count_;
  }

  // Every message queued, each copied out of the lock before delivery
  // (the run loop's action).
  void drain() {
    PassThroughQueue* q = this;
    for (;;) {
      Entry e;
      {
        KavrenLocked hold(&q->lock_);
        if (q->count_ == 0) return;
        e = q->entries_[q->head_];
        q->head_ = (q->head_ + 1) % KAVREN_PASS_THROUGH_DEPTH;
        --q->count_;
      }
      if (q->deliver_ != nullptr) q->deliver_(q->context_, e.data, e.length);
    }
  }

 private:
  static void Run(void* self, RunLoopEventSource*) { static_cast<PassThroughQueue*>(self)->drain(); }

  struct Entry {
    uint8_t data[KAVREN_PASS_THROUGH_BYTES];
    uint8_t length;
  };

  nbrk_lock lock_{};
  RunLoopEventSource source_{};
  Deliver deliver_ = nullptr;
  void* context_ = nullptr;
  Entry entries_[KAVREN_PASS_THROUGH_DEPTH] = {};
  uint32_t head_ = 0, count_ = 0;
  uint8_t ready_ = 0;
};
