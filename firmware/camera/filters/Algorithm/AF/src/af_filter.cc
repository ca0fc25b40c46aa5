#include "camera/af_filter.h"

#include <cstring>
#include <new>

#include "af_log.h"
#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "yomble/rtxc/time_profiler.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/message.h"

namespace {
constexpr unsigned int kFail = 0xFFFFFFFFu;
constexpr unsigned long kArgs = sAFPayload::kArgs;
constexpr unsigned long kPositionCommand = kAFCmdSearchPositionSet;
}  // namespace

// --- construction ------------------------------------------------------------------

void CAFVelmor::TracePoint(uint32_t id) {
  char const* name = GetString_eKTraceEventLog(id);
  char const* label = name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT";
  if (CTimeProfiler* profiler = CTimeProfiler::instance) profiler->Profiling(label);
  if (CRPCClient* rpc = CRPCClient::instance) rpc->TracePost2Host(8, 8, id, static_cast<uint32_t>(KS_inqtask()), 0, 0);
}

CAFVelmor::CAFVelmor(char const* name, CObject* parent, int priority, unsigned long base, unsigned long tot)
    : CAMFBase(name, parent, priority, tot, tot, 1, 1, 4, 2, 1), channelBaseNumber(base), cafChannelTot(tot) {
  channelState = new (std::nothrow) sCAFCameraFocusState[tot];
  if (!channelState) cafChannelTot = 0;
  boardId = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  uint64_t const now = IspTimeCodeGet();
  for (unsigned long ch = 0; ch < cafChannelTot; ++ch) {
    sCAFCameraFocusState& s = channelState[ch];
    char engineName[CObject::kNameSize];
    s.driver = new CAFAFETovra(NameAppend(engineName, "Dev", static_cast<int>(ch)), this);
    s.pdafResultIn = new (std::nothrow) sAFPdafResult();
    s.pdafResult = new (std::nothrow) sAFPdafResult();
    s.blurMOutput = new (std::nothrow) sAFBlurMOutput();
    if (!s.driver || !s.pdafResultIn || !s.pdafResult || !s.blurMOutput) {
      AF_ERR("%s: channel %zu has no engine\n", Name(), static_cast<size_t>(ch));
      cafChannelTot = ch;
      break;
    }
    s.cafChannel = ch;
    s.driver->EnableContinuousFocus(false);
    s.driver->SetSlaveWindowID(-1);
    s.refocusTimer.startTime = now;
  }
  OptionsClear();
  FilterDefaults();
  totActiveCh = 0;
  TracePoint(kTraceCreated);
}

CAFVelmor::~CAFVelmor() {
  ReleaseBracket();
  if (channelState) {
    for (unsigned long ch = 0; ch < cafChannelTot; ++ch) {
      sCAFCameraFocusState& s = channelState[ch];
      for (unsigned pin = 0; pin < 4; ++pin) ReleasePin(s, pin);
      delete s.driver;
      delete s.pdafResultIn;
      delete s.pdafResult;
      delete s.blurMOutput;
    }
  }
  delete[] channelState;
}

void CAFVelmor::OptionsClear() {
  options = sOptions{};
  bBlurMUsable = bLowLightFocus = 0;
  bMultiCamHoldRequest = bMultiCamHold = 0;
}

void CAFVelmor::FilterDefaults() {
  bHandoffByDistance = 1, bHandoffFollow = 1, bMultiCamFocus = 0;
  multiCamBehavior = 1, bReportBusy = 1;
  bHandoffRequested = bHandoffScanActive = bFlashHandoffPending = 0;
  bMultiCamIndependent = 0, handoffFrameCount = 0;
  bRecordFocusRoi = 0;
  bFocusAndSuspendForBracket = bBracketSuspension = bracketWaitAllChannels = 0;
  bracketSuspendStartTime = bracketFocusStartTime = 0;
  bracketSuspendTimeout = 10000000, bracketFocusTimeout = 500000, bracketFocusMaxTime = 3900000;
}

int CAFVelmor::DbgLevelSet(int level) {
  int const old = DbgLevelGet();
  CObject::DbgLevelSet(level);
  for (unsigned long ch = 0; ch < cafChannelTot; ++ch) channelState[ch].driver->DbgLevelSet(level);
  return old;
}

