#include "camera/noise_model.h"

#include <cmath>
#include <cstring>

#include "bsp/heap.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "yomble/logger.h"

uint16_t const CNoiseModel::kStdLevels[kLevels] = {0,   16,  32,  48,  64,  80,  96,  112, 128, 144, 160,
                                                   176, 192, 208, 224, 240, 256, 288, 320, 352, 384, 416,
                                                   448, 480, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
CNoiseModel* CNoiseModel::instance = nullptr;

namespace {

constexpr uint64_t kMax = 0xFFFFFFFFull;
using u128 = unsigned __int128;

uint64_t Limit(double v) {
  if (!(v > 0)) return 0;  // negative, zero or not a number
  return v >= double(kMax) ? kMax : static_cast<uint64_t>(v);
}

// The read-noise terms of a model: the conversion factor a, its inverse,
// and the pre-gain (p2) and post-gain (q2) read noise squared, so that
// q2 + p2 = r1^2 and q2 + 64 p2 = 64 r8^2.
struct Terms {
  float a, inv, p2, q2;
  explicit Terms(sSensorNoiseModel const& m) {
    a = static_cast<float>(m.k) / 65536.0f;
    float const b = static_cast<float>(m.r1) / 65536.0f, c = static_cast<float>(m.r8) / 65536.0f;
    inv = a > 0 ? 1.0f / a : 0.0f;
    p2 = c * c * 1.0158731f + b * b * -0.015873017f;
    q2 = (b * b - c * c) * 1.0158731f;
  }
  // The standard deviation at gain s and level l; a model whose terms give
  // a negative variance (r1 above 8 r8, or r8 above r1) counts it as 0.
  uint64_t At(float s, float l) const {
    float const variance = q2 + s * s * p2 + inv * s * l;
    return Limit(a * 4194304.0f * std::sqrt(variance > 0 ? variance : 0.0f) + 0.5f);
  }
};

void Tables(sSensorNoiseModel const& m, uint64_t (*tables)[CNoiseModel::kLevels]) {
  Terms const t(m);
  for (unsigned k = 0; k < CNoiseModel::kGains; ++k)
    for (unsigned i = 0; i < CNoiseModel::kLevels; ++i)
      tables[k][i] = t.At(static_cast<float>(1u << k), CNoiseModel::kStdLevels[i]);
}

double Squared(uint64_t t) {
  double const v = static_cast<double>(t) / 65536.0;
  return v * v;
}

// A digital gain g (8.8): the level-independent noise grows with the gain,
// the level-dependent part with its square root. 256 leaves the table as
// it is, and 0 would divide by zero: both skip the step.
void DigitalGain(uint64_t* t, uint32_t g) {
  if (g == 0 || g == 256) return;
  double const base = Squared(t[0]), scale = double(g) * 256.0, share = 256.0 / double(g);
  for (unsigned i = 1; i < CNoiseModel::kLevels; ++i) {
    double const v = base + share * (Squared(t[i]) - base);
    t[i] = Limit(scale * std::sqrt(v > 0 ? v : 0.0));
  }
  t[0] = Limit(scale * std::sqrt(base));
}

struct Point {
  int64_t x, y;
};

int64_t Along(Point a, Point b, int64_t x) {
  return a.x == b.x ? a.y : a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
}

// Resamples a point list (x rising) at the standard levels.
void Resample(Point const* p, unsigned n, uint64_t* t) {
  for (unsigned i = 0; i < CNoiseModel::kLevels; ++i) {
    int64_t const x = CNoiseModel::kStdLevels[i];
    int64_t y;
    if (x < p[0].x && p[0].x != 0) {
      y = Along(p[0], p[1], x);
    } else if (x > p[n - 1].x) {
      y = Along(p[n - 2], p[n - 1], x);
    } else {
      unsigned j = 0;
      while (j + 2 < n && p[j + 1].x < x) ++j;
      int64_t const dl = x > p[j].x ? x - p[j].x : p[j].x - x;
      int64_t const dh = p[j + 1].x > x ? p[j + 1].x - x : x - p[j + 1].x;
      y = dl + dh == 0 ? p[j].y : (p[j].y * dh + p[j + 1].y * dl) / (dl + dh);
    }
    t[i] = y < 0 ? 0 : (uint64_t(y) > kMax ? kMax : uint64_t(y));
  }
}

// The table carried to the output scale d (8.8, above 256): points scaled
// by 256 / d, the first round(d / 1024) dropped, a non-monotonic sensor's
// top rebuilt from a companion table, then resampled. False when fewer
// than two points are left.
bool OutputGain(uint64_t* t, uint32_t d, bool nonMonotonic) {
  unsigned const drop = ((d >> 2) + 128) >> 8;
  if (drop + 2 > CNoiseModel::kLevels) return false;
  unsigned const n = CNoiseModel::kLevels - drop;
  Point scaled[CNoiseModel::kLevels], list[2 * CNoiseModel::kLevels];
  for (unsigned i = 0; i < n; ++i)
    scaled[i] = {int64_t{CNoiseModel::kStdLevels[i + drop]} * 256 / d, int64_t(t[i + drop] * 256 / d)};
  unsigned count = 0;
  if (!nonMonotonic) {
    std::memcpy(list, scaled, n * sizeof(Point));
    count = n;
  } else {
    double const s0 = Squared(t[0]);
    int64_t const below = scaled[n < 5 ? 0 : n - 5].x, above = scaled[n < 2 ? 0 : n - 2].x;
    for (unsigned i = 0; i < n; ++i)
      if (scaled[i].x < below) list[count++] = scaled[i];
    for (unsigned i = 0; i < CNoiseModel::kLevels; ++i) {
      if (CNoiseModel::kStdLevels[i] <= above) continue;
      double const v = s0 + (Squared(t[i]) - s0) * 0.5;
      list[count++] = {CNoiseModel::kStdLevels[i], int64_t(Limit(131072.0 * std::sqrt(v > 0 ? v : 0.0)))};
    }
    if (count < 2) return false;
  }
  Resample(list, count, t);
  return true;
}

}  // namespace

CNoiseModel::CNoiseModel(char const* name, CObject* parent, uint8_t n)
    : CObject(name, parent), slotCount(0), slots(static_cast<sSlot*>(_yombleMalloc(sizeof(sSlot) * (n ? n : 1)))) {
  // From the system's heap, like the object itself; no slots if it is full.
  if (!slots) return;
  std::memset(static_cast<void*>(slots), 0, sizeof(sSlot) * (n ? n : 1));
  slotCount = n;
  for (unsigned k = 0; k < slotCount; ++k) slots[k].sensorId = 0xFFFFFFFFu;
  instance = this;
}

CNoiseModel::~CNoiseModel() {
  _yombleFree(slots);
  if (instance == this) instance = nullptr;
}

int CNoiseModel::SensorNoiseModelSet(uint8_t slot, uint32_t sensorId, sSensorNoiseModel const* model, uint32_t mode,
                                     bool modelB) {
  if (slot >= slotCount || slot >= kSensorSlots || !model) {
    YOMBLE_ERR(DbgLevelGet(), "noise model for slot %u refused (%u slots)\n", slot, slotCount);
    return -1;
  }
  sSlot& s = slots[slot];
  s.sensorId = sensorId;
  missingCount = 0;
  CSensorTuningParam* tuning = CTuningParamService::instance ? CTuningParamService::instance->TuningParam(slot) : nullptr;
  s.nonMonotonic = tuning && tuning->NoiseModelNonMonotonicGet() ? 1 : 0;
  if (modelB) {
    s.modelB = *model;
    Tables(s.modelB, s.tablesB);
  } else {
    s.modelA = *model;
    Tables(s.modelA, s.tablesA);
    if (mode == 0) std::memcpy(s.active, s.tablesA, sizeof s.active);
  }
  s.cache.valid = 0;  // the cached table belongs to the old model
  return 0;
}

bool CNoiseModel::Table(sSlot const& s, sRequest const& r, uint64_t* t) const {
  if (!r.usePrecomputed || r.outputGain != 256) {
    Terms const terms(r.useModelB ? s.modelB : s.modelA);
    float const gain = static_cast<float>(r.analogGain) / 256.0f;
    for (unsigned i = 0; i < kLevels; ++i) t[i] = terms.At(gain, kStdLevels[i]);
    if ((r.digitalGain != 0 && r.digitalGain != 256) || r.quarterDigitalGain)
      DigitalGain(t, static_cast<uint32_t>(r.digitalGain * (r.quarterDigitalGain ? 0.25 : 1.0)));
  } else {
    uint32_t const gain = r.combinedGain ? (uint32_t{r.digitalGain} * r.analogGain) >> 8 : r.analogGain;
    uint64_t const (*tables)[kLevels] = r.useModelB ? s.tablesB : s.active;
    if (gain <= 256) {
      std::memcpy(t, tables[0], sizeof tables[0]);
    } else if (gain >= 4096) {
      std::memcpy(t, tables[4], sizeof tables[4]);
    } else {
      unsigned k = 0;
      while ((512u << k) <= gain) ++k;
      uint64_t const lo = 256u << k, hi = lo * 2;
      for (unsigned i = 0; i < kLevels; ++i)
        t[i] = (tables[k + 1][i] * (gain - lo) + tables[k][i] * (hi - gain)) / (hi - lo);
    }
    if (!r.combinedGain) {
      uint32_t digital = r.digitalGain;
      if (gain > 4096) digital = static_cast<uint32_t>((uint64_t{digital} * gain) >> 12);
      DigitalGain(t, digital);
    } else {
      u128 const m = gain > 4096 ? u128{gain} * 16 : 65536;
      u128 v[kLevels];
      for (unsigned i = 0; i < kLevels; ++i) v[i] = (((u128{t[i]} * t[i]) >> 16) * m + 32768) >> 16;
      u128 const lift = (v[0] * (m - 65536)) >> 16;
      for (unsigned i = 0; i < kLevels; ++i)
        t[i] = Limit(std::sqrt(static_cast<double>(v[i] + lift) / 65536.0) * 65536.0);
    }
  }
  if (!r.combinedGain && r.outputGain > 256 && !OutputGain(t, r.outputGain, s.nonMonotonic)) return false;
  for (unsigned i = 0; i < kLevels; ++i) t[i] = t[i] > kMax ? kMax : t[i];
  return true;
}

int CNoiseModel::GetStdTable(uint8_t slot, sRequest const& r, uint16_t const* levels, uint8_t levelCount,
                             uint32_t* out, bool forceLevels) {
  if (slot >= slotCount || (levelCount && (!levels || !out))) return -1;
  sSlot& s = slots[slot];
  uint8_t const flags[5] = {r.combinedGain, r.useModelB, r.quarterDigitalGain, r.usePrecomputed, r.flag5};
  uint16_t const gains[5] = {r.gain0, r.analogGain, r.digitalGain, r.gain3, r.outputGain};
  if (!s.cache.valid || std::memcmp(s.cache.flags, flags, sizeof flags) || std::memcmp(s.cache.gains, gains, sizeof gains)) {
    uint64_t t[kLevels];
    if (!Table(s, r, t)) {
      YOMBLE_ERR(DbgLevelGet(), "noise table: output gain %u leaves no table\n", r.outputGain);
      return -1;
    }
    for (unsigned i = 0; i < kLevels; ++i) s.cache.results[i] = static_cast<uint32_t>(t[i]);
    std::memcpy(s.cache.flags, flags, sizeof flags);
    std::memcpy(s.cache.gains, gains, sizeof gains);
    s.cache.valid = 1;
  }
  uint32_t const* T = s.cache.results;
  if (levelCount == 0) return 0;
  if (levelCount == kLevels && !forceLevels && std::memcmp(levels, kStdLevels, sizeof kStdLevels) == 0) {
    std::memcpy(out, T, sizeof s.cache.results);
    return 0;
  }
  for (unsigned n = 0; n < levelCount; ++n) {
    int64_t const x = levels[n];
    if (x == 0) {
      out[n] = T[0];
    } else if (x >= 1024) {
      out[n] = T[kLevels - 1];
    } else {
      unsigned h = 1;
      while (kStdLevels[h] < x) ++h;
      int64_t const lo = kStdLevels[h - 1], hi = kStdLevels[h];
      out[n] = static_cast<uint32_t>((int64_t{T[h - 1]} * (hi - x) + int64_t{T[h]} * (x - lo)) / (hi - lo));
    }
  }
  return 0;
}

int CNoiseModel::GetStdTableByID(uint32_t sensorId, sRequest const& r, uint16_t const* levels, uint8_t levelCount,
                                 uint32_t* out, bool forceLevels) {
  for (unsigned k = 0; k < slotCount; ++k)
    if (slots[k].sensorId == sensorId) return GetStdTable(static_cast<uint8_t>(k), r, levels, levelCount, out, forceLevels);
  bool reported = false;
  for (unsigned i = 0; i < missingCount; ++i) reported = reported || missingIds[i] == sensorId;
  if (!reported) {
    YOMBLE_ERR(DbgLevelGet(), "No matched sensor found for ID=%#x! Choose the default sensorID=%#x\n", sensorId,
               slotCount ? slots[0].sensorId : 0xFFFFFFFFu);
    // The oldest is forgotten when more sensors are missing than are kept.
    if (missingCount == kMissingKept) {
      for (unsigned i = 1; i < kMissingKept; ++i) missingIds[i - 1] = missingIds[i];
      --missingCount;
    }
    missingIds[missingCount++] = sensorId;
  }
  return GetStdTable(0, r, levels, levelCount, out, forceLevels);
}

void computeNoiseModelCurve(sSensorNoiseModel const* model, uint16_t gain, uint8_t shift, uint16_t const* levels,
                            uint8_t count, uint32_t* out) {
  if (!out || !levels) return;
  float const c = model ? static_cast<float>(model->k) / 65536.0f : 0.0f;
  float const g = static_cast<float>(gain) / 256.0f;
  if (!model || !(c > 0) || !(g > 0)) {
    for (uint8_t i = 0; i < count; ++i) out[i] = 0;
    return;
  }
  float const r8 = static_cast<float>(model->r8) / 65536.0f, r1 = static_cast<float>(model->r1) / 65536.0f;
  float const a = r8 * r8, b = r1 * r1;
  float const S = a + b, T = b + a / 64.0f;
  auto root = [](float v) { return v > 0 ? std::sqrt(v) : 0.0f; };
  float const X = root(1.0332f * S - 1.0481f * T), Y = root(2.064f * T - 1.0481f * S);
  float const Z = std::sqrt(X * X + (Y / g) * (Y / g));
  float const unit = std::ldexp(1.0f, shift);
  for (uint8_t i = 0; i < count; ++i) {
    float const shot = g * std::sqrt(static_cast<float>(levels[i]) / g / c);
    float const v = c * std::sqrt(shot * shot + (g * Z) * (g * Z)) * unit + 0.5f;
    out[i] = v >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  }
}
