/*
 * Turns a host's H.264 initialisation record into the encoder's parameters, register write lists,
 * mode tables and reference buffers. InitEncodingParameters drives the work: it copies fields into
 * p_, sps_ and pps_, then runs the helper steps, which read those members rather than taking
 * arguments, so their order matters. A step that refuses the record ends the call with an error
 * status, and initialised_ turns true only at the end. The two frame-type calls at the bottom pass
 * on the rate controller and type decider that the initialisation prepared.
 */
#include "videoencoder/avc_init.h"

#include <cstring>
#include <new>

#include "videoencoder/common_controller.h"
#include "videoencoder/h264_syntax.h"
#include "videoencoder/host_protocol.h"
#include "videoencoder/rc_init_record.h"

namespace davev_h264 {

using namespace davev;
using davev::Get16;
using davev::Get32;
using davev::Get8;
using davev::kBadParameter;
using davev::kHeaderBufferSmall;
using davev::kOk;

// Both tables map a position in zigzag scan order to its raster position in the block. In the 4x4
// table, scan index 2 gives 4, which is row 1, column 0. InitScalingListRegs uses them to place
// scan-ordered weights at raster-ordered register addresses.
const uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// The hardware's reset value of the mode-decision words.
constexpr uint32_t kDefaultWord = 0x01000001;

}  // namespace

AvcCore::AvcCore() = default;

// The buffers are built with placement new inside dpbStorage_, so they are ended by an explicit
// destructor call. Using delete here would try to free memory that belongs to this object.
AvcCore::~AvcCore() {
  for (auto*& d : dpb_) {
    if (d) d->~H264VideoEncoderDPB();
    d = nullptr;
  }
}

// The body takes effect once per object; later calls return after logging. InitEncodingParameters
// can therefore call it every time, and a field it does not rewrite keeps its value from the call
// before.
void AvcCore::SetDefaultParameters() {
  Log("+ CAVCommonController::SetDefaultParameters\n");
  if (defaultsApplied_) {
    Log("- CAVCommonController::SetDefaultParameters\n");
    return;
  }
  std::memset(&p_, 0, sizeof p_);
  p_.width = 640;
  p_.height = 480;
  p_.chromaFormat = 1;
  p_.bitDepth = 8;
  p_.rcFlag = kRcOff;
  p_.fixedQp[0] = p_.fixedQp[1] = p_.fixedQp[2] = 26;
  p_.maxFrameNum = 16;
  // 0xFFFF means no explicit choice: InitCoeffCancelCostRegs then derives its luma and chroma
  // enables from the skip bits instead of from this value.
  p_.skipCoeffCancel = 0xFFFF;
  p_.transform8x8Mode = 2;
  p_.staticPeriod = 3;
  for (auto& table : modeTable_)
    for (auto& row : table)
      for (uint32_t& w : row) w = kDefaultWord;
  for (auto& q : modeDecisionQp_) q[0] = q[1] = kDefaultWord;
  for (auto& q : intraEstQp_) q[0] = q[1] = q[2] = kDefaultWord;
  for (auto& r : intraModes_) r[0] = r[1] = r[2] = kDefaultWord;
  defaultsApplied_ = true;
  Log("- CAVCommonController::SetDefaultParameters\n");
}

