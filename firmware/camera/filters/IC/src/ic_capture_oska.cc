// The capture filter: construction, kernel objects, set-up and tear-down,
// the devices, its inputs, its commands and its property table.
#include "camera/ic_capture_oska.h"

#include "camera/ic_projector.h"

#include <cstring>

#include "camera/auto_focus_device.h"
#include "camera/bus_controllers.h"
#include "camera/device_driver.h"
#include "camera/dummy_sensor.h"
#include "camera/image_sensor.h"
#include "camera/lens_ctrl_drv.h"
#include "camera/lens_ctrl_ois.h"
#include "camera/motion_service.h"
#include "camera/rpc_client.h"
#include "camera/strobe_driver.h"
#include "camera/system_utilities.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/fsm.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"
#include "yomble/rtxc/time_profiler.h"

namespace {

// The sensor buses a board has (0-3); 0xFFFF is the dummy bus.
constexpr unsigned long kBoardBuses = 4;

}  // namespace

CImageCaptureOska::CImageCaptureOska(CObject* parent, char const* name, int priority, unsigned long channel)
    : CICFilterBase(name, parent, priority, channel, 1, kPools),
      channel(channel),
      sensorChannel(channel),
      properties(&sections, kBoardBuses) {}

CImageCaptureOska::~CImageCaptureOska() {
  // Nothing may raise the filter's signals once it is going.
  if (sensor && sensor->IsStreaming()) {
    sensor->StreamingStop();
    sensor->StreamingStopSimulate();
  }
  WatchdogStop();
  if (flashTimer) KS_stop_timer(flashTimer);
  CICImmediate::Release(immediate);
  TofRelease();
  ReplayRelease();
  FocusPathSet(nullptr);
  // No sender is left waiting on a filter that is going.
  commands.Flush();
  StopAcknowledge();
  AcknowledgeBootWaiter();
  CapturePrepareRelease();
  EmittersRelease();
  CIOObject::CmdDetachedAcknowledge(streamToken);
  streamToken = nullptr;
  // A sensor the capture does not own given back its own bus before the
  // capture's placeholder goes (which goes after the simulated sensor).
  if (ownPlaceholderBus && sensor && sensor->BusControllerGet() == ownPlaceholderBus) sensor->BusControllerRestore();
  if (initialised) DeInitialization();
  MetaBufferRelease();
  BuffersRelease();
  if (CTimerPool::instance) {
    if (timeoutTimer) CTimerPool::instance->Return(timeoutTimer);
    if (flashTimer) CTimerPool::instance->Return(flashTimer);
  }
  // The task gives back the thirty signals of its wait list when it ends;
  // the command processor's own, the vision resizer's, and all of them
  // without a task, go back here.
  for (unsigned i = taskSpawned ? kWaitSignals : 0; i < kSignals; ++i) {
    if (!signalsTaken[i]) continue;
    if (CSemaphorePool::instance) CSemaphorePool::instance->Return(signals[i]);
    if (CSignalPool::instance) CSignalPool::instance->Return();
  }
  DiscoveredRelease();
  NVStorageRelease();
  if (sensor && sensor == reinterpret_cast<CImageSensor*>(placeholder)) AttachDevice(eICDeviceImageSensor, nullptr);
  delete placeholder;
  FakeSensorRelease();
  delete ownPlaceholderBus;
  ownPlaceholderBus = nullptr;
  if (fsmMain && CFSM::instance) CFSM::instance->Delete(fsmMain);
  if (fsmFlash && CFSM::instance) CFSM::instance->Delete(fsmFlash);
  if (fsmCS && CFSM::instance) CFSM::instance->Delete(fsmCS);
  if (fsmContexts && CFSM::instance) CFSM::instance->Delete(fsmContexts);
}

// --- Kernel objects and the task ----------------------------------------------

int CImageCaptureOska::CommonInitialization() {
  if (commonDone) return 0;
  commonDone = true;
  FirmwareStringsFill();
  // The main machine (its table is in ic_main_machine.cc).
  char fsmName[CFSM::kNameSize];
  if (CFSM::instance) fsmMain = CFSM::instance->Create(kICMainMachine, NameAppend(fsmName, "FSM"), this, 0, 8, 32, 10);
  if (CFSM::instance)
    fsmFlash = CFSM::instance->Create(kICFlashMachine, NameAppend(fsmName, "FSMFlash"), this, 0, 8, 32, 10);
  if (CFSM::instance) {
    fsmCS = CFSM::instance->Create(kICContextSwitchMachine, NameAppend(fsmName, "FSMCS"), this, 0, 8, 32, 10);
    fsmContexts = CFSM::instance->Create(kICContextsMachine, NameAppend(fsmName, "FSMCSs"), this, 0, 8, 32, 10);
  }
  EmittersCreate();
  bool ok = fsmMain != nullptr && fsmFlash != nullptr && fsmCS != nullptr && fsmContexts != nullptr;
  if (CTimerPool::instance) {
    timeoutTimer = CTimerPool::instance->Acquire();
    flashTimer = CTimerPool::instance->Acquire();
  }
  ok = ok && timeoutTimer && flashTimer;
  for (unsigned i = 0; i < kSignals; ++i) {
    bool const counted = CSignalPool::instance && CSignalPool::instance->Acquire();
    long const sema = counted && CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    if (!sema) {
      if (counted) CSignalPool::instance->Return();
      ok = false;
      break;
    }
    signals[i] = sema;
    signalsTaken[i] = true;
  }
  // Defaults the frame path relies on.
  timeoutFrames = kDefaultTimeoutFrames;
  pause = CICStreamPause{};
  bootState = 0;
  sensorDataPath = 32768;
  initialised = false;
  if (!ok)
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: no kernel objects left (machine %s, timers %s)\n",
                   Name(), fsmMain ? "yes" : "no", timeoutTimer && flashTimer ? "yes" : "no");
  return ok ? 0 : -1;
}

