// Channel commands of groups 0x02 and 0x82: the channel's exposure filter
// and the capture's manual exposure. Offsets are the record's; the payload
// starts at 12. Setters run at once (the run-now flag); a read writes its
// answer only when the filter gave one.
#include <cstring>

#include "camera/channel_commands.h"
#include "camera/channel_components.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/system_configurator.h"
#include "yomble/logger.h"

using namespace channel_commands;

#define CMD_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {

constexpr int kRefused = -1;
// The largest strobe load a flash request may name: the whole of the main
// flash's current limit (16.16, the capture's).
constexpr uint32_t kStrobeLoadMost = 0x10000;
constexpr bool kNow = true;
constexpr uint64_t kFramePeriodScale = 256000000ull;  // microseconds x 256 (rates are 8.8)

int AEStart(sChannelCommand& m) { return m.msc->AEEnable(m.c, true); }
int AEStop(sChannelCommand& m) { return m.msc->AEEnable(m.c, false); }

// The u32 words of the filter: a getter and a setter with its trace label
// (none: no line).
struct sWord {
  uint16_t get, set;
  char const* operation;
  char const* label;
  uint8_t width = 4;  // bytes of the value at +12
};
constexpr sWord kWords[] = {
    {CISP_CMD_CH_AE_CLIP_GET, CISP_CMD_CH_AE_CLIP_SET, "OutlierClipCount", "AE Clip Set"},
    {CISP_CMD_CH_AE_STABILITY_GET, CISP_CMD_CH_AE_STABILITY_SET, "StabilityToUnstable", "AE Stability Set"},
    {CISP_CMD_CH_AE_STABILITY_TO_STABLE_GET, CISP_CMD_CH_AE_STABILITY_TO_STABLE_SET, "StabilityToStable",
     "AE Stability Set"},
    {CISP_CMD_CH_AE_TARGET_GET, CISP_CMD_CH_AE_TARGET_SET, "TargetBrightness", "AE Target Set"},
    {CISP_CMD_CH_AE_GAIN_CAP_MIN_GET, CISP_CMD_CH_AE_GAIN_CAP_MIN_SET, "GainCapMin", "AE Gain Cap Min Set"},
    {CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_GET, CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_SET, "GainCapInIntegration",
     "AE Gain Cap Max w/ EXP Set"},
    {CISP_CMD_CH_AE_GAIN_CAP_OFF_GET, CISP_CMD_CH_AE_GAIN_CAP_OFF_SET, "GainCapMinOffExpTime",
     "AE Gain Cap Off Time Set"},
    {CISP_CMD_VELMOR_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_GET, CISP_CMD_VELMOR_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_SET,
     "MaxFrameRateGainLimit", nullptr},
    {CISP_CMD_CH_AE_GAIN_CAP_GET, CISP_CMD_CH_AE_GAIN_CAP_SET, "GainCap", "AE Gain Cap Set"},
    {CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_GET, CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, "MaxIntegrationTime",
     "AE Integration Time Max Set"},
    {CISP_CMD_CH_AE_MODE_GET, 0, "OperationMode", nullptr},
    {CISP_CMD_CH_AE_SLOW_SYNC_FLASH_GET, CISP_CMD_CH_AE_SLOW_SYNC_FLASH_SET, "SlowSyncFlash", "Slow Sync Flash Set", 1},
    {CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_GET, CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_SET, "StageDetectEnable", nullptr, 1},
    {0, CISP_CMD_CH_AE_FDAE_WEIGHT_MULTIPLIER_SET, "FdaeWeightMultiplier", "Fdae Weight Multiplier Set"},
    {0, CISP_CMD_VELMOR_CH_AE_TILES_MATRIX_METADATA_ENABLE, "TilesMatrixMetaDataEnable", nullptr},
    {CISP_CMD_VELMOR_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_GET, CISP_CMD_VELMOR_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_SET,
     "GainConvergenceNormalization", nullptr, 1},
};
sWord const* WordOf(uint16_t id) {
  for (sWord const& w : kWords)
    if (w.get == id || w.set == id) return &w;
  return nullptr;
}

int Word(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  sWord const* w = WordOf(id);
  if (id == w->get) {
    uint32_t value = 0;
    int const status = CAEBase::WordGet(m.c, w->operation, &value);
    if (status == 0 && w->width == 1) m.q[12] = static_cast<uint8_t>(value);
    else if (status == 0) Wr32(m.q + 12, value);
    return status;
  }
  uint32_t const value = w->width == 1 ? m.q[12] : Rd32(m.q + 12);
  int status = CAEBase::WordSet(m.c, w->operation, value, kNow);
  if (id == CISP_CMD_CH_AE_GAIN_CAP_SET && status == 0) {
    m.r->aeGainCap = value;
    status = CICBase::PropertyWrite(m.c, 0x53A, value);
  } else if (id == CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET) {
    status |= CICBase::PropertyWrite(m.c, 0x53B, value);
  }
  if (w->label) Trace(m, status, true, "   %s [%u]", w->label, value);
  return status;
}

