// Exposure bracketing of the dual-stream controller: a host bracket
// becomes one parameter record for the exposure filter, focus is prepared
// for the burst, the channel's bracketing tag moves on, and the frame
// history may be asked to keep frames around the burst.
#include <cstring>
#include <type_traits>

#include "camera/channel_components.h"
#include "camera/ds_controller_pluv.h"
#include "camera/ds_dispatch.h"
#include "camera/ic_base.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"

using dsdispatch::Failed;
using dsdispatch::Rd16;
using dsdispatch::Rd32;

namespace {

// These limits match the fixed tables in the parameter records and the space between fields in the
// host request. In the bias layout 12 two-byte values from +14 end at +38, where the window count
// sits, and 16 windows of 12 bytes from +40 end at +232, where the integration limit is read.
constexpr unsigned kMaxBrackets = 12, kMaxWindows = 16, kMaxFrames = 8;

// Where a bracket's fields lie in its host record, which mode it arms and
// which log lines it prints. The two-camera forms carry the second
// camera's values after the first's record (bias values at +292, manual
// exposures at +336 and gains at +384).
enum eBracketLog { kLogBias, kLogManual, kLogOis, kLogDualManual, kLogDualOis, kLogDual };
// One row of the form table. BracketCommand looks up the request's id and takes every difference
// between forms from the row. A new form therefore needs its own row, and its offsets must agree
// with the host's layout.
struct sBracketForm {
  uint16_t id;
  bool manual;
  uint32_t mode;  // 0: the channel's bracketing mode (all ones: 1)
  // dual says the request carries second-camera values, gb whether the word at +238 is read at
  // all, and focusInResult whether a failed focus preparation counts in the command's status. With
  // focusInResult false the focus status is left out of the returned value.
  bool depthOfField, dual, gb, focusInResult;
  eBracketLog log;
  // Byte offsets from the start of the request. windowsAt points at the 16-bit window count, with
  // the window records shortly after it; tmEnableAt points at the history enable byte, with the
  // history record 4 bytes later.
  uint32_t windowsAt, tmEnableAt;
};
// The two layouts differ because manual forms carry 32-bit exposures from +16 and 16-bit gains
// from +64, so 12 brackets end at +88. Sixteen windows from +92 then end at +284, the manual
// forms' enable byte.
constexpr sBracketForm kForms[] = {
    {0x0222, false, 0, false, false, true, true, kLogBias, 38, 240},
    {0x024C, false, 0, true, false, true, true, kLogBias, 38, 240},
    {0x023D, false, 3, false, false, false, true, kLogOis, 38, 240},
    {0x024D, false, 3, true, false, false, true, kLogOis, 38, 240},
    {0x0233, true, 0, false, false, false, false, kLogManual, 88, 284},
    {0x024B, true, 0, true, false, false, false, kLogManual, 88, 284},
    {0x0246, true, 9, false, true, false, false, kLogDualManual, 88, 284},
    {0x024E, true, 9, true, true, false, false, kLogDualManual, 88, 284},
    {0x0248, false, 8, false, true, false, true, kLogDualOis, 38, 240},
    {0x0250, false, 8, true, true, false, true, kLogDualOis, 38, 240},
    {0x024F, false, 0, true, true, true, true, kLogDual, 38, 240},
    {0x0247, false, 0, false, true, true, true, kLogDual, 38, 240},
};

// The ISP clock in seconds, for the log lines.
double IspSeconds() {
  // A frequency of 0 gives 0.0 instead of a division by zero.
  uint32_t const f = IspTimestampFrequency();
  return f ? static_cast<double>(IspTimeCodeGet()) / f : 0.0;
}

}  // namespace

// Turns the history part of a bracket request into a snapshot request. q is the whole request,
// read only for its channel word; tm is the history record inside it, whose fields are counted
// from its own start. Callers update the channel's bracketing tag first, because the tag is copied
// into the snapshot here.
int CDSControllerPluv::TimeMachineCapture(sDSCChannelInfo* r, uint8_t const* q, uint8_t const* tm) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv const& p = pluv[c];
  sTMSnapShotRequest s;
  s.retain = Rd16(tm + 12);
  // The clamp keeps the frame loop inside the 8-entry tables. Both bracket commands already refuse
  // a larger number, so it matters only to a caller without that check.
  s.count = Rd16(tm + 14) < kMaxFrames ? Rd16(tm + 14) : kMaxFrames;
  s.option = Rd16(tm + 16);
  // The 64-bit time arrives as two 32-bit words, low word first. The log line prints the low half
  // only.
  s.time = Rd32(tm + 20) | static_cast<uint64_t>(Rd32(tm + 24)) << 32;
  int32_t const mode = r->commands.aeBracketingMode;
  s.bracketingMode = mode;
  // This must be the tag of the burst just armed, so that the kept frames can be matched to it;
  // calling this method before the tag moves on would hand over the previous burst's number.
  s.flags = p.bracketingTag;
  s.type = Rd16(tm + 28);
  if (printEnabled)
    CLogger::Print("TM Capture: ch:0x%x num:%u retain:%u fstype:%u ts:%u mode:%u bktag:0x%x rqtype:%u\n",
                   static_cast<unsigned>(c), s.count, s.retain, s.option, static_cast<unsigned>(s.time),
                   static_cast<unsigned>(mode), p.bracketingTag, s.type);
  // Frames are byte pairs from +30, index first and type second: frame 2 has its index at +34 and
  // its type at +35.
  for (unsigned i = 0; i < s.count; ++i) {
    s.frames[i] = tm[30 + 2 * i];
    s.words[i] = tm[31 + 2 * i];
    if (printEnabled) CLogger::Print("-- frameIdx[%d]:%u frameType[%d]:%u\n", i, s.frames[i], i, s.words[i]);
  }
  // The tag is bits 16 to 30 of the record's own channel word, with bit 31 masked off. A word of
  // 0x80030000 gives tag 3.
  uint32_t const frameTag = (Rd32(tm + 8) >> 16) & 0x7FFF;
  CICBase::PropertyWrite(c, 0x5A6, frameTag);
  uint32_t const word = Rd32(q + 8);
  // With bit 31 set the whole word goes on as the target, group bits included. Otherwise the
  // snapshot goes to the channel's master, which need not be the channel that took the command.
  unsigned long const target =
      (word >> 31) ? word : static_cast<unsigned long>(Port("CSystemConfigurator", "MasterChannelGet", {c}));
  return CTimeMachine::SnapShot(target, &s);
}

