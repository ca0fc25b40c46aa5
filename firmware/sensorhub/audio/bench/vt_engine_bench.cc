// The voice trigger's engine per audio block (576 samples, 36 ms of
// audio, as the data-callback node delivers them): the toy filter-bank
// model, a cepstral model with an 11-frame context window and two
// layers, a quantised network; and the model check alone.
#include <benchmark/benchmark.h>

#include <cstring>

#include "audio/vt_engine.h"
#include "host/vt_toy_model.h"

namespace {

using namespace vt_toy;

alignas(16) uint8_t g_buffer[40960];

void Load(lumbre::VtDetector& d, const std::vector<uint8_t>& model, benchmark::State& state) {
  if (model.size() > sizeof g_buffer) return state.SkipWithError("model larger than the buffer");
  std::memset(g_buffer, 0, sizeof g_buffer);
  std::memcpy(g_buffer, model.data(), model.size());
  if (d.init(g_buffer, model.size()) != 0) state.SkipWithError("model refused");
}

void Blocks(benchmark::State& state, const std::vector<uint8_t>& model) {
  lumbre::VtDetector d;
  Load(d, model, state);
  const std::vector<int16_t> audio = Script(576 * 64, 576 * 16, 576 * 32);
  lumbre::VoiceTriggerEngineState st{};
  uint32_t at = 0;
  for (auto _ : state) {
    int detected = 0;
    d.process(audio.data() + at, 576, &detected, &st);
    at = (at + 576) % static_cast<uint32_t>(audio.size());
    benchmark::DoNotOptimize(st);
  }
  state.SetItemsProcessed(state.iterations() * 576);
}

void BM_ToyFilterBank(benchmark::State& state) { Blocks(state, ToyModel{}.Build()); }

void BM_CepstraContext11TwoLayers(benchmark::State& state) {
  ToyModel m;
  m.filterBankOut = 0;
  m.filters = 26;
  m.cepstra = 12;  // with C0: 13
  m.contextFrames = 11;
  m.useNorm = 1;
  m.normWindow = 100;
  ToyLayer hidden{1, 16, std::vector<uint8_t>(4 * (16 * 143 + 16), 0)};
  m.layers = {hidden, ToyModel::EnergyLayer(16, 8.0f)};
  m.arenaSize = 24000;
  Blocks(state, m.Build());
}

void BM_Quantised(benchmark::State& state) {
  ToyModel m;
  m.filters = 16;
  std::vector<uint8_t> p(64 * 16 + 4 * 64 + 4, 1);
  ToyLayer q{8, 64, p};
  m.layers = {q, ToyModel::EnergyLayer(64, 32.0f)};
  Blocks(state, m.Build());
}

void BM_CheckModel(benchmark::State& state) {
  const std::vector<uint8_t> model = ToyModel{}.Build();
  lumbre::VtModel checked;
  for (auto _ : state) benchmark::DoNotOptimize(lumbre::VtCheckModel(model.data(), model.size(), &checked));
}

BENCHMARK(BM_ToyFilterBank);
BENCHMARK(BM_CepstraContext11TwoLayers);
BENCHMARK(BM_Quantised);
BENCHMARK(BM_CheckModel);

}  // namespace

BENCHMARK_MAIN();
