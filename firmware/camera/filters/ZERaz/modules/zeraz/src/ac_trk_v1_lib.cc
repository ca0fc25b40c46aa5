/*
 * Holds the arithmetic of the tracker: pairing detections with tracks, choosing template squares,
 * weighting score maps, and turning a score peak into a box. Association runs first in a frame and
 * leaves the tracks ordered as created, matched, then the rest, with counts for the first two
 * groups. After the network, a map is normalized, its peak is found and judged, and the peak of
 * the upsampled map moves the box. Tracks that overlap are thinned out last. The functions keep no
 * state of their own; tracks, ids and work memory belong to the caller.
 */
#include <cmath>
#include <cstring>

#include "camera/fd/bm_maths.h"
#include "camera/zeraz/ac_trk_v1_lib.h"

namespace zeraz {

namespace {

// Rounds up to a multiple of 4: an address ending in 6 moves by 2, one ending in 8 stays.
uint8_t* Align4(uint8_t* p) { return p + (4 - reinterpret_cast<uintptr_t>(p) % 4) % 4; }

// The association's work area, laid out in the caller's bytes.
struct AssocWork {
  // Indices of the detections that will become new tracks.
  uint32_t* newList;
  float* cost;
  float* copy;
  uint8_t* munkres;
  // Read by column: the entry for detection j is the row, and so the track, paired with it.
  uint32_t* assignment;
  uint32_t* pairs;  // (index, age)
  // For each final position, the index the track comes from.
  uint32_t* permutation;
  uint8_t* visited;
  uint8_t* used;

