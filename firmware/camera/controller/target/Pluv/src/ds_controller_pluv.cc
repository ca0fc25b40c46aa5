// The dual-stream controller's channel records, life cycle, flow types,
// multi-camera sessions and properties.
#include "camera/ds_controller_pluv.h"

#include <cstring>
#include <utility>

#include "camera/channel_components.h"
#include "camera/fe_stats_drv.h"
#include "camera/ic_base.h"
#include "camera/shared_services.h"
#include "camera/system_utilities.h"
#include "yomble/rtxc/environment.h"
#include "yomble/logger.h"
#include "yomble/rtxc/fsm.h"

#define PLUV_ERR(...) \
  do { if (debugLevel >= 10) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__); } while (0)
#define PLUV_WRN(...) \
  do { if (debugLevel >= 20) CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__); } while (0)

namespace {

uint16_t Rd16(uint8_t const* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t Rd32(uint8_t const* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

// The processing duty cycles, one table of 22 {slot, first, second} per
// mode, installed in the order 0, 1, 6, 2, 3, 4, 5.
constexpr unsigned kDutyEntries = 22;
struct sDutyTable {
  int mode;
  uint32_t entries[kDutyEntries * 3];
};
constexpr sDutyTable kDutyTables[7] = {
    {0, {5, 1, 1,  6, 1, 1,  7, 1, 1,  8, 1, 1,  3, 1, 1,  9, 1, 1,  10, 1, 1, 11, 1, 1, 12, 1, 1, 13, 1, 1, 14, 1, 1,
         15, 1, 1, 16, 1, 1, 17, 1, 1, 18, 1, 1, 19, 1, 1, 20, 1, 1, 21, 1, 1, 22, 1, 1, 23, 1, 1, 24, 1, 1, 25, 1, 1}},
    {1, {5, 1, 4,  6, 1, 4,  7, 1, 8,  8, 2, 16, 3, 4, 16, 12, 8, 16, 9, 1, 8, 10, 1, 8, 11, 1, 16, 13, 4, 16, 14, 8, 16,
         15, 2, 16, 16, 16, 16, 17, 1, 4, 18, 1, 16, 19, 1, 16, 20, 1, 8, 21, 1, 8, 22, 1, 8, 23, 1, 8, 24, 1, 8,
         25, 1, 8}},
    {6, {5, 1, 4,  6, 1, 4,  7, 1, 8,  8, 2, 8,  3, 4, 16, 12, 8, 16, 9, 1, 8, 10, 1, 8, 11, 1, 16, 13, 4, 16, 14, 8, 16,
         15, 2, 16, 16, 16, 16, 17, 1, 4, 18, 1, 16, 19, 1, 16, 20, 1, 8, 21, 1, 8, 22, 1, 8, 23, 1, 8, 24, 1, 8,
         25, 1, 8}},
    {2, {5, 1, 1,  6, 1, 1,  7, 1, 2,  8, 2, 2,  3, 3, 4,  9, 1, 1,  10, 1, 2, 11, 1, 2, 12, 2, 4, 13, 3, 4, 14, 2, 4,
         15, 2, 2, 16, 1, 2, 17, 1, 1, 18, 1, 1, 19, 1, 4, 20, 1, 2, 21, 1, 2, 22, 1, 2, 23, 1, 2, 24, 1, 2, 25, 1, 2}},
    {3, {5, 1, 2,  6, 1, 2,  7, 4, 4,  8, 2, 4,  3, 4, 4,  12, 8, 4, 9, 1, 2, 10, 1, 4, 11, 1, 2, 13, 4, 4, 14, 8, 4,
         15, 2, 4, 16, 1, 4, 17, 1, 2, 18, 1, 2, 19, 1, 2, 20, 4, 4, 21, 1, 4, 22, 1, 4, 23, 1, 4, 24, 1, 4, 25, 1, 4}},
    {4, {5, 1, 4,  6, 1, 4,  7, 4, 4,  8, 2, 4,  3, 4, 4,  12, 8, 4, 9, 1, 4, 10, 1, 4, 11, 1, 4, 13, 4, 4, 14, 8, 4,
         15, 2, 8, 16, 1, 4, 17, 1, 2, 18, 1, 4, 19, 1, 4, 20, 4, 8, 21, 1, 4, 22, 1, 4, 23, 1, 4, 24, 1, 8, 25, 1, 4}},
    {5, {5, 1, 1,  6, 1, 1,  7, 1, 2,  8, 2, 1,  3, 3, 4,  9, 1, 1,  10, 1, 2, 11, 1, 2, 12, 2, 4, 13, 3, 4, 14, 2, 4,
         15, 2, 2, 16, 1, 2, 17, 1, 1, 18, 1, 1, 19, 1, 4, 20, 1, 2, 21, 1, 2, 22, 1, 2, 23, 1, 2, 24, 1, 2, 25, 1, 2}},
};

// The statistics filter's default configurations (their layouts are the
// filter's): the second conversion and the gamma table of 257 entries
// (the colour-space conversion and the colour histogram are the driver's,
// kFEStatCSCDefault and kFEStatColorHistDefault).
uint8_t const kDefaultCsc2[42] = {0};
struct sGamma {
  uint16_t table[257];
  constexpr sGamma() : table{} {
    constexpr uint16_t kStart[8] = {0, 16, 32, 51, 64, 74, 83, 90};
    for (int i = 0; i < 8; ++i) table[i] = kStart[i];
    // From 90 at entry 7 straight to 255 at the top.
    for (int i = 8; i < 257; ++i) table[i] = static_cast<uint16_t>(90 + (165 * (i - 7) + 124) / 249);
  }
};
constexpr sGamma kDefaultGamma;

// The group master's decimation stage that runs every frame while a
// slave's start tells the master's exposure to resume.
constexpr uint32_t kMasterResumeStage = 5;

}  // namespace

CDSControllerPluv::CDSControllerPluv(char const* name_, CObject* parent_, bool sharedCached_,
                                     CBufferPoolDynamicManagerSynch* poolManager_, unsigned long channelCount_,
                                     bool printEnabled_, bool flagB_, uint32_t boardId_, CDSPorts* ports_)
    : CDSController(name_, parent_, sharedCached_, poolManager_, channelCount_, printEnabled_, flagB_, boardId_),
      ports(ports_) {
  static CDSNoPorts noPorts;
  if (!ports) ports = &noPorts;
  controllerWord = 0;
  pluv = new sDSCChannelInfoPluv[ChannelCount()];
}

CDSControllerPluv::~CDSControllerPluv() {
  if (fsm && CFSM::instance) CFSM::instance->Delete(fsm);
  delete[] pluv;
}

int CDSControllerPluv::Reset() {
  for (unsigned long c = 0; c < 4 && c < ChannelCount(); ++c) {
    PropertyWrite(c, 0x6080, 0);
    if (pluv[c].hasFEStat) Port("CFEStat", "Reset", {c, 1});
    Port("CImageFlow", "Reset", {c});
    MasterChannelReset(c);
    if (Has("CSystemConfigurator", c)) {
      channels[c].feOutputSize[0] = static_cast<uint16_t>(feWidthLimit);
      channels[c].feOutputSize[1] = static_cast<uint16_t>(feHeightLimit);
    }
    ChannelCommonInit(c);
  }
  sessionActive = false;
  msSyncEnabled = false;
  pair23 = false;
  return 0;
}

int CDSControllerPluv::Resume() {
  for (unsigned long c = 0; c < 4 && c < ChannelCount(); ++c) channels[c].setUp = true;
  return 0;
}

int CDSControllerPluv::Start() {
  Trace(367);
  return static_cast<int>(Port("CImageFlow", "Start", {}));
}

int CDSControllerPluv::Stop() {
  for (unsigned long c = 0; c < ChannelCount(); ++c)
    if (pluv[c].standby) {
      Port("CImageFlow", "ChannelStop", {c});
      pluv[c].standby = 0;
    }
  int const status = static_cast<int>(Port("CImageFlow", "Stop", {}));
  ResetMachine();
  return status;
}

int CDSControllerPluv::ChannelSetup(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  if (r->setUp) return 0;
  return ChannelSetupPluv(r);
}

int CDSControllerPluv::ChannelSetupPluv(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  Trace(370);
  Port("CImageFlow", "ChannelSetup", {c, 3});
  ChannelFiltersGet(r, true);
  p.hasFEStat = Has("CFEStat", c);
  p.hasDPC = Has("CDPCVelmor", c);
  p.statPixelOutputSource = 0xFFFFFFFFu;
  p.channelEnable[0] = p.channelEnable[1] = 1;
  p.spare = 0;
  p.pendingCsc = p.pendingColorHist = p.pendingGamma = 0;
  p.radialGainScale = 0;
  p.rawAverage = 0;
  p.localHistSuspend = 1;
  p.visionInputCrop = sBTRect{};
  p.visionOutWidth = p.visionOutHeight = 0;
  p.visionOutFormat = 4;
  uint32_t const k = static_cast<uint32_t>(Port("CTuningParamService", "NoiseFilterKnobGet", {c}));
  Port("CAlgoControlBayerProc", "DPCEnable", {c, 1, 1});
  Port("CAlgoControlBayerProc", "RNFKnobSet", {c, k});
  // Eight points of gain 0x100 at the tuning's knob: the eight u16 gains,
  // then the eight u8 knobs.
  uint8_t table[3 * 8];
  for (int i = 0; i < 8; ++i) {
    uint16_t const gain = 0x100;
    std::memcpy(table + 2 * i, &gain, sizeof gain);
    table[16 + i] = static_cast<uint8_t>(k);
  }
  ports->Send("CAlgoControlBayerProc", "RNFKnobGainAdaptationTableSet", {c, 8}, table, sizeof table);
  Trace(371);
  ChannelSetupBase(r);
  // The channel's one field-of-view ratio is the capture's delta on both
  // axes.
  int const status = static_cast<int>(Port("CICBase", "MultiCamFOVDeltaSet", {c, p.fovRatio, p.fovRatio}));
  Trace(372);
  DefaultConfigurationSetup(r);
  Trace(373);
  return status;
}

int CDSControllerPluv::DefaultSetupLSC(unsigned long c) {
  if (!Has("CLSC", c)) return 0;
  // Each applied at once. (A sensor tuning's modulation tables would go
  // here; no tuning service is reached.)
  Port("CLSC", "LensShadingEnableSet", {c, 1, 1});
  Port("CLSC", "ALSCOperationModeSet", {c, 0, 1});
  Port("CLSC", "ALSCCTFilterSet", {c, 1, 1});
  Port("CLSC", "ALSCCTThresholdSet", {c, 50, 1});
  Port("CLSC", "ALSCCTConvSpeedSet", {c, 64, 256, 1});
  Port("CLSC", "ALSEnableSet", {c, 0, 1, 1});
  return 0;
}

int CDSControllerPluv::DefaultSetupAE(unsigned long c) {
  // The EV-minus limits (u16 each) and the stability count, then the
  // sensor tuning's lux calculation when the tuning gives one. The
  // convergence speeds stay the filter's own (full speed): at half speed
  // the loop would not settle within the frames its hosts allow.
  uint16_t const evMinus[2] = {2083, 7692};
  CAEBase::WordSet(c, "StabilityToUnstable", 8, true);
  int status = CAEBase::RecordSet(c, "EVMinusMinMaxSet", reinterpret_cast<uint8_t const*>(evMinus), sizeof evMinus, true);
  uint32_t lux[2] = {};
  if (Has("CTuningParamService", c) &&
      ports->Receive("CTuningParamService", "LuxCalcParamsGet", {c}, lux, sizeof lux) == 0)
    status = CAEBase::RecordSet(c, "LuxCalcParamsSet", reinterpret_cast<uint8_t const*>(lux), sizeof lux, true);
  return status;
}

int CDSControllerPluv::DefaultSetupAWB(unsigned long c) {
  if (!channels[c].commands.awbFilter || !Has("CAWBVelmor", c)) return 0;
  // The sensor calibration biases (Q14): 1.0 each for a module calibrated
  // absolutely or not calibrated at all, else its calibration ratios and
  // gains. Then one pre-flash run before and after, and the gains under
  // the flash (4096 = 1.0).
  sCICHwInfo hw{};
  uint16_t bias[4] = {16384, 16384, 16384, 16384};
  if (CICBase::HwInfoGet(c, &hw, false) == 0 && hw.colorCalPresent && !hw.absColorCalByte &&
      hw.colorCalRatio[0] && hw.colorCalRatio[1] && hw.colorCalGain[0] && hw.colorCalGain[1]) {
    bias[0] = hw.colorCalRatio[0];
    bias[1] = hw.colorCalRatio[1];
    bias[2] = hw.colorCalGain[0];
    bias[3] = hw.colorCalGain[1];
  }
  CAWBBase::RecordSet(c, "SensorCalBiasSet", reinterpret_cast<uint8_t const*>(bias), sizeof bias, true);
  uint8_t const preflash[2] = {1, 1};
  CAWBBase::RecordSet(c, "PreflashRunCntSet", preflash, sizeof preflash, true);
  uint16_t const flash[3] = {6816, 4096, 6464};
  return CAWBBase::RecordSet(c, "GainsUnderFlashSet", reinterpret_cast<uint8_t const*>(flash), sizeof flash, true);
}

int CDSControllerPluv::DefaultSetupAF(unsigned long c) {
  uint32_t table[22] = {};
  if (Has("CAFVelmor", c) && Has("CTuningParamService", c) &&
      ports->Receive("CTuningParamService", "PeakTrackingSpeedTableGet", {c}, table, sizeof table) == 0)
    ports->Send("CAFVelmor", "FocusPeakTrackingSpeedTableSet", {c}, table, sizeof table);
  return 0;
}

int CDSControllerPluv::DefaultSetupToneCurve(unsigned long c) {
  int32_t limits[2] = {};
  if (!Has("CTuningParamService", c) ||
      ports->Receive("CTuningParamService", "ExposureLimitGet", {c}, limits, sizeof limits) != 0)
    return 0;
  for (unsigned k = 0; k < 2; ++k) {
    int64_t const args[3] = {0xA21 + k, limits[k], -1};
    CProcessingBlocks::Call(c, "CToneCurve", "PropertyWrite", args, 3);
  }
  return 0;
}

int CDSControllerPluv::DepthOutOfBoundEnable(unsigned long c, bool on) {
  return Has("CPDEProc", c) ? static_cast<int>(Port("CPDEProc", "EnableOutOfBoundDepth", {c, on})) : 0;
}

void CDSControllerPluv::ChannelFiltersGet(sDSCChannelInfo* r, bool take) {
  unsigned long const c = r->channel;
  // Each comes as the address of its port (0: the graph has none).
  auto const portOf = [this, c](char const* component) -> void* {
    void* port = nullptr;
    return ports->Receive(component, "Port", {c}, &port, sizeof port) == 0 ? port : nullptr;
  };
  CAFFilterPort* const af = take ? static_cast<CAFFilterPort*>(portOf("CAFVelmor")) : nullptr;
  if (af || !take) r->afFilter = r->flowAF = af;
  CBlurMPort* const blur = take ? static_cast<CBlurMPort*>(portOf("CBlurM")) : nullptr;
  if (blur || !take) r->blurM = blur;
}

int CDSControllerPluv::ImageCaptureInit(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sChannelCommandState const& s = r->commands;
  // The largest frame the local raw buffers must hold: a context switch's
  // largest, and the stream's own when it streams raw locally.
  uint64_t W = r->contextSwitchMode ? r->contextSwitchRawSize[0] : 0;
  uint64_t H = r->contextSwitchMode ? r->contextSwitchRawSize[1] : 0;
  if (s.localRawBufferEnabled && (r->localRawMode == 3 || r->localRawMode == 1 || r->multiCamBit)) {
    bool const sensorSize = r->localRawMode == 3 || r->sifrEnabled;
    uint64_t const w = sensorSize ? r->sensorOutputWidth : r->sensorFrameRect.width;
    uint64_t const h = sensorSize ? r->sensorOutputHeight : r->sensorFrameRect.height;
    W = W > w ? W : w;
    H = H > h ? H : h;
  }
  // The synchronised group's local-raw master (channel 0, 1 or 4 in the
  // board's synchronised-channel mask) takes the common raw buffers, with
  // room for the slaves' frames and every synchronised channel's full-height
  // ones; any other channel its own pool.
  bool const master = (SyncChannelMask() >> c & 1) && (c == 0 || c == 1 || c == 4);
  uint64_t const count = LocalStreamingBufferCountGet(r, master);
  uint64_t const extra = master ? uint64_t{s.fullRawBufferCount} * GetNumberOfChannelsInSync(c) : s.fullRawBufferCount;
  Port("CImageFlow", "EnableCommonHRBuffer", {c, master});
  Port("CImageFlow", "ThumbnailBufCountSet", {c, count});
  int status = 0;
  if (W && H && W <= 0xFFFF && H <= 0xFFFF) status = LocalRawOutEnable(r, W, H, count, extra, master);
  // The split-PD buffers; this generation's flow graph has none to give,
  // so its answer does not count.
  if (r->splitPdEnabled)
    Port("CImageFlow", "AllocateBufForSplitPD", {c, r->splitPdSize, r->configInfo.splitPdWord, 3});
  // The secondary (SIFR) frames' buffers, then the capture's set-up of them.
  if (r->sifrEnabled) {
    // A local raw output that could not be had stays the answer.
    Port("CImageFlow", "AllocateBufForSifr", {c, r->configInfo.sifrSize[0], r->configInfo.sifrSize[1]});
    int const sifr = static_cast<int>(Port("CICBase", "InitSifrBufferConfig", {c}));
    if (status == 0) status = sifr;
  }
  return status;
}

int CDSControllerPluv::LocalRawOutEnable(sDSCChannelInfo* r, uint64_t W, uint64_t H, uint64_t count, uint64_t extra,
                                         bool master) {
  unsigned long const c = r->channel;
  sChannelCommandState const& s = r->commands;
  Port("CImageFlow", "LocalRawPoolSelect", {c, master ? 0 : static_cast<uint64_t>(-1)});
  uint64_t line = r->rawFormat ? W * 2 : W;
  if (r->rawFormat == 1 && r->rawPackType == 0) line = (W + 15) / 16 * 20;
  uint64_t stride;
  if (s.sifCompression) {
    line = (W * RawPixelCountGet(r->rawFormat) + 7) / 8;
    stride = (line + 127) & ~uint64_t{127};
  } else {
    stride = (line + 63) & ~uint64_t{63};
  }
  uint64_t h = H;
  if (r->sifrEnabled && s.rawHalfHeightMode == 1) h = H / 2;
  uint32_t replay = 0;
  if (s.rawInputMode == 2 && CEnvironment::instance && CEnvironment::instance->BootArg(16, &replay) == 0 && (replay & 4))
    h = H;
  int status = static_cast<int>(
      Port("CImageFlow", "ImageCaptureLocalRawOutEnable", {c, stride, W, h, count, s.sifCompression, 0}));
  if (h != H && extra)
    status = static_cast<int>(
        Port("CImageFlow", "ImageCaptureLocalRawOutEnable", {c, stride, W, H, extra, s.sifCompression, 1}));
  return status;
}

int CDSControllerPluv::FlowBind(sDSCChannelInfo* r, bool bind) {
  unsigned long const c = r->channel;
  // A pool or pipe goes to the graph as its address (0: none).
  auto const address = [](void const* object) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)); };
  struct sInput {
    uint64_t input;
    CPipe* pipe;
  };
  int status = 0;
  if (bind) {
    for (unsigned long id = 0; id < sDSCChannelInfo::kOutputPools; ++id)
      status = static_cast<int>(Port("CImageFlow", "BindDynamicBufferPool", {c, id, address(r->outputPools[id])}));
    Port("CImageFlow", "Bind", {c});
    sInput const inputs[] = {{0, r->reprocessPipe}, {3, r->generalProcessPipe}, {4, r->userAgentPipe},
                             {1, r->offlineFDPipe}, {5, r->offlineFDDcnPipe}};
    for (sInput const& i : inputs) Port("CImageFlow", "BindInput", {c, i.input, address(i.pipe)});
    return status;
  }
  for (uint64_t input : {0u, 1u, 5u, 3u, 4u}) Port("CImageFlow", "BindInput", {c, input, 0});
  return static_cast<int>(Port("CImageFlow", "Unbind", {c}));
}

