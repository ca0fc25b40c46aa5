// What the channel layer needs of the kernel and the board: mappings of
// host memory and device windows, the outbox of endpoint 6, the time base,
// cache maintenance, trace events and the fatal stop. The image implements
// it on Nimbra; tests implement it on the simulated bus directly.
#pragma once

#include <cstdint>

namespace bexlor {

class Port {
 public:
  // A pointer-sized address through which the image reaches
  // [physical, physical + size) as normal memory; false when it cannot.
  virtual bool MapMemory(uint64_t physical, uint64_t size, uint64_t* address) = 0;
  virtual void Unmap(uint64_t address) = 0;
  // Device registers at a physical window.
  virtual bool MapDevice(uint64_t physical, uint64_t size, uint64_t* address) = 0;
  virtual bool OutboxFull() = 0;
  // Sends on endpoint 6, waiting for room for ever.
  virtual void Send(uint64_t payload) = 0;
  virtual uint64_t Now() = 0;  // timebase ticks
  virtual void Clean(uint64_t address, uint64_t length) = 0;
  virtual void CleanInvalidate(uint64_t address, uint64_t length) = 0;
  virtual void Invalidate(uint64_t address, uint64_t length) = 0;
  virtual void Trace(uint32_t code, uint64_t arg) = 0;
  // Stops the image with the text. On the target it does not return; the
  // callers return at once anyway, so a test's port may.
  virtual void Stop(const char* text) = 0;

 protected:
  ~Port() = default;
};

}  // namespace bexlor
