// The kdebug trace: the record path from any context, the endpoint's
// work-loop action, the host's memory when the device takes it, and the
// pause across sleeps.
#include "nimbra/kdebug.h"

#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/heap.h"
#include "nimbra/interrupt.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"
#include "nimbra/syslog.h"
#include "nimbra/thread.h"
#include "nimbra/timebase.h"
#include "nimbra/workloop.h"

#define NBRK_ASSERT_FILE "kdebug.c"

namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint32_t kRemoteKind = 2;  // mapped at once

struct Kdebug {
  nbrk_kdebug_record* ring;  // published last, once its slots are free
  uint8_t* filter;
  bool host_memory;
  uint64_t ring_mapping;
  uint64_t filter_mapping;
  nbrk_kdebug_record* early;  // until recording first starts with a ring
  uint32_t early_entries;
  uint32_t early_written;
  uint32_t lost_code;
  uint32_t slots;
  uint32_t low_water;
  uint32_t read;
  uint32_t write;  // claimed by compare-and-swap
  bool recording;
  bool stopped;  // by the host (type 5)
  bool host_ready;
  bool outstanding;
  bool paused;
  uint32_t time_type;
  uint32_t time_type_sent;
  nbrk_event_source source;
};

Kdebug g;

constexpr nbrk_mbi_address Address() { return NBRK_MBI_ADDRESS(0, NBRK_EP_KDEBUG); }

uint64_t RingBytes() { return NBRK_KDEBUG_RING_SIZE(g.slots - 1); }

void Send(uint64_t type, uint64_t argument) {
  const nbrk_status_t status = NBRK_mbi_endpoint_send_msg(Address(), NBRK_KDEBUG_MESSAGE(type, argument), NBRK_MBI_WAIT_FOREVER);
  NBRK_ASSERT(NBRK_ST_OK == status);
}

// Asks the work thread to tell the host; from a thread that masked
// interrupts nothing is done (the work loop could not run).
void Notify() {
  if (NBRK_arch_in_thread_context() && !_nbrk_arch_interrupts_enabled()) return;
  NBRK_workloop_signal_event_source(&g.source);
}

nbrk_kdebug_record* Ring() { return __atomic_load_n(&g.ring, __ATOMIC_ACQUIRE); }

uint64_t Physical(const void* p) {
  uint64_t physical = 0;
  NBRK_vm_virt_to_phys(reinterpret_cast<uintptr_t>(p), &physical);
  return physical;
}

// The host may consume up to the records written: an index past the write
// index would free slots it has not read and leave the indices meaningless.
bool Written(uint32_t index) {
  const uint32_t write = __atomic_load_n(&g.write, __ATOMIC_ACQUIRE);
  return (index + g.slots - g.read) % g.slots <= (write + g.slots - g.read) % g.slots;
}

void Consumed(uint32_t index) {
  if (index >= g.slots || g.ring == nullptr || !Written(index)) {
    _nbrk_syslog_printf(g.ring == nullptr ? "kdebug: consumed index %u with no ring" : "kdebug: consumed index %u out of range",
                        index);
    return;
  }
  for (uint32_t i = g.read; i != index; i = (i + 1) % g.slots) g.ring[i].time = 0;
  g.read = index;
  g.outstanding = false;
  g.host_ready = false;  // the host says ready again before the next notice
  _nbrk_thread_wakeup(&g);
}

void Reset() {
  const bool was = g.recording;
  g.recording = false;
  if (g.ring != nullptr) memset(g.ring, 0, uint64_t{g.slots} * sizeof(nbrk_kdebug_record));
  g.read = 0;
  __atomic_store_n(&g.write, 0, __ATOMIC_RELEASE);
  g.recording = was;
}

