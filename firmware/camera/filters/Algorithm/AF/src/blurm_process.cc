// The blur measure of the planned tiles: a two-level Haar lifting wavelet
// on 16-bit values (16 x the pixel), edge maps from the detail bands, a
// noise threshold from the diagonal band, and the classification of edge
// points across the two levels. Band and map arithmetic wraps in 16 bits;
// the edge magnitude's sum of squares is 64-bit with an exact root.
//
// The context's work area is the only memory: for a 256 x 256 tile the
// arrays below fit in it side by side (the byte copy of the tile and the
// half bands of one transform share the first region).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/blurm.h"
#include "yomble/logger.h"

namespace {

using C = sBlurMContext;
using L = sBlurMLevel;

// Keeps the low 16 bits, so 32768 becomes -32768.
int16_t W16(int v) { return static_cast<int16_t>(v); }

// The corner dump of a width x height window at (x, y): its first four and
// last four rows, each with its first four and last four values.
template <typename T>
void Corners(T const* data, int x, int y, int width, int height, int stride, char const* row, char const* gap) {
  // Small windows are handled by repetition. A width of 2 prints columns 0 1 1 1 ... 0 0 0 1, and
  // a height of 6 prints rows 0 to 3 and then 2 to 5.
  if (!data || width <= 0 || height <= 0) return;
  auto line = [&](int r) {
    T const* p = data + static_cast<ptrdiff_t>(y + r) * stride + x;
    int v[8];
    for (int i = 0; i < 4; ++i) {
      v[i] = p[i < width ? i : width - 1];
      int const j = width - 4 + i;
      v[4 + i] = p[j < 0 ? 0 : j];
    }
    CLogger::Print(row, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  };
  int const head = height < 4 ? height : 4;
  for (int r = 0; r < head; ++r) line(r);
  CLogger::Print("%s", gap);
  for (int r = height - head; r < height; ++r) line(r);
}

void Dump16(char const* name, int16_t const* data, int width, int height, unsigned char log) {
  if (!(log & 1)) return;
  CLogger::Print("BlurM: %s = [\n", name);
  BlurM::print2dRoiDBL(data, 0, 0, width, height, width);
  CLogger::Print("BlurM: ];\n");
}

// Non-owning pointers into the context's work area; they are valid as long as the context is.
struct sWork {
  int16_t *tile, *L, *H, *a1, *h1, *v1, *d1, *emap1, *th1, *emax1, *a2, *h2, *v2, *d2, *emap2, *th2, *noise, *block;
  uint8_t* copy;
};

// The offsets are fixed for the largest tile, 256 x 256, and smaller tiles use the front of each
// array. kHalf holds a 128 x 128 band and kQuarter a 64 x 64 one. An array added here must also be
// counted in the static_assert below, which now comes to 274,436 values or 548,872 bytes. The
// buffer must be aligned for int16_t.
sWork Carve(uint8_t* buffers) {
  constexpr size_t kFull = 256 * 256, kHalf = kFull / 4, kQuarter = kFull / 16;
  auto* p = reinterpret_cast<int16_t*>(buffers);
  sWork w{};
  w.tile = p, p += kFull;
  w.copy = reinterpret_cast<uint8_t*>(p);  // dead once the 16-bit tile exists
  // Each half band of a 256 x 256 tile is 128 x 256, exactly half of this region. Both wavelet
  // levels reuse it, and the first transform overwrites the byte copy.
  w.L = p, w.H = p + kFull / 2, p += kFull;  // live inside one transform
  w.a1 = p, p += kHalf;
  w.h1 = p, p += kHalf;
  w.v1 = p, p += kHalf;
  w.d1 = p, p += kHalf;
  w.emap1 = p, p += kHalf;
  w.th1 = p, p += kHalf;
  w.emax1 = p, p += kQuarter;
  w.a2 = p, p += kQuarter;
  w.h2 = p, p += kQuarter;
  w.v2 = p, p += kQuarter;
  w.d2 = p, p += kQuarter;
  w.emap2 = p, p += kQuarter;
  w.th2 = p, p += kQuarter;
  // Scratch for the absolute deviations, sized for the first level's diagonal band and reused for
  // the second.
  w.noise = p, p += kHalf;
  w.block = p, p += 4;
  return w;
}

// The mean of the positive values x 0.0625, in single precision (NaN
// without any).
float Sharpness(int16_t const* x, int n) {
  int32_t sum = 0, count = 0;
  for (int i = 0; i < n; ++i)
    if (x[i] > 0) sum += x[i], ++count;
  if (count == 0) return NAN;
  return static_cast<float>(sum) * 0.0625f / static_cast<float>(count);
}

}  // namespace

// Carve needs this much of the work area.
static_assert((256 * 256 * 2 + 256 * 256 / 4 * 7 + 256 * 256 / 16 * 7 + 4) * 2 <= C::kBuffersSize,
              "the work area holds a 256 x 256 tile");

// Division truncates toward zero, so a sum of -7 over 2 values gives -3. The largest band, 16,384
// values, cannot overflow the 32-bit sum. An empty input gives 0.
int16_t BlurM::Mean(int16_t const* x, int n) {
  if (n <= 0) return 0;
  int32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += x[i];
  return W16(sum / n);
}

uint32_t BlurM::IntSqrt(uint64_t v) {
  // The double estimate can be off after rounding, so the loops below step it down or up until r *
  // r <= v < (r + 1) * (r + 1).
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return static_cast<uint32_t>(r);
}

// One transform level: columns are split into even and odd and lifted into Lb and Hb, then rows of
// those are paired into four bands of w/2 x h/2. The input is only read, and w and h must be even
// or the last column or row is lost. Lb and Hb need w/2 * h values each and must not overlap the
// input or the bands.
void BlurM::hlwt2(int16_t* img, int w, int h, int16_t* a, int16_t* hh, int16_t* v, int16_t* d, int16_t* Lb,
                  int16_t* Hb, unsigned char log) {
  int const w2 = w / 2, h2 = h / 2, n = w2 * h;
  if (log & 1) {
    CLogger::Print("BlurM: hlwt2\n");
    CLogger::Print("BlurM: height=%d\n", h);
    CLogger::Print("BlurM: width=%d\n", w);
  }
  Dump16("img_data", img, w, h, log);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w2; ++c) Lb[r * w2 + c] = img[r * w + 2 * c], Hb[r * w2 + c] = img[r * w + 2 * c + 1];
  // Hb first holds odd minus even. Lb must take its half of that difference before Hb itself is
  // halved: the pair 160, 192 gives a difference of 32, then Lb = 176 and Hb = 16.
  for (int i = 0; i < n; ++i) Hb[i] = W16(Hb[i] - Lb[i]);
  for (int i = 0; i < n; ++i) Lb[i] = W16(Lb[i] + (Hb[i] >> 1)), Hb[i] = W16(Hb[i] >> 1);
  for (int r = 0; r < h2; ++r)
    for (int c = 0; c < w2; ++c) {
      int const i = r * w2 + c;
      int16_t const even = Lb[2 * r * w2 + c], odd = Lb[(2 * r + 1) * w2 + c];
      // The row step on Lb is not halved, so a is the sum of the two rows rather than their mean:
      // rows 176 and 200 give h = 24 and a = 376. With pixels scaled to at most 4080, a reaches
      // 8160 after the first level and 16,320 after the second, which still fits in 16 bits.
      hh[i] = W16(odd - even);
      a[i] = W16(hh[i] + 2 * even);
      int16_t const ve = Hb[2 * r * w2 + c], vo = Hb[(2 * r + 1) * w2 + c];
      d[i] = W16(vo - ve);
      // v needs half of the full difference, so d is halved afterwards. The result is the floored
      // mean of the two rows.
      v[i] = W16(ve + (d[i] >> 1));
      d[i] = W16(d[i] >> 1);
    }
  if (log & 1) {
    CLogger::Print("BlurM: Splitting\n");
    CLogger::Print("BlurM: h_cnt_split = %d\n", w2);
    Dump16("L", Lb, w2, h, log);
    Dump16("H", Hb, w2, h, log);
    CLogger::Print("BlurM: Lifting\n");
    CLogger::Print("BlurM: v_cnt_split = %d\n", h2);
    Dump16("a", a, w2, h2, log);
    Dump16("h", hh, w2, h2, log);
    Dump16("v", v, w2, h2, log);
    Dump16("d", d, w2, h2, log);
  }
}

