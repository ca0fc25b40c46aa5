/*
 * Feeds camera statistics to a tone-mapping driver and posts the curves it computes as output
 * buffers. Public setters pack their arguments into a byte block for CmdPostAF; CommandFind hands
 * back Handle, which passes the block to Command, and that unpacks it by fixed offsets and calls
 * mpDrv. Frames take another path: BufferProcessor checks the incoming areas, turns raw counts
 * into the normalised mBlockHist and mImageHist, and calls RunAndPost, which runs the driver into
 * a pool buffer. Input 1 of CLTMWendo fills mImageHist; captures on input 0 reuse it.
 */
#include "camera/ltm_filter.h"

#include <cstring>

#include "camera/frame_meta.h"
#include "camera/lsc_types.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/system_configurator.h"
#include "bsp/cache.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {
// Needed before the CPU reads memory that hardware has filled, or it may see stale cache lines. A
// null or empty area is skipped.
void Invalidate(void const* p, uint64_t size) {
  if (p && size) InvalidateDataCacheRange(p, size);
}

// Reads a T at byte offset at. Going through memcpy lets the offset be unaligned; the caller must
// know that the block reaches at + sizeof(T).
template <typename T>
T Get(uint8_t const* a, unsigned at) {
  T v;
  std::memcpy(&v, a + at, sizeof v);
  return v;
}
}  // namespace

CLTM::CLTM(char const* name, CObject* parent, int priority) : CAFilterBase(name, parent, priority, 2, 1, 1) {}

// Deletes mOwnDrv and not mpDrv, because mpDrv may point at a driver from mDrvSlots.
CLTM::~CLTM() { delete mOwnDrv; }

int CLTM::DbgLevelSet(int level) {
  if (mpDrv) mpDrv->DbgLevelSet(level);
  return CAFilterBase::DbgLevelSet(level);
}

int CLTM::Info() const {
  int n = CAFilterBase::Info();
  n += Outputter()("  driver = %p [%s]\n", static_cast<void*>(mpDrv), mpDrv ? mpDrv->Name() : "");
  n += Outputter()("\t RgbToneCurveEnabled=%d\n", bRgbToneCurve ? 1 : 0);
  return n;
}

// The configurator's word wins while that service exists; the member is the fallback.
// DriverTypeSet therefore writes both.
uint32_t CLTM::DriverTypeWord() const {
  CSystemConfigurator* const c = CSystemConfigurator::instance;
  return c ? c->SysConfigGet()->ltmWord : mDriverTypeWord;
}

void CLTM::DriverTypeSet(uint32_t value) {
  mDriverTypeWord = value;
  if (CSystemConfigurator* const c = CSystemConfigurator::instance) c->SysConfigGet()->ltmWord = value;
}

// May run with no driver, so mpDrv is tested here although Command has tested it already.
void CLTM::ResetInternalState() {
  bMSControl = false;
  bRgbToneCurve = false;
  mFdDescr = sCIspFDProcDescr{};
  std::memset(mFdFaces, 0, sizeof mFdFaces);
  if (mpDrv) mpDrv->Reset();
}

