/*
 * Turns a frame's 16 by 16 luma tiles, its luma histogram and the face rectangles into a metered
 * brightness and a target for it. A weight map gives the subject's luma, a trimmed mean the
 * scene's, and the histogram bends the base target; AESubjectFrame then blends subject and scene
 * into both results. AEStageCorrection follows it, because it raises the blended brightness and
 * takes the subject luma just stored in the history. No state lives here: the history, the stage
 * counters and the smoothed key ratio belong to the caller and carry over between frames.
 */
#include "camera/ae_face.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t kLux[3] = {15, 30, 60}, kTarget[3] = {92, 140, 184};

// A float tile position as an integer; far-off or non-finite positions
// (host-given rectangles) saturate instead of overflowing.
int ToInt(float v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(v, -1.0e6f, 1.0e6f));
}

}  // namespace

uint32_t isqrt(uint32_t v) {
  uint32_t lo = 0, hi = 65536;
  while (lo + 1 < hi) {
    uint32_t const mid = (lo + hi) / 2;
    if (uint64_t{mid} * mid > v)
      hi = mid;
    else
      lo = mid;
  }
  return lo;
}

void AEFdLuxTargets(uint16_t v, uint32_t* base, uint32_t* face) {
  uint32_t b = kTarget[2];
  if (v <= kLux[0]) {
    b = kTarget[0];
  } else if (v < kLux[2]) {
    for (unsigned i = 1; i < 3; ++i)
      if (kLux[i] >= v) {
        // Linear between neighbours in 8.8 fixed point: lux 45 gives step 128 and a base of 140 +
        // 22 = 162. The face target is 1.75 times the base up to 225, so lux 15 gives 161 and lux
        // 45 already 225.
        int32_t const step = ((v - kLux[i - 1]) << 8) / (kLux[i] - kLux[i - 1]);
        b = static_cast<uint32_t>(kTarget[i - 1] + (((kTarget[i] - kTarget[i - 1]) * step) >> 8));
        break;
      }
  }
  *base = b;
  *face = v < kLux[2] ? static_cast<uint32_t>(std::min(225.0f, static_cast<float>(b + ((192 * b) >> 8)))) : 225;
}

// Sorts the tiles by luma and drops whole tiles at both ends. The clips count in 1/1024 of a full
// weight of 16384, so lowClip 51 drops tiles while the running weight is below 816; the tile that
// reaches 816 is kept.
uint32_t AETrimmedSceneMean(uint32_t const (*luma)[32], uint32_t const (*weights)[32], int lowClip, int highClip,
                            bool flashSequence, uint32_t* dark, uint32_t* bright) {
  uint64_t keys[256];
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned c = 0; c < 16; ++c) {
      uint32_t const l = luma[r][c];
      uint32_t w = weights[r][c] & 0xFFFF;
      // Highlights gain weight during a flash sequence, from 1 times at 650 to 2.5 times at 1024:
      // weight 64 at luma 837 becomes 112. The cut at the bright end is off then.
      if (flashSequence && l > 650)
        w = static_cast<uint32_t>(static_cast<int64_t>(((static_cast<float>(l) - 650) / 374 * 1.5f + 1) * w)) & 0xFFFF;
      // Luma sits above the 16 weight bits, so plain integer order sorts by luma and moves each
      // weight with its tile.
      keys[16 * r + c] = (uint64_t{l} << 16) + w;
    }
  // Shell sort with the gaps 112, 48, 21, 7, 3, 1.
  for (unsigned gap : {112u, 48u, 21u, 7u, 3u, 1u})
    for (unsigned i = gap; i < 256; ++i) {
      uint64_t const k = keys[i];
      unsigned j = i;
      for (; j >= gap && keys[j - gap] > k; j -= gap) keys[j] = keys[j - gap];
      keys[j] = k;
    }
  uint64_t sum = 0, total = 0, running = 0;
  uint32_t nDark = 0, nBright = 0;
  for (uint64_t const k : keys) {
    uint64_t const w = k & 0xFFFF, l = k >> 16;
    running += w;
    if (running < static_cast<uint64_t>(std::max(lowClip, 0)) * 16) {
      ++nDark;
    } else if (!flashSequence && running > static_cast<uint64_t>(16384 - std::max(highClip, 0) * 16)) {
      ++nBright;
    } else {
      sum += w * l, total += w;
    }
  }
  if (dark) *dark = nDark;
  if (bright) *bright = nBright;
  return total < 1 ? 0 : static_cast<uint32_t>(sum / total);
}