unsigned int CImageCaptureOska::Run() {
  for (unsigned i = 0; i < kWaitSignals; ++i)
    if (!signalsTaken[i]) return kRefused;
  if (Spawn(kStack, kWaitSignals, signals, true) != 0) return kRefused;
  taskSpawned = true;
  Setup();
  return 0;
}

long const* CImageCaptureOska::WaitObjectsGet(uint32_t* count) const {
  if (count) *count = kWaitSignals;
  return signals;
}

void CImageCaptureOska::Trace(uint32_t event) {
  char const* name = GetString_eKTraceEventLog(event);
  if (CTimeProfiler* profiler = CTimeProfiler::instance)
    profiler->Profiling(name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT");
  if (CRPCClient* rpc = CRPCClient::instance)
    rpc->TracePost2Host(8, 8, event, static_cast<uint32_t>(KS_inqtask()), 0, 0);
}

void CImageCaptureOska::MainPost(int event) {
  if (fsmMain) CFSM::PostCallback(fsmMain, event, nullptr);
}

int CImageCaptureOska::NotificationPost(uint32_t const* words, size_t count) {
  if (!OutputPipe(3) || count * sizeof *words > yombleMsg::kPayload) return -1;
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgData, 0, yombleMsg::kPayload);
  std::memcpy(m.data, words, count * sizeof *words);
  return OutputPost(3, &m, 0) == 0 ? 0 : -1;
}

int CImageCaptureOska::MainState() const { return fsmMain ? CFSM::Get(fsmMain) : -1; }

char CImageCaptureOska::fwVersion[32] = {}, CImageCaptureOska::fwLinkedTime[32] = {},
     CImageCaptureOska::fwToolChain[32] = {}, CImageCaptureOska::fwRepositories[128] = {};

void CImageCaptureOska::FirmwareStringsFill() {
  CEnvironment const* env = CEnvironment::instance;
  if (!env) return;
  env->Release(fwVersion, sizeof fwVersion);
  env->LinkTime(fwLinkedTime, sizeof fwLinkedTime);
  env->ToolChainName(fwToolChain, sizeof fwToolChain);
  // The version is appended to the name, as far as it fits.
  size_t const used = strnlen(fwToolChain, sizeof fwToolChain - 1);
  env->ToolChainVersion(fwToolChain + used, static_cast<unsigned int>(sizeof fwToolChain - used));
  env->RepositoryInfo(fwRepositories, sizeof fwRepositories);
}

void CImageCaptureOska::FirmwareHostMeta(uint8_t* s0) const {
  std::memcpy(s0 + 96, fwVersion, sizeof fwVersion);
  std::memcpy(s0 + 128, fwLinkedTime, sizeof fwLinkedTime);
  std::memcpy(s0 + 160, fwToolChain, sizeof fwToolChain);
  std::memcpy(s0 + 192, fwRepositories, sizeof fwRepositories);
  uint32_t const versions[2] = {SetfileMainVersion(channel), SetfileSubVersion(channel)};
  std::memcpy(s0 + 320, versions, sizeof versions);
}

void CImageCaptureOska::SetupExecute() {
  SensorPowerOn();
  Trace(kTracePowerOn);
  InstallDevices();
  MainPost(IC_EVENT_SETUP);
  // The channel's set-file versions start unknown until the host gives them.
  if (channel < 4) setfileMain[channel] = setfileSub[channel] = 0;
}

void CImageCaptureOska::TearDownExecute() {
  MainPost(IC_EVENT_TEARDOWN);
  SensorPowerOff();
}

void CImageCaptureOska::SensorBootStart() {
  if (!sensor || !sensor->IsBootRequired() || !CTaskPool::instance) return;
  if (bootState == 1) {
    // One boot task at a time: a second one would boot the sensor under
    // the first.
    CLogger::Print("%s WRN: sensor already booted! %x\n", Name(), static_cast<unsigned>(bootState));
    return;
  }
  // A booted sensor is booted again, with the same warning.
  if (bootState == 2) CLogger::Print("%s WRN: sensor already booted! %x\n", Name(), static_cast<unsigned>(bootState));
  sensor->Reset();
  // One priority number above the filter's task.
  TASK const t = CTaskPool::instance->Spawn("SensorBootTask", KS_inqpriority(0) + 1, 1536,
                                            &CImageCaptureOska::SensorBootTask, this, false);
  if (!t) return;
  bootState = 1;
  CLogger::Print("%s sensor task scheduled @%llu\n", Name(),
                 static_cast<unsigned long long>(IspTimeCodeGet() / CICStreamPause::kTimeCodesPerUs));
}

void CImageCaptureOska::SensorBootTask() {
  auto* f = static_cast<CImageCaptureOska*>(KS_inqtask_arg(0));
  if (f && f->sensor) {
    f->sensor->Boot();
    KS_signal(f->signals[kSigSensorBootDone]);
  }
  CTaskPool::instance->Terminate(0);
}

// No power-supply driver is attached in this build: the rails are left as
// they are and only the flag follows.
void CImageCaptureOska::SensorPowerOn() { SensorPoweredSet(1); }
void CImageCaptureOska::SensorPowerOff() { SensorPoweredSet(0); }

