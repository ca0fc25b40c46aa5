// The focus hint: watched windows, gravity and the orientation vote, the
// histories and their means, the band gate, the focus-now wait and the
// decisions of the first and second forms.
#include <cmath>
#include <cstring>

#include "camera/af_engine.h"
#include "camera/af_hint.h"
#include "camera/system_utilities.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Slot 0 holds the newest value. The loop runs from the old end down, so each value is copied
// before it is overwritten and the oldest drops out.
template <typename T>
void Shift7(T (&h)[7], T v) {
  for (int k = 6; k > 0; --k) h[k] = h[k - 1];
  h[0] = v;
}

}  // namespace

// A frame with a face watches at most one window, and none if the face index is 16 or more or
// names the floating window. A count of zero is not idle: BandDecision then has no weight to judge
// and counts the frame as out of band.
void CAFFocusHint::CountWindows(sAFHintFrame const& f) {
  if (f.faceSize != 0) {
    numHintWindows = (f.faceIndex < 16 && f.faceIndex != f.floatingIndex) ? 1 : 0;
  } else {
    numHintWindows = 0;
    for (uint32_t i = 0; i < 16; ++i)
      if (f.windowSize[i] != 0 && i != f.floatingIndex) ++numHintWindows;
  }
  // Equal weights apply when all 16 windows are in use and none is floating; a face, with its
  // single window, never gets here with 16.
  bUniformBandWeights = numHintWindows == 16;
}

// Averages the face over seven frames, so one odd detection moves a mean by a seventh of its
// error. Frames without a face are pushed too and pull the means along.
void CAFFocusHint::TrackFace(sAFHintFrame const& f) {
  Shift7(faceXHistory, static_cast<float>(f.faceX));
  Shift7(faceYHistory, static_cast<float>(f.faceY));
  Shift7(faceWidthHistory, static_cast<float>(f.faceSize >> 16));
  Shift7(faceHeightHistory, static_cast<float>(f.faceSize & 0xFFFF));
  // The old means, diagonal and position must be saved before they are replaced, as the tests
  // further down compare old with new.
  std::memcpy(prevFaceMean, faceMean, sizeof faceMean);
  float const* hist[4] = {faceXHistory, faceYHistory, faceWidthHistory, faceHeightHistory};
  for (int k = 0; k < 4; ++k) {
    float s = 0.0f;
    for (int j = 0; j < 7; ++j) s += hist[k][j];
    faceMean[k] = s / 7.0f;
  }
  prevFaceDiag = faceDiag;
  prevFacePosMag = facePosMag;
  faceDiag = std::sqrt(faceMean[2] * faceMean[2] + faceMean[3] * faceMean[3]);
  facePosMag = std::sqrt(faceMean[0] * faceMean[0] + faceMean[1] * faceMean[1]);
  bPrevHintAltQuality = bHintAltQuality;
  bFaceSizeStable = bFacePosStable = 0;
  if (f.faceSize != 0 && f.faceIndex < 16) {
    bHintAltQuality = 1;
    // 64-bit: two squares of 16-bit sizes may pass 32 bits.
    uint64_t const w = f.refFaceWidth, h = f.refFaceHeight;
    float const d = std::sqrt(static_cast<float>(w * w + h * h));
    float const p = static_cast<float>(facePctLimit);
    // The size is stable when neither diagonal falls below facePctLimit percent of the other. With
    // a limit of 80, a mean of 100 against a reference of 85 is stable, against 75 it is not.
    bFaceSizeStable = !(d < faceDiag * p / 100.0f || faceDiag < d * p / 100.0f);
    // The tolerance is a percentage of the previous distance from the origin, so a previous
    // distance of zero accepts nothing but zero.
    bFacePosStable = std::fabs(facePosMag - prevFacePosMag) <= prevFacePosMag / 100.0f * facePosTolerancePct;
    // The flag latches on the first frame with a face after one without, and stays up until Reset
    // or a refocus of the second or third form clears it.
    if (!bPrevHintAltQuality) bFaceAppeared = 1;
  } else {
    bHintAltQuality = 0;
  }
  // Written on every frame while the flag is up, replacing the limit that was there on entry to
  // Run.
  if (bFaceAppeared) outOfBandFramesLimit = 10;
}

