// Regions: tiling on the focus grid, the chunk walk and the tiles of a
// finished chunk that hold, kept results, the weighting area, the most
// in-focus block; and the defocus histogram.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "camera/pdaf_region.h"
#include "capture.h"

namespace {

using namespace PDAF;

// A descriptor with a 16-pixel focus grid over the whole sensor and
// 160-pixel preferred tiles.
struct Rig {
  // A copy of its own, since the constructor and some tests rewrite the grid and the tuning; the
  // descriptor that Get returns stays as it was.
  std::unique_ptr<SensorDescr> descr = std::make_unique<SensorDescr>(*SensorDescr::Get(3));
  Sensor sensor{};
  Rig() {
    descr->focusGrid = {0, 0, 1000, 1000, 16, 16};
    descr->focusTuning.tileSize = {160, 160};
    // Zero sets no limit on the inner area. InnerAreaByCategory puts its own width here for each
    // case.
    descr->focusTuning.innerWidth = descr->focusTuning.innerHeight = 0;
    // Sensor holds a plain pointer to the copy, so later edits to descr reach the code under test
    // without setting up the sensor again. The Rig has to outlive each use of sensor.
    sensor.descr = descr.get();
    sensor.width = descr->sizeX, sensor.height = descr->sizeY;
  }
  // 1000 grid cells of 16 pixels on each axis, so this clip cuts nothing from a region that lies
  // on the grid.
  Rect Whole() const { return {0, 0, 16000, 16000}; }
};

bool Same(Rect const& a, Rect const& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
std::string S(Rect const& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

TEST(PdafRegionTiling, CellsTilesAndTheirSizes) {
  Rig rig;
  struct {
    char const* what;
    Rect roi;
    int maxTiles;
    Vector2 tiles, size;
  } const cases[] = {
      // 126 x 95 cells: 10 cells a tile gives 130 tiles, 11 cells 108.
      {"126 x 95 cells", {160, 160, 126 * 16, 95 * 16}, 128, {12, 9}, {176, 176}},
      // A last tile of 48 pixels is folded into one tile fewer.
      {"48-pixel fold", {160, 160, 23 * 16, 10 * 16}, 128, {2, 1}, {192, 160}},
      // 80 pixels left over: kept as a partial tile.
      {"partial tile kept", {160, 160, 25 * 16, 10 * 16}, 128, {3, 1}, {160, 160}},
      {"the focus map's 512", {160, 160, 126 * 16, 95 * 16}, 512, {13, 10}, {160, 160}},
      {"narrower than a cell", {160, 160, 4, 4}, 128, {0, 0}, {0, 0}},
      {"outside the clip", {20000, 20000, 800, 800}, 128, {0, 0}, {0, 0}},
      {"zero size", {160, 160, 0, 0}, 128, {0, 0}, {0, 0}},
      {"negative size", {160, 160, -800, -800}, 128, {0, 0}, {0, 0}},
      {"huge", {-0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, 128, {0, 0}, {0, 0}},
  };
  // In the first case a 10-cell tile leaves 6 columns and 5 rows of cells over, both kept as
  // partial tiles: 13 x 10 = 130, above 128. With 11 cells, 126 gives 11 tiles and a rest of 5, 95
  // gives 8 and a rest of 7: 12 x 9 = 108. The 512 case has room for the 130 and keeps 160-pixel
  // tiles.
  for (auto const& c : cases) {
    Rect area;
    Vector2 tiles, size;
    GetTiling(rig.sensor, rig.Whole(), c.roi, c.maxTiles, area, tiles, size);
    EXPECT_EQ(tiles.x, c.tiles.x) << c.what;
    EXPECT_EQ(tiles.y, c.tiles.y) << c.what;
    EXPECT_EQ(size.x, c.size.x) << c.what;
    EXPECT_EQ(size.y, c.size.y) << c.what;
    EXPECT_LE(tiles.x * tiles.y, c.maxTiles) << c.what;
  }
  Rect area;
  Vector2 tiles, size;
  GetTiling(rig.sensor, rig.Whole(), {160, 160, 126 * 16, 95 * 16}, 128, area, tiles, size);
  // The area keeps the size asked for and is not grown to whole tiles: 12 x 176 would be 2112
  // pixels, so the last column has only 2016 - 11 * 176 = 80.
  EXPECT_TRUE(Same(area, {160, 160, 126 * 16, 95 * 16})) << S(area);
  Sensor none{};
  // The outputs still hold 12 x 9 from the call before, so a zero here shows that GetTiling writes
  // them even when it gives up.
  GetTiling(none, rig.Whole(), {160, 160, 800, 800}, 128, area, tiles, size);
  EXPECT_EQ(tiles.x * tiles.y, 0) << "no descriptor, no tiles";
}

TEST(PdafRegionChunks, WalkAndValidSubset) {
  Rig rig;
  // Taken by value: the block size set below stays out of the rig's descriptor.
  FocusTuning::Engine engine = rig.descr->focusTuning.engine;
  engine.blockSize[0] = 3, engine.blockSize[1] = 0, engine.aggregation = 0;  // m = 2
  Region region;
  region.tiles = {10, 5};
  // A workload of 30 over 5 rows gives 6 columns. The step is 6 - 2m = 2, so that the columns
  // losing their margin in one chunk are covered by the next. The chunk at 4 reaches column 10,
  // the end, and the walk starts again at 0.
  Rect const expect[] = {{0, 0, 6, 5}, {2, 0, 6, 5}, {4, 0, 6, 5}, {0, 0, 6, 5}};
  for (Rect const& e : expect) {
    // Set to a value other than 0 each time, so that the 0 checked below must come from
    // getNextChunk.
    region.age = 7;
    Rect const r = region.getNextChunk(engine, 30);
    EXPECT_TRUE(Same(r, e)) << S(r);
    EXPECT_EQ(region.age, 0u);
  }
  // The free walk: a workload outside 1..127 means 128.
  int next = 0;
  // 128 tiles are more than the 50 there are, so one chunk covers them all and the cursor stays at
  // the start.
  EXPECT_TRUE(Same(GetNextChunk(engine, {10, 5}, 0, next), {0, 0, 10, 5}));
  EXPECT_EQ(next, 0);
  next = 0;
  EXPECT_TRUE(Same(GetNextChunk(engine, {10, 5}, 30, next), {0, 0, 6, 5}));
  // The caller owns the cursor: it goes in as the column to start at and comes back as the start
  // of the next chunk.
  EXPECT_EQ(next, 2);
  // A margin wider than the workload: chunks of 2m + 1 columns.
  next = 0;
  // 5 tiles over 5 rows would be one column, and the margins would leave nothing of it. Five
  // columns always keep at least one, at the price of 25 tiles against a workload of 5.
  EXPECT_TRUE(Same(GetNextChunk(engine, {10, 5}, 5, next), {0, 0, 5, 5}));
  // No tiles: an empty chunk.
  next = 0;
  Rect const empty = GetNextChunk(engine, {0, 0}, 30, next);
  EXPECT_EQ(empty.width * empty.height, 0);

  // Which tiles of each chunk hold: the sides facing another chunk lose m.
  auto buffer = std::make_unique<PixelEngine::UpdateBuffer>();
  // All zero means no correlation, no aggregation and no valid estimate, so each test sets only
  // what it is about.
  std::memset(buffer.get(), 0, sizeof *buffer);
  buffer->context.blockSize[0] = 3;
  struct {
    // The same tiles counted from two origins: local from the chunk's corner, global from the
    // region's. The chunk at 2 keeps its columns 2 and 3, which are the region's 4 and 5. The
    // three chunks of the walk above keep 0 to 3, 4 to 5 and 6 to 9: no gap and no overlap.
    Rect chunk, local, global;
  } const subsets[] = {
      {{0, 0, 6, 5}, {0, 0, 4, 5}, {0, 0, 4, 5}},
      {{2, 0, 6, 5}, {2, 0, 2, 5}, {4, 0, 2, 5}},
      {{4, 0, 6, 5}, {2, 0, 4, 5}, {6, 0, 4, 5}},
      {{0, 0, 10, 5}, {0, 0, 10, 5}, {0, 0, 10, 5}},
      // Chunks from outside the tiling keep inside it.
      {{-5, 0, 6, 5}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{8, 0, 1000, 5}, {2, 0, 0, 5}, {0, 0, 0, 0}},
      {{0x7FFFFFF0, 0, 0x7FFFFFF0, 5}, {2, 0, 0, 5}, {0, 0, 0, 0}},
  };
  // In the last row chunk.x + chunk.width does not fit in 32 bits; the expected result is still an
  // empty subset.
  for (auto const& c : subsets) {
    buffer->update.chunkX = c.chunk.x, buffer->update.chunkY = c.chunk.y;
    buffer->update.tilesX = c.chunk.width, buffer->update.tilesY = c.chunk.height;
    Rect local, global;
    GetValidUpdateSubset(buffer->update, buffer->context, {10, 5}, local, global);
    EXPECT_EQ(global.width, c.global.width) << S(c.chunk);
    // For an empty subset only the widths count. Local may come out zero or negative, so a loop
    // over it must test for less than, and the origins in the table are not compared.
    if (c.global.width) {
      EXPECT_TRUE(Same(local, c.local)) << S(c.chunk) << " local " << S(local);
      EXPECT_TRUE(Same(global, c.global)) << S(c.chunk) << " global " << S(global);
    } else {
      EXPECT_LE(local.width, 0) << S(c.chunk);
    }
  }
  // The correlation's aggregation counts only when correlation is on.
  buffer->context.blockSize[0] = 1, buffer->context.aggregation = 5;
  // chunkY 0 and tilesY 5 are left from the last row of the table. A block size of 1 costs no
  // margin, so all six columns hold until correlation is turned on.
  buffer->update.chunkX = 2, buffer->update.tilesX = 6;
  Rect local, global;
  GetValidUpdateSubset(buffer->update, buffer->context, {10, 5}, local, global);
  EXPECT_TRUE(Same(global, {2, 0, 6, 5})) << S(global);
  buffer->context.corrEnable = 1;
  GetValidUpdateSubset(buffer->update, buffer->context, {10, 5}, local, global);
  // An aggregation of 5 costs two tiles on each side that faces another chunk: columns 2 to 7
  // shrink to 4 and 5.
  EXPECT_TRUE(Same(global, {4, 0, 2, 5})) << S(global);
}

TEST(PdafRegion, InnerAreaByCategory) {
  Rig rig;
  struct {
    char const* what;
    RoiType type;
    // cells is the region's width in grid cells, ten to a tile; innerWidth is the limit in pixels.
    int32_t cells, innerWidth;
    int32_t inner;
  } const cases[] = {
      {"tap 5 x 5", ROI_TAP, 50, 0, 9},      {"tap 4 x 4", 0x10, 40, 0, 16},
      {"face 5 x 5", ROI_HUMAN_FACE, 50, 0, 25}, {"default, no limit", ROI_DEFAULT, 50, 0, 25},
      {"default, limit 480", ROI_DEFAULT, 50, 480, 15},  // 5 -> 3 columns
      {"default, limit 100", ROI_DEFAULT, 70, 100, 15},  // 7 -> 5 -> 3 columns, then below 5
  };
  // A tap of 5 x 5 tiles keeps the middle 3 x 3, while one of 4 x 4 keeps all 16. A width limit
  // takes columns off in pairs, one from each side: 5 x 160 = 800 is over 480, 3 x 160 fits, and 3
  // x 5 rows is 15. Under the limit of 100 it stops at 3 columns though 480 is still too wide.
  for (auto const& c : cases) {
    rig.descr->focusTuning.innerWidth = c.innerWidth;
    Region r;
    r.init(nullptr, 0);
    int32_t const rows = c.cells == 40 ? 40 : 50;
    // The clip is an empty rect, and the region is still expected to be tiled in full.
    r.set(rig.sensor, {}, {160, 160, c.cells * 16, rows * 16}, c.type);
    int32_t inner = 0;
    for (int i = 0; i < r.tiles.x * r.tiles.y; ++i) inner += r.tile[i].inner;
    EXPECT_EQ(r.tiles.y, rows / 10) << c.what;
    EXPECT_EQ(inner, c.inner) << c.what;
  }
}

TEST(PdafRegion, UpdateKeepsResultsAndSmoothsBrightness) {
  Rig rig;
  Region r;
  r.init(nullptr, 1);
  r.set(rig.sensor, rig.Whole(), {160, 160, 100 * 16, 50 * 16}, ROI_DEFAULT);
  ASSERT_EQ(r.tiles.x, 10);
  ASSERT_EQ(r.tiles.y, 5);
  r.active = true;
  auto buffer = std::make_unique<PixelEngine::UpdateBuffer>();
  std::memset(buffer.get(), 0, sizeof *buffer);
  PixelEngine::Context& ctx = buffer->context;
  ctx.blockSize[0] = 3;
  Update& u = buffer->update;
  u.chunkX = 2, u.tilesX = 6, u.tilesY = 5;
  // 30 results for a chunk 6 wide, stored row by row, so i % 6 is the chunk column. Using it as
  // the defocus lets the checks below tell which column a tile was filled from.
  for (int i = 0; i < 30; ++i) {
    PixelEngine::TileEstimate& e = ctx.output.tiles[i].estimate[0];
    e.flags = PixelEngine::kValid;
    e.count = 10, e.weight = 100, e.defocus = static_cast<float>(i % 6);
    ctx.output.tiles[i].brightness = 100;
  }
  ctx.output.flare.level = 3;
  // An earlier brightness for one tile that will be taken; tile 5 keeps 0, so both a fall and a
  // rise are smoothed.
  r.tile[4].result.brightness = 200;  // global (4, 0) <- chunk (2, 0)
  r.update(u, ctx, 0);
  EXPECT_EQ(r.flareLevel, 3u);
  // Columns 4 and 5 (chunk columns 2 and 3) are taken, nothing else.
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 10; ++col) {
      // The chunk covers columns 2 to 7 and loses two on each side. A region column is the chunk
      // column plus 2, hence col - 2 as the expected defocus.
      bool const taken = col == 4 || col == 5;
      EXPECT_EQ((r.tile[row * 10 + col].result.estimate[0].flags & PixelEngine::kValid) != 0, taken) << row << col;
      if (taken) {
        EXPECT_EQ(r.tile[row * 10 + col].result.estimate[0].defocus, static_cast<float>(col - 2));
      }
    }
  EXPECT_EQ(r.tile[4].result.brightness, 200 - 25) << "a quarter of the step";
  // From 0 toward 100 by a quarter. The first result is smoothed like the later ones and does not
  // jump to 100.
  EXPECT_EQ(r.tile[5].result.brightness, 25);
  // The sums run over the 10 tiles taken: 10 x 10 and 10 x 100. With equal weights the mean of
  // columns 2 and 3 is 2.5.
  EXPECT_EQ(r.count, 100u);
  EXPECT_EQ(r.weight, 1000u);
  EXPECT_FLOAT_EQ(r.meanDefocus, 2.5f);
  EXPECT_EQ(r.flags, 0x20);
  // Rounded toward minus infinity.
  r.tile[14].result.brightness = 10;
  ctx.output.tiles[8].brightness = 7;  // chunk (2, 1)
  r.update(u, ctx, 0);
  // The step is (7 - 10) / 4 = -0.75, taken as -1. Rounding toward zero would leave the tile at 10
  // for good.
  EXPECT_EQ(r.tile[14].result.brightness, 9);
  // The argument is subtracted, from the mean and from each valid estimate: 2.5 to 1.5, and tile 5
  // from 3 to 2.
  r.applyDefocus(1.0f);
  EXPECT_FLOAT_EQ(r.meanDefocus, 1.5f);
  EXPECT_FLOAT_EQ(r.tile[5].result.estimate[0].defocus, 2.0f);
  EXPECT_FLOAT_EQ(r.tile[0].result.estimate[0].defocus, 0.0f) << "invalid estimates stay";
  // An inactive region takes nothing.
  r.active = false;
  // At chunk column 0 the tiles 0 to 3 would hold, so an untouched tile 0 shows that the update
  // was refused.
  u.chunkX = 0;
  r.update(u, ctx, 0);
  EXPECT_EQ(r.tile[0].result.estimate[0].flags, 0);
  // Odd chunks never write outside the region's tiles.
  r.active = true;
  // Tile 127 lies far past the 50 tiles in use, so a change there means a write beyond the tiling.
  Region::Tile const before = r.tile[127];
  struct {
    int32_t x, y, w, h;
  } const odd[] = {{-3, -3, 6, 5}, {0, 0, 1000, 1000}, {9, 4, 128, 128}, {0, 0, -5, 3}, {0x7FFFFFFF, 0, 2, 2}};
  // The chunks start before the tiling, run past its end, have a negative width, or overflow when
  // x and width are added.
  for (auto const& o : odd) {
    u.chunkX = o.x, u.chunkY = o.y, u.tilesX = o.w, u.tilesY = o.h;
    r.update(u, ctx, 0);
    EXPECT_EQ(std::memcmp(&r.tile[127], &before, sizeof before), 0);
  }
}

// Log bit 8 prints the flare's gain-error percentiles once the chunk's
// results are taken; other bits print nothing. The correlation estimate's
// defocus moves with the primary's.
TEST(PdafRegion, GainErrorLineAndCorrelationDefocus) {
  Rig rig;
  yomble::testing::CaptureLogger();
  Region r;
  r.set(rig.sensor, rig.Whole(), {160, 160, 100 * 16, 50 * 16}, ROI_DEFAULT);
  r.active = true;
  auto buffer = std::make_unique<PixelEngine::UpdateBuffer>();
  std::memset(buffer.get(), 0, sizeof *buffer);
  PixelEngine::Context& ctx = buffer->context;
  Update& u = buffer->update;
  // The chunk covers the whole tiling, so no side faces another chunk and tile i of the chunk is
  // tile i of the region.
  u.tilesX = 10, u.tilesY = 5, u.channel = 3;
  float const percentiles[5] = {0.011f, 0.25f, 0.5f, 0.755f, 0.9f};
  std::memcpy(ctx.output.flare.percentiles, percentiles, sizeof percentiles);
  ctx.output.flare.level = 2;
  ctx.output.tiles[7].estimate[1].flags = PixelEngine::kValid;
  ctx.output.tiles[7].estimate[1].defocus = 4.0f;
  // A defocus without the valid flag: update carries it over, and applyDefocus must then leave it
  // alone.
  ctx.output.tiles[8].estimate[1].defocus = 4.0f;
  // 0xFF and 0x200 are the bits right below and above bit 8, so a mask that is off by one would
  // print.
  for (unsigned mask : {0x0u, 0xFFu, 0x200u}) {
    yomble::testing::Clear();
    r.update(u, ctx, mask);
    EXPECT_EQ(yomble::testing::Captured(), "") << mask;
  }
  yomble::testing::Clear();
  r.update(u, ctx, 0x100);
  // The fractions are printed as percent with one decimal. The 50 is the 10 x 5 tiles and not the
  // flare's count, which is zero here.
  EXPECT_EQ(yomble::testing::Captured(),
            "PDAF::CH3 GAINERROR  ( 50 tiles) 10% =  1.1 | 25% = 25.0 | 50% = 50.0 | 75% = 75.5 | 90% = 90.0 | "
            "FLARE = 2\n");
  r.applyDefocus(1.5f);
  EXPECT_FLOAT_EQ(r.tile[7].result.estimate[1].defocus, 2.5f);
  EXPECT_FLOAT_EQ(r.tile[8].result.estimate[1].defocus, 4.0f) << "an invalid estimate stays";
}

TEST(PdafRegion, GainErrorsOutsideTheChunk) {
  Rig rig;
  Region r;
  r.set(rig.sensor, rig.Whole(), {160, 160, 100 * 16, 50 * 16}, ROI_DEFAULT);
  // A negative gain error marks a tile that has none; column 9 is set so.
  for (int i = 0; i < 50; ++i) r.tile[i].result.estimate[0].gainError = i % 10 == 9 ? -1.0f : 0.5f;
  PixelEngine::Output::Flare flare{};
  r.setGainErrorsOutsideRect({0, 0, 6, 5}, flare);
  EXPECT_EQ(flare.count, 15) << "columns 6 to 9, column 9 without a gain error";
  // The call adds to the count already there. Two of the 15 tiles fit, and the rest are dropped.
  flare.count = 126;
  r.setGainErrorsOutsideRect({0, 0, 6, 5}, flare);
  EXPECT_EQ(flare.count, 128) << "held at 128";
}

TEST(PdafRegion, MostInFocusBlock) {
  Rig rig;
  Region r;
  r.set(rig.sensor, rig.Whole(), {160, 160, 50 * 16, 40 * 16}, ROI_DEFAULT);
  ASSERT_EQ(r.tiles.x, 5);
  ASSERT_EQ(r.tiles.y, 4);
  // Marks that must not show through: the 0 and 120 expected below can only come from values that
  // findMostInFocus works out itself.
  for (Region::Tile& t : r.tile) t.score = t.rank = -1;
  int index;
  float score, rank;
  Rect tiles;
  // All invalid: every tile counts n, the block with fewest tiles wins.
  r.findMostInFocus(&index, &score, &rank, &tiles);
  EXPECT_EQ(index, 5);
  EXPECT_FLOAT_EQ(score, 0);
  // n is the 20 tiles of the region, and the winning block is 3 x 2 at the bottom edge: 6 x 20 =
  // 120. A full block of 9 would come to 180.
  EXPECT_FLOAT_EQ(rank, 6 * 20);
  EXPECT_TRUE(Same(tiles, {0, 2, 3, 2})) << S(tiles);
  // Valid tiles: the block whose tiles are nearest in focus.
  for (int i = 0; i < 20; ++i) {
    PixelEngine::TileEstimate& e = r.tile[i].result.estimate[0];
    e.flags = PixelEngine::kValid;
    e.weight = 20000;
    int const col = i % 5;
    // Columns 3 and 4 are close to focus in every row, the others between 10 and 27, all with the
    // same weight.
    e.defocus = col >= 3 ? 0.5f : 10.0f + static_cast<float>(i);
  }
  r.findMostInFocus(&index, &score, &rank, &tiles);
  // Three columns from 2 on take in both of the sharp ones. The row is left open.
  EXPECT_EQ(tiles.x, 2) << S(tiles);
  EXPECT_EQ(r.ranked[0]->result.estimate[0].defocus, 0.5f);
  // The ranking lists the 20 tiles nearest to focus first and ends with a null pointer.
  EXPECT_EQ(r.ranked[20], nullptr);
  // No tiles.
  Region none;
  none.findMostInFocus(&index, &score, &rank, &tiles);
  // -1 sets this apart from the case where all tiles are invalid, which gives a real block and a
  // score of 0.
  EXPECT_EQ(index, -1);
  EXPECT_EQ(score, -1);
  EXPECT_EQ(rank, -1);
}

TEST(PdafRegion, InfoUnsetAndClipChange) {
  Rig rig;
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  Region r;
  r.init(nullptr, 2);
  r.set(rig.sensor, rig.Whole(), {160, 160, 126 * 16, 95 * 16}, ROI_HUMAN_FACE);
  r.info(1);
  // The channel comes from the argument of info, the region number from init. The tiles are those
  // of the 126 x 95 cell case in the tiling test.
  EXPECT_EQ(yomble::testing::Captured(),
            "CH1 REGION2    HUMAN_FACE [RECT 2016 x 1520 @ (0160, 0160)] [TILES 12 x 09, 0176 x 0176 px] [COUNT        0, "
            "CONF            0]\n");
  struct {
    RoiType type;
    char const* name;
  } const names[] = {{0x00, "NOTSET"}, {0x0F, "DEFAULT"}, {0x10, "TAP"},    {0x13, "TAP"},
                     {0x1F, "TAP"},    {0x20, "HUMAN_FACE"}, {0x21, "HUMAN"}, {0x22, "PET"},
                     {0x23, "SALIENCY"}, {0x24, "TAP"},   {0x7F, "TAP"}};
  // Types past the named ones, such as 0x24 and 0x7F, read as TAP too.
  for (auto const& n : names) EXPECT_STREQ(RoiTypeName(n.type), n.name) << n.type;
  // A narrower clip tiles again.
  r.setSensorClipRect(rig.sensor, {0, 0, 800, 800});
  EXPECT_LE(r.rect.x + r.rect.width, 800);
  // A tile rect that asks for too much is cut at the region's edge: from one tile in, it keeps the
  // region's size less one tile.
  EXPECT_TRUE(Same(r.getSensorRectForTiles({1, 1, 100, 100}), {r.rect.x + r.tileSize.x, r.rect.y + r.tileSize.y,
                                                                r.rect.width - r.tileSize.x,
                                                                r.rect.height - r.tileSize.y}));
  r.unset();
  EXPECT_EQ(r.type, 0);
  // The highest age there is, where getNextChunk leaves 0.
  EXPECT_EQ(r.age, 0xFFFFFFFFu);
  EXPECT_EQ(r.tiles.x, 0);
  r.deinit();
  EXPECT_EQ(r.index, -1);
}

TEST(PdafHistogram, PercentilesOffsetsAndSums) {
  Histogram h;
  // 93 bins, 4 apart: location = -184 + 4 * bin, which puts zero at bin 46.
  EXPECT_FLOAT_EQ(h.bin[0].location, -184);
  EXPECT_FLOAT_EQ(h.bin[46].location, 0);
  EXPECT_FLOAT_EQ(h.bin[92].location, 184);
  EXPECT_FLOAT_EQ(h.getPercentileForLocation(3, 0), 50) << "empty";
  float mass = 7;
  // An empty histogram answers with the middle, location 0 and percentile 50. The mass starts at 7
  // to show that it is written in this case as well.
  EXPECT_FLOAT_EQ(h.getLocationOfPercentile(50, &mass, 0), 0);
  EXPECT_FLOAT_EQ(mass, 0);
  EXPECT_FLOAT_EQ(h.getLocationOfTruncatedAverage(50, 1), 0);

  struct {
    float location, d;
    int bin;
    float share;
  } const moves[] = {{0, 8, 48, 1}, {0, 2, 46, 0.5f}, {0, -4, 45, 1}, {180, 100, 91, 0}, {0, 1e30f, 91, 0}};
  // A move of 2 is half a bin, so half the count stays in bin 46. The 100 carries the count from
  // 180, bin 91, past the end: the bin empties but the total stays 1, so nothing is lost at the
  // edge.
  for (auto const& m : moves) {
    Histogram k;
    k.add(m.location, 1, 1, 2);
    k.refresh();
    k.offset(m.d);
    EXPECT_FLOAT_EQ(k.bin[m.bin].count, m.share) << m.d;
    EXPECT_FLOAT_EQ(k.totalCount, 1) << m.d;
  }
  Histogram k;
  k.add(std::nanf(""), 1, 1, 1);  // lands somewhere, never outside the bins
  k.refresh();
  EXPECT_FLOAT_EQ(k.totalCount, 1);

  // Two units at -8 and 8: the median between, p 150 as 100.
  Histogram two;
  // The last argument is the bright count: 1 at -8 and 3 at 8. By plain count half lies below 0,
  // by bright count 1 of 4.
  two.add(-8, 1, 1, 1);
  two.add(8, 1, 1, 3);
  two.refresh();
  EXPECT_FLOAT_EQ(two.firstLocation, -8);
  EXPECT_FLOAT_EQ(two.lastLocation, 8);
  EXPECT_FLOAT_EQ(two.getLocationOfPercentile(150, nullptr, 0), two.getLocationOfPercentile(100, nullptr, 0));
  EXPECT_FLOAT_EQ(two.getLocationOfPercentile(100, nullptr, 0), 8);
  EXPECT_FLOAT_EQ(two.getLocationOfPercentile(0, nullptr, 0), -8);
  EXPECT_FLOAT_EQ(two.getPercentileForLocation(0, 0), 50);
  EXPECT_FLOAT_EQ(two.getPercentileForLocation(0, 1), 25) << "bright counts";
  // The lower half is cut off and only the unit at 8 is averaged; both together would give 0.
  EXPECT_FLOAT_EQ(two.getLocationOfTruncatedAverage(50, 0), 8);

  // Filter: spreading only into bins that hold counts.
  Histogram f;
  f.add(0, 4, 4, 4);
  f.add(4, 4, 4, 4);
  f.refresh();
  f.filter();
  // The two equal neighbours exchange the same amount and keep 4 each. Nothing leaks into the
  // empty bin 45, as it would with a plain blur.
  EXPECT_FLOAT_EQ(f.bin[46].count, 4);
  EXPECT_FLOAT_EQ(f.bin[47].count, 4);
  EXPECT_FLOAT_EQ(f.bin[45].count, 0);

  Histogram parts[2], out;
  parts[0].add(0, 1, 1, 1), parts[0].tiles = 3, parts[0].refresh();
  parts[1].add(8, 1, 1, 1), parts[1].tiles = 5, parts[1].refresh();
  float const weights[2] = {2, 0};
  // Tiles are weighted like the counts: 2 * 3 + 0 * 5 = 6. The weight of 0 keeps the second part's
  // unit out of bin 48.
  Histogram::WeightedSum(parts, weights, 2, out);
  EXPECT_FLOAT_EQ(out.totalCount, 2);
  EXPECT_FLOAT_EQ(out.tiles, 6);
  EXPECT_FLOAT_EQ(out.bin[48].count, 0);
  // out still holds the sum from before, so with no parts it must be cleared and not just left
  // alone.
  Histogram::WeightedSum(parts, weights, 0, out);
  EXPECT_FLOAT_EQ(out.totalCount, 0);
}

}  // namespace
