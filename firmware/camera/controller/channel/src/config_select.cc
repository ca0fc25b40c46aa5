// Configuration selection, zoom limits, the preview scaler, the front-end
// size of the active channels, frame skipping of a synchronised slave and
// face detection's input sizing.
#include <cstring>
#include <initializer_list>

#include "camera/ds_controller.h"

#include "camera/channel_components.h"
#include "camera/config_drv.h"
#include "camera/proc_window_service.h"
#include "camera/sensor_modes.h"
#include "camera/shared_services.h"
#include "camera/strobe_driver.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

#define MSC_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)
#define MSC_WRN(...) CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {

template <typename T>
T Min(T a, T b) { return a < b ? a : b; }
template <typename T>
T Max(T a, T b) { return a > b ? a : b; }

// a / b in Q10 (a << 10) / b; 0 for a zero divisor.
uint32_t Q10(uint64_t a, uint64_t b) { return b ? static_cast<uint32_t>((a << 10) / b) : 0; }

// The widening of a zoom reference by the sensor's margin (Q12) and by
// 410/4096, each clipped to the scaler's input.
uint32_t Widened(uint32_t size, uint32_t input, uint32_t margin, bool withMargin, bool withExtra) {
  uint32_t out = size;
  if (withMargin) out = Min<uint32_t>(size + ((size * margin) >> 12), input);
  if (withExtra) out = Max<uint32_t>(out, Min<uint32_t>(size + ((size * 410) >> 12), input));
  return out;
}

}  // namespace

