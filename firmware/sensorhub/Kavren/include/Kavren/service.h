// The service table and service calls: every service is a row of one
// table, found by name, by match keys or by id, and called with an
// operation code and four arguments. A call is synchronous for the caller
// even when the service completes later: the caller's run loop runs until
// the completion arrives. Services publish data to the data callbacks
// registered on them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "Kavren/status.h"

class KAVRENService;
struct kavren_completion;

struct kavren_iovec {
  const void* base;
  uint64_t length;
};

using kavren_completion_fn = void (*)(void* context, kavren_completion* completion, uint32_t status,
                                      const kavren_iovec* buffers, uint32_t count);

struct kavren_completion {
  kavren_completion_fn callback;
  void* context;
  uint32_t operation;
  const void* input;
  uint64_t input_length;
  void* output;
  uint64_t output_length;  // on entry the capacity, on completion the bytes written
  uint64_t reserved;
};

using kavren_handler_fn = void (*)(KAVRENService* object, uint64_t p, uint64_t b, uint64_t q, uint64_t r,
                                   kavren_completion* completion, void* client);

// Row flags.
inline constexpr uint32_t KAVREN_ROW_FAILED = 1u << 0;
inline constexpr uint32_t KAVREN_ROW_NO_ENDPOINT = 1u << 1;
inline constexpr uint32_t KAVREN_ROW_STARTED = 1u << 2;
inline constexpr uint32_t KAVREN_ROW_HIDDEN = 1u << 31;
inline constexpr uint32_t KAVREN_ID_UNASSIGNED = 0xFFFFFFFF;

struct kavren_service_entry {
  const char* name;
  uint32_t flags;
  kavren_handler_fn handler;
  KAVRENService* object;
  uint16_t priority;
  uint16_t first_callback;
  uint32_t id;
  uint32_t unit;
  uint32_t reserved;
};

// The handler every row uses: the object's operation dispatch.
void KAVREN_service_handler(KAVRENService* object, uint64_t p, uint64_t b, uint64_t q, uint64_t r,
                            kavren_completion* completion, void* client);

// The image's table (its rows live as long as the image).
void KAVREN_set_service_table(kavren_service_entry* rows, uint32_t count);
kavren_service_entry* KAVREN_service_table(uint32_t* count);
// The started list: built once by the start phase.
void KAVREN_set_started_list(kavren_service_entry** rows, uint32_t count);
kavren_service_entry** KAVREN_started_list(uint32_t* count);

uint32_t KAVREN_service_call(kavren_service_entry* row, uint32_t operation, uint64_t p, uint64_t b, uint64_t q,
                             uint64_t r, void* client);
uint32_t KAVREN_service_send_request(kavren_service_entry* row, uint32_t operation, uint64_t p, uint64_t b, uint64_t q,
                                     uint64_t r, void* client);
uint32_t KAVREN_service_broadcast(uint32_t type, uint64_t b, uint64_t p, uint64_t c, void* client);
int KAVREN_service_find(uint32_t key1, uint32_t key2, kavren_service_entry** row);
int KAVREN_service_find_by_name(const char* name, kavren_service_entry** row);
int KAVREN_service_find_by_id(uint32_t id, kavren_service_entry** row);
uint32_t KAVREN_service_set_property(kavren_service_entry* row, uint32_t key, const void* value, uint64_t length,
                                     void* client);
uint32_t KAVREN_service_get_property(kavren_service_entry* row, uint32_t key, void* out, uint64_t* length,
                                     void* client);
uint32_t KAVREN_service_write(kavren_service_entry* row, const void* data, uint64_t length, void* client);

struct kavren_hook_record {
  void (*hook)(void* context, uint32_t zero, const void* reply, uint64_t length, uint32_t flags);
  void* context;
  uint64_t reserved;
};
uint32_t KAVREN_service_send_command(kavren_service_entry* row, uint32_t type, const void* data, uint64_t length,
                                     void* client, kavren_hook_record* hook);

// Data callbacks: (context, row, header, header length, data, length, flags).
using kavren_data_callback_fn = void (*)(void* context, kavren_service_entry* row, const void* header,
                                         uint64_t header_length, const void* data, uint64_t length, uint32_t flags);
inline constexpr uint32_t KAVREN_CALLBACK_SLOTS = 64;
uint32_t KAVREN_service_register_data_callback(kavren_service_entry* row, kavren_data_callback_fn callback,
                                               void* context, const void* key);
// Removes the endpoint forwarder registered by (context, key).
void KAVREN_service_unregister_device_callback(kavren_service_entry* row, void* context, const void* key);
void KAVREN_service_send_data(kavren_service_entry* row, uint32_t flags, uint64_t timestamp, const void* data,
                              uint64_t length);
void KAVREN_service_deliver_data(kavren_service_entry* row, uint32_t operation, uint32_t flags, uint64_t timestamp,
                                 const void* data, uint64_t length);
// A sub-packet built by the caller (its 24-byte header, then at most 232
// bytes), copied to each data callback as it is.
void KAVREN_service_deliver_packet(kavren_service_entry* row, const void* packet, uint64_t length, uint32_t flags);
// The same, to the data callbacks for which `wanted` (given the
// callback's registration key) is true.
using kavren_callback_filter_fn = bool (*)(void* context, const void* key);
void KAVREN_service_deliver_packet_if(kavren_service_entry* row, const void* packet, uint64_t length, uint32_t flags,
                                      kavren_callback_filter_fn wanted, void* context);
// Slots in use (for tests and the crash text).
uint32_t KAVREN_callback_slots_used();
void KAVREN_service_reset();

void KAVREN_complete(kavren_completion* completion, uint32_t status, const kavren_iovec* buffers, uint32_t count);
void KAVREN_complete_one(kavren_completion* completion, uint32_t status, const void* data, uint64_t length);
uint8_t* KAVREN_iovec_copy(void* destination, uint64_t capacity, const kavren_iovec* buffers, uint32_t count);
uint64_t KAVREN_iovec_total(const kavren_iovec* buffers, uint32_t count);

uint64_t KAVREN_get_current_timestamp();
void KAVREN_send_wake_hint();

// Written only while the power state is 16. Levels: 1 information, 3 error.
void KAVREN_log(uint32_t level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
#define KAVREN_LOG(level, file, line, ...) KAVREN_log(level, file, line, __VA_ARGS__)
// "AssertMacros: %s error: %x" at level 3.
#define KAVREN_ASSERT_LOG(file, line, status) KAVREN_log(3, file, line, "AssertMacros: %s error: %x", " ", status)

[[noreturn]] void KAVREN_assert_fail(const char* file, int line, uint64_t value);
[[noreturn]] void KAVREN_assert_fail_message(const char* file, int line, const char* message);
