/*
 * Maps and unmaps page ranges of a shared memory window, while a logger keeps a table of the
 * regions in use. WireShared and UnwireShared check the range, take one lock and pass the request
 * to LogEnter, whose result flags tell whether the pages must change. Range then widens the
 * request to whole pages, minus edge pages that a neighbour still uses, and Apply changes both the
 * uncached mapping and its cached alias through the C functions at the top. With no logger, or one
 * that isn't tracking, the flags are 0, so UnwireShared leaves the pages mapped.
 */
#include "yomble/rtxc/mmu_manager.h"

#include <algorithm>

#include "bsp/arm.h"
#include "bsp/heap.h"
#include "bsp/memory_map.h"
#include "bsp/mmu.h"
#include "yomble/containers.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"

CMMU* CMMU::instance;

namespace {

bool gMmuInitialised;
constexpr uint64_t kPage = CMMU::wiringPageSize;
char const* const kOperationNames[] = {"WIRED", "UNWIRED", "F_WIRING", "F_UNWIRING"};

// Whether a wiring request is refused: a malformed range or cache mode, or
// a memory kind other than 1 (kinds 0 and 2 are logged once the MMU is up).
bool Refused(uint64_t va, uint64_t pa, uint64_t size, _sMemInfo const* info, char const* operation) {
  // The null test on info must come first, since the later tests read through it.
  if (!info || !va || !pa || !size || va % kPage || pa % kPage || size % kPage || info->cacheMode > 1) return true;
  if (info->memoryKind == 0 || info->memoryKind == 2) {
    if (gMmuInitialised)
      CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s is currently disabled for mem type %d\n", operation,
                     info->memoryKind);
    return true;
  }
  return info->memoryKind != 1;
}

}  // namespace

extern "C" {

void _yombleMMUInit(bool pageWiring) {
  // On failure gMmuInitialised stays false, and Refused then turns down kinds 0 and 2 without
  // logging.
  if (BSP_mmu_init(pageWiring) != 0) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "page tables cannot be built\n");
    return;
  }
  gMmuInitialised = true;
}

unsigned long _yombleMMUGetPageSize(void) { return kPage; }
// Never returns 0, so a caller can divide by it or step with it.
unsigned long _yombleMMUGetCacheLineSize(void) { return std::max(1u, ArmDataCacheLineLength()); }

int _yombleMMUWire(uint64_t va, uint64_t pa, uint64_t size, _sMemInfo const* info) {
  if (Refused(va, pa, size, info, "Wiring")) return kWireRefused;
  sMMURegion r{pa, va, size, kAccessData, 1, info->cacheMode ? kMemCacheable : kMemNonCacheable};
  return MMUReconfigure(&r);
}

int _yombleMMUUnwire(uint64_t va, uint64_t size, _sMemInfo const* info) {
  // There is no physical address to check here, so va stands in for pa and passes the same tests.
  if (Refused(va, va, size, info, "Unwiring")) return kWireRefused;
  // The physical address is looked up from the current mapping, so this has to happen before
  // MMUReconfigure removes it.
  sMMURegion r{MMUPhysicalAddress(va), va, size, kAccessData, 1, kMemUnmapped};
  return MMUReconfigure(&r);
}
}

// --- CMMULogger --------------------------------------------------------------

CMMULogger::CMMULogger(bool tracking_, unsigned long pageSize_) : tracking(tracking_), pageSize(pageSize_) {
  // A failed allocation leaves entries null; LogEnter, BaseRegionLength and MmuLog test for that
  // and do nothing.
  entries = static_cast<sEntry*>(_yombleCalloc(kCapacity, sizeof(sEntry)));
  if (!pageSize) pageSize = kPage;
}

CMMULogger::~CMMULogger() { _yombleFree(entries); }
// Being noexcept, a null result makes the new expression yield null without running the
// constructor, so logger can stay null after InitLogger.
void* CMMULogger::operator new(size_t size) noexcept { return _yombleMalloc(size); }
void CMMULogger::operator delete(void* p) noexcept { _yombleFree(p); }

// Reuses a freed slot first, then extends the used part of the table. kCapacity means that the
// table is full, just as it means "none" for the exact, parent and firstFree indexes.
size_t CMMULogger::NewEntry(size_t firstFree) {
  if (firstFree < used) return firstFree;
  if (used < kCapacity) return used++;
  return kCapacity;
}

void CMMULogger::Table() const {
  for (size_t i = 0; i < used; ++i)
    if (Live(i))
      CLogger::Print("Entry %zu: start: %p, length: %zu, refcount: %zu, parent: %zu\n", i,
                     reinterpret_cast<void*>(entries[i].virtualAddress), static_cast<size_t>(entries[i].length),
                     static_cast<size_t>(entries[i].refCount), static_cast<size_t>(entries[i].parent));
}

