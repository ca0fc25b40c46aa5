// Regions: tiling, chunk walk, kept tile results, most-in-focus block; and
// the defocus histogram.
#include "camera/pdaf_region.h"

#include <cmath>
#include <cstring>

#include "yomble/logger.h"

namespace PDAF {

namespace {

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
// The sum stops at the largest 32-bit value instead of wrapping, so a huge total can't turn into a
// small one.
uint32_t AddHeld(uint32_t sum, uint32_t v) {
  uint64_t const s = uint64_t{sum} + v;
  return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}
bool Valid(PixelEngine::TileEstimate const& e) { return (e.flags & PixelEngine::kValid) != 0; }

// Stable ascending sort of tile pointers by a key, keys of -1 last.
template <typename Key>
void SortTiles(Region::Tile** t, int32_t n, Key key) {
  auto before = [&](Region::Tile const* a, Region::Tile const* b) {
    float const ka = key(a), kb = key(b);
    // An unknown key never goes in front of anything, and equal keys compare false both ways,
    // which is what keeps the sort stable.
    if (ka == -1.0f) return false;
    if (kb == -1.0f) return true;
    return ka < kb;
  };
  for (int32_t i = 1; i < n; ++i) {
    Region::Tile* const v = t[i];
    int32_t j = i;
    for (; j > 0 && before(v, t[j - 1]); --j) t[j] = t[j - 1];
    t[j] = v;
  }
}

}  // namespace

char const* RoiTypeName(RoiType type) {
  switch (type) {
    case ROI_NOTSET: return "NOTSET";
    case ROI_DEFAULT: return "DEFAULT";
    case ROI_HUMAN_FACE: return "HUMAN_FACE";
    case ROI_HUMAN: return "HUMAN";
    case ROI_PET: return "PET";
    case ROI_SALIENCY: return "SALIENCY";
  }
  return "TAP";
}

// The edges are added in 64 bits, so a rectangle near the int32 limits can't wrap. An empty result
// keeps the corner l, t and has zero size.
Rect Intersect(Rect const& a, Rect const& b) {
  int64_t const l = a.x > b.x ? a.x : b.x, t = a.y > b.y ? a.y : b.y;
  int64_t const ar = int64_t{a.x} + a.width, br = int64_t{b.x} + b.width;
  int64_t const ab = int64_t{a.y} + a.height, bb = int64_t{b.y} + b.height;
  int64_t const r = ar < br ? ar : br, btm = ab < bb ? ab : bb;
  if (r <= l || btm <= t) return {int32_t(l), int32_t(t), 0, 0};
  return {int32_t(l), int32_t(t), int32_t(r - l), int32_t(btm - t)};
}

// The margin is the number of tiles at a chunk's inner edge whose results lack neighbours. A 3 x 3
// block with aggregation 9 gives max(2, 4) = 4; aggregation 0 leaves the block alone to decide.
int32_t TileMargin(int32_t const blockSize[2], int32_t aggregation) {
  int32_t m = Max(Max(blockSize[0], blockSize[1]), 1) - 1;
  if (aggregation != 0) m = Max(m, (aggregation - 1) / 2);
  return m;
}

void GetTiling(Sensor const& sensor, Rect const& clip, Rect const& roi, int maxTiles, Rect& area, Vector2& tiles,
               Vector2& tileSize) {
  tiles = {0, 0}, tileSize = {0, 0};
  area = {};
  if (!sensor.descr) return;
  Grid const& g = sensor.descr->focusGrid;
  int32_t const sx = g.stepX, sy = g.stepY;
  // The roi grown by half a cell on each side, within the clip (64-bit
  // edges: the rectangles come from outside).
  int64_t l = int64_t{roi.x} - sx / 2, t = int64_t{roi.y} - sy / 2;
  // With roi.x 100, width 50 and a step of 8, the edges become 96 and 153.
  int64_t r = l + roi.width + sx - 1, b = t + roi.height + sy - 1;
  l = l > clip.x ? l : clip.x;
  t = t > clip.y ? t : clip.y;
  int64_t const cr = int64_t{clip.x} + clip.width, cb = int64_t{clip.y} + clip.height;
  r = r < cr ? r : cr;
  b = b < cb ? b : cb;
  // Nothing of the roi lies in the clip: the area keeps its corner, and tiles and tileSize stay
  // zero.
  if (r <= l || b <= t) {
    area = {static_cast<int32_t>(l), static_cast<int32_t>(t), 0, 0};
    return;
  }
  int32_t left = static_cast<int32_t>(l), top = static_cast<int32_t>(t);
  int32_t right = static_cast<int32_t>(r), bottom = static_cast<int32_t>(b);
  bool const empty = Grid::SnapRect(g, left, top, right, bottom);
  area = {left, top, right - left, bottom - top};
  if (empty || area.width <= 0 || area.height <= 0) return;
  int32_t const cellsX = Div(area.width, sx), cellsY = Div(area.height, sy);
  FocusTuning const& tune = sensor.descr->focusTuning;
  int32_t cx = Div(tune.tileSize.x, sx), cy = Div(tune.tileSize.y, sy);
  int32_t nx = 0, ny = 0;
  // Tiles grow by one cell both ways until the rounded-up counts fit. 100 x 60 cells with 8 x 8
  // cells per tile need 13 x 8 = 104 tiles; for a limit of 100 the tile becomes 9 x 9 and 12 x 7 =
  // 84 fit. maxTiles must be at least 1, because the product never drops below that.
  for (;;) {
    nx = Div(cellsX - 1 + cx, cx), ny = Div(cellsY - 1 + cy, cy);
    if (int64_t{nx} * ny <= maxTiles) break;
    ++cx, ++cy;
  }
  cx = Min(cx, cellsX), cy = Min(cy, cellsY);
  // The remainders are in pixels. For 50 cells of 4 pixels and 16 cells per tile, 2 cells or 8
  // pixels are left over, so 4 columns become 3 and each tile takes 17 cells.
  int32_t const remX = (cellsX - Div(cellsX, cx) * cx) * sx, remY = (cellsY - Div(cellsY, cy) * cy) * sy;
  // A last partial tile narrower than 64 pixels is spread over the others.
  if (remX != 0 && remX < 64 && nx >= 2) --nx, cx = (cellsX - 1 + nx) / nx;
  if (remY != 0 && remY < 64 && ny >= 2) --ny, cy = (cellsY - 1 + ny) / ny;
  // Counted again from the final cell sizes, because the clamp and the spreading above may both
  // have changed them.
  tiles = {(cellsX - 1 + cx) / Max(cx, 1), (cellsY - 1 + cy) / Max(cy, 1)};
  tileSize = {cx * sx, cy * sy};
}

namespace {

// Takes whole columns from the cursor and leaves the next start in it, 0 when the tiling is done.
// Neighbouring chunks overlap by 2 * m columns, so the columns that GetValidUpdateSubset() drops
// from one are delivered by the other. For 30 x 8 tiles, a limit of 128 and m = 2, the chunks are
// columns 0-15, 12-27 and 14-29.
Rect Chunk(FocusTuning::Engine const& engine, Vector2 const& tiles, int maxTiles, int32_t& next) {
  int32_t const blocks[2] = {engine.blockSize[0], engine.blockSize[1]};
  int32_t const m = TileMargin(blocks, engine.aggregation);
  int32_t const perChunk = tiles.y == 0 ? 0 : maxTiles > 0 ? maxTiles / tiles.y : tiles.x;
  // At least 2 * m + 1 columns, so that one is left after a margin is cut from both sides, even if
  // this exceeds perChunk.
  int32_t const w = Min(Max(2 * m + 1, perChunk), tiles.x);
  int32_t start = Max(next, 0), end = start + w;
  // The last chunk moves back to keep its full width rather than running as a narrow strip.
  if (end > tiles.x) start = Max(tiles.x - w, 0), end = tiles.x;
  next = end < tiles.x ? end - 2 * m : 0;
  return {start, 0, end - start, tiles.y};
}

}  // namespace

Rect GetNextChunk(FocusTuning::Engine const& engine, Vector2 const& tiles, int maxTiles, int& next) {
  // A limit outside 1 to 127 counts as 128.
  if (maxTiles < 1 || maxTiles > 127) maxTiles = 128;
  // Whole columns while they fit the engine; the cursor is then a column.
  int32_t const blocks[2] = {engine.blockSize[0], engine.blockSize[1]};
  int32_t const m = TileMargin(blocks, engine.aggregation);
  int32_t const perChunk = tiles.y == 0 ? 0 : maxTiles / tiles.y;
  int32_t const w = Min(Max(2 * m + 1, perChunk), tiles.x);
  if (next < 0) next = 0;  // the start of the walk
  if (int64_t{w} * tiles.y <= maxTiles) {
    int32_t n = next & 0xFFFF;
    Rect const r = Chunk(engine, tiles, maxTiles, n);
    next = n;
    return r;
  }
  // A tiling too tall for whole columns of the margin's width (a focus map
  // of 19 rows or more): square-ish chunks of rows and columns, which
  // overlap by twice the margin both ways as the columns do, so no chunk
  // holds more tiles than the engine runs. The cursor holds the chunk's
  // row above its column.
  int32_t side = 1;
  while ((side + 1) * (side + 1) <= maxTiles) ++side;
  // Both sides keep the 2 * m + 1 minimum. With a limit of 128, side is 11; for m = 4 and a large
  // tiling that gives 11 rows and 128 / 11 = 11 columns, 121 tiles.
  int32_t const h = Min(Max(2 * m + 1, side), tiles.y);
  int32_t const cw = Min(Max(2 * m + 1, maxTiles / Max(h, 1)), tiles.x);
  if (int64_t{cw} * h > maxTiles) {
    // No chunk with its margins fits: whole columns as they come.
    int32_t n = next & 0xFFFF;
    Rect const r = Chunk(engine, tiles, maxTiles, n);
    next = n;
    return r;
  }
  // The cursor unpacks to a row in the high half and a column in the low half: 0x00030005 is row
  // 3, column 5.
  int32_t x = Max(next & 0xFFFF, 0), y = Max((next >> 16) & 0x7FFF, 0);
  int32_t xEnd = x + cw, yEnd = y + h;
  if (xEnd > tiles.x) x = Max(tiles.x - cw, 0), xEnd = tiles.x;
  if (yEnd > tiles.y) y = Max(tiles.y - h, 0), yEnd = tiles.y;
  // The walk goes down the rows first and moves to the next columns when the bottom is reached.
  // The y + 1 and x + 1 floors make every step advance, and a cursor of 0 marks the end of the
  // walk.
  int32_t nextX = x, nextY = yEnd < tiles.y ? Max(yEnd - 2 * m, y + 1) : 0;
  if (nextY == 0) nextX = xEnd < tiles.x ? Max(xEnd - 2 * m, x + 1) : 0;
  next = (nextY << 16) | nextX;
  return {x, y, xEnd - x, yEnd - y};
}

void GetValidUpdateSubset(Update const& update, PixelEngine::Context const& context, Vector2 const& tiles,
                          Rect& local, Rect& global) {
  local = {}, global = {};
  // This margin must not be larger than the one the chunk was cut with; otherwise the 2 * m
  // overlap would no longer cover the tiles dropped on both sides.
  int32_t const m = TileMargin(context.blockSize, context.corrEnable ? context.aggregation : 0);
  int64_t const x = update.chunkX, y = update.chunkY;
  int64_t w = update.tilesX, h = update.tilesY;
  int64_t endX = x + w, endY = y + h;
  int64_t skipLeft = 0, skipTop = 0;
  if (m != 0) {
    // Margins are dropped only where another chunk adjoins. At the tiling's own edge no other
    // chunk could supply those tiles, so they are kept. A chunk at column 12 with 16 of 30 columns
    // and m = 2 keeps columns 14-25, directly after the 0-13 of the chunk before.
    skipLeft = x > 0 ? m : 0;
    skipTop = y > 0 ? m : 0;
    if (endX < tiles.x) w -= m, endX -= m;
    if (endY < tiles.y) h -= m, endY -= m;
  }
  int64_t lw = w - skipLeft, lh = h - skipTop;
  int64_t const gx = x + skipLeft > 0 ? x + skipLeft : 0, gy = y + skipTop > 0 ? y + skipTop : 0;
  int64_t const gr = endX < tiles.x ? endX : tiles.x, gb = endY < tiles.y ? endY : tiles.y;
  if (gr > gx && gb > gy) global = {int32_t(gx), int32_t(gy), int32_t(gr - gx), int32_t(gb - gy)};
  // Both rectangles end up the same size, so update() can step through them together; an empty
  // global makes local empty too.
  lw = lw < global.width ? lw : global.width;
  lh = lh < global.height ? lh : global.height;
  local = {int32_t(skipLeft), int32_t(skipTop), int32_t(lw), int32_t(lh)};
}

// --- Region -----------------------------------------------------------

void Region::init(Scene* s, int i) {
  scene = s;
  initialised = 1;
  index = i;
}

void Region::tileAgain(Sensor const& sensor, Rect const& clipIn, Rect const& roiIn, RoiType typeIn) {
  Rect c = clipIn;
  // An empty clip stands for the whole sensor while tiling, but clip below stores it as given, so
  // that setSensorClipRect() compares like with like.
  if ((c.width <= 0 || c.height <= 0) && sensor.descr) c = {0, 0, sensor.descr->sizeX, sensor.descr->sizeY};
  Rect area;
  Vector2 t, size;
  GetTiling(sensor, c, roiIn, kMaxTiles, area, t, size);
  int32_t const old = tileCount(), now = t.x * t.y;
  // Tiles past the new count are cleared, while those below it keep their results. The old count
  // has to be read before tiles is replaced.
  if (now < old) std::memset(&tile[now], 0, sizeof(Tile) * (kMaxTiles - now));
  roi = roiIn, clip = clipIn, rect = area, type = typeIn, tileSize = size, tiles = t;
  // The weighting area, in tiles.
  int32_t x0 = 0, x1 = t.x, y0 = 0, y1 = t.y;
  // The high bits of the type choose how the inner area shrinks: 1 drops the outer ring of a side
  // with more than 4 tiles, 0 works towards the tuned inner size, and other values keep all tiles.
  uint32_t const category = type >> 4;
  if (category == 1) {
    if (t.x > 4) ++x0, --x1;
    if (t.y > 4) ++y0, --y1;
  } else if (category == 0 && sensor.descr) {
    int32_t const W = sensor.descr->focusTuning.innerWidth, H = sensor.descr->focusTuning.innerHeight;
    // One column goes from each side per round. With 10 columns of 64 pixels and W = 400, 640 and
    // 512 are too wide and 384 fits, which leaves columns 2 to 7. Stopping below 5 leaves at least
    // 3 columns of a side that was shrunk.
    if (W)
      for (int32_t w = t.x; w >= 5 && int64_t{size.x} * w > W; w -= 2) ++x0, --x1;
    if (H)
      for (int32_t h = t.y; h >= 5 && int64_t{size.y} * h > H; h -= 2) ++y0, --y1;
  }
  for (Tile& k : tile) k.inner = false;
  for (int32_t r = y0; r < y1; ++r)
    for (int32_t col = x0; col < x1; ++col) tile[r * t.x + col].inner = true;
}

void Region::set(Sensor const& sensor, Rect const& c, Rect const& r, RoiType t) { tileAgain(sensor, c, r, t); }

void Region::setSensorClipRect(Sensor const& sensor, Rect const& c) {
  // An unchanged clip returns early, so calling this repeatedly doesn't tile again.
  if (std::memcmp(&c, &clip, sizeof c) == 0) return;
  // Without a roi there is nothing to tile yet, so just the clip is remembered.
  if (roi.width <= 0 || roi.height <= 0) {
    clip = c;
    return;
  }
  tileAgain(sensor, c, roi, type);
}

void Region::unset() {
  // Type 0 marks a region that is not set, which makes a second unset() do nothing.
  if (!type) return;
  flareLevel = 0;
  std::memset(tile, 0, sizeof tile);
  std::memset(ranked, 0, sizeof ranked);
  count = weight = 0, meanDefocus = 0, flags = 0, nextColumn = 0;
  tileSize = tiles = {};
  rect = clip = roi = {};
  age = 0xFFFFFFFFu, type = 0, active = false;
}

void Region::deinit() {
  unset();
  scene = nullptr, initialised = 0, index = -1;
}

Rect Region::getNextChunk(FocusTuning::Engine const& engine, int maxTiles) {
  // The region keeps its own column cursor in nextColumn, so successive calls walk the tiling, and
  // a finished walk starts again at column 0.
  Rect const r = Chunk(engine, tiles, maxTiles, nextColumn);
  age = 0;
  return r;
}

Rect Region::getSensorRectForTiles(Rect const& t) const {
  int32_t const x = rect.x + tileSize.x * t.x, y = rect.y + tileSize.y * t.y;
  // The last row or column may hold partial tiles, so the far edges are held to the region's
  // rectangle; tiles wholly beyond it give zero size.
  int32_t const r = Min(x + t.width * tileSize.x, rect.x + rect.width);
  int32_t const b = Min(y + t.height * tileSize.y, rect.y + rect.height);
  return {x, y, Max(r - x, 0), Max(b - y, 0)};
}

void Region::setGainErrorsOutsideRect(Rect const& chunk, PixelEngine::Output::Flare& flare) const {
  for (int32_t r = 0; r < tiles.y; ++r)
    for (int32_t c = 0; c < tiles.x; ++c) {
      bool const inside = r >= chunk.y && r < chunk.y + chunk.height && c >= chunk.x && c < chunk.x + chunk.width;
      int32_t const i = r * tiles.x + c;
      // Tiles inside the chunk are left out, so the stored gain errors added here come from the
      // rest of the region.
      if (inside || i >= kMaxTiles) continue;
      float const ge = tile[i].result.estimate[0].gainError;
      // Negative gain errors are skipped, and the list stops taking entries at 128.
      if (ge >= 0 && flare.count < 128) flare.gainErrors[flare.count++] = ge;
    }
}

// Merges one chunk's results into the kept tiles, then derives the region's sums again from all of
// them. An inactive region still takes the flare level and has its unused tiles cleared.
void Region::update(Update const& u, PixelEngine::Context const& context, unsigned int logMask) {
  PixelEngine::Output const& out = context.output;
  flareLevel = out.flare.level;
  Rect local, global;
  GetValidUpdateSubset(u, context, tiles, local, global);
  int64_t const most = int64_t{u.maxTilesX} * u.maxTilesY;
  int32_t const n = tileCount();
  if (n < most && n >= 0 && n < kMaxTiles) std::memset(&tile[n], 0, sizeof(Tile) * (kMaxTiles - n));
  if (!active || local.width <= 0 || local.height <= 0) return;
  for (int32_t r = 0; r < local.height; ++r)
    for (int32_t c = 0; c < local.width; ++c) {
      // Source and destination have different row lengths: the engine's output is packed by the
      // chunk's tilesX, the kept tiles by the region's tiles.x.
      int64_t const src = int64_t{local.y + r} * u.tilesX + local.x + c;
      int64_t const dst = int64_t{global.y + r} * tiles.x + global.x + c;
      if (src < 0 || src >= kMaxTiles || dst < 0 || dst >= kMaxTiles) continue;
      Tile& t = tile[dst];
      // Read before the whole result is overwritten, because brightness is the one value that is
      // smoothed. From 100, a new 110 gives 102 and a new 90 gives 97.
      int32_t const old = t.result.brightness;
      t.result = out.tiles[src];
      int32_t const diff = int32_t{out.tiles[src].brightness} - old;
      // A quarter of the difference, rounded toward minus infinity.
      t.result.brightness = static_cast<uint8_t>(old + (diff >= 0 ? diff / 4 : -((-diff + 3) / 4)));
    }
  uint32_t sumCount = 0, sumWeight = 0;
  double sumDefocus = 0;
  // The sums run over the whole tiling, not just the chunk, so the mean also covers tiles measured
  // by earlier chunks.
  for (int32_t i = 0; i < Min(n, kMaxTiles); ++i) {
    PixelEngine::TileEstimate const& e = tile[i].result.estimate[0];
    if (!Valid(e)) continue;
    sumCount = AddHeld(sumCount, e.count);
    sumWeight = AddHeld(sumWeight, e.weight);
    sumDefocus += double{e.defocus} * e.weight;
  }
  count = sumCount, weight = sumWeight;
  meanDefocus = sumWeight ? static_cast<float>(sumDefocus / sumWeight) : 0.0f;
  // 0x20 says that meanDefocus rests on some weight; applyDefocus() tests it before it shifts the
  // mean.
  flags = sumWeight ? 0x20 : 0x08;
  if (logMask & 0x100) {
    float const* p = out.flare.percentiles;
    CLogger::Print(
        "PDAF::CH%d %-10s (%3d tiles) 10%% = %4.1f | 25%% = %4.1f | 50%% = %4.1f | 75%% = %4.1f | 90%% = %4.1f | "
        "FLARE = %d\n",
        u.channel, "GAINERROR", n, p[0] * 100.0, p[1] * 100.0, p[2] * 100.0, p[3] * 100.0, p[4] * 100.0,
        static_cast<int>(flareLevel));
  }
}

// Takes d off every valid estimate and off the mean, so the two stay consistent until the next
// update().
void Region::applyDefocus(float d) {
  for (Tile& t : tile)
    for (PixelEngine::TileEstimate& e : t.result.estimate)
      if (Valid(e)) e.defocus -= d;
  if (flags & 0x20) meanDefocus -= d;
}

// Scores each tile by its defocus, turns the order of the scores into smoothed ranks, and picks
// the block with the lowest rank sum. Score and rank live in the tiles, so each call continues
// from the one before.
void Region::findMostInFocus(int* bestIndex, float* bestScore, float* bestRank, Rect* bestTiles) {
  int32_t const n = Min(Max(tileCount(), 0), kMaxTiles);
  for (int32_t i = 0; i < n; ++i) {
    Tile& t = tile[i];
    ranked[i] = &t;
    PixelEngine::TileEstimate const& e = t.result.estimate[0];
    if (!Valid(e)) {
      // An invalid tile loses its history; its next valid score starts afresh instead of being
      // mixed with an old one.
      t.score = -1;
      continue;
    }
    uint32_t const w = e.weight;
    // More weight gives a higher class and a smaller factor, from sqrt(7) down to 1. A weight of
    // 6000 is class 4, so a defocus of 3 scores 3 * 2 = 6; mixed with an old score of 10 it
    // becomes 9.6.
    int const c = w < 500 ? 1 : w < 1000 ? 2 : w < 5000 ? 3 : w < 10000 ? 4 : w < 50000 ? 5 : w < 100000 ? 6 : 7;
    float s = std::fabs(e.defocus) * std::sqrt(static_cast<float>(8 - c));
    if (t.score != -1.0f) s = (s + 9 * t.score) / 10;
    t.score = s;
  }
  for (int32_t i = n; i < kMaxTiles; ++i) ranked[i] = nullptr;
  if (n == 0) {
    *bestIndex = -1, *bestScore = -1, *bestRank = -1;
    *bestTiles = {};
    return;
  }
  SortTiles(ranked, n, [](Tile const* t) { return t->score; });
  // The rank follows the position slowly: a tile of rank 4 that comes first moves to 116 / 30,
  // about 3.87.
  for (int32_t p = 0; p < n; ++p) {
    Tile& t = *ranked[p];
    if (t.score == -1.0f)
      t.rank = -1;
    else if (t.rank == -1.0f)
      t.rank = static_cast<float>(p);
    else
      t.rank = (29 * t.rank + static_cast<float>(p)) / 30;
  }
  SortTiles(ranked, n, [](Tile const* t) { return t->rank; });
  // The blocks form a grid with half as many columns and rows as the tiling, at least one each
  // way, and their size is rounded to the nearest pixel.
  int32_t const bx = Max(tiles.x / 2, 1), by = Max(tiles.y / 2, 1);
  int32_t const bw = (rect.width + bx / 2) / bx, bh = (rect.height + by / 2) / by;
  bool found = false;
  float winRank = 0, winScore = 0;
  int winIndex = -1;
  Rect winTiles = {};
  for (int32_t j = 0; j < by; ++j)
    for (int32_t i = 0; i < bx; ++i) {
      // The end tile is inclusive, so a block edge on a tile boundary brings in the next tile.
      // Over 640 pixels with 10 tiles of 64, the first block covers columns 0 to 2 and shares
      // column 2 with the second.
      int32_t const c0 = Div(i * bw, tileSize.x), c1 = Min(Div(Min((i + 1) * bw, rect.width), tileSize.x), tiles.x - 1);
      int32_t const r0 = Div(j * bh, tileSize.y), r1 = Min(Div(Min((j + 1) * bh, rect.height), tileSize.y), tiles.y - 1);
      float rank = 0, score = 0;
      for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
          int32_t const k = r * tiles.x + c;
          if (k < 0 || k >= n) continue;
          Tile const& t = tile[k];
          // A tile without a rank costs n, above every position from 0 to n - 1, so blocks with
          // missing data lose to measured ones.
          if (t.rank == -1.0f) {
            rank += static_cast<float>(n);
          } else {
            rank += t.rank;
            score += t.score;
          }
        }
      // The strict comparison keeps the earlier block on a tie.
      if (!found || rank < winRank) {
        found = true;
        winRank = rank, winScore = score;
        winIndex = i + j * tiles.x;
        winTiles = {c0, r0, c1 - c0 + 1, r1 - r0 + 1};
      }
    }
  *bestIndex = winIndex, *bestScore = winScore, *bestRank = winRank;
  *bestTiles = winTiles;
}

