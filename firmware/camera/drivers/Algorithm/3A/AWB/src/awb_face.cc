// The white balance's face input and its face assist: a skin-probability
// grid of 16 x 16 cells over the statistics window whose cells fade by 8 a
// frame and grow where the inner part of a detected face covers them; the
// colours of the tiles it marks as skin, mapped through the skin-to-white
// table to the white point that makes them look right; a distribution
// around that white point added to the chroma histogram, at a strength
// that follows the evidence by 1/32 a frame; and the gains of skin alone.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/awb_engine.h"
#include "camera/awb_log.h"
#include "camera/fe_stats_header.h"

using awb::Clamp;

// Each row pairs a white point (columns 0 and 1) with the skin colour it goes with (columns 2 and
// 3), as x and y in 1/256 of a histogram bin. The first row puts skin at (5151, 5637), bin (20.1,
// 22.0), under a white point at bin (16.2, 16.8). The mapping methods below read mSkinToWhiteLut
// with the same column order.
uint16_t const kAWBSkinToWhiteDefault[106][4] = {
    {4145, 4313, 5151, 5637}, {4007, 4310, 5006, 5617}, {3879, 4304, 4877, 5602}, {3740, 4277, 4763, 5594},
    {3605, 4281, 4605, 5591}, {3470, 4273, 4470, 5583}, {3335, 4265, 4335, 5575}, {3200, 4257, 4200, 5567},
    {3065, 4249, 4065, 5559}, {2930, 4241, 3930, 5551}, {2795, 4233, 3795, 5543}, {2660, 4225, 3660, 5535},
    {2525, 4217, 3525, 5527}, {2390, 4209, 3390, 5519}, {2255, 4201, 3255, 5511}, {2120, 4193, 3120, 5503},
    {1985, 4185, 2985, 5495}, {1850, 4177, 2850, 5487}, {4145, 4121, 5145, 5431}, {4010, 4113, 5010, 5423},
    {3875, 4105, 4875, 5415}, {3740, 4097, 4740, 5407}, {3605, 4089, 4605, 5399}, {3470, 4081, 4470, 5391},
    {3335, 4073, 4335, 5383}, {3200, 4065, 4200, 5375}, {3065, 4057, 4065, 5367}, {2930, 4049, 3930, 5359},
    {2795, 4041, 3795, 5351}, {2660, 4033, 3660, 5343}, {2525, 4025, 3525, 5335}, {2390, 4017, 3390, 5327},
    {2255, 4009, 3255, 5319}, {2120, 4001, 3120, 5311}, {1985, 3993, 2985, 5303}, {1850, 3985, 2850, 5295},
    {4145, 3929, 5145, 5239}, {4010, 3921, 5010, 5231}, {3875, 3913, 4875, 5223}, {3740, 3905, 4740, 5215},
    {3605, 3897, 4605, 5207}, {3470, 3889, 4470, 5199}, {3335, 3881, 4335, 5191}, {3200, 3873, 4200, 5183},
    {3065, 3865, 4065, 5175}, {2930, 3857, 3930, 5167}, {2795, 3849, 3795, 5159}, {2660, 3841, 3660, 5151},
    {2525, 3833, 3525, 5143}, {2390, 3825, 3390, 5135}, {2255, 3817, 3255, 5127}, {2120, 3809, 3120, 5119},
    {1985, 3801, 2985, 5111}, {1850, 3793, 2850, 5103}, {4145, 3737, 5145, 5047}, {4010, 3729, 5010, 5039},
    {3875, 3721, 4875, 5031}, {3740, 3713, 4740, 5023}, {3605, 3705, 4605, 5015}, {3470, 3697, 4470, 5007},
    {3335, 3689, 4335, 4999}, {3200, 3681, 4200, 4991}, {3065, 3673, 4065, 4983}, {2930, 3665, 3930, 4975},
    {2795, 3657, 3795, 4967}, {2660, 3649, 3660, 4959}, {2525, 3641, 3525, 4951}, {2390, 3633, 3390, 4943},
    {2255, 3625, 3255, 4935}, {2120, 3617, 3120, 4927}, {1985, 3609, 2985, 4919}, {1850, 3601, 2850, 4911},
    {4145, 3545, 5145, 4855}, {4010, 3537, 5010, 4847}, {3875, 3529, 4875, 4839}, {3740, 3521, 4740, 4831},
    {3605, 3513, 4605, 4823}, {3470, 3505, 4470, 4815}, {3335, 3497, 4335, 4807}, {3200, 3489, 4200, 4799},
    {3065, 3481, 4065, 4791}, {2930, 3473, 3930, 4783}, {2795, 3465, 3795, 4775}, {2660, 3457, 3660, 4767},
    {2525, 3449, 3525, 4759}, {2390, 3441, 3390, 4751}, {2255, 3433, 3255, 4743}, {2120, 3425, 3120, 4735},
    {1985, 3417, 2985, 4727}, {1850, 3409, 2850, 4719}, {4145, 3353, 5145, 4663}, {4010, 3345, 5010, 4655},
    {3875, 3337, 4875, 4647}, {3740, 3329, 4740, 4639}, {3605, 3321, 4605, 4631}, {3470, 3313, 4470, 4623},
    {3335, 3305, 4335, 4615}, {3200, 3297, 4200, 4607}, {3065, 3289, 4065, 4599}, {2930, 3281, 3930, 4591},
    {2795, 3273, 3795, 4583}, {2660, 3265, 3660, 4575}, {2525, 3257, 3525, 4567}, {2390, 3249, 3390, 4559},
    {2255, 3241, 3255, 4551}, {2120, 3233, 3120, 4543},
};

