// The 2D-histogram white point: the chroma histogram of the frame (the
// hardware's colour histogram and the tiles), its temporal filter, the
// lux-dependent weights, the trim of the mass outside the plausible
// region, the weighted centroid with its low-statistics fallbacks, the
// mixed-lighting, residual-gain, projection, tint and face corrections,
// and the step limit toward the new estimate.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/awb_log.h"
#include "camera/awb_engine.h"
#include "camera/fe_stats_header.h"

using awb::Clamp;

namespace {

// A zero divisor yields 0, so two lux nodes with equal values give blend weight 0, the lower node,
// and a degenerate polygon edge gives no offset. The quotient truncates toward zero.
int32_t Div(int64_t a, int64_t b) { return b ? static_cast<int32_t>(a / b) : 0; }

// w is a Q12 share of b and must stay within 0 to 4096, since 4096 - w is unsigned. Adding 2048
// rounds to nearest. A nonzero a never falls to 0, because weight 0 means "bin excluded" to the
// later loops: a=1, b=0, w=3000 gives 3144 >> 12 = 0, which is returned as 1.
uint8_t BlendWeight(uint8_t a, uint8_t b, uint32_t w) {
  uint32_t const sum = (4096 - w) * a + w * b + 2048;
  uint8_t const v = static_cast<uint8_t>(sum >> 12);
  return a && !v ? 1 : v;
}

}  // namespace

// Gates the averaging of per-frame values with those of the previous frame. Before the frame count
// is reached, under flash or with an external white point, the stored values are replaced
// outright.
bool CAWBAFEWendo::Steady() const {
  return mFlashState <= 1 && mFrameCount >= mFrameCountMax && !mExternalWPThisFrame;
}

// In flash states 2 and up the lux is capped at 1490 and at mFlashParam[0], so every later node
// lookup sees the capped level.
uint16_t CAWBAFEWendo::ComputeAmbientLuxLevel(uint16_t lux) const {
  if (mFlashState < 2) return lux;
  return std::min<uint16_t>(mFlashParam[0], std::min<uint16_t>(lux, 1490));
}

// Interpolates the five vertices between the two nodes around lux. points holds five rows per
// node, in 1/256 of a bin. With nodes 400 and 800 and lux 500, w is 1024, so x values 2560 and
// 3584 give 2816, which is 11 bins. Outside the node range the end polygon is used as it is.
void CAWBAFEWendo::Polygon(uint16_t lux, int16_t const (*points)[2], int32_t out[5][2]) const {
  // Keeping n between 1 and kLuxNodes makes mLuxNodes[n - 1] a valid index whatever the tuning
  // holds.
  unsigned const n = std::max<unsigned>(1, std::min<unsigned>(mNumLuxNodes, kLuxNodes));
  unsigned lo = 0, hi = 0;
  uint32_t w = 0;
  if (lux < mLuxNodes[0]) {
    lo = hi = 0;
  } else if (lux >= mLuxNodes[n - 1]) {
    lo = hi = n - 1;
  } else {
    for (unsigned k = 0; k + 1 < n; ++k)
      if (mLuxNodes[k] <= lux && lux < mLuxNodes[k + 1]) {
        lo = k, hi = k + 1;
        w = static_cast<uint32_t>(Div(int64_t{lux - mLuxNodes[k]} * 4096, mLuxNodes[k + 1] - mLuxNodes[k]));
        break;
      }
  }
  for (unsigned i = 0; i < 5; ++i)
    for (unsigned c = 0; c < 2; ++c)
      out[i][c] = static_cast<int32_t>((int64_t{points[5 * lo + i][c]} * (4096 - w) + int64_t{points[5 * hi + i][c]} * w) >>
                                       12);
}