void BlurM::calcEmap(int16_t const* h, int16_t const* v, int16_t const* d, int w, int ht, int16_t* map,
                     unsigned char log) {
  int const n = w * ht;
  for (int i = 0; i < n; ++i) {
    // Three squares of 16-bit values can add up to about 3.2 billion, beyond a signed 32-bit int,
    // hence the 64-bit terms.
    int64_t const s = int64_t{h[i]} * h[i] + int64_t{v[i]} * v[i] + int64_t{d[i]} * d[i];
    // The root would wrap above 32,767. For the tiles Process builds it stays below 10,000 on both
    // levels.
    map[i] = W16(static_cast<int>(IntSqrt(static_cast<uint64_t>(s))));
  }
  if (log & 1) {
    CLogger::Print("BlurM: calcEmap\n");
    CLogger::Print("BlurM: height=%d\n", ht);
    CLogger::Print("BlurM: width=%d\n", w);
  }
  Dump16("emap", map, w, ht, log);
}

// Takes the mean absolute deviation around a mean the caller supplies, and stores 5/4 of it as
// sigma: a deviation of 10 gives 50 >> 2 = 12. The scratch array needs w * h values and is
// overwritten.
void BlurM::calcNoiseMAD_Mean(int16_t const* x, int w, int h, int16_t const* mean, int16_t* mad, int16_t* sigma,
                              int16_t* scratch, unsigned char log) {
  int const n = w * h;
  for (int i = 0; i < n; ++i) {
    int16_t const dv = W16(x[i] - *mean);
    scratch[i] = W16(dv < 0 ? -dv : dv);
  }
  *mad = Mean(scratch, n);
  *sigma = W16((5 * *mad) >> 2);
  if (log & 1) {
    CLogger::Print("BlurM: length = %d\n", n);
    CLogger::Print("BlurM: x_mean = %d\n", *mean);
    Dump16("x", x, w, h, log);
    Dump16("abs(x-mean(x))", scratch, w, h, log);
    CLogger::Print("BlurM: mean(x) = %d\n", *mean);
    CLogger::Print("BlurM: x_tmp_mean = %d\n", *mad);
    CLogger::Print("BlurM: x_mad_mean = %d\n", *mad);
    CLogger::Print("BlurM: x_mad_sigma = %d\n", *sigma);
  }
}

