#include "soc/bus.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "soc/arena.h"
#include "soc/device.h"

namespace soc {
namespace {

std::atomic<Bus*> g_current{nullptr};
std::atomic<uint64_t> g_generations{0};

// The last device windows a thread reached, most recent first, and the bus
// state they were found in. Register accesses come in runs on a few
// devices (a driver's status, data, acknowledge; the interrupt controller
// beside the device it dispatches to), so most find theirs here, with no
// lock and no map lookup.
struct KeptWindow {
  uint64_t base = 0;
  uint64_t size = 0;
  Device* device = nullptr;
};
struct KeptWindows {
  static constexpr unsigned kCount = 4;
  const void* bus = nullptr;
  uint64_t generation = 0;
  unsigned used = 0;
  KeptWindow windows[kCount];
};
thread_local KeptWindows t_windows;

constexpr unsigned kPageShift = 12;
constexpr uint64_t kPageSize = uint64_t{1} << kPageShift;
constexpr uint64_t kPageOffset = kPageSize - 1;

// A device access must be aligned to its size.
bool Misaligned(uint64_t physical, unsigned size) {
  return (size & (size - 1)) == 0 ? (physical & (size - 1)) != 0 : physical % size != 0;
}

}  // namespace

// The page translations a thread made, by virtual page: a direct-mapped
// table, as small as the working set of a driver's pages (its devices,
// the interrupt controller) and the memory it reaches through the bus.
struct Bus::KeptPages {
  static constexpr unsigned kCount = 64;
  uint64_t generation = 0;  // the bus's translations_ they were made in
  KeptPage pages[kCount];
};

Bus::KeptPages& Bus::ThisThreadsPages() {
  thread_local KeptPages pages;
  return pages;
}

Bus::Bus() {
  generation_.store(g_generations.fetch_add(1) + 1);
  translations_.store(g_generations.fetch_add(1) + 1);
}

void Bus::SetTranslator(Translator translator) {
  translator_ = std::move(translator);
  InvalidateTranslations();
}

void Bus::InvalidateTranslations() {
  translations_.store(g_generations.fetch_add(1) + 1, std::memory_order_release);
}

Translation Bus::Translate(uint64_t address, KeptPage** kept_page) {
  KeptPages& kept = ThisThreadsPages();
  const uint64_t generation = translations_.load(std::memory_order_acquire);
  if (kept.generation != generation) {
    // Pages kept for another bus or before an invalidation (no two have
    // the same number): all go. An invalidation while the translator runs
    // below gives a newer number, so what this access keeps is dropped at
    // the next.
    kept.generation = generation;
    for (KeptPage& p : kept.pages) p.page = UINT64_MAX;
  }
  const uint64_t page = address >> kPageShift;
  KeptPage& entry = kept.pages[page % KeptPages::kCount];
  if (entry.page == page) {
    *kept_page = &entry;
    return Translation{true, entry.physical | (address & kPageOffset), entry.kind, entry.writable};
  }
  const Translation t = translator_(address);
  *kept_page = nullptr;
  if (t.valid) {
    entry = KeptPage{page, t.physical & ~kPageOffset, t.kind, t.writable, 0, Resolved{}};
    *kept_page = &entry;
  }
  return t;
}

Bus::Resolved Bus::ResolveKept(KeptPage& page, uint64_t physical, unsigned size) const {
  const uint64_t offset = physical & kPageOffset;
  if (offset + size > kPageSize) return ResolveCached(physical, size);
  if (page.windows != generation_.load(std::memory_order_acquire)) {
    std::shared_lock lock(mutex_);
    page.whole = Resolve(page.physical, kPageSize);
    page.windows = generation_.load(std::memory_order_relaxed);
  }
  Resolved r = page.whole;
  switch (r.target) {
    case Target::kDevice: r.offset += offset; return r;
    case Target::kMemory: r.memory += offset; return r;
    case Target::kNone: break;  // a window smaller than the page, or nothing
  }
  return ResolveCached(physical, size);
}

void Bus::Changed() { generation_.store(g_generations.fetch_add(1) + 1, std::memory_order_release); }

const char* AbortReasonName(AbortReason reason) {
  switch (reason) {
    case AbortReason::kTranslationFault: return "translation fault";
    case AbortReason::kPermissionFault: return "permission fault";
    case AbortReason::kNotDeviceMapping: return "device through a normal-memory mapping";
    case AbortReason::kAlignmentFault: return "misaligned device access";
    case AbortReason::kNoTarget: return "no device or memory";
  }
  return "?";
}

void Bus::Install(Bus* bus) { g_current.store(bus, std::memory_order_release); }

Bus* Bus::Current() { return g_current.load(std::memory_order_acquire); }

bool Bus::Attach(uint64_t base, Device& device) {
  std::unique_lock lock(mutex_);
  const uint64_t end = base + device.size();
  if (device.size() == 0 || end < base) return false;
  auto next = windows_.lower_bound(base);
  if (next != windows_.end() && next->first < end) return false;
  if (next != windows_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.size > base) return false;
  }
  windows_[base] = Window{device.size(), &device};
  Changed();
  return true;
}

void Bus::Detach(const Device& device) {
  std::unique_lock lock(mutex_);
  std::erase_if(windows_, [&](const auto& w) { return w.second.device == &device; });
  Changed();
}

uint64_t Bus::BaseOf(const Device& device) const {
  std::shared_lock lock(mutex_);
  for (const auto& [base, window] : windows_)
    if (window.device == &device) return base;
  return 0;
}

void Bus::AttachMemory(const Arena* arena) {
  std::unique_lock lock(mutex_);
  arena_ = arena;
  Changed();
}

