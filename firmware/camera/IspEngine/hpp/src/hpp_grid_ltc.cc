#include "camera/hpp/hpp_grid_ltc.h"

#include <cmath>

namespace hpp {
namespace {

constexpr float kGainKnots[5] = {1.0f, 8.0f, 64.0f, 512.0f, 4096.0f};
constexpr float kSlopeWeights[5] = {5.4f / 65536.0f, 4.0f / 65536.0f, 2.6f / 65536.0f, 1.2f / 65536.0f,
                                    1.2f / 65536.0f};
constexpr int kResampled = 321;  // positions 256 (t - 32), t = 0..320

// Reads a table with knots every `step` units at x; a value on a knot uses
// the segment that ends there, and the first and last segments go on in a
// straight line beyond the table.
float ReadTable(float const* table, int knots, float step, float x) {
  float const up = std::ceil(x) - 1.0f;
  int j = up > 0.0f ? static_cast<int>(up / step) : 0;
  if (j > knots - 2) j = knots - 2;
  return table[j] + (table[j + 1] - table[j]) * (x - static_cast<float>(j) * step) / step;
}

float SlopeWeight(float gain) {
  int const e = std::ilogb(gain);
  int i = e / 3;
  if (i < 0) i = 0;
  if (i > 3) i = 3;
  // Past the last knot the weight stays at the top one (an infinite gain
  // too, where the flat segment's zero rise would otherwise give NaN).
  float along = (gain - kGainKnots[i]) / (kGainKnots[i + 1] - kGainKnots[i]);
  if (along > 1.0f) along = 1.0f;
  return kSlopeWeights[i] + (kSlopeWeights[i + 1] - kSlopeWeights[i]) * along;
}

// (a - b) / (c - b) where a flat segment (c == b) counts as its start.
float Fraction(float a, float b, float c) { return c != b ? (a - b) / (c - b) : 0.0f; }

struct Tables {
  float input[kMappingEntries];
  float output[kMappingEntries];
  float v;
  float scale;
};

void ComputeTile(Tables const& tb, uint16_t const* knots, uint16_t* out) {
  float curve[kLevels];
  for (int k = 0; k < kLevels; ++k)
    curve[k] = knots ? static_cast<float>(knots[k]) : static_cast<float>(2048 * k);

  // Composed curve: input mapping, tone curve, scale, output mapping.
  float d[kMappingEntries];
  for (int i = 0; i < kMappingEntries; ++i) {
    float y = ReadTable(curve, kLevels, 2048.0f, tb.input[i]);
    if (tb.scale > 1.0f) {
      y *= tb.scale;
      y = y < 0.0f ? 0.0f : (y > 65535.0f ? 65535.0f : y);
    }
    d[i] = ReadTable(tb.output, kMappingEntries, 256.0f, y);
  }

  float const top = d[kMappingEntries - 1];
  int knee = 0;
  while (knee < kMappingEntries - 1 && !(d[knee] >= 0.93f * top)) ++knee;
  int m = static_cast<int>(static_cast<float>(knee + 1) / 12.0f + 0.5f);
  if (m < 1) m = 1;

  // Kept points: from m - 1 to the knee, one wherever the curve reaches a
  // new multiple of 256.
  float px[kMappingEntries], py[kMappingEntries];
  int n = 0;
  px[n] = 256.0f * static_cast<float>(m - 1);
  py[n++] = d[m - 1];
  for (int i = m; i <= knee; ++i) {
    if (std::round(d[i] / 256.0f) > std::round(d[i - 1] / 256.0f)) {
      px[n] = 256.0f * static_cast<float>(i);
      py[n++] = d[i];
    }
  }

  // Resampled curve through the kept points; a single point gives a flat
  // curve at its value.
  float e[kResampled];
  int s = 1;
  for (int t = 0; t < kResampled; ++t) {
    float const p = 256.0f * static_cast<float>(t - 32);
    if (n < 2) {
      e[t] = py[0];
      continue;
    }
    while (s < n - 1 && px[s] < p) ++s;
    e[t] = py[s - 1] + (py[s] - py[s - 1]) * (p - px[s - 1]) / (px[s] - px[s - 1]);
  }

  // Level slopes: the rise over 8192 either side of the input reaching the
  // level; above the top of the input range the top slope goes on.
  float g[kLevels];
  int const qTop = static_cast<int>(e[288] / 2048.0f) < 32 ? static_cast<int>(e[288] / 2048.0f) : 32;
  int f = 1;
  for (int q = 0; q <= qTop; ++q) {
    float const level = 2048.0f * static_cast<float>(q);
    while (f < 256 && !(e[32 + f] >= level)) ++f;
    float const u = Fraction(level, e[31 + f], e[32 + f]);
    g[q] = tb.v * ((1.0f - u) * (e[f + 63] - e[f - 1]) + u * (e[f + 64] - e[f]));
  }
  float const a = tb.v * (e[319] - e[255]);
  float const b = tb.v * (e[320] - e[256]);
  for (int q = qTop < 0 ? 0 : qTop + 1; q < kLevels; ++q) {
    float const w = Fraction(2048.0f * static_cast<float>(q), e[287], e[288]);
    g[q] = (1.0f - w) * a + w * b;
  }

  // The levels just below the curve's highest output taper off.
  int const tLevel = static_cast<int>(top / 2048.0f);
  if (tLevel >= 1 && tLevel <= 31) {
    float const sc = tb.scale > 1.0f ? tb.scale : 1.0f;
    int const l = static_cast<int>(static_cast<float>(tLevel + 2) / std::sqrt(sc) - 1.5f);
    if (l >= 1 && l <= tLevel) {
      for (int q = l; q <= tLevel; ++q) {
        float const k = 1.0f - static_cast<float>(q - l + 1) / static_cast<float>(tLevel + 2 - l);
        g[q] *= k > 0.01f ? k : 0.01f;
      }
    }
  }

  // Levels the curve never produces weigh one hundredth; a curve whose
  // highest output stays below level 1 produces none of them.
  int bLevel = static_cast<int>(d[0] / 2048.0f);
  if (bLevel > 33) bLevel = 33;
  for (int q = 0; q < kLevels; ++q) {
    float const w = (tLevel >= 1 && q >= bLevel && q <= tLevel) ? 1024.0f : 10.24f;
    float const r = (g[q] > 0.0f ? g[q] : 0.0f) * w + 0.5f;
    out[q] = r >= 65535.0f ? 65535 : static_cast<uint16_t>(r);
  }
}

}  // namespace

void CalcHPPGridLTC33(uint16_t* lutGrid, int lutRowStride, uint16_t const* cellCurves, int curveRowStride,
                      uint32_t const* inputCurve, uint32_t const* outputCurve, bool wideCellRecords,
                      bool usePerCellCurves, float gain, float scale) {
  if (!lutGrid || !inputCurve || !outputCurve || lutRowStride < kGridColumns * kLevels) return;
  if (usePerCellCurves && !cellCurves) return;

  Tables tb;
  tb.v = SlopeWeight(gain);
  tb.scale = scale;
  for (int i = 0; i < kMappingEntries; ++i) {
    tb.input[i] = scale < 1.0f ? static_cast<float>(inputCurve[i]) * scale : static_cast<float>(inputCurve[i]);
    tb.output[i] = static_cast<float>(outputCurve[i]);
  }

  int const record = wideCellRecords ? kWideCellRecord : kLevels;
  for (int r = 0; r < kGridRows; ++r) {
    for (int c = 0; c < kGridColumns; ++c) {
      uint16_t* out = lutGrid + r * lutRowStride + c * kLevels;
      if (!usePerCellCurves) {
        if (r == 0 && c == 0) {
          ComputeTile(tb, nullptr, out);
        } else {
          for (int q = 0; q < kLevels; ++q) out[q] = lutGrid[q];
        }
        continue;
      }
      ComputeTile(tb, cellCurves + r * curveRowStride + c * record, out);
    }
  }
}

}  // namespace hpp
