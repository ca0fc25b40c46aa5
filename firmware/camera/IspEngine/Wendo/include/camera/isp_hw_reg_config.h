// The ISP register shadow: a memory image of the 512 KiB register space and
// the 128 memory tables that block drivers, operations and flows write a
// job into; the engine then loads the job's sections into one of the two
// hardware register banks with PIO DMA and reads the results back after the
// job.
//
// Three kinds of object share the class: the two hardware-bank objects
// "DefaultWendoHWBank0/1" (their register space is the live bank), the
// default image "DefaultWendoHWRegValue" (reset values with the tunable
// defaults applied; every job shadow starts as a copy of it) and the job
// shadows (a register buffer from the register pool, one buffer per table
// from the table's pool, shared copy-on-write by retain count).
//
// Versions instead of dirty flags: sections, groups and tables carry uuids
// from the single counter CIspUUId; a shadow-to-shadow copy moves only the
// groups whose uuid differs; a table load into a bank is skipped when the
// bank already holds that table's uuid.
#pragma once

#include <cstdint>
#include <new>

#include "bsp/heap.h"
#include "camera/isp_register_map.h"
#include "camera/pio_dma.h"
#include "rtxc/rtxc.h"
#include "yomble/containers.h"
#include "yomble/object.h"

class CBundle;

// The uuid counter "IspWendoUUId": the first uuid is 0, none is reused.
class CIspUUId : public CObject {
 public:
  CIspUUId(char const* name, CObject* parent);
  ~CIspUUId() override;
  uint32_t New();
  static CIspUUId* instance;

 private:
  uint32_t counter = 0;
  RESOURCE lock = 0;
};

// A pool of `count` elements of `size` bytes rounded up to a multiple of
// `align`, laid out one after the other from the aligned start of one
// zeroed block and handed out oldest free first (in address order at the
// start); Get gives null when none is free, Return fails when the pool is
// full or the pointer is none of its elements.
class CPoolSecured : public CPool {
 public:
  CPoolSecured(uint32_t count, uint32_t size, uint32_t align);
  // The element's position in the block, or 0xFFFFFFFF for a pointer that
  // is none of the pool's elements.
  uint32_t Index(void const* element) const;

 private:
  uintptr_t block = 0;
  uint32_t count;
};

class CIspBufferPool;

// A buffer of a pool, shared by retain count.
struct CIspBuffer {
  uint8_t* payload;
  uint32_t size;
  uint32_t retain;
  CIspBufferPool* pool;
  void Retain() { ++retain; }
  void Release();
};

// A pool of `count` buffers of `size` bytes (64-aligned) carved from memory
// the caller gives, under a name ("IspWendoRegPool", "IspWendoTablePool_005",
// cut at 31 characters). Get waits until a buffer is free.
class CIspBufferPool {
 public:
  static uint64_t MemoryFor(uint32_t count, uint32_t size);
  CIspBufferPool(uint8_t* memory, uint32_t count, uint32_t size, char const* name);
  ~CIspBufferPool();
  CIspBuffer* Get();
  CIspBuffer* TryGet();
  void Put(CIspBuffer* buffer);
  uint32_t Free() const { return freeCount; }
  uint32_t size() const { return bufferSize; }
  char const* Name() const { return name; }

 private:
  char name[32] = {};
  CIspBuffer* buffers;
  CIspBuffer** freeList;
  uint32_t count, bufferSize, freeCount;
  SEMA returned = 0;
  bool waiting = false;
};

// A semaphore from the pool with its signal, and back.
SEMA IspSemaTake();
void IspSemaGive(SEMA sema);

// Shared memory for the engine's pools ('CONF', 'FDCO'): the host's shared
// memory in the image; tests install their own block.
using IspSharedAlloc = void* (*)(uint64_t bytes, uint32_t tag);
using IspSharedFree = void (*)(void* memory, uint32_t tag);
void IspSetSharedMemory(IspSharedAlloc alloc, IspSharedFree free);
void* IspSharedMalloc(uint64_t bytes, uint32_t tag);
void IspSharedRelease(void* memory, uint32_t tag);

