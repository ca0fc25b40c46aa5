// Wiring of shared-memory ranges on request. With page wiring on, the
// shared window starts unmapped and each range is mapped (both its uncached
// view and its cached alias) while at least one user has it wired; the
// logger counts references per region. With it off (the camera image) the
// window is mapped once at boot and requests are only logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/object.h"

extern "C" {
struct _sMemInfo {
  uint32_t memoryKind;  // 1: shared memory; 0 and 2 cannot be wired
  uint32_t cacheMode;   // 0 uncached, 1 cached
};
constexpr int kWireRefused = 99;

void _yombleMMUInit(bool pageWiring);
unsigned long _yombleMMUGetPageSize(void);
unsigned long _yombleMMUGetCacheLineSize(void);
int _yombleMMUWire(uint64_t virtualAddress, uint64_t physicalAddress, uint64_t size, _sMemInfo const* info);
int _yombleMMUUnwire(uint64_t virtualAddress, uint64_t size, _sMemInfo const* info);
}

enum eLogOperation : uint32_t { eWIRED = 0, eUNWIRED = 1, eF_WIRING = 2, eF_UNWIRING = 3 };

class CMMULogger {
 public:
  static constexpr size_t kCapacity = 2048;
  // Result bits of LogEnter.
  static constexpr uint64_t kExact = 1;       // exact match (wire) / last reference gone (unwire)
  static constexpr uint64_t kInside = 2;      // inside a wired region
  static constexpr uint64_t kContains = 4;    // the request contains a wired range
  static constexpr uint64_t kFirstShared = 0x10;
  static constexpr uint64_t kLastShared = 0x20;
  static constexpr uint64_t kPartial = 0x8000;
  // Wiring-class bits.
  static constexpr unsigned long kClassQuiet = 1;
  static constexpr unsigned long kClassTopLevel = 2;

  struct sEntry {
    uint32_t operation;
    uint64_t virtualAddress;
    uint64_t physicalAddress;
    uint64_t length;
    uint64_t refCount;
    uint64_t parent;
    uint64_t children;
    uint64_t line;
    uint8_t quiet;
  };

  CMMULogger(bool tracking, unsigned long pageSize);
  ~CMMULogger();
  CMMULogger(CMMULogger const&) = delete;
  CMMULogger& operator=(CMMULogger const&) = delete;
  // In the framework heap, as every framework object.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  uint64_t LogEnter(eLogOperation op, uint64_t va, uint64_t pa, uint64_t length, unsigned long wiringClass,
                    unsigned long line);
  uint64_t BaseRegionLength(uint64_t address) const;
  void MmuLog(bool all, tOutputter print) const;
  void CountFailure(eLogOperation op) { counters[op == eWIRED ? eF_WIRING : eF_UNWIRING]++; }
  sEntry const* Entry(size_t i) const { return i < kCapacity && entries ? &entries[i] : nullptr; }
  size_t Used() const { return used; }

 private:
  uint64_t LogSearchWired(uint64_t va, uint64_t length, unsigned long wiringClass, size_t* exact, size_t* parent,
                          size_t* firstFree);
  uint64_t LogSearchUnwired(uint64_t va, uint64_t length, unsigned long wiringClass, size_t* exact);
  bool Live(size_t i) const { return entries[i].refCount != 0; }
  size_t NewEntry(size_t firstFree);
  void Table() const;

  bool tracking;
  unsigned long pageSize;
  sEntry* entries;
  size_t nextPosition = 0;
  size_t used = 0;
  size_t counters[4] = {};
};

class CMMU : public CObject {
 public:
  static constexpr unsigned long wiringPageSize = 16384;
  static constexpr unsigned long wiringPageMask = 16383;
  static constexpr unsigned long cacheLineSize = 64;

  CMMU(char const* name, CObject* parent, bool pageWiring, bool loggerTracking);
  ~CMMU() override;

  void InitLogger();
  // The shared window requests must lie in, and the end of the image's data
  // (ranges below it need no wiring).
  void WindowSet(uint64_t sharedBase, uint64_t sharedSize, uint64_t imageEnd);
  int WireShared(void const* address, unsigned long size, unsigned long wiringClass, unsigned long line, bool force);
  int UnwireShared(void const* address, unsigned long size, unsigned long wiringClass, unsigned long line);
  uint64_t BaseRegionLength(void const* address) const;
  CMMULogger* GetLoggerInstance() const { return logger; }
  bool IfDMASanityCheckEnabled() const { return false; }
  bool PageWiring() const { return pageWiring; }
  bool LoggerEnabled() const { return loggerTracking; }
  using CObject::Info;
  int Info() const override;

  static CMMU* instance;

 private:
  // 0: no wiring needed; 1: go on; otherwise the result to return.
  int Check(uint64_t address, uint64_t size) const;
  RESOURCE WiringLock();
  void Range(uint64_t address, uint64_t size, uint64_t r, uint64_t* start, uint64_t* length) const;
  int Apply(bool wire, uint64_t start, uint64_t length);

  CMMULogger* logger = nullptr;
  bool pageWiring;
  bool loggerTracking;
  RESOURCE wiringLock = 0;
  uint64_t sharedBase = 0;
  uint64_t sharedSize = 0;
  uint64_t imageEnd = 0;
};
