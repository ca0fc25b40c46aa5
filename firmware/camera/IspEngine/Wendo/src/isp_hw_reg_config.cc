/*
 * Holds the ISP's register space and lookup tables as shadows in memory and moves them between
 * shadows and the hardware banks, partly by direct register access and partly through a PIO DMA
 * engine. Init carves one shared block into buffer pools, then creates the bank objects and the
 * default image from which new shadows are filled. Uuids on register groups and tables tell a copy
 * what it may skip. Table buffers are shared between shadows by a retain count and made private
 * before a write. Transfers are synchronous: the engine's completion callback signals the
 * semaphore the caller waits on.
 */
#include "camera/isp_hw_reg_config.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "camera/camera_services.h"
#include "camera/system_configurator.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/bundle.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/shared_memory.h"

using namespace isp_map;

namespace {

// Base addresses of the register banks, 0x100000 apart; BankAddress uses the third for a bank
// number other than 0 and 1.
constexpr uint64_t kBank0 = 0x22B800000ull, kBank1 = 0x22B900000ull, kBankOther = 0x22BA00000ull;
constexpr uint32_t kGenericWords = 4;

// Rounds v up to a multiple of a by division, so a need not be a power of two but must not be 0.
// Align(65, 64) is 128 / 64 * 64 = 128, and a multiple stays as it is.
uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// The table buffer's size: the components with 16 bytes before each.
uint32_t TableBufferSize(uint32_t t) { return static_cast<uint32_t>(Align(kTables[t].bytes + 16 * kTables[t].components, 64)); }

// With no configurator the detector counts as present, and CopySectionFrom then copies its
// section.
bool FaceDetectorAbsent() {
  CSystemConfigurator* c = CSystemConfigurator::instance;
  return c && !c->IsHWBlockSupported(0);
}

// Gives null when there is no shared memory object, which Init handles like a failed allocation.
void* SharedMallocDefault(uint64_t bytes, uint32_t tag) {
  CSharedMemory* shared = CSharedMemory::instance;
  return shared ? shared->Malloc(static_cast<unsigned long>(bytes), tag, nullptr, nullptr, eCacheModeLegacy,
                                 "CIspHWRegConfigWendo", 143)
                : nullptr;
}

// Each whole (offset, mask, value) triple of a tunable table written into
// the default image under its mask; a short tail and an offset outside the
// register space are left out.
void TunablesApply(CIspHWRegConfig* image, uint32_t const* table, uint32_t words) {
  if (!image || !table) return;
  // The bound admits whole triples only: with 7 words the triples at 0 and 3 are applied and the
  // seventh word is ignored.
  for (uint32_t k = 0; k + 3 <= words; k += 3) {
    uint32_t const offset = table[k], mask = table[k + 1], value = table[k + 2];
    if (offset >= kRegisterSpace) continue;
    // Bits outside the mask keep their present value. With value 0xAB, mask 0x0F and a register
    // holding 0x50, the result is 0x0B | 0x50 = 0x5B.
    image->WriteRegValue(offset, (value & mask) | (image->RegValue(offset) & ~mask));
  }
}

// The tunable manager's edit of the default register image on a mode
// change.
void DefaultImageEdit(uint32_t const* table, uint32_t words) {
  TunablesApply(CIspHWRegConfig::pDefaultHWRegValue, table, words);
}

void SharedFreeDefault(void* memory, uint32_t tag) {
  if (CSharedMemory::instance) CSharedMemory::instance->Free(memory, tag);
}

IspSharedAlloc gAlloc = &SharedMallocDefault;
IspSharedFree gFree = &SharedFreeDefault;

}  // namespace

// Acquires from the signal pool before asking for the semaphore. A result of 0 means there is no
// semaphore pool or it had none to give; IspSemaGive accepts 0 and then returns just the signal.
SEMA IspSemaTake() {
  if (CSignalPool::instance) CSignalPool::instance->Acquire();
  return CSemaphorePool::instance ? static_cast<SEMA>(CSemaphorePool::instance->ObjectAcquire()) : 0;
}

void IspSemaGive(SEMA s) {
  if (s && CSemaphorePool::instance) CSemaphorePool::instance->Return(s);
  if (CSignalPool::instance) CSignalPool::instance->Return();
}

// A null argument restores the default for that half of the pair. A block is released through the
// function in place at that time, not the one in place when it was allocated, so change the pair
// while no block is out.
void IspSetSharedMemory(IspSharedAlloc alloc, IspSharedFree free) {
  gAlloc = alloc ? alloc : &SharedMallocDefault;
  gFree = free ? free : &SharedFreeDefault;
}
void* IspSharedMalloc(uint64_t bytes, uint32_t tag) { return gAlloc(bytes, tag); }
void IspSharedRelease(void* memory, uint32_t tag) {
  if (memory) gFree(memory, tag);
}

// --- uuids and pools ---------------------------------------------------------

CIspUUId* CIspUUId::instance = nullptr;

// The newest object becomes the instance; the destructor clears the pointer only if it still
// refers to the object being destroyed.
CIspUUId::CIspUUId(char const* name, CObject* parent) : CObject(name, parent), lock(YombleLockCreate()) {
  instance = this;
}

CIspUUId::~CIspUUId() {
  YombleLockDelete(lock);
  if (instance == this) instance = nullptr;
}

// The lock makes reading and advancing the counter one step, so two tasks cannot draw the same
// number. The counter is 32 bits wide and starts again from 0 after 0xFFFFFFFF.
uint32_t CIspUUId::New() {
  if (lock) KS_lockw(lock);
  uint32_t const uuid = counter++;
  if (lock) KS_unlock(lock);
  return uuid;
}

CPoolSecured::CPoolSecured(uint32_t n, uint32_t size, uint32_t align)
    : CPool(static_cast<int>(n), size, align), count(static_cast<uint32_t>(Count())) {
  // The oldest element is the first of the block.
  block = reinterpret_cast<uintptr_t>(PeekByIndex(0));
}

// Turns an element's address back into its position, or 0xFFFFFFFF for a pointer that is not the
// start of an element. With a stride of 128, block + 256 gives 2, while block + 100 fails the
// remainder test.
uint32_t CPoolSecured::Index(void const* element) const {
  uintptr_t const a = reinterpret_cast<uintptr_t>(element);
  if (!block || a < block || (a - block) % Stride() || (a - block) / Stride() >= count) return 0xFFFFFFFF;
  return static_cast<uint32_t>((a - block) / Stride());
}

void CIspBuffer::Release() {
  // The last holder puts the buffer back. A release at count 0 does nothing, so the buffer cannot
  // get onto the free list twice this way.
  if (retain && --retain == 0) pool->Put(this);
}

// The extra 63 bytes let the constructor move the start up to a 64-byte boundary. Two buffers of
// 100 bytes need 2 * 128 + 63 = 319 bytes.
uint64_t CIspBufferPool::MemoryFor(uint32_t count, uint32_t size) { return uint64_t{count} * Align(size, 64) + 63; }

// The pool uses the caller's memory and does not own it. The block must hold at least MemoryFor(n,
// size) bytes and outlive the buffers handed out.
CIspBufferPool::CIspBufferPool(uint8_t* memory, uint32_t n, uint32_t size, char const* poolName)
    : count(n), bufferSize(static_cast<uint32_t>(Align(size, 64))), freeCount(n) {
  snprintf(name, sizeof name, "%s", poolName ? poolName : "");
  buffers = new CIspBuffer[n];
  freeList = new CIspBuffer*[n];
  uint8_t* at = reinterpret_cast<uint8_t*>(Align(reinterpret_cast<uintptr_t>(memory), 64));
  for (uint32_t k = 0; k < n; ++k) {
    buffers[k] = {at + uint64_t{k} * bufferSize, bufferSize, 0, this};
    freeList[k] = &buffers[n - 1 - k];  // the first buffer is taken first
  }
}

// Release the buffers before the pool is deleted: each one is an element of the array freed here
// and points back to this pool.
CIspBufferPool::~CIspBufferPool() {
  if (returned) IspSemaGive(returned);
  delete[] freeList;
  delete[] buffers;
}

// Takes from the end of the free list and hands the buffer over with one reference, held by the
// caller. An empty pool gives null; Get is the variant that waits.
CIspBuffer* CIspBufferPool::TryGet() {
  if (!freeCount) return nullptr;
  CIspBuffer* b = freeList[--freeCount];
  b->retain = 1;
  return b;
}

