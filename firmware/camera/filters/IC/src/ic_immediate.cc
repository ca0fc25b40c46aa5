#include "camera/ic_immediate.h"

#include <cstring>
#include <new>

#include "bsp/heap.h"
#include "camera/auto_focus_device.h"
#include "camera/bus_controllers.h"
#include "camera/ic_focus_control.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_projector.h"
#include "camera/ic_replay.h"
#include "camera/ic_stabilisation.h"
#include "camera/ic_tof.h"
#include "camera/image_sensor.h"
#include "camera/nv_storage.h"
#include "camera/pdaf_geometry.h"
#include "camera/projector_records.h"
#include "camera/sensor_power.h"
#include "camera/strobe_driver.h"
#include "camera/system_utilities.h"
#include "yomble/dbg_level.h"
#include "yomble/logger.h"

namespace {

constexpr unsigned long kRefused = CICFilterBase::kRefused;

template <class T>
T Param(CICCmdView& cmd, unsigned long at) {
  T v{};
  cmd.Get(at, &v);
  return v;
}

// A reply in the record: refused when the sender does not wait for one.
template <class T>
unsigned long ReplyOr(CICCmdView& cmd, unsigned long at, T const& v) {
  return cmd.Reply(at, v) ? 0 : kRefused;
}

}  // namespace

// The handlers reach the filter's devices and settings.
struct CICImmediateHandlers {
  using C = CImageCaptureOska;
  using V = CICCmdView;

  static CStrobeDriver* Strobe(C& ic) { return static_cast<CStrobeDriver*>(ic.devices[eICDeviceStrobe]); }
  static bool IsProjector(C& ic) { return ic.projector && ic.projector->IsProjector(); }
  static sICImmediateState& S(C& ic) { return *ic.immediate; }
  static sCImageSensorConfig const* Config(C& ic) { return ic.Config(); }

  // --- Black level -----------------------------------------------------------
  // The black level's history: the readings the start of frame averages,
  // their count and index, all cleared; the capture averages over the
  // commanded length and, in mode 1, takes the sensor's combined reading
  // for every channel.
  static void HistoryClear(C& ic) {
    sICImmediateState& s = S(ic);
    s.historyCount = 0;
    s.historyIndex = 0;
    ic.blackLevel.Configure(s.blcLength, s.blcMode == 1);
  }
  static unsigned long BlcSuspend(C& ic, V&) {
    if (ic.sensor) ic.sensor->BLCUpdateSuspend();
    return 0;
  }
  static unsigned long BlcResume(C& ic, V&) {
    if (ic.sensor) ic.sensor->BLCUpdateResume();
    return 0;
  }
  static unsigned long DynamicBlcEnable(C& ic, V& cmd) {
    uint8_t const enable = Param<uint8_t>(cmd, 0);
    S(ic).dynamicBlc = enable;
    // The dynamic black level is the averaged one the tuning's offset
    // adjusts.
    ic.blcTuningFlag = enable != 0;
    HistoryClear(ic);
    if (ic.sensor) ic.sensor->BlackLevelClampEnable(enable == 0);
    return 0;
  }
  static unsigned long DynamicBlcConfig(C& ic, V& cmd) {
    sICImmediateState& s = S(ic);
    s.blcMode = Param<uint8_t>(cmd, 0);
    uint8_t const length = Param<uint8_t>(cmd, 1);
    s.blcLength = length <= 1 ? 1u : length >= 64 ? 64u : length;
    HistoryClear(ic);
    return 0;
  }
  static unsigned long BlcReadEnable(C& ic, V& cmd) {
    S(ic).sensorBlcRead = Param<uint8_t>(cmd, 0);
    ic.blcSensorFlag = S(ic).sensorBlcRead != 0;
    HistoryClear(ic);
    return 0;
  }
  static unsigned long SensorBlackLevelUpdate(C& ic, V& cmd) {
    // Without a sensor (or its configuration) there are no bits to scale
    // by: nothing is stored.
    sCImageSensorConfig const* config = ic.sensor ? Config(ic) : nullptr;
    if (!config) return 0;
    uint32_t const bits = RawPixelCountGet(config->rawFormat);
    uint16_t const level = Param<uint16_t>(cmd, 0);
    S(ic).sensorBlack = level;
    S(ic).sensorBlack16 = bits <= 16 ? uint32_t{level} << (16 - bits) : level;
    return 0;
  }
  static unsigned long NtcPollingEnable(C& ic, V& cmd) {
    S(ic).ntcPolling = Param<uint8_t>(cmd, 0);
    return 0;
  }

  // --- Strobe, torch and indicator -------------------------------------------
  static unsigned long TorchSet(C& ic, V& cmd) {
    CStrobeDriver* strobe = Strobe(ic);
    if (IsProjector(ic)) {
      ic.projector->ProjectorPowerOn(ic.streaming);
      return 0;
    }
    if (!strobe) return 0;
    sICImmediateState& s = S(ic);
    if (!s.torchOn) {
      s.torchOn = true;
      s.torchOnTime = IspTimeCodeGet();
    }
    strobe->LEDTorchControl(Param<uint32_t>(cmd, 0));
    return 0;
  }
  static unsigned long TurnOff(C& ic, V&) {
    sICImmediateState& s = S(ic);
    if (s.torchOn) {
      s.torchOn = false;
      s.torchOffTime = IspTimeCodeGet();
    }
    if (IsProjector(ic)) {
      ic.projector->ProjectorPowerOff();
      return 0;
    }
    if (CStrobeDriver* strobe = Strobe(ic)) strobe->PowerOff();
    return 0;
  }
  static unsigned long TorchManualSet(C& ic, V& cmd) {
    CStrobeDriver* strobe = Strobe(ic);
    if (strobe && !IsProjector(ic)) strobe->LEDTorchControl(Param<uint16_t>(cmd, 0));
    return 0;
  }
  static unsigned long IndicatorSet(C& ic, V& cmd) {
    if (CStrobeDriver* strobe = Strobe(ic))
      strobe->LEDIndicatorContrl(Param<uint8_t>(cmd, 0), Param<uint8_t>(cmd, 1), Param<uint8_t>(cmd, 2));
    return 0;
  }
  static unsigned long NtcStatusGet(C& ic, V& cmd) {
    CStrobeDriver* strobe = Strobe(ic);
    return ReplyOr(cmd, 0, static_cast<uint8_t>(strobe ? strobe->StrobeNTCStatusGet() : 0));
  }
  static unsigned long LedParamsSet(C& ic, V& cmd) {
    if (CStrobeDriver* strobe = Strobe(ic))
      strobe->SetLEDType(static_cast<eFlashLEDType>(Param<uint16_t>(cmd, 0)), Param<uint16_t>(cmd, 2));
    return 0;
  }
  static unsigned long ColorModeSet(C& ic, V& cmd) {
    if (CStrobeDriver* strobe = Strobe(ic)) strobe->SetColorMode(Param<uint8_t>(cmd, 0), Param<uint16_t>(cmd, 2));
    return 0;
  }
  static unsigned long TorchCurrentsGet(C& ic, V& cmd) {
    CStrobeDriver* strobe = Strobe(ic);
    if (!strobe) return ReplyOr(cmd, 0, uint32_t{0});
    uint16_t c[2] = {};
    strobe->LEDTorchCurrentsGet(&c[0], &c[1]);
    return cmd.Reply(0, c, sizeof c) ? 0 : kRefused;
  }
  static unsigned long FlashlightSelect(C& ic, V& cmd) {
    CStrobeDriver* strobe = Strobe(ic);
    if (strobe && !IsProjector(ic)) strobe->LEDIndividualFlashlightControl(Param<uint32_t>(cmd, 0));
    return 0;
  }
  static unsigned long CurrentLimitSet(C& ic, V& cmd) {
    CStrobeDriver* strobe = Strobe(ic);
    if (!strobe || IsProjector(ic)) return 0;
    uint16_t const a = Param<uint16_t>(cmd, 0), b = Param<uint16_t>(cmd, 2);
    // A kind past the level's, or a current the chip does not take, is
    // refused and the limit stays as it was.
    using L = CStrobeDriver;
    L::eCurrentLimit const which = cmd.Id() == eCICCmdLEDPreFlashCurrentSet    ? L::kLimitPreFlash
                                   : cmd.Id() == eCICCmdLEDMainFlashCurrentSet ? L::kLimitMainFlash
                                   : cmd.Id() == eCICCmdLEDTorchCurrentSet     ? L::kLimitTorch
                                                                               : L::kLimitFlashlight;
    if (cmd.Id() != eCICCmdLEDTotalStrobeOverrideSet && !strobe->CurrentLimitTaken(which, a, b)) {
      CLogger::Print("ERR: %s: LED current limit %u of kind %u refused\n", ic.Name(), static_cast<unsigned>(b),
                     static_cast<unsigned>(a));
      return kRefused;
    }
    switch (cmd.Id()) {
      case eCICCmdLEDPreFlashCurrentSet: strobe->LEDPreFlashCurrentLimitSet(a, b); break;
      case eCICCmdLEDMainFlashCurrentSet: strobe->LEDMainFlashCurrentLimitSet(a, b); break;
      case eCICCmdLEDTorchCurrentSet: strobe->LEDTorchCurrentLimitSet(a, b); break;
      case eCICCmdLEDTotalStrobeOverrideSet:
        strobe->LEDTotalStrobeOverrideSet(Param<uint32_t>(cmd, 0), Param<uint32_t>(cmd, 4));
        break;
      default: strobe->LEDFlashlightCurrentLimitSet(a, b); break;
    }
    return 0;
  }

