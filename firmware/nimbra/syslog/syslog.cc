// The syslog device: the local and host rings, the writer with its
// blocking rules, the endpoint's work-loop action and the hand-overs across
// power states.
#include "nimbra/syslog.h"

#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/crashlog.h"
#include "nimbra/format.h"
#include "nimbra/heap.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"
#include "nimbra/thread.h"

#define NBRK_ASSERT_FILE "dev_syslog_mbi.c"

namespace {

constexpr uint32_t kRemoteKind = 2;  // mapped at once
constexpr uint64_t kPage = 0x1000;

struct Syslog {
  nbrk_syslog_state s;
  bool set_up;
  uint32_t mbi_index;
  nbrk_lock lock;
  bool thread_writing;  // a thread holds the rings; interrupt writers skip
  nbrk_event_source source;
  nbrk_thread_t in_printf;
  bool printf_outside_thread;
};

Syslog g;

nbrk_mbi_address Address() { return NBRK_MBI_ADDRESS(g.mbi_index, NBRK_EP_SYSLOG); }

nbrk_syslog_entry* Entry(const nbrk_syslog_ring& r, uint32_t index) {
  return reinterpret_cast<nbrk_syslog_entry*>(r.base) + index;
}
uint32_t Next(const nbrk_syslog_ring& r, uint32_t index) { return (index + 1) % r.entries; }
bool Full(const nbrk_syslog_ring& r) { return Next(r, r.write) == r.read; }
bool Empty(const nbrk_syslog_ring& r) { return r.read == r.write; }
uint64_t Bytes(const nbrk_syslog_ring& r) { return uint64_t{r.entries} * NBRK_SYSLOG_ENTRY_SIZE; }

void Clean(const nbrk_syslog_ring& r) { NBRK_cache_clean(reinterpret_cast<uintptr_t>(r.base), Bytes(r)); }

void MarkAllUnused(nbrk_syslog_ring& r) {
  for (uint32_t i = 0; i < r.entries; ++i) Entry(r, i)->type = SYSLOG_ENTRY_TYPE_UNUSED;
  r.read = r.write = 0;
  Clean(r);
}

void SkipUnused(nbrk_syslog_ring& r) {
  while (!Empty(r) && Entry(r, r.read)->type == SYSLOG_ENTRY_TYPE_UNUSED) r.read = Next(r, r.read);
}

// Waits on the syslog record until `done` holds; the work thread wakes
// every waiter after each message it handles.
void WaitUntil(bool (*done)()) {
  while (!done()) {
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&g));
    if (done()) {
      NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, 0);
      break;
    }
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
  }
}
void WakeWaiters() { _nbrk_thread_wakeup(&g); }

// A thread takes the rings: the lock, and the mark that makes writers in
// interrupt context skip until it lets them go.
void HoldRings() {
  NBRK_lock_lock(&g.lock);
  const bool irq = _nbrk_arch_interrupts_save();
  g.thread_writing = true;
  _nbrk_arch_interrupts_restore(irq);
}
void LetGoRings() {
  g.thread_writing = false;
  NBRK_lock_unlock(&g.lock);
}

nbrk_syslog_ring& Current() { return g.s.remote_in_use ? g.s.remote : g.s.local; }
bool CurrentHasRoom() { return !Full(Current()); }
bool RemoteDrained() { return Empty(g.s.remote); }
bool CurrentDrained() { return Empty(Current()); }
bool RemoteRegistered() { return g.s.remote_registered; }

// An entry the host is not told of is dropped: unused again, and the read
// index steps over it once the entries before it are acknowledged.
bool Announce(uint32_t index, uint32_t timeout) {
  const nbrk_status_t status = NBRK_mbi_endpoint_send_msg(Address(), NBRK_SYSLOG_NEW_ENTRY | index, timeout);
  if (status == NBRK_ST_OK) return true;
  Entry(g.s.remote, index)->type = SYSLOG_ENTRY_TYPE_UNUSED;
  SkipUnused(g.s.remote);
  return false;
}

