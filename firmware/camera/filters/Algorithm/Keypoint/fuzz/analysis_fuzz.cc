// The host-facing handlers of the analysis filters: keypoint properties
// with any channel, id and value; the finger-occlusion commands with any
// length and its resampling and detector on any grid, size and quad; the
// depth-histogram commands with any id and arguments (the compliance
// record into a scratch record or null, no devices bound). Every input
// must end with the sanitizers quiet and every status 0 or 0xFFFFFFFF.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/depth_hist.h"
#include "camera/fod.h"
#include "camera/keypoint.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct KeyProbe : CKeypointWendo {
  KeyProbe() : CKeypointWendo("KeyFuzz", nullptr, 20, 96, 4) {}
  unsigned long Command(unsigned long code, unsigned long length, void* args) {
    return CmdProcessor(code, length, yombleMsg::kCmdArgs, args);
  }
};
struct FodProbe : FOD {
  FodProbe() : FOD("FODFuzz", nullptr, 20, 4) {}
  unsigned long Command(unsigned long code, unsigned long length, void* args) {
    return CmdProcessor(code, length, yombleMsg::kCmdArgs, args);
  }
};
struct DhpProbe : CDepthHistProc {
  DhpProbe() : CDepthHistProc("DHPFuzz", nullptr, 20) {}
  unsigned long Command(unsigned long code, unsigned long length, void* args) {
    return CmdProcessor(code, length, yombleMsg::kCmdArgs, args);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 4) return 0;
  auto* key = new KeyProbe;
  auto* fod = new FodProbe;
  auto* dhp = new DhpProbe;
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  alignas(8) static uint8_t record[sizeof(sCIspTofProjectorCompliance)];
  for (int step = 0; step < 48 && at + 4 <= size; ++step) {
    uint8_t const op = byte();
    uint8_t args[yombleMsg::kCmdArgs] = {};
    unsigned long const length = byte() % (yombleMsg::kCmdArgs + 1);
    for (unsigned long i = 0; i < length && i < 24; ++i) args[i] = byte();
    switch (op % 4) {
      case 0: {
        // Channels mostly near the filter's four, properties near its table.
        args[0] %= 6;
        for (int i = 1; i < 8; ++i) args[i] = 0;
        uint32_t p = 0x1280 + byte() % 20;
        std::memcpy(args + 16, &p, 4);
        unsigned long const r = key->Command(byte() % 3, length, args);
        Check(r == 0 || r == 0xFFFFFFFFu);
        break;
      }
      case 1: {
        unsigned long const r = fod->Command(byte() % 3, length, args);
        Check(r == 0 || r == 0xFFFFFFFFu);
        break;
      }
      case 2: {
        uint32_t const id = byte() % 13;
        if (id == kDHPCmdTofProjectorComplianceGet || id == kDHPCmdSetupDevice) {
          // Addresses: the scratch record or null; no devices are bound.
          uint64_t const r = (op & 0x10) ? reinterpret_cast<uintptr_t>(record) : 0;
          std::memcpy(args + 16, &r, 8);
          if (id == kDHPCmdSetupDevice) std::memset(args + 16, 0, 16);
        }
        if (id == kDHPCmdTaskPrioritySet) args[0] = 0;  // deferred: no task to reprioritise
        unsigned long const r = dhp->Command(id, length, args);
        Check(r == 0 || r == 0xFFFFFFFFu);
        break;
      }
      default: {
        // Resampling on any grid and quad, the detector on any grids.
        int const cols = byte() % 40, rows = byte() % 40, dr = byte() % 18, dc = byte() % 18;
        static float src[40 * 40], dst[16 * 16];
        for (int i = 0; i < cols * rows; ++i) src[i] = static_cast<float>(byte() * 257);
        std::memset(dst, 0, sizeof dst);
        float quad[4][2];
        for (auto& q : quad)
          for (float& v : q) v = (static_cast<int>(byte()) - 64) / 128.0f;
        int const r = FOD::Resize2(src, cols, rows, dr, dc, dst, quad);
        Check(r == 0 || r == 1);
        for (int i = 0; i < 256; ++i) Check(std::isfinite(dst[i]));
        float grids[8][16];
        for (auto& g : grids)
          for (float& v : g) v = static_cast<float>(byte() * 300);
        unsigned int const u = FOD::OcclusionDetection(grids[0], grids[1], grids[2], grids[3], grids[4], grids[5],
                                                       grids[6], grids[7], 4, 4);
        float const p = FOD::Probability(u);
        Check(p >= 0 && p <= 1);
        break;
      }
    }
  }
  delete dhp;
  delete fod;
  delete key;
  return 0;
}