int CDSControllerPluv::FlowPoolUnbind(sDSCChannelInfo* r, unsigned long id) {
  return static_cast<int>(Port("CImageFlow", "BindDynamicBufferPool", {r->channel, id, 0}));
}

int CDSControllerPluv::FaceDetectionFlow(unsigned long c, char const* operation, uint32_t mask) {
  return static_cast<uint32_t>(Port("CImageFlow", operation, {c, mask})) == 0 ? 0 : -1;
}

bool CDSControllerPluv::FaceDetectionServed(unsigned long c) {
  return static_cast<uint32_t>(Port("CImageFlow", "FaceDetectionServed", {c})) == 0;
}

void CDSControllerPluv::LegacyRemove(unsigned long c) {
  // A channel counts once: a stop and a tear-down of the same channel take
  // it out of the pairing only the first time.
  if (!((activeChannelMask >> c) & 1u)) return;
  if (activeChannelCount) --activeChannelCount;
  activeChannelMask &= ~(1u << c);
}

void CDSControllerPluv::NotificationPipeInstall(unsigned long c, CPipe* pipe) {
  CDSController::NotificationPipeInstall(c, pipe);
  if (Channel(c))
    Port("CImageFlow", "BindNotificationChannel", {c, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pipe))});
}

int CDSControllerPluv::NotificationAckProcess(unsigned long c, int notification) {
  if (notification != 2 || !Channel(c)) return 0;
  return static_cast<int>(Port("CICBase", "DeviceReset", {c, 1}));
}