// Does not return until it has a buffer, so callers use the result unchecked. If nobody else
// releases one, the caller waits for ever. Without a semaphore it falls back to trying again after
// a short delay.
CIspBuffer* CIspBufferPool::Get() {
  for (;;) {
    if (CIspBuffer* b = TryGet()) return b;
    // The semaphore is taken when a task first has to wait (most pools
    // never run dry).
    if (!returned) returned = IspSemaTake();
    if (!returned) {
      KS_delay(0, 1);
      continue;
    }
    // Put signals only when this flag is set, and clears it, so a pool nobody waits on gathers no
    // stray signals. After waking, the loop tries again instead of assuming the buffer is still
    // there.
    waiting = true;
    KS_wait(returned);
  }
}

void CIspBufferPool::Put(CIspBuffer* b) {
  // A full free list means a surplus return; storing it would write past the end of the array.
  if (freeCount >= count) return;
  freeList[freeCount++] = b;
  if (waiting) {
    waiting = false;
    KS_signal(returned);
  }
}

// --- statics -----------------------------------------------------------------

CPIODMA* CIspHWRegConfigWendo::pPioDma = nullptr;
CPIODMA* CIspHWRegConfigWendo::pPioDma2 = nullptr;
CIspUUId* CIspHWRegConfigWendo::pUUId = nullptr;
CIspBufferPool* CIspHWRegConfigWendo::ppTablePool[kTableCount] = {};
CIspBufferPool* CIspHWRegConfigWendo::pRegPool = nullptr;
uint8_t* CIspHWRegConfigWendo::pSharedMemory = nullptr;
uint64_t CIspHWRegConfigWendo::shareMemorySize = 0;
bool CIspHWRegConfigWendo::staticInit = false;
CBundle* CIspHWRegConfigWendo::pDumpBundle = nullptr;

uint32_t CIspHWRegConfig::VerifyRegValue(uint32_t offset, uint32_t value) {
  // For a table's select register the value is written first, so the comparison is with what was
  // just set and not with an index that table accesses have moved on since.
  if (IsMemConfigReg(offset)) WriteRegValue(offset, value);
  uint32_t current = 0;
  ReadRegValue(offset, current);
  if (current == value) return 1;
  CLogger::Print("offset 0x%x : curValue 0x%x inputValue 0x%x\n", offset, current, value);
  return 0;
}

// n is the number of buffers in each table pool and m the number of register images. The default
// image takes one buffer from each pool, so both must be at least 1 or Get would never return. A
// false result leaves nothing allocated, as Destroy has already run.
bool CIspHWRegConfigWendo::Init(uint32_t n, uint32_t m) {
  pPioDma = new CPIODMA("myPIODMA", nullptr, CPIODMA::kEngine0);
  pPioDma2 = new CPIODMA("myPIODMA2", nullptr, CPIODMA::kEngine1);
  pUUId = new CIspUUId("IspWendoUUId", nullptr);
  uint64_t total = 0;
  for (uint32_t t = 0; t < kTableCount; ++t) total += CIspBufferPool::MemoryFor(n, TableBufferSize(t));
  total += CIspBufferPool::MemoryFor(m, kRegisterSpace);
  pSharedMemory = static_cast<uint8_t*>(IspSharedMalloc(total, kTagConf));
  if (!pSharedMemory) {
    CLogger::Print("ERR: [CIspHWRegConfigWendo] no shared memory for the register pools (%llu bytes)\n",
                   static_cast<unsigned long long>(total));
    // Destroy copes with this half-built state: the pools, banks and default are still null, and
    // both the deletes and the memory release accept that.
    Destroy();
    return false;
  }
  shareMemorySize = total;
  std::memset(pSharedMemory, 0, total);
  uint8_t* at = pSharedMemory;
  for (uint32_t t = 0; t < kTableCount; ++t) {
    char name[32];
    snprintf(name, sizeof name, "%s_%03d", "IspWendoTablePool", static_cast<int>(t));
    ppTablePool[t] = new CIspBufferPool(at, n, TableBufferSize(t), name);
    // The step must match what was added to the total above. It includes the pool's 63 spare
    // bytes, so aligning one pool's start cannot push its last buffer into the next pool.
    at += CIspBufferPool::MemoryFor(n, TableBufferSize(t));
  }
  pRegPool = new CIspBufferPool(at, m, kRegisterSpace, "IspWendoRegPool");
  // The dump bundle holds the bank's first bytes and every table (see
  // DumpConfig): one file per table and the bank file.
  uint64_t tableBytes = 0;
  for (uint32_t t = 0; t < kTableCount; ++t) tableBytes += TableBufferSize(t);
  pDumpBundle = new CBundle(1, kTableCount + 1, static_cast<uint32_t>(kRegisterSpace + tableBytes), "Config", 6);
  staticInit = true;
  pHWBank[0] = new CIspHWRegConfigWendo("DefaultWendoHWBank0", nullptr, 0, 1);
  pHWBank[1] = new CIspHWRegConfigWendo("DefaultWendoHWBank1", nullptr, 1, 1);
  // The image's constructor copies from pDefaultHWRegValue, so bank 0 stands in here and the image
  // starts with what the hardware holds. Once the pointer is moved to the image, later shadows
  // copy from memory.
  pDefaultHWRegValue = pHWBank[0];
  CIspHWRegConfig* image = new CIspHWRegConfigWendo("DefaultWendoHWRegValue", nullptr, 0, 0);
  pDefaultHWRegValue = image;
  TunableManager::registerImageEdit = DefaultImageEdit;
  // The tunable defaults: the tunable manager's table when it gives one,
  // else the built-in table.
  uint32_t count = kTunableDefaultWords;
  uint32_t const* table = kTunableDefault;
  if (CSystemConfigurator::instance)
    if (TunableManager* tunables = TunableManager::GetInstance()) {
      uint32_t given = 0;
      if (uint32_t const* t = tunables->GetTunableTable(&given, 0)) {
        // Table and length are replaced together, so the built-in length is never applied to a
        // given table.
        table = t;
        count = given;
      }
    }
  TunablesApply(image, table, count);
  return true;
}

void CIspHWRegConfigWendo::Destroy() {
  // The hook is removed first, so that a mode change can no longer edit the default image while it
  // is being deleted.
  TunableManager::registerImageEdit = nullptr;
  // When the default is still bank 0, the loop below deletes it; a second delete here must be
  // avoided.
  if (pDefaultHWRegValue != pHWBank[0]) delete pDefaultHWRegValue;
  pDefaultHWRegValue = nullptr;
  for (auto& b : pHWBank) {
    delete b;
    b = nullptr;
  }
  staticInit = false;
  delete pDumpBundle;
  pDumpBundle = nullptr;
  delete pUUId;
  pUUId = nullptr;
  // Shadows made by callers have to be gone before this point, because their destructors release
  // buffers into these pools.
  for (auto& p : ppTablePool) {
    delete p;
    p = nullptr;
  }
  delete pRegPool;
  pRegPool = nullptr;
  if (pSharedMemory) {
    // Dirty lines are written back and dropped while the memory is still ours; a late write-back
    // could otherwise land in a block that already has a new owner.
    soc::CacheMaintain(soc::CacheOp::kCleanInvalidate, reinterpret_cast<uint64_t>(pSharedMemory), shareMemorySize);
    IspSharedRelease(pSharedMemory, kTagConf);
  }
  pSharedMemory = nullptr;
  shareMemorySize = 0;
  delete pPioDma;
  delete pPioDma2;
  pPioDma = pPioDma2 = nullptr;
}

// --- construction ------------------------------------------------------------

CIspHWRegConfigWendo::CIspHWRegConfigWendo(char const* name, CObject* parent, uint32_t b, uint32_t hw)
    : CIspHWRegConfig(name, parent, b, hw) {
  CommonInitialization(b, false);
}

// With light set, a shadow gets its records, semaphores and scratch memory, but no register or
// table buffers and no copy of the default image. Methods that need regSpace return early on such
// an object.
CIspHWRegConfigWendo::CIspHWRegConfigWendo(char const* name, CObject* parent, uint32_t b, uint32_t hw, bool light)
    : CIspHWRegConfig(name, parent, b, hw) {
  CommonInitialization(b, light);
}

