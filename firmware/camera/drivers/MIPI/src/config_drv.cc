/*
 * Drives the front end's configuration registers: it dispatches interrupts, routes inputs to
 * destinations, starts data-source jobs and reads the hardware timer. The base class keeps a fixed
 * pool of callback entries per source; the derived class maps each interrupt line to one or two
 * sources through a table. An interrupt goes from ISRCallbackWithSource through ServiceRoutine and
 * ServiceSource to CallBack, and its status is acknowledged last. For a job, DataDestinationConfig
 * gathers bits in goWord and extension, then SourceGo writes them out. The service path records
 * finished jobs in jobsDone, which SourceGo consults.
 */
#include "camera/config_drv.h"

#include <initializer_list>

#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/pools.h"

// Being a macro, it logs the line of the check that failed and not that of a shared helper.
#define FE_ERR(...) CLogger::Error("ERR: ", "drivers/FE/CConfigDrvWendo", __LINE__, __VA_ARGS__)

namespace {

constexpr uint64_t kStatusTimer = 0x0CC, kTimeLow = 0x0D0, kTimeHigh = 0x0D4;
// kExtension and kGo each begin an array with one word per startable source, while kJobDone has
// one bit per source. The 0x74 bytes between the two arrays hold 29 words, as many as source 57's
// mask 0x1FFFFFFF has bits.
constexpr uint64_t kExtension = 0x0F8, kGo = 0x16C, kBusyDestinations = 0x34C, kJobDone = 0x088;
// The interrupt source whose status holds the data sources' job-done bits.
constexpr int kJobDoneSource = 57;
// These two are added to a register bank's own base in SourceGo, not to Base().
constexpr uint64_t kClear580 = 0x7C180, kClear580Offset = 0x7C604;
// The entries come in pairs 8 bytes apart, so the shift of 4 that SourceGo may add lands between
// the two words of a pair. With either shift the list misses the offset word itself, which sits at
// 0x484 from the block's start.
constexpr uint32_t kClear580Words[24] = {0x000, 0x008, 0x040, 0x048, 0x07C, 0x084, 0x0B8, 0x0C0,
                                         0x0F4, 0x0FC, 0x270, 0x278, 0x354, 0x35C, 0x490, 0x498,
                                         0x4D4, 0x4DC, 0x510, 0x518, 0x54C, 0x554, 0x588, 0x590};

// Turns a destination number into a bit mask: 560 gives bit 0, 573 gives 0x2000 and 580 gives bit
// 20. The numbers 4 and 8 stand for two destinations at once: 0x50 is 564 with 566, and 0xA0 is
// 565 with 567. Zero means no destination.
uint32_t DestinationMask(int destination) {
  if (destination == 0) return 0;
  if (destination == 4) return 0x50;
  if (destination == 8) return 0xA0;
  return 1u << (static_cast<unsigned>(destination - 560) % 32);
}

}  // namespace

CConfigDrv* CConfigDrv::instance = nullptr;

CConfigDrv::CConfigDrv(char const* name, CObject* parent, void* base) : CDeviceDriver(name, parent, base) {
  // The lock is optional: without a resource pool none is acquired here, which is why each use
  // tests it first.
  if (CResourcePool::instance) lock = CResourcePool::instance->ObjectAcquire();
  if (lock) KS_defres(lock, 1);
  for (int s = 0; s < kSources; ++s) {
    sIrqCallbackList& l = lists[s];
    for (int k = 0; k < kEntries; ++k) {
      // The id packs the source above a one-based entry number, so entry index 2 of source 57 is
      // 0x3903. Counting from one keeps 0 free as the failure result of InterruptRegister.
      l.entries[k].id = static_cast<uint32_t>(s) << 8 | static_cast<uint32_t>(k + 1);
      // Chains the whole array into the free list, so registering a callback later needs no memory
      // allocation.
      l.entries[k].next = k + 1 < kEntries ? &l.entries[k + 1] : nullptr;
      l.entries[k].callback = nullptr;
      l.entries[k].context = nullptr;
    }
    l.free = &l.entries[0];
    l.active = nullptr;
    l.count = 0;
  }
  instance = this;
}

CConfigDrv::~CConfigDrv() {
  if (lock && CResourcePool::instance) CResourcePool::instance->Return(lock);
  // The pointer is cleared only if it still names this object; a driver built later has replaced
  // it and must stay reachable.
  if (instance == this) instance = nullptr;
}