int CDSControllerPluv::ChannelTearDown(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  if (r->setUp) ChannelTearDownBase(r);
  ChannelFiltersGet(r, false);
  r->multiCamBit = 0;
  pluv[c].forcedFlowType = 0xFFFFFFFFu;
  LegacyRemove(c);
  return static_cast<int>(Port("CImageFlow", "ChannelTearDown", {c}));
}

int CDSControllerPluv::ChannelReset(unsigned long c, int mode) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  CDSController::ChannelReset(c, mode);
  // The set file keeps nothing to restore in this generation.
  Port("CImageFlow", "StatAlgoControlEnable", {c, pluv[c].selectedFlowType == 3});
  FEStatPipeInit(c, static_cast<uint32_t>(mode), c);
  Trace(374);
  ProcessingPipeInit(c, mode);
  Trace(375);
  int const status = ControlLoopInit(c, mode);
  Trace(376);
  return status;
}

int CDSControllerPluv::ProcessingPipeInit(unsigned long c, int mode) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv const& p = pluv[c];
  sCICHwInfo hw;
  CICBase::HwInfoGet(c, &hw, false);
  for (auto const& w : {std::pair<uint64_t, uint64_t>{0, 1}, {5, p.channelEnable[1]}, {19, 1}, {9, 0}, {8, 0}})
    Port("CAlgoControlBayerProc", "WindowEnable", {c, w.first, w.second});
  // Black level of the Bayer channels 0 and 3, then 1 and 2.
  uint32_t const bits = RawPixelCountGet(r->rawFormat);
  for (uint64_t k : {0u, 3u, 1u, 2u})
    Port("CAlgoControlBayerProc", "BLCConfig", {c, k, 4096, p.blackLevel, 0, 0x1FE00, r->rawFormat, bits});
  Port("CAlgoControlBayerProc", "NoiseFilterEnable", {c, 1, r->configInfo.binningFactors[0]});
  Port("CDPCVelmor", "LowLightLuxLevelSet", {c, 5, r->sensorId == 583});
  Port("CAlgoControlBayerProc", "SBSEnable", {c, p.sbs});
  Port("CAlgoControlNoiClrProc", "WindowEnable", {c, 12, 1});
  Port("CAlgoControlNoiClrProc", "BaseGammaSet", {c, 257});
  Port("CAlgoControlNoiClrProc", "WindowEnable", {c, 16, 0});
  Port("CAlgoControlNoiClrProc", "WindowEnable", {c, 17, 0});
  Port("CPDAF", "SensorSetup", {c});
  // The sensor's noise model: the base entry of the channel's table, then
  // the entry of the sensor configuration's mode, which takes the base
  // entry while the host has given it none.
  uint64_t const configMode = Port("CDSControllerBase", "GetSensorConfigMode", {c, static_cast<uint64_t>(mode)});
  auto& models = r->commands.noiseModel;
  ports->Send("CNoiseModel", "SensorNoiseModelSet", {c, r->sensorId, 0}, models[0], sizeof models[0]);
  if (configMode >= sChannelCommandState::kSensorModes) return -1;
  uint32_t (&entry)[4] = models[configMode];
  if (!(entry[0] | entry[1] | entry[2] | entry[3])) std::memcpy(entry, models[0], sizeof entry);
  return static_cast<int>(
      ports->Send("CNoiseModel", "SensorNoiseModelSet", {c, r->sensorId, configMode}, entry, sizeof entry));
}