uint32_t CDSController::ChannelConfigSelect(unsigned long c, int config, bool contextSwitch, int switchConfig) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return 0xFFFFFFFFu;
  TraceMark(426);  // KTRACE_EVENT_DSC_CONFIG_SELECT
  sCICHwInfo hw;
  uint32_t status = static_cast<uint32_t>(CICBase::HwInfoGet(c, &hw, false));
  // A configuration the channel's sensor does not describe is refused
  // before anything of the channel changes (its capture would refuse it
  // and keep the one it has).
  sCICConfigurationGet described;
  if (hw.sensorPresent && CICBase::ConfigurationGet(c, config, &described, -1) != 0) {
    MSC_ERR("%s: channel %lu: configuration %d not described by its sensor, not selected", Name(), c, config);
    return 0xFFFFFFFFu;
  }
  uint16_t const oldWidth = r->configInfo.outputSize[0];
  r->configSelected = 1;
  r->ltmAppliedParams[0] = r->ltmAppliedParams[1] = 0;
  r->ltmAppliedParams[2] = 0xFF;

  if (!hw.sensorPresent) {
    r->selectedConfig = static_cast<uint32_t>(config);
    r->sensorFrameRect = sBTRect{0, 0, 640, 480};
    r->contextSwitchConfigNumber = 0xFFFF;
    r->sensorOutputWidth = 640;
    r->sensorOutputHeight = 480;
  } else {
    CICBase::ConfigurationSet(c, static_cast<unsigned int>(config), true);
    CICBase::ConfigurationGet(c, config, &r->configInfo, -1);
    sCICConfigurationGet const& ci = r->configInfo;
    uint16_t const sw = ci.outputSize[0], sh = ci.outputSize[1];
    uint16_t ow = sw, oh = sh;
    if (config == 3 && r->sensorId == 0x190) {
      // The quadra sensor's configuration 3 captures at half the size.
      ow = static_cast<uint16_t>(sw / 2);
      oh = static_cast<uint16_t>(sh / 2);
      r->quadraActive = 1;
      r->quadraCaptureMode = 2;
      CICBase::QudraFullResCaptureEnable(c, 2);
    } else {
      r->quadraActive = 0;
    }
    sBTRect const full{0, 0, sw, sh};
    CICBase::CaptureConfig(c, sw, sh, &full, ow, oh, true);
    r->captureOutputSize[0] = ow;
    r->captureOutputSize[1] = oh;
    r->sensorFrameRect = sBTRect{0, 0, ci.rawSize[0], ci.rawSize[1]};
    r->captureSize[0] = ci.rawSize[0];
    r->captureSize[1] = ci.rawSize[1];
    r->maxFrameRate = r->minFrameRate = ci.maxFrameRate;
    r->contextSwitchConfigNumber = ci.contextSwitchConfigNumber;
    r->sensorOutputWidth = sw;
    r->sensorOutputHeight = sh;
    r->splitPdEnabled = ci.splitPdEnabled;
    r->sifrEnabled = ci.sifrEnabled;
    r->splitPdSize = hw.splitPdSize;
    r->sbsHwMode = hw.sbsHwMode;
    r->selectedConfig = static_cast<uint32_t>(config);
    if (!contextSwitch) {
      AEConfigure(r, config);
      CICBase::InitExposureTimeSet(c, 8333, true);
    }
    CICBase::HighFPSAFConfig(c, r->contextSwitchMode != 0 && r->highFrameRateAFRequested);

    // The exposure filter's main flash parameters. T pixel-clock counts a
    // second, N counts a line; the hardware's strobe period over the
    // strobe's high period in frames gives p, and k = 1000 / p rounded up.
    uint32_t* f = r->aeMainFlashParams;
    uint32_t const t = ci.pixelClock, n = ci.lineLength;
    f[0] = 0x0A040A04;
    f[1] = 200;
    f[2] = 0;
    f[3] = 0;
    if (hw.strobePresent) {
      uint32_t const p = static_cast<uint32_t>(SafeDivide(hw.strobePeriod, CStrobeDriver::strobe_hi_period_frames));
      uint32_t const k = p ? (p + 999) / p : 0;
      // A line length or period of 0 would divide by zero: no flash timing.
      if (!k || !n) MSC_WRN("[%s] CH = 0x%lx flash timing without line length or period\n", name, c);
      else f[3] = static_cast<uint32_t>(t / (uint64_t{k} * n) + 1);
    }
    f[4] = 1;
    f[5] = static_cast<uint32_t>(uint64_t{t} * 64 / 1000);
    f[6] = r->aeGainCap;
    f[7] = 256;
    sAEMainFlashParams params;
    std::memcpy(params.words, f, sizeof params.words);
    // The filter's answer is the selection's, unless the hardware
    // information already failed (that failure is not hidden).
    uint32_t const flash = static_cast<uint32_t>(CAEBase::MainFlashParamsSet(c, &params, true));
    if (status == 0) status = flash;
  }

  r->selectedFrameRect = r->sensorFrameRect;
  r->fhsWidth = static_cast<uint16_t>(r->sensorFrameRect.width >> r->fhsShift);
  uint32_t const rawH = r->sensorFrameRect.height;
  if (!contextSwitch) {
    sBTRect const full{0, 0, r->fhsWidth, rawH};
    r->scalerCrop[0] = r->scalerCrop[1] = r->scaler2Crop = full;
    r->scalerCrop[2] = r->scaler2CaptureCrop = sBTRect{0, 0, r->captureOutputSize[0], r->captureOutputSize[1]};
    std::memset(r->outputEnable, 0, sizeof r->outputEnable);
    r->fdWindowRequest = sBTRect{0, 0, 1000, 1000};
    r->fdWindow = r->sensorFrameRect;
    r->fdScalerSize[0] = 448;
    r->fdScalerSize[1] = 336;
  } else if (switchConfig != 0) {
    uint32_t const ratio = oldWidth ? (uint32_t{r->sensorOutputWidth} << 8) / oldWidth : 0;
    std::memcpy(r->savedCrops, r->scalerCrop, sizeof r->savedCrops);
    uint32_t words[12];
    std::memcpy(words, r->scalerCrop, sizeof words);
    for (uint32_t& w : words) w = (w * ratio) >> 8;
    std::memcpy(r->scalerCrop, words, sizeof words);
  } else {
    std::memcpy(r->scalerCrop, r->savedCrops, sizeof r->savedCrops);
  }

  uint16_t const fe = static_cast<uint16_t>(r->captureSize[0] >> r->fhsShift);
  for (uint16_t* size : {r->feOutputSize, r->feScalerOutputSize, r->fesOutputSize}) {
    size[0] = fe;
    size[1] = r->captureSize[1];
  }
  r->feScalerRect = sBTRect{0, 0, fe, r->captureSize[1]};
  DetermineFlowType(r);
  // The exposure filter's tuning of the configuration (a channel without a
  // sensor has no configuration of its own to give).
  if (hw.sensorPresent) CAEBase::ConfigurationInfoSet(c, r->configInfo.aeConfigIndex, r->commands.hasOis != 0, true);
  if (CProcWindowService* windows = CProcWindowService::instance)
    windows->SbsStillEnableSet(c, r->sbsHwMode == 1 ? r->sbsEnabled != 0 : true);
  return status;
}

