// Channel commands of group 0x0B: the back-end outputs' configuration and
// the capture output's crop, the preview stream and the auxiliary
// scaler's pyramid. Offsets are the record's; the payload starts at 12.
//
// The configuration records are read through a local 56-byte copy: a
// host record of 52 to 55 bytes has no buffer-width field, which takes
// the width, and nothing is read or written past the host's record. A
// configuration the output refuses is the command's failure.
#include <cstring>

#include "camera/channel_commands.h"
#include "camera/channel_components.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/ic_base.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"

using namespace channel_commands;

namespace {

constexpr uint32_t kConfigRecord = 56;

// The host's configuration as a whole record.
void LocalConfig(sChannelCommand const& m, uint8_t (&local)[kConfigRecord]) {
  std::memset(local, 0, sizeof local);
  std::memcpy(local, m.q, m.length < kConfigRecord ? m.length : kConfigRecord);
  if (m.length < kConfigRecord) Wr32(local + 52, Rd32(local + 12));
}

// A scaler output (0 or 1): configured, the derived controller told; a
// second configuration of a started channel waits for the stream change.
int ScalerOutputSet(sChannelCommand& m) {
  unsigned long const s = Rd16(m.q + 4) == CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET ? 1 : 0;
  bool const again = m.r->outputEnable[s] != 0;
  uint8_t local[kConfigRecord];
  LocalConfig(m, local);
  m.msc->DeterminePreviewScaler(m.r, m.c);
  int const status = m.msc->BufferOutputConfigure(m.r, local, kConfigRecord, s);
  if (status != 0) return status;
  m.msc->OutputConfigSet(m.r);
  if (again && m.r->channelStarted)
    CProcessingBlocks::Call(m.c, "CAlgoControl", "WaitOutputStreamChangeReady", nullptr, 0);
  uint32_t const width = Rd32(local + 12), height = Rd32(local + 16);
  if (ChipIDGet() == 10 && s == 1 && width && height) {
    float const x = static_cast<float>(m.r->scalerInputSize[1][0]) / static_cast<float>(width);
    float const y = static_cast<float>(m.r->scalerInputSize[1][1]) / static_cast<float>(height);
    if ((x < 2.0f || y < 2.0f) && m.msc->debugLevel >= 20)
      CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "AuxScl x=%4.2f y=%4.2f, PYR gen will take 2 steps\n",
                     static_cast<double>(x), static_cast<double>(y));
  }
  Trace(m, 0, false, " Scl=%d Output Config: format=%d,range=%d,size=%dx%d,paddingRows=%d,cmpEn=%d",
        static_cast<int>(s), static_cast<int>(Rd32(local + 24)), static_cast<int>(Rd32(local + 20)),
        static_cast<int>(width), static_cast<int>(height), static_cast<int>(Rd32(local + 40)),
        static_cast<int>(local[48]));
  return 0;
}
int CaptureOutputSet(sChannelCommand& m) {
  uint8_t local[kConfigRecord];
  LocalConfig(m, local);
  int const status = m.msc->BufferOutputConfigure(m.r, local, kConfigRecord, 2);
  if (status != 0) return status;
  // Before the stream, the capture output's size is the processing
  // window's (a started channel's windows come with its frames).
  if (!m.r->channelStarted) {
    sProcWindowSize sizes[CProcWindowService::kSizes] = {};
    sizes[4] = {Rd32(local + 12), Rd32(local + 16)};
    m.msc->ProcWindowRecord(m.r, nullptr, sizes, 0, 1u << 4);
  }
  m.msc->OutputConfigSet(m.r);
  Trace(m, 0, false, "   Capture Output config -> format = %d, range %d, size = %dx%d, bufferWidth=%d, bufHeight=%d",
        static_cast<int>(Rd32(local + 24)), static_cast<int>(Rd32(local + 20)), static_cast<int>(Rd32(local + 12)),
        static_cast<int>(Rd32(local + 16)), static_cast<int>(Rd32(local + 52)), static_cast<int>(Rd32(local + 44)));
  return 0;
}
// The get reply: format and range in the other order than the set; the
// planes' values the format has; the buffer width only into a whole
// 56-byte record.
int OutputConfigGet(sChannelCommand& m) {
  sOutputConfig const& o = m.r->outputConfig[Rd16(m.q + 4) == CISP_CMD_CH_OUTPUT_CONFIG_SCL1_GET ? 1 : 0];
  Wr32(m.q + 12, o.width);
  Wr32(m.q + 16, o.height);
  Wr32(m.q + 20, o.format);
  Wr32(m.q + 24, o.range);
  unsigned const planes = o.format == 0 ? 2 : (o.format == 1 || o.format == 28) ? 1 : o.format == 2 ? 3 : 0;
  for (unsigned p = 0; p < planes; ++p) Wr32(m.q + 28 + 4 * p, o.strides[p]);
  Wr32(m.q + 40, o.extraRows);
  Wr32(m.q + 44, o.bufferHeight);
  if (m.length == kConfigRecord) Wr32(m.q + 52, o.extra);
  Trace(m, 0, false, "   Current output config -> format = %d, size = %dx%d", static_cast<int>(o.format),
        static_cast<int>(o.width), static_cast<int>(o.height));
  return 0;
}
// The capture output's crop: an unchanged crop is not sent again.
int CaptureCropSet(sChannelCommand& m) {
  m.r->outputEnable[sDSCChannelInfo::kCaptureCropSet] = 1;
  sBTRect const crop{Rd32(m.q + 12), Rd32(m.q + 16), Rd32(m.q + 20), Rd32(m.q + 24)};
  sBTRect& kept = m.r->scalerCrop[2];
  if (crop.x != kept.x || crop.y != kept.y || crop.width != kept.width || crop.height != kept.height) {
    kept = crop;
    m.msc->OutputCropSet(m.r, 2);
  }
  if (!m.r->channelStarted) {
    sProcWindowRect crops[CProcWindowService::kCrops] = {};
    crops[5] = {static_cast<int32_t>(kept.x), static_cast<int32_t>(kept.y), kept.width, kept.height};
    m.msc->ProcWindowRecord(m.r, crops, nullptr, 1u << 5, 0);
  }
  if (m.r->outputEnable[sDSCChannelInfo::kFesSizeChanged] && m.msc->FESAdjustEnabled(m.c))
    m.msc->ApplyFESAdjustment(m.c);
  Trace(m, 0, false, "  CAPTURE CROP -> [%d, %d][%d, %d]", static_cast<int>(crop.x), static_cast<int>(crop.y),
        static_cast<int>(crop.width), static_cast<int>(crop.height));
  return 0;
}
int CaptureCropGet(sChannelCommand& m) {
  sBTRect const& crop = m.r->scalerCrop[2];
  Wr32(m.q + 12, crop.x);
  Wr32(m.q + 16, crop.y);
  Wr32(m.q + 20, crop.width);
  Wr32(m.q + 24, crop.height);
  return 0;
}
// The preview stream: 0..3, anything else stream 1.
int PreviewStream(sChannelCommand& m) {
  uint32_t const s = Rd32(m.q + 12);
  m.r->previewStreamSel = s < 4 ? s : 1;
  Trace(m, 0, false, "   Preview stream set = %d", static_cast<int>(s));
  int32_t const args[1] = {static_cast<int32_t>(m.r->previewStreamSel)};
  return CICBase::Call(m.word & 0xFFFF, "PreviewStreamSet", args, 1);
}
int AuxPyramid(sChannelCommand& m) {
  for (int k = 0; k < 3; ++k) m.r->auxSclPyrConfig[k] = m.q[12 + k];
  int64_t const args[3] = {m.q[12], m.q[13], m.q[14]};
  return CProcessingBlocks::Call(m.c, "CAlgoControl", "AuxSclPyrConfig", args, 3);
}

}  // namespace

sChannelCommandCase const kOutputCases[] = {
    {CISP_CMD_CH_OUTPUT_CONFIG_GET, 52, OutputConfigGet},
    {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_GET, 52, OutputConfigGet},
    {CISP_CMD_CH_OUTPUT_CONFIG_SET, 52, ScalerOutputSet},
    {CISP_CMD_CH_OUTPUT_CONFIG_SCL1_SET, 52, ScalerOutputSet},
    {CISP_CMD_CH_CAPTURE_OUTPUT_CONFIG_SET, 52, CaptureOutputSet},
    {CISP_CMD_CH_CAPTURE_OUTPUT_CROP_SET, 28, CaptureCropSet},
    {CISP_CMD_CH_CAPTURE_OUTPUT_CROP_GET, 28, CaptureCropGet},
    {CISP_CMD_CH_PREVIEW_STREAM_SET, 16, PreviewStream},
    {CISP_CMD_CH_AUXSCL_PYR_CONFIG_SET, 15, AuxPyramid},
};
size_t const kOutputCaseCount = sizeof kOutputCases / sizeof kOutputCases[0];
