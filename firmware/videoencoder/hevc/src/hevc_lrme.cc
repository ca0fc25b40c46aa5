// The HEVC controller's low-resolution motion-estimation stage: the unit's
// reference slots with their quarter-resolution pictures and scales, its
// source and output channels, statistics channels, band of rows, cost and
// mode words and its start; at its end the statistics accumulated for the
// frame's pipe run, the luma histogram (without the padding the unit
// counts) and the global-motion detectors' words, and the slice of the row
// it reached for the row-progress notification.
#include <cstddef>
#include <cstring>

#include "hevc_gpr.h"
#include "soc/access.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/host_protocol.h"
#include "yomble/logger.h"

namespace davev_hevc {

using namespace davev;
using davev_syntax::kSliceMapRows;

namespace {

using gpr::Write;
using gpr::Read;

enum : uint32_t {
  kContextSelect = 0x1110120,
  kSourceGo = 0x1150100,
  kLrmeRow = 0x1120128,
  kHistogram = 0x115019C,
  kGmvWords = 0x115059C,
  kGmvExtra = 0x11505F0,
  kSlotEnable = 0x1150114,  // + 4s
  kSlotScale = 0x1150124,   // + 4s
  kLowResFetch = 0x11205C0,  // + 0x40s: +0 control, +0xC address, +0x10 stride
  kStatistics = 0x1130054,   // + 4 context + 0x40k
};
constexpr uint32_t kGo = 0x80000001;

// A field of the slice record that an encode command carries.
template <typename T>
T SliceField(const uint8_t* encode, size_t offset) {
  T v;
  std::memcpy(&v, encode + kOffPayload + offset, sizeof v);
  return v;
}
#define SLICE(type, field) SliceField<type>(encode, offsetof(HEVC_SLICE_HEADER_PARAMS, field))

}  // namespace

void LowResLambdaWords(uint32_t lambda, uint32_t words[4]) {
  const uint32_t L = lambda;
  const uint32_t a = ((L + 512) >> 10) & 0xFF;
  const uint32_t b = (((L >> 1) + 512) >> 10) & 0x1FF;
  const uint32_t c = ((L * 32) & 0x7FFFF80) + 0x10000, c2 = c & 0x7FE0000;
  words[0] = ((((L >> 1) + 512) >> 2) & 0x1FF00) | a | c2;
  words[1] = ((32768 + a * 45056) & 0x3FF000) | (((a << 6) + 512) >> 10);
  words[2] = ((32768 + b * 45056) & 0x7FF000) | (((b << 6) + 512) >> 10);
  words[3] = ((32768 + ((c >> 17) & 0x3FF) * 45056) & 0xFFF000) | (((c2 >> 11) + 512) >> 10);
}

void WriteLowResLambdas(uint64_t gpr, uint32_t lambda) {
  uint32_t words[4];
  LowResLambdaWords(lambda, words);
  for (uint32_t i = 0; i < 4; ++i)
    for (uint32_t copy = 0; copy < 4; ++copy) Write(gpr, 0x1150134 + 16 * i + 4 * copy, words[i]);
}

int32_t LowResScale(int32_t weight, uint32_t log2Denom) {
  const int32_t one = int32_t(1024u << (log2Denom & 7));
  if (weight == 0) return 1024;
  if (weight == -1) return -one;
  return one / weight;
}

uint32_t LowResPadding(uint32_t width, uint32_t height) {
  const uint32_t w = width / 4, h = height / 4;
  return ((h + 15) / 16 * 16) * ((w + 15) / 16 * 16) - h * w;
}

uint32_t SourceOffsets(const uint8_t* picture) {
  return ((Get32(picture, 2080) + Get16(picture, 2098)) & 0xFFFF) | (Get32(picture, 2084) + Get16(picture, 2100)) << 16;
}

void HevcCore::LowResSource(uint64_t gpr, const uint8_t* picture, uint32_t luma) const {
  Write(gpr, 0x112010C, uint32_t(p_.pixPck) << 16 | (p_.pixelFormat & 0xFF) << 8);
  Write(gpr, 0x1120110, luma);
  Write(gpr, 0x1120124, SourceOffsets(picture));
  Write(gpr, 0x1120114, Get32(picture, kPmSourceLumaStride));
  Write(gpr, 0x1120120, (Get8(picture, 2097) & 3) | uint32_t(p_.largePicture) << 2 | (Get8(picture, 2096) & 1u) << 8 | 1024);
}

void HevcCore::LowResFetch(uint64_t gpr, uint32_t slot, uint32_t lowRes, uint32_t searchRange) const {
  const uint32_t fetchFlags = 1u;  // the slot's luma fetch
  Write(gpr, kLowResFetch + 0x40 * slot, (dmaAttributes_[0] & 0xFFu) << 16 | fetchFlags);
  Write(gpr, kLowResFetch + 0x40 * slot + 0xC, lowRes);
  Write(gpr, kLowResFetch + 0x40 * slot + 0x10, LowResStride());
  if (searchRange == 4 || searchRange == 5) {
    Write(gpr, 0x1120600, (dmaAttributes_[0] & 0xFFu) << 16 | fetchFlags);
    Write(gpr, 0x112060C, lowRes);
    Write(gpr, 0x1120610, LowResStride());
  }
  Write(gpr, 0x1130040 + 0x80 * slot, kGo);
  Write(gpr, 0x1130080 + 0x80 * slot, kGo);
}

void HevcCore::LowResOutput(uint64_t gpr, uint32_t own, uint32_t startRow, uint32_t context) const {
  // The frame's quarter-resolution picture from the band's first group of
  // four rows on, then the statistics channels.
  const uint32_t group = (((((p_.width + 31) >> 4) & ~1u) + 3) >> 2) << 8;
  Write(gpr, 0x113000C, own ? own + (startRow >> 2) * group : 0);
  Write(gpr, 0x1130010, LowResStride());
  Write(gpr, 0x1130000, kGo | (dmaAttributes_[0] & 0xFFu) << 16);
  Write(gpr, 0x1130018, 0);
  for (uint32_t k = 0; k < 8; ++k) {
    Write(gpr, 0x1130044 + 0x40 * k, ((k + 1) * 0x80000) | 8);
    Write(gpr, 0x1130048 + 0x40 * k, ((0x2D6 + 4 * k) << 16) | 4);
    Write(gpr, kStatistics + 4 * (context & 1) + 0x40 * k, 0);
    Write(gpr, 0x113005C + 4 * (context & 1) + 0x40 * k, 0);
  }
  static const uint32_t kFetchConstants[][2] = {
      {0x11205C8, 0x240000F}, {0x1120608, 0x24F000F}, {0x1120648, 0x25E000F}, {0x1120688, 0x26D000F}};
  for (const auto& f : kFetchConstants) Write(gpr, f[0], f[1]);
}

void HevcCore::ProcessLRMEStart(uint64_t gpr, const uint8_t* encode, uint32_t context,
                                davev_common::HostMemoryPort* host) {
  const uint32_t c = context & 1;
  Write(gpr, kContextSelect, ContextSelect(c));
  lrmeContext_ = c;
  // The slice of every CTU row, for the row-progress notification.
  uint8_t* map = lrmeSliceMap_[c];
  std::memset(map, 0, kSliceMapRows);
  if (encode) {
    const uint32_t perSlice = SLICE(uint32_t, ctusPerSlice);
    if (perSlice != 0) {
      for (uint32_t r = 0; r < kSliceMapRows && r < p_.heightCtbs; ++r)
        map[r] = uint8_t(FixedSliceOfRow(perSlice, p_.widthCtbs, p_.heightCtbs, r));
    } else {
      std::memcpy(map, encode + kOffPayload + offsetof(HEVC_SLICE_HEADER_PARAMS, slices_map_rows), kSliceMapRows);
    }
  }
  if (!p_.lowResMeEnable || !encode) {
    // Without the stage the unit only reports the picture's rows.
    const uint32_t hm = p_.heightMbs;
    Write(gpr, 0x1110008, (hm & 0x1FF) << 16 | (p_.widthMbs & 0x1FF));
    Write(gpr, 0x1150104, 0);
    Write(gpr, 0x1150108, 0);
    Write(gpr, 0x111011C, c * 2 + 1);
    Write(gpr, kSourceGo, 3);
    return;
  }
  if (!gmvWpEnable_) gmvWpEnable_ = Get8(encode + kHevcPicMgmt, kPmGmvWp) != 0;
  lrmeRestart_[c] = lrmeStartRow_ != 0;
  SetLRME(gpr, encode, c, host);
}

// A quarter-resolution picture's stride, and its bytes: a row of the stride
// for every four macroblock rows (rounded up).
uint32_t HevcCore::LowResStride() const { return ((((4 * p_.width + 124) & ~127u) + 192) & ~255u); }
uint64_t HevcCore::LowResPictureBytes() const { return uint64_t(LowResStride()) * ((p_.heightMbs + 3) / 4); }
uint32_t HevcCore::LowResResultBytes() const {
  return ((((p_.width + 31) / 32) * 96 + 63) & ~63u) * ((((p_.height + 31) / 32) + 1) / 2);
}

void HevcCore::SetLRME(uint64_t gpr, const uint8_t* encode, uint32_t c, davev_common::HostMemoryPort* host) {
  CLogger::Print("+ CHEVCController::setLRME\n");
  const uint8_t* picture = encode + kHevcPicMgmt;
  const uint32_t W = p_.width, H = p_.height, hm = p_.heightMbs;
  // The unit reads and writes the host's buffers: one that does not lie in
  // the shared memory whole is not given to it (its channel gets 0).
  const uint64_t lowResBytes = LowResPictureBytes();
  auto checked = [&](uint32_t address, uint64_t bytes) -> uint32_t {
    if (address == 0 || (host && host->Shared(address, bytes))) return address;
    CLogger::Print("setLRME: buffer 0x%08x of %u bytes outside the shared memory\n", address, uint32_t(bytes));
    return 0;
  };
  CLogger::Print("KODOCOMMON_LOWRESMECONFIG_SOURCEGO = %x\n", Read(gpr, kSourceGo));

  // The four reference fetch channels start parked.
  Write(gpr, 0x1150174, 1);
  for (uint32_t k = 0; k < 4; ++k) {
    Write(gpr, kSlotEnable + 4 * k, 0);
    Write(gpr, kLowResFetch + 0x40 * k, 0x80000000);
    Write(gpr, 0x1130040 + 0x80 * k, 0);
    Write(gpr, 0x1130080 + 0x80 * k, 0);
  }
  // The large intra-only mode: the reconstruction and output channels keep
  // only their DMA attributes, the loop filter and SAO start words and the
  // stage's enable bit are cleared. (Its alternate DMA descriptor and the
  // chroma channel's flag come from settings no record here names.)
  if (p_.largePicture) {
    Write(gpr, 0x1130240, (dmaAttributes_[1] & 0xFFu) << 16);
    Write(gpr, 0x1130000, (dmaAttributes_[0] & 0xFFu) << 16);
    Write(gpr, 0x1110138, Read(gpr, 0x1110138) & ~2u);
    Write(gpr, 0x13B020C, 0);
    Write(gpr, 0x1390264, 0);
  }
  Write(gpr, 0x1110008, ((H + 15) / 16 & 0x1FF) << 16 | ((W + 15) / 16 & 0x1FF));

  // The pass's QP: the slice's, as the host's record gives it.
  const int32_t qp = 26 + pps_.init_qp_minus26 + SLICE(int32_t, slice_qp_delta);
  lrmePassQp_ = qp < 0 ? 0u : uint32_t(qp);
  Write(gpr, 0x11E0008, ((H + 15) / 16 & 0x1FFF) << 16 | ((W + 15) / 16 & 0x1FFF));
  if (p_.secondUnit) Write(gpr, 0x11F0008, ((H + 15) / 16 & 0x1FFF) << 16 | ((W + 15) / 16 & 0x1FFF));
  Write(gpr, 0x115010C, ((H + 15) / 16 & 0x1FFF) << 16 | ((W + 15) / 16 & 0x1FFF));

  // The statistics channels: the frame's eight result buffers.
  const uint32_t S = LowResResultBytes();
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t address = checked(Get32(picture, kPmLowResResults + 4 * k), S);
    if (address) Write(gpr, 0x113004C + 0x40 * k, address);
    Write(gpr, 0x1130050 + 0x40 * k, S);
    Write(gpr, 0x1130064 + 0x40 * k, 0);
  }
  // The picture's statistics are kept under the stage's frame counter
  // modulo 16 (the POC is decided only at the pipe start when rate control
  // is on); a reference's are found by its quarter-resolution picture.
  lrmePocIndex_[c] = lrmeFrames_ % davev_common::kWpPictures;

