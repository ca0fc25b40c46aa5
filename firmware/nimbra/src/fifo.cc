// The single-producer FIFO of the mailbox endpoints.
#include "nimbra/fifo.h"

#include <climits>
#include <cstring>

#include "nimbra/abort.h"

#define NBRK_ASSERT_FILE "fifo.c"

namespace {

// The largest multiple of the slot count that fits in 32 bits: indices
// wrap there, so they stay congruent modulo the slot count.
uint32_t _fifo_idx_from_ptr(const nbrk_fifo* fifo, uint32_t) { return UINT_MAX % fifo->slot_count; }

uint8_t* Slot(const nbrk_fifo* fifo, uint32_t index) {
  return fifo->storage + static_cast<uint64_t>(index % fifo->slot_count) * (fifo->entry_size + 1);
}

}  // namespace

nbrk_status_t _nbrk_fifo_init(nbrk_fifo* fifo, uint32_t slot_count, uint64_t entry_size, uint8_t* storage) {
  const uint32_t capacity = slot_count;
  NBRK_ASSERT(capacity > 0);
  fifo->slot_count = slot_count;
  fifo->entry_size = entry_size;
  fifo->read_index = 0;
  fifo->write_index = 0;
  fifo->storage = storage;
  memset(storage, 0, static_cast<uint64_t>(slot_count) * (entry_size + 1));
  return NBRK_semaphore_init(&fifo->space);
}

uint32_t _nbrk_fifo_index_advance(uint32_t slot_count, uint32_t index, uint32_t jump) {
  const uint32_t capacity = slot_count;
  NBRK_ASSERT(capacity > 0);
  const nbrk_fifo shape{slot_count, 0, 0, 0, nullptr, 0};
  const nbrk_fifo* fifo = &shape;
  NBRK_ASSERT(jump < (UINT_MAX - _fifo_idx_from_ptr(fifo, UINT_MAX)));
  const uint32_t limit = UINT_MAX - _fifo_idx_from_ptr(fifo, UINT_MAX);
  const uint32_t sum = index + jump;
  return sum < index ? sum - limit : sum;
}

nbrk_status_t _nbrk_fifo_get(nbrk_fifo* fifo, void* out) {
  for (;;) {
    const uint32_t r = __atomic_load_n(&fifo->read_index, __ATOMIC_ACQUIRE);
    if (r == __atomic_load_n(&fifo->write_index, __ATOMIC_ACQUIRE)) return NBRK_ST_EMPTY;
    uint8_t* slot = Slot(fifo, r);
    if (__atomic_load_n(slot, __ATOMIC_ACQUIRE) == 0) {
      // Claimed by the producer, not yet filled.
      if (__atomic_load_n(&fifo->read_index, __ATOMIC_ACQUIRE) == r) return NBRK_ST_EMPTY;
      continue;
    }
    // Copy before giving the slot back, so the producer cannot refill it
    // under a slow reader.
    uint8_t entry[256];
    const bool small = fifo->entry_size <= sizeof entry;
    if (small) memcpy(entry, slot + 1, fifo->entry_size);
    uint32_t expected = r;
    if (!__atomic_compare_exchange_n(&fifo->read_index, &expected, _nbrk_fifo_index_advance(fifo->slot_count, r, 1),
                                     false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
      continue;
    }
    if (out != nullptr) memcpy(out, small ? entry : slot + 1, fifo->entry_size);
    __atomic_store_n(slot, 0, __ATOMIC_RELEASE);
    NBRK_semaphore_signal(&fifo->space);
    return NBRK_ST_OK;
  }
}

bool _nbrk_fifo_is_empty(const nbrk_fifo* fifo) {
  uint32_t r;
  uint32_t w;
  do {
    r = __atomic_load_n(&fifo->read_index, __ATOMIC_ACQUIRE);
    w = __atomic_load_n(&fifo->write_index, __ATOMIC_ACQUIRE);
  } while (r != __atomic_load_n(&fifo->read_index, __ATOMIC_ACQUIRE));
  return r == w;
}

nbrk_status_t _nbrk_fifo_put(nbrk_fifo* fifo, const void* entry) {
  const uint32_t w = fifo->write_index;
  const uint32_t r = __atomic_load_n(&fifo->read_index, __ATOMIC_ACQUIRE);
  // Entries held: the write index is ahead of the read index by that many,
  // counting the wrap at the limit when only the write index has wrapped.
  const uint64_t limit = UINT_MAX - _fifo_idx_from_ptr(fifo, UINT_MAX);
  const uint64_t held = w >= r ? w - r : uint64_t{w} + limit - r;
  if (held + 1 >= fifo->slot_count) return NBRK_ST_FULL;
  uint8_t* slot = Slot(fifo, w);
  // A consumer that claimed this slot's entry has not cleared its flag yet:
  // the slot is still its own, and filling it now would have that clear
  // take the new entry's flag (the entry lost, its readers stopped at it).
  if (__atomic_load_n(slot, __ATOMIC_ACQUIRE) != 0) return NBRK_ST_FULL;
  __atomic_store_n(&fifo->write_index, _nbrk_fifo_index_advance(fifo->slot_count, w, 1), __ATOMIC_RELEASE);
  memcpy(slot + 1, entry, fifo->entry_size);
  __atomic_store_n(slot, 1, __ATOMIC_RELEASE);
  return NBRK_ST_OK;
}
