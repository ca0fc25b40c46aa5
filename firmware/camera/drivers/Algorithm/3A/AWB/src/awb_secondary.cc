// Secondary cameras: the primary engine's gains matched for a paired
// camera through the colour matching model, that camera's calibration
// gains, and its matched temperature, final gains and matrix in its own
// colour configuration.
#include <algorithm>
#include <cstring>

#include "camera/awb_log.h"
#include "camera/awb_engine.h"

using awb::Clamp;
using awb::Round;

namespace {

constexpr uint32_t kCalLo = 13108, kCalHi = 19660;  // 0.8 and 1.2 in 2.14
bool InCalRange(double v) { return v >= kCalLo && v <= kCalHi; }

}  // namespace

unsigned int CAWBAFEWendo::SetSlaveCameraColorMatchingModel(sAWBMatchingModel const* model) {
  if (!model || model->count > sAWBMatchingModel::kEntries) {
    AWB_ERR("%s: colour matching model of %u entries refused (at most %u)\n", Name(), model ? model->count : 0,
            sAWBMatchingModel::kEntries);
    return kAWBFail;
  }
  mMatchingModel = *model;
  return 0;
}

void CAWBAFEWendo::SetSlaveCameraColorConfig(uint8_t const* config) {
  if (config) std::memcpy(mSlaveColorConfig, config, sizeof mSlaveColorConfig);
}

void CAWBAFEWendo::calculateSlaveCameraWBGain(uint32_t const gains[3], float out[3], uint32_t key) const {
  sAWBMatchingModel const& m = mMatchingModel;
  // The last entry of the key; entry 0 without one (or without entries).
  unsigned e = 0;
  for (unsigned i = 0; i < m.count && i < sAWBMatchingModel::kEntries; ++i)
    if ((m.entries[i].key & sAWBMatchingModel::kKeyMask) == (key & sAWBMatchingModel::kKeyMask)) e = i;
  int64_t const r = gains[0], b = gains[2];
  int64_t const u = m.offset0 + ((2048 + r * m.m00) >> 12) + ((2048 + b * m.m01) >> 12);
  int64_t const w = m.offset1 + ((2048 + r * m.m10) >> 12) + ((2048 + b * m.m11) >> 12);
  // 16.16 to 4.12; a negative product gives the lower limit.
  auto const scaled = [](int32_t gain, int64_t v) {
    double const p = gain / 65536.0 * static_cast<double>(v);
    uint64_t const q = p > 0 ? static_cast<uint64_t>(std::min(p, 4294967295.0)) : 0;
    return static_cast<float>(Clamp(static_cast<double>((q + 8) >> 4), 2048, 65535));
  };
  out[0] = scaled(m.entries[e].gainA, u);
  out[1] = static_cast<float>(Clamp(gains[1], 2048, 65535));
  out[2] = scaled(m.entries[e].gainB, w);
}

void CAWBAFEWendo::setSlaveCameraCSensorCalGain(sAWBSensorConfig* other) const {
  if (!other) return;
  // The reciprocal of the bias of each point (2800 K, 5000 K), unity for a
  // pair outside 0.8..1.2.
  for (unsigned p = 0; p < 2; ++p) {
    uint16_t const r = other->calBias[2 * p], b = other->calBias[2 * p + 1];
    bool const ok = InCalRange(r) && InCalRange(b);
    other->calGain[2 * p] = static_cast<uint16_t>(ok ? 0x10000000u / r : 16384);
    other->calGain[2 * p + 1] = static_cast<uint16_t>(ok ? 0x10000000u / b : 16384);
  }
  uint16_t const* ideal = mSensorCalIdeal[mCameraIndex];
  auto const all = [](uint16_t const v[4]) { return v[0] && v[1] && v[2] && v[3]; };
  if (!all(ideal) || !all(other->calAbs)) return;
  // Each ideal point matched for the paired camera; its absolute
  // calibration against it, where both land in 0.8..1.2.
  for (unsigned p = 0; p < 2; ++p) {
    uint32_t const g[3] = {0x4000000u / ideal[2 * p], 4096, 0x4000000u / ideal[2 * p + 1]};
    float m[3];
    calculateSlaveCameraWBGain(g, m, other->fileVersion[0]);
    double const r = (0x4000000u / other->calAbs[2 * p]) * 16384.0 / m[0];
    double const b = (0x4000000u / other->calAbs[2 * p + 1]) * 16384.0 / m[2];
    if (InCalRange(r) && InCalRange(b)) {
      other->calGain[2 * p] = static_cast<uint16_t>(r);
      other->calGain[2 * p + 1] = static_cast<uint16_t>(b);
    }
  }
}

void CAWBAFEWendo::ProcessMatchSlaveAWB(uint8_t channel, sAWBSensorConfig* other, sAWBSecondaryParam* out) const {
  if (!other || !out) return;
  setSlaveCameraCSensorCalGain(other);
  float m[3];
  calculateSlaveCameraWBGain(mWBGain, m, other->fileVersion[0]);
  // The grey these gains balance, binned in the paired camera's colour
  // conversion (the histogram's scale and offsets are this camera's).
  sFEStatCSCConfig csc = mCSCConfig;
  std::memcpy(csc.first, other->cscMatrix[0], sizeof csc.first);
  std::memcpy(csc.second, other->cscMatrix[1], sizeof csc.second);
  std::memcpy(csc.pair, other->cscPair, sizeof csc.pair);
  double const qR = m[1] > 0 ? m[0] / m[1] : 1, qB = m[1] > 0 ? m[2] / m[1] : 1;
  double const k = std::min({qR, qB, 1.0});
  float x = 0, y = 0;
  ColorToBin(csc, mColorHistConfig, static_cast<float>(200 * k / qR), static_cast<float>(200 * k),
             static_cast<float>(200 * k / qB), &x, &y);
  out->x = x, out->y = y;
  out->projection = 0;  // the engine keeps no projection word of its own
  for (unsigned i = 0; i < 3; ++i) out->matched[i] = static_cast<uint32_t>(Clamp(Round(m[i]), 2048, 65535));
  unsigned const rows = std::min<uint32_t>(std::max<uint32_t>(other->xToCCTCount, 2), kXToCCT);
  out->cct = GetCCTFromColorRatio(other->xToCCT, rows, x);
  GetNewCSensorCalGains(&out->calGainR, &out->calGainB, out->cct, other->calGain);
  auto const final = [](uint32_t gain, uint16_t cal) {
    uint64_t const p = static_cast<uint64_t>(gain) * cal;
    return p >= (uint64_t{1} << 30) ? 65535u : std::min<uint32_t>(static_cast<uint32_t>(p >> 14), 65535);
  };
  out->final[0] = final(out->matched[0], out->calGainR);
  out->final[1] = out->matched[1];
  out->final[2] = final(out->matched[2], out->calGainB);
  InterpCCMfromBases(x, y, static_cast<uint16_t>(std::min<uint32_t>(mLuxForCCM, 65535)), out->ccm, mCCMStrengthTuning, other->ccm2d, mCCMDesatForSkin);
  RGBColorSpaceConversion(mRgbColorspace, out->ccm);
  out->channel = channel;
  out->valid = 1;
}
