#include "camera/sensor_tuning_param.h"

#include <cmath>
#include <initializer_list>

#include "bsp/heap.h"

namespace {

int32_t Interpolate(uint32_t count, uint16_t const* x, int16_t const* y, int64_t g) {
  if (count < 2 || !x || !y) return 0;
  if (g <= x[0]) return y[0];
  if (g >= x[count - 1]) return y[count - 1];
  uint32_t k = 1;
  while (k < count && x[k] < g) ++k;
  int64_t const span = int64_t{x[k]} - x[k - 1];
  if (span <= 0) return y[k];
  return static_cast<int32_t>((int64_t{y[k - 1]} * (x[k] - g) + int64_t{y[k]} * (g - x[k - 1])) / span);
}

}  // namespace

CSensorTuningParam* CSensorTuningParam::Create(char const*, CObject*) { return new CSensorTuningParam(); }

CSensorTuningParam::~CSensorTuningParam() { FreeCurve(); }

void CSensorTuningParam::FreeCurve() {
  _yombleFree(blcX);
  _yombleFree(blcY);
  blcX = nullptr;
  blcY = nullptr;
}

void CSensorTuningParam::DPCSettings(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint32_t e, uint8_t* mode) {
  if (!mode) return;
  bool const small = a <= 1535 && b <= 256 && uint64_t{b} * a * c <= 0x2000FFFFull;
  *mode = small && e <= 66667 && d >= 5 ? 1 : 2;
}

void CSensorTuningParam::DefaultNFCurve(uint16_t* curve) {
  if (!curve) return;
  static constexpr uint16_t kFalling[] = {1792, 1536, 1280, 1024, 768, 512, 256};
  for (unsigned i = 0; i < kNFCurve; ++i) curve[i] = i <= 8 ? 2048 : i <= 15 ? kFalling[i - 9] : 0;
}

void CSensorTuningParam::NFSetting(uint32_t, uint16_t, bool enable, bool, bool strong, uint16_t level,
                                   sCLRProcNFConfig* cfg, uint8_t*, uint16_t* curve) {
  if (cfg) *cfg = sCLRProcNFConfig{0, 1, 716, {716, 716, 614, 512}, 1024, 0, static_cast<uint8_t>(strong)};
  if (strong) {
    if (cfg) {
      cfg->gain = 1024;
      cfg->level[0] = 1536;
      cfg->level[1] = cfg->level[2] = cfg->level[3] = 512;
    }
    DefaultNFCurve(curve);
    return;
  }
  if (!enable) {
    DefaultNFCurve(curve);
    return;
  }
  uint32_t const l = level < 512 ? level : 512;
  if (cfg) {
    cfg->gain = static_cast<uint16_t>(uint32_t{cfg->gain} * l / 256);
    cfg->level[0] = cfg->level[0] * l / 256;
    cfg->level[1] = cfg->level[1] * l / 256;
    int64_t const one = ((int64_t{level} - 256) * 171 + 32768) >> 16;
    cfg->one = static_cast<uint8_t>(one < 0 ? 0 : one > 2 ? 2 : one);
  }
  if (!curve) return;
  int64_t c = (int64_t{level} - 256) * 1092;
  c = c < 0 ? 0 : c > 838861 ? 838861 : c;
  int64_t const px[] = {0, 32, 48, 64}, py[] = {838861, c, 0, 0};
  for (unsigned i = 0; i < kNFCurve; ++i) {
    unsigned s = 0;
    while (s < 2 && int64_t{i} > px[s + 1]) ++s;
    int64_t const v = py[s] + (py[s + 1] - py[s]) * (int64_t{i} - px[s]) / (px[s + 1] - px[s]);
    int64_t const r = (v + 128) >> 8;
    curve[i] = static_cast<uint16_t>(r > 65535 ? 65535 : r < 0 ? 0 : r);
  }
}

