// The warp core's program on the scaler driver's command buffers: the grid
// of a per-band perspective command and of a radial-correction command
// against references computed here in floating point, and the program's
// edges (one band, the centre, w of 1, the table's end, offsets, a point
// list past the core's records).
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "backend_fixture.h"
#include "camera/bes_warp_program.h"
#include "camera/isp_bes_proc_drv.h"

namespace {

using Bes = CISPBESProcDrvWendo;
using Warp = CBesWarpProgram;

// The FIFO from a word stream, the output port into a list.
using Stream = camera_backend_testing::WarpStream;

// Runs a command and `rows` row requests.
void RunRows(Warp& warp, uint32_t rows) {
  warp.Command();
  for (uint32_t r = 0; r < rows; ++r) warp.Row();
}

class CameraWarpProgram : public camera_backend_testing::BackendTest {};

// Four bands of 64 rows, each with its own perspective matrix: every grid
// point lies within 3/16 pixel of the band's projective mapping,
// interpolated between the band's top and bottom rows.
TEST_F(CameraWarpProgram, PerspectiveBandsGiveTheProjectedGrid) {
  WithTicks([&] {
    CIspHWRegConfigWendo job("job", nullptr, 1, 0);
    Bes bes("BES", nullptr, &job, nullptr);
    float h[4][9];
    for (int k = 0; k < 4; ++k) {
      float const m[9] = {1.0f + 0.01f * static_cast<float>(k), 0.02f, 3.0f + static_cast<float>(k), 0.01f, 0.98f,
                          2.0f, 1e-5f, 2e-5f * static_cast<float>(k), 1.0f};
      std::memcpy(h[k], m, sizeof(m));
    }
    uint32_t constexpr kBands = 4, kBand = 64, kWidth = 640;
    std::vector<uint8_t> buffer(1024);
    uint32_t size = 0;
    ASSERT_EQ(bes.SetWarperM3DmaBuffer(h, kBands, kBand, 640, 256, kWidth, 256, 0, 0, Warp::kFlagW, buffer.data(),
                                       buffer.size(), &size),
              0u);
    Stream s;
    s.From(buffer, size);
    Warp warp(&Stream::Read, &Stream::Write, &s);
    uint32_t const tileRows = kBands * kBand / 32, perBand = kBand / 32, across = kWidth / 32;
    RunRows(warp, tileRows + 1);
    EXPECT_EQ(s.overrun, 0u);
    EXPECT_EQ(s.at, s.words.size());  // every band's row read
    ASSERT_EQ(s.points.size(), (tileRows + 1) * (across + 1));
    auto project = [&](uint32_t band, double x, double y, double out[3]) {
      float const* m = h[band < kBands ? band : kBands - 1];
      out[0] = m[0] * x + m[1] * y + m[2];
      out[1] = m[3] * x + m[4] * y + m[5];
      out[2] = m[6] * x + m[7] * y + m[8];
    };
    double worst = 0;
    for (uint32_t r = 0; r <= tileRows; ++r) {
      uint32_t const band = r == tileRows ? kBands - 1 : r / perBand;
      double const j = r == tileRows ? 1.0 : static_cast<double>(r % perBand) / perBand;
      for (uint32_t i = 0; i <= across; ++i) {
        double const x = 32.0 * i;
        double top[3], bottom[3];
        project(band, x, static_cast<double>(band * kBand), top);
        project(band + 1, x, static_cast<double>((band + 1) * kBand), bottom);
        double p[3];
        for (int k = 0; k < 3; ++k) p[k] = top[k] + (bottom[k] - top[k]) * j;
        double const ex = p[0] / p[2] * 16, ey = p[1] / p[2] * 16;
        auto const [gx, gy] = s.points[r * (across + 1) + i];
        worst = std::fmax(worst, std::fmax(std::fabs(gx - ex), std::fabs(gy - ey)));
        ASSERT_NEAR(gx, ex, 3.0) << "row " << r << " point " << i;
        ASSERT_NEAR(gy, ey, 3.0) << "row " << r << " point " << i;
      }
    }
    EXPECT_LT(worst, 3.0);
  });
}

// Command 6 over a 640 x 480 rectangle with a growing table: each point
// moves outwards from the centre by the table's value at its radius.
TEST_F(CameraWarpProgram, RadialCorrectionFollowsTheTable) {
  WithTicks([&] {
    CIspHWRegConfigWendo job("job", nullptr, 1, 0);
    Bes bes("BES", nullptr, &job, nullptr);
    GDCTable table;
    for (int k = 0; k < 256; ++k) table.v[k] = static_cast<int16_t>(k * k / 16);
    std::vector<uint8_t> buffer(564);
    uint32_t size = 0;
    sBTRect const rect{0, 0, 640, 480};
    int32_t const cx = 300 * 16, cy = 250 * 16;
    uint8_t const radiusShift = 16, tableShift = 12;
    ASSERT_EQ(bes.SetGDCM3Buffer(cx, cy, radiusShift, &table, 640, 480, rect, buffer.data(), buffer.size(), &size),
              0u);
    Stream s;
    s.From(buffer, size);
    Warp warp(&Stream::Read, &Stream::Write, &s);
    RunRows(warp, 16);
    EXPECT_EQ(warp.a, 20u);
    EXPECT_EQ(warp.t, 15u);
    EXPECT_EQ(warp.tableShift, tableShift);
    EXPECT_EQ(s.overrun, 0u);
    ASSERT_EQ(s.points.size(), 16u * 21);
    for (uint32_t r = 0; r <= 15; ++r)
      for (uint32_t i = 0; i <= 20; ++i) {
        double const x = 32.0 * i * 16, y = 32.0 * r * 16;
        double const dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
        double ex = x, ey = y;
        if (d > 0) {
          double pos = d * std::pow(2.0, 11 - radiusShift);
          if (pos > 255) pos = 255;
          int const j = static_cast<int>(pos);
          double const val = j >= 255 ? table.v[255] : table.v[j] + (table.v[j + 1] - table.v[j]) * (pos - j);
          double const move = val * std::pow(2.0, 8 - tableShift);
          ex += move * dx / d;
          ey += move * dy / d;
        }
        auto const [gx, gy] = s.points[r * 21 + i];
        ASSERT_NEAR(gx, ex, 2.0) << r << "," << i;
        ASSERT_NEAR(gy, ey, 2.0) << r << "," << i;
      }
  });
}

// A command by hand: flags, A, T, C, D, E, F and the corner rows.
std::vector<uint32_t> Command(uint32_t flags, uint32_t a, uint32_t t, uint32_t c, uint32_t d,
                              std::vector<int32_t> const& rest) {
  std::vector<uint32_t> w = {flags | a << 16 | t << 24, c | d << 8};
  for (int32_t v : rest) w.push_back(static_cast<uint32_t>(v));
  return w;
}

TEST(CameraWarpProgramAlone, EdgesOfTheProgram) {
  // One band (D = T), no correction: T + 1 rows of A + 1 points, the first
  // from the upper corners, the last from the lower ones.
  {
    Stream s;
    s.words = Command(0, 4, 3, 4, 3, {0, 0, 64 * 16, 0, 0, 48 * 16, 64 * 16, 48 * 16});
    Warp warp(&Stream::Read, &Stream::Write, &s);
    RunRows(warp, 4);
    ASSERT_EQ(s.points.size(), 4u * 5);
    EXPECT_EQ(s.points[0], std::make_pair(0, 0));
    EXPECT_EQ(s.points[4], std::make_pair(64 * 16, 0));
    EXPECT_EQ(s.points[15], std::make_pair(0, 48 * 16));
    EXPECT_EQ(s.points[19], std::make_pair(64 * 16, 48 * 16));
    EXPECT_EQ(s.points[6], std::make_pair(16 * 16, 16 * 16));
  }
  // A w of 1 (stored 0) leaves the points as they are.
  {
    Stream s;
    s.words = Command(Warp::kFlagW, 1, 1, 1, 1, {160, 320, 0, 480, 320, 0, 160, 640, 0, 480, 640, 0});
    Warp warp(&Stream::Read, &Stream::Write, &s);
    RunRows(warp, 2);
    ASSERT_EQ(s.points.size(), 4u);
    EXPECT_EQ(s.points[0], std::make_pair(160, 320));
    EXPECT_EQ(s.points[3], std::make_pair(480, 640));
  }
  // The centre stays; a radius past the table takes its last entry.
  {
    Warp warp(&Stream::Read, &Stream::Write, nullptr);
    warp.centreX = 1000;
    warp.centreY = -50;
    warp.xScale = warp.yScale = 8;
    warp.radiusShift = 4;  // position 255 at a radius of 2^(4 - 3) x 255 / 4096... far inside the frame
    warp.tableShift = 8;
    for (int k = 0; k < 256; ++k) warp.table[k] = static_cast<int16_t>(k == 255 ? 100 : 7);
    int32_t x = 1000, y = -50;
    warp.Radial(x, y);
    EXPECT_EQ(x, 1000);
    EXPECT_EQ(y, -50);
    x = 1000 + 3000;
    y = -50;
    warp.Radial(x, y);
    EXPECT_EQ(y, -50);
    EXPECT_EQ(x, 1000 + 3000 + 100);  // the last entry, shift 8: one unit per unit
  }
  // Per-point offsets: one word per point, nothing more.
  {
    Stream s;
    s.words = Command(Warp::kFlagOffsets, 1, 1, 1, 1, {0, 0, 32, 0, 0, 32, 32, 32});
    for (uint32_t p = 0; p < 4; ++p) s.words.push_back(static_cast<uint32_t>((p + 1) << 16 | (0x10000 - 1 - p)));
    Warp warp(&Stream::Read, &Stream::Write, &s);
    RunRows(warp, 2);
    EXPECT_EQ(s.at, s.words.size());
    EXPECT_EQ(s.overrun, 0u);
    ASSERT_EQ(s.points.size(), 4u);
    EXPECT_EQ(s.points[0], std::make_pair(-1, 1));
    EXPECT_EQ(s.points[3], std::make_pair(32 - 4, 32 + 4));
  }
  // A point list past the 73 records: error 16, the core stops.
  {
    Stream s;
    s.words = Command(0, 200, 1, 2, 1, {});
    s.words.resize(2 + 4 * 200, 0);
    Warp warp(&Stream::Read, &Stream::Write, &s);
    warp.Command();
    EXPECT_EQ(warp.ErrorFlags(), Warp::kError16);
    EXPECT_TRUE(warp.Halted());
    EXPECT_EQ(s.at, 2u);  // no point read
    warp.Row();
    EXPECT_TRUE(s.points.empty());
  }
  // The radial table's entries are signed, the lower half first.
  {
    Stream s;
    s.words = Command(Warp::kFlagTable, 0, 0, 1, 1, {});
    s.words.push_back(0xFFF9FFFBu);  // -7, -5
    s.words.resize(2 + 128, 0);
    s.words.insert(s.words.end(), {0, 0, 0, 0});
    Warp warp(&Stream::Read, &Stream::Write, &s);
    warp.Command();
    EXPECT_EQ(warp.table[0], -5);
    EXPECT_EQ(warp.table[1], -7);
    EXPECT_EQ(warp.table[2], 0);
  }
  // The vertical step rounds at 2^21 of its 2^22: a third of the way down
  // a band of 3 rows (v = 1398101) from 0 to 2109443 the value is
  // 180005760 / 4096 (pixels x 4096), which rounds up to 703148.
  {
    Stream s;
    std::vector<uint32_t> header = Command(0, 0, 3, 1, 3, {0, 0, 2109443, 0});
    header[1] |= 1u << 24;  // the band's first row is its row 1
    s.words = header;
    Warp warp(&Stream::Read, &Stream::Write, &s);
    RunRows(warp, 1);
    ASSERT_EQ(s.points.size(), 1u);
    EXPECT_EQ(s.points[0], std::make_pair(703148, 0));
  }
  // A zero C or D divides by nothing.
  {
    Stream s;
    s.words = Command(0, 0, 0, 0, 0, {5, 6, 7, 8});
    Warp warp(&Stream::Read, &Stream::Write, &s);
    RunRows(warp, 1);
    EXPECT_EQ(warp.inverseC, 0u);
    ASSERT_EQ(s.points.size(), 1u);
    EXPECT_EQ(s.points[0], std::make_pair(5, 6));
  }
}

// The perspective step divides by w: k = (1 / w - 1) x 2^14 with w stored
// as (w - 1) x 65536, so a w of 0.5 doubles a point and a w of 4 quarters
// it. The product of the stored w and 2^14 is taken in 64 bits: for a w of
// 3 or more it does not fit a 32-bit word, whose wrap would give a k of the
// wrong sign (a w of 4 would move the point outwards by a quarter).
TEST(CameraWarpProgramAlone, ThePerspectiveDividesByW) {
  struct Case {
    int32_t stored;
    std::pair<int32_t, int32_t> point;
  };
  for (const Case& c : {Case{-32768, {3200, 6400}}, Case{3 * 65536, {400, 800}}}) {
    Stream s;
    std::vector<int32_t> corners;
    for (int k = 0; k < 4; ++k) corners.insert(corners.end(), {1600, 3200, c.stored});
    s.words = Command(Warp::kFlagW, 1, 1, 1, 1, corners);
    Warp warp(&Stream::Read, &Stream::Write, &s);
    RunRows(warp, 2);
    ASSERT_EQ(s.points.size(), 4u);
    for (const auto& p : s.points) EXPECT_EQ(p, c.point) << c.stored;
  }
}

// The grid worked out word by word as the warp core's steps give it, in
// signed 64-bit arithmetic: the header, the point list (one record more,
// cleared), each row's interpolation, the perspective division, the
// radial step by its Bezier segment and Newton step, the offsets, the
// column and band stepping.
class WarpReference {
 public:
  explicit WarpReference(std::vector<uint32_t> const& words) : words_(words) {}

