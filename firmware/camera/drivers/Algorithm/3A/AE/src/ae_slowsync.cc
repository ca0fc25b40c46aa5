// Slow-sync flash: whether a flash capture is better served by a long
// ambient exposure with the flash fired inside it. The flash-off and
// preflash snapshots are compared tile by tile in lux, weighted by the
// centre weights and by how much flash light reaches each tile, smoothed
// against the last evaluation while the scene holds still, and turned into
// an exposure, a flash time and a gain; the target and lux of the ordinary
// main-flash exposure, each tile's flash share and the flash tone-map
// inputs come out of every evaluation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/ae_log.h"
#include "camera/ae_engine.h"

namespace {

// How far the flash reaches: a factor per tile of the 16 x 16 grid, about
// 0.92 near the middle up to 1.6138 in the upper-left corner (grid A), or
// 0.97 up to 1.733 (grid B, boards 160 and 161). The top row is measured;
// the other rows fall off towards the middle rows with the square of the
// distance.
constexpr float kFalloffTopRow[16] = {1.6138f, 1.462f,  1.3381f, 1.2523f, 1.2001f, 1.1695f, 1.1505f, 1.1378f,
                                      1.127f,  1.1157f, 1.1087f, 1.1129f, 1.133f,  1.1811f, 1.2538f, 1.3507f};

float Falloff(unsigned r, unsigned c, bool gridB) {
  float const v = (static_cast<float>(r) - 7.5f) / 7.5f;
  float const a = 0.92f + (kFalloffTopRow[c] - 0.92f) * (0.35f + 0.65f * v * v);
  return gridB ? 0.97f + (a - 0.92f) * ((1.733f - 0.97f) / (1.6138f - 0.92f)) : a;
}

float Within(float v, float lo, float hi) { return std::max(std::min(v, hi), lo); }

}  // namespace

void CAEAFE::SlowSyncTargets(int& t, int& t12) {
  if (t12 * 1.4 < 180) {
    t12 = static_cast<int>(t12 * 1.4), t = static_cast<int>(t * 1.4);
  } else if (t12 < 180) {
    t = static_cast<int>(180.0 / t12 * t), t12 = 180;
  }
}

float CAEAFE::SlowSyncHighlight(float o, float f, float fv, bool faces) {
  if (!(o < 15 && f > 10 && !faces)) return 0;
  float const a = std::max(fv / f - 1, 1.0f);
  float h = Within((f / a - 10) / 10, 0, 1);
  if (o > 10) h *= (15 - o) / 5;
  return h;
}

float CAEAFE::SlowSyncExposure(float eit) {
  EITUpdateParams scratch = currentParams;
  uint8_t const atCap = gainAtCap, atMax = exposureAtMax;
  SetParamsToMeetTargetEIT(AESaturate<uint64_t>(eit), kCAETableLong, &scratch, true, true, 0, 0, 0.0f, -1);
  gainAtCap = atCap, exposureAtMax = atMax;
  return static_cast<float>(scratch.exposure);
}

// The values one slow-sync evaluation carries from step to step: the
// sensor clock and lux calibration it converts with, the caller's limits,
// the grid's means and scene changes, and the decision being built.
struct CAEAFE::SlowSyncEval {
  float clock, ms, pGain;
  double kScale;
  uint32_t luxK, luxShift;
  unsigned X, Y;
  float ab, gap, maxFlash, minFlash, maxExp;
  int T, T12;
  double V;  // the flash-weighted tile sum, 0 when no tile receives flash light
  float Fm, Om, Ov, Fv;
  float m1, m2;
  bool smoothed;
  bool on, retry;
  float flash, exposure, G, newTarget, newLux;

  // The exposure (ticks) that brings lux l to brightness y.
  float EitFor(double y, double l) const {
    double const d = l * 100000.0;
    return static_cast<float>(pGain * (y * kScale * clock) / (d != 0 ? d : 0.1));
  }
  // The brightness lux l gives in an exposure of `ticks`.
  int BrightAt(double l, double ticks) const {
    double const v = (1.0 / pGain) * (l * 100000.0 * ticks / clock) / (luxK ? luxK : 1) + 0.5;
    return static_cast<int>(std::clamp(v, -2e9, 2e9)) >> std::min(luxShift, 30u);
  }
};