// Soft threshold: values up to level + (sigma >> factor) become 0 and larger ones are reduced by
// that amount. With level 20, sigma 12 and factor 1 the threshold is 26, so 30 becomes 4 and 26
// becomes 0. Process passes the mean of the edge map as the level and the sigma of the diagonal
// band.
void BlurM::calcNoiseFilter(int16_t const* x, int w, int h, int16_t const* level, int16_t const* factor,
                            int16_t* threshold, int16_t const* sigma, int16_t* out, unsigned char log) {
  int16_t const t = W16(*level + (*sigma >> *factor));
  *threshold = t;
  int const n = w * h;
  for (int i = 0; i < n; ++i) out[i] = x[i] > t ? W16(x[i] - t) : int16_t{0};
  if (log & 1) {
    CLogger::Print("BlurM: length = %d\n", n);
    CLogger::Print("BlurM: x_median = %d\n", *level);
    CLogger::Print("BlurM: noise_factor = %d\n", *factor);
    CLogger::Print("BlurM: x_sigma = %d\n", *sigma);
    CLogger::Print("BlurM: sft_thr = %d\n", t);
    Dump16("x", x, w, h, log);
    Dump16("x_th", out, w, h, log);
  }
}

// Keeps the largest value of each b x b block. With a block of 2 this shrinks the first level's
// map to the size of the second level's, so that detectBlur can compare the two by index. Rows and
// columns that do not fill a block are ignored, and the unnamed pointer is not used.
void BlurM::calcEmax(int16_t const* x, int w, int h, int const* blockSize, int16_t* maxima, int rowLength, int16_t*,
                     unsigned char log) {
  int const b = *blockSize > 0 ? *blockSize : 1;
  for (int i = 0; i < h / b; ++i)
    for (int j = 0; j < w / b; ++j) {
      // Starting from the block's own first value rather than 0 keeps the maximum right for
      // negative input.
      int16_t m = x[i * b * w + j * b];
      for (int r = 0; r < b; ++r)
        for (int c = 0; c < b; ++c)
          if (x[(i * b + r) * w + j * b + c] > m) m = x[(i * b + r) * w + j * b + c];
      maxima[i * rowLength + j] = m;
    }
  if (log & 1) {
    CLogger::Print("BlurM: xmax = [\n");
    print2dRoiDBL(maxima, 0, 0, w / b, h / b, rowLength);
    CLogger::Print("BlurM: ];\n");
  }
}

