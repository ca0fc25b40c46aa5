// What the channel layer needs of the kernel and the board: mappings of
// host memory and device windows, endpoint 6 (its outbox and its receive
// queue), the main semaphore, interrupts, the time base, cache
// maintenance, trace events and the fatal stop. The image implements it on
// Nimbra; tests implement it on the simulated bus directly.
#pragma once

#include <cstdint>

namespace bexlor {

class Port {
 public:
  using InterruptHandler = void (*)(void* context);

  // A pointer-sized address through which the image reaches
  // [physical, physical + size) as normal memory; false when it cannot.
  virtual bool MapMemory(uint64_t physical, uint64_t size, uint64_t* address) = 0;
  virtual void Unmap(uint64_t address) = 0;
  // Device registers at a physical window.
  virtual bool MapDevice(uint64_t physical, uint64_t size, uint64_t* address) = 0;
  virtual bool OutboxFull() = 0;
  // Sends on endpoint 6, waiting for room for ever.
  virtual void Send(uint64_t payload) = 0;
  // Takes one endpoint 6 message without waiting; false when none waits.
  virtual bool Receive(uint64_t* payload) = 0;
  // Waits on the main semaphore; with `outbox_full` also for room in the
  // outbox (its space interrupt unmasked first).
  virtual void Sleep(bool outbox_full) = 0;
  // Signals the main semaphore; callable from interrupt handlers.
  virtual void Wake() = 0;
  // Interrupt controller lines (the shim blocks' error, time-out and
  // trigger lines).
  virtual void AttachInterrupt(uint32_t number, InterruptHandler handler, void* context) = 0;
  virtual void EnableInterrupt(uint32_t number) = 0;
  // Masks the processor's interrupts; returns what RestoreInterrupts needs
  // to put them back as they were (masks nest).
  virtual uint32_t MaskInterrupts() = 0;
  virtual void RestoreInterrupts(uint32_t previous) = 0;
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

// The processor's interrupts masked for the scope: what the main thread
// shares with the shim interrupt (the in-flight and done rings, a shim's
// registers and flags) is touched only under it.
class InterruptMask {
 public:
  explicit InterruptMask(Port& port) : port_(port), previous_(port.MaskInterrupts()) {}
  ~InterruptMask() { port_.RestoreInterrupts(previous_); }
  InterruptMask(const InterruptMask&) = delete;
  InterruptMask& operator=(const InterruptMask&) = delete;

 private:
  Port& port_;
  const uint32_t previous_;
};

}  // namespace bexlor