  // The frame's own quarter-resolution picture; with rate control on, the
  // stage's references come from its own picture buffer.
  const uint32_t own = checked(Get32(picture, kPmLowResOwn), lowResBytes);
  const bool rc = p_.rcFlag != 0 && lrmeDpb_ != nullptr;
  if (rc) ManageLrmeDPB(encode, own);

  // References: list 0 (one only with global motion and weighted
  // prediction), then list 1, at most four slots in all. With rate control
  // on the buffer finds one of each list at most: the nearest earlier
  // picture, and for a B frame the nearest later one.
  const uint32_t type = Get32(encode, kHevcFrameType);
  const bool intra = davev_rc::IsIntra(type);
  const bool bFrame = type == davev_rc::kFrameB || type == davev_rc::kFrameRefB;
  const uint32_t sliceType = intra ? 2 : bFrame ? 1 : 0;
  const int32_t m0 = SLICE(int32_t, num_ref_idx_l0_active_minus1), m1 = SLICE(int32_t, num_ref_idx_l1_active_minus1);
  uint32_t n0 = intra || m0 < 0 ? 0 : uint32_t(m0) + 1;
  uint32_t n1 = bFrame && m1 >= 0 ? uint32_t(m1) + 1 : 0;
  if (rc) {
    n0 = !intra && lrmeRcRefs_[0] ? 1 : 0;
    n1 = bFrame && lrmeRcRefs_[1] ? 1 : 0;
  }
  if (gmvWpEnable_ && n0 > 1) n0 = 1;
  if (n0 > 4) n0 = 4;
  if (n0 + n1 > 4) n1 = 4 - n0;
  std::memset(lrmeSlots_[c], 0, sizeof lrmeSlots_[c]);
  std::memset(lrmeRefs_[c], 0, sizeof lrmeRefs_[c]);
  lrmeSliceType_[c] = sliceType;
  lrmeCounts_[c][0] = n0;
  lrmeCounts_[c][1] = n1;
  lrmeFrame_[c] = Get32(encode, kHevcFrameNumber);
  for (uint32_t slot = 0; slot < n0 + n1; ++slot) {
    const uint32_t list = slot < n0 ? 0 : 1, i = list ? slot - n0 : slot;
    const uint32_t base = list ? 1908 : 1828;
    lrmeSlots_[c][slot] = 0x80000000u | 0x40000000u | i << 16 | list;
    Write(gpr, kSlotEnable + 4 * slot, 0xC0000000);
    CLogger::Print("HEVC COMMON:: encoder_ref_addr_luma_msb[%d][%d] = 0x%08x lsb = 0x%08x\n", list, i,
                   Get32(picture, base + 4 * i), Get32(picture, base + 16 + 4 * i));
    CLogger::Print("HEVC COMMON:: encoder_ref_addr_chroma_msb[%d][%d] = 0x%08x lsb = 0x%08x\n", list, i,
                   Get32(picture, base + 32 + 4 * i), Get32(picture, base + 48 + 4 * i));
    const uint32_t lowRes = rc ? lrmeRcRefs_[list] : checked(Get32(picture, base + 64 + 4 * i), lowResBytes);
    CLogger::Print("HEVC COMMON:: low_res_ref_addr_luma[%d][%d]:%08x\n", list, i, lowRes);
    lrmeRefs_[c][slot] = lowRes;
    LowResFetch(gpr, slot, lowRes, p_.searchRange);
  }

