// Mailbox interface instances, endpoints, their receive queues and the
// receive interrupt.
#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/mbi.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "nimbra/timer.h"

#define NBRK_ASSERT_FILE "mbi.c"

namespace {

nbrk_mbi_instance* g_instances[NBRK_MBI_MAX_INSTANCES];
uint32_t g_instance_count;

constexpr uint32_t kBatch = 8;

void WakeObject(void* object) { _nbrk_thread_wakeup(object); }

// Blocks the calling thread on `object` until woken, or until `timeout`
// microseconds pass when finite. The caller set the wait object and
// re-tested its condition; a wake-up in between makes this return at once.
void Block(void* object, bool forever, uint64_t timeout) {
  nbrk_timer_call timer{};
  if (!forever) {
    timer.callback = &WakeObject;
    timer.argument = object;
    NBRK_timer_call_after(&timer, timeout);
  }
  NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
  if (!forever) NBRK_timer_cancel(&timer);
}

void Log(nbrk_mbi_instance* instance, uint32_t endpoint, uint64_t payload, uint64_t direction) {
  nbrk_mbi_log* log = instance->log;
  if (log == nullptr || (log->endpoint_mask >> (endpoint % 32) & 1) == 0) return;
  const uint32_t n = __atomic_fetch_add(&log->write_counter, 1, __ATOMIC_RELAXED);
  nbrk_mbi_log_entry& e = log->storage[n % log->entries];
  e.endpoint = endpoint;
  e.payload = payload;
  e.stamp = (_nbrk_timebase_read_counter(&_nbrk_timebase) & ~uint64_t{3}) | direction;
}

void FreeEndpoint(nbrk_mbi_endpoint* ep) {
  if (ep == nullptr) return;
  NBRK_semaphore_uninit(&ep->data_available);
  NBRK_semaphore_uninit(&ep->space);
  NBRK_semaphore_uninit(&ep->queue.space);
  NBRK_free(ep->queue.storage);
  NBRK_free(ep);
}

nbrk_mbi_endpoint* NewEndpoint(const nbrk_endpoint_desc& row) {
  auto* ep = static_cast<nbrk_mbi_endpoint*>(NBRK_calloc(1, sizeof(nbrk_mbi_endpoint)));
  if (ep == nullptr) return nullptr;
  const uint32_t slots = row.capacity + 1;
  auto* storage = static_cast<uint8_t*>(NBRK_malloc(static_cast<uint64_t>(slots) * 9));
  if (storage == nullptr) {
    NBRK_free(ep);
    return nullptr;
  }
  ep->name = row.name;
  ep->options = static_cast<uint8_t>(row.options);
  _nbrk_fifo_init(&ep->queue, slots, 8, storage);
  NBRK_semaphore_init(&ep->data_available);
  NBRK_semaphore_init(&ep->space);
  return ep;
}

// The mailbox kinds whose hardware carries one 64-bit word: the endpoint
// in bits 63..56, the payload in bits 55..0.
bool WordKind(uint32_t kind) { return kind == 1 || kind == 2 || kind == 18; }
constexpr uint64_t kWordPayload = (uint64_t{1} << 56) - 1;

// Takes a received message apart by the instance's mailbox kind.
void Unpack(const nbrk_mbi_instance* instance, const nbrk_mbi_hw_message& m, uint32_t* endpoint, uint64_t* payload) {
  if (WordKind(instance->kind)) {
    *endpoint = static_cast<uint32_t>(m.payload >> 56);
    *payload = m.payload & kWordPayload;
  } else {
    *endpoint = m.endpoint;
    *payload = m.payload;
  }
}

// Queues a message nobody consumed; an endpoint whose queue is full
// overflowed, which the image does not survive.
void Enqueue(nbrk_mbi_endpoint* ep, uint64_t payload) {
  if (_nbrk_fifo_put(&ep->queue, &payload) != NBRK_ST_OK) {
    ep->flags |= NBRK_MBI_EP_OVERFLOWED;
    NBRK_abort("MBI queue overflow:%s", ep->name);
  }
  NBRK_semaphore_signal(&ep->data_available);
}

void ReceiveInterrupt(void* argument) {
  auto* instance = static_cast<nbrk_mbi_instance*>(argument);
  nbrk_mbi_hw_message batch[kBatch];
  uint32_t read = 0;
  bool more = false;
  _nbrk_mbox_receive_batch(instance->inbox, batch, kBatch, &read, &more);
  for (uint32_t i = 0; i < read; ++i) {
    uint32_t number;
    uint64_t payload;
    Unpack(instance, batch[i], &number, &payload);
    Log(instance, number, payload, 1);
    nbrk_mbi_endpoint* ep = number <= instance->highest_endpoint ? instance->endpoints[number] : nullptr;
    if (ep == nullptr) {
      instance->flags |= NBRK_MBI_UNKNOWN_ENDPOINT;
      continue;
    }
    if (ep->handler == nullptr || !ep->handler(ep->context, payload)) Enqueue(ep, payload);
  }
  NBRK_dev_control(&instance->inbox->dev, NBRK_MBOX_CTRL_RECEIVE_INTERRUPT, 1, nullptr);
}

}  // namespace