// Arrays an engine object keeps for its life, on the system's heap where
// the objects themselves are (each element value-initialised).
template <typename T>
T* IspHeapArray(uint64_t count) {
  T* array = static_cast<T*>(_yombleMalloc(sizeof(T) * (count ? count : 1)));
  for (uint64_t k = 0; array && k < count; ++k) new (array + k) T();
  return array;
}
template <typename T>
void IspHeapArrayFree(T* array, uint64_t count) {
  if (!array) return;
  for (uint64_t k = 0; k < count; ++k) array[k].~T();
  _yombleFree(array);
}

class CIspHWRegConfig : public CObject {
 public:
  CIspHWRegConfig(char const* name, CObject* parent, uint32_t bank, uint32_t hardwareBank)
      : CObject(name, parent), isHWBank(hardwareBank), bank(bank) {}
  ~CIspHWRegConfig() override = default;

  virtual void SyncTableValueToRegSpace(uint32_t table) = 0;
  virtual void SyncWholeSectionTableValueToRegSpace(uint32_t section) = 0;
  virtual uint64_t GetTableBaseAddress(uint32_t table) = 0;
  virtual uint32_t GetSectionIdFromOffset(uint32_t offset) = 0;
  virtual uint32_t CopySectionFrom(CIspHWRegConfig* src, uint32_t section, bool last, bool shareAllTables,
                                   bool force) = 0;
  virtual uint32_t CopyTableFrom(CIspHWRegConfig* src, uint32_t table, bool force, bool last) = 0;
  virtual uint32_t AccessTable(uint32_t table, uint32_t* data, uint32_t count, uint32_t start, uint32_t component,
                               bool write) = 0;
  virtual uint32_t AccessTable(uint32_t table, uint16_t* data, uint32_t count, uint32_t start,
                               uint32_t component, bool write) = 0;
  virtual uint32_t AccessTable(uint32_t table, uint8_t* data, uint32_t count, uint32_t start, uint32_t component,
                               bool write) = 0;
  virtual void WriteRegValue(uint32_t offset, uint32_t value) = 0;
  virtual void ReadRegValue(uint32_t offset, uint32_t& value) = 0;
  virtual bool IsMemConfigReg(uint32_t offset) = 0;
  virtual uint32_t VerifyRegValue(uint32_t offset, uint32_t value);
  virtual void UpdatePartVer(uint32_t section) = 0;
  virtual void LoadRegisterSettings(uint32_t const* pairs, uint32_t bytes) = 0;
  virtual void ResetSection(uint32_t section) = 0;
  virtual void ResetTableCfg(uint32_t section) = 0;
  virtual void WritePipeSelToHW(uint32_t section, uint32_t bank) = 0;
  virtual void DumpSectionRegister(uint32_t section) = 0;
  virtual void DumpTableRegister(uint32_t table) = 0;
  virtual void Unnamed() {}
  virtual uint32_t CmpTableFrom(CIspHWRegConfig* other, uint32_t table) = 0;
  virtual uint32_t CmpSegmentFrom(CIspHWRegConfig* other, uint32_t segment) = 0;
  virtual uint32_t CmpSectionFrom(CIspHWRegConfig* other, uint32_t section, bool all) = 0;
  virtual void DumpConfig(CBundle* bundle) { (void)bundle; }
  virtual uint32_t CheckTableInfo() { return 0; }
  virtual uint32_t WriteRegisterFromPIOPackets(uint32_t* packets, uint32_t words, uint32_t, uint32_t) {
    (void)packets;
    (void)words;
    return 0;
  }
  virtual void ReadAllResultFromHW(uint32_t bank, void* context) {
    (void)bank;
    (void)context;
  }
  virtual void PowerOffSection(uint32_t section) = 0;
  virtual void PowerOnSection(uint32_t section) = 0;
  virtual uint32_t GenTablePIOCfg(uint32_t table, uint32_t& packets, void* out, uint32_t capacity) = 0;
  virtual uint32_t GenSectionPIOCfg(uint32_t section, uint32_t& packets, void* out, uint32_t capacity) = 0;

  // The value at `offset` as ReadRegValue gives it.
  uint32_t RegValue(uint32_t offset) {
    uint32_t value = 0;
    ReadRegValue(offset, value);
    return value;
  }
  bool hardwareBank() const { return isHWBank != 0; }
  uint32_t bankNumber() const { return bank; }

  static CIspHWRegConfig* pHWBank[2];
  static CIspHWRegConfig* pDefaultHWRegValue;

