/*
 * Chooses the quantiser parameter (QP) of each frame so that coded sizes follow a bit rate, and
 * tells which frames are non-reference and which list indices they use. Init builds one Context,
 * or two with look-ahead. For a frame, updatePTS and calcFPSinstantaneous set the timing,
 * setRateControlFrameInfo selects the context, RateControl picks the QP, UpdateBits stores engine
 * counts and Accumulate feeds the result back. Context 1's Accumulate fills the slice window that
 * context 0's RateControl reads, so the look-ahead pass must run ahead of the main one.
 */
#include "videoencoder/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace davev_rc {
namespace {

template <typename T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

bool IsIntraType(uint32_t rcType) { return rcType == kRcI || rcType == kRcIdr; }

}  // namespace

// The step doubles every 6 indices: index 24 gives 0.85 and index 30 gives 1.7. Indices outside 0
// to 63 take the end values.
float QStepAt(int index) {
  index = Clamp(index, 0, 63);
  return 0.85f * std::pow(2.0f, (index - 24) / 6.0f);
}

// The offset shifts the QP scale: QP 24 has step 3.4 (index 36) with offset 0, but 0.85 (index 24)
// with offset 12.
float QStep(int qp, int offset) {
  int index = qp + 12 - offset;
  if (index > 63) index = 63;
  return QStepAt(index);
}

// Inverse of QStep. Steps below that of QP 0 give 0, and steps above the table give the top QP, 51
// + offset.
int QpForStep(float s, int offset) {
  const int base = 12 - offset;
  if (s <= 0.0f || s < QStepAt(base)) return 0;
  for (int i = base; i < 63; ++i) {
    const float lo = QStepAt(i), hi = QStepAt(i + 1);
    // The nearer neighbour is chosen by ratio, not by difference. With offset 0, a step of 3.7
    // lies between 3.4 and 3.82; 3.7 / 3.4 is the larger ratio, so index 37 wins and the QP is 25.
    if (lo <= s && s <= hi) return (s / lo > hi / s ? i + 1 : i) - base;
  }
  return 63 - base;
}

// Does no formatting without a line callback. Text beyond 255 characters is cut.
void CRateControl::Log(const char* format, ...) {
  if (!log_.line) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_.line(log_.user, text);
}

void CRateControl::LogEntry(const char* what) {
  if (log_.line) Log("+ CRateControl::%s: thread id:%d\n", what, log_.threadId ? int(log_.threadId(log_.user)) : 0);
}

void CRateControl::LogExit(const char* what) { Log("- CRateControl::%s\n", what); }

// Public calls of this shape put log lines around a Process method, which does the work and
// supplies the status.
uint32_t CRateControl::Init(const sCRCInitParams& p) {
  LogEntry("Init");
  const uint32_t status = ProcessInit(p);
  LogExit("Init");
  return status;
}

// The checks come before any member is written, so a refused call leaves an earlier set-up
// running.
uint32_t CRateControl::ProcessInit(const sCRCInitParams& p) {
  // The QP offset counts for codec 1 alone; it widens the QP range to 51 + offset.
  const uint32_t offset = p.codec == 1 ? p.qpOffset : 0;
  if (p.width < 16 || p.height < 16 || p.mode > kModeAverageLow || offset > 12) return kRcBadParameter;
  if ((p.mode == kModeAverage || p.mode == kModeAverageLow) && p.bitRate == 0) return kRcBadParameter;
  const uint32_t top = 51 + offset;
  if (p.mode == kModeConstantQp && p.constantQp > top) return kRcBadParameter;
  if (p.mode == kModeFixedPerType && (p.iQp > top || p.pQp > top || p.bQp > top)) return kRcBadParameter;
  // Bounds as the contexts will hold them.
  const uint32_t lo = offset + 14, hi = offset + 48;
  // The unclamped sums are made in 64 bits, so a huge QP plus the offset cannot wrap round to a
  // small value and pass the test below.
  const uint64_t minQp = p.clampMin == 1 ? Clamp(p.minQp, lo, hi) : uint64_t(p.minQp) + offset;
  const uint64_t maxQp = p.clampMax == 1 ? Clamp(p.maxQp, lo, hi) : uint64_t(p.maxQp) + offset;
  if (minQp > top || maxQp > top || minQp > maxQp) return kRcBadParameter;

  params_ = p;
  initialised_ = true;
  // Must be set before SetUpContext runs, which reads both params_ and contexts_.
  contexts_ = p.lookAheadDepth != 0 ? 2 : 1;
  contextIndex_ = 0;
  // Both contexts are zeroed, even when one is used, because SetUpContext sets part of the fields
  // and Reset reads both.
  for (uint32_t i = 0; i < 2; ++i) std::memset(&ctx_[i], 0, sizeof(Context));
  for (uint32_t i = 0; i < contexts_; ++i) SetUpContext(ctx_[i], i);
  firstFrame_ = 0;
  patternN_ = patternK_ = 0;
  ClearLookAhead();
  return kRcOk;
}

// Fills a zeroed context from params_. Init and Reset share it, so sums, counters and history that
// it does not mention start at 0.
void CRateControl::SetUpContext(Context& c, uint32_t index) {
  const sCRCInitParams& p = params_;
  c.codec = p.codec;
  c.width = p.width;
  c.height = p.height;
  c.bitRate = p.bitRate;
  // Counts 16x16 blocks with partial ones rounded up: 1920x1080 gives 120 x 68 = 8160.
  c.mbs = ((p.width + 15) / 16) * ((p.height + 15) / 16);
  c.offset = p.codec == 1 ? int(p.qpOffset) : 0;
  c.frameRate = p.frameRate == 0 ? 30.0f : float(p.frameRate);
  // The timing starts at the configured rate in every mode, the constant-QP
  // one included: a frame before the stamps says otherwise divides by it.
  c.smoothedFps = c.frameRate;
  c.targetFrameRate =
      (p.targetFrameRate == kNoTargetFrameRate || p.targetFrameRate == 0) ? 0.0f : float(p.targetFrameRate);
  c.clampMax = p.clampMax == 1;
  c.mode = p.mode;
  // Constant QP needs no buffer, hierarchy or windows, so the rest stays zero.
  if (p.mode == kModeConstantQp) {
    c.initialQp = c.lastQp = c.prevQp = c.returnedQp = int(p.constantQp);
    c.cfgMinQp = c.curMinQp = int(p.minQp);
    c.cfgMaxQp = c.curMaxQp = int(p.maxQp);
    return;
  }
  if (p.mode == kModeAverage || p.mode == kModeAverageLow) {
    c.mode = kModeAverage;
    const double bpp = double(c.bitRate) / c.frameRate / (double(p.width) * p.height);
    // Decides the low mode from the bit budget, whichever average mode was asked for. 1920x1080 at
    // 30 frames and 5 Mbit/s has about 0.08 bits per pixel, so codec 1 gets the low mode.
    if (p.codec == 1 && bpp <= 0.12 && c.bitRate <= 5000000 && c.frameRate <= 90) c.mode = kModeAverageLow;
    // Data-rate limits (HEVC): five overflows in a row at most, the two
    // windows of the parameters until a frame brings its own.
    if (p.dataRateLimit && p.codec == 1) {
      c.drlActive = true;
      c.maxOverflows = 5;
      c.given[0] = {p.window1Duration, p.window1Limit};
      c.given[1] = {p.window2Duration, p.window2Limit};
    }
  }
  // Hierarchical mode (H.264, or no target frame rate).
  if (p.codec == 0 || c.targetFrameRate == 0.0f) {
    c.hierarchicalMode = (p.hierarchical[0] && p.hierarchical[1]) ? 3 : 0;
  } else if (p.temporalLayer[0] && !p.temporalLayer[1]) {
    c.hierarchicalMode = 2;
  } else if (p.temporalLayer[0] && p.temporalLayer[1]) {
    c.hierarchicalMode = 1;
  } else {
    c.hierarchicalMode = (c.frameRate == c.targetFrameRate && p.hierarchical[1]) ? 3 : 0;
  }
  // The frame-rate ratio and the droppable-P offsets it selects.
  c.ratio = c.targetFrameRate > 0 && c.frameRate > c.targetFrameRate
                ? uint32_t(c.frameRate / c.targetFrameRate) - 1
                : 0;
  // Offsets for the dropped frames of a group, in order. 60 to 15 frames per second has ratio 3:
  // one kept frame, then three dropped ones with 1, 0 and -1. Other ratios use zeros.
  static constexpr int kSeven[7] = {1, 1, 0, 0, 0, -1, -1}, kThree[3] = {1, 0, -1};
  std::memset(c.dropTable, 0, sizeof c.dropTable);
  if (c.ratio == 7) {
    std::memcpy(c.dropTable, kSeven, sizeof kSeven);
  } else if (c.ratio == 3) {
    std::memcpy(c.dropTable, kThree, sizeof kThree);
  }
  c.dropLast = (c.ratio == 3 || c.ratio == 7) ? c.ratio : 1;
  // Initial QP.
  int qp = 20;
  if (p.perceptualOff || c.mode == kModeAverageLow) {
    qp = 26;
  } else {
    const double k = p.codec == 1 ? 0.7 : 1.0;
    const double bitsPerMb = double(c.bitRate) / k / c.frameRate / c.mbs;
    if (c.mbs >= 604 && bitsPerMb < 200) {
      // Larger pictures start higher when bits are scarce. For codec 1 at 1920x1080, 30 frames and
      // 10 Mbit/s there are about 58 bits per block, so 23 is chosen and the 3 added below makes
      // 26 before the offset.
      qp = c.mbs < 2069 ? 21 : c.mbs < 6697 ? 22 : c.mbs < 20601 ? 23 : 24;
    }
  }
  if (p.codec == 1) qp += 3;
  qp += c.offset;
  if (c.drlActive) {
    const double k = p.codec == 1 ? 0.7 : 1.0;
    const double bitsPerMb = double(c.bitRate) / k / c.frameRate / c.mbs;
    if (bitsPerMb < 4) {
      qp += 15;
    } else if (bitsPerMb <= 63) {
      // Scarce bits under data-rate limits raise the first QP further: 20 bits per block add 15 -
      // 5 = 10, and the addition reaches 0 at 60.
      qp += 15 - int(bitsPerMb / 4);
    }
  }
  c.initialQp = c.lastQp = c.prevQp = c.returnedQp = qp;
  // Bounds.
  const int lo = c.offset + 14, hi = c.offset + 48;
  if (index == 0 || contexts_ == 1) {
    // The configured bounds apply to the main context. The look-ahead one gets the full range of
    // 14 to 48 above the offset.
    c.cfgMinQp = p.clampMin == 1 ? Clamp(int(p.minQp), lo, hi) : int(p.minQp) + c.offset;
    c.cfgMaxQp = p.clampMax == 1 ? Clamp(int(p.maxQp), lo, hi) : int(p.maxQp) + c.offset;
  } else {
    c.cfgMinQp = lo;
    c.cfgMaxQp = hi;
    c.clampMax = false;
  }
  c.curMinQp = c.cfgMinQp;
  c.curMaxQp = c.step8MaxQp = c.cfgMaxQp;
  // The buffer size in seconds of the bit rate; ApplyWindows replaces it when data-rate limits are
  // on.
  c.bufferFactor = (p.perceptualOff && p.codec == 1) ? 0.5 : 2.0;
  // Turns a first-pass bit count into an expected final count; ProcessAccumulate then corrects it
  // from real counts.
  c.passScale = (p.firstPass && p.firstPassScale) ? 0.9f : 1.0f;
  c.smoothedDuration = 0.0f;
  c.lastBufferRatio = 1.0;
  // Has to come last: it reads the rates and the windows set above and overwrites bufferFactor.
  if (c.drlActive) ApplyWindows(c);
}

