// The multi-camera capture wrapper and its per-camera stub.
#include "camera/ic_capture_wrapper.h"

#include <algorithm>
#include <cstring>

#include "camera/ic_capture_stub.h"
#include "camera/ic_filter_base.h"
#include "camera/image_sensor.h"
#include "camera/sensor_interface.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"

namespace {

// The payload word at `offset`, 0 past the payload.
uint64_t Word(uint8_t const* args, unsigned long length, unsigned long offset) {
  uint64_t v = 0;
  if (args && offset + sizeof v <= length) std::memcpy(&v, args + offset, sizeof v);
  return v;
}

}  // namespace

// --- The wrapper --------------------------------------------------------------

CImageCaptureWrapper::CImageCaptureWrapper(char const* name, CObject* parent, int priority, unsigned long first,
                                           unsigned long count)
    : CMultiFilter(name, parent, priority, count < kCameras ? count : kCameras, count < kCameras ? count : kCameras,
                   kPorts, kPorts, kPins, 0, 0),
      firstChannel(first),
      cameraCount(count < kCameras ? count : kCameras) {}

CImageCaptureWrapper::~CImageCaptureWrapper() { CamerasRelease(); }

void CImageCaptureWrapper::CamerasRelease() {
  if (released) return;
  released = true;
  if (TaskId()) {
    Stop();
    TearDown();
  }
  if (pendingRequest) pendingRequest->Release(false, false);
  pendingRequest = nullptr;
  // The task may still take a signal: it finds no camera once they go.
  CImageCaptureWendoStub* gone[kCameras];
  for (unsigned long k = 0; k < kCameras; ++k) {
    gone[k] = cameras[k];
    cameras[k] = nullptr;
  }
  for (CImageCaptureWendoStub* c : gone) delete c;
}

void CImageCaptureWrapper::ZoomDrop(unsigned long camera) {
  if (camera < kCameras) pendingZoomFlag[camera] = 0;
}

unsigned int CImageCaptureWrapper::Run(bool) {
  if (TaskId()) return kRefused;
  InstallDevices();
  unsigned long n = 0;
  for (unsigned long k = 0; k < cameraCount; ++k) {
    if (!cameras[k]) continue;
    uint32_t count = 0;
    long const* objects = cameras[k]->WaitObjectsGet(&count);
    for (uint32_t i = 0; i < count && i < kWaitPerCamera && objects[i]; ++i) waitSignals[n++] = objects[i];
  }
  if (Spawn(kStack, n, waitSignals, true) != 0) {
    YOMBLE_ERR(dbgLevel, "%s: the task was not spawned (%lu signals)\n", Name(), n);
    return kRefused;
  }
  for (unsigned long k = 0; k < cameraCount; ++k)
    if (cameras[k]) cameras[k]->WaitObjectsHandOver();
  Setup();
  Start();
  CLogger::Log("%s: KTRACE_EVENT_IC_SETUP\n", Name());
  CImageCaptureOska::Trace(kTraceSetup);
  return 0;
}

unsigned int CImageCaptureWrapper::ChannelStartAsync(unsigned long camera) {
  if (camera >= cameraCount || !cameras[camera] || !TaskId()) return kRefused;
  // One record per camera, valid until served; a start still in the
  // mailbox is not posted again.
  if (startPosted[camera] && !started[camera]) return kRefused;
  sCIOObjectCmd& r = startRecords[camera];
  CmdBuild(&r, CmdSequenceNext(), eCIOObjectCmdChannelStart, 24);
  r.ArgSet(0, camera);
  r.ArgSet(8, camera * kPins * kPorts);
  r.ArgSet(16, kPins * kPorts);
  startPosted[camera] = true;
  started[camera] = false;
  return Cmd(&r, 0);
}

unsigned int CImageCaptureWrapper::WaitForAsyncStartDone(unsigned long camera) {
  uint64_t const words[4] = {};
  return PostOwn(eCmdWaitStart, camera, words);
}

unsigned int CImageCaptureWrapper::ChannelStop(unsigned long camera, int timeout) {
  if (camera >= cameraCount) return kRefused;
  return CMultiFilter::ChannelStop(camera, timeout);
}

unsigned int CImageCaptureWrapper::ChannelReset(unsigned long) { return 0; }
uint8_t CImageCaptureWrapper::CameraHeld(unsigned long) const { return 0; }
uint8_t CImageCaptureWrapper::PreviewMaster(unsigned long) const { return 0; }

