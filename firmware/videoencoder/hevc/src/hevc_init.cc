#include "videoencoder/hevc_init.h"

#include <cstring>
#include <new>

#include "videoencoder/hevc_syntax.h"
#include "videoencoder/host_protocol.h"
#include "videoencoder/rc_init_record.h"
#include "yomble/logger.h"

namespace davev_hevc {
namespace {

using namespace davev;

// The built-in lists in coding order.
const uint8_t k4x4Intra[16] = {16, 16, 16, 19, 16, 16, 17, 22, 16, 17, 28, 43, 19, 22, 43, 84};
const uint8_t k4x4Inter[16] = {16, 16, 16, 18, 16, 16, 18, 23, 16, 18, 23, 31, 18, 23, 31, 60};
const uint8_t k8x8Intra[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
                               19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
                               31, 35, 35, 31, 29, 36, 43, 48, 43, 36, 51, 62, 62, 51, 75, 84, 75, 108, 108, 149};
const uint8_t k8x8Inter[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
                               20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
                               28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 42, 42, 42, 42, 60, 60, 60, 84, 84, 114};

// The coding tree the pipe codes: minimum coding block 8, CTB 32,
// transform blocks 4 to 32, inter depth 1, intra depth 0.
constexpr uint32_t kFixedCodingTree = 0x1C80;
constexpr uint32_t kMinCodingBlock = 8;

}  // namespace

HevcCore::HevcCore() {
  std::memset(&p_, 0, sizeof p_);
  std::memset(&vps_, 0, sizeof vps_);
  std::memset(&sps_, 0, sizeof sps_);
  std::memset(&pps_, 0, sizeof pps_);
  std::memset(&rps_, 0, sizeof rps_);
  std::memset(slice_, 0, sizeof slice_);
  std::memset(&cp_, 0, sizeof cp_);
}

HevcCore::~HevcCore() {
  if (dpb_) dpb_->~H265VideoEncoderDPB();
  if (lrmeDpb_) lrmeDpb_->~H265VideoEncoderDPB();
  if (sets_) sets_->~HevcReferenceSets();
  delete[] blockSsd_;
}

void HevcCore::SetDefaultParameters() {
  if (defaultsSet_) return;
  std::memset(&p_, 0, sizeof p_);
  p_.width = 640;
  p_.height = 480;
  p_.fixedQp[0] = p_.fixedQp[1] = p_.fixedQp[2] = 26;
  p_.bitDepth = 8;
  defaultsSet_ = true;
  CLogger::Print("- CHEVCController::SetDefaultParameters\n");
}

void HevcCore::GenerateScalingListDataPPS() {
  davev_syntax::HevcScalingLists& s = pps_.scaling;
  std::memset(&s, 0, sizeof s);
  for (uint32_t sizeId = 0; sizeId < 4; ++sizeId)
    for (uint32_t m = 0; m < 6; ++m) {
      s.scaling_list_pred_mode_flag[sizeId][m] = 1;
      s.scaling_list_pred_matrix_id_delta[sizeId][m] = 0;
      if (sizeId == 3 && m != 0 && m != 3) continue;
      const bool intra = m < 3;
      const uint8_t* list = sizeId == 0 ? (intra ? k4x4Intra : k4x4Inter) : (intra ? k8x8Intra : k8x8Inter);
      int32_t next = 8;
      if (sizeId > 1) {
        s.scaling_list_dc_coef_minus8[sizeId - 2][m] = 8;
        next = 16;
      }
      for (uint32_t i = 0; i < (sizeId == 0 ? 16u : 64u); ++i) {
        int32_t delta = int32_t(list[i]) - next;
        if (delta > 127) delta -= 256;
        if (delta < -128) delta += 256;
        s.scaling_list_delta_coef[sizeId][m][i] = int16_t(delta);
        next = list[i];
      }
    }
}

void HevcCore::GetPicCropInfoFlag() {
  const uint32_t w = sps_.pic_width_in_luma_samples, h = sps_.pic_height_in_luma_samples;
  p_.validWidthMbs = w / 16;
  p_.validHeightMbs = h / 16;
  p_.validWidth8 = w / 8;
  p_.validHeight8 = h / 8;
  p_.cropFlags = 0;
  p_.cropPresent = 0;
  const uint32_t c = sps_.chroma_format_idc;
  if (sps_.conformance_window_flag && c >= 1 && c <= 3 && sps_.separate_colour_plane_flag != 1) {
    const uint32_t r = sps_.conf_win_offset[1], b = sps_.conf_win_offset[3];
    const uint64_t rw = uint64_t(c == 3 ? 1 : 2) * r, bh = uint64_t(c == 1 ? 2 : 1) * b;
    const uint32_t cw = rw < w ? uint32_t(w - rw) : 0, ch = bh < h ? uint32_t(h - bh) : 0;
    p_.cropFlags = uint8_t(((r & (c == 3 ? 15u : 7u)) != 0) | ((b & (c == 1 ? 7u : 15u)) != 0) << 1);
    p_.validWidthMbs = cw / 16;
    p_.validHeightMbs = ch / 16;
    p_.validWidth8 = (cw + 7) / 8;
    p_.validHeight8 = (ch + 7) / 8;
    p_.cropPresent = 1;
  }
  p_.validMbs = p_.validWidthMbs * p_.validHeightMbs;
  CLogger::Print("clipCropDebug: spsWidthHeight %d,%d spsCropRightBottom %d,%d validMBWidthHeight %d,%d "
                 "originalMBWidthHeight %d,%d\n",
                 int(w), int(h), int(sps_.conf_win_offset[1]), int(sps_.conf_win_offset[3]), int(p_.validWidthMbs),
                 int(p_.validHeightMbs), int(w / 16), int(h / 16));
}

// The pipe's two row engines code one fixed coding tree in wavefront rows:
// an SPS with another tree, tiles, or several CTU rows without wavefronts
// would give headers that do not describe the coded data. A picture size
// that is not a whole number of minimum coding blocks (8 samples) is no
// legal SPS.
uint32_t HevcCore::CheckCodingTree() const {
  const HEVC_SEQUENCE_HEADER_PARAMS& s = sps_;
  if (s.log2_min_luma_coding_block_size_minus3 != 0 || s.log2_diff_max_min_luma_coding_block_size != 2 ||
      s.log2_min_luma_transform_block_size_minus2 != 0 || s.log2_diff_max_min_luma_transform_block_size != 3 ||
      s.max_transform_hierarchy_depth_inter != 1 || s.max_transform_hierarchy_depth_intra != 0)
    return kBadParameter;
  if (p_.width % kMinCodingBlock != 0 || p_.height % kMinCodingBlock != 0) return kBadParameter;
  if (pps_.tiles_enabled_flag) return kBadParameter;
  if (!pps_.entropy_coding_sync_enabled_flag && p_.heightCtbs > 1) return kBadParameter;
  return kOk;
}

uint32_t HevcCore::InitEncodingParameters(const uint8_t* r, uint32_t size, uint32_t clientId, uint8_t mcpuControlOff,
                                          uint8_t mcpuEnable, uint32_t hwVersion, davev_common::HostMemoryPort* host) {
  ready_ = false;
  // Rate control is in use only when this initialisation asks for it: with
  // the flag 0 the host's records give the QPs, and neither the frame
  // typing, the QP modulation nor the frame drop reads an earlier
  // initialisation's rate control.
  rcReady_ = false;
  CLogger::Print(" + CHEVCController::InitEncodingParameters\n");
  if (!r || size < kInitHevcPriority + 4) return kBadParameter;
  SetDefaultParameters();
  p_.lookAheadPass = Get32(r, kAvcLookAheadDepth) != 0 ? 1 : 0;
  p_.clientId = clientId;
  p_.mcpuControlOff = mcpuControlOff;
  p_.mcpuEnable = mcpuEnable;
  p_.hwVersion = hwVersion;
  std::memcpy(&vps_, r + kHevcVpsRecord, sizeof vps_);
  std::memcpy(&sps_, r + kHevcSpsRecord, sizeof sps_);
  std::memcpy(&pps_, r + kHevcPpsRecord, sizeof pps_);
  std::memcpy(&rps_, r + kHevcRpsRecord, sizeof rps_);

  p_.verbose = Get32(r, kAvcVerbose);
  p_.rcFlag = Get32(r, kInitRateControlMode);
  p_.useCavlcBits = Get8(r, kInitUseCavlcBits);
  p_.useFrameDrop = Get8(r, kInitUseFrameDrop);
  frameDropStatus_ = false;
  intraCoded_ = false;
  craFrame_ = 0;
  p_.idrPeriod = Get32(r, kInitIdrPeriod);
  // The reference-set choice knows groups of up to four B frames.
  if (Get32(r, kHevcBFrames) > kMaxHevcBFrames) return kBadParameter;
  p_.bFrames = Get32(r, kHevcBFrames) + 1;
  p_.lowDelay = Get32(r, kHevcLowDelay);
  p_.staticSel = Get32(r, kAvcStaticSel);
  p_.inputBitDepth = Get32(r, kHevcInputBitDepth);
  p_.lowResMeEnable = Get8(r, kInitLowResMeEnable);
  p_.secondUnit = Get8(r, kHevcSecondUnit) != 0;
  p_.packedLayout = Get8(r, kAvcReferenceFormat) != 0;
  p_.layoutFormat = Get8(r, kAvcReferenceFormatBits);
  p_.meLowResLambda = Get32(r, kHevcMeLowResLambda);
  p_.meFullPelLambda = Get32(r, kHevcMeFullPelLambda);
  p_.meSubPelLambda = Get32(r, kHevcMeSubPelLambda);
  p_.roundingMode = Get32(r, kHevcRoundingMode);
  p_.saoEnable = Get32(r, kHevcSaoEnable);
  p_.saoRddLuma = Get32(r, kHevcSaoRddLuma);
  p_.saoRddChroma = Get32(r, kHevcSaoRddChroma);
  p_.saoEoBoConfig = Get32(r, kHevcSaoEoBoConfig);
  p_.qpModulation = Get8(r, kAvcQpModulation);
  p_.pixPck = Get8(r, kAvcSourceFetch);
  p_.qpModRefresh = Get8(r, kAvcHostLuts);
  p_.flatArea = Get8(r, kAvcFlatArea);
  p_.perceptual = Get8(r, kAvcPerceptual);
  p_.extremeLuma = p_.perceptual ? p_.flatArea : 0;
  p_.tuningSwitch = Get8(r, kHevcTuningSwitch);
  p_.skipMode = Get16(r, kHevcSkipMode);
  p_.lambdaMod = Get8(r, kHevcLambdaMod);
  p_.qpModChroma = Get8(r, kHevcQpModChroma);
  p_.fwOverride = Get8(r, kHevcFwOverride);
  p_.vQpMod = Get8(r, kHevcVQpMod);
  p_.deRQpMod = Get8(r, kHevcDeRQpMod);
  p_.noCropCheck = Get8(r, kHevcNoCropCheck);
  p_.numFpcpuCand = Get32(r, kHevcNumFpcpuCand);
  p_.visibleX = Get32(r, kHevcVisible);
  p_.visibleY = Get32(r, kHevcVisible + 4);
  p_.visibleWidth = Get32(r, kHevcVisible + 8);
  p_.visibleHeight = Get32(r, kHevcVisible + 12);
  p_.md5Word = Get32(r, kHevcMd5Word);
  p_.fixedQp[0] = Get32(r, kAvcFixedQpI);
  p_.fixedQp[1] = Get32(r, kAvcFixedQpP);
  p_.fixedQp[2] = Get32(r, kAvcFixedQpB);
  p_.numRefFrames = Get32(r, kHevcMaxNumRefFrames);
  const uint32_t statsSel = Get32(r, kAvcFeatureBits);
  for (uint32_t b = 0; b < 6; ++b) p_.statsSel[b] = (statsSel >> b) & 1;
  p_.statsSel27 = (statsSel >> 27) & 1;
  // Per-macroblock statistics of every frame (bit 4) make those of the
  // reference frames (bit 5) redundant: the second is cleared.
  if (p_.statsSel[4] && p_.statsSel[5]) p_.statsSel[5] = 0;
  const uint32_t maxMvs = Get32(r, kAvcModeRestriction);
  p_.modeRestriction = maxMvs != 0 && maxMvs < 17;
  p_.disableIntra4x4 = Get8(r, kHevcSwitches);
  p_.disableIntra8x8 = Get8(r, kHevcSwitches + 1);
  p_.disableIntra16x16 = Get8(r, kHevcSwitches + 2);
  p_.disableSkip = Get8(r, kHevcSkipSwitches);
  p_.disableIntra = Get8(r, kHevcSkipSwitches + 1);
  p_.skipThreshold = Get8(r, kHevcSkipThreshold);
  p_.noBipred = Get8(r, kHevcSkipThreshold + 1);
  p_.pixelPacking = Get8(r, kHevcSkipThreshold + 2);
  p_.transform8x8Mode = Get32(r, kAvc8x8Mode);
  p_.copyFromOtherContext = Get8(r, kHevcContextSwitch) != 0;
  p_.ppsIdCount = Get32(r, kHevcPpsIdCount);
  for (uint32_t i = 0; i < kMaxPpsIds; ++i) p_.ppsIds[i] = Get32(r, kHevcPpsIds + 4 * i);
  if (p_.rcFlag > 2 || p_.ppsIdCount > kMaxPpsIds) return kBadParameter;
  for (uint32_t q : p_.fixedQp)
    if (q > 51) return kBadParameter;

  // Geometry from the SPS.
  p_.chromaFormat = sps_.chroma_format_idc;
  p_.width = sps_.pic_width_in_luma_samples;
  p_.height = sps_.pic_height_in_luma_samples;
  if (p_.width == 0 || p_.height == 0 || p_.width > 8192 || p_.height > 8704 || p_.chromaFormat > 3 ||
      sps_.log2_max_pic_order_cnt_lsb_minus4 > 12)
    return kBadParameter;
  p_.widthMbs = ((p_.width + 31) / 16) & ~1u;
  p_.heightMbs = ((p_.height + 31) / 16) & ~1u;
  p_.widthCtbs = p_.widthMbs / 2;
  p_.heightCtbs = p_.heightMbs / 2;
  p_.maxPicOrderCntLsb = 1u << (sps_.log2_max_pic_order_cnt_lsb_minus4 + 4);
  p_.largePicture = p_.idrPeriod == 1 && (p_.width >= 4097 || p_.height >= 4097);
  p_.rowsPerSliceMapEntry = p_.idrPeriod == 1 && p_.height >= 8193 ? 2 : 1;
  p_.bitDepth = sps_.bit_depth_luma_minus8 != 0 ? 10 : 8;
  H265VideoEncoderDPB::PlaneSizes(p_.width, p_.height, true, p_.bitDepth, &p_.layoutOffset, &p_.layoutLsbPlane);
  p_.layoutStride = H265VideoEncoderDPB::PackedStride(p_.width);
  p_.qpBdOffset = 6 * sps_.bit_depth_luma_minus8;
  if (uint32_t status = CheckCodingTree(); status != kOk) return status;

  // Static areas: the flag maps must fit.
  CLogger::Print("staticAreaDebug: eStaticAreasLowQpSel=%d \n", int(p_.staticSel));
  if (p_.staticSel != 0) {
    // Selections 1 to 3 are the static-area modes; any other is refused.
    if (!p_.qpModulation || p_.staticSel > 3) return kBadParameter;
    const uint32_t w32 = (p_.widthMbs + 31) / 32 * 32;
    if (w32 > 256 || uint64_t(w32) * p_.heightMbs > 34560) return kBadParameter;
  }
  // The flag maps at half horizontal resolution for the largest pictures.
  p_.staticHalf = p_.width > 1920 || p_.height >= 1089;
  p_.staticRowWords = ((p_.staticHalf ? (p_.widthMbs + 1) / 2 : p_.widthMbs) + 31) / 32;
  CLogger::Print("staticAreaDebug: bFlatAreaLowQpEn=%d bPerceptualQualityOptimization=%d bExtremeLumaQPModEn=%d\n",
                 int(p_.flatArea), int(p_.perceptual), int(p_.extremeLuma));
  if (p_.flatArea && (p_.rcFlag != 1 || !p_.qpModulation || p_.qpModRefresh)) {
    CLogger::Print("flatAreaDebug: bFlatAreaLowQpEn=%d rc_flag=%d enable_qp_mod=%d enable_qp_mod_refresh=%d\n",
                   int(p_.flatArea), int(p_.rcFlag), int(p_.qpModulation), int(p_.qpModRefresh));
    return kBadParameter;
  }
  CLogger::Print("qpModDebug: vQPMod %d lvQPMod %d deRQPMod %d saQPMod %d faQPMod %d elQPMod %d\n", int(p_.vQpMod),
                 int(Get8(r, kHevcLowVarQpMod)), int(p_.deRQpMod), int(p_.staticSel != 0), int(p_.flatArea),
                 int(p_.extremeLuma));
  const bool highDepth = p_.inputBitDepth != 8;
  switch (p_.chromaFormat) {
    case 2: p_.pixelFormat = 18 + highDepth; p_.chromaSizeFactor = 512; break;
    case 3: p_.pixelFormat = 22 + highDepth; p_.chromaSizeFactor = 768; break;
    default: p_.pixelFormat = 20 + highDepth; p_.chromaSizeFactor = p_.chromaFormat == 0 ? 256 : 512; break;
  }

  if (uint32_t status = SetUpRateControl(r); status != kOk) return status;
  CLogger::Print("flatAreaDebug: enable_qp_mod %d eStaticAreasLowQpSel %d bFlatAreaLowQpEn %d bExtremeLumaQPModEn %d\n",
                 int(p_.qpModulation), int(p_.staticSel), int(p_.flatArea), int(p_.extremeLuma));
  // Frame typing for frames the host leaves to the encoder.
  frameTypeReady_ = frameType_.init(davev_rc::FrameTypeParamsFromInit(r, p_.idrPeriod)) == davev_rc::kRcOk;
  // The buffer and the reference sets before the headers: a refused
  // initialisation writes nothing into the host's memory.
  if (uint32_t status = SetUpDpb(r); status != kOk) return status;
  if (uint32_t status = CheckBuffers(r, host); status != kOk) return status;
  if (uint32_t status = Headers(r, host); status != kOk) return status;
  for (uint32_t i = 0; i < 5; ++i) {
    p_.coded[i] = Get32(r, kAvcCoded + 4 * i);
    p_.codedSize[i] = Get32(r, kAvcCodedSize + 4 * i);
  }
  p_.searchRange = Get16(r, kAvcSearchRange) & 7;
  for (uint32_t k = 0; k < 8; ++k) {
    p_.entropy[k] = Get32(r, kAvcCavlc + 4 * k);
    p_.entropySize[k] = Get32(r, kAvcCavlcSize + 4 * k);
  }
  // The per-frame state starts afresh with the stream.
  HevcReferenceSets::Settings settings;
  settings.hierarchicalMode = p_.hierarchicalMode;
  settings.gopM = p_.bFrames;
  // Groups of three and four B frames take the long patterns of the set
  // choice (the host's table follows them, docs/video-encoder-host.md).
  settings.longGopPatterns = true;
  settings.allIntra = p_.idrPeriod == 1;
  settings.log2MaxPocLsb = sps_.log2_max_pic_order_cnt_lsb_minus4 + 4;
  if (sets_) sets_->~HevcReferenceSets();
  sets_ = new (setsStorage_) HevcReferenceSets(settings);
  std::memset(&cp_, 0, sizeof cp_);
  std::memset(frames_, 0, sizeof frames_);
  codedFrames_ = 0;
  previousType_ = kNoFrameYet;
  previousL0_ = -2;
  resume_ = {};
  xc_ = {};
  headerCharge_ = true;
  // The low-resolution stage's slots and rows start with the stream, as
  // the pipe's frame counter does.
  lrmeStartRow_ = 0;
  lrmeFrames_ = 0;
  lrmeRcFrame_ = 0xFFFFFFFF;
  lrmeRcRefs_[0] = lrmeRcRefs_[1] = 0;
  std::memset(lrmeStats_, 0, sizeof lrmeStats_);
  gmvWpEnable_ = false;
  std::memset(wpAddress_, 0, sizeof wpAddress_);
  std::memset(lrmeWeightsReady_, 0, sizeof lrmeWeightsReady_);
  std::memset(gmv_, 0, sizeof gmv_);
  pipeFrames_ = 0;
  // The passes' counts and variance history start with the stream.
  for (HevcPassStats& pass : pass_) {
    pass = HevcPassStats{};
    pass.averageVariance = 1000;
    pass.unpredictability = 100;
    pass.prevSliceType = davev_rc::kSliceI;  // no slice coded yet: the last counts as an I slice
  }
  pipeCavlcBits_ = 0;
  pipeSatd_[0] = pipeSatd_[1] = 0;

  const uint32_t q = ((p_.heightCtbs + 1) / 2 - 1) * p_.widthCtbs;
  p_.halfRowLumaOffset = 192 * q;
  p_.halfRowChromaOffset = p_.chromaSizeFactor * q;
  GetPicCropInfoFlag();
  p_.picSizeWord = (p_.widthCtbs & 0x1FF) | (p_.heightCtbs & 0x1FF) << 16;
  p_.sequenceWord = (sps_.chroma_format_idc & 3) | uint32_t(sps_.pcm_enabled_flag & 1) << 17 |
                    uint32_t(sps_.strong_intra_smoothing_enabled_flag & 1) << 28 | kFixedCodingTree;
  p_.pictureWord = (uint32_t(pps_.pps_cb_qp_offset) & 0x1F) | (uint32_t(pps_.pps_cr_qp_offset) & 0x1F) << 8 |
                   uint32_t(pps_.constrained_intra_pred_flag & 1) << 16 |
                   uint32_t(pps_.transform_skip_enabled_flag != 0) << 17 |
                   uint32_t(pps_.cu_qp_delta_enabled_flag & 1) << 18 | (pps_.diff_cu_qp_delta_depth & 3) << 20 |
                   (p_.qpModChroma ? 0u : (pps_.diff_cu_chroma_qp_offset_depth & 3u) << 22) |
                   uint32_t(pps_.transquant_bypass_enabled_flag & 1) << 24;
  SetContextRows();
  InitStaticAreas(Get32(r, kInitFrameRate));
  std::memset(mbInputImage_, 0, sizeof mbInputImage_);
  qpm_ = HevcQpModState{};
  // The static border's offset starts at the 8-bit floor.
  qpm_.borderOffset = -144;
  qpm_.lowVarSwitch = Get8(r, kHevcLowVarQpMod);
  ready_ = true;
  CLogger::Print(" - CHEVCController::InitEncodingParameters\n");
  return kOk;
}

// Frames split over both pipe contexts run in bands of 10, 20 or 30 CTU
// rows by the picture's height; the table gives each CTU row its band.
void HevcCore::SetContextRows() {
  p_.rowsPerContext = p_.contextHeightMbs = 0;
  std::memset(p_.contextOfRow, 0, sizeof p_.contextOfRow);
  if (!p_.copyFromOtherContext) return;
  p_.rowsPerContext = p_.heightMbs < 68 ? 10 : p_.heightMbs < 135 ? 20 : 30;
  p_.contextHeightMbs = 2 * p_.rowsPerContext;
  for (uint32_t row = 0; row < 256; ++row) p_.contextOfRow[row] = uint8_t(row / p_.rowsPerContext);
  CLogger::Print("contextHeightMB = %d, pic_height_in_MB = %d \n", int(p_.contextHeightMbs), int(p_.heightMbs));
}

// Rate control names list positions up to its maximum: no more than the
// buffer keeps (1 to 4), or the positions would lie beyond the list.
uint32_t HevcCore::RcReferences() const {
  return p_.numRefFrames == 0 ? 1 : p_.numRefFrames > kHevcMaxRefs ? kHevcMaxRefs : p_.numRefFrames;
}

uint32_t HevcCore::SetUpRateControl(const uint8_t* r) {
  if (p_.rcFlag != 1 && p_.rcFlag != 2) return kOk;
  davev_rc::sCRCInitParams rc =
      davev_rc::RcParamsFromInit(r, 1, p_.width, p_.height, p_.rcFlag, p_.perceptual, p_.fixedQp,
                                 Get32(r, kAvcLookAheadDepth), p_.staticSel != 0, RcReferences());
  // With `bUseCAVLCBits` a frame's bits are the pipe's estimate, accounted
  // when its last pipe run ends and replaced by the transcoded count once
  // that has come (the scale starts at 1: HEVC names no scale flag).
  rc.firstPass = p_.useCavlcBits != 0;
  CLogger::Print("laDebug: cqp %d lookaheadDepth %d enableStaticAreasLowQP %d lookAheadPassRcIndex %d\n",
                 int(p_.fixedQp[0]), int(Get32(r, kAvcLookAheadDepth)), int(p_.staticSel != 0), int(p_.lookAheadPass));
  if (rc_.Init(rc) != davev_rc::kRcOk) return kBadParameter;
  rcReady_ = true;
  p_.hierarchicalMode = rc_.getHierarchicalMode();
  return kOk;
}

uint32_t HevcCore::SetUpDpb(const uint8_t* r) {
  // The sets' derived values come from their syntax fields, also when the
  // host writes the headers itself.
  if (davev_syntax::HEVC_RPS(&rps_).DeriveSpsSets() != davev_syntax::kSyntaxOk) return kBadParameter;
  if (lrmeDpb_) lrmeDpb_->~H265VideoEncoderDPB();
  lrmeDpb_ = nullptr;
  if (p_.rcFlag == 0) {
    // Without rate control the host numbers and types the frames: the
    // buffer of an earlier initialisation (another picture size and
    // reference set) is not used for this one's frames.
    if (dpb_) dpb_->~H265VideoEncoderDPB();
    dpb_ = nullptr;
    return kOk;
  }
  // More references than the buffer keeps would fail every frame later.
  if (p_.numRefFrames > kHevcMaxRefs) return kBadParameter;
  davev_dpb::PassBuffers buffers;
  std::memset(&buffers, 0, sizeof buffers);
  for (uint32_t k = 0; k < kHevcBuffers; ++k) {
    buffers.msb[k] = Get32(r, kAvcReconSet0 + 8 * k);
    buffers.lsb[k] = Get32(r, kAvcReconSet1 + 8 * k);
  }
  // Built again at every initialisation (another picture size or mode).
  if (dpb_) dpb_->~H265VideoEncoderDPB();
  // The buffer names its references by POC from the frame's reference set
  // with temporal layers, and whenever B frames are coded after the anchor
  // that follows them: list positions counted from the latest picture
  // cannot name the earlier anchor, which such a B frame's set puts in
  // list 0.
  const bool reordered = p_.bFrames > 1 && p_.lowDelay == 0;
  dpb_ = new (dpbStorage_) H265VideoEncoderDPB(p_.width, p_.height, 0, p_.clientId, p_.lowResMeEnable,
                                               p_.packedLayout != 0, p_.bitDepth, p_.hierarchicalMode != 0 || reordered);
  if (dpb_->ProvideReferenceFrames(p_.numRefFrames, &buffers, 0) != 0) return kBadParameter;
  if (p_.lookAheadPass && dpb_->ProvideReferenceFrames(p_.numRefFrames, &buffers, 1) != 0) return kBadParameter;
  // The low-resolution stage's own buffer of the same pictures, in index
  // mode with ping-pong: its entries' words become the frames' own
  // quarter-resolution pictures as they are filed.
  if (p_.lowResMeEnable) {
    lrmeDpb_ = new (lrmeDpbStorage_)
        H265VideoEncoderDPB(p_.width, p_.height, 0, p_.clientId, true, false, p_.bitDepth, false);
    if (lrmeDpb_->ProvideReferenceFrames(p_.numRefFrames, &buffers, 0) != 0) return kBadParameter;
    if (p_.lookAheadPass && lrmeDpb_->ProvideReferenceFrames(p_.numRefFrames, &buffers, 1) != 0) return kBadParameter;
  }
  return kOk;
}

// The buffers the initialisation names for every later frame: refused now
// rather than frame by frame. The picture buffer's reconstructions (rate
// control on: luma and chroma of whole CTUs, W32 x H32 x 3 / 2) and each
// pipe context's first entropy buffer (32 + C bytes) must lie whole in the
// shared memory; a context's second one too when it is given.
uint32_t HevcCore::CheckBuffers(const uint8_t* r, davev_common::HostMemoryPort* host) const {
  if (!host) return kBadParameter;
  const uint64_t ctus = uint64_t(p_.widthCtbs) * p_.heightCtbs;
  if (p_.rcFlag != 0) {
    const uint64_t recon = ctus * 32 * 32 * 3 / 2;
    const uint32_t used = (p_.numRefFrames > kHevcMaxRefs ? kHevcMaxRefs : p_.numRefFrames) + 1;
    for (uint32_t k = 0; k < used; ++k)
      if (!host->Shared(Get32(r, kAvcReconSet0 + 8 * k), recon)) return kBadParameter;
  }
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t at = Get32(r, kAvcCavlc + 4 * k), size = Get32(r, kAvcCavlcSize + 4 * k);
    const bool first = k % 2 == 0;
    if (!first && at == 0 && size == 0) continue;
    if ((first && size < 32 + ctus) || !host->Shared(at, size)) return kBadParameter;
  }
  return kOk;
}

