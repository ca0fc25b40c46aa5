// The memory dump (a zeroed host-shared area camera objects fill with
// diagnostic words for the host to read after a failure) and the small
// dense matrix helpers of the distortion correction and the calibration.
#pragma once

#include <cstdint>

#include "yomble/object.h"

class CMemoryDump : public CObject {
 public:
  static constexpr uint32_t kTag = 0x4D454D44;  // 'MEMD'
  static constexpr unsigned long kChannelBytes = 128;  // channel c's words from byte c x 128

  // Rounds `size` up to whole cache lines and takes it zeroed from shared
  // memory; without memory `instance` stays null and the size is 0.
  CMemoryDump(char const* name, CObject* parent, unsigned long size);
  ~CMemoryDump() override;

  using CObject::Info;
  // "  %08x : %08x %08x %08x %08x" for every 16 bytes; nothing without an area.
  int Info() const override;

  // Writes 32-bit word `index` of the area; false (nothing written) past
  // its end or without an area.
  bool WordSet(unsigned long index, uint32_t value);
  // Word `index`, 0 past the end.
  uint32_t WordGet(unsigned long index) const;
  uint64_t Size() const { return size; }
  void* Buffer() const { return buffer; }

  static CMemoryDump* instance;

 private:
  void* buffer = nullptr;
  uint64_t size = 0;
};

// Row-by-row matrices over storage the caller owns.
struct sMatrix {
  int32_t rows, cols;
  float* data;
};
struct dMatrix {
  int32_t rows, cols;
  double* data;
};

// The helpers return 0 when computed, -1 when refused (a null argument or
// sizes that do not match, printed); a refused call leaves `out` untouched.
// out = a + k x b element by element; empty matrices compute nothing (0).
int MatrixAdd(sMatrix const* a, sMatrix const* b, sMatrix* out, int k);
// out = a x b (out must not share storage with a or b).
int MatrixMult(sMatrix const* a, sMatrix const* b, sMatrix* out);
int dMatrixMult(dMatrix const* a, dMatrix const* b, dMatrix* out);
// The transpose: out becomes in.cols x in.rows; out's storage must hold it.
int MatrixRotate(sMatrix* out, sMatrix const* in, int unused);
