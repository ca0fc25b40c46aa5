// The thread list as a crash-log section ("Cnbk"): one record per thread,
// little-endian: u32 id (bit 31 for the current thread), u32 base priority,
// u32 effective priority, u32 state, u64 wait object, u64 stack size, u64
// stack used, u32 frame count n, char[28] name, then n u64 return addresses
// (none for the current thread, whose context is not saved).
#include <cstring>

#include "nimbra/arch.h"
#include "nimbra/thread.h"

namespace {

constexpr uint64_t kRecordHead = 72;
constexpr uint32_t kMaxFrames = 32;

nbrk_crashlog_register_fn g_register;

template <typename T>
void Put(unsigned char*& p, T value) {
  memcpy(p, &value, sizeof value);
  p += sizeof value;
}

}  // namespace

void _nbrk_set_crashlog_register(nbrk_crashlog_register_fn hook) { g_register = hook; }

void _nbrk_crashlog_register_section(uint32_t tag, uint32_t version, nbrk_crashlog_producer_fn producer) {
  if (g_register != nullptr) g_register(tag, version, producer);
}

uint64_t _nbrk_thread_crashlog_dump(void* out, uint64_t size) {
  auto* p = static_cast<unsigned char*>(out);
  uint64_t written = 0;
  for (uint32_t i = 0; i < _nbrk_thread_list_size; ++i) {
    const _nbrk_thread* t = _nbrk_thread_list[i];
    if (t == nullptr) continue;
    if (size - written < kRecordHead) break;
    const bool current = t == _nbrk_current_thread;
    uint64_t frames[kMaxFrames];
    uint32_t n = 0;
    if (!current) {
      const uint64_t room = (size - written - kRecordHead) / 8;
      n = _nbrk_arch_context_backtrace(t->context, frames, room < kMaxFrames ? static_cast<uint32_t>(room) : kMaxFrames);
    }
    Put<uint32_t>(p, t->id | (current ? 0x80000000u : 0));
    Put<uint32_t>(p, t->base_priority);
    Put<uint32_t>(p, t->priority);
    Put<uint32_t>(p, t->rt_state);
    Put<uint64_t>(p, reinterpret_cast<uintptr_t>(t->rt_wait_obj));
    Put<uint64_t>(p, t->stack_size);
    Put<uint64_t>(p, _nbrk_stack_watermark_used(t->stack_base, t->stack_size));
    Put<uint32_t>(p, n);
    char name[28] = {};
    if (t->name != nullptr) strncpy(name, t->name, sizeof name - 1);
    memcpy(p, name, sizeof name);
    p += sizeof name;
    for (uint32_t f = 0; f < n; ++f) Put<uint64_t>(p, frames[f]);
    written += kRecordHead + 8 * n;
  }
  return written;
}
