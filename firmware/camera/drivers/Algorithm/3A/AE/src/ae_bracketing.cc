// Bracketed captures: the update record of every bracketed frame (legacy
// EV, kind and explicit lists, colour frames with infrared frames between,
// unified one- and two-stream requests, multi-channel requests), one frame
// length for the channels of a multi-channel frame, the limits of a
// bracketed capture and the frames lengthened for the lens to move.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/ae_bytes.h"
#include "camera/ae_log.h"
#include "camera/ae_engine.h"

namespace {

using L = sAEBracketingLayout;

// The longest frame length, in lines, that the 24 bits allow. The explicit, paired, RGB+IR and
// two-stream writers cap at it; mode 7 of BracketPairs caps at maxVirtFrmHeight instead.
constexpr uint32_t kMaxFrameSize = 0xFFFFFF;

// 1/256 EV of an EIT against its reference (0 without either).
int16_t EvOf(double cur, double ref) {
  // Twice the reference gives 256 and a quarter gives -512. The test for positive values keeps a
  // zero EIT out of both the division and the logarithm.
  double const ev = cur > 0 && ref > 0 ? std::log2(cur / ref) * 256 : 0;
  // The clamp comes before the cast because converting a double outside the int16_t range is
  // undefined.
  return static_cast<int16_t>(std::clamp(ev, -32768.0, 32767.0));
}

// A list value's low byte (the frame's tag); the table types of the long
// and the short exposure of a sensor mode.
uint8_t LowByte(int16_t v) { return static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF); }
// Sensor mode 1 takes table types 3 and 2, any other mode takes 1 and 0, including the 3 assumed
// when a frame comes without meta. Stream B of modes 7 and 8 uses the opposite pairing.
unsigned LongLong(uint8_t m) { return static_cast<unsigned>(m == 1 ? 3 : 1); }
unsigned ShortType(uint8_t m) { return static_cast<unsigned>(m == 1 ? 2 : 0); }

}  // namespace

// The gate of the legacy, RGB+IR and unified requests. The ranges are tested before FrameTake, so
// a refused batch does not take the frame. A batch with first equal to last passes and leads to an
// output of 0 frames.
bool CAEAFE::BracketBatchTake(uint8_t first, uint8_t last, unsigned count, sAEFrameMeta const* meta) {
  // A batch the lists hold: first .. last - 1 within the 12 entries, and a
  // request count they hold.
  if (first > last || last > kBracketEntries || count > kBracketEntries) {
    AE_ERR("%s: bracketing batch %u..%u of %u frames refused\n", Name(), first, last, count);
    return false;
  }
  FrameTake(meta);
  return true;
}

// Turns an EV in 1/256 steps into the EIT to ask of the sensor. With ev -256 and eit 10000 the
// exposure is 5000; if that lies within the limits and evMinusRatio is 128, the result is 5000 x
// 256 / 128 = 10000.
uint64_t CAEAFE::BracketEIT(int16_t ev, uint64_t eit) const {
  uint64_t e = AESaturate<uint64_t>(std::exp2(static_cast<float>(ev) / 256.0f) * static_cast<float>(eit));
  uint64_t const top = maxEIT * maxEITScale >> 8;
  if (e > top) e = top;
  else if (e < minEIT) e = minEIT;
  // The limits apply before this division, so the result can exceed `top` when evMinusRatio is
  // below 256. A ratio of 0 gives 0 instead of dividing by it.
  return evMinusRatio ? (e * 256) / evMinusRatio : 0;
}

// Legacy table look-up. The last two arguments, which the unified requests use for the second
// exposure's ratio and the previous second count, are fixed here at 0 and -1.
void CAEAFE::BracketTable(uint64_t eit, unsigned type, EITUpdateParams* p, bool noClamp, uint32_t frameLines) {
  SetParamsToMeetTargetEIT(eit, static_cast<eCAETableType>(type), p, true, noClamp, frameLines, 0, 0.0f, -1);
}

// Uses table type 5 when that table has a source, and otherwise the overload that takes no table
// type.
void CAEAFE::BracketSelect(uint64_t sensorEIT, EITUpdateParams* p, uint32_t frameLines) {
  if (expGainTables[5].source == 0)
    SetParamsToMeetTargetEIT(sensorEIT, p, frameLines);
  else
    SetParamsToMeetTargetEIT(sensorEIT, static_cast<eCAETableType>(5), p, false, false, frameLines, 0, 0.0f, -1);
  // The flags are replaced, not merged, so nothing the setter left in them reaches the bracket
  // record.
  p->flags = kFlagsTiming;
}

// Measures the finished record against its reference x. It must run once exposure and gains are
// final, since it recomputes the EIT from them. Ratio and EV point in opposite directions: x 40000
// with a resulting EIT of 10000 gives ratio 1024 (four times, in 1/256) and EV -512.
void CAEAFE::BracketFinish(EITUpdateParams* p, double x, unsigned index, unsigned count, bool floorRatio) {
  p->currentEIT = ComputeEIT(p, evMinusRatio);
  double const cur = static_cast<double>(p->currentEIT);
  // A record of no exposure has no ratio to its reference: 1 and 0 EV.
  uint32_t ratio = cur > 0 ? AESaturate<uint32_t>(static_cast<float>(x / cur * 256)) : 1;
  // An EIT more than 256 times the reference truncates to ratio 0; callers that pass floorRatio
  // get 1 instead. BracketEVList is the caller that passes false.
  if (floorRatio && ratio == 0) ratio = 1;
  p->bracketRatio = ratio;
  p->bracketEV = EvOf(cur, x);
  p->bracketIndex = static_cast<uint8_t>(index);
  // First and last refer to the whole request, not to the batch: with 6 frames sent as 0..3 and
  // 3..6, frame 0 is marked first and frame 5 last.
  p->bracketFirst = index == 0;
  p->bracketLast = index + 1 == count;
}

// Scales the EIT by target over measured brightness. With bias 256, target 184 and brightness 46,
// m is 47104 and q is 1024, so an EIT of 10000 becomes 40000; applying a factor of 128 halves that
// to 20000.
uint64_t CAEAFE::TargetBasedEIT(uint64_t eit, bool applyFactor) {
  uint32_t t = inputTargetBrightness;
  if (luxTargetEnable) t = LuxTargetFactor(static_cast<uint16_t>(luxEstimate[0])) * t >> 8;
  uint32_t bias, factor;
  BiasAndFactor(bias, factor);
  uint32_t const m = std::max<uint32_t>((bias * t) & ~0xFFu, 256);
  // The floor of 5 avoids a division by zero and bounds how far a very dark scene can raise the
  // EIT. The quotient is an integer with 8 fraction bits, removed by the final shift.
  uint64_t const q = m / std::max<uint32_t>(curSceneBrightnessEstimate, 5);
  return applyFactor ? (q * eit * factor) >> 16 : (q * eit) >> 8;
}

