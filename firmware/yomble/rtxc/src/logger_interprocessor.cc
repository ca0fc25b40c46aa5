#include "yomble/rtxc/logger_interprocessor.h"

#include <cstdio>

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
  currentOffset = 0;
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

char* CLoggerInterProcessor::NextRecord() {
  // Concurrent writers each get a record of their own.
  const int wasOn = ArmDisableInterrupts();
  char* record = reinterpret_cast<char*>(pool + currentOffset);
  currentOffset = currentOffset >= lastOffset ? 0 : currentOffset + kRecordSize;
  if (wasOn) ArmEnableInterrupts();
  return record;
}

int CLoggerInterProcessor::Send(char* record, uint32_t length, uint32_t type) {
  if (length == 0) return 0;
  if (cacheMaintenance) WriteBackDataCacheRange(record, length);
  // A ring the host has not drained drops the line.
  IOProcessorChannelUnidirectionalSend(handle, static_cast<uint32_t>(reinterpret_cast<uint64_t>(record)), length,
                                       type);
  return static_cast<int>(length);
}

int CLoggerInterProcessor::Text(uint32_t type, char const* format, va_list args) {
  CLoggerInterProcessor* self = instance;
  if (!self || !self->pool || !format) return 0;
  char* record = self->NextRecord();
  int n = std::vsnprintf(record, kRecordSize, format, args);
  if (n <= 0) return 0;
  return self->Send(record, static_cast<uint32_t>(n) < kRecordSize ? static_cast<uint32_t>(n) : kRecordSize, type);
}

int CLoggerInterProcessor::Message(uint32_t type, char const* prefix, char const* file, unsigned long line,
                                   char const* format, va_list args) {
  CLoggerInterProcessor* self = instance;
  if (!self || !self->pool) return 0;
  char* record = self->NextRecord();
  return self->Send(record, static_cast<uint32_t>(BuildMessageString(record, kRecordSize, prefix, file, line, format, args)),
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
