// The channels' captures as the image runs them (camera/image_captures.h).
#include "camera/image_captures.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "camera/auto_focus_device.h"
#include "camera/image_sensor.h"
#include "camera/focus_discovery.h"
#include "camera/ic_capture_port.h"
#include "camera/ic_capture_wendo.h"
#include "camera/ic_capture_dual.h"
#include "camera/ic_windows.h"
#include "camera/image_flow.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

using camera::image::Captures;

bool Captures::echo = false;
CImageFlowWendo* Captures::graph = nullptr;
CImageCaptureWendo* Captures::filters[kChannels];
bool Captures::cameraStream = false;
uint16_t Captures::rawWidth = 64;
uint16_t Captures::rawHeight = 48;
unsigned long Captures::streamConfig = 0;
uint32_t Captures::discoveryChannels = 0;
Captures::SensorMake Captures::standInSensor = nullptr;
int32_t Captures::hostConfig[kChannels] = {-1, -1, -1, -1, -1, -1};
bool Captures::discoverFocus = false;
sApsCalData const* Captures::focusCalibration[kChannels] = {};
sOisCalData const* Captures::stabiliserCalibration[kChannels] = {};

namespace {

// The stand-in sensors made, by channel (none in the image).
CImageSensor* gSensors[Captures::kChannels];

// The channels whose camera streams now (their stream started outside
// the port or through it, not stopped yet).
bool gStreaming[Captures::kChannels];

}  // namespace

unsigned long Captures::StreamConfigOf(unsigned long c) {
  return c < kChannels && hostConfig[c] >= 0 ? static_cast<unsigned long>(hostConfig[c]) : streamConfig;
}

// Whether the camera streams the channel: with `cameraStream`, when it
// has raw buffers (the host's raw pool or the channel's own).
bool Captures::CameraStreams(unsigned long c) {
  if (c >= kChannels) return false;
  CImageCaptureWendo* ic = Captures::filters[c];
  if (!Captures::cameraStream || !ic) return false;
  for (unsigned long pin : {CImageCaptureOska::kPoolRaw, CImageCaptureOska::kPoolRawFallback})
    if (CBufferPool* raw = ic->PoolAt(c, 0, pin); raw && raw->BufferInPoolGet() > 0) return true;
  return false;
}

namespace {
// A test's stand-in sensor on the channel's camera, once a channel, when
// one is registered: none on a channel left to the capture's discovery.
void SensorAttach(unsigned long c) {
  CImageCaptureWendo* ic = Captures::filters[c];
  if (gSensors[c] || !ic || !Captures::standInSensor || (Captures::discoveryChannels >> c & 1)) return;
  gSensors[c] = Captures::standInSensor();
  if (gSensors[c] && !ic->ImageSensorGet()) ic->AttachDevice(eICDeviceImageSensor, gSensors[c]);
}

// The camera's stream begun: its sensor, once. Its outputs stay as the
// graph bound them (its frames on "ICOut" to the frame history, its
// statistics to the statistics filters the graph routes them to). False
// when the channel streams already.
bool StreamBegin(unsigned long c) {
  if (gStreaming[c]) return false;
  SensorAttach(c);
  gStreaming[c] = true;
  return true;
}

}  // namespace

// A start of the camera's stream outside the port: its sensor, its
// configuration (the host's selection, else `streamConfig`), the
// capture's preparation and stream.
bool Captures::CameraStreamStart(unsigned long c) {
  CImageCaptureWendo* ic = c < kChannels ? filters[c] : nullptr;
  if (!ic || !StreamBegin(c)) return false;
  uint32_t const config = static_cast<uint32_t>(Captures::StreamConfigOf(c));
  ic->Post(eCICCmdConfigurationSet, c, 1, &config, sizeof config);
  return ic->CaptureStart(c) == 0 && ic->StreamingStart(c) == 0;
}

