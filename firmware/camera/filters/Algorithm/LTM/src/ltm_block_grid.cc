/*
 * Splits a W by H frame into a centred grid of tone-mapping blocks and derives the geometry that
 * goes with it. Both axes are worked alike: Count picks the number of blocks, Block their size,
 * and the leftover pixels are halved into a margin. From these come the phase, a thumbnail of 4 by
 * 4 cells per block and a region half a block larger. Small frames yield zero or wrapped counts,
 * so the caller must check them.
 */
#include "camera/ltm_block_grid.h"
#include "camera/ltm_core.h"

#include <algorithm>
#include <cmath>

namespace {
// Halves away from zero.
int64_t Round(double v) { return static_cast<int64_t>(std::round(v)); }

int Count(uint32_t size, double parts, uint32_t full) {
  // The full count needs 32 pixels per part: W from 272, H from 208. W = 271 gives floor(8.47 -
  // 0.5) = 7.
  if (std::floor(size / parts * 0.25 * 0.5) >= 4) return static_cast<int>(full);
  return static_cast<int>(std::floor(size * 0.03125 - 0.5));
}

uint32_t Block(uint32_t size, int n) {
  // Dividing by n + 0.5 leaves at least half a block of margin; 4000 pixels in 8 blocks give
  // 470.6, cut to 464.
  double const b = 8.0 * std::floor(size / (n + 0.5) / 8.0);
  return static_cast<uint32_t>(std::min(std::max(b, 0.0), 512.0));
}
}  // namespace

sLTMBlockGrid CLTMCoreLTM51::GetLTMBlockSize(uint32_t W, uint32_t H) {
  int nx = Count(W, 8.5, 8), ny = Count(H, 6.5, 6);
  if (nx % 4 == 2) --nx;
  uint32_t const bw = Block(W, nx), bh = Block(H, ny);
  uint32_t const hx = static_cast<uint32_t>(std::min<int64_t>(Round(bw / 2.0), bw / 2));
  uint32_t const hy = static_cast<uint32_t>(std::min<int64_t>(Round(bh / 2.0), bh / 2));
  uint32_t const spanX = static_cast<uint32_t>(nx) * bw, spanY = static_cast<uint32_t>(ny) * bh;
  uint32_t const rx = W - spanX, ry = H - spanY;
  // A margin smaller than half a block wraps as an unsigned difference.
  auto half = [](uint32_t v) { return static_cast<uint32_t>(Round(static_cast<double>(v) / 2.0)); };
  uint32_t const cx = half(rx), cy = half(ry);
  uint32_t const ax = half(rx - hx), ay = half(ry - hy);
  auto phase = [](uint32_t c, uint32_t b) {
    if (!b) return 32768u;
    // Half a block less the start offset, in 1/65536 block: offset 144 with block 464 gives 32768
    // - 20338 = 12430.
    return static_cast<uint32_t>(32768 - static_cast<int64_t>(static_cast<double>(static_cast<int32_t>(c)) / b * 65536.0));
  };
  sLTMBlockGrid g{};
  g.blockWidth = bw, g.blockHeight = bh;
  g.phaseX = phase(cx, bw), g.phaseY = phase(cy, bh);
  g.startX = static_cast<uint16_t>(cx), g.startY = static_cast<uint16_t>(cy);
  g.endX = static_cast<uint16_t>(cx + spanX), g.endY = static_cast<uint16_t>(cy + spanY);
  g.spanX = static_cast<uint16_t>(spanX), g.spanY = static_cast<uint16_t>(spanY);
  g.blocksX = static_cast<uint16_t>(nx), g.blocksY = static_cast<uint16_t>(ny);
  g.thumbStartX = g.startX, g.thumbStartY = g.startY, g.thumbEndX = g.endX, g.thumbEndY = g.endY;
  g.thumbSpanX = g.spanX, g.thumbSpanY = g.spanY;
  g.thumbCellWidth = bw / 4, g.thumbCellHeight = bh / 4;
  g.thumbWidth = static_cast<uint16_t>(bw / 4 ? spanX / (bw / 4) : 0);
  g.thumbHeight = static_cast<uint16_t>(bh / 4 ? spanY / (bh / 4) : 0);
  g.extStartX = static_cast<uint16_t>(ax), g.extStartY = static_cast<uint16_t>(ay);
  g.extEndX = static_cast<uint16_t>(spanX + hx + ax), g.extEndY = static_cast<uint16_t>(spanY + hy + ay);
  g.extSpanX = static_cast<uint16_t>(spanX + hx), g.extSpanY = static_cast<uint16_t>(spanY + hy);
  g.edgeBlockWidth = static_cast<uint16_t>(bw + hx), g.edgeBlockHeight = static_cast<uint16_t>(bh + hy);
  g.blockWidth16 = static_cast<uint16_t>(bw), g.blockHeight16 = static_cast<uint16_t>(bh);
  uint64_t area = uint64_t{bw + hx} * (bh + hy);
  // Smallest shift that brings the area under 2^17: 696 * 684 = 476064 needs 2.
  uint8_t k = 0;
  while ((area >> k) >= 131072 && k < 63) ++k;
  g.sumShift = k;
  return g;
}
