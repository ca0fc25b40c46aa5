// The pixel engine's entry points: the output cleared, the input layout's
// inputs handed to the core or to the grid path, and the tiles' brightness
// from the mini map.
#include "camera/pdaf_engine.h"

#include <cmath>
#include <cstring>

#include "target/arith.h"

namespace PDAF::PixelEngine {

namespace {

// Runs first in each entry point, so a context turned away by WithinLimits or by its type still
// leaves an all-zero output. The lens position is copied after the clear because CheckFlags adds
// output.lensPosition to the defocus when it tests the target range.
void Begin(Context* c) {
  std::memset(&c->output, 0, sizeof c->output);
  c->output.lensPosition = c->lensPosition;
}

// Signed bit length: a positive x gives the number of bits it needs, a negative x gives -1 minus
// the bits of -x - 1. So 0 gives 0, 5 gives 3, -1 gives -1 and -5 gives -4. GridPath uses it as a
// logarithmic bin number.
int32_t BitLength(int32_t x) {
  if (x >= 0) {
    int32_t n = 0;
    while (x > 0) ++n, x >>= 1;
    return n;
  }
  int32_t y = -x - 1, n = 0;
  while (y > 0) ++n, y >>= 1;
  return -1 - n;
}

// Sorts the window's cells into 14 logarithmic bins per tile, pools the bins over neighbouring
// tiles, then averages the cells between two percentile bins. With the grid disabled or no input,
// the estimates stay as Begin cleared them.
void GridPath(uint8_t const* input, Context& c) {
  if (!c.gridEnable || input == nullptr) return;
  Geometry const& g = c.geometry;
  std::memset(c.gridHistograms, 0, sizeof c.gridHistograms);
  uint32_t const x0 = c.gridWindow[0], y0 = c.gridWindow[1], x1 = c.gridWindow[2], y1 = c.gridWindow[3];
  uint32_t const tiles = uint32_t{g.tilesX} * g.tilesY;
  for (uint32_t row = y0; row < y1; ++row)
    for (uint32_t col = x0; col < x1; ++col) {
      uint32_t const ty = (row - y0) / c.cellsPerTileY, tx = (col - x0) / c.cellsPerTileX;
      // Testing the column on its own matters: a cell past the last tile column would otherwise be
      // counted in the first tile of the next row.
      if (tx >= g.tilesX || ty >= g.tilesY) continue;
      uint32_t const tile = ty * g.tilesX + tx;
      if (tile >= tiles) continue;
      uint16_t v;
      // The byte offset is built in 64 bits, and memcpy allows a cell at any alignment.
      std::memcpy(&v, input + uint64_t{c.gridPitch} * row + 2 * uint64_t{col}, 2);
      // A cell of this value is left out of both the sum and the count.
      if (v == 0x3FFF) continue;
      int32_t const x = v + c.gridOffset;
      int32_t bin = BitLength(x);
      // Clamping to -7..6 maps onto bins 0..13: x = 100 has length 7, is held to 6 and lands in
      // bin 13, while x = 0 lands in bin 7.
      bin = bin < -7 ? -7 : bin > 6 ? 6 : bin;
      // The raw value is summed, not x; gridOffset is added once to the mean further down.
      c.gridHistograms[tile][7 + bin][0] += v;
      c.gridHistograms[tile][7 + bin][1] += 1;
    }
  // gridRadius is a full width: 3 gives r = 1, a neighbourhood of 3 by 3 tiles. At the borders
  // fewer tiles are pooled.
  int32_t const r = c.gridRadius / 2;
  for (int32_t ty = 0; ty < g.tilesY; ++ty)
    for (int32_t tx = 0; tx < g.tilesX; ++tx) {
      uint64_t sum[14] = {}, count[14] = {}, total = 0;
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
          int32_t const yy = ty + dy, xx = tx + dx;
          if (yy < 0 || yy >= g.tilesY || xx < 0 || xx >= g.tilesX) continue;
          for (int32_t b = 0; b < 14; ++b) {
            sum[b] += c.gridHistograms[yy * g.tilesX + xx][b][0];
            count[b] += c.gridHistograms[yy * g.tilesX + xx][b][1];
          }
        }
      for (uint64_t n : count) total += n;
      // The shares F(k) compared exactly: F(k) = cum / total against
      // lo = (100 - P) / 200 and hi = (100 + P) / 200 (a share above 200 %
      // finds neither bin, as 200 % does).
      int64_t const P = c.gridPercent > 200 ? 200 : c.gridPercent, t = static_cast<int64_t>(total);
      int64_t const loPart = (100 - P) * t, hiPart = (100 + P) * t;
      int32_t kLo = 0, kHi = 13;
      bool foundLo = false, foundHi = false;
      int64_t cum = 0;
      for (int32_t k = 0; k < 14 && total != 0; ++k) {
        int64_t const prev = cum;
        cum += static_cast<int64_t>(count[k]);
        // A share exactly on a bin edge goes to the upper bin for kLo and to the lower bin for
        // kHi. With P = 50 and counts 25, 50, 25 in bins 5 to 7, loPart is 5000 and hiPart 15000,
        // so both choose bin 6 and the tails drop out.
        if (!foundLo && 200 * prev <= loPart && loPart < 200 * cum) kLo = k, foundLo = true;
        if (!foundHi && k >= 1 && 200 * prev < hiPart && hiPart <= 200 * cum) kHi = k, foundHi = true;
      }
      uint64_t n = 0, S = 0;
      // With P = 0 and the median on a bin edge, kLo ends one above kHi; no cell is then averaged
      // and n stays 0.
      if (kHi >= kLo)
        for (int32_t k = kLo; k <= kHi; ++k) n += count[k], S += sum[k];
      double phase = 0;
      if (n > 0)
        phase = -(c.gridScale / 32768.0 * (static_cast<double>(S) / static_cast<double>(n) + c.gridOffset));
      else
        n = 0;
      TileEstimate& e = c.output.tiles[ty * g.tilesX + tx].estimate[0];
      bool const valid = n >= c.gridMinCount;
      e.count = static_cast<uint32_t>(n);
      e.weight = valid ? 16383 : 0;
      e.defocus = static_cast<float>(c.phaseToLens * c.phaseSlope * (phase - c.phaseOffset));
      e.gainError = 0;
      e.blend = 0;
      // PrimaryEstimates puts its source, 0 or 1, in the top two bits of the flags; 0x80 sets that
      // field to 2, as CorrelationEstimates does.
      e.flags = static_cast<uint8_t>(0x80 + (valid ? kValid : kLowConfidence));
    }
}

// Averages the mini map cells under each tile and stretches the range from dark to bright over
// 0..255. It writes just the brightness field, so the estimates are untouched.
void TileBrightness(Context& c) {
  Geometry const& g = c.geometry;
  if (!c.miniMapValid || g.tilesX == 0 || g.tilesY == 0) return;
  int32_t d = int32_t{c.miniMapBright} - c.miniMapDark;
  if (d == 0) d = 1;
  // The rounded 16.16 reciprocal of the range. For d = 200 it is 328, so a mean 100 above dark
  // gives 32800 >> 8 = 128, and one 200 above dark reaches 65600 and is held to 255.
  int32_t const scale = target::Div(d / 2 + 65536, d);
  for (int32_t j = 0; j < g.tilesY; ++j)
    for (int32_t i = 0; i < g.tilesX; ++i) {
      int64_t const xi = c.miniMapMapping[0] + int64_t{i} * c.miniMapMapping[2];
      int64_t const yj = c.miniMapMapping[1] + int64_t{j} * c.miniMapMapping[3];
      // The block is held to the map on both sides: a tile reaching past
      // the map's first row or column takes the cells the map has.
      int64_t const r0 = yj < 0 ? 0 : yj >> 8, c0 = xi < 0 ? 0 : xi >> 8;
      // Positions are in 1/256 cell and the end is rounded up, so partly covered cells count
      // whole. A tile from 640 with pitch 512 takes cells 2, 3 and 4.
      int64_t r1 = (yj + c.miniMapMapping[3] + 255) >> 8, c1 = (xi + c.miniMapMapping[2] + 255) >> 8;
      if (r1 > c.miniMapHeight) r1 = c.miniMapHeight;
      if (c1 > c.miniMapWidth) c1 = c.miniMapWidth;
      int64_t v;
      if (r1 > r0 && c1 > c0) {
        int64_t sum = 0;
        for (int64_t r = r0; r < r1; ++r)
          for (int64_t col = c0; col < c1; ++col) {
            uint8_t const cell = c.miniMapCells[r * c.miniMapStride + col];
            // Cells darker than the dark level are raised to it, so they cannot pull the mean
            // below dark.
            sum += cell > c.miniMapDark ? cell : c.miniMapDark;
          }
        int64_t const mean = sum / ((r1 - r0) * (c1 - c0));
        v = (mean - c.miniMapDark) * scale;
      } else {
        v = -int64_t{c.miniMapDark} * scale;
      }
      c.output.tiles[j * g.tilesX + i].brightness = static_cast<uint8_t>(v < 0 ? 0 : v >= 65536 ? 255 : v >> 8);
    }
}

}  // namespace

