// What the accelerator image's services need of the framework port they run
// on: recursive mutexes from the resource pool, memory shared with the host
// under a four-character tag, and the stop that follows an assertion
// report. The image's start-up installs the port's functions; a unit test
// installs its own. A function left null means: no such resource (a mutex
// or shared block is not had, a stop only reports).
#pragma once

#include <cstddef>
#include <cstdint>

struct DurloPort {
  void* (*mutexAcquire)();
  void (*mutexTake)(void* mutex);  // recursive for the owner
  void (*mutexGive)(void* mutex);
  void (*mutexReturn)(void* mutex);
  void* (*sharedMalloc)(size_t size, uint32_t tag, char const* source, int line);
  void (*sharedFree)(void* block);
  // The address the host sees for a block of shared memory.
  uint64_t (*hostAddress)(void const* block);
  // The framework interrupt manager's mask and unmask of a line.
  void (*irqMask)(uint32_t line);
  void (*irqUnmask)(uint32_t line);
  // Maps a device window and returns its virtual address (0: refused).
  uint64_t (*mapDevice)(uint64_t physical, uint64_t size);
  // Called after an assertion report; on the target it does not return.
  void (*stop)(char const* source, int line, char const* text);
  // Cleans the data cache over a range to the point of coherency, so that
  // the accelerator reads what the firmware wrote there.
  void (*cacheClean)(void const* address, size_t length);
};

DurloPort& durloPort();

// Reports a failed condition through the framework's assertion line
// ("ASSERT: ", source, line, text) and stops. Returns the condition, so
// that code written for a port whose stop returns (a unit test) leaves the
// failed path at once: if (!DURLO_CHECK(c, src, line)) return ...;
bool DurloCheck(bool condition, char const* source, int line, char const* text);
#define DURLO_CHECK(cond, source, line) DurloCheck(static_cast<bool>(cond), (source), (line), #cond)

// A recursive mutex of the port, taken for a scope; nothing without one.
class DurloLocked {
 public:
  explicit DurloLocked(void* mutex) : mutex_(mutex) {
    if (mutex_ != nullptr && durloPort().mutexTake != nullptr) durloPort().mutexTake(mutex_);
  }
  ~DurloLocked() {
    if (mutex_ != nullptr && durloPort().mutexGive != nullptr) durloPort().mutexGive(mutex_);
  }
  DurloLocked(DurloLocked const&) = delete;
  DurloLocked& operator=(DurloLocked const&) = delete;

 private:
  void* mutex_;
};

void* DurloMutexAcquire();
void DurloMutexReturn(void*& mutex);
void* DurloSharedMalloc(size_t size, uint32_t tag, char const* source, int line);
void DurloSharedFree(void* block);
uint64_t DurloHostAddress(void const* block);
// The port's cache clean over a range; nothing without one.
void DurloCacheClean(void const* address, size_t length);
// The address the firmware reaches the device register at `physical`
// through: mapped once per window (the physical address without a port's
// mapping), 0 when the window cannot be mapped.
uint64_t DurloDeviceAddress(uint64_t physical, uint64_t windowSize);

// Objects of the image that are not framework objects still live in the
// framework heap (the image's heap), as on the target.
struct DurloHeapObject {
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;
};

// Four-character tags, the first character in the most significant byte.
constexpr uint32_t DurloTag(char const (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