  // The band: from the start row, the context height (the picture when
  // none), a rest of fewer than six rows joining it.
  const uint32_t asked = p_.copyFromOtherContext ? p_.contextHeightMbs : Get32(encode, kHevcContextControl);
  uint32_t height = asked ? asked : hm;
  if (hm < lrmeStartRow_ + height + 6) height = hm - lrmeStartRow_;
  height = ((height + 3) & ~3u) < 2 ? 2 : (height + 3) & ~3u;
  CLogger::Print("setLRME EncCommParams.context_height_in_mb = %d \n", asked ? asked : hm);
  Write(gpr, 0x1110108, lrmeStartRow_ & 0xFF);
  Write(gpr, 0x1150104, lrmeStartRow_ & 0xFF);
  Write(gpr, 0x111010C, height & 0x1FE);
  Write(gpr, 0x119010C, height & 0x1FE);
  Write(gpr, 0x1150108, height & 0x1FE);

  // Weights of the slice's references: the defaults when weighted
  // prediction applies (the stage's end computes them), the scales of
  // the valid slots from them.
  davev_common::KODO_PRED_WEIGHT_TABLE& t = weights_[c];
  std::memset(&t, 0, sizeof t);
  t.lumaLog2Denom = SLICE(uint8_t, luma_log2_weight_denom) & 7;
  const int32_t chroma = int32_t(t.lumaLog2Denom) + SLICE(int8_t, delta_chroma_log2_weight_denom);
  t.chromaLog2Denom = uint8_t(chroma < 0 ? 0 : chroma > 7 ? 7 : chroma);
  const bool weighted = !intra && gmvWpEnable_ &&
                        ((sliceType == 0 && pps_.weighted_pred_flag) || (sliceType == 1 && pps_.weighted_bipred_flag));
  if (weighted) davev_common::initWeights(&t, int32_t(n0) - 1, int32_t(n1) - 1);
  lrmeWeighted_[c] = weighted;
  lrmeValidSlots_ = 0;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    const uint32_t word = lrmeSlots_[c][slot];
    if (!(word & 0x80000000u)) continue;
    const uint32_t list = word & 1, r = (word >> 16) & 15;
    const int32_t w = t.entries[r].lumaWeight[list], o = t.entries[r].lumaOffset[list];
    Write(gpr, kSlotScale + 4 * slot, (uint32_t(LowResScale(w, t.lumaLog2Denom)) & 0x3FFF) | (uint32_t(-o) & 0xFF) << 16);
    ++lrmeValidSlots_;
  }

  // The source the unit scales down.
  LowResSource(gpr, picture, checked(Get32(picture, kPmSourceLuma), uint64_t(Get32(picture, kPmSourceLumaStride)) * H));
  Write(gpr, 0x1120100, kGo);

  // Its output.
  lrmeOwn_[c] = own;
  LowResOutput(gpr, own, lrmeStartRow_, c);

  WriteLowResLambdas(gpr, p_.meLowResLambda * LambdaMe(lrmePassQp_));

  // The mode word: codec, source depth, slice type, search range.
  uint32_t range = p_.searchRange & 7;
  if (range == 6 && n0 + n1 < 4) range = 0;
  const uint32_t mode =
      1u | (p_.inputBitDepth == 10) << 2 | (sliceType & 3) << 4 | range << 16 | 0x100000 | (gmvWpEnable_ ? 0x3000u : 0u);
  Write(gpr, 0x1150110, mode);
  Write(gpr, 0x1110110, mode);
  Write(gpr, 0x1120104, 0x20000C0);
  Write(gpr, 0x1120108, 0x18000C0);
  Write(gpr, 0x1130004, 8);
  Write(gpr, 0x1130008, 0x2D00006);
  // The source's two-bit stream field: the low bits of the initialisation's
  // byte 0x2BF3 (payload 11227), which the H.264 encoder writes here.
  Write(gpr, 0x1120140, p_.noCropCheck & 3u);

  Write(gpr, 0x1110138, Read(gpr, 0x1110138) | 2);
  const uint32_t reset = Read(gpr, 0x1050000);
  Write(gpr, 0x1050000, reset | 8);
  Write(gpr, 0x1050000, reset & ~8u);
  Write(gpr, 0x111011C, lowResIndex_ * 2 + 1);
  Write(gpr, kSourceGo, 3);
  CLogger::Print("- CHEVCController::setLRME\n");
}