// Returns 1 when the white point stays put and 0 when a new one was committed. The bin weights
// must be chosen first, because both the histogram step and the core read mHistWeight; the polygon
// copy must be complete before the core projects onto it.
uint8_t CAWBAFEWendo::ComputeAWBGains(uint16_t luxIn, uint16_t sensorGain) {
  uint16_t const lux = ComputeAmbientLuxLevel(luxIn);
  mInternalParams.lux = lux;
  // The frame rate is in 1/256 fps, so 7680 is 30 fps and f is the frame time relative to that. It
  // scales the step limit: 60 fps gives 0.5 and 15 fps gives 2, so the white point moves at a
  // similar speed per second. A zero rate counts as 30 fps.
  double const f = Clamp(7680.0 / (mFrameRate ? mFrameRate : 7680), 0.25, 2.0);
  unsigned const n = std::max<unsigned>(1, std::min<unsigned>(mNumLuxNodes, kLuxNodes));

  // During the settle frames the first table applies whatever the lux.
  if (lux < mLuxNodes[0] || mFrameCount <= mSettleFrames) {
    std::memcpy(mHistWeight, mHistWeightTables[0], kHistSize);
  } else if (lux >= mLuxNodes[n - 1]) {
    std::memcpy(mHistWeight, mHistWeightTables[n - 1], kHistSize);
  } else {
    for (unsigned k = 0; k + 1 < n; ++k) {
      if (!(mLuxNodes[k] <= lux && lux < mLuxNodes[k + 1])) continue;
      uint32_t const w =
          static_cast<uint16_t>(Div(int64_t{lux - mLuxNodes[k]} * 4096, mLuxNodes[k + 1] - mLuxNodes[k]));
      for (unsigned i = 0; i < kHistSize; ++i)
        mHistWeight[i] = BlendWeight(mHistWeightTables[k][i], mHistWeightTables[k + 1][i], w);
      break;
    }
  }

  // A working copy, because the daylight blend and the snow override change vertices for this
  // frame only and mProjPoints must stay as tuned.
  int16_t points[kProjPoints][2];
  // A probability (any other value of the photometer's word counts as 0 or 1).
  float const p0 = mPhotometer.daylightProb, p = p0 > 0 ? std::min(p0, 1.0f) : 0.0f;
  if (p > 0 && mFlickerAWBOn && mFlashState <= 1) {
    for (unsigned i = 0; i < kProjPoints; ++i)
      for (unsigned c = 0; c < 2; ++c)
        points[i][c] = static_cast<int16_t>((1 - p) * mProjPoints[i][c] + p * mDayProjPoints[i][c] + 0.5f);
    // Between nodes n-3 and n-2, likely daylight pulls the weights toward the brighter table
    // sooner than lux alone would. From p = 0.4 that table is used whole.
    if (n >= 3 && mLuxNodes[n - 3] <= lux && lux < mLuxNodes[n - 2]) {
      if (p >= 0.4f) {
        std::memcpy(mHistWeight, mHistWeightTables[n - 2], kHistSize);
      } else {
        double const span = mLuxNodes[n - 2] - mLuxNodes[n - 3];
        // The fourth root makes the shift rise quickly just above the lower node. With p = 0.2 and
        // lux a sixteenth of the way, w = 0.5 * 0.5 = 0.25, or 1024 in Q12. Both factors are below
        // 1 here, so wq stays under 4096.
        double const w = p / 0.4 * std::pow(span > 0 ? (lux - mLuxNodes[n - 3]) / span : 0, 0.25);
        uint32_t const wq = static_cast<uint32_t>(w * 4096);
        for (unsigned i = 0; i < kHistSize; ++i)
          mHistWeight[i] = BlendWeight(mHistWeightTables[n - 3][i], mHistWeightTables[n - 2][i], wq);
      }
    }
  } else {
    std::memcpy(points, mProjPoints, sizeof points);
  }

  ComputeAWBChromaHistogram(lux, sensorGain);
  // Moves the left edge, vertices 0 and 4, of the first six node polygons. It has to come after
  // points is filled by either branch above, or it would be overwritten.
  if (mSnowScene)
    for (unsigned k = 0; k < 6; ++k) points[5 * k][0] = points[5 * k + 4][0] = static_cast<int16_t>(mSnowProjX[k]);
  ComputeAWBGainsCore(mChromaHist, points, &mInternalParams);

  // Dead zone and step limit apply only once the frame count has reached its maximum and no flash
  // is active. In other cases the target is taken in one jump.
  if (mFrameCount == mFrameCountMax && mFlashState <= 1) {
    if (mTemporalFilterOn) TemporalCoherenceGainFiltering(lux);
    uint32_t const k = std::min<uint32_t>(std::max<uint32_t>(GetCCTFromColorRatio(mTargetWP.x), 2500), 6500);
    // The horizontal tolerance is the distance in bins from the target to the column
    // mCCTStepMargin higher in colour temperature, held between 0.125 and 0.5.
    float const tx = static_cast<float>(Clamp(mTargetWP.x - GetColorRatioXFromCCT(k + mCCTStepMargin), 0.125, 0.5));
    float ty;
    // The vertical tolerance shrinks as colour temperature rises: 0.5 at 2500, 0.25 at 4000 and
    // 0.125 at 6500. At 3250, t is 0.5 and ty is 0.375.
    if (k <= 4000) {
      float const t = (k - 2500) / 1500.0f;
      ty = 0.25f * t + 0.5f * (1 - t);
    } else {
      float const t = (k - 4000) / 2500.0f;
      ty = 0.125f * t + 0.25f * (1 - t);
    }
    float const s = static_cast<float>(0.125 * f);
    // Both axes must be inside their tolerance. The early return leaves mCurrentWP and the channel
    // gains untouched, so small noise causes no visible change.
    if (std::fabs(mCurrentWP.x - mTargetWP.x) <= tx && std::fabs(mCurrentWP.y - mTargetWP.y) <= ty) {
      // A steady white point still follows the faces coming and going.
      UpdateCCMDesatForSkin(lux, points);
      return 1;
    }
    float const dx = mTargetWP.x - mCurrentWP.x, dy = mTargetWP.y - mCurrentWP.y;
    // An axis outside its tolerance moves by at most s, while one inside takes its target in full.
    // With dx = 0.8, tx = 0.25 and s = 0.125, x advances 0.125 this frame and the rest is left for
    // later frames.
    if (dx > tx) mTargetWP.x = mCurrentWP.x + std::min(s, tx);
    else if (dx < -tx) mTargetWP.x = mCurrentWP.x - std::min(s, tx);
    if (dy > ty) mTargetWP.y = mCurrentWP.y + std::min(s, ty);
    else if (dy < -ty) mTargetWP.y = mCurrentWP.y - std::min(s, ty);
  }
  // This runs after the step limit so that the limited target is the one committed as mCurrentWP,
  // the base of the next frame's step.
  ComputeChannelGainsfromHistWP();
  mCurrentWP = mTargetWP;
  newCCTEstimate = GetCCTFromColorRatio(mCurrentWP.x);
  UpdateCCMDesatForSkin(lux, points);
  return 0;
}

void CAWBAFEWendo::UpdateCCMDesatForSkin(uint16_t lux, int16_t const (*points)[2]) {
  if (!mCCMDesatForSkinOn) return;
  double const d = calculateCCMDesatFactorForSkin(mCCMDesatStrength, lux, points);
  // Three quarters of the new factor and one quarter of the old: a change from 0 to 1 reads 0.75
  // after one frame and 0.94 after two.
  mCCMDesatForSkin = static_cast<float>(0.75 * d + 0.25 * static_cast<double>(mCCMDesatForSkin));
}

