// The global image motion between two luma thumbnails (24 rows of 32
// pixels): a one-level Lucas-Kanade flow limited to one pixel of
// displacement, each direction solved on its own. The previous thumbnail
// is kept in the subject history the face metering also keeps.
#pragma once

#include <cstdint>

struct sAEMotionHistory {
  static constexpr int kRows = 24, kCols = 32;
  uint16_t prevThumbLuma[kRows][kCols];
  uint16_t frameCount;   // frames since the last face-metering reset
  uint32_t motionFrame;  // frameCount at the last estimate
};

// Horizontal (*u) and vertical (*v) displacement from I0 to I1 (row-major,
// `cols` values a row), in pixels; positive toward larger columns / rows.
// A direction without gradient has no estimate: it comes out NaN and no
// refinement is made. Returns 1.
int computeLKOF(float* u, float* v, float const* I0, float const* I1, int rows, int cols);

// One frame: pixel (r, c) is the u16 at (32 r + c) x stride + 3. The
// previous thumbnail is replaced on every call with a thumbnail. *valid
// tells whether *dx and *dy hold an estimate: not for a null thumbnail
// (nothing touched) nor for an estimate that is not finite (the history
// still takes the thumbnail; the outputs stay as they were). When frames
// passed without an estimate the displacement is averaged over them.
void computeMotionParameters(uint16_t const* thumb, uint32_t stride, sAEMotionHistory* state, float* dx, float* dy,
                             bool* valid);
