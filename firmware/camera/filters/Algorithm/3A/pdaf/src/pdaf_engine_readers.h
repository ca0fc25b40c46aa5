// The engine core's readers: where each data row of each row set of an
// input part lies in the FPC and AFE data, and the gain class of each of
// its elements.
#pragma once

#include <cstdint>

#include "camera/pdaf_engine.h"

namespace PDAF::PixelEngine::readers {

// One row set of one input part, walked data row by data row.
struct RowSet {
  uint8_t const* fpc = nullptr;  // the part's FPC data, null when absent
  uint8_t const* afe = nullptr;  // the part's AFE data, null when absent
  uint32_t fpcPitch = 0;         // bytes per FPC row
  uint32_t fpcElement = 0;       // bytes per FPC element
  uint32_t afeElement = 0;       // bytes per AFE element
  uint32_t x0 = 0, count = 0;    // first element and elements per row
  uint32_t rows = 0;             // data rows of the set
  // Row positions.
  int64_t fpcRow = 0;
  uint32_t slowRows = 0;  // data rows advancing by `slowStep` first
  uint32_t slowStep = 1, fastStep = 2;
  int64_t afePos = 0;
  uint32_t afeStepEven = 0, afeStepOdd = 0;
  // Classes: the row's first class and whether it alternates along the row.
  int32_t classStart = 0;
  bool alternate = true;    // element by element along the row
  bool flipPerRow = false;  // the row's first class flips from row to row
  uint32_t row = 0;         // data rows walked

  uint8_t const* FpcRow() const {
    return fpc ? fpc + static_cast<int64_t>(fpcPitch) * fpcRow + fpcElement * x0 : nullptr;
  }
  uint8_t const* AfeRow() const { return afe ? afe + afePos : nullptr; }
  int32_t FirstClass() const { return flipPerRow ? (classStart ^ static_cast<int32_t>(row & 1)) : classStart; }
  void Next() {
    fpcRow += row < slowRows ? slowStep : fastStep;
    afePos += (row & 1) ? afeStepOdd : afeStepEven;
    ++row;
  }
};

// Element sizes of a layout and kind.
inline uint32_t FpcElementBytes(uint32_t layout, uint32_t kind) {
  uint32_t const base = layout <= 1 ? 6 : 8;
  return kind == 2 || kind == 4 ? 2 * base : base;
}
inline uint32_t AfeElementBytes(uint32_t kind) { return kind == 2 || kind == 4 ? 8 : 4; }
// Row sets per part, data rows per geometry row.
inline uint32_t RowSets(uint32_t kind) { return kind == 0 || kind == 2 ? 1 : 2; }

// The row set `set` of input part `part`; false when the part has no window.
bool MakeRowSet(Context const& c, uint32_t part, uint32_t set, uint8_t const* afe, uint8_t const* fpc, RowSet& out);

}  // namespace PDAF::PixelEngine::readers