// Builds this frame's histogram in mChromaHistRaw, then merges it into the running mChromaHist.
// Tiles and skin handling work on the raw copy, so they must run before the merge.
void CAWBAFEWendo::ComputeAWBChromaHistogram(uint16_t lux, uint16_t sensorGain) {
  // The filter lengths are in frames and grow with the square root of the rate above 30 fps. At
  // 120 fps g is 2 and the lengths become 40 and 80.
  double const g = std::max(1.0, std::sqrt(mFrameRate / 256.0 / 30.0));
  unsigned const lengths[5] = {static_cast<unsigned>(20 * g), static_cast<unsigned>(20 * g),
                               static_cast<unsigned>(40 * g), static_cast<unsigned>(40 * g),
                               static_cast<unsigned>(40 * g)};
  // Takes the central 32 by 32 bins of a histogram 64 bins wide. Without a hardware histogram the
  // raw bins start at 0, so the tiles can still add their counts.
  for (unsigned y = 0; y < kBins; ++y)
    for (unsigned x = 0; x < kBins; ++x) mChromaHistRaw[kBins * y + x] = mpColorHist ? awb::Bin(mpColorHist, 64 * (y + 16) + x + 16) : 0;
  if (mUseTileChromaHist) ComputeChromaHistfromTile();
  if (mFDAWBOn) ComputeSkinColor_fdProbApproach(mChromaHistRaw);
  // Until the filter may run, the raw histogram replaces the history, which also seeds the filter
  // with current data.
  if (mFrameCount < mFrameCountMax || mFlashState > 1 || mExternalWPThisFrame) {
    std::memcpy(mChromaHist, mChromaHistRaw, sizeof mChromaHist);
    return;
  }
  double const len = lengths[std::min(sensorGain >> 10, 4)];
  // a is the share kept from history: length 20 gives 0.5, length 40 gives 0.75. Each 1024 of
  // sensor gain selects the next length, up to the fifth, so high gain is smoothed longer.
  double a = len > 0 ? (len - 10) / len : 0;
  if (mPhotometer.daylightProbTF > 0 && mFlickerAWBOn) {
    float alpha = static_cast<float>(a);
    mPhotometerAssist.calcTemproalFilterForChromaHist(&mPhotometer, mChromaHist, mChromaHistRaw, mHistWeight, kBins,
                                                      kBins, static_cast<uint16_t>(std::min<uint32_t>(mLuxForCCM, 65535)),
                                                      lux, mCurrentWP.x, mCurrentWP.y, &alpha);
    a = alpha;
  }
  for (unsigned i = 0; i < kHistSize; ++i)
    mChromaHist[i] = static_cast<uint32_t>((1 - a) * mChromaHistRaw[i] + a * mChromaHist[i] + 0.5);
}

// Adds each tile to the raw histogram as a unit square spread over up to four bins. The return
// value sums half the pixel count of the tiles whose main bin has a nonzero weight; without tile
// statistics it is 0 and the histogram is left alone.
uint32_t CAWBAFEWendo::ComputeChromaHistfromTile() {
  if (!mpTileStats || !mTilesY) return 0;
  uint32_t lo = mTileStatsYTH[0], hi = mTileStatsYTH[1];
  // An upper limit above 256 is taken to carry eight fraction bits, so both limits are shifted
  // down to the scale of the log luma they are compared with.
  if (hi > 256) lo >>= 8, hi >>= 8;
  uint32_t counted = 0;
  double const alpha = mPixelFilterBlend;
  for (unsigned row = 0; row < mTilesY; ++row)
    for (unsigned col = 0; col < mTilesX; ++col) {
      awb::sTile const t = awb::TileAt(mpTileStats, row * mTilesX + col);
      double r = 0, g = 0, b = 0, n = 0;
      if (t.n[1]) {
        r = static_cast<double>(t.r[1]) / t.n[1] + 0.5, g = static_cast<double>(t.g[1]) / t.n[1] + 0.5,
        b = static_cast<double>(t.b[1]) / t.n[1] + 0.5, n = t.n[1];
      }
      if (alpha < 1 && t.n[2]) {
        double const r2 = static_cast<double>(t.r[2]) / t.n[2], g2 = static_cast<double>(t.g[2]) / t.n[2],
                     b2 = static_cast<double>(t.b[2]) / t.n[2];
        // The second pixel class is mixed in only where its mean blue is lower or it has more than
        // ten times the pixels of the first. With alpha 0.5, n[1] = 100 and n[2] = 2000, the
        // blended count is 75 + 500 = 575.
        if (b > b2 || 0.1 * t.n[2] > t.n[1]) {
          r = alpha * r + (1 - alpha) * r2, g = alpha * g + (1 - alpha) * g2, b = alpha * b + (1 - alpha) * b2;
          n = static_cast<double>(static_cast<uint32_t>((alpha + 1) * t.n[1] * 0.5 + (1 - alpha) * t.n[2] * 0.5));
        }
      }
      if ((r > 255.5 || g > 255.5 || b > 255.5) && DbgLevelGet() >= kDbgLevelError) {
        CLogger::Print("CAWBAFE::ComputeChromaHistfromTile Tile ID: x=%d y=%d \n", col, row);
        CLogger::Print("         PF1 [R G B N]: %d %d %d %d \n", t.r[1], t.g[1], t.b[1], t.n[1]);
        CLogger::Print("         PF2 [R G B N]: %d %d %d %d \n", t.r[2], t.g[2], t.b[2], t.n[2]);
      }
      float const ly = Log2Interp(static_cast<float>(g));
      double const w = g * n / 138.0;
      // Written as a negated test so that a NaN is rejected too; the same holds for the range test
      // on x and y below.
      if (!(ly >= lo && ly <= hi && w > 0)) continue;
      float x, y;
      LogsToBin(Log2Interp(static_cast<float>(r)), ly, Log2Interp(static_cast<float>(b)), &x, &y);
      if (!(x >= 0 && x <= 31 && y >= 0 && y <= 31)) continue;
      int const ix = static_cast<int>(x + 0.5f), iy = static_cast<int>(y + 0.5f);
      // The square spans x - 0.5 to x + 0.5 and is split at the bin border ix. For x = 10.3, ix is
      // 10, so bin 9 gets 0.2 and bin 10 gets 0.8. The part that would fall below 0 is dropped.
      double const fx0 = ix - std::max(x - 0.5, 0.0), fx1 = std::min(x + 0.5, 32.0) - ix;
      double const fy0 = iy - std::max(y - 0.5, 0.0), fy1 = std::min(y + 0.5, 32.0) - iy;
      auto add = [&](int yy, int xx, double area) {
        if (area > 0 && yy >= 0 && xx >= 0 && yy < 32 && xx < 32)
          mChromaHistRaw[kBins * yy + xx] += awb::Saturate<uint32_t>(w * area + 0.5);
      };
      add(iy - 1, ix - 1, fy0 * fx0);
      add(iy - 1, ix, fy0 * fx1);
      add(iy, ix - 1, fy1 * fx0);
      add(iy, ix, fy1 * fx1);
      if (iy < 32 && ix < 32 && mHistWeight[kBins * iy + ix]) counted += static_cast<uint32_t>(n) / 2;
    }
  return counted;
}