namespace {
// The exposure filter's timing record of one configuration: line length,
// frame length and the longest frame, the gain cap, the clock, the gain
// limit and the frame-rate range (the interval words have no writer in the
// configuration record: 0).
sEITParams EITRecord(uint32_t config, sCICConfigurationGet const& c, uint32_t frameLength, uint32_t maxFrameLength,
                     uint32_t gainCap) {
  sEITParams t;
  t.config = config & 0xFFFF;
  t.lineLength = c.lineLength;
  t.frameLength = frameLength;
  t.maxFrameLength = maxFrameLength;
  t.offsetX = 4;
  t.offsetY = 3;
  t.maxAGC = 0x800;
  t.maxHighAGC = gainCap;
  t.pixelClock = c.pixelClock;
  t.binningGain = c.gainLimit;
  std::memcpy(t.rest, &c.maxFrameRate, 2);
  std::memcpy(t.rest + 2, &c.minFrameRate, 2);
  return t;
}
}  // namespace

int CDSController::AEConfigure(sDSCChannelInfo* r, int config) {
  unsigned long const c = r->channel;
  // The configuration's gain cap (the base tuning's for every one).
  r->aeGainCap = GetAEMaxGain(r, r->selectedConfig);
  // The exposure filter takes the selected configuration's timing (the
  // record's configuration) as its context 0 and switches to it: without it the filter keeps its own
  // line length, frame length and clock, which are not the sensor's, and
  // asks frame lengths the configuration cannot run.
  sCICConfigurationGet const& ci = r->configInfo;
  sEITParams const t = EITRecord(r->selectedConfig, ci, ci.frameLength, 2 * ci.frameLength, r->aeGainCap);
  if (CAEBase::EITBoundariesSet(c, 0, &t, true) == 0) CAEBase::EITBoundariesUpdate(c, 0, true);
  r->minFrameLength = t.frameLength;
  r->maxFrameLength = t.maxFrameLength;
  unsigned int bootArg5 = 0;
  if (CEnvironment::instance && CEnvironment::instance->BootArg(5, &bootArg5) != 0) bootArg5 = 0;

  // The exposure tables: the built-in ones, and the host's type-4 table
  // when the channel's saved command gave its own entries.
  for (int32_t type = 0; type <= 14; ++type)
    if (type != 4) CAEBase::ExpGainTableSet(c, type, 0, nullptr, 0, true);
  uint8_t const* saved = r->commands.savedExpGainTableCmd;
  uint8_t const source = saved[18];
  if (source != 0) {
    // The saved record: +16 count, +18 source, entries of 12 bytes from +20
    // {u64 ns, u32 gain}; never more than the record holds.
    uint16_t count = channel_commands::Rd16(saved + 16);
    if (count > CAEBase::kTableEntries) count = CAEBase::kTableEntries;
    sCAEExpGainEntry entries[CAEBase::kTableEntries];
    for (uint16_t k = 0; k < count; ++k) {
      entries[k].exposure = channel_commands::Rd64(saved + 20 + 12 * k);
      entries[k].gain = channel_commands::Rd32(saved + 28 + 12 * k);
    }
    CAEBase::ExpGainTableSet(c, 4, count, entries, source, true);
  } else {
    CAEBase::ExpGainTableSet(c, 4, 0, nullptr, 0, true);
  }
  // Above 120 frames a second the filter takes its high-rate table.
  if (r->maxFrameRate >= 0x7801) CAEBase::PropertyWrite(c, 0x108, 14);

  r->contextSwitchMode = r->sensorId == 0x164 && r->contextSwitchConfigNumber != 0xFFFF && bootArg5 == 0 &&
                         r->selectedConfig == 0;
  int status = 0;
  if (r->contextSwitchConfigNumber == 0xFFFF) {
    status = CAEBase::ContextSwitchConfig(c, 0, true);
    r->contextSwitchMode = 0;
  } else {
    for (uint32_t k = 1; k <= 4; ++k) {
      sCICConfigurationGet ck;
      if (CICBase::ConfigurationGet(c, config, &ck, static_cast<int>(k)) != 0) {
        // No description of this context: the filter keeps what it has.
        MSC_WRN("[%s] CH = 0x%lx context %u of configuration %d not read\n", name, c, k, config);
        continue;
      }
      r->contextSwitchRawSize[0] = Max<uint64_t>(r->contextSwitchRawSize[0], ck.rawSize[0]);
      r->contextSwitchRawSize[1] = Max<uint64_t>(r->contextSwitchRawSize[1], ck.rawSize[1]);
      uint32_t const scaled = Min<uint32_t>(r->aeGainCap * (ck.gainLimit >> 6), 16384);
      r->aeGainCapAlt = scaled;
      uint32_t const g = Max<uint32_t>(scaled, r->aeGainCap);
      // Contexts 1 and 4 keep context 0's frame lengths; 2 runs twice its
      // frame length at most, 3 its frame length.
      bool const same = k == 1 || k == 4;
      uint32_t const frame = same ? t.frameLength : ck.frameLength;
      uint32_t const longest = same ? t.maxFrameLength : k == 2 ? 2 * ck.frameLength : ck.frameLength;
      sEITParams const tk = EITRecord(ck.configIndex, ck, frame, longest, k == 2 || k == 3 ? 2 * g : g);
      CAEBase::EITBoundariesSet(c, k, &tk, true);
    }
    status = CAEBase::ContextSwitchConfig(c, static_cast<int>(r->contextSwitchMode), true);
  }
  if (r->sensorId != 0x149) status = CAEBase::ContextSwitchConfig(c, 0, true);
  return status;
}