void Region::info(unsigned long channel) const {
  uint32_t c = 0, w = 0;
  for (int32_t i = 0; i < Min(Max(tileCount(), 0), kMaxTiles); ++i) {
    PixelEngine::TileEstimate const& e = tile[i].result.estimate[0];
    if (Valid(e)) c = AddHeld(c, e.count), w = AddHeld(w, e.weight);
  }
  CLogger::Print(
      "CH%zu REGION%d    %-9s [RECT %04d x %04d @ (%04d, %04d)] [TILES %02d x %02d, %04d x %04d px] [COUNT %8d, CONF "
      "%12d]\n",
      static_cast<size_t>(channel), index, RoiTypeName(type), rect.width, rect.height, rect.x, rect.y, tiles.x,
      tiles.y, tileSize.x, tileSize.y, static_cast<int>(c), static_cast<int>(w));
}

// --- Histogram --------------------------------------------------------

Histogram::Histogram() {
  // Bins are 4 apart and bin 46 sits at 0; bin 0 is at -184.
  for (int i = 0; i < kBins; ++i) bin[i] = scratch[i] = {4.0f * static_cast<float>(i) - 184.0f, 0, 0, 0, 0, 0};
}

void Histogram::clearBins() {
  // The locations stay, because add(), offset() and the percentile code rely on them.
  for (Bin& b : bin) b.weight = b.count = b.brightCount = b.cumCount = b.cumBrightCount = 0;
}