unsigned int CImageCaptureWrapper::PostOwn(int32_t code, unsigned long camera, uint64_t const (&words)[4]) {
  sCIOObjectCmd r;
  CmdBuild(&r, CmdSequenceNext(), code, 48);
  r.ArgSet(0, camera);
  r.ArgSet(8, 1);
  for (unsigned k = 0; k < 4; ++k) r.ArgSet(16 + 8 * k, words[k]);
  unsigned int const s = Cmd(&r, -1);
  return s ? s : r.msg.reserved;
}

unsigned int CImageCaptureWrapper::BindInput(unsigned long camera, unsigned long port, unsigned long pin, CPipe* pipe) {
  uint64_t const words[4] = {pin, port, reinterpret_cast<uintptr_t>(pipe), 0};
  return PostOwn(eCmdBindInput, camera, words);
}

unsigned int CImageCaptureWrapper::BindOutput(unsigned long camera, unsigned long port, unsigned long pin, CPipe* pipe) {
  if (port >= kPorts) return kRefused;
  uint64_t const words[4] = {pin, port, reinterpret_cast<uintptr_t>(pipe), 0};
  return PostOwn(eCmdBindOutput, camera, words);
}

unsigned int CImageCaptureWrapper::BindBufferPool(unsigned long camera, unsigned long port, unsigned long pin,
                                                  CBufferPool* pool) {
  if (port >= kPorts) return kRefused;
  uint64_t const words[4] = {pin, port, reinterpret_cast<uintptr_t>(pool), 0};
  return PostOwn(eCmdBindBufferPool, camera, words);
}

unsigned int CImageCaptureWrapper::SessionStatusGet(uint8_t* status, unsigned long size) {
  uint64_t const words[4] = {reinterpret_cast<uintptr_t>(status), size, 0, 0};
  return PostOwn(eCmdSessionStatus, 0, words);
}

unsigned int CImageCaptureWrapper::ZoomSet(uint8_t const* records, uint8_t count) {
  sCIOObjectCmd r;
  CmdBuild(&r, CmdSequenceNext(), eCmdZoom, 32);
  r.ArgSet(CICCmdLayout::kChannelAt, firstChannel);
  r.msg.cmd.args[CICCmdLayout::kParamsAt] = count;
  r.ArgSet(24, reinterpret_cast<uintptr_t>(records));
  unsigned int const s = Cmd(&r, -1);
  return s ? s : r.msg.reserved;
}

void CImageCaptureWrapper::ZoomApply(unsigned long camera, uint8_t const* params) {
  if (camera < cameraCount && cameras[camera]) cameras[camera]->ZoomApply(params);
}

void CImageCaptureWrapper::ApplySynchronizedZoom() {
  // The flags are bytes, so a store to one may alias the count: the loop
  // runs on a local bound held to the array.
  unsigned long const n = cameraCount < kCameras ? cameraCount : kCameras;
  for (unsigned long k = 0; k < n; ++k) {
    if (!pendingZoomFlag[k]) continue;
    ZoomApply(k, pendingZoom[k]);
    pendingZoomFlag[k] = 0;
  }
}

void CImageCaptureWrapper::CameraInterfaceSelect(CImageCaptureOska* camera, sCameraInterface const& r) {
  if (!camera) return;
  camera->AttachDevice(eICDeviceBus, r.bus);
  camera->AttachDevice(eICDeviceSensorInterface, r.sensorInterface);
  camera->AttachDevice(eICDeviceLink, r.link);
  camera->AttachDevice(eICDeviceMipi, r.mipi);
  camera->AttachDevice(eICDeviceDMASource, r.inputDma);
  camera->AttachDevice(eICDeviceOutputDMA, r.outputDma);
  camera->AttachDevice(eICDeviceThumbnailDMA, r.thumbnailDma);
}

int CImageCaptureWrapper::Info() const {
  int const r = CMultiFilter::Info();
  CLogger::Print("  first channel %lu, cameras %lu, sync mode %u, frames %u\n", firstChannel, cameraCount,
                 static_cast<unsigned>(syncMode), static_cast<unsigned>(syncFrameCounter));
  return r;
}

// --- On the task ----------------------------------------------------------------

void CImageCaptureWrapper::ChannelStarted(unsigned long camera) {
  if (camera >= cameraCount || !cameras[camera]) return;
  CLogger::Log("%s: KTRACE_EVENT_ICWRAPPER_CH_STARTED %lu\n", Name(), camera);
  CImageCaptureOska::Trace(kTraceChannelStarted);
  cameras[camera]->WrapperSetup();
  cameras[camera]->WrapperStarted();
  started[camera] = true;
  startPosted[camera] = false;
  bool all = true;
  for (unsigned long k = 0; k < cameraCount; ++k) all = all && (started[k] || !cameras[k]);
  if (all && !allReady) {
    allReady = true;
    AllChannelsReady();
  }
}

