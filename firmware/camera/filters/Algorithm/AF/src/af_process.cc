// The per-frame focus control: one frame of one channel, from its inputs
// to the focus record on the channel's outputs.
//
// Lens moves go out in the record only: the engine writes the target and
// the request word, the record carries the channel's request sequence, and
// capture returns the record it applied inside a later frame's metadata.
// The engine steps only on a frame whose applied record has settled:
// (request & status) == 0, hold byte 0 and its sequence the channel's.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "af_log.h"
#include "camera/af_filter.h"
#include "camera/frame_meta.h"
#include "camera/motion_service.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/system_utilities.h"
#include "yomble/rtxc/buffer.h"

namespace {
using M = sAFMetaData;
using R = sAFPdafResult;
using SH = sAFSharedAF;

uint8_t const* Plane(CBuffer* b, uint64_t need, uint64_t* size = nullptr) {
  if (!b || !b->Data(0) || b->Payload(0) < need) return nullptr;
  if (size) *size = b->Payload(0);
  return static_cast<uint8_t const*>(b->Data(0));
}

// A plane that another master wrote (the statistics engine): the lines
// this core may still hold for it are dropped before it is read.
uint8_t const* WrittenPlane(CBuffer* b, uint64_t* size) {
  if (b) b->Invalidate();
  return Plane(b, 1, size);
}

uint64_t UsSince(uint64_t then) {
  uint64_t const now = IspTimeCodeGet();
  uint32_t const perUs = IspTimestampFrequency() / 1000000u;
  return now > then ? (now - then) / (perUs ? perUs : 1) : 0;
}
}  // namespace

bool CAFVelmor::Settled(sAFMetaData const& a, uint16_t seq) const {
  uint16_t const request = AFGet<uint16_t>(a.bytes, M::kRequest), status = AFGet<uint16_t>(a.bytes, M::kStatus);
  return (request & status) == 0 && a.bytes[M::kHold] == 0 && AFGet<uint16_t>(a.bytes, M::kSequence) == seq;
}

void CAFVelmor::AdvanceSequence(sCAFCameraFocusState& s, uint8_t* out) {
  if (!bUpdateSuspended)
    ++s.lensRequestSeq;
  else
    AFPut<uint16_t>(out, M::kRequest, 0);
}

void CAFVelmor::ReportActivity(uint8_t* tail, uint8_t* out, uint16_t v) {
  if (tail) AFPut<uint16_t>(tail, SH::kStep, v);
  AFPut<uint16_t>(out, M::kStep, v);
}

uint16_t AFHandoffSearchPositions(int32_t position, int32_t boundUp, int32_t boundDown, int32_t nearLimit,
                                  int32_t farLimit, uint8_t* out, uint16_t* centreOut) {
  // A lens range of no length maps everything to 0.
  auto map = [&](int32_t v) -> int32_t {
    if (farLimit == nearLimit) return 0;
    return static_cast<int32_t>((static_cast<double>(v) - nearLimit) * 255.0 / (static_cast<double>(farLimit) - nearLimit) + 0.5);
  };
  auto steps = [](int32_t d) {
    int32_t const n = d > 0 ? (d + 15) / 16 : -((-d) / 16);
    return n < 1 ? 1 : n > 6 ? 6 : n;
  };
  int32_t centre = map(position);
  if (centreOut) *centreOut = static_cast<uint16_t>(centre < 0 ? 0 : centre > 255 ? 255 : centre);
  int32_t up, down;
  if (centre < 16) {
    centre = 16, down = 1, up = steps(map(boundUp) - centre);
  } else if (centre >= 240) {
    centre = 239, up = 1, down = steps(centre - map(boundDown));
  } else {
    up = steps(map(boundUp) - centre), down = steps(centre - map(boundDown));
  }
  uint16_t n = 0;
  for (int32_t k = -down; k <= up && n < 32; ++k) {
    int32_t const p = centre + 16 * k;
    out[n++] = static_cast<uint8_t>(p < 0 ? 0 : p > 255 ? 255 : p);
  }
  return n;
}

