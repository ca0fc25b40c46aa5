// Host time of one infrared engine frame on 16 x 16 tiles with the
// projector: the statistics checked in, the per-frame step (infrared
// metering with one face and the 90 % histogram point, the next settings of
// the face exposure with the pulse spacing) and the output with its
// infrared extension and the host AE section. The projector alternates lit
// and unlit frames and the scene two brightnesses, so every frame meters
// and sends an update. Goal: under 30 us per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ae_fixture.h"
#include "bsp/heap.h"
#include "camera/ae_engine_ir.h"

namespace {

void InfraredFrame(benchmark::State& state) {
  static std::vector<uint8_t> heap(4 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  auto* e = new CAEAFEIR("FlowAEIR", nullptr);
  e->SetAEMode(3);
  sCIspFDRect const face{600, 500, 900, 900};
  e->SetFaceData(1, &face, 300, nullptr);
  aetest::Stats bright, dark;
  bright.Flat(90);
  dark.Flat(20);
  for (aetest::Stats* s : {&bright, &dark}) {
    uint32_t* hist = s->Histogram();
    for (unsigned i = 0; i < 256; ++i) hist[i] = (i * 37) % 1000;
  }
  for (unsigned i = 0; i < 256; i += 5) bright.Tile(i, 200), dark.Tile(i, 8);
  auto* out = new sAEMetaDataExt{};
  auto* ir = new sAEMetaDataIRExt{};
  auto* host = new sCIspMetaDataSharedAE{};
  uint32_t frame = 1;
  for (auto _ : state) {
    sAEFrameMeta m = aetest::FrameMeta(frame);
    m.aeCounterInUse = 1;
    m.appliedCounter = e->UpdateCounter();
    m.projectorPattern = frame & 1 ? 3 : 0;
    m.projectorExposureLimitUs = 12000;
    m.exposure = 300000 + (frame & 3) * 1000;
    m.analogGain = 256;
    aetest::Stats& s = frame & 2 ? bright : dark;
    e->SetStats(&m, s.Header(), s.Size(), nullptr, 0);
    e->Process(60u << 16, &m, nullptr, 0, false, false);
    out->base = sAEMetaData{};
    e->GetMetaDataIR(&m, out, ir, host);
    benchmark::DoNotOptimize(out->base.exposure);
    benchmark::DoNotOptimize(ir->bytes[0]);
    benchmark::DoNotOptimize(host->bytes[1636]);
    ++frame;
  }
  delete host;
  delete ir;
  delete out;
  delete e;
}
BENCHMARK(InfraredFrame);

}  // namespace

BENCHMARK_MAIN();
