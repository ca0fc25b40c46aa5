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

// The links' shared part.
class Dorvane : public KAVRENService {
 public:
  void connected(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

  // A report to the camera side: 0 taken, 0xE00002DB refused, 0xE00002D7
  // while the link is not running.
  uint32_t linkSend(const void* payload, uint32_t length, uint16_t type, uint8_t kind, uint16_t tag);
  bool running() const { return running_; }
  InterruptSharedMemoryEndpoint* link() const { return link_; }

 protected:
  InterruptSharedMemoryEndpoint* link_ = nullptr;
  RunLoop* loop_ = nullptr;
  uint8_t lock_ = 0;  // key 53
  bool running_ = false;
  uint16_t sequence_ = 0;
  uint32_t min_latency_ = 0xFFFFFFFF, max_latency_ = 0, sends_ = 0;
  uint32_t value_ = 0;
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

class Glimra : public Dorvane {
 public:
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  // A face-sensor payload from the proximity side: decoded and sent on.
  uint32_t write(uint32_t type, const void* data, uint64_t length, void* client, kavren_hook_record* hook) override;
  static uint32_t decode(const uint8_t* payload, uint64_t length, uint64_t now, GlimraRecord* record);

 private:
  uint8_t hexdump_ = 0;
  uint8_t kept_[32] = {};
  uint32_t kept_length_ = 0;
};

class IspControl : public Dorvane {
 public:
  void connected(RunLoop* loop) override;
  // Commands other than 0, 27 and 128 go to the "i2c" service.
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;

 private:
  kavren_service_entry* i2c_ = nullptr;
};

class IspMotion : public Dorvane {};

class DorvaneControl : public KAVRENService {
 public:
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  // 0 "dorvane", 1 "ispcontrol", 2 "ispglimra"; null for another kind.
  static kavren_service_entry* linkOfKind(uint32_t kind);
};