bool CAFVelmor::Handoff(unsigned long ch, sAFFrameMeta const& frame, uint8_t* out, uint8_t* shared, uint8_t* tail,
                        bool settled, bool statsOk) {
  sCAFCameraFocusState& s = channelState[ch];
  CAFAFETovra* e = s.driver;
  uint32_t const pdafStatus = AFGet<uint32_t>(s.pdafResult->bytes, sAFPdafResult::kStatus);
  if (!bMultiCamFocus || frame.run3A || !(multiCamBehavior == 0 || bMultiCamIndependent) ||
      !(bHandoffByDistance || bHandoffFollow) || pdafStatus != 1)
    return false;
  bool const distance = bHandoffByDistance && (s.apsRunMode == 1 || s.apsRunMode == 6 || s.apsRunMode == 7);
  if (distance) {
    auto clamp = [&](int32_t v) {
      int32_t const lo = frame.nearLimit < frame.farLimit ? frame.nearLimit : frame.farLimit;
      int32_t const hi = frame.nearLimit < frame.farLimit ? frame.farLimit : frame.nearLimit;
      return v < lo ? lo : v > hi ? hi : v;
    };
    s.slaveObjectDistance = static_cast<uint32_t>(frame.slave[0]);
    s.slaveDistanceAux = static_cast<uint32_t>(frame.slave[1]);
    s.slaveFocusPosition = clamp(frame.slave[2]);
    s.slaveFocusBoundUp = clamp(frame.slave[3]);
    s.slaveFocusBoundDown = clamp(frame.slave[4]);
  }
  s.singleAFRoiType = static_cast<int32_t>(e->GetSingleAFRoiType());
  bool start = false;
  if (bHandoffRequested) start = handoffFrameCount++ != 0;
  bool const history = e->HistoryBuffersEnabled() != 0;
  bool const adaptive = options.bAdaptiveSearch && history, jitter = options.bJitterSearch && history;
  if (start) {
    e->SetSlaveWindowID(s.slaveWindowId);
    if (distance) {
      uint8_t positions[32];
      uint16_t centre = 0;
      uint16_t const n = AFHandoffSearchPositions(s.slaveFocusPosition, s.slaveFocusBoundUp, s.slaveFocusBoundDown,
                                                  frame.nearLimit, frame.farLimit, positions, &centre);
      s.handoffPosition = centre;
      e->MatrixModeOverrideDefaultPosition(static_cast<int16_t>(centre));
      e->GetSearchPosition(s.savedSearchPositions, 256, &s.savedSearchPositionCount);
      e->SetSearchPosition(positions, n);
    }
    bHandoffRequested = 0;
    bHandoffScanActive = 1;
    s.bFocusNowHandoff = 1;
    s.bScanStartedByCaf = 1;
    e->SingleAF(false, options.bNewCBAFStats && history, adaptive, jitter);
    ReportActivity(tail, out, e->IsOneShotFocusInProcess() ? 0 : 1);
    e->GetMetaData(out, shared, adaptive, jitter);
    AFPut<uint16_t>(out, sAFMetaData::kRequest, 0);
    return true;
  }
  if ((bHandoffScanActive && e->IsOneShotFocusInProcess() && settled) || (statsOk && bUpdateSuspended)) {
    ReportActivity(tail, out, 1);
    e->ProcessSingleAF(options.bNewCBAFStats, options.bQuolbinEnable, options.bAdaptiveSearch, options.bJitterSearch,
                       options.bObjectTiles, options.bBlurMAF, bLowLightFocus, &frame,
                       s.frameScanDirectionHint);
    e->GetMetaData(out, shared, adaptive, jitter);
    AdvanceSequence(s, out);
    if (bUpdateSuspended && !e->IsOneShotFocusInProcess()) bFlashHandoffPending = 0;
    if (!e->IsOneShotFocusInProcess()) {
      s.bFocusCompleted = s.bLensFocused = 1;
      if ((s.effectiveContinuousMode == 1 && s.bScanStartedByCaf) || (s.bContinuousFocusRequested && s.bInFlash)) {
        s.bCafEnabled = 1;
        e->EnableContinuousFocus(true);
      }
      s.bScanStartedByCaf = 0, bFlashHandoffPending = 0, bHandoffScanActive = 0;
      s.slaveWindowId = -1;
      e->ResetSlaveWindowID();
      if (distance) {
        e->SetSearchPosition(s.savedSearchPositions, s.savedSearchPositionCount);
        if (!e->MatrixModeUsedOverrideDefaultPosition()) out[sAFMetaData::kTimerTrigger] = 1;
      }
    } else {
      s.bFocusCompleted = s.bLensFocused = 0;
    }
    return true;
  }
  ReportActivity(tail, out, e->IsOneShotFocusInProcess() ? 0 : 1);
  e->GetMetaData(out, shared, adaptive, jitter);
  AFPut<uint16_t>(out, sAFMetaData::kRequest, 0);
  return true;
}

void CAFVelmor::PartnerHandoffRequest(unsigned long ch, sAFFrameMeta const& frame) {
  if (!bMultiCamFocus || !frame.run3A || !(bHandoffFollow || bHandoffByDistance)) return;
  if (totActiveCh > 1)
    for (unsigned long k = 0; k < cafChannelTot; ++k)
      if (k != ch && channelState[k].started && !channelState[k].bPdafEnabled) channelState[k].slaveWindowId = -1;
  unsigned long const partner = PartnerChannel(ch, frame);
  if (multiCamBehavior == 0 && partner < cafChannelTot) {
    handoffFrameCount = 0;
    bHandoffRequested = 1;
    channelState[partner].driver->ResetPdafState(0);
  }
}

void AFPdafIntake(uint8_t const* rec, uint8_t* view) {
  using P = sAFPdafRecord;
  std::memset(view, 0, R::kSize);
  AFPut<uint32_t>(view, R::kStatus, AFGet<uint32_t>(rec, P::kFlow));
  uint16_t const lens = AFGet<uint16_t>(rec, P::kFocusPos);
  AFPut<uint16_t>(view, R::kFocusPos, lens);
  AFPut<uint16_t>(view, R::kLensPos, lens);
  AFPut<uint16_t>(view, R::kGoalPos, AFGet<uint16_t>(rec, P::kFocusPosGoal));
  float const target = AFGet<float>(rec, P::kTargetPos);
  AFPut<float>(view, R::kExactGoal, target);
  AFPut<float>(view, R::kEstimate, target);
  AFPut<float>(view, R::kConfidence, AFGet<float>(rec, P::kWeight));
  // The view's step and limit are 16-bit signed: a larger record value is
  // held to the largest (a zero or negative one would read as none).
  auto held = [](uint16_t v) { return static_cast<int16_t>(v > 0x7FFF ? 0x7FFF : v); };
  AFPut<int16_t>(view, R::kMinStep, held(AFGet<uint16_t>(rec, P::kBaseLimit)));
  AFPut<int16_t>(view, R::kMoveLimit, held(AFGet<uint16_t>(rec, P::kLimit)));
  for (int i = 0; i < 8; ++i) {
    AFPut<float>(view, R::kCurve + 8 * i, 32.0f * static_cast<float>(i));
    AFPut<float>(view, R::kCurve + 8 * i + 4, kAFPdafNeutralWeight);
  }
  view[R::kForced] = rec[P::kForcedTrigger];
  view[R::kMoving] = rec[P::kLensMoved] ? 1 : 0;
  std::memcpy(view + R::kPositions, rec + P::kSearchPos, 32);
  std::memcpy(view + R::kPositionCount, rec + P::kSearchPosCount, 2);
  // The debug record goes to the host data block; its first word (the
  // format tag, 0 until the first save) says whether there is one.
  static_assert(P::kDebugSize == R::kHostDataSize && P::kFocusMapSize == R::kDebugSize);
  std::memcpy(view + R::kHostData, rec + P::kDebug, R::kHostDataSize);
  std::memcpy(view + R::kHostDataWord, rec + P::kDebug, 4);
  std::memcpy(view + R::kDebug, rec + P::kFocusMap, R::kDebugSize);
}

// What one frame of the control works on: the frame's inputs, the host
// sections and the flags its steps share.
struct CAFVelmor::sFrameWork {
  unsigned long ch;
  sCAFCameraFocusState* s;
  CAFAFETovra* e;
  uint8_t* out;
  uint8_t* latest;  // the channel's latest phase-detection result
  uint32_t pdafStatus;
  uint32_t focusNowType;
  uint8_t* host;
  uint64_t hostSize;
  uint8_t *shared, *tail, *hrStats, *pdafHost, *pdafDebug, *cbafDebug, *blurDebug;
  sAFFrameMeta frame;
  bool haveFrame;
  uint32_t tuningId;  // the frame's sensor tuning (0: the channel's own)
  uint8_t const* stats;
  uint64_t statsSize;
  uint8_t const* second;
  uint64_t secondSize;
  bool history, newStats, objectTiles, blurM;
  bool statsOk, settled;
};