int AgcSet(sChannelCommand& m) {
  uint16_t const gain = Rd16(m.q + 12);
  int status = CICBase::ManualAnalogGainSet(m.c, gain, true);
  if (status == 0) status = CAEBase::GainSet(m.c, gain, kNow);
  Trace(m, status, true, "   AE AGC param Set [%u]", gain);
  return status;
}

int DigitalGainSet(sChannelCommand& m) {
  uint16_t const gain = Rd16(m.q + 12);
  bool const sensor = Rd16(m.q + 4) == CISP_CMD_CH_AE_SDGC_PARAM_SET;
  int const status = sensor ? CICBase::ManualSensorDigitalGainSet(m.c, gain, true)
                            : CICBase::ManualDigitalGainSet(m.c, gain, true);
  Trace(m, status, true, "   %s [%u]", sensor ? "AE SDGC param Set" : "AE DGC param Set", gain);
  return status;
}

int BiasGet(sChannelCommand& m) {
  uint16_t bias = 0;
  int const status = CAEBase::ExposureBiasGet(m.c, &bias);
  if (status == 0) Wr16(m.q + 12, bias);
  return status;
}

int BiasSet(sChannelCommand& m) {
  uint16_t const bias = Rd16(m.q + 12);
  int const status = CAEBase::ExposureBiasSet(m.c, bias, Rd32(m.q + 16), kNow);
  Trace(m, status, true, "   AE Bias Exposure Set [%u]", bias);
  return status;
}

// Frame-rate limits (8.8 frames per second), kept in the record; nothing
// without a configuration (disposition 2, the set's trace still shows the
// value).
int FrameRate(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  bool const isMax = id == CISP_CMD_CH_AE_FRAME_RATE_MAX_GET || id == CISP_CMD_CH_AE_FRAME_RATE_MAX_SET;
  bool const set = id == CISP_CMD_CH_AE_FRAME_RATE_MAX_SET || id == CISP_CMD_CH_AE_FRAME_RATE_MIN_SET;
  uint32_t const rate = Rd32(m.q + 12);
  char const* label = isMax ? "AE Frame Rate Max Set" : "AE Frame Rate Min Set";
  if (m.r->selectedConfig == 0xFFFF) {
    *m.disposition = 2;
    if (set) Trace(m, 0, true, "   %s [%u]", label, rate);
    return 0;
  }
  if (!set) {
    // The rate the exposure filter's frame lengths give now.
    Wr32(m.q + 12, m.msc->AEMinMaxFrameRateGet(m.r, isMax));
    return 0;
  }
  int status = m.msc->AEMinMaxFrameRateSet(m.r, rate, isMax);
  if (isMax) {
    status |= CICBase::InitFrameRateSet(m.c, rate);
    if (status == 0) {
      m.r->maxFrameRate = static_cast<uint16_t>(rate);
      m.msc->SlaveCameraFrameSkippingControl(m.r);
      m.msc->PipelineFrequencyRequest(m.r);
    }
  } else if (status == 0) {
    m.r->minFrameRate = static_cast<uint16_t>(rate);
  }
  Trace(m, status, true, "   %s [%u]", label, rate);
  return status;
}

// The longest exposure of one frame at the configuration's slowest rate;
// 0 when the configuration has no rate (no limit then).
int LongestExposure(sChannelCommand& m, uint32_t* limit, sCICConfigurationGet* cfg) {
  int const status = CICBase::ConfigurationGet(m.c, static_cast<int>(m.r->selectedConfig), cfg, -1);
  *limit = status == 0 && cfg->minFrameRate ? static_cast<uint32_t>(kFramePeriodScale / cfg->minFrameRate) : 0;
  return status;
}

int IntegrationTimeSet(sChannelCommand& m) {
  uint32_t const requested = Rd32(m.q + 12);
  uint32_t time = requested;
  int status = 0;
  if (m.r->channelStarted) {
    sCICConfigurationGet cfg;
    uint32_t limit = 0;
    status = LongestExposure(m, &limit, &cfg);
    if (status == 0 && limit && time > limit) time = limit;
  }
  if (status == 0) {
    if (m.r->commands.aeEnabled && !m.r->commands.aeUpdateSuspended) {
      status = CAEBase::IntegrationTimeSet(m.c, time, kNow);
    } else {
      status = CICBase::ManualExposureTimeSet(m.c, time, true);
      if (status == 0) status = CAEBase::IntegrationTimeSet(m.c, time, kNow);
    }
  }
  Trace(m, status, true, "   AE Integration Time Set [%u]", requested);
  return status;
}

int ParamGet(sChannelCommand& m) {
  sAEControlParam p;
  int const status = CAEBase::ControlParamGet(m.c, &p);
  if (status != 0) return status;
  uint32_t const words[] = {0, 1, 2, 3, 7, 9};
  for (uint32_t k = 0; k < 6; ++k) Wr32(m.q + 12 + 4 * k, p.words[words[k]]);
  return 0;
}

