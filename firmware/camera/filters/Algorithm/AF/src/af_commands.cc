// The focus commands 0-44 and the properties of commands 3 and 4. Each
// handler checks that the payload holds its arguments and answers 0 or -1.
#include <cstring>

#include "af_log.h"
#include "camera/af_filter.h"
#include "camera/system_utilities.h"

namespace {
// The handlers' -1 as an unsigned 32-bit value, which the sender gets when a payload is too short
// or an argument is refused.
constexpr unsigned int kFail = 0xFFFFFFFFu;
// Arguments start here in the payload. Offsets in the handlers are written as kA + n, and AF_NEED
// counts its bytes from the same point.
constexpr unsigned long kA = sAFPayload::kArgs;

// Channel 0 pairs with 1, and every other channel pairs with 0. The result may not exist, so
// callers compare it with cafChannelTot before indexing: with one channel, Paired(0) is 1, which
// is not below 1, and the pair step is skipped.
inline unsigned long Paired(unsigned long ch) { return ch == 0 ? 1 : 0; }
}  // namespace

// Handlers are static functions of one signature, so CommandFind can keep them in a plain table
// indexed by command id. They get the filter, a word they do not use, the payload length and the
// payload; arguments are read from kA on, and answers go back into the same payload or to
// addresses it carries. Channel settings go through S, engine calls through E, and filter-wide
// options through F.
struct AFCommands {
  using Self = CAFVelmor;
  static Self* F(CAMFBase* b) { return static_cast<Self*>(b); }
  static uint8_t* P(void* p) { return static_cast<uint8_t*>(p); }
  static unsigned long Ch(void* p) { return static_cast<unsigned long>(AFGet<uint64_t>(p, sAFPayload::kChannel)); }
  // Returns a reference into the filter's own array, so what a handler writes through it stays in
  // the channel's state.
  static sCAFCameraFocusState& S(CAMFBase* b, void* p) { return F(b)->channelState[Ch(p)]; }
  static CAFAFETovra* E(CAMFBase* b, void* p) { return S(b, p).driver; }
  // The history-backed forms run only once the engine's buffers exist.
  static bool NewStats(Self* f, sCAFCameraFocusState const& s) {
    // The option alone is not enough: with it set but no history buffers, the engine is driven in
    // its older form.
    return f->options.bNewCBAFStats && s.driver->HistoryBuffersEnabled();
  }
  // Starts a one-shot scan with the forms the options allow. The engine parameters are set before
  // SingleAF, so that the scan begins with them.
  static void StartScan(Self* f, sCAFCameraFocusState& s, bool restart) {
    // Read once and used for both the plain test and SingleAF's arguments, so the two agree. With
    // bAdaptiveSearch set but no buffers, the scan counts as plain and SingleAF gets false for the
    // adaptive search.
    bool const h = s.driver->HistoryBuffersEnabled();
    // A plain scan (no adaptive steps, blur measure or filter-bank curves)
    // over the engine's plan (0 up to 255) runs as a set-up plan's does,
    // unless the host set these itself: its coarse pass ends once two
    // samples in a row fell below 56/64 of the peak (the early-out of a
    // search set up from the low end of the range: enabled, the peak at the
    // plan's first position counting, two drops for a plan that does not
    // adapt), and it ends on the parabola's peak through its fine pass's
    // best samples (the engine's start at channel start clears it).
    bool const plain = !(f->options.bAdaptiveSearch && h) && !(f->options.bBlurMAF && h) && !NewStats(f, s);
    // EarlySet raises bEarlyOutByHost; from then on the host's own four values survive here
    // instead of being replaced at the next scan.
    if (plain && !s.bEarlyOutByHost) s.driver->SetEarlyOutParam(1, 1, kAFPlainScanDrops, kAFPlainScanDropRatio);
    // For a plain scan, the plan decides about the parabola unless PeakPredict has recorded a
    // choice by the host.
    if (plain && !s.bPeakPredictByHost) s.driver->PeakPredictionEnable(s.plan.bPeakPrediction != 0);
    // Jitter search also needs the buffers, but it plays no part in the plain test above.
    s.driver->SingleAF(restart, f->options.bNewCBAFStats && h, f->options.bAdaptiveSearch && h,
                       f->options.bJitterSearch && h);
  }
  // Reads a 64-bit address stored in the payload, not the data itself. The result can be null, and
  // the length check says nothing about the memory it points to.
  template <typename T>
  static T* Address(void* p, unsigned long at) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(AFGet<uint64_t>(p, at)));
  }