// Overwrites exposure, gains, ratio, EV and the second exposure with fixed infrared values, and
// leaves index, first and last marks and tags to the caller. Callers that pass a frame size of 1
// rely on a later step to raise it to the length of the colour frame beside it.
void CAEAFE::InfraredFrame(EITUpdateParams* p, uint32_t frameSize) {
  p->flags = kFlagsInfrared;
  p->vFrameSize = frameSize;
  p->exposure = kInfraredExposure;
  p->analogGain = p->digitalGain = 256;
  p->currentEIT = (uint64_t{evMinusRatio} * kInfraredExposure) >> 8;
  p->bracketRatio = 256;
  p->bracketEV = 0;
  p->secondExposure = 0, p->secondAnalogGain = p->secondDigitalGain = 0;
  p->secondCount = 0, p->secondRampDown = 0, p->secondLines = 0;
}

// Closes a batch whose n records already stand in the lists. Each record learns the ratio of the
// one after it; the last record's nextBracketRatio is not written here. Writing the test as j + 1
// < n keeps n = 0 from wrapping around.
void CAEAFE::BracketTail(sAEMetaDataExt* out, unsigned n, bool bothLists) {
  for (unsigned j = 0; j + 1 < n; ++j) {
    out->lists.bracketList[j].nextBracketRatio = out->lists.bracketList[j + 1].bracketRatio;
    if (bothLists) out->lists.bracketListB[j].nextBracketRatio = out->lists.bracketListB[j + 1].bracketRatio;
  }
  out->bracketOutput = 1;
  out->cleared16 = 0;
  out->bracketCount = static_cast<uint8_t>(n);
  // AdjustBracketingVsizeForFocus fills this count and lengthens the finished records, so it has
  // to run after the bracket is built.
  out->focusMoveCount = 0;
  out->cleared8 = 0;
}

// Builds a record from a given time and gain in the engine's current parameters; the caller copies
// it into a list. The second-exposure fields are not touched, so the caller sets them beforehand.
void CAEAFE::SetUpBktEitUpdateParam(uint32_t exposure, uint32_t frameSize, uint16_t gain, int index, int count,
                                    uint64_t ref) {
  EITUpdateParams& p = currentParams;
  p.exposure = exposure;
  p.vFrameSize = frameSize;
  p.analogGain = gain, p.digitalGain = 256;
  lastUpdateExposure = exposure, lastUpdateAnalogGain = gain, lastUpdateDigitalGain = 256;
  p.bracketTag = 0;
  p.flags = kFlagsTiming;
  BracketFinish(&p, static_cast<double>(ref), static_cast<unsigned>(index), static_cast<unsigned>(count), true);
}

// What a batch of bracketed frames hands to the mode's writer, which reads
// it as `batch.x`.
struct CAEAFE::BracketBatch {
  uint64_t eit;  // the frame's EIT
  float r;       // stream B's EIT ratio
  double e, re;  // the EIT and stream B's (r x EIT), as doubles
  unsigned first, last, count;  // the batch [first, last) of the request's count
  uint32_t mode, frameLines, w;  // the request's mode, the frame's lines, the line width (at least 1)
  uint8_t sensorMode;
  bool swap, sifr;  // the streams swapped; the sensor's second exposure in use
  sAEBracketingParams const* req;
  EITUpdateParams* listA;  // the two lists written, from entry 0 for frame `first`
  EITUpdateParams* listB;
  // Kept in the batch so that stream B's record carries over from frame to frame, as stream A's
  // does in currentParams.
  EITUpdateParams b;  // stream B's parameters
};

// A time in microseconds as sensor ticks, at least the shortest EIT.
uint32_t CAEAFE::BracketTicks(uint32_t us) const {
  // The product needs 64 bits: 24 MHz times 200 us is already 4.8e9. With that clock 2000 us give
  // 48000 ticks, and a time of 0 gives minEIT.
  return std::max<uint32_t>(static_cast<uint32_t>(minEIT),
                            static_cast<uint32_t>((uint64_t{sensorClockHz} * us) / 1000000));
}

// Stores the record as the engine's last update. Modes 2 and 3 and the EV list call it once the
// frame's parameters are set; the explicit path does the same within SetUpBktEitUpdateParam.
void CAEAFE::BracketLastTriple(EITUpdateParams const& p) {
  lastUpdateExposure = p.exposure, lastUpdateAnalogGain = p.analogGain, lastUpdateDigitalGain = p.digitalGain;
}

// Checks the request, prepares both streams' records, hands the batch to one mode writer and
// completes the output. Mode 4 and modes from 10 up write no frames here unless the explicit flag
// is set; they still return 0, with an output of 0 brackets. The infrared output is not used.
unsigned int CAEAFE::GetMetaDataBracketing(uint64_t eit, uint8_t first, uint8_t last, sAEBracketingParams const* req,
                                           sAEMetaDataExt* out, sAEMetaDataIRExt*, sCIspMetaDataSharedAE* host,
                                           sAEFrameMeta const* meta, float r) {
  // The null tests must stay first, because the count is read from the request while the batch is
  // being checked.
  if (!req || !out || !BracketBatchTake(first, last, AEAt<uint8_t>(req, L::kCount), meta)) return kAEFail;
  unsigned const count = AEAt<uint8_t>(req, L::kCount);
  uint32_t const mode = AEAt<uint32_t>(req, L::kMode);
  uint32_t const frameLines = meta ? meta->frameLines : 0;
  uint8_t const sensorMode = meta ? meta->sensorMode : 3;
  bool const swap = meta && meta->secondFlag;
  bool const sifr = meta && meta->sifrMode;
  EITUpdateParams& a = currentParams;
  EITUpdateParams b = currentParams;
  // A record carries no tag of an earlier request: 0 until its mode
  // writes one.
  for (EITUpdateParams* p : {&a, &b}) {
    p->bracketMode = static_cast<uint8_t>(mode), p->bracketTag = 0;
    p->extendFrame = 0, p->frameWords[0] = p->frameWords[1] = 0;
  }
  BracketBatch batch{};
  batch.eit = eit, batch.r = r, batch.e = static_cast<double>(eit), batch.re = static_cast<double>(r) * batch.e;
  batch.first = first, batch.last = last, batch.count = count, batch.mode = mode, batch.frameLines = frameLines;
  batch.w = virtFrmWidth ? virtFrmWidth : 1;
  batch.sensorMode = sensorMode, batch.swap = swap, batch.sifr = sifr, batch.req = req;
  batch.listA = out->lists.bracketList, batch.listB = out->lists.bracketListB;
  // Copied after the loop above, so stream B starts with the same cleared tag, extension and frame
  // words as stream A.
  batch.b = b;
  bool two = false;
  // The explicit flag wins over the mode. Mode 9 shares the writer because it too carries times
  // and gains instead of EVs.
  if (AEAt<uint8_t>(req, L::kExplicit) || mode == 9) {
    two = BracketExplicit(batch);
  } else if (mode == 2) {
    BracketLong(batch);
  } else if (mode == 3) {
    BracketMixed(batch);
  } else if (mode == 5 || mode == 6 || mode == 7 || mode == 8) {
    two = true;
    BracketPairs(batch);
  } else if (mode < 10 && mode != 4) {
    BracketEVList(batch);
  }
  EITUpdateParams* const listA = batch.listA;
  EITUpdateParams* const listB = batch.listB;
  unsigned const n = last - first;
  bool const wrote = AEAt<uint8_t>(req, L::kExplicit) != 0 || (mode < 10 && mode != 4);
  if (wrote)
    for (unsigned j = 0; j < n; ++j) {
      // The records are copies of the engine's current parameters, which may still hold the frame
      // tag of a unified request.
      listA[j].frameTag = 0;
      if (two) listB[j].frameTag = 0;
    }
  // A count of 0 keeps the output from announcing list entries that no writer filled for this
  // request.
  BracketTail(out, wrote ? n : 0, two);
  out->bracketingMode = static_cast<uint8_t>(mode);
  out->bracketRequestFlag = AEAt<uint8_t>(req, L::kRequestFlag);
  MetaDataFill(meta, &out->base, host, true);
  return 0;
}

