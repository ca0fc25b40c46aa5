// The capture filter's frame path: the signal processor, the main state
// machine's frame states, new-frame processing and the capture modes, the
// frame's completion and hand-over, and the streaming start, stop and
// recovery.
#include <algorithm>
#include <cstring>

#include "camera/fe_dma.h"
#include "camera/flow_types.h"
#include "camera/ic_black_level.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_tof.h"
#include "camera/lpdp.h"
#include "camera/mipi_csi2.h"
#include "camera/ic_exposure.h"
#include "camera/ic_focus_control.h"
#include "camera/ic_immediate.h"
#include "camera/ic_raw_buffers.h"
#include "camera/ic_repeat_ir.h"
#include "camera/ic_replay.h"
#include "camera/ic_stabilisation.h"
#include "camera/image_sensor.h"
#include "camera/proc_window_service.h"
#include "camera/rpc_client.h"
#include "camera/sensor_interface.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/time_profiler.h"

namespace {

constexpr uint32_t kMsgHeader = 0x020000A0, kSidebandHeader = 0x02000078;
// The exposure filters' strobe state of a main-flash frame.
constexpr uint32_t kMainFlashStrobeState = 6;
// The sensor's special function that logs its status registers.
constexpr unsigned long long kSensorStatusDump = 0xEAA0A;

template <class T>
void Put(uint8_t* at, T value) {
  if (at) std::memcpy(at, &value, sizeof value);
}

}  // namespace

// --- Signals --------------------------------------------------------------------

unsigned long CImageCaptureOska::SignalProcessor(long signal) {
  unsigned which = kSignals;
  for (unsigned i = 0; i < kSignals; ++i)
    if (signalsTaken[i] && signals[i] == signal) which = i;
  switch (which) {
    case kSigFallingSync:
      if (!fallingStored) fallingTime = IspTimeCodeGet();
      fallingStored = false;
      if (sensor) sensor->EventLog(kEvtFVSync, fallingTime, frameCounter);
      if (streaming) {
        if (CTimeProfiler* p = CTimeProfiler::instance) p->Profiling("\tFVSYNC", static_cast<unsigned>(fallingTime));
        fallingSeen = true;
        // Channel 3 ends a stop one falling sync later: its first one in
        // the stopping state only moves the machine on.
        MainPost(sensorChannel == 3 && MainState() == IC_STATE_STOPPING ? IC_EVENT_FVSYNC_CH3
                                                                       : IC_EVENT_FVSYNC);
        if (FlashState() > eICFlashOff) FlashPost(eICFlashEventFvsync);
        if (sensor && CSState() > eICCSIdle) CSPost(eICCSEventFvsync);
      }
      return 0;
    case kSigSourceGo:
      return 0;
    case kSigFrameDone:
      if (!doneStored) doneTime = IspTimeCodeGet();
      doneStored = false;
      Trace(kTraceDMADone);
      if (sensor) sensor->EventLog(kEvtDmaDone, doneTime, frameCounter);
      MainPost(IC_EVENT_DMA_DONE);
      return 0;
    case kSigRisingSync: {
      if (!risingStored) {
        frameCounter = frameCounter + 1;
        risingTime = IspTimeCodeGet();
      }
      risingStored = false;
      fallingSeen = false;
      frameAtSof = frameCounter;
      // A stop keeps the watchdog it set.
      if (MainState() != IC_STATE_IDLE && !MainStopping() && streaming) {
        uint64_t const now = IspTimeCodeGet();
        CICStreamPause::sStep step =
            pause.AtStartOfFrame(Name(), now, risingTime / CICStreamPause::kTimeCodesPerUs, framePeriodUs, false,
                                 debugMask);
        if (step.restartWatchdog) WatchdogStart();
        if (step.stopWatchdog) WatchdogStop();
        if (step.standby && sensor) sensor->Standby(true);
      }
      if (CTimeProfiler* p = CTimeProfiler::instance) p->Profiling("\tRVSYNC", static_cast<unsigned>(risingTime));
      if (sensor) sensor->EventLog(kEvtRVSync, risingTime, frameCounter);
      MainPost(IC_EVENT_RVSYNC);
      if (streaming && FlashState() > eICFlashOff) FlashPost(eICFlashEventRvsync);
      // The infrared cycle's rows that prepare a frame go out at its start,
      // and so do the paired rows of the main queue with a projector.
      if (irQueue.Size() || EmittersProjector()) AEUpdateTrigger(true);
      return 0;
    }
    case kSigNotArmed:
      ++notArmed;
      if (sourceGoTime && sourceGoTime >= risingTime)
        CLogger::Print("%s: SIF not armed (fc %d, total %d,config=%d)\n", Name(), static_cast<int>(frameCounter),
                       static_cast<int>(notArmed), static_cast<int>(configIndex));
      return 0;
    case kSigMipiError:
      CLogger::Print("Got mipiError!\n");
      errorFlags |= 1;
      if (devices[eICDeviceMipi] && (properties.StreamControl() & 0xF)) {
        MipiErrorReport();
        MainPost(IC_EVENT_MIPI_ERROR);
      }
      return 0;
    case kSigSifError:
      if (sifReport && CRPCClient::instance) {
        CLogger::Print("ch %zu: Reporting Error %#x to Driver!\n", static_cast<size_t>(sensorChannel),
                       static_cast<unsigned>(sifStatus));
        CRPCClient::instance->ErrorNotification(0, sifStatus, static_cast<uint32_t>(sensorChannel));
      }
      CLogger::Print("ch %zu: SIF errors: Irq=%#x, fc(%d), config(%d)!\n", static_cast<size_t>(sensorChannel),
                     static_cast<unsigned>(sifStatus), static_cast<int>(frameCounter), static_cast<int>(configIndex));
      if (sifErrors.Count()) KS_signal(signals[kSigMipiError]);
      return 0;
    case kSigFrameDoneTimeout: {
      if (!streaming) {
        CLogger::Print("Received frameDone Timeout when streaming is not started yet!\n");
        return 0;
      }
      CLogger::Error("ERR: ", "CImageCaptureOska.cpp", __LINE__,
                     "%s: Frame done timeout! rvsync signaled %d, proccessed %d. mipi errcnt %d @%llu uS\n", Name(),
                     static_cast<int>(frameCounter), static_cast<int>(processedFrames),
                     devices[eICDeviceMipi] ? static_cast<int>(devices[eICDeviceMipi]->ErrorCountGet()) : 0,
                     static_cast<unsigned long long>(IspTimeCodeGet() / CICStreamPause::kTimeCodesPerUs));
      MipiErrorReport();
      if (sensor) {
        CLogger::Log("Sensor frm cnt: %d\n", static_cast<int>(sensor->GetFrameCount()));
        sensor->SpecialFn(kSensorStatusDump, 0, 0, 0);
      }
      if (fsmMain) CFSM::Log(fsmMain, CLogger::Print);
      // A simulated sensor keeps its own time: its late frames are not an
      // error of the link.
      // The controller tells the host that the channel's frames stopped
      // (but for the time-out that ends a stop).
      if (!MainStopping()) {
        uint32_t const words[2] = {kNotifyFrameDoneTimeout, static_cast<uint32_t>(channel)};
        NotificationPost(words, 2);
      }
      // While stopping, the time-out ends the stop whatever the sensor.
      if (MainStopping() ||
          (sensor && !sensor->FakeCoreGet() && properties.StreamControl() != 0))
        MainPost(IC_EVENT_FRAME_DONE_TIMEOUT);
      return 0;
    }
    case kSigAxiError:
      AxiErrorsPrint();
      return 0;
    case kSigReadyToArm:
      MainPost(IC_EVENT_ACK_READY);
      return 0;
    case kSigCapturePrepared:
      if (MainState() == IC_STATE_STOP_PENDING) MainPost(IC_EVENT_STOP);
      return 0;
    case kSigSensorBootDone:
      bootState = 2;
      CLogger::Print("%s SensorBootDone. ictask %d @ %llu\n", Name(), static_cast<int>(TaskId()),
                     static_cast<unsigned long long>(IspTimeCodeGet() / CICStreamPause::kTimeCodesPerUs));
      AcknowledgeBootWaiter();
      return 0;
    case kSigFlashTimer:
      FlashPost(eICFlashEventTimer);
      return 0;
    case kSigSecondArm:
    case kSigMipiEvent:
    case kSigEventA:
    case kSigOisMachine:
    case kSigOisDevice:
    case kSigApsMachine:
    case kSigApsDevice:
    case kSigProjectorTimer:
      return EmittersSignal(static_cast<long>(which));
    case kSigFocusMachine:
      // The focus step timer expired: the focus machine's next step.
      if (focus) focus->TimerEvent();
      return 0;
    case kSigOisLoopRate:
    case kSigSideband:
    case kSigEventB:
    case kSigEventC:
    case kSigEventD:
    case kSigTofTimer:
    case kSigMetaBufferReady:
    case kSigReset:
    case kSigCommand:
      // The machines and devices these signals serve (stabilisation,
      // aperture, projector, time of flight) are not
      // attached to this filter.
      return 0;
    default:
      return static_cast<unsigned long>(-1);
  }
}

// The bus errors the interrupt kept, each printed once.
void CImageCaptureOska::AxiErrorsPrint() {
  static char const* const kText[7] = {
      "%s: AXIError: R FE (0x%x) # %d ",  "%s: AXIError: R BE (0x%x) # %d ", "%s: AXIError: W FE (0x%x) # %d ",
      "%s: AXIError: W FE2 (0x%x) # %d ", "%s: AXIError: W BE (0x%x) # %d ", "%s: axiError: (0x%x) # %d ",
      "%s: axiError2: (0x%x) # %d "};
  for (unsigned i = 0; i < 7; ++i) {
    if (!axiWords[i]) continue;
    CLogger::Print(kText[i], Name(), static_cast<unsigned>(axiWords[i]), static_cast<int>(frameCounter));
    axiWords[i] = 0;
  }
}

void CImageCaptureOska::WatchdogStart() {
  watchdogMs = CICWatchdogPeriodMs(timeoutFrames, frameRate);
  if (!timeoutTimer) return;
  KS_stop_timer(timeoutTimer);
  // A frame rate of 0 gives no period: the watchdog is not armed.
  if (watchdogMs) KS_start_timer(timeoutTimer, static_cast<TICKS>(watchdogMs), 0, signals[kSigFrameDoneTimeout]);
}

void CImageCaptureOska::WatchdogStop() {
  if (timeoutTimer) KS_stop_timer(timeoutTimer);
}

// --- What the filter knows for a frame's metadata -------------------------------

sCImageSensorConfig const* CImageCaptureOska::Config() const {
  return sensor ? sensor->ConfigGet(configIndex) : nullptr;
}

