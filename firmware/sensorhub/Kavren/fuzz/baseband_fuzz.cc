// The baseband receive state machine over a byte stream the peer sent, fed
// in chunks: every good packet lies inside the buffer with a payload its
// total allows, the buffer never overflows, and the parser always ends in
// a state it can consume or asks for more, and a full buffer always
// parses to something it can drop.
#include <cstdint>
#include <cstring>

#include "Kavren/baseband.h"
#include "Kavren/status.h"

// Byte 0: the buffer's capacity (16 + byte 0); byte 1: the chunk size
// (1 + byte 1 % 16); the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t capacity = 16 + data[0];
  const size_t chunk = 1 + data[1] % 16;  // never above the capacity
  static uint8_t buffer[16 + 255];
  BasebandPacket p;
  p.setup(buffer, capacity);
  for (size_t at = 2; at < size;) {
    // The link appends what fits; a full buffer must always parse to a
    // packet (good or bad) that makes room.
    const uint64_t room = capacity - p.length();
    if (room == 0) {
      if (p.parse() == KAVREN_BB_NEED_MORE) __builtin_trap();
      p.consume();
      continue;
    }
    size_t n = size - at < chunk ? size - at : chunk;
    if (n > room) n = size_t(room);
    if (p.append(data + at, uint32_t(n)) != KAVREN_OK) __builtin_trap();
    at += n;
    for (;;) {
      const uint32_t st = p.parse();
      if (st == KAVREN_BB_NEED_MORE) break;
      if (st != KAVREN_BB_GOOD && st != KAVREN_BB_BAD) __builtin_trap();
      if (st == KAVREN_BB_GOOD) {
        if (p.payloadLength() + KAVREN_BB_OVERHEAD > p.length() || p.length() > capacity) __builtin_trap();
        volatile uint8_t sum = 0;
        for (uint64_t i = 0; i < p.payloadLength(); ++i) sum = uint8_t(sum + p.payload()[i]);
      }
      p.consume();
    }
  }
  return 0;
}