void Histogram::reset() {
  clearBins();
  firstLocation = lastLocation = tiles = totalWeight = totalCount = totalBrightCount = 0;
}

// Rebuilds the running sums, totals and end locations from the bins. add() and filter() don't call
// it, so it has to run after them and before any percentile is read.
void Histogram::refresh() {
  float w = 0, c = 0, bc = 0;
  int first = -1, last = -1;
  for (int k = 0; k < kBins; ++k) {
    w += bin[k].weight;
    c += bin[k].count;
    bc += bin[k].brightCount;
    bin[k].cumCount = c, bin[k].cumBrightCount = bc;
    if (bin[k].count != 0) {
      if (first < 0) first = k;
      last = k;
    }
  }
  totalWeight = w;
  firstLocation = first < 0 ? 0 : bin[first].location;
  lastLocation = last < 0 ? 0 : bin[last].location;
  totalCount = bin[kBins - 1].cumCount;
  totalBrightCount = bin[kBins - 1].cumBrightCount;
}

void Histogram::GetBinsForLocation(float x, int* j, float* f) const {
  // Values beyond the bins land at the ends (and never overflow the cast).
  if (!(x == x)) x = 0;
  if (x > 1000.0f) x = 1000.0f;
  if (x < -1000.0f) x = -1000.0f;
  // The cast cuts toward zero, so negative values need their own branch to find the bin below. 10
  // gives bin 48 (at 8) with fraction 0.5, and -10 gives bin 43 (at -12) with 0.5.
  int k = x >= 0 ? static_cast<int>(x * 0.25f) + 46 : 45 - static_cast<int>(-x * 0.25f);
  if (k < firstBin) k = firstBin;
  // The callers also use bin k + 1, so k stops one short of the last bin.
  if (k > binCount - 2) k = binCount - 2;
  float fr = (x - 4.0f * static_cast<float>(k - 46)) / 4.0f;
  fr = fr < 0 ? 0 : fr > 1 ? 1 : fr;
  *j = k, *f = fr;
}

