#include "camera/ds_controller.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "camera/bus_controllers.h"
#include "camera/camera_services.h"
#include "camera/channel_components.h"
#include "camera/cisp_command.h"
#include "camera/event_logger.h"
#include "camera/lens_service.h"
#include "camera/motion_capture_base.h"
#include "camera/motion_service.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "camera/strobe_driver.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "camera/trace_mark.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/buffer_pool_manager.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pipe.h"

#define MSC_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)
#define MSC_WRN(...) CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {


constexpr unsigned int kFailed = 0xFFFFFFFFu;

uint16_t Rd16(uint8_t const* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t Rd32(uint8_t const* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
void Wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

struct sPoolEntry {
  unsigned long index;
  char const* name;
  bool secondFlag;
  bool sized;
};
// Creation order of the channel's pools; every other index stays empty.
constexpr sPoolEntry kPools[CDSController::kCreatedPools] = {
    {0, "BPMeta", false, true},           {8, "FullResMeta", true, true},       {2, "BPFaceDet", false, true},
    {28, "DepthMeta", false, true},       {3, "SensorRaw", true, false},         {5, "RawProc", false, false},
    {18, "RawProc", false, false},         {1, "Preview", true, false},           {9, "PreviewScl1", true, false},
    {6, "YCCProcDMA", true, false},        {7, "CaptureOutput", true, false},     {19, "CaptureOutputYCC", true, false},
    {20, "RenderedRaw", false, false},     {21, "VisionResizeRaw", false, false}, {26, "splitPD", true, false},
};

// Property ids owned by the channel's capture, as inclusive ranges.
struct sIdRange {
  uint32_t first, last;
};
constexpr sIdRange kCaptureWrites[] = {
    {0x500, 0x504}, {0x507, 0x507}, {0x509, 0x50A}, {0x50C, 0x50E}, {0x510, 0x516}, {0x521, 0x521},
    {0x528, 0x528}, {0x530, 0x530}, {0x532, 0x544}, {0x551, 0x553}, {0x558, 0x559}, {0x570, 0x574},
    {0x580, 0x580}, {0x599, 0x599}, {0x5A0, 0x5A4}, {0x5B0, 0x5B0}, {0x5C0, 0x5C0}, {0x5D0, 0x5D8},
    {0x70F, 0x70F}, {0x71A, 0x71D}, {0x731, 0x731}, {0x735, 0x735}, {0xE00, 0xE00}, {0x3000, 0x3000},
    {0x3101, 0x3108}, {0x5C1, 0x5C2},
};
// The exposure filter's, the local tone mapping's and the time machine's
// own properties.
constexpr sIdRange kExposureWrites[] = {{0x100, 0x106}, {0x108, 0x108}, {0x10A, 0x10C}, {0x10E, 0x10E},
                                        {0x110, 0x110}, {0x112, 0x119}};
constexpr sIdRange kExposureReads[] = {{0x100, 0x106}, {0x108, 0x108}, {0x10D, 0x10E}};
constexpr sIdRange kToneMappingWrites[] = {{0x200, 0x206}, {0x208, 0x20D}};
constexpr sIdRange kToneMappingReads[] = {{0x200, 0x206}};
// The lens shading's, written and read alike.
constexpr sIdRange kLensShadingProperties[] = {{0x300, 0x305}};
// The white balance's, likewise.
constexpr sIdRange kWhiteBalanceProperties[] = {{0x401, 0x403}};
// The sensor tuning's black-level curve (its override, count and values).
constexpr sIdRange kSensorTuningProperties[] = {{0xC00, 0xC02}};
constexpr sIdRange kTimeMachineWrites[] = {{0xD00, 0xD05}};
constexpr sIdRange kTimeMachineReads[] = {{0xD00, 0xD00}, {0xD02, 0xD03}};
// The tone curve's own properties (its HDR ratio search's).
constexpr sIdRange kToneCurveWrites[] = {{0xA01, 0xA03}, {0xA06, 0xA06}, {0xA11, 0xA12}, {0xA21, 0xA22},
                                         {0xA41, 0xA42}, {0xA51, 0xA51}, {0xA60, 0xA60}};
constexpr sIdRange kToneCurveReads[] = {{0xA07, 0xA07}, {0xA52, 0xA52}};
// The channel's focus filter's own properties.
constexpr sIdRange kFocusWrites[] = {{0x6, 0x6},     {0xA, 0xA},     {0x701, 0x703}, {0x70D, 0x70E}, {0x711, 0x712},
                                     {0x714, 0x714}, {0x718, 0x719}, {0x729, 0x72B}, {0x734, 0x734}, {0x738, 0x739},
                                     {0x740, 0x74A}, {0x760, 0x760}};
constexpr sIdRange kFocusReads[] = {{0x701, 0x703}, {0x70D, 0x70E}, {0x711, 0x712}, {0x714, 0x714},
                                    {0x718, 0x719}, {0x729, 0x72B}, {0x734, 0x734}, {0x738, 0x739},
                                    {0x740, 0x742}, {0x748, 0x74A}, {0x760, 0x760}};
// Ids taken and left as they are.
constexpr sIdRange kAcceptedWrites[] = {{0x5, 0x5},     {0xB, 0xB},       {0xB00, 0xB01},
                                        {0x5001, 0x5001}, {0x6100, 0x6101}};
constexpr sIdRange kAcceptedReads[] = {{0x5, 0x6}, {0xA, 0xA}, {0xB00, 0xB01}};
constexpr sIdRange kCaptureReads[] = {
    {0x500, 0x500}, {0x502, 0x504}, {0x507, 0x509}, {0x50E, 0x50E}, {0x510, 0x516}, {0x521, 0x521},
    {0x530, 0x530}, {0x535, 0x537}, {0x539, 0x53D}, {0x540, 0x540}, {0x551, 0x552}, {0x570, 0x574},
    {0x599, 0x599}, {0x5A0, 0x5A4}, {0x5B0, 0x5B0}, {0x5C0, 0x5C2}, {0x5D0, 0x5D8}, {0x731, 0x731},
};
template <size_t N>
bool InRanges(uint32_t id, sIdRange const (&ranges)[N]) {
  for (sIdRange const& range : ranges)
    if (id >= range.first && id <= range.last) return true;
  return false;
}

constexpr uint16_t kGroupCommands[] = {
#include "group_commands.inc"
};

}  // namespace

unsigned long const CDSController::kPoolOrder[kCreatedPools] = {0, 8, 2, 28, 3, 5, 18, 1, 9, 6, 7, 19, 20, 21, 26};
uint32_t CDSController::sensorMask = 0xF;

CDSController::CDSController(char const* name_, CObject* parent_, bool sharedCached_,
                             CBufferPoolDynamicManagerSynch* poolManager_, unsigned long channelCount_,
                             bool printEnabled_, bool flagB_, uint32_t boardId_)
    : name(name_), parent(parent_), sharedCached(sharedCached_), flagB(flagB_), poolManager(poolManager_),
      channelCount(channelCount_ < kMaxChannels ? channelCount_ : kMaxChannels), boardId(boardId_) {
  printEnabled = printEnabled_;
  CommonInitialization();
}

CDSController::~CDSController() {
  for (unsigned long c = 0; c < channelCount; ++c)
    if (channels[c].setUp) ChannelTearDownBase(&channels[c]);
  delete[] channels;
  delete dummyPool;
}

CDSControllerBase* CDSController::Create(char const* name, int, CBufferPoolDynamicManagerSynch* pools,
                                         bool sharedCached, unsigned long count, bool printEnabled, bool flagB) {
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  return new CDSController(name, nullptr, sharedCached, pools, count, printEnabled, flagB, board);
}

void CDSController::Delete(CDSControllerBase* controller) { delete controller; }

void CDSController::CommonInitialization() {
  multiCamSessionEnabled = false;
  msSyncEnabled = false;
  // The controller's services are the image's (its flow graph's and board
  // configuration's): they are there once the controller is.
  TraceMark(424);  // KTRACE_EVENT_MSC_SERVICES_CREATED
  previewFrameRate = 0xFFFF;
  channels = new sDSCChannelInfo[channelCount];
  for (unsigned long c = 0; c < channelCount; ++c) {
    ChannelCommonInit(c);
    sDSCChannelInfo& r = channels[c];
    r.recycleModeLocal = 1;
    r.auxSclPyrConfig[0] = 1;
    r.auxSclPyrConfig[1] = 1;
    r.auxSclPyrConfig[2] = 4;
    r.boardFlag = (boardId >= 180 && boardId <= 183) || boardId == 44 || boardId == 45;
    // The front end's size limits until a configuration is selected.
    for (uint16_t* size : {r.feOutputSize, r.feScalerOutputSize, r.fesOutputSize}) {
      size[0] = kFrontEndWidth;
      size[1] = kFrontEndHeight;
    }
  }
  dummyPool = new CBufferPoolDynamicDummy("BPDummy", nullptr, poolManager, sharedCached,
                                          static_cast<long>(sDSCChannelInfo::kOutputPools), 64, false);
  std::memset(channelGroup, 0, sizeof channelGroup);
  std::memset(groupChannelMask, 0, sizeof groupChannelMask);
}

void CDSController::ChannelCommonInit(unsigned long c) {
  sDSCChannelInfo& r = channels[c];
  r.channel = c;
  r.selectedConfig = r.resetConfig = 0xFFFF;
  r.aeGainCap = r.aeGainCapAlt = 0x1000;
  r.fdMaxFaces = r.fdFaceCount = 10;
  r.flowPipeMode = 0xFF;
  r.fdState = 0;
  r.fdEnableMask = 1;
  r.ltmRunning = 1;
  r.rawFormat = 3;
  r.rawPackType = 1;
  r.previewStreamSel = 1;
  r.multiCamBit = 0;
  r.ltmRgbToneCurveEnabled = 0;
  // Until a selection chooses the preview scaler, the preview is the first
  // scaler's.
  r.previewCrop = &r.scalerCrop[0];
}

bool CDSController::IsChannelSensorPresent(unsigned long c) { return c < channelCount && ((sensorMask >> c) & 1); }

// The back end of the processing pipeline belongs to the derived
// controllers; the base only says so.
void CDSController::ProcessBackEndInit() { MSC_ERR("%s: %s not implemented!\n", name, "ProcessBackEndInit"); }
void CDSController::ProcessBackEndDeInit() { MSC_ERR("%s: %s not implemented!\n", name, "ProcessBackEndDeInit"); }

void CDSController::TraceMark(uint32_t event) { KTraceMark(event); }

int CDSController::Setup(uint32_t) {
  ProcessBackEndInit();
  FlowOperation("Setup");
  FlowOperation("SetupAE");
  int const status = FlowOperation("SetupAWB");
  TraceMark(425);  // KTRACE_EVENT_IMAGEFLOW_SETUPDONE
  return status;
}

int CDSController::TearDown(uint32_t) {
  FlowOperation("TearDown");
  ProcessBackEndDeInit();
  return 0;
}

void CDSController::ColorCalGainSet(sDSCChannelInfo* r, uint16_t ratio0, uint16_t ratio1) {
  // Ratios in Q14 (0x4000 = 1.0); one outside 0.8..1.2 puts both to 1.0.
  auto const plausible = [](uint16_t v) { return v >= 0x3333 && v <= 0x4CCD; };
  if (!plausible(ratio0) || !plausible(ratio1)) ratio0 = ratio1 = 0x4000;
  r->colorCalGain[0] = static_cast<uint16_t>(0x10000000u / ratio0);
  r->colorCalGain[1] = static_cast<uint16_t>(0x10000000u / ratio1);
}

int CDSController::Reset() {
  for (unsigned long c = 0; c < channelCount; ++c) ChannelCommonInit(c);
  return 0;
}

int CDSController::ChannelSetup(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  if (r->setUp) return 0;
  return ChannelSetupBase(r);
}

void CDSController::HwInfoTake(sDSCChannelInfo* r) {
  // The capture's hardware information: the colour ratios (both gains 1.0
  // without a sensor) and what the channel's focus device can do, which
  // the lens and stabilisation commands ask for.
  sCICHwInfo hw;
  bool const sensor = CICBase::HwInfoGet(r->channel, &hw, false) == 0 && hw.sensorPresent;
  if (!sensor) hw = sCICHwInfo{};
  // The sensor's first pixel (3 without one).
  r->firstPixel = sensor ? BayerFirstPixelConvert(hw.bayerOrder) : 3;
  ColorCalGainSet(r, sensor ? hw.colorCalRatio[0] : 0x4000, sensor ? hw.colorCalRatio[1] : 0x4000);
  if ((hw.colorMode | 2u) == 3) r->aeColorModeFlag = 0;
  sChannelCommandState& s = r->commands;
  s.hasFocusActuator = hw.focusFlags & 1u;
  s.apsCapA = (hw.focusFlags >> 1) & 1u;
  s.apsCapB = (hw.focusFlags >> 2) & 1u;
  s.hasOis = hw.oisPresent ? 1 : 0;
  if (s.hasFocusActuator) {
    s.nativeFocusMin = hw.nativeFocusMin;
    s.nativeFocusMax = hw.nativeFocusMax;
    // The range back to the capture in the device's units (16 bits, as the
    // host's shift command gives them, and like it no shift past 15); its
    // status is not the set-up's.
    if (s.nativeFocusMax > s.nativeFocusMin && hw.focusShift[0] <= 15 && hw.focusShift[1] <= 15) {
      CICBase::NativeFocusLimitsSet(r->channel, static_cast<uint16_t>(s.nativeFocusMin << hw.focusShift[0]),
                                    static_cast<uint16_t>(s.nativeFocusMax << hw.focusShift[1]), true);
    }
  }
}

int CDSController::ChannelSetupBase(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  // The words a configuration sets start again with each set-up: a
  // channel set up after a tear-down keeps nothing of the last one.
  r->fdInput[0] = 448;
  r->fdInput[1] = 336;
  sChannelCommandState& s = r->commands;
  s.idealColorCal.valid = 0;
  for (uint16_t& v : s.idealColorCal.values) v = 0x4000;
  s.absColorCalOverride = sChannelCommandState::sOverride{};
  s.localRawBufferEnabled = 1;
  s.minFrameSkippingRatio = 1;
  s.aeBracketingMode = -1;
  r->ltmRunning = 1;
  r->highFrameRateAFRequested = 0;
  HwInfoTake(r);
  int status = 0;
  for (sPoolEntry const& entry : kPools) {
    char poolName[32];
    std::snprintf(poolName, sizeof poolName, "%s%lu", entry.name, c);
    long const id = static_cast<long>(c * kPoolsPerChannel + entry.index);
    // The metadata and face-detection pools are sized now, as the host's
    // pool list gives them; the others when configured.
    if (entry.sized) {
      uint32_t const size = SizedPoolSize(c, entry.index), alignment = 64, stride = 0;
      r->outputPools[entry.index] = new CBufferPoolDynamic(poolName, nullptr, poolManager, sharedCached, id,
                                                           maxBufferCount, 1, &size, &alignment, &stride, false,
                                                           entry.secondFlag, false, false);
    } else {
      r->outputPools[entry.index] = new CBufferPoolDynamic(poolName, nullptr, poolManager, sharedCached, id,
                                                           maxBufferCount, false, entry.secondFlag, false, false);
    }
  }
  r->reprocessPipe = new CPipe("PipeReprocess", nullptr, 16);
  r->generalProcessPipe = new CPipe("GeneralProcessPipe", nullptr, 8);
  r->userAgentPipe = new CPipe("UserAgentGPGP", nullptr, 8);
  r->offlineFDPipe = new CPipe("PipeOfflineFD", nullptr, 5);
  r->offlineFDDcnPipe = new CPipe("PipeOfflineFDDcn", nullptr, 5);
  status = FlowBind(r, true);
  uint32_t const size = kMetaPoolSize, alignment = 64, stride = 0;
  r->controllerMetaPool = new CBufferPoolStatic("ControllerMetaBP", nullptr, 2, 1, &size, &alignment, &stride);
  bool const wide = boardId == 145 || boardId == 161 || boardId == 172 || boardId == 173 || boardId == 194 ||
                    boardId == 195;
  r->zoomLimit = (wide && c < 2) ? 2048 : (boardId == 162 || boardId == 164) ? 1843 : 1024;
  r->zoomMultiplier = 2048;
  r->setUp = true;
  return status;
}

int CDSController::ChannelTearDown(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  if (!r->setUp) return 0;
  return ChannelTearDownBase(r);
}

int CDSController::ChannelTearDownBase(sDSCChannelInfo* r) {
  FlowBind(r, false);
  for (CPipe** pipe : {&r->reprocessPipe, &r->offlineFDPipe, &r->offlineFDDcnPipe, &r->generalProcessPipe,
                       &r->userAgentPipe}) {
    delete *pipe;
    *pipe = nullptr;
  }
  FDStop(r);
  BufferReturn(r);
  // Each pool leaves the flow graph, then goes: the status is the last
  // pool's unbinding (0 without pools). Deleting a pool detaches it from
  // the manager: a buffer the host still holds for it and returns later
  // names a pool that is gone and is refused by the manager.
  int status = 0;
  for (unsigned long id = 0; id < sDSCChannelInfo::kOutputPools; ++id) {
    CBufferPoolDynamic*& pool = r->outputPools[id];
    if (!pool) continue;
    status = FlowPoolUnbind(r, id);
    delete pool;
    pool = nullptr;
  }
  delete r->controllerMetaPool;
  r->controllerMetaPool = nullptr;
  r->setUp = false;
  return status;
}

uint64_t CDSController::LocalStreamingBufferCount(sDSCChannelInfo const* r) {
  sChannelCommandState const& s = r->commands;
  uint32_t const base = r->sifrEnabled ? (s.rawHalfHeightMode == 1 ? 4 : 5) : 6;
  uint32_t const extra = ((r->maxFrameRate >> 8) / 8) > 14 ? 4 : 0;
  return s.timeMachineDepth + base + extra;
}

uint64_t CDSController::LocalStreamingBufferCountGet(sDSCChannelInfo const* r, bool doubled) const {
  uint64_t const n = LocalStreamingBufferCount(r);
  if (!doubled) return n;
  uint32_t const ratio = r->commands.minFrameSkippingRatio;
  return ratio < 2 ? 2 * n : n + (n + ratio - 1) / ratio;
}

namespace {

// The output buffer information's ratio, bytes a sample and whether the
// width and height are the raw size's, by pixel format; -1 ratio: the
// request's own.
struct sOutputInfoRow {
  int ratio;
  uint16_t bytes;
  bool sized;
};
sOutputInfoRow OutputInfoRow(uint32_t format) {
  switch (format) {
    case 0: case 1: case 18: case 25: return {1, 2, false};
    case 3: case 13: case 20: case 21: case 23: case 24: return {1, 2, true};
    case 2: case 17: case 22: return {1, 8, true};
    case 4: case 5: case 6: case 7: case 8: return {4, 4, true};
    case 9: case 10: return {2, 1, true};
    case 11: case 12: return {4, 1, true};
    case 14: case 15: return {2, 2, true};
    case 28: return {1, 1, true};
    default: return {-1, 0, true};
  }
}

// The statistics-pixel output's ratio (x and y) and bytes a pixel by
// source, ratio 0 for a source without a row.
void StatPixelRow(uint32_t source, uint16_t* ratio, uint16_t* bytes) {
  if (source >= 1 && source <= 5) {
    *ratio = 4;
    *bytes = 4;
  } else if (source == 6 || source == 7) {
    *ratio = 2;
    *bytes = 1;
  } else if (source == 8 || source == 9) {
    *ratio = 4;
    *bytes = 1;
  } else {
    *ratio = 0;
    *bytes = 0;
  }
}

uint16_t Over(uint32_t size, uint16_t ratio) { return ratio ? static_cast<uint16_t>(size / ratio) : 0; }

}  // namespace

int CDSController::OutputBufferInfoGet(sDSCChannelInfo const* r, uint8_t* q, uint32_t length) {
  if (!r || length < 32) return -1;
  sOutputInfoRow const row = OutputInfoRow(Rd32(q + 12));
  uint16_t ratioX = Rd16(q + 16), ratioY = Rd16(q + 18), bytes = Rd16(q + 20);
  if (row.ratio >= 0) {
    ratioX = ratioY = static_cast<uint16_t>(row.ratio);
    bytes = row.bytes;
  }
  uint32_t const rawW = r->configInfo.rawSize[0], rawH = r->configInfo.rawSize[1];
  Wr16(q + 16, ratioX);
  Wr16(q + 18, ratioY);
  Wr16(q + 20, bytes);
  Wr16(q + 22, row.sized ? Over(rawW, ratioX) : 0);
  Wr16(q + 24, row.sized ? Over(rawH, ratioY) : 0);
  Wr32(q + 28, outputAlignment);
  return 0;
}

uint32_t CDSController::StatPixelOutputSrcConvert(uint32_t source) {
  return source >= 1 && source <= 9 ? source - 1 : 0xFFFFFFFFu;
}

int CDSController::StatPixelOutputWidthRatioGet(unsigned long c, uint32_t source, sStatPixelOutputInfo* info) {
  sDSCChannelInfo const* r = Channel(c);
  if (!r || !info) return -1;
  uint16_t ratio = 0, bytes = 0;
  StatPixelRow(source, &ratio, &bytes);
  if (ratio) info->ratioX = info->ratioY = ratio;
  info->width = Over(r->configInfo.rawSize[0], info->ratioX);
  info->height = Over(r->configInfo.rawSize[1], info->ratioY);
  return 0;
}

int CDSController::StatPixelOutputBufferConfigure(unsigned long source, unsigned long target, uint32_t src) {
  sDSCChannelInfo const* from = Channel(source);
  sDSCChannelInfo* to = Channel(target);
  if (!from || !to || !to->outputPools[4]) return -1;
  uint16_t ratio = 0, bytes = 0;
  StatPixelRow(src, &ratio, &bytes);
  uint32_t const width = Over(from->configInfo.rawSize[0], ratio), height = Over(from->configInfo.rawSize[1], ratio);
  uint32_t const stride = static_cast<uint32_t>((uint64_t{bytes} * width + 63) & ~uint64_t{63});
  uint32_t const size = stride * height, alignment = rawAlignment;  // at most 4 x 16383 x 16383 bytes
  return to->outputPools[4]->Configure(1, &size, &alignment, &stride) == 0 ? 0 : -1;
}

int CDSController::ChannelReset(unsigned long c, int config) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  TraceMark(427);  // KTRACE_EVENT_DSC_CHANNEL_RESET
  if (config < 0) config = r->selectedConfig == 0xFFFF ? 0 : static_cast<int>(r->selectedConfig);
  ChannelConfigSelect(c, config, false, 0);
  Set1xZoomFactor(c);
  InitProcWindowService(c);
  // The three outputs start at the raw size of the configuration.
  uint32_t const rawW = r->sensorFrameRect.width, rawH = r->sensorFrameRect.height;
  for (unsigned long k = 0; k < 3; ++k) {
    sOutputConfig& d = r->outputConfig[k];
    d.cropX = 0;
    d.cropY = 0;
    d.width = rawW;
    d.height = rawH;
    d.extraRows = 0;
    d.format = k == 1 ? 1 : 0;
    d.strides[0] = rawW;
    d.strides[1] = rawW / 2;
    d.bufferHeight = rawH;
  }
  r->outputEnable[sDSCChannelInfo::kCaptureCropSet] = 0;
  int status = CICBase::StreamingModeSet(c, 2, true);
  if (r->fdState == 2) FDStop(r);
  if (r->fdState == 1) status = FDDisable(r);
  r->resetConfig = r->selectedConfig;
  // The raw input pools follow the configuration just selected (their
  // status is not the reset's).
  if (r->setUp) BufferInputConfigure(r);
  TraceMark(428);  // KTRACE_EVENT_DSC_CONFIG_SELECT_DONE
  return status;
}

