// The infrared filter's face-capture flows: the flow machine, its entry
// actions and actions, the host commands that drive it, the per-frame
// step that counts lit and unlit frames and times the projector out, and
// the data words to capture.
#include "camera/ae_ir_flow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "yomble/dbg_level.h"
#include "yomble/logger.h"
#include "yomble/rtxc/fsm.h"

using L = sAEBracketingLayout;

struct AEIRFlowActions {
  using F = CAEIRFlow;
  static F* Of(void* c) { return static_cast<F*>(c); }

  static int EnterNonHEDRIX(void* c, int reentry) {
    if (reentry) return 0;
    F* f = Of(c);
    f->engine->ResetHEDRIXAEParams();
    f->projOnFrames = f->pauseCount = f->projOffFrames = f->pauseLevel = 0;
    f->faceAEActive = f->gmcEntered = 0;
    f->hedrixMode = F::kNoFlow;
    f->Misc(0, F::kNoFlow, f->hedrixParam);
    f->EngineMode(2);
    return 0;
  }
  static int EnterFDAE(void* c, int reentry) {
    if (reentry) return 0;
    F* f = Of(c);
    f->engine->ResetHEDRIXAEParams();
    f->faceAEActive = 1;
    f->bioPending = f->bioActive = f->secretActive = 0;
    f->projOnFrames = f->projOffFrames = 0;
    f->Misc(1, 1, 0);
    f->EngineMode(3);
    return 0;
  }
  static int EnterFDAEProjectorOn(void* c, int reentry) {
    if (reentry) return 0;
    F* f = Of(c);
    if (f->coachingFlow) {
      if (f->coaching3DOD && f->pauseCount) {
        f->coaching3DOD = 0;
        f->EngineMode(7);
      } else {
        f->EngineMode(6);
      }
    } else {
      f->EngineMode(3);
    }
    return 0;
  }
  static int ProjectorOnTimeOut(void* c) {
    F* f = Of(c);
    if (++f->pauseCount >= F::kPauseCounts[f->pauseLevel]) f->pauseCount = 0, f->pauseLevel = std::min(f->pauseLevel + 1, 4u);
    f->EngineMode(f->host->OperationMode() == 3 ? 3 : 4);
    f->StreamingControl(false);
    f->Timer(F::kPauseTimesMs[f->pauseLevel]);
    return 0;
  }
  static int EnterGMC(void* c, int reentry) {
    if (reentry) return 0;
    F* f = Of(c);
    f->Misc(1, 2, 0);
    f->engine->StoreHEDRIXAEParams(f->faceAEActive);
    f->pauseLevel = 0;
    f->host->TimerStop();
    f->StreamingControl(true);
    if (f->bioActive) {
      if (!f->gmcEntered && f->gmcSkipAllowed) {
        f->gmcEntered = 1;
        f->Post(F::kEvToBioGMCDoublet);
      } else {
        f->Post(F::kEvToBioDoublet);
      }
    } else {
      f->GMCFallback();
    }
    return 0;
  }
  static int EnterGMCEnrollment(void* c, int reentry) {
    if (reentry) return 0;
    F* f = Of(c);
    f->Misc(1, 2, 0);
    f->engine->StoreHEDRIXAEParams(f->faceAEActive);
    f->host->TimerStop();
    f->StreamingControl(true);
    if (f->gmcEntered) {
      f->Post(F::kEvToBioDoublet);
    } else {
      f->gmcEntered = 1;
      if (f->bioActive) f->Post(F::kEvToBioGMCDoublet);
      else f->GMCFallback();
    }
    return 0;
  }
  static int GMCCaptureDone(void* c) {
    F* f = Of(c);
    bool const was = f->gmcProgress == 3;
    f->gmcProgress |= 2;
    if (!was && f->gmcProgress == 3) f->Post(F::kEvToBioDoublet);
    return 0;
  }
  static int GMCDone(void* c) {
    F* f = Of(c);
    bool const was = f->gmcProgress == 3;
    f->gmcProgress |= 1;
    if (!was && f->gmcProgress == 3) f->Post(F::kEvToBioDoublet);
    return 0;
  }
  static int SimpleIRTimeOut(void* c) {
    F* f = Of(c);
    f->EngineMode(4);
    f->Timer(F::kPauseTimesMs[2]);
    return 0;
  }
  static int SimpleIRTimeOutDone(void* c) {
    F* f = Of(c);
    f->EngineMode(f->faceAEActive ? 3 : 0);
    return 0;
  }
  static int EnterBioDoublet(void* c, int reentry) {
    if (reentry) return 0;
    F* f = Of(c);
    if (!f->bioPending) f->EngineMode(f->faceAEActive ? 3 : 0);
    f->BracketingCaptureStart(f->deferred.mode);
    return 0;
  }
  static int EnterBioGMCDoublet(void* c, int reentry) {
    if (reentry) return 0;
    Of(c)->BracketingCaptureStart(100);
    return 0;
  }
  static int BioCaptured(void* c) {
    F* f = Of(c);
    f->EngineMode(4);
    f->Timer(f->bioSettleMs);
    return 0;
  }
  static int EnterBioDone(void* c, int reentry) {
    if (reentry) return 0;
    F* f = Of(c);
    if (f->secretActive) f->Post(F::kEvSecretRequest);
    else if (f->bioActive) f->Post(F::kEvBioRequest);
    return 0;
  }
  static int EnterSecret(void* c, int reentry) {
    if (reentry) return 0;
    F* f = Of(c);
    f->UpdateGlimraSessionState(true);
    f->BracketingCaptureStart(f->deferred.mode);
    return 0;
  }
  static int SecretCaptured(void* c) {
    Of(c)->EngineMode(2);
    return 0;
  }
  static int SetFDFound(void* c) {
    Of(c)->Misc(1, 2, 0);
    return 0;
  }
  static int ProjectorOnLocked(void* c) {
    Of(c)->EngineMode(8);
    return 0;
  }
};