// Without a valid sample nothing moves, the ring index included, so RecentMotion looks back over
// valid updates and not over frames.
void CAFFocusHint::UpdateGravity(uint32_t channel, sAFHintFrame const& f) {
  if (!f.gravityValid) return;
  std::memcpy(gravity, f.gravity, sizeof gravity);
  float const dx = gravity[0] - prevGravity[0], dy = gravity[1] - prevGravity[1], dz = gravity[2] - prevGravity[2];
  // Kept as a squared distance, without a root, which is why the thresholds it meets are squared
  // as well.
  float const d = dx * dx + dy * dy + dz * dz;
  gravityChange[gravityChangeIndex] = d;
  float const x = gravity[0], y = gravity[1], z = gravity[2];
  float const n = x * x + y * y + z * z;
  // These are the squares of 0.85 and 1.15. A vector outside that length is mixed with real
  // acceleration and gets no orientation vote.
  if (n > 0.7225f && n < 1.3225f) {
    orientIndex = orientIndex >= 7 ? 0 : orientIndex + 1;
    uint8_t cls;
    // True while z is at most 0.9 of the vector's length, since 0.9 squared is 0.81. Beyond that
    // the x and y parts are too small to give an angle, and the sign of z picks class 4 or 5.
    if (z * z / n <= 0.81f) {
      float const xp = channel < 2 ? -x : x;
      float a = std::atan2(y, xp);
      if (a < 0.0f) a += 2.0f * kPi;
      // Rounds the angle to quarter turns. A vector along y gives pi/2 and class 1; 350 degrees
      // gives 3.89, rounds to 4 and folds back to class 0.
      int const q = static_cast<int>(std::lround(a * 2.0f / kPi));
      cls = static_cast<uint8_t>(q >= 4 ? q - 4 : q);
    } else {
      cls = z > 0.0f ? 5 : 4;
    }
    orientHistory[orientIndex] = cls;
    for (uint8_t c = 0; c < 6; ++c) {
      int votes = 0;
      for (uint8_t o : orientHistory) votes += o == c;
      // Five of the eight slots must agree, so at most one class can win. Without such a majority
      // the last orientation stands.
      if (votes > 4) orientation = c;
    }
  }
  float const t4 = 4.0f * gravityChangeThreshold * gravityChangeThreshold;
  // Runs from 0.9 at rest towards 1.0 as the change nears twice the threshold; larger changes keep
  // the previous damping. With a zero threshold the test fails, so the division by t4 is not
  // reached.
  if (d < t4) gravityDamping = d * (0.1f / t4) + 0.9f;
  if (f.bracketState != 0) {
    // Clearing at count zero removes the samples of an earlier log. After 256 samples the log
    // stops and keeps its beginning.
    if (gravityLogCount == 0) {
      std::memset(gravityLogX, 0, sizeof gravityLogX);
      std::memset(gravityLogY, 0, sizeof gravityLogY);
      std::memset(gravityLogZ, 0, sizeof gravityLogZ);
    }
    if (gravityLogCount < 256) {
      gravityLogX[gravityLogCount] = x, gravityLogY[gravityLogCount] = y, gravityLogZ[gravityLogCount] = z;
      ++gravityLogCount;
    }
  }
  // Has to follow the difference taken above, or the change would come out as zero.
  std::memcpy(prevGravity, gravity, sizeof gravity);
  // The index now names the next slot to write, so the newest change sits one behind it, as
  // RecentMotion expects.
  gravityChangeIndex = (gravityChangeIndex + 1) % 32;
}

// While focusing or a bracket is under way the picture changes by itself, so counts, waits and
// bands are dropped and warm-up starts over. The histories stay. Phase-detection activity counts
// for the first form only.
bool CAFFocusHint::BusyRestart(Form form, sAFHintFrame const& f) {
  bool const busy =
      f.oneShotBusy || f.trackingBusy || (form == kFirst && f.pdafBusy) || f.bracketState != 0;
  if (!busy) return false;
  outOfBandFrames = 0, maxScanAngle = 0.0f, settleCount = 0, warmupCount = 0, bandsValid = 0;
  stableScoreFrames = stableMetricFrames = 0;
  focusNowWaitStart = focusNowWaitNow = 0, focusNowWaitElapsed = 0;
  return true;
}

