// Peak tracking: continuous focus that keeps the lens on the contrast peak.
// A short sweep of three (or more) nearby positions finds the direction in
// which contrast rises; tracking then steps that way one position a frame,
// recording what it sees, until the peak has been passed; the peak is
// estimated from that history and the lens moves there in shrinking steps.
// Panning, or sweeps that keep reversing, send the lens back to the last
// reference position instead.
//
// One frame of the procedure runs per call, on a lens that has settled on
// the previous target. Every index stays inside the fixed arrays: at most
// 64 sweep samples and 65 history entries (the oldest drops out once full).
#include <cmath>
#include <cstring>

#include "camera/af_engine.h"
#include "camera/system_utilities.h"

namespace {

constexpr int kJitterMax = 64;
// One entry more than the longest sweep, so a full sweep copied into the history still leaves room
// for the first tracked frame.
constexpr uint32_t kHistoryMax = 65;

uint16_t Clamp255(int v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// |a - b| x 100 / b in unsigned integers, 0 when b is 0.
uint64_t Pct(uint64_t a, uint64_t b) {
  // A zero reference reads as no change, so none of the percentage thresholds fires on it.
  if (!b) return 0;
  // The difference times 100 can exceed 64 bits. The result is truncated, so a test such as "> 4"
  // first holds at 5 percent: 1049 against 1000 gives 4, 1050 gives 5.
  unsigned __int128 const d = a > b ? a - b : b - a;
  return static_cast<uint64_t>(d * 100 / b);
}
double PctD(double a, double b) { return b != 0 ? std::fabs(a - b) * 100.0 / b : 0.0; }

// The step of a move over the distance d: min(3d / 5 + 1, 64), never
// past the target.
int MoveStepOf(int d) { return 60 * d >= 6300 ? 64 : 60 * d / 100 + 1; }

// Slope and bend of three samples (oldest first) at spacings h1 (newest -
// middle) and h2 (middle - oldest), scaled by the newest value. A zero
// spacing or newest sample gives values that compare false.
void SlopeBend(double y0, double y1, double y2, double h1, double h2, double* slope, double* bend) {
  // NaN makes every later sign test false, so too few samples lead neither to a turn nor to a
  // bend.
  if (y2 == 0 || h1 == 0 || h2 == 0) {
    *slope = *bend = NAN;
    return;
  }
  // The slope is the mean of the two one-sided slopes, the bend their difference. Samples 80, 95,
  // 100 at spacing 5 give r1 = 0.95 and r0 = 0.8, hence a slope of 0.02 and a bend of -0.02: still
  // rising but flattening. With 90 in the middle the bend is 0.
  double const r1 = y1 / y2, r0 = y0 / y2;
  *slope = ((1 - r1) / h1 + (r1 - r0) / h2) * 0.5;
  *bend = 1 / h1 + r0 / h2 - r1 * (h1 + h2) / (h1 * h2);
}

// A missing, zero, negative or non-finite scale becomes 1, so callers may divide by the result.
float StepScale(sAFFrameMeta const* meta) {
  float const s = meta ? meta->stepScale : 1.0f;
  return s > 0 && std::isfinite(s) ? s : 1.0f;
}

// A step in lens positions: the speed table comes from the host and the
// step scale from the frame, so a step is kept within the travel (0-255).
uint32_t TravelStep(double v) { return v >= 255.0 ? 255u : v > 0 ? static_cast<uint32_t>(v) : 0u; }

int16_t Dec(int16_t v, int16_t inc, int16_t lo) { return static_cast<int16_t>(v - inc > lo ? v - inc : lo); }
int16_t Inc(int16_t v, int16_t inc, int16_t hi) { return static_cast<int16_t>(v + inc < hi ? v + inc : hi); }

}  // namespace

// Clears what an earlier run collected and leaves the lens alone. The start position, direction
// and first sweep are chosen when the next frame is processed in the Start state, because they
// need that frame's lens position and score.
void CAFAFE::PeakTrackingAFStart(uint32_t type, bool) {
  mPeakTrackingState = kAFPeakTrackingStart;
  mAFScanStartTime = IspTimeCodeGet();
  ClearScanHistory(true);
  std::memset(mGravityX, 0, sizeof mGravityX), std::memset(mGravityY, 0, sizeof mGravityY);
  std::memset(mGravityZ, 0, sizeof mGravityZ);
  std::memset(mTrackJitterScore, 0, sizeof mTrackJitterScore);
  ClearJitterBuffers();
  std::memset(mTrackScore, 0, sizeof mTrackScore);
  std::memset(mTrackFilterScore, 0, sizeof mTrackFilterScore);
  std::memset(mTrackBlurM, 0, sizeof mTrackBlurM);
  std::memset(mCurveA, 0, sizeof mCurveA), std::memset(mCurveB, 0, sizeof mCurveB);
  std::memset(mStepPos, 0, sizeof mStepPos);
  mCurveBending = mSlopeTurned = 0;
  std::memset(mJitterSlopeA, 0, sizeof mJitterSlopeA), std::memset(mJitterSlopeB, 0, sizeof mJitterSlopeB);
  std::memset(mJitterVotes, 0, sizeof mJitterVotes);
  mPeakTrackingType = type;
  mTrackBestScore = 0, mTrackBestPos = 0, mTrackMoveToPeak = 0;
  mPdafState = 0, mPdafActive = 0;
  mOneShotState = 0, mManualState = 0, mFollowState = 0;
  // With this flag off, the scoring uses the plain normalisation for each window, so scores stay
  // on one scale over the whole run.
  mContinuousOneShot = 0;
}

// --- the frame's values and the moves ------------------------------------------------

void CAFAFE::TrackFrameValues(bool fb, bool bm, bool pdafScores) {
  // Slot 0 of either set is the main score and slots 1 to 10 are the filters, which is why the
  // filter copy starts at set + 1.
  uint64_t const* set = pdafScores ? mFloatingWindowScore : mCurScore;
  mTrackCur = set[0];
  if (fb) std::memcpy(mTrackCurFilter, set + 1, sizeof mTrackCurFilter);
  if (fb && bm)
    for (int k = 0; k < 4; ++k) mTrackCurBlurM[k] = mObjBlurMScore[k][mBlurMObjectIdForAF & 3];
}

void CAFAFE::TrackEnterMove(uint32_t state, uint16_t target) {
  mPeakTrackingState = state;
  // Cleared here for every move. A caller that heads for an estimated peak must set it after this
  // call, or the check on arrival is lost.
  mTrackMoveToPeak = 0;
  // The reference may come from a host position of any value.
  if (target > 255) target = 255;
  mTrackTargetPos = target;
  int const p = mBestScanPos, d = p > target ? p - target : target - p;
  // Already there: the lens stays put and the state is still entered. If that is Move, the next
  // frame finds distance 0 and goes on to Arrived.
  if (d == 0) return;
  // The first step is taken at once, in the frame that decides on the move, so no frame is spent
  // waiting.
  int const s = MoveStepOf(d);
  mBestScanPos = static_cast<uint16_t>(p < target ? p + s : p - s);
}

// One step of the approach, each about three fifths of what is left. From a distance of 20 the
// steps are 13, 5 and 2, then the lens is on target. Distances of 105 and more are covered 64 at a
// time.
void CAFAFE::TrackMoveStep() {
  int const p = mBestScanPos, t = mTrackTargetPos, d = p > t ? p - t : t - p;
  int const s = MoveStepOf(d);
  if (d <= s) {
    // The state changes in the same call that orders the last step, so Arrived is handled on a
    // frame measured at the target.
    mBestScanPos = mTrackTargetPos;
    mPeakTrackingState = kAFPeakTrackingArrived;
  } else {
    mBestScanPos = static_cast<uint16_t>(p < t ? p + s : p - s);
  }
}

// --- steps ------------------------------------------------------------------------

uint32_t CAFAFE::TrackBoundedStep(uint32_t s, uint32_t row10, bool fb, sAFFrameMeta const* meta) const {
  if (!fb) return s < row10 ? s : row10;
  float const f = static_cast<float>(row10) / StepScale(meta);
  // Row 10 of the speed table is an upper bound, brought to lens steps by the frame's scale: an
  // entry of 6 at scale 1.5 allows 4.
  return f < static_cast<float>(s) ? TravelStep(f) : s;
}

uint32_t CAFAFE::TrackReduce(uint32_t s, bool reduce, uint16_t level) const {
  if (!reduce) return s;
  // The result is truncated: a step of 10 becomes 7 below level 16 and 9 from there on.
  return static_cast<uint32_t>(static_cast<float>(s) / (level < 16 ? 1.3f : 1.1f));
}

void CAFAFE::TrackSweepSetup(bool fb, bool as, bool bm, sAFFrameMeta const* meta, uint32_t, bool reduce,
                             uint16_t level) {
  uint32_t s = TrackBoundedStep(mTrackCurStep, mPeakTrackingSpeedTable.rows[10][0], fb, meta);
  if (as) {
    InitAdaptiveStepSizeParams(meta, bm, false);
    uint16_t const rate = meta ? meta->frameRate : 7680;
    // The rate is in 1/256 frames per second; the fallback 7680 stands for 30. Rates under 240
    // allow the smallest step once the tensor is set up; otherwise the middle step is taken.
    bool const slow = static_cast<float>(rate) / 256.0f < 240.0f;
    s = static_cast<uint32_t>(slow && mTensor.setupFlag ? mStepSizeMin : mStepSizeMid);
  } else {
    s = TrackReduce(s, reduce, level);
  }
  mTrackCurStep = s;
  int p = mBestScanPos, dir = mJitterReportDirection;
  int const n = mJitterPositionCount, step = static_cast<int>(s);
  // The last position is tested before any is laid out. From 250 upwards with step 4, three
  // positions would end at 258, so the sweep starts at 255 instead and runs down over 251 to 247.
  int const e = p + (n - 1) * dir * step;
  if (e < 0 || e > 255) {
    p = e < 0 ? 0 : 255, dir = e < 0 ? 1 : -1;
    mBestScanPos = static_cast<uint16_t>(p);
    // The turn at the end of travel counts as a reversal, and round 0 makes the next sample start
    // new extremes.
    mTrackJitterRound = 0;
    ++mTrackReversals;
  }
  mJitterReportDirection = static_cast<int16_t>(dir);
  for (int i = 0; i < n; ++i) mTrackJitterPos[i] = static_cast<uint16_t>(p + dir * i * step);
  mJitterReportPos = static_cast<uint16_t>(p);
  mPeakMeasurement = mTrackCur;
  if (fb) std::memcpy(mPeakScorePerFilter, mTrackCurFilter, sizeof mPeakScorePerFilter);
  if (fb && bm) std::memcpy(mPeakBlurMMetric, mTrackCurBlurM, sizeof mPeakBlurMMetric);
  // A continued sweep keeps the extremes of earlier rounds. Contrast that rises too little within
  // one round can then still pass the threshold over several.
  if (mPeakTrackingState != kAFPeakTrackingJitterContinue) {
    mTrackJitterMinScore = ~uint64_t{0}, mTrackJitterMaxScore = 0;
    if (fb)
      for (int f = 0; f < kFilters; ++f) mTrackJitterMinFilterScore[f] = ~uint64_t{0}, mTrackJitterMaxFilterScore[f] = 0;
    if (fb && bm)
      for (int k = 0; k < 4; ++k) mTrackJitterMinBlurM[k] = 100.0, mTrackJitterMaxBlurM[k] = 0.0;
    mTrackJitterMaxIndex = mTrackJitterMinIndex = 0;
  }
  mPeakTrackingState = kAFPeakTrackingJitter;
  mJitterReportIndex = -1;
  mJitterIndex = 0;
  // Positions are stored unsigned, so one below 0 appears as a large number. The cast back to
  // signed makes it clamp to 0, not 255.
  mJitterTargetPos = Clamp255(static_cast<int16_t>(mTrackJitterPos[0]));
}

// --- the sweep ------------------------------------------------------------------------

void CAFAFE::TrackVotes(bool bm, bool* up, bool* down) {
  double const h = mTrackCurStep;
  mJitterStepSize = static_cast<int16_t>(mTrackCurStep);
  std::memset(mJitterVotes, 0, sizeof mJitterVotes);
  *up = *down = false;
  // The window histories are packed in rows of this many entries, so the index below must use the
  // same count as the rows written by TrackSweep.
  uint32_t const nw = mNumWindows < 16 ? mNumWindows : 16;
  uint16_t const o = mBlurMObjectIdForAF & 3;
  // The entries: the windows, or the followed blur object's tiles (for
  // object 1, object 0's tiles first), at most 16.
  uint32_t n = nw;
  uint32_t first = 0;  // entries read from object 0 before the object's own
  if (bm) {
    first = o == 1 ? BlurTileCount(0) : 0;
    n = first + BlurTileCount(o);
    if (n > 16) n = 16;
    if (!mpJitterObjBlurMTileHistory[0] || !mpJitterObjBlurMTileHistory[1]) n = 0;
  } else if (!mpJitterWindowHistory[3] || !mpJitterWindowHistory[4]) {
    n = 0;
  }
  // Without entries both votes stay false, and the sweep simply goes on to its next position.
  if (!n) return;
  for (uint32_t w = 0; w < n; ++w) {
    double s[3], q[3];
    for (int k = 0; k < 3; ++k) {
      if (bm) {
        uint32_t const tile = w < first ? w : w - first, object = w < first ? 0 : o;
        // A row per position has 64 entries: 16 tiles with four objects side by side. Position 2,
        // tile 3, object 1 is at 128 + 12 + 1 = 141.
        uint32_t const at = k * 64 + 4 * tile + object;
        s[k] = mpJitterObjBlurMTileHistory[0][at], q[k] = mpJitterObjBlurMTileHistory[1][at];
      } else {
        s[k] = static_cast<double>(mpJitterWindowHistory[3][k * nw + w]);
        q[k] = static_cast<double>(mpJitterWindowHistory[4][k * nw + w]);
      }
    }
    // With equal spacing this comes to (1 - s0 / s2) / 2h: samples 80, 90, 100 at step 4 give 0.2
    // / 8 = 0.025. Positive means that the value grew along the sweep, whichever way the lens
    // moved.
    mJitterSlopeA[w] = ((1 - s[1] / s[2]) / h + (s[1] / s[2] - s[0] / s[2]) / h) * 0.5;
    mJitterSlopeB[w] = ((1 - q[1] / q[2]) / h + (q[1] / q[2] - q[0] / q[2]) / h) * 0.5;
    // Each entry votes with its whole weight by the sign of its slope, not its size, so one steep
    // window can't outvote several others. Votes 0 and 1 belong to the first curve, 2 and 3 to the
    // second.
    mJitterVotes[mJitterSlopeA[w] < 0 ? 0 : 1] += mOneShotJitterWinWeight1[w];
    mJitterVotes[mJitterSlopeB[w] < 0 ? 2 : 3] += mOneShotJitterWinWeight2[w];
  }
  *up = mJitterVotes[1] > mJitterVotes[0] || mJitterVotes[3] > mJitterVotes[2];
  *down = mJitterVotes[1] < mJitterVotes[0] || mJitterVotes[3] < mJitterVotes[2];
}

// False: the frame is skipped (its blur output belongs to another lens
// position) and nothing of it is kept.
bool CAFAFE::TrackSweep(bool fb, bool as, bool ot, bool bm, sAFFrameMeta const* meta, bool panning) {
  int16_t const i = mJitterIndex;
  mJitterReportIndex = i;
  // Returning before anything is stored leaves the sweep index unchanged, so the next frame
  // measures the same position again.
  if (bm && !decideBlurMDataValid(meta)) return false;
  uint64_t const cur = mTrackCur;
  double const b0 = mTrackCurBlurM[0];
  // The first sample of a first round becomes both minimum and maximum, whatever the extremes
  // held.
  bool const fresh = i == 0 && mTrackJitterRound == 0;
  auto record = [&](uint64_t* score, uint64_t* filters, double* blur, int16_t* index) {
    *score = cur;
    if (fb) std::memcpy(filters, mTrackCurFilter, 10 * sizeof *filters);
    if (fb && bm) std::memcpy(blur, mTrackCurBlurM, 4 * sizeof *blur);
    *index = i;
  };
  // With blur values in use, metric 0 alone decides the extremes, and the contrast scores are
  // stored along with it.
  if ((!bm && cur < mTrackJitterMinScore) || (bm && b0 < mTrackJitterMinBlurM[0]) || fresh)
    record(&mTrackJitterMinScore, mTrackJitterMinFilterScore, mTrackJitterMinBlurM, &mTrackJitterMinIndex);
  if ((!bm && cur > mTrackJitterMaxScore) || (bm && b0 > mTrackJitterMaxBlurM[0]) || fresh)
    record(&mTrackJitterMaxScore, mTrackJitterMaxFilterScore, mTrackJitterMaxBlurM, &mTrackJitterMaxIndex);
  if (mFrameGravityValid)
    mGravityX[i] = mFrameGravity[0], mGravityY[i] = mFrameGravity[1], mGravityZ[i] = mFrameGravity[2];
  mTrackJitterScore[i] = cur;
  if (fb)
    for (int f = 0; f < kFilters; ++f) mTrackJitterFilterScore[f][i] = mTrackCurFilter[f];
  if (fb && bm)
    for (int k = 0; k < 4; ++k) mTrackJitterBlurM[k][i] = mTrackCurBlurM[k];
  uint32_t const nw = mNumWindows < 16 ? mNumWindows : 16;
  // Slot 0 is the main score and slots 1 to 10 the filters, each in its own buffer. A buffer that
  // isn't there is passed over.
  for (int k = 0; k < 11; ++k)
    if (mpJitterWindowHistory[k])
      for (uint32_t w = 0; w < nw; ++w) mpJitterWindowHistory[k][i * nw + w] = mWindowScore[k][w];
  for (uint16_t o = 0; o < kObjects; ++o) {
    if (ot && AFObjectValid(o)) StoreJitterAFScoreHistoryPerObjAtSinglePos(o, static_cast<uint16_t>(i));
    if (bm && BlurObjectValid(o)) StoreJitterBlurMScoreHistoryPerObjAtSinglePos(o, static_cast<uint16_t>(i));
  }
  bool up = false, down = false;
  // A slope needs three samples, so voting starts at index 2. If the two curves disagree, both
  // flags can be true; the branch for up is tested first and wins.
  if (as && i > 1) TrackVotes(bm, &up, &down);

  // These come after the extremes were updated, so a sample that sets a new minimum or maximum
  // compares with itself and gives 0.
  uint64_t const pctMin = Pct(cur, mTrackJitterMinScore), pctMax = Pct(cur, mTrackJitterMaxScore);
  double const blurPctMin = PctD(b0, mTrackJitterMinBlurM[0]), blurPctMax = PctD(b0, mTrackJitterMaxBlurM[0]);
  auto goBack = [&]() { TrackEnterMove(kAFPeakTrackingReturn, mPeakTrackingRefPos); };
  if ((!as && panning) || (as && mTrackReversals >= 3)) {
    goBack();
  } else if ((!as && pctMin > 4) || (as && up)) {
    // Contrast has risen along the sweep, more than 4 percent above its minimum or by vote:
    // tracking follows the same direction from here.
    mPeakTrackingState = kAFPeakTrackingTrackFromJitter;
    mBestScanPos = mJitterTargetPos;
    // The sweep may end early. The count is cut to the samples taken, because TrackStart copies
    // that many into the history.
    mJitterPositionCount = static_cast<uint16_t>(i + 1);
  } else if ((!as && !bm && pctMax > 4) || (!as && bm && blurPctMax > 4) || (as && down)) {
    mPeakTrackingState = kAFPeakTrackingJitterReverse;
    // Contrast fell, so the next sweep starts from this position the other way. The reversal
    // counter limits how often that can happen.
    mTrackJitterRound = 0;
    ++mTrackReversals;
    mJitterReportDirection = static_cast<int16_t>(-mJitterReportDirection);
    mBestScanPos = mJitterTargetPos;
  } else if (i + 1 < mJitterPositionCount && i + 1 < kJitterMax) {
    mJitterIndex = static_cast<int16_t>(i + 1);
    mJitterTargetPos = Clamp255(static_cast<int16_t>(mTrackJitterPos[i + 1]));
  } else if (mTrackReversals > 2 || mTrackJitterRound >= 9) {
    // No clear direction after three reversals, or after the tenth undecided round: the lens goes
    // back to the reference position.
    goBack();
  } else {
    mJitterIndex = static_cast<int16_t>(i + 1);
    bool track;
    // Here the score has risen by 4 percent at most, or no up vote stands. That leaves one way
    // into tracking: blur metric 0 more than 4 percent from its minimum, without adaptive steps.
    // Otherwise another round follows.
    if (!bm && pctMin < 5)
      track = as && up;
    else
      track = (!bm || blurPctMin > 4 || as) && (up || !as);
    mPeakTrackingState = track ? kAFPeakTrackingTrackFromJitter : kAFPeakTrackingJitterContinue;
    // The next round carries on from the last position swept, so undecided rounds move steadily
    // along the travel.
    mBestScanPos = mJitterTargetPos;
    ++mTrackJitterRound;
  }
  return true;
}

// --- the curves and the adaptive steps ----------------------------------------------------

void CAFAFE::TrackCurveUpdate(bool bm, bool first) {
  // Each triple runs from the oldest value at 0 to the newest at 2.
  auto shift = [](auto* t, auto v) { t[0] = t[1], t[1] = t[2], t[2] = v; };
  if (first) {
    std::memset(mCurveA, 0, sizeof mCurveA), std::memset(mCurveB, 0, sizeof mCurveB);
    std::memset(mStepPos, 0, sizeof mStepPos), std::memset(mBlurMTriple, 0, sizeof mBlurMTriple);
  }
  if (bm) {
    shift(mBlurMTriple[0], mTrackCurBlurM[1]);
    shift(mBlurMTriple[1], mTrackCurBlurM[0]);
    shift(mBlurMTriple[2], mTrackCurBlurM[3] - mTrackCurBlurM[2]);
  } else {
    shift(mCurveA, mTrackCurFilter[2]);
    shift(mCurveB, mTrackCurFilter[3]);
  }
  // The position must go in together with its sample, while mBestScanPos still holds where this
  // frame was measured.
  shift(mStepPos, static_cast<int16_t>(mBestScanPos));
  if (first) {
    // A previous spacing of 0 makes SlopeBend return NaN, so the first sample yields no slope.
    mStepLen = static_cast<int16_t>(mBestScanPos), mPrevStepLen = 0;
  } else {
    mStepLen = static_cast<int16_t>(mStepPos[2] - mStepPos[1]);
    mPrevStepLen = static_cast<int16_t>(mStepPos[1] - mStepPos[0]);
  }
  double const h1 = mStepLen, h2 = mPrevStepLen;
  // The count is 1 at the first tracked frame, when the triples still contain a cleared entry.
  // From 2 on, all three samples are real.
  bool const many = mTrackCurveCount > 1;
  if (!bm) {
    SlopeBend(static_cast<double>(mCurveA[0]), static_cast<double>(mCurveA[1]), static_cast<double>(mCurveA[2]), h1,
              h2, &mSlopeA, &mBendA);
    SlopeBend(static_cast<double>(mCurveB[0]), static_cast<double>(mCurveB[1]), static_cast<double>(mCurveB[2]), h1,
              h2, &mSlopeB, &mBendB);
    // Either bend below zero, or curve A's slope below curve B's, counts as bending, and
    // TrackAdaptStep then shortens the step.
    mCurveBending = (mBendA < 0 || mBendB < 0 || mSlopeA < mSlopeB) && many && !first;
    mSlopeTurned = ((mSlopeA < 0 && mPrevSlopeA > 0) || (mSlopeB < 0 && mPrevSlopeB > 0)) && many && !first;
    return;
  }
  double const* A = mBlurMTriple[0];
  double const* B = mBlurMTriple[1];
  double const* D = mBlurMTriple[2];
  SlopeBend(A[0], A[1], A[2], h1, h2, &mSlopeA, &mBendA);
  SlopeBend(B[0], B[1], B[2], h1, h2, &mSlopeB, &mBendB);
  SlopeBend(D[0], D[1], D[2], h1, h2, &mBlurMDiffSlope, &mBlurMDiffBend);
  mBlurMCurveBending = (mBendA < 0 || mBendB < 0 || mSlopeA < mSlopeB) && many && !first;
  mBlurMSlopeTurned = ((mSlopeA < 0 && mPrevSlopeA > 0) || (mSlopeB < 0 && mPrevSlopeB > 0) ||
                       (mBlurMDiffSlope > 0 && mBlurMPrevDiffSlope < 0)) &&
                      mTrackCurveCount > 2 && !first;
  BlurMLineFit();
}

void CAFAFE::GetPeakTrackingStepSizeFromFocusCurve(int16_t) {
  int16_t const hi = mStepSizeMax;
  mCurveScore = mTrackCurFilter[3];
  mCurveScoreRef = mPreMeasurementPerFilter[3];
  mCurveScoreMax = mPeakScorePerFilter[3];
  // With a score of 0 now or in the previous frame the curve says nothing, so the longest step is
  // used and the hold and shrink marks start over.
  if (mCurveScore == 0 || mCurveScoreRef == 0) {
    mStepSize = hi, mStepHoldCount = 0, mStepDecreasing = 0;
    return;
  }
  // Once the slope has turned, the last difference measured before the turn is kept.
  if (!mSlopeTurned) mCurveScoreDiff = mCurveScore - mCurveScoreRef;
  TrackAdaptStep(&mStepSize, mSlopeTurned, mCurveBending);
}

// The rules both adaptive steps share: a turned slope grows the step (and
// twice marks the peak passed); bending shrinks it; a falling slope held
// long enough returns it to the middle; a rising one grows it.
void CAFAFE::TrackAdaptStep(int16_t* step, bool turned, bool bending) {
  int16_t const inc = mStepSizeIncrement, lo = mStepSizeMin, hi = mStepSizeMax;
  int16_t& s = *step;
  if (turned) {
    mStepDecreasing = 0;
    s = Inc(s, inc, hi);
    // The hold count is shared with the falling-slope branch, so frames counted there bring this
    // mark nearer too.
    if (++mStepHoldCount >= 2) mPeakPassed = 1;
  } else if (bending) {
    // The step shrinks by the increment down to the minimum: from 9 with increment 2 and minimum 4
    // it goes 7, 5, 4.
    s = Dec(s, inc, lo), mStepDecreasing = 1, mStepHoldCount = 0;
  } else if (mSlopeB > 0 && mStepDecreasing) {
    // Once bending has begun, the step goes on shrinking while slope B is positive, even on frames
    // that show no bend.
    s = Dec(s, inc, lo), mStepHoldCount = 0;
  } else if (mSlopeB < 0) {
    ++mStepHoldCount;
    if (mStepDecreasing) s = Dec(s, inc, lo);
    // Up to the hold limit the step keeps shrinking if it was already doing so; at the limit it
    // jumps to the middle size and the shrink mark is dropped.
    if (mStepHoldCount >= mStepHoldLimit) s = mStepSizeMid, mStepDecreasing = 0;
  } else {
    // NaN slopes end up here as well, so on the first frame of tracking, with usable scores, the
    // step grows by one increment.
    mStepDecreasing = 0, s = Inc(s, inc, hi), mStepHoldCount = 0;
  }
}

void CAFAFE::GetPeakTrackingStepSizeFromBlurMSharpnessCurve(int16_t count) {
  int16_t const lo = mStepSizeMin, hi = mStepSizeMax;
  mBlurMMetric0 = mTrackCurBlurM[0], mBlurMMetric3 = mTrackCurBlurM[3], mBlurMMetric2 = mTrackCurBlurM[2];
  mBlurMPrevMetric0 = mPreBlurMMetric[0], mBlurMPrevMetric3 = mPreBlurMMetric[3];
  mBlurMPrevMetric2 = mPreBlurMMetric[2];
  mBlurMMetric0Max = mPeakBlurMMetric[0];
  // Metric 3 must be under 0.75 and metrics 0 and 2 positive, now and in the previous frame.
  // Otherwise the longest step is taken, as for a zero score on the contrast curve.
  bool const usable = mBlurMMetric0 > 0 && mBlurMPrevMetric0 > 0 && mBlurMMetric3 < 0.75 &&
                      mBlurMPrevMetric3 < 0.75 && mBlurMMetric2 > 0 && mBlurMPrevMetric2 > 0;
  int16_t& s = mBlurMStepSize;
  if (!usable) {
    s = hi, mStepHoldCount = 0, mStepDecreasing = 0;
  } else {
    if (!mBlurMSlopeTurned) mBlurMMetric0Diff = mBlurMMetric0 - mBlurMPrevMetric0;
    TrackAdaptStep(&s, mBlurMSlopeTurned, mBlurMCurveBending);
  }
  if (s < lo) s = lo;
  if (s > hi) s = hi;
  if (count >= 4 && mBlurMMetric2 >= 0) {
    int const p = mStepPos[2];
    double const x = mBlurMPredictedPos;
    int const xt = static_cast<int>(x);
    // The prediction counts only while it lies ahead in the direction of the scan; one behind the
    // lens leaves the step alone.
    if ((mScanDirection == 1 && p < xt) || (mScanDirection == -1 && p > xt)) {
      int const d = static_cast<int>(std::fabs(x - p));
      // The mean of the step and the distance left, the latter capped at the maximum: step 8 and
      // distance 4 give 6. This follows the clamp above, so close to the predicted position the
      // step can drop below the minimum.
      s = d == 0 ? lo : static_cast<int16_t>((s + (hi < d ? hi : d)) / 2);
    }
  }
}

// --- the tracking history -------------------------------------------------------------

void CAFAFE::TrackHistoryEntry(uint32_t e, bool fb, bool ot, bool bm) {
  if (mFrameGravityValid)
    mGravityX[e] = mFrameGravity[0], mGravityY[e] = mFrameGravity[1], mGravityZ[e] = mFrameGravity[2];
  mTrackScore[e] = mTrackCur;
  // The entry takes mBestScanPos as the place of measurement, so it has to be written before the
  // next position is set. The caller keeps e below the history's length.
  mTrackPos[e] = mBestScanPos;
  if (!fb) return;
  for (int f = 0; f < kFilters; ++f) mTrackFilterScore[f][e] = mTrackCurFilter[f];
  if (bm)
    for (int k = 0; k < 4; ++k) mTrackBlurM[k][e] = mTrackCurBlurM[k];
  uint32_t const nw = mNumWindows < 16 ? mNumWindows : 16;
  for (uint32_t w = 0; w < nw; ++w) {
    if (mpScanHistory) mpScanHistory[e * nw + w] = mWindowScore[0][w];
    for (int f = 0; f < kFilters; ++f)
      if (mpFilterScanHistory[f]) mpFilterScanHistory[f][e * nw + w] = mWindowScore[1 + f][w];
  }
  for (uint16_t o = 0; o < kObjects; ++o) {
    if (ot && AFObjectValid(o)) StoreAFScoreHistoryPerObjAtSinglePos(o, static_cast<uint16_t>(e));
    if (bm && BlurObjectValid(o)) StoreBlurMScoreHistoryPerObjAtSinglePos(o, static_cast<uint16_t>(e));
  }
}

void CAFAFE::TrackStart(bool fb, bool as, bool ot, bool bm, sAFFrameMeta const* meta, bool reduce, uint16_t level) {
  // 1. The tracking step.
  if (!as) {
    // Bounded first and reduced afterwards, so the reduction applies to the step that would really
    // be taken.
    mTrackCurStep = TrackReduce(TrackBoundedStep(mTrackStep, mPeakTrackingSpeedTable.rows[10][1], fb, meta), reduce,
                                level);
  } else {
    // The count is 0 while the first sample is loaded and becomes 1 afterwards, which keeps the
    // bending and turn flags off for the first tracked frame.
    mTrackCurveCount = 0;
    TrackCurveUpdate(bm, true);
    if (bm) {
      mBlurMCurveBending = mBlurMSlopeTurned = 0;
      mBlurMStepParam[0] = static_cast<double>(mStepParam[0]), mBlurMStepParam[1] = static_cast<double>(mStepParam[1]);
      mScanDirection = mJitterReportDirection;
      GetPeakTrackingStepSizeFromBlurMSharpnessCurve(0);
      mTrackCurStep = static_cast<uint32_t>(mBlurMStepSize > 0 ? mBlurMStepSize : 0);
    } else {
      mCurveBending = mSlopeTurned = 0;
      GetPeakTrackingStepSizeFromFocusCurve(0);
      mTrackCurStep = static_cast<uint32_t>(mStepSize > 0 ? mStepSize : 0);
    }
    mTrackCurveCount = 1;
  }
  // 2. The history: the sweep's samples, or this frame alone.
  uint32_t const nw = mNumWindows < 16 ? mNumWindows : 16;
  // After a sweep its samples become the start of the history, so the peak estimate also sees the
  // near side of the curve. A restart at the end of travel keeps none and begins with this frame.
  if (mPeakTrackingState == kAFPeakTrackingTrackFromJitter) {
    uint32_t const n = mJitterPositionCount < kJitterMax ? mJitterPositionCount : kJitterMax;
    mTrackHistoryCount = n;
    for (uint32_t e = 0; e < n; ++e) {
      mTrackScore[e] = mTrackJitterScore[e];
      mTrackPos[e] = mTrackJitterPos[e];
      if (!fb) continue;
      for (int f = 0; f < kFilters; ++f) mTrackFilterScore[f][e] = mTrackJitterFilterScore[f][e];
      if (bm)
        for (int k = 0; k < 4; ++k) mTrackBlurM[k][e] = mTrackJitterBlurM[k][e];
      for (uint32_t w = 0; w < nw; ++w) {
        if (mpScanHistory && mpJitterWindowHistory[0]) mpScanHistory[e * nw + w] = mpJitterWindowHistory[0][e * nw + w];
        for (int f = 0; f < kFilters; ++f)
          if (mpFilterScanHistory[f] && mpJitterWindowHistory[1 + f])
            mpFilterScanHistory[f][e * nw + w] = mpJitterWindowHistory[1 + f][e * nw + w];
      }
      for (uint16_t o = 0; o < kObjects; ++o) {
        if (ot && AFObjectValid(o)) SaveJitterAFScoreHistoryPerObjAtSinglePos(o, static_cast<uint16_t>(e));
        if (bm && BlurObjectValid(o)) SaveJitterBlurMScoreHistoryPerObjAtSinglePos(o, static_cast<uint16_t>(e));
      }
    }
  } else {
    mTrackHistoryCount = 1;
    if (fb) {
      // Rows left from the earlier direction are wiped, since the entry written next covers just
      // row 0.
      for (auto* b : mpFilterScanHistory)
        if (b) std::memset(b, 0, 4096 * sizeof *b);
      if (ot)
        for (auto* b : mpObjAFTileHistory)
          if (b) std::memset(b, 0, 16384 * sizeof *b);
      if (bm)
        for (auto* b : mpObjBlurMTileHistory)
          if (b) std::memset(b, 0, 16384 * sizeof *b);
    }
    TrackHistoryEntry(0, fb, ot, bm);
  }
  // 3. The peak so far: the sweep's maximum.
  mPeakMeasurement = mTrackJitterMaxScore;
  if (fb) std::memcpy(mPeakScorePerFilter, mTrackJitterMaxFilterScore, sizeof mPeakScorePerFilter);
  if (fb && bm) std::memcpy(mPeakBlurMMetric, mTrackJitterMaxBlurM, sizeof mPeakBlurMMetric);
  // 4. The first step.
  mPeakTrackingState = kAFPeakTrackingTrack;
  // The lens leaves the current position in the direction the sweep settled on, or the one set at
  // the end of travel.
  mBestScanPos = Clamp255(mBestScanPos + static_cast<int>(mTrackCurStep) * mJitterReportDirection);
}

// Estimates the peak position from the tracking history. Without filter scores one curve is used;
// with them the tensor estimators take over, and the adaptive modes try a second source when the
// first gives no usable result. The result never exceeds 255.
uint16_t CAFAFE::TrackPeakEstimate(bool fb, bool as, bool ot, bool bm) {
  uint32_t const n = mTrackHistoryCount < kHistoryMax ? mTrackHistoryCount : kHistoryMax;
  // Position 0, anything above 255, and an estimate marked as overridden by the default position
  // all count as no estimate.
  auto usable = [&](uint16_t r) { return r >= 1 && r <= 255 && !mMatrixModeUsedOverrideDefaultPosition; };
  uint16_t r;
  if (!fb) {
    r = PeakPredict(mTrackScore, mTrackPos, static_cast<int32_t>(n));
  } else {
    uint64_t const* curves[10];
    for (int f = 0; f < kFilters; ++f) curves[f] = mTrackFilterScore[f];
    if (!as) {
      r = tensorSingleWinFocusLensPosPeakTracking(curves, mTrackPos, n, &mMatrixDebug, false);
    } else if (!bm) {
      uint32_t const nw = mNumWindows < 16 ? mNumWindows : 16;
      if (decideAFTile4FD(ot) && ot && AFObjectValid(1)) {
        r = tensorFocusLensPositionAFTiles(1, mpObjAFTileHistory, AFTileCount(1), mWindowWeight, mTrackPos, n,
                                           &mMatrixDebug, true);
        // Object 1's tiles come first, object 0's are the substitute. Without valid tiles the
        // order is the single combined window, then the separate windows.
        if (!usable(r))
          r = tensorFocusLensPositionAFTiles(0, mpObjAFTileHistory, AFTileCount(0), mWindowWeight, mTrackPos, n,
                                             &mMatrixDebug, true);
      } else {
        r = tensorSingleWinFocusLensPosPeakTracking(curves, mTrackPos, n, &mMatrixDebug, true);
        if (!usable(r))
          r = tensorFocusLensPosition(mpFilterScanHistory, nw, mWindowWeight, nw, mTrackPos, n, &mMatrixDebug, true);
      }
      // With no position in range from either source, the lens stays where it is.
      if (r < 1 || r > 255) r = mBestScanPos;
    } else {
      uint16_t const o = mBlurMObjectIdForAF & 3;
      r = tensorFocusLensPositionBlurM(o, mpObjBlurMTileHistory, BlurTileCount(o), mWindowWeight, mTrackPos, n,
                                       &mMatrixDebug);
      if (o == 1 && !usable(r)) {
        uint16_t const r2 = tensorFocusLensPositionBlurM(0, mpObjBlurMTileHistory, BlurTileCount(0), mWindowWeight,
                                                         mTrackPos, n, &mMatrixDebug);
        // Here r is either out of range or merely marked as overridden. In the second case both
        // estimates are averaged: 100 and 121 give 110.
        r = r >= 1 && r <= 255 ? static_cast<uint16_t>(static_cast<float>(r + r2) / 2.0f) : r2;
      }
      if (r < 1 || r > 255) r = mBestScanPos;
    }
  }
  mAfMaxScanAngle = GetMaxGravityAngle(mGravityX, mGravityY, mGravityZ, n);
  return r > 255 ? 255 : r;
}

// Tells the caller through the state what the returned position means. Inside the travel it is the
// next step and the state is untouched; past an end it is either the end itself, to restart from,
// or a peak estimate to move to.
int16_t CAFAFE::CheckForPeakTrackingLimits(bool fb, bool as, bool ot, bool bm, int16_t next, uint32_t count,
                                           int16_t* direction, uint32_t* state) {
  if (next >= 0 && next <= 255) return next;
  // Two entries are too few for an estimate, so the lens turns round at the end: a next position
  // of -3 gives 0, direction 1 and a restart.
  if (count <= 2) {
    *direction = next < 0 ? 1 : -1;
    *state = kAFPeakTrackingTrackRestart;
    return next < 0 ? 0 : 255;
  }
  *state = kAFPeakTrackingMove;
  return static_cast<int16_t>(TrackPeakEstimate(fb, as, ot, bm));
}

// False: the frame is skipped (see the sweep).
bool CAFAFE::TrackStep(bool fb, bool as, bool ot, bool bm, sAFFrameMeta const* meta, bool panning) {
  // 1. The step.
  if (!as) {
    uint64_t const pct = Pct(mTrackCur, mPreMeasurement);
    uint32_t f = mTrackStep;
    // A change of 7 percent or more since the previous frame cuts the step to four fifths, down to
    // 6: 20, 16, 12, 9, 7, 6. The member itself is rewritten, so the cut lasts for the frames that
    // follow.
    if (pct > 6) f = 4 * f / 5;
    uint32_t const s = f > 6 ? f : 6;
    if (pct > 6 || f < 6) mTrackStep = s;
    mTrackCurStep = s;
  } else if (!bm) {
    // The curve must be updated first, as the step rules read its slopes and flags.
    TrackCurveUpdate(false, false);
    GetPeakTrackingStepSizeFromFocusCurve(static_cast<int16_t>(mTrackCurveCount));
    mTrackCurStep = static_cast<uint32_t>(mStepSize > 0 ? mStepSize : 0);
    ++mTrackCurveCount;
  } else {
    // Tested before any curve, history or position is touched, so the skipped frame leaves no
    // trace in them.
    if (!decideBlurMDataValid(meta)) return false;
    TrackCurveUpdate(true, false);
    mScanDirection = mJitterReportDirection;
    GetPeakTrackingStepSizeFromBlurMSharpnessCurve(static_cast<int16_t>(mTrackCurveCount));
    mTrackCurStep = static_cast<uint32_t>(mBlurMStepSize > 0 ? mBlurMStepSize : 0);
    ++mTrackCurveCount;
  }
  // 2. The history (the oldest entry drops out once full).
  uint32_t n = mTrackHistoryCount < kHistoryMax ? mTrackHistoryCount : kHistoryMax;
  if (n == kHistoryMax) {
    uint32_t const nw = mNumWindows < 16 ? mNumWindows : 16;
    // The first of 65 entries is overwritten by moving the other 64 down; the new one then goes in
    // at index 64.
    size_t const last = kHistoryMax - 1;
    std::memmove(mGravityX, mGravityX + 1, last * sizeof *mGravityX);
    std::memmove(mGravityY, mGravityY + 1, last * sizeof *mGravityY);
    std::memmove(mGravityZ, mGravityZ + 1, last * sizeof *mGravityZ);
    std::memmove(mTrackScore, mTrackScore + 1, last * sizeof *mTrackScore);
    std::memmove(mTrackPos, mTrackPos + 1, last * sizeof *mTrackPos);
    if (fb) {
      for (auto& c : mTrackFilterScore) std::memmove(c, c + 1, last * sizeof *c);
      if (bm)
        for (auto& c : mTrackBlurM) std::memmove(c, c + 1, last * sizeof *c);
      // Window histories move by whole rows of nw entries.
      if (mpScanHistory) std::memmove(mpScanHistory, mpScanHistory + nw, last * nw * sizeof *mpScanHistory);
      for (auto* b : mpFilterScanHistory)
        if (b) std::memmove(b, b + nw, last * nw * sizeof *b);
      for (uint16_t e = 0; e < last; ++e)
        for (uint16_t o = 0; o < kObjects; ++o) {
          if (ot && AFObjectValid(o)) SaveAFScoreHistoryPerObjAtSinglePos(o, e);
          if (bm && BlurObjectValid(o)) SaveBlurMScoreHistoryPerObjAtSinglePos(o, e);
        }
    }
    n = last;
  }
  // The new entry goes in before the peak test, so an estimate made in this frame includes it.
  TrackHistoryEntry(n, fb, ot, bm);
  mTrackHistoryCount = n + 1;
  // 3. Panning (or, adaptive, three reversals): back to the reference,
  // which then becomes the reference again.
  if ((!as && panning) || (as && mTrackReversals >= 3)) {
    // The move leaves mTrackMoveToPeak at 0, so on arrival the lens isn't sent on to the best
    // position measured.
    TrackEnterMove(kAFPeakTrackingMove, mPeakTrackingRefPos);
    return true;
  }
  // 4. Has the peak been passed?
  bool candidate = true;
  if (as) {
    uint32_t const nw = mNumWindows < 16 ? mNumWindows : 16;
    uint16_t const o = mBlurMObjectIdForAF & 3;
    bool const early =
        bm ? tensorBlurMSharpnessEarlyOut(o, mpObjBlurMTileHistory, BlurTileCount(o), mWindowWeight,
                                          mTrackHistoryCount, &mMatrixDebug)
           : tensorFocusEarlyOut(mpFilterScanHistory, nw, mWindowWeight, nw, mTrackHistoryCount, &mMatrixDebug, true);
    // Adaptive tracking needs at least five entries and either the estimator's early stop or a
    // turned slope before it may call the peak passed.
    candidate = (early || (bm ? mBlurMSlopeTurned : mSlopeTurned)) && mTrackHistoryCount > 4;
  }
  uint64_t const cur = mTrackCur;
  double const b0 = mTrackCurBlurM[0];
  if (!bm ? cur > mPeakMeasurement : b0 > mPeakBlurMMetric[0]) {
    mPeakMeasurement = cur;
    if (fb) std::memcpy(mPeakScorePerFilter, mTrackCurFilter, sizeof mPeakScorePerFilter);
    if (fb && bm) std::memcpy(mPeakBlurMMetric, mTrackCurBlurM, sizeof mPeakBlurMMetric);
  } else {
    // Adaptive mode relies on the candidate test alone. Otherwise a drop is required: against a
    // peak of 1000, a score of 961 gives 3 and tracking goes on, 960 gives 4 and ends it.
    bool const passed = candidate && (!bm ? (as || Pct(cur, mPeakMeasurement) > 3)
                                          : (as || PctD(b0, mPeakBlurMMetric[0]) >= 4.0));
    if (passed) {
      // The estimate is evaluated before the move begins, so its fallback is the position of this
      // frame and not the first step of the move.
      TrackEnterMove(kAFPeakTrackingMove, TrackPeakEstimate(fb, as, ot, bm));
      mTrackMoveToPeak = 1;
      return true;
    }
  }
  // 5. The next position, or the end of travel.
  int16_t const next = static_cast<int16_t>(mBestScanPos + mJitterReportDirection * static_cast<int>(mTrackCurStep));
  uint32_t state = mPeakTrackingState;
  int16_t const r = CheckForPeakTrackingLimits(fb, as, ot, bm, next, mTrackHistoryCount, &mJitterReportDirection,
                                               &state);
  if (state == kAFPeakTrackingMove) {
    TrackEnterMove(kAFPeakTrackingMove, Clamp255(r));
    mTrackMoveToPeak = 1;
  } else {
    mPeakTrackingState = state;
    mBestScanPos = Clamp255(r);
  }
  return true;
}

// --- one frame ------------------------------------------------------------------------

void CAFAFE::ProcessSinglePeakTrackingAF(bool reduce, uint16_t level, bool fb, bool as, bool ot, bool bm,
                                         sAFFrameMeta const* meta, uint16_t lensPos, uint32_t hint, uint32_t speed,
                                         bool pdafScores, bool panning) {
  // Without the history buffers all four extended modes are switched off together, which leaves
  // tracking on the main score.
  bool const h = mHistoryBuffersEnabled != 0;
  fb = fb && h, as = as && h, ot = ot && h, bm = bm && h;
  // Adaptive stepping works from row 10 of the speed table, whatever speed was asked for.
  if (as) speed = 10;
  mScanFocusRoi[0] = mFaceRectPos & 0xFFFF, mScanFocusRoi[1] = static_cast<uint16_t>(mFaceRectPos >> 16);
  mScanFocusRoi[2] = static_cast<uint16_t>(mFaceRectSize >> 16), mScanFocusRoi[3] = mFaceRectSize & 0xFFFF;
  mScanFocusRoi[4] = mFaceWindowIndex;
  if (bm) SetBlurMObjectIdForAf();
  if (mPeakTrackingState != kAFPeakTrackingStart && mScanHistoryCount < 255) ++mScanHistoryCount;
  // This must precede the best-score update and the switch, which both work on these copies.
  TrackFrameValues(fb, bm, pdafScores);
  // The frame's score, measured with the lens where the last step sent it
  // (the frame is settled; a sweep's at its jitter target) or, at the
  // start, where the applied record has it: the best so far, and where.
  if (mPeakTrackingState != kAFPeakTrackingIdle && mPeakTrackingState != kAFPeakTrackingDone &&
      (mPeakTrackingState == kAFPeakTrackingStart || mTrackCur > mTrackBestScore)) {
    mTrackBestScore = mTrackCur;
    mTrackBestPos = mPeakTrackingState == kAFPeakTrackingStart    ? (lensPos > 255 ? 255 : lensPos)
                    : mPeakTrackingState == kAFPeakTrackingJitter ? mJitterTargetPos
                                                                  : mBestScanPos;
  }

  // Each case handles the frame for the state it came in with and sets the state for the next. The
  // usual course is Start, Jitter for each swept position, TrackFromJitter, Track until the peak
  // is passed, Move, Arrived, Done, Idle. Return joins the same path at Move.
  switch (mPeakTrackingState) {
    case kAFPeakTrackingStart: {
      mTrackJitterRound = mTrackReversals = 0;
      // Any of bits 8 to 11 marks the low byte as a fixed tracking step: 0x105 sets 5, and the
      // sweep then uses step 4.
      if (speed & 0xF00) mTrackStepOverride = speed & 0xFF;
      // The limit of 10 keeps the speed within the rows the table is read at; an override already
      // set takes precedence over the table.
      if (speed <= 10 && mTrackStepOverride == 0) {
        double const scale = fb ? StepScale(meta) : 1.0;
        mTrackJitterStep = TravelStep(mPeakTrackingSpeedTable.rows[speed][0] / scale);
        mTrackStep = TravelStep(mPeakTrackingSpeedTable.rows[speed][1] / scale);
      } else {
        mTrackJitterStep = 4;
        mTrackStep = mTrackStepOverride;
      }
      // The applied record's lens position: a logical position.
      if (lensPos > 255) lensPos = 255;
      mBestScanPos = lensPos;
      // A hint of 1 or 2 decides the direction. Without one the lens starts upwards from a low
      // position and downwards from a high one; the dividing point depends on the mode. In
      // adaptive mode 127 goes up and 128 goes down.
      int16_t dir;
      if (hint == 1)
        dir = 1;
      else if (hint == 2)
        dir = -1;
      else if (fb && as)
        dir = lensPos <= 127 ? 1 : -1;
      else if (fb)
        dir = lensPos <= mTrackStep + mMatrixParams[4] ? 1 : -1;
      else
        dir = lensPos < 150 ? 1 : -1;
      mJitterReportDirection = dir;
      mJitterPositionCount = 3;
      mTrackCurStep = mTrackJitterStep;
      TrackSweepSetup(fb, as, bm, meta, speed, reduce, level);
      break;
    }
    case kAFPeakTrackingJitterReverse:
    case kAFPeakTrackingJitterContinue:
      // The setup writes its bounded and reduced step back to mTrackCurStep. Starting again from
      // the full sweep step keeps the reduction from piling up, as in 10, 7, 5 over successive
      // sweeps.
      mTrackCurStep = mTrackJitterStep;
      TrackSweepSetup(fb, as, bm, meta, speed, reduce, level);
      break;
    case kAFPeakTrackingJitter:
      // A skipped frame leaves the function here, so the previous measurement stays that of the
      // last frame that counted.
      if (!TrackSweep(fb, as, ot, bm, meta, panning)) return;
      break;
    case kAFPeakTrackingReturn:
      mTrackReturning = 1;
      // Set before the step, because TrackMoveStep may itself advance the state to Arrived.
      mPeakTrackingState = kAFPeakTrackingMove;
      TrackMoveStep();
      break;
    case kAFPeakTrackingTrackFromJitter:
    case kAFPeakTrackingTrackRestart:
      TrackStart(fb, as, ot, bm, meta, reduce, level);
      break;
    case kAFPeakTrackingTrack:
      if (!TrackStep(fb, as, ot, bm, meta, panning)) return;
      break;
    case kAFPeakTrackingMove:
      TrackMoveStep();
      break;
    case kAFPeakTrackingArrived:
      // Arrived at the peak's estimate on a lower score than the best
      // measured: the tracking ends on the best position it measured.
      if (mTrackMoveToPeak && mTrackCur < mTrackBestScore && mTrackBestPos != mBestScanPos) {
        // Entering this move clears mTrackMoveToPeak, so the correction is made once and the next
        // arrival ends the tracking.
        TrackEnterMove(kAFPeakTrackingMove, mTrackBestPos);
        break;
      }
      mTrackMoveToPeak = 0;
      mPeakTrackingState = kAFPeakTrackingDone;
      mAFScanEndTime = IspTimeCodeGet();
      break;
    case kAFPeakTrackingDone:
      // A run that found its peak stores this settled frame as the new reference. After a failed
      // sweep's return the old reference is kept, since nothing better was found.
      if (!mTrackReturning) {
        mPeakTrackingRefScore[0] = mTrackCur;
        if (fb) std::memcpy(mPeakTrackingRefScore + 1, mTrackCurFilter, sizeof mTrackCurFilter);
        if (fb && bm) std::memcpy(mPeakTrackingRefBlurM, mTrackCurBlurM, sizeof mPeakTrackingRefBlurM);
        mPeakTrackingRefPos = mBestScanPos;
      }
      mTrackReturning = 0;
      mPeakTrackingState = kAFPeakTrackingIdle;
      break;
    default:
      break;
  }
  // The end of every frame that was not skipped.
  mPreMeasurement = mTrackCur;
  // These copies have to come last: the step rules compare this frame with the one before, and an
  // earlier update would make every change 0.
  if (fb) std::memcpy(mPreMeasurementPerFilter, mTrackCurFilter, sizeof mPreMeasurementPerFilter);
  if (fb && bm) std::memcpy(mPreBlurMMetric, mTrackCurBlurM, sizeof mPreBlurMMetric);
  if (fb && as) {
    // The next frame detects a turn by comparing the signs of its slopes with these.
    mPrevSlopeA = mSlopeA, mPrevSlopeB = mSlopeB, mPrevBendA = mBendA, mPrevBendB = mBendB;
    if (bm) mBlurMPrevDiffSlope = mBlurMDiffSlope, mBlurMPrevDiffBend = mBlurMDiffBend;
  }
}

void CAFAFE::ProcessPeakTrackingAF(bool reduce, uint16_t level, bool fb, bool as, bool ot, bool bm,
                                   sAFFrameMeta const* meta, uint16_t lensPos, uint32_t hint, uint32_t speed,
                                   bool pdafScores, bool panning) {
  ProcessSinglePeakTrackingAF(reduce, level, fb, as, ot, bm, meta, lensPos, hint, speed, pdafScores, panning);
}
