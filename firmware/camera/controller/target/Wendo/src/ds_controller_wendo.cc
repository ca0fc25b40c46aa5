#include "camera/ds_controller_wendo.h"

#include <cstdio>
#include <cstring>

#include "camera/channel_components.h"
#include "camera/ic_base.h"
#include "camera/system_configurator.h"
#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/buffer_pool_manager.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/environment.h"

#define WENDO_ERR(...) \
  do { if (debugLevel >= 10) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__); } while (0)
#define WENDO_WRN(...) \
  do { if (debugLevel >= 20) CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__); } while (0)

namespace {

uint32_t Rd32(uint8_t const* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
uint16_t Rd16(uint8_t const* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }

constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr uint32_t kClock0 = 300000000u, kClock1 = 427000000u, kClock2 = 533000000u;

// The channel pools this hardware adds: entry, name (the channel number
// follows it, except for the depth engine's shifts, which carry their
// entry number).
struct sWendoPool {
  unsigned long entry;
  char const* name;
  bool entryNumbered;
};
constexpr sWendoPool kWendoPools[] = {
    {12, "PDEShifts", true}, {13, "PDEShifts", true}, {14, "PDEShifts", true},     {15, "PDEShifts", true},
    {16, "PDEShifts", true}, {17, "PDEShifts", true}, {22, "CapturePDCRaw", false}, {23, "CaptureFPCData", false},
    {24, "VIORaw", false},   {25, "ZeRazSeg", false},
};

// The properties the phase-detection filter keeps (focus tracking, its
// 0x71E-0x721 and 0x725, and 1920 and 1922-1938).
bool PhaseDetectionProperty(uint32_t id) {
  return id == 0x717 || (id >= 0x71E && id <= 0x721) || id == 0x725 || id == 0x780 || (id >= 0x782 && id <= 0x792);
}

uint32_t Popcount(uint32_t v) {
  uint32_t n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

}  // namespace

CDSPorts* CDSControllerWendo::imagePorts = nullptr;
void (*CDSControllerWendo::kernelDelay)(uint32_t) = [](uint32_t ticks) { KS_delay(0, static_cast<TICKS>(ticks)); };
constexpr unsigned long CDSControllerWendo::kPdeShiftPools[6];

CDSControllerWendo::CDSControllerWendo(char const* name_, CObject* parent_, int priority_, bool sharedCached_,
                                       CBufferPoolDynamicManagerSynch* poolManager_, unsigned long channelCount_,
                                       bool printEnabled_, bool flagB_, uint32_t boardId_, CDSPorts* ports_)
    : CDSControllerPluv(name_, parent_, sharedCached_, poolManager_, channelCount_, printEnabled_, flagB_, boardId_,
                        ports_),
      priority(priority_) {
  backEnd = false;
  sessionActive = false;
  Port("CSystemConfiguratorWendo", "Create", {flagB});
  Trace(362);
  engineVariant = IspEngineVariant(boardId);
  Port("CSystemConfiguratorWendo", "CreateISPEngine", {engineVariant});
  MachineCreate();
  Trace(363);
  Port("CImageFlow", "Create", {static_cast<uint64_t>(priority), ChannelCount()});
  // The graph's lens controller serves the channels' lens commands (its
  // port's address; 0: none).
  void* lens = nullptr;
  if (ports->Receive("CLensController", "Port", {}, &lens, sizeof lens) == 0 && lens)
    lensController = static_cast<CLensControllerPort*>(lens);
  // The lens modules' rails: the board's power supply's (0: none).
  void* supply = nullptr;
  if (ports->Receive("CPowerSupply", "Port", {}, &supply, sizeof supply) == 0 && supply)
    rails = static_cast<CRailsPort*>(supply);
  // The graph's phase-detection filter serves the channels' focus commands
  // (its port's address; 0: none).
  void* pdaf = nullptr;
  if (ports->Receive("CPDAF", "Port", {}, &pdaf, sizeof pdaf) == 0 && pdaf)
    pdafFilter = flowPDAF = static_cast<CPDAFPort*>(pdaf);
  Port("CNuvoClient", "Create", {50});
  // The client, handed out to the host's global endpoint commands.
  void* nuvo = nullptr;
  if (ports->Receive("CNuvoClient", "Port", {}, &nuvo, sizeof nuvo) == 0 && nuvo)
    nuvoClient = static_cast<CNuvoClient*>(nuvo);
  Trace(364);
}

CDSControllerWendo::~CDSControllerWendo() {
  if (backEnd) ProcessBackEndDeInit();
  lensController = nullptr;
  pdafFilter = flowPDAF = nullptr;
  rails = nullptr;
  nuvoClient = nullptr;
  Port("CNuvoClient", "Delete", {});
  Port("CImageFlow", "Delete", {});
  // The engine goes after the graph, whose channels' engine clients are
  // connected to its server.
  Port("CSystemConfiguratorWendo", "DeleteISPEngine", {});
}

CDSControllerBase* CDSControllerWendo::ControllerCreate(char const* name, int priority,
                                                         CBufferPoolDynamicManagerSynch* pools, bool sharedCached,
                                                         unsigned long channels, bool printEnabled, bool flagB) {
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  return new CDSControllerWendo(name, nullptr, priority, sharedCached, pools, channels, printEnabled, flagB, board,
                                imagePorts);
}

void CDSControllerWendo::ControllerDelete(CDSControllerBase* controller) { delete controller; }

uint32_t CDSControllerWendo::IspEngineVariant(uint32_t board) { return CSystemConfigurator::IspEngineDepth(board); }

sPipelineClock CDSControllerWendo::ClockChoice(uint64_t required, uint32_t fps, uint32_t board) {
  sPipelineClock k;
  if (required <= kClock0) {
    k = {0, kClock0, 0};
  } else {
    // Worked in 64 bits: a large requirement does not wrap below a limit.
    uint64_t const f = static_cast<uint64_t>(static_cast<double>(required) * 1.2);
    if (f <= kClock1)
      k = {1, static_cast<uint32_t>(f), 8000};
    else if (required <= kClock1)
      k = {1, static_cast<uint32_t>(required), 8000};
    else if (f <= kClock2)
      k = {2, static_cast<uint32_t>(f), 8000};
    else if (required <= kClock2)
      k = {2, static_cast<uint32_t>(required), 8000};
    else
      k = {2, kClock2, 0};
  }
  if (!(fps <= 60 && board >= 194 && board <= 196)) k.dither = 0;
  return k;
}

uint64_t CDSControllerWendo::PixelRate(uint32_t fps, uint32_t cw, uint32_t ch, uint32_t fw, uint32_t fh,
                                       uint32_t divisor, uint8_t dualRescale, uint8_t sbs) {
  if (!divisor) divisor = 1;
  uint64_t const capture = ((static_cast<uint64_t>(fps) * cw * ch / divisor) >> dualRescale) >> 1;
  uint64_t const fes = (static_cast<uint64_t>(fps) * fw * fh / divisor) >> sbs;
  return capture > fes ? capture : fes;
}

sQueueDescriptor CDSControllerWendo::QueueDescriptor(sQueueConnectivity const& c) {
  if (c.queueList < 0) return {0x3, 2, true};
  unsigned used = 0;
  for (int32_t q : c.queues) used += q >= 0;
  switch (used) {
    case 1: return {0xF, 4, true};
    case 2: return {0xFF, 8, true};
    case 3: return {0x3FF, 11, true};
    case 4: return {0x3FFF, 15, true};
    default: return {0, 0, false};
  }
}

void CDSControllerWendo::QueueChainMasks(sQueueConnectivity const* conn, unsigned long count, uint32_t participants,
                                         unsigned long requesting, uint32_t masks[4], bool* invalid) {
  for (int i = 0; i < 4; ++i) masks[i] = 0;
  if (invalid) *invalid = false;
  auto const place = [&](sQueueConnectivity const& c, uint32_t mask) {
    if (c.sensorInterface >= 0 && c.sensorInterface < 4) masks[c.sensorInterface] = mask;
  };
  auto const desc = [&](sQueueConnectivity const& c) {
    sQueueDescriptor const d = QueueDescriptor(c);
    if (!d.valid && invalid) *invalid = true;
    return d;
  };
  uint32_t const n = Popcount(participants);
  if (n >= 2 && n <= 4) {
    uint32_t shift = 0;
    for (unsigned long c = 0; c < count; ++c) {
      if (!((participants >> c) & 1u) || conn[c].sensorInterface < 0) continue;
      sQueueDescriptor const d = desc(conn[c]);
      place(conn[c], shift < 32 ? d.mask << shift : 0);
      shift += d.width;
    }
    return;
  }
  if (n >= 5 || requesting >= count) return;
  sQueueConnectivity const& req = conn[requesting];
  sQueueDescriptor const d = desc(req);
  place(req, d.mask);
  static constexpr unsigned long kPeer[6] = {1, 0, 3, 2, 0, 2};
  unsigned long const peer = requesting < 6 ? kPeer[requesting] : 0;
  if (peer >= count || conn[peer].sensorInterface < 0) return;
  sQueueDescriptor const p = desc(conn[peer]);
  place(conn[peer], p.mask << (req.sensorInterface >= 0 ? d.width : 0));
}

// The back end.

int CDSControllerWendo::Setup(uint32_t) {
  ProcessBackEndInit();
  int status = static_cast<int>(Port("CImageFlow", "Setup", {}));
  status |= static_cast<int>(Port("CImageFlow", "SetupAE", {}));
  status |= static_cast<int>(Port("CImageFlow", "SetupAWB", {}));
  // A multi-camera session the host made before the back end existed.
  if (sessionActive) SessionBackEndApply();
  Trace(425);
  return status;
}

int CDSControllerWendo::TearDown(uint32_t) {
  // The flow graph goes down before the back end it runs on.
  Port("CImageFlow", "TearDown", {});
  ProcessBackEndDeInit();
  return 0;
}

void CDSControllerWendo::ProcessBackEndInit() {
  if (backEnd) return;
  Port("CImageFlow", "CreateProcessBackEnd", {});
  uint32_t const descrSize = 256, infoSize = 176, alignment = 64, stride = 0;
  genProIODescr = new CBufferPoolStatic("ControllerGenProIODescrBP", nullptr, 8, 1, &descrSize, &alignment, &stride);
  Port("CImageFlow", "BackEndFiltersGet", {});
  dataFileDeferral = 0;
  Trace(365);
  videoDummy = new CBufferPoolDynamicDummy("BPVideoDummy", nullptr, poolManager, sharedCached, 30, 128, false);
  genProcInfo = new CBufferPoolStatic("ControllerGenProcInfo", nullptr, 8, 1, &infoSize, &alignment, &stride);
  backEnd = true;
}

void CDSControllerWendo::ProcessBackEndDeInit() {
  if (!backEnd) return;
  delete genProIODescr;
  delete videoDummy;
  delete genProcInfo;
  genProIODescr = genProcInfo = nullptr;
  videoDummy = nullptr;
  Port("CImageFlow", "DeleteProcessBackEnd", {});
  backEnd = false;
}

// Channels.

void CDSControllerWendo::ChannelSensorInfoGet(unsigned long c) {
  if (c < ChannelCount()) Port("CImageFlow", "GetSensorInfo", {c});
}

int CDSControllerWendo::ChannelHardwareSetup(unsigned long c) {
  if (c >= ChannelCount()) return -1;
  return static_cast<int>(Port("CImageFlow", "SetupHardware", {c}));
}

int CDSControllerWendo::ChannelSetup(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  if (r->setUp) return 0;
  for (sWendoPool const& p : kWendoPools) {
    char poolName[32];
    std::snprintf(poolName, sizeof poolName, "%s%lu", p.name, p.entryNumbered ? p.entry : c);
    long const id = static_cast<long>(c * kPoolsPerChannel + p.entry);
    r->outputPools[p.entry] = new CBufferPoolDynamic(poolName, nullptr, poolManager, sharedCached, id, maxBufferCount,
                                                     false, false, false, false);
  }
  Port("CImageFlow", "Init", {c});
  Port("CImageFlow", "WaitHardware", {c});
  Trace(366);
  Port("CImageFlow", "BindICMotionCapture", {c});
  pluv[c].hasVisionResize = Has("CVisionResize", c);
  return ChannelSetupPluv(r);
}

int CDSControllerWendo::ChannelTearDown(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  CDSControllerPluv::ChannelTearDown(c);
  Port("CImageFlow", "TeardownHardware", {c});
  Port("CImageFlow", "DeInit", {c});
  for (unsigned long e : kPdeShiftPools) {
    delete r->outputPools[e];
    r->outputPools[e] = nullptr;
  }
  r->setUp = false;
  return 0;
}

uint32_t CDSControllerWendo::ChannelConfigSelect(unsigned long c, int config, bool contextSwitch, int switchConfig) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return kFailed;
  sCICConfigurationGet cfg;
  CICBase::ConfigurationGet(c, config, &cfg, -1);
  // The raw planes: two bytes a pixel, the stride a multiple of 64; the
  // focus-pixel data as one plane of its size.
  uint32_t const stride = dsgeo::UpTo(static_cast<uint32_t>(cfg.rawSize[0]) * 2u, 64);
  uint64_t const rawSize = static_cast<uint64_t>(stride) * cfg.rawSize[1];
  if (rawSize && rawSize <= kMaxPlaneSize) {
    uint32_t const size = static_cast<uint32_t>(rawSize), alignment = rawAlignment;
    for (unsigned long e : {20ul, 22ul})
      if (r->outputPools[e]) r->outputPools[e]->Configure(1, &size, &alignment, &stride);
  }
  if (cfg.fpcBufferSize && cfg.fpcBufferSize <= kMaxPlaneSize && r->outputPools[23]) {
    uint32_t const size = cfg.fpcBufferSize, alignment = 64;
    r->outputPools[23]->Configure(1, &size, &alignment, &size);
  }
  pluv[c].sensorConfig = static_cast<uint32_t>(config);
  uint32_t const selected = CDSController::ChannelConfigSelect(c, config, contextSwitch, switchConfig);
  // The statistics block measures the configuration's raw frame; until
  // the host sizes the FES it outputs the size the configuration gives it.
  pluv[c].statInputWidth = r->sensorFrameRect.width;
  pluv[c].statInputHeight = r->sensorFrameRect.height;
  if (!pluv[c].fesSizeSet) {
    pluv[c].fesOutWidth = r->fesOutputSize[0];
    pluv[c].fesOutHeight = r->fesOutputSize[1];
  }
  return selected;
}

void CDSControllerWendo::DetermineFlowType(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  bool const tuning = Has("CTuningParamService", c);
  if (tuning) {
    p.afStatConfig = static_cast<uint8_t>(Port("CTuningParamService", "AFStatConfigGet", {c, p.sensorConfig}));
    p.sbs = p.sbsOverride != 255 ? p.sbsOverride != 0
                                 : Port("CTuningParamService", "SBSGet", {c, p.sensorConfig}) != 0;
  }
  Port("CICBase", "AFStatConfig", {c, p.afStatConfig});
  Port("CICBase", "SBSEnable", {c, p.sbs});
  p.dualRescale = p.dualRescaleRequest;
  Port("CAlgoControl", "DualRsclEnable", {c, p.dualRescale, p.dualRescale});
  // The side-by-side values, the flag raised by the service's block.
  uint8_t block = 0;
  if (tuning) ports->Receive("CTuningParamService", "SbsBlockGet", {c, p.sensorConfig}, &block, sizeof block);
  SbsDerivedUpdate(c, block != 0);
  uint32_t type;
  if (p.hostFlowType != 0xFFFFFFFFu)
    type = p.hostFlowType & 0xF;
  else if (p.forcedFlowType != 0xFFFFFFFFu)
    type = p.forcedFlowType & 0xF;
  else if (r->sensorId == 0xBEEF)
    type = 3;
  else if (tuning)
    type = static_cast<uint32_t>(Port("CTuningParamService", "FlowTypeGet", {c, p.sensorConfig}));
  else
    type = 3;
  // The selected type is one of 0-3: a host nibble above 3 is refused and
  // the automatic choice taken.
  if (type > 3) {
    WENDO_ERR("[%s] CH = 0x%lx flow type %u refused\n", Name(), c, type);
    type = 3;
  }
  p.selectedFlowType = type;
  r->localRawMode = type;
  Port("CImageFlow", "StreamingModeSet", {c, type, p.afStatConfig, 0});
  StreamFlagsSet(r, type);
  // The decimation level by the lowest rate of this and the streaming channels.
  uint32_t lowest = p.frameRate >> 8;
  for (unsigned long k = 0; k < ChannelCount(); ++k)
    if (channels[k].channelStarted && (pluv[k].frameRate >> 8) < lowest) lowest = pluv[k].frameRate >> 8;
  uint32_t level = 0, rate = 30;
  if (lowest > 120) {
    level = 1;
    rate = 240;
  } else if (lowest > 60) {
    level = 3;
    rate = 120;
  } else if (lowest > 30) {
    level = 2;
    rate = 60;
  }
  Port("CPipelineDecimationService", "LevelSet", {level, rate});
  // Above 30 frames a second the preview stage keeps to the preview rate:
  // it runs one frame in the level's rate over the preview's (once a
  // frame when the channels run no faster than the preview). A preview
  // rate below one frame a second sets none.
  uint32_t const preview = PreviewFrameRate();
  if (level == 0 || preview == previewRateUnset || (preview >> 8) == 0) return;
  uint32_t const previewFps = preview >> 8;
  Port("CPipelineDecimationService", "AddOrModifyOneConfig", {17, 0, 1, lowest > previewFps ? rate / previewFps : 1});
}

void CDSControllerWendo::PipelineFrequencyRequest(sDSCChannelInfo* r) {
  if (Port("CEnvironment", "BootArgGet", {5}) || flagB || !Has("CRPCClient", r->channel)) return;
  uint64_t sum = 0, largestLine = 0;
  for (unsigned long c = 0; c < ChannelCount(); ++c) {
    sDSCChannelInfo const& k = channels[c];
    if (!k.channelStarted) continue;
    sDSCChannelInfoPluv const& p = pluv[c];
    uint32_t const fps = (p.frameRate + 255u) / 256u;
    uint32_t divisor = 1;
    if (Port("CSystemConfigurator", "MasterChannelGet", {c}) != c) {
      uint32_t d = 1;
      CICBase::PropertyRead(c, 0x509, &d);
      divisor = d ? d : 1;
    }
    sum += PixelRate(fps, k.captureSize[0], k.captureSize[1], p.fesOutWidth, p.fesOutHeight, divisor, p.dualRescale,
                     p.sbs);
    if (p.selectedFlowType != 3) {
      // A line time of 0 gives no line rate.
      uint64_t const lines = Port("CICBase", "LineCountGet", {c});
      uint64_t const lineTime = Port("CICBase", "SensorLineTimeGet", {c});
      uint64_t rate = lineTime ? static_cast<uint64_t>(static_cast<double>(lines) * 1e6 / lineTime / divisor) : 0;
      uint64_t const shifts = Port("CTuningParamService", "BinningShiftsGet", {c, p.sensorConfig});
      if (shifts & 0xFF) rate >>= 1;
      if ((shifts >> 8) & 0xFF) rate >>= 1;
      rate >>= 1;
      if (rate > largestLine) largestLine = rate;
    }
  }
  uint64_t const required = sum > largestLine ? sum : largestLine;
  if (!required) return;
  if (required > kClock2)
    WENDO_WRN("Required freq = %d is more than ISP_PIPELINE_CLOCK = %d\n",
              static_cast<int>(required > 0x7FFFFFFF ? 0x7FFFFFFF : required), static_cast<int>(kClock2));
  sPipelineClock const k = ClockChoice(required, pluv[r->channel].frameRate >> 8, boardId);
  Port("CSystemConfigurator", "FreqDitherModeSet", {k.dither});
  Port("CSystemConfigurator", "DefaultISPClkControlSet", {k.level, k.dither ? k.frequency / 1000000u : 0u});
}

void CDSControllerWendo::SensorInterfacesConfig(sDSCChannelInfo* r) {
  unsigned long const requesting = r->channel;
  sQueueConnectivity conn[kMaxChannels];
  unsigned long const count = ChannelCount();
  // A channel the board has no record of has no sensor interface.
  for (unsigned long c = 0; c < count; ++c)
    if (ports->Receive("CSystemConfigurator", "QueueConnectivityGet", {c}, &conn[c], sizeof conn[c]) != 0)
      conn[c] = sQueueConnectivity{};
  if (conn[requesting].sensorInterface >= 0)
    Port("CConfigDrvWendo", "SIFLatencyToleranceFactorSet",
         {static_cast<uint64_t>(conn[requesting].sensorInterface),
          Port("CSystemConfigurator", "LatencyToleranceFactorGet", {requesting})});
  for (unsigned long c = 0; c < count; ++c)
    if (channels[c].channelStarted) return;
  uint32_t participants = 1u << requesting;
  for (unsigned long c = 0; c < count; ++c)
    if (channels[c].multiCamBit) participants |= 1u << c;
  auto const set = [this](int32_t sif, uint32_t mask) {
    Port("CConfigDrvWendo", "SensorInterfaceQChainSet", {static_cast<uint64_t>(sif), mask});
  };
  bool invalid = false;
  if (sessionActive) {
    // The session's channels, by the mask the data-rate query kept, within
    // the channels there are.
    uint32_t shift = 0;
    for (unsigned long c = 0; c < count; ++c) {
      if (!((activeChannelMask >> c) & 1u) || conn[c].sensorInterface < 0) continue;
      sQueueDescriptor const d = QueueDescriptor(conn[c]);
      invalid |= !d.valid;
      set(conn[c].sensorInterface, shift < 32 ? d.mask << shift : 0);
      shift += d.width;
    }
  } else {
    for (int32_t sif = 0; sif < 4; ++sif) set(sif, 0);
    uint32_t masks[4];
    QueueChainMasks(conn, count, participants, requesting, masks, &invalid);
    for (int32_t sif = 0; sif < 4; ++sif)
      if (masks[sif]) set(sif, masks[sif]);
  }
  if (invalid) {
    for (unsigned long c = 0; c < count; ++c) {
      sQueueDescriptor const d = QueueDescriptor(conn[c]);
      if (!d.valid) {
        unsigned used = 0;
        for (int32_t q : conn[c].queues) used += q >= 0;
        CLogger::Print("Not valid config, num of queues size %d\n", static_cast<int>(used));
        break;
      }
    }
  }
}

int CDSControllerWendo::PerformDiagnosis(sDSCChannelInfo* r, uint32_t mode, uint32_t) {
  if (mode != 2) return static_cast<int>(kFailed);
  if (Has("CFDDcnProc", r->channel)) Port("CFDDcnProc", "Info", {});
  Port("CAEBase", "Info", {r->channel});
  return 0;
}

void CDSControllerWendo::SetMultiCamBit(unsigned long c, uint32_t bits, bool enable) {
  sDSCChannelInfo const* r = Channel(c);
  bool const was = r && r->multiCamBit;
  CDSController::SetMultiCamBit(c, bits, enable);
  if (c >= ChannelCount()) return;
  // The channel's camera is told when it joins or leaves the host's
  // session: a synchronised pair's cameras carry the pair's sync word only
  // in one.
  if (was != enable && Has("CICBase", c)) Port("CICBase", "MultiCamSessionSet", {c, enable ? 1u : 0u});
  if (!enable) pluv[c].forcedFlowType = 0xFFFFFFFFu;
  if ((bits & 0x13u) && (bits & 0x0Cu)) pluv[c].forcedFlowType = 3;
}

int CDSControllerWendo::ProcWindowRegionSet(unsigned long c, uint32_t) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  uint32_t const sw = r->sensorFrameRect.width, sh = r->sensorFrameRect.height;
  for (uint64_t w : {0u, 6u, 5u, 3u, 4u}) Port("CAlgoControlBayerProc", "ComponentRegionSet", {c, w, 0, 0, sw, sh});
  Port("CAlgoControlBayerProc", "RNFOptCenterSet", {c, sw / 2, sh / 2});
  if (p.sbs)
    Port("CAlgoControlNoiClrProc", "ComponentRegionSet", {c, 18, 0, 0, p.fesOutWidth, p.fesOutHeight});
  else
    Port("CAlgoControlNoiClrProc", "ComponentRegionSet", {c, 18, 0, 0, sw, sh});
  uint32_t const lw = p.sbs ? p.fesOutWidth / 2u : p.fesOutWidth, lh = p.sbs ? p.fesOutHeight / 2u : p.fesOutHeight;
  UpdateLTMParam(c, {0, 0, lw, lh});
  int status = 0;
  for (uint64_t w : {4u, 8u, 12u}) status = static_cast<int>(Port("CAlgoControlNoiClrProc", "ComponentRegionSet", {c, w, 0, 0, lw, lh}));
  if (p.selectedFlowType == 1 && p.hasVisionResize) {
    if (!p.visionOutWidth || !p.visionOutHeight) {
      p.visionOutWidth = 216;
      p.visionOutHeight = 256;
    }
    if (!p.visionInputCrop.width || !p.visionInputCrop.height) {
      float const sx = static_cast<float>(sw) / p.visionOutWidth, sy = static_cast<float>(sh) / p.visionOutHeight;
      float const scale = sx < sy ? sx : sy;
      sBTRect& crop = p.visionInputCrop;
      crop.width = static_cast<uint32_t>(scale * p.visionOutWidth) & ~1u;
      crop.height = static_cast<uint32_t>(scale * p.visionOutHeight) & ~1u;
      crop.x = ((sw - crop.width) / 2) & ~1u;
      crop.y = ((sh - crop.height) / 2) & ~1u;
      ports->Send("CVisionResize", "InputCropSet", {c}, &crop, sizeof crop);
    }
  }
  return status;
}

