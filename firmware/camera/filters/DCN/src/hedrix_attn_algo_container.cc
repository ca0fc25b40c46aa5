#include "camera/dcn/hedrix_attn_algo_container.h"

#include <cstring>
#include <new>

#include "camera/dcn/hedrix_debug_utils.h"
#include "camera/debug_utility.h"
#include "yomble/logger.h"

using namespace fd;

namespace {

// The built-in configurations: this camera's geometry, neutral thresholds.
FwDetectorMtPreProcConfig MakePreConfig() {
  FwDetectorMtPreProcConfig c{};
  std::memcpy(c.head, "ADPRE01", 8);
  c.clipToImage = 1;
  c.rotateToUpright = 1;
  c.srcHeight = 1312, c.srcWidth = 1104;  // the raw infrared frame
  c.fullWidth = 216;                      // the downsized image
  c.outHeight = c.outWidth = 128;
  c.inputMin = -1.0f, c.inputMax = 1.0f;
  FwDetectorAdPreProcParams& p = c.params;
  p.bufferCount = 1;  // program 2's input: 128 x 128 bytes
  p.inputs[0] = {1, 128, 128, kFormatU8};
  p.attnOutputCount = 1;  // two logits, one a 64-byte row
  p.attnOutputs[0] = {2, 1, 1, kFormatU8, 1.0f, 0.0f};
  p.loOutputCount = 1;  // 16 x 16 cells of eight channels, floats
  p.loOutputs[0] = {1, 128, 16, kFormatFloat, 1.0f, 0.0f};
  return c;
}

FwDetectorMtPostProcConfig MakePostConfig() {
  FwDetectorMtPostProcConfig c{};
  std::memcpy(c.name, "ADEYEOC", 8);
  c.imageHeight = 1312, c.imageWidth = 1104;
  c.regressFloor = 0.5f;
  c.attnInputMin = -1.0f, c.attnInputMax = 1.0f;
  c.eyesClosedThreshold = 0.5f;
  c.occlusionThreshold = 0.5f;
  c.loInputMin = -1.0f, c.loInputMax = 1.0f;
  c.loFormat = kFormatFloat;
  return c;
}

FwDetectorOdPreProcConfig MakeOdPreConfig() {
  FwDetectorOdPreProcConfig c{};
  std::memcpy(c.head, "ODPRE01", 8);
  c.fullHeight = 1312, c.fullWidth = 1104;
  c.downHeight = 256, c.downWidth = 216;
  c.dstHeight = c.dstWidth = 128;
  return c;
}

FwDetectorOdPostProcConfig MakeOdPostConfig() {
  FwDetectorOdPostProcConfig c{};
  std::memcpy(c.name, "ODV1", 5);
  c.fullHeight = 1312, c.fullWidth = 1104;
  c.cellThreshold = 0.5f, c.scoreThreshold = 0.5f;
  c.odInputMin = -4.0f, c.odInputMax = 4.0f;
  return c;
}

FwDetectorMtPreProcConfig const adPretestCfg_bin = MakePreConfig();
FwDetectorMtPostProcConfig const adPosttestCfg_bin = MakePostConfig();
FwDetectorUxFeedbackProcConfig const uxFeedbacktestCfg_bin = {1312, 1104, 100, 1000, 0.5f};
FwDetectorOdPreProcConfig const odPreCfg_bin = MakeOdPreConfig();
FwDetectorOdPostProcConfig const odPostCfg_bin = MakeOdPostConfig();

// No test vectors are built into this image: every reference block is the
// same zeroed one, as long as the longest of them.
uint8_t const kZeroReference[HedrixAttnAlgoContainer::kDepthBytes] = {};
sCIspFwDetectorADResults const kZeroAdResult = {};
sCIspFwDetectorOdResults const kZeroOdResult = {};

uint32_t Align64(uint64_t v) { return static_cast<uint32_t>((v + 63) & ~uint64_t{63}); }

}  // namespace

HedrixAttnAlgoContainer* HedrixAttnAlgoContainer::build() { return new (std::nothrow) HedrixAttnAlgoContainerEyeOc(); }

HedrixAttnAlgoContainer::~HedrixAttnAlgoContainer() { deallocate(); }