int CAFVelmor::Info() const {
  int n = CMultiFilter::Info();
  tOutputter out = Outputter();
  if (!out) return n;
  n += out("channelBaseNumber = %zu\n", static_cast<size_t>(channelBaseNumber));
  n += out("cafChannelTot = %zu\n", static_cast<size_t>(cafChannelTot));
  n += out("totActiveCh = %zu\n", static_cast<size_t>(totActiveCh));
  for (unsigned long ch = 0; ch < cafChannelTot; ++ch) {
    sCAFCameraFocusState const& s = channelState[ch];
    n += out("\n\n");
    n += out("cafChannel = %d\n", static_cast<int>(s.cafChannel));
    n += out("  started = %d\n", s.started);
    n += out("  driver  = %p [%s]\n", static_cast<void const*>(s.driver), s.driver->Name());
    n += out("\n");
    n += out("  CAF enabled = %d\n", s.bCafEnabled);
    n += out("  PDAF enabled = %d\n", s.bPdafEnabled);
    n += out("  bInFlash = %d\n", s.bInFlash);
    n += out("\n");
    n += s.driver->Info(out);
  }
  return n;
}

// --- senders -----------------------------------------------------------------------

unsigned int CAFVelmor::CmdPostAF(uint32_t id, unsigned long channel, bool runNow, void const* args,
                                  unsigned long argsLength, void* reply, unsigned long replyLength) {
  // The base's fields start at byte 9; the focus arguments at 16.
  constexpr unsigned long kPad = kArgs - sAMFPayload::kFields;
  uint8_t fields[yombleMsg::kCmdArgs] = {};
  if (kPad + argsLength > sizeof fields - sAMFPayload::kFields || replyLength > argsLength || (argsLength && !args))
    return kFail;
  if (argsLength) std::memcpy(fields + kPad, args, argsLength);
  unsigned long const words = (argsLength + 7) & ~7ul;
  if (kPad + words > sizeof fields - sAMFPayload::kFields) return kFail;
  unsigned int const r = CmdPost3A(id, channel, runNow, fields, kPad + words, -1, fields, kPad + words);
  if (r == 0 && reply && replyLength) std::memcpy(reply, fields + kPad, replyLength);
  return r;
}

unsigned int CAFVelmor::Reset(unsigned long ch, bool runNow) { return CmdPostAF(kAFCmdReset, ch, runNow, nullptr, 0); }
unsigned int CAFVelmor::UpdateSuspend(unsigned long ch, bool runNow) {
  return CmdPostAF(kAFCmdUpdateSuspend, ch, runNow, nullptr, 0);
}
unsigned int CAFVelmor::UpdateResume(unsigned long ch, bool runNow) {
  return CmdPostAF(kAFCmdUpdateResume, ch, runNow, nullptr, 0);
}
unsigned int CAFVelmor::PropertyWrite(unsigned long ch, uint32_t property, uint32_t value) {
  uint32_t const a[2] = {property, value};
  return CmdPostAF(kAFCmdPropertyWrite, ch, true, a, sizeof a);
}
unsigned int CAFVelmor::PropertyRead(unsigned long ch, uint32_t property, uint32_t* value) {
  uint32_t a[2] = {property, value ? *value : 0};
  unsigned int const r = CmdPostAF(kAFCmdPropertyRead, ch, true, a, sizeof a, a, sizeof a);
  if (r == 0 && value) *value = a[1];
  return r;
}
unsigned int CAFVelmor::ManualPositionSet(unsigned long ch, uint32_t request, uint16_t position, bool runNow) {
  uint8_t a[8] = {};
  AFPut<uint16_t>(a, 0, position);
  AFPut<uint32_t>(a, 4, request);
  return CmdPostAF(kAFCmdManualPositionSet, ch, runNow, a, sizeof a);
}
unsigned int CAFVelmor::OneShot(unsigned long ch, bool runNow) { return CmdPostAF(kAFCmdOneShot, ch, runNow, nullptr, 0); }
unsigned int CAFVelmor::SearchPositionSet(unsigned long ch, sAFSearchPos const* p, bool runNow) {
  if (!p) return kFail;
  return CmdPostAF(kAFCmdSearchPositionSet, ch, runNow, p, sizeof *p);
}
unsigned int CAFVelmor::SearchPositionGet(unsigned long ch, sAFSearchPos* p) {
  uint64_t const address = reinterpret_cast<uintptr_t>(p);
  return CmdPostAF(kAFCmdSearchPositionGet, ch, true, &address, sizeof address);
}
unsigned int CAFVelmor::AllocateAFHistoryBuffers(unsigned long ch, uint32_t count, bool runNow) {
  return CmdPostAF(kAFCmdAllocateHistory, ch, runNow, &count, sizeof count);
}
unsigned int CAFVelmor::FocusAndSuspendForBracket(unsigned long ch, bool waitAll) {
  uint8_t const b = waitAll;
  return CmdPostAF(kAFCmdBracketFocus, ch, true, &b, 1);
}
unsigned int CAFVelmor::FocusNow(unsigned long ch, void const* record) {
  uint64_t const address = reinterpret_cast<uintptr_t>(record);
  return CmdPostAF(kAFCmdFocusNow, ch, true, &address, sizeof address);
}
unsigned int CAFVelmor::ContinuousFocusEnable(unsigned long ch, uint8_t enable, uint8_t mode) {
  uint8_t const a[2] = {enable, mode};
  return CmdPostAF(kAFCmdContinuousFocusEnable, ch, true, a, sizeof a);
}
unsigned int CAFVelmor::FocusPeakTrackingSpeedTableSet(unsigned long ch, sFocusPeakTrackingSpeedTable const* t) {
  uint64_t const address = reinterpret_cast<uintptr_t>(t);
  return CmdPostAF(kAFCmdSpeedTableSet, ch, true, &address, sizeof address);
}