// Windows are taken only when finite and positive; a window tighter than
// the bit rate lowers it (to 1 bit/s at least: the decision divides by it).
void CRateControl::ApplyWindows(Context& c) {
  double factors[2];
  uint32_t count = 0;
  // Frames a window must span: the hierarchical group, or the frames of
  // one target frame time; no stretching without a target below the rate.
  double group = 0;
  if (params_.hierarchical[0] && params_.framesBetweenReferences != 0) {
    group = double(params_.framesBetweenReferences) + 1;
  } else if (c.targetFrameRate > 0 && c.targetFrameRate < c.frameRate) {
    group = double(c.frameRate) / c.targetFrameRate;
  }
  for (uint32_t w = 0; w < 2; ++w) {
    double duration = c.given[w].duration, limit = c.given[w].limit;
    if (!(std::isfinite(duration) && std::isfinite(limit) && duration > 0 && limit > 0)) {
      // A zero limit is what switches the window off in GuardDue and in the overflow test.
      c.win[w].duration = c.win[w].limit = 0;
      continue;
    }
    const double rate = limit / duration;
    // A window of 4,000,000 bits over 2 s allows 2 Mbit/s, so a rate of 5 Mbit/s drops to that.
    // Nothing here raises it again when a looser window follows.
    if (c.bitRate > rate) c.bitRate = rate >= 1 ? uint32_t(rate) : 1;
    // Uses the rate as just lowered. For that 2 s window it is 0.1 x 2 x 1.02 = 0.204 s of buffer.
    factors[count++] = 0.1 * limit / (c.bitRate + 1e-8) * std::min(1 + duration / 100, 1.1);
    const double frames = duration * c.frameRate, need = std::max(group, 2.0);
    if (group > 0 && frames < need) {
      // A window shorter than the group is lengthened at the same rate. At 30 frames per second,
      // 0.1 s holds 3 frames; a group of 4 scales both duration and limit by 4/3.
      const double stretch = need / frames;
      duration *= stretch;
      limit *= stretch;
    }
    c.win[w].duration = float(duration);
    // The cap keeps the value finite when it is narrowed to float.
    c.win[w].limit = float(std::min(limit, 1e30));
  }
  // The tighter window sets the buffer; with no usable window it is a tenth of a second.
  c.bufferFactor = count == 2 ? std::min(factors[0], factors[1]) : count == 1 ? factors[0] : 0.1;
}

// The ring keeps each window's entries within its duration; when a window
// would span more entries than the ring holds, its oldest one leaves first.
void CRateControl::RingAdd(Context& c, uint32_t bits, int64_t time) {
  // ringWrite and start are running counts, reduced modulo the ring size at access, so their
  // difference is the number of entries a window holds. Room is made before the write, while the
  // oldest entry's bits can still be subtracted.
  for (Context::Window& w : c.win) {
    if (c.ringWrite - w.start >= kDataRateRing) {
      w.sum -= c.ringBits[w.start % kDataRateRing];
      ++w.start;
    }
  }
  c.ringBits[c.ringWrite % kDataRateRing] = bits;
  c.ringTime[c.ringWrite % kDataRateRing] = time;
  ++c.ringWrite;
  for (uint32_t w = 0; w < 2; ++w) {
    c.win[w].sum += bits;
    RingDropOld(c, w, time);
  }
}

void CRateControl::RingDropOld(Context& c, uint32_t w, int64_t time) {
  Context::Window& win = c.win[w];
  const double span = double(win.duration) * 10000.0;
  // Times are in 1/10000 s, so a 1 s window spans 10000. An entry exactly that old stays, as the
  // test is strict.
  while (win.start < c.ringWrite && double(time - c.ringTime[win.start % kDataRateRing]) > span) {
    win.sum -= c.ringBits[win.start % kDataRateRing];
    ++win.start;
  }
}

// The rate is rounded to whole frames and held at 1 or more, which also keeps the division valid.
// At 29.97 frames and 3 Mbit/s the share is 100000.5 bits.
double CRateControl::BitsPerFrame(const Context& c) const {
  const double fps = std::max(std::round(double(c.smoothedFps)), 1.0);
  return (c.bitRate + fps / 2) / fps;
}

// Raises the QP by more where it is low: 28 becomes 31, 33 becomes 35 and 40 becomes 41. The
// caller applies the upper limit.
int DataRateGuard(int qp) { return qp + (qp < 30 ? 3 : qp < 36 ? 2 : 1); }

// Acts before an overflow happens: a window at 90 percent of its limit is enough, as is a fullness
// that has reached the whole buffer.
bool CRateControl::GuardDue(const Context& c) const {
  for (const Context::Window& w : c.win)
    if (w.limit > 0 && double(w.sum) >= 0.9 * w.limit) return true;
  return c.drlFullness >= c.bufferFactor * c.bitRate;
}