Bus::Resolved Bus::Resolve(uint64_t physical, unsigned size) const {
  Resolved r;
  auto it = windows_.upper_bound(physical);
  if (it != windows_.begin()) {
    --it;
    const uint64_t offset = physical - it->first;
    if (offset < it->second.size && size <= it->second.size - offset) {
      r.target = Target::kDevice;
      r.device = it->second.device;
      r.offset = offset;
      return r;
    }
  }
  if (arena_ != nullptr) {
    if (uint8_t* memory = arena_->HostAddress(physical, size)) {
      r.target = Target::kMemory;
      r.memory = memory;
    }
  }
  return r;
}

Bus::Resolved Bus::ResolveCached(uint64_t physical, unsigned size) const {
  KeptWindows& kept = t_windows;
  if (kept.bus == this && kept.generation == generation_.load(std::memory_order_acquire)) {
    for (unsigned i = 0; i < kept.used; ++i) {
      const KeptWindow w = kept.windows[i];
      const uint64_t offset = physical - w.base;
      if (physical >= w.base && offset < w.size && size <= w.size - offset) {
        // Most recent first: the window that is used least goes first
        // when another comes.
        for (unsigned j = i; j > 0; --j) kept.windows[j] = kept.windows[j - 1];
        kept.windows[0] = w;
        Resolved r;
        r.target = Target::kDevice;
        r.device = w.device;
        r.offset = offset;
        return r;
      }
    }
  }
  std::shared_lock lock(mutex_);
  Resolved r = Resolve(physical, size);
  if (r.target == Target::kDevice) {
    // The generation read under the lock is the one the window was found
    // in: a change since is a new number, and no kept window is used.
    const uint64_t generation = generation_.load(std::memory_order_relaxed);
    if (kept.bus != this || kept.generation != generation) {
      kept.bus = this;
      kept.generation = generation;
      kept.used = 0;
    }
    if (kept.used < KeptWindows::kCount) ++kept.used;
    for (unsigned j = kept.used - 1; j > 0; --j) kept.windows[j] = kept.windows[j - 1];
    kept.windows[0] = KeptWindow{physical - r.offset, r.device->size(), r.device};
  }
  return r;
}

bool Bus::Access(uint64_t address, unsigned size, bool write, Resolved* out) {
  if (access_hook_) access_hook_();
  if (translator_ && ReachKept(address, size, write, out)) return true;
  return Reach(address, size, write, out);
}

bool Bus::ReachKept(uint64_t address, unsigned size, bool write, Resolved* out) const {
  const KeptPages& kept = ThisThreadsPages();
  const uint64_t page = address >> kPageShift;
  const KeptPage& p = kept.pages[page % KeptPages::kCount];
  const uint64_t offset = address & kPageOffset;
  if (p.page != page || kept.generation != translations_.load(std::memory_order_acquire) ||
      p.windows != generation_.load(std::memory_order_acquire) || offset + size > kPageSize || (write && !p.writable))
    return false;
  switch (p.whole.target) {
    case Target::kMemory:
      *out = p.whole;
      out->memory += offset;
      return true;
    case Target::kDevice:
      if (p.kind != MemoryKind::kDevice || Misaligned(p.physical + offset, size)) return false;
      *out = p.whole;
      out->offset += offset;
      return true;
    case Target::kNone: break;
  }
  return false;
}

bool Bus::Reach(uint64_t address, unsigned size, bool write, Resolved* out) {
  Translation t{true, address, MemoryKind::kDevice, true};
  KeptPage* kept = nullptr;
  if (translator_) t = Translate(address, &kept);
  Abort abort{AbortReason::kTranslationFault, address, 0, size, write};
  if (t.valid) {
    abort.physical = t.physical;
    if (write && !t.writable) {
      abort.reason = AbortReason::kPermissionFault;
    } else {
      *out = kept != nullptr ? ResolveKept(*kept, t.physical, size) : ResolveCached(t.physical, size);
      if (out->target == Target::kMemory) return true;
      if (out->target == Target::kNone) {
        abort.reason = AbortReason::kNoTarget;
      } else if (t.kind != MemoryKind::kDevice) {
        abort.reason = AbortReason::kNotDeviceMapping;
      } else if (Misaligned(t.physical, size)) {
        abort.reason = AbortReason::kAlignmentFault;
      } else {
        return true;
      }
    }
  }
  if (!abort_hook_) {
    fprintf(stderr, "soc: data abort (%s) at %#llx, %u-byte %s, and no abort hook\n",
            AbortReasonName(abort.reason), static_cast<unsigned long long>(abort.address),
            abort.size, abort.write ? "write" : "read");
    std::abort();
  }
  abort_hook_(abort);
  return false;
}

void Bus::Read(uint64_t address, unsigned size, void* out) {
  Resolved r;
  if (!Access(address, size, false, &r)) {
    std::memset(out, 0, size);
    return;
  }
  if (r.target == Target::kMemory) {
    CopyAccessBytes(out, r.memory, size);
    return;
  }
  soc::Access access;
  access.offset = r.offset;
  access.size = size;
  r.device->BusRead(access);
  CopyAccessBytes(out, access.data, size);
}

void Bus::Write(uint64_t address, unsigned size, const void* in) {
  Resolved r;
  if (!Access(address, size, true, &r)) return;
  if (r.target == Target::kMemory) {
    CopyAccessBytes(r.memory, in, size);
    return;
  }
  soc::Access access;
  access.offset = r.offset;
  access.size = size;
  CopyAccessBytes(access.data, in, size);
  r.device->BusWrite(access);
}

}  // namespace soc