// An explicit list of times and gains (or mode 9's two lists): one entry
// per frame, a second list unless explicit; returns whether it wrote two.
bool CAEAFE::BracketExplicit(BracketBatch& batch) {
  EITUpdateParams& a = currentParams;
  bool const explicitList = AEAt<uint8_t>(batch.req, L::kExplicit) != 0;
  bool const two = !explicitList;
  // An explicit list is read from the first block whatever the swap. In mode 9 stream A reads the
  // second block and stream B the first, and a swap exchanges them.
  uint32_t const tA = explicitList || batch.swap ? L::kTimes1 : L::kTimes2;
  uint32_t const gA = explicitList || batch.swap ? L::kGains1 : L::kGains2;
  uint32_t const tB = batch.swap ? L::kTimes2 : L::kTimes1, gB = batch.swap ? L::kGains2 : L::kGains1;
  for (unsigned i = batch.first; i < batch.last; ++i) {
    uint32_t const t1 = BracketTicks(AEAt<uint32_t>(batch.req, tA, i));
    uint32_t const t2 = explicitList ? t1 : BracketTicks(AEAt<uint32_t>(batch.req, tB, i));
    uint16_t const g1 = AEAt<uint16_t>(batch.req, gA, i), g2 = explicitList ? g1 : AEAt<uint16_t>(batch.req, gB, i);
    a.secondCount = batch.sifr ? pendingParams.secondCount : 0;
    uint32_t lines;
    if (a.secondCount) {
      a.secondAnalogGain = g1, a.secondDigitalGain = 256;
      // The second exposure is a quarter of the main one, held within the extra lines reserved for
      // it. With t1 48000, 10 extra lines and a width of 1000, the quarter is 12000 and the limit
      // 10000, so 10000 is used.
      a.secondExposure = static_cast<uint32_t>(std::min<uint64_t>(t1 / 4, uint64_t{sifrExtraLines} * batch.w));
      // The exposure's lines plus the extra ones: 48000 ticks at width 1000 and 10 extra lines
      // make 58 for an explicit list. The two-list form adds one more line, 59 if t1 is the longer
      // time.
      lines = explicitList ? t1 / batch.w + sifrExtraLines : sifrExtraLines + std::max(t1, t2) / batch.w + 1;
    } else {
      a.secondExposure = 0, a.secondAnalogGain = a.secondDigitalGain = 0;
      lines = std::max(t1, t2) / batch.w;
    }
    a.secondRampDown = 0;
    // One size serves both streams, so it is taken from the longer time, and it does not fall
    // below the frame's own line count unless the cap forces it.
    uint32_t const size = std::min(std::max(batch.frameLines, lines), kMaxFrameSize);
    SetUpBktEitUpdateParam(t1, size, g1, static_cast<int>(i), static_cast<int>(batch.count), batch.eit);
    batch.listA[i - batch.first] = a;
    if (!two) continue;
    // The same record is reused for stream B, so its second exposure is worked out again from t2
    // and g2 instead of keeping stream A's values.
    if (a.secondCount == 0 && !a.secondRampDown) {
      a.secondExposure = 0, a.secondAnalogGain = a.secondDigitalGain = 0;
    } else {
      a.secondExposure = static_cast<uint32_t>(std::min<uint64_t>(t2 / 4, uint64_t{sifrExtraLines} * batch.w));
      a.secondAnalogGain = g2, a.secondDigitalGain = 256;
    }
    // Stream B is also measured against the unscaled EIT here, whereas the paired modes measure
    // its ratio against r x EIT.
    SetUpBktEitUpdateParam(t2, size, g2, static_cast<int>(i), static_cast<int>(batch.count), batch.eit);
    batch.listB[i - batch.first] = a;
  }
  return two;
}

// Mode 2: the long table's parameters for every frame.
void CAEAFE::BracketLong(BracketBatch& batch) {
  // The table is consulted once, as the frames differ only in position and tag.
  EITUpdateParams& a = currentParams;
  BracketTable(batch.eit, LongLong(batch.sensorMode), &a, false, batch.frameLines);
  BracketLastTriple(a);
  a.flags = kFlagsTiming;
  BracketFinish(&a, batch.e, batch.first, batch.count, true);
  for (unsigned i = batch.first; i < batch.last; ++i) {
    // BracketFinish marked the record as frame `first`, so position and end marks are rewritten
    // for each copy.
    a.bracketIndex = static_cast<uint8_t>(i), a.bracketFirst = i == 0, a.bracketLast = i + 1 == batch.count;
    a.bracketTag = LowByte(AEAt<int16_t>(batch.req, L::kList1, i));
    batch.listA[i - batch.first] = a;
  }
}

// Mode 3: long, target-based short, or short, frame by frame.
void CAEAFE::BracketMixed(BracketBatch& batch) {
  EITUpdateParams& a = currentParams;
  for (unsigned i = batch.first; i < batch.last; ++i) {
    // The list value picks the exposure: 0 the long table, 2 the short table at the target-based
    // EIT, anything else the short table at the plain EIT.
    int16_t const k = AEAt<int16_t>(batch.req, L::kList1, i);
    if (k == 0) {
      BracketTable(batch.eit, LongLong(batch.sensorMode), &a, false, batch.frameLines);
    } else if (k == 2) {
      // The cap is an engine field, set just for the next look-up and cleared right after it so
      // that later frames are not limited by it.
      bracketGainCap = batch.sensorMode == 0 && boardId == 196 ? 30720 : 0;
      BracketTable(TargetBasedEIT(batch.eit, true), ShortType(batch.sensorMode), &a, true, batch.frameLines);
      bracketGainCap = 0;
      // A target-based frame goes out without a second exposure, whatever the look-up set.
      a.secondCount = 0, a.secondRampDown = 0;
    } else {
      BracketTable(batch.eit, ShortType(batch.sensorMode), &a, false, batch.frameLines);
    }
    BracketLastTriple(a);
    a.flags = kFlagsTiming;
    // The reference stays the plain EIT for each kind, so a target-based frame that reaches four
    // times that EIT reports ratio 64 and EV 512.
    BracketFinish(&a, batch.e, i, batch.count, true);
    a.bracketTag = LowByte(k);
    batch.listA[i - batch.first] = a;
  }
}