void CSensorTuningParam::NFSettingH10(bool strong, sCLRProcNFConfigH10* cfg) {
  if (!cfg) return;
  *cfg = strong ? sCLRProcNFConfigH10{{1536, 512, 512, 512, 512, 512}, 1024}
                : sCLRProcNFConfigH10{{717, 717, 614, 614, 512, 512}, 717};
}

void CSensorTuningParam::CTFScaleFactorGet(bool, uint16_t g, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d) {
  uint32_t const v = g < 384 ? g : 384;
  if (a) *a = static_cast<uint8_t>(v / 8);
  if (c) *c = static_cast<uint8_t>(v / 8);
  if (b) *b = static_cast<uint8_t>(3 * v / 32);
  if (d) *d = static_cast<uint8_t>(3 * v / 32);
}

void CSensorTuningParam::PropertyWrite(uint32_t id, uint32_t value) {
  switch (id) {
    case kPropertyOverride:
      blcOverride = value != 0 && blcCount != 0;
      return;
    case kPropertyCount:
      if (blcOverride) return;
      blcCursor = 0;
      // The count is a 16-bit field: a larger one is refused, the curve
      // left as it was.
      if (value > 0xFFFF) return;
      if (value == 0) {
        blcCount = 0;
        return;
      }
      if (value > blcCount) {
        FreeCurve();
        blcX = static_cast<uint16_t*>(_yombleCalloc(value, sizeof(uint16_t)));
        blcY = static_cast<int16_t*>(_yombleCalloc(value, sizeof(int16_t)));
      }
      blcCount = blcX && blcY ? static_cast<uint16_t>(value) : 0;
      return;
    case kPropertyValues:
      if (blcOverride || !blcX || !blcY || blcCursor >= 2u * blcCount) return;
      if (blcCursor % 2 == 0) blcX[blcCursor / 2] = static_cast<uint16_t>(value);
      else blcY[blcCursor / 2] = static_cast<int16_t>(value);
      ++blcCursor;
      return;
    default:
      return;
  }
}

void CSensorTuningParam::PropertyRead(uint32_t id, uint32_t* value) {
  if (!value) return;
  switch (id) {
    case kPropertyOverride:
      *value = blcOverride;
      return;
    case kPropertyCount:
      *value = blcCount;
      blcCursor = 0;
      return;
    case kPropertyValues:
      if (!blcX || !blcY || blcCursor >= 2u * blcCount) return;
      *value = blcCursor % 2 == 0 ? uint32_t{blcX[blcCursor / 2]}
                                  : static_cast<uint32_t>(static_cast<int32_t>(blcY[blcCursor / 2]));
      ++blcCursor;
      return;
    default:
      return;
  }
}

int32_t CSensorTuningParam::BLCOffsetAdjustmentGet(uint32_t gainRatio, sBLCTuningCurvePoint const* curve) const {
  if (blcOverride && blcCount) return Interpolate(blcCount, blcX, blcY, gainRatio);
  if (!curve) return 0;
  return Interpolate(curve->count < 3 ? curve->count : 3, curve->x, curve->y, gainRatio);
}

void CSensorTuningParam::CropOptionGet(uint16_t, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e,
                                       uint16_t* f) {
  if (a) *a = false;
  if (b) *b = false;
  for (uint16_t* p : {c, d, e, f})
    if (p) *p = 0;
}

int CSensorTuningParam::SetAfStatsConfigBayer2YCoeff(int16_t const* r, int16_t const* g, int16_t const* b) {
  if (!r || !g || !b) return -1;
  afStatsConfig.afLumaWeights[0] = *r;
  afStatsConfig.afLumaWeights[1] = *g;
  afStatsConfig.afLumaWeights[2] = *b;
  return 0;
}

