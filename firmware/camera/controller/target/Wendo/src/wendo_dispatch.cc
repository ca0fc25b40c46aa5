// The newest generation's channel command dispatch, the first stage of
// the chain: one row per id {id, shortest record, handler}; every other
// id goes, unchanged, to the dual-stream dispatch.
#include <cstring>

#include "camera/channel_commands.h"
#include "camera/channel_components.h"
#include "camera/cisp_command.h"
#include "camera/depth_pools.h"
#include "camera/ds_controller_wendo.h"
#include "camera/ds_dispatch.h"
#include "camera/ic_base.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"

using dsdispatch::Failed;
using dsdispatch::Rd16;
using dsdispatch::Rd32;
using dsdispatch::Rd64;
using dsdispatch::Wr16;
using dsdispatch::Wr32;

namespace {

using M = CDSControllerWendo;
using R = sDSCChannelInfo;
using Case = dsdispatch::sCase<M>;
constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr uint32_t kNoConfig = 0xFFFF;
constexpr uint64_t kMaxPlane = 0xFFFFFFFFull;

unsigned C(R* r) { return static_cast<unsigned>(r->channel); }
uint64_t Port(M& m, char const* component, char const* operation, std::initializer_list<uint64_t> args) {
  return m.Ports()->Call(component, operation, args);
}

// A channel pool of one plane of `size` bytes with the given stride; a
// size past 32 bits configures nothing (-1).
int PoolPlane(R* r, unsigned long entry, uint64_t size, uint32_t stride) {
  if (size == 0 || size > kMaxPlane || !r->outputPools[entry]) return -1;
  uint32_t const s = static_cast<uint32_t>(size), alignment = 64;  // the output alignment
  r->outputPools[entry]->Configure(1, &s, &alignment, &stride);
  return 0;
}

// The legacy multi-camera pairing (0x012C): ignored while a session runs.
int MultiCamEnable(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  if (m.sessionActive) {
    if (m.debugLevel >= 20)
      CLogger::Print("WRN: MultiCamSession Active, ignore old API, Cnt %d activeChMask %x\n",
                     static_cast<int>(m.activeChannelCount), m.activeChannelMask);
    return 0;
  }
  bool const enable = q[12] != 0;
  r->multiCamBit = enable;
  if (!enable || ((m.activeChannelMask >> c) & 1u)) return 0;
  m.activeChannelMask |= 1u << c;
  ++m.activeChannelCount;
  for (int k = 0; k < 4; ++k) m.sessionBytes[k] = 255;
  if (m.activeChannelCount < 2) {
    m.sessionBytes[c] = 0;
    return 0;
  }
  for (unsigned long k = 0; k < 4; ++k)
    if ((m.activeChannelMask >> k) & 1u) {
      m.sessionBytes[k] = 0;
      m.sessionMembers[0] |= 1u << k;
    }
  int status = 0;
  if (m.Ports()->Has("CAEBase", c)) status = static_cast<int>(m.Ports()->Send("CAEBase", "MultiCamSessionSet", {c, 4}, m.sessionBytes, 4));
  if (m.Ports()->Has("CAWBBase", c)) status = static_cast<int>(m.Ports()->Send("CAWBBase", "MultiCamSessionSet", {c, 4}, m.sessionBytes, 4));
  return status;
}

// The master/slave exposure ratio (0x0245, unsigned 24.8): the hardware's
// own ratio is taken when it lies within 15 % of the one asked.
int MSRatioSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  float const requested = static_cast<float>(Rd32(q + 12)) / 256.0f;
  float ratio = requested;
  struct {
    uint32_t present;
    float ratio;
  } hw{};
  if (m.Ports()->Receive("CICBase", "HwInfoGet", {c}, &hw, sizeof hw) == 0 && hw.present) {
    float h = hw.ratio;
    if (h > 0.0f && h < 1.0f) h = 1.0f / h;
    if (requested != 0.0f) {
      float const q2 = h / requested;
      if (q2 > 0.85f && q2 < 1.15f) ratio = h;
    }
  }
  // A host word near the top rounds past 32 bits as a float: the largest
  // ratio the word can carry is written instead.
  float const fixed = ratio * 256.0f + 0.5f;
  uint32_t const v = !(fixed >= 0.0f) ? 0u : fixed >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(fixed);
  CICBase::PropertyWrite(c, 0x534, v);
  int const status = CAEBase::PropertyWrite(c, 0x10F, v);
  uint32_t bits;
  std::memcpy(&bits, &ratio, 4);
  Port(m, "CAlgoControl", "AEMasterSlaveRatioSet", {c, bits});
  Port(m, "CFOD", "SetSyncExposureRatio", {bits});
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x   AE M/S ratio [%6.4f]->[%6.4f] %s\n", m.Name(), C(r), static_cast<double>(requested),
                   static_cast<double>(ratio), Failed(status));
  return status;
}

