// Host endpoints: the firmware end of one channel to the host driver (or,
// for the interrupt-signalled kind, to another coprocessor): a mailbox
// endpoint or an interrupt line, and a shared region holding its rings.
#pragma once

#include <cstdint>

#include "Kavren/RunLoop.h"
#include "Kavren/ring.h"
#include "Kavren/service.h"
#include "nimbra/mbi.h"

class EndpointAdapter;
class EndpointStore;

enum : uint8_t {
  KAVREN_ENDPOINT_MAILBOX = 0,
  KAVREN_ENDPOINT_INTERRUPT = 2,
};

// Construction flags.
inline constexpr uint32_t KAVREN_EP_STORE = 1u << 0;
inline constexpr uint32_t KAVREN_EP_HISTORICAL = 1u << 1;
inline constexpr uint32_t KAVREN_EP_NEVER_STORE = 1u << 2;
inline constexpr uint32_t KAVREN_EP_WAKE_ON_STORE = 1u << 8;
inline constexpr uint32_t KAVREN_EP_NOT_STARTED = 1u << 9;
inline constexpr uint32_t KAVREN_EP_START_NO_WAIT = 1u << 10;
inline constexpr uint32_t KAVREN_EP_CELL4 = 1u << 16;
inline constexpr uint32_t KAVREN_EP_FORMAT6 = 1u << 17;
inline constexpr uint32_t KAVREN_EP_WAIT_FOR_HOST = 1u << 24;
inline constexpr uint32_t KAVREN_EP_EXTRA_STEP = 1u << 25;

// Endpoint states.
enum : uint32_t {
  KAVREN_EP_ASLEEP = 1,
  KAVREN_EP_RUNNING = 2,
  KAVREN_EP_WAKING = 3,
  KAVREN_EP_SLEEPING = 4,
};

// Send flags of a report.
inline constexpr uint32_t KAVREN_SEND_STORABLE = 1u << 0;
inline constexpr uint32_t KAVREN_SEND_WAKE = 1u << 1;
inline constexpr uint32_t KAVREN_SEND_REPLY = 1u << 3;
inline constexpr uint32_t KAVREN_SEND_HISTORICAL = 1u << 4;

// An endpoint's sizes (0: 50 percent, 16384, 16384, no historical ring).
struct kavren_endpoint_config {
  const char* name;
  uint8_t kind;
  uint8_t percent;
  uint32_t to_host;
  uint32_t to_firmware;
  uint32_t historical;
};

// Several services on one endpoint: the connection id of each.
struct kavren_subchannel_route {
  const char* endpoint;
  uint8_t kind;
  uint32_t subchannel;
  const char* service;
};

// What the image gives the endpoints: its mailbox table, its sizing rows
// and routes (each ended by a row without name).
void KAVREN_set_endpoint_tables(const nbrk_endpoint_desc* mailbox, kavren_endpoint_config* configs,
                                const kavren_subchannel_route* routes);
kavren_endpoint_config* KAVREN_endpoint_config_for(const char* name, uint8_t kind);

class SharedMemoryEndpoint {
 public:
  SharedMemoryEndpoint(const char* name, uint8_t kind, uint32_t flags, EndpointAdapter* client, EndpointStore* store);
  virtual ~SharedMemoryEndpoint() = default;

  virtual void init();
  void startAndWait(RunLoop* loop);
  virtual void start(RunLoop* loop) = 0;
  virtual void wake(uint32_t reason);
  // 1 when the report was taken (sent or stored).
  virtual uint32_t enqueueReport(uint32_t connection, const kavren_iovec* buffers, uint32_t count, uint32_t send_flags,
                                 uint32_t wake_reason);
  void drainReceiveRing();
  void setNotifyBatch(int16_t n) { kavren_ring_set_batch(&to_host_, n); }
  void flushNotify() { kavren_ring_flush_notification(&to_host_); }
  virtual void setPower(bool on) { (void)on; }
  virtual void doorbell(uint32_t value) = 0;

  const char* name() const { return name_; }
  uint8_t kind() const { return kind_; }
  uint32_t flags() const { return flags_; }
  uint32_t state() const { return state_; }
  EndpointAdapter* client() const { return client_; }
  EndpointStore* store() const { return store_; }
  SharedMemoryEndpoint* next() const { return next_; }
  bool started() const { return started_ != 0; }
  uint8_t client_id() const { return client_id_; }
  kavren_ring* to_host() { return &to_host_; }
  kavren_ring* to_firmware() { return &to_firmware_; }