// Creates the driver on first use. The parent matters only for that call; later calls ignore it
// and return the existing object.
CConfigDrv* CConfigDrv::Instance(CObject* parent) {
  if (!instance) {
    CObject* const owner = parent ? parent : CRoot::Instance();
    instance = CConfigDrvHxInit(owner);
  }
  return instance;
}

// Static, so it can serve as a plain handler; the context is the driver pointer handed over at
// registration.
int CConfigDrv::ISRCallbackWithSource(void* context, int line) {
  static_cast<CConfigDrv*>(context)->ServiceRoutine(line);
  return 1;
}

// Checks an id before its parts are used as an index. 0x3903 splits into source 57 and entry 3. An
// id of 0 fails on the entry number, and a negative id fails on its high bits.
bool CConfigDrv::IdValid(int id) const {
  int const source = id >> 8 & 0xFF, k = id & 0xFF;
  if ((id >> 16) == 0 && source < kSources && k >= 1 && k <= kEntries) return true;
  FE_ERR("%s: interrupt id 0x%x names no callback entry\n", Name(), static_cast<unsigned>(id));
  return false;
}

// Takes an entry from the source's free list and returns its id. The result is 0 when the source
// is out of range or all its entries are in use; only the first case is logged.
uint32_t CConfigDrv::InterruptRegister(eRivuInterruptSource source, Callback callback, void* context) {
  int const s = source;
  if (s < 0 || s >= kSources) {
    FE_ERR("%s: interrupt source %d has no callback list\n", Name(), s);
    return 0;
  }
  sIrqCallbackList& l = lists[s];
  sIrqCallbackEntry* e = l.free;
  if (!e) return 0;
  e->callback = callback;
  e->context = context;
  l.free = e->next;
  // New entries go to the front, so the callback registered last runs first.
  e->next = l.active;
  l.active = e;  // one store publishes the fully built entry
  ++l.count;
  return e->id;
}

void CConfigDrv::InterruptUnregister(int id) {
  if (!IdValid(id)) return;
  sIrqCallbackList& l = lists[id >> 8 & 0xFF];
  // Walking the address of each link lets the head and a middle entry be unlinked by the same
  // store. A well-formed id that is not active is not found, so unregistering it twice changes
  // nothing.
  for (sIrqCallbackEntry** at = &l.active; *at; at = &(*at)->next) {
    sIrqCallbackEntry* e = *at;
    if (e->id != static_cast<uint32_t>(id)) continue;
    // Out of the active list with one store; a service routine already on
    // this entry still finds its `next` until it is pushed on the free
    // list, and finds no callback from here on.
    *at = e->next;
    e->callback = nullptr;
    e->context = nullptr;
    e->next = l.free;
    l.free = e;
    --l.count;
    return;
  }
}

void CConfigDrv::CallBack(int source, uint32_t status) {
  for (sIrqCallbackEntry* e = lists[source].active; e; e = e->next) {
    // The pointer is copied once, so the test and the call see the same value even if
    // InterruptUnregister clears the field in between.
    Callback const cb = e->callback;
    if (cb) cb(e->context, status, static_cast<eRivuInterruptSource>(source));
  }
}

// A source out of range counts as having no callbacks, without an error message.
uint64_t CConfigDrv::ActiveCount(int source) const {
  return source >= 0 && source < kSources ? lists[source].count : 0;
}