uint64_t CIspHWRegConfigWendo::BankAddress() const { return bank == 0 ? kBank0 : bank == 1 ? kBank1 : kBankOther; }

void CIspHWRegConfigWendo::CommonInitialization(uint32_t b, bool light) {
  (void)b;
  lightFlag = light ? 1 : 0;
  writeSema = IspSemaTake();
  readSema = IspSemaTake();
  // 288 bytes cover up to 63 lost to alignment plus the two 64-byte areas. The first holds the
  // packet header and the second is handed to the engine on a read-back. Without this memory Pio
  // must refuse to run.
  scratchAllocation = static_cast<uint8_t*>(IspSharedMalloc(288, kTagConf));
  if (scratchAllocation) {
    uint64_t const first = Align(reinterpret_cast<uint64_t>(scratchAllocation), 64);
    scratch[0] = first;
    scratch[1] = first + 64;
  }
  if (isHWBank) {
    // For a bank, regSpace serves as the base for the range addresses; the registers themselves
    // are accessed through soc::Read32 and soc::Write32.
    regSpace = reinterpret_cast<uint8_t*>(BankAddress());
  } else if (!lightFlag && pRegPool) {
    regBuffer = pRegPool->Get();
    regSpace = regBuffer->payload;
  }
  uint32_t (*uuid)() = [] { return CIspUUId::instance ? CIspUUId::instance->New() : 0u; };
  sections = IspHeapArray<sSectionRecord>(sectionCount);
  for (uint32_t s = 0; s < sectionCount; ++s) {
    sSectionRecord& r = sections[s];
    r = {};
    r.id = s;
    r.uuid = uuid();
    // A lowest above the highest marks the written span as empty, which is what UpdatePartVer
    // tests for.
    r.lowest = 0xFFFFFFFF;
    r.highest = 0;
    uint64_t const base = reinterpret_cast<uint64_t>(regSpace);
    sIspSection const& sec = kSections[s];
    uint32_t previous = 0xFFFFFFFF;
    for (uint32_t k = 0; k < sec.segmentCount; ++k) {
      sIspSegment const& g = kSegments[sec.segments[k]];
      // Segments with consecutive numbers are joined into one range, including any gap between
      // them. If the range starts at 0x100 and the next segment's last register is 0x1FC, the size
      // becomes 0x1FC + 4 - 0x100 = 0x100. A record holds at most 8 ranges.
      if (r.rangeCount && sec.segments[k] == previous + 1) {
        sRange& range = r.ranges[r.rangeCount - 1];
        range.size = static_cast<uint32_t>(base + g.last + 4 - range.address);
      } else if (r.rangeCount < 8) {
        r.ranges[r.rangeCount++] = {base + g.first, g.size};
      }
      previous = sec.segments[k];
    }
    // The PIO ranges: the ranges with the exclusions cut out.
    for (uint32_t k = 0; k < r.rangeCount; ++k) {
      uint64_t a = r.ranges[k].address, end = a + r.ranges[k].size;
      // Each exclusion emits the piece before it and moves the start past it. The range
      // 0x100-0x200 with 0x40 bytes excluded at 0x140 gives 0x100 with size 0x40 and 0x180 with
      // size 0x80. The start only moves forward, so the exclusions must be listed in ascending
      // order.
      for (uint32_t e = 0; e < kPioExclusionCount && a < end; ++e) {
        uint64_t const ea = base + kPioExclusions[e].first, eend = ea + kPioExclusions[e].size;
        if (eend <= a || ea >= end) continue;
        if (ea > a && r.pioRangeCount < 8) r.pioRanges[r.pioRangeCount++] = {a, static_cast<uint32_t>(ea - a)};
        a = eend;
      }
      if (a < end && r.pioRangeCount < 8) r.pioRanges[r.pioRangeCount++] = {a, static_cast<uint32_t>(end - a)};
    }
  }
  tables = IspHeapArray<sTableRecord>(tableCount);
  for (uint32_t t = 0; t < tableCount; ++t) {
    tables[t] = {};
    tables[t].id = t;
    tables[t].uuid = uuid();
    if (!lightFlag && !isHWBank && ppTablePool[t]) {
      // A new shadow takes its own buffer even though the copy below usually swaps it for the
      // default's shared one, so a pool needs a spare buffer whenever a shadow is created.
      tables[t].buffer = ppTablePool[t]->Get();
      // The data pointer skips the 16 bytes that precede component 0.
      tables[t].data = reinterpret_cast<uint64_t>(tables[t].buffer->payload) + 16;
    }
  }
  groups = IspHeapArray<sGroupRecord>(groupCount);
  for (uint32_t g = 0; g < groupCount; ++g) groups[g] = {g, uuid()};
  if (lightFlag) return;
  // With shareAllTables set, this takes references to the default's table buffers instead of
  // copying them, result tables included. MakePrivate separates them at the first write. While the
  // first image is built the source is bank 0, and the contents come through the engine.
  if (!isHWBank && pDefaultHWRegValue)
    for (uint32_t s = 0; s < sectionCount; ++s) CopySectionFrom(pDefaultHWRegValue, s, true, true, true);
  for (uint32_t s = 0; s < sectionCount; ++s)
    for (uint32_t k = 0; k < kSectionPipeSelect[s].count; ++k) {
      uint32_t const index = kSectionPipeSelect[s].index[k];
      pipeSelectCache[index] = Word(kPipeSelect[index]);
    }
}

// Table buffers may be shared with other shadows, so they are released and not freed; the last
// holder's release returns them to the pool.
CIspHWRegConfigWendo::~CIspHWRegConfigWendo() {
  if (!isHWBank) {
    for (uint32_t t = 0; tables && t < tableCount; ++t)
      if (tables[t].buffer) tables[t].buffer->Release();
    if (regBuffer) regBuffer->Release();
  }
  IspHeapArrayFree(sections, sectionCount);
  IspHeapArrayFree(tables, tableCount);
  IspHeapArrayFree(groups, groupCount);
  IspSemaGive(writeSema);
  IspSemaGive(readSema);
  IspSharedRelease(scratchAllocation, kTagConf);
}

// --- registers ---------------------------------------------------------------

uint32_t CIspHWRegConfigWendo::Word(uint32_t offset) const {
  // An offset outside the space, or an object without registers, reads as 0. Unlike ReadRegValue,
  // this looks at the stored word and does not move a table's index.
  if (!regSpace || offset + 4 > regSpaceSize) return 0;
  if (isHWBank) return soc::Read32(BankAddress() + offset);
  return *Reg(offset);
}

// Components lie one after another with 16 bytes between them. With 256 entries the step is 1040
// bytes, so component 2 starts 2080 bytes after data. Nothing is checked here; t, k and data must
// be valid.
uint32_t* CIspHWRegConfigWendo::Component(uint32_t t, uint32_t k) const {
  return reinterpret_cast<uint32_t*>(tables[t].data + uint64_t{k} * (kTables[t].entries * 4 + 16));
}

uint32_t CIspHWRegConfigWendo::TableItem(uint32_t t, uint32_t k, uint32_t index) const {
  if (t >= tableCount || !tables[t].data || k >= kTables[t].components || index >= kTables[t].entries) return 0;
  return Component(t, k)[index];
}

// Copy on write: a buffer with other holders is replaced by one of this object's own, with a new
// uuid since the contents may now part. A sole holder keeps both buffer and uuid. Get may block
// here if the pool has run dry.
void CIspHWRegConfigWendo::MakePrivate(uint32_t t, bool keepContents) {
  sTableRecord& r = tables[t];
  if (!r.buffer || r.buffer->retain == 1) return;
  CIspBuffer* fresh = ppTablePool[t]->Get();
  std::memset(fresh->payload, 0, fresh->size);
  if (keepContents)
    std::memcpy(fresh->payload + 16, r.buffer->payload + 16, kTables[t].bytes + 16 * kTables[t].components - 16);
  r.buffer->Release();
  r.buffer = fresh;
  r.data = reinterpret_cast<uint64_t>(fresh->payload) + 16;
  r.uuid = pUUId ? pUUId->New() : r.uuid;
}