  // --- The projector's host commands ------------------------------------------
  static unsigned long ProjectorWdtSet(C& ic, V& cmd) {
    if (CStrobeDriver* strobe = Strobe(ic); strobe && IsProjector(ic)) strobe->SetWDTInterval(Param<uint32_t>(cmd, 0));
    return 0;
  }
  // The host's forced off: the projector may not come on again until the
  // host allows it (a stop the host asks for, kept).
  static unsigned long ProjectorForceOff(C& ic, V&) {
    if (!IsProjector(ic)) return 0;
    Strobe(ic)->DenyOn();
    ic.projector->ProjectorPowerOff();
    return 0;
  }
  static unsigned long ProjectorAllowOn(C& ic, V&) {
    if (IsProjector(ic)) Strobe(ic)->AllowOn();
    return 0;
  }
  // One mode-table entry, copied out of the record: {ProjectorMode, u32 value}.
  static unsigned long ProjectorLutSet(C& ic, V& cmd) {
    if (!IsProjector(ic)) return 0;
    ProjectorMode mode;
    cmd.Get(0, &mode);
    ic.projector->ProjectorLUTUpdate(&mode, mode.entry, Param<uint32_t>(cmd, sizeof mode));
    return 0;
  }
  // The pattern: a pointer to 64 mode indexes then 64 repeat counts; the
  // first index of 64 or more ends it (and is written, so that the old
  // tail does not survive). The table is rebuilt and armed.
  static unsigned long ProjectorSequenceSet(C& ic, V& cmd) {
    uint16_t const* steps = Param<uint16_t const*>(cmd, 0);
    if (!steps) return kRefused;
    if (!IsProjector(ic)) return 0;
    for (uint32_t k = 0; k < CICProjector::kPatternSteps; ++k) {
      ProjectorMode step;
      step.flags = 0xA0000000u;
      step.entry = k;
      ic.projector->ProjectorLUTUpdate(&step, steps[k], steps[CICProjector::kPatternSteps + k]);
      if (steps[k] >= CICProjector::kModes) break;
    }
    ic.projector->ProjectorSeqCreate(true);
    return 0;
  }
  static unsigned long ProjectorCalCurrentSet(C& ic, V& cmd) {
    if (!IsProjector(ic)) return 0;
    uint32_t currents[5] = {};
    cmd.Get(0, currents, sizeof currents);
    Strobe(ic)->SetCalCurrents(currents);
    return 0;
  }
  static unsigned long ProjectorSerialNumSet(C& ic, V& cmd) {
    if (!IsProjector(ic)) return 0;
    uint8_t serial[16] = {};
    cmd.Get(0, serial, sizeof serial);
    Strobe(ic)->SetQuenbySN(serial);
    return 0;
  }
  static unsigned long ProjectorTemperatureGet(C& ic, V& cmd) {
    auto* out = Param<sProjectorTemperature*>(cmd, 0);
    if (!out) return kRefused;
    // The drivers answer a reading with bit 0 set (bits 1 and 2 are their
    // over-temperature flags); the base, with no projector behind it,
    // answers 0.
    CStrobeDriver* strobe = Strobe(ic);
    if (!strobe || (strobe->ProjectorTemperatureReadGet(out) & 1) == 0) {
      YOMBLE_ERR(ic.dbgLevel, "%s: Cannot get projector temperature. Exist?\n", ic.Name());
      return kRefused;
    }
    return 0;
  }
  static unsigned long ProjectorSpecGet(C& ic, V& cmd) {
    auto* out = Param<ProjectorSpec*>(cmd, 0);
    if (!out) return kRefused;
    CStrobeDriver* strobe = Strobe(ic);
    if (!strobe || !IsProjector(ic)) return kRefused;
    return strobe->GetProjectorSpec(out) == 0 ? 0 : kRefused;
  }
  // A request word: 0 the projector off, 1 on (the host's request of the
  // torch path), others refused.
  static unsigned long ProjectorRequest(C& ic, V& cmd) {
    if (!IsProjector(ic)) return 0;
    switch (Param<uint32_t>(cmd, 0)) {
      case 0: ic.projector->ProjectorPowerOff(); return 0;
      case 1: ic.projector->ProjectorPowerOn(ic.streaming); return 0;
      default: return kRefused;
    }
  }
  static unsigned long VantrelParamsSet(C& ic, V& cmd) {
    if (!IsProjector(ic)) return 0;
    uint8_t params[32] = {};
    uint32_t const length = Param<uint32_t>(cmd, 32);
    cmd.Get(0, params, sizeof params);
    Strobe(ic)->SetVantrelParams(params, length < sizeof params ? length : static_cast<uint32_t>(sizeof params));
    return 0;
  }
  // The usage counters: the projector keeps none here, so the caller's
  // twelve words are cleared (as the controller does when nothing fills
  // them); without a projector the query is refused.
  static unsigned long ProjectorUsageGet(C& ic, V& cmd) {
    auto* out = Param<uint32_t*>(cmd, 0);
    if (!out) return kRefused;
    std::memset(out, 0, 12 * sizeof *out);
    return IsProjector(ic) ? 0 : kRefused;
  }
  static unsigned long ProjectorChangeOtpPage(C& ic, V& cmd) {
    CStrobeDriver* strobe = Strobe(ic);
    if (!strobe) {
      CLogger::Print("%s: CIC_CMD_PROJECTOR_CHANGE_OTP_PAGE - There is no device", ic.Name());
      return ReplyOr(cmd, 4, uint32_t{1});
    }
    return ReplyOr(cmd, 4, static_cast<uint32_t>(strobe->ChangeOTPPage(Param<uint32_t>(cmd, 0)) != 0));
  }
  static unsigned long ProjectorEnableTestMode(C& ic, V& cmd) {
    CStrobeDriver* strobe = Strobe(ic);
    uint32_t const failed = strobe ? strobe->EnableTestMode(Param<uint8_t>(cmd, 0) != 0) != 0 : 1u;
    return ReplyOr(cmd, 4, failed);
  }

  // --- Devices and counters ----------------------------------------------------
  static unsigned long ErrorCountGet(C& ic, V& cmd) {
    auto* out = Param<uint32_t*>(cmd, 8);
    if (!out) return kRefused;
    uint32_t const source = Param<uint32_t>(cmd, 0);
    uint32_t n = 0;
    switch (source) {
      case 0:
        if (CDeviceDriver* mipi = ic.devices[eICDeviceMipi])
          n = mipi->ErrorCountGet();
        else
          YOMBLE_WRN(ic.dbgLevel, "src = 0 when MIPI is not available, return errorCount = 0!!!\n");
        break;
      case 1: n = ic.smBus ? ic.smBus->ErrorCount() : 0; break;
      case 5: n = ic.notArmed; break;
      // The projector's errors and its throttle word (without the top bit,
      // which says the word is new to the host metadata).
      case 6: n = ic.projector ? ic.projector->ErrorCount() : 0; break;
      case 7: n = ic.projector ? ic.projector->Throttle() & 0x7FFFFFFFu : 0; break;
      case 8:
        if (CStrobeDriver* strobe = Strobe(ic))
          n = strobe->ErrorCountGet();
        else
          YOMBLE_WRN(ic.dbgLevel, "src = 0 when Strobe is not available, return errorCount = 0!!!\n");
        break;
      default: break;  // 2-4: not counted here; above 8: 0
    }
    *out = n;
    return 0;
  }
  // A device's memory into the caller's buffer: {device, buffer, offset,
  // size} -> the bytes read at 24. Every read is cut to what the device
  // holds from the offset (and to 32 bits).
  static unsigned long DeviceNvmGet(C& ic, V& cmd) {
    auto* buffer = Param<uint8_t*>(cmd, 8);
    if (!buffer) return kRefused;
    uint32_t const device = Param<uint32_t>(cmd, 0);
    uint64_t const offset64 = Param<uint64_t>(cmd, 16), size64 = Param<uint64_t>(cmd, 24);
    uint32_t const size = static_cast<uint32_t>(size64 > 0xFFFFFFFFull ? 0xFFFFFFFFull : size64);
    auto clip = [&](uint64_t held, uint32_t* offset, uint32_t* n) {
      if (offset64 >= held) return false;
      *offset = static_cast<uint32_t>(offset64);
      uint64_t const left = held - offset64;
      *n = static_cast<uint32_t>(size < left ? size : left);
      return true;
    };
    static char const* const kMissing[6] = {
        "%s: There is no nonvolatile storage device",
        "%s: There is no nonvolatile storage serial number device",
        "%s: There is no nonvolatile storage color calibration device",
        "%s: There is no nonvolatile storage lens shading calibration device",
        "%s: There is no nonvolatile storage DPC device",
        "%s: There is no nonvolatile storage Display ALS Calibration device"};
    uint64_t read = 0;
    uint32_t at = 0, n = 0;
    switch (device) {
      case 0:
        if (!ic.sensor) {
          CLogger::Print("%s: There is no device", ic.Name());
          break;
        }
        if (!clip(ic.sensor->NVMDataSizeGet(), &at, &n)) {
          CLogger::Print("%s: Offset(%zu) is out of range, which is bigger than nvmDataSize(%u)\n", ic.Name(),
                         static_cast<size_t>(offset64), ic.sensor->NVMDataSizeGet());
          break;
        }
        read = ic.sensor->NVMDataGet(at, buffer, n, false);
        break;
      case 4:
        if (!ic.nvStorage) {
          CLogger::Print(kMissing[0], ic.Name());
          break;
        }
        if (clip(ic.nvStorage->SizeGet(), &at, &n)) read = ic.nvStorage->Read(static_cast<int>(at), buffer, n);
        break;
      case 5:
      case 6:
      case 7:
      case 8: {
        auto* section = static_cast<CNVStorageSection*>(ic.nvSections[device - 5]);
        if (!section) {
          CLogger::Print(kMissing[device - 4], ic.Name());
          break;
        }
        if (clip(section->GetSize(), &at, &n)) read = section->Read(static_cast<int>(at), buffer, n);
        break;
      }
      case 9:
        if (!ic.nvWindow) {
          CLogger::Print(kMissing[5], ic.Name());
          break;
        }
        if (clip(ic.nvWindow->Size(), &at, &n)) read = ic.nvWindow->Read(static_cast<int>(at), buffer, n);
        break;
      case 10:
      case 11:
        if (CStrobeDriver* strobe = Strobe(ic))
          read = strobe->NVMDataGet(static_cast<eProjectorComponent>(device == 10 ? 1 : 0),
                                    static_cast<uint32_t>(offset64 > 0xFFFFFFFFull ? 0xFFFFFFFFull : offset64),
                                    buffer, size);
        else
          CLogger::Print("%s: There is no device", ic.Name());
        break;
      default:
        CLogger::Print("%s: There is no device", ic.Name());
        break;
    }
    // A failed read (0xFFFFFFFF) counts as nothing read.
    if (read == 0xFFFFFFFFu) read = 0;
    return ReplyOr(cmd, 24, read);
  }

