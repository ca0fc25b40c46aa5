// Static areas of an HEVC stream: blocks whose residual stayed zero over a
// group of sampled frames are coded with a lower QP. After each frame the
// pipe's coded-block-zero flags are taken on the sampling frames of a
// period (queued for the static-area task with selection 2, folded into
// the counts in line with selection 1); before a frame the IB mode decides
// whether the kept map goes to the motion estimation, whether a reference
// frame takes a new one, and by how much the marked blocks' QP is lowered.
#include <cstring>

#include "hevc_gpr.h"
#include "soc/access.h"
#include "videoencoder/common_controller.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/host_protocol.h"
#include "yomble/logger.h"

namespace davev_hevc {

using namespace davev;

namespace {

using gpr::Write;
using gpr::Read;

bool PutHost(davev_common::HostMemoryPort* host, uint32_t address, uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  return host && host->CopyToHost(address + offset, bytes, 4);
}

constexpr uint32_t kMotionEst = 0x1184000;  // the MotionEst image
constexpr uint32_t kMap = 0x1186F50;        // the static-area map the motion estimation applies
constexpr uint32_t kCbp0Flags = 0x1364D00;  // Rcr5: the frame's coded-block-zero flags
constexpr uint32_t kLowQpCoded = 0x1364010;  // Rcr5: low-QP blocks that had coded coefficients
constexpr uint32_t kThresholdLevel = 2;
// The CODED_DATA_HDR's static-area block.
constexpr uint32_t kCodedAccumulated = 137408, kCodedLowQp = 137412, kCodedLowQpCoded = 137416;

// The kept lower delta's limit by slice QP in data-rate-limit mode.
uint32_t RateLimitCap(uint32_t qp) {
  if (qp <= 27) return 6;
  if (qp <= 47) return 5 - (qp - 28) / 4;
  return 0;
}

uint32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return uint32_t(v < lo ? lo : v > hi ? hi : v); }

}  // namespace

void HevcCore::InitStaticAreas(uint32_t frameRate) {
  HevcStaticAreas& s = static_;
  std::memset(&s, 0, sizeof s);
  if (p_.staticSel == 0) return;
  const uint32_t rows = p_.staticHalf ? p_.heightMbs / 2 : p_.heightMbs;
  s.words = p_.staticRowWords * rows;
  if (s.words > HevcStaticAreas::kWords) s.words = 0;  // refused at the size checks already
  s.kind = p_.staticSel == 3 ? 3 : 2;
  davev_common::StaticAreaGrid& g = s.grid;
  g.codec = 1;
  g.widthPixels = p_.width;
  g.heightPixels = p_.height;
  g.columns = p_.widthMbs;
  g.rows = p_.heightMbs;
  g.grouping2x2 = p_.staticHalf != 0;
  g.countWordsPerRow = p_.staticRowWords;
  g.level = kThresholdLevel;
  g.mode = p_.staticSel == 2 ? 2 : 1;
  g.counts = s.counts;
  g.countCapacity = HevcStaticAreas::kWords;
  g.marks = s.marks;
  g.marksMode2 = s.marksMode2;
  g.marksCapacity = HevcStaticAreas::kWords;
  davev_common::InitCbp0FlagBufQueue(&s.queue, s.buffers);
  const uint32_t columns = p_.staticHalf ? (p_.widthMbs + 1) / 2 : p_.widthMbs;
  for (uint32_t w = 0; w < HevcStaticAreas::kMaskWords; ++w) {
    const uint32_t valid = columns > 32 * w ? (columns - 32 * w < 32 ? columns - 32 * w : 32) : 0;
    s.masks[w] = valid == 32 ? ~uint64_t(0) : (uint64_t(1) << (2 * valid)) - 1;
  }

  // The sampling frames of a period, by the mini-GOP and the frame rate.
  const uint32_t G = p_.bFrames, S = p_.staticSel;
  const bool hier = p_.hierarchicalMode != 0;
  if (hier) {
    s.period = frameRate <= 120 ? 4 : 8;
    s.start = 1;
  } else if (G == 3) {
    s.period = 3, s.start = 0;
  } else if (G == 2) {
    s.period = 4, s.start = 1;
  } else if (G == 1) {
    s.period = S == 2 ? 4 : 3, s.start = 0;
  } else {
    s.period = G, s.start = 1;
  }
  if (s.period == 0) s.period = 1;
  const uint32_t e = (hier || S == 2) && frameRate > 120 ? 1 : 0;
  s.sampleTwo = (s.period - e) >> 1;
  s.sampleThree = s.period - 1 - e;
  if (!hier && S == 2 && e == 0) s.sampleThree = s.sampleTwo;
  if (hier && S == 2 && frameRate <= 120 && G == 1) s.start = 0, s.sampleTwo = 1, s.sampleThree = 2;
  CLogger::Print("IBDebug GOP_M %d ibPeriod %d ibStartIdx %d ibSampleTwo %d ibSampleThree %d\n", int(G),
                 int(s.period), int(s.start), int(s.sampleTwo), int(s.sampleThree));
}