  void Command() {
    uint32_t const w0 = Next(), w1 = Next();
    flags_ = w0 & 0xFFFF;
    a_ = w0 >> 16 & 0xFF;
    t_ = w0 >> 24;
    c_ = w1 & 0xFF;
    d_ = w1 >> 8 & 0xFF;
    e_ = w1 >> 16 & 0xFF;
    rowInBand_ = w1 >> 24;
    if (flags_ & 2) {
      cx_ = static_cast<int32_t>(Next());
      cy_ = static_cast<int32_t>(Next());
      uint32_t const sc = Next();
      xs_ = sc & 0xFF;
      ys_ = sc >> 8 & 0xFF;
      rs_ = sc >> 16 & 0xFF;
      ts_ = sc >> 24;
    }
    if (flags_ & 4) {
      for (int k = 0; k < 128; ++k) {
        uint32_t const w = Next();
        table_[2 * k] = static_cast<int16_t>(w & 0xFFFF);
        table_[2 * k + 1] = static_cast<int16_t>(w >> 16);
      }
    }
    counter_ = 0;
    invC_ = c_ ? 0x80000000u / c_ : 0;
    invD_ = d_ ? 0x80000000u / d_ : 0;
    n_ = (c_ ? (e_ + a_) / c_ : 0) + 1;
    upper_.assign(n_ + 1, {0, 0, 0});
    lower_.assign(n_ + 1, {0, 0, 0});
    for (uint32_t k = 0; k < n_; ++k) lower_[k] = Point();
    for (uint32_t k = 0; k < n_; ++k) upper_[k] = lower_[k];
    for (uint32_t k = 0; k < n_; ++k) lower_[k] = Point();
  }