namespace {

// The weight of a table row by the skin colour's distance from its skin
// point, dy from -5 to 5 (rows) and dx from -3 to 3 (columns).
constexpr uint16_t kSkinChistDist[11][7] = {
    {0, 0, 0, 0, 0, 0, 0},          {0, 32, 64, 95, 64, 32, 0},     {0, 64, 127, 191, 127, 64, 0},
    {0, 95, 191, 286, 191, 95, 0},  {0, 127, 254, 382, 254, 127, 0}, {0, 159, 318, 477, 318, 159, 0},
    {0, 127, 254, 382, 254, 127, 0}, {0, 95, 191, 286, 191, 95, 0},  {0, 64, 127, 191, 127, 64, 0},
    {0, 32, 64, 95, 64, 32, 0},     {0, 0, 0, 0, 0, 0, 0},
};

// The white-point distribution: 17 rows (y) of 5 (x) around the white
// point.
constexpr uint16_t kWhiteChistDist[85] = {
    9,  19,  28,  19,  9,  19, 38,  57,  38,  19, 28, 57,  85,  57,  28, 38, 76,  114, 76,  38, 47, 95,
    142, 95, 47, 57,  114, 171, 114, 57, 66, 133, 199, 133, 66, 76, 152, 228, 152, 76, 85, 171, 256, 171,
    85, 76, 152, 228, 152, 76,  66, 133, 199, 133, 66, 57, 114, 171, 114, 57, 47, 95,  142, 95, 47, 38,
    76, 114, 76,  38, 28, 57,  85,  57,  28, 19, 38,  57,  38,  19, 9,  19, 28,  19,  9,
};

// A three-point curve of the assist's configuration, its segment chosen by
// the middle point, the fraction and the result each within 0..1.
struct sCurve3 {
  // The x values must not fall from one point to the next, since the middle one decides the
  // segment.
  float x[3], y[3];
  // A value outside the points gets the nearest end's result, because the fraction is held to
  // 0..1. With kSampleWeight, 2.0 lies a third of the way from 1.5 to 3 and gives 1 - 0.5 / 3 =
  // 0.83.
  float operator()(float v) const {
    int const k = v < x[1] ? 0 : 1;
    float const d = x[k + 1] - x[k];
    // Two points with the same x would divide by zero, so such a segment yields its first y.
    float const f = static_cast<float>(Clamp(d != 0 ? (v - x[k]) / d : 0, 0, 1));
    return static_cast<float>(Clamp(y[k] + (y[k + 1] - y[k]) * f, 0, 1));
  }
};
// Input is a sample's distance from the mean in bins. Samples within 1.5 bins count fully and
// those beyond 6 bins count 1 %, so stray tiles barely pull the mean yet the weight sum stays
// above zero.
constexpr sCurve3 kSampleWeight = {{1.5f, 3, 6}, {1, 0.5f, 0.01f}};
// The last value is small but not zero, so a skin colour far from the whole table still gets a
// weighted mean of the rows.
constexpr sCurve3 kRowWeight = {{1.5f, 4, 6}, {1, 0.01f, 0.00001f}};
// Input is the number of skin tiles: up to 3 keep a quarter of the strength, 16 or more keep it
// all.
constexpr sCurve3 kCountFactor = {{3, 8, 16}, {0.25f, 0.7f, 1}};
constexpr sCurve3 kSpreadFactor = {{0.5f, 5, 8}, {1, 0.5f, 0.1f}};
// Input is the distance in bins to the nearest skin point of the table. A colour 5 bins or more
// from known skin keeps a tenth of the strength.
constexpr sCurve3 kDistanceFactor = {{0.5f, 1, 5}, {1, 0.85f, 0.1f}};
// Input is the share of the chroma histogram already lying under the white distribution. Little
// support in the scene halves the strength but does not cancel it.
constexpr sCurve3 kOverlapFactor = {{0.3f, 0.5f, 1}, {0.5f, 0.7f, 1}};

// A fully covered cell gains 40 and loses 8 a frame. Starting empty under one face it reads 40,
// 72, 104, 136, 168, 200, so it passes this threshold in the sixth frame. A full cell at 255 stays
// marked for seven frames after the face is gone (199) and drops out in the eighth (191).
constexpr uint8_t kSkinCell = 193;

// The table is held as bytes, 8 to a row, so the copy avoids an unaligned 16-bit read. The value
// is in the machine's own byte order.
uint16_t Lut(uint8_t const* lut, unsigned row, unsigned k) {
  uint16_t v;
  std::memcpy(&v, lut + 8 * row + 2 * k, sizeof v);
  return v;
}

}  // namespace

