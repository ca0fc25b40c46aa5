// The scene: regions from the region-of-interest manager, the next region
// to measure, histograms of the kept tiles, temporal filtering and the
// defocus estimates.
#include "camera/pdaf_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace PDAF {

namespace {

// Each table lists input and output pairs for Curve(). updateInfo() multiplies this result by
// kObjectWeight's, so category 2 gains no share until both its tile count and its total weight
// pass the flat zero part at the start.
constexpr CurvePoint kObjectCount[] = {{0, 0}, {2, 0}, {4, 0.5f}, {6, 1}, {8, 1}};
constexpr CurvePoint kObjectWeight[] = {{0, 0}, {10000, 0}, {20000, 0.66f}, {30000, 1}, {40000, 1}};
constexpr CurvePoint kStability[] = {{0, 0}, {0.5f, 0}, {0.75f, 3}, {1, 6}};
constexpr CurvePoint kNoiseVideo[] = {{2.6f, 0}, {3.7f, 2.5f}, {4.4f, 5}, {6.1f, 6}, {8.9f, 6}, {10, 6}};
constexpr CurvePoint kNoisePhoto[] = {{2.6f, 0}, {3.7f, 0}, {4.4f, 0}, {6.1f, 0}, {8.9f, 2.5f}, {10, 5}};
// A large change between the smoothed and the new histogram gives little history, and a small one
// gives a lot. From a change of 0.2 on the result is 0, and the floor worked out in updateInfo()
// decides alone.
constexpr CurvePoint kChange[] = {{0, 32}, {0.05f, 16}, {0.1f, 8}, {0.2f, 0}, {0.5f, 0}, {1, 0}};
constexpr CurvePoint kChangeShiftVideo[] = {{0.2f, 48}, {0.4f, 0}};
constexpr CurvePoint kChangeShiftPhoto[] = {{0.1f, 36}, {0.25f, 0}};
// Heavier source bins are followed faster: a bin of weight 0 asks for history strength 15, one of
// 50000 for 3.
constexpr CurvePoint kBinStrength[] = {{0, 15}, {1000, 10}, {10000, 5}, {50000, 3}};
constexpr CurvePoint kInnerPercentile[] = {{0.5f, 50}, {1, 60}};
constexpr CurvePoint kInnerShare[] = {{0.5f, 0}, {1, 1}};
// The share of the defocus offset that is subtracted fades with frame.lux: half of it up to 5, a
// quarter at 10, none at 15.
constexpr CurvePoint kOffsetShare[] = {{0, 0.5f}, {5, 0.5f}, {10, 0.25f}, {15, 0}};
constexpr CurvePoint kMass[] = {{0, 0}, {5, 1}, {10, 1}, {20, 1}};

// N is deduced from the array, so a table can gain or lose points without a count to keep in step.
template <size_t N>
float Curve(CurvePoint const (&c)[N], float x) {
  return EstimateCurve(c, N, x);
}


// Drops measurements but keeps the tile layout: `inner` is saved across the memset, since
// fillHistograms() still needs it to pick the inner tiles. Score and rank restart at -1, not 0, so
// an unranked tile differs from one ranked 0.
void ClearResults(Region& r) {
  r.count = r.weight = 0, r.meanDefocus = 0, r.flags = 0, r.flareLevel = 0;
  for (Region::Tile& t : r.tile) {
    bool const inner = t.inner;
    std::memset(&t, 0, sizeof t);
    t.inner = inner;
    t.score = t.rank = -1;
  }
  std::memset(r.ranked, 0, sizeof r.ranked);
}

// Empties the amounts but leaves the bin locations in place. refresh() has to follow a direct edit
// of the bins, because the totals are read from the histogram afterwards.
void ClearBins(Histogram& h) {
  for (Histogram::Bin& b : h.bin) b.weight = b.count = b.brightCount = 0;
  h.refresh();
}

float NoiseProduct(FrameInfo const& f) { return f.noise[2] * f.sensorGain * f.extraGain; }
bool ShiftMapped(FrameInfo const& f) { return f.shiftMap.param0 >= 1 && f.shiftMap.param1 >= 1; }

// Counts strictly between 0 and 4 lowered by `level`, not below 0.
void LowerSparse(Histogram& h, int level) {
  // With level 2, counts of 1, 2 and 3 become 0, 0 and 1, while 4 stays 4. The weights are
  // untouched and the totals are not refreshed here; updateInfo() does that after filter().
  if (level <= 0) return;
  for (Histogram::Bin& b : h.bin)
    if (b.count > 0 && b.count < 4) b.count = b.count - level > 0 ? b.count - static_cast<float>(level) : 0;
}

// sqrt(sum (s - m)^2 / sum s^2), 1 when the smoothed histogram is empty.
float RelativeChange(Histogram const& smoothed, Histogram const& merged) {
  // Smoothed counts 3 and 4 against merged counts 3 and 0 give sqrt(16 / 25) = 0.8. The result can
  // pass 1 when the merged histogram is much larger. An empty history reports 1, for which kChange
  // gives strength 0, so new data is taken up quickly.
  double num = 0, den = 0;
  for (int i = 0; i < Histogram::kBins; ++i) {
    double const s = smoothed.bin[i].count, m = merged.bin[i].count;
    num += (s - m) * (s - m), den += s * s;
  }
  return den == 0 ? 1.0f : static_cast<float>(std::sqrt(num / den));
}

}  // namespace