sICMetaSource CImageCaptureOska::MetaSource() const {
  sICMetaSource s;
  s.channel = static_cast<uint32_t>(sensorChannel);
  s.sensor = sensor != nullptr;
  if (sCImageSensorConfig const* c = Config()) {
    s.config = true;
    s.configWord = c->sensorId;
    s.mainClock = c->pixelClock;
    s.minFrameLength = c->frameLength;
    s.lineCounts = c->lineLength;
    s.pixelRate = c->pixelClock;
    s.minFrameRate = c->minFrameRate;
    s.maxFrameRate = c->maxFrameRate;
    s.modeFlags[0] = c->binH;
    s.modeFlags[1] = c->binV;
    s.hdrRatio = sensor->HdrRatioGet();
    s.binningMode = sensor->ConfigBinningModeGet(configIndex);
    s.hdr = sensor->IsHDRConfiguration(configIndex);
    s.nonQuad = sensor->IsNonQudraConfiguration(configIndex);
    sensor->ReadOutOffsetGet(&s.readout[0], &s.readout[1], configIndex);
    s.outputSize[0] = c->width;
    s.outputSize[1] = c->height;
    // Once a window change moved the sensor's read-out, its window.
    if (readOutWindowSet) {
      s.readout[0] = static_cast<uint16_t>(readOutWindow.x);
      s.readout[1] = static_cast<uint16_t>(readOutWindow.y);
      s.outputSize[0] = static_cast<uint16_t>(readOutWindow.width);
      s.outputSize[1] = static_cast<uint16_t>(readOutWindow.height);
    }
    s.rawSize[0] = rawWidth;
    s.rawSize[1] = rawHeight;
  }
  s.initialExposure = initialExposure.given;
  s.strobeType = initialExposure.strobeType;
  s.exposureUs = initialExposure.exposureUs;
  s.frameRateOverride = frameRateOverride;
  // The focus actuator's current position (the position last given to
  // it), when one is attached.
  s.actuator = FocusActuatorPosition(&s.focusPosition);
  s.outputDescriptor = output.Pack();
  s.feFormat = output.format;
  if (CBuffer* p = params.Held(); p && p->Size(0) >= 3 * sizeof(uint32_t)) {
    uint32_t words[3];
    std::memcpy(words, p->Data(0), sizeof words);
    s.params = true;
    s.paramWords[0] = words[1];
    s.paramWords[1] = words[2];
  }
  return s;
}

void CImageCaptureOska::MetaBufferGet() {
  meta.MetaBufferGet(Name(), Pool(kPoolMeta), MetaSource(), rawBuffer != nullptr, output.mode);
}

// --- New frame and the capture modes ----------------------------------------------

void CImageCaptureOska::NewFrameProcessing(uint32_t mode) {
  Trace(kTraceEnterNFP);
  newFrame = true;
  ++processedFrames;
  // A frame is of a bracketed capture only when its decision says so.
  if (sICFrameMeta* m = meta.FrameMeta()) {
    m->ae.bracketingMode = 0, m->ae.bracketingCaptureLast = 0, m->ae.bracketingHold = 0;
    m->bracketIndex = 0, m->strobeFire = 0;
  }
  AEUpdateTrigger(false);
  // With the update queue empty: the main flash's exposure is out, and a
  // high frame rate armed (or reached) may be entered (or left).
  if (aeQueue.Size() == 0) {
    if (FlashState() == eICFlashMainWait || FlashState() == eICFlashMainWaitExposure)
      FlashPost(eICFlashEventExposureApplied);
    if (ContextsState() == eICCtxHighFpsArmed) ContextsPost(eICCtxEventHighFps);
    if (ContextsState() == eICCtxHighFps) ContextsPost(eICCtxEventDone);
  }
  if (sICFrameMeta* m = meta.FrameMeta()) {
    m->frameNumber = frameAtSof;
    m->countdownPositive = 0;
    m->visionRequest = faceDetection ? 1 : 0;
    m->visionResized = 0;  // until the vision resizer takes the frame
    m->visionResizedNext = 0;
    sCImageSensorConfig const* c = Config();
    ICFrameMetaAEFill(m, c ? c->width : 0, c ? c->height : 0);
    ICFrameMetaAWBFill(m);
    FlashFrameFill(m);
    FocusFrameUpdate();
    // The statistics filter's AF inputs the capture owns: its sensor mode,
    // the host's gain cap as the floor of the AF gain's cap, its sensor's
    // tuning.
    sMetaDataAFSource af;
    af.sensorMode = static_cast<uint16_t>(configIndex);
    properties.Access(0x053A, &af.gainCapFloor, false);
    af.tuningId = tuning ? tuning->IDGet() : 0;
    MetaDataAFStatsFill(MetaDataOf(meta.Next()), af);
  }
  SecondaryReadoutDecide();
  BinningStep();
  uint32_t event;
  forceStandby = false;
  if (meta.Next()) {
    MiscBufferRequest();
    UpdateZoomParam();
    event = CICArmEvent(mode, true, properties.StreamControl(), forceStandby);
  } else {
    event = CICArmEvent(mode, false, properties.StreamControl());
  }
  MainPost(static_cast<int>(event));
  Trace(kTraceExitNFP);
}

void CImageCaptureOska::MiscBufferRequest() {
  ICBufferDrop(hostMeta);
  ICBufferDrop(unfilledHost);
  if (CBufferPool* pool = Pool(kPoolHostMeta)) {
    if (CBuffer* b = pool->Get(0)) {
      b->PayloadSet(b->Size(0));
      // A host buffer shorter than the layout is not filled: it goes with
      // the frame as it came.
      if (sections.HeaderPrepare(static_cast<uint8_t*>(b->Data(0)), b->Size(0), sensor != nullptr) == 0) {
        sections.MarkersReset(static_cast<uint8_t*>(b->Data(0)), b->Size(0));
        hostMeta = b;
      } else {
        unfilledHost = b;
      }
    }
  }
  for (unsigned k = 0; k < 2; ++k) {
    ICBufferDrop(rawSide[k]);
    if (CBufferPool* pool = Pool(k ? kPoolRawSideB : kPoolRawSideA))
      if ((rawSide[k] = pool->Get(0))) rawSide[k]->PayloadSet(rawSide[k]->Size(0));
  }
}

void CImageCaptureOska::UpdateZoomParam() {
  windows.PendingApply();
  // A window change: the main rectangle changed, or no frame of the
  // stream has started yet (its first frame is set up here).
  if (windows.MainChanged() || frameAtSof == 0) WindowChangeApply();
  UpdateProcWindow();
}

void CImageCaptureOska::BinningStep() {
  sCImageSensorConfig const* c = Config();
  auto* dma = static_cast<CDMADrv*>(Device(eICDeviceOutputDMA));
  auto* sif = static_cast<CSensorInterface*>(Device(eICDeviceSensorInterface));
  uint16_t const w = c ? c->width : 0, h = c ? c->height : 0;
  binChange = 0;
  if (binningRequest == 2 || binningRequest == 3) {
    if (binningState == 2) {
      if (dma) dma->RegionSet(0, 0, w, h);
      if (sif) sif->BinConfig(false, w, h);
      binningShift = 0;
    }
    binChange = 1;
  } else if (binningState == 2) {
    if (dma) dma->RegionSet(0, 0, rawWidth, rawHeight);
    if (sif) sif->BinConfig(true, w, h);
    binningShift = 1;
  }
  if (sICFrameMeta* m = meta.FrameMeta()) m->binChange = binChange;
}

bool CImageCaptureOska::SecondaryReadoutConfigured() const {
  return sensor && sensor->IsSifrOnGet(configIndex) != 0;
}

uint16_t CImageCaptureOska::ImageLinesGet(sCImageSensorConfig const& c) const { return c.height; }

uint16_t CImageCaptureOska::OutputRegionLines(uint32_t lines) const {
  uint32_t const raw = std::min<uint32_t>(RawHeightGet(lines), 0xFFFF);
  return static_cast<uint16_t>(raw >> (IsSifrFrameDisableInDMA() ? 1 : 0));
}

void CImageCaptureOska::SecondaryReadoutDecide() {
  bool on = SecondaryReadoutConfigured() && sifrOption;
  bool const replaying = replay && replay->State() == CICReplay::kActive;
  if (on && sensor->SifrSkipRatioGet() == 0 && !replaying) on = false;
  sifrFlag = on;
  if (sICFrameMeta* m = meta.FrameMeta()) m->secondaryReadout = on ? 1 : 0;
}

void CImageCaptureOska::InitProcWindow(uint16_t width, uint16_t height) {
  windows.MainInit(width, height);
  if (CProcWindowService* service = CProcWindowService::instance) {
    sProcWindowRect const crop{0, 0, ispInputCrop.width, ispInputCrop.height};
    service->ISPInputCropSet(sensorChannel, &crop);
  }
}

bool CImageCaptureOska::SifBinParamGet(uint32_t* widthShift, uint32_t* heightShift) {
  uint32_t a = 0, b = 0;
  bool found = true;
  if (streamingMode == 7) {
    sifBinningMode = 3;
  } else {
    CTuningParamService const* service = CTuningParamService::instance;
    CSensorTuningParam const* t = service ? service->TuningParam(sensorChannel) : nullptr;
    uint32_t const* words = t ? t->IspConfigurationParamGet(static_cast<uint16_t>(configIndex)) : nullptr;
    found = words != nullptr;
    if (words) a = words[0], b = words[1], sifBinningMode = words[2];
  }
  if (widthShift) *widthShift = a;
  if (heightShift) *heightShift = b;
  return found;
}

void CImageCaptureOska::WindowChangeApply() {
  bool const changed = windows.MainChanged();
  windows.MainChangeDone();
  sCImageSensorConfig const* c = Config();
  if (!sensor || !c) return;
  zoomCrop = windows.Main();
  // A crop that does not fit the sensor's 16-bit window registers is not
  // taken.
  if (!zoomCrop.width || !zoomCrop.height || zoomCrop.x + zoomCrop.width > 0xFFFF ||
      zoomCrop.y + zoomCrop.height > 0xFFFF) {
    CLogger::Print("ERR: %s: zoom crop (%u, %u, %u, %u) refused\n", Name(), zoomCrop.x, zoomCrop.y, zoomCrop.width,
                   zoomCrop.height);
    zoomCrop = sBTRect{0, 0, rawWidth, rawHeight};
    if (!zoomCrop.width || !zoomCrop.height) return;
  }
  uint16_t const w = static_cast<uint16_t>(zoomCrop.width), h = static_cast<uint16_t>(zoomCrop.height);
  // The sensor's read-out window over the crop: past the read-out offsets,
  // less the sensor's own digital crop; an origin the digital crop would
  // take below 0 is held at 0.
  uint16_t offsetX = 0, offsetY = 0, digitalX = 0, digitalY = 0;
  sensor->ReadOutOffsetGet(&offsetX, &offsetY, configIndex);
  sensor->SensorDigitalCropGet(&digitalX, &digitalY);
  if (!sensor->IsReadOutWindowSupported() && frameAtSof != 0 && changed) forceStandby = true;
  auto origin = [](uint32_t crop, uint32_t offset, uint32_t digital) {
    uint32_t const at = crop + offset;
    return static_cast<uint16_t>(std::min<uint32_t>(at > digital ? at - digital : 0, 0xFFFF));
  };
  auto end = [](uint32_t crop, uint32_t offset, uint32_t size) {
    return static_cast<uint16_t>(std::min<uint32_t>(crop + offset + size - 1, 0xFFFF));
  };
  uint16_t const x0 = origin(zoomCrop.x, offsetX, digitalX), y0 = origin(zoomCrop.y, offsetY, digitalY);
  sensor->ReadOutSizeSet(true, x0, end(zoomCrop.x, offsetX, w), y0, end(zoomCrop.y, offsetY, h), false);
  readOutWindow = sBTRect{x0, y0, w, h};
  readOutWindowSet = true;
  sICFrameMeta* const m = meta.FrameMeta();
  if (m) m->readoutX = x0, m->readoutY = y0;
  uint32_t const rawLines = std::min<uint32_t>(RawHeightGet(h), 0xFFFF);
  // The output DMA: with a secondary readout the crop's size in both
  // register banks (back to bank 0 after), else the crop's width and the
  // raw height.
  if (auto* dma = static_cast<CDMADrv*>(Device(eICDeviceOutputDMA))) {
    uint32_t const format = CICDMAPixelFormat(output.format);
    auto program = [&](uint16_t regionLines, uint16_t lines) {
      dma->RegionSet(0, 0, w, regionLines);
      if (format != 0xFFFFFFFFu)
        dma->Config(w, lines, static_cast<eDMAPixelFormat>(format), static_cast<eFEPixelPackType>(output.packing),
                    static_cast<eDMACompandExpandType>(output.compand));
    };
    if (sifrFlag) {
      for (eRegisterBankSelection bank : {kRegisterBank0, kRegisterBank1}) {
        dma->RegisterBankSelect(bank);
        program(h, h);
      }
      dma->RegisterBankSelect(kRegisterBank0);
    } else {
      program(OutputRegionLines(h), static_cast<uint16_t>(rawLines));
    }
  }
  auto* sif = static_cast<CSensorInterface*>(Device(eICDeviceSensorInterface));
  if (sif) {
    sif->Config(w, static_cast<uint16_t>(rawLines), static_cast<eFEPixelFormat>(c->rawFormat));
    sif->ConfigFEPSrcSize(w, sifrFlag ? h : static_cast<uint16_t>(rawLines));
  }
  // The ISP input crop: the sensor's image region clipped into the crop.
  sBTRect region;
  sensor->ImageDataRegionGet(configIndex, &region);
  int64_t const dx = int64_t{region.x} - zoomCrop.x, dy = int64_t{region.y} - zoomCrop.y;
  ispInputCrop.x = dx > 0 ? static_cast<uint32_t>(dx) : 0;
  ispInputCrop.width = dx > 0 ? region.width : w;
  ispInputCrop.y = dy > 0 ? static_cast<uint32_t>(dy) : 0;
  ispInputCrop.height = dy > 0 ? region.height : h;
  rawWidth = static_cast<uint16_t>(std::min<uint32_t>(ispInputCrop.width, 0xFFFF));
  rawHeight = static_cast<uint16_t>(rawLines);
  if (sif) {
    uint32_t const cropLines = std::min<uint32_t>(ispInputCrop.height, 0xFFFF) >> (sifrFlag ? 1 : 0);
    sif->Crop(0, 0, rawWidth, static_cast<uint16_t>(cropLines));
    // The interface's binning, by the tuning's shifts, over the crop's
    // height with a secondary readout, else the raw height.
    uint32_t const binLines = sifrFlag ? h : rawLines;
    uint32_t a = 0, b = 0;
    if (SifBinParamGet(&a, &b) && (a < 16 && b < 16))
      sif->BinConfig(a || b, static_cast<uint16_t>(w >> a), static_cast<uint16_t>(binLines >> b));
    else
      sif->BinConfig(false, w, static_cast<uint16_t>(binLines));
  }
}