// The descriptor is stored before the early return, so a frame with no accepted faces still brings
// its zero count to UpdateFDTileProbTable, which then lets the grid fade.
void CAWBAFEWendo::SetFaceData(sCIspFDProcDescr const* descr, sCIspFDProcFaceDescr const* faces) {
  if (!descr) return;
  mFDAssist.descr = *descr;
  uint32_t const accepted = descr->words[sCIspFDProcDescr::kCount];
  if (accepted == 0 || !faces) return;
  mFDAssist.window[0] = descr->words[sCIspFDProcDescr::kWidth];
  mFDAssist.window[1] = descr->words[sCIspFDProcDescr::kHeight];
  // The count may exceed the room for faces. UpdateFDTileProbTable applies the same limit when it
  // reads them back.
  for (uint32_t i = 0; i < std::min<uint32_t>(accepted, kFDProcMaxFaces); ++i)
    mFDAssist.faces[i] = {faces[i].x, faces[i].y, faces[i].width, faces[i].height};
}

// Each call is one fade step, so it belongs once in a frame. The fade comes before the early
// returns and therefore also happens without faces or without a statistics header.
void CAWBAFEWendo::UpdateFDTileProbTable() {
  // The comparison keeps the unsigned cell from wrapping: 5 - 8 would otherwise become 253 and
  // mark the cell as skin.
  for (auto& row : mFDAssist.grid)
    for (uint8_t& cell : row) cell = cell > 8 ? static_cast<uint8_t>(cell - 8) : 0;
  uint32_t const n = std::min<uint32_t>(mFDAssist.descr.words[sCIspFDProcDescr::kCount], kFDProcMaxFaces);
  if (n == 0) {
    // Zero updates tells ModifyColorHistogramFD_fdProbApproach that this frame has no face, so it
    // holds the white point and the strength while marked cells are still fading.
    mFDAssist.updates = 0;
    return;
  }
  ++mFDAssist.updates;
  _FE_3A_Stats_Wendo const* h = mpStatsHdr;
  if (!h) return;
  // The window the tiles cover (the header's size is the whole window's, not
  // one tile's) and the faces' scale into it (16.16, less the decimation).
  double const winX = h->tileOriginX, winY = h->tileOriginY;
  double const winW = h->tileWidth, winH = h->tileHeight;
  // The cell size divides the overlap further down, so an empty window must stop here.
  if (winW <= 0 || winH <= 0) return;
  // A shift of 32 or more is undefined for a 32-bit value and gives scale 0, which leaves the box
  // without area. A scale of 0x10000 with a decimation of 1 gives 0.5.
  auto scale = [](uint32_t s, uint8_t shift) { return shift < 32 ? static_cast<double>(s >> shift) / 65536.0 : 0.0; };
  double const sx = scale(h->scaleX, h->decimX), sy = scale(h->scaleY, h->decimY);
  double const cellW = winW / 16, cellH = winH / 16;
  // An index outside the accepted faces gives a primary area of 0, and then each face with a
  // positive area takes part.
  uint32_t const primary = mFDAssist.descr.words[8];
  double const primaryArea =
      primary < n ? static_cast<double>(mFDAssist.faces[primary].width) * mFDAssist.faces[primary].height : 0;
  for (uint32_t i = 0; i < n; ++i) {
    auto const& f = mFDAssist.faces[i];
    double const area = static_cast<double>(f.width) * f.height;
    // A face must have more than a quarter of the primary face's area. Beside a 100 x 100 primary,
    // 50 x 50 is left out (4 * 2500 is not above 10000) and 51 x 51 is used.
    if (!(4 * area > primaryArea)) continue;
    // The face's box shrunk by a tenth on each side, in the window.
    double const x0 = (f.x + 0.1 * f.width) * sx - winX, y0 = (f.y + 0.1 * f.height) * sy - winY;
    // The start already lies a tenth inside, so 0.8 of the size ends a tenth before the far edge.
    // At scale 1 and window origin 0, a face from 200 to 300 covers 210 to 290.
    double const x1 = x0 + 0.8 * f.width * sx, y1 = y0 + 0.8 * f.height * sy;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) {
        // The overlap of the box with the cell along one axis; it is zero or negative when they
        // don't meet, which the test below skips.
        double const ow = std::min(x1, (c + 1) * cellW) - std::max(x0, c * cellW);
        double const oh = std::min(y1, (r + 1) * cellH) - std::max(y0, r * cellH);
        if (ow <= 0 || oh <= 0) continue;
        // The covered share of the cell times 40: a whole cell adds 40, half a cell 20, and less
        // than 1/80 rounds to nothing.
        long const add = std::lround(ow * oh / (cellW * cellH) * 40);
        // Several faces may add to one cell, so the sum is capped at 255 before it goes back into
        // a byte.
        mFDAssist.grid[r][c] = static_cast<uint8_t>(std::min<long>(mFDAssist.grid[r][c] + add, 255));
      }
  }
}