// Fields are stored before they are all checked, so a refused call can leave p_ partly
// overwritten; initialised_ staying false is what marks that state. The record is read at fixed
// byte offsets, and the size check comes before the first of those reads.
uint32_t AvcCore::InitEncodingParameters(const uint8_t* r, uint32_t size, uint32_t clientId,
                                             uint8_t mcpuControlOff, uint8_t mcpuEnable, uint32_t hwVersion,
                                             HostMemoryPort* host) {
  // Frames are coded only after an initialisation that ran to its end: a
  // refused one leaves the strides and buffers it did not reach unset.
  initialised_ = false;
  // Rate control decides the QPs only when this initialisation asks for it:
  // with the flag 0 the frames take the fixed QPs even after an earlier
  // initialisation with rate control.
  rcReady_ = false;
  SetDefaultParameters();
  Log(" + CAVCController::InitAvcEncodingParameters\n");
  if (!r) {
    Log("NULL video context!!!\n");
    return kBadParameter;
  }
  // The record must hold every field read here.
  if (size < kAvcInitEnd) return kBadParameter;
  p_.lookAheadDepth = Get32(r, kAvcLookAheadDepth);
  p_.clientId = clientId;
  p_.mcpuControlOff = mcpuControlOff;
  p_.mcpuEnable = mcpuEnable;
  // The parameter sets are copied because later steps work on these copies: Headers hands them to
  // the syntax writers by pointer and then takes the header bytes and bit counts from them.
  std::memcpy(&sps_, r + kAvcSequenceRecord, sizeof sps_);
  std::memcpy(&pps_, r + kAvcPictureRecord, sizeof pps_);

  p_.width = Get32(r, kInitWidth);
  p_.height = Get32(r, kInitHeight);
  p_.verbose = Get32(r, kAvcVerbose);
  p_.rcFlag = Get32(r, kInitRateControlMode);
  p_.fixedQp[0] = Get32(r, kAvcFixedQpI);
  p_.fixedQp[1] = Get32(r, kAvcFixedQpP);
  p_.fixedQp[2] = Get32(r, kAvcFixedQpB);
  p_.searchRange = Get16(r, kAvcSearchRange);
  p_.intraOff = Get8(r, kAvcIntraOff);
  p_.disableSkipMode = Get8(r, kAvcDisableSkipMode);
  p_.disableIntraMode = Get8(r, kAvcDisableIntraMode);
  p_.lowResMeEnable = Get8(r, kInitLowResMeEnable);
  p_.transform8x8Mode = Get32(r, kAvc8x8Mode);
  p_.skipMode = Get16(r, kAvcSkipMode);
  p_.skipCoeffCancel = Get16(r, kAvcSkipCoeffCancel);
  p_.coeffCancelMode = Get16(r, kAvcCoeffCancelMode);
  p_.roundingMode = Get32(r, kAvcRoundingMode);
  p_.staticSel = Get32(r, kAvcStaticSel);
  p_.lowerQp4Mb = Get8(r, kAvcLowerQp4Mb);
  for (uint32_t i = 0; i < 4; ++i) lambda_[i] = Get32(r, kAvcLambda + 4 * i);
  sourceFetchFlag_ = Get8(r, kAvcSourceFetch);
  std::memcpy(tuning_, r + 0x2C68, sizeof tuning_);
  std::memcpy(initFlags_, r + 0x2C00, sizeof initFlags_);
  std::memcpy(flags2b_, r + 0x2B10, sizeof flags2b_);
  // No host QP-modulation tables from an earlier stream.
  std::memset(hostQpTables_, 0, sizeof hostQpTables_);
  frameTuning_ = false;
  reconFormat_ = Get8(r, 0x2BB6);
  sourceFormat_ = Get8(r, 0x2BF3);
  mbRecords_[0] = Get32(r, 0x2AB4);
  mbRecords_[1] = Get32(r, 0x2AB8);
  for (uint32_t k = 0; k < 9; ++k) ppsIds_[k] = Get32(r, 0x2BB8 + 4 * k);
  featureBits_ = Get32(r, kAvcFeatureBits);
  // Of the feature flags 4 and 5, 4 wins: both set leave 4 alone.
  if ((featureBits_ & 0x30) == 0x30) featureBits_ &= ~0x20u;
  word2C_ = Get32(r, 0x002C);
  // This word lies directly behind the four lambda words read above.
  word2C50_ = Get32(r, kAvcLambda + 16);
  word2C54_ = Get32(r, kAvcModeDecisionWord);
  modeRestrictionValue_ = Get32(r, kAvcModeRestriction);
  flag0024_ = Get8(r, 0x0024);
  binCheckOff_ = Get8(r, 0x0027) != 0;
  alternativeSource_ = Get8(r, kAvcAlternativeSource);
  if (p_.rcFlag > kRcFixedQp) return kBadParameter;

  // The frame_num field is 4 to 16 bits.
  if (sps_.log2_max_frame_num_minus4 > 12) return kBadParameter;
  // The Baseline profile has no B slices: a stream with B frames between
  // its anchors would be no Baseline stream.
  p_.baseline = sps_.profile_idc == kBaselineProfile;
  if (p_.baseline && Get32(r, davev::kHevcBFrames) != 0) return kBadParameter;
  // The field holds the bit count less 4, so 0 gives 16 frame numbers and the largest accepted
  // value, 12, gives 65536.
  p_.maxFrameNum = 1u << (sps_.log2_max_frame_num_minus4 + 4);
  p_.chromaFormat = sps_.chroma_format_idc;
  // The macroblock counts come from the sequence parameter set, while p_.width and p_.height come
  // from the record's own fields. Register sizes, strides and the static map follow the counts;
  // rate control and the picture buffers are given the pixel sizes.
  p_.widthMbs = sps_.pic_width_in_mbs_minus1 + 1;
  p_.heightMbs = sps_.pic_height_in_map_units_minus1 + 1;
  contextHeight_ = p_.heightMbs;
  // A frame left unfinished before this initialisation is not resumed.
  resume_ = {};
  savedMvCount_ = 0;
  encodeStartRow_ = 0;
  lrmeRestartRow_ = 0;
  xc_ = {};

  // QP modulation.
  p_.flatArea = Get8(r, kAvcFlatArea);
  p_.perceptual = Get8(r, kAvcPerceptual);
  p_.extremeLuma = p_.perceptual ? p_.flatArea : 0;
  // Flat-area treatment is accepted only with rate control on, QP modulation enabled and no host
  // lookup tables; any other combination is refused rather than silently dropped.
  if (p_.flatArea && (p_.rcFlag != kRcOn || !Get8(r, kAvcQpModulation) || Get8(r, kAvcHostLuts)))
    return kBadParameter;

  // Static areas: the map must fit the hardware's.
  const uint32_t mapW = p_.lowerQp4Mb ? (p_.widthMbs + 1) / 2 : p_.widthMbs;
  // With lowerQp4Mb one map entry covers two macroblocks in each direction. Rounding up keeps an
  // entry for an odd last row or column: 45 rows give 23.
  const uint32_t mapH = p_.lowerQp4Mb ? (p_.heightMbs + 1) / 2 : p_.heightMbs;
  // The frame-rate record follows this initialisation's rates only: one
  // kept from an earlier initialisation would thin a stream that asks for
  // no thinning.
  p_.staticRateOn = 0;
  p_.staticPeriod = 3;
  p_.staticPhase = 0;
  p_.staticLayers = 0;
  if (p_.staticSel != 0) {
    if (!Get8(r, kAvcQpModulation)) return kBadParameter;
    // Rows are padded to whole groups of 32 entries before the size test. A picture 120
    // macroblocks wide and 68 high takes 128 * 68 = 8704 entries and passes; at that width 90 rows
    // is the limit. The 64-bit product keeps a huge height from wrapping below the limit.
    const uint32_t w32 = (mapW + 31) / 32 * 32;
    if (w32 > 128 || uint64_t(w32) * mapH > 11520) return kBadParameter;
    const uint32_t rate = Get32(r, kInitTargetFrameRate), fps = Get32(r, kInitFrameRate);
    // Thinning applies only when a non-zero target rate lies below the frame rate, which also
    // makes the integer period at least 1. For 60 frames at a target of 15 the period is 4, the
    // phase 0 and the layer count 3; for 30 at 15 they are 2, 0 and 2.
    if (p_.staticSel != 3 && rate != 0 && rate < fps) {
      p_.staticRateOn = 1;
      p_.staticPeriod = fps / rate;
      p_.staticPhase = (p_.staticPeriod == 2 || p_.staticPeriod == 4) ? 0 : 1;
      p_.staticLayers = p_.staticPeriod == 2 ? 2 : 3;
    }
  }
  // Counts the 32-entry words in one map row, so 120 entries take 4 words.
  p_.staticRowWords = (mapW + 31) / 32;

  // Only values 1 to 16 switch the restriction on. Zero and anything larger leave the mode tables
  // unrestricted, without refusing the record.
  p_.modeRestriction = Get32(r, kAvcModeRestriction) != 0 && Get32(r, kAvcModeRestriction) < 17;
  p_.idrPeriod = Get32(r, kInitIdrPeriod);
  // Needs both an IDR period of 1, where every frame is intra, and a width or height above 4096;
  // exactly 4096 does not count.
  p_.largePictureMode = p_.idrPeriod == 1 && (p_.width > 4096 || p_.height > 4096);
  p_.bitDepth = sps_.bit_depth_luma_minus8 != 0 ? 10 : 8;
  // The base number depends on the chroma format, and any non-zero luma depth field adds one:
  // format 2 gives 18 at 8 bits and 19 otherwise. Monochrome shares the base of 4:2:0.
  p_.pixelFormat = (p_.chromaFormat == 2 ? 18 : p_.chromaFormat == 3 ? 22 : 20) + (sps_.bit_depth_luma_minus8 != 0);

  for (uint32_t i = 0; i < 5; ++i) {
    p_.coded[i] = Get32(r, kAvcCoded + 4 * i);
    p_.codedSize[i] = Get32(r, kAvcCodedSize + 4 * i);
    p_.codedHeader[i] = Get32(r, kAvcCodedHeader + 4 * i);
  }
  // Entries are 8 bytes apart, of which 32 bits are read. SetUpDpbs later passes set 0 as the msb
  // buffers and set 1 as the lsb buffers, so this loop must run before it.
  for (uint32_t k = 0; k < 16; ++k) {
    p_.recon[0][k] = Get32(r, kAvcReconSet0 + 8 * k);
    p_.recon[1][k] = Get32(r, kAvcReconSet1 + 8 * k);
  }
  for (uint32_t k = 0; k < 8; ++k) {
    p_.cavlc[k] = Get32(r, kAvcCavlc + 4 * k);
    p_.cavlcSize[k] = Get32(r, kAvcCavlcSize + 4 * k);
  }
  // The record holds one address for each of these, and both entries get the same one.
  p_.nbrInfo[0] = p_.nbrInfo[1] = Get32(r, kAvcNbrInfo);
  p_.nbrPixels[0] = p_.nbrPixels[1] = Get32(r, kAvcNbrPixels);
  p_.nbrData[0] = p_.nbrData[1] = Get32(r, kAvcNbrData);

  // Must follow the reads above: it takes the picture size, fixed QPs, look-ahead depth,
  // perceptual flag, static selection and IDR period from p_.
  if (uint32_t status = SetUpRateControl(r); status != kOk) return status;
  p_.cavlcHeaderMode = Get32(r, kAvcCavlcHeaderMode) == 1;
  p_.compressedReferences = Get8(r, kAvcReferenceFormat) != 0;
  // Frame typing for frames the host leaves to the encoder.
  davev_rc::sCFrameTypeInitParams ft = davev_rc::FrameTypeParamsFromInit(r, p_.idrPeriod);
  // The rate at 0x2C0C is also the decider's refresh rate: timed frames
  // between key frames get a refresh P once a period (0: none).
  ft.refreshRate = Get32(r, kInitTargetFrameRate);
  // A failed init does not refuse the record. It only leaves the flag false, and the frame-type
  // calls then pass a null decider.
  frameTypeReady_ = frameType_.init(ft) == davev_rc::kRcOk;
  p_.hwVersion = hwVersion;
  // The buffers before the headers: a refused initialisation writes
  // nothing into the host's memory.
  if (uint32_t status = SetUpDpbs(r); status != kOk) return status;
  if (uint32_t status = Headers(r, host); status != kOk) return status;

  p_.mbRowStride = p_.widthMbs * 64;
  // The stride is 1024 bytes per macroblock but never under 16384, so pictures up to 16
  // macroblocks wide share the minimum while a width of 120 gives 122880.
  p_.mbRowStrideLarge = p_.widthMbs * 1024 > 16384 ? p_.widthMbs * 1024 : 16384;
  p_.chromaStride = davev_common::MBChromaStride(sps_.chroma_format_idc, sps_.separate_colour_plane_flag);
  GetPicCropInfoFlag();

  // Packs the sequence fields into one word. Bits 0 and 1 hold the chroma format, with monochrome
  // written as 1 and marked by bit 6 instead. Bit 4 stands for profile 77 and bit 5 for any
  // profile other than 66 and 77. Profile 100 with 4:2:0 and direct 8x8 inference, and no
  // transform bypass, gives 0x29.
  uint32_t sps = (sps_.chroma_format_idc == 0 ? 1 : sps_.chroma_format_idc) & 3;
  sps |= uint32_t(sps_.qpprime_y_zero_transform_bypass_flag & 1) << 2;
  sps |= (sps_.direct_8x8_inference_flag & 1) << 3;
  sps |= uint32_t(sps_.profile_idc == 77) << 4;
  sps |= uint32_t(sps_.profile_idc != 66 && sps_.profile_idc != 77) << 5;
  sps |= uint32_t(sps_.chroma_format_idc == 0) << 6;
  // The chroma offsets are signed, and the mask keeps them as 5-bit two's complement: -2 becomes
  // 0x1E. Without it the sign bits would spill over the flags above.
  uint32_t pps = uint32_t(pps_.chroma_qp_index_offset) & 0x1F;
  pps |= (uint32_t(pps_.second_chroma_qp_index_offset) & 0x1F) << 8;
  pps |= uint32_t(pps_.constrained_intra_pred_flag & 1) << 16;
  pps |= uint32_t(pps_.transform_8x8_mode_flag & 1) << 17;
  pps |= uint32_t(pps_.weighted_pred_flag & 1) << 18;
  pps |= (pps_.weighted_bipred_idc & 1) << 20;
  for (uint32_t c = 0; c < 2; ++c) {
    // Nine bits are kept for each dimension: 120 by 68 macroblocks packs to 0x00440078.
    p_.picSizeAll[c] = (p_.widthMbs & 0x1FF) | (p_.heightMbs & 0x1FF) << 16;
    p_.spsAll[c] = sps;
    p_.ppsAll[c] = pps;
  }

  // These two bits must be set before InitCoeffCancelCostRegs, which may derive its enables from
  // them.
  p_.lumaSkip = p_.skipMode & 1;
  p_.chromaSkip = (p_.skipMode >> 1) & 1;
  InitCoeffCancelCostRegs(Get8(r, kAvcCoeffTable));
  SetRoundingOffsetRegs(p_.roundingMode, 0);
  InitScalingListRegs();

  ModeDecisionTables(r);
  InitFlatMbLowQPParams(Get32(r, kInitBitRate), Get32(r, kInitFrameRate));
  snrFlatArea_ = p_.flatArea;
  snrExtremeLuma_ = p_.extremeLuma;
  flat_.headerBitsToCharge = true;
  InitStaticAreas();
  static_.pipeDoneWrap = 1;
  // Set only after every step that can refuse the record has passed.
  initialised_ = true;
  Log(" - CAVCController::InitEncodingParameters\n");
  return kOk;
}

