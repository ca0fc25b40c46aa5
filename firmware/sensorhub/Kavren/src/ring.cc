// Shared-memory rings (Kavren/ring.h).
#include "Kavren/ring.h"

#include <cstring>

namespace {

constexpr const char* kFile = "iop_ringbuffer";

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint64_t RoundUp(uint64_t v, uint32_t cell) { return (v + cell - 1) / cell * cell; }

void Invalidate(kavren_ring* r, const void* at, uint64_t n) {
  if (r->ops != nullptr && r->ops->invalidate != nullptr) r->ops->invalidate(r->owner, at, n);
}
void Clean(kavren_ring* r, const void* at, uint64_t n) {
  if (r->ops != nullptr && r->ops->clean != nullptr) r->ops->clean(r->owner, at, n);
}
void Barrier(kavren_ring* r) {
  if (r->ops != nullptr && r->ops->barrier != nullptr) r->ops->barrier(r->owner);
}
void Notify(kavren_ring* r, uint32_t value) {
  r->pending = false;
  r->counter = 0;
  if (r->ops != nullptr && r->ops->notify != nullptr) r->ops->notify(r->owner, value);
}
bool Corrupt(kavren_ring* r, int line) {
  if (r->ops != nullptr && r->ops->corrupt != nullptr) r->ops->corrupt(r->owner, kFile, line);
  return false;
}

// The control block: the capacity must still be the one laid out, the
// indices inside it.
bool ReadControl(kavren_ring* r, uint32_t* read, uint32_t* write, int line) {
  Invalidate(r, r->region, kavren_ring_data_offset(r->cell));
  const uint32_t c = Load32(r->region);
  *read = Load32(r->region + kavren_ring_read_offset(r->cell));
  *write = Load32(r->region + kavren_ring_write_offset(r->cell));
  if (c == 0 || c != r->capacity) return Corrupt(r, line);
  if (*read >= r->capacity) return Corrupt(r, line + 1);
  if (*write >= r->capacity) return Corrupt(r, line + 2);
  return true;
}

void WriteHeader(const kavren_ring* r, uint8_t* at, uint32_t length, uint32_t connection, uint32_t extra) {
  if (r->format6) {
    Store32(at, length);
    Store32(at + 4, connection);
    Store32(at + 8, extra);
    Store32(at + 12, KAVREN_RING_MARKER);
  } else {
    Store32(at, KAVREN_RING_MARKER);
    Store32(at + 4, length);
    Store32(at + 8, connection);
    Store32(at + 12, extra);
  }
}

void ReadHeader(const kavren_ring* r, const uint8_t* at, uint32_t* length, uint32_t* connection, uint32_t* extra) {
  const uint32_t base = r->format6 ? 0 : 4;
  *length = Load32(at + base);
  *connection = Load32(at + base + 4);
  *extra = Load32(at + base + 8);
}

}  // namespace

uint32_t kavren_ring_read_offset(uint32_t cell) { return cell >= 8 ? cell : 8; }
uint32_t kavren_ring_write_offset(uint32_t cell) { return kavren_ring_read_offset(cell) + cell; }
uint32_t kavren_ring_data_offset(uint32_t cell) { return kavren_ring_write_offset(cell) + cell; }

bool kavren_ring_init(kavren_ring* ring, void* owner, const kavren_ring_ops* ops, void* region, uint64_t size,
                      bool create, uint32_t cell, bool format6) {
  *ring = kavren_ring{};
  if (region == nullptr || (cell != 4 && cell != 64)) return false;
  const uint32_t d = kavren_ring_data_offset(cell);
  // The data area holds at least one header cell and is a whole number of
  // cells; its size fits the 32-bit capacity word.
  if (size < uint64_t{d} + RoundUp(KAVREN_RING_HEADER, cell) || size % cell != 0 || size > 0xFFFFFFFFull) return false;
  ring->region = static_cast<uint8_t*>(region);
  ring->size = size;
  ring->owner = owner;
  ring->ops = ops;
  ring->cell = cell;
  ring->capacity = static_cast<uint32_t>(size - d);
  ring->format6 = format6;
  ring->batch = 0;
  if (create) {
    std::memset(ring->region, 0, size);
    Store32(ring->region, ring->capacity);
    Store32(ring->region + 4, format6 ? KAVREN_RING_FORMAT6 : KAVREN_RING_FORMAT7);
  } else {
    Invalidate(ring, ring->region, d);
    if (Load32(ring->region) != ring->capacity ||
        Load32(ring->region + 4) != (format6 ? KAVREN_RING_FORMAT6 : KAVREN_RING_FORMAT7) ||
        Load32(ring->region + kavren_ring_read_offset(cell)) >= ring->capacity ||
        Load32(ring->region + kavren_ring_write_offset(cell)) >= ring->capacity) {
      *ring = kavren_ring{};
      return false;
    }
  }
  ring->cached_index = Load32(ring->region + kavren_ring_read_offset(cell));
  Clean(ring, ring->region, d);
  return true;
}