// A result of -1 is not a percentile: it makes estimateDefocus() use the truncated average. It is
// returned for video below lux 15; from 15 on the intent no longer matters.
int Scene::Percentile(int32_t intent, uint32_t lux) {
  if (lux >= 15) return 70;
  return intent == INTENT_VIDEO ? -1 : 50;
}

Scene::Scene() {
  for (int i = 0; i < 3; ++i) regions[i].init(this, i);
  inFocusRoi.index = -1;
  // A starting rectangle that holds until updateInFocusROI() first runs; clear() does not touch
  // it.
  inFocusRoi.region = {1024, 768, 2048, 1536};
  clear();
}

Scene::~Scene() {
  for (Region& r : regions) r.deinit();
}

// Forgets measurements and history but leaves the regions' rectangles and active flags alone, so
// measuring can go on with the same regions.
void Scene::clear() {
  for (Region& r : regions) ClearResults(r);
  for (SceneInfo* info : {&mainInfo, &corrInfo}) {
    for (Histogram& h : info->category) h.reset();
    for (Histogram& h : info->innerCategory) h.reset();
    info->merged.reset(), info->smoothed.reset(), info->mergedInner.reset(), info->smoothedInner.reset();
    // All ones marks "no earlier lens position". update() tests for it, so the first frame after a
    // clear does not shift the empty histograms by a bogus lens movement.
    info->lensPosition = 0xFFFFFFFFu;
    info->objectBlend = 0;
    std::memset(info->estimates, 0, sizeof info->estimates);
  }
  objectSize[0] = objectSize[1] = smoothedObjectSize[0] = smoothedObjectSize[1] = 0;
  objectStability = 0;
}

void Scene::setRegion(int index, Sensor const& sensor, Rect const& clip, Rect const& roi, RoiType type, bool reset) {
  if (index < 0 || index > 2) return;
  Region& region = regions[index];
  if (reset) region.unset();
  // Regions whose type has 2 in its upper bits get a fixed minimum of 320 by 320. The others are
  // rounded up to whole tiles: with a tile width of 64, a width of 500 becomes (500 + 63) / 64 *
  // 64 = 512. A tile size of 0 leaves the size as requested.
  int32_t minW = 320, minH = 320;
  if ((type >> 4) != 2) {
    int32_t const tw = sensor.descr ? sensor.descr->focusTuning.tileSize.x : 0;
    int32_t const th = sensor.descr ? sensor.descr->focusTuning.tileSize.y : 0;
    minW = tw > 0 ? static_cast<int32_t>((int64_t{roi.width} + tw - 1) / tw * tw) : roi.width;
    minH = th > 0 ? static_cast<int32_t>((int64_t{roi.height} + th - 1) / th * th) : roi.height;
  }
  // Growing keeps the centre: x 100 and width 500 widened to 512 gives x = 100 + 250 - 256 = 94.
  // The result may stick out of the clip rectangle, which is handed to set() along with it.
  Rect r = roi;
  if (roi.width < minW) r.width = minW, r.x = roi.x + roi.width / 2 - minW / 2;
  if (roi.height < minH) r.height = minH, r.y = roi.y + roi.height / 2 - minH / 2;
  region.set(sensor, clip, r, type);
  if (!region.active) {
    region.active = true;
    // The largest age puts a newly active region first in getNextRegionToUpdate(). update() skips
    // this value when it counts ages up, since adding one would wrap it to 0 and send the region
    // to the back.
    region.age = 0xFFFFFFFFu;
    ClearResults(region);
  }
}