// Modes 5-8: two streams, each frame's pair.
void CAEAFE::BracketPairs(BracketBatch& batch) {
  EITUpdateParams& a = currentParams;
  EITUpdateParams& b = batch.b;
  // Without a swap stream A reads list 2 and stream B list 1. Mode 7 reads these values too but
  // does not use them.
  uint32_t const la = batch.swap ? L::kList1 : L::kList2, lb = batch.swap ? L::kList2 : L::kList1;
  auto bigBoard = [&] { return boardId == 194 || boardId == 195 || boardId == 196; };
  // Mode 7 has one exposure pair for the whole request, so it is computed before the loop, which
  // then changes just the positions.
  if (batch.mode == 7) {
    BracketTable(batch.eit, LongLong(batch.sensorMode), &a, false, batch.frameLines);
    BracketTable(AESaturate<uint64_t>(batch.re), batch.sensorMode == 1 ? 1 : 3, &b, false, batch.frameLines);
    uint32_t const size = std::min(std::max(a.vFrameSize, b.vFrameSize), maxVirtFrmHeight);
    a.vFrameSize = b.vFrameSize = size;
    a.flags = b.flags = kFlagsTiming;
    BracketFinish(&a, batch.e, batch.first, batch.count, true);
    BracketFinish(&b, batch.re, batch.first, batch.count, true);
    // Stream B's ratio is taken against its own reference, but its EV against stream A's. With r =
    // 4 and both targets met, B has ratio 256 and EV 512.
    b.bracketEV = EvOf(static_cast<double>(b.currentEIT), batch.e);
  }
  for (unsigned i = batch.first; i < batch.last; ++i) {
    int16_t const va = AEAt<int16_t>(batch.req, la, i), vb = AEAt<int16_t>(batch.req, lb, i);
    if (batch.mode == 5 || batch.mode == 6) {
      BracketSelect(BracketEIT(va, batch.eit), &a, batch.frameLines);
      // The EV is applied and limited on the base EIT first and the stream ratio r multiplied in
      // afterwards, so r can carry stream B beyond those limits.
      BracketSelect(AESaturate<uint64_t>(static_cast<double>(batch.r) * static_cast<double>(BracketEIT(vb, batch.eit))),
                    &b, batch.frameLines);
    } else if (batch.mode == 8) {
      // Mode 8 picks a record by kind: 0 takes the long type, 2 and the others the short type,
      // each crossed over for stream B. Kind 2 also switches to the target-based EIT, with the
      // extra factor for stream A only.
      auto pick = [&](EITUpdateParams* p, int16_t k, bool streamA, double ref) {
        bool const target = k == 2;
        unsigned type = target ? (streamA ? ShortType(batch.sensorMode) : (batch.sensorMode == 1 ? 0 : 2))
                               : k == 0 ? (streamA ? LongLong(batch.sensorMode) : (batch.sensorMode == 1 ? 1 : 3))
                                        : (streamA ? ShortType(batch.sensorMode) : (batch.sensorMode == 1 ? 0 : 2));
        uint64_t x = target ? TargetBasedEIT(batch.eit, streamA) : batch.eit;
        if (!streamA) x = AESaturate<uint64_t>(static_cast<double>(batch.r) * static_cast<double>(x));
        bracketGainCap = batch.sensorMode == 0 && target && bigBoard() ? 30720 : 0;
        BracketTable(x, type, p, target, batch.frameLines);
        bracketGainCap = 0;
        if (target) p->secondCount = 0, p->secondRampDown = 0;
        p->flags = kFlagsTiming;
        BracketFinish(p, ref, i, batch.count, true);
        // Replaces the EV that BracketFinish took against the stream's own reference, so that both
        // streams' EVs are on the scale of the base EIT.
        p->bracketEV = EvOf(static_cast<double>(p->currentEIT), batch.e);
        p->bracketTag = LowByte(k);
      };
      pick(&a, va, true, batch.e);
      pick(&b, vb, false, batch.re);
    }
    if (batch.mode != 7) {
      // Both frames of a pair get the longer of the two lengths, so neither is cut below what its
      // own parameters asked for.
      uint32_t const size = std::min(std::max(a.vFrameSize, b.vFrameSize), kMaxFrameSize);
      a.vFrameSize = b.vFrameSize = size;
      if (batch.mode != 8) {
        BracketFinish(&a, batch.e, i, batch.count, true);
        BracketFinish(&b, batch.re, i, batch.count, true);
        // In modes 5 and 6 the EV reported is the one requested, even where limits made the real
        // exposure differ; the ratio still shows the real one.
        a.bracketEV = va, b.bracketEV = vb;
      }
    } else {
      for (EITUpdateParams* p : {&a, &b})
        p->bracketIndex = static_cast<uint8_t>(i), p->bracketFirst = i == 0, p->bracketLast = i + 1 == batch.count;
    }
    batch.listA[i - batch.first] = a;
    batch.listB[i - batch.first] = b;
  }
}

// The other modes below 10 (4 aside): one EV per frame.
void CAEAFE::BracketEVList(BracketBatch& batch) {
  EITUpdateParams& a = currentParams;
  for (unsigned i = batch.first; i < batch.last; ++i) {
    int16_t const v = AEAt<int16_t>(batch.req, L::kList1, i);
    // The EV becomes a sensor EIT through BracketEIT, which limits it, and then exposure and gains
    // through BracketSelect.
    BracketSelect(BracketEIT(v, batch.eit), &a, batch.frameLines);
    BracketLastTriple(a);
    BracketFinish(&a, batch.e, i, batch.count, false);
    a.bracketTag = LowByte(v);
    // The requested EV replaces the measured one. The tag above keeps just its low byte: -128 is
    // 0xFF80, so the tag is 128.
    a.bracketEV = v;
    batch.listA[i - batch.first] = a;
  }
}