void Histogram::add(float location, float w, float c, float bc) {
  int j;
  float f;
  GetBinsForLocation(location, &j, &f);
  // The sample is split between the two bins around it in proportion to its distance, which keeps
  // its sums and its mean location within the bins' range.
  bin[j].weight += (1 - f) * w, bin[j].count += (1 - f) * c, bin[j].brightCount += (1 - f) * bc;
  bin[j + 1].weight += f * w, bin[j + 1].count += f * c, bin[j + 1].brightCount += f * bc;
}

void Histogram::filter() {
  std::memcpy(scratch, bin, sizeof bin);
  clearBins();
  for (int k = 0; k < kBins; ++k) {
    Bin const& s = scratch[k];
    bool const left = k > 0 && scratch[k - 1].count != 0, right = k < kBins - 1 && scratch[k + 1].count != 0;
    // Each neighbour that holds counts receives a quarter, and the share of an empty or absent one
    // stays here, so totals are kept and empty bins stay empty. A count of 8 with one filled
    // neighbour keeps 6 and gives 2.
    float const keep = 0.5f + (left ? 0 : 0.25f) + (right ? 0 : 0.25f);
    bin[k].weight += keep * s.weight, bin[k].count += keep * s.count, bin[k].brightCount += keep * s.brightCount;
    if (left)
      bin[k - 1].weight += 0.25f * s.weight, bin[k - 1].count += 0.25f * s.count,
          bin[k - 1].brightCount += 0.25f * s.brightCount;
    if (right)
      bin[k + 1].weight += 0.25f * s.weight, bin[k + 1].count += 0.25f * s.count,
          bin[k + 1].brightCount += 0.25f * s.brightCount;
  }
}