// Estimates how much of the mass outside the prior region spills into it, by blurring that outside
// mass, and subtracts the estimate. The result lands in mChromaHistRaw, which is overwritten as
// scratch space, so hist must be a different buffer. The filtered history in mChromaHist is not
// changed, and trimming therefore does not build up over frames.
void CAWBAFEWendo::TrimHistogram(uint32_t const* hist, uint16_t lux) {
  uint8_t const* prior = mpPriorWeightTable ? mpPriorWeightTable : mHistWeight;
  uint32_t* raw = mChromaHistRaw;
  for (unsigned i = 0; i < kHistSize; ++i) raw[i] = prior[i] ? 0 : hist[i];
  unsigned const n = std::max<unsigned>(2, std::min<unsigned>(mNumLuxNodes, kLuxNodes));
  int32_t const L = std::max<int32_t>(std::min<int32_t>(lux, mLuxNodes[n - 2]), mLuxNodes[1]);
  // These defaults make both clear calls below cover no rows if no node interval matches.
  int32_t p0x = -128, p0y = -128, p1x = -128, p1y = -128, p2x = -128, p3row = -1;
  // Only intervals from node 1 to node n-2 are searched, which matches the clamp on L. With fewer
  // than four nodes the loop does not run.
  for (unsigned k = 1; k + 3 <= n; ++k) {
    if (!(mLuxNodes[k] <= L && L <= mLuxNodes[k + 1])) continue;
    int64_t const w = Div(int64_t{L - mLuxNodes[k]} * 4096, mLuxNodes[k + 1] - mLuxNodes[k]);
    auto at = [&](unsigned v, unsigned c) {
      // Subtracting 128, half a bin, before the later shift by 8 gives the last bin whose centre
      // is not beyond the vertex: 2700 becomes bin 10 (centre 2688), while 2600 becomes bin 9.
      return static_cast<int32_t>((mProjPoints[5 * k + v][c] * (4096 - w) + mProjPoints[5 * (k + 1) + v][c] * w) >> 12) -
             128;
    };
    p0x = at(0, 0), p0y = at(0, 1), p1x = at(1, 0), p1y = at(1, 1), p2x = at(2, 0), p3row = at(3, 1) >> 8;
    break;
  }
  auto clear = [&](int r0, int r1, int c0, int c1) {
    for (int r = std::max(r0, 0); r <= std::min(r1, 31); ++r)
      for (int c = std::max(c0, 0); c <= std::min(c1, 31); ++c) raw[kBins * r + c] = 0;
  };
  // Mass beside the polygon, left of vertex 0 and right of the right edge, is removed from the
  // spill source, so it does not add to the estimate in the rows after it.
  clear(p3row, p0y >= 8192 ? 31 : p0y >> 8, 0, p0x >= 8192 ? 31 : p0x >> 8);
  int32_t const right = std::min(p1x, p2x) >> 8;
  clear(p3row, p1y >= 8192 ? 31 : p1y >> 8, right < 0 ? 0 : right, 31);

  uint16_t const* c = &mHistTrimFilterV[7];
  // Each row becomes a Q8 sum of up to six rows before it, not counting itself. Going from row 31
  // down lets this work in place, since the rows being read have not been overwritten yet. Row 0
  // has no earlier row and becomes 0.
  for (int r = 31; r >= 0; --r)
    for (unsigned col = 0; col < kBins; ++col) {
      if (r == 0) {
        raw[col] = 0;
        continue;
      }
      uint64_t s = 0;
      for (int j = 1; j <= std::min(r, 6); ++j) s += uint64_t{c[j - 1]} * raw[kBins * (r - j) + col];
      raw[kBins * r + col] = static_cast<uint32_t>((s + 128) >> 8);
    }
  uint16_t const* h = mHistTrimFilterH;
  for (unsigned r = 0; r < kBins; ++r) {
    uint32_t old[kBins];
    // The horizontal filter needs the old left neighbour, which the loop has already replaced,
    // hence the copy.
    std::memcpy(old, raw + kBins * r, sizeof old);
    for (unsigned col = 0; col < kBins; ++col) {
      uint64_t const s = uint64_t{h[0]} * (col ? old[col - 1] : 0) + uint64_t{h[1]} * old[col] +
                         uint64_t{h[2]} * (col + 1 < kBins ? old[col + 1] : 0);
      raw[kBins * r + col] = static_cast<uint32_t>((s + 128) >> 8);
    }
  }
  for (unsigned i = 0; i < kHistSize; ++i) {
    // The column's Q8 scale sets how much of the blur is taken off: blur 200 with scale 128 gives
    // 100, turning 500 into 400. The result stops at 0, and bins outside the prior region keep
    // their count.
    uint32_t const v = prior[i] ? static_cast<uint32_t>((uint64_t{raw[i]} * mHistTrimScaleProfile[i % kBins] + 128) >> 8) : 0;
    raw[i] = hist[i] > v ? hist[i] - v : 0;
  }
}