// Turns the latest region record into face slots for the driver. Uses mpDrv without a test, so the
// caller must have checked it. Returns 0 also when there was nothing to do, and 0xFFFFFFFF when a
// region lookup fails.
unsigned int CLTM::ProcessFDInput(sLTMFrameMeta const* meta) {
  // Without the region service (or a frame) the previous faces stay.
  CROIService* const roi = CROIService::instance;
  if (!roi || !meta) return 0;
  constexpr unsigned kFaces = 1;
  unsigned const ch = meta->channel;
  uint64_t lower = 0, upper = 0;
  bool beyond = false;
  if (roi->GetIndexByTs(kFaces, 0, lower, upper, beyond, ch) != 0) return 0xFFFFFFFFu;
  _sROIInfoNode node;
  if (roi->GetByIndex(kFaces, lower, &node, ch, true) != 0) return 0xFFFFFFFFu;
  // Cleared after both lookups have succeeded, so a failed lookup leaves the earlier faces in
  // place.
  mFdDescr = sCIspFDProcDescr{};
  mFdDescr.words[1] = node.channelCheck;
  // The 64-bit time stamp is split into its low word, then its high word.
  mFdDescr.words[2] = static_cast<uint32_t>(node.timeStamp), mFdDescr.words[3] = static_cast<uint32_t>(node.timeStamp >> 32);
  CProcWindowService* const pw = CProcWindowService::instance;
  // Both sizes stay zero without a window service or a known size; the face rectangles below then
  // scale to zero.
  sProcWindowSize out0{}, out1{};
  if (pw) {
    if (sProcWindowSize const* z = pw->ProcWindowOutputSizeGet(ch, 1, meta->frame)) out1 = *z;
    if (sProcWindowSize const* z = pw->ProcWindowOutputSizeGet(ch, 0, meta->frame)) out0 = *z;
  }
  mFdDescr.words[4] = out1.width, mFdDescr.words[5] = out1.height;
  // Of the record's first ten regions, each one marked valid is a face;
  // the largest by normalised area is named.
  uint32_t const entries = node.count < static_cast<uint32_t>(kLTMMaxFaces) ? node.count : kLTMMaxFaces;
  // Stays -1 when no region is valid, which stores 0xFFFFFFFF in word 8.
  int32_t largest = -1;
  // Starts below zero so that even a first face of zero area is chosen. On equal areas the earlier
  // face stays.
  float largestArea = -1;
  uint32_t n = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    _sROIRegion const& r = node.regions[i];
    if (!r.valid) continue;
    // Slots are filled without gaps: if regions 0 and 2 are valid they land in slots 0 and 1, and
    // largest counts slots, not regions. Slots from n on are not cleared, so word 6 must bound any
    // reading of them.
    sLTMFaceSlot& slot = mFdFaces[n];
    slot = sLTMFaceSlot{};
    sProcWindowRect in, mapped{};
    // The region is given as fractions of the output 0 size: 0.25 of a width of 1920 is x = 480.
    // Fractions of a pixel are cut off.
    in.x = static_cast<int32_t>(r.rect[0] * out0.width), in.y = static_cast<int32_t>(r.rect[1] * out0.height);
    in.width = static_cast<uint32_t>(r.rect[2] * out0.width), in.height = static_cast<uint32_t>(r.rect[3] * out0.height);
    if (pw) pw->MapAbsoluteRect(ch, 0, 4, &in, &mapped, meta->frame, false);
    slot.rect = {mapped.x, mapped.y, mapped.width, mapped.height};
    slot.valid = r.valid;
    // Zero or a negative score becomes 0, as converting a negative float to an unsigned type is
    // undefined.
    slot.confidence = r.score > 0 ? static_cast<uint32_t>(r.score) : 0;
    slot.id = r.label;
    float const area = r.rect[2] * r.rect[3];
    if (area > largestArea) largestArea = area, largest = static_cast<int32_t>(n);
    ++n;
  }
  mFdDescr.words[6] = n;
  mFdDescr.words[8] = static_cast<uint32_t>(largest);
  mpDrv->SetFaceData(&mFdDescr, mFdFaces);
  return 0;
}

// --- wrappers ----------------------------------------------------------------------------

unsigned int CLTM::InitParamsSet(unsigned short width, unsigned short height, eLTMMode mode) {
  // Block layout: byte 0 is the flag, width sits at 2, height at 4, mode at 8. Command reads the
  // same offsets, so both places must change together.
  uint8_t a[12] = {1};
  // Copied to a 32-bit variable so that the four bytes sent don't depend on the enum's underlying
  // type.
  uint32_t const m = mode;
  std::memcpy(a + 2, &width, 2);
  std::memcpy(a + 4, &height, 2);
  std::memcpy(a + 8, &m, 4);
  return CmdPostAF(kLTMCmdInitParamsSet, a, sizeof a, -1);
}

unsigned int CLTM::ParamsReset(unsigned short width, unsigned short height) {
  uint8_t a[6] = {1};
  std::memcpy(a + 2, &width, 2);
  std::memcpy(a + 4, &height, 2);
  return CmdPostAF(kLTMCmdParamsReset, a, sizeof a, -1);
}

unsigned int CLTM::ModeSet(eLTMMode mode) {
  uint8_t a[8] = {1};
  uint32_t const m = mode;
  std::memcpy(a + 4, &m, 4);
  return CmdPostAF(kLTMCmdModeSet, a, sizeof a, -1);
}

unsigned int CLTM::ParamsConfigure(sLTMConfigureParams const* params) {
  uint8_t a[4] = {1};
  // A null pointer sends two zero bytes instead of failing.
  if (params) std::memcpy(a + 2, params->bytes, 2);
  return CmdPostAF(kLTMCmdParamsConfigure, a, sizeof a, -1);
}

unsigned int CLTM::DeInit() {
  uint8_t const a[1] = {1};
  return CmdPostAF(kLTMCmdDeInit, a, sizeof a, -1);
}