int ZeRaz(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  static char const* const kText[] = {"Enable", "Disable", "Start", "Stop"};
  uint16_t const id = Rd16(q + 4);
  if (id == 0x0D12) {
    Wr32(q + 12, 4096);
    Wr32(q + 16, 512000);
    if (m.printEnabled) CLogger::Print("[%s] CH = 0x%x Get ZERAZ output size %d %d\n", m.Name(), C(r), 4096, 512000);
    return 0;
  }
  if (m.printEnabled) CLogger::Print("[%s] CH = 0x%x Set ZeRaz %s\n", m.Name(), C(r), kText[id - 0x0D0E]);
  return 0;
}

int HREnable(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  uint32_t const useCase = Rd32(q + 12), enable = Rd32(q + 16);
  int status = 0;
  if (c != 2 && c != 3 && useCase == 0) status |= CICBase::PropertyWrite(c, 0x572, enable);
  status |= static_cast<int>(Port(m, "CAlgoControl", "HREnable", {c, enable != 0, useCase}));
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x   HR Enable  %u usecase %d %s\n", m.Name(), C(r), enable, static_cast<int>(useCase),
                   Failed(status));
  return status;
}

// The face-authentication start (0x3000).
int HedrixStart(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  static char const* const kModes[] = {"AUTHENTICATION", "ENROLLMENT", "ATTENTION", "AUTH_W_COACHING_3DOD"};
  unsigned long const c = r->channel;
  uint8_t const mode = q[12];
  uint32_t const rate = Rd32(q + 16), retry = Rd32(q + 20), session = Rd32(q + 24);
  if (rate && r->selectedConfig != kNoConfig) {
    int const a = m.AEMinMaxFrameRateSet(r, rate, false), b = m.AEMinMaxFrameRateSet(r, rate, true);
    int const i = CICBase::InitFrameRateSet(c, rate);
    if (a == 0 && b == 0 && i == 0) {
      m.Pluv(c)->frameRate = static_cast<uint16_t>(rate);
      m.SlaveCameraFrameSkippingControl(r);
      m.PipelineFrequencyRequest(r);
    }
  }
  int status = static_cast<int>(kFailed);
  if (mode <= 3) status = static_cast<int>(Port(m, "CAEBase", "HedrixStart", {c, mode, rate, retry, session}));
  if (m.Ports()->Has("CFDDcnProc", c)) Port(m, "CFDDcnProc", "PropertyWrite", {c, 0x180C, mode});
  if (m.Ports()->Has("CDcnProc", c)) {
    Port(m, "CDcnProc", "PropertyWrite", {c, 0x190C, mode});
    Port(m, "CDcnProc", "PropertyWrite", {c, 0x190A, retry});
  }
  if (m.Ports()->Has("CPDEProc", c)) Port(m, "CPDEProc", "PropertyWrite", {c, 0x401B, retry});
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x  HEDRIX (%s), fps %.3f, sessionID %u, reTry %u %s\n", m.Name(), C(r),
                   mode <= 3 ? kModes[mode] : "INVALID", static_cast<double>(rate) / 256.0, session, retry,
                   Failed(status));
  return status;
}

