// The dual-stream controller's channel command dispatch: one row per id
// {id, shortest record, handler}, the statistics commands through their
// own table, every other id to the base.
#include <cstring>
#include <initializer_list>

#include "camera/cisp_command.h"
#include "camera/ds_controller_pluv.h"
#include "camera/ds_dispatch.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"
#include "yomble/logger.h"

using dsdispatch::Rd16;
using dsdispatch::Rd32;
using dsdispatch::Wr16;
using dsdispatch::Wr32;

namespace {

using Case = dsdispatch::sCase<CDSControllerPluv>;
using M = CDSControllerPluv;
using R = sDSCChannelInfo;

sBTRect Rect32(uint8_t const* p) { return {Rd32(p), Rd32(p + 4), Rd32(p + 8), Rd32(p + 12)}; }

// The BES crop of output k (0x0801, 0x080C) and the YCC crop (0x0B10): kept
// as the host's request; a crop outside the requested FES output is logged
// and still applied. The crop itself is the one the scaler step stores (a
// YCC crop stored here first would read as unchanged there, and its
// processing window would never be sent).
int CropSet(M& m, R* r, uint8_t* q, unsigned kind) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = *m.Pluv(c);
  sBTRect const rect = Rect32(q + 12);
  m.CropRequestSet(c, kind, rect);
  if (p.fesSizeSet && (uint64_t{rect.x} + rect.width > p.fesOutWidth || uint64_t{rect.y} + rect.height > p.fesOutHeight)) {
    if (kind < 2)
      CLogger::Print("Invalid BES[%d] crop [%d %d %d %d]  FES output [%d %d] ch = %d!\n", static_cast<int>(kind), rect.x,
                     rect.y, rect.width, rect.height, p.fesOutWidth, p.fesOutHeight, static_cast<int>(c));
    else
      CLogger::Print("Invalid YCC crop [%d %d %d %d]  FES output [%d %d] ch = %d!\n", rect.x, rect.y, rect.width,
                     rect.height, p.fesOutWidth, p.fesOutHeight, static_cast<int>(c));
  }
  if (p.fesSizeSet && p.fesAdjust)
    m.ApplyFESAdjustment(c);
  else if (kind < 2)
    m.ProcessBESCropCommand(c, rect, kind);
  else
    m.ProcessYCCCropCommand(c, rect);
  return 0;
}

int PreviewScalerSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  if (q[12] > 2) return -1;
  r->previewScaler = q[12];
  return static_cast<int>(m.Ports()->Call("CDSControllerBase", "FDRecMappingReionSet", {r->channel}));
}

int MaxZoomGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  sMaxZoomFactor z{};
  m.ComputeMaxZoomFactor(r->channel, &z);
  Wr16(q + 12, z.overall);
  Wr16(q + 14, 1024);
  if (m.printEnabled)
    CLogger::Print("[%s] CH = %d  Zoom factor [%d, %d], %s\n", m.Name(), static_cast<int>(r->channel), z.overall, 1024, "");
  return 0;
}

// The zoom factor: raised to 1x and written back, kept as the channel's
// last zoom command, then applied (stored only while not started).
int ZoomSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint16_t f = Rd16(q + 12);
  if (f < 1024) {
    f = 1024;
    Wr16(q + 12, f);
  }
  unsigned long const c = r->channel;
  // With the auxiliary scaler cascaded the zoom is a one-entry
  // multi-camera zoom of the channel at that factor for every output.
  if (m.Pluv(c)->auxSclCascade) {
    uint8_t entry[18] = {};
    Wr16(entry + 8, 1);
    uint16_t const values[4] = {static_cast<uint16_t>(c), f, f, f};
    std::memcpy(entry + 10, values, sizeof values);
    bool const waiting[1] = {!r->channelStarted};
    m.ProcessMulitCamZoomCommand(entry, waiting);
    return 0;
  }
  // The command as the zoom reads it (header and a 32-bit factor: the
  // host's 16 bits, nothing of what follows, which a 14-byte record lacks).
  uint8_t record[16];
  std::memcpy(record, q, 12);
  Wr32(record + 12, f);
  std::memcpy(m.Pluv(c)->lastZoomCommand, record, 16);
  if ((Rd32(q + 8) >> 31) && m.ChannelCount() > 1) {
    std::memcpy(m.Pluv(0)->lastZoomCommand, record, 16);
    std::memcpy(m.Pluv(1)->lastZoomCommand, record, 16);
  }
  m.ProcessZoomCommand(record, sizeof record, !r->channelStarted);
  return 0;
}

// A started channel's zoom again after its outputs changed: its
// multi-camera zoom entry when it has one, else its last zoom command
// (none before the host's first zoom).
void ZoomReapply(M& m, R* r) {
  if (!r->channelStarted) return;
  sDSCChannelInfoPluv& p = *m.Pluv(r->channel);
  if (p.pendingMultiCamZoom) {
    uint8_t record[18] = {};
    Wr16(record + 8, 1);
    std::memcpy(record + 10, p.multiCamEntry, sizeof p.multiCamEntry);
    bool const mine[1] = {p.multiCamEntry[0] == r->channel};
    m.ProcessMulitCamZoomCommand(record, mine);
  } else if (Rd32(p.lastZoomCommand + 12)) {
    uint8_t record[16];
    std::memcpy(record, p.lastZoomCommand, sizeof record);
    m.ProcessZoomCommand(record, sizeof record, true);
  }
}

// The outputs' configuration (0x0B01, 0x0B09, 0x0B07): the base's case
// first, whose status is the command's; a configuration the base took
// gives a scaler output's size to the processing window (the capture
// output's the base gives itself), a started channel's zoom follows it,
// and the output's stream is switched on, started or not (a channel
// configured before its start streams the output from its first frame).
// The record has no output stream tag yet: 0, so the stream goes on at
// once.
int OutputConfigSet(M& m, R* r, uint8_t* q, uint32_t length, uint32_t* disposition) {
  uint16_t const id = Rd16(q + 4);
  uint32_t reply = length;
  int const status = m.CDSController::ChannelCommand(q, length, &reply, disposition, false);
  if (status != 0) return status;
  unsigned long const k = id == CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET ? 1 : id == CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET ? 2 : 0;
  if (k < 2 && CProcWindowService::instance) {
    sProcWindowRect crops[CProcWindowService::kCrops];
    sProcWindowSize sizes[CProcWindowService::kSizes];
    m.ProcWindowRequest(r, crops, sizes);
    sizes[2 + k] = {Rd32(q + 12), Rd32(q + 16)};
    m.ProcWindowRecord(r, crops, sizes, 0, 1u << (2 + k), m.WindowFlags(r->channel));
  }
  if (r->channelStarted) ZoomReapply(m, r);
  m.Ports()->Call("CAlgoControlBESProc", "OutputStreamEnable", {r->channel, k, 1, 0});
  return status;
}

// The largest YCC plane a host may configure (the pools' cap).
constexpr uint64_t kMaxYccPlane = CDSController::kMaxPlaneSize;
// The channel's YCC output pools.
constexpr unsigned long kYccPool = 6, kYccCapturePool = 19;

// A YCC pool of `planes` planes (the second half the first's height), each
// `stride` a row; -1 without the pool or when the pool refuses.
int YccPoolConfigure(R* r, unsigned long pool, unsigned long planes, uint32_t stride, uint32_t height) {
  CBufferPoolDynamic* p = r->outputPools[pool];
  if (!p) return -1;
  uint32_t const sizes[2] = {stride * height, stride * (height / 2)};
  uint32_t const strides[2] = {stride, stride};
  uint32_t const alignments[2] = {CDSController::rawAlignment, CDSController::rawAlignment};
  return p->Configure(planes, sizes, alignments, strides) == 0 ? 0 : -1;
}

// Whether a YCC output of `stride` x `height` bytes fits a plane, and its
// colour range has a table: anything else is refused before it is kept.
bool YccOutputValid(uint32_t stride, uint32_t height, uint32_t range) {
  uint64_t const size = uint64_t{stride} * height;
  return stride && height && size <= kMaxYccPlane && dsgeo::ColorRangeTable(range);
}

// The YCC output (0x0B06): stride +12, colour range +16, height +20; in
// the 32-byte form also the pixel format +24 and the compression flag +28,
// which the colour processor then takes with the output's enable.
int YccOutputSet(M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = *m.Pluv(c);
  uint32_t const stride = Rd32(q + 12), range = Rd32(q + 16), height = Rd32(q + 20);
  bool const full = length >= 32;
  uint32_t const format = full ? Rd32(q + 24) : 0;
  uint8_t const compressed = full && q[28] ? 1 : 0;
  if (!YccOutputValid(stride, height, range)) return -1;
  p.yccStride = stride;
  p.yccCompression = compressed;
  if (compressed) {
    if (p.fesSizeSet && p.fesAdjust) {
      sBTRect crop = p.yccCrop;
      crop.x &= ~31u;
      crop.y &= ~7u;
      m.ProcessYCCCropCommand(c, crop);
    }
    if (m.debugLevel >= 10 && (p.yccCrop.x % 32 || p.yccCrop.y % 8))
      CLogger::Error("ERR: ", "CDSControllerPluvCmdProcess", __LINE__,
                     "YCC compression constraint not met! crop = [%d %d %d %d] ch = %d\n", p.yccCrop.x, p.yccCrop.y,
                     p.yccCrop.width, p.yccCrop.height, static_cast<int>(c));
  }
  if (YccPoolConfigure(r, kYccPool, 2, stride, height) != 0) return -1;
  p.yccHeight = height;
  r->outputEnable[sDSCChannelInfo::kScaler2Configured] = 1;
  m.DeterminePreviewScaler(r, c);
  ZoomReapply(m, r);
  int status = m.OutputColorRangeConfig(r, range, 0);
  p.yccFormat = format;
  p.yccRange = range;
  r->outputConfig[0].range = r->outputConfig[1].range = range;
  if (!full) return status;
  m.Ports()->Call("CAlgoControl", "ClrProcOutputFormatSet", {c, format, compressed});
  // No output stream tag is kept for the channel: 0.
  return static_cast<int>(m.Ports()->Call("CAlgoControl", "ClrProcOutputEnable", {c, 1, 0}));
}

