// The attention filter fed whatever the host and the peer could give it:
// frames on either pin with any buffer count, frame number, face box, node
// offsets of the host metadata and image size; properties of any value;
// a failing vision pipe, peer faults, link resets and channel stops
// between them. After every input, once everything has settled: no stop,
// every buffer home, no context out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "attn_world.h"
#include "bsp/heap.h"
#include "fuzz_input.h"
#include "fuzz_steps.h"

namespace {

using namespace attnworld;

using nuvofuzz::Reader;

float Coordinate(Reader& in) { return static_cast<float>(static_cast<int16_t>(in.WordHighFirst())) / 8.0f; }

// A frame of the fuzzer's making.
void Frame(AttnWorld& w, Reader& in) {
  uint8_t const f = in.Byte();
  int const pin = f & 1;
  unsigned const count = (f & 2) ? in.Byte() % 5 : 4;
  CBufferPoolStatic* image = (f & 4) ? ((f & 8) ? w.shortImage : w.largeImage) : nullptr;
  uint32_t const frame = in.WordHighFirst();
  FaceBox face = kNoFace;
  if (f & 0x10) face = {Coordinate(in), Coordinate(in), Coordinate(in), Coordinate(in), Coordinate(in), Coordinate(in)};
  uint8_t const spoil = in.Byte();
  uint32_t moved[6];
  for (uint32_t& m : moved) m = (spoil & 0x80) ? in.WordHighFirst() % (kMetaSize + 64) : 0;
  uint16_t const sample = static_cast<uint16_t>(in.WordHighFirst());
  w.bracket = in.Byte();
  w.Frame(pin, frame, face, sample, count, image,
          [&](uint8_t* m, uint8_t*) {
            uint32_t const nodes[] = {0, 35, 40, 41, 44, 47};
            for (int i = 0; i < 6; ++i)
              if (spoil >> i & 1) std::memcpy(m + 20 + 4 * nodes[i], &moved[i], 4);
            if (spoil & 0x40) m[kAt44 + 448] = 1;
          },
          1);
}

void Run(yomble::testing::KernelHarness& h, Reader& in) {
  Rig rig(h);
  {
    AttnWorld w(h, rig);
    w.strict = false;
    w.Make(in.Byte() & 1 ? 80 : 172);
    static uint32_t const ids[] = {0x18b0, 0x18b2, 0x18b4, 0x1906, 0x1907, 0x1908, 0x1909, 0x190a,
                                   0x190c, 0x1910, 0x1911, 0x1912, 0x1913, 0x1914, 0x1930, 0x18ff};
    nuvofuzz::DetectionRound(
        rig, w.ad, in, 7, [&] { Frame(w, in); },
        [&] {
          uint32_t const id = ids[in.Byte() % 16];
          uint32_t const value = (in.Byte() & 1) ? in.WordHighFirst() : in.Byte();
          w.Property(id, value, 5000);  // an initialisation may ask 3 x 2 x 10 times
        },
        [&](unsigned) { w.vis.fail = in.Byte() & 1; }, [&] { return w.AllHome(); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(96 << 20);
  nuvofuzz::AbortOnTestFailures();
  if (size < 2) return 0;
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  yomble::testing::KernelHarness h(true, AttnWorld::Counts());
  Run(h, in);
  return 0;
}