int CDSControllerPluv::StaticDPCSetup(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv const& p = pluv[c];
  // The channel's configuration, unless the source says the alternative.
  bool const own = p.staticDpcSource == 2 || (p.staticDpcSource != 1 && p.alternativeConfig == 0xFFFF);
  uint32_t const config = own ? p.sensorConfig : p.alternativeConfig;
  // Four bytes an entry; a count past the list is cut to the list.
  static uint8_t list[4096];
  constexpr uint32_t kEntries = sizeof list / 4;
  uint32_t count = 0;
  CICBase::SensorDefectTableGet(c, config, &count, list, sizeof list);
  if (count > kEntries) count = kEntries;
  ports->Send("CAlgoControlBayerProc", "DefectivePixelTableConfig", {c, 3, count}, list, count * 4);
  count = 0;
  CICBase::SensorDefectTableGet(c, p.sensorConfig, &count, list, sizeof list);
  if (count > kEntries) count = kEntries;
  ports->Send("CDPCVelmor", "StaticDefectsTableSet", {c, count}, list, count * 4);
  return static_cast<int>(ports->Send("CAlgoControlBayerProc", "DefectivePixelTableConfig", {c, 0, count}, list, count * 4));
}

int CDSControllerPluv::ChannelStart(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  // A channel whose capture has no sensor has nothing to stream: its
  // start fails before anything is powered or started.
  sCICHwInfo hw;
  if (CICBase::HwInfoGet(c, &hw, false) != 0 || !hw.sensorPresent) {
    PLUV_ERR("CH = %lu has no sensor, the start fails\n", c);
    return -1;
  }
  // A channel the host neither reset nor gave a configuration starts on
  // the default one, configuration 0 as at a reset without one: its raw
  // frame, its flow type and so its local raw buffers come from what the
  // capture describes for it (without it the frame is 0 x 0 and the
  // capture gets no raw buffers to stream into).
  if (r->selectedConfig == 0xFFFF && ChannelConfigSelect(c, 0, false, 0) != 0) {
    PLUV_ERR("CH = %lu has no configuration and its default cannot be selected, the start fails\n", c);
    return -1;
  }
  sDSCChannelInfoPluv& p = pluv[c];
  Trace(368);
  Trace(369);
  currentChannel = c;
  // The auxiliary scaler's pyramid, made for the largest frame the
  // board's sensors give.
  if (r->auxSclPyrConfig[0] && !(c == 3 && pair23)) {
    unsigned long w = 0, h = 0;
    PyramidFrameSizeGet(w, h);
    uint32_t format = 0;
    bool const anyScaler = p.outEnabled[0] || p.outEnabled[1];
    if ((r->previewStreamSel == 1 || r->previewStreamSel == 3) && anyScaler)
      format = r->outputConfig[1].format;
    else if (r->previewStreamSel != 3 && p.outEnabled[2])
      format = r->outputConfig[2].format;
    if (static_cast<int>(Port("CImageFlow", "RequestAuxsclPYRBuffers",
                              {c, w, h, r->auxSclPyrConfig[1], r->auxSclPyrConfig[2], format, 0})) != 0) {
      // Without its pyramid the channel's scaler outputs would be written
      // to no buffers: the start fails before anything is powered or
      // started, and the part of the pyramid that was had goes back
      // unless another started channel shares it.
      PLUV_ERR("CH = %lu the auxiliary scaler's pyramid buffers cannot be had, the start fails\n", c);
      PyramidRelease(c);
      return -1;
    }
    Port("CAlgoControl", "AuxSclPyrConfig", {c});
  }
  // The colour back end's tile buffers, for the largest frame the front
  // end takes, with the selected output's vertical margin in it; the flow
  // graph frees them when its last channel holding them stops.
  if (p.clrBeTile) {
    uint32_t const maxW = feWidthLimit, maxH = feHeightLimit;
    uint32_t const selected = r->previewScaler == 0   ? r->outputConfig[0].height
                              : r->previewScaler == 1 ? r->outputConfig[1].height
                                                      : maxH;
    uint32_t const margin = maxH > selected ? (maxH - selected) / 2 : 0;
    Port("CImageFlow", "RequestClrBeTileBuffers", {c, maxW, maxH, margin, r->outputConfig[2].format});
  }
  if (Has("CPowerSupply", c)) {
    Port("CPowerSupply", "TurnOnPower", {c, 5});
    Port("CPowerSupply", "WaitHWReady", {c});
    Port("CICBase", "PoweredSet", {c, 1});
  }
  if (activeChannelCount <= 1) {
    pair23 = false;
  } else if (pair23) {
    PLUV_WRN("activeChCnt %d activeChMask %x activeSyncGroupChMask %x\n", static_cast<int>(activeChannelCount),
             activeChannelMask, SyncChannelMask());
  }
  // The ISP's performance blocks: a front end runs its own path unless
  // its channel's flow is the DMA path. The host's and the forced type are
  // the starting channel's and hold for every member of a pairing; without
  // them each member's selected type decides.
  auto const typeOf = [&p](uint32_t selected) {
    return p.hostFlowType != 0xFFFFFFFFu     ? p.hostFlowType
           : p.forcedFlowType != 0xFFFFFFFFu ? p.forcedFlowType
                                             : selected;
  };
  bool fe0 = true, fe1 = true;
  if (!activeChannelMask) {
    (OnStream0(c) ? fe0 : fe1) = typeOf(p.selectedFlowType) != 3;
  } else {
    for (unsigned long m = 0; m < ChannelCount(); ++m)
      if ((activeChannelMask >> m) & 1u) (OnStream0(m) ? fe0 : fe1) = typeOf(pluv[m].selectedFlowType) != 3;
  }
  Port("CSystemConfigurator", "IspHPerfBlockInit", {c, fe0, fe1, r->dualFrontEnd || pair23});
  if (Has("CTunableManager", c)) Port("CTunableManager", "InitRTDmaConfig", {c, 0});
  // The lens controller's channel starts (its lens timer, the channel's
  // syncs and the frames' lens values).
  bool const lens = c < 4 && Has("CLensController", c);
  if (lens) Port("CLensController", "ChannelStart", {c});
  // The motion capture posts the hub's records to the channel's outputs
  // (the lens controller's among them) while the channel streams.
  if (!p.motionCaptureStarted && Has("CMotionCapture", c) && Port("CMotionCapture", "StartCapture", {c}) == 0)
    p.motionCaptureStarted = 1;
  // The lens controller processes the motion records for the channel's
  // position sensing.
  if (lens) Port("CLensController", "ApsMotionProcessStart", {c, 1});
  // The white balance learns the identities of the channel's set file.
  if (Has("CAWBVelmor", c)) {
    uint32_t const* ids = SetFileIds(c);
    Port("CAWBVelmor", "SetFileVersionUpdate", {c, ids ? ids[0] : 0u, ids ? ids[1] : 0u});
  }
  PreCameraStartConfig(r);
  SensorInterfacesConfig(r);
  r->channelStarted = 1;
  PipelineFrequencyRequest(r);
  UpdateSetFileParams(c);
  // The projector's calibrated pulse width (microseconds) goes to the
  // exposure filter's capture start: the infrared filter starts from half
  // of it when it has no exposure of its own yet.
  ProjectorSpec projector;
  if (ports->Receive("CICBase", "ProjectorSpecGet", {c}, &projector, sizeof projector) == 0)
    Port("CAEBase", "CaptureStartInit", {c, projector.calPulseWidth});
  CAEBase::PropertyWrite(c, 273, 0);
  // A slave of a streaming group master (the statistics master in that
  // mode) tells the master's exposure to resume with it, with the
  // master's decimation stage 5 running every frame while it is told.
  if (msSyncEnabled && c != 2 && c != 3) {
    unsigned long const master =
        Port("CSystemConfigurator", "StatsMasterModeGet", {}) != 0
            ? static_cast<unsigned long>(Port("CSystemConfigurator", "StatsMasterGet", {}))
            : static_cast<unsigned long>(Port("CSystemConfigurator", "MasterChannelGet", {c}));
    if (master != c && master < ChannelCount() && channels[master].channelStarted) {
      CPipelineDecimationService* d = CPipelineDecimationService::instance;
      int slot = -1, pipeline = -1;
      uint32_t pattern = 0, period = 0;
      bool const saved = d && d->GetConfigSetting(kMasterResumeStage, slot, pipeline, &pattern, &period) == 0;
      if (saved) d->AddOrModifyOneConfig(kMasterResumeStage, 0, 1, 1, slot, pipeline);
      Port("CAEBase", "UpdateSuspendAutoResume", {c, master, c, 1});
      if (saved) d->AddOrModifyOneConfig(kMasterResumeStage, 0, pattern, period, slot, pipeline);
    }
  }
  Port("CICBase", "CaptureStart", {c});
  // A stream that streams raw locally and gets no local raw buffer at all
  // from the memory has nowhere to write a frame: the start fails, the
  // stream is not started and what the start took goes back.
  if (ImageCaptureInit(r) != 0) {
    PLUV_ERR("CH = %lu the local raw buffers cannot be had, the start fails\n", c);
    StartUndo(r, lens);
    return -1;
  }
  int status;
  if (SingleStream()) {
    status = RunAction("Ch0StartEventDMA");
  } else {
    // The selected flow type picks the normal or the DMA start.
    bool const dma = p.selectedFlowType == 1 || p.selectedFlowType == 3;
    if (OnStream0(c)) {
      stream0Channel = c;
      status = Post(dma ? dsfsm::kS0DmaStart : dsfsm::kS0Start);
    } else {
      stream1Channel = c;
      status = Post(dma ? dsfsm::kS1DmaStart : dsfsm::kS1Start);
    }
  }
  // And for its stabilisation, once the stream is asked for.
  if (lens) Port("CLensController", "OisMotionProcessStart", {c, 1});
  return status;
}