// Recording on or off. The first time it goes on with a ring, the early
// records move into the ring, oldest first, with interrupts masked so that
// no writer claims a slot meanwhile. The early buffer is kept: a writer
// preempted while it wrote there still writes into memory of its own.
void SetRecording(bool on) {
  if (!on || g.early == nullptr || g.ring == nullptr) {
    g.recording = on;
    return;
  }
  const uint32_t irq = NBRK_disable_interrupts();
  const uint32_t written = __atomic_load_n(&g.early_written, __ATOMIC_ACQUIRE);
  uint32_t count = written < g.early_entries ? written : g.early_entries;
  if (count > g.slots - 1) count = g.slots - 1;
  for (uint32_t i = 0; i < count; ++i) g.ring[i] = g.early[(written - count + i) % g.early_entries];
  g.read = 0;
  __atomic_store_n(&g.write, count, __ATOMIC_RELEASE);
  g.early = nullptr;
  g.recording = true;
  NBRK_restore_interrupts(irq);
}

// Host memory (types 1 and 2), mapped once as a remote memory client,
// which checks that it is page aligned memory the image may map; null
// (logged) when refused.
uint8_t* MapHost(const char* what, uint64_t physical, uint64_t size, uint64_t* mapping) {
  nbrk_status_t status = NBRK_ST_NOT_SUPPORTED;  // the image's own memory is in use
  uint64_t va = 0;
  if (g.host_memory) {
    status = *mapping != NBRK_MC_INVALID_COOKIE ? NBRK_ST_ALREADY
                                                : NBRK_mc_register_remote(physical, size, &va, mapping, kRemoteKind);
  }
  if (status != NBRK_ST_OK) {
    _nbrk_syslog_printf("kdebug: host %s at 0x%llx refused: 0x%08x", what, static_cast<unsigned long long>(physical),
                        status);
    return nullptr;
  }
  return reinterpret_cast<uint8_t*>(va);
}

// The host's ring: every slot free before the first record can reach it.
void TakeHostRing(uint64_t physical) {
  uint8_t* ring = MapHost("ring", physical, RingBytes(), &g.ring_mapping);
  if (ring == nullptr) return;
  memset(ring, 0, RingBytes());
  NBRK_cache_clean(reinterpret_cast<uintptr_t>(ring), RingBytes());
  g.read = 0;
  __atomic_store_n(&g.write, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&g.ring, reinterpret_cast<nbrk_kdebug_record*>(ring), __ATOMIC_RELEASE);
  SetRecording(g.recording);
}

// The host's filter, as the host set it.
void TakeHostFilter(uint64_t physical) {
  uint8_t* filter = MapHost("filter", physical, NBRK_KDEBUG_FILTER_SIZE, &g.filter_mapping);
  if (filter == nullptr) return;
  NBRK_dcache_invalidate(reinterpret_cast<uintptr_t>(filter), NBRK_KDEBUG_FILTER_SIZE);
  __atomic_store_n(&g.filter, filter, __ATOMIC_RELEASE);
}

void Describe() {
  if (g.host_memory) {
    Send(NBRK_KDEBUG_MSG_COUNT, g.slots);
    return;
  }
  Send(NBRK_KDEBUG_MSG_RING, (Physical(g.ring) / kPage) << 24 | g.slots);
  Send(NBRK_KDEBUG_MSG_FILTER, Physical(g.filter));
}

void Handle(nbrk_mbi_message m) {
  const auto type = static_cast<uint32_t>(m >> 48) & 0xFF;
  const uint64_t argument = m & ((uint64_t{1} << 48) - 1);
  switch (type) {
    case NBRK_KDEBUG_HOST_RING: TakeHostRing(argument); break;
    case NBRK_KDEBUG_HOST_FILTER: TakeHostFilter(argument); break;
    case NBRK_KDEBUG_HOST_CONSUMED: Consumed(static_cast<uint32_t>(m & 0xFFFFFFFF)); break;
    case NBRK_KDEBUG_HOST_RESET: Reset(); break;
    case NBRK_KDEBUG_HOST_STOP:
      g.stopped = true;
      SetRecording(false);
      break;
    case NBRK_KDEBUG_HOST_START:
      g.stopped = false;
      SetRecording(g.host_ready);
      break;
    case NBRK_KDEBUG_HOST_READY:
      g.host_ready = true;
      SetRecording(!g.stopped);
      break;
    case NBRK_KDEBUG_HOST_DESCRIBE: Describe(); break;
    case NBRK_KDEBUG_HOST_FILTER_CHANGED:
      if (g.filter != nullptr) NBRK_dcache_invalidate(reinterpret_cast<uintptr_t>(g.filter), NBRK_KDEBUG_FILTER_SIZE);
      break;
    default: break;
  }
}