// The YCC capture output (0x0B0E): stride +12, colour range +16, height
// +20; one plane of stride x height bytes.
int YccCaptureOutputSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = *m.Pluv(c);
  uint32_t const stride = Rd32(q + 12), range = Rd32(q + 16), height = Rd32(q + 20);
  if (!YccOutputValid(stride, height, range) || YccPoolConfigure(r, kYccCapturePool, 1, stride, height) != 0)
    return -1;
  p.yccCaptureStride = stride;
  r->outputEnable[sDSCChannelInfo::kScaler2Configured] = 1;
  m.OutputColorRangeConfig(r, range, 2);
  return static_cast<int>(m.Ports()->Call("CAlgoControl", "ClrProcOutputEnable", {c, 1, 0}));
}

// The output enable (0x0B12): +12 the output, +16 the switch. Scaler
// outputs 0 and 1 through the back-end scaler, the YCC output (2) through
// the algorithm control, each with the channel's output stream tag (0: no
// writer yet); any other output answers 0 and does nothing. A disable
// drops the output's pending crop requests and, for an output that was on,
// waits until the stream change may proceed.
int OutputEnable(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint32_t const index = Rd32(q + 12);
  bool const enable = q[16] != 0;
  unsigned long const c = r->channel;
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x   OutputIndex %d: En=%d\n", m.Name(), static_cast<unsigned>(c), static_cast<int>(index),
                   enable ? 1 : 0);
  if (index > 2) return 0;
  sDSCChannelInfoPluv& p = *m.Pluv(c);
  bool const was = p.outEnabled[index] != 0;
  if (index < 2)
    m.Ports()->Call("CAlgoControlBESProc", "OutputStreamEnable", {c, index, enable, 0});
  else
    m.Ports()->Call("CAlgoControl", "ClrProcOutputEnable", {c, enable, 0});
  p.outEnabled[index] = enable;
  if (!enable) {
    p.requestSet[index] = 0;
    if (index == 2) p.yccCaptureCropSet = 0;
  }
  if (was && !enable) m.Ports()->Call("CAlgoControl", "WaitOutputStreamChangeReady", {c});
  return 0;
}

// The YCC capture output's crop (0x0B11): kept and marked set, given to
// the capture as its processing window 6 (whose status is the command's)
// and, before the stream, to the processing-window service as crop 7;
// then the FES follows the host's crops when it asked for that.
int YccCaptureCropSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = *m.Pluv(c);
  p.yccCaptureCrop = Rect32(q + 12);
  p.yccCaptureCropSet = 1;
  int const status = CICBase::ProcWindowSizeSet(c, 6, &p.yccCaptureCrop, nullptr);
  if (!r->channelStarted) m.ProcWindowsRecord(c, 1u << 7, 0);
  if (p.fesSizeSet && p.fesAdjust) m.ApplyFESAdjustment(c);
  return status;
}

int FesCropSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint32_t w = 0, h = 0;
  m.ComputeSinglePipelineMaxFESOutputSize(r->channel, &w, &h);
  return m.ProcessFESCropCommand(r->channel, Rect32(q + 12));
}

int FesSizeSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint32_t w = 0, h = 0;
  m.ComputeSinglePipelineMaxFESOutputSize(r->channel, &w, &h);
  return m.ProcessFESSizeCommand(r->channel, Rd32(q + 12), Rd32(q + 16));
}

int FesCropGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  sDSCChannelInfoPluv const& p = *m.Pluv(r->channel);
  Wr32(q + 12, p.fesCrop.x);
  Wr32(q + 16, p.fesCrop.y);
  Wr32(q + 20, p.fesCrop.width);
  Wr32(q + 24, p.fesCrop.height);
  Wr32(q + 28, p.fesOutWidth);
  Wr32(q + 32, p.fesOutHeight);
  return 0;
}

// The hardware blocks the host may switch: {block, processor, component}.
struct sBlock {
  uint32_t block;
  char const* processor;
  uint32_t component;
};
constexpr sBlock kBlocks[] = {
    {0, "CAlgoControlBayerProc", 0},   {1, "CAlgoControlBayerProc", 1},   {3, "CAlgoControlBayerProc", 3},
    {5, "CAlgoControlBayerProc", 5},   {6, "CAlgoControlBayerProc", 6},   {8, "CAlgoControlBayerProc", 8},
    {11, "CAlgoControlBayerProc", 13}, {12, "CAlgoControlBayerProc", 14}, {13, "CAlgoControlBayerProc", 11},
    {14, "CAlgoControlBayerProc", 12}, {15, "CAlgoControl", 44},          {103, "CAlgoControlNoiClrProc", 10},
    {106, "CAlgoControlNoiClrProc", 14},
};

int HardwareBlock(M& m, R* r, uint8_t* q, bool enable) {
  uint32_t const block = Rd32(q + 12);
  unsigned long const c = r->channel;
  if (block == 300) return static_cast<int>(m.Ports()->Call("CVisionResize", "PDPEnable", {c, enable}));
  for (sBlock const& b : kBlocks)
    if (b.block == block) return static_cast<int>(m.Ports()->Call(b.processor, "ComponentEnable", {c, b.component, enable, 1}));
  if (m.debugLevel >= 10)
    CLogger::Print("%s: Unsupported command request; CMD id = 0x%x\n", m.Name(), static_cast<unsigned>(Rd16(q + 4)));
  return 0;
}

int KnobManual(M& m, R* r, uint8_t* q, bool enable) {
  int32_t const id = static_cast<int32_t>(Rd32(q + 12));
  if (id != 0 && id != 1 && id != 2 && id != 4) return -1;
  return static_cast<int>(
      m.Ports()->Call("CAlgoControlNoiClrProc", "LuxAdaptationOpModeSet", {r->channel, static_cast<uint64_t>(id), enable ? 0u : 1u}));
}

int TemporalStart(M& m, R* r, uint8_t*, uint32_t, uint32_t* d) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv const& p = *m.Pluv(c);
  if (p.tfReference) {
    *d = 2;
    return 0;
  }
  uint32_t w = 0, h = 0;
  m.ComputeSinglePipelineMaxFESOutputSize(c, &w, &h);
  uint32_t const s = p.scalerBypass ? 1 : 0;
  return m.TemporalFilterStart(c, (w + 1) >> s, (h + 1) >> s, false);
}

int TemporalStop(M& m, R* r, uint8_t*, uint32_t, uint32_t*) {
  sDSCChannelInfoPluv const& p = *m.Pluv(r->channel);
  if (!p.tfReference) return 0;
  return m.TemporalFilterStop(r->channel, p.fesOutWidth, p.fesOutHeight);
}

int Focus(M& m, R* r, uint8_t* q, uint32_t, uint32_t* d) {
  unsigned long const c = r->channel;
  uint32_t const word = Rd32(q + 8);
  CDSPorts& ports = *m.Ports();
  switch (Rd16(q + 4)) {
    case 0x8400: return m.AFWindowGet(r, q, d);
    case 0x8401: return m.AFWindowSet(r, q, d);
    case 0x8403: {
      int const status = m.ProcessAFWindowWeightSet(r, q + 12);
      if (m.drawAFWindows) m.DrawAFWindows(r, 5, false);
      return status;
    }
    case 0x8404: return m.AFFaceWindowConfig(r, q);
    case 0x8412: return m.AFFloatingConfig(r, q);
    case 0x8415: return m.FocusNow(r, q, d);
    case 0x8416:
      ports.Call("CAFVelmor", "PropertyWrite", {word, 6, q[12], static_cast<uint64_t>(-1)});
      return 0;
    case 0x8417:
      m.msContrastFocus = q[12];
      ports.Call("CAFVelmor", "PropertyWrite", {c, 7, q[12], static_cast<uint64_t>(-1)});
      return 0;
    case 0x8418:
    case 0x8419: {
      // A channel without a focus filter has no slave answer to give.
      if (!ports.Has("CAFVelmor", c)) return -1;
      int32_t v = 0;
      int const status = static_cast<int>(
          ports.Receive("CAFVelmor", Rd16(q + 4) == 0x8418 ? "FocusSlavePosGet" : "FocusSlaveDistGet", {word}, &v, sizeof v));
      Wr32(q + 12, static_cast<uint32_t>(v));
      return status;
    }
    case 0x841A: {
      if (!ports.Has("CAFVelmor", c)) return -1;
      uint32_t const b = Rd32(q + 12);
      uint32_t const focus = b == 1 || b == 2 ? 1 : 0, pdaf = b == 1 ? 6 : 7;
      int const status = static_cast<int>(ports.Call("CAFVelmor", "FocusMultiCamBehaviorSet", {word, focus}));
      if (ports.Has("CPDAF", c)) ports.Call("CPDAF", "setMultiCamBehavior", {pdaf});
      return status;
    }
  }
  return -1;
}