// The blur measure and phase-detection inputs of the frame, then the
// phase-detection parts of the record.
void CAFVelmor::FrameInputs(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  uint8_t* out = w.out;
  s.bFocusStartedThisFrame = 0;
  out[M::kFlashDone] = out[M::kPreFlashDone] = out[M::kInFlash] = 0;
  if (s.inputCount[3])
    if (uint8_t const* b = Plane(s.inputs[3][0], sAFBlurMOutput::kSize)) std::memcpy(s.blurMOutput->bytes, b, sAFBlurMOutput::kSize);
  uint8_t* latest = s.pdafResult->bytes;
  if (s.inputCount[2]) {
    if (uint8_t const* b = Plane(s.inputs[2][0], sAFPdafRecord::kSize)) {
      PdafIntake(w.ch, b, *s.pdafResultIn);
      uint8_t const* in = s.pdafResultIn->bytes;
      if (!latest[R::kValid] && in[R::kValid]) s.bPdafBecameValid = 1;
      uint32_t const st = AFGet<uint32_t>(in, R::kStatus);
      if (st == 1)
        s.pdafHoldFlag = in[R::kConfident];
      else if (st <= 4)
        s.pdafHoldFlag = 0;
      s.prevPdafStatus = AFGet<uint32_t>(latest, R::kStatus);
      s.prevPdafConfident = latest[R::kConfident];
      s.prevPdafFlag2 = latest[R::kFlag2];
      s.prevPdafRoiType = latest[R::kRoiType];
      std::memcpy(latest, in, R::kSize);
    }
  }
  w.e->UpdatePDAF(*s.pdafResult);
  w.latest = latest;
  w.pdafStatus = AFGet<uint32_t>(latest, R::kStatus);
  out[M::kPdafDebugPresent] = out[M::kCbafDebugPresent] = 0;
  std::memcpy(out + M::kPdafWords, latest + R::kCopyWords, 16);
  std::memcpy(out + M::kPdafHalf, latest + R::kCopyHalf, 2);
  std::memcpy(out + M::kPdafValue, latest + R::kValue, 2);
}

// The HR data buffer's parts, each only when it lies inside the buffer.
void CAFVelmor::FrameHostSections(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  uint64_t hostSize = 0;
  uint8_t* host = s.inputCount[0] > 2 ? const_cast<uint8_t*>(Plane(s.inputs[0][2], 0x10C, &hostSize)) : nullptr;
  w.host = host, w.hostSize = hostSize;
  w.shared = HostSection(s, host, hostSize, kAFHostSharedAF, SH::kSectionSize);
  // The record's tail only where the next section does not begin inside
  // it: in the capture's layout the next section follows the record's
  // section at once, and the tail would overwrite its first bytes.
  w.tail = w.shared && AFHostSectionRoom(host, hostSize, AFGet<uint32_t>(host, kAFHostSharedAF)) >= SH::kSize
               ? w.shared
               : nullptr;
  w.hrStats = HostSection(s, host, hostSize, kAFHostStats, sizeof(_FE_3A_Stats_Wendo), alignof(_FE_3A_Stats_Wendo));
  w.pdafHost = HostSection(s, host, hostSize, kAFHostPdafData, kAFPdafHostBlock);
  w.pdafDebug = HostSection(s, host, hostSize, kAFHostPdafDebug, R::kDebugSize);
  w.cbafDebug = HostSection(s, host, hostSize, kAFHostCbafDebug, sAFCbafDebug::kSize);
  w.blurDebug = HostSection(s, host, hostSize, kAFHostBlurDebug, kAFBlurDebugSize);
  if (w.pdafDebug) w.out[M::kPdafDebugPresent] = 1;
  if (w.cbafDebug) w.out[M::kCbafDebugPresent] = 1;
  if (w.blurDebug) w.out[M::kBlurDebugPresent] = 1;
}

uint32_t CAFVelmor::TuningLowLightGain(sAFFrameMeta const& f) {
  uint32_t gain = 256;
  CTuningParamService const* const service = CTuningParamService::instance;
  if (CSensorTuningParam* const tuning = service ? service->TuningParamsByID(f.tuningId) : nullptr)
    tuning->LowLightGainGet(f.tuningKey, &gain);
  return gain;
}

// The frame metadata (the focus part, at kAFFrameMetaOffset of the
// capture's record); without it the applied record is unknown and the
// engine does not step.
void CAFVelmor::FrameMetaRead(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  w.frame = sAFFrameMeta{};
  uint8_t const* const frameMeta =
      s.inputCount[0] > 1 ? Plane(s.inputs[0][1], kAFFrameMetaOffset + sizeof w.frame) : nullptr;
  w.haveFrame = frameMeta != nullptr;
  w.tuningId = 0;
  if (w.haveFrame) {
    std::memcpy(&w.frame, frameMeta + kAFFrameMetaOffset, sizeof w.frame);
    std::memcpy(&w.tuningId, frameMeta + offsetof(sMetaData, statistics) + offsetof(sFEStatFrameMeta, tuningId),
                sizeof w.tuningId);
  } else {
    AFPut<uint16_t>(w.frame.applied.bytes, M::kStatus, 0xFFFF);
    w.frame.applied.bytes[M::kHold] = 1;
  }
}