unsigned int CLTM::FilterStrengthSet(unsigned int strength, bool now) {
  uint8_t a[8] = {static_cast<uint8_t>(now ? 1 : 0)};
  // Saturates instead of wrapping: 70000 is sent as 65535, where a plain cast would give 4464.
  uint16_t const s = static_cast<uint16_t>(strength > 0xFFFF ? 0xFFFF : strength);
  std::memcpy(a + 4, &s, 2);
  // The command is built here, on this caller's stack: no other call can
  // overwrite it before the filter's task has taken it.
  return CmdPostAF(kLTMCmdFilterStrengthSet, a, sizeof a, 0);
}

unsigned int CLTM::FilterStrengthGet(unsigned int* strength) {
  // One array serves as request and reply. Command writes the 32-bit strength at offset 4; the
  // caller's variable is left alone if the command fails.
  uint8_t a[8] = {1};
  unsigned int const r = CmdPostAF(kLTMCmdFilterStrengthGet, a, sizeof a, -1, a, sizeof a);
  if (r == 0 && strength) *strength = Get<uint32_t>(a, 4);
  return r;
}

namespace {
// The switch travels in byte 1, behind the flag byte, where Command tests a[1].
unsigned int FlagCommand(CAFilterBase* f, uint32_t id, bool on) {
  uint8_t const a[2] = {1, static_cast<uint8_t>(on ? 1 : 0)};
  return f->CmdPostAF(id, a, sizeof a, -1);
}
unsigned int PlainCommand(CAFilterBase* f, uint32_t id) {
  uint8_t const a[1] = {1};
  return f->CmdPostAF(id, a, sizeof a, -1);
}
}  // namespace

unsigned int CLTM::MSControlEnable(bool on) { return FlagCommand(this, kLTMCmdMSControlEnable, on); }
unsigned int CLTM::EnableRGBToneCurve(bool on) { return FlagCommand(this, kLTMCmdEnableRGBToneCurve, on); }
unsigned int CLTM::StartRGBToneCurve() { return PlainCommand(this, kLTMCmdStartRGBToneCurve); }
unsigned int CLTM::StopRGBToneCurve() { return PlainCommand(this, kLTMCmdStopRGBToneCurve); }
unsigned int CLTM::EnableHLGGammaCurve(bool on) { return FlagCommand(this, kLTMCmdEnableHLGGammaCurve, on); }
unsigned int CLTM::ltmUpdateStart() { return PlainCommand(this, kLTMCmdLtmUpdateStart); }
unsigned int CLTM::ltmUpdateStop() { return PlainCommand(this, kLTMCmdLtmUpdateStop); }
unsigned int CLTM::ltmUpdateSuspend() { return PlainCommand(this, kLTMCmdLtmUpdateSuspend); }
unsigned int CLTM::ltmUpdateResume() { return PlainCommand(this, kLTMCmdLtmUpdateResume); }

unsigned int CLTM::ltmNShotUpdate(unsigned short count) {
  uint8_t a[4] = {1};
  std::memcpy(a + 2, &count, 2);
  return CmdPostAF(kLTMCmdLtmNShotUpdate, a, sizeof a, -1);
}

// --- commands ------------------------------------------------------------------------------

CAFilterBase::sCommand CLTM::CommandFind(unsigned long id) {
  // The shortest argument block of each id (flag included); 5 is refused.
  static constexpr unsigned long kMin[kLTMCmdLast + 1] = {1, 1, 1, 12, 12, 0, 12, 8, 4, 6, 1, 6,
                                                          8, 2, 2, 1, 1, 2, 1, 1, 1, 1, 4};
  // The range test must come before kMin is indexed. Command reads fixed offsets without a length
  // check, so a new id needs a minimum that covers its highest read: the mode's four bytes at
  // offset 8 make 12.
  if (id > kLTMCmdLast || id == kAlgoFilterCmdProcessFreqSet) return {};
  return {&CLTM::Handle, kMin[id], false};
}

// Static bridge from the command table to the object. The cast holds because CommandFind of this
// class is what hands the function out.
unsigned int CLTM::Handle(CAFilterBase* f, unsigned long id, unsigned long, void* args) {
  return static_cast<CLTM*>(f)->Command(id, static_cast<uint8_t*>(args));
}