uint32_t HevcCore::Headers(const uint8_t* r, davev_common::HostMemoryPort* host) {
  const bool create = sps_.bFWCreatesHeader != 0;
  if ((pps_.bFWCreatesHeader != 0) != create) return kBadParameter;
  if (create) {
    davev_syntax::WriteBits* w = new (std::nothrow) davev_syntax::WriteBits(true);
    if (!w) return kBadParameter;
    davev_syntax::HEVC_VPS vps(&vps_, w);
    davev_syntax::HEVC_RPS rps(&rps_);
    davev_syntax::HEVC_SPS sps(&sps_, w);
    davev_syntax::HEVC_PPS pps(&pps_, w);
    bool written = vps.video_header_parameter_set_rbsp() == davev_syntax::kSyntaxOk &&
                   sps.seq_parameter_set_rbsp(&rps) == davev_syntax::kSyntaxOk;
    const uint32_t ids = p_.ppsIdCount == 0 ? 1 : p_.ppsIdCount;
    // A PPS may carry scaling lists only when the SPS enables them.
    if (ids > 1 && !sps_.scaling_list_enabled_flag) {
      delete w;
      return kBadParameter;
    }
    pps_.pps_pic_parameter_set_id = p_.ppsIds[0];
    pps_.pps_scaling_list_data_present_flag = 0;
    written = written && pps.pic_parameter_set_rbsp(true) == davev_syntax::kSyntaxOk;
    for (uint32_t i = 1; i < ids && written; ++i) {
      // Further PPS ids carry the built-in scaling lists.
      GenerateScalingListDataPPS();
      pps_.pps_scaling_list_data_present_flag = 1;
      pps_.pps_pic_parameter_set_id = p_.ppsIds[i];
      written = pps.pic_parameter_set_rbsp(false) == davev_syntax::kSyntaxOk;
      if (written)
        CLogger::Print("pps 2 header_len bits = %d bytes = %d pps_pic_parameter_set_id = %d\n", int(pps_.headerBits),
                       int(pps_.headerBits / 8), int(p_.ppsIds[i]));
    }
    pps_.pps_pic_parameter_set_id = p_.ppsIds[0];
    pps_.pps_scaling_list_data_present_flag = 0;
    delete w;
    if (!written) return kBadParameter;
  } else if (vps_.headerBits / 8 > davev_syntax::kVpsRbspBytes || sps_.headerBits / 8 > davev_syntax::kHevcSpsRbspBytes ||
             pps_.headerBits / 8 > davev_syntax::kHevcPpsRbspBytes) {
    // The host's own NAL units must lie in their records.
    return kBadParameter;
  }
  const uint32_t vpsBytes = vps_.headerBits / 8, spsBytes = sps_.headerBits / 8, ppsBytes = pps_.headerBits / 8;
  const uint32_t total = vpsBytes + spsBytes + ppsBytes;
  if (Get32(r, kAvcHeaderBufferSize) < total) return kHeaderBufferSmall;
  // The header buffer the host named lies whole in the shared memory.
  const uint32_t bufferSize = Get32(r, kAvcHeaderBufferSize);
  if (bufferSize != 0 && (!host || !host->Shared(Get32(r, kAvcHeaderBuffer), bufferSize))) return kBadParameter;
  if (total > 0) {
    uint8_t all[davev_syntax::kVpsRbspBytes + davev_syntax::kHevcSpsRbspBytes + davev_syntax::kHevcPpsRbspBytes];
    std::memcpy(all, vps_.header, vpsBytes);
    std::memcpy(all + vpsBytes, sps_.header, spsBytes);
    std::memcpy(all + vpsBytes + spsBytes, pps_.header, ppsBytes);
    if (!host || !host->CopyToHost(Get32(r, kAvcHeaderBuffer), all, total)) return kBadParameter;
  }
  p_.headerBits = vps_.headerBits + sps_.headerBits + pps_.headerBits;
  return kOk;
}

uint32_t HevcCore::DecideFrameType(uint32_t frameNumber) {
  return davev_rc::DecideFrameType(frameTypeReady_ ? &frameType_ : nullptr, rcReady_ ? &rc_ : nullptr, frameNumber);
}

void HevcCore::QueryFrameType(uint8_t* frameInfo, const uint8_t* rcUpdate, uint32_t* gopInfo, uint16_t* layerA,
                              uint16_t* layerB, uint32_t* flag) {
  davev_rc::FrameTypeQuery(frameTypeReady_ ? &frameType_ : nullptr, rcReady_ ? &rc_ : nullptr, frameInfo, rcUpdate,
                           gopInfo, layerA, layerB, flag);
}

}  // namespace davev_hevc