  // The secure sensor's key exchange (the controller's key record by
  // pointer): 0 the value (nonce), 8 get, 16 the key buffer, 24 its length
  // (in and out), 32 the extra bytes (the status out of a get, the
  // key-derivation input of a set) and 40 their count. A get writes the
  // key and its length (0: not available); a set takes what it carries
  // (a refusal of the sensor's is the command's). No key bytes are logged.
  static unsigned long SensorPublicKey(C& ic, V& cmd) {
    auto* key = Param<uint8_t*>(cmd, 16);
    auto* length = Param<uint32_t*>(cmd, 24);
    auto* extra = Param<uint8_t*>(cmd, 32);
    uint32_t const extraLength = extra ? Param<uint32_t>(cmd, 40) : 0;
    uint64_t const value = Param<uint64_t>(cmd, 0);
    bool const get = Param<uint8_t>(cmd, 8) != 0;
    // A key buffer needs its length, and holds at most the record's key.
    if (key && (!length || *length > CICBase::kPublicKeyMax)) return kRefused;
    if (get ? !key : !key && !value && !extraLength) return kRefused;
    if (!ic.sensor) {
      CLogger::Print("%s: There is no sensor", ic.Name());
      return kRefused;
    }
    if (!get) return ic.sensor->PublicKeySet(key, key ? *length : 0, value, extra, extraLength) == 0 ? 0 : kRefused;
    // A sensor that keeps its module's memory is powered for the read when
    // it is not, and powered off again after it.
    bool const powered = !ic.SensorPowered() && ic.sensor->IsExternalNVMDataLoaded(0, 0);
    if (powered) ic.SensorPowerOn();
    *length = ic.sensor->PublicKeyGet(key, *length, extra, extraLength);
    if (powered) ic.SensorPowerOff();
    return 0;
  }

  // The sensor's static defect table for a configuration: 0 the
  // configuration, 8 where the packed table's description goes (may be
  // null), 16 the count (in: the room at 24 in records; out: the table's
  // entries), 24 the records (null: the count alone), 32 the binning
  // correction. A table that does not fit the room is refused with its
  // count and nothing written; an unknown configuration is refused.
  static unsigned long DefectTableGet(C& ic, V& cmd) {
    uint32_t const config = Param<uint32_t>(cmd, 0);
    auto* info = Param<sCImageSensorStaticDefecTableInfo*>(cmd, 8);
    uint32_t const room = Param<uint32_t>(cmd, 16);
    auto* entries = Param<sCIspStaticDPCData*>(cmd, 24);
    if (!ic.sensor) {
      if (info) *info = {};
      return ReplyOr(cmd, 16, uint32_t{0});
    }
    if (Param<uint8_t>(cmd, 32) && info) {
      // The binned read-out's adjustment of the packed table is not built.
      YOMBLE_ERR(ic.dbgLevel, "%s: defect table binning correction not available\n", ic.Name());
      return kRefused;
    }
    uint32_t count = 0;
    if (entries) {
      if (ic.sensor->StaticDefectTableGet(config, nullptr, &count, nullptr) != 0) return kRefused;
      if (count > room) {
        YOMBLE_ERR(ic.dbgLevel, "%s: defect table of configuration %u has %u entries, room for %u\n", ic.Name(),
                   config, count, room);
        cmd.Reply(16, count);
        return kRefused;
      }
    }
    if (ic.sensor->StaticDefectTableGet(config, info, &count, entries) != 0) return kRefused;
    return ReplyOr(cmd, 16, count);
  }
  // The sensor's per-module lens-shading grid: its size (columns, rows,
  // bytes), then the grid itself (valid flag, data, the nodes' positions).
  // Without a sensor the outputs are zero.
  static unsigned long LscInfoGet(C& ic, V& cmd) {
    auto* columns = Param<uint8_t*>(cmd, 0);
    auto* rows = Param<uint8_t*>(cmd, 8);
    auto* size = Param<uint16_t*>(cmd, 16);
    if (!columns && !rows && !size) return kRefused;
    if (ic.sensor) {
      ic.sensor->PerModuleLSCInfoGet(columns, rows, size);
      return 0;
    }
    CLogger::Print("%s: There is no sensor", ic.Name());
    if (columns) *columns = 0;
    if (rows) *rows = 0;
    if (size) *size = 0;
    return 0;
  }
  // The sensor writes its grid and positions into the capture's own
  // buffers, sized for the largest grid a sensor keeps (19 x 15 nodes,
  // 1,140 bytes), and always gets the grid's buffer: a parser answers the
  // check only while it copies the grid. A sensor that says its grid is
  // larger is refused (flag 0, nothing else written). The caller gets as
  // much as the sensor's size says: `data` the grid's bytes (the size that
  // command 63 gives), `x` and `y` (both given) its columns' and rows'
  // positions.
  static constexpr uint16_t kLscBytesMost = 1140;
  static constexpr uint8_t kLscColumnsMost = 19, kLscRowsMost = 15;
  static unsigned long LscGet(C& ic, V& cmd) {
    auto* valid = Param<uint8_t*>(cmd, 0);
    auto* data = Param<uint8_t*>(cmd, 8);
    auto* x = Param<float*>(cmd, 16);
    auto* y = Param<float*>(cmd, 24);
    if (!valid && !data && !x && !y) return kRefused;
    if (!ic.sensor) {
      CLogger::Print("%s: There is no sensor", ic.Name());
      if (valid) *valid = 0;
      return 0;
    }
    uint8_t columns = 0, rows = 0;
    uint16_t size = 0;
    ic.sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
    if (size > kLscBytesMost || columns > kLscColumnsMost || rows > kLscRowsMost) {
      CLogger::Print("%s: a shading grid of %u x %u nodes in %u bytes is larger than %u x %u in %u: refused\n",
                     ic.Name(), unsigned{columns}, unsigned{rows}, unsigned{size}, unsigned{kLscColumnsMost},
                     unsigned{kLscRowsMost}, unsigned{kLscBytesMost});
      if (valid) *valid = 0;
      return kRefused;
    }
    // The grid's buffer is the heap's: the capture's task has a small stack.
    auto* grid = static_cast<uint8_t*>(_yombleCalloc(1, kLscBytesMost));
    if (!grid) {
      if (valid) *valid = 0;
      return kRefused;
    }
    float gridX[kLscColumnsMost] = {}, gridY[kLscRowsMost] = {};
    bool const positions = x && y;
    uint8_t ok = 0;
    ic.sensor->PerModuleLSCGet(&ok, grid, positions ? gridX : nullptr, positions ? gridY : nullptr);
    if (valid) *valid = ok;
    if (data) std::memcpy(data, grid, size);
    if (positions) {
      std::memcpy(x, gridX, columns * sizeof(float));
      std::memcpy(y, gridY, rows * sizeof(float));
    }
    _yombleFree(grid);
    return 0;
  }

  static unsigned long DeviceReset(C& ic, V& cmd) {
    switch (Param<uint32_t>(cmd, 0)) {
      case 0:
        if (ic.sensor) ic.sensor->Reset();
        break;
      case 1:
        // The focus driver's reset, once the host knows it asked for one.
        if (ic.focus) ic.focus->FocusDriverReset();
        break;
      case 2:
        if (CStrobeDriver* strobe = Strobe(ic)) strobe->Reset();
        break;
      default: break;
    }
    return 0;
  }
  static unsigned long SensorTemperatureGet(C& ic, V& cmd) {
    auto* out = Param<uint16_t*>(cmd, 0);
    if (!out) return kRefused;
    *out = ic.sensor ? static_cast<uint16_t>(ic.sensor->SensorTemperatureReadGet()) : 0xFFFF;
    return 0;
  }
  // Whether the host may reach the device at a bus address (u32 at 0) of
  // the channel's bus, into the flag at the pointer (8): any 7-bit
  // address; the capture keeps none of its bus's devices from the host.
  static unsigned long DevAccessAllowed(C&, V& cmd) {
    auto* allowed = Param<bool*>(cmd, 8);
    if (!allowed) return kRefused;
    *allowed = Param<uint32_t>(cmd, 0) <= 0x7F;
    return 0;
  }
  static unsigned long UpdateRecordFree(C& ic, V& cmd) {
    return ReplyOr(cmd, 0, static_cast<uint8_t>(ic.aeQueue.Room() > 0));
  }

