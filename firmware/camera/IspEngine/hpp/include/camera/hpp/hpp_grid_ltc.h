// The HPP grid's weight table: for each of the 48 tiles (8 across, 6 down)
// the input mapping, the tile's 33-knot tone curve, a scale factor and the
// output mapping are composed into one curve, and its steepness where it
// produces each of the 33 output levels 0, 2048 ... 65536 is weighted by a
// factor that falls as the gain rises. The result is 33 unsigned 16-bit
// weights per tile, 1024 standing for 1.0. Everything lives on the stack.
#pragma once

#include <cstdint>

namespace hpp {

constexpr int kGridColumns = 8;
constexpr int kGridRows = 6;
constexpr int kLevels = 33;
constexpr int kWideCellRecord = 60;
constexpr int kMappingEntries = 257;

// lutGrid: per row 8 tiles of 33 entries, rows lutRowStride entries apart
// (at least 8 x 33; a smaller stride or a null table writes nothing).
// cellCurves: 33 knots per tile (knot k at 2048k), tiles 33 or 60
// (wideCellRecords) elements apart, rows curveRowStride apart; read only
// with usePerCellCurves. inputCurve / outputCurve: 257 entries each.
void CalcHPPGridLTC33(uint16_t* lutGrid, int lutRowStride, uint16_t const* cellCurves, int curveRowStride,
                      uint32_t const* inputCurve, uint32_t const* outputCurve, bool wideCellRecords,
                      bool usePerCellCurves, float gain, float scale);

}  // namespace hpp