// With rate control on, once per frame (the next runs of a frame in parts
// keep what its first found): the stage's buffer picks the nearest earlier
// and later pictures by frame number and files the frame, whose own
// quarter-resolution picture later frames then find. The rate controller
// is not asked again (the pipe's update asks it for the frame).
void HevcCore::ManageLrmeDPB(const uint8_t* encode, uint32_t own) {
  const uint32_t frame = Get32(encode, kHevcFrameNumber);
  if (frame == lrmeRcFrame_ && lrmeStartRow_ != 0) return;
  lrmeRcFrame_ = frame;
  lrmeRcRefs_[0] = lrmeRcRefs_[1] = 0;
  HevcFrameSettings fs{};
  fs.frameNumber = frame;
  fs.frameType = Get32(encode, kHevcFrameType);
  HevcReferenceInfo info{};
  H265ManageDPBBufferParams q{};
  q.CurrentFrameSettings = &fs;
  q.referenceInfo = &info;
  q.idrPeriod = p_.idrPeriod;
  bool found[2] = {};
  if (lrmeDpb_->ManageLrmeDPBBuffer(&q, found) == kInvalid) {
    CLogger::Print("ManageLrmeDPB: %s", lrmeDpb_->LastError() ? lrmeDpb_->LastError() : "update failed\n");
    return;
  }
  if (found[0]) lrmeRcRefs_[0] = info.common.word[0];
  if (found[1]) lrmeRcRefs_[1] = info.common.word[4];
  lrmeDpb_->SetRecWord(own);
}