void _nbrk_mbi_reset() {
  for (auto& slot : g_instances) slot = nullptr;
  g_instance_count = 0;
}

nbrk_mbi_instance* _nbrk_mbi_instance(uint32_t index) {
  return index < NBRK_MBI_MAX_INSTANCES ? g_instances[index] : nullptr;
}

nbrk_status_t _nbrk_mbi_lookup(nbrk_mbi_address address, nbrk_mbi_instance** instance,
                               nbrk_mbi_endpoint** endpoint) {
  const uint32_t index = (address >> 8) & 7;
  const uint32_t number = address & 0xFF;
  if (index >= g_instance_count) return NBRK_ST_NOT_FOUND;
  nbrk_mbi_instance* in = g_instances[index];
  if (in == nullptr) return NBRK_ST_ABSENT;
  if (number > in->highest_endpoint || in->endpoints[number] == nullptr) return NBRK_ST_NOT_FOUND;
  *instance = in;
  *endpoint = in->endpoints[number];
  return NBRK_ST_OK;
}

nbrk_status_t _nbrk_mbi_create(uint32_t index, const nbrk_endpoint_desc* table, nbrk_mailbox128_device* inbox,
                               nbrk_mailbox128_device* outbox) {
  if (index >= NBRK_MBI_MAX_INSTANCES) return NBRK_ST_BAD_ARGUMENT;
  if (g_instances[index] != nullptr) return NBRK_ST_ALREADY;
  uint32_t highest = 0;
  for (const nbrk_endpoint_desc* row = table; row->capacity != 0; ++row) {
    if (row->endpoint > 0xFF) return NBRK_ST_BAD_ARGUMENT;
    if (row->endpoint > highest) highest = row->endpoint;
  }
  auto* in = static_cast<nbrk_mbi_instance*>(NBRK_calloc(1, sizeof(nbrk_mbi_instance)));
  auto** endpoints = static_cast<nbrk_mbi_endpoint**>(NBRK_calloc(highest + 1, sizeof(nbrk_mbi_endpoint*)));
  if (in == nullptr || endpoints == nullptr) {
    NBRK_free(in);
    NBRK_free(endpoints);
    return NBRK_ST_NO_MEMORY;
  }
  in->inbox = inbox;
  in->outbox = outbox;
  uint64_t kind = 0;
  NBRK_dev_control(&inbox->dev, NBRK_MBOX_CTRL_KIND, 0, &kind);
  in->kind = static_cast<uint32_t>(kind);
  in->highest_endpoint = highest;
  in->endpoints = endpoints;
  for (const nbrk_endpoint_desc* row = table; row->capacity != 0; ++row) {
    nbrk_mbi_endpoint* ep = NewEndpoint(*row);
    if (ep == nullptr) {
      for (uint32_t n = 0; n <= highest; ++n) FreeEndpoint(endpoints[n]);
      NBRK_free(endpoints);
      NBRK_free(in);
      return NBRK_ST_NO_MEMORY;
    }
    FreeEndpoint(endpoints[row->endpoint]);  // a repeated row: the last one holds
    endpoints[row->endpoint] = ep;
    if (row->endpoint < 64) in->endpoint_bitmap |= uint64_t{1} << row->endpoint;
  }
  g_instances[index] = in;
  if (index >= g_instance_count) g_instance_count = index + 1;
  _nbrk_crashlog_register_section(NBRK_CRASHLOG_TAG_MAILBOX, NBRK_CRASHLOG_MAILBOX_VERSION, &_nbrk_mbi_crashlog_dump);
  return NBRK_ST_OK;
}

