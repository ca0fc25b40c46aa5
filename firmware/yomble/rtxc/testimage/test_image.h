// A framework test image on the simulated core, in this process: the
// camera board's models on a bus, shared memory in an arena at its
// physical addresses, a framework heap, and the core on its own thread
// running the image's start-up (the C start-up, then yombleMain). The
// simulated host drives it through `host` (the framework boot handshake)
// and `port` (registers, memory, power).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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

  // Starts the core; the image then waits for the host's handshake.
  void Start();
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
                                  [this] { board.power.PowerOn(); }};
  host::yomble::FrameworkBoot host{port};
  // The host's service of the channels, from the end of the start-up on:
  // the image's log and its shared-memory requests (blocks from the shared
  // memory of Layout()).
  host::yomble::FrameworkLink link{port, [this](unsigned group) { board.ipi.RaiseIpi(group); },
                                   kSharedBase + 0x100000, 0x400000};
  // Runs `fn` on the service thread, between two polls.
  void OnService(std::function<void(host::yomble::FrameworkLink&)> fn);
  bool LinkOpen() const { return linkOpen_; }

 private:
  void Serve();
  std::thread service_;
  std::atomic<bool> stop_{false}, linkOpen_{false};
  std::mutex serviceMutex_;
  static void BootEntry(void* self);
  // The logger's outputs before the image ran: its life ends with this
  // object, as a cold start of the target clears them.
  CLogger::PrintOut print_ = CLogger::PrintOutMethod, log_ = CLogger::LogOutMethod;
  CLogger::MessageOut error_ = CLogger::ErrorOutMethod, debug_ = CLogger::DebugOutMethod,
                      assert_ = CLogger::AssertOutMethod;
};

// The image runs on its own thread in real time: waits until `done` holds,
// giving up after ten seconds so a hung image fails its caller instead of
// blocking it.
template <typename F>
bool Eventually(F done) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace yomble::testing