  std::vector<std::pair<int32_t, int32_t>> Row() {
    std::vector<std::pair<int32_t, int32_t>> out;
    int64_t const v = static_cast<int64_t>((uint64_t{rowInBand_} * invD_ + 256) >> 9);
    uint32_t pair = 0, e = e_;
    for (uint32_t i = 0; i <= a_; ++i) {
      int64_t const u = static_cast<int64_t>((uint64_t{e} * invC_ + 256) >> 9);
      int32_t p[3];
      for (int k = 0; k < 3; ++k) {
        int64_t vk[2];
        for (int side = 0; side < 2; ++side) {
          int64_t const up = upper_[pair + side][k], lo = lower_[pair + side][k];
          vk[side] = ((up * 256) * (int64_t{1} << 22) + v * ((lo - up) * 256) + (int64_t{1} << 21)) >> 22;
        }
        p[k] = static_cast<int32_t>((vk[0] * (int64_t{1} << 22) + u * (vk[1] - vk[0]) + (int64_t{1} << 29)) >> 30);
      }
      int64_t x = p[0], y = p[1];
      if (flags_ & 1) {
        int64_t const kk = -(int64_t{p[2]} * 16384) / (int64_t{p[2]} + 65536);
        y += (kk * y + 0x2000) >> 14;
        x += (kk * x + 0x2000) >> 14;
      }
      if (flags_ & 2) Radial(x, y);
      if (flags_ & 8) {
        uint32_t const o = Next();
        y += static_cast<int16_t>(o >> 16);
        x += static_cast<int16_t>(o & 0xFFFF);
      }
      out.emplace_back(static_cast<int32_t>(x), static_cast<int32_t>(y));
      if (e + 1 == c_ && i != a_ - 1) {
        ++pair;
        e = 0;
      } else {
        ++e;
      }
    }
    ++rowInBand_;
    ++counter_;
    if (rowInBand_ != d_ || counter_ >= t_) return out;
    rowInBand_ = 0;
    for (uint32_t k = 0; k < n_; ++k) upper_[k] = lower_[k];
    for (uint32_t k = 0; k < n_; ++k) lower_[k] = Point();
    return out;
  }