void CAEAFE::GetSlowSyncParameters(float ab, int target, int target12, bool faces, float fo, float fp, float wf,
                                   float gap, float maxFlash, float minFlash, float maxExp, uint64_t now,
                                   float* flashTimeOut, float* exposureOut, int* gainOut, bool* onOut,
                                   float* centreLuxOut, float* newTargetOut, float* newLuxOut) {
  if (!flashTimeOut || !exposureOut || !gainOut || !onOut || !centreLuxOut || !newTargetOut || !newLuxOut) return;
  slowSyncDebug = sSlowSyncDebug{};
  SlowSyncEval e{};
  e.clock = static_cast<float>(sensorClockHz);
  e.ms = e.clock * 0.001f;
  e.pGain = preflashParams.binningGain ? preflashParams.binningGain / 256.0f : 1.0f;
  e.kScale = std::ldexp(1.0, static_cast<int>(std::min(luxCalibShift, 60u))) * luxCalibK;
  e.luxK = luxCalibK, e.luxShift = luxCalibShift;
  e.X = std::min(numTilesX, 16u), e.Y = std::min(numTilesY, 16u);
  e.ab = ab, e.gap = gap, e.maxFlash = maxFlash, e.minFlash = minFlash, e.maxExp = maxExp;

  // 1: targets.
  e.T = target, e.T12 = target12;
  SlowSyncTargets(e.T, e.T12);

  // 2-4: the highlights, the per-tile lux and the means.
  uint32_t D[kRows][kCols];
  SlowSyncHighlights(e, D);
  SlowSyncTiles(e, D);
  SlowSyncMeans(e, faces, fo, fp, wf);

  // 5: smoothing against the last evaluation.
  SlowSyncSmooth(e, faces, now);

  // 6-8: the ambient exposure, its ceiling and the decision.
  e.flash = *flashTimeOut, e.exposure = *exposureOut;
  SlowSyncDecide(e, faces);

  // 9-12: the retry, the gain, the last evaluation's outputs and the last limits.
  int gain = *gainOut;
  SlowSyncRetryAndGain(e, gain);
  SlowSyncFollowLast(e, gain);
  SlowSyncLastLimits(e);
  ssPrevEnable = e.on, ssPrevGain = static_cast<uint16_t>(std::clamp(gain, 0, 0xFFFF));
  ssPrevExposure = e.exposure, ssPrevFlashTime = e.flash;

  // 13: flash share and references.
  float const ratio = SlowSyncTileShares(e);
  std::memcpy(slowSyncTileLuma, tileLuma, sizeof slowSyncTileLuma);

  *onOut = e.on;
  if (e.on || e.retry) *flashTimeOut = e.flash, *exposureOut = e.exposure;
  if (e.on) *gainOut = gain;
  *centreLuxOut = e.Om + (ratio > 0 ? e.Fm * e.ab / ratio : 0);
  *newTargetOut = e.newTarget;
  *newLuxOut = e.newLux;
}

// 2: the flash-off highlights (3 x 3 maximum).
void CAEAFE::SlowSyncHighlights(SlowSyncEval const& e, uint32_t (&D)[kRows][kCols]) const {
  unsigned const X = e.X, Y = e.Y;
  std::memcpy(D, flashOffTileLuma, sizeof D);
  for (unsigned r = 1; r + 1 < Y; ++r)
    for (unsigned c = 0; c < X; ++c)
      D[r][c] = std::max({flashOffTileLuma[r - 1][c], flashOffTileLuma[r][c], flashOffTileLuma[r + 1][c]});
  uint32_t rows[kRows][kCols];
  std::memcpy(rows, D, sizeof rows);
  for (unsigned r = 0; r < Y; ++r)
    for (unsigned c = 1; c + 1 < X; ++c) D[r][c] = std::max({rows[r][c - 1], rows[r][c], rows[r][c + 1]});
}

