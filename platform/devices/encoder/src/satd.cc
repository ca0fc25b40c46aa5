#include "satd.h"

namespace encoder {
namespace {

// One 4x4 block's Hadamard magnitudes of the differences d (row stride 16).
uint32_t Hadamard4(const int32_t* d) {
  int32_t m[16];
  for (uint32_t r = 0; r < 4; ++r) {
    const int32_t* x = d + 16 * r;
    const int32_t a = x[0] + x[1], b = x[0] - x[1], e = x[2] + x[3], f = x[2] - x[3];
    m[4 * r] = a + e, m[4 * r + 1] = b + f, m[4 * r + 2] = a - e, m[4 * r + 3] = b - f;
  }
  uint32_t sum = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    const int32_t a = m[c] + m[4 + c], b = m[c] - m[4 + c], e = m[8 + c] + m[12 + c], f = m[8 + c] - m[12 + c];
    const int32_t v[4] = {a + e, b + f, a - e, b - f};
    for (int32_t y : v) sum += uint32_t(y < 0 ? -y : y);
  }
  return sum;
}

}  // namespace

// The intra cost of a macroblock: its luma against its own mean (a DC
// prediction), as the 4x4 Hadamard SATD (the transform's magnitudes,
// halved) summed over its sixteen blocks. The mean only moves each
// block's DC coefficient (by 16 times the mean), so the transform runs on
// the samples themselves.
uint32_t IntraSatd(const uint8_t* luma, uint32_t stride) {
  int32_t h[16][16];  // rows transformed in groups of four columns
  int32_t total = 0;
  for (uint32_t r = 0; r < 16; ++r) {
    const uint8_t* x = luma + uint64_t(r) * stride;
    for (uint32_t c = 0; c < 16; c += 4) {
      const int32_t a = x[c] + x[c + 1], b = x[c] - x[c + 1], e = x[c + 2] + x[c + 3], d = x[c + 2] - x[c + 3];
      h[r][c] = a + e, h[r][c + 1] = b + d, h[r][c + 2] = a - e, h[r][c + 3] = b - d;
      total += a + e;
    }
  }
  const int32_t dc = 16 * ((total + 128) / 256);
  uint32_t satd = 0;
  for (uint32_t r = 0; r < 16; r += 4)
    for (uint32_t c = 0; c < 16; ++c) {
      const int32_t a = h[r][c] + h[r + 1][c], b = h[r][c] - h[r + 1][c];
      const int32_t e = h[r + 2][c] + h[r + 3][c], d = h[r + 2][c] - h[r + 3][c];
      const int32_t v0 = (c & 3) == 0 ? a + e - dc : a + e;  // the block's DC against the mean
      const int32_t v[4] = {v0, b + d, a - e, b - d};
      for (int32_t y : v) satd += uint32_t(y < 0 ? -y : y);
    }
  return satd / 2;
}

uint32_t InterSatd(const uint8_t* luma, uint32_t stride, const uint8_t* prediction, uint32_t predictionStride) {
  int32_t d[256];
  for (uint32_t r = 0; r < 16; ++r)
    for (uint32_t c = 0; c < 16; ++c)
      d[16 * r + c] = int32_t(luma[uint64_t(r) * stride + c]) - int32_t(prediction[uint64_t(r) * predictionStride + c]);
  uint32_t satd = 0;
  for (uint32_t r = 0; r < 16; r += 4)
    for (uint32_t c = 0; c < 16; c += 4) satd += Hadamard4(d + 16 * r + c);
  return satd / 2;
}

}  // namespace encoder