// With rate control off this succeeds without touching rc_, and rcReady_ keeps the false set at
// the start of the initialisation. Only a successful Init makes it true.
uint32_t AvcCore::SetUpRateControl(const uint8_t* r) {
  if (p_.rcFlag != kRcOn && p_.rcFlag != kRcFixedQp) return kOk;
  davev_rc::sCRCInitParams rc = davev_rc::RcParamsFromInit(
      r, 0, p_.width, p_.height, p_.rcFlag, p_.perceptual, p_.fixedQp, p_.lookAheadDepth, p_.staticSel != 0, 1);
  // An IDR period of 1 codes every frame intra: the intra-pattern rules.
  rc.intraPattern = p_.idrPeriod;
  // The QP bounds are clamped into 14..48 only when the host asks (1);
  // otherwise they stand as given. With 0x2C21 a frame's bits are the
  // pipe's count, corrected by the transcoder's (0x2C22: scaled from 0.9).
  rc.clampMin = Get32(r, kAvcClampMinQp);
  rc.clampMax = Get32(r, kAvcClampMaxQp);
  rc.firstPass = Get8(r, kInitUseCavlcBits) != 0;
  rc.firstPassScale = Get8(r, kAvcFirstPassScale) != 0;
  Log("laDebug: cqp %u lookaheadDepth %u enableStaticAreasLowQP %u\n", p_.fixedQp[1], p_.lookAheadDepth,
      uint32_t(p_.staticSel != 0));
  if (rc_.Init(rc) != davev_rc::kRcOk) return kBadParameter;
  rcReady_ = true;
  return kOk;
}