uint32_t CDSController::AEMinMaxFrameRateGet(sDSCChannelInfo* r, bool flag) {
  if (!r) return 0;
  sCICConfigurationGet ci;
  if (CICBase::ConfigurationGet(r->channel, static_cast<int>(r->selectedConfig), &ci, -1) != 0) return 0;
  sAEControlParam param;
  if (CAEBase::ControlParamGet(r->channel, &param) != 0) return 0;
  uint32_t const word = param.words[flag ? 5 : 6];
  uint64_t const rate = word ? uint64_t{ci.frameLength} * r->maxFrameRate / word : 0;
  return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
}

int CDSController::AEMinMaxFrameRateSet(sDSCChannelInfo* r, uint32_t rate, bool isMaximum) {
  sCICConfigurationGet ci;
  CICBase::ConfigurationGet(r->channel, static_cast<int>(r->selectedConfig), &ci, -1);
  uint64_t lines = 0;
  if (r->sensorId == 0x1190) {
    lines = ci.frameLength;  // this sensor's frame length does not follow the rate
  } else {
    // Lines per second in 8.8, then per frame at the rate and its limits.
    if (!rate || !ci.lineLength || !ci.pixelClock) {
      MSC_WRN("[%s] CH = 0x%lx frame rate %u on a configuration of line length %u refused\n", name, r->channel, rate,
              ci.lineLength);
      return -1;
    }
    uint64_t base = (uint64_t{ci.pixelClock} << 8) / ci.lineLength;
    if ((r->sensorId == 0x303 || r->sensorId == 0x313) && r->selectedConfig == 7) base /= 2;
    lines = base / rate;
    if (ci.minFrameRate) lines = Min<uint64_t>(lines, base / ci.minFrameRate);
    if (ci.maxFrameRate) lines = Max<uint64_t>(lines, base / ci.maxFrameRate);
  }
  uint32_t const l = lines > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(lines);
  // The exposure filter takes the frame lengths it may use.
  sAEControlParam param;
  CAEBase::ControlParamGet(r->channel, &param);
  if (isMaximum) {
    r->minFrameLength = l;
    return CAEBase::VirtualFrameSizeSet(r->channel, param.words[4], l, Max<uint32_t>(r->maxFrameLength, l),
                                        ci.pixelClock, true);
  }
  r->maxFrameLength = l;
  return CAEBase::VirtualFrameSizeSet(r->channel, param.words[4], Min<uint32_t>(l, r->minFrameLength), l, ci.pixelClock,
                                      true);
}