void CImageCaptureOska::Initialization() {
  HostMetadataSectionInit();
  CaptureDataReset();
  initialised = true;
  bootState = 0;
}

void CImageCaptureOska::DeInitialization() {
  initialised = false;
  configIndex = 0;
}

void CImageCaptureOska::HostMetadataSectionInit() {
  CICHostMetaSections::sConditions c;
  unsigned int arg = 0;
  c.statistics = CEnvironment::instance && CEnvironment::instance->BootArg(1, &arg) == 0 && arg != 0;
  c.strobe = projector && projector->IsProjector();  // the projector's section
  c.powerSupply = false;  // no power-supply driver
  sections.Init(c);
}

uint8_t* CImageCaptureOska::MetaDataOffsetGet(void* base, unsigned long section) const {
  sICMetaSection const* row = sections.Row(section);
  return base && row ? static_cast<uint8_t*>(base) + row->offset : nullptr;
}

void CImageCaptureOska::Stopped() {
  PendingControlFlush();
  MetaBufferRelease();
  CICFilterBase::Stopped();
}

void CImageCaptureOska::PendingControlFlush() {
  delayedFocus.Flush();
  aeQueue.Flush();
  irQueue.Flush();
  irMode = 0;
  irPaused = false;
}

void CImageCaptureOska::MetaBufferRelease() {
  meta.MetaBufferRelease();
  ICBufferDrop(statsBuffer);
  params.Release();
  ICBufferDrop(secondaryParams);
  ICBufferDrop(sideband);
  extra = nullptr;  // held without a retain
  ICBufferDrop(rawSide[0]);
  ICBufferDrop(rawSide[1]);
  ICBufferDrop(hostMeta);
  ICBufferDrop(unfilledHost);
}

void CImageCaptureOska::AttachDevice(unsigned type, CDeviceDriver* device) {
  if (type >= eICDeviceTypes) return;
  devices[type] = device;
  if (type == eICDeviceImageSensor) sensor = static_cast<CImageSensor*>(device);
  if (type == eICDeviceFocus) FocusPathSet(static_cast<CAutoFocusDevice*>(device));
  if (type == eICDeviceStrobe && projector) {
    projector->StrobeSet(static_cast<CStrobeDriver*>(device));
    projector->Init();
  }
}

unsigned int CImageCaptureOska::BufferPool(unsigned long pin, CBufferPool* pool) {
  // The metadata pool's buffers hold the whole frame record.
  // (Read from the pool's plane size: taking a buffer to look would hand
  // it back, which a host's pool answers to the host.)
  if (pin == kPoolMeta && pool && pool->PlaneSize(0) < kMetaPoolMinimum) {
    CLogger::Print("ERR: %s: metadata pool buffers of %u bytes are shorter than %u: refused\n", Name(),
                   pool->PlaneSize(0), kMetaPoolMinimum);
    return kRefused;
  }
  return CICFilterBase::BufferPool(pin, pool);
}

// --- Interrupt context --------------------------------------------------------

void CImageCaptureOska::IsrRisingSync(uint64_t timeCode) {
  frameCounter = frameCounter + 1;
  risingTime = timeCode;
  risingStored = true;
  KS_ISRsignal(signals[kSigRisingSync]);
}

void CImageCaptureOska::IsrFallingSync(uint64_t timeCode) {
  fallingTime = timeCode;
  fallingStored = true;
  KS_ISRsignal(signals[kSigFallingSync]);
}

void CImageCaptureOska::IsrFrameDone(uint64_t timeCode) {
  doneTime = timeCode;
  doneStored = true;
  KS_ISRsignal(signals[kSigFrameDone]);
}

void CImageCaptureOska::IsrSifError(uint32_t status) {
  sifStatus = status;
  KS_ISRsignal(signals[kSigSifError]);
}

void CImageCaptureOska::IsrAxiError(uint32_t const* words, unsigned count) {
  constexpr unsigned kWords = sizeof axiWords / sizeof axiWords[0];
  // A word not yet logged is kept until the task has printed it.
  for (unsigned i = 0; words && i < count && i < kWords; ++i)
    if (words[i]) axiWords[i] = words[i];
  KS_ISRsignal(signals[kSigAxiError]);
}

void CImageCaptureOska::FakeMipiErrCallBack(unsigned long, void* filter) {
  if (filter) KS_ISRsignal(static_cast<CImageCaptureOska*>(filter)->signals[kSigMipiError]);
}

// --- Inputs -------------------------------------------------------------------