// The maximum covers the newest three changes and the minimum the newest twenty. One movement is
// enough to lift the maximum, while the minimum passes a threshold only if all twenty changes did.
void CAFFocusHint::RecentMotion() {
  float mx = 0.0f, mn = 0.0f;
  for (uint32_t k = 1; k <= 20; ++k) {
    // Steps back around the ring: with the index at 2 and k at 3 this reads slot 31.
    float const v = gravityChange[(gravityChangeIndex + 32 - k) % 32];
    if (k <= 3 && v > mx) mx = v;
    if (k == 1 || v < mn) mn = v;
  }
  maxRecentMotion = mx;
  minRecentMotion = mn;
}

// Returns true once warm-up is over. With warmupFrames at 7, seven calls return false and the
// eighth returns true; the values are pushed in either case, so the histories fill meanwhile.
bool CAFFocusHint::PushHistories(Form form, sAFHintFrame const& f) {
  uint32_t const n = numHintWindows > 16 ? 16 : numHintWindows;
  for (uint32_t i = 0; i < n; ++i) {
    Shift7(scoreHistory[i], form == kFirst ? f.windowScore[i] : f.filter2Score[i]);
    Shift7(metricHistory[i], f.ch4Mean[i]);
    if (form == kThird)
      for (int j = 0; j < 3; ++j) Shift7(sharpHistory[j][i], f.sharp[j][i]);
  }
  if (warmupCount < warmupFrames) {
    ++warmupCount;
    return false;
  }
  return true;
}

// The previous means must be saved first, because the stability tests compare neighbouring
// results. A frame that leaves Run before this call keeps the old pair, although its values may
// already be in the histories.
void CAFFocusHint::FormMeans(Form form) {
  std::memcpy(prevScoreMean, curScoreMean, sizeof curScoreMean);
  std::memcpy(prevMetricMean, curMetricMean, sizeof curMetricMean);
  std::memcpy(prevSharpMean, curSharpMean, sizeof curSharpMean);
  uint32_t const n = numHintWindows > 16 ? 16 : numHintWindows;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t s = 0;
    float m = 0.0f;
    for (int k = 0; k < 7; ++k) s += scoreHistory[i][k], m += metricHistory[i][k];
    curScoreMean[i] = s / 7;
    curMetricMean[i] = m / 7.0f;
    if (form == kThird)
      for (int j = 0; j < 3; ++j) {
        double c = 0.0;
        for (int k = 0; k < 7; ++k) c += sharpHistory[j][i][k];
        curSharpMean[j][i] = c / 7.0;
      }
  }
}

// Counts consecutive frames with at least one gate flag set; one frame without any starts it
// again. With settleFrames at zero the hint is due even with no gate.
void CAFFocusHint::CountSettle(sAFHintFrame const& f) {
  bool const gate = f.bandGate[0] || f.bandGate[1] || f.primaryBandGate[0] || f.primaryBandGate[1];
  if (!gate) {
    settleCount = 0;
    settleDue = settleFrames == 0;
  } else {
    ++settleCount;
    settleDue = settleCount >= settleFrames;
  }
}

// The bands are set once, on the first due frame, and then serve as the reference for later
// frames. They remain in use when settleDue drops, until a refocus, reset or busy restart clears
// bandsValid.
bool CAFFocusHint::BandsDue(Form form, sAFHintFrame const& f) {
  if (!settleDue && !bandsValid) return false;
  if (settleDue && !bandsValid && f.bracketState == 0) {
    if (f.engine) {
      f.engine->GetAfMaxScanAngle(&maxScanAngle);
      f.engine->GetAFScanTimes(&scanStartTime, &scanEndTime, &scanDuration);
    } else {
      maxScanAngle = f.maxScanAngle;
      scanStartTime = f.scanStartTime, scanEndTime = f.scanEndTime;
      scanDuration = AFClockMicroseconds(f.scanEndTime - f.scanStartTime);
    }
    // The count is saved for the debug record before it is zeroed, which also makes the next
    // bracket start a fresh log.
    gravityLogCountAtBands = gravityLogCount;
    gravityLogCount = 0;
    if (form == kThird)
      SetAcceptableFocusBandsV3();
    else
      SetAcceptableFocusBands();
    bandsValid = 1;
    // A scan made while the device turned too far gives no reference to rely on. The first form
    // replaces the new bands by impossible ones, so this must come after they are computed; the
    // others raise the motion flag instead.
    if (maxScanAngle > maxScanAngleLimit) {
      if (form == kFirst) {
        if (numHintWindows > 0) ForceBands(3);
      } else {
        bHintMotion = 1;
      }
    }
  }
  return true;
}