// What the frame's flags change before any step: a scan a phase-detection
// scene ends, a fast frame's votes, the pair's hold and roles, panning.
void CAFVelmor::FrameControls(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  CAFAFETovra* e = w.e;
  sAFFrameMeta const& frame = w.frame;
  uint8_t* latest = w.latest;
  bool const oneShot = e->IsOneShotFocusInProcess();
  if (s.bCafEnabled && !s.bSuspendedForBracket && !frame.focusFreeze && !frame.sceneFreeze && !latest[R::kFlag2] &&
      s.bPdafEnabled && w.pdafStatus == 2 && oneShot)
    e->AbortFocus();
  w.focusNowType = AFGet<uint32_t>(s.focusNowRequest, 32);
  if ((w.focusNowType == 1 || w.focusNowType == 2) && frame.frameRate >= 240 * 256) {
    std::memset(latest + R::kVotes, 0, 32);
    AFPut<uint16_t>(latest, R::kChangeCount, 0);
    latest[R::kConfident] = 0;
  }
  s.apsRunMode = ApsRunMode(w.ch);
  if (frame.run3A && bMultiCamHold && !frame.refocusHold) bMultiCamHold = bMultiCamHoldRequest = 0;
  if (bMultiCamHoldRequest) bMultiCamHoldRequest = 0, bMultiCamHold = 1;
  if (s.bFirstFrame) {
    s.prevMultiCamMaster = frame.run3A, s.prevMultiCamSlave = frame.focusDecision;
    if (!options.bFocusNowHintFW) s.bFirstFrame = 0;
  }
  if (frame.initialPosition >= 0) e->SetInitialPosition(static_cast<uint16_t>(frame.initialPosition));
  if (bMultiCamFocus && (frame.run3A != s.prevMultiCamMaster || frame.focusDecision != s.prevMultiCamSlave)) {
    if (!options.bFocusNowHintFW) {
      bHandoffRequested = bHandoffScanActive = 0;
      s.slaveWindowId = -1;
      e->SetSlaveWindowID(-1);
      e->AbortFocus();
      s.bFocusCompleted = 0;
    } else {
      s.hint.bRoleChangedDuringHint = 1;
    }
    s.prevMultiCamMaster = frame.run3A, s.prevMultiCamSlave = frame.focusDecision;
  }
  Panning(s, frame);
}

// Statistics: the HR block when present, else input 0's buffer 0; then
// the options the record reports and the low-light flag.
void CAFVelmor::FrameStatsAndOptions(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  uint8_t* out = w.out;
  sAFFrameMeta const& frame = w.frame;
  w.stats = nullptr, w.statsSize = 0;
  if (w.hrStats) {
    w.stats = w.hrStats, w.statsSize = w.hostSize - static_cast<uint64_t>(w.hrStats - w.host);
  } else if (s.inputCount[0]) {
    w.stats = WrittenPlane(s.inputs[0][0], &w.statsSize);
  }
  w.second = nullptr, w.secondSize = 0;
  if (s.inputCount[1]) w.second = WrittenPlane(s.inputs[1][0], &w.secondSize);

  w.history = w.e->HistoryBuffersEnabled() != 0;
  w.newStats = options.bNewCBAFStats && w.history, w.objectTiles = options.bObjectTiles && w.history;
  w.blurM = options.bBlurMAF && w.history;
  out[M::kQuolbin] = options.bQuolbinEnable;
  out[M::kNewStats] = options.bNewCBAFStats;
  out[M::kAdaptiveSearch] = options.bAdaptiveTracking ? options.bAdaptiveSearch : 0;
  out[M::kAdaptiveTracking] = options.bAdaptiveTracking ? 1 : 0;
  out[M::kJitterSearch] = options.bJitterSearch;
  out[M::kHintV2] = options.bFocusHintV2;
  out[M::kObjectTiles] = options.bObjectTiles;
  bBlurMUsable = options.bBlurMAF && s.afHistoryBuffers &&
                 (!s.bCafEnabled || s.prevPdafStatus == 1 || w.pdafStatus < 2 || w.latest[R::kFlag2] || s.prevPdafFlag2);
  out[M::kBlurMUsable] = bBlurMUsable;
  // Low light: the tuning's low-light gain (8.8) at least the frame's
  // floor, at most the product of its three gain words.
  uint64_t const product = (uint64_t{frame.gains[0]} * frame.gains[1] * frame.gains[2]) >> 16;
  uint64_t gain = TuningLowLightGain(frame);
  if (frame.gainFloor > gain) gain = frame.gainFloor;
  if (gain > product) gain = product;
  bLowLightFocus = w.pdafStatus == 1 && bLowLightFocusEnable && frame.sceneWord == 0 &&
                   (gain / 256.0) * (frame.exposureWord / 256.0) > 512.0;
  out[M::kLowLight] = bLowLightFocus;
}

// The flash frame on one channel: a running scan ends, the flash is
// marked, and with the history buffers a pre-flash scan starts.
void CAFVelmor::FlashChannel(sCAFCameraFocusState& q, bool preFlash) {
  CAFAFETovra* qe = q.driver;
  if (qe->IsOneShotFocusInProcess()) qe->AbortFocus();
  q.bInFlash = 1;
  if (preFlash && q.afHistoryBuffers) {
    bool const h = qe->HistoryBuffersEnabled() != 0;
    q.bCafEnabled = 0;
    qe->EnableContinuousFocus(false);
    q.bRefocusRequest = q.bFocusCompleted = 0;
    q.refocusTimer.active = 0;
    qe->SingleAF(true, options.bNewCBAFStats && h, options.bAdaptiveSearch && h, options.bJitterSearch && h);
    q.hint.bFlashScanStarted = 1;
  }
}

// A flash frame (the applied record's pre-flash or main-flash byte) on
// this channel and, in a pair, on its partner.
void CAFVelmor::FrameFlash(sFrameWork& w) {
  sAFMetaData const& applied = w.frame.applied;
  if (!applied.bytes[M::kPreFlash] && !applied.bytes[M::kMainFlash]) return;
  bool const preFlash = applied.bytes[M::kPreFlash];
  for (unsigned long k = 0; k < cafChannelTot; ++k) channelState[k].bFlashFocusDone = channelState[k].bFocusCompleted = 0;
  FlashChannel(*w.s, preFlash);
  if (bMultiCamFocus && (bHandoffByDistance || bHandoffFollow)) {
    unsigned long const pair = w.ch == 0 ? 1 : 0;
    if (multiCamBehavior == 0)
      bFlashHandoffPending = 1;
    else if (pair < cafChannelTot && channelState[pair].started)
      FlashChannel(channelState[pair], preFlash);
  }
}

