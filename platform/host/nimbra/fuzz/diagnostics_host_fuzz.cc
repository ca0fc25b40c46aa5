// The host driver's side of a Nimbra image's diagnostics endpoints on any
// sequence of image messages: crash-log, syslog, kdebug and I/O-reporting
// words in any order, with any sizes, indices and addresses, over a real
// link (the link-echo image served in this process) and host buffers
// whose contents the input may then overwrite before they are read back.
// Each message on endpoints 1 to 4 is handled, any other refused; nothing
// crashes and every read stays inside the host's buffers.
//
// Input: a byte of options, then records of an endpoint byte and a u64
// message; an endpoint byte of 0xFF writes the rest of the input over the
// start of the host-shared memory and ends the messages.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "echo_image.h"
#include "host/host_driver.h"
#include "host/image_server.h"
#include "host/nimbra/diagnostics_host.h"

namespace {

host::EchoImage& TheImage() {
  static host::EchoImage* image = new host::EchoImage;
  return *image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::string error;
  std::unique_ptr<host::ImageServer> server = host::ImageServer::Create(TheImage(), fds[1], &error);
  if (!server) std::abort();
  std::thread serving([&] { server->Serve(); });
  {
    std::unique_ptr<host::HostDriver> driver = host::HostDriver::Connect(fds[0], &error);
    if (!driver) std::abort();
    size_t lines = 0;
    host::nimbra::DiagnosticsHost diag(*driver, [&lines](std::string const&) { ++lines; });
    diag.ShowTraceRecords(data[0] & 1);
    size_t at = 1;
    while (at < size) {
      const uint8_t endpoint = data[at++];
      if (endpoint == 0xFF) {
        soc::ArenaRegion const* shared = driver->arena().FirstHostShared();
        if (shared) driver->WriteShared(shared->physical, data + at, std::min<size_t>(size - at, shared->size));
        break;
      }
      uint64_t message = 0;
      const size_t n = std::min<size_t>(8, size - at);
      std::memcpy(&message, data + at, n);
      at += n;
      const uint32_t e = endpoint % 6;
      if (diag.Handle(e, message) != (e >= 1 && e <= 4)) std::abort();
    }
    host::nimbra::CrashLog log;
    if (!diag.ReadCrashLog(&log, &error) && error.empty()) std::abort();
    host::nimbra::IoReportingBuffer reports;
    error.clear();
    if (!diag.ReadReports(&reports, &error) && error.empty()) std::abort();
    (void)diag.CrashBufferBlank();
  }  // the driver closes the link: Serve ends
  serving.join();
  server.reset();
  close(fds[1]);
  return 0;
}
