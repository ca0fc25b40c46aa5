// The capture filter's queued setters: the manual exposure, gain and
// frame-rate commands, which while streaming become update records on the
// auto-exposure path (split into the update queue, written in the frames
// the sensor's latencies need), and the commands that only store a value.
#include <cstring>

#include "camera/ic_capture_oska.h"
#include "camera/ic_projector.h"
#include "camera/image_sensor.h"
#include "yomble/logger.h"

uint32_t CImageCaptureOska::setfileMain[4] = {};
uint32_t CImageCaptureOska::setfileSub[4] = {};

namespace {

constexpr uint16_t kUnity = 256;
// The exposure time that asks for the projector's calibrated pulse.
constexpr uint32_t kCalibrationExposure = 0xCA1B;
// The manual masks: exposure 0x02, analog 0x04, ISP digital 0x08, frame
// length 0x10, sensor digital 0x20, projector mode 0x200.
constexpr uint16_t kMaskExposureGains = 0x3E, kMaskProjector = 0x200;

template <class T>
T At(void const* args, uint64_t length, unsigned long offset) {
  T v{};
  if (offset + sizeof v <= length) std::memcpy(&v, static_cast<uint8_t const*>(args) + offset, sizeof v);
  return v;
}

// Pixel clocks of `us` microseconds, in 64 bits, saturated at 32.
uint32_t Clocks(uint32_t pixelClock, uint32_t us) {
  uint64_t const v = uint64_t{pixelClock} * us / 1000000;
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace

uint32_t CImageCaptureOska::FrameLengthClamp(sCImageSensorConfig const& c, uint64_t lines) {
  // The slowest rate's length: none without a minimum rate or a line.
  uint64_t const div = uint64_t{c.minFrameRate} * c.lineLength;
  uint64_t const upper = div ? uint64_t{c.pixelClock} * 256 / div : 0xFFFFFFFFu;
  uint64_t v = lines < c.frameLength ? c.frameLength : lines;
  if (v > upper) v = upper;
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

void CImageCaptureOska::ManualUpdate(sICAEUpdate d, bool adjustExposure, bool adjustGains) {
  lastManual = d;
  ++manualUpdates;
  UpdateSplit(d, adjustExposure, true, adjustGains);
}

CICCommandQueue::tHandler CImageCaptureOska::QueuedHandler(uint32_t id) {
  switch (id) {
    case 0: return &CmdTrigger;
    case eCICCmdReset: return &CmdReset;
    case eCICCmdConfigurationSet: return &CmdConfigurationSet;
    case 5: return &CmdCaptureSet;
    case eCICCmdCaptureConfig: return &CmdCaptureConfig;
    case eCICCmdStreamingModeSet: return &CmdStreamingModeSet;
    case eCICCmdCapturePrepare: return &CmdCapturePrepare;
    case eCICCmdManualExposureTimeSet: return &CmdExposureTimeSet;
    case eCICCmdManualExposureGainSet:
    case eCICCmdManualExposureGainProjectorSet: return &CmdExposureGainSet;
    case eCICCmdManualAnalogGainSet:
    case eCICCmdManualSensorDigitalGainSet:
    case eCICCmdManualDigitalGainSet: return &CmdGainSet;
    case eCICCmdManualFrameRateSet: return &CmdFrameRateSet;
    case eCICCmdSensorInterfaceConfig: return &CmdSifConfig;
    case eCICCmdTestPatternConfig: return &CmdTestPatternConfig;
    case eCICCmdInitExposureTimeSet:
    case eCICCmdWarmStartupSet:
    case eCICCmdSetfileInfoSet:
    case eCICCmdLSCTableSourceSet:
    case eCICCmdInitFrameRateSet:
    case eCICCmdSetImageOrientation:
    case eCICCmdPreviewStreamSet:
    case eCICCmdQudraFullResCaptureEnable:
    case eCICCmdStatsUseSlinForBLC:
    case eCICCmdQuadraFullResCaptureConfig:
    case eCICCmdAFStatConfig:
    case eCICCmdMultiCamFOVDeltaSet: return &CmdValueSet;
    case eCICCmdFocusPositionSet: return &CmdFocusPositionSet;
    case eCICCmdOisActuatorSet: return &CmdOisActuatorSet;
    default:
      // The stabilisation setters: their devices are not attached to this
      // filter.
      return nullptr;
  }
}

void CImageCaptureOska::CmdExposureTimeSet(void* filter, uint64_t, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  uint32_t const us = At<uint32_t>(args, length, 0);
  if (!f->streaming) {
    f->manual.exposureUs = us;
    return;
  }
  if (f->flashInProgress || !f->sensor) return;
  sCImageSensorConfig const* c = f->Config();
  sICAEUpdate d;
  d.exposure = Clocks(c ? c->pixelClock : 0, us);
  if (f->aeStateValid) {
    d.analog = f->aeState.analog;
    d.sensorDigital = f->aeState.sensorDigital;
    d.pipelineDigital = f->aeState.pipelineDigital;
  }
  d.flags = sICAEUpdate::kExposure;
  if (c) {
    // The frame long enough for the exposure, within the configuration's.
    d.lines = FrameLengthClamp(*c, c->lineLength ? d.exposure / c->lineLength : 0);
    d.flags |= sICAEUpdate::kFrameLength;
  }
  d.frameNumber = f->aeStateValid ? f->aeSequence : 0;
  f->ManualUpdate(d, true, false);
}

void CImageCaptureOska::CmdExposureGainSet(void* filter, uint64_t id, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  bool const projector = id == eCICCmdManualExposureGainProjectorSet;
  uint32_t us = At<uint32_t>(args, length, 0);
  uint16_t const analog = At<uint16_t>(args, length, 4), sensorDigital = At<uint16_t>(args, length, 6),
                 digital = At<uint16_t>(args, length, 8);
  uint32_t const rate = At<uint32_t>(args, length, 12);
  // 0xCA1B asks for the projector's calibration pulse: with a projector as
  // the channel's strobe its calibrated pulse width, else it stays a time.
  if (!projector && us == kCalibrationExposure && f->projector && f->projector->IsProjector())
    us = f->projector->Limits().calPulseWidth;
  if (projector) f->manual.exposureUs = us;
  if (!projector && !f->streaming) {
    f->manual.exposureUs = us;
    f->manual.analog = analog;
    f->manual.sensorDigital = sensorDigital;
    f->manual.digital = digital;
    f->manual.exposureGainRate = rate;
    return;
  }
  sCImageSensorConfig const* c = f->Config();
  if (f->flashInProgress || !f->sensor || !c) return;
  sICAEUpdate d;
  d.exposure = Clocks(c->pixelClock, us);
  if (rate && c->lineLength) {
    uint64_t const fl = uint64_t{c->pixelClock} * 256 / rate / c->lineLength;
    d.lines = projector ? static_cast<uint32_t>(fl & 0xFFFF) : static_cast<uint32_t>(fl > 0xFFFFFFFFu ? 0xFFFFFFFFu : fl);
  } else {
    d.lines = FrameLengthClamp(*c, c->lineLength ? d.exposure / c->lineLength : 0);
  }
  d.analog = analog;
  d.sensorDigital = sensorDigital;
  d.pipelineDigital = digital;
  d.offset = At<uint32_t>(args, length, 16);  // the pass-through word
  d.flags = kMaskExposureGains;
  d.frameNumber = f->aeStateValid ? f->aeSequence : 0;
  if (projector) {
    // The mode (72 bytes at 32) was copied into the record when the command was queued; the update carries it.
    std::memcpy(f->manual.projectorMode, static_cast<uint8_t const*>(args) + 32, length >= 104 ? 72 : 0);
    std::memcpy(&d.projectorMode, f->manual.projectorMode, sizeof d.projectorMode);
    d.flags |= kMaskProjector;
  }
  f->ManualUpdate(d, true, true);
}

void CImageCaptureOska::CmdGainSet(void* filter, uint64_t id, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  uint16_t const gain = At<uint16_t>(args, length, 0);
  if (id == eCICCmdManualAnalogGainSet) f->manual.analog = gain;
  if (f->flashInProgress || !f->sensor) return;
  sICAEUpdate d;
  // Without the loop's state: exposure 1, the other gains unity.
  d.exposure = f->aeStateValid ? f->aeState.exposure : 1;
  d.frameNumber = f->aeStateValid ? f->aeSequence : 0;
  if (f->aeStateValid && id != eCICCmdManualAnalogGainSet) {
    d.analog = f->aeState.analog;
    d.sensorDigital = f->aeState.sensorDigital;
    d.pipelineDigital = f->aeState.pipelineDigital;
  } else {
    d.analog = d.sensorDigital = d.pipelineDigital = kUnity;
  }
  switch (id) {
    case eCICCmdManualAnalogGainSet:
      d.analog = gain;
      d.flags = sICAEUpdate::kAnalog;
      break;
    case eCICCmdManualSensorDigitalGainSet:
      d.sensorDigital = gain;
      d.flags = sICAEUpdate::kSensorDigital;
      break;
    default:
      d.pipelineDigital = gain;
      d.flags = sICAEUpdate::kGainSet;
      break;
  }
  f->ManualUpdate(d, false, id == eCICCmdManualAnalogGainSet);
}

void CImageCaptureOska::CmdFrameRateSet(void* filter, uint64_t, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  uint16_t const rate = At<uint16_t>(args, length, 0);
  uint32_t const mode = At<uint32_t>(args, length, 4);
  sCImageSensorConfig const* c = f->Config();
  if (f->flashInProgress || !f->sensor || !c) return;
  // Mode 0 only slows the stream down.
  if (mode == 0 && f->frameRate >= rate) return;
  // The exposure to keep: the loop's last decision, else (the loop stopped
  // or not yet decided) the current frame's own record; before the first
  // frame there is none, and nothing is done.
  sICAEUpdate d;
  if (!f->FrameExposureState(&d)) return;
  uint64_t fl = rate ? uint64_t{c->maxFrameRate} * c->frameLength / rate : 0;
  if (fl < c->frameLength) fl = c->frameLength;
  uint64_t const exposureLines = c->lineLength ? d.exposure / c->lineLength : 0;
  if (fl < exposureLines) fl = exposureLines;
  if (fl > 0xFFFFFFFFu) fl = 0xFFFFFFFFu;
  d.lines = static_cast<uint32_t>(fl);
  // The exposure fits the frame, four lines short of its end.
  uint64_t const room = (fl > 4 ? fl - 4 : 0) * c->lineLength;
  if (d.exposure > room) d.exposure = static_cast<uint32_t>(room);
  d.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog | sICAEUpdate::kGainSet | sICAEUpdate::kFrameLength;
  f->ManualUpdate(d, false, false);
  f->manual.frameRate = rate;
  f->frameRate = rate;
}

bool CImageCaptureOska::FrameExposureState(sICAEUpdate* out) const {
  if (aeStateValid) {
    *out = aeState;
    return true;
  }
  sICFrameMeta const* m = streaming && frameCounter ? meta.FrameMeta() : nullptr;
  if (!m) return false;
  *out = sICAEUpdate{};
  out->exposure = m->exposureCounts;
  out->lines = m->frameLength;
  out->analog = m->analogGain;
  out->sensorDigital = m->sensorDigitalGain;
  out->pipelineDigital = m->digitalGain;
  return true;
}

void CImageCaptureOska::CmdFocusPositionSet(void* filter, uint64_t, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  f->manual.focusRequest = At<uint32_t>(args, length, 0);
  if (!f->devices[eICDeviceFocus]) {
    YOMBLE_ERR(f->dbgLevel, "%s: There is no AF driver!", f->Name());
    return;
  }
  // The position is kept as the last one asked for; the focus control
  // moves the lens there.
  f->manual.focusPosition = At<uint16_t>(args, length, 4);
  f->FocusPositionRequest(f->manual.focusPosition);
}

void CImageCaptureOska::CmdSifConfig(void* filter, uint64_t, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  uint32_t const format = At<uint32_t>(args, length, 0), pack = At<uint32_t>(args, length, 4),
                 compand = At<uint32_t>(args, length, 8);
  uint8_t const last = At<uint8_t>(args, length, 12);
  uint64_t w = f->manual.sifConfig;
  w &= ~(uint64_t{0xFF} << 16 | uint64_t{0xF} << 32 | uint64_t{0xF} << 36 | uint64_t{0xFF} << 48);
  w |= uint64_t{format & 0xFF} << 16 | uint64_t{pack & 0xF} << 32 | uint64_t{compand & 0xF} << 36 |
       uint64_t{last & 1u} << 48;
  f->manual.sifConfig = w;
  // Bit 48 is the output's: its raw frames are written compressed.
  f->output.compressed = (last & 1u) != 0;
  if (!f->sensor) return;
  uint32_t bits;
  switch (format) {
    case 0: bits = 8; break;
    case 1: bits = 10; break;
    case 2: bits = 12; break;
    case 15: bits = 16; break;
    default: bits = 14; break;
  }
  if (pack == 1 && format != 0) bits = 16;
  f->manual.sifBits = bits;
}

void CImageCaptureOska::CmdTestPatternConfig(void* filter, uint64_t, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  if (!f->sensor) return;
  uint16_t const enable = At<uint16_t>(args, length, 0), pattern = At<uint16_t>(args, length, 2);
  f->manual.testPattern = enable ? pattern : -1;
  if (f->sensor->TestPatternCountGet()) f->sensor->TestPatternSet(pattern, enable != 0);
}

void CImageCaptureOska::CmdValueSet(void* filter, uint64_t id, uint64_t length, void const* args) {
  auto* f = static_cast<CImageCaptureOska*>(filter);
  sManual& m = f->manual;
  switch (id) {
    case eCICCmdInitExposureTimeSet: m.initExposureUs = At<uint32_t>(args, length, 0); break;
    case eCICCmdWarmStartupSet: m.warmStartup = At<uint8_t>(args, length, 0); break;
    case eCICCmdLSCTableSourceSet: m.lscSource = At<uint8_t>(args, length, 0); break;
    case eCICCmdInitFrameRateSet:
      m.initFrameRate = At<uint32_t>(args, length, 0);
      m.frameRate = m.initFrameRate;
      break;
    case eCICCmdSetImageOrientation: m.orientation = At<int32_t>(args, length, 0); break;
    case eCICCmdPreviewStreamSet: m.previewStream = At<uint32_t>(args, length, 0); break;
    case eCICCmdQudraFullResCaptureEnable: m.quadraMode = At<uint32_t>(args, length, 0); break;
    case eCICCmdQuadraFullResCaptureConfig: m.quadraConfig = At<uint8_t>(args, length, 0); break;
    case eCICCmdStatsUseSlinForBLC: m.statsSlin = At<uint8_t>(args, length, 0); break;
    case eCICCmdAFStatConfig: m.afStat = At<uint8_t>(args, length, 0); break;
    case eCICCmdSetfileInfoSet:
      // Four channels share the tables: another channel stores nothing.
      if (f->channel < 4) {
        setfileMain[f->channel] = At<uint32_t>(args, length, 0);
        setfileSub[f->channel] = At<uint32_t>(args, length, 4);
      }
      break;
    case eCICCmdMultiCamFOVDeltaSet: {
      uint16_t const dx = At<uint16_t>(args, length, 0), dy = At<uint16_t>(args, length, 2);
      // A zero delta has no quotient: the old factors stay.
      if (!dx || !dy) {
        CLogger::Print("WRN: %s: field-of-view delta %u x %u refused\n", f->Name(), dx, dy);
        break;
      }
      m.fov[0] = static_cast<float>(dx) * (1.0f / 1024.0f);
      m.fov[1] = 1024.0f / static_cast<float>(dx);
      m.fov[2] = static_cast<float>(dy) * (1.0f / 1024.0f);
      m.fov[3] = 1024.0f / static_cast<float>(dy);
      break;
    }
    default:
      break;
  }
}