// Either both parameter sets are written here or both come ready-made from the host; a mixture is
// refused. In both cases the bytes then go to the host's header buffer.
uint32_t AvcCore::Headers(const uint8_t* r, HostMemoryPort* host) {
  (void)r;
  const bool create = sps_.createHeader != 0;
  if ((pps_.createHeader != 0) != create) return kBadParameter;
  if (create) {
    davev_syntax::WriteBits* w = new (std::nothrow) davev_syntax::WriteBits(true);
    if (!w) return kBadParameter;
    davev_syntax::SPS sps(&sps_, w);
    davev_syntax::PPS pps(&pps_, w);
    // The picture set is written only after the sequence set succeeds, since its writer is given
    // that sequence set.
    const bool written = sps.seq_parameter_set_rbsp() == davev_syntax::kSyntaxOk &&
                         pps.pic_parameter_set_rbsp(&sps) == davev_syntax::kSyntaxOk;
    delete w;
    if (!written) return kBadParameter;
  } else if (sps_.headerBits / 8 > davev_syntax::kSpsRbspBytes || pps_.headerBits / 8 > davev_syntax::kPpsRbspBytes) {
    // The host's own NAL units must lie in their records.
    return kBadParameter;
  }
  const uint32_t spsBytes = sps_.headerBits / 8, ppsBytes = pps_.headerBits / 8;
  // A buffer that is too small has its own status, so the caller can tell it from a bad record.
  // This is tested before anything is copied, so no partial header is written.
  if (Get32(r, kAvcHeaderBufferSize) < spsBytes + ppsBytes) return kHeaderBufferSmall;
  // The header buffer the host named lies whole in the shared memory.
  const uint32_t bufferSize = Get32(r, kAvcHeaderBufferSize);
  // With a buffer size of zero no host port is needed: the test above has then let through only
  // empty headers, and nothing is copied.
  if (bufferSize != 0 && (!host || !host->Shared(Get32(r, kAvcHeaderBuffer), bufferSize))) return kBadParameter;
  if (spsBytes + ppsBytes > 0) {
    uint8_t both[davev_syntax::kSpsRbspBytes + davev_syntax::kPpsRbspBytes];
    // The picture set follows the sequence set with no gap: a 20-byte sequence set puts it at
    // offset 20.
    std::memcpy(both, sps_.header, spsBytes);
    std::memcpy(both + spsBytes, pps_.header, ppsBytes);
    const uint32_t at = Get32(r, kAvcHeaderBuffer);
    if (!host || !host->Shared(at, spsBytes + ppsBytes) || !host->CopyToHost(at, both, spsBytes + ppsBytes))
      return kBadParameter;
  }
  p_.headerBits = sps_.headerBits + pps_.headerBits;
  return kOk;
}

