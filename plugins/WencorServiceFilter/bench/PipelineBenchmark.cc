// Cost of one contact frame through the whole gesture pipeline, for one,
// two and five touching fingers.
#include <benchmark/benchmark.h>

#include "ContactScript.h"
#include "HIDParser.h"
#include "kelvo/foundation/Log.h"

namespace {

// Each argument gives the number of fingers; the replay wraps to the first frame when the script
// runs out, while one parser keeps its state throughout.
void BM_ContactFrame(benchmark::State& state) {
  std::string description;
  for (int i = 0; i < state.range(0); ++i) {
    // Fingers are spaced 120 apart: five of them start at 200, 320, 440, 560 and 680.
    description += "finger " + std::to_string(i) + " 1000 100000 at " + std::to_string(200 + 120 * i) +
                   " 240 move 0.5 0.2\n";
  }
  const auto frames = wencor::fixtures::makeScript(description + "until 1800").frames();
  wencor::HIDParser parser([](const kelvo::hid::HIDEventRef&) {}, 600, 1000);
  size_t k = 0;
  for (auto _ : state) {
    const auto& frame = frames[k++ % frames.size()];
    // The deep copy keeps the recorded frame out of the parser's reach, and its cost is part of
    // the measured time.
    benchmark::DoNotOptimize(parser.handleContactFrame(static_cast<double>(frame.timestamp), frame.event->deepCopy()));
    if (k % 4096 == 0) kelvo::LogSink::clear();
  }
}
BENCHMARK(BM_ContactFrame)->Arg(1)->Arg(2)->Arg(5);

}  // namespace

BENCHMARK_MAIN();
