/*
 * Turns one-bit flags into a bitmap of marked cells, three flag buffers to a group. A producer
 * takes a queue entry with TryGetEmptyCbp0FlagBufFromQueue, fills it, then publishes it with
 * GetEmptyCbp0FlagBufFromQueueDone. StaticAreaQpServe drains the queue, adds the flags into the
 * grid's two-bit counters and, on the third buffer, has CalculateLowerMbQpFlag mark cells by their
 * neighbours' counters.
 */
#include "videoencoder/static_area.h"

#include "soc/access.h"

namespace davev_common {
namespace {

// Moves bit i to bit 2i, so a flag becomes a two-bit counter of 0 or 1: 0x05 gives 0x11.
uint64_t Spread(uint32_t byte) {
  uint64_t r = 0;
  for (uint32_t i = 0; i < 8; ++i)
    if (byte & (1u << i)) r |= uint64_t(1) << (2 * i);
  return r;
}

// Codec 0 rounds up when grouped, so 5 rows give 3. Other codecs go by picture size, not
// grouping2x2, and round down.
uint32_t CountRows(const StaticAreaGrid& g) {
  if (g.codec == 0) return g.grouping2x2 ? (g.rows + 1) / 2 : g.rows;
  return (g.widthPixels > 1920 || g.heightPixels > 1088) ? g.rows / 2 : g.rows;
}

// A word holds 32 counters, lowest bits first: x = 33 is bits 2 and 3 of the row's second word.
uint32_t Counter(const StaticAreaGrid& g, uint32_t x, uint32_t y) {
  const uint64_t w = g.counts[uint64_t(y) * g.countWordsPerRow + x / 32];
  return uint32_t(w >> (2 * (x % 32))) & 3;
}

}  // namespace

void InitCbp0FlagBufQueue(CavlcCbp0FlagBufQueue* q, uint32_t* buffers) {
  q->write = 0;
  q->read = 4;
  for (uint32_t k = 0; k < kCbp0QueueEntries; ++k) q->entries[k] = {0, 0, buffers ? buffers + kCbp0FlagBufWords * k : nullptr};
}

Cbp0FlagBufEntry* TryGetEmptyCbp0FlagBufFromQueue(CavlcCbp0FlagBufQueue* q) {
  // write meeting read means full. Nothing advances here, so a second call before the Done call
  // returns the same entry.
  if (q->write == q->read || q->write >= kCbp0QueueEntries) return nullptr;
  return &q->entries[q->write];
}

int GetEmptyCbp0FlagBufFromQueueDone(CavlcCbp0FlagBufQueue* q) {
  if (q->write == q->read) return -1;
  q->write = (q->write + 1) % kCbp0QueueEntries;
  return 0;
}

bool AccumulateCbp0Cnts(StaticAreaGrid* g, const uint32_t* flags, uint32_t accumulate) {
  const uint64_t n = uint64_t(g->countWordsPerRow) * CountRows(*g);
  if (n < 1) return true;
  if (!g->counts || !flags || n > g->countCapacity || n > kCbp0FlagBufWords) return false;
  for (uint64_t k = 0; k < n; ++k) {
    const uint32_t f = flags[k];
    const uint64_t v = Spread(f & 0xFF) | Spread((f >> 8) & 0xFF) << 16 | Spread((f >> 16) & 0xFF) << 32 |
                       Spread(f >> 24) << 48;
    // Three buffers bring a counter to 3 at most; a fourth could carry into its neighbour. A zero
    // accumulate overwrites, which discards the previous group's counts.
    g->counts[k] = accumulate ? g->counts[k] + v : v;
  }
  return true;
}

bool CalculateLowerMbQpFlag(StaticAreaGrid* g) {
  uint32_t C = g->columns, R = g->rows;
  bool zeroRow = false;
  if (g->grouping2x2) {
    if (g->codec == 0) {
      C = (C + 1) / 2;
      R = (R + 1) / 2;
    } else {
      // Halving rounds down here, so an odd last row gets a row of zero words appended after the
      // marks.
      zeroRow = (R & 1) != 0;
      C /= 2;
      R /= 2;
    }
  }
  const bool mode2 = g->mode == 2;
  const uint32_t level = mode2 ? 2 : g->level;
  if (level < 1 || level > 3) return false;
  uint32_t* out = mode2 ? g->marksMode2 : g->marks;
  const uint32_t wordsPerRow = (C + 31) / 32;
  const uint64_t words = uint64_t(wordsPerRow) * (R + (zeroRow ? 1 : 0));
  if (!out || !g->counts || words > g->marksCapacity || (C + 31) / 32 > g->countWordsPerRow ||
      uint64_t(g->countWordsPerRow) * R > g->countCapacity)
    return false;
  uint32_t marks = 0, mbs = 0;
  const bool oddW = (g->columns & 1) != 0, oddH = (g->rows & 1) != 0;
  uint64_t k = 0;
  for (uint32_t y = 0; y < R; ++y) {
    for (uint32_t w = 0; w < wordsPerRow; ++w) {
      uint32_t word = 0;
      for (uint32_t b = 0; b < 32 && w * 32 + b < C; ++b) {
        const uint32_t x = w * 32 + b;
        uint32_t reached = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (!dx && !dy) continue;
            const int nx = int(x) + dx, ny = int(y) + dy;
            if (nx < 0 || ny < 0 || nx >= int(C) || ny >= int(R)) continue;
            if (Counter(*g, uint32_t(nx), uint32_t(ny)) >= level) ++reached;
          }
        const uint32_t borders = (x == 0 || x + 1 == C ? 1 : 0) + (y == 0 || y + 1 == R ? 1 : 0);
        // In a grid at least two cells each way, a corner has 3 neighbours, an edge cell 5 and an
        // inner cell 8, hence the falling thresholds.
        const uint32_t need = borders == 2 ? 1 : borders == 1 ? 2 : 4;
        if (reached >= need) {
          word |= 1u << b;
          ++marks;
          if (g->grouping2x2) {
            // Macroblocks of the cell: fewer in a last column or row that
            // covers an odd width or height.
            const bool lastCol = oddW && x + 1 == C, lastRow = oddH && y + 1 == R;
            mbs += lastCol && lastRow ? 1 : (lastCol || lastRow) ? 2 : 4;
          }
        }
      }
      out[k++] = word;
    }
  }
  if (zeroRow)
    for (uint32_t w = 0; w < wordsPerRow; ++w) out[k++] = 0;
  const uint32_t count = g->grouping2x2 ? mbs : marks;
  if (mode2) {
    g->markedMode2 = count;
  } else {
    g->marked = count;
    if (g->window) {
      const uint64_t base = g->window + (g->codec == 0 ? kStaticMarksH264 : kStaticMarksHevc);
      for (uint64_t i = 0; i < k; ++i) soc::Write32(base + 4 * i, out[i]);
    }
  }
  return true;
}

