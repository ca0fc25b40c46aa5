// The warp core's program on command streams of any content: header
// fields, point lists and row requests past the command's rows, with and
// without the radial table, w and offsets. No crash, no read or write
// outside the program's point list (the sanitizers watch), at most A + 1
// points per row, and a point list past the core's records stops the
// program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "camera/bes_warp_program.h"

namespace {

struct Fifo {
  uint8_t const* d;
  size_t left;
  uint32_t points = 0;
  static uint32_t Read(void* self) {
    Fifo* f = static_cast<Fifo*>(self);
    uint32_t v = 0;
    for (int i = 0; i < 4 && f->left; ++i, --f->left) v = v << 8 | *f->d++;
    return v;
  }
  static void Write(void* self, int32_t, int32_t) { ++static_cast<Fifo*>(self)->points; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1) return 0;
  uint32_t const rows = data[0];
  Fifo f{data + 1, size - 1};
  CBesWarpProgram warp(&Fifo::Read, &Fifo::Write, &f);
  warp.Command();
  if (warp.records > CBesWarpProgram::kMaxRecords && !warp.Halted()) abort();
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t const before = f.points;
    warp.Row();
    if (warp.Halted() ? f.points != before : f.points - before != warp.a + 1) abort();
  }
  return 0;
}
