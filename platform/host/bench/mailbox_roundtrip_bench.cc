// One mailbox message host -> image -> host through the link: the host's
// request and its reply (version 1) or its ring entry (version 2), the image's core taking the message out of the
// mailbox through the register accessor and sending the answer back. Beside
// it, the floors any link between two processes has on this machine: a
// ping-pong by spinning on one shared page, one by futex waits on it, and
// one over a Unix socket pair.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <new>
#include <thread>

#include "echo_image.h"
#include "host/host_driver.h"
#include "host/image_server.h"
#include "host/mailbox_ring.h"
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
  state.counters["round_trips_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

// state.range(0) is the link version the host offers: 1 sends every
// message as a frame with its reply, 2 puts it on the shared ring.
void BM_MailboxRoundTripImageThread(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
  EchoImage image;
  std::string error;
  auto server = ImageServer::Create(image, fds[1], &error);
  if (server == nullptr) return state.SkipWithError(error.c_str());
  std::thread serving([&] { server->Serve(); });
  {
    auto driver = HostDriver::Connect(fds[0], &error, false, static_cast<uint32_t>(state.range(0)));
    if (driver == nullptr || !driver->Start().ok() || driver->link_version() != state.range(0)) {
      state.SkipWithError("no link");
    } else {
      RoundTrip(state, *driver);
    }
  }
  serving.join();
  server.reset();
  close(fds[1]);
}
BENCHMARK(BM_MailboxRoundTripImageThread)->ArgName("version")->Arg(1)->Arg(2)->UseRealTime();

void BM_MailboxRoundTripImageProcess(benchmark::State& state) {
  std::string error;
  auto driver = HostDriver::Launch(NB_IMAGE_DIR "/link-echo", &error, {}, {}, static_cast<uint32_t>(state.range(0)));
  if (driver == nullptr || !driver->Start().ok()) return state.SkipWithError(error.c_str());
  if (driver->link_version() != state.range(0)) return state.SkipWithError("the image chose another version");
  RoundTrip(state, *driver);
}
BENCHMARK(BM_MailboxRoundTripImageProcess)->ArgName("version")->Arg(1)->Arg(2)->UseRealTime();

// A Nimbra image in its own process: host -> mailbox -> endpoint 6's queue
// -> the image's echo thread -> outbox -> host, after the management
// handshake.
void BM_NimbraEndpointRoundTrip(benchmark::State& state) {
  std::string error;
  auto driver = HostDriver::Launch(NB_IMAGE_DIR "/nimbra-mgmt", &error, {}, {}, static_cast<uint32_t>(state.range(0)));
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
BENCHMARK(BM_NimbraEndpointRoundTrip)->ArgName("version")->Arg(1)->Arg(2)->UseRealTime();

// CPU both sides spend on a link carrying 10 messages a second, the image
// in its own process: 20 messages 100 ms apart, each waited for. Reported
// as percent of one core, per side (the host's side includes this loop).
double ProcessCpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_LinkCpuAtTenMessagesPerSecond(benchmark::State& state) {
  std::string error;
  auto driver = HostDriver::Launch(NB_IMAGE_DIR "/link-echo", &error, {}, {}, static_cast<uint32_t>(state.range(0)));
  if (driver == nullptr || !driver->Start().ok()) return state.SkipWithError(error.c_str());
  double image_cpu = 0, host_cpu = 0, wall = 0;
  uint64_t payload = 0;
  for (auto _ : state) {
    const double image_before = ProcessCpuSeconds(driver->pid());
    const double host_before = ProcessCpuSeconds(getpid());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (i + 1)));
      if (!driver->SendMessage(9, ++payload).ok()) state.SkipWithError("send refused");
      std::optional<Event> e = driver->WaitMessage();
      if (!e || e->payload != payload) state.SkipWithError("no echo");
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    image_cpu += ProcessCpuSeconds(driver->pid()) - image_before;
    host_cpu += ProcessCpuSeconds(getpid()) - host_before;
  }
  state.counters["image_cpu_percent"] = 100 * image_cpu / wall;
  state.counters["host_cpu_percent"] = 100 * host_cpu / wall;
}
BENCHMARK(BM_LinkCpuAtTenMessagesPerSecond)->ArgName("version")->Arg(1)->Arg(2)->Iterations(1)->UseRealTime();