// The data-rate accounting of a coded frame; true when the frame is marked
// dropped (its bits then count nowhere).
bool CRateControl::DataRateAccount(Context& c, SliceType type, uint32_t index, uint32_t shown, uint32_t bits) {
  // The cap on seconds keeps the product within a 64-bit integer.
  const int64_t time = int64_t(std::min(Elapsed(c, shown), 1e12) * 10000.0);
  if (index >= 4)
    for (uint32_t w = 0; w < 2; ++w) RingDropOld(c, w, time);
  const double buffer = c.bufferFactor * c.bitRate, perFrame = BitsPerFrame(c);
  // Both runs count consecutive frames and stop at 3; one frame below the limit sets them back to
  // 0.
  c.atMaxRun = c.returnedQp >= c.curMaxQp ? std::min(c.atMaxRun + 1, 3u) : 0;
  c.fullRun = c.drlFullness + bits - perFrame >= buffer ? std::min(c.fullRun + 1, 3u) : 0;
  auto overflows = [&](const Context::Window& w) {
    if (!(w.duration > 0 && w.limit > 0)) return false;
    // The allowance grows to 110 percent when the bit rate equals the window's own rate: 4,000,000
    // bits over 2 s at 2 Mbit/s allow 4,400,000. At a much lower bit rate the plain limit holds.
    const double allowed = w.limit * std::max(1.1 * c.bitRate / (w.limit / w.duration), 1.0);
    return double(w.sum) + bits > allowed;
  };
  const uint32_t slow = uint32_t(std::max(c.frameRate, 30.0f));
  if (type != kSliceI && index != 0 && params_.limitOverflow && (overflows(c.win[1]) || overflows(c.win[0])) &&
      c.overflowRun < c.maxOverflows) {
    ++c.overflowRun;
    ++c.overflowTotal;
    // A dropped frame spends nothing, so the buffer drains by one frame's share; the zero entry
    // added below keeps the ring moving in time.
    c.drlFullness = Clamp(c.drlFullness - perFrame, -0.5 * buffer, 2 * buffer);
    c.hold = 3 * slow;
    c.stress = std::min(c.stress + 1, 7u);
    RingAdd(c, 0, time);
    return true;
  }
  c.overflowRun = 0;
  // Stress rises by one per frame, up to 7, once a run stands at 3. It falls only as hold runs
  // out: after 3 x slow calm frames for the first step, then after slow frames for each further
  // one.
  if (c.atMaxRun < 3 && c.fullRun < 3) {
    if (c.hold > 0) --c.hold;
    if (c.hold == 0) {
      c.hold = slow;
      if (c.stress > 0) --c.stress;
    }
  } else {
    c.hold = 3 * slow;
    c.stress = std::min(c.stress + 1, 7u);
  }
  // Limits the credit that easy frames can save up, to a quarter of the buffer when the QP already
  // sits at the low-rate minimum and to half otherwise.
  const double lower = (c.returnedQp <= c.lowRateMinQp ? -0.25 : -0.5) * buffer;
  c.drlFullness = Clamp(c.drlFullness + bits - perFrame * (type == kSliceI ? 3 : 1), lower, 2 * buffer);
  RingAdd(c, bits, time);
  return false;
}

// Restarts rate control at this frame from the Init parameters. Only the timing survives; a bit
// rate changed since Init, the model and the histories are lost.
void CRateControl::Reset(const RCFrameInfo& info) {
  if (!initialised_) return;
  uint64_t pts[2][8];
  uint32_t scales[2][8];
  float fps[2];
  bool timed[2];
  for (int i = 0; i < 2; ++i) {
    std::memcpy(pts[i], ctx_[i].ptsRing, sizeof(pts[i]));
    std::memcpy(scales[i], ctx_[i].scaleRing, sizeof(scales[i]));
    // Rounding drops the jitter of the smoothed rate, so 29.97 is carried over as 30.
    fps[i] = std::round(ctx_[i].smoothedFps);
    timed[i] = ctx_[i].hasTimestamps;
  }
  for (int i = 0; i < 2; ++i) std::memset(&ctx_[i], 0, sizeof(Context));
  firstFrame_ = info.frameNumber;
  for (uint32_t i = 0; i < contexts_; ++i) {
    SetUpContext(ctx_[i], i);
    std::memcpy(ctx_[i].ptsRing, pts[i], sizeof(pts[i]));
    std::memcpy(ctx_[i].scaleRing, scales[i], sizeof(scales[i]));
    // A context without a rate yet keeps the configured one, since the timing code divides by it.
    if (fps[i] > 0) ctx_[i].smoothedFps = fps[i];
    ctx_[i].hasTimestamps = timed[i];
  }
  patternMode_ = patternN_ = patternK_ = 0;
  ClearLookAhead();
  // Needs the new firstFrame_ and contexts: it stores this stamp at index 0 as the origin for
  // Elapsed.
  updatePTS(info);
}

// The timing calls act on the client the frame's record names, whichever
// client is current: the frame-type query runs when a frame is submitted,
// while the other pass's frame may hold the current client.
CRateControl::Context* CRateControl::ClientOf(const RCFrameInfo& info) {
  // A record naming a context that is not set up gives null, and the timing calls then do nothing.
  if (!initialised_ || info.rcContext >= contexts_) return nullptr;
  return &ctx_[info.rcContext];
}

void CRateControl::updatePTS(const RCFrameInfo& info) {
  Context* client = ClientOf(info);
  if (!client) return;
  Context& c = *client;
  const uint32_t index = info.frameNumber - firstFrame_;
  c.hasTimestamps = info.timeScale != 0;
  // Without a time scale the frame index stands in as the stamp, one per frame.
  const uint64_t stamp = c.hasTimestamps ? info.pts : index;
  // Eight slots are kept, so calcFPSinstantaneous and Elapsed must ask for a frame before eight
  // later ones have overwritten its stamp.
  c.ptsRing[index % 8] = stamp;
  c.scaleRing[index % 8] = info.timeScale;
  if (index == 0) {
    c.firstPts = stamp;
    c.firstScale = info.timeScale;
  }
}

// Needs updatePTS to have stored this frame's stamp and the previous one's first.
void CRateControl::calcFPSinstantaneous(const RCFrameInfo& info) {
  Context* client = ClientOf(info);
  if (!client) return;
  Context& c = *client;
  const uint32_t index = info.frameNumber - firstFrame_;
  const uint32_t scale = info.timeScale;
  if (c.hasTimestamps && index > 0) {
    const uint64_t now = c.ptsRing[index % 8];
    uint64_t before = c.ptsRing[(index - 1) % 8];
    const uint32_t beforeScale = c.scaleRing[(index - 1) % 8];
    // The previous stamp in this frame's ticks, whole seconds and the rest
    // apart: stamps of a large clock times the new scale overflow 64 bits.
    if (beforeScale != 0 && beforeScale != scale)
      before = before / beforeScale * scale + before % beforeScale * scale / beforeScale;
    // A timestamp at or before the previous one gives no duration: the
    // frame keeps the smoothed timing.
    if (now > before) {
      const float duration = float(now - before);
      c.duration = duration;
      c.smoothedDuration = c.smoothedDuration > 0 ? (duration + c.smoothedDuration) / 2 : duration;
      const float inst = float(scale) / duration;
      // Frame 1 replaces the configured rate outright; later frames move halfway. A smoothed rate
      // of 30 and a frame of 1500 ticks at 90000 (60 per second) give 45.
      c.smoothedFps = index == 1 ? inst : (inst + c.smoothedFps) / 2;
      return;
    }
  }
  // With no usable stamp pair the duration follows from the smoothed rate. A scale of 0 counts as
  // one tick per second, so the result is then in seconds.
  const float ticks = scale != 0 ? float(scale) : 1.0f;
  c.duration = c.smoothedDuration = ticks / c.smoothedFps;
}

void CRateControl::getFpsAndDuration(float* fps, float* duration) const {
  if (fps) *fps = Cur().smoothedFps;
  if (duration) *duration = Cur().smoothedDuration;
}

// Selects the context first and writes the request only if that worked. It must precede
// RateControl, which reads the requested rate and the quality reset from the context.
uint32_t CRateControl::setRateControlFrameInfo(const RCFrameInfo& info, const RcWindow* windows) {
  LogEntry("setRateControlFrameInfo");
  const uint32_t status = SetCurrentClient(info.rcContext);
  if (status == kRcOk) {
    Context& c = Cur();
    c.requestedBitRate = info.requestedBitRate;
    c.qualityReset = info.qualityReset != 0;
    // Windows from a frame count only if Init turned the limits on; a null pointer keeps the
    // previous windows.
    if (c.drlActive && windows) {
      c.given[0] = windows[0];
      c.given[1] = windows[1];
      ApplyWindows(c);
    }
  }
  LogExit("setRateControlFrameInfo");
  return status;
}

// HierarchicalModulation reads both numbers, so they have to be set before RateControl for the
// same frame.
void CRateControl::updateTempID(uint16_t temporalId, uint16_t virtualTemporalId) {
  Context& c = Cur();
  c.temporalId = temporalId;
  c.virtualTemporalId = virtualTemporalId;
}

// The choice lasts until the next call. The index is checked against the contexts in use, so
// context 1 is refused without look-ahead.
uint32_t CRateControl::SetCurrentClient(uint32_t client) {
  if (!initialised_) return kRcNotInitialised;
  if (client >= contexts_) return kRcBadParameter;
  contextIndex_ = client;
  return kRcOk;
}

uint32_t CRateControl::UpdateBits(uint32_t frame, Engine engine, uint32_t bits) {
  LogEntry("UpdateBits");
  const uint32_t status = ProcessUpdateBits(frame, engine, bits);
  LogExit("UpdateBits");
  return status;
}

