// Host time of one bank load of the IMX590 that moves one spot (its column
// and its row: two words of the image), through the register cache on the
// I2C master against the time-of-flight sensor model, on the kernel
// against the ISP's I2C model. Counters: the bank-window writes and all
// bus writes per load. Goal: two bank-window writes and under 50 us.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/imx590.h"
#include "camera_devices/tof_sensor.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"

namespace {

uint32_t Margin(void*, eDeviceI2CUpdateType) { return 0xFFFFFFFF; }

sCIspTofBankConfig Bank() {
  sCIspTofBankConfig bank;
  std::memset(&bank, 0x22, sizeof bank);
  for (uint32_t k = 0; k < 144; ++k) {
    bank.spCfg.spx[k] = static_cast<uint8_t>(10 + 15 * (k % 12 / 2) + 7 * (k % 2));
    bank.spCfg.spy[k] = static_cast<uint8_t>(6 + 10 * (k / 12));
  }
  bank.spCfg.refSpx[0] = 20;
  bank.spCfg.refSpx[1] = 30;
  std::memset(bank.vbdPeriod, 0, 4);
  return bank;
}

void BankLoadOneSpot(benchmark::State& state) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  camera::testing::IspRig rig;
  camdev::TofSensor sensor;
  sensor.BusyReads(0);
  rig.hw.i2cBus[0].Attach(CImageSensorIMX590::kAddress, &sensor);
  rig.hw.i2c[0]->SetLog(nullptr, {});
  uint64_t failures = 0, bankWrites = 0, busWrites = 0, loads = 0;
  rig.Run([&] {
    auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    smb->RegisterVBlankMargin(&Margin, nullptr);
    CImageSensor* found = CImageSensorIMX590::IsAttached(smb, "ICSensor", nullptr, nullptr, 0, 0);
    auto* chip = static_cast<CImageSensorIMX590*>(found);
    sCIspTofBankConfig bank = Bank();
    sCIspTofBankCommandParams const params{0, 4, 0, 0, 0};
    bool written = false;
    failures += chip ? chip->TofBankConfigSet(&params, &written, &bank) != 0 : 1;
    sensor.ClearLog();
    rig.hw.i2cBus[0].ClearTransfers();
    uint32_t frame = 0;
    for (auto _ : state) {
      if (!chip) break;
      // Spot 5 one step right and down, then back.
      uint8_t const step = frame % 2 ? 0xFF : 1;
      bank.spCfg.spx[5] = static_cast<uint8_t>(bank.spCfg.spx[5] + step);
      bank.spCfg.spy[5] = static_cast<uint8_t>(bank.spCfg.spy[5] + step);
      failures += chip->TofBankConfigSet(&params, &written, &bank) != 0;
      state.PauseTiming();
      bankWrites += sensor.BankMessages().size();
      for (auto const& t : rig.hw.i2cBus[0].Transfers()) busWrites += !t.read && t.bytes.size() > 2;
      ++loads;
      sensor.ClearLog();
      rig.hw.i2cBus[0].ClearTransfers();
      ++frame;
      state.ResumeTiming();
    }
    delete found;
    delete smb;
  });
  state.counters["failed"] = static_cast<double>(failures);
  state.counters["bank_writes"] = loads ? static_cast<double>(bankWrites) / static_cast<double>(loads) : 0;
  state.counters["bus_writes"] = loads ? static_cast<double>(busWrites) / static_cast<double>(loads) : 0;
}
BENCHMARK(BankLoadOneSpot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
