// One mailbox message host -> image -> host through the link: the host's
// request and its reply (version 1) or its ring entry (version 2), the image's core taking the message out of the
// mailbox through the register accessor and sending the answer back. Beside
// it, the floors any link between two processes has on this machine: a
// ping-pong by spinning on one shared page, one by futex waits on it, and
// one over a Unix socket pair.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "echo_image.h"
#include "host/host_driver.h"
#include "host/image_server.h"
#include "host/mailbox_ring.h"
#include "host/management.h"

namespace host {
namespace {

// Each round trip's own time, for its spread: the median, the 90th and
// 99th percentiles, and the share of round trips slower than 20 us (a
// side that slept on its doorbell and was woken: the slow path).
class Spread {
 public:
  Spread() { took_.reserve(1 << 20); }
  void Begin() { start_ = std::chrono::steady_clock::now(); }
  void End() {
    if (took_.size() < took_.capacity()) took_.push_back(std::chrono::steady_clock::now() - start_);
  }
  void Report(benchmark::State& state) {
    if (took_.empty()) return;
    std::sort(took_.begin(), took_.end());
    const auto at = [&](double q) {
      return std::chrono::duration<double, std::micro>(took_[static_cast<size_t>(q * (took_.size() - 1))]).count();
    };
    state.counters["p50_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
    state.counters["p99_us"] = at(0.99);
    const auto slow = took_.end() - std::upper_bound(took_.begin(), took_.end(), std::chrono::microseconds(20));
    state.counters["slow_share"] = static_cast<double>(slow) / static_cast<double>(took_.size());
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::vector<std::chrono::steady_clock::duration> took_;
};

void RoundTrip(benchmark::State& state, HostDriver& driver, uint32_t endpoint = 9, uint64_t answer_offset = 0) {
  uint64_t payload = 0;
  Spread spread;
  for (auto _ : state) {
    spread.Begin();
    if (!driver.SendMessage(endpoint, ++payload).ok()) state.SkipWithError("send refused");
    std::optional<Event> e = driver.WaitMessage(HostDriver::kDefaultPatience, endpoint);
    if (!e || e->payload != payload + answer_offset) state.SkipWithError("no answer");
    spread.End();
  }
  state.counters["round_trips_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  spread.Report(state);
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
  RoundTrip(state, *driver, 6, 1);
}
BENCHMARK(BM_NimbraEndpointRoundTrip)->ArgName("version")->Arg(1)->Arg(2)->UseRealTime();

// The same with both processes on one processor (the image inherits the
// host's affinity), as a loaded machine may place them: a side that waits
// for the other must let it run rather than spin out its bound.
void BM_NimbraEndpointRoundTripOneProcessor(benchmark::State& state) {
  cpu_set_t before;
  if (sched_getaffinity(0, sizeof before, &before) != 0) return state.SkipWithError("no affinity");
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return state.SkipWithError("no affinity");
  BM_NimbraEndpointRoundTrip(state);
  sched_setaffinity(0, sizeof before, &before);
}
BENCHMARK(BM_NimbraEndpointRoundTripOneProcessor)->ArgName("version")->Arg(2)->UseRealTime();

// Gives every thread of process `pid` the affinity `mask`.
void SetProcessAffinity(pid_t pid, const cpu_set_t& mask) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return;
  while (dirent* task = readdir(dir)) {
    if (task->d_name[0] != '.') sched_setaffinity(std::stoi(task->d_name), sizeof mask, &mask);
  }
  closedir(dir);
}

// Both processes started on one processor, as a loaded machine may have
// put them, and then free to go anywhere: whether the pair leaves the
// shared processor or stays in that slow mode.
void BM_NimbraEndpointRoundTripStartedOnOneProcessor(benchmark::State& state) {
  cpu_set_t before;
  if (sched_getaffinity(0, sizeof before, &before) != 0) return state.SkipWithError("no affinity");
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return state.SkipWithError("no affinity");
  std::string error;
  auto driver = HostDriver::Launch(NB_IMAGE_DIR "/nimbra-mgmt", &error, {}, {}, static_cast<uint32_t>(state.range(0)));
  if (driver == nullptr || !driver->Start().ok()) {
    sched_setaffinity(0, sizeof before, &before);
    return state.SkipWithError(error.c_str());
  }
  mgmt::Client client(*driver);
  if (!client.BringUp()) {
    state.SkipWithError(client.error().c_str());
  } else {
    // A few round trips on the one processor first, then both sides free.
    for (uint64_t payload = 1; payload <= 1000; ++payload) {
      if (!driver->SendMessage(6, payload).ok() || !driver->WaitMessage(HostDriver::kDefaultPatience, 6)) break;
    }
    SetProcessAffinity(driver->pid(), before);
    sched_setaffinity(0, sizeof before, &before);
    RoundTrip(state, *driver, 6, 1);
  }
  sched_setaffinity(0, sizeof before, &before);
}
BENCHMARK(BM_NimbraEndpointRoundTripStartedOnOneProcessor)->ArgName("version")->Arg(2)->UseRealTime();

// Voluntary context switches of every thread of a process so far (each a
// sleep that a wake ended).
uint64_t ProcessWakes(pid_t pid) {
  uint64_t wakes = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (dirent* task = readdir(dir)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + task->d_name + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) wakes += std::stoull(line.substr(24));
  }
  closedir(dir);
  return wakes;
}

// One step of an idle image's clock on the host's clock (ADVANCE_CLOCK of
// 1 ms, the step a waiting host takes): a Nimbra image in its own process
// after the management handshake, waiting for an interrupt. Version
// 1 sends each step as a frame and waits for its reply; version 2 puts it
// on the ring towards the image and takes its answer from the ring towards
// the host. Also the wakes per step on each side (voluntary context
// switches: each sleep a wake ended).
void BM_ClockStepIdleImage(benchmark::State& state) {
  std::string error;
  auto driver = HostDriver::LaunchOnHostClock(NB_IMAGE_DIR "/nimbra-mgmt", &error, {}, {},
                                              static_cast<uint32_t>(state.range(0)));
  if (driver == nullptr || !driver->Start().ok()) return state.SkipWithError(error.c_str());
  if (driver->link_version() != state.range(0)) return state.SkipWithError("the image chose another version");
  mgmt::Client client(*driver);
  if (!client.BringUp()) return state.SkipWithError(client.error().c_str());
  const uint64_t image_before = ProcessWakes(driver->pid());
  const uint64_t host_before = ProcessWakes(getpid());
  for (auto _ : state) {
    if (!driver->AdvanceClock(HostDriver::kClockStep).ok()) state.SkipWithError("step refused");
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["steps_per_s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
  state.counters["image_wakes_per_step"] = static_cast<double>(ProcessWakes(driver->pid()) - image_before) / steps;
  state.counters["host_wakes_per_step"] = static_cast<double>(ProcessWakes(getpid()) - host_before) / steps;
}
BENCHMARK(BM_ClockStepIdleImage)->ArgName("version")->Arg(1)->Arg(2)->UseRealTime();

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
  Spread spread;
  for (auto _ : state) {
    if (++value == UINT32_MAX) value = 1;
    spread.Begin();
    ask(*page, value);
    spread.End();
  }
  page->ping.store(UINT32_MAX, std::memory_order_release);
  FutexWake(&page->ping);
  waitpid(child, nullptr, 0);
  munmap(mapped, sizeof(PingPongPage));
  state.counters["round_trips_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  spread.Report(state);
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
  Spread spread;
  for (auto _ : state) {
    e.kind = 1;
    e.sequence = ++sequence;
    spread.Begin();
    RingPush(page->to_image, e, &known_head);
    if (!WaitForEntry(waiter, page->to_host) || RingTake(page->to_host, &e) != RingPop::kEntry ||
        e.sequence != sequence) {
      state.SkipWithError("no answer");
      break;
    }
    spread.End();
  }
  e.kind = kEnd;
  while (!RingPush(page->to_image, e, &known_head)) {
  }
  waitpid(child, nullptr, 0);
  munmap(mapped, sizeof(RingPage));
  state.counters["round_trips_per_s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  spread.Report(state);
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