// Control runs from the faces to the histogram here: the grid is updated first, the tiles it marks
// become samples in bin coordinates, and ModifyColorHistogramFD_fdProbApproach turns the samples
// into a white point and adds to hist. Without tile statistics it still goes on with zero samples,
// so that the assist is reset.
void CAWBAFEWendo::ComputeSkinColor_fdProbApproach(uint32_t* hist) {
  // The face windows of the statistics carry no sums of their own here:
  // the samples are the tiles the grid marks as skin.
  UpdateFDTileProbTable();
  sAWBPoint* const samples = mFDAssist.samples;
  uint32_t n = 0;
  if (mpTileStats && mTilesX && mTilesY) {
    // Both loops stop at the sample limit. Tiles are taken from the top row down, so when the
    // limit is reached the lower rows are left out.
    for (unsigned row = 0; row < mTilesY && n < kFDMaxSkinSamples; ++row)
      for (unsigned col = 0; col < mTilesX && n < kFDMaxSkinSamples; ++col) {
        unsigned const i = row * mTilesX + col;
        // This leaves the column loop alone; each later row stops at its first tile, since the
        // index keeps growing.
        if (i >= mNumTiles) break;
        // The tile's cell of the 16 x 16 grid over the window.
        unsigned const gr = row * 16 / mTilesY, gc = col * 16 / mTilesX;
        // With 32 tile rows, tile row 5 reads grid row 5 * 16 / 32 = 2. The grid index stays below
        // 16 because row and col stay below the tile counts.
        if (mFDAssist.grid[gr][gc] < kSkinCell) continue;
        awb::sTile const t = awb::TileAt(mpTileStats, i);
        // A tile without counted pixels would divide by zero in the means below.
        if (!t.n[1]) continue;
        float const r = static_cast<float>(t.r[1]) / t.n[1], y = static_cast<float>(t.g[1]) / t.n[1],
                    b = static_cast<float>(t.b[1]) / t.n[1];
        float x, yy;
        LogsToBin(Log2Interp(r), Log2Interp(y), Log2Interp(b), &x, &yy);
        // Points on or beyond the histogram's edges are dropped, not clamped, so they can't gather
        // at the border and shift the mean.
        if (x > 0 && x < kBins && yy > 0 && yy < kBins) samples[n++] = {x, yy};
      }
  }
  ModifyColorHistogramFD_fdProbApproach(samples, n, hist);
}