namespace {
sProcWindowRect WindowOf(sBTRect const& r) {
  return {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height};
}
}  // namespace

void CDSController::ProcWindowRequest(sDSCChannelInfo const* r, sProcWindowRect (&crops)[CProcWindowService::kCrops],
                                      sProcWindowSize (&sizes)[CProcWindowService::kSizes]) {
  for (sProcWindowRect& w : crops) w = {};
  for (sProcWindowSize& s : sizes) s = {};
  crops[0] = WindowOf(r->sensorFrameRect);
  sizes[0] = {r->sensorFrameRect.width, r->sensorFrameRect.height};
  crops[1] = {0, 0, r->captureSize[0], r->captureSize[1]};
  crops[2] = WindowOf(r->feScalerRect);
  sizes[1] = {r->fesOutputSize[0], r->fesOutputSize[1]};
  for (unsigned long k = 0; k < 3; ++k) {
    crops[3 + k] = WindowOf(r->scalerCrop[k]);
    sizes[2 + k] = {r->outputConfig[k].width, r->outputConfig[k].height};
  }
}

void CDSController::ProcWindowRecord(sDSCChannelInfo const* r, sProcWindowRect const* crops,
                                     sProcWindowSize const* sizes, uint32_t cropMask, uint32_t sizeMask,
                                     uint32_t flags) {
  CProcWindowService* windows = CProcWindowService::instance;
  if (!windows || !r) return;
  windows->ProcWindowSet(r->channel, 0, crops, sizes, false, cropMask, sizeMask, 1, 1, (flags & 0xFF) != 0,
                         ((flags >> 8) & 0xFF) != 0, true, true);
}

