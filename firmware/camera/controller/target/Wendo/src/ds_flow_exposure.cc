#include "ds_flow_exposure.h"

#include <cstddef>
#include <cstring>

#include "camera/ae_filter.h"
#include "camera/ae_filter_ir.h"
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

}  // namespace dsflow
