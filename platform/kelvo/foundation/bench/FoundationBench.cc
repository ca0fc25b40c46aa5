// Speed of the text form, the archive and the scheduler on typical sizes
// (a diagnostics attribute dictionary, an invitation payload, a frame's
// worth of queued work).
#include <benchmark/benchmark.h>

#include "kelvo/foundation/Archive.h"
#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/TextForm.h"

namespace {

// Builds n entries whose kind cycles with i % 4: key0 is a u32, key1 a string, key2 the double
// 0.5, key3 sixteen bytes of 3, and key4 a u32 again.
kelvo::Value attributeDictionary(int n) {
  kelvo::Dict d;
  for (int i = 0; i < n; ++i) {
    std::string key = "key";
    key += std::to_string(i);
    switch (i % 4) {
      case 0: d.emplace(key, kelvo::Value::u32(static_cast<uint32_t>(i))); break;
      case 1: d.emplace(key, kelvo::Value::str("value " + std::to_string(i))); break;
      case 2: d.emplace(key, kelvo::Value::f64(i * 0.25)); break;
      // The cast wraps at 256, so key259 holds the same bytes as key3.
      default: d.emplace(key, kelvo::Value::data(kelvo::Bytes(16, static_cast<uint8_t>(i)))); break;
    }
  }
  return kelvo::Value::dict(std::move(d));
}

void BM_TextPrint(benchmark::State& state) {
  kelvo::Value v = attributeDictionary(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kelvo::toText(v));
}
BENCHMARK(BM_TextPrint)->Arg(64)->Arg(1024);

void BM_TextParse(benchmark::State& state) {
  // Printed once before the loop, so only parsing is timed; its size also gives the bytes per
  // second.
  std::string text = kelvo::toText(attributeDictionary(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(kelvo::parseText(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextParse)->Arg(64)->Arg(1024);

void BM_ArchiveDecode(benchmark::State& state) {
  kelvo::ArchiveObject root("Root");
  root.encode("attributes", attributeDictionary(200));
  // Dereferenced unchecked, so the object must fit the default limits: 200 entries stay under the
  // 256 allowed in a dictionary. Raising the number past that would leave no bytes to decode.
  auto bytes = *kelvo::archive(root);
  for (auto _ : state) benchmark::DoNotOptimize(kelvo::unarchive(bytes, {"Root", {}}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ArchiveDecode);

void BM_QueueDrain(benchmark::State& state) {
  auto q = kelvo::DispatchQueue::serial("bench");
  int sink = 0;
  for (auto _ : state) {
    // The blocks hold sink by reference, so they must run before this function returns; draining
    // inside the loop ensures that, and makes one iteration the cost of queueing and running 1000
    // blocks.
    for (int i = 0; i < 1000; ++i) q->async([&sink] { ++sink; });
    kelvo::RunUntilIdle();
  }
  benchmark::DoNotOptimize(sink);
  kelvo::ResetRuntime();
}
BENCHMARK(BM_QueueDrain);

}  // namespace

BENCHMARK_MAIN();