namespace {
// The channel's stream over.
void StreamEnd(unsigned long c) { gStreaming[c] = false; }

// "CIC: Op(channel, values) served by Capture: status s"; property ids in hex.
void ServedLog(unsigned long c, char const* operation, std::initializer_list<uint64_t> values, char const* by,
               int status) {
  char line[256];
  int n = std::snprintf(line, sizeof line, "CIC: %s(%lu", operation, c);
  bool id = std::strncmp(operation, "Property", 8) == 0;
  for (uint64_t v : values) {
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) break;
    char const* format = id || v >= 0x10000 ? ", %#" PRIx64 : ", %" PRIu64;
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), format, v);
    id = false;
  }
  CLogger::Print("%s) served by %s: status %d\n", line, by, status);
}

// The dual-stream controller's zoom of a multi-camera group: `members`
// entries of {u32 channel, the controller's zoom record}. Each member's
// record goes to the pair wrapper that runs its camera, one command a
// wrapper, so the cameras of a pair change at the same frame (at the
// pair's next common frame boundary while it is synchronised). Refused
// whole, nothing applied, when the entries are not `members` records, a
// group is empty or larger than a command holds, or a member's channel has
// no wrapper in the graph.
constexpr uint32_t kGroupEntry = 4 + CICCapturePort::kZoomRecordSize;
int MultiCamZoomUpdate(unsigned long members, uint8_t const* entries, uint32_t size) {
  CImageFlowWendo* flow = Captures::graph;
  bool ok = flow && entries && members > 0 && members <= CImageCaptureWrapper::kZoomRecordsMax &&
            size == members * kGroupEntry;
  CImageCaptureWrapper* wrappers[CImageCaptureWrapper::kZoomRecordsMax] = {};
  uint8_t records[CImageCaptureWrapper::kZoomRecordsMax][CImageCaptureWrapper::kZoomRecord] = {};
  for (unsigned long m = 0; ok && m < members; ++m) {
    uint8_t const* e = entries + m * kGroupEntry;
    uint32_t channel = 0;
    std::memcpy(&channel, e, sizeof channel);
    unsigned long local = 0;
    wrappers[m] = channel < Captures::kChannels ? flow->WrapperOf(channel, &local) : nullptr;
    sICZoomParam zoom;
    ok = wrappers[m] && CICCapturePort::ZoomParamOf(e + 4, CICCapturePort::kZoomRecordSize, &zoom);
    // The wrapper's record: the channel, then the zoom parameters; its
    // apply-now byte stays clear.
    records[m][0] = static_cast<uint8_t>(channel);
    std::memcpy(&records[m][4], &zoom, sizeof zoom);
  }
  if (!ok) {
    CLogger::Print("CIC: MultiCamZoomUpdate of %lu members in %u bytes refused\n", members, size);
    return CICFilterBase::kRefused;
  }
  // One command a wrapper, its members' records in their order.
  int status = 0;
  bool sent[CImageCaptureWrapper::kZoomRecordsMax] = {};
  for (unsigned long m = 0; m < members; ++m) {
    if (sent[m]) continue;
    uint8_t batch[CImageCaptureWrapper::kZoomRecordsMax][CImageCaptureWrapper::kZoomRecord];
    uint8_t n = 0;
    for (unsigned long k = m; k < members; ++k) {
      if (wrappers[k] != wrappers[m]) continue;
      std::memcpy(batch[n++], records[k], sizeof batch[0]);
      sent[k] = true;
    }
    int const s = static_cast<int>(wrappers[m]->ZoomSet(&batch[0][0], n));
    if (Captures::echo) ServedLog(members, "MultiCamZoomUpdate", {n}, wrappers[m]->Name(), s);
    if (s && !status) status = s;
  }
  return status;
}