uint32_t StaticAreaQpServe(StaticAreaQpState* s, CavlcCbp0FlagBufQueue* q, StaticAreaGrid* g) {
  uint32_t done = 0;
  for (;;) {
    const uint32_t next = (q->read + 1) % kCbp0QueueEntries;
    if (next == q->write) return done;
    const Cbp0FlagBufEntry& e = q->entries[next];
    // A first buffer restarts the group even when the one before it had not reached three buffers.
    if (e.first & 1) {
      s->groupTag = e.tag;
      s->taken = 0;
      s->resultsReady = false;
      AccumulateCbp0Cnts(g, e.buffer, 0);
    } else if (s->taken <= 2) {
      AccumulateCbp0Cnts(g, e.buffer, s->taken);
    } else {
      // A buffer after the group's result and before the next group's
      // first: dropped, so that the queue does not stall on it.
      q->read = next;
      continue;
    }
    // This releases the entry consumed before this one; the current entry stays out of the
    // producer's reach until read moves again.
    q->read = next;
    if (++s->taken == 3) {
      s->taken = 4;
      CalculateLowerMbQpFlag(g);
      // tag changes only on completion, while groupTag already follows the group being gathered.
      s->tag = s->groupTag;
      s->resultsReady = true;
      ++s->doneSignals;
      ++done;
    }
  }
}

}  // namespace davev_common