// 3: per tile: each tile's lux in both snapshots, its flash tone-map weight,
// the tiles the flash barely reaches, and the means of the grid (a tile-less
// grid or no flash light has none).
void CAEAFE::SlowSyncTiles(SlowSyncEval& e, uint32_t const (&D)[kRows][kCols]) {
  sSlowSyncDebug& dbg = slowSyncDebug;
  sFlashAEParams const& O = flashOffParams;
  sFlashAEParams const& P = preflashParams;
  bool const gridB = boardId == 160 || boardId == 161;
  double W = 0, WF = 0, WO = 0, V = 0, VF = 0, VO = 0;
  dbg.weakMax = dbg.weakMin = -1;
  for (unsigned r = 0; r < e.Y; ++r)
    for (unsigned c = 0; c < e.X; ++c) {
      float const w = centerWeightFDAE[r][c];
      // The grid is read as one list of the tiles in use, row after row.
      unsigned const k = r * e.X + c;
      float const g = Falloff(k / 16, k % 16, gridB);
      float const off = EstimateLuxLevel(static_cast<float>(flashOffTileLuma[r][c]), O.binningGain, O.referenceEIT);
      float const pre = EstimateLuxLevel(static_cast<float>(tileLuma[r][c]), P.binningGain, P.referenceEIT);
      ssAmbientTileLux[r][c] = off, ssPreflashTileLux[r][c] = pre;
      float f = std::max(pre - off, 0.0f);
      if (f * g < std::max(off * 0.1f, 8.0f)) {
        ++dbg.weakCount;
        dbg.weakMax = dbg.weakMax < 0 ? off : std::max(dbg.weakMax, off);
        dbg.weakMin = dbg.weakMin < 0 ? off : std::min(dbg.weakMin, off);
      }
      if (f > 0) {
        float fd = f;
        if (D[r][c] > 850) fd /= (static_cast<float>(D[r][c]) - 850) * 0.02f + 1;
        float const v = w * fd / (off + 5);
        V += v, VF += f * v, VO += off * v;
        flashLTMWeights[r][c] = static_cast<uint32_t>(AESaturate<int32_t>(v));
      } else {
        flashLTMWeights[r][c] = 0;
      }
      W += w, WF += f * w, WO += off * w;
    }
  e.V = V;
  e.Fm = W > 0 ? static_cast<float>(WF / W) : 0, e.Om = W > 0 ? static_cast<float>(WO / W) : 0;
  e.Ov = V > 0 ? static_cast<float>(VO / V) : 0, e.Fv = V > 0 ? static_cast<float>(VF / V) : 0;
}

// 4: the means blended with the faces' lux, and their diagnostics.
void CAEAFE::SlowSyncMeans(SlowSyncEval& e, bool faces, float fo, float fp, float wf) {
  sSlowSyncDebug& dbg = slowSyncDebug;
  dbg.faceOff = dbg.facePre = -1;
  if (faces) {
    dbg.faceWeight = wf;
    dbg.faceOff = fo, dbg.facePre = fp;
    float const fd = std::max(fp - fo, 0.0f);
    e.Ov = std::max(std::min(fo * wf + (1 - wf) * e.Ov, 1.4f * fo), 0.7f * fo);
    e.Om = fo * wf + (1 - wf) * e.Om;
    e.Fm = fd * wf + (1 - wf) * e.Fm;
    e.Fv = fd * wf + (1 - wf) * e.Fv;
    if (fd > 0) e.Fv = Within(e.Fv, 0.7f * fd, 1.4f * fd);
  }
  dbg.rawFlash = e.Fm, dbg.rawFlashFW = e.Fv, dbg.rawAmbient = e.Om, dbg.rawAmbientFW = e.Ov;
  dbg.preflashEIT[0] = static_cast<float>(preflashParams.currentEIT);
  dbg.preflashEIT[1] = static_cast<float>(preflashParams.referenceEIT);
  dbg.flashOffEIT[0] = static_cast<float>(flashOffParams.currentEIT);
  dbg.flashOffEIT[1] = static_cast<float>(flashOffParams.referenceEIT);
}