// Puts the colour frames in list A and one infrared frame for each in list B. A mode other than 5
// to 7 is reported and yields 0 brackets, but the output is still completed and 0 returned.
unsigned int CAEAFE::GetMetaDataRGBIRBracketing(uint64_t eit, uint8_t first, uint8_t last,
                                                sAEBracketingParams const* req, sAEMetaDataExt* out,
                                                sAEMetaDataIRExt* ir, sCIspMetaDataSharedAE* host,
                                                sAEFrameMeta const* meta) {
  if (!req || !out || !BracketBatchTake(first, last, AEAt<uint8_t>(req, L::kCount), meta)) return kAEFail;
  unsigned const count = AEAt<uint8_t>(req, L::kCount);
  uint32_t const mode = AEAt<uint32_t>(req, L::kMode);
  uint32_t const frameLines = meta ? meta->frameLines : 0;
  uint8_t const sensorMode = meta ? meta->sensorMode : 3;
  currentParams.bracketTag = 0;
  // Infrared frames start from this copy, taken before the colour frames change the current
  // parameters; fields InfraredFrame does not set therefore do not depend on the colour exposure.
  EITUpdateParams const kept = currentParams;
  EITUpdateParams& a = currentParams;
  a.bracketMode = static_cast<uint8_t>(mode);
  auto* listA = out->lists.bracketList;
  auto* listB = out->lists.bracketListB;
  double const e = static_cast<double>(eit);
  bool const known = mode >= 5 && mode <= 7;
  if (!known) {
    AE_ERR("%s: Wrong type of bracketing mode (%d) go to RGB+IR", Name(), static_cast<int>(mode));
  } else if (!ir) {
    AE_ERR("%s: infrared fields need an infrared output: not written\n", Name());
  }
  if (mode == 7) {
    BracketTable(eit, sensorMode == 1 ? 3 : 1, &a, false, frameLines);
    a.vFrameSize = std::min(a.vFrameSize, kMaxFrameSize);
    a.flags = kFlagsTiming;
    BracketFinish(&a, e, first, count, true);
  }
  for (unsigned i = first; known && i < last; ++i) {
    unsigned const j = i - first;
    if (mode != 7) {
      int16_t const v = AEAt<int16_t>(req, L::kList1, i);
      BracketSelect(BracketEIT(v, eit), &a, frameLines);
      a.vFrameSize = std::min(a.vFrameSize, kMaxFrameSize);
      BracketFinish(&a, e, i, count, true);
      a.bracketEV = v;
    } else {
      a.bracketIndex = static_cast<uint8_t>(i), a.bracketFirst = i == 0, a.bracketLast = i + 1 == count;
    }
    // Cleared before the copy, so the colour frame is sent without a second exposure even if the
    // look-up turned one on.
    a.frameTag = 0, a.secondCount = 0, a.secondRampDown = 0;
    listA[j] = a;
    EITUpdateParams f = kept;
    InfraredFrame(&f, 348);
    f.bracketMode = static_cast<uint8_t>(mode);
    f.bracketIndex = static_cast<uint8_t>(i), f.bracketFirst = i == 0, f.bracketLast = i + 1 == count;
    f.frameTag = 0;
    listB[j] = f;
    // The output position counts from the start of the batch, while the request is indexed by the
    // frame's place in the whole capture.
    if (ir) ir->SetPosition(j, AEAt<uint32_t>(req, L::kIrValues, i), 0, 0, 0xFFFFFFFFu);
  }
  // Covers the calls in which the loop did not run, such as an empty batch or an unknown mode.
  a.secondCount = 0, a.secondRampDown = 0;
  unsigned const n = last - first;
  BracketTail(out, known ? n : 0, false);
  out->bracketingMode = static_cast<uint8_t>(mode);
  out->bracketRequestFlag = AEAt<uint8_t>(req, L::kRequestFlag);
  out->irMarker = 0xFFFFFFFFu;
  if (ir) ir->SetWord(sAEMetaDataIRExt::kExposure, kInfraredExposure);
  MetaDataFill(meta, &out->base, host, true);
  return 0;
}

// Gives the sensor EIT of a unified frame. Kinds 1 and 3 are further multiplied by a gain read
// from table 10, 11 or 12 according to sensor mode; an empty table leaves the EIT as it is. Kind 3
// starts from the target-based EIT and ignores ev.
uint64_t CAEAFE::UBTargetEIT(uint8_t sensorMode, int16_t ev, uint8_t kind, uint64_t eit) {
  uint64_t t = kind == 3 ? TargetBasedEIT(eit, true)
                         : AESaturate<uint64_t>(std::exp2(static_cast<double>(ev) / 256.0) * static_cast<double>(eit));
  if (kind == 1 || kind == 3) {
    sCAEExpGainTable const& tb = expGainTables[sensorMode == 0 ? 10 : sensorMode == 1 ? 11 : 12];
    if (tb.count) {
      auto const* n = tb.entries;
      unsigned const c = tb.count;
      double g;
      // Outside the table's range the gain of the nearest end entry holds; nothing is
      // extrapolated.
      if (t <= n[0].ticks) {
        g = n[0].gain / 256.0;
      } else if (t >= n[c - 1].ticks) {
        g = n[c - 1].gain / 256.0;
      } else {
        unsigned i = 1;
        while (i < c && n[i].ticks < t) ++i;
        double const lo = static_cast<double>(n[i - 1].ticks), hi = static_cast<double>(n[i].ticks);
        // Interpolation on logarithmic axes. Between entries (1000, gain 256) and (100000, gain
        // 1024), t = 10000 gives x = 0.5 and a gain of 2, so the EIT becomes 20000. Equal or zero
        // ticks give x = 1, the upper entry's gain.
        double const x = hi > lo && lo > 0 ? std::log10(static_cast<double>(t) / lo) / std::log10(hi / lo) : 1.0;
        // A gain of 0 is read as 1 because its logarithm does not exist.
        double const gi = std::max(n[i].gain, 1u) / 256.0, gp = std::max(n[i - 1].gain, 1u) / 256.0;
        g = std::pow(10.0, x * std::log10(gi) + (1 - x) * std::log10(gp));
      }
      t = AESaturate<uint64_t>(static_cast<double>(t) * g);
    }
  }
  uint64_t const top = maxEIT * maxEITScale >> 8;
  // The lower limit is applied first, so the upper one wins should the two ever cross.
  t = std::min(top, std::max<uint64_t>(minEIT, t));
  return evMinusRatio ? (t * 256) / evMinusRatio : 0;
}

// Scales a record by r, through the gain as long as it stays at 1.0 (256) or more, and otherwise
// through the exposure. The EIT is refreshed, but bracketRatio and bracketEV stay those of the
// record it was copied from.
void CAEAFE::ConvertByRatio(EITUpdateParams* p, float r) {
  auto convert = [&](uint32_t& exposure, uint16_t& gain) {
    int32_t const g = AESaturate<int32_t>(static_cast<double>(r) * gain);
    if (g >= 256) {
      gain = static_cast<uint16_t>(std::min<int32_t>(g, 0xFFFF));
      return;
    }
    // With gain 512, exposure 40000 and r = 0.25 the gain would be 128, so the exposure becomes
    // 20000 at unit gain. If WholePeriods then returns 16000, the gain rises to 320 to make up the
    // difference.
    uint32_t const e = AESaturate<uint32_t>(static_cast<double>(r) * exposure * gain / 256.0);
    // An exposure shorter than one flicker period cannot hold a whole one and is used as computed.
    if (!flickerPeriod || e < flickerPeriod) {
      exposure = e, gain = 256;
      return;
    }
    if (flickerFreq && (flickerFreq >> 16) < 40)
      AE_ERR("%s: flickerFreq %f < 40", Name(), static_cast<double>(flickerFreq) / 65536.0);
    uint64_t const whole = WholePeriods(e, false);
    exposure = static_cast<uint32_t>(whole ? whole : e);
    gain = static_cast<uint16_t>(std::min<uint64_t>((uint64_t{e} * 256) / exposure, 0xFFFF));
  };
  convert(p->exposure, p->analogGain);
  // The second exposure is converted on its own, with its own choice between gain and time, so its
  // proportion to the main one can shift slightly.
  if (p->secondCount || p->secondRampDown) convert(p->secondExposure, p->secondAnalogGain);
  p->currentEIT = ComputeEIT(p, evMinusRatio);
}