// Compares the request with each live entry and returns flags for what it found. Edge flags mean
// that a separate region touches the same first or last page. With 0x1000-byte pages, a request
// for 0x5f00 to 0x6200 beside a region starting at 0x6800 gives kLastShared, as 0x61ff and 0x6800
// both lie in page 6.
uint64_t CMMULogger::LogSearchWired(uint64_t va, uint64_t length, unsigned long wiringClass, size_t* exact,
                                    size_t* parent, size_t* firstFree) {
  uint64_t r = 0;
  const uint64_t end = va + length;
  for (size_t i = 0; i < used; ++i) {
    if (!Live(i)) {
      if (*firstFree == kCapacity) *firstFree = i;
      continue;
    }
    sEntry const& e = entries[i];
    const uint64_t eEnd = e.virtualAddress + e.length;
    if (end <= e.virtualAddress) {
      // end is exclusive, so end - 1 is the last byte; using end itself would count one page too
      // many when the range stops on a page boundary.
      if ((end - 1) / pageSize == e.virtualAddress / pageSize) r |= kLastShared;
    } else if (eEnd <= va) {
      if ((eEnd - 1) / pageSize == va / pageSize) r |= kFirstShared;
    } else if (e.virtualAddress == va && e.length == length) {
      r = kExact;
      // A child match beats the top-level region it may share its range with.
      if (*exact == kCapacity || entries[*exact].parent == *exact) *exact = i;
    } else if (e.virtualAddress <= va && end <= eEnd) {
      r |= kInside;
      // If several regions enclose the request, the one in the highest slot becomes the parent.
      if (!(wiringClass & kClassTopLevel)) *parent = i;
    } else {
      // This overlap is only printed. The code is not added to r, so it does not stop WireShared
      // from mapping the range.
      uint64_t code = va <= e.virtualAddress && eEnd <= end ? kContains : kPartial;
      CLogger::Print("rc: %d, virtualAddr: 0x%p, length: %zu, flag: 0x%zx\n", static_cast<int>(code),
                     reinterpret_cast<void*>(va), static_cast<size_t>(length), static_cast<size_t>(wiringClass));
      Table();
    }
  }
  return r;
}

uint64_t CMMULogger::LogSearchUnwired(uint64_t va, uint64_t length, unsigned long wiringClass, size_t* exact) {
  uint64_t r = 0;
  const uint64_t end = va + length;
  for (size_t i = 0; i < used; ++i) {
    if (!Live(i)) continue;
    sEntry const& e = entries[i];
    const uint64_t eEnd = e.virtualAddress + e.length;
    if (end <= e.virtualAddress) {
      if ((end - 1) / pageSize == e.virtualAddress / pageSize) r |= kLastShared;
    } else if (eEnd <= va) {
      if ((eEnd - 1) / pageSize == va / pageSize) r |= kFirstShared;
    } else if (e.virtualAddress == va && e.length == length) {
      r |= kExact;
      const bool topLevel = e.parent == i;
      const bool wantTop = wiringClass & kClassTopLevel;
      // A top-level region and its child can have the same range. The first match is kept until
      // one of the kind asked for by wiringClass turns up.
      if (*exact == kCapacity || (topLevel == wantTop && (entries[*exact].parent == *exact) != wantTop)) *exact = i;
    } else if (e.virtualAddress <= va && end <= eEnd) {
      r |= kInside;
    }
  }
  return r;
}