// Prepares focus for a burst in a fixed order: suspend the focus filter, put the lens drivers into
// the bracket focus mode, then load the focus windows and mark them configured. count is the
// number of windows, not of brackets, and 0 is valid: the filter and lenses are still prepared.
// Statuses are ORed together, so a nonzero answer says that something failed but is not one
// particular error code.
int CDSControllerPluv::BracketingCaptureFocusHelper(uint16_t count, uint8_t const* windows, sDSCChannelInfo* r,
                                                    bool multi) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv const& p = pluv[c];
  if (p.rawReprocessMode == 2) return 0;
  unsigned long const m = msSyncEnabled ? static_cast<unsigned long>(Port("CSystemConfigurator", "MasterChannelGet", {c})) : c;
  unsigned long const other = m == 0 ? 1 : 0;
  // The focus filter is told to treat the burst as a group only if the request is for several
  // cameras, synchronisation is on, and the partner channel exists and has a frame skipping ratio
  // of 1. The partner is channel 1 for master 0 and channel 0 for any other master.
  bool const group = multi && msSyncEnabled && other < ChannelCount() && channels[other].commands.minFrameSkippingRatio == 1;
  Port("CAFVelmor", "FocusAndSuspendForBracket", {c, group});
  // Only focus modes 1 and 8 are written to the lens drivers here. A multi-camera request writes
  // lenses 0 and 1, skipping one without a driver; a single-camera request writes the master's
  // lens and leaves the loop after one pass.
  if (p.bracketFocusMode == 1 || p.bracketFocusMode == 8) {
    for (unsigned long k = 0; k < 2; ++k) {
      unsigned long const lens = multi ? k : m;
      if (Has("CLensCtrlDrv", lens)) Port("CLensCtrlDrv", "PropertyAccess", {lens, 0x522, p.bracketFocusMode, 1});
      if (!multi) break;
    }
  }
  if (count == 0) return 0;
  int status = 0;
  // The geometry is read once and applied to each window, so all windows of a burst are mapped
  // with the same one.
  dsgeo::sStatGeometry const g = StatGeometry(c);
  bool const second = p.secondaryStats && Other(c) < ChannelCount();
  for (unsigned i = 0; i < count; ++i) {
    // A window record is 12 bytes: a 32-bit number, then four 16-bit normalised values. Window 1
    // therefore starts at +12 and its rectangle at +16.
    uint8_t const* w = windows + 12 * i;
    dsgeo::sNormRect const n{Rd16(w + 4), Rd16(w + 6), Rd16(w + 8), Rd16(w + 10)};
    sBTRect const s = dsgeo::StatWindowMap(g, n);
    status |= static_cast<int>(Port("CFEStat", "AFWindow4BracketCaptureSet", {c, Rd32(w), s.x, s.y, s.width, s.height, 1}));
    // When secondary statistics are in use, the other channel gets the same rectangle, mapped with
    // this channel's geometry.
    if (second)
      status |= static_cast<int>(Port("CFEStat", "AFWindow4BracketCaptureSet", {Other(c), Rd32(w), s.x, s.y, s.width, s.height, 1}));
  }
  // Sent once, after the last window is in place, and also after a window that failed; the failure
  // stays visible in the returned status.
  status |= static_cast<int>(Port("CFEStat", "AFWindow4BracketCaptureConfigured", {c, 1}));
  if (second) status |= static_cast<int>(Port("CFEStat", "AFWindow4BracketCaptureConfigured", {Other(c), 1}));
  return status;
}

// Keeps the focus deltas for later depth-of-field brackets; nothing is sent to a filter here. The
// request is copied with its header, so the stored offsets equal the host's: count at +12, the
// first camera's deltas from +14 and the second's from +38.
int CDSControllerPluv::FocusDeltaSet(sDSCChannelInfo* r, uint8_t* q) {
  sDSCChannelInfoPluv& p = pluv[r->channel];
  std::memcpy(p.focusDeltas, q, sizeof p.focusDeltas);
  uint16_t count = Rd16(q + 12);
  if (count > kMaxBrackets) count = kMaxBrackets;
  // The clamped count is written back into the stored copy, since BracketCommand uses it as its
  // limit. A request for 20 deltas is stored as 12.
  dsdispatch::Wr16(p.focusDeltas + 12, count);
  for (unsigned i = 0; i < count; ++i)
    if (printEnabled)
      CLogger::Print("[%s] CH = 0x%x AE Bracketing focus delta Set #%u [%d, %d]\n", Name(), static_cast<unsigned>(r->channel),
                     i, static_cast<int16_t>(Rd16(q + 14 + 2 * i)), static_cast<int16_t>(Rd16(q + 38 + 2 * i)));
  return 0;
}

