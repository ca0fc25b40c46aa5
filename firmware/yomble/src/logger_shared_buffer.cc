#include "yomble/logger_shared_buffer.h"

#include <cstdio>
#include <cstring>

CLoggerSharedBuffer* CLoggerSharedBuffer::instance;

CLoggerSharedBuffer::CLoggerSharedBuffer(void* buffer_, uint32_t bufferSize, uint32_t entrySize) {
  if (!buffer_ || entrySize < kMinEntry || bufferSize / 2 < entrySize) return;
  buffer = static_cast<uint8_t*>(buffer_);
  entry = entrySize;
  size = bufferSize - bufferSize % entrySize;  // whole entries only
  writeOffset = readOffset = entry;
  uint32_t const offsets[2] = {writeOffset, readOffset};
  std::memcpy(buffer, offsets, sizeof(offsets));
  parkedPrint = PrintOutMethod;
  parkedLog = LogOutMethod;
  parkedError = ErrorOutMethod;
  parkedDebug = DebugOutMethod;
  parkedAssert = AssertOutMethod;
  PrintOutMethod = PrintSharedBuffer;
  LogOutMethod = PrintSharedBuffer;
  DebugOutMethod = MessagePrintSharedBuffer;
  ErrorOutMethod = MessagePrintSharedBuffer;
  AssertOutMethod = MessagePrintSharedBuffer;
  instance = this;
}

CLoggerSharedBuffer::~CLoggerSharedBuffer() {
  if (!buffer) return;
  PrintOutMethod = parkedPrint;
  LogOutMethod = parkedLog;
  ErrorOutMethod = parkedError;
  DebugOutMethod = parkedDebug;
  AssertOutMethod = parkedAssert;
  if (instance == this) instance = nullptr;
}

void CLoggerSharedBuffer::Advance() {
  // The host moves the read offset as it consumes lines: its value is
  // taken when it names an entry of the ring, else the logger's own stands.
  uint32_t hostRead = 0;
  std::memcpy(&hostRead, buffer + sizeof(uint32_t), sizeof(hostRead));
  if (hostRead >= entry && hostRead < size && hostRead % entry == 0) readOffset = hostRead;
  writeOffset += entry;
  if (writeOffset >= size) writeOffset = entry;
  // The read offset is written only when the oldest line is lost, so that
  // a line consumed meanwhile is not handed to the host again.
  if (writeOffset == readOffset) {
    readOffset += entry;
    if (readOffset >= size) readOffset = entry;
    std::memcpy(buffer + sizeof(uint32_t), &readOffset, sizeof(readOffset));
  }
  std::memcpy(buffer, &writeOffset, sizeof(writeOffset));
}

int CLoggerSharedBuffer::PrintSharedBuffer(char const* format, va_list args) {
  CLoggerSharedBuffer* self = instance;
  if (!self || !format) return 0;
  int n = std::vsnprintf(self->Entry(), self->entry, format, args);
  if (n < 0) return 0;
  self->Advance();
  return n;
}

int CLoggerSharedBuffer::MessagePrintSharedBuffer(char const* prefix, char const* file, unsigned long line,
                                                  char const* format, va_list args) {
  CLoggerSharedBuffer* self = instance;
  if (!self) return 0;
  const size_t n = BuildMessageString(self->Entry(), self->entry, prefix, file, line, format, args);
  if (n) self->Advance();
  return static_cast<int>(n);
}