namespace {

// Where an entry of e bytes goes with the reader at r and the writer at w
// (at 0 when it does not fit before the end), and where it ends; false
// when the ring has no room for it (a push never makes the write index
// equal to the read index).
bool Place(uint64_t c, uint32_t r, uint64_t w, uint64_t e, uint64_t* x, uint64_t* v) {
  *x = (r != 0 && c < w + e && w >= r) ? 0 : w;
  *v = *x + e;
  return !((*v >= r || *v > c) && (*x < r || (*v >= c && (r == 0 || *v != c))));
}

}  // namespace

bool kavren_ring_push(kavren_ring* ring, uint32_t connection, uint32_t extra, const kavren_iovec* buffers,
                      uint32_t count, uint32_t reserve) {
  if (ring->region == nullptr || count > KAVREN_RING_MAX_BUFFERS) return false;
  const uint64_t length = KAVREN_iovec_total(buffers, count);
  const uint64_t e = RoundUp(length + KAVREN_RING_HEADER, ring->cell);
  const uint64_t c = ring->capacity;
  if (length > 0xFFFFFFFFull || e > c) return false;
  uint32_t r, w;
  if (!ReadControl(ring, &r, &w, 553)) return false;
  uint64_t x, v;
  if (!Place(c, r, w, e, &x, &v)) return false;
  // The room kept behind this entry must still take an entry of that size.
  uint64_t rx, rv;
  if (reserve != 0 && !Place(c, r, v == c ? 0 : v, RoundUp(reserve, ring->cell), &rx, &rv)) return false;
  uint8_t* data = ring->region + kavren_ring_data_offset(ring->cell);
  WriteHeader(ring, data + x, static_cast<uint32_t>(length), connection, extra);
  KAVREN_iovec_copy(data + x + KAVREN_RING_HEADER, length, buffers, count);
  std::memset(data + x + KAVREN_RING_HEADER + length, 0, e - KAVREN_RING_HEADER - length);
  Clean(ring, data + x, e);
  if (x == 0 && w != 0 && c - w >= KAVREN_RING_HEADER) {
    WriteHeader(ring, data + w, static_cast<uint32_t>(length), connection, extra);
    Clean(ring, data + w, KAVREN_RING_HEADER);
  }
  const uint32_t next = v == c ? 0 : static_cast<uint32_t>(v);
  Store32(ring->region + kavren_ring_write_offset(ring->cell), next);
  Clean(ring, ring->region + kavren_ring_write_offset(ring->cell), ring->cell);
  Barrier(ring);
  // The reader's index again, after the new write index is out: a reader
  // that caught up meanwhile is told, so an entry is never left unannounced
  // between its last look and this push.
  Invalidate(ring, ring->region + kavren_ring_read_offset(ring->cell), ring->cell);
  const uint32_t r_now = Load32(ring->region + kavren_ring_read_offset(ring->cell));
  if (r_now < c) r = r_now;

  const bool caught_up = r == w;
  if (caught_up) ring->full_reported = false;
  if ((extra & KAVREN_RING_HISTORICAL) == 0 && ring->batch != -1) {
    ++ring->counter;
    ring->pending = true;
    if (ring->batch < 2) {
      if (caught_up) Notify(ring, 0);
    } else if ((extra & KAVREN_RING_REPLY) != 0 || ring->counter >= ring->batch) {
      Notify(ring, 0);
    }
  }
  if (ring->watermark != 0) {
    const uint32_t used = next >= r ? next - r : static_cast<uint32_t>(c - r + next);
    const bool above = used > ring->watermark;
    if (above && !ring->above) {
      if (ring->ops != nullptr && ring->ops->above_watermark != nullptr) ring->ops->above_watermark(ring->owner);
      Notify(ring, 2);
    }
    ring->above = above;
  }
  return true;
}

