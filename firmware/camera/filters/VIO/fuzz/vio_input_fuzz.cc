// The VIO filter's host input as the host could fill it: operation and
// action lists of any content and size, blob, reserve and dump sizes,
// parameters, enables and frames of any plane level. Every input must end
// with the sanitizers quiet, every buffer back and every list's shared
// memory freed once the filter is gone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "vio_world.h"

namespace {

using namespace vio_testing;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  Port port;
  port.Pool(0, 0, 2, 8192);
  port.Pool(1, 0, 1, 4096);
  {
    CVioProcWendo vio("Vio", &port);
    vio.dbgLevel = 0;
    uint8_t const* p = data;
    uint8_t const* const end = data + size;
    auto take = [&](size_t n, void* out) -> size_t {
      if (!n) return 0;
      size_t const k = static_cast<size_t>(end - p) < n ? static_cast<size_t>(end - p) : n;
      std::memset(out, 0, n);
      std::memcpy(out, p, k);
      p += k;
      return k;
    };
    for (int step = 0; step < 32 && end - p >= 2; ++step) {
      uint8_t const op = *p++ % 5;
      uint8_t head[4];
      take(4, head);
      unsigned long const k = head[0] % 10;
      if (op == 0) {
        // A list of up to 1,024 bytes, its size said true or not.
        std::vector<uint8_t> list(head[1] * 4u + 4);
        take(list.size(), list.data());
        uint8_t r[24] = {};
        uint64_t const kk = k, addr = reinterpret_cast<uintptr_t>(list.data());
        uint32_t const type = head[2] % 3, s = head[3] & 1 ? static_cast<uint32_t>(list.size()) : head[3];
        std::memcpy(r, &kk, 8);
        std::memcpy(r + 8, &type, 4);
        std::memcpy(r + 12, &s, 4);
        if (s > list.size()) continue;  // the caller's own buffer holds what it says
        std::memcpy(r + 16, &addr, 8);
        vio.CmdProcessor(0, r, sizeof r);
      } else if (op == 1) {
        uint32_t v[2];
        take(8, v);
        vio.SetBlobSize(k, v[0] % 8192);
        vio.SetReserveSize(k, v[1] % 4096, head[1] * 8u);
        if (head[2] & 1) vio.SetBlobSize(k, v[0]);
      } else if (op == 2) {
        uint8_t r[20] = {};
        take(12, r + 8);
        vio.CmdProcessor(head[1] % 4, r, 8 + head[2] % 13);
      } else if (op == 3) {
        if (head[1] & 1)
          vio.Started();
        else
          vio.Stopped();
        vio.SetEnable(k, head[2] & 1);
        port.silent = head[3] & 1;
      } else {
        Buf* image = port.Own(64 * 16);
        Buf* companion = port.Own(256);
        companion->poolId = 0;
        CBuffer* b[2] = {C(image), C(companion)};
        uint8_t x[12] = {};
        take(12, x);
        vio.BufferProcessor(k, 1 + head[1] % 2, b, 12, x);
        if (head[1] % 2 == 0) port.Release(C(companion));
      }
    }
  }
  Check(port.Held() == 0);
  Check(port.sharedLive == 0);
  return 0;
}
