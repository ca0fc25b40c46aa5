/*
 * Corrects one colour plane of a lens shading profile for the colour temperature of the light. A
 * crop's grid gives each cell a distance from the image centre, and four polynomials of that
 * distance scale the plane into four reference tables. UpdateT moves the caller's temperature
 * towards its target and tells whether a new blend is due; UpdateALS then blends two of the tables
 * back into the plane. SetParamsFullImage has to come before SetParamsCroppedImage, which measures
 * from the centre it sets.
 */
#include "camera/adaptive_ls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "yomble/logger.h"

namespace {
int64_t const kDefaultPoly[4][4] = {
    {930359, -13792700416LL, 4221446876930LL, 0},
    {0, 0, 0, 0},
    {-28745728, 22309400049LL, -4466321063936LL, 0},
    {-32765952, 30741199239LL, -6537030342656LL, 0},
};

// The integer square root rounded to the nearest.
uint32_t RoundedSqrt(uint64_t v) {
  uint64_t r = 0, bit = 1ull << 62;
  while (bit > v) bit >>= 2;
  uint64_t x = v;
  while (bit) {
    if (x >= r + bit) {
      x -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  // r is the root rounded down, and v above r * (r + 1) lies past (r + 0.5) squared: 6 stays at 2,
  // 7 rounds up to 3.
  return static_cast<uint32_t>(v > r * (r + 1) ? r + 1 : r);
}
}  // namespace

CAdaptiveLS::CAdaptiveLS() { std::memcpy(poly, kDefaultPoly, sizeof poly); }
CAdaptiveLS::~CAdaptiveLS() = default;

void CAdaptiveLS::SetEnable(bool on, uint32_t m) {
  if (on && !enabled) updatePending = true;
  enabled = on;
  method = m;
  if (!on) {
    cctSeen = false;
    currentCCT = kDefaultCCT;
  }
}

void CAdaptiveLS::SetParamsFullImage(uint32_t width, uint32_t height) { halfW = width / 2, halfH = height / 2; }

// The distance map has to be built before the tables, which read it. Clearing cctSeen lets UpdateT
// report an update even if the temperature already equals its target.
void CAdaptiveLS::SetParamsCroppedImage(sLSParamsCropped const*, sLensShadingProfile const* p) {
  if (!p) return;
  gOriginX = p->originX, gOriginY = p->originY;
  gRows = std::min<uint32_t>(p->rows, lsc::kMaxRows), gCols = std::min<uint32_t>(p->cols, lsc::kMaxCols);
  gStepX = p->stepX, gStepY = p->stepY;
  GenerateDistanceMap();
  GenerateReferenceALSCTables(p);
  cctSeen = false;
  currentCCT = kDefaultCCT;
}

bool CAdaptiveLS::SetCCTTableForALS(uint32_t count, uint32_t const* ccts) {
  if (count > kTables || (count && !ccts)) return false;
  for (uint32_t i = 0; i < count; ++i) refCCT[i] = ccts[i];
  return true;
}

// coeffCount is shared by all tables, so the last call sets it for each of them. Terms past count
// keep their old values and still enter the polynomial.
bool CAdaptiveLS::SetALSPolynomialTable(uint32_t index, uint32_t count, uint32_t cct, int64_t const* coeffs) {
  if (index >= kTables || count > 4 || (count && !coeffs)) return false;
  coeffCount = static_cast<uint8_t>(count);
  refCCT[index] = cct;
  for (uint32_t i = 0; i < count; ++i) poly[index][i] = coeffs[i];
  return true;
}

bool CAdaptiveLS::GetALSPolynomialTable(uint32_t index, uint8_t* count, uint32_t* cct, int64_t* coeffs) const {
  if (index >= kTables) return false;
  if (count) *count = coeffCount;
  if (cct) *cct = refCCT[index];
  if (coeffs) std::memcpy(coeffs, poly[index], sizeof(int64_t) * std::min<uint32_t>(coeffCount, 4));
  return true;
}

// Holds a / b in 255ths: 1 of 4 becomes 63 / 255. A zero b gives step 0, which keeps the filtered
// temperature where it is.
void CAdaptiveLS::SetCCTConvSpeed(uint32_t a, uint32_t b) {
  stepNum = b ? static_cast<uint32_t>(uint64_t{a} * 255 / b) : 0;
  stepDen = 255;
}

void CAdaptiveLS::EnableHalfALSC(bool on) {
  half = on;
  updatePending = true;
}

void CAdaptiveLS::SuspendALSUpdates(bool on) {
  if (suspended && !on) updatePending = true;
  suspended = on;
}

void CAdaptiveLS::ALSFastmodeEnable(bool on) {
  CLogger::Print("CAdaptiveLS::%s(%d) line %d: setting fastModeEn = %d \n", "ALSFastmodeEnable", on ? 1 : 0, 843,
                 on ? 1 : 0);
  fastMode = on;
}

// State 3 is a finished profile search; going back to 1 lets CAdaptiveLS2::Determine start
// another. A search already under way is not disturbed.
void CAdaptiveLS::ConsistentThumbnail(sLSCFrameMeta const* meta) {
  consistentSeen = true;
  if (meta) consistentMeta = *meta;
  if (trackingState == 3) trackingState = 1;
}

void CAdaptiveLS::GenerateDistanceMap() {
  // halfW is already halved, so the centre lies at a quarter of the full size: width 4032 gives cx
  // = 1008.
  int64_t const cy = halfH / 2, cx = halfW / 2;
  for (uint32_t r = 0; r < gRows; ++r)
    for (uint32_t c = 0; c < gCols; ++c) {
      int64_t const dy = std::llabs(int64_t{gOriginY} + int64_t{gStepY} * r - cy);
      int64_t const dx = std::llabs(int64_t{gOriginX} + int64_t{gStepX} * c - cx);
      distance[r][c] = static_cast<int32_t>(RoundedSqrt(static_cast<uint64_t>(dx * dx + dy * dy)));
    }
}

void CAdaptiveLS::GenerateReferenceALSCTables(sLensShadingProfile const* p) {
  for (uint32_t r = 0; r < gRows; ++r)
    for (uint32_t c = 0; c < gCols; ++c) {
      uint64_t const d = static_cast<uint64_t>(distance[r][c]);
      uint32_t const v = p->plane[2][r * p->cols + c];
      for (int k = 0; k < kTables; ++k) {
        // The polynomial in 64 bits (wrapping as the hardware's arithmetic),
        // 4096 = 1.0 after the shift.
        uint64_t const sum = static_cast<uint64_t>(poly[k][0]) * d * d * d * d +
                             static_cast<uint64_t>(poly[k][1]) * d * d * d + static_cast<uint64_t>(poly[k][2]) * d * d +
                             static_cast<uint64_t>(poly[k][3]) * d + (1ull << 59);
        // With zero coefficients the sum is 2^59 and the factor 4096, so the table equals the
        // plane, as table 1 does by default.
        uint32_t const factor = static_cast<uint32_t>(sum >> 47);
        tables[k][r][c] = static_cast<uint16_t>((factor * v) >> 12);
      }
    }
}

bool CAdaptiveLS::UpdateT(sLsConfigMeta const* meta, uint32_t* cct) {
  if (!meta || !cct) return false;
  uint32_t target = kDefaultCCT;
  if (givenEnable) {
    target = givenCCT;
    if (limitLow && limitHigh) {
      int64_t lo = limitLow, hi = limitHigh;
      int64_t const L = meta->lightLevel;
      // Above 20000 both limits slide linearly to 4000, reached at 65535. At 29107, a fifth of the
      // way, limits 3000 and 6000 become 3200 and 5600.
      if (L > 20000) {
        lo = ((65535 - L) * lo + (L - 20000) * 4000) / (65535 - 20000);
        hi = ((65535 - L) * hi + (L - 20000) * 4000) / (65535 - 20000);
      }
      target = static_cast<uint32_t>(std::clamp<int64_t>(target, std::min(lo, hi), std::max(lo, hi)));
    }
  }
  uint32_t const cur = *cct;
  auto filtered = [&] {
    return cctFilter == 1 ? static_cast<uint32_t>((stepNum * target + (stepDen - stepNum) * cur) / stepDen) : target;
  };
  bool update = false;
  uint32_t next = cur;
  // A pending update is tested first, so it goes through even while suspended or with the gate
  // closed.
  if (updatePending) {
    updatePending = false;
    next = filtered(), update = true;
  } else if (suspended || meta->adaptiveGate != 1) {
    return false;
  } else {
    uint32_t const d = cur > target ? cur - target : target - cur;
    // Only a large difference is filtered; a small one is closed in one jump, so rounding in the
    // filter cannot stall short of the target.
    if (d > deltaThreshold) {
      next = filtered(), update = true;
    } else if (d > 0) {
      next = target, update = true;
    } else if (!cctSeen) {
      update = true;
    }
  }
  *cct = next;
  cctSeen = meta->adaptiveGate != 0;
  return update;
}

// Plane 2 is both the source of the tables and the place of the result, so p must hold uncorrected
// gains on each call or the correction compounds.
void CAdaptiveLS::UpdateALS(uint32_t cct, sLensShadingProfile* p) {
  if (!enabled || !p) return;
  currentCCT = cct;
  GenerateReferenceALSCTables(p);
  int lo = 1, hi = 2;
  if (opMode == 0) {
    lo = 0, hi = 3;
    for (int k = 0; k + 1 < kTables; ++k)
      if (cct >= refCCT[k] && cct <= refCCT[k + 1]) {
        lo = k, hi = k + 1;
        break;
      }
  } else if (opMode == 1) {
    lo = 0, hi = 3;
  }
  uint32_t const rows = std::min<uint32_t>(gRows, p->rows), cols = std::min<uint32_t>(gCols, p->cols);
  uint32_t const adapted = half ? cols / 2 : cols;
  uint64_t const dl = cct > refCCT[lo] ? cct - refCCT[lo] : refCCT[lo] - cct;
  uint64_t const dh = cct > refCCT[hi] ? cct - refCCT[hi] : refCCT[hi] - cct;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) {
      uint16_t v;
      // In half mode the right half takes table 1 instead of the blend.
      if (c >= adapted) {
        v = tables[1][r][c];
      } else if (cct <= refCCT[lo]) {
        v = tables[lo][r][c];
      } else if (cct >= refCCT[hi]) {
        v = tables[hi][r][c];
      } else {
        // Each table is weighted by the distance to the other's temperature: 3500 between 3000 and
        // 5000 takes a quarter of hi and three quarters of lo.
        uint64_t const den = dl + dh;
        v = den ? static_cast<uint16_t>((uint64_t{tables[hi][r][c]} * dl + uint64_t{tables[lo][r][c]} * dh) / den)
                : tables[lo][r][c];
      }
      p->plane[2][r * p->cols + c] = v;
    }
}

void CAdaptiveLS::getALS2state(sALS2state* out) {
  if (!out) return;
  *out = sALS2state{};
  out->method = method;
}
