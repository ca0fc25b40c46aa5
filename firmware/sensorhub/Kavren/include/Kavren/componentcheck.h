// The state stream and the component check the sensor services share.
//
// A state stream is a tagged byte stream of human-readable state: items of
// a one-byte tag and its data, no padding (0 a little-endian 32-bit int,
// 2 a NUL-terminated text, 3 the end of a line). A full stream drops what
// does not fit.
//
// A component check is a sensor's record of notable events (enable,
// disable, host power, a stalled sample stream and its recovery, the
// moment of a dump), each with its time and the sensor's sample counters.
// The four sensors' checks ("accel", "gyro", "compass", "pressure") exist
// from the start; a sensor binds its own when it connects.
#pragma once

#include <cstdint>

class MovraSensor;

struct state_stream {
  uint8_t* buffer;
  uint64_t capacity;
  uint64_t length;
};
state_stream* state_stream_push(state_stream* stream, uint8_t tag, const void* data, uint64_t size);
state_stream* state_stream_push_int(state_stream* stream, int32_t value);
state_stream* state_stream_push_string(state_stream* stream, const char* text);
state_stream* state_stream_end(state_stream* stream);

class ComponentCheckAction {
 public:
  virtual ~ComponentCheckAction() = default;
  // The event at `time`, with the service's counters.
  virtual void record(MovraSensor* service, uint64_t time);
  // "%-6s: ts=%llu samples=%u/%u last=%llu" (cut at 64 bytes), then an end mark.
  virtual void describe(state_stream* stream);

  const char* name = nullptr;
  uint64_t event_time = 0;
  uint64_t last_sample = 0;
  uint32_t sequence = 0;
  uint32_t arbiter_count = 0;
};

enum : uint32_t {
  KAVREN_CHECK_ENABLE = 0,
  KAVREN_CHECK_DISABLE = 1,
  KAVREN_CHECK_AP_ON = 2,
  KAVREN_CHECK_AP_OFF = 3,
  KAVREN_CHECK_LOCKUP = 4,
  KAVREN_CHECK_RECOVER = 5,
  KAVREN_CHECK_NOW = 6,
  KAVREN_CHECK_FIXED = 7,  // actions from here on are the owner's
};

// A stall: more than 250 ms plus two sample periods between samples.
inline constexpr uint32_t KAVREN_CHECK_GAP_US = 250000;

struct ComponentCheck {
  uint64_t last_sample_time;
  const char* name;
  MovraSensor* service;
  ComponentCheckAction** actions;
  uint32_t count;
  uint8_t gap;
  ComponentCheck* next;
};

// Names the first seven actions and links the entry at the list's head
// (at least seven actions, else the image stops).
void componentcheck_register(ComponentCheck* entry, ComponentCheckAction** actions, uint32_t count);
// The entry of that name with the service bound, or null.
ComponentCheck* componentcheck_bind(const char* name, MovraSensor* service);
ComponentCheck* componentcheck_find(const char* name);
// Stops the image for an index beyond the count, or without actions or service.
void componentcheck_run(ComponentCheck* entry, uint32_t index, uint64_t time);
// A named action's text; nothing for an unnamed one.
void componentcheck_describe(ComponentCheck* entry, uint32_t index, state_stream* stream);
// Every delivered sample's time: "lockup" on a stall, "recvr" on the next.
void componentcheck_record_sample(ComponentCheck* entry, uint64_t time);
// The list head (the four sensors' entries, registered at start).
ComponentCheck* componentcheck_list();