bool HevcCore::ProcessLRMEDone(uint64_t gpr) {
  const uint32_t c = lrmeContext_;
  const uint32_t row = Read(gpr, kLrmeRow) >> 16;
  const bool done = row == ((p_.heightMbs + 3) & ~3u) - 1;
  if (p_.lowResMeEnable) {
    for (uint32_t k = 0; k < 8; ++k) lrmeStats_[lrmeFrames_ % 4][k] += Read(gpr, kStatistics + 4 * c + 0x40 * k);
    lrmeStartRowOf_[c] = lrmeStartRow_;
    if (done) {
      ++lrmeFrames_;
      lrmeStartRow_ = 0;
    } else {
      lrmeStartRow_ = row + 1;
    }
    processLowResMeStats(gpr, p_.width, p_.height);
    if (done) WeightsAndGlobalMotion(gpr, c);
  }
  // The CTU row reached: a whole frame's last (of a picture of an odd
  // number of macroblock rows too), or the band's.
  const uint32_t ctuRow = done ? (p_.heightCtbs ? p_.heightCtbs - 1 : 0) : row / 2;
  lrmeSliceNumber_ = ctuRow < kSliceMapRows ? lrmeSliceMap_[c][ctuRow] : 0;
  CLogger::Print("lrmddone: currCtuRow = %d, curr_slice_number = %d \n", ctuRow, lrmeSliceNumber_);
  return done;
}