// Scales the window to 4096 units a side, 256 per tile, so a tile wholly under one face gets 256,
// a half-covered one 128, and a face filling the window a sum of 65536. Overlapping faces add up,
// and parts outside the window drop out.
uint32_t AEFaceWeightMap(sCIspFDRect const* faces, int count, int X, int Y, int W, int H, uint16_t (*map)[16]) {
  std::memset(map, 0, sizeof(uint16_t) * 256);
  if (!faces || count < 1 || W <= 0 || H <= 0) return 0;
  for (int f = 0; f < std::min(count, 10); ++f) {
    sCIspFDRect const& r = faces[f];
    int64_t const dx = int64_t{r.x} - X, dy = int64_t{r.y} - Y;
    int64_t const left = std::max<int64_t>(dx, 0) * 4096 / W, top = std::max<int64_t>(dy, 0) * 4096 / H;
    int64_t const right = (dx + r.width) * 4096 / W, bottom = (dy + r.height) * 4096 / H;
    for (int row = 0; row < 16; ++row)
      for (int col = 0; col < 16; ++col) {
        int64_t const ow = std::min<int64_t>(right, 256 * col + 256) - std::max<int64_t>(left, 256 * col);
        int64_t const oh = std::min<int64_t>(bottom, 256 * row + 256) - std::max<int64_t>(top, 256 * row);
        if (ow > 0 && oh > 0)
          map[row][col] = static_cast<uint16_t>(std::min<int64_t>(map[row][col] + ((oh * ow) >> 8), 0xFFFF));
      }
  }
  uint32_t sum = 0;
  for (int row = 0; row < 16; ++row)
    for (int col = 0; col < 16; ++col) sum += map[row][col];
  return sum;
}

bool estimateCorefaceAve(uint32_t const (*tiles)[32], int cols, int rows, floatRectangle const* rects, int n,
                         int* avg) {
  uint64_t sum = 0;
  uint32_t tilesSummed = 0;
  cols = std::min(cols, 32), rows = std::min(rows, 16);
  for (int i = 0; rects && i < n; ++i) {
    floatRectangle const& q = rects[i];
    int const top = ToInt(q.y * rows), left = ToInt(q.x * cols);
    // The last row, inclusive. For y 0.25 and height 0.5 on 16 rows, top is 4 and bottom 12; dy is
    // then 2 and rows 6 to 10 are averaged. A span below 4 is not inset.
    int const bottom = rows - std::max(ToInt((1 - (q.y + q.height)) * rows), 1);
    int const right = cols - std::max(ToInt((1 - (q.x + q.width)) * cols), 1);
    int const dy = bottom - top >= 4 ? (bottom - top) / 4 : 0, dx = right - left >= 4 ? (right - left) / 4 : 0;
    for (int r = std::max(top + dy, 0); r <= bottom - dy && r < rows; ++r)
      for (int c = std::max(left + dx, 0); c <= right - dx && c < cols; ++c) sum += tiles[r][c], ++tilesSummed;
  }
  if (!tilesSummed) {
    *avg = 0;
    return false;
  }
  *avg = static_cast<int>(sum / tilesSummed);
  return true;
}

