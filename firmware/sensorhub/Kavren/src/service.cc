// The service table and service calls.
#include "Kavren/service.h"

#include <cstring>

#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"
#include "Kavren/packet.h"
#include "nimbra/abort.h"
#include "nimbra/mgmt.h"
#include "nimbra/semaphore.h"
#include "nimbra/services.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"

namespace {

kavren_service_entry* g_rows;
uint32_t g_row_count;
kavren_service_entry** g_started;
uint32_t g_started_count;

struct CallbackSlot {
  const void* key;
  kavren_data_callback_fn callback;
  void* context;
  uint16_t next;
};
CallbackSlot g_slots[KAVREN_CALLBACK_SLOTS];
nbrk_lock g_registry_lock;
uint32_t g_deliveries;
nbrk_semaphore g_delivered;
bool g_registry_ready;

void RegistryReady() {
  if (g_registry_ready) return;
  NBRK_semaphore_init(&g_delivered);
  g_registry_ready = true;
}

// Takes the registry lock once no delivery runs. True when this call took
// it (false: the caller already owned it and must not release it).
bool LockRegistry() {
  RegistryReady();
  for (;;) {
    const nbrk_status_t st = NBRK_lock_lock(&g_registry_lock);
    if (__atomic_load_n(&g_deliveries, __ATOMIC_ACQUIRE) == 0) return st == NBRK_ST_OK;
    if (st == NBRK_ST_OK) NBRK_lock_unlock(&g_registry_lock);
    NBRK_semaphore_wait(&g_delivered);
  }
}

void UnlockRegistry(bool took) {
  if (took) NBRK_lock_unlock(&g_registry_lock);
}

void BeginDelivery() {
  RegistryReady();
  const nbrk_status_t st = NBRK_lock_lock(&g_registry_lock);
  __atomic_add_fetch(&g_deliveries, 1, __ATOMIC_ACQ_REL);
  if (st == NBRK_ST_OK) NBRK_lock_unlock(&g_registry_lock);
}

// The last delivery to end wakes every registration waiting for it: a
// signal wakes one waiter, so it is given again until none is left.
void EndDelivery() {
  if (__atomic_sub_fetch(&g_deliveries, 1, __ATOMIC_ACQ_REL) != 0) return;
  while (NBRK_semaphore_signal(&g_delivered) == NBRK_ST_OK) {
  }
}

struct CallState {
  uint32_t status;
  volatile uint8_t done;
};

void StoreStatus(void* context, kavren_completion*, uint32_t status, const kavren_iovec*, uint32_t) {
  auto* s = static_cast<CallState*>(context);
  s->status = status;
  s->done = 1;
}

[[noreturn]] void AlreadyCompleted(void*, kavren_completion*, uint32_t, const kavren_iovec*, uint32_t) {
  NBRK_abort("command already completed");
}

void CompletedTwice(void* context, kavren_completion* completion, uint32_t status, const kavren_iovec* buffers,
                    uint32_t count) {
  AlreadyCompleted(context, completion, status, buffers, count);
}

bool DataLike(uint32_t op) { return op == 224 || op == 238 || op == 244 || op == 247; }

}  // namespace

void KAVREN_service_handler(KAVRENService* object, uint64_t p, uint64_t b, uint64_t q, uint64_t r,
                            kavren_completion* completion, void* client) {
  // A row without its service object has nothing to serve the call: it is
  // answered at once rather than left waiting.
  if (object == nullptr) return KAVREN_complete(completion, KAVREN_NOT_FOUND, nullptr, 0);
  object->dispatch(p, b, q, r, completion, client);
}

void KAVREN_set_service_table(kavren_service_entry* rows, uint32_t count) {
  g_rows = rows;
  g_row_count = count;
}

kavren_service_entry* KAVREN_service_table(uint32_t* count) {
  if (count != nullptr) *count = g_row_count;
  return g_rows;
}

void KAVREN_set_started_list(kavren_service_entry** rows, uint32_t count) {
  g_started = rows;
  g_started_count = count;
}

kavren_service_entry** KAVREN_started_list(uint32_t* count) {
  if (count != nullptr) *count = g_started_count;
  return g_started;
}