void CDSControllerPluv::StartUndo(sDSCChannelInfo* r, bool lens) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  // The capture's stop, with the shortest time-out a stop takes.
  constexpr int kCaptureStopMs = 1500;
  CICBase::CaptureStop(c, kCaptureStopMs);
  Port("CImageFlow", "ImageCaptureLocalRawOutDisable", {c});
  if (lens) Port("CLensController", "ApsMotionProcessStart", {c, 0});
  if (p.motionCaptureStarted) {
    Port("CMotionCapture", "StopCapture", {c});
    p.motionCaptureStarted = 0;
  }
  if (lens) Port("CLensController", "ChannelStop", {c});
  r->channelStarted = 0;
  if (Has("CTunableManager", c)) Port("CTunableManager", "InitRTDmaConfig", {c, 1});
  if (Has("CPowerSupply", c)) {
    Port("CPowerSupply", "TurnOffPower", {c, 5});
    Port("CICBase", "PoweredSet", {c, 0});
  }
  if (r->auxSclPyrConfig[0] && !(c == 3 && pair23)) PyramidRelease(c);
}

void CDSControllerPluv::PyramidRelease(unsigned long c) {
  bool shared = false;
  for (unsigned long m = 0; m < ChannelCount(); ++m) shared |= m != c && channels[m].channelStarted;
  if (!shared) Port("CImageFlow", "ReleaseAuxsclPYRBuffers", {});
}

int CDSControllerPluv::ChannelStop(unsigned long c, bool standby) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  stoppingChannel = c;
  currentChannel = c;
  bool const lens = c < 4 && Has("CLensController", c);
  if (lens) Port("CLensController", "OisMotionProcessStart", {c, 0});
  // The motion capture this channel's start asked for, once.
  if (p.motionCaptureStarted) {
    Port("CMotionCapture", "StopCapture", {c});
    p.motionCaptureStarted = 0;
  }
  // The lens controller parks the channel's lens (one it has a driver for)
  // while the capture stops; its channel stop, last, waits for the park.
  // A channel it has no driver for stops at once.
  bool const lensDriver = lens && Port("CLensController", "Driver", {c}) != 0;
  if (lens) Port("CLensController", "ChannelPrepareToStop", {c});
  if (lens && !lensDriver) Port("CLensController", "ChannelStop", {c});
  r->previewScaler = 0;
  p.standbyRequest = standby;
  int status;
  if (SingleStream())
    status = RunAction("Ch0StopEvent");
  else if (OnStream0(c))
    status = Post(standby ? dsfsm::kS0StopStandby : dsfsm::kS0Stop);
  else
    status = Post(standby ? dsfsm::kS1StopStandby : dsfsm::kS1Stop);
  Port("CImageFlow", "RestoreDefautFlowConnection", {c, p.connectionType});
  r->channelStarted = 0;
  if (c == 3) pair23 = false;
  if (!sessionActive && activeChannelCount) {
    LegacyRemove(c);
    if (!activeChannelCount) {
      r->multiCamBit = 0;
      std::memset(sessionBytes, 0, sizeof sessionBytes);
      std::memset(sessionMembers, 0, sizeof sessionMembers);
    }
  }
  if (Has("CTunableManager", c)) Port("CTunableManager", "InitRTDmaConfig", {c, 1});
  PostCameraStopConfig(r);
  PropertyWrite(c, 0x6080, 0);
  if (lensDriver) Port("CLensController", "ChannelStop", {c});
  if (Has("CPowerSupply", c)) {
    Port("CPowerSupply", "TurnOffPower", {c, 5});
    Port("CICBase", "PoweredSet", {c, 0});
  }
  return status;
}

int CDSControllerPluv::ChannelConfigurationApply(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  if (p.cameraProcessingConfig == 2) {
    Port("CAlgoControl", "CameraProcessingConfig", {c, 2});
    return 0;
  }
  if (p.hasFEStat) Port("CFEStat", "ModeSet", {c, 2, 1});
  SecondaryStatPipeConfig(r);
  BaseConfigurationApply(r, false);
  bool const pending = p.pendingZoom || p.zoomFactor[0] != 1024 || p.zoomFactor[1] != 1024 || p.zoomFactor[2] != 1024;
  if (pending) {
    bool const small = p.forcedCrop ? true : p.cropRequest != 0;
    ApplyZoomFactor(c, p.zoomFactor, true, true, p.cropValues, small);
    p.zoomFactor[0] = p.zoomFactor[1] = p.zoomFactor[2] = 1024;
    p.pendingZoom = 0;
  }
  return FiltersApply(r);
}

int CDSControllerPluv::FiltersApply(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv const& p = pluv[c];
  FlowConfigurationApply(r);
  Trace(377);
  // The exposure and white-balance loops run once the host starts them
  // (AE_START, AWB_START): a configuration applied leaves them as they are.
  // With the focus statistics on both front ends, the other front end's
  // focus filter starts too.
  int status = static_cast<int>(Port("CAFBase", "Start", {c}));
  if (p.afStatConfig) status = static_cast<int>(Port("CAFBase", "Start", {c ? 0ul : 1ul}));
  return status;
}

int CDSControllerPluv::FlowConfigurationApply(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  CAEBase::PropertyWrite(c, 260, 0);
  Port("CAEBase", "ProcessFreqSet", {c, (r->sensorId == 356 && p.sensorConfig == 9) ? 4u : 1u, 1});
  // The channel's anti-flicker filter where the image has one (the flow
  // graph's flicker detection is the exposure filter's own).
  if (Has("CAntiFlicker", c)) Port("CAntiFlicker", "ProcessFreqSet", {c, (p.frameRate + 7680u) / 15360u});
  Port("CImageFlow", "MakeFlowConnection", {c, p.connectionType, p.selectedFlowType == 3, p.rawReprocessMode == 1});
  Port("CICBase", "StatsUseSlinForBLC", {c, 0});
  uint32_t const value = static_cast<uint32_t>(Port("CTuningParamService", "ConnectionValueGet", {c, p.connectionType}));
  bool secondaryDone = false;
  switch (p.connectionType) {
    case 0:
      Port("CFEStat", "ComponentEnable", {c, 12, 0, 1});
      Port("CFEStat", "ComponentEnable", {c, 1, 1, 1});
      break;
    case 1:
    case 3:
    case 4:
      Port("CFEStat", "ComponentEnable", {c, 12, 0, 1});
      Port("CFEStat", "ComponentEnable", {c, 1, 1, 1});
      CAEBase::PropertyWrite(c, 261, value);
      CAEBase::PropertyWrite(c, 260, 1);
      if (p.connectionType == 1) SecondaryStatPipeSetup(r);
      if (p.connectionType == 3 && p.afStatConfig) SecondaryStatPipeSetup(r);
      secondaryDone = p.connectionType == 3;
      break;
    default:
      break;
  }
  if (p.afStatConfig && !secondaryDone) SecondaryStatPipeSetup(r);
  return 0;
}