// One row per interrupt line, in line order: ServiceRoutine indexes the table by line number, so a
// row may not be moved or left out. A descriptor holds the line, the status offset, the enable
// offset and the mask. Sources can share a status word with separate masks: 1, 14 and 18 all use
// 0x354 with 0x9F8F, 0x6010 and 0x60, which together make 0xFFFF without overlap. A second source
// of -1 means the line has only one.
CConfigDrvWendo::sLineRow const CConfigDrvWendo::kLineTable[kLines] = {
    {0, {32, 0x010, 0x00C, 0x03FFFFFF}, -1, {}},
    {1, {33, 0x354, 0x350, 0x00009F8F}, -1, {}},
    {2, {34, 0x3B4, 0x3B0, 0x00009F8F}, -1, {}},
    {3, {35, 0x410, 0x40C, 0x00009F8F}, -1, {}},
    {4, {36, 0x428, 0x424, 0x00009F8F}, -1, {}},
    {5, {37, 0x060, 0x05C, 0x01FFFFFF}, -1, {}},
    {6, {38, 0x440, 0x43C, 0x000000FF}, 7, {38, 0x460, 0x45C, 0x0000001F}},
    {8, {39, 0x448, 0x444, 0x000000FF}, 9, {39, 0x468, 0x464, 0x0000001F}},
    {10, {40, 0x450, 0x44C, 0x000000FF}, 11, {40, 0x470, 0x46C, 0x0000001F}},
    {12, {41, 0x458, 0x454, 0x000000FF}, 13, {41, 0x478, 0x474, 0x0000001F}},
    {14, {42, 0x354, 0x350, 0x00006010}, -1, {}},
    {15, {43, 0x3B4, 0x3B0, 0x00006010}, -1, {}},
    {16, {44, 0x410, 0x40C, 0x00006010}, -1, {}},
    {17, {45, 0x428, 0x424, 0x00006010}, -1, {}},
    {18, {46, 0x354, 0x350, 0x00000060}, -1, {}},
    {19, {47, 0x3B4, 0x3B0, 0x00000060}, -1, {}},
    {20, {48, 0x410, 0x40C, 0x00000060}, -1, {}},
    {21, {49, 0x428, 0x424, 0x00000060}, -1, {}},
    {22, {50, 0x500, 0x4FC, 0x000000FF}, 23, {50, 0x080, 0x07C, 0x007E0000}},
    {24, {51, 0x374, 0x370, 0x0000C000}, -1, {}},
    {25, {52, 0x3D4, 0x3D0, 0x0000C000}, -1, {}},
    {26, {53, 0x374, 0x370, 0xA0000000}, -1, {}},
    {27, {54, 0x3D4, 0x3D0, 0xA0000000}, -1, {}},
    {28, {55, 0x374, 0x370, 0x50000000}, -1, {}},
    {29, {56, 0x3D4, 0x3D0, 0x50000000}, -1, {}},
    {30, {57, 0x374, 0x370, 0x0F000000}, -1, {}},
    {31, {58, 0x3D4, 0x3D0, 0x0F000000}, -1, {}},
    {32, {59, 0x36C, 0x368, 0x00FF0000}, -1, {}},
    {33, {60, 0x3CC, 0x3C8, 0x00FF0000}, -1, {}},
    {34, {61, 0x36C, 0x368, 0x0000FFFF}, -1, {}},
    {35, {62, 0x3CC, 0x3C8, 0x0000FFFF}, -1, {}},
    {36, {63, 0x36C, 0x368, 0x04000000}, -1, {}},
    {37, {64, 0x3CC, 0x3C8, 0x04000000}, -1, {}},
    {38, {65, 0x36C, 0x368, 0x01000000}, -1, {}},
    {39, {66, 0x3CC, 0x3C8, 0x01000000}, -1, {}},
    {40, {67, 0x36C, 0x368, 0x02000000}, -1, {}},
    {41, {68, 0x3CC, 0x3C8, 0x02000000}, -1, {}},
    {42, {69, 0x374, 0x370, 0x00380000}, -1, {}},
    {43, {70, 0x3D4, 0x3D0, 0x00380000}, -1, {}},
    {44, {71, 0x374, 0x370, 0x00420000}, -1, {}},
    {45, {72, 0x3D4, 0x3D0, 0x00420000}, -1, {}},
    {46, {73, 0x374, 0x370, 0x00840000}, -1, {}},
    {47, {74, 0x3D4, 0x3D0, 0x00840000}, -1, {}},
    {48, {75, 0x37C, 0x378, 0x000000FF}, -1, {}},
    {49, {76, 0x3DC, 0x3D8, 0x000000FF}, -1, {}},
    {50, {77, 0x374, 0x370, 0x00010000}, 51, {77, 0x068, 0x064, 0x00000050}},
    {52, {78, 0x3D4, 0x3D0, 0x00010000}, 53, {78, 0x068, 0x064, 0x000000A0}},
    {54, {79, 0x070, 0x06C, 0x7FFFFFFF}, 55, {79, 0x080, 0x07C, 0x0001FFFF}},
    {56, {80, 0x068, 0x064, 0x3FFFFF0F}, -1, {}},
    {57, {81, 0x088, 0x084, 0x1FFFFFFF}, -1, {}},
    {58, {82, 0x590, 0x58C, 0x000000FF}, -1, {}},
    {59, {83, 0x078, 0x074, 0x0000000F}, -1, {}},
};