// Builds one picture buffer object per pass, both over the same host reference memory. On a
// refusal the objects built so far stay in dpb_, where the next initialisation or the destructor
// ends them.
uint32_t AvcCore::SetUpDpbs(const uint8_t* r) {
  if (p_.rcFlag == kRcOff) {
    // Without rate control the host numbers and types the frames: buffers
    // of an earlier initialisation (another picture size, level and
    // reference set) are not used for this one's frames.
    for (auto*& d : dpb_) {
      if (d) d->~H264VideoEncoderDPB();
      d = nullptr;
    }
    return kOk;
  }
  davev_dpb::PassBuffers buffers;
  std::memset(&buffers, 0, sizeof buffers);
  for (uint32_t k = 0; k < 16; ++k) {
    buffers.msb[k] = p_.recon[0][k];
    buffers.lsb[k] = p_.recon[1][k];
  }
  for (uint32_t pass = 0; pass < 2; ++pass) {
    // Built again at every initialisation: a buffer kept from an earlier
    // one would keep that one's picture size and level.
    if (dpb_[pass]) dpb_[pass]->~H264VideoEncoderDPB();
    dpb_[pass] = new (dpbStorage_[pass])
          davev_dpb::H264VideoEncoderDPB(p_.width, p_.height, sps_.profile_idc, sps_.level_idc, sps_.chroma_format_idc,
                                         p_.clientId, p_.lowResMeEnable, Get8(r, kAvcReferenceFormat), p_.bitDepth);
    dpb_[pass]->SetLog2MaxFrameNum(sps_.log2_max_frame_num_minus4 + 4);
    dpb_[pass]->SetLog(log_);
    // A buffer the level cannot hold would fail every frame later.
    if (dpb_[pass]->ProvideReferenceFrames(sps_.max_num_ref_frames, &buffers, 0) != 0) return kBadParameter;
    // With look-ahead the reference frames are provided a second time under index 1, from the same
    // buffer lists.
    if (p_.lookAheadDepth >= 1 && dpb_[pass]->ProvideReferenceFrames(sps_.max_num_ref_frames, &buffers, 1) != 0)
      return kBadParameter;
  }
  return kOk;
}