// Bracket suspension: focus in place suspends the channel (and, in a
// group, its partners) and releases the held bracket command.
void CAFVelmor::FrameBracket(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  sAFFrameMeta const& frame = w.frame;
  sAFMetaData const& applied = frame.applied;
  bool ending = true;
  if (bFocusAndSuspendForBracket) {
    uint64_t const t = UsSince(bracketFocusStartTime);
    bool const inPlace = (AFGet<uint16_t>(applied.bytes, M::kRequest) & AFGet<uint16_t>(applied.bytes, M::kStatus)) == 0 &&
                         AFGet<uint16_t>(applied.bytes, M::kSequence) == s.lensRequestSeq;
    if (inPlace && (frame.bracketState != 2 || (t > bracketFocusTimeout && frame.bracketWait == 0) ||
                    t > bracketFocusMaxTime)) {
      s.bSuspendedForBracket = 1;
      bool go = true;
      if (totActiveCh > 1) {
        if (!bracketWaitAllChannels && !frame.focusDecision) {
          // Another channel decides: this frame goes on to the record's
          // bytes and leaves the suspension's end to a later frame.
          go = false;
          ending = false;
        } else if (!bracketWaitAllChannels) {
          for (unsigned long k = 0; k < cafChannelTot; ++k)
            if (k != w.ch && channelState[k].started) channelState[k].bSuspendedForBracket = 1;
        } else {
          for (unsigned long k = 0; k < cafChannelTot; ++k)
            if (channelState[k].started && !channelState[k].bSuspendedForBracket) go = false;
        }
      }
      if (go) {
        bFocusAndSuspendForBracket = 0;
        bBracketSuspension = 1;
        bracketSuspendStartTime = IspTimeCodeGet();
        bracketSuspendTimeout = 10000000;
        ReleaseBracket();
      }
    }
  }
  if (ending && bBracketSuspension && (frame.bracketDone || UsSince(bracketSuspendStartTime) > bracketSuspendTimeout)) {
    bBracketSuspension = 0;
    for (unsigned long k = 0; k < cafChannelTot; ++k)
      if (channelState[k].started) channelState[k].bSuspendedForBracket = 0;
  }
  w.out[M::kCafEnabled] = s.bCafEnabled, w.out[M::kPdafEnabled] = s.bPdafEnabled;
  w.out[M::kSuspended] = s.bSuspendedForBracket;
}

// Statistics into the engine; statistics whose focus sections do not fit
// their buffer give no step.
void CAFVelmor::FrameStatsIntoEngine(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  CAFAFETovra* e = w.e;
  w.statsOk = e->SetStats(w.stats, w.statsSize, w.second, w.secondSize);
  if (options.bBlurMAF) e->SetBlurMStats(s.blurMOutput);
  if (w.statsOk) {
    // The filter-bank scores estimate the statistics' Bayer-to-luma weights
    // from the weights the frame's sensor tuning holds, and give the
    // tuning the estimate, which the next frames' statistics take.
    CTuningParamService const* const service = CTuningParamService::instance;
    CSensorTuningParam* const tuning =
        !w.newStats || !service ? nullptr
        : w.tuningId            ? service->TuningParamsByID(w.tuningId)
                                : service->TuningParam(channelBaseNumber + w.ch);
    int16_t* const luma = e->StatsConfig().bayerToY;
    if (sAfStatsConfig const* c = tuning ? tuning->GetAfStatsConfig() : nullptr)
      std::memcpy(luma, c->afLumaWeights, sizeof c->afLumaWeights);
    e->ComputeWeightedAFScore(w.shared, reinterpret_cast<uint8_t const*>(&w.frame), w.newStats, w.cbafDebug,
                              w.objectTiles, w.blurM);
    if (tuning) tuning->SetAfStatsConfigBayer2YCoeff(&luma[0], &luma[1], &luma[2]);
    _sVector3d g{};
    bool const gravity = CMotionService::instance && CMotionService::instance->GetGravityByTs(0, &g, true) == 0;
    e->SetFrameGravity(static_cast<float>(g.x), static_cast<float>(g.y), static_cast<float>(g.z), gravity);
  }
  AFPut<uint16_t>(w.out, M::kRequest, 0);
}

// A manual lens move in work: one step on a settled frame.
void CAFVelmor::StepManual(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  CAFAFETovra* e = w.e;
  if (e->IsManualPositionInProcess() && w.settled) {
    ReportActivity(w.tail, w.out, 1);
    e->ProcessManualPosition(w.newStats);
    e->GetManualPositionMetaData(w.out, w.shared);
    AdvanceSequence(s, w.out);
  } else {
    ReportActivity(w.tail, w.out, e->IsManualPositionInProcess() ? 0 : 1);
    if (!e->IsManualPositionInProcess()) s.bManualMovePending = 0, s.bFocusCompleted = 1;
    e->GetManualPositionMetaData(w.out, w.shared);
    AFPut<uint16_t>(w.out, M::kRequest, 0);
  }
}

// A phase-detection result that became valid on the primary camera of a
// pair: the partners' windows and the partner's handoff.
void CAFVelmor::PdafPartnerHandoff(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  if (totActiveCh > 1)
    for (unsigned long k = 0; k < cafChannelTot; ++k)
      if (k != w.ch && channelState[k].started && !channelState[k].bPdafEnabled)
        channelState[k].slaveWindowId = AFGet<int32_t>(w.latest, R::kSlaveWindow);
  unsigned long const partner = PartnerChannel(w.ch, w.frame);
  if (multiCamBehavior == 0 && partner < cafChannelTot) {
    sCAFCameraFocusState& q = channelState[partner];
    int16_t const goal = AFGet<int16_t>(w.latest, R::kGoalPos);
    int const diff = s.lastHandoffPdafPosition - goal;
    if (AFGet<uint32_t>(q.pdafResult->bytes, R::kStatus) == 1 &&
        (s.lastHandoffPdafPosition == -1 || diff > 4 || diff < -4)) {
      handoffFrameCount = 0;
      bHandoffRequested = 1;
      s.lastHandoffPdafPosition = goal;
    } else {
      q.bFocusNowHandoff = 1;
    }
    q.driver->ResetPdafState(0);
    handoffFrameCount = 0;
  }
  bFlashHandoffPending = 0;
}

// Phase-detection focus: one step on a settled frame.
void CAFVelmor::StepPdaf(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  CAFAFETovra* e = w.e;
  TakePdafRoi(w.ch, w.frame, w.latest);
  if (!w.settled) {
    ReportActivity(w.tail, w.out, 1);
    e->GetPDAFMetaData(w.out, w.shared);
    AFPut<uint16_t>(w.out, M::kRequest, 0);
    return;
  }
  ReportActivity(w.tail, w.out, 1);
  e->ProcessPDAF(s.pdafResult);
  e->GetPDAFMetaData(w.out, w.shared);
  if (s.bPdafBecameValid || (bFlashHandoffPending && w.out[M::kFlashDone])) {
    s.bFocusCompleted = s.bLensFocused = 1, s.bPdafBecameValid = 0;
    if (bMultiCamFocus && w.frame.run3A) PdafPartnerHandoff(w);
  } else {
    s.bFocusCompleted = 0;
  }
  AdvanceSequence(s, w.out);
}

