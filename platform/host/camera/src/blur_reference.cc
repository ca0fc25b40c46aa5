// The host's blur measure (see the header). Values are kept in plain
// vectors a tile; 16-bit arithmetic wraps as the image's does.
#include "host/camera/blur_reference.h"

#include <cmath>
#include <cstring>

namespace host::camera {

namespace {

// Context and level-record offsets.
constexpr size_t kVersion = 0, kStatus = 8, kChannel = 12, kLux = 24, kWin = 26, kFlags = 154, kLevels = 160;
constexpr size_t kLevelSize = 1472, kUse = 4576, kLog = 4608, kDesc = 4616, kResults = 4684, kCopy = 5708;
// Three level records of 1472 bytes make 4416, and 32 bytes of settings follow, so the plan covers
// context offsets 160 to 4607 and stops right where kLog begins.
constexpr size_t kPlanSize = 4448;
// A field holds four slots, one a region: doubles take 32 bytes a field, the 4-byte counts, flags
// and thresholds 16. A slot of kStarts holds 16 x starts and, 128 bytes on, 16 y starts; four
// slots end at 416 + 1024 = 1440, where kEn begins.
constexpr size_t kSX = 0, kSY = 32, kEX = 64, kEY = 96, kRW = 128, kRH = 160, kStX = 192, kStY = 224, kNX = 256,
                 kNY = 288, kCX = 320, kCY = 336, kTW = 352, kTH = 384, kStarts = 416, kEn = 1440, kThr = 1456;

template <typename T>
T Get(uint8_t const* p, size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}
template <typename T>
void Set(uint8_t* p, size_t at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}

int16_t S16(long v) { return static_cast<int16_t>(v); }

struct Region {
  bool on = false;
  double v[8] = {};  // start x, y, end x, y, width, height, step x, y
};

// The value is narrowed to float before it is rounded half away from zero, which can tip a result:
// 0.49999999 becomes 0.5f and then 1.
double Round1(double v) { return static_cast<double>(std::round(static_cast<float>(v))); }

}  // namespace

// Builds the plan from the context's inputs without writing to the context. BlurReferenceMeasure
// reads its plan from the context at kLevels, not from the vector returned here.
std::vector<uint8_t> BlurReferencePlan(uint8_t const* c) {
  std::vector<uint8_t> plan(kPlanSize, 0);
  uint8_t* p = plan.data();  // offset 0 here is context offset 160
  uint32_t W[3], H[3];
  for (int k = 0; k < 3; ++k) W[k] = Get<uint32_t>(c, kDesc + 20 * k + 4), H[k] = Get<uint32_t>(c, kDesc + 20 * k + 8);
  auto ratio = [&](int k) { return static_cast<float>(W[k]) * static_cast<float>(H[k]) / 562900.0f; };
  // Level 0 serves when level 0 or 1 has under 0.3 x 562900 = 168870 pixels; otherwise the
  // coarsest level that still has that many. With 1920x1080, 960x540 and 480x270 the last has
  // 129600, so level 1 is used.
  uint8_t const use = (ratio(0) < 0.3f || ratio(1) < 0.3f) ? 0 : (ratio(2) >= 0.3f ? 2 : 1);
  uint16_t const ch = Get<uint16_t>(c, kChannel), lux = Get<uint16_t>(c, kLux);
  float const offset = ch == 1 ? -1.9355838f : 5.3261962f, slope = ch == 1 ? 0.95736754f : 1.0521760f;
  p[kUse - kLevels] = use;
  Set<float>(p, 4580 - kLevels, slope);
  Set<float>(p, 4584 - kLevels, offset);
  Set<int16_t>(p, 4588 - kLevels, static_cast<int16_t>(ch));
  Set<uint32_t>(p, 4592 - kLevels, Get<uint32_t>(c, 16));
  for (int i = 0; i < 3; ++i) Set<uint16_t>(p, 4596 - kLevels + 2 * i, Get<uint16_t>(c, 20 + 2 * i));
  for (int i = 0; i < 3; ++i) Set<uint16_t>(p, 4602 - kLevels + 2 * i, Get<uint16_t>(c, kFlags + 2 * i));
  // Windows are in thousandths of the image. The start is clamped first because the size's limit
  // is taken from it: x 900 with width 300 leaves 100, and 1000 - x cannot wrap.
  auto window = [&](int i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h) {
    *x = std::min<uint32_t>(Get<uint16_t>(c, kWin + 2 * i), 1000);
    *y = std::min<uint32_t>(Get<uint16_t>(c, kWin + 32 + 2 * i), 1000);
    *w = std::min<uint32_t>(Get<uint16_t>(c, kWin + 64 + 2 * i), 1000 - *x);
    *h = std::min<uint32_t>(Get<uint16_t>(c, kWin + 96 + 2 * i), 1000 - *y);
  };
  uint32_t x0, y0, w0, h0, x15, y15, w15, h15;
  window(0, &x0, &y0, &w0, &h0);
  window(15, &x15, &y15, &w15, &h15);
  bool const fd = Get<uint16_t>(c, kFlags + 2) != 0, ttf = Get<uint16_t>(c, kFlags + 4) != 0;
  for (int k = 0; k < 3; ++k) {
    uint8_t* r = p + kLevelSize * k;
    double const w = W[k], h = H[k];
    double const most[3][2] = {{5, 3}, {1, 1}, {4, 4}};
    Region reg[3];
    // Half of 0.45 and of 0.56 as margins centre a region of 0.55 by 0.44. At 640x480 it runs from
    // 144 to 496 across and from 134.4 to 345.6 down.
    double const sx = static_cast<float>(W[k]) * 0.45f * 0.5f, sy = static_cast<float>(H[k]) * 0.56f * 0.5f;
    auto set = [](Region& g, double a, double b, double e, double f, double dx, double dy) {
      g.on = true;
      g.v[0] = a, g.v[1] = b, g.v[2] = e, g.v[3] = f, g.v[4] = e - a, g.v[5] = f - b;
      g.v[6] = (e - a) / dx, g.v[7] = (f - b) / dy;
    };
    set(reg[0], sx, sy, sx + w * 0.55, sy + h * 0.44, 5, 3);
    if (fd) {
      set(reg[1], W[k] * x0 / 1000, H[k] * y0 / 1000, (x0 + w0) * W[k] / 1000, (y0 + h0) * H[k] / 1000, 1, 1);
      // A region larger than 256 x 256 is dropped, since one tile has to cover it and tiles stop
      // at 256 a side.
      if (reg[1].v[4] * reg[1].v[5] > 65536) reg[1] = Region{};
    }
    if (ttf) set(reg[2], W[k] * x0 / 1000, H[k] * y0 / 1000, (x15 + w15) * W[k] / 1000, (y15 + h15) * H[k] / 1000, 4, 4);
    for (int o = 0; o < 4; ++o) Set<float>(r, kThr + 4 * o, 30.0f);
    for (int o = 0; o < 3; ++o) Set<double>(r, kNX + 8 * o, most[o][0]), Set<double>(r, kNY + 8 * o, most[o][1]);
    double areaRegion0 = 0;
    for (int o = 0; o < 3; ++o) {
      Region& g = reg[o];
      if (!g.on) continue;
      // Each of the eight values is rounded on its own, so they need not agree afterwards: 134.4
      // to 345.6 becomes 134 to 346, while the height 211.2 becomes 211.
      for (double& v : g.v) v = Round1(v);
      double stepX = g.v[6] - std::fmod(g.v[6], 2.0), stepY = g.v[7] - std::fmod(g.v[7], 2.0);
      // The tile side is the step raised to a power of two, at most 256: a step of 70 gives 128. A
      // step of zero or less gives 1.
      auto pow2 = [](double s) { return s > 0 ? std::min(256.0, std::pow(2.0, std::ceil(std::log2(s)))) : 1.0; };
      double const tw = pow2(stepX), th = pow2(stepY);
      // The surplus of tile over step is split evenly, so a 128 tile on a step of 70 begins 29
      // before its cell. For steps above 256 the margin is negative and the tile sits inside its
      // cell.
      double const mx = (tw - stepX) / 2, my = (th - stepY) / 2;
      double xs[16] = {}, ys[16] = {};
      // Lists tile starts from a - m on. From 144 with margin 29 and step 70 they are 115, 185,
      // 255, 325 and 395; 465 would still lie in range, but the count limit of 5 ends the list. A
      // step of zero or less gives one start instead of repeating it.
      auto starts = [](double a, double e, double m, double n, double step, double* out) {
        int cnt = 0;
        for (double s = std::trunc(a - m); s <= e + m && cnt < n && cnt < 16; s = std::trunc(s + step)) {
          out[cnt++] = s;
          if (step <= 0) break;
        }
        return cnt;
      };
      int const nx = starts(g.v[0], g.v[2], mx, most[o][0], stepX, xs);
      int const ny = starts(g.v[1], g.v[3], my, most[o][1], stepY, ys);
      for (int i = 0; i < nx; ++i) xs[i] = std::max(xs[i], 0.0), xs[i] = xs[i] + tw > w ? w - tw : xs[i];
      for (int i = 0; i < ny; ++i) ys[i] = std::max(ys[i], 0.0), ys[i] = ys[i] + th > h ? h - th : ys[i];
      // A region that is empty or whose tile exceeds the image is switched off here. Its starts
      // and tile size are still stored, while its counts stay 0 and its threshold stays 30.
      if (!(g.v[4] > 0) || !(g.v[5] > 0) || tw > w || th > h) {
        g = Region{};
        for (int i = 0; i < 16; ++i) Set<double>(r, kStarts + 256 * o + 8 * i, xs[i]), Set<double>(r, kStarts + 256 * o + 128 + 8 * i, ys[i]);
        Set<double>(r, kTW + 8 * o, tw), Set<double>(r, kTH + 8 * o, th);
        continue;
      }
      g.v[6] = stepX, g.v[7] = stepY;
      // Regions 1 and 2 scale their thresholds by this area, so region 0 must come first. If it is
      // off the area stays 0 and nothing is scaled.
      if (o == 0) areaRegion0 = g.v[4] * g.v[5];
      Set<int32_t>(r, kCX + 4 * o, nx), Set<int32_t>(r, kCY + 4 * o, ny);
      Set<double>(r, kTW + 8 * o, tw), Set<double>(r, kTH + 8 * o, th);
      for (int i = 0; i < 16; ++i) Set<double>(r, kStarts + 256 * o + 8 * i, xs[i]), Set<double>(r, kStarts + 256 * o + 128 + 8 * i, ys[i]);
      // The threshold is linear in lux, then shrunk by the tile's share of region 0. For channel
      // 0, lux 20 and 640x480: 26.37 x 4900 / 74272 is about 1.74, which the floor below lifts to
      // 4.
      float t = offset + slope * static_cast<float>(lux);
      double const tileArea = stepX * stepY;
      if (tileArea < areaRegion0) t = static_cast<float>(t * tileArea / areaRegion0);
      t = std::min(t, 30.0f);
      bool const face = o != 0;
      if (ch == 1 && (lux < 31 || face || t < 1.0f)) t = lux < 31 ? 0.15f : face ? 0.2f : 0.4f;
      if (ch == 0 && (lux < 6 || face || t < 4.0f)) t = lux < 6 ? 0.4f : face ? 0.5f : 4.0f;
      Set<float>(r, kThr + 4 * o, t);
    }
    for (int o = 0; o < 4; ++o) {
      bool const on = o < 3 && reg[o].on;
      Set<int32_t>(r, kEn + 4 * o, on ? 1 : 0);
      if (o == 3) continue;
      size_t const at[8] = {kSX, kSY, kEX, kEY, kRW, kRH, kStX, kStY};
      for (int i = 0; i < 8; ++i) Set<double>(r, at[i] + 8 * o, on ? reg[o].v[i] : 0.0);
    }
  }
  return plan;
}

namespace {

// One level of the Haar lifting transform of a w x h image.
void Haar(std::vector<int16_t> const& img, int w, int h, std::vector<int16_t>& a, std::vector<int16_t>& hb,
          std::vector<int16_t>& v, std::vector<int16_t>& d) {
  int const w2 = w / 2, h2 = h / 2;
  a.assign(w2 * h2, 0), hb.assign(w2 * h2, 0), v.assign(w2 * h2, 0), d.assign(w2 * h2, 0);
  std::vector<int16_t> lo(w2 * h), hi(w2 * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w2; ++x) {
      int16_t const even = img[y * w + 2 * x], odd = img[y * w + 2 * x + 1];
      // The shift rounds down, so even 10 and odd 13 give low 11 and high 1, while 13 and 10 give
      // low 11 and high -2.
      int16_t const detail = S16(odd - even);
      lo[y * w2 + x] = S16(even + (detail >> 1));
      hi[y * w2 + x] = S16(detail >> 1);
    }
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      int const i = y * w2 + x;
      int16_t const l0 = lo[2 * y * w2 + x], l1 = lo[(2 * y + 1) * w2 + x];
      hb[i] = S16(l1 - l0);
      // This is l0 + l1, a sum and not a mean, so a flat area doubles at each level: 4080 becomes
      // 8160, then 16320, still within 16 bits.
      a[i] = S16(hb[i] + 2 * l0);
      int16_t const h0 = hi[2 * y * w2 + x], h1 = hi[(2 * y + 1) * w2 + x];
      int16_t const dd = S16(h1 - h0);
      v[i] = S16(h0 + (dd >> 1));
      d[i] = S16(dd >> 1);
    }
}

int16_t MeanOf(std::vector<int16_t> const& x) {
  if (x.empty()) return 0;
  long s = 0;
  for (int16_t e : x) s += e;
  // The cast keeps the division signed; with the unsigned size a negative sum would turn into a
  // huge value. The quotient is cut towards zero.
  return S16(s / static_cast<long>(x.size()));
}

// The edge map's soft-thresholded copy against its mean plus half the
// noise (5/4 of the mean absolute deviation of the diagonal band).
std::vector<int16_t> Edges(std::vector<int16_t> const& hb, std::vector<int16_t> const& v, std::vector<int16_t> const& d) {
  std::vector<int16_t> map(hb.size());
  for (size_t i = 0; i < map.size(); ++i) {
    // Three squares of 16-bit values can reach 3 x 2^30, beyond 32 bits, hence the 64-bit sum. The
    // loops below then settle the root to its exact floor, whatever the rounding of sqrt.
    int64_t const s = int64_t{hb[i]} * hb[i] + int64_t{v[i]} * v[i] + int64_t{d[i]} * d[i];
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<long double>(s)));
    while (r * r > s) --r;
    while ((r + 1) * (r + 1) <= s) ++r;
    map[i] = S16(r);
  }
  int16_t const dm = MeanOf(d);
  std::vector<int16_t> dev(d.size());
  for (size_t i = 0; i < d.size(); ++i) {
    int16_t const e = S16(d[i] - dm);
    dev[i] = S16(e < 0 ? -e : e);
  }
  // With a mean deviation of 10 sigma is 50 >> 2 = 12; with a map mean of 20 the threshold is 26,
  // so 30 becomes 4 and 26 becomes 0.
  int16_t const sigma = S16((5 * MeanOf(dev)) >> 2);
  int16_t const t = S16(MeanOf(map) + (sigma >> 1));
  for (int16_t& m : map) m = m > t ? S16(m - t) : int16_t{0};
  return map;
}