// CPU an image spends waiting for its host: launched and its core started,
// and then nothing (no start-up handshake, no message); after 2 s for its
// boot to come to its wait, its CPU time over the next 5 s, as percent of
// one core (the aim: under 1 %).
void BM_ImageCpuWaitingForItsHost(benchmark::State& state, const char* image) {
  std::string error;
  auto driver = HostDriver::Launch(std::string(NB_IMAGE_DIR "/") + image, &error);
  if (driver == nullptr || !driver->Start().ok()) return state.SkipWithError(error.c_str());
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = ProcessCpuSeconds(driver->pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += ProcessCpuSeconds(driver->pid()) - before;
  }
  if (driver->closed()) return state.SkipWithError(("the image ended: " + driver->exit_text()).c_str());
  state.counters["image_cpu_percent"] = 100 * cpu / wall;
}
BENCHMARK_CAPTURE(BM_ImageCpuWaitingForItsHost, tovraisp, "tovraisp")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImageCpuWaitingForItsHost, kodo2, "kodo2")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImageCpuWaitingForItsHost, VelmorNuvoFW, "VelmorNuvoFW")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImageCpuWaitingForItsHost, VelmorKavrenFirmware, "VelmorKavrenFirmware")
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ImageCpuWaitingForItsHost, gfx, "gfx")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImageCpuWaitingForItsHost, bexlor, "bexlor")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImageCpuWaitingForItsHost, nimbra_mgmt, "nimbra-mgmt")->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_ImageCpuWaitingForItsHost, nimbra_diag, "nimbra-diag")->Iterations(1)->UseRealTime();

// ---- Two processes, no link -------------------------------------------------

// The page both processes share: the host writes `ping`, the other process
// answers with the same value in `pong`; each word on its own cache line.
struct PingPongPage {
  alignas(64) std::atomic<uint32_t> ping{0};
  alignas(64) std::atomic<uint32_t> pong{0};
};