int Projector(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return m.ProjectorCommand(r, q); }

int Bracket(M& m, R* r, uint8_t* q, uint32_t, uint32_t* d) { return m.BracketCommand(r, q, d); }

int ProjectorBracket(M& m, R* r, uint8_t* q, uint32_t, uint32_t* d) { return m.ProjectorBracketCommand(r, q, d); }

int FaceBracket(M& m, R* r, uint8_t* q, uint32_t, uint32_t* d) { return m.FaceProjectorBracketSet(r, q, d); }

// The spatial noise filter on the Bayer processor (0xC400, 0xC401): the
// channel's flag follows the filter only when the call succeeds.
int SpatialNoiseFilter(M& m, R* r, bool enable) {
  int const status = static_cast<int>(m.Ports()->Call("CAlgoControlBayerProc", "RNFEnable", {r->channel, enable, 1}));
  if (status == 0) m.Pluv(r->channel)->snfEnabled = enable ? 1 : 0;
  return status;
}

int SpatialNoiseKnobGet(M& m, R* r, uint8_t* q) {
  uint8_t knob = 0;
  int const status =
      static_cast<int>(m.Ports()->Receive("CAlgoControlBayerProc", "RNFKnobGet", {r->channel}, &knob, sizeof knob));
  q[12] = knob;
  return status;
}

// The channel's defect-pixel filter (0xC503 to 0xC50E), by operation with
// the record's fields in order; a channel without the filter has no one
// to take the request and refuses it.
int DefectPixel(M& m, R* r, char const* operation, std::initializer_list<uint64_t> args) {
  if (!m.Ports()->Has("CDPCVelmor", r->channel)) return -1;
  return static_cast<int>(m.Ports()->Call("CDPCVelmor", operation, args));
}

int DefectThreshold(M& m, R* r, uint8_t* q, char const* operation) {
  return DefectPixel(m, r, operation, {r->channel, Rd16(q + 12), Rd16(q + 14), Rd16(q + 16), Rd16(q + 18), q[20]});
}

int DefectMaximum(M& m, R* r, uint8_t* q, char const* operation) {
  return DefectPixel(m, r, operation, {r->channel, q[12], q[13], q[14], q[15], q[16]});
}

// Focus pixels (0xC600): bits 0 to 6 of the word as seven flags.
int FocusPixels(M& m, R* r, uint8_t* q) {
  uint32_t const b = Rd32(q + 12);
  return static_cast<int>(m.Ports()->Call("CAlgoControl", "FocusPixelEnable",
                                          {r->channel, b & 1u, b >> 1 & 1u, b >> 2 & 1u, b >> 3 & 1u, b >> 4 & 1u,
                                           b >> 5 & 1u, b >> 6 & 1u}));
}

// --- Image-quality blocks (group 0x0A) ---------------------------------

constexpr char const* kBayer = "CAlgoControlBayerProc";
constexpr char const* kNoiClr = "CAlgoControlNoiClrProc";
constexpr char const* kBes = "CAlgoControlBESProc";
constexpr char const* kAlgo = "CAlgoControl";

int Block(M& m, char const* component, char const* operation, std::initializer_list<uint64_t> args) {
  return static_cast<int>(m.Ports()->Call(component, operation, args));
}

// A one-byte read of a block written at `at` when the block answered.
int KnobGet(M& m, char const* component, char const* operation, std::initializer_list<uint64_t> args, uint8_t* at) {
  uint8_t knob = 0;
  int const status = static_cast<int>(m.Ports()->Receive(component, operation, args, &knob, sizeof knob));
  if (status == 0) *at = knob;
  return status;
}

// The base's own step for the command first (the lens-shading filter's
// part of the adaptive shading commands); its status is not the command's.
void BaseFirst(M& m, uint8_t* q, uint32_t length, uint32_t* disposition) {
  uint32_t reply = length;
  m.CDSController::ChannelCommand(q, length, &reply, disposition, false);
}

// The lux-adaptation tables are five (0-4): a table past them has no mark
// in the channel record and no table in the block.
constexpr uint16_t kLuxTables = 5;
// The host's table from +14: count, the eight light nodes, the eight knobs,
// the bias mode and value.
constexpr uint32_t kLuxTableAt = 14, kLuxTableBytes = 30;

int LuxTableSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint16_t const id = Rd16(q + 12);
  if (id >= kLuxTables) return -1;
  int const status = static_cast<int>(
      m.Ports()->Send(kNoiClr, "LuxAdaptationTableSet", {r->channel, id}, q + kLuxTableAt, kLuxTableBytes));
  m.Pluv(r->channel)->luxTableSet[id] = 1;
  return status;
}

int LuxTableGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint16_t const id = Rd16(q + 12);
  if (id >= kLuxTables) return -1;
  uint8_t table[kLuxTableBytes];
  int const status =
      static_cast<int>(m.Ports()->Receive(kNoiClr, "LuxAdaptationTableGet", {r->channel, id}, table, sizeof table));
  if (status == 0) std::memcpy(q + kLuxTableAt, table, sizeof table);
  return status;
}

int LuxInputModeGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint32_t mode = 0;
  int const status =
      static_cast<int>(m.Ports()->Receive(kNoiClr, "LuxAdaptationInputModeGet", {r->channel}, &mode, sizeof mode));
  if (status == 0 && mode <= 1) Wr16(q + 14, static_cast<uint16_t>(mode));
  return status;
}

// The adaptive shading's polynomial table: table +12, n coefficients (+16),
// a value (+20), then n s64 coefficients from +24, all inside the record.
int PolynomialSet(M& m, R* r, uint8_t* q, uint32_t length, uint32_t* d) {
  uint8_t const n = q[16];
  if (24u + 8u * n > length) return -1;
  BaseFirst(m, q, length, d);
  return static_cast<int>(m.Ports()->Send(kBayer, "ALSPolynomialTableSet", {r->channel, q[12], n, Rd32(q + 20)}, q + 24,
                                          8u * n));
}

// The spatial filter's gain adaptation: only for table 0 (+12); the table
// has eight points (gains u16 from +16, knobs u8 from +32).
constexpr uint16_t kGainPoints = 8;
constexpr uint32_t kGainTableBytes = 2 * kGainPoints + kGainPoints;

int GainTableSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  if (Rd16(q + 12) != 0) return 0;
  uint16_t const count = Rd16(q + 14);
  if (count > kGainPoints) return -1;
  return static_cast<int>(
      m.Ports()->Send(kBayer, "RNFKnobGainAdaptationTableSet", {r->channel, count}, q + 16, kGainTableBytes));
}

int GainTableGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  if (Rd16(q + 12) != 0) return 0;
  uint8_t table[2 + kGainTableBytes];  // count, gains, knobs
  int const status = static_cast<int>(
      m.Ports()->Receive(kBayer, "RNFKnobGainAdaptationTableGet", {r->channel}, table, sizeof table));
  if (status == 0) std::memcpy(q + 14, table, sizeof table);
  return status;
}

// The whole record goes to the lens-shading filter, then to the Bayer
// processor, whose status is the command's.
int ProfileSet(M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) {
  m.Ports()->Send("CLSC", "ALS2ProfileSet", {r->channel}, q, length);
  return static_cast<int>(m.Ports()->Send(kBayer, "ALS2ProfileSet", {r->channel}, q, length));
}

// A switch of the lens-shading filter (now), then of the Bayer processor.
int ShadingSwitch(M& m, R* r, uint8_t* q, char const* operation) {
  Block(m, "CLSC", operation, {r->channel, q[12], 1});
  return Block(m, kBayer, operation, {r->channel, q[12]});
}

// Tile distortion correction: e +12, a +13, b +14, and d +15 in the
// 20-byte form (the shorter form's d is e).
int TileGdcEnable(M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) {
  uint8_t const e = q[12], a = q[13], b = q[14], d = length == 20 ? q[15] : q[12];
  m.Pluv(r->channel)->tileGdc = e || d ? 1 : 0;
  Block(m, kAlgo, "TileGDCEnable", {r->channel, e != 0, d != 0, a != 0, b != 0});
  return 0;
}

int LtmModeSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint32_t const mode = Rd32(q + 12);
  Block(m, kAlgo, "LTMProcModeSet", {r->channel, mode});
  Block(m, "CAFVelmor", "PropertyWrite", {r->channel, 0x74A, mode == 1, static_cast<uint64_t>(-1)});
  return 0;
}

