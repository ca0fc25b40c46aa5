// The host driver's side of a booted gfx image: the image launched behind
// the host link, the management bring-up, its shared memory laid out
// (host/gfx_world.h) and handed over with the endpoint 6 init-data
// message, endpoint 7 messages (kicks, wake, recovery requests), and the
// firmware's rings read at every doorbell and settle.
//
// Settle lets the image's virtual clock run on by a number of ticks: the
// clock moves only when every thread of the image waits, so once it
// returns, the firmware has done what the host asked of it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/gfx_world.h"
#include "host/host_driver.h"
#include "host/management.h"

namespace host::gfx {

// Where the host puts the firmware's view of its shared memory.
inline constexpr uint64_t kFirmwareVa = 0x0400'0000;

class GfxHost {
 public:
  using Print = std::function<void(const std::string&)>;

  // Launches `image_dir`/gfx, starts it, brings it up, lays out its memory
  // and sends the init data; `print` takes transcript lines. Null, with
  // *error set, on failure.
  static std::unique_ptr<GfxHost> Boot(const std::string& image_dir, Print print, std::string* error,
                                       const std::function<void(World&)>& configure = nullptr);

  HostDriver& driver() { return *driver_; }
  World& world() { return *world_; }

  // Sends an endpoint 7 message and settles.
  bool Send(uint64_t message, uint64_t ticks = kSettle);
  bool Kick(uint32_t group, uint64_t ticks = kSettle) { return Send(3ull << 48 | group, ticks); }
  // The management power requests: Sleep asks for an OS sleep state (wire
  // code) and waits until the core has halted in it; Wake starts the core
  // again and waits for its handshake and its running state.
  bool Sleep(uint32_t wire_code);
  bool Wake();
  // Asks the GPU model for a scripted fault (the image's doorbells, its
  // test side): the next vertex start runs out of memory; the next start
  // hangs with its signatures frozen; the next vertex start faults with a
  // page-fault requestor (kPageFaultNext | requestor).
  static constexpr uint32_t kOutOfMemoryNext = 0x6f0001, kHangNext = 0x6f0002, kPageFaultNext = 0x6f0100;
  bool Inject(uint32_t fault);
  // Lets the image's clock run `ticks` on, then prints the rings' new
  // records and how many doorbells came.
  bool Settle(uint64_t ticks = kSettle);
  // Waits (at most the driver's patience) for the core to halt; its state
  // and the text it halted with.
  std::string AwaitHalt();
  // Sends an endpoint 7 message that stops the image and waits for the
  // halt without moving the clock; what the image wrote before it halted
  // is printed once it has, so the transcript never depends on whether
  // the host looked before or after the halt.
  std::string SendAndAwaitHalt(uint64_t message);

  const std::string& error() const { return error_; }
  static constexpr uint64_t kSettle = 24000;  // 1 ms

 private:
  GfxHost(std::unique_ptr<HostDriver> driver, Print print);
  bool Fail(const std::string& why);
  // Prints the rings' new records and how many doorbells came.
  void PrintOutput();

  std::unique_ptr<HostDriver> driver_;
  mgmt::Client mgmt_;
  Print print_;
  std::unique_ptr<World> world_;
  std::string error_;
};

}  // namespace host::gfx
