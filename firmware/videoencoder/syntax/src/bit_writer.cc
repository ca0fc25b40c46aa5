/*
 * Packs values most significant bit first into a fixed buffer inside the writer. Syntax elements
 * go through putbits, which gathers bits in current_ and passes full bytes to Emit; Emit adds
 * emulation-prevention bytes when enabled and stores through Append. Start codes go straight to
 * Append, so they must begin on a byte boundary. A partly filled byte is not in the buffer until
 * alignment completes it.
 */
#include "videoencoder/bit_writer.h"

namespace davev_syntax {
namespace {

constexpr uint8_t Reverse(uint32_t i) {
  uint8_t r = 0;
  for (int b = 0; b < 8; ++b)
    if (i & (1u << b)) r |= uint8_t(0x80u >> b);
  return r;
}

struct ReverseTable {
  uint8_t t[256];
  constexpr ReverseTable() : t() {
    for (uint32_t i = 0; i < 256; ++i) t[i] = Reverse(i);
  }
};

constexpr ReverseTable kReverse;

uint32_t FloorLog2(uint64_t x) {
  uint32_t n = 0;
  while (x >>= 1) ++n;
  return n;
}

}  // namespace

const uint8_t BitReverseTable256[256] = {
#define R2(n) kReverse.t[n], kReverse.t[n + 1], kReverse.t[n + 2], kReverse.t[n + 3]
#define R8(n) R2(n), R2(n + 4)
#define R32(n) R8(n), R8(n + 8), R8(n + 16), R8(n + 24)
    R32(0), R32(32), R32(64), R32(96), R32(128), R32(160), R32(192), R32(224)
#undef R32
#undef R8
#undef R2
};

void WriteBits::restWriteBits(bool emulationPrevention) {
  ep_ = emulationPrevention;
  totalBits_ = 0;
  bitPosition_ = 0;
  // Not zero, or a first byte of 0 to 3 would look as if two zero bytes preceded it.
  lastTwo_ = 0xFFFF;
  current_ = 0;
  epBits_ = 0;
  byteCount_ = 0;
  epBytesInNal_ = 0;
  overflowed_ = false;
}

void WriteBits::StartNalUnit() {
  bitPosition_ = 0;
  current_ = 0;
  byteCount_ = 0;
  epBytesInNal_ = 0;
  overflowed_ = false;
}

void WriteBits::Append(uint8_t byte) {
  if (byteCount_ >= kCapacity) {
    byteCount_ = kCapacity - 1;
    overflowed_ = true;
  }
  buffer_[byteCount_++] = byte;
}

// Bypassing Emit keeps these bytes unescaped, out of totalBits_ and out of the lastTwo_ history;
// byteCount_ does include them.
void WriteBits::AppendStartCode() {
  Append(0);
  Append(0);
  Append(0);
  Append(1);
}

void WriteBits::Emit(uint8_t byte) {
  // With prevention on, 00 00 01 is stored as 00 00 03 01. The history restarts at the inserted
  // 03, so a following zero counts as the first of a new pair.
  if (ep_ && byte <= 3 && lastTwo_ == 0) {
    Append(0x03);
    lastTwo_ = 0x0003;
    totalBits_ += 8;
    // Wraps at 256: after 32 insertions it is 0 again, while epBytesInNal_ reads on.
    epBits_ = uint8_t(epBits_ + 8);
    ++epBytesInNal_;
  }
  Append(byte);
  lastTwo_ = uint16_t((lastTwo_ << 8) | byte);
  bitPosition_ = 0;
  current_ = 0;
}

uint32_t WriteBits::putbits(uint64_t value, uint32_t n) {
  if (n > 64) n = 64;
  totalBits_ += n;
  uint32_t remaining = n;
  while (remaining > 0) {
    // Takes what fits in the current byte, high bits first. With 6 bits pending, the 5-bit value
    // 10110 gives 10 to this byte and 110 to the next.
    const uint32_t k = (8u - bitPosition_) < remaining ? (8u - bitPosition_) : remaining;
    const uint64_t bits = (value >> (remaining - k)) & ((1u << k) - 1);
    current_ = uint8_t((current_ << k) | bits);
    bitPosition_ = uint8_t(bitPosition_ + k);
    remaining -= k;
    if (bitPosition_ == 8) Emit(current_);
  }
  return n;
}

uint32_t WriteBits::write_ue(uint64_t v) {
  // ue(v) of a 32-bit value: up to 32 zero bits, then v + 1 in up to 33.
  const uint64_t code = uint64_t(uint32_t(v)) + 1;
  const uint32_t zeros = FloorLog2(code);
  // Two calls, because the longest code has 65 bits and putbits takes at most 64. For v = 4 the
  // code is 101 after two zeros: 00101.
  putbits(0, zeros);
  putbits(code, zeros + 1);
  return 2 * zeros + 1;
}

uint32_t WriteBits::write_se(int64_t v) {
  const int32_t s = int32_t(v);
  // Maps 1, -1, 2, -2 to 1, 2, 3, 4. Negating in 64 bits keeps INT32_MIN from overflowing.
  const uint64_t code = s > 0 ? 2 * uint64_t(s) - 1 : 2 * uint64_t(-int64_t(s));
  const uint32_t zeros = FloorLog2(code + 1);
  putbits(0, zeros);
  putbits(code + 1, zeros + 1);
  return 2 * zeros + 1;
}

uint32_t WriteBits::align() {
  if (bitPosition_ == 0) return 0;
  const uint32_t n = 8u - bitPosition_;
  putbits(0, n);
  return n;
}

void WriteBits::nal_header(uint32_t nal_ref_idc, uint32_t nal_unit_type) {
  AppendStartCode();
  putbits(0, 1);
  putbits(nal_ref_idc, 2);
  putbits(nal_unit_type, 5);
}

void WriteBits::hevc_nal_header(uint8_t nal_unit_type, uint8_t nuh_layer_id, uint8_t nuh_temporal_id_plus1) {
  AppendStartCode();
  putbits(0, 1);
  putbits(nal_unit_type, 6);
  putbits(nuh_layer_id, 6);
  putbits(nuh_temporal_id_plus1, 3);
}

uint32_t WriteBits::RbspTrailingBits(uint8_t* out) {
  // On an aligned position this adds a whole byte, 0x80.
  putbits(1, 1);
  align();
  if (out && byteCount_ > 0)
    for (uint32_t i = 0; i < byteCount_; ++i) out[i] = buffer_[i];
  return byteCount_;
}

uint32_t numtoue(uint32_t v, uint32_t* code) {
  const uint64_t c = uint64_t(v) + 1;
  if (code) *code = uint32_t(c);
  return 2 * FloorLog2(c) + 1;
}

uint32_t bitReverse(uint32_t x) {
  return uint32_t(BitReverseTable256[x & 0xFF]) << 24 | uint32_t(BitReverseTable256[(x >> 8) & 0xFF]) << 16 |
         uint32_t(BitReverseTable256[(x >> 16) & 0xFF]) << 8 | uint32_t(BitReverseTable256[x >> 24]);
}

void insertBitsLsb(uint32_t* dst, uint32_t bitpos, const uint32_t* src, int32_t nbits) {
  uint32_t w = bitpos / 32;
  const uint32_t s = bitpos % 32;
  // Only the bits below bitpos survive in the words written, so pieces must be inserted in
  // ascending order. The tests for s == 0 avoid a shift by 32, which is undefined.
  uint32_t keep = s == 0 ? 0 : dst[w] & ((1u << s) - 1);
  const int32_t words = nbits > 0 ? (nbits + 31) / 32 : 1;
  for (int32_t i = 0; i < words; ++i) {
    dst[w] = (src[i] << s) | keep;
    keep = s == 0 ? 0 : src[i] >> (32 - s);
    ++w;
  }
  dst[w] = keep;
}

}  // namespace davev_syntax