 protected:
  uint32_t isHWBank;
  uint32_t bank;
};

class CIspHWRegConfigWendo : public CIspHWRegConfig {
 public:
  static constexpr uint32_t kTagConf = 0x434F4E46;  // 'CONF'
  static constexpr uint32_t kFailed = 0xFFFFFFFF;

  struct sRange {
    uint64_t address;
    uint32_t size;
  };
  struct sSectionRecord {
    uint32_t id, uuid, lowest, highest;
    uint8_t rangeCount;
    sRange ranges[8];
    uint8_t pioRangeCount;
    sRange pioRanges[8];
  };
  struct sTableRecord {
    uint32_t id;
    uint64_t data;  // payload + 16
    CIspBuffer* buffer;
    uint32_t index, autoIncrement, component, uuid;
  };
  struct sGroupRecord {
    uint32_t id, uuid;
  };

  CIspHWRegConfigWendo(char const* name, CObject* parent, uint32_t bank, uint32_t hardwareBank);
  CIspHWRegConfigWendo(char const* name, CObject* parent, uint32_t bank, uint32_t hardwareBank, bool light);
  ~CIspHWRegConfigWendo() override;

  void SyncTableValueToRegSpace(uint32_t table) override;
  void SyncWholeSectionTableValueToRegSpace(uint32_t section) override;
  uint64_t GetTableBaseAddress(uint32_t table) override;
  uint32_t GetSectionIdFromOffset(uint32_t offset) override;
  uint32_t CopySectionFrom(CIspHWRegConfig* src, uint32_t section, bool last, bool shareAllTables,
                           bool force) override;
  uint32_t CopyTableFrom(CIspHWRegConfig* src, uint32_t table, bool force, bool last) override;
  uint32_t AccessTable(uint32_t table, uint32_t* data, uint32_t count, uint32_t start, uint32_t component,
                       bool write) override;
  uint32_t AccessTable(uint32_t table, uint16_t* data, uint32_t count, uint32_t start, uint32_t component,
                       bool write) override;
  uint32_t AccessTable(uint32_t table, uint8_t* data, uint32_t count, uint32_t start, uint32_t component,
                       bool write) override;
  void WriteRegValue(uint32_t offset, uint32_t value) override;
  void ReadRegValue(uint32_t offset, uint32_t& value) override;
  bool IsMemConfigReg(uint32_t offset) override;
  void UpdatePartVer(uint32_t section) override;
  void LoadRegisterSettings(uint32_t const* pairs, uint32_t bytes) override;
  void ResetSection(uint32_t section) override;
  void ResetTableCfg(uint32_t section) override;
  void WritePipeSelToHW(uint32_t section, uint32_t bank) override;
  // Debug walks: the first twenty registers of a section (then its tables
  // when it has fewer) or items of a table through ReadRegValue, two ticks
  // after each read; nothing is printed and the table's access state is
  // left as it was.
  void DumpSectionRegister(uint32_t section) override;
  void DumpTableRegister(uint32_t table) override;
  // Directory "WendoConfig": file "Bank" (the register space's first
  // 0x10000 bytes) and a file "Table_%d" per table (its components one
  // after the other, tags: id, components, entries, access register,
  // result flag); null dumps into the static bundle "Config". A file the
  // bundle has no room for is left out.
  void DumpConfig(CBundle* bundle) override;
  uint32_t CmpTableFrom(CIspHWRegConfig* other, uint32_t table) override;
  uint32_t CmpSegmentFrom(CIspHWRegConfig* other, uint32_t segment) override;
  uint32_t CmpSectionFrom(CIspHWRegConfig* other, uint32_t section, bool all) override;
  uint32_t CheckTableInfo() override;
  uint32_t WriteRegisterFromPIOPackets(uint32_t* packets, uint32_t words, uint32_t, uint32_t) override;
  void PowerOffSection(uint32_t section) override;
  void PowerOnSection(uint32_t section) override;
  uint32_t GenTablePIOCfg(uint32_t table, uint32_t& packets, void* out, uint32_t capacity) override;
  uint32_t GenSectionPIOCfg(uint32_t section, uint32_t& packets, void* out, uint32_t capacity) override;