int calculateStageAverage(uint32_t const (*tiles)[32]) {
  uint64_t colSum[16] = {};
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) colSum[c] += tiles[r][c];
  auto best = [](uint64_t const* v) {
    int start = 0;
    uint64_t top = 0;
    for (int s = 0; s <= 8; ++s) {
      uint64_t w = 0;
      for (int k = 0; k < 8; ++k) w += v[s + k];
      if (s == 0 || w > top) top = w, start = s;
    }
    return start;
  };
  // Columns are chosen first and rows then within them, so this is no search of all 8 by 8 blocks.
  // On a tie the first start stays.
  int const c0 = best(colSum);
  uint64_t rowSum[16] = {};
  for (int r = 0; r < 16; ++r)
    for (int c = c0; c < c0 + 8; ++c) rowSum[r] += tiles[r][c];
  int const r0 = best(rowSum);
  uint64_t total = 0;
  for (int r = r0; r < r0 + 8; ++r) total += rowSum[r];
  return static_cast<int>(total / 64);
}

void AESubjectFrame(sCAESubjectHistory* s, sCAEFDExposureParameters const& p, bool hasSubject, uint32_t L,
                    uint32_t wc, uint32_t M, uint32_t T, uint32_t F, bool converging, bool flash, bool reset,
                    uint32_t* metered, uint32_t* target, uint32_t* weightUsed) {
  if (reset) {
    s->subjectState = s->subjectWeight = 0;
    s->prevSubjectLuma = 0, s->frameCount = s->framesWithSubject = s->framesWithoutSubject = 0;
    s->prevSceneMean = s->prevMeteredBrightness = 1;
  } else {
    ++s->frameCount;
  }
  uint32_t Lu = 0;
  auto carried = [&] {
    return s->prevSceneMean ? static_cast<uint32_t>(static_cast<float>(M) / static_cast<float>(s->prevSceneMean) *
                                                    static_cast<float>(s->prevSubjectLuma))
                            : 0;
  };
  if (hasSubject) {
    // State 0 is no subject, 1 a new one, 2 a continuing one, 3 a settled one, 4 one just lost and
    // 5 one fading out. A subject back from 4 or 5 starts at 1 but keeps its remaining weight.
    s->subjectState = s->subjectState == 0 || s->subjectState >= 4 ? 1 : s->subjectState == 1 ? 2 : s->subjectState;
    s->subjectWeight = static_cast<uint16_t>((7 * wc + 9u * s->subjectWeight + 7) >> 4);
    s->framesWithoutSubject = 0, ++s->framesWithSubject;
    Lu = L;
  } else {
    if (s->subjectState != 0) {
      s->subjectState = s->subjectState == 4 || s->subjectState == 5 ? 5 : 4;
      Lu = carried();
    }
    s->framesWithSubject = 0, ++s->framesWithoutSubject;
    if (s->subjectWeight) {
      // With wc 0, weight 21 goes to 20 and 20 to 0. Rounding alone would stop the fade at 7, and
      // state 5 would then never return to 0.
      uint32_t const v = 15u * s->subjectWeight + wc + 7;
      s->subjectWeight = static_cast<uint16_t>(v < 320 ? 0 : v >> 4);
    }
    if (s->subjectState == 5 && s->subjectWeight == 0) s->subjectState = 0;
  }
  // A subject brighter than the scene and near the face target weighs
  // more, and its target comes down a little (at most a ninth of it).
  uint32_t Wt = s->subjectWeight, Fu = F;
  if (Wt != 0 && 1.2 * M < Lu && Lu > 0.9 * F && F > 0) {
    float const g = std::min((static_cast<float>(Lu) - 0.9f * static_cast<float>(F)) / static_cast<float>(F), 0.2f);
    Wt = static_cast<uint32_t>((1 + g) * static_cast<float>(Wt));
    int const ninth = static_cast<int>(static_cast<double>(F) * 0.11111111111);
    Fu = static_cast<uint32_t>(std::max(0.0f, static_cast<float>(F) - g * static_cast<float>(ninth) / 0.2f));
  }
  uint32_t const wu = std::min<uint32_t>(Wt, static_cast<uint32_t>(std::max<int16_t>(p.maxSubjectWeight, 0)));
  if (weightUsed) *weightUsed = wu;
  uint32_t m = (wu * Lu + (1024 - wu) * M) >> 10;
  *target = (wu * Fu + (1024 - wu) * T) >> 10;
  bool const stable = s->subjectState == 3 || s->subjectState == 5 || (s->subjectState == 2 && s->framesWithSubject >= 24);
  if (!converging && !reset && s->prevMeteredBrightness > 10 && s->prevSceneMean > 10 && stable) {
    if (s->subjectState == 2) s->subjectState = 3;
    if (!flash) {
      // A settled subject lets the brightness move only with the scene: after 200, with the scene
      // going from 100 to 110, predicted is 220 and m is held to 214..225.
      uint32_t const predicted = static_cast<uint32_t>(uint64_t{s->prevMeteredBrightness} * M / s->prevSceneMean);
      m = std::clamp(m, static_cast<uint32_t>(predicted * 0.974999999627471),
                     static_cast<uint32_t>(predicted * 1.025000000372529));
    }
  }
  s->prevSubjectLuma = Lu, s->prevSceneMean = M, s->prevMeteredBrightness = m;
  *metered = m;
}