void CIspHWRegConfigWendo::WriteRegValue(uint32_t offset, uint32_t value) {
  // The offset must be word-aligned and inside the space. On a shadow the write then falls into
  // one of four cases, tried in this order: pipe select, table select register, table data
  // register, plain register.
  if (offset >= regSpaceSize || offset % 4) {
    CLogger::Print("ERR: [%s] register offset 0x%x outside the register space\n", Name(), offset);
    return;
  }
  if (isHWBank) {
    soc::Write32(BankAddress() + offset, value);
    return;
  }
  if (!regSpace) return;
  uint32_t const ps = PipeSelectIndex(offset);
  if (ps < kPipeSelectCount) {
    // The value is kept in the cache as well, because WritePipeSelToHW sends the cached one.
    pipeSelectCache[ps] = value;
    *Reg(offset) = value;
    return;
  }
  uint32_t t = TableOfAccessRegister(offset);
  if (t < tableCount) {
    // Splits the select word: 0x02010005 means index 5, auto-increment on, component 2. The word
    // is not stored in regSpace; ReadRegValue puts it together again from these fields.
    tables[t].index = value & 0xFFFF;
    tables[t].autoIncrement = value >> 16 & 1;
    tables[t].component = value >> 24;
    return;
  }
  if (offset >= 4 && (t = TableOfAccessRegister(offset - 4)) < tableCount && tables[t].data) {
    // Other shadows may share the buffer and must not see this write, so it is made private with
    // its contents kept.
    MakePrivate(t, true);
    sTableRecord& r = tables[t];
    sIspTableInfo const& info = kTables[t];
    uint32_t const index = r.index % info.entries;
    if (info.components == 1) {
      Component(t, 0)[index] = value;
    } else if (r.component == 0) {
      // Component 0 addresses all components at once, and 1 upwards a single one. A number above
      // the count stores nothing, though the index still moves.
      for (uint32_t k = 0; k < info.components; ++k) Component(t, k)[index] = value;
    } else if (r.component <= info.components) {
      Component(t, r.component - 1)[index] = value;
    }
    // The index wraps: after entry 255 of 256 the next access is to entry 0.
    r.index = (index + 1) % info.entries;
    SyncTableValueToRegSpace(t);
    return;
  }
  *Reg(offset) = value;
}

void CIspHWRegConfigWendo::ReadRegValue(uint32_t offset, uint32_t& value) {
  // Rejected reads leave 0 in value rather than the caller's old contents.
  value = 0;
  if (offset >= regSpaceSize || offset % 4) return;
  if (isHWBank) {
    value = soc::Read32(BankAddress() + offset);
    return;
  }
  if (!regSpace) return;
  uint32_t t = TableOfAccessRegister(offset);
  if (t < tableCount) {
    value = tables[t].index | tables[t].autoIncrement << 16 | tables[t].component << 24;
    return;
  }
  if (offset >= 4 && (t = TableOfAccessRegister(offset - 4)) < tableCount && tables[t].data) {
    sTableRecord& r = tables[t];
    sIspTableInfo const& info = kTables[t];
    uint32_t const index = r.index % info.entries;
    // A read can return just one component, so 0 and numbers beyond the count give the first; 3 in
    // a table of three gives k = 2.
    uint32_t const k = r.component && r.component <= info.components ? r.component - 1 : 0;
    value = Component(t, k)[index];
    // Reading a table's data register has a side effect: the next read returns the following
    // entry. Code that only inspects must save the access state, as DumpTableRegister does.
    r.index = (index + 1) % info.entries;
    return;
  }
  value = *Reg(offset);
}

bool CIspHWRegConfigWendo::IsMemConfigReg(uint32_t offset) { return TableOfAccessRegister(offset) < tableCount; }

// The result depends on the object: a bank gives the address of the table's select register, a
// shadow the memory address of component 0.
uint64_t CIspHWRegConfigWendo::GetTableBaseAddress(uint32_t t) {
  if (t >= tableCount) return 0;
  if (isHWBank) return BankAddress() + kTables[t].port;
  return tables[t].data;
}

uint32_t CIspHWRegConfigWendo::GetSectionIdFromOffset(uint32_t offset) { return SectionOfOffset(offset); }

void CIspHWRegConfigWendo::SyncTableValueToRegSpace(uint32_t t) {
  // Puts a select word for entry 0 of the first component, and that entry's value, into the raw
  // register words. A range load that covers the port then selects entry 0 and writes back the
  // value the table already has there.
  if (isHWBank || !regSpace || t >= tableCount || !tables[t].data) return;
  *Reg(kTables[t].port) = kTables[t].components == 1 ? 0x10000 : 0x1010000;
  *Reg(kTables[t].port + 4) = Component(t, 0)[0];
}

void CIspHWRegConfigWendo::SyncWholeSectionTableValueToRegSpace(uint32_t s) {
  if (s >= sectionCount) return;
  for (uint32_t k = 0; k < kSections[s].tableCount; ++k) SyncTableValueToRegSpace(kSections[s].tables[k]);
}

void CIspHWRegConfigWendo::ResetTableCfg(uint32_t s) { SyncWholeSectionTableValueToRegSpace(s); }

template <typename T>
static uint32_t AccessTableOf(CIspHWRegConfigWendo* self, uint32_t t, T* data, uint32_t count, uint32_t start,
                              uint32_t component, bool write, uint64_t bankAddress, bool hardware,
                              void (*privatise)(CIspHWRegConfigWendo*, uint32_t), uint32_t* (*comp)(
                                  CIspHWRegConfigWendo const*, uint32_t, uint32_t),
                              void (*renew)(CIspHWRegConfigWendo*, uint32_t)) {
  sIspTableInfo const& info = kTables[t];
  if (start >= info.entries) return CIspHWRegConfigWendo::kFailed;
  // With 256 entries and start 250, a request for 10 is cut to 6. The caller is not told, since
  // the result is still 0; a start outside the table fails instead.
  if (count > info.entries - start) count = info.entries - start;  // a table holds no more
  if (hardware) {
    // The port's low half is the first index; the auto-increment bit walks on from it.
    uint32_t const select = (info.components == 1 ? 0x10000 : 0x10000 | component << 24) | start;
    soc::Write32(bankAddress + info.port, select);
    for (uint32_t i = 0; i < count; ++i) {
      if (write) {
        soc::Write32(bankAddress + info.port + 4, data[i]);
      } else {
        // Narrow element types keep just the low bits of each 32-bit entry.
        data[i] = static_cast<T>(soc::Read32(bankAddress + info.port + 4));
      }
    }
    // The bank's uuid now differs from a shadow's, so the next CopyTableFrom loads the table again
    // instead of skipping it.
    if (write) renew(self, t);
    return 0;
  }
  if (!write) {
    uint32_t const k = component && component <= info.components ? component - 1 : 0;
    uint32_t const* words = comp(self, t, k) + start;
    for (uint32_t i = 0; i < count; ++i) data[i] = static_cast<T>(words[i]);
  } else {
    privatise(self, t);
    // Renewed in addition to MakePrivate, which leaves the uuid unchanged when the buffer already
    // has a single holder.
    renew(self, t);
    for (uint32_t k = 0; k < info.components; ++k) {
      bool const selected = info.components == 1 || component == 0 || component == k + 1;
      if (!selected) continue;
      uint32_t* words = comp(self, t, k) + start;
      for (uint32_t i = 0; i < count; ++i) words[i] = data[i];
    }
  }
  self->SyncTableValueToRegSpace(t);
  return 0;
}

// One body for three element widths. Each member function checks its arguments and passes lambdas
// through which the free template reaches the object's buffers and uuids.
#define CISP_ACCESS_TABLE(TYPE)                                                                                   \
  uint32_t CIspHWRegConfigWendo::AccessTable(uint32_t t, TYPE* data, uint32_t count, uint32_t start,             \
                                             uint32_t component, bool write) {                                    \
    if (t >= tableCount || !data || (!isHWBank && !tables[t].data)) return kFailed;                               \
    return AccessTableOf<TYPE>(                                                                                   \
        this, t, data, count, start, component, write, BankAddress(), isHWBank != 0,                                     \
        [](CIspHWRegConfigWendo* s, uint32_t table) { s->MakePrivate(table, true); },                             \
        [](CIspHWRegConfigWendo const* s, uint32_t table, uint32_t k) { return s->Component(table, k); },         \
        [](CIspHWRegConfigWendo* s, uint32_t table) { s->tables[table].uuid = pUUId ? pUUId->New() : 0; });        \
  }
