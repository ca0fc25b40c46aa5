// What a host writes back after a remote run, as the firmware takes it:
// any output bytes (and any margin fields of the context) are sanitised
// against the run's own tile count, then kept by a region for any chunk of
// its tiling, ranked, put into histograms and read back as percentiles.
// Every input ends with the sanitizers quiet, the region's own records
// untouched past its tiles, and the estimates the histogram reads finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "camera/pdaf_region.h"

namespace {

struct Rig {
  std::unique_ptr<PDAF::SensorDescr> descr = std::make_unique<PDAF::SensorDescr>(*PDAF::SensorDescr::Get(3));
  PDAF::Sensor sensor{};
  std::unique_ptr<PDAF::PixelEngine::Context> context = std::make_unique<PDAF::PixelEngine::Context>();
  std::unique_ptr<PDAF::Region> region = std::make_unique<PDAF::Region>();
  Rig() {
    descr->focusGrid = {0, 0, 1000, 1000, 16, 16};
    descr->focusTuning.tileSize = {160, 160};
    sensor.descr = descr.get();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static Rig rig;
  if (size < 32) return 0;
  int32_t words[8];
  std::memcpy(words, data, sizeof words);
  data += 32, size -= 32;
  PDAF::PixelEngine::Context& ctx = *rig.context;
  std::memset(&ctx, 0, sizeof ctx);
  std::memcpy(&ctx.output, data, size < sizeof ctx.output ? size : sizeof ctx.output);
  // The margin fields lie in shared memory too.
  ctx.blockSize[0] = words[0] % 300, ctx.blockSize[1] = words[1] % 300;
  ctx.corrEnable = static_cast<uint32_t>(words[2]) & 1, ctx.aggregation = static_cast<int16_t>(words[2] >> 8);
  // The region: a roi of the input's size (at most the sensor).
  PDAF::Region& region = *rig.region;
  region.deinit();
  region.init(nullptr, 0);
  int32_t const w = 16 + (words[3] & 0xFFF), h = 16 + ((words[3] >> 12) & 0xFFF);
  region.set(rig.sensor, {}, {words[4] & 0x7FF, (words[4] >> 11) & 0x7FF, w, h}, static_cast<PDAF::RoiType>(words[5]));
  region.active = true;
  int const n = region.tiles.x * region.tiles.y;
  if (n > PDAF::Region::kMaxTiles) std::abort();
  // The run's own header: a chunk of the region's tiling.
  PDAF::FocusTuning::Engine engine = rig.descr->focusTuning.engine;
  engine.blockSize[0] = (words[6] & 7), engine.aggregation = static_cast<int16_t>((words[6] >> 4) & 7);
  PDAF::Rect const chunk = region.getNextChunk(engine, (words[6] >> 8) & 0xFF);
  PDAF::Update own{};
  own.chunkX = chunk.x, own.chunkY = chunk.y, own.tilesX = chunk.width, own.tilesY = chunk.height;
  own.maxTilesX = words[7] & 0xFF, own.maxTilesY = (words[7] >> 8) & 0xFF;
  int64_t const tiles = int64_t{own.tilesX} * own.tilesY;
  PDAF::PixelEngine::SanitizeOutput(ctx.output, tiles < 0 ? 0u : tiles > 128 ? 128u : static_cast<uint32_t>(tiles));
  if (ctx.output.flare.count > 128 || ctx.output.flare.level > 4) std::abort();
  region.update(own, ctx, 0);
  for (int i = 0; i < PDAF::Region::kMaxTiles; ++i) {
    PDAF::PixelEngine::TileEstimate const& e = region.tile[i].result.estimate[0];
    if ((e.flags & PDAF::PixelEngine::kValid) && !(std::isfinite(e.defocus) && std::fabs(e.defocus) <= 1024)) std::abort();
  }
  int index;
  float score, rank;
  PDAF::Rect best;
  region.findMostInFocus(&index, &score, &rank, &best);
  PDAF::PixelEngine::Output::Flare flare = ctx.output.flare;
  region.setGainErrorsOutsideRect(chunk, flare);
  if (flare.count > 128) std::abort();
  PDAF::Histogram hist;
  for (int i = 0; i < n; ++i) {
    PDAF::PixelEngine::TileEstimate const& e = region.tile[i].result.estimate[0];
    if (e.flags & PDAF::PixelEngine::kValid) hist.add(e.defocus, static_cast<float>(e.weight), 1, 1);
  }
  hist.refresh();
  hist.filter();
  hist.offset(static_cast<float>(words[7] >> 16) / 64);
  float mass;
  float const p50 = hist.getLocationOfPercentile(50, &mass, 0);
  if (!std::isfinite(p50)) std::abort();
  hist.getLocationOfTruncatedAverage(25, 1);
  region.applyDefocus(1.5f);
  return 0;
}
