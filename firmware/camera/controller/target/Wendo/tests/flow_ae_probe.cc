// The graph's exposure filter as the controller's tests see it (its
// records' names clash with the controller's, so it is reached from here).
#include "flow_ae_probe.h"

#include <cstring>

#include "camera/ae_engine.h"
#include "camera/ae_filter.h"
#include "camera/ae_filter_ir.h"
#include "camera/ae_ir_flow.h"
#include "camera/image_flow.h"

namespace camera::testing {

// Lets tests look into a channel's exposure filter through the image flow. Each function walks
// from flow to filter and then to the channel's record, engine or infrared flow, and a null at any
// step ends the walk with a fallback instead of a dereference. The fallback is 0xFFFFFFFF for the
// start status, 0 for counts and luma, false for the functions that fill a struct, and 0xFFFF for
// the rest.
unsigned int ExposureStart(CImageFlowWendo* flow, unsigned long c) {
  CAEVelmor* ae = flow ? flow->AEGet(c) : nullptr;
  return ae ? ae->ChannelStart(c) : 0xFFFFFFFFu;
}

// A result of 0 does not tell a missing filter or record from a channel that has taken no frame
// yet.
uint32_t ExposureFramesReceived(CImageFlowWendo* flow, unsigned long c) {
  CAEVelmor* ae = flow ? flow->AEGet(c) : nullptr;
  sCAERec const* r = ae ? ae->Rec(c) : nullptr;
  return r ? r->framesReceived : 0;
}

uint32_t ExposureMeteredBrightness(CImageFlowWendo* flow, unsigned long c) {
  CAEVelmor* ae = flow ? flow->AEGet(c) : nullptr;
  CAEAFE* engine = ae ? ae->Engine(c) : nullptr;
  return engine ? engine->CurrentBrightness() : 0;
}

// The engine indexes its 16 x 32 luma array directly, so row must be below 16 and column below 32.
uint32_t ExposureTileLuma(CImageFlowWendo* flow, unsigned long c, unsigned row, unsigned column) {
  CAEVelmor* ae = flow ? flow->AEGet(c) : nullptr;
  CAEAFE* engine = ae ? ae->Engine(c) : nullptr;
  return engine ? engine->TileLuma(row, column) : 0;
}

// On false, *out is left untouched and keeps whatever the caller had in it.
bool ExposureBracketGet(CImageFlowWendo* flow, unsigned long c, ExposureBracket* out) {
  CAEVelmor* ae = flow ? flow->AEGet(c) : nullptr;
  sCAERec const* r = ae ? ae->Rec(c) : nullptr;
  if (!r) return false;
  out->bracketing = ae->State(c) == CAEVelmor::kBracketing;
  out->mode = r->bktMode;
  out->frames = r->bracketing.frameCount;
  out->sent = r->bktFrameIndex;
  // Copies just the first two bytes of the table, whatever its declared element type.
  std::memcpy(&out->firstBias, r->bracketing.frameTable, sizeof out->firstBias);
  std::memcpy(&out->firstDelta, r->bracketing.block, sizeof out->firstDelta);
  return true;
}

// `c` picks the filter and `k` the record inside it, so one channel's filter can be asked about
// another channel. The infrared filter is used only when `c` has no ordinary one.
uint32_t ExposureSessionId(CImageFlowWendo* flow, unsigned long c, unsigned long k) {
  CAEVelmor* ae = flow ? (flow->AEGet(c) ? flow->AEGet(c) : flow->AEIRGet(c)) : nullptr;
  sCAERec const* r = ae ? ae->Rec(k) : nullptr;
  return r ? r->groupId : 0xFFFFu;
}

// The engine's switch is a uint8_t, at most 255, so 0xFFFF cannot be mistaken for a real value.
uint32_t ExposureBodyDetection(CImageFlowWendo* flow, unsigned long c) {
  CAEVelmor* ae = flow ? (flow->AEGet(c) ? flow->AEGet(c) : flow->AEIRGet(c)) : nullptr;
  CAEAFE* engine = ae ? ae->Engine(c) : nullptr;
  return engine ? engine->BodyDetection() : 0xFFFFu;
}

bool ExposureRepeatGet(CImageFlowWendo* flow, unsigned long c, ExposureRepeat* out) {
  CAEVelmorIR* ae = flow ? flow->AEIRGet(c) : nullptr;
  CAEIRFlow const* ir = ae ? ae->Flow() : nullptr;
  if (!ir) return false;
  sAEProjectorRepeatSequenceParams const& p = ir->RepeatParams();
  out->count = p.frameCount;
  out->advance = p.frameAdvance;
  out->flag = p.requestFlag;
  // Copies 48 bytes (12 codes of 4 bytes), so the source array must be at least that long.
  std::memcpy(out->codes, p.codes, sizeof out->codes);
  return true;
}

uint32_t ExposureProcessFrequency(CImageFlowWendo* flow, unsigned long c) {
  CAEVelmor* ae = flow ? flow->AEGet(c) : nullptr;
  // `ae` is also null when `flow` is, hence the second test of `flow` before asking for the
  // infrared filter.
  if (!ae && flow) ae = flow->AEIRGet(c);
  return ae ? ae->ProcessFrequency() : 0xFFFFu;
}

uint32_t ExposureAutoSuspendMask(CImageFlowWendo* flow, unsigned long c) {
  CAEVelmor* ae = flow ? flow->AEGet(c) : nullptr;
  if (!ae && flow) ae = flow->AEIRGet(c);
  return ae ? ae->AutoSuspendMask() : 0xFFFFu;
}

}  // namespace camera::testing