// Counts sit in eight slots by frame number. An unknown engine stores nothing and returns an
// error.
uint32_t CRateControl::ProcessUpdateBits(uint32_t frame, Engine engine, uint32_t bits) {
  if (!initialised_) return kRcNotInitialised;
  Context& c = Cur();
  const uint32_t slot = (frame - firstFrame_) % 8;
  if (engine == kEngineCavlc) {
    c.cavlcBits[slot] = bits;
    if (log_.verbose) Log("ProcessUpdateBits idx %d bitsFromCAVLC %d\n", int(slot), int(bits));
  } else if (engine == kEngineTranscode) {
    c.transcodeBits[slot] = bits;
    // The frame number is kept beside the count because a slot is reused after eight frames;
    // ProcessAccumulate compares it before using the count.
    c.finalFrame[slot] = frame;
    c.finalKnown[slot] = true;
    if (log_.verbose) Log("ProcessUpdateBits idx %d bitsFromTranscode %d\n", int(slot), int(bits));
  } else {
    Log("Wrong engine type = %d!!! \n", int(engine));
    return kRcBadParameter;
  }
  return kRcOk;
}

// Keeps decaying means of both measures per block, then a decaying mean of their sum. Each new
// frame weighs 1 against 0.5 for the past: a sum of 100 over 1 followed by 200 gives 250 / 1.5,
// about 167. The first call has no past and returns its own value.
float CRateControl::calculateComplexity(SliceType type, const sCRCStatPerFrame& s) {
  Context& c = Cur();
  if (!c.complexityStarted) {
    c.sumA = s.complexityA;
    c.countA = 1;
    c.sumB = s.complexityB;
    c.countB = 1;
    c.complexityStarted = true;
    c.compSum = (c.sumA + c.sumB) / c.mbs;
    c.compCount = 1;
    return float(c.compSum);
  }
  const double w = 0.5;
  double a = s.complexityA, b = s.complexityB;
  if (type == kSliceI && params_.intraPattern != 1) {
    a = c.sumA / c.countA;
    b = c.sumB / c.countB;
  }
  c.sumA = w * c.sumA + a;
  c.countA = w * c.countA + 1;
  c.sumB = w * c.sumB + b;
  c.countB = w * c.countB + 1;
  const double value = (c.sumA / c.countA + c.sumB / c.countB) / c.mbs;
  c.compSum = 0.5 * c.compSum + value;
  c.compCount = 0.5 * c.compCount + 1;
  return float(c.compSum / c.compCount);
}

uint32_t CRateControl::Accumulate(SliceType type, uint32_t frame, uint32_t codedFrame,
                                  const sCRCStatPerFrame& stats) {
  LogEntry("Accumulate");
  const uint32_t status = ProcessAccumulate(type, frame, codedFrame, stats);
  LogExit("Accumulate");
  return status;
}

// Charges a coded frame to the buffer and the model. It uses returnedQp, so RateControl for this
// frame must have run in the same context before it.
uint32_t CRateControl::ProcessAccumulate(SliceType type, uint32_t frame, uint32_t codedFrame,
                                         const sCRCStatPerFrame& stats) {
  if (!initialised_) return kRcNotInitialised;
  if (type > kSliceI) return kRcBadParameter;
  Context& c = Cur();
  if (c.mode != kModeAverage && c.mode != kModeAverageLow) return kRcOk;
  const uint32_t index = codedFrame - firstFrame_;
  const bool usesFirstPass = params_.firstPass != 0;
  // A first-pass count is scaled to the expected final size; without a first pass the transcoder's
  // count is taken as it is.
  double bits = usesFirstPass ? double(stats.bitsFromCAVLC) * c.passScale : double(stats.bitsFromTranscode);
  // Estimates two frames old and older are replaced by their final counts,
  // oldest first, once those have come; an estimate of 0 (none was counted)
  // takes its final count whole, and only a counted one moves the scale
  // towards final / count.
  for (uint32_t back = 8; back >= 2; --back) {
    if (index < back) continue;
    Context::Estimate& e = c.estimates[(index - back) % 8];
    // The stored index shows whether the slot still belongs to the frame that is this many back,
    // or to one written later.
    if (!e.pending || e.index != index - back) continue;
    const uint32_t slot = (e.frame - firstFrame_) % 8;
    if (!c.finalKnown[slot] || c.finalFrame[slot] != e.frame) continue;
    const double final = double(c.transcodeBits[slot]) * e.share;
    // Swaps the estimate for the final count by adding just the difference: 90000 booked and
    // 100000 final add 10000. The model gets the same correction, times the weight it was booked
    // with.
    c.virtualBuffer += final - e.added;
    c.modelX += e.modelWeight * (final - e.added);
    if (e.raw > 0) c.passScale = float((c.passScale + double(c.transcodeBits[slot]) / e.raw) / 2);
    e.pending = false;
  }
  c.dropped = false;
  // A dropped frame leaves before the buffer, the complexity and the model are touched.
  if (c.drlActive && DataRateAccount(c, type, index, frame - firstFrame_, uint32_t(std::min(bits, 4294967295.0)))) {
    c.dropped = true;
    return kRcOk;
  }
  // The first frame is charged in part, so that its size does not burden the frames after it. With
  // 8160 blocks the border is 11,424,000 bit/s: 5 Mbit/s takes 0.78 and 20 Mbit/s takes 0.67.
  const double share = index == 0 ? (double(c.bitRate) < 1400.0 * c.mbs ? 0.78 : 0.67) : 1.0;
  bits *= share;
  c.virtualBuffer += bits;
  c.lastSkipped = stats.counters[0];
  // A frame coded with the look-ahead bias borrows what it spent above the
  // bits per frame; easier frames return it later.
  if (c.biased) c.borrowed += std::max(bits - BitsPerFrame(c), 0.0);

  c.complexity = calculateComplexity(type, stats);
  double modelWeight = 0;
  if (c.complexity > 5.0f) {
    // The power flattens differences between frames: a complexity of 16 becomes 8.
    c.complexityTerm = std::max(std::pow(c.complexity, 0.75f), 1.0f);
    // The model sums bits x step / complexity. DecideQp turns this round to find the step that
    // would meet a frame's share of bits.
    modelWeight = QStep(c.returnedQp, c.offset) / c.complexityTerm;
    c.modelX += modelWeight * bits;
  } else {
    // A term of 5 or less sends DecideQp to the simpler rule, which does not use the model.
    c.complexityTerm = c.complexity;
  }
  // A first-pass estimate waits for its final count, eight frames at most.
  if (usesFirstPass && (stats.passKind == 0 || stats.passKind == 2))
    c.estimates[index % 8] = {true, index, frame, stats.bitsFromCAVLC, bits, share, modelWeight};
  // 5. The look-ahead pass's frames feed the slice window.
  if (contexts_ == 2 && contextIndex_ != 0) {
    // The two measures are added in 64 bits, as their sum may not fit in 32.
    const uint32_t measure = uint32_t((uint64_t(stats.complexityA) + stats.complexityB) / c.mbs);
    const uint64_t flags = (stats.passKind == 0 || stats.passKind == 2) ? 0 : kSwLaterCounts;
    setSliceWindowRCStats(type, stats, stats.bitsFromTranscode, stats.bitsFromTranscode,
                          uint32_t(std::min(bits, 4294967295.0)), stats.bitsFromCAVLC, measure, frame - firstFrame_,
                          flags);
  }
  return kRcOk;
}

// Also ends a running bias, so that nothing from before a reset affects the next QP.
void CRateControl::ClearLookAhead() {
  std::memset(window_, 0, sizeof window_);
  swWrite_ = swRead_ = swCount_ = swNonFirst_ = 0;
  swSmoothed_ = 0;
  bias_ = 0;
  biasHold_ = 0;
  higherQpFrm_ = false;
}

