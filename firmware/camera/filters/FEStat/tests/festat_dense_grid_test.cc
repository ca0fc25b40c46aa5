// The dense focus-tile grid: tile sizes by the region's width and height
// (8-pixel tiles below 520 pixels, at most 64 columns and 128 rows, a tile
// widened when rounding leaves 65 columns), the bottom limit, an empty
// region; three focus regions mapped onto one grid (the centre in 5 x 3
// cells, the face and the windows' extent in 4 x 4), maps at the grid's
// edges, and maps refused.
#include "camera/festat_dense_grid.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture.h"

namespace {

using Region = CFEStatDenseGrid::sRegion;
Region const kBounds{0, 0, 4000, 3000};

TEST(CameraFEStatDenseGrid, TilesAreSizedByTheRegion) {
  struct Case {
    char const* what;
    Region region, bounds;
    int64_t bottom;
    int64_t x0, y0, x1, y1;
    uint32_t tw, th, columns, rows;
  } const cases[] = {
      {"narrow: 8-pixel tiles, height widened to 8", {0, 0, 400, 300}, kBounds, 3000, 0, 0, 400, 304, 8, 8, 50, 38},
      {"the whole frame: at most 64 x 128", kBounds, kBounds, 3000, 0, 0, 4000, 3000, 64, 24, 62, 125},
      {"65 columns after rounding: wider tiles", {0, 0, 584, 100}, {0, 0, 584, 100}, 100, 0, 0, 584, 100, 12, 8, 48, 12},
      {"whole tiles of a 64th and a 128th", {0, 0, 1024, 2048}, kBounds, 3000, 0, 0, 1024, 2048, 16, 16, 64, 128},
      {"65 columns and 129 rows of 8: tiles of 12", {0, 0, 520, 1032}, {0, 0, 520, 1032}, 3000, 0, 0, 520, 1032, 12, 12,
       43, 86},
      {"bottom limit", {0, 0, 400, 300}, kBounds, 200, 0, 0, 400, 200, 8, 8, 50, 25},
      {"empty region: no tiles", {100, 100, 100, 100}, kBounds, 3000, 100, 100, 100, 100, 8, 8, 0, 0},
      {"end before start: no tiles", {300, 300, 100, 100}, kBounds, 3000, 300, 300, 100, 100, 8, 8, 0, 0},
  };
  auto g = std::make_unique<CFEStatDenseGrid>();
  for (auto const& c : cases) {
    g->Configure(c.region, c.bounds, c.bottom);
    EXPECT_EQ(g->StartX(), c.x0) << c.what;
    EXPECT_EQ(g->StartY(), c.y0) << c.what;
    EXPECT_EQ(g->EndX(), c.x1) << c.what;
    EXPECT_EQ(g->EndY(), c.y1) << c.what;
    EXPECT_EQ(g->TileWidth(), c.tw) << c.what;
    EXPECT_EQ(g->TileHeight(), c.th) << c.what;
    EXPECT_EQ(g->Columns(), c.columns) << c.what;
    EXPECT_EQ(g->Rows(), c.rows) << c.what;
    EXPECT_LE(g->Columns(), 64u);
    EXPECT_LE(g->Rows(), 128u);
    if (c.columns && c.rows) {
      uint32_t const last = c.columns * c.rows - 1;
      EXPECT_EQ(g->TileX(last), c.x0 + (c.columns - 1) * c.tw) << c.what;
      EXPECT_EQ(g->TileY(last), c.y0 + (c.rows - 1) * c.th) << c.what;
    }
  }
}

TEST(CameraFEStatDenseGrid, ThreeFocusRegionsAreMappedOntoOneGrid) {
  auto g = std::make_unique<CFEStatDenseGrid>();
  g->Configure({0, 0, 400, 300}, kBounds, 3000);  // 50 x 38 tiles of 8
  Region centre{100, 76, 300, 228}, face{200, 100, 232, 132}, extent{16, 8, 384, 296};
  ASSERT_TRUE(g->Map(0, &centre, kBounds, 5, 3));
  ASSERT_TRUE(g->Map(1, &face, kBounds, 4, 4));
  ASSERT_TRUE(g->Map(2, &extent, kBounds, 4, 4));
  struct Expect {
    uint32_t c0, c1, r0, r1;
  } const expect[] = {{13, 37, 9, 29}, {22, 33, 9, 20}, {2, 49, 2, 37}};
  for (uint32_t i = 0; i < 3; ++i) {
    auto const& m = g->RegionMap(i);
    EXPECT_EQ(m.firstColumn, expect[i].c0) << i;
    EXPECT_EQ(m.lastColumn, expect[i].c1) << i;
    EXPECT_EQ(m.firstRow, expect[i].r0) << i;
    EXPECT_EQ(m.lastRow, expect[i].r1) << i;
    EXPECT_EQ(m.cells, m.cellColumns * m.cellRows);
    // Every cell spans at least 3 tiles each way; together they cover the span.
    EXPECT_EQ(m.columnsSpanned % m.cellColumns, 0u);
    EXPECT_GE(m.columnsSpanned, 3 * m.cellColumns);
    EXPECT_EQ(m.rowsSpanned % m.cellRows, 0u);
    EXPECT_EQ(m.startColumn[0], m.firstColumn);
    EXPECT_EQ(m.endColumn[m.cells - 1], m.lastColumn);
    EXPECT_EQ(m.endRow[m.cells - 1], m.lastRow);
  }
  // The centre's cells: 5 tiles by 7.
  auto const& c = g->RegionMap(0);
  EXPECT_EQ(c.startColumn[1], 18u);
  EXPECT_EQ(c.endColumn[1], 22u);
  EXPECT_EQ(c.startRow[5], 16u);
  EXPECT_EQ(c.endRow[5], 22u);
  EXPECT_EQ(c.cellWidth[0], 40u);
  EXPECT_EQ(c.cellHeight[0], 56u);
  auto h = std::make_unique<_FE_3A_Stats_Wendo>();
  g->WriteHeader(h.get());
  EXPECT_EQ(h->afTileColumns, 50);
  EXPECT_EQ(h->afTileRows, 38);
  EXPECT_EQ(h->afTileMode[0], 1u);
  EXPECT_EQ(h->afTileMode[1], 1u);
  EXPECT_EQ(h->afTileMode[2], 1u);
  EXPECT_EQ(h->afTileMode[3], 0u);
  // The grid and every map as the AF reads them from the header.
  EXPECT_EQ((std::vector<uint32_t>{h->denseStartX, h->denseStartY, h->denseEndX, h->denseEndY, h->denseTileWidth,
                                   h->denseTileHeight, h->denseColumns, h->denseRows}),
            (std::vector<uint32_t>{0, 0, 400, 304, 8, 8, 50, 38}));
  for (uint32_t r = 0; r < 4; ++r) {
    auto const& m = g->RegionMap(r);
    bool const on = r < 3;
    EXPECT_EQ(h->mapCellColumns[r], on ? m.cellColumns : 0u) << r;
    EXPECT_EQ(h->mapCellRows[r], on ? m.cellRows : 0u) << r;
    EXPECT_EQ(h->mapFirstColumn[r], on ? expect[r].c0 : 0u) << r;
    EXPECT_EQ(h->mapLastColumn[r], on ? expect[r].c1 : 0u) << r;
    EXPECT_EQ(h->mapFirstRow[r], on ? expect[r].r0 : 0u) << r;
    EXPECT_EQ(h->mapLastRow[r], on ? expect[r].r1 : 0u) << r;
    EXPECT_EQ(h->mapColumnsSpanned[r], on ? m.columnsSpanned : 0u) << r;
    EXPECT_EQ(h->mapColumnsSpanned2[r], h->mapColumnsSpanned[r]) << r;
    EXPECT_EQ(h->mapRowsSpanned[r], on ? m.rowsSpanned : 0u) << r;
    EXPECT_EQ(h->mapRowsSpanned2[r], h->mapRowsSpanned[r]) << r;
    EXPECT_EQ(h->mapCells[r], on ? m.cellColumns * m.cellRows : 0u) << r;
    for (uint32_t k = 0; k < 64; ++k) {
      bool const cell = on && k < m.cells;
      EXPECT_EQ(h->cellStartColumn[r][k], cell ? m.startColumn[k] : 0u) << r << " " << k;
      EXPECT_EQ(h->cellStartColumn2[r][k], h->cellStartColumn[r][k]) << r << " " << k;
      EXPECT_EQ(h->cellEndColumn[r][k], cell ? m.endColumn[k] : 0u) << r << " " << k;
      EXPECT_EQ(h->cellEndColumn2[r][k], h->cellEndColumn[r][k]) << r << " " << k;
      EXPECT_EQ(h->cellStartRow[r][k], cell ? m.startRow[k] : 0u) << r << " " << k;
      EXPECT_EQ(h->cellStartRow2[r][k], h->cellStartRow[r][k]) << r << " " << k;
      EXPECT_EQ(h->cellEndRow[r][k], cell ? m.endRow[k] : 0u) << r << " " << k;
      EXPECT_EQ(h->cellEndRow2[r][k], h->cellEndRow[r][k]) << r << " " << k;
      EXPECT_EQ(h->cellWidth[r][k], cell ? m.cellWidth[k] : 0u) << r << " " << k;
      EXPECT_EQ(h->cellHeight[r][k], cell ? m.cellHeight[k] : 0u) << r << " " << k;
    }
  }
  // The centre's second cell and the face's last, by value.
  EXPECT_EQ(h->cellStartColumn[0][1], 18u);
  EXPECT_EQ(h->cellEndRow[0][5], 22u);
  EXPECT_EQ(h->cellWidth[0][0], 40u);
  EXPECT_EQ(h->cellHeight[0][0], 56u);
  EXPECT_EQ(h->cellEndColumn[1][15], 33u);
  // A refused map leaves its region's words clear.
  Region bad{100, 100, 200, 200};
  EXPECT_FALSE(g->Map(2, &bad, kBounds, 9, 8));
  g->WriteHeader(h.get());
  EXPECT_EQ(h->afTileMode[2], 0u);
  EXPECT_EQ(h->mapCells[2], 0u);
  EXPECT_EQ(h->mapCellColumns[2], 0u);
  EXPECT_EQ(h->cellStartColumn[2][0], 0u);
  // A grid too small for the cells: refused after its spans were counted,
  // and none of them reach the header.
  g->Configure({0, 0, 16, 16}, kBounds, 3000);
  Region small{0, 0, 16, 16};
  EXPECT_FALSE(g->Map(1, &small, kBounds, 4, 4));
  g->WriteHeader(h.get());
  EXPECT_EQ(h->mapCellColumns[1], 0u);
  EXPECT_EQ(h->mapFirstColumn[1], 0u);
  EXPECT_EQ(h->mapColumnsSpanned[1], 0u);
}

// A map is widened inside the grid only: at the last column its end
// stays there and its start moves back to the first column; a span that
// cannot be widened to whole cells ends its last cell at the last whole
// step; 64 cells are the most a map holds.
TEST(CameraFEStatDenseGrid, MapsAtTheGridsEdges) {
  auto g = std::make_unique<CFEStatDenseGrid>();
  g->Configure({0, 0, 400, 300}, kBounds, 3000);  // 50 x 38 tiles of 8
  Region edge{8, 0, 400, 300};
  ASSERT_TRUE(g->Map(0, &edge, kBounds, 5, 1));
  EXPECT_EQ(g->RegionMap(0).firstColumn, 1u);
  EXPECT_EQ(g->RegionMap(0).lastColumn, 50u);
  EXPECT_EQ(g->RegionMap(0).endColumn[4], 50u);
  EXPECT_EQ(g->RegionMap(0).lastRow, 37u);
  Region all{0, 0, 400, 300};
  ASSERT_TRUE(g->Map(2, &all, kBounds, 8, 8));
  EXPECT_EQ(g->RegionMap(2).cells, 64u);
  EXPECT_EQ(g->RegionMap(2).startColumn[63], 43u);  // steps of 6 tiles
  EXPECT_EQ(g->RegionMap(2).startRow[63], 29u);     // steps of 4
  // 14 columns in 5 cells: steps of 2, the last cell ends at column 14.
  g->Configure({0, 0, 112, 80}, kBounds, 3000);
  Region narrow{0, 0, 112, 80};
  ASSERT_TRUE(g->Map(1, &narrow, kBounds, 5, 1));
  auto const& m = g->RegionMap(1);
  EXPECT_EQ(m.columnsSpanned, 14u);
  EXPECT_EQ(m.startColumn[4], 9u);
  EXPECT_EQ(m.endColumn[3], 8u);
  EXPECT_EQ(m.endColumn[4], 14u);
  EXPECT_EQ(m.cellWidth[4], 48u);  // tiles 9 to 14
}

TEST(CameraFEStatDenseGrid, TheGridsPlaceAndTilesInTheHeader) {
  auto g = std::make_unique<CFEStatDenseGrid>();
  g->Configure({40, 16, 4000, 3000}, kBounds, 2000);
  ASSERT_NE(g->StartX(), g->StartY());
  ASSERT_NE(g->EndX(), g->EndY());
  ASSERT_NE(g->TileWidth(), g->TileHeight());
  ASSERT_NE(g->Columns(), g->Rows());
  auto h = std::make_unique<_FE_3A_Stats_Wendo>();
  g->WriteHeader(h.get());
  EXPECT_EQ((std::vector<uint32_t>{h->denseStartX, h->denseStartY, h->denseEndX, h->denseEndY, h->denseTileWidth,
                                   h->denseTileHeight, h->denseColumns, h->denseRows}),
            (std::vector<uint32_t>{static_cast<uint32_t>(g->StartX()), static_cast<uint32_t>(g->StartY()),
                                   static_cast<uint32_t>(g->EndX()), static_cast<uint32_t>(g->EndY()), g->TileWidth(),
                                   g->TileHeight(), g->Columns(), g->Rows()}));
  EXPECT_EQ(h->denseStartX, 32u);  // widened to whole tiles
  EXPECT_EQ(h->denseStartY, 0u);
  EXPECT_EQ(h->denseEndY, 2000u);
}

TEST(CameraFEStatDenseGrid, BadMapsAreRefusedAndEmptyRegionsStillMapped) {
  auto g = std::make_unique<CFEStatDenseGrid>();
  g->Configure({0, 0, 400, 300}, kBounds, 3000);
  Region r{100, 100, 200, 200};
  struct Case {
    uint32_t index, columns, rows;
  } const bad[] = {{4, 4, 4}, {99, 4, 4}, {0, 0, 3}, {0, 5, 0}, {1, 9, 8}, {1, 65, 1}};
  for (auto const& c : bad) EXPECT_FALSE(g->Map(c.index, &r, kBounds, c.columns, c.rows)) << c.index;
  EXPECT_FALSE(g->Map(0, nullptr, kBounds, 5, 3));
  // Outside the bounds: clipped to nothing, and far past the grid.
  Region outside{5000, 5000, 6000, 6000};
  EXPECT_FALSE(g->Map(2, &outside, kBounds, 4, 4));
  EXPECT_FALSE(g->Mapped(2));
  // An empty region inside the grid is reported and widened into cells.
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Region empty{100, 100, 100, 100};
  EXPECT_TRUE(g->Map(3, &empty, kBounds, 4, 4));
  EXPECT_NE(yomble::testing::Snapshot().find("invalid af tile region startX 100 startY 100 endX 100 endY 100"),
            std::string::npos)
      << yomble::testing::Snapshot();
  EXPECT_EQ(g->RegionMap(3).columnsSpanned, 12u);
  // A region is written back clipped and relative to the bounds.
  Region shifted{50, 60, 5000, 5000};
  EXPECT_TRUE(g->Map(0, &shifted, {40, 40, 400, 300}, 5, 3));
  EXPECT_EQ(shifted.x0, 10);
  EXPECT_EQ(shifted.y0, 20);
  EXPECT_EQ(shifted.x1, 360);
  EXPECT_EQ(shifted.y1, 260);
  // A grid without tiles maps nothing.
  g->Configure({100, 100, 100, 100}, kBounds, 3000);
  EXPECT_FALSE(g->Map(0, &r, kBounds, 5, 3));
}

}  // namespace
