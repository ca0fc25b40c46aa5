// A gated recurrent unit layer over a batch of feature vectors (the face
// detector's 56 grid cells: 7 per row, 8 rows, 128 inputs, 250 hidden
// units, one step). Every call starts from a zero hidden state. Weights are
// in the matrix kernel's packed order; all work areas are views into the
// caller's scratch, laid out at start.
#pragma once

#include <cstdint>

#include "camera/fd/fw_detector_buffer.h"

namespace fd {

struct FwDetectorGruConfigInternal {
  uint32_t cols;   // feature vectors per input row
  uint32_t rows;   // input rows
  uint32_t steps;
};

class FwDetectorGru {
 public:
  FwDetectorGru();
  bool start(FwDetectorGruConfigInternal const& config, FwDetectorBuffer resetInput, FwDetectorBuffer updateInput,
             FwDetectorBuffer candidateInput, FwDetectorBuffer resetRecurrent, FwDetectorBuffer updateRecurrent,
             FwDetectorBuffer candidateRecurrent, FwDetectorBuffer resetBias, FwDetectorBuffer updateBias,
             FwDetectorBuffer candidateBias, FwDetectorBuffer scratch);
  // outputs: `steps` views of rows x (cols x H) floats.
  bool process(FwDetectorBuffer input, FwDetectorBuffer* outputs);

  // Scratch bytes start needs.
  static uint64_t ScratchNeed(uint32_t inputSize, uint32_t hidden, uint32_t cols, uint32_t rows);

 private:
  uint32_t inputSize, cols, rows, steps;
  FwDetectorBuffer wr, ur, wz, uz, wc, uc, br, bz, bc;
  FwDetectorBuffer h, r, z, c;
};

}  // namespace fd