unsigned int CAEAFE::GetMetaDataUnifiedBracketing(uint64_t eit, uint8_t first, uint8_t last,
                                                  sAEUnifiedBracketingParams const* req, sAEMetaDataExt* out,
                                                  sAEMetaDataIRExt* ir, sCIspMetaDataSharedAE* host,
                                                  sAEFrameMeta const* meta, float r) {
  if (!req || !out || !BracketBatchTake(first, last, req->frameCount, meta)) return kAEFail;
  unsigned const count = req->frameCount;
  uint32_t const mode = req->mode;
  bool const sifr = meta && meta->sifrMode;
  // With the second exposure mode on, the configured frame height is the line count passed on, not
  // the one of the frame.
  uint32_t const frameLines = sifr ? virtFrmHeight : (meta ? meta->frameLines : 0);
  uint8_t const m = meta ? meta->sensorMode : 3;
  bool const swapped = meta && meta->secondFlag;
  EITUpdateParams& a = currentParams;
  a.bracketMode = static_cast<uint8_t>(mode), a.bracketTag = 0;
  a.focusPosition = 0, a.focusMove = 0, a.extendFrame = 0, a.frameWords[0] = a.frameWords[1] = 0;
  // Read before the loop, which overwrites the current parameters; each frame of the batch is then
  // given the same previous state.
  int const prev = static_cast<int>(pendingValid ? pendingParams.secondCount : currentParams.secondCount);
  bool const irStream = req->irStream != 0;
  bool const wideBoard = (boardId >= 80 && boardId <= 83) || (boardId >= 167 && boardId <= 170);
  auto typeOf = [&](uint8_t k, uint8_t mm) -> unsigned {
    if (k == 0) return 4;
    if (mm == 0) return wideBoard ? 8 : 6;
    return mm == 1 ? 7 : 8;
  };
  // An own ratio comes from the frame's second EV, with positive values cut to 0: -512 gives 0.25
  // and +256 gives 1. Otherwise the engine's ratio applies.
  auto secondRatio = [&](uint8_t own, int16_t ev) {
    return own ? std::exp2(static_cast<float>(std::min<int16_t>(ev, 0)) / 256.0f) : sifrRatio;
  };
  auto* listA = out->lists.bracketList;
  auto* listB = out->lists.bracketListB;
  double const e = static_cast<double>(eit), re = static_cast<double>(r) * e;
  bool const known = mode == 15 || mode == 16;
  // Chooses which stream is computed from the tables. With two unswapped colour streams it is B,
  // and A is derived from it; in the other cases A is computed and B is derived or infrared.
  bool const bFirst = mode == 16 && !swapped && !irStream;
  if (!known) AE_ERR("%s: Wrong type of bracketing mode (%d) go to RGB+IR", Name(), static_cast<int>(mode));
  else if (irStream && !ir) AE_ERR("%s: infrared fields need an infrared output: not written\n", Name());
  bool irWritten = false;
  for (unsigned i = first; known && i < last; ++i) {
    unsigned const j = i - first;
    if (!bFirst) {
      uint64_t const t = UBTargetEIT(m, req->evA[i], req->kindA[i], eit);
      SetParamsToMeetTargetEIT(t, static_cast<eCAETableType>(typeOf(req->kindA[i], m)), &a, true, true, frameLines,
                               0, secondRatio(req->ownRatioA[i], req->secondEvA[i]), prev);
      BracketFinish(&a, e, i, count, true);
      a.frameTag = req->tagA[i];
      listA[j] = a;
      if (irStream) {
        // The engine's record becomes the infrared frame between the colour
        // frames: the output's own fields are those of the last frame made.
        InfraredFrame(&a, 1);
        a.frameTag = req->tagA[i];
        listB[j] = a;
        if (ir) ir->SetPosition(j, req->irValue[i], 0, 0, 0xFFFFFFFFu);
        irWritten = true;
      } else if (mode == 16) {
        EITUpdateParams c = a;
        ConvertByRatio(&c, r);
        c.frameTag = req->tagB[i];
        listB[j] = c;
      }
    } else {
      // Stream B belongs to the other sensor: mode 1 becomes 0 and any other mode becomes 1. The
      // table type below follows the same crossing.
      uint8_t const mb = m != 1 ? 1 : 0;
      uint64_t const t = UBTargetEIT(mb, req->evB[i], req->kindB[i], AESaturate<uint64_t>(re));
      unsigned const type = req->kindB[i] == 0 ? 4 : m != 1 ? 7 : (wideBoard ? 8 : 6);
      SetParamsToMeetTargetEIT(t, static_cast<eCAETableType>(type), &a, true, true, frameLines, 0,
                               secondRatio(req->ownRatioB[i], req->secondEvB[i]), prev);
      BracketFinish(&a, re, i, count, true);
      a.frameTag = req->tagB[i];
      listB[j] = a;
      EITUpdateParams c = a;
      ConvertByRatio(&c, r);
      c.frameTag = req->tagA[i];
      listA[j] = c;
    }
    if (sifr) {
      // With the second exposure mode on, frames of kind 1 and 3 use the main gain for the second
      // exposure too, replacing what the table or the conversion gave.
      if (req->kindA[i] == 1 || req->kindA[i] == 3) listA[j].secondAnalogGain = listA[j].analogGain;
      if (mode == 16 && !irStream && (req->kindB[i] == 1 || req->kindB[i] == 3))
        listB[j].secondAnalogGain = listB[j].analogGain;
    }
    if (mode == 16) {
      // This also lifts an infrared frame from its placeholder of 1 line to the length of its
      // colour frame.
      uint32_t const size = std::min(std::max(listA[j].vFrameSize, listB[j].vFrameSize), kMaxFrameSize);
      listA[j].vFrameSize = listB[j].vFrameSize = size;
    }
  }
  unsigned const n = last - first;
  BracketTail(out, known ? n : 0, false);
  out->bracketingMode = static_cast<uint8_t>(mode);
  out->bracketRequestFlag = req->requestFlag;
  out->irMarker = 0xFFFFFFFFu;
  // Writes 0 when no infrared frame was made, so the word does not keep an earlier request's
  // exposure.
  if (ir) ir->SetWord(sAEMetaDataIRExt::kExposure, irWritten ? kInfraredExposure : 0);
  MetaDataFill(meta, &out->base, host, true);
  return 0;
}

