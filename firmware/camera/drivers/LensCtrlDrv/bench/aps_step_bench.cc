// Host time of one focus servo sample: the sample handler (temperature,
// sensor read) and `RunAps` in closed loop with the model driver stepping
// its controller, on an actuator whose lens follows the command through a
// first-order lag (the bus and the plant are not what is timed). Goal:
// under 2 us for a full 1 ms sample.
#include <benchmark/benchmark.h>

#include <vector>

#include "bsp/heap.h"
#include "camera/auto_focus_device.h"
#include "camera/lens_ctrl_aps.h"
#include "camera/nvm_records.h"
#include "yomble/rtxc/fsm.h"

namespace {

class LagActuator : public CAutoFocusDevice {
 public:
  LagActuator() : CAutoFocusDevice("BenchAF", nullptr, nullptr, 0x5844) {
    ApsAvailableSet(true);
    GcolAvailableSet(true);
  }
  int MoveToPosition(uint16_t) override { return 0; }
  void SoftwareSlewRateControl(uint16_t) override {}
  void ApsGetRawSensorMeasurement(short* w, short* e, int*, bool) override {
    *w = static_cast<short>(z / 8);
    *e = static_cast<short>(-z / 8);
  }
  void APSDeltaGetPosition(int* out, int, int, float, bool, bool) override { *out = static_cast<int>(z); }
  uint32_t APSGetLastZFeedbackValue() override { return static_cast<uint32_t>(static_cast<int>(z)); }
  void APSMoveToPosition(int p, int* drive) override {
    command = p;
    *drive = p;
    z += (command - z) * 0.2;
  }

  double z = 0, command = 0;
};

void ApsSample(benchmark::State& state) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (!CFSM::instance) new CFSM("FSMMan", nullptr);
  LagActuator af;
  auto* servo = new CLensCtrlApsDrv("LensDrv0", nullptr, &af, nullptr, 0, nullptr);
  sApsCalData cal{};
  cal.calibrationVersion = 7;
  cal.controllerVersion = static_cast<uint32_t>(state.range(0));
  // The inner-loop laws (21, 22) live in slot B.
  cal.controllerVersionIL = cal.controllerVersion >= 21 ? cal.controllerVersion : 23;
  cal.controllerVersionIDOL = 23;
  cal.afResFreq = 70, cal.afResQ = 15;
  servo->ApsInitParameter(&cal);
  servo->EnableRows(true, true, true);
  servo->ApsModeSet(1);
  servo->ApsStart(false);
  servo->ApsPositionSet(2560);
  uint64_t t = 0;
  for (auto _ : state) {
    t += 6000;
    servo->I2CEventApsOnly(t);
    // The frame path empties the rows now and then.
    if (servo->ApsRowCount() >= 500) {
      static std::vector<uint8_t> host(0x20000, 0);
      servo->Deliver(host.data(), host.size(), t);
    }
    benchmark::DoNotOptimize(af.z);
  }
  state.SetLabel(servo->Model()->Current() ? servo->Model()->Current()->getName() : "none");
  delete servo;
}
BENCHMARK(ApsSample)->Arg(4)->Arg(8)->Arg(13)->Arg(21);

}  // namespace

BENCHMARK_MAIN();