// Host messages, on the endpoint work thread.
void Acknowledge(uint32_t index) {
  nbrk_syslog_ring& r = g.s.remote;
  if (!g.s.remote_registered || index >= r.entries) {
    _nbrk_syslog_printf("syslogd: Invalid entry acknowledged: %u", index);
    return;
  }
  nbrk_syslog_entry* entry = Entry(r, index);
  NBRK_ASSERT(entry->type != SYSLOG_ENTRY_TYPE_UNUSED);
  entry->type = SYSLOG_ENTRY_TYPE_UNUSED;
  SkipUnused(r);
}

void ReleaseRemote() {
  if (!g.s.remote_registered) return;
  NBRK_mc_unregister(g.s.remote.mapping);
  g.s.remote_registered = false;
  g.s.remote.base = nullptr;
}

void RegisterRemote(uint64_t physical) {
  // Entries hold u32 fields: a ring that would place them misaligned is
  // refused (the writers keep waiting for a usable one).
  if (physical % alignof(nbrk_syslog_entry) != 0) {
    _nbrk_syslog_printf("syslogd: Misaligned ring refused: 0x%llx", static_cast<unsigned long long>(physical));
    return;
  }
  // The image asks for a ring only while it has none; one given while a
  // ring is registered would lose the entries announced there, whose
  // acknowledgements would then name unused entries.
  if (g.s.remote_registered) {
    _nbrk_syslog_printf("syslogd: Second ring refused: 0x%llx", static_cast<unsigned long long>(physical));
    return;
  }
  const uint64_t offset = physical % kPage;
  const uint64_t size = (offset + uint64_t{NBRK_SYSLOG_REMOTE_ENTRIES} * NBRK_SYSLOG_ENTRY_SIZE + kPage - 1) & ~(kPage - 1);
  uint64_t va = 0;
  const nbrk_status_t status = NBRK_mc_register_remote(physical - offset, size, &va, &g.s.remote.mapping, kRemoteKind);
  NBRK_ASSERT((NBRK_ST_IS_ERROR(status) == false));
  g.s.remote.base = reinterpret_cast<uint8_t*>(va + offset);
  g.s.remote.entries = NBRK_SYSLOG_REMOTE_ENTRIES;
  g.s.remote.physical = physical;
  MarkAllUnused(g.s.remote);
  g.s.remote_registered = true;
}

uint32_t Process(void*) {
  nbrk_mbi_message m;
  while (NBRK_mbi_endpoint_receive_msg(Address(), &m, 0) == NBRK_ST_OK) {
    const auto kind = static_cast<uint32_t>(m >> NBRK_SYSLOG_KIND_SHIFT) & 3;
    switch (kind) {
      case 0: RegisterRemote(nbrk_mbi_buffer_address(m)); break;
      case 1: Acknowledge(static_cast<uint32_t>(m)); break;
      case 2:
        g.s.host_filter_low = static_cast<uint32_t>(m & 7);
        g.s.host_filter_high = static_cast<uint32_t>((m >> 35) & ((1u << 27) - 1));
        break;
      default: _nbrk_syslog_printf("syslogd: Unknown command received: %u", kind); break;
    }
    WakeWaiters();
  }
  return 0;
}

bool Receive(void*, nbrk_mbi_message) {
  NBRK_workloop_signal_event_source(&g.source);
  return false;  // queued for the work thread
}

// Wake-up hand-over: the lines kept locally go into the host's ring at its
// write index (it is empty: every entry was acknowledged on the way down)
// and are announced.
void HandOverLocal() {
  nbrk_syslog_ring& local = g.s.local;
  nbrk_syslog_ring& remote = g.s.remote;
  NBRK_ASSERT(NBRK_SYSLOG_LOCAL_ENTRIES <= NBRK_SYSLOG_REMOTE_ENTRIES);
  NBRK_ASSERT(Empty(remote));
  const uint32_t first = remote.write;
  for (uint32_t i = local.read; i != local.write; i = Next(local, i)) {
    memcpy(Entry(remote, remote.write), Entry(local, i), NBRK_SYSLOG_ENTRY_SIZE);
    remote.write = Next(remote, remote.write);
  }
  MarkAllUnused(local);
  Clean(remote);
  for (uint32_t i = first; i != remote.write; i = Next(remote, i)) Announce(i, NBRK_MBI_WAIT_FOREVER);
}