uint64_t CMMULogger::LogEnter(eLogOperation op, uint64_t va, uint64_t pa, uint64_t length,
                              unsigned long wiringClass, unsigned long line) {
  if (!entries || op > eF_UNWIRING) return 0;
  counters[op]++;
  if (!tracking) {
    // Without tracking the table is a ring of the latest operations, and the oldest entry is
    // overwritten.
    entries[nextPosition] = sEntry{op, va, pa, length, 0, 0, 0, line, 0};
    nextPosition = (nextPosition + 1) % kCapacity;
    used++;
    return 0;
  }
  const uint8_t quiet = wiringClass & kClassQuiet;
  size_t exact = kCapacity;
  if (op == eWIRED) {
    size_t parent = kCapacity, firstFree = kCapacity;
    uint64_t r = LogSearchWired(va, length, wiringClass, &exact, &parent, &firstFree);
    if (!(wiringClass & kClassTopLevel) && exact != kCapacity && entries[exact].parent != exact) {
      entries[exact].refCount++;
      entries[exact].line = line;
      // The entry stays quiet only while every user who wired it asked for that.
      entries[exact].quiet &= quiet;
      return r;
    }
    if (!(wiringClass & kClassTopLevel) && exact != kCapacity) parent = exact;  // a child of the top-level region
    size_t i = NewEntry(firstFree);
    if (i == kCapacity) return r;
    const bool topLevel = wiringClass & kClassTopLevel;
    // A top-level entry is its own parent, which is how the other methods recognise it. A parent
    // of kCapacity means that no region encloses this one.
    entries[i] = sEntry{op, va, pa, length, 1, topLevel ? i : parent, 0, line, quiet};
    if (!topLevel && parent < kCapacity) entries[parent].children++;
    return r;
  }
  if (op != eUNWIRED) return 0;
  uint64_t r = LogSearchUnwired(va, length, wiringClass, &exact);
  if (exact == kCapacity) return r;
  sEntry& e = entries[exact];
  // A top-level region is unwired by its own class only; it stays, and so
  // do its pages, when another user names its range.
  if (!(wiringClass & kClassTopLevel) && e.parent == exact) return r & ~kExact;
  // Clearing kExact tells UnwireShared to keep the pages. After two wirings of one range, the
  // first unwiring takes refCount from 2 to 1 and stops here; the second goes on to free the slot.
  if (--e.refCount > 0) return r & ~kExact;
  // Saved first, because clearing the entry also wipes its parent index.
  const uint64_t parent = e.parent;
  e = sEntry{};
  if (!(wiringClass & kClassTopLevel) && parent != exact) {
    if (parent < kCapacity) {
      if (Live(parent) && entries[parent].children) entries[parent].children--;
      r &= ~kExact;  // the parent still covers the pages
    } else if (parent > kCapacity) {
      CLogger::Print("A\n");
    }
  }
  return r;
}

// Finds a tracked top-level region by its exact start; an address further inside it gives 0.
uint64_t CMMULogger::BaseRegionLength(uint64_t address) const {
  if (!tracking || !entries) return 0;
  for (size_t i = 0; i < used; ++i)
    if (Live(i) && entries[i].virtualAddress == address && entries[i].parent == i) return entries[i].length;
  return 0;
}

void CMMULogger::MmuLog(bool all, tOutputter print) const {
  if (!print || !entries) return;
  size_t total = counters[0] + counters[1] + counters[2] + counters[3];
  if (total == 0) {
    print("  LOG: There no wiring/unwiring operations\n");
    return;
  }
  print("  Buffers operations = %zu\n", total);
  print("      Wired: successful = %zu, failed = %zu\n", counters[eWIRED], counters[eF_WIRING]);
  print("    UnWired: successful = %zu, failed = %zu\n", counters[eUNWIRED], counters[eF_UNWIRING]);
  const size_t shown = std::min(used, kCapacity);  // entries made, not the failures counted beside them
  print("  LOG: Last %zu operations [total = %zu]:\n", shown, total);
  for (size_t n = 0; n < shown; ++n) {
    // Tracking lists the highest slot first, which is not strictly by age because freed slots are
    // reused. The ring is read back from its newest entry; adding kCapacity keeps the unsigned sum
    // from wrapping, so with nextPosition 0 and n 0 the slot is kCapacity - 1.
    size_t i = tracking ? shown - 1 - n : (nextPosition + kCapacity - 1 - n) % kCapacity;
    sEntry const& e = entries[i];
    if (e.length == 0 || (!all && e.quiet)) continue;
    print("  [%4zu] :[%4zu] %10s : vir = %p, phy = %p, len = %#08x [%zu], %d, %d, %d\n", i,
          static_cast<size_t>(e.parent), kOperationNames[e.operation & 3], reinterpret_cast<void*>(e.virtualAddress),
          reinterpret_cast<void*>(e.physicalAddress), static_cast<unsigned>(e.length), static_cast<size_t>(e.length),
          static_cast<int>(e.refCount), static_cast<int>(e.children), static_cast<int>(e.line));
  }
}

// --- CMMU --------------------------------------------------------------------

CMMU::CMMU(char const* name, CObject* parent, bool pageWiring_, bool loggerTracking_)
    : CObject(name, parent), pageWiring(pageWiring_), loggerTracking(loggerTracking_) {
  sMemoryLayout const* l = BSP_image_layout();
  sharedBase = l->sharedBase;
  sharedSize = l->sharedSize;
  _yombleMMUInit(pageWiring);
  instance = this;
}

CMMU::~CMMU() {
  delete logger;
  YombleLockDelete(wiringLock);
  instance = nullptr;
}

void CMMU::InitLogger() {
  if (!logger) logger = new CMMULogger(loggerTracking, wiringPageSize);
}

void CMMU::WindowSet(uint64_t base, uint64_t size, uint64_t end) {
  sharedBase = base;
  sharedSize = size;
  imageEnd = end;
}

RESOURCE CMMU::WiringLock() {
  // Made once, with interrupts masked, so that two first users cannot both
  // make one.
  int wereOn = ArmDisableInterrupts();
  if (!wiringLock) wiringLock = YombleLockCreate();
  // Interrupts come back on only if they were on before, so a caller that had masked them keeps
  // them masked.
  if (wereOn) ArmEnableInterrupts();
  return wiringLock;
}