void BlurM::print2dRoiDBL(int16_t const* data, int x, int y, int width, int height, int stride) {
  Corners(data, x, y, width, height, stride, "BlurM: [%6d %6d %6d %6d ... %6d %6d %6d %6d]\n",
          "BlurM: [...... ...... ...... ...... ... ...... ...... ...... ......]\n");
}

void BlurM::printPyrRoiU8(uint8_t const* data, int x, int y, int width, int height, int stride) {
  Corners(data, x, y, width, height, stride, "BlurM: [%3d %3d %3d %3d ... %3d %3d %3d %3d]\n",
          "BlurM: [... ... ... ... ... ... ... ... ...]\n");
}

// Compares edge strength at the same place on both levels. With a threshold of 4, the pairs (9,
// 3), (5, 8) and (2, 8) are three edge points: one is stronger on the first level, two on the
// second, and one of those two is below 4 on the first. That gives conf = 1/3 and extent = 2/4 =
// 0.5.
void BlurM::detectBlur(int16_t const* max1, int16_t const* map2, int w, int h, float const* threshold, float* conf,
                       float* extent, unsigned char log) {
  // The fraction is dropped, so thresholds of 0.15, 0.2, 0.4 and 0.5 all act as 0. No first-level
  // value is below 0 after the noise filter, so nBrg then stays 0.
  int const t = static_cast<int>(*threshold);
  int32_t nEdge = 0, nDa = 0, nRg = 0, nBrg = 0;
  for (int i = 0; i < w * h; ++i) {
    // The shift removes the 16x scale, which puts both values in the units of the threshold.
    int const p = max1[i] >> 4, q = map2[i] >> 4;
    if ((p > q ? p : q) <= t) continue;
    ++nEdge;
    if (p > q) ++nDa;
    // Equal strengths count as an edge point but in neither class. The weight of 2 appears in both
    // counters and cancels in the ratio; without any such point the extent is 1.
    if (p < q) {
      nRg += 2;
      if (p < t) nBrg += 2;
    }
  }
  *conf = nEdge ? static_cast<float>(nDa) / static_cast<float>(nEdge) : 0.0f;
  *extent = nRg ? static_cast<float>(nBrg) / static_cast<float>(nRg) : 1.0f;
  if (log & 1) {
    CLogger::Print("BlurM: Nedge      = %d\n", static_cast<int>(nEdge));
    CLogger::Print("BlurM: Nda        = %d\n", static_cast<int>(nDa));
    CLogger::Print("BlurM: Nrg        = %d\n", static_cast<int>(nRg));
    CLogger::Print("BlurM: Nbrg       = %d\n", static_cast<int>(nBrg));
    CLogger::Print("BlurM: blurConf   = %f\n", static_cast<double>(*conf));
    CLogger::Print("BlurM: blurExtent = %f\n", static_cast<double>(*extent));
  }
}