// Replaces values a reader of the output could not use and returns the number of corrections. A
// leftover tile past the used ones counts once, however many of its fields were set.
uint32_t SanitizeOutput(Output& out, uint32_t tiles) {
  uint32_t changed = 0;
  if (tiles > static_cast<uint32_t>(kMaxTiles)) tiles = kMaxTiles;
  auto finite = [](float v) { return std::isfinite(v); };
  for (uint32_t t = 0; t < static_cast<uint32_t>(kMaxTiles); ++t) {
    TileResult& r = out.tiles[t];
    if (t >= tiles) {
      static TileResult const kZero{};
      if (std::memcmp(&r, &kZero, sizeof r) != 0) {
        r = kZero;
        ++changed;
      }
      continue;
    }
    for (TileEstimate& e : r.estimate) {
      if (!finite(e.defocus) || std::fabs(e.defocus) > 1024.0f) {
        e.defocus = 0;
        // The valid bit goes with the value, so the substituted 0 is not read as a measured
        // defocus.
        e.flags = static_cast<uint8_t>(e.flags & ~kValid);
        ++changed;
      }
      // -1 is also what TileGainError returns when no class could be measured.
      if (!finite(e.gainError)) e.gainError = -1.0f, ++changed;
      if (!finite(e.blend)) e.blend = 0, ++changed;
    }
  }
  Output::Flare& f = out.flare;
  // 128 is the number of entries that Flare fills at most.
  if (f.count > 128) f.count = 128, ++changed;
  if (f.level > 4) f.level = 4, ++changed;
  for (float& v : f.gainErrors)
    if (!finite(v)) v = 0, ++changed;
  for (float& v : f.percentiles)
    if (!finite(v)) v = 0, ++changed;
  return changed;
}