CConfigDrvWendo::CConfigDrvWendo(char const* name, CObject* parent, void* base) : CConfigDrv(name, parent, base) {
  // Starting with the placeholder means that desc holds no null pointer when it is followed.
  for (auto& d : desc) d = &placeholder;
  for (int r = 0; r < kLines; ++r) {
    sLineRow const& row = kLineTable[r];
    // The descriptors are copied into the object and desc points at those copies, so the pointers
    // are good only as long as this object lives.
    store[row.source] = row.first;
    desc[row.source] = &store[row.source];
    if (row.second >= 0) {
      store[row.second] = row.secondDesc;
      desc[row.second] = &store[row.second];
    }
  }
  // Handlers are registered only after the descriptors are filled, because ServiceSource follows
  // them as soon as a line is serviced. A handle of 0 marks a line that the destructor need not
  // unregister.
  for (int r = 0; r < kLines; ++r)
    handles[r] = CISRManager::instance
                     ? CISRManager::instance->Register(kFirstLine + r,
                                                       reinterpret_cast<CISRManagerBase::Handler>(
                                                           reinterpret_cast<void (*)()>(&ISRCallbackWithSource)),
                                                       this, true)
                     : 0;
  Reset();
}

CConfigDrvWendo::~CConfigDrvWendo() {
  // The handlers go first, so that no interrupt is dispatched to this object while the timer and
  // descriptors are being taken down.
  for (int r = 0; r < kLines; ++r)
    if (handles[r] && CISRManager::instance) CISRManager::instance->Unregister(handles[r]);
  TimerConfig(false, 1);
  for (auto& d : desc) d = &placeholder;
  // The bits are raised, held for a one-tick delay and then cleared with the whole register, so
  // the order of these writes and delays matters.
  Write(0x2A4300, Read(0x2A4300) | 0x7FCFF800u);
  KS_delay(0, 1);
  Write(0x2A4300, 0);
  KS_delay(0, 1);
}

uint32_t CConfigDrvWendo::Read(uint64_t offset) const { return soc::Read32(Base() + offset); }
void CConfigDrvWendo::Write(uint64_t offset, uint32_t value) const { soc::Write32(Base() + offset, value); }

int CConfigDrvWendo::Reset() {
  // Divider 2 is the setting that TimeCodeGet expects; it gives 24 MHz >> 2, or 6 MHz.
  TimerConfig(true, 2);
  Write(0x008, Read(0x008) | 1);
  // An offset followed by its value. Register 0x5E0 is also written by DataDestinationConfig for
  // destination 584, where 26 is the value for sources 18 to 21.
  uint32_t const pair[2] = {0x5E0, 26};
  RegisterSettingsLoad(pair, sizeof pair);
  Write(0x2A4308, (Read(0x2A4308) & ~3u) | 2);
  return 0;
}

// Looks up a source for the interrupt operations and logs the caller's name on failure. The range
// test must come first because it guards the array access. Callers treat null as "do nothing".
CConfigDrvWendo::sIrqSourceDesc const* CConfigDrvWendo::Desc(int source, char const* what) const {
  if (source >= 0 && source < kLineSources && desc[source]->line != 0xFFFF) return desc[source];
  FE_ERR("%s: %s: interrupt source %d has no line\n", Name(), what, source);
  return nullptr;
}

void CConfigDrvWendo::ServiceSource(int source) {
  sIrqSourceDesc const* d = desc[source];
  // The mask picks out this source's share of a status word used by several. If 0x354 reads
  // 0x6050, source 18 sees 0x40 and source 14 sees 0x6010.
  uint32_t const status = Read(d->status) & d->mask;
  if (!status) return;
  // Recorded before the status is acknowledged, because SourceGo looks here for a done bit that
  // the register may no longer show.
  if (source == kJobDoneSource) jobsDone |= status;
  CallBack(source, status);
  // Written after the callbacks, and only with the bits that were read, so a different bit raised
  // meanwhile is not acknowledged unseen.
  Write(d->status, status);
}

void CConfigDrvWendo::ServiceRoutine(int line) {
  if (line < kFirstLine || line >= kFirstLine + kLines) {
    FE_ERR("%s: line %d is not the front end's\n", Name(), line);
    return;
  }
  sLineRow const& row = kLineTable[line - kFirstLine];
  ServiceSource(row.source);
  // The line number does not tell which of the two sources fired, so both are checked; one with no
  // status bits returns at once.
  if (row.second >= 0) ServiceSource(row.second);
}