// Writes one entry per look-ahead frame for getSliceWindowRCStats to find by frame number.
void CRateControl::setSliceWindowRCStats(SliceType type, const sCRCStatPerFrame&, uint32_t bits2, uint32_t bits2b,
                                         uint32_t bits, uint32_t bitsA, uint32_t measure, uint64_t frame,
                                         uint64_t flags) {
  const Context& c = Cur();
  SliceEntry& e = window_[swWrite_];
  e.lastQp = c.returnedQp;
  e.lastStep = QStep(c.returnedQp, c.offset);
  e.intStep = uint32_t(QStepAt(std::min(c.returnedQp - c.offset + 12, 63)));
  const bool second = (flags & kSwSecondCounts) != 0;
  e.bits = second ? bits2 : bits;
  e.bitsA = second ? bits2b : bitsA;
  e.stepBits = double(e.lastStep) * e.bits;
  e.measure = measure;
  // Follows the measure slowly after the first frames. From 100, a measure of 200 gives 110 at
  // frame 10, but 200 at once at frame 3.
  if (frame == 0) {
    swSmoothed_ = measure;
  } else if (frame > 6 || measure <= swSmoothed_) {
    swSmoothed_ = 0.9 * swSmoothed_ + 0.1 * measure;
  } else {
    swSmoothed_ = measure;  // the first frames jump to a larger measure
  }
  e.smoothed = swSmoothed_;
  e.frame = frame;
  e.type = type;
  const bool flagged = (flags & kSwFrameFlag) != 0;
  if (type == kSliceI) {
    e.cls = 0;
  } else if ((type == kSliceP && c.hierarchicalMode != 0) || (flagged && params_.staticArea)) {
    e.cls = 2;
  } else {
    e.cls = 1;
  }
  e.flag = flagged;
  e.skip = 0;
  if (flags & kSwLaterCounts) {
    // The counts passed in belong to the frame two entries back, not to the one being written.
    // Adding the window size keeps the index from going below 0.
    SliceEntry& back = window_[(swWrite_ + kSliceWindow - 2) % kSliceWindow];
    back.bits = bits2;
    back.bitsA = bits2b;
    back.stepBits = double(back.lastStep) * back.bits;
  }
  swWrite_ = (swWrite_ + 1) % kSliceWindow;
  if (swCount_ < kSliceWindow) ++swCount_;
  if (frame != 0 && swNonFirst_ < kSliceWindow) ++swNonFirst_;
}

bool CRateControl::getSliceWindowRCStats(SliceType type, uint32_t* bitsPerFrame, int* qp, float* qstep,
                                         uint32_t frame, uint32_t hierarchicalMode) {
  // The entry of the frame, searching back from the newest.
  uint32_t at = kSliceWindow;
  for (uint32_t k = 1; k <= std::min(swCount_, kSliceWindow - 1); ++k) {
    const uint32_t e = (swWrite_ + kSliceWindow - k) % kSliceWindow;
    if (window_[e].frame == frame) {
      at = e;
      break;
    }
  }
  if (at == kSliceWindow) return false;
  auto advance = [&] {
    if (!window_[(swRead_ + kSliceWindow - 3) % kSliceWindow].flag) swRead_ = (swRead_ + 1) % kSliceWindow;
  };
  if (type == kSliceI) {
    advance();
    return false;
  }
  const SliceEntry& entry = window_[at];
  const Context& main = ctx_[0];
  const uint32_t depth = std::min(params_.lookAheadDepth, 20u);
  // Looks back over at most twice the look-ahead depth, itself held at 20, so over 40 entries.
  const uint32_t span = std::min(swCount_, 2 * depth);
  double sum = 0;
  uint32_t count = 0;
  bool intra = false;
  for (uint32_t k = 0; k < span; ++k) {
    const SliceEntry& e = window_[(at + kSliceWindow - k) % kSliceWindow];
    if (e.type == kSliceI) intra = true;
    if (e.cls == entry.cls && !e.skip) {
      sum += e.lastQp;
      ++count;
    }
  }
  // The 1 added keeps the division valid when the smoothed measure is 0.
  const double ratio = entry.measure / (entry.smoothed + 1);
  // A measure of 130 against a smoothed 99 has ratio 1.3 and gives bias 1; from 1.35 it is 2. No
  // new bias starts once the borrowed bits reach a fifteenth of the buffer.
  if (ratio >= 1.18 && frame >= 9 && main.borrowed * 15 < main.virtualBuffer) {
    bias_ = ratio >= 1.35 ? 2 : 1;
    biasHold_ = 6;
  } else {
    bias_ = 0;
    // After a biased frame the hold runs from 6 to 0, so a frame can be marked as easier from the
    // sixth unbiased one on.
    if (biasHold_ > 0) --biasHold_;
  }
  higherQpFrm_ = ratio < 0.9 && biasHold_ == 0 && !intra;
  // The mean is cut to a whole QP. If no entry of the class counts, the frame's own look-ahead QP
  // is used.
  const int mean = count ? int(sum / count) : entry.lastQp;
  const int q = std::min(main.offset + 51, mean);
  if (qp) *qp = q;
  if (qstep) *qstep = QStep(q, main.offset);
  if (bitsPerFrame) *bitsPerFrame = uint32_t(main.bitRate / main.frameRate);
  advance();
  // In a hierarchical mode, an entry that has been read is left out of later averages.
  if (hierarchicalMode != 0) window_[at].skip = 1;
  return true;
}

// Seconds since the first frame. A stamp at or before the first gives 0 rather than a wrapped
// difference; without stamps, index 60 at 30 frames per second is 2 s.
double CRateControl::Elapsed(const Context& c, uint32_t index) const {
  if (c.hasTimestamps && c.firstScale != 0) {
    const uint64_t now = c.ptsRing[index % 8];
    return now > c.firstPts ? double(now - c.firstPts) / c.firstScale : 0.0;
  }
  return index / double(c.frameRate);
}

void CRateControl::UpdateHistory(Context& c, int qp, SliceType type) {
  c.prevQp = c.lastQp;
  c.lastQp = qp;
  c.qpSum = 0.95 * c.qpSum + qp + (type == kSliceI ? 3 : 0);
  c.qpCount = 0.95 * c.qpCount + 1;
}

// Returns -1 before Init. Note that dSSD is the last argument here but comes before gradual in
// ProcessRateControl.
int CRateControl::RateControl(uint32_t isReference, SliceType type, uint32_t codedFrame, uint32_t frame,
                              bool forceIntraQp, bool gradual, bool commit, bool frameFlag, uint32_t dSSD) {
  LogEntry("RateControl");
  const int qp = ProcessRateControl(isReference, type, codedFrame, frame, forceIntraQp, dSSD, gradual, commit,
                                    frameFlag);
  Log("got the qp:%08x\n", unsigned(qp));
  LogExit("RateControl");
  return qp;
}

int CRateControl::ProcessRateControl(uint32_t isReference, SliceType type, uint32_t codedFrame, uint32_t frame,
                                     bool forceIntraQp, uint32_t dSSD, bool gradual, bool commit, bool frameFlag) {
  if (!initialised_) return -1;
  Context& c = Cur();
  // Coding order i drives elapsed time and the model average; display order d drives the
  // first-frame tests and the look-ahead lookup.
  const uint32_t i = codedFrame - firstFrame_;
  const uint32_t d = frame - firstFrame_;
  Log("+ CRateControl::ProcessRateControl rcIndex %d isSinglePass %d slice_type %d eo %d do %d mode %d\n",
      int(contextIndex_), contexts_ == 1 ? 1 : 0, int(type), int(i), int(d), int(c.mode));
  const int qp = DecideQp(c, isReference, type, i, d, forceIntraQp, dSSD, gradual, commit, frameFlag);
  Log("- CRateControl::ProcessRateControl\n");
  return qp;
}