int SpeedGet(sChannelCommand& m) {
  uint8_t l2s = 0, s2l = 0;
  int const status = CAEBase::ConvergenceSpeedGet(m.c, &l2s, &s2l);
  if (status != 0) return status;
  if (Rd16(m.q + 4) == CISP_CMD_CH_AE_SPEED_GET) {
    m.q[12] = s2l;  // the small-to-large speed
  } else {
    m.q[12] = l2s;
    m.q[13] = s2l;
  }
  return 0;
}

int SpeedSet(sChannelCommand& m) {
  bool const twoWay = Rd16(m.q + 4) == CISP_CMD_CH_AE_2WAYSPEED_SET;
  uint8_t const l2s = m.q[12], s2l = twoWay ? m.q[13] : m.q[12];
  int const status = CAEBase::ConvergenceSpeedSet(m.c, l2s, s2l, kNow);
  if (twoWay)
    Trace(m, status, true, "   AE Two Way Speed Set: l2s [%u], s2l [%u]", l2s, s2l);
  else
    Trace(m, status, true, "   AE Speed Set [%u]", l2s);
  // The tone mapping's strength starts again from its middle (posted, its
  // answer not waited for).
  CLTM::FilterStrengthSet(m.c, 0x80, kNow);
  return status;
}

int PreflashSet(sChannelCommand& m) {
  sAEMainFlashParams p;
  int const status = CAEBase::MainFlashParamsGet(m.c, &p);
  if (status != 0) return status;
  p.words[0] = Rd32(m.q + 12);
  return CAEBase::MainFlashParamsSet(m.c, &p, kNow);
}

int UpdateSuspendResume(sChannelCommand& m) {
  bool const suspend = Rd16(m.q + 4) == CISP_CMD_CH_AE_UPDATE_SUSPEND;
  uint8_t mask = 0;
  CAEBase::suspendMaskGet(m.c, &mask);
  if (mask) {
    CLogger::Error("WRN:", YOMBLE_SOURCE_FILE, __LINE__,
                   "AE %s not supported during startup of slave channel (autoSuspendMask = 0x%x)\n",
                   suspend ? "suspend" : "resume", mask);
    return 0;
  }
  int const status = suspend ? CAEBase::UpdateSuspend(m.c, kNow) : CAEBase::UpdateResume(m.c, kNow);
  if (status == 0) m.r->commands.aeUpdateSuspended = suspend;
  return status;
}

int SensorIntegrationGet(sChannelCommand& m) {
  sCICConfigurationGet cfg;
  int const status = CICBase::ConfigurationGet(m.c, static_cast<int>(m.r->selectedConfig), &cfg, -1);
  if (status != 0) return status;
  uint64_t const value = Rd16(m.q + 4) == CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MIN_GET
                             ? CDSController::SafeDivide(uint64_t{cfg.lineLength} * 1000000ull, cfg.pixelClock)
                             : CDSController::SafeDivide(kFramePeriodScale, cfg.minFrameRate);
  Wr32(m.q + 12, static_cast<uint32_t>(value));
  return 0;
}

int ManualModeSet(sChannelCommand& m) { return CAEBase::ManualModeSet(m.c, m.q[12] == 1 ? 1 : 0, kNow); }

bool OisModeValid(uint32_t mode) { return mode <= 9 && mode != 3; }

int BracketingModeSet(sChannelCommand& m) {
  int32_t const mode = static_cast<int16_t>(Rd16(m.q + 12));
  m.r->commands.aeBracketingMode = mode;
  CSystemConfigurator* cfg = CSystemConfigurator::instance;
  if (m.msc->msSyncEnabled && cfg) {
    int const master = cfg->MasterChannelGet(m.c);
    if (master >= 0 && static_cast<unsigned long>(master) != m.c)
      if (sDSCChannelInfo* r = m.msc->Channel(static_cast<unsigned long>(master))) r->commands.aeBracketingMode = mode;
  }
  uint32_t const ois = Rd32(m.q + 16);
  int status = 0;
  if (OisModeValid(ois)) {
    m.r->commands.oisBracketingMode = ois;
  } else {
    if (m.msc->debugLevel >= 10) CMD_ERR("Invalid OIS bracketing mode  0x%08x\n", ois);
    status = kRefused;
  }
  Trace(m, status, true, "   AE Bracketing Mode %d, DorvaneMode %d", m.r->commands.aeBracketingMode,
        static_cast<int>(m.r->commands.oisBracketingMode));
  return status;
}

