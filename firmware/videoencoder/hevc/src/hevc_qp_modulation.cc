// The HEVC frame's QP modulation inputs the macroblock-input stage takes:
// the QP tent value, how many low-variance classes may lower QP, the class
// thresholds from the average block variance, the flat-block QP limits,
// and the source conversion (chroma, range) registers.
#include "soc/access.h"
#include "videoencoder/hevc_init.h"

namespace davev_hevc {

namespace {

void Write(uint64_t gpr, uint32_t offset, uint32_t value) { soc::Write32(gpr + offset, value); }

const uint32_t kLowScale[7] = {593, 365, 237, 161, 114, 84, 50};
const uint32_t kHighScale[8] = {1889, 3756, 8124, 16257, 16257, 16257, 16257, 16257};
// Flat-block minimum QP by QP - bit-depth offset + 12.
const uint8_t kFlatMinQp[64] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                10, 11, 12, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 21, 21,
                                22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25};
// Range conversion (a, b, c, d, e, f) by range mode 1..3 and source depth 8/10/12.
const int32_t kRange[3][3][6] = {
    {{3517, 16, 0, 3598, 16, 0}, {3507, 64, 0, 3587, 64, 0}, {3504, 256, 0, 3584, 256, 0}},
    {{4769, 0, -16, 4662, 0, -16}, {4783, 0, -64, 4676, 0, -64}, {4786, 0, -256, 4680, 0, -256}},
    {{0, -1024, -1024, 8192, 1023, 1023}, {0, -1024, -1024, 8192, 1023, 1023}, {0, -1024, 1023, 8192, 1023, 1023}},
};

}  // namespace

uint32_t QpTent(uint32_t qp) { return qp < 16 ? qp : qp <= 20 ? 15 : qp <= 34 ? 35 - qp : 0; }

uint32_t MinNegativeRange(bool resetFrame, uint32_t averageVariance, uint32_t rateLimitRange) {
  if (resetFrame) return 4;
  const uint32_t n = averageVariance + 7 < 112 ? (averageVariance + 7) / 14 : 7;
  return n > rateLimitRange ? n - rateLimitRange : 0;
}

void ClassThresholds(uint32_t averageVariance, uint32_t minNegativeRange, bool resetFrame, uint32_t low[16],
                     uint32_t high[8]) {
  const uint64_t a = averageVariance;
  for (uint32_t k = 0; k < 16; ++k)
    low[k] = k < minNegativeRange && k < 7 ? uint32_t((kLowScale[k] * a + 512) >> 10) : 0xFFFFFFFFu;
  const uint32_t used = resetFrame ? 6 : 8;
  for (uint32_t k = 0; k < 8; ++k) high[k] = k < used ? uint32_t((kHighScale[k] * a + 512) >> 10) : 65535u;
}

uint32_t FlatBlockMinQp(uint32_t qp, uint32_t qpBdOffset) {
  int32_t index = int32_t(qp) - int32_t(qpBdOffset) + 12;
  if (index < 0) index = 0;
  if (index > 63) index = 63;
  return qpBdOffset + kFlatMinQp[index];
}

void HevcCore::SetSourceConversion(uint64_t gpr, uint32_t rangeMode, uint32_t sourceDepth) {
  Write(gpr, 0x1170120, 0);  // the source's chroma is the coded 4:2:0
  Write(gpr, 0x1170110, 2);
  Write(gpr, 0x117010C, soc::Read32(gpr + 0x117010C) | 2);
  Write(gpr, 0x13B0200, 3);
  if (rangeMode == 0 || rangeMode > 3) {
    Write(gpr, 0x1170128, 0);
    return;
  }
  const uint32_t depth = sourceDepth == 12 ? 2 : sourceDepth == 10 ? 1 : 0;
  const int32_t* r = kRange[rangeMode - 1][depth];
  Write(gpr, 0x1170128, (uint32_t(r[0]) & 0x1FFF) | (uint32_t(r[3]) & 0x1FFF) << 16 | 0x80008000u);
  Write(gpr, 0x117012C, (uint32_t(r[1]) & 0x7FF) | (uint32_t(r[2]) & 0x7FF) << 16);
  Write(gpr, 0x1170130, (uint32_t(r[4]) & 0x7FF) | (uint32_t(r[5]) & 0x7FF) << 16);
}

void HevcCore::SetQpModulation(uint64_t gpr, uint32_t qp, bool resetFrame) {
  // The average variance: 1000 on a reset frame, else the running mean of
  // the last frame's per-macroblock variance (an empty picture counts 0).
  const uint32_t mbs = ((p_.width + 15) / 16) * ((p_.height + 15) / 16);
  averageVariance_ = resetFrame ? 1000 : ((mbs ? lastVarianceSum_ / mbs : 0) + averageVariance_ + 1) / 2;
  const uint32_t n = MinNegativeRange(resetFrame, averageVariance_, 0);
  uint32_t low[16], high[8];
  ClassThresholds(averageVariance_, n, resetFrame, low, high);
  Write(gpr, 0x117011C, 0x8000u | (qp & 63) << 16);
  Write(gpr, 0x117013C, averageVariance_ & 0xFFFFF);
  generateQpLutVarForHardware(gpr, averageVariance_, n, resetFrame ? 6 : 8);
  zeroVarianceQp_ = qp > n ? qp - n : 0;
}

}  // namespace davev_hevc