void _nbrk_mbi_destroy(uint32_t index) {
  nbrk_mbi_instance* in = _nbrk_mbi_instance(index);
  if (in == nullptr) return;
  for (uint32_t n = 0; n <= in->highest_endpoint; ++n) FreeEndpoint(in->endpoints[n]);
  NBRK_free(in->endpoints);
  if (in->log != nullptr) {
    NBRK_free(in->log->storage);
    NBRK_free(in->log);
  }
  NBRK_free(in);
  g_instances[index] = nullptr;
}

nbrk_status_t _nbrk_mbi_enable(uint32_t index, uint32_t on) {
  if (index >= g_instance_count) return NBRK_ST_NOT_FOUND;
  nbrk_mbi_instance* in = g_instances[index];
  if (in == nullptr) return NBRK_ST_ABSENT;
  if (on == 0) {
    in->flags &= ~NBRK_MBI_STARTED;
    NBRK_dev_control(&in->inbox->dev, NBRK_DEV_CTRL_NOTHING, 0, nullptr);
    NBRK_dev_control(&in->outbox->dev, NBRK_DEV_CTRL_NOTHING, 0, nullptr);
    return NBRK_ST_OK;
  }
  NBRK_dev_control(&in->inbox->dev, NBRK_DEV_CTRL_INIT, 0, nullptr);
  NBRK_dev_control(&in->outbox->dev, NBRK_DEV_CTRL_INIT, 0, nullptr);
  nbrk_status_t status = NBRK_dev_call<nbrk_status_t (*)(nbrk_device*, nbrk_mbox_handler_fn, void*)>(
      NBRK_ASSERT_FILE, __LINE__, &in->inbox->dev, NBRK_MBOX_SLOT_SET_HANDLER, &ReceiveInterrupt,
      static_cast<void*>(in));
  if (status != NBRK_ST_OK) return status;
  status = NBRK_dev_control(&in->inbox->dev, NBRK_MBOX_CTRL_SET_CONTROL, 1, nullptr);
  if (status != NBRK_ST_OK) return status;
  in->flags |= NBRK_MBI_STARTED;
  return NBRK_dev_control(&in->inbox->dev, NBRK_MBOX_CTRL_RECEIVE_INTERRUPT, 1, nullptr);
}

nbrk_status_t NBRK_mbi_endpoint_attach(nbrk_mbi_address address, nbrk_mbi_handler_fn handler, void* context) {
  nbrk_mbi_instance* in;
  nbrk_mbi_endpoint* ep;
  nbrk_status_t status = _nbrk_mbi_lookup(address, &in, &ep);
  if (status != NBRK_ST_OK) return status;
  const uint32_t previous = NBRK_disable_interrupts();
  ep->handler = handler;
  ep->context = context;
  NBRK_restore_interrupts(previous);
  return NBRK_ST_OK;
}

nbrk_status_t _nbrk_mbi_endpoint_start(nbrk_mbi_address address) {
  nbrk_mbi_instance* in;
  nbrk_mbi_endpoint* ep;
  nbrk_status_t status = _nbrk_mbi_lookup(address, &in, &ep);
  if (status != NBRK_ST_OK) return status;
  __atomic_fetch_or(&ep->flags, NBRK_MBI_EP_STARTED, __ATOMIC_ACQ_REL);
  _nbrk_thread_wakeup(ep);
  return NBRK_ST_OK;
}