// The graph's captures in front of the port behind: the calls a capture
// has a command for reach the channel's camera (logged with `echo`); the
// preparation of a channel whose camera streams (the controller's, else
// its stream's) begins its stream, its stop ends it; the other calls go
// on to the port behind.
class CImageCapturePort : public CICCapturePort {
 public:
  int Call(unsigned long channel, char const* operation, int32_t const* args, unsigned count, uint32_t* out,
           unsigned outCount, uint8_t const* block, uint32_t blockSize) override {
    if (operation && std::strcmp(operation, "MultiCamZoomUpdate") == 0)
      return MultiCamZoomUpdate(channel, block, blockSize);
    return CICCapturePort::Call(channel, operation, args, count, out, outCount, block, blockSize);
  }
  int CaptureStart(unsigned long c) override {
    int const status = CICCapturePort::CaptureStart(c);
    if (c < Captures::kChannels) prepared[c] = status == 0;
    return status;
  }
  int StreamingStart(unsigned long c) override {
    if (!Captures::CameraStreams(c)) return CICBasePort::StreamingStart(c);
    if (!StreamBegin(c)) {
      CLogger::Print("CIC: channel %lu: the camera's stream did not start\n", c);
      return -1;
    }
    // The configuration of the stream, or the host's selection on a
    // channel left to the capture's discovery; a capture the controller
    // did not prepare is prepared.
    CICCapturePort::ConfigurationSet(c, static_cast<unsigned int>(Captures::StreamConfigOf(c)), true);
    int const ready = prepared[c] ? 0 : CaptureStart(c);
    int const started = CICCapturePort::StreamingStart(c);
    return ready ? ready : started;
  }
  int ConfigurationSet(unsigned long c, unsigned int config, bool apply) override {
    if (c < Captures::kChannels && config < 0x7FFFFFFFu) Captures::hostConfig[c] = static_cast<int32_t>(config);
    return CICCapturePort::ConfigurationSet(c, config, apply);
  }
  // No engine in the graph takes on-the-fly frames from the front end:
  // a mode that sends them (anything but stand-by, DMA, the sensor
  // interface's DMA and the two without a stream) is DMA for the capture.
  int StreamingModeSet(unsigned long c, int mode, bool apply) override {
    bool const onTheFly = mode > 1 && mode != 5 && mode != 6 && mode != 7;
    if (onTheFly && Captures::echo) CLogger::Print("CIC: channel %lu: streaming mode %d taken as DMA (1)\n", c, mode);
    return CICCapturePort::StreamingModeSet(c, onTheFly ? 1 : mode, apply);
  }
  int CaptureStop(unsigned long c, int timeout) override {
    bool const wasPrepared = c < Captures::kChannels && prepared[c];
    if (c < Captures::kChannels) prepared[c] = false;
    // A capture prepared for a stream that never began (its channel's
    // start failed after the preparation) holds its first frame's
    // buffers: it is stopped too.
    if (!Captures::CameraStreaming(c))
      return wasPrepared ? CICCapturePort::CaptureStop(c, timeout) : CICBasePort::CaptureStop(c, timeout);
    int const result = CICCapturePort::CaptureStop(c, timeout);
    StreamEnd(c);
    return result;
  }

 protected:
  void Served(unsigned long c, char const* operation, std::initializer_list<uint64_t> values, int status) override {
    if (Captures::echo) ServedLog(c, operation, values, CaptureGet(c)->Name(), status);
  }

 private:
  // The capture was prepared for its next stream (a start since its stop).
  bool prepared[Captures::kChannels] = {};
};
CImageCapturePort gPort;
}  // namespace

void Captures::CameraStreamStop(unsigned long c, int timeout) {
  CImageCaptureWendo* ic = c < kChannels ? filters[c] : nullptr;
  if (!CameraStreaming(c) || !ic) return;
  ic->CaptureStop(c, timeout);
  StreamEnd(c);
}


namespace {
uint64_t gUnserved = 0;
// A capture call no capture serves is counted and logged, and refused:
// the channel's capture has no command for it. The value queries by name
// the controllers read as numbers (the sensor's line count and line time)
// answer 0, no value, as the sizes and times do.
class CNothingServesPort : public CICBasePort {
 public:
  int Call(unsigned long channel, char const* operation, int32_t const* args, unsigned count, uint32_t* out,
           unsigned outCount, uint8_t const* block, uint32_t blockSize) override {
    for (char const* value : {"LineCountGet", "SensorLineTimeGet"})
      if (operation && std::strcmp(operation, value) == 0) return static_cast<int>(NoNextValue(operation));
    return CICBasePort::Call(channel, operation, args, count, out, outCount, block, blockSize);
  }

 protected:
  int NoNext(char const* operation) override {
    camera::image::Unserved("CIC", operation);
    return kNoPort;
  }
} gNothingServes;
}  // namespace