// Manual exposure and gain: within the configuration's rates on a started
// channel, refused while the exposure filter runs unsuspended.
int IntegrationGainSet(sChannelCommand& m) {
  uint32_t exposure = Rd32(m.q + 12);
  uint16_t const analog = Rd16(m.q + 16), isp = Rd16(m.q + 18), digital = Rd16(m.q + 20);
  uint32_t const tag = Rd32(m.q + 24), rate = Rd32(m.q + 28);
  uint16_t const gain = static_cast<uint16_t>(((uint32_t{analog} * isp >> 8) * digital) >> 8);
  if (m.msc->printEnabled)
    CLogger::Print("[%s] CH = %u cfg %d, Manual AE  [EXP %d, GAIN 0x%x (AG: 0x%x, ISP: 0x%x DG: 0x%x), FRAMERATE %f fps, tag %u]\n",
                   m.msc->Name(), static_cast<unsigned>(m.c), static_cast<int>(m.r->selectedConfig),
                   static_cast<int>(exposure), gain, analog, isp, digital, rate / 256.0, tag);
  sChannelCommandState const& s = m.r->commands;
  int status = 0;
  if (m.r->channelStarted) {
    sCICConfigurationGet cfg;
    uint32_t limit = 0;
    status = LongestExposure(m, &limit, &cfg);
    if (status == 0 && rate) {
      uint32_t const fastest = (uint32_t{cfg.maxFrameRate} + 0x80) & 0xFF00;
      if (rate > fastest || rate < cfg.minFrameRate || exposure > kFramePeriodScale / rate) status = kRefused;
    }
    if (status == 0 && limit && exposure > limit) exposure = limit;
  }
  if (status == 0 && s.aeEnabled && !s.aeUpdateSuspended) status = kRefused;
  if (status == 0) {
    if (s.aeEnabled && m.r->channelStarted) {
      status = CAEBase::ManualExposureGainSet(m.c, exposure, analog, isp, digital, rate, tag, kNow);
    } else {
      status = CICBase::ManualExposureGainSet(m.c, exposure, analog, isp, digital, rate, tag, true);
      if (status == 0)
        status = CAEBase::IntegrationTimeSet(m.c, exposure, kNow) | CAEBase::GainSet(m.c, gain, kNow);
    }
  }
  if (status != 0) Trace(m, status, false, "   Manual AE set %s", Failed(status));
  return status;
}

// The exposure table: +12 type, +16 count, +18 source, 16 entries of 12
// bytes from +20 {u64 ns, u32 gain}.
int TableSet(sChannelCommand& m) {
  int32_t const type = static_cast<int32_t>(Rd32(m.q + 12));
  uint16_t const count = Rd16(m.q + 16);
  uint8_t const source = m.q[18];
  if (type < 0 || type > 8 || count > CAEBase::kTableEntries) {
    Trace(m, kRefused, true, " AE ExpGainTable Set invalid type %u, count %u, %d,", static_cast<uint32_t>(type), count,
          source);
    return kRefused;
  }
  sCAEExpGainEntry entries[CAEBase::kTableEntries];
  // The given entries for any source but the built-in table (0).
  if (source != 0)
    for (uint16_t k = 0; k < count; ++k) {
      entries[k].exposure = Rd64(m.q + 20 + 12 * k);
      entries[k].gain = Rd32(m.q + 28 + 12 * k);
      Print(m, "[%s] CH = 0x%x AE ExpGainTable Set exp %llu,  gain 0x%x\n", m.msc->Name(), static_cast<unsigned>(m.c),
            static_cast<unsigned long long>(entries[k].exposure), entries[k].gain);
    }
  if (type == 4) std::memcpy(m.r->commands.savedExpGainTableCmd, m.q, sChannelCommandState::kTableRecord);
  int const status = CAEBase::ExpGainTableSet(m.c, type, count, source ? entries : nullptr, source, kNow);
  // The lens shading modulates by the host's table (type 4 from source 3)
  // or by its own.
  int64_t const modulation[] = {type == 4 && source == 3 ? 1 : 0, 1};
  CProcessingBlocks::Call(m.c, "CLSC", "LensShadingModulationModeSelect", modulation, 2);
  if (count > 0 && source != 0 && entries[count - 1].exposure <= 11111111ull)
    Print(m, "[%s] CH = 0x%x AE ExpGainTable Set range too small to be flicker free!!! last entry exp %llu ns smaller than 1/90s\n",
          m.msc->Name(), static_cast<unsigned>(m.c), static_cast<unsigned long long>(entries[count - 1].exposure));
  Trace(m, status, true, " AE ExpGainTable Set type %u, count %u, %d,", static_cast<uint32_t>(type), count, source);
  return status;
}

int TableGet(sChannelCommand& m) {
  int32_t const type = static_cast<int32_t>(Rd32(m.q + 12));
  sCAEExpGainEntry entries[CAEBase::kTableEntries];
  uint16_t count = 0;
  uint8_t source = 0;
  int const status = CAEBase::ExpGainTableGet(m.c, type, &count, entries, &source);
  // Nothing is copied from a failed read; never more than the record holds.
  if (status == 0) {
    if (count > CAEBase::kTableEntries) count = CAEBase::kTableEntries;
    Wr16(m.q + 16, count);
    m.q[18] = source;
    for (uint16_t k = 0; k < count; ++k) {
      Wr64(m.q + 20 + 12 * k, entries[k].exposure);
      Wr32(m.q + 28 + 12 * k, entries[k].gain);
    }
  }
  Trace(m, status, true, " AE ExpGainTable Get type %u, count %u, %d,", static_cast<uint32_t>(type), count, source);
  return status;
}

int MsRatioSet(sChannelCommand& m) {
  uint32_t const ratio = Rd32(m.q + 12);
  int const status = CICBase::PropertyWrite(m.c, 0x534, ratio);
  Trace(m, status, true, "   AE M/S ratio  [0x%x]", ratio);
  return status;
}