// At the end of a frame's low-resolution runs: the picture's histogram
// statistics kept, the global vector of each list the detectors measured,
// explicit weights of the references (with weighted prediction) and the
// weight, scale and reciprocal registers of the slots.
void HevcCore::WeightsAndGlobalMotion(uint64_t gpr, uint32_t c) {
  const uint32_t current = lrmePocIndex_[c];
  davev_common::derive_async_wp_params(wpStats_, current, p_.bitDepth, histogram_);
  wpAddress_[current] = lrmeOwn_[c];
  const uint32_t sliceType = lrmeSliceType_[c];
  davev_common::KODO_PRED_WEIGHT_TABLE& t = weights_[c];
  std::memset(&wpSes_[c], 0, sizeof wpSes_[c]);
  if (sliceType != 2) {
    if (gmvWpEnable_) {
      for (uint32_t L = 0; L < 2; ++L) {
        if (!(lrmeSlots_[c][L] & 0x80000000u)) continue;
        davev_common::globalMotionDetector& d = gmv_[L];
        d.width = int32_t((p_.width + 15) & ~15u);
        d.height = int32_t((p_.height + 15) & ~15u);
        d.range = int32_t(p_.searchRange & 7);
        uint32_t words[11];
        for (uint32_t i = 0; i < 11; ++i) words[i] = 11 * L + i < 21 ? gmvWords_[11 * L + i] : gmvExtra_;
        davev_common::load_parameters(&d, words);
        davev_common::get_global_mv_params(&d);
      }
    }
    const int32_t m0 = int32_t(lrmeCounts_[c][0]) - 1, m1 = int32_t(lrmeCounts_[c][1]) - 1;
    if (lrmeWeighted_[c]) {
      // The references' pictures by their quarter-resolution pictures: a
      // reference the stage has no statistics of keeps the default weight.
      uint32_t refs[3] = {};
      bool found = true;
      auto indexOf = [&](uint32_t address) -> uint32_t {
        for (uint32_t k = 0; address && k < davev_common::kWpPictures; ++k)
          if (wpAddress_[k] == address && k != current) return k;
        found = false;
        return 0;
      };
      for (int32_t k = 0; k <= m0 && k < 2; ++k) refs[k] = indexOf(lrmeRefs_[c][k]);
      if (m1 >= 0) refs[2] = indexOf(lrmeRefs_[c][lrmeCounts_[c][0]]);
      if (found && m0 <= 1)
        davev_common::computeWeights(wpStats_, p_.bitDepth, 0, refs, 3, current, &t, m0, m1, sliceType);
    }
    davev_common::finalizeWeightsSEs(&t, &wpSes_[c], m0, m1, sliceType);
  }
  // Weights the stage derived go to the slots now; otherwise the pipe start
  // writes the slice's own.
  if (lrmeWeighted_[c] && sliceType != 2)
    WriteWeightRegisters(gpr, t, wpSes_[c].deltaChromaLog2WeightDenom, lrmeSlots_[c]);
  lrmeWeightsReady_[c] = true;
}

bool HevcCore::StageWeighted(uint32_t frameNumber) const {
  for (uint32_t c = 0; c < 2; ++c)
    if (lrmeWeightsReady_[c] && lrmeWeighted_[c] && lrmeFrame_[c] == frameNumber && lrmeSliceType_[c] != 2) return true;
  return false;
}