 private:
  uint32_t Next() { return at_ < words_.size() ? words_[at_++] : 0; }
  std::array<int64_t, 3> Point() {
    int64_t const x = static_cast<int32_t>(Next()), y = static_cast<int32_t>(Next());
    int64_t const w = flags_ & 1 ? static_cast<int32_t>(Next()) : 0;
    return {x, y, w};
  }
  void Radial(int64_t& x, int64_t& y) const {
    int64_t const dx = ((x - cx_) * xs_) >> 3, dy = ((y - cy_) * ys_) >> 3;
    uint32_t const q = static_cast<uint32_t>(dx * dx + dy * dy);
    if (q == 0) return;
    int32_t s = 16 - __builtin_clz(q);
    int64_t m;
    if (s >= 1) {
      m = (int64_t{q} + (int64_t{1} << (s - 1))) >> s;
      if (m >= 0x10000) {
        ++s;
        m >>= 1;
      }
    } else {
      m = int64_t{q} << -s;
    }
    static constexpr int64_t R[5] = {46341, 41449, 37837, 35030, 32768};
    static constexpr int64_t S[5] = {1931, 1382, 1051, 834, 683};
    int64_t const i = (m >> 13) - 4, t = m & 0x1FFF;
    auto lerp = [t](int64_t a, int64_t b) { return a + (((b - a) * t + 0x1000) >> 13); };
    int64_t const p0 = R[i], p1 = R[i] - S[i], p2 = R[i + 1] + S[i + 1], p3 = R[i + 1];
    int64_t const q0 = lerp(p0, p1), q1 = lerp(p1, p2), q2 = lerp(p2, p3);
    int64_t const y0 = lerp(lerp(q0, q1), lerp(q1, q2));
    int64_t const h = (y0 * m + 0x4000) >> 15;
    int64_t const g = 0x18000 - ((y0 * h + 0x8000) >> 16);
    int64_t yy = (y0 * g + 0x8000) >> 16;
    if (s & 1) yy = (yy * 0xB505 + 0x8000) >> 16;
    int32_t const a = static_cast<int32_t>(rs_) - s + (s >> 1);
    int64_t r = a >= 1 ? (yy * m + (int64_t{1} << (a - 1))) >> a : (yy * m) << -a;
    if (r > 0xFF000) r = 0xFF000;
    int64_t const j = r >> 12, f = r & 0xFFF;
    int64_t const val = j == 255 ? table_[255] : table_[j] + (((table_[j + 1] - table_[j]) * f + 0x800) >> 12);
    int32_t const b = static_cast<int32_t>(ts_) + (s >> 1);
    int64_t const factor = (val * yy + 0x4000) >> 15;
    auto shift = [b](int64_t v) { return b >= 1 ? (v + (int64_t{1} << (b - 1))) >> b : v << -b; };
    y += shift(factor * dy);
    x += shift(factor * dx);
  }