void CImageCaptureOska::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                        unsigned long extraLength, void* extraData) {
  (void)extraLength;
  (void)extraData;
  unsigned long const local = pin % kInputPins;
  CBuffer* first = count && buffers ? buffers[0] : nullptr;
  bool const idle = MainState() == 15 && !streaming;
  switch (local) {
    case 4:
      if (idle) break;
      // The parameter block: held with two retains until the next one.
      if (CBuffer* held = params.Arrive(first)) {
        if (sICFrameMeta* m = meta.FrameMeta(); m && held->Size(0) >= 3 * sizeof(uint32_t)) {
          uint32_t words[3];
          std::memcpy(words, held->Data(0), sizeof words);
          m->paramWords[0] = words[1];
          m->paramWords[1] = words[2];
        }
      }
      break;
    case 5:
      if (first) {
        first->Retain(false, false);
        ICBufferDrop(sideband);
        sideband = first;
        if (first->Size(0) >= sizeof sidebandWord) std::memcpy(&sidebandWord, first->Data(0), sizeof sidebandWord);
      }
      break;
    case 6:
      // Extra data is kept without a retain while its producer holds it.
      extra = first;
      break;
    case 2: {
      // White-balance gains (the record kept whole); a second buffer
      // replaces the statistics buffer.
      uint8_t const* record = first && first->Data(0) ? static_cast<uint8_t const*>(first->Data(0)) : nullptr;
      uint32_t const size = record ? first->Payload(0) : 0;
      if (FlashAWBUpdateCounts(record, size)) FlashPost(eICFlashEventAWBUpdate);
      if (record && size >= sAWBMetaData::kSize) {
        std::memcpy(awbRecord.bytes, record, sAWBMetaData::kSize);
        awbRecordValid = true;
      }
      // The first and fourth calibrated gains to the sensor's HDR white
      // balance (not while the output goes to memory only in modes 5, 6).
      if (record && size >= sAWBMetaData::kCalGains + 4 * sizeof(uint16_t) && sensor && output.mode != 5 &&
          output.mode != 6) {
        uint16_t gains[4];
        std::memcpy(gains, record + sAWBMetaData::kCalGains, sizeof gains);
        sensor->UpdateHdrWB(gains[0], gains[3]);
      }
      if (count > 1 && buffers[1]) {
        buffers[1]->Retain(false, false);
        ICBufferDrop(statsBuffer);
        statsBuffer = buffers[1];
      }
      break;
    }
    case 11:
      if (!idle && first) CLogger::Print("IC %s DHP buffer received: %p\n", Name(), first->Data(0));
      break;
    case 0:
      if (first) AeControl(first->Payload(0), first->Data(0));
      break;
    case 3:
      // A reprocessing set (the raw frame, its host metadata record, the
      // extra data), taken while the sensor does not stream and the
      // metadata pool is bound: the frame's record is made in the next
      // metadata buffer, and the one after it is prepared.
      if (!streaming && count >= 2 && Pool(kPoolMeta)) {
        if (!meta.Next()) MetaBufferGet();
        RawImageProcess(buffers[0], meta.Next(), buffers[1], count > 2 ? buffers[2] : nullptr);
        MetaBufferGet();
      }
      break;
    case 1:
      // The focus filter's record of a processed frame.
      if (!idle) FocusRecordTake(first);
      break;
    case 7:
      MotionSampleTake(first);
      break;
    default:
      // Pins 8 to 10 carry nothing.
      break;
  }
  // Every buffer the message brought goes back (what is kept was retained).
  for (unsigned long i = 0; i < count && buffers; ++i)
    if (buffers[i]) buffers[i]->Release(false, false);
}

// A motion sample becomes the next of the frame's host motion samples
// (section 21: a u16 count at byte 2, 100-byte samples from byte 8, room
// for 110); a full section or a frame without the section takes nothing.
void CImageCaptureOska::MotionSampleTake(CBuffer* b) {
  uint64_t const need = sizeof(sMotionDataMeta);
  if (!b || !hostMeta || !b->Data(0) || b->Size(0) < need || b->Payload(0) < need) return;
  uint8_t* const s = sections.Section(static_cast<uint8_t*>(hostMeta->Data(0)), hostMeta->Size(0), 21);
  if (!s) return;
  uint16_t count = 0;
  std::memcpy(&count, s + 2, sizeof count);
  if (count > 109) return;
  sMotionDataMeta sample;
  std::memcpy(&sample, b->Data(0), sizeof sample);
  sCIspMotionDataSample row{};
  CLensCtrlDrv::MotionMetaDataUpdate(&sample, &row);
  std::memcpy(s + 8 + sCIspMotionDataSample::kSize * count, row.bytes, sizeof row.bytes);
  ++count;
  std::memcpy(s + 2, &count, sizeof count);
}

void CImageCaptureOska::DataProcessor(unsigned long pin, unsigned long length, void* data) {
  unsigned long const local = pin % kInputPins;
  if (local == 9) {
    EmittersDepthReport(length, data);
    return;
  }
  if (local != 0 || !data || length < sizeof(uint32_t)) return;
  uint32_t word;
  std::memcpy(&word, data, sizeof word);
  uint32_t const value = CICExposureMessage::Value(word);
  switch (CICExposureMessage::Type(word)) {
    case CICExposureMessage::kPresence:
      presenceValue = value;
      break;
    case CICExposureMessage::kInitialExposure:
      CICInitialExposureParse(data, length, &initialExposure);
      break;
    case CICExposureMessage::kStreamPause: {
      if (!streaming) break;
      pause.mainState = static_cast<uint32_t>(MainState());
      CICStreamPause::sResume r = pause.Message(Name(), value, IspTimeCodeGet(), debugMask);
      // A projector's power and arming come back before the sensor streams
      // again.
      if (r.restart && EmittersProjector()) {
        projector->DeviceControl(true, 0);
        if (auto* strobe = static_cast<CStrobeDriver*>(devices[eICDeviceStrobe])) strobe->LEDTorchControl(1);
      }
      if (r.waitMs) KS_delay(0, static_cast<TICKS>(r.waitMs));
      if (r.restart && sensor) sensor->Standby(false);
      break;
    }
    default:
      break;
  }
}

// --- Commands -----------------------------------------------------------------