void PowerCallback(void*, uint32_t from, uint32_t to) {
  if (from == NBRK_POWER_IDLE || to == NBRK_POWER_IDLE || from == to) return;
  if (to < from) {
    if (g.s.remote_in_use) {
      WaitUntil(&RemoteDrained);
      HoldRings();
      g.s.remote_in_use = false;
      LetGoRings();
    }
    Clean(g.s.local);
    // A ring kept across a light sleep (7, 8) goes too when the host goes
    // further down: it asks for a ring again at its next wake-up.
    if (to <= 6 || to == NBRK_POWER_LOW) ReleaseRemote();
    return;
  }
  if (to != NBRK_POWER_RUNNING || _nbrk_power.ap_requested != NBRK_POWER_RUNNING || g.s.remote_in_use) return;
  if (from <= 6 || from == NBRK_POWER_LOW) {
    const uint64_t geometry = NBRK_SYSLOG_GEOMETRY | uint64_t{NBRK_SYSLOG_TEXT_SIZE} << 24 | NBRK_SYSLOG_REMOTE_ENTRIES;
    const nbrk_status_t status = NBRK_mbi_endpoint_send_msg(Address(), geometry, NBRK_MBI_WAIT_FOREVER);
    NBRK_ASSERT(NBRK_ST_IS_ERROR(status) == false);
  }
  if (!g.s.remote_registered) {
    const uint64_t request = nbrk_mbi_buffer_word(0, uint64_t{NBRK_SYSLOG_REMOTE_ENTRIES} * NBRK_SYSLOG_ENTRY_SIZE);
    const nbrk_status_t status = NBRK_mbi_endpoint_send_msg(Address(), request, NBRK_MBI_WAIT_FOREVER);
    NBRK_ASSERT(NBRK_ST_IS_ERROR(status) == false);
    WaitUntil(&RemoteRegistered);
  }
  HoldRings();
  HandOverLocal();
  g.s.remote_in_use = true;
  LetGoRings();
}

nbrk_status_t SetUp(uint32_t mbi_index) {
  g.mbi_index = mbi_index;
  NBRK_lock_init(&g.lock);
  g.s.local.entries = NBRK_SYSLOG_LOCAL_ENTRIES;
  g.s.local.base = static_cast<uint8_t*>(NBRK_calloc(NBRK_SYSLOG_LOCAL_ENTRIES, NBRK_SYSLOG_ENTRY_SIZE));
  if (g.s.local.base == nullptr) return NBRK_ST_NO_MEMORY;
  g.s.local.mapping = NBRK_MC_INVALID_COOKIE;
  g.s.remote.mapping = NBRK_MC_INVALID_COOKIE;
  MarkAllUnused(g.s.local);
  NBRK_event_source_init(&g.source, &Process, nullptr);
  nbrk_status_t status = NBRK_workloop_add_event_source(&_nbrk_ep_workloop, &g.source);
  if (status != NBRK_ST_OK) return status;
  status = NBRK_mbi_endpoint_attach(Address(), &Receive, nullptr);
  if (status != NBRK_ST_OK) return status;
  status = NBRK_power_register_callback(&PowerCallback, nullptr);
  if (status != NBRK_ST_OK) return status;
  status = NBRK_power_register_ap_callback(&PowerCallback, nullptr);
  if (status != NBRK_ST_OK) return status;
  g.set_up = true;
  return NBRK_ST_OK;
}