int CDSController::InitProcWindowService(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  CProcWindowService* windows = CProcWindowService::instance;
  if (!windows) return 0;
  sProcWindowRect crops[CProcWindowService::kCrops];
  sProcWindowSize sizes[CProcWindowService::kSizes];
  ProcWindowRequest(r, crops, sizes);
  windows->FsclEnableSet(c, false, false);
  ProcWindowRecord(r, crops, sizes, 0xFFFFFFFFu, 0xFFFFFFFFu);
  return 0;
}

int CDSController::ChannelStart(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  r->channelStarted = 1;
  return 0;
}

int CDSController::ChannelStop(unsigned long c, bool) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  r->channelStarted = 0;
  BufferReturn(r);
  return 0;
}

void CDSController::NotificationPipeInstall(unsigned long c, CPipe* pipe) {
  if (sDSCChannelInfo* r = Channel(c)) r->notificationPipe = pipe;
}

uint64_t CDSController::PoolInFlight(unsigned long id) { return poolManager ? poolManager->InFlight(id) : 0; }

void CDSController::PoolRecycle(unsigned long id, uint32_t mode) {
  if (poolManager) poolManager->Recycle(id, mode);
}

void CDSController::ReturnPause(int ticks) { KS_delay(0, ticks); }

void CDSController::BufferRecycleStart(sDSCChannelInfo* r) {
  if (!r->recycleModeLocal) FlowSinkBind(r->channel, false);
  for (unsigned long i = 0; i < sDSCChannelInfo::kOutputPools; ++i)
    PoolRecycle(r->channel * kPoolsPerChannel + i, r->recycleModeLocal ? 1 : 2);
  r->recycleActive = 1;
}

void CDSController::BufferRecycleStop(sDSCChannelInfo* r) {
  for (unsigned long i = 0; i < sDSCChannelInfo::kOutputPools; ++i) PoolRecycle(r->channel * kPoolsPerChannel + i, 0);
  if (!r->recycleModeLocal) FlowSinkBind(r->channel, true);
  r->recycleActive = 0;
}

unsigned long CDSController::BufferReturn(sDSCChannelInfo* r) {
  // Every buffer the pools hold goes back through the manager; recycling
  // is stopped meanwhile so that a returned buffer is not put back into
  // its pool, and started again after. Drain takes the pool's count
  // first, so that a pool still being filled cannot keep it going.
  bool const recycling = r->recycleActive != 0;
  if (recycling) BufferRecycleStop(r);
  unsigned long returned = 0;
  for (unsigned long i = 0; i < sDSCChannelInfo::kOutputPools; ++i) {
    CBufferPoolDynamic* pool = r->outputPools[i];
    if (!pool) continue;
    returned += static_cast<unsigned long>(pool->BufferInPoolGet());
    pool->Drain();
    unsigned long const id = r->channel * kPoolsPerChannel + i;
    uint64_t inFlight = PoolInFlight(id);
    for (int wait = 0; inFlight && wait < kReturnWaits; ++wait) {
      ReturnPause(kReturnWaitTicks);
      inFlight = PoolInFlight(id);
    }
    if (inFlight) {
      if (debugLevel >= 10)
        MSC_ERR("ch=%ld, %s Buffer pool %zu not empty (%zu,%ld)\n", static_cast<long>(r->channel), name,
                static_cast<size_t>(i), static_cast<size_t>(pool->BufferInPoolGet()), static_cast<long>(inFlight));
      pool->CObject::Info(CLogger::Print);
      pool->Info();
    }
  }
  if (recycling) BufferRecycleStart(r);
  return returned;
}

unsigned int CDSController::BufferInputConfigure(sDSCChannelInfo* r) {
  CBufferPoolDynamic* const sensorRaw = r->outputPools[3];
  CBufferPoolDynamic* const rawProc[2] = {r->outputPools[5], r->outputPools[18]};
  if (!sensorRaw || !rawProc[0] || !rawProc[1]) return kFailed;
  // Until the host has given "SensorRaw" its stride there is nothing to
  // size: a plane of 0 bytes would only make every buffer it adds unusable.
  uint32_t const stride = sensorRaw->Stride(0);
  if (stride == 0) return 0;
  uint64_t const sensorHeight = r->configInfo.outputSize[1], feHeight = r->feOutputSize[1];
  auto configure = [](CBufferPoolDynamic* pool, uint64_t size, uint32_t planeStride) -> unsigned int {
    if (size > kMaxPlaneSize) return kFailed;
    uint32_t const planeSize = static_cast<uint32_t>(size), align = rawAlignment;
    return pool->Configure(1, &planeSize, &align, &planeStride) == 0 ? 0 : kFailed;
  };
  unsigned int status = configure(sensorRaw, uint64_t{stride} * sensorHeight, stride);
  if (ChipIDGet() == 5) {
    status = configure(rawProc[0], uint64_t{stride} * sensorHeight, stride);
    status = configure(rawProc[1], uint64_t{stride} * feHeight, stride);
  } else {
    uint32_t const procStride =
        static_cast<uint32_t>(((uint64_t{r->feOutputSize[0]} * 2 + 63) & ~uint64_t{63}) & 0x3FFFF);
    for (CBufferPoolDynamic* pool : rawProc) status = configure(pool, uint64_t{stride} * feHeight, procStride);
  }
  return status;
}

int CDSController::I2CAccess(uint8_t* q, uint32_t length, bool write) {
  // Device address at +12, sub-address at +16 and its length at +20, data
  // at +24 (the reply of a read), data length at +28; both lengths 1-4,
  // the values left-aligned and sent most significant byte first.
  unsigned long const c = Rd16(q + 8);
  if (length < 32) {
    MSC_ERR("[%s] CH = 0x%lx I2C record of %u bytes, 32 needed\n", name, c, length);
    return -1;
  }
  uint32_t const address = Rd32(q + 12), sub = Rd32(q + 16), subLen = Rd32(q + 20), dataLen = Rd32(q + 28);
  uint32_t const data = Rd32(q + 24);
  if (write)
    CLogger::Print("[%s] CH = 0x%x I2C write addr %#x subAddr %#x subAddrLen %u data %#x dataLen %u\n", name,
                   static_cast<unsigned>(c), address, sub, subLen, data, dataLen);
  else
    CLogger::Print("[%s] CH = 0x%x I2C read addr %#x subAddr %#x subAddrLen %u dataLen %u\n", name,
                   static_cast<unsigned>(c), address, sub, subLen, dataLen);
  if (c > 3) {
    MSC_ERR("invalid I2C: [0, %d]\n", 3);
    return -1;
  }
  if (subLen < 1 || subLen > 4 || dataLen < 1 || dataLen > 4 || address > 0x7F) {
    MSC_ERR("[%s] CH = 0x%lx I2C lengths %u/%u or address %#x refused\n", name, c, subLen, dataLen, address);
    return -1;
  }
  CSystemConfigurator* cfg = CSystemConfigurator::instance;
  CSMBusController* smb = cfg ? cfg->SMBInstanceGet(c) : nullptr;
  if (!smb) {
    MSC_ERR("SMB controller %zu does not exisit!\n", static_cast<size_t>(c));
    return -1;
  }
  // The channel's capture says which devices the host may reach, for
  // reads as for writes.
  if (c < channelCount && !CICBase::DevAccessAllowed(c, address)) {
    MSC_ERR("I2C access to (%lu %02x) don't allowed\n", c, address);
    return -1;
  }
  uint8_t subBytes[4], bytes[4] = {};
  uint32_t const s = sub << (32 - 8 * subLen);
  for (int k = 0; k < 4; ++k) subBytes[k] = static_cast<uint8_t>(s >> (24 - 8 * k));
  if (write) {
    uint32_t const d = data << (32 - 8 * dataLen);
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(d >> (24 - 8 * k));
    return smb->Write(static_cast<uint16_t>(address), subBytes, subLen, bytes, dataLen, CIOController::kDefaultTimeout);
  }
  int const result =
      smb->Read(static_cast<uint16_t>(address), subBytes, subLen, bytes, dataLen, CIOController::kDefaultTimeout);
  if (result == 0)
    Wr32(q + 24, (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3]);
  return result;
}

bool CDSController::Handles(uint16_t id) {
  if (CChannelCommands::Find(id)) return true;
  switch (id) {
    case CISP_CMD_CH_BUFFER_RETURN:
    case CISP_CMD_CH_BUFFER_POOL_CONFIG_SET:
    case CISP_CMD_CH_BUFFER_POOL_CONFIG_GET:
    case CISP_CMD_CH_RAW_FRAME_PROCESS:
    case CISP_CMD_CH_FACE_DETECTION_START:
    case CISP_CMD_CH_FACE_DETECTION_STOP:
    case CISP_CMD_CH_FACE_DETECTION_CONFIG_GET:
    case CISP_CMD_CH_CAPTURE_MODE_SET:
    case CISP_CMD_CH_SPD_ENABLE:
    case CISP_CMD_CH_I2C_READ:
    case CISP_CMD_CH_I2C_WRITE:
      return true;
    default:
      return false;
  }
}

int CDSController::BufferPoolConfig(sDSCChannelInfo* r, uint8_t* q, uint32_t length) {
  // Pool index at +12, plane records {size, stride} of 32 bytes from +16,
  // the alignment at +144, plane count at +148, compression type at +152.
  if (length < 156) return -1;
  uint16_t const index = Rd16(q + 12);
  if (index >= sDSCChannelInfo::kOutputPools || !r->outputPools[index]) {
    MSC_ERR("[%s] CH = 0x%lx: no pool %u to configure\n", name, r->channel, index);
    return -1;
  }
  // The metadata, raw and split-PD pools take one uncompressed plane
  // {size, stride} whatever the request's compression says.
  bool const single = index == 0 || index == 3 || index == 8 || index == 26;
  uint32_t type = single ? 0 : Rd32(q + 152);
  if (type > 1) {
    MSC_ERR("Driver didn't initialize info->compressionType when non-compressed buffer pool, Forcing "
                   "info->compressionType = CISP_COMPRESS_TYPE_NONCOMP\n");
    type = 0;
    Wr32(q + 152, 0);
  }
  unsigned long const planes = single ? 1 : Rd16(q + 148);
  if (planes == 0 || planes > 4) return -1;
  uint32_t sizes[4] = {}, strides[4] = {}, alignments[4] = {};
  uint32_t const alignment = single ? rawAlignment : Rd32(q + 144);
  for (unsigned long p = 0; p < planes; ++p) {
    uint8_t const* plane = q + 16 + 32 * p;
    uint64_t size = 0, stride = 0;
    if (type == 0) {
      size = Rd32(plane);
      stride = Rd32(plane + 4);
    } else {
      size = uint64_t{Rd32(plane + 4)} + Rd32(plane + 12) + Rd32(plane + 20);
      stride = Rd32(plane + 8);
    }
    if (size == 0 || size > kMaxPlaneSize) return -1;
    sizes[p] = static_cast<uint32_t>(size);
    strides[p] = static_cast<uint32_t>(stride);
    alignments[p] = alignment;
  }
  return r->outputPools[index]->Configure(planes, sizes, alignments, strides) == 0 ? 0 : -1;
}

