#include "yomble/rtxc/logger_interprocessor.h"

#include <cstdio>
#include <cstring>

#include "bsp/arm.h"
#include "bsp/cache.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/shared_memory.h"

CLoggerInterProcessor* CLoggerInterProcessor::instance;

CLoggerInterProcessor::CLoggerInterProcessor(bool cache) : cacheMaintenance(cache) { instance = this; }

CLoggerInterProcessor::~CLoggerInterProcessor() {
  if (pool) {
    PrintOutMethod = parkedPrint;
    LogOutMethod = parkedLog;
    ErrorOutMethod = parkedError;
    DebugOutMethod = parkedDebug;
    AssertOutMethod = parkedAssert;
    if (CSharedMemory::instance) CSharedMemory::instance->FreeSynchronous(pool);
  }
  if (manager && handle) manager->Unregister(handle);
  if (instance == this) instance = nullptr;
}

unsigned int CLoggerInterProcessor::Channel(CChannelManager* m, unsigned long index) {
  if (pool || !m || !CSharedMemory::instance) return kIOPFailure;
  const int32_t slots = m->Size(index);
  IOProcessorChannel* h = slots > 0 ? m->RegisterByIndex(index, nullptr, nullptr) : nullptr;
  if (!h) return kIOPFailure;
  const unsigned long bytes = static_cast<unsigned long>(slots) * kRecordSize;
  auto* p = static_cast<uint8_t*>(CSharedMemory::instance->MallocSynchronous(bytes, CSharedMemory::kTagLog));
  if (!p) {
    m->Unregister(h);
    return kIOPFailure;
  }
  manager = m;
  handle = h;
  pool = p;
  lastOffset = static_cast<uint32_t>(bytes - kRecordSize);
  dropped = 0;
  parkedPrint = PrintOutMethod;
  parkedLog = LogOutMethod;
  parkedError = ErrorOutMethod;
  parkedDebug = DebugOutMethod;
  parkedAssert = AssertOutMethod;
  PrintOutMethod = PrintInterProcessor;
  LogOutMethod = LogInterProcessor;
  DebugOutMethod = DebugInterProcessor;
  ErrorOutMethod = ErrorInterProcessor;
  AssertOutMethod = AssertInterProcessor;
  return 0;
}

bool CLoggerInterProcessor::Post(char const* text, uint32_t length, uint32_t type) {
  // Record k belongs to slot k: a slot the host still holds keeps its record
  // untouched.
  const int32_t slot = IOProcessorChannelUnidirectionalSlot(handle);
  if (slot < 0 || static_cast<uint32_t>(slot) * kRecordSize > lastOffset) return false;
  char* record = reinterpret_cast<char*>(pool) + static_cast<uint32_t>(slot) * kRecordSize;
  std::memcpy(record, text, length);
  // The host reads the text up to its NUL: the NUL is written back with it.
  const uint32_t written = length < kRecordSize ? length + 1 : length;
  if (length < kRecordSize) record[length] = 0;
  if (cacheMaintenance) WriteBackDataCacheRange(record, written);
  return IOProcessorChannelUnidirectionalSend(handle, static_cast<uint32_t>(reinterpret_cast<uint64_t>(record)), length,
                                              type) == 0;
}

int CLoggerInterProcessor::Send(char const* text, uint32_t length, uint32_t type) {
  if (length == 0) return 0;
  // One writer at a time claims, fills and sends; each formatted its line
  // on its own stack before.
  const int wasOn = ArmDisableInterrupts();
  if (dropped) {
    // The lines lost while the host held every record are reported first,
    // once a record is free again, and nothing goes ahead of the report.
    char note[kRecordSize];
    const int n = std::snprintf(note, sizeof(note), "TERMINAL: %u lines dropped\n", static_cast<unsigned>(dropped));
    if (n > 0 && Post(note, static_cast<uint32_t>(n), kTerminalPrint)) dropped = 0;
  }
  const bool sent = dropped == 0 && Post(text, length, type);
  if (!sent) ++dropped;
  if (wasOn) ArmEnableInterrupts();
  return sent ? static_cast<int>(length) : 0;
}

int CLoggerInterProcessor::Text(uint32_t type, char const* format, va_list args) {
  CLoggerInterProcessor* self = instance;
  if (!self || !self->pool || !format) return 0;
  char line[kRecordSize];
  int n = std::vsnprintf(line, kRecordSize, format, args);
  if (n <= 0) return 0;
  if (static_cast<uint32_t>(n) >= kRecordSize) {
    // A text longer than its record is cut; the cut text still ends its
    // line, so the host does not run the next record on after it.
    line[kRecordSize - 2] = '\n';
    return self->Send(line, kRecordSize, type);
  }
  return self->Send(line, static_cast<uint32_t>(n), type);
}

int CLoggerInterProcessor::Message(uint32_t type, char const* prefix, char const* file, unsigned long line,
                                   char const* format, va_list args) {
  CLoggerInterProcessor* self = instance;
  if (!self || !self->pool) return 0;
  char text[kRecordSize];
  return self->Send(text, static_cast<uint32_t>(BuildMessageString(text, kRecordSize, prefix, file, line, format, args)),
                    type);
}

int CLoggerInterProcessor::PrintInterProcessor(char const* format, va_list args) {
  return Text(kTerminalPrint, format, args);
}
int CLoggerInterProcessor::LogInterProcessor(char const* format, va_list args) { return Text(kTerminalLog, format, args); }
int CLoggerInterProcessor::DebugInterProcessor(char const* prefix, char const* file, unsigned long line,
                                               char const* format, va_list args) {
  return Message(kTerminalDebug, prefix, file, line, format, args);
}
int CLoggerInterProcessor::ErrorInterProcessor(char const* prefix, char const* file, unsigned long line,
                                               char const* format, va_list args) {
  return Message(kTerminalError, prefix, file, line, format, args);
}
int CLoggerInterProcessor::AssertInterProcessor(char const* prefix, char const* file, unsigned long line,
                                                char const* format, va_list args) {
  return Message(kTerminalAssert, prefix, file, line, format, args);
}