uint32_t HevcCore::ServeStaticAreaQueue() {
  HevcStaticAreas& s = static_;
  return davev_common::StaticAreaQpServe(&s.serve, &s.queue, &s.grid);
}

void HevcCore::SendMap(uint64_t gpr, const uint32_t* map) {
  for (uint32_t i = 0; i < static_.words; ++i) Write(gpr, kMap + 4 * i, map[i]);
}

void HevcCore::StaticAreaDecision(uint64_t gpr, uint32_t context) {
  HevcStaticAreas& s = static_;
  const HevcFrameState& f = frames_[context & 1];
  if (f.staticSel == 0 || f.restart) return;  // a resumed frame keeps its first run's decision
  CLogger::Print("------ estaticarea low qp sel = %d \n", int(f.staticSel));
  const uint32_t F = f.frameType, N = f.frameNumber, qp = f.qp;
  const bool intra = davev_rc::IsIntra(F), pSlice = slice_[context & 1].slice_type == 0;
  const bool iSlice = slice_[context & 1].slice_type == 2;
  // A stream's first frame resets the statistics.
  const bool R = N == 0;
  uint32_t lower = 0, mapState = 0, mode = 0;
  if (p_.staticSel == 1 || p_.staticSel == 2) {
    if (s.accum >= 3 && pSlice)
      mode = 2;
    else if (intra && N != 0 && !R)
      mode = 1;
    else if (!pSlice || !s.previousIsIdr)
      mode = 0;
    else
      mode = 3;
    if (R) {
      mode = 0;
      s.accum = 0;
      s.previousIsIdr = false;
      s.bufReset = false;
      s.lowerDeltaQp = rcReady_ && p_.rcFlag != 0
                           ? Clamp(int32_t(p_.fixedQp[0]) - int32_t(p_.qpBdOffset) - 21, 3, 9)
                           : 0;
    }
    if (intra) s.accum = 0;
    CLogger::Print("IBDebug F %d: IBMODE %d accumCpb0Cnts %d temporalID %d\n", int(N), int(mode), int(s.accum),
                   int(f.temporalId));
    switch (mode) {
      case 0:
        if (R) {
          mapState = 1;
          s.totalLowQpMb = 0;
          s.lastLowerDeltaQp = 0;
          std::memset(s.map, 0, sizeof s.map);
          std::memset(s.counts, 0, sizeof s.counts);
          SendMap(gpr, s.map);
        }
        break;
      case 1:
        mapState = 1;
        SendMap(gpr, s.map);
        lower = s.lowerDeltaQp;
        s.lastLowerDeltaQp = lower;
        CLogger::Print("F %d qp %d prevqp %d LowerDeltaQP %d totalLowQPMB %d meMem.LowerDeltaQP %d\n", int(N), int(qp),
                       int(s.prevQp), int(s.lowerDeltaQp), int(s.totalLowQpMb), int(lower));
        s.previousIsIdr = intra;
        break;
      case 2: {
        const int32_t d = int32_t(qp) - int32_t(s.prevQp) + int32_t(s.lowerDeltaQp);
        lower = iSlice && N != 0 && !R ? s.lowerDeltaQp : uint32_t(d > 0 ? d : 0);
        CLogger::Print("IBDebug REFERENCE_LOWERDELTAQP\n");
        bool sent = false;
        if (p_.staticSel == 2) {
          // The task's group result, when it has one: its done signal is
          // taken for every result it completed since the last.
          if (s.serve.doneSignals > s.resultsTaken) {
            CLogger::Print("IBDebug REFERENCE_LOWERDELTAQP SEND DOWN IB MAP\n");
            while (s.resultsTaken < s.serve.doneSignals) {
              if (staticTask_) staticTask_->WaitDone();
              ++s.resultsTaken;
            }
            s.totalLowQpMb = s.grid.markedMode2;
            std::memcpy(s.map, s.marksMode2, sizeof(uint32_t) * s.words);
            sent = true;
          }
        } else {
          s.grid.window = 0;
          if (davev_common::CalculateLowerMbQpFlag(&s.grid)) {
            s.totalLowQpMb = s.grid.marked;
            std::memcpy(s.map, s.marks, sizeof(uint32_t) * s.words);
            sent = true;
          }
        }
        if (sent) SendMap(gpr, s.map);
        s.bufReset = true;
        s.lastLowerDeltaQp = lower;
        CLogger::Print(
            "F %d qp %d prevqp %d LowerDeltaQP %d totalLowQPMB %d meMem.LowerDeltaQP %d "
            "IsThisFrameMarkedAsNonReference=%d\n",
            int(N), int(qp), int(s.prevQp), int(s.lowerDeltaQp), int(s.totalLowQpMb), int(lower), int(f.nonReference));
        // Without a new map there is nothing for this frame's blocks.
        mapState = sent ? 1 : 0;
        if (!sent) lower = 0;
        s.accum = 0;
        break;
      }
      default:
        if (p_.staticSel == 1) s.bufReset = true;
        lower = s.lastLowerDeltaQp;
        if (f.temporalId == 0 && (s.previousIsIdr || s.accum >= 3)) {
          CLogger::Print("IBDebug resetting accumCbp0Cnts and previousIsIDR\n");
          s.accum = 0;
          s.previousIsIdr = false;
          s.bufReset = true;
        } else if (f.temporalId == 1 && s.accum >= 4) {
          CLogger::Print("IBDebug RESET_LOWERDELTAQP SEND DOWN IB MAP\n");
          mapState = 1;
          SendMap(gpr, s.map);
          break;
        }
        mapState = 0;
        s.previousIsIdr = intra;
        break;
    }
    if (intra && N != 0 && !R && lower < s.lastLowerDeltaQp) lower = s.lastLowerDeltaQp;
  }
  uint32_t second = 0;
  if (p_.staticSel == 3) {
    // Selection 3 follows the driver's values of the picture: kind 1
    // starts the counts afresh, kind 2 sends a map (the kept one when the
    // picture says it has one, else one made from the counts) with the
    // driver's lowering, none when more blocks are marked than the
    // driver's share of the valid macroblocks; other kinds lower nothing.
    s.kind = f.staticKind;
    if (s.kind == 1) {
      s.bufReset = true;
    } else if (s.kind == 2) {
      if (f.staticMapGiven == 0) {
        s.grid.window = 0;
        if (davev_common::CalculateLowerMbQpFlag(&s.grid)) {
          s.totalLowQpMb = s.grid.marked;
          std::memcpy(s.map, s.marks, sizeof(uint32_t) * s.words);
        }
      }
      SendMap(gpr, s.map);
      s.bufReset = true;
      mapState = 2;
      lower = uint64_t(s.totalLowQpMb) > uint64_t(p_.validMbs) * f.staticPercent / 100 ? 0 : f.staticLowerDelta;
      second = f.staticSecond;
    }
  }
  s.ibMode = mode;
  s.mapState = mapState;
  s.lowerDelta = lower;
  if (intra) Write(gpr, kMotionEst + 56, qp > lower ? qp - lower : 0);
  Write(gpr, kMotionEst + 84, second);
  Write(gpr, kMotionEst + 88, mapState);
  Write(gpr, kMotionEst + 92, p_.staticHalf);
  Write(gpr, kMotionEst + 96, lower);
  Write(gpr, kMotionEst + 1032, p_.staticRowWords);
  s.prevQp = qp;
}