namespace {

using A = AEIRFlowActions;
using F = CAEIRFlow;

#define ST(id, name, entry) FSMState(F::id, name, entry, nullptr)
#define TR(ev, to, action) FSMTransition(F::ev, #ev, F::to, #to, action)
#define STOP TR(kEvStop, kNonHEDRIX, nullptr)

sCFSMElem const kHedrixFSMDefinition[] = {
    FSMBegin("hedrixFSMDefinition"),
    ST(kNonHEDRIX, "IRNonHEDRIX", A::EnterNonHEDRIX),
    TR(kEvStartAuthentication, kAuthFDAE, nullptr),
    TR(kEvStartEnrollment, kEnrollFDAE, nullptr),
    TR(kEvStartAttention, kAttnFDAE, nullptr),
    ST(kEnrollFDAE, "IREnrollFDAE", A::EnterFDAE),
    STOP,
    TR(kEvFaceLocked, kEnrollFDAEProjectorOn, nullptr),
    TR(kEvBioRequest, kEnrollGMC, nullptr),
    ST(kEnrollFDAEProjectorOn, "IREnrollFDAEProjectorOn", A::EnterFDAEProjectorOn),
    STOP,
    TR(kEvProjectorTimeOut, kEnrollProjectorPause, A::ProjectorOnTimeOut),
    TR(kEvBioRequest, kEnrollGMC, nullptr),
    ST(kEnrollProjectorPause, "IREnrollProjectorPause", nullptr),
    STOP,
    TR(kEvBioRequest, kEnrollGMC, nullptr),
    TR(kEvTimer, kEnrollFDAEProjectorOn, nullptr),
    ST(kEnrollGMC, "IREnrollGMC", A::EnterGMCEnrollment),
    STOP,
    TR(kEvGMCCaptureDone, kEnrollGMC, A::GMCCaptureDone),
    TR(kEvGMCDone, kEnrollGMC, A::GMCDone),
    TR(kEvToBioDoublet, kEnrollBioDoublet, nullptr),
    TR(kEvProjectorTimeOut, kEnrollGMC, A::SimpleIRTimeOut),
    TR(kEvTimer, kEnrollGMC, A::SimpleIRTimeOutDone),
    TR(kEvToBioGMCDoublet, kEnrollBioGMCDoublet, nullptr),
    ST(kEnrollBioDoublet, "IREnrollBioMetricDoublet", A::EnterBioDoublet),
    STOP,
    TR(kEvBioCaptured, kEnrollBioCaptured, A::BioCaptured),
    TR(kEvProjectorTimeOut, kEnrollBioDoublet, A::SimpleIRTimeOut),
    TR(kEvTimer, kEnrollBioDoublet, A::SimpleIRTimeOutDone),
    ST(kEnrollBioGMCDoublet, "IREnrollBioMetricGMCDoublet", A::EnterBioGMCDoublet),
    STOP,
    TR(kEvBioCaptured, kEnrollBioCaptured, A::BioCaptured),
    ST(kEnrollBioCaptured, "IREnrollBioMetricCaptured", nullptr),
    STOP,
    TR(kEvTimer, kEnrollFDAE, nullptr),
    ST(kAttnFDAE, "IRAttnFDAE", A::EnterFDAE),
    STOP,
    TR(kEvFaceLocked, kAttnFDAEProjectorOn, nullptr),
    TR(kEvFaceFound, kAttnFDAE, A::SetFDFound),
    ST(kAttnFDAEProjectorOn, "IRAttnFDAEProjectorOn", A::EnterFDAEProjectorOn),
    STOP,
    TR(kEvProjectorTimeOut, kAttnProjectorPause, A::ProjectorOnTimeOut),
    TR(kEvFaceFound, kAttnFDAEProjectorOn, A::SetFDFound),
    ST(kAttnProjectorPause, "IRAttnProjectorPause", nullptr),
    STOP,
    TR(kEvTimer, kAttnFDAEProjectorOn, nullptr),
    TR(kEvFaceFound, kAttnProjectorPause, A::SetFDFound),
    ST(kAuthFDAE, "IRAuthFDAE", A::EnterFDAE),
    STOP,
    TR(kEvFaceLocked, kAuthFDAEProjectorOn, nullptr),
    TR(kEvBioRequest, kAuthGMC, nullptr),
    ST(kAuthFDAEProjectorOn, "IRAuthFDAEProjectorOn", A::EnterFDAEProjectorOn),
    STOP,
    TR(kEvProjectorOnLockAE, kAuthFDAEProjectorOn, A::ProjectorOnLocked),
    TR(kEvProjectorTimeOut, kAuthProjectorPause, A::ProjectorOnTimeOut),
    TR(kEvBioRequest, kAuthGMC, nullptr),
    ST(kAuthProjectorPause, "IRAuthProjectorPause", nullptr),
    STOP,
    TR(kEvBioRequest, kAuthGMC, nullptr),
    TR(kEvTimer, kAuthFDAEProjectorOn, nullptr),
    ST(kAuthGMC, "IRAuthGMC", A::EnterGMC),
    STOP,
    TR(kEvGMCCaptureDone, kAuthGMC, A::GMCCaptureDone),
    TR(kEvGMCDone, kAuthGMC, A::GMCDone),
    TR(kEvToBioDoublet, kAuthBioDoublet, nullptr),
    TR(kEvToBioGMCDoublet, kAuthBioGMCDoublet, nullptr),
    ST(kAuthBioDoublet, "IRAuthBioMetricDoublet", A::EnterBioDoublet),
    STOP,
    TR(kEvBioCaptured, kAuthBioCaptured, A::BioCaptured),
    TR(kEvProjectorTimeOut, kAuthBioDoublet, A::SimpleIRTimeOut),
    TR(kEvTimer, kAuthBioDoublet, A::SimpleIRTimeOutDone),
    ST(kAuthBioGMCDoublet, "IRAuthBioMetricGMCDoublet", A::EnterBioGMCDoublet),
    STOP,
    TR(kEvBioCaptured, kAuthBioCaptured, A::BioCaptured),
    ST(kAuthBioCaptured, "IRAuthBioMetricCaptured", nullptr),
    STOP,
    TR(kEvTimer, kAuthBioDone, nullptr),
    TR(kEvBioRequest, kAuthBioWait, nullptr),
    TR(kEvSecretRequest, kAuthSecretWait, nullptr),
    ST(kAuthBioWait, "IRAuthBioMetricWait", nullptr),
    STOP,
    TR(kEvTimer, kAuthBioDoublet, nullptr),
    ST(kAuthBioDone, "IRAuthBioMetricDone", A::EnterBioDone),
    STOP,
    TR(kEvBioRequest, kAuthBioDoublet, nullptr),
    TR(kEvSecretRequest, kAuthSecret, nullptr),
    ST(kAuthSecret, "IRAuthSecret", A::EnterSecret),
    STOP,
    TR(kEvSecretCaptured, kNonHEDRIX, A::SecretCaptured),
    ST(kAuthSecretWait, "IRAuthSecretWait", nullptr),
    STOP,
    TR(kEvTimer, kAuthSecret, nullptr),
    FSMEnd(),
};

#undef ST
#undef TR
#undef STOP

}  // namespace