void CImageCaptureWrapper::ChannelStopped(unsigned long camera) {
  if (camera >= cameraCount || !cameras[camera]) return;
  cameras[camera]->WrapperStopped();
  cameras[camera]->WrapperTearDown();
  started[camera] = false;
  allReady = false;
}

void CImageCaptureWrapper::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                           unsigned long extraLength, void* extra) {
  unsigned long const camera = pin / kPins;
  if (camera < cameraCount && cameras[camera]) {
    cameras[camera]->WrapperBuffer(pin % kPins, count, buffers, extraLength, extra);
    return;
  }
  CMultiFilter::BufferProcessor(pin, count, buffers, extraLength, extra);
}

void CImageCaptureWrapper::DataProcessor(unsigned long pin, unsigned long length, void* data) {
  unsigned long const camera = pin / kPins;
  if (camera < cameraCount && cameras[camera]) cameras[camera]->WrapperData(pin % kPins, length, data);
}

unsigned long CImageCaptureWrapper::SignalProcessor(long signal) {
  unsigned long r = static_cast<unsigned long>(-1);
  for (unsigned long k = 0; k < cameraCount; ++k) {
    if (!cameras[k]) continue;
    r = cameras[k]->WrapperSignal(signal);
    if (r == 0) break;
  }
  return r;
}

long CImageCaptureWrapper::CameraOf(unsigned long length, void const* args) const {
  uint64_t const channel = Word(static_cast<uint8_t const*>(args), length, CICCmdLayout::kChannelAt);
  if (channel < firstChannel || channel - firstChannel >= cameraCount || !cameras[channel - firstChannel]) return -1;
  return static_cast<long>(channel - firstChannel);
}

unsigned long CImageCaptureWrapper::CameraCmd(unsigned long camera, unsigned long code, unsigned long length,
                                              unsigned long capacity, void* args) {
  // The camera's processor writes its result into the record the wrapper
  // is serving (its view of the current command is the wrapper's).
  return cameras[camera]->WrapperCmd(code, length, capacity, args);
}

unsigned long CImageCaptureWrapper::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity,
                                                 void* args) {
  int32_t const id = static_cast<int32_t>(code);
  auto* a = static_cast<uint8_t*>(args);
  unsigned long r = kRefused;
  if (id >= eCmdSessionStatus && id <= eCmdBindInput) {
    r = OwnCmd(id, a, length);
  } else if (id == eCmdZoom) {
    r = OwnCmd(id, a, length);
  } else {
    long const camera = CameraOf(length, args);
    if (camera < 0) {
      YOMBLE_ERR(dbgLevel, "%s: command %d for channel %llu, which no camera serves\n", Name(), static_cast<int>(id),
                 static_cast<unsigned long long>(Word(a, length, CICCmdLayout::kChannelAt)));
    } else {
      return CameraCmd(static_cast<unsigned long>(camera), code, length, capacity, args);
    }
  }
  if (sCIOObjectCmd* record = CmdCurrent(); record && !CmdIsDetached() && record->msg.cmd.args == args && capacity)
    record->msg.reserved = static_cast<uint32_t>(r);
  return r;
}