// Fills one channel's block per call. The caller goes through the entries of the request with the
// same entryCount and then calls MultiChBracketingSetFrameTime, since frame lengths are still per
// channel here. The shared output fields are rewritten by each call.
unsigned int CAEAFE::GetMetaDataMultiChUnifiedBracketing(unsigned entryCount, unsigned entry, uint64_t eit,
                                                         unsigned frameCount,
                                                         sCIspCmdChChannelBracketingParams const* req,
                                                         sAEMetaDataExt* out, sAEMetaDataIRExt* ir,
                                                         sCIspMetaDataSharedAE* host, sAEFrameMeta const* meta,
                                                         bool flag, uint32_t clock) {
  if (!req || !out) return kAEFail;
  if (entryCount == 0 || entryCount > sAEMultiChannelBrackets::kBlocks || entry >= entryCount ||
      frameCount > kBracketEntries) {
    AE_ERR("%s: multi-channel bracketing entry %u of %u, %u frames refused\n", Name(), entry, entryCount, frameCount);
    return kAEFail;
  }
  FrameTake(meta);
  bool const sifr = meta && meta->sifrMode;
  uint32_t const frameLines = sifr ? virtFrmHeight : (meta ? meta->frameLines : 0);
  EITUpdateParams& a = currentParams;
  a.bracketMode = 17, a.bracketTag = 0;
  a.focusPosition = 0, a.focusMove = 0;
  int const prev = static_cast<int>(pendingParams.secondCount);
  uint32_t const channel = req->channel;
  bool const infrared = channel == sCIspCmdChChannelBracketingParams::kIrChannel;
  bool const wideBoard = (boardId >= 80 && boardId <= 83) || (boardId >= 167 && boardId <= 170);
  sAEChannelBrackets& block = out->multi.blocks[entry];
  uint32_t const w = virtFrmWidth ? virtFrmWidth : 1;
  if (infrared && !ir) AE_ERR("%s: infrared fields need an infrared output: not written\n", Name());
  bool irWritten = false;
  for (unsigned j = 0; j < frameCount; ++j) {
    auto const& f = req->frames[j];
    if (infrared) {
      InfraredFrame(&a, 1);
      a.extendFrame = 0, a.frameWords[0] = a.frameWords[1] = 0;
      // For the infrared channel the EV field carries the frame's infrared value. It is
      // sign-extended, so -1 arrives as 0xFFFFFFFF.
      if (ir) ir->SetPosition(j, static_cast<uint32_t>(static_cast<int32_t>(f.ev)), 0, 0, 0xFFFFFFFFu);
      irWritten = true;
    } else {
      // The channel number serves as the sensor mode. Limiting it to 255 before the cast keeps
      // 256, for instance, from turning into channel 0.
      uint8_t const mm = static_cast<uint8_t>(std::min<uint32_t>(channel, 0xFF));
      uint64_t const t = UBTargetEIT(mm, f.ev, f.kind, eit);
      float const ratio = f.ownRatio ? std::exp2(static_cast<float>(std::min<int16_t>(f.secondEv, 0)) / 256.0f)
                                     : sifrRatio;
      if (f.kind == 2) {
        double time = f.exposureUs, gain = f.gain;
        if (f.alignFlicker && flickerFreq) {
          // Half a mains period in microseconds, from a 16.16 frequency: 50 Hz is 3276800 and
          // gives 10000.
          double const period = 3.2768e10 / flickerFreq;
          // Rounds to the nearest whole period and moves the difference into the gain: 24000 us at
          // gain 1.5 become 20000 us at 1.8.
          double tt = period * static_cast<double>(static_cast<uint64_t>(time / period + 0.5));
          double g = tt > 0 ? gain * time / tt : gain;
          // Rounding up can push the gain below 1.0, in which case one period is given back: 26000
          // us at 1.0 first give 30000 us at 0.87, then 20000 us at 1.3. A time of a single period
          // is not shortened.
          if (g < 1.0 && tt > period) tt -= period, g = gain * time / tt;
          // A time under half a period rounds to 0 periods and is then kept unaligned.
          if (tt > 0) time = tt, gain = g;
        }
        a.exposure = AESaturate<uint32_t>(time * clock / 1e6 + 0.5);
        // The gain saturates at the int16_t maximum, 32767, which is just under 128 times in 8.8.
        a.analogGain = static_cast<uint16_t>(AESaturate<int16_t>(gain * 256 + 0.5));
        a.digitalGain = 256;
        // The SIFR rule of the table way at the bracket's EIT: its blend and
        // whether the second exposure is on.
        a.sifrBlend = sifr ? SifrBlend(t) : 0.0f;
        bool const second = sifr && SifrSecondOn(t);
        // The second exposure ramps down only if the pending settings had it on and this frame
        // does not.
        bool const rampDown = !second && pendingValid && pendingParams.secondCount >= 1;
        a.secondCount = second ? 1 : 0, a.secondRampDown = rampDown;
        if (second || rampDown) SetSifrParam(&a, 0.25f);
        else a.secondExposure = 0, a.secondAnalogGain = a.secondDigitalGain = 0;
        ComputeFrameSize(&a, frameLines, true);
        a.flags = kFlagsTiming;
      } else {
        unsigned const type = f.kind == 0 ? 4 : mm == 0 ? (wideBoard ? 8 : 6) : mm == 1 ? 7 : 8;
        SetParamsToMeetTargetEIT(t, static_cast<eCAETableType>(type), &a, true, true, frameLines, 0, ratio, prev);
      }
      BracketFinish(&a, static_cast<double>(eit), j, frameCount, true);
      a.frameTag = f.frameTag, a.extendFrame = f.extendFrame;
      a.frameWords[0] = f.words[0], a.frameWords[1] = f.words[1];
      // Adds 15 ms, rounded up to whole lines: at 24 MHz that is 360000 ticks, or 328 lines of
      // width 1100. Only the frame length grows, not the exposure.
      if (a.extendFrame == 1) a.vFrameSize += static_cast<uint32_t>(((uint64_t{sensorClockHz} * 15000) / 1000000 + w - 1) / w);
    }
    // Infrared frames do not go through BracketFinish, so their position and end marks are set
    // here.
    a.bracketIndex = static_cast<uint8_t>(j), a.bracketFirst = j == 0, a.bracketLast = j + 1 == frameCount;
    block.list[j] = a;
    if (sifr && (f.kind == 1 || f.kind == 2 || f.kind == 3))
      block.list[j].secondAnalogGain = std::min(block.list[j].secondAnalogGain, block.list[j].analogGain);
  }
  // Does for this channel's block what BracketTail does for the two ordinary lists.
  for (unsigned j = 0; j + 1 < frameCount; ++j) block.list[j].nextBracketRatio = block.list[j + 1].bracketRatio;
  out->bracketOutput = 1, out->cleared16 = 0;
  out->bracketCount = static_cast<uint8_t>(frameCount);
  out->focusMoveCount = 0;
  out->bracketingMode = 17;
  block.channel = channel;
  out->bracketRequestFlag = flag;
  if (ir && irWritten) ir->SetWord(sAEMetaDataIRExt::kExposure, kInfraredExposure);
  out->irMarker = 0xFFFFFFFFu;
  out->multi.channelCount = entryCount;
  MetaDataFill(meta, &out->base, host, true);
  return 0;
}