void KAVREN_service_reset() {
  g_rows = nullptr;
  g_row_count = 0;
  g_started = nullptr;
  g_started_count = 0;
  std::memset(g_slots, 0, sizeof g_slots);
  g_registry_lock = 0;
  g_deliveries = 0;
  g_registry_ready = false;
}

uint32_t KAVREN_service_call(kavren_service_entry* row, uint32_t operation, uint64_t p, uint64_t b, uint64_t q,
                             uint64_t r, void* client) {
  if (row == nullptr || row->handler == nullptr) {
    KAVREN_ASSERT_LOG("kavren", 339, KAVREN_NOT_FOUND);
    return KAVREN_NOT_FOUND;
  }
  CallState state{KAVREN_OK, 0};
  kavren_completion completion{};
  completion.callback = &StoreStatus;
  completion.context = &state;
  completion.operation = operation;
  row->handler(row->object, p, b, q, r, &completion, client);
  if (!state.done) {
    RunLoop* loop = RunLoop::current();
    if (loop == nullptr) KAVREN_assert_fail_message("kavren", 360, "no run loop to wait on");
    RunLoop::runUntil(loop, &state.done);
  }
  return state.status;
}

uint32_t KAVREN_service_send_request(kavren_service_entry* row, uint32_t operation, uint64_t p, uint64_t b, uint64_t q,
                                     uint64_t r, void* client) {
  return KAVREN_service_call(row, operation, p, b, q, r, client);
}

uint32_t KAVREN_service_broadcast(uint32_t type, uint64_t b, uint64_t p, uint64_t c, void* client) {
  uint32_t status = KAVREN_OK;
  for (uint32_t i = 0; i < g_started_count; ++i)
    status = KAVREN_service_call(g_started[i], KAVREN_OP_BROADCAST, type, b, p, c, client);
  return status;
}

int KAVREN_service_find(uint32_t key1, uint32_t key2, kavren_service_entry** row) {
  if (row == nullptr) {
    KAVREN_ASSERT_LOG("kavren", 421, 0);
    return 0;
  }
  for (uint32_t i = 0; i < g_started_count; ++i) {
    kavren_service_entry* s = g_started[i];
    if (s->flags & KAVREN_ROW_HIDDEN) continue;
    if (s->unit == 0xFFFFFFFF) KAVREN_assert_fail("kavren", 427, s->unit);
    if (s->object != nullptr && s->object->matches(key1, key2)) {
      *row = s;
      return 1;
    }
  }
  return 0;
}

int KAVREN_service_find_by_name(const char* name, kavren_service_entry** row) {
  if (name == nullptr || row == nullptr) return 0;
  for (uint32_t i = 0; i < g_started_count; ++i) {
    if (std::strcmp(g_started[i]->name, name) == 0) {
      *row = g_started[i];
      return 1;
    }
  }
  return 0;
}

int KAVREN_service_find_by_id(uint32_t id, kavren_service_entry** row) {
  if (row == nullptr) return 0;
  for (uint32_t i = 0; i < g_started_count; ++i) {
    if (g_started[i]->id == id) {
      *row = g_started[i];
      return 1;
    }
  }
  return 0;
}

uint32_t KAVREN_service_set_property(kavren_service_entry* row, uint32_t key, const void* value, uint64_t length,
                                     void* client) {
  if (length > 252) return KAVREN_TOO_LONG;
  if (row == nullptr || value == nullptr || length == 0) {
    KAVREN_ASSERT_LOG("kavren", row == nullptr ? 631 : 632, KAVREN_BAD_ARGUMENT);
    return KAVREN_BAD_ARGUMENT;
  }
  alignas(8) uint8_t buffer[256];
  std::memcpy(buffer, &key, 4);
  std::memcpy(buffer + 4, value, length);
  return KAVREN_service_call(row, KAVREN_OP_SET_PROPERTY, reinterpret_cast<uintptr_t>(buffer), length + 4, 0, 0, client);
}

uint32_t KAVREN_service_get_property(kavren_service_entry* row, uint32_t key, void* out, uint64_t* length,
                                     void* client) {
  if (row == nullptr || out == nullptr || length == nullptr) {
    KAVREN_ASSERT_LOG("kavren", row == nullptr ? 654 : 655, KAVREN_BAD_ARGUMENT);
    return KAVREN_BAD_ARGUMENT;
  }
  uint32_t k = key;
  return KAVREN_service_call(row, KAVREN_OP_GET_PROPERTY, reinterpret_cast<uintptr_t>(&k), 4,
                             reinterpret_cast<uintptr_t>(out), reinterpret_cast<uintptr_t>(length), client);
}