unsigned int CLTM::Command(unsigned long id, uint8_t* a) {
  // Refuses every command without a driver, including those that change just a member, so the
  // cases below may use mpDrv freely.
  if (!mpDrv) return kAFRefused;
  switch (id) {
    case kAlgoFilterCmdReset: ResetInternalState(); return 0;
    // This flag stops RunAndPost from posting while the driver goes on computing.
    // kLTMCmdLtmUpdateSuspend is different: it is passed to the driver as a property.
    case kAlgoFilterCmdUpdateSuspend: bUpdateSuspended = true; return 0;
    case kAlgoFilterCmdUpdateResume: bUpdateSuspended = false; return 0;
    case kAlgoFilterCmdPropertyWrite: {
      // Property id at offset 4, value at 8. The driver type is handled here because it selects
      // the driver itself; other ids go to the driver in use. Any nonzero value picks slot 1.
      uint32_t const p = Get<uint32_t>(a, 4), v = Get<uint32_t>(a, 8);
      if (p != kLTMPropDriverType) {
        mpDrv->PropertyWrite(p, v);
        return 0;
      }
      // A slot without a driver keeps the driver in use.
      CLTMDrv* const chosen = mDrvSlots[v ? 1 : 0];
      if (chosen) {
        mpDrv = chosen;
      } else {
        YOMBLE_WRN(DbgLevelGet(), "%s: driver slot %u empty, driver kept\n", Name(), v ? 1u : 0u);
      }
      DriverTypeSet(v);
      return 0;
    }
    case kAlgoFilterCmdPropertyRead: {
      uint32_t const p = Get<uint32_t>(a, 4);
      // Starts with the caller's value, so a property the driver doesn't fill reads back
      // unchanged.
      uint32_t v = Get<uint32_t>(a, 8);
      if (p == kLTMPropDriverType)
        v = DriverTypeWord();
      else
        mpDrv->PropertyRead(p, &v);
      // The answer overwrites the value field in the caller's block.
      std::memcpy(a + 8, &v, 4);
      return 0;
    }
    case kLTMCmdInitParamsSet: {
      unsigned int const r =
          mpDrv->InitParamsSet(Get<uint16_t>(a, 2), Get<uint16_t>(a, 4), static_cast<eLTMMode>(Get<uint32_t>(a, 8)));
      if (r != 0)
        YOMBLE_ERR(DbgLevelGet(), "%s: LTM size %ux%u refused\n", Name(), unsigned{Get<uint16_t>(a, 2)},
                   unsigned{Get<uint16_t>(a, 4)});
      return r;
    }
    case kLTMCmdModeSet: mpDrv->SetMode(static_cast<eLTMMode>(Get<uint32_t>(a, 4))); return 0;
    case kLTMCmdParamsConfigure: {
      sLTMConfigureParams p;
      std::memcpy(p.bytes, a + 2, 2);
      return mpDrv->Configure(&p);
    }
    case kLTMCmdParamsReset: return mpDrv->ResetParams(Get<uint16_t>(a, 2), Get<uint16_t>(a, 4));
    case kLTMCmdDeInit: return mpDrv->DeInit();
    case kLTMCmdFilterStrengthSet: mpDrv->SetIIRStrength(Get<uint16_t>(a, 4)); return 0;
    case kLTMCmdFilterStrengthGet: {
      uint32_t const v = mpDrv->GetIIRStrength();
      // Offset 4 is where FilterStrengthGet picks up the result.
      std::memcpy(a + 4, &v, 4);
      return 0;
    }
    case kLTMCmdMSControlEnable: bMSControl = a[1] != 0; return 0;
    case kLTMCmdEnableRGBToneCurve:
      // Kept here for Info as well as sent to the driver.
      bRgbToneCurve = a[1] != 0;
      mpDrv->PropertyWrite(kLTMPropRgbToneCurve, a[1] != 0);
      return 0;
    case kLTMCmdStartRGBToneCurve: mpDrv->RgbToneCurveStateSet(1); return 0;
    case kLTMCmdStopRGBToneCurve: mpDrv->RgbToneCurveStateSet(0); return 0;
    case kLTMCmdEnableHLGGammaCurve: mpDrv->PropertyWrite(kLTMPropHlg, a[1] != 0); return 0;
    case kLTMCmdLtmUpdateSuspend: mpDrv->PropertyWrite(kLTMPropUpdateSuspend, 1); return 0;
    case kLTMCmdLtmUpdateResume: mpDrv->PropertyWrite(kLTMPropUpdateResume, 1); return 0;
    case kLTMCmdLtmUpdateStart: mpDrv->PropertyWrite(kLTMPropUpdateStart, 1); return 0;
    case kLTMCmdLtmUpdateStop: mpDrv->PropertyWrite(kLTMPropUpdateStop, 1); return 0;
    case kLTMCmdLtmNShotUpdate: mpDrv->PropertyWrite(kLTMPropNShot, Get<uint16_t>(a, 2)); return 0;
    default: return kAFRefused;
  }
}

// --- frames --------------------------------------------------------------------------------