namespace {
template <typename T>
unsigned int Get(CAFVelmor* f, uint32_t id, unsigned long ch, T* out) {
  if (!out) return kFail;
  T v = *out;
  unsigned int const r = f->CmdPostAF(id, ch, true, &v, sizeof v, &v, sizeof v);
  if (r == 0) *out = v;
  return r;
}
unsigned int GetBytes(CAFVelmor* f, uint32_t id, unsigned long ch, uint8_t* out, unsigned long n) {
  if (!out) return kFail;
  uint8_t v[16] = {};
  std::memcpy(v, out, n);
  unsigned int const r = f->CmdPostAF(id, ch, true, v, n, v, n);
  if (r == 0) std::memcpy(out, v, n);
  return r;
}
}  // namespace

unsigned int CAFVelmor::WindowWeightSet(unsigned long ch, uint8_t const w[16], bool runNow) {
  return w ? CmdPostAF(kAFCmdWindowWeightSet, ch, runNow, w, 16) : kFail;
}
unsigned int CAFVelmor::WindowWeightGet(unsigned long ch, uint8_t w[16]) {
  return GetBytes(this, kAFCmdWindowWeightGet, ch, w, 16);
}
unsigned int CAFVelmor::EarlyOutParamSet(unsigned long ch, uint8_t const p[4], bool runNow) {
  return p ? CmdPostAF(kAFCmdEarlyOutParamSet, ch, runNow, p, 4) : kFail;
}
unsigned int CAFVelmor::EarlyOutParamGet(unsigned long ch, uint8_t p[4]) {
  return GetBytes(this, kAFCmdEarlyOutParamGet, ch, p, 4);
}
unsigned int CAFVelmor::PeakPredictEnable(unsigned long ch, bool enable, bool runNow) {
  uint32_t const v = enable;
  return CmdPostAF(kAFCmdPeakPredictEnable, ch, runNow, &v, sizeof v);
}
unsigned int CAFVelmor::FocusNowHintFWParamsSet(unsigned long ch, uint8_t enable, bool runNow) {
  return CmdPostAF(kAFCmdFocusNowHintFWSet, ch, runNow, &enable, 1);
}
unsigned int CAFVelmor::FocusNowHintFWParamsGet(unsigned long ch, uint8_t* enable) {
  return Get(this, kAFCmdFocusNowHintFWGet, ch, enable);
}
unsigned int CAFVelmor::NewCBAFStatsParamsSet(unsigned long ch, uint8_t enable, bool runNow) {
  return CmdPostAF(kAFCmdNewCBAFStatsSet, ch, runNow, &enable, 1);
}
unsigned int CAFVelmor::NewCBAFStatsParamsGet(unsigned long ch, uint8_t* enable) {
  return Get(this, kAFCmdNewCBAFStatsGet, ch, enable);
}
unsigned int CAFVelmor::NewCBAFSearchParamsSet(unsigned long ch, uint8_t const o[5], bool runNow) {
  return o ? CmdPostAF(kAFCmdNewCBAFSearchSet, ch, runNow, o, 5) : kFail;
}
unsigned int CAFVelmor::NewCBAFSearchParamsGet(unsigned long ch, uint8_t o[5]) {
  return GetBytes(this, kAFCmdNewCBAFSearchGet, ch, o, 5);
}
unsigned int CAFVelmor::QuolbinParamsSet(unsigned long ch, uint8_t enable, bool runNow) {
  return CmdPostAF(kAFCmdQuolbinSet, ch, runNow, &enable, 1);
}
unsigned int CAFVelmor::QuolbinParamsGet(unsigned long ch, uint8_t* enable) {
  return Get(this, kAFCmdQuolbinGet, ch, enable);
}
unsigned int CAFVelmor::FocusRangeRestrictionModeSet(unsigned long ch, uint8_t mode, bool runNow) {
  return CmdPostAF(kAFCmdFocusRangeRestrictionSet, ch, runNow, &mode, 1);
}
unsigned int CAFVelmor::FocusRangeRestrictionModeGet(unsigned long ch, uint8_t* mode) {
  return Get(this, kAFCmdFocusRangeRestrictionGet, ch, mode);
}
unsigned int CAFVelmor::FocusNowHintPreFlashFWGet(unsigned long ch, uint8_t answer[2]) {
  return GetBytes(this, kAFCmdPreFlashFocusGet, ch, answer, 2);
}
unsigned int CAFVelmor::FocusPosOverride(unsigned long ch, uint16_t position, bool runNow) {
  return CmdPostAF(kAFCmdFocusPosOverride, ch, runNow, &position, sizeof position);
}
unsigned int CAFVelmor::PeakTrackingEnable(unsigned long ch, bool enable, bool runNow) {
  uint32_t const v = enable;
  return CmdPostAF(kAFCmdPeakTrackingEnable, ch, runNow, &v, sizeof v);
}
unsigned int CAFVelmor::PeakTrackingStart(unsigned long ch, uint32_t direction, uint32_t speed, bool runNow) {
  uint32_t const v[2] = {direction, speed};
  return CmdPostAF(kAFCmdPeakTrackingStart, ch, runNow, v, sizeof v);
}
unsigned int CAFVelmor::FocusModeSet(unsigned long ch, uint16_t mode, bool runNow) {
  return CmdPostAF(kAFCmdFocusModeSet, ch, runNow, &mode, sizeof mode);
}
unsigned int CAFVelmor::FocusModeGet(unsigned long ch, uint16_t* mode) { return Get(this, kAFCmdFocusModeGet, ch, mode); }
unsigned int CAFVelmor::MatrixModeConfigSet(unsigned long ch, uint16_t const v[5], bool runNow) {
  return v ? CmdPostAF(kAFCmdMatrixConfigSet, ch, runNow, v, 10) : kFail;
}
unsigned int CAFVelmor::MatrixModeConfigGet(unsigned long ch, uint16_t v[5]) {
  return GetBytes(this, kAFCmdMatrixConfigGet, ch, reinterpret_cast<uint8_t*>(v), 10);
}
unsigned int CAFVelmor::PDAFEnable(unsigned long ch, bool enable) {
  uint8_t const v = enable;
  return CmdPostAF(kAFCmdPDAFEnable, ch, true, &v, 1);
}
unsigned int CAFVelmor::FocusHint(unsigned long ch) { return CmdPostAF(kAFCmdFocusHint, ch, true, nullptr, 0); }
unsigned int CAFVelmor::FocusAndSuspendForBracketParams(unsigned long ch, uint32_t timeoutUs) {
  return CmdPostAF(kAFCmdBracketFocusParams, ch, true, &timeoutUs, sizeof timeoutUs);
}
unsigned int CAFVelmor::FocusSlavePosGet(unsigned long ch, int32_t* position) {
  return Get(this, kAFCmdSlavePosGet, ch, position);
}
unsigned int CAFVelmor::FocusSlaveDistGet(unsigned long ch, int32_t* distance) {
  return Get(this, kAFCmdSlaveDistGet, ch, distance);
}
unsigned int CAFVelmor::FocusMultiCamBehaviorSet(unsigned long ch, uint32_t behaviour) {
  return CmdPostAF(kAFCmdMultiCamBehaviorSet, ch, true, &behaviour, sizeof behaviour);
}