// The lock keeps two tasks from taking the same free entry. The service path walks the list
// without it, which is why the base method publishes an entry with a single store.
uint32_t CConfigDrvWendo::InterruptRegister(eRivuInterruptSource source, Callback callback, void* context) {
  if (lock) KS_lockw(lock);
  uint32_t const id = CConfigDrv::InterruptRegister(source, callback, context);
  if (lock) KS_unlock(lock);
  return id;
}

void CConfigDrvWendo::InterruptUnregister(int id) {
  // Checked before the lock is taken, so the early return leaves nothing locked, and before the
  // source is used as an index.
  if (!IdValid(id)) return;
  int const source = id >> 8 & 0xFF;
  if (lock) KS_lockw(lock);
  // The earlier count separates a real removal from a repeated one. Going from 1 to 0 disables the
  // source, whereas a second call with the same id finds 0 before and after and leaves the
  // registers alone.
  uint64_t const before = lists[source].count;
  CConfigDrv::InterruptUnregister(id);
  // Sources without a line (60-98) have nothing to disable.
  bool const last = before && !lists[source].count;
  // The range test has to precede the lookup, since callback lists exist for more sources than
  // descriptors do.
  if (last && source < kLineSources && desc[source]->line != 0xFFFF)
    IRQDisable(static_cast<eRivuInterruptSource>(source), desc[source]->mask);
  if (lock) KS_unlock(lock);
}

void CConfigDrvWendo::IRQSet(eRivuInterruptSource source) {
  if (sIrqSourceDesc const* d = Desc(source, "IRQSet")) Write(d->status, d->mask);
}

void CConfigDrvWendo::IRQClearAll(eRivuInterruptSource source) {
  if (sIrqSourceDesc const* d = Desc(source, "IRQClearAll")) {
    (void)Read(d->status);
    Write(d->status, d->mask);
  }
}

void CConfigDrvWendo::IRQEnable(eRivuInterruptSource source, uint32_t bits) {
  // Bits outside the source's mask are dropped, because neighbours share the enable word: passing
  // 0xFF for source 18 sets only 0x60 in 0x350.
  if (sIrqSourceDesc const* d = Desc(source, "IRQEnable")) Write(d->enable, Read(d->enable) | (d->mask & bits));
}

void CConfigDrvWendo::IRQDisable(eRivuInterruptSource source, uint32_t bits) {
  if (sIrqSourceDesc const* d = Desc(source, "IRQDisable")) Write(d->enable, Read(d->enable) & ~(d->mask & bits));
}

// Counts nested requests per source. Only the first touches the hardware, enabling the source's
// bits before it opens the line at the interrupt manager.
void CConfigDrvWendo::Unmask(eRivuInterruptSource source) {
  sIrqSourceDesc const* d = Desc(source, "Unmask");
  if (!d) return;
  if (maskCount[source] == 0) {
    IRQEnable(source, d->mask);
    if (CISRManager::instance) CISRManager::instance->Unmask(static_cast<int>(d->line));
  }
  ++maskCount[source];
}

void CConfigDrvWendo::Mask(eRivuInterruptSource source) {
  sIrqSourceDesc const* d = Desc(source, "Mask");
  if (!d) return;
  // A Mask without its Unmask leaves the source as it is (the count does
  // not go below 0).
  if (maskCount[source] == 0) return;
  // Only the call that matches the first Unmask closes the source: after two Unmask calls, one
  // Mask leaves it open. The order is the reverse of Unmask, line first and then the source's
  // bits.
  if (--maskCount[source] == 0) {
    if (CISRManager::instance) CISRManager::instance->Mask(static_cast<int>(d->line));
    IRQDisable(source, d->mask);
  }
}

// Guards both the per-source arrays and the subtraction of kFirstGoSource that later forms a
// register offset and a shift count.
bool CConfigDrvWendo::GoSourceValid(int source, char const* what) const {
  if (source >= kFirstGoSource && source < kDataSources) return true;
  FE_ERR("%s: %s: data source %d cannot be started\n", Name(), what, source);
  return false;
}