// True lets the test go on. An open focus-now request holds it back and updates the elapsed time,
// measured from the start that Run noted.
bool CAFFocusHint::FocusNowWait(sAFHintFrame const& f) {
  if (!f.refocusRequested) return true;
  if (f.focusNowOpen) {
    focusNowWaitNow = f.now;
    focusNowWaitElapsed = AFClockMicroseconds(f.now - focusNowWaitStart);
    return false;
  }
  // The request was answered: the wait is over and the test goes on.
  focusNowWaitStart = focusNowWaitNow = 0, focusNowWaitElapsed = 0;
  return true;
}

// With the low end above a high end of zero no score can fit: at low 1, score 0 is too low and
// score 1 too high. The values 1, 2 and 3 tell apart lasting motion, a jolt and a wide scan angle.
void CAFFocusHint::ForceBands(int64_t low) {
  uint32_t const n = numHintWindows > 16 ? 16 : numHintWindows;
  for (uint32_t i = 0; i < n; ++i) bandScoreLow[i] = low, bandScoreHigh[i] = 0, bandWeight[i] = 1;
}

// The tolerance is relative to the previous mean: at 5 percent, 1000 to 1040 is stable and 1000 to
// 1060 is not. From a previous mean of zero only zero counts as stable.
bool CAFFocusHint::ScoreStable(uint32_t i, double pct) const {
  double const s = static_cast<double>(curScoreMean[i]), p = static_cast<double>(prevScoreMean[i]);
  return std::fabs(s - p) <= p / 100.0 * pct;
}

bool CAFFocusHint::MetricStable(uint32_t i, double pct) const {
  return std::fabs(curMetricMean[i] - prevMetricMean[i]) <= prevMetricMean[i] / 100.0f * static_cast<float>(pct);
}

bool CAFFocusHint::FirstFormDecision(sAFHintFrame const& f) {
  uint32_t const h = f.faceSize & 0xFFFF;
  bool const face = f.faceIndex != 0xFFFF && h != 0;
  // With no reference face to compare against, a newly seen face asks for a refocus at once,
  // without counting frames.
  if (face && f.refFaceIndex == -1) {
    bHintAltQuality = 1;
    return Refocus(kFirst, f);
  }
  if (face) {
    uint32_t const p = facePctLimit, H = f.refFaceHeight;
    bHintAltQuality = 1;
    // The face changed size if either height is at most facePctLimit percent of the other: with 80
    // and a height of 100, a reference of 80 or less qualifies. The usual band vote then decides,
    // unless a role change makes it immediate.
    if (H <= p * h / 100 || h <= p * H / 100) {
      if (bRoleChangedDuringHint) return Refocus(kFirst, f);
      return BandDecision(f, true, false, false);
    }
    double const fb = faceBandFactor;
    int64_t const s = static_cast<int64_t>(curScoreMean[0]);
    // A steady face is judged on slot 0 alone, with a wider band: 900 to 1100 becomes 600 to 1650
    // at a factor of 1.5.
    bool inBand = static_cast<int64_t>(static_cast<double>(bandScoreLow[0]) / fb) <= s &&
                  s <= static_cast<int64_t>(fb * static_cast<double>(bandScoreHigh[0]));
    // A score or metric that is still jumping is treated as in band, which zeroes the count, so
    // only settled frames lead to a refocus.
    if (!ScoreStable(0, fb * scoreJumpPct) || !MetricStable(0, fb * metricJumpPct)) inBand = true;
    if (inBand) {
      outOfBandFrames = 0;
      return false;
    }
    ++outOfBandFrames;
    return outOfBandFrames >= outOfBandFramesLimit * faceFrameMultiplier ? Refocus(kFirst, f) : false;
  }
  bHintAltQuality = 0;
  return BandDecision(f, true, false, false);
}

