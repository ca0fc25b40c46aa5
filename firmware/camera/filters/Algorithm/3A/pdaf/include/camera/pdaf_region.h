// Regions of the sensor the pixel engine measures: their tiling (at most
// 128 tiles, snapped to the focus grid), the walk of tile-column chunks
// that fit the engine's workload, the results kept per tile across frames,
// the most-in-focus block, and the defocus histogram the scene reads
// percentiles from.
#pragma once

#include <cstdint>

#include "camera/pdaf_engine.h"
#include "camera/pdaf_sensor.h"

namespace PDAF {

class Scene;

// High nibble the category (0 default, 1 tap, 2 objects), low nibble the
// kind within it.
enum RoiTypes : RoiType {
  ROI_NOTSET = 0x00, ROI_DEFAULT = 0x0F, ROI_TAP = 0x1F, ROI_HUMAN_FACE = 0x20, ROI_HUMAN = 0x21, ROI_PET = 0x22,
  ROI_SALIENCY = 0x23,
};
char const* RoiTypeName(RoiType type);

// The intersection of two rectangles; an empty one is (its left, its top,
// 0, 0). Edges in 64 bits, so any rectangles may be given.
Rect Intersect(Rect const& a, Rect const& b);

// The tiles a tile needs on each side for its estimates, from block sizes
// and the aggregation (0 = none).
int32_t TileMargin(int32_t const blockSize[2], int32_t aggregation);

void GetTiling(Sensor const& sensor, Rect const& clip, Rect const& roi, int maxTiles, Rect& area, Vector2& tiles,
               Vector2& tileSize);
// The next chunk (in tiles) of a tiling that is not a region's: whole
// columns while they fit `maxTiles`; for a taller tiling, bands of rows of
// those columns too (the cursor then holds the band's row in bits 16-30).
Rect GetNextChunk(FocusTuning::Engine const& engine, Vector2 const& tiles, int maxTiles, int& next);
// The tiles of a finished chunk whose results hold: in chunk coordinates
// (local) and in the tiling's (global). The chunk comes from `update` (the
// task's own copy of the header), the margin from the run's context.
void GetValidUpdateSubset(Update const& update, PixelEngine::Context const& context, Vector2 const& tiles,
                          Rect& local, Rect& global);

class Region {
 public:
  struct Tile {
    PixelEngine::TileResult result;
    float score;  // -1 none
    float rank;   // -1 none
    bool inner;
    uint8_t reserved[3];
  };
  static constexpr int kMaxTiles = 128;

  Region() = default;
  virtual ~Region() = default;

  void init(Scene* scene, int index);
  void set(Sensor const& sensor, Rect const& clip, Rect const& roi, RoiType type);
  void setSensorClipRect(Sensor const& sensor, Rect const& clip);
  void unset();
  void deinit();
  Rect getNextChunk(FocusTuning::Engine const& engine, int maxTiles);
  Rect getSensorRectForTiles(Rect const& tiles) const;
  // Adds the primary gain errors of the tiles outside `chunk` to the flare
  // record (up to 128 entries).
  void setGainErrorsOutsideRect(Rect const& chunk, PixelEngine::Output::Flare& flare) const;
  // Takes a finished chunk's results: `update` is the task's own copy of
  // the header, `context` the run's (its output sanitised).
  void update(Update const& update, PixelEngine::Context const& context, unsigned int logMask);
  void applyDefocus(float d);
  void findMostInFocus(int* index, float* score, float* rank, Rect* tiles);
  void info(unsigned long channel) const;

  Scene* scene = nullptr;
  uint32_t initialised = 0;
  int32_t index = -1;
  RoiType type = 0;
  bool active = false;
  uint32_t age = 0xFFFFFFFFu;
  Rect roi = {}, clip = {}, rect = {};
  Vector2 tileSize = {}, tiles = {};
  int32_t nextColumn = 0;
  uint32_t count = 0, weight = 0;
  float meanDefocus = 0;
  uint8_t flags = 0;
  uint32_t flareLevel = 0;
  Tile tile[kMaxTiles] = {};
  Tile* ranked[kMaxTiles] = {};

 private:
  void tileAgain(Sensor const& sensor, Rect const& clip, Rect const& roi, RoiType type);
  int32_t tileCount() const { return tiles.x * tiles.y; }
};

class Histogram {
 public:
  static constexpr int kBins = 93;
  struct Bin {
    float location, weight, count, brightCount, cumCount, cumBrightCount;
  };

  Histogram();
  virtual ~Histogram() = default;

  void reset();
  void refresh();
  void filter();
  void offset(float d);
  void GetBinsForLocation(float location, int* bin, float* fraction) const;
  static void WeightedSum(Histogram const* histograms, float const* weights, unsigned long n, Histogram& out);
  // Selector 0 reads the counts, 1 the bright counts.
  float getLocationOfPercentile(float percent, float* mass, unsigned int selector) const;
  float getPercentileForLocation(float location, unsigned int selector) const;
  float getLocationOfTruncatedAverage(float percent, unsigned int selector) const;
  // Adds a value split between its two bins.
  void add(float location, float weight, float count, float brightCount);

  Bin bin[kBins];
  int32_t firstBin = 0, binCount = kBins;
  float firstLocation = 0, lastLocation = 0, tiles = 0;
  float totalWeight = 0, totalCount = 0, totalBrightCount = 0;
  Bin scratch[kBins];

 private:
  float value(int k, unsigned int selector) const;
  float cum(int k, unsigned int selector) const;
  float total(unsigned int selector) const;
  void clearBins();
};

}  // namespace PDAF