void CImageCaptureOska::UpdateProcWindow() {
  CProcWindowService* service = CProcWindowService::instance;
  sICFrameMeta const* m = meta.FrameMeta();
  if (!service || !m) return;
  sProcWindowRect crops[CProcWindowService::kCrops];
  sProcWindowSize sizes[CProcWindowService::kSizes];
  uint32_t cropMask = 0, sizeMask = 0;
  windows.ProcWindowSets(crops, sizes, &cropMask, &sizeMask);
  sizes[0] = {m->ae.engine.outputWidth, m->ae.engine.outputHeight};
  if (sizes[0].width && sizes[0].height) sizeMask |= 1;
  // Vision pipe and phase-detection configurations 1; no alternate window
  // and no horizontal binning in this capture.
  service->ProcWindowSet(channel, m->frameNumber, crops, sizes, true, cropMask, sizeMask, 1, 1, false, false, true,
                         true);
}

int CImageCaptureOska::RawBufferRequest(bool allowFallback) {
  sICRawRequest r;
  r.width = rawWidth;
  r.height = rawHeight;
  r.format = output.format;
  r.packing = output.packing;
  r.compressed = output.compressed;
  ICBufferDrop(rawBuffer);
  // The output DMA and the front end's destination (14 on channel 0, 15
  // on the others) are the concrete generation's, programmed with the
  // buffer's first plane and stride when it arms the interface.
  return CICRawBufferRequest(Name(), Pool(kPoolRaw), Pool(kPoolRawFallback), allowFallback, r, &rawBuffer,
                             &rawStride);
}

void CImageCaptureOska::DMAModeGo() {
  int const failed = RawBufferRequest(true);
  if (sICFrameMeta* m = meta.FrameMeta()) m->outputDescriptor = output.Pack();
  // With the sensor data path on, statistics and focus processing get the
  // frame as it is armed.
  if (sensorDataPath & 0x8000) {
    CaptureDataSend2Stat(meta.Next(), nullptr);
    CaptureDataSend2AFEProc(meta.Next());
  }
  if (VisionResizeEnabled()) VisionResizeSetup();
  SensorInterfaceGo(channel);
  MetaBufferGet();
  if (failed) MainPost(IC_EVENT_NO_RAW_BUFFER);
}

void CImageCaptureOska::SifDMAModeGo() {
  int const failed = RawBufferRequest(true);
  CaptureDataSend2AFEProc(meta.Next());
  SensorInterfaceGo(channel);
  if (failed) MainPost(IC_EVENT_NO_RAW_BUFFER);
}

void CImageCaptureOska::DMAOTFModeGo() {
  int const failed = RawBufferRequest(false);
  CaptureDataSend2Stat(meta.Next(), nullptr);
  CaptureDataSend2AFEProc(meta.Next());
  if (VisionResizeEnabled()) VisionResizeSetup();
  CaptureDataSend(meta.Next());
  if (failed) MainPost(IC_EVENT_NO_RAW_BUFFER);
}

void CImageCaptureOska::OTFModeGo() {
  CaptureDataSend2Stat(meta.Next(), nullptr);
  CaptureDataSend2AFEProc(meta.Next());
  CaptureDataSend(meta.Next());
}

void CImageCaptureOska::StandbyModeGo() {
  ICBufferDrop(hostMeta);
  ICBufferDrop(unfilledHost);
  ICBufferDrop(rawSide[0]);
  ICBufferDrop(rawSide[1]);
  SensorInterfaceUnArm();
  MetaBufferGet();
}

void CImageCaptureOska::SkipOneFrameGo() {
  SensorInterfaceUnArm();
  MetaBufferGet();
}

// --- Start of frame -----------------------------------------------------------------

void CImageCaptureOska::ProcessAtSOF() {
  if (sensor) temperature = sensor->SensorTemperatureReadGet();
  // The frame now exposing gets its start, the sensor's id (by which the
  // range gain and the curves below look the sensor's tuning up), its
  // black level, range gain and range curves (a raw frame's own record,
  // not the next frame's being filled meanwhile); its host metadata reads
  // the same record.
  uint32_t const id = sensor ? sensor->IDGet() : 0;
  sICFrameMeta* const m = meta.Exposing();
  if (m) {
    m->startOfFrame = risingTime;
    m->sensorId = id;
    m->curveGain[0] = m->curveGain[1] = 256;
  }
  // The record being filled names the sensor too.
  if (sICFrameMeta* const filled = meta.FrameMeta()) filled->sensorId = id;
  ComputeBLC();
  framePeriodTicks =
      frameRate ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t{IspTimestampFrequency()} * 256 / frameRate,
                                                           0xFFFFFFFF))
                : 0;
  if (m && m->hdr && sensor) RangeCurvesUpdate(m);
  // A flash or bracketed frame of a raw capture needs its raw buffer: a
  // frame that has none is lost to the capture.
  if (m && streamingMode == 1 && !rawBuffer &&
      (m->ae.mainFlash || m->ae.bracketingMode || m->ae.bracketingHold || m->strobeFire ||
       m->ae.strobeState == kMainFlashStrobeState) &&
      MainState() != IC_STATE_STREAM_STOPPED && MainState() != IC_STATE_SENSOR_STOPPING &&
      (properties.skipInterval == 1 || properties.secondSkipInterval == 1))
    CLogger::Print("%s: Raw buffer unavailable!\n", Name());
  UpdateHostMetaData(hostMeta);
  EmittersAtStartOfFrame();
}

void CImageCaptureOska::RangeCurvesUpdate(sICFrameMeta* m) {
  uint32_t ratio = 0;
  switch (streamingMode) {
    case 0: case 1: case 2: case 4: case 5: case 6:
      ratio = sensor->HdrRatioGet();
      break;
    case 7:
      ratio = m->hdrRatio;
      break;
    default:
      // The other modes keep the curves they have.
      sensor->HDRConfigUpdate(configIndex);
      return;
  }
  sSensorHDRInfo info = {};
  (void)sensor->HDRConfigGet(configIndex, ratio, &info);
  sensor->HDRConfigUpdate(configIndex);
  sCImageSensorConfig const* c = Config();
  uint32_t const bits = c ? RawPixelCountGet(c->rawFormat) : 0;
  int32_t const t = blcTuningFlag ? TuningBlackOffset(m) : 0;
  // A mode without a pixel size has no curves to build.
  if (HDRSlinCurveUpdate(bits, info.pedestal, info.maxPixel0, info.maxPixel1, blackOverride,
                         static_cast<uint32_t>(frameBlack), t, &rangeCurves) != 0) {
    CLogger::Print("ERR: %s: an HDR mode of %u bits per pixel has no range-expansion curves\n", Name(), bits);
    return;
  }
  m->curveBlack16[0] = rangeCurves.black16[0];
  m->curveUnitGain[0] = rangeCurves.unitGain[0];
  m->curveUnitGain[1] = rangeCurves.unitGain[1];
  m->curveGain[0] = rangeCurves.curveGain[0];
  m->curveGain[1] = rangeCurves.curveGain[1];
  m->expandedSecondWhite = rangeCurves.expandedSecondWhite;
  m->firstWhite = rangeCurves.firstWhite;
}

int32_t CImageCaptureOska::TuningBlackOffset(sICFrameMeta const* m) const {
  CTuningParamService const* service = CTuningParamService::instance;
  CSensorTuningParam const* t = service && m ? service->TuningParamsByID(m->sensorId) : nullptr;
  return t ? t->BLCOffsetAdjustmentGet(m->analogGain, nullptr) : 0;
}

void CImageCaptureOska::ComputeBLC() {
  // Replayed frames (modes 5 and 6) keep what they were captured with.
  if (streamingMode == 5 || streamingMode == 6) return;
  CICBlackLevel::sFrame f;
  f.sensorFlag = blcSensorFlag;
  f.tuningFlag = blcTuningFlag;
  f.rawBuffer = rawBuffer != nullptr;
  // The sensor mode's bits per pixel (the output's format is the DMA's).
  sCImageSensorConfig const* c = Config();
  f.bits = c ? RawPixelCountGet(c->rawFormat) : 0;
  sICFrameMeta* const m = meta.Exposing();
  if (m) f.analogGain = m->analogGain;
  bool const read = (f.sensorFlag || f.tuningFlag) && f.rawBuffer && sensor;
  if (read) {
    uint8_t a = 0, b = 0;
    blackLevel.ReadArguments(f.sensorFlag, f.tuningFlag, &a, &b);
    sensor->ReadBlackLevel(f.first.v, f.second.v, a != 0, b != 0, f.sensorFlag);
  }
  CICBlackLevel::sResult const r = blackLevel.Compute(f);
  frameBlack = r.black;
  // The four sets and the range gain go into the record of the frame in
  // flight (its raw frame's while one is captured).
  if (m) std::memcpy(m->blackLevels, r.levels, sizeof m->blackLevels);
  // The readings go to the range section of the frame's host metadata.
  if (r.written && hostMeta)
    if (uint8_t* s7 = sections.Section(static_cast<uint8_t*>(hostMeta->Data(0)), hostMeta->Size(0), 7)) {
      for (unsigned k = 0; k < CICBlackLevel::kValues; ++k) {
        Put<uint32_t>(s7 + 176 + 4 * k, static_cast<uint32_t>(f.first.v[k]));
        Put<uint32_t>(s7 + 196 + 4 * k, static_cast<uint32_t>(f.second.v[k]));
        Put<uint32_t>(s7 + 328 + 4 * k, 0);
      }
    }
  rangeGain = CICRangeGain(frameBlack, TuningBlackOffset(m), blcOffset);
  if (m) m->rangeGain = rangeGain;
}