// The flash request of a still capture. The focus filter's steps (the
// pre-flash hint and its properties) are skipped: the channel has none.
int StrobeParamSet(sChannelCommand& m) {
  if (!m.r->channelStarted) {
    *m.disposition = 1;
    return 0;
  }
  uint32_t const ois = Rd32(m.q + 32);
  if (!OisModeValid(ois) || ois == 9) {
    // A stabilisation mode the flash cannot use: refused as the
    // bracketing mode is.
    if (m.msc->debugLevel >= 10) CMD_ERR("Invalid OIS bracketing mode  0x%08x\n", ois);
    return kRefused;
  }
  // A strobe load past the capture's largest is refused before anything
  // of the request is applied, and so is a flash on a channel without a
  // strobe: its sequence would light nothing and no flash still would
  // come, so the host hears it now.
  uint32_t const load = Rd32(m.q + 36);
  if (load > kStrobeLoadMost) {
    CMD_ERR("[%s] CH = 0x%lx flash request: strobe load 0x%08x past 0x%08x\n", m.msc->Name(), m.c, load,
            kStrobeLoadMost);
    return kRefused;
  }
  sCICHwInfo hw;
  if (CICBase::HwInfoGet(m.c, &hw, false) != 0 || !hw.strobePresent) {
    CMD_ERR("[%s] CH = 0x%lx flash request on a channel without a strobe\n", m.msc->Name(), m.c);
    return kRefused;
  }
  bool const group = (m.word & 0x80000000u) != 0;
  uint32_t const members = (m.word >> 16) & 0x7FFF;
  CICBase::sCICFlashParam flash;
  flash.group = group;
  flash.afFlag = Rd16(m.q + 12) != 0;
  flash.oisMode = ois;
  flash.a = Rd16(m.q + 14);
  flash.b = Rd16(m.q + 28);
  flash.camMl = Rd32(m.q + 36);
  flash.exposure0 = Rd32(m.q + 16);
  flash.exposure1 = Rd32(m.q + 40);
  flash.extra = m.length == 48 ? Rd32(m.q + 44) : 0;
  sAEFlashManualExposure exposure;
  exposure.values[0] = Rd32(m.q + 16);
  exposure.values[1] = Rd32(m.q + 40);
  exposure.values[2] = Rd32(m.q + 20);
  exposure.values[3] = Rd32(m.q + 24);
  // The focus filter's part (none without the filter): the firmware's
  // hint mode, the pre-flash hint told whether two focusing cameras of
  // the group take part, the AF flag from the hint or from 0x737, then
  // 0x736 before the exposure.
  if (CAFFilterPort* af = m.r->afFilter) {
    uint32_t hintMode = 0;
    af->PropertyRead(m.c, CAFFilterPort::kFwFocusHintMode, &hintMode);
    uint32_t cameras = 0;
    if (group || (m.msc->msSyncEnabled && CChannelCommands::GroupCommandMode(m.msc))) {
      cameras = members;
      if (!cameras) cameras = CChannelCommands::GroupMask(m.msc, m.c);
      if (!cameras) cameras = (m.c == 2 || m.c == 3) ? 0xC : CChannelCommands::BoardId(m.msc) == 175 ? 0x11 : 0x3;
    }
    unsigned focusing = 0;
    for (unsigned long i = 0; i < m.msc->ChannelCount(); ++i) {
      sDSCChannelInfo const* r = m.msc->Channel(i);
      if ((cameras >> i) & 1 && r->commands.hasFocusActuator && r->selectedConfig != 0xFFFFFFFFu) ++focusing;
    }
    uint8_t hint[2] = {0, static_cast<uint8_t>(focusing == 2)};
    int const hinted = af->FocusNowHintPreFlashFWGet(m.c, hint);
    if (hintMode) {
      flash.afFlag = hinted == 0 ? hint[0] : 1;
    } else {
      uint32_t v = 0;
      af->PropertyRead(m.c, CAFFilterPort::kFlashHintRead, &v);
      flash.afFlag = (Rd16(m.q + 12) | v) != 0;
    }
    af->PropertyWrite(m.c, CAFFilterPort::kFlashHint, 1, -1);
  }
  int status = CAEBase::ManualFlashExposureSet(m.c, &exposure, kNow);
  if (!m.r->commands.aeParamsSavedForCapture) status = CAEBase::ConvergeAndSaveAEParams(m.c, false, true);
  m.r->commands.aeParamsSavedForCapture = 0;
  uint32_t const validMask = (1u << m.msc->ChannelCount()) - 1;
  CICBase::PropertyWrite(m.c, 0x5A6, group ? members & validMask : 1u << m.c);
  if (group) status = CTimeMachine::PropertyWrite(m.c, 0xD07, members & validMask);
  status |= CICBase::DoFlash(m.c, &flash);
  if (m.msc->printEnabled)
    CLogger::Print("[%s] CH = 0x%x (IC %d, AE %d)  Flash Param Set [AF %u, Dorvane %u camML: 0x%x] %s\n",
                   m.msc->Name(), m.word, static_cast<int>(m.c), static_cast<int>(m.c), flash.afFlag, ois, flash.camMl,
                   Failed(status));
  return status;
}

