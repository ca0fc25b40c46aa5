// This frame's focus scores: per window and filter, their weighted mean
// over the windows (the score the scans climb), the floating, secondary
// and face window score sets, and per-object tile scores from the tile
// statistics and the blur measure.
#include <cmath>
#include <cstring>

#include "camera/af_engine.h"

namespace {

using L = sAFStatsLayout;

// Where filter k's sum sits in a window element and in a tile record.
constexpr uint32_t kElemFilter[10] = {32, 40, 80, 88, 64, 72, 0, 8, 16, 24};
// Tile records keep filters 2 to 5 in another order than window elements: filter 2 is read at 64
// here but at 80 in an element, and filter 4 the other way round. The two tables can't be merged.
constexpr uint32_t kTileFilter[10] = {32, 40, 64, 72, 80, 88, 0, 8, 16, 24};
// Offsets of six 32-bit counters in a window element. They aren't contiguous: 240 is skipped.
// Index 4 is the divisor for masked windows in BasicScores, and index 5 decides the contrast
// normalisation in RichScores.
constexpr uint32_t kQuadAt[6] = {224, 228, 232, 236, 244, 248};

// A zero divisor gives 0, so a mean over no windows, or a window of zero size, scores 0 and the
// callers need no test of their own.
inline uint64_t Div(uint64_t a, uint64_t b) { return b ? a / b : 0; }

inline uint64_t Elem64(uint8_t const* e, uint32_t off) { return AFGet64(e, off); }

// A window's main value into the shared record (two words, low first).
inline void SharedWindow(uint8_t* shared, size_t at, int i, uint64_t v) {
  if (shared) AFPut64(shared, at + 8 * i, v);
}

}  // namespace

// Base scoring with one value per window, taken from filters 0 and 1 together. With a face
// rectangle set, the face window alone is scored; otherwise each window with a nonzero size is.
// The floating window is kept apart from the mean and from the compact list, unlike in the derived
// class, which lists it.
void CAFAFE::ComputeWeightedAFScore(uint8_t* shared, uint8_t const*, bool, uint8_t*, bool, bool) {
  // Without valid statistics nothing is written, so the scores of the previous frame stay in
  // place.
  if (!mStats.Valid()) return;
  _FE_3A_Stats_Wendo const& h = *mStats.header;
  uint16_t const floating = h.floatingWindow;
  uint64_t wsum = 0, wtot = 0, fsum = 0, fcount = 0;
  uint32_t c = 0;
  for (int i = 0; i < 16; ++i) {
    uint32_t const s = h.afSize[i];
    bool const considered = mFaceRectSize ? i == mFaceWindowIndex : s != 0;
    if (!considered) {
      // Scores are packed from slot 0 upwards at c. Since c never exceeds i, zeroing slot i can't
      // destroy a score already packed.
      mWindowScore[0][i] = 0, mWindowUsed[i] = 0;
      SharedWindow(shared, sAFSharedAF::kWindowValues, i, 0);
      continue;
    }
    uint8_t const* e = mStats.elements + i * L::kElementSize;
    uint64_t const sum = Elem64(e, kElemFilter[0]) + Elem64(e, kElemFilter[1]);
    // The size word holds two 16-bit dimensions, and dividing by each in turn divides by the area.
    // Shifting down first keeps the product within 64 bits. For example, a sum of 6553600 gives
    // 100, times 4096 is 409600; over 64 x 32 that is 6400, then 200.
    uint64_t const score = Div(Div((sum >> 16) * 4096, s & 0xFFFF), s >> 16);
    if (i == floating) {
      mFloatingWindowCurScore[0] = score;
      fsum += score, ++fcount;
      mWindowScore[0][i] = 0, mWindowUsed[i] = 0;
      SharedWindow(shared, sAFSharedAF::kWindowValues, i, 0);
    } else {
      mWindowScore[0][c++] = score;
      // Weights are looked up by window number i, not by packed slot c. Scores of 100 and 200 with
      // weights 1 and 3 give 700 / 4 = 175.
      wsum += score * mWindowWeight[i], wtot += mWindowWeight[i];
      mWindowUsed[i] = 1;
      SharedWindow(shared, sAFSharedAF::kWindowValues, i, score);
    }
  }
  if (shared) AFPut<uint16_t>(shared, sAFSharedAF::kWindowsWritten, 1);
  mSlaveWindowScore[0] = 0;
  mCurScore[0] = Div(wsum, wtot);
  mFloatingWindowScore[0] = Div(fsum, fcount);
  mNumWindows = c;
  // The step array is filled for the first 16 steps, while the step count itself can run on to 255
  // during peak tracking; later steps go unrecorded.
  if (mScanHistoryCount < 16) mScanStepScore[mScanHistoryCount] = mCurScore[0];
}