uint8_t CImageCaptureOska::StrobeNTCStatusForFrame(sICFrameMeta const* m) const {
  auto* strobe = static_cast<CStrobeDriver*>(devices[eICDeviceStrobe]);
  if (!strobe || !immediate || !immediate->ntcPolling) return 0;
  // Read on a flash frame, and once a second: on the frames whose number
  // is a multiple of the whole frame rate (a rate under 1 fps: flash frames
  // only).
  uint32_t const whole = (m ? m->frameRate : frameRate) >> 8;
  bool const due = (m && m->ae.mainFlash) || (whole && frameAtSof % whole == 0);
  return due ? static_cast<uint8_t>(strobe->StrobeNTCStatusGet()) : 0;
}

void CImageCaptureOska::UpdateHostMetaData(CBuffer* host) {
  if (!host) return;
  auto* base = static_cast<uint8_t*>(host->Data(0));
  uint64_t const size = host->Size(0);
  if (!base || size < CICHostMetaSections::kHeaderSize) return;
  uint16_t rangeFactor = 256;  // 8.8; the mode's, below, with a sensor configuration
  Put<uint16_t>(base, CICHostMetaSections::kVersion);
  Put<uint16_t>(base + 2, static_cast<uint16_t>(ChipIDGet()));
  uint64_t const stamp = risingTime;
  Put<uint32_t>(base + 4, static_cast<uint32_t>(stamp));
  Put<uint32_t>(base + 8, static_cast<uint32_t>(stamp >> 32));
  Put<uint32_t>(base + 12, frameAtSof);
  // The type tags of the sections that carry one.
  static constexpr struct {
    unsigned long section;
    uint16_t tag;
  } kTags[] = {{21, 1}, {49, 4}, {50, 7}, {51, 6}};
  for (auto const& t : kTags)
    if (uint8_t* s = sections.Section(base, size, t.section)) Put<uint16_t>(s, t.tag);
  if (uint8_t* s = sections.Section(base, size, 30)) Put<uint32_t>(s, 0x1007);
  // Capture modes 5 and 6 replay recorded frames.
  bool const replayed = streamingMode == 5 || streamingMode == 6;
  if (uint8_t* s0 = sections.Section(base, size, 0)) {
    sCImageSensorConfig const* c = Config();
    sICFrameMeta const* m = meta.Exposing();
    Put<uint32_t>(s0, sensor ? sensor->IDGet() : 0);
    CDeviceDriver const* focus = devices[eICDeviceFocus];
    Put<uint32_t>(s0 + 4, focus ? focus->IDGet() : 0);
    FlashHostMeta(s0);  // the strobe's identity and the frame's flash byte
    Put<uint32_t>(s0 + 12, 0);
    Put<uint8_t>(s0 + 43, 0);  // no capture request resets the windows here
    FirmwareHostMeta(s0);
    Put<uint8_t>(s0 + 46, static_cast<uint8_t>(configIndex));
    Put<uint32_t>(s0 + 48, m ? m->frameRate : frameRate);
    Put<uint16_t>(s0 + 68, static_cast<uint16_t>(streamingMode & 0xFF));
    Put<uint16_t>(s0 + 70, static_cast<uint16_t>(streamingMode & 0xF));
    Put<uint16_t>(s0 + 336, static_cast<uint16_t>(temperature));
    Put<uint8_t>(s0 + 338, static_cast<uint8_t>(properties.skipInterval));
    Put<uint32_t>(s0 + 392, IspTimestampFrequency());
    Put<uint32_t>(s0 + 396, 0);
    Put<uint16_t>(s0 + 400, 5);
    Put<uint16_t>(s0 + 458, static_cast<uint16_t>(channel));
    Put<uint32_t>(s0 + 648, replayed ? 1 : 0);
    Put<uint8_t>(s0 + 660, static_cast<uint8_t>(streamingMode & 1));
    Put<uint8_t>(s0 + 757, static_cast<uint8_t>(streamingMode & 0xF));
    Put<uint8_t>(s0 + 460, StrobeNTCStatusForFrame(m));
    // A module without a focus actuator has a fixed focal length (16.16)
    // and says whether it knows it; with an actuator the flag stays 0.
    bool pinHoleValid = false;
    if (!focus && sensor) {
      float const length = sensor->GetFixedPinHoleFocalLength(pinHoleValid);
      double const fixed = static_cast<double>(length) * 65536.0;
      Put<uint32_t>(s0 + 608, fixed > 0.0 ? static_cast<uint32_t>(std::min(fixed, 4294967295.0)) : 0u);
    }
    Put<uint8_t>(s0 + 756, pinHoleValid ? 1 : 0);
    if (c && sensor) {
      uint32_t const bits = RawPixelCountGet(c->rawFormat);
      bool const hdr = sensor->IsHDRConfiguration(configIndex);
      // The sensor's output, halved while the interface bins.
      Put<uint16_t>(s0 + 24, static_cast<uint16_t>(c->width >> binningShift));
      Put<uint16_t>(s0 + 26, static_cast<uint16_t>(c->height >> binningShift));
      Put<uint16_t>(s0 + 28, c->binH);
      Put<uint16_t>(s0 + 30, c->binV);
      Put<uint8_t>(s0 + 45, static_cast<uint8_t>(bits));
      if (m) {
        Put<uint32_t>(s0 + 340, m->sensorConfigMode);
        // The mode table's row of that mode, row 0's word where it has none.
        unsigned long const row = m->sensorConfigMode < CICMetaBuffers::kModeRows ? m->sensorConfigMode : 0;
        for (unsigned long k = 0; k < CICMetaBuffers::kModeWords; ++k) {
          uint32_t const w = meta.modeTable[row][k] ? meta.modeTable[row][k] : meta.modeTable[0][k];
          Put<uint32_t>(s0 + 344 + 4 * k, w);
        }
      }
      // The black level in sensor bits: the frame's 16-bit black shifted back.
      if (m && bits && bits <= 16) Put<uint32_t>(s0 + 376, (m->curveBlack16[0] & 0xFFFF) >> (16 - bits));
      Put<uint16_t>(s0 + 386, hdr ? hdrRatio : 256);
      // The range factor: what the pedestal leaves of the mode's range.
      if (bits && bits <= 16 && c->pedestal < (1u << bits)) {
        rangeFactor = static_cast<uint16_t>((uint64_t{1} << bits) * 256 / ((uint64_t{1} << bits) - c->pedestal));
        Put<uint16_t>(s0 + 388, rangeFactor);
      }
      Put<uint16_t>(s0 + 390, sensor->SIFRRatioGet());
      // The first white level the frame's range curves were built from.
      if (m) Put<uint16_t>(s0 + 402, static_cast<uint16_t>(m->firstWhite));
      // The raw window: the sensor's output, from its origin.
      uint16_t const window[6] = {0, 0, c->width, c->height, c->width, c->height};
      for (unsigned k = 0; k < 6; ++k) Put<uint16_t>(s0 + 404 + 2 * k, window[k]);
      Put<uint8_t>(s0 + 461, hdr ? 1 : 0);
      uint16_t const crop[4] = {0, 0, rawWidth, rawHeight};
      for (unsigned k = 0; k < 4; ++k) {
        Put<uint16_t>(s0 + 492 + 2 * k, crop[k]);
        Put<uint16_t>(s0 + 508 + 2 * k, crop[k]);
        Put<uint16_t>(s0 + 652 + 2 * k, crop[k]);
        Put<uint16_t>(s0 + 676 + 2 * k, crop[k]);
      }
    }
  }
  if (sICFrameMeta const* m = meta.FrameMeta()) {
    if (uint8_t* s2 = sections.Section(base, size, 2)) {
      Put<uint32_t>(s2, m->exposureUs);
      Put<uint16_t>(s2 + 4, m->analogGain);
      // The pipeline's digital gain as the host reads it: scaled by the
      // range factor (reprocessing divides it out again).
      uint32_t const digital = std::min<uint32_t>(uint32_t{m->digitalGain} * rangeFactor >> 8, 0xFFFF);
      Put<uint16_t>(s2 + 6, static_cast<uint16_t>(digital));
      Put<uint16_t>(s2 + 8, m->sensorDigitalGain);
      // A bracketed capture's frame: active, its index, whether it is the last; whether the strobe fires in it.
      Put<uint8_t>(s2 + 12, m->ae.bracketingHold ? 1 : 0);
      Put<uint8_t>(s2 + 13, m->bracketIndex);
      Put<uint8_t>(s2 + 14, m->ae.bracketingCaptureLast);
      Put<uint8_t>(s2 + 15, m->strobeFire);
      Put<uint8_t>(s2 + 5226, m->ae.mainFlash ? 1 : 0);
      Put<uint32_t>(s2 + 5252, digital);
      // A replayed frame repeats its exposure and gains at 1736; a camera's
      // own frames have zeros there.
      Put<uint32_t>(s2 + 1736, replayed ? m->exposureUs : 0);
      Put<uint16_t>(s2 + 1740, replayed ? m->analogGain : 0);
      Put<uint16_t>(s2 + 1742, replayed ? static_cast<uint16_t>(digital) : 0);
      Put<uint16_t>(s2 + 1744, replayed ? m->sensorDigitalGain : 0);
      CICStrobeHostMeta(s2, *m);
    }
  }
  // Section 1's fields the capture owns: no value yet (the floats -1).
  if (uint8_t* s1 = sections.Section(base, size, 1)) {
    Put<uint16_t>(s1 + 4116, 0);
    Put<float>(s1 + 4268, -1.0f);
    Put<float>(s1 + 4272, -1.0f);
  }
  FocusHostMetaData(base, size);
  // No power-supply reading here: the power section says so.
  if (uint8_t* s33 = sections.Section(base, size, 33)) Put<uint16_t>(s33 + 2, 0);
  if (uint8_t* s34 = sections.Section(base, size, 34)) std::memset(s34, 0, sections.Row(34)->size);
  // No second exposure in this capture: flag and enable clear, the second
  // curve's ratio word at its default.
  if (uint8_t* s54 = sections.Section(base, size, 54)) {
    Put<uint16_t>(s54, 0);
    Put<uint16_t>(s54 + 2, 0);
    Put<uint16_t>(s54 + 22, 0x1000);
  }
  // No split-photodiode read-out: the section's word and the mode off.
  if (uint8_t* s59 = sections.Section(base, size, 59)) {
    Put<uint32_t>(s59 + 8, 1);
    Put<uint8_t>(s59 + 38, 0);
  }
  if (uint8_t* s7 = sections.Section(base, size, 7)) {
    Put<uint16_t>(s7 + 216, rangeGain);
    Put<uint16_t>(s7 + 218, 0x840);
    // Whether the black is the averaged one (replayed frames keep theirs).
    if (streamingMode != 5 && streamingMode != 6) Put<uint8_t>(s7 + 162, blcTuningFlag ? 1 : 0);
  }
}