uint32_t KAVREN_service_write(kavren_service_entry* row, const void* data, uint64_t length, void* client) {
  if (row == nullptr || data == nullptr || length == 0) {
    KAVREN_ASSERT_LOG("kavren", row == nullptr ? 734 : 735, KAVREN_BAD_ARGUMENT);
    return KAVREN_BAD_ARGUMENT;
  }
  return KAVREN_service_call(row, KAVREN_OP_WRITE, 0, reinterpret_cast<uintptr_t>(data), length, 0, client);
}

uint32_t KAVREN_service_send_command(kavren_service_entry* row, uint32_t type, const void* data, uint64_t length,
                                     void* client, kavren_hook_record* hook) {
  if (row == nullptr || data == nullptr || length == 0) return KAVREN_BAD_ARGUMENT;
  return KAVREN_service_call(row, KAVREN_OP_COMMAND, type, reinterpret_cast<uintptr_t>(data), length,
                             reinterpret_cast<uintptr_t>(hook), client);
}

uint32_t KAVREN_service_register_data_callback(kavren_service_entry* row, kavren_data_callback_fn callback,
                                               void* context, const void* key) {
  if (row == nullptr || callback == nullptr || context == nullptr || key == nullptr) {
    KAVREN_ASSERT_LOG("kavren", row == nullptr ? 771 : callback == nullptr ? 772 : context == nullptr ? 773 : 774,
                      KAVREN_BAD_ARGUMENT);
    return KAVREN_BAD_ARGUMENT;
  }
  const bool took = LockRegistry();
  uint16_t* link = &row->first_callback;
  while (*link != 0) {
    CallbackSlot& s = g_slots[*link];
    if (s.key == key && s.callback == callback && s.context == context) {
      UnlockRegistry(took);
      return KAVREN_OK;
    }
    link = &s.next;
  }
  uint16_t free_slot = 0;
  for (uint16_t i = 1; i < KAVREN_CALLBACK_SLOTS; ++i) {
    if (g_slots[i].key == nullptr) {
      free_slot = i;
      break;
    }
  }
  if (free_slot == 0) KAVREN_assert_fail("kavren", 782, KAVREN_CALLBACK_SLOTS);
  g_slots[free_slot] = {key, callback, context, 0};
  *link = free_slot;
  UnlockRegistry(took);
  return KAVREN_OK;
}

void KAVREN_service_unregister_device_callback(kavren_service_entry* row, void* context, const void* key) {
  if (row == nullptr || context == nullptr) {
    KAVREN_ASSERT_LOG("kavren", row == nullptr ? 795 : 796, KAVREN_BAD_ARGUMENT);
    return;
  }
  const bool took = LockRegistry();
  for (uint16_t* link = &row->first_callback; *link != 0; link = &g_slots[*link].next) {
    CallbackSlot& s = g_slots[*link];
    if (s.key == key && s.context == context && s.callback == &KAVREN_endpoint_forward) {
      const uint16_t next = s.next;
      s = CallbackSlot{};
      *link = next;
      break;
    }
  }
  UnlockRegistry(took);
}

uint32_t KAVREN_callback_slots_used() {
  uint32_t n = 0;
  for (uint32_t i = 1; i < KAVREN_CALLBACK_SLOTS; ++i) n += g_slots[i].key != nullptr;
  return n;
}

void KAVREN_service_send_data(kavren_service_entry* row, uint32_t flags, uint64_t timestamp, const void* data,
                              uint64_t length) {
  KAVREN_service_deliver_data(row, KAVREN_OP_DATA, flags, timestamp, data, length);
}