// Picks the scoring by statistics generation. RichScores fills slot 0 and the ten filter slots of
// each score set; BasicScores writes slot 0 and leaves slots 1 to 10 as they were. Tile and blur
// scores are refreshed on the rich path alone.
void CAFAFETovra::ComputeWeightedAFScore(uint8_t* shared, uint8_t const*, bool newStats, uint8_t* debug,
                                         bool tileStats, bool blurMTileStats) {
  if (!mStats.Valid()) return;
  if (newStats)
    RichScores(shared, debug, tileStats, blurMTileStats);
  else
    BasicScores(shared);
}

void CAFAFETovra::BasicScores(uint8_t* shared) {
  _FE_3A_Stats_Wendo const& h = *mStats.header;
  uint16_t const floating = h.floatingWindow, mask = h.afCountMask;
  uint64_t wsum = 0, wtot = 0, fsum = 0, fcount = 0, ssum = 0, scount = 0, facesum = 0, facetot = 0;
  uint32_t c = 0;
  for (int i = 0; i < 16; ++i) {
    uint32_t const s = h.afSize[i];
    if (!s) {
      mWindowUsed[i] = 0;
      SharedWindow(shared, sAFSharedAF::kWindowValues, i, 0);
      continue;
    }
    uint8_t const* e = mStats.elements + i * L::kElementSize;
    uint64_t const sum = Elem64(e, kElemFilter[0]) + Elem64(e, kElemFilter[1]);
    uint64_t score;
    // For a window whose mask bit is set, the area is four times the counted quads instead of the
    // nominal size, so uncounted parts of the window don't dilute the score.
    if (mask & (1u << i)) {
      uint32_t const q4 = AFGet<uint32_t>(e, kQuadAt[4]);
      score = Div(sum * 4096, uint64_t{4} * q4) >> 8;
    } else {
      // Here the sum is multiplied before any bits are dropped, and 8 bits go at the end. The sum
      // of 6553600 over 64 x 32 gives 51200, which is 256 times the base class's 200, so scores of
      // the two classes aren't comparable. The sum must stay below 2^52 for the product to fit.
      score = Div(Div(sum * 4096, s & 0xFFFF), s >> 16) >> 8;
    }
    mWindowScore[0][c++] = score;
    mWindowUsed[i] = 1;
    uint8_t const weight = mWindowWeight[i];
    if (i == floating) {
      mFloatingWindowCurScore[0] = score;
      fsum += score, ++fcount;
    } else {
      wsum += score * weight, wtot += weight;
    }
    if (i == mSlaveWindowID[0]) ssum += score, ++scount;
    // One window at most matches, so the weighted mean is simply its score, or 0 if its weight is
    // 0. The face window still counts towards the main mean as well.
    if (mFaceRectSize && i == mFaceWindowIndex) facesum += score * weight, facetot += weight;
    SharedWindow(shared, sAFSharedAF::kWindowValues, i, i == floating ? 0 : score);
  }
  if (shared) AFPut<uint16_t>(shared, sAFSharedAF::kWindowsWritten, 1);
  mCurScore[0] = Div(wsum, wtot);
  mFloatingWindowScore[0] = Div(fsum, fcount);
  mSlaveWindowScore[0] = Div(ssum, scount);
  mFaceWindowScore[0] = Div(facesum, facetot);
  mNumWindows = c;
  if (mScanHistoryCount < 16) mScanStepScore[mScanHistoryCount] = mCurScore[0];
}