void Scene::setRegions(Sensor const& sensor, int32_t, unsigned int mode, Rect const& visible,
                       ROIManager const& manager, Rect& focusRect) {
  ROIManager::Roi rois[3] = {};
  int n = sensor.descr ? manager.get(sensor.descr->focusTuning, mode, visible, 3, rois, focusRect) : 0;
  if (!sensor.descr) focusRect = visible;
  // The count is clamped because it indexes both rois and regions, which hold three entries.
  n = n < 0 ? 0 : n > 3 ? 3 : n;
  for (int k = 0; k < n; ++k) {
    Region const& region = regions[k];
    // An active region that turns into a tap region starts afresh instead of carrying over results
    // measured for the former target. A tap that follows a tap is not reset.
    bool const reset = region.active && rois[k].type == ROI_TAP && region.type != ROI_TAP;
    setRegion(k, sensor, focusRect, {rois[k].x, rois[k].y, rois[k].width, rois[k].height}, rois[k].type, reset);
  }
  // Regions beyond the manager's count are switched off, yet they still receive the current clip
  // rectangle.
  for (int k = n; k < 3; ++k) {
    regions[k].unset();
    regions[k].setSensorClipRect(sensor, focusRect);
  }
}

// Picks the oldest active region that lies wholly inside `area`, or null if none does. The strict
// comparison of ages lets the lowest index win a tie. The far edges are added in 64 bits so that
// position plus size cannot overflow.
Region* Scene::getNextRegionToUpdate(Rect const& area) {
  Region* choice = nullptr;
  for (Region& r : regions) {
    Rect const& q = r.rect;
    bool const candidate = r.active && q.width >= 1 && q.height >= 1 && area.x <= q.x && area.y <= q.y &&
                           int64_t{q.x} + q.width <= int64_t{area.x} + area.width &&
                           int64_t{q.y} + q.height <= int64_t{area.y} + area.height;
    if (candidate && (!choice || r.age > choice->age)) choice = &r;
  }
  return choice;
}

// Follows the largest active region with 2 in the upper bits of its type. Without one, sizes and
// stability drop to 0 at once, so a new object has to build up its stability from the start.
void Scene::updateObjectSize() {
  Region const* best = nullptr;
  int64_t bestArea = 0;
  for (Region const& r : regions) {
    if (!r.active || (r.type >> 4) != 2) continue;
    int64_t const a = int64_t{r.roi.width} * r.roi.height;
    if (a > 0 && a > bestArea) best = &r, bestArea = a;
  }
  if (!best || !best->roi.width || !best->roi.height) {
    objectSize[0] = objectSize[1] = smoothedObjectSize[0] = smoothedObjectSize[1] = objectStability = 0;
    return;
  }
  objectSize[0] = best->roi.width, objectSize[1] = best->roi.height;
  // The history keeps 120/128 and the new size adds 8/128. A width of 640 arriving after 0 gives
  // 40, then (40 * 120 + 640 * 8) >> 7 = 77, and so on.
  for (int i = 0; i < 2; ++i)
    smoothedObjectSize[i] = static_cast<int32_t>((int64_t{smoothedObjectSize[i]} * 120 + int64_t{objectSize[i]} * 8) >> 7);
  // Stability is the smaller width times the smaller height over the larger ones, scaled to 256.
  // An object of 400 x 300 with a smoothed size of 200 x 300 gives 60000 * 256 / 120000 = 128;
  // equal sizes give 256.
  int64_t mw = std::min(objectSize[0], smoothedObjectSize[0]), mh = std::min(objectSize[1], smoothedObjectSize[1]);
  if (!(mw > 0 && mh > 0)) mw = mh = 0;
  int64_t const D = std::max<int64_t>({objectSize[0], smoothedObjectSize[0], 0}) *
                    std::max<int64_t>({objectSize[1], smoothedObjectSize[1], 0});
  objectStability = D == 0 ? 256 : static_cast<int32_t>(mw * mh * 256 / D);
}