int CDSControllerWendo::FEStatPipeInit(unsigned long c, uint32_t configuration, unsigned long s) {
  CDSControllerPluv::FEStatPipeInit(c, configuration, s);
  int const status = static_cast<int>(Port("CFEStat", "PDPInfoSet", {s, c}));
  sDSCChannelInfo* r = Channel(c);
  if (r && Has("CTuningParamService", c) && pluv[c].selectedFlowType != 3) {
    uint64_t const shifts = Port("CTuningParamService", "BinningShiftsGet", {c, pluv[c].sensorConfig});
    uint32_t const hs = shifts & 0x1F, vs = (shifts >> 8) & 0x1F;
    Port("CFEStat", "PreScaleSet",
         {s, 0x10000u >> hs, 0x10000u >> vs, r->sensorFrameRect.width >> hs, r->sensorFrameRect.height >> vs});
  }
  return status;
}

// Properties.

int CDSControllerWendo::PropertyWrite(unsigned long c, uint32_t id, uint32_t value) {
  if (c >= ChannelCount()) return -1;
  uint32_t const group = id & 0xFF00;
  // The phase-detection filter's own (its status is not the write's).
  if (PhaseDetectionProperty(id)) {
    if (Has("CPDAF", c)) Port("CPDAF", "PropertyWrite", {c, id, value});
    return 0;
  }
  auto const forward = [&](char const* component) {
    if (Has(component, c)) Port(component, "PropertyWrite", {c, id, value});
    return 0;
  };
  switch (id) {
    case 0x1280: case 0x1281: case 0x1283: case 0x1284: case 0x1285: case 0x1286: case 0x1289: case 0x1290:
      return 0;
    // The focus filter's multi-camera behaviour and busy report: the
    // channel's own focus filter, with its status.
    case 0x0732:
    case 0x0733:
      return FocusProperty(Channel(c), id, &value, true);
    // The auxiliary scaler's pyramid: the base controller's switch (0x1400
    // is otherwise the algorithm control's group).
    case 0x1419:
    case 0x1421:
      return CDSControllerPluv::PropertyWrite(c, id, value);
    case 0x1420: {
      int const status = CDSControllerPluv::PropertyWrite(c, 0x1419, value & 1u);
      Port("CImageFlow", "ConfigAnfd", {c, value & 1u});
      Port("CAICamProc", "PropertyWrite", {c, 0x1B08, value});
      return status;
    }
    default:
      break;
  }
  switch (group) {
    case 0x1300:
      if (id == 0x1301)
        Port("CROIService", "ConfigSet", {c, value & 0xFFFFF, ((value >> 24) & 0xF) != 0, (value >> 20) & 0xF, value >> 28});
      return 0;
    case 0x1400:
      // The algorithm control's, as its reads are.
      return CAlgoControl::PropertyWrite(c, id, value);
    case 0x1600:
      // The back channel's properties, set through its client. Without
      // the client nothing takes the write: it fails, as the read does; so
      // does a write the client refuses (a property it does not have, a
      // flush period past 29, a power control the host did not answer).
      if (!Has("CRPCClient", c)) return -1;
      return Port("CRPCClient", "PropertyWrite", {2, id, value}) == 0 ? 0 : -1;
    case 0x1700:
    case 0x5400:
      return 0;
    case 0x1800:
      forward("CFDDcnProc");
      if (id >= 0x18B0 && id <= 0x18BF) forward("CDcnProc");
      return 0;
    case 0x1900:
      forward("CDcnProc");
      if (id == 0x1913 && Has("CVisionResize", c)) Port("CVisionResize", "PDPathEnable", {c, value != 0});
      return 0;
    case 0x1A00: return forward("CVisionResize");
    case 0x1B00:
      forward("CAICamProc");
      return id == 0x1B02 ? FDPoolReconfigure(c) : 0;
    case 0x4000:
      // The depth filter's refusal (a register offset outside its window,
      // say) is the write's failure: the host is not told it was written.
      return Port("CPDEProc", "PropertyWrite", {c, id, value}) == 0 ? 0 : -1;
    case 0x5200: return forward("CIspEngineAgent");
    case 0x6200: return forward("CVioProc");
    case 0x6300: return forward("CNuvoClient");
    case 0x6400:
      // The controller's debug control; other values are dropped.
      if (value == 0) debugFlags = 0;
      if (value == 2 && kernelDelay) kernelDelay(10000);
      if (value == 3) debugFlags |= 1u;
      return 0;
    case 0x6700: return forward("CBlurM");
    default:
      return CDSControllerPluv::PropertyWrite(c, id, value);
  }
}