// Fills the entry at the ring's write index and moves the index on.
uint32_t Fill(nbrk_syslog_ring& r, uint32_t flags, const char* path, int line, const char* format, va_list args) {
  const uint32_t index = r.write;
  r.write = Next(r, r.write);
  nbrk_syslog_entry* e = Entry(r, index);
  e->zero = 0;
  _nbrk_syslog_location(e->location, path, line);
  const size_t length = _nbrk_vformat(e->text, sizeof e->text, format, args);
  e->type = flags | (length >= sizeof e->text ? NBRK_SYSLOG_CUT : 0);
  NBRK_cache_clean(reinterpret_cast<uintptr_t>(e), sizeof *e);
  return index;
}

}  // namespace

void NBRK_syslog_init() {
  g = Syslog{};
  _nbrk_wrapper_set_endpoint_setup(NBRK_EP_SYSLOG, &SetUp);
}

void _nbrk_syslog_location(char out[24], const char* path, int line) {
  char suffix[16];
  const size_t digits = _nbrk_format(suffix, sizeof suffix, ":%d", line);
  const size_t length = path != nullptr ? strlen(path) : 0;
  const size_t room = digits < 23 ? 23 - digits : 0;
  const size_t keep = length < room ? length : room;
  if (keep != 0) memcpy(out, path + (length - keep), keep);
  _nbrk_format(out + keep, 24 - keep, "%s", suffix);
}

nbrk_status_t NBRK_syslog_write(uint32_t flags, const char* path, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const nbrk_status_t status = NBRK_syslog_vwrite(flags, path, line, format, args);
  va_end(args);
  return status;
}

nbrk_status_t NBRK_syslog_vwrite(uint32_t flags, const char* path, int line, const char* format, va_list args) {
  if (!g.set_up) return NBRK_ST_NOT_READY;
  const bool thread = NBRK_arch_in_thread_context();
  // The work thread alone handles the acknowledgements: it must never wait
  // for one.
  if (!thread || NBRK_thread_current() == _nbrk_ep_workloop.thread) flags |= NBRK_SYSLOG_NON_BLOCKING;
  flags &= ~NBRK_SYSLOG_CUT;
  if (thread) {
    HoldRings();
  } else if (g.thread_writing) {
    return NBRK_ST_BUSY;
  }
  nbrk_status_t status = NBRK_ST_OK;
  for (;;) {
    const bool may_block = (flags & NBRK_SYSLOG_NON_BLOCKING) == 0 && g.s.remote_in_use;
    if (CurrentHasRoom()) break;
    if (!may_block) {
      status = NBRK_ST_FULL;
      break;
    }
    WaitUntil(&CurrentHasRoom);
  }
  if (status == NBRK_ST_OK) {
    nbrk_syslog_ring& r = Current();
    const uint32_t index = Fill(r, flags, path, line, format, args);
    if (g.s.remote_in_use && !Announce(index, (flags & NBRK_SYSLOG_NON_BLOCKING) != 0 ? 0 : NBRK_MBI_WAIT_FOREVER))
      status = NBRK_ST_FULL;
  }
  if (thread) LetGoRings();
  return status;
}

nbrk_status_t NBRK_syslog_drain() {
  if (!g.set_up) return NBRK_ST_NOT_READY;
  if (!NBRK_arch_in_thread_context() || NBRK_thread_current() == _nbrk_ep_workloop.thread) return NBRK_ST_BUSY;
  WaitUntil(&CurrentDrained);
  return NBRK_ST_OK;
}

void _nbrk_syslog_printf(const char* format, ...) {
  const bool thread = NBRK_arch_in_thread_context();
  if (thread ? g.in_printf == NBRK_thread_current() : g.printf_outside_thread) return;
  if (thread) g.in_printf = NBRK_thread_current();
  else g.printf_outside_thread = true;
  va_list args;
  va_start(args, format);
  NBRK_syslog_vwrite(0, NBRK_ASSERT_FILE, __LINE__, format, args);
  va_end(args);
  if (thread) g.in_printf = nullptr;
  else g.printf_outside_thread = false;
}

const nbrk_syslog_state* _nbrk_syslog_state() { return &g.s; }