int HedrixStop(M& m, R* r, uint8_t*, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  int const status = static_cast<int>(Port(m, "CAEBase", "HedrixStop", {c}));
  if (m.Ports()->Has("CFDDcnProc", c)) Port(m, "CFDDcnProc", "PropertyWrite", {c, 0x180D, 0});
  if (m.Ports()->Has("CDcnProc", c)) Port(m, "CDcnProc", "PropertyWrite", {c, 0x190D, 0});
  if (m.printEnabled) CLogger::Print("[%s] CH = 0x%x HedrixStop\n", m.Name(), C(r));
  return status;
}

int AttnEnable(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  if (m.Ports()->Has("CDcnProc", c)) {
    Port(m, "CDcnProc", "PropertyWrite", {c, 0x1909, q[12]});
    if (m.printEnabled) CLogger::Print("[%s] CH = 0x%x Attn Enable %d\n", m.Name(), C(r), q[12]);
  } else if (m.printEnabled) {
    CLogger::Print("[%s] CH = 0x%x Attn not avaiable \n", m.Name(), C(r));
  }
  return 0;
}

// The online attention parameters: logged only; the 128-byte block after
// the two words is read only when enabled (the record must then hold it).
int AttnOnline(M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) {
  uint32_t const enable = Rd32(q + 12), size = Rd32(q + 16);
  uint64_t version = 0;
  float f[3] = {};
  if (enable) {
    if (length < 148) return -1;
    std::memcpy(&version, q + 20, 8);
    std::memcpy(f, q + 28, 12);
  }
  if (m.printEnabled) {
    CLogger::Print("[%s] CH = 0x%x FD/MT Online Custom. Enable %d L %d\n", m.Name(), C(r), static_cast<int>(enable),
                   static_cast<int>(size));
    CLogger::Print(" \t version %d attenThreshScale %.1f irDistScale %.1f irDistOffset %.1f \n", static_cast<int>(version),
                   static_cast<double>(f[0]), static_cast<double>(f[1]), static_cast<double>(f[2]));
  }
  return 0;
}

// The VIO configuration: its bytes from +20 must lie inside the record.
int VioSetConfig(M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) {
  unsigned long const c = r->channel;
  uint32_t const type = Rd32(q + 12), size = Rd32(q + 16);
  if (size > length - 20) return -1;
  if (m.Ports()->Has("CVioProc", c)) m.Ports()->Send("CVioProc", "SetConfig", {c, type, size}, q + 20, size);
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x Set VIO action config: type %d, config %s size %d\n", m.Name(), C(r),
                   static_cast<int>(type), "+20", static_cast<int>(size));
  return 0;
}

int VioGetOutputSize(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  uint32_t const size = static_cast<uint32_t>(Port(m, "CVioProcWendo", "GetOutputSize", {c}));
  Wr32(q + 12, size);
  if (m.printEnabled) CLogger::Print("[%s] CH = 0x%x Get VIO output size: %d\n", m.Name(), C(r), static_cast<int>(size));
  PoolPlane(r, 24, size, size);
  return 0;
}

// The VIO run-time parameters: the frame rate and the threshold
// (0xFFFFFFFF keeps the context's value). The odometry's stages then run
// one frame in n (n the frame rate, 1 for 0): stage 22 always, stage 21
// only when the decimation service has it at a rate above n.
int VioRunTimeParams(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  if (!m.Ports()->Has("CVioProc", c)) return 0;
  uint32_t const rate = Rd32(q + 12), thresh = Rd32(q + 16);
  Port(m, "CVioProc", "SetParameters", {c, rate, thresh});
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x Set VIO parameters: frameRate %d thresh %d\n", m.Name(), C(r),
                   static_cast<int>(rate), static_cast<int>(thresh));
  uint32_t const n = rate ? rate : 1;
  float current = -1.0f;
  m.Ports()->Receive("CPipelineDecimationService", "IsSlotReadyToRun", {21, 0, 1}, &current, sizeof current);
  if (current > static_cast<float>(n)) Port(m, "CPipelineDecimationService", "AddOrModifyOneConfig", {21, c, 1, n});
  Port(m, "CPipelineDecimationService", "AddOrModifyOneConfig", {22, c, 1, n});
  return 0;
}