// Works out how many macroblocks remain visible after right and bottom cropping, and whether the
// crop edge falls inside a macroblock. Without cropping, or for monochrome, separate colour planes
// or an unknown chroma format, the full size stands and the flag stays 0.
void AvcCore::GetPicCropInfoFlag() {
  p_.visibleWidthMbs = p_.widthMbs;
  p_.visibleHeightMbs = p_.heightMbs;
  p_.cropFlag = 0;
  p_.cropBits = 0;
  const uint32_t c = sps_.chroma_format_idc;
  if (!sps_.frame_cropping_flag || c == 0 || sps_.separate_colour_plane_flag == 1 || c > 3) return;
  const uint32_t R = sps_.frame_crop_right_offset, B = sps_.frame_crop_bottom_offset;
  // The added 15 makes the later shift by 4 round up, so a partly visible macroblock still counts.
  // With 68 rows of 4:2:0, a bottom offset of 4 crops 8 lines: (1103 - 8) >> 4 is still 68, and
  // bit 1 of cropBits is set. An offset of 8 crops 16 lines and leaves 67 with the bit clear.
  const uint32_t w = 16 * p_.widthMbs + 15, h = 16 * p_.heightMbs + 15;
  // Crop offsets count chroma samples, so in a subsampled direction one unit is two luma samples
  // and 8 units span a macroblock; otherwise it takes 16. Mask and scale must change together.
  const uint32_t rMask = c == 3 ? 15 : 7, bMask = c == 1 ? 7 : 15;
  const uint32_t rScale = c == 3 ? 1 : 2, bScale = c == 1 ? 2 : 1;
  p_.cropBits = uint8_t(((R & rMask) != 0) | ((B & bMask) != 0) << 1);
  // The comparison keeps the unsigned subtraction from wrapping to a huge count when the crop
  // exceeds the picture.
  p_.visibleWidthMbs = w > rScale * R ? (w - rScale * R) >> 4 : 0;
  p_.visibleHeightMbs = h > bScale * B ? (h - bScale * B) >> 4 : 0;
  p_.cropFlag = 1;
}