// The largest distortion-correction strength for the 13 words at +12 (a
// 64-bit value, then c0-c10), written at +80 when the control answers.
int MaxGdcStrengthGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint32_t config[13];
  std::memcpy(config, q + 12, sizeof config);
  uint32_t strength = 0;
  uint64_t const at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(config));
  if (m.Ports()->Receive(kAlgo, "MaxGDCStrengthGet", {r->channel, at}, &strength, sizeof strength) == 0)
    Wr32(q + 80, strength);
  return 0;
}

// --- Temporal filter and spatial radial gains (groups 0xC1, 0xC4) -----

int MotionHistoryStart(M& m, R* r, uint8_t*, uint32_t, uint32_t* d) {
  sDSCChannelInfoPluv const& p = *m.Pluv(r->channel);
  if (p.motionHistoryRunning) {
    *d = 2;
    return 0;
  }
  return m.TemporalFilterMotionHistoryStart(r->channel, p.fesOutWidth, p.fesOutHeight);
}

int MotionHistoryStop(M& m, R* r, uint8_t*, uint32_t, uint32_t*) {
  sDSCChannelInfoPluv const& p = *m.Pluv(r->channel);
  return m.TemporalFilterMotionHistoryStop(r->channel, p.fesOutWidth, p.fesOutHeight);
}

// Averaging off, then the temporal filter's configuration again; either
// failing fails the command.
int AverageStop(M& m, R* r, uint8_t*, uint32_t, uint32_t*) {
  sDSCChannelInfoPluv const& p = *m.Pluv(r->channel);
  uint32_t status = static_cast<uint32_t>(Block(m, kNoiClr, "TFTNRAverageEnable", {r->channel, 0, 1}));
  status |= static_cast<uint32_t>(
      Block(m, kNoiClr, "TFConfig", {r->channel, p.tfConfig[0], p.tfConfig[1], p.tfConfigByte, 1}));
  return static_cast<int>(status);
}

// The filter's enable follows the call only when it succeeds; enabling
// needs the reference frame of a started filter.
int TemporalEnable(M& m, R* r, bool enable) {
  sDSCChannelInfoPluv& p = *m.Pluv(r->channel);
  if (enable && !p.tfReference) {
    if (m.debugLevel >= 10) CLogger::Print("Temporal filtering is not started yet!\n");
    return -1;
  }
  int const status = Block(m, kNoiClr, "TFEnable", {r->channel, enable, 1});
  if (status == 0) p.tfEnabled = enable ? 1 : 0;
  return status;
}

// The temporal filter's four parameter arrays (5, 5, 3 and 3 words from
// +12), for the whole channel word.
constexpr uint32_t kCtfWords = 16;
int CtfParamSet(M& m, R*, uint8_t* q, uint32_t, uint32_t*) {
  return static_cast<int>(m.Ports()->Send(kAlgo, "CTFParamSet", {Rd32(q + 8)}, q + 12, 4 * kCtfWords));
}

// The spatial filter's radial gains: the radius scale kept, then the scale
// and the 257 gains to the Bayer processor and the gains to the vision
// resizer (with the scale's low byte) where the channel has one.
constexpr uint32_t kRadialGains = 257;
int RadialGainSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = *m.Pluv(c);
  uint16_t const scale = Rd16(q + 12);
  p.radialGainScale = scale;
  uint32_t status = static_cast<uint32_t>(Block(m, kBayer, "RNFRadiusScaleSet", {c, scale}));
  status |= static_cast<uint32_t>(m.Ports()->Send(kBayer, "RNFRadialGainsInit", {c}, q + 14, 2 * kRadialGains));
  if (m.Ports()->Has("CVisionResize", c))
    status |= static_cast<uint32_t>(
        m.Ports()->Send("CVisionResize", "RadialGainInit", {c, scale & 0xFFu}, q + 14, 2 * kRadialGains));
  p.radialGainsSet = 1;
  return static_cast<int>(status);
}


// --- Channel control (group 0x01) ---------------------------------------

// A processing mode word of the host: 1 and 2 as they are, anything else 0.
uint32_t Mode12(uint32_t m) { return m == 1 || m == 2 ? m : 0; }

// The slave camera's processing (0x013E): the algorithm control and the
// frame history each told the mode; the frame history's status is the
// command's.
int SlaveProcessingConfig(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  uint32_t const mode = Mode12(Rd32(q + 12));
  Block(m, kAlgo, "SlaveCameraProcessingConfig", {c, mode});
  int const status = Block(m, "CTimeMachine", "SlaveCameraProcessingConfig", {c, mode});
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x Slave Processing Config [%d]\n", m.Name(), static_cast<unsigned>(c),
                   static_cast<int>(mode));
  return status;
}

// The capture's processing (0x0140): the frame history's capture mode
// (+12), the algorithm control's phase-detection raw (+16) and focus-pixel
// data (+17) outputs; any of the three failing fails the command.
int CaptureProcessingConfig(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  uint32_t status = static_cast<uint32_t>(Block(m, "CTimeMachine", "CaptureConfig", {c, Mode12(Rd32(q + 12))}));
  status |= static_cast<uint32_t>(Block(m, kAlgo, "PDCRawEnable", {c, 0, q[16]}));
  status |= static_cast<uint32_t>(Block(m, kAlgo, "FPCDataEnable", {c, 0, q[17]}));
  return static_cast<int>(status);
}

// One of the capture's checks of the channel's devices: its error word,
// or the call's status when the capture did not answer (a check nobody ran
// is not a device found sound); `unanswered` set then.
uint32_t DeviceCheck(M& m, char const* operation, std::initializer_list<uint64_t> args, bool* unanswered) {
  uint32_t error = 0;
  uint32_t const status = static_cast<uint32_t>(m.Ports()->Receive("CICBase", operation, args, &error, sizeof error));
  if (status) *unanswered = true;
  return status ? status : error;
}

// The capture's projector test frames (bit 19 of its property 0x5A2).
constexpr uint32_t kValidateProperty = 0x5A2, kValidateFrames = 1u << 19;

// The configuration validation (0x0148): the projector checked with its
// test frames on (four frame times after they are seen on), the sensor
// and the power supply; +12 answers 1 when all three are sound, +16 their
// errors together. The command fails (-1, with that answer) when the
// capture answered one of the checks not at all.
int ValidateConfig(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  uint32_t word = 0;
  CICBase::PropertyRead(c, kValidateProperty, &word);
  CICBase::PropertyWrite(c, kValidateProperty, word | kValidateFrames);
  uint32_t on = 0;
  CICBase::PropertyRead(c, kValidateProperty, &on);
  // The frame rate in 1/256 frames a second: four frames of 1 ms ticks,
  // none without a rate, at most the longest wait.
  uint32_t const rate = m.Pluv(c)->frameRate;
  if ((on & kValidateFrames) && rate) {
    uint32_t const ticks = 1024000u / rate;
    M::frameWait(ticks < M::kValidateWaitMax ? ticks : M::kValidateWaitMax);
  }
  bool unanswered = false;
  uint32_t const projector = DeviceCheck(m, "ProjectorValidateConfig", {c, r->selectedConfig}, &unanswered);
  CICBase::PropertyWrite(c, kValidateProperty, word & ~kValidateFrames);
  uint32_t const sensor = DeviceCheck(m, "SensorValidateConfig", {c}, &unanswered);
  uint32_t const supply = DeviceCheck(m, "PowerSupplyValidateConfig", {c}, &unanswered);
  uint32_t const error = projector | sensor | supply;
  Wr32(q + 12, error == 0 ? 1u : 0u);
  Wr32(q + 16, error);
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x Validate:%d (Projector=%d Sensor=%d PowerSupply=%d)\n", m.Name(),
                   static_cast<unsigned>(c), error == 0 ? 1 : 0, static_cast<int>(projector), static_cast<int>(sensor),
                   static_cast<int>(supply));
  return unanswered ? -1 : 0;
}

// The capture's manual-control property: bit 0 the manual settings'
// switch, bit 31 set for mode 2; bits 30 and 29-1 as the capture has them.
constexpr uint32_t kManualProperty = 0x573;

// The manual ISP control's switch (0x0158): type +12, mode +16. Types 0 to
// 4 the algorithm control's (2 with the tone curve's updates, 3 and 4 the
// local tone mapping's, held for the raw mode 1), 5 the local tone
// mapping's property 0x204, 7 the algorithm control's type 5, 8 the
// capture's manual-control word; 6 and types past 8 do nothing. The calls'
// statuses together are the command's.
int ManualControlEnable(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  uint32_t const word = Rd32(q + 8), type = Rd32(q + 12), raw = Rd32(q + 16), mode = Mode12(raw);
  uint32_t status = 0;
  if (type <= 4) {
    status = static_cast<uint32_t>(Block(m, kAlgo, "ManualControlEnable", {word, type, mode}));
    char const* filter = type == 2 ? "CToneCurve" : type >= 3 ? "CLTM" : nullptr;
    if (filter) status |= static_cast<uint32_t>(Block(m, filter, raw == 1 ? "UpdateSuspend" : "UpdateResume", {c, 1}));
  } else if (type == 5) {
    status = static_cast<uint32_t>(Block(m, "CLTM", "PropertyWrite", {c, 0x204, mode, static_cast<uint64_t>(-1)}));
  } else if (type == 7) {
    status = static_cast<uint32_t>(Block(m, kAlgo, "ManualControlEnable", {word, 5, mode}));
  } else if (type == 8) {
    uint32_t v = 0;
    status = static_cast<uint32_t>(CICBase::PropertyRead(c, kManualProperty, &v));
    v = (v & 0x3FFFFFFFu) | (raw == 2 ? 0x80000000u : 0u);
    status |= static_cast<uint32_t>(CICBase::PropertyWrite(c, kManualProperty, v));
  }
  if (m.printEnabled)
    CLogger::Print("[%s] CH = 0x%x Set mode %u, type %u. %s\n", m.Name(), static_cast<unsigned>(c), mode, type,
                   dsdispatch::Failed(static_cast<int>(status)));
  return static_cast<int>(status);
}

