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

void CAEAFE::GetSlowSyncParameters(float ab, int target, int target12, bool faces, float fo, float fp, float wf,
                                   float gap, float maxFlash, float minFlash, float maxExp, uint64_t now,
                                   float* flashTimeOut, float* exposureOut, int* gainOut, bool* onOut,
                                   float* centreLuxOut, float* newTargetOut, float* newLuxOut) {
  if (!flashTimeOut || !exposureOut || !gainOut || !onOut || !centreLuxOut || !newTargetOut || !newLuxOut) return;
  sSlowSyncDebug& dbg = slowSyncDebug;
  dbg = sSlowSyncDebug{};
  sFlashAEParams const& O = flashOffParams;
  sFlashAEParams const& P = preflashParams;
  float const clock = static_cast<float>(sensorClockHz);
  float const ms = clock * 0.001f;
  float const pGain = P.binningGain ? P.binningGain / 256.0f : 1.0f;
  double const kScale = std::ldexp(1.0, static_cast<int>(std::min(luxCalibShift, 60u))) * luxCalibK;
  auto eitFor = [&](double y, double l) {
    double const d = l * 100000.0;
    return static_cast<float>(pGain * (y * kScale * clock) / (d != 0 ? d : 0.1));
  };
  auto brightAt = [&](double l, double ticks) {
    double const v = (1.0 / pGain) * (l * 100000.0 * ticks / clock) / (luxCalibK ? luxCalibK : 1) + 0.5;
    return static_cast<int>(std::clamp(v, -2e9, 2e9)) >> std::min(luxCalibShift, 30u);
  };

  // 1: targets.
  int T = target, T12 = target12;
  SlowSyncTargets(T, T12);

  // 2: the flash-off highlights (3 x 3 maximum).
  unsigned const X = std::min(numTilesX, 16u), Y = std::min(numTilesY, 16u);
  uint32_t D[kRows][kCols];
  std::memcpy(D, flashOffTileLuma, sizeof D);
  for (unsigned r = 1; r + 1 < Y; ++r)
    for (unsigned c = 0; c < X; ++c)
      D[r][c] = std::max({flashOffTileLuma[r - 1][c], flashOffTileLuma[r][c], flashOffTileLuma[r + 1][c]});
  uint32_t rows[kRows][kCols];
  std::memcpy(rows, D, sizeof rows);
  for (unsigned r = 0; r < Y; ++r)
    for (unsigned c = 1; c + 1 < X; ++c) D[r][c] = std::max({rows[r][c - 1], rows[r][c], rows[r][c + 1]});

  // 3: per tile.
  bool const gridB = boardId == 160 || boardId == 161;
  double W = 0, WF = 0, WO = 0, V = 0, VF = 0, VO = 0;
  dbg.weakMax = dbg.weakMin = -1;
  for (unsigned r = 0; r < Y; ++r)
    for (unsigned c = 0; c < X; ++c) {
      float const w = centerWeightFDAE[r][c];
      float const g = Falloff(r, c, gridB);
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

  // 4: means (a tile-less grid or no flash light has none).
  float Fm = W > 0 ? static_cast<float>(WF / W) : 0, Om = W > 0 ? static_cast<float>(WO / W) : 0;
  float Ov = V > 0 ? static_cast<float>(VO / V) : 0, Fv = V > 0 ? static_cast<float>(VF / V) : 0;
  dbg.faceOff = dbg.facePre = -1;
  if (faces) {
    dbg.faceWeight = wf;
    dbg.faceOff = fo, dbg.facePre = fp;
    float const fd = std::max(fp - fo, 0.0f);
    Ov = std::max(std::min(fo * wf + (1 - wf) * Ov, 1.4f * fo), 0.7f * fo);
    Om = fo * wf + (1 - wf) * Om;
    Fm = fd * wf + (1 - wf) * Fm;
    Fv = fd * wf + (1 - wf) * Fv;
    if (fd > 0) Fv = Within(Fv, 0.7f * fd, 1.4f * fd);
  }
  dbg.rawFlash = Fm, dbg.rawFlashFW = Fv, dbg.rawAmbient = Om, dbg.rawAmbientFW = Ov;
  dbg.preflashEIT[0] = static_cast<float>(P.currentEIT), dbg.preflashEIT[1] = static_cast<float>(P.referenceEIT);
  dbg.flashOffEIT[0] = static_cast<float>(O.currentEIT), dbg.flashOffEIT[1] = static_cast<float>(O.referenceEIT);

  // 5: smoothing against the last evaluation.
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
  bool const smoothed = !fresh;
  if (fresh) {
    ssFacesSeen = faces;
  } else {
    float const t = std::max(m1, 0.1f), t2 = std::max(std::sqrt(m1 * m1 + m2 * m2), 0.1f);
    Om = Within(Om, (1 - t) * ssPrevAmbient, (1 + t) * ssPrevAmbient);
    Ov = Within(Ov, (1 - t) * ssPrevAmbientFW, (1 + t) * ssPrevAmbientFW);
    Fm = Within(Fm, (1 - t2) * ssPrevFlash, (1 + t2) * ssPrevFlash);
    Fv = Within(Fv, (1 - t2) * ssPrevFlashFW, (1 + t2) * ssPrevFlashFW);
  }
  dbg.m1 = m1, dbg.m2 = m2;
  ssPrevAmbient = Om, ssPrevFlash = Fm, ssPrevAmbientFW = Ov, ssPrevFlashFW = Fv;
  std::memcpy(ssPrevAmbientTileLux, ssAmbientTileLux, sizeof ssPrevAmbientTileLux);
  std::memcpy(ssPrevPreflashTileLux, ssPreflashTileLux, sizeof ssPrevPreflashTileLux);
  ssLastTime = now, ssHistoryReset = 0;

  // 6: the ambient exposure and its ceiling.
  float const Ea = SlowSyncExposure(eitFor(T, Om));
  float const Emax = std::min(Ea, maxExp);
  float const FvA = Fv * ab, FA = Fm * ab;
  bool on = true;
  dbg.resultA = dbg.resultB = -1;
  float flash = *flashTimeOut, exposure = *exposureOut, G = 1;
  float newTarget = static_cast<float>(T12), newLux = 0;
  bool retry = true;
  auto off = [&](float reason) { on = false, dbg.resultB = reason; };

  if (V <= 0) {
    // 7: no tile receives flash light: off, the ambient lux stands.
    on = false;
    dbg.flash = dbg.ambient = dbg.flashFW = dbg.ambientFW = -1;
    dbg.resultB = kSlowSyncNoFlashLight;
    newTarget = static_cast<float>(T12);
    newLux = Om;
    retry = false;
  } else {
    // 8: the decision.
    float const Lt = Ov + Fv;
    float const k = Lt <= 3 ? 1.4f : Lt >= 9 ? 1.0f : 1.4f - 0.4f * (Lt - 3) / 6;
    int const T12p = std::min(static_cast<int>(k * T12), 180), Tp = std::min(static_cast<int>(k * T), 180);
    newTarget = static_cast<float>(T12p);
    dbg.flash = Fm, dbg.ambient = Om, dbg.flashFW = Fv, dbg.ambientFW = Ov;
    float const x = eitFor(T12p, (gap + minFlash) * Om);
    float const D1 = Om * T12p - Ov * Tp, D2 = (Fv * Tp - Fm * T12p) * ab;
    dbg.balanceA = D1, dbg.balanceB = D2;
    float const gl = Om >= 1024 ? 1.0f : Om <= 256 ? 0.0f : std::log(Om / 256) / std::log(4.0f);
    float const h = SlowSyncHighlight(Om, Fm, Fv, faces);
    dbg.h = h;
    float const shortest = Emax > 0 ? minFlash / Emax : 1;
    if (x < 1 || gl >= 1 || h >= 1 || D2 <= D1 || D2 < 0) {
      G = 16;
      on = false, dbg.resultA = 0, dbg.resultB = kSlowSyncNotUseful;
      retry = !(x < 1 || gl >= 1);
    } else {
      float const u = D2 > 0 && D1 > 0 ? D1 / D2 : shortest;
      float hh = h + (gl + u * (1 - gl)) * (1 - h);
      dbg.hh = hh;
      if (D1 < 0 || hh <= shortest) {
        exposure = Emax, flash = minFlash;
        float const A = eitFor(T12p, FvA * minFlash + Ov * Emax), B = eitFor(Tp, FA * minFlash + Om * Emax);
        dbg.resultA = A * 1000, dbg.resultB = B * 1000;
        G = std::min(0.75f * A + 0.25f * B, 1.2f * A);
        if (G < 1) {
          flash *= G, exposure *= G, G = 1;
          if (flash < ms) flash = ms, exposure = eitFor(T12p - brightAt(FvA, ms), Ov);
        } else if (G > 16) {
          flash = eitFor(T12p - brightAt(Ov, exposure * 16), FvA) / 16, G = 16;
          if (flash > maxFlash) off(kSlowSyncFlashTooLong);
        }
        if (on && exposure - flash < gap) off(kSlowSyncExposureShort);
      } else {
        hh = std::min(hh, 1.0f);
        float const want = eitFor(Tp, Om + Fm * hh * ab);
        exposure = SlowSyncExposure(want);
        flash = hh * exposure;
        if (flash > maxFlash) {
          flash = maxFlash, G = eitFor(T12p, FvA * maxFlash + Ov * exposure);
        } else {
          G = exposure > 0 ? want / exposure : 16;
          if (G >= 16) {
            float const e16 = pGain * static_cast<float>(T12p * kScale) * clock / 1600000.0f;
            if (Fv != 0) flash = (e16 - Ov * exposure) / FvA, G = 16;
            if (Fv == 0 || flash > maxFlash) flash = maxFlash, G = eitFor(T12p, FvA * maxFlash + Ov * exposure);
          }
        }
        if (flash < ms) off(kSlowSyncFlashTooShort);
        else if (exposure - flash < gap) off(kSlowSyncExposureShort2), dbg.resultA = 0;
      }
    }
    if (!on) newLux = Ov + FvA;
  }

  // 10: off; the flash tried once more at the new lux.
  if (!on && retry) {
    exposure = SlowSyncExposure(eitFor(newTarget, newLux));
    flash = std::min(exposure, maxFlash);
    exposure = std::max(exposure, flash + gap);
    on = flash >= ms;
    G = eitFor(newTarget, FvA * flash + Ov * exposure);
  }
  int gain = *gainOut;
  // 9: on.
  if (on) {
    exposure = std::min(exposure, maxExp);
    if (exposure - flash < gap) exposure = flash + gap;
    if (flash > maxFlash) flash = std::max(ms, maxFlash);
    if (flash < ms) flash = ms;
    gain = static_cast<int>(std::min(G, 96.0f) * 256 + 0.5f);
  }
  // 11: the outputs follow the last evaluation's while the scene holds.
  if (smoothed) {
    if (on != (ssPrevEnable != 0)) {
      on = ssPrevEnable, gain = ssPrevGain, exposure = ssPrevExposure, flash = ssPrevFlashTime;
    } else {
      float const t = std::max({m1, m2, 0.1f});
      gain = static_cast<int>(Within(static_cast<float>(gain), (1 - t) * ssPrevGain, (1 + t) * ssPrevGain));
      flash = Within(flash, (1 - t) * ssPrevFlashTime, (1 + t) * ssPrevFlashTime);
      exposure = Within(exposure, (1 - t) * ssPrevExposure, (1 + t) * ssPrevExposure);
      exposure = std::max(exposure, flash + gap);
    }
  }
  // 12: the last limits.
  if (on) {
    flash = std::max(ms, std::min(flash, maxFlash));
    exposure = std::min(exposure, maxExp);
    if (exposure < flash + gap) {
      if (flash + gap < maxExp || ((exposure - gap >= maxFlash || exposure - gap <= ms) && flash + gap <= maxExp))
        exposure = flash + gap;
      else
        flash = exposure - gap;
    }
  }
  ssPrevEnable = on, ssPrevGain = static_cast<uint16_t>(std::clamp(gain, 0, 0xFFFF));
  ssPrevExposure = exposure, ssPrevFlashTime = flash;

  // 13: flash share and references.
  float ratio = 1;
  if (!on) {
    flashLTMReference = newTarget;
  } else {
    float const g = std::min(G, 96.0f);
    double const v = (1.0 / pGain) * (g * (FvA * flash + Ov * exposure) * 100000.0 / clock) / (luxCalibK ? luxCalibK : 1);
    flashLTMReference = static_cast<float>(static_cast<int>(std::clamp(v + 0.5, 0.0, 2e9)) >> std::min(luxCalibShift, 30u));
    ratio = flash > 0 ? exposure / flash : 1;
  }
  for (unsigned r = 0; r < Y; ++r)
    for (unsigned c = 0; c < X; ++c) {
      float const a = ssAmbientTileLux[r][c], f = ssPreflashTileLux[r][c] - a;
      float const q = f > 0 && ab > 0 ? a / (f * ab) : 10000;
      flashTileGainMap[r][c] = static_cast<uint16_t>(AESaturate<int16_t>(1024 / (ratio * q + 1) + 0.5));
    }
  std::memcpy(slowSyncTileLuma, tileLuma, sizeof slowSyncTileLuma);

  *onOut = on;
  if (on || retry) *flashTimeOut = flash, *exposureOut = exposure;
  if (on) *gainOut = gain;
  *centreLuxOut = Om + (ratio > 0 ? FA / ratio : 0);
  *newTargetOut = newTarget;
  *newLuxOut = newLux;
}
