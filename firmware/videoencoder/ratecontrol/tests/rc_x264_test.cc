// The rate control beside x264's on the same clips at 30 fps: 10 s of
// ffmpeg's testsrc2, 10 s of its life source, and 20 s of both joined (a
// scene cut at 10 s); an I frame every 2 s, no B frames, one reference. Our frame sizes come from
// x264 itself coding the clip at fixed QPs (even QPs, log-interpolated
// between them), so both rate controls face the same content; x264 runs its
// own average-bit-rate control with a VBV of twice the rate. One checker
// for both; the figures are printed and written to CSVs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "host/encoder/ffmpeg.h"
#include "needs_tools.h"
#include "rc_checker.h"
#include "videoencoder/rate_control.h"

using namespace davev_rc;
using davev_rc_test::CodedFrame;
namespace ffmpeg = host::encoder::ffmpeg;

namespace {

constexpr uint32_t kFps = 30, kKeyint = 60;
const char* const kCommon =
    " --keyint 60 --min-keyint 60 --no-scenecut --bframes 0 --ref 1 --aq-mode 0 --threads 1 --preset veryfast -v";

struct Scratch {
  std::string dir;
  Scratch() {
    char pattern[] = "/tmp/rc-x264-XXXXXX";
    if (mkdtemp(pattern)) dir = pattern;
  }
  ~Scratch() {
    if (!dir.empty()) ffmpeg::RunCommand("rm -rf " + dir);
  }
};

// x264's per-frame lines: "frame=   N QP=q ... Slice:T ... size=B bytes".
std::vector<CodedFrame> Frames(const std::string& log) {
  std::vector<CodedFrame> out;
  size_t at = 0;
  while ((at = log.find("frame=", at)) != std::string::npos) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    at = end;
    const size_t qp = line.find("QP="), slice = line.find("Slice:"), size = line.find("size=");
    if (qp == std::string::npos || slice == std::string::npos || size == std::string::npos) continue;
    CodedFrame f;
    f.type = line[slice + 6] == 'I' ? 'I' : 'P';
    f.qp = int(std::lround(std::atof(line.c_str() + qp + 3)));
    f.bits = uint32_t(8 * std::atol(line.c_str() + size + 5));
    out.push_back(f);
  }
  return out;
}

// Bits of frame n at QP q from x264's fixed-QP runs at even QPs.
struct SizeOracle {
  std::map<int, std::vector<CodedFrame>> runs;
  double Bits(uint32_t n, int q) const {
    q = q < 14 ? 14 : q > 48 ? 48 : q;
    const int lo = q - (q % 2), hi = lo + 2 > 48 ? lo : lo + 2;
    const double a = std::log(double(runs.at(lo)[n].bits)), b = std::log(double(runs.at(hi)[n].bits));
    return std::exp(a + (b - a) * (q - lo) / 2.0);
  }
};

// The pipe's two transform-cost sums of a frame, as the H.264 controller
// hands them to the rate control: the best intra SATD of every macroblock
// (16x16 DC, vertical or horizontal prediction from the source) and the
// SATD of the macroblocks an inter search would not skip (the co-located
// block of the previous picture; an unchanged block is skipped). I frames
// have no inter search.
uint32_t Satd4x4(const int* d) {
  int t[16];
  for (int r = 0; r < 4; ++r) {
    const int a = d[4 * r] + d[4 * r + 3], b = d[4 * r + 1] + d[4 * r + 2];
    const int c = d[4 * r + 1] - d[4 * r + 2], e = d[4 * r] - d[4 * r + 3];
    t[4 * r] = a + b, t[4 * r + 1] = e + c, t[4 * r + 2] = a - b, t[4 * r + 3] = e - c;
  }
  uint32_t sum = 0;
  for (int k = 0; k < 4; ++k) {
    const int a = t[k] + t[12 + k], b = t[4 + k] + t[8 + k], c = t[4 + k] - t[8 + k], e = t[k] - t[12 + k];
    sum += uint32_t(std::abs(a + b) + std::abs(e + c) + std::abs(a - b) + std::abs(e - c));
  }
  return sum / 2;
}

// SATD of a 16x16 residual.
uint32_t SatdMb(const int* d) {
  uint32_t sum = 0;
  for (int by = 0; by < 16; by += 4)
    for (int bx = 0; bx < 16; bx += 4) {
      int b[16];
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) b[4 * j + k] = d[16 * (by + j) + bx + k];
      sum += Satd4x4(b);
    }
  return sum;
}

struct FrameCost {
  uint32_t intra = 0, inter = 0;
};