// --- Frame done -----------------------------------------------------------------------

void CImageCaptureOska::OneFrameDone() {
  EmittersAtFrameDone();
  if (rawBuffer && hostMeta) SifCompressedSizeProcess(hostMeta);
  // The frame's strobe pulses (0xFF without a strobe) and error flags go to
  // its host metadata before the frame goes out; then the flags are
  // cleared (bits 7 and 5 stay with the sticky option).
  if (hostMeta)
    if (uint8_t* s0 = sections.Section(static_cast<uint8_t*>(hostMeta->Data(0)), hostMeta->Size(0), 0)) {
      auto* strobe = static_cast<CStrobeDriver*>(devices[eICDeviceStrobe]);
      Put<uint8_t>(s0 + 633, strobe ? static_cast<uint8_t>(strobe->StrobePulseCountGet(false)) : 0xFF);
      Put<uint16_t>(s0 + 634, errorFlags);
    }
  switch (output.mode) {
    case 1:
      SensorInterfaceUnArm();
      // The frame is in its raw buffer: its payload says how much of it.
      if (rawBuffer) rawBuffer->PayloadSet(RawPayloadGet());
      if (rawBuffer && meta.Current()) {
        if (sMetaData* r = MetaDataOf(meta.Current())) {
          sICFrameMeta* m = &r->capture;
          m->valid = 1;
          m->outputDescriptor = output.Pack();
          m->visionResizedNext = VisionResizeEnabled() ? 1 : 0;
        }
        CaptureDataSend(meta.Current());
        meta.CurrentRelease();
        metaSent = false;
      } else if (rawBuffer) {
        // A raw frame without its metadata is not sent: it is counted and
        // its buffer goes back with the others.
        ++droppedFrames;
      } else if (dropCounting == 1) {
        ++droppedFrames;
      }
      break;
    case 4:
      SensorInterfaceUnArm();
      break;
    default:
      break;
  }
  errorFlags = stickyErrors && (errorFlags & 0x80) ? errorFlags & 0xA0 : 0;
  BuffersRelease();
  // A context switch asked for waits for this frame boundary.
  if (CSState() == eICCSRequested) {
    MainPost(IC_EVENT_FRAME_DONE_CS);
    CSPost(eICCSEventBegin);
    return;
  }
  MainPost(IC_EVENT_RESUME);
}

uint32_t CImageCaptureOska::RawPayloadGet() const {
  if (!rawBuffer) return 0;
  uint64_t const lines = uint64_t{rawHeight} >> (IsSifrFrameDisableInDMA() ? 1 : 0);
  uint64_t const bytes = lines * rawStride, size = rawBuffer->Size(0);
  return static_cast<uint32_t>(bytes < size ? bytes : size);
}

void CImageCaptureOska::BuffersRelease() {
  ICBufferDrop(rawBuffer);
  ICBufferDrop(rawSide[0]);
  ICBufferDrop(rawSide[1]);
  ICBufferDrop(hostMeta);
  ICBufferDrop(unfilledHost);
}

bool CImageCaptureOska::PostBuffers(unsigned long pin, unsigned long count, CBuffer* const* buffers, uint32_t header,
                                    void const* extra, unsigned long extraLength) {
  if (!OutputPipe(pin)) return false;
  yombleMsg m{};
  m.header = header;
  m.ref.count = count;
  for (unsigned long i = 0; i < count && i < yombleMsg::kBuffers; ++i) m.ref.buffers[i] = buffers[i];
  if (extra) std::memcpy(m.ref.extra, extra, extraLength < yombleMsg::kRefExtra ? extraLength : yombleMsg::kRefExtra);
  return OutputPost(pin, &m, 0) == 0;
}

void CImageCaptureOska::CaptureDataSend(CBuffer* metadata) {
  // A raw frame whose metadata is missing is dropped, not sent.
  if (!metadata) return;
  sMetaData const* record = MetaDataOf(metadata);
  sICFrameMeta const* m = record ? &record->capture : nullptr;
  // The lens controller writes its sections into the frame's host record
  // while a focus actuator or a stabiliser is attached (a replayed frame
  // has its recorded ones).
  bool const actuator = devices[eICDeviceFocus] || (stabilisation && stabilisation->Device());
  bool const replaying = replay && replay->State() == CICReplay::kActive;
  if (actuator && streaming && !replaying && hostMeta && OutputPipe(kOutLens)) {
    CBuffer* b[7] = {nullptr, metadata, hostMeta, nullptr, nullptr, nullptr, nullptr};
    if (!PostBuffers(kOutLens, 7, b, kMsgHeader) && DbgLevelGet() >= 20)
      CLogger::Print("%s: LensController falls behind\n", Name());
  }
  // The side-band block goes to its consumer.
  if (sideband && OutputPipe(kOutSideband)) {
    CBuffer* b[1] = {sideband};
    PostBuffers(kOutSideband, 1, b, kSidebandHeader);
    ICBufferDrop(sideband);
  }
  // The parameter block: the previous one becomes the secondary one and
  // both go to the parameter consumer.
  if (params.Held() && OutputPipe(kOutParams)) {
    CBuffer* b[2] = {metadata, params.Held()};
    PostBuffers(kOutParams, 2, b, kMsgHeader);
  }
  if (!OutputPipe(kOutFrame)) return;
  CBuffer* const host = hostMeta ? hostMeta : unfilledHost;
  CBuffer* b[10] = {rawBuffer, metadata, host, nullptr, secondaryParams ? secondaryParams : params.Held(),
                    rawBuffer, rawSide[0], rawSide[1], nullptr, nullptr};
  // The frame's extra record names it: the frame history, the algorithm
  // control and the flows carry the number on, to the host's give. It is
  // the number the frame's host metadata header holds (the frame counter
  // at the frame's own start of frame); without host metadata, the
  // record's.
  sFrameExtraInfo extra{};
  extra.frame = m ? m->frameNumber : 0;
  if (uint8_t const* header = hostMeta && hostMeta->Size(0) >= CICHostMetaSections::kHeaderSize
                                  ? static_cast<uint8_t const*>(hostMeta->Data(0))
                                  : nullptr)
    std::memcpy(&extra.frame, header + 12, sizeof extra.frame);
  if (PostBuffers(kOutFrame, 10, b, kMsgHeader, &extra, sizeof extra)) {
    ++framesSent;
  } else {
    ++droppedFrames;
    YOMBLE_WRN(dbgLevel, "%s: Processing not able to catch up, dropping frame #%d\n", Name(),
               static_cast<int>(m ? m->frameNumber : 0));
  }
  metaSent = true;
}

void CImageCaptureOska::CaptureDataSend2Stat(CBuffer* metadata, CBuffer* lead) {
  // Statistics go out on every statsInterval-th frame (frame 0 only with
  // an interval of 0).
  bool const due = statsInterval ? frameCounter % statsInterval == 0 : frameCounter == 0;
  if (!due) return;
  for (unsigned k = 0; k < 2; ++k) {
    unsigned long const pin = k ? kOutStats2 : kOutStats;
    if (!OutputPipe(pin)) continue;
    CBuffer* b[7] = {lead, metadata, hostMeta, statsBuffer, params.Held(), nullptr, rawSide[k]};
    // With the frame's record for the statistics unit (its size, bank,
    // source and the signal to raise once it is programmed).
    uint8_t info[yombleMsg::kRefExtra] = {};
    unsigned long const infoLength = StatFrameInfoGet(info, sizeof info);
    if (!PostBuffers(pin, 7, b, kMsgHeader, info, infoLength)) continue;
    // The consumer signals when it is ready; one that is not within 10
    // ticks gets an empty message, so that it does not keep the buffers.
    uint64_t const begin = KS_inqtime();
    if (KS_waitt(signals[kSigReadyToArm], 10) != RC_GOOD) {
      CLogger::Print("%s %s yombleSemaWait timeout! %llu\n", Name(), "CaptureDataSend2Stat",
                     static_cast<unsigned long long>(KS_inqtime() - begin));
      CBuffer* none[7] = {};
      PostBuffers(pin, 7, none, kMsgHeader);
    }
  }
}

void CImageCaptureOska::CaptureDataSend2AFEProc(CBuffer* metadata) {
  if (!OutputPipe(kOutFocus)) return;
  CBuffer* b[1] = {metadata};
  if (!PostBuffers(kOutFocus, 1, b, kMsgHeader)) return;
  uint64_t const begin = KS_inqtime();
  if (KS_waitt(signals[kSigReadyToArm], 3) != RC_GOOD)
    CLogger::Print("%s %s yombleSemaWait timeout! %llu\n", Name(), "CaptureDataSend2AFEProc",
                   static_cast<unsigned long long>(KS_inqtime() - begin));
}

// --- Start, stop and recovery ---------------------------------------------------------

void CImageCaptureOska::CaptureDataReset() {
  configIndex = 0;
  sCImageSensorConfig const* c = Config();
  output = sICOutputDescriptor::Reset(0);
  frameRate = 0;
  rawWidth = c ? c->width : 0;
  rawHeight = c ? c->height : 0;
  zoomCrop = ispInputCrop = readOutWindow = sBTRect{};
  readOutWindowSet = false;
  InitProcWindow(rawWidth, rawHeight);
}

void CImageCaptureOska::CaptureDataStart(uint32_t argument, bool restart) {
  CaptureDataStartExecute(argument, restart);
}

void CImageCaptureOska::CaptureDataStartExecute(uint32_t argument, bool restart) {
  (void)argument;
  pause = CICStreamPause{};
  Trace(kTraceStartExecute);
  sCImageSensorConfig const* c = Config();
  if (!restart) {
    rawWidth = requestedWidth ? requestedWidth : c ? c->width : 0;
    rawHeight = requestedHeight ? requestedHeight : c ? ImageLinesGet(*c) : 0;
    // The stream's windows: the zoom crop and the ISP input crop are the
    // raw output, the sensor's read-out window is the configuration's
    // until the first frame's window change moves it.
    zoomCrop = ispInputCrop = sBTRect{0, 0, rawWidth, rawHeight};
    readOutWindowSet = false;
    InitProcWindow(rawWidth, rawHeight);
  }
  Trace(kTraceInitSensor);
  // The sensor's input clock, as the configurator gives it (the sensor
  // keeps it apart from the timing clock of its configuration).
  if (sensor) sensor->InputClockSet(SensorInputClockGet(channel));
  // The sensor's memory the host asked to have in the metadata, loaded
  // once, never more than the sensor holds.
  if (sensor && immediate && immediate->nvmInMeta && !immediate->nvmInMetaLoaded) {
    uint32_t const held = sensor->NVMDataSizeGet();
    sensor->NVMDataLoadFromSensor(0, std::min(immediate->nvmInMetaSize, held));
    immediate->nvmInMetaLoaded = true;
  }
  if (sensor && c) {
    if (previousConfig != configIndex || !restart) sensor->ConfigSet(configIndex);
    // The host's register overrides go over the configuration.
    sensor->CustomSettingsProgram();
    SensorLinkTrain(*c);
    MipiReceiverSetUp(*c);
    if (!restart) FocusStreamInit();
    previousConfig = configIndex;
    sensor->OutputSizeSet(c->width, c->height);
    // The frame rate: an initial rate of the exposure message, the rate
    // the host asked for last (the frame-rate commands' field: the initial
    // rate before a stream, the frame-rate command during one), an
    // override, or the configuration's own. The host's rate takes the
    // sensor's answer; a sensor that sets no rate (answer 0) keeps the
    // configuration's.
    uint32_t const asked = manual.frameRate;
    uint32_t answer = 0;
    if (initialExposure.given && initialExposure.frameRate) {
      uint16_t const rate = std::min<uint16_t>(initialExposure.frameRate, c->maxFrameRate);
      sensor->FrameRateSet(rate);
      frameRate = rate;
    } else if (asked && (answer = sensor->FrameRateSet(static_cast<uint16_t>(std::min<uint32_t>(asked, c->maxFrameRate))))) {
      manual.frameRate = answer;
      frameRate = answer;
    } else if (frameRateOverride) {
      uint16_t const rate = std::min<uint16_t>(frameRateOverride, c->maxFrameRate);
      sensor->FrameRateSet(rate);
      frameRate = frameRateOverride;
    } else {
      frameRate = c->maxFrameRate;
    }
    MipiReceiverOn();
  }
  framePeriodUs = CICFramePeriodUs(frameRate);
  if (c) InitialExposureApply(*c);
  // A depth sensor's sequence, made before the start, is programmed now.
  if (tof && tof->Active() && tof->ConfigureHW() != 0)
    CLogger::Print("ERR: %s: the depth sequence could not be programmed at the start\n", Name());
  notArmed = 0;
  if (!restart) FocusStreamStart();
  // The interface starts unbinned; each frame's binning step engages it
  // again while the binning state asks for it.
  binningShift = 0;
  sourceGoTime = 0;
  // The black level's average starts over with the stream. The channel's
  // tuning says whether this configuration takes the dynamic (averaged)
  // black level; the sensor clamps its own black level exactly when it
  // does not.
  blackLevel.Configure(blackLevel.Window(), blackLevel.Combined());
  if (CTuningParamService* service = CTuningParamService::instance)
    if (CSensorTuningParam* t = service->TuningParam(channel)) {
      bool dynamic = false;
      t->DynamicBLCSettingGet(static_cast<uint16_t>(configIndex), &dynamic);
      blcTuningFlag = dynamic;
      if (sensor) sensor->BlackLevelClampEnable(!dynamic);
    }
  EmittersStart();
  captureState = 2;
  Trace(kTraceStartExecuteDone);
}

