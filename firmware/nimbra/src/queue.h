// Thread queues: a head pointer and the link to append at, so that
// appending and unlinking are constant time.
#pragma once

#include "nimbra/thread.h"

struct nbrk_thread_queue {
  _nbrk_thread* head;
  _nbrk_thread** last_link;
};

inline void _nbrk_queue_init(nbrk_thread_queue* q) {
  q->head = nullptr;
  q->last_link = &q->head;
}

inline void _nbrk_queue_append(nbrk_thread_queue* q, _nbrk_thread* t) {
  t->next = nullptr;
  t->prev_link = q->last_link;
  *q->last_link = t;
  q->last_link = &t->next;
}

inline void _nbrk_queue_remove(nbrk_thread_queue* q, _nbrk_thread* t) {
  *t->prev_link = t->next;
  if (t->next != nullptr) {
    t->next->prev_link = t->prev_link;
  } else {
    q->last_link = t->prev_link;
  }
  t->next = nullptr;
  t->prev_link = nullptr;
}

nbrk_thread_queue* _nbrk_thread_blocked_queue();

// Cold start of each kernel area: back to the state of a freshly loaded
// image (the host build restarts images in one process).
void _nbrk_thread_reset();
void _nbrk_semaphore_reset();
void _nbrk_timer_reset();
void _nbrk_heap_reset();
void _nbrk_tls_reset();
// The audio power manager back to unready, every device off.
void _nbrk_aud_pmgr_reset();
void _nbrk_interrupt_reset();
void _nbrk_drelby_reset();
