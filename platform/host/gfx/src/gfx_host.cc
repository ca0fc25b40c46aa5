/*
 * Drives a launched image through a driver, a management client and a world of shared memory, all
 * owned by one host object. Boot creates the world, so it has to succeed before anything can be
 * sent or printed. A request prints what it sends, acts through the driver and, where it settles
 * or waits for a halt, then prints what the firmware wrote. The bool calls leave their reason in
 * error_; the halt calls return theirs as text.
 */
#include "host/gfx_host.h"

#include <cstring>

#include "gpu/register_file.h"

namespace host::gfx {

// mgmt_ is built on *driver_, so driver_ has to stay declared before it in the class. An empty
// print becomes a function that does nothing, which lets the other methods call print_ unchecked.
GfxHost::GfxHost(std::unique_ptr<HostDriver> driver, Print print)
    : driver_(std::move(driver)), mgmt_(*driver_), print_(print ? std::move(print) : [](const std::string&) {}) {}

bool GfxHost::Fail(const std::string& why) {
  error_ = why;
  return false;
}

std::unique_ptr<GfxHost> GfxHost::Boot(const std::string& image_dir, Print print, std::string* error,
                                       const std::function<void(World&)>& configure) {
  std::unique_ptr<HostDriver> driver = HostDriver::LaunchOnHostClock(image_dir + "/gfx", error);
  if (!driver) return nullptr;
  std::unique_ptr<GfxHost> host(new GfxHost(std::move(driver), std::move(print)));
  HostDriver& d = *host->driver_;
  if (!d.Start().ok()) {
    *error = "the core did not start";
    return nullptr;
  }
  if (!host->mgmt_.BringUp()) {
    *error = "bring-up: " + host->mgmt_.error();
    return nullptr;
  }
  const std::optional<uint64_t> pa = d.AllocShared(World::kSize, 0x4000);
  uint8_t* base = pa ? d.arena().HostAddress(*pa, World::kSize) : nullptr;
  if (base == nullptr) {
    *error = "no shared memory for the world";
    return nullptr;
  }
  // The firmware's VA keeps the world's offset within its shared region: a world 0x8000 past the
  // region's start is seen at 0x0400'8000.
  const uint64_t shared = d.arena().RegionOf(*pa, World::kSize)->physical;
  Regions regions;
  regions.pa[0] = gpu::kPowerBlockBase;
  regions.size[0] = gpu::kPowerBlockSize;
  regions.pa[3] = gpu::kRegisterBase;
  regions.size[3] = gpu::kRegisterSize;
  regions.pa[10] = gpu::kPowerUpBlockBase;
  regions.size[10] = gpu::kPowerUpBlockSize;
  regions.pa[12] = gpu::kAlarmBlockBase;
  regions.size[12] = gpu::kAlarmBlockSize;
  host->world_ = std::make_unique<World>(base, *pa, kFirmwareVa + (*pa - shared), regions);
  // The caller's changes go in before the init message, so the firmware finds them when it first
  // reads the world.
  if (configure) configure(*host->world_);
  host->print_("host   > gfx_msgs (ep 6) init data: header at PA " + Hex(*pa));
  if (!d.SendMessage(6, host->world_->InitMessage()).ok() || !host->Settle()) {
    *error = "init data: " + host->error_;
    return nullptr;
  }
  return host;
}

bool GfxHost::Send(uint64_t message, uint64_t ticks) {
  print_("host   > gfx_ints (ep 7) " + Hex(message));
  if (!driver_->SendMessage(7, message).ok()) return Fail("endpoint 7 refused " + Hex(message));
  return Settle(ticks);
}

bool GfxHost::Sleep(uint32_t wire_code) {
  print_("host   > management: power request " + Hex(wire_code));
  if (!mgmt_.RequestPower(wire_code)) return Fail("sleep: " + mgmt_.error());
  const auto halted = [&] {
    Reply r = driver_->QueryCore();
    // A failed or short reply leaves this filler in place instead of an indeterminate value.
    uint32_t now = ~0u;
    if (r.ok() && r.data.size() >= 4) std::memcpy(&now, r.data.data(), 4);
    return now == static_cast<uint32_t>(CoreState::kHalted);
  };
  if (!driver_->WaitUntil(halted)) return Fail("the core never halted");
  PrintOutput();
  return true;
}

// The core has to run again before the management handshake can resume, and the clock moves last.
bool GfxHost::Wake() {
  print_("host   > management: wake");
  if (!driver_->Start().ok()) return Fail("wake: the core did not start");
  if (!mgmt_.Resume()) return Fail("wake: " + mgmt_.error());
  return Settle();
}

bool GfxHost::Inject(uint32_t fault) {
  print_("host   : the GPU model scripts fault " + Hex(fault));
  if (!driver_->RingDoorbell(fault).ok()) return Fail("the image took no fault " + Hex(fault));
  return true;
}

bool GfxHost::Settle(uint64_t ticks) {
  const Reply r = driver_->AdvanceClock(ticks);
  // The output is printed even when the clock call failed, so records written before the failure
  // still reach the transcript.
  PrintOutput();
  if (!r.ok()) return Fail("the clock did not move: " + r.error());
  return true;
}

void GfxHost::PrintOutput() {
  uint32_t doorbells = 0;
  // A zero wait takes what has already arrived. Endpoint 6 messages with another payload are taken
  // too, but not counted.
  while (std::optional<Event> e = driver_->WaitMessage(std::chrono::milliseconds(0), 6)) {
    if (e->payload == 0x0042000000000000ull) ++doorbells;
  }
  for (const std::string& line : world_->Drain()) print_("image  < " + line);
  if (doorbells != 0) print_("image  < gfx_msgs (ep 6) doorbells: " + std::to_string(doorbells));
}

std::string GfxHost::SendAndAwaitHalt(uint64_t message) {
  print_("host   > gfx_ints (ep 7) " + Hex(message));
  if (!driver_->SendMessage(7, message).ok()) return "endpoint 7 refused " + Hex(message);
  const std::string state = AwaitHalt();
  PrintOutput();
  return state;
}

std::string GfxHost::AwaitHalt() {
  auto text = [](const Event& e) { return CoreStateName(static_cast<CoreState>(e.value)) + (": " + e.text); };
  // The halt may have been queued before this call, so events already received are searched before
  // waiting for new ones. Any state but running ends the wait.
  for (const Event& e : driver_->TakeNonMessageEvents()) {
    if (e.type == Event::Type::kCoreState && static_cast<CoreState>(e.value) != CoreState::kRunning) return text(e);
  }
  for (;;) {
    const Event e = driver_->WaitEvent();
    if (e.type == Event::Type::kClosed) return "the link closed";
    if (e.type == Event::Type::kCoreState && static_cast<CoreState>(e.value) != CoreState::kRunning) return text(e);
  }
}

}  // namespace host::gfx