// Leaves the handler with kFail when the payload is shorter than kA + n bytes. It relies on a
// parameter named `len` and has to come before the first argument is read or written.
#define AF_NEED(n) \
  if (len < kA + (n)) return kFail

  static unsigned int Reset(CAMFBase* b, unsigned long, unsigned long, void* p) {
    F(b)->ChannelResetState(Ch(p));
    return 0;
  }
  // Suspends updates for the whole filter; the channel in the payload is not looked at. Resume
  // clears the same flag.
  static unsigned int Suspend(CAMFBase* b, unsigned long, unsigned long, void*) {
    F(b)->bUpdateSuspended = 1;
    return 0;
  }
  static unsigned int Resume(CAMFBase* b, unsigned long, unsigned long, void*) {
    F(b)->bUpdateSuspended = 0;
    return 0;
  }
  static unsigned int PropertyWrite(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(8);
    return F(b)->PropertyWriteRun(Ch(p), AFGet<uint32_t>(p, kA), AFGet<uint32_t>(p, kA + 4)) ? 0 : kFail;
  }
  static unsigned int PropertyRead(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(8);
    // Starts from the sender's own word, because a property that sets no value (0x714 just calls
    // Info) would otherwise send back an undefined one.
    uint32_t value = AFGet<uint32_t>(p, kA + 4);
    if (!F(b)->PropertyReadRun(Ch(p), AFGet<uint32_t>(p, kA), &value)) return kFail;
    AFPut<uint32_t>(p, kA + 4, value);
    return 0;
  }
  static unsigned int WeightSet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(16);
    E(b, p)->SetWindowWeight(P(p) + kA);
    return 0;
  }
  static unsigned int WeightGet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(16);
    E(b, p)->GetWindowWeight(P(p) + kA);
    return 0;
  }
  // The payload holds an address (8 bytes) and a 16-bit count, hence the 10 bytes.
  static unsigned int SearchSet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(10);
    uint8_t const* positions = Address<uint8_t const>(p, kA);
    uint16_t const n = AFGet<uint16_t>(p, kA + 8);
    // Positions are 8-bit, so 256 entries are enough to name each one once. A count of 0 may come
    // with a null address, since nothing is read then.
    if (n > 256 || (n && !positions)) return kFail;
    // During a scan the old positions stay in place and the command still answers 0; the log line
    // is the one sign that the new ones were not taken.
    if (!E(b, p)->CanSetOneShotSearchPositions()) {
      CLogger::Print("CAFVelmor::CmdSearchPositionSet: Setting pos array while scanning! ch=%zu\n",
                     static_cast<size_t>(Ch(p)));
      return 0;
    }
    E(b, p)->SetSearchPosition(positions, n);
    return 0;
  }
  static unsigned int SearchGet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(8);
    auto* rec = Address<sAFSearchPos>(p, kA);
    // A record with count 0 may have a null array.
    if (!rec || (rec->count && !rec->positions)) return kFail;
    // The record's count is its array's room; the true count comes back.
    uint16_t n = 0;
    // The record type is shared with data that is only read, so its pointer is const; here the
    // engine fills the array, and the cast allows that.
    E(b, p)->GetSearchPosition(const_cast<uint8_t*>(rec->positions), rec->count, &n);
    rec->count = n;
    return 0;
  }
  static unsigned int EarlySet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(4);
    uint8_t const* a = P(p) + kA;
    E(b, p)->SetEarlyOutParam(a[0], a[1], a[2], a[3]);
    // Keeps StartScan from putting its plain-scan values over these.
    S(b, p).bEarlyOutByHost = 1;
    return 0;
  }
  static unsigned int EarlyGet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(4);
    uint8_t* a = P(p) + kA;
    E(b, p)->GetEarlyOutParam(a, a + 1, a + 2, a + 3);
    return 0;
  }
  // Without requested phase detection, this is a contrast scan that ends continuous focus. With
  // it, two options decide separately: bOneShotAsRefocus replaces the scan by a refocus request,
  // and bOneShotKeepsCaf leaves continuous focus as it was.
  static unsigned int OneShot(CAMFBase* b, unsigned long, unsigned long, void* p) {
    Self* f = F(b);
    sCAFCameraFocusState& s = S(b, p);
    if (s.bPdafRequested) {
      if (s.bOneShotAsRefocus)
        s.bRefocusRequest = 1;
      else
        StartScan(f, s, false);
      if (s.bOneShotKeepsCaf) {
        // Sends the channel's present setting to the engine again after the scan or request, so
        // both hold the same state.
        s.driver->EnableContinuousFocus(s.bCafEnabled);
      } else {
        // The channel flag and the engine's switch change together; PropertyReadRun reports the
        // channel flag, not the engine's.
        s.bCafEnabled = 0;
        s.driver->EnableContinuousFocus(false);
      }
    } else {
      StartScan(f, s, false);
      s.bCafEnabled = 0;
      s.driver->EnableContinuousFocus(false);
    }
    return 0;
  }
  static unsigned int PeakPredict(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(4);
    E(b, p)->PeakPredictionEnable(AFGet<uint32_t>(p, kA) != 0);
    S(b, p).bPeakPredictByHost = 1;
    return 0;
  }
  // Moves the lens to a host-given position: a 16-bit position at byte 0 and a 32-bit argument at
  // byte 4. Bytes 2 and 3 are not read.
  static unsigned int Manual(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(8);
    sCAFCameraFocusState& s = S(b, p);
    s.bManualMovePending = 1;
    // Clearing bLensFocused matters later: when continuous focus is switched on again,
    // ContinuousFocusSwitch finds no finished focus and marks a start as pending.
    s.bCafEnabled = 0, s.bLensFocused = 0;
    // Continuous focus is off in the engine before the position is set.
    s.driver->EnableContinuousFocus(false);
    s.driver->ManualPositionSet(AFGet<uint32_t>(p, kA + 4), AFGet<uint16_t>(p, kA), NewStats(F(b), s));
    return 0;
  }
  static unsigned int HintSet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(1);
    F(b)->options.bFocusNowHintFW = P(p)[kA];
    return 0;
  }
  static unsigned int HintGet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(1);
    P(p)[kA] = F(b)->options.bFocusNowHintFW;
    return 0;
  }
  static unsigned int NewStatsSet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(1);
    Self* f = F(b);
    uint8_t const v = P(p)[kA];
    // One byte switches the whole group of newer focus options, overwriting what SearchOptionsSet
    // or the single properties had chosen before.
    f->options.bNewCBAFStats = f->options.bAdaptiveSearch = f->options.bAdaptiveTracking = v;
    f->options.bJitterSearch = f->options.bFocusHintV2 = v;
    uint32_t const board = f->boardId;
    // Object tiles and the blur measure also depend on the board, and no board is in both lists.
    // With v = 1, board 81 gets tiles without blur, board 173 blur without tiles, and board 100
    // neither. On a board outside a list the option is forced to 0, even if it was set before.
    bool const tiles = board == 44 || board == 45 || (board >= 80 && board <= 83) || (board >= 167 && board <= 170) ||
                       (board >= 180 && board <= 183) || (board >= 194 && board <= 196);
    bool const blur = board == 172 || board == 173 || board == 175;
    f->options.bObjectTiles = tiles ? v : 0;
    f->options.bBlurMAF = blur ? v : 0;
    return 0;
  }
  static unsigned int NewStatsGet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(1);
    P(p)[kA] = F(b)->options.bNewCBAFStats;
    return 0;
  }
  // Sets five options one by one, with no board check; bNewCBAFStats and bBlurMAF keep their
  // values.
  static unsigned int SearchOptionsSet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(5);
    auto& o = F(b)->options;
    uint8_t const* a = P(p) + kA;
    o.bAdaptiveSearch = a[0], o.bAdaptiveTracking = a[1], o.bJitterSearch = a[2], o.bFocusHintV2 = a[3];
    o.bObjectTiles = a[4];
    return 0;
  }
  static unsigned int SearchOptionsGet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(5);
    auto const& o = F(b)->options;
    uint8_t* a = P(p) + kA;
    a[0] = o.bAdaptiveSearch, a[1] = o.bAdaptiveTracking, a[2] = o.bJitterSearch, a[3] = o.bFocusHintV2;
    a[4] = o.bObjectTiles;
    return 0;
  }
  static unsigned int QuolbinSet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(1);
    F(b)->options.bQuolbinEnable = P(p)[kA];
    return 0;
  }
  static unsigned int QuolbinGet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(1);
    P(p)[kA] = F(b)->options.bQuolbinEnable;
    return 0;
  }
  static unsigned int RangeSet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(1);
    F(b)->options.focusRangeRestrictionMode = P(p)[kA];
    return 0;
  }
  static unsigned int RangeGet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(1);
    // One byte is all the payload has for the mode: 0x101 written through property 0x742 reads as
    // 1 here.
    P(p)[kA] = static_cast<uint8_t>(F(b)->options.focusRangeRestrictionMode);
    return 0;
  }
  // Works out the pre-flash focus hint: byte 1 brings the follow flag in, and byte 0 takes the
  // answer out. The result is also stored in the hint state of this channel and of its pair, so
  // the two agree.
  static unsigned int PreFlash(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(2);
    Self* f = F(b);
    unsigned long const ch = Ch(p);
    sCAFCameraFocusState& s = f->channelState[ch];
    f->bPreFlashFollow = P(p)[kA + 1];
    uint32_t const status = AFGet<uint32_t>(s.pdafResult->bytes, sAFPdafResult::kStatus);
    uint16_t const quality = AFGet<uint16_t>(s.pdafResult->bytes, sAFPdafResult::kQuality);
    uint8_t answer = 0;
    // A low status or a quality of 65 or less gives 1 without looking at the scans. Status 2 with
    // quality 66 goes on to the scan flags.
    if (status <= 1 || quality <= 65) {
      answer = 1;
    } else {
      s.hint.bPreFlashFocusHint = 0;
      unsigned long const pair = Paired(ch);
      // Following the pair: its scan started by continuous focus is enough;
      // without one, this channel's own decides.
      bool const pairScan = f->bPreFlashFollow && pair < f->cafChannelTot && f->channelState[pair].bScanStartedByCaf;
      answer = pairScan ? 1 : s.bScanStartedByCaf;
    }
    // These two conditions win over the answer found above: it becomes 0 when byte 13 of the
    // focus-now record is set or the channel has no history buffers.
    if (s.focusNowRequest[13] || s.afHistoryBuffers == 0) answer = 0;
    s.hint.bPreFlashFocusHint = answer;
    if (Paired(ch) < f->cafChannelTot) f->channelState[Paired(ch)].hint.bPreFlashFocusHint = answer;
    P(p)[kA] = answer;
    return 0;
  }
  static unsigned int History(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(4);
    sCAFCameraFocusState& s = S(b, p);
    uint32_t const count = AFGet<uint32_t>(p, kA);
    // A non-zero return means failure. The count is then set to 0, which PreFlash reads as having
    // no buffers.
    if (s.driver->AllocateAFHistoryBuffers(count) != 0) {
      s.afHistoryBuffers = 0;
      return kFail;
    }
    // An allocation that succeeds but leaves the buffers disabled is also recorded as 0.
    s.afHistoryBuffers = s.driver->HistoryBuffersEnabled() ? count : 0;
    return 0;
  }
  static unsigned int Override(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(2);
    E(b, p)->FocusPosOverride(AFGet<uint16_t>(p, kA));
    return 0;
  }
  // Holds the place of command 27 in the table, so that the ids after it keep their handlers.
  static unsigned int Nothing(CAMFBase*, unsigned long, unsigned long, void*) { return 0; }
  static unsigned int TrackStart(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(8);
    sCAFCameraFocusState& s = S(b, p);
    // The hint and the speed are stored before PeakTrackingAFStart is called, and continuous focus
    // is switched off first.
    s.scanDirectionHint = AFGet<uint32_t>(p, kA);
    s.peakTrackingSpeed = AFGet<uint32_t>(p, kA + 4);
    s.bCafEnabled = 0;
    s.driver->EnableContinuousFocus(false);
    s.driver->PeakTrackingAFStart(0, NewStats(F(b), s));
    return 0;
  }
  static unsigned int ModeSet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(2);
    E(b, p)->FocusModeSet(AFGet<uint16_t>(p, kA));
    return 0;
  }
  static unsigned int ModeGet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(2);
    // Gives the answer a defined value even if the engine leaves the variable alone.
    uint16_t m = 0;
    E(b, p)->FocusModeGet(&m);
    AFPut<uint16_t>(p, kA, m);
    return 0;
  }
  static unsigned int MatrixSet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(10);
    uint16_t v[5];
    // Copied through a local array because the payload is a byte pointer with no promise of 16-bit
    // alignment.
    std::memcpy(v, P(p) + kA, sizeof v);
    E(b, p)->MatrixModeConfigSet(v);
    return 0;
  }
  static unsigned int MatrixGet(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(10);
    uint16_t v[5];
    E(b, p)->MatrixModeConfigGet(v);
    std::memcpy(P(p) + kA, v, sizeof v);
    return 0;
  }
  static unsigned int MatrixDebug(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    // The 48 bytes are five addresses (0 to 39), two 16-bit answers at 40 and 42, and a 32-bit one
    // at 44.
    AF_NEED(48);
    // Arrays of 64, 16, 16, 40 and 2,560 bytes.
    void* out[5];
    // Checks all five addresses before the engine is called, so a null one fails the command with
    // nothing written.
    for (int i = 0; i < 5; ++i)
      if (!(out[i] = Address<void>(p, kA + 8 * i))) return kFail;
    // The estimators' last record (zero until an estimator ran); the lens
    // position, window count and position count answer in the payload.
    uint16_t lens = 0, windows = 0, positions = 0;
    E(b, p)->MatrixModeDebugGet(static_cast<uint32_t*>(out[0]), static_cast<uint8_t*>(out[1]),
                                static_cast<uint8_t*>(out[2]), static_cast<uint16_t*>(out[3]),
                                static_cast<uint64_t*>(out[4]), &lens, &windows, &positions);
    AFPut<uint16_t>(P(p), kA + 40, lens);
    AFPut<uint16_t>(P(p), kA + 42, windows);
    AFPut<uint32_t>(P(p), kA + 44, positions);
    return 0;
  }
  static unsigned int ScanHistory(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(24);
    // Three addresses, for the count, the positions and the history; a null one refuses the
    // command before the engine is called.
    auto* count = Address<uint32_t>(p, kA);
    auto* positions = Address<uint16_t>(p, kA + 8);
    auto* history = Address<uint8_t>(p, kA + 16);
    if (!count || !positions || !history) return kFail;
    E(b, p)->ScanHistoryGet(count, positions, history);
    return 0;
  }
  static unsigned int Continuous(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(2);
    sCAFCameraFocusState& s = S(b, p);
    Self::ContinuousFocusSwitch(s, P(p)[kA] != 0);
    s.continuousFocusMode = P(p)[kA + 1];
    // Resets the speed even when continuous focus is switched off, so a speed set through property
    // 0x702 has to come after this command.
    s.peakTrackingSpeed = 3;
    return 0;
  }
  static unsigned int Pdaf(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(1);
    S(b, p).bPdafRequested = P(p)[kA];
    return 0;
  }
  static unsigned int Hint(CAMFBase* b, unsigned long, unsigned long, void* p) {
    Self* f = F(b);
    unsigned long const ch = Ch(p);
    // This is an assignment, not a one-way set: while pdafHoldFlag is up, it also drops a refocus
    // request that was still waiting.
    f->channelState[ch].bRefocusRequest = !f->channelState[ch].pdafHoldFlag;
    unsigned long const pair = Paired(ch);
    // The pair is asked to refocus too, but just in behaviour 1, and its own hold flag decides for
    // it.
    if (f->multiCamBehavior == 1 && pair < f->cafChannelTot)
      f->channelState[pair].bRefocusRequest = !f->channelState[pair].pdafHoldFlag;
    return 0;
  }
  static unsigned int Bracket(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(1);
    Self* f = F(b);
    // One bracket focus at a time: a second one would leave the first
    // sender waiting for ever.
    if (f->heldBracket) return kFail;
    // Only a channel whose focus runs on frames (started, its first frame
    // taken) can settle the focus; on any other (not streaming, or no
    // statistics reaching its focus) the sender would wait for ever: it is
    // answered at once and nothing is held.
    if (!S(b, p).started || S(b, p).bFirstFrame) return 0;
    // The flag, the wait mode and the start time are set before the command is detached.
    f->bFocusAndSuspendForBracket = 1;
    f->bracketWaitAllChannels = P(p)[kA];
    f->bracketFocusStartTime = IspTimeCodeGet();
    // The sender waits until focus settles (per-frame control) or the
    // channel stops.
    f->heldBracket = f->CmdDetach();
    // heldBracket now also serves as the busy mark that makes a second bracket command fail.
    return 0;
  }
  static unsigned int BracketParams(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(4);
    F(b)->bracketFocusTimeout = AFGet<uint32_t>(p, kA);
    return 0;
  }
  static void FocusNowInto(Self* f, sCAFCameraFocusState& s, uint8_t const* rec, uint32_t doneId, uint32_t id,
                           uint64_t now) {
    // Copies the full size of the state's array, so the sender's record has to be at least that
    // long.
    std::memcpy(s.focusNowRequest, rec, sizeof s.focusNowRequest);
    // Differing ids mark the request as not yet served; Holds tests exactly this pair.
    s.focusNowDoneId = doneId;
    s.focusNowId = id;
    s.bFocusNowScanStarted = 0;
    s.focusNowTime = now;
    s.bFocusNowHandoff = 0;
    // With the firmware hint option on, the request asks for a refocus and throws away
    // scene-change hints gathered before it.
    if (f->options.bFocusNowHintFW) s.bRefocusRequest = 1, s.hint.bHintSceneChanged = 0, s.hint.bHintChangeAccumulating = 0;
  }
  // The channel holds the request `id` and has not served it yet: a group
  // focus-now reaches a pair twice (once for each member, each time also
  // copied to the other), and the second delivery is the same request.
  static bool Holds(sCAFCameraFocusState const& s, uint32_t id) {
    return s.focusNowId == id && s.focusNowId != s.focusNowDoneId;
  }
  // A request the channel already holds keeps its done id, start time and
  // scan state (taking its own id as done would serve it before it ran);
  // only the record is refreshed.
  static void FocusNowTake(Self* f, sCAFCameraFocusState& s, uint8_t const* rec, uint32_t doneId, uint32_t id,
                           uint64_t now) {
    if (Holds(s, id)) {
      std::memcpy(s.focusNowRequest, rec, sizeof s.focusNowRequest);
      return;
    }
    FocusNowInto(f, s, rec, doneId, id, now);
  }
  static unsigned int FocusNow(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(8);
    auto const* rec = Address<uint8_t const>(p, kA);
    if (!rec) return kFail;
    Self* f = F(b);
    unsigned long const ch = Ch(p);
    sCAFCameraFocusState& s = f->channelState[ch];
    uint64_t const now = IspTimeCodeGet();
    uint32_t const id = AFGet<uint32_t>(rec, 40);
    // Normally the previous id becomes the done id: after request 5, a new request 6 is stored as
    // id 6, done 5, and so is open. If 6 is delivered again while open, the done id stays 5;
    // taking focusNowId would give 6 and 6, which counts as served.
    uint32_t const doneId = Holds(s, id) ? s.focusNowDoneId : s.focusNowId;
    FocusNowTake(f, s, rec, doneId, id, now);
    s.bFocusNowPending = 1;
    unsigned long const pair = Paired(ch);
    if (pair < f->cafChannelTot) {
      sCAFCameraFocusState& q = f->channelState[pair];
      // The copy of a request the pair was itself asked for never takes
      // its pending flag away (independent behaviour).
      bool const asked = Holds(q, id) && q.bFocusNowPending;
      // `asked` has to be read before this call, since the copy gives the pair the new id. The
      // pair takes this channel's done id, not its own.
      FocusNowTake(f, q, rec, doneId, id, now);
      // In behaviour 1 the pair serves the request as well. In the others it keeps the record, but
      // it is pending there only if the pair had been asked itself.
      q.bFocusNowPending = f->multiCamBehavior == 1 || asked;
    }
    return 0;
  }
  static unsigned int SlavePos(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(4);
    // Fixed point with 8 fraction bits, in mm, as the log line of property 0x729 shows: 640 is 2.5
    // mm.
    AFPut<int32_t>(p, kA, S(b, p).slaveFocusPosition);
    return 0;
  }
  static unsigned int SlaveDist(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(4);
    // Also in 1/256, but of a centimetre.
    AFPut<int32_t>(p, kA, static_cast<int32_t>(S(b, p).slaveObjectDistance));
    return 0;
  }
  static unsigned int Behavior(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(4);
    Self* f = F(b);
    f->multiCamBehavior = AFGet<uint32_t>(p, kA);
    // Derived anew on each behaviour change, so a value set through property 0x738 lasts until the
    // next one.
    f->bMultiCamIndependent = f->multiCamBehavior == 0;
    return 0;
  }
  static unsigned int SpeedTable(CAMFBase* b, unsigned long, unsigned long len, void* p) {
    AF_NEED(8);
    // The 88 bytes are copied into the engine.
    return E(b, p)->SetPeakTrackingSpeedTable(Address<sFocusPeakTrackingSpeedTable const>(p, kA)) ? 0 : kFail;
  }
