// The wireless-charging bridge's transfer log: each bus transaction of the
// chip transport is described as its list of operations and, while the log
// is on, every operation becomes one or more text lines for the host.
//
// An operation is a 64-bit value and a 32-bit descriptor: top byte 0xFF, the
// next the kind (1 read, 2 write, 3 read register, 4 write register), bit 8
// marks the value as immediate (the data or the register number itself)
// rather than a pointer to the data; the low byte holds the byte count of
// immediate data and of writes, the low 16 bits that of reads (reads are
// never immediate).
#pragma once

#include <cstdint>

inline constexpr uint32_t ZIRB_OPERATIONS = 16;      // at most in one transaction
inline constexpr uint32_t ZIRB_LOG_LINE_BYTES = 218;  // 217 characters and the terminator
inline constexpr uint32_t ZIRB_LOG_SPLIT = 50;        // data bytes on one line
inline constexpr uint32_t ZIRB_LOG_HEADER_BYTES = 24;
inline constexpr uint32_t ZIRB_LOG_RECORD_BYTES = ZIRB_LOG_HEADER_BYTES + ZIRB_LOG_LINE_BYTES;

enum : uint8_t { ZIRB_OP_READ = 1, ZIRB_OP_WRITE = 2, ZIRB_OP_READ_REGISTER = 3, ZIRB_OP_WRITE_REGISTER = 4 };

struct ZIRBOperation {
  uint64_t value;
  uint32_t descriptor;
};

inline constexpr uint32_t ZIRBDescriptor(uint8_t kind, bool immediate, uint16_t count) {
  return 0xFF000000u | (uint32_t(kind) << 16) | (immediate ? 0x100u : 0u) |
         (kind == ZIRB_OP_READ ? count : uint32_t(count & 0xFF));
}
// A register operation (immediate, one register number).
inline ZIRBOperation ZIRBRegister(uint8_t kind, uint8_t reg) { return {reg, ZIRBDescriptor(kind, true, 1)}; }
// Data at `p` (a read's after the transaction).
inline ZIRBOperation ZIRBData(uint8_t kind, const void* p, uint16_t count) {
  return {uint64_t(reinterpret_cast<uintptr_t>(p)), ZIRBDescriptor(kind, false, count)};
}
// Up to eight bytes of data in the value itself (little-endian).
inline ZIRBOperation ZIRBImmediate(uint64_t value, uint8_t count) {
  return {value, ZIRBDescriptor(ZIRB_OP_WRITE, true, count)};
}

// The log's lines with their 16-bit counter (it wraps).
class ZIRBTransferLog {
 public:
  using Sink = void (*)(void* context, const char* line, uint32_t length);
  // Every line of the transaction's operations to `sink`; an operation it
  // cannot show (a register operation by pointer, a read that points at no
  // bytes, an unknown kind) gives "ERROR! %s is not immediate" instead.
  void log(const ZIRBOperation* ops, uint32_t count, Sink sink, void* context);
  uint16_t lines() const { return line_; }

 private:
  void emit(const char* label, const uint8_t* data, uint32_t n, Sink sink, void* context);
  uint16_t line_ = 0;
};

// The record a line goes to the host in: {u32 text length + 2, u16 2, u32
// 208, u64 time, zeros} (24 bytes, packed) then the text and its
// terminator. Its length, 0 when the line does not fit.
uint32_t ZIRBLogRecord(const char* line, uint32_t length, uint64_t time, uint8_t* out, uint32_t capacity);
