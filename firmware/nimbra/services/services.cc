// Kernel services beside the core (nimbra/services.h).
#include "nimbra/services.h"

#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/mmu.h"
#include "nimbra/syslog.h"
#include "src/queue.h"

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
  while (_nbrk_fifo_get(&queue->fifo, item) != NBRK_ST_OK) {
    // A wait that cannot be made (no thread may block here) would be
    // asked again for ever.
    const nbrk_status_t waited = NBRK_semaphore_wait(&queue->data);
    if (waited != NBRK_ST_OK) return waited;
  }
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

nbrk_status_t NBRK_dev_transfer(nbrk_device* device, uint32_t direction, void* buffer, uint64_t* count) {
  if (device == nullptr || buffer == nullptr || count == nullptr) return NBRK_ST_BAD_ARGUMENT;
  return NBRK_dev_call<nbrk_dev_transfer_fn>(NBRK_ASSERT_FILE, __LINE__, device, 1, direction, buffer, count);
}

nbrk_status_t NBRK_gpio_configure(nbrk_device* device, uint32_t pin, uint32_t configuration) {
  if (device == nullptr) return NBRK_ST_BAD_ARGUMENT;
  return NBRK_dev_call<nbrk_gpio_configure_fn>(NBRK_ASSERT_FILE, __LINE__, device, 3, uint64_t{pin},
                                               uint64_t{configuration}, uint64_t{0});
}

nbrk_status_t NBRK_pmgr_set_ps(nbrk_device* device, uint32_t number, uint32_t state) {
  if (device == nullptr) return NBRK_ST_BAD_ARGUMENT;
  return NBRK_dev_call<nbrk_pmgr_set_ps_fn>(NBRK_ASSERT_FILE, __LINE__, device, 3, uint64_t{number},
                                            uint64_t{state});
}

nbrk_status_t NBRK_pmgr_reset(nbrk_device* device, uint32_t number, bool assert) {
  if (device == nullptr) return NBRK_ST_BAD_ARGUMENT;
  return NBRK_dev_call<nbrk_pmgr_reset_fn>(NBRK_ASSERT_FILE, __LINE__, device, 13, uint64_t{number},
                                           uint64_t{assert ? 1u : 0u});
}

namespace {

// The audio power manager keeps its devices' states itself: the board's
// audio power domains have no register window of their own here.
struct AudioPowerManager {
  bool ready;
  uint32_t state[NBRK_AUD_PMGR_DEVICES];
  uint32_t switches[NBRK_AUD_PMGR_DEVICES];
  bool in_reset[NBRK_AUD_PMGR_DEVICES];
};
AudioPowerManager g_aud_pmgr;

nbrk_status_t AudPmgrControl(nbrk_device*, uint32_t operation, uint64_t, uint64_t*) {
  if (operation != NBRK_DEV_CTRL_INIT) return NBRK_ST_UNKNOWN_OPERATION;
  _nbrk_aud_pmgr_reset();
  g_aud_pmgr.ready = true;
  return NBRK_ST_OK;
}

nbrk_status_t AudPmgrSetPs(nbrk_device*, uint64_t number, uint64_t state) {
  if (!g_aud_pmgr.ready) return NBRK_ST_NOT_READY;
  if (number >= NBRK_AUD_PMGR_DEVICES || (state != NBRK_PS_ON && state != NBRK_PS_OFF)) return NBRK_ST_BAD_ARGUMENT;
  if (g_aud_pmgr.state[number] != state) ++g_aud_pmgr.switches[number];
  g_aud_pmgr.state[number] = static_cast<uint32_t>(state);
  return NBRK_ST_OK;
}

nbrk_status_t AudPmgrReset(nbrk_device*, uint64_t number, uint64_t assert) {
  if (!g_aud_pmgr.ready) return NBRK_ST_NOT_READY;
  if (number >= NBRK_AUD_PMGR_DEVICES) return NBRK_ST_BAD_ARGUMENT;
  g_aud_pmgr.in_reset[number] = assert != 0;
  return NBRK_ST_OK;
}

const nbrk_dev_method kAudPmgrMethods[14] = {
    reinterpret_cast<nbrk_dev_method>(&AudPmgrControl), &_nbrk_dev_bad_method, &_nbrk_dev_bad_method,
    reinterpret_cast<nbrk_dev_method>(&AudPmgrSetPs),   &_nbrk_dev_bad_method, &_nbrk_dev_bad_method,
    &_nbrk_dev_bad_method,                              &_nbrk_dev_bad_method, &_nbrk_dev_bad_method,
    &_nbrk_dev_bad_method,                              &_nbrk_dev_bad_method, &_nbrk_dev_bad_method,
    &_nbrk_dev_bad_method,                              reinterpret_cast<nbrk_dev_method>(&AudPmgrReset)};

}  // namespace

nbrk_device NBRK_AUD_PMGR_DEVICE = {kAudPmgrMethods, 0, 0, 0};
alignas(16) uint8_t _nbrk_ext_stack[NBRK_EXT_STACK_SIZE];

void _nbrk_aud_pmgr_reset() { g_aud_pmgr = AudioPowerManager{}; }

uint32_t NBRK_aud_pmgr_state(uint32_t number) {
  return number < NBRK_AUD_PMGR_DEVICES ? g_aud_pmgr.state[number] : 0xFFFFFFFFu;
}
uint32_t NBRK_aud_pmgr_switches(uint32_t number) {
  return number < NBRK_AUD_PMGR_DEVICES ? g_aud_pmgr.switches[number] : 0;
}
bool NBRK_aud_pmgr_in_reset(uint32_t number) { return number < NBRK_AUD_PMGR_DEVICES && g_aud_pmgr.in_reset[number]; }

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