  // Pushes straight into the to-host ring, under its lock.
  bool pushToHost(uint32_t connection, uint32_t extra, const kavren_iovec* buffers, uint32_t count,
                  uint32_t reserve = 0);
  // The room a report leaves on the to-host ring: what the client's
  // replies need, at most half the ring (none for a reply itself).
  uint32_t reserveFor(uint32_t send_flags) const;

  static SharedMemoryEndpoint* list();
  static void resetList();
  static const kavren_ring_ops kRingOps;

 protected:
  void setState(uint32_t state);

  const char* name_;
  uint8_t kind_;
  uint32_t flags_;
  uint32_t state_ = 0;
  EndpointAdapter* client_;
  EndpointStore* store_;
  SharedMemoryEndpoint* next_ = nullptr;
  volatile uint8_t started_ = 0;
  nbrk_lock to_host_lock_ = 0;
  kavren_ring to_host_{};
  kavren_ring to_firmware_{};
  bool draining_ = false;
  bool drain_again_ = false;
  bool queue_full_logged_ = false;
  RunLoopEventSource source_{};
  uint8_t client_id_ = 255;
  bool holds_power_ = false;
};

class MailboxSharedMemoryEndpoint : public SharedMemoryEndpoint {
 public:
  using SharedMemoryEndpoint::SharedMemoryEndpoint;

  void init() override;
  void start(RunLoop* loop) override;
  void wake(uint32_t reason) override;
  void doorbell(uint32_t value) override;

  nbrk_mbi_address routing() const { return routing_; }
  uint64_t total_size() const { return total_; }
  // The endpoint's messages, taken on its run loop.
  void processMessages();

 private:
  void send(uint32_t type, uint64_t payload);
  void handshake(uint64_t message, bool have_message);
  void layOut();
  void finish();
  static uint32_t Action(void* endpoint);
  static bool OnMessage(void* endpoint, nbrk_mbi_message message);

  nbrk_mbi_address routing_ = 0;
  uint32_t handshake_ = 0;
  uint64_t total_ = 0;
  uint64_t host_address_ = 0;
  uint8_t* local_ = nullptr;
  uint64_t mapping_ = 0;
  uint32_t to_host_size_ = 0, to_firmware_size_ = 0, historical_size_ = 0;
  uint8_t percent_ = 50;
};

// An endpoint whose peer rings an interrupt: configured by a link service
// from a 72-byte descriptor the host gives.
class InterruptSharedMemoryEndpoint : public SharedMemoryEndpoint {
 public:
  using SharedMemoryEndpoint::SharedMemoryEndpoint;

  void init() override;
  void start(RunLoop* loop) override;
  uint32_t enqueueReport(uint32_t connection, const kavren_iovec* buffers, uint32_t count, uint32_t send_flags,
                         uint32_t wake_reason) override;
  void setPower(bool on) override;
  void doorbell(uint32_t value) override;

  // 0, or KAVREN_BAD_ARGUMENT (a short descriptor, a doorbell outside the
  // page the peer's doorbells live in, a ring region too small or larger
  // than a ring can be), KAVREN_NOT_MAPPED, KAVREN_NO_MEMORY; a second
  // interrupt or shared memory is refused with its log line.
  uint32_t configure(const void* descriptor, uint64_t length);
  void setDoorbell(void (*callback)(void* context, uint64_t offset, uint32_t value), void* context);

 private:
  void (*doorbell_callback_)(void*, uint64_t, uint32_t) = nullptr;
  void* doorbell_context_ = nullptr;
  uint64_t doorbell_offset_ = 0;
  uint32_t doorbell_value_ = 0;
  uint32_t interrupt_ = 0;
  bool interrupt_set_ = false;
  bool memory_set_ = false;
  nbrk_lock lock_ = 0;
};

inline constexpr uint64_t KAVREN_PEER_DOORBELL_PAGE = 0x22B44C000;
inline constexpr uint32_t KAVREN_INTERRUPT_DESCRIPTOR = 72;

// The ring operations of the endpoints' rings (cache maintenance, the
// endpoint's doorbell, a corrupt ring refused and the image stopped).
const kavren_ring_ops* KAVREN_endpoint_ring_ops();

// Start-up's connection phase: init every endpoint, connect the started
// services to the endpoints that route to them, start the endpoints.
void KAVREN_connect_endpoints(RunLoop* loop);
