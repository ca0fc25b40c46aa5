// The rate control over a parametric size model: a frame of total SATD s
// coded at QP q produces a·s/qstep(q)^γ bits. Clips of 20 s at 30 fps with a
// scene cut halfway (the texture more than doubles), an I frame every 2 s.
// Each run writes its frames to a CSV beside the test binary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "rc_checker.h"
#include "videoencoder/rate_control.h"

using namespace davev_rc;
using davev_rc_test::CodedFrame;

namespace {

struct Clip {
  const char* name;
  uint32_t width, height, bitRate, secondBitRate;
  double satdBefore, satdAfter;  // per macroblock, P frames
  double gamma;
};

std::vector<CodedFrame> RunClip(const Clip& clip) {
  const uint32_t fps = 30, frames = 600, keyint = 60;
  sCRCInitParams p{};
  p.width = clip.width;
  p.height = clip.height;
  p.mode = kModeAverage;
  p.bitRate = clip.bitRate;
  p.frameRate = fps;
  p.targetFrameRate = kNoTargetFrameRate;
  p.minQp = 14;
  p.maxQp = 48;
  p.clampMin = p.clampMax = 1;
  p.maxL0RefsP = 1;
  CRateControl rc;
  EXPECT_EQ(rc.Init(p), kRcOk);
  const double mbs = ((clip.width + 15) / 16) * ((clip.height + 15) / 16);
  std::vector<CodedFrame> out;
  for (uint32_t n = 0; n < frames; ++n) {
    const bool intra = n % keyint == 0;
    RCFrameInfo f{};
    f.frameNumber = n;
    f.frameType = n == 0 ? kRcIdr : intra ? kRcI : kRcP;
    f.timeScale = 90000;
    f.pts = uint64_t(n) * 3000;
    if (n == frames / 2 && clip.secondBitRate) f.requestedBitRate = clip.secondBitRate;
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    rc.setRateControlFrameInfo(f);
    const SliceType type = intra ? kSliceI : kSliceP;
    const int qp = rc.RateControl(1, type, n, n, false, false, false, false);
    const double perMb = n < frames / 2 ? clip.satdBefore : clip.satdAfter;
    const double satd = perMb * mbs * (intra ? 4.0 : 1.0) * (1.0 + 0.05 * std::sin(n * 0.37));
    const uint32_t bits = uint32_t(0.5 * satd / std::pow(QStep(qp, 0), clip.gamma));
    sCRCStatPerFrame s{};
    s.bitsFromTranscode = bits;
    s.complexityA = uint32_t(satd);
    s.passKind = 1;
    EXPECT_EQ(rc.Accumulate(type, n, n, s), kRcOk);
    out.push_back({intra ? 'I' : 'P', qp, bits});
  }
  return out;
}

}  // namespace

// Tolerances: bit rate within 6 % of the target over the whole clip and 9 %
// over the second half (the buffer multiplier settles above 1 after the
// scene cut, as the buffer grows with the square root of the elapsed time),
// no VBV underflow (a 2 s bucket starting at 90 %), QP steps of at most 3
// (5 at a rate change), QPs inside the bounds. The figures are printed.
TEST(RateControlHarness, ParametricModelFollowsTheTarget) {
  const Clip clips[] = {
      {"cif_300k", 320, 180, 300000, 0, 300, 700, 1.0},
      {"cif_1m_steep", 320, 180, 1000000, 0, 300, 700, 1.3},
      {"hd_8m", 1920, 1080, 8000000, 0, 400, 900, 1.0},
      {"cif_rate_halved", 320, 180, 600000, 300000, 300, 300, 1.0},
  };
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.name);
    const std::vector<CodedFrame> frames = RunClip(clip);
    char path[512];
    std::snprintf(path, sizeof path, "%s/rc_harness_%s.csv", RC_CSV_DIR, clip.name);
    davev_rc_test::WriteCsv(path, frames);
    const double target = clip.secondBitRate ? clip.secondBitRate : clip.bitRate;
    const auto r = davev_rc_test::Check(frames, target, 30, clip.bitRate);
    std::printf("%-16s error %+.4f second half %+.4f window %.0f..%.0f underflows %d min fullness %.3f "
                "QP mean %.2f sigma %.2f max step %d\n",
                clip.name, r.bitrateError, r.secondHalfError, r.windowMin, r.windowMax, r.vbvUnderflows,
                r.vbvMinFullness, r.qpMean, r.qpSigma, r.qpMaxStep);
    EXPECT_LT(std::fabs(r.bitrateError), 0.06);
    EXPECT_LT(std::fabs(r.secondHalfError), 0.09);
    EXPECT_EQ(r.vbvUnderflows, 0);
    EXPECT_LE(r.qpMaxStep, clip.secondBitRate ? 5 : 3);
    for (const CodedFrame& f : frames) {
      EXPECT_GE(f.qp, 14);
      EXPECT_LE(f.qp, 48);
    }
  }
}