  // --- Focus soft landing --------------------------------------------------------
  static unsigned long SoftLandingSet(C& ic, V& cmd) {
    sICImmediateState::sSoftLanding& l = S(ic).softLanding;
    uint16_t const value = Param<uint16_t>(cmd, 0), parameter = Param<uint16_t>(cmd, 2);
    uint32_t const word24 = Param<uint32_t>(cmd, 8);
    uint8_t const low = static_cast<uint8_t>(value);
    switch (parameter) {
      case 300: l.value = value; l.word2 = word24; break;
      case 301: l.a4 = value; l.a4Timing = word24; break;
      case 302: l.a2 = value; l.a2Timing = word24; break;
      case 303: l.b2 = value; l.b2Timing = word24; break;
      case 304: if (value) l.enableA = 1; break;
      case 305: if (value) l.enableB = 1; break;
      case 306: l.a1Option = low; break;
      case 307: l.b1Option = low; break;
      case 308: l.a2Option = low; break;
      case 309: l.b2Option = low; break;
      case 310: l.a1 = value; break;
      case 311: l.b1 = value; break;
      case 511: l.extra1 = low; break;
      case 512: l.extra2 = low; break;
      default:
        if (parameter <= 255) {
          l.value = value;
          l.parameter = parameter;
          l.word1 = Param<uint32_t>(cmd, 4);
          l.word2 = word24;
        }
        break;
    }
    return 0;
  }
  static unsigned long SoftLandingGet(C& ic, V& cmd) {
    auto* out = Param<uint32_t*>(cmd, 0);
    if (!out) return kRefused;
    sICImmediateState::sSoftLanding const& l = S(ic).softLanding;
    out[0] = uint32_t{l.parameter} << 16 | l.value;
    out[1] = l.word1;
    out[2] = l.word2;
    return 0;
  }

  // --- ISO characterisation --------------------------------------------------------
  static unsigned long IsoRowGet(C& ic, V& cmd) {
    uint8_t const row = Param<uint8_t>(cmd, 0);
    if (row >= sICImmediateState::kIsoRows) return kRefused;
    return cmd.Reply(4, S(ic).iso[row].block, sizeof S(ic).iso[row].block) ? 0 : kRefused;
  }
  static unsigned long IsoRowSet(C& ic, V& cmd) {
    uint8_t const row = Param<uint8_t>(cmd, 0);
    if (row >= sICImmediateState::kIsoRows) return kRefused;
    S(ic).iso[row].base = Param<uint32_t>(cmd, 4);
    S(ic).iso[row].second = Param<uint32_t>(cmd, 8);
    return 0;
  }

  // The ISO base of a configuration: the first word of the characterisation
  // row of its sensor configuration mode (from its two mode bytes, its
  // binning, HDR and non-quadra kinds) at 20; 0 without a sensor. A
  // configuration the sensor does not have is refused.
  static unsigned long IsoBaseGet(C& ic, V& cmd) {
    if (!ic.sensor) return ReplyOr(cmd, 4, uint32_t{0});
    uint32_t const config = Param<uint32_t>(cmd, 0);
    sCImageSensorConfig const* c = config < ic.sensor->ConfigCountGet() ? ic.sensor->ConfigGet(config) : nullptr;
    if (!c) {
      cmd.Reply(4, uint32_t{0});
      return kRefused;
    }
    uint32_t const mode =
        GetSensorConfigMode(c->byte0, c->byte1, static_cast<uint8_t>(ic.sensor->ConfigBinningModeGet(config)),
                            ic.sensor->IsHDRConfiguration(config), ic.sensor->IsNonQudraConfiguration(config),
                            ic.manual.quadraMode != 0);
    if (mode >= sICImmediateState::kIsoRows) return kRefused;
    return ReplyOr(cmd, 4, S(ic).iso[mode].base);
  }

  // --- The sensor's HDR ratio -------------------------------------------------------
  // The ratio (8.8) of the sensor's two exposures. Before the stream's first
  // frame the sensor takes it for its next frames; while streaming it goes
  // in an update record with the frame's exposure and gains, so that the
  // ratio is written with the exposure it belongs to.
  static unsigned long HdrRatioSet(C& ic, V& cmd) {
    uint16_t const ratio = Param<uint16_t>(cmd, 0);
    if (!ic.sensor) return 0;
    sICAEUpdate d;
    if (!ic.streaming || !ic.FrameExposureState(&d)) {
      ic.sensor->UpdateHdrRatio(ratio);
      return 0;
    }
    d.flags = sICAEUpdate::kExposure;
    d.hdrRatio = ratio;
    d.frameNumber = ic.aeStateValid ? ic.aeSequence : 0;
    ic.ManualUpdate(d, false, false);
    return 0;
  }

  // --- The channel's bus ---------------------------------------------------------
  // A transfer on the channel's bus controller (31 read, 32 write): 0 the
  // device address, 1 to 7 the register bytes, 8 the data, 16 the register
  // length, 24 the data length; the failure word at 32 (1 without a bus, or
  // when the bus refuses). Register bytes past the record's seven, a data
  // length over 32 bits or no data buffer are refused.
  static unsigned long BusTransfer(C& ic, V& cmd) {
    uint8_t reg[7] = {};
    cmd.Get(1, reg, sizeof reg);
    auto* data = Param<uint8_t*>(cmd, 8);
    uint64_t const regLength = Param<uint64_t>(cmd, 16), length = Param<uint64_t>(cmd, 24);
    if (!data || regLength > sizeof reg || length > 0xFFFFFFFFu) {
      cmd.Reply(32, uint32_t{1});
      return kRefused;
    }
    uint32_t failed = 1;
    if (ic.smBus) {
      uint16_t const address = Param<uint8_t>(cmd, 0);
      size_t const r = static_cast<size_t>(regLength), n = static_cast<size_t>(length);
      int const status = cmd.Id() == kCmdBusRead ? ic.smBus->Read(address, reg, r, data, n, kBusTimeout)
                                                 : ic.smBus->Write(address, reg, r, data, n, kBusTimeout);
      failed = status != 0;
    }
    return ReplyOr(cmd, 32, failed);
  }
  static constexpr uint32_t kCmdBusRead = 31, kCmdBusWrite = 32;
  static constexpr uint32_t kBusTimeout = 0x7FFFFFFF;  // the controller's default

  // --- The status LED ---------------------------------------------------------------
  // The status-LED driver's manual brightness and debug setting; the capture
  // has no status-LED driver attached, so the settings do nothing and the
  // brightness query leaves the caller's word as it is.
  static unsigned long StatusLed(C&, V& cmd) {
    if (cmd.Id() == eCICCmdStatusLEDBrightnessManGet && !Param<uint16_t*>(cmd, 0)) return kRefused;
    return 0;
  }

