/*
 * Picks, from a set of up to 63 red and blue gain profiles, the one that makes the thumbnail's
 * colour ratios most even, and fades the shading planes towards it. A profile set comes from the
 * host or is built in; prepareThumbnailGainMaps resamples it to thumbnail cells, and must do so
 * before a search can score it. ApplyALS2 then runs once per frame: it smooths the scene colour,
 * moves the gains in force towards their targets, advances the search and multiplies the result
 * into planes 2 and 3. startState, trackingState and nextCandidate carry the progress between
 * frames.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/adaptive_ls.h"
#include "yomble/logger.h"

namespace {

// Profile gains count 32768 as 1.0, while the shading planes they multiply count 8192 as 1.0.
constexpr float kUnity2 = 32768.0f;

// Where x falls on an ascending source grid: the interval i (x(i-1) <= x <
// x(i), the end intervals extrapolating) and the position in it.
struct sInterp {
  uint32_t i = 1;
  float t = 0;
};

// Finds the first inner point above x; the last point is never tested, so x beyond the grid stays
// in the last interval with t above 1. On 0, 64, 128, x = 64 gives i = 2, t = 0 and x = 200 gives
// i = 2, t = 2.125. With fewer than two points i is still 1, so the caller must not read the grid
// at i.
template <class T>
sInterp Locate(T const* xs, uint32_t n, float x) {
  sInterp r;
  if (n <= 2) {
    r.i = 1;
  } else {
    uint32_t lo = 1, hi = n - 1;
    while (lo < hi) {
      uint32_t const mid = (lo + hi) / 2;
      if (x < static_cast<float>(xs[mid]))
        hi = mid;
      else
        lo = mid + 1;
    }
    r.i = lo;
  }
  if (n < 2) return r;
  float const a = static_cast<float>(xs[r.i - 1]), b = static_cast<float>(xs[r.i]);
  r.t = b != a ? (x - a) / (b - a) : 0;
  return r;
}

// The 16-bit form: along each of the two rows, rounded, then between them.
uint16_t Interp16(uint16_t const* grid, uint32_t width, sInterp const& x, sInterp const& y) {
  auto row = [&](uint32_t r) {
    float const a = grid[r * width + x.i - 1], b = grid[r * width + x.i];
    return std::trunc(a + (b - a) * x.t + 0.5f);
  };
  float const lo = row(y.i - 1), hi = row(y.i);
  float const v = std::trunc(lo + (hi - lo) * y.t + 0.5f);
  // Extrapolation can leave the 16-bit range, and converting such a float to uint16_t would be
  // undefined.
  return static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f));
}

float InterpF(float const* grid, uint32_t width, sInterp const& x, sInterp const& y) {
  auto row = [&](uint32_t r) {
    float const a = grid[r * width + x.i - 1], b = grid[r * width + x.i];
    return a + (b - a) * x.t;
  };
  float const lo = row(y.i - 1), hi = row(y.i);
  return lo + (hi - lo) * y.t;
}

}  // namespace

// Returns the reason for a refusal, or null for a record that can be used. The profile set starts
// 16 bytes into the record, and its fields are copied out with memcpy because that address need
// not be aligned. head is filled only up to red, so the fields checked after the lists are fetched
// by their own offsets.
char const* CheckALS2Profiles(void const* record, uint64_t length) {
  if (!record) return "no record";
  if (length < sizeof(sALS2Profiles) + 16) return "record shorter than 27272 bytes";
  auto const* p = reinterpret_cast<sALS2Profiles const*>(static_cast<uint8_t const*>(record) + 16);
  sALS2Profiles head;
  std::memcpy(&head, p, offsetof(sALS2Profiles, red));
  if (head.count == 0 || head.count > CAdaptiveLS2::kProfiles) return "profile count out of range";
  if (head.listALength > 63 || head.listBLength > 63) return "list too long";
  for (uint16_t i = 0; i < head.listALength; ++i)
    if (head.listA[i] >= head.count) return "list A names a missing profile";
  for (uint16_t i = 0; i < head.listBLength; ++i)
    if (head.listB[i] >= head.count) return "list B names a missing profile";
  uint16_t W, H, thumb;
  std::memcpy(&W, reinterpret_cast<uint8_t const*>(p) + offsetof(sALS2Profiles, W), 2);
  std::memcpy(&H, reinterpret_cast<uint8_t const*>(p) + offsetof(sALS2Profiles, H), 2);
  std::memcpy(&thumb, reinterpret_cast<uint8_t const*>(p) + offsetof(sALS2Profiles, thumbCount), 2);
  // These bounds keep W * H within 65 * 49 = 3185, the size of the local grids that ComputeTargets
  // and prepareThumbnailGainMaps fill.
  if (W < 2 || W > 65 || H < 2 || H > 49) return "grid size out of range";
  if (thumb > head.count) return "more thumbnail profiles than profiles";
  uint16_t xs[65], ys[49];
  std::memcpy(xs, reinterpret_cast<uint8_t const*>(p) + offsetof(sALS2Profiles, gridX), sizeof xs);
  std::memcpy(ys, reinterpret_cast<uint8_t const*>(p) + offsetof(sALS2Profiles, gridY), sizeof ys);
  // Locate searches these points by halving and divides by their spacing, so they must rise
  // strictly.
  for (uint16_t i = 1; i < W; ++i)
    if (xs[i] <= xs[i - 1]) return "grid X not ascending";
  for (uint16_t i = 1; i < H; ++i)
    if (ys[i] <= ys[i - 1]) return "grid Y not ascending";
  return nullptr;
}

// Fills a complete synthetic set. The grid spans a different frame size for channel 0 than for the
// others: point 32 of gridX is 2047 for channel 0 and 688 otherwise.
void BuiltInALS2Profiles(uint32_t channel, sALS2Profiles* out) {
  std::memset(out, 0, sizeof *out);
  out->threshold1 = 10000, out->threshold2 = 6000, out->sceneLimit = 1024, out->count = 63;
  out->listALength = 2, out->listA[0] = 1, out->listA[1] = 2;
  out->listBLength = 63;
  for (uint16_t k = 0; k < 63; ++k) out->listB[k] = k;
  out->W = 65, out->H = 49, out->thumbCount = 63;
  uint32_t const xEnd = channel == 0 ? 4095 : 1376, yEnd = channel == 0 ? 3023 : 968;
  for (uint32_t i = 0; i < 65; ++i) out->gridX[i] = static_cast<uint16_t>(i * xEnd / 64);
  for (uint32_t i = 0; i < 49; ++i) out->gridY[i] = static_cast<uint16_t>(i * yEnd / 48);
  // A radial fall-off (basis 0) and a horizontal tilt (basis 1), each
  // profile a different mix of them around a mean near 1.0.
  for (sALSDecomp* d : {&out->red, &out->blue}) {
    d->basisOffset = 0, d->basisScale = 8192, d->coefScale = 65535;
    for (uint32_t r = 0; r < 49; ++r)
      for (uint32_t c = 0; c < 65; ++c) {
        int const dx = static_cast<int>(c) - 32, dy = static_cast<int>(r) - 24;
        // Reaches 32768 at the corners, where dx * dx + dy * dy = 1600, and 0 at the centre.
        d->basis[0][r * 65 + c] = static_cast<uint16_t>((dx * dx + dy * dy) * 32768 / (32 * 32 + 24 * 24));
        d->basis[1][r * 65 + c] = static_cast<uint16_t>(c * 32768 / 64);
      }
    for (int k = 0; k < 63; ++k) {
      d->mean[k] = static_cast<uint16_t>(32768 + (k % 7) * 16);
      // Gains of a few per cent across the frame.
      d->coef[0][k] = static_cast<int16_t>((k - 31) * (d == &out->red ? 700 : -700));
      d->coef[1][k] = static_cast<int16_t>(((k % 9) - 4) * 2000);
    }
  }
  for (int k = 0; k < 63; ++k) {
    // Coordinates carry 27 fraction bits, which leaves room for values below 32 in 32 bits; the
    // largest here is 20.48. CandidateScore divides by the same 1 << 27.
    out->coordA[k] = static_cast<uint32_t>((14.28 + 0.1 * k) * (1 << 27) / 1) & 0xFFFFFFFFu;
    out->coordB[k] = static_cast<uint32_t>((18.15 - 0.1 * k) * (1 << 27) / 1) & 0xFFFFFFFFu;
  }
}

CAdaptiveLS2::CAdaptiveLS2() {
  profiles = new sALS2Profiles;
  thumbR = new uint16_t[kProfiles * kThumbCells]();
  thumbB = new uint16_t[kProfiles * kThumbCells]();
  invR = new float[kThumbCells]();
  invB = new float[kThumbCells]();
  BuiltInALS2Profiles(0, profiles);
  // -1 marks a history slot that has held no profile yet.
  for (int16_t& h : history) h = -1;
  for (uint32_t i = 0; i < lsc::kCells; ++i) targetR[i] = targetB[i] = 32768, inForceR[i] = inForceB[i] = kUnity2;
  trackingState = 3;
}

CAdaptiveLS2::~CAdaptiveLS2() {
  delete profiles;
  delete[] thumbR;
  delete[] thumbB;
  delete[] invR;
  delete[] invB;
}

// A refused record leaves the set in use untouched. Once one is accepted, SetCameraChannel no
// longer puts the built-in set back.
bool CAdaptiveLS2::ProfileSet(void const* record, uint64_t length) {
  if (char const* why = CheckALS2Profiles(record, length)) {
    CLogger::Print("ERR: CLSC2: profile record refused: %s\n", why);
    return false;
  }
  std::memcpy(profiles, static_cast<uint8_t const*>(record) + 16, sizeof *profiles);
  hostProfiles = true;
  nextPrepared = 0;  // the thumbnail maps of the new set are built again
  return true;
}

// The grid is capped to the capacity of the gain arrays. The steps are kept in units of two frame
// pixels, hence the factor 2 wherever grid positions are formed.
void CAdaptiveLS2::SetCameraChannel(uint32_t ch, uint32_t, uint32_t, uint32_t stepX, uint32_t stepY, uint32_t cols,
                                    uint32_t rows) {
  channel = ch;
  gridCols = std::min<uint32_t>(cols, lsc::kMaxCols), gridRows = std::min<uint32_t>(rows, lsc::kMaxRows);
  gridStepX = stepX, gridStepY = stepY;
  if (!hostProfiles) {
    BuiltInALS2Profiles(ch, profiles);
    nextPrepared = 0;
  }
}

// Gain i of profile k is its mean plus two basis maps, each weighted by a coefficient; an index
// out of range gives 1.0. For the built-in red profile 32 at cell 0, the mean is 32832, basis 0 is
// 32768 with coefficient 700 and basis 1 is 0, so the sum adds 87 and the gain is 32919.
uint16_t CAdaptiveLS2::ProfileGain(int plane, int k, uint32_t i) const {
  sALSDecomp const& d = plane ? profiles->blue : profiles->red;
  if (k < 0 || k >= kProfiles || i >= 3185) return 32768;
  // A host record's extreme words take the sum to about 2^65, past 64
  // bits: it is formed in 128, so such a gain clamps as its value does.
  using Wide = __int128;
  Wide const off = Wide{d.basisOffset} * 65536;
  Wide const sum = ((off + Wide{d.basis[0][i]} * d.basisScale) * d.coef[0][k] +
                    (off + Wide{d.basis[1][i]} * d.basisScale) * d.coef[1][k]) *
                       d.coefScale +
                   (Wide{1} << 46);
  return static_cast<uint16_t>(std::clamp<Wide>(d.mean[k] + (sum >> 47), 0, 65535));
}

bool CAdaptiveLS2::prepareThumbnailGainMaps(uint32_t srcW, uint32_t srcH, uint32_t cellW, uint32_t cellH,
                                            uint32_t shiftX, uint32_t shiftY, uint32_t scaleX, uint32_t scaleY) {
  uint32_t const g[8] = {srcW, srcH, cellW, cellH, shiftX, shiftY, scaleX, scaleY};
  // A negative nextPrepared means the maps are built. Both conditions are needed, as a new profile
  // set can arrive with the geometry unchanged.
  if (std::equal(g, g + 8, lastGeometry) && nextPrepared < 0) return true;
  if (!cellW || !cellH || shiftX > 31 || shiftY > 31) return false;
  uint32_t const sx = scaleX >> shiftX, sy = scaleY >> shiftY;
  // A scale shifted down to 0 would divide by zero below; 65536 is let through because it bypasses
  // the division.
  if ((scaleX != 65536 && !sx) || (scaleY != 65536 && !sy)) return false;
  thumbCols = std::min<uint32_t>(srcW / cellW, 32), thumbRows = std::min<uint32_t>(srcH / cellH, 24);
  if (!thumbCols || !thumbRows) return false;
  // The cell size is taken back to source pixels: 32 pixels at a scale of 32768 with no shift span
  // 64.
  thumbStepX = scaleX == 65536 ? static_cast<float>(cellW) : static_cast<float>(uint64_t{cellW} * 65536 / sx);
  thumbStepY = scaleY == 65536 ? static_cast<float>(cellH) : static_cast<float>(uint64_t{cellH} * 65536 / sy);
  std::copy(g, g + 8, lastGeometry);
  int const last = std::min<int>(profiles->thumbCount, kProfiles);
  uint32_t const W = profiles->W;
  uint16_t grid[3185];
  // After a change of geometry nextPrepared may still be -1, and the maximum restarts the work at
  // profile 0.
  for (int k = std::max(nextPrepared, 0); k < last; ++k)
    for (int plane = 0; plane < 2; ++plane) {
      for (uint32_t i = 0; i < uint32_t{profiles->W} * profiles->H; ++i) grid[i] = ProfileGain(plane, k, i);
      uint16_t* map = (plane ? thumbB : thumbR) + k * kThumbCells;
      for (uint32_t r = 0; r < thumbRows; ++r) {
        sInterp const y = Locate(profiles->gridY, profiles->H, thumbStepY / 2 + static_cast<float>(r) * thumbStepY);
        for (uint32_t c = 0; c < thumbCols; ++c) {
          sInterp const x = Locate(profiles->gridX, W, thumbStepX / 2 + static_cast<float>(c) * thumbStepX);
          // Rows are packed at thumbCols, not at the 32-column limit, which lets CandidateScore
          // walk ratios, flags and gains with one index. Samples are taken at cell centres.
          map[r * thumbCols + c] = Interp16(grid, W, x, y);
        }
      }
    }
  nextPrepared = -1;
  return true;
}

// Resamples the gains in force, not their reciprocals, at the thumbnail cell centres. It relies on
// the cell counts and steps left by prepareThumbnailGainMaps.
void CAdaptiveLS2::getInvThumbMap() {
  if (gridCols < 1 || gridRows < 1) return;
  uint32_t xs[lsc::kMaxCols], ys[lsc::kMaxRows];
  for (uint32_t i = 0; i < gridCols; ++i) xs[i] = i * 2 * gridStepX;
  for (uint32_t i = 0; i < gridRows; ++i) ys[i] = i * 2 * gridStepY;
  for (uint32_t r = 0; r < thumbRows; ++r) {
    sInterp const y = Locate(ys, gridRows, thumbStepY / 2 + static_cast<float>(r) * thumbStepY);
    for (uint32_t c = 0; c < thumbCols; ++c) {
      sInterp const x = Locate(xs, gridCols, thumbStepX / 2 + static_cast<float>(c) * thumbStepX);
      // A grid with a single row or column has no interval to interpolate in, so its first gain
      // serves all cells.
      if (gridCols < 2 || gridRows < 2) {
        invR[r * thumbCols + c] = inForceR[0], invB[r * thumbCols + c] = inForceB[0];
        continue;
      }
      invR[r * thumbCols + c] = InterpF(inForceR, gridCols, x, y);
      invB[r * thumbCols + c] = InterpF(inForceB, gridCols, x, y);
    }
  }
}

// Targets and gains in force are reset together; otherwise the next frames would drift back to the
// old target.
void CAdaptiveLS2::ResetGains() {
  for (uint32_t i = 0; i < lsc::kCells; ++i) targetR[i] = targetB[i] = 32768, inForceR[i] = inForceB[i] = kUnity2;
}

// Changes only the targets. The gains in force follow gradually in ApplyALS2, unless fast or raw
// mode applies the targets directly.
void CAdaptiveLS2::ComputeTargets(int k) {
  if (k < 0 || k >= profiles->count || gridCols < 1 || gridRows < 1) return;
  uint32_t const W = profiles->W;
  uint16_t grid[3185];
  for (int plane = 0; plane < 2; ++plane) {
    for (uint32_t i = 0; i < uint32_t{profiles->W} * profiles->H; ++i) grid[i] = ProfileGain(plane, k, i);
    uint16_t* t = plane ? targetB : targetR;
    for (uint32_t r = 0; r < gridRows; ++r) {
      sInterp const y = Locate(profiles->gridY, profiles->H, static_cast<float>(r * 2 * gridStepY));
      for (uint32_t c = 0; c < gridCols; ++c) {
        sInterp const x = Locate(profiles->gridX, W, static_cast<float>(c * 2 * gridStepX));
        t[r * gridCols + c] = Interp16(grid, W, x, y);
      }
    }
  }
}

// Lower is better, but 0 means no score and Determine passes over it. The score is the variance of
// ratio times gain, red plus blue: ratios 1.0 and 0.8 under gains 32768 and 40960 both come to
// 1.0, a variance of about 0, against 0.02 with unity gains.
double CAdaptiveLS2::CandidateScore(int k, float const* redRatio, float const* blueRatio, uint8_t const* redFlag,
                                    uint8_t const* blueFlag) const {
  bool const unknown = (sceneA == 0 && sceneB == 0) || (sceneA == 15.5f && sceneB == 15.5f);
  float const ka = static_cast<float>(profiles->coordA[k]) / static_cast<float>(1 << 27);
  float const kb = static_cast<float>(profiles->coordB[k]) / static_cast<float>(1 << 27);
  float const d2 = unknown ? 0 : (sceneA - ka) * (sceneA - ka) + (sceneB - kb) * (sceneB - kb);
  // Outside list mode 1 a profile must lie within 4 of the scene colour. Scene (16, 16) keeps
  // built-in profile 0 at (14.28, 18.15), squared distance 7.6, and drops profile 62 at (20.48,
  // 11.95), 36.5. An unknown scene has distance 0 and drops none.
  if (listMode != 1 && !(d2 < 16.0f)) return 0;
  if (!redRatio || !blueRatio || !redFlag || !blueFlag) return 0;
  auto variance = [&](float const* ratio, uint8_t const* flag, uint16_t const* gain) {
    double sum = 0, sq = 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < thumbCols * thumbRows; ++i) {
      if (!flag[i]) continue;
      double const v = double{ratio[i]} * gain[i] / 32768.0;
      sum += v, sq += v * v, ++n;
    }
    if (n < 2) return 0.0;
    double const mean = sum / n;
    // The maximum removes a tiny negative result that rounding can leave when the values are
    // nearly equal.
    return std::max(0.0, (sq - n * mean * mean) / (n - 1));
  };
  return variance(redRatio, redFlag, thumbR + k * kThumbCells) + variance(blueRatio, blueFlag, thumbB + k * kThumbCells);
}

// Returns -1 until a search is complete, then the chosen profile. After the first search a new one
// needs trackingState 1, which ConsistentThumbnail sets.
int CAdaptiveLS2::Determine(float const* redRatio, float const* blueRatio, uint8_t const* redFlag,
                            uint8_t const* blueFlag) {
  uint16_t all[kProfiles];
  uint16_t const* list = all;
  uint32_t n = profiles->count;
  if (listMode == 1) {
    list = profiles->listA, n = profiles->listALength;
  } else if (listMode == 2) {
    list = profiles->listB, n = profiles->listBLength;
  } else {
    for (uint16_t k = 0; k < kProfiles; ++k) all[k] = k;
  }
  n = std::min<uint32_t>(n, kProfiles);
  bool const first = !determined;
  if (trackingState != 1 && !first) return -1;
  if (n == 0) return -1;
  if (nextCandidate == 0)
    for (double& s : scores) s = 0;
  // The first search and fast mode score the whole list in one call; otherwise three profiles per
  // call, so 63 take 21 calls, with nextCandidate holding the place.
  uint32_t const per = fastMode || first ? n : 3;
  for (uint32_t done = 0; done < per && static_cast<uint32_t>(nextCandidate) < n; ++done, ++nextCandidate) {
    uint16_t const k = list[nextCandidate];
    if (k < kProfiles) scores[k] = CandidateScore(k, redRatio, blueRatio, redFlag, blueFlag);
  }
  if (static_cast<uint32_t>(nextCandidate) < n) return -1;
  trackingState = 2;
  nextCandidate = 0;
  int chosen = -1;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t const k = list[i];
    // The strict comparison gives a tie to the earlier list entry. If no profile has a positive
    // score, the current one is kept.
    if (k < kProfiles && scores[k] > 0 && (chosen < 0 || scores[k] < scores[chosen])) chosen = k;
  }
  if (chosen < 0) chosen = currentProfile;
  trackingState = 3;
  determined = true;
  return chosen;
}

// Multiplies planes 2 and 3 in place, so applying it twice to the same profile compounds the
// gains.
void CAdaptiveLS2::ApplyGains(sLensShadingProfile* p, bool useTargets, bool normalised, bool expand) {
  if (!p || gridCols < 1) return;
  uint32_t const rows = std::min<uint32_t>(p->rows, gridRows), cols = std::min<uint32_t>(p->cols, lsc::kMaxCols);
  uint32_t const adapted = half ? cols / 2 : cols;
  uint32_t const gainCols = expand ? gridCols / 2 + 1 : gridCols;
  auto gain = [&](int plane, uint32_t r, uint32_t c) -> float {
    auto at = [&](uint32_t col) {
      uint32_t const i = r * gridCols + std::min(col, gridCols - 1);
      return useTargets ? static_cast<float>((plane ? targetB : targetR)[i]) : (plane ? inForceB : inForceR)[i];
    };
    if (!expand) return at(c);
    uint32_t const m = c / 2;
    if (c % 2 == 0) return at(m);
    // With expand, the profile has two columns per gain column: column 4 takes gain 2, and column
    // 5 the mean of gains 2 and 3.
    return (at(m) + at(std::min(m + 1, gainCols - 1))) / 2;
  };
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < adapted; ++c)
      for (int plane = 0; plane < 2; ++plane) {
        uint16_t& v = p->plane[2 + plane][r * p->cols + c];
        float const g = gain(plane, r, c);
        uint32_t w = static_cast<uint32_t>(std::clamp(std::round(static_cast<float>(v) * g / kUnity2), 0.0f, 65535.0f));
        // Plain planes may not fall below 1.0 and normalised ones may not rise above it: 10000
        // under a gain of 0.75 gives 7500, kept when normalised and raised to 8192 otherwise.
        if (!normalised) w = std::max<uint32_t>(w, lsc::kUnity);
        if (normalised) w = std::min<uint32_t>(w, lsc::kUnity);
        v = static_cast<uint16_t>(w);
      }
}

void CAdaptiveLS2::ApplyALS2(uint32_t a, uint32_t b, int index, sLensShadingProfile* adjusted, float const* redRatio,
                             float const* blueRatio, uint8_t const* redFlag, uint8_t const* blueFlag, bool raw,
                             bool normalised) {
  if (!enabled || !adjusted) return;
  // Raw mode applies the given profile at once, even while suspended, and leaves the search and
  // the gains in force alone.
  if (raw) {
    if (index < 0 || index >= profiles->count) return;
    ComputeTargets(index);
    ApplyGains(adjusted, true, normalised, false);
    return;
  }
  if (suspended) return;
  float const a1 = std::clamp(static_cast<float>(a) / 4096.0f, 0.0f, 64.0f);
  float const b1 = std::clamp(static_cast<float>(b) / 4096.0f, 0.0f, 64.0f);
  if (startState == 1) {
    ResetGains();
    sceneA = a1, sceneB = b1;
    startState = 2;
  } else {
    if ((sceneA == 0 && sceneB == 0) || (sceneA == 15.5f && sceneB == 15.5f)) {
      sceneA = a1, sceneB = b1;
    } else {
      // The scene colour moves an eighth of the way per frame; an unknown one is replaced outright
      // above, as there is nothing to smooth from.
      sceneA += (a1 - sceneA) * 32.0f / 256.0f;
      sceneB += (b1 - sceneB) * 32.0f / 256.0f;
    }
    if (startState == 0) {
      // k is 1/32: a gain of 32768 with target 35968 moves by 100 to 32868. State 2 skips this
      // step until a consistent thumbnail has let the first search run.
      float const k = 1.0f - 248.0f / 256.0f;
      for (uint32_t i = 0; i < gridRows * gridCols; ++i) {
        inForceR[i] += (static_cast<float>(targetR[i]) - inForceR[i]) * k;
        inForceB[i] += (static_cast<float>(targetB[i]) - inForceB[i]) * k;
      }
      ++frameCounter;
    }
  }
  // Before the first consistent thumbnail the adjusted profile is returned unchanged.
  if (!consistentSeen) return;
  if (startState == 2) chosenA = sceneA, chosenB = sceneB;
  int const k = Determine(redRatio, blueRatio, redFlag, blueFlag);
  startState = 0;
  if (trackingState == 3) chosenA = sceneA, chosenB = sceneB;
  if (k >= 0) {
    uint32_t const x = consistentMeta.sceneValue, y = consistentMeta.gain[2];
    // Between the two thresholds the list mode stays as it was unless the gain exceeds sceneLimit,
    // which prevents flicker. With the built-in 10000 and 6000, mode 1 entered at 10500 holds at
    // 8000 and ends at 5900. The mode changes only after a finished search, so a list never
    // changes partway through one.
    if (x >= profiles->threshold1)
      listMode = 1;
    else if (y > profiles->sceneLimit)
      listMode = 2;
    else if (x < profiles->threshold2)
      listMode = 0;
    if (k != currentProfile) {
      // Shifts from the oldest slot down, so no entry is overwritten before it is copied; slot 0
      // is the newest.
      for (int i = 15; i > 0; --i) history[i] = history[i - 1], historyFrame[i] = historyFrame[i - 1];
      history[0] = static_cast<int16_t>(k), historyFrame[0] = frameCounter;
      currentProfile = k;
      ComputeTargets(k);
    }
  }
  ApplyGains(adjusted, fastMode, normalised, false);
}

// Applies the existing gains to the base profile without advancing the scene, the search or the
// fade. startState is left at 1 for ApplyALS2 to act on.
void CAdaptiveLS2::ApplyALS2BaseProfile(int index, sLensShadingProfile* base, bool raw, bool normalised, bool expand) {
  if (!enabled || !base || (suspended && !raw)) return;
  if (startState == 1) ResetGains();
  if (raw && index >= 0 && index < profiles->count) ComputeTargets(index);
  ApplyGains(base, raw || fastMode, normalised, expand);
}

void CAdaptiveLS2::ConsistentThumbnail(sLSCFrameMeta const* meta) { CAdaptiveLS::ConsistentThumbnail(meta); }

void CAdaptiveLS2::getALS2state(sALS2state* out) {
  if (!out) return;
  // Reading the state also stamps the newest entry with the current frame, so offsets span from
  // the oldest slot to now: frame 140 against an oldest stamp of 20 gives 120. Empty slots come
  // out as 65535.
  historyFrame[0] = frameCounter;
  for (int i = 0; i < 16; ++i) out->profile[i] = static_cast<uint16_t>(history[i]);
  for (int i = 0; i < 15; ++i) out->offset[i] = static_cast<int16_t>(historyFrame[i] - historyFrame[15]);
  out->offset[15] = 0;
  out->method = method;
}