// --- the command processor ----------------------------------------------------------

unsigned long CAFVelmor::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
  auto* p = static_cast<uint8_t*>(args);
  unsigned int status = kFail;
  bool handOn = false;
  if (!p || length < kArgs) {
    AF_ERR("%s: command (%zu) too short (%zu bytes)\n", Name(), static_cast<size_t>(code), static_cast<size_t>(length));
  } else if (code >= kAFCmdCount) {
    AF_ERR("%s: unknown command (%zu)\n", Name(), static_cast<size_t>(code));
  } else {
    uint64_t const raw = AFGet<uint64_t>(p, sAFPayload::kChannel);
    if (raw < channelBaseNumber || raw - channelBaseNumber >= cafChannelTot) {
      AF_ERR("%s: command (%zu) for channel %llu outside the filter\n", Name(), static_cast<size_t>(code),
             static_cast<unsigned long long>(raw));
    } else {
      uint64_t const ch = raw - channelBaseNumber;
      AFPut<uint64_t>(p, sAFPayload::kChannel, ch);
      handOn = true;
      // A parked command 7 takes a copy of the caller's positions now: the
      // caller's memory is not used after the caller was released.
      if (code == kPositionCommand && !p[sAFPayload::kRunNow]) {
        uint64_t const address = AFGet<uint64_t>(p, kArgs);
        uint16_t const n = length >= kArgs + 10 ? AFGet<uint16_t>(p, kArgs + 8) : 0xFFFF;
        if (length < kArgs + 10 || n > 256 || (n && !address)) {
          AF_ERR("%s: search positions refused (%u)\n", Name(), n);
          handOn = false;
        } else {
          if (n) std::memcpy(channelState[ch].parkedPositions, reinterpret_cast<uint8_t const*>(address), n);
          AFPut<uint64_t>(p, kArgs, reinterpret_cast<uintptr_t>(channelState[ch].parkedPositions));
        }
      }
    }
  }
  if (handOn) return CAMFBase::CmdProcessor(code, length, capacity, args);
  if (sCIOObjectCmd* record = CmdCurrent(); record && record->msg.cmd.args == args && capacity)
    record->msg.reserved = status;
  return status;
}

