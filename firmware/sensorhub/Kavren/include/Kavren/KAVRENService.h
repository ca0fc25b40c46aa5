// The base class of every service: the generic call turned into virtual
// methods, data events forwarded to the host endpoint, the announcement,
// providers that answer on the service's behalf, and client buffers the
// host shares with a service.
#pragma once

#include <cstdint>

#include "Kavren/RunLoop.h"
#include "Kavren/service.h"

class SharedMemoryEndpoint;

// A helper object that answers requests on a service's behalf; each method
// answers KAVREN_UNSUPPORTED when it does not handle the request.
class KavrenProvider {
 public:
  virtual uint32_t start(RunLoop* loop);
  virtual uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                 uint64_t* output_length);
  virtual uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client);
  virtual uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client);
  virtual uint32_t getNamedProperty(const char* name, void* output, uint64_t* output_length, void* client);
  virtual uint32_t setNamedProperty(const char* name, const void* value, uint64_t length, void* client);
  KavrenProvider* next = nullptr;
};

// Host memory a client shares: a control block, then two halves written
// in turn, each {u64 time, u32 length, payload}.
struct PingPongBuffer {
  uint64_t mapping;
  uint8_t* local;
  uint32_t record_size;
  uint64_t half;
  uint64_t write_counter;
};

struct KavrenClient {
  KavrenClient* next;
  uint64_t key;
  uint32_t kind;
  PingPongBuffer* buffer;  // kind 0 only
  kavren_service_entry* row;
};

// The client buffer descriptor (input of operation 25).
inline constexpr uint32_t KAVREN_CLIENT_DESCRIPTOR = 28;

class KAVRENService {
 public:
  KAVRENService() = default;
  virtual ~KAVRENService() = default;

  virtual uint32_t init(RunLoop* loop);
  virtual uint32_t probe(RunLoop* loop, uint16_t* priority);
  virtual uint32_t start(RunLoop* loop);
  virtual uint32_t attachClient(KavrenClient* client);
  virtual uint32_t detachClient(KavrenClient* client);
  virtual void connected(RunLoop* loop);
  virtual void announce(RunLoop* loop);
  virtual uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client);
  virtual uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client);
  virtual uint32_t getNamedProperty(const char* name, void* output, uint64_t* output_length, void* client);
  virtual uint32_t setNamedProperty(const char* name, const void* value, uint64_t length, void* client);
  virtual uint32_t query(void* output, uint64_t capacity, uint64_t* output_length);
  virtual uint32_t requestA(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                            kavren_completion* completion);
  virtual uint32_t requestB(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                            kavren_completion* completion);
  virtual void requestASync(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                            kavren_completion* completion, void* client);
  virtual void requestBSync(const void* input, uint64_t input_length, void* output, uint64_t* output_length,
                            kavren_completion* completion, void* client);
  virtual uint32_t write(uint32_t type, const void* data, uint64_t length, void* client, kavren_hook_record* hook);
  virtual void broadcast(uint32_t type, uint64_t a, uint64_t b, uint64_t c, void* client);
  virtual uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                 uint64_t* output_length);
  virtual void deviceNotification(SharedMemoryEndpoint* endpoint, uint32_t type, uint64_t argument);
  virtual void setEndpointPower(SharedMemoryEndpoint* endpoint, uint32_t on);
  virtual void handleBroadcast(uint64_t a, uint64_t b, uint64_t c, void* client);
  virtual uint32_t matches(uint32_t key1, uint32_t key2);
  virtual void dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion, void* client);

  void addProvider(KavrenProvider* provider);
  KavrenClient* findClient(uint64_t key) const;
  kavren_service_entry* row() const { return row_; }
  SharedMemoryEndpoint* endpoint() const { return endpoint_; }

  // One record into a client's buffer.
  static void writeClient(KavrenClient* client, uint64_t timestamp, const void* payload, uint32_t length);

 protected:
  kavren_service_entry* row_ = nullptr;
  SharedMemoryEndpoint* endpoint_ = nullptr;
  KavrenProvider* providers_ = nullptr;
  KavrenProvider* providers_tail_ = nullptr;
  KavrenClient* clients_ = nullptr;
  KavrenClient* clients_tail_ = nullptr;

 private:
  uint32_t attachClientBuffer(const void* input, uint64_t length);
  uint32_t detachClientBuffer(const void* input, uint64_t length);
};

// The data callback that forwards a service's data events to its endpoint.
void KAVREN_endpoint_forward(void* endpoint, kavren_service_entry* row, const void* header, uint64_t header_length,
                             const void* data, uint64_t length, uint32_t flags);

// Host memory behind client buffers: the image says how it maps and
// releases host ranges (its memory clients).
struct KavrenHostMemory {
  // 0 and *local set, or a status.
  uint32_t (*map)(uint64_t physical, uint64_t size, uint8_t** local, uint64_t* mapping);
  void (*unmap)(uint64_t mapping);
};
void KAVREN_set_host_memory(const KavrenHostMemory* memory);
const KavrenHostMemory* KAVREN_host_memory();