// A one-shot scan in work: one step on a settled frame.
void CAFVelmor::StepOneShot(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  CAFAFETovra* e = w.e;
  sAFFrameMeta const& frame = w.frame;
  bool const adaptive = options.bAdaptiveSearch && w.history, jitter = options.bJitterSearch && w.history;
  if (!(w.settled || (w.statsOk && bUpdateSuspended))) {
    ReportActivity(w.tail, w.out, 0);
    e->GetMetaData(w.out, w.shared, adaptive, jitter);
    AFPut<uint16_t>(w.out, M::kRequest, 0);
    return;
  }
  ReportActivity(w.tail, w.out, 1);
  e->ProcessSingleAF(options.bNewCBAFStats, options.bQuolbinEnable, options.bAdaptiveSearch, options.bJitterSearch,
                     options.bObjectTiles, options.bBlurMAF, bLowLightFocus, &frame,
                     s.frameScanDirectionHint);
  e->GetMetaData(w.out, w.shared, adaptive, jitter);
  unsigned long const partner = PartnerChannel(w.ch, frame);
  if (multiCamBehavior == 0 && bHandoffByDistance && partner < cafChannelTot) {
    uint32_t const aps = channelState[partner].apsRunMode;
    if (aps == 1 || aps == 6 || aps == 7) s.lastHandoffLensPosition = AFGet<uint16_t>(frame.applied.bytes, M::kLensPosition);
  }
  AdvanceSequence(s, w.out);
  if (!e->IsOneShotFocusInProcess()) {
    s.bFocusCompleted = s.bLensFocused = 1;
    if (bUpdateSuspended) s.bInFlash = 0;
    if ((s.effectiveContinuousMode == 1 && s.bScanStartedByCaf) || (s.bContinuousFocusRequested && s.bInFlash)) {
      s.bCafEnabled = 1;
      e->EnableContinuousFocus(true);
    }
    s.bScanStartedByCaf = 0;
    PartnerHandoffRequest(w.ch, frame);
  } else {
    s.bFocusCompleted = s.bLensFocused = 0;
  }
}

// Peak tracking (or no focus in work): one step on a settled frame.
void CAFVelmor::StepTracking(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  CAFAFETovra* e = w.e;
  sAFFrameMeta const& frame = w.frame;
  bool const tracking = e->IsPeakTrackingFocusInProcess();
  if (!((tracking && w.settled) || (w.statsOk && bUpdateSuspended))) {
    ReportActivity(w.tail, w.out, tracking ? 0 : 1);
    e->GetPeakTrackingMetaData(w.out, w.shared);
    AFPut<uint16_t>(w.out, M::kRequest, 0);
    return;
  }
  ReportActivity(w.tail, w.out, 1);
  e->ProcessPeakTrackingAF(w.latest[R::kConfident] != 0, frame.sceneWord, options.bNewCBAFStats,
                           options.bAdaptiveTracking, options.bObjectTiles, options.bBlurMAF, &frame,
                           AFGet<uint16_t>(frame.applied.bytes, M::kLensPosition), s.frameScanDirectionHint,
                           s.framePeakTrackingSpeed, s.bCafEnabled && s.bPdafEnabled, s.bCafEnabled && s.bPanning);
  e->GetPeakTrackingMetaData(w.out, w.shared);
  AdvanceSequence(s, w.out);
  if (!e->IsPeakTrackingFocusInProcess()) {
    if (tracking) s.bFocusCompleted = s.bLensFocused = 1, PartnerHandoffRequest(w.ch, frame);
    if (bUpdateSuspended) s.bInFlash = 0;
  } else {
    s.bFocusCompleted = s.bLensFocused = 0;
  }
}

// One focus step: a phase-detection tracking abort, then the handoff, a
// manual move, phase-detection focus, a one-shot scan or peak tracking.
void CAFVelmor::FrameFocusStep(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  CAFAFETovra* e = w.e;
  w.settled = w.statsOk && Settled(w.frame.applied, s.lensRequestSeq);
  bool const freeze = w.frame.focusFreeze;
  if (s.bCafEnabled && !s.bSuspendedForBracket && !freeze && s.bPdafEnabled && e->IsPeakTrackingFocusInProcess() &&
      w.pdafStatus != 1) {
    int const d = AFGet<int16_t>(w.latest, R::kFocusPos) - AFGet<int16_t>(w.latest, R::kGoalPos);
    if ((d < 0 ? -d : d) > s.pdafTrackingAbortThreshold) e->AbortFocus(), s.bFlashFocusDone = s.bFocusCompleted = 0;
  }
  if (Handoff(w.ch, w.frame, w.out, w.shared, w.tail, w.settled, w.statsOk)) {
    // The secondary camera's handoff took the frame.
  } else if (s.bManualMovePending) {
    StepManual(w);
  } else if (s.bCafEnabled && !s.bSuspendedForBracket && !freeze && s.bPdafEnabled && !e->IsOneShotFocusInProcess() &&
             !e->IsPeakTrackingFocusInProcess()) {
    StepPdaf(w);
  } else if (e->IsOneShotFocusInProcess()) {
    StepOneShot(w);
  } else {
    StepTracking(w);
  }
  // The shared record's lens position is where the lens is on this frame:
  // the lens controller's position the capture wrote into the section
  // before the frame came here. The procedures' own positions name the
  // step whose statistics they took, and after a scan's fine pass the
  // plan's index names a position the lens never went back to.
  if (w.shared) AFPut<uint16_t>(w.shared, SH::kPosition, AFGet<uint16_t>(w.shared, SH::kLensPosition));
}