namespace {

// The pool list's row of each pool index: the output type the host sees
// (-1: the index has no entry), the stride divider, and where the buffer
// size comes from (the sized pools' own size, SizedPoolSize).
enum class eListSize { kZero, kSized, kRaw2, kSecondary8, kSecondary2, kCaptureFpc, kFixed, kSplitPd };
struct sPoolListRow {
  int16_t type;
  uint16_t divider;
  eListSize size;
};
constexpr uint32_t kSegmentationBufferSize = 512000;
constexpr sPoolListRow kPoolList[sDSCChannelInfo::kOutputPools] = {
    {0, 1, eListSize::kSized},         {1, 64, eListSize::kZero},         {2, 1, eListSize::kSized},
    {3, 64, eListSize::kRaw2},        {-1, 0, eListSize::kZero},         {5, 64, eListSize::kRaw2},
    {6, 64, eListSize::kZero},        {7, 64, eListSize::kZero},         {8, 1, eListSize::kSized},
    {9, 64, eListSize::kZero},        {-1, 0, eListSize::kZero},         {-1, 0, eListSize::kZero},
    {14, 64, eListSize::kZero},       {15, 64, eListSize::kZero},        {16, 64, eListSize::kZero},
    {17, 64, eListSize::kZero},       {21, 64, eListSize::kZero},        {18, 64, eListSize::kZero},
    {12, 64, eListSize::kSecondary8}, {13, 64, eListSize::kSecondary2},  {19, 64, eListSize::kSecondary2},
    {20, 64, eListSize::kZero},       {22, 64, eListSize::kSecondary2},  {23, 1, eListSize::kCaptureFpc},
    {24, 64, eListSize::kZero},       {25, 1, eListSize::kFixed},        {26, 64, eListSize::kSplitPd},
    {-1, 0, eListSize::kZero},        {28, 1, eListSize::kSized},
};

uint32_t Round64(uint64_t v) { return static_cast<uint32_t>((v + 63) & ~uint64_t{63}); }
// A line of `width` samples of `bytes` bytes, rounded down to 64 and kept
// within 18 bits, times `height`.
uint32_t LinesSize(uint32_t bytes, uint32_t width, uint32_t height) {
  uint64_t const line = ((uint64_t{bytes} * width + 63) & ~uint64_t{63}) & 0x3FFFF;
  return static_cast<uint32_t>(line * height);
}

}  // namespace

uint32_t CDSController::SizedPoolSize(unsigned long c, unsigned long index) {
  if (index == 2) return FlowPoolSize(c, 2);
  if (index == 28) return Round64(FlowPoolSize(c, 28));
  return Round64(CICBase::MetaDataSizeGet(c));
}

int CDSController::BufferPoolInfoGet(sDSCChannelInfo* r, uint8_t* q, uint32_t length) {
  // Capacity at +12; 16-byte entries from +16, never past the record.
  if (length < 16) return -1;
  uint32_t capacity = Rd32(q + 12);
  uint32_t const room = (length - 16) / 16;
  if (capacity > room) capacity = room;
  // Sizes from the hardware information and the selected configuration
  // (configuration 0 before one is selected: its sensor output W x H) and
  // the record's front-end output (w2 x h2): the raw pools' size is that
  // of the frames the channel will stream.
  sCICHwInfo hw;
  CICBase::HwInfoGet(r->channel, &hw, false);
  sCICConfigurationGet config;
  unsigned int const selected = r->selectedConfig == 0xFFFF ? 0 : r->selectedConfig;
  if (CICBase::ConfigurationGet(r->channel, selected, &config, -1) != 0) config = sCICConfigurationGet{};
  uint32_t const w = config.outputSize[0], h = config.outputSize[1];
  uint32_t const w2 = r->feOutputSize[0], h2 = r->feOutputSize[1];
  auto size = [&](unsigned long i) -> uint32_t {
    switch (kPoolList[i].size) {
      case eListSize::kSized: return SizedPoolSize(r->channel, i);
      case eListSize::kRaw2: return LinesSize(2, w, h);
      case eListSize::kSecondary8: return LinesSize(8, w2, h2);
      case eListSize::kSecondary2: return LinesSize(2, w2, h2);
      case eListSize::kCaptureFpc: return config.fpcBufferSize;
      case eListSize::kFixed: return kSegmentationBufferSize;
      case eListSize::kSplitPd: return hw.splitPdSize;
      case eListSize::kZero: break;
    }
    return 0;
  };
  uint32_t n = 0;
  bool all = true;
  for (unsigned long i = 0; i < sDSCChannelInfo::kOutputPools; ++i) {
    if (!r->outputPools[i] || kPoolList[i].type < 0) continue;
    if (n >= capacity) {
      all = false;
      break;
    }
    uint8_t* e = q + 16 + 16 * n;
    Wr16(e, static_cast<uint16_t>(kPoolList[i].type));
    Wr16(e + 2, static_cast<uint16_t>(r->channel * kPoolsPerChannel + i));
    Wr16(e + 4, rawAlignment);
    Wr16(e + 6, kPoolList[i].divider);
    Wr32(e + 8, size(i));
    Wr32(e + 12, 0x100000);
    ++n;
  }
  if (!all && debugLevel >= 10) MSC_ERR("Not all the supported pools are reported!\n");
  Wr32(q + 12, n);
  return 0;
}

unsigned int CDSController::SetFileLoad(sDSCChannelInfo* r, uint8_t* file, uint32_t size) {
  // Identities A and B at 0 and 4, the command count at 16, then entries
  // {u32 length, command record of that length}, each inside the file and
  // at least a command header with its channel word.
  if (!file || size < 20) return kFailed;
  uint32_t const a = Rd32(file), b = Rd32(file + 4), count = Rd32(file + 16);
  int const info = CICBase::SetfileInfoSet(r->channel, a, b);
  if (r->channel < 4) {
    setFileIds[r->channel][0] = a;
    setFileIds[r->channel][1] = b;
  }
  if (count == 0) return static_cast<unsigned int>(info);
  uint32_t at = 20;
  for (uint32_t k = 0; k < count; ++k) {
    if (size - at < 4) {
      MSC_ERR("[%s] CH = 0x%lx set file: entry %u of %u past the end\n", name, r->channel, k, count);
      return kFailed;
    }
    uint32_t const length = Rd32(file + at);
    uint8_t* command = file + at + 4;
    if (length < 12 || length > size - at - 4) {
      MSC_ERR("[%s] CH = 0x%lx set file: entry %u of %u bytes does not fit\n", name, r->channel, k, length);
      return kFailed;
    }
    Wr32(command + 8, static_cast<uint32_t>(r->channel));
    uint32_t reply = length, disposition = 0;
    int const result = ChannelCommand(command, length, &reply, &disposition, true);
    if (result != 0 || disposition != 0) {
      if (debugLevel >= 10) MSC_ERR("Cmd %#x failed\n", Rd16(command + 4));
      return kFailed;
    }
    at += 4 + length;
  }
  return 0;
}

namespace {

// The format class written into the capture section for a pixel type, or
// -1 to leave it.
int FormatClass(uint16_t type) {
  if (type <= 1) return 4;
  if (type == 2) return 3;
  if (type == 3) return 2;
  if (type == 13) return 5;
  if (type == 17) return 8;
  if ((type >= 4 && type <= 12) || type == 14 || type == 15) return 1;
  if (type >= 20 && type <= 24) return 9;
  return -1;
}

}  // namespace

int CDSController::RawReprocessMetadataProcess(uint8_t const* meta, uint32_t size) {
  if (!meta || size < kMetaHeader) return 0;
  uint32_t const total = Rd32(meta);
  uint32_t const limit = total < size ? total : size;
  // The section at the record's offset `at`, of at least `need` bytes, or
  // 0 when absent or not inside the record.
  auto section = [&](uint32_t at, uint32_t need, char const* what) -> uint32_t {
    uint32_t const offset = Rd32(meta + at);
    if (!offset) return 0;
    if (offset < kMetaHeader || offset > limit || limit - offset < need) {
      MSC_ERR("[%s] metadata %s section at %u outside %u bytes\n", name, what, offset, limit);
      return 0;
    }
    return offset;
  };
  if (uint32_t const timing = section(92, kFrameTiming, "frame-timing")) {
    uint8_t const* t = meta + timing;
    uint64_t const motion = Rd32(t) | uint64_t{Rd32(t + 4)} << 32, isp = Rd32(t + 8) | uint64_t{Rd32(t + 12)} << 32;
    if (CEnvironment* env = CEnvironment::instance) env->CorrelationPairWrite(motion, isp);
  }
  uint32_t const ois = section(72, 6, "OIS");
  // The motion rows: the OIS section's, after its sample rows, or without
  // that section the motion section's (u16 count at 2, rows from 8) of a
  // record long enough to have one.
  uint64_t rows = 0;
  uint32_t count = 0;
  if (ois) {
    uint16_t const version = Rd16(meta + ois);
    if (version != kOisVersion) {
      if (debugLevel >= 10)
        MSC_ERR("OIS Metadata not matching, input(%d), current(%d).\n", version, static_cast<int>(kOisVersion));
      return 0;
    }
    uint32_t const capture = section(20, kCaptureSection, "capture");
    unsigned const lens = capture ? Rd16(meta + capture + 458) : 0;
    uint32_t samples = Rd16(meta + ois + 2);
    if (samples > kOisSamples) samples = kOisSamples;
    uint32_t const room = (limit - ois) / kOisSample;  // whole samples inside the record
    if (samples > room) {
      MSC_ERR("[%s] metadata OIS: %u samples, %u inside the record\n", name, samples, room);
      samples = room;
    }
    CLensService* service = CLensService::instance;
    for (uint32_t k = 0; service && k < samples; ++k) {
      uint8_t const* e = meta + ois + kOisSample * k;
      _sLenPositionXY position = {};
      std::memcpy(&position.timeStamp, e + 8, 8);
      position.x = static_cast<float>(static_cast<int32_t>(Rd32(e + 32))) / 256.0f;
      position.y = static_cast<float>(static_cast<int32_t>(Rd32(e + 36))) / 256.0f;
      service->AddLenXYPos(lens, &position);
    }
    count = Rd16(meta + ois + 4);
    rows = uint64_t{ois} + kOisMotionRows;
  } else if (limit >= kMotionRecordMin) {
    if (uint32_t const motion = section(104, 8, "motion")) {
      count = Rd16(meta + motion + 2);
      rows = uint64_t{motion} + 8;
    }
  }
  if (count > kMotionRows) count = kMotionRows;
  uint64_t const room = rows < limit ? (limit - rows) / kMotionRow : 0;  // whole rows inside the record
  if (count > room) {
    MSC_ERR("[%s] metadata motion: %u rows, %u inside the record\n", name, count, static_cast<unsigned>(room));
    count = static_cast<uint32_t>(room);
  }
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t const* row = meta + rows + uint64_t{kMotionRow} * k;
    if (Rd16(row + 16) == 2) MotionRowPost(row);
  }
  return 0;
}

void CDSController::MotionCaputreInputInfoGet(CBufferPool** pool, CPipe** pipe) {
  camera::components::MotionCaptureInputGet(pool, pipe);
}

bool CDSController::MotionRowPost(uint8_t const* row) {
  CBufferPool* pool = nullptr;
  CPipe* pipe = nullptr;
  MotionCaputreInputInfoGet(&pool, &pipe);
  if (!pool || !pipe) return false;
  CBuffer* buffer = pool->Get(0);
  if (!buffer) return false;
  if (buffer->Size(0) < sizeof(sMotionDataMeta)) {
    buffer->Release(false, false);
    return false;
  }
  auto q30 = [row](uint32_t at) { return static_cast<int32_t>(Rd32(row + at)) / 1073741824.0; };
  auto q16 = [row](uint32_t at) { return static_cast<float>(static_cast<int32_t>(Rd32(row + at)) / 65536.0); };
  sMotionDataMeta m = {};
  std::memcpy(&m.timeStamp, row, 8);
  std::memcpy(&m.sampleTime, row + 8, 8);
  m.kind = 2;
  m.sampleByte0 = Rd16(row + 20);
  m.attitude = {q30(24), q30(28), q30(32), q30(36)};
  m.gravity = {q16(40), q16(44), q16(48)};
  m.predicted = {q30(52), q30(56), q30(60), q30(64)};
  m.acceleration = {q16(68), q16(72), q16(76)};
  std::memcpy(buffer->Data(0), &m, sizeof m);
  buffer->PayloadSet(buffer->Size(0));
  buffer->WriteBack();
  yombleMsg message;
  CBuffer* one[1] = {buffer};
  yombleMsg::Refs(&message, 1, one, 0, nullptr);
  bool const posted = pipe->Post(&message, 0) == 0;
  buffer->Release(false, false);
  return posted;
}