namespace {
// The frame's fields from its record; null without one (a plane shorter
// than the whole record is not read).
sLTMFrameMeta const* MetaOf(CBuffer* b, sLTMFrameMeta* fields) {
  sMetaData const* r = MetaDataOf(b);
  if (!r) return nullptr;
  // Must come before LTMFrameMetaRead, which would otherwise parse stale cache contents. The
  // returned pointer is the caller's own fields struct, so it lasts until the next frame refills
  // that.
  b->Invalidate();
  return LTMFrameMetaRead(r, fields) ? fields : nullptr;
}

sLensShadingMeta const* ShadingOf(CBuffer* b) {
  // A missing or short buffer counts as no shading data. The result points into the buffer, so it
  // is usable just as long as the buffer is held.
  if (!b || !b->Data(0) || b->Size(0) < sizeof(sLensShadingMeta)) return nullptr;
  return static_cast<sLensShadingMeta const*>(b->Data(0));
}

// The oldest frame number carried by a dropped LTM buffer.
uint32_t FrameOf(CBuffer* b) {
  if (!b || !b->Data(0) || b->Size(0) < sLTMOutput::kSize) return 0;
  return Get<uint32_t>(static_cast<uint8_t const*>(b->Data(0)), sLTMOutput::kFrame);
}
}  // namespace

// Takes over the caller's reference to out and releases it on every path. The caller must have
// checked that out holds at least sLTMOutput::kSize bytes and that mpDrv is set.
void CLTM::RunAndPost(CBuffer* out, sLTMFrameMeta const* meta, void const* thumb, void const* block,
                      void const* image, uint32_t stride, sLensShadingMeta const* lsc, bool statsInvalid,
                      uint8_t dropMode) {
  TraceEvent(kTraceLTMBegin);
  auto* o = static_cast<uint8_t*>(out->Data(0));
  // Stands in for a missing frame record so the driver gets a readable one; the statistics are
  // then marked invalid as well.
  static sLTMFrameMeta const kNoMeta{};
  mpDrv->Process(meta ? meta : &kNoMeta, thumb, block, image, stride, lsc, nullptr, o, statsInvalid || !meta);
  uint32_t const counter = lsc ? lsc->settingCounter : 0;
  // Written after Process, so this counter is the one that remains in the output whatever the
  // driver put there.
  std::memcpy(o + sLTMOutput::kLscCounter, &counter, 4);
  out->PayloadSet(sLTMOutput::kSize);
  // Has to follow the last write into the buffer, or a reader of memory could miss the end of the
  // data.
  out->WriteBack();
  // While suspended the frame is still computed, but its buffer goes straight back.
  if (!bUpdateSuspended) {
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    m.ref.count = 1;
    m.ref.buffers[0] = out;
    uint32_t const frame = meta ? meta->frame : 0;
    if (OutputPost(0, &m, 0) != 0) {
      CPipe* const pipe = OutputPipe(0);
      yombleMsg old{};
      // With kLTMDropOldest, a failed post takes one waiting message from the pipe to make room
      // for the newer frame. In any other mode the new frame is the one lost.
      if (dropMode == kLTMDropOldest && pipe && pipe->Pend(&old, 0) == 0) {
        CBuffer* const oldest = old.ref.count ? old.ref.buffers[0] : nullptr;
        YOMBLE_ERR(DbgLevelGet(), "drop ltm buf from frame=%d\n", static_cast<int>(FrameOf(oldest)));
        // The message taken off the pipe brought its references along, so they are given back
        // here; otherwise the pool would run short. The second limit keeps a large count inside
        // the array.
        for (unsigned long i = 0; i < old.ref.count && i < yombleMsg::kBuffers; ++i)
          if (old.ref.buffers[i]) old.ref.buffers[i]->Release(false, false);
        ++dropped;
        // One retry: a second failure is logged and the frame is given up.
        if (OutputPost(0, &m, 0) != 0)
          YOMBLE_ERR(DbgLevelGet(), "failed to send LTM buffer for frame=%d\n", static_cast<int>(frame));
      } else {
        YOMBLE_ERR(DbgLevelGet(), "failed to send LTM buffer for frame=%d\n", static_cast<int>(frame));
      }
    }
  }
  // Gives back the reference obtained from the pool, whether or not the post succeeded.
  out->Release(false, false);
  TraceEvent(kTraceLTMEnd);
}