// Turns each window's ten filter sums into area-normalised values, packs them into the window
// score slots and averages them per filter. Slot 1 + k of a score set belongs to filter k, and
// slot 0 repeats filter 2 as the main score. The channel statistics gathered on the way feed
// LumaEstimate at the end.
void CAFAFETovra::RichScores(uint8_t* shared, uint8_t* debug, bool tileStats, bool blurMTileStats) {
  _FE_3A_Stats_Wendo const& h = *mStats.header;
  if (tileStats) ProcessAFTileStats();
  if (blurMTileStats) ProcessBlurMTileStats();
  uint16_t const floating = h.floatingWindow, mask = h.afCountMask;
  uint64_t wsum[10] = {}, fsum[10] = {}, ssum[10] = {}, facesum[10] = {};
  uint64_t wtot = 0, fcount = 0, scount = 0, facetot = 0;
  uint32_t c = 0;
  for (int i = 0; i < 16; ++i) {
    uint32_t const s = h.afSize[i];
    if (!s) {
      mWindowUsed[i] = 0;
      SharedWindow(shared, sAFSharedAF::kWindowValues, i, 0);
      SharedWindow(shared, sAFSharedAF::kFilter9Values, i, 0);
      for (int k = 0; debug && shared && k < 10; ++k) AFPut64(debug, sAFCbafDebug::kFilterWindowValues + 128 * k + 8 * i, 0);
      continue;
    }
    uint8_t const* e = mStats.elements + i * L::kElementSize;
    // A quad is four pixels: 64 x 32 = 2048 pixels make 512 quads.
    uint64_t const quads = (uint64_t{s & 0xFFFF} * (s >> 16)) >> 2;
    // a. quad percentages.
    for (int j = 0; j < 6; ++j)
      mWindowQuadPercent[j][i] =
          (mask & (1u << i)) ? (quads ? static_cast<float>(AFGet<uint32_t>(e, kQuadAt[j])) / quads * 100.0f : 0.0f)
                             : 100.0f;
    // b. the normalisation is chosen at a scan's first step and kept.
    if (!mContinuousOneShot)
      mWindowContrastNorm[i] = 0;
    else if (mScanHistoryCount == 0)
      mWindowContrastNorm[i] = mWindowQuadPercent[5][i] < 96.0f ? 1 : 0;
    // Counter 5 below 96 percent at the first step selects the contrast form. A window outside the
    // count mask reads as 100 percent and keeps the plain form. A switch in mid-scan would change
    // the scale of the scores and make the steps incomparable.
    bool const contrast = mContinuousOneShot && mWindowContrastNorm[i];
    // c. filter values.
    uint64_t value[10];
    for (int k = 0; k < 10; ++k) {
      uint64_t const sum = Elem64(e, kElemFilter[k]);
      // The last four filters get 7 more bits of scale than the first six. In the plain form, a
      // sum of 1000 for filter 0 over 512 quads gives 1000 x 2^21 / 512 = 4096000. Sums must stay
      // below 2^43 and 2^36 respectively to keep their top bits.
      uint64_t const num = k < 6 ? sum << 21 : sum << 28;
      uint64_t div = quads;
      if (contrast) {
        // Dividing by the squared channel sum offsets brightness: doubling that sum makes the
        // divisor about four times as large. Filters 0 to 5 use channel 4, filters 6 to 9 channels
        // 0 to 3. The added 1 keeps the divisor nonzero when the channel is dark.
        uint64_t const S = Elem64(e, L::kElemChannelSums + 8 * (k < 6 ? 4 : k - 6));
        div = Div(S * S, quads) + 1;
      }
      value[k] = Div(num, div);
    }
    // d. channel statistics and the two weight triples.
    // The deviations are taken in double precision and kept as floats.
    float sd[5];
    for (int j = 0; j < 5; ++j) {
      float const mean = static_cast<float>(Div(Elem64(e, L::kElemChannelSums + 8 * j), quads));
      float const sq = static_cast<float>(Div(Elem64(e, L::kElemChannelSquares + 8 * j), quads));
      mWindowChannelMean[j][i] = mean;
      // The variance is the mean square less the squared mean: a mean of 10 and a mean square of
      // 104 give a deviation of 2. If rounding makes the difference negative the root is NaN,
      // which fails the sd > 0 test below and so counts as no spread.
      sd[j] = static_cast<float>(std::sqrt(static_cast<double>(sq - mean * mean)));
    }
    // A channel without spread, or a channel 1 of nothing, gives no ratios:
    // the window's six weights are 0, which also keeps it out of the luma
    // estimate.
    bool spread = mWindowChannelMean[1][i] != 0.0f;
    for (int j = 0; j < 4; ++j) spread = spread && sd[j] > 0;
    float* w = &mWindowChannelWeight[0][0];
    if (spread) {
      auto ratio = [&](int j) { return mWindowChannelMean[j][i] / sd[j]; };
      float const r1 = ratio(1);
      float const a = ratio(0) / r1, b = ratio(2) / r1, d = ratio(3) / r1;
      // Each triple sums to 1, since its terms are 1, the two squared ratios, and their common
      // divisor. With a = 2 and b = 1 the first triple is 1/6, 4/6, 1/6. The triples share
      // channels 1 and 2 and differ in using channel 0 or channel 3.
      float const wA1 = 1.0f / (1.0f + a * a + b * b), wB1 = 1.0f / (1.0f + d * d + b * b);
      w[0 * 16 + i] = wA1, w[1 * 16 + i] = a * a * wA1, w[2 * 16 + i] = b * b * wA1;
      w[3 * 16 + i] = wB1, w[4 * 16 + i] = d * d * wB1, w[5 * 16 + i] = b * b * wB1;
    } else {
      for (int j = 0; j < 6; ++j) w[j * 16 + i] = 0.0f;
    }
    for (int j = 0; j < 4; ++j) mWindowAux[j][i] = AFGet<uint32_t>(e, L::kElemCounters + 8 * j);
    // e. compact store.
    mWindowScore[0][c] = value[2];
    for (int k = 0; k < 10; ++k) mWindowScore[1 + k][c] = value[k];
    ++c;
    mWindowUsed[i] = 1;
    if (i == floating) {
      mFloatingWindowCurScore[0] = value[2];
      for (int k = 0; k < 10; ++k) mFloatingWindowCurScore[1 + k] = value[k];
    }
    // f. accumulate.
    uint8_t const weight = mWindowWeight[i];
    if (i != floating) {
      for (int k = 0; k < 10; ++k) wsum[k] += value[k] * weight;
      wtot += weight;
    } else {
      for (int k = 0; k < 10; ++k) fsum[k] += value[k];
      ++fcount;
    }
    if (mFaceRectSize && i == mFaceWindowIndex) {
      for (int k = 0; k < 10; ++k) facesum[k] += value[k] * weight;
      facetot += weight;
    }
    if (i == mSlaveWindowID[0]) {
      for (int k = 0; k < 10; ++k) ssum[k] += value[k];
      ++scount;
    }
    // g. host values (0 for the floating window).
    bool const f = i == floating;
    SharedWindow(shared, sAFSharedAF::kWindowValues, i, f ? 0 : value[2]);
    SharedWindow(shared, sAFSharedAF::kFilter9Values, i, f ? 0 : value[9]);
    // The debug block is laid out as ten rows of 16 values of 8 bytes: filter 3, window 5 is at
    // 384 + 40 = 424. It is written only when the shared record is present too.
    for (int k = 0; debug && shared && k < 10; ++k)
      AFPut64(debug, sAFCbafDebug::kFilterWindowValues + 128 * k + 8 * i, f ? 0 : value[k]);
  }
  if (shared) AFPut<uint16_t>(shared, sAFSharedAF::kWindowsWritten, 1);
  mNumWindows = c;
  for (int k = 0; k < 10; ++k) {
    mCurScore[1 + k] = Div(wsum[k], wtot);
    mFloatingWindowScore[1 + k] = Div(fsum[k], fcount);
    mSlaveWindowScore[1 + k] = Div(ssum[k], scount);
    mFaceWindowScore[1 + k] = Div(facesum[k], facetot);
  }
  // Slot 3 is filter 2, the same filter that slot 0 of the window scores holds, so window and mean
  // scores stay on one scale.
  mCurScore[0] = mCurScore[3];
  mFloatingWindowScore[0] = mFloatingWindowScore[3];
  mSlaveWindowScore[0] = mSlaveWindowScore[3];
  mFaceWindowScore[0] = mFaceWindowScore[3];
  if (mScanHistoryCount < 16) {
    for (int k = 0; k < 10; ++k) mScanStepFilterScore[k][mScanHistoryCount] = mCurScore[1 + k];
    mScanStepScore[mScanHistoryCount] = mCurScore[0];
  }
  // This must follow the window loop, which fills this frame's channel weights and used flags.
  LumaEstimate(shared, debug);
}