unsigned int CDSController::RawFrameProcess(sDSCChannelInfo* r, uint8_t const* q, uint32_t length) {
  // Raw {12 address, 16 size, 20 stride, 24 tag}; metadata {32 address, 36
  // size, 40 tag}; 48 output count; output planes of 20 bytes from 52
  // {address, size, stride, tag}; 92 the flag that holds the go.
  if (length < 96 || !r->reprocessPipe) return kFailed;
  uint32_t const rawAddress = Rd32(q + 12), rawSize = Rd32(q + 16), rawStride = Rd32(q + 20);
  uint32_t const metaAddress = Rd32(q + 32), metaSize = Rd32(q + 36);
  uint64_t rawTag, metaTag;
  std::memcpy(&rawTag, q + 24, 8);
  std::memcpy(&metaTag, q + 40, 8);
  if (!rawSize || rawStride > rawSize || !IOProcessorRangeValid(rawAddress, rawSize)) {
    MSC_ERR("[%s] CH = 0x%lx raw buffer 0x%x (%u bytes, stride %u) refused\n", name, r->channel, rawAddress, rawSize,
            rawStride);
    return kFailed;
  }
  if (metaSize < kMetaHeader || !IOProcessorRangeValid(metaAddress, metaSize)) {
    MSC_ERR("[%s] CH = 0x%lx metadata 0x%x (%u bytes) refused\n", name, r->channel, metaAddress, metaSize);
    return kFailed;
  }
  auto* meta = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(metaAddress));
  yombleCacheInvalidate(meta, metaSize);
  // Every section must lie inside both the record's own total and the
  // buffer the host gave.
  uint32_t const total = Rd32(meta);
  uint32_t const limit = total < metaSize ? total : metaSize;
  uint32_t const capture = Rd32(meta + 20), ois = Rd32(meta + 72);
  if (limit < kMetaHeader || capture < kMetaHeader || capture > limit || limit - capture < kCaptureSection) {
    MSC_ERR("[%s] CH = 0x%lx metadata capture section at %u outside %u bytes\n", name, r->channel, capture, limit);
    return kFailed;
  }
  if (ois && (ois < kMetaHeader || ois > limit || limit - ois < 6)) {
    MSC_ERR("[%s] CH = 0x%lx metadata OIS section at %u outside %u bytes\n", name, r->channel, ois, limit);
    return kFailed;
  }
  uint16_t const type = Rd16(meta + capture);
  // The output: one plane for type 1, two for type 0, none for the others.
  unsigned long const planes = Rd32(q + 48) == 0 ? 0 : type == 1 ? 1 : type == 0 ? 2 : 0;
  uint64_t outAddresses[2] = {}, outTag = 0;
  uint32_t outSizes[2] = {}, outStrides[2] = {};
  for (unsigned long p = 0; p < planes; ++p) {
    uint8_t const* plane = q + 52 + 20 * p;
    outAddresses[p] = Rd32(plane);
    outSizes[p] = Rd32(plane + 4);
    outStrides[p] = Rd32(plane + 8);
    if (p == 0) std::memcpy(&outTag, plane + 12, 8);
    if (!outSizes[p] || outStrides[p] > outSizes[p] || !IOProcessorRangeValid(outAddresses[p], outSizes[p])) {
      MSC_ERR("[%s] CH = 0x%lx output plane %lu refused\n", name, r->channel, p);
      return kFailed;
    }
  }
  // An optional second metadata buffer {96 address, 100 size, 104 tag},
  // used when it has both an address and a size.
  uint32_t const meta2Address = length >= 112 ? Rd32(q + 96) : 0, meta2Size = length >= 112 ? Rd32(q + 100) : 0;
  uint64_t meta2Tag = 0;
  if (length >= 112) std::memcpy(&meta2Tag, q + 104, 8);
  bool const second = meta2Address && meta2Size;
  if (second && !IOProcessorRangeValid(meta2Address, meta2Size)) {
    MSC_ERR("[%s] CH = 0x%lx second metadata 0x%x (%u bytes) refused\n", name, r->channel, meta2Address, meta2Size);
    return kFailed;
  }
  RawReprocessMetadataProcess(meta, metaSize);
  CBuffer* metadata2 = nullptr;
  if (second) {
    auto* meta2 = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(meta2Address));
    yombleCacheInvalidate(meta2, meta2Size);
    uint64_t const plane = meta2Address;
    uint32_t const stride = 0;
    metadata2 = dummyPool->BufferLink(meta2Tag, 1, &plane, &meta2Size, &stride, &meta2Size);
    RawReprocessMetadataProcess(meta2, meta2Size);
  }
  int const format = FormatClass(type);
  if (format >= 0) {
    Wr16(meta + capture + 2, static_cast<uint16_t>(format));
    yombleCacheFlush(meta + capture + 2, 2);
  }
  r->reprocessType = type;

  uint64_t const rawPlane = rawAddress, metaPlane = metaAddress;
  CBuffer* raw = dummyPool->BufferLink(rawTag, 1, &rawPlane, &rawSize, &rawStride, &rawSize);
  uint32_t const metaStride = 0;
  CBuffer* metadata = dummyPool->BufferLink(metaTag, 1, &metaPlane, &metaSize, &metaStride, &metaSize);
  CBuffer* output = planes ? dummyPool->BufferLink(outTag, planes, outAddresses, outSizes, outStrides, outSizes)
                           : nullptr;
  // The frame's crops from its capture section (the derived controllers'),
  // and the lens shading's state from the metadata buffer, which the
  // shading reads as the raw capture's record, before the frame goes.
  RawReprocessConfigurationUpdate(r, meta, limit, false);
  yombleCacheFlush(meta + capture, limit - capture);
  if (metadata) {
    int64_t const shading[4] = {0, static_cast<int64_t>(reinterpret_cast<uintptr_t>(metadata)), 0, 1};
    CProcessingBlocks::Call(r->channel, "CLSC", "ConfigRawReprocessLSC", shading, 4);
  }
  unsigned int status = (raw && metadata && (output || !planes)) ? 0 : kFailed;
  if (status == 0) {
    yombleMsg m = {};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    m.ref.count = 3;
    m.ref.buffers[0] = raw;
    m.ref.buffers[1] = metadata;
    m.ref.buffers[2] = output;
    status = r->reprocessPipe->Post(&m, 0);
  }
  for (CBuffer* b : {raw, metadata, metadata2, output})
    if (b) b->Release(false, false);
  ReturnPause(kReprocessPauseTicks);
  if (status != 0) {
    MSC_ERR("[%s] CH = 0x%lx raw processing not posted\n", name, r->channel);
    return kFailed;
  }
  ++r->reprocessPosted;
  // Unless the host holds it (+92), the frame is let go at once: without
  // this go it would wait for a CISP_CMD_CH_RAW_FRAME_PROCESS_GO.
  bool const go = Rd16(q + 92) == 0;
  if (go) CAlgoControl::ReProcessingGo(r->channel);
  // The buffers by the addresses the host gave (the output's first plane).
  auto const at = [](uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); };
  CLogger::Print("[%s] CH = 0x%lx   Raw processing, pRaw = %p, meta = %p, output = %p\n", name, r->channel,
                 at(rawAddress), at(metaAddress), at(outAddresses[0]));
  return 0;
}

// Face detection: 0 off, 1 enabled, 2 running, each move the flow
// graph's (a move the graph refuses leaves the state). Calls in the wrong
// state do nothing and succeed, except disabling while running and
// stopping from an unknown state. An enable or a start of the classic
// face detection (mask bit 0) on a channel whose frames reach no face
// filter fails and moves nothing: the AI camera (property 0x1420) is the
// face detection of such a channel.
bool CDSController::FaceDetectionMoved(sDSCChannelInfo* r, char const* operation, uint32_t to) {
  if (FaceDetectionFlow(r->channel, operation, r->fdEnableMask) != 0) return false;
  r->fdState = to;
  return true;
}

bool CDSController::FaceDetectionRefused(sDSCChannelInfo* r, char const* operation) {
  if (!(r->fdEnableMask & 1) || FaceDetectionServed(r->channel)) return false;
  MSC_ERR("[%s] CH = 0x%lx %s: no face filter for this channel; use the AI camera (0x1420)\n", name, r->channel,
          operation);
  return true;
}

int CDSController::FDEnable(sDSCChannelInfo* r) {
  if (FaceDetectionRefused(r, "FDEnable")) return -1;
  if (r->fdState == 0 && (r->fdEnableMask & 0x3)) FaceDetectionMoved(r, "FDEnable", 1);
  return 0;
}

int CDSController::FDDisable(sDSCChannelInfo* r) {
  if (r->fdState == 2) return -1;
  if (r->fdState == 1) FaceDetectionMoved(r, "FDDisable", 0);
  return 0;
}

int CDSController::FDStart(sDSCChannelInfo* r) {
  if (FaceDetectionRefused(r, "FDStart")) return -1;
  if (r->fdState == 1) FaceDetectionMoved(r, "FDStart", 2);
  return 0;
}

int CDSController::FDStop(sDSCChannelInfo* r) {
  if (r->fdState > 2) return -1;
  if (r->fdState == 2) FaceDetectionMoved(r, "FDStop", 1);
  return 0;
}

bool CDSController::WindowParamsValidate(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  if (x > 999 || y > 999 || width == 0 || height == 0 || width > 1000 || height > 1000) return false;
  return x + width <= 1000 && y + height <= 1000;
}

int CDSController::BufferOutputConfigure(sDSCChannelInfo* r, uint8_t const* q, uint32_t length, unsigned long output) {
  // 12 width, 16 height, 20 scaling, 24 format, 28/32/36 strides, 40 extra
  // rows, 44 buffer height, 48 flag byte, 52 extra word.
  if (length < 56 || output > 2) return -1;
  uint32_t const width = Rd32(q + 12), height = Rd32(q + 16), format = Rd32(q + 24);
  uint32_t const strides[3] = {Rd32(q + 28), Rd32(q + 32), Rd32(q + 36)};
  uint32_t const extra = output == 1 ? 0 : Rd32(q + 40), bufferHeight = Rd32(q + 44);
  // The back end keeps an output's width and its rows (extra rows
  // included) in 16 bits: a larger output cannot be made, so it is refused
  // rather than cut.
  bool const fits = width <= 0xFFFF && uint64_t{height} + extra <= 0xFFFF;
  if (format >= 29 || bufferHeight < height || !fits) {
    MSC_ERR("[%s] CH = 0x%lx output %lu: format %u, %u x %u (+%u), buffer height %u refused\n", name, r->channel,
            output, format, width, height, extra, bufferHeight);
    return -1;
  }
  uint64_t const pad = (uint64_t{bufferHeight} - height) / 2;
  uint64_t const rows = uint64_t{height} + extra + pad;
  unsigned long planes = 0;
  uint32_t planeStrides[3] = {};
  uint64_t sizes[3] = {};
  if (format == 0 || format == 18 || format == 19) {
    planes = 2;
    planeStrides[0] = strides[0];
    planeStrides[1] = strides[1];
    sizes[0] = uint64_t{strides[0]} * rows;
    sizes[1] = uint64_t{strides[1]} * ((uint64_t{height} + extra) / 2 + pad / 2);
  } else if (format == 1 || format == 25 || format == 26 || format == 28) {
    planes = 1;
    planeStrides[0] = strides[0];
    sizes[0] = uint64_t{strides[0]} * rows;
  } else if (format == 2) {
    planes = 3;
    for (unsigned long p = 0; p < 3; ++p) {
      planeStrides[p] = strides[p];
      sizes[p] = uint64_t{strides[p]} * rows;
    }
  } else if (format == 27) {
    planes = 2;
    planeStrides[0] = strides[1];
    planeStrides[1] = strides[2];
    sizes[0] = uint64_t{strides[1]} * rows;
    sizes[1] = uint64_t{strides[2]} * rows;
  }
  uint32_t planeSizes[3] = {}, alignments[3] = {64, 64, 64};
  for (unsigned long p = 0; p < planes; ++p) {
    if (sizes[p] > kMaxPlaneSize) {
      MSC_ERR("[%s] CH = 0x%lx output %lu plane %lu of %llu bytes refused\n", name, r->channel, output, p,
              static_cast<unsigned long long>(sizes[p]));
      return -1;
    }
    planeSizes[p] = static_cast<uint32_t>(sizes[p]);
  }
  // The capture's rendered raw (20, and 22 when a derived controller made
  // it): one plane of 16-bit samples, lines rounded up to 64 bytes.
  uint32_t const renderedStride = static_cast<uint32_t>((uint64_t{width} * 2 + 63) & ~uint64_t{63});
  uint64_t const renderedSize = uint64_t{renderedStride} * height;
  if (output == 2 && renderedSize > kMaxPlaneSize) {
    MSC_ERR("[%s] CH = 0x%lx output %lu rendered raw of %llu bytes refused\n", name, r->channel, output,
            static_cast<unsigned long long>(renderedSize));
    return -1;
  }
  sOutputConfig& d = r->outputConfig[output];
  d.cropX = 0;
  d.cropY = 0;
  d.width = width;
  d.height = height;
  d.format = format;
  d.extraRows = extra;
  d.bufferHeight = bufferHeight;
  d.flag = q[48];
  d.extra = Rd32(q + 52);
  // The scaling word: the capture's own for output 2; the two preview
  // scalers share theirs.
  if (output == 2)
    d.range = Rd32(q + 20);
  else
    r->outputConfig[0].range = r->outputConfig[1].range = Rd32(q + 20);
  for (unsigned long p = 0; p < 3; ++p) d.strides[p] = strides[p];
  if (output < 2) r->outputEnable[output] = 1;  // kOutputConfigured0 / 1
  unsigned long const pools[3] = {1, 9, 7};  // "Preview", "PreviewScl1", "CaptureOutput"
  CBufferPoolDynamic* pool = r->outputPools[pools[output]];
  int status = 0;
  if (pool && planes) status = pool->Configure(planes, planeSizes, alignments, planeStrides) == 0 ? 0 : -1;
  if (output != 2) return status;
  uint32_t const renderedPlane = static_cast<uint32_t>(renderedSize), renderedAlign = rawAlignment;
  for (unsigned long index : {20ul, 22ul})
    if (CBufferPoolDynamic* rendered = r->outputPools[index])
      if (rendered->Configure(1, &renderedPlane, &renderedAlign, &renderedStride) != 0) status = -1;
  return status;
}