int CDSControllerPluv::SecondaryStatPipeSetup(sDSCChannelInfo* r) {
  unsigned long const o = Other(r->channel);
  sDSCChannelInfoPluv const& p = pluv[r->channel];
  if (p.connectionType == 1) {
    Port("CFEStat", "ComponentEnable", {o, 12, 0, 1});
    Port("CFEStat", "ComponentEnable", {o, 1, 1, 1});
  }
  if (p.afStatConfig) {
    Port("CFEStat", "ComponentEnable", {o, 12, 1, 1});
    Port("CFEStat", "ComponentEnable", {o, 1, 0, 1});
    Port("CFEStat", "ComponentEnable", {o, 0, 0, 1});
    Port("CFEStat", "ComponentEnable", {o, 8, 0, 1});
    Port("CFEStat", "ComponentEnable", {o, 2, 0, 1});
    Port("CFEStat", "DecimationClipPreserveSet", {o, 0});
    Port("CFEStat", "AFBayerYSumModeSet", {o, 65535, 0, 0});
    Port("CFEStat", "AFCountValidPixEnableSet", {o, 0});
    Port("CFEStat", "AFSumEnableSet", {o, 1});
    Port("CFEStat", "AFSum2EnableSet", {o, 1});
    Port("CFEStat", "AFCamYOutputFunctionSet", {o, 0, 0, 0, 0});
  }
  return 0;
}

int CDSControllerPluv::DefaultConfigurationSetup(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  p.statGrid[0] = p.statGrid[1] = 16;
  p.statGrid[2] = p.statGrid[3] = 50;
  p.statWindow[0] = p.statWindow[1] = 900;
  // The tile grid until the host sets one (VELMOR_CH_TILE_REGION_SET): the
  // default grid's 16 x 16 tiles over its window, 50 to 950 thousandths of
  // the reference crop each way.
  p.tileColumns = p.statGrid[0];
  p.tileRows = p.statGrid[1];
  p.tileRegion = dsgeo::sNormRect{p.statGrid[2], p.statGrid[3], p.statWindow[0], p.statWindow[1]};
  DefaultSetupAE(c);
  DefaultSetupAF(c);
  DefaultSetupAWB(c);
  DefaultSetupLSC(c);
  DefaultSetupToneCurve(c);
  Port("CAlgoControlBayerProc", "ALSCOperationModeSet", {c, 0});
  Port("CAlgoControlBayerProc", "ALSEnableSet", {c, 0, 2});
  // The defaults are the channel's own conversions and histogram until the
  // host sets others.
  static_assert(sizeof kFEStatCSCDefault <= sizeof p.csc && sizeof kDefaultCsc2 == sizeof p.csc2, "the records' sizes");
  std::memset(p.csc, 0, sizeof p.csc);
  std::memcpy(p.csc, &kFEStatCSCDefault, sizeof kFEStatCSCDefault);
  std::memcpy(p.csc2, kDefaultCsc2, sizeof p.csc2);
  std::memset(p.colorHist, 0, sizeof p.colorHist);
  FEStatColorHistRecordWrite(kFEStatColorHistDefault, p.colorHist);
  ports->Send("CFEStat", "CSCConfigSet", {c}, p.csc, sizeof p.csc);
  ports->Send("CAWBVelmor", "CSCConfigUpdate", {c}, p.csc, sizeof p.csc);
  ports->Send("CFEStat", "CSC2ConfigSet", {c}, p.csc2, sizeof p.csc2);
  ports->Send("CFEStat", "CSCGammaSet", {c, 257}, kDefaultGamma.table, sizeof kDefaultGamma.table);
  ports->Send("CFEStat", "ColorHistConfigSet", {c}, p.colorHist, sizeof p.colorHist);
  if (Has("CAWBVelmor", c)) ports->Send("CAWBVelmor", "ColorHistConfigUpdate", {c}, p.colorHist, sizeof p.colorHist);
  int const status = static_cast<int>(Port("CFEStat", "StatPixelOutputConfig", {c, 0, p.statPixelOutputSource}));
  if (c == 0)
    for (sDutyTable const& t : kDutyTables) {
      PipelineDutyCyclControlInit(0, t.entries, kDutyEntries, t.mode);
    }
  return status;
}

int CDSControllerPluv::UpdateSetFileParams(unsigned long c) {
  sDSCChannelInfoPluv const& p = pluv[c];
  // The host's conversion, histogram and gamma as the channel keeps them.
  if (p.pendingCsc) ports->Send("CFEStat", "CSCConfigSet", {c}, p.csc, sizeof p.csc);
  if (p.pendingColorHist) ports->Send("CFEStat", "ColorHistConfigSet", {c}, p.colorHist, sizeof p.colorHist);
  if (p.pendingGamma) ports->Send("CFEStat", "CSCGammaSet", {c, 257}, p.gamma, sizeof p.gamma);
  return 0;
}

void CDSControllerPluv::DetermineFlowType(sDSCChannelInfo* r) {
  sDSCChannelInfoPluv& p = pluv[r->channel];
  uint32_t const cfg = p.sensorConfig;
  if (Has("CTuningParamService", r->channel))
    p.afStatConfig = static_cast<uint8_t>(Port("CTuningParamService", "AFStatConfigGet", {r->channel, cfg}));
  uint32_t type;
  if (p.hostFlowType != 0xFFFFFFFFu) {
    type = p.hostFlowType;
  } else if (p.forcedRaw) {
    type = 3;
  } else {
    switch (r->sensorId) {
      case 0xBEEF: type = 3; break;
      case 583: type = (cfg == 0 || cfg == 4 || cfg == 5 || cfg == 9 || cfg == 11) ? 3 : 1; break;
      case 567:
        CICBase::PropertyWrite(r->channel, 0x530, (p.frameRate + 15360u) / 30720u);
        type = (cfg == 0 || cfg == 1 || cfg == 10) ? 1 : 3;
        break;
      case 400: type = ((cfg >= 1 && cfg <= 3) || p.rawOutput) ? 1 : 0; break;
      case 553: type = (cfg == 2 || p.rawOutput) ? 1 : 0; break;
      default: type = p.rawOutput ? 1 : 0; break;
    }
  }
  p.selectedFlowType = type;
  Port("CImageFlow", "StreamingModeSet", {r->channel, type, p.afStatConfig, 0});
  StreamFlagsSet(r, type);
  // The decimation level by the channel's own frame rate (8.8); the
  // service keeps none past its levels.
  uint32_t level = 0, rate = 30;
  if (p.frameRate > 30720) {
    level = 1;
    rate = 240;
  } else if (p.frameRate > 15360) {
    level = 3;
    rate = 120;
  } else if (p.frameRate > 7680) {
    level = 2;
    rate = 60;
  }
  Port("CPipelineDecimationService", "LevelSet", {level, rate});
}

void CDSControllerPluv::StreamFlagsSet(sDSCChannelInfo* r, uint32_t type) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  if (r->flowFlagsOverride != 0xFFFFFFFFu) {
    r->flowFlags[0] = r->flowFlagsOverride & 1u;
    r->flowFlags[1] = (r->flowFlagsOverride >> 1) & 1u;
  } else if (Has("CTuningParamService", c)) {
    uint64_t const flags = Port("CTuningParamService", "StreamFlagsGet", {c, p.sensorConfig, p.frameRate, type == 3});
    r->flowFlags[0] = flags & 1u;
    r->flowFlags[1] = (flags >> 1) & 1u;
  } else {
    r->flowFlags[0] = r->flowFlags[1] = 0;
  }
}