// --- channels ----------------------------------------------------------------------

unsigned int CAFVelmor::BindInput(unsigned long ch, unsigned long port, unsigned long pin, CPipe* pipe) {
  return ch < channelBaseNumber ? kFail : CMultiFilter::BindInput(ch - channelBaseNumber, port, pin, pipe);
}
unsigned int CAFVelmor::BindOutput(unsigned long ch, unsigned long port, unsigned long pin, CPipe* pipe) {
  return ch < channelBaseNumber ? kFail : CMultiFilter::BindOutput(ch - channelBaseNumber, port, pin, pipe);
}
unsigned int CAFVelmor::BindBufferPool(unsigned long ch, unsigned long port, unsigned long pin, CBufferPool* pool) {
  return ch < channelBaseNumber ? kFail : CMultiFilter::BindBufferPool(ch - channelBaseNumber, port, pin, pool);
}
unsigned int CAFVelmor::ChannelStart(unsigned long ch) {
  return ch < channelBaseNumber ? kFail : CMultiFilter::ChannelStart(ch - channelBaseNumber);
}
unsigned int CAFVelmor::ChannelStop(unsigned long ch, int timeout) {
  return ch < channelBaseNumber ? kFail : CMultiFilter::ChannelStop(ch - channelBaseNumber, timeout);
}

void CAFVelmor::ReleasePin(sCAFCameraFocusState& s, unsigned pin) {
  for (unsigned long i = 0; i < s.inputCount[pin]; ++i)
    if (s.inputs[pin][i]) s.inputs[pin][i]->Release(false, false), s.inputs[pin][i] = nullptr;
  s.inputCount[pin] = 0;
  s.inputArrived[pin] = 0;
}

void CAFVelmor::ChannelStartReset(unsigned long ch) {
  sCAFCameraFocusState& s = channelState[ch];
  s.focusNowDoneId = s.focusNowId = 0xDEADBEEF;
  s.scanDirectionHint = 0, s.peakTrackingSpeed = 3, s.frameScanDirectionHint = 0, s.framePeakTrackingSpeed = 1;
  s.pdafProcessParam = 1, s.pdafTrackingAbortThreshold = 0;
  s.bRefocusRequest = s.pdafHoldFlag = s.continuousFocusMode = s.effectiveContinuousMode = s.bScanStartedByCaf = 0;
  s.bSuspendedForBracket = s.bManualMovePending = 0;
  s.bFocusStartedThisFrame = s.bFocusNowScanStarted = s.bFocusNowHandoff = 0;
  s.bFocusNowPending = 0;
  s.bPdafRequested = 1, s.bPdafEnabled = 0;
  s.bSlaveFocusOption = 0;
  s.bFirstFrame = 1;
  s.bFlashFocusDone = s.bFocusCompleted = 0;
  // The lens starts at rest: continuous focus switched on before the start
  // focuses on the first frames.
  s.bLensFocused = 0, s.bCafStartPending = s.bCafEnabled;
  s.lastHandoffPdafPosition = -1, s.lastHandoffLensPosition = 0xFFFF;
  s.singleAFRoiType = -1;
  bMultiCamHoldRequest = bMultiCamHold = 0;
  EngineReset(s);
}

