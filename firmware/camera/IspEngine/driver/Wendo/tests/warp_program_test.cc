// The warp core's program on the scaler driver's command buffers: the grid
// of a per-band perspective command and of a radial-correction command
// against references computed here in floating point, and the program's
// edges (one band, the centre, w of 1, the table's end, offsets, a point
// list past the core's records).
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
