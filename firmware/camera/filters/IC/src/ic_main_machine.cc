// The capture filter's main state machine ("FSM"): reset and device
// installation, the streaming start, the frame loop with its per-frame
// mode decision, the receiver-error recovery, the stops, and the running
// of queued commands between frames.
//
// The table's rows carry no names: the state and event numbers are the
// contract (eICState, eICEvent, eICArmEvent). In each state the first row
// whose event matches wins; an event a state does not list changes
// nothing there (a command it brings goes back to the pool through
// `CmdRejected`).
#include <cstring>

#include "camera/ic_capture_oska.h"
#include "camera/bus_controllers.h"
#include "camera/ic_focus_control.h"
#include "camera/ic_projector.h"
#include "camera/ic_tof.h"
#include "camera/image_sensor.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/time_profiler.h"

namespace {

constexpr uint32_t kTraceResetStart = 314, kTraceModuleInfoGet = 315, kTraceSensorBooted = 316;
// Frames a receiver-error recovery lets pass before the loop goes on.
constexpr uint32_t kRecoveryFrames = 2;

}  // namespace

struct CICMainMachine {
  static CImageCaptureOska* F(void* c) { return static_cast<CImageCaptureOska*>(c); }

  // --- Commands ---------------------------------------------------------------------
  static int QueueCmd(void* c) {
    CImageCaptureOska* f = F(c);
    // A full queue fails the action: the record goes back (CmdRejected).
    return f->currentCmd && f->commands.Queue(f->currentCmd) == 0 ? 0 : -1;
  }
  static int QueueAndExeCmd(void* c) {
    // Between two frames the command waits for the next frame boundary.
    return QueueCmd(c);
  }
  static int ExeCmd(void* c) {
    F(c)->commands.RunAll(c);
    return 0;
  }
  static int CmdProcessorEntry(void* c, int) { return ExeCmd(c); }
  static int CmdMore(void* c, int) {
    if (F(c)->commands.RunOne(c)) F(c)->MainPost(eICEventCommandRun);
    return 0;
  }

  // --- Reset, tear-down, start ------------------------------------------------------------
  static int Reset(void* c) {
    CImageCaptureOska* f = F(c);
    f->Trace(kTraceResetStart);
    // The module's devices, found once on the channel's bus (their indexes
    // kept per channel; a channel past 3 starts from 0 and keeps nothing).
    if (!f->devicesInstalled && f->smBus) f->DevicesDiscover();
    if (!f->devicesInstalled && f->sensor) {
      if (f->sensor->IsBootRequired()) f->SensorBootStart();
      // The module's information (serial, build, the host's system
      // configuration block where the sensor takes one). A sensor whose
      // memory needs it booted boots here under its boot lock, and the boot
      // task spawned above then finds it up.
      f->sensor->ModuleInfoGet();
      f->Trace(kTraceModuleInfoGet);
      f->devicesInstalled = true;
      f->sensorInfo = sCImageSensorInfo{};
      f->sensor->InfoGet(&f->sensorInfo);
      f->LensModuleRegister();
      // The module's focus calibration to an actuator found before the
      // module was read.
      f->FocusCalibrationFromModule();
      f->Trace(kTraceSensorBooted);
    }
    if (!f->initialised) f->Initialization();
    f->captureState = 0;
    f->streamingPending = false;
    f->previousConfig = 0xFFFFFFFF;
    if (f->sensor) f->CaptureDataReset();
    // The missed arms and the projector's errors and throttle word (the
    // other three counters are not kept here).
    uint32_t const projErrors = f->projector ? f->projector->ErrorCount() : 0;
    uint32_t const throttle = f->projector ? f->projector->Throttle() & 0x7FFFFFFFu : 0;
    if ((f->notArmed || projErrors || throttle) && f->dbgLevel >= kDbgLevelError)
      CLogger::Print("Error counter not zero, sifErrorCount: %d, motionPktErrorCount %d, lpdpErrorCount %d, "
                     "missedArmCount %d, projErrorCount %d, flagThrottle %d\n",
                     0, 0, 0, static_cast<int>(f->notArmed), static_cast<int>(projErrors), static_cast<int>(throttle));
    f->notArmed = 0;
    if (f->projector) f->projector->ErrorCountersClear();
    return 0;
  }
  static int TearDown(void* c) {
    F(c)->DeInitialization();
    return 0;
  }
  static int Start(void* c) {
    CImageCaptureOska* f = F(c);
    f->frameCounter = 0;
    f->frameAtSof = 0;
    f->processedFrames = 0;
    f->recoveryCountdown = 0;
    f->fallingSeen = f->newFrame = f->metaSent = false;
    // The focus moves of the stream step on their own timer.
    f->FocusTimerTake();
    if (!f->sensor) {
      // Nothing to stream from: the stop path brings the machine back.
      f->MainPost(eICEventStop);
      return 0;
    }
    f->MetaBufferGet();
    if (f->streamingMode != 5 && f->streamingMode != 6) {
      f->captureState = 1;
      f->CaptureDataStart(0, false);
      // The first frame's record with the stream's raw and read-out sizes
      // (those of the configuration now started, not of the last stream).
      f->meta.FrameMetaRefresh(f->MetaSource());
      f->captureState = 2;
      // A streaming start that waited for the preparation goes now.
      if (f->streamingPending) {
        f->streamingPending = false;
        f->StartStreaming();
        CIOObject::CmdDetachedAcknowledge(f->streamToken);
        f->streamToken = nullptr;
      }
    }
    return 0;
  }