void CAFVelmor::EngineReset(sCAFCameraFocusState& s) {
  s.driver->Reset();
  s.bEarlyOutByHost = s.bPeakPredictByHost = 0;  // the reset cleared the host's settings
  // A host's one-shot ends on the parabola's peak, as the plan's scans do,
  // after a fine pass around the coarse estimate.
  s.driver->PeakPredictionEnable(s.plan.bPeakPrediction != 0);
  s.driver->FineSearchStepSet(kAFFineSearchStep);
}

void CAFVelmor::ChannelInitFocusHintParams(unsigned long ch) {
  sCAFCameraFocusState& s = channelState[ch];
  // In place: the hint is too large for the task's stack.
  new (&s.hint) CAFFocusHint();
  new (&s.plan) sAFSearchPlan();
  s.pair = sAFPairBytes{};
  _sVector3d a{}, b{};
  CMotionService* const motion = CMotionService::instance;
  bool const got = motion && motion->GetGravityByTs(0, &a, false) == 0 && motion->GetGravityByTs(0, &b, false) == 0;
  float const g[3] = {static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z)};
  s.hint.Start(got ? g : nullptr);
}

_sQuaternion CAFVelmor::NewestQuaternion() {
  _sQuaternion q{1, 0, 0, 0};
  if (!CMotionService::instance || CMotionService::instance->GetQuaternionByTs(0, &q, true) != 0) q = {1, 0, 0, 0};
  return q;
}

uint32_t CAFVelmor::ApsRunMode(unsigned long ch) const {
  return CLensService::instance ? CLensService::instance->GetApsRunMode(static_cast<unsigned>(ch)) : 0;
}

void CAFVelmor::Panning(sCAFCameraFocusState& s, sAFFrameMeta const& frame) {
  s.bPanning = 0;
  CMotionService const* motion = CMotionService::instance;
  _sVector3d g{};
  _sQuaternion q{};
  float lens = 0;
  if (!motion || motion->GetGravityByTs(0, &g, true) != 0 || motion->GetQuaternionByTs(0, &q, true) != 0 ||
      !CLensService::instance || CLensService::instance->GetLenPosition(&lens, frame.lensId, frame.focusCode, g.z) != 0)
    return;
  s.panningRing.writeIndex = s.panningRingIndex;
  s.bPanning = GVSDetectPanningSimple(&s.panningRing, s.prevQuaternion, q, lens, 0.5f);
  s.panningRingIndex = (s.panningRingIndex + 1) % kGvsPanningEntries;
  s.prevQuaternion = q;
}

void CAFVelmor::ChannelStarted(unsigned long ch) {
  if (ch < cafChannelTot) {
    ChannelStartReset(ch);
    sCAFCameraFocusState& s = channelState[ch];
    s.prevPdafStatus = 0, s.prevPdafConfident = 0, s.prevPdafFlag2 = 0, s.prevPdafRoiType = 15;
    s.refocusTimer.active = 0;
    std::memset(s.pdafRoi, 0, sizeof s.pdafRoi);
    s.lensRequestSeq = 0;
    AFPut<uint32_t>(s.pdafResultIn->bytes, sAFPdafResult::kStatus, 0);
    AFPut<uint32_t>(s.pdafResult->bytes, sAFPdafResult::kStatus, 0);
    s.bInFlash = 0;
    s.prevQuaternion = NewestQuaternion();
    s.bPanning = 0, s.panningRingIndex = 0;
    s.panningRing = {};
    ChannelInitFocusHintParams(ch);
    s.driver->Initialize();
    unsigned long const in0 = InputIndexGet(ch, 0, 0), in1 = InputIndexGet(ch, 0, 1);
    bool const has0 = InputPipe(in0) && InputEnabled(in0), has1 = InputPipe(in1) && InputEnabled(in1);
    s.numRequiredInputs = static_cast<uint16_t>((has0 ? 1 : 0) + (has1 ? 1 : 0));
    for (unsigned pin = 0; pin < 4; ++pin) ReleasePin(s, pin);
    if (!s.started) s.started = 1, ++totActiveCh;
  }
  CAMFBase::ChannelStarted(ch);
}