// Type 2 takes its one input as the FPC data of part 0; the null entries make MakeRowSet leave
// part 1 out. Type 4 bypasses the core for the grid path. Other types return the cleared output
// without brightness.
void Process_x1(uint8_t const* input0, Context* c) {
  Begin(c);
  if (!WithinLimits(*c)) return;
  if (c->type == 2) {
    uint8_t const* const afe[2] = {nullptr, nullptr};
    uint8_t const* const fpc[2] = {input0, nullptr};
    Process(afe, fpc, c);
  } else if (c->type == 4) {
    GridPath(input0, *c);
  } else {
    return;
  }
  TileBrightness(*c);
}

// The meaning of the inputs depends on the type: for type 0 they are AFE and FPC data of part 0,
// for type 3 the FPC data of parts 0 and 1.
void Process_x2(uint8_t const* input0, uint8_t const* input1, Context* c) {
  Begin(c);
  if (!WithinLimits(*c)) return;
  if (c->type == 0) {
    uint8_t const* const afe[2] = {input0, nullptr};
    uint8_t const* const fpc[2] = {input1, nullptr};
    Process(afe, fpc, c);
  } else if (c->type == 3) {
    uint8_t const* const afe[2] = {nullptr, nullptr};
    uint8_t const* const fpc[2] = {input0, input1};
    Process(afe, fpc, c);
  } else {
    return;
  }
  TileBrightness(*c);
}

// The inputs come in pairs per part, AFE before FPC, and are regrouped here by kind of data as
// Process expects them.
void Process_x4(uint8_t const* input0, uint8_t const* input1, uint8_t const* input2, uint8_t const* input3,
                Context* c) {
  Begin(c);
  if (!WithinLimits(*c) || c->type != 1) return;
  uint8_t const* const afe[2] = {input0, input2};
  uint8_t const* const fpc[2] = {input1, input3};
  Process(afe, fpc, c);
  TileBrightness(*c);
}

}  // namespace PDAF::PixelEngine
