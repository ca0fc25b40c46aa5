// The logger's back end towards the host: every line becomes a 128-byte
// record in a pool of shared memory, sent on the "TERMINAL" channel as
// (record address, length, type). The pool has one record per slot of the
// channel's ring: record k goes out in slot k, so a record the host still
// holds is never written. A line that finds no free slot is dropped and
// counted; the count goes to the host ("TERMINAL: N lines dropped") ahead of
// the first line that finds room again. Until it is bound to its channel
// the logger leaves the outputs it found in place.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "yomble/iop_channel.h"
#include "yomble/logger.h"

class CChannelManager;

enum eTerminalRecordType : uint32_t {
  kTerminalPrint = 0,
  kTerminalDebug = 1,
  kTerminalError = 2,
  kTerminalAssert = 3,
  kTerminalLog = 4,
};

class CLoggerInterProcessor : public CLogger {
 public:
  static constexpr uint32_t kRecordSize = 128;

  explicit CLoggerInterProcessor(bool cacheMaintenance);
  ~CLoggerInterProcessor();
  CLoggerInterProcessor(CLoggerInterProcessor const&) = delete;
  CLoggerInterProcessor& operator=(CLoggerInterProcessor const&) = delete;

  // Registers the channel, takes the record pool from the shared-memory
  // manager and installs the five outputs. 0, or 0xFFFFFFFF (outputs left
  // as they were) without a channel or a pool.
  unsigned int Channel(CChannelManager* manager, unsigned long index);

  static int PrintInterProcessor(char const* format, va_list args);
  static int LogInterProcessor(char const* format, va_list args);
  static int DebugInterProcessor(char const* prefix, char const* file, unsigned long line, char const* format,
                                 va_list args);
  static int ErrorInterProcessor(char const* prefix, char const* file, unsigned long line, char const* format,
                                 va_list args);
  static int AssertInterProcessor(char const* prefix, char const* file, unsigned long line, char const* format,
                                  va_list args);

  // Lines dropped since the last report of them.
  uint32_t Dropped() const { return dropped; }

  static CLoggerInterProcessor* instance;

 private:
  static int Text(uint32_t type, char const* format, va_list args);
  static int Message(uint32_t type, char const* prefix, char const* file, unsigned long line, char const* format,
                     va_list args);
  // Copies the text into the record of the next free slot and sends it;
  // false when the host holds that slot. Called with interrupts masked.
  bool Post(char const* text, uint32_t length, uint32_t type);
  int Send(char const* text, uint32_t length, uint32_t type);

  bool cacheMaintenance;
  CChannelManager* manager = nullptr;
  IOProcessorChannel* handle = nullptr;
  uint8_t* pool = nullptr;
  uint32_t lastOffset = 0;
  uint32_t dropped = 0;  // lines not sent since the last report
  PrintOut parkedPrint = nullptr, parkedLog = nullptr;
  MessageOut parkedError = nullptr, parkedDebug = nullptr, parkedAssert = nullptr;
};