  // --- Single values and records -------------------------------------------------
  static unsigned long Flag(C& ic, V& cmd) {
    sICImmediateState& s = S(ic);
    uint8_t const v = Param<uint8_t>(cmd, 0);
    switch (cmd.Id()) {
      case eCICCmdHighFPSAFConfig: s.highFpsAf = Param<uint16_t>(cmd, 0) != 0; break;
      case eCICCmdHighFPSAFRestoreAEEnable: s.highFpsAfRestoreAe = v; break;
      case eCICCmdSBSEnable: s.sbs = v; break;
      case eCICCmdVisionRawResizeEnable: s.visionRawResize = v; break;
      case eCICCmdPreviewScalerSet: s.previewScaler = v; break;
      case eCICCmdReplaySifDMAEn: s.replaySifDma = v; break;
      case eCICCmdVHDREnable: s.vhdrCapture = s.vhdrMeta = v; break;
      default: break;
    }
    return 0;
  }
  static unsigned long RoiSet(C& ic, V& cmd) {
    cmd.Get(0, &S(ic).cameraControlRoi);
    return 0;
  }
  static unsigned long FramePropertySet(C& ic, V& cmd) {
    uint8_t const count = Param<uint8_t>(cmd, 36);
    if (count > sICImmediateState::kFrameProperties) return kRefused;
    sICImmediateState& s = S(ic);
    cmd.Get(0, s.properties, count);
    cmd.Get(12, s.propertyValues, count * sizeof *s.propertyValues);
    s.propertyCount = count;
    return 0;
  }
  // The calibration record (40 bytes; its u16 at 32 and 34 are the size
  // it was calibrated at): stored with its valid flag, and the first
  // configuration of the sensor's mode bytes 0 with that aspect answered
  // at 36.
  static unsigned long CalibrationSet(C& ic, V& cmd) {
    sICImmediateState& s = S(ic);
    if (!ic.sensor) {
      YOMBLE_ERR(ic.dbgLevel, "%s: %s: Failed to set calibration, sensor is missing!", ic.Name(), "CmdProcessor");
      s.calibrationValid = false;
      return 0;
    }
    uint16_t const width = Param<uint16_t>(cmd, 32), height = Param<uint16_t>(cmd, 34);
    bool matched = false;
    for (unsigned long k = 0; height && k < ic.sensor->ConfigCountGet() && !matched; ++k) {
      sCImageSensorConfig const* c = ic.sensor->ConfigGet(k);
      if (!c || c->byte0 || c->byte1) continue;
      double const d = static_cast<double>(width) / height * c->height - c->width;
      if (d <= 10.0 && d >= -10.0) {
        matched = true;
        cmd.Reply(36, static_cast<uint16_t>(k));
      }
    }
    if (!matched)
      YOMBLE_ERR(ic.dbgLevel, "%s: %s: Fail to match calibration config %ux%u", ic.Name(), "CmdProcessor", width,
                 height);
    cmd.Get(0, s.calibration, sizeof s.calibration);
    s.calibrationValid = true;
    return 0;
  }
  // --- The focus device ------------------------------------------------------------
  static CAutoFocusDevice* Focus(C& ic) { return static_cast<CAutoFocusDevice*>(ic.devices[eICDeviceFocus]); }
  static unsigned long FocusSetting(C& ic, V& cmd) {
    CAutoFocusDevice* f = Focus(ic);
    if (!f) return 0;
    uint16_t const a = Param<uint16_t>(cmd, 0), b = Param<uint16_t>(cmd, 2);
    switch (cmd.Id()) {
      case eCICCmdFocusStepSizeSet: f->StepSizeSet(a); break;
      case eCICCmdFocusLimitsSet: f->FocusLimitsSet(a, b); break;
      case eCICCmdNativeFocusLimitsSet: f->NativeFocusLimitsSet(a, b); break;
      default: f->FocusDACLimitingEnable(Param<uint8_t>(cmd, 0) != 0); break;
    }
    return 0;
  }
  // The failure word at 20: 1 without a focus device.
  static unsigned long FocusEnable(C& ic, V& cmd) {
    CAutoFocusDevice* f = Focus(ic);
    uint32_t const failed = f ? f->FocusEnable(Param<uint8_t>(cmd, 0) != 0, Param<uint16_t>(cmd, 2)) != 0 : 1u;
    return ReplyOr(cmd, 4, failed);
  }
  // The closed-loop search limits and the recalibrated beta pair (with
  // position sensing), the drive and the position loop's bias, the gravity
  // override.
  static unsigned long FocusDrive(C& ic, V& cmd) {
    CAutoFocusDevice* f = Focus(ic);
    if (!f) return 0;
    switch (cmd.Id()) {
      case 58:
        if (f->ApsAvailable()) f->ClosedLoopFocusSearchLimitsSet(Param<uint32_t>(cmd, 0), Param<uint32_t>(cmd, 4));
        break;
      case 116:
        if (f->ApsAvailable()) f->SetRecalibratedBetaValues(Param<int16_t>(cmd, 0), Param<int16_t>(cmd, 2));
        break;
      case 124: f->SetPWM(static_cast<signed char>(Param<uint8_t>(cmd, 0)), static_cast<signed char>(Param<uint8_t>(cmd, 1))); break;
      case 131: f->SetAPSBias(Param<uint8_t>(cmd, 0) != 0); break;
      default: {
        // The focus machine is not this filter's: it counts as idle.
        int16_t const z = Param<int16_t>(cmd, 2);
        f->FocusGravityZOverride(Param<uint8_t>(cmd, 0) != 0, z);
        f->UpdateZGravity(static_cast<float>(z), true);
        break;
      }
    }
    return 0;
  }
  // With position sensing: the calibration word into the position loop's
  // words (112) and both words back (113); the device's option byte (125,
  // stored only when the part takes one) and back (126); the end-stop
  // clamp (129) and its mode back (130). Without position sensing the sets
  // do nothing and the queries leave the record as it came.
  static unsigned long FocusPositionLoop(C& ic, V& cmd) {
    CAutoFocusDevice* f = Focus(ic);
    if (!f || !f->ApsAvailable()) return 0;
    sICImmediateState& s = S(ic);
    switch (cmd.Id()) {
      case 112: s.apsLoop[0] = Param<uint32_t>(cmd, 0); return 0;
      case 113: return cmd.Reply(0, s.apsLoop, sizeof s.apsLoop) ? 0 : kRefused;
      case 125:
        if (f->OptionSupported()) f->OptionSet(Param<uint8_t>(cmd, 0));
        return 0;
      case 126: return ReplyOr(cmd, 0, f->OptionGet());
      case 129: f->EndStopClampModeSet(static_cast<int>(Param<uint32_t>(cmd, 0))); return 0;
      default: return ReplyOr(cmd, 0, static_cast<uint32_t>(f->EndStopClampModeGet()));
    }
  }
  // The focus test script (121): the script reaches the channel's lens
  // control driver as a host data file; the capture takes none of it and
  // answers with no effect.
  static unsigned long FocusTestScriptSet(C&, V&) { return 0; }
  // The field end-stop calibration (127 run, 128 set) over the 64-byte
  // record at 16. The sweep and the stop search are the lens control
  // driver's (the lens controller's field calibration commands); the
  // capture's run fills nothing, so 127 answers the record cleared, and
  // its set keeps nothing (the row still refuses a record short of 64).
  static constexpr unsigned long kFieldCalibrationBytes = 64;
  static unsigned long FieldEndStopCalibration(C&, V& cmd) {
    if (cmd.Id() != 127) return 0;
    uint8_t const record[kFieldCalibrationBytes] = {};
    return cmd.Reply(0, record, sizeof record) ? 0 : kRefused;
  }
  // The focus and stabilisation positions (110, 111) with a focus device:
  // the stabiliser's position pair at 16 and 20 (0 without a stabiliser),
  // the position loop's two words at 24 and 28, then the lens position,
  // the object distance and the focus position it gives, at 32, 36 and 40.
  static unsigned long FocusPositionsGet(C& ic, V& cmd) {
    CAutoFocusDevice* f = Focus(ic);
    if (!f) return 0;
    int x = 0, y = 0;
    if (COisDevice* ois = ic.stabiliser) ois->OisGetPosition(&x, &y, false);
    sICImmediateState const& s = S(ic);
    uint16_t const lens = f->CurrentPositionGet();
    int32_t const words[7] = {x,
                              y,
                              static_cast<int32_t>(s.apsLoop[0]),
                              static_cast<int32_t>(s.apsLoop[1]),
                              lens,
                              f->APSGetObjectDistance(lens),
                              f->APSGetOpticalFocusPosition(lens)};
    return cmd.Reply(0, words, sizeof words) ? 0 : kRefused;
  }
  static unsigned long NativeFocusLimitsGet(C& ic, V& cmd) {
    auto* lo = Param<uint16_t*>(cmd, 0);
    auto* hi = Param<uint16_t*>(cmd, 8);
    auto* units = Param<uint16_t*>(cmd, 16);
    if (!lo || !hi || !units) return kRefused;
    if (CAutoFocusDevice* f = Focus(ic)) f->NativeFocusLimitsGet(lo, hi, units);
    return 0;
  }

  // --- The sensor's link frequencies --------------------------------------------
  // A table entry by index into the caller's word (a u64 for the LPDP
  // link); without a sensor the word is left as it is.
  static unsigned long FrequencyGet(C& ic, V& cmd) {
    uint32_t const index = Param<uint32_t>(cmd, 0);
    if (cmd.Id() == eCICCmdSensorLpdpFrequencyGet) {
      auto* out = Param<uint64_t*>(cmd, 8);
      if (!out) return kRefused;
      if (ic.sensor) *out = ic.sensor->LpdpFreqGet(index);
      return 0;
    }
    auto* out = Param<uint32_t*>(cmd, 8);
    if (!out) return kRefused;
    if (!ic.sensor) return 0;
    switch (cmd.Id()) {
      case eCICCmdSensorMipiFrequencyGet: *out = ic.sensor->MipiFreqGet(index); break;
      case eCICCmdSensorChargePumpFrequencyGet: *out = ic.sensor->ChargePumpFreqGet(index); break;
      default: *out = ic.sensor->PixFreqGet(index); break;
    }
    return 0;
  }
  // A table entry chosen by index; the failure word at 20 (not for the
  // pixel clock, which has none).
  static unsigned long FrequencySet(C& ic, V& cmd) {
    uint32_t const index = Param<uint32_t>(cmd, 0);
    uint32_t failed = 1;
    if (ic.sensor) {
      switch (cmd.Id()) {
        case eCICCmdSensorMipiFreqSet: failed = ic.sensor->MipiFreqConfigSet(index) != 0; break;
        case eCICCmdSensorChargePumpFreqSet: failed = ic.sensor->ChargePumpFreqConfigSet(index) != 0; break;
        default: ic.sensor->PixFreqConfigSet(index); return 0;
      }
    }
    if (cmd.Id() == eCICCmdSensorPixFreqSet) return 0;
    return ReplyOr(cmd, 4, failed);
  }

  // The selections and counts into the caller's word: the count queries
  // and the agile array's selection clear it first (0 without a sensor),
  // the other selections leave it as it is without a sensor.
  static unsigned long FrequencyCurrentGet(C& ic, V& cmd) {
    auto* out = Param<uint32_t*>(cmd, 0);
    if (!out) return kRefused;
    uint32_t const id = cmd.Id();
    bool const clears = id == eCICCmdSensorCurrentMipiFrequencyTotalGet ||
                        id == eCICCmdSensorCurrentChargePumpFrequencyTotalGet ||
                        id == eCICCmdSensorCurrentAgileFreqArrayGet;
    if (clears) *out = 0;
    if (id == eCICCmdSensorAgileFreqArrayTotalGet)
      CLogger::Print("%s:  CIC_CMD_SENSOR_AGILE_CURRENT_FREQUENCY_ARRAY_TOTAL_GET  LINE:%d\n", "CmdProcessor",
                     __LINE__);
    CImageSensor const* sensor = ic.sensor;
    if (!sensor) return 0;
    switch (id) {
      case eCICCmdSensorCurrentMipiFreqGet: *out = sensor->MipiFreqIndexGet(); break;
      case eCICCmdSensorCurrentMipiFrequencyTotalGet: *out = sensor->MipiFreqCountGet(); break;
      case eCICCmdSensorCurrentChargePumpFreqGet: *out = sensor->ChargePumpFreqIndexGet(); break;
      case eCICCmdSensorCurrentChargePumpFrequencyTotalGet: *out = sensor->ChargePumpFreqCountGet(); break;
      case eCICCmdSensorCurrentAgileFreqArrayGet: *out = sensor->AgileFreqIndexGet(); break;
      case eCICCmdSensorAgileFreqArrayTotalGet: *out = sensor->AgileFreqCountGet(); break;
      default: *out = sensor->PixFreqIndexGet(); break;
    }
    return 0;
  }