CISP_ACCESS_TABLE(uint32_t)
CISP_ACCESS_TABLE(uint16_t)
CISP_ACCESS_TABLE(uint8_t)
#undef CISP_ACCESS_TABLE

void CIspHWRegConfigWendo::LoadRegisterSettings(uint32_t const* pairs, uint32_t bytes) {
  if (!pairs || bytes < 8) return;
  // Whole (offset, value) pairs only.
  uint32_t const words = bytes / 8 * 2;
  // Goes through WriteRegValue, so pairs that hit a table's select and data registers fill the
  // table. 20 bytes give 20 / 8 * 2 = 4 words, or two pairs, and the last 4 bytes are dropped.
  for (uint32_t i = 0; i < words; i += 2) WriteRegValue(pairs[i], pairs[i + 1]);
}

// Tracks the lowest and highest offset written in a section, both inclusive, until UpdatePartVer
// consumes them.
void CIspHWRegConfigWendo::WidenWrittenSpan(uint32_t s, uint32_t offset) {
  if (s >= sectionCount) return;
  if (offset < sections[s].lowest) sections[s].lowest = offset;
  if (offset > sections[s].highest) sections[s].highest = offset;
}

// Gives a new uuid to the groups that the written span touches, so that an unforced copy to
// another shadow does not skip them. A span of 0x100-0x140 touches a range 0x13C-0x1FC, because
// 0x13C <= 0x140 and 0x1FC >= 0x100. Groups lying between two writes are renewed too, even if they
// did not change.
void CIspHWRegConfigWendo::UpdatePartVer(uint32_t s) {
  if (s >= sectionCount) return;
  sSectionRecord& r = sections[s];
  if (r.highest < r.lowest) return;
  for (uint32_t k = 0; k < kSections[s].groupCount; ++k) {
    uint32_t const g = kSections[s].groups[k];
    if (g == kSkippedGroup) continue;
    for (uint32_t i = 0; i < kGroups[g].rangeCount; ++i) {
      sIspRange const& range = kGroups[g].ranges[i];
      if (range.first <= r.highest && range.last >= r.lowest) {
        groups[g].uuid = pUUId ? pUUId->New() : groups[g].uuid;
        break;
      }
    }
  }
  r.lowest = 0xFFFFFFFF;
  r.highest = 0;
}

// --- PIO ---------------------------------------------------------------------

void CIspHWRegConfigWendo::PIOCompleteNotify(void* shadow) {
  // Called by the engine on completion, hence the interrupt variant of the signal call. shadow is
  // the this pointer that was passed with the request.
  KS_ISRsignal(static_cast<CIspHWRegConfigWendo*>(shadow)->writeSema);
}

void CIspHWRegConfigWendo::PIOCompleteNotify2(void* shadow) {
  KS_ISRsignal(static_cast<CIspHWRegConfigWendo*>(shadow)->readSema);
}

// The packet must already be in scratch[0]. The call returns after the transfer is over, so the
// scratch area can be used again at once. Loads and read-backs wait on separate semaphores.
bool CIspHWRegConfigWendo::Pio(bool readback, uint32_t words) {
  CPIODMA* engine = pPioDma;
  if (!engine || !scratch[0]) return false;
  uint64_t const packets = CPIODMA::PioAddress(scratch[0]);
  uint32_t const result =
      readback ? engine->ReadbackPIO(packets, words, CPIODMA::PioAddress(scratch[1]), 4, this, &PIOCompleteNotify2,
                                     true, true)
               : engine->UpdatePIO(packets, words, this, &PIOCompleteNotify, true);
  if (result != 0) {
    // The engine took nothing, or stalled: no completion will come.
    CLogger::Print("ERR: [%s] the PIO engine refused the %s\n", Name(), readback ? "read-back" : "load");
    return false;
  }
  return engine->Await(readback ? readSema : writeSema, this);
}

bool CIspHWRegConfigWendo::LoadRange(uint64_t address, uint32_t offset, uint32_t size) {
  // The engine reads memory and not the cache, so the shadow's latest values are written back
  // first.
  soc::CacheMaintain(soc::CacheOp::kClean, address, size);
  // The target is the offset within this object's bank, and the size is rounded down to whole
  // words: 0x1E becomes 0x1C.
  CPIODMA::GeneratebackGenericPIO(reinterpret_cast<PIODMA_Generic_PacketHeader_u*>(scratch[0]), true, true, false,
                                  true, CPIODMA::PioAddress(address), bank * CPIODMA::kBank1 + offset, size & ~3u);
  return Pio(false, kGenericWords);
}

bool CIspHWRegConfigWendo::LoadComponent(uint32_t t, uint32_t k, CIspHWRegConfigWendo* src) {
  sIspTableInfo const& info = kTables[t];
  // The select word counts components from 1, because 0 means all of them: k = 1 gives 0x2010000.
  // The index part is 0, so the transfer begins at the first entry.
  uint32_t const select = info.components == 1 ? 0x10000 : 0x10000 | (k + 1) << 24;
  soc::Write32(BankAddress() + info.port, select);
  uint64_t const data = reinterpret_cast<uint64_t>(src->Component(t, k));
  soc::CacheMaintain(soc::CacheOp::kClean, data, uint64_t{info.entries} * 4);
  CPIODMA::GeneratebackGenericPIO(reinterpret_cast<PIODMA_Generic_PacketHeader_u*>(scratch[0]), true, false, false,
                                  true, CPIODMA::PioAddress(data), bank * CPIODMA::kBank1 + info.port + 4,
                                  info.entries * 4);
  return Pio(false, kGenericWords);
}

bool CIspHWRegConfigWendo::ReadComponent(uint32_t t, uint32_t k, CIspHWRegConfigWendo* hw) {
  sIspTableInfo const& info = kTables[t];
  uint32_t const select = info.components == 1 ? 0x10000 : 0x10000 | (k + 1) << 24;
  soc::Write32(hw->BankAddress() + info.port, select);
  uint64_t const data = reinterpret_cast<uint64_t>(Component(t, k));
  CPIODMA::GeneratebackGenericPIO(reinterpret_cast<PIODMA_Generic_PacketHeader_u*>(scratch[0]), true, false, false,
                                  true, CPIODMA::PioAddress(data), hw->bank * CPIODMA::kBank1 + info.port + 4,
                                  info.entries * 4);
  // Dirty lines must not be written back over data the engine has just stored, so they are cleaned
  // and dropped beforehand. The second invalidate discards lines fetched during the transfer,
  // which would show old values.
  soc::CacheMaintain(soc::CacheOp::kCleanInvalidate, data, uint64_t{info.entries} * 4);
  bool const ok = Pio(true, kGenericWords);
  soc::CacheMaintain(soc::CacheOp::kInvalidate, data, uint64_t{info.entries} * 4);
  return ok;
}

void CIspHWRegConfigWendo::TakeTable(CIspHWRegConfigWendo* src, uint32_t t) {
  sTableRecord& mine = tables[t];
  sTableRecord const& theirs = src->tables[t];
  // Retained before the release below: if both records hold the same buffer, the count cannot fall
  // to 0 in between.
  if (theirs.buffer) theirs.buffer->Retain();
  if (mine.buffer) mine.buffer->Release();
  // The record is copied whole, so the uuid and the access state come along with the shared
  // buffer.
  mine = theirs;
  if (regSpace && src->regSpace) {
    *Reg(kTables[t].port) = *src->Reg(kTables[t].port);
    *Reg(kTables[t].port + 4) = *src->Reg(kTables[t].port + 4);
  }
}

