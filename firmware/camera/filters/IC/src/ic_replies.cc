// The capture filter's query commands that answer with a record the
// caller owns and passes by pointer: the configuration, the current
// configuration and streaming mode, the hardware, information, sensor and
// calibration-memory records. A null pointer is refused and nothing is written.
#include <cstring>

#include "camera/auto_focus_device.h"
#include "camera/ic_capture_oska.h"
#include "camera/image_sensor.h"
#include "camera/nv_storage.h"
#include "camera/nvm_records.h"
#include "camera/pdaf_isp.h"
#include "yomble/logger.h"

namespace {

template <class T>
T* Pointer(CICCmdView& cmd, unsigned long offset) {
  T* p = nullptr;
  return cmd.Get(offset, &p) ? p : nullptr;
}

// The module's colour calibration in the hardware record: the light-A and
// D50 R/G, B/G pairs (Q14) of a module calibrated against its golden
// sample (relative: the light-A pair the ratios and, as one word, the data
// word, the D50 pair the gains) or measured absolutely (the two pairs
// packed into two words, the mode byte 1). Mode 0 or 1 as the calibration
// memory records it.
void ColourCalibrationPut(sCICHwInfo* out, uint16_t const v[4], uint32_t mode) {
  out->colorCalPresent = 1;
  if (mode == 0) {
    out->colorCalRatio[0] = v[0], out->colorCalRatio[1] = v[1];
    out->colorCalWord = v[0] | uint32_t{v[1]} << 16;
    out->colorCalGain[0] = v[2], out->colorCalGain[1] = v[3];
    return;
  }
  out->absColorCal[0] = v[0] | uint32_t{v[1]} << 16;
  out->absColorCal[1] = v[2] | uint32_t{v[3]} << 16;
  out->absColorCalByte = 1;
}

// The calibration memory's colour section: its mode (0 relative, 1
// absolute; another mode is no calibration here) and the four ratios
// shifted by its scale, a ratio the section lacks (below 1) left 0.
bool ColourSectionRead(CNVStorageColorCal const& s, uint16_t v[4], uint32_t* mode) {
  *mode = s.GetMode();
  if (*mode > 1) return false;
  uint32_t const shift = s.GetScaleFactor();
  uint32_t const raw[4] = {s.GetRgA(), s.GetBgA(), s.GetRgD50(), s.GetBgD50()};
  for (int k = 0; k < 4; ++k)
    v[k] = static_cast<int32_t>(raw[k]) >= 1 ? static_cast<uint16_t>(raw[k] << shift) : uint16_t{0};
  return true;
}

// What the sensor driver read of the module's own memory into its record:
// the absolute calibration (A R/G, A B/G, D50 R/G, D50 B/G; none when all
// four are 0) and the re-calibration of a module matched to another camera
// (its mode and pairs: the D50 one first, then the second illuminant's).
void ModuleRecordColourPut(sCICHwInfo* out, sCImageSensorModuleInfo const& m, bool colour) {
  if (colour && (m.colorCal[0] | m.colorCal[1] | m.colorCal[2] | m.colorCal[3]) != 0)
    ColourCalibrationPut(out, m.colorCal, 1);
  sDualColorReCalData dual;
  static_assert(sizeof dual <= sizeof m.tail, "the re-calibration opens the record's tail");
  std::memcpy(&dual, m.tail, sizeof dual);
  out->dualColorCalMode = dual.mode;
  if (dual.mode == 0) return;
  out->dualColorCal[0] = dual.rg[0], out->dualColorCal[1] = dual.bg[0];
  out->dualColorCal[2] = dual.rg[1], out->dualColorCal[3] = dual.bg[1];
}


}  // namespace