void CImageCaptureOska::SensorLinkTrain(sCImageSensorConfig const& c) {
  // Only a sensor on the serial camera link trains it, and not while
  // recorded frames are replayed. A link that does not train is reported;
  // the stream still starts (its frames will say whether the link holds).
  if (sensor->InterfaceType() != 1 || (replay && replay->State() == CICReplay::kActive)) return;
  CLogger::Print("%s: sensW: %d, sensH: %d\n", "CaptureDataStartExecute", static_cast<int>(c.width),
                 static_cast<int>(c.height));
  // The receiver's side first: the stream's size, the sensor's link
  // frequency, then its lanes trained from the channel's board record.
  CLPDPWendo* phy = board.linkPhy ? board.linkPhy() : nullptr;
  unsigned long const link = LinkChannel();
  if (phy) {
    // A restart without a stop trains the link again: the capture's
    // earlier power-up is given back first, so the PHY's count of trained
    // links stays one for this channel.
    if (linkPowered) phy->PowerOnOff(false, static_cast<int>(link), static_cast<uint16_t>(configIndex));
    phy->ResolSet(c.width, c.height);
    phy->LinkFrequencySet(sensor->LpdpFreqGet(0));
    linkPowered = phy->LinkTraining(static_cast<int>(link), static_cast<uint16_t>(configIndex),
                                    static_cast<int>(sensor->GetLPDPChannelAssignment(static_cast<int>(link)))) == 0;
  }
  if (sensor->LpdpLinkTraining() != 0)
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: the sensor's link did not train (configuration %d)",
                   Name(), static_cast<int>(configIndex));
  if (phy) phy->EqualizationWorkaround();
}

CMipiCsi2* CImageCaptureOska::MipiReceiver() const {
  if (!sensor || sensor->InterfaceType() != 0) return nullptr;
  return static_cast<CMipiCsi2*>(devices[eICDeviceMipi]);
}

void CImageCaptureOska::MipiReceiverSetUp(sCImageSensorConfig const& c) {
  CMipiCsi2* rx = MipiReceiver();
  if (!rx) return;
  rx->Reset();
  rx->InterruptEnable(static_cast<eCSI2IntSrc>(0));
  rx->DataFormatSet(static_cast<eFEPixelFormat>(c.rawFormat));
  rx->ResolSet(c.width, c.height);
  rx->ShadowRegistersUpdate();
}

void CImageCaptureOska::MipiReceiverOn() {
  CMipiCsi2* rx = MipiReceiver();
  if (!rx) return;
  // The lanes' and the clock's polarities as the board wires the sensor's
  // channel.
  if (sConnectivity const* wiring = CSystemConfigurator::ConnectivitiesGet(static_cast<int>(LinkChannel()))) {
    rx->DphyPolarityControlData(static_cast<uint32_t>(wiring->dataLanePolarity));
    rx->DphyPolarityControlClock(wiring->clockLanePolarity != 0);
  }
  rx->OnOff(true);
}

void CImageCaptureOska::MipiReceiverOff() {
  CMipiCsi2* rx = MipiReceiver();
  if (!rx) return;
  rx->InterruptDisable(static_cast<eCSI2IntSrc>(0));
  rx->OnOff(false);
  rx->Reset();
}

unsigned long CImageCaptureOska::LinkChannel() const {
  // The channel the sensor's probe recorded; a driver that records none
  // is on this capture's channel (the one its probe was given).
  unsigned long const recorded = sensor ? sensor->SensorChannelGet() : 0xFFFFFFFFul;
  return recorded == 0xFFFFFFFFul ? channel : recorded;
}

void CImageCaptureOska::SensorLinkPowerOff() {
  // Only a link this capture powered up (a start whose training failed
  // gave the PHY no link to count down).
  CLPDPWendo* phy = board.linkPhy ? board.linkPhy() : nullptr;
  if (!linkPowered || !phy) return;
  phy->PowerOnOff(false, static_cast<int>(LinkChannel()), static_cast<uint16_t>(configIndex));
  linkPowered = false;
}

uint32_t CImageCaptureOska::StartDeviceStreaming(uint32_t a, uint32_t b, uint16_t c) {
  if (!sensor) return kRefused;
  return a && b && c ? sensor->StreamingStart(a, b, c) : sensor->StreamingStart();
}

void CImageCaptureOska::StartStreaming() {
  frameCounter = 0;
  frameAtSof = 0;
  // Window updates the controller left pending become current.
  windows.PendingApply();
  if (sICFrameMeta* m = meta.FrameMeta()) m->frameRate = frameRate;
  uint32_t const r = StartDeviceStreaming(0, 0, 0);
  MainPost(r == 0 ? IC_EVENT_STREAMING_STARTED : IC_EVENT_STREAMING_WAIT);
  if (r != 0) return;
  if (sensor && sensor->FakeCoreGet()) sensor->StreamingStartSimulate();
  streaming = true;
  WatchdogStart();
  Trace(kTraceStreamingStarted);
}

void CImageCaptureOska::StartStreamingSlave(uint32_t lines, uint32_t exposure, uint32_t gain) {
  sCImageSensorConfig const* c = Config();
  if (!sensor || !c) return;
  // A zero divisor gives rate 0, which arms no watchdog.
  uint64_t const div = uint64_t{c->lineLength} * lines;
  frameRate = div ? static_cast<uint32_t>(uint64_t{c->pixelClock} * 256 / div) : 0;
  framePeriodUs = CICFramePeriodUs(frameRate);
  // The first frame's record, as a master's start takes it.
  if (!meta.FrameMeta()) MetaBufferGet();
  if (sICFrameMeta* m = meta.FrameMeta()) {
    m->frameRate = frameRate;
    m->exposureCounts = exposure;
    m->analogGain = static_cast<uint16_t>(gain);
    m->exposureUs = c->pixelClock ? static_cast<uint32_t>(uint64_t{exposure} * 1000000 / c->pixelClock) : 0;
    m->frameLength = lines;
  }
  uint32_t const r = StartDeviceStreaming(lines, exposure, static_cast<uint16_t>(gain));
  MainPost(r == 0 ? IC_EVENT_STREAMING_STARTED : IC_EVENT_STREAMING_WAIT);
  if (r != 0) return;
  if (sensor->FakeCoreGet()) sensor->StreamingStartSimulate();
  streaming = true;
  WatchdogStart();
}

void CImageCaptureOska::StartStreamingSlaveVUpdate(uint32_t rate) {
  if (!sensor) return;
  frameRate = rate;
  framePeriodUs = CICFramePeriodUs(frameRate);
  sICFrameMeta* m = meta.FrameMeta();
  if (m) m->frameRate = rate;
  sensor->FrameRateSet(static_cast<uint16_t>(rate));
  StartDeviceStreaming(sensor->TotalVSizeGet(), m ? m->exposureCounts : 0, m ? m->analogGain : 0);
  if (streaming) WatchdogStart();
}

void CImageCaptureOska::CaptureDataStop(bool keepBinning) {
  WatchdogStop();
  SensorInterfaceUnArm();
  MipiReceiverOff();
  if (sensor) {
    CLogger::Print("Sensor frm cnt: %d\n", static_cast<int>(sensor->GetFrameCount()));
    sensor->StreamingStop();
    if (sensor->FakeCoreGet()) sensor->StreamingStopSimulate();
  }
  // The serial link's lanes powered down on the receiver's side.
  SensorLinkPowerOff();
  // The frame in flight is delivered with its own record (the one taken
  // when it was armed), then its buffers go back.
  if (rawBuffer) {
    CaptureDataSend(meta.Current() ? meta.Current() : meta.Next());
    meta.CurrentRelease();
  }
  BuffersRelease();
  EmittersStop();
  streaming = false;
  frameRateOverride = 0;
  requestedWidth = requestedHeight = 0;
  // A recovery restarts the stream as it was; any other stop leaves the
  // next start unbinned until the command path engages binning again.
  if (!keepBinning) binningState = 0;
}

void CImageCaptureOska::OutOfSyncErrorRecoverStart() {
  CLogger::Print("%s: Perform error recovery start fc(%d)\n", Name(), static_cast<int>(frameCounter));
  RecoveryRestart();
  MainPost(IC_EVENT_RECOVERY_DONE);
}

void CImageCaptureOska::RecoveryRestart() {
  fallingSeen = newFrame = metaSent = false;
  MetaBufferGet();
  CaptureDataStartExecute(0, true);
  StartStreaming();
}

void CImageCaptureOska::MipiErrorRecovery() {
  ++recoveries;
  YOMBLE_ERR(dbgLevel, "%s: Perform error recovery (%d), fc(%d).", Name(), static_cast<int>(recoveries),
             static_cast<int>(frameCounter));
  BuffersRelease();
  CaptureDataStop(true);
  if (devices[eICDeviceMipi]) devices[eICDeviceMipi]->Reset();
  // The stream is restarted from a prepared capture, whatever state the
  // error caught the preparation in.
  captureState = 2;
  RecoveryRestart();
}

void CImageCaptureOska::UpdateCoolDownState() {
  if (pause.pauseTime) pause.CoolDownCount(IspTimeCodeGet());
}

// --- Exposure control -------------------------------------------------------------

namespace {

uint16_t AnalogQuery(void* context, uint16_t gain) {
  static_cast<CImageSensor*>(context)->SensorAnalogGainQuery(gain);
  return gain;
}
uint32_t ShutterQuery(void* context, uint32_t exposure) {
  return static_cast<CImageSensor*>(context)->SensorShutterValueQuery(exposure);
}

}  // namespace