// The VIO enable: the context's enable (refused while a channel streams);
// on, the algorithm control's VIO output, the filter's pins and the video
// flow's VIO output, the pyramid buffers of the largest frame the board's
// sensors give unless the down-scale factor is 1, and the pyramid configuration; off,
// the same undone. A refused enable changes nothing else and fails the
// command: the outputs and bindings stay as the context's enable left them.
int VioEnable(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  if (!m.Ports()->Has("CVioProc", c)) return 0;
  uint32_t const enable = Rd32(q + 12);
  if (Port(m, "CVioProcWendo", "SetEnable", {c, enable}) != 0) return static_cast<int>(kFailed);
  if (enable) {
    Port(m, "CAlgoControl", "VIOEnable", {c, 1});
    Port(m, "CImageFlow", "BindVio", {c});
    Port(m, "CImageFlow", "BindVFlowOutputVio", {c});
    uint16_t const factor = c < M::kMaxChannels ? m.vioDownScale[c] : 0;
    if ((factor >> 10) != 1) {
      unsigned long width = 0, height = 0;
      m.PyramidFrameSizeGet(width, height);
      // The pyramid in the selected preview scaler's output format.
      uint32_t const format = r->previewScaler < 3 ? r->outputConfig[r->previewScaler].format : 0;
      Port(m, "CImageFlow", "RequestAuxsclPYRBuffers",
           {c, width, height, r->auxSclPyrConfig[1], r->auxSclPyrConfig[2], format, 0});
    }
    Port(m, "CAlgoControl", "AuxSclPyrConfig", {c, r->auxSclPyrConfig[0], r->auxSclPyrConfig[1], r->auxSclPyrConfig[2]});
  } else {
    Port(m, "CAlgoControl", "VIOEnable", {c, 0});
    Port(m, "CImageFlow", "UnbindVio", {c});
    Port(m, "CImageFlow", "UnbindVFlowOutputVio", {c});
  }
  if (m.printEnabled) CLogger::Print("[%s] CH = 0x%x set enable: %d\n", m.Name(), C(r), static_cast<int>(enable));
  return 0;
}

// The VIO input: the pyramid output's width (+16) and height (+24) at the
// channel's down-scale factor, and its stride (+20): the selected preview
// scaler's at a factor of 1, else the pyramid's at its level (0 below 4,
// one more for each halving past 2: 4 -> 1, 8 -> 2, 16 -> 3).
int VioInputConfigGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  uint16_t const factor = c < M::kMaxChannels ? m.vioDownScale[c] : 0;
  uint32_t const k = factor >> 10;
  uint16_t size[2] = {};
  int const status = static_cast<int>(m.Ports()->Receive("CAlgoControl", "PYRVIOOutputConfig", {c, factor}, size, sizeof size));
  unsigned level = 0;
  uint32_t stride = 0;
  if (k == 1) {
    stride = static_cast<uint32_t>(Port(m, "CImageFlow", "PreviewOutputStrideGet", {c, r->previewScaler}));
  } else {
    if (k >= 4)
      for (uint32_t v = k; v > 2; v >>= 1) ++level;
    stride = static_cast<uint32_t>(Port(m, "CImageFlow", "AuxSclPYRYOutputStrideGet", {level}));
  }
  Wr32(q + 16, size[0]);
  Wr32(q + 20, stride);
  Wr32(q + 24, size[1]);
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x VIO input format %d [%d, %d], stride[%d] %u rc= %d\n", m.Name(), C(r),
                   static_cast<int>(Rd32(q + 12)), size[0], size[1], static_cast<int>(level), stride, status);
  return status;
}