// Returns 1 to go on, 0 when there is nothing to do, and kWireRefused for a null address with a
// nonzero size. Ranges outside the window, or ending at or below imageEnd, count as nothing to do.
int CMMU::Check(uint64_t a, uint64_t size) const {
  if (size == 0) return 0;
  if (a == 0) return kWireRefused;
  if (a + size <= imageEnd) return 0;
  // The whole range must lie in the shared window.
  if (a < sharedBase || size > sharedSize || a - sharedBase > sharedSize - size) return 0;
  return 1;
}

// Rounds outwards to whole pages, then drops the shared edge pages. With 0x1000-byte pages, a =
// 0x5f00 and size = 0x300 give start 0x5000 and length 0x2000; kFirstShared makes that 0x6000 and
// 0x1000, and kLastShared as well leaves length 0.
void CMMU::Range(uint64_t a, uint64_t size, uint64_t r, uint64_t* start, uint64_t* length) const {
  uint64_t len = (size + (a & wiringPageMask) + wiringPageMask) & ~uint64_t{wiringPageMask};
  uint64_t s = a & ~uint64_t{wiringPageMask};
  if (r & CMMULogger::kFirstShared) {
    len -= std::min(len, uint64_t{wiringPageSize});
    s += wiringPageSize;
  }
  // A one-page range may already be down to 0 here, and another subtraction would wrap.
  if ((r & CMMULogger::kLastShared) && len) len -= wiringPageSize;
  *start = s;
  *length = len;
}

int CMMU::Apply(bool wire, uint64_t start, uint64_t length) {
  _sMemInfo uncached{1, 0}, cached{1, 1};
  uint64_t alias = BSP_SHARED_CACHED_VIRTUAL_VP(start);
  int sts = wire ? _yombleMMUWire(start, start, length, &uncached) : _yombleMMUUnwire(start, length, &uncached);
  // The cached alias maps the same physical pages and is tried only if the first change succeeded.
  if (sts == 0) sts = wire ? _yombleMMUWire(alias, start, length, &cached) : _yombleMMUUnwire(alias, length, &cached);
  if (sts != 0) {
    CLogger::Print("sts 0x%x %p, 0x%lx\n", static_cast<unsigned>(sts), reinterpret_cast<void*>(start),
                   static_cast<unsigned long>(length));
    if (logger) {
      logger->CountFailure(wire ? eWIRED : eUNWIRED);
      logger->MmuLog(true, CLogger::Print);
    }
  }
  return sts;
}

int CMMU::WireShared(void const* address, unsigned long size, unsigned long wiringClass, unsigned long line,
                     bool force) {
  const uint64_t a = reinterpret_cast<uintptr_t>(address);
  int c = Check(a, size);
  if (c != 1) return c;
  RESOURCE lock = WiringLock();
  // Held from the table search until the pages have changed, so that no other caller can alter the
  // table between the decision and the mapping.
  if (lock) KS_lockw(lock);
  uint64_t r = logger ? logger->LogEnter(eWIRED, a, a, size, wiringClass, line) : 0;
  // Sharing an edge page does not make the range itself wired, so those two flags are masked out.
  const bool alreadyWired = r & ~(CMMULogger::kFirstShared | CMMULogger::kLastShared);
  int sts = 0;
  // force maps the pages even if a region already covers them or pageWiring is off.
  if (force || (!alreadyWired && pageWiring)) {
    uint64_t start, length;
    Range(a, size, r, &start, &length);
    if (length) sts = Apply(true, start, length);
  }
  if (lock) KS_unlock(lock);
  return sts;
}

int CMMU::UnwireShared(void const* address, unsigned long size, unsigned long wiringClass, unsigned long line) {
  const uint64_t a = reinterpret_cast<uintptr_t>(address);
  int c = Check(a, size);
  if (c != 1) return c;
  RESOURCE lock = WiringLock();
  if (lock) KS_lockw(lock);
  uint64_t r = logger ? logger->LogEnter(eUNWIRED, a, a, size, wiringClass, line) : 0;
  int sts = 0;
  // kExact is left only when the last user of a region without an enclosing parent has gone.
  if ((r & CMMULogger::kExact) && pageWiring) {
    uint64_t start, length;
    Range(a, size, r, &start, &length);
    if (length) sts = Apply(false, start, length);
  }
  if (lock) KS_unlock(lock);
  return sts;
}

uint64_t CMMU::BaseRegionLength(void const* address) const {
  return logger ? logger->BaseRegionLength(reinterpret_cast<uintptr_t>(address)) : 0;
}

int CMMU::Info() const {
  int n = CObject::Info();
  if (logger) logger->MmuLog(true, Outputter());
  return n;
}