sICExposureSensor CImageCaptureOska::ExposureSensor(sCImageSensorConfig const& c) const {
  sICExposureSensor es;
  es.context = sensor;
  es.analogGainQuery = &AnalogQuery;
  es.shutterQuery = &ShutterQuery;
  es.lineLength = c.lineLength;
  es.integrationMargin = sensor ? sensor->IntegrationMarginGet() : 0;
  es.minimum = sensor ? sensor->MinEITGet(configIndex) : 0;
  return es;
}

// The initial exposure of the exposure message (type 2) at a streaming
// start: the exposure limited to the sensor's frame time and written in
// clock counts, the analog gain corrected for the sensor and written, both
// into the frame's metadata; the gain is consumed.
void CImageCaptureOska::InitialExposureApply(sCImageSensorConfig const& c) {
  if (!sensor) return;
  sICFrameMeta* m = meta.FrameMeta();
  // The exposure message's initial exposure; without one the time the
  // controller stored for the start (command 20), else the manual
  // exposure time stored while not streaming, else none.
  uint32_t us = initialExposure.given      ? initialExposure.exposureUs
                : manual.initExposureUs    ? manual.initExposureUs
                                           : manual.exposureUs;
  float const frameUs = sensor->FrameTimeGet();
  if (frameUs > 0 && static_cast<float>(us) > frameUs) us = static_cast<uint32_t>(frameUs);
  if (us) {
    uint32_t const counts = static_cast<uint32_t>(uint64_t{us} * c.pixelClock / 1000000);
    if (m) {
      m->exposureUs = us;
      m->exposureCounts = counts;
    }
    sensor->ExposureUpdate(counts);
  }
  if (initialExposure.given && initialExposure.analogGain && initialExposure.analogGain != 0xFFFF) {
    uint16_t a = initialExposure.analogGain, p = 256, sd = 256;
    sICGainLimits limits;
    limits.maxAnalog = kMaxAnalogGain;
    limits.maxPipelineDigital = kMaxPipelineDigital;
    AdjustAEGainsHelper(&a, &p, &sd, 0, 0, limits, ExposureSensor(c));
    if (m) {
      m->analogGain = a;
      m->digitalGain = p;
      m->sensorDigitalGain = sd;
    }
    sensor->AnalogGainUpdate(a);
    initialExposure.analogGain = 0xFFFF;
  }
}

sICAEUpdate CICAEDecision(sAEFilterOutput const& out) {
  sAEMetaData const& m = out.meta.base;
  sICAEUpdate d;
  d.flags = m.flags;
  d.frameNumber = out.counter;
  d.exposure = m.exposure;
  d.lines = m.vFrameSize;
  d.analog = m.analogGain;
  // The u16 after the analogue gain is the sensor's digital gain (manual
  // exposures pass theirs through it); the filter's digital gain is the
  // pipeline's.
  d.sensorDigital = m.manualGain ? m.manualGain : 256;
  d.pipelineDigital = m.digitalGain;
  // An intermediate gain (bit 15) is the total gain that goes with the
  // exposure.
  d.totalGain = (m.flags & sICAEUpdate::kGainWithExposure) ? m.intermediateGain : 0;
  d.exposure2 = m.secondExposure;
  d.offset = m.secondLines;
  d.analog2 = m.secondAnalogGain;
  d.skip = m.secondCount;
  d.binningGain = m.binningGain ? m.binningGain : 256;
  d.hdrRatio = m.hdrExposureRatio ? m.hdrExposureRatio : 256;
  d.aeMode = out.meta.requestKind;
  d.flicker = m.flickerFreq;
  return d;
}

sAEMetaDataIRExt const* CICIRExtension(sAEFilterOutput const& out, uint32_t size) {
  return size >= sAEFilterOutputIR::kSize ? &reinterpret_cast<sAEFilterOutputIR const*>(&out)->ir : nullptr;
}

void CICStrobeParamsTake(sICAEUpdate* d, sAEFilterOutput const& out, uint32_t size) {
  constexpr uint16_t kStrobe = sICAEUpdate::kStrobeParams | sICAEUpdate::kProjectorMode;
  if (!(d->flags & kStrobe)) return;
  sAEMetaDataIRExt const* ext = CICIRExtension(out, size);
  if (!ext) {
    // Without the infrared extension there are no strobe words to write.
    d->flags = static_cast<uint16_t>(d->flags & ~kStrobe);
    return;
  }
  sAEMetaDataIRExt const& ir = *ext;
  if (!(d->flags & sICAEUpdate::kStrobeParams)) {
    std::memcpy(&d->projectorMode, ir.bytes, sizeof d->projectorMode);
    return;
  }
  d->strobeType = ir.Word(sAEMetaDataIRExt::kProjectorWord);
  d->strobeTarget = ir.Word(sAEMetaDataIRExt::kHeader);
  d->strobeParam = ir.Word(sAEMetaDataIRExt::kHeader + 4);
  d->strobeExtra = ir.Word(sAEMetaDataIRExt::kHeader + 8);
  d->projectorCounter = 0;
}

sICAEUpdate GetEitParams(EITUpdateParams const& e, sICAEUpdate const& base, unsigned index,
                         sAEMetaDataIRExt const* ir) {
  sICAEUpdate d = base;
  d.flags = e.flags;
  d.frameNumber = static_cast<uint16_t>(base.frameNumber + index);
  d.exposure = e.exposure;
  d.lines = e.vFrameSize;
  d.analog = e.analogGain ? e.analogGain : 256;
  d.sensorDigital = e.digitalGain ? e.digitalGain : 256;
  d.pipelineDigital = 256;
  d.totalGain = 0;
  d.exposure2 = e.secondExposure;
  d.offset = e.secondLines;
  d.analog2 = e.secondAnalogGain;
  d.skip = e.secondCount;
  // The entry's focus is a signed offset from the lens position the
  // capture starts from, within the lens's 0..255.
  int32_t const focus = int32_t{static_cast<int16_t>(e.focusPosition)} + base.focusPosition;
  d.focusPosition = static_cast<uint16_t>(std::clamp<int32_t>(focus, 0, 255));
  // The entry's own strobe, not the decision's (none without the
  // extension).
  d.strobeType = d.strobeParam = d.strobeTarget = d.strobeExtra = d.projectorCounter = 0;
  d.projectorMode = ProjectorMode{};
  if (!ir || index >= sAEMetaDataIRExt::kEntries) return d;
  if (d.flags & sICAEUpdate::kStrobeParams) {
    d.strobeType = ir->Value(index);
    d.strobeParam = ir->Aux(index);
    d.strobeExtra = ir->FrameCode(index);
  }
  static_assert(sizeof(ProjectorMode) == sAEMetaDataIRExt::kPatternRecordSize, "a pattern record is a mode");
  if (d.flags & sICAEUpdate::kProjectorMode)
    std::memcpy(&d.projectorMode,
                ir->bytes + sAEMetaDataIRExt::kPatternRecords + sAEMetaDataIRExt::kPatternRecordSize * index,
                sizeof d.projectorMode);
  return d;
}

void CImageCaptureOska::AeControl(uint32_t size, void const* record) {
  if (!record || size < sizeof(sAEFilterOutput)) {
    CLogger::Print("ERR: %s: exposure record of %u bytes is shorter than its %zu bytes: not used\n", Name(), size,
                   sizeof(sAEFilterOutput));
    return;
  }
  // Read in place: the record is the plane of a pool buffer, aligned for
  // it, and too large to copy onto the task's stack.
  sAEFilterOutput const& out = *static_cast<sAEFilterOutput const*>(record);
  sICAEUpdate d = CICAEDecision(out);
  CICStrobeParamsTake(&d, out, size);
  // The result's lux and exposure bias go with the frames that follow (the
  // white balance reads the lux there, the tone mapping the bias).
  if (sICFrameMeta* m = meta.FrameMeta()) {
    std::memcpy(m->ae.applied.lux, out.meta.base.lux, sizeof m->ae.applied.lux);
    m->ae.applied.exposureBias = out.meta.base.exposureBias;
  }
  bool const bracketed = out.meta.bracketOutput && out.meta.bracketCount;
  if (d.aeMode == 256 || (bracketed && (d.aeMode == 0 || d.aeMode == 257 || d.aeMode == 258))) {
    if (!meta.FrameMeta() || !sensor || !Config()) return;
    Trace(kTraceAE);
    ++aeSequence;
    if (FlashAEUpdateCounts(out.preflashDone)) FlashPost(eICFlashEventAEUpdate);
    AeControlSequence(out, d, CICIRExtension(out, size));
    return;
  }
  // Regular modes move the pipeline's digital gain into the sensor's.
  if (d.aeMode == 0 || d.aeMode == 257) {
    d.sensorDigital = d.pipelineDigital;
    d.pipelineDigital = 256;
  } else if (d.aeMode == 1 || d.aeMode == 2 || d.aeMode == 5 || d.aeMode == 6) {
    if (!meta.FrameMeta() || !sensor || !Config()) return;
    AeControlRepeatIREnque(out, size);
    return;
  } else if (d.aeMode != 258 && d.aeMode != 3) {
    // Projector bracketing needs the projector's mode records, which this
    // filter does not take.
    return;
  }
  if (!meta.FrameMeta() || !sensor || !Config()) return;
  Trace(kTraceAE);
  // The loop's decision is the exposure state the manual commands start
  // from.
  aeState = d;
  aeStateValid = true;
  ++aeSequence;
  if (FlashAEUpdateCounts(out.preflashDone)) FlashPost(eICFlashEventAEUpdate);
  UpdateSplit(d, (d.flags & sICAEUpdate::kExposure) != 0, d.aeMode != 258, true);
}

// The records of a bracketed capture (or of a multi-frame request), one
// frame each: frame numbers from the output's counter on, the pipeline's
// digital gain moved into the sensor's, each corrected and queued behind
// the one before. A multi-channel request's records are this camera's
// block (else the first). Frames of a bracketed capture carry its mode,
// the hold and, on the last record, the capture's end.
void CImageCaptureOska::AeControlSequence(sAEFilterOutput const& out, sICAEUpdate const& decision,
                                          sAEMetaDataIRExt const* ir) {
  sAEMetaDataExt const& m = out.meta;
  sICAEUpdate base = decision;
  base.focusPosition = BracketFocusBase();
  EITUpdateParams const* list = m.lists.bracketList;
  if (m.bracketingMode == 17) {
    unsigned const blocks = std::min<uint32_t>(m.multi.channelCount, sAEMultiChannelBrackets::kBlocks);
    list = m.multi.blocks[0].list;
    for (unsigned k = 0; k < blocks; ++k)
      if (m.multi.blocks[k].channel == sensorChannel) list = m.multi.blocks[k].list;
  }
  bool const bracketed = m.bracketOutput != 0;
  unsigned const n = std::min<unsigned>(m.bracketCount, sAEBracketLists::kEntries);
  for (unsigned i = 0; i < n; ++i) {
    EITUpdateParams const& e = list[i];
    sICAEUpdate d = GetEitParams(e, base, i, ir);
    if (bracketed) {
      d.bracketMode = m.bracketingMode;
      d.bracketLast = e.bracketLast;
      d.bracketHold = 1;
      d.bracketTag = e.bracketTag;
      d.bracketIndex = e.bracketIndex;
      d.bracketFirst = e.bracketFirst;
    }
    UpdateSplit(d, (d.flags & sICAEUpdate::kExposure) != 0, true, true);
  }
}

uint16_t CImageCaptureOska::BracketFocusBase() const {
  sICFrameMeta const* m = meta.FrameMeta();
  return m && m->focusPosition <= 0xFFFF ? static_cast<uint16_t>(m->focusPosition) : 0;
}