nbrk_status_t _nbrk_mbi_endpoint_stop(nbrk_mbi_address address) {
  nbrk_mbi_instance* in;
  nbrk_mbi_endpoint* ep;
  nbrk_status_t status = _nbrk_mbi_lookup(address, &in, &ep);
  if (status != NBRK_ST_OK) return status;
  __atomic_fetch_and(&ep->flags, ~NBRK_MBI_EP_STARTED, __ATOMIC_ACQ_REL);
  _nbrk_thread_wakeup(ep);
  return NBRK_ST_OK;
}

void _nbrk_mbi_stop_all(nbrk_mbi_instance* in) {
  for (uint32_t n = 0; n <= in->highest_endpoint; ++n) {
    nbrk_mbi_endpoint* ep = in->endpoints[n];
    if (ep == nullptr) continue;
    __atomic_fetch_and(&ep->flags, ~NBRK_MBI_EP_STARTED, __ATOMIC_ACQ_REL);
    _nbrk_thread_wakeup(ep);
  }
}

nbrk_status_t NBRK_mbi_endpoint_send_msg(nbrk_mbi_address address, nbrk_mbi_message payload, uint32_t timeout) {
  nbrk_mbi_instance* in;
  nbrk_mbi_endpoint* ep;
  nbrk_status_t status = _nbrk_mbi_lookup(address, &in, &ep);
  if (status != NBRK_ST_OK) return status;
  if ((in->flags & NBRK_MBI_STARTED) == 0) return NBRK_ST_NOT_READY;
  if (timeout != 0 && !NBRK_arch_in_thread_context()) return NBRK_ST_BAD_ARGUMENT;
  const bool forever = timeout == NBRK_MBI_WAIT_FOREVER;
  const uint64_t start = NBRK_timebase_get_time();
  uint64_t elapsed = 0;
  while ((__atomic_load_n(&ep->flags, __ATOMIC_ACQUIRE) & NBRK_MBI_EP_STARTED) == 0) {
    if (timeout == 0 || (!forever && elapsed >= timeout)) return NBRK_ST_NOT_READY;
    // Wait object first, then the test again: a start in between clears it.
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(ep));
    if ((__atomic_load_n(&ep->flags, __ATOMIC_ACQUIRE) & NBRK_MBI_EP_STARTED) != 0) {
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, 0);
      break;
    }
    Block(ep, forever, timeout - elapsed);
    elapsed = NBRK_timebase_get_time() - start;
  }
  const uint32_t number = address & 0xFFu;
  nbrk_mbi_hw_message message{payload, number, 0};
  if (WordKind(in->kind))
    message = nbrk_mbi_hw_message{uint64_t{number} << 56 | (payload & kWordPayload), 0, 0};
  else if (in->kind != NBRK_MAILBOX_KIND_128)
    return NBRK_ST_BUS_ERROR;
  const uint32_t remaining = forever ? timeout : (elapsed >= timeout ? 0 : static_cast<uint32_t>(timeout - elapsed));
  status = NBRK_dev_call<nbrk_status_t (*)(nbrk_device*, const nbrk_mbi_hw_message*, uint32_t)>(
      NBRK_ASSERT_FILE, __LINE__, &in->outbox->dev, NBRK_MBOX_SLOT_SEND, &message, remaining);
  if (status == NBRK_ST_OK) Log(in, number, payload, 0);
  return status;
}