void CLTM::CaptureStatistics(unsigned long count, CBuffer** buffers) {
  // Buffers come by position: statistics, frame record, host block, lens shading. Missing ones at
  // the end become null.
  CBuffer* const statsBuf = count > 0 ? buffers[0] : nullptr;
  CBuffer* const metaBuf = count > 1 ? buffers[1] : nullptr;
  CBuffer* const hostBuf = count > 2 ? buffers[2] : nullptr;
  CBuffer* const lscBuf = count > 3 ? buffers[3] : nullptr;
  sLTMFrameMeta const* meta = MetaOf(metaBuf, &mFrameMeta);
  // The record: inside the host block when its word 64 names it, else
  // buffer 0; every area bounded by the buffer that holds it.
  uint8_t const* base = nullptr;
  // Bytes from base to the end of the buffer that holds it; area() checks offsets against this.
  uint64_t room = 0;
  // Stays true even if the offset turns out to be bad, so buffer 0 is not used in its place and
  // the error below is logged.
  bool named = false;  // the host block names the record
  if (hostBuf && hostBuf->Data(0) && hostBuf->Size(0) >= kLTMHostStatsWord + 4) {
    uint32_t const at = Get<uint32_t>(static_cast<uint8_t const*>(hostBuf->Data(0)), kLTMHostStatsWord);
    if (at) {
      named = true;
      // The sum is made in 64 bits, as an offset near 4 GiB would wrap in 32 and pass the test.
      if (uint64_t{at} + sizeof(sLTMCaptureStats) <= hostBuf->Size(0)) {
        base = static_cast<uint8_t const*>(hostBuf->Data(0)) + at;
        room = hostBuf->Size(0) - at;
      } else {
        YOMBLE_ERR(DbgLevelGet(), "%s: LTM statistics offset %u past the host block\n", Name(), at);
      }
    }
  }
  if (!named && statsBuf && statsBuf->Data(0) && statsBuf->Size(0) >= sizeof(sLTMCaptureStats)) {
    base = static_cast<uint8_t const*>(statsBuf->Data(0));
    room = statsBuf->Size(0);
  }
  // Zeroed, so that without a record the thumbnail stride passed on below is 0. Copied because the
  // record may lie unaligned in the host block.
  sLTMCaptureStats rec{};
  if (base) std::memcpy(&rec, base, sizeof rec);
  CLTMCoreLTM51* const core = mpDrv->Core();
  sLTMCoreState const* st = core ? core->State() : nullptr;
  // A nonzero address takes precedence. Offsets count from the record, not from the buffer: with
  // room 1000, offset 900 and size 200 give null.
  auto area = [&](uint64_t address, uint32_t offset, uint32_t size) -> uint8_t const* {
    if (address) return reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
    if (!base || uint64_t{offset} + size > room) return nullptr;
    return base + offset;
  };
  uint8_t const* thumb = base ? area(rec.thumbAddress, rec.thumbOffset, rec.thumbSize) : nullptr;
  uint8_t const* hist = base ? area(rec.blockAddress, rec.blockOffset, rec.blockSize) : nullptr;
  bool valid = thumb && hist && st && rec.thumbStride >= kLTMThumbComponents;
  uint32_t const nx = st ? st->blocksX2 : 0, ny = st ? st->blocksY2 : 0;
  if (valid) {
    // The stride counts 16-bit values, hence the factor 2: a 32x24 thumbnail with stride 5 needs
    // 7680 bytes.
    uint64_t const thumbNeed = uint64_t{st->thumbWidth} * st->thumbHeight * rec.thumbStride * 2;
    valid = rec.thumbSize >= thumbNeed;
  }
  uint32_t const bins = rec.binsPerBlock;
  // Width is in the high half and height in the low half: 0x07800438 is 1920x1080.
  uint32_t const iw = rec.imageSize >> 16, ih = rec.imageSize & 0xFFFF;
  // Counts whole blocks; 240x180 blocks in 1920x1080 give 8 * 6 = 48. A zero block size gives 0
  // instead of a division by zero.
  uint32_t const blocks = rec.blockWidth && rec.blockHeight ? (iw / rec.blockWidth) * (ih / rec.blockHeight) : 0;
  // The counts are 16-bit, so 48 blocks of 64 bins need 6144 bytes. More blocks than the core's
  // grid are accepted here, and the first nx * ny are read.
  if (valid) valid = (bins == 64 || bins == 32) && blocks >= nx * ny && blocks > 0 && blocks <= kLTMMaxBlocks &&
                     uint64_t{blocks} * bins * 2 <= rec.blockSize;
  if (valid) {
    Invalidate(thumb, rec.thumbSize);
    Invalidate(hist, rec.blockSize);
    // The block's counts in 32 bins, normalised to sum 1.
    auto const* h = reinterpret_cast<uint16_t const*>(hist);
    for (uint32_t b = 0; b < nx * ny; ++b) {
      float sum = 0;
      float* dst = mBlockHist + b * kLTMBins;
      for (uint32_t j = 0; j < kLTMBins; ++j) {
        // A 64-bin source is folded in pairs, bins 0 and 1 into 0, bins 62 and 63 into 31. A
        // 32-bin source is taken as it is.
        uint32_t const v = bins == 64 ? uint32_t{h[b * 64 + 2 * j]} + h[b * 64 + 2 * j + 1] : h[b * 32 + j];
        dst[j] = static_cast<float>(v);
        sum += dst[j];
      }
      // An empty block becomes all zeros; dividing by its sum would give NaN.
      for (uint32_t j = 0; j < kLTMBins; ++j) dst[j] = sum > 0 ? dst[j] / sum : 0.0f;
    }
  } else if (base || named) {
    YOMBLE_ERR(DbgLevelGet(), "%s: capture LTM statistics outside their buffers: neutral curves\n", Name());
  }
  CBuffer* out = Pool(0) ? Pool(0)->Get(0) : nullptr;
  // RunAndPost writes a whole output record, so a short buffer is returned to the pool and the
  // frame counts as having none.
  if (out && (!out->Data(0) || out->Size(0) < sLTMOutput::kSize)) {
    out->Release(false, false);
    out = nullptr;
  }
  if (out) {
    // The capture gives no image histograms: until the algorithm control's
    // statistics have brought some, the frame runs without statistics.
    bool const statsInvalid = !valid || !bImageHistValid;
    // A thumbnail outside its buffer is not handed on at all (the gamut ratio reads it too).
    RunAndPost(out, meta, valid ? thumb : nullptr, mBlockHist, mImageHist, rec.thumbStride, ShadingOf(lscBuf),
               statsInvalid, 0);
  } else {
    ++noBuffer;
  }
}

