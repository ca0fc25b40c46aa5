// The HEVC pipe's micro-controller parameters this controller writes per
// frame: the lambda family (SSE, SAD, motion estimation, reconstruction),
// quantisation weight words, the variance-class QP look-up tables, and the
// mode-decision, reconstruction and loop-filter words of a frame.
#include <cmath>

#include "hevc_gpr.h"
#include "soc/access.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/host_protocol.h"

namespace davev_hevc {

namespace {

using gpr::Write;

const double kLambdaScale[3] = {0.57, 0.66, 0.73};

double Base(uint32_t mode, uint32_t qp) {
  const uint32_t q = qp < 12 ? 12 : qp;
  return kLambdaScale[mode > 2 ? 2 : mode] * 16.0 * std::pow(2.0, double(q - 12) / 3.0);
}

}  // namespace

uint32_t LambdaSse(uint32_t mode, uint32_t qp) {
  const double v = std::floor(Base(mode, qp));
  return v > 1048575.0 ? 1048575u : uint32_t(v);
}

uint32_t LambdaSad(uint32_t mode, uint32_t qp) { return uint32_t(std::floor(4.0 * std::sqrt(Base(mode, qp)))); }

uint32_t LambdaMe(uint32_t qp) {
  const uint32_t q = qp < 12 ? 12 : qp > 51 ? 51 : qp;
  return uint32_t(std::lround(std::pow(2.0, double(q - 12) / 6.0)));
}

uint32_t LambdaRecon(uint32_t mode, uint32_t qp) { return 16 * ((LambdaSad(mode, qp) + 8) / 16); }

uint32_t WeightWord(uint32_t weight) {
  const uint32_t w = weight & 0xFF;
  // A weight of 0 (256 taken modulo 256) has no reciprocal: the word says 0.
  return w == 0 ? 0 : w | ((65536 / w) & 0x3FFF) << 16;
}

void generateQpLutVarForHardware(uint64_t gpr, uint32_t scale, uint32_t count1, uint32_t count2) {
  static const int32_t kA[16] = {593, 365, 237, 161, 114, 84, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  static const uint32_t kB[8] = {1889, 3756, 8124, 16257, 16257, 16257, 16257, 16257};
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t v = i < count1 && kA[i] >= 0 ? ((512 + uint32_t(kA[i]) * scale) >> 10) & 0xFFFFF : 0;
    Write(gpr, 0x1170140 + 4 * i, v);
  }
  for (uint32_t i = 0; i < 8; ++i)
    Write(gpr, 0x1170180 + 4 * i, i < count2 ? ((512 + kB[i] * scale) >> 10) & 0xFFFFF : 0xFFFF);
}

void HevcCore::SetFwParams(uint64_t gpr, uint32_t context) {
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  const HevcFrameState& f = frames_[context];
  const uint32_t qp = f.qp, t = f.frameType == davev_rc::kFrameRefB ? 2 : f.frameType & 3;
  const bool intra = s.slice_type == 2;
  const uint32_t pcm = uint32_t(sps_.pcm_enabled_flag & 1) << 24;

  // Mode decision: QP words, the lambdas, the intra restriction.
  Write(gpr, 0x1330898, qp);
  const uint32_t q4 = (qp & 63) * 0x01010101u;
  for (uint32_t a = 0x133089C; a <= 0x13308AC; a += 4) Write(gpr, a, q4);
  const uint32_t mode = intra ? 0 : 1;
  for (uint32_t a = 0x1330218; a <= 0x1330268; a += 4) Write(gpr, a, LambdaSse(mode, qp));
  for (uint32_t a = 0x13302C0; a <= 0x13302D0; a += 4) Write(gpr, a, LambdaSse(mode, qp));
  for (uint32_t a = 0x133026C; a <= 0x13302BC; a += 4) Write(gpr, a, LambdaSad(mode, qp));
  const uint32_t restriction =
      pps_.transquant_bypass_enabled_flag || intra ? 0 : (t == 2 || t == 3 ? 0x1F0000u : 0x1FFFFFu) | pcm;
  Write(gpr, 0x1330550, restriction);

  SetMeFwParams(gpr, context);

  // The input stage: QP modulation (a reset frame is the stream's first)
  // and the source conversion.
  if (p_.qpModulation) {
    StaticAreaDecision(gpr, context);
    SetQpModulation(gpr, context);
  }
  SetSourceConversion(gpr, 0, p_.inputBitDepth, qp);

  // Reconstruction lambda of the slice's QP.
  Write(gpr, 0x137020C, LambdaRecon(intra ? 0 : 1, qp));
  Write(gpr, 0x1370210, LambdaRecon(intra ? 0 : 1, qp));

  // Loop filters, except in the large intra-only mode.
  if (!p_.largePicture) {
    Write(gpr, 0x13B020C, 1);
    for (uint32_t a = 0x1390214; a <= 0x1390228; a += 4) Write(gpr, a, LambdaSse(0, qp));
  }
  if (f.fastPath) return;  // the rest stays from the frame before

  // Rounding offsets by the host's mode (1: 1024 and 1024; 2: 682 and 342;
  // others: an I slice 684, else 340, for both), each as v | v << 16: the
  // first to the even words, the second to the odd ones.
  uint32_t first = intra ? 684 : 340, second = first;
  if (p_.roundingMode == 1) first = second = 1024;
  if (p_.roundingMode == 2) first = 682, second = 342;
  for (uint32_t k = 0; k < 4; ++k) {
    Write(gpr, 0x1330878 + 8 * k, first | (first & 0x7FF) << 16);
    Write(gpr, 0x133087C + 8 * k, second | (second & 0x7FF) << 16);
  }
  // Mode tables by frame type.
  Write(gpr, 0x13305D0, t == 3 ? 7 : t == 2 ? 3 : 0x1F);
  Write(gpr, 0x1330504, 0xFFFFFFFF);
  Write(gpr, 0x1330508, 0xFFFFFFFF);
  Write(gpr, 0x133050C, t == 3 ? 0x55555557u : t == 2 ? 0u : 0xFFFFFFFFu);
  Write(gpr, 0x1330510, t == 3 || t == 2 ? 0u : 0xFFFFFFFFu);
  Write(gpr, 0x1330514, 7);
  Write(gpr, 0x1330518, 7);
  Write(gpr, 0x133051C, t == 3 ? 5u : t == 2 ? 0u : 7u);
  Write(gpr, 0x1330520, t == 3 || t == 2 ? 0u : 7u);
  const uint32_t allowed = (t == 2 ? 0x1F0000u : 0x1FFFFFu) | pcm;
  Write(gpr, 0x1330548, allowed);
  Write(gpr, 0x133054C, intra ? 0 : allowed);
  if (intra) Write(gpr, 0x1330550, 0);
  SetMdModeWords(gpr, context);

  // Reconstruction words, then the loop filter's deblocking and SAO words.
  Write(gpr, 0x1370208, uint32_t(pps_.transform_skip_enabled_flag == 2) | uint32_t(sps_.pcm_enabled_flag & 1) << 1 |
                            uint32_t(t == 3 && sps_.chroma_format_idc == 3) << 2);
  for (uint32_t a = 0x1370214; a <= 0x1370440; a += 4) Write(gpr, a, 0x100000);
  for (uint32_t a = 0x1370444; a <= 0x1370450; a += 4) Write(gpr, a, 0xFFFFFFFF);
  for (uint32_t a = 0x1370454; a <= 0x1370460; a += 4) Write(gpr, a, 7);
  if (p_.largePicture) return;  // no loop filter in the large intra-only mode
  // The flags as the decoder takes them: a header without the override
  // keeps the PPS's deblocking, one without the across-slices flag the PPS's.
  const bool override = s.deblocking_filter_override_flag != 0;
  const uint32_t off = override ? s.slice_deblocking_filter_disabled_flag & 1 : pps_.pps_deblocking_filter_disabled_flag & 1;
  const bool acrossPresent = pps_.pps_loop_filter_across_slices_enabled_flag &&
                             (s.slice_sao_luma_flag || s.slice_sao_chroma_flag || !off);
  const uint32_t across = acrossPresent ? s.slice_loop_filter_across_slices_enabled_flag & 1
                                        : pps_.pps_loop_filter_across_slices_enabled_flag & 1;
  const int32_t tc = override && !off ? s.slice_tc_offset_div2 : pps_.pps_tc_offset_div2;
  const int32_t beta = override && !off ? s.slice_beta_offset_div2 : pps_.pps_beta_offset_div2;
  Write(gpr, 0x1390208, off | across << 1 | (uint32_t(tc) & 15) << 16 | (uint32_t(beta) & 15) << 20);
  Write(gpr, 0x139020C, 0xFFFFFFFF);
  // SAO: the host's band and edge offset configuration (0xFFFFFFFF: the
  // default of the bit depth), its rate-distortion offsets and enables.
  Write(gpr, 0x1390210, p_.saoEoBoConfig != 0xFFFFFFFF ? p_.saoEoBoConfig & 0x031F031F
                        : sps_.bit_depth_luma_minus8 == 0 ? 0x03070307u
                                                          : 0x031F031Fu);
  for (uint32_t a = 0x139022C; a <= 0x1390258; a += 4) Write(gpr, a, 0);
  Write(gpr, 0x139025C, p_.saoRddLuma);
  Write(gpr, 0x1390260, p_.saoRddChroma);
  Write(gpr, 0x1390264, p_.saoEnable & 0x3FFF);
  for (uint32_t a = 0x13B0210; a <= 0x13B021C; a += 4) Write(gpr, a, 0xFFFFFFFF);
}

// The rest of the mode decision's words by frame type (0 I, 1 P, 2 B,
// 3 IDR): merge and candidate words, the unity weights, the intra enables
// a host that turns intra off in P and B slices clears, the tuning set of
// the tuning switch and the skip mode's restrictions.
void HevcCore::SetMdModeWords(uint64_t gpr, uint32_t context) {
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  const HevcFrameState& f = frames_[context];
  const uint32_t t = f.frameType == davev_rc::kFrameRefB ? 2 : f.frameType & 3;
  const bool intra = s.slice_type == 2;
  const uint32_t pm1796 = f.pmWord1796;
  // Merge words: the slice's merge candidates in every field (field 4 of
  // the first holds 1 for two candidates; field 7 of the second 0).
  const uint32_t n = 5u - uint32_t(s.five_minus_max_num_merge_cand), m = n & 7;
  uint32_t a = 0, b = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    a |= (k == 4 && n == 2 ? 1u : m) << (4 * k);
    if (k < 7) b |= m << (4 * k);
  }
  if (t == 3) {
    Write(gpr, 0x13308B0, 0);
    Write(gpr, 0x13308B4, 0x2222210);
    Write(gpr, 0x13305B8, s.slice_type == 0 ? 0x7Fu : s.slice_type == 1 ? 0x3CFE7Fu : 0u);
    Write(gpr, 0x133093C, 0x10u + (intra ? 0u : 3u));
  } else if (t == 2) {
    Write(gpr, 0x13308B0, 0x22200000);
    Write(gpr, 0x13308B4, 0x2222222);
    Write(gpr, 0x13305B8, 0xFC7E3F);
    Write(gpr, 0x133093C, pm1796 > 1 ? 8u : 0u);
  } else {
    Write(gpr, 0x13308B0, a);
    Write(gpr, 0x13308B4, b);
    // A B slice of an I frame takes a controller switch this controller
    // does not have: its word stays as it was.
    if (t == 1) Write(gpr, 0x13305B8, 0xFCFE7F);
    else if (s.slice_type != 1) Write(gpr, 0x13305B8, 0x1FFFFFF);
    Write(gpr, 0x133093C, (pm1796 & 1) << 2 | uint32_t(pm1796 > 1) << 3);
  }
  // Unity weights; a host that turns intra off in P and B slices.
  for (uint32_t r = 0x1330524; r <= 0x1330544; r += 4) Write(gpr, r, 0x100000);
  for (uint32_t r = 0x13302D4; r <= 0x1330500; r += 4) Write(gpr, r, 0x100000);
  for (uint32_t r = 0x1330554; r <= 0x13305CC; r += 4)
    if (r != 0x13305B8) Write(gpr, r, 0x100000);
  if (p_.disableIntra && !intra) {
    for (uint32_t r = 0x1330504; r <= 0x1330520; r += 4) Write(gpr, r, 0);
    Write(gpr, 0x1330548, 0);
  }
  // Without the low-resolution stage its cost scale is the pipe's.
  if (!p_.lowResMeEnable)
    for (uint32_t r = 0x1330208; r <= 0x1330214; r += 4) Write(gpr, r, 0x100);
  // The tuning set. With the switch on, 0x13308C8 follows a flag word of
  // the slice record that this controller does not know: it stays.
  static const uint32_t kTuning[2][24] = {
      {0x183, 0x17F, 0x1BE, 0xF, 0x30, 0x4B, 0x10B, 0xFA, 0x27, 0x4FD, 0x7E6, 0xC,
       0x17D, 0x19B, 1, 0x17, 0x177, 0xCE, 3, 0x3AC, 1, 0x658, 0x2FC, 0x754},
      {0x40, 0xC0, 0xC0, 0x40, 0, 0x80, 0x80, 0x80, 0x40, 0x40, 0x40, 0x40,
       0x80, 0x80, 0x40, 0x40, 0xC0, 0xC0, 1, 0x40, 0x40, 0x80, 0x80, 0x40}};
  const uint32_t* set = kTuning[p_.tuningSwitch ? 1 : 0];
  for (uint32_t k = 0; k < 24; ++k) {
    if (p_.tuningSwitch && k == 4) continue;  // 0x13308C8
    Write(gpr, k < 19 ? 0x13308B8 + 4 * k : 0x1330924 + 4 * (k - 19), set[k]);
  }
  if (pps_.transquant_bypass_enabled_flag) Write(gpr, 0x1330938, 0x1FFFFF);
  for (uint32_t r = 0x1330904; r <= 0x1330920; r += 4) Write(gpr, r, 0x40);
  // The skip mode of P and B slices.
  if (!intra && p_.skipMode == 2) {
    Write(gpr, 0x1330550, t == 0 ? 0x1FFFFFu : 0x1F0000u);
    Write(gpr, 0x1330548, 0);
    Write(gpr, 0x133054C, 0);
    Write(gpr, 0x13308B0, 0x20000);
  } else if (!intra && p_.skipMode == 1) {
    Write(gpr, 0x1330550, 0);
  }
}