// Works in order: mean skin colour, smoothed skin colour, white point from the table, smoothed
// white point, its distribution, a target strength, and the strength really applied. State lives
// in mFDAssist between frames, and mFace carries the result to calculateSkinOnlyWBGain.
void CAWBAFEWendo::ModifyColorHistogramFD_fdProbApproach(sAWBPoint const* smp, uint32_t n, uint32_t* hist) {
  auto& a = mFDAssist;
  auto& st = a.stats;
  st.samples = n;
  // Two samples are the least that give a mean worth using. Below that the history is cleared and
  // hist is left untouched, so when skin returns the strength climbs again from 0 and the first
  // colours are taken unsmoothed. The grid is kept.
  if (n < 2) {
    a.state = 1;
    a.applied = st.applied = st.target = 0;
    a.hasPrevious = 0;
    a.updates = 0;
    st.spread = st.minDistance = st.overlap = 0;
    st.smoothSkin = st.smoothWP = {};
    a.skin = a.white = {};
    mFace = {};
    // A state other than 0 makes calculateSkinOnlyWBGain fade back to the normal gains.
    mFace.state = 1, mFace.samples = n;
    return;
  }
  // The samples' mean, each weighed by its distance from it, and their
  // spread.
  double mx = 0, my = 0;
  for (uint32_t k = 0; k < n; ++k) mx += smp[k].x, my += smp[k].y;
  mx /= n, my /= n;
  double sw = 0, swx = 0, swy = 0, sd = 0, sd2 = 0;
  // A second pass is needed because the weights depend on the distance from the plain mean of the
  // first.
  for (uint32_t k = 0; k < n; ++k) {
    double const d = std::hypot(smp[k].x - mx, smp[k].y - my);
    double const w = kSampleWeight(static_cast<float>(d));
    sw += w, swx += w * smp[k].x, swy += w * smp[k].y, sd += d, sd2 += d * d;
  }
  st.meanSkin = sw > 0 ? sAWBPoint{static_cast<float>(swx / sw), static_cast<float>(swy / sw)}
                       : sAWBPoint{static_cast<float>(mx), static_cast<float>(my)};
  // This is the standard deviation of the distances, not of the positions, so samples in a ring
  // around the mean give 0. Distances 1, 1 and 4 sum to 6, their squares to 18, and give sqrt((18
  // - 12) / 2) = 1.73. The lower limit of 0 keeps a rounding error out of the root.
  st.spread = n > 2 ? static_cast<float>(std::sqrt(std::max(0.0, (sd2 - sd * sd / n) / (n - 1)))) : 0;
  // Without a previous result, or in the later flash states, the old colour does not describe this
  // light, so the new one is taken whole. Otherwise a quarter of it goes in: from 16 toward 20
  // gives 17.
  bool const fresh = mFlashState > 1 || !a.hasPrevious;
  st.smoothSkin = fresh ? st.meanSkin
                        : sAWBPoint{(st.meanSkin.x + 3 * a.skin.x) * 0.25f, (st.meanSkin.y + 3 * a.skin.y) * 0.25f};
  a.skin = st.smoothSkin;

  // The white point the skin maps to, smoothed while the faces stay.
  uint32_t state = 0;
  sAWBPoint wp = MapSkinColorToWhite_weighted(a.skin, &state, &st.minDistance);
  // An x of 0 means that no table row was near enough, so the wider mapping over all rows steps
  // in. minDistance is already set by the first call and lowers the strength for such a colour.
  if (wp.x == 0) wp = MapSkinColorToWhite_probWeighted(a.skin);
  st.wp = wp;
  // In a frame without faces neither branch runs and the white point keeps its last value.
  if (fresh) a.white = wp;
  else if (a.updates) a.white = {(3 * a.white.x + wp.x) * 0.25f, (3 * a.white.y + wp.y) * 0.25f};
  st.smoothWP = a.white;

  // The distribution must be rebuilt from the smoothed white point before its mass and its overlap
  // with hist are summed.
  calculateWhiteColorHist(a.white);
  // The sums are 64 bits wide because many 32-bit bins can exceed 32 bits; the copies kept for
  // statistics saturate.
  uint64_t W = 0, H = 0, O = 0;
  for (unsigned i = 0; i < kHistSize; ++i) {
    W += a.whiteHist[i], H += hist[i];
    if (a.whiteHist[i]) O += hist[i];
  }
  st.whiteMass = static_cast<uint32_t>(std::min<uint64_t>(W, 0xFFFFFFFFu));
  st.histMass = static_cast<uint32_t>(std::min<uint64_t>(H, 0xFFFFFFFFu));
  st.overlapMass = static_cast<uint32_t>(std::min<uint64_t>(O, 0xFFFFFFFFu));
  // The ratio scales the distribution to the mass of the histogram. It is 0 when the white point
  // lies so far outside that no bin was filled, which brings the target to 0.
  double const r = W ? static_cast<double>(H) / static_cast<double>(W) : 0;
  st.overlap = static_cast<float>(static_cast<double>(O) / static_cast<double>(std::max<uint64_t>(H, 1)));
  st.factors[0] = kCountFactor(static_cast<float>(n));
  st.factors[1] = kSpreadFactor(st.spread);
  st.factors[2] = kDistanceFactor(st.minDistance);
  st.factors[3] = kOverlapFactor(st.overlap);
  // With a mass ratio of 0.5 and factors 1, 1, 0.85 and 0.5 the target is 0.21. It can exceed 1
  // when the histogram is much heavier than the distribution.
  st.target = static_cast<float>(r * st.factors[0] * st.factors[1] * st.factors[2] * st.factors[3]);

  // The applied strength moves 1/32 a frame toward the target while faces
  // are seen, and holds inside that band or without faces.
  float p = a.applied, applied = p;
  constexpr float kStep = 1.0f / 32;
  if (a.updates) {
    // A target of 0.5 reached from 0 stops at 15/32, because the remaining 1/32 is not more than a
    // step. This band keeps the strength from swinging around the target.
    if (st.target - p > kStep) applied = p + kStep;
    else if (st.target - p < -kStep) applied = p - kStep;
  }
  // The target has no upper limit, so the strength gets one here.
  applied = std::min(std::max(applied, 0.0f), 1.0f);
  if (applied > 0)
    for (unsigned i = 0; i < kHistSize; ++i)
      hist[i] = static_cast<uint32_t>(std::min(4294967295.0, static_cast<double>(applied) * a.whiteHist[i] + hist[i]));
  // Set at the end, since the choice between fresh and smoothed colours above depends on the value
  // from the frame before.
  a.hasPrevious = 1;
  a.state = 0;
  a.applied = st.applied = applied;

  mFace.state = 0, mFace.samples = n;
  mFace.x = a.white.x, mFace.y = a.white.y;
  mFace.skinX = a.skin.x, mFace.skinY = a.skin.y;
  mFace.confidence = applied;
}

