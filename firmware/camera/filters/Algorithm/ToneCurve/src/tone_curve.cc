/*
 * Turns each histogram message into a tone curve on output 0 and an HDR search result on output 1.
 * BufferProcessor takes an output buffer from the pool, feeds the histogram to the driver, lets
 * CurveUpdate decide whether a new curve is wanted, and posts the curve only when publication is
 * not suspended. mCurveSequence ties frames to curves, so a frame with another number builds none.
 * The public setters pack their arguments into byte blocks that come back through CommandFind and
 * Handle to Command, where the same offsets are unpacked.
 */
#include "camera/tone_curve.h"

#include <algorithm>
#include <cstring>

#include "camera/analysis_frame_meta.h"
#include "camera/frame_meta.h"
#include "camera/host_meta_sections.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace {
constexpr uint32_t kHostHistogramAt = 8;  // the histogram inside the host's record
// From this version on, the host's section supplies the parameters for curve modes 5 and 6; below
// it the built-in values are used.
constexpr uint16_t kHostRecordVersion = 26;
}  // namespace

// The view is cleared before the record is checked, so out must not be null, while record may be.
bool ToneCurveFrameMetaRead(sMetaData const* record, sToneCurveFrameMeta* out) {
  *out = sToneCurveFrameMeta{};
  if (!record) return false;
  sICFrameMeta const& c = record->capture;
  sToneCurveFrameFields const& t = MetaDataAnalysis(record)->toneCurve;
  sToneCurveFrameMeta& m = *out;
  m.frame = c.frameNumber;
  m.hdrOn = c.hdr ? 1 : 0;
  // Saturated to 16 bits, so 70000 becomes 65535. HDR off, or a ratio of 0, gives 256, which is
  // 1.0 in Q8.
  m.hdrRatio = c.hdr && c.hdrRatio ? static_cast<uint16_t>(c.hdrRatio > 0xFFFF ? 0xFFFF : c.hdrRatio) : 256;
  m.exposureBias = c.ae.applied.exposureBias;
  m.luxLevel = c.awb.meta.lux[0];
  m.kindWord = t.kindWord;
  m.sequenceState = t.sequenceState;
  m.hold = t.hold;
  m.curveMode = t.curveMode;
  m.updateRequest = t.updateRequest, m.updateRequestAlt = t.updateRequestAlt;
  m.statsWidth = t.statsWidth, m.statsHeight = t.statsHeight;
  m.flagA = t.flagA, m.fieldB = t.fieldB, m.flagC = t.flagC, m.fieldD = t.fieldD;
  return true;
}

CToneCurve::CToneCurve(char const* name, CObject* parent, int priority)
    : CAFilterBase(name, parent, priority, 1, 2, 1) {
  char n[kNameSize];
  mpDrv = new CToneCurveDrv(NameAppend(n, "Dev"), this);
  mpHdrRatio = new CAEHdrExposureRatio(NameAppend(n, "HDRRatioDrv"), this);
  bUpdateSuspended = true;
  // The header is set once here; BufferProcessor afterwards changes only the extra data, the count
  // and the buffer pointer.
  outMsg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof(sCurveExtra));
  // Both helpers must exist before the task is spawned, because Started and Command use them
  // without a null check.
  spawned = mpDrv && mpHdrRatio && Spawn(kStack, 0, nullptr, false) == 0;
  if (spawned) Reset(true);
  TraceEvent(kTraceToneCurveCreated);
}

CToneCurve::~CToneCurve() {
  delete mpHdrRatio;
  delete mpDrv;
}

int CToneCurve::DbgLevelSet(int level) {
  if (mpDrv) mpDrv->DbgLevelSet(level);
  return CAFilterBase::DbgLevelSet(level);
}

int CToneCurve::Info() const {
  int n = CAFilterBase::Info();
  n += Outputter()("  driver = %p [%s]\n", static_cast<void*>(mpDrv), mpDrv ? mpDrv->Name() : "");
  return n;
}

// --- wrappers ----------------------------------------------------------------------------