namespace {

// Log bit 0: one wavelet level's bands and values (the means are printed
// under the names of medians).
void LogWaveletLevel(int level, int16_t const* a, int16_t const* d, int w, int h, int16_t mean, int16_t mad,
                     int16_t sigma, int16_t edgeMean, float sharpness) {
  // Room for a letter, the level digit and the terminator.
  char name[8];
  CLogger::Print("BlurM: height_l%d = %d\n", level, h);
  CLogger::Print("BlurM: width_l%d = %d\n", level, w);
  std::snprintf(name, sizeof name, "a%d", level);
  Dump16(name, a, w, h, 1);
  CLogger::Print("BlurM: d%d_median = %d\n", level, mean);
  CLogger::Print("BlurM: height_d%d = %d\n", level, h);
  CLogger::Print("BlurM: width_d%d = %d\n", level, w);
  std::snprintf(name, sizeof name, "d%d", level);
  Dump16(name, d, w, h, 1);
  CLogger::Print("BlurM: d%d_mad_median = %d\n", level, mad);
  CLogger::Print("BlurM: d%d_mad_sigma = %d\n", level, sigma);
  CLogger::Print("BlurM: emap%d_median = %d\n", level, edgeMean);
  CLogger::Print("BlurM: sharpness = %f\n", static_cast<double>(sharpness));
}

// Log bit 0: the frame, its levels and a corner of each level's plane.
void LogInputs(uint8_t const* c, uint8_t const* const* planes) {
  uint32_t const count = AFGet<uint32_t>(c, C::kLevelCount);
  CLogger::Print("BlurM: #%08d (%4d x %4d) inputCount = %d\n", static_cast<int>(AFGet<uint32_t>(c, C::kFrame)),
                 static_cast<int>(AFGet<uint32_t>(c, C::kFrameW)), static_cast<int>(AFGet<uint32_t>(c, C::kFrameH)),
                 static_cast<int>(count));
  // Three descriptors are read at most, whatever count the context holds.
  for (size_t k = 0; k < count && k < 3; ++k) {
    size_t const d = C::Descriptor(static_cast<unsigned>(k));
    uint32_t const w = AFGet<uint32_t>(c, d + 4), h = AFGet<uint32_t>(c, d + 8);
    uint32_t const size = AFGet<uint32_t>(c, d + 12), stride = AFGet<uint32_t>(c, d + 16);
    uint8_t const* plane = planes ? planes[k] : nullptr;
    CLogger::Print("BlurM: input[%zu] = %p (level = %d) %d x %d, stride = %d, size = %d\n", k,
                   static_cast<void const*>(plane), static_cast<int>(c[d]), static_cast<int>(w), static_cast<int>(h),
                   static_cast<int>(stride), static_cast<int>(size));
    // Only a plane its descriptor says holds the rows is read.
    if (plane && w && h && stride >= w && uint64_t{size} >= uint64_t{stride} * h)
      Corners(plane, 0, 0, static_cast<int>(w), static_cast<int>(h), static_cast<int>(stride),
              "BlurM: %3d %3d %3d %3d ... %3d %3d %3d %3d\n", "BlurM: ... ... ... ... ... ... ... ... ...\n");
  }
}

// Log bit 0: the four values of every tile of each enabled object.
void LogOutput(uint8_t const* c) {
  static char const* const kNames[4] = {"DEFAULT", "FD", "TTF", "OTHER"};
  static char const* const kMetrics[4] = {"sharpnessL1", "sharpnessL2", "blurConf", "blurExtent"};
  uint8_t const lv = c[C::kUseLevel];
  // Keeps a bad level index from addressing a record outside the three planned ones.
  if (lv > 2) return;
  uint8_t const* r = c + C::Level(lv);
  for (unsigned u = 0; u < 4; ++u) {
    if (AFGet<int32_t>(r, L::kEnabled + 4 * u) != 1) continue;
    CLogger::Print("BlurM: Output[OBJ=%s]:\n", kNames[u]);
    for (unsigned m = 0; m < 4; ++m) {
      CLogger::Print("BlurM: %s = [\n", kMetrics[m]);
      // Prints all 16 slots; those without a measured tile show the 0 that Process put there.
      for (size_t t = 0; t < 16; ++t)
        CLogger::Print("BlurM: [%2zu %010.6f];\n", t,
                       static_cast<double>(AFGet<float>(c + C::kResults,
                                                        sAFBlurMOutput::TileValue(static_cast<unsigned>(t), m, u))));
      CLogger::Print("BlurM: ];\n");
    }
  }
}

}  // namespace