void CAFVelmor::ChannelStopped(unsigned long ch) {
  if (ch < cafChannelTot) {
    if (bFocusAndSuspendForBracket) {
      bFocusAndSuspendForBracket = 0, bBracketSuspension = 0;
      if (totActiveCh >= 2)
        for (unsigned long k = 0; k < cafChannelTot; ++k)
          if (channelState[k].started) channelState[k].bSuspendedForBracket = 0;
      ReleaseBracket();
    }
    sCAFCameraFocusState& s = channelState[ch];
    if (s.started) s.started = 0, --totActiveCh;
    for (unsigned pin = 0; pin < 4; ++pin) ReleasePin(s, pin);
  }
  CAMFBase::ChannelStopped(ch);
}

void CAFVelmor::ReleaseBracket() {
  if (!heldBracket) return;
  heldBracket->msg.reserved = 0;
  CIOObject::CmdDetachedAcknowledge(heldBracket);
  heldBracket = nullptr;
}

void CAFVelmor::Started() {
  bUpdateSuspended = 0;
  CAMFBase::Started();
}

void CAFVelmor::Stopped() {
  ReleaseOutputBuffer();
  ReleaseBracket();
  CAMFBase::Stopped();
}

void CAFVelmor::ChannelResetState(unsigned long ch) {
  sCAFCameraFocusState& s = channelState[ch];
  s.region = sAFRegionState{};
  uint8_t* r = s.focusNowRequest;
  AFPut<uint32_t>(r, 16, 0), AFPut<uint32_t>(r, 20, 2), AFPut<uint32_t>(r, 24, 1), AFPut<uint32_t>(r, 28, 0);
  AFPut<uint32_t>(r, 32, 0), AFPut<uint32_t>(r, 36, 9), AFPut<uint32_t>(r, 40, 0);
  r[12] = r[13] = 0;
  s.bContinuousFocusRequested = s.bCafEnabled = 0;
  s.driver->EnableContinuousFocus(false);
  s.bLensFocused = s.bCafStartPending = 0;
  s.bOneShotAsRefocus = s.bOneShotKeepsCaf = 0;
  s.slaveObjectDistance = s.slaveDistanceAux = 0;
  s.slaveFocusPosition = s.slaveFocusBoundUp = s.slaveFocusBoundDown = 0;
  s.cafChannel = ch;
  // `started` follows the framework's start and stop only, so that
  // `totActiveCh` keeps counting the started channels.
  s.prevMultiCamMaster = s.prevMultiCamSlave = 1, s.bPdafBecameValid = 0;
  s.slaveWindowId = -1;
  s.driver->SetSlaveWindowID(-1);
  s.bFirstFrame = 1;
  OptionsClear();
  s.refocusTimer.startTime = IspTimeCodeGet();
  s.scanDirectionHint = 0, s.peakTrackingSpeed = 3, s.frameScanDirectionHint = 0, s.framePeakTrackingSpeed = 1;
  s.bPdafRequested = 1, s.bPdafEnabled = 0;
  s.pdafProcessParam = 1, s.pdafTrackingAbortThreshold = 0;
  s.continuousFocusMode = 0, s.bScanStartedByCaf = 0, s.bManualMovePending = 0;
  s.focusNowDoneId = s.focusNowId = 0xDEADBEEF;
  s.bFocusNowPending = 0, s.bFocusStartedThisFrame = s.bFocusNowScanStarted = s.bFocusNowHandoff = 0;
  s.bSlaveFocusOption = 0;
  s.lensRequestSeq = 0;
  s.prevPdafStatus = 0, s.prevPdafConfident = s.prevPdafFlag2 = 0, s.prevPdafRoiType = 15;
  s.refocusTimer.active = 0;
  std::memset(s.pdafRoi, 0, sizeof s.pdafRoi);
  s.bRefocusRequest = s.pdafHoldFlag = 0;
  AFPut<uint32_t>(s.pdafResult->bytes, sAFPdafResult::kStatus, 0);
  AFPut<uint32_t>(s.pdafResultIn->bytes, sAFPdafResult::kStatus, 0);
  s.bInFlash = 0;
  s.prevQuaternion = NewestQuaternion();
  s.bPanning = 0, s.panningRingIndex = 0;
  s.panningRing = {};
  s.bFlashFocusDone = s.bFocusCompleted = 0;
  s.lastHandoffPdafPosition = -1, s.lastHandoffLensPosition = 0xFFFF;
  s.singleAFRoiType = -1;
  ChannelInitFocusHintParams(ch);
  bool const held = heldBracket != nullptr;
  FilterDefaults();
  // A sender held by command 38 is released: its wait ended with the reset.
  if (held) ReleaseBracket();
  EngineReset(s);
}