unsigned int CToneCurve::CurveParamSet(short black, short whiteWeight, short linearityWhite, short maxAdjustment,
                                       short linearityBlack) {
  // Byte 0 is the flag and bytes 2-11 hold the five values in eToneCurveParam order, as Command
  // reads them.
  uint8_t a[12] = {1};
  int16_t const p[5] = {black, whiteWeight, linearityWhite, maxAdjustment, linearityBlack};
  std::memcpy(a + 2, p, sizeof p);
  return CmdPostAF(kToneCurveCmdCurveParamSet, a, sizeof a, -1);
}

unsigned int CToneCurve::CurveParamGet(short* black, short* whiteWeight, short* linearityWhite, short* maxAdjustment,
                                       short* linearityBlack) {
  uint8_t a[12] = {1};
  // The same block carries the request and receives the answer. On failure the caller's variables
  // keep their values, and a null pointer skips that value.
  unsigned int const r = CmdPostAF(kToneCurveCmdCurveParamGet, a, sizeof a, -1, a, sizeof a);
  if (r != 0) return r;
  int16_t p[5];
  std::memcpy(p, a + 2, sizeof p);
  short* const out[5] = {black, whiteWeight, linearityWhite, maxAdjustment, linearityBlack};
  for (int i = 0; i < 5; ++i)
    if (out[i]) *out[i] = p[i];
  return 0;
}

unsigned int CToneCurve::LuxAdaptationTableSet(eToneCurveParam param, sToneCurveLuxAdapationTable const* table,
                                               sToneCurveLuxAdapationTableBias const* bias) {
  uint8_t a[24] = {1};
  uint32_t const p = param;
  // Only the addresses travel in the block, so both records must stay readable until Command has
  // copied them.
  uint64_t const t = reinterpret_cast<uintptr_t>(table), b = reinterpret_cast<uintptr_t>(bias);
  std::memcpy(a + 4, &p, 4);
  std::memcpy(a + 8, &t, 8);
  std::memcpy(a + 16, &b, 8);
  return CmdPostAF(kToneCurveCmdLuxAdaptationTableSet, a, sizeof a, -1);
}

unsigned int CToneCurve::HistogramOutputEnable(bool on) {
  uint8_t const a[2] = {1, static_cast<uint8_t>(on ? 1 : 0)};
  return CmdPostAF(kToneCurveCmdHistOutputEnable, a, sizeof a, -1);
}

// --- commands ------------------------------------------------------------------------------

CAFilterBase::sCommand CToneCurve::CommandFind(unsigned long id) {
  // The shortest argument block of each id (flag included).
  static constexpr unsigned long kMin[kToneCurveCmdLast + 1] = {1, 1, 1, 12, 12, 4, 12, 12, 2, 24, 24, 8, 16, 2};
  // Checked before kMin is indexed, since the table ends at this id.
  if (id > kToneCurveCmdLast) return {};
  bool const pointer = id == kToneCurveCmdLuxAdaptationTableSet || id == kToneCurveCmdLuxAdaptationTableGet ||
                       id == kToneCurveCmdLuxScaleGet;
  // Command does not check the length itself, so each minimum must reach the last byte its id
  // reads: the lux scale read takes an 8-byte address at offset 8 and therefore needs 16. Raise
  // the entry when a command grows.
  return {&CToneCurve::Handle, kMin[id], pointer};
}

// The cast holds because this handler is handed out only by CToneCurve's own CommandFind.
unsigned int CToneCurve::Handle(CAFilterBase* f, unsigned long id, unsigned long, void* args) {
  return static_cast<CToneCurve*>(f)->Command(id, static_cast<uint8_t*>(args));
}

