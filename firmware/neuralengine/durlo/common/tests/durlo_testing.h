// A world for the accelerator services' unit tests: the time base and the
// chip-id block on a bus, a port whose shared memory is a test arena with
// host addresses from 0x0100_0000, mutexes that count their nesting, and a
// stop that records what stopped and returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "durlo/port.h"
#include "soc/bus.h"
#include "soc_neural/neural_misc.h"

namespace durlo::testing {

class World {
 public:
  World();
  ~World();

  soc::Bus bus;
  soc::neural::TimeBase timebase;
  soc::neural::ChipId chip;
  soc::neural::RegisterBlock registers;
  soc::neural::StartRegister start;

  // Every stop since the last clear, as "text" lines.
  std::vector<std::string> stops;
  uint64_t sharedAllocated() const { return sharedLive_; }
  uint32_t lastTag = 0;
  bool refuseShared = false;  // the next shared allocations fail
  bool refuseMutex = false;
  int mutexesOut = 0;
  static World* current;

  // Host address of a block and back.
  uint64_t HostOf(void const* p) const;
  void* At(uint64_t host) const;

 private:
  static void* MutexAcquire();
  static void MutexTake(void*);
  static void MutexGive(void*);
  static void MutexReturn(void*);
  static void* SharedMalloc(size_t, uint32_t, char const*, int);
  static void SharedFree(void*);
  static uint64_t HostAddress(void const*);
  static void Stop(char const*, int, char const*);

  std::vector<uint8_t> arena_;
  size_t next_ = 0;
  uint64_t sharedLive_ = 0;
  DurloPort saved_;
};

constexpr uint64_t kSharedBase = 0x01000000;

}  // namespace durlo::testing