int MeteringModeSet(sChannelCommand& m) {
  uint8_t const mode = m.q[12];
  int status = 0;
  if (mode >= 4)
    *m.disposition = 2;
  else
    status = CAEBase::MeteringModeSet(m.c, mode, kNow);
  Trace(m, status, true, "   AE Metering Mode Set [%u]", mode);
  return status;
}

int MeteringModeGet(sChannelCommand& m) {
  sAEControlParam p;
  int const status = CAEBase::ControlParamGet(m.c, &p);
  if (status == 0 && p.words[10] <= 3) m.q[12] = static_cast<uint8_t>(p.words[10]);
  return status;
}

// The flicker measurement: to the exposure filter, then to the
// white-balance filter when the channel has one.
int FlickerFreqSet(sChannelCommand& m) {
  uint16_t const count = Rd16(m.q + 14);
  if (count > 2) {
    CMD_ERR("[%s] CH = 0x%lx %u flicker frequencies, 2 at most\n", m.msc->Name(), m.c, count);
    return kRefused;
  }
  uint8_t const aeStatus = m.q[12] >= 1 && m.q[12] <= 4 ? m.q[12] : 0;
  uint32_t const frequencies[2] = {Rd32(m.q + 16), Rd32(m.q + 20)};
  uint16_t const a[2] = {Rd16(m.q + 24), Rd16(m.q + 26)}, b[2] = {Rd16(m.q + 28), Rd16(m.q + 30)};
  int const status = CAEBase::FlickerFreqSet(m.c, aeStatus, count, frequencies, a, b, kNow, true);
  if (!m.r->commands.awbFilter) return status;
  uint8_t const awbStatus = m.q[13] >= 1 && m.q[13] <= 3 ? m.q[13] : 0;
  int32_t const values[2] = {static_cast<int32_t>(Rd32(m.q + 32)), static_cast<int32_t>(Rd32(m.q + 36))};
  return CAWBBase::FlickerDetectionResultSet(m.c, awbStatus, values, static_cast<int32_t>(Rd32(m.q + 40)), a[0], b[0],
                                             a[1]);
}

int PseudoYWeightSet(sChannelCommand& m) {
  uint32_t const r = Rd16(m.q + 12), g = Rd16(m.q + 14), b = Rd16(m.q + 16), sum = r + g + b;
  auto const weight = [sum](uint32_t v) { return static_cast<uint16_t>(CDSController::SafeDivide(v * 4096ull, sum)); };
  return CAEBase::PseudoYWeightSet(m.c, weight(r), weight(g), weight(b));
}

// Records handed on whole, and records the filter fills (copied out only
// when it answers).
constexpr sNamedOp kRecords[] = {
    {CISP_CMD_CH_AE_LUX_CALC_PARAMS_SET, "LuxCalcParamsSet", 8},
    {CISP_CMD_CH_AE_PANO_LIMIT_SET, "PanoAELimitSet", 4},
    {CISP_CMD_CH_AE_EVMINUS_MINMAX_SET, "EVMinusMinMaxSet", 4},
    {CISP_CMD_VELMOR_CH_AE_DYNAMIC_SCENE_METERING_CONFIG_SET, "DynamicSceneMeteringConfigSet", 40},
    {CISP_CMD_VELMOR_CH_AE_WINDOW_WEIGHT_SET, "WindowWeightSet", 4},
    {CISP_CMD_VELMOR_CH_AE_BINNING_GAIN_LUX_THRESHOLD_SET, "BinningGainLuxThresholdSet", 8},
    {CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_SET, "FDMeteringConfigSet", 24},
    {CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, "EVMinusMinMaxGet", 4},
    {CISP_CMD_CH_AE_STABLE_GET, "StableGet", 3},
    {CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_GET, "FDMeteringConfigGet", 24},
};
int Record(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  sNamedOp const* k = FindOp(kRecords, id);
  bool const get = k->operation[std::strlen(k->operation) - 3] == 'G';
  if (!get) {
    int const status = CAEBase::RecordSet(m.c, k->operation, m.q + 12, k->size, kNow);
    if (id == CISP_CMD_CH_AE_PANO_LIMIT_SET)
      Trace(m, status, true, "   Pano Limits [up %d, down %d]", static_cast<int16_t>(Rd16(m.q + 12)),
            static_cast<int16_t>(Rd16(m.q + 14)));
    else if (id == CISP_CMD_CH_AE_EVMINUS_MINMAX_SET)
      Trace(m, status, true, " AE EVMinus Set [%u, %u]", Rd16(m.q + 12), Rd16(m.q + 14));
    return status;
  }
  uint8_t local[40] = {};
  int const status = CAEBase::RecordGet(m.c, k->operation, local, k->size);
  if (status == 0) std::memcpy(m.q + 12, local, k->size);
  if (id == CISP_CMD_CH_AE_STABLE_GET)
    Trace(m, status, false, "   AE Stable Get [stable:%u under:%u over:%u]  %s", m.q[12], m.q[13], m.q[14],
          Failed(status));
  return status;
}