// Adds one destination to a source's pending job. Repeated calls accumulate, so a source can feed
// several destinations, and nothing starts until SourceGo. Some destinations also need an
// input-selection register, which is written at once.
void CConfigDrvWendo::DataDestinationConfig(eDataSource source, eDataDestination destination, eRegisterBank bank) {
  int const s = source;
  if (!GoSourceValid(s, "DataDestinationConfig")) return;
  uint32_t const d = DestinationMask(destination);
  // Bit 0 of the go word is the start bit and bit 1 the bank; destinations occupy bits 4 to 17.
  uint32_t const bankBit = (static_cast<uint32_t>(bank) & 1) << 1;
  uint32_t& g = goWord[s];
  if (d == 0) {
    // Destination 0 clears the destinations gathered in the go word and sets the bank; the
    // extension word is not touched.
    g = (g & ~0x3FFF3u) | bankBit;
    return;
  }
  int const dst = destination;
  if (dst == 564 || dst == 565) {
    // Indexed from source 14, so source 16 selects 11 and source 18 selects 4. Any source outside
    // 14 to 21 writes 0.
    static uint32_t const kValues[8] = {9, 10, 11, 12, 4, 5, 6, 7};
    Write(dst == 564 ? 0x318 : 0x320, s >= 14 && s <= 21 ? kValues[s - 14] : 0);
  } else if (dst == 576 || dst == 577) {
    uint32_t v = 0;
    // Sources 18 to 21 become 4 to 7. Source 23 is the one case where the two destinations differ:
    // 4 for 576 and 5 for 577.
    if (s >= 18 && s <= 21) v = static_cast<uint32_t>(s - 14);
    else if (s == 22) v = 8;
    else if (s == 23) v = dst == 576 ? 4 : 5;
    Write(dst == 576 ? 0x30C : 0x310, v);
  } else if (dst == 584) {
    // Indexed from source 18: source 23 gives 26 and source 37 gives 38. The entries of 0 match
    // what a source outside the table gets.
    static uint32_t const kValues[22] = {26, 26, 26, 26, 0, 26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 38, 28, 27};
    Write(0x5E0, s >= 18 && s <= 39 ? kValues[s - 18] : 0);
  }
  if (d <= 0x2000) {
    // Destination 562 has mask 4 and so sets 0x40 here. The start bit is cleared, so a stored word
    // never starts a job by itself.
    g = ((g | d << 4) & ~3u) | bankBit;
  } else {
    // Masks above 0x2000 do not fit the go word's field. Destination 580 is bit 20, which becomes
    // 0x40 in the extension word, the bit that SourceGo tests.
    extension[s] |= d >> 14;
    g = (g & ~3u) | bankBit;
  }
}

// Starts a source with the destinations gathered so far. Returns 1 if the hardware took the go,
// and 0 for an invalid source or a go that was not taken. The last parameter is ignored.
uint32_t CConfigDrvWendo::SourceGo(eDataSource source, eRegisterBank bank, eRegisterBank) {
  int const s = source;
  if (!GoSourceValid(s, "SourceGo")) return 0;
  // The bank given here replaces the one stored earlier. A stored word of 0x40 with bank 1 is
  // written as 0x43.
  uint32_t const go = (goWord[s] & ~3u) | (static_cast<uint32_t>(bank) & 1) << 1 | 1;
  if (extension[s] & 0x40) {
    // The address is built from the bank's absolute base, so it bypasses Read and Write, which add
    // Base().
    uint64_t const b = bank == 0 ? kBase : bank == 1 ? kBank1 : kThird;
    // Doubling and dropping the low two bits turns an offset word of 2 into 4, while 0 and 1 both
    // become 0.
    uint32_t const at = (soc::Read32(b + kClear580Offset) * 2) & ~3u;
    // The hardware's offset word moves the cleared block; anything but the
    // two offsets its layout has would clear registers outside it.
    if (at == 0 || at == 4) {
      for (uint32_t w : kClear580Words) soc::Write32(b + kClear580 + at + w, 0);
    } else {
      FE_ERR("%s: destination 580's offset word 0x%x is not 0 or 4: nothing cleared\n", Name(), at);
    }
  }
  uint64_t const k = static_cast<uint64_t>(s - kFirstGoSource) * 4;
  uint32_t const doneBit = 1u << (s - kFirstGoSource);
  // A done bit already raised before the go is an earlier job's: only one
  // raised after it tells that this go was taken.
  bool const earlierDone = (Read(kJobDone) & doneBit) != 0;
  // Cleared before the go, so a bit found here afterwards was set by the service routine since
  // this point.
  jobsDone &= ~doneBit;
  // The extension word must be in place first, because the write to the go register starts the
  // job.
  Write(kExtension + k, extension[s]);
  Write(kGo + k, go);
  uint32_t const back = Read(kGo + k);
  // The extended destinations last for one go and must be configured again, while those in goWord
  // stay for the next call.
  extension[s] = 0;
  if (back & 1) return 1;
  // A short job can finish before the go is read back: its go bit is
  // already cleared, and its done bit is raised (or already taken by the
  // service routine). That go was taken.
  if (!earlierDone && ((Read(kJobDone) & doneBit) || (jobsDone & doneBit))) return 1;
  return 0;
}