uint32_t CIspHWRegConfigWendo::CopyTableFrom(CIspHWRegConfig* source, uint32_t t, bool force, bool) {
  auto* src = static_cast<CIspHWRegConfigWendo*>(source);
  if (!src || t >= tableCount) return kFailed;
  uint32_t result = 0;
  if (!isHWBank && !src->isHWBank) {
    if (force || tables[t].uuid != src->tables[t].uuid) TakeTable(src, t);
  } else if (!isHWBank && src->isHWBank) {
    if (!tables[t].data) return kFailed;
    // The old contents need not be kept, as the components are read in full from the bank.
    MakePrivate(t, false);
    tables[t].uuid = pUUId ? pUUId->New() : tables[t].uuid;
    for (uint32_t k = 0; k < kTables[t].components; ++k)
      if (!ReadComponent(t, k, src)) result = kFailed;
  } else if (isHWBank && !src->isHWBank) {
    // Equal uuids mean the bank already holds this version, which saves the transfer.
    if (!force && tables[t].uuid == src->tables[t].uuid) return 0;
    if (!src->tables[t].data) return kFailed;
    for (uint32_t k = 0; k < kTables[t].components; ++k)
      if (!LoadComponent(t, k, src)) result = kFailed;
    // The uuid is taken over only after all components went through, so a failed load is tried
    // again on the next copy.
    if (result == 0) tables[t].uuid = src->tables[t].uuid;
  }
  SyncTableValueToRegSpace(t);
  return result;
}

// The two sides decide the method: shadow to shadow copies memory and shares tables, bank to
// shadow reads registers, and shadow to bank goes through the engine. Bank to bank does nothing
// and returns 0. A failed transfer does not stop the rest; it just makes the final result kFailed.
uint32_t CIspHWRegConfigWendo::CopySectionFrom(CIspHWRegConfig* source, uint32_t s, bool last, bool shareAllTables,
                                               bool force) {
  auto* src = static_cast<CIspHWRegConfigWendo*>(source);
  if (!src || s >= sectionCount) return kFailed;
  if (s == kFaceDetectorSection && FaceDetectorAbsent()) return 0;
  sIspSection const& sec = kSections[s];
  uint32_t result = 0;
  if (!isHWBank && !src->isHWBank) {
    if (!regSpace || !src->regSpace) return kFailed;
    for (uint32_t k = 0; k < sec.groupCount; ++k) {
      uint32_t const g = sec.groups[k];
      if (g == kSkippedGroup) continue;
      // Groups with equal uuids are taken as identical and not copied, so code that changes
      // registers has to renew the uuids, for instance through WidenWrittenSpan and UpdatePartVer.
      if (force || groups[g].uuid != src->groups[g].uuid)
        for (uint32_t i = 0; i < kGroups[g].rangeCount; ++i)
          std::memcpy(regSpace + kGroups[g].ranges[i].first, src->regSpace + kGroups[g].ranges[i].first,
                      kGroups[g].ranges[i].size);
      groups[g].uuid = src->groups[g].uuid;
    }
    sections[s].lowest = 0xFFFFFFFF;
    for (uint32_t k = 0; k < sec.tableCount; ++k) {
      uint32_t const t = sec.tables[k];
      if (tables[t].buffer == src->tables[t].buffer) continue;
      // Result tables are shared only on request; otherwise this shadow keeps the results it has.
      if (IsResultTable(t) && !shareAllTables) continue;
      TakeTable(src, t);
    }
  } else if (!isHWBank && src->isHWBank) {
    if (!regSpace) return kFailed;
    for (uint32_t k = 0; k < sec.groupCount; ++k) {
      uint32_t const g = sec.groups[k];
      if (g == kSkippedGroup) continue;
      if (!force && groups[g].uuid == src->groups[g].uuid) continue;
      for (uint32_t i = 0; i < kGroups[g].rangeCount; ++i) {
        sIspRange const& r = kGroups[g].ranges[i];
        for (uint32_t o = r.first; o + 4 <= r.first + r.size; o += 4) *Reg(o) = soc::Read32(src->BankAddress() + o);
      }
    }
    for (uint32_t k = 0; k < sec.tableCount; ++k)
      if (CopyTableFrom(src, sec.tables[k], force, last && k + 1 == sec.tableCount) != 0) result = kFailed;
  } else if (isHWBank && !src->isHWBank) {
    if (!src->regSpace) return kFailed;
    // Must come before the loads below, since it settles the port words that the ranges may carry
    // to the hardware.
    src->SyncWholeSectionTableValueToRegSpace(s);
    uint64_t const base = reinterpret_cast<uint64_t>(src->regSpace);
    sSectionRecord const& r = src->sections[s];
    // Registers are loaded without a uuid check, whatever force says; the saving in this direction
    // comes from tables whose uuid matches. Range addresses are absolute, so the base is
    // subtracted to get the register offset.
    for (uint32_t k = 0; k < r.pioRangeCount; ++k)
      if (r.pioRanges[k].size >= 4 &&
          !LoadRange(r.pioRanges[k].address, static_cast<uint32_t>(r.pioRanges[k].address - base), r.pioRanges[k].size))
        result = kFailed;
    for (uint32_t k = 0; k < sec.tableCount; ++k) {
      uint32_t const t = sec.tables[k];
      if (IsResultTable(t)) continue;
      if (CopyTableFrom(src, t, false, last) != 0) result = kFailed;
    }
    // Returns ahead of the pipe-select copy at the end: the bank's cache stays as it is, and
    // WritePipeSelToHW sends those registers separately.
    return result;
  } else {
    return 0;
  }
  for (uint32_t k = 0; k < kSectionPipeSelect[s].count; ++k) {
    uint32_t const index = kSectionPipeSelect[s].index[k];
    pipeSelectCache[index] = src->pipeSelectCache[index];
  }
  return result;
}

// Restores a section of a shadow from the default image, leaving volatile segments as they are.
// Banks and the default image itself are refused.
void CIspHWRegConfigWendo::ResetSection(uint32_t s) {
  auto* image = static_cast<CIspHWRegConfigWendo*>(pDefaultHWRegValue);
  if (s >= sectionCount || isHWBank || !regSpace || !image || image->isHWBank || image == this) return;
  sIspSection const& sec = kSections[s];
  for (uint32_t k = 0; k < sec.segmentCount; ++k) {
    sIspSegment const& g = kSegments[sec.segments[k]];
    if (!g.isVolatile) std::memcpy(regSpace + g.first, image->regSpace + g.first, g.size);
  }
  for (uint32_t k = 0; k < sec.tableCount; ++k) {
    uint32_t const t = sec.tables[k];
    // A table that still shares the default's buffer already has the default contents.
    if (!tables[t].data || tables[t].buffer == image->tables[t].buffer) continue;
    MakePrivate(t, true);
    std::memcpy(reinterpret_cast<void*>(tables[t].data), reinterpret_cast<void*>(image->tables[t].data),
                kTables[t].bytes + 16 * kTables[t].components - 16);
  }
}

// New uuids match no shadow, so the next copy to a powered-off bank loads the section's tables
// instead of trusting what was there before.
void CIspHWRegConfigWendo::PowerOffSection(uint32_t s) {
  if (s >= sectionCount) return;
  sections[s].uuid = pUUId ? pUUId->New() : sections[s].uuid;
  for (uint32_t k = 0; k < kSections[s].tableCount; ++k) {
    uint32_t const t = kSections[s].tables[k];
    tables[t].uuid = pUUId ? pUUId->New() : tables[t].uuid;
  }
}

void CIspHWRegConfigWendo::PowerOnSection(uint32_t s) { CLogger::Print("Section %d is Powered On now\n", s); }

void CIspHWRegConfigWendo::WritePipeSelToHW(uint32_t s, uint32_t b) {
  if (s >= sectionCount || b > 1 || !pHWBank[b]) return;
  sIspSectionPipeSelect const& p = kSectionPipeSelect[s];
  // The values come from this object's cache, while the write goes through the bank object and so
  // straight to the hardware.
  for (uint32_t k = 0; k < p.count; ++k) pHWBank[b]->WriteRegValue(kPipeSelect[p.index[k]], pipeSelectCache[p.index[k]]);
}