// Picks a target by how much weighted-region mass there is, then corrects it. Projection comes
// after the mixed-light and residual shifts because these can push the point out of the polygon.
// params carries the smoothed values from frame to frame.
void CAWBAFEWendo::ComputeAWBGainsCore(uint32_t* hist, int16_t const (*points)[2], sAWBInternalParams* params) {
  sAWBInternalParams& p = *params;
  uint16_t const lux = p.lux;
  unsigned const n = std::max<unsigned>(2, std::min<unsigned>(mNumLuxNodes, kLuxNodes));
  p.heldWP = 0;
  uint32_t const window = mpStatsHdr ? mpStatsHdr->awbSize[0] : 0;
  // Two 14-bit window dimensions are unpacked from one word. The required mass is a 64th of the
  // window area and at least 512: 512 by 384 needs 3072.
  uint32_t const ww = (window >> 2) & 0x3FFF, wh = (window >> 18) & 0x3FFF;
  uint32_t const minMass = std::max<uint32_t>(ww * wh / 64, 512);
  // Must be set before TrimHistogram, which takes its region from this table.
  mpPriorWeightTable = lux < mLuxNodes[3] ? mHistWeight : mHistWeightTables[3];
  TrimHistogram(hist, lux);
  uint32_t const* h = mChromaHistRaw;

  uint64_t mass = 0, sumHW = 0, bins = 0;
  for (unsigned i = 0; i < kHistSize; ++i) {
    if (!mHistWeight[i]) continue;
    mass += h[i];
    if (h[i]) sumHW += uint64_t{h[i]} * mHistWeight[i], ++bins;
  }
  uint32_t const mu = bins ? static_cast<uint32_t>(sumHW / bins) : 1;
  // Caps a bin at 64 times the mean weighted count of the filled bins, so one large uniform
  // surface cannot dominate. With 99 bins at 10 and one at 100000, the mean is 1009 and the large
  // bin counts as 64576.
  uint64_t const cap = uint64_t{mu} * 64;
  uint64_t V = 0, Sx = 0, Sy = 0, H = 0;
  if (cap > 0)
    for (unsigned i = 0; i < kHistSize; ++i) {
      if (!mHistWeight[i] || !h[i]) continue;
      uint64_t const v = std::min<uint64_t>(uint64_t{h[i]} * mHistWeight[i], cap);
      unsigned const row = i / kBins, col = i % kBins;
      V += v, Sx += v * (2 * col + 1) / 2, Sy += v * (2 * row + 1) / 2, H += h[i];
    }
  // Divides by V, so callers must first check that it is not zero. Bin centres lie at index + 0.5.
  auto weighted = [&] { return sAWBPoint{static_cast<float>(double(Sx) / V), static_cast<float>(double(Sy) / V)}; };

  if (mass >= minMass) {
    if (V) mTargetWP = weighted();
    p.histValid = 1;
  } else if (p.histValid && mFlashState < 2 && mFrameCount == mFrameCountMax) {
    float const w = calculateWeightFromTuningTable(mLowLightWPBlending, mSceneBrightness);
    if (V > 0 && w < 1) {
      mTargetWP = weighted();
      float xMin = 1.0f, y = mTargetWP.y;
      float const x = ComputeProjection(lux, &xMin, &mTargetWP.x, &y, points);
      mTargetWP.x = (1 - w) * x + w * mCurrentWP.x;
      mTargetWP.y = (1 - w) * y + w * mCurrentWP.y;
    } else if (mUnlockWPOn && calculateWPNoEnoughStats(lux, static_cast<uint32_t>(mass), minMass)) {
      mTargetWP = mUnlockWP;
    } else {
      mTargetWP = mCurrentWP;
    }
    p.heldWP = 1;
  } else {
    // With no valid history to hold, or outside steady operation, the plain centroid of all bins
    // is used, ignoring the weights. An empty histogram gives the fixed point 15.5, 15.5.
    uint64_t t = 0, sx = 0, sy = 0;
    for (unsigned i = 0; i < kHistSize; ++i) {
      if (!h[i]) continue;
      unsigned const row = i / kBins, col = i % kBins;
      t += h[i], sx += uint64_t{h[i]} * (2 * col + 1), sy += uint64_t{h[i]} * (2 * row + 1);
    }
    mTargetWP = t ? sAWBPoint{static_cast<float>(sx / 2.0 / t), static_cast<float>(sy / 2.0 / t)}
                  : sAWBPoint{15.5f, 15.5f};
  }
  p.centroid[0] = mTargetWP.x, p.centroid[1] = mTargetWP.y;

  // A held point is normally left uncorrected; bright scenes and likely daylight above node 3 are
  // the exceptions.
  bool const corrections = !p.heldWP || lux >= mLuxNodes[n - 2] ||
                           (mFlickerAWBOn && mPhotometer.daylightProb > 0 && lux > mLuxNodes[3]);
  if (corrections) {
    float m = calcMixLightingScore();
    if (Steady()) m = (m + p.mixScore) / 2;
    p.mixScore = m;
    if (m > 0) blendGrayWorldforMixLighting(m);
    if (lux <= mLuxNodes[n - 1] && H > 0 && !p.heldWP)
      ComputePriorCCMResidualTileGains(minMass, static_cast<uint32_t>(std::min<uint64_t>(H, 0xFFFFFFFFu)),
                                       &p.residualGain[0], &p.residualGain[1]);
    float xMin = 1.0f;
    float xp = ComputeProjection(lux, &xMin, &mTargetWP.x, &mTargetWP.y, points);
    if (!p.heldWP && mFlashState <= 1) {
      float t = postWPCalcTinting(hist, lux, p.mixScore);
      if (Steady()) t = (t + p.tint) / 2;
      p.tint = t;
      // If the projection moved x up, the tint is taken off the projected value. Otherwise the
      // larger of the two leftward moves wins and they do not add up: target 14, t = 0.5 and xp =
      // 13.8 give 13.5, while xp = 14.4 gives 13.9.
      xp = xp > mTargetWP.x ? xp - t : std::min(xp, mTargetWP.x - t);
    }
    // The tint may have pulled x past the left edge, and xMin stops it there.
    mTargetWP.x = std::max(xp, xMin);
  }

  if (mFace.state == 0 && !mSpatialCCMOn && lux >= mLuxNodes[2] && mFlashState <= 1) {
    if (mFace.samples <= 1) {
      p.faceBlend = 0;
    } else {
      static sTuningCurvePoint const kDist = {3, {0, 2, 10}, {0, 64, 128}};
      static sTuningCurvePoint const kLux = {5, {400, 1500, 6400, 15000, 20000}, {0, 64, 96, 96, 64}};
      // Distance in whole bins by which the face point lies to the right of the target; a face at
      // or left of it counts as 0.
      uint32_t const d = mFace.x > mTargetWP.x ? static_cast<uint32_t>(mFace.x - mTargetWP.x + 0.5f) : 0;
      float const b = (calculateWeightFromTuningTable(kDist, d) * calculateWeightFromTuningTable(kLux, lux) +
                       p.faceBlend) / 2;
      p.faceBlend = b;
      mTargetWP.x = (1 - b) * mTargetWP.x + b * mFace.x;
      // The face can only raise y, while x is blended in either direction.
      if (mTargetWP.y < mFace.y) mTargetWP.y = (1 - b) * mTargetWP.y + b * mFace.y;
    }
  }
  p.result[0] = mTargetWP.x, p.result[1] = mTargetWP.y;
}