// Handles the forms listed in kForms. The request is checked in full before any state changes,
// then focus is prepared, the record filled, the tag advanced, the record sent and, if asked for,
// the history snapshot taken. An unknown id or a refused request returns -1.
int CDSControllerPluv::BracketCommand(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  uint16_t const id = Rd16(q + 4);
  sBracketForm const* form = nullptr;
  for (sBracketForm const& f : kForms)
    if (f.id == id) form = &f;
  if (!form) return -1;
  unsigned long const c = r->channel;
  unsigned const ch = static_cast<unsigned>(c);
  sDSCChannelInfoPluv& p = pluv[c];
  uint16_t const count = Rd16(q + 12), windows = Rd16(q + form->windowsAt);
  uint8_t const* windowRecords = q + form->windowsAt + (form->manual ? 4 : 2);
  uint8_t const* tm = q + form->tmEnableAt + 4;
  bool const tmEnable = q[form->tmEnableAt] != 0;
  // The tables hold 12 brackets, 16 focus windows and 8 history frames: a
  // request past them is refused before anything changes.
  bool refused = count > kMaxBrackets || windows > kMaxWindows || Rd16(tm + 14) > kMaxFrames;
  // Window numbers must lie in 0 to 15. The loop tests refused first, so a window count over the
  // limit is never used to walk the records.
  for (unsigned i = 0; i < windows && !refused; ++i) refused = Rd32(windowRecords + 12 * i) > 15;
  if (refused) {
    if (debugLevel >= 10)
      CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "[%s] CH = 0x%x bracket of %u, %u focus windows refused\n",
                     Name(), ch, count, windows);
    return -1;
  }
  uint32_t const word = Rd32(q + 8);
  bool const multi = word >> 31;
  // The two-camera forms name the channel's master; a colour camera whose
  // master is the infrared pair's colour channel (2) brackets the pair:
  // the second camera's values are its projector patterns.
  unsigned long const master =
      form->dual ? static_cast<unsigned long>(Port("CSystemConfigurator", "MasterChannelGet", {c})) : c;
  bool const rgbIr = id == 0x0247 && master == 2;
  int32_t const stored = r->commands.aeBracketingMode;
  // A form with its own mode wins; otherwise the channel's stored mode is used, with -1 read as 1.
  // Form 0x0222 with a stored mode of 4 sends 4, while 0x023D sends 3 whatever is stored.
  uint32_t mode = form->mode ? form->mode : stored == -1 ? 1u : static_cast<uint32_t>(stored);
  // The colour and infrared pair accepts only modes 5 to 7 from the channel. A stored 6 is kept; a
  // stored 2 or -1 becomes 7.
  if (rgbIr) mode = stored >= 5 && stored <= 7 ? static_cast<uint32_t>(stored) : 7u;
  uint32_t const maxInt = form->manual ? 0 : Rd32(q + 232);
  uint16_t const maxGain = form->manual ? 0 : Rd16(q + 236), gb = form->gb ? Rd16(q + 238) : 0;
  // The manual forms print the tag's bits as they were; the summaries,
  // printed last (for a refused bracket too), as the bracket left them.
  unsigned const aeBit = (p.bracketingTag >> 16) & 1, tmBit = (p.bracketingTag >> 17) & 1;
  // The lambda reads the tag when it is called, not here, which is why it can report the bits as
  // the burst left them. The manual and the two-camera OIS forms have no branch in it, as they
  // print elsewhere.
  auto const summary = [&](int status) {
    if (!printEnabled) return;
    unsigned const aeNow = (p.bracketingTag >> 16) & 1, tmNow = (p.bracketingTag >> 17) & 1;
    if (form->log == kLogBias) {
      CLogger::Print("[%s] CH = 0x%x AE Bracketing Set [count #%d, mode %d, GB 0x%x, MaxInt %d, maxGain 0x%x]\n", Name(), ch,
                     count, static_cast<int>(mode), gb, static_cast<int>(maxInt), maxGain);
      CLogger::Print("\t\t afWin #%d\n", windows);
      CLogger::Print("\t\t TM brackets [en %d retain %d numFrames %d] AE %u, TM %u, %s\n", tmEnable, Rd16(tm + 12),
                     Rd16(tm + 14), aeNow, tmNow, Failed(status));
    } else if (form->log == kLogOis) {
      CLogger::Print("[%s] CH = 0x%x   OIS AE Bracketing Set [count #%d, mode %d, MaxInt %d, maxGain 0x%x], afWin #%d %s TM "
                     "brackets [en %d retain %d numFrames %d] AE %u, TM %u\n",
                     Name(), ch, count, static_cast<int>(mode), static_cast<int>(maxInt), maxGain, windows, Failed(status),
                     tmEnable, Rd16(tm + 12), Rd16(tm + 14), aeNow, tmNow);
    } else if (form->log == kLogDual) {
      CLogger::Print(rgbIr ? "[%s] CH = 0x%x %zu AE RGB+IR Bracketing Set [count #%d, mode %d, GB 0x%x, MaxInt %d, maxGain "
                             "0x%x], afWin #%dTM %d [%d %d] %s\n"
                           : "[%s] CH = 0x%x %zu AE DUAL Bracketing Set [count #%d, mode %d, GB 0x%x, MaxInt %d, maxGain "
                             "0x%x], afWin #%dTM %d [%d %d] %s\n",
                     Name(), word, static_cast<size_t>(master), count, static_cast<int>(mode), gb, static_cast<int>(maxInt),
                     maxGain, windows, tmEnable, Rd16(tm + 12), Rd16(tm + 14), Failed(status));
    }
  };
  if (printEnabled && form->log == kLogManual)
    CLogger::Print("[%s] CH = 0x%x AE Bracketing Set [#%d, mode %d],%s TM [%d retain %d num %d] AE %u, TM %u\n", Name(), ch,
                   count, static_cast<int>(stored), "", tmEnable, Rd16(tm + 12), Rd16(tm + 14), aeBit, tmBit);
  if (printEnabled && form->log == kLogDualManual)
    CLogger::Print("[%s] CH = 0x%x   AE Dual Manual Bracketing Set [#%d, mode %d], %s\n", Name(), ch, count,
                   static_cast<int>(mode), "");
  // A stopped channel or an empty bracket is no error: *d is set to 1 and 0 is returned, with
  // focus, tag and filters untouched.
  if (!r->channelStarted || count == 0) {
    *d = 1;
    summary(0);
    return 0;
  }
  // The colour plus infrared pair prepares no focus.
  int const r1 = rgbIr ? 0 : BracketingCaptureFocusHelper(windows, windowRecords, r, multi);
  sAEBracketingParams params;
  params.mode = mode;
  params.multi = multi;
  params.manual = form->manual;
  params.rgbIrPair = rgbIr;
  params.count = static_cast<uint8_t>(count);
  params.maxIntegration = maxInt;
  params.maxGain = maxGain;
  params.gb = gb;
  // The count was limited to 12 when the deltas were stored. Brackets beyond it keep the record's
  // initial deltas: with 3 stored and 5 brackets, numbers 3 and 4 get none.
  uint16_t const deltas = Rd16(p.focusDeltas + 12);
  for (unsigned i = 0; i < count; ++i) {
    if (form->manual) {
      auto& m = params.perBracket.manual;
      m.exposureA[i] = Rd32(q + 16 + 4 * i);
      m.gainA[i] = Rd16(q + 64 + 2 * i);
      if (form->dual) {
        m.exposureB[i] = Rd32(q + 336 + 4 * i);
        m.gainB[i] = Rd16(q + 384 + 2 * i);
        if (printEnabled)
          CLogger::Print(" Dual Manual Bracketing [#%d, M Exp %d, M Gain 0x%x, S Exp %d, S Gain 0x%x]\n", i,
                         static_cast<int>(m.exposureA[i]), m.gainA[i], static_cast<int>(m.exposureB[i]), m.gainB[i]);
      } else if (printEnabled) {
        CLogger::Print(" Bracketing [#%d, Exposure %d, Gain 0x%x]\n", i, static_cast<int>(m.exposureA[i]), m.gainA[i]);
      }
    } else {
      auto& b = params.perBracket.bias;
      b.a[i] = Rd16(q + 14 + 2 * i);
      // A form without a second camera takes 0 here, because in its request +292 lies beyond the
      // history record and is not part of the layout.
      uint16_t const second = form->dual ? Rd16(q + 292 + 2 * i) : 0;
      if (rgbIr) {
        // For the colour and infrared pair the second value is a strobe selection, not an exposure
        // bias, so it is translated into a pattern code and stored apart from the biases.
        params.pattern.code[i] = PatternCode(second);
        if (printEnabled)
          CLogger::Print("[%s] CH = 0x%x:RGB+IR BKT mode %d: IR pat[%i] = %d\n", Name(), ch, static_cast<int>(mode),
                         static_cast<int>(i), static_cast<int>(params.pattern.code[i]));
      } else {
        b.b[i] = second;
      }
      if (printEnabled && form->log == kLogDualOis)
        CLogger::Print("[%s] CH = %x %x Dual OIS AE Bracketing Set [count #%d, mode %d, type [%u, %u], MaxInt %d, maxGain "
                       "0x%x], afWin #%dTM %d [%d %d] %s\n",
                       Name(), word, static_cast<unsigned>(master), count, static_cast<int>(mode), b.a[i], b.b[i],
                       static_cast<int>(maxInt), maxGain, windows, tmEnable, Rd16(tm + 12), Rd16(tm + 14), Failed(r1));
    }
    // The shallow depth-of-field forms take the channel's stored deltas
    // (the second camera's too for the two-camera forms).
    if (form->depthOfField && i < deltas) {
      // The stored 16-bit words are signed; the cast turns 0xFFF6 into -10.
      params.deltaA[i] = static_cast<int16_t>(Rd16(p.focusDeltas + 14 + 2 * i));
      if (form->dual) params.deltaB[i] = static_cast<int16_t>(Rd16(p.focusDeltas + 38 + 2 * i));
    }
  }
  // The low 4 bits count bursts and wrap, bit 16 marks an exposure bracket and bit 17 a history
  // request; bits 2 to 15 apart from the counter are cleared and bits 18 upward kept. From 0x1000F
  // with history enabled the tag becomes 0x30000. It moves on before the send, so a failed send
  // still uses up a number.
  p.bracketingTag = (p.bracketingTag & ~0x3FFFFu) | ((p.bracketingTag + 1) & 0xF) | 1u << 16 | (tmEnable ? 1u << 17 : 0);
  int status = static_cast<int>(ports->Send("CAEBase", "BracketingParamsSet", {c, 1}, &params, sizeof params));
  if (form->focusInResult) status |= r1;
  if (tmEnable) status |= TimeMachineCapture(r, q, tm);
  summary(status);
  return status;
}