uint32_t CImageCaptureOska::IRExposureAdjust(void* filter, uint32_t exposure, uint32_t lines) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  sCImageSensorConfig const* c = f->Config();
  if (!f->sensor || !c) return exposure;
  uint16_t gain = 256;
  AdjustExposureHelper(&exposure, &gain, lines ? lines : f->sensor->TotalVSizeGet(), false, sICAEUpdate::kExposure,
                       f->ExposureSensor(*c));
  return exposure;
}

void CImageCaptureOska::AeControlRepeatIREnque(sAEFilterOutput const& out, uint32_t size) {
  Trace(kTraceAE);
  ++aeSequence;
  sICRepeatIR const r = CICRepeatIRRecord(out, size);
  sICRepeatIRExposure adjust;
  adjust.context = this;
  adjust.adjust = &IRExposureAdjust;
  lastAEFrame = r.frameNumber;
  if (r.aeMode == 6) {
    AEUpdateCancelRepeatingIR(irQueue, r);
    irMode = 0;
  } else if (r.aeMode == 2) {
    AEUpdateRepeatingIRexp(irQueue, r, adjust);
  } else if (r.aeMode == 1) {
    if (AEUpdateSplitAndEnqueRepeatingIR(irQueue, r, adjust) < 0) {
      CLogger::Print("ERR: %s: repeating infrared record of frame %u with %u entries: not started\n", Name(),
                     static_cast<unsigned>(r.frameNumber), r.count);
      return;
    }
    if (r.flags) irMode = 1;
  }
}

void CImageCaptureOska::UpdateSplit(sICAEUpdate d, bool adjustExposure, bool compensate, bool adjustGains,
                                    bool immediate) {
  if (!immediate && UpdateDefer(d, adjustExposure, compensate, adjustGains)) return;
  sICFrameMeta const* frame = meta.FrameMeta();
  sCImageSensorConfig const* c = Config();
  if (!frame || !sensor || !c) return;
  // Projector bracketing's frames carry the number of the frame they are
  // queued in.
  if (d.aeMode == 4) d.frameNumber = static_cast<uint16_t>(frame->frameNumber);
  sICExposureSensor const es = ExposureSensor(*c);
  uint32_t const lines = d.lines ? d.lines : sensor->TotalVSizeGet();
  if (adjustExposure) AdjustExposureHelper(&d.exposure, &d.analog, lines, compensate, d.flags, es);
  sICGainLimits limits;
  limits.maxAnalog = kMaxAnalogGain;
  limits.maxPipelineDigital = kMaxPipelineDigital;
  if (adjustGains)
    AdjustAEGainsHelper(&d.analog, &d.pipelineDigital, &d.sensorDigital, 0, d.maxAnalogFactor, limits, es);
  constexpr uint16_t kGains = sICAEUpdate::kAnalog | sICAEUpdate::kGainSet | sICAEUpdate::kSensorDigital;
  if (d.flags & kGains) d.flags |= kGains;
  sICSplitContext ctx;
  ctx.exposureDelay = sensor->ExposureUpdateDelayGet();
  ctx.gainDelay = sensor->GainUpdateDelayGet();
  ctx.hdr = sensor->IsHDRConfiguration(configIndex);
  ctx.hdrDelay = ctx.hdr ? sensor->HDRUpdateDelayGet(d.hdrRatio, hdrRatio) : 0;
  ctx.frame = true;
  ctx.frameExposure = frame->exposureCounts;
  ctx.frameStrobeType = frame->strobeType;
  ctx.projector = EmittersProjector();
  ctx.maxAnalog = kMaxAnalogGain;
  ctx.maxPipelineDigital = kMaxPipelineDigital;
  AEUpdateSplitAndEnque(Name(), d, ctx, aeQueue, &hdrRatio);
}

void CImageCaptureOska::AEUpdateRepeatingIRVsize(sICAEUpdate const& d, bool adjustExposure, bool compensate,
                                                 bool adjustGains) {
  if (!::AEUpdateRepeatingIRVsize(irQueue, irPaused, d)) UpdateSplit(d, adjustExposure, compensate, adjustGains, true);
}

void CImageCaptureOska::AEUpdateTrigger(bool secondEdge) {
  // The infrared cycle runs unless infrared bracketing pauses it.
  bool const ir = irQueue.Size() && !irPaused;
  CICUpdateQueue& queue = ir ? irQueue : aeQueue;
  sICUpdateUnit* row = queue.Peek();
  sICFrameMeta* frame = meta.FrameMeta();
  sCImageSensorConfig const* c = Config();
  if (!row || !frame || !sensor || !c) return;
  constexpr uint32_t kEmpty = sICUpdateUnit::kEmpty;
  bool keep = false;
  if (row->control.type != kEmpty) {
    if ((row->control.secondEdge != 0) != secondEdge) return;
    keep = row->control.keep != 0;
  } else if (secondEdge) {
    return;
  }
  if (row->hdr.type != kEmpty) sensor->UpdateHdrRatio(row->hdr.ratio);
  bool const e = row->exposure.type != kEmpty, fl = row->frameLength.type != kEmpty;
  uint32_t rc = 0;
  // The write that failed (1 exposure with frame length, 2 exposure, 3
  // frame length, 4 analog gain).
  int step = 0;
  if (e && fl)
    rc = sensor->ExposureWithTotalVUpdate(row->frameLength.lines, row->frameLength.offset, row->exposure.exposure,
                                          row->exposure.exposure2),
    step = 1;
  else if (e)
    rc = sensor->ExposureUpdate(row->exposure.exposure, row->exposure.exposure2), step = 2;
  else if (fl)
    rc = sensor->TotalVSizeSet(row->frameLength.lines, row->frameLength.offset), step = 3;
  bool const cycle = ir && irMode == 1;
  if (rc != 0 && cycle) {
    // The cycle goes on: the next frame's rows write again.
    CLogger::Print("AEIRTrigger fail on %u (err %d)!\n", static_cast<unsigned>(step), static_cast<int>(rc));
    rc = 0;
  }
  if (rc == 0 && row->gain.type != kEmpty) {
    sensor->SifrSkipRatioSet(row->gain.skip);
    rc = sensor->AnalogGainUpdate(row->gain.gain, row->gain.gain2);
    if (rc != 0 && cycle) {
      CLogger::Print("AEIRTrigger fail on %u (err %d)!\n", 4u, static_cast<int>(rc));
      rc = 0;
    }
  }
  if (rc != 0) {
    // The row stays at the head for the next edge.
    CLogger::Print("%s: AETrigger i2c fail! # %u rc %d (%d %d)\n", Name(), static_cast<unsigned>(frame->frameNumber),
                   static_cast<int>(rc), e, fl);
    return;
  }
  if (fl) {
    // The frame rate follows the frame length; a slower one stretches the
    // watchdog.
    uint64_t const div = uint64_t{sensor->TotalVSizeGet()} * c->lineLength;
    uint32_t const rate = div ? static_cast<uint32_t>(uint64_t{c->pixelClock} * 256 / div) : 0;
    bool const dropped = rate && rate < frameRate;
    if (rate) frameRate = rate;
    framePeriodUs = CICFramePeriodUs(frameRate);
    if (dropped && streaming) WatchdogStart();
  }
  // A bracketed capture's lens position for the frame.
  if (row->focus.type != kEmpty) FocusPositionRequest(row->focus.position);
  if (row->projector.type != kEmpty) {
    // The projector fires the frame's strobe type (or the mode given
    // whole) for its exposure.
    irExposureUs =
        c->pixelClock ? static_cast<uint32_t>(uint64_t{row->projector.exposure} * 1000000 / c->pixelClock) : 0;
    if (row->projector.kind == 1) irStrobe = row->projector.strobeType;
    EmittersUpdateFire(row->projector.kind, row->projector.strobeType, row->projector.strobeParam,
                       row->projector.mode);
  }
  if (row->meta.type != kEmpty) {
    uint16_t const f = row->meta.flags;
    if (ir) irFrameStrobe = row->meta.strobeType;
    // The sensor takes a binning gain only when it changes.
    if ((f & sICAEUpdate::kBinningGain) && row->meta.binningGain != binningGain &&
        sensor->InverseBinningGainFactorSet(row->meta.binningGain) == 0)
      binningGain = row->meta.binningGain;
    if (((f & sICAEUpdate::kSensorDigital) && row->meta.sensorDigital != frame->sensorDigitalGain) ||
        (f & sICAEUpdate::kDigitalAlways))
      sensor->DigitalGainUpdate(row->meta.sensorDigital);
    if (f & sICAEUpdate::kFrameLength) frame->frameLength = row->meta.lines;
    if (f & sICAEUpdate::kAnalog) frame->analogGain = row->meta.analog;
    if (f & (sICAEUpdate::kAnalog | sICAEUpdate::kGainSet | sICAEUpdate::kSensorDigital)) {
      frame->sensorDigitalGain = row->meta.sensorDigital;
      frame->digitalGain = row->meta.pipelineDigital;
    }
    // The frame was taken with this decision: its update counter is the
    // frame's applied one, and a bracketed capture's marks are its.
    frame->ae.engine.appliedCounter = row->meta.frameNumber;
    frame->ae.bracketingMode = row->meta.bracketMode;
    frame->ae.bracketingCaptureLast = row->meta.bracketLast;
    frame->ae.bracketingHold = row->meta.bracketHold;
    frame->bracketIndex = row->meta.bracketIndex;
    CICFrameStrobeTake(frame, row->meta);
    if (f & sICAEUpdate::kExposure) {
      frame->exposureCounts = row->meta.exposure;
      frame->exposureUs =
          c->pixelClock ? static_cast<uint32_t>(uint64_t{row->meta.exposure} * 1000000 / c->pixelClock) : 0;
      frame->hdrRatio = sensor->HdrRatioGet();
    }
  }
  // Whether the strobe fires in the frame.
  if (row->strobe.type != kEmpty) frame->strobeFire = row->strobe.fire;
  sICUpdateUnit served;
  queue.Get(&served);
  if (keep) queue.Put(served);
}

uint32_t CImageCaptureOska::GetVBlankMargin(void* context, int type) {
  auto const* f = static_cast<CImageCaptureOska const*>(context);
  CImageSensor* sensor = f ? f->sensor : nullptr;
  sCImageSensorConfig const* c = f ? f->Config() : nullptr;
  if (!sensor || !c) return 0xFFFFFFFF;
  sICVBlankState st;
  st.streaming = f->streaming && sensor->IsStreaming();
  if (type >= 1 && type <= 4 && st.streaming) {
    auto const t = static_cast<eImageSensorUpdateType>(type);
    st.allowed = sensor->IsUpdateAllowed(t, false);
    st.latchLines = sensor->LatchPointLineCountGet(t);
  }
  st.lineUs = sensor->LineTimeGet();
  sICFrameMeta const* m = f->meta.FrameMeta();
  st.totalLines = m && m->frameLength ? m->frameLength : sensor->TotalVSizeGet();
  st.activeHeight = c->height;
  uint64_t const now = IspTimeCodeGet();
  uint64_t const rise = f->risingTime, fall = f->fallingTime;
  st.sinceRiseUs = now > rise ? static_cast<double>(now - rise) / CICStreamPause::kTimeCodesPerUs : 0;
  st.sinceFallUs = now > fall ? static_cast<double>(now - fall) / CICStreamPause::kTimeCodesPerUs : 0;
  return CICVBlankMargin(static_cast<uint32_t>(type), st);
}