  // Carves the arrays in order out of one block for n tracks and n detections. The total must stay
  // within AcTrkV1AssocWorkSize, so a new array here needs a matching change there. The solver's
  // area is sized in bytes, hence the second alignment.
  AssocWork(uint8_t* w, uint32_t n) {
    uint8_t* p = Align4(w);
    newList = reinterpret_cast<uint32_t*>(p), p += 4 * n;
    cost = reinterpret_cast<float*>(p), p += 4 * n * n;
    copy = reinterpret_cast<float*>(p), p += 4 * n * n;
    munkres = p, p = Align4(p + fd::BmMunkresWorkSize(n));
    assignment = reinterpret_cast<uint32_t*>(p), p += 4 * n;
    pairs = reinterpret_cast<uint32_t*>(p), p += 8 * n;
    permutation = reinterpret_cast<uint32_t*>(p), p += 4 * n;
    visited = p, p += n;
    used = p;
  }
};

int ByAgeDescending(void const* a, void const* b) {
  uint32_t const x = static_cast<uint32_t const*>(a)[1], y = static_cast<uint32_t const*>(b)[1];
  return x < y ? 1 : (x > y ? -1 : 0);
}
int ByAgeAscending(void const* a, void const* b) {
  uint32_t const x = static_cast<AcTrkV1Object const*>(a)->age, y = static_cast<AcTrkV1Object const*>(b)->age;
  return x > y ? 1 : (x < y ? -1 : 0);
}

float ObjectIou(AcV1Object const& a, AcV1Object const& b) {
  return AcV1BoxIou(a.x, a.y, a.width, a.height, b.x, b.y, b.width, b.height);
}

// With maxMissed 2 the first miss keeps the track and the second drops it.
void Miss(AcTrkV1Object& t, uint32_t maxMissed) {
  ++t.missCount;
  t.status = t.missCount >= maxMissed ? kAcTrkDrop : kAcTrkKept;
}

// A new track of detection `d`; its template region was accepted before.
void Create(AcTrkV1Object& t, AcV1Object const& d, uint32_t& nextId, int32_t slot,
            AcTrkV1ObjectAssocParams const& params, float cropLimit) {
  // Leaves age, missCount and killThreshold at 0; the association raises the age to 1 before it
  // returns.
  std::memset(&t, 0, sizeof(t));
  t.object = d;
  t.object.id = nextId++;
  t.slot = slot;
  acTrkV1TemplateRegion(d.x, d.y, d.width, d.height, params, cropLimit, t.templateBox, t.contextRatio);
}

bool Accepts(AcV1Object const& d, AcTrkV1ObjectAssocParams const& params, float cropLimit) {
  float box[4], ratio;
  return acTrkV1TemplateRegion(d.x, d.y, d.width, d.height, params, cropLimit, box, ratio);
}

}  // namespace

// Picks the square around a box, with some context, from which the template is cropped. For a
// 40x20 box and a contextAmount of 0.5, m is 30 and the side is sqrt(70 * 50), about 59.2. Returns
// false, with the outputs untouched, when no acceptable square exists.
bool acTrkV1TemplateRegion(float x, float y, float w, float h, AcTrkV1ObjectAssocParams const& params,
                           float cropLimit, float templateBox[4], float& contextRatio) {
  float const cx = x + w / 2, cy = y + h / 2;
  // Besides the crop limit, the side may not exceed twice the centre's distance to the left or top
  // edge, so the square does not cross them.
  float const limit = std::fmin(cropLimit, 2.0f * std::fmin(cx, cy));
  if (params.minSizeRatio * std::fmin(w, h) > limit) return false;
  float m = params.contextAmount * (w + h);
  float side = std::sqrt((w + m) * (h + m));
  if (side > limit) {
    // Shrinks the context until the side equals the limit, by solving (w + m)(h + m) = limit^2 for
    // m. For the 40x20 box and a limit of 50, d is 10400 and m becomes about 21, giving a side of
    // 50.
    float const d = (w + h) * (w + h) - 4.0f * (w * h - limit * limit);
    if (d < -0.01f) return false;
    float const r = std::sqrt(std::fmax(d, 0.0f));
    float m2 = (r - (w + h)) / 2;
    if (!(m > m2)) m2 = (-(w + h) - r) / 2;
    if (w + m2 < 0.01f || h + m2 < 0.01f) return false;
    side = std::sqrt((w + m2) * (h + m2));
    m = m2;
  }
  // False only for NaN.
  if (!(side == side)) return false;
  templateBox[0] = std::fmax(0.0f, cx - side / 2);
  templateBox[1] = std::fmax(0.0f, cy - side / 2);
  templateBox[2] = side;
  templateBox[3] = side;
  contextRatio = m / (w + h);
  return true;
}

// Pairs tracks with detections by least total cost, then drops, creates and reorders tracks in
// place and returns the new count. preProcess relies on the resulting order to tell which tracks
// need a new template.
uint32_t acTrkV1ObjectAssocTrkDet(AcTrkV1Object* tracks, uint32_t trackCount, uint32_t capacity,
                                  AcV1Object const* detections, uint32_t detectionCount,
                                  AcTrkV1ObjectAssocParams const& params, float cropLimit, uint32_t& createdCount,
                                  uint32_t& matchedCount, uint32_t& nextId, uint8_t* work, uint32_t workSize) {
  createdCount = matchedCount = 0;
  uint32_t const n = capacity;
  if (!tracks || n == 0 || !work || workSize < AcTrkV1AssocWorkSize(n)) return trackCount;
  // More tracks or detections than the capacity do not fit the work area:
  // only the first `capacity` of each are taken.
  if (trackCount > n) trackCount = n;
  // A null list means the detector did not run; a list with no entries means it ran and found
  // nothing, which counts as a miss.
  bool const ran = detections != nullptr;
  if (!ran) detectionCount = 0;
  if (detectionCount > n) detectionCount = n;
  // The slot and visited flags below rely on starting at 0.
  std::memset(work, 0, AcTrkV1AssocWorkSize(n));
  AssocWork w(work, n);

  if (trackCount == 0) {
    uint32_t t = 0;
    for (uint32_t j = 0; j < detectionCount; ++j) {
      if (!Accepts(detections[j], params, cropLimit)) continue;
      Create(tracks[t], detections[j], nextId, static_cast<int32_t>(j), params, cropLimit);
      // This path returns before the common ageing step, so the age is set here.
      tracks[t++].age = 1;
    }
    createdCount = t;
    return t;
  }

  uint32_t newCount = 0;
  if (detectionCount == 0) {
    for (uint32_t i = 0; i < trackCount; ++i) {
      AcTrkV1Object& t = tracks[i];
      t.object.tracked = 1;
      if (ran) ++t.missCount;
      t.status = t.missCount >= params.maxMissed ? kAcTrkDrop : kAcTrkKept;
    }
  } else {
    // The solver gets a square matrix. Cells without a real pair cost 2, above the highest real
    // cost of 1. With 3 tracks and 2 detections, K is 3 and the track paired with the padded
    // column counts as missed.
    uint32_t const K = trackCount > detectionCount ? trackCount : detectionCount;
    for (uint32_t i = 0; i < K; ++i)
      for (uint32_t j = 0; j < K; ++j)
        w.cost[i * K + j] = (i < trackCount && j < detectionCount)
                                ? 1.0f - ObjectIou(tracks[i].object, detections[j])
                                : 2.0f;
    // The match test below reads this copy, so it does not depend on what the solver does to its
    // input.
    std::memcpy(w.copy, w.cost, sizeof(float) * K * K);
    fd::bmMunkres(w.cost, K, w.munkres, fd::BmMunkresWorkSize(K), w.assignment, K, nullptr);
    for (uint32_t i = 0; i < trackCount; ++i) {
      tracks[i].object.tracked = 1;
      tracks[i].status = kAcTrkCurrent;
    }
    for (uint32_t j = 0; j < K; ++j) {
      uint32_t const i = w.assignment[j];
      if (j >= detectionCount) {
        if (i < trackCount) Miss(tracks[i], params.maxMissed);
        continue;
      }
      AcV1Object const& d = detections[j];
      if (i >= trackCount) {
        if (Accepts(d, params, cropLimit)) w.newList[newCount++] = j;
        continue;
      }
      AcTrkV1Object& t = tracks[i];
      // The pairing's overlap against the least that matches, as the cost
      // it left (1 - IoU <= 1 - matchIou): an overlap of exactly matchIou
      // matches whatever the rounding of 1 - IoU.
      if (w.copy[i * K + j] <= 1.0f - params.matchIou) {
        t.missCount = 0;
        if (params.updateFromDetection) {
          uint32_t const id = t.object.id;
          float const ow = t.object.width, oh = t.object.height;
          t.object = d;
          t.object.id = id;
          // Blends the sizes but centres on the detection. An old width of 40, a new one of 60 and
          // a sizeBlend of 0.5 give 50, placed 5 to the right of the detection's left edge.
          t.object.width = params.sizeBlend * ow + (1.0f - params.sizeBlend) * d.width;
          t.object.height = params.sizeBlend * oh + (1.0f - params.sizeBlend) * d.height;
          t.object.x = d.x + d.width / 2 - t.object.width / 2;
          t.object.y = d.y + d.height / 2 - t.object.height / 2;
          t.object.tracked = 1;
        }
        if (!acTrkV1TemplateRegion(t.object.x, t.object.y, t.object.width, t.object.height, params, cropLimit,
                                   t.templateBox, t.contextRatio))
          t.status = kAcTrkDrop;
      } else {
        // The pair overlaps too little: the detection starts a track of its own and the old track
        // takes a miss.
        if (Accepts(d, params, cropLimit)) w.newList[newCount++] = j;
        Miss(t, params.maxMissed);
      }
    }
  }

  // Capacity: the oldest tracks kept without a detection give way first.
  uint32_t total = newCount;
  for (uint32_t i = 0; i < trackCount; ++i) total += tracks[i].status != kAcTrkDrop;
  if (total > n) {
    uint32_t pairCount = 0;
    for (uint32_t i = 0; i < trackCount; ++i) {
      if (tracks[i].status != kAcTrkKept) continue;
      w.pairs[2 * pairCount] = i;
      w.pairs[2 * pairCount + 1] = tracks[i].age;
      ++pairCount;
    }
    fd::bmHeapsort(w.pairs, pairCount, 8, ByAgeDescending);
    // Only tracks kept without a detection are given up. If that is not enough, the creation loop
    // below stops at the capacity.
    for (uint32_t k = 0; k < pairCount && total > n; ++k, --total) tracks[w.pairs[2 * k]].status = kAcTrkDrop;
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < trackCount; ++i) {
    if (tracks[i].status == kAcTrkDrop) continue;
    if (kept != i) tracks[kept] = tracks[i];
    ++kept;
  }
  // Surviving tracks keep their slots, and new ones take the lowest free slot.
  for (uint32_t i = 0; i < kept; ++i)
    if (tracks[i].slot >= 0 && static_cast<uint32_t>(tracks[i].slot) < n) w.used[tracks[i].slot] = 1;
  uint32_t count = kept, slot = 0;
  for (uint32_t k = 0; k < newCount && count < n; ++k) {
    while (slot < n && w.used[slot]) ++slot;
    Create(tracks[count++], detections[w.newList[k]], nextId, slot < n ? static_cast<int32_t>(slot) : -1, params,
           cropLimit);
    if (slot < n) w.used[slot] = 1;
  }
  createdCount = count - kept;

  // Order: created, then matched (when the detector ran), then the rest.
  uint32_t d = 0;
  for (uint32_t i = kept; i < count; ++i) w.permutation[d++] = i;
  if (ran && detectionCount > 0) {
    for (uint32_t i = 0; i < kept; ++i)
      if (tracks[i].missCount == 0) w.permutation[d++] = i, ++matchedCount;
    for (uint32_t i = 0; i < kept; ++i)
      if (tracks[i].missCount != 0) w.permutation[d++] = i;
  } else {
    for (uint32_t i = 0; i < kept; ++i) w.permutation[d++] = i;
  }
  // Applies the permutation in place, cycle by cycle, with one spare copy. Tracks A, B and a
  // created C with permutation {2, 0, 1} become C, A, B: position 0 takes C, position 2 takes B,
  // and position 1 takes the saved A.
  for (uint32_t start = 0; start < count; ++start) {
    if (w.visited[start]) continue;
    AcTrkV1Object const first = tracks[start];
    uint32_t cur = start;
    for (;;) {
      w.visited[cur] = 1;
      uint32_t const src = w.permutation[cur];
      if (src == start) {
        tracks[cur] = first;
        break;
      }
      tracks[cur] = tracks[src];
      cur = src;
    }
  }
  // A track created in this call ends at age 1, which postProcess uses to recognise newborn
  // tracks.
  for (uint32_t i = 0; i < count; ++i) ++tracks[i].age;
  return count;
}

// Shifts the map so its minimum is 0, scales it to a sum of 1, and blends in the window by weight.
// A flat map is not divided; it stays 0 and the window alone decides the peak.
void acTrkV1ScoreNormalizeApplyPenalty(BmBuffer& map, BmBuffer const& window, int shiftX, int shiftY, float weight) {
  uint32_t const rows = map.rows, cols = map.cols;
  if (rows == 0 || cols == 0) return;
  float lo = map.Row(0)[0];
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) lo = std::fmin(lo, map.Row(r)[c]);
  float sum = 0.0f;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) sum += (map.Row(r)[c] -= lo);
  if (sum > 1e-7f)
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c) map.Row(r)[c] /= sum;
  auto clamp = [](int v, uint32_t n) { return v < 0 ? 0u : (static_cast<uint32_t>(v) >= n ? n - 1 : static_cast<uint32_t>(v)); };
  for (uint32_t r = 0; r < rows; ++r) {
    // A shift of -6 makes row 5 read window row 11. Past the edge, the outermost row or column
    // repeats.
    float const* win = window.Row(clamp(static_cast<int>(r) - shiftY, rows));
    for (uint32_t c = 0; c < cols; ++c)
      map.Row(r)[c] = (1.0f - weight) * map.Row(r)[c] + weight * win[clamp(static_cast<int>(c) - shiftX, cols)];
  }
}

