// Rate-control and frame-type parameters of any value, then frames with
// any timestamps, types, requested rates, data-rate windows, temporal ids,
// distortions, passes (main or look-ahead) and statistics: no crash, every
// QP inside 0..51 (plus the offset) once the set-up was taken, every frame
// type one of the encoder's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "videoencoder/frame_type.h"
#include "videoencoder/rate_control.h"

using namespace davev_rc;

namespace {

// Hands out the fuzz data from front to back. Once it is used up, further reads return zero
// instead of failing, so a short input still fills each parameter.
struct Input {
  const uint8_t* d;
  size_t left;
  uint32_t U32() {
    uint32_t v = 0;
    // The first byte ends up highest, and a short tail gives a smaller number: with only 0x12 and
    // 0x34 left the result is 0x1234.
    for (int i = 0; i < 4 && left; ++i, --left) v = v << 8 | *d++;
    return v;
  }
  uint8_t U8() {
    if (!left) return 0;
    --left;
    return *d++;
  }
};

// Any float, NaN and infinities included, or a plausible one.
float Float(Input& in) {
  if (in.U8() & 1) {
    const uint32_t bits = in.U32();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  // The divisor runs from 1 to 256, so this branch gives a finite value from 0 to 99999.
  return float(in.U32() % 100000) / float(1 + in.U8());
}

}  // namespace

// Sets up one rate control and one frame-type object from the input, then feeds them up to 200
// frames and aborts when a result breaks a rule. The sequence of reads is the input format:
// adding, removing or moving one changes what the later bytes of saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  sCRCInitParams p{};
  p.codec = in.U8() & 1;
  p.width = in.U32() % 10000;
  p.height = in.U32() % 10000;
  p.mode = in.U8() % 5;
  p.bitRate = in.U32();
  p.frameRate = in.U8();
  p.targetFrameRate = in.U8() & 1 ? kNoTargetFrameRate : in.U8();
  p.qpOffset = in.U8() % 14;
  p.minQp = in.U8();
  p.maxQp = in.U8();
  p.clampMin = in.U8() & 1;
  p.clampMax = in.U8() & 1;
  p.perceptualOff = in.U8() & 1;
  p.firstPass = in.U8() & 1;
  p.firstPassScale = in.U8() & 1;
  p.constantQp = in.U8();
  p.iQp = in.U8();
  p.pQp = in.U8();
  p.bQp = in.U8();
  p.maxL0RefsP = in.U8() % 8;
  p.maxL0RefsB = in.U8() % 8;
  p.maxL1Refs = in.U8() % 8;
  p.bReference = in.U8() & 1;
  p.hierarchical[0] = in.U8() & 1;
  p.hierarchical[1] = in.U8() & 1;
  p.temporalLayer[0] = in.U8() & 1;
  p.temporalLayer[1] = in.U8() & 1;
  p.intraPattern = in.U8() & 1;
  p.framesBetweenReferences = in.U8() & 1 ? in.U32() : in.U8() % 16;
  p.dataRateLimit = in.U8() & 1;
  p.limitOverflow = in.U8() & 1;
  p.window1Duration = Float(in);
  p.window1Limit = Float(in);
  p.window2Duration = Float(in);
  p.window2Limit = Float(in);
  p.lookAheadDepth = in.U8() & 1 ? in.U8() : 0;
  p.staticArea = in.U8() & 1;
  static CRateControl rc;
  // The object is static and survives the call, so it is replaced here; otherwise a result could
  // depend on inputs run earlier.
  rc = CRateControl();
  // A refused set-up does not end the run: the frames still go through, and RateControl must then
  // answer -1.
  const bool taken = rc.Init(p) == kRcOk;
  sCFrameTypeInitParams fp{};
  fp.keyIntervalTime = in.U32();
  fp.keyInterval = in.U32();
  fp.bFrames = in.U8() % 8;
  fp.keyIsIdr = in.U8() & 1;
  fp.lowDelayB = in.U8() & 1;
  fp.level = in.U8() % 5;
  fp.refBCount = in.U8() % 4;
  fp.frameRate = in.U8();
  fp.refreshRate = in.U8();
  fp.grouping = in.U8() % 5;
  static CFrameType ft;
  const bool typed = ft.init(fp) == kRcOk;
  uint64_t pts = 0;
  // The offset is at most 13 and counts only when codec is 1, so the limit lies between 51 and 64.
  const int top = 51 + (p.codec ? int(p.qpOffset) : 0);
  for (uint32_t n = 0; in.left > 0 && n < 200; ++n) {
    RCFrameInfo f{};
    f.frameNumber = n;
    // Steps run from 0 to 25500, so timestamps can repeat but do not go backwards.
    pts += in.U8() * 100;
    f.pts = pts;
    f.timeScale = in.U8() & 1 ? 90000 : in.U32();
    f.forcedType = in.U8() % 3;
    f.frameType = (in.U8() % 3) + 1;
    if (f.frameType == 3 && n == 0) f.frameType = kRcIdr;
    f.droppableP = in.U8() & 1;
    f.requestedBitRate = in.U8() & 1 ? in.U32() : 0;
    f.qualityReset = in.U8() & 1;
    f.rcContext = in.U8() % 3;  // 1 only with a look-ahead depth, 2 never
    if (typed) {
      const FrameTypeResult r = ft.FrameType(&f, nullptr);
      if (r.type != kFrameI && r.type != kFrameP && r.type != kFrameB && r.type != kFrameIdr && r.type != kFrameRefB)
        std::abort();
      // The chosen type replaces the one drawn from the input, which stays in use only when the
      // frame-type set-up was refused.
      f.frameType = ToRcFrameType(r.type);
    }
    rc.updatePTS(f);
    rc.calcFPSinstantaneous(f);
    // Both windows are read even if a null pointer is passed below, so that choice does not shift
    // the bytes that follow.
    RcWindow windows[2] = {{Float(in), Float(in)}, {Float(in), Float(in)}};
    rc.setRateControlFrameInfo(f, in.U8() & 1 ? windows : nullptr);
    int droppable = 0;
    rc.getIsThisFrameMarkedAsNonReference(&f, &droppable);
    rc.getFrameIndexReferenceFrameL00(f);
    rc.getFrameIndexReferenceFrameL01(f);
    rc.getFrameIndexReferenceFrameL11(f);
    const SliceType type = f.frameType == kRcB ? kSliceB : (f.frameType == kRcP ? kSliceP : kSliceI);
    rc.updateTempID(in.U8() % 5, in.U8() % 5);
    const uint32_t dSSD = in.U8() & 1 ? in.U32() : in.U8() * 16u;
    const int qp = rc.RateControl(in.U8() & 1, type, n, n, in.U8() & 1, in.U8() & 1, in.U8() & 1, in.U8() & 1, dSSD);
    if (taken && (qp < 0 || qp > top)) std::abort();
    if (!taken && qp != -1) std::abort();
    sCRCStatPerFrame s{};
    s.bitsFromCAVLC = in.U32();
    s.bitsFromTranscode = in.U32();
    s.complexityA = in.U32();
    s.complexityB = in.U32();
    s.passKind = in.U8() % 4;
    s.counters[0] = in.U8() & 1 ? in.U32() : 0;
    // Receives the same CAVLC bit count as the statistics passed to Accumulate, while the engine
    // is drawn separately from three values.
    rc.UpdateBits(n, Engine(in.U8() % 3), s.bitsFromCAVLC);
    rc.Accumulate(type, n, n, s);
  }
  return 0;
}