int ModeSet(sChannelCommand& m) {
  uint16_t const mode = Rd16(m.q + 12);
  if (!m.r->channelStarted) {
    *m.disposition = 1;
    return 0;
  }
  CLTM::PropertyWrite(m.c, 0x203, mode == 1);
  int const status = CAEBase::WordSet(m.c, "OperationMode", mode, kNow);
  Trace(m, status, true, "   AE Mode %d", mode);
  return status;
}

int PanoMaxExposure(sChannelCommand& m) {
  if (Rd16(m.q + 4) == CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_GET) {
    uint32_t value = 0;
    int const status = CAEBase::PropertyRead(m.c, 0x103, &value);
    if (status == 0) Wr32(m.q + 12, value);
    return status;
  }
  uint32_t const value = Rd32(m.q + 12);
  int const status = CAEBase::PropertyWrite(m.c, 0x103, value);
  Trace(m, status, true, "   Max Exposure Adjustment %d", static_cast<int>(value));
  return status;
}

// The tone curve's exposure-ratio updates held (its property 0xA01) or let
// go again (0xA02), waited for.
int ExposureRatioUpdate(sChannelCommand& m) {
  bool const suspend = Rd16(m.q + 4) == CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_SUSPEND;
  int64_t const args[] = {suspend ? 0xA01 : 0xA02, 1, -1};
  return CProcessingBlocks::Call(m.c, "CToneCurve", "PropertyWrite", args, 3);
}

int SceneMetering(sChannelCommand& m) {
  bool const start = Rd16(m.q + 4) == CISP_CMD_VELMOR_CH_AE_DYNAMIC_SCENE_METERING_START;
  return CAEBase::Run(m.c, start ? "DynamicSceneMeteringStart" : "DynamicSceneMeteringStop", kNow);
}

int FlickerUpdateCurrent(sChannelCommand& m) {
  uint32_t const frequency = Rd32(m.q + 12);
  uint16_t const zero = 0;
  int const status = CAEBase::FlickerFreqSet(m.c, 1, 1, &frequency, &zero, &zero, kNow, false);
  Trace(m, status, false, " AE FlickerFreqUpdateCurrentSet freq=%d %s ", static_cast<int>(frequency), Failed(status));
  return status;
}

}  // namespace