// Derives the score below which a track is later dropped. From the 3x3 cells around the peak,
// sorted upwards, it averages the second to fifth lowest and returns at least 0.56 of the peak: a
// mean of 0.005 with a peak of 0.010 gives 0.0056. Cells outside the map repeat the edge.
float acTrkV1ScoreKillThreshold(BmBuffer& map, float* scratch, uint32_t, float peakValue, uint32_t peakCol,
                                uint32_t peakRow) {
  auto clamp = [](int64_t v, uint32_t n) { return v < 0 ? 0u : (v >= n ? n - 1 : static_cast<uint32_t>(v)); };
  uint32_t k = 0;
  for (int64_t r = int64_t{peakRow} - 1; r <= int64_t{peakRow} + 1; ++r)
    for (int64_t c = int64_t{peakCol} - 1; c <= int64_t{peakCol} + 1; ++c)
      scratch[k++] = map.Row(clamp(r, map.rows))[clamp(c, map.cols)];
  fd::bmHeapsort(scratch, 9, sizeof(float), [](void const* a, void const* b) {
    float const x = *static_cast<float const*>(a), y = *static_cast<float const*>(b);
    return x > y ? 1 : (x < y ? -1 : 0);
  });
  float const mean = (scratch[1] + scratch[2] + scratch[3] + scratch[4]) / 4.0f;
  return std::fmax(mean, 0.56f * peakValue);
}