// The Bayer-to-luma weights the statistics hardware applies, estimated
// from the windows' channel statistics, into this engine's own copy of the
// sensor's configuration.
void CAFAFETovra::LumaEstimate(uint8_t* shared, uint8_t* debug) {
  _FE_3A_Stats_Wendo const& h = *mStats.header;
  double avg[6] = {};
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    if (!h.afSize[i] || !mWindowUsed[i]) continue;
    bool ok = true;
    // A window counts only when all six weights are positive; the zeros set for a window without
    // spread, and NaN, drop it here.
    for (int j = 0; j < 6; ++j) ok = ok && mWindowChannelWeight[j][i] > 0.0f && mWindowChannelWeight[j][i] <= 65535.0f;
    if (!ok) continue;
    for (int j = 0; j < 6; ++j) avg[j] += mWindowChannelWeight[j][i];
    ++n;
  }
  auto round16 = [](double v) {
    // Written as a negated test so that NaN becomes 0 as well.
    if (!(v > 0)) v = 0;
    if (v > 65535) v = 65535;
    return static_cast<double>(static_cast<uint32_t>(v + 0.5));
  };
  int16_t* held = mStatsConfig.bayerToY;
  double c0 = 0, c1 = 0, c2 = 0;
  if (n) {
    // Both triples are averaged over the windows, then with each other, and scaled so that 1.0 is
    // 16384. Averages of 0.25 and 0.35 give 0.30 x 16384 = 4915.2, stored as 4915.
    c0 = round16((avg[0] / n + avg[3] / n) / 2 * 16384);
    c1 = round16((avg[1] / n + avg[4] / n) / 2 * 16384);
    c2 = round16((avg[2] / n + avg[5] / n) / 2 * 16384);
  }
  // If no window qualified, or a coefficient rounds to 0, the coefficients held from before stay
  // in force.
  if (n && c0 >= 1 && c1 >= 1 && c2 > 0) {
    held[0] = static_cast<int16_t>(static_cast<uint16_t>(c0));
    held[1] = static_cast<int16_t>(static_cast<uint16_t>(c1));
    held[2] = static_cast<int16_t>(static_cast<uint16_t>(c2));
  }
  // Leaving here, after the update, lets the estimate work without debug buffers.
  if (!shared || !debug) return;
  for (int j = 0; j < 3; ++j) AFPut<int32_t>(debug, sAFCbafDebug::kLumaCoefficients + 4 * j, held[j]);
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 6; ++j) AFPut<float>(debug, sAFCbafDebug::kWeights + 64 * j + 4 * i, mWindowChannelWeight[j][i]);
    for (int j = 0; j < 5; ++j) AFPut<float>(debug, sAFCbafDebug::kMeans + 64 * j + 4 * i, mWindowChannelMean[j][i]);
    for (int j = 0; j < 6; ++j) AFPut<float>(debug, sAFCbafDebug::kQuadPercent + 64 * j + 4 * i, mWindowQuadPercent[j][i]);
    AFPut<uint32_t>(debug, sAFCbafDebug::kContrastNorm + 4 * i, mWindowContrastNorm[i]);
  }
}