// The weighted-prediction control word and, for each valid slot word, the
// slot's luma and chroma weights and offsets, its scale and reciprocal.
void HevcCore::WriteWeightRegisters(uint64_t gpr, const davev_common::KODO_PRED_WEIGHT_TABLE& t,
                                    int32_t deltaChromaDenom, const uint32_t slots[4]) const {
  Write(gpr, 0x1310034, uint32_t(pps_.weighted_pred_flag & 1) | uint32_t(pps_.weighted_bipred_flag & 1) << 1 |
                            (t.lumaLog2Denom & 7u) << 8 | (uint32_t(deltaChromaDenom) & 15) << 12);
  for (uint32_t slot = 0; slot < 4; ++slot) {
    const uint32_t word = slots[slot];
    if (!(word & 0x80000000u)) continue;
    const uint32_t list = word & 1, r = (word >> 16) & 15;
    const davev_common::KODO_PRED_WEIGHT_TABLE::Entry& e = t.entries[r];
    const int32_t w = e.lumaWeight[list], o = e.lumaOffset[list];
    Write(gpr, 0x13100D8 + 12 * slot, (uint32_t(o) & 0x3FF) << 16 | (uint32_t(w) & 0xFF));
    for (uint32_t k = 0; k < 2; ++k)
      Write(gpr, 0x13100DC + 12 * slot + 4 * k,
            (uint32_t(e.chromaWeight[list][k]) & 0xFF) | (uint32_t(e.chromaOffset[list][k]) & 0x3FF) << 16);
    const int32_t scale = int16_t(LowResScale(w, t.lumaLog2Denom));
    Write(gpr, 0x11903D4 + 0x100 * slot, ((uint32_t(-o) << 16) & 0xFF0000) | (uint32_t(scale) & 0x3FFF));
    Write(gpr, 0x1330208 + 4 * slot, scale ? uint32_t(0x40000 / scale) : 0);
  }
}

void HevcCore::SliceWeights(uint64_t gpr, uint32_t context) const {
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context & 1];
  static const uint32_t kFetchConstants[][2] = {
      {0x11205C8, 0x240000F}, {0x1120608, 0x24F000F}, {0x1120648, 0x25E000F}, {0x1120688, 0x26D000F}};
  for (const auto& f : kFetchConstants) Write(gpr, f[0], f[1]);
  Write(gpr, 0x119026C, 0);
  // The slice's pred_weight_table as the decoder takes it (ITU-T H.265
  // 7.4.7.3): weights of flagged entries from their deltas, the others the
  // denominator's one; chroma offsets from their deltas.
  davev_common::KODO_PRED_WEIGHT_TABLE t{};
  t.lumaLog2Denom = s.luma_log2_weight_denom & 7;
  const int32_t cd = int32_t(t.lumaLog2Denom) + s.delta_chroma_log2_weight_denom;
  t.chromaLog2Denom = uint8_t(cd < 0 ? 0 : cd > 7 ? 7 : cd);
  const int32_t one = 1 << t.lumaLog2Denom, chromaOne = 1 << t.chromaLog2Denom;
  for (uint32_t k = 0; k < davev_common::kWpEntries; ++k) {
    davev_common::KODO_PRED_WEIGHT_TABLE::Entry& e = t.entries[k];
    const uint8_t lumaFlag[2] = {s.luma_weight_l0_flag[k], s.luma_weight_l1_flag[k]};
    const uint8_t chromaFlag[2] = {s.chroma_weight_l0_flag[k], s.chroma_weight_l1_flag[k]};
    const int8_t dLuma[2] = {s.delta_luma_weight_l0[k], s.delta_luma_weight_l1[k]};
    const int8_t offset[2] = {s.luma_offset_l0[k], s.luma_offset_l1[k]};
    for (uint32_t l = 0; l < 2; ++l) {
      e.lumaFlag[l] = lumaFlag[l];
      e.chromaFlag[l] = chromaFlag[l];
      const int32_t w = lumaFlag[l] ? one + dLuma[l] : one;
      e.lumaWeight[l] = int8_t(w > 127 ? 127 : w);
      e.lumaOffset[l] = lumaFlag[l] ? offset[l] : 0;
      for (uint32_t j = 0; j < 2; ++j) {
        const int32_t dw = l ? s.delta_chroma_weight_l1[k][j] : s.delta_chroma_weight_l0[k][j];
        const int32_t dOff = l ? s.delta_chroma_offset_l1[k][j] : s.delta_chroma_offset_l0[k][j];
        const int32_t cw = chromaFlag[l] ? chromaOne + dw : chromaOne;
        e.chromaWeight[l][j] = int8_t(cw > 127 ? 127 : cw < -128 ? -128 : cw);
        int32_t co = 0;
        if (chromaFlag[l]) {
          co = 128 + dOff - ((128 * cw) >> t.chromaLog2Denom);
          co = co < -128 ? -128 : co > 127 ? 127 : co;
        }
        e.chromaOffset[l][j] = int16_t(co);
      }
    }
  }
  uint32_t slots[4];
  for (uint32_t k = 0; k < 4; ++k) slots[k] = Read(gpr, 0x131003C + 4 * k);
  WriteWeightRegisters(gpr, t, s.delta_chroma_log2_weight_denom, slots);
}

