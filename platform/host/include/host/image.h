// What a firmware image is to the image process that runs it.
//
// Each image runs in its own Linux process (or, in tests, on a thread of the
// test process) behind an ImageServer, which owns the memory arena and the
// mailbox the host talks through, and serves the host link. The image says
// how its memory is laid out, where its boot parameters are, and how its
// core starts and stops. It builds its own bus (soc::Bus): the arena's
// memory, the mailbox and its other device models at their addresses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/frame.h"
#include "soc/arena.h"
#include "soc/mailbox128.h"

namespace host {

// How long the link waits for a core that makes no progress (its
// progress count stands still) to settle or to reach a step's target
// before it goes on: a firmware that never waits for an interrupt does
// not hold up the link. A core that works is waited for however long a
// loaded machine takes: a clock moved on past a working core would cut
// short the frames and time-outs of the step, so that what the image did
// in it followed the machine's speed. Long enough that a core busy with
// one large frame settles first; twice it stays inside the host's
// patience for a request.
inline constexpr std::chrono::milliseconds kStepPatience{4000};

// The ring of host requests of a version-2 link (docs/host-link.md), as
// the image's core sees it: work is waiting while produced() differs from
// consumed(); Drain takes what may be taken now (messages into the
// mailbox, doorbells to the image) in the link's one order with the
// frames. An image whose core takes the ring at its delivery points hands
// it to the core (host::AttachHostRing).
class HostRing {
 public:
  virtual const std::atomic<uint32_t>& produced() const = 0;
  virtual const std::atomic<uint32_t>& consumed() const = 0;
  // Whether the entry of index `index` has been written, by its own stamp
  // (its cache line alone, not produced()'s); for a ring closed as corrupt,
  // by produced(). A consumer watches consumed()'s entry this way, and
  // looks at produced() before it sleeps (a host that moves the tail
  // without stamping is seen there).
  virtual bool Written(uint32_t index) const = 0;
  // The ring's doorbell word and sleeping flag: a core that counts itself
  // in the flag sleeps on the word, which the host rings when it pushes.
  virtual std::atomic<uint32_t>& doorbell() = 0;
  virtual std::atomic<uint32_t>& sleeping() = 0;
  // The processor the host last pushed from, + 1 (0: not said): a core
  // that runs there sleeps at once rather than spin for the host.
  virtual const std::atomic<uint32_t>& producer_cpu() const = 0;
  // Called on the core's thread: takes what may be taken now (one entry
  // that takes effect, when `one`). kBusy when it could not look because
  // another thread is taking from the ring at that moment; that thread
  // calls the waker once it is done.
  enum class Took { kNothing, kEntry, kBusy };
  virtual Took DrainFromCore(bool one) = 0;
  // wake(argument) runs after another thread took from the ring, or (on
  // the host's clock, where only the core takes from it) when entries
  // came; null removes it (and returns once no call of it runs).
  virtual void SetWaker(void (*wake)(void*), void* argument) = 0;

 protected:
  ~HostRing() = default;
};

class ImagePlatform {
 public:
  virtual soc::Arena& arena() = 0;
  // The host's mailbox: messages the host sends arrive in its inbox, and
  // what the core writes to its outbox goes to the host. The image attaches
  // it to its bus at its own address and wires its interrupt outputs.
  virtual soc::Mailbox128& mailbox() = 0;

  // Tells the host the core's state changed on its own (a fatal fault halts
  // it); starts and stops that the host asked for are reported already.
  virtual void ReportCoreState(CoreState state, std::string_view reason) = 0;
  // True when the host moves the image's clock alone (the image was
  // started with --host-clock): a core starts with its clock held, and
  // only ADVANCE_CLOCK moves it.
  virtual bool host_clock() const = 0;
  // A line of the platform's own output (not the image's syslog).
  virtual void Console(std::string_view text) = 0;
  // Rings one of the host's doorbells (an interrupt towards the host).
  virtual void RingHostDoorbell(uint32_t doorbell) = 0;
  // The ring of host requests, once a host chose link version 2; null on
  // a version-1 link.
  virtual HostRing* host_ring() { return nullptr; }

 protected:
  ~ImagePlatform() = default;
};

class Image {
 public:
  virtual ~Image() = default;

  virtual std::string name() const = 0;
  virtual std::vector<soc::ArenaRegion> MemoryLayout() const = 0;
  // The boot-parameter records the host may patch before it starts the
  // core (u32 tag, u32 size, value; packed), or nothing.
  virtual std::span<uint8_t> BootParameters() { return {}; }

  // Called once, before the host link is served.
  virtual void Attach(ImagePlatform& platform) = 0;
  // Starts the core at the image's entry; *why says what went wrong.
  virtual LinkStatus Start(std::string* why) = 0;
  // Stops the core; returns once it no longer runs.
  virtual void Stop() = 0;
  // The host rang one of the image's doorbells.
  virtual LinkStatus RingDoorbell(uint32_t doorbell) {
    (void)doorbell;
    return LinkStatus::kNotSupported;
  }
  // The host reads or writes one of the 32-bit registers the image shares
  // with it (the host's side of the register: no firmware side effect).
  virtual LinkStatus ReadRegister(uint64_t address, uint32_t* value) {
    (void)address;
    (void)value;
    return LinkStatus::kNotSupported;
  }
  virtual LinkStatus WriteRegister(uint64_t address, uint32_t value) {
    (void)address;
    (void)value;
    return LinkStatus::kNotSupported;
  }
  // After a register write the image took: a firmware loop that polls the
  // register (and sleeps while nothing changes) looks again.
  virtual void HostWrote() {}
  // Returns once the image has done what it can do without the host: its
  // core waits for an interrupt with nothing due (or has stopped, and the
  // host has been told). On the host's clock the link's thread calls it
  // before it serves each request, so that a request finds the image in a
  // state that does not depend on how fast the host sent it.
  virtual void Settle() {}
  // The host moves the image's virtual clock on by `ticks` of its counter;
  // *now is the counter afterwards.
  virtual LinkStatus AdvanceClock(uint64_t ticks, uint64_t* now) {
    (void)ticks;
    (void)now;
    return LinkStatus::kNotSupported;
  }
  // The same step on the host's clock, taken by the core itself (a clock
  // step on the ring), called on the core's thread where it takes the
  // ring: returns at once, and done(argument, counter) runs on the core's
  // thread once the core has settled at the target. kOk when the step is
  // under way; any other status as AdvanceClock gives it (nothing moved).
  using ClockStepDone = void (*)(void* argument, uint64_t counter);
  virtual LinkStatus BeginClockStep(uint64_t ticks, ClockStepDone done, void* argument) {
    (void)ticks;
    (void)done;
    (void)argument;
    return LinkStatus::kNotSupported;
  }
  // Ends the step under way, if any, from another thread (its core does
  // not settle, or has stopped): the clock goes to the target directly
  // and done runs here.
  virtual void FinishClockStep() {}
  // The core's progress count (simcore::Core::progress), 0 without a
  // core: a step is ended from outside only once this has stood still for
  // kStepPatience, never while the core works towards it, however slowly
  // a loaded machine runs it.
  virtual uint64_t CoreProgress() { return 0; }
};

}  // namespace host
