// Bexlor's throughput: a large multi-segment transmit buffer and a receive
// buffer of the same size through SPI0 looped back (bytes per second of
// host time, and MB/s of simulated time at the 24 MHz time base), and host
// messages per second on endpoint 6, each both handled in process and
// through the booted image under the simulated host driver.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "harness.h"
#include "host/bexlor_host.h"

namespace bexlor::testing {
namespace {

constexpr uint8_t kSpi0Tx = 20, kSpi0Rx = 21;

void BM_SpiLoopbackThroughput(benchmark::State& state) {
  const uint32_t segments = static_cast<uint32_t>(state.range(0));
  const uint32_t bytes = segments * 4096;
  Harness h;
  h.SetUp();
  h.WriteConfig(10, 4096, 1024, 256);
  h.WriteConfig(12, 4096, 1024, 4096);
  h.Reply1(kSpi0Tx, 1, kConfigure, 0, 10);
  h.Reply1(kSpi0Rx, 1, kConfigure, 0, 12);
  std::vector<Harness::Seg> tx, rx;
  for (uint32_t s = 0; s < segments; ++s) {
    tx.push_back({Harness::kData + s * 4096, 4096});
    rx.push_back({Harness::kData + 0x100000 + s * 4096, 4096});
  }
  h.WriteDescriptor(100, tx);
  h.WriteDescriptor(100 + 8 + segments, rx);
  pio::SpiMaster spi(h.block(0), 0, 64);
  uint64_t ticks = 0;
  for (auto _ : state) {
    h.Reply1(kSpi0Rx, 2, kQueue, 0, 100 + 8 + segments);
    h.Reply1(kSpi0Tx, 1, kQueue, 0, 100);
    const uint64_t start = h.port->now;
    int completions = 0;
    while (completions < 2) {
      for (uint64_t m : h.Run({&spi}, 1, 16)) completions += Decode(m).type == kComplete;
    }
    ticks += h.port->now - start;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes * 2);
  state.counters["sim_MB_per_s"] =
      static_cast<double>(state.iterations()) * bytes * 2 / (static_cast<double>(ticks) / 24e6) / 1e6;
}
BENCHMARK(BM_SpiLoopbackThroughput)->Arg(16)->Arg(64);

void BM_ChannelMessagesInProcess(benchmark::State& state) {
  Harness h;
  h.SetUp();
  for (auto _ : state) benchmark::DoNotOptimize(h.Send(kSpi0Tx, 1, kPing, 0, 0));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ChannelMessagesInProcess);

// Round trips of a control-channel ping through the image process.
void BM_ChannelMessagesThroughImage(benchmark::State& state) {
  std::string error;
  auto host = host::bexlor::BexlorHost::Boot(NB_IMAGE_DIR, nullptr, &error);
  if (!host) return state.SkipWithError(error.c_str());
  host::bexlor::Client& client = host->client();
  for (auto _ : state) {
    if (!client.Expect({0, 1, kPing, 0, 0}, kAck)) return state.SkipWithError("no reply");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ChannelMessagesThroughImage)->UseRealTime();

// A multi-segment transmit buffer and a receive buffer of the same size
// through SPI0 looped back on the booted image (its shims' interrupts and
// the board's peripherals): bytes per second of host time, and MB/s of
// simulated time from the response slots' start and completion ticks.
void BM_SpiLoopbackThroughImage(benchmark::State& state) {
  const uint32_t segments = static_cast<uint32_t>(state.range(0));
  const uint32_t bytes = segments * 4096;
  std::string error;
  auto host = host::bexlor::BexlorHost::Boot(NB_IMAGE_DIR, nullptr, &error);
  if (!host) return state.SkipWithError(error.c_str());
  host::bexlor::Client& client = host->client();
  if (!client.SetUp({1, 0, 0, 0, 0, 0, 0, 0})) return state.SkipWithError(client.error().c_str());
  const uint32_t tx = client.AddConfiguration(0, 4096, 1024, 256), rx = client.AddConfiguration(0, 4096, 1024, 4096);
  if (!client.Expect({kSpi0Tx, 1, kConfigure, 0, tx}, kAck) || !client.Expect({kSpi0Rx, 1, kConfigure, 0, rx}, kAck))
    return state.SkipWithError(client.error().c_str());
  const uint64_t t = client.Buffer(bytes), r = client.Buffer(bytes);
  std::vector<host::bexlor::Segment> out, in;
  for (uint32_t s = 0; s < segments; ++s) {
    out.push_back({t + uint64_t{s} * 4096, 4096});
    in.push_back({r + uint64_t{s} * 4096, 4096});
  }
  const uint32_t td = client.AddDescriptor(out), rd = client.AddDescriptor(in);
  uint64_t ticks = 0;
  uint8_t tag = 1;
  for (auto _ : state) {
    tag = static_cast<uint8_t>(tag % kTags + 1);
    std::vector<Message> done;
    if (!client.Expect({kSpi0Rx, tag, kQueue, 0, rd}, kAck) || !client.Expect({kSpi0Tx, tag, kQueue, 0, td}, kAck) ||
        !client.Completions({{kSpi0Tx, tag}, {kSpi0Rx, tag}}, &done)) {
      return state.SkipWithError(client.error().c_str());
    }
    uint64_t start, end, rx_start, rx_end;
    if (client.Slot(kSpi0Tx, tag, &start, &end) && client.Slot(kSpi0Rx, tag, &rx_start, &rx_end))
      ticks += std::max(end, rx_end) - std::min(start, rx_start);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes * 2);
  state.counters["sim_MB_per_s"] =
      static_cast<double>(state.iterations()) * bytes * 2 / (static_cast<double>(ticks) / 24e6) / 1e6;
}
BENCHMARK(BM_SpiLoopbackThroughImage)->Arg(16)->Arg(64)->UseRealTime();

}  // namespace
}  // namespace bexlor::testing

BENCHMARK_MAIN();