void HevcCore::StaticAreasAtPipeDone(uint64_t gpr, const HevcFrameState& f, davev_common::HostMemoryPort* host) {
  HevcStaticAreas& s = static_;
  if (f.staticSel == 0) return;
  const bool intra = davev_rc::IsIntra(f.frameType);
  const uint32_t state = Read(gpr, kMotionEst + 88), t = s.totalLowQpMb, h = Read(gpr, kLowQpCoded);
  if (state == 2) {
    PutHost(host, f.codedHeader, kCodedLowQp, t);
    if (!intra) PutHost(host, f.codedHeader, kCodedLowQpCoded, h);
  } else if (state == 1 && !intra && s.ibMode == 2 && (p_.idrPeriod ? pipeFrames_ % p_.idrPeriod : pipeFrames_) >= 2) {
    // The marked blocks that still needed coefficients say how far the
    // lowering may go.
    const uint64_t tt = t;
    int32_t q = int32_t(s.lowerDeltaQp);
    if (h < tt * 15 / 100) q += 4;
    else if (h < tt * 25 / 100) q += 3;
    else if (h < tt * 50 / 100) q += 2;
    else if (h < tt * 75 / 100) q += 1;
    s.lowerDeltaQp = Clamp(q, 0, IsDataRateLimitMode() ? int32_t(RateLimitCap(f.qp)) : 12);
  }
  CLogger::Print("F %d SliceType %d qp %d prevqp %d LowerDeltaQP %d totalLowQPMB %d totalLowQPMBHasCBP %d\n",
                 int(f.frameNumber), int(f.frameType), int(f.qp), int(s.prevQp), int(s.lowerDeltaQp), int(t), int(h));
  const uint32_t kind = p_.staticSel == 3 ? f.staticKind : s.kind;
  if (kind == 3) return;
  const uint32_t fc = s.frameCounter;
  const bool sampling = fc == s.start || fc == s.sampleTwo || fc == s.sampleThree;
  s.frameCounter = (fc + 1) % s.period;
  if (!sampling || s.words == 0) return;
  if (p_.staticSel == 2) {
    CLogger::Print("IBDebug F %d process cbp0Cnt, IsThisFrameMarkedAsNonReferenceReturned = %d "
                   "EncCommParams.bCbp0CntBufReset %d\n",
                   int(f.frameNumber), int(f.nonReference), int(s.bufReset));
    davev_common::Cbp0FlagBufEntry* e = davev_common::TryGetEmptyCbp0FlagBufFromQueue(&s.queue);
    if (!e) return;  // no free buffer: the frame's flags are dropped
    for (uint32_t i = 0; i < s.words; ++i) e->buffer[i] = Read(gpr, kCbp0Flags + 4 * i);
    e->first = s.bufReset ? 1 : 0;
    e->tag = s.handedOver + 4;
    s.bufReset = false;
    davev_common::GetEmptyCbp0FlagBufFromQueueDone(&s.queue);
    ++s.handedOver;
    ++s.accum;
    if (staticTask_)
      staticTask_->Signal();
    else
      ServeStaticAreaQueue();
    return;
  }
  CLogger::Print("F %d process cbp0Cnt, bCbp0CntBufReset = %d IsThisFrameMarkedAsNonReferenceReturned = %d\n",
                 int(f.frameNumber), int(s.bufReset), int(f.nonReference));
  uint32_t* flags = s.buffers;  // the queue's buffers are free outside selection 2
  for (uint32_t i = 0; i < s.words; ++i) flags[i] = Read(gpr, kCbp0Flags + 4 * i);
  CLogger::Print(s.bufReset ? "IBDebug: ACCUMULATE RESET\n" : "IBDebug: ACCUMULATE NORMAL\n");
  davev_common::AccumulateCbp0Cnts(&s.grid, flags, s.bufReset ? 0 : 1);
  s.bufReset = false;
  ++s.accum;
  // Selection 3: the blocks the counts mark, into the frame's header.
  const uint32_t rowWords = p_.staticRowWords, rows = p_.staticHalf ? (p_.heightMbs + 1) / 2 : p_.heightMbs;
  if (p_.staticSel == 3 && rowWords <= HevcStaticAreas::kMaskWords && uint64_t(rowWords) * rows <= HevcStaticAreas::kWords)
    PutHost(host, f.codedHeader, kCodedAccumulated,
            davev_common::CalcAccumCPB0CntNMbs(s.grid.level, p_.heightMbs, p_.staticHalf != 0, rowWords, s.counts,
                                               s.masks));
}

}  // namespace davev_hevc