void Histogram::offset(float d) {
  if (d == 0) return;
  std::memcpy(scratch, bin, sizeof bin);
  clearBins();
  // Bins are added again at shifted places, so a shift that is not a multiple of 4 spreads each
  // one over two bins.
  for (Bin const& s : scratch)
    if (s.weight != 0) add(s.location + d, s.weight, s.count, s.brightCount);
  refresh();
}

void Histogram::WeightedSum(Histogram const* h, float const* wts, unsigned long n, Histogram& out) {
  // The output is cleared first, so out must not be one of the inputs h.
  out.reset();
  if (n == 0) return;
  for (unsigned long k = 0; k < n; ++k) {
    if (wts[k] == 0) continue;
    for (int i = 0; i < kBins; ++i) {
      out.bin[i].weight += wts[k] * h[k].bin[i].weight;
      out.bin[i].count += wts[k] * h[k].bin[i].count;
      out.bin[i].brightCount += wts[k] * h[k].bin[i].brightCount;
    }
    out.tiles += wts[k] * h[k].tiles;
  }
  out.refresh();
}

// Selector 1 reads the bright counts; every other value the counts (the
// callers pass 0 or 1).
float Histogram::value(int k, unsigned int s) const { return s == 1 ? bin[k].brightCount : bin[k].count; }
float Histogram::cum(int k, unsigned int s) const { return s == 1 ? bin[k].cumBrightCount : bin[k].cumCount; }
float Histogram::total(unsigned int s) const { return s == 1 ? totalBrightCount : totalCount; }

