// The logger's back end over a log buffer the host gave at start-up: a ring
// of fixed-size text entries after a first entry-sized block whose first two
// words are the write offset (the entry the next line goes into) and the
// read offset (the oldest entry not yet consumed). When the ring is full
// the oldest line is lost.
//
// The offsets live in memory the host can write, so the logger keeps its
// own copies: it publishes the write offset, takes the host's read offset
// only when it names an entry of the ring, and writes the read offset only
// when it pushes it past a lost line. A host that scribbles on them cannot
// make the logger write outside the buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "yomble/logger.h"

class CLoggerSharedBuffer : public CLogger {
 public:
  static constexpr uint32_t kMinEntry = 8;

  // Installs itself as every output of the front end, parking the outputs
  // it replaces; Valid() is false (and nothing is installed) unless the
  // entry size is at least 8 and the buffer holds at least one entry after
  // the offsets.
  CLoggerSharedBuffer(void* buffer, uint32_t bufferSize, uint32_t entrySize);
  ~CLoggerSharedBuffer();
  CLoggerSharedBuffer(CLoggerSharedBuffer const&) = delete;
  CLoggerSharedBuffer& operator=(CLoggerSharedBuffer const&) = delete;

  bool Valid() const { return buffer != nullptr; }
  static int PrintSharedBuffer(char const* format, va_list args);
  // The debug, error and assertion output: the built report in one entry.
  static int MessagePrintSharedBuffer(char const* prefix, char const* file, unsigned long line, char const* format,
                                      va_list args);

  static CLoggerSharedBuffer* instance;

 private:
  char* Entry() const { return reinterpret_cast<char*>(buffer) + writeOffset; }
  void Advance();

  uint8_t* buffer = nullptr;
  uint32_t size = 0, entry = 0;
  uint32_t writeOffset = 0, readOffset = 0;
  PrintOut parkedPrint = nullptr, parkedLog = nullptr;
  MessageOut parkedError = nullptr, parkedDebug = nullptr, parkedAssert = nullptr;
};
