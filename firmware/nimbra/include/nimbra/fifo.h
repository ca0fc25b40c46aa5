// The lock-free FIFO the mailbox endpoints queue messages in: one producer,
// any number of consumers, indices that run free and wrap at the largest
// multiple of the slot count that fits in 32 bits. Each slot is a full-flag
// byte followed by the entry.
#pragma once

#include <cstdint>

#include "nimbra/semaphore.h"
#include "nimbra/status.h"

struct nbrk_fifo {
  uint32_t slot_count;
  uint64_t entry_size;
  uint32_t read_index;
  uint32_t write_index;
  uint8_t* storage;  // slot_count x (1 + entry_size) bytes
  nbrk_semaphore space;  // signalled whenever an entry is taken
};

// Sets up a FIFO over caller storage (slot_count x (1 + entry_size) bytes).
nbrk_status_t _nbrk_fifo_init(nbrk_fifo* fifo, uint32_t slot_count, uint64_t entry_size, uint8_t* storage);
nbrk_status_t _nbrk_fifo_get(nbrk_fifo* fifo, void* out);
bool _nbrk_fifo_is_empty(const nbrk_fifo* fifo);
uint32_t _nbrk_fifo_index_advance(uint32_t slot_count, uint32_t index, uint32_t step);
// The producer's side: claims the next slot (NBRK_ST_FULL when index + 1
// would reach read index + slot count, or while a consumer that claimed
// the slot's last entry has not cleared its flag), copies the entry and
// marks it full.
nbrk_status_t _nbrk_fifo_put(nbrk_fifo* fifo, const void* entry);
