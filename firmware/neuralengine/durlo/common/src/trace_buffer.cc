#include "durlo/trace_buffer.h"

#include <cstdio>
#include <cstring>

#include "durlo/port.h"
#include "durlo/sys_util.h"
#include "yomble/logger.h"

namespace {
constexpr char kSource[] = "./durlo/common/Debug/CTraceBuffer";
}

CTraceBuffer* CTraceBuffer::instance = nullptr;

CTraceBuffer::CTraceBuffer(char const* name, CObject* parent, int count)
    : CObject(name, parent), mutex_(nullptr), count_(count > 0 ? static_cast<uint32_t>(count) : 1) {
  if (!DURLO_CHECK(instance == nullptr, kSource, 40)) return;
  mutex_ = DurloMutexAcquire();
  if (!DurloCheck(mutex_ != nullptr || durloPort().mutexAcquire == nullptr, kSource, 43, "mutex != (YOMBLEMUTEX) 0")) {
    return;
  }
  instance = this;
  entries_ = static_cast<sTraceBufferEntry*>(
      DurloSharedMalloc(size_t{count_} * sizeof(sTraceBufferEntry), kTraceBufferTag, "CTraceBuffer", 52));
  CLogger::Print("CTraceBuffer() create: pPtr=%p\n", static_cast<void*>(this));
  resetTraceBuffer();
}

CTraceBuffer::~CTraceBuffer() {
  DurloSharedFree(entries_);
  entries_ = nullptr;
  DurloMutexReturn(mutex_);
  if (instance == this) instance = nullptr;
}

void CTraceBuffer::resetTraceBuffer() {
  if (entries_ == nullptr) return;
  {
    DurloLocked lock(mutex_);
    memset(entries_, 0, size_t{count_} * sizeof(sTraceBufferEntry));
    index_ = 0;
  }
  addItem(0, "NUVO Trace Buffer starts:\n");
  // The address the host reads the array at, so the line means the same to
  // both sides.
  addItem(0, "TraceBuffer:     %p\n", reinterpret_cast<void*>(static_cast<uintptr_t>(DurloHostAddress(entries_))));
}

void CTraceBuffer::addItem(unsigned int level, char const* format, ...) {
  va_list args;
  va_start(args, format);
  addItemV(level, format, args);
  va_end(args);
}

void CTraceBuffer::addItemV(unsigned int level, char const* format, va_list args) {
  if (entries_ == nullptr) return;
  DurloLocked lock(mutex_);
  const uint32_t i = index_++;
  sTraceBufferEntry& e = entries_[i % count_];
  e.state = kTraceEntryWritten | ((i + 1) & 0xFFFF);
  e.level = level;
  e.text[0] = 0;
  e.time = IspTimeCodeGet();
  vsnprintf(e.text, sizeof(e.text), format, args);
}