CAEIRFlow::CAEIRFlow(char const* n, CAEAFEIR* e, CAEIRFlowHost* h) : engine(e), host(h) {
  std::snprintf(name, sizeof name, "%s", n ? n : "AEIR");
  char fsmName[sizeof name + 10];
  std::snprintf(fsmName, sizeof fsmName, "%sFSMHEDRIX", name);
  if (engine && host && CFSM::instance) fsm = CFSM::instance->Create(kHedrixFSMDefinition, fsmName, this, 0, 32, 32, 10);
  if (engine) {
    engine->ResetHEDRIXAEParams();
    Misc(0, kNoFlow, hedrixParam);
  }
}

CAEIRFlow::~CAEIRFlow() {
  if (fsm && CFSM::instance) CFSM::instance->Delete(fsm);
}

char const* CAEIRFlow::ModeName(uint32_t mode) {
  switch (mode) {
    case 0: return "AUTHENTICATION";
    case 1: return "ENROLLMENT";
    case 2: return "ATTENTION";
    case 3: return "AUTHENTICATION_COACHING_3DOD";
    default: return "INVALID";
  }
}

int CAEIRFlow::State() const { return fsm ? CFSM::Get(fsm) : -1; }
char const* CAEIRFlow::StateLabel() const { return fsm ? CFSM::GetLabel(fsm) : "none"; }
int CAEIRFlow::Log() const { return fsm ? CFSM::Log(fsm, &CLogger::Print) : 0; }