int CDSControllerWendo::FDPoolReconfigure(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  uint32_t const size = FlowPoolSize(c, 2);
  // The AI camera's result block: one plane of the graph's face-detection
  // output size. A channel without the pool, or a graph that gives no
  // size, cannot take it: the host is told.
  if (!r || !r->outputPools[2] || size == 0) {
    CLogger::Print("[%s] CH = 0x%lx: face-detection pool not reconfigured (size %u)\n", Name(), c, size);
    return -1;
  }
  uint32_t const alignment = fdDataAlignment, stride = size / fdDataStrideDivider;
  return r->outputPools[2]->Configure(1, &size, &alignment, &stride) == 0 ? 0 : -1;
}

int CDSControllerWendo::PropertyRead(unsigned long c, uint32_t id, uint32_t* value) {
  if (c >= ChannelCount() || !value) return -1;
  uint32_t const group = id & 0xFF00;
  // The phase-detection filter's stored value; -1 when it has none.
  if (PhaseDetectionProperty(id)) {
    if (!Has("CPDAF", c)) return -1;
    uint32_t v = 0;
    if (ports->Receive("CPDAF", "PropertyRead", {c, id}, &v, sizeof v) != 0) return -1;
    *value = v;
    return 0;
  }
  switch (id) {
    case 0x1280: case 0x1281: case 0x1283: case 0x1284: case 0x1285: case 0x1286: case 0x1289: case 0x1290:
      return 0;
    case 0x0732:
    case 0x0733:
      return FocusProperty(Channel(c), id, value, false);
    default:
      break;
  }
  switch (group) {
    case 0x1300: return 0;
    case 0x1400: *value = static_cast<uint32_t>(Port("CAlgoControl", "PropertyRead", {c, id})); return 0;
    case 0x1600: {
      // The client's value; a property it does not have is refused.
      uint32_t v = 0;
      if (!Has("CRPCClient", c) || ports->Receive("CRPCClient", "PropertyRead", {3, id}, &v, sizeof v) != 0) return -1;
      *value = v;
      return 0;
    }
    case 0x1700:
    case 0x5400:
      return 0;
    case 0x6300:
      if (Has("CNuvoClient", c)) *value = static_cast<uint32_t>(Port("CNuvoClient", "PropertyRead", {c, id}));
      return 0;
    case 0x6700:
      if (Has("CBlurM", c)) *value = static_cast<uint32_t>(Port("CBlurM", "PropertyRead", {c, id}));
      return 0;
    default:
      return CDSControllerPluv::PropertyRead(c, id, value);
  }
}