unsigned long CImageCaptureWrapper::OwnCmd(int32_t id, uint8_t* a, unsigned long length) {
  uint64_t const camera = Word(a, length, 0), pin = Word(a, length, 16), port = Word(a, length, 24);
  uint64_t const object = Word(a, length, 32);
  bool const cameraOk = camera < cameraCount && cameras[camera];
  switch (id) {
    case eCmdBindInput:
      if (!cameraOk || pin >= kPins || port >= kPorts) return kRefused;
      return Sources((camera * kPorts + port) * kPins + pin, reinterpret_cast<CPipe*>(static_cast<uintptr_t>(object)));
    case eCmdBindBufferPool:
      if (!cameraOk) return kRefused;
      return cameras[camera]->BindBufferPool(firstChannel + camera, port, pin,
                                             reinterpret_cast<CBufferPool*>(static_cast<uintptr_t>(object)));
    case eCmdBindOutput:
      if (!cameraOk) return kRefused;
      return cameras[camera]->BindOutput(firstChannel + camera, port, pin,
                                         reinterpret_cast<CPipe*>(static_cast<uintptr_t>(object)));
    case eCmdWaitStart:
      // The start was posted before the wait and is carried out first:
      // a camera that has not started has no start coming.
      return cameraOk && started[camera] ? 0 : kRefused;
    case eCmdSessionStatus: {
      auto* status = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Word(a, length, 16)));
      uint64_t const size = Word(a, length, 24);
      if (!status || size < kSessionStatusSize) return kRefused;
      for (unsigned long k = 0; k < cameraCount; ++k) {
        if (!cameras[k] || !cameras[k]->SessionActive()) continue;
        uint16_t n = 0;
        std::memcpy(&n, status + 8, sizeof n);
        if (n >= kSessionEntries) break;
        cameras[k]->SessionEntry(status + 12 + kSessionEntrySize * n);
        ++n;
        std::memcpy(status + 8, &n, sizeof n);
      }
      return 0;
    }
    case eCmdZoom: {
      uint8_t const count = length > CICCmdLayout::kParamsAt ? a[CICCmdLayout::kParamsAt] : 0;
      auto const* records = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(Word(a, length, 24)));
      if (count > kZoomRecordsMax || (count && !records)) return kRefused;
      for (uint8_t i = 0; i < count; ++i) {
        uint8_t const* rec = records + kZoomRecord * i;
        for (unsigned long k = 0; k < cameraCount; ++k) {
          if (!cameras[k] || cameras[k]->CameraChannel() != rec[0]) continue;
          if (rec[kZoomApplyNow] || syncMode == 0) {
            ZoomApply(k, rec + 4);
          } else {
            std::memcpy(pendingZoom[k], rec + 4, kZoomParams);
            pendingZoomFlag[k] = 1;
          }
        }
      }
      return 0;
    }
    default:
      return kRefused;
  }
}

// --- The stub -----------------------------------------------------------------

CImageCaptureWendoStub::CImageCaptureWendoStub(char const* name, CObject* parent, int priority, unsigned long ch,
                                               unsigned sif, CImageCaptureWrapper* w)
    : CImageCaptureWendo(name, parent, priority, ch, false), wrapper(w) {
  sifIndex = sif < 4 ? sif : static_cast<unsigned>(ch & 3);
  CommonInitialization();
}

unsigned int CImageCaptureWendoStub::Cmd(sCIOObjectCmd* record, int timeout) {
  return wrapper ? wrapper->Cmd(record, timeout) : kRefused;
}
unsigned int CImageCaptureWendoStub::Cmd(sCIOObjectCmd* record, long sema) {
  return wrapper ? wrapper->Cmd(record, sema) : kRefused;
}
void CImageCaptureWendoStub::CmdDeferringRequest() {
  if (wrapper) wrapper->CmdDeferringRequest();
}
void CImageCaptureWendoStub::CmdAcknowledge() {
  if (wrapper) wrapper->CmdAcknowledge();
}
sCIOObjectCmd* CImageCaptureWendoStub::CmdDetach() { return wrapper ? wrapper->CmdDetach() : nullptr; }
bool CImageCaptureWendoStub::CmdIsDetached() const { return wrapper && wrapper->CmdIsDetached(); }
sCIOObjectCmd* CImageCaptureWendoStub::CmdCurrent() const { return wrapper ? wrapper->CurrentCmd() : nullptr; }

void CImageCaptureWendoStub::InstallDevices() {
  // The other devices are the wrapper's choice (its camera interface).
  InstallInputDma();
  InterruptsRegister();
}

void CImageCaptureWendoStub::FocusFrameSkipSet(uint16_t skip, bool clearCounter) {
  focusFrameSkip = skip;
  if (clearCounter) focusSkipCounter = 0;
}

void CImageCaptureWendoStub::NewFrameProcessing(uint32_t mode) {
  held = wrapper && wrapper->CameraHeld(channel - wrapper->FirstChannel());
  if (held) {
    CImageCaptureWendo::NewFrameProcessing(mode);
    focusSkipCounter = 0;
  } else {
    CImageCaptureWendo::NewFrameProcessing(focusSkipCounter == 0 && focusFrameSkip != 0 ? mode : 0);
  }
  // The frame's preview-master mark is the pair's.
  if (sICFrameMeta* m = MetaBuffers().FrameMeta())
    m->previewMaster = wrapper ? wrapper->PreviewMaster(channel - wrapper->FirstChannel()) : 0;
  if (wrapper && wrapper->SyncMode() != 0) ReadOutNarrow(focusSkipCounter != 0);
  if (sensor) sensor->UpdateQuietTime();
  previousSkipCounter = focusSkipCounter;
  if (++focusSkipCounter >= focusFrameSkip) focusSkipCounter = 0;
}

