// The camera processor's links: "ispglimra" (the face-sensor link,
// Glimra), "ispcontrol" (the control link), "dorvane" (the stabilisation
// link), each on its interrupt endpoint whose rings the camera side gives
// (a 72-byte descriptor, property 211), started and stopped by property
// 208; and "dorvanecontrol", which hands the host's requests to the link
// of the kind they name (0 dorvane, 1 ispcontrol, 2 ispglimra).
#pragma once

#include <cstdint>

#include "Kavren/status.h"

#include "Kavren/Endpoint.h"
#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"
#include "nimbra/thread.h"

// The face-sensor record (type 234), 24 bytes.
struct __attribute__((packed)) GlimraRecord {
  uint64_t time;
  uint16_t value;
  uint8_t zero[4];
  uint8_t kind;
  uint8_t state;
  uint8_t zero2[8];
};
static_assert(sizeof(GlimraRecord) == 24);

inline constexpr uint16_t KAVREN_TYPE_GLIMRA_RECORD = 234;
inline constexpr uint16_t KAVREN_TYPE_LINK_COUNTERS = 200;

// The camera side's doorbell page: the 4 KB page at 0x22B44C000 that holds
// the doorbell registers the links' descriptors name. Control operation 1
// maps it (once); 2-5 are power notices with nothing to do; any other
// operation gives 0x80000003.
struct kavren_doorbell_device {
  uint64_t physical;
  uint64_t mapped;  // 0 until operation 1
};
uint32_t KAVREN_doorbell_control(kavren_doorbell_device* device, uint32_t operation);
// Stores value into the register at offset in the page; 0x80000001 for an
// offset that is not a word inside the page or a page not mapped yet.
uint32_t KAVREN_doorbell_ring(kavren_doorbell_device* device, uint64_t offset, uint32_t value);
// The image's doorbell page, shared by the links.
kavren_doorbell_device* KAVREN_link_doorbells();
// A cold boot: the page not mapped, no "glimra" run loop yet.
void KAVREN_camera_links_reset();

// The links' shared part.
class Dorvane : public KAVRENService {
 public:
  // Initialises the doorbell page (a failure to map it fails the start).
  uint32_t start(RunLoop* loop) override;
  // Keeps the interrupt endpoint named as the row and rings the camera
  // side through the doorbell page when the endpoint rings.
  void connected(RunLoop* loop) override;
  // The run loop the link's endpoint is started on.
  RunLoop* serviceLoop() const { return loop_; }
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

  // The counter reports of a link (type 200): each write goes to the
  // camera side with the next sequence as its tag.
  uint32_t write(uint32_t type, const void* data, uint64_t length, void* client, kavren_hook_record* hook) override;
  // The endpoint's opening (notification 1) is ignored: a link's data
  // reports go to its clients, not back into the camera side's ring
  // through the endpoint's forwarder. Others as every service.
  void deviceNotification(SharedMemoryEndpoint* endpoint, uint32_t type, uint64_t argument) override;
  // A report to the camera side: 0 taken, 0xE00002DB refused, 0xE00002D7
  // while the link is not running.
  uint32_t linkSend(const void* payload, uint32_t length, uint16_t type, uint8_t kind, uint16_t tag);
  bool running() const { return running_; }
  InterruptSharedMemoryEndpoint* link() const { return link_; }
  // The tag the camera side's last control sub-packet carried.
  uint64_t controlTag() const { return control_tag_; }
  // Operation 274 (a sub-packet of the camera side: its 24-byte header,
  // then the payload its header counts) goes to hostData, operation 275 (a
  // control sub-packet) to the link's own operation its type names.
  void dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion, void* client) override;

 protected:
  // The camera side's data: by default handed to the service's data
  // callbacks as it came.
  virtual uint32_t hostData(const uint8_t* packet, uint64_t length);
  uint32_t hostControl(const uint8_t* packet, void* client);
  // The tag of a send that takes the next sequence (linkSend advances the
  // running sequence to it); under the link lock.
  uint16_t nextSequence() const { return uint16_t(sequence_ + 1); }
  InterruptSharedMemoryEndpoint* link_ = nullptr;
  RunLoop* loop_ = nullptr;
  // The link lock: the running flag, the sequence, the latency figures and
  // the value, since the endpoint's loop and the senders' threads differ.
  nbrk_lock link_lock_ = 0;
  uint8_t lock_ = 0;  // key 53
  bool running_ = false;
  uint16_t sequence_ = 0;
  uint32_t min_latency_ = 0xFFFFFFFF, max_latency_ = 0, sends_ = 0;
  uint32_t value_ = 0;
  uint64_t control_tag_ = 0;  // of the last control sub-packet
  // Command 128's pending time: the host's stamp, the hub's time, a flag
  // and a text.
  struct __attribute__((packed)) PendingTime {
    uint64_t stamp;
    uint64_t now;
    uint8_t pending;
    char text[63];
    uint8_t pad[16];
  } pending_ = {};
  static_assert(sizeof(PendingTime) == 96);
};