unsigned int CToneCurve::Command(unsigned long id, uint8_t* a) {
  // Copied bytewise, as the argument block is a plain byte array with no promised alignment.
  auto u32 = [&](unsigned at) {
    uint32_t v;
    std::memcpy(&v, a + at, 4);
    return v;
  };
  auto ptr = [&](unsigned at) {
    uint64_t v;
    std::memcpy(&v, a + at, 8);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(v));
  };
  switch (id) {
    case kAlgoFilterCmdReset: mpDrv->Reset(); return 0;
    // Frames are still processed while suspended, but no curve is posted, mCurveSequence stands
    // still and the host section is marked frozen. Ratio results and the empty answers to kind 2
    // frames still go out.
    case kAlgoFilterCmdUpdateSuspend: bUpdateSuspended = true; return 0;
    case kAlgoFilterCmdUpdateResume:
      mpDrv->Initialize(0);
      bUpdateSuspended = false;
      return 0;
    case kAlgoFilterCmdPropertyWrite: mpHdrRatio->PropertyWrite(u32(4), u32(8)); return 0;
    case kAlgoFilterCmdPropertyRead: {
      // Preloaded with the caller's own value, so a property that cannot be read returns what was
      // sent.
      uint32_t v = u32(8);
      mpHdrRatio->PropertyRead(u32(4), &v);
      std::memcpy(a + 8, &v, 4);
      return 0;
    }
    case kAlgoFilterCmdProcessFreqSet: {
      uint16_t f;
      std::memcpy(&f, a + 2, 2);
      // A frequency of 0 is stored as 1.
      mProcessFreq = f ? f : 1;
      return 0;
    }
    case kToneCurveCmdCurveParamSet: {
      int16_t p[5];
      std::memcpy(p, a + 2, sizeof p);
      // Never cleared again: from here on CurveUpdate leaves the parameters of modes 5 and 6 to
      // the commands.
      bParamsByCommand = true;
      mpDrv->SetCurveParam(p);
      return 0;
    }
    case kToneCurveCmdCurveParamGet: {
      int16_t p[5];
      mpDrv->GetCurveParam(p);
      std::memcpy(a + 2, p, sizeof p);
      return 0;
    }
    case kToneCurveCmdManualControlSet: mpDrv->SetManualControl(a[1] != 0); return 0;
    case kToneCurveCmdLuxAdaptationTableSet: {
      auto const* t = static_cast<sToneCurveLuxAdapationTable const*>(ptr(8));
      auto const* b = static_cast<sToneCurveLuxAdapationTableBias const*>(ptr(16));
      if (!t || !b) return kAFRefused;
      sToneCurveLuxAdapationTable table;
      sToneCurveLuxAdapationTableBias bias;
      // Copied before the driver checks them, so the node count it checks is the one it stores,
      // and the log below can print it.
      std::memcpy(&table, t, sizeof table);
      std::memcpy(&bias, b, sizeof bias);
      if (!mpDrv->SetLuxAdaptationTable(u32(4), table, bias)) {
        YOMBLE_ERR(DbgLevelGet(), "%s: lux table %u with %u nodes refused\n", Name(), u32(4), table.count);
        return kAFRefused;
      }
      return 0;
    }
    case kToneCurveCmdLuxAdaptationTableGet: {
      auto* t = static_cast<sToneCurveLuxAdapationTable*>(ptr(8));
      auto* b = static_cast<sToneCurveLuxAdapationTableBias*>(ptr(16));
      sToneCurveLuxAdapationTable table;
      sToneCurveLuxAdapationTableBias bias;
      // The driver fills local records first, so a refused index leaves the caller's records
      // untouched.
      if (!t || !b || !mpDrv->GetLuxAdaptationTable(u32(4), &table, &bias)) return kAFRefused;
      std::memcpy(t, &table, sizeof table);
      std::memcpy(b, &bias, sizeof bias);
      return 0;
    }
    case kToneCurveCmdLuxScaleSet: {
      uint32_t const s = u32(4);
      // Checked before the cast, so the driver gets no scale above the last accepted one.
      if (s > kLuxScaleLog2) return kAFRefused;
      mpDrv->SetLuxAdaptationTableLuxScale(static_cast<eLuxScale>(s));
      return 0;
    }
    case kToneCurveCmdLuxScaleGet: {
      auto* out = static_cast<uint32_t*>(ptr(8));
      if (!out) return kAFRefused;
      eLuxScale s;
      mpDrv->GetLuxAdaptationTableLuxScale(&s);
      uint32_t const v = s;
      std::memcpy(out, &v, 4);
      return 0;
    }
    case kToneCurveCmdHistOutputEnable: bHistOutputEnable = a[1] != 0; return 0;
    default: return kAFRefused;
  }
}