// Data files.

uint32_t CDSControllerWendo::ProcessDataFile(uint8_t const* q, uint32_t length) {
  // After the 8-byte header: channel, type, address, size.
  if (!q || length < 24) return kFailed;
  uint32_t const c = Rd32(q + 8), type = Rd32(q + 12), address = Rd32(q + 16), size = Rd32(q + 20);
  if (c >= ChannelCount()) return kFailed;
  if (printEnabled) CLogger::Print("[%s] CH = 0x%x  Data File Load [%d %d] %x\n", Name(), c, type, size, address);
  bool const ignored = (type >= 1 && type <= 4) || (type == 18 && dataFileDeferral);
  if (ignored) return 0;
  bool const known = (type >= 5 && type <= 7) || (type >= 16 && type <= 19) || type == 0xFF ||
                     (type >= 0x100 && type <= 0x220);
  if (!known) return kFailed;
  // Every other type hands over host memory: it must lie in the shared
  // window, and the types read here must hold what is read.
  uint32_t const least = type == 6 ? 20 : type == 7 ? 64 : type == 0xFF ? 32 : 1;
  if (!address || size < least || !IOProcessorRangeValid(address, size)) {
    WENDO_ERR("[%s] CH = 0x%x data file %u at 0x%x (%u bytes) refused\n", Name(), c, type, address, size);
    return kFailed;
  }
  auto const* data = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
  // The depth filter's files go with the host's load record, which it
  // reads itself.
  if (type >= 0x100 && type <= 0x1FF) return static_cast<uint32_t>(ports->Send("CPDEProc", "GlimraSetRef", {c, size, address}, q, length));
  if ((type >= 0x200 && type <= 0x220) || type == 16) {
    if (!Has("CLensCtrlDrv", c)) return 0;
    return static_cast<uint32_t>(Port("CLensCtrlDrv", "CmdAFTestScriptSet", {c, size, address, type != 16}));
  }
  switch (type) {
    case 5:
      return static_cast<uint32_t>(Port("CICBase", "SensorSecureBootSequenceSet", {c, size, address}));
    case 6: {
      yombleCacheInvalidate(data, size);
      // The serial number (18 bytes from the third byte), then the
      // calibrated current (the first u16) in a 20-byte record. Neither is
      // logged.
      int status = CICBase::ProjectorSerialNumSet(c, 0, data + 2, 18);
      if (printEnabled)
        CLogger::Print("[%s] CH = 0x%x DataFile Quenby SN %u %s\n", Name(), c, 18u, status ? "--- FAILED!!!" : "");
      if (status) return static_cast<uint32_t>(status);
      status = CICBase::ProjectorCalCurrentSet(c, Rd16(data));
      if (printEnabled)
        CLogger::Print("[%s] CH = 0x%x DataFile Calibrated Current[2] %u %s\n", Name(), c, 2u,
                       status ? "--- FAILED!!!" : "");
      return static_cast<uint32_t>(status);
    }
    case 7: {
      yombleCacheInvalidate(data, size);
      uint32_t const status = static_cast<uint32_t>(
          ports->Send("CICBase", "VantrelParamsSet", {c, Rd32(data + 60)}, data + 64, size - 64));
      if (printEnabled)
        CLogger::Print("[%s] CH = 0x%x DataFile Calibrated Params %s\n", Name(), c, status ? "--- FAILED!!!" : "");
      return status;
    }
    case 17:
      return static_cast<uint32_t>(Port("CICBase", "ProjectorScriptSet", {c, size, address}));
    case 18:
      pluv[c].dataFile18[0] = address;
      pluv[c].dataFile18[1] = size;
      return 0;
    case 19:
      return static_cast<uint32_t>(ports->Send("CPDEProc", "GlimraSetSpotDB", {c, size, address}, q, length));
    case 0xFF: {
      uint32_t const status = static_cast<uint32_t>(ports->Send("CPDEProc", "GlimraSetCalib", {c, size, address}, q, length));
      if (ChannelCount() > 2 && Has("CICBase", 2))
        ports->Send("CICBase", "CameraCalibrationDataSet", {2, 2}, data, 32);
      return status;
    }
    default:
      return kFailed;
  }
}