void CDSController::DetermineFlowType(sDSCChannelInfo* r) {
  bool const paired = r->dualFrontEnd && channelCount >= 2;
  r->pairedPipeline = paired ? 1 : 0;
  r->flowType = paired ? 1 : 3;
  r->flowPipeMode = paired ? 2 : 4;
}

void CDSController::ComputeMaxZoomFactor(unsigned long c, sMaxZoomFactor* z) {
  sDSCChannelInfo* r = Channel(c);
  if (!r || !z) return;
  uint32_t const id = r->sensorId;
  uint32_t margin = 0;
  if ((boardId == 61 || boardId == 62) && id == 0x229) margin = 256;
  if ((boardId == 130 || boardId == 136) && id == 0x247) margin = 287;
  if ((boardId == 26 || boardId == 42) && id == 0x237) margin = 287;
  bool const m = r->zoomMarginEnabled, extra = r->zoomExtraMarginEnabled;

  uint32_t const* in0 = r->scalerInputSize[0];
  uint32_t const* in1 = r->scalerInputSize[r->scalerSelect ^ 1u];
  uint32_t const w0 = Widened(r->outputConfig[0].width, in0[0], margin, m, extra);
  uint32_t const h0 = Widened(r->outputConfig[0].height, in0[1], margin, m, extra);
  uint32_t w1 = Widened(r->outputConfig[1].width, in1[0], margin, m, extra);
  uint32_t h1 = Widened(r->outputConfig[1].height, in1[1], margin, m, extra);
  if (ChipIDGet() == 10) {
    w1 = Max(w1, Min(2 * r->outputConfig[1].width, in1[0]));
    h1 = Max(h1, Min(2 * r->outputConfig[1].height, in1[1]));
  }

  uint32_t feX = 1024, feY = 1024;
  bool const fesChanged = r->outputEnable[sDSCChannelInfo::kFesSizeChanged] && !(ChipIDGet() == 9 && r->sbsEnabled);
  if (fesChanged) {
    feX = Min(Q10(r->feInputSize[0], r->fhsWidth), Q10(r->feInputSize[0], r->feOutputSize[0]));
    feY = Q10(r->feInputSize[1], r->feOutputSize[1]);
  }
  uint32_t o0x = 1024, o0y = 1024, o1x = 1024, o1y = 1024;
  if (r->outputEnable[sDSCChannelInfo::kOutputConfigured0]) {
    o0x = Q10(in0[0], w0);
    o0y = Q10(in0[1], h0);
  }
  if (r->outputEnable[sDSCChannelInfo::kOutputConfigured1]) {
    o1x = Q10(in1[0], w1);
    o1y = Q10(in1[1], h1);
  }
  uint32_t const cfg = r->selectedConfig;
  if (((id == 0x303 || id == 0x313) && (cfg == 2 || cfg == 3) && r->sbsEnabled && o0x <= 1125) ||
      (id == 0x237 && (cfg == 5 || cfg == 7 || cfg == 13)) || (id == 0x247 && cfg == 5))
    o0x = o0y = o1x = o1y = 1024;

  auto const combined = [](uint32_t out, uint32_t fe) { return (512 + uint64_t{out} * fe) >> 10; };
  auto const u16 = [](uint64_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); };
  z->feX = u16(feX);
  z->feY = u16(feY);
  z->out0X = u16(o0x);
  z->out1X = u16(o1x);
  z->out0Y = u16(o0y);
  z->out1Y = u16(o1y);
  z->overall = u16(Min(combined(Max(o0x, o1x), feX), combined(Max(o0y, o1y), feY)));
  z->out0 = u16(Min(combined(o0x, feX), combined(o0y, feY)));
  z->out1 = u16(Min(combined(o1x, feX), combined(o1y, feY)));
  z->fe = u16(Min(feX, feY));
}