unsigned long CImageCaptureOska::ICCmdProcess(CICCmdView& cmd) {
  if (!cmd.Valid() || cmd.Channel() != channel) return kRefused;
  switch (CICCmdKindOf(cmd.Id())) {
    case eICCmdKind::kQueued:
      return CmdQueue(cmd);
    case eICCmdKind::kRejected:
      return kRefused;
    case eICCmdKind::kNoEffect:
      return 0;
    case eICCmdKind::kImmediate:
      break;
  }
  return CmdImmediate(cmd);
}

unsigned long CImageCaptureOska::CmdImmediate(CICCmdView& cmd) {
  // The commands the capture runs itself, one function each; the others are
  // the immediate table's, or serve devices and modes this filter does not
  // have yet (refused).
  struct sCase {
    uint32_t id;
    unsigned long (CImageCaptureOska::*run)(CICCmdView&);
  };
  static constexpr sCase kCases[] = {
      {eCICCmdCaptureStart, &CImageCaptureOska::CmdCaptureStart},
      {eCICCmdStreamingStart, &CImageCaptureOska::CmdStreamingStart},
      {eCICCmdCaptureStop, &CImageCaptureOska::CmdCaptureStop},
      {eCICCmdDoFlash, &CImageCaptureOska::CmdDoFlash},
      {eCICCmdConfigurationGet, &CImageCaptureOska::CmdQuery},
      {eCICCmdConfigurationCurrentGet, &CImageCaptureOska::CmdQuery},
      {eCICCmdStreamingModeGet, &CImageCaptureOska::CmdQuery},
      {eCICCmdHwInfoGet, &CImageCaptureOska::CmdQuery},
      {eCICCmdInfoGet, &CImageCaptureOska::CmdQuery},
      {eCICCmdSensorInfoGet, &CImageCaptureOska::CmdQuery},
      {eCICCmdNVStorageInfoGet, &CImageCaptureOska::CmdQuery},
      {eCICCmdPostStreamingStart, &CImageCaptureOska::CmdPostStreamingStart},
      {43, &CImageCaptureOska::CmdReprocessInputGo},
      {eCICCmdISPConfigured, &CImageCaptureOska::CmdIspConfigured},
      {eCICCmdSensorInstall, &CImageCaptureOska::CmdSensorInstall},
      {eCICCmdSensorStreamingStandby, &CImageCaptureOska::CmdSensorStandby},
      {eCICCmdWaitDeviceReady, &CImageCaptureOska::CmdWaitDeviceReady},
      {eCICCmdPropertyWrite, &CImageCaptureOska::CmdProperty},
      {eCICCmdPropertyRead, &CImageCaptureOska::CmdProperty},
      {eCICCmdProjectorScriptSet, &CImageCaptureOska::CmdProjectorScript},
      {eCICCmdSensorSecureBootSequenceSet, &CImageCaptureOska::CmdSecureBootSequenceSet},
      {eCICCmdMetaDataSizeGet, &CImageCaptureOska::CmdMetaDataSizeGet},
      {eCICCmdRegisterBankOpModeSet, &CImageCaptureOska::CmdBankOpModeSet},
      {eCICCmdZoom1xFESCropSet, &CImageCaptureOska::CmdFrontEndCropSet},
      {eCICCmdZoomUpdate, &CImageCaptureOska::CmdZoomUpdate},
      {eCICCmdFSCLSizeSet, &CImageCaptureOska::CmdFullSizeScalerSet},
      {eCICCmdProcWindowSizeSet, &CImageCaptureOska::CmdProcWindowSizeSet},
      {eCICCmdInitSifrBufferConfig, &CImageCaptureOska::CmdInitSifrBuffer},
  };
  for (sCase const& c : kCases)
    if (c.id == cmd.Id()) return (this->*c.run)(cmd);
  return CICImmediate::Run(*this, cmd);
}

unsigned long CImageCaptureOska::CmdCaptureStart(CICCmdView&) {
  if (captureState != 0)
    CLogger::Print("%s capture start task already %s!\n", Name(), captureState == 1 ? "STARTED" : "DONE");
  // A streaming start that waits for this preparation stays pending.
  streamingPending = streamToken != nullptr;
  MainPost(IC_EVENT_START);
  return 0;
}

unsigned long CImageCaptureOska::CmdStreamingStart(CICCmdView&) {
  startTime = IspTimeCodeGet();
  if (streamingMode == 5 || streamingMode == 6) return 0;
  // No sensor: no preparation will ever start the stream and release a
  // waiting sender, so the start is refused at once.
  if (!sensor) return kRefused;
  if (captureState == 2) {
    if (!streaming) StartStreaming();
    return 0;
  }
  // The start waits for the capture's preparation, which starts the stream
  // and releases the sender.
  streamingPending = true;
  if (!streamToken) streamToken = CmdDetach();
  return 0;
}

unsigned long CImageCaptureOska::CmdCaptureStop(CICCmdView&) {
  uint64_t const frequency = IspTimestampFrequency();
  double const seconds =
      frequency ? static_cast<double>(IspTimeCodeGet() - startTime) / static_cast<double>(frequency) : 0.0;
  if (seconds < 0.3 && dbgLevel >= kDbgLevelWarning)
    CLogger::Print("%s: very short start-stop duraton  (%f seconds, fc %d)!\n", Name(), seconds,
                   static_cast<int>(frameCounter));
  MainPost(IC_EVENT_STOP);
  // A replay ends with the stop (its sender released).
  ReplayStop();
  DevicesBackToTheirBus();
  // The flash is reset (twice with a strobe, as its torch may be on).
  FlashPost(eICFlashEventAbort);
  if (devices[eICDeviceStrobe]) FlashPost(eICFlashEventAbort);
  flashInProgress = false;
  return 0;
}

