// The capture filter's command sorting and its command queues.
//
// Every capture command is one of four kinds: carried out at once in the
// filter's task, queued for the main state machine (which runs it between
// frames), refused (no effect in this filter, -1) or accepted without any
// effect. `CICCmdKindOf` says which.
//
// A queued command is copied into one of the twelve records of the
// command pool and handed to the main machine, which puts it in the run
// queue (apply-now flag set: run at the next frame boundary) or in the
// held queue (flag clear: run after the next trigger, id 0). Both queues
// hold eight records. A command whose sender waits for its handler (the
// streaming mode and the capture preparation) keeps its sender's record as
// a token; whatever becomes of the command (run, refused by the machine,
// no room in a queue, queues flushed) the record goes back to the pool
// through `Return`, which acknowledges a token still held, so no sender
// is left waiting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yomble/rtxc/message.h"

enum class eICCmdKind : uint8_t {
  kImmediate,  // carried out at once
  kQueued,     // run by the main machine between frames
  kRejected,   // no effect here: the record goes back, -1
  kNoEffect,   // accepted, nothing done, 0
};

// The kind of a command id (ids above 214 and below 2 other than 0 and 1
// are rejected).
eICCmdKind CICCmdKindOf(uint64_t id);

// Whether the sender of a queued id waits until its handler ran.
bool CICCmdWaitsForHandler(uint64_t id);

class CICCommandQueue {
 public:
  static constexpr size_t kRecords = 12, kDepth = 8, kArgBytes = 160;
  using tHandler = void (*)(void* filter, uint64_t id, uint64_t length, void const* args);

  // One record of the pool.
  struct sRecord {
    uint32_t kind = 0;  // 0: a command
    uint64_t id = 0;
    uint64_t length = 0;
    uint8_t args[kArgBytes] = {};
    tHandler handler = nullptr;
    bool applyNow = false;
    // The waiting sender's record, acknowledged when this record goes
    // back to the pool.
    sCIOObjectCmd* token = nullptr;
  };

  CICCommandQueue();

  // A free record with the command's copy: null when the pool is empty or
  // the arguments do not fit the record (nothing is taken then).
  sRecord* Take(uint64_t id, void const* args, uint64_t length, bool applyNow);
  // The record back to the pool; a token it still holds is acknowledged.
  // A record that is not the pool's, or already free, is ignored.
  void Return(sRecord* record);
  // Into the run queue (apply-now) or the held queue: 0, or -1 when that
  // queue is full (the record is left to the caller).
  int Queue(sRecord* record);
  // The held queue moved into the run queue in order, leaving `keep`
  // places of the run queue free; a record the run queue has no room for
  // goes back to the pool. 0, or -1 when one did not fit.
  int MoveHeld(size_t keep = 0);
  // Runs the run queue's head with `filter`, then returns its record:
  // false when the run queue is empty.
  bool RunOne(void* filter);
  // Runs every record of the run queue in order (also those that the
  // handlers queue meanwhile); the number run.
  size_t RunAll(void* filter);
  // Both queues emptied without running (their records back, tokens
  // acknowledged).
  void Flush();

  // The record whose handler runs (null outside a handler): a handler that
  // answers later takes its token from it.
  sRecord* Running() const { return running; }

  size_t Free() const { return freeCount; }
  size_t RunCount() const { return run.count; }
  size_t HeldCount() const { return held.count; }
  // Whether the record belongs to the pool and is taken.
  bool Taken(sRecord const* record) const;

 private:
  struct sRing {
    sRecord* slots[kDepth] = {};
    size_t head = 0, count = 0;
    bool Put(sRecord* r);
    sRecord* Get();
  };
  sRecord records[kRecords];
  bool taken[kRecords] = {};
  size_t freeCount = kRecords;
  sRing run, held;
  sRecord* running = nullptr;
};
