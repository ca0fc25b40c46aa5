#include "camera/festat_dense_grid.h"

#include <algorithm>

#include "yomble/logger.h"

#define DENSE_WRN(...) CLogger::Error("WRN: ", "filters/FEStat/CFEStatDenseGrid", __LINE__, __VA_ARGS__)

namespace {

int64_t Near4(int64_t v) { return 4 * ((v + 2) / 4); }

// One widening step: each end moves out by one pixel, never past its bound.
void Widen(int64_t* lo, int64_t* hi, int64_t min, int64_t max) {
  *lo = *lo > min ? *lo - 1 : min;
  *hi = *hi < max ? *hi + 1 : max;
}

// The tile size along one axis: 8 while the span fits `most` tiles of 8,
// else the span widened until it divides into at most `most` tiles.
int64_t TileSize(int64_t* lo, int64_t* hi, int64_t min, int64_t max, int64_t most) {
  for (int i = 0; i < 99 && (*hi - *lo) % 8; ++i) Widen(lo, hi, min, max);
  int64_t w = *hi - *lo;
  if (w / 8 <= most) return 8;
  if (w % most == 0) return w / most;
  int64_t n = most, t = 8;
  for (int i = 0; i < 99; ++i) {
    Widen(lo, hi, min, max);
    w = *hi - *lo;
    t = w / n;
    if (t < 8) {
      t = 8;
      n = std::min<int64_t>(w / 8, most);
    }
    if (n > 0 && w % n == 0) break;
  }
  return t;
}

// The cells along one axis: the first and last tile (1-based), widened
// alternately at the end and the start until the span divides into the
// cells with at least 3 tiles each.
void Cells(int64_t lo, int64_t hi, int64_t tile, int64_t count, int64_t cells, int64_t* first, int64_t* last) {
  int64_t c0 = lo / tile + 1, c1 = std::min(hi / tile, count);
  for (int k = 1; k <= 100; ++k) {
    int64_t const span = c1 - c0 + 1;
    if (span > 0 && span % cells == 0 && span >= 3 * cells) break;
    if (k & 1) c1 = std::min(c1 + 1, count);
    else c0 = c0 >= 3 ? c0 - 1 : 1;
  }
  *first = c0;
  *last = c1;
}

// Start and end tile of each cell along one axis; the last cell ends at the
// last whole step inside the span.
uint32_t Split(int64_t c0, int64_t c1, int64_t cells, uint32_t* start, uint32_t* end) {
  int64_t const span = c1 - c0 + 1, step = span / cells;
  if (step <= 0) return 0;
  for (int64_t k = 0; k < cells; ++k) {
    start[k] = static_cast<uint32_t>(c0 + k * step);
    end[k] = static_cast<uint32_t>(c0 + (k + 1) * step - 1);
  }
  end[cells - 1] = static_cast<uint32_t>(c0 + (span / step) * step - 1);
  return static_cast<uint32_t>(cells);
}

}  // namespace

void CFEStatDenseGrid::Clear() { *this = CFEStatDenseGrid(); }

void CFEStatDenseGrid::Unmap(uint32_t index) {
  if (index >= kMaxRegions) return;
  mapped[index] = false;
  maps[index] = sMap();
}

void CFEStatDenseGrid::Configure(sRegion r, sRegion const& b, int64_t bottomLimit) {
  r = {Near4(r.x0), Near4(r.y0), Near4(r.x1), Near4(r.y1)};
  int64_t tw = Near4(TileSize(&r.x0, &r.x1, b.x0, b.x1, kMaxColumns));
  int64_t th = Near4(TileSize(&r.y0, &r.y1, b.y0, b.y1, kMaxRows));
  startX = Near4(r.x0);
  startY = Near4(r.y0);
  endX = Near4(r.x1);
  endY = Near4(std::min(bottomLimit, r.y1));
  for (int64_t t = tw, i = 0; i < 98 && (endX - startX) / tw >= kMaxColumns + 1; ++i) tw = Near4(++t);
  for (int64_t t = th, i = 0; i < 98 && (endY - startY) / th >= kMaxRows + 1; ++i) th = Near4(++t);
  tileWidth = static_cast<uint32_t>(tw);
  tileHeight = static_cast<uint32_t>(th);
  // An end at or before the start gives no tiles; never more than the
  // tables hold.
  columns = endX > startX ? static_cast<uint32_t>(std::min<int64_t>((endX - startX) / tw, kMaxColumns)) : 0;
  rows = endY > startY ? static_cast<uint32_t>(std::min<int64_t>((endY - startY) / th, kMaxRows)) : 0;
  std::fill(tileX, tileX + kMaxTiles, 0u);
  std::fill(tileY, tileY + kMaxTiles, 0u);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < columns; ++x) {
      tileX[y * columns + x] = static_cast<uint32_t>(startX + x * tw);
      tileY[y * columns + x] = static_cast<uint32_t>(startY + y * th);
    }
}