// The region type and the three focus regions (thousandths) into the
// record and its tail.
void CAFVelmor::FrameRegions(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  uint8_t* out = w.out;
  uint8_t* tail = w.tail;
  uint8_t const* latest = w.latest;
  // The focus region and the windows in the raw and pyramid domains, after
  // the step: the matrix window is the one this frame's step chose.
  if (w.statsOk) {
    sAFRegionFrame rf;
    rf.stats = reinterpret_cast<_FE_3A_Stats_Wendo const*>(w.stats);
    rf.statsScaling = w.frame.statsScaling;
    rf.frameId = w.frame.frameId;
    rf.channel = w.ch;
    rf.pdafStatus = s.prevPdafStatus;
    rf.focusNowType = AFGet<uint32_t>(s.focusNowRequest, 32);
    rf.blurMUsable = bBlurMUsable;
    AFComputeFocusRoi(CProcWindowService::instance, rf, *w.e, s.region);
    AFUpdatePyrAFWin(CProcWindowService::instance, rf, w.shared, s.region);
  }
  // The windows as the region step left them: the topmost edge of a window
  // that has a size (1000 when none has), the pyramid windows, the layout.
  sAFRegionState const& rg = s.region;
  int32_t top = 1000;
  for (int i = 0; i < 16; ++i)
    if ((rg.afWinNorm[i][2] || rg.afWinNorm[i][3]) && rg.afWinNorm[i][1] < top) top = rg.afWinNorm[i][1];
  AFPut<uint16_t>(out, M::kTopCoordinate, static_cast<uint16_t>(top < 0 ? 0 : top));
  for (int i = 0; i < 16; ++i) {
    AFPut<uint16_t>(out, M::kPyramidWindows + 2 * i, rg.pyrX[i]);
    AFPut<uint16_t>(out, M::kPyramidWindows + 32 + 2 * i, rg.pyrY[i]);
    AFPut<uint16_t>(out, M::kPyramidWindows + 64 + 2 * i, rg.pyrW[i]);
    AFPut<uint16_t>(out, M::kPyramidWindows + 96 + 2 * i, rg.pyrH[i]);
  }
  AFPut<uint32_t>(out, M::kGrid15Face, uint32_t{rg.bAFWinGrid15} | uint32_t{rg.bAFWinFace} << 16);
  AFPut<uint16_t>(out, M::kGrid16, rg.bAFWinGrid16);
  for (int i = 0; i < 4; ++i) AFPut<uint32_t>(out, M::kPdafRoi + 4 * i, s.pdafRoi[i]);
  int32_t region = s.singleAFRoiType;
  bool regionKnown = true;
  if (region == -1) {
    switch (latest[R::kRoiType]) {
      case 0: region = -1; break;
      case 15: region = 0; break;
      case 31: region = 1; break;
      case 32: region = 2; break;
      case 33: case 34: case 35: region = 3; break;
      default: regionKnown = false;
    }
  }
  if (regionKnown) {
    AFPut<int32_t>(out, M::kRegionType, region);
    if (tail) AFPut<int32_t>(tail, SH::kRegionType, region);
  }
  // The three regions in thousandths: what the record's tail held, this
  // frame's where they are known; into the tail when it has room, and
  // drawn from here.
  uint16_t regions[3][4] = {};
  for (int r = 0; tail && r < 3; ++r)
    for (int i = 0; i < 4; ++i) regions[r][i] = AFGet<uint16_t>(tail, SH::kRegions + 8 * r + 2 * i);
  if (w.pdafStatus >= 2 && w.pdafStatus <= 4) {
    for (int i = 0; i < 4; ++i)
      AFPut<uint16_t>(out, M::kFocusRegion + 2 * i, static_cast<uint16_t>(AFGet<uint32_t>(latest, R::kRegions + 4 * i)));
    for (int r = 0; w.shared && r < 3; ++r)
      for (int i = 0; i < 4; ++i)
        regions[r][i] = static_cast<uint16_t>(AFGet<uint32_t>(latest, R::kRegions + 16 * r + 4 * i));
  } else if (CProcWindowService* pws = CProcWindowService::instance) {
    // The focus regions in thousandths of the frame's raw size.
    sProcWindowSize const* raw = pws->ProcWindowOutputSizeGet(w.ch, 0, w.frame.frameId);
    uint16_t v[4];
    if (raw && AFRawToThousandths(s.region.focusRoi[0], *raw, v))
      for (int i = 0; i < 4; ++i) AFPut<uint16_t>(out, M::kFocusRegion + 2 * i, v[i]);
    for (int r = 0; w.shared && raw && r < 3; ++r)
      if (AFRawToThousandths(s.region.focusRoi[r], *raw, v))
        for (int i = 0; i < 4; ++i) regions[r][i] = v[i];
  }
  for (int r = 0; tail && r < 3; ++r)
    for (int i = 0; i < 4; ++i) AFPut<uint16_t>(tail, SH::kRegions + 8 * r + 2 * i, regions[r][i]);
  if (w.shared && bRecordFocusRoi) {
    sCIspRectNormalized rects[3];
    for (int r = 0; r < 3; ++r) {
      rects[r].x = regions[r][0], rects[r].y = regions[r][1];
      rects[r].width = regions[r][2];
      rects[r].height = regions[r][3];
    }
    AFRecordFocusRoi(CProcWindowService::instance, CROIService::instance, s.cafChannel, w.frame.frameId, rects);
  }
}

// The flash state of the record: the pre-flash scan's end, alone or with
// the pair's.
void CAFVelmor::FrameFlashDone(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  uint8_t* out = w.out;
  out[M::kPanning] = s.bPanning;
  if (s.bInFlash) {
    if (out[M::kFlashDone]) s.bFlashFocusDone = 1, s.hint.bHoldSearchSetupDone = s.hint.bFlashScanStarted = 0;
    if (!bMultiCamFocus || totActiveCh < 2 || (!bPreFlashFollow && DecidingChannel(w.ch, w.frame) == w.ch)) {
      if (s.bFlashFocusDone) out[M::kPreFlashDone] = 1, s.bFlashFocusDone = 0, s.bInFlash = 0;
    } else if (bPreFlashFollow) {
      if (cafChannelTot > 1 && channelState[0].bFlashFocusDone && channelState[1].bFlashFocusDone) {
        out[M::kPreFlashDone] = 1;
        bPreFlashFollow = 0;
        for (unsigned long k = 0; k < cafChannelTot; ++k) channelState[k].bFlashFocusDone = channelState[k].bInFlash = 0;
      }
    } else {
      out[M::kPreFlashDone] = 0;
    }
  }
  out[M::kInFlash] = s.bInFlash;
}

