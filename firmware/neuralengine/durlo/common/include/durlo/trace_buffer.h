// The trace buffer: a ring of formatted text lines with time stamps, in
// memory shared with the host, which reads the array directly. Entry i of
// the running index goes to slot i modulo the entry count, so the newest
// entries survive.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "durlo/trace_format.h"
#include "yomble/object.h"

constexpr uint32_t kTraceFlag = 0x40000000u;  // debug-level bit: trace items on


class CTraceBuffer : public CObject {
 public:
  static CTraceBuffer* instance;

  CTraceBuffer(char const* name, CObject* parent, int count);
  ~CTraceBuffer() override;

  void resetTraceBuffer();
  void addItem(unsigned int level, char const* format, ...) __attribute__((format(printf, 3, 4)));
  void addItemV(unsigned int level, char const* format, va_list args);

  sTraceBufferEntry const* Entries() const { return entries_; }
  uint32_t Count() const { return count_; }
  uint32_t RunningIndex() const { return index_; }

 private:
  void* mutex_;
  sTraceBufferEntry* entries_ = nullptr;
  uint32_t index_ = 0;
  uint32_t count_;
};

// The trace convention: an object adds items only when bit 30 of its debug
// level is set and the trace buffer exists, passing its level.
inline bool DurloTraceOn(int level) { return (level & kTraceFlag) != 0 && CTraceBuffer::instance != nullptr; }
#define DURLO_TRACE(level, ...) \
  (DurloTraceOn(level) ? CTraceBuffer::instance->addItem(static_cast<unsigned>(level), __VA_ARGS__) : (void)0)