// Scores from 0 to 1 how far the columns form two lobes with a valley between them. The factors
// are multiplied, so a missing left lobe, a weak right lobe or a shallow valley is enough to bring
// the score to 0.
float CAWBAFEWendo::calcMixLightingScore() const {
  uint32_t const* h = mChromaHistRaw;
  uint64_t colSum[kBins] = {};
  for (unsigned i = 0; i < kHistSize; ++i) colSum[i % kBins] += h[i];
  uint64_t const cmax = *std::max_element(colSum, colSum + kBins);
  int32_t const x0 = mMixLightingXLoc[0], x1 = mMixLightingXLoc[1], x2 = mMixLightingXLoc[2];
  // The midpoint of x0 and x2 as a column: 3000 and 5000 give 8000 >> 9 = 15. The limits 1 and 30
  // keep mid - 1 and mid + 1 inside the array.
  int const mid = std::min(std::max((x0 + x2) >> 9, 1), 30);
  uint64_t const cmin = std::min({colSum[mid - 1], colSum[mid], colSum[mid + 1]});
  if (!cmax) return 0;
  double const r = static_cast<double>(cmin) / cmax;
  if (r >= 0.5) return 0;
  int32_t const lo = std::min(mid * 256, x0), hi = std::max(mid * 256, x2), rt = std::max(mid * 256, x1);
  double T = 0, W = 0, A = 0, O = 0, Lf = 0, Rt = 0;
  for (unsigned i = 0; i < kHistSize; ++i) {
    if (!h[i]) continue;
    T += h[i];
    if (!mHistWeight[i]) continue;
    double const q = static_cast<double>(h[i]) * mHistWeight[i];
    int32_t const xc = 256 * static_cast<int32_t>(i % kBins) + 128;
    W += h[i];
    if (hi < xc && xc < x1) A += q;
    if (xc < x0 || xc > x1) O += q;
    if (xc < lo) Lf += q;
    if (xc > rt) Rt += q;
  }
  if (O == 0 || T == 0) return 0;
  double const sA = std::min(std::sqrt(Lf / O), 1.0), sB = Clamp(10 * (Rt - A) / O, 0, 1);
  // Example: W/T = 0.8, r = 0.1, Lf/O = 0.25 and 10 * (Rt - A) / O = 1 give 0.8 * 1 * 0.8 * 0.5 =
  // 0.32.
  return static_cast<float>(Clamp((W / T) * sB * (1 - 2 * r) * sA, 0, 1));
}

// The weights serve only as a mask here; the mean uses plain counts. The target moves only if that
// mean lies to its right: m = 0.25, x = 12 and cx = 16 give 13.
void CAWBAFEWendo::blendGrayWorldforMixLighting(float m) {
  double t = 0, sx = 0, sy = 0;
  for (unsigned i = 0; i < kHistSize; ++i) {
    if (!mHistWeight[i] || !mChromaHistRaw[i]) continue;
    t += mChromaHistRaw[i], sx += mChromaHistRaw[i] * (i % kBins + 0.5), sy += mChromaHistRaw[i] * (i / kBins + 0.5);
  }
  if (t == 0) return;
  float const cx = static_cast<float>(sx / t), cy = static_cast<float>(sy / t);
  if (cx > mTargetWP.x) mTargetWP = {m * cx + (1 - m) * mTargetWP.x, m * cy + (1 - m) * mTargetWP.y};
}

// Pulls the target toward the centroid of a small window around it. It reads the untrimmed
// mChromaHist, and rx and ry keep the smoothed centroid between frames.
void CAWBAFEWendo::ComputePriorCCMResidualTileGains(uint32_t, uint32_t mass, float* rx, float* ry) {
  double const x0 = std::max(mTargetWP.x - mRatioSpace2ndGainTH[0], 0.0f),
               x1 = std::min(mTargetWP.x + mRatioSpace2ndGainTH[0], 31.0f);
  double const y0 = std::max(mTargetWP.y - mRatioSpace2ndGainTH[1], 0.0f),
               y1 = std::min(mTargetWP.y + mRatioSpace2ndGainTH[1], 31.0f);
  uint64_t S = 0, Sx = 0, Sy = 0;
  for (unsigned row = 0; row < kBins; ++row) {
    // The part of the row inside the window, so bins at its border count by area: a window
    // starting at 10.25 takes 0.75 of row 10.
    double const fy = std::min<double>(row + 1, y1) - std::max<double>(row, y0);
    if (fy <= 0) continue;
    for (unsigned col = 0; col < kBins; ++col) {
      double const fx = std::min<double>(col + 1, x1) - std::max<double>(col, x0);
      if (fx <= 0) continue;
      uint64_t const v = static_cast<uint64_t>(fx * fy * mChromaHist[kBins * row + col] + 0.5);
      S += v, Sx += v * (2 * col + 1), Sy += v * (2 * row + 1);
    }
  }
  bool const steady = Steady();
  // An empty window has no centroid, so the target itself is averaged into the stored point.
  if (!S) {
    if (steady) mTargetWP = {(mTargetWP.x + *rx) / 2, (mTargetWP.y + *ry) / 2};
    *rx = mTargetWP.x, *ry = mTargetWP.y;
    return;
  }
  float const cx = static_cast<float>(static_cast<double>(Sx / 2) / S), cy = static_cast<float>(static_cast<double>(Sy / 2) / S);
  if (steady) *rx = (cx + *rx) / 2, *ry = (cy + *ry) / 2;
  else *rx = cx, *ry = cy;
  // The pull is complete once the window holds a tenth of the mass; 5 percent gives 0.5. x follows
  // only when the centroid is to the left, y in both directions.
  float const k = mass ? std::min(10.0f * S / mass, 1.0f) : 1.0f;
  if (cx < mTargetWP.x) mTargetWP.x = (1 - k) * mTargetWP.x + k * *rx;
  mTargetWP.y = (1 - k) * mTargetWP.y + k * *ry;
}