bool CDSController::IsGroupCommand(uint16_t id) {
  for (uint16_t g : kGroupCommands)
    if (g == id) return true;
  return false;
}

void CDSController::GroupSet(unsigned long c, uint8_t group, uint32_t members) {
  if (c >= channelCount || group >= 3) return;
  channelGroup[c] = group;
  groupChannelMask[group] = members & ((1u << channelCount) - 1);
}

namespace {
// The commands that follow the statistics master (CAPTURE_PREPARE only
// with its first payload word 1).
constexpr uint16_t kStatsMasterCommands[] = {
    CISP_CMD_CH_AE_STROBE_PARAM_GET,
    CISP_CMD_CH_AE_STROBE_PARAM_SET,
    CISP_CMD_CH_AE_BRACKETING_PARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_MANUAL_SET,
    CISP_CMD_CH_AE_BRACKETING_MODE_SET,
    CISP_CMD_CH_AE_BRACKETING_OISPARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_WAIT_FOR_FOCUS_PARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_DUAL_MANUAL_SET,
    CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_DUAL_OISPARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_FOCUS_DELTA_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_MANUAL_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_PARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_OISPARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_MANUAL_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_PARAMS_SET,
    CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_OISPARAMS_SET,
    CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET,
    CISP_CMD_CH_DUAL_UNIFIED_BRACKETING_PARAMS_SET,
    CISP_CMD_CH_MULTI_UNIFIED_BRACKETING_PARAMS_SET,
    CISP_CMD_VELMOR_CH_AE_WINDOW_PARAM_SET,
    CISP_CMD_VELMOR_CH_AE_METERING_MODE_SET,
    CISP_CMD_VELMOR_CH_AF_FOCUS_HINT,
    CISP_CMD_VELMOR_CH_AF_FOCUS_NOW,
};
// The focus commands a group always runs on its channel 0.
bool FocusOnChannelZero(uint16_t id) {
  return id == CISP_CMD_VELMOR_CH_AF_WINDOW_PARAM_SET || id == CISP_CMD_VELMOR_CH_AF_FOCUS_HINT ||
         id == CISP_CMD_VELMOR_CH_AF_FOCUS_NOW;
}
// The ids that pass the controller's id filter.
constexpr uint16_t kPreprocessPasses[] = {
    CISP_CMD_PRINT_ENABLE,
    CISP_CMD_POWER_DEVICE_ON,
    CISP_CMD_POWER_DEVICE_OFF,
    CISP_CMD_ISP_CLOCK_SET,
    CISP_CMD_CH_START,
    CISP_CMD_CH_STOP,
    CISP_CMD_CH_BUFFER_RETURN,
    CISP_CMD_CH_CAMERA_CONFIG_GET,
    CISP_CMD_CH_CAMERA_CONFIG_SELECT,
    CISP_CMD_CH_RAW_FRAME_PROCESS,
    CISP_CMD_CH_RAW_FRAME_PROCESS_START,
    CISP_CMD_CH_RAW_FRAME_PROCESS_STOP,
    CISP_CMD_CH_INFO_GET,
    CISP_CMD_CH_BUFFER_RECYCLE_MODE_SET,
    CISP_CMD_CH_BUFFER_RECYCLE_START,
    CISP_CMD_CH_SET_FILE_LOAD,
    CISP_CMD_CH_RAW_FRAME_PROCESS_GO,
    CISP_CMD_CH_TIMEMACHINE_DEPTH_SET,
    CISP_CMD_CH_HW_INFO_GET,
    CISP_CMD_CH_AF_ONE_SHOT,
    CISP_CMD_CH_CROP_SET,
    CISP_CMD_CH_SCALER_CROP_SET,
    CISP_CMD_CH_CROP_SCL1_SET,
    CISP_CMD_CH_FES_CROP_SET,
    CISP_CMD_CH_FES_OUTPUT_SIZE_SET,
    CISP_CMD_CH_FES_CROP_SIZE_GET,
    CISP_CMD_CH_OUTPUT_CONFIG_SET,
    CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET,
    CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET,
    CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET,
    CISP_CMD_CH_VIS_CONTROL,
};
}  // namespace

bool CDSController::IsStatsMasterCommand(uint16_t id, uint8_t const* record, uint32_t length) {
  if (id == CISP_CMD_CH_COMMAND_CAPTURE_PREPARE) return length >= 16 && Rd32(record + 12) == 1;
  for (uint16_t s : kStatsMasterCommands)
    if (s == id) return true;
  return false;
}

bool CDSController::FollowsStatsMaster(uint16_t id, uint8_t const* record, uint32_t length) {
  CSystemConfigurator* cfg = CSystemConfigurator::instance;
  return cfg && cfg->StatsMasterModeGet() != 0 && cfg->StatsMasterGet() == 0 &&
         IsStatsMasterCommand(id, record, length);
}

// The channels a record runs on, in order. Without master/slave sync only
// its own channel. A channel past the last, or a member mask naming only
// channels past the last, runs nowhere; other members past the last are
// clipped. The partner of a channel 2 or 3 master is left out when the
// controller has no such channel.
unsigned long CDSController::MultiChannelCommandCheck(uint8_t const* record, uint32_t length,
                                                      unsigned long* out) {
  if (length < 12) return 0;
  uint16_t const id = Rd16(record + 4);
  uint32_t const word = Rd32(record + 8);
  unsigned long const c = word & 0xFFFF;
  bool const group = (word & 0x80000000u) != 0;
  uint32_t const validMask = (1u << channelCount) - 1;
  uint32_t const named = (word >> 16) & 0x7FFF;
  uint32_t explicitMask = named & validMask;
  if (c >= channelCount || (group && named && !explicitMask)) {
    MSC_ERR("MultiChannelCommandCheck chTot=0! id = 0x%x\n", id);
    return 0;
  }
  if (named & ~validMask)
    MSC_WRN("[%s] member mask 0x%x names channels past the last, clipped\n", name, named);
  bool const statsMaster = msSyncEnabled && FollowsStatsMaster(id, record, length);
  if (!group || !msSyncEnabled) {
    out[0] = (group || !statsMaster || (c != 0 && c != 1 && c != 4)) ? c : 0;
    return 1;
  }
  unsigned long const m = master[c] < channelCount ? master[c] : c;
  if (m != 0 && m != 1 && m != 4) {
    unsigned long n = 0;
    out[n++] = m;
    unsigned long const partner = m == 2 ? 3 : 2;
    if (IsGroupCommand(id) && partner < channelCount) out[n++] = partner;
    return n;
  }
  unsigned long const p = statsMaster || FocusOnChannelZero(id) ? 0 : m;
  unsigned long n = 0;
  if (CChannelCommands::IsChannelCommandSupported(id, Channel(p)) || FocusOnChannelZero(id)) out[n++] = p;
  if (IsGroupCommand(id)) {
    uint32_t members = groupChannelMask[channelGroup[p] < 3 ? channelGroup[p] : 0];
    if (!members) members = (boardId == 175 ? 0x11u : 0x3u) & validMask;
    if (explicitMask) members = explicitMask;
    for (unsigned long k = 0; k < channelCount && n < kMaxExpansion; ++k)
      if (k != p && (members >> k) & 1 && CChannelCommands::IsChannelCommandSupported(id, Channel(k))) out[n++] = k;
  }
  if (n == 0) MSC_ERR("MultiChannelCommandCheck chTot=0! id = 0x%x\n", id);
  return n;
}

int CDSController::ChannelCommandPreprocess(unsigned long, uint8_t const* record, uint32_t length, uint32_t*,
                                            uint32_t* out, bool force) {
  if (out) *out = 0;
  if (!record || length < 8) return 1;
  uint16_t const id = Rd16(record + 4);
  for (uint16_t p : kPreprocessPasses)
    if (p == id) return 0;
  if (force) return 0;
  CLogger::Print("%s: command 0x%x ignored by fw!\n", name, id);
  return 1;
}

int CDSController::ChannelCommand(uint8_t* record, uint32_t length, uint32_t*, uint32_t* disposition, bool) {
  if (disposition) *disposition = 0;
  if (length < 12) return -1;
  uint16_t const id = Rd16(record + 4);
  unsigned long const c = Rd16(record + 8);
  // A bus, not a camera: the channel word names the bus.
  if (id == CISP_CMD_CH_I2C_READ || id == CISP_CMD_CH_I2C_WRITE)
    return I2CAccess(record, length, id == CISP_CMD_CH_I2C_WRITE);
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  if (sChannelCommandCase const* command = CChannelCommands::Find(id))
    return CChannelCommands::Run(this, r, *command, record, length, disposition);
  switch (id) {
    case CISP_CMD_CH_BUFFER_RETURN:
      BufferReturn(r);
      // A paired pipeline's partner (channel 1 for channel 0, else 0)
      // hands its buffers back too.
      if (r->pairedPipeline)
        if (sDSCChannelInfo* partner = Channel(c == 0 ? 1 : 0)) BufferReturn(partner);
      return 0;
    case CISP_CMD_CH_BUFFER_POOL_CONFIG_SET:
      return BufferPoolConfig(r, record, length);
    case CISP_CMD_CH_BUFFER_POOL_CONFIG_GET:
      return BufferPoolInfoGet(r, record, length);
    case CISP_CMD_CH_RAW_FRAME_PROCESS:
      return RawFrameProcess(r, record, length) == 0 ? 0 : -1;
    case CISP_CMD_CH_FACE_DETECTION_START:
      return FDStart(r);
    case CISP_CMD_CH_FACE_DETECTION_STOP:
      return FDStop(r);
    case CISP_CMD_CH_FACE_DETECTION_CONFIG_GET:
      if (length < 28) return -1;
      Wr32(record + 12, r->fdState);
      Wr32(record + 16, r->fdMaxFaces);
      Wr32(record + 20, r->fdFaceCount);
      Wr32(record + 24, Round64(FlowPoolSize(c, 2)));  // the flow's face-detection output, whole cache lines
      return 0;
    case CISP_CMD_CH_CAPTURE_MODE_SET:
    case CISP_CMD_CH_SPD_ENABLE:
      return 0;
    default:
      if (debugLevel >= 10) MSC_ERR("[%s] CMD = %#04x: UNKNOWN COMMAND\n", name, id);
      return -1;
  }
}

