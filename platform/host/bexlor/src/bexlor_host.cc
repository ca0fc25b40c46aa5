// The host driver's whole side of a booted Bexlor image.
#include "host/bexlor_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace host::bexlor {

// Several sections may carry the same tag, so the first byte decides: Bexlor's text opens with a
// dash. The text ends at the first zero byte, or at the end of the payload if there is none.
std::string CrashText(const nimbra::CrashLog& log) {
  for (const nimbra::CrashSection& s : log.sections) {
    if (nimbra::TagText(s.tag) != "Cstr" || s.payload.empty() || s.payload[0] != '-') continue;
    return std::string(s.payload.begin(), std::find(s.payload.begin(), s.payload.end(), 0));
  }
  return "";
}

// The other members hold on to *driver_, so it must stay declared first: it is then built before
// them and destroyed after them. A null print becomes an empty function for diag_, and management
// gets no observer at all.
BexlorHost::BexlorHost(std::unique_ptr<HostDriver> driver, Print print)
    : driver_(std::move(driver)),
      mgmt_(*driver_),
      diag_(*driver_, print ? print : [](const std::string&) {}),
      client_(*driver_) {
  if (!print) return;
  mgmt_.SetObserver([print](Direction d, uint64_t payload) {
    static const mgmt::Decoder decoder;
    print(std::string(d == Direction::kToImage ? "host   > " : "image  < ") + "management (ep 0) " +
          decoder.Describe(d, payload));
  });
}

bool BexlorHost::Fail(const std::string& why) {
  error_ = why;
  return false;
}

std::unique_ptr<BexlorHost> BexlorHost::Boot(const std::string& image_dir, Print print, std::string* error) {
  std::unique_ptr<HostDriver> driver = HostDriver::LaunchOnHostClock(image_dir + "/bexlor", error);
  if (!driver) return nullptr;
  return Boot(std::move(driver), std::move(print), error);
}

// Diagnostics are served before the core starts, because the image asks for its buffers while it
// powers up. On failure the half-built host is destroyed, and the driver with it.
std::unique_ptr<BexlorHost> BexlorHost::Boot(std::unique_ptr<HostDriver> driver, Print print, std::string* error) {
  std::unique_ptr<BexlorHost> host(new BexlorHost(std::move(driver), std::move(print)));
  host->diag_.Serve();
  if (!host->driver_->Start().ok()) {
    *error = "the core did not start";
    return nullptr;
  }
  if (!host->mgmt_.BringUp()) {
    *error = "bring-up: " + host->mgmt_.error();
    return nullptr;
  }
  return host;
}

bool BexlorHost::AwaitCore(CoreState state) {
  // A failed or short reply leaves ~0, which matches no core state, so the wait goes on.
  const auto reached = [&] {
    Reply r = driver_->QueryCore();
    uint32_t now = ~0u;
    if (r.ok() && r.data.size() >= 4) std::memcpy(&now, r.data.data(), 4);
    return now == static_cast<uint32_t>(state);
  };
  if (driver_->host_clock()) {
    if (driver_->WaitUntil(reached)) return true;
    return Fail(std::string("the core never became ") + CoreStateName(state));
  }
  const auto deadline = std::chrono::steady_clock::now() + HostDriver::kDefaultPatience;
  while (!reached()) {
    // Gives up early once the driver reports an end, instead of polling a dead image until the
    // deadline.
    if (!driver_->end().empty() || std::chrono::steady_clock::now() > deadline)
      return Fail(std::string("the core never became ") + CoreStateName(state));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The acknowledgement alone is not enough: Wake starts the core again, so the halt is awaited
// first.
bool BexlorHost::Sleep(uint32_t wire_code) {
  if (!mgmt_.RequestPower(wire_code)) return Fail("sleep: " + mgmt_.error());
  return AwaitCore(CoreState::kHalted);
}

// The core has to run again before the management handshake, as the image answers it.
bool BexlorHost::Wake() {
  if (!driver_->Start().ok()) return Fail("wake: the core did not start");
  if (!mgmt_.Resume()) return Fail("wake: " + mgmt_.error());
  return true;
}

}  // namespace host::bexlor