std::vector<FrameCost> Costs(const std::vector<ffmpeg::Picture>& pics) {
  std::vector<FrameCost> out;
  for (size_t n = 0; n < pics.size(); ++n) {
    const ffmpeg::Picture& p = pics[n];
    const uint32_t w = p.width, h = p.height;
    const auto at = [w, h](const ffmpeg::Picture& q, uint32_t x, uint32_t y) {
      return int(q.Y()[std::min(y, h - 1) * w + std::min(x, w - 1)]);
    };
    FrameCost c;
    int mb[256], d[256];
    for (uint32_t y = 0; y < h; y += 16)
      for (uint32_t x = 0; x < w; x += 16) {
        int dc = 0;
        for (uint32_t j = 0; j < 16; ++j)
          for (uint32_t i = 0; i < 16; ++i) dc += mb[16 * j + i] = at(p, x + i, y + j);
        dc = (dc + 128) / 256;
        for (int k = 0; k < 256; ++k) d[k] = mb[k] - dc;
        uint32_t best = SatdMb(d);
        if (y > 0) {
          for (int k = 0; k < 256; ++k) d[k] = mb[k] - at(p, x + k % 16, y - 1);
          best = std::min(best, SatdMb(d));
        }
        if (x > 0) {
          for (int k = 0; k < 256; ++k) d[k] = mb[k] - at(p, x - 1, y + k / 16);
          best = std::min(best, SatdMb(d));
        }
        c.intra += best;
        if (n % kKeyint != 0) {
          for (int k = 0; k < 256; ++k) d[k] = mb[k] - at(pics[n - 1], x + k % 16, y + k / 16);
          c.inter += SatdMb(d);
        }
      }
    out.push_back(c);
  }
  return out;
}

// `model`: the statistics carry the two SATD sums, so the rate model
// decides; without them the frames count as simple and the buffer alone
// moves the QP (not below 20).
std::vector<CodedFrame> Ours(const SizeOracle& oracle, const std::vector<FrameCost>& costs, uint32_t bitRate,
                             uint32_t frames, bool model) {
  sCRCInitParams p{};
  p.width = 320;
  p.height = 180;
  p.mode = kModeAverage;
  p.bitRate = bitRate;
  p.frameRate = kFps;
  p.targetFrameRate = kNoTargetFrameRate;
  p.minQp = 14;
  p.maxQp = 48;
  p.clampMin = p.clampMax = 1;
  p.maxL0RefsP = 1;
  CRateControl rc;
  EXPECT_EQ(rc.Init(p), kRcOk);
  std::vector<CodedFrame> out;
  for (uint32_t n = 0; n < frames; ++n) {
    const bool intra = n % kKeyint == 0;
    RCFrameInfo f{};
    f.frameNumber = n;
    f.frameType = n == 0 ? kRcIdr : intra ? kRcI : kRcP;
    f.timeScale = 90000;
    f.pts = uint64_t(n) * 3000;
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    rc.setRateControlFrameInfo(f);
    const SliceType type = intra ? kSliceI : kSliceP;
    const int qp = rc.RateControl(1, type, n, n, false, false, false, false);
    const uint32_t bits = uint32_t(oracle.Bits(n, qp));
    sCRCStatPerFrame s{};
    s.bitsFromTranscode = bits;
    if (model) {
      s.complexityA = costs[n].intra;
      s.complexityB = costs[n].inter;
    }
    s.passKind = 1;
    EXPECT_EQ(rc.Accumulate(type, n, n, s), kRcOk);
    out.push_back({intra ? 'I' : 'P', qp, bits});
  }
  return out;
}

void Print(const char* who, const char* clip, const davev_rc_test::RcReport& r) {
  std::printf("%-6s %-10s error %+.4f second half %+.4f window %.0f..%.0f underflows %d min fullness %.3f "
              "QP mean %.2f sigma %.2f max step %d\n",
              who, clip, r.bitrateError, r.secondHalfError, r.windowMin, r.windowMax, r.vbvUnderflows,
              r.vbvMinFullness, r.qpMean, r.qpSigma, r.qpMaxStep);
}

// The clips: ffmpeg sources as y4m, 320x180 at 30 fps.
const char* const kTestsrc = "testsrc2=size=320x180:rate=30";
const char* const kLife = "life=size=320x180:rate=30:seed=7:mold=10:ratio=0.5:death_color=#003000:life_color=#00ff80";

struct Clip {
  const char* name;
  uint32_t frames;
  std::string command;  // writes the clip to the path that follows
};