void CAEIRFlow::Post(int event) {
  if (fsm) CFSM::PostCallback(fsm, event, nullptr);
}

void CAEIRFlow::Misc(uint32_t kind, uint32_t first, uint32_t second) {
  sAEIRMiscParam const p{kind, first, second};
  engine->SetMiscAEParams(&p);
}

void CAEIRFlow::UpdateGlimraSessionState(bool on) {
  if (on && sessionOn) return;
  uint32_t const w[2] = {kWordSession, on ? 1u : 0u};
  host->DataWords(w, 2);
  sessionOn = on;
}

void CAEIRFlow::StreamingControl(bool on) {
  uint32_t const w[1] = {kWordStreaming | (on ? 1u : 0u)};
  host->DataWords(w, 1);
}

void CAEIRFlow::Timer(uint32_t ms) {
  // A 0 ms wait expires at the next kernel tick, so its event comes.
  host->TimerStart(std::max<uint32_t>(ms, 1));
}

unsigned int CAEIRFlow::HEDRIXStart(uint8_t mode, uint32_t, uint32_t word2, uint32_t word3) {
  if (!fsm) return kFail;
  if (State() != kNonHEDRIX) {
    if (engine->DbgLevelGet() >= kDbgLevelError)
      CLogger::Print("%s: Receive HEDRIXStart for %s during active %s flow! New command ignored!\n", name,
                     ModeName(mode), ModeName(hedrixMode));
    return kFail;
  }
  coachingFlow = mode == 3;
  hedrixMode = mode;
  hedrixParam = word3;
  gmcSkipAllowed = word2 == 1 || word2 == 2;
  coaching3DOD = mode == 3 && word2 == 3;
  Misc(0, mode, hedrixParam);
  host->GlimraCommand(2);
  if (mode == 0 || mode == 3) Post(kEvStartAuthentication);
  else if (mode == 1) Post(kEvStartEnrollment);
  else if (mode == 2) Post(kEvStartAttention);
  return 0;
}

unsigned int CAEIRFlow::HEDRIXStop() {
  if (!fsm) return kFail;
  host->GlimraCommand(3);
  gmcSkipAllowed = 0, coachingFlow = 0, coaching3DOD = 0;
  hedrixMode = kNoFlow;
  Post(kEvStop);
  return 0;
}

void CAEIRFlow::Store(sAEBracketingParams const* r, sAEBracketingParams* t) const {
  *t = sAEBracketingParams{};
  t->mode = r->mode;
  t->requestFlag = r->requestFlag, t->explicitList = r->explicitList;
  t->rgbIr = 0;
  t->word8 = r->word8, t->word12 = r->word12;
  t->frameCount = r->frameCount;
  std::memcpy(t->frameTable, r->frameTable, sizeof t->frameTable);
  std::memcpy(t->optional, r->optional, r->mode == 14 ? sizeof t->optional : 96);
}