// Fills coeffCancel_ with 254 writes: 14 control words, 48 costs for 4x4 blocks and 192 for 8x8
// blocks. The list must have room for them all, as add does not check.
void AvcCore::InitCoeffCancelCostRegs(uint8_t coeffTable) {
  uint32_t luma, chroma;
  // The skip bits are inverted here, because a set bit means no cancelling. An explicit
  // skipCoeffCancel is used directly: 2 gives luma 0 and chroma 1.
  if (coeffTable || p_.skipCoeffCancel == 0xFFFF) {
    luma = p_.lumaSkip == 0;
    chroma = p_.chromaSkip == 0;
  } else {
    luma = p_.skipCoeffCancel & 1;
    chroma = (p_.skipCoeffCancel >> 1) & 1;
  }
  const uint32_t on = p_.coeffCancelMode != 0;
  uint32_t n = 0;
  auto add = [&](uint32_t offset, uint32_t value) { coeffCancel_[n++] = {offset, value}; };
  static const uint32_t kClasses[2] = {0x40000, 0x50000};
  static const uint32_t kCost4[3] = {0x124A248, 0x128A34C, 0x12AA5D8};
  static const uint32_t kCost8[3] = {0x124A288, 0x128A38C, 0x12AA618};
  // Each class writes its own seven registers, with the class in the upper half of the word and
  // the enable in bit 0.
  for (uint32_t cls : kClasses) {
    const bool four = cls == 0x40000;
    add(four ? 0x124A240 : 0x124A244, cls);
    add(four ? 0x128A334 : 0x128A340, cls | on);
    add(four ? 0x128A338 : 0x128A344, cls | on);
    add(four ? 0x128A33C : 0x128A348, cls | luma);
    add(four ? 0x12AA5C0 : 0x12AA5CC, cls | on);
    add(four ? 0x12AA5C4 : 0x12AA5D0, cls | on);
    add(four ? 0x12AA5C8 : 0x12AA5D4, cls | chroma);
  }
  // The cost falls along the coefficient index: 3 for index 0, 2 for 1 and 2, 1 for 3 to 5, then
  // 0.
  auto cost4 = [](uint32_t k) -> uint32_t { return k == 0 ? 3 : k < 3 ? 2 : k < 6 ? 1 : 0; };
  auto cost8 = [&](uint32_t k) -> uint32_t {
    // These are run lengths, not limits. With coeffTable set, cost 3 covers indices 0 to 5, cost 2
    // covers 6 to 14, cost 1 covers 15 to 27 and the rest cost 0; without it the runs end at 3, 11
    // and 23.
    const uint32_t threes = coeffTable ? 6 : 4, twos = coeffTable ? 9 : 8, ones = coeffTable ? 13 : 12;
    return k < threes ? 3 : k < threes + twos ? 2 : k < threes + twos + ones ? 1 : 0;
  };
  for (uint32_t base : kCost4)
    for (uint32_t k = 0; k < 16; ++k) add(base + 4 * k, cost4(k));
  for (uint32_t base : kCost8)
    for (uint32_t k = 0; k < 64; ++k) add(base + 4 * k, cost8(k));
}

void AvcCore::SetRoundingOffsetRegs(uint32_t mode, int valuesOnly) {
  static const uint32_t kAddress[kRoundingRegs] = {0x124A23C, 0x124A234, 0x124A238, 0x128A320, 0x128A324,
                                                   0x128A328, 0x128A32C, 0x128A330, 0x12AA5A4, 0x12AA5A8,
                                                   0x12AA5AC, 0x12AA5B0, 0x12AA5B4, 0x12AA5B8, 0x12AA5BC};
  // Two 12-bit values share a word, the second starting at bit 16: 682 twice gives 0x02AA02AA.
  auto pair = [](uint32_t low, uint32_t high) { return (low & 0xFFF) | (high & 0xFFF) << 16; };
  auto fill = [&](RegWrite* list, uint32_t value, uint32_t last) {
    for (uint32_t i = 0; i < kRoundingRegs; ++i) {
      if (!valuesOnly) list[i].offset = kAddress[i];
      // Entry 0 is written as zero, entries 1 to 12 take the common value and the final two take
      // their own.
      list[i].value = i == 0 ? 0 : i < 13 ? value : last;
    }
  };
  if (mode == 7) {
    fill(roundingI_, 0x03550400, 0x03550400);
    return;
  }
  uint32_t a = 682, b = 342, c = 682, d = 342;
  if (mode == 1) a = b = c = d = 1024;
  if (mode == 2) c = 853;
  if (mode == 3) c = 853, d = 819;
  fill(roundingI_, pair(a, a), pair(c, a));
  fill(roundingPB_, pair(b, b), pair(d, b));
}

void AvcCore::InitScalingListRegs() {
  uint32_t n = 0;
  // The weight sits in the low byte and its reciprocal, 65536 / w, starts at bit 16: a flat weight
  // of 16 gives 0x10000010. A zero weight yields 0 instead of dividing by zero.
  auto value = [](uint16_t w) { return (uint32_t(w) | (w ? 65536u / w : 0u) << 16) & 0x3FFF00FF; };
  // A base of 0 means no second register block. Only list 0 goes to two blocks, so the 4x4 lists
  // make 112 writes and the 8x8 lists below make 448, 560 in all.
  static const uint32_t k4[6][2] = {{0x124A088, 0x128A0A0}, {0x12AA0A4, 0}, {0x12AA0E4, 0},
                                    {0x128A0E0, 0},         {0x12AA124, 0}, {0x12AA164, 0}};
  static const uint32_t k8[6][2] = {{0x124A0C8, 0x128A120}, {0x12AA1A4, 0}, {0x12AA2A4, 0},
                                    {0x128A220, 0},         {0x12AA3A4, 0}, {0x12AA4A4, 0}};
  for (uint32_t list = 0; list < 6; ++list)
    for (uint32_t k = 0; k < 16; ++k)
      for (uint32_t base : k4[list])
        if (base) scaling_[n++] = {base + 4u * kZigZag4x4[k], value(sps_.ScalingList4x4[list][k])};
  for (uint32_t list = 0; list < 6; ++list)
    for (uint32_t k = 0; k < 64; ++k)
      for (uint32_t base : k8[list])
        if (base) scaling_[n++] = {base + 4u * kZigZag8x8[k], value(sps_.ScalingList8x8[list][k])};
}

