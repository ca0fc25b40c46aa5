#include "ds_flow_exposure.h"

#include <cstddef>
#include <cstring>

#include "camera/ae_filter.h"
#include "camera/ae_filter_ir.h"
#include "camera/awb_filter.h"
#include "camera/fe_stats_drv.h"
#include "camera/image_flow.h"

namespace dsflow {

uint64_t ExposureBracketSet(CImageFlowWendo* flow, unsigned long channel, bool runNow, void const* record,
                            uint32_t size) {
  constexpr uint64_t kFailed = 0xFFFFFFFFu;
  // The filter copies the per-bracket area and the focus deltas whatever
  // the bracket; the tail only for a colour plus infrared pair.
  constexpr uint32_t kThroughDeltas = offsetof(sAEBracketingParams, optional);
  CAEVelmor* ae = flow ? flow->AEGet(channel) : nullptr;
  if (!ae || !record || size < kThroughDeltas) return kFailed;
  sAEBracketingParams params{};
  std::memcpy(&params, record, size < sizeof params ? size : sizeof params);
  return ae->BracketingParamsSet(channel, &params, runNow);
}

uint64_t ExposureUnifiedBracketSet(CImageFlowWendo* flow, unsigned long channel, bool runNow, void const* record,
                                   uint32_t size) {
  constexpr uint64_t kFailed = 0xFFFFFFFFu;
  CAEVelmor* ae = flow ? flow->AEGet(channel) : nullptr;
  if (!ae || !record || size < sizeof(sAEUnifiedBracketingParams)) return kFailed;
  sAEUnifiedBracketingParams params;
  std::memcpy(&params, record, sizeof params);
  return ae->UnifiedBracketingParamsSet(channel, &params, runNow);
}

uint64_t ExposureMultiUnifiedBracketSet(CImageFlowWendo* flow, unsigned long channel, bool runNow, void const* record,
                                        uint32_t size) {
  constexpr uint64_t kFailed = 0xFFFFFFFFu;
  constexpr uint32_t kRecord = 1032;
  CAEVelmor* ae = flow ? flow->AEGet(channel) : nullptr;
  if (!ae || !record || size != kRecord) return kFailed;
  // The filter reads the record through its pointer while it takes it.
  alignas(8) uint8_t params[kRecord];
  std::memcpy(params, record, kRecord);
  return ae->MultiChUnifiedBracketingParamsSet(channel, reinterpret_cast<sAEMultiChUnifiedBracketingParams*>(params),
                                               runNow);
}

uint64_t ExposureRepeatSequenceSet(CImageFlowWendo* flow, unsigned long channel, bool runNow, void const* record,
                                   uint32_t size) {
  constexpr uint64_t kFailed = 0xFFFFFFFFu;
  CAEVelmorIR* ae = flow ? flow->AEIRGet(channel) : nullptr;
  if (!ae || !record || size < sizeof(sAEProjectorRepeatSequenceParams)) return kFailed;
  sAEProjectorRepeatSequenceParams params;
  std::memcpy(&params, record, sizeof params);
  if (params.frameCount > sizeof params.codes / sizeof params.codes[0]) return kFailed;
  return ae->ProjectorRepeatParamsSet(channel, &params, runNow);
}

uint64_t ExposureFaceFlowStart(CImageFlowWendo* flow, unsigned long channel, uint64_t mode, uint64_t rate,
                               uint64_t retry, uint64_t session) {
  constexpr uint64_t kFailed = 0xFFFFFFFFu;
  CAEVelmorIR* ae = flow ? flow->AEIRGet(channel) : nullptr;
  if (!ae || mode > 0xFF || rate > kFailed || retry > kFailed || session > kFailed) return kFailed;
  return ae->HEDRIXStart(channel, static_cast<unsigned char>(mode), static_cast<unsigned int>(rate),
                         static_cast<unsigned int>(retry), static_cast<unsigned int>(session));
}

uint64_t ExposureFaceFlowStop(CImageFlowWendo* flow, unsigned long channel) {
  CAEVelmorIR* ae = flow ? flow->AEIRGet(channel) : nullptr;
  return ae ? ae->HEDRIXStop(channel) : 0xFFFFFFFFu;
}

CAEVelmor* ExposureFilter(CImageFlowWendo* flow, unsigned long channel) {
  if (!flow) return nullptr;
  if (CAEVelmor* ae = flow->AEGet(channel)) return ae;
  return flow->AEIRGet(channel);
}

uint64_t ExposureSessionSet(CImageFlowWendo* flow, unsigned long channel, uint64_t count, void const* ids,
                            uint32_t size) {
  constexpr uint64_t kFailed = 0xFFFFFFFFu;
  CAEVelmor* ae = ExposureFilter(flow, channel);
  if (!ae || !ids || count > CAEBase::kMultiCamIds || size < count) return kFailed;
  return ae->MultiCamSessionSet(channel, static_cast<unsigned char>(count), static_cast<unsigned char const*>(ids));
}

uint64_t ExposureBodyDetectionSet(CImageFlowWendo* flow, unsigned long channel, uint64_t on) {
  constexpr uint64_t kFailed = 0xFFFFFFFFu;
  CAEVelmor* ae = ExposureFilter(flow, channel);
  if (!ae || on > 0xFF) return kFailed;
  return ae->AeBodyDetectionSet(channel, static_cast<unsigned char>(on));
}

uint64_t ExposureProcessFreqSet(CImageFlowWendo* flow, unsigned long channel, uint64_t frequency, bool runNow) {
  constexpr uint64_t kFailed = 0xFFFFFFFFu;
  CAEVelmor* ae = ExposureFilter(flow, channel);
  if (!ae || frequency == 0 || frequency > 0xFFFF) return kFailed;
  return ae->ProcessFreqSet(channel, static_cast<unsigned short>(frequency), runNow);
}

uint64_t ExposureAutoResumeSet(CImageFlowWendo* flow, unsigned long channel, uint64_t suspend, uint64_t resumeOn,
                               bool runNow) {
  constexpr uint64_t kFailed = 0xFFFFFFFFu;
  constexpr uint64_t kChannels = 4;
  CAEVelmor* ae = ExposureFilter(flow, channel);
  if (!ae || suspend >= kChannels || resumeOn >= kChannels) return kFailed;
  return ae->UpdateSuspendAutoResume(channel, static_cast<unsigned long>(suspend), static_cast<unsigned long>(resumeOn),
                                     runNow);
}

uint64_t ExposureCaptureStartInit(CImageFlowWendo* flow, unsigned long channel, uint64_t value) {
  constexpr uint64_t kFailed = 0xFFFFFFFFu;
  CAEVelmor* ae = ExposureFilter(flow, channel);
  if (!ae || value > 0xFFFFFFFFu) return kFailed;
  ae->CaptureStartInit(channel, static_cast<unsigned int>(value));
  return 0;
}

}  // namespace dsflow