unsigned int CAEIRFlow::BracketingParamsSet(sAEBracketingParams const* r) {
  if (!fsm || !r) return kFail;
  uint32_t const mode = r->mode;
  double const prev = static_cast<double>(bktRequestTime) / 6e6, now = static_cast<double>(host->TimeCode()) / 6e6;
  bool const error = engine->DbgLevelGet() >= kDbgLevelError;
  if ((mode == 10 || mode == 11) && bioActive) {
    if (error)
      CLogger::Print("%s: BioCapture in progress (prev %f cur %f). Ignored! HEDRIX %s, # %u", name, prev, now,
                     StateLabel(), r->frameCount);
    return kFail;
  }
  if (mode == 12 && secretActive) {
    if (error)
      CLogger::Print("%s: SecretCapture in progress (prev %f, cur %f). Ignored! HEDRIX %s, # %u", name, prev, now,
                     StateLabel(), r->frameCount);
    return kFail;
  }
  bool now_ = false;
  if (mode == 10) {
    if (host->InBracketing()) {
      if (error) CLogger::Print("%s: Bracketing capture in progress. AE_BRACKETING_PRJ_HEDRIX_MANUAL Ignored!", name);
      return kFail;
    }
    now_ = true;
  } else {
    int const s = State();
    bool const allowed = s == 0 || s == 5 || s == 6 || s == 10 || s == 17 || s == 20 || s == 21 || s == 22;
    now_ = allowed && !host->InBracketing();
  }
  if (r->frameCount == 0) {
    if (engine->DbgLevelGet() >= kDbgLevelWarning)
      CLogger::Print("%s: BracketingParamsSet ignored in %s, bkt count %u", name, StateLabel(), 0u);
    return kFail;
  }
  if (r->frameCount > sAEBracketLists::kEntries) {
    if (error) CLogger::Print("ERR: %s: bracketing request of %u frames refused\n", name, r->frameCount);
    return kFail;
  }
  bktRequestTime = host->TimeCode();
  if (now_) {
    Store(r, &current);
    bioPending = 0;
    host->BracketingStart(current);
    if (mode != 10) EngineMode(4);
  } else {
    Store(r, &deferred);
    bioPending = 1;
    if (mode == 12) secretActive = 1, Post(kEvSecretRequest);
    else if (mode == 11) bioActive = 1, Post(kEvBioRequest);
  }
  return 0;
}

void CAEIRFlow::BracketingCaptureStart(uint32_t mode) {
  if (!bioPending) return;
  bioPending = 0;
  current = deferred;
  if (mode == 100) current.mode = 100;
  UpdateGlimraSessionState(true);
  host->BracketingStart(current);
}

unsigned int CAEIRFlow::ProjectorSequenceSet(sAEProjectorRepeatSequenceParams const* p) {
  if (!fsm || !p || p->frameCount > sAEBracketLists::kEntries) return kFail;
  repeatParams = *p;
  host->RepeatSequenceStart(repeatParams);
  return 0;
}

void CAEIRFlow::GMCFallback() {
  if (engine->DbgLevelGet() >= kDbgLevelError)
    CLogger::Print("%s: Match flow enter GMC without biocapture. Should not happen.\n", name);
  current = sAEBracketingParams{};
  current.mode = 13, current.frameCount = 1;
  UpdateGlimraSessionState(true);
  host->BracketingStart(current);
  gmcProgress = 0;
}

void CAEIRFlow::CaptureStartInit(uint32_t value, uint32_t frameLines, uint32_t lineLength, uint8_t motionState) {
  if (!fsm || State() == kNonHEDRIX) return;
  uint32_t rate = engine->VsizeToFrameRate(frameLines);
  if (motionState == 3) {
    rate = 5120;
    uint32_t const v = engine->FrameRateToVsize(5120) & 0xFFFF;
    engine->SetVirtualFrameSize(lineLength, v, v, 0);
  }
  uint32_t const dflt = lastExposure ? lastExposure : value / 2;
  uint32_t exposure;
  if (hedrixMode != 3) exposure = dflt, EngineMode(3);
  else exposure = CAEAFEIR::kPatternExposureUs, EngineMode(6);
  uint32_t const w[4] = {hedrixMode == 3 ? kWordCaptureStartCoaching : kWordCaptureStart,
                         (exposure & 0xFFFF) | (rate << 16), hedrixMode, hedrixMode == 3 ? 1u : 0u};
  host->DataWords(w, 4);
  faceAEActive = 1;
  engine->initHEDRIXAEParams(dflt, 256, 3);
}

