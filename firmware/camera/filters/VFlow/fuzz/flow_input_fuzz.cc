// The video flow's inputs as its callers could fill them: commands of any
// id, channel and length, frames on any pin with any extra information,
// acknowledgements of any job identifier and completions in any order.
// Every input must end with the sanitizers quiet and, once both channels
// are stopped, every pipeline record back in the pool and every buffer
// returned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/video_flow_wendo.h"
#include "flow_world.h"

namespace {

using namespace vflow_testing;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  World world;
  Engine engine;
  for (unsigned long ch = 0; ch < 2; ++ch) {
    world.Pool(ch, CVideoFlowWendo::kPoolBes0, 3, 960 * 540, 960 * 270);
    world.Pool(ch, CVideoFlowWendo::kPoolAlgData, 4, 4096);
    world.Pool(ch, CVideoFlowWendo::kPoolHith, 2, 19584);
  }
  CVideoFlowWendo flow("VFlow", 2, &world);
  flow.Started();
  uint8_t const* p = data;
  uint8_t const* const end = data + size;
  auto take = [&](size_t n, uint8_t* out) {
    size_t const k = static_cast<size_t>(end - p) < n ? static_cast<size_t>(end - p) : n;
    std::memset(out, 0, n);
    std::memcpy(out, p, k);
    p += k;
    return k;
  };
  // The algorithm data's receiver: it lets go of the buffers each record
  // names, as the algorithm control does.
  world.onPost = [&world](Posted const& m) {
    if (m.pin != CFlowBase::kOutAlgData || m.buffers.empty() || !m.buffers[0]) return;
    CBuffer* slots[15];
    std::memcpy(slots, m.buffers[0]->plane[0].data(), sizeof slots);
    for (CBuffer* b : slots)
      if (b) world.Release(b);
  };
  for (int step = 0; step < 64 && end - p >= 2; ++step) {
    uint8_t const op = *p++ % 4;
    if (op == 0) {
      uint8_t head[3];
      take(3, head);
      uint32_t const code = head[0] % 30;
      uint64_t const ch = head[1] % 4;
      size_t const length = head[2];
      std::vector<uint8_t> r(16 + length);
      std::memcpy(r.data(), &ch, 8);
      take(length, r.data() + 16);
      // The set-up's engine client and the statistics record's buffer are
      // the callers' own objects, never taken from outside.
      if (code == kFlowCmdSetup && length >= offsetof(sFlowBaseSetupInfo, engineClient) + 8) {
        uint64_t const e = reinterpret_cast<uintptr_t>(&engine);
        std::memcpy(r.data() + 16 + offsetof(sFlowBaseSetupInfo, engineClient), &e, 8);
      }
      if (code == kFlowCmdStatsBuffer && length >= 16) std::memset(r.data() + 16 + 8, 0, 8);
      // Nor are the algorithm data's buffers: the algorithm control hands
      // the flow buffers it holds (the flow takes references of its own,
      // the sender lets go of its after the command), so a named one is a
      // buffer of the world here; the two the colour block reads stay
      // unnamed, as does one the record cuts short.
      std::vector<CBuffer*> sent;
      if (code == kFlowCmdStart || code == kFlowCmdUpdateAlgData) {
        size_t const block = code == kFlowCmdStart ? offsetof(sFlowCmdStartAlgData, block)
                                                   : offsetof(sFlowCmdUpdateAlgData, block);
        for (size_t f : {offsetof(sFlowBaseAlgDataBlock, buffer1), offsetof(sFlowBaseAlgDataBlock, buffer2),
                         offsetof(sFlowBaseAlgDataBlock, buffer3), offsetof(sFlowBaseAlgDataBlock, buffer4),
                         offsetof(sFlowBaseAlgDataBlock, buffer5), offsetof(sFlowBaseAlgDataBlock, buffer6),
                         offsetof(sFlowBaseAlgDataBlock, buffer7)}) {
          size_t const at = block + f;
          if (length <= at) continue;
          size_t const k = length - at < 8 ? length - at : 8;
          uint64_t named = 0;
          std::memcpy(&named, r.data() + 16 + at, k);
          bool const colour = f == offsetof(sFlowBaseAlgDataBlock, buffer2) || f == offsetof(sFlowBaseAlgDataBlock, buffer4);
          uint64_t given = 0;
          if (named && !colour && k == 8) {
            sent.push_back(C(world.Own(64)));
            given = reinterpret_cast<uintptr_t>(sent.back());
          }
          std::memcpy(r.data() + 16 + at, &given, k);
        }
      }
      flow.CmdProcessor(code, r.data(), r.size());
      for (CBuffer* b : sent) world.Release(b);
    } else if (op == 1) {
      uint8_t head[4];
      take(4, head);
      unsigned long const ch = head[0] % 4;
      unsigned const pin = head[1] % 4;
      unsigned long const count = head[2] % 4;
      CBuffer* b[3] = {};
      for (unsigned long i = 0; i < count; ++i) b[i] = C(world.Own(head[3] & 1 ? 1920u * 1080u * 2u : 64u));
      uint8_t extra[48];
      size_t const extraLength = head[3] >> 1 & 1 ? 40 : head[3] % 48;
      take(sizeof extra, extra);
      flow.BufferProcessor(ch, pin, count, b, extraLength, extra);
    } else if (op == 2) {
      uint32_t id = 0;
      take(4, reinterpret_cast<uint8_t*>(&id));
      CFlowBase::IspEngineCallback(&flow, 0, 57, 0, id);
      flow.Serve();
    } else {
      for (auto const& g : engine.gos) engine.Done(g.jobId);
      engine.gos.clear();
      flow.Serve();
    }
  }
  uint8_t stop[16] = {};
  for (uint64_t ch = 0; ch < 2; ++ch) {
    std::memcpy(stop, &ch, 8);
    flow.CmdProcessor(kFlowCmdStop, stop, sizeof stop);
  }
  flow.Serve();
  Check(flow.FreePplRecords() == 16);
  Check(flow.SyncQueued() == 0);
  Check(world.Held() == 0);
  return 0;
}