int CDSController::PropertyWrite(unsigned long c, uint32_t property, uint32_t value) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  if ((property & 0xFF00) == kBlurMProperties) return r->blurM ? r->blurM->PropertyWrite(property, value) : 0;
  if ((property & 0xFF00) == kMotionProperties) {
    CMotionCaptureBase* const mc = CMotionCaptureBase::pInstance;
    return mc && mc->PropertyWrite(property, value) == 0 ? 0 : -1;
  }
  switch (property) {
    case 0x1: r->dscStreamingMode = value; return 0;
    case 0x3:
      // The static tunables' check, when the board is configured.
      if (CSystemConfigurator* cfg = CSystemConfigurator::instance) cfg->StaticTunablesCheck();
      return 0;
    case 0x4: r->flowFlagsOverride = value; return 0;
    case 0x7:
      // The controller's mirror, then the focus filter's own.
      afProperty7 = value != 0;
      return r->afFilter ? r->afFilter->PropertyWrite(c, property, value, -1) : 0;
    case 0x710: focusViaCapture = value != 0; return 0;
    case 0x1101:
      // The sensor interface's compression as the next pixel format takes
      // it: 0xFF leaves it to the host's format.
      r->commands.sifCompressionForce = static_cast<uint8_t>(value);
      return 0;
    case 0x8: afWindowOverlay = value != 0; return 0;
    case 0x9: groupCommandMode = value != 0; return 0;
    case 0xC:
      // The strobe's high period in frames, which the flash sequencing and
      // the main flash timing divide by: 0 is refused.
      if (!value) {
        MSC_WRN("[%s] CH = 0x%lx strobe period 0 refused\n", name, c);
        return -1;
      }
      CStrobeDriver::strobe_hi_period_frames = value;
      return 0;
    case 0x207: {
      // The LTM's RGB tone curve, then the record's word (which the LTM's
      // start and stop follow).
      int const status = LTMRGBToneCurveEnable(r, value != 0);
      r->ltmRgbToneCurveEnabled = value != 0;
      return status;
    }
    case 0x1419:
    case 0x1421: return AuxPyramidProperty(r, property, value);
    case 0x700:
      r->highFrameRateAFRequested = value != 0;
      return CICBase::HighFPSAFConfig(c, r->contextSwitchMode != 0 && value != 0);
    case 0x6080:
      // Waits for the channel's sensor to be ready (its boot or the
      // capture's start preparation ended), whatever the value.
      return CICBase::WaitDeviceReady(c, 0);
    case 0x2:
    case 0xD:
    case 0xE:
    case 0xF:
    case 0x10: {
      CSystemConfigurator* cfg = CSystemConfigurator::instance;
      if (!cfg) return -1;
      if (property == 0x2) {
        cfg->SysConfigGet()->hPerfEnabled = (value & 0xF0000u) != 0;
        cfg->SysConfigGet()->hPerfMode = value & 0xF;
      } else if (property == 0xD) {
        cfg->DefaultISPClkControlSet(value & 0xFF, value >> 8);
      } else if (property == 0xF) {
        cfg->SysConfigGet()->eventDmaMode = static_cast<uint8_t>(value);
      } else if (property == 0x10) {
        // Frequency dithering, for a default clock between 301 and 532 MHz:
        // a new mode reapplies the clock with it.
        uint32_t const mhz = cfg->DefaultISPClkInMHzGet();
        if (mhz >= 301 && mhz <= 532 && cfg->FreqDitherModeGet() != value) {
          cfg->FreqDitherModeSet(static_cast<uint16_t>(value & 0xFFFF));
          cfg->DefaultISPClkControlSet(cfg->DefaultISPClkControlGet(), mhz);
        }
      } else {
        cfg->StatsMasterSet(static_cast<int>(value));
      }
      return 0;
    }
    case 0x506: {
      // A still of the frame at hand: one entry, frame 0, no retain, no
      // bracket (mode and flag word all ones).
      sTMSnapShotRequest q;
      q.count = 1;
      q.bracketingMode = -1;
      q.flags = 0xFFFFFFFFu;
      return CTimeMachine::SnapShot(c, &q);
    }
    case 0x6090: {
      // The video flow's VIO output: bound for 0, unbound (suspended)
      // otherwise; the flow graph's status.
      int64_t const channel[1] = {static_cast<int64_t>(c)};
      int const status =
          CProcessingBlocks::Call(c, "CImageFlow", value ? "UnbindVFlowOutputVio" : "BindVFlowOutputVio", channel, 1);
      CLogger::Print("[%s] CH = 0x%zx PropertyWrite VIO set suspend: %d\n", name, c, static_cast<int>(value));
      return status;
    }
    case 0x508:
      // The channel's sensor interface, then the capture.
      if (!CSystemConfigurator::SifInterfaceUpdate(c, static_cast<int>(value))) return -1;
      return CICBase::PropertyWrite(c, property, value);
    case 0xF00:
    case 0xF01:
    case 0xF02:
    case 0xFFF:
      return TunableProperty(c, property, value);
    case 0x10D: {
      // The capture's, then the exposure filter's.
      int const status = CICBase::PropertyWrite(c, property, value);
      int const exposure = CAEBase::PropertyWrite(c, property, value);
      return status ? status : exposure;
    }
    case 0x20: EventLogger::ShowEventLoggerList(); return 0;
    case 0x21: EventLogger::ShowEventLoggerInfo(static_cast<int>(value)); return 0;
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25: {
      // Event logger number `value`: started, stopped, resumed or paused.
      EventLogger* logger = EventLogger::LoggerGet(value);
      if (!logger) {
        MSC_WRN("[%s] CH = 0x%lx property [0x%x]: no event logger %u\n", name, c, property, value);
        return -1;
      }
      if (property == 0x22) logger->Start();
      else if (property == 0x23) logger->Stop();
      else if (property == 0x24) logger->Resume();
      else logger->Suspend();
      return 0;
    }
    case 0x26: EventLogger::ReportAll(); return 0;
    case 0x5000:
      if (CPowerControlService::instance) CPowerControlService::instance->PowerServiceEnable(value & 0xFF);
      EventLogger::ReportAll();
      return 0;
    case 0x505:
    case 0x598: {
      if (c > 3) {
        MSC_ERR("invalid I2C: [0, %d]\n", 3);
        return -1;
      }
      // The channel's bus controller: its output clock, or its dump list
      // with the key that also raises its debug level.
      CSystemConfigurator* cfg = CSystemConfigurator::instance;
      CSMBusController* smb = cfg ? cfg->SMBInstanceGet(c) : nullptr;
      if (!smb) return -1;
      if (property == 0x505) smb->SetOutputClockFrequency(value);
      else smb->SpecialFn(0, value, 0, CSMBusController::kDebugKey);
      return 0;
    }
    default:
      // The capture's own properties; its status is the write's.
      if (InRanges(property, kCaptureWrites)) return CICBase::PropertyWrite(c, property, value);
      if (InRanges(property, kExposureWrites)) return CAEBase::PropertyWrite(c, property, value);
      if (InRanges(property, kToneMappingWrites)) return CLTM::PropertyWrite(c, property, value);
      if (InRanges(property, kLensShadingProperties)) return CLSC::PropertyWrite(c, property, value);
      if (InRanges(property, kWhiteBalanceProperties)) return CAWBBase::PropertyWrite(c, property, value);
      if (InRanges(property, kTimeMachineWrites)) return CTimeMachine::PropertyWrite(c, property, value);
      if (InRanges(property, kToneCurveWrites)) return ToneCurveProperty(c, property, &value, true);
      if (InRanges(property, kFocusWrites)) return FocusProperty(r, property, &value, true);
      if (InRanges(property, kSensorTuningProperties)) return SensorTuningProperty(c, property, &value, true);
      if (InRanges(property, kAcceptedWrites)) return 0;
      MSC_WRN("[%s] CH = 0x%lx Unsupported property [0x%x]\n", name, c, property);
      return -1;
  }
}

// A property of the channel's focus filter, with its status; a channel
// without one cannot take it (a read leaves the value as it was).
int CDSController::FocusProperty(sDSCChannelInfo* r, uint32_t property, uint32_t* value, bool write) {
  CAFFilterPort* const af = r->afFilter;
  if (!af) {
    MSC_WRN("[%s] CH = 0x%lx property [0x%x]: no focus filter\n", name, r->channel, property);
    return -1;
  }
  if (write) return af->PropertyWrite(r->channel, property, *value, -1);
  uint32_t v = *value;
  int const status = af->PropertyRead(r->channel, property, &v);
  if (status == 0) *value = v;
  return status;
}

// A property of the channel's sensor tuning (channels 0-3 of the tuning
// registry); without one nothing takes it and a read leaves its value.
int CDSController::SensorTuningProperty(unsigned long c, uint32_t property, uint32_t* value, bool write) {
  CTuningParamService* registry = CTuningParamService::instance;
  CSensorTuningParam* tuning = registry && c < 4 ? registry->TuningParam(c) : nullptr;
  if (!tuning) {
    MSC_WRN("[%s] CH = 0x%lx property [0x%x]: no sensor tuning\n", name, c, property);
    return -1;
  }
  if (write) tuning->PropertyWrite(property, *value);
  else tuning->PropertyRead(property, value);
  return 0;
}

// A property of the channel's tone curve, with its status (a read leaves
// the value as it was when the curve does not answer). 0xA60, the ratio
// search's mode, also gives the exposure filter its EV-minus limits.
int CDSController::ToneCurveProperty(unsigned long c, uint32_t property, uint32_t* value, bool write) {
  if (!write) {
    int64_t const args[2] = {property, *value};
    uint32_t v = *value;
    int const status = CProcessingBlocks::Call(c, "CToneCurve", "PropertyRead", args, 2, &v, 1);
    if (status == 0) *value = v;
    return status;
  }
  int64_t const args[3] = {property, *value, -1};
  int const status = CProcessingBlocks::Call(c, "CToneCurve", "PropertyWrite", args, 3);
  if (property != 0xA60) return status;
  uint16_t const limits[2] = {10000, 20000};
  int const exposure =
      CAEBase::RecordSet(c, "EVMinusMinMaxSet", reinterpret_cast<uint8_t const*>(limits), sizeof limits, true);
  return status ? status : exposure;
}

int CDSController::AuxPyramidProperty(sDSCChannelInfo* r, uint32_t property, uint32_t value) {
  uint8_t* const p = r->auxSclPyrConfig;
  if (property == 0x1419 && value) {
    p[0] = 1, p[1] = 1, p[2] = 4;
  } else if (property == 0x1421 && value && !p[0]) {
    p[0] = 1;
  } else {
    p[0] = p[1] = p[2] = 0;
  }
  int64_t const args[3] = {p[0], p[1], p[2]};
  return CProcessingBlocks::Call(r->channel, "CAlgoControl", "AuxSclPyrConfig", args, 3);
}

// The tunable manager's performance monitor and DMA views. The monitor's
// setting carries the channel as its counter selection (low 16 bits) and
// the value as its delay (high 16 bits): a value past 16 bits would lose
// its high bits, so it is refused. Without a manager nothing is done.
int CDSController::TunableProperty(unsigned long c, uint32_t property, uint32_t value) {
  if (property == 0xF00 && value > 0xFFFF) {
    MSC_WRN("[%s] CH = 0x%lx perf monitor delay 0x%x past 16 bits refused\n", name, c, value);
    return -1;
  }
  TunableManager* tunables = TunableManager::GetInstance();
  if (!tunables) return 0;
  switch (property) {
    case 0xF00: tunables->Spawn(static_cast<uint32_t>(c & 0xFFFF) | value << 16); break;
    case 0xF01: tunables->Abort(); break;
    case 0xF02: tunables->SelectDma(value); break;
    default: tunables->DumpDmaInfo(value != 0); break;
  }
  return 0;
}

