// The projector under any host input: mode-table and sequence commands,
// the number of flood frames, a script, the budget and the unsafe
// condition, then frames. Whatever the input, the table stays within its
// bound, play stays inside the table, and after the unsafe condition was
// reported no pulse is armed beyond the budget until the projector is held
// off, and held off at most one frame in eleven is lit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/ic_projector.h"
#include "ic_projector_fixture.h"

namespace {

using camera::ic_testing::TestHost;
using camera::ic_testing::TestProjector;

struct Reader {
  uint8_t const* p;
  size_t left;
  uint32_t U32() {
    uint32_t v = 0;
    size_t const n = left < 4 ? left : 4;
    std::memcpy(&v, p, n);
    p += n;
    left -= n;
    return v;
  }
  uint8_t U8() {
    if (!left) return 0;
    --left;
    return *p++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(16 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  Reader in{data, size};
  TestProjector driver;
  driver.honourProtection = false;
  TestHost host;
  CICProjector p(&host, "IC0");
  p.StrobeSet(&driver);
  if (p.Init() != 0) return 0;
  p.FloodFramesPerStepSet(in.U8());
  driver.budget = in.U32();
  uint8_t const commands = in.U8() % 48;
  for (uint8_t i = 0; i < commands; ++i) {
    ProjectorMode m;
    m.flags = in.U32();
    m.entry = in.U32() % 80;
    for (auto& g : m.pulse) {
      g.current = in.U8() & 1 ? 0xCAFE : in.U32();
      g.width = static_cast<int32_t>(in.U32() % 70000);
    }
    uint32_t const index = in.U32() % 72;
    p.ProjectorLUTUpdate(&m, index, in.U32());
  }
  uint8_t const how = in.U8();
  p.ProjectorSeqCreate((how & 1) != 0);
  if (how & 2) {
    // The rest is a script.
    size_t const n = in.left;
    p.ScriptSet(0, reinterpret_cast<char const*>(in.p), static_cast<uint32_t>(n));
    in.left = 0;
    p.ScriptEnable();
    p.ProjectorPowerOn(false);
  }
  sICProjectorFrame f;
  f.periodUs = 33333;
  f.rate = 256000000u / f.periodUs;
  p.Start(f);
  uint32_t const limit = driver.budget > 0xFFFF ? 0xFFFF : driver.budget;
  // A pulse fires at the sync after the frame that armed it: held off when
  // the state was 3 at the end of that frame.
  uint32_t armedState = 0, beforeHold = 0, lastHeld = 0;
  bool heldBefore = false;
  for (uint32_t frame = 0; frame < 48; ++frame) {
    bool const unsafe = frame >= 8;
    if (frame == 8) {
      p.PDESafetyUpdate((how & 4) ? 0x00011000 : 0x00010001, 1, host.code);
      // The pulse armed before the report is not the budget's.
      driver.Sync(false);
      driver.firingNow = true;
      driver.armedNext = false;
    } else {
      driver.Sync(unsafe);
      if (unsafe && driver.firingNow && armedState == 3) {
        if (heldBefore && frame - lastHeld < 11) std::abort();
        heldBefore = true;
        lastHeld = frame;
      } else if (unsafe && driver.firingNow && ++beforeHold > limit) {
        std::abort();
      }
    }
    host.Advance(200);
    f.syncUs = host.code / 6;
    f.counter = frame;
    p.FrameSync(f);
    uint8_t section[116];
    p.MetaUpdate(true, section, sizeof section);
    host.Advance(f.periodUs - 200);
    p.MetaUpdate(false, section, sizeof section);
    if (p.TableCount() > CICProjector::kMaxSteps || (p.Table() && p.TableIndex() > p.TableCount())) std::abort();
    armedState = p.Safety().state;
  }
  p.Stop(true);
  return 0;
}