  std::vector<uint32_t> const& words_;
  size_t at_ = 0;
  uint32_t flags_ = 0, a_ = 0, t_ = 0, c_ = 0, d_ = 0, e_ = 0, rowInBand_ = 0, counter_ = 0;
  uint32_t invC_ = 0, invD_ = 0, n_ = 0;
  int64_t cx_ = 0, cy_ = 0;
  uint32_t xs_ = 8, ys_ = 8, rs_ = 0, ts_ = 0;
  int64_t table_[256] = {};
  std::vector<std::array<int64_t, 3>> upper_, lower_;
};

// Commands of every flag set, with columns that start past 0 and rows that
// start within their band, on pseudo-random points, w, offsets and tables:
// every grid point is the reference's, to the unit. Each runs after a
// longer command on the same core, so that the record after its list is
// the one the command cleared, not the longer command's.
TEST(CameraWarpProgramAlone, TheGridIsTheIntegerStepsToTheUnit) {
  uint32_t seed = 12345;
  auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  auto stream = [&](uint32_t flags, uint32_t a, uint32_t t, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    std::vector<uint32_t> w = {flags | a << 16 | t << 24, c | d << 8 | e << 16 | f << 24};
    if (flags & 2) {
      w.push_back(4000 + random() % 2000);  // centre x (pixels x 16)
      w.push_back(3000 + random() % 2000);
      w.push_back((8 + random() % 8) | (8 + random() % 8) << 8 | 18u << 16 | 3u << 24);
    }
    if (flags & 4) {
      for (int k = 0; k < 128; ++k) w.push_back((random() % 30000) << 16 | (random() % 30000));
    }
    for (int k = 0; k < 6000; ++k) {
      uint32_t const which = k % (flags & 1 ? 3 : 2);
      w.push_back(which == 2 ? static_cast<uint32_t>(static_cast<int32_t>(random() % 40000) - 20000)
                             : random() % 10240);
    }
    return w;
  };
  for (uint32_t flags : {0xFu, 0x9u, 0x6u, 0x3u}) {
    // With offsets the points and offset words share the stream: both
    // sides read it in the same order.
    std::vector<uint32_t> const longer = stream(flags, 100, 2, 2, 2, 0, 0);
    std::vector<uint32_t> const words = stream(flags, 60, 8, 3, 3, 1, 1);
    Stream s;
    s.words = longer;
    s.words.insert(s.words.end(), words.begin(), words.end());
    Warp warp(&Stream::Read, &Stream::Write, &s);
    WarpReference before(longer);
    warp.Command();
    before.Command();
    for (int r = 0; r < 3; ++r) before.Row(), warp.Row();
    s.at = longer.size();
    s.points.clear();
    WarpReference reference(words);
    warp.Command();
    reference.Command();
    for (uint32_t r = 0; r < 9; ++r) {
      std::vector<std::pair<int32_t, int32_t>> const want = reference.Row();
      s.points.clear();
      warp.Row();
      ASSERT_EQ(s.points, want) << "flags " << flags << " row " << r;
    }
  }
}

// The second error interrupt reports 8 and stops the core too; a command
// after an error is not taken.
TEST(CameraWarpProgramAlone, TheSecondErrorReportsEightAndStops) {
  Stream s;
  s.words = Command(0, 1, 1, 1, 1, {0, 0, 32, 0, 0, 32, 32, 32});
  Warp warp(&Stream::Read, &Stream::Write, &s);
  warp.Error(17);
  EXPECT_EQ(warp.ErrorFlags(), Warp::kError17);
  EXPECT_EQ(Warp::kError17, 8u);
  EXPECT_EQ(Warp::kError16, 4u);
  EXPECT_TRUE(warp.Halted());
  warp.Command();
  warp.Row();
  EXPECT_EQ(s.at, 0u);
  EXPECT_TRUE(s.points.empty());
}

}  // namespace
