// The media bus's endpoint messages, carried as ring payloads between two
// coprocessor images; little-endian, shared by both ends and by the host's
// reader, the layout is the wire format.
//
// Every message starts with the 44-byte header: +4 command, +8 message
// length, +12 sequence, +24 u16 status of an answer, +26 u16 answer flag,
// +32 marker, +36 u16 request id (0xFFFE: no answer wanted); the rest zero.
//   ping            76 bytes: +44 a 32-byte NUL-terminated text
//   remap / unmap   56 bytes: +44 u32 handle, +48 u64 size
//   buffer message  212 bytes + payload: +44 SAP id, +48 buffer count
//                   (0 ... 8), +52 8 x u32 handle words, +84 8 x u64
//                   offsets, +148 8 x u64 sizes, +212 the payload
// A buffer message's answer is its header with length 212 and the answer
// flag, sent as 212 bytes.
//
// DecodeMessage checks everything a peer can get wrong before a field is
// used: the marker, the command, the length field against the bytes
// received and against the command's size, the buffer count and the text's
// terminator. Whether a request id or a handle names something is for the
// receiver to check against its own tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mediabus {

constexpr uint32_t kHeaderSize = 44;
constexpr uint32_t kPingSize = 76;
constexpr uint32_t kRemapSize = 56;
constexpr uint32_t kBufMsgHeaderSize = 212;
constexpr uint32_t kMaxPayload = 812;
constexpr uint32_t kMaxMessage = 1024;  // what a receiver reads a message into
constexpr uint32_t kMaxBuffers = 8;
constexpr uint32_t kTextSize = 32;
constexpr uint32_t kTextMax = 30;
constexpr uint32_t kMarker = 0x5A5AF0F0;
constexpr uint16_t kNoAnswer = 0xFFFE;
constexpr uint32_t kPeerOwned = 0xFF000000;  // handle word: the buffer belongs to the receiver
constexpr uint32_t kIndexMask = 0x00FFFFFF;

enum Command : uint32_t { kPing = 0, kRemap = 1, kUnmap = 2, kBufMsg = 3 };
enum Status : uint16_t { kDone = 0, kNoRoom = 1, kNotFound = 3 };

constexpr char kPingText[] = "hello DMBus\n";
constexpr char kPingAckText[] = "hello DMBus ACK\n";

}  // namespace mediabus

struct sCDMediaBusManagerEndPointHeader {
  uint32_t zero0;
  uint32_t command;
  uint32_t length;
  uint32_t sequence;
  uint8_t zero1[8];
  uint16_t status;
  uint16_t answer;
  uint32_t zero2;
  uint32_t marker;
  uint16_t requestId;
  uint8_t zero3[6];
};
static_assert(sizeof(sCDMediaBusManagerEndPointHeader) == 44, "endpoint header layout");
static_assert(offsetof(sCDMediaBusManagerEndPointHeader, requestId) == 36, "request id at +36");

struct sCDMediaBusManagerEndPointPingCmd {
  sCDMediaBusManagerEndPointHeader header;
  char text[32];
};
static_assert(sizeof(sCDMediaBusManagerEndPointPingCmd) == 76, "ping layout");

// Packed to 4-byte alignment: the 64-bit size sits at +48.
struct __attribute__((packed, aligned(4))) sCDMediaBusManagerEndPointRemapCmd {
  sCDMediaBusManagerEndPointHeader header;
  uint32_t handle;
  uint64_t size;
};
static_assert(sizeof(sCDMediaBusManagerEndPointRemapCmd) == 56, "remap layout");

struct __attribute__((packed, aligned(4))) sCDMediaBusManagerEndPointSendBufMsgCmd {
  sCDMediaBusManagerEndPointHeader header;
  uint32_t sapId;
  uint32_t count;
  uint32_t handle[8];
  uint64_t offset[8];
  uint64_t size[8];
};
static_assert(sizeof(sCDMediaBusManagerEndPointSendBufMsgCmd) == 212, "buffer message layout");
static_assert(offsetof(sCDMediaBusManagerEndPointSendBufMsgCmd, offset) == 84, "offsets at +84");
static_assert(offsetof(sCDMediaBusManagerEndPointSendBufMsgCmd, size) == 148, "sizes at +148");

// The record a SAP callback receives (188 bytes).
struct __attribute__((packed, aligned(4))) sCDMediaBusManagerRecvBufMsg {
  uint8_t zero[16];
  uint32_t endpoint;
  uint32_t sapId;
  uint32_t count;
  uint64_t address[8];
  uint64_t size[8];
  uint32_t reference[8];
};
static_assert(sizeof(sCDMediaBusManagerRecvBufMsg) == 188, "receive record layout");
static_assert(offsetof(sCDMediaBusManagerRecvBufMsg, reference) == 156, "references at +156");