// Raw reprocessing.

uint32_t CDSControllerWendo::RawReprocessConfigurationUpdate(sDSCChannelInfo* r, uint8_t* meta, uint32_t size,
                                                             bool force) {
  if (!r || !meta || r->channel >= ChannelCount() || size < kMetaHeader) return kFailed;
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  // The directory words read here: the capture section, the scaler
  // output and the noise section. A present section lies behind the
  // header and holds the furthest byte read from it (the capture section
  // also what the dual-stream update reads), or nothing is set.
  constexpr uint32_t kCaptureWord = 20, kScalerOutputWord = 24, kNoiseWord = 56;
  uint32_t const version = Rd16(meta);
  bool malformed = false;
  auto const section = [&](uint32_t word, uint32_t need) -> uint8_t const* {
    uint32_t const at = Rd32(meta + word);
    if (at == 0) return nullptr;
    if (at < kMetaHeader || at > size || size - at < need) {
      malformed = true;
      return nullptr;
    }
    return meta + at;
  };
  uint8_t const* capture = section(kCaptureWord, Rd32(meta) >= 1852 ? 662 : 632);
  uint8_t const* scaler = section(kScalerOutputWord, 4189);
  uint8_t const* noise = section(kNoiseWord, version >= 1818 ? 292 : 67);
  if (malformed || !capture) {
    WENDO_ERR("[%s] CH = 0x%lx raw metadata: sections outside %u bytes refused\n", Name(), c, size);
    return kFailed;
  }
  // 1. The noise filter's use flag.
  uint32_t const useFlag = scaler ? scaler[4188] != 0 : 1u;
  // 2. The side-by-side enable the frame was taken with.
  if (p.sbs != capture[605]) {
    force = true;
    p.sbs = capture[605] != 0;
  }
  // 3. The multi-band noise filter's use cases {u32 mode, u8 enable, five
  // pairs}. Each use case's status is kept: a refused one is not hidden
  // by the next.
  uint32_t status = 0;
  if (noise && version >= 1818) {
    for (uint32_t u = 0; u < 3; ++u) {
      uint8_t const* e = noise + 244 + 16 * u;
      uint32_t const mode = Rd32(e);
      uint32_t one = 0;
      if (mode == 1) one = static_cast<uint32_t>(Port("CImageFlow", "RequestMBNRBuffers", {c, p.fesOutWidth, p.fesOutHeight}));
      if (one == 0) one = static_cast<uint32_t>(Port("CAlgoControl", "MBNREnable", {c, mode, e[4] != 0, u}));
      for (uint32_t k = 0; k < 5; ++k)
        one |= static_cast<uint32_t>(Port("CAlgoControl", "MBNRConfig", {c, e[5 + 2 * k], e[6 + 2 * k], k, u}));
      status |= one;
    }
  }
  // 4. The raw noise filter's strength, the side-by-side enables, the
  // first output, then the crops.
  if (noise) status |= static_cast<uint32_t>(Port("CAlgoControl", "RNFStrengthSet", {c, noise[66], useFlag}));
  status |= static_cast<uint32_t>(Port("CICBase", "SBSEnable", {c, p.sbs}));
  status |= static_cast<uint32_t>(Port("CAlgoControl", "SBSEnable", {c, p.sbs}));
  status |= static_cast<uint32_t>(Port("CAlgoControl", "OutputStreamEnable", {c, 0, 1, 0}));
  return status | CDSControllerPluv::RawReprocessConfigurationUpdate(r, meta, size, force);
}
