// The face-capture flows of the infrared auto-exposure filter: the flow
// machine that sequences authentication, enrollment, attention and
// authentication with 3D coaching as the host asks for them (HEDRIX start
// and stop), switches the infrared engine's mode, pauses and resumes the
// projector stream with a back-off (4 pauses of 100 ms, 6 of 250 ms, 7 of
// 400 ms, then 800 ms), and releases the biometric, GMC and secret
// bracketed captures at the right moment; the data words to capture
// (projector streaming, projector session, capture start) and the
// commands to the motion coprocessor (2 at a flow's start, 3 at its stop).
//
// The owner (the infrared filter, or a test) gives the flow its engine
// and a host: the data-message sink, the motion coprocessor, the colour
// state machine's bracketing and repeat-sequence starts, the one-shot
// timer and the time code. All calls come from the owner's one task.
#pragma once

#include <cstdint>

#include "camera/ae_engine_ir.h"

class CAEIRFlowHost {
 public:
  virtual ~CAEIRFlowHost() = default;
  // A data message to capture: 2 to 4 data words.
  virtual void DataWords(uint32_t const* words, unsigned count) = 0;
  // A command to the motion coprocessor; -1 when there is none.
  virtual int GlimraCommand(uint32_t command) = 0;
  // The colour machine's bracketing start with the request to capture.
  virtual void BracketingStart(sAEBracketingParams const& request) = 0;
  virtual bool InBracketing() const = 0;
  virtual void RepeatSequenceStart(sAEProjectorRepeatSequenceParams const& params) = 0;
  // The channel record's operation mode.
  virtual uint32_t OperationMode() const = 0;
  // One-shot timer of the flow; its expiry comes back as `TimerExpired`.
  virtual void TimerStart(uint32_t ms) = 0;
  virtual void TimerStop() = 0;
  virtual uint64_t TimeCode() = 0;
};

// What the flow reads of a frame.
struct sAEIRFrame {
  uint32_t frameNumber;
  uint32_t pattern;     // 3 lit, 0 not lit, others neither
  uint32_t exposureUs;  // the frame's exposure time
  uint32_t frameRate;   // 8.8 frames per second
  uint8_t bracketLast;  // the last frame of a bracketed capture
  uint8_t bracketMode;  // its bracketing mode
  uint8_t fdFlag;       // bit 0 of the shared third block's flag byte
  uint8_t faceFlag;     // the record's face flag
};

class CAEIRFlow {
 public:
  // Flow states.
  enum : int {
    kNonHEDRIX = 0, kAuthFDAE = 1, kAuthFDAEProjectorOn = 2, kAuthProjectorPause = 3, kAuthGMC = 4,
    kAuthBioDoublet = 5, kAuthBioGMCDoublet = 6, kAuthBioCaptured = 7, kAuthBioWait = 8, kAuthBioDone = 9,
    kAuthSecret = 10, kAuthSecretWait = 11, kEnrollFDAE = 13, kEnrollFDAEProjectorOn = 14,
    kEnrollProjectorPause = 15, kEnrollGMC = 16, kEnrollBioDoublet = 17, kEnrollBioGMCDoublet = 18,
    kEnrollBioCaptured = 19, kAttnFDAE = 20, kAttnFDAEProjectorOn = 21, kAttnProjectorPause = 22,
  };
  // Flow events.
  enum : int {
    kEvStartAuthentication = 0, kEvStartEnrollment = 1, kEvStartAttention = 2, kEvStop = 3, kEvFaceLocked = 4,
    kEvProjectorTimeOut = 5, kEvFaceFound = 6, kEvTimer = 7, kEvGMCCaptureDone = 9, kEvGMCDone = 10,
    kEvBioCaptured = 11, kEvSecretCaptured = 12, kEvToBioDoublet = 13, kEvToBioGMCDoublet = 14,
    kEvBioRequest = 15, kEvSecretRequest = 16, kEvProjectorOnLockAE = 17,
  };
  static constexpr uint32_t kWordSession = 0x10000000, kWordCaptureStart = 0x20030100,
                            kWordCaptureStartCoaching = 0x20060100, kWordStreaming = 0x30000000;
  static constexpr uint32_t kNoFlow = 0xFFFFFFFFu;
  static constexpr uint32_t kFail = 0xFFFFFFFFu;

