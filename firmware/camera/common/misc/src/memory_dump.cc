/*
 * Owns one zeroed shared buffer, rounded up to whole cache lines, that can be read and written by
 * word index and printed as hex. The matrix routines that follow are independent of it. They work
 * on row-major storage, check pointers and shapes before writing any element, and return 0 on
 * success or -1 after printing an error.
 */
#include "camera/memory_dump.h"

#include <cstring>

#include "camera/shared_block.h"
#include "yomble/logger.h"
#include "yomble/rtxc/mmu_manager.h"

CMemoryDump* CMemoryDump::instance = nullptr;

// The instance pointer is cleared first and set last, so after construction it is non-null just
// when the buffer was granted and zeroed. A failed constructor leaves an object whose accessors
// refuse or return 0.
CMemoryDump::CMemoryDump(char const* name, CObject* parent, unsigned long wanted) : CObject(name, parent) {
  instance = nullptr;
  unsigned long const line = CMMU::cacheLineSize;
  if (wanted == 0 || wanted > ~0ul - (line - 1)) return;  // nothing to take, or no rounding fits
  // With 64-byte lines, 100 wanted bytes become 128.
  unsigned long const rounded = (wanted + line - 1) / line * line;
  buffer = CameraSharedMalloc(rounded, kTag, this, "CMemoryDump");
  if (!buffer) return;
  std::memset(buffer, 0, rounded);
  size = rounded;
  instance = this;
}

CMemoryDump::~CMemoryDump() {
  CameraSharedRelease(buffer, 0);
  if (instance == this) instance = nullptr;
}

int CMemoryDump::Info() const {
  if (!buffer || size == 0) return 0;
  tOutputter const out = Outputter();
  auto const* words = static_cast<uint32_t const*>(buffer);
  // o counts bytes while words is indexed in units of four, hence o / 4. The bound keeps the four
  // reads of a row inside the buffer.
  for (uint64_t o = 0; o + 16 <= size; o += 16) {
    uint32_t const* w = words + o / 4;
    out("  %08x : %08x %08x %08x %08x\n", static_cast<unsigned>(o), w[0], w[1], w[2], w[3]);
  }
  return 0;
}

bool CMemoryDump::WordSet(unsigned long index, uint32_t value) {
  if (!buffer || index >= size / 4) return false;
  static_cast<uint32_t*>(buffer)[index] = value;
  return true;
}

// An index out of range reads as 0, which cannot be told from a stored 0; WordSet does report it.
uint32_t CMemoryDump::WordGet(unsigned long index) const {
  return buffer && index < size / 4 ? static_cast<uint32_t const*>(buffer)[index] : 0;
}

namespace {

// A matrix's shape is usable when neither side is negative and it has
// storage whenever it has elements.
template <typename M>
bool Shaped(M const* m) {
  // Multiplied in 64 bits because two valid sides, such as 65536 by 65536, overflow 32.
  return m->rows >= 0 && m->cols >= 0 && (m->data || int64_t{m->rows} * m->cols == 0);
}

// Computes out = a * b for either element type. out must already have its shape and must not share
// storage with a or b, since its elements are written while theirs are still being read.
template <typename M>
int Multiply(M const* a, M const* b, M* out) {
  if (!a || !b || !out) {
    CLogger::Print("ERROR: NULL input! %p %p %p\n", static_cast<void const*>(a), static_cast<void const*>(b),
                   static_cast<void const*>(out));
    return -1;
  }
  // A 2 x 3 times a 3 x 4 needs an out of 2 x 4.
  if (a->cols != b->rows || out->cols != b->cols || out->rows != a->rows || !Shaped(a) || !Shaped(b) ||
      !Shaped(out)) {
    CLogger::Print("ERROR: Matrix size not match! %d x %d, %d x %d, %d x %d\n", a->rows, a->cols, b->rows, b->cols,
                   out->rows, out->cols);
    return -1;
  }
  using T = decltype(+*a->data);
  for (int32_t i = 0; i < a->rows; ++i) {
    for (int32_t j = 0; j < b->cols; ++j) {
      // T is the plain element type, as the unary plus above drops the reference. With an inner
      // side of 0 the sum stays 0 and out is filled with zeros.
      T sum = 0;
      for (int32_t k = 0; k < a->cols; ++k) sum += a->data[int64_t{i} * a->cols + k] * b->data[int64_t{k} * b->cols + j];
      out->data[int64_t{i} * out->cols + j] = sum;
    }
  }
  return 0;
}

}  // namespace

// Computes out = a + k * b, so k = -1 subtracts. out may share storage with a or b, because each
// element is read before the same position is written.
int MatrixAdd(sMatrix const* a, sMatrix const* b, sMatrix* out, int k) {
  if (!a || !b || !out) {
    CLogger::Print("ERROR: NULL input! %p %p %p\n", static_cast<void const*>(a), static_cast<void const*>(b),
                   static_cast<void*>(out));
    return -1;
  }
  if (a->rows != b->rows || a->rows != out->rows) {
    CLogger::Print("MatrixAdd: ERROR unbalanced row number!\n");
    return -1;
  }
  if (a->cols != b->cols || a->cols != out->cols) {
    CLogger::Print("MatrixAdd: ERROR unbalanced col number!\n");
    return -1;
  }
  if (a->rows < 1 || a->cols < 1) return 0;  // empty: nothing to compute
  if (!a->data || !b->data || !out->data) {
    CLogger::Print("ERROR: NULL input! %p %p %p\n", static_cast<void*>(a->data), static_cast<void*>(b->data),
                   static_cast<void*>(out->data));
    return -1;
  }
  float const factor = static_cast<float>(k);
  int64_t const n = int64_t{a->rows} * a->cols;
  for (int64_t e = 0; e < n; ++e) out->data[e] = a->data[e] + factor * b->data[e];
  return 0;
}

int MatrixMult(sMatrix const* a, sMatrix const* b, sMatrix* out) { return Multiply(a, b, out); }
int dMatrixMult(dMatrix const* a, dMatrix const* b, dMatrix* out) { return Multiply(a, b, out); }

// Writes the transpose: element (0, 2) of a 2 x 3 input lands at (2, 0) of a 3 x 2 output. The
// shape of out is set here, but its storage must already have room. Working in place is refused,
// as elements would be overwritten before they were read.
int MatrixRotate(sMatrix* out, sMatrix const* in, int) {
  if (!out || !in || (int64_t{in->rows} * in->cols != 0 && (!out->data || out->data == in->data))) {
    CLogger::Print("ERROR: NULL input! %p %p %p\n", static_cast<void*>(out), static_cast<void const*>(in), nullptr);
    return -1;
  }
  if (!Shaped(in)) {
    CLogger::Print("ERROR: Matrix size not match! %d x %d, %d x %d, %d x %d\n", in->rows, in->cols, in->cols, in->rows,
                   out->rows, out->cols);
    return -1;
  }
  out->rows = in->cols;
  out->cols = in->rows;
  for (int32_t i = 0; i < out->rows; ++i)
    for (int32_t j = 0; j < out->cols; ++j) out->data[int64_t{i} * out->cols + j] = in->data[int64_t{j} * in->cols + i];
  return 0;
}