// 5: smoothing against the last evaluation: while the scene holds (small
// changes in 4 x 4 blocks, recent, same faces) the means stay near the last
// ones; the evaluation becomes the last one.
void CAEAFE::SlowSyncSmooth(SlowSyncEval& e, bool faces, uint64_t now) {
  unsigned const X = e.X, Y = e.Y;
  bool fresh = now - ssLastTime >= 72000000u || (faces && !ssFacesSeen) || ssHistoryReset;
  float m1 = 0, m2 = 0;
  if (!fresh) {
    double s1 = 0, s2 = 0;
    for (unsigned br = 0; br < Y; br += 4)
      for (unsigned bc = 0; bc < X; bc += 4) {
        double a = 0, p = 0;
        for (unsigned r = br; r < std::min(br + 4, Y); ++r)
          for (unsigned c = bc; c < std::min(bc + 4, X); ++c)
            a += ssPrevAmbientTileLux[r][c] - ssAmbientTileLux[r][c],
                p += ssPrevPreflashTileLux[r][c] - ssPreflashTileLux[r][c];
        s1 += std::fabs(a), s2 += std::fabs(p);
      }
    double const n = std::max(X * Y, 1u);
    m1 = static_cast<float>(s1 / n / std::max(ssPrevAmbient, 1.0f));
    m2 = static_cast<float>(s2 / n / std::max(ssPrevAmbient + ssPrevFlash, 1.0f));
    fresh = m1 > 0.15f || m2 > 0.15f;
  }
  e.smoothed = !fresh;
  if (fresh) {
    ssFacesSeen = faces;
  } else {
    float const t = std::max(m1, 0.1f), t2 = std::max(std::sqrt(m1 * m1 + m2 * m2), 0.1f);
    e.Om = Within(e.Om, (1 - t) * ssPrevAmbient, (1 + t) * ssPrevAmbient);
    e.Ov = Within(e.Ov, (1 - t) * ssPrevAmbientFW, (1 + t) * ssPrevAmbientFW);
    e.Fm = Within(e.Fm, (1 - t2) * ssPrevFlash, (1 + t2) * ssPrevFlash);
    e.Fv = Within(e.Fv, (1 - t2) * ssPrevFlashFW, (1 + t2) * ssPrevFlashFW);
  }
  e.m1 = m1, e.m2 = m2;
  slowSyncDebug.m1 = m1, slowSyncDebug.m2 = m2;
  ssPrevAmbient = e.Om, ssPrevFlash = e.Fm, ssPrevAmbientFW = e.Ov, ssPrevFlashFW = e.Fv;
  std::memcpy(ssPrevAmbientTileLux, ssAmbientTileLux, sizeof ssPrevAmbientTileLux);
  std::memcpy(ssPrevPreflashTileLux, ssPreflashTileLux, sizeof ssPrevPreflashTileLux);
  ssLastTime = now, ssHistoryReset = 0;
}

// 6-8: the ambient exposure and its ceiling, then whether the flash is
// used and its time inside the exposure.
void CAEAFE::SlowSyncDecide(SlowSyncEval& e, bool faces) {
  sSlowSyncDebug& dbg = slowSyncDebug;
  float const Ea = SlowSyncExposure(e.EitFor(e.T, e.Om));
  float const Emax = std::min(Ea, e.maxExp);
  e.on = true;
  dbg.resultA = dbg.resultB = -1;
  e.G = 1;
  e.newTarget = static_cast<float>(e.T12), e.newLux = 0;
  e.retry = true;

  if (e.V <= 0) {
    // 7: no tile receives flash light: off, the ambient lux stands.
    e.on = false;
    dbg.flash = dbg.ambient = dbg.flashFW = dbg.ambientFW = -1;
    dbg.resultB = kSlowSyncNoFlashLight;
    e.newTarget = static_cast<float>(e.T12);
    e.newLux = e.Om;
    e.retry = false;
    return;
  }
  // 8: the decision.
  float const Om = e.Om, Fm = e.Fm, Ov = e.Ov, Fv = e.Fv, ab = e.ab;
  float const Lt = Ov + Fv;
  float const k = Lt <= 3 ? 1.4f : Lt >= 9 ? 1.0f : 1.4f - 0.4f * (Lt - 3) / 6;
  int const T12p = std::min(static_cast<int>(k * e.T12), 180), Tp = std::min(static_cast<int>(k * e.T), 180);
  e.newTarget = static_cast<float>(T12p);
  dbg.flash = Fm, dbg.ambient = Om, dbg.flashFW = Fv, dbg.ambientFW = Ov;
  float const x = e.EitFor(T12p, (e.gap + e.minFlash) * Om);
  float const D1 = Om * T12p - Ov * Tp, D2 = (Fv * Tp - Fm * T12p) * ab;
  dbg.balanceA = D1, dbg.balanceB = D2;
  float const gl = Om >= 1024 ? 1.0f : Om <= 256 ? 0.0f : std::log(Om / 256) / std::log(4.0f);
  float const h = SlowSyncHighlight(Om, Fm, Fv, faces);
  dbg.h = h;
  float const shortest = Emax > 0 ? e.minFlash / Emax : 1;
  if (x < 1 || gl >= 1 || h >= 1 || D2 <= D1 || D2 < 0) {
    e.G = 16;
    e.on = false, dbg.resultA = 0, dbg.resultB = kSlowSyncNotUseful;
    e.retry = !(x < 1 || gl >= 1);
  } else {
    float const u = D2 > 0 && D1 > 0 ? D1 / D2 : shortest;
    float hh = h + (gl + u * (1 - gl)) * (1 - h);
    dbg.hh = hh;
    if (D1 < 0 || hh <= shortest)
      SlowSyncShortestFlash(e, Tp, T12p, Emax);
    else
      SlowSyncFlashShare(e, Tp, T12p, std::min(hh, 1.0f));
  }
  if (!e.on) e.newLux = Ov + Fv * ab;
}

