// The AI-camera filter fed whatever the host, the video flow and the peer
// could give it: messages of any buffer count, frame number and image
// width, properties of the whole 0x1B00 group with any value, peer faults
// (no reply, late replies, wrong fields), link resets and channel stops
// between them. After every input, once everything has settled: every
// buffer home and the frame context free.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "fuzz_input.h"
#include "fuzz_steps.h"
#include "zeraz_world.h"

namespace {

using namespace zerazworld;

using nuvofuzz::Reader;
#define Check NUVO_FUZZ_CHECK

void Run(yomble::testing::KernelHarness& h, Reader& in) {
  Rig rig(h);
  {
    ZerazWorld w(h, rig);
    w.Make(true);
    bool linked = true, started = true;
    for (int step = 0; step < 24 && in.More(); ++step) {
      switch (in.Byte() % 6) {
        case 0:
        case 1: {
          uint8_t const f = in.Byte();
          unsigned const count = (f & 1) ? in.Byte() % 5 : 4;
          uint16_t const width = (f & 2) ? static_cast<uint16_t>(in.WordHighFirst()) : uint16_t{ZerazWorld::kW};
          w.Frame(in.WordHighFirst(), count, 50 + in.Byte() * 8, width);
          break;
        }
        case 2: {
          uint32_t const id = 0x1B00 + in.Byte() % 0x62;
          uint32_t const value = (in.Byte() & 1) ? in.WordHighFirst() : in.Byte();
          w.Property(id, value, 5000);  // a set-up asks 4 programs, 2 x 10 times each at most
          break;
        }
        case 3: nuvofuzz::InjectFault(rig, in, 1500000); break;
        case 4: rig.Step(1 + in.Byte() % 200); break;
        case 5: {
          uint8_t const f = in.Byte();
          if (f & 1) {
            nuvofuzz::ToggleLink(rig, linked);
          } else {
            rig.DoAndWait([&] {
              if (started) w.ai->ChannelStop(0, -1);
              else w.ai->ChannelStart(0);
            }, 5000);
            started = !started;
          }
          break;
        }
      }
    }
    if (!started) Check(rig.DoAndWait([&] { w.ai->ChannelStart(0); }, 8000));
    rig.Step(3000);
    Check(rig.DoAndWait([&] { w.ai->ChannelStop(0, -1); }, 8000));
    rig.Step(2);
    Check(w.AllHome());
    Check(rig.DoAndWait([&] { w.ai->ChannelStart(0); }, 8000));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(96u << 20);
  nuvofuzz::AbortOnTestFailures();
  if (size < 2) return 0;
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  yomble::testing::KernelHarness h(true, ZerazWorld::Counts());
  Run(h, in);
  return 0;
}