// The VIO down-scale factor (6.10): k 1, 2, 4, 8 or 16; any other becomes
// 2 (written back).
int VioDownScale(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  uint16_t factor = Rd16(q + 12);
  uint32_t k = factor >> 10;
  if (k != 1 && k != 2 && k != 4 && k != 8 && k != 16) {
    if (m.debugLevel >= 10) CLogger::Print("unsupported downscale factor=%#x,%d!\n", factor, static_cast<int>(k));
    factor = 0x800;
    k = 2;
    Wr16(q + 12, factor);
  }
  if (c < M::kMaxChannels) m.vioDownScale[c] = factor;
  if (!r->auxSclPyrConfig[0]) {
    uint8_t level = k == 1 ? 0 : k == 2 ? 1 : k == 4 ? 2 : k == 8 ? 3 : 4;
    if (q[14]) level = 4;
    r->auxSclPyrConfig[2] = level;
  }
  // The video flow's factor: its status is the command's.
  uint64_t const status = Port(m, "CFlowBase", "SetVIODownScaleFactor", {factor, c});
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x VIO down scaling factor=%#x,%d bEnableFD=%d\n", m.Name(), C(r), factor,
                   static_cast<int>(k), q[14]);
  return status == 0 ? 0 : static_cast<int>(kFailed);
}

int PdeOutputEnable(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  bool const a = q[12] != 0, b = q[13] != 0;
  if (a || b) Port(m, "CImageFlow", "AllocatePDEBuffers", {c});
  Port(m, "CAlgoControl", "PDEEnable", {c, a, b});
  return static_cast<int>(Port(m, "CTimeMachine", "PDEEnable", {c, a, b}));
}


int PdeOutputConfig(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  uint16_t const id = Rd16(q + 12), width = Rd16(q + 14), height = Rd16(q + 16), stride = Rd16(q + 18);
  PoolPlane(r, camera::DepthOutputPool(id), uint64_t{stride} * height, stride);
  return static_cast<int>(Port(m, "CPDEProc", "OutputConfig", {c, id, width, height, Rd32(q + 20)}));
}

int KeypointConfigGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint16_t v[4] = {};
  int const status = static_cast<int>(m.Ports()->Receive("CAlgoControl", "KeyPointConfigGet", {r->channel}, v, sizeof v));
  for (int k = 0; k < 4; ++k) Wr16(q + 12 + 2 * k, v[k]);
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x   Keypoint Config Get %u, %u, %u, %u %s\n", m.Name(), C(r), v[0], v[1], v[2], v[3],
                   Failed(status));
  return status;
}

int KeypointEnableGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint8_t v = 0;
  int const status = static_cast<int>(m.Ports()->Receive("CAlgoControl", "KeyPointEnableGet", {r->channel}, &v, 1));
  q[12] = v;
  if (m.printEnabled) CLogger::Print("[%s] CH = 0x%x   Keypoint Enable Get %u %s\n", m.Name(), C(r), v, Failed(status));
  return status;
}

int DataFileLoad(M& m, R*, uint8_t* q, uint32_t length, uint32_t*) {
  return static_cast<int>(m.ProcessDataFile(q, length));
}

// Several data files in one record: the count at +12, then 12-byte
// entries {type, address, size} from +16, each loaded as its own data
// file record (the command's header and channel word, then the entry). The
// entries must lie in the record; every entry is loaded, and the result is
// the OR of their results, so that a file that failed is not hidden by a
// later one that loaded.
int DataFileMultipleLoad(M& m, R*, uint8_t* q, uint32_t length, uint32_t*) {
  constexpr uint32_t kEntry = 12, kFirst = 16, kMaxFiles = 64;
  uint32_t const count = Rd32(q + 12);
  if (count > kMaxFiles || kFirst + kEntry * count > length) {
    if (m.debugLevel >= 10)
      CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "[%s] CH = 0x%x %u data files in a record of %u bytes refused\n",
                     m.Name(), Rd32(q + 8) & 0xFFFF, count, length);
    return -1;
  }
  uint32_t status = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t file[24];
    std::memcpy(file, q, 12);
    std::memcpy(file + 12, q + kFirst + kEntry * i, kEntry);
    status |= m.ProcessDataFile(file, sizeof file);
  }
  return static_cast<int>(status);
}