std::vector<Clip> Clips() {
  return {
      {"testsrc2", 300, std::string("ffmpeg -v error -y -f lavfi -i ") + kTestsrc + ":duration=10 -pix_fmt yuv420p "},
      {"life", 300, std::string("ffmpeg -v error -y -f lavfi -i ") + kLife + ",trim=duration=10 -pix_fmt yuv420p "},
      {"cut", 600,
       std::string("ffmpeg -v error -y -f lavfi -i ") + kTestsrc + ":duration=10 -f lavfi -i " + kLife +
           ",trim=duration=10 -filter_complex '[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]concat=n=2:v=1[v]' "
           "-map '[v]' -pix_fmt yuv420p "},
  };
}

}  // namespace

TEST(RateControlBesideX264, SameClipsSameChecker) {
  DAVEV_NEEDS_TOOLS(ffmpeg::HaveFfmpeg() && ffmpeg::RunCommand("x264 --version"), "ffmpeg or x264");
  Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  for (const Clip& c : Clips()) {
    SCOPED_TRACE(c.name);
    const std::string clip = scratch.dir + "/" + c.name + ".y4m";
    ASSERT_TRUE(ffmpeg::RunCommand(c.command + clip));
    const std::string raw = scratch.dir + "/" + c.name + ".yuv";
    ASSERT_TRUE(ffmpeg::RunCommand("ffmpeg -v error -y -i " + clip + " -f rawvideo " + raw));
    const std::vector<FrameCost> costs = Costs(ffmpeg::SplitFrames(ffmpeg::ReadFile(raw), 320, 180));
    ASSERT_EQ(costs.size(), size_t(c.frames));
    SizeOracle oracle;
    for (int q = 14; q <= 48; q += 2) {
      std::string log;
      ffmpeg::RunCommand("x264 --qp " + std::to_string(q) + " --ipratio 1 --pbratio 1" + kCommon + " -o " +
                             scratch.dir + "/q.264 " + clip,
                         &log);
      oracle.runs[q] = Frames(log);
      ASSERT_EQ(oracle.runs[q].size(), size_t(c.frames)) << q;
    }
    for (uint32_t kbps : {300u, 1000u}) {
      SCOPED_TRACE(kbps);
      const std::string name = std::string(c.name) + "_" + std::to_string(kbps) + "k";
      std::string log;
      const std::string b = std::to_string(kbps);
      ffmpeg::RunCommand("x264 --bitrate " + b + " --vbv-maxrate " + b + " --vbv-bufsize " +
                             std::to_string(2 * kbps) + " --rc-lookahead 0 --qpmin 14 --qpmax 48 --qpstep 3" +
                             kCommon + " -o " + scratch.dir + "/ref.264 " + clip,
                         &log);
      const std::vector<CodedFrame> x264 = Frames(log);
      ASSERT_EQ(x264.size(), size_t(c.frames));
      const double target = kbps * 1000.0;
      const auto rx = davev_rc_test::Check(x264, target, kFps, target);
      Print("x264", name.c_str(), rx);
      char path[512];
      std::snprintf(path, sizeof path, "%s/rc_x264_%s_x264.csv", RC_CSV_DIR, name.c_str());
      davev_rc_test::WriteCsv(path, x264);
      for (bool model : {false, true}) {
        const std::vector<CodedFrame> ours = Ours(oracle, costs, kbps * 1000, c.frames, model);
        const auto ro = davev_rc_test::Check(ours, target, kFps, target);
        const char* who = model ? "model" : "ours";
        Print(who, name.c_str(), ro);
        std::snprintf(path, sizeof path, "%s/rc_x264_%s_%s.csv", RC_CSV_DIR, name.c_str(), who);
        davev_rc_test::WriteCsv(path, ours);
        // What is held: our QPs inside the bounds and their steps limited;
        // the bit rate is reported beside x264's (the 1 % goal is not met,
        // see the README's table).
        for (const CodedFrame& f : ours) {
          EXPECT_GE(f.qp, 14);
          EXPECT_LE(f.qp, 48);
        }
        EXPECT_LE(ro.qpMaxStep, 6);  // 3 between P frames; I frames step further
        EXPECT_LT(std::fabs(ro.bitrateError), 0.5);
        // With the pipe's SATD sums the low-rate floor stays under the
        // configured minimum on this simple clip: the QP goes down to 14
        // as x264's does (with a transform cost far too small it held 17).
        if (model && std::string(c.name) == "testsrc2" && kbps == 1000) {
          EXPECT_LT(ro.qpMean, 15.0);
        }
      }
    }
  }
}