  // --- The frame loop ---------------------------------------------------------------
  static int FVInIdle(void*) { return 0; }
  static int ProcessOneFrame(void* c, int) {
    F(c)->NewFrameProcessing(F(c)->streamingMode);
    return 0;
  }
  static int DmaGo(void* c) { return F(c)->DMAModeGo(), 0; }
  static int OtfGo(void* c) { return F(c)->OTFModeGo(), 0; }
  static int DmaOtfGo(void* c) { return F(c)->DMAOTFModeGo(), 0; }
  static int StandbyGo(void* c) { return F(c)->StandbyModeGo(), 0; }
  static int SifDmaGo(void* c) { return F(c)->SifDMAModeGo(), 0; }
  static int Skip(void* c) { return F(c)->SkipOneFrameGo(), 0; }
  static void ReadyToArm(CImageCaptureOska* f, bool dma) {
    bool const armed = f->SensorInterfaceGo(f->channel) == 0;
    f->MetaBufferGet();
    if (!armed) f->MainPost(dma ? eICEventArmMissedDma : eICEventArmMissed);
  }
  static int AckReady(void* c) { return ReadyToArm(F(c), false), 0; }
  static int AckReadyDma(void* c) { return ReadyToArm(F(c), true), 0; }
  static int AckReadyMipiError(void* c) { return F(c)->SensorInterfaceGo(F(c)->channel), 0; }
  static int RisingVsync(void* c) {
    F(c)->ProcessAtSOF();
    return 0;
  }
  static int OneFrameDoneEntry(void* c, int reentry) {
    // A command taken while the machine waits here re-enters the state:
    // the frame is not completed twice.
    if (reentry == 0) F(c)->OneFrameDone();
    return 0;
  }

  // --- Receiver errors --------------------------------------------------------------
  static void Recover(CImageCaptureOska* f) {
    f->MipiErrorRecovery();
    f->recoveryCountdown = kRecoveryFrames;
  }
  static int MipiError(void* c) { return Recover(F(c)), 0; }
  static int MipiRecovery(void* c) {
    CImageCaptureOska* f = F(c);
    if (f->recoveryCountdown && f->recoveryCountdown-- == 1) f->MainPost(eICEventRecovered);
    return 0;
  }
  static int FrameDoneTimeout(void* c) {
    // Only a stream through the receiver is recovered; otherwise the
    // machine waits for the recovery or the stop.
    if (F(c)->properties.StreamControl() & 0xF) Recover(F(c));
    return 0;
  }