// The projector request the face-sensor link sends "prox" (operation 32).
struct __attribute__((packed)) GlimraProjectorRequest {
  uint8_t request;  // 0 for commands 0x20 and 0x21, 1 for 0x22 and 0x23
  uint64_t sender;  // the link's service row
  uint8_t flag;     // 1 for 0x20 and 0x22
};
static_assert(sizeof(GlimraProjectorRequest) == 10);

inline constexpr uint16_t KAVREN_TYPE_GLIMRA_PAYLOAD = 231;
inline constexpr uint32_t KAVREN_OP_PROJECTOR = 32;

class Glimra : public Dorvane {
 public:
  // The face-sensor link's run loop "glimra" (priority 20), created once
  // for the image; the endpoints of this link and of the control link run
  // on it.
  uint32_t init(RunLoop* loop) override;
  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  // Null until a face-sensor link has been initialised.
  static RunLoop* runLoop();
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  // A face-sensor payload from the proximity side: decoded and sent on.
  uint32_t write(uint32_t type, const void* data, uint64_t length, void* client, kavren_hook_record* hook) override;
  // Type 9 with argument 0 (the camera side stopped the link): "prox" hears
  // of it and the projector is released.
  void broadcast(uint32_t type, uint64_t a, uint64_t b, uint64_t c, void* client) override;
  // Commands 0x20-0x23: the projector through "prox".
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  void dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion, void* client) override;
  static uint32_t decode(const uint8_t* payload, uint64_t length, uint64_t now, GlimraRecord* record);
  // Line `index` of a payload's hex dump, terminated (cut to `size`): line 0
  // the title "== glimra_payload (size=N) ==", then a line a 16 bytes, the
  // offset as "%08x: " and each byte as two lower-case hex digits and a
  // blank. Its length; 0 past the last line.
  static constexpr uint32_t kHexDumpLine = 64;
  static uint32_t hexDumpLine(const uint8_t* data, uint64_t length, uint32_t index, char* out, uint32_t size);

 protected:
  uint32_t hostData(const uint8_t* packet, uint64_t length) override;

 private:
  uint32_t projector(uint8_t request, uint8_t flag, void* output, uint64_t* output_length);
  kavren_service_entry* prox_ = nullptr;
  kavren_service_entry* control_ = nullptr;
  uint8_t hexdump_ = 0;
  uint8_t kept_[32] = {};
  uint32_t kept_length_ = 0;
};

class IspControl : public Dorvane {
 public:
  // On the "glimra" run loop when the image has a face-sensor link, else
  // on the loop it is given.
  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  // Commands other than 0, 27 and 128 go to the "i2c" service.
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

 private:
  kavren_service_entry* i2c_ = nullptr;
  RunLoop* own_loop_ = nullptr;
};

// The stabilisation link: keys 212 and 213 belong to "zvl" (212 set with
// the word at offset 4 of the value).
class IspMotion : public Dorvane {
 public:
  void connected(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;

 private:
  kavren_service_entry* zvl_ = nullptr;
};

class DorvaneControl : public KAVRENService {
 public:
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  // 0 "dorvane", 1 "ispcontrol", 2 "ispglimra"; null for another kind.
  static kavren_service_entry* linkOfKind(uint32_t kind);
};
