// Mailbox endpoints: every conversation between the image and its host
// travels as 64-bit payloads addressed to numbered endpoints.
//
// An address (nbrk_mbi_address) is bits 10..8 the mailbox interface
// instance (this image has one, 0) and bits 7..0 the endpoint. The image
// lists its endpoints in a table; each gets a receive queue of its
// capacity, filled by the receive interrupt and drained by
// NBRK_mbi_endpoint_receive_msg, unless a handler attached to it consumes
// the message in the interrupt. Time-outs are microseconds: 0 does not
// wait, NBRK_MBI_WAIT_FOREVER waits for ever.
#pragma once

#include <cstdint>

#include "nimbra/fifo.h"
#include "nimbra/mailbox128.h"
#include "nimbra/semaphore.h"
#include "nimbra/status.h"

using nbrk_mbi_address = uint16_t;
using nbrk_mbi_message = uint64_t;

constexpr nbrk_mbi_address NBRK_MBI_ADDRESS(uint32_t instance, uint32_t endpoint) {
  return static_cast<nbrk_mbi_address>((instance & 7) << 8 | (endpoint & 0xFF));
}

enum : uint32_t {
  NBRK_EP_MANAGEMENT = 0,
  NBRK_EP_CRASHLOG = 1,
  NBRK_EP_SYSLOG = 2,
  NBRK_EP_KDEBUG = 3,
  NBRK_EP_IOREPORTING = 4,
  NBRK_EP_LAST_SYSTEM = 5,
  NBRK_EP_FIRST_APPLICATION = 6,
};

inline constexpr uint32_t NBRK_MBI_WAIT_FOREVER = 0xFFFFFFFFu;
inline constexpr uint32_t NBRK_MBI_MAX_INSTANCES = 8;

// A row of the image's endpoint table; a row with capacity 0 ends it.
struct nbrk_endpoint_desc {
  uint32_t endpoint;
  uint32_t capacity;
  uint64_t options;  // only the low byte is kept
  const char* name;
};
static_assert(sizeof(nbrk_endpoint_desc) == 24);

// Returns true when it consumed the message (interrupt context).
using nbrk_mbi_handler_fn = bool (*)(void* context, nbrk_mbi_message payload);

inline constexpr uint32_t NBRK_MBI_EP_STARTED = 1u << 0;
inline constexpr uint32_t NBRK_MBI_EP_OVERFLOWED = 1u << 24;

struct nbrk_mbi_endpoint {
  uint32_t flags;
  const char* name;
  uint8_t options;
  nbrk_fifo queue;  // capacity + 1 slots of 8 bytes
  nbrk_semaphore data_available;
  nbrk_semaphore space;
  nbrk_mbi_handler_fn handler;
  void* context;
};

struct nbrk_mbi_log_entry {
  uint64_t endpoint;
  uint64_t payload;
  uint64_t stamp;  // time-base counter, its two low bits the direction (0 sent, 1 received)
};

struct nbrk_mbi_log {
  uint32_t entries;
  uint32_t write_counter;
  uint32_t endpoint_mask;  // bit (n mod 32): log endpoint n
  nbrk_mbi_log_entry* storage;
};

inline constexpr uint32_t NBRK_MBI_STARTED = 1u << 0;
inline constexpr uint32_t NBRK_MBI_UNKNOWN_ENDPOINT = 1u << 30;

struct nbrk_mbi_instance {
  uint32_t flags;
  nbrk_mailbox128_device* outbox;
  nbrk_mailbox128_device* inbox;
  uint32_t kind;
  uint32_t highest_endpoint;
  uint64_t endpoint_bitmap;  // bit n: endpoint n exists
  nbrk_mbi_endpoint** endpoints;  // highest_endpoint + 1 entries, null where absent
  nbrk_mbi_log* log;
};

nbrk_status_t NBRK_mbi_endpoint_send_msg(nbrk_mbi_address address, nbrk_mbi_message payload, uint32_t timeout);
nbrk_status_t NBRK_mbi_endpoint_receive_msg(nbrk_mbi_address address, nbrk_mbi_message* out, uint32_t timeout);
nbrk_status_t NBRK_mbi_endpoint_attach(nbrk_mbi_address address, nbrk_mbi_handler_fn handler, void* context);
nbrk_status_t _nbrk_mbi_endpoint_start(nbrk_mbi_address address);
nbrk_status_t _nbrk_mbi_endpoint_stop(nbrk_mbi_address address);
nbrk_status_t _nbrk_mbi_enable(uint32_t instance, uint32_t on);
nbrk_status_t NBRK_mbi_create_log(uint32_t instance, uint32_t entries, uint32_t endpoint_mask);

// Builds an instance from an endpoint table (NBRK_ST_ALREADY when it
// exists, NBRK_ST_NO_MEMORY, with nothing left behind, when the heap runs
// out).
nbrk_status_t _nbrk_mbi_create(uint32_t index, const nbrk_endpoint_desc* table, nbrk_mailbox128_device* inbox,
                               nbrk_mailbox128_device* outbox);
void _nbrk_mbi_destroy(uint32_t index);
// The instance and endpoint an address names (NBRK_ST_NOT_FOUND, NBRK_ST_ABSENT).
nbrk_status_t _nbrk_mbi_lookup(nbrk_mbi_address address, nbrk_mbi_instance** instance,
                               nbrk_mbi_endpoint** endpoint);
nbrk_mbi_instance* _nbrk_mbi_instance(uint32_t index);
// Clears the started flag of every endpoint of the instance and wakes
// their blocked senders.
void _nbrk_mbi_stop_all(nbrk_mbi_instance* instance);
// The mailbox crash-log section ("Cmbx", version 768) of instance 0.
inline constexpr uint32_t NBRK_CRASHLOG_TAG_MAILBOX = 0x436D6278;  // "Cmbx"
inline constexpr uint32_t NBRK_CRASHLOG_MAILBOX_VERSION = 768;
uint64_t _nbrk_mbi_crashlog_dump(void* out, uint64_t size);
void _nbrk_mbi_reset();
