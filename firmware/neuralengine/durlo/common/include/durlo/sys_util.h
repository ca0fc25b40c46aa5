// Utilities the whole image shares: the time-base functions every time
// stamp goes through, the chip identification, a named-point time profiler
// and a per-node duration accumulator.
#pragma once

#include <cstdint>

#include "durlo/port.h"

constexpr uint64_t kNuvoChipIdRegister = 0x281840000ull;

enum eChipId : uint32_t { kChipId9 = 9, kChipId10 = 10, kChipId11 = 11, kChipId12 = 12 };
enum eChipRevision : uint32_t { kChipRev0 = 0, kChipRev1 = 1 };
enum eNuvoVersionID : uint32_t { kNuvoVersionInvalid = 0xFFFFFFFF };

uint32_t IspTimestampFrequency();  // MHz
uint64_t IspTimeCodeGet();
uint32_t ClockToMicroSecondConvert(uint32_t ticks);

// An unknown chip family or version is reported and stops the image; on a
// port whose stop returns the result is the invalid value 0xFFFFFFFF.
eChipRevision ChipRevGet();
eChipId ChipIDGet();
eNuvoVersionID NuvoVersionGet();

class CTimeProfiler : public DurloHeapObject {
 public:
  static CTimeProfiler* instance;  // this image never creates one
  struct Entry {
    char name[32];
    uint32_t time;
  };
  // `entries` holds `capacity` entries, kept by the caller.
  CTimeProfiler(Entry* entries, int capacity);
  ~CTimeProfiler();
  void ProfilingBegin();
  void ProfilingEnd();
  void Profiling(char const* name);
  void Profiling(char const* name, uint32_t time);
  void Show(int (*out)(char const*, ...)) const;
  uint32_t StartIndex() const { return startIndex_; }
  uint32_t WriteIndex() const { return writeIndex_; }

 private:
  void* mutex_;
  uint32_t startTime_ = 0, endTime_ = 0;
  Entry* entries_;
  uint32_t writeIndex_ = 0, startIndex_ = 0;
  int capacity_;
  uint32_t active_ = 0;
};

class CProfileUtility : public DurloHeapObject {
 public:
  static constexpr uint32_t kMaxNodeNum = 20;
  struct Node {
    uint64_t start;
    uint64_t unused;
    uint64_t ticks;
    uint32_t count;
    uint8_t flags;  // bit 0 running, bit 1 used
  };
  CProfileUtility(char const** names, uint32_t numNodes);
  ~CProfileUtility();
  // A node number outside the node array is refused with -1.
  int startNode(uint32_t node);
  int stopNode(uint32_t node);
  Node const& node(uint32_t i) const { return nodes_[i]; }
  int current() const { return current_; }
  // The caller's node names (its array, not a copy) and their count.
  char const* const* names() const { return names_; }
  uint32_t nodeCount() const { return numNodes_; }

 private:
  void* mutex_;
  char const** names_;
  Node nodes_[kMaxNodeNum] = {};
  int current_ = -1;
  uint32_t numNodes_;
};