// Finds the QP in stages: apply a new bit rate, measure the buffer, form a candidate, limit its
// step from the previous QP, then add offsets and bounds. The order matters, since later stages
// read what earlier ones store in the context.
int CRateControl::DecideQp(Context& c, uint32_t isReference, SliceType type, uint32_t i, uint32_t d,
                           bool forceIntraQp, uint32_t dSSD, bool gradual, bool commit, bool frameFlag) {
  // 1. Bookkeeping.
  if (d > 0) {
    // flaggedCount against frameCount tells whether more than three quarters of the frames were
    // flagged, which changes the I-frame candidate and the hierarchical offset.
    c.frameCount += 1;
    c.flaggedCount += frameFlag ? 1 : 0;
  } else {
    c.frameCount = 1;
    c.flaggedCount = frameFlag ? 1 : 0;
  }
  // 2. Fixed QPs.
  if (c.mode == kModeFixedPerType) {
    int qp = int(type == kSliceB ? params_.bQp : params_.pQp);
    // The first displayed frame takes the I QP whatever its slice type. Fixed QPs skip the bounds
    // of step 17.
    if (forceIntraQp || type == kSliceI || d == 0) qp = int(params_.iQp);
    c.prevQp = c.lastQp;
    c.lastQp = c.returnedQp = qp;
    return qp;
  }
  if (c.mode == kModeConstantQp) {
    c.lastQp = c.returnedQp = int(params_.constantQp);
    return c.lastQp;
  }
  // 3. Average bit rate.
  const bool dataRateLimits = c.drlActive;
  const double elapsed = Elapsed(c, i);
  // Used in step 7: without data-rate limits the buffer grows with the square root of the elapsed
  // seconds, so after 100 s it is ten times its first size. With a value of 1.0 it keeps that
  // size.
  const double scaleS = (c.codec == 1 && params_.perceptualOff) ? 1.0 : elapsed;
  int up = 3, down = 3;
  int qp;
  bool rateCandidate = false;
  int rateQp = 0;
  // 4. Bit-rate change.
  const uint32_t R = c.requestedBitRate;
  // A new request waits while an earlier gradual change is armed or running.
  if (R != 0 && R != c.bitRate && !c.gradualRunning && !c.gradualArmed) {
    bool take = true;
    if (commit) {
      const double last = c.lastTakenRequest ? double(c.lastTakenRequest) : double(c.bitRate);
      take = type == kSliceI && std::fabs(double(R) - last) >= 0.03 * last;
    }
    if (take) {
      c.lastTakenRequest = R;
      if (!gradual) {
        int n = 0;
        uint64_t x = R <= c.bitRate ? R : c.bitRate;
        const uint64_t goal = R <= c.bitRate ? c.bitRate : R;
        if (x == 0) x = 1;
        // Counts how many steps of 9/8 lie between the rates. From 4 to 5 Mbit/s it is 4.5, then
        // 5.06, so n = 2 and the QP falls by 1; the reverse change raises it by 1.
        while (x < goal) {
          const uint64_t nx = (9 * x + 4) / 8;
          // For very small x the rounded product can equal x; adding 1 makes sure that the loop
          // ends.
          x = nx > x ? nx : x + 1;
          ++n;
        }
        rateQp = R <= c.bitRate ? c.lastQp - 1 + n : c.lastQp + 1 - n;
        rateCandidate = true;
        c.bitRate = R;
        if (dataRateLimits) ApplyWindows(c);
        // Sets the buffer to exactly what the new rate expects by now, and the line after it the
        // fullness ratio to 1, so spending at the old rate is not held against the new one.
        c.virtualBuffer = double(R) * elapsed;
        c.fullnessA = c.fullnessN;
        // Allows a larger step for this frame, as the rate jump may call for more than 3.
        up = down = 5;
      } else {
        c.gradualTarget = R;
        c.gradualStep = (int64_t(R) - int64_t(c.bitRate) + 5) / 10;
        c.gradualArmed = true;
      }
    }
  }
  if (c.gradualArmed && type == kSliceI) {
    c.gradualArmed = false;
    c.gradualRunning = true;
  }
  int gradualMove = 0;
  if (c.gradualRunning) {
    const bool falling = c.gradualTarget < c.bitRate;
    int64_t next = int64_t(c.bitRate) + c.gradualStep;
    // The last step stops at the target, so the equality test that ends the change is met.
    if (falling ? next <= int64_t(c.gradualTarget) : next >= int64_t(c.gradualTarget)) next = c.gradualTarget;
    // A difference of a few bits rounds to step 0 and would never arrive, so the target is taken
    // directly.
    if (c.gradualStep == 0) next = c.gradualTarget;
    c.bitRate = uint32_t(next);
    if (type == kSliceI) gradualMove = falling ? 3 : -3;
    if (c.bitRate == c.gradualTarget) {
      c.gradualRunning = false;
      c.gradualStep = 0;
    }
  }

  // Two-pass: the main context reads the look-ahead pass's entry of the
  // frame (the bias, the easier-frame mark, the window's QP and rate).
  const bool twoPass = contexts_ == 2 && contextIndex_ == 0;
  uint32_t windowBpf = 0;
  int windowQp = 0;
  float windowStep = 0;
  // Called for the main context alone. Besides the window's figures it sets the bias used in step
  // 16.
  const bool windowed = twoPass && getSliceWindowRCStats(type, &windowBpf, &windowQp, &windowStep, d,
                                                         c.hierarchicalMode);
  if (!twoPass || !windowed) higherQpFrm_ = false;
  c.biased = false;
  const int previousQp = c.lastQp;
  // The step limits are measured from P. A non-reference B frame takes the larger of the last two
  // QPs below, so that one low QP does not pull it down.
  int P = c.lastQp;
  const double B = c.bitRate;
  if (d == 0) {
    // 5. First displayed frame: only the data-rate guard applies.
    qp = c.initialQp;
    if (dataRateLimits && GuardDue(c)) qp = DataRateGuard(qp);
  } else {
    // 6. Previous QP.
    if (type == kSliceB && isReference == 0) P = c.lastQp > c.prevQp ? c.lastQp : c.prevQp;
    // 7. Buffer (with data-rate limits: their buffer and fullness).
    const double size = c.bufferFactor * B * (dataRateLimits ? 1.0 : std::max(std::sqrt(scaleS), 1.0));
    const double expected = B * elapsed;
    // The excess over the expected bits, as a share of the buffer. At 4 Mbit/s with a buffer of
    // 8,000,000, 6,000,000 bits spent after 1 s give 0.25.
    const double F = (dataRateLimits ? c.drlFullness : c.virtualBuffer - expected) / size;
    // A decaying mean of 1 + F. From the steady state of 2 and 2, F = 0.25 gives 2.25 over 2, so q
    // = 1.125.
    c.fullnessA = 0.5 * c.fullnessA + 1 + F;
    c.fullnessN = 0.5 * c.fullnessN + 1;
    if (c.fullnessA < 0) c.fullnessA = 0;
    const double q = c.fullnessA / c.fullnessN;
    // m multiplies the step: above 1 it saves bits, below 1 it spends them.
    const double m = Clamp(q, 0.5, 2.0);
    // 8. Dynamic bounds.
    if (c.clampMax && contextIndex_ == 0) {
      // Only -8..20 of 20 (q - 1) matter; bounded before the conversion.
      const int q20 = int(Clamp(20 * (q - 1), -100.0, 100.0));
      const int t1 = Clamp(q20, -8, 0);
      // An empty buffer lets the minimum fall towards 14 + offset: a configured 22 with offset 0
      // reaches 14 when q is 0.5.
      c.curMinQp = c.cfgMinQp + (c.cfgMinQp - c.offset - 14) * t1 / 8;
      const int t2 = std::min(std::max(q20 - 12, 0), 8);
      // The maximum stays as configured up to q = 1.6 and then rises towards 48 + offset: a
      // configured 40 reaches 48 at q = 2.
      c.curMaxQp = Clamp(c.cfgMaxQp + (4 + (c.offset + 48 - c.cfgMaxQp) * t2) / 8, c.offset + 14, c.offset + 48);
    }
    c.step8MaxQp = c.curMaxQp;
    // 9. Return of borrowed bits on an easier frame.
    if (contextIndex_ == 0 && bias_ == 0 && m < 1.1 && c.borrowed > c.returned && higherQpFrm_) {
      // Returns at most a third of the expected bits at a time. Adding them to the buffer makes
      // following frames see it fuller, which raises their QP; this frame's F is already fixed.
      const double now = std::min(c.borrowed - c.returned, expected / 3);
      c.virtualBuffer += now;
      c.returned += now;
      Log("\t\t\t[%3d], isHigherQpFrm = %d, isLowerQpFrm = %d, overflow = %d.%02d, total = %d, borrowed = %d, "
          "returned = %d, return = %d\n",
          int(d), 1, 0, int(m), int(m * 100) % 100, int(std::min(c.virtualBuffer, 2e9)), int(std::min(c.borrowed, 2e9)),
          int(std::min(c.returned, 2e9)), int(now));
    }
    // 11. Candidate.
    int candidate;
    if (rateCandidate) {
      candidate = rateQp;
    } else if (type == kSliceI && params_.intraPattern != 1) {
      const double avg = c.qpCount > 0 ? c.qpSum / c.qpCount : c.lastQp;
      if (c.frameCount > 0 && c.flaggedCount * 4 > c.frameCount * 3 && c.hierarchicalMode != 0) {
        candidate = c.lastQp;
      } else {
        candidate = QpForStep(QStepAt(12 - c.offset + int(avg)) / 1.5f, c.offset);
        if (dataRateLimits) candidate = std::max(candidate + 1, c.lowRateMinQp);
      }
    } else if (c.complexityTerm <= 5.0f) {
      // With a low complexity term the previous step is scaled by the root of m: m = 2 takes QP 24
      // to 27. The result stays at 20 + offset or above.
      candidate = std::max(QpForStep(float(QStep(P, c.offset) * std::sqrt(m)), c.offset), c.offset + 20);
    } else {
      const double perFrame = windowed && i >= 5 && windowBpf ? double(windowBpf) : B / c.smoothedFps;
      // The model turned round: mean bits x step / complexity, times this complexity and m,
      // divided by the bits one frame may have.
      double step = (c.modelX / (i ? i : 1)) * c.complexityTerm * m / perFrame;
      const double reference = windowed ? double(windowStep) : QStep(P, c.offset);
      // Keeps the step within one QP below the reference, or three with data-rate limits, so an
      // easy stretch does not make the QP plunge.
      const double floorStep = reference / std::pow(2.0, (dataRateLimits ? 3.0 : 1.0) / 6);
      if (step < floorStep) step = floorStep;
      candidate = std::max(QpForStep(float(step), c.offset), c.cfgMinQp);
    }
    // While the rate is moving and the buffer is below its target, one QP is given back.
    if (m < 1 && c.gradualStep != 0) candidate -= 1;
    candidate += gradualMove;
    // 10. VBV reset bookkeeping on I frames.
    if (c.clampMax && i > 0 && type == kSliceI && params_.intraPattern != 1) {
      const double avg = c.qpCount > 0 ? c.qpSum / c.qpCount : c.lastQp;
      if (m >= 1.6) {
        c.vbvResetCount = 0;
      } else if (int(avg) >= c.offset + 40 && c.lastBufferRatio - m > 0.03) {
        if (++c.vbvResetCount == 3) {
          // The model keeps the current step: X = buffer x qstep / C.
          c.virtualBuffer = expected;
          if (c.complexityTerm > 0) c.modelX = c.virtualBuffer * QStep(c.lastQp, c.offset) / c.complexityTerm;
          c.fullnessA = c.fullnessN = 1;
          Log("vbv reset to 0\n");
        }
      }
      c.lastBufferRatio = m;
    }
    // Step limits, then the data-rate guard.
    if (dataRateLimits && !rateCandidate && i <= 3) up = 1;
    // With P = 30 and limits of 3, a candidate of 36 becomes 33 and one of 25 becomes 27.
    qp = std::max(std::min(P + up, candidate), P - down);
    if (dataRateLimits && GuardDue(c)) qp = DataRateGuard(qp);
  }
  // 12. Low-rate minimum and history.
  const int top = c.offset + 51;
  int floorQp = 0;
  const uint64_t perMb = (uint64_t(c.bitRate) + c.mbs / 2) / c.mbs / 32;
  // Applies below about 12,000 bit/s per block; at higher rates, and for the first frame, there is
  // no floor.
  if (d > 0 && perMb <= 374) {
    const float k = c.codec == 1 ? 2.0f : 1.0f;
    const float x = (k * 29.0f * float(c.bitRate) + float(c.mbs / 2)) / float(c.mbs);
    // x is at most 12,000 times 29 (times k) here: no overflow below.
    const int n = int(Clamp(348000.0f - x + 6000.0f, -1e9f, 1e9f)) / 12000;
    // With 8160 blocks, codec 0, 40 Mbit/s and a complexity term of 10, n is 17 and the minimum
    // 16. Lower rates give higher minimums, up to 26.
    c.lowRateMinQp = Clamp(int(float(n) - (c.complexityTerm + 10.0f) / 20.0f), 0, 26);
    floorQp = std::max(c.lowRateMinQp, params_.intraPattern == 1 ? 4 : 12);
  }
  qp = std::max(std::min(qp, top), floorQp);
  // The QP history (the next frame's previous QP) takes this QP: the
  // quality reset, the offsets and the final bounds below are the returned
  // QP's alone.
  UpdateHistory(c, qp, type);
  // 13. Quality reset.
  if (c.qualityReset && contextIndex_ == 0) {
    // The reset waits two seconds from the start, by stamps if there are any and by frame count
    // otherwise.
    const bool late = c.hasTimestamps ? elapsed > 2.0 : d > 2 * c.frameRate;
    if (late) qp = c.offset + 22;
  }
  // 14 and 15. QP offsets of droppable and hierarchical frames.
  if (contextIndex_ == 0 && !dataRateLimits) {
    if (c.hierarchicalMode == 0) {
      if (c.ratio > 0 && !params_.temporalLayer[0] && !params_.temporalLayer[1])
        qp = DroppableModulation(c, qp, type, i, d);
    } else {
      qp = HierarchicalModulation(c, qp, i, d, dSSD);
    }
  }
  // 16. The look-ahead bias lowers the QP of a frame harder than its
  // neighbours (within 3 of the previous QP); it ends once that changes
  // nothing.
  if (contextIndex_ == 0 && d >= 9 && bias_ != 0) {
    qp = std::max(std::min(P + 3, std::max(std::min(qp - bias_, top), floorQp)), P - 3);
    // ProcessAccumulate reads this mark to book what the frame spends above its share as borrowed.
    c.biased = true;
    if (qp == previousQp) bias_ = 0;
  }
  // 17. Final bounds. While the VBV-reset counter stands at 3 the maximum
  // is 4 below the dynamic one, and P and I frames are held under it.
  const bool lowered = c.clampMax && c.vbvResetCount >= 3 && d > 0;
  if (lowered) c.curMaxQp = std::max(c.step8MaxQp - 4, c.curMinQp);
  auto bound = [&](int v) {
    if (v < c.curMinQp) return c.curMinQp;
    if (lowered && type == kSliceB) return std::min(v, c.step8MaxQp);
    return std::min(v, c.curMaxQp);
  };
  // Kept apart from lastQp, as the model and the data-rate account need the QP that was really
  // used.
  c.returnedQp = bound(qp);
  return c.returnedQp;
}

