// The vision-resize filter's inputs as its callers could fill them:
// configuration commands of any id and content, frames with any vision
// input size, crop and raw fields, completions in any order, stops and
// starts. Every input must end with the sanitizers quiet and, once the
// filter is gone, every buffer back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/flow_types.h"
#include "camera/pdaf_isp.h"
#include "vision_resize_port.h"

namespace {

using namespace visionres_testing;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  Port port;
  port.Pool(0, 2, 2, 1024);
  port.Pool(0, 1, 1, 1024);
  {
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
    uint8_t setup[2];
    take(2, setup);
    port.unit1 = setup[1] & 1;
    CVisionResizeWendo vr("VisionRes", setup[0] % 4, setup[1] & 1, &port);
    vr.dbgLevel = 0;
    vr.Started();
    for (int step = 0; step < 48 && end - p >= 2; ++step) {
      uint8_t const op = *p++ % 4;
      if (op == 0) {
        uint8_t head[2];
        take(2, head);
        std::vector<uint8_t> a(head[1] % 40 == 39 ? 2 + 514 : head[1] % 40);
        take(a.size(), a.data());
        uint32_t const code = head[0] % 10;
        // The radial gains' record carries the address of its poster's own
        // table (firmware posts it; no host record holds an address): here
        // a table of the fuzzer's, or no address.
        static uint16_t gains[257];
        if (code == CVisionResize::kCmdRadialGain && a.size() >= CVisionResize::kRadialGainRecord) {
          take(sizeof gains, gains);
          uint64_t const address = a[1] & 1 ? reinterpret_cast<uintptr_t>(gains) : 0;
          std::memcpy(a.data() + 8, &address, sizeof address);
        }
        vr.CmdProcessor(code, a.empty() ? nullptr : a.data(), a.size());
      } else if (op == 1) {
        Buf* meta = port.Own(sizeof(sMetaData));
        auto* record = reinterpret_cast<sMetaData*>(meta->plane[0].data());
        take(sizeof record->capture.frameNumber, &record->capture.frameNumber);
        take(sizeof record->capture.vision, &record->capture.vision);
        // The phase-detection record is the capture's own (no host record
        // holds an address): here one of the fuzzer's, or none.
        static PDAF::ISP::PDP const pdp{};
        record->capture.vision.pdpParams = record->capture.vision.tag & 1 ? &pdp : nullptr;
        Buf* host = port.Own(0x3000);
        take(64, host->plane[0].data());
        uint8_t head[2];
        take(2, head);
        if (head[0] & 1) meta->plane[0].resize(head[1] % sizeof(sMetaData));
        sFrameExtraInfo x{};
        take(sizeof x, &x);
        x.programmed = 0;  // the caller's own semaphore
        CBuffer* b[3] = {C(meta), C(host), C(port.Own(8))};
        vr.BufferProcessor(head[1] & 0x80 ? 1 : 0, 3, b, sizeof x, &x);
      } else if (op == 2) {
        uint8_t s;
        take(1, &s);
        vr.ISRDMADoneIRQ(s);
        vr.SignalProcessor();
      } else {
        uint8_t s;
        take(1, &s);
        if (s & 1)
          vr.Stopped();
        else
          vr.Started();
      }
    }
    // Everything in the unit completes.
    for (int i = 0; i < 8; ++i) {
      vr.ISRDMADoneIRQ(4);
      vr.SignalProcessor();
    }
    vr.Stopped();
  }
  Check(port.Held() == 0);
  return 0;
}
