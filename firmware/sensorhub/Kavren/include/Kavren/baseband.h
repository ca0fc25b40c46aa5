// Packets exchanged with the baseband processor over its serial link, and
// the receive state machine that finds them in a byte stream.
//
// Wire format (little-endian): "OCP", u8 type, u16 total (payload + 10),
// u8 flags, u8 sequence, the payload, u16 CRC-16/MODBUS over everything
// before it. The buffer, its length and every declared total are checked
// against the capacity before a byte is copied or read: a stream from the
// peer can only give bad packets, never move the parser out of its buffer.
#pragma once

#include <cstdint>

inline constexpr uint8_t KAVREN_BB_TYPE_COMMAND = 227;
inline constexpr uint32_t KAVREN_BB_HEADER = 8;
inline constexpr uint32_t KAVREN_BB_OVERHEAD = 10;  // header and CRC
inline constexpr uint32_t KAVREN_BB_PREAMBLE_MAX = 32;

// Parser states.
enum : uint32_t {
  KAVREN_BB_HUNTING = 0,
  KAVREN_BB_HEADER_WAIT = 1,
  KAVREN_BB_LENGTH = 2,
  KAVREN_BB_CHECKING = 3,
  KAVREN_BB_GOOD = 4,
  KAVREN_BB_BAD = 5,
};
// parse() while more bytes are needed.
inline constexpr uint32_t KAVREN_BB_NEED_MORE = 2;

// Flag bits.
inline constexpr uint8_t KAVREN_BB_FLAG_CARRIED = 1u << 0;
inline constexpr uint8_t KAVREN_BB_FLAG_RECEIVED = 1u << 1;

// CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final XOR.
uint16_t KAVREN_crc16_modbus(const uint8_t* data, uint64_t length);

class BasebandPacket {
 public:
  using Callback = void (*)(void* argument, BasebandPacket* packet, uint32_t status);

  // The buffer holds header, payload (at buffer + 8) and CRC.
  void setup(uint8_t* buffer, uint32_t capacity);
  void reset();
  void markBad() { state_ = KAVREN_BB_BAD; }

  // Receive side: appends bytes from the link. KAVREN_BAD_ARGUMENT, and
  // nothing copied, when they would not fit the buffer.
  uint32_t append(const uint8_t* bytes, uint32_t count);
  // 2 while more bytes are needed, else KAVREN_BB_GOOD or KAVREN_BB_BAD.
  uint32_t parse();
  // Drops a good packet, or the first 8 bytes of a bad one, from the
  // front of the buffer; the parser hunts again.
  void consume();

  // Send side: a fresh packet of a type, its payload appended piecewise
  // (KAVREN_BAD_ARGUMENT, nothing copied, when it would not fit with its
  // header and CRC), then finalised (header and CRC written, ready set).
  void start(uint8_t type);
  uint32_t appendPayload(const void* bytes, uint32_t count);
  void finalise();
  // A type-227 command: the code, the preamble when the code is 0, the
  // data, the next sequence number; finalised with its callback stored.
  uint32_t sendCommand(uint32_t code, const void* data, uint32_t length, Callback callback, void* argument);
  // 4 for a packet that is no answer (or has no payload), else 0 or 1 from
  // payload byte 0 (4 for any other value).
  uint32_t answerCheck() const;
  void complete(uint32_t status);
  // The completion a receive packet runs for each frame it finds.
  void setCallback(Callback callback, void* argument) {
    callback_ = callback;
    argument_ = argument;
  }

  uint32_t state() const { return state_; }
  bool ready() const { return __atomic_load_n(&ready_, __ATOMIC_ACQUIRE) != 0; }
  uint8_t type() const { return type_; }
  uint8_t flags() const { return flags_; }
  void setFlags(uint8_t flags) { flags_ = flags; }
  void setSequence(uint8_t sequence) { sequence_ = sequence; }
  uint8_t sequence() const { return sequence_; }
  const uint8_t* buffer() const { return buffer_; }
  const uint8_t* payload() const { return payload_; }
  uint64_t payloadLength() const { return payload_length_; }
  uint64_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }

 private:
  uint8_t* buffer_ = nullptr;
  uint8_t* payload_ = nullptr;
  uint32_t capacity_ = 0;
  uint8_t ready_ = 0;
  uint8_t type_ = 0;
  uint8_t flags_ = 0;
  uint8_t must_be_zero_ = 0;
  uint8_t sequence_ = 0;
  uint64_t payload_length_ = 0;
  uint64_t length_ = 0;
  Callback callback_ = nullptr;
  void* argument_ = nullptr;
  uint32_t state_ = KAVREN_BB_HUNTING;
};

// The command preamble the link puts in front of a code-0 command (empty
// at start). KAVREN_BAD_ARGUMENT above 32 bytes, the old one kept.
uint32_t KAVREN_baseband_set_preamble(const void* data, uint32_t length);
// Copies the preamble (up to 32 bytes) and answers its length.
uint32_t KAVREN_baseband_preamble(uint8_t* out);
void KAVREN_baseband_reset();
