// Host time of one frame's sensor updates through the base's shared
// routines: the exposure, the analog gain (a new code each frame) and the
// frame length, each queued and flushed against the blanking margin on the
// I2C master, on the kernel against the ISP's I2C model. The bus time of
// the frame passes between iterations, outside the measurement. Goal:
// under 20 us per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "test_chip.h"

namespace {

uint32_t Margin(void*, eDeviceI2CUpdateType) { return 20000; }

void FrameUpdates(benchmark::State& state) {
  // The framework's heap, which the firmware's objects live in.
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  camera::testing::IspRig rig;
  isp::I2cRegisterSlave sensor{2};
  sensor.Set(0x0000, camera::testing::TestChip::kChip >> 8);
  sensor.Set(0x0001, camera::testing::TestChip::kChip & 0xFF);
  rig.hw.i2cBus[0].Attach(camera::testing::TestChip::kAddress, &sensor);
  // The model's write log is the tests' record, not part of the bus.
  rig.hw.i2c[0]->SetLog(nullptr, {});
  int failures = 0;
  rig.Run([&] {
    auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    smb->RegisterVBlankMargin(&Margin, nullptr);
    CImageSensor* chip = camera::testing::TestChip::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    uint32_t frame = 0;
    for (auto _ : state) {
      failures += chip->ExposureUpdate(100000 + 1000 * (frame % 64)) != 0;
      failures += chip->AnalogGainUpdate(static_cast<uint16_t>(256 + 16 * (frame % 64))) != 0;
      failures += chip->TotalVSizeSet(3000 + frame % 64) != 0;
      state.PauseTiming();
      KS_delay(0, 1);  // the frame's bus time
      ++frame;
      state.ResumeTiming();
    }
    delete chip;
    delete smb;
  });
  state.counters["failed"] = failures;
}
BENCHMARK(FrameUpdates)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
