// Host time of one lens tick's actuator work on the AD5844: the position
// frame decoded (stabilisation X/Y, focus W/E), a new focus code written
// and a new stabilisation drive written, each queued and triggered, on the
// kernel against the ISP's I2C model and the chip model. The bus time of
// the writes passes between iterations, outside the measurement. Goal:
// well under 50 us of host time per tick.
#include <benchmark/benchmark.h>

#include <vector>

#include "actuator_devices/ad5844.h"
#include "bsp/heap.h"
#include "camera/af_ad5844.h"
#include "camera/bus_controllers.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

void FocusTick(benchmark::State& state) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  camera::testing::IspRig rig;
  actdev::Ad5844 chip({});
  chip.Attach(rig.hw.i2cBus[0]);
  rig.hw.i2c[0]->SetLog(nullptr, {});
  int failures = 0;
  rig.Run([&] {
    auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    auto* d = static_cast<CAutoFocusAD5844*>(CAutoFocusAD5844::IsAttached(smb, "AD5844", nullptr, nullptr, 0));
    if (!d) {
      state.SkipWithError("no chip");
      delete smb;
      return;
    }
    d->Standby(false);
    d->OisGetRawSensorMeasurement(nullptr, nullptr, true, nullptr, nullptr);
    short step = 0;
    for (auto _ : state) {
      short x = 0, y = 0, w = 0, e = 0;
      d->OisGetRawSensorMeasurement(&x, &y, false, &w, &e);
      benchmark::DoNotOptimize(x + y + w + e);
      failures += d->ApsDACWrite(static_cast<short>(100 + (step & 63)), false) != 0;
      failures += d->OisDacWrite(static_cast<short>(step & 255), static_cast<short>(-(step & 255)), false) != 0;
      ++step;
      state.PauseTiming();
      KS_delay(0, 1);  // the writes' bus time
      state.ResumeTiming();
    }
    delete d;
    delete smb;
  });
  state.counters["failed"] = failures;
}
BENCHMARK(FocusTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