// Brings back what the hardware produced for section s: its result register groups, its result
// tables and, for three sections, two extra registers. With no bank object to read from it returns
// 0 and changes nothing.
uint32_t CIspHWRegConfigWendo::ReadResultFromHW(uint32_t s, uint32_t b) {
  if (s >= sectionCount || b > 1 || isHWBank || !regSpace) return kFailed;
  auto* hw = static_cast<CIspHWRegConfigWendo*>(pHWBank[b]);
  if (!hw || !hw->isHWBank) return 0;
  uint32_t result = 0;
  sIspSectionResults const& results = kSectionResults[s];
  for (uint32_t k = 0; k < results.count; ++k) {
    sIspResultGroup const& g = kResultGroups[results.groups[k]];
    for (uint32_t i = 0; i < g.rangeCount; ++i)
      for (uint32_t o = g.ranges[i].first; o + 4 <= g.ranges[i].first + g.ranges[i].size; o += 4)
        *Reg(o) = soc::Read32(hw->BankAddress() + o);
  }
  for (uint32_t k = 0; k < kSections[s].tableCount; ++k) {
    uint32_t const t = kSections[s].tables[k];
    if (IsResultTable(t) && CopyTableFrom(hw, t, true, true) != 0) result = kFailed;
  }
  static constexpr uint32_t kExtra[3][2] = {{0x7C914, 0x7C96C}, {0x7C7A4, 0x7C7FC}, {0x7CA2C, 0x7CA84}};
  // Sections 25 to 27 use rows 0 to 2; section 26, for example, reads 0x7C7A4 and 0x7C7FC.
  if (s >= 25 && s <= 27)
    for (uint32_t o : kExtra[s - 25]) *Reg(o) = soc::Read32(hw->BankAddress() + o);
  return result;
}

void CIspHWRegConfigWendo::HWCriticalPathCopy(CIspHWRegConfigWendo* src, uint32_t s) {
  if (!src || s >= sectionCount || !src->regSpace || src->isHWBank || (!isHWBank && !regSpace)) return;
  uint64_t const base = reinterpret_cast<uint64_t>(src->regSpace);
  sSectionRecord const& r = src->sections[s];
  for (uint32_t k = 0; k < r.rangeCount; ++k) {
    uint64_t const first = r.ranges[k].address - base, end = first + r.ranges[k].size;
    // The range has to contain the whole block, and end is exclusive: 0x400-0x800 qualifies, while
    // a range starting at 0x600 does not. If no range of the section contains it, nothing is
    // copied.
    if (first > 0x5EC || end < 0x634) continue;
    // The 18 registers 0x5EC-0x630, into a shadow or the live bank.
    for (uint32_t o = 0x5EC; o <= 0x630; o += 4) {
      if (isHWBank) {
        soc::Write32(BankAddress() + o, *src->Reg(o));
      } else {
        *Reg(o) = *src->Reg(o);
      }
    }
    return;
  }
}

// Writes the table to out as a packet stream and returns its length in bytes. Each component
// becomes a select packet followed by data packets. On failure both the result and packets are 0,
// and out is untouched.
uint32_t CIspHWRegConfigWendo::GenTablePIOCfg(uint32_t t, uint32_t& packets, void* out, uint32_t capacity) {
  packets = 0;
  if (t >= tableCount || !out || !tables[t].data) return 0;
  sIspTableInfo const& info = kTables[t];
  // The table's ports must be reachable by a classic header, and the whole
  // stream must fit.
  uint32_t const need = info.components * (8 + info.entries * 4 + 4 * ((info.entries + 4095) / 4096));
  // need counts, per component, a header and select word (8 bytes), the entries, and a header for
  // each run of up to 4096 words. Three components of 256 entries take 3 * (8 + 1024 + 4) = 3108
  // bytes.
  if (info.port + 4 >= CPIODMA::kClassicOffsetLimit || need > capacity) {
    CLogger::Print("ERR: [%s] table %u: %u bytes of packets do not fit (%u) or its port is out of reach\n", Name(), t,
                   need, capacity);
    return 0;
  }
  auto* w = static_cast<uint32_t*>(out);
  uint32_t n = 0;
  for (uint32_t k = 0; k < info.components; ++k) {
    PIODMA_PacketHeader_u h;
    CPIODMA::GeneratebackPIO(ePioDmaBank0, 1, info.port, false, false, h);
    w[n++] = h.word;
    w[n++] = info.components == 1 ? 0x10000 : (k + 1) << 24 | 0x10000;
    ++packets;
    uint32_t const* words = Component(t, k);
    for (uint32_t done = 0; done < info.entries;) {
      // One packet carries at most 4096 words, so 5000 entries are split into 4096 and 904.
      uint32_t const run = info.entries - done < 4096 ? info.entries - done : 4096;
      CPIODMA::GeneratebackPIO(ePioDmaBank0, run, info.port + 4, false, false, h);
      w[n++] = h.word;
      std::memcpy(w + n, words + done, run * 4);
      n += run;
      done += run;
      ++packets;
    }
  }
  return n * 4;
}

// Builds one stream for a section, registers first and tables after them. capacity is in bytes,
// and the space left shrinks as parts are added. Works on shadows only, because the values come
// from regSpace.
uint32_t CIspHWRegConfigWendo::GenSectionPIOCfg(uint32_t s, uint32_t& packets, void* out, uint32_t capacity) {
  packets = 0;
  if (s >= sectionCount || !out || !regSpace || isHWBank) return 0;
  auto* w = static_cast<uint32_t*>(out);
  uint32_t bytes = 0;
  sIspSection const& sec = kSections[s];
  for (uint32_t k = 0; k < sec.groupCount; ++k) {
    uint32_t const g = sec.groups[k];
    if (g == kSkippedGroup) continue;
    for (uint32_t i = 0; i < kGroups[g].rangeCount; ++i) {
      sIspRange const& r = kGroups[g].ranges[i];
      uint32_t const count = r.size / 4;
      uint32_t const n = CPIODMA::GenPIOOneWrite(w + bytes / 4, (capacity - bytes) / 4, Reg(r.first), count,
                                                 CPIODMA::kRegisterBase + r.first);
      // A range shorter than one word has a count of 0 and is no error. For others, 0 words back
      // means failure, and the stream built so far is given up.
      if (count && !n) {
        CLogger::Print("ERR: [%s] section %u: range 0x%x+0x%x does not fit or is out of a classic header's reach\n",
                       Name(), s, r.first, r.size);
        packets = 0;
        return 0;
      }
      bytes += n * 4;
      // Rounds up to packets of 4096 words: 5000 words count as 9095 / 4096 = 2.
      packets += (count + 4095) / 4096;
    }
  }
  for (uint32_t k = 0; k < sec.tableCount; ++k) {
    uint32_t n = 0;
    uint32_t const b = GenTablePIOCfg(sec.tables[k], n, reinterpret_cast<uint8_t*>(out) + bytes, capacity - bytes);
    bytes += b;
    packets += n;
  }
  return bytes;
}

// Sends a ready-made stream and waits for its completion. A shadow, an empty stream or a missing
// engine gives 0 without a transfer; kFailed means the engine refused or the wait failed.
uint32_t CIspHWRegConfigWendo::WriteRegisterFromPIOPackets(uint32_t* packets, uint32_t words, uint32_t, uint32_t) {
  if (!isHWBank || !words || !packets || !pPioDma) return 0;
  if (pPioDma->UpdatePIO(CPIODMA::PioAddress(reinterpret_cast<uint64_t>(packets)), words, this, &PIOCompleteNotify,
                         true) != 0) {
    CLogger::Print("ERR: [%s] the PIO engine refused the packets\n", Name());
    return kFailed;
  }
  return pPioDma->Await(writeSema, this) ? 0 : kFailed;
}

uint32_t CIspHWRegConfigWendo::CmpSegmentFrom(CIspHWRegConfig* o, uint32_t segment) {
  auto* other = static_cast<CIspHWRegConfigWendo*>(o);
  // A missing or hardware side cannot be compared in memory and counts as equal here, whereas
  // CmpSectionFrom gives 0 for it.
  if (!other || isHWBank || other->isHWBank) return 1;
  if (segment >= kSegmentCount || !regSpace || !other->regSpace) return 0;
  sIspSegment const& g = kSegments[segment];
  uint32_t same = 1;
  for (uint32_t a = g.first; a <= g.last; a += 4)
    if (*Reg(a) != *other->Reg(a)) {
      same = 0;
      // The walk goes on after a difference; the delay gives other tasks a turn.
      KS_delay(0, 1);
    }
  return same;
}

// --- dumps -------------------------------------------------------------------