bool CFEStatDenseGrid::Map(uint32_t index, sRegion* r, sRegion const& b, uint32_t cellColumns, uint32_t cellRows,
                           bool reportEmpty) {
  if (index >= kMaxRegions || !r || !cellColumns || !cellRows || cellColumns * cellRows > kMaxCells) {
    DENSE_WRN("focus region %u with %u x %u cells not mapped\n", index, cellColumns, cellRows);
    Unmap(index);  // no stale cells stay in force
    return false;
  }
  Unmap(index);
  *r = {std::max(r->x0, b.x0), std::max(r->y0, b.y0), std::min(r->x1, b.x1), std::min(r->y1, b.y1)};
  if (reportEmpty && (r->x1 <= r->x0 || r->y1 <= r->y0))
    DENSE_WRN("invalid af tile region startX %d startY %d endX %d endY %d", static_cast<int>(r->x0),
              static_cast<int>(r->y0), static_cast<int>(r->x1), static_cast<int>(r->y1));
  *r = {r->x0 - b.x0, r->y0 - b.y0, r->x1 - b.x0, r->y1 - b.y0};
  if (!tileWidth || !tileHeight || !columns || !rows) {
    DENSE_WRN("focus region %u: the grid has no tiles\n", index);
    return false;
  }
  int64_t c0, c1, r0, r1;
  Cells(std::max<int64_t>(r->x0, 0), std::max<int64_t>(r->x1, 0), tileWidth, columns, cellColumns, &c0, &c1);
  Cells(std::max<int64_t>(r->y0, 0), std::max<int64_t>(r->y1, 0), tileHeight, rows, cellRows, &r0, &r1);
  sMap& m = maps[index];
  m.cellColumns = cellColumns;
  m.cellRows = cellRows;
  m.firstColumn = static_cast<uint32_t>(c0);
  m.firstRow = static_cast<uint32_t>(r0);
  m.lastColumn = static_cast<uint32_t>(std::max<int64_t>(c1, 0));
  m.lastRow = static_cast<uint32_t>(std::max<int64_t>(r1, 0));
  m.columnsSpanned = static_cast<uint32_t>(std::max<int64_t>(c1 - c0 + 1, 0));
  m.rowsSpanned = static_cast<uint32_t>(std::max<int64_t>(r1 - r0 + 1, 0));
  uint32_t colStart[kMaxColumns], colEnd[kMaxColumns], rowStart[kMaxRows], rowEnd[kMaxRows];
  if (!Split(c0, c1, cellColumns, colStart, colEnd) || !Split(r0, r1, cellRows, rowStart, rowEnd)) {
    DENSE_WRN("focus region %u spans fewer tiles than cells\n", index);
    return false;
  }
  for (uint32_t y = 0; y < cellRows; ++y)
    for (uint32_t x = 0; x < cellColumns; ++x) {
      uint32_t const k = y * cellColumns + x;
      m.startColumn[k] = colStart[x];
      m.endColumn[k] = colEnd[x];
      m.startRow[k] = rowStart[y];
      m.endRow[k] = rowEnd[y];
      uint32_t const first = (rowStart[y] - 1) * columns + colStart[x] - 1;
      uint32_t const last = (rowEnd[y] - 1) * columns + colEnd[x] - 1;
      m.cellWidth[k] = tileWidth - TileX(first) + TileX(last);
      m.cellHeight[k] = tileHeight - TileY(first) + TileY(last);
    }
  m.cells = cellColumns * cellRows;
  mapped[index] = true;
  return true;
}

void CFEStatDenseGrid::WriteHeader(_FE_3A_Stats_Wendo* h) const {
  if (!h) return;
  for (uint32_t i = 0; i < kMaxRegions; ++i) h->afTileMode[i] = mapped[i] ? 1 : 0;
  WriteGrid(h);
}

void CFEStatDenseGrid::WriteGrid(_FE_3A_Stats_Wendo* h) const {
  if (!h) return;
  h->afTileColumns = static_cast<uint16_t>(columns);
  h->afTileRows = static_cast<uint16_t>(rows);
  h->denseStartX = static_cast<uint32_t>(std::max<int64_t>(startX, 0));
  h->denseStartY = static_cast<uint32_t>(std::max<int64_t>(startY, 0));
  h->denseEndX = static_cast<uint32_t>(std::max<int64_t>(endX, 0));
  h->denseEndY = static_cast<uint32_t>(std::max<int64_t>(endY, 0));
  h->denseTileWidth = tileWidth;
  h->denseTileHeight = tileHeight;
  h->denseColumns = columns;
  h->denseRows = rows;
  static sMap const kNone;
  for (uint32_t r = 0; r < kMaxRegions; ++r) {
    sMap const& m = mapped[r] ? maps[r] : kNone;  // a refused map leaves no counts behind
    h->mapCellColumns[r] = m.cellColumns;
    h->mapCellRows[r] = m.cellRows;
    h->mapFirstColumn[r] = m.firstColumn;
    h->mapFirstRow[r] = m.firstRow;
    h->mapLastColumn[r] = m.lastColumn;
    h->mapLastRow[r] = m.lastRow;
    h->mapColumnsSpanned[r] = h->mapColumnsSpanned2[r] = m.columnsSpanned;
    h->mapRowsSpanned[r] = h->mapRowsSpanned2[r] = m.rowsSpanned;
    h->mapCells[r] = m.cells;
    // Past the cells written the map's lists are 0.
    for (uint32_t k = 0; k < kMaxCells; ++k) {
      h->cellStartColumn[r][k] = h->cellStartColumn2[r][k] = m.startColumn[k];
      h->cellEndColumn[r][k] = h->cellEndColumn2[r][k] = m.endColumn[k];
      h->cellStartRow[r][k] = h->cellStartRow2[r][k] = m.startRow[k];
      h->cellEndRow[r][k] = h->cellEndRow2[r][k] = m.endRow[k];
      h->cellWidth[r][k] = m.cellWidth[k];
      h->cellHeight[r][k] = m.cellHeight[k];
    }
  }
}