// On equal values the first in row order wins. The row is returned relative to rowBegin, and an
// empty range gives 0 for the outputs.
void AcTrkV1MapPeak(BmBuffer const& map, uint32_t rowBegin, uint32_t rowEnd, uint32_t& row, uint32_t& col,
                    float& value) {
  row = col = 0;
  value = 0.0f;
  bool first = true;
  for (uint32_t r = rowBegin; r < rowEnd && r < map.rows; ++r)
    for (uint32_t c = 0; c < map.cols; ++c) {
      float const v = map.Row(r)[c];
      if (first || v > value) row = r - rowBegin, col = c, value = v, first = false;
    }
}

// Picks the best scale, eases the size towards it, and converts the peak's offset from the map
// centre into frame pixels.
void acTrkV1PositionUpdate(float cx, float cy, float w, float h, float padLeft, float padTop,
                           AcTrkV1PositionUpdateParams const& params, BmBuffer& upsampled, float& x1, float& y1,
                           float& x2, float& y2, float& spare, float& searchWidth) {
  uint32_t const scales = params.numScales == 0 ? 1 : (params.numScales > 3 ? 3 : params.numScales);
  uint32_t begin = 0, end = upsampled.rows;
  float m = params.scaleFactor[0];
  if (scales > 1) {
    uint32_t const part = upsampled.rows / scales, middle = (scales - 1) / 2;
    float best = 0.0f;
    bool first = true;
    for (uint32_t k = 0; k < scales; ++k) {
      // Scales other than the middle one are weighted by scalePenalty, so with a penalty below 1 a
      // change of size must score clearly better to win.
      float const f = k == middle ? 1.0f : params.scalePenalty;
      for (uint32_t r = k * part; r < (k + 1) * part; ++r)
        for (uint32_t c = 0; c < upsampled.cols; ++c) {
          float const v = f * upsampled.Row(r)[c];
          if (first || v > best) best = v, begin = k * part, end = (k + 1) * part, m = params.scaleFactor[k],
                                 first = false;
        }
    }
  }
  float const lr = params.sizeLearningRate;
  float const nw = (1.0f - lr) * w + lr * w * m, nh = (1.0f - lr) * h + lr * h * m;
  // Updated before the position is computed, so the offsets below use the new width.
  searchWidth = (1.0f - lr) * searchWidth + lr * searchWidth * m;
  spare = (1.0f - lr) * spare + lr * spare * m;
  uint32_t row, col;
  float peak;
  AcTrkV1MapPeak(upsampled, begin, end, row, col, peak);
  // The centre of a map 89 cells wide is 44. With one search pixel per cell, a search width of 100
  // and a searchSize of 128, a peak at column 48 moves the box by 100 * 4 / 128 = 3.125. The pad
  // is added because the crop was pushed inward by that much.
  float const c0 = static_cast<float>(upsampled.cols - 1) / 2.0f;
  float const unit = static_cast<float>(params.responseStride) / static_cast<float>(params.responseUpsample);
  float const size = static_cast<float>(params.searchSize);
  x1 = searchWidth * ((static_cast<float>(col) - c0) * unit) / size + padLeft + cx - nw / 2;
  y1 = searchWidth * ((static_cast<float>(row) - c0) * unit) / size + padTop + cy - nh / 2;
  x2 = x1 + nw;
  y2 = y1 + nh;
}