void KAVREN_service_deliver_data(kavren_service_entry* row, uint32_t operation, uint32_t flags, uint64_t timestamp,
                                 const void* data, uint64_t length) {
  if (row == nullptr) return;
  alignas(8) uint8_t packet[sizeof(kavren_packet_header) + 232];
  kavren_packet_header h{};
  h.length = static_cast<uint32_t>(length);
  h.version = 2;
  h.kind = 0;
  h.type = static_cast<uint16_t>(operation);
  h.tag = 0;
  std::memcpy(h.timestamp, &timestamp, 8);
  if ((operation & 0xC0) == 0xC0) flags |= 0x80;
  const bool by_reference = DataLike(operation);
  if (!by_reference && length > 232) KAVREN_assert_fail("kavren", 247, length);
  std::memcpy(packet, &h, sizeof h);
  if (!by_reference && length != 0) std::memcpy(packet + sizeof h, data, length);
  BeginDelivery();
  for (uint16_t i = row->first_callback; i != 0; i = g_slots[i].next) {
    const CallbackSlot& s = g_slots[i];
    if (by_reference) {
      s.callback(s.context, row, packet, sizeof h, data, length, flags);
    } else {
      s.callback(s.context, row, packet, sizeof h + length, nullptr, 0, flags);
    }
  }
  EndDelivery();
}

void KAVREN_service_deliver_packet(kavren_service_entry* row, const void* packet, uint64_t length, uint32_t flags) {
  KAVREN_service_deliver_packet_if(row, packet, length, flags, nullptr, nullptr);
}

void KAVREN_service_deliver_packet_if(kavren_service_entry* row, const void* packet, uint64_t length, uint32_t flags,
                                      kavren_callback_filter_fn wanted, void* context) {
  if (row == nullptr || packet == nullptr || length < sizeof(kavren_packet_header)) return;
  if (length > sizeof(kavren_packet_header) + 232) KAVREN_assert_fail("kavren", 247, length);
  kavren_packet_header h;
  std::memcpy(&h, packet, sizeof h);
  if ((h.type & 0xC0) == 0xC0) flags |= 0x80;
  BeginDelivery();
  for (uint16_t i = row->first_callback; i != 0; i = g_slots[i].next) {
    const CallbackSlot& s = g_slots[i];
    if (wanted != nullptr && !wanted(context, s.key)) continue;
    s.callback(s.context, row, packet, length, nullptr, 0, flags);
  }
  EndDelivery();
}

void KAVREN_complete(kavren_completion* completion, uint32_t status, const kavren_iovec* buffers, uint32_t count) {
  if (status == KAVREN_OK && completion->output != nullptr && (count == 0 || buffers[0].base != completion->output)) {
    uint8_t* end = KAVREN_iovec_copy(completion->output, completion->output_length, buffers, count);
    completion->output_length = static_cast<uint64_t>(end - static_cast<uint8_t*>(completion->output));
  }
  kavren_completion_fn callback = completion->callback;
  void* context = completion->context;
  completion->callback = &CompletedTwice;
  completion->context = nullptr;
  if (callback != nullptr) callback(context, completion, status, buffers, count);
}

void KAVREN_complete_one(kavren_completion* completion, uint32_t status, const void* data, uint64_t length) {
  const kavren_iovec one{data, length};
  KAVREN_complete(completion, status, &one, data != nullptr || length != 0 ? 1 : 0);
}

uint64_t KAVREN_get_current_timestamp() { return NBRK_timebase_get_time(); }

void KAVREN_send_wake_hint() {
  static kavren_service_entry* row;
  if (row == nullptr && !KAVREN_service_find_by_name("wakehint", &row)) return;
  const uint8_t hint = 1;
  KAVREN_service_send_data(row, 0, KAVREN_get_current_timestamp(), &hint, 1);
}

void KAVREN_log(uint32_t level, const char* file, int line, const char* format, ...) {
  if (_nbrk_power.current != NBRK_POWER_RUNNING) return;
  va_list args;
  va_start(args, format);
  _nbrk_log_vmessage(level, file, line, format, args);
  va_end(args);
}

void KAVREN_assert_fail(const char* file, int line, uint64_t value) {
  NBRK_abort("[%s:%d]%s<%p> %#lx", file, line, " assert: ", __builtin_return_address(0),
             static_cast<unsigned long>(value));
}

void KAVREN_assert_fail_message(const char* file, int line, const char* message) {
  NBRK_abort("[%s:%d]%s<%p> %s", file, line, " assert: ", __builtin_return_address(0),
             message != nullptr ? message : "");
}
