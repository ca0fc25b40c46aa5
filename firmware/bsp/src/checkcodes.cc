/*
 * Computes a table-driven CRC-32, checks and repairs buffers with a Hamming code plus a parity
 * bit, rounds up to powers of two and writes numbers in base 34. Check and repair number bits
 * through the same walk, so a positive check result is the position the matching fix expects. The
 * functions share only constant data, so they need no set-up call.
 */
#include "bsp/checkcodes.h"

namespace {

struct Crc32Table {
  uint32_t entry[256];
  constexpr Crc32Table() : entry() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      // Works from the most significant bit: entry[1] shifts up to 0x80000000, then becomes
      // 0x04C11DB7.
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      entry[i] = c;
    }
  }
};
constexpr Crc32Table kCrc32;

bool IsPowerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// Walks the Hamming positions of a buffer: data bits in order (each byte
// least significant bit first) at every position that is not a power of two.
class HammingWalk {
 public:
  explicit HammingWalk(size_t length) : bits_(length * 8) {}
  // Advances to the next position; false once past the last data bit.
  bool Next() {
    // Check positions beyond the last data bit are never visited; a one-byte buffer ends at
    // position 12.
    if (bit_ == bits_) return false;
    ++pos_;
    if (IsPowerOfTwo(pos_)) {
      isData_ = false;
    } else {
      isData_ = true;
      dataBit_ = bit_++;
    }
    return true;
  }
  uint32_t Position() const { return pos_; }
  bool IsData() const { return isData_; }
  size_t DataBit() const { return dataBit_; }

 private:
  size_t bits_;
  size_t bit_ = 0;
  uint32_t pos_ = 0;
  bool isData_ = false;
  size_t dataBit_ = 0;
};

bool Bit(uint8_t const* data, size_t i) { return (data[i / 8] >> (i % 8)) & 1; }

int EccCheck(uint8_t const* data, size_t length, uint32_t code, int checkBits, size_t maxLength) {
  if (length > maxLength) return -1;
  const uint32_t checkMask = (1u << checkBits) - 1;
  const uint32_t stored = code & checkMask;
  const bool storedParity = (code >> checkBits) & 1;
  uint32_t computed = 0;
  bool parity = false;
  uint32_t checkPositions = 0;  // bits 2^k that lie before the last data position
  HammingWalk walk(length);
  while (walk.Next()) {
    if (!walk.IsData()) {
      checkPositions |= walk.Position();
    } else if (Bit(data, walk.DataBit())) {
      computed ^= walk.Position();
      parity = !parity;
    }
  }
  if (__builtin_popcount(stored & checkPositions) & 1) parity = !parity;
  const uint32_t syndrome = stored ^ computed;
  if (syndrome == 0) return 0;
  // One flipped bit changes the parity but two leave it equal, so -1 means the damage cannot be
  // located. With 7 check bits, byte 0x01 has code 0x83; read back as 0x00 it gives syndrome 3 and
  // parity 0 against 1, so 3 is returned.
  return parity != storedParity ? static_cast<int>(syndrome) : -1;
}

int EccFix(uint8_t* data, size_t length, uint32_t* code, int position, size_t maxLength) {
  if (position < 0 || length == 0 || length > maxLength) return 0;
  if (static_cast<uint64_t>(position) > length * 8 + 31) return 0;
  HammingWalk walk(length);
  while (walk.Next()) {
    // Positions start at 1, so a check result of 0 matches nothing and leaves the buffer alone.
    if (walk.Position() != static_cast<uint32_t>(position)) continue;
    if (walk.IsData()) {
      data[walk.DataBit() / 8] ^= static_cast<uint8_t>(1u << (walk.DataBit() % 8));
    } else {
      *code ^= walk.Position();  // check bit k sits at position 2^k
    }
    return 1;
  }
  return 0;
}

// 120 data bits plus 7 check bits fill positions 1 to 127; likewise 32752 plus 15 fill 1 to 32767.
constexpr size_t kMaxLength8 = 15;
constexpr size_t kMaxLength16 = 4094;

}  // namespace

extern "C" {

uint32_t CRC32(uint8_t const* data, size_t length) {
  if (length == 0) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  // Bits are not reflected, so results differ from zlib's crc32.
  for (size_t i = 0; i < length; ++i) crc = kCrc32.entry[((crc >> 24) ^ data[i]) & 0xFF] ^ (crc << 8);
  return ~crc;
}

int eccCheck8(uint8_t const* data, size_t length, uint8_t code) {
  return EccCheck(data, length, code, 7, kMaxLength8);
}

int eccCheck16(uint8_t const* data, size_t length, uint16_t code) {
  return EccCheck(data, length, code, 15, kMaxLength16);
}

int eccFix8(uint8_t* data, size_t length, uint8_t* code, int position) {
  uint32_t c = *code;
  int r = EccFix(data, length, &c, position, kMaxLength8);
  *code = static_cast<uint8_t>(c);
  return r;
}

int eccFix16(uint8_t* data, size_t length, uint16_t* code, int position) {
  uint32_t c = *code;
  int r = EccFix(data, length, &c, position, kMaxLength16);
  *code = static_cast<uint16_t>(c);
  return r;
}

unsigned int MGB2(int n) {
  if (n == 1) return 1;
  // Starting at 2 makes zero and negative inputs return 2; 5 returns 8.
  unsigned int p = 2;
  while (n > 0 && p < static_cast<unsigned int>(n)) p <<= 1;
  return p;
}

int stringDecodeBase34(uint8_t const* in, size_t inLength, char* out, size_t outCapacity) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  if (inLength > 16) return -2;
  if (inLength == 0) return 0;
  unsigned __int128 n = 0;
  // The input is little-endian and 16 bytes fill the integer: {0x00, 0x01} is 256, written as
  // "J7", lowest digit first.
  for (size_t i = inLength; i-- > 0;) n = (n << 8) | in[i];
  if (outCapacity == 0 || n == 0) return 0;
  size_t written = 0;
  // No terminator is written, and a full buffer silently drops the highest digits.
  while (written < outCapacity) {
    out[written++] = kDigits[static_cast<unsigned>(n % 34)];
    if (n < 34) break;
    n /= 34;
  }
  return static_cast<int>(written);
}
}
