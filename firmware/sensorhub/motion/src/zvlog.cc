// The motion binary log (motion/zvlog.h).
#include "motion/zvlog.h"

namespace {

// The shared state of this log: writers advance writeIndex, the drain advances readIndex, and
// equal indices mean that nothing is waiting.
ZVLogRing g_log;

void SetUp() {
  g_log.lock = 0;
  g_log.drain = nullptr;
  g_log.writeIndex = 0;
  g_log.readIndex = 0;
  g_log.overflow = 0;
  g_log.discardPending = 0;
  g_log.currentLevel = 1;
  std::memset(g_log.ring, 0xFF, sizeof g_log.ring);
}

void Ready() { _nbrk_once_run(&g_log.once, &SetUp); }

void PutU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

void SendBatch(ZVLogBatch* batch, ZVLogSink* sink) {
  PutU16(batch->bytes + 2, batch->count);
  PutU32(batch->bytes + 4, g_log.batchSequence++);
  // Words beyond the count are not the host's: they go out as zeros.
  std::memset(batch->bytes + 8 + 4 * batch->count, 0, 4 * (ZVL_BATCH_WORDS - batch->count));
  sink->sendLogBatch(batch->bytes, ZVL_BATCH_BYTES);
}

}  // namespace

ZVLogRing& zvl_log_ring() {
  Ready();
  return g_log;
}

// The assignment replaces `once` as well, so the next Ready() runs SetUp again.
void zvl_log_reset() { g_log = ZVLogRing{}; }

// Returns with the lock still held, on the discard path too. The caller fills n words and must
// then call zvl_log_commit, which unlocks, so a drain can't see a half-written record.
uint32_t* zvl_log_alloc(uint32_t n, int level) {
  Ready();
  NBRK_lock_lock(&g_log.lock);
  // Levels below 2 pass whatever the setting. With currentLevel 1, a level 2 record goes to
  // scratch and leaves the ring untouched.
  if (level >= 2 && g_log.currentLevel < level) {
    g_log.discardPending = 1;
    return g_log.scratch;
  }
  uint32_t start = g_log.writeIndex;
  // One extra word closes the record: with n = 3 at word 100, the payload is 100 to 102, the
  // closing word is 103 and end is 104.
  uint32_t end = start + n + 1;
  if (end > ZVL_RING_WORDS - 1) {
    // The record would reach past word 510: the tail becomes filler and
    // the record starts again at word 0.
    if (g_log.readIndex - 1 >= start) g_log.overflow = 1;
    for (uint32_t i = start; i < ZVL_RING_WORDS; ++i) g_log.ring[i] = kZvlFillerWord;
    start = 0;
    end = n + 1;
  }
  // The new record runs over the reader. Moving readIndex to end makes it equal writeIndex, so the
  // waiting backlog is given up as a whole. readIndex == end counts too, because a full ring would
  // otherwise look empty.
  if (start < g_log.readIndex && g_log.readIndex <= end) {
    g_log.overflow = 1;
    g_log.readIndex = end;
  }
  g_log.writeIndex = end;
  g_log.ring[end - 1] = n << 24;
  return &g_log.ring[start];
}

void zvl_log_commit(ZvlFormat format) {
  Ready();
  if (g_log.discardPending != 0) {
    g_log.discardPending = 0;
  } else {
    // alloc left n in the top 8 bits and the offset fills the low 24: n = 3 with offset 0x1234
    // gives 0x03001234.
    g_log.ring[g_log.writeIndex - 1] |= zvl_format_offset(format) & 0xFFFFFF;
    if (g_log.drain != nullptr) NBRK_workloop_signal_event_source(g_log.drain);
  }
  NBRK_lock_unlock(&g_log.lock);
}

void zvl_log_set_level(int8_t level) {
  Ready();
  NBRK_lock_lock(&g_log.lock);
  g_log.currentLevel = level;
  NBRK_lock_unlock(&g_log.lock);
}

void zvl_log_set_drain(nbrk_event_source* source) {
  Ready();
  NBRK_lock_lock(&g_log.lock);
  g_log.drain = source;
  NBRK_lock_unlock(&g_log.lock);
}

void zvl_batch_append(ZVLogBatch* batch, ZVLogSink* sink, const uint32_t* words, uint32_t n) {
  while (n > 0) {
    const uint32_t room = ZVL_BATCH_WORDS - batch->count;
    const uint32_t take = n < room ? n : room;
    std::memcpy(batch->bytes + 8 + 4 * batch->count, words, 4 * take);
    batch->count = static_cast<uint16_t>(batch->count + take);
    words += take;
    n -= take;
    if (batch->count == ZVL_BATCH_WORDS) {
      SendBatch(batch, sink);
      batch->count = 0;
      // Clearing the flags here means a loss is marked only in the first batch of a drain.
      batch->bytes[1] = 0;
    }
  }
}

uint32_t zvl_log_drain(ZVLogSink* sink) {
  if (!sink->logStreaming()) return 0;
  Ready();
  NBRK_lock_lock(&g_log.lock);
  ZVLogBatch batch{};
  batch.bytes[0] = ZVL_BATCH_TYPE;
  if (g_log.overflow != 0) batch.bytes[1] |= ZVL_BATCH_LOST;
  // With the setting at -1 nothing is sent, but the indices below still meet, so the backlog is
  // dropped.
  const bool off = sink->logLevelSetting() == -1;
  const bool pending = g_log.readIndex != g_log.writeIndex;
  if (!off && pending) {
    uint32_t from = g_log.readIndex;
    // The waiting words wrap: from 480 with writeIndex 20, words 480 to the ring's end go first,
    // then 0 to 19.
    if (from > g_log.writeIndex) {
      zvl_batch_append(&batch, sink, &g_log.ring[from], ZVL_RING_WORDS - from);
      from = 0;
    }
    zvl_batch_append(&batch, sink, &g_log.ring[from], g_log.writeIndex - from);
    // This last batch goes out even with a count of 0, when the words exactly filled the batches
    // before it, so the drain still ends with the flag.
    batch.bytes[1] |= ZVL_BATCH_LAST;
    SendBatch(&batch, sink);
  }
  // A loss that left nothing to send is told by the next drain that sends.
  if (off || pending) g_log.overflow = 0;
  g_log.readIndex = g_log.writeIndex;
  NBRK_lock_unlock(&g_log.lock);
  return 0;
}