int HedrixAttnAlgoContainer::initialize(uint32_t platform, sDcnAttnControlBlock const* control) {
  deallocate();
  platformInitialize();
  cfg_.odPre = &odPreCfg_bin;
  cfg_.odPost = &odPostCfg_bin;
  if (overrides_.pre) cfg_.pre = overrides_.pre;
  if (overrides_.post) cfg_.post = overrides_.post;
  if (overrides_.ux) cfg_.ux = overrides_.ux;
  if (overrides_.odPre) cfg_.odPre = overrides_.odPre;
  if (overrides_.odPost) cfg_.odPost = overrides_.odPost;
  bool const singleFrame = control && control->singleFrame;
  std::memset(&params_, 0, sizeof params_);
  if (pre_ && cfg_.pre) {
    pre_->start(*cfg_.pre, platform);
    pre_->getParams(params_);
  }
  if (post_ && cfg_.post)
    post_->start(*cfg_.post, params_, control ? &control->ocStorage : nullptr, &postState_, platform);
  ux_ = new (std::nothrow) FwDetectorUxFeedbackProc;
  if (ux_ && cfg_.ux) ux_->start(*cfg_.ux, singleFrame, platform);
  odPre_ = new (std::nothrow) FwDetectorOdPreProc;
  odPost_ = new (std::nothrow) FwDetectorOdPostProc;
  if (!odPre_ || !odPost_ || !odPre_->start(*cfg_.odPre, platform) ||
      !odPost_->start(*cfg_.odPost, singleFrame, platform))
    return -1;
  uint32_t const count = params_.bufferCount < kInputs ? params_.bufferCount : kInputs;
  for (uint32_t k = 0; k < kInputs; ++k) inputs_[k] = FwDetectorBuffer::Empty();
  for (uint32_t k = 0; k < count; ++k) {
    FwDetectorInputLayout const& l = params_.inputs[k];
    uint64_t const rows = uint64_t{l.d1} * l.d2;
    uint64_t const stride = Align64(uint64_t{l.width} * FormatSize(l.format));
    // A shape that does not fit the view's words leaves the view empty.
    if (rows > 0xFFFFFFFFu || uint64_t{l.width} * FormatSize(l.format) > 0xFFFFFFC0u) continue;
    inputs_[k].rows = static_cast<uint32_t>(rows);
    inputs_[k].cols = l.width;
    inputs_[k].stride = static_cast<uint32_t>(stride);
    inputs_[k].format = l.format;
  }
  return 0;
}

int HedrixAttnAlgoContainer::deallocate() {
  delete pre_;
  delete post_;
  delete ux_;
  delete odPre_;
  delete odPost_;
  pre_ = nullptr;
  post_ = nullptr;
  ux_ = nullptr;
  odPre_ = nullptr;
  odPost_ = nullptr;
  return 0;
}

// --- EyeOc -----------------------------------------------------------------------------

void HedrixAttnAlgoContainerEyeOc::platformInitialize() {
  pre_ = new (std::nothrow) FwDetectorMtPreProcAdSimple;
  post_ = new (std::nothrow) FwDetectorMtPostProcAdEyes;
  attnOutput_ = {0, kAttnOutBytes, {0, 0}, 1};
  cfg_.pre = &adPretestCfg_bin;
  cfg_.post = &adPosttestCfg_bin;
  cfg_.ux = &uxFeedbacktestCfg_bin;
  if (!refs_.crop)
    refs_ = {kZeroReference, kZeroReference, kZeroReference, kZeroReference, &kZeroAdResult,
             kZeroReference, kZeroReference, kZeroReference, &kZeroOdResult};
}

uint64_t HedrixAttnAlgoContainerEyeOc::memCount() const {
  unsigned long total = 0;
  hedrixMemCount(total, "AD Proc", 2488);
  hedrixMemCount(total, "AD Cfg", 1264);
  hedrixMemCount(total, "AD testVector", kCropBytes + kGocBytes + kAttnOutBytes + kLoOutBytes + kDepthBytes);
  hedrixMemCount(total, "OD Config.", 232);
  hedrixMemCount(total, "OD testVector", kOdInBytes + kOdOutBytes + sizeof(sCIspFwDetectorOdResults));
  return total;
}

void HedrixAttnAlgoContainerEyeOc::setNetInputs(uint8_t* destination, size_t size, sCIspFwDetectorFace const&,
                                                uint8_t const* source) {
  inputs_[0].data = reinterpret_cast<uintptr_t>(destination);
  if (destination && source && size) std::memcpy(destination, source, size);
}

int HedrixAttnAlgoContainerEyeOc::verifyNetOutput(FwDetectorMetaBuffer const& attn, FwDetectorMetaBuffer const& lo) {
  auto bytes = [](FwDetectorMetaBuffer const& b) {
    return reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(b.data));
  };
  int differ = 0;
  if (refs_.attnOutput) differ += hedrixBytesDiffer(bytes(attn), attn.size, refs_.attnOutput, kAttnOutBytes);
  if (refs_.loOutput) differ += hedrixBytesDiffer(bytes(lo), lo.size, refs_.loOutput, kLoOutBytes);
  if (differ) CLogger::Print("AD: %d network output bytes differ from the expected outputs\n", differ);
  return differ;
}

void HedrixAttnAlgoContainerEyeOc::saveNetIO(uint8_t const* attnOutput, uint8_t const* loOutput,
                                             uint8_t const* attnInput, uint64_t frame, uint32_t index) {
  CDebugUtility* const d = GetDebugUtility();
  if (!d) return;
  unsigned long long const f = frame;
  int const k = static_cast<int>(index);
  // A write the host refuses is not retried and does not stop the others.
  if (loOutput) d->fileWrite(loOutput, kLoOutBytes, "FD-%llu/lo-netout-%03d.raw", f, k);
  if (attnInput) d->fileWrite(attnInput, kGocBytes, "FD-%llu/ad-netin-%03d.raw", f, k);
  if (attnOutput) d->fileWrite(attnOutput, attnOutput_.size, "FD-%llu/ad-netout-%03d.raw", f, k);
}
