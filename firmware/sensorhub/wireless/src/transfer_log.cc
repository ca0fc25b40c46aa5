// The transfer log's text lines and records (wireless/transfer_log.h).
#include "wireless/transfer_log.h"

#include <cstring>

#include "nimbra/format.h"

namespace {

// Each label is 13 characters wide, so the data of all numbered lines starts in the same column.
// Only reads and writes of data have a continued form.
const char* Label(uint8_t kind, bool continued) {
  switch (kind) {
    case ZIRB_OP_READ: return continued ? "[I2CReadCont]" : "[I2C    Read]";
    case ZIRB_OP_WRITE: return continued ? "[I2CWriteCon]" : "[I2C   Write]";
    case ZIRB_OP_READ_REGISTER: return "[I2C ReadReg]";
    case ZIRB_OP_WRITE_REGISTER: return "[I2CWriteReg]";
    default: return "[???????????]";
  }
}

// The line of an operation the log cannot show.
void NotImmediate(const char* name, ZIRBTransferLog::Sink sink, void* context) {
  char line[ZIRB_LOG_LINE_BYTES];
  // These lines carry no number and leave the counter as it is.
  const uint32_t n = uint32_t(_nbrk_format(line, sizeof line, "ERROR! %s is not immediate", name));
  if (sink != nullptr) sink(context, line, n);
}

}  // namespace

void ZIRBTransferLog::emit(const char* label, const uint8_t* data, uint32_t n, Sink sink, void* context) {
  char line[ZIRB_LOG_LINE_BYTES];
  uint32_t at = uint32_t(_nbrk_format(line, sizeof line, "[%04x]%s", unsigned(line_), label));
  // Each byte takes three characters and the terminator one more, which is what at + 3 < sizeof
  // line reserves. The prefix is 19 characters, so a full chunk of 50 bytes ends at 169 of 218.
  for (uint32_t i = 0; i < n && at + 3 < sizeof line; ++i) at += uint32_t(_nbrk_format(line + at, sizeof line - at, " %02X", data[i]));
  // Advances even without a sink, and returns to 0 after 0xFFFF.
  ++line_;
  if (sink != nullptr) sink(context, line, at);
}

void ZIRBTransferLog::log(const ZIRBOperation* ops, uint32_t count, Sink sink, void* context) {
  if (ops == nullptr) return;
  for (uint32_t i = 0; i < count && i < ZIRB_OPERATIONS; ++i) {
    const uint32_t d = ops[i].descriptor;
    // A descriptor whose top byte is not 0xFF gets kind 0 and ends up as OperationNotFound.
    const uint8_t kind = (d >> 24) == 0xFF ? uint8_t(d >> 16) : 0;
    const bool immediate = (d & 0x100) != 0;
    if (kind == ZIRB_OP_READ_REGISTER || kind == ZIRB_OP_WRITE_REGISTER) {
      if (!immediate) {
        NotImmediate(kind == ZIRB_OP_READ_REGISTER ? "ReadRegisterOperation" : "WriteRegisterOperation", sink, context);
        continue;
      }
      const uint8_t reg = uint8_t(ops[i].value);
      emit(Label(kind, false), &reg, 1, sink, context);
      continue;
    }
    if (kind != ZIRB_OP_READ && kind != ZIRB_OP_WRITE) {
      NotImmediate("OperationNotFound", sink, context);
      continue;
    }
    uint8_t value[8];
    const uint8_t* data;
    uint32_t n;
    if (immediate) {
      // The value has only eight bytes, so a larger count is cut to 8.
      n = (d & 0xFF) > 8 ? 8 : (d & 0xFF);
      std::memcpy(value, &ops[i].value, sizeof value);
      data = value;
    } else {
      n = kind == ZIRB_OP_READ ? (d & 0xFFFF) : (d & 0xFF);
      data = reinterpret_cast<const uint8_t*>(uintptr_t(ops[i].value));
      // A read that points at no bytes has nothing to show.
      if (data == nullptr && kind == ZIRB_OP_READ) {
        NotImmediate("ReadOperation", sink, context);
        continue;
      }
      // A write from nowhere is still shown, as a label without data.
      if (data == nullptr) n = 0;
    }
    // Long data in lines of 50 bytes, the later ones marked as continued.
    uint32_t done = 0;
    // The body runs once even for n = 0, so an empty write still gives its line. 120 bytes give
    // chunks of 50, 50 and 20.
    do {
      const uint32_t chunk = n - done > ZIRB_LOG_SPLIT ? ZIRB_LOG_SPLIT : n - done;
      emit(Label(kind, done != 0), data + done, chunk, sink, context);
      done += chunk;
    } while (done < n);
  }
}

uint32_t ZIRBLogRecord(const char* line, uint32_t length, uint64_t time, uint8_t* out, uint32_t capacity) {
  // Header, text and terminator: a text of 22 characters needs 47 bytes.
  const uint32_t total = ZIRB_LOG_HEADER_BYTES + length + 1;
  if (line == nullptr || out == nullptr || capacity < total) return 0;
  std::memset(out, 0, ZIRB_LOG_HEADER_BYTES);
  const uint32_t size = length + 2, kind = 208;
  const uint16_t two = 2;
  // Copied rather than assigned, because the packed fields at offsets 6 and 10 are unaligned.
  // Bytes 18 to 23 keep their zeros.
  std::memcpy(out, &size, 4);
  std::memcpy(out + 4, &two, 2);
  std::memcpy(out + 6, &kind, 4);
  std::memcpy(out + 10, &time, 8);
  std::memcpy(out + ZIRB_LOG_HEADER_BYTES, line, length);
  out[ZIRB_LOG_HEADER_BYTES + length] = 0;
  return total;
}