  CAEIRFlow(char const* name, CAEAFEIR* engine, CAEIRFlowHost* host);
  ~CAEIRFlow();
  bool Ready() const { return fsm != nullptr; }

  // Host commands (0, or kFail when refused).
  unsigned int HEDRIXStart(uint8_t mode, uint32_t word1, uint32_t word2, uint32_t word3);
  unsigned int HEDRIXStop();
  unsigned int BracketingParamsSet(sAEBracketingParams const* request);
  unsigned int ProjectorSequenceSet(sAEProjectorRepeatSequenceParams const* params);

  // The camera controller's capture start (`value`: half of it is the
  // default exposure); `frameLines` the channel's virtual frame height;
  // `motionState` the presence processor's latest state byte (0xFF none).
  void CaptureStartInit(uint32_t value, uint32_t frameLines, uint32_t lineLength, uint8_t motionState);
  // After each engine run on a frame, and before its output goes.
  void PostExposureControlProcess(sAEIRFrame const& frame, bool notProcessed);
  void PreExposureControlProcess(uint16_t outputFlags, uint32_t extensionWord);
  void TimerExpired();
  void GMCDoneNotification();
  // A face from the face input: one face and its distance value.
  void FaceInput(sCIspFDRect const& face, uint32_t faceValue, sCIspMetaDataSharedAE* host);
  // The filter's stop.
  void Stopped(uint32_t framesReceived);
  // Releases the deferred bracketing request (flow actions).
  void BracketingCaptureStart(uint32_t mode);

  // Views.
  int State() const;
  char const* StateLabel() const;
  // The flow machine's log (its state and recent events).
  int Log() const;
  uint32_t HedrixMode() const { return hedrixMode; }
  uint32_t PauseLevel() const { return pauseLevel; }
  uint32_t PauseCount() const { return pauseCount; }
  bool BioPending() const { return bioPending; }
  bool BioActive() const { return bioActive; }
  bool SecretActive() const { return secretActive; }
  bool SessionOn() const { return sessionOn; }
  uint32_t ProjOnFrames() const { return projOnFrames; }
  sAEBracketingParams const& Deferred() const { return deferred; }
  static char const* ModeName(uint32_t mode);

  // The projector repeat sequence the last command 72 gave.
  sAEProjectorRepeatSequenceParams const& RepeatParams() const { return repeatParams; }

 private:
  friend struct AEIRFlowActions;
  static constexpr uint32_t kPauseTimesMs[5] = {100, 250, 400, 800, 800};
  static constexpr uint32_t kPauseCounts[5] = {5, 6, 7, 7, 1};

  void Post(int event);
  void EngineMode(uint32_t mode) { engine->SetAEMode(mode); }
  void Misc(uint32_t kind, uint32_t first, uint32_t second);
  void UpdateGlimraSessionState(bool on);
  void StreamingControl(bool on);
  void Timer(uint32_t ms);
  void Store(sAEBracketingParams const* request, sAEBracketingParams* target) const;
  void GMCFallback();
  void FDAEAuthentication(int state, uint32_t pattern);

  CAEAFEIR* engine;
  CAEIRFlowHost* host;
  void* fsm = nullptr;
  sAEProjectorRepeatSequenceParams repeatParams{};
  uint32_t gmcProgress = 0;
  uint64_t bktRequestTime = 0;
  uint32_t bioSettleMs = 0;
  uint32_t projOnFrames = 0, pauseCount = 0, projOffFrames = 0, pauseLevel = 0;
  uint8_t faceAEActive = 0, bioPending = 0, bioActive = 0, secretActive = 0;
  uint32_t lastExposure = 0, coachingFlow = 0;
  uint8_t coaching3DOD = 0, gmcEntered = 0, gmcSkipAllowed = 0;
  uint32_t hedrixMode = kNoFlow, hedrixParam = 0;
  sAEBracketingParams deferred{};
  sAEBracketingParams current{};
  uint8_t sessionOn = 0;
  char name[40];
};
