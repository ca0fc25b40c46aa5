// Frames of the host link (docs/host-link.md is the reference).
//
// Each frame is one datagram of a SOCK_SEQPACKET Unix socket: a u32 kind, a
// u32 tag, then the payload, all little-endian. The host driver's requests
// are answered by exactly one reply carrying the request's tag; the image's
// events carry tag 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Version 1: everything in frames. Version 2 adds a page of mailbox rings
// (host/mailbox_ring.h) that carries the host's messages and doorbells.
inline constexpr uint32_t kLinkVersion = 1;
inline constexpr uint32_t kLinkVersionRings = 2;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kMaxPayload = 65536;
inline constexpr size_t kMaxFrame = kHeaderSize + kMaxPayload;

enum class FrameKind : uint32_t {
  // Host driver -> image: requests.
  kHello = 0x01,
  kPatchParameter = 0x02,
  kReadParameter = 0x03,
  kStart = 0x04,
  kStop = 0x05,
  kSendMessage = 0x06,
  kRingDoorbell = 0x07,
  kReadMemory = 0x08,
  kWriteMemory = 0x09,
  kQueryCore = 0x0A,
  kReadRegister = 0x0B,
  kWriteRegister = 0x0C,
  kAdvanceClock = 0x0D,
  // Image -> host driver.
  kReply = 0x80,
  kMessage = 0x81,
  kDoorbell = 0x82,
  kCoreState = 0x83,
  kConsole = 0x84,
  kClockStepped = 0x85,  // version 2: the answer to a clock step on the ring, when that ring is full
};

const char* FrameKindName(uint32_t kind);

enum class LinkStatus : uint32_t {
  kOk = 0,
  kBadLength = 1,   // the payload is not the size its kind needs
  kOversized = 2,   // the frame is larger than kMaxFrame
  kUnknownKind = 3,
  kBadArgument = 4,  // an address, size or value the image cannot take
  kNotFound = 5,     // no boot parameter with that tag
  kBadState = 6,     // not possible in the core's present state
  kFull = 7,         // the image's mailbox queue is full; send again later
  kNotSupported = 8,
  kBadVersion = 9,
};

const char* LinkStatusName(LinkStatus status);

enum class CoreState : uint32_t { kStopped = 0, kRunning = 1, kHalted = 2 };

const char* CoreStateName(CoreState state);

struct Frame {
  uint32_t kind = 0;
  uint32_t tag = 0;
  std::vector<uint8_t> payload;
};

// Little-endian payload building and parsing.
class PayloadWriter {
 public:
  PayloadWriter& U32(uint32_t v);
  PayloadWriter& U64(uint64_t v);
  PayloadWriter& Bytes(const void* data, size_t size);
  PayloadWriter& Text(std::string_view text) { return Bytes(text.data(), text.size()); }
  PayloadWriter& Fixed(std::string_view text, size_t size);  // NUL-padded or cut
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

class PayloadReader {
 public:
  explicit PayloadReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool U32(uint32_t* v);
  bool U64(uint64_t* v);
  bool Bytes(void* out, size_t size);
  std::string Fixed(size_t size);  // up to the first NUL
  std::string Rest();
  size_t remaining() const { return bytes_.size() - at_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

std::vector<uint8_t> Encode(const Frame& frame);

// Sends one frame, with a file descriptor in its ancillary data when
// pass_fd >= 0 (and a second one when second_fd >= 0). False when the
// socket failed or was closed.
bool SendFrame(int socket, const Frame& frame, int pass_fd = -1, int second_fd = -1);
bool SendDatagram(int socket, const std::vector<uint8_t>& datagram);

struct Received {
  enum class Result { kFrame, kMalformed, kClosed, kError } result = Result::kError;
  Frame frame;
  int fd = -1;            // a descriptor that came with the frame, owned by the caller
  int second_fd = -1;     // a second one (any further ones are closed)
  LinkStatus problem = LinkStatus::kOk;  // for kMalformed: kBadLength or kOversized
  size_t size = 0;        // the datagram's full size
};

// Receives one datagram. A datagram shorter than the header or longer than
// kMaxFrame is kMalformed (frame.kind and frame.tag hold what could be read).
Received ReceiveFrame(int socket);

}  // namespace host