void CAEIRFlow::FDAEAuthentication(int state, uint32_t pattern) {
  if (state == kAuthFDAEProjectorOn || state == kAuthBioDoublet) {
    if (projOnFrames >= 3) Post(kEvProjectorTimeOut);
    else if (projOnFrames == 2) Post(kEvProjectorOnLockAE);
  } else if (state == kAuthFDAE) {
    if (pattern == CAEAFEIR::kPatternLit) faceAEActive = 1, Post(kEvFaceLocked);
    if (projOnFrames >= 2) {
      CLogger::Log("AEIR-match: first frame missed AE, post PRJ_ON_LOCK_AE\n");
      Post(kEvProjectorOnLockAE);
    }
  }
}

void CAEIRFlow::PostExposureControlProcess(sAEIRFrame const& f, bool notProcessed) {
  if (!fsm) return;
  if (bioPending && f.faceFlag) Post(kEvFaceFound);
  if (f.pattern == CAEAFEIR::kPatternLit) ++projOnFrames, projOffFrames = 0;
  else if (f.pattern == CAEAFEIR::kPatternOff) ++projOffFrames, projOnFrames = 0;
  if (f.fdFlag) Misc(2, 1, 0);
  CLogger::Log("AEIR-PE:# %u, fps %f (%u, %u) hedrix %s, expT %d (%d), pat %d(%d), prb %d, skip %d\n", f.frameNumber,
               f.frameRate / 256.0, projOnFrames, projOffFrames, StateLabel(), static_cast<int>(f.exposureUs),
               static_cast<int>(f.exposureUs), static_cast<int>(f.pattern), static_cast<int>(f.pattern), 0,
               notProcessed ? 1 : 0);
  if (f.bracketLast) {
    if (f.bracketMode == 10 || f.bracketMode == 11) bioActive = 0, Post(kEvBioCaptured);
    else if (f.bracketMode == 12) secretActive = 0, Post(kEvSecretCaptured);
    else if (f.bracketMode == 13) Post(kEvGMCCaptureDone), EngineMode(4);
  }
  if (f.pattern == CAEAFEIR::kPatternOff && !notProcessed && sessionOn) UpdateGlimraSessionState(false);
  if (notProcessed) return;
  if (f.pattern == CAEAFEIR::kPatternLit) lastExposure = f.exposureUs;
  int const s = State();
  if (hedrixMode == 0 || hedrixMode == 3) {
    FDAEAuthentication(s, f.pattern);
  } else if (hedrixMode == 1) {
    if ((s == kEnrollBioDoublet || s == kEnrollFDAEProjectorOn) && f.frameRate >= 0x1E01 && projOnFrames >= 3)
      Post(kEvProjectorTimeOut);
    else if (s == kEnrollFDAE && f.pattern == CAEAFEIR::kPatternLit)
      faceAEActive = 1, Post(kEvFaceLocked);
  } else if (hedrixMode == 2) {
    if (s == kAttnFDAEProjectorOn && projOnFrames >= 3) Post(kEvProjectorTimeOut);
    else if (s == kAttnFDAE && f.pattern == CAEAFEIR::kPatternLit) faceAEActive = 1, Post(kEvFaceLocked);
  }
}

void CAEIRFlow::PreExposureControlProcess(uint16_t flags, uint32_t extensionWord) {
  if (extensionWord && (flags & 0x400) && !sessionOn) UpdateGlimraSessionState(true);
}

void CAEIRFlow::TimerExpired() {
  Post(kEvTimer);
  StreamingControl(true);
}

void CAEIRFlow::GMCDoneNotification() { Post(kEvGMCDone); }

void CAEIRFlow::FaceInput(sCIspFDRect const& face, uint32_t faceValue, sCIspMetaDataSharedAE* shared) {
  engine->SetFaceData(1, &face, faceValue, shared);
  Post(kEvFaceFound);
}

void CAEIRFlow::Stopped(uint32_t framesReceived) {
  if (bioPending && engine->DbgLevelGet() >= kDbgLevelWarning) {
    CLogger::Print("%s: Pending bio capture not finished (prev %f, cur %f) ", name,
                   static_cast<double>(bktRequestTime) / 6e6, static_cast<double>(host->TimeCode()) / 6e6);
    Log();
  }
  if (!framesReceived && engine->DbgLevelGet() >= kDbgLevelWarning)
    CLogger::Print("%s: AE-IR[%zu] did not process any frame\n", name, static_cast<size_t>(3));
  if (sessionOn) UpdateGlimraSessionState(false);
}