  // --- The focus device's record and the strobe's LED settings -------------------
  // Limits, step size, the last commanded position and the DAC position;
  // zeros without a focus device.
  static unsigned long FocusConfigGet(C& ic, V& cmd) {
    auto* out = Param<sCICFocusConfig*>(cmd, 0);
    if (!out) return kRefused;
    *out = sCICFocusConfig{};
    if (CAutoFocusDevice* f = Focus(ic)) {
      f->FocusLimitsGet(&out->lowerLimit, &out->upperLimit);
      out->stepSize = f->StepSizeGet();
      out->position = f->CurrentPositionGet();
      out->dacPosition = f->FocusDACPositionGet();
    }
    return 0;
  }
  static unsigned long LedParamsConfig(C& ic, V& cmd) {
    void* const record = Param<void*>(cmd, 8);
    if (!record) return kRefused;
    CStrobeDriver* strobe = Strobe(ic);
    if (!strobe) return 0;
    if (cmd.Id() == eCICCmdLEDColorConfigParamsSet)
      strobe->LEDColorParamsConfig(Param<uint16_t>(cmd, 0), Param<uint16_t>(cmd, 2), Param<uint16_t>(cmd, 4), record);
    else
      strobe->LEDLumaParamsConfig(Param<uint16_t>(cmd, 0), Param<uint16_t>(cmd, 2), record);
    return 0;
  }
  static unsigned long LedCalibrationSet(C& ic, V& cmd) {
    auto* data = Param<uint8_t*>(cmd, 0);
    if (!data) return kRefused;
    if (CStrobeDriver* strobe = Strobe(ic))
      strobe->SetLEDPerModuleCalibData(data, static_cast<unsigned long>(Param<uint64_t>(cmd, 8)));
    return 0;
  }

  // --- Stabilisation ------------------------------------------------------------
  // The camera's alignment record (31 bytes: the three angles, then the 24
  // bytes of the sensor's memory it belongs to) and the extended stroke.
  static unsigned long AlignmentCalSet(C& ic, V& cmd) {
    auto const* info = Param<uint8_t const*>(cmd, 0);
    if (!info) return kRefused;
    if (ic.stabilisation) ic.stabilisation->CameraAlignmentCalibrationDataSet(info, kAlignmentRecord);
    return 0;
  }
  static unsigned long OisExtendedStroke(C& ic, V& cmd) {
    if (ic.stabilisation) ic.stabilisation->CameraOisExtendedStrokeSet(Param<uint8_t>(cmd, 0) != 0);
    return 0;
  }
  static constexpr uint64_t kAlignmentRecord = 7 + 24;

  // The stabiliser's temperature (100, 104) at 16, its boost state (108)
  // and the first four words of its internal data (109) at 16 to 28; with
  // a stabiliser, the focus device's stabilisation bias (132). Without a
  // stabiliser they do nothing.
  static unsigned long StabiliserQuery(C& ic, V& cmd) {
    COisDevice* ois = ic.stabiliser;
    if (!ois) return 0;
    switch (cmd.Id()) {
      case 100:
      case 104: {
        uint16_t t = 0;
        ois->OisTemperatureGet(&t);
        return ReplyOr(cmd, 0, t);
      }
      case 108: return ReplyOr(cmd, 0, ic.stabilisation ? ic.stabilisation->BoostState() : 0u);
      case 109: {
        int32_t sample[10] = {};  // the device's internal-data record
        ois->OisInternalDataGet(reinterpret_cast<COisMetaDataSample*>(sample));
        return cmd.Reply(0, sample, 4 * sizeof *sample) ? 0 : kRefused;
      }
      default:
        if (CAutoFocusDevice* f = Focus(ic)) f->SetOISBias(Param<uint8_t>(cmd, 0) != 0);
        return 0;
    }
  }
  // The stabiliser's drive voltage (107): stored with its valid flag, a
  // boost request for the next frame start, and the supply's output 2.
  static unsigned long OisDriveVoltageSet(C& ic, V& cmd) {
    sICImmediateState& s = S(ic);
    s.oisDriveVoltage = Param<uint32_t>(cmd, 0);
    s.oisDriveVoltageValid = true;
    if (ic.stabilisation) ic.stabilisation->BoostRequest(s.oisDriveVoltage);
    CSensorPower::MiscOutputSet(kOisDriveOutput, 0.0f, static_cast<int>(s.oisDriveVoltage), static_cast<unsigned long>(-1));
    return 0;
  }
  static constexpr uint32_t kOisDriveOutput = 2;

  // The sensor's phase-detection description of a configuration (negative:
  // the current one) into the record at 24; without a sensor its first four
  // words (the description and calibration pointers) are cleared.
  static unsigned long PdafInfoGet(C& ic, V& cmd) {
    PDAF::Sensor pd{};
    if (!ic.sensor) return cmd.Reply(8, &pd, 16) ? 0 : kRefused;
    int32_t const asked = Param<int32_t>(cmd, 0);
    uint32_t const config = asked < 0 ? static_cast<uint32_t>(ic.configIndex) : static_cast<uint32_t>(asked);
    ic.sensor->PDAFInfoGet(config, &pd);
    return cmd.Reply(8, &pd, sizeof pd) ? 0 : kRefused;
  }

  // --- The power supply -----------------------------------------------------------
  // The supply's state asked, the measurements read into a buffer that
  // starts with the selector and, when the read succeeds, copied into the
  // record; the state asked again. Without a supply: logged and refused.
  static unsigned long PowerSupplyInfoGet(C& ic, V& cmd) {
    auto* info = Param<CICImmediate::sPowerSupplyInfo*>(cmd, 8);
    if (!info) return kRefused;
    sICBoardServices const& b = C::board;
    if (!b.powerState || !b.powerMeasurements) {
      CLogger::Print("%s: Cannot get power supply info. Exist?\n", ic.Name());
      return kRefused;
    }
    b.powerState();
    uint32_t buffer[1 + 8] = {};
    buffer[0] = info->selector ? info->selector : 0xFFFFFFFFu;
    int const read = b.powerMeasurements(buffer);
    if (read < 0) {
      CLogger::Print("%s: Cannot get power supply info. Exist?\n", ic.Name());
      return kRefused;
    }
    if (read > 0) std::memcpy(info->measurements, buffer + 1, sizeof info->measurements);
    b.powerState();
    return 0;
  }

  // --- The sensor's settings -----------------------------------------------------
  static unsigned long BinningModeSet(C& ic, V& cmd) {
    if (ic.sensor) ic.sensor->SetBinningMode(Param<uint32_t>(cmd, 0));
    return 0;
  }
  static unsigned long BinningModeSupportGet(C& ic, V& cmd) {
    auto* mask = Param<uint32_t*>(cmd, 8);
    if (!mask) return kRefused;
    if (ic.sensor) ic.sensor->BinningModeSupportGet(Param<uint32_t>(cmd, 0), mask);
    return 0;
  }
  static unsigned long SidebandEnable(C& ic, V& cmd) {
    if (ic.sensor) ic.sensor->SidebandDisable(Param<uint8_t>(cmd, 0) == 0);
    return 0;
  }
  // The failure word at 20: 1 when the sensor refuses the level (or there
  // is none).
  static unsigned long HsOutputLevelSet(C& ic, V& cmd) {
    uint32_t const failed = ic.sensor ? ic.sensor->SensorHsOutputLevelSet(Param<uint16_t>(cmd, 0)) != 0 : 1;
    return ReplyOr(cmd, 4, failed);
  }
  // The sensor keeps at most its own number of overrides.
  static unsigned long CustomSettingsSet(C& ic, V& cmd) {
    auto const* registers = Param<uint16_t const*>(cmd, 8);
    auto const* values = Param<uint8_t const*>(cmd, 16);
    if (!registers || !values) return kRefused;
    if (ic.sensor) ic.sensor->CustomSettingsSet(Param<uint16_t>(cmd, 0), registers, values);
    return 0;
  }
  // The sensor's answer (a sensor that makes no configurations refuses).
  static unsigned long NewConfigCreate(C& ic, V& cmd) {
    if (!ic.sensor) return 0;
    uint32_t const r = ic.sensor->CreateNewConfig(Param<uint8_t>(cmd, 0), Param<uint16_t>(cmd, 2),
                                                  Param<uint16_t>(cmd, 4), Param<uint16_t>(cmd, 6),
                                                  Param<uint16_t>(cmd, 8));
    return r == 0 ? 0 : kRefused;
  }
  static unsigned long FpdcGet(C& ic, V& cmd) {
    auto* out = Param<sCIspCmdChSensorFPDCGet*>(cmd, 0);
    if (!out) return kRefused;
    if (!ic.sensor) std::memset(out, 0, sizeof *out);
    if (!ic.sensor || ic.sensor->FPDCGet(out) != 0) CLogger::Print("%s: There is no sensor", ic.Name());
    return 0;
  }
  static unsigned long SensorPower(C& ic, V& cmd) {
    if (cmd.Id() == eCICCmdSensorPowerOnCmd) ic.SensorPowerOn();
    else ic.SensorPowerOff();
    return 0;
  }
  // The result word at 16: 0, or the sensor's check, made with the sensor
  // powered for it when it is not.
  static unsigned long ValidateConfig(C& ic, V& cmd) {
    uint32_t result = 0;
    if (ic.sensor) {
      bool const powered = ic.SensorPowered();
      if (!powered) ic.SensorPowerOn();
      result = ic.sensor->ValidateConfig();
      if (!powered) ic.SensorPowerOff();
    }
    return ReplyOr(cmd, 0, result);
  }
  // The sensor's memory in the metadata: off at any time; on only while
  // the channel is stopped, with the size of the sensor's memory.
  static unsigned long MetaDataNvmEnable(C& ic, V& cmd) {
    sICImmediateState& s = S(ic);
    if (Param<uint8_t>(cmd, 0) == 0) {
      s.nvmInMeta = 0;
      s.nvmInMetaSize = 0;
      return 0;
    }
    if (ic.MainState() != IC_STATE_IDLE) return 0;
    s.nvmInMeta = ic.sensor ? 1 : 0;
    s.nvmInMetaSize = ic.sensor ? ic.sensor->NVMDataSizeGet() : 0;
    s.nvmInMetaLoaded = false;
    return 0;
  }
  // The sensor's memory read again from the module (device 0 only), with
  // the sensor powered and reset for it when it is not powered.
  static unsigned long DeviceNvmReload(C& ic, V& cmd) {
    uint32_t const device = Param<uint32_t>(cmd, 0);
    uint64_t const offset = Param<uint64_t>(cmd, 8), size = Param<uint64_t>(cmd, 16);
    if (device != 0 || !ic.sensor) {
      CLogger::Print("%s: There is no device", ic.Name());
      return 0;
    }
    bool const powered = !ic.SensorPowered();
    if (powered) {
      ic.SensorPowerOn();
      ic.sensor->Reset();
    }
    uint32_t const held = ic.sensor->NVMDataSizeGet();
    if (offset > held) {
      CLogger::Print("%s: Offset(%zu) is out of range, which is bigger than nvmDataSize(%u)\n", ic.Name(),
                     static_cast<size_t>(offset), held);
    } else {
      uint64_t const left = held - offset;
      ic.sensor->NVMDataGet(static_cast<uint32_t>(offset), nullptr, static_cast<uint32_t>(size < left ? size : left),
                            true);
    }
    if (IsProjector(ic)) {
      CLogger::Print("%s: reload Castiv and Vantrel NVMs\n", ic.Name());
      Strobe(ic)->ReloadStrobeSN();
    }
    if (powered) ic.SensorPowerOff();
    return 0;
  }