  // --- Reprocessing (no input source is attached: nothing to read) -------------------------
  static int SifDMAInGo(void* c) {
    F(c)->MainPost(eICEventReprocessDone);
    return 0;
  }
  static int ReprocessingDone(void*) { return 0; }

  // --- Stops ----------------------------------------------------------------------------
  static int Stopping(void* c) {
    CImageCaptureOska* f = F(c);
    if (f->pause.state == CICStreamPause::kPaused) {
      uint64_t const now = IspTimeCodeGet();
      constexpr uint64_t kPerUs = CICStreamPause::kTimeCodesPerUs;
      CLogger::Print("sensor in pause state, restarting %llu\n", static_cast<unsigned long long>(now / kPerUs));
      // A pause shorter than its minimum runs out before the sensor
      // restarts (its rest plus 0.9 ms).
      uint64_t const earliest = f->pause.pauseTime + uint64_t{f->pause.resumeDelay} * 600;
      if (f->pause.pauseTime && now < earliest) {
        CLogger::Print("%s %s: stream pause too short @ %llu - %llu, min %d uS\n", f->Name(), "FSMStopping",
                       static_cast<unsigned long long>(f->pause.pauseTime / kPerUs),
                       static_cast<unsigned long long>(now / kPerUs), f->pause.resumeDelay * 100);
        ISP_delay(static_cast<long>((earliest - now + 5400) / 6000), 0);
        f->pause.resumeDelay = 0xFFFF;
      }
      if (f->sensor) f->sensor->Standby(false);
      f->UpdateCoolDownState();
    }
    f->pause.state = CICStreamPause::kRunning;
    // The frame in flight gets twice its time to end.
    f->watchdogMs = 2 * CICWatchdogPeriodMs(f->timeoutFrames, f->frameRate);
    if (f->timeoutTimer) {
      KS_stop_timer(f->timeoutTimer);
      if (f->watchdogMs)
        KS_start_timer(f->timeoutTimer, static_cast<TICKS>(f->watchdogMs), 0, f->signals[CImageCaptureOska::kSigFrameDoneTimeout]);
    }
    f->StopDefer();
    return 0;
  }
  static int StoppedOTF(void* c) {
    CImageCaptureOska* f = F(c);
    if (f->aeQueue.Size() && f->dbgLevel >= kDbgLevelWarning)
      CLogger::Print("%s: #%d pending AE Updates at stop\n", f->Name(), static_cast<int>(f->aeQueue.Size()));
    // A raw frame in flight ends with its DMA done.
    if (f->rawBuffer) return 0;
    f->SensorInterfaceUnArm();
    f->MainPost(eICEventFrameDone);
    return 0;
  }
  static int StopStreaming(void* c) {
    CImageCaptureOska* f = F(c);
    // The frame in flight is delivered with its own record.
    if (f->rawBuffer && f->output.mode == 1) {
      CBuffer* m = f->meta.Current() ? f->meta.Current() : f->meta.Next();
      if (sMetaData* r = MetaDataOf(m)) r->capture.valid = 1;
      f->CaptureDataSend(m);
      f->meta.CurrentRelease();
    }
    f->BuffersRelease();
    f->SensorInterfaceUnArm();
    // The lens parks (the focus machine posts the settled event when it is
    // in standby); with no lens of its own to park it is settled at once.
    ParkOrSettled(f);
    f->CSPost(eICCSEventStop);
    f->ContextsPost(eICCtxEventReset);
    // The time-of-flight sequence ends with the stream, its frames too.
    if (f->tof) f->tof->Reset(true);
    return 0;
  }
  static int StoppingFocusSettled(void* c) {
    CImageCaptureOska* f = F(c);
    // A channel without a sensor has nothing streaming: the stop ends at
    // once.
    if (f->sensor && f->sensor->IsStreaming())
      f->WatchdogStart();
    else
      f->MainPost(eICEventFallingSync);
    return 0;
  }
  // A lens away from its park position parks first (its park-done step
  // posts the settled event); any other lens is settled at once.
  static void ParkOrSettled(CImageCaptureOska* f) {
    if (!f->FocusParkStart()) f->MainPost(eICEventFocusSettled);
  }
  static int StoppingAckReady(void* c) {
    F(c)->SensorInterfaceGo(F(c)->channel);
    ParkOrSettled(F(c));
    return 0;
  }
  static int StopInIdle(void* c) {
    ParkOrSettled(F(c));
    F(c)->StopDefer();
    return 0;
  }
  static int Stopped(void* c) {
    CImageCaptureOska* f = F(c);
    if (f->captureState == 1) {
      f->streamingPending = false;
      f->MainPost(eICEventStopDeferred);
      CLogger::Print("%s CAPTURE_STOP: ic prep task still running! %d %llu\n", f->Name(),
                     static_cast<int>(f->captureState),
                     static_cast<unsigned long long>(IspTimeCodeGet() / CICStreamPause::kTimeCodesPerUs));
      return 0;
    }
    if (f->sensor && f->streamingMode != 5 && f->streamingMode != 6) f->CaptureDataStop(false);
    f->streaming = false;
    f->WatchdogStop();
    f->PendingControlFlush();
    f->MetaBufferRelease();
    f->pause = CICStreamPause{};
    f->FocusTimerGiveBack();
    // A streaming start still waiting for the preparation will not stream.
    f->streamingPending = false;
    CIOObject::CmdDetachedAcknowledge(f->streamToken);
    f->streamToken = nullptr;
    f->StopAcknowledge();
    if (f->resetAfterStop) {
      f->resetAfterStop = false;
      f->MainPost(eICEventReset);
    }
    return 0;
  }
  static int Abort(void* c) {
    CImageCaptureOska* f = F(c);
    if (f->dbgLevel >= kDbgLevelError)
      CLogger::Print("%s Aborting @%f\n", f->Name(),
                     static_cast<double>(IspTimeCodeGet()) / static_cast<double>(IspTimestampFrequency()));
    StopStreaming(c);
    return Stopped(c);
  }
};