// Averages the white points of the table rows whose skin point lies near the colour, each weighed
// by kSkinChistDist. It returns (0, 0) and state 2 when no row counts, which the caller takes as a
// sign to use the other mapping.
sAWBPoint CAWBAFEWendo::MapSkinColorToWhite_weighted(sAWBPoint skin, uint32_t* state, float* minDistance) const {
  double const qx = std::round(static_cast<double>(skin.x) * 256), qy = std::round(static_cast<double>(skin.y) * 256);
  float best = 1000.0f;
  uint32_t total = 0, sumX = 0, sumY = 0;
  for (unsigned row = 0; row < 106; ++row) {
    double const dx = (qx - Lut(mSkinToWhiteLut, row, 2)) / 256, dy = (qy - Lut(mSkinToWhiteLut, row, 3)) / 256;
    // Taken before the range test, so that the distance is known even when every row is too far
    // away to count.
    best = std::min(best, static_cast<float>(std::hypot(dx, dy)));
    // The strict limits keep u within 0..6 and v within 0..10, so the four entries read below stay
    // inside the 11 x 7 table.
    if (!(dx > -3 && dx < 3 && dy > -5 && dy < 5)) continue;
    // The table's weight between its four nearest entries.
    double const u = dx + 3, v = dy + 5;
    int const c = std::min(static_cast<int>(u), 5), rr = std::min(static_cast<int>(v), 9);
    double const fu = u - c, fv = v - rr;
    // At dx 0.5 and dy 0, u is 3.5 and v is 5, so the weight is halfway between 477 and 318, which
    // is 397.5.
    double const w = (1 - fu) * (1 - fv) * kSkinChistDist[rr][c] + fu * (1 - fv) * kSkinChistDist[rr][c + 1] +
                     (1 - fu) * fv * kSkinChistDist[rr + 1][c] + fu * fv * kSkinChistDist[rr + 1][c + 1];
    // The fraction is cut at each row, so weights that don't reach 1 add nothing to the total. The
    // coordinate sums fit in 32 bits for any table: 106 * 477 * 65535 is about 3.3 billion.
    total = static_cast<uint32_t>(total + w);
    sumX = static_cast<uint32_t>(sumX + w * Lut(mSkinToWhiteLut, row, 0));
    sumY = static_cast<uint32_t>(sumY + w * Lut(mSkinToWhiteLut, row, 1));
  }
  *minDistance = best;
  if (total == 0) {
    *state = 2;
    return {0, 0};
  }
  *state = 0;
  return {static_cast<float>(static_cast<double>(sumX) / total / 256), static_cast<float>(static_cast<double>(sumY) / total / 256)};
}