// The order matters: old results are first moved to the new lens position, then the measured
// region is updated, then the object size, and last the histograms and estimates that read all of
// these.
void Scene::update(FocusTuning const&, int32_t intent, Update const& u, PixelEngine::Context const& context,
                   FrameInfo const& frame, bool weightMap, bool ignoreUpdates) {
  // Without correlation data the old history must not linger in the second estimate. This comes
  // before the ignoreUpdates exit, so it also happens on ignored frames.
  if (context.corrEnable == 0 || frame.method >= 2) ClearBins(corrInfo.smoothed), ClearBins(corrInfo.smoothedInner);
  if (ignoreUpdates) {
    // The position is recorded even when the update is dropped, so the next accepted frame
    // measures its lens movement from here.
    mainInfo.lensPosition = corrInfo.lensPosition = frame.lensPos;
    return;
  }
  uint32_t const ref = mainInfo.lensPosition;
  if (ref != 0xFFFFFFFFu && ref != frame.lensPos) {
    // Both positions are converted before subtracting, because an unsigned difference would wrap
    // when the lens moves down: 500 to 480 must give -20. Regions take the movement itself and the
    // histograms its negative, so a change of sign convention has to touch both.
    float const d = static_cast<float>(frame.lensPos) - static_cast<float>(ref);
    for (Region& r : regions)
      if (r.active) r.applyDefocus(d);
    for (SceneInfo* info : {&mainInfo, &corrInfo}) info->smoothed.offset(-d), info->smoothedInner.offset(-d);
  }
  for (Region& r : regions)
    if (r.active && r.age != 0xFFFFFFFFu) ++r.age;
  // The region id comes from the task's own copy; an unknown one updates
  // no region.
  if (u.regionId >= 0 && u.regionId <= 2) regions[u.regionId].update(u, context, logMask);
  updateObjectSize();
  bool const intentKnown = intent == INTENT_VIDEO || intent == INTENT_PHOTO;
  for (unsigned long estimate = 0; estimate < 2; ++estimate) {
    // Estimate 0 feeds mainInfo and estimate 1 feeds corrInfo; the same number selects the tile
    // result in fillHistograms().
    SceneInfo& info = estimate ? corrInfo : mainInfo;
    int percentile = -1;
    bool clean = false, adaptive = false, offset = false;
    // Context types above 4 match neither branch: they keep percentile -1, which means the
    // truncated average, a fixed filter strength and no offset.
    if (context.type <= 3) {
      percentile = intentKnown ? Percentile(intent, frame.lux) : -1;
      clean = estimate == 1, adaptive = estimate == 0, offset = true;
    } else if (context.type == 4) {
      percentile = 70, clean = estimate == 1, adaptive = true;
    }
    bool const bright = context.miniMapValid && weightMap;
    updateInfo(intent, frame, u.defocusOffset, 16 * regions[0].flareLevel, regions[0].meanDefocus, percentile, clean,
               adaptive, offset, estimate, bright, info);
  }
  // The correlation histogram's spread test.
  Histogram const& h = corrInfo.smoothed;
  // Bins above 5% of the peak are counted on both sides of the split. The flag is 0 only for a
  // low, wide histogram: a peak below 2 with at least 11 such bins on each side. An empty
  // histogram counts none and gives 1. This has to follow updateInfo(), which overwrites
  // estimates[2] as a whole.
  float m = 0;
  for (Histogram::Bin const& b : h.bin) m = b.count > m ? b.count : m;
  int a = 0, b = 0;
  for (int i = 0; i < Histogram::kBins; ++i)
    if (h.bin[i].count > 0.05f * m) (i <= 45 ? a : b) += 1;
  corrInfo.estimates[2].corrHisto = (m >= 2 || a < 11 || b < 11) ? 1 : 0;
  updateInFocusROI();
}

