// Kernel services the sensor hub's service layer asks of Nimbra beside the
// kernel core: power notifiers, counting mutexes, once guards and
// thread-local keys under their public names, heap-backed item queues, the
// log front end, device transfers, GPIO configuration, power-manager
// methods with the audio power manager, the static extra stack, and the
// host-enabled state of a mailbox endpoint.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "nimbra/device.h"
#include "nimbra/fifo.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/semaphore.h"
#include "nimbra/status.h"
#include "nimbra/thread.h"

// ---- Power notifiers --------------------------------------------------------
// A notifier is told the new power state on every transition. The record
// is the caller's and lives as long as the image; it rides on a power
// callback, so a cold boot (which forgets the callbacks) forgets it too.
using nbrk_power_notifier_fn = void (*)(void* argument, uint32_t state);
struct nbrk_power_notifier {
  nbrk_power_notifier_fn function;
  void* argument;
};
// NBRK_ST_BAD_ARGUMENT for a null record or function; the power
// callbacks' own status otherwise.
nbrk_status_t NBRK_power_register_notifier(nbrk_power_notifier* notifier, nbrk_power_notifier_fn function,
                                           void* argument);

// ---- Mutexes, once guards, thread-local keys -------------------------------
// A counting wrapper over the thread lock: the count grows with each take
// (a nested take by the owner included). 0, or 3 when the lock could not
// be taken (called where blocking is not allowed).
inline constexpr uint32_t NBRK_MUTEX_FAILED = 3;
uint32_t NBRK_mutex_lock(nbrk_recursive_mutex* mutex);
void NBRK_mutex_unlock(nbrk_recursive_mutex* mutex);
void NBRK_once(nbrk_once* once, void (*initialiser)());
uint32_t NBRK_tls_key_create(uint32_t* key);
uint64_t NBRK_tls_get(uint32_t key);
void NBRK_tls_set(uint32_t key, uint64_t value);

// ---- Item queues ------------------------------------------------------------
// n items of s bytes: n + 1 slots of s + 1 bytes (a full mark per slot)
// from the heap, one semaphore for data and the slot FIFO's own for room.
struct nbrk_queue {
  nbrk_fifo fifo;
  nbrk_semaphore data;
  uint8_t* storage;
};
// 0, or NBRK_ST_NO_MEMORY with nothing kept; NBRK_ST_BAD_ARGUMENT for
// n or s of 0.
nbrk_status_t NBRK_queue_init(nbrk_queue* queue, uint32_t capacity, uint64_t item_size);
// Waits while the queue is empty, then takes the oldest item; the status
// of a failed wait.
nbrk_status_t NBRK_queue_remove(nbrk_queue* queue, void* item);
// NBRK_ST_FULL when every slot is taken; never waits.
nbrk_status_t NBRK_queue_try_add(nbrk_queue* queue, const void* item);
// Waits while every slot is taken, then adds; the status of a failed wait.
// Any number of threads (and interrupt handlers, through try_add) may add.
nbrk_status_t NBRK_queue_add(nbrk_queue* queue, const void* item);
// Takes the oldest item (into `item`, or dropped when it is null) without
// waiting: NBRK_ST_EMPTY when there is none.
nbrk_status_t NBRK_queue_try_remove(nbrk_queue* queue, void* item);
uint32_t NBRK_queue_count(const nbrk_queue* queue);
void NBRK_queue_destroy(nbrk_queue* queue);
// The read and write index as one consistent pair; the item count is
// write - read modulo the slot count.
void _nbrk_fifo_get_indices(const nbrk_queue* queue, uint32_t* read, uint32_t* write);