nbrk_status_t NBRK_mbi_endpoint_receive_msg(nbrk_mbi_address address, nbrk_mbi_message* out, uint32_t timeout) {
  nbrk_mbi_instance* in;
  nbrk_mbi_endpoint* ep;
  nbrk_status_t status = _nbrk_mbi_lookup(address, &in, &ep);
  if (status != NBRK_ST_OK) return status;
  if ((in->flags & NBRK_MBI_STARTED) == 0) return NBRK_ST_NOT_READY;
  const bool wait = timeout != 0 && NBRK_arch_in_thread_context();
  const bool forever = timeout == NBRK_MBI_WAIT_FOREVER;
  const uint64_t start = NBRK_timebase_get_time();
  nbrk_status_t waited = NBRK_ST_OK;
  for (;;) {
    if (_nbrk_fifo_get(&ep->queue, out) == NBRK_ST_OK) {
      if (!_nbrk_fifo_is_empty(&ep->queue)) NBRK_semaphore_signal(&ep->data_available);
      return NBRK_ST_OK;
    }
    if (!wait) return NBRK_ST_EMPTY;
    // The wait ran out, or could not happen (the boot context before the
    // first thread cannot block): after that last look, its answer.
    if (waited != NBRK_ST_OK) return waited;
    const uint64_t elapsed = NBRK_timebase_get_time() - start;
    waited = forever            ? NBRK_semaphore_wait(&ep->data_available)
             : elapsed >= timeout ? NBRK_ST_TIMEOUT
                                  : NBRK_semaphore_wait_timeout(&ep->data_available,
                                                                static_cast<int64_t>(timeout - elapsed));
  }
}

nbrk_status_t NBRK_mbi_create_log(uint32_t index, uint32_t entries, uint32_t endpoint_mask) {
  if (entries == 0) return NBRK_ST_BAD_ARGUMENT;
  if (index >= g_instance_count) return NBRK_ST_NOT_FOUND;
  nbrk_mbi_instance* in = g_instances[index];
  if (in == nullptr) return NBRK_ST_ABSENT;
  auto* log = static_cast<nbrk_mbi_log*>(NBRK_calloc(1, sizeof(nbrk_mbi_log)));
  auto* storage = static_cast<nbrk_mbi_log_entry*>(NBRK_calloc(entries, sizeof(nbrk_mbi_log_entry)));
  if (log == nullptr || storage == nullptr) {
    NBRK_free(log);
    NBRK_free(storage);
    return NBRK_ST_NO_MEMORY;
  }
  log->entries = entries;
  log->endpoint_mask = endpoint_mask;
  log->storage = storage;
  in->log = log;
  return NBRK_ST_OK;
}

// The 28-byte header of register snapshots and flags, then the log from
// its oldest entry, while whole entries fit.
uint64_t _nbrk_mbi_crashlog_dump(void* out, uint64_t size) {
  nbrk_mbi_instance* in = _nbrk_mbi_instance(0);
  if (in == nullptr || size < 28) return 0;
  uint32_t header[7] = {};
  uint64_t value = 0;
  if (NBRK_dev_control(&in->inbox->dev, NBRK_MBOX_CTRL_READ_STATUS, 1, &value) == NBRK_ST_OK) {
    header[0] = static_cast<uint32_t>(value);
  } else {
    header[4] |= 1;
  }
  if (NBRK_dev_control(&in->inbox->dev, NBRK_MBOX_CTRL_READ_STATUS, 2, &value) == NBRK_ST_OK) {
    header[1] = static_cast<uint32_t>(value);
  }
  if (NBRK_dev_control(&in->outbox->dev, NBRK_MBOX_CTRL_READ_STATUS, 1, &value) == NBRK_ST_OK) {
    header[2] = static_cast<uint32_t>(value);
  }
  const nbrk_status_t remote = NBRK_dev_control(&in->outbox->dev, NBRK_MBOX_CTRL_READ_STATUS, 3, &value);
  if (remote == NBRK_ST_NOT_READY) header[4] |= 2;
  if (remote == NBRK_ST_ABSENT) header[4] |= 4;
  header[5] = in->log != nullptr ? in->log->write_counter : 0;
  header[6] = 0;
  auto* bytes = static_cast<uint8_t*>(out);
  std::memcpy(bytes, header, sizeof header);
  uint64_t used = sizeof header;
  if (in->log == nullptr) return used;
  const uint32_t written = in->log->write_counter;
  const uint32_t count = written < in->log->entries ? written : in->log->entries;
  for (uint32_t i = 0; i < count && size - used >= sizeof(nbrk_mbi_log_entry); ++i) {
    const nbrk_mbi_log_entry& e = in->log->storage[(written - count + i) % in->log->entries];
    std::memcpy(bytes + used, &e, sizeof e);
    used += sizeof e;
  }
  return used;
}