  uint32_t ReadResultFromHW(uint32_t section, uint32_t bank);
  // An ISP operation (a light shadow) writes its own registers into a bank;
  // other shadows do nothing here.
  virtual uint32_t WriteRegisterFromPIO(uint32_t bank) {
    (void)bank;
    return 0;
  }
  bool light() const { return lightFlag != 0; }
  void HWCriticalPathCopy(CIspHWRegConfigWendo* src, uint32_t section);
  // Block drivers that write the register space directly widen the span of
  // the section they write.
  void WidenWrittenSpan(uint32_t section, uint32_t offset);

  static void PIOCompleteNotify(void* shadow);
  static void PIOCompleteNotify2(void* shadow);
  // Once, before any shadow: the engines, the uuid counter, the pools of
  // `tableBuffers` buffers per table and `registerBuffers` register
  // buffers, the banks and the default image. False when the shared memory
  // is refused.
  static bool Init(uint32_t tableBuffers, uint32_t registerBuffers);
  static void Destroy();

  // State the engine and the tests look at.
  uint8_t* registerSpace() const { return regSpace; }
  sSectionRecord const& section(uint32_t s) const { return sections[s]; }
  sTableRecord const& table(uint32_t t) const { return tables[t]; }
  sGroupRecord const& group(uint32_t g) const { return groups[g]; }
  uint32_t pipeSelect(uint32_t index) const { return pipeSelectCache[index]; }
  // A pipe-select entry of this shadow (the algorithm control routes a
  // job's blocks through them); an index past the table is ignored.
  void PipeSelSet(uint32_t index, uint32_t value) { SetPipeSelect(index, value); }
  // Words at `offset` of the register space (a hardware bank reads the bank).
  uint32_t Word(uint32_t offset) const;
  // An item of a table (component from 0).
  uint32_t TableItem(uint32_t table, uint32_t component, uint32_t index) const;

  static CPIODMA* pPioDma;
  static CPIODMA* pPioDma2;
  static CIspUUId* pUUId;
  static CIspBufferPool* ppTablePool[isp_map::kTableCount];
  static CIspBufferPool* pRegPool;
  static uint8_t* pSharedMemory;
  static uint64_t shareMemorySize;
  static bool staticInit;
  static CBundle* pDumpBundle;
  static constexpr uint32_t kBankDumpBytes = 0x10000;
  static constexpr uint32_t kWalkReads = 20;

 protected:
  void SetPipeSelect(uint32_t index, uint32_t value) {
    if (index < isp_map::kPipeSelectCount) pipeSelectCache[index] = value;
  }
  SEMA writeSemaphore() const { return writeSema; }

 private:
  void CommonInitialization(uint32_t bankNumber, bool light);
  uint64_t BankAddress() const;
  bool ShadowIsLive() const { return isHWBank != 0; }
  uint32_t* Reg(uint32_t offset) const { return reinterpret_cast<uint32_t*>(regSpace + offset); }
  uint32_t* Component(uint32_t table, uint32_t k) const;
  void MakePrivate(uint32_t table, bool keepContents);
  void TakeTable(CIspHWRegConfigWendo* src, uint32_t table);
  bool LoadRange(uint64_t address, uint32_t offset, uint32_t size);
  bool LoadComponent(uint32_t table, uint32_t k, CIspHWRegConfigWendo* src);
  bool ReadComponent(uint32_t table, uint32_t k, CIspHWRegConfigWendo* bankObject);
  bool Pio(bool readback, uint32_t words);
  bool IsResultTable(uint32_t table) const { return isp_map::kTables[table].result != 0; }

  uint8_t* regSpace = nullptr;
  uint32_t regSpaceSize = isp_map::kRegisterSpace;
  sSectionRecord* sections = nullptr;
  sTableRecord* tables = nullptr;
  sGroupRecord* groups = nullptr;
  uint32_t sectionCount = isp_map::kSectionCount, groupCount = isp_map::kGroupCount;
  uint32_t tableCount = isp_map::kTableCount;
  SEMA writeSema = 0, readSema = 0;
  uint8_t lightFlag = 0;
  CIspBuffer* regBuffer = nullptr;
  uint32_t pipeSelectCache[isp_map::kPipeSelectCount] = {};
  uint64_t scratch[2] = {};  // two 64-byte blocks, bit 32 set (cleared for the engine)
  uint8_t* scratchAllocation = nullptr;
};