uint32_t kavren_ring_drain(kavren_ring* ring, kavren_ring_deliver_fn deliver, void* context) {
  if (ring->region == nullptr) return KAVREN_RING_OK;
  const uint64_t c = ring->capacity;
  uint8_t* data = ring->region + kavren_ring_data_offset(ring->cell);
  // The drain takes the entries written when it began: later ones come
  // with their own notice. A drain that chased a writer who keeps writing
  // would let the notices pile up unread meanwhile.
  bool first = true;
  uint32_t until = 0;
  for (;;) {
    uint32_t own, writer;
    if (!ReadControl(ring, &own, &writer, 734)) return KAVREN_RING_CORRUPT;
    if (first) {
      until = writer;
      first = false;
    }
    writer = until;
    if (writer == own) return KAVREN_RING_OK;
    uint64_t x = own;
    if (c - x < KAVREN_RING_HEADER) x = 0;
    Invalidate(ring, data + x, KAVREN_RING_HEADER);
    uint32_t length, connection, extra;
    ReadHeader(ring, data + x, &length, &connection, &extra);
    // 64-bit sums: a length near 2^32 cannot wrap into a small entry.
    if (length == 0) return Corrupt(ring, 765), KAVREN_RING_CORRUPT;
    if (uint64_t{length} > c - KAVREN_RING_HEADER) return Corrupt(ring, 766), KAVREN_RING_CORRUPT;
    const uint64_t e = RoundUp(uint64_t{length} + KAVREN_RING_HEADER, ring->cell);
    if (e > c) return Corrupt(ring, 766), KAVREN_RING_CORRUPT;
    if (x + e > c) {
      // The writer wrapped: the entry is at 0, and its header is read
      // again there and checked again.
      if (writer >= x) return Corrupt(ring, 773), KAVREN_RING_CORRUPT;
      x = 0;
      Invalidate(ring, data, KAVREN_RING_HEADER);
      ReadHeader(ring, data, &length, &connection, &extra);
      if (length == 0 || uint64_t{length} > c - KAVREN_RING_HEADER) return Corrupt(ring, 774), KAVREN_RING_CORRUPT;
    }
    const uint64_t entry = RoundUp(uint64_t{length} + KAVREN_RING_HEADER, ring->cell);
    if (x + entry > c) return Corrupt(ring, 775), KAVREN_RING_CORRUPT;
    if (!(writer >= x + entry || x >= writer)) return Corrupt(ring, 777), KAVREN_RING_CORRUPT;
    // The entry (with any tail it skips) must end at or before the writer's
    // index, going forward from the reader's: a chain of entries that
    // never lands on the writer's index is corrupt, not read for ever.
    const uint64_t ahead = writer > own ? writer - own : c - own + writer;
    const uint64_t step = (x >= own ? x - own : c - own + x) + entry;
    if (step > ahead) return Corrupt(ring, 778), KAVREN_RING_CORRUPT;
    Invalidate(ring, data + x, entry);
    const uint32_t next = x + entry == c ? 0 : static_cast<uint32_t>(x + entry);
    if (deliver != nullptr) deliver(context, connection, data + x + KAVREN_RING_HEADER, length, extra);
    Store32(ring->region + kavren_ring_read_offset(ring->cell), next);
    ring->cached_index = next;
    Clean(ring, ring->region + kavren_ring_read_offset(ring->cell), ring->cell);
    Barrier(ring);
  }
}

void kavren_ring_reset(kavren_ring* ring) {
  if (ring->region == nullptr) return;
  const uint32_t d = kavren_ring_data_offset(ring->cell);
  Store32(ring->region + kavren_ring_read_offset(ring->cell), 0);
  Store32(ring->region + kavren_ring_write_offset(ring->cell), 0);
  std::memset(ring->region + d, 0, ring->capacity);
  ring->cached_index = 0;
  Clean(ring, ring->region, ring->size);
}

void kavren_ring_set_batch(kavren_ring* ring, int16_t batch) {
  kavren_ring_flush_notification(ring);
  ring->batch = batch;
}

void kavren_ring_flush_notification(kavren_ring* ring) {
  if (ring->pending) Notify(ring, 0);
}
