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
#include "camera/fe_dma.h"
#include "camera/ic_focus_control.h"
#include "camera/ic_projector.h"
#include "camera/ic_stabilisation.h"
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
  static int FSMEventQueueCmd(void* c) {
    CImageCaptureOska* f = F(c);
    // A full queue fails the action: the record goes back (CmdRejected).
    return f->currentCmd && f->commands.Queue(f->currentCmd) == 0 ? 0 : -1;
  }
  static int FSMEventQueueAndExeCmd(void* c) {
    // Between two frames the command waits for the next frame boundary.
    return FSMEventQueueCmd(c);
  }
  static int FSMEventExeCmd(void* c) {
    F(c)->commands.RunAll(c);
    return 0;
  }
  static int FSMCmdProcessor(void* c, int) { return FSMEventExeCmd(c); }
  static int FSMCmdMore(void* c, int) {
    if (F(c)->commands.RunOne(c)) F(c)->MainPost(IC_EVENT_COMMAND_RUN);
    return 0;
  }

  // --- Reset, tear-down, start ------------------------------------------------------------
  static int FSMReset(void* c) {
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
  static int FSMTearDown(void* c) {
    F(c)->DeInitialization();
    return 0;
  }
  static int FSMStart(void* c) {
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
      f->MainPost(IC_EVENT_STOP);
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
  static int FSMEventFVInIdle(void*) { return 0; }
  static int FSMProcessOneFrame(void* c, int) {
    F(c)->NewFrameProcessing(F(c)->streamingMode);
    return 0;
  }
  static int FSMDMAModeGo(void* c) { return F(c)->DMAModeGo(), 0; }
  static int FSMOTFModeGo(void* c) { return F(c)->OTFModeGo(), 0; }
  static int FSMDMAOTFModeGo(void* c) { return F(c)->DMAOTFModeGo(), 0; }
  static int FSMStandbyModeGo(void* c) { return F(c)->StandbyModeGo(), 0; }
  static int FSMSIFDMAModeGo(void* c) { return F(c)->SifDMAModeGo(), 0; }
  static int FSMSkipFrame(void* c) { return F(c)->SkipOneFrameGo(), 0; }
  static void ReadyToArm(CImageCaptureOska* f, bool dma) {
    bool const armed = f->SensorInterfaceGo(f->channel) == 0;
    f->MetaBufferGet();
    if (!armed) f->MainPost(dma ? IC_EVENT_ARM_MISSED_DMA : IC_EVENT_ARM_MISSED);
  }
  static int FSMEventAckReady(void* c) { return ReadyToArm(F(c), false), 0; }
  static int FSMEventAckReadyDMA(void* c) { return ReadyToArm(F(c), true), 0; }
  static int FSMEventAckReadyMIPIError(void* c) { return F(c)->SensorInterfaceGo(F(c)->channel), 0; }
  static int FSMRisingVsync(void* c) {
    F(c)->ProcessAtSOF();
    return 0;
  }
  static int FSMOneFrameDone(void* c, int reentry) {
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
  static int FSMEventMipiError(void* c) { return Recover(F(c)), 0; }
  static int FSMEventMipiRecovery(void* c) {
    CImageCaptureOska* f = F(c);
    if (f->recoveryCountdown && f->recoveryCountdown-- == 1) f->MainPost(IC_EVENT_RECOVERY_DONE);
    return 0;
  }
  static int FSMEventFrameDoneTimeout(void* c) {
    // Only a stream through the receiver is recovered; otherwise the
    // machine waits for the recovery or the stop.
    if (F(c)->properties.StreamControl() & 0xF) Recover(F(c));
    return 0;
  }

  // --- Reprocessing ----------------------------------------------------------------------
  // The raw input starts, its destinations get up to 50 ticks to drain,
  // the input DMA goes off, and the processing is done 30 ms later.
  static int FSMSifDMAInGO(void* c) {
    CImageCaptureOska* f = F(c);
    f->RawInputTrigger();
    f->CheckDestinations(50);
    if (auto* in = static_cast<CDMADrv*>(f->devices[eICDeviceDMASource])) in->Enable(false);
    KS_delay(0, 30);
    f->MainPost(IC_EVENT_REPROCESS_DONE);
    return 0;
  }
  static int FSMReProcesingDone(void* c) {
    F(c)->RawProcessingDone();
    return 0;
  }

  // --- Stops ----------------------------------------------------------------------------
  static int FSMStopping(void* c) {
    CImageCaptureOska* f = F(c);
    StabiliserStop(f);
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
  static int FSMStoppedOTF(void* c) {
    CImageCaptureOska* f = F(c);
    if (f->aeQueue.Size() && f->dbgLevel >= kDbgLevelWarning)
      CLogger::Print("%s: #%d pending AE Updates at stop\n", f->Name(), static_cast<int>(f->aeQueue.Size()));
    // A raw frame in flight ends with its DMA done.
    if (f->rawBuffer) return 0;
    f->SensorInterfaceUnArm();
    f->MainPost(IC_EVENT_DMA_DONE);
    return 0;
  }
  static int FSMStopStreaming(void* c) {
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
  static int FSMEventStoppingFocusSettled(void* c) {
    CImageCaptureOska* f = F(c);
    // A channel without a sensor has nothing streaming: the stop ends at
    // once.
    if (f->sensor && f->sensor->IsStreaming())
      f->WatchdogStart();
    else
      f->MainPost(IC_EVENT_FVSYNC);
    return 0;
  }
  // The stabiliser's loop ends as the stop begins (the capture's stop
  // stands it by again; a stop in streaming modes 5 and 6 has no capture
  // stop).
  static void StabiliserStop(CImageCaptureOska* f) {
    if (f->stabilisation) f->stabilisation->OisStop();
  }
  // A lens away from its park position parks first (its park-done step
  // posts the settled event); any other lens is settled at once.
  static void ParkOrSettled(CImageCaptureOska* f) {
    if (!f->FocusParkStart()) f->MainPost(IC_EVENT_FOCUS_SETTLED);
  }
  static int FSMEventStoppingAckReady(void* c) {
    F(c)->SensorInterfaceGo(F(c)->channel);
    ParkOrSettled(F(c));
    return 0;
  }
  static int FSMEventStopInIdle(void* c) {
    ParkOrSettled(F(c));
    StabiliserStop(F(c));
    F(c)->StopDefer();
    return 0;
  }
  static int FSMStopped(void* c) {
    CImageCaptureOska* f = F(c);
    if (f->captureState == 1) {
      f->streamingPending = false;
      f->MainPost(IC_EVENT_STOP_DEFERRED);
      CLogger::Print("%s CAPTURE_STOP: ic prep task still running! %d %llu\n", f->Name(),
                     static_cast<int>(f->captureState),
                     static_cast<unsigned long long>(IspTimeCodeGet() / CICStreamPause::kTimeCodesPerUs));
      return 0;
    }
    if (f->sensor && f->streamingMode != 5 && f->streamingMode != 6) {
      f->CaptureDataStop(false);
      // The focus device goes into standby with the stream.
      if (CICFocusControl* focus = f->FocusControl()) focus->FocusDeinit();
    }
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
      f->MainPost(IC_EVENT_RESET);
    }
    return 0;
  }
  static int FSMAbort(void* c) {
    CImageCaptureOska* f = F(c);
    if (f->dbgLevel >= kDbgLevelError)
      CLogger::Print("%s Aborting @%f\n", f->Name(),
                     static_cast<double>(IspTimeCodeGet()) / static_cast<double>(IspTimestampFrequency()));
    FSMStopStreaming(c);
    return FSMStopped(c);
  }
};

#define S(state, entry) FSMState(state, nullptr, entry, nullptr)
#define T(event, to, action) FSMTransition(event, nullptr, to, nullptr, action)
#define M CICMainMachine

sCFSMElem const kICMainMachine[] = {
    FSMBegin("icFSMDefinition"),
    S(IC_STATE_CREATED, nullptr),
    T(IC_EVENT_SETUP, IC_STATE_RESET, &M::FSMReset),
    S(IC_STATE_RESET, &M::FSMCmdMore),
    T(IC_EVENT_TEARDOWN, IC_STATE_CREATED, &M::FSMTearDown),
    T(IC_EVENT_COMMAND, IC_STATE_RESET, &M::FSMEventQueueCmd),
    T(IC_EVENT_COMMAND_RUN, IC_STATE_IDLE, nullptr),
    T(IC_EVENT_START, IC_STATE_STARTED, &M::FSMStart),
    S(IC_STATE_IDLE, &M::FSMCmdProcessor),
    T(IC_EVENT_RESET, IC_STATE_RESET, &M::FSMReset),
    T(IC_EVENT_TEARDOWN, IC_STATE_CREATED, &M::FSMTearDown),
    T(IC_EVENT_COMMAND, IC_STATE_IDLE, &M::FSMEventQueueCmd),
    T(IC_EVENT_FVSYNC, IC_STATE_IDLE, nullptr),
    T(IC_EVENT_STOP_DEFERRED, IC_STATE_STOP_PENDING, nullptr),
    T(IC_EVENT_START, IC_STATE_STARTED, &M::FSMStart),
    S(IC_STATE_REPROCESS_IDLE, nullptr),
    T(IC_EVENT_REPROCESS_INPUT_GO, IC_STATE_REPROCESSING, &M::FSMSifDMAInGO),
    T(IC_EVENT_STOP, IC_STATE_IDLE, &M::FSMStopped),
    S(IC_STATE_REPROCESSING, nullptr),
    T(IC_EVENT_RVSYNC, IC_STATE_REPROCESSING, nullptr),
    T(IC_EVENT_FVSYNC, IC_STATE_REPROCESSING, nullptr),
    T(IC_EVENT_REPROCESS_ENTER, IC_STATE_REPROCESS_IDLE, nullptr),
    T(IC_EVENT_REPROCESS_DONE, IC_STATE_REPROCESSING, &M::FSMReProcesingDone),
    T(IC_EVENT_STOP, IC_STATE_IDLE, &M::FSMStopped),
    S(IC_STATE_STARTED, &M::FSMCmdProcessor),
    T(IC_EVENT_REPROCESS_ENTER, IC_STATE_REPROCESS_IDLE, nullptr),
    T(IC_EVENT_STREAMING_STARTED, IC_STATE_FRAME_SETUP, &M::FSMEventFVInIdle),
    T(IC_EVENT_STREAMING_WAIT, IC_STATE_STARTED, nullptr),
    T(IC_EVENT_FVSYNC, IC_STATE_FRAME_SETUP, &M::FSMEventFVInIdle),
    T(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    T(IC_EVENT_COMMAND, IC_STATE_STARTED, &M::FSMEventQueueCmd),
    T(IC_EVENT_STOP, IC_STATE_FOCUS_PARKING, &M::FSMEventStopInIdle),
    T(IC_EVENT_OUT_OF_SYNC, IC_STATE_OUT_OF_SYNC, nullptr),
    T(IC_EVENT_RVSYNC, IC_STATE_STARTED, &M::FSMRisingVsync),
    S(IC_STATE_FRAME_SETUP, &M::FSMProcessOneFrame),
    T(IC_EVENT_DMA_FRAME, IC_STATE_DMA_FRAME, &M::FSMDMAModeGo),
    T(IC_EVENT_OTF_FRAME, IC_STATE_OTF_ARMING, &M::FSMOTFModeGo),
    T(IC_EVENT_DMA_OTF_FRAME, IC_STATE_DMA_OTF_ARMING, &M::FSMDMAOTFModeGo),
    T(IC_EVENT_STANDBY_FRAME, IC_STATE_PASSIVE_FRAME, &M::FSMStandbyModeGo),
    T(IC_EVENT_SIF_DMA_FRAME, IC_STATE_DMA_FRAME, &M::FSMSIFDMAModeGo),
    T(IC_EVENT_SKIP_FRAME, IC_STATE_PASSIVE_FRAME, &M::FSMSkipFrame),
    S(IC_STATE_OTF_ARMING, nullptr),
    T(IC_EVENT_COMMAND, IC_STATE_OTF_ARMING, &M::FSMEventQueueCmd),
    T(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    T(IC_EVENT_FOCUS_SETTLED, IC_STATE_OTF_ARMING, nullptr),
    T(IC_EVENT_STOP, IC_STATE_STOPPING_ARMING, &M::FSMStopping),
    T(IC_EVENT_ACK_READY, IC_STATE_PASSIVE_FRAME, &M::FSMEventAckReady),
    S(IC_STATE_DMA_OTF_ARMING, nullptr),
    T(IC_EVENT_COMMAND, IC_STATE_DMA_OTF_ARMING, &M::FSMEventQueueCmd),
    T(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    T(IC_EVENT_FOCUS_SETTLED, IC_STATE_DMA_OTF_ARMING, nullptr),
    T(IC_EVENT_NO_RAW_BUFFER, IC_STATE_OTF_ARMING, nullptr),
    T(IC_EVENT_STOP, IC_STATE_STOPPING_ARMING, &M::FSMStopping),
    T(IC_EVENT_ACK_READY, IC_STATE_DMA_FRAME, &M::FSMEventAckReadyDMA),
    S(IC_STATE_DMA_FRAME, nullptr),
    T(IC_EVENT_DMA_DONE, IC_STATE_FRAME_DONE, nullptr),
    T(IC_EVENT_FRAME_DONE, IC_STATE_FRAME_DONE, nullptr),
    T(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    T(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_MIPI_RECOVERY, &M::FSMEventFrameDoneTimeout),
    T(IC_EVENT_OUT_OF_SYNC, IC_STATE_OUT_OF_SYNC, nullptr),
    T(IC_EVENT_FVSYNC, IC_STATE_DMA_FRAME, nullptr),
    T(IC_EVENT_FOCUS_SETTLED, IC_STATE_DMA_FRAME, nullptr),
    T(IC_EVENT_NO_RAW_BUFFER, IC_STATE_PASSIVE_FRAME, nullptr),
    T(IC_EVENT_COMMAND, IC_STATE_DMA_FRAME, &M::FSMEventQueueCmd),
    T(IC_EVENT_STOP, IC_STATE_STOPPING, &M::FSMStopping),
    T(IC_EVENT_ARM_MISSED, IC_STATE_ARM_MISSED, nullptr),
    T(IC_EVENT_ARM_MISSED_DMA, IC_STATE_ARM_MISSED_DMA, nullptr),
    T(IC_EVENT_RVSYNC, IC_STATE_DMA_FRAME, &M::FSMRisingVsync),
    S(IC_STATE_PASSIVE_FRAME, nullptr),
    T(IC_EVENT_FVSYNC, IC_STATE_FRAME_DONE, nullptr),
    T(IC_EVENT_FOCUS_SETTLED, IC_STATE_PASSIVE_FRAME, nullptr),
    T(IC_EVENT_COMMAND, IC_STATE_PASSIVE_FRAME, &M::FSMEventQueueCmd),
    T(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    T(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_MIPI_RECOVERY, &M::FSMEventFrameDoneTimeout),
    T(IC_EVENT_OUT_OF_SYNC, IC_STATE_OUT_OF_SYNC, nullptr),
    T(IC_EVENT_STOP, IC_STATE_STOPPING, &M::FSMStopping),
    T(IC_EVENT_ARM_MISSED, IC_STATE_ARM_MISSED, nullptr),
    T(IC_EVENT_RVSYNC, IC_STATE_PASSIVE_FRAME, &M::FSMRisingVsync),
    S(IC_STATE_ARM_MISSED, nullptr),
    T(IC_EVENT_STOP, IC_STATE_STOPPING_ARM_MISSED, &M::FSMStopping),
    T(IC_EVENT_FVSYNC, IC_STATE_PASSIVE_FRAME, nullptr),
    S(IC_STATE_ARM_MISSED_DMA, nullptr),
    T(IC_EVENT_STOP, IC_STATE_STOPPING_ARM_MISSED, &M::FSMStopping),
    T(IC_EVENT_FVSYNC, IC_STATE_DMA_FRAME, nullptr),
    S(IC_STATE_MIPI_ERROR, nullptr),
    T(IC_EVENT_COMMAND, IC_STATE_MIPI_ERROR, &M::FSMEventQueueCmd),
    T(IC_EVENT_RVSYNC, IC_STATE_MIPI_ERROR, nullptr),
    T(IC_EVENT_ACK_READY, IC_STATE_MIPI_ERROR, &M::FSMEventAckReadyMIPIError),
    T(IC_EVENT_FVSYNC, IC_STATE_MIPI_RECOVERY, &M::FSMEventMipiError),
    T(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_MIPI_RECOVERY, &M::FSMEventFrameDoneTimeout),
    T(IC_EVENT_OUT_OF_SYNC, IC_STATE_OUT_OF_SYNC, nullptr),
    T(IC_EVENT_STOP, IC_STATE_STOPPING, &M::FSMStopping),
    S(IC_STATE_MIPI_RECOVERY, nullptr),
    T(IC_EVENT_RVSYNC, IC_STATE_MIPI_RECOVERY, nullptr),
    T(IC_EVENT_ACK_READY, IC_STATE_MIPI_RECOVERY, &M::FSMEventAckReadyMIPIError),
    T(IC_EVENT_FVSYNC, IC_STATE_MIPI_RECOVERY, &M::FSMEventMipiRecovery),
    T(IC_EVENT_DMA_DONE, IC_STATE_MIPI_RECOVERY, nullptr),
    T(IC_EVENT_RECOVERY_DONE, IC_STATE_STARTED, nullptr),
    T(IC_EVENT_COMMAND, IC_STATE_MIPI_RECOVERY, &M::FSMEventQueueCmd),
    T(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    T(IC_EVENT_STOP, IC_STATE_STOPPING, &M::FSMStopping),
    S(IC_STATE_OUT_OF_SYNC, nullptr),
    T(IC_EVENT_RVSYNC, IC_STATE_OUT_OF_SYNC, nullptr),
    T(IC_EVENT_FVSYNC, IC_STATE_OUT_OF_SYNC, nullptr),
    T(IC_EVENT_DMA_DONE, IC_STATE_OUT_OF_SYNC, nullptr),
    T(IC_EVENT_RECOVERY_DONE, IC_STATE_STARTED, nullptr),
    T(IC_EVENT_COMMAND, IC_STATE_OUT_OF_SYNC, &M::FSMEventQueueCmd),
    T(IC_EVENT_MIPI_ERROR, IC_STATE_MIPI_ERROR, nullptr),
    T(IC_EVENT_STOP, IC_STATE_STOPPING, &M::FSMStopping),
    S(IC_STATE_FRAME_DONE, &M::FSMOneFrameDone),
    T(IC_EVENT_COMMAND, IC_STATE_FRAME_DONE, &M::FSMEventQueueAndExeCmd),
    T(IC_EVENT_FRAME_DONE_CS, IC_STATE_CONTEXT_SWITCH, &M::FSMEventExeCmd),
    T(IC_EVENT_STOP, IC_STATE_SENSOR_STOPPING, &M::FSMEventStopInIdle),
    T(IC_EVENT_FRAME_DONE, IC_STATE_FRAME_SETUP, &M::FSMEventExeCmd),
    T(IC_EVENT_RESUME, IC_STATE_FRAME_SETUP, &M::FSMEventExeCmd),
    S(IC_STATE_CONTEXT_SWITCH, &M::FSMCmdProcessor),
    T(IC_EVENT_COMMAND, IC_STATE_CONTEXT_SWITCH, &M::FSMEventQueueCmd),
    T(IC_EVENT_RVSYNC, IC_STATE_CONTEXT_SWITCH, nullptr),
    T(IC_EVENT_FVSYNC, IC_STATE_CONTEXT_SWITCH, &M::FSMEventExeCmd),
    T(IC_EVENT_STOP, IC_STATE_STOPPING, &M::FSMStopping),
    T(IC_EVENT_CS_COMPLETED, IC_STATE_STARTED, &M::FSMEventExeCmd),
    S(IC_STATE_STREAM_STOPPED, nullptr),
    T(IC_EVENT_RVSYNC, IC_STATE_STREAM_STOPPED, &M::FSMRisingVsync),
    T(IC_EVENT_FRAME_DONE, IC_STATE_SENSOR_STOPPING, &M::FSMEventStoppingFocusSettled),
    T(IC_EVENT_FOCUS_SETTLED, IC_STATE_SENSOR_STOPPING, &M::FSMEventStoppingFocusSettled),
    // A stop whose lens, acknowledge or frame never comes ends at the
    // watchdog (as from 10), so its sender is not held for good.
    T(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_IDLE, &M::FSMAbort),
    S(IC_STATE_SENSOR_STOPPING, nullptr),
    T(IC_EVENT_RVSYNC, IC_STATE_SENSOR_STOPPING, &M::FSMRisingVsync),
    T(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_IDLE, &M::FSMStopped),
    T(IC_EVENT_OUT_OF_SYNC, IC_STATE_IDLE, &M::FSMStopped),
    T(IC_EVENT_FRAME_DONE, IC_STATE_IDLE, &M::FSMStopped),
    T(IC_EVENT_FVSYNC, IC_STATE_IDLE, &M::FSMStopped),
    S(IC_STATE_FOCUS_PARKING, nullptr),
    T(IC_EVENT_FOCUS_SETTLED, IC_STATE_SENSOR_STOPPING, &M::FSMEventStoppingFocusSettled),
    T(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_IDLE, &M::FSMAbort),
    S(IC_STATE_STOPPING_ARM_MISSED, nullptr),
    T(IC_EVENT_FVSYNC, IC_STATE_FOCUS_PARKING, &M::FSMEventStoppingAckReady),
    S(IC_STATE_STOPPING_ARMING, nullptr),
    T(IC_EVENT_ACK_READY, IC_STATE_FOCUS_PARKING, &M::FSMEventStoppingAckReady),
    T(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_IDLE, &M::FSMAbort),
    S(IC_STATE_STOP_PENDING, nullptr),
    T(IC_EVENT_STOP, IC_STATE_IDLE, &M::FSMStopped),
    S(IC_STATE_STOPPED_OTF, nullptr),
    T(IC_EVENT_DMA_DONE, IC_STATE_IDLE, &M::FSMAbort),
    S(IC_STATE_STOPPING, nullptr),
    T(IC_EVENT_RVSYNC, IC_STATE_STOPPING, &M::FSMRisingVsync),
    T(IC_EVENT_FRAME_DONE_TIMEOUT, IC_STATE_IDLE, &M::FSMAbort),
    T(IC_EVENT_OUT_OF_SYNC, IC_STATE_IDLE, &M::FSMAbort),
    T(IC_EVENT_REPLAY_STOP, IC_STATE_STOPPED_OTF, &M::FSMStoppedOTF),
    T(IC_EVENT_DMA_DONE, IC_STATE_STREAM_STOPPED, &M::FSMStopStreaming),
    T(IC_EVENT_FRAME_DONE, IC_STATE_STREAM_STOPPED, &M::FSMStopStreaming),
    T(IC_EVENT_FVSYNC, IC_STATE_STOPPING, &M::FSMStoppedOTF),
    T(IC_EVENT_FVSYNC_CH3, IC_STATE_STOPPING_CH3, nullptr),
    S(IC_STATE_STOPPING_CH3, nullptr),
    T(IC_EVENT_FVSYNC, IC_STATE_STOPPING_CH3, &M::FSMStoppedOTF),
    T(IC_EVENT_DMA_DONE, IC_STATE_STREAM_STOPPED, &M::FSMStopStreaming),
    FSMEnd(),
};

#undef S
#undef T
#undef M

bool CImageCaptureOska::MainStopping() const {
  switch (MainState()) {
    case IC_STATE_STOPPING:
    case IC_STATE_STREAM_STOPPED:
    case IC_STATE_SENSOR_STOPPING:
    case IC_STATE_FOCUS_PARKING:
    case IC_STATE_STOPPING_ARMING:
    case IC_STATE_STOPPING_ARM_MISSED:
    case IC_STATE_STOPPED_OTF:
    case IC_STATE_STOPPING_CH3:
    case IC_STATE_STOP_PENDING:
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
  if (!fsmMain || CFSM::PostCallback(fsmMain, IC_EVENT_COMMAND, &CmdRejected) != 0) {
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
  static_cast<CImageCaptureOska*>(filter)->MainPost(IC_EVENT_TRIGGER);
}

void CImageCaptureOska::CmdReset(void* filter, uint64_t, uint64_t, void const*) {
  static_cast<CImageCaptureOska*>(filter)->MainPost(IC_EVENT_RESET);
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