int CDSController::PropertyRead(unsigned long c, uint32_t property, uint32_t* value) {
  sDSCChannelInfo* r = Channel(c);
  if (!r || !value) return -1;
  if ((property & 0xFF00) == kBlurMProperties) return r->blurM ? r->blurM->PropertyRead(property, value) : 0;
  if ((property & 0xFF00) == kMotionProperties) {
    CMotionCaptureBase* const mc = CMotionCaptureBase::pInstance;
    return mc && mc->PropertyRead(property, value) == 0 ? 0 : -1;
  }
  switch (property) {
    case 0x1: *value = r->localRawMode; return 0;
    case 0x4: *value = (r->flowFlags[0] & 1u) | ((r->flowFlags[1] & 1u) << 1); return 0;
    case 0x7: *value = afProperty7; return 0;
    case 0x8: *value = afWindowOverlay; return 0;
    case 0x9: *value = groupCommandMode; return 0;
    case 0xC: *value = CStrobeDriver::strobe_hi_period_frames; return 0;
    case 0x207: *value = r->ltmRgbToneCurveEnabled; return 0;
    case 0x700: *value = r->highFrameRateAFRequested; return 0;
    case 0x710: *value = focusViaCapture; return 0;
    case 0x6000:
    case 0x6001: {
      // The MMU logger's log printed (0x6001 with its quiet entries too);
      // the value is left as it was.
      CMMULogger const* mmuLog = CMMU::instance ? CMMU::instance->GetLoggerInstance() : nullptr;
      if (!mmuLog) {
        MSC_WRN("[%s] CH = 0x%lx property [0x%x]: no MMU logger\n", name, c, property);
        return -1;
      }
      mmuLog->MmuLog(property == 0x6001, CLogger::Print);
      return 0;
    }
    default:
      if (InRanges(property, kCaptureReads)) return CICBase::PropertyRead(c, property, value);
      if (InRanges(property, kExposureReads)) return CAEBase::PropertyRead(c, property, value);
      if (InRanges(property, kToneMappingReads)) return CLTM::PropertyRead(c, property, value);
      if (InRanges(property, kLensShadingProperties)) return CLSC::PropertyRead(c, property, value);
      if (InRanges(property, kWhiteBalanceProperties)) return CAWBBase::PropertyRead(c, property, value);
      if (InRanges(property, kToneCurveReads)) return ToneCurveProperty(c, property, value, false);
      if (InRanges(property, kTimeMachineReads)) return CTimeMachine::PropertyRead(c, property, value);
      if (InRanges(property, kFocusReads)) return FocusProperty(r, property, value, false);
      if (InRanges(property, kSensorTuningProperties)) return SensorTuningProperty(c, property, value, false);
      if (InRanges(property, kAcceptedReads)) return 0;
      MSC_WRN("[%s] CH = 0x%lx Unsupported property [0x%x]\n", name, c, property);
      return -1;
  }
}

void CDSController::SetMultiCamBit(unsigned long c, uint32_t, bool on) {
  if (sDSCChannelInfo* r = Channel(c)) r->multiCamBit = on;
}

void CDSController::EnableMultiCamSession(bool on, uint8_t const*) {
  multiCamSessionEnabled = on;
  // The session's groups end with it.
  if (!on) {
    std::memset(channelGroup, 0, sizeof channelGroup);
    std::memset(groupChannelMask, 0, sizeof groupChannelMask);
  }
}

void CDSController::MaxDataRateGet(uint32_t mask, unsigned long count, uint64_t* rates) {
  activeChannelMask = mask;
  activeChannelCount = static_cast<uint32_t>(count);
  // One rate per channel of the mask that this controller has; the count is
  // the session's number of channels, kept as the multi-camera count, and
  // bounds nothing.
  for (unsigned long c = 0; c < channelCount; ++c) {
    if (!((mask >> c) & 1)) continue;
    uint64_t rate = 0;
    if (CICBase::SensorDataRateGet(c, &rate) != 0) {
      rate = 0;
      MSC_WRN("Possible error: maxDataRate[%d]= %lld sensor not detected!\n", static_cast<int>(c), 0LL);
    }
    rates[c] = rate;
  }
}

uint16_t CDSController::BiasCompute(uint16_t ideal, uint16_t source) {
  if (!ideal || !source) return 16384;
  uint64_t const bias = (uint64_t{source} << 14) / ideal;
  return bias > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(bias);
}

namespace {

// The module's absolute calibration as four u16 (low-CCT R/G, B/G,
// high-CCT R/G, B/G), as the host reads it back.
void AbsoluteValues(sCICHwInfo const& info, uint16_t v[4]) {
  for (int k = 0; k < 4; ++k) v[k] = static_cast<uint16_t>(info.absColorCal[k / 2] >> (16 * (k % 2)));
}

}  // namespace

bool CDSController::GetAbsColorCalBias(sDSCChannelInfo const* r, sCICHwInfo const* info, uint16_t* lowRg,
                                       uint16_t* lowBg, uint16_t* hiRg, uint16_t* hiBg) {
  if (!r || !info) return false;
  sChannelCommandState const& s = r->commands;
  bool const override = s.absColorCalOverride.valid != 0;
  uint16_t nvm[4];
  AbsoluteValues(*info, nvm);
  uint16_t source[4];
  std::memcpy(source, override ? s.absColorCalOverride.values : nvm, sizeof source);
  if (info->dualColorCalMode != 0) {
    source[2] = info->dualColorCal[0], source[3] = info->dualColorCal[1];
    if (info->dualColorCalMode == 2) source[0] = info->dualColorCal[2], source[1] = info->dualColorCal[3];
  }
  if (!override && !info->absColorCalByte) return false;
  static char const* const kTerms[4] = {"lowCCTrg", "lowCCTbg", "hiCCTrg", "hiCCTbg"};
  uint16_t bias[4] = {16384, 16384, 16384, 16384};
  if (s.idealColorCal.valid)
    for (int k = 0; k < 4; ++k) {
      bias[k] = BiasCompute(s.idealColorCal.values[k], source[k]);
      // A term of 0 has no ratio: the bias stays 1.0.
      if ((!source[k] || !s.idealColorCal.values[k]) && printEnabled)
        CLogger::Print("WARNING: %sBias defaulted to 1.0\n", kTerms[k]);
    }
  if (override && printEnabled) {
    CLogger::Print("WARNING: Overriding absolute color cal from NVM\n");
    CLogger::Print("abs nvm:   %04x  %04x  %04x  %04x  %04x\n", nvm[0], nvm[1], nvm[2], nvm[3], info->absColorCalByte);
    sChannelCommandState::sOverride const& o = s.absColorCalOverride;
    CLogger::Print("abs over:  %04x  %04x  %04x  %04x  %04x\n", o.values[0], o.values[1], o.values[2], o.values[3],
                   o.valid);
    sChannelCommandState::sOverride const& i = s.idealColorCal;
    CLogger::Print("ideal:     %04x  %04x  %04x  %04x  %04x\n", i.values[0], i.values[1], i.values[2], i.values[3],
                   i.valid);
    CLogger::Print("biases:    %04x  %04x  %04x  %04x\n", bias[0], bias[1], bias[2], bias[3]);
  }
  if (lowRg) *lowRg = bias[0];
  if (lowBg) *lowBg = bias[1];
  if (hiRg) *hiRg = bias[2];
  if (hiBg) *hiBg = bias[3];
  return true;
}

int CDSController::ConfigABSColorCal(sDSCChannelInfo const* r) {
  if (!r || !r->commands.awbFilter) return 0;
  int status = 0;
  for (unsigned long k = 0; k < channelCount; ++k) {
    sDSCChannelInfo const& rk = channels[k];
    if (!CAWBBase::ChannelInMF(r->channel, k) || !IsChannelSensorPresent(k) || !rk.setUp) continue;
    sCICHwInfo info;
    int const read = CICBase::HwInfoGet(k, &info, false);
    if (status == 0) status = read;
    uint16_t bias[4];
    if (read != 0 || !GetAbsColorCalBias(&rk, &info, &bias[0], &bias[1], &bias[2], &bias[3])) continue;
    auto const* bytes = reinterpret_cast<uint8_t const*>(bias);
    if (k == r->channel) {
      int const own = CAWBBase::RecordSet(k, "SensorCalBiasSet", bytes, sizeof bias, true);
      if (status == 0) status = own;
    }
    int const set = CAWBBase::RecordSet(k, "SensorCalBiasChannelSet", bytes, sizeof bias, true);
    if (status == 0) status = set;
  }
  // The first failure is the answer: a later channel's success does not
  // hide it.
  return status;
}

int CDSController::ConfigDualColorReCalData(sDSCChannelInfo const* r) {
  if (!r || !r->commands.awbFilter) return 0;
  int status = 0;
  for (unsigned long k = 0; k < channelCount; ++k) {
    if (!CAWBBase::ChannelInMF(r->channel, k) || !IsChannelSensorPresent(k) || !channels[k].setUp) continue;
    sCICHwInfo info;
    if (CICBase::HwInfoGet(k, &info, false) != 0 || info.dualColorCalMode == 0) continue;
    uint16_t nvm[4];
    AbsoluteValues(info, nvm);
    bool const both = info.dualColorCalMode == 2;
    uint16_t const pairs[4] = {both ? info.dualColorCal[2] : nvm[0], both ? info.dualColorCal[3] : nvm[1],
                               info.dualColorCal[0], info.dualColorCal[1]};
    int const set = CAWBBase::RecordSet(k, "MultiSensorColorCalAbsSet", reinterpret_cast<uint8_t const*>(pairs),
                                        sizeof pairs, true);
    if (status == 0) status = set;
  }
  return status;
}

bool CDSController::GetIdealColorCalData(sDSCChannelInfo const* r) {
  if (!r || !r->commands.awbFilter) return false;
  bool valid = false;
  for (unsigned long k = 0; k < channelCount; ++k) {
    if (!CAWBBase::ChannelInMF(r->channel, k)) continue;
    sChannelCommandState::sOverride const& ideal = channels[k].commands.idealColorCal;
    valid = ideal.valid != 0;
    uint16_t values[4] = {};
    if (valid) std::memcpy(values, ideal.values, sizeof values);
    CAWBBase::RecordSet(k, "SensorCalIdealChannelSet", reinterpret_cast<uint8_t const*>(values), sizeof values, true);
  }
  return valid;
}

unsigned long CDSController::PoolCount() const {
  unsigned long n = 0;
  for (unsigned long c = 0; c < channelCount; ++c)
    for (CBufferPoolDynamic* p : channels[c].outputPools) n += p != nullptr;
  return n;
}

unsigned long CDSController::PipeCount() const {
  unsigned long n = 0;
  for (unsigned long c = 0; c < channelCount; ++c) {
    sDSCChannelInfo const& r = channels[c];
    n += (r.reprocessPipe != nullptr) + (r.offlineFDPipe != nullptr) + (r.generalProcessPipe != nullptr) +
         (r.userAgentPipe != nullptr) + (r.offlineFDDcnPipe != nullptr);
  }
  return n;
}

int CDSController::Info() {
  CLogger::Print("  Channels = %d\n", static_cast<int>(channelCount));
  CLogger::Print("  hPoolMan = %p, [%s]\n", static_cast<void const*>(poolManager),
                 poolManager ? poolManager->Name() : "<NONE>");
  CLogger::Print("  sharedCached = %s\n", sharedCached ? "YES" : "NO");
  for (unsigned long c = 0; c < channelCount; ++c)
    CLogger::Print("   configNum=%d,rawFormat=%d,rawPackType=%d\n", static_cast<int>(channels[c].selectedConfig),
                   static_cast<int>(channels[c].rawFormat), static_cast<int>(channels[c].rawPackType));
  return 0;
}

int CDSController::AEEnable(unsigned long c, bool on) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  int const status = CAEBase::Enable(c, on);
  if (status == 0) r->commands.aeEnabled = on;
  return status;
}

int CDSController::ControlLoopInit(unsigned long c, int) {
  sDSCChannelInfo const* r = Channel(c);
  if (!r) return -1;
  int status = CAEBase::WordSet(c, "MaxDG", 256, true);
  // The white balance's lux estimate scales by the sensor's pixel clock:
  // the capture's information gives it once a sensor is there (a channel
  // whose hardware cannot be read counts as one without a sensor).
  sCICHwInfo hw;
  if (CICBase::HwInfoGet(c, &hw, false) == 0 && hw.sensorPresent) {
    sCICInfo info;
    int handed = CICBase::InfoGet(c, &info);
    if (handed == 0 && r->commands.awbFilter) handed = CAWBBase::SensorClockFreqSet(c, info.pixelClock);
    if (status == 0) status = handed;
  }
  int const absolute = ConfigABSColorCal(r);
  if (status == 0) status = absolute;
  int const dual = ConfigDualColorReCalData(r);
  if (status == 0) status = dual;
  GetIdealColorCalData(r);
  return status;
}

int CDSController::AWBEnable(unsigned long c, bool on) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  if (!r->commands.awbFilter) return 0;
  int const status = CAWBBase::Enable(c, on);
  if (status == 0) r->commands.awbEnabled = on;
  return status;
}

void CDSController::MasterChannelReset(unsigned long c) {
  if (CSystemConfigurator* cfg = CSystemConfigurator::instance) {
    cfg->MasterChannelSet(c, -1);
    cfg->Master3AChannelSet(c, -1);
  }
  if (c < kMaxChannels) master[c] = c;
}

unsigned int CDSController::LensSuspend(unsigned long channel) {
  if (!lensController) return 0;
  return static_cast<unsigned int>(lensController->Call(channel, kLCSuspend, nullptr, 0, nullptr, 0));
}
