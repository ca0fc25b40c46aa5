// A framework test image on the simulated core, in this process: the
// camera board's models on a bus, shared memory in an arena at its
// physical addresses, a framework heap, and the image's start-up (the C
// start-up, then yombleMain). The simulated host drives it through `host`
// (the framework boot handshake) and `port` (registers, memory, power).
//
// The core runs on the caller's thread, only inside the host's waits
// (Settle, Step, Until and FrameworkBoot's waits): it does what it can at
// the present time, the host serves the channels, and time passes by the
// host's steps of 1 ms alone. What the image does, and when, is the same in
// every run, whatever the host machine's speed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/camera_board.h"
#include "host/yomble/framework_boot.h"
#include "host/yomble/framework_link.h"
#include "simcore/core.h"
#include "soc/arena.h"
#include "soc/bus.h"
#include "yomble/logger.h"

namespace yomble::testing {

class TestImage {
 public:
  static constexpr uint64_t kSharedBase = 0x01000000;
  static constexpr uint64_t kSharedSize = 32 << 20;
  // What Layout() declares shared: the first 12 MiB of the region.
  static constexpr uint64_t kDeclaredSize = 12 << 20;
  // The framework's heap: the image's main memory above its first MB, in
  // the arena at its physical address, so objects, stacks and the
  // translation tables have the same address in every run.
  static constexpr uint64_t kHeapBase = 0x00100000;
  static constexpr uint64_t kHeapSize = kSharedBase - kHeapBase;

  TestImage();
  ~TestImage();

  // One step of the host's clock: 1 ms of the counter's 24 MHz.
  static constexpr uint64_t kStep = 24000;
  // How many steps Until waits at most (10 s of the image's clock).
  static constexpr int kPatienceSteps = 10000;

  // Starts the core: the image runs its start-up until it waits for the
  // host's handshake.
  void Start();
  // Runs the image until it waits for the host (an interrupt, or a poll of
  // what the host writes) at the present time, serving its channels on the
  // way: once its start-up has ended, the image's log and its
  // shared-memory requests.
  void Settle();
  // Moves the image's clock on by one step (its timers fall due on the way,
  // each at its time), then settles it.
  void Step();
  // Settles the image, then steps it until `done` holds; false when it
  // does not within kPatienceSteps or the core stopped.
  bool Until(std::function<bool()> const& done, int steps = kPatienceSteps);
  // Until `text` has been printed (capture.h's collector).
  bool Printed(std::string const& text);
  // Lets `steps` steps of the image's clock pass.
  void Steps(int steps);
  // A default layout: block, table and (optionally) an extra heap in the
  // shared arena.
  host::yomble::BootLayout Layout(uint32_t boardId, std::vector<uint32_t> args, uint64_t extraHeap = 0) const;
  uint8_t* Shared(uint64_t physical, uint64_t length) const;

  std::unique_ptr<soc::Arena> arena;
  soc::Bus bus;
  board::CameraBoard board;
  simcore::Core core;
  host::yomble::FunctionPort port{[this](unsigned i) { return board.ipi.Register(i); },
                                  [this](unsigned i, uint32_t v) { board.ipi.SetRegister(i, v); },
                                  [this](uint64_t pa, uint64_t n) { return Shared(pa, n); },
                                  [this] { board.power.PowerOn(); }, [this] { Settle(); }, [this] { Step(); }};
  host::yomble::FrameworkBoot host{port};
  // The host's service of the channels, from the end of the start-up on:
  // the image's log and its shared-memory requests (blocks from the shared
  // memory of Layout()).
  host::yomble::FrameworkLink link{port, [this](unsigned group) { board.ipi.RaiseIpi(group); },
                                   kSharedBase + 0x100000, 0x400000};
  // Runs `fn` on the host's link.
  void OnService(std::function<void(host::yomble::FrameworkLink&)> const& fn) { fn(link); }
  bool LinkOpen() const { return linkOpen_; }

 private:
  // Opens the link once the start-up has ended, then serves it; the
  // number of messages served.
  size_t Serve();
  bool linkOpen_ = false;
  static void BootEntry(void* self);
  // The logger's outputs before the image ran: its life ends with this
  // object, as a cold start of the target clears them.
  CLogger::PrintOut print_ = CLogger::PrintOutMethod, log_ = CLogger::LogOutMethod;
  CLogger::MessageOut error_ = CLogger::ErrorOutMethod, debug_ = CLogger::DebugOutMethod,
                      assert_ = CLogger::AssertOutMethod;
};

}  // namespace yomble::testing