// The fallback gives each of the 106 rows some weight by its distance, so it finds a white point
// however far the skin colour is from the table.
sAWBPoint CAWBAFEWendo::MapSkinColorToWhite_probWeighted(sAWBPoint skin) const {
  double sw = 0, sx = 0, sy = 0;
  for (unsigned row = 0; row < 106; ++row) {
    // The skin points are cut to whole bins here, so 5151 counts as 20 and not 20.1. The white
    // points keep their fractions.
    double const d = std::hypot(skin.x - (Lut(mSkinToWhiteLut, row, 2) >> 8), skin.y - (Lut(mSkinToWhiteLut, row, 3) >> 8));
    double const w = kRowWeight(static_cast<float>(d));
    sw += w, sx += w * Lut(mSkinToWhiteLut, row, 0), sy += w * Lut(mSkinToWhiteLut, row, 1);
  }
  if (!(sw > 0)) return {0, 0};
  return {static_cast<float>(sx / sw / 256), static_cast<float>(sy / sw / 256)};
}

void CAWBAFEWendo::calculateWhiteColorHist(sAWBPoint wp) {
  // The distribution in a 19 x 7 grid with a zero border.
  auto g = [](int i, int j) -> double {
    // The zero border lets the blend below read one step past the distribution without leaving the
    // array.
    return i >= 1 && i <= 17 && j >= 1 && j <= 5 ? kWhiteChistDist[5 * (i - 1) + (j - 1)] : 0;
  };
  std::memset(mFDAssist.whiteHist, 0, sizeof mFDAssist.whiteHist);
  for (int i = 0; i < 18; ++i)
    for (int j = 0; j < 6; ++j) {
      double const X = wp.x + j - 3, Y = wp.y + i - 9;
      // Cells outside the 32 x 32 bins are dropped, so a white point near the edge yields less
      // mass. It also keeps X + 0.5 from being negative, where the cast would round the wrong way.
      if (!(X >= -0.5 && X < 31.5 && Y >= -0.5 && Y < 31.5)) continue;
      int const bx = static_cast<int>(X + 0.5), by = static_cast<int>(Y + 0.5);
      double const fx = X + 0.5 - bx, fy = Y + 0.5 - by;
      double const v = fx * fy * g(i, j) + fy * (1 - fx) * g(i, j + 1) + fx * (1 - fy) * g(i + 1, j) +
                       (1 - fx) * (1 - fy) * g(i + 1, j + 1);
      // A plain assignment is enough: X and Y move by one bin per step, so no two cells meet in
      // the same bin.
      mFDAssist.whiteHist[kBins * by + bx] = static_cast<uint32_t>(v);
    }
}