#define S(state, entry) FSMState(state, nullptr, entry, nullptr)
#define T(event, to, action) FSMTransition(event, nullptr, to, nullptr, action)
#define M CICMainMachine

sCFSMElem const kICMainMachine[] = {
    FSMBegin("icFSMDefinition"),
    S(eICStateCreated, nullptr),
    T(eICEventSetup, eICStateReset, &M::Reset),
    S(eICStateReset, &M::CmdMore),
    T(eICEventTearDown, eICStateCreated, &M::TearDown),
    T(eICEventCommand, eICStateReset, &M::QueueCmd),
    T(eICEventCommandRun, eICStateIdle, nullptr),
    T(eICEventStart, eICStateStarted, &M::Start),
    S(eICStateIdle, &M::CmdProcessorEntry),
    T(eICEventReset, eICStateReset, &M::Reset),
    T(eICEventTearDown, eICStateCreated, &M::TearDown),
    T(eICEventCommand, eICStateIdle, &M::QueueCmd),
    T(eICEventFallingSync, eICStateIdle, nullptr),
    T(eICEventStopDeferred, eICStateStopPending, nullptr),
    T(eICEventStart, eICStateStarted, &M::Start),
    S(eICStateReprocessIdle, nullptr),
    T(eICEventReprocessInputGo, eICStateReprocessing, &M::SifDMAInGo),
    T(eICEventStop, eICStateIdle, &M::Stopped),
    S(eICStateReprocessing, nullptr),
    T(eICEventStartOfFrame, eICStateReprocessing, nullptr),
    T(eICEventFallingSync, eICStateReprocessing, nullptr),
    T(eICEventReprocessEnter, eICStateReprocessIdle, nullptr),
    T(eICEventReprocessDone, eICStateReprocessing, &M::ReprocessingDone),
    T(eICEventStop, eICStateIdle, &M::Stopped),
    S(eICStateStarted, &M::CmdProcessorEntry),
    T(eICEventReprocessEnter, eICStateReprocessIdle, nullptr),
    T(eICEventStarted, eICStateFrameSetup, &M::FVInIdle),
    T(eICEventStartFailed, eICStateStarted, nullptr),
    T(eICEventFallingSync, eICStateFrameSetup, &M::FVInIdle),
    T(eICEventMipiError, eICStateMipiError, nullptr),
    T(eICEventCommand, eICStateStarted, &M::QueueCmd),
    T(eICEventStop, eICStateFocusParking, &M::StopInIdle),
    T(eICEventOutOfSync, eICStateOutOfSync, nullptr),
    T(eICEventStartOfFrame, eICStateStarted, &M::RisingVsync),
    S(eICStateFrameSetup, &M::ProcessOneFrame),
    T(eICArmDMA, eICStateDmaFrame, &M::DmaGo),
    T(eICArmOTF, eICStateOtfArming, &M::OtfGo),
    T(eICArmDMAOTF, eICStateDmaOtfArming, &M::DmaOtfGo),
    T(eICArmStandby, eICStatePassiveFrame, &M::StandbyGo),
    T(eICArmSifDMA, eICStateDmaFrame, &M::SifDmaGo),
    T(eICArmSkipOneFrame, eICStatePassiveFrame, &M::Skip),
    S(eICStateOtfArming, nullptr),
    T(eICEventCommand, eICStateOtfArming, &M::QueueCmd),
    T(eICEventMipiError, eICStateMipiError, nullptr),
    T(eICEventFocusSettled, eICStateOtfArming, nullptr),
    T(eICEventStop, eICStateStoppingArming, &M::Stopping),
    T(eICEventReadyToArm, eICStatePassiveFrame, &M::AckReady),
    S(eICStateDmaOtfArming, nullptr),
    T(eICEventCommand, eICStateDmaOtfArming, &M::QueueCmd),
    T(eICEventMipiError, eICStateMipiError, nullptr),
    T(eICEventFocusSettled, eICStateDmaOtfArming, nullptr),
    T(eICEventNoRaw, eICStateOtfArming, nullptr),
    T(eICEventStop, eICStateStoppingArming, &M::Stopping),
    T(eICEventReadyToArm, eICStateDmaFrame, &M::AckReadyDma),
    S(eICStateDmaFrame, nullptr),
    T(eICEventFrameDone, eICStateFrameDone, nullptr),
    T(eICEventNextFrameNoDataPath, eICStateFrameDone, nullptr),
    T(eICEventMipiError, eICStateMipiError, nullptr),
    T(eICEventFrameDoneTimeout, eICStateMipiRecovery, &M::FrameDoneTimeout),
    T(eICEventOutOfSync, eICStateOutOfSync, nullptr),
    T(eICEventFallingSync, eICStateDmaFrame, nullptr),
    T(eICEventFocusSettled, eICStateDmaFrame, nullptr),
    T(eICEventNoRaw, eICStatePassiveFrame, nullptr),
    T(eICEventCommand, eICStateDmaFrame, &M::QueueCmd),
    T(eICEventStop, eICStateStopping, &M::Stopping),
    T(eICEventArmMissed, eICStateArmMissed, nullptr),
    T(eICEventArmMissedDma, eICStateArmMissedDma, nullptr),
    T(eICEventStartOfFrame, eICStateDmaFrame, &M::RisingVsync),
    S(eICStatePassiveFrame, nullptr),
    T(eICEventFallingSync, eICStateFrameDone, nullptr),
    T(eICEventFocusSettled, eICStatePassiveFrame, nullptr),
    T(eICEventCommand, eICStatePassiveFrame, &M::QueueCmd),
    T(eICEventMipiError, eICStateMipiError, nullptr),
    T(eICEventFrameDoneTimeout, eICStateMipiRecovery, &M::FrameDoneTimeout),
    T(eICEventOutOfSync, eICStateOutOfSync, nullptr),
    T(eICEventStop, eICStateStopping, &M::Stopping),
    T(eICEventArmMissed, eICStateArmMissed, nullptr),
    T(eICEventStartOfFrame, eICStatePassiveFrame, &M::RisingVsync),
    S(eICStateArmMissed, nullptr),
    T(eICEventStop, eICStateStoppingArmMissed, &M::Stopping),
    T(eICEventFallingSync, eICStatePassiveFrame, nullptr),
    S(eICStateArmMissedDma, nullptr),
    T(eICEventStop, eICStateStoppingArmMissed, &M::Stopping),
    T(eICEventFallingSync, eICStateDmaFrame, nullptr),
    S(eICStateMipiError, nullptr),
    T(eICEventCommand, eICStateMipiError, &M::QueueCmd),
    T(eICEventStartOfFrame, eICStateMipiError, nullptr),
    T(eICEventReadyToArm, eICStateMipiError, &M::AckReadyMipiError),
    T(eICEventFallingSync, eICStateMipiRecovery, &M::MipiError),
    T(eICEventFrameDoneTimeout, eICStateMipiRecovery, &M::FrameDoneTimeout),
    T(eICEventOutOfSync, eICStateOutOfSync, nullptr),
    T(eICEventStop, eICStateStopping, &M::Stopping),
    S(eICStateMipiRecovery, nullptr),
    T(eICEventStartOfFrame, eICStateMipiRecovery, nullptr),
    T(eICEventReadyToArm, eICStateMipiRecovery, &M::AckReadyMipiError),
    T(eICEventFallingSync, eICStateMipiRecovery, &M::MipiRecovery),
    T(eICEventFrameDone, eICStateMipiRecovery, nullptr),
    T(eICEventRecovered, eICStateStarted, nullptr),
    T(eICEventCommand, eICStateMipiRecovery, &M::QueueCmd),
    T(eICEventMipiError, eICStateMipiError, nullptr),
    T(eICEventStop, eICStateStopping, &M::Stopping),
    S(eICStateOutOfSync, nullptr),
    T(eICEventStartOfFrame, eICStateOutOfSync, nullptr),
    T(eICEventFallingSync, eICStateOutOfSync, nullptr),
    T(eICEventFrameDone, eICStateOutOfSync, nullptr),
    T(eICEventRecovered, eICStateStarted, nullptr),
    T(eICEventCommand, eICStateOutOfSync, &M::QueueCmd),
    T(eICEventMipiError, eICStateMipiError, nullptr),
    T(eICEventStop, eICStateStopping, &M::Stopping),
    S(eICStateFrameDone, &M::OneFrameDoneEntry),
    T(eICEventCommand, eICStateFrameDone, &M::QueueAndExeCmd),
    T(eICEventFrameDoneCS, eICStateContextSwitch, &M::ExeCmd),
    T(eICEventStop, eICStateSensorStopping, &M::StopInIdle),
    T(eICEventNextFrameNoDataPath, eICStateFrameSetup, &M::ExeCmd),
    T(eICEventNextFrame, eICStateFrameSetup, &M::ExeCmd),
    S(eICStateContextSwitch, &M::CmdProcessorEntry),
    T(eICEventCommand, eICStateContextSwitch, &M::QueueCmd),
    T(eICEventStartOfFrame, eICStateContextSwitch, nullptr),
    T(eICEventFallingSync, eICStateContextSwitch, &M::ExeCmd),
    T(eICEventStop, eICStateStopping, &M::Stopping),
    T(eICEventCSCompleted, eICStateStarted, &M::ExeCmd),
    S(eICStateStreamStopped, nullptr),
    T(eICEventStartOfFrame, eICStateStreamStopped, &M::RisingVsync),
    T(eICEventNextFrameNoDataPath, eICStateSensorStopping, &M::StoppingFocusSettled),
    T(eICEventFocusSettled, eICStateSensorStopping, &M::StoppingFocusSettled),
    // A stop whose lens, acknowledge or frame never comes ends at the
    // watchdog (as from 10), so its sender is not held for good.
    T(eICEventFrameDoneTimeout, eICStateIdle, &M::Abort),
    S(eICStateSensorStopping, nullptr),
    T(eICEventStartOfFrame, eICStateSensorStopping, &M::RisingVsync),
    T(eICEventFrameDoneTimeout, eICStateIdle, &M::Stopped),
    T(eICEventOutOfSync, eICStateIdle, &M::Stopped),
    T(eICEventNextFrameNoDataPath, eICStateIdle, &M::Stopped),
    T(eICEventFallingSync, eICStateIdle, &M::Stopped),
    S(eICStateFocusParking, nullptr),
    T(eICEventFocusSettled, eICStateSensorStopping, &M::StoppingFocusSettled),
    T(eICEventFrameDoneTimeout, eICStateIdle, &M::Abort),
    S(eICStateStoppingArmMissed, nullptr),
    T(eICEventFallingSync, eICStateFocusParking, &M::StoppingAckReady),
    S(eICStateStoppingArming, nullptr),
    T(eICEventReadyToArm, eICStateFocusParking, &M::StoppingAckReady),
    T(eICEventFrameDoneTimeout, eICStateIdle, &M::Abort),
    S(eICStateStopPending, nullptr),
    T(eICEventStop, eICStateIdle, &M::Stopped),
    S(eICStateStoppedOtf, nullptr),
    T(eICEventFrameDone, eICStateIdle, &M::Abort),
    S(eICStateStopping, nullptr),
    T(eICEventStartOfFrame, eICStateStopping, &M::RisingVsync),
    T(eICEventFrameDoneTimeout, eICStateIdle, &M::Abort),
    T(eICEventOutOfSync, eICStateIdle, &M::Abort),
    T(eICEventReplayStop, eICStateStoppedOtf, &M::StoppedOTF),
    T(eICEventFrameDone, eICStateStreamStopped, &M::StopStreaming),
    T(eICEventNextFrameNoDataPath, eICStateStreamStopped, &M::StopStreaming),
    T(eICEventFallingSync, eICStateStopping, &M::StoppedOTF),
    T(eICEventFallingSyncCh3, eICStateStoppingCh3, nullptr),
    S(eICStateStoppingCh3, nullptr),
    T(eICEventFallingSync, eICStateStoppingCh3, &M::StoppedOTF),
    T(eICEventFrameDone, eICStateStreamStopped, &M::StopStreaming),
    FSMEnd(),
};