// The motion estimation's words: the low-resolution cost words when the
// stage does not run (its search is then the pipe's), the full- and sub-pel
// costs of the four search groups, then (not on the fast path) the search
// windows by frame type and range, the global vectors cleared (the pipe's
// programming sets them again with global motion), the pipe configuration
// word and, without the stage, its mode words.
void HevcCore::SetMeFwParams(uint64_t gpr, uint32_t context) {
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  const HevcFrameState& f = frames_[context];
  const uint32_t m = LambdaMe(f.qp);
  if (!p_.lowResMeEnable) WriteLowResLambdas(gpr, p_.meLowResLambda * m);
  const uint32_t full = (512 + 16 * m * p_.meFullPelLambda) >> 10, sub = (512 + 16 * m * p_.meSubPelLambda) >> 10;
  for (uint32_t g = 0; g < 4; ++g) {
    const uint32_t b = 0x1190300 + 0x100 * g;
    for (uint32_t k = 0; k < 3; ++k) Write(gpr, b + 4 * k, full);
    Write(gpr, b + 0xC, sub < 16383 ? sub : 16383);
    Write(gpr, b + 0x10, sub < 4095 ? sub : 4095);
    Write(gpr, b + 0x14, sub < 1023 ? sub : 1023);
    Write(gpr, b + 0x18, sub < 255 ? sub : 255);
  }
  if (f.fastPath) return;
  // By frame type (0 I, 1 P, 2 B, 3 IDR): the window word, mode word and
  // count of ranges 4 and 5.
  const uint32_t t = f.frameType == davev_rc::kFrameRefB ? 2 : f.frameType & 3;
  const bool wide = f.searchRange == 4 || f.searchRange == 5;
  const uint32_t window = wide ? 0x222C : t == 2 ? 0x114 : t == 3 ? 0x12 : 0x1126;
  const uint32_t mode = t == 2 ? 0x310004 : t == 3 ? 0x310003 : 0x340005;
  const uint32_t count = t == 2 ? 134 : t == 3 ? 37 : 198;
  for (uint32_t g = 0; g < 4; ++g) {
    const uint32_t b = 0x119031C + 0x100 * g;
    Write(gpr, b, 64);
    Write(gpr, b + 4, 192);
    Write(gpr, b + 8, 192);
    Write(gpr, b + 0xC, 0x3FFFF);
    Write(gpr, b + 0x10, window);
    Write(gpr, b + 0xB4, mode);
    if (wide) Write(gpr, b + 0xBC, count);
  }
  static const uint32_t kGlobalVectors[] = {0x11903DC, 0x11904DC, 0x11903E0, 0x11904E0};
  for (uint32_t a : kGlobalVectors) Write(gpr, a, 0);
  const uint32_t range = f.searchRange == 7 ? 0 : f.searchRange & 7;
  const uint32_t config =
      (p_.bitDepth == 10 ? 0x56u : 0x50u) | 1u | (s.slice_type & 3) << 8 | (p_.chromaFormat & 3) << 10 | range << 12;
  Write(gpr, 0x11E0000, config);
  if (p_.secondUnit) Write(gpr, 0x11F0000, config);
  if (!p_.lowResMeEnable) {
    const uint32_t word = 1u | uint32_t(p_.inputBitDepth == 10) << 2 | (s.slice_type & 3) << 4 | (f.searchRange & 7) << 16 |
                          (gmvWpEnable_ ? 0x103000u : 0x100000u);
    Write(gpr, 0x1110110, word);
    Write(gpr, 0x1150110, word);
  }
}

}  // namespace davev_hevc
