// The dense focus-tile grid of statistics units 0 and 1: at most 64 x 128
// tiles laid over a focus region of the decimated statistics input, and up
// to four focus regions mapped onto it as maps of cells (each cell a run
// of whole tiles). Region 0 is the centre of the focus region, 1 the face,
// 2 the extent of the AF windows.
#pragma once

#include <cstdint>

#include "camera/fe_stats_header.h"

class CFEStatDenseGrid {
 public:
  static constexpr uint32_t kMaxColumns = 64, kMaxRows = 128, kMaxTiles = 8192;
  static constexpr uint32_t kMaxRegions = 4, kMaxCells = 64;
  static constexpr uint32_t kTileBytes = 148;  // statistics of one tile
  static constexpr uint32_t kAreaBytes = kMaxTiles * kTileBytes;

  // End coordinates (x1, y1 past the last pixel).
  struct sRegion {
    int64_t x0, y0, x1, y1;
  };
  struct sMap {
    uint32_t cellColumns = 0, cellRows = 0;
    uint32_t firstColumn = 0, firstRow = 0, lastColumn = 0, lastRow = 0;  // 1-based
    uint32_t columnsSpanned = 0, rowsSpanned = 0;
    uint32_t cells = 0;  // cells written, row-major
    uint32_t startColumn[kMaxCells] = {}, endColumn[kMaxCells] = {};
    uint32_t startRow[kMaxCells] = {}, endRow[kMaxCells] = {};
    uint32_t cellWidth[kMaxCells] = {}, cellHeight[kMaxCells] = {};
  };

  // Lays the grid over `region` inside `bounds` (the scaled focus-tile
  // region), ending no lower than `bottomLimit`; widens it to whole tiles of
  // at least 8 pixels, at most 64 columns and 128 rows.
  void Configure(sRegion region, sRegion const& bounds, int64_t bottomLimit);
  // Maps focus region `index` (0-3) onto the grid with `cellColumns` x
  // `cellRows` cells (at most 64); `region` is clipped to `bounds` and made
  // relative to them, both written back. Returns false (map cleared, WRN)
  // for an index or cell count out of range, or a grid without tiles. A
  // region clipped to nothing is reported when `reportEmpty` is set (the
  // caller's debug level) and mapped as it is.
  bool Map(uint32_t index, sRegion* region, sRegion const& bounds, uint32_t cellColumns, uint32_t cellRows,
           bool reportEmpty = true);
  // Records the grid's counts and the mapped regions in the header, with
  // each region's mode word (1 mapped, 0 not).
  void WriteHeader(_FE_3A_Stats_Wendo* h) const;
  // The same but the mode words, for a caller that sets those itself.
  void WriteGrid(_FE_3A_Stats_Wendo* h) const;
  void Clear();
  // Focus region `index` no longer mapped (its AF tile mode word 0).
  void Unmap(uint32_t index);

  int64_t StartX() const { return startX; }
  int64_t StartY() const { return startY; }
  int64_t EndX() const { return endX; }
  int64_t EndY() const { return endY; }
  uint32_t TileWidth() const { return tileWidth; }
  uint32_t TileHeight() const { return tileHeight; }
  uint32_t Columns() const { return columns; }
  uint32_t Rows() const { return rows; }
  uint32_t TileX(uint32_t i) const { return i < kMaxTiles ? tileX[i] : 0; }
  uint32_t TileY(uint32_t i) const { return i < kMaxTiles ? tileY[i] : 0; }
  bool Mapped(uint32_t i) const { return i < kMaxRegions && mapped[i]; }
  sMap const& RegionMap(uint32_t i) const { return maps[i < kMaxRegions ? i : 0]; }

 private:
  int64_t startX = 0, startY = 0, endX = 0, endY = 0;
  uint32_t tileWidth = 0, tileHeight = 0, columns = 0, rows = 0;
  uint32_t tileX[kMaxTiles] = {}, tileY[kMaxTiles] = {};
  bool mapped[kMaxRegions] = {};
  sMap maps[kMaxRegions];
};