void Scene::fillHistograms(bool innerOnly, unsigned long estimate, Region const* rs, Histogram* h) {
  for (int i = 0; i < 3; ++i) h[i].reset();
  for (int k = 0; k < 3; ++k) {
    Region const& r = rs[k];
    int32_t const n = r.tiles.x * r.tiles.y;
    if (!r.active || n <= 0) continue;
    uint32_t const c = r.type >> 4;
    // The upper bits of the type index h, which holds three histograms, so larger values are
    // skipped.
    if (c > 2) continue;
    Histogram& H = h[c];
    for (int32_t i = 0; i < n && i < Region::kMaxTiles; ++i) {
      Region::Tile const& t = r.tile[i];
      if (innerOnly && !t.inner) continue;
      // Counted before the validity test, so `tiles` also includes tiles without a valid result
      // and can be set against totalCount later.
      H.tiles += 1;
      PixelEngine::TileEstimate const& e = t.result.estimate[estimate ? 1 : 0];
      // The last argument grows with brightness: 0 adds 1, 64 adds 2 and 128 adds 3.
      if (e.flags & PixelEngine::kValid)
        H.add(e.defocus, static_cast<float>(e.weight), 1, 1 + static_cast<float>(t.result.brightness) / 64);
    }
  }
  for (int i = 0; i < 3; ++i) h[i].refresh();
}

void Scene::temporalFilter(float s, float o, bool adaptive, Histogram const& source, Histogram& target) {
  auto mix = [](Histogram::Bin& t, Histogram::Bin const& src, float k) {
    // k is the weight of the history against 1 for the new value: with k = 3, an old 8 and a new 4
    // give (24 + 4) / 4 = 7.
    t.weight = (k * t.weight + src.weight) / (k + 1);
    t.count = (k * t.count + src.count) / (k + 1);
    t.brightCount = (k * t.brightCount + src.brightCount) / (k + 1);
  };
  // The override `o` has three meanings: 0 copies the source without history, a positive value is
  // used as the strength for the bins, and a negative one leaves the strength to the code below.
  if (o == 0) {
    for (int i = 0; i < Histogram::kBins; ++i) {
      target.bin[i].weight = source.bin[i].weight;
      target.bin[i].count = source.bin[i].count;
      target.bin[i].brightCount = source.bin[i].brightCount;
    }
  } else if (!adaptive) {
    float const k = o > 0 ? o : s;
    for (int i = 0; i < Histogram::kBins; ++i) mix(target.bin[i], source.bin[i], k);
  } else {
    // Both locations are read before the loop, because the loop edits `target` in place and would
    // move them.
    float const p60 = target.getLocationOfPercentile(60, nullptr, 0);
    float const p80 = target.getLocationOfPercentile(80, nullptr, 0);
    bool const band = p60 < 0 && p80 > 0;
    for (int i = 0; i < Histogram::kBins; ++i) {
      Histogram::Bin& t = target.bin[i];
      Histogram::Bin const& src = source.bin[i];
      // With no strength asked for, a bin that is empty in the source is cleared at once, and an
      // empty target bin takes over a source count above 3 directly instead of easing towards it.
      if (s == 0) {
        if (src.weight == 0) {
          t.weight = t.count = t.brightCount = 0;
          continue;
        }
        if (t.weight == 0 && src.count > 3) {
          t.weight = src.weight, t.count = src.count, t.brightCount = src.brightCount;
          continue;
        }
      }
      float const sum = t.count + src.count;
      // 0 when both counts agree, 1 when one of them is empty. Target 6 and source 2 give 4 / 8 =
      // 0.5; at source weight 1000 the strength is then (1.5 - 0.5) / 1.5 * 10, about 6.7, or
      // twice that inside the band.
      float const c = sum > 0 ? std::fabs(t.count - src.count) / sum : 0;
      float const e = Curve(kBinStrength, src.weight);
      float const g = band && t.location > p60 && t.location < p80 ? 2.0f : 1.0f;
      float k = g * ((1.5f - c) / 1.5f) * e;
      k = k > s ? k : s;
      // The cap of 16 also applies to `s`, so the 32 that kChange can return ends up as 16 here.
      // An override is not capped.
      k = o > 0 ? o : (k < 16 ? k : 16);
      mix(t, src, k);
    }
  }
  target.refresh();
  // Taken after refresh(), and never below the smoothed total, so the reported tile number does
  // not fall short of the valid tiles when history outweighs the current frame.
  target.tiles = source.tiles > target.totalCount ? source.tiles : target.totalCount;
}