int CDSController::DeterminePreviewScaler(sDSCChannelInfo* r, unsigned long c) {
  if (r->outputEnable[sDSCChannelInfo::kScaler2Configured]) {
    r->previewScaler = 2;
    r->previewCrop = &r->scaler2Crop;
  } else if (r->outputEnable[sDSCChannelInfo::kOutputConfigured0]) {
    r->previewScaler = 0;
    r->previewCrop = &r->scalerCrop[0];
  } else {
    r->previewScaler = 1;
    r->previewCrop = &r->scalerCrop[1];
  }
  return CICBase::PreviewScalerSet(c, r->previewScaler);
}

void CDSController::GetMaxFESOutputSize(unsigned long& w, unsigned long& h) {
  w = h = 0;
  bool noneSync = false;
  for (unsigned long c = 0; c < channelCount; ++c) {
    if (!((activeChannelMask >> c) & 1)) continue;
    w = Max<unsigned long>(w, channels[c].fesOutputSize[0]);
    h = Max<unsigned long>(h, channels[c].fesOutputSize[1]);
    if (channelGroup[c] == 0xFF) noneSync = true;
  }
  if (!activeChannelMask || noneSync) {
    w = feWidthLimit;
    h = feHeightLimit;
  }
  CLogger::Print("GetMaxFESOutputSize():W=%ld,H=%ld,bHasNoneSyncCh=%d,activeChMask=%#x,activeChCnt=%d\n",
                 static_cast<long>(w), static_cast<long>(h), noneSync, activeChannelMask,
                 static_cast<int>(activeChannelCount));
}

void CDSController::PyramidFrameSizeGet(unsigned long& w, unsigned long& h) {
  GetMaxFESOutputSize(w, h);
  unsigned long modeW = 0, modeH = 0;
  for (unsigned long c = 0; c < channelCount; ++c) {
    uint16_t* largest = channels[c].sensorModeMax;
    if (!largest[0]) {
      sRectSize const mode = camera::SensorModeLargest(c);
      largest[0] = mode.width;
      largest[1] = mode.height;
    }
    modeW = Max<unsigned long>(modeW, largest[0]);
    modeH = Max<unsigned long>(modeH, largest[1]);
  }
  if (modeW && modeH) {
    w = Min(w, modeW);
    h = Min(h, modeH);
  }
  CLogger::Print("PyramidFrameSizeGet():W=%ld,H=%ld,sensorModeW=%ld,sensorModeH=%ld\n", static_cast<long>(w),
                 static_cast<long>(h), static_cast<long>(modeW), static_cast<long>(modeH));
}

int CDSController::SlaveCameraFrameSkippingControl(sDSCChannelInfo* r) {
  if (!msSyncEnabled) return 0;
  // The channel's group master as the system configurator keeps it (the
  // host's master selection), else the controller's own word.
  CSystemConfigurator* cfg = CSystemConfigurator::instance;
  long const group = cfg ? cfg->MasterChannelGet(r->channel) : static_cast<long>(master[r->channel]);
  unsigned long const m = group >= 0 && static_cast<unsigned long>(group) < channelCount ? group : r->channel;
  unsigned long slave = 3, rateFrom = m;
  if (m == 0) slave = 1;
  else if (m == 1) slave = 0;
  else rateFrom = 2;
  sDSCChannelInfo* s = Channel(slave);
  sDSCChannelInfo* from = Channel(rateFrom);
  if (!s || !from || !s->slaveSkipAuto) return 0;
  uint32_t const ratio = (uint32_t{from->maxFrameRate} + 2559) / 2560;
  s->slaveSkipRatio = ratio;
  if (!ratio && debugLevel >= 20) MSC_WRN("skipRatio=0 ch%d\n", static_cast<int>(slave));
  return CICBase::PropertyWrite(slave, 0x509, ratio);
}

uint8_t CDSController::GetNumberOfChannelsInSync(unsigned long c) {
  if (c >= channelCount) return 1;
  uint8_t const group = channelGroup[c];
  // A channel in no group (0xFF) has no group mask.
  uint32_t const members = group < 3 ? groupChannelMask[group] : 0;
  if (members) return static_cast<uint8_t>(__builtin_popcount(members));
  return (SyncChannelMask() >> c) & 1 ? 2 : 1;
}

