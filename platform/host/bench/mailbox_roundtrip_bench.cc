// One mailbox message host -> image -> host through the link: the host's
// request and its reply, the image's core taking the message out of the
// mailbox through the register accessor and sending the answer back.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "echo_image.h"
#include "host/host_driver.h"
#include "host/image_server.h"
#include "host/management.h"

namespace host {
namespace {

void RoundTrip(benchmark::State& state, HostDriver& driver) {
  uint64_t payload = 0;
  for (auto _ : state) {
    if (!driver.SendMessage(9, ++payload).ok()) state.SkipWithError("send refused");
    std::optional<Event> e = driver.WaitMessage();
    if (!e || e->payload != payload) state.SkipWithError("no echo");
  }
}

void BM_MailboxRoundTripImageThread(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
  EchoImage image;
  std::string error;
  auto server = ImageServer::Create(image, fds[1], &error);
  if (server == nullptr) return state.SkipWithError(error.c_str());
  std::thread serving([&] { server->Serve(); });
  {
    auto driver = HostDriver::Connect(fds[0], &error);
    if (driver == nullptr || !driver->Start().ok()) {
      state.SkipWithError("no link");
    } else {
      RoundTrip(state, *driver);
    }
  }
  serving.join();
  server.reset();
  close(fds[1]);
}
BENCHMARK(BM_MailboxRoundTripImageThread)->UseRealTime();

void BM_MailboxRoundTripImageProcess(benchmark::State& state) {
  std::string error;
  auto driver = HostDriver::Launch(NB_IMAGE_DIR "/link-echo", &error);
  if (driver == nullptr || !driver->Start().ok()) return state.SkipWithError(error.c_str());
  RoundTrip(state, *driver);
}
BENCHMARK(BM_MailboxRoundTripImageProcess)->UseRealTime();

// A Nimbra image in its own process: host -> mailbox -> endpoint 6's queue
// -> the image's echo thread -> outbox -> host, after the management
// handshake.
void BM_NimbraEndpointRoundTrip(benchmark::State& state) {
  std::string error;
  auto driver = HostDriver::Launch(NB_IMAGE_DIR "/nimbra-mgmt", &error);
  if (driver == nullptr || !driver->Start().ok()) return state.SkipWithError(error.c_str());
  mgmt::Client client(*driver);
  if (!client.BringUp()) return state.SkipWithError(client.error().c_str());
  uint64_t payload = 0;
  for (auto _ : state) {
    if (!driver->SendMessage(6, ++payload).ok()) state.SkipWithError("send refused");
    std::optional<Event> e = driver->WaitMessage(HostDriver::kDefaultPatience, 6);
    if (!e || e->payload != payload + 1) state.SkipWithError("no answer");
  }
  state.counters["round_trips_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NimbraEndpointRoundTrip)->UseRealTime();

}  // namespace
}  // namespace host

BENCHMARK_MAIN();
