// Host time of one lens timer tick (every enabled channel's timer event,
// the dynamic-voltage step) plus one frame input (the frame hooks, the lens
// values and safe-mode byte into the host record, every buffer released)
// on the channel of a sensor without an actuator, on the kernel. Goal:
// under 5 us per tick and frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/lens_controller.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/fsm.h"

namespace {

class Lens : public CLensController {
 public:
  Lens() : CLensController("WendoLensController", nullptr, 30, 96, 4) {}
  void Tick() { SignalProcessor(TickSema()); }
  void Frame(unsigned long count, CBuffer** buffers) { BufferProcessor(0, count, buffers, 0, nullptr); }
};

void TickAndFrame(benchmark::State& state) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  camera::testing::IspRig rig;
  rig.Run([&] {
    auto* fsmMan = CFSM::instance ? nullptr : new CFSM("FSMMan", nullptr);
    auto* lens = new Lens;
    lens->Initialization(nullptr, 0, 0);
    lens->Start();
    lens->SetupLensDeviceByChannel(0, nullptr, nullptr, nullptr, nullptr);
    lens->ChannelStart(0);
    std::vector<uint8_t> host(20000, 0), meta(1024, 0);
    uint32_t const lensAt = 0x100, focusAt = 0x400;
    std::memcpy(host.data() + 0x14, &lensAt, 4);
    std::memcpy(host.data() + 0x20, &focusAt, 4);
    CBuffer b0(nullptr, false), b1(nullptr, false), b2(nullptr, false);
    auto link = [](CBuffer& b, std::vector<uint8_t>& v) {
      uint64_t const a = reinterpret_cast<uintptr_t>(v.data());
      uint32_t const size = static_cast<uint32_t>(v.size()), stride = 0, payload = size;
      b.Link(0, 1, &a, &size, &stride, &payload);
    };
    CBuffer* in[3] = {&b0, &b1, &b2};
    for (auto _ : state) {
      state.PauseTiming();
      link(b0, meta);
      link(b1, meta);
      link(b2, host);
      state.ResumeTiming();
      lens->Tick();
      lens->Frame(3, in);
    }
    lens->ChannelStop(0, 100);
    delete lens;
    delete fsmMan;
  });
}
BENCHMARK(TickAndFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
