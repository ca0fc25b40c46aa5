// Baseband packets: framing, the receive state machine, commands.
#include "Kavren/baseband.h"

#include <cstring>

#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/abort.h"
#include "target/crc16.h"

namespace {

// Shared by the packets whose commands are built with sendCommand; frames that the service builds
// itself take their sequence numbers from a counter of its own.
uint8_t g_sequence;
uint8_t g_preamble[KAVREN_BB_PREAMBLE_MAX];
uint32_t g_preamble_length;

// Multi-byte fields go low byte first: 0x0123 is stored as 23 01.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

uint16_t KAVREN_crc16_modbus(const uint8_t* data, uint64_t length) { return crc16_modbus(data, length); }

// A rejected call leaves the old preamble in place; length 0 clears it, and data may then be null.
uint32_t KAVREN_baseband_set_preamble(const void* data, uint32_t length) {
  if (length > KAVREN_BB_PREAMBLE_MAX || (length != 0 && data == nullptr)) return KAVREN_BAD_ARGUMENT;
  if (length != 0) std::memcpy(g_preamble, data, length);
  g_preamble_length = length;
  return KAVREN_OK;
}

// No capacity is passed in, so out needs room for KAVREN_BB_PREAMBLE_MAX bytes. With no preamble
// set, out is left untouched and 0 comes back.
uint32_t KAVREN_baseband_preamble(uint8_t* out) {
  if (g_preamble_length != 0) std::memcpy(out, g_preamble, g_preamble_length);
  return g_preamble_length;
}

void KAVREN_baseband_reset() {
  g_sequence = 0;
  g_preamble_length = 0;
}

// The buffer is borrowed and must outlive the packet's use. Its capacity has to cover header,
// payload and CRC together.
void BasebandPacket::setup(uint8_t* buffer, uint32_t capacity) {
  buffer_ = buffer;
  payload_ = buffer + KAVREN_BB_HEADER;
  capacity_ = capacity;
  reset();
}

void BasebandPacket::reset() {
  state_ = KAVREN_BB_HUNTING;
  length_ = 0;
  payload_length_ = 0;
  type_ = 0;
  flags_ = 0;
  must_be_zero_ = 0;
  sequence_ = 0;
  // Stored last, with release order, so that whoever sees the packet free with an acquire load
  // also sees the cleared fields. The callback survives a reset.
  __atomic_store_n(&ready_, 0, __ATOMIC_RELEASE);
}

uint32_t BasebandPacket::append(const uint8_t* bytes, uint32_t count) {
  if (buffer_ == nullptr || (count != 0 && bytes == nullptr) || uint64_t(count) > capacity_ - length_) {
    return KAVREN_BAD_ARGUMENT;
  }
  if (count != 0) std::memcpy(buffer_ + length_, bytes, count);
  length_ += count;
  return KAVREN_OK;
}

// Runs through as many states as the buffered bytes allow. A GOOD or BAD result stands, and is
// returned again on each call, until consume() removes the frame.
uint32_t BasebandPacket::parse() {
  for (;;) {
    switch (state_) {
      case KAVREN_BB_HUNTING: {
        if (length_ < 3) return KAVREN_BB_NEED_MORE;
        uint64_t at = 0;
        while (at + 3 <= length_ && std::memcmp(buffer_ + at, "OCP", 3) != 0) ++at;
        if (at + 3 > length_) {
          // No sync: keep the tail, a sync may be starting in it.
          std::memmove(buffer_, buffer_ + length_ - 3, 3);
          length_ = 3;
          return KAVREN_BB_NEED_MORE;
        }
        // The sync moves to offset 0 because the later states read the header at fixed offsets.
        std::memmove(buffer_, buffer_ + at, length_ - at);
        length_ -= at;
        state_ = KAVREN_BB_HEADER_WAIT;
        break;
      }
      case KAVREN_BB_HEADER_WAIT:
        if (length_ < KAVREN_BB_HEADER) return KAVREN_BB_NEED_MORE;
        state_ = KAVREN_BB_LENGTH;
        break;
      case KAVREN_BB_LENGTH: {
        const uint32_t total = Get16(buffer_ + 4);
        // A frame larger than the buffer could never be completed, so waiting for it would stall
        // the parser.
        if (total > capacity_) {
          state_ = KAVREN_BB_BAD;
          break;
        }
        if (length_ < total) return KAVREN_BB_NEED_MORE;
        state_ = KAVREN_BB_CHECKING;
        break;
      }
      case KAVREN_BB_CHECKING: {
        const uint32_t total = Get16(buffer_ + 4);
        // A total below header and CRC declares a negative payload: bad.
        if (total < KAVREN_BB_OVERHEAD ||
            KAVREN_crc16_modbus(buffer_, total - 2) != Get16(buffer_ + total - 2)) {
          type_ = flags_ = sequence_ = 0;
          payload_length_ = 0;
          state_ = KAVREN_BB_BAD;
          break;
        }
        type_ = buffer_[3];
        // RECEIVED is a local mark: finalise() masks the flags with CARRIED, so it does not go out
        // on the wire.
        flags_ = uint8_t((buffer_[6] & KAVREN_BB_FLAG_CARRIED) | KAVREN_BB_FLAG_RECEIVED);
        sequence_ = buffer_[7];
        payload_length_ = total - KAVREN_BB_OVERHEAD;
        state_ = KAVREN_BB_GOOD;
        break;
      }
      case KAVREN_BB_GOOD:
      case KAVREN_BB_BAD:
        return state_;
      default:
        NBRK_abort("invalid bb state: %d", int(state_));
    }
  }
}

void BasebandPacket::consume() {
  uint64_t drop = 0;
  if (state_ == KAVREN_BB_GOOD) {
    drop = payload_length_ + KAVREN_BB_OVERHEAD;
  } else if (state_ == KAVREN_BB_BAD) {
    // The length field of a bad frame can't be relied on, so just a header's worth goes and the
    // hunt for a sync resumes in the bytes behind it.
    drop = KAVREN_BB_HEADER;
  } else {
    KAVREN_assert_fail("BasebandPacket", 1, state_);
  }
  if (drop > length_) drop = length_;
  // Later bytes slide down over the frame, so payload pointers taken before this call no longer
  // show its data.
  std::memmove(buffer_, buffer_ + drop, length_ - drop);
  length_ -= drop;
  state_ = KAVREN_BB_HUNTING;
  type_ = flags_ = sequence_ = 0;
  payload_length_ = 0;
}

void BasebandPacket::start(uint8_t type) {
  reset();
  type_ = type;
}

// Writes straight to the payload's final place; length_ stays 0 until finalise() adds header and
// CRC around it.
uint32_t BasebandPacket::appendPayload(const void* bytes, uint32_t count) {
  if (buffer_ == nullptr || (count != 0 && bytes == nullptr) ||
      payload_length_ + count + KAVREN_BB_OVERHEAD > capacity_) {
    return KAVREN_BAD_ARGUMENT;
  }
  if (count != 0) std::memcpy(payload_ + payload_length_, bytes, count);
  payload_length_ += count;
  return KAVREN_OK;
}

void BasebandPacket::finalise() {
  const uint64_t total = payload_length_ + KAVREN_BB_OVERHEAD;
  if (total > capacity_ || total > 0xFFFF) KAVREN_assert_fail("BasebandPacket", 2, total);
  if (must_be_zero_ != 0) KAVREN_assert_fail("BasebandPacket", 3, must_be_zero_);
  std::memcpy(buffer_, "OCP", 3);
  buffer_[3] = type_;
  Put16(buffer_ + 4, uint16_t(total));
  buffer_[6] = uint8_t(flags_ & KAVREN_BB_FLAG_CARRIED);
  buffer_[7] = sequence_;
  // The CRC comes last because it covers the header fields as well as the payload, that is, total
  // - 2 bytes.
  Put16(buffer_ + total - 2, KAVREN_crc16_modbus(buffer_, total - 2));
  length_ = total;
  uint8_t expected = 0;
  __atomic_compare_exchange_n(&ready_, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Only builds the frame; queueing it is up to the caller. The payload is the code, low byte first,
// then the preamble if the code is 0, then data. A part that doesn't fit resets the packet.
uint32_t BasebandPacket::sendCommand(uint32_t code, const void* data, uint32_t length, Callback callback,
                                     void* argument) {
  start(KAVREN_BB_TYPE_COMMAND);
  const uint8_t c[4] = {uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16), uint8_t(code >> 24)};
  uint32_t status = appendPayload(c, 4);
  if (status == KAVREN_OK && code == 0) status = appendPayload(g_preamble, g_preamble_length);
  if (status == KAVREN_OK) status = appendPayload(data, length);
  if (status != KAVREN_OK) {
    reset();
    return status;
  }
  sequence_ = __atomic_add_fetch(&g_sequence, 1, __ATOMIC_RELAXED);
  finalise();
  callback_ = callback;
  argument_ = argument;
  return KAVREN_OK;
}

// Yields 0 or 1 from the low byte of a command's code, and 4 for other codes, other frame types
// and empty payloads.
uint32_t BasebandPacket::answerCheck() const {
  if (type_ != KAVREN_BB_TYPE_COMMAND || payload_length_ == 0) return 4;
  return payload_[0] <= 1 ? payload_[0] : 4;
}

void BasebandPacket::complete(uint32_t status) {
  Callback callback = callback_;
  // Cleared before the call, so each registration fires once and the callback can register itself
  // again, as the service's receive callback does.
  callback_ = nullptr;
  if (callback != nullptr) callback(argument_, this, status);
}