#undef S
#undef T
#undef M

bool CImageCaptureOska::MainStopping() const {
  switch (MainState()) {
    case eICStateStopping:
    case eICStateStreamStopped:
    case eICStateSensorStopping:
    case eICStateFocusParking:
    case eICStateStoppingArming:
    case eICStateStoppingArmMissed:
    case eICStateStoppedOtf:
    case eICStateStoppingCh3:
    case eICStateStopPending:
      return true;
    default:
      return false;
  }
}

// --- Commands ---------------------------------------------------------------------------

unsigned long CImageCaptureOska::CmdQueue(CICCmdView& cmd) {
  uint32_t const id = cmd.Id();
  uint8_t params[CICCommandQueue::kArgBytes];
  unsigned long const n = cmd.ParamLength();
  if (n > sizeof params || (n && !cmd.Get(0, params, n))) return kRefused;
  // The trigger always goes to the run queue: held, it would wait for
  // itself.
  CICCommandQueue::sRecord* r = commands.Take(id, params, n, id == 0 || cmd.Flag() != 0);
  if (!r) {
    CLogger::Print("Error, no messages, dropping this command id=%zd \n", static_cast<ssize_t>(id));
    return kRefused;
  }
  currentCmd = r;
  r->handler = QueuedHandler(id);
  // The trigger keeps its own place in the run queue, behind the held
  // commands it moves: it always runs after them. A held command the run
  // queue has no room for is lost; the trigger still runs what it moved,
  // and its sender learns of the loss.
  int const moved = id == 0 ? commands.MoveHeld(1) : 0;
  // The projector mode the command points to is the sender's: copied now,
  // as the sender does not wait for the handler.
  if (id == eCICCmdManualExposureGainProjectorSet) {
    constexpr unsigned long kModeAt = 32, kModeBytes = 72;
    void const* mode = nullptr;
    if (n >= 32) std::memcpy(&mode, params + 24, sizeof mode);
    if (mode) {
      std::memcpy(r->args + kModeAt, mode, kModeBytes);
      r->length = kModeAt + kModeBytes;
    }
  }
  // The sender of a command that waits for its handler is released when
  // the record goes back to the pool, however that happens.
  if (CICCmdWaitsForHandler(id)) r->token = CmdDetach();
  if (!fsmMain || CFSM::PostCallback(fsmMain, eICEventCommand, &CmdRejected) != 0) {
    commands.Return(r);
    currentCmd = nullptr;
    return kRefused;
  }
  return moved == 0 ? 0 : kRefused;
}