// Translates the host's strobe selection into the pattern code that the exposure records use. The
// codes do not follow the host's order, so a host value must pass through here before it is stored
// or compared. A value not listed gives 0.
uint32_t CDSControllerPluv::PatternCode(uint32_t strobe) {
  switch (strobe) {
    case 1: return 5;
    case 2: return 4;
    case 3: return 6;
    case 4: return 7;
    case 4096: return 3;  // flood
    default: return 0;
  }
}

// Serves three ids: 0x025A cancels the repeat sequence, 0x0251 sets a manual bracket with a
// projector mode for each entry, and the remaining path sets or clears the repeat sequence. Unlike
// BracketCommand, none of them changes the bracketing tag or prepares focus.
int CDSControllerPluv::ProjectorBracketCommand(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  unsigned long const c = r->channel;
  unsigned const ch = static_cast<unsigned>(c);
  uint16_t const id = Rd16(q + 4);
  bool const multi = Rd32(q + 8) >> 31;
  if (id == 0x025A) {  // a header only
    // Only the multi flag is filled in; the rest of the record keeps its initial values. The
    // cancel is sent without checking whether the channel has started.
    sAEProjectorRepeatSequenceParams cancel;
    cancel.multi = multi;
    int const status = static_cast<int>(ports->Send("CAEBase", "ProjectorRepeatParamsSet", {c, 1}, &cancel, sizeof cancel));
    if (printEnabled)
      CLogger::Print("[%s] CH = 0x%x  Projector repeat sequence canceled. Projector is off. %s\n", Name(), ch, Failed(status));
    return status;
  }
  // The tables hold 12 entries; a count whose low byte is 0 while it is
  // not would arm an empty sequence: both refused.
  uint16_t const count = Rd16(q + 12);
  if (count > kMaxBrackets) return -1;
  if (id == 0x0251) {
    if (printEnabled) CLogger::Print("[%s] CH = 0x%x  AE-Projector Manual Bracketing Set [#%d], %s\n", Name(), ch, count, "");
    if (!r->channelStarted || count == 0) {
      *d = 1;
      return 0;
    }
    sAEBracketingParams params;
    params.mode = 14;
    params.multi = multi;
    params.count = static_cast<uint8_t>(count);
    for (unsigned i = 0; i < count; ++i) {
      params.perBracket.manual.exposureA[i] = Rd32(q + 16 + 4 * i);
      params.perBracket.manual.gainA[i] = Rd16(q + 64 + 2 * i);
      // Each host entry is the first 68 bytes of a mode: the fifth pulse's
      // width is not in it and stays 0 (nothing read from the next entry).
      static_assert(std::is_trivially_copyable_v<ProjectorMode>, "filled from the host's bytes");
      std::memcpy(static_cast<void*>(&params.projector[i]), q + 336 + 68 * i, 68);
      params.projector[i].pulse[4].width = 0;
      if (printEnabled)
        CLogger::Print(" Bracketing [#%d, ExpTime %d, Gain 0x%x, Proj (%u, %u, %u)]\n", i,
                       static_cast<int>(params.perBracket.manual.exposureA[i]), params.perBracket.manual.gainA[i],
                       params.projector[i].pulse[0].current, params.projector[i].pulse[1].current,
                       params.projector[i].pulse[2].current);
    }
    return static_cast<int>(ports->Send("CAEBase", "BracketingParamsSet", {c, 1}, &params, sizeof params));
  }
  // The repeat sequence (0x0259): the infrared camera's only.
  sAEProjectorRepeatSequenceParams seq;
  // A count of 0 is valid here and sends an empty sequence, which the log calls a clear.
  seq.count = static_cast<uint8_t>(count);
  seq.multi = multi;
  int status = 0;
  bool rejected = c != 3;
  if (!rejected && count) {
    unsigned run = 0;
    for (unsigned i = 0; i < count; ++i) {
      seq.pattern[i] = PatternCode(Rd16(q + 14 + 2 * i));
      // Code 3 is the flood pattern. Two floods in a row are rejected, so 1, 4096, 4096 fails at
      // its third entry, while 1, 4096, 2 passes with one flood.
      if (seq.pattern[i] == 3) {
        ++seq.flood;
        if (++run > 1) rejected = true;
      } else {
        run = 0;
      }
    }
    // The sequence repeats, so its last entry is followed by its first and floods at both ends
    // would also be neighbours. 4096, 1, 4096 is rejected for this, and so is a sequence of a
    // single flood.
    if (seq.pattern[0] == 3 && seq.pattern[count - 1] == 3) rejected = true;
  }
  if (rejected) {
    seq.count = 0;
    *d = 1;
    status = -1;
  } else {
    status = static_cast<int>(ports->Send("CAEBase", "ProjectorRepeatParamsSet", {3, 1}, &seq, sizeof seq));
  }
  if (printEnabled) {
    CLogger::Print("[%s] CH = 0x%x  Projector repeat sequence %s, [#%d] with %u flood, %s\n", Name(), ch,
                   count ? "set" : "clear", seq.count, seq.flood, Failed(status));
    if (count && status == 0)
      for (unsigned i = 0; i < count; ++i) CLogger::Print("\t\t [#%d, strobePattern %u]\n", i, seq.pattern[i]);
  }
  return status;
}