// Brings a point into the polygon for this lux. It returns the new x, rewrites *y and leaves *x as
// it was. *xMin receives the left limit at the resulting height: vertex 4's x, or the edge from 4
// to 3 below that vertex.
float CAWBAFEWendo::ComputeProjection(uint16_t lux, float* xMin, float* x, float* y, int16_t const (*points)[2]) const {
  int32_t P[5][2];
  Polygon(lux, points, P);
  // The clamp comes before the cast because converting an out-of-range float to int32_t is
  // undefined.
  int32_t const xq = static_cast<int32_t>(Clamp(*x * 256.0 + 0.5, -1e9, 1e9)),
                yq = static_cast<int32_t>(Clamp(*y * 256.0 + 0.5, -1e9, 1e9));
  auto const [p0x, p0y] = std::pair{P[0][0], P[0][1]};
  auto const [p1x, p1y] = std::pair{P[1][0], P[1][1]};
  auto const [p2x, p2y] = std::pair{P[2][0], P[2][1]};
  auto const [p3x, p3y] = std::pair{P[3][0], P[3][1]};
  auto const [p4x, p4y] = std::pair{P[4][0], P[4][1]};
  int32_t xo, yo;
  // The branch order matters: the top edge is handled first, then the right edge, the two lower
  // edges and the inside, so the last branch is left with points near the left edge between
  // vertices 4 and 0.
  if (yq >= p0y) {
    yo = p0y, xo = std::min(std::max(xq, p0x), p1x);
  } else if (xq >= std::min(p1x, p2x) && yq >= p2y) {
    int32_t const xe = p1x + Div(int64_t{yq - p1y} * (p2x - p1x), p2y - p1y);
    xo = std::min(xq, xe), yo = yq;
  } else if (xq >= p3x && yq < p2y) {
    if (xq < p2x) yo = std::max(yq, p3y + Div(int64_t{xq - p3x} * (p2y - p3y), p2x - p3x)), xo = xq;
    else xo = p2x, yo = p2y;
  } else if (xq < p3x && yq < p4y) {
    if (xq > p4x) yo = std::max(yq, p3y + Div(int64_t{xq - p3x} * (p4y - p3y), p4x - p3x)), xo = xq;
    else xo = p4x, yo = p4y;
  } else if (xq > std::max(p4x, p0x) || yq < p4y) {
    *xMin = static_cast<float>(yq < p4y ? p4x + Div(int64_t{p3x - p4x} * (yq - p4y), p3y - p4y) : p4x) / 256.0f;
    // Already inside these bounds, so x and y are returned without passing through the 1/256
    // rounding.
    return *x;
  } else {
    // With p0 = (2560, 5120), p4 = (3072, 3072) and yq = 4096, the left edge is at 2816, so a
    // point at column 10 moves to column 11.
    xo = std::max(xq, p0x + Div(int64_t{p4x - p0x} * (yq - p0y), p4y - p0y)), yo = yq;
  }
  *y = yo / 256.0f;
  *xMin = static_cast<float>(yo < p4y ? p4x + Div(int64_t{p3x - p4x} * (yo - p4y), p3y - p4y) : p4x) / 256.0f;
  return xo / 256.0f;
}

// Computes a leftward shift from the share of mass that is not left of the white point. It reads
// mTargetWP.x, so it must run before the projected x is stored there.
float CAWBAFEWendo::postWPCalcTinting(uint32_t const* hist, uint16_t lux, float m) const {
  unsigned const n = std::max<unsigned>(1, std::min<unsigned>(mNumLuxNodes, kLuxNodes));
  float const x = mTargetWP.x;
  // Columns whose centre is at or left of x count as left: x = 14.2 gives 14, so columns 0 to 13.
  int const limit = static_cast<int>(x - 0.5f) + 1;
  auto tint = [&](unsigned k) {
    double all = 0, left = 0;
    for (unsigned i = 0; i < kHistSize; ++i) {
      if (!mHistWeightTables[k][i]) continue;
      all += hist[i];
      if (static_cast<int>(i % kBins) < limit) left += hist[i];
    }
    // No mass under the table counts as all left, which makes the tint 0.
    double const f = all > 0 ? left / all : 1;
    double const v = std::max(0.0, 1 - f) * (mPostTintParam[k][0] - x * mPostTintParam[k][1]) / 256.0;
    return std::max(0.0, v);
  };
  double t;
  if (lux < mLuxNodes[0]) {
    t = tint(0);
  } else if (lux >= mLuxNodes[n - 1]) {
    t = tint(n - 1);
  } else {
    t = 0;
    for (unsigned k = 0; k + 1 < n; ++k) {
      if (lux == mLuxNodes[k]) {
        t = tint(k);
        break;
      }
      // The strict comparisons guarantee a positive span for the division below.
      if (mLuxNodes[k] < lux && lux < mLuxNodes[k + 1]) {
        double const span = mLuxNodes[k + 1] - mLuxNodes[k];
        t = (tint(k) * (mLuxNodes[k + 1] - lux) + tint(k + 1) * (lux - mLuxNodes[k])) / span;
        break;
      }
    }
  }
  // Mixed light weakens the tint: m = 0.25 turns 0.8 into 0.6.
  return static_cast<float>((1 - m) * t);
}