uint32_t CDSController::SyncChannelMask() {
  CSystemConfigurator* cfg = CSystemConfigurator::instance;
  return cfg ? cfg->SysConfigGet()->channelsInSync : 0;
}

bool CDSController::UseWideAsStats3AMaster(sDSCChannelInfo*) {
  CSystemConfigurator const* cfg = CSystemConfigurator::instance;
  return cfg && WideIsStats3AMaster(cfg->StatsMasterModeGet(), static_cast<uint64_t>(cfg->StatsMasterGet()));
}

void CDSController::SetPreviewFrameRate(uint32_t rate) {
  previewFrameRate = static_cast<uint16_t>(rate);
  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  if (!d) return;
  uint32_t const fps = (rate & 0xFFFF) >> 8;
  if (!fps) {
    MSC_WRN("[%s] preview rate 0x%x below one frame a second: no decimation\n", name, rate);
    return;
  }
  if (d->maxFrameRate > static_cast<float>(fps)) {
    int slot = -1, pipeline = -1;
    d->AddOrModifyOneConfig(17, 0, 1, static_cast<uint32_t>(d->maxFrameRate / static_cast<float>(fps)), slot, pipeline);
  }
}

void CDSController::PipelineDutyCyclControlInit(unsigned long c, uint32_t const* entries, unsigned long count,
                                                int mode) {
  CPipelineDecimationService* d = CPipelineDecimationService::instance;
  if (!d) return;
  for (unsigned long k = 0; entries && k < count; ++k) {
    int slot = -1;
    if (d->AddOrModifyOneConfig(entries[3 * k], static_cast<uint32_t>(c), entries[3 * k + 1], entries[3 * k + 2], slot,
                                mode) == -1)
      if (debugLevel >= 10) MSC_ERR("Duty cycle control configuration failed!\n");
  }
  if (previewFrameRate == previewRateUnset || mode == 0) return;
  uint32_t const fps = previewFrameRate >> 8;
  uint32_t decimation = 1;
  if (mode >= 1 && mode <= 3) {
    static constexpr uint32_t kFrames[3] = {240, 60, 120};
    decimation = fps ? kFrames[mode - 1] / fps : 0;
  }
  int slot = -1;
  if (d->AddOrModifyOneConfig(17, static_cast<uint32_t>(c), 1, decimation, slot, mode) == -1 && debugLevel >= 10)
    MSC_ERR("Duty cycle control configuration failed!\n");
}

void CDSController::SetStatsMaster(unsigned long c, uint32_t mode) { CICBase::PropertyWrite(c, 0x545, mode); }

void CDSController::UpdateFDCrop(sDSCChannelInfo* r) {
  sBTRect const p = r->previewCrop ? *r->previewCrop : r->scalerCrop[1];
  sBTRect const& q = r->fdWindowRequest;
  uint32_t x = p.width * q.x / 1000 + p.x, y = p.height * q.y / 1000 + p.y;
  uint32_t w = q.width * p.width / 1000, h = q.height * p.height / 1000;
  if (r->fdOnSecondScaler == 1) {
    sBTRect const& s = r->scalerCrop[1];
    uint32_t const ow = r->outputConfig[1].width, oh = r->outputConfig[1].height;
    x = static_cast<uint32_t>(SafeDivide(uint64_t{ow} * (Max(s.x, x) - s.x), s.width));
    y = static_cast<uint32_t>(SafeDivide(uint64_t{oh} * (Max(s.y, y) - s.y), s.height));
    w = static_cast<uint32_t>(SafeDivide(uint64_t{Min(w, s.width)} * ow, s.width));
    h = static_cast<uint32_t>(SafeDivide(uint64_t{Min(h, s.height)} * oh, s.height));
  }
  r->fdWindow.x = ChipIDGet() == 4 ? x & ~3u : x & ~1u;
  r->fdWindow.y = y & ~1u;
  r->fdWindow.width = Max<uint32_t>(w & ~1u, 2);
  r->fdWindow.height = Max<uint32_t>(h & ~1u, 2);
}