// ---- Log front end ----------------------------------------------------------
// One line into the syslog at `level`; levels above 4 are dropped.
void _nbrk_log_vmessage(uint32_t level, const char* file, int line, const char* format, va_list args);
void _nbrk_log_message(uint32_t level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// The same under the name images call.
void NBRK_log(uint32_t level, const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

// ---- Interrupts ---------------------------------------------------------------
// Disables the interrupt and takes its handler away.
nbrk_status_t NBRK_interrupt_detach(uint32_t interrupt);

// ---- Device transfers, GPIO, power manager ---------------------------------
// Method 1 of a device: moves up to *count bytes in `direction` (1 device
// to memory, 2 memory to device) and sets *count to the bytes moved.
// NBRK_ST_BAD_ARGUMENT for a null device, buffer or count.
inline constexpr uint32_t NBRK_DEV_TO_MEMORY = 1;
inline constexpr uint32_t NBRK_MEMORY_TO_DEV = 2;
using nbrk_dev_transfer_fn = nbrk_status_t (*)(nbrk_device* device, uint32_t direction, void* buffer,
                                               uint64_t* count);
nbrk_status_t NBRK_dev_transfer(nbrk_device* device, uint32_t direction, void* buffer, uint64_t* count);

// Method 3 of a GPIO controller: configures one pin with its word.
using nbrk_gpio_configure_fn = nbrk_status_t (*)(nbrk_device* device, uint64_t pin, uint64_t configuration,
                                                 uint64_t zero);
nbrk_status_t NBRK_gpio_configure(nbrk_device* device, uint32_t pin, uint32_t configuration);

// Power-manager devices: method 3 sets a power state of one of its
// devices (2 on, 0 off), method 13 asserts or releases its reset.
inline constexpr uint32_t NBRK_PS_ON = 2;
inline constexpr uint32_t NBRK_PS_OFF = 0;
using nbrk_pmgr_set_ps_fn = nbrk_status_t (*)(nbrk_device* device, uint64_t number, uint64_t state);
using nbrk_pmgr_reset_fn = nbrk_status_t (*)(nbrk_device* device, uint64_t number, uint64_t assert);
nbrk_status_t NBRK_pmgr_set_ps(nbrk_device* device, uint32_t number, uint32_t state);
nbrk_status_t NBRK_pmgr_reset(nbrk_device* device, uint32_t number, bool assert);

// The audio power manager: its power states kept per device number (0 to
// NBRK_AUD_PMGR_DEVICES - 1). Control operation NBRK_DEV_CTRL_INIT
// readies it (every device off, no reset held); before that both methods
// answer NBRK_ST_NOT_READY; a number beyond the table NBRK_ST_BAD_ARGUMENT.
inline constexpr uint32_t NBRK_AUD_PMGR_DEVICES = 16;
extern nbrk_device NBRK_AUD_PMGR_DEVICE;
// The state of a device (0xFFFFFFFF for a number it does not know), how
// often it was switched, and whether its reset is held; for crash text
// and tests.
uint32_t NBRK_aud_pmgr_state(uint32_t number);
uint32_t NBRK_aud_pmgr_switches(uint32_t number);
bool NBRK_aud_pmgr_in_reset(uint32_t number);

// ---- The static extra stack -----------------------------------------------
// One thread of the image may run on it (the voice trigger's worker).
inline constexpr uint32_t NBRK_EXT_STACK_SIZE = 6144;
extern uint8_t _nbrk_ext_stack[NBRK_EXT_STACK_SIZE];

// ---- Memory -----------------------------------------------------------------
// Releases a mapping made by NBRK_vm_map_memory or NBRK_vm_map_device.
nbrk_status_t NBRK_vm_unmap(uint64_t virtual_address);
// Maps a range the host names as normal memory: NBRK_ST_BAD_ARGUMENT when
// it is empty, wraps, or has no memory behind it (pointers into it would
// reach nothing).
nbrk_status_t NBRK_vm_map_host_memory(uint64_t physical, uint64_t size, uint64_t* virtual_address);

// ---- Mailbox endpoints ------------------------------------------------------
// Whether the host has started the endpoint through the management
// protocol (false for an address that names no endpoint).
bool NBRK_mbi_endpoint_host_enabled(nbrk_mbi_address address);
