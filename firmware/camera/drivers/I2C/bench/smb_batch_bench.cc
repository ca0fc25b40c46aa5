// Host time of one queued sensor update on the I2C master: seven quick
// writes (five of two-byte values, two of one byte, at 16-bit registers:
// 33 command-FIFO entries) queued and triggered against the blanking
// margin, on the kernel against the ISP's I2C model. The bus time of the
// batch passes between iterations, outside the measurement. Goal: under
// 10 us per batch.
#include <benchmark/benchmark.h>

#include <vector>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

uint32_t Margin(void*, eDeviceI2CUpdateType) { return 20000; }

void QueuedSensorBatch(benchmark::State& state) {
  // The framework's heap, which the firmware's objects live in.
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  camera::testing::IspRig rig;
  isp::I2cRegisterSlave sensor{2};
  rig.hw.i2cBus[0].Attach(0x10, &sensor);
  // The model's write log is the tests' record, not part of the bus.
  rig.hw.i2c[0]->SetLog(nullptr, {});
  int failures = 0;
  rig.Run([&] {
    auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    smb->RegisterVBlankMargin(&Margin, nullptr);
    uint32_t gain = 0;
    for (auto _ : state) {
      for (uint32_t k = 0; k < 5; ++k) smb->EnqueueQuickWrite(0x10, 0x0202 + 2 * k, 2, gain + k, 2, 0);
      smb->EnqueueQuickWrite(0x10, 0x0104, 2, 1, 1, 0);
      smb->EnqueueQuickWrite(0x10, 0x0104, 2, 0, 1, 0);
      failures += smb->Trigger(true, eDeviceI2CUpdateExposure, 0) != 0;
      state.PauseTiming();
      KS_delay(0, 1);  // the batch's bus time
      ++gain;
      state.ResumeTiming();
    }
    delete smb;
  });
  state.counters["failed"] = failures;
}
BENCHMARK(QueuedSensorBatch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