unsigned long CImageCaptureOska::CmdPostStreamingStart(CICCmdView&) { return 0; }

unsigned long CImageCaptureOska::CmdReprocessInputGo(CICCmdView&) {
  MainPost(IC_EVENT_REPROCESS_INPUT_GO);
  return 0;
}

unsigned long CImageCaptureOska::CmdIspConfigured(CICCmdView& cmd) {
  uint8_t configured = 0;
  if (!cmd.Get(0, &configured)) return kRefused;
  CSPost(configured ? eICCSEventIspConfigured : eICCSEventIspNotConfigured);
  return 0;
}

// The test mode's sensor of the kind given; with devices installed the
// capture initialises itself again for it at its next start.
unsigned long CImageCaptureOska::CmdSensorInstall(CICCmdView& cmd) {
  uint32_t kind = 0;
  if (!cmd.Get(0, &kind) || InstallFakeSensor(kind) != 0) return kRefused;
  if (devicesInstalled) DeInitialization();
  return 0;
}

unsigned long CImageCaptureOska::CmdSensorStandby(CICCmdView& cmd) {
  uint8_t standby = 0;
  if (!cmd.Get(0, &standby) || !sensor || !sensor->StreamingStandbySupported()) return kRefused;
  return sensor->Standby(standby != 0) == 0 ? 0 : kRefused;
}

unsigned long CImageCaptureOska::CmdWaitDeviceReady(CICCmdView& cmd) {
  uint32_t device = 0;
  if (!cmd.Get(0, &device)) return kRefused;
  // The sensor's boot or the capture's preparation running: released when
  // it ends.
  if (device == 0 && sensor && (bootState == 1 || captureState == 1) && !readyToken) readyToken = CmdDetach();
  return 0;
}

unsigned long CImageCaptureOska::CmdProperty(CICCmdView& cmd) {
  uint32_t p[2];
  if (!cmd.Get(0, p, sizeof p)) return kRefused;
  bool refused = false;
  bool const write = cmd.Id() == eCICCmdPropertyWrite;
  uint32_t const v = PropertyAccess(p[0], p[1], write, &refused);
  if (!write && !cmd.Reply(4, v)) return kRefused;
  return refused ? kRefused : 0;
}

unsigned long CImageCaptureOska::CmdSecureBootSequenceSet(CICCmdView& cmd) {
  // The host's script: its size and address in the shared window.
  uint32_t p[2] = {};
  bool const whole = cmd.Get(0, p, sizeof p);
  uint32_t const size = p[0], address = p[1];
  if (!whole || !size || !address || size > kSecureBootScriptMax || !IOProcessorRangeValid(address, size)) {
    CLogger::Print("%s ERROR: ch %lu, script parameters invalid %x %u\n", "CmdSensorSecureBootSeqSet",
                   static_cast<unsigned long>(cmd.Channel()), address, size);
    return kParametersInvalid;
  }
  // A script the sensor refuses (malformed, or a second one) is the
  // command's refusal, not a success.
  if (sensor && sensor->SecureBootSeqSet(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size) != 0)
    return kRefused;
  return 0;
}

unsigned long CImageCaptureOska::CmdMetaDataSizeGet(CICCmdView& cmd) {
  uint32_t* where = nullptr;
  if (!cmd.Get(0, &where) || !where) return kRefused;
  *where = sections.Total();
  return 0;
}

unsigned long CImageCaptureOska::CmdBankOpModeSet(CICCmdView& cmd) {
  uint32_t mode = 0;
  if (!cmd.Get(0, &mode)) return kRefused;
  windows.BankOpModeSet(mode);
  return 0;
}

unsigned long CImageCaptureOska::CmdFrontEndCropSet(CICCmdView& cmd) {
  sBTRect r;
  if (!cmd.Get(0, &r)) return kRefused;
  windows.FrontEndCropSet(r);
  return 0;
}

unsigned long CImageCaptureOska::CmdZoomUpdate(CICCmdView& cmd) {
  sICZoomParam const* z = nullptr;
  if (!cmd.Get(0, &z) || !z) return kRefused;
  windows.ProcessZoomUpdate(*z);
  return 0;
}

unsigned long CImageCaptureOska::CmdFullSizeScalerSet(CICCmdView& cmd) {
  sBTRect r;
  uint16_t size[2] = {};
  if (!cmd.Get(0, &r) || !cmd.Get(16, size, sizeof size)) return kRefused;
  windows.FullSizeScalerSet(r, size[0], size[1]);
  return 0;
}

unsigned long CImageCaptureOska::CmdProcWindowSizeSet(CICCmdView& cmd) {
  uint32_t window = 0;
  sBTRect const* r = nullptr;
  sICWindowSize const* size = nullptr;
  if (!cmd.Get(0, &window) || !cmd.Get(8, &r) || !cmd.Get(16, &size)) return kRefused;
  return windows.ProcWindowSizeSet(window, r, size) ? 0 : kRefused;
}

unsigned long CImageCaptureOska::CmdInitSifrBuffer(CICCmdView&) {
  InitSifrBuffer();
  return 0;
}

void CImageCaptureOska::ResetExecute() {
  // A streaming channel stops first; the reset follows once it stopped.
  if (MainState() == IC_STATE_IDLE) {
    MainPost(IC_EVENT_RESET);
    return;
  }
  resetAfterStop = true;
  MainPost(IC_EVENT_STOP);
}