// The manual ISP control's settings (0x0159): type +12, its data from +16
// (to the record's end for the algorithm control's records); types past 8
// do nothing.
int ManualControlConfig(M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) {
  unsigned long const c = r->channel;
  uint32_t const word = Rd32(q + 8), type = Rd32(q + 12);
  uint8_t const* data = q + 16;
  uint32_t const bytes = length - 16;
  CDSPorts& ports = *m.Ports();
  switch (type) {
    case 0:
    case 7:
      return static_cast<int>(ports.Send(kAlgo, "ManualControlConfigWB", {word, type == 7}, data, bytes));
    case 1: return static_cast<int>(ports.Send(kAlgo, "ManualControlConfigCCM", {word}, data, bytes));
    case 2: return static_cast<int>(ports.Send(kAlgo, "ManualControlConfigGTC", {word}, data, bytes));
    case 3:
      return static_cast<int>(ports.Send(kAlgo, "ManualControlConfigLTM", {word, q[16], Rd16(q + 18)}, q + 20, length - 20));
    case 4: return static_cast<int>(ports.Send(kAlgo, "ManualControlConfigLTMGTC", {word}, data, bytes));
    case 5: return Block(m, "CLTM", "PropertyWrite", {c, 0x205, Rd16(q + 16), static_cast<uint64_t>(-1)});
    case 6: return Block(m, "CLTM", "PropertyWrite", {c, 0x206, Rd32(q + 16), static_cast<uint64_t>(-1)});
    case 8: {
      uint32_t v = 0;
      uint32_t status = static_cast<uint32_t>(CICBase::PropertyRead(c, kManualProperty, &v));
      v = (v & ~1u) | (q[16] & 1u);
      status |= static_cast<uint32_t>(CICBase::PropertyWrite(c, kManualProperty, v));
      return static_cast<int>(status);
    }
  }
  return 0;
}

// --- Zoom factors (group 0x08) -----------------------------------------

// a / b in 1/1024, 0 for a zero divisor.
uint32_t Ratio(uint32_t a, uint32_t b) { return b ? static_cast<uint32_t>((uint64_t{a} << 10) / b) : 0; }

// The zoom now (0x0811): the capture's frame over the FES crop, the
// smaller of the two ways, for outputs 0 (+12) and 1 (+14), each output at
// 1x of its own (no zoom mode gives the outputs a factor of their own).
int CurrentZoomGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  sBTRect const& crop = m.Pluv(r->channel)->fesCrop;
  uint32_t const x = Ratio(r->captureSize[0], crop.width), y = Ratio(r->captureSize[1], crop.height);
  uint16_t const f = static_cast<uint16_t>(x < y ? x : y);
  Wr16(q + 12, f);
  Wr16(q + 14, f);
  return 0;
}

// The pair's largest zoom (0x0813): channel 0's largest, or channel 1's
// brought into this channel's field of view when that is larger.
int MaxSyncZoomGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  sMaxZoomFactor a{}, b{};
  m.ComputeMaxZoomFactor(0, &a);
  if (m.ChannelCount() > 1) m.ComputeMaxZoomFactor(1, &b);
  uint32_t const v = (uint32_t{b.overall} * m.Pluv(r->channel)->fovRatio) >> 10;
  uint16_t const z = static_cast<uint16_t>(a.overall > v ? a.overall : v);
  Wr16(q + 12, z);
  Wr16(q + 14, 1024);
  if (m.printEnabled)
    CLogger::Print("[%s] CH = %d  Sync Zoom factor [%d, %d], %s\n", m.Name(), static_cast<int>(r->channel), z, 1024, "");
  return 0;
}

// The factor at which the pair hands over to the other camera (0x0814),
// by board: the rear pair's wide camera (channel 0) switches at its own
// factor on boards 80-83 and 175; boards 172 and 173 give the tele camera
// (channel 1) that factor in its own field of view; elsewhere the tele
// camera answers its field-of-view ratio. Every other channel 1x.
int SwitchOverZoomGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv const& p = *m.Pluv(c);
  uint32_t const board = m.BoardId();
  uint32_t f = 1024;
  if ((board >= 80 && board <= 83) || board == 175) {
    if (c == 0) f = p.switchOver;
  } else if (board == 172 || board == 173) {
    if (c == 0) f = p.switchOver;
    if (c == 1) f = (uint32_t{p.fovRatio} * p.switchOver) >> 10;
  } else if (c == 1) {
    f = p.fovRatio;
  }
  Wr16(q + 12, static_cast<uint16_t>(f));
  return 0;
}

// The secondary scaler's source (0x0816): 1 cascades the auxiliary scaler
// behind the main one, kept for the channel's zooms and given to the
// algorithm control and the processing-window service; the algorithm
// control's refusal is the command's.
int SecondaryScalerSource(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  bool const on = Rd32(q + 12) == 1;
  m.Pluv(r->channel)->auxSclCascade = on;
  int const status = Block(m, kAlgo, "AuxSclCascadeEnable", {r->channel, on});
  if (CProcWindowService::instance) CProcWindowService::instance->AuxSclCascadeEn(r->channel, on);
  return status;
}

// --- Back-end scaler's valid output (group 0x0B) -------------------------

// The part of the back-end scaler's output that holds image (0x0B15): the
// 14 words of the host's question from +12, the rectangle answered at
// +68 when the control answers; the control's status otherwise.
int BesOutputValidRectGet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  uint32_t config[14];
  std::memcpy(config, q + 12, sizeof config);
  uint32_t rect[4] = {};
  uint64_t const at = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(config));
  int const status = static_cast<int>(m.Ports()->Receive(kAlgo, "BESOutputValidRectGet", {r->channel, at}, rect, sizeof rect));
  if (status == 0) std::memcpy(q + 68, rect, sizeof rect);
  return status;
}

// --- Video HDR, tone-mapping locks, stabilisation (0x10, 0x20, 0x47) ---

// Video HDR (0x1006): on, with the noise-reduction buffers of the FES
// output and both use cases of the algorithm control's multi-band filter,
// then the capture; off, the capture only. Any call failing fails it.
int VideoHdrEnable(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = *m.Pluv(c);
  bool const on = q[12] != 0;
  p.vhdr[0] = p.vhdr[1] = on;
  uint32_t status = 0;
  if (on) {
    status |= static_cast<uint32_t>(Block(m, "CImageFlow", "RequestMBNRBuffers", {c, p.fesOutWidth, p.fesOutHeight}));
    status |= static_cast<uint32_t>(Block(m, kAlgo, "MBNREnable", {c, 1, 1, 0}));
    status |= static_cast<uint32_t>(Block(m, kAlgo, "MBNREnable", {c, 1, 1, 1}));
  }
  status |= static_cast<uint32_t>(m.Ports()->Call("CICBase", "VHDREnable", {c, on}));
  return static_cast<int>(status);
}

// The local tone mapping's updates held or let go (0x2002, 0x2003): the
// frame history's and the noise/colour processor's sub-block 8.
int LtmLock(M& m, R* r, bool lock) {
  uint32_t status = static_cast<uint32_t>(Block(m, "CTimeMachine", "LockLTM", {r->channel, lock}));
  status |= static_cast<uint32_t>(Block(m, kNoiClr, "SubBlockLock", {r->channel, 8, lock, 1}));
  return static_cast<int>(status);
}

// Video stabilisation (0x4700): on +12, its second switch +16, both in
// the back-end scaler's property 0x802 (bit 0, bit 1).
int StabilisationControl(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  bool const on = Rd32(q + 12) != 0;
  m.Pluv(r->channel)->stabilisation = on;
  uint32_t const value = (on ? 1u : 0u) | (Rd32(q + 16) != 0 ? 2u : 0u);
  return Block(m, kBes, "PropertyWrite", {Rd32(q + 8), 0x802, value});
}

// The stabilisation's four parameters (0x4701): s32 from +12 as the
// back-end scaler's properties 0x804-0x807, a negative one as all ones.
int StabilisationParameters(M& m, R*, uint8_t* q, uint32_t, uint32_t*) {
  uint32_t status = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    int32_t const v = static_cast<int32_t>(Rd32(q + 12 + 4 * k));
    status |= static_cast<uint32_t>(
        Block(m, kBes, "PropertyWrite", {Rd32(q + 8), 0x804 + k, v < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v)}));
  }
  return static_cast<int>(status);
}

// --- Vision resizing (group 0x50) ----------------------------------------

// The vision output's id: 1 to 3 as given, anything else 0.
uint32_t VisionId(uint32_t id) { return id >= 1 && id <= 3 ? id : 0; }