// Each window votes with its weight, and the out-of-band share is then compared with a fraction of
// the total. Frames past that share are counted, and the count or a role change leads to Refocus.
bool CAFFocusHint::BandDecision(sAFHintFrame const& f, bool firstForm, bool sharp, bool blurMAF) {
  totalBandWeight = outOfBandWeight = scoreStableWeight = metricStableWeight = 0;
  for (int j = 0; j < 3; ++j) sharpOutWeight[j] = sharpStableWeight[j] = 0;
  uint32_t const n = numHintWindows > 16 ? 16 : numHintWindows;
  bool const nowType = f.focusNowType == 1 || f.focusNowType == 2;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t const w = bandWeight[i];
    int64_t const s = static_cast<int64_t>(curScoreMean[i]);
    float const m = curMetricMean[i];
    totalBandWeight += w;
    bool const sStable = ScoreStable(i, scoreJumpPct), mStable = MetricStable(i, metricJumpPct);
    bool out;
    if (firstForm) {
      out = (s < bandScoreLow[i] || s > bandScoreHigh[i]) && sStable && mStable;
    } else if (sharp && blurMAF) {
      out = false;
      for (int j = 0; j < 3; ++j) {
        double const c = curSharpMean[j][i], r = prevSharpMean[j][i];
        bool const outside = c < bandSharpLow[j][i] || c > bandSharpHigh[j][i];
        double const pct = nowType ? sharpJumpPct[j] : scoreJumpPct;
        bool const stable = std::fabs(c - r) <= r * pct / 100.0;
        // For focus-now types 1 and 2 a value must be outside its band and stable; otherwise being
        // outside is enough. Motion puts all three values out in both cases.
        bool const vout = nowType ? ((outside && stable) || bHintMotion) : (outside || bHintMotion);
        // One value out is enough for the window, yet the loop goes on so that each value gets its
        // own weight for the debug record.
        if (vout) sharpOutWeight[j] += w, out = true;
        if (stable) sharpStableWeight[j] += w;
      }
    } else {
      float const g = scoreBandFactor, e = metricBandFactor;
      bool const sOut = s < static_cast<int64_t>(static_cast<float>(bandScoreLow[i]) / g) ||
                        s > static_cast<int64_t>(g * static_cast<float>(bandScoreHigh[i]));
      bool const mOut = m < bandMetricLow[i] / e || m > e * bandMetricHigh[i];
      // A stable metric is needed in any case. With it, a metric outside its band is enough, while
      // a score outside must itself be stable.
      out = (mStable && (mOut || (sOut && sStable)));
      if (!sharp) out = out || bHintMotion;
    }
    if (out) outOfBandWeight += w;
    if (sStable) scoreStableWeight += w;
    if (mStable) metricStableWeight += w;
  }
  // The fraction is cut to whole weight. With a total of 128 and a fraction of 0.5 the limit is
  // 64: an out weight of 64 is still in band, 65 is not.
  uint64_t const t = static_cast<uint64_t>(outOfBandWeightFraction * static_cast<float>(totalBandWeight));
  stableScoreFrames = (totalBandWeight == 0 || scoreStableWeight > t) ? stableScoreFrames + 1 : 0;
  stableMetricFrames = (totalBandWeight == 0 || metricStableWeight > t) ? stableMetricFrames + 1 : 0;
  if (sharp)
    for (int j = 0; j < 3; ++j)
      sharpStableFrames[j] = (totalBandWeight == 0 || sharpStableWeight[j] > t) ? sharpStableFrames[j] + 1 : 0;
  bool const inBand = totalBandWeight != 0 && outOfBandWeight <= t;
  if (inBand) {
    if (firstForm || !bFaceAppeared) {
      outOfBandFrames = 0;
      return false;
    }
    // A newly appeared face counts even in-band frames in the second and third forms, so the
    // refocus on it comes after the frame limit at the latest.
    ++outOfBandFrames;
  } else {
    ++outOfBandFrames;
    // A steady face holds the refocus back, but the count above keeps growing, so it may fire on
    // the first out-of-band frame where this condition no longer holds.
    if (!firstForm && !bFaceAppeared && bHintAltQuality && bFaceSizeStable && maxScanAngle <= maxScanAngleLimit)
      return false;
  }
  // Dropping the low eight bits gives the frames needed: a stored rate of 7680 asks for 30 frames
  // of stable score after a role change.
  bool const role = bRoleChangedDuringHint && stableScoreFrames >= static_cast<uint32_t>(f.frameRate >> 8);
  if (outOfBandFrames >= outOfBandFramesLimit || role) return Refocus(firstForm ? kFirst : kSecond, f);
  return false;
}

// Starts no search itself. It records the finding, clears the test state so that new bands must be
// built, and its true result travels through Run to HintTest, which plans the search.
bool CAFFocusHint::Refocus(Form form, sAFHintFrame const& f) {
  hintTriggerTime = f.now;
  bandsValid = 0;
  bHintSceneChanged = 1;
  bPreFlashFocusHint = 0;
  settleCount = warmupCount = gravityLogCount = 0;
  maxScanAngle = 0.0f;
  outOfBandFrames = stableScoreFrames = stableMetricFrames = 0;
  focusNowWaitStart = focusNowWaitNow = 0, focusNowWaitElapsed = 0;
  bRoleChangedDuringHint = 0;
  if (form != kFirst) bFaceAppeared = 0, bHintMotion = 0;
  return true;
}