unsigned long CImageCaptureOska::CmdQuery(CICCmdView& cmd) {
  switch (cmd.Id()) {
    case eCICCmdConfigurationGet: {
      uint32_t index = 0, context = 0;
      auto* out = Pointer<sCICConfigurationGet>(cmd, 8);
      if (!cmd.Get(0, &index) || !cmd.Get(4, &context) || !out) return kRefused;
      if (!sensor) {
        // Without a sensor: no sizes.
        std::memset(out->rawSize, 0, sizeof out->rawSize);
        std::memset(out->outputSize, 0, sizeof out->outputSize);
        std::memset(out->captureOutputSize, 0, sizeof out->captureOutputSize);
        out->fpcBufferSize = out->afeBufferSize = 0;
        return 0;
      }
      // A configuration the sensor does not have is not described (past
      // its count too: a driver's table lookup may clamp the index).
      sCImageSensorConfig const* c = index < sensor->ConfigCountGet() ? sensor->ConfigGet(index) : nullptr;
      if (!c) {
        CLogger::Print("WRN: %s: no configuration %u to describe\n", Name(), index);
        return kRefused;
      }
      out->lineLength = static_cast<uint16_t>(c->lineLength);
      out->frameLength = c->frameLength;
      out->pixelClock = c->pixelClock;
      out->rawSize[0] = out->outputSize[0] = c->width;
      out->rawSize[1] = out->outputSize[1] = c->height;
      out->binningFactors[0] = c->binH;
      out->binningFactors[1] = c->binV;
      out->maxFrameRate = c->maxFrameRate;
      out->minFrameRate = c->minFrameRate;
      out->configIndex = static_cast<uint16_t>(index);
      out->contextSwitchConfigNumber = sensor->ContextSwitchConfigGet(index);
      out->sifrEnabled = sensor->IsSifrOnGet(index) != 0;
      // The secondary frames' buffers hold the sensor's thumbnail of the
      // configuration.
      out->sifrSize[0] = out->sifrSize[1] = 0;
      if (out->sifrEnabled) sensor->ThumbnailGet(index, nullptr, nullptr, &out->sifrSize[0], &out->sifrSize[1]);
      // The exposure limits are those of the context's configuration when
      // it has one, else the configuration's own.
      uint32_t const x = context != 0 && context != 0xFFFFFFFF && out->contextSwitchConfigNumber != 0xFFFF
                             ? out->contextSwitchConfigNumber
                             : index;
      out->aeConfigIndex = static_cast<uint16_t>(sensor->ConfigGet(x) ? x : index);
      // The common FPC and AFE buffers hold the most the configuration's
      // phase-detect pixels can give.
      PDAF::Sensor pd{};
      sensor->PDAFInfoGet(index, &pd);
      PDAF::ISP::PDCLargestOutputs(pd, &out->fpcBufferSize, &out->afeBufferSize);
      return 0;
    }
    case eCICCmdConfigurationCurrentGet: {
      auto* out = Pointer<uint32_t>(cmd, 0);
      if (!out) return kRefused;
      *out = configIndex;
      return 0;
    }
    case eCICCmdStreamingModeGet: {
      auto* out = Pointer<uint32_t>(cmd, 0);
      if (!out) return kRefused;
      *out = streamingMode;
      return 0;
    }
    case eCICCmdHwInfoGet: {
      auto* out = Pointer<sCICHwInfo>(cmd, 0);
      if (!out) return kRefused;
      *out = sCICHwInfo{};
      if (!sensor) return 0;
      out->sensorPresent = 1;
      // The sensor's id and the Bayer order it streams with; every sensor
      // here gives a Bayer pattern. The native focus range is in the
      // device's own units (no shift).
      out->sensorId = sensor->IDGet();
      out->bayerOrder = output.bayerOrder;
      out->colorMode = 1;
      if (auto* f = static_cast<CAutoFocusDevice*>(devices[eICDeviceFocus])) {
        out->focusFlags = 1u | (f->ApsAvailable() ? 2u : 0u) | (f->GcolAvailable() ? 4u : 0u);
        out->oisPresent = f->Stabilises() ? 1 : 0;
        uint16_t dacUnits = 0;
        f->NativeFocusLimitsGet(&out->nativeFocusMin, &out->nativeFocusMax, &dacUnits);
      }
      if (auto* s = static_cast<CStrobeDriver*>(devices[eICDeviceStrobe])) {
        out->strobePresent = 1;
        uint32_t a = 0, b = 0;
        s->DurationGet(&a, &b);
        out->strobePeriod = a;
      }
      // The colour calibration: the calibration memory's colour section
      // when the capture found it valid, else what the driver read.
      uint16_t colour[4] = {};
      uint32_t mode = 0;
      auto const* section = nvValid[1] ? static_cast<CNVStorageColorCal const*>(nvSections[1]) : nullptr;
      bool const fromSection = section && ColourSectionRead(*section, colour, &mode);
      if (fromSection) ColourCalibrationPut(out, colour, mode);
      if (sCImageSensorModuleInfo const* m = sensor->ModuleInfoRecordGet()) ModuleRecordColourPut(out, *m, !fromSection);
      out->valid = 1;
      return 0;
    }
    case eCICCmdInfoGet: {
      auto* out = Pointer<sCICInfo>(cmd, 0);
      if (!out) return kRefused;
      *out = sCICInfo{};
      out->frameCount = frameCounter;
      sCImageSensorConfig const* c = Config();
      if (!sensor) CLogger::Print("%s: There is no sensor", Name());
      out->pixelClock = sensor && c ? c->pixelClock : 0;
      if (aeStateValid) {
        out->exposure = aeState.exposure;
        out->analogGain = aeState.analog;
        out->digitalGain = aeState.sensorDigital;
      }
      return 0;
    }
    case eCICCmdSensorInfoGet: {
      auto* out = Pointer<sCICSensorInfo>(cmd, 0);
      if (!out) return kRefused;
      *out = sCICSensorInfo{};
      if (!sensor) return 0;
      out->present = 1;
      out->reserved = sensor->IDGet();
      // What discovery found of the module.
      out->afHistory = moduleFacts.focus;
      out->flagB = moduleFacts.stabilisation;
      out->kind = moduleFacts.type;
      out->flagD = moduleFacts.flash;
      return 0;
    }
    case eCICCmdNVStorageInfoGet: {
      auto* out = Pointer<sCICNVStorageInfo>(cmd, 0);
      if (!out) return kRefused;
      *out = sCICNVStorageInfo{};
      if (!nvStorage) return 0;
      out->entry[0] = {static_cast<uint8_t>(nvStorage->GetBank()), static_cast<uint8_t>(nvStorage->GetBankCount()), 1,
                       0, 0};
      for (unsigned k = 0; k < sICNvmLayout::kSections; ++k) {
        auto const* s = static_cast<CNVStorageSection const*>(nvSections[k]);
        if (!s) continue;
        out->entry[1 + k] = {static_cast<uint8_t>(s->GetBank()), static_cast<uint8_t>(s->GetBankCount()),
                             static_cast<uint8_t>(nvValid[k]), 0, s->GetSize()};
      }
      if (nvWindow) out->entry[5] = {0, 1, 1, 0, nvWindow->Size()};
      return 0;
    }
    default:
      return kRefused;
  }
}