uint32_t CDSControllerPluv::GetCTFDataBitDepth(uint32_t pixelFormat) { return RawPixelCountGet(pixelFormat) + 2; }

int CDSControllerPluv::ContextSwitchNotificaitonProcess(unsigned long c, uint64_t) {
  return static_cast<int>(Port("CICBase", "ISPConfigured", {c, 1}));
}

int CDSControllerPluv::RawReprocessEnable(unsigned long c, bool enable) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  p.rawReprocessMode = enable;
  // The actions run on the current channel: it is the channel asked for,
  // not the one last started or stopped.
  currentChannel = c;
  int const status = Post(OnStream0(c) ? (enable ? dsfsm::kS0RawStart : dsfsm::kS0RawStop)
                                       : (enable ? dsfsm::kS1RawStart : dsfsm::kS1RawStop));
  if (enable) {
    Port("CICBase", "CaptureStart", {c});
    if (!p.standby) Port("CSystemConfigurator", "LoadRawReprocessingTunables", {c});
  } else {
    if (!p.standby) Port("CSystemConfigurator", "UnloadRawReprocessingTunables", {c});
    Port("CImageFlow", "RestoreDefautFlowConnection", {c, p.connectionType});
  }
  return status;
}

int CDSControllerPluv::RawReprocessConfigurationApply(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  p.selectedFlowType = 0;
  Port("CImageFlow", "StatAlgoControlEnable", {c, 1});
  Port("CImageFlow", "StreamingModeSet", {c, 0, p.afStatConfig, 1});
  UpdateSetFileParams(c);
  if (p.hasFEStat) Port("CFEStat", "ModeSet", {c, 2, 1});
  SecondaryStatPipeConfig(r);
  BaseConfigurationApply(r, true);
  return FiltersApply(r);
}

int CDSControllerPluv::BaseConfigurationApply(sDSCChannelInfo* r, bool raw) {
  Trace(429);
  OutputConfigSet(r);
  if (!raw) Trace(430);
  // The crops and, the first time (or for every raw reprocess), the
  // statistics windows with the tile grid.
  CropRegionSet(r);
  int status = StaticDPCSetup(r);
  // The phase-detection filter's channel, configured with the capture's
  // description of its sensor's configuration (nothing for a sensor
  // without phase-detect pixels); its refusal is the status.
  if (!raw && Has("CPDAF", r->channel)) {
    int const pdaf = static_cast<int>(Port("CPDAF", "SensorSetup", {r->channel}));
    if (pdaf != 0) status = pdaf;
  }
  if (!raw) {
    unsigned long const c = r->channel;
    // Video HDR takes the pyramid's video form (the flows here have no
    // raw quarter-size step to ask for as well).
    if (pluv[c].vhdr[0]) PropertyWrite(c, 0x1419, 1);
    // The channel leads its own statistics unless the wide camera leads
    // those of the synchronised pair.
    bool const wide = WideIsStats3AMaster(Port("CSystemConfigurator", "StatsMasterModeGet", {}),
                                          Port("CSystemConfigurator", "StatsMasterGet", {}));
    Port("CSystemConfigurator", "Master3AChannelSet", {c, wide ? 0 : c});
  }
  if (raw) Trace(377);
  Trace(431);
  return status;
}

void CDSControllerPluv::DMAInfo() {
  CLogger::Print("Sys DMA info:\n");
  CLogger::Print("- SIF & STAT\n");
  for (unsigned long c = 0; c < ChannelCount(); ++c) {
    CLogger::Print(" Ch: %zu\n", static_cast<size_t>(c));
    Port("CICBase", "DMAInfo", {c});
    if (pluv[c].hasFEStat) Port("CFEStat", "DMAInfo", {c});
    CLogger::Print("\n");
  }
  CLogger::Print("- RAW/RGB/YCC/BES\n");
  CLogger::Print("- FD\n");
  CLogger::Print("=============\n");
}

// Sessions.

namespace {
// The frame history's record of the sessions: the three member masks
// (u32), then the group bytes of channels 0-3 (255: none).
constexpr unsigned kSessionsRecord = 3 * sizeof(uint32_t) + 4;
void SessionsRecord(uint32_t const (&members)[3], uint8_t const* bytes, uint8_t (&record)[kSessionsRecord]) {
  std::memcpy(record, members, sizeof members);
  std::memcpy(record + sizeof members, bytes, 4);
}
}  // namespace

int CDSControllerPluv::MultiCamSessionCreate(uint8_t const* q, uint32_t length) {
  if (!q || length < 40) return -1;
  uint32_t const count = Rd16(q + 36);
  if (count > 3 || 40u + 8u * count > length) {
    PLUV_ERR("[%s] multi-camera session create: %u session(s) in %u bytes refused\n", Name(), count, length);
    return -1;
  }
  uint32_t const channelBits = (1u << ChannelCount()) - 1;
  for (uint32_t s = 0; s < count; ++s)
    if (Rd16(q + 40 + 8 * s + 2) & ~channelBits) {
      PLUV_ERR("[%s] multi-camera session %u names a channel past the last\n", Name(), s);
      return -1;
    }
  sessionActive = true;
  for (int c = 0; c < 4; ++c) sessionBytes[c] = 255;
  sessionCount = count;
  int status = 0;
  for (uint32_t s = 0; s < count; ++s) {
    uint8_t const* e = q + 40 + 8 * s;
    uint32_t const mask = Rd16(e + 2), type = Rd32(e + 4);
    sessionMembers[s] = 0;
    if (type != 1) {
      if (count == 1 && mask == 0x0C) pair23 = true;
      continue;
    }
    for (unsigned long c = 0; c < ChannelCount(); ++c) {
      if (!((mask >> c) & 1u)) continue;
      bool const first = sessionMembers[s] == 0;
      sessionBytes[c] = static_cast<uint8_t>(s);
      sessionMembers[s] |= 1u << c;
      if (first) status = CICBase::PropertyWrite(c, 0x535, static_cast<uint32_t>(c));
      if (Has("CAEBase", c)) status = static_cast<int>(ports->Send("CAEBase", "MultiCamSessionSet", {c, 4}, sessionBytes, 4));
      if (Has("CAWBBase", c)) status = static_cast<int>(ports->Send("CAWBBase", "MultiCamSessionSet", {c, 4}, sessionBytes, 4));
    }
  }
  if (BackEndReady()) SessionBackEndApply();
  return status;
}

void CDSControllerPluv::SessionBackEndApply() {
  int mainSession = -1, depthSession = -1;
  for (uint32_t s = 0; s < sessionCount && s < 3; ++s) {
    if (sessionMembers[s] & 0x13u) mainSession = static_cast<int>(s);
    else if (sessionMembers[s] & 0x0Cu) depthSession = static_cast<int>(s);
  }
  bool const any = mainSession >= 0 || depthSession >= 0;
  CTimeMachine::PropertyWrite(any, 0xD01, 1);
  uint8_t sessions[kSessionsRecord];
  SessionsRecord(sessionMembers, sessionBytes, sessions);
  ports->Send("CTimeMachine", "MultiCamSessionsCreate", {any, sessionCount}, sessions, sizeof sessions);
  CAlgoControl::MSControlEnable(mainSession >= 0 ? sessionMembers[mainSession] : 0);
  Port("CTimeMachine", "CurrTMSyncInfo", {});
}