unsigned int CImageCaptureOska::ChannelReset() {
  // A post from the filter's own task would wait for itself.
  if (TaskId() && KS_inqtask() != TaskId()) {
    PropertyWrite(channel, 0x0533, 2);
    PropertyWrite(channel, 0x0540, 0);
    // The stop waits until the channel has stopped; the reset then runs
    // in idle.
    if (streaming) CaptureStop(channel, -1);
    return Reset(channel, true);
  }
  PropertyAccess(0x0533, 2, true);
  PropertyAccess(0x0540, 0, true);
  ResetExecute();
  return 0;
}

// --- Properties ---------------------------------------------------------------

uint32_t CImageCaptureOska::PropertyAccess(uint32_t property, uint32_t value, bool write, bool* refused) {
  if (refused) *refused = false;
  auto refuse = [&] {
    if (refused) *refused = true;
    return 0u;
  };
  switch (property) {
    case 0x0501:
      // MIPI error injection: at once without a focus actuator (the timed
      // injection needs the actuator's ISP timer).
      if (write && !devices[eICDeviceFocus] && signalsTaken[kSigMipiError]) KS_signal(signals[kSigMipiError]);
      return 0;
    case 0x0504:
      if (!sensor) return 0;
      if (!write) return sensor->HdrRatioGet();
      // The ratio is 8.8 in 16 bits: a wider value is refused, not cut.
      if (value > 0xFFFF) return refuse();
      HdrRatioRequest(value);
      return 0;
    case 0x0540:
      if (write && sensor) sensor->SetSyncMode(static_cast<eImageSensorMultiSync>(value));
      return 0;
    case 0x0541:
      // Device resets: the I2C controller (0), the MIPI driver (1), the
      // link (8) as attached and the board's power supply (10).
      if (!write) return 0;
      if (value == 0 && devices[eICDeviceBus]) devices[eICDeviceBus]->Reset();
      if (value == 1 && devices[eICDeviceMipi]) devices[eICDeviceMipi]->Reset();
      if (value == 8 && devices[eICDeviceLink]) devices[eICDeviceLink]->Reset();
      if (value == 10 && board.powerReset) board.powerReset();
      if (value == 5) SensorBootStart();
      // The projector (or strobe) taken back up as after the image resumes.
      if (value == 7 && devices[eICDeviceStrobe]) static_cast<CStrobeDriver*>(devices[eICDeviceStrobe])->Resume();
      return 0;
    case 0x05A2: {
      // The debug flags. Bit 19 is the projector's torch: turned on it asks
      // the projector for mode 4, turned off for mode 5; without a
      // projector the bit is not kept.
      if (!write) return debugMask;
      constexpr uint32_t kTorch = 1u << 19;
      auto* strobe = projector && projector->IsProjector() ? static_cast<CStrobeDriver*>(devices[eICDeviceStrobe])
                                                           : nullptr;
      uint32_t const flags = strobe ? value : value & ~kTorch;
      if (strobe && ((flags ^ debugMask) & kTorch)) strobe->LEDTorchControl(flags & kTorch ? 4 : 5);
      debugMask = flags;
      return 0;
    }
    case 0x071A: case 0x071B: case 0x071C: case 0x071D: case 0x0735:
      // The focus actuator's controls; nothing without one.
      if (write && devices[eICDeviceFocus]) FocusControlProperty(property, value);
      return 0;
    case 0x0570:
      if (!sensor) return 0;
      if (write) sensor->SifrSkipRatioSet(value);
      return write ? 0 : sensor->SifrSkipRatioGet();
    case 0x050E:
      HostMetadataSectionInit();
      return 0;
    case 0x070F:
      if (write && sensor) sensor->SidebandDisable(value);
      return 0;
    case 0x0599: {
      // The sensor's bus, kept and bounded by the property table; a write
      // then moves the sensor (0xFFFF: onto the placeholder bus, whose
      // transfers go nowhere; any other bus: back onto its own).
      uint32_t v = value;
      if (properties.Access(property, &v, write) != 0) return refuse();
      if (!write) return v;
      SensorBusSwitch(value);
      return 0;
    }
    case 0x0731:
      // The script the host loaded becomes the projector's control table.
      if (write && value != 0 && projector && projector->IsProjector()) projector->ScriptEnable();
      return 0;
    case 0x05B0:
      // The test mode's sensor (0xBEEF the placeholder).
      if (!write) return 0;
      return InstallFakeSensor(value) == 0 ? 0 : refuse();
    case 0x0509:
      // With a projector the interval is its frame-skip (one frame fewer).
      if (write && projector && projector->IsProjector() && value > 0) {
        uint32_t skip = value - 1;
        properties.Access(0x05A4, &skip, true);
        return 0;
      }
      break;
    case 0x3000:
      // The strobe's debug entry (the driver keeps no copy to read back).
      if (write && devices[eICDeviceStrobe]) static_cast<CStrobeDriver*>(devices[eICDeviceStrobe])->SetDebugEntry(value);
      return 0;
    case 0x3101: case 0x3102: case 0x3103: case 0x3104: case 0x3105: case 0x3106: case 0x3107: case 0x3108:
      if (write) StrobeOverride(property, value);
      return 0;
    default:
      break;
  }
  uint32_t v = value;
  if (properties.Access(property, &v, write) != 0) return refuse();
  return write ? 0 : v;
}

