/*
 * Derives global motion vectors and weighted-prediction parameters from hardware statistics. For
 * motion, load_parameters unpacks the result words, get_global_mv_params chooses a vector, and
 * program_async_gmv_params writes it to the search registers. For weights, derive_async_wp_params
 * must first fill the statistics of the current and reference pictures; computeWeights compares
 * them, and finalizeWeightsSEs turns the table into the deltas to be coded. The caller owns all
 * the state, and the weight functions check their limits before writing.
 */
#include "videoencoder/global_motion.h"

#include "soc/access.h"

namespace davev_common {
namespace {

// Flipping the sign bit and subtracting its weight extends the sign: for 7 bits, 0x7F becomes 63 -
// 64 = -1. Bits above the field are ignored.
int32_t SignExtend(uint32_t v, uint32_t bits) {
  const uint32_t m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return int32_t(v ^ m) - int32_t(m);
}

int Abs(int v) { return v < 0 ? -v : v; }
double AbsD(double v) { return v < 0 ? -v : v; }

// -L below -L, else L above L, else v: a negative limit gives -L for
// values below 1 and L for the others.
int ClampLimit(int v, int L) {
  if (v < -L) return -L;
  if (v > L) return L;
  return v;
}

int ClampRange(int v, int lo, int hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

struct RangeRow {
  int lv, lh, ov, oh;
};
constexpr RangeRow kRanges[8] = {{5, 11, 96, 192}, {3, 7, 64, 128}, {1, 3, 32, 64},   {3, 9, 64, 160},
                                 {-1, -1, 0, 0},   {-1, -1, 0, 0},  {-1, -1, 0, 0},   {5, 11, 96, 192}};

constexpr uint64_t kControlRegs[6] = {0x11E000C, 0x11E400C, 0x11E800C, 0x111000C, 0x119000C, 0x117000C};

}  // namespace

void load_parameters(globalMotionDetector* d, const uint32_t w[11]) {
  d->sumX = SignExtend(w[0], 21);
  d->sumY = SignExtend(w[1], 20);
  d->blocks = w[2] & 0x3FFF;
  for (int i = 0; i < 8; ++i) {
    d->candidates[i].x = int16_t(SignExtend(w[3 + i], 7));
    d->candidates[i].y = int16_t(SignExtend(w[3 + i] >> 8, 6));
    d->candidates[i].blocks = (w[3 + i] >> 16) & 0x3FFF;
  }
}

// Keeps the leading candidate only if enough blocks support it, otherwise uses a zero vector, then
// splits it into a coarse and a fine part. Candidates 1 to 4 add their blocks when both components
// lie within 1 of the leader.
void get_global_mv_params(globalMotionDetector* d) {
  int cx = d->candidates[0].x, cy = d->candidates[0].y;
  uint64_t s = d->candidates[0].blocks;
  for (int i = 1; i <= 4; ++i)
    if (Abs(cx - d->candidates[i].x) < 2 && Abs(cy - d->candidates[i].y) < 2) s += d->candidates[i].blocks;
  const int64_t rows = d->height / 32, cols = d->width / 32;
  const int64_t B = rows * cols;
  const int64_t ax = B ? d->sumX / B : 0, ay = B ? d->sumY / B : 0;
  // Reduces the block total by the columns and rows that the average motion moves across the
  // border. At 1920x1080 there are 33 x 60 = 1980 blocks; an average x of 8 removes 2 x 33,
  // leaving 1914.
  const int64_t E = B - ((Abs(int(ax)) >> 2) * rows + (Abs(int(ay)) >> 2) * cols);
  const bool agrees = Abs(int(cx - ax)) < 2 && Abs(int(cy - ay)) < 2;
  // Support of 35% is enough when the candidate agrees with the average motion; without that it
  // takes 50%. For 1914 blocks these are 669 and 957.
  const int64_t need35 = int64_t(0.35 * double(E)), need50 = int64_t(0.5 * double(E));
  if (!(agrees && int64_t(s) >= need35) && int64_t(s) < need50) cx = cy = 0;
  const RangeRow r = (d->range >= 0 && d->range < 8) ? kRanges[d->range] : RangeRow{-1, -1, 0, 0};
  // Adding 2 before the shift rounds to the nearest multiple of four: a cx of 10 gives a coarse
  // value of 3.
  const int gv = ClampLimit((cy + 2) >> 2, r.lv), gh = ClampLimit((cx + 2) >> 2, r.lh);
  d->coarseY = int16_t(gv);
  d->coarseX = int16_t(gh);
  // The fine vector is held within a window around the coarse position. For range 0 and cx = 10,
  // the window is -130 to 226 and the value 80 passes unchanged.
  d->fineY = int16_t(ClampRange(cy * 8, 16 * gv - r.ov + 11, 16 * gv + r.ov - 10));
  d->fineX = int16_t(ClampRange(cx * 8, 16 * gh - r.oh + 14, 16 * gh + r.oh - 14));
}

void program_async_gmv_params(uint64_t window, const globalMotionDetector lists[2], const uint32_t request[2],
                              bool secondInstance) {
  for (uint32_t L = 0; L < 2; ++L) {
    // Bit 31 of a request word selects its list; a list without it keeps its registers as they
    // are.
    if (!(request[L] & 0x80000000u)) continue;
    const globalMotionDetector& d = lists[L];
    // The masks cut negative values to two's complement fields, so a coarse x of -1 is sent as
    // 0x1F and does not spill into the neighbouring bits.
    const uint32_t control = 0xC0000000u | L | (uint32_t(d.coarseY) & 0xF) << 25 | (uint32_t(d.coarseX) & 0x1F) << 20;
    for (uint64_t reg : kControlRegs) soc::Write32(window + reg + 4 * L, control);
    if (secondInstance) soc::Write32(window + 0x11F000C + 4 * L, control);
    const uint32_t vector = (uint32_t(d.fineX) & 0x1FF) | (uint32_t(d.fineY) & 0xFF) << 11;
    soc::Write32(window + (L ? 0x11904DC : 0x11903DC), vector);
    soc::Write32(window + 0x11E4118 + 4 * L, vector);
    if (secondInstance) soc::Write32(window + 0x11F4118 + 4 * L, vector);
  }
}

bool derive_async_wp_params(WpPictureStats stats[kWpPictures], uint32_t pictureIndex, uint32_t bitDepth,
                            const uint32_t hw[256]) {
  if (pictureIndex >= kWpPictures || !hw) return false;
  WpPictureStats& p = stats[pictureIndex];
  for (uint32_t& b : p.histogram) b = 0;
  double N = 0, S = 0;
  if (bitDepth == 8) {
    for (uint32_t i = 0; i < 256; ++i) {
      p.histogram[i] = hw[i] & 0xFFFFF;
      N += p.histogram[i];
      S += double(i) * p.histogram[i];
    }
  } else if (bitDepth == 10) {
    // Each hardware bin covers four 10-bit values and its whole count goes to each of them. The
    // mean is unaffected because N grows by the same factor: a single filled bin 100 gives 401.5.
    for (uint32_t i = 0; i < 256; ++i)
      for (uint32_t k = 0; k < 4; ++k) {
        p.histogram[4 * i + k] = hw[i] & 0xFFFFF;
        N += p.histogram[4 * i + k];
        S += double(4 * i + k) * p.histogram[4 * i + k];
      }
  }
  // An empty histogram (or another bit depth) gives mean and deviation 0.
  p.mean = N > 0 ? S / N : 0.0;
  double dev = 0, count = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    dev += AbsD(double(i) - p.mean) * p.histogram[i];
    count += p.histogram[i];
  }
  p.deviation = count > 0 ? dev / count : 0.0;
  return true;
}

bool initWeights(KODO_PRED_WEIGHT_TABLE* t, int n0, int n1) {
  if (!t || n0 >= int(kWpEntries) || n1 >= int(kWpEntries) || t->lumaLog2Denom > 7 || t->chromaLog2Denom > 7)
    return false;
  // The neutral weight is 1 << denominator, but 128 does not fit in an int8_t, so a denominator of
  // 7 stores 127. The flags stay 0, marking the entry as unweighted.
  const int luma = (1 << t->lumaLog2Denom) < 127 ? (1 << t->lumaLog2Denom) : 127;
  const int chroma = (1 << t->chromaLog2Denom) < 127 ? (1 << t->chromaLog2Denom) : 127;
  for (int list = 0; list < 2; ++list)
    for (int k = 0; k <= (list ? n1 : n0); ++k) {
      KODO_PRED_WEIGHT_TABLE::Entry& e = t->entries[k];
      e.lumaWeight[list] = int8_t(luma);
      e.chromaWeight[list][0] = e.chromaWeight[list][1] = int8_t(chroma);
      e.lumaOffset[list] = 0;
      e.chromaOffset[list][0] = e.chromaOffset[list][1] = 0;
      e.lumaFlag[list] = e.chromaFlag[list] = 0;
    }
  return true;
}

namespace {

void OneWeight(const WpPictureStats& c, const WpPictureStats& r, int D, bool by4, int* wOut, int* oOut) {
  const int one = 1 << D;
  int w = one, o = 0;
  if (r.deviation > 0) {
    // The weight is the ratio of the deviations: at D = 6, 10 against 8 gives 80. With means of
    // 100 and 70 the offset is then 100 - 87.5 + 0.5 = 13.
    w = r.deviation < 1.0 ? one : int(c.deviation * one / r.deviation + 0.5);
    w = ClampRange(w, 0, 127);
    if (one >= 17) {
      // Raises a small nonzero weight to one sixteenth of the neutral weight; zero stays zero.
      if (D == 7 && w >= 1 && w <= 7) w = 8;
      if (D == 6 && w >= 1 && w <= 3) w = 4;
      if (D == 5 && w == 1) w = 2;
    }
    o = int(c.mean - r.mean * w / one + 0.5);
  } else {
    o = int(c.mean - r.mean + 0.5);
  }
  if (by4) o &= ~3;  // down to a multiple of 4
  // The offset is stored in a byte (divided by 4 under the rule): one beyond
  // it is held at its end, and the trial weighs the offset that is coded.
  o = by4 ? ClampRange(o, -512, 508) : ClampRange(o, -128, 127);
  if (!(w == one && o == 0)) {
    // Maps the reference histogram through weight and offset and compares it bin by bin with the
    // current one. If the unmodified reference is strictly closer, the weight falls back to
    // neutral; a tie keeps it.
    uint32_t predicted[256] = {};
    for (int i = 0; i < 256; ++i) predicted[ClampRange((one / 2 + i * w) / one + o, 0, 255)] += r.histogram[i];
    uint64_t weighted = 0, plain = 0;
    for (int i = 0; i < 256; ++i) {
      weighted += uint64_t(Abs(int(predicted[i] - c.histogram[i])));
      plain += uint64_t(Abs(int(r.histogram[i] - c.histogram[i])));
    }
    if (plain < weighted) w = one, o = 0;
  }
  *wOut = w;
  *oOut = o;
}

}  // namespace

// List 0 entries use references[0] to references[n0]; for slice type 1 every list 1 entry uses
// references[2], hence the minimum of three. A negative n0 or n1 means no entries in that list.
bool computeWeights(const WpPictureStats stats[kWpPictures], uint32_t bitDepth, uint32_t mode,
                    const uint32_t* references, uint32_t referenceCount, uint32_t currentIndex,
                    KODO_PRED_WEIGHT_TABLE* t, int n0, int n1, uint32_t sliceType) {
  const bool b = sliceType == 1;
  if (!t || !stats || currentIndex >= kWpPictures || n0 >= int(kWpEntries) || (b && n1 >= int(kWpEntries)) ||
      t->lumaLog2Denom > 7)
    return false;
  if (n0 >= 0 && (!references || referenceCount < uint32_t(n0 + 1))) return false;
  if (b && n1 >= 0 && (!references || referenceCount < 3)) return false;
  for (int k = 0; k <= n0; ++k)
    if (references[k] >= kWpPictures) return false;
  if (b && n1 >= 0 && references[2] >= kWpPictures) return false;
  const int D = t->lumaLog2Denom;
  const bool by4 = bitDepth == 10 && mode == 0;
  const int one = 1 << D;
  auto store = [&](int list, int k, uint32_t ref) {
    int w, o;
    OneWeight(stats[currentIndex], stats[ref], D, by4, &w, &o);
    KODO_PRED_WEIGHT_TABLE::Entry& e = t->entries[k];
    e.lumaWeight[list] = int8_t(w < 127 ? w : 127);
    e.lumaOffset[list] = int8_t(by4 ? o / 4 : o);
    // Compares the uncapped w, so a neutral 128 stored as 127 still counts as unweighted.
    e.lumaFlag[list] = (w != one || o != 0) ? 1 : 0;
    e.chromaFlag[list] = 0;
  };
  for (int k = 0; k <= n0; ++k) store(0, k, references[k]);
  if (b)
    for (int k = 0; k <= n1; ++k) store(1, k, references[2]);
  return true;
}

// Fills the coded differences only for flagged entries; the others stay zero. List 1 is processed
// only for slice type 1.
bool finalizeWeightsSEs(KODO_PRED_WEIGHT_TABLE* t, PredWeightSEs* se, int n0, int n1, uint32_t sliceType) {
  if (!t || !se || n0 >= int(kWpEntries) || n1 >= int(kWpEntries) || t->lumaLog2Denom > 7 ||
      t->chromaLog2Denom > 7)
    return false;
  *se = PredWeightSEs{};
  se->deltaChromaLog2WeightDenom = int32_t(t->chromaLog2Denom) - int32_t(t->lumaLog2Denom);
  const int lists = sliceType == 1 ? 2 : 1;
  for (int list = 0; list < lists; ++list)
    for (int k = 0; k <= (list ? n1 : n0); ++k) {
      KODO_PRED_WEIGHT_TABLE::Entry& e = t->entries[k];
      if (e.lumaFlag[list]) se->deltaLumaWeight[list][k] = e.lumaWeight[list] - (1 << t->lumaLog2Denom);
      if (!e.chromaFlag[list]) continue;
      for (int c = 0; c < 2; ++c) {
        const int weight = e.chromaWeight[list][c];
        se->deltaChromaWeight[list][k][c] = weight - (1 << t->chromaLog2Denom);
        // The offset is coded relative to a prediction from the weight: at denominator 6, weight
        // 80 gives 160, so an offset of 10 is coded as 10 + 160 - 128 = 42.
        const int tt = (128 * weight) >> t->chromaLog2Denom;
        const int delta = ClampRange(e.chromaOffset[list][c] + tt - 128, -512, 511);
        se->deltaChromaOffset[list][k][c] = delta;
        // Rebuilds the offset from the clamped delta, so the table holds the value a decoder will
        // derive.
        e.chromaOffset[list][c] = int16_t(ClampRange(delta - tt + 128, -128, 127));
      }
    }
  return true;
}

}  // namespace davev_common