void CImageCaptureOska::CmdRejected(void* filter, int result) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  if (!f || result == 0 || !f->currentCmd) return;
  f->commands.Return(f->currentCmd);
  f->currentCmd = nullptr;
}

void CImageCaptureOska::CmdTrigger(void* filter, uint64_t, uint64_t, void const*) {
  static_cast<CImageCaptureOska*>(filter)->MainPost(eICEventTrigger);
}

void CImageCaptureOska::CmdReset(void* filter, uint64_t, uint64_t, void const*) {
  static_cast<CImageCaptureOska*>(filter)->MainPost(eICEventReset);
}

void CImageCaptureOska::CmdCaptureSet(void*, uint64_t, uint64_t, void const*) {}

void CImageCaptureOska::CmdConfigurationSet(void* filter, uint64_t, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  uint32_t config = 0;
  if (length < sizeof config) return;
  std::memcpy(&config, args, sizeof config);
  // A configuration the sensor does not have is not taken.
  if (!f->sensor || !f->sensor->ConfigGet(config)) {
    CLogger::Print("WRN: %s: configuration %u refused\n", f->Name(), config);
    return;
  }
  f->configIndex = config;
  // A focus driver that asks for its initialisation tells the controller.
  if (f->focus) f->focus->FocusDriverInitCheck();
}

