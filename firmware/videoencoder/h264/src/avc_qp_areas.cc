// The H.264 controller's per-macroblock QP decisions: flat areas (a lower
// QP where many flat macroblocks cost few bits, backed off while the
// frames' QPs drift from their mean) and static areas (a lower QP for
// macroblocks whose residual stayed zero over a group of frames). The
// decisions go into the micro-controller blocks at a run's start; what the
// pipe reports at a frame's end moves them on.
#include <cstring>

#include "soc/access.h"
#include "videoencoder/avc_init.h"
#include "videoencoder/common_controller.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/host_protocol.h"

namespace davev_h264 {

using namespace davev;

namespace {

void Write(uint64_t gpr, uint32_t offset, uint32_t value) { soc::Write32(gpr + offset, value); }
uint32_t Read(uint64_t gpr, uint32_t offset) { return soc::Read32(gpr + offset); }

// With no host port it returns false and writes nothing. The callers here ignore the result, so a
// statistic that cannot be delivered is lost without stopping the frame.
bool PutHost(HostMemoryPort* host, uint32_t address, uint32_t offset, uint32_t value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  return host && host->CopyToHost(address + offset, bytes, 4);
}

// The extreme-luma QP map.
uint32_t QpMap(uint32_t qp) {
  // Integer division makes steps of five above 26: 27 to 31 give 21, 32 to 36 give 22, and 51
  // gives 21 + 24 / 5 = 25. The one caller clamps the QP to 51 first.
  if (qp <= 19) return qp;
  if (qp <= 26) return 20;
  return 21 + (qp - 27) / 5;
}

// This is 0x930 (2352) bytes into the MotionEst data memory at 0x1184000, past the mode and
// decrease words at 2336 and 2344. Marks are written straight to the unit, while those two words
// go through the motionEst_ block.
constexpr uint32_t kMarks = 0x1184930;         // MotionEst: the static-area marks
constexpr uint32_t kCbp0Flags = 0x12A1000 + 172;  // ReconChroma: coded-block-zero flags of the frame

}  // namespace

// Picks the drift threshold and the QP-decrease caps from the bits spent per sample. It can also
// clear p_.flatArea, which QpModulationData and QpAreasAtFrameDone test before any flat-area work,
// so it has to run before the first frame.
void AvcCore::InitFlatMbLowQPParams(uint32_t bitRate, uint32_t frameRate) {
  flat_ = FlatAreaState{};
  flat_.threshold = 51.0;
  if (!p_.flatArea) return;
  const double f = p_.chromaFormat == 0 ? 1.0 : p_.chromaFormat == 1 ? 1.5 : p_.chromaFormat == 2 ? 2.0 : 3.0;
  // Samples per second, computed in double so that large pictures cannot overflow. 64x48 in 4:2:0
  // at 30 frames/s is 138,240; a bit rate of 27,648 then gives 0.2. A frame rate of 0 gives 0 and
  // lands in the lowest band.
  const double pixels = f * 16.0 * p_.widthMbs * 16.0 * p_.heightMbs * frameRate;
  const double bpp = pixels > 0 ? bitRate / pixels : 0;
  Log("flatAreaDebug: bpp %.4f bitrate %u framerate %u\n", bpp, bitRate, frameRate);
  if (bpp < 0.11) {
    flat_.threshold = 6.0;
    flat_.maxDecrease[0] = 16, flat_.maxDecrease[1] = 19;
    p_.flatArea = 0;
    p_.extremeLuma = 0;
  } else if (bpp < 0.15) {
    // Rises linearly from 10.8 at 0.11 to just under 14 at 0.15, so 0.13 gives 12.4. From 0.15 on
    // the threshold steps up to a fixed 16.
    flat_.threshold = (bpp - 0.11) / 0.04 * 3.2 + 10.8;
    flat_.maxDecrease[0] = 14, flat_.maxDecrease[1] = 17;
  } else {
    flat_.threshold = 16.0;
    flat_.maxDecrease[0] = 13, flat_.maxDecrease[1] = 16;
  }
}

// Sizes the mark and count grid and binds it to the arrays inside static_. The grid keeps pointers
// into that state, so the state must stay where it is once this has run.
void AvcCore::InitStaticAreas() {
  static_ = StaticAreaState{};
  const bool half = p_.lowerQp4Mb != 0;
  // With 2 x 2 grouping an odd last row still gets a group of its own: 3 macroblock rows make 2
  // grid rows.
  static_.rows = half ? (p_.heightMbs + 1) / 2 : p_.heightMbs;
  static_.words = p_.staticRowWords * static_.rows;
  // A word count of 0 turns the mark and flag loops below into no-ops, so no array is overrun.
  if (static_.words > kStaticMarkWords) static_.words = 0;  // refused at initialisation already
  davev_common::StaticAreaGrid& g = static_.grid;
  g.codec = 0;
  g.widthPixels = p_.width;
  g.heightPixels = p_.height;
  g.columns = p_.widthMbs;
  g.rows = p_.heightMbs;
  g.grouping2x2 = half;
  g.countWordsPerRow = p_.staticRowWords;
  g.level = kStaticLevel;
  g.mode = p_.staticSel == 2 ? 2 : 1;
  g.counts = static_.counts;
  g.countCapacity = kStaticMarkWords;
  g.marks = static_.marks;
  g.marksMode2 = static_.marksMode2;
  g.marksCapacity = kStaticMarkWords;
  davev_common::InitCbp0FlagBufQueue(&static_.queue, static_.buffers);
  // The valid two-bit counters of each count word of a row.
  const uint32_t columns = half ? (p_.widthMbs + 1) / 2 : p_.widthMbs;
  // Each 64-bit count word holds 32 two-bit counters, so four words cover 128 columns. With 40
  // columns the first word is full, the second has 8 valid counters (mask 0xFFFF) and the last two
  // are 0.
  for (uint32_t w = 0; w < 4; ++w) {
    const uint32_t valid = columns > 32 * w ? (columns - 32 * w < 32 ? columns - 32 * w : 32) : 0;
    // A full word is handled apart because shifting a 64-bit value by 64 is undefined.
    static_.masks[w] = valid == 32 ? ~uint64_t(0) : (uint64_t(1) << (2 * valid)) - 1;
  }
}

// The static-area decision of a fresh run: the lower-QP mode, the QP
// decrease for marked macroblocks and the marks behind the MotionEst block.
void AvcCore::StaticAreaDecision(uint64_t gpr, const uint8_t* picture, uint32_t frame, uint32_t type, uint32_t qp,
                                 bool nonReference) {
  StaticAreaState& s = static_;
  if (p_.staticSel != 3)
    Log("------ pipeDoneFrmNumWrap = %u, lowerMbQpFrmNum = %u , eFrmType = %u, fnumdrv = %u \n", s.pipeDoneWrap,
        kLowerMbQpFrames, type, frame);
  if (p_.staticSel == 0) return;
  const uint32_t W = p_.widthMbs, H = p_.heightMbs, n = s.words;
  // Uses the count of the last analysis; it is worked out again below once this run's own result
  // is in. Of 12 macroblocks, 7 are too many and 6 are not.
  const bool tooMany = uint64_t(s.totalLowQpMb) > uint64_t(W) * H * 50 / 100;
  const bool intra = davev_rc::IsIntra(type);
  uint32_t mode = 0, word = 0;
  s.grid.window = 0;
  const auto sendMarks = [&](const uint32_t* marks) {
    for (uint32_t i = 0; i < n; ++i) Write(gpr, kMarks + 4 * i, marks[i]);
  };
  if (p_.staticSel == 1 || p_.staticSel == 2) {
    // Decides whether this run is due a result: with the rate switch on, every reference frame
    // after frame 0; otherwise the frame at which the group counter reaches kLowerMbQpFrames.
    const bool results = p_.staticRateOn ? (!nonReference && frame != 0) : s.pipeDoneWrap == kLowerMbQpFrames;
    if (!results) {
      if ((type == davev_rc::kFrameI || type == davev_rc::kFrameIdr) && frame != 0) {
        mode = 1;
        sendMarks(s.saved);
        if (p_.staticSel == 1) s.reset = true;
        word = tooMany ? 0 : s.lowerDeltaQp;
        Log("F %u qp %u prevqp %u LowerDeltaQP %u totalLowQPMB %u mbinputMem.qpModData.LowerDeltaQP %u\n", frame, qp,
            prevQp_[lookAheadPass_], s.lowerDeltaQp, s.totalLowQpMb, word);
      }
    } else {
      // Outside intra frames the QP's rise over the pass's previous frame is added to the earned
      // decrease: QP 30 after 26 with 3 earned gives 7.
      const int32_t delta = intra && frame != 0 ? int32_t(s.lowerDeltaQp)
                                                : int32_t(qp) - int32_t(prevQp_[lookAheadPass_]) + int32_t(s.lowerDeltaQp);
      // A falling QP can make the sum negative: 20 after 40 with nothing earned is -20. Without
      // the clamp it would reach the unit as a huge unsigned number.
      word = delta > 0 ? uint32_t(delta) : 0;
      if (p_.staticSel == 1) {
        s.grid.window = gpr;  // the marks go to the unit as they are made
        // When the calculation reports no result, the total and the saved marks of the last
        // successful one stay in force.
        if (davev_common::CalculateLowerMbQpFlag(&s.grid)) {
          s.totalLowQpMb = s.grid.marked;
          std::memcpy(s.saved, s.marks, sizeof(uint32_t) * n);
        }
        s.reset = true;
      } else {
        // The group's result: the flags handed over are served here, on the
        // controller's own task, so that the run never waits for a result
        // that cannot come (a dropped buffer's tag never matches).
        davev_common::StaticAreaQpServe(&s.serve, &s.queue, &s.grid);
        if (s.serve.resultsReady) {
          s.totalLowQpMb = s.grid.markedMode2;
          // With the rate switch on, marks are sent only once enough layers were sampled since the
          // last result. The same test below forces the decrease to 0, so the two must agree.
          if (!p_.staticRateOn || s.taken >= p_.staticLayers) {
            sendMarks(s.marksMode2);
            std::memcpy(s.saved, s.marksMode2, sizeof(uint32_t) * n);
          }
        }
      }
      const bool many = uint64_t(s.totalLowQpMb) > uint64_t(W) * H * 50 / 100;
      if (many || (p_.staticRateOn && s.taken < p_.staticLayers)) word = 0;
      Log("F %u qp %u prevqp %u LowerDeltaQP %u totalLowQPMB %u meMem.LowerDeltaQP %u IsThisFrameMarkedAsNonReference=%u\n",
          frame, qp, prevQp_[lookAheadPass_], s.lowerDeltaQp, s.totalLowQpMb, word, uint32_t(nonReference));
      mode = 1;
      // No group result (its buffers were dropped): no marks this frame.
      if (p_.staticSel == 2 && !s.serve.resultsReady) mode = word = 0;
      // The sampling position restarts here even when no group result was ready, so the next group
      // is counted from this frame.
      s.taken = 0;
      s.frameCounter = 0;
    }
  } else if (p_.staticSel == 3) {
    const uint32_t kind = Get32(picture, 1760);
    // Kept for the frame's end, which takes no flags for kind 3.
    s.kind = kind;
    if (kind == 1) {
      s.reset = true;
    } else if (kind == 2) {
      if (Get32(picture, 1764)) {
        sendMarks(s.saved);
      } else {
        s.grid.window = gpr;
        if (davev_common::CalculateLowerMbQpFlag(&s.grid)) s.totalLowQpMb = s.grid.marked;
      }
      s.reset = true;
      mode = 2;
      // The host sets the limit in per cent. With 12 macroblocks and 5 marked, 40 % allows 4 and
      // the decrease becomes 0, while 50 % allows 6 and the host's decrease is used.
      word = uint64_t(s.totalLowQpMb) > uint64_t(W) * Get32(picture, 1780) * H / 100 ? 0 : Get32(picture, 1772);
      Put32(motionEst_, 2332, Get32(picture, 1768));
    }
  }
  // The window is set only around a calculation that should write its marks to the unit; clearing
  // it keeps a later one from writing there.
  s.grid.window = 0;
  // The mode is read at the frame's end to judge the marks and restart the group. The decrease
  // feeds the LUT ratio in QpModulationData, so this decision has to come first in a run.
  s.runMode = mode;
  s.word = word;
  Put32(motionEst_, 2336, mode);
  Put32(motionEst_, 2344, word);
}

// The QP-modulation data of every run: the average variance, the LUTs and,
// with flat areas, the average QP decrease and its words. The running
// values move on at a frame's first run only, so that every band of a
// frame is coded with the same data.
void AvcCore::QpModulationData(const uint8_t* picture, uint32_t frame, uint32_t type, uint32_t qp, bool restart) {
  const uint32_t pass = lookAheadPass_ & 1, W = p_.widthMbs, H = p_.heightMbs, mbs = W * H;
  const uint32_t given = Get32(picture, 1628);
  // 0xFFFFFFFF is the host's way of giving no average variance.
  if (given != 0xFFFFFFFF) {
    Put32(mbInput_, 540, given);
    Log("prev_frame_sum_of_variance %u avgVar %u from driver\n", prevVarSum_[pass], given);
  } else {
    // Averages the last frame's variance per macroblock with the running value, rounding up: a sum
    // of 36,000 over 12 macroblocks and a running 1,000 give (3,000 + 1,000 + 1) / 2 = 2,000.
    if (!restart) avgVar_[pass] = frame == 0 ? 1000 : ((mbs ? prevVarSum_[pass] / mbs : 0) + avgVar_[pass] + 1) / 2;
    Put32(mbInput_, 540, avgVar_[pass]);
    Log("2 prev_frame_sum_of_variance %u avgVar %u from driver frame %u\n", prevVarSum_[pass], avgVar_[pass], frame);
  }
  // The host's tables replace both LUTs, and the return also skips the flat-area words further
  // down.
  if (initFlags_[0x20]) {
    std::memcpy(mbInput_ + 344, hostQpTables_, 64);
    std::memcpy(mbInput_ + 408, hostQpTables_ + 64, 32);
    return;
  }
  // Twice the decrease, spread over all macroblocks and rounded to nearest. A decrease of 3 on 5
  // of 12 macroblocks gives (6 + 30) / 12 = 3.
  const uint32_t ratio = mbs ? uint32_t((uint64_t(mbs) / 2 + 2ull * static_.word * static_.totalLowQpMb) / mbs) : 0;
  uint32_t a = 4, b = 6;
  if (frame != 0) {
    a = avgVar_[pass] + 7 < 112 ? (avgVar_[pass] + 7) / 14 : 7;
    b = 8;
    // Flat macroblocks count as cheap when their share of the last frame's bits, plus 10 %, is
    // below their share of the macroblocks. 10 of 1,000 bits for 6 of 12 macroblocks qualifies,
    // and the decrease then follows the QP's change. A frame whose end asked for a back-off is
    // left out.
    if (!restart && p_.flatArea && flat_.decDeltaQp == 0 && flat_.lastFrameBits != 0 && mbs != 0 &&
        double(flat_.flatMbBits) * 1.1 / double(flat_.lastFrameBits) < double(flat_.flatMbCount[pass]) / double(mbs)) {
      flat_.deltaQp += int32_t(qp) - int32_t(prevQp_[lookAheadPass_]);
      if (flat_.deltaQp < 0) flat_.deltaQp = 0;
    }
  }
  int32_t lower[16];
  uint32_t upper[8];
  davev_common::generateQpLut(avgVar_[pass], 12, int(qp), lower, upper, ratio & 0xFF, a, b);
  std::memcpy(mbInput_ + 344, lower, sizeof lower);
  std::memcpy(mbInput_ + 408, upper, sizeof upper);
  if (!p_.flatArea) return;
  if (p_.extremeLuma) Put32(motionEst_, 28, QpMap(qp < 52 ? qp : 51));
  // The first negative lower entry k sets the decrease to QP - k. At QP 18 with k = 5 that is 13,
  // idx is 4, and the word at 564 becomes 18 - (4 + 13) = 1. With no negative entry the decrease
  // is QP - 16 and idx stays 0.
  int32_t candidate = int32_t(qp) - 16, idx = 0;
  for (int32_t k = 0; k < 16; ++k) {
    if (lower[k] >= 0) continue;
    candidate = k == 0 ? int32_t(qp) : int32_t(qp) - k;
    idx = k == 0 ? -1 : k - 1;
    break;
  }
  const int32_t cap = int32_t(flat_.maxDecrease[davev_rc::IsKey(type) || type == davev_rc::kFrameI ? 0 : 1]);
  const int32_t d = candidate < 0 ? 0 : candidate > cap ? cap : candidate;
  const int32_t at = idx < 0 ? 0 : idx;  // the LUT entry of idx -1 is read as entry 0
  Put32(motionEst_, 24, uint32_t(d));
  Put32(mbInput_, 576, uint32_t(d));
  Put32(mbInput_, 572, uint32_t(idx));
  Put32(mbInput_, 556, idx > 0 && int32_t(qp) - d != idx ? 1 : 0);
  Put32(mbInput_, 560, uint32_t(lower[at]));
  Put32(mbInput_, 564, uint32_t(int32_t(qp) - (idx + d)));
  Put32(mbInput_, 568, uint32_t(lower[at] - 3));
  Put32(motionEst_, 20, uint32_t(flat_.deltaQp));
  Log("flatAreaDebug pipe start: F %u qp %u prevqp %u totalLowQPMB %u LowerDeltaQP %u avgQpDecrease %d\n", frame, qp,
      prevQp_[lookAheadPass_], static_.totalLowQpMb, static_.lowerDeltaQp, d);
  Log("flatAreaDebug pipe start: F %u avgVar %u FlatAreasDeltaQP %d\n", frame, avgVar_[pass], flat_.deltaQp);
}

// At a frame's end: the static-area bookkeeping and the flat-area update,
// from what the units left in their memories.
void AvcCore::QpAreasAtFrameDone(uint64_t gpr, const FrameState& f, HostMemoryPort* host) {
  const uint32_t W = p_.widthMbs, H = p_.heightMbs, mbs = W * H, pass = f.pass & 1;
  const uint32_t type = f.frameType;
  const bool key = type == davev_rc::kFrameI || type == davev_rc::kFrameIdr;
  if (p_.staticSel != 0) {
    StaticAreaState& s = static_;
    const uint32_t t = s.totalLowQpMb, h = Read(gpr, 0x12A1000 + 160), m = s.runMode;
    if (m == 2) {
      PutHost(host, f.codedHeader, 137412, t);
      if (!key) PutHost(host, f.codedHeader, 137416, h);
    } else if (m == 1 && !key && uint64_t(t) <= uint64_t(mbs) * 50 / 100) {
      int32_t q = int32_t(s.lowerDeltaQp);
      const uint64_t tt = t;
      // Fewer marked macroblocks with coded coefficients earn a larger decrease. For 20 marked the
      // integer limits are 3, 5, 10, 15 and 19, and 15 to 19 changes nothing. For 5 marked the
      // first limit rounds to 0, so a count of 0 earns 3 rather than 4. With none marked the value
      // stays.
      if (h < tt * 15 / 100) q += 4;
      else if (h < tt * 25 / 100) q += 3;
      else if (h < tt * 50 / 100) q += 2;
      else if (h < tt * 75 / 100) q += 1;
      else if (h > tt * 95 / 100) q -= 1;
      s.lowerDeltaQp = uint32_t(q < 0 ? 0 : q > 12 ? 12 : q);
    }
    Log("F %u SliceType %u qp %u prevqp %u LowerDeltaQP %u totalLowQPMB %u totalLowQPMBHasCBP %u\n", f.frameNumber,
        f.sliceType, f.qp, prevQp_[f.pass], s.lowerDeltaQp, t, h);
    const uint32_t n = s.words;
    if (p_.staticSel == 2) {
      const uint32_t P = p_.staticPeriod, fc = s.frameCounter;
      // Without the rate switch, the second frame of a group that carried no marks is skipped and
      // the others are sampled.
      const bool sampling = p_.staticRateOn ? (fc == p_.staticPhase || fc == P - 2 || fc == (P - 1) / 2)
                                            : !(m == 0 && s.pipeDoneWrap + 1 == kLowerMbQpFrames);
      if (sampling) {
        Log("F %u process cbp0Cnt, IsThisFrameMarkedAsNonReferenceReturned = %u\n", f.frameNumber,
            uint32_t(f.nonReference));
        // When the queue has no empty buffer, this frame's flags are dropped and not counted as
        // taken. The entry must be filled completely before the Done call below hands it over.
        if (davev_common::Cbp0FlagBufEntry* e = davev_common::TryGetEmptyCbp0FlagBufFromQueue(&s.queue)) {
          for (uint32_t i = 0; i < n; ++i) e->buffer[i] = Read(gpr, kCbp0Flags + 4 * i);
          const bool first = m != 0 || (p_.staticRateOn ? fc == p_.staticPhase : f.frameNumber == 0);
          e->first = first ? 1 : 0;
          e->tag = s.handedOver + 4;
          ++s.taken;
          davev_common::GetEmptyCbp0FlagBufFromQueueDone(&s.queue);
        }
      }
      // Both counters advance for skipped and dropped frames too, so the tags follow the frame
      // count and not the number of buffers queued.
      ++s.frameCounter;
      ++s.handedOver;
    } else if (!(p_.staticSel == 3 && s.kind == 3)) {
      const uint32_t P = p_.staticPeriod, fc = s.frameCounter;
      const bool sampling = !p_.staticRateOn || fc == p_.staticPhase || fc == P / 2 || fc == P - 1;
      if (sampling) {
        Log("===== process cbp0Cnt, bCbp0CntBufReset = %u \n", uint32_t(s.reset));
        uint32_t* flags = s.buffers;  // the queue's buffers are free outside selection 2
        for (uint32_t i = 0; i < n; ++i) flags[i] = Read(gpr, kCbp0Flags + 4 * i);
        // 0 starts the counts afresh from these flags and 1 adds to them. The reset is consumed
        // only by a sampled frame, so one requested earlier waits until flags are next taken.
        davev_common::AccumulateCbp0Cnts(&s.grid, flags, s.reset ? 0 : 1);
        s.reset = false;
        if (p_.staticSel == 3)
          PutHost(host, f.codedHeader, 137408,
                  davev_common::CalcAccumCPB0CntNMbs(kStaticLevel, H, p_.lowerQp4Mb != 0, p_.staticRowWords,
                                                     s.counts, s.masks));
      }
      ++s.taken;
      ++s.frameCounter;
    }
    if (m == 0) {
      s.pipeDoneWrap += 1;
      // Brings the counter back to 1 after kLowerMbQpFrames, so a group whose result never came
      // does not stall the next one. A run that carried marks restarts it at 1 directly.
      if (s.pipeDoneWrap > kLowerMbQpFrames) s.pipeDoneWrap -= kLowerMbQpFrames;
    } else {
      s.pipeDoneWrap = 1;
    }
  }

  if (!p_.flatArea) return;
  FlatAreaState& fl = flat_;
  fl.maxSsdy = Read(gpr, 0x12C4000 + 1228);
  fl.flatMbBits = Read(gpr, 0x12C4000 + 1232);
  fl.flatMbCount[pass] = Read(gpr, 0x12C4000 + 1236);
  uint32_t bits = Read(gpr, 0x12C4000 + 72) + Read(gpr, 0x12C4000 + 76);
  // The parameter sets' bits are charged to a single IDR; clearing the flag keeps later ones from
  // counting them again.
  if (type == davev_rc::kFrameIdr && fl.headerBitsToCharge) {
    bits += p_.headerBits;
    fl.headerBitsToCharge = false;
  }
  fl.lastFrameBits = bits;
  const int64_t q = Read(gpr, 0x12A1000 + 156), sum = Read(gpr, 0x12A1000 + 152);
  // The older two frames move down before the new value goes in. It is the frame's QP times the
  // macroblocks less the sum of their QPs, positive when they were coded below the frame's QP: 12
  // x 51 - 0 = 612.
  fl.deficit[2] = fl.deficit[1];
  fl.deficit[1] = fl.deficit[0];
  fl.deficit[0] = int64_t(mbs) * q - sum;
  fl.decDeltaQp = 0;
  const uint32_t frame = f.frameNumber;
  if (frame == 0) fl.baseMaxSsdy = uint32_t(double(fl.maxSsdy) * 0.9);
  double a = 0;
  if (frame >= 2 && mbs != 0) {
    // Mean drift per macroblock over three frames, hence the wait until frame 2. Three deficits of
    // 612 with 12 macroblocks give 51.
    a = double(fl.deficit[0] + fl.deficit[1] + fl.deficit[2]) / (3.0 * mbs);
    const double T = fl.threshold;
    if (a > T) {
      // The excess over the threshold in per cent: 51 against 16 is about 219 and takes back 4,
      // while 17 against 16 is 6.25 and takes back nothing.
      const double x = (a - T) * 100 / T;
      if (T < 10.8)
        fl.decDeltaQp = x > 40 ? 4 : x > 20 ? 2 : 1;
      else
        fl.decDeltaQp = x > 30 ? 4 : x > 20 ? 2 : x > 10 ? 1 : 0;
    }
    Log("flatAreaDebug PipeDone: F %u qp %lld avgqp %5.2f avgDeltaQps %5.2f decFlatAreasDeltaQP %u\n", frame,
        static_cast<long long>(q), double(sum) / mbs, a, fl.decDeltaQp);
  }
  int32_t& d = fl.deltaQp;
  if (fl.flatMbCount[pass] != 0 && frame >= 2 && mbs != 0) {
    if (fl.decDeltaQp == 0 && bits != 0 && double(fl.flatMbBits) * 1.1 / bits < double(fl.flatMbCount[pass]) / mbs) {
      const double base = fl.baseMaxSsdy, ssdy = fl.maxSsdy;
      // Growth follows how far the distortion lies above frame 0's base: 8,000 against a base of
      // 900 is over 8 x 900 = 7,200 and adds 4. At or below the base nothing is added.
      d += ssdy > 8 * base ? 4 : ssdy > 4 * base ? 3 : ssdy > 2 * base ? 2 : ssdy > base ? 1 : 0;
    }
    if (fl.maxSsdy < fl.baseMaxSsdy / 2) d -= 1;
    if (fl.decDeltaQp != 0) d -= int32_t(fl.decDeltaQp);
    // d refers to the stored decrease, so this floor of 0 holds for the value the next run starts
    // from.
    if (d < 0) d = 0;
    Log("flatAreaDebug PipeDone: F %u qp %lld prevqp %u MaxSSDYForFlatAreas %u BaseMaxSSDYForFlatAreas %u\n", frame,
        static_cast<long long>(q), prevQp_[f.pass], fl.maxSsdy, fl.baseMaxSsdy);
    Log("flatAreaDebug PipeDone: F %u FlatMBCount (%u/%u=%5.2f%%) FlatMBBits (%u/%u=%5.2f%%) "
        "EncCommParams.FlatAreasDeltaQP %d\n",
        frame, fl.flatMbCount[pass], mbs, 100.0 * fl.flatMbCount[pass] / mbs, fl.flatMbBits, bits,
        bits ? 100.0 * fl.flatMbBits / bits : 0.0, d);
  }
  Log("flatAreaDebug PipeDone: F %u bitsFromCAVLC %u headerBits %u residualBits %u sumMbQps %lld\n", frame, bits,
      Read(gpr, 0x12C4000 + 72), Read(gpr, 0x12C4000 + 76), static_cast<long long>(sum));
  Log("flatAreaDebug PipeDone: F %u qp %lld avgQpDevThreshold %.4f avgDeltaQps %.4f decFlatAreasDeltaQP %u\n", frame,
      static_cast<long long>(q), fl.threshold, a, fl.decDeltaQp);
  Log("flatAreaDebug PipeDone: F %u %u %u FlatMBCount %u FlatMBBits %u FlatAreasDeltaQP %d\n", frame, W, H,
      fl.flatMbCount[pass], fl.flatMbBits, d);
}

}  // namespace davev_h264