// Sorts the tracks from youngest to oldest, then removes later ones that overlap an earlier one
// too much, so the younger track survives. The caller's order is lost.
uint32_t acTrkV1ObjectRemoveOldOverlapObjects(AcTrkV1Object* tracks, uint32_t count, float threshold) {
  fd::bmHeapsort(tracks, count, sizeof(AcTrkV1Object), ByAgeAscending);
  for (uint32_t i = 0; i < count; ++i) {
    AcV1Object const& a = tracks[i].object;
    uint32_t out = i + 1;
    for (uint32_t j = i + 1; j < count; ++j) {
      AcV1Object const& b = tracks[j].object;
      bool remove = false;
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) {
        float const iw = std::fmin(a.x + a.width, b.x + b.width) - std::fmax(a.x, b.x);
        float const ih = std::fmin(a.y + a.height, b.y + b.height) - std::fmax(a.y, b.y);
        float const smaller = std::fmin(a.width * a.height, b.width * b.height);
        // Measured against the smaller box, not the union: a 10x10 box inside a 40x40 one scores
        // 1. The floor avoids a division by 0 for empty boxes.
        remove = iw * ih / std::fmax(1e-5f, smaller) > threshold;
      }
      if (remove) continue;
      if (out != j) tracks[out] = tracks[j];
      ++out;
    }
    count = out;
  }
  return count;
}

}  // namespace zeraz