#undef AF_NEED
};

CAMFBase::sCommand CAFVelmor::CommandFind(unsigned long id) {
  using C = AFCommands;
  // The position in the list is the command id, so a handler inserted in the middle renumbers
  // those after it. Extra entries do not compile, while missing ones at the end would be null
  // handlers.
  static constexpr Handler kTable[kAFCmdCount] = {
      C::Reset,       C::Suspend,     C::Resume,      C::PropertyWrite, C::PropertyRead, C::WeightSet,
      C::WeightGet,   C::SearchSet,   C::SearchGet,   C::EarlySet,      C::EarlyGet,     C::OneShot,
      C::PeakPredict, C::Manual,      C::HintSet,     C::HintGet,       C::NewStatsSet,  C::NewStatsGet,
      C::SearchOptionsSet, C::SearchOptionsGet, C::QuolbinSet, C::QuolbinGet, C::RangeSet, C::RangeGet,
      C::PreFlash,    C::History,     C::Override,    C::Nothing,       C::TrackStart,   C::ModeSet,
      C::ModeGet,     C::MatrixSet,   C::MatrixGet,   C::MatrixDebug,   C::ScanHistory,  C::Continuous,
      C::Pdaf,        C::Hint,        C::Bracket,     C::BracketParams, C::FocusNow,     C::SlavePos,
      C::SlaveDist,   C::Behavior,    C::SpeedTable,
  };
  // An unknown id gives an empty record. The check also guards the two uses below: the table
  // index, and the shift, which is defined only below 64.
  if (id >= kAFCmdCount) return {};
  // Commands that may wait for the statistics trigger; every other one
  // (reads, addresses, the run-now set) runs when it is taken.
  static constexpr uint64_t kDeferrable = (1ull << 0) | (1ull << 1) | (1ull << 2) | (1ull << 5) | (1ull << 7) |
                                          (1ull << 9) | (1ull << 11) | (1ull << 12) | (1ull << 13) | (1ull << 14) |
                                          (1ull << 16) | (1ull << 18) | (1ull << 20) | (1ull << 22) | (1ull << 25) |
                                          (1ull << 26) | (1ull << 27) | (1ull << 28) | (1ull << 29) | (1ull << 31);
  // The second value is true for a command that runs at once: command 4, a property read, gives
  // true, and command 5, which sets the weights, gives false.
  return {kTable[id], !(kDeferrable & (1ull << id))};
}