uint32_t Process(void*) {
  if (!g.paused && g.host_ready && !g.outstanding && g.ring != nullptr) {
    g.outstanding = true;
    if (g.time_type != g.time_type_sent) {
      g.time_type_sent = g.time_type;
      Send(NBRK_KDEBUG_MSG_TIME_TYPE, g.time_type);
    }
    NBRK_cache_clean(reinterpret_cast<uintptr_t>(g.ring), RingBytes());
    Send(NBRK_KDEBUG_MSG_WRITE_INDEX, __atomic_load_n(&g.write, __ATOMIC_ACQUIRE));
  }
  nbrk_mbi_message m;
  if (NBRK_mbi_endpoint_receive_msg(Address(), &m, 0) != NBRK_ST_OK) return 0;
  Handle(m);
  return 1;
}

bool Receive(void*, nbrk_mbi_message) {
  NBRK_workloop_signal_event_source(&g.source);
  return false;
}

bool NothingOutstanding() { return !g.outstanding; }

// Going to sleep: inside the gate, wait until the host has answered the
// last notice; the gate is let go while waiting, as the work loop does, so
// that the work thread can handle that answer.
void Pause() {
  nbrk_workloop* loop = &_nbrk_ep_workloop;
  NBRK_workloop_enter_gate(loop);
  NBRK_ASSERT(NBRK_lock_owner(&loop->gate) == NBRK_thread_current());
  g.paused = true;
  while (!NothingOutstanding()) {
    const int nesting = loop->gate_nesting;
    loop->gate_nesting = 0;
    NBRK_lock_unlock(&loop->gate);
    NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, reinterpret_cast<uintptr_t>(&g));
    if (!NothingOutstanding()) NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_STATE, NBRK_THRSTATE_WAITING);
    else NBRK_thread_set_attribute(nullptr, NBRK_THREAD_ATTR_WAIT_OBJECT, 0);
    NBRK_lock_lock(&loop->gate);
    loop->gate_nesting = nesting;
  }
  NBRK_workloop_exit_gate(loop);
}

void PowerCallback(void*, uint32_t from, uint32_t to) {
  if (to == NBRK_POWER_RUNNING && from < NBRK_POWER_IDLE) {
    g.paused = false;
    NBRK_workloop_signal_event_source(&g.source);
  } else if (from == NBRK_POWER_RUNNING && to <= NBRK_POWER_SLEEP_8) {
    Pause();
  }
}

// The ring and the filter in the preset memory, mapped into the image's
// memory region, or from the heap; none yet when the host gives them.
nbrk_status_t TakeMemory(const nbrk_kdebug_device* device) {
  if (device != nullptr && device->host_memory) return device->preset_size == 0 ? NBRK_ST_OK : NBRK_ST_BAD_ARGUMENT;
  if (device == nullptr || device->preset_size == 0) {
    g.ring = static_cast<nbrk_kdebug_record*>(NBRK_aligned_alloc(kPage, RingBytes()));
    g.filter = static_cast<uint8_t*>(NBRK_aligned_alloc(kPage, NBRK_KDEBUG_FILTER_SIZE));
    return g.ring == nullptr || g.filter == nullptr ? NBRK_ST_NO_MEMORY : NBRK_ST_OK;
  }
  if (device->preset_physical % kPage != 0) return NBRK_ST_MC_ALIGNMENT;
  if (device->preset_size < RingBytes() + NBRK_KDEBUG_FILTER_SIZE) return NBRK_ST_NO_SPACE;
  uint64_t va = 0;
  const nbrk_status_t status = NBRK_vm_map_memory(device->preset_physical, RingBytes() + NBRK_KDEBUG_FILTER_SIZE, &va);
  if (status != NBRK_ST_OK) return status;
  g.ring = reinterpret_cast<nbrk_kdebug_record*>(va);
  g.filter = reinterpret_cast<uint8_t*>(va + RingBytes());
  return NBRK_ST_OK;
}

}  // namespace