// Gives frame j of each channel the longest length found among the channels. It must run after the
// blocks of all entries are filled, because an unfilled block would bring in an old length.
// Infrared frames, written with 1 line, get their real length here.
void CAEAFE::MultiChBracketingSetFrameTime(sAEMetaDataExt* out) {
  if (!out || out->bracketingMode != 17 || out->bracketCount == 0 || out->multi.channelCount < 1) return;
  // Both counts come from the output record and are limited to the arrays they index.
  unsigned const blocks = std::min<unsigned>(out->multi.channelCount, sAEMultiChannelBrackets::kBlocks);
  unsigned const n = std::min<unsigned>(out->bracketCount, kBracketEntries);
  for (unsigned j = 0; j < n; ++j) {
    uint32_t longest = 0;
    for (unsigned b = 0; b < blocks; ++b) longest = std::max(longest, out->multi.blocks[b].list[j].vFrameSize);
    for (unsigned b = 0; b < blocks; ++b) out->multi.blocks[b].list[j].vFrameSize = longest;
  }
}

// Limits exposure time (ms) and gain (cap) for a bracketed capture; 0 leaves that limit alone.
// RestoreBracketingConstraints puts the old limits back.
void CAEAFE::SetBracketingConstraints(uint32_t ms, int16_t cap) {
  StoreAEParams(&flashOffParams);
  // Saved on each call, also when ms and cap are 0, because the restore writes it back without a
  // condition.
  savedExposureScale = evMinusRatio;
  if (ms) {
    uint64_t const t = uint64_t{sensorClockHz} * ms / 1000;
    // With a 24 MHz clock, ms 100, minEIT 1000 and a frame of 1000 x 1000 that may grow to 2000
    // lines, t is 2400000, the one-frame limit 1001000 and the long-frame limit 2002000.
    uint64_t const e1 = std::min<uint64_t>(t, minEIT + uint64_t{virtFrmHeight} * virtFrmWidth);
    uint64_t const e2 = virtFrmHeight ? std::min<uint64_t>(t, e1 * maxVirtFrmHeight / virtFrmHeight) : e1;
    // Saved only the first time, so a second call before the restore does not record the already
    // reduced limits as the originals.
    if (!exposureLimitsSaved) savedMaxEITOfOneFrame = maxEITOfOneFrame, savedMaxEITLongFrame = maxEITLongFrame;
    maxEITOfOneFrame = e1, maxEITLongFrame = e2;
    exposureLimitsSaved = 1;
  }
  if (cap) {
    if (!gainLimitsSaved) savedMaxAGC = maxAGC, savedMaxHighAGC = maxHighAGC;
    // The cap is read as an unsigned 16-bit number, so gains from 32768 up, negative as int16_t,
    // keep their value.
    maxAGC = maxHighAGC = static_cast<uint32_t>(static_cast<uint16_t>(cap));
    gainLimitsSaved = 1;
  }
  // The mode ranges are set up again once the new limits are in place.
  if (cap || ms) InitExposureModeRanges(&eitModeRanges);
}

// Expects an earlier SetBracketingConstraints, since the exposure scale is written back even when
// no limit was saved. The limits are restored before the mode ranges are rebuilt from them.
void CAEAFE::RestoreBracketingConstraints() {
  if (exposureLimitsSaved) maxEITOfOneFrame = savedMaxEITOfOneFrame, maxEITLongFrame = savedMaxEITLongFrame;
  if (gainLimitsSaved) maxAGC = savedMaxAGC, maxHighAGC = savedMaxHighAGC;
  if (exposureLimitsSaved || gainLimitsSaved) {
    InitExposureModeRanges(&eitModeRanges);
    exposureLimitsSaved = gainLimitsSaved = 0;
  }
  paramsChanged = 1;
  evMinusRatio = savedExposureScale;
}

// Lengthens each frame after which the lens must move, so the move fits before the next exposure,
// and marks the frames with a new position. It works on lists already filled by the same batch; k
// indexes the request and j the lists.
unsigned int CAEAFE::AdjustBracketingVsizeForFocus(uint8_t first, uint8_t last, sAEBracketingParams const* req,
                                                   sAEMetaDataExt* out, sAEFrameMeta const* meta) {
  if (!req || !out) return kAEFail;
  if (first > last || last > kBracketEntries) {
    AE_ERR("%s: focus batch %u..%u refused\n", Name(), first, last);
    return kAEFail;
  }
  out->focusMoveCount = 0;
  bool const swap = meta && meta->secondFlag;
  uint32_t const la = swap ? L::kFocusB : L::kFocusA, lb = swap ? L::kFocusA : L::kFocusB;
  uint64_t const w = virtFrmWidth ? virtFrmWidth : 1;
  // Ticks to lines, rounded up: 16 ms at 24 MHz are 384000 ticks, or 384 lines of width 1000.
  auto lead = [&](uint64_t x) { return static_cast<uint32_t>((w - 1 + x) / w); };
  uint32_t const m16 = lead(uint64_t{sensorClockHz} * 16000 / 1000000);
  EITUpdateParams* lists[2] = {out->lists.bracketList, out->lists.bracketListB};
  uint32_t const offsets[2] = {la, lb};
  bool movedPrev = false;
  for (unsigned k = first; k < last; ++k) {
    unsigned const j = k - first;
    bool moved = false;
    for (unsigned s = 0; s < 2; ++s) {
      EITUpdateParams& entry = lists[s][j];
      int16_t const here = AEAt<int16_t>(req, offsets[s], k);
      // The frame before is looked up in the request, so it is found even when it belonged to an
      // earlier batch. Frame 0 is compared with position 0.
      int16_t const before = k ? AEAt<int16_t>(req, offsets[s], k - 1) : int16_t{0};
      entry.focusPosition = static_cast<uint16_t>(here);
      entry.flags = static_cast<uint16_t>(here != before ? entry.flags | 0x100 : entry.flags & ~0x100);
      uint32_t const old = entry.vFrameSize;
      if (k + 1 < last) {
        // The added time is 16 ms plus the next frame's exposure: with 384 lines and a next
        // exposure of 48000 ticks at width 1000, 432 lines.
        if (here != AEAt<int16_t>(req, offsets[s], k + 1)) entry.vFrameSize += m16 + lead(lists[s][j + 1].exposure);
      } else if (here != 0) {
        // The batch's last frame has no following record, so any position other than 0 lengthens
        // it, using the exposure of the frame in meta, or none without meta.
        entry.vFrameSize += m16 + lead(meta ? meta->exposure : 0);
      }
      moved = moved || entry.vFrameSize != old;
    }
    // If one stream's lens moves, both streams' frames are lengthened alike.
    uint32_t const size = std::max(lists[0][j].vFrameSize, lists[1][j].vFrameSize);
    lists[0][j].vFrameSize = lists[1][j].vFrameSize = size;
    if (j >= 1) {
      // Bracket j is marked when the frame before it was lengthened and the
      // lens really goes elsewhere for it.
      bool const mark = movedPrev && lists[0][j - 1].focusPosition != lists[0][j].focusPosition;
      lists[0][j].focusMove = lists[1][j].focusMove = mark;
      if (mark) ++out->focusMoveCount;
    }
    movedPrev = moved;
  }
  // The first record has no predecessor in the lists, so it counts as a move whenever either
  // stream asks for a position other than 0.
  if (last > first && (lists[0][0].focusPosition || lists[1][0].focusPosition)) {
    lists[0][0].focusMove = lists[1][0].focusMove = 1;
    ++out->focusMoveCount;
  }
  return 0;
}