// The raw resizer's pool (one plane).
constexpr unsigned long kRawResizePool = 21;

// The raw resizer's output (0x5009): width +12, height +14, pixel format
// +16 (past 3 taken as 4), kept; the resizer's format and size; its pool
// one plane of the rows (one byte a pixel for format 0, else two, rounded
// up to 64 bytes) times the height. The resizer's two statuses are the
// command's; a plane the pool cannot hold fails it.
int RawResizeOutputSet(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = *m.Pluv(c);
  uint16_t const width = Rd16(q + 12), height = Rd16(q + 14);
  uint32_t const format = Rd32(q + 16) > 3 ? 4 : Rd32(q + 16);
  p.visionOutWidth = width;
  p.visionOutHeight = height;
  p.visionOutFormat = format;
  uint32_t status = static_cast<uint32_t>(m.Ports()->Call("CVisionResize", "OutputFormatSet", {c, format}));
  status |= static_cast<uint32_t>(m.Ports()->Call("CVisionResize", "OutputSizeSet", {c, width, height}));
  uint32_t const stride = ((format == 0 ? 1u : 2u) * width + 63u) & ~63u;
  uint32_t const plane = stride * height;  // below 2^31: 16-bit width and height
  CBufferPoolDynamic* pool = r->outputPools[kRawResizePool];
  if (pool && plane) {
    uint32_t const alignment = CDSController::rawAlignment;
    if (pool->Configure(1, &plane, &alignment, &stride) != 0) return -1;
  }
  return static_cast<int>(status);
}

// --- Statistics filter's focus filters (group 0xC0) ----------------------

// The colour histogram captured from the next frame (0xC00C): 16 KiB
// written over the record from +12.
constexpr uint32_t kColorHistBytes = 16384;
int ColorHistCapture(M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
  return static_cast<int>(m.Ports()->Receive("CFEStat", "ColorHistCapture", {r->channel}, q + 12, kColorHistBytes));
}

// The 2D focus filters (0xC010, 0xC011): colour space +12 (0 or 1, any
// other: nothing done), the filter +16, its nine coefficients from +18.
constexpr uint32_t kAF2DCoefficients = 9;
int AF2DFilterCoef(M& m, R* r, uint8_t* q, bool set) {
  uint32_t const space = Rd32(q + 12);
  if (space > 1) return 0;
  if (set)
    return static_cast<int>(
        m.Ports()->Send("CFEStat", "AF2DFilterCoefSet", {r->channel, space, Rd16(q + 16)}, q + 18, 2 * kAF2DCoefficients));
  return static_cast<int>(
      m.Ports()->Receive("CFEStat", "AF2DFilterCoefGet", {r->channel, space, Rd16(q + 16)}, q + 18, 2 * kAF2DCoefficients));
}

// The horizontal focus filter's 16 coefficients (0xC013) from +12.
constexpr uint32_t kAFHorzCoefficients = 16;

// Ids taken and done nothing with.
constexpr uint16_t kNoOps[] = {0x0129, 0x1000, 0x1001, 0xC104, 0xC105, 0xC106, 0xC107, 0xC108, 0xC109, 0xC10A, 0xC10B,
                               0xC10C, 0xC10D, 0xC110, 0xC117, 0xC118, 0xC119, 0xC11A, 0xC200, 0xC201, 0xC202, 0xC405,
                               0xC501, 0xC502};