Case const kCases[] = {
    {0x0118, 24, DataFileLoad},
    {0x0153, 16, DataFileMultipleLoad},
    {0x012C, 13, MultiCamEnable},
    {0x0139, 88, [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) { return m.GenericProcessRequest(r, q, length); }},
    {0x0245, 16, MSRatioSet},
    {0x0D0E, 12, ZeRaz},
    {0x0D0F, 12, ZeRaz},
    {0x0D10, 12, ZeRaz},
    {0x0D11, 12, ZeRaz},
    {0x0D12, 20, ZeRaz},
    {0x1000, 12, [](M&, R*, uint8_t*, uint32_t, uint32_t*) { return 0; }},
    {0x1001, 12, [](M&, R*, uint8_t*, uint32_t, uint32_t*) { return 0; }},
    {0x1002, 12, [](M&, R*, uint8_t*, uint32_t, uint32_t*) { return 0; }},
    {0x1003, 12, [](M&, R*, uint8_t*, uint32_t, uint32_t*) { return 0; }},
    {0x1004, 12, [](M&, R*, uint8_t*, uint32_t, uint32_t*) { return static_cast<int>(kFailed); }},
    {0x1005, 20, HREnable},
    {0x2005, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return static_cast<int>(Port(m, "CAlgoControl", "LTMMetaDataConfig", {r->channel, q[12] != 0})); }},
    {0x2006, 13, [](M&, R* r, uint8_t* q, uint32_t, uint32_t*) { return CAlgoControl::PropertyWrite(r->channel, 0x1404, q[12]); }},
    {0x3000, 28, HedrixStart},
    {0x3001, 12, HedrixStop},
    {0x3005, 14,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       if (m.printEnabled) CLogger::Print("[%s] CH = 0x%x  HEDRIX ARGS set feature %d\n", m.Name(), C(r), Rd16(q + 12));
       if (m.ChannelCount() > 3) m.PropertyWrite(3, 0x1703, Rd16(q + 12));
       return 0;
     }},
    {0x3006, 14,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       if (m.printEnabled) CLogger::Print("[%s] CH = 0x%x FD ARGS set attr %d\n", m.Name(), C(r), Rd16(q + 12));
       if (m.ChannelCount() > 3) m.PropertyWrite(3, 0x1902, Rd16(q + 12));
       return 0;
     }},
    {0x3007, 12, [](M&, R*, uint8_t*, uint32_t, uint32_t*) { return 0; }},
    {0x3008, 13, AttnEnable},
    {0x3009, 20, AttnOnline},
    {0x3100, 20, VioSetConfig},
    {0x3101, 16,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       Port(m, "CVioProcWendo", "SetBlobSize", {r->channel, Rd32(q + 12)});
       if (m.printEnabled) CLogger::Print("[%s] CH = 0x%x Set VIO blob size: %d\n", m.Name(), C(r), static_cast<int>(Rd32(q + 12)));
       return 0;
     }},
    {0x3102, 20,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       Port(m, "CVioProcWendo", "SetReserveSize", {r->channel, Rd32(q + 12), Rd32(q + 16)});
       if (m.printEnabled)
         CLogger::Print("[%s] CH = 0x%x Set VIO reserveSize: %d dumpSize: %d\n", m.Name(), C(r),
                        static_cast<int>(Rd32(q + 12)), static_cast<int>(Rd32(q + 16)));
       return 0;
     }},
    {0x3103, 16, VioGetOutputSize},
    {0x3104, 20, VioRunTimeParams},
    {0x3105, 16, VioEnable},
    {0x3106, 28, VioInputConfigGet},
    {0x3107, 15, VioDownScale},
    {0x5003, 14, PdeOutputEnable},
    {0x5004, 28,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return static_cast<int>(Port(m, "CAlgoControl", "VisionResCropSet", {r->channel, Rd32(q + 12), Rd32(q + 16), Rd32(q + 20), Rd32(q + 24), 0}));
     }},
    {0x5005, 16,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return static_cast<int>(Port(m, "CAlgoControl", "VisionResSizeSet", {r->channel, Rd16(q + 12), Rd16(q + 14), 0}));
     }},
    {0x5006, 16,
     [](M&, R* r, uint8_t* q, uint32_t, uint32_t*) { return r->channel == 2 ? 0 : CAlgoControl::PropertyWrite(r->channel, 0x1401, Rd32(q + 12)); }},
    {0x500A, 20,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return static_cast<int>(Port(m, "CAlgoControl", "KeyPointConfigSet", {r->channel, Rd16(q + 12), Rd16(q + 14), Rd16(q + 16), Rd16(q + 18)}));
     }},
    {0x500B, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return static_cast<int>(Port(m, "CAlgoControl", "KeyPointEnableSet", {r->channel, q[12]})); }},
    {0x500C, 20, KeypointConfigGet},
    {0x500D, 13, KeypointEnableGet},
    {0x6001, 12, [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) { return static_cast<int>(m.Ports()->Send("CPDEProc", "CalDataGet", {r->channel}, q, length)); }},
    {0x6002, 24, PdeOutputConfig},
    {0x6005, 12, [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) { return static_cast<int>(m.Ports()->Send("CPDEProc", "CalDataSet", {r->channel}, q, length)); }},
};

}  // namespace