// Selects the input of destinations 560 to 567; other numbers write nothing. An input that the
// destination does not accept is written as 0. Destinations 4 and 8 use the registers of 564 and
// 565.
void CConfigDrvWendo::InSel(eInSel input, eDataDestination destination) {
  int const in = input, d = destination;
  auto among = [in](std::initializer_list<int> set) {
    for (int v : set)
      if (v == in) return true;
    return false;
  };
  if (d >= 560 && d <= 563) {
    // Four consecutive registers, so destination 562 is at 0x304.
    Write(0x2FC + 4 * static_cast<uint64_t>(d - 560), in >= 1 && in <= 8 ? static_cast<uint32_t>(in) : 0);
  } else if (d == 564 || d == 4 || d == 565 || d == 8) {
    Write(d == 564 || d == 4 ? 0x318 : 0x320, in >= 4 && in <= 12 ? static_cast<uint32_t>(in) : 0);
  } else if (d == 566) {
    // The accepted set differs from that of 567 only in its last two inputs: 39 and 41 here, 40
    // and 42 there.
    Write(0x31C, among({4, 5, 6, 7, 8, 13, 14, 15, 39, 41}) ? static_cast<uint32_t>(in) : 0);
  } else if (d == 567) {
    Write(0x324, among({4, 5, 6, 7, 8, 13, 14, 15, 40, 42}) ? static_cast<uint32_t>(in) : 0);
  }
}

// Polls until bits 4 to 8 of the busy word are clear, with a one-tick delay between reads. Returns
// 0 once idle and 1 on timeout; a limit of 0 returns 1 without reading the register.
uint32_t CConfigDrvWendo::CheckProcessingDestinations(uint32_t maxTicks) {
  for (uint32_t t = 0; t < maxTicks; ++t) {
    if (!(Read(kBusyDestinations) & 0x1F0)) return 0;
    KS_delay(0, 1);
  }
  return 1;
}

void CConfigDrvWendo::TimerConfig(bool enable, uint8_t divider) {
  // Only bit 31 (enable) and the low four bits (divider) are replaced. A larger divider is cut to
  // four bits, so 18 is stored as 2.
  Write(kStatusTimer, (Read(kStatusTimer) & 0x7FFFFFF0u) | (divider & 15u) | uint32_t{enable} << 31);
}

void CConfigDrvWendo::TimeCodeGet(uint32_t* low, uint32_t* high) {
  // The low word first: its read latches the high word.
  uint32_t const l = Read(kTimeLow);
  uint32_t const h = Read(kTimeHigh);
  if (low) *low = l;
  if (high) *high = h;
  // An unexpected divider is only logged; the time read above has already been delivered.
  uint32_t const divider = Read(kStatusTimer) & 15;
  if (divider != 2 && DbgLevelGet() >= kDbgLevelError)
    CLogger::Error("", "drivers/FE/CConfigDrvWendo", __LINE__, "Isp TimerConfig invalid! %x\n", divider);
}

// The divider is a shift count, so 2 gives 6,000,000 Hz. Even the largest, 15, leaves 732 Hz, so
// the division in ClockToMicroSecondConvert cannot be by zero.
uint32_t CConfigDrvWendo::IspTimestampFrequency() { return 24000000u >> (soc::Read32(kBase + kStatusTimer) & 15); }

// Clears the enable bit only, so the divider is kept and IspTimestampFrequency still reports the
// same rate.
void CConfigDrvWendo::IspClockOff() { Write(kStatusTimer, Read(kStatusTimer) & ~(1u << 31)); }

uint64_t CConfigDrvWendo::ClockToMicroSecondConvert(uint32_t ticks) {
  float const nsPerTick = static_cast<float>(1e9 / static_cast<double>(IspTimestampFrequency()));
  // At 6 MHz a tick is about 166.67 ns, so 6000 ticks give 1000 us. Single precision holds about
  // seven digits, so large counts come out rounded.
  float const us = static_cast<float>(ticks) * nsPerTick / 1000.0f;
  // Results that do not fit 32 bits are capped; the negated comparison would also catch a value
  // that is not a number.
  if (!(us < 4294967295.0f)) return 0xFFFFFFFFu;
  return static_cast<uint64_t>(us);
}

