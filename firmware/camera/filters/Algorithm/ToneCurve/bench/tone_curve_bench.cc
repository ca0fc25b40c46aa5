// One frame of the tone curve: histogram smoothing, the curve with its
// resampling, and the HDR ratio search on the result (goal: well under 1 %
// of a 33 ms frame).
#include <benchmark/benchmark.h>

#include "camera/hdr_ratio.h"
#include "camera/tone_curve_drv.h"

namespace {

void ToneCurveFrame(benchmark::State& state) {
  CToneCurveDrv drv("Dev", nullptr);
  CAEHdrExposureRatio hdr("HDR", nullptr);
  drv.Initialize(0);
  sRGBHistStats a{}, b{};
  for (int i = 0; i < 256; ++i) {
    a.red[i] = a.green[i] = a.blue[i] = a.luma[i] = static_cast<uint32_t>(100 + (i * 37) % 400);
    b.red[i] = b.green[i] = b.blue[i] = b.luma[i] = static_cast<uint32_t>(300 + (i * 91) % 900);
  }
  sToneCurveFrameMeta meta{};
  meta.hdrRatio = 512, meta.luxLevel = 800, meta.statsWidth = 64, meta.statsHeight = 48;
  sToneCurveMetaData curve;
  sAEHDRExposureOutputMeta out;
  bool odd = false;
  for (auto _ : state) {
    sRGBHistStats const& h = odd ? a : b;
    odd = !odd;
    drv.BuildHistogram(&h, kHistSelRGGB, false);
    drv.Process(400, 300);
    drv.GetMetaData(&curve);
    hdr.BuildEndHist(&h, &curve);
    hdr.Process(&meta, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(ToneCurveFrame);

}  // namespace

BENCHMARK_MAIN();