// The busy words and the sequence: the lowest started channel with a scan
// or tracking running is busy.
void CAFVelmor::FrameBusy(sFrameWork& w) {
  uint8_t* out = w.out;
  AFPut<uint32_t>(out, M::kFocusNowType, w.focusNowType);
  long busy = -1;
  for (unsigned long k = 0, seen = 0; k < cafChannelTot && seen < 4 && busy < 0; ++k) {
    sCAFCameraFocusState const& q = channelState[k];
    if (!q.started) continue;
    ++seen;
    if (q.driver->IsOneShotFocusInProcess() || q.driver->IsPeakTrackingFocusInProcess() || bHandoffRequested)
      busy = static_cast<long>(k);
  }
  out[M::kAnyBusy] = busy >= 0;
  AFPut<uint16_t>(out, M::kBusy, busy == static_cast<long>(w.ch) && bReportBusy ? 1 : 0);
  AFPut<uint16_t>(out, M::kSequence, w.s->lensRequestSeq);
}

// Focus-now completion.
void CAFVelmor::FrameFocusNowDone(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  if (s.focusNowId == s.focusNowDoneId) return;
  uint64_t const t = UsSince(s.focusNowTime);
  if (s.bFocusStartedThisFrame) s.bFocusStartedThisFrame = 0, s.bFocusNowScanStarted = 1;
  bool const running = w.e->IsOneShotFocusInProcess() || w.e->IsPeakTrackingFocusInProcess();
  // 64 bits: a host time-out near 2^32 ms must not wrap.
  uint64_t const timeout = uint64_t{AFGet<uint32_t>(s.focusNowRequest, 16)} * 1000 + 500000;
  uint8_t const* latest = w.latest;
  uint32_t const pdafStatus = w.pdafStatus;
  bool const served =
      s.focusNowRequest[13] == 0 ||
      (s.bPdafEnabled && latest[R::kRefocusByte] == s.focusNowRequest[13] &&
       AFGet<uint32_t>(latest, R::kServedFocusNow) == s.focusNowId && pdafStatus == 4) ||
      (s.bFocusNowScanStarted && pdafStatus == 1 && !running) || (s.bFocusNowHandoff && pdafStatus == 1 && !running) ||
      (!s.bPdafEnabled && !running) || t > timeout;
  if (served) s.focusNowDoneId = s.focusNowId, s.bFocusNowScanStarted = s.bFocusNowHandoff = 0;
}

// The host records of the frame: hints, the record's tail (window sums,
// flags, defocus) and the phase-detection blocks.
void CAFVelmor::FrameHostRecords(sFrameWork& w) {
  sCAFCameraFocusState& s = *w.s;
  uint8_t* tail = w.tail;
  uint8_t const* latest = w.latest;
  if (!w.shared) return;
  s.hint.WriteHostRecords(true, w.cbafDebug, w.blurDebug, options.bBlurMAF, bBlurMUsable, &s.plan, s.pair.request,
                          s.pair.pending);
  if (tail) {
    AFPut<uint32_t>(tail, SH::kServedFocusNow, s.focusNowDoneId);
    if (w.statsOk) {
      sAFStatsView const v = AFStatsViewGet(w.stats, w.statsSize);
      for (int win = 0; win < 16; ++win)
        for (int k = 0; k < 4; ++k)
          AFPut<uint32_t>(tail, SH::kWindowSums + 16 * win + 4 * k,
                          static_cast<uint32_t>(AFGet64(v.elements + win * sAFStatsLayout::kElementSize, 8 * k) >> 16));
    }
    tail[SH::kPdafEnabled] = s.bPdafEnabled;
    tail[SH::kCafEnabled] = s.bCafEnabled;
    if (w.pdafStatus < 5) AFPut<uint32_t>(tail, SH::kPdafStatus, w.pdafStatus);
    double const d = (static_cast<double>(AFGet<float>(latest, R::kExactGoal)) - AFGet<int16_t>(latest, R::kFocusPos)) * 4;
    double r = std::round(d);
    if (!(r >= -32768)) r = -32768;  // not a number counts as the low end
    if (r > 32767) r = 32767;
    AFPut<int16_t>(tail, SH::kDefocus, static_cast<int16_t>(r));
    std::memcpy(tail + SH::kPdafValue, latest + R::kValue, 2);
  }
  if (w.pdafHost && AFGet<uint32_t>(latest, R::kHostDataWord))
    std::memcpy(w.pdafHost + 72, latest + R::kHostData, R::kHostDataSize);
  if (w.pdafDebug) {
    std::memcpy(w.pdafDebug, latest + R::kDebug, R::kDebugSize);
    if (w.pdafDebug[0] == 0) std::memset(w.pdafDebug + 4, 0, 44);
  }
}

void CAFVelmor::CAFProcess(unsigned long ch) {
  sCAFCameraFocusState& s = channelState[ch];
  if (!outputPayload || !s.driver) return;
  sFrameWork w{};
  w.ch = ch, w.s = &s, w.e = s.driver, w.out = outputPayload;

  // Inputs, host sections, the frame's flags and statistics.
  FrameInputs(w);
  FrameHostSections(w);
  FrameMetaRead(w);
  FrameControls(w);
  FrameStatsAndOptions(w);
  FrameFlash(w);
  TracePoint(kTraceFrameStart);
  s.bPdafEnabled = s.bPdafRequested && w.pdafStatus != 0;
  FrameBracket(w);
  FrameStatsIntoEngine(w);

  // The firmware focus hints, then the continuous refocus start.
  sHintInputs const hint{&w.frame, w.latest, w.pdafStatus, w.statsOk ? w.stats : nullptr, w.statsOk ? w.statsSize : 0,
                         w.newStats};
  bool const timerTrigger = options.bFocusNowHintFW && FocusHintPhase(ch, hint);
  if (timerTrigger) w.out[M::kTimerTrigger] = 1;
  ContinuousRefocusStart(ch, hint, timerTrigger);

  // One focus step, then regions, the record and the host metadata.
  FrameFocusStep(w);
  w.e->GetScanHistoryMetaData(w.shared);
  w.e->GetNewStatsScanHistoryMetaData(w.shared, w.cbafDebug, w.blurDebug, w.haveFrame ? w.frame.applied.bytes : nullptr,
                                      w.newStats, w.objectTiles, w.blurM);
  FrameRegions(w);
  FrameFlashDone(w);
  FrameBusy(w);
  PostOutput(ch);
  FrameFocusNowDone(w);
  FrameHostRecords(w);
}