void CImageCaptureOska::CmdCaptureConfig(void* filter, uint64_t, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  uint16_t size[2];
  if (length < sizeof size) return;
  std::memcpy(size, args, sizeof size);
  f->requestedWidth = size[0];
  f->requestedHeight = size[1];
}

void CImageCaptureOska::CmdStreamingModeSet(void* filter, uint64_t, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  int32_t mode = 0;
  if (length < sizeof mode) return;
  std::memcpy(&mode, args, sizeof mode);
  // The mode changes anyway; a source still busy is only said.
  if (f->CheckBusySource()) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "SIF for %s still busy!", f->Name());
  if (mode >= 0) f->streamingMode = static_cast<uint32_t>(mode);
}

void CImageCaptureOska::CmdCapturePrepare(void* filter, uint64_t, uint64_t, void const*) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  // During a flash the sender waits for the flash's capture point; else it
  // is released with the record.
  if (f->FlashState() == eICFlashOff) return;
  CICCommandQueue::sRecord* r = f->commands.Running();
  if (!r || !r->token || f->prepareToken) return;
  f->capturePreparePending = true;
  f->prepareToken = r->token;
  r->token = nullptr;
}

void CImageCaptureOska::StopDefer() {
  if (!stopToken) stopToken = CmdDetach();
}

void CImageCaptureOska::StopAcknowledge() {
  CIOObject::CmdDetachedAcknowledge(stopToken);
  stopToken = nullptr;
}

void CImageCaptureOska::AcknowledgeBootWaiter() {
  CIOObject::CmdDetachedAcknowledge(readyToken);
  readyToken = nullptr;
}