void CDSControllerPluv::EnableMultiCamSession(bool on, uint8_t const* record) {
  if (on) {
    // The camera controller has checked the record's length against its
    // count; the count and masks are checked here, and a refused record
    // leaves no session.
    uint32_t const count = record ? Rd16(record + 36) : 0;
    if (MultiCamSessionCreate(record, 40 + 8 * (count > 3 ? 3 : count)) != -1)
      CDSController::EnableMultiCamSession(true, record);
    return;
  }
  CDSController::EnableMultiCamSession(false, record);
  sessionActive = false;
  static uint8_t const kNone[4] = {255, 255, 255, 255};
  for (unsigned long c = 0; c < ChannelCount(); ++c) {
    if (!((activeChannelMask >> c) & 1u)) continue;
    if (!IsChannelSensorPresent(c)) {
      PLUV_WRN("\x1b[31mFATAL: ch[%d] sensor not available\x1b[0m\n", static_cast<int>(c));
      continue;
    }
    if (Has("CAEBase", c)) ports->Send("CAEBase", "MultiCamSessionSet", {c, 4}, kNone, 4);
    if (Has("CAWBBase", c)) ports->Send("CAWBBase", "MultiCamSessionSet", {c, 4}, kNone, 4);
  }
  uint8_t sessions[kSessionsRecord];
  SessionsRecord(sessionMembers, sessionBytes, sessions);
  ports->Send("CTimeMachine", "MultiCamSessionsCreate", {0, 6}, sessions, sizeof sessions);
  activeChannelCount = activeChannelMask = 0;
  sessionCount = 0;
  std::memset(sessionBytes, 0, sizeof sessionBytes);
  std::memset(sessionMembers, 0, sizeof sessionMembers);
  pair23 = false;
  Port("CTimeMachine", "CurrTMSyncInfo", {});
}

// Properties of this generation.

namespace {
// The properties the lens controller takes, for a write or a read.
bool LensControllerProperty(uint32_t id, bool write) {
  struct sRange {
    uint32_t first, last;
  };
  static constexpr sRange kWrites[] = {{0x520, 0x520}, {0x524, 0x525}, {0x52A, 0x52B}, {0x550, 0x550},
                                       {0x554, 0x557}, {0x55A, 0x55C}, {0x55F, 0x562}, {0x565, 0x565},
                                       {0x56A, 0x56B}, {0x56D, 0x56F}, {0x5C1, 0x5C4}};
  static constexpr sRange kReads[] = {{0x524, 0x524}, {0x554, 0x555}, {0x55C, 0x55C}, {0x566, 0x569},
                                      {0x5C1, 0x5C2}, {0x5C4, 0x5C4}};
  if (write) {
    for (sRange const& r : kWrites)
      if (id >= r.first && id <= r.last) return true;
  } else {
    for (sRange const& r : kReads)
      if (id >= r.first && id <= r.last) return true;
  }
  return false;
}

// The channel's lens driver's own: the stabiliser's mode switch (0x522),
// its settle (0x523) and the focus test script (0x730).
bool LensDriverProperty(uint32_t id) { return id == 0x522 || id == 0x523 || id == 0x730; }
}  // namespace

// A lens controller's property on a channel without one: nothing takes
// it (a read leaves the value as it was), which the host is told.
bool CDSControllerPluv::NoLensController(unsigned long c, uint32_t id) {
  if (Has("CLensController", c)) return false;
  PLUV_WRN("[%s] CH = 0x%lx property [0x%x]: no lens controller\n", name, c, id);
  return true;
}

// A property of the channel's lens driver: a write hands it the value (a
// refusal fails the write), a read the caller's value with the write flag
// clear, the driver's answer (the script's running flag for 0x730) being
// the value read. A channel without a driver takes neither.
int CDSControllerPluv::LensDriverAccess(unsigned long c, uint32_t id, uint32_t* value, bool write) {
  if (!Has("CLensCtrlDrv", c)) {
    PLUV_WRN("[%s] CH = 0x%lx property [0x%x]: no lens driver\n", name, c, id);
    return -1;
  }
  uint64_t const answer = Port("CLensCtrlDrv", "PropertyAccess", {c, id, *value, write});
  if (write) return answer == 0 ? 0 : -1;
  *value = static_cast<uint32_t>(answer);
  return 0;
}

int CDSControllerPluv::PropertyWrite(unsigned long c, uint32_t id, uint32_t value) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  if (id >= 0x0800 && id <= 0x08FF) {
    if (id == 0x0802) p.forcedRaw = value != 0;
    Port("CAlgoControlBESProc", "PropertyWrite", {c, id, value});
    return 0;
  }
  switch (id) {
    case 0x0480:
      return static_cast<int>(Port("CDPCVelmor", "PropertyWrite", {c, id, value}));
    case 0x070C: {
      uint32_t status = static_cast<uint32_t>(Port("CFEStat", "AFFloatingWindowSet", {c, value & 0xFFFF, 1}));
      if (p.afStatConfig) status |= static_cast<uint32_t>(Port("CFEStat", "AFFloatingWindowSet", {Other(c), value & 0xFFFF, 1}));
      return static_cast<int>(status);
    }
    case 0x072C:
      return static_cast<int>(Port("CFEStat", "AF4FDSourceSet", {c, value < 2, value, 1}));
    case 0x0C03: {
      uint32_t const v = value > 0xFFFF ? 0xFFFF : value;
      p.blackLevel = static_cast<uint16_t>(v);
      Port("CICBase", "SensorBlackLevelUpdate", {c, v});
      uint32_t const bits = RawPixelCountGet(r->rawFormat);
      for (uint64_t k = 0; k < 4; ++k) {
        Port("CAlgoControlBayerProc", "BLCConfig", {c, k, 0x1000, v, 0, 0x1FE00, r->rawFormat, bits});
        Port("CFEStat", "BLCConfig", {c, k, 0x1000, v, 0, 0x1FBEF, 0xFF7F, r->rawFormat, bits});
      }
      return 0;
    }
    case 0x0C04:
      p.sbsOverride = value != 0;
      SbsDerivedUpdate(c, p.sbsOverride);
      return 0;
    case 0x1100:
      // The flow choice's SBS: 0xFF leaves it to the sensor's tuning.
      p.sbsOverride = static_cast<uint8_t>(value);
      return 0;
    default:
      if (LensDriverProperty(id)) return LensDriverAccess(c, id, &value, true);
      if (LensControllerProperty(id, true)) {
        // The capture's part first for 0x5C1 and 0x5C2 (its answer is the
        // write's when the channel has no lens controller).
        bool const shared = id == 0x05C1 || id == 0x05C2;
        int const capture = shared ? CDSController::PropertyWrite(c, id, value) : -1;
        if (NoLensController(c, id)) return capture;
        return Port("CLensController", "PropertyWrite", {c, id, value}) == 0 ? 0 : -1;
      }
      return CDSController::PropertyWrite(c, id, value);
  }
}

void CDSControllerPluv::SbsDerivedUpdate(unsigned long c, bool raise) {
  sSbsDerived& d = pluv[c].sbsDerived;
  if (!Has("CTuningParamService", c)) {
    d = sSbsDerived{};
    return;
  }
  ports->Receive("CTuningParamService", "SbsDerivedGet", {c, pluv[c].sensorConfig}, &d, sizeof d);
  if (raise && (d.values[0] || d.values[1])) d.flag = 1;
}

int CDSControllerPluv::PropertyRead(unsigned long c, uint32_t id, uint32_t* value) {
  sDSCChannelInfo* r = Channel(c);
  if (!r || !value) return -1;
  sDSCChannelInfoPluv const& p = pluv[c];
  if (id >= 0x0800 && id <= 0x08FF) {
    *value = static_cast<uint32_t>(Port("CAlgoControlBESProc", "PropertyRead", {c, id}));
    return 0;
  }
  // A filter's value into `value` (left as it was on a failure) with the
  // filter's status.
  auto const filterRead = [&](char const* component, char const* operation, std::initializer_list<uint64_t> args) {
    uint32_t v = *value;
    int const status = static_cast<int>(ports->Receive(component, operation, args, &v, sizeof v));
    if (status == 0) *value = v;
    return status;
  };
  switch (id) {
    case 0x072C: return filterRead("CFEStat", "AF4FDSourceGet", {c});
    case 0x0C03: *value = p.blackLevel; return 0;
    case 0x0C04: *value = p.sbsOverride; return 0;
    case 0x0480: return filterRead("CDPCVelmor", "PropertyRead", {c, id});
    default:
      if (LensDriverProperty(id)) return LensDriverAccess(c, id, value, false);
      if (LensControllerProperty(id, false)) {
        bool const shared = id == 0x05C1 || id == 0x05C2;
        int const capture = shared ? CDSController::PropertyRead(c, id, value) : -1;
        if (NoLensController(c, id)) return capture;
        uint32_t v = *value;
        if (ports->Receive("CLensController", "PropertyRead", {c, id, v}, &v, sizeof v) != 0) return -1;
        *value = v;
        return 0;
      }
      return CDSController::PropertyRead(c, id, value);
  }
}