  // --- Time of flight --------------------------------------------------------
  // The agile frequency array: to the sequencer with a time-of-flight
  // sensor and its illuminator (LED type 12), else to the sensor; the
  // failure word at 16.
  static unsigned long AgileFreqArraySet(C& ic, V& cmd) {
    auto* array = Param<uint32_t*>(cmd, 8);
    if (!array) return kRefused;
    uint32_t const index = Param<uint32_t>(cmd, 0), count = Param<uint32_t>(cmd, 4);
    CStrobeDriver* strobe = Strobe(ic);
    uint32_t failed = 1;
    if (ic.tof && strobe && strobe->GetLEDType() == 12) failed = ic.tof->TofCurrAgileFreqArraySet(array, count) != 0;
    else if (ic.sensor) failed = ic.sensor->CurrAgileFreqArraySet(index, array, count) != 0;
    return ReplyOr(cmd, 16, failed);
  }
  // The sequencer's commands take the host's records through pointers;
  // without a time-of-flight sensor they do nothing.
  static unsigned long TofPreload(C& ic, V& cmd) {
    auto const* bank = Param<sCIspTofBankCommandParams const*>(cmd, 0);
    auto const* config = Param<sCIspTofFrameConfig const*>(cmd, 8);
    if (!bank || !config) return kRefused;
    return ic.tof ? ic.tof->PreloadFrame(bank, config, true) : 0;
  }
  static unsigned long TofFrame(C& ic, V& cmd) {
    auto const* bank = Param<sCIspTofBankCommandParams const*>(cmd, 0);
    auto const* config = Param<sCIspTofFrameConfig const*>(cmd, 8);
    if (!bank || !config) return kRefused;
    return ic.tof ? ic.tof->TofFrameSeqAddFrame(bank, config, Param<uint32_t>(cmd, 16), true) : 0;
  }
  static unsigned long TofOffsetFrame(C& ic, V& cmd) {
    auto const* bank = Param<sCIspTofBankCommandParams const*>(cmd, 0);
    auto const* shift = Param<sCIspTofBankXyShiftParams const*>(cmd, 8);
    auto const* pair = Param<uint8_t const*>(cmd, 16);
    auto const* global = Param<sCIspTofGlobalConfig const*>(cmd, 24);
    if (!bank || !global) return kRefused;
    return ic.tof ? ic.tof->TofFrameSeqAddOffsetFrame(bank, shift, pair, global, Param<uint32_t>(cmd, 32),
                                                      Param<uint32_t>(cmd, 36))
                  : 0;
  }
  static unsigned long TofSequence(C& ic, V& cmd) {
    auto const* seqs = Param<sCIspTofFrameSequences const*>(cmd, 0);
    if (!seqs) return kRefused;
    return ic.tof ? ic.tof->CreateSequence(seqs) : 0;
  }
  static unsigned long TofCompliance(C& ic, V& cmd) {
    return ic.tof ? ic.tof->TofStartComplianceMode(Param<uint32_t>(cmd, 0), Param<uint8_t>(cmd, 4) != 0) : 0;
  }
  static unsigned long TofBuiltin(C& ic, V& cmd) {
    uint32_t p[5] = {};
    cmd.Get(0, p, sizeof p);
    return ic.tof ? ic.tof->ConfigureBuiltinSequence(p[0], p[1], p[2], p[3], p[4]) : 0;
  }

  static unsigned long Replay(C& ic, V& cmd) { return ic.CmdReplay(cmd); }
  static unsigned long ReplayPixelFormatGet(C& ic, V& cmd) { return ic.CmdReplayPixelFormatGet(cmd); }

  static unsigned long CaptureNow(C& ic, V& cmd) {
    sICImmediateState& s = S(ic);
    if (s.captureNowCount == 0 && s.captureNowFlag) {
      YOMBLE_ERR(ic.dbgLevel, "%s: Quadra full res capture now cmd not supported during bracketing capture\n",
                 ic.Name());
      return 0;
    }
    if (Param<uint32_t>(cmd, 0) != 0) return 0;
    if (s.quadraFullRes && (ic.streamingMode == 2 || ic.streamingMode == 4)) {
      YOMBLE_ERR(ic.dbgLevel, "%s: Full res still capture not supported in OTF mode\n", ic.Name());
      return 0;
    }
    ++s.captureNowCount;
    s.captureNowFlag = true;
    return 0;
  }
};

