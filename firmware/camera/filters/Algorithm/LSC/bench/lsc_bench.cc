// One shading regeneration of a 17 x 13 calibration: the base and the
// adjusted profile of a crop, the normalisation, the polynomial colour
// adaptation and both hardware tables (goal: well under 1 % of a 33 ms
// frame).
#include <benchmark/benchmark.h>

#include <memory>

#include "camera/adaptive_ls.h"
#include "camera/lens_shading.h"
#include "lsc_fixture.h"

namespace {

void ShadingRegeneration(benchmark::State& state) {
  auto gen = std::make_unique<CLensShadingOska>();
  auto engine = std::make_unique<CAdaptiveLS>();
  auto calib = lsctest::Calibration();
  auto meta = std::make_unique<sLensShadingMeta>();
  sLSParamsCropped const crop = lsctest::DirectCrop();
  gen->SetLSParamFullImage(calib.get(), false);
  engine->SetEnable(true, kALSMethodPolynomial);
  engine->SetParamsFullImage(2048, 1536);
  gen->GenerateLSProfile(calib.get(), &crop, false, 1.1f, 200, true, &meta->adjusted);
  engine->SetParamsCroppedImage(&crop, &meta->adjusted);
  uint16_t strength = 180;
  for (auto _ : state) {
    strength = strength == 180 ? 187 : 180;
    gen->GenerateLSProfile(calib.get(), &crop, false, 1.1f, 256, false, &meta->base);
    gen->GenerateLSProfile(calib.get(), &crop, false, 1.1f, strength, true, &meta->adjusted);
    eLSCNormalizationType type;
    CLensShading::NormalizeAdjustedProfile(&meta->adjusted, false, kLSNormByFlags, false, meta->normTable, &type);
    engine->UpdateALS(3500, &meta->adjusted);
    gen->GetLSConfigsFromProfiles(meta.get());
    benchmark::DoNotOptimize(meta->adjTable[0]);
  }
}
BENCHMARK(ShadingRegeneration);

}  // namespace

BENCHMARK_MAIN();