void CLTM::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                           void* extra) {
  if (input == 0 && OutputPipe(0) && mpDrv) CaptureStatistics(count, buffers);
  // The base class gets the buffers on every path, after the statistics have been read from them.
  CIOObject::BufferProcessor(input, count, buffers, extraLength, extra);
}

// --- the newest generation -----------------------------------------------------------------

CLTMWendo::CLTMWendo(char const* name, CObject* parent, int priority) : CLTM(name, parent, priority) {
  // Marks the driver type before the driver is built; any nonzero value stands for slot 1 in
  // Command.
  DriverTypeSet(1);
  char n[kNameSize];
  mOwnDrv = new CLTMDrvLTM51(NameAppend(n, "Dev"), this);
  mpDrv = mOwnDrv;
  // Spawned after mpDrv is set, because commands are refused while it is null.
  spawned = mpDrv && Spawn(kStack, 0, nullptr, false) == 0;
  ResetInternalState();
  TraceEvent(kTraceLTMCreated);
}

CLTMWendo::~CLTMWendo() = default;

void CLTMWendo::ResetInternalState() {
  CLTM::ResetInternalState();
  std::memset(mBlockHist, 0, sizeof mBlockHist);
  std::memset(mImageHist, 0, sizeof mImageHist);
  // Cleared together with mImageHist, so that captures don't treat the zeroed histograms as real
  // statistics.
  bImageHistValid = false;
}