// Looks for a way off a held white point when statistics are thin. Returns 1 if the left side
// dominates, 2 for the right side and 0 for neither; mUnlockWP is meaningful only for a nonzero
// result.
uint32_t CAWBAFEWendo::calculateWPNoEnoughStats(uint16_t lux, uint32_t mass, uint32_t minMass) {
  static sTuningCurvePoint const A = {2, {128, 256}, {256, 0}}, B = {2, {256, 512}, {0, 128}},
                                 C = {3, {0, 1024, 2048}, {128, 128, 51}}, D = {2, {60, 20000}, {255, 255}},
                                 E = {3, {0, 512, 2048}, {255, 255, 0}}, F = {3, {60, 300, 400}, {255, 96, 0}};
  unsigned const n = std::max<unsigned>(1, std::min<unsigned>(mNumLuxNodes, kLuxNodes));
  float v[5][2];
  unsigned lo = 0, hi = 0;
  float t = 0;
  if (lux >= mLuxNodes[n - 1]) {
    lo = hi = n - 1;
  } else if (lux >= mLuxNodes[0]) {
    for (unsigned k = 1; k < n; ++k)
      if (lux < mLuxNodes[k]) {
        lo = k - 1, hi = k;
        float const span = static_cast<float>(mLuxNodes[k] - mLuxNodes[k - 1]);
        t = span > 0 ? (lux - mLuxNodes[k - 1]) / span : 0;
        break;
      }
  }
  for (unsigned i = 0; i < 5; ++i)
    for (unsigned c = 0; c < 2; ++c)
      v[i][c] = ((1 - t) * mProjPoints[5 * lo + i][c] + t * mProjPoints[5 * hi + i][c]) / 256.0f;
  mUnlockWP = {0, 0};
  float const midL = (v[0][0] + v[4][0]) / 2, midR = (v[1][0] + v[2][0]) / 2;
  double T = 0, Lm = 0, Lmom = 0, Rm = 0, Rmom = 0;
  // Side masses are gathered only from 61 to 19999 lux, and the right side only up to 399.
  // Elsewhere they stay 0 and the function returns 0.
  bool const sides = lux >= 61 && lux <= 19999, right = sides && lux <= 399;
  for (unsigned i = 0; i < kHistSize; ++i) {
    uint32_t const h = mChromaHistRaw[i];
    if (!h) continue;
    unsigned const r = i / kBins, c = i % kBins;
    T += h;
    if (!sides) continue;
    if (v[4][1] < r && r < v[0][1] && c < midL) Lm += h, Lmom += h * (2.0 * r + 1);
    if (right && c > midR) Rm += h, Rmom += h * (2.0 * r + 1);
  }
  if (T == 0) return 0;
  // A side must hold more than 60 percent of all mass, so both cannot qualify as long as their
  // column ranges do not overlap.
  double const theta = static_cast<uint32_t>(0.6 * T + 0.5);
  auto w256 = [](double v) { return static_cast<uint32_t>(Clamp(v * 256 + 0.5, 0, 4e9)); };
  double const sm = minMass ? static_cast<double>(mass) / minMass : 0;
  uint32_t result = 0;
  if (Lm > theta) {
    // Mean row of the left mass, kept within the left edge; px is then the edge's x at that
    // height.
    double const yl = Clamp(static_cast<double>(static_cast<uint64_t>(Lmom / 2)) / Lm, v[4][1], v[0][1]);
    double const dy = v[0][1] - v[4][1];
    float const px = static_cast<float>(v[4][0] + (dy != 0 ? (v[0][0] - v[4][0]) / dy * (yl - v[4][1]) : 0));
    float const py = static_cast<float>(yl);
    double const dist = std::hypot(px - mCurrentWP.x, py - mCurrentWP.y);
    // A product of curve weights, so a single zero factor leaves the current white point in place.
    double const w = calculateWeightFromTuningTable(A, w256(sm)) *
                     calculateWeightFromTuningTable(B, w256(minMass ? Lm / minMass : 0)) *
                     calculateWeightFromTuningTable(C, w256(dist)) * calculateWeightFromTuningTable(D, lux);
    // The left side may only lower x, while y moves either way.
    mUnlockWP.x = mCurrentWP.x >= px ? static_cast<float>(w * px + (1 - w) * mCurrentWP.x) : mCurrentWP.x;
    mUnlockWP.y = static_cast<float>(w * py + (1 - w) * mCurrentWP.y);
    result = 1;
  }
  if (Rm > theta) {
    double const yr = Clamp(static_cast<double>(static_cast<uint64_t>(Rmom / 2)) / Rm, v[2][1], v[1][1]);
    double const dy = v[1][1] - v[2][1];
    float const px = static_cast<float>(v[2][0] + (dy != 0 ? (v[1][0] - v[2][0]) / dy * (yr - v[2][1]) : 0));
    float const py = static_cast<float>(yr);
    double const w = calculateWeightFromTuningTable(A, w256(sm)) *
                     calculateWeightFromTuningTable(B, w256(minMass ? Rm / minMass : 0)) *
                     calculateWeightFromTuningTable(E, w256(std::fabs(px - mCurrentWP.x))) *
                     calculateWeightFromTuningTable(F, lux);
    // Unlike the left case, x may move in both directions here.
    mUnlockWP = {static_cast<float>(w * px + (1 - w) * mCurrentWP.x), static_cast<float>(w * py + (1 - w) * mCurrentWP.y)};
    result = 2;
  }
  return result;
}