// Both vectors get the same value, so the first difference is measured from a real sample and not
// from zero, unless none is passed.
void CAFFocusHint::Start(float const* newestGravity) {
  for (int k = 0; k < 3; ++k) gravity[k] = prevGravity[k] = newestGravity ? newestGravity[k] : 0.0f;
}

// Unlike Refocus this leaves bHintSceneChanged as it is and clears the change accumulation.
// Histories, gravity and orientation survive.
void CAFFocusHint::Reset() {
  bandsValid = 0;
  settleCount = warmupCount = 0;
  bPreFlashFocusHint = 0;
  gravityLogCount = 0;
  maxScanAngle = 0.0f;
  bHintChangeAccumulating = 0, hintChangeSum = hintChangeFrames = 0;
  outOfBandFrames = stableScoreFrames = stableMetricFrames = 0;
  focusNowWaitStart = focusNowWaitNow = 0, focusNowWaitElapsed = 0;
  bRefocusWaitActive = bRoleChangedDuringHint = bFaceAppeared = bHintMotion = 0;
}

// Returns true when a refocus is asked for. Windows, gain and gravity are updated ahead of the
// busy test, so they stay current during a search; the later steps may end the frame early, and
// their order differs between the forms.
bool CAFFocusHint::Run(Form form, uint32_t channel, sAFHintFrame const& f, bool blurMAF) {
  bHintSceneChanged = bPreFlashFocusHint = bHoldSearchSetupDone = bFlashScanStarted = 0;
  CountWindows(f);
  if (form != kFirst) TrackFace(f);
  uint64_t const g = static_cast<uint64_t>(f.gain[0]) * f.gain[1] * f.gain[2];
  // Divides by 2 to the 24th, eight fraction bits for each of three gains: 256, 256, 256 gives 1.0
  // and 512, 256, 256 gives 2.0.
  hintGain = static_cast<float>(g) * (1.0f / 16777216.0f);
  hintSceneWord = f.sceneWord;
  hintFrameRate = f.frameRate;
  UpdateGravity(channel, f);
  if (BusyRestart(form, f)) return false;
  // Noted once per wait; FocusNowWait, a refocus, a reset or a busy restart sets it back to zero.
  if (f.refocusRequested && f.focusNowOpen && focusNowWaitStart == 0) focusNowWaitStart = f.now;
  float const t2 = gravityChangeThreshold * gravityChangeThreshold;
  RecentMotion();
  if (form == kFirst) {
    // A jolt (recent motion, the device otherwise still) ends the test with
    // the bands at 2. Motion on each of the last 20 updates is not a jolt:
    // the test goes on and sets the bands to 1 below, so that a still
    // picture afterwards counts as out of band.
    if (maxRecentMotion > t2 && !(minRecentMotion > t2)) {
      if (bandsValid && numHintWindows > 0) ForceBands(2);
      return false;
    }
    if (!PushHistories(form, f)) return false;
    if (f.panning) return false;
    FormMeans(form);
    CountSettle(f);
    if (!BandsDue(form, f)) return false;
    if (!FocusNowWait(f)) return false;
    if (minRecentMotion > t2 && bandsValid && numHintWindows > 0) ForceBands(1);
    return FirstFormDecision(f);
  }
  // Motion before the bands exist is remembered until the next refocus or reset, so that it still
  // counts once they are set.
  if (!bandsValid && (minRecentMotion > t2 || maxRecentMotion > t2)) bHintMotion = 1;
  // Settling is counted ahead of the warm-up return, so both run side by side here, whereas the
  // first form starts to settle after warm-up.
  CountSettle(f);
  if (!PushHistories(form, f)) return false;
  FormMeans(form);
  if (!BandsDue(form, f)) return false;
  if (!FocusNowWait(f)) return false;
  if (minRecentMotion > t2 && bandsValid) bHintMotion = 1;
  // Movement within the last three updates postpones the decision, but against valid bands it is
  // kept as a reason for a later one.
  if (maxRecentMotion > t2) {
    if (bandsValid) bHintMotion = 1;
    return false;
  }
  if (f.panning) return false;
  return BandDecision(f, false, form == kThird, blurMAF);
}