// Handles the statistics on input 1 itself and leaves other inputs to CLTM, which also forwards to
// CIOObject; the early return keeps that from happening twice.
void CLTMWendo::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                unsigned long extraLength, void* extra) {
  if (input != 1 || !OutputPipe(0) || !mpDrv) {
    CLTM::BufferProcessor(input, count, buffers, extraLength, extra);
    return;
  }
  CBuffer* const descBuf = count > 0 ? buffers[0] : nullptr;
  CBuffer* const metaBuf = count > 1 ? buffers[1] : nullptr;
  CBuffer* const lscBuf = count > 3 ? buffers[3] : nullptr;
  // The drop mode is optional trailing data; a shorter block means 0.
  uint8_t const dropMode = extra && extraLength > kLTMDropModeAt ? static_cast<uint8_t*>(extra)[kLTMDropModeAt] : 0;
  sLTMFrameMeta const* meta = MetaOf(metaBuf, &mFrameMeta);
  // Zeroed, so that without a descriptor the addresses are null and the sizes fail the tests
  // below.
  sLTMStatsDescriptor d{};
  bool have = descBuf && descBuf->Data(0) && descBuf->Size(0) >= sizeof d;
  if (have) {
    descBuf->Invalidate();
    std::memcpy(&d, descBuf->Data(0), sizeof d);
  }
  sLTMCoreState const* st = mpDrv->Core() ? mpDrv->Core()->State() : nullptr;
  auto const* thumb = reinterpret_cast<void const*>(static_cast<uintptr_t>(d.thumbAddress));
  auto const* hist = reinterpret_cast<uint16_t const*>(static_cast<uintptr_t>(d.blockAddress));
  auto const* image = reinterpret_cast<uint32_t const*>(static_cast<uintptr_t>(d.imageHistAddress));
  // Every area against the size the descriptor gives for it and the grid
  // the core computes on; anything short runs the frame without statistics.
  uint32_t const blocks = uint32_t{d.blocksX} * d.blocksY;
  bool thumbOk = have && st && thumb && d.thumbStride >= kLTMThumbComponents &&
                 uint64_t{d.thumbSize} >= uint64_t{st->thumbWidth} * st->thumbHeight * d.thumbStride * 2;
  // Stricter than the capture path: 64 bins exactly, and the grid must equal the core's in both
  // directions. The three areas are judged separately, so a good one still refreshes its histogram
  // while another is bad.
  bool blockOk = have && st && hist && d.binsPerBlock == 64 && blocks > 0 && blocks <= kLTMMaxBlocks &&
                 d.blocksX == st->blocksX2 && d.blocksY == st->blocksY2 && uint64_t{blocks} * 64 * 2 <= d.blockSize;
  bool imageOk = have && image && d.imageHistSize >= 4 * kLTMImageHistBins * 4 && d.imageWidth && d.imageHeight;
  if (have && !(thumbOk && blockOk && imageOk))
    YOMBLE_ERR(DbgLevelGet(), "%s: LTM statistics outside their areas: neutral curves\n", Name());
  if (thumbOk) Invalidate(thumb, d.thumbSize);
  if (blockOk) {
    Invalidate(hist, d.blockSize);
    // The expected count of a block, used instead of its real sum: 240x180 pixels with shift 0
    // give 21600, with shift 1 10800. A shift that brings it to 0 yields zero bins.
    uint64_t const unit = (uint64_t{d.blockWidth} * d.blockHeight) >> (d.shift + 1);
    for (uint32_t b = 0; b < blocks; ++b) {
      float sum = 0;
      float* dst = mBlockHist + b * kLTMBins;
      for (uint32_t j = 0; j < kLTMBins - 1; ++j) {
        uint32_t const v = uint32_t{hist[b * 64 + 2 * j]} + hist[b * 64 + 2 * j + 1];
        dst[j] = unit ? static_cast<float>(v) / static_cast<float>(unit) : 0.0f;
        sum += dst[j];
      }
      // The last bin takes what is missing to 1 and source bins 62 and 63 are not read: if the
      // first 31 add up to 0.9 it gets 0.1, and at 1 or more it gets 0.
      dst[kLTMBins - 1] = sum < 1 ? 1 - sum : 0.0f;
    }
  }
  if (imageOk) {
    Invalidate(image, d.imageHistSize);
    // Half the pixels of the image, 1036800 for 1920x1080, is the full count for each of the four
    // histograms.
    uint64_t const unit = (uint64_t{d.imageWidth} * d.imageHeight) >> 1;
    for (int h = 0; h < 4; ++h) {
      float sum = 0;
      float* dst = mImageHist + h * kLTMImageHistBins;
      for (int i = 0; i < kLTMImageHistBins - 1; ++i) {
        dst[i] = unit ? static_cast<float>(image[h * kLTMImageHistBins + i]) / static_cast<float>(unit) : 0.0f;
        sum += dst[i];
      }
      dst[kLTMImageHistBins - 1] = sum < 1 ? 1 - sum : 0.0f;
    }
    // Stays set until a reset. A later frame with a bad area leaves the last good histograms in
    // use for captures.
    bImageHistValid = true;
  }
  // Runs before RunAndPost so the driver has the faces when it processes this frame. The result is
  // ignored, as a failed lookup just keeps the earlier ones.
  ProcessFDInput(meta);
  CBuffer* out = Pool(0) ? Pool(0)->Get(0) : nullptr;
  if (out && (!out->Data(0) || out->Size(0) < sLTMOutput::kSize)) {
    YOMBLE_ERR(DbgLevelGet(), "%s: LTM buffer of %u bytes too small\n", Name(), out->Size(0));
    out->Release(false, false);
    out = nullptr;
  }
  if (!out) {
    YOMBLE_ERR(DbgLevelGet(), "Unable to get LTM buffer!\n");
    ++noBuffer;
  } else {
    // One bad area marks the whole frame's statistics invalid, though the histogram arrays are
    // passed in any case.
    RunAndPost(out, meta, thumbOk ? thumb : nullptr, mBlockHist, mImageHist, d.thumbStride, ShadingOf(lscBuf),
               !(thumbOk && blockOk && imageOk), dropMode);
  }
  // Comes last because the shading pointer given to RunAndPost points into one of these buffers.
  CIOObject::BufferProcessor(input, count, buffers, extraLength, extra);
}
