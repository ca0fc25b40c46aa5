// An image whose firmware runs on a simulated core (simcore::Core).
//
// CoreImage does the wiring every such image needs: register accesses are
// delivery points of the core; an access the bus refuses becomes a data
// abort on the core (the image's exception entry decides, and without one
// the core stops); interrupt outputs of the device models drive the core's
// lines; a core that stops on its own (a fatal fault, a halt) is reported
// to the host as halted, with the core's words for why.
//
// Each start runs a fresh core from the image's boot entry: memory in the
// arena keeps what it holds, as a core's RAM does across a reset. Lines
// raised while no core runs are pending on the next.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "host/image.h"
#include "simcore/core.h"
#include "soc/bus.h"
#include "soc/interrupt.h"

namespace host {

// ADVANCE_CLOCK on a simulated core (the core of the present or last run,
// or null): the virtual clock moves to now + ticks, a running core taking
// the step while it idles; a core in real-time mode follows the host's
// clock and refuses.
// A step that would run the counter past 2^64 - 1 is refused
// (BAD_ARGUMENT).
LinkStatus AdvanceCoreClock(simcore::Core* core, uint64_t ticks, uint64_t* now);
// Image::BeginClockStep and FinishClockStep for the same core (both
// refuse as AdvanceCoreClock does).
LinkStatus BeginCoreClockStep(simcore::Core* core, uint64_t ticks, Image::ClockStepDone done, void* argument);
void FinishCoreClockStep(simcore::Core* core);
// Image::CoreProgress for a simulated core (or null: 0).
uint64_t CoreProgressOf(simcore::Core* core);
// Image::Settle for a simulated core (or null) and the thread that reports
// its stop to the host.
void SettleCore(simcore::Core* core, std::thread& watcher);
// Hands a version-2 link's ring of host requests (when the host chose
// one) to a core that is about to run, so that it takes the ring's entries
// at its delivery points and counts waiting ones as host work in flight;
// returns the ring for DetachHostRing, or null.
HostRing* AttachHostRing(ImagePlatform& platform, simcore::Core& core);
// Before the core the ring was attached to goes away.
void DetachHostRing(HostRing*& ring);

class CoreImage : public Image, public soc::InterruptSink {
 public:
  explicit CoreImage(simcore::CoreConfig config = {});
  ~CoreImage() override;

  void Attach(ImagePlatform& platform) final;
  LinkStatus Start(std::string* why) final;
  void Stop() final;

  LinkStatus AdvanceClock(uint64_t ticks, uint64_t* now) final;
  LinkStatus BeginClockStep(uint64_t ticks, ClockStepDone done, void* argument) final;
  uint64_t CoreProgress() final;
  void FinishClockStep() final;
  void Settle() final;
  void HostWrote() final;

  void SetInterruptLevel(unsigned line, bool asserted) override;

 protected:
  // Places the image's device models on the bus and wires their outputs
  // (to this object, as the sink, with the core's line numbers).
  virtual void AttachDevices(ImagePlatform& platform) = 0;
  // Gives the fresh core its boot entry (core.Boot) and anything else it
  // needs before it runs.
  virtual void Boot(simcore::Core& core) = 0;

  ImagePlatform& platform() { return *platform_; }
  // The image's bus, with the arena's memory on it already.
  soc::Bus& bus() { return bus_; }
  // The core of the present run, or null before the first start.
  simcore::Core* core() { return core_.get(); }

 private:
  void Abort(const soc::Abort& abort);
  simcore::Core* present_core();

  const simcore::CoreConfig config_;
  ImagePlatform* platform_ = nullptr;
  soc::Bus bus_;
  std::mutex mutex_;  // core_ and levels_ against the host's threads
  std::unique_ptr<simcore::Core> core_;
  std::atomic<bool> levels_[simcore::Core::kLineCount] = {};
  std::thread watcher_;
  HostRing* ring_ = nullptr;  // attached to the present core
  char abort_text_[160] = {};  // written on the core's thread only
};

}  // namespace host