// --- object tiles ------------------------------------------------------------------

uint32_t CAFAFE::AFTileCount(uint16_t object) const {
  // The cap of 16 matches the score arrays, where object o owns slots 16 x o to 16 x o + 15.
  if (!mStats.Valid() || object >= kObjects) return 0;
  uint32_t const n = AFGet<uint32_t>(mStats.header, L::kObjCount + 4 * object);
  return n < 16 ? n : 16;
}

bool CAFAFE::AFObjectValid(uint16_t object) const {
  return object < kObjects && mStats.Valid() && AFGet<uint32_t>(mStats.header, L::kObjEnable + 4 * object) == 1 &&
         AFTileCount(object) > 0;
}

void CAFAFE::ProcessAFTileStats() {
  if (!mStats.Valid()) return;
  for (uint16_t o = 0; o < kObjects; ++o)
    if (AFGet<uint32_t>(mStats.header, L::kObjEnable + 4 * o) == 1) GetObjAFTileScore(o);
}

void CAFAFE::GetObjAFTileScore(uint16_t object) {
  uint32_t const n = AFTileCount(object);
  // An object without tiles returns before any write, so its earlier tile scores remain.
  if (!n) return;
  auto const* hb = reinterpret_cast<uint8_t const*>(mStats.header);
  int32_t const start = AFGet<int32_t>(hb, L::kGridStart), end = AFGet<int32_t>(hb, L::kGridEnd),
                step = AFGet<int32_t>(hb, L::kGridStep);
  int64_t const rowLength = step ? (int64_t{end} - start) / step : 0;
  uint32_t const records = mStats.tiles ? mStats.tileBytes / L::kTileRecordSize : 0;
  for (uint32_t t = 0; t < n; ++t) {
    size_t const at = L::kTileCorners + (16 * object + t) * L::kTileCornerSize;
    uint8_t const* corner[4];
    bool inside = true;
    for (int q = 0; q < 4; ++q) {
      int64_t const row = AFGet<uint16_t>(hb, at + 4 * q), col = AFGet<uint16_t>(hb, at + 4 * q + 2);
      // Rows and columns count from 1. With 40 records a row, row 3, column 5 is record 2 x 40 + 4
      // = 84. The signed 64-bit index lets row or column 0 go negative and be rejected instead of
      // wrapping.
      int64_t const index = (row - 1) * rowLength + (col - 1);
      // A corner outside the tile section (row or column 0 among them)
      // gives the tile no score.
      inside = inside && index >= 0 && index < records;
      // After the first bad corner the remaining pointers are null; they are never read, because
      // the score below requires all four corners to be inside.
      corner[q] = inside ? mStats.tiles + index * L::kTileRecordSize : nullptr;
    }
    int32_t const e1 = AFGet<int32_t>(hb, at + 16), e2 = AFGet<int32_t>(hb, at + 20);
    int32_t const area = static_cast<int32_t>((int64_t{e1} * e2) >> 2);
    for (int k = 0; k < 10; ++k) {
      uint64_t score = 0;
      if (inside && area > 0) {
        // A rectangle sum from four corners of running totals: 90 + 10 - 30 - 25 = 45. In unsigned
        // arithmetic a wrap in between cancels out as long as the true result isn't negative.
        uint64_t const v = AFGet64(corner[0], kTileFilter[k]) + AFGet64(corner[1], kTileFilter[k]) -
                           AFGet64(corner[2], kTileFilter[k]) - AFGet64(corner[3], kTileFilter[k]);
        // The scale matches the plain window form: the area in quads divides a sum shifted by 21
        // or 28 bits.
        score = (k < 6 ? v << 21 : v << 28) / static_cast<uint64_t>(area);
      }
      mObjAFTileScore[k][16 * object + t] = score;
    }
  }
}

