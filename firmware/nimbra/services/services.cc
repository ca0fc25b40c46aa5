// Kernel services beside the core (nimbra/services.h).
#include "nimbra/services.h"

#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/mmu.h"
#include "nimbra/syslog.h"

#define NBRK_ASSERT_FILE "services.c"

namespace {

void Notify(void* argument, uint32_t from, uint32_t to) {
  (void)from;
  auto* n = static_cast<nbrk_power_notifier*>(argument);
  n->function(n->argument, to);
}

}  // namespace

nbrk_status_t NBRK_power_register_notifier(nbrk_power_notifier* notifier, nbrk_power_notifier_fn function,
                                           void* argument) {
  if (notifier == nullptr || function == nullptr) return NBRK_ST_BAD_ARGUMENT;
  notifier->function = function;
  notifier->argument = argument;
  return NBRK_power_register_callback(&Notify, notifier);
}

uint32_t NBRK_mutex_lock(nbrk_recursive_mutex* mutex) {
  if (!NBRK_arch_in_thread_context()) return NBRK_MUTEX_FAILED;
  _nbrk_mutex_lock(mutex);
  return NBRK_lock_owner(&mutex->lock) == NBRK_thread_current() ? 0 : NBRK_MUTEX_FAILED;
}

void NBRK_mutex_unlock(nbrk_recursive_mutex* mutex) { _nbrk_mutex_unlock(mutex); }
void NBRK_once(nbrk_once* once, void (*initialiser)()) { _nbrk_once_run(once, initialiser); }
uint32_t NBRK_tls_key_create(uint32_t* key) { return _nbrk_tls_key_create(key); }
uint64_t NBRK_tls_get(uint32_t key) { return _nbrk_tls_get(key); }
void NBRK_tls_set(uint32_t key, uint64_t value) { _nbrk_tls_set(key, value); }

nbrk_status_t NBRK_queue_init(nbrk_queue* queue, uint32_t capacity, uint64_t item_size) {
  *queue = nbrk_queue{};
  if (capacity == 0 || item_size == 0 || capacity == 0xFFFFFFFFu || item_size > (1u << 20)) return NBRK_ST_BAD_ARGUMENT;
  const uint64_t bytes = (uint64_t{capacity} + 1) * (item_size + 1);
  queue->storage = static_cast<uint8_t*>(NBRK_calloc(1, bytes));
  if (queue->storage == nullptr) return NBRK_ST_NO_MEMORY;
  if (NBRK_semaphore_init(&queue->data) != NBRK_ST_OK ||
      _nbrk_fifo_init(&queue->fifo, capacity + 1, item_size, queue->storage) != NBRK_ST_OK) {
    NBRK_free(queue->storage);
    *queue = nbrk_queue{};
    return NBRK_ST_NO_MEMORY;
  }
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_queue_remove(nbrk_queue* queue, void* item) {
  while (_nbrk_fifo_get(&queue->fifo, item) != NBRK_ST_OK) NBRK_semaphore_wait(&queue->data);
  // Signals merge: the next waiting remover hears of what is left.
  if (NBRK_queue_count(queue) != 0) NBRK_semaphore_signal(&queue->data);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_queue_try_remove(nbrk_queue* queue, void* item) { return _nbrk_fifo_get(&queue->fifo, item); }

// The slot FIFO has one producer: adders take turns with interrupts masked
// (one core), so several threads and handlers may add.
nbrk_status_t NBRK_queue_try_add(nbrk_queue* queue, const void* item) {
  const uint32_t irq = NBRK_disable_interrupts();
  const nbrk_status_t put = _nbrk_fifo_put(&queue->fifo, item);
  NBRK_restore_interrupts(irq);
  if (put != NBRK_ST_OK) return NBRK_ST_FULL;
  NBRK_semaphore_signal(&queue->data);
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_queue_add(nbrk_queue* queue, const void* item) {
  while (NBRK_queue_try_add(queue, item) != NBRK_ST_OK) {
    const nbrk_status_t waited = NBRK_semaphore_wait(&queue->fifo.space);
    if (waited != NBRK_ST_OK) return waited;
  }
  // The next waiting adder hears of room that is left.
  if (NBRK_queue_count(queue) + 1 < queue->fifo.slot_count) NBRK_semaphore_signal(&queue->fifo.space);
  return NBRK_ST_OK;
}

uint32_t NBRK_queue_count(const nbrk_queue* queue) {
  uint32_t read = 0, write = 0;
  _nbrk_fifo_get_indices(queue, &read, &write);
  const uint32_t slots = queue->fifo.slot_count;
  const uint32_t w = write % slots, r = read % slots;
  return w >= r ? w - r : w + slots - r;
}

void NBRK_queue_destroy(nbrk_queue* queue) {
  NBRK_semaphore_uninit(&queue->data);
  NBRK_semaphore_uninit(&queue->fifo.space);
  NBRK_free(queue->storage);
  *queue = nbrk_queue{};
}

void _nbrk_fifo_get_indices(const nbrk_queue* queue, uint32_t* read, uint32_t* write) {
  const volatile uint32_t* r = &queue->fifo.read_index;
  const volatile uint32_t* w = &queue->fifo.write_index;
  uint32_t before;
  do {
    before = *r;
    *write = *w;
  } while (*r != before);
  *read = before;
}

void _nbrk_log_vmessage(uint32_t level, const char* file, int line, const char* format, va_list args) {
  if (level > 4) return;
  NBRK_syslog_vwrite(0, file, line, format, args);
}

void _nbrk_log_message(uint32_t level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  _nbrk_log_vmessage(level, file, line, format, args);
  va_end(args);
}

void NBRK_log(uint32_t level, const char* file, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  _nbrk_log_vmessage(level, file, line, format, args);
  va_end(args);
}

nbrk_status_t NBRK_interrupt_detach(uint32_t interrupt) {
  NBRK_interrupt_disable(interrupt);
  return NBRK_interrupt_attach(interrupt, nullptr, nullptr);
}

nbrk_status_t NBRK_vm_unmap(uint64_t virtual_address) { return _nbrk_vm_unmap(virtual_address); }

nbrk_status_t NBRK_vm_map_host_memory(uint64_t physical, uint64_t size, uint64_t* virtual_address) {
  if (size == 0 || physical + size < physical || !_nbrk_arch_is_memory(physical, size)) return NBRK_ST_BAD_ARGUMENT;
  return NBRK_vm_map_memory(physical, size, virtual_address);
}

bool NBRK_mbi_endpoint_host_enabled(nbrk_mbi_address address) {
  nbrk_mbi_instance* instance = nullptr;
  nbrk_mbi_endpoint* endpoint = nullptr;
  if (_nbrk_mbi_lookup(address, &instance, &endpoint) != NBRK_ST_OK || endpoint == nullptr) return false;
  return (endpoint->flags & NBRK_MBI_EP_STARTED) != 0;
}