// Sets exposure, gains and projector mode by hand in one step. The values go to the sensor side
// first; the exposure filter's own integration time and gain are updated only once that has
// succeeded, so a failure there leaves the filter with its old values.
int CDSControllerPluv::ManualExposureProjectorSet(sDSCChannelInfo* r, uint8_t* q) {
  unsigned long const c = r->channel;
  unsigned const ch = static_cast<unsigned>(c);
  // Manual values are accepted only while automatic exposure is off or suspended, as a running one
  // would go on setting its own.
  if (r->commands.aeEnabled && !r->commands.aeUpdateSuspended) return -1;
  uint32_t const exposure = Rd32(q + 12), tag = Rd32(q + 24), rate = Rd32(q + 28);
  uint16_t const ag = Rd16(q + 16), isp = Rd16(q + 18), dg = Rd16(q + 20);
  // The three gains are 8.8 fixed point, so each product is shifted back by 8: 0x200, 0x100 and
  // 0x180 give 0x200, then 0x300, a total gain of 3. The 64-bit type holds the second product,
  // which can need 40 bits.
  uint64_t const gain = (((uint64_t{ag} * isp) >> 8) * dg) >> 8;
  if (printEnabled)
    CLogger::Print("[%s] CH = 0x%x   Manual AE Projector  [EXP %d, GAIN 0x%x (AG: 0x%x, ISP: 0x%x DG: 0x%x), FRAMERATE %d, tag %u]\n",
                   Name(), ch, static_cast<int>(exposure), static_cast<unsigned>(gain), ag, isp, dg,
                   static_cast<int>(rate), tag);
  sCICConfigurationGet config;
  int status = CICBase::ConfigurationGet(c, static_cast<int>(r->selectedConfig), &config, -1);
  auto const failed = [&](int s) {
    if (printEnabled) CLogger::Print("[%s] CH = 0x%x   Manual AE-Projector set %s\n", Name(), ch, Failed(s));
    return s;
  };
  if (status) return failed(status);
  constexpr uint64_t kMicroseconds = 256000000ull;  // a second in 8.8 rate units
  if (rate) {
    // The upper limit is the configured rate rounded to a whole number of frames: 0x1DF8, just
    // under 30, gives 0x1E00. A request for exactly 30 then passes.
    uint32_t const top = (uint32_t{config.maxFrameRate} + 0x80) & 0xFF00;
    // The exposure must fit in one frame. At rate 0x1E00, or 7680, a frame lasts 256000000 / 7680
    // = 33333 microseconds, so 33334 is refused. A rate of 0 skips these checks and leaves only
    // the clamp below.
    if (rate < config.minFrameRate || rate > top || exposure > kMicroseconds / rate) return failed(-1);
  }
  // A configuration without a minimum rate gives no frame to clamp to.
  uint32_t e = exposure;
  // The longest frame of the configuration bounds the exposure: a minimum rate of 0x0F00 allows
  // 66666 microseconds, and a longer request is shortened, not refused.
  if (config.minFrameRate && e > kMicroseconds / config.minFrameRate)
    e = static_cast<uint32_t>(kMicroseconds / config.minFrameRate);
  ProjectorMode mode;
  // The host's 68 bytes start at the record's second word; the first 4 bytes keep their initial
  // value. ProjectorBracketCommand copies its entries to the start of the same type instead, so
  // the two host layouts are not interchangeable.
  std::memcpy(reinterpret_cast<uint8_t*>(&mode) + 4, q + 32, 68);
  status = static_cast<int>(ports->Send("CICBase", "ManualExposureGainProjectorSet", {c, e, ag, isp, dg, rate, tag, 1},
                                        &mode, sizeof mode));
  if (status) return failed(status);
  status = CAEBase::IntegrationTimeSet(c, e, true) | CAEBase::GainSet(c, static_cast<uint16_t>(gain), true);
  return status ? failed(status) : 0;
}