// Frames thinned to the target frame rate are not references: within each
// group of r + 1 frames (restarted by an I frame) the later ones get a
// higher QP, more so when the frames are simple.
int CRateControl::DroppableModulation(Context& c, int qp, SliceType type, uint32_t i, uint32_t d) {
  const int top = c.offset + 51;
  if (type == kSliceI) {
    c.dropIndex = 0;
  } else {
    c.dropIndex = (c.dropIndex + 1) % (c.ratio + 1);
  }
  const double blocks = 4.0 * c.mbs;
  // Held to the block count so that the divisor below stays at 1 or more.
  const double skipped = std::min(double(c.lastSkipped), blocks);
  // Scales the complexity up to the blocks that were not skipped: with half of them skipped it
  // roughly doubles.
  const int curr = int(Clamp(blocks / (blocks - skipped + 1) * std::trunc(c.complexityTerm), 0.0, 1e9));
  if (c.dropIndex == 1 && c.dropAfterIntra) {
    c.dropMeasure = curr;
    Log("Droppable P Measure (previous I): index %d curr %d\n", int(c.dropIndex), curr);
  } else {
    c.dropMeasure = (c.dropMeasure + curr) / 2;
    Log("Droppable P Measure (previous p): index %d curr %d, measure %d\n", int(c.dropIndex), curr,
        c.dropMeasure);
  }
  c.dropAfterIntra = type == kSliceI;
  // The scale is fixed at the start of a group, so its frames differ just by the table.
  if (c.dropIndex == 1 || type == kSliceI) {
    const int m = c.dropMeasure;
    c.dropScale = m < 200 ? 4 : m < 300 ? 3 : m < 500 ? 2 : m <= 999 ? 1 : 0;
    if (c.ratio == 1) c.dropScale /= 2;
    Log("Droppable P QPMOD: F (%d %d) QPScaleMeasure %d, QPScale: %d\n", int(d), int(i), m, c.dropScale);
  }
  if (c.dropIndex > 0 && c.dropScale >= 1) {
    // With ratio 3 and a measure of 250 the scale is 3, so the three frames get 4, 3 and 2 more.
    const int add = c.dropTable[std::min(c.dropIndex, c.dropLast) - 1] + c.dropScale;
    qp = std::min(qp + add, top);
    Log("Droppable P QPMOD: F (%d %d) DroppableIndex %d QpScaleOffset %d\n", int(d), int(i), int(c.dropIndex), add);
  }
  return qp;
}