float PositiveMean(std::vector<int16_t> const& x) {
  long s = 0, n = 0;
  for (int16_t e : x)
    if (e > 0) s += e, ++n;
  if (n == 0) return NAN;  // no positive value: NaN, as the firmware's measure gives
  // The factor 1/16 undoes the shift by 4 that the tile's pixels got, so a mean of 48 reads as 3.
  return static_cast<float>(s) * 0.0625f / static_cast<float>(n);
}

}  // namespace

// Measures the tiles of the level the plan names and writes four values for each. The context must
// reach kCopy + kPlanSize = 10156 bytes. Any version but 1 sets status 1 and leaves the rest
// alone; otherwise the status is 0, even when no tile could be measured.
void BlurReferenceMeasure(uint8_t* c, uint8_t const* const planes[3], uint32_t const sizes[3]) {
  if (Get<uint32_t>(c, kVersion) != 1) {
    Set<int32_t>(c, kStatus, 1);
    return;
  }
  std::memset(c + kResults, 0, 1024);
  std::memcpy(c + kCopy, c + kLevels, kPlanSize);
  uint8_t const lv = c[kUse];
  (void)c[kLog];
  if (lv < 3 && planes[lv]) {
    uint8_t const* r = c + kLevels + kLevelSize * lv;
    uint32_t const W = Get<uint32_t>(c, kDesc + 20 * lv + 4), H = Get<uint32_t>(c, kDesc + 20 * lv + 8);
    uint64_t const stride = Get<uint32_t>(c, kDesc + 20 * lv + 16);
    uint64_t const size = std::min<uint64_t>(Get<uint32_t>(c, kDesc + 20 * lv + 12), sizes[lv]);
    // No region is measured unless the whole plane fits the smaller of the two sizes. The product
    // is 64-bit, so a large stride cannot wrap past the check.
    for (int o = 0; o < 4 && stride >= W && size >= stride * H; ++o) {
      if (Get<int32_t>(r, kEn + 4 * o) != 1) continue;
      double const twd = Get<double>(r, kTW + 8 * o), thd = Get<double>(r, kTH + 8 * o);
      int const tw = static_cast<int>(twd), th = static_cast<int>(thd);
      // Two Haar levels halve the tile twice, so a side needs at least 4, and powers of two keep
      // each halving exact.
      if (tw < 4 || th < 4 || tw > 256 || th > 256 || (tw & (tw - 1)) || (th & (th - 1)) || tw != twd || th != thd)
        continue;
      int const nx = Get<int32_t>(r, kCX + 4 * o), ny = Get<int32_t>(r, kCY + 4 * o);
      // k picks the result slot and advances for skipped tiles too, so a tile outside the image
      // keeps its slot, with zeros, and later tiles keep theirs.
      int k = 0;
      for (int row = 0; row < ny && row < 16; ++row)
        for (int col = 0; col < nx && col < 16 && k < 16; ++col, ++k) {
          double const x0 = Get<double>(r, kStarts + 256 * o + 8 * col);
          double const y0 = Get<double>(r, kStarts + 256 * o + 128 + 8 * row);
          if (!(x0 >= 0 && y0 >= 0 && x0 + tw <= W && y0 + th <= H)) continue;
          std::vector<int16_t> tile(tw * th);
          for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x)
              tile[y * tw + x] = S16(planes[lv][(static_cast<size_t>(y0) + y) * stride + static_cast<size_t>(x0) + x] << 4);
          std::vector<int16_t> a1, h1, v1, d1, a2, h2, v2, d2;
          Haar(tile, tw, th, a1, h1, v1, d1);
          std::vector<int16_t> const e1 = Edges(h1, v1, d1);
          int const w1 = tw / 2, wq = tw / 4, hq = th / 4;
          // The strongest edge of each 2x2 group brings level one onto the quarter-size grid of
          // level two, so the two can be compared entry by entry.
          std::vector<int16_t> max1(wq * hq);
          for (int y = 0; y < hq; ++y)
            for (int x = 0; x < wq; ++x) {
              int16_t m = e1[2 * y * w1 + 2 * x];
              for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) m = std::max(m, e1[(2 * y + dy) * w1 + 2 * x + dx]);
              max1[y * wq + x] = m;
            }
          Haar(a1, tw / 2, th / 2, a2, h2, v2, d2);
          std::vector<int16_t> const e2 = Edges(h2, v2, d2);
          // The cut to an integer turns the thresholds below 1, from 0.15 to 0.5, into 0.
          int const t = static_cast<int>(Get<float>(r, kThr + 4 * o));
          long edges = 0, da = 0, rg = 0, brg = 0;
          for (size_t i = 0; i < max1.size(); ++i) {
            // With t = 4, the pair 9, 6 counts towards da; 6, 9 adds 2 to rg only; 3, 9 adds 2 to
            // rg and to brg. Equal values above t count as edges alone.
            int const p = max1[i] >> 4, q = e2[i] >> 4;
            if (std::max(p, q) <= t) continue;
            ++edges;
            da += p > q;
            if (p < q) rg += 2, brg += p < t ? 2 : 0;
          }
          float const values[4] = {PositiveMean(max1), PositiveMean(e2),
                                   edges ? static_cast<float>(da) / static_cast<float>(edges) : 0.0f,
                                   rg ? static_cast<float>(brg) / static_cast<float>(rg) : 1.0f};
          // Results run by tile (64 bytes), then by value (16), then by region (4), so 16 tiles
          // fill the 1024 bytes cleared above.
          for (int m = 0; m < 4; ++m) Set<float>(c, kResults + 64 * k + 16 * m + 4 * o, values[m]);
        }
    }
  }
  Set<int32_t>(c, kStatus, 0);
}

}  // namespace host::camera