uint32_t AEKeyTarget(uint32_t const* hist, uint16_t lux, sCAEFDExposureParameters const& p, uint32_t base,
                     uint32_t previous, int32_t* smoothed, int32_t* bins) {
  uint64_t N = 0;
  if (hist)
    for (unsigned i = 0; i < 256; ++i) N += hist[i];
  if (!hist || N == 0) return previous;
  // Percentiles and their ratio.
  auto percentile = [&](int16_t pct) {
    uint64_t const need = (N * static_cast<uint64_t>(std::max<int16_t>(pct, 0))) >> 10;
    uint64_t cum = 0;
    for (int i = 0; i < 256; ++i) {
      cum += hist[i];
      if (cum >= need) return i;
    }
    return -1;
  };
  int const low = percentile(p.lowPercentile), mid = percentile(p.midPercentile), high = percentile(p.highPercentile);
  if (bins) bins[0] = low, bins[1] = mid, bins[2] = high;
  int32_t const ratio = low + high ? (mid << 11) / (low + high) : 0;
  // The key ratio of the cubic re-binning under a power law that flattens
  // with the light.
  double const t = std::min(std::log2(static_cast<double>(lux) + 1) / 9, 1.0);
  double const e = 1 / (3 * t + 1);
  int64_t const minCount = static_cast<int64_t>(static_cast<double>(N) * 0.0005);
  double A = 0, B = 0, C = 0, D = 0;
  float edge = 0;
  for (int i = 0; i < 256; ++i) {
    // Bin i starts at i^3 / 65536, so the 256 new bins span the 256 source bins and bin 128 starts
    // at 32. A source bin across an edge is split by overlap.
    float const next = std::min(256.0f, edge + static_cast<float>(3 * i * i + 3 * i + 1) / 65536.0f);
    double mass = 0;
    for (int j = static_cast<int>(edge); j < 256 && j < next; ++j) {
      double const overlap = std::min<double>(next, j + 1) - std::max<double>(edge, j);
      if (overlap > 0) mass += overlap * hist[j];
    }
    edge = next;
    int64_t const count = static_cast<int64_t>(mass);
    if (count < minCount || count <= 0) continue;
    A += static_cast<double>(i) * static_cast<double>(count), B += static_cast<double>(count);
    int64_t const c2 = static_cast<int64_t>(std::pow(static_cast<double>(count), e));
    C += static_cast<double>(i) * static_cast<double>(c2), D += static_cast<double>(c2);
  }
  // m1 is the plain mean bin, m2 the mean after counts are raised to e, which evens out large and
  // small areas. At lux 0 e is 1 and key 1024; from lux 511 on e is 1/4.
  int64_t const m1 = std::max<int64_t>(B > 0 ? static_cast<int64_t>(A / B + 0.5) : 0, 1);
  int64_t const m2 = std::max<int64_t>(D > 0 ? static_cast<int64_t>(C / D + 0.5) : 0, 1);
  int64_t key = static_cast<int64_t>(static_cast<double>(m1) / static_cast<double>(m2) * 1024);
  int32_t const s = (ratio + 7 * *smoothed) / 8;
  *smoothed = s;
  if (s > key) key += (s - key) / 4;
  key = std::clamp<int64_t>(key, p.minKeyRatio, std::max<int64_t>(p.minKeyRatio, p.maxKeyRatio));
  int64_t const gain = key <= 1024 ? p.lowKeyGain : p.highKeyGain;
  // This is base * (1 + gain * (key - 1024) / 2^20): key 1280, gain 512 and base 184 give 207.
  int64_t T = ((key * gain - gain * 1024 + (int64_t{1} << 20)) * static_cast<int64_t>(base)) >> 20;
  if (key > 1024) {
    // Pixels in the top bin beyond 5% pull the target back to the base: 10% gives clip 51 and k
    // 204, a fifth of the way; at about 30% the base is reached.
    int64_t const clip = static_cast<int64_t>(static_cast<double>(hist[255]) * 1024 / static_cast<double>(N) - 51.2);
    if (clip >= 1) {
      int64_t const k = std::min<int64_t>(4 * clip, 1024);
      T = ((1024 - k) * T + k * static_cast<int64_t>(base)) >> 10;
    }
  }
  return static_cast<uint32_t>(std::max<int64_t>(T, 0));
}

