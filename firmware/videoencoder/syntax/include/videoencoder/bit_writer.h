// The bit writer of the parameter-set and slice-header writers: u(n),
// ue(v), se(v), alignment, RBSP trailing bits, start code and NAL unit
// header, with emulation-prevention bytes when switched on. Plus the three
// helpers the H.264 controller packs slice headers for the pipe with.
#pragma once

#include <cstdint>

namespace davev_syntax {

// What the syntax writers answer: written, or refused with nothing written.
enum SyntaxStatus : int { kSyntaxOk = 0, kSyntaxRefused = 1 };

extern const uint8_t BitReverseTable256[256];

class WriteBits {
 public:
  static constexpr uint32_t kCapacity = 4096;

  WriteBits() { restWriteBits(false); }
  explicit WriteBits(bool emulationPrevention) { restWriteBits(emulationPrevention); }
  void restWriteBits(bool emulationPrevention);
  // Starts another NAL unit in the same writer: the bit position, the byte
  // under construction, the byte count and the overflow flag are cleared;
  // the total bit count and the last-two-bytes history are kept.
  void StartNalUnit();

  uint32_t putbits(uint64_t value, uint32_t n);
  uint32_t write_u(uint64_t value, uint32_t n) { return putbits(value, n); }
  uint32_t write_ue(uint64_t v);
  uint32_t write_se(int64_t v);
  uint32_t align();
  bool byte_aligned() const { return bitPosition_ == 0; }
  void nal_header(uint32_t nal_ref_idc, uint32_t nal_unit_type);
  void hevc_nal_header(uint8_t nal_unit_type, uint8_t nuh_layer_id, uint8_t nuh_temporal_id_plus1);
  // Stop bit and alignment; copies the buffer to `out` when given and not
  // empty. Returns the byte count.
  uint32_t RbspTrailingBits(uint8_t* out);

  const uint8_t* Data() const { return buffer_; }
  uint32_t ByteCount() const { return byteCount_; }
  uint64_t TotalBits() const { return totalBits_; }
  uint8_t EmulationBits() const { return epBits_; }
  // Emulation-prevention bytes of the NAL unit under construction.
  uint32_t EmulationBytesInNal() const { return epBytesInNal_; }
  // True once a byte did not fit (the buffer keeps its first 4,095 bytes and
  // the last byte written); the writers refuse such output.
  bool Overflowed() const { return overflowed_; }

 private:
  void Emit(uint8_t byte);
  void Append(uint8_t byte);
  void AppendStartCode();

  bool ep_ = false;
  uint64_t totalBits_ = 0;
  uint8_t bitPosition_ = 0;
  uint16_t lastTwo_ = 0xFFFF;
  uint8_t current_ = 0;
  uint8_t epBits_ = 0;
  uint32_t epBytesInNal_ = 0;
  bool overflowed_ = false;
  uint8_t buffer_[kCapacity];
  uint32_t byteCount_ = 0;
};

// The ue(v) code of v (v + 1 in *code) and its length.
uint32_t numtoue(uint32_t v, uint32_t* code);
uint32_t bitReverse(uint32_t x);
// Inserts nbits bits of src into dst, a bit string kept least significant
// bit first in 32-bit words, at bitpos; writes whole words and one beyond.
void insertBitsLsb(uint32_t* dst, uint32_t bitpos, const uint32_t* src, int32_t nbits);

}  // namespace davev_syntax