void CDSController::ComputeFDParam(sDSCChannelInfo* r, sBTRect* rect, uint32_t* outW, uint32_t* outH) {
  uint8_t const a = r->configInfo.binningFactors[0], b = r->configInfo.binningFactors[1];
  double f = a == 1 ? 2 : a == 2 ? 4 : 1;
  if (b == 1) f *= 0.5;
  if (b == 2) f *= 0.25;
  if (r->fhsShift) f *= 2;
  if (r->outputEnable[sDSCChannelInfo::kFesSizeChanged] && r->feOutputSize[0] && r->feOutputSize[1] &&
      r->feInputSize[1]) {
    double const sx = double(r->feInputSize[0]) / r->feOutputSize[0];
    double const sy = double(r->feInputSize[1]) / r->feOutputSize[1];
    if (sy > 0) f = f * sx / sy;
  }
  // Every ratio below divides by a size the host or a configuration gave:
  // a zero size leaves the scaler at its input size.
  uint32_t iw = r->fdInput[0], ih = r->fdInput[1];
  sBTRect const& win = r->fdWindow;
  if (iw && ih && win.height && f > 0) {
    double const k = f * win.width / win.height;
    if (k > double(iw) / ih) {
      uint32_t h2 = static_cast<uint32_t>(iw / k) & ~1u;
      if ((uint64_t{iw} * h2) & 0x1E) h2 = static_cast<uint32_t>(((uint64_t{iw} * h2) & ~uint64_t{31}) / iw) & ~1u;
      ih = h2;
    } else if (k > 0) {
      uint32_t w2 = static_cast<uint32_t>(k * ih) & ~1u;
      if ((uint64_t{ih} * w2) & 0x1E) w2 = static_cast<uint32_t>(((uint64_t{ih} * w2) & ~uint64_t{31}) / ih) & ~1u;
      iw = w2;
    }
  }
  uint32_t const W = Max<uint32_t>(iw, 128), H = Max<uint32_t>(ih, 128);
  *outW = W;
  *outH = H;
  *rect = sBTRect{win.x, win.y, Max(W, win.width), Max(H, win.height)};
  uint32_t lw = r->feOutputSize[0], lh = r->feOutputSize[1];
  if (r->fdOnSecondScaler == 1) {
    lw = r->outputConfig[1].width;
    lh = r->outputConfig[1].height;
  }
  double const ratio = f > 0 ? (double(W) / H) / f : 0;
  if (ratio > 0 && rect->height) {
    if (ratio > double(rect->width) / rect->height)
      rect->height = Min(static_cast<uint32_t>(rect->width / ratio) & ~1u, lh);
    else
      rect->width = Min(static_cast<uint32_t>(ratio * rect->height) & ~1u, lw);
  }
  if (rect->x + rect->width > lw) rect->x = lw > rect->width ? lw - rect->width : 0;
  if (rect->y + rect->height > lh) rect->y = lh > rect->height ? lh - rect->height : 0;
}

int CDSController::FDInputSizeConfig(sDSCChannelInfo* r) {
  r->fdOnSecondScaler = 0;
  UpdateFDCrop(r);
  sBTRect rect;
  uint32_t w = 0, h = 0;
  ComputeFDParam(r, &rect, &w, &h);
  if (!fdScaler) {
    // The back end has not provided a face-detection scaler: its input,
    // output and mode steps are skipped; the scaler size stays as it was.
    MSC_ERR("[%s] CH = 0x%lx no face-detection scaler, its set-up skipped\n", name, r->channel);
  }
  if (CConfigDrv* drv = CConfigDrv::Instance(nullptr))
    drv->BEIFConfig(r->channel, static_cast<eRivuBEIFChromaAlignment>(2), static_cast<eRivuBEIFPixFormat>(0), 1,
                    static_cast<eRivuBEIFConfigInSel>(r->fdOnSecondScaler));
  sRectSize const size{r->fdScalerSize[0], r->fdScalerSize[1]};
  return CICBase::ProcWindowSizeSet(r->channel, 4, &rect, &size);
}