// Writes back exactly the bits it read, so an error that appears in between is not acknowledged
// unseen. The caller has to keep the result.
uint32_t CConfigDrvWendo::AxiAck(uint64_t offset) {
  uint32_t const v = Read(offset);
  Write(offset, v);
  return v;
}
// Shares its register with AXIWFEError, so either call returns and writes back the bits of both.
uint32_t CConfigDrvWendo::AXIRFEError() { return AxiAck(0x01C); }
uint32_t CConfigDrvWendo::AXIWFEError() { return AxiAck(0x01C); }
uint32_t CConfigDrvWendo::AXIWFEError2() { return AxiAck(0x020); }
uint32_t CConfigDrvWendo::AXIRBEError() { return AxiAck(0x5A4); }
uint32_t CConfigDrvWendo::AXIWBEError() { return AxiAck(0x5A4); }

uint32_t CConfigDrvWendo::BEIFConfig(uint64_t pipe, eRivuBEIFChromaAlignment alignment, eRivuBEIFPixFormat format,
                                     int, eRivuBEIFConfigInSel) {
  CSystemConfigurator const* const configurator = CSystemConfigurator::instance;
  uint32_t const supported = configurator && configurator->IsHWBlockSupported(0) ? 1 : 0;
  // Returns before any register access when there is no configurator or the block is not
  // supported.
  if (!supported) return 0;
  uint64_t const reg = pipe == 0 || pipe == 3 ? 0x70004 : 0x170004;
  uint32_t v = Read(reg) & ~((1u << 4) | (3u << 9));
  // Alignment goes to bits 9 and 10, and any nonzero format sets bit 4: alignment 2 with a nonzero
  // format gives 0x410.
  v |= (static_cast<uint32_t>(alignment) & 3) << 9 | uint32_t{format != 0} << 4;
  Write(reg, v);
  return supported;
}

void CConfigDrvWendo::SensorInterfaceQChainSet(uint64_t interface, uint64_t value) {
  if (interface >= 4) {
    FE_ERR("%s: no sensor interface %u\n", Name(), static_cast<unsigned>(interface));
    return;
  }
  // The register block grew by one word after revision 0, so interface 2 is at 0x80F0 there and at
  // 0x80F8 on other revisions.
  uint64_t const stride = ChipRevGet() ? 0x78 : 0x74;
  Write(0x8008 + interface * stride, static_cast<uint32_t>(value));
}

void CConfigDrvWendo::SIFLatencyToleranceFactorSet(uint64_t interface, uint64_t factor) {
  if (interface >= 4) {
    FE_ERR("%s: no sensor interface %u\n", Name(), static_cast<unsigned>(interface));
    return;
  }
  // Not only the stride but also the register's place within the block depends on the revision.
  uint64_t const reg = ChipRevGet() ? 0x8014 + interface * 0x78 : 0x8010 + interface * 0x74;
  // Stores a reciprocal scaled by 2^20, so a factor of 32 is written as 0x8000. A factor of 0
  // writes 0 and avoids the division.
  Write(reg, factor ? static_cast<uint32_t>((0x100000 / factor) & 0xFFFF) : 0);
}

void CConfigDrvWendo::Override(uint64_t offset, bool enable0, uint8_t value0, bool enable1, uint8_t value1) {
  // Keeps bits 7 to 14 and 23 to 30 and clears the two 7-bit values with their enable bits at 15
  // and 31. Value 0x20 with its enable set becomes 0x8020 in the low half.
  uint32_t v = Read(offset) & 0x7F807F80u;
  v |= (value0 & 0x7Fu) | uint32_t{enable0} << 15 | (value1 & 0x7Fu) << 16 | uint32_t{enable1} << 31;
  Write(offset, v);
}
void CConfigDrvWendo::SispBWROverride(bool e0, uint8_t v0, bool e1, uint8_t v1) { Override(0x2A5400, e0, v0, e1, v1); }
void CConfigDrvWendo::SispLTROverride(bool e0, uint8_t v0, bool e1, uint8_t v1) { Override(0x2A5500, e0, v0, e1, v1); }

// Instance calls this once. A direct call builds another driver, whose constructor then redirects
// the shared instance pointer to itself.
CConfigDrv* CConfigDrvHxInit(CObject* parent) {
  return new CConfigDrvWendo("WendoConfigDrv", parent, reinterpret_cast<void*>(CConfigDrv::kBase));
}
