// The HEVC frame's QP modulation inputs the macroblock-input stage takes:
// the QP tent value, how many low-variance classes may lower QP, the class
// thresholds from the average block variance, the flat-block QP limits,
// and the source conversion (chroma, range) registers. The motion
// estimation's words follow: flat-area QPs, de-ringing and low-variance
// modes from the pipe's smoothed block statistics, the static-area QP,
// the static border, the flat-block floor and the capped QP.
#include <cmath>
#include <cstring>

#include "hevc_gpr.h"
#include "soc/access.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/hevc_init.h"
#include "yomble/logger.h"

namespace davev_hevc {

namespace {

using gpr::Write;
uint32_t Read32At(uint64_t gpr, uint32_t offset) { return soc::Read32(gpr + offset); }

const uint32_t kLowScale[7] = {593, 365, 237, 161, 114, 84, 50};
const uint32_t kHighScale[8] = {1889, 3756, 8124, 16257, 16257, 16257, 16257, 16257};
// Flat-block minimum QP by QP - bit-depth offset + 12.
const uint8_t kFlatMinQp[64] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                10, 11, 12, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 21, 21,
                                22, 22, 22, 22, 22, 23, 23, 23, 23, 23, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25};
// A QP-indexed table's value: indexed by QP - bit-depth offset + 12
// (clamped to the table), added to the offset.
uint32_t QpIndexed(const uint8_t* table, uint32_t qp, uint32_t offset) {
  int32_t index = int32_t(qp) - int32_t(offset) + 12;
  if (index < 0) index = 0;
  if (index > 63) index = 63;
  return offset + table[index];
}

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
  // In 64 bits: a host's average near 2^32 is a large one, not a wrapped small one.
  const uint64_t a = uint64_t(averageVariance) + 7;
  const uint32_t n = a < 112 ? uint32_t(a / 14) : 7;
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

uint32_t BitDepthConversion(uint32_t sourceDepth, uint32_t codedDepth) {
  if (sourceDepth == 10 && codedDepth == 8) return 34;
  if (sourceDepth == 8 && codedDepth == 10) return 17;
  return 0;
}

void HevcCore::SetSourceConversion(uint64_t gpr, uint32_t rangeMode, uint32_t sourceDepth, uint32_t qp) {
  // With the tuning switch the input stage's QP word takes its 0x9904
  // form every frame, QP modulation or not.
  if (p_.tuningSwitch) Write(gpr, 0x117011C, 0x9904u | (qp & 63) << 16);
  Write(gpr, 0x1170124, BitDepthConversion(sourceDepth, p_.bitDepth));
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

namespace {

constexpr uint32_t kMotionEst = 0x1184000, kMd5 = 0x1324000;
constexpr uint32_t kMaskRows = 96;

// Static-area QP by QP - bit-depth offset + 12.
const uint8_t kStaticQp[64] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                               10, 11, 12, 13, 14, 15, 15, 16, 17, 18, 18, 19, 20, 21, 21, 22, 22, 23, 24, 24, 25, 25,
                               26, 26, 26, 27, 27, 27, 28, 28, 28, 29, 29, 29, 29, 29, 30, 30, 30, 30, 30, 30};
// De-ringing mode by unpredictability index and de-ringing share index.
const uint8_t kDeRinging[8][8] = {{2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2, 3, 3},
                                  {2, 2, 2, 2, 2, 3, 4, 5}, {2, 2, 2, 2, 3, 4, 5, 6}, {2, 2, 2, 2, 3, 5, 6, 7},
                                  {2, 2, 2, 3, 4, 6, 7, 8}, {2, 2, 2, 3, 4, 6, 8, 9}};

}  // namespace

uint32_t LowVarianceMode(uint32_t unpredictabilityIndex, uint32_t shareIndex) {
  const uint32_t r = unpredictabilityIndex > 7 ? 7 : unpredictabilityIndex, c = shareIndex > 7 ? 7 : shareIndex;
  return c < 8 - r ? 8 : 15 - c - r;
}

uint32_t StaticAreaQp(uint32_t qp, uint32_t qpBdOffset) { return QpIndexed(kStaticQp, qp, qpBdOffset); }
uint32_t FlatBlockMinQp(uint32_t qp, uint32_t qpBdOffset) { return QpIndexed(kFlatMinQp, qp, qpBdOffset); }

void HevcCore::SetQpModulation(uint64_t gpr, uint32_t context) {
  const HevcFrameState& f = frames_[context & 1];
  const uint32_t qp = f.qp, offset = p_.qpBdOffset, frame = f.frameNumber;
  const bool resetFrame = frame == 0, intra = davev_rc::IsIntra(f.frameType);
  HevcQpModState& m = qpm_;
  HevcPassStats& ps = pass_[f.rcClient & 1];  // what the frame's pass kept of its last frames
  // The average variance: the host's when it gives one for the picture,
  // else 1000 on a reset frame and otherwise the running mean of the last
  // frame's variance per valid macroblock (none counts 0): the cropped
  // rows and columns are not the picture's. The mean goes on from its own.
  const uint32_t mbs = p_.validMbs;
  const bool given = f.driverVariance != 0xFFFFFFFFu;
  if (!f.restart && given) {
    CLogger::Print("prev_frame_sum_of_variance[EncCommParams.lookAheadPassRcIndex] %d avgVar %d from driver\n",
                   int(ps.lastVarianceSum), int(f.driverVariance));
  } else if (!f.restart) {
    ps.averageVariance = resetFrame ? 1000 : ((mbs ? ps.lastVarianceSum / mbs : 0) + ps.averageVariance + 1) / 2;
    CLogger::Print("2 prev_frame_sum_of_variance[EncCommParams.lookAheadPassRcIndex] %d avgVar %d from driver frame %d\n",
                   int(ps.lastVarianceSum), int(ps.averageVariance), int(frame));
  }
  const uint32_t average = given ? f.driverVariance : ps.averageVariance;
  // With `bEnableQPModRefresh` the host's thresholds are the classes: no
  // class is derived here, the input stage's QP and variance words and the
  // hardware's lookup are left as they are, and the flat-area words are
  // those of a frame without classes.
  const bool hostTables = p_.qpModRefresh != 0;
  const bool limits = IsDataRateLimitMode();
  const uint32_t stress = limits ? rc_.StressLevel() : 0;
  uint32_t n = 0;
  if (hostTables) {
    if (!f.restart) {
      std::memcpy(m.low, f.hostLow, sizeof m.low);
      std::memcpy(m.high, f.hostHigh, sizeof m.high);
      m.averageVariance = average;
      m.tent = QpTent(qp);
    }
  } else {
    // In data-rate-limit mode rate control's stress level (0 to 7) narrows
    // the modulation; in its streaming mode (a low rate per sample) the
    // rate per sample decides the low classes instead.
    n = MinNegativeRange(resetFrame, average, stress);
    if (rcReady_ && rc_.Mode() == davev_rc::kModeAverageLow) {
      const double samples = double(p_.width) * double(p_.height);
      const double b = samples > 0 && rc_.FrameRate() > 0 ? double(rc_.BitRate()) / rc_.FrameRate() / samples : 0;
      n = b <= 0.05 ? 0 : b <= 0.073 ? 1 : b <= 0.091 ? 2 : 3;
      const uint32_t hundredths = uint32_t(b * 100);
      CLogger::Print("KODO_RC_MODE_STREAMING: normalized_bpp %d.%02d, minNegativeRange %d\n", int(hundredths / 100),
                     int(hundredths % 100), int(n));
    }
    uint32_t low[16], high[8];
    ClassThresholds(average, n, resetFrame, low, high);
    if (!f.restart) {
      std::memcpy(m.low, low, sizeof low);
      std::memcpy(m.high, high, sizeof high);
      m.averageVariance = average;
      m.tent = QpTent(qp);
    }
    if (!p_.tuningSwitch) Write(gpr, 0x117011C, 0x8000u | (qp & 63) << 16);
    Write(gpr, 0x117013C, average & 0xFFFFF);
    generateQpLutVarForHardware(gpr, average, n, resetFrame ? 6 : 8);
    CLogger::Print("LowVarDebug: [%4d] %2d, %2d, %4d, %4d\t%4d\t%4d\t%4d\t%4d\t%4d\t%4d\t%4d\t%4d,\t%4d\t%4d\t%4d\t%4d\n",
                   int(frame), int(qp), int(n), int(average), int(low[0]), int(low[1]), int(low[2]), int(low[3]),
                   int(low[4]), int(low[5]), int(low[6]), int(high[0]), int(high[1]), int(high[2]), int(high[3]),
                   int(high[4]), int(high[5]));
  }
  zeroVarianceQp_ = qp > n ? qp - n : 0;
  if (f.restart) return;  // a resumed frame keeps its first run's words

  // Flat areas: the enabled low classes lower flat blocks down to the
  // zero-variance QP; with flat-area protection the flat table's floor.
  const uint32_t V = p_.validMbs ? p_.validMbs : 1;
  const uint32_t classes = n < 7 ? n : 7;
  m.lowClasses = classes;
  m.zeroVarianceQp = qp > classes ? qp - classes : 0;
  if (resetFrame) ps.initFlatAreaQp = qp;
  m.frameFlatQp = m.zeroVarianceQp;
  m.flatLevel = 1;
  m.flatFlag = false;
  m.flatDelta = 0;
  m.flatLimit = 0;
  m.borderDelta = 0;
  m.extremeLumaQp = 0;
  m.flatThreshold = 0;
  if (hostTables) {
    m.flatMbMinQp = m.zeroVarianceQp;
  } else if (!p_.flatArea) {
    m.flatMbMinQp = m.zeroVarianceQp;
    CLogger::Print("flatAreaDebug: F %d initFlatAreaQP %d zeroVarianceQP %d flatMbMinQp %d\n", int(frame),
                   int(ps.initFlatAreaQp), int(m.zeroVarianceQp), int(m.flatMbMinQp));
  } else {
    // Under data-rate limits the floor climbs towards the frame's QP with
    // the stress level, and the border's lowering shrinks with it.
    uint32_t floor = FlatBlockMinQp(qp, offset);
    if (limits && qp > floor) floor += (qp - floor) * stress / 7;
    m.flatMbMinQp = m.zeroVarianceQp < floor ? m.zeroVarianceQp : floor;
    m.extremeLumaQp = p_.extremeLuma ? floor : 0;
    ps.flatMbMinQp = m.flatMbMinQp;
    ps.flatMbMinQpSet = true;
    int32_t border = m.borderOffset / 16;
    if (limits && m.borderOffset <= -16) border = border * int32_t(7 - stress) / 7;
    m.borderDelta = uint32_t(border);
    if (!resetFrame) {
      const double r = double(ps.flatCount) / V;
      const int32_t span = int32_t(qp) - int32_t(ps.initFlatAreaQp);
      const int32_t q = int32_t(ps.initFlatAreaQp) + int32_t(std::floor((std::pow(64.0, r) - 1.0) / 63.0 * span));
      m.frameFlatQp = uint32_t(q < 0 ? 0 : q) < m.zeroVarianceQp ? uint32_t(q < 0 ? 0 : q) : m.zeroVarianceQp;
      m.flatLevel = r < 0.125 ? 0 : r < 0.25 ? 1 : 2;
    }
    m.flatFlag = classes >= 2 && qp - m.flatMbMinQp != classes - 1;
    if (classes >= 1) {
      const uint32_t t = m.low[classes - 1];
      m.flatThreshold = t;
      const bool lowShare = uint64_t(ps.smoothed[3]) * 100 < uint64_t(31) * V;
      m.flatLimit = t >= 13 && m.flatFlag && lowShare ? t - 12 : t >= 3 ? t - 3 : 0;
      const int32_t d = int32_t(qp) - int32_t(m.flatMbMinQp) - int32_t(classes - 1);
      m.flatDelta = d > 0 ? uint32_t(d) : 0;
    }
    CLogger::Print("flatAreaDebug: F %d initFlatAreaQP %d zeroVarianceQP %d flatMbMinQp %d\n", int(frame),
                   int(ps.initFlatAreaQp), int(m.zeroVarianceQp), int(m.flatMbMinQp));
  }

  // De-ringing and low variance, from how unpredictable the last frames
  // were and how many of their blocks rang or were of low variance.
  if (!resetFrame && ps.prevSliceType != davev_rc::kSliceI && rcReady_) {
    const uint32_t blocks = 4 * V;
    const uint32_t inter = blocks > ps.intraCount ? blocks - ps.intraCount : 1;
    const double u = std::floor(double(blocks) / double(inter) * double(rc_.Complexity()));
    const uint32_t current = u > 1000.0 ? 1000u : u < 0 ? 0u : uint32_t(u);
    CLogger::Print("DeRingingLowVar F %d: nmb8x8 %d current_complexity %d num_intra_blocks %d\n", int(frame),
                   int(blocks), int(rc_.Complexity()), int(ps.intraCount));
    ps.unpredictability = current / 2 + ps.unpredictability / 2;
    CLogger::Print("DeRingingLowVar F %d: currUnpredictability %d unpredictability %d\n", int(frame), int(current),
                   int(ps.unpredictability));
  } else if (resetFrame) {
    ps.unpredictability = 100;
  }
  CLogger::Print("DeRingingLowVar F %d: previous_slice_type %d\n", int(frame), int(ps.prevSliceType));
  ps.prevSliceType = slice_[context & 1].slice_type;
  CLogger::Print("DeRingingLowVar F %d: slice_type %d\n", int(frame), int(ps.prevSliceType));
  const uint32_t u = ps.unpredictability, D = ps.smoothed[0], L = ps.smoothed[3];
  const uint32_t i = u < 400 ? u / 50 : 7;
  CLogger::Print("DeRingingLowVar F %d: unpredictability %d unpredictabilityIdx %d\n", int(frame), int(u), int(i));
  CLogger::Print("DeRingingLowVar F %d: LowVarMBCount %d DeRingingMBCount %d\n", int(frame), int(L), int(D));
  const uint64_t j20 = uint64_t(20) * D / V;
  const uint32_t j = j20 > 7 ? 7 : uint32_t(j20);
  const double P = 100.0 * D / V, third = double(ps.third) / V;
  if (third * P >= 4.0) {
    const float up = ps.deRinging + 1.0f < 9.0f ? 9.0f : ps.deRinging + 1.0f;
    ps.deRinging = up > 12.0f ? 12.0f : up;
  } else if (ps.deRinging > 9.0f) {
    ps.deRinging -= 0.25f;
  } else {
    ps.deRinging = 0.75f * ps.deRinging + 0.25f * float(kDeRinging[i][j]);
  }
  m.deRingingMode = uint32_t(std::floor(ps.deRinging + 0.5f));
  const double share = 100.0 * L / V;
  m.lowVarMode = share < 40.0 && m.lowVarSwitch ? LowVarianceMode(i, uint32_t(std::floor(0.2 * share))) : 0;
  m.flatDelta = m.lowVarMode * m.flatDelta / 8;
  const double fifth = double(ps.smoothed[4]) / V;
  m.chromaLevel = fifth < 0.5 ? 0 : fifth < 0.75 ? 2 : 3;
  m.staticAreaQp = StaticAreaQp(qp, offset);
  CLogger::Print("DeRingingLowVar F %d: eLowVarMBQPMode %d eDeRingingMbQPMode %d\n", int(frame), int(m.lowVarMode),
                 int(m.deRingingMode));

  // The intra reference QP of I and IDR frames (less their static-area
  // lowering), the flat-block floor and the capped QP.
  if (intra) ps.intraRefQp = f.staticSel ? (qp > static_.lowerDelta ? qp - static_.lowerDelta : 0) : qp;
  m.flatFloor = p_.flatArea ? m.flatMbMinQp
                            : qp >= offset + 10 ? (offset + 20 < qp - 10 ? offset + 20 : qp - 10) : offset;
  m.cappedQp = qp < ps.intraRefQp + 5 ? qp : ps.intraRefQp + 5;

  Write(gpr, kMotionEst + 16, offset);
  Write(gpr, kMotionEst + 20, m.deRingingMode);
  Write(gpr, kMotionEst + 24, m.chromaLevel);
  Write(gpr, kMotionEst + 28, m.frameFlatQp);
  Write(gpr, kMotionEst + 32, m.flatMbMinQp);
  Write(gpr, kMotionEst + 36, m.borderDelta);
  Write(gpr, kMotionEst + 44, m.extremeLumaQp);
  Write(gpr, kMotionEst + 48, m.staticAreaQp);
  Write(gpr, kMotionEst + 52, qp);
  Write(gpr, kMotionEst + 56, ps.intraRefQp);
  Write(gpr, kMotionEst + 60, m.flatFloor);
  Write(gpr, kMotionEst + 112, m.cappedQp);
  Write(gpr, kMd5 + 32, m.flatLevel);
  Write(gpr, kMd5 + 36, qp);
  if (f.staticSel) StaticBorder(gpr);
}

// The static border: the lowering of blocks on the picture's left and
// right edges, with the edge columns of the kept map as two 96-row masks.
void HevcCore::StaticBorder(uint64_t gpr) {
  HevcQpModState& m = qpm_;
  const HevcStaticAreas& s = static_;
  // The rate controller keeps no mini-GOP QP scale here: 0.
  m.staticBorderDeltaQp = s.lastLowerDeltaQp;
  Write(gpr, kMotionEst + 1036, m.staticBorderDeltaQp);
  CLogger::Print("StaticBorderDebug: F %d StaticBorderDeltaQP %d prevLowerDeltaQP %d mini_gop_qp_scale %d\n",
                 int(frames_[0].frameNumber), int(m.staticBorderDeltaQp), int(s.lastLowerDeltaQp), 0);
  const uint32_t wordsPerRow = p_.staticRowWords;
  if (wordsPerRow == 0) return;
  uint32_t rows = p_.validHeightMbs, cols = p_.validWidthMbs;
  if (p_.staticHalf) rows = rows > 1 ? rows / 2 : rows, cols = cols > 1 ? cols / 2 : cols;
  const uint32_t mapRows = s.words / wordsPerRow;
  if (rows > mapRows) rows = mapRows;
  if (s.mapState != 0) {
    std::memset(m.leftMask, 0, sizeof m.leftMask);
    std::memset(m.rightMask, 0, sizeof m.rightMask);
    const uint32_t last = cols ? cols - 1 : 0;
    for (uint32_t r = 0; r < rows && r < kMaskRows; ++r) {
      const uint32_t* row = s.map + r * wordsPerRow;
      if (row[0] & 1) m.leftMask[r / 32] |= 1u << (r % 32);
      if (row[last / 32] >> (last % 32) & 1) m.rightMask[r / 32] |= 1u << (r % 32);
    }
    return;
  }
  // A frame that sends no map: the first four words of the map's first and
  // last rows and the two masks behind the image.
  const uint32_t lastRow = rows ? rows - 1 : 0;
  for (uint32_t k = 0; k < 4; ++k) {
    Write(gpr, kMotionEst + 1040 + 4 * k, k < wordsPerRow && rows ? s.map[k] : 0);
    Write(gpr, kMotionEst + 1056 + 4 * k, k < wordsPerRow && rows ? s.map[lastRow * wordsPerRow + k] : 0);
  }
  for (uint32_t k = 0; k < 3; ++k) {
    Write(gpr, kMotionEst + 1072 + 4 * k, m.leftMask[k]);
    Write(gpr, kMotionEst + 1084 + 4 * k, m.rightMask[k]);
  }
}

void HevcCore::QpModulationAtPipeDone(uint64_t gpr, const HevcFrameState& f, const uint32_t* seb5) {
  HevcQpModState& m = qpm_;
  HevcPassStats& ps = pass_[f.rcClient & 1];
  // The block statistics of the frame's pass, smoothed over its frames
  // after a stream's first.
  const uint32_t w[5] = {seb5[24], seb5[25], seb5[26], seb5[27], seb5[28]};
  for (uint32_t k = 0; k < 5; ++k)
    ps.smoothed[k] = f.frameNumber != 0 && k != 2 ? w[k] / 2 + ps.smoothed[k] / 2 : w[k];
  ps.third = seb5[26];
  ps.intraCount = seb5[9];
  if (p_.flatArea) ps.flatCount = seb5[23];
  // The static border's offset follows the share of border blocks that
  // were lowered (the Rcr5 unit's count and sub-count).
  const uint32_t c = Read32At(gpr, 0x136402C), s = Read32At(gpr, 0x1364028);
  const uint64_t nmb8x8 = uint64_t(4) * (p_.validMbs ? p_.validMbs : 1);
  int32_t offset = m.borderOffset;
  if (pipeFrames_ != 0 && uint64_t(c) * 400 / nmb8x8 <= 2) {
    offset = 0;
  } else if (s < uint64_t(c) * 75 / 100) {
    offset -= 4;
  } else if (s > uint64_t(c) * 85 / 100) {
    offset += 4;
  }
  const int32_t dq = ps.flatMbMinQpSet ? int32_t(f.qp) - int32_t(ps.flatMbMinQp) : 0;
  const int32_t d = dq > 5 ? 80 : 16 * dq;
  const int32_t lowest = p_.bitDepth == 8 ? -144 : -48;
  const int32_t above = offset > lowest ? offset : lowest, cap = d > 0 ? d : 0;
  m.borderOffset = above < cap ? above : cap;
}

}  // namespace davev_hevc