void AEStageCorrection(sCAEStageState* st, uint32_t const (*tiles)[32], bool valid, bool strong, uint16_t lux,
                       uint32_t Lu, uint32_t* metered) {
  if (!st || !metered || !valid || !(st->active == 1 || strong)) return;
  int weight = st->weight, count = st->count;
  // Four strong frames in a row from rest start the correction, and the 32nd step brings weight to
  // 1024. The fade waits until count is down to 2 and takes 4 a frame, so a full weight needs more
  // than 256 frames.
  if (strong) {
    count = std::min(count + 1, 8);
    if (count >= 4) weight = std::min(weight + 32, 1024), st->active = 1;
  } else {
    count = std::max(count - 1, 0);
    if (count <= 2) {
      weight -= 4;
      if (weight < 0) weight = 0, st->active = 0;
    }
  }
  st->average = 0;
  if (weight >= 1 && tiles) {
    int avg = calculateStageAverage(tiles);
    st->average = avg;
    double const frac = (16 - std::log2(static_cast<double>(lux) + 1)) / 16;
    double const f = frac >= 0 ? 1 + frac : 1;
    int const byMetered = static_cast<int>(f * *metered);
    // The pull stops at f times the larger of metered and subject luma. At lux 255 f is 1.5, so
    // metered 200, Lu 180, a block of 600 and weight 512 give avg 300 and a result of 250.
    int const lim = f * Lu > byMetered ? static_cast<int>(f * Lu) : byMetered;
    if (static_cast<int64_t>(*metered) < avg) {
      avg = std::min(avg, lim);
      st->average = avg;
      *metered = static_cast<uint32_t>((static_cast<int64_t>(avg) * weight + int64_t{1024 - weight} * *metered) >> 10);
    }
  }
  st->weight = weight, st->count = count;
}

sCAEStageClass AEStageClass(bool answered, float stage, bool enabled, unsigned camera, bool engaged) {
  sCAEStageClass c;
  if (!answered || !enabled || camera >= 2) return c;
  c.valid = true;
  // A score of 0.1 keeps a running correction going but does not start one.
  c.strong = stage > 0.172f || (stage > 0.055f && engaged);
  return c;
}