void CIspHWRegConfigWendo::DumpTableRegister(uint32_t t) {
  if (t >= tableCount) return;
  sIspTableInfo const& info = kTables[t];
  uint32_t index = 0, autoIncrement = 0, component = 0;
  // The select write and the data reads below change this state, so it is kept aside and put back
  // after the walk.
  if (tables) {
    index = tables[t].index;
    autoIncrement = tables[t].autoIncrement;
    component = tables[t].component;
  }
  uint32_t const saved = RegValue(info.port);
  WriteRegValue(info.port, 0x10000);  // item 0 of the first component, auto-increment
  for (uint32_t i = 0; i < info.entries && i < kWalkReads; ++i) {
    uint32_t value = 0;
    ReadRegValue(info.port + 4, value);
    KS_delay(0, 2);
  }
  // The walk leaves the table where its user had it.
  WriteRegValue(info.port, saved);
  if (tables) {
    tables[t].index = index;
    tables[t].autoIncrement = autoIncrement;
    tables[t].component = component;
  }
}

void CIspHWRegConfigWendo::DumpSectionRegister(uint32_t s) {
  if (s >= sectionCount) return;
  sIspSection const& section = kSections[s];
  // One budget of kWalkReads covers the section's registers; once it is used up the tables are not
  // walked either.
  uint32_t reads = 0;
  for (uint32_t g = 0; g < section.segmentCount && reads < kWalkReads; ++g) {
    sIspSegment const& segment = kSegments[section.segments[g]];
    for (uint32_t offset = segment.first; offset <= segment.last && reads < kWalkReads; offset += 4) {
      // A table's data register is read by the table walk, which keeps the
      // table's access state.
      if (TableOfAccessRegister(offset - 4) < kTableCount) continue;
      uint32_t value = 0;
      ReadRegValue(offset, value);
      ++reads;
      KS_delay(0, 2);
    }
  }
  if (reads >= kWalkReads) return;
  for (uint32_t k = 0; k < section.tableCount; ++k) DumpTableRegister(section.tables[k]);
}

void CIspHWRegConfigWendo::DumpConfig(CBundle* bundle) {
  // Without a bundle from the caller, the one made by Init is used.
  if (!bundle) bundle = pDumpBundle;
  if (!bundle || !bundle->Usable()) return;
  uint32_t const directory = bundle->CreateDir("WendoConfig", 11, 0);
  if (directory == CBundle::kNone) return;
  uint32_t const bankFile = bundle->CreateFile("Bank", 4, kBankDumpBytes, directory, 0);
  if (bankFile != CBundle::kNone) {
    if (regSpace && !isHWBank) {
      // A shadow's registers lie in ordinary memory and go out in one write. A bank is read word
      // by word through Word, in chunks of 64 words or 256 bytes.
      bundle->WriteFile(bankFile, kBankDumpBytes, regSpace, 0, 0);
    } else {
      uint32_t chunk[64];
      for (uint32_t at = 0; at < kBankDumpBytes; at += sizeof chunk) {
        for (uint32_t k = 0; k < 64; ++k) chunk[k] = Word(at + 4 * k);
        bundle->WriteFile(bankFile, sizeof chunk, chunk, at, 0);
      }
    }
  }
  for (uint32_t t = 0; t < tableCount; ++t) {
    sIspTableInfo const& info = kTables[t];
    char name[16];
    int const length = snprintf(name, sizeof name, "Table_%d", static_cast<int>(t));
    uint32_t const componentBytes = info.entries * 4;
    uint32_t const file = bundle->CreateFile(name, static_cast<uint32_t>(length), componentBytes * info.components,
                                             directory, 0);
    if (file == CBundle::kNone) continue;
    // Components are written without the 16-byte gaps, so with 256 entries component 2 starts at
    // 2048 in the file. A table without data in memory still gets its file and tags.
    if (tables && tables[t].data)
      for (uint32_t k = 0; k < info.components; ++k)
        bundle->WriteFile(file, componentBytes, Component(t, k), k * componentBytes, 0);
    uint32_t const tags[5] = {t, info.components, info.entries, info.port, info.result};
    for (uint32_t k = 0; k < 5; ++k) bundle->SetTag(file, k, tags[k]);
  }
  bundle->FlushAll();
}

uint32_t CIspHWRegConfigWendo::CmpTableFrom(CIspHWRegConfig* o, uint32_t t) {
  auto* other = static_cast<CIspHWRegConfigWendo*>(o);
  // A table without data on either side counts as different.
  if (!other || t >= tableCount || !tables[t].data || !other->tables[t].data) return 0;
  uint32_t same = 1;
  for (uint32_t k = 0; k < kTables[t].components; ++k)
    for (uint32_t i = 0; i < kTables[t].entries; ++i)
      if (Component(t, k)[i] != other->Component(t, k)[i]) {
        same = 0;
        KS_delay(0, 1);
      }
  return same;
}

uint32_t CIspHWRegConfigWendo::CmpSectionFrom(CIspHWRegConfig* o, uint32_t s, bool all) {
  auto* other = static_cast<CIspHWRegConfigWendo*>(o);
  if (!other || isHWBank || other->isHWBank || s >= sectionCount) return 0;
  uint32_t same = 1;
  for (uint32_t k = 0; k < kSections[s].segmentCount; ++k) {
    uint32_t const g = kSections[s].segments[k];
    // Volatile segments are compared only when all is set, since they may differ without a change
    // of settings.
    if (kSegments[g].isVolatile && !all) continue;
    if (!CmpSegmentFrom(other, g)) same = 0;
  }
  for (uint32_t k = 0; k < kSections[s].tableCount; ++k)
    if (!CmpTableFrom(other, kSections[s].tables[k])) same = 0;
  return same;
}

// Tests the bank's tables by writing and reading them, which destroys their contents; result
// tables are left out. The first round checks that entries hold a pattern. The second writes one
// value too many to find tables longer than their description says. Returns the number of reports
// printed.
uint32_t CIspHWRegConfigWendo::CheckTableInfo() {
  if (!isHWBank) return 0;
  uint64_t const b = BankAddress();
  uint32_t reports = 0;
  for (uint32_t t = 0; t < tableCount; ++t) {
    sIspTableInfo const& info = kTables[t];
    if (info.result) continue;
    auto select = [&](uint32_t k) { soc::Write32(b + info.port, info.components == 1 ? 0x10000 : (k + 1) << 24 | 0x10000); };
    // For i = 17 this gives 289 & 0xFF = 33. An odd square leaves 1 when divided by 8 and 0xA5
    // leaves 5, so the pattern can never equal the 0xA5 marker.
    auto pattern = [](uint32_t i) { return (i * i) & 0xFF; };
    for (uint32_t k = 0; k < info.components; ++k) {
      select(k);
      for (uint32_t i = 0; i < info.entries; ++i) soc::Write32(b + info.port + 4, pattern(i));
    }
    for (uint32_t k = 0; k < info.components; ++k) {
      select(k);
      for (uint32_t i = 0; i < info.entries; ++i) {
        uint32_t const v = soc::Read32(b + info.port + 4);
        if (v != pattern(i)) {
          CLogger::Print("table %d comp %d item %d (0x%x 0x%x)\n", t, k, i, v, pattern(i));
          ++reports;
          KS_delay(0, 2);
        }
      }
    }
    for (uint32_t k = 0; k < info.components; ++k) {
      select(k);
      for (uint32_t i = 0; i < info.entries; ++i) soc::Write32(b + info.port + 4, pattern(i));
      // One write past the last entry. Where the marker turns up shows what the port did: on item
      // 0 the index wrapped, on the last item it stayed there.
      soc::Write32(b + info.port + 4, 0xA5);
    }
    for (uint32_t k = 0; k < info.components; ++k) {
      select(k);
      bool note = soc::Read32(b + info.port + 4) != 0xA5;
      for (uint32_t i = 1; i < info.entries; ++i) {
        uint32_t const v = soc::Read32(b + info.port + 4);
        if (i + 1 == info.entries && v == 0xA5) {
          note = false;
          continue;
        }
        if (v != pattern(i)) {
          CLogger::Print("table %d comp %d item %d (0x%x 0x%x)\n", t, k, i, v, pattern(i));
          ++reports;
          KS_delay(0, 2);
        }
      }
      // The marker was on neither the first nor the last item, so one more read is made; finding
      // it there means an entry exists beyond info.entries.
      if (note && soc::Read32(b + info.port + 4) == 0xA5) {
        CLogger::Print("Extra : table %d Comp %d item %d (0x%x 0x%x)\n", t, k, info.entries, 0xA5, 0xA5);
        ++reports;
        KS_delay(0, 2);
      }
    }
  }
  return reports;
}