void Scene::estimateDefocus(float offset, float p, float q, float meanDefocus, int P, unsigned int flare, RoiType type,
                            unsigned int selector, Histogram const& inner, Histogram const& hist, SceneDefocus& out) {
  float loc;
  if (P < 0) {
    loc = hist.getLocationOfTruncatedAverage(0, 0);
  } else {
    // Finds where percentile p of the inner tiles lies, then which percentile of the full
    // histogram that is. If it is above P, the target is pulled towards it by share q: P 70, Pp 90
    // and q 0.5 give 80.
    float const L = inner.getLocationOfPercentile(p, nullptr, selector);
    float const Pp = hist.getPercentileForLocation(L, selector);
    if ((type >> 4) == 2 || q <= 0 || Pp <= static_cast<float>(P)) {
      float mass = 0;
      loc = hist.getLocationOfPercentile(static_cast<float>(P), &mass, selector);
      // Little mass at the found location makes the percentile unreliable, so it is mixed with the
      // median: mass 0 uses the median alone, 5 or more the percentile alone.
      float const w = Curve(kMass, mass);
      if (w < 1) loc = w * loc + (1 - w) * hist.getLocationOfPercentile(50, nullptr, 0);
    } else {
      loc = hist.getLocationOfPercentile((1 - q) * static_cast<float>(P) + q * Pp, nullptr, selector);
    }
  }
  // A decaying average held in `out` between updates. updateInfo() gets 16 times the flare level,
  // so level 1 from a hold of 0 gives sums of 64, 112 and 148: the third update in a row passes
  // 127 and switches to the mean defocus.
  uint32_t const sum = 12 * out.flareHold + 4 * flare;
  if (sum > 127) loc = meanDefocus;
  out.flareHold = sum >> 4;
  out.type = type;
  out.defocus = loc - offset;
  out.percentile = hist.getPercentileForLocation(out.defocus, 0);
  out.tiles = static_cast<int32_t>(hist.tiles + 0.5f);
  out.validTiles = static_cast<int32_t>(hist.totalCount + 0.5f);
  out.confidence = static_cast<int32_t>(hist.totalWeight);
}

