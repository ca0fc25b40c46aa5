/*
 * Derives each UUID from a process-wide counter, not random bits, so the sequence repeats after a
 * reset; bytes 10 to 15 hold the counter's low 48 bits, big-endian.
 */
#include "kelvo/foundation/Uuid.h"

#include "kelvo/foundation/Runtime.h"

namespace kelvo {

static uint64_t& issued() {
  static uint64_t count = 0;
  return count;
}

UuidBytes NewUuid() {
  uint64_t n = ++issued();
  UuidBytes b{};
  b[6] = 0x40;  // version 4
  b[8] = 0x80;  // variant 1
  for (int i = 0; i < 6; ++i) b[15 - i] = static_cast<uint8_t>(n >> (8 * i));
  return b;
}

namespace detail {
void ResetUuids() { issued() = 0; }
}  // namespace detail

}  // namespace kelvo