namespace dsflow {

bool HasWhiteBalance(CImageFlowWendo* flow, unsigned long channel) {
  return flow && channel < flow->ChannelCount() && flow->AWBGet(channel);
}

uint64_t WhiteBalanceStatisticsConfigUpdate(CImageFlowWendo* flow, unsigned long channel, bool histogram,
                                            void const* record, uint32_t size) {
  CAWBVelmor* awb = HasWhiteBalance(flow, channel) ? flow->AWBGet(channel) : nullptr;
  uint32_t const need = histogram ? kFEStatColorHistRecord : static_cast<uint32_t>(sizeof(sFEStatCSCConfig));
  if (!awb || !record || size < need) return 0xFFFFFFFFu;
  // The filter takes at least the structure's size of either record.
  uint8_t fields[sizeof(sFEStatCSCConfig) > sizeof(sFEStatColorHistConfig) ? sizeof(sFEStatCSCConfig)
                                                                           : sizeof(sFEStatColorHistConfig)] = {};
  std::memcpy(fields, record, need < sizeof fields ? need : sizeof fields);
  uint32_t const id = histogram ? kAWBCmdColorHistConfigUpdate : kAWBCmdCSCConfigUpdate;
  unsigned long const length = histogram ? sizeof(sFEStatColorHistConfig) : sizeof(sFEStatCSCConfig);
  return awb->CmdPost3A(id, channel, true, fields, length < need ? need : length, -1);
}

uint64_t WhiteBalanceCsc2ConfigUpdate(CImageFlowWendo* flow, unsigned long channel, void const* record, uint32_t size) {
  CAWBVelmor* awb = HasWhiteBalance(flow, channel) ? flow->AWBGet(channel) : nullptr;
  // The host's 20 u16 and the flag byte.
  constexpr uint32_t kNeed = 41;
  if (!awb || !record || size < kNeed) return 0xFFFFFFFFu;
  sFEStatCSC2Config c{};
  std::memcpy(&c, record, size < sizeof c ? size : sizeof c);
  return awb->CmdPost3A(kAWBCmdCSC2ConfigUpdate, channel, true, &c, sizeof c, -1);
}

uint64_t WhiteBalanceSetFileVersionUpdate(CImageFlowWendo* flow, unsigned long channel, uint64_t a, uint64_t b) {
  CAWBVelmor* awb = HasWhiteBalance(flow, channel) ? flow->AWBGet(channel) : nullptr;
  if (!awb || a > 0xFFFFFFFFu || b > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  uint32_t const words[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
  return awb->CmdPost3A(kAWBCmdSetFileVersionUpdate, channel, true, words, sizeof words, -1);
}

uint64_t WhiteBalanceSessionSet(CImageFlowWendo* flow, unsigned long channel, uint64_t count, void const* ids,
                                uint32_t size) {
  constexpr uint64_t kChannels = 6;
  CAWBVelmor* awb = HasWhiteBalance(flow, channel) ? flow->AWBGet(channel) : nullptr;
  if (!awb || !ids || count > kChannels || size < count) return 0xFFFFFFFFu;
  uint8_t record[8];
  std::memset(record, 0xFF, sizeof record);
  std::memcpy(record, ids, static_cast<size_t>(count));
  return awb->CmdPost3A(kAWBCmdMultiCamSessionSet, channel, true, record, sizeof record, -1);
}

}  // namespace dsflow