sChannelCommandCase const kExposureCases[] = {
    {CISP_CMD_CH_AE_LUX_CALC_PARAMS_SET, 20, Record},
    {CISP_CMD_CH_AE_PANO_LIMIT_SET, 16, Record},
    {CISP_CMD_CH_AE_EVMINUS_MINMAX_SET, 16, Record},
    {CISP_CMD_CH_AE_EVMINUS_MINMAX_GET, 16, Record},
    {CISP_CMD_CH_AE_STABLE_GET, 15, Record},
    {CISP_CMD_VELMOR_CH_AE_DYNAMIC_SCENE_METERING_CONFIG_SET, 52, Record},
    {CISP_CMD_VELMOR_CH_AE_WINDOW_WEIGHT_SET, 16, Record},
    {CISP_CMD_VELMOR_CH_AE_BINNING_GAIN_LUX_THRESHOLD_SET, 20, Record},
    {CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_SET, 36, Record},
    {CISP_CMD_VELMOR_CH_AE_FD_SCENE_METERING_CONFIG_GET, 36, Record},
    {CISP_CMD_CH_AE_MODE_SET, 14, ModeSet},
    {CISP_CMD_CH_AE_MODE_GET, 16, Word},
    {CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_SET, 16, PanoMaxExposure},
    {CISP_CMD_CH_AE_PANO_MAX_EXP_ADJUSTMENT_GET, 16, PanoMaxExposure},
    {CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_SUSPEND, 12, ExposureRatioUpdate},
    {CISP_CMD_CH_AE_EXPOSURE_RATIO_UPDATE_RESUME, 12, ExposureRatioUpdate},
    {CISP_CMD_CH_AE_SLOW_SYNC_FLASH_GET, 13, Word},
    {CISP_CMD_CH_AE_SLOW_SYNC_FLASH_SET, 13, Word},
    {CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_GET, 13, Word},
    {CISP_CMD_CH_AE_STAGE_DETECT_ENABLE_SET, 13, Word},
    {CISP_CMD_CH_AE_FDAE_WEIGHT_MULTIPLIER_SET, 16, Word},
    {CISP_CMD_VELMOR_CH_AE_TILES_MATRIX_METADATA_ENABLE, 16, Word},
    {CISP_CMD_VELMOR_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_GET, 13, Word},
    {CISP_CMD_VELMOR_CH_AE_GAIN_CONVERGENCE_NORMALIZATION_SET, 13, Word},
    {CISP_CMD_VELMOR_CH_AE_DYNAMIC_SCENE_METERING_START, 12, SceneMetering},
    {CISP_CMD_VELMOR_CH_AE_DYNAMIC_SCENE_METERING_STOP, 12, SceneMetering},
    {CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_UPDATE_CURRENT_SET, 16, FlickerUpdateCurrent},
    {CISP_CMD_CH_AE_START, 12, AEStart},
    {CISP_CMD_CH_AE_STOP, 12, AEStop},
    {CISP_CMD_CH_AE_AGC_PARAM_SET, 14, AgcSet},
    {CISP_CMD_CH_AE_BIAS_EXPOSURE_GET, 14, BiasGet},
    {CISP_CMD_CH_AE_BIAS_EXPOSURE_SET, 20, BiasSet},
    {CISP_CMD_CH_AE_CLIP_GET, 16, Word},
    {CISP_CMD_CH_AE_CLIP_SET, 16, Word},
    {CISP_CMD_CH_AE_FRAME_RATE_MAX_GET, 16, FrameRate},
    {CISP_CMD_CH_AE_FRAME_RATE_MAX_SET, 16, FrameRate},
    {CISP_CMD_CH_AE_FRAME_RATE_MIN_GET, 16, FrameRate},
    {CISP_CMD_CH_AE_FRAME_RATE_MIN_SET, 16, FrameRate},
    {CISP_CMD_CH_AE_GAIN_CAP_GET, 16, Word},
    {CISP_CMD_CH_AE_GAIN_CAP_SET, 16, Word},
    {CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_GET, 16, Word},
    {CISP_CMD_CH_AE_INTEGRATION_TIME_MAX_SET, 16, Word},
    {CISP_CMD_CH_AE_INTEGRATION_TIME_SET, 16, IntegrationTimeSet},
    {CISP_CMD_CH_AE_PARAM_GET, 36, ParamGet},
    {CISP_CMD_CH_AE_SPEED_GET, 13, SpeedGet},
    {CISP_CMD_CH_AE_SPEED_SET, 13, SpeedSet},
    {CISP_CMD_CH_AE_STABILITY_GET, 16, Word},
    {CISP_CMD_CH_AE_STABILITY_SET, 16, Word},
    {CISP_CMD_CH_AE_STROBE_PARAM_SET, 44, StrobeParamSet},
    {CISP_CMD_CH_AE_SDGC_PARAM_SET, 14, DigitalGainSet},
    {CISP_CMD_CH_AE_DGC_PARAM_SET, 14, DigitalGainSet},
    {CISP_CMD_CH_AE_TARGET_GET, 16, Word},
    {CISP_CMD_CH_AE_TARGET_SET, 16, Word},
    {CISP_CMD_CH_AE_PREFLASH_PARAM_SET, 16, PreflashSet},
    {CISP_CMD_CH_AE_UPDATE_SUSPEND, 12, UpdateSuspendResume},
    {CISP_CMD_CH_AE_UPDATE_RESUME, 12, UpdateSuspendResume},
    {CISP_CMD_CH_AE_STABILITY_TO_STABLE_GET, 16, Word},
    {CISP_CMD_CH_AE_STABILITY_TO_STABLE_SET, 16, Word},
    {CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MIN_GET, 16, SensorIntegrationGet},
    {CISP_CMD_CH_AE_MANUAL_MODE_SET, 13, ManualModeSet},
    {CISP_CMD_CH_AE_SENSOR_INTEGRATION_TIME_MAX_GET, 16, SensorIntegrationGet},
    {CISP_CMD_CH_AE_GAIN_CAP_MIN_GET, 16, Word},
    {CISP_CMD_CH_AE_GAIN_CAP_MIN_SET, 16, Word},
    {CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_GET, 16, Word},
    {CISP_CMD_CH_AE_GAIN_CAP_MAX_WITH_EXP_SET, 16, Word},
    {CISP_CMD_CH_AE_GAIN_CAP_OFF_GET, 16, Word},
    {CISP_CMD_CH_AE_GAIN_CAP_OFF_SET, 16, Word},
    {CISP_CMD_CH_AE_BRACKETING_MODE_SET, 20, BracketingModeSet},
    {CISP_CMD_CH_AE_INTEGRATION_GAIN_SET, 32, IntegrationGainSet},
    {CISP_CMD_CH_AE_INTEGRATION_TABLE_SET, 212, TableSet},
    {CISP_CMD_CH_AE_INTEGRATION_TABLE_GET, 212, TableGet},
    {CISP_CMD_CH_AE_2WAYSPEED_SET, 14, SpeedSet},
    {CISP_CMD_CH_AE_2WAYSPEED_GET, 14, SpeedGet},
    {CISP_CMD_CH_AE_MS_RATIO_SET, 16, MsRatioSet},
    {CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET, 13, MeteringModeSet},
    {CISP_CMD_VELMOR_CH_AE_METERING_MODE_GET, 13, MeteringModeGet},
    {CISP_CMD_VELMOR_CH_AE_FLICKER_FREQ_SET, 44, FlickerFreqSet},
    {CISP_CMD_VELMOR_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_SET, 16, Word},
    {CISP_CMD_VELMOR_CH_AE_MAX_FRAMERATE_GAIN_LIMIT_GET, 16, Word},
    {CISP_CMD_VELMOR_CH_AE_PSEUDO_Y_WEIGHT_SET, 18, PseudoYWeightSet},
};
size_t const kExposureCaseCount = sizeof kExposureCases / sizeof kExposureCases[0];