uint32_t CAFAFE::BlurTileCount(uint16_t object) const {
  if (!BlurLevelOk() || object >= kObjects) return 0;
  size_t const level = sAFBlurMOutput::Level(AFGet<uint32_t>(mpBlurMOutput->bytes, sAFBlurMOutput::kUseLevel));
  double const x = AFGet<double>(mpBlurMOutput->bytes, level + sAFBlurMOutput::kLevelTileNumX + 8 * object);
  double const y = AFGet<double>(mpBlurMOutput->bytes, level + sAFBlurMOutput::kLevelTileNumY + 8 * object);
  double const n = x * y;
  // The negated test also turns away NaN and negative counts. The cap is then applied before the
  // conversion, so a huge value never reaches the integer cast: 4 x 3 gives 12, 5 x 4 gives 16.
  if (!(n >= 1)) return 0;
  return n >= 16 ? 16 : static_cast<uint32_t>(n);
}

void CAFAFE::ProcessBlurMTileStats() {
  if (!BlurLevelOk()) return;
  size_t const level = sAFBlurMOutput::Level(AFGet<uint32_t>(mpBlurMOutput->bytes, sAFBlurMOutput::kUseLevel));
  for (uint16_t o = 0; o < kObjects; ++o)
    if (AFGet<int32_t>(mpBlurMOutput->bytes, level + sAFBlurMOutput::kLevelEnabled + 4 * o) == 1)
      GetObjBlurMTileScore(o);
}

// Fills the four metrics of each tile and their plain, unweighted means; peak tracking reads the
// means as the frame's blur values. Slots beyond the tile count keep what they held, so readers
// must go by BlurTileCount.
void CAFAFE::GetObjBlurMTileScore(uint16_t object) {
  if (!BlurLevelOk() || object >= kObjects) return;
  uint32_t const n = BlurTileCount(object);
  double sum[4] = {};
  for (uint32_t t = 0; t < n; ++t)
    for (unsigned m = 0; m < 4; ++m) {
      double const v = AFGet<float>(mpBlurMOutput->bytes, sAFBlurMOutput::TileValue(t, m, object));
      mObjBlurMTileScore[m][16 * object + t] = v;
      sum[m] += v;
    }
  // An object without tiles has means of 0.
  for (unsigned m = 0; m < 4; ++m) mObjBlurMScore[m][object] = n ? sum[m] / n : 0.0;
}