Case const kCases[] = {
    {0x012D, 484, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return m.GeneralProcessRequest(r, q); }},
    {0x012F, 16, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return m.GeneralProcessStart(r, q); }},
    {0x0130, 14, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return m.GeneralProcessStop(r, q); }},
    {0x015C, M::kGPCompressConfigBytes,
     [](M& m, R*, uint8_t* q, uint32_t length, uint32_t*) { return m.GeneralProcessCompressConfig(q, length); }},
    {0x013B, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { m.Pluv(r->channel)->sbs = q[12]; return 0; }},
    {0x013F, 13, [](M& m, R*, uint8_t* q, uint32_t, uint32_t*) { m.multiBitEnable = q[12] != 0; return 0; }},
    {0x014B, 16,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       int const s = static_cast<int>(m.Ports()->Call("CAlgoControl", "CameraProcessingConfig", {r->channel, Rd32(q + 12)}));
       if (m.printEnabled)
         CLogger::Print("[%s] CH = 0x%x Cam Processing Config [%d]\n", m.Name(), static_cast<unsigned>(r->channel),
                        static_cast<int>(Rd32(q + 12)));
       return s;
     }},
    {0x0222, 292, Bracket},
    {0x024C, 292, Bracket},
    {0x023D, 292, Bracket},
    {0x024D, 292, Bracket},
    {0x0233, 336, Bracket},
    {0x024B, 336, Bracket},
    {0x0246, 408, Bracket},
    {0x024E, 408, Bracket},
    {0x0247, 316, Bracket},
    {0x024F, 316, Bracket},
    {0x0248, 316, Bracket},
    {0x0250, 316, Bracket},
    {0x0251, 1152, ProjectorBracket},
    {0x0252, 100, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return m.ManualExposureProjectorSet(r, q); }},
    {0x025B, 356, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t* d) { return m.UnifiedBracketSet(r, q, d); }},
    {0x025C, 468, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t* d) { return m.UnifiedBracketSet(r, q, d); }},
    {0x025D, 1284, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t* d) { return m.UnifiedBracketSet(r, q, d); }},
    {0x3002, 184, FaceBracket},
    {0x3003, 68, FaceBracket},
    {0x3004, 20, FaceBracket},
    {0x0259, 38, ProjectorBracket},
    {0x025A, 12, ProjectorBracket},
    {0x024A, 64, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return m.FocusDeltaSet(r, q); }},
    // The bracket focus's time-out (u32 microseconds at +16) on the
    // channel's focus filter: the filter's status.
    {0x0242, 20,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return static_cast<int>(m.Ports()->Call("CAFVelmor", "FocusAndSuspendForBracketParams", {r->channel, Rd32(q + 16)}));
     }},
    // The exposure mode: the algorithm control told whether it is manual
    // (mode 1, property 0x140E), then the base's exposure mode, whose
    // status is the answer.
    {0x0235, 14,
     [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t* d) {
       Block(m, kAlgo, "PropertyWrite", {r->channel, 0x140E, Rd16(q + 12) == 1});
       uint32_t reply = length;
       return m.CDSController::ChannelCommand(q, length, &reply, d, false);
     }},
    {0x0249, 13,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       if (r->channel == 2) return 0;
       return static_cast<int>(m.Ports()->Call("CAEBase", "AeBodyDetectionSet", {r->channel, q[12]}));
     }},
    {0x060D, 28, Projector},
    {0x060E, 44, Projector},
    {0x061B, 84, Projector},
    {0x061C, 24, Projector},
    {0x061D, 80, Projector},
    {0x061F, 76, Projector},
    {0x0623, 140, Projector},
    {0x0624, 268, Projector},
    {0x0625, 64, Projector},
    {0x0609, 16,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       uint16_t type = Rd16(q + 12);
       type = type == 3 ? 4 : type == 4 ? 5 : type;
       int const s = static_cast<int>(m.Ports()->Call("CICBase", "LEDParmsSet", {r->channel, type, Rd16(q + 14)}));
       if (m.printEnabled)
         CLogger::Print("[%s] CH = 0x%x   Projector Sel  [Type %u, Param %u] %s\n", m.Name(), static_cast<unsigned>(r->channel),
                        type, Rd16(q + 14), dsdispatch::Failed(s));
       return s;
     }},
    {0x0622, 32,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       uint32_t reply[3] = {};
       int const s = static_cast<int>(
           m.Ports()->Receive("CICBase", "ProjectorRequest", {r->channel, Rd32(q + 12), Rd32(q + 16), 12}, reply, sizeof reply));
       std::memcpy(q + 20, reply, sizeof reply);
       return s;
     }},
    {0x0626, 16,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       // The capture's proximity-off function and its marker, both this
       // controller's own codes.
       constexpr uint32_t kProximityOff = 0x50524F58u, kMarker = 0x4F464631u;
       return static_cast<int>(
           m.Ports()->Call("CICBase", "SpecialFn", {r->channel, 0, kProximityOff, Rd32(q + 12) ? kMarker : 0u, 0}));
     }},
    {0x0627, 16, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return static_cast<int>(m.Ports()->Call("CICBase", "ProjectorChangeOTPPage", {r->channel, Rd32(q + 12)})); }},
    {0x0628, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return static_cast<int>(m.Ports()->Call("CICBase", "ProjectorEnableTestMode", {r->channel, q[12]})); }},
    // The capture's raw-resize flag: with it each armed frame is handed to
    // the channel's vision resizer; the controller keeps the value.
    {0x5007, 13,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       int const status = static_cast<int>(m.Ports()->Call("CICBase", "VisionRawResizeEnable", {r->channel, q[12]}));
       m.visionRawResize = q[12];
       return status;
     }},
    {0x061E, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return static_cast<int>(m.Ports()->Call("CICBase", "ProjectorForceOff", {r->channel})); }},
    {0x0620, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return static_cast<int>(m.Ports()->Call("CICBase", "ProjectorAllowOn", {r->channel})); }},
    {0x0621, 16, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return static_cast<int>(m.Ports()->Call("CICBase", "ProjectorWDTSet", {r->channel, Rd32(q + 12)})); }},
    {0x0801, 28, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return CropSet(m, r, q, 0); }},
    {0x080C, 28, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return CropSet(m, r, q, 1); }},
    {0x0B10, 28, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return CropSet(m, r, q, 2); }},
    {CISP_CMD_CH_OUTPUT_CONFIG_SET, 52, OutputConfigSet},
    {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 52, OutputConfigSet},
    {CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 52, OutputConfigSet},
    {0x0B11, 28, YccCaptureCropSet},
    {0x0B06, 24, YccOutputSet},
    {0x0B0A, 20,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       uint32_t const output = Rd32(q + 16) == 1 || Rd32(q + 16) == 2 ? Rd32(q + 16) : 0;
       Block(m, kBes, "ChromaSampleOffsetSet", {r->channel, q[12], q[13], output});
       return 0;
     }},
    {0x0B0E, 24, YccCaptureOutputSet},
    {0x0B12, 17, OutputEnable},
    {0x080E, 13, PreviewScalerSet},
    {0x080F, 16, MaxZoomGet},
    {0x0810, 14, ZoomSet},
    {0x0900, 28, FesCropSet},
    {0x0901, 20, FesSizeSet},
    {0x0902, 36, FesCropGet},
    {0x0903, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { m.Pluv(r->channel)->fesAdjust = q[12]; return 0; }},
    {0x0A13, 16, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return KnobManual(m, r, q, true); }},
    {0x0A14, 16, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return KnobManual(m, r, q, false); }},
    // The finger-occlusion detector (-1 without one): its enable from +12,
    // its state read back into +12.
    {0x6900, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       if (!m.Ports()->Has("CFOD", r->channel)) return -1;
       return static_cast<int>(m.Ports()->Call("CFOD", "Enable", {r->channel, q[12] != 0}));
     }},
    {0x6901, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       if (!m.Ports()->Has("CFOD", r->channel)) return -1;
       uint8_t on = 0;
       int const status = static_cast<int>(m.Ports()->Receive("CFOD", "EnableGet", {r->channel}, &on, sizeof on));
       if (status == 0) q[12] = on;
       return status;
     }},
    {0x8100, 16, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return HardwareBlock(m, r, q, true); }},
    {0x8101, 16, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return HardwareBlock(m, r, q, false); }},
    {0x8400, 24, Focus},
    {0x8401, 24, Focus},
    {0x8403, 28, Focus},
    {0x8404, 16, Focus},
    {0x8412, 14, Focus},
    {0x8415, 44, Focus},
    {0x8416, 13, Focus},
    {0x8417, 13, Focus},
    {0x8418, 16, Focus},
    {0x8419, 16, Focus},
    {0x841A, 16, Focus},
    {0xC400, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return SpatialNoiseFilter(m, r, true); }},
    {0xC401, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return SpatialNoiseFilter(m, r, false); }},
    {0xC402, 13,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return static_cast<int>(m.Ports()->Call("CAlgoControlBayerProc", "RNFKnobSet", {r->channel, q[12]}));
     }},
    {0xC403, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return SpatialNoiseKnobGet(m, r, q); }},
    {0xC500, 13,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return static_cast<int>(m.Ports()->Call("CAlgoControlBayerProc", "DPCEnable", {r->channel, q[12], 1}));
     }},
    {0xC503, 17,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return DefectPixel(m, r, "CtrlValueOverride", {r->channel, static_cast<uint64_t>(static_cast<int32_t>(Rd32(q + 12))), q[16]});
     }},
    {0xC504, 17,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return DefectPixel(m, r, "MaxDynCountOverride", {r->channel, Rd32(q + 12), q[16]});
     }},
    {0xC505, 21, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return DefectThreshold(m, r, q, "DynThreshold0Override"); }},
    {0xC506, 21, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return DefectThreshold(m, r, q, "DynThreshold1Override"); }},
    {0xC507, 21, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return DefectThreshold(m, r, q, "DespThreshold0Override"); }},
    {0xC508, 21, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return DefectThreshold(m, r, q, "DespThreshold1Override"); }},
    {0xC509, 17, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return DefectMaximum(m, r, q, "MaxCornerOverride"); }},
    {0xC50A, 17, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return DefectMaximum(m, r, q, "MaxEdgeOverride"); }},
    {0xC50B, 17, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return DefectMaximum(m, r, q, "MaxCenterOverride"); }},
    {0xC50C, 13,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return DefectPixel(m, r, "CorrectionModeSet", {r->channel, q[12]}); }},
    {0xC50D, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return DefectPixel(m, r, "Start", {r->channel}); }},
    {0xC50E, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return DefectPixel(m, r, "Stop", {r->channel}); }},
    {0xC600, 16, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return FocusPixels(m, r, q); }},
    {0xC601, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return Block(m, kAlgo, "RawPDPEnable", {r->channel, q[12]}); }},
    {0xC017, 13,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       m.Pluv(r->channel)->rawAverage = q[12] != 0;
       return Block(m, "CFEStat", "RawAvgModeEnable", {r->channel, q[12] != 0});
     }},
    // The colour lens-shading table: the whole record to the shading
    // filter, then to the Bayer processor, whose status is the command's;
    // the channel's table counts as loaded only when the processor took it.
    {0xC003, 92,
     [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) {
       m.Ports()->Send("CLSC", "LSParamsFullImageSet", {r->channel}, q, length);
       int const status = static_cast<int>(m.Ports()->Send(kBayer, "LsParamsFullImageSet", {r->channel}, q, length));
       if (status == 0) m.Pluv(r->channel)->lscTableLoaded = 1;
       return status;
     }},
    // The flash lens-shading table: the whole record (grid and plane
    // descriptors, coefficients from +92) to the Bayer processor, which
    // checks it against its length.
    {0xC01B, 92,
     [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) {
       return static_cast<int>(m.Ports()->Send(kBayer, "FlashLsParamsFullImageSet", {r->channel}, q, length));
     }},
    // The local histogram's enable, read by the statistics windows' set-up.
    {0xC01A, 13,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       m.Pluv(r->channel)->localHistEnable = q[12] != 0;
       return 0;
     }},
    {0xC102, 12, MotionHistoryStart},
    {0xC103, 12, MotionHistoryStop},
    {0xC111, 16,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       if (Rd32(q + 12) != 1) return -1;
       return Block(m, kNoiClr, "TFTNRAverageEnable", {r->channel, 1, 1});
     }},
    {0xC112, 12, AverageStop},
    {0xC113, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return TemporalEnable(m, r, true); }},
    {0xC114, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return TemporalEnable(m, r, false); }},
    {0xC115, 16,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return Block(m, kNoiClr, "TFTNRAverageFrameCountSet", {r->channel, Rd32(q + 12)});
     }},
    {0xC11B, 12 + 4 * kCtfWords, CtfParamSet},
    {0xC404, 14 + 2 * kRadialGains, RadialGainSet},
    {0x0A05, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return Block(m, kBayer, "ComponentEnable", {r->channel, 5, 1, 1}); }},
    {0x0A06, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return Block(m, kBayer, "ComponentEnable", {r->channel, 5, 0, 1}); }},
    {0x0A07, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return Block(m, kBes, "ScalerSharpnessKnobSet", {r->channel, q[12]}); }},
    {0x0A08, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return KnobGet(m, kBes, "ScalerSharpnessKnobGet", {r->channel}, q + 12); }},
    {0x0A09, 17,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       Block(m, kAlgo, "SHKnobSet", {r->channel, q[16], Rd32(q + 12)});
       return 0;
     }},
    {0x0A0A, 17,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       KnobGet(m, kAlgo, "SHKnobGet", {r->channel, Rd32(q + 12)}, q + 16);
       return 0;
     }},
    {0x0A0B, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { Block(m, kNoiClr, "NFKnobSet", {r->channel, q[12]}); return 0; }},
    {0x0A0C, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { KnobGet(m, kNoiClr, "NFKnobGet", {r->channel}, q + 12); return 0; }},
    {0x0A15, kLuxTableAt + kLuxTableBytes, LuxTableSet},
    {0x0A16, kLuxTableAt + kLuxTableBytes, LuxTableGet},
    {0x0A17, 16,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return Block(m, kNoiClr, "LuxAdaptationInputModeSet", {r->channel, Rd16(q + 14) == 1});
     }},
    {0x0A18, 16, LuxInputModeGet},
    {0x0A1C, 16,
     [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t* d) {
       BaseFirst(m, q, length, d);
       return Block(m, kBayer, "ALSEnableSet", {r->channel, 1, Rd32(q + 12)});
     }},
    {0x0A1D, 12,
     [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t* d) {
       BaseFirst(m, q, length, d);
       return Block(m, kBayer, "ALSEnableSet", {r->channel, 0, 2});
     }},
    {0x0A1E, 13,
     [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t* d) {
       BaseFirst(m, q, length, d);
       uint8_t const mode = q[12] == 1 || q[12] == 2 ? q[12] : 0;
       return Block(m, kBayer, "ALSCOperationModeSet", {r->channel, mode});
     }},
    {0x0A20, 24, PolynomialSet},
    {0x0A23, 13,
     [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t* d) {
       Block(m, kBayer, "ALSTestPatternSet", {r->channel, q[12] == 1, 1});
       uint32_t reply = length;
       return m.CDSController::ChannelCommand(q, length, &reply, d, false);
     }},
    {0x0A24, 14, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return Block(m, kNoiClr, "LuxAdaptationSuspend", {r->channel, Rd16(q + 12)}); }},
    {0x0A25, 14, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return Block(m, kNoiClr, "LuxAdaptationResume", {r->channel, Rd16(q + 12)}); }},
    {0x0A2D, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { Block(m, kNoiClr, "CNFKnobSet", {r->channel, q[12]}); return 0; }},
    {0x0A2E, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { KnobGet(m, kNoiClr, "CNFKnobGet", {r->channel}, q + 12); return 0; }},
    {0x0A2F, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { Block(m, kNoiClr, "CNFEnable", {r->channel, 1, 0}); return 0; }},
    {0x0A30, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { Block(m, kNoiClr, "CNFEnable", {r->channel, 0, 0}); return 0; }},
    {0x0A33, 16,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       if (Rd16(q + 12) != 0) return 0;
       return Block(m, kBayer, "RNFKnobGainAdaptationEnable", {r->channel, Rd16(q + 14) != 0});
     }},
    {0x0A34, 16 + kGainTableBytes, GainTableSet},
    {0x0A35, 16 + kGainTableBytes, GainTableGet},
    {0x0A36, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { Block(m, kNoiClr, "CNFEnable", {r->channel, q[12] != 0, 1}); return 0; }},
    {0x0A37, 12, ProfileSet},
    {0x0A38, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return Block(m, kNoiClr, "ComponentEnable", {r->channel, 18, q[12] != 0, 1}); }},
    {0x0A40, 17,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       Block(m, kAlgo, "LCEKnobSet", {r->channel, q[16], Rd32(q + 12)});
       return 0;
     }},
    {0x0A41, 17,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       KnobGet(m, kAlgo, "LCEKnobGet", {r->channel, Rd32(q + 12)}, q + 16);
       return 0;
     }},
    {0x0A42, 15, TileGdcEnable},
    {0x0A43, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return ShadingSwitch(m, r, q, "ALSFastmodeEnable"); }},
    {0x0A44, 16, LtmModeSet},
    {0x0A45, 13, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return ShadingSwitch(m, r, q, "FlashLSCEnable"); }},
    {0x0A46, 84, MaxGdcStrengthGet},
    {0x0A47, 20,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       Block(m, kAlgo, "TileGDCStrengthSet", {r->channel, Rd32(q + 12), Rd32(q + 16)});
       return 0;
     }},
    {0xC100, 12, TemporalStart},
    {0xC101, 12, TemporalStop},
    {0x013E, 16, SlaveProcessingConfig},
    {0x0140, 18, CaptureProcessingConfig},
    {0x0148, 20, ValidateConfig},
    {0x0158, 20, ManualControlEnable},
    {0x0159, 20, ManualControlConfig},
    {0x0811, 16, CurrentZoomGet},
    {0x0812, 14,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       bool const on = Rd16(q + 12) != 0;
       m.Pluv(r->channel)->cfov = on;
       return Block(m, kBes, "PropertyWrite", {Rd32(q + 8), 0x808, on});
     }},
    {0x0813, 16, MaxSyncZoomGet},
    {0x0814, 14, SwitchOverZoomGet},
    {0x0816, 16, SecondaryScalerSource},
    {0x0B15, 84, BesOutputValidRectGet},
    {0x1006, 13, VideoHdrEnable},
    {0x2002, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return LtmLock(m, r, true); }},
    {0x2003, 12, [](M& m, R* r, uint8_t*, uint32_t, uint32_t*) { return LtmLock(m, r, false); }},
    {0x4700, 20, StabilisationControl},
    {0x4701, 28, StabilisationParameters},
    {0x5000, 20,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return Block(m, kAlgo, "VisionResEnable", {r->channel, q[12] != 0, VisionId(Rd32(q + 16))});
     }},
    {0x5001, 32,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return Block(m, kAlgo, "VisionResCropSet",
                    {r->channel, Rd32(q + 12), Rd32(q + 16), Rd32(q + 20), Rd32(q + 24), VisionId(Rd32(q + 28))});
     }},
    {0x5002, 20,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return Block(m, kAlgo, "VisionResSizeSet", {r->channel, Rd16(q + 12), Rd16(q + 14), VisionId(Rd32(q + 16))});
     }},
    // The raw resizer's input crop: kept, then the resizer's status.
    {0x5008, 28,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       sBTRect& crop = m.Pluv(r->channel)->visionInputCrop;
       crop = Rect32(q + 12);
       return static_cast<int>(m.Ports()->Send("CVisionResize", "InputCropSet", {r->channel}, &crop, sizeof crop));
     }},
    {0x5009, 20, RawResizeOutputSet},
    // The depth camera's infrared source (capture property 0xE00).
    {0x6004, 14,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       uint16_t const type = Rd16(q + 12);
       int const s = CICBase::PropertyWrite(r->channel, 0xE00, type);
       if (m.printEnabled)
         CLogger::Print("[%s] CH = 0x%x   IR Select  [Type %u] %s\n", m.Name(), static_cast<unsigned>(r->channel), type,
                        dsdispatch::Failed(s));
       return s;
     }},
    {0x8001, 32,
     [](M& m, R* r, uint8_t* q, uint32_t length, uint32_t*) { return m.OutputBufferInfoGet(r, q, length); }},
    {0xC00C, 12 + kColorHistBytes, ColorHistCapture},
    {0xC010, 18 + 2 * kAF2DCoefficients, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return AF2DFilterCoef(m, r, q, true); }},
    {0xC011, 18 + 2 * kAF2DCoefficients, [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) { return AF2DFilterCoef(m, r, q, false); }},
    {0xC013, 12 + 2 * kAFHorzCoefficients,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return static_cast<int>(m.Ports()->Send("CFEStat", "AFHorzFiltCoefSet", {r->channel}, q + 12, 2 * kAFHorzCoefficients));
     }},
    {0xC014, 16,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return Block(m, "CFEStat", "AFHorzFiltEnableSet", {r->channel, q[12] != 0, q[13] != 0, q[14] != 0, q[15] != 0});
     }},
    {0xC015, 18,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return Block(m, "CFEStat", "AFHorzFiltSumModeSet", {r->channel, Rd16(q + 12), q[14], q[15], q[16], q[17]});
     }},
    {0xC016, 20,
     [](M& m, R* r, uint8_t* q, uint32_t, uint32_t*) {
       return Block(m, "CFEStat", "AFHorzFiltThdSet", {r->channel, Rd16(q + 12), Rd16(q + 14), Rd16(q + 16), Rd16(q + 18)});
     }},
};

}  // namespace