// --- input gathering and the output buffer ----------------------------------------------

void CAFVelmor::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  unsigned long const ch = InputChannelGet(input);
  unsigned const pin = static_cast<unsigned>(input % 4);
  if (ch >= cafChannelTot || !channelState[ch].started) {
    CIOObject::BufferProcessor(input, count, buffers, 0, nullptr);
    return;
  }
  sCAFCameraFocusState& s = channelState[ch];
  ReleasePin(s, pin);
  s.inputArrived[pin] = pin < 2 ? 1 : 0;
  unsigned long const kept = count < 14 ? count : 14;
  for (unsigned long i = 0; i < count; ++i) {
    if (i < kept)
      s.inputs[pin][i] = buffers[i];
    else if (buffers[i])
      buffers[i]->Release(false, false);  // no more than 14 slots
  }
  s.inputCount[pin] = kept;
  if (s.inputArrived[0] + s.inputArrived[1] != s.numRequiredInputs || s.numRequiredInputs == 0) return;
  unsigned long const out0 = 2 * ch, out1 = 2 * ch + 1;
  if ((OutputPipe(out0) || OutputPipe(out1)) && RequestOutputBuffer(ch)) {
    CAFProcess(ch);
    ReleaseOutputBuffer();
    ReleasePin(s, 2);
    ReleasePin(s, 3);
    TracePoint(kTraceFrameEnd);
  }
  ReleasePin(s, 0);
  ReleasePin(s, 1);
}

bool CAFVelmor::RequestOutputBuffer(unsigned long ch) {
  // The processing channel's own pool.
  CBufferPool* pool = Pool(ch);
  CBuffer* b = pool ? pool->Get(0) : nullptr;
  if (!b) return false;
  if (!b->Data(0) || b->Size(0) < kOutputSize) {
    AF_ERR("%s: output buffer of %u bytes too small\n", Name(), b->Size(0));
    b->Release(false, false);
    return false;
  }
  b->PayloadSet(kOutputSize);
  std::memset(b->Data(0), 0, kOutputSize);
  outputBuffer = b;
  outputPayload = static_cast<uint8_t*>(b->Data(0));
  outputChannel = ch;
  return true;
}

void CAFVelmor::ReleaseOutputBuffer() {
  if (outputBuffer) outputBuffer->Release(false, false);
  outputBuffer = nullptr;
  outputPayload = nullptr;
}

void CAFVelmor::PostOutput(unsigned long ch) {
  if (!outputBuffer) return;
  for (unsigned long pin = 2 * ch; pin < 2 * ch + 2; ++pin) {
    if (!OutputPipe(pin)) continue;
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    msg.ref.count = 1;
    msg.ref.buffers[0] = outputBuffer;
    // The pipe holds the buffer for its consumer; the filter releases its
    // own hold after the frame.
    OutputPost(pin, &msg, 0);
  }
}

uint8_t* CAFVelmor::HostSection(sCAFCameraFocusState& s, uint8_t* host, uint64_t size, uint32_t entry,
                                uint64_t needed, uint32_t align) {
  if (!host) return nullptr;
  uint32_t const offset = size >= entry + 4 ? AFGet<uint32_t>(host, entry) : 0;
  if (!offset) return nullptr;
  // A section read as a record in place must be aligned for it.
  bool const aligned = align <= 1 || reinterpret_cast<uintptr_t>(host + (offset <= size ? offset : 0)) % align == 0;
  if (offset > size || size - offset < needed || !aligned) {
    // Logged once per channel and section.
    unsigned const bit = entry == kAFHostSharedAF ? 0 : entry == kAFHostStats ? 1 : entry == kAFHostPdafData ? 2
                         : entry == kAFHostPdafDebug ? 3 : entry == kAFHostCbafDebug ? 4 : 5;
    if (!(s.hostSectionReported & (1u << bit))) {
      AF_ERR("%s: host section %#x does not fit (%u + %llu > %llu)\n", Name(), entry, offset,
             static_cast<unsigned long long>(needed), static_cast<unsigned long long>(size));
      s.hostSectionReported |= static_cast<uint8_t>(1u << bit);
    }
    return nullptr;
  }
  return host + offset;
}
