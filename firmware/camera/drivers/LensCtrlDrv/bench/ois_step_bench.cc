// Host time of one stabilisation servo sample: the motion target (one in
// five samples, as the motion arrives every 5 ms) and the control step
// with the axis law (id 9) on both axes, the device move and the
// disturbance estimate, on a stage whose lens follows the command through
// a first-order lag (the bus and the plant are not what is timed). Goal:
// under 2 us a sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bsp/heap.h"

#include "camera/lens_ctrl_ois.h"
#include "camera/nvm_records.h"
#include "camera/ois_model_drv.h"

namespace {

void BM_OisSample(benchmark::State& state) {
  // The law's controllers come from the system's heap.
  static std::vector<uint8_t> heap(4 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  COisModelDrv model("OisModel0", nullptr);
  sOisCalData cal{};
  cal.resFreq[0] = cal.resFreq[1] = 75;
  cal.resQ[0] = cal.resQ[1] = 6;
  cal.controllerVersion = 9;
  cal.controllerVersionIL = 99;
  model.SetCalibrationData(&cal);
  CLensCtrlOisDrv servo(&model);
  servo.SetFocalLength(CLensCtrlOisDrv::FocalLength(0, 13));
  servo.OisModeSet(static_cast<uint32_t>(state.range(0)));
  double x = 0, y = 0;
  uint64_t ms = 0;
  for (auto _ : state) {
    if (ms % 5 == 0) {
      sMotionDataMeta m{};
      m.kind = 2;
      m.timeStamp = ms * 6000;
      m.sampleTime = ms * 1000;
      double const a = 0.0004 * std::sin(0.0126 * double(ms));
      m.predicted = {std::cos(a / 2), std::sin(a / 2), 0, 0};
      servo.OisMotionDataProcess(&m);
    }
    sOisStepResult const r = servo.OisControlStep(static_cast<int32_t>(x), static_cast<int32_t>(y));
    x += (r.driveX - x) * 0.2;
    y += (r.driveY - y) * 0.2;
    benchmark::DoNotOptimize(r);
    ++ms;
  }
}
BENCHMARK(BM_OisSample)->Arg(1)->Arg(5)->Arg(9);

}  // namespace
