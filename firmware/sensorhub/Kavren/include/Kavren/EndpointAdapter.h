// The client of every host endpoint: host buffers parsed into service
// calls and their replies, data reports wrapped into host buffers; and the
// store that keeps reports while the host cannot take them.
#pragma once

#include <cstdint>

#include "Kavren/packet.h"
#include "Kavren/ring.h"
#include "Kavren/service.h"
#include "nimbra/thread.h"

class SharedMemoryEndpoint;

// One connection's request record: at most one command is outstanding per
// connection.
struct kavren_request {
  kavren_completion completion;
  class EndpointAdapter* adapter;
  uint32_t connection;
  uint64_t output_size;
  uint16_t type;
  uint16_t tag;
  uint8_t kind;
  bool busy;
  uint64_t input_mapping;
  uint64_t output_mapping;
  uint64_t output_physical;
};

struct kavren_connection {
  uint32_t id;
  kavren_service_entry* row;
  kavren_request request;
};

class EndpointAdapter {
 public:
  EndpointAdapter(kavren_connection* connections, uint8_t capacity) : connections_(connections), capacity_(capacity) {}

  void bind(SharedMemoryEndpoint* endpoint) { endpoint_ = endpoint; }
  SharedMemoryEndpoint* endpoint() const { return endpoint_; }

  // "bad endpoint connection" for a service or id connected already.
  void attach(kavren_service_entry* row, uint32_t connection);
  void opened();
  void receive(uint32_t connection, const uint8_t* buffer, uint32_t length, uint32_t extra);
  // The endpoint's enqueue result: 1 taken, 0 not.
  uint32_t send(kavren_service_entry* row, uint32_t wake_reason, uint32_t flags, const kavren_iovec* buffers,
                uint32_t count);
  void power(uint32_t state);

  // The ring room one reply on each connection needs (a connection has one
  // request at a time): reports leave it free, so a reply is not lost to a
  // ring full of reports the host has not taken yet.
  uint32_t replyRoom() const;

  uint8_t count() const { return count_; }
  const kavren_connection* connection(uint8_t i) const { return &connections_[i]; }
  kavren_connection* find(uint32_t id);

  // The completion of kind-1 requests: the reply built and queued.
  static void sendResponse(void* context, kavren_completion* completion, uint32_t status, const kavren_iovec* buffers,
                           uint32_t count);

 private:
  void command(kavren_connection* c, const uint8_t* packet, uint32_t length);
  void hostBuffers(kavren_connection* c, const uint8_t* packet, uint32_t length);
  void reply(uint32_t connection, uint16_t type, uint16_t tag, uint32_t status, const kavren_iovec* buffers,
             uint32_t count);
  static void hostBuffersDone(void* context, kavren_completion* completion, uint32_t status,
                              const kavren_iovec* buffers, uint32_t count);
  uint32_t Connection(kavren_service_entry* row) const;
  uint16_t nextSequence() { return static_cast<uint16_t>(__atomic_fetch_add(&sequence_, 1, __ATOMIC_RELAXED)); }

  SharedMemoryEndpoint* endpoint_ = nullptr;
  uint32_t sequence_ = 0;
  kavren_connection* connections_;
  uint8_t count_ = 0;
  uint8_t capacity_;
};

uint32_t KAVREN_endpoint_send(SharedMemoryEndpoint* endpoint, kavren_service_entry* row, const kavren_iovec* buffers,
                              uint32_t count);
uint32_t KAVREN_endpoint_send_wake(SharedMemoryEndpoint* endpoint, kavren_service_entry* row, uint32_t wake_reason,
                                   const kavren_iovec* buffers, uint32_t count);

// Host memory behind kind-3 commands (the kernel's memory clients).
struct KavrenRemoteMemory {
  uint32_t (*map)(uint64_t physical, uint64_t size, uint8_t** local, uint64_t* mapping);  // a kernel status
  uint32_t (*release)(uint64_t mapping, bool to_host);  // ends the access, cleans or invalidates
};
void KAVREN_set_remote_memory(const KavrenRemoteMemory* memory);

// The store: one buffer of 16384 bytes shared by every endpoint with a
// store, filled linearly, reclaimed only once empty.
inline constexpr uint32_t KAVREN_STORE_BYTES = 16384;
inline constexpr uint32_t KAVREN_STORE_ENTRY_HEADER = 28;
inline constexpr uint16_t KAVREN_STORE_NONE = 0xFFFF;

class EndpointStore {
 public:
  explicit EndpointStore(bool historical) : historical_(historical) {}

  // Builds the historical ring over region 0 of the endpoint's memory
  // ("not supported" stops a plain store).
  void initRing(SharedMemoryEndpoint* endpoint, void* memory, uint64_t size, uint32_t cell, bool format6,
                uint8_t percent);
  // Kind 0 replay through the endpoint's send path, 1 into the historical
  // ring, 2 straight into the historical ring. 1 stored, 0 refused.
  uint32_t store(SharedMemoryEndpoint* endpoint, uint32_t kind, uint32_t connection, const kavren_iovec* buffers,
                 uint32_t count, uint32_t flags, uint32_t wake_reason);
  // Replays entries (of `filter` only when given; at most max_count when
  // not 0) and returns how many.
  uint32_t sendToHistorical(SharedMemoryEndpoint* filter, uint32_t max_count);
  uint32_t pushHistorical(uint32_t connection, const kavren_iovec* buffers, uint32_t count);

  bool historical() const { return historical_; }
  kavren_ring* ring() { return &ring_; }

  // The shared buffer (for tests and the crash text).
  static uint32_t used();
  static uint32_t entries();
  static void reset();
  // Asks for a flush of the stores that have a historical ring (the image
  // gives the host-memory hook).
  static void setFlushHook(void (*hook)());

 private:
  bool historical_;
  kavren_ring ring_{};
};
