// The host buffer format the host driver and the services exchange through
// the endpoints' rings (little-endian, packed): a 16-byte buffer header,
// then sub-packets of a 24-byte header and their payload, unpadded.
#pragma once

#include <cstdint>

struct __attribute__((packed)) kavren_buffer_header {
  uint8_t version;  // 2
  uint16_t sequence;
  uint8_t zero[5];
  uint64_t timestamp;  // microseconds; 0 in replies
};
static_assert(sizeof(kavren_buffer_header) == 16);

struct __attribute__((packed)) kavren_packet_header {
  uint32_t length;  // payload bytes, the header not counted
  uint8_t version;  // 2
  uint8_t kind;     // kind << 4
  uint16_t type;
  uint16_t tag;
  uint8_t timestamp[8];  // unaligned u64
  uint16_t flags;        // bit 15: woke the host
  uint32_t reply_room;   // 228 for commands
};
static_assert(sizeof(kavren_packet_header) == 24);

inline constexpr uint8_t KAVREN_PACKET_VERSION = 2;
inline constexpr uint32_t KAVREN_REPLY_ROOM = 228;
inline constexpr uint32_t KAVREN_MIN_HOST_BUFFER = 40;

enum : uint8_t {
  KAVREN_KIND_DATA = 0,
  KAVREN_KIND_COMMAND = 1,
  KAVREN_KIND_CONTROL = 2,
  KAVREN_KIND_HOST_BUFFERS = 3,
  KAVREN_KIND_DATA4 = 4,
};

// Kind 3's fields, at these offsets of the sub-packet.
inline constexpr uint32_t KAVREN_K3_OUTPUT_PA = 28;
inline constexpr uint32_t KAVREN_K3_INPUT_PA = 36;
inline constexpr uint32_t KAVREN_K3_OUTPUT_SIZE = 44;
inline constexpr uint32_t KAVREN_K3_INPUT_SIZE = 48;
inline constexpr uint32_t KAVREN_K3_BYTES = 52;

// The announcement of a service to its host (type 192, 44 bytes).
inline constexpr uint16_t KAVREN_TYPE_ANNOUNCE = 192;
struct __attribute__((packed)) kavren_announcement {
  char name[32];
  uint32_t id;
  uint32_t flags;
  uint32_t zero;
};
static_assert(sizeof(kavren_announcement) == 44);

// Mailbox words of the host endpoints: bits 55..48 the type.
constexpr uint32_t KAVREN_MSG_TYPE(uint64_t m) { return static_cast<uint32_t>(m >> 48) & 0xFF; }
constexpr uint64_t KAVREN_MSG_PAYLOAD(uint64_t m) { return m & 0xFFFFFFFFFFFFull; }
constexpr uint64_t KAVREN_MSG(uint32_t type, uint64_t payload) {
  return uint64_t{type & 0xFF} << 48 | (payload & 0xFFFFFFFFFFFFull);
}
enum : uint32_t {
  KAVREN_MSG_HELLO = 0x80,
  KAVREN_MSG_DOORBELL = 0x85,
  KAVREN_MSG_AWAKE_ACK = 0x86,
  KAVREN_MSG_ASLEEP_ACK = 0x87,
  KAVREN_MSG_EXTRA = 0x88,
  KAVREN_MSG_REGION = 0x89,
  KAVREN_MSG_TO_FW_RING = 0x8A,
  KAVREN_MSG_TO_HOST_RING = 0x8B,
  KAVREN_MSG_HISTORICAL_RING = 0x8C,
  KAVREN_MSG_READY = 0xA0,
  KAVREN_MSG_GRANT = 0xA1,
  KAVREN_MSG_ENTRIES = 0xA2,
  KAVREN_MSG_AWAKE = 0xA3,
  KAVREN_MSG_ASLEEP = 0xA4,
  KAVREN_MSG_EXTRA_DONE = 0xA5,
};
// The 0x89-0x8C layout: size / 64 in bits 31..16, offset / 64 in 47..32.
constexpr uint64_t KAVREN_REGION_WORD(uint64_t offset, uint64_t size) {
  return ((offset / 64) & 0xFFFF) << 32 | ((size << 10) & 0xFFFF0000) | 0xCAFE;
}
// The largest region or ring a 0x89-0x8C word can carry.
inline constexpr uint64_t KAVREN_REGION_MAX = 0xFFFFull * 64;
