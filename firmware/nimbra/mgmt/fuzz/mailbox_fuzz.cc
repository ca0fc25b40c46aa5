// The management image (nimbra-mgmt: the kernel, its management endpoint 0,
// the diagnostics endpoints and an echo endpoint) driven through the host
// link by a hostile host: any message on any endpoint number, before or
// after the management handshake, each followed by what the image sends
// back. The image runs in this process on the host's clock, so an input
// replays the same way. It answers, drops or refuses each message; when
// its core stops, the host is told why; the link keeps serving.
//
// Input: a byte of options (bit 0: answer the image's hello first), then
// records of an endpoint byte and a u64 payload.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "host/host_driver.h"
#include "host/image_server.h"
#include "host/management.h"
#include "host/nimbra_image.h"
#include "nimbra/config.h"

namespace {

host::NimbraImage& TheImage() {
  static host::NimbraImage* image = new host::NimbraImage(NBRK_image_config.name, &NBRK_image_config);
  return *image;
}

// What the image sends within a few steps of its clock; a halted core's
// state says why.
void Drain(host::HostDriver& driver) {
  while (driver.WaitMessage(std::chrono::milliseconds(3), [](uint32_t) { return true; })) {
  }
  for (const host::Event& e : driver.TakeNonMessageEvents())
    if (e.type == host::Event::Type::kCoreState && e.value == static_cast<uint32_t>(host::CoreState::kHalted) &&
        e.text.empty())
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::string error;
  std::unique_ptr<host::ImageServer> server = host::ImageServer::Create(TheImage(), fds[1], &error, true);
  if (!server) std::abort();
  std::thread serving([&] { server->Serve(); });
  {
    std::unique_ptr<host::HostDriver> driver = host::HostDriver::Connect(fds[0], &error, true);
    if (!driver || !driver->Start().ok()) std::abort();
    if (data[0] & 1) {
      std::optional<host::Event> hello = driver->WaitMessage(std::chrono::milliseconds(50), host::mgmt::kEndpoint);
      if (hello && host::mgmt::TypeOf(hello->payload) == host::mgmt::kHello)
        driver->SendMessage(host::mgmt::kEndpoint, host::mgmt::HelloReply(host::mgmt::kVersion, 0));
    }
    Drain(*driver);
    for (size_t at = 1; at < size;) {
      const uint32_t endpoint = data[at++];
      uint64_t payload = 0;
      const size_t n = std::min<size_t>(8, size - at);
      std::memcpy(&payload, data + at, n);
      at += n;
      if (!driver->SendMessage(endpoint, payload).ok() && !driver->closed()) {
        // Refused by the link (FULL, no such endpoint): said in the reply.
      }
      Drain(*driver);
    }
    // The link still answers.
    if (!driver->QueryCore().ok()) std::abort();
  }  // closing the link ends Serve and stops the image
  serving.join();
  server.reset();
  close(fds[1]);
  return 0;
}