// Measures the level Prepare chose. Every accepted tile is copied, scaled, transformed twice and
// reduced to four floats: two sharpness values, blurConf and blurExtent. The context's work area
// is overwritten tile by tile, so one context must not be processed by two threads at once.
void BlurM::Process(uint8_t* c, uint8_t const* const* planes) {
  uint8_t const log = c[C::kLog];
  uint32_t const version = AFGet<uint32_t>(c, C::kVersion);
  // On a mismatch the function returns before clearing the results, so they may still hold values
  // from an earlier frame; the status has to be checked first.
  if (version != 1) {
    AFPut<int32_t>(c, C::kStatus, 1);
    if (log & 1)
      CLogger::Print("BlurM: incompatible context version (expected %d, got %d)\n", 1, static_cast<int>(version));
    return;
  }
  if (log & 1) LogInputs(c, planes);
  // Slots of disabled objects and skipped tiles are not written later, so this is what makes them
  // read as 0.
  std::memset(c + C::kResults, 0, C::kResultsSize);
  // The level records are copied beside the results, which lets a reader match each value to the
  // plan it was measured with.
  std::memcpy(c + C::kOutputCopy, c + C::kLevels, C::kOutputCopySize);
  uint8_t const lv = c[C::kUseLevel];
  if (lv <= 2 && planes && planes[lv]) {
    uint8_t const* r = c + C::Level(lv);
    uint32_t const pw = AFGet<uint32_t>(c, C::Descriptor(lv) + 4), ph = AFGet<uint32_t>(c, C::Descriptor(lv) + 8);
    uint64_t const size = AFGet<uint32_t>(c, C::Descriptor(lv) + 12), stride = AFGet<uint32_t>(c, C::Descriptor(lv) + 16);
    // The product is taken in 64 bits, so a large stride and height cannot wrap and pass the test.
    // If it fails, no object is measured.
    bool const planeOk = stride >= pw && size >= stride * ph;
    sWork wk = Carve(c + C::kBuffers);
    for (unsigned u = 0; planeOk && u < 4; ++u) {
      if (AFGet<int32_t>(r, L::kEnabled + 4 * u) != 1) continue;
      double const twd = AFGet<double>(r, L::kTileW + 8 * u), thd = AFGet<double>(r, L::kTileH + 8 * u);
      // Two halvings need at least 4 pixels a side, and Carve has room for 256. The negated form
      // rejects NaN as well.
      if (!(twd >= 4 && twd <= 256 && thd >= 4 && thd <= 256)) continue;
      int const tw = static_cast<int>(twd), th = static_cast<int>(thd);
      if ((tw & (tw - 1)) || (th & (th - 1))) continue;  // powers of two only
      int32_t const nx = AFGet<int32_t>(r, L::kStartsX + 4 * u), ny = AFGet<int32_t>(r, L::kStartsY + 4 * u);
      // k is the result slot and also advances for a tile that is skipped, so a slot keeps its
      // grid position: with 5 columns, row 2 and column 1 is slot 11.
      int k = 0;
      for (int32_t row = 0; row < ny && row < 16; ++row)
        for (int32_t col = 0; col < nx && col < 16; ++col, ++k) {
          // This leaves the column loop alone; k stays at 16, so any later row ends here at once.
          if (k >= 16) break;
          double const sxd = AFGet<double>(r, L::TileStartX(u, col)), syd = AFGet<double>(r, L::TileStartY(u, row));
          // The tile inside the level, or it is not read.
          if (!(sxd >= 0 && syd >= 0 && sxd + tw <= pw && syd + th <= ph)) continue;
          size_t const sx = static_cast<size_t>(sxd), sy = static_cast<size_t>(syd);
          // Rows are packed without the plane's stride, as the later steps expect rows of exactly
          // tw values.
          for (int i = 0; i < th; ++i) std::memcpy(wk.copy + i * tw, planes[lv] + (sy + i) * stride + sx, tw);
          if (log & 1) {
            CLogger::Print("BlurM: PYRYU8[%dx%df][OBJ=%d][Y=%d][X=%d]=[\n", tw, th, static_cast<int>(u),
                           static_cast<int>(sy), static_cast<int>(sx));
            printPyrRoiU8(planes[lv], static_cast<int>(sx), static_cast<int>(sy), tw, th, static_cast<int>(stride));
            CLogger::Print("BlurM: ];\n");
          }
          // A pixel of 255 becomes 4080. This has to finish before hlwt2 runs, because its half
          // bands lie over the byte copy.
          for (int i = tw * th - 1; i >= 0; --i) wk.tile[i] = W16(wk.copy[i] << 4);
          if (log & 1) {
            CLogger::Print("BlurM: ROIS16[%dx%df][OBJ=%d][Y=%d][X=%d]=[\n", tw, th, static_cast<int>(u),
                           static_cast<int>(sy), static_cast<int>(sx));
            print2dRoiDBL(wk.tile, 0, 0, tw, th, tw);
            CLogger::Print("BlurM: ];\n");
          }
          int const w1 = tw / 2, h1 = th / 2, n1 = w1 * h1;
          hlwt2(wk.tile, tw, th, wk.a1, wk.h1, wk.v1, wk.d1, wk.L, wk.H, log);
          calcEmap(wk.h1, wk.v1, wk.d1, w1, h1, wk.emap1, log);
          // The noise estimate comes from the diagonal band, while the level it is added to is the
          // mean of the edge map.
          int16_t m = Mean(wk.d1, n1), mad = 0, sigma = 0, thr = 0, e = 0;
          int16_t const one = 1;
          calcNoiseMAD_Mean(wk.d1, w1, h1, &m, &mad, &sigma, wk.noise, log);
          e = Mean(wk.emap1, n1);
          calcNoiseFilter(wk.emap1, w1, h1, &e, &one, &thr, &sigma, wk.th1, log);
          int const block = 2;
          // The row length tw / 4 equals w1 / 2, so the maxima are packed as a w2 x h2 map.
          calcEmax(wk.th1, w1, h1, &block, wk.emax1, tw / 4, wk.block, log);
          int const w2 = tw / 4, h2 = th / 4, n2 = w2 * h2;
          float const s1 = Sharpness(wk.emax1, n2);
          if (log & 1) LogWaveletLevel(1, wk.a1, wk.d1, w1, h1, m, mad, sigma, e, s1);
          // The second level works on the first level's a band. The half bands of the first
          // transform are no longer needed and are overwritten.
          hlwt2(wk.a1, w1, h1, wk.a2, wk.h2, wk.v2, wk.d2, wk.L, wk.H, log);
          calcEmap(wk.h2, wk.v2, wk.d2, w2, h2, wk.emap2, log);
          m = Mean(wk.d2, n2);
          calcNoiseMAD_Mean(wk.d2, w2, h2, &m, &mad, &sigma, wk.noise, log);
          e = Mean(wk.emap2, n2);
          calcNoiseFilter(wk.emap2, w2, h2, &e, &one, &thr, &sigma, wk.th2, log);
          // No block maximum is needed here, as this map already has the w2 x h2 size of wk.emax1.
          float const s2 = Sharpness(wk.th2, n2);
          if (log & 1) LogWaveletLevel(2, wk.a2, wk.d2, w2, h2, m, mad, sigma, e, s2);
          float const t = AFGet<float>(r, L::kThreshold + 4 * u);
          float conf = 0, extent = 0;
          detectBlur(wk.emax1, wk.th2, w2, h2, &t, &conf, &extent, log);
          uint8_t* out = c + C::kResults;
          // Stored for slot k of object u, in the order LogOutput names them.
          AFPut<float>(out, sAFBlurMOutput::TileValue(k, 0, u), s1);
          AFPut<float>(out, sAFBlurMOutput::TileValue(k, 1, u), s2);
          AFPut<float>(out, sAFBlurMOutput::TileValue(k, 2, u), conf);
          AFPut<float>(out, sAFBlurMOutput::TileValue(k, 3, u), extent);
        }
    }
  }
  if (log & 1) LogOutput(c);
  // A status of 0 means the pass ended, not that tiles were measured: a null plane or a plane too
  // small for its rows also ends here, with the results left at 0.
  AFPut<int32_t>(c, C::kStatus, 0);
}