namespace mediabus {

enum class Decoded : int {
  kOk = 0,
  kShort,         // fewer bytes than a header, or than the length field says
  kBadMarker,
  kBadLength,     // length field wrong for the command
  kUnknown,       // command other than 0 ... 3
  kBadCount,      // more than 8 buffers
  kBadText,       // ping text without a terminator
};

// A decoded message: the header, and for each command its own view.
struct Message {
  sCDMediaBusManagerEndPointHeader header;
  sCDMediaBusManagerEndPointPingCmd ping;         // kPing
  sCDMediaBusManagerEndPointRemapCmd remap;       // kRemap, kUnmap
  sCDMediaBusManagerEndPointSendBufMsgCmd bufMsg; // kBufMsg
  uint8_t const* payload;                         // kBufMsg request: its payload, or null
  uint32_t payloadLength;
};

inline char const* DecodedName(Decoded d) {
  switch (d) {
    case Decoded::kOk: return "ok";
    case Decoded::kShort: return "short";
    case Decoded::kBadMarker: return "bad marker";
    case Decoded::kBadLength: return "bad length";
    case Decoded::kUnknown: return "unknown command";
    case Decoded::kBadCount: return "bad buffer count";
    case Decoded::kBadText: return "unterminated text";
  }
  return "?";
}

// Decodes `size` received bytes. Fields are copied out, so `data` needs no
// alignment; the payload pointer points into `data`.
inline Decoded DecodeMessage(void const* data, uint32_t size, Message* m) {
  std::memset(m, 0, sizeof *m);
  uint8_t const* bytes = static_cast<uint8_t const*>(data);
  if (size < kHeaderSize) return Decoded::kShort;
  std::memcpy(&m->header, bytes, kHeaderSize);
  sCDMediaBusManagerEndPointHeader const& h = m->header;
  if (h.marker != kMarker) return Decoded::kBadMarker;
  if (h.length < kHeaderSize || h.length > kMaxMessage) return Decoded::kBadLength;
  if (h.length > size) return Decoded::kShort;
  switch (h.command) {
    case kPing:
      if (h.length != kPingSize) return Decoded::kBadLength;
      std::memcpy(&m->ping, bytes, kPingSize);
      if (memchr(m->ping.text, 0, kTextSize) == nullptr) return Decoded::kBadText;
      return Decoded::kOk;
    case kRemap:
    case kUnmap:
      if (h.length != kRemapSize) return Decoded::kBadLength;
      std::memcpy(&m->remap, bytes, kRemapSize);
      return Decoded::kOk;
    case kBufMsg:
      if (h.length < kBufMsgHeaderSize || (h.answer != 0 && h.length != kBufMsgHeaderSize)) {
        return Decoded::kBadLength;
      }
      std::memcpy(&m->bufMsg, bytes, kBufMsgHeaderSize);
      if (h.answer != 0) return Decoded::kOk;
      if (m->bufMsg.count > kMaxBuffers) return Decoded::kBadCount;
      m->payloadLength = h.length - kBufMsgHeaderSize;
      m->payload = m->payloadLength != 0 ? bytes + kBufMsgHeaderSize : nullptr;
      return Decoded::kOk;
    default:
      return Decoded::kUnknown;
  }
}

// A request or answer header for `command` of `length` bytes.
inline sCDMediaBusManagerEndPointHeader MakeHeader(uint32_t command, uint32_t length, uint32_t sequence,
                                                   uint16_t requestId) {
  sCDMediaBusManagerEndPointHeader h{};
  h.command = command;
  h.length = length;
  h.sequence = sequence;
  h.marker = kMarker;
  h.requestId = requestId;
  return h;
}

inline sCDMediaBusManagerEndPointPingCmd MakePing(uint32_t sequence, uint16_t requestId, char const* text) {
  sCDMediaBusManagerEndPointPingCmd p{};
  p.header = MakeHeader(kPing, kPingSize, sequence, requestId);
  std::strncpy(p.text, text, kTextMax);
  return p;
}

inline sCDMediaBusManagerEndPointRemapCmd MakeRemap(uint32_t command, uint32_t sequence, uint16_t requestId,
                                                    uint32_t handle, uint64_t size) {
  sCDMediaBusManagerEndPointRemapCmd r{};
  r.header = MakeHeader(command, kRemapSize, sequence, requestId);
  r.handle = handle;
  r.size = size;
  return r;
}

// The answer to a request whose header is `request`: the same header with
// the answer flag and `status`; a buffer message's answer is 212 bytes.
inline sCDMediaBusManagerEndPointHeader MakeAnswer(sCDMediaBusManagerEndPointHeader request, uint16_t status) {
  request.answer = 1;
  request.status = status;
  if (request.command == kBufMsg) request.length = kBufMsgHeaderSize;
  return request;
}

}  // namespace mediabus
