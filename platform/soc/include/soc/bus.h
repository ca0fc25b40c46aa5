// The simulated bus behind the accessor of soc/access.h.
//
// One bus per image process (Install() makes it the one the accessor uses).
// An access runs in this order:
//   1. the access hook (the core takes pending interrupts here: a register
//      access is one of its delivery points);
//   2. translation through the image's own page tables, once the kernel
//      installed a walker (until then addresses are physical and every
//      access is a device access, as with the MMU off); each thread keeps
//      the last pages it translated, as the core's TLB does, until the
//      kernel invalidates them;
//   3. the device model whose window holds the physical address, or the
//      arena's memory.
// A translation fault, a write through a read-only mapping, a device
// reached through a mapping that is not a device mapping, a misaligned
// device access, or an address that is neither device nor memory calls the
// abort hook (the core raises a data abort). If the hook returns, a read
// yields zeros and a write is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>

#include "soc/cache_log.h"

namespace soc {

class Arena;
class Device;

enum class MemoryKind : uint8_t { kDevice, kNormal };

struct Translation {
  bool valid = false;
  uint64_t physical = 0;
  MemoryKind kind = MemoryKind::kDevice;
  bool writable = true;
};

enum class AbortReason : uint8_t {
  kTranslationFault,  // no valid mapping
  kPermissionFault,   // write through a read-only mapping
  kNotDeviceMapping,  // device registers through a normal-memory mapping
  kAlignmentFault,    // device access not aligned to its size
  kNoTarget,          // neither a device nor memory at the physical address
};

const char* AbortReasonName(AbortReason reason);

struct Abort {
  AbortReason reason;
  uint64_t address;   // as the firmware gave it
  uint64_t physical;  // after translation (0 on a translation fault)
  unsigned size;
  bool write;
};

class Bus {
 public:
  using Translator = std::function<Translation(uint64_t address)>;
  using AbortHook = std::function<void(const Abort&)>;
  using AccessHook = std::function<void()>;

  Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The bus the accessor uses; null uninstalls.
  static void Install(Bus* bus);
  static Bus* Current();

  // Places a model's window at [base, base + device.size()). False when it
  // would overlap another window. Attach and detach while the core is not
  // running (image set-up and tear-down).
  bool Attach(uint64_t base, Device& device);
  void Detach(const Device& device);
  // Where a device's window lies; 0 when it is not attached.
  uint64_t BaseOf(const Device& device) const;
  void AttachMemory(const Arena* arena);
  const Arena* memory() const { return arena_; }

  // The hooks are set before the firmware runs, or by the firmware itself
  // (the kernel installs its walker), never while another thread accesses
  // the bus. An access holds no host heap object while it calls them: the
  // abort hook may end the firmware's run for good.
  //
  // The translator answers for whole 4 KB pages (the smallest granule):
  // an access keeps the page's translation (where it lies, its kind and
  // whether it is writable) and later accesses to that page use it without
  // asking again, until InvalidateTranslations() or a new translator. A
  // change to the tables is thus not seen through a kept page until the
  // kernel invalidates (TLBI), as on the core. A fault is not kept: a page
  // that had no mapping is asked again at its next access.
  void SetTranslator(Translator translator);
  // Every thread's kept translations go (the kernel's TLB invalidation, and
  // a core's reset).
  void InvalidateTranslations();
  void SetAbortHook(AbortHook hook) { abort_hook_ = std::move(hook); }
  void SetAccessHook(AccessHook hook) { access_hook_ = std::move(hook); }
  bool translating() const { return static_cast<bool>(translator_); }

  void Read(uint64_t address, unsigned size, void* out);
  void Write(uint64_t address, unsigned size, const void* in);

  CacheLog& cache_log() { return cache_log_; }

 private:
  struct Window {
    uint64_t size;
    Device* device;
  };
  enum class Target { kNone, kDevice, kMemory };
  struct Resolved {
    Target target = Target::kNone;
    Device* device = nullptr;
    uint64_t offset = 0;
    uint8_t* memory = nullptr;
  };

  // A page's translation as a thread keeps it, and what holds the whole
  // physical page (a device window or memory), found at its first access
  // while the windows stay as they were.
  struct KeptPage {
    uint64_t page = UINT64_MAX;  // the virtual page number; none is this large
    uint64_t physical = 0;       // the page's physical address
    MemoryKind kind = MemoryKind::kDevice;
    bool writable = true;
    uint64_t windows = 0;  // the generation_ `whole` was found in; 0: not yet
    Resolved whole;        // its offset and memory: at the page's start
  };
  struct KeptPages;
  static KeptPages& ThisThreadsPages();

  bool Access(uint64_t address, unsigned size, bool write, Resolved* out);
  // The common access, with no lock and no call: to a page this thread
  // keeps, whose holder it found since the windows last changed, inside the
  // page, and allowed. False for anything else (a fault among them), which
  // Reach() then translates, resolves and judges.
  bool ReachKept(uint64_t address, unsigned size, bool write, Resolved* out) const;
  bool Reach(uint64_t address, unsigned size, bool write, Resolved* out);
  // *kept: the page's kept translation, or null when it is not kept (a
  // fault).
  Translation Translate(uint64_t address, KeptPage** kept);
  // [physical, physical + size) inside the kept page, from what holds the
  // whole page; else as ResolveCached.
  Resolved ResolveKept(KeptPage& page, uint64_t physical, unsigned size) const;
  Resolved Resolve(uint64_t physical, unsigned size) const;
  // The device window that holds [physical, physical + size), from the last
  // few the calling thread reached while the windows have not changed, else
  // from the map (under the lock); the thread keeps it for its next ones.
  Resolved ResolveCached(uint64_t physical, unsigned size) const;
  void Changed();  // mutex_ held for writing

  mutable std::shared_mutex mutex_;
  std::map<uint64_t, Window> windows_;  // by base
  // Which state of the windows and memory this is: a number no other bus,
  // and no earlier state of this one, has had (a thread's kept windows are
  // good while it matches).
  std::atomic<uint64_t> generation_{0};
  const Arena* arena_ = nullptr;
  // Which set of kept translations is good: a new number (from the same
  // count as generation_, so no other bus has had it either) at every
  // invalidation and every new translator.
  std::atomic<uint64_t> translations_{0};
  Translator translator_;
  AbortHook abort_hook_;
  AccessHook access_hook_;
  CacheLog cache_log_;
};

}  // namespace soc