// Arms the next frame to supply the sequence number and to build a curve without an update
// request. Suspension is left as it is.
void CToneCurve::Started() {
  mpDrv->Initialize(0);
  mpHdrRatio->Initialize();
  bSyncSequence = true;
  bFirstCurve = true;
}

// --- the frame ---------------------------------------------------------------------------

void CToneCurve::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                 unsigned long extraLength, void* extra) {
  CBuffer* const histBuf = count > 0 ? buffers[0] : nullptr;
  CBuffer* const hostBuf = count > 1 ? buffers[1] : nullptr;
  CBuffer* const metaBuf = count > 2 ? buffers[2] : nullptr;
  // Without the frame information neither the sequence nor the light level is known, so nothing is
  // computed. The message still goes to the base method, as on the normal path.
  if (input != 0 || !extra || extraLength < sizeof(sToneCurveFrameInfo)) {
    YOMBLE_ERR(DbgLevelGet(), "%s: histogram message without its %zu-byte frame information dropped\n", Name(),
               sizeof(sToneCurveFrameInfo));
    CIOObject::BufferProcessor(input, count, buffers, extraLength, extra);
    return;
  }
  sToneCurveFrameInfo info;
  std::memcpy(&info, extra, sizeof info);
  sToneCurveFrameMeta meta{};
  if (!ToneCurveFrameMetaRead(MetaDataOf(metaBuf), &meta))
    YOMBLE_ERR(DbgLevelGet(), "%s: frame without its metadata: zero fields used\n", Name());
  sRGBHistStats const* hist = nullptr;
  // A missing or short histogram leaves hist null and the frame goes on; the driver and the ratio
  // search are then called with null.
  if (histBuf && histBuf->Data(0) && histBuf->Size(0) >= sizeof(sRGBHistStats)) {
    histBuf->Invalidate();
    hist = static_cast<sRGBHistStats const*>(histBuf->Data(0));
  }

  // 1. The light level kept over a held sequence.
  if (meta.sequenceState == 2 || meta.sequenceState == 4) mMinLux = std::min(mMinLux, info.luxLevel);
  // State 1 restarts the minimum: light levels 300, 250 and 400 over states 1, 2 and 2 leave 250,
  // which a held frame passes to the driver instead of its own level.
  if (meta.sequenceState == 1) mMinLux = info.luxLevel;

  // 2. The output buffer.
  CBuffer* out = nullptr;
  // All the work below depends on this buffer. Without a pipe on output 0, a pool or a large
  // enough buffer, the frame updates neither the driver nor the ratio search.
  if (OutputPipe(0) && Pool(0)) {
    out = Pool(0)->Get(0);
    if (out && (!out->Data(0) || out->Size(0) < sToneCurveOutput::kSize)) {
      YOMBLE_ERR(DbgLevelGet(), "%s: output buffer of %u bytes too small\n", Name(), out->Size(0));
      out->Release(false, false);
      out = nullptr;
    }
  }
  if (out) {
    // The payload covers just the curve and its terminator, 256 * 2 + 2 = 514 bytes; the host
    // sections and the flags word lie behind it in the same buffer.
    out->PayloadSet(sToneCurveOutput::kCurvePayload);
    auto* o = static_cast<uint8_t*>(out->Data(0));
    // 3. The host block's sections.
    hostmeta::CHostMetaView host;
    if (hostBuf && hostBuf->Data(0)) host = hostmeta::CHostMetaView(hostBuf->Data(0), hostBuf->Size(0));
    // Either section pointer can be null, so each is tested before use.
    uint8_t* hostTone = host.Section(hostmeta::kToneCurveRecord, sizeof(sCIspMetaDataSharedToneCurve));
    uint8_t* hostHist = host.Section(hostmeta::kScalerOutput, kHostHistogramAt + sizeof(sCIspHistMetaData));
    if (hostTone) {
      uint32_t const frozen = bUpdateSuspended || info.freezeMetadata ? 1 : 0;
      std::memcpy(hostTone + offsetof(sCIspMetaDataSharedToneCurve, frozen), &frozen, 4);
    }
    // 4.
    TraceEvent(kTraceToneCurveBegin);
    // 5. The frame flags word.
    uint16_t const flags = static_cast<uint16_t>((meta.frame & 0xFF) | (meta.flagA & 1) << 8 | (meta.fieldB & 7) << 9 |
                                                 (meta.flagC & 1) << 12 | (meta.fieldD & 7) << 13);
    // Example: frame 0x123, flagA 1, fieldB 5, flagC 0 and fieldD 2 give 0x23 + 0x100 + 0xA00 +
    // 0x4000 = 0x4B23.
    std::memcpy(o + sToneCurveOutput::kFrameFlags, &flags, 2);
    // 6. Re-initialisation.
    if (info.reinitialize == 1 || (info.reinitialize == 0 && bReinitPending)) mpDrv->Initialize(0);
    // Comes after the mode 0 call, so on a held frame mode 1 is the last one applied.
    if (meta.hold) mpDrv->Initialize(1);
    // A request of 1 acts at once and again on a following frame with 0; any other nonzero value
    // acts only on that following frame. So 2, 0, 0 initialises on the second frame alone.
    bReinitPending = info.reinitialize != 0;
    // 7, 8.
    mpDrv->BuildHistogram(hist, static_cast<eHistSelSrc>(info.histSelSrc), info.histogramOnly != 0);
    if (bSyncSequence) {
      // The first frame after a start sets the number; after that only a published curve advances
      // it.
      mCurveSequence = info.curveSequence;
      bSyncSequence = false;
    }
    // 9. Fixed parameters in curve modes 5 and 6.
    bool const update = CurveUpdate(info, hostTone, hostTone && host.Version() >= kHostRecordVersion);
    // 10, 11.
    unsigned short const lux = meta.hold ? mMinLux : info.luxLevel;
    int built = 0;
    // Once a curve moves the number from 7 to 8, frames still marked 7 build nothing until the
    // sender uses 8, so one curve is not followed by another from frames that do not know it yet.
    if (info.curveSequence == mCurveSequence && !info.histogramOnly && (bFirstCurve || update))
      built = mpDrv->Process(lux, info.gain);
    auto* curve = reinterpret_cast<sToneCurveMetaData*>(o + sToneCurveOutput::kCurve);
    bool post = false;
    if (built) {
      mpDrv->GetMetaData(curve);
      if (!bUpdateSuspended) {
        // Advanced before the message is filled in, so the curve carries the number that later
        // frames must bring back.
        ++mCurveSequence;
        post = true;
        // A curve published without an update request leaves the flag set, so frames with the
        // matching number go on building until one comes with a request.
        if (update) bFirstCurve = false;
      }
    }
    // 14. The host sections, written before the buffer leaves.
    HostSections(o, hist, hostHist);
    // 15. The HDR ratio on a frame captured with the requested ratio.
    bool hdrPost = false;
    sAEHDRExposureOutputMeta result{};
    if (OutputPipe(1) && info.hdrRatio == meta.hdrRatio && (meta.hdrOn || mpHdrRatio->SearchMode() == 0)) {
      // With no curve built this frame the buffer does not hold one yet, and BuildEndHist needs
      // the driver's present curve.
      if (!built) mpDrv->GetMetaData(curve);
      mpHdrRatio->BuildEndHist(hist, curve);
      mpHdrRatio->Process(&meta, &result);
      // A frozen search still computes its result, but it is not sent.
      hdrPost = result.changed == 1 && result.held == 0;
    }
    // Must follow the last write to the buffer and come before the posts.
    out->WriteBack();
    // 12, 13. The curve, or for a frame of kind 2 an empty answer.
    sCurveExtra x;
    // Starts from the last message's extra data, so an empty answer repeats the previous curve's
    // sequence number and changes only the frame.
    std::memcpy(&x, outMsg.ref.extra, sizeof x);
    if (post) {
      x = sCurveExtra{mCurveSequence, 0, 1, 0x101, meta.frame};
      std::memcpy(outMsg.ref.extra, &x, sizeof x);
      outMsg.ref.count = 1;
      outMsg.ref.buffers[0] = out;
      if (OutputPost(0, &outMsg, 0) != 0) YOMBLE_ERR(DbgLevelGet(), "%s: curve of frame %u not posted\n", Name(), meta.frame);
    } else if ((meta.kindWord >> 12 & 15) == 2) {
      x.frame = meta.frame;
      std::memcpy(outMsg.ref.extra, &x, sizeof x);
      outMsg.ref.count = 1;
      // The count stays 1 with a null buffer, so the receiver must test the pointer.
      outMsg.ref.buffers[0] = nullptr;
      OutputPost(0, &outMsg, 0);
    }
    if (hdrPost) {
      // A separate message keeps the extra data saved in outMsg for the next empty answer.
      yombleMsg m{};
      m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof result);
      m.ref.count = 1;
      std::memcpy(m.ref.extra, &result, sizeof result);
      OutputPost(1, &m, 0);
    }
    // 16.
    TraceEvent(kTraceToneCurveEnd);
    // Cleared so that outMsg, which outlives the frame, keeps no pointer to a buffer this method
    // has released.
    outMsg.ref.buffers[0] = nullptr;
    out->Release(false, false);
  }
  CIOObject::BufferProcessor(input, count, buffers, extraLength, extra);
}