// Blends the gains of the current white point with those of the face's white point by
// mSkinGainFilter, which moves up while a face is usable and down otherwise. When Steady() is
// false both sides are the current gains, so the filter has no effect and keeps its value.
void CAWBAFEWendo::calculateSkinOnlyWBGain(uint16_t lux) {
  double cR, cB;
  GainsOfPoint(mCurrentWP, &cR, &cB);
  double sR = cR, sB = cB;
  if (Steady()) {
    // A frame rate value of 7680, also used when it is 0, gives a step of 0.1, or ten frames for
    // the whole way. Slower rates take larger steps.
    float const step = 768.0f / (mFrameRate ? mFrameRate : 7680);
    if (mFace.state != 0) {
      // Without a face the last skin gains stand in as the skin side, so the output glides back to
      // the current gains and does not jump.
      sR = mSkinWBGain[0] / 4096.0, sB = mSkinWBGain[2] / 4096.0;
      mSkinGainFilter = std::max(0.0f, mSkinGainFilter - step);
    } else {
      float xMin = 1.0f, x = mFDAssist.white.x, y = mFDAssist.white.y;
      float const px = ComputeProjection(lux, &xMin, &x, &y, mProjPoints);
      // The projected x replaces the stored white point, so the smoothing of the next frame starts
      // from it.
      mFDAssist.white.x = px;
      double const d = std::fabs(px - mCurrentWP.x) / 20;
      // The face gets at most half the say. At 10 bins from the current white point the weight is
      // 0.5 - 0.25 = 0.25, and beyond about 14 bins it is 0.
      double const w = std::max(0.0, 0.5 - d * d);
      sAWBPoint const point = {static_cast<float>(w * px + (1 - w) * mCurrentWP.x),
                               static_cast<float>(w * mFDAssist.white.y + (1 - w) * mCurrentWP.y)};
      GainsOfPoint(point, &sR, &sB);
      mSkinGainFilter = std::min(1.0f, mSkinGainFilter + step);
    }
  }
  double const f = mSkinGainFilter;
  auto blend = [f](double s, double c) {
    // 4096 stands for a gain of 1, so the limits are one half and just under 16.
    return static_cast<uint32_t>(Clamp(std::trunc((s * f + c * (1 - f)) * 4096 + 0.5), 2048, 65535));
  };
  mSkinWBGain[0] = blend(sR, cR), mSkinWBGain[1] = 4096, mSkinWBGain[2] = blend(sB, cB);
}