void HevcCore::ApplyLowResWeights(HEVC_SLICE_HEADER_PARAMS* s, uint32_t frameNumber) const {
  for (uint32_t c = 0; c < 2; ++c) {
    if (!lrmeWeightsReady_[c] || !lrmeWeighted_[c] || lrmeFrame_[c] != frameNumber || s->slice_type == 2 ||
        lrmeSliceType_[c] == 2)
      continue;
    const davev_common::KODO_PRED_WEIGHT_TABLE& t = weights_[c];
    const davev_common::PredWeightSEs& se = wpSes_[c];
    s->luma_log2_weight_denom = t.lumaLog2Denom;
    s->delta_chroma_log2_weight_denom = int8_t(se.deltaChromaLog2WeightDenom);
    for (uint32_t k = 0; k < davev_common::kWpEntries; ++k) {
      const davev_common::KODO_PRED_WEIGHT_TABLE::Entry& e = t.entries[k];
      s->luma_weight_l0_flag[k] = e.lumaFlag[0];
      s->luma_weight_l1_flag[k] = e.lumaFlag[1];
      s->chroma_weight_l0_flag[k] = e.chromaFlag[0];
      s->chroma_weight_l1_flag[k] = e.chromaFlag[1];
      s->luma_offset_l0[k] = e.lumaOffset[0];
      s->luma_offset_l1[k] = e.lumaOffset[1];
      s->delta_luma_weight_l0[k] = int8_t(se.deltaLumaWeight[0][k]);
      s->delta_luma_weight_l1[k] = int8_t(se.deltaLumaWeight[1][k]);
      for (uint32_t j = 0; j < 2; ++j) {
        s->delta_chroma_weight_l0[k][j] = int8_t(se.deltaChromaWeight[0][k][j]);
        s->delta_chroma_weight_l1[k][j] = int8_t(se.deltaChromaWeight[1][k][j]);
        s->delta_chroma_offset_l0[k][j] = int16_t(se.deltaChromaOffset[0][k][j]);
        s->delta_chroma_offset_l1[k][j] = int16_t(se.deltaChromaOffset[1][k][j]);
      }
    }
    return;
  }
}

void HevcCore::ProgramGlobalMotion(uint64_t gpr, uint32_t frameNumber) const {
  Write(gpr, 0x119026C, 0);
  if (!gmvWpEnable_) return;
  for (uint32_t c = 0; c < 2; ++c) {
    if (!lrmeWeightsReady_[c] || lrmeFrame_[c] != frameNumber || lrmeSliceType_[c] == 2) continue;
    const uint32_t request[2] = {lrmeSlots_[c][0], lrmeSlots_[c][1]};
    davev_common::program_async_gmv_params(gpr, gmv_, request, p_.secondUnit != 0);
    return;
  }
}

void HevcCore::processLowResMeStats(uint64_t gpr, uint32_t width, uint32_t height) {
  std::memset(histogram_, 0, sizeof histogram_);
  for (uint32_t i = 0; i < 256; ++i) histogram_[i] = Read(gpr, kHistogram + 4 * i);
  // The unit counts the padding of its quarter-resolution picture (to
  // multiples of 16) as black samples.
  const uint32_t P = LowResPadding(width, height);
  if ((histogram_[0] & 0xFFFFF) >= P) histogram_[0] = (histogram_[0] & 0xFFF00000u) | ((histogram_[0] & 0xFFFFF) - P);
  if (gmvWpEnable_) {
    for (uint32_t i = 0; i < 21; ++i) gmvWords_[i] = Read(gpr, kGmvWords + 4 * i);
    gmvExtra_ = Read(gpr, kGmvExtra);
  }
}

}  // namespace davev_hevc