// Frames of the top virtual layer get a higher QP, by a scale set at each
// base-layer frame from the mean distortion of the frames that followed
// top-layer ones (smaller pictures scaled to 1920x1088).
int CRateControl::HierarchicalModulation(Context& c, int qp, uint32_t i, uint32_t d, uint32_t dSSD) {
  const int top = c.offset + 51;
  if (d == 0) {
    c.dssdSum = 0;
    c.dssdCount = 0;
    c.hierScale = 2;
    c.prevVirtualTemporalId = 0;
  }
  // The distortion passed with a frame counts only if the frame before it was in virtual layer 3.
  if (c.prevVirtualTemporalId == 3 && d > 0) {
    uint64_t v = dSSD;
    const uint64_t blocks = 4ull * c.mbs;
    // Makes thresholds independent of picture size: 1280x720 has 14400 blocks, so its value is
    // multiplied by about 2.27.
    if (blocks < 32640) v = v * 32640 / blocks;
    c.dssdSum += v;
    c.dssdCount += 1;
    Log("F (%d %d): total_dSSD %d picTemporalId %d picVirtualTId %d\n", int(d), int(i),
        int(std::min<uint64_t>(c.dssdSum, 0x7FFFFFFF)), int(c.temporalId), int(c.virtualTemporalId));
  }
  if (c.virtualTemporalId == 3) {
    int scale = c.hierScale;
    // The offset shrinks near the top of the range. With offset 0, QP 40 and scale 2 reach 42, so
    // the scale is halved and the QP becomes 41.
    if (qp + scale >= c.offset + 44) {
      scale = scale / 4;
    } else if (qp + scale >= c.offset + 42) {
      scale = scale / 2;
    } else if (qp + scale >= c.offset + 40) {
      scale = scale * 3 / 4;
    }
    if (c.frameCount > 0 && uint64_t(c.flaggedCount) * 4 > uint64_t(c.frameCount) * 3) scale = 0;
    Log("F (%d %d): QpScale: %d\n", int(d), int(i), scale);
    qp = std::min(qp + scale, top);
  } else if (c.temporalId == 0 && c.virtualTemporalId <= 1 && c.dssdCount > 0) {
    const uint64_t mean = c.dssdSum / c.dssdCount;
    // Low distortion allows a larger offset: a mean of 2100 gives 3. The sums then restart for the
    // next span.
    c.hierScale = mean < 2000 ? 4 : mean < 2400 ? 3 : mean < 2800 ? 2 : mean < 3200 ? 1 : 0;
    Log("Hierarchical P QPMOD: F (%d %d) QPScaleMeasure %d, QpScale %d\n", int(d), int(i),
        int(std::min<uint64_t>(mean, 0x7FFFFFFF)), c.hierScale);
    c.dssdSum = 0;
    c.dssdCount = 0;
  }
  // Must stay last, since the test above needs the layer of the previous frame.
  c.prevVirtualTemporalId = c.virtualTemporalId;
  return qp;
}

// Returns 1 for a non-reference frame and stores the answer by frame number modulo 256. Thinning
// to a target rate works as a budget, where a frame earns about 1 and a kept frame pays the rate
// ratio.
int CRateControl::getIsThisFrameMarkedAsNonReference(const RCFrameInfo* info, int* droppable) {
  if (droppable) *droppable = 0;
  if (!info || !initialised_) return 0;
  Context& c = Cur();
  c.decisions[info->frameNumber % 256] = 0;
  int result = 0;
  if (c.hierarchicalMode != 0) {
    result = info->frameType == kRcB ? 1 : 0;
  } else if (info->frameType == kRcP && info->droppableP) {
    if (droppable) *droppable = 1;
    result = 1;
  } else if (c.hasTimestamps && c.targetFrameRate > 0) {
    if (c.smoothedFps > c.targetFrameRate) {
      const double ratio = c.smoothedFps / c.targetFrameRate;
      const double credit = info->timeScale ? c.smoothedFps * c.duration / info->timeScale : 1.0;
      if (IsIntraType(info->frameType)) {
        if (info->frameNumber == firstFrame_) {  // frame numbers count from the first
          c.thinBudget += 1;
        } else {
          c.thinBudget = c.targetFrameRate == 1.0f ? credit : c.thinBudget - ratio + credit;
        }
      } else if (info->frameType == kRcB) {
        if (droppable) *droppable = 1;
        result = 1;
        c.thinBudget += credit;
      } else if (c.targetFrameRate != 1.0f && c.thinBudget >= ratio) {
        // A kept frame pays the ratio and, as an I frame does, brings its
        // own time's credit.
        c.thinBudget = c.thinBudget - ratio + credit;
      } else {
        if (droppable) *droppable = 1;
        result = 1;
        c.thinBudget += credit;
      }
    } else {
      // At or below the target nothing is thinned, and old credit must not carry over.
      c.thinBudget = 0;
    }
  } else {
    result = (info->frameType == kRcB && !params_.bReference) ? 1 : 0;
  }
  c.decisions[info->frameNumber % 256] = uint8_t(result);
  return result;
}

// Answers list 0 entry 0 and advances the pattern state that the list 1 methods read. A
// non-reference frame leaves patternMode_ as it was, since later frames cannot refer to it.
uint32_t CRateControl::getFrameIndexReferenceFrameL00(const RCFrameInfo& f) {
  const bool keep = f.nonReference != 0;
  switch (f.frameType) {
    case kRcP:
      if (!keep) patternMode_ = 1;
      patternK_ = 0;
      return 0;
    case kRcI:
    case kRcIdr:
      if (!keep) patternMode_ = f.frameType;
      if (f.frameType == kRcI) patternN_ = 0;
      patternK_ = 0;
      return 0;
    case kRcB:
      if (patternMode_ == 1) {
        // Read before patternN_ restarts. After reference frames P, B, B and P, patternN_ is 2, so
        // the next B frame gets index 3.
        const uint32_t r = params_.bReference == 0 ? 0 : patternN_ + 1;
        if (!keep) {
          patternMode_ = 2;
          patternN_ = 1;
        }
        return r;
      }
      if (patternMode_ == 2) {
        if (!keep) {
          ++patternN_;
          ++patternK_;
        }
        return 0;
      }
      return 0;
    default:
      if (!keep) patternMode_ = f.frameType;
      patternK_ = 0;
      return 0;
  }
}

uint32_t CRateControl::getFrameIndexReferenceFrameL01(const RCFrameInfo& f) {
  Context& c = Cur();
  const uint32_t m0P = params_.maxL0RefsP, m0B = params_.maxL0RefsB;
  switch (f.frameType) {
    case kRcP:
      c.c1 += 1;
      return (m0P < 2 || c.c1 < 2) ? kNoReference : 1;
    case kRcI:
    case kRcIdr:
      c.c1 = 0;
      return kNoReference;
    case kRcB:
      if (m0B < 2 || c.c1 == 0) return kNoReference;
      if (m0B != 2) return c.c1 != 1 ? 2 : 0;
      return c.c1 < 2 ? c.c1 - 1 : 2;
    default:
      return c.c1 < 2 ? kNoReference : 1;
  }
}

uint32_t CRateControl::getFrameIndexReferenceFrameL02(const RCFrameInfo& f) {
  Context& c = Cur();
  const uint32_t m0P = params_.maxL0RefsP, m0B = params_.maxL0RefsB;
  switch (f.frameType) {
    case kRcP:
      c.c2 += 1;
      return (m0P < 3 || c.c2 < 3) ? kNoReference : 2;
    case kRcI:
    case kRcIdr:
      c.c2 = 0;
      return kNoReference;
    case kRcB:
      if (m0B < 3 || c.c2 < 2) return kNoReference;
      return c.c2 < m0B ? 0 : 3;
    default:
      return c.c2 < 3 ? kNoReference : 2;
  }
}

uint32_t CRateControl::getFrameIndexReferenceFrameL03(const RCFrameInfo& f) {
  Context& c = Cur();
  const uint32_t m0P = params_.maxL0RefsP, m0B = params_.maxL0RefsB;
  switch (f.frameType) {
    case kRcP:
      c.c3 += 1;
      return (m0P < 4 || c.c3 < 4) ? kNoReference : 3;
    case kRcI:
    case kRcIdr:
      c.c3 = 0;
      return kNoReference;
    case kRcB:
      if (m0B < 4 || c.c1 < 3) return kNoReference;
      return c.c1 < m0B ? c.c1 - 3 : 3;
    default:
      return c.c3 < 4 ? kNoReference : 3;
  }
}

// List 1 serves B frames alone. Without B references, patternK_ skips the B frames coded since the
// first of the run.
uint32_t CRateControl::getFrameIndexReferenceFrameL10(const RCFrameInfo& f) {
  if (f.frameType != kRcB) return kNoReference;
  if (!params_.bReference) return patternMode_ == 2 ? patternK_ : 0;
  return (patternMode_ == 1 || patternMode_ == 2) ? 1 : 0;
}

// List 1 beyond its first entry: index j (1 to 3) exists for B frames when
// the list allows j + 1 references and counter c_j has reached `least`.
uint32_t CRateControl::ListOneIndex(const RCFrameInfo& f, uint32_t j, uint32_t counter, uint32_t least) const {
  // With maxL1Refs at 2, entry 1 can exist while entries 2 and 3 cannot.
  if (f.frameType != kRcB) return kNoReference;
  if (params_.maxL1Refs < j + 1 || counter < least) return kNoReference;
  return patternMode_ == 1 ? j : patternMode_ == 2 ? patternK_ + j : 0;
}

uint32_t CRateControl::getFrameIndexReferenceFrameL11(const RCFrameInfo& f) { return ListOneIndex(f, 1, Cur().c1, 1); }
uint32_t CRateControl::getFrameIndexReferenceFrameL12(const RCFrameInfo& f) { return ListOneIndex(f, 2, Cur().c2, 2); }
uint32_t CRateControl::getFrameIndexReferenceFrameL13(const RCFrameInfo& f) { return ListOneIndex(f, 3, Cur().c3, 3); }

}  // namespace davev_rc