int CDSControllerWendo::GenericProcessRequest(sDSCChannelInfo* r, uint8_t* q, uint32_t length) {
  constexpr uint16_t kFailedFlag = 1, kInvalidFlag = 2;
  constexpr uint32_t kOutputs = 88, kOutput = 72, kMaxOutputs = 16, kInfo = 176;
  Wr16(q + 14, 0);
  Port("CTimeProfiler", "QuickProfilingBegin", {});
  uint16_t const outputs = Rd16(q + 16);
  if (outputs > kMaxOutputs) {
    Wr16(q + 14, kInvalidFlag);
    return 0;
  }
  if (kOutputs + kOutput * outputs > length) {
    Wr16(q + 14, kInvalidFlag);
    return -1;
  }
  auto const error = [&](char const* format, int index) {
    if (debugLevel >= 10) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, format, Name(), index);
  };
  uint16_t flags = 0;
  // The operation list, the action list and the output metadata (none at
  // address 0), each of one plane, then the outputs.
  CBuffer* linked[3 + kMaxOutputs] = {};
  static char const* const kListErrors[3] = {"%s: operationList == 0\n", "%s: actionList == 0\n",
                                             "%s: outputMetaData == 0\n"};
  for (unsigned k = 0; k < 3; ++k) {
    uint8_t const* list = q + 20 + 16 * k;
    uint64_t const address = Rd32(list);
    if (k == 2 && !address) continue;
    uint32_t const size = Rd32(list + 4), one = 1;
    linked[k] = HostBufferLink(CChannelCommands::DummyPool(this), Rd64(list + 8), 1, &address, &size, &one);
    if (!linked[k]) {
      flags |= kFailedFlag;
      error(kListErrors[k], 0);
    }
  }
  for (unsigned i = 0; i < outputs; ++i) {
    uint8_t const* o = q + kOutputs + kOutput * i;
    unsigned const planes = GeneralProcessPlanes(Rd16(o), false);
    uint64_t const addresses[2] = {Rd32(o + 12), Rd32(o + 32)};
    uint32_t const sizes[2] = {Rd32(o + 16), Rd32(o + 36)};
    uint32_t const thirds[2] = {Rd32(o + 20), Rd32(o + 40)};
    if (!planes)
      flags |= kInvalidFlag;
    else
      linked[3 + i] = HostBufferLink(videoDummy, Rd64(o + 24), planes, addresses, sizes, thirds);
    if (!linked[3 + i]) {
      flags |= kFailedFlag;
      error("%s: pOutputBuffer[%d] == 0\n", static_cast<int>(i));
    }
  }
  // The descriptor names every buffer; the message carries it alone, so
  // a request with a buffer missing is not posted.
  int status = 0;
  if (!flags) {
    CBuffer* descriptor = genProcInfo ? genProcInfo->Get(0) : nullptr;
    auto* d = descriptor ? static_cast<uint8_t*>(descriptor->Data(0)) : nullptr;
    if (!d || descriptor->Size(0) < kInfo) {
      if (descriptor) descriptor->Release(false, false);
      flags |= kFailedFlag;
      error("%s: pIODescrBuffer == 0\n", 0);
    } else {
      std::memset(d, 0, kInfo);
      Wr32(d + 4, outputs);
      for (unsigned k = 0; k < 3; ++k) {
        uint64_t const reference = reinterpret_cast<uintptr_t>(linked[k]);
        std::memcpy(d + 8 + 8 * k, &reference, 8);
      }
      uint64_t const timeCode = IspTimeCodeGet();
      std::memcpy(d + 32, &timeCode, 8);
      for (unsigned i = 0; i < outputs; ++i) {
        uint64_t const reference = reinterpret_cast<uintptr_t>(linked[3 + i]);
        std::memcpy(d + 48 + 8 * i, &reference, 8);
      }
      yombleMsg m = {};
      m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      m.ref.count = 1;
      m.ref.buffers[0] = descriptor;
      unsigned int const posted = r->userAgentPipe ? r->userAgentPipe->Post(&m, 0) : 0xFFFFFFFFu;
      if (posted != 0) {
        flags |= kFailedFlag;
        error("%s: hGeneralProcessPipe full\n", 0);
        status = static_cast<int>(posted);
      }
      // The message holds its own reference.
      descriptor->Release(false, false);
    }
  }
  if (flags)
    for (CBuffer* b : linked)
      if (b) b->Release(false, false);
  Wr16(q + 14, flags);
  return status;
}