// --- properties ----------------------------------------------------------------------

void CAFVelmor::ContinuousFocusSwitch(sCAFCameraFocusState& s, bool on) {
  // Read before the flag is overwritten. Switching on twice must not touch bCafStartPending, or a
  // start already waiting or already done would be decided again.
  bool const wasOn = s.bCafEnabled != 0;
  s.bContinuousFocusRequested = s.bCafEnabled = on;
  s.driver->EnableContinuousFocus(on);
  // Switched on (not on already): focus first unless a focus ended on this
  // scene. Switched off: nothing is left to start.
  if (!on)
    s.bCafStartPending = 0;
  else if (!wasOn)
    s.bCafStartPending = !s.bLensFocused;
}

// Applies one property write. Fields of `s` belong to the given channel, while the others are
// filter-wide and take effect whichever channel sent them. An unknown id logs an error and returns
// false without a change.
bool CAFVelmor::PropertyWriteRun(unsigned long ch, uint32_t id, uint32_t v) {
  sCAFCameraFocusState& s = channelState[ch];
  bool const on = v != 0;
  switch (id) {
    case 6: bHandoffByDistance = on; break;
    case 7: bHandoffFollow = on; break;
    case 0x701:
      // 0 switches off; 1 to 3 switch on with modes 0 to 2, so 3 gives mode 2.
      if (v <= 3) {
        ContinuousFocusSwitch(s, v != 0);
        s.continuousFocusMode = static_cast<uint8_t>(v ? v - 1 : 0);
      } else {
        // A larger value changes neither the switch nor the mode; the engine is just sent the
        // channel's present setting again.
        s.driver->EnableContinuousFocus(s.bCafEnabled);
      }
      // Happens for every value written, as in the Continuous command, so property 0x702 has to be
      // written afterwards to last.
      s.peakTrackingSpeed = 3;
      break;
    case 0x702: s.peakTrackingSpeed = v; break;
    case 0x703: s.bPdafRequested = on; break;
    // Keeps the low 16 bits as a signed number: 0xFFFF is stored as -1.
    case 0x70D: s.pdafProcessParam = static_cast<int16_t>(v); break;
    case 0x70E: s.pdafTrackingAbortThreshold = static_cast<int16_t>(v); break;
    // Starts the bracket focus like the Bracket command but holds no sender. The written value is
    // not looked at, and bracketWaitAllChannels keeps its last setting.
    case 0x711:
      bFocusAndSuspendForBracket = 1, bBracketSuspension = 0;
      bracketFocusStartTime = IspTimeCodeGet();
      break;
    case 0x712: bFocusAndSuspendForBracket = 0, bBracketSuspension = 0; break;
    case 0x714: Info(); break;
    case 0x718: s.bOneShotAsRefocus = on; break;
    case 0x719: s.bOneShotKeepsCaf = on; break;
    case 0x727: s.bSlaveFocusOption = on; break;
    case 0x72B: bMultiCamFocus = on; break;
    case 0x732: multiCamBehavior = v, bMultiCamIndependent = v == 0; break;
    case 0x733: bReportBusy = v; break;
    case 0x734: bRecordFocusRoi = on; break;
    case 0x736: bMultiCamHoldRequest = on; break;
    case 0x738: bMultiCamIndependent = on; break;
    case 0x739: options.bNewCBAFStats = on; break;
    case 0x740: s.hint.bPreFlashFocusHint = on; break;
    case 0x741: options.bFocusNowHintFW = on; break;
    case 0x742: options.focusRangeRestrictionMode = v; break;
    case 0x743: options.bAdaptiveSearch = on; break;
    case 0x744: options.bAdaptiveTracking = on; break;
    case 0x745: options.bJitterSearch = on; break;
    case 0x746: options.bFocusHintV2 = on; break;
    case 0x747: options.bObjectTiles = on; break;
    case 0x748: options.bBlurMAF = on; break;
    // Keeps the low 8 bits, so 256 is stored as 0.
    case 0x749: bHintAltTuning = static_cast<uint8_t>(v); break;
    case 0x74A: bLowLightFocusEnable = on; break;
    case 0x760:
      options.bQuolbinEnable = on;
      CLogger::Print("CAFVelmor::CmdPropertyWrite quolbinEnable=[%d]\n", on ? 1 : 0);
      break;
    default:
      AF_ERR("%s: property %#x not known\n", Name(), id);
      return false;
  }
  return true;
}

