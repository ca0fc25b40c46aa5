// What the GPU control firmware needs of the kernel and the board: fixed
// mappings of host memory into its two windows, device windows for the
// host regions, the init-data message, GPU register access at the GPU
// register window, the doorbell on endpoint 6, thread posts, the image's
// locks, the time base, cache maintenance and the fatal stop. The image
// implements it on Nimbra; unit tests on plain memory.
#pragma once

#include <cstdint>

namespace gfx {

// Threads that own an event word.
enum class Thread : uint8_t { kBackground, kRecovery, kInterrupt, kPower, kSampler };

// The two semaphores between the power thread and the OS power
// callback: the GPU powered off (the callback waits for it before a deep
// sleep) and the coprocessor woken again (the power thread waits for it
// when the callback was waiting).
enum class Semaphore : uint8_t { kPowerOffDone, kPowerOnResume };

// The firmware's locks.
enum class Lock : uint8_t { kInterrupt, kSampling, kEventRing, kCounter, kEntry, kReady, kRow };

class Port {
 public:
  // One firmware mapping window: [base, base + size).
  struct Window {
    uint64_t base;
    uint64_t size;
  };
  // The two windows host memory may be mapped in, and the base of the
  // twelve 8 MB GPU windows (its hardware value is 0xFFFFFFFF94000000; a
  // build whose address space cannot hold it gives an alias).
  virtual Window HostWindow(int which) = 0;
  virtual uint64_t GpuWindowBase() = 0;
  // Writes page-table entries for [va, va + bytes) to pa with an OS
  // attribute value (0x11b cacheable, 0x41b or 0x21b device); attributes 0
  // unmaps. Returns 0 or the kernel's status.
  virtual uint32_t MapFixed(uint64_t va, uint64_t pa, uint64_t bytes, uint32_t attributes) = 0;
  // A VA the kernel allocates for device registers at [pa, pa + size); 0
  // when it cannot.
  virtual uint64_t MapDeviceRegion(uint64_t pa, uint64_t size) = 0;
  // Copies `bytes` of host memory at `pa` (registered as a remote memory
  // client for the copy and released again); returns 0 or the status.
  virtual uint32_t CopyRemote(uint64_t pa, uint64_t size, void* out, uint64_t bytes) = 0;
  // Waits for the endpoint 6 message; false on a receive error.
  virtual bool ReceiveInit(uint64_t* message) = 0;

  // GPU registers: offsets in the GPU register window (host region 3).
  virtual uint32_t Read32(uint64_t offset) = 0;
  virtual uint64_t Read64(uint64_t offset) = 0;
  virtual void Write32(uint64_t offset, uint32_t value) = 0;
  virtual void Write64(uint64_t offset, uint64_t value) = 0;
  // Words of the other host regions (region 0, 10...) at their mapped VA.
  virtual uint32_t ReadDevice32(uint64_t va) = 0;
  virtual void WriteDevice32(uint64_t va, uint32_t value) = 0;

  // The endpoint 6 doorbell 0x0042000000000000, sent without waiting.
  virtual void Doorbell() = 0;
  // ORs bits into a thread's event word and wakes it.
  virtual void Post(Thread thread, uint32_t bits) = 0;
  // The printing context of the caller: 0 interrupt, 1 background or
  // unknown, 2 sampler, 3 power, 4 recovery, 5 exception level.
  virtual uint32_t Context() = 0;
  // Thread locks: Take returns 0 when taken; with `try_only` (a caller
  // with interrupts masked) it never blocks and returns non-zero when
  // another owner holds the lock.
  virtual uint32_t Take(Lock lock, bool try_only) = 0;
  virtual void Give(Lock lock) = 0;
  virtual bool InterruptsMasked() = 0;
  virtual uint64_t Now() = 0;  // 24 MHz timebase ticks
  // Lets `ticks` pass (a bounded register or ring wait).
  virtual void Wait(uint64_t ticks) = 0;
  virtual void CleanInvalidate(uint64_t va, uint64_t bytes) = 0;
  // Drops the data cache's lines over [va, va + bytes) without writing
  // them back (host memory just mapped: what the host wrote is read).
  virtual void Invalidate(uint64_t va, uint64_t bytes) = 0;
  virtual void CleanInvalidateAll() = 0;
  virtual void Barrier() = 0;
  // Interrupt lines 0x10000 (GPU events) and 0x10004 (controller alarm).
  virtual void EnableLine(uint32_t line, bool on) = 0;
  // Endpoint 7 held back (its messages queued by the kernel) or let
  // through again; TakeHeldInt hands out a queued message, false when
  // none is left.
  virtual void HoldInts(bool hold) = 0;
  virtual bool TakeHeldInt(uint64_t* message) = 0;
  // The power thread's one-shot timers by code (0x200 keep-awake, 0x80
  // power-off delay, 0x100 dithering, 0x40 controller): on expiry the
  // code goes to TimerEventPost.
  virtual void ArmPowerTimer(uint32_t code, uint64_t delay_us) = 0;
  virtual void CancelPowerTimer(uint32_t code) = 0;
  // The OS keep-awake count: a reference taken or given back.
  virtual void KeepAwake(bool take) = 0;
  // Registers the firmware's OS power callback (OsPowerCallback).
  virtual void RegisterOsPower() = 0;
  // A thread's event bits not yet taken; ClearEvents drops them.
  virtual uint32_t Pending(Thread thread) = 0;
  virtual void ClearEvents(Thread thread) = 0;
  // The progress-check timer (periodic, microseconds), armed at power-up.
  virtual void ArmProgressTimer(uint64_t period_us) = 0;
  virtual void CancelProgressTimer() = 0;
  // Signals a semaphore: true when that woke a waiter (a signal nobody
  // took stays pending). WaitOn blocks until it is signalled; TakeSignal
  // drops a pending signal, true when there was one.
  virtual bool Signal(Semaphore s) = 0;
  virtual void WaitOn(Semaphore s) = 0;
  virtual bool TakeSignal(Semaphore s) = 0;
  // Raises a service thread to priority 62 (a full reset, or the sampler
  // leaving its loop).
  virtual void RaisePriority(Thread thread) = 0;
  // Stops the image with the text. On the target it does not return; the
  // callers return at once anyway, so a test's port may.
  virtual void Stop(const char* text) = 0;

 protected:
  ~Port() = default;
};

}  // namespace gfx