// 9. Fixed parameters in curve modes 5 and 6 (the host record's when it is
// current, unless a command set them); whether the curve is to be updated.
bool CToneCurve::CurveUpdate(sToneCurveFrameInfo const& info, uint8_t const* hostTone, bool hostCurrent) {
  bool update;
  if (info.curveMode == 5 || info.curveMode == 6) {
    // These modes update on every frame, so the first-curve exception is no longer needed.
    bFirstCurve = false;
    if (!bParamsByCommand) {
      // In eToneCurveParam order, the order SetCurveParam expects; the host values below must keep
      // it too.
      int16_t p[5] = {4, 80, 128, 260, 64};
      // hostCurrent is true only with a non-null hostTone, so the copy needs no check of its own.
      if (hostCurrent) {
        sCIspMetaDataSharedToneCurve r;
        std::memcpy(&r, hostTone, sizeof r);
        int16_t const q[5] = {static_cast<int16_t>(r.blackInUse), static_cast<int16_t>(r.whiteWeight),
                              static_cast<int16_t>(r.linearityWhite), static_cast<int16_t>(r.maxAdjustment),
                              static_cast<int16_t>(r.linearityBlack)};
        std::memcpy(p, q, sizeof p);
      }
      mpDrv->SetCurveParam(p);
    }
    mpDrv->SetManualControl(true);
    update = true;
  } else {
    // Either request is enough; the first-curve case is added by the caller.
    update = info.updateRequest || info.updateRequestAlt;
  }
  return update;
}

// 14. The host sections, written before the buffer leaves.
void CToneCurve::HostSections(uint8_t* o, sRGBHistStats const* hist, uint8_t* hostHist) {
  // Both marks are cleared first, because a pool buffer may still hold an earlier frame's
  // sections.
  o[sToneCurveOutput::kHostValid] = 0;
  o[sToneCurveOutput::kHistogram] = 0;
  if (!bUpdateSuspended) {
    mpDrv->GetHostMetaData(reinterpret_cast<sCIspMetaDataSharedToneCurve*>(o + sToneCurveOutput::kHost));
    o[sToneCurveOutput::kHostValid] = 1;
  }
  if (bHistOutputEnable && hist) {
    // The host's own record is preferred. When it takes the histogram, the mark in the output
    // buffer stays 0.
    auto* dst = hostHist ? reinterpret_cast<sCIspHistMetaData*>(hostHist + kHostHistogramAt)
                         : reinterpret_cast<sCIspHistMetaData*>(o + sToneCurveOutput::kHistogram);
    mpDrv->MakeRGBYHistogram(hist, dst);
  } else if (hostHist) {
    // Clears the first header byte, so a histogram left from before does not keep its full header.
    hostHist[kHostHistogramAt] = 0;
  }
}