// A new HDR ratio for the stream: the exposure state the frames carry
// (exposure, gains, frame length) queued again with the ratio, like the
// manual exposure commands' updates; nothing before the stream has one.
void CImageCaptureOska::HdrRatioRequest(uint32_t ratio) {
  sICAEUpdate d;
  if (!FrameExposureState(&d)) return;
  d.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog | sICAEUpdate::kGainSet | sICAEUpdate::kFrameLength;
  d.hdrRatio = static_cast<uint16_t>(ratio);
  ManualUpdate(d, false, false);
}

CSMBusController* CImageCaptureOska::PlaceholderBus() {
  if (CSMBusController* const boards = board.placeholderBus ? board.placeholderBus() : nullptr) return boards;
  if (!ownPlaceholderBus) ownPlaceholderBus = new CSMBusControllerDummy("DummySmb", this);
  return ownPlaceholderBus;
}

// 0xFFFF puts the sensor on the placeholder bus; any other bus gives the
// sensor back its own controller and makes the board's controller of
// that bus the channel's I2C controller (kept when the board has none).
void CImageCaptureOska::SensorBusSwitch(uint32_t bus) {
  if (bus == CICProperties::kDummyBus) {
    if (!sensor) return;
    if (CSMBusController* const placeholderBus = PlaceholderBus()) sensor->BusControllerSet(placeholderBus);
    return;
  }
  if (sensor) sensor->BusControllerRestore();
  if (CSMBusController* controller = board.bus ? board.bus(bus) : nullptr) devices[eICDeviceBus] = controller;
}

// The focus actuator's controls as the host sets them: ringing control,
// DAC limiting, the current sink, focus on or off (the low half) with its
// argument (the high half), the macro limiting mode.
void CImageCaptureOska::FocusControlProperty(uint32_t property, uint32_t value) {
  auto* focus = static_cast<CAutoFocusDevice*>(devices[eICDeviceFocus]);
  switch (property) {
    case 0x071A:
      focus->FocusARCControlSet(value);
      break;
    case 0x071B:
      focus->FocusDACLimitingEnable(value != 0);
      break;
    case 0x071C:
      focus->FocusISRCEnableSet(value != 0);
      break;
    case 0x071D:
      focus->FocusEnable((value & 0xFFFF) != 0, static_cast<uint16_t>(value >> 16));
      break;
    case 0x0735:
      focus->FocusMacroLimitingMode(value);
      break;
    default:
      break;
  }
}

// The strobe's overrides (write only): each is logged, and the current
// limits go to the strobe (the main flash's as its scale). Nothing without
// a strobe.
void CImageCaptureOska::StrobeOverride(uint32_t property, uint32_t value) {
  auto* strobe = static_cast<CStrobeDriver*>(devices[eICDeviceStrobe]);
  if (!strobe) return;
  static char const* const kNames[8] = {
      "NTC_ENABLE",           "NTC_OVERRIDE",         "IVFM_OVERRIDE",         "STROBE_CURRENT_OVERRIDE",
      "PREFLASH_CURRENT_OVERRIDE", "MOVIETORCH_CURRENT_OVERRIDE", "FLASHLIGHT_CURRENT_OVERRIDE", "TX_PIN_FORCE_DISABLE"};
  unsigned const k = property - 0x3101;
  if (k >= 8) return;
  CLogger::Print("ISP_PROPERTY_IC_STROBE_%s: value: 0x%x\n", kNames[k], value);
  uint16_t const v = static_cast<uint16_t>(value);
  if (property == 0x3104) strobe->LEDMainFlashCurrentLimitSet(0, v);
  if (property == 0x3105) strobe->LEDPreFlashCurrentLimitSet(0, v);
  if (property == 0x3106) strobe->LEDTorchCurrentLimitSet(0, v);
  if (property == 0x3107) strobe->LEDFlashlightCurrentLimitSet(0, v);
}

// --- Information ----------------------------------------------------------------

int CImageCaptureOska::Info() const {
  tOutputter out = Outputter();
  int n = CICFilterBase::Info();
  n += out("  Channel = %d SIF %d frameSkippingInterval %d\n", static_cast<int>(channel), 0,
           static_cast<int>(properties.skipInterval));
  n += out("  Pending Updates = AE %d+%d\n", static_cast<int>(aeQueue.Size()), static_cast<int>(irQueue.Size()));
  n += out("  Delayed Updates = AF %d\n", static_cast<int>(delayedFocus.Pending()));
  n += out("  missedArmCount = %d\n", static_cast<int>(notArmed));
  n += out("  Current configuration index = %d \n", static_cast<int>(configIndex));
  n += out("  Output frames = %d, droppedFrames = %d\n", static_cast<int>(framesSent), static_cast<int>(droppedFrames));
  for (unsigned long s = 0; s < CICHostMetaSections::kSections; ++s)
    if (sections.EnabledGet(s)) n += out("  Meta data section %d enabled.\n", static_cast<int>(s));
  if (sensor) n += out("  Image sensor = [%s]\n", sensor->Name());
  // The record once taken (a filled one carries its constant 2,048).
  if (sensor && sensorInfo.constant2048) {
    sCImageSensorInfo const& i = sensorInfo;
    n += out("  Sensor information: address 0x%x, bus clock %u Hz, %u test patterns, interface %u, %u\n",
             i.deviceAddress, i.i2cClock, i.testPatterns, i.interface, i.constant2048);
    n += out("  Sensor module: longest frame %u us, chip word 0x%08x, serial %.18s\n", i.longestFrameUs, i.chipWord,
             i.module.serial);
  }
  return n;
}