namespace {

constexpr uint32_t kAfRangeTop = 20480;
constexpr int16_t kYbpA[6][8] = {{1241, 1091, 687, 155, -350, -693, -807, -705},
                                 {1925, 1361, 125, -858, -1032, -590, -95, 126},
                                 {2089, 1277, -316, -1200, -909, -195, 164, 134},
                                 {2308, 1073, -948, -1367, -414, 262, 211, 29},
                                 {2125, 492, -1523, -898, 513, 549, -30, -165},
                                 {2756, -541, -1789, 765, 437, -241, -22, 13}};
constexpr int16_t kYbpB[6][8] = {{1925, 1361, 125, -858, -1032, -590, -95, 126},
                                 {2089, 1277, -316, -1200, -909, -195, 164, 134},
                                 {2308, 1073, -948, -1367, -414, 262, 211, 29},
                                 {2125, 492, -1523, -898, 513, 549, -30, -165},
                                 {2756, -541, -1789, 765, 437, -241, -22, 13},
                                 {1965, -1366, 71, 914, -1030, 539, -51, -114}};
constexpr int16_t kIirH[7][6] = {{1474, 0, -1474, 12216, -5245, 0}, {422, 0, -422, 11409, -7348, 0},
                                 {570, 0, -570, 9778, -7052, 0},    {782, 0, -782, 7330, -6628, 0},
                                 {1156, 0, -1156, 3478, -5881, 0},  {1927, 0, -1927, -2796, -4337, 0},
                                 {1899, 0, -1899, -9490, -4394, 0}};

}  // namespace

sAfStatsConfig AfStatsConfigDefault() {
  sAfStatsConfig c{};
  c.afSumFlags = 0x0000000Fu | 0x00000700u | 0x80000000u;
  c.afThdModeFlags = 0x3F;
  c.afFilterEnables = 0xFFF0;
  c.afIIRBoundary = 1;
  c.afYBPConfig = 0x10001;
  c.afLumaWeights[0] = 3483, c.afLumaWeights[1] = 11718, c.afLumaWeights[2] = 1183;
  c.afClipHorz = c.afClipCamY = c.afClipBayerY = 65436;
  for (unsigned i = 2; i < sAfStatsConfig::kLutEntries; ++i)
    c.afLut[i] = static_cast<uint32_t>(std::lround(255.0 * std::sqrt((i - 2) / 254.0)));
  c.horz.hi = kAfRangeTop;
  int16_t const horz[4] = {-719, -1847, 766, 3596};
  for (unsigned k = 0; k < 4; ++k) c.horz.coef[k] = horz[k];
  c.horz.thd = 1;
  c.twoD.hi = kAfRangeTop;
  int16_t const k0[9] = {-4566, 0, 4566, -16384, 0, 16384, -4566, 0, 4566};
  for (unsigned k = 0; k < 9; ++k) {
    c.twoD.k0[k] = k0[k];
    c.twoD.k1[k] = k0[(k % 3) * 3 + k / 3];  // the transpose
  }
  c.twoD.thdBayerY = 2;
  for (unsigned b = 0; b < sAfStatsConfig::kBands; ++b) {
    unsigned const row = b < 5 ? b : 5;  // bands 5-7 share their taps
    for (sAfStatsBand* band : {&c.ybpA[b], &c.ybpB[b]}) {
      band->hi = kAfRangeTop;
      band->v[0] = 1, band->v[1] = 2, band->v[2] = 1;
      band->thd = 1;
    }
    for (unsigned k = 0; k < 8; ++k) c.ybpA[b].h[k] = kYbpA[row][k], c.ybpB[b].h[k] = kYbpB[row][k];
    if (b >= 5) c.ybpB[b].thd = 2;
    int16_t const* h = kIirH[b < 6 ? b : 6];
    // The vertical band holds the horizontal one's coefficients in the
    // order c0, c3, c1, c4, c2, c5.
    int16_t const v[6] = {h[0], h[3], h[1], h[4], h[2], h[5]};
    for (sAfStatsIIRBand* band : {&c.iirH[b], &c.iirV[b]}) {
      band->hi = kAfRangeTop;
      band->thd = b == 0 ? 11 : 1;
    }
    for (unsigned k = 0; k < 6; ++k) c.iirH[b].coef[k] = h[k], c.iirV[b].coef[k] = v[k];
  }
  return c;
}