float Histogram::getPercentileForLocation(float x, unsigned int s) const {
  float const t = total(s);
  // An empty histogram answers with the middle, 50.
  if (t == 0) return 50;
  int j;
  float f;
  GetBinsForLocation(x, &j, &f);
  return ((1 - f) * cum(j, s) + f * cum(j + 1, s)) * 100 / t;
}

float Histogram::getLocationOfPercentile(float p, float* mass, unsigned int s) const {
  p = p < 0 ? 0 : p > 100 ? 100 : p;
  float const t = total(s);
  if (t == 0) {
    if (mass) *mass = 0;
    return 0;
  }
  float const target = t * p / 100;
  // Defaults for a target that no bin reaches: at p = 100 the location is the last filled bin and
  // the mass above is 0.
  float sum = 0, location = lastLocation, above = 0, below = t;
  for (int k = 0; k < kBins; ++k) {
    float const v = value(k, s);
    if (target < sum + v) {
      // r is the part of the bin above the target. With 10 counts at 0 and 10 at 4, p = 75 gives
      // target 15, r = 0.5 and location 2; 5 counts lie above and 15 below, so mass is 5. The
      // strict test above means v is positive when it divides.
      float const r = 1 - (target - sum) / v;
      location = bin[k].location - 4 * r;
      above = v * r;
      for (int j = k + 1; j < kBins; ++j) above += value(j, s);
      below = sum + v * (1 - r);
      break;
    }
    sum += v;
  }
  // Interpolation runs down from a bin's location, so p = 0 would land 4 below the first filled
  // bin without this clamp.
  location = location < firstLocation ? firstLocation : location > lastLocation ? lastLocation : location;
  if (mass) *mass = below < above ? below : above;
  return location;
}

// Averages the locations above percentile p, each bin counting by its value times its weight. The
// bin that holds the target takes part with its upper share r; at p = 100 nothing is left and the
// result is 0.
float Histogram::getLocationOfTruncatedAverage(float p, unsigned int s) const {
  float const t = total(s);
  if (t == 0) return 0;
  float const target = t * p / 100;
  float sum = 0, sumW = 0, sumWL = 0;
  for (int k = 0; k < kBins; ++k) {
    float const v = value(k, s);
    if (target < sum + v) {
      float const r = 1 - (target - sum) / v;
      sumW = v * r * bin[k].weight;
      sumWL = sumW * bin[k].location;
      for (int j = k + 1; j < kBins; ++j) {
        sumW += value(j, s) * bin[j].weight;
        sumWL += value(j, s) * bin[j].weight * bin[j].location;
      }
      break;
    }
    sum += v;
  }
  return sumW > 0 ? sumWL / sumW : 0;
}

}  // namespace PDAF