namespace {
// A unified entry: eR, sfR, then eTp, sfRM and cTp bytes.
struct sUnifiedEntry {
  uint16_t eR, sfR;
  uint8_t eTp, sfRM, cTp;
};
// Entries lie 8 bytes apart in the host's tables although only 7 bytes are read; callers must step
// by 8.
sUnifiedEntry UnifiedEntryAt(uint8_t const* e) { return {Rd16(e), Rd16(e + 2), e[4], e[5], e[6]}; }
// A camera block's frame: +0 the first value (ev or strobe), +4 tp, +6
// ctp, +24 rf and +25 sawb.
constexpr uint32_t kFrameBytes = 28;
// Copies the bytes because a host field need not be aligned for a float. The values are used in
// log lines only.
float F32(uint8_t const* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

// Handles the single-camera, two-camera (0x025C) and multi-camera (0x025D) unified brackets. After
// the checks it picks the channel that receives the exposures, sends record, focus and frame
// properties, then stores the mode and the new tag before any history snapshot, since the snapshot
// copies both.
int CDSControllerPluv::UnifiedBracketSet(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  unsigned long const c = r->channel;
  unsigned const ch = static_cast<unsigned>(c);
  sDSCChannelInfoPluv& p = pluv[c];
  uint16_t const id = Rd16(q + 4);
  bool const dual = id == 0x025C, cameras = id == 0x025D;
  uint32_t const word = Rd32(q + 8);
  bool const multi = word >> 31;
  // Where the forms' fields lie: the multi-camera form has its camera count
  // first, so the rest moves on by 2 (by 4 for its focus windows).
  uint16_t const cameraCount = cameras ? Rd16(q + 12) : 1;
  uint16_t const hostCount = Rd16(q + (cameras ? 14 : 12)), windows = Rd16(q + (cameras ? 16 : 14));
  int32_t const wait = static_cast<int32_t>(Rd32(q + (cameras ? 20 : 16)));
  uint8_t const* windowRecords = q + (cameras ? 24 : 20);
  // The offsets follow from the table sizes. Windows end at +212, one table of 12 entries at +308
  // and two at +404. With several cameras, three blocks of 340 bytes from +216 end at +1236.
  uint8_t const* tm = q + (cameras ? 1236 : dual ? 404 : 308);
  uint8_t const* blocks = q + 216;
  // At most three cameras are taken, the number of blocks in the request; a larger count is cut
  // and not refused. The other two forms use a count of 1.
  unsigned const cameraTotal = cameraCount < 3 ? cameraCount : 3;
  bool refused = windows > kMaxWindows || Rd16(tm + 14) > kMaxFrames;
  for (unsigned i = 0; i < windows && !refused; ++i) refused = Rd32(windowRecords + 12 * i) > 15;
  // Each block's first word is later used as a channel number, so it is checked here, before
  // anything is sent.
  for (unsigned k = 0; k < (cameras ? cameraTotal : 0) && !refused; ++k) refused = Rd32(blocks + 340 * k) >= ChannelCount();
  if (refused) return -1;
  // Unlike BracketCommand, which refuses more than 12 brackets, this command cuts the number: 20
  // become 12.
  uint8_t const count = static_cast<uint8_t>(hostCount < kMaxBrackets ? hostCount : kMaxBrackets);
  bool const frames = Rd16(tm + 14) != 0;
  uint32_t const mode = cameras ? 17 : dual ? 16 : 15;
  auto const summary = [&](int status) {
    if (!printEnabled) return;
    if (cameras)
      CLogger::Print("[%s] CH = 0x%x MUB AEParams Set [ch# %d, count #%d, mode %d] %s af %d\n", Name(), ch, cameraTotal,
                     count, static_cast<int>(mode), Failed(status), windows);
    else
      CLogger::Print("[%s] CH = 0x%x UB Set [count #%d, mode %d] %sTM brackets [retain %d numFrames %d] af %d\n", Name(), ch,
                     count, static_cast<int>(mode), Failed(status), Rd16(tm + 12), Rd16(tm + 14), windows);
  };
  if (!r->channelStarted) {
    *d = 1;
    summary(0);
    return 0;
  }
  unsigned long const m = msSyncEnabled ? static_cast<unsigned long>(Port("CSystemConfigurator", "MasterChannelGet", {c})) : c;
  // The statistics master takes the two-camera forms' exposures.
  unsigned long s = c;
  if ((dual || cameras) && msSyncEnabled)
    s = Port("CSystemConfigurator", "StatsMasterModeGet", {}) != 0
            ? static_cast<unsigned long>(Port("CSystemConfigurator", "StatsMasterGet", {}))
            : m;
  if (s >= ChannelCount()) s = m;
  // Focus before the burst: a wait suspends the focus filter and sets the
  // burst's windows; without one the lens takes the bracket focus mode
  // (both lenses for a group, the two-camera forms only from channels 0
  // and 1).
  auto const focus = [&]() {
    // The wait is read as signed, so 0 and negative values both mean no wait. It is multiplied by
    // 1000 for the focus filter: 250 milliseconds become 250000. The window records are used only
    // on this path.
    if (wait > 0) {
      Port("CAFVelmor", "FocusAndSuspendForBracketParams", {c, static_cast<uint64_t>(wait) * 1000});
      return BracketingCaptureFocusHelper(windows, windowRecords, r, multi);
    }
    bool const both = multi && (!(dual || cameras) || c <= 1);
    for (unsigned long k = 0; k < 2; ++k) {
      unsigned long const lens = both ? k : m;
      if (Has("CLensCtrlDrv", lens)) Port("CLensCtrlDrv", "PropertyAccess", {lens, 0x522, p.bracketFocusMode, 1});
      if (!both) break;
    }
    return 0;
  };
  int status = 0;
  // Without exposures (infrared channel 3, no brackets or no cameras) nothing is sent to the
  // exposure filter and focus is left alone, but the mode, the tag and the history are still
  // handled below.
  bool const exposure = c != 3 && count != 0 && cameraTotal != 0;
  if (exposure && cameras) {
    sAEMultiChUnifiedBracketingParams params;
    params.mode = mode;
    params.cameras = static_cast<uint16_t>(cameraTotal);
    params.count = count;
    params.multi = multi;
    std::memcpy(params.blocks, blocks, sizeof params.blocks);
    for (auto& block : params.blocks) {
      // Channel 3 is the infrared camera, whose frames begin with a strobe selection where the
      // others have an exposure value. It is translated in the copied record, so the host's
      // request stays as it was.
      if (Rd32(block) != 3) continue;
      for (unsigned i = 0; i < kMaxBrackets; ++i) {
        uint8_t* e = block + 4 + kFrameBytes * i;
        dsdispatch::Wr16(e, static_cast<uint16_t>(PatternCode(Rd16(e))));
      }
    }
    if (printEnabled)
      CLogger::Print("[%s: %.6f] Set AF and LensControler for bracketing. afTimeOutInMillisec %u\n", Name(), IspSeconds(),
                     static_cast<unsigned>(wait));
    int const r1 = focus();
    if (printEnabled) CLogger::Print("[%s: %.6f] Set AF and LensControler Done\n", Name(), IspSeconds());
    // Focus has already been prepared at this point, so the exposure filter cannot start the burst
    // before the lenses and windows are set.
    status = r1 | static_cast<int>(ports->Send("CAEBase", "MultiChUnifiedBracketingParamsSet", {s, 1}, &params, sizeof params));
    summary(status);
    for (unsigned k = 0; k < cameraTotal; ++k) {
      uint8_t const* block = params.blocks[k];
      unsigned long const target = Rd32(block);
      // The frames' ctp bytes, then their {rf, sawb} pairs.
      uint8_t properties[3 * kMaxBrackets] = {};
      if (printEnabled) CLogger::Print("- ch %d:\n", static_cast<int>(target));
      for (unsigned i = 0; i < count; ++i) {
        uint8_t const* e = block + 4 + kFrameBytes * i;
        // The bytes are packed by the actual count, not by the table size. With 3 frames the ctp
        // bytes fill 0 to 2 and the pairs 3 to 8, which makes the 9 bytes sent.
        properties[i] = e[6];
        properties[count + 2 * i] = e[24];
        properties[count + 2 * i + 1] = e[25];
        if (printEnabled)
          CLogger::Print("-- ev/pat 0x%x, 0x%x, tp %d,%d,ctp %d,SR %d,g %f,eT %d,f %d,gL %f, rf %u, sawb %u\n", Rd16(e),
                         Rd16(e + 2), e[4], e[5], e[6], e[7], static_cast<double>(F32(e + 8)),
                         static_cast<int>(Rd32(e + 12)), static_cast<int>(Rd32(e + 16)), static_cast<double>(F32(e + 20)),
                         e[24], e[25]);
      }
      status |= static_cast<int>(ports->Send("CICBase", "UBCaptureFramePropertySet", {target, count}, properties, 3u * count));
    }
  } else if (exposure) {
    sAEUnifiedBracketingParams params;
    params.mode = mode;
    params.multi = multi;
    params.count = count;
    // The two-camera form: table A is the master's when the statistics
    // master is the master or the master is the infrared pair's (2).
    bool const swapped = dual && !(s == m || m == 2);
    uint8_t const* masterTable = q + (swapped ? 308 : 212);
    uint8_t const* slaveTable = q + (swapped ? 212 : 308);
    bool const irSlave = dual && m == 2;
    params.irSlave = irSlave;
    for (unsigned i = 0; i < count; ++i) {
      sUnifiedEntry const e = UnifiedEntryAt(masterTable + 8 * i);
      params.masterER[i] = e.eR;
      params.masterSfR[i] = e.sfR;
      params.masterETp[i] = e.eTp;
      params.masterSfRM[i] = e.sfRM;
      params.masterCTp[i] = e.cTp;
      if (!dual) {
        if (printEnabled)
          CLogger::Print("  -- UB AeParam[%d] = eR 0x%x, sfR 0x%x, eTp %d, cTp %d, sfRM %d\n", i, e.eR, e.sfR, e.eTp,
                         e.cTp, e.sfRM);
        continue;
      }
      sUnifiedEntry const t = UnifiedEntryAt(slaveTable + 8 * i);
      if (irSlave) {
        // The infrared slave takes its ctp value from the master's entry; its own entry supplies
        // only the strobe selection, translated into a pattern code.
        params.slaveCTp[i] = e.cTp;
        params.slavePattern[i] = PatternCode(t.eR);
      } else {
        params.slaveER[i] = t.eR;
        params.slaveSfR[i] = t.sfR;
        params.slaveETp[i] = t.eTp;
        params.slaveSfRM[i] = t.sfRM;
        params.slaveCTp[i] = t.cTp;
      }
      if (printEnabled) {
        CLogger::Print("  -- DUAL UB AeMaster[%d] = eR %d, sfeR %d, eTyp %d, cTyp %d, sfevMd %d\n", i, e.eR, e.sfR, e.eTp,
                       e.cTp, e.sfRM);
        CLogger::Print("  -- DUAL UB Ae Slave[%d] = eR %d, sfeR %d, eTyp %d, cTyp %d, sferMd %d, p %d\n", i, params.slaveER[i],
                       params.slaveSfR[i], params.slaveETp[i], params.slaveCTp[i], params.slaveSfRM[i],
                       static_cast<int>(params.slavePattern[i]));
      }
    }
    int r1 = 0;
    if (irSlave) {
      // The infrared camera's capture takes the slave's frame properties.
      r1 = static_cast<int>(ports->Send("CICBase", "UBCaptureFramePropertySet", {3, count}, params.slaveCTp, count));
    } else if (dual) {
      // Every other member of the master's group, set up or not.
      uint32_t mask = 0;
      // The bounds are tested before the group number is used as an index. A group without a mask
      // falls back to channels 0 and 4 on board 175 and to channels 0 and 1 elsewhere; with master
      // 0 and mask 0x3 only channel 1 is sent the slave's properties.
      if (m < 6 && m < ChannelCount() && channelGroup[m] <= 2) {
        mask = groupChannelMask[channelGroup[m]];
        if (!mask) mask = boardId == 175 ? 0x11 : 0x3;
      }
      for (unsigned long k = 0; k < ChannelCount() && k < 32; ++k)
        if (k != m && ((mask >> k) & 1u))
          r1 |= static_cast<int>(ports->Send("CICBase", "UBCaptureFramePropertySet", {k, count}, params.slaveCTp, count));
    }
    r1 |= focus();
    status = r1 | static_cast<int>(ports->Send("CAEBase", "UnifiedBracketingParamsSet", {dual ? s : c, 1}, &params,
                                               sizeof params));
    status |= static_cast<int>(
        ports->Send("CICBase", "UBCaptureFramePropertySet", {dual ? m : c, count}, params.masterCTp, count));
  }
  // The stored mode outlives this burst: BracketCommand uses it for forms without a mode of their
  // own, and the snapshot below reports it.
  r->commands.aeBracketingMode = static_cast<int32_t>(mode);
  // The same tag layout as in BracketCommand, but bit 16 is set only if exposures were sent, and
  // bit 17 follows the number of history frames because these forms have no enable byte.
  p.bracketingTag = (p.bracketingTag & ~0x3FFFFu) | ((p.bracketingTag + 1) & 0xF) | (exposure ? 1u << 16 : 0) |
                    (frames ? 1u << 17 : 0);
  // A single-camera request is tagged with its own channel's bit, so channel 1 writes 2. If the
  // snapshot below runs, it writes the same property again from the history record's word, and
  // that value stays.
  CICBase::PropertyWrite(c, 0x5A6, multi ? (word >> 16) & 0x7FFF : 1u << c);
  if (frames || multi) status |= TimeMachineCapture(r, q, tm);
  // The multi-camera path printed its summary right after sending the exposures, so it is skipped
  // here.
  if (!(exposure && cameras)) summary(status);
  return status;
}

// Fills one bracketing record in three ways, chosen by id, and sends it at the end through a
// single call. Each branch checks its counts before it looks at whether the channel has started,
// so a bad count returns -1 even on a stopped channel.
int CDSControllerPluv::FaceProjectorBracketSet(sDSCChannelInfo* r, uint8_t* q, uint32_t* d) {
  unsigned long const c = r->channel;
  unsigned const ch = static_cast<unsigned>(c);
  uint16_t const id = Rd16(q + 4);
  sAEBracketingParams params;
  params.multi = Rd32(q + 8) >> 31;
  if (id == 0x3002) {
    uint16_t const count = Rd16(q + 12);
    if (count > kMaxBrackets) return -1;
    if (printEnabled) CLogger::Print("[%s] CH = 0x%x  HEDRIX-Projector Manual Bracketing Set [#%d], %s\n", Name(), ch, count, "");
    if (!r->channelStarted || count == 0) {
      *d = 1;
      return 0;
    }
    params.mode = 10;
    params.count = static_cast<uint8_t>(count);
    for (unsigned i = 0; i < count; ++i) {
      params.perBracket.manual.exposureA[i] = Rd32(q + 16 + 4 * i);
      params.perBracket.manual.gainA[i] = Rd16(q + 64 + 2 * i);
      params.perBracket.manual.extra[i] = Rd32(q + 112 + 4 * i);
      params.pattern.code[i] = PatternCode(Rd16(q + 88 + 2 * i));
      params.pattern.probe[i] = Rd16(q + 160 + 2 * i);
      if (printEnabled)
        CLogger::Print("\t\t [#%d, ExpTime %d, Gain 0x%x, strobePattern %u, probe %u]\n", i,
                       static_cast<int>(params.perBracket.manual.exposureA[i]), params.perBracket.manual.gainA[i],
                       params.pattern.code[i], params.pattern.probe[i]);
    }
  } else if (id == 0x3003) {
    // Zero pairs is a valid request here, unlike the manual form above, where a count of 0 ends
    // the command.
    uint16_t const pairs = Rd16(q + 12);
    // The pair tables hold 6 pairs.
    if (pairs > 6) return -1;
    if (printEnabled)
      CLogger::Print("[%s] CH = 0x%x  HEDRIX-Projector Doublet Bracketing Set #%d, rnd %d, powerProfile %d(%d), %s\n", Name(),
                     ch, pairs, Rd16(q + 14), Rd16(q + 16), Rd16(q + 18), "");
    if (!r->channelStarted) {
      *d = 1;
      return 0;
    }
    params.mode = 11;
    // Each pair stands for two frames, so 6 pairs fill the 12 brackets; with no pairs given the
    // count is 10.
    params.count = static_cast<uint8_t>(pairs ? 2 * pairs : 10);
    params.pattern.seed = Rd16(q + 14);
    params.pattern.power = Rd16(q + 16);
    params.pattern.power2 = Rd16(q + 18);
    for (unsigned i = 0; i < pairs; ++i) {
      params.pattern.order[i] = static_cast<uint16_t>(Rd32(q + 20 + 4 * i));
      params.pattern.probe[i] = static_cast<uint16_t>(Rd32(q + 44 + 4 * i));
      if (printEnabled)
        CLogger::Print(" ---- pair[%i] order %d, probePattern %d\n", i, params.pattern.order[i], params.pattern.probe[i]);
    }
  } else {
    uint16_t profile = Rd16(q + 16);
    // A profile of 5 or more is replaced by 0 and the command goes on; it is not refused.
    if (profile >= 5) {
      if (printEnabled)
        CLogger::Print("[%s] CH = 0x%x  HEDRIX-Projector secret validation Set: invalid profile %u\n", Name(), ch, profile);
      profile = 0;
    }
    if (!r->channelStarted) {
      *d = 1;
      return 0;
    }
    params.mode = 12;
    // Any nonzero word at +12 asks for two frames, otherwise one is taken.
    params.count = Rd16(q + 12) ? 2 : 1;
    params.pattern.power = profile;
    params.pattern.probe[0] = Rd16(q + 14);
  }
  int const status = static_cast<int>(ports->Send("CAEBase", "BracketingParamsSet", {c, 1}, &params, sizeof params));
  if (id == 0x3004 && printEnabled)
    CLogger::Print("[%s] CH = 0x%x  HEDRIX-Projector secret validation Set: useDoublet %u, profile %u, probePattern %u %s\n",
                   Name(), ch, Rd16(q + 12), params.pattern.power, params.pattern.probe[0], Failed(status));
  return status;
}