// 8, the shortest flash in the longest exposure, scaled by the gain it needs.
void CAEAFE::SlowSyncShortestFlash(SlowSyncEval& e, int Tp, int T12p, float Emax) {
  sSlowSyncDebug& dbg = slowSyncDebug;
  auto off = [&](float reason) { e.on = false, dbg.resultB = reason; };
  float const FvA = e.Fv * e.ab, FA = e.Fm * e.ab, ms = e.ms;
  float& flash = e.flash;
  float& exposure = e.exposure;
  float& G = e.G;
  exposure = Emax, flash = e.minFlash;
  float const A = e.EitFor(T12p, FvA * e.minFlash + e.Ov * Emax), B = e.EitFor(Tp, FA * e.minFlash + e.Om * Emax);
  dbg.resultA = A * 1000, dbg.resultB = B * 1000;
  G = std::min(0.75f * A + 0.25f * B, 1.2f * A);
  if (G < 1) {
    flash *= G, exposure *= G, G = 1;
    if (flash < ms) flash = ms, exposure = e.EitFor(T12p - e.BrightAt(FvA, ms), e.Ov);
  } else if (G > 16) {
    flash = e.EitFor(T12p - e.BrightAt(e.Ov, exposure * 16), FvA) / 16, G = 16;
    if (flash > e.maxFlash) off(kSlowSyncFlashTooLong);
  }
  if (e.on && exposure - flash < e.gap) off(kSlowSyncExposureShort);
}

// 8, the flash as share hh of the exposure that meets the target.
void CAEAFE::SlowSyncFlashShare(SlowSyncEval& e, int Tp, int T12p, float hh) {
  sSlowSyncDebug& dbg = slowSyncDebug;
  auto off = [&](float reason) { e.on = false, dbg.resultB = reason; };
  float const FvA = e.Fv * e.ab, Ov = e.Ov, maxFlash = e.maxFlash;
  float& flash = e.flash;
  float& exposure = e.exposure;
  float& G = e.G;
  float const want = e.EitFor(Tp, e.Om + e.Fm * hh * e.ab);
  exposure = SlowSyncExposure(want);
  flash = hh * exposure;
  if (flash > maxFlash) {
    flash = maxFlash, G = e.EitFor(T12p, FvA * maxFlash + Ov * exposure);
  } else {
    G = exposure > 0 ? want / exposure : 16;
    if (G >= 16) {
      float const e16 = e.pGain * static_cast<float>(T12p * e.kScale) * e.clock / 1600000.0f;
      if (e.Fv != 0) flash = (e16 - Ov * exposure) / FvA, G = 16;
      if (e.Fv == 0 || flash > maxFlash) flash = maxFlash, G = e.EitFor(T12p, FvA * maxFlash + Ov * exposure);
    }
  }
  if (flash < e.ms) off(kSlowSyncFlashTooShort);
  else if (exposure - flash < e.gap) off(kSlowSyncExposureShort2), dbg.resultA = 0;
}