int camera::image::Unserved(char const* tag, char const* operation) {
  ++gUnserved;
  CLogger::Print("%s: %s: nothing serves it\n", tag, operation);
  return kUnservedStatus;
}
uint64_t camera::image::UnservedCalls() { return gUnserved; }

CICBasePort* Captures::NothingServes() { return &gNothingServes; }

void Captures::CapturesInFront(bool on, CICBasePort* behind) {
  if (!behind) behind = &gNothingServes;
  for (unsigned long c = 0; c < kChannels; ++c) {
    gPort.CaptureSet(c, on ? filters[c] : nullptr);
    if (on && cameraStream) SensorAttach(c);
  }
  gPort.NextSet(behind);
  CICBase::PortSet(on ? static_cast<CICBasePort*>(&gPort) : behind);
}

void Captures::CameraSensorsRelease() {
  for (unsigned long c = 0; c < kChannels; ++c) {
    if (!gSensors[c]) continue;
    if (filters[c] && filters[c]->ImageSensorGet() == gSensors[c]) filters[c]->AttachDevice(eICDeviceImageSensor, nullptr);
    delete gSensors[c];
    gSensors[c] = nullptr;
  }
}

bool Captures::CameraStreaming(unsigned long c) { return c < kChannels && gStreaming[c]; }

namespace {
// The focus actuators found, by channel, and where each
// channel's last search succeeded.
CAutoFocusDevice* gFocusFound[Captures::kChannels];
uint32_t gFocusLast[Captures::kChannels];
}  // namespace

void Captures::FiltersFrom(CImageFlowWendo* flow) {
  graph = flow;
  if (!flow) CameraSensorsRelease();
  for (unsigned long c = 0; c < kChannels; ++c) {
    if (!flow) FocusRelease(c);
    filters[c] = flow ? flow->ICGet(c) : nullptr;
  }
}

void Captures::FocusDiscover(unsigned long ch) {
  CImageCaptureWendo* ic = ch < kChannels ? filters[ch] : nullptr;
  if (!discoverFocus || !ic || ic->Device(eICDeviceFocus)) return;
  // A sensor may name no actuator and say nothing of stabilisation (a
  // test's stand-in does not): both lists are probed.
  char n[CObject::kNameSize];
  ic->NameAppend(n, "AF");
  bool combined = false;
  CAutoFocusDevice* af = AutoFocusDiscoverChannel(n, ic, nullptr, ch, true, &gFocusLast[ch], &combined);
  if (!af) {
    CLogger::Print("%s: no focus actuator on channel %lu\n", ic->Name(), ch);
    return;
  }
  CLogger::Print("%s: focus actuator %#x on channel %lu\n", ic->Name(), af->IDGet(), ch);
  // The board's record of the module, then the module's own calibration
  // in its place when the channel's sensor has read it from the module's
  // memory (a module read later hands its own over then).
  if (focusCalibration[ch]) af->APSCalibrationDataSet(focusCalibration[ch]);
  gFocusFound[ch] = af;
  ic->AttachDevice(eICDeviceFocus, af);
  ic->FocusCalibrationFromModule();
  // One the stabilisation list found moves the lens sideways too: the
  // channel's stabiliser.
  if (combined) {
    auto* ois = static_cast<COisDevice*>(af);
    if (stabiliserCalibration[ch]) ois->OisCalibrationDataSet(stabiliserCalibration[ch]);
    ic->StabilisationDeviceSet(ois);
  }
}

void Captures::FocusRelease(unsigned long ch) {
  if (ch >= kChannels || !gFocusFound[ch]) return;
  if (filters[ch] && filters[ch]->Device(eICDeviceFocus) == gFocusFound[ch]) {
    if (static_cast<CDeviceDriver*>(filters[ch]->StabilisationDevice()) == gFocusFound[ch])
      filters[ch]->StabilisationDeviceSet(nullptr);
    filters[ch]->AttachDevice(eICDeviceFocus, nullptr);
  }
  delete gFocusFound[ch];
  gFocusFound[ch] = nullptr;
}
