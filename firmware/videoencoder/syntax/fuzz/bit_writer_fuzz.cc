// Syntax elements of any kind and value through the bit writer, read back by
// the bit reader: every element reads back as written, the emulation-free
// output holds no start-code prefix, the bit counts agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bit_reader.h"
#include "videoencoder/bit_writer.h"

using davev_syntax::WriteBits;
using davev_syntax_test::BitReader;

namespace {

struct Element {
  uint8_t kind;  // 0 u(n), 1 ue, 2 se
  uint32_t n;
  uint64_t value;
};

uint64_t Take(const uint8_t*& d, size_t& left, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes && left > 0; ++i, --left) v = v << 8 | *d++;
  return v;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool ep = data[0] & 1;
  const uint8_t* d = data + 1;
  size_t left = size - 1;
  static WriteBits w;
  w.restWriteBits(ep);
  std::vector<Element> elements;
  while (left > 0 && elements.size() < 400) {
    Element e{};
    const uint8_t op = uint8_t(Take(d, left, 1));
    e.kind = op % 3;
    if (e.kind == 0) {
      e.n = (op >> 2) % 65;
      e.value = Take(d, left, 8);
      if (e.n < 64) e.value &= (uint64_t(1) << e.n) - 1;
      w.putbits(e.value, e.n);
    } else if (e.kind == 1) {
      e.value = uint32_t(Take(d, left, 4));
      w.write_ue(e.value);
    } else {
      e.value = uint64_t(int64_t(int32_t(Take(d, left, 4))));
      if (int64_t(e.value) == INT32_MIN) e.value = uint64_t(int64_t(INT32_MIN + 1));
      w.write_se(int64_t(e.value));
    }
    elements.push_back(e);
  }
  const uint64_t writtenBits = w.TotalBits();
  w.RbspTrailingBits(nullptr);
  if (w.Overflowed()) return 0;  // refused output: nothing to read back
  Check(w.byte_aligned());
  if (ep) Check(davev_syntax_test::FreeOfStartCodes(w.Data(), w.ByteCount()));
  BitReader r(w.Data(), w.ByteCount(), ep);
  for (const Element& e : elements) {
    uint64_t v = 0;
    int64_t s = 0;
    if (e.kind == 0) {
      Check(r.u(e.n, &v) && v == e.value);
    } else if (e.kind == 1) {
      Check(r.ue(&v) && v == e.value);
    } else {
      Check(r.se(&s) && s == int64_t(e.value));
    }
  }
  // Then the stop bit and zero bits to the end of the last byte.
  uint64_t stop = 0;
  Check(r.u(1, &stop) && stop == 1);
  const uint64_t rest = r.Bits() - r.Position();
  Check(rest < 8);
  uint64_t zeros = 1;
  Check(r.u(uint32_t(rest), &zeros) && zeros == 0);
  // The total counts 8 for each emulation-prevention byte, start code aside.
  Check(w.TotalBits() == r.Bits() + 8ull * r.Removed());
  Check(uint8_t(8 * r.Removed()) == w.EmulationBits());
  Check(writtenBits <= w.TotalBits());
  return 0;
}