nbrk_status_t NBRK_kdebug_init(uint32_t entries, const nbrk_kdebug_device* device) {
  if (entries == 0 || entries >= 0xFFFFFF) return NBRK_ST_BAD_ARGUMENT;  // the description holds 24 bits of slots
  g = Kdebug{};
  g.slots = entries + 1;
  g.low_water = entries / 10;
  g.time_type = 1;
  g.ring_mapping = g.filter_mapping = NBRK_MC_INVALID_COOKIE;
  nbrk_status_t status = TakeMemory(device);
  if (status == NBRK_ST_OK && device != nullptr && device->early_entries != 0) {
    g.early = static_cast<nbrk_kdebug_record*>(NBRK_calloc(device->early_entries, sizeof(nbrk_kdebug_record)));
    g.early_entries = device->early_entries;
    if (g.early == nullptr) status = NBRK_ST_NO_MEMORY;
  }
  if (status != NBRK_ST_OK) {
    g = Kdebug{};
    return status;
  }
  if (device != nullptr) {
    g.host_memory = device->host_memory;
    g.lost_code = device->lost_code;
  }
  if (g.ring != nullptr) {
    memset(g.ring, 0, RingBytes());
    memset(g.filter, 0xFF, NBRK_KDEBUG_FILTER_SIZE);
  }
  NBRK_event_source_init(&g.source, &Process, nullptr);
  status = NBRK_workloop_add_event_source(&_nbrk_ep_workloop, &g.source);
  if (status != NBRK_ST_OK) return status;
  status = NBRK_mbi_endpoint_attach(Address(), &Receive, nullptr);
  if (status != NBRK_ST_OK) return status;
  return NBRK_power_register_callback(&PowerCallback, nullptr);
}

void NBRK_kdebug_set_time_type(uint32_t type) { g.time_type = type; }

namespace {

// Time last: a slot whose time is 0 is free.
void Fill(nbrk_kdebug_record& r, uint32_t code, uint32_t count, const uint32_t (&args)[4]) {
  r.code = code;
  r.thread = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(NBRK_thread_current()));
  for (uint32_t i = 0; i < 4; ++i) r.arguments[i] = i < count ? args[i] : 0;
  const uint64_t now = _nbrk_timebase_read_counter(&_nbrk_timebase);
  __atomic_store_n(&r.time, now != 0 ? now : 1, __ATOMIC_RELEASE);
}

}  // namespace

nbrk_status_t _nbrk_kdebug_record(uint32_t code, uint32_t count, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  const uint8_t* filter = __atomic_load_n(&g.filter, __ATOMIC_ACQUIRE);
  if (filter != nullptr && (filter[code >> 19] & (1u << ((code >> 16) & 7))) == 0) return NBRK_KDEBUG_FILTERED;
  const uint32_t args[4] = {a0, a1, a2, a3};
  nbrk_kdebug_record* ring = Ring();
  if (ring == nullptr || !g.recording) {
    nbrk_kdebug_record* early = __atomic_load_n(&g.early, __ATOMIC_ACQUIRE);
    if (early == nullptr) return ring == nullptr ? NBRK_ST_ABSENT : NBRK_ST_NOT_READY;
    Fill(early[__atomic_fetch_add(&g.early_written, 1, __ATOMIC_ACQ_REL) % g.early_entries], code, count, args);
    return NBRK_ST_OK;
  }
  uint32_t index = __atomic_load_n(&g.write, __ATOMIC_ACQUIRE);
  uint32_t next;
  do {
    next = (index + 1) % g.slots;
    if (next == g.read) {
      Notify();
      return NBRK_ST_FULL;
    }
  } while (!__atomic_compare_exchange_n(&g.write, &index, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  const uint32_t free = (g.read + g.slots - next - 1) % g.slots;
  if (free <= g.low_water) Notify();
  // The last free slot says that what follows is lost.
  if (free == 0 && g.lost_code != 0) {
    Fill(ring[index], g.lost_code, 0, args);
    return NBRK_ST_FULL;
  }
  Fill(ring[index], code, count, args);
  return NBRK_ST_OK;
}

nbrk_kdebug_view _nbrk_kdebug_view() { return {g.ring, g.filter, g.slots, g.read, g.write}; }