// 10: off; the flash tried once more at the new lux. 9: on: the exposure
// and flash held in their limits and the gain.
void CAEAFE::SlowSyncRetryAndGain(SlowSyncEval& e, int& gain) {
  float const FvA = e.Fv * e.ab;
  if (!e.on && e.retry) {
    e.exposure = SlowSyncExposure(e.EitFor(e.newTarget, e.newLux));
    e.flash = std::min(e.exposure, e.maxFlash);
    e.exposure = std::max(e.exposure, e.flash + e.gap);
    e.on = e.flash >= e.ms;
    e.G = e.EitFor(e.newTarget, FvA * e.flash + e.Ov * e.exposure);
  }
  if (e.on) {
    e.exposure = std::min(e.exposure, e.maxExp);
    if (e.exposure - e.flash < e.gap) e.exposure = e.flash + e.gap;
    if (e.flash > e.maxFlash) e.flash = std::max(e.ms, e.maxFlash);
    if (e.flash < e.ms) e.flash = e.ms;
    gain = static_cast<int>(std::min(e.G, 96.0f) * 256 + 0.5f);
  }
}

// 11: the outputs follow the last evaluation's while the scene holds.
void CAEAFE::SlowSyncFollowLast(SlowSyncEval& e, int& gain) const {
  if (!e.smoothed) return;
  if (e.on != (ssPrevEnable != 0)) {
    e.on = ssPrevEnable, gain = ssPrevGain, e.exposure = ssPrevExposure, e.flash = ssPrevFlashTime;
  } else {
    float const t = std::max({e.m1, e.m2, 0.1f});
    gain = static_cast<int>(Within(static_cast<float>(gain), (1 - t) * ssPrevGain, (1 + t) * ssPrevGain));
    e.flash = Within(e.flash, (1 - t) * ssPrevFlashTime, (1 + t) * ssPrevFlashTime);
    e.exposure = Within(e.exposure, (1 - t) * ssPrevExposure, (1 + t) * ssPrevExposure);
    e.exposure = std::max(e.exposure, e.flash + e.gap);
  }
}

// 12: the last limits.
void CAEAFE::SlowSyncLastLimits(SlowSyncEval& e) {
  if (!e.on) return;
  float const ms = e.ms, gap = e.gap, maxFlash = e.maxFlash, maxExp = e.maxExp;
  float& flash = e.flash;
  float& exposure = e.exposure;
  flash = std::max(ms, std::min(flash, maxFlash));
  exposure = std::min(exposure, maxExp);
  if (exposure < flash + gap) {
    if (flash + gap < maxExp || ((exposure - gap >= maxFlash || exposure - gap <= ms) && flash + gap <= maxExp))
      exposure = flash + gap;
    else if (exposure - gap >= ms)
      flash = exposure - gap;
    else
      e.on = false;  // the longest exposure holds no flash before the gap
  }
}

// 13: the flash tone-map reference and each tile's flash share; returns
// the exposure's length over the flash's (1 when off).
float CAEAFE::SlowSyncTileShares(SlowSyncEval const& e) {
  float const FvA = e.Fv * e.ab;
  float ratio = 1;
  if (!e.on) {
    flashLTMReference = e.newTarget;
  } else {
    float const g = std::min(e.G, 96.0f);
    double const v =
        (1.0 / e.pGain) * (g * (FvA * e.flash + e.Ov * e.exposure) * 100000.0 / e.clock) / (luxCalibK ? luxCalibK : 1);
    flashLTMReference =
        static_cast<float>(static_cast<int>(std::clamp(v + 0.5, 0.0, 2e9)) >> std::min(luxCalibShift, 30u));
    ratio = e.flash > 0 ? e.exposure / e.flash : 1;
  }
  for (unsigned r = 0; r < e.Y; ++r)
    for (unsigned c = 0; c < e.X; ++c) {
      float const a = ssAmbientTileLux[r][c], f = ssPreflashTileLux[r][c] - a;
      float const q = f > 0 && e.ab > 0 ? a / (f * e.ab) : 10000;
      flashTileGainMap[r][c] = static_cast<uint16_t>(AESaturate<int16_t>(1024 / (ratio * q + 1) + 0.5));
    }
  return ratio;
}