void (*CDSControllerPluv::frameWait)(uint32_t) = [](uint32_t ticks) { KS_delay(0, static_cast<TICKS>(ticks)); };

namespace {

bool NoOp(uint16_t id) {
  for (uint16_t n : kNoOps)
    if (n == id) return true;
  return false;
}

}  // namespace

bool CDSControllerPluv::HasCase(uint16_t id) { return NoOp(id) || dsdispatch::Find(kCases, id) != nullptr; }

uint16_t CDSControllerPluv::CaseId(size_t index) {
  constexpr size_t kNoOpCount = sizeof kNoOps / sizeof kNoOps[0], kCaseCount = sizeof kCases / sizeof kCases[0];
  if (index < kNoOpCount) return kNoOps[index];
  return index - kNoOpCount < kCaseCount ? kCases[index - kNoOpCount].id : 0;
}

uint16_t CDSControllerPluv::ShortestRecord(uint16_t id) {
  if (NoOp(id)) return 12;
  Case const* row = dsdispatch::Find(kCases, id);
  return row ? row->length : 0;
}

int CDSControllerPluv::ChannelCommand(uint8_t* q, uint32_t length, uint32_t* replyLength, uint32_t* disposition,
                                      bool) {
  uint32_t scratch = 0;
  if (!disposition) disposition = &scratch;
  *disposition = 0;
  if (!q || length < kCIspChannelCmdHeaderSize) return -1;
  uint16_t const id = Rd16(q + 4);
  unsigned long const c = Rd32(q + 8) & 0xFFFF;
  sDSCChannelInfo* r = Channel(c);
  if (!r) {
    if (debugLevel >= 10)
      CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "[%s] CMD = %#04x: channel %u past the last\n", Name(), id,
                     static_cast<unsigned>(c));
    return -1;
  }
  if (NoOp(id)) return 0;
  if (Case const* row = dsdispatch::Find(kCases, id)) {
    if (length < row->length) {
      if (debugLevel >= 10)
        CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "[%s] CMD = %#04x: record of %u bytes, %u needed\n",
                       Name(), id, length, row->length);
      return -1;
    }
    return row->run(*this, r, q, length, disposition);
  }
  bool handled = false;
  int const status = StatisticsCommand(q, length, disposition, &handled);
  if (handled) return status;
  return CDSController::ChannelCommand(q, length, replyLength, disposition, false);
}