namespace {

using H = CICImmediateHandlers;

// Ordered by id.
constexpr CICImmediate::sRow kRows[] = {
    {eCICCmdFocusStepSizeSet, 2, false, &H::FocusSetting},
    {eCICCmdFocusLimitsSet, 4, false, &H::FocusSetting},
    {eCICCmdFocusConfigGet, 8, true, &H::FocusConfigGet},
    {eCICCmdFocusSoftLandingConfigSet, 12, false, &H::SoftLandingSet},
    {eCICCmdFocusSoftLandingConfigGet, 8, true, &H::SoftLandingGet},
    {19, 0, false, &H::UpdateRecordFree},
    {eCICCmdDeviceNVMGet, 32, true, &H::DeviceNvmGet},
    {eCICCmdDeviceNVMReload, 24, false, &H::DeviceNvmReload},
    {H::kCmdBusRead, 36, true, &H::BusTransfer},
    {H::kCmdBusWrite, 36, true, &H::BusTransfer},
    {eCICCmdLEDTorchSet, 4, false, &H::TorchSet},
    {eCICCmdLEDIndicatorSet, 3, false, &H::IndicatorSet},
    {eCICCmdLEDTurnOff, 0, false, &H::TurnOff},
    {eCICCmdStrobeNTCStatusGet, 0, false, &H::NtcStatusGet},
    {eCICCmdStrobeNTCStatusGetEnable, 1, false, &H::NtcPollingEnable},
    {eCICCmdLEDParmsSet, 4, false, &H::LedParamsSet},
    {eCICCmdSensorCustomSettingsSet, 24, true, &H::CustomSettingsSet},
    {eCICCmdSensorTemperatureGet, 8, true, &H::SensorTemperatureGet},
    {eCICCmdSensorDefectTableGet, 33, true, &H::DefectTableGet},
    {eCICCmdSensorCurrentMipiFreqGet, 8, true, &H::FrequencyCurrentGet},
    {eCICCmdSensorMipiFrequencyGet, 16, true, &H::FrequencyGet},
    {eCICCmdSensorMipiFreqSet, 4, false, &H::FrequencySet},
    {eCICCmdSensorCurrentMipiFrequencyTotalGet, 8, true, &H::FrequencyCurrentGet},
    {eCICCmdSensorCurrentChargePumpFreqGet, 8, true, &H::FrequencyCurrentGet},
    {eCICCmdSensorChargePumpFrequencyGet, 16, true, &H::FrequencyGet},
    {eCICCmdSensorChargePumpFreqSet, 4, false, &H::FrequencySet},
    {eCICCmdSensorCurrentChargePumpFrequencyTotalGet, 8, true, &H::FrequencyCurrentGet},
    {eCICCmdSensorCurrentAgileFreqArrayGet, 8, true, &H::FrequencyCurrentGet},
    {eCICCmdSensorCurrentAgileFreqArraySet, 16, true, &H::AgileFreqArraySet},
    {eCICCmdSensorAgileFreqArrayTotalGet, 8, true, &H::FrequencyCurrentGet},
    {58, 8, false, &H::FocusDrive},
    {eCICCmdSensorChareterizationSet, 1, false, &H::IsoRowGet},
    {eCICCmdISOChareterizationSet, 12, false, &H::IsoRowSet},
    {eCICCmdISOBaseGet, 8, false, &H::IsoBaseGet},
    {eCICCmdSensorPerModuleLSCInfoGet, 24, true, &H::LscInfoGet},
    {eCICCmdSensorPerModuleLSCGet, 32, true, &H::LscGet},
    {eCICCmdSensorCurrentPixFreqGet, 8, true, &H::FrequencyCurrentGet},
    {eCICCmdSensorPixFrequencyGet, 16, true, &H::FrequencyGet},
    {eCICCmdSensorPixFreqSet, 4, false, &H::FrequencySet},
    {eCICCmdErrorCountGet, 16, true, &H::ErrorCountGet},
    {eCICCmdDeviceReset, 4, false, &H::DeviceReset},
    {eCICCmdSensorBLCUpdateSuspend, 0, false, &H::BlcSuspend},
    {eCICCmdSensorBLCUpdateResume, 0, false, &H::BlcResume},
    {eCICCmdDynamicBLCEnable, 1, false, &H::DynamicBlcEnable},
    {eCICCmdDynamicBLCConfig, 2, false, &H::DynamicBlcConfig},
    {eCICCmdSensorBLCReadEnable, 1, false, &H::BlcReadEnable},
    {eCICCmdSensorPublicKey, 44, true, &H::SensorPublicKey},
    {eCICCmdSensorFPDCGet, 8, true, &H::FpdcGet},
    {eCICCmdLEDTorchManualSet, 2, false, &H::TorchManualSet},
    {eCICCmdLEDTorchColorModeSet, 4, false, &H::ColorModeSet},
    {eCICCmdLEDTorchCurrentsGet, 0, false, &H::TorchCurrentsGet},
    {eCICCmdHighFPSAFConfig, 2, false, &H::Flag},
    {eCICCmdHighFPSAFRestoreAEEnable, 1, false, &H::Flag},
    {eCICCmdSensorHdrRatioSet, 2, false, &H::HdrRatioSet},
    {eCICCmdSensorBinningModeSet, 4, false, &H::BinningModeSet},
    {eCICCmdSensorBinningModeSupportGet, 16, true, &H::BinningModeSupportGet},
    {eCICCmdMetaDataNVMEnable, 1, false, &H::MetaDataNvmEnable},
    {100, 2, false, &H::StabiliserQuery},
    {104, 2, false, &H::StabiliserQuery},
    {107, 4, false, &H::OisDriveVoltageSet},
    {108, 4, false, &H::StabiliserQuery},
    {109, 16, false, &H::StabiliserQuery},
    {110, 28, false, &H::FocusPositionsGet},
    {111, 28, false, &H::FocusPositionsGet},
    {112, 4, false, &H::FocusPositionLoop},
    {113, 8, false, &H::FocusPositionLoop},
    {116, 4, false, &H::FocusDrive},
    {121, 0, false, &H::FocusTestScriptSet},
    {124, 2, false, &H::FocusDrive},
    {125, 1, false, &H::FocusPositionLoop},
    {126, 1, false, &H::FocusPositionLoop},
    {127, H::kFieldCalibrationBytes, false, &H::FieldEndStopCalibration},
    {128, H::kFieldCalibrationBytes, false, &H::FieldEndStopCalibration},
    {129, 4, false, &H::FocusPositionLoop},
    {130, 4, false, &H::FocusPositionLoop},
    {131, 1, false, &H::FocusDrive},
    {132, 1, false, &H::StabiliserQuery},
    {eCICCmdCameraAlignmentCalSet, 8, true, &H::AlignmentCalSet},
    {eCICCmdPDAFInfoGet, 4, false, &H::PdafInfoGet},
    {eCICCmdFocusDACLimitingEnable, 1, false, &H::FocusSetting},
    {eCICCmdSensorEnableSideband, 1, false, &H::SidebandEnable},
    {eCICCmdProjectorWDTSet, 4, false, &H::ProjectorWdtSet},
    {eCICCmdProjectorForceOff, 0, false, &H::ProjectorForceOff},
    {eCICCmdProjectorAllowOn, 0, false, &H::ProjectorAllowOn},
    {eCICCmdProjectorLUTSet, sizeof(ProjectorMode) + 4, false, &H::ProjectorLutSet},
    {eCICCmdProjectorSequenceSet, 8, true, &H::ProjectorSequenceSet},
    {eCICCmdProjectorCalCurrentSet, 20, false, &H::ProjectorCalCurrentSet},
    {eCICCmdProjectorSerialNumSet, 16, false, &H::ProjectorSerialNumSet},
    {eCICCmdProjectorTemperatureGet, 8, true, &H::ProjectorTemperatureGet},
    {eCICCmdProjectorSpecGet, 8, true, &H::ProjectorSpecGet},
    {eCICCmdProjectorRequest, 4, false, &H::ProjectorRequest},
    {eCICCmdVantrelParamsSet, 36, false, &H::VantrelParamsSet},
    {eCICCmdProjectorUsageGet, 8, true, &H::ProjectorUsageGet},
    {eCICCmdProjectorChangeOTPPage, 4, false, &H::ProjectorChangeOtpPage},
    {eCICCmdProjectorEnableTestMode, 1, false, &H::ProjectorEnableTestMode},
    {eCICCmdCaptureNow, 4, false, &H::CaptureNow},
    {eCICCmdCreateNewConfig, 10, false, &H::NewConfigCreate},
    {eCICCmdStatusLEDBrightnessManSet, 2, false, &H::StatusLed},
    {eCICCmdStatusLEDBrightnessManGet, 8, true, &H::StatusLed},
    {eCICCmdStatusLEDDebugSet, 6, false, &H::StatusLed},
    {eCICCmdSensorPowerOffCmd, 0, false, &H::SensorPower},
    {eCICCmdSensorPowerOnCmd, 0, false, &H::SensorPower},
    {eCICCmdFocusEnable, 4, false, &H::FocusEnable},
    {eCICCmdFocusGravityZOverride, 4, false, &H::FocusDrive},
    {eCICCmdCameraOisVideoExtendedStroke, 1, false, &H::OisExtendedStroke},
    {eCICCmdNativeFocusLimitsSet, 4, false, &H::FocusSetting},
    {eCICCmdNativeFocusLimitsGet, 24, true, &H::NativeFocusLimitsGet},
    {eCICCmdLEDFlashlightSelectSet, 4, false, &H::FlashlightSelect},
    {eCICCmdLEDPreFlashCurrentSet, 4, false, &H::CurrentLimitSet},
    {eCICCmdLEDMainFlashCurrentSet, 4, false, &H::CurrentLimitSet},
    {eCICCmdLEDTorchCurrentSet, 4, false, &H::CurrentLimitSet},
    {eCICCmdLEDTotalStrobeOverrideSet, 8, false, &H::CurrentLimitSet},
    {eCICCmdLEDFlashlightCurrentSet, 4, false, &H::CurrentLimitSet},
    {eCICCmdLEDColorConfigParamsSet, 16, true, &H::LedParamsConfig},
    {eCICCmdLEDLumaConfigParamsSet, 16, true, &H::LedParamsConfig},
    {eCICCmdLEDPerModuleCalibDataSet, 16, true, &H::LedCalibrationSet},
    {eCICCmdSensorBlackLevelUpdate, 2, false, &H::SensorBlackLevelUpdate},
    {eCICCmdSensorHsOutputLevelSet, 2, false, &H::HsOutputLevelSet},
    {eCICCmdPowerSupplyInfoGet, 16, true, &H::PowerSupplyInfoGet},
    {eCICCmdSBSEnable, 1, false, &H::Flag},
    {eCICCmdSensorValidateConfig, 0, false, &H::ValidateConfig},
    {eCICCmdVisionRawResizeEnable, 1, false, &H::Flag},
    {eCICCmdDevAccessAllowed, 16, true, &H::DevAccessAllowed},
    {eCICCmdReplay, sizeof(sICReplayCommand), true, &H::Replay},
    {eCICCmdReplayPixelFormatGet, 32, true, &H::ReplayPixelFormatGet},
    {eCICCmdReplaySifDMAEn, 1, false, &H::Flag},
    {eCICCmdPreviewScalerSet, 1, false, &H::Flag},
    {eCICCmdCameraCalibrationDataSet, 40, false, &H::CalibrationSet},
    {eCICCmdCameraControlROISet, sizeof(sBTRect), false, &H::RoiSet},
    {eCICCmdUBCaptureFramePropertySet, 37, false, &H::FramePropertySet},
    {eCICCmdTofPreloadFrameSet, 16, true, &H::TofPreload},
    {eCICCmdTofFrameSet, 20, true, &H::TofFrame},
    {eCICCmdTofOffsetFrameSet, 40, true, &H::TofOffsetFrame},
    {eCICCmdTofFrameSequenceSet, 8, true, &H::TofSequence},
    {eCICCmdTofComplianceModeSet, 5, false, &H::TofCompliance},
    {eCICCmdTofBuiltinSequenceSet, 20, false, &H::TofBuiltin},
    {eCICCmdVHDREnable, 1, false, &H::Flag},
    {eCICCmdSensorLpdpFrequencyGet, 16, true, &H::FrequencyGet},
};
static_assert(sizeof(CICImmediate::sPowerSupplyInfo) == 36, "selector and eight measurements");

}  // namespace

CICImmediate::sRow const* CICImmediate::Rows(unsigned long* count) {
  if (count) *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

CICImmediate::sRow const* CICImmediate::Find(uint32_t id) {
  for (sRow const& r : kRows)
    if (r.id == id) return &r;
  return nullptr;
}

sICImmediateState const& CICImmediate::Defaults() {
  static sICImmediateState const defaults;
  return defaults;
}

void CICImmediate::Release(sICImmediateState*& state) {
  if (!state) return;
  state->~sICImmediateState();
  _yombleFree(state);
  state = nullptr;
}

unsigned long CICImmediate::Run(CImageCaptureOska& ic, CICCmdView& cmd) {
  sRow const* row = Find(cmd.Id());
  if (!row || cmd.ParamLength() < row->bytes) return kRefused;
  if (!ic.immediate) {
    void* p = _yombleMalloc(sizeof(sICImmediateState));
    if (!p) return kRefused;
    ic.immediate = new (p) sICImmediateState;
  }
  return row->run(ic, cmd);
}