// Bit 0 of a table word switches its mode on. The steps change that bit and keep the rest of the
// word, so they build on the words SetDefaultParameters stored.
void AvcCore::ModeDecisionTables(const uint8_t* r) {
  for (uint32_t row = 0; row < kModeRows; ++row) {
    for (uint32_t w = 1; w <= 24; ++w) modeTable_[0][row][w] &= ~1u;
    for (uint32_t w = 9; w <= 21; ++w) modeTable_[1][row][w] &= ~1u;
    if (p_.disableSkipMode) modeTable_[1][row][1] &= ~1u, modeTable_[2][row][1] &= ~1u;
    if (p_.disableIntraMode) modeTable_[1][row][0] &= ~1u, modeTable_[2][row][0] &= ~1u;
  }
  if (p_.modeRestriction) {
    static const uint32_t kMp[17] = {0x1,       0x7,       0xC0001F,  0xC0001F,  0x1C0003F, 0x1C0003F,
                                     0x1C0003F, 0x1C0003F, 0x1C000FF, 0x1C000FF, 0x1C000FF, 0x1C000FF,
                                     0x1C000FF, 0x1C000FF, 0x1C000FF, 0x1C000FF, 0x1C001FF};
    static const uint32_t kMb[17] = {0x1,       0x207,     0xC10E1F,  0xC10E1F,  0x1C71E3F, 0x1C71E3F,
                                     0x1C71E3F, 0x1C71E3F, 0x1FF7EFF, 0x1FF7EFF, 0x1FF7EFF, 0x1FF7EFF,
                                     0x1FF7EFF, 0x1FF7EFF, 0x1FF7EFF, 0x1FF7EFF, 0x1FFFFFF};
    // The masks replace bit 0 of every word in rows 0 to 16 of tables 1 and 2, so for those rows
    // they decide over the clearing done above. Bit j controls word j: the mask 0x7 in row 1
    // leaves only words 0 to 2 on.
    for (uint32_t i = 0; i < 17; ++i)
      for (uint32_t j = 0; j < kModeWords; ++j) {
        modeTable_[1][i][j] = (modeTable_[1][i][j] & ~1u) | ((kMp[i] >> j) & 1);
        modeTable_[2][i][j] = (modeTable_[2][i][j] & ~1u) | ((kMb[i] >> j) & 1);
      }
  }
  const uint32_t word = Get32(r, kAvcModeDecisionWord) & 0xFFF;
  for (auto& q : modeDecisionQp_) {
    // The 12-bit word goes into bits 4 to 15 and the other bits stay: 0x123 over the default
    // 0x01000001 gives 0x01001231.
    q[0] = (q[0] & ~0xFFF0u) | word << 4;
    q[1] = (q[1] & 0xF) | 256u << 16;
  }
  // Mode 0 switches off the middle word of each record, mode 1 switches off the two outer ones,
  // and other values leave all three alone.
  if (p_.transform8x8Mode == 0)
    for (auto& rec : intraModes_) rec[1] &= ~1u;
  if (p_.transform8x8Mode == 1)
    for (auto& rec : intraModes_) rec[0] &= ~1u, rec[2] &= ~1u;
  if (p_.intraOff) {
    Log("Disabling Intra Modes!!!!!!!!!!!!!\n");
    // Only record 0 loses its intra modes; the other records keep theirs.
    for (uint32_t& w : intraModes_[0]) w &= ~1u;
  }
}

}  // namespace davev_h264

namespace davev_h264 {

// A decider or rate controller that is not ready is passed as null, so state left by an earlier
// initialisation is not used. QueryFrameType does the same.
uint32_t AvcCore::DecideFrameType(uint32_t frameNumber) {
  return davev_rc::DecideFrameType(frameTypeReady_ ? &frameType_ : nullptr, rcReady_ ? &rc_ : nullptr, frameNumber);
}

void AvcCore::QueryFrameType(uint8_t* frameInfo, const uint8_t* rcUpdate, uint32_t* gopInfo, uint16_t* layerA,
                             uint16_t* layerB, uint32_t* flag) {
  davev_rc::FrameTypeQuery(frameTypeReady_ ? &frameType_ : nullptr, rcReady_ ? &rc_ : nullptr, frameInfo, rcUpdate,
                           gopInfo, layerA, layerB, flag);
}

}  // namespace davev_h264