bool CDSControllerWendo::HasWendoCase(uint16_t id) { return dsdispatch::Find(kCases, id) != nullptr; }

uint16_t CDSControllerWendo::WendoCaseId(size_t index) {
  return index < sizeof kCases / sizeof kCases[0] ? kCases[index].id : 0;
}

uint16_t CDSControllerWendo::WendoShortestRecord(uint16_t id) {
  Case const* row = dsdispatch::Find(kCases, id);
  return row ? row->length : 0;
}

int CDSControllerWendo::ChannelCommand(uint8_t* q, uint32_t length, uint32_t* replyLength, uint32_t* disposition,
                                       bool flag) {
  uint32_t scratch = 0;
  if (!disposition) disposition = &scratch;
  *disposition = 0;
  if (!q || length < kCIspChannelCmdHeaderSize) return -1;
  uint16_t const id = Rd16(q + 4);
  Case const* row = dsdispatch::Find(kCases, id);
  if (!row) return CDSControllerPluv::ChannelCommand(q, length, replyLength, disposition, flag);
  unsigned long const c = Rd32(q + 8) & 0xFFFF;
  sDSCChannelInfo* r = Channel(c);
  if (!r || length < row->length) {
    if (debugLevel >= 10)
      CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "[%s] CMD = %#04x: record of %u bytes, %u needed, channel %u\n",
                     Name(), id, length, row->length, static_cast<unsigned>(c));
    return -1;
  }
  return row->run(*this, r, q, length, disposition);
}
