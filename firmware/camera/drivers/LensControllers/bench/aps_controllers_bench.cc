// Host time of one servo sample of each focus controller (its
// three-argument run, configured as the model driver configures it) and
// of one model-driver step with the plant-shaping step beside it.
#include <benchmark/benchmark.h>

#include <vector>

#include "bsp/heap.h"
#include "camera/aps_model_drv.h"
#include "camera/nvm_records.h"
#include "camera/ois_model_drv.h"

namespace {

void Heap() {
  static std::vector<uint8_t> heap(4 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
}

void ControllerRun(benchmark::State& state) {
  Heap();
  uint32_t const id = static_cast<uint32_t>(state.range(0));
  CApsController* c = ApsControllerCreate(id);
  CNVMAPSControllerParam rec{};
  rec.f0 = 70, rec.Q = 0.9f;
  idolModel_t m{61.0f, 0.3f, 1, 1.3958241f, 0.57983196f, 0.15248869f, 0.9706856f, 0};
  c->setF0(70);
  c->setNVMParameters(&rec);
  c->setPlantModel(&m);
  c->setControlArch(kApsArchFeedbackFfwdDob);
  state.SetLabel(c->getName());
  float target = 2560, measured = 0, ff = 0;
  for (auto _ : state) {
    float const y = c->run(target, measured, &ff);
    measured += (target - measured) * 0.01f + y * 1e-6f;
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(ff);
  }
  delete c;
}
BENCHMARK(ControllerRun)->DenseRange(0, 0)->DenseRange(3, 22);

void ModelDriverStep(benchmark::State& state) {
  Heap();
  CApsModelDrv drv("ApsModel0", nullptr);
  sApsCalData cal{};
  cal.controllerVersion = cal.controllerVersionIL = 21;
  cal.controllerVersionIDOL = 19;
  cal.afResFreq = 61, cal.afResQ = 0.8f;
  cal.viscoElasticEnable = 1;
  drv.SetCalibrationData(&cal);
  int command = 0, ff = 0, measured = 0;
  for (auto _ : state) {
    drv.Step(2560, measured, &command, &ff);
    drv.StepIDOL(command);
    measured += (2560 - measured) / 64;
    benchmark::DoNotOptimize(command);
  }
}
BENCHMARK(ModelDriverStep);

// One stabiliser sample: both axes of a fixed pair (id 7, nine states) or
// of the axis controllers (id 10 with the notch, id 22 the block form with
// observer and feed-forward).
void OisModelDriverStep(benchmark::State& state) {
  Heap();
  COisModelDrv drv("OisModel0", nullptr);
  sOisCalData cal{};
  cal.resFreq[0] = cal.resFreq[1] = 60;
  cal.resQ[0] = cal.resQ[1] = 1.1f;
  cal.controllerVersion = uint32_t(state.range(0));
  cal.controllerVersionIL = 99;
  drv.SetCalibrationData(&cal);
  drv.SetUseFFWOverride(false);
  int cx = 0, cy = 0, mx = 0, my = 0;
  for (auto _ : state) {
    drv.Step(2560, -2560, mx, my, &cx, &cy);
    mx += (2560 - mx) / 64;
    my += (-2560 - my) / 64;
    benchmark::DoNotOptimize(cx);
    benchmark::DoNotOptimize(cy);
  }
}
BENCHMARK(OisModelDriverStep)->Arg(7)->Arg(10)->Arg(22);

}  // namespace

BENCHMARK_MAIN();
