// The pool of semaphore waiter nubs, grown by heap blocks of 8.
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/semaphore.h"

// Keeps free nubs on a last-in, first-out list linked through next_in_wait. A wait grows the pool
// while it may still allocate, then masks interrupts and takes its nubs; the semaphore code puts
// them back when the wait ends.
#define NBRK_ASSERT_FILE "nub_manager.c"

_nbrk_semaphore_nub_pool _nbrk_semaphore_free_nubs;

bool _nbrk_semaphore_nub_grow() {
  auto* block = static_cast<_nbrk_semaphore_nub*>(NBRK_calloc(1, NBRK_SEMAPHORE_NUB_BLOCK));
  if (block == nullptr) return false;
  constexpr uint32_t kPerBlock = NBRK_SEMAPHORE_NUB_BLOCK / sizeof(_nbrk_semaphore_nub);
  // The allocation comes before the mask; from here no handler can see the list half linked.
  const bool enabled = _nbrk_arch_interrupts_save();
  for (uint32_t i = 0; i < kPerBlock; ++i) _nbrk_semaphore_nub_put(&block[i]);
  _nbrk_semaphore_free_nubs.num_total_nubs += kPerBlock;
  _nbrk_arch_interrupts_restore(enabled);
  return true;
}

_nbrk_semaphore_nub* _nbrk_semaphore_nub_take() {
  // The caller must have made sure that enough nubs are free: an empty pool fails here and does
  // not grow.
  NBRK_ASSERT(_nbrk_semaphore_free_nubs.num_free_nubs);
  _nbrk_semaphore_nub* nub = _nbrk_semaphore_free_nubs.free_list;
  _nbrk_semaphore_free_nubs.free_list = nub->next_in_wait;
  --_nbrk_semaphore_free_nubs.num_free_nubs;
  nub->next_in_wait = nullptr;
  return nub;
}

void _nbrk_semaphore_nub_put(_nbrk_semaphore_nub* nub) {
  nub->thread = nullptr;
  nub->next_waiter = nullptr;
  nub->prev_waiter = nullptr;
  nub->next_in_wait = _nbrk_semaphore_free_nubs.free_list;
  _nbrk_semaphore_free_nubs.free_list = nub;
  ++_nbrk_semaphore_free_nubs.num_free_nubs;
}