void FutexWait(std::atomic<uint32_t>* word, uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, seen, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Runs answer(page) in a child process for the benchmark's duration; the
// host ends it by writing UINT32_MAX to `ping`.
template <typename Answer, typename Ask>
void TwoProcessPingPong(benchmark::State& state, Answer answer, Ask ask) {
  void* mapped = mmap(nullptr, sizeof(PingPongPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return state.SkipWithError("no shared page");
  auto* page = new (mapped) PingPongPage;
  const pid_t child = fork();
  if (child < 0) return state.SkipWithError("no fork");
  if (child == 0) {
    answer(*page);
    _exit(0);
  }
  uint32_t value = 0;
  for (auto _ : state) {
    if (++value == UINT32_MAX) value = 1;
    ask(*page, value);
  }
  page->ping.store(UINT32_MAX, std::memory_order_release);
  FutexWake(&page->ping);
  waitpid(child, nullptr, 0);
  munmap(mapped, sizeof(PingPongPage));
  state.counters["round_trips_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}

void BM_SharedPageSpinPingPong(benchmark::State& state) {
  TwoProcessPingPong(
      state,
      [](PingPongPage& page) {
        for (;;) {
          const uint32_t v = page.ping.load(std::memory_order_acquire);
          if (v == UINT32_MAX) return;
          if (v != page.pong.load(std::memory_order_relaxed)) page.pong.store(v, std::memory_order_release);
        }
      },
      [](PingPongPage& page, uint32_t value) {
        page.ping.store(value, std::memory_order_release);
        while (page.pong.load(std::memory_order_acquire) != value) {
        }
      });
}
BENCHMARK(BM_SharedPageSpinPingPong)->UseRealTime();

void BM_SharedPageFutexPingPong(benchmark::State& state) {
  TwoProcessPingPong(
      state,
      [](PingPongPage& page) {
        uint32_t answered = 0;
        for (;;) {
          const uint32_t v = page.ping.load(std::memory_order_acquire);
          if (v == UINT32_MAX) return;
          if (v == answered) {
            FutexWait(&page.ping, v);
            continue;
          }
          answered = v;
          page.pong.store(v, std::memory_order_release);
          FutexWake(&page.pong);
        }
      },
      [](PingPongPage& page, uint32_t value) {
        page.ping.store(value, std::memory_order_release);
        FutexWake(&page.ping);
        uint32_t seen;
        while ((seen = page.pong.load(std::memory_order_acquire)) != value) FutexWait(&page.pong, seen);
      });
}
BENCHMARK(BM_SharedPageFutexPingPong)->UseRealTime();

// The mailbox rings between two processes: an entry to the other side on
// one ring, the same entry back on the other, each side waiting with its
// adaptive spin and its doorbell. What a link without a system call per
// message can reach here.
// A wait may also end for a doorbell rung for the entry before (the
// producer saw the flag of the last sleep): it looks again.
bool WaitForEntry(RingWaiter& waiter, MailboxRing& ring) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!waiter.Wait(ring, std::chrono::seconds(10)))
    if (std::chrono::steady_clock::now() >= give_up) return false;
  return true;
}

void BM_MailboxRingPingPong(benchmark::State& state) {
  void* mapped = mmap(nullptr, sizeof(RingPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return state.SkipWithError("no shared page");
  auto* page = new (mapped) RingPage;
  constexpr uint32_t kEnd = 0xFF;
  const pid_t child = fork();
  if (child < 0) return state.SkipWithError("no fork");
  if (child == 0) {
    RingWaiter waiter;
    RingEntry e;
    uint32_t known_head = 0;
    for (;;) {
      if (!WaitForEntry(waiter, page->to_image)) _exit(1);
      if (RingTake(page->to_image, &e) != RingPop::kEntry || e.kind == kEnd) _exit(0);
      while (!RingPush(page->to_host, e, &known_head)) {
      }
    }
  }
  RingWaiter waiter;
  RingEntry e;
  uint32_t sequence = 0, known_head = 0;
  for (auto _ : state) {
    e.kind = 1;
    e.sequence = ++sequence;
    RingPush(page->to_image, e, &known_head);
    if (!WaitForEntry(waiter, page->to_host) || RingTake(page->to_host, &e) != RingPop::kEntry ||
        e.sequence != sequence) {
      state.SkipWithError("no answer");
      break;
    }
  }
  e.kind = kEnd;
  while (!RingPush(page->to_image, e, &known_head)) {
  }
  waitpid(child, nullptr, 0);
  munmap(mapped, sizeof(RingPage));
  state.counters["round_trips_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MailboxRingPingPong)->UseRealTime();

void BM_SocketPairPingPong(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return state.SkipWithError("no socket pair");
  const pid_t child = fork();
  if (child < 0) return state.SkipWithError("no fork");
  if (child == 0) {
    close(fds[0]);
    uint64_t v;
    while (read(fds[1], &v, sizeof v) == sizeof v) {
      if (write(fds[1], &v, sizeof v) != sizeof v) break;
    }
    _exit(0);
  }
  close(fds[1]);
  uint64_t value = 0, back = 0;
  for (auto _ : state) {
    ++value;
    if (write(fds[0], &value, sizeof value) != sizeof value || read(fds[0], &back, sizeof back) != sizeof back ||
        back != value) {
      state.SkipWithError("no answer");
      break;
    }
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
  state.counters["round_trips_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SocketPairPingPong)->UseRealTime();

}  // namespace
}  // namespace host

BENCHMARK_MAIN();