void CImageCaptureWendoStub::ReadOutNarrow(bool skipped) {
  sCImageSensorConfig const* c = SensorConfig();
  if (!sensor || !c || !c->width) return;
  uint16_t ox = 0, oy = 0, cx = 0, cy = 0;
  sensor->ReadOutOffsetGet(&ox, &oy, static_cast<unsigned long>(-1));
  sensor->SensorDigitalCropGet(&cx, &cy);
  auto cut = [](int64_t v) { return static_cast<uint16_t>(std::min<int64_t>(std::max<int64_t>(v, 0), 0xFFFF)); };
  if (skipped) {
    if (auto* sif = static_cast<CSensorInterface*>(Device(eICDeviceSensorInterface))) sif->Enable(false, true);
    sensor->ReadOutSizeSet(true, 0, static_cast<uint16_t>(c->width - 1), oy, cut(int64_t{oy} + 7), false);
    return;
  }
  sBTRect const& r = ZoomCrop();
  if (!r.width || !r.height) return;
  sensor->ReadOutSizeSet(true, cut(int64_t{r.x} + ox - cx), cut(int64_t{r.x} + ox + r.width - 1),
                         cut(int64_t{r.y} + oy - cy), cut(int64_t{r.y} + oy + r.height - 1), false);
}

void CImageCaptureWendoStub::SessionEntry(uint8_t* entry) const {
  uint32_t const words[7] = {static_cast<uint32_t>(channel), Streaming() ? 1u : 0u, static_cast<uint32_t>(MainState()),
                             FrameCounter(), FramesSent(), DroppedFrames(), syncWord};
  std::memcpy(entry, words, sizeof words);
}

void CImageCaptureWendoStub::ZoomApply(uint8_t const* params) {
  std::memcpy(zoom, params, sizeof zoom);
  ++zooms;
  // The wrapper's zoom parameters are the capture's zoom record: its
  // groups wait for this camera's next frame.
  static_assert(sizeof(sICZoomParam) == sizeof zoom, "the wrapper's zoom parameters are the capture's record");
  sICZoomParam record;
  std::memcpy(&record, params, sizeof record);
  ZoomUpdateTake(record);
}

void CImageCaptureWendoStub::UpdaetAEParameters() {
  sICFrameMeta const* m = MetaBuffers().FrameMeta();
  if (!m) return;
  deferred.exposure = m->exposureCounts;
  deferred.lines = m->frameLength;
  deferred.analog = m->analogGain ? m->analogGain : 256;
  deferred.sensorDigital = m->sensorDigitalGain ? m->sensorDigitalGain : 256;
  deferred.pipelineDigital = m->digitalGain ? m->digitalGain : 256;
}

void CImageCaptureWendoStub::CaptureDataStartExecute(uint32_t argument, bool restart) {
  CImageCaptureWendo::CaptureDataStartExecute(argument, restart);
  UpdaetAEParameters();
  deferred.flags = 0;
}

void CImageCaptureWendoStub::StartStreamingSlave(uint32_t lines, uint32_t exposure, uint32_t gain) {
  CImageCaptureWendo::StartStreamingSlave(lines, exposure, gain);
  UpdaetAEParameters();
}

void CImageCaptureWendoStub::StartStreamingSlaveVUpdate(uint32_t rate) {
  CImageCaptureWendo::StartStreamingSlaveVUpdate(rate);
  UpdaetAEParameters();
}

bool CImageCaptureWendoStub::UpdateDefer(sICAEUpdate const& d, bool adjustExposure, bool compensate,
                                         bool adjustGains) {
  if (immediateUpdates || !wrapper || wrapper->SyncMode() == 0) return false;
  // An update with nothing to write leaves the kept one as it is.
  if (d.flags == 0) return true;
  deferred = d;
  deferredExposure = adjustExposure;
  deferredCompensate = compensate;
  deferredGains = adjustGains;
  return true;
}

void CImageCaptureWendoStub::DeferredDrop() {
  deferred = sICAEUpdate{};
  UpdaetAEParameters();
}

bool CImageCaptureWendoStub::DeferredSend() {
  if (deferred.flags == 0) return false;
  UpdateSplit(deferred, deferredExposure, deferredCompensate, deferredGains, true);
  deferred.flags = 0;
  return true;
}