void Scene::updateInfo(int32_t intent, FrameInfo const& frame, float defocusOffset, unsigned int flare,
                       float meanDefocus, int percentile, bool cleanSparse, bool adaptiveFilter, bool applyOffset,
                       unsigned long estimate, bool brightEstimate, SceneInfo& info) {
  info.lensPosition = frame.lensPos;
  fillHistograms(false, estimate, regions, info.category);
  fillHistograms(true, estimate, regions, info.innerCategory);
  // Region 0 decides the mix. Category 1 or 2 there is used alone; otherwise categories 0 and 2
  // are blended, with weights that add up to 1.
  float weights[3] = {1, 0, 0};
  uint32_t const c = regions[0].type >> 4;
  if (c == 1) {
    info.objectBlend = 0, weights[0] = 0, weights[1] = 1;
  } else if (c == 2) {
    info.objectBlend = 1, weights[0] = 0, weights[2] = 1;
  } else {
    // The blend moves quickly: from 0 with both curves at 1 it reaches 10 / 11 in one update. With
    // no counted category 2 tiles it drops to 0 directly.
    float const n = info.category[2].totalCount;
    info.objectBlend = n <= 0 ? 0
                              : (info.objectBlend +
                                 Curve(kObjectCount, n) * Curve(kObjectWeight, info.category[2].totalWeight) * 10) /
                                    11;
    weights[0] = 1 - info.objectBlend, weights[2] = info.objectBlend;
  }
  RoiType type = regions[0].type;
  if (info.objectBlend > 0.5f)
    for (Region const& r : regions)
      if (r.active && (r.type >> 4) == 2) {
        type = r.type;
        break;
      }
  float const noise = NoiseProduct(frame);
  bool const shifted = ShiftMapped(frame);
  float const s1 = Curve(kStability, static_cast<float>(objectStability) / 256) * info.objectBlend;
  float const s0 = intent == INTENT_VIDEO ? Curve(kNoiseVideo, noise) : intent == INTENT_PHOTO ? Curve(kNoisePhoto, noise) : 0;
  // The least history the adaptive filter may use. With a shift map the noise part is left out and
  // object stability alone sets it.
  float const floor = shifted ? s1 : (s0 > s1 ? s0 : s1);
  int level = 0;
  if (cleanSparse) {
    // Window j counts bins with a count strictly between j and j + 4, on each side of bin 46,
    // which is left out. The counts come from the previous smoothed histogram, as temporalFilter()
    // has not run yet.
    int below[4] = {}, above[4] = {};
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < Histogram::kBins; ++i) {
        float const v = info.smoothed.bin[i].count;
        if (i == 46 || !(v > j && v < j + 4)) continue;
        (i < 46 ? below : above)[j] += 1;
      }
    auto both = [&](int j) { return below[j] && above[j]; };
    // The level climbs one step at a time: without sparse bins on both sides in windows 0 and 1 it
    // stays 0, whatever the higher windows show.
    if (both(0) && both(1)) level = 1;
    if (level == 1 && both(2)) level = 2;
    if (level == 2 && both(3)) level = 3;
  }
  Histogram::WeightedSum(info.category, weights, 3, info.merged);
  LowerSparse(info.merged, level);
  info.merged.filter();
  info.merged.refresh();
  float const o = static_cast<float>(histoIirOverride);
  float strength = 15;
  if (adaptiveFilter) {
    // Has to be measured before temporalFilter() blends the new data into info.smoothed, or the
    // change would look too small.
    float const r = RelativeChange(info.smoothed, info.merged);
    float const v = noise > 10 && shifted ? (intent == INTENT_VIDEO   ? Curve(kChangeShiftVideo, r)
                                             : intent == INTENT_PHOTO ? Curve(kChangeShiftPhoto, r)
                                                                      : 0)
                                          : Curve(kChange, r);
    strength = v > floor ? v : floor;
  }
  temporalFilter(strength, o, adaptiveFilter, info.merged, info.smoothed);
  Histogram::WeightedSum(info.innerCategory, weights, 3, info.mergedInner);
  LowerSparse(info.mergedInner, level);
  info.mergedInner.filter();
  info.mergedInner.refresh();
  float innerStrength = 15;
  if (adaptiveFilter) {
    float const v = Curve(kChange, RelativeChange(info.smoothedInner, info.mergedInner));
    innerStrength = v > floor ? v : floor;
  }
  temporalFilter(innerStrength, o, adaptiveFilter, info.mergedInner, info.smoothedInner);
  // Compares the counted inner tiles with the number present. The guard gives 0 for an empty inner
  // histogram and avoids a division by zero.
  float const ratio = info.mergedInner.totalCount > 0 && info.mergedInner.tiles > 0
                          ? info.mergedInner.totalCount / info.mergedInner.tiles
                          : 0;
  float const p = static_cast<float>(static_cast<int>(Curve(kInnerPercentile, ratio) + 0.5f));
  float const q = frame.lux >= 16 ? Curve(kInnerShare, ratio) : 0;
  float const offset = applyOffset ? Curve(kOffsetShare, frame.lux) * defocusOffset : 0;
  estimateDefocus(offset, p, q, meanDefocus, percentile, flare, type, 0, info.smoothedInner, info.smoothed,
                  info.estimates[0]);
  if (brightEstimate)
    estimateDefocus(offset, 50, q, meanDefocus, 60, flare, type, 1, info.smoothedInner, info.smoothed,
                    info.estimates[1]);
  else
    info.estimates[1] = info.estimates[0];
  // The estimate that sits at the higher percentile wins, and a tie keeps estimates[0].
  info.estimates[2] = info.estimates[1].percentile > info.estimates[0].percentile ? info.estimates[1] : info.estimates[0];
}

void Scene::updateInFocusROI() {
  // Cleared first, so an inactive region 0 leaves empty rectangles and index -1 instead of the
  // last result.
  inFocusRoi = {};
  inFocusRoi.index = -1;
  Region& r0 = regions[0];
  if (!r0.active) return;
  inFocusRoi.region = r0.rect;
  uint32_t const c = r0.type >> 4;
  if (c <= 1) {
    int index;
    float score, rank;
    Rect tiles;
    r0.findMostInFocus(&index, &score, &rank, &tiles);
    inFocusRoi.focus = r0.getSensorRectForTiles(tiles);
  } else if (c == 2) {
    inFocusRoi.focus = r0.rect;
  }
  // The region is clipped before the focus rectangle, which is then cut to the clipped region;
  // swapping the two could leave focus outside the clip.
  inFocusRoi.region = Intersect(inFocusRoi.region, r0.clip);
  inFocusRoi.type = r0.type;
  inFocusRoi.focus = Intersect(inFocusRoi.focus, inFocusRoi.region);
}

void Scene::info(unsigned long channel) const {
  for (Region const& r : regions)
    if (r.active) r.info(channel);
}

}  // namespace PDAF
