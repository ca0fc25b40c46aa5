// The pixel engine's set-up: the context derived from the update, the
// sensor's descriptor and tuning, the line configurations of the
// correlation and the scratch buffers; and the data model's limits.
#include <cmath>
#include <cstring>

#include "camera/pdaf_engine.h"
#include "target/arith.h"

namespace PDAF {

namespace PixelEngine {

namespace {

// Clears the low four bits, so 742 becomes 736. A size passed through here can lose up to 15
// bytes, which the margins added by SetupBuffers have to absorb.
uint32_t Align16Down(uint32_t v) { return v & ~15u; }

}  // namespace

// Sizes come from the larger of the line configurations, so BuildLine has to run first. Slots 0 to
// 2 share the size derived from lineLength, slots 3 and 4 the one derived from upsampledLength.
// Entries hold offsets into the scratch area, and slots that get no buffer stay zero, which
// WithinLimits skips.
void SetupBuffers(Context* c) {
  std::memset(c->scratchTable, 0, sizeof c->scratchTable);
  uintptr_t const at = reinterpret_cast<uintptr_t>(c->scratch);
  // The pad lies in 1 to 16: an address ending in 8 gives 8, and one already aligned gives 16
  // rather than 0. As the sizes are multiples of 16, the buffers laid end to end from here all
  // start on a 16-byte boundary.
  uint32_t const pad = 16 - static_cast<uint32_t>(at % 16);
  uint32_t s1 = 0, s2 = 0;
  for (LineConfig const& l : c->lines) {
    // A length of 100 gives (100 + 271) * 2 = 742, rounded down to 736. The zero test matters
    // because the margin alone would otherwise reserve a buffer for an unused direction.
    uint32_t const line = l.lineLength != 0 ? Align16Down((l.lineLength + 271) * 2) : 0;
    // The margin grows with the upsampling factor: 397 samples at factor 4 give (397 + 16 + 263) *
    // 2 = 1352, rounded down to 1344.
    uint32_t const upsampled = l.upsampledLength != 0 ? Align16Down((l.upsampledLength + 4 * l.upsample + 263) * 2) : 0;
    if (line > s1) s1 = line;
    if (upsampled > s2) s2 = upsampled;
  }
  uint32_t next = pad;
  if (s1 != 0) {
    for (uint32_t k = 0; k < 3; ++k) c->scratchTable[k] = ScratchBuffer{pad + k * s1, s1, s1};
    next = pad + 3 * s1;
  }
  if (s2 != 0) {
    c->scratchTable[3] = ScratchBuffer{next, s2, s2};
    c->scratchTable[4] = ScratchBuffer{next + s2, s2, s2};
  }
}

// Last gate of UpdateSetup, so it needs the finished context. It checks counts and extents against
// fixed capacities and changes nothing.
bool WithinLimits(Context const& c) {
  Geometry const& g = c.geometry;
  if (c.type > 4 || g.patternKind > 4) return false;
  // The tile counts are 16 bits wide; widening one first keeps the product unsigned, where plain
  // int arithmetic could overflow.
  if (uint32_t{g.tilesX} * g.tilesY > kMaxTiles) return false;
  for (LineConfig const& l : c.lines) {
    if (l.bandsPerTile > 4) return false;
    // Both factors can be large 32-bit values, so the product is taken in 64 bits to keep a
    // wrapped result from passing the limit.
    if (uint64_t{l.bandCount} * l.windowCount > kMaxWindows) return false;
  }
  for (ScratchBuffer const& b : c.scratchTable)
    if (b.size != 0 && (b.size > b.capacity || uint64_t{b.offset} + b.capacity > kScratchBytes)) return false;
  if (c.miniMapValid && uint32_t{c.miniMapStride} * c.miniMapHeight > MiniMap::kCells) return false;
  // GridSetup can produce a zero cell count when a tile is narrower than about half a cell; with
  // the grid enabled such a context is refused here.
  if (c.type == 4 && (c.cellsPerTileX == 0 || c.cellsPerTileY == 0) && c.gridEnable) return false;
  return true;
}

}  // namespace PixelEngine

namespace {

using PixelEngine::Context;
using PixelEngine::LineConfig;

float Curve(CurvePoint const* p, uint64_t n, float x) { return EstimateCurve(p, n, x); }

// One line configuration (direction d) for the geometry and pattern kind.
void BuildLine(Context& c, int32_t d) {
  // Zeroed first, so a direction the pattern kind does not have keeps zero bands, windows and
  // length, and adds nothing to the scratch sizes.
  LineConfig& l = c.lines[d];
  std::memset(&l, 0, sizeof l);
  PixelEngine::Geometry const& g = c.geometry;
  uint32_t const kind = g.patternKind;
  int32_t T = 0, N = 0, L = 0, A = 0, E = 0, target = 0, up = 0;
  // Direction 0 runs lines along the columns and stacks bands over the rows; direction 1 swaps the
  // two axes. T is the tile's extent across the lines, N the crop's, L the line length, A the
  // tiles along the line and E the tile's extent along it. Kinds 0 and 2 have no direction 1.
  if (d == 0 && kind <= 4) {
    T = g.tileRows, N = g.rows, L = g.columns, A = g.tilesX, E = g.tileColumns;
    target = kind <= 2 ? 7 : 12;
    up = 4;
  } else if (d == 1 && (kind == 1 || kind == 3 || kind == 4)) {
    T = g.tileColumns, N = g.columns, L = g.rows, A = g.tilesY, E = g.tileRows;
    target = kind == 1 ? 7 : 6;
    up = kind == 3 ? 2 : 4;
  } else {
    return;
  }
  if (T < 0 || N < 0 || L < 0) return;
  // 1. Bands of the tile.
  int32_t const M = T < target ? T : target;
  if (T > 0) {
    int32_t n = 1;
    // Takes the largest split, up to four, whose bands still hold M rows. With T = 30 and target
    // 7, 30 / 4 = 7 is enough, so n is 4. A tile shorter than the target has M = T and stays one
    // band.
    for (int32_t k = 4; k >= 1; --k)
      if (T / k >= M) {
        n = k;
        break;
      }
    // The remainder goes to the first bands, one row each, so the heights add up to T: 30 rows in
    // four bands become 8, 8, 7, 7.
    for (int32_t k = 0; k < n; ++k) l.bandRows[k] = static_cast<uint32_t>(T / n + (k < T % n ? 1 : 0));
    l.bandsPerTile = static_cast<uint32_t>(n);
    l.bandRowsTarget = static_cast<uint32_t>(M);
    // 2. Bands over the crop.
    int64_t count = int64_t{n} * (N / T);
    int32_t r = N % T;
    for (int32_t k = 0; k < n; ++k)
      if (r >= static_cast<int32_t>(l.bandRows[k])) {
        ++count;
        r -= static_cast<int32_t>(l.bandRows[k]);
      }
    // A leftover too short for a full band still counts if it has M rows, as with 7 rows left over
    // from bands of 8 and a target of 7.
    if (M > 0 && r >= M) ++count;
    l.bandCount = static_cast<uint32_t>(count);
  }
  // 3. The line and its upsampling.
  l.lineLength = static_cast<uint32_t>(L);
  l.upsample = static_cast<uint32_t>(up);
  // The factor is 2 or 4, so the product is even and the OR adds one: the last sample's own
  // position. A line of 100 at factor 4 gives 99 * 4 + 1 = 397.
  l.upsampledLength = L > 0 ? ((static_cast<uint32_t>(L) - 1) * l.upsample) | 1u : 1u;
  // 4. Windows.
  if (l.upsample != 0 && A != 0) {
    // m * up is 8 for either factor, so windows start at 8 and end 8 short of the last upsampled
    // index (388 against 396 for 100 samples). That leaves room for the shifts of -8 to 7 set in
    // UpdateSetup.
    int32_t const m = 8 / up;
    l.windowStart = static_cast<uint32_t>(m * up);
    int32_t const end = (L - m - 1) * up;
    l.windowEnd = end > 0 ? static_cast<uint32_t>(end) : 0u;
    l.windowStep = static_cast<uint32_t>(up * E);
    if (l.windowStep < 16) {
      l.windowCount = 0;
    } else {
      // A partial last window counts when at least 16 positions remain: end 388 with step 40 gives
      // 9 whole windows and a remainder of 28, so 10. Steps below 16 get no windows at all.
      l.windowCount = l.windowEnd / l.windowStep + (l.windowEnd % l.windowStep > 15 ? 1 : 0);
    }
  }
}

// Fills the type 4 context. The tiled area is converted to a window of grid cells, then the tile
// size to cells per tile, which is raised where the tile limits demand it.
void GridSetup(Context& c, Sensor const& sensor, Update const& u) {
  auto div = [](int64_t a, int64_t b) { return target::Div(a, b); };
  auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  int64_t const dx = u.tiledArea.x - u.gridArea.x, dy = u.tiledArea.y - u.gridArea.y;
  int64_t const W = u.gridArea.width, H = u.gridArea.height, C = u.gridCols, R = u.gridRows;
  // Adding half the divisor rounds to the nearest cell: 64 columns over a width of 4000 with an
  // offset of 100 give (2000 + 6400) / 4000 = 2. The upper edges are clamped from the lower ones,
  // so the window cannot have a negative extent.
  int64_t const x0 = clamp(div(W / 2 + C * dx, W), 0, C);
  int64_t const x1 = clamp(div(W / 2 + C * (dx + u.tiledArea.width), W), x0, C);
  int64_t const y0 = clamp(div(H / 2 + R * dy, H), 0, R);
  int64_t const y1 = clamp(div(H / 2 + R * (dy + u.tiledArea.height), H), y0, R);
  c.gridWindow[0] = static_cast<uint16_t>(x0);
  c.gridWindow[1] = static_cast<uint16_t>(y0);
  c.gridWindow[2] = static_cast<uint16_t>(x1);
  c.gridWindow[3] = static_cast<uint16_t>(y1);
  int64_t cx = div(W / 2 + C * u.tileWidth, W), cy = div(H / 2 + R * u.tileHeight, H);
  // Returns 0 for a divisor of zero or less, so a tile that rounds to zero cells is not enlarged
  // by the limits below.
  auto ceilDiv = [&](int64_t a, int64_t b) { return b <= 0 ? 0 : (a + b - 1) / b; };
  // Cells per tile grow until the window fits the limit: 50 cells at 2 per tile need 25 tiles, and
  // a limit of 10 raises cx to 5. A limit of zero or less means no limit.
  if (u.maxTilesX > 0 && u.maxTilesX < ceilDiv(x1 - x0, cx)) cx = ceilDiv(x1 - x0, u.maxTilesX);
  if (u.maxTilesY > 0 && u.maxTilesY < ceilDiv(y1 - y0, cy)) cy = ceilDiv(y1 - y0, u.maxTilesY);
  c.cellsPerTileX = static_cast<uint16_t>(clamp(cx, 0, 0xFFFF));
  c.cellsPerTileY = static_cast<uint16_t>(clamp(cy, 0, 0xFFFF));
  c.gridPitch = u.gridPitch;
  c.phaseOffset = 0.15f;
  c.phaseSlope = 2.5f;
  c.phaseToLens = sensor.binX >= 2 && sensor.binY >= 2 ? 3.8f : 3.7f;
  c.gridEnable = 1;
  c.gridMinCount = 24;
  c.gridPercent = 85;
  c.gridOffset = static_cast<int16_t>(-u.gridOffset);
  c.gridScale = u.gridScale;
  c.gridRadius = 3;
}

void MiniMapSetup(Context& c, Update const& u, MiniMap const& m) {
  // An unusable map only switches the map off. The update itself goes on, since WithinLimits looks
  // at the map's size just when miniMapValid is set.
  if (m.width == 0 || m.height == 0 || m.stride == 0 || m.stride * m.height > MiniMap::kCells || m.stride > 0xFFFF ||
      m.width > 0xFFFF || m.height > 0xFFFF) {
    c.miniMapValid = 0;
    c.miniMapWidth = c.miniMapHeight = c.miniMapStride = 0;
    std::memset(c.miniMapMapping, 0, sizeof c.miniMapMapping);
    c.miniMapDark = c.miniMapBright = 0;
    return;
  }
  // Converts a distance into map cells with eight fraction bits: 64 cells over a span of 4096 and
  // a distance of 100 give 400, or 1.5625 cells. Entries 0 and 1 hold the crop's origin, 2 and 3
  // the tile size.
  auto map = [](int64_t cells, int64_t span, int64_t size) {
    return static_cast<int32_t>(target::Div(cells * 256 * span, size));
  };
  c.miniMapValid = 1;
  c.miniMapWidth = static_cast<uint16_t>(m.width);
  c.miniMapHeight = static_cast<uint16_t>(m.height);
  c.miniMapStride = static_cast<uint16_t>(m.stride);
  c.miniMapMapping[0] = map(m.width, u.crop.x - m.rect.x, m.rect.width);
  c.miniMapMapping[1] = map(m.height, u.crop.y - m.rect.y, m.rect.height);
  c.miniMapMapping[2] = map(m.width, u.tileWidth, m.rect.width);
  c.miniMapMapping[3] = map(m.height, u.tileHeight, m.rect.height);
  c.miniMapDark = m.param0;
  c.miniMapBright = m.param1;
  std::memcpy(c.miniMapCells, m.cells, m.stride * m.height);
}

}  // namespace

// Reads and also writes buffer.update: the defocus offset and noise table go back into it. On
// false the context may be only partly filled and must not be run.
bool UpdateSetup(Sensor const& sensor, uint32_t type, RoiType roi, bool correlation, uint8_t spreadRule,
                 MiniMap const& miniMap, PixelEngine::UpdateBuffer& buffer) {
  Update& u = buffer.update;
  Context& c = buffer.context;
  SensorDescr const* d = sensor.descr;
  // 1. Header and geometry.
  c.version = 272;
  c.type = type;
  c.engineImpl = PixelEngine::SCALAR;
  c.lensPosition = u.lensPosition;
  if (d == nullptr) return false;
  // Layouts 0 and 1 carry AFE data, which a kind-4 sensor's readers have no
  // positions for: refused, so the channel falls back to an FPC layout.
  if (type <= 1 && d->patternKind == KIND_2x1_HVC) return false;
  // The product is taken in 64 bits and checked before the counts are narrowed to 16 bits below.
  if (u.tilesX < 0 || u.tilesY < 0 || int64_t{u.tilesX} * u.tilesY > PixelEngine::kMaxTiles) return false;
  PixelEngine::Geometry& g = c.geometry;
  g.patternKind = static_cast<uint32_t>(d->patternKind);
  // Pixel sizes become counts of focus pixels through the descriptor's grid step; BuildLine works
  // in these units.
  g.columns = Div(u.crop.width, d->focusGrid.stepX);
  g.rows = Div(u.crop.height, d->focusGrid.stepY);
  g.tileColumns = Div(u.tileWidth, d->focusGrid.stepX);
  g.tileRows = Div(u.tileHeight, d->focusGrid.stepY);
  g.tilesX = static_cast<uint16_t>(u.tilesX);
  g.tilesY = static_cast<uint16_t>(u.tilesY);
  FocusTuning::Engine const& tuning = d->focusTuning.engine;
  float const total = u.gainA * u.gainB * u.gainC;
  if (type == 4) {
    GridSetup(c, sensor, u);
  } else if (type < 4) {
    // 4. The input parts.
    GetPixelEngineInputGeometryForCrop(d, type, u.windowMode, u.crop, u.windows, u.window2, g.parts);
    // 5. Correlation.
    c.corrEnable = tuning.correlationEnable != 0 && correlation ? 1 : 0;
    std::memset(c.lines, 0, sizeof c.lines);
    if (c.corrEnable) {
      BuildLine(c, 0);
      BuildLine(c, 1);
    }
    // Has to follow BuildLine. With correlation off the lines are still zero, so no scratch buffer
    // is laid out.
    PixelEngine::SetupBuffers(&c);
    // 6. Defocus conversion.
    c.phaseOffset = d->defocusConversion[0];
    c.phaseSlope = d->defocusConversion[1];
    c.phaseToLens = d->defocusConversion[2] * d->defocusConversion[3];
    c.reserved300 = 1;
    u.defocusOffset = -(c.phaseToLens * c.phaseSlope * c.phaseOffset);
    // 7. Gain-error limit.
    float const p = u.gainErrorInput0 > 0.0f ? u.gainErrorInput0 : -u.gainErrorInput1;
    float const q = std::fabs(u.gainErrorInput1) / 4.0f;
    static CurvePoint const kGainError[5] = {{0, 20}, {50, 15}, {75, 6}, {100, 3}, {200, 2}};
    c.gainErrorLimit = Curve(kGainError, 5, p > q ? p : q) / 100.0f;
    c.gainErrorLimitFlare = 0.075f;
    // 8. Noise table.
    float const a = u.gainA * u.noiseParamA, b = 8.0f * u.gainA * u.noiseParamB, gb = u.gainB;
    // With gainB at 1 the b terms cancel and C is simply a squared. For a = 1 and both gains 1,
    // entry 0 is 64 and entry 32 is 64 * sqrt(513) + 0.5, stored as 1450.
    float const C = (64.0f * a * a - b * b + gb * gb * (b * b - a * a)) / 63.0f;
    for (int32_t i = 0; i <= 64; ++i) {
      float const arg = C + 16.0f * static_cast<float>(i) * u.gainA * gb;
      float const v = arg < 0.0f ? 0.0f : 64.0f * std::sqrt(arg) + 0.5f;
      u.noiseTable[i] = v >= 65535.0f ? 65535 : target::SatCast<uint16_t>(v);
    }
    if (u.noiseTable[0] == 0) u.noiseTable[0] = 1;
    // The unsigned widening is needed: 65535 squared still fits in 32 unsigned bits but not in a
    // signed int. An entry of 1450 gives 2053.
    c.noiseScale = (uint32_t{u.noiseTable[32]} * u.noiseTable[32]) >> 10;
    // 9. Estimate parameters.
    c.spreadRule = spreadRule;
    c.textureCheck = 1;
    c.rangeCheck = 1;
    c.minTarget = 5;
    c.maxTarget = 2147483647;
    uint32_t const kind = g.patternKind;
    int32_t const gain = kind == 2 || kind == 4 ? 768 : 256;
    uint32_t const divisor = kind >= 3 ? 2 : 1;
    c.confidence[0] = PixelEngine::ConfidenceCheck{1, {}, divisor, gain, 2048, 384};
    c.confidence[1] = PixelEngine::ConfidenceCheck{1, {}, divisor, gain, 1024, 200};
    c.gainCheck = 1;
    // Works on a copy, because the curves are scaled in place below and the descriptor's tuning
    // has to stay as it is for the next update.
    std::memcpy(&c.combine, tuning.combine, sizeof c.combine);
    if (c.combine.enable) {
      float const A = u.brightness > 15 ? Curve(tuning.gainCurveA, 8, total) : 1.0f;
      float const B = Curve(tuning.gainCurveB, 8, total);
      for (CurvePoint& pt : c.combine.confidenceCurve) pt.y = pt.y * A > 1.0f ? 1.0f : pt.y * A;
      for (CurvePoint& pt : c.combine.ratioCurveFar) pt.y *= B;
      // On once the total gain reaches the tuned value, equality included; a tuned value of zero
      // keeps it off.
      c.combine.lowLight = tuning.lowLightGain != 0.0f && !(tuning.lowLightGain > total) ? 1 : 0;
    }
    static CurvePoint const kImbalance[10] = {{0.1f, 0.25f}, {0.2f, 0.4f}, {0.5f, 0.55f}, {0.9f, 0.7f}, {2.6f, 0.85f},
                                              {3.7f, 1},     {4.4f, 1},    {6.1f, 1},     {8.9f, 1},    {10, 1}};
    c.imbalanceWeight = u.imbalanceDisabled ? 0.0f : Curve(kImbalance, 10, total);
    c.accumShift = 4;
    static float const kKindScale[5] = {3.0f, 3.0f, 0.5f, 6.0f, 1.0f};
    float const slope = c.phaseSlope / 2.5f;
    // The slope is taken relative to 2.5, so that value leaves the scale unchanged. Entry 32 at
    // 1450, slope 2.5 and kind 0 give about 770.
    c.weightScale = static_cast<float>(uint32_t{u.noiseTable[32]} * u.noiseTable[32]) * (1.0f / 32768.0f) * 8.0f *
                    0.5f * slope * slope * kKindScale[kind];
    c.blockSize[0] = tuning.blockSize[0];
    c.blockSize[1] = tuning.blockSize[1];
    // The shift binds before the mask, so this is the second hex digit: a roi of 0x25 gives 2 and
    // sets roiSpread.
    uint32_t const spread = roi >> 4 & 0xF;
    c.roiSpread = spread == 1 || spread == 2 ? 1 : 0;
    int16_t const levels[3] = {static_cast<int16_t>(kind >= 3 ? 2 : 5), static_cast<int16_t>(kind >= 3 ? 5 : 10),
                               static_cast<int16_t>(kind >= 3 ? 10 : 20)};
    int16_t const thresholds[4] = {200, 50, 10, 3};
    for (int32_t k = 0; k < 4; ++k) {
      c.textureLevels[2 * k] = k < 3 ? levels[k] : -1;
      c.textureLevels[2 * k + 1] = thresholds[k];
    }
    c.minShift = -8;
    c.maxShift = 7;
    c.saturationLevel = 56000;
    c.saturationCount = 4;
    uint8_t const strict = tuning.strictWindows > 0 ? 1 : 0;
    c.saturationCheck = c.ambiguityCheck = c.requireValidWindows = strict;
    c.peakTolerance = -0.005f;
    c.secondPeakMargin = 0.01f;
    c.flatTopTolerance = 0.009f;
    c.minCorrelationRange = 0.02f;
    c.aggregation = tuning.aggregation;
    c.contrastScale = tuning.aggregation == 3 ? 8263 : 2867;
    c.minWindowContrast = 450;
    c.minWindowConfidence = 0.7f;
    c.contrastHigh = 1000;
    c.contrastLow = 640;
    c.confidenceKnee = 0.6f;
    c.flareEnable = 1;
    uint8_t const percents[5] = {10, 25, 50, 75, 90};
    std::memcpy(c.flarePercents, percents, 5);
    static float const kBright[4][5] = {
        {0, 0, 0.04f, 0.06f, 0.08f}, {0, 0, 0.05f, 0.075f, 0.1f}, {0, 0, 0.08f, 0.1f, 0.15f}, {0, 0, 0.2f, 0.3f, 0.5f}};
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t k = 0; k < 5; ++k) {
        // Below 251 no row is kept, from 251 to 1000 row 0 alone, and from 1001 all four. The
        // others hold -1 throughout.
        bool const keep = u.brightness >= 1001 || (u.brightness >= 251 && r == 0);
        c.flareLevels[r][k] = keep ? kBright[r][k] : -1.0f;
      }
  }
  // 10. Mini map.
  MiniMapSetup(c, u, miniMap);
  // The set-up keeps normal requests inside the data model; anything else
  // is refused here rather than run.
  return PixelEngine::WithinLimits(c);
}

}  // namespace PDAF
