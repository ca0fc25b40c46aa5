// The face-detection filter fed whatever the host and the peer could give
// it: frames on either pin with any buffer count, frame number, node
// offsets of the host metadata and source image size; properties of any
// value; peer faults, link resets and channel stops between them. After
// every input, once everything has settled: no stop, every buffer home,
// no context out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "fuzz_input.h"
#include "fuzz_steps.h"
#include "fd_world.h"

namespace {

using namespace fdworld;

using nuvofuzz::Reader;

// A frame of the fuzzer's making.
void Frame(FdWorld& w, Reader& in) {
  uint8_t const f = in.Byte();
  int const pin = f & 1;
  unsigned const count = (f & 2) ? in.Byte() % 5 : 4;
  CBufferPoolStatic* source = (f & 4) ? ((f & 8) ? w.shortSource : w.largeSource) : nullptr;
  uint32_t const frame = in.WordHighFirst();
  uint32_t at[6] = {kAt0, kAt2, kAt28, kAt35, kAt38, kAt47};
  uint8_t const spoil = in.Byte();
  for (int i = 0; i < 6; ++i)
    if (spoil >> i & 1) at[i] = in.WordHighFirst() % (kMetaSize + 64);
  uint16_t const sample = static_cast<uint16_t>(in.WordHighFirst());
  uint32_t const requested = (f & 0x10) ? 0 : 1;
  w.rig.DoAndWait([&] {
    CBuffer* b[4];
    for (int k = 0; k < 4; ++k) b[k] = (k == 3 && source ? source : w.pools[k])->Get(0);
    if (!b[0] || !b[1] || !b[2] || !b[3]) {
      for (CBuffer* x : b)
        if (x) x->Release(false, false);
      return;
    }
    uint8_t* m = static_cast<uint8_t*>(b[2]->Data(0));
    std::memset(m, 0, kMetaSize);
    std::memcpy(m + 12, &frame, 4);
    uint32_t const nodes[] = {0, 2, 28, 35, 38, 47};
    for (int i = 0; i < 6; ++i) std::memcpy(m + 20 + 4 * nodes[i], &at[i], 4);
    if (at[1] + 5208 <= kMetaSize) std::memcpy(m + at[1] + 5204, &requested, 4);
    auto* src = static_cast<uint16_t*>(b[3]->Data(0));
    for (uint32_t i = 0; i < b[3]->Size(0) / 2; ++i) src[i] = static_cast<uint16_t>(sample + i);
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, frame, yombleMsg::kRefLength);
    msg.ref.count = count;
    for (unsigned k = 0; k < count; ++k) msg.ref.buffers[k] = b[k];
    (pin ? w.in1 : w.in0)->Post(&msg, 0);
    for (int k = 0; k < 4; ++k) b[k]->Release(false, false);
  });
}

void Run(yomble::testing::KernelHarness& h, Reader& in) {
  Rig rig(h);
  {
    FdWorld w(h, rig);
    w.Make(true);
    static uint32_t const ids[] = {0x1802, 0x1803, 0x1807, 0x1808, 0x1811, 0x18b0, 0x18b4, 0x1813, 0x1810, 0x18a1};
    nuvofuzz::DetectionRound(
        rig, w.fd, in, 6, [&] { Frame(w, in); },
        [&] {
          uint32_t const id = ids[in.Byte() % 10];
          uint32_t const value = (in.Byte() & 1) ? in.WordHighFirst() : in.Byte();
          w.Property(id, value, 5000);  // an initialisation may ask 2 x 10 times
        },
        [](unsigned) {}, [&] { return w.AllHome(); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(48 << 20);
  nuvofuzz::AbortOnTestFailures();
  if (size < 2) return 0;
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  yomble::testing::KernelHarness h(true, FdWorld::Counts());
  Run(h, in);
  return 0;
}