// Reads one property into *v. The ids differ a little from the writable ones: 0x729, 0x72A and
// 0x737 can only be read, while 6, 7 and 0x736 can only be written and fail here as unknown.
bool CAFVelmor::PropertyReadRun(unsigned long ch, uint32_t id, uint32_t* v) {
  sCAFCameraFocusState const& s = channelState[ch];
  switch (id) {
    // Gives the on/off state without the mode: after 3 was written, this reads 1.
    case 0x701: *v = s.bCafEnabled; break;
    case 0x702: *v = s.peakTrackingSpeed; break;
    // Reports bPdafEnabled, whereas writing this id sets bPdafRequested, so a value just written
    // need not read back.
    case 0x703: *v = s.bPdafEnabled; break;
    // Widened through int32_t to keep the sign: a stored -1 reads as 0xFFFFFFFF, not 0xFFFF.
    case 0x70D: *v = static_cast<uint32_t>(static_cast<int32_t>(s.pdafProcessParam)); break;
    case 0x70E: *v = static_cast<uint32_t>(static_cast<int32_t>(s.pdafTrackingAbortThreshold)); break;
    case 0x711: *v = bFocusAndSuspendForBracket; break;
    case 0x712: *v = bBracketSuspension; break;
    // Leaves *v untouched, so the caller must have set it.
    case 0x714: Info(); break;
    case 0x718: *v = s.bOneShotAsRefocus; break;
    case 0x719: *v = s.bOneShotKeepsCaf; break;
    case 0x727: *v = s.bSlaveFocusOption; break;
    case 0x729:
      *v = static_cast<uint32_t>(s.slaveFocusPosition);
      CLogger::Print("slaveFocusPosition %f mm (0x%08x)\n\n", s.slaveFocusPosition / 256.0, *v);
      break;
    case 0x72A:
      *v = s.slaveObjectDistance;
      CLogger::Print("slaveObjectDistance %f cm (0x%08x)\n\n", s.slaveObjectDistance / 256.0, *v);
      break;
    case 0x72B: *v = bMultiCamFocus; break;
    case 0x732: *v = multiCamBehavior; break;
    case 0x733: *v = bReportBusy; break;
    case 0x734: *v = bRecordFocusRoi; break;
    case 0x737: {
      uint32_t any = 0;
      // Looks at all channels, not just `ch`, and gives 1 if a started one has a scan begun by
      // continuous focus. Channels that are not started are skipped even if their scan flag is
      // still set.
      for (unsigned long k = 0; k < cafChannelTot; ++k) any |= channelState[k].started && channelState[k].bScanStartedByCaf;
      *v = any;
      break;
    }
    case 0x738: *v = bMultiCamIndependent; break;
    case 0x739: *v = options.bNewCBAFStats; break;
    case 0x740: *v = s.hint.bPreFlashFocusHint; break;
    case 0x741: *v = options.bFocusNowHintFW; break;
    case 0x742: *v = options.focusRangeRestrictionMode; break;
    case 0x743: *v = options.bAdaptiveSearch; break;
    case 0x744: *v = options.bAdaptiveTracking; break;
    case 0x745: *v = options.bJitterSearch; break;
    case 0x746: *v = options.bFocusHintV2; break;
    case 0x747: *v = options.bObjectTiles; break;
    case 0x748: *v = options.bBlurMAF; break;
    case 0x749: *v = bHintAltTuning; break;
    case 0x74A: *v = bLowLightFocusEnable; break;
    case 0x760: *v = options.bQuolbinEnable; break;
    default:
      AF_ERR("%s: property %#x not known\n", Name(), id);
      return false;
  }
  return true;
}
