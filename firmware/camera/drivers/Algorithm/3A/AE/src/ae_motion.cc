#include "camera/ae_motion.h"

#include <cmath>

namespace {

constexpr int kOffsets = 3;  // displacements -1, 0, 1

}  // namespace

int computeLKOF(float* u, float* v, float const* I0, float const* I1, int rows, int cols) {
  // Sums of gx x d and gy x d for every neighbour offset, [dy + 1][dx + 1].
  float sx[kOffsets][kOffsets] = {}, sy[kOffsets][kOffsets] = {};
  float sxx = 0, syy = 0;
  if (rows - 2 >= 3 && cols - 2 >= 3) {
    for (int r = 2; r <= rows - 3; ++r) {
      for (int c = 2; c <= cols - 3; ++c) {
        float const* row = I1 + r * cols;
        float const gx = row[c - 2] + 8 * row[c + 1] - row[c + 2] - 8 * row[c - 1];
        float const gy = I1[(r - 2) * cols + c] + 8 * I1[(r + 1) * cols + c] - I1[(r + 2) * cols + c] -
                         8 * I1[(r - 1) * cols + c];
        sxx += gx * gx, syy += gy * gy;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            float const d = I0[(r + dy) * cols + c + dx] - row[c];
            sx[dy + 1][dx + 1] += gx * d;
            sy[dy + 1][dx + 1] += gy * d;
          }
      }
    }
  }
  for (int i = 0; i < kOffsets; ++i)
    for (int j = 0; j < kOffsets; ++j) sx[i][j] /= 12.0f, sy[i][j] /= 12.0f;
  sxx /= 144.0f, syy /= 144.0f;
  // A direction without gradient has no estimate (NaN), and with it no
  // refinement.
  float x = sxx != 0 ? sx[1][1] / sxx : NAN, y = syy != 0 ? sy[1][1] / syy : NAN;
  for (int n = 0; n < 5 && x > -1 && x < 1 && y > -1 && y < 1; ++n) {
    // The difference at the sub-pixel displacement, interpolated from the
    // quadrant the estimate points into.
    int const hx = x >= 0 ? 0 : 2, vy = y >= 0 ? 0 : 2;
    float const ax = std::fabs(x), ay = std::fabs(y);
    float const w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
    float const gxd = w00 * sx[1][1] + w10 * sx[1][hx] + w01 * sx[vy][1] + w11 * sx[vy][hx];
    float const gyd = w00 * sy[1][1] + w10 * sy[1][hx] + w01 * sy[vy][1] + w11 * sy[vy][hx];
    x += gxd / sxx;
    y += gyd / syy;
  }
  *u = x, *v = y;
  return 1;
}

void computeMotionParameters(uint16_t const* thumb, uint32_t stride, sAEMotionHistory* state, float* dx, float* dy,
                             bool* valid) {
  *valid = false;
  if (!thumb || !state) return;
  constexpr int kN = sAEMotionHistory::kRows * sAEMotionHistory::kCols;
  float i0[kN], i1[kN];
  for (int r = 0; r < sAEMotionHistory::kRows; ++r)
    for (int c = 0; c < sAEMotionHistory::kCols; ++c) {
      int const k = sAEMotionHistory::kCols * r + c;
      uint16_t const cur = thumb[static_cast<uint64_t>(k) * stride + 3];
      i0[k] = state->prevThumbLuma[r][c];
      i1[k] = cur;
      state->prevThumbLuma[r][c] = cur;
    }
  float u = 0, v = 0;
  uint32_t m = 0;
  if (state->frameCount) {
    computeLKOF(&u, &v, i0, i1, sAEMotionHistory::kRows, sAEMotionHistory::kCols);
    m = state->frameCount;
    uint32_t const gap = state->frameCount - state->motionFrame;
    if (gap > 1) u /= static_cast<float>(gap), v /= static_cast<float>(gap);
  }
  // A direction without structure gives no estimate: the previous one
  // stands (it would turn into an arbitrary integer downstream).
  if (!std::isfinite(u) || !std::isfinite(v)) return;
  state->motionFrame = m;
  *dx = u, *dy = v;
  *valid = true;
}
