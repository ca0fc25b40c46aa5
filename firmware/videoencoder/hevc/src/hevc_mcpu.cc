// The HEVC pipe's micro-controller parameters this controller writes per
// frame: the lambda family (SSE, SAD, motion estimation, reconstruction),
// quantisation weight words, the variance-class QP look-up tables, and the
// mode-decision, reconstruction and loop-filter words of a frame.
#include <cmath>
#include <cstring>
#include <new>

#include "hevc_gpr.h"
#include "soc/access.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/host_protocol.h"
#include "yomble/logger.h"

namespace davev_hevc {

namespace {

using gpr::Write;
using gpr::Read;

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
  CLogger::Print("HEVC COMMON:: +SetMdFwParams\n");
  // With QP modulation the micro-controllers set the QP words.
  if (!p_.qpModulation) {
    Write(gpr, 0x1330898, qp);
    const uint32_t q4 = (qp & 63) * 0x01010101u;
    for (uint32_t a = 0x133089C; a <= 0x13308AC; a += 4) Write(gpr, a, q4);
  }
  // The lambdas, unless lambda modulation leaves them to the micro-controllers.
  const uint32_t mode = intra ? 0 : 1;
  if (!p_.lambdaMod) {
    for (uint32_t a = 0x1330218; a <= 0x1330268; a += 4) Write(gpr, a, LambdaSse(mode, qp));
    for (uint32_t a = 0x13302C0; a <= 0x13302D0; a += 4) Write(gpr, a, LambdaSse(mode, qp));
    for (uint32_t a = 0x133026C; a <= 0x13302BC; a += 4) Write(gpr, a, LambdaSad(mode, qp));
  }
  const uint32_t restriction =
      pps_.transquant_bypass_enabled_flag || intra ? 0 : (t == 2 || t == 3 ? 0x1F0000u : 0x1FFFFFu) | pcm;
  Write(gpr, 0x1330550, restriction);

  // On the fast path the rest stays from the frame before, but for the
  // mode decision's words of a windowed input.
  if (!f.fastPath || Windowed()) SetMdRest(gpr, context);
  CLogger::Print("HEVC COMMON:: -SetMdFwParams\n");

  SetMeFwParams(gpr, context);

  // Reconstruction: the lambda of the slice's QP, then (not on the fast
  // path) its words.
  CLogger::Print("HEVC COMMON:: +SetRcrFwParams\n");
  if (!p_.lambdaMod) {
    Write(gpr, 0x137020C, LambdaRecon(intra ? 0 : 1, qp));
    Write(gpr, 0x1370210, LambdaRecon(intra ? 0 : 1, qp));
  }
  if (!f.fastPath) {
    Write(gpr, 0x1370208, uint32_t(pps_.transform_skip_enabled_flag == 2) | uint32_t(sps_.pcm_enabled_flag & 1) << 1 |
                              uint32_t(t == 3 && sps_.chroma_format_idc == 3) << 2);
    for (uint32_t a = 0x1370214; a <= 0x1370440; a += 4) Write(gpr, a, 0x100000);
    for (uint32_t a = 0x1370444; a <= 0x1370450; a += 4) Write(gpr, a, 0xFFFFFFFF);
    for (uint32_t a = 0x1370454; a <= 0x1370460; a += 4) Write(gpr, a, 7);
  }
  CLogger::Print("HEVC COMMON:: -SetRcrFwParams\n");

  // Loop filters, except in the large intra-only mode.
  if (!p_.largePicture) SetBefFwParams(gpr, context);

  // The input stage: QP modulation (a reset frame is the stream's first)
  // and the source conversion.
  if (p_.qpModulation) {
    StaticAreaDecision(gpr, context);
    SetQpModulation(gpr, context);
  }
  SetSourceConversion(gpr, 0, p_.inputBitDepth, qp);
}

// The mode decision's words past its QP, lambdas and restriction: the
// rounding offsets, the mode tables by frame type and the rest of its
// words.
void HevcCore::SetMdRest(uint64_t gpr, uint32_t context) {
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
  const HevcFrameState& f = frames_[context];
  const uint32_t t = f.frameType == davev_rc::kFrameRefB ? 2 : f.frameType & 3;
  const bool intra = s.slice_type == 2;
  const uint32_t pcm = uint32_t(sps_.pcm_enabled_flag & 1) << 24;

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
}

// The loop filters: the lambda of the frame's QP, then (not on the fast
// path) the deblocking and SAO words.
void HevcCore::SetBefFwParams(uint64_t gpr, uint32_t context) {
  const HevcFrameState& f = frames_[context];
  const uint32_t qp = f.qp;
  CLogger::Print("HEVC COMMON:: +SetBefFwParams\n");
  Write(gpr, 0x13B020C, 1);
  if (!p_.lambdaMod) {
    for (uint32_t a = 0x1390214; a <= 0x1390228; a += 4) Write(gpr, a, LambdaSse(0, qp));
    CLogger::Print("HEVC COMMON:: QPY %d LAMBDA %d\n", int(qp), int(16 * LambdaMe(qp)));
  }
  if (!f.fastPath) SetLoopFilterWords(gpr, context);
  CLogger::Print("HEVC COMMON:: -SetBefFwParams\n");
}

// The deblocking and SAO words of the loop filters.
void HevcCore::SetLoopFilterWords(uint64_t gpr, uint32_t context) {
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context];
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
  Write(gpr, 0x1330940, f.perMbStats && !intra && !(sps_.pcm_enabled_flag & 1) ? 4u : 0u);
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
  CLogger::Print("HEVC COMMON:: +SetMeFwParams\n");
  const uint32_t m = LambdaMe(f.qp);
  if (!p_.lowResMeEnable) WriteLowResLambdas(gpr, p_.meLowResLambda * m);
  const uint32_t full = (512 + 16 * m * p_.meFullPelLambda) >> 10, sub = (512 + 16 * m * p_.meSubPelLambda) >> 10;
  for (uint32_t g = 0; g < 4 && !p_.lambdaMod; ++g) {
    const uint32_t b = 0x1190300 + 0x100 * g;
    for (uint32_t k = 0; k < 3; ++k) Write(gpr, b + 4 * k, full);
    Write(gpr, b + 0xC, sub < 16383 ? sub : 16383);
    Write(gpr, b + 0x10, sub < 4095 ? sub : 4095);
    Write(gpr, b + 0x14, sub < 1023 ? sub : 1023);
    Write(gpr, b + 0x18, sub < 255 ? sub : 255);
  }
  if (f.fastPath) {
    CLogger::Print("HEVC COMMON:: -SetMeFwParams\n");
    return;
  }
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
  CLogger::Print("hevc_slice_header_params[%d].slice_type = %d \n", int(context & 1), int(s.slice_type));
  if (!p_.lowResMeEnable) {
    const uint32_t word = 1u | uint32_t(p_.inputBitDepth == 10) << 2 | (s.slice_type & 3) << 4 | (f.searchRange & 7) << 16 |
                          (gmvWpEnable_ ? 0x103000u : 0x100000u);
    Write(gpr, 0x1110110, word);
    Write(gpr, 0x1150110, word);
  }
  CLogger::Print("HEVC COMMON:: -SetMeFwParams\n");
}

// The visible window is not the whole picture.
bool HevcCore::Windowed() const {
  return p_.visibleX != 0 || p_.visibleY != 0 || (p_.visibleWidth && p_.visibleWidth != p_.width) ||
         (p_.visibleHeight && p_.visibleHeight != p_.height);
}

// The two feature words every micro-controller image begins with (the
// per-macroblock statistics kinds, bits 2 and 6, alike). Switches that only pass
// through from settings no record here names (bits 1, 21 and 22 of the
// first word; 13 and 16 of the second) are 0.
void HevcCore::FeatureWords(uint32_t context, uint32_t words[2]) const {
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context & 1];
  const HevcFrameState& f = frames_[context & 1];
  uint32_t a = uint32_t(p_.lambdaMod != 0);
  a |= uint32_t(f.perMbStats) << 2 | uint32_t(f.perMbStats) << 6;
  a |= uint32_t(Windowed()) << 3;
  a |= uint32_t(p_.statsSel[0] && s.slice_type == 0) << 4;
  a |= uint32_t(p_.statsSel[2] != 0) << 7;
  a |= uint32_t(p_.skipThreshold != 0) << 8;
  a |= uint32_t(p_.disableIntra != 0) << 9;
  a |= uint32_t(p_.statsSel[3] != 0) << 10;
  a |= uint32_t(p_.rowsPerSliceMapEntry == 2) << 11;
  a |= uint32_t(p_.bitDepth == 10) << 13;
  a |= uint32_t(f.pmBytes1792[0] != 0) << 14;
  a |= uint32_t(f.frameType == davev_rc::kFrameIdr) << 15;
  a |= uint32_t(f.pmBytes1792[2] != 0) << 16;
  a |= uint32_t(f.pmBytes1792[1] != 0) << 17;
  a |= uint32_t(f.pmWord1804 >= 1) << 19;
  uint32_t b = uint32_t(p_.qpModulation != 0);
  b |= uint32_t(p_.qpModChroma != 0) << 1;
  b |= uint32_t(p_.fwOverride != 0) << 2;
  b |= uint32_t(f.pmWord1804 & 0xFF ? 1u : 0u) << 3;
  const bool staticAreas = p_.qpModulation && f.staticSel != 0;
  b |= uint32_t(staticAreas) << 6 | uint32_t(staticAreas) << 14;
  b |= uint32_t(p_.flatArea != 0) << 7;
  b |= uint32_t(p_.extremeLuma != 0) << 8;
  b |= uint32_t(p_.vQpMod != 0) << 9;
  b |= uint32_t(p_.deRQpMod != 0 && f.pmWord1804 == 0) << 10;
  b |= uint32_t(p_.tuningSwitch != 0) << 11;
  // Bit 15: the first statistics kind off and 8-bit video (and, unless the
  // initialisation says otherwise, no crop).
  b |= uint32_t(!f.perMbStats && p_.bitDepth != 10 && (p_.noCropCheck || !p_.cropPresent)) << 15;
  words[0] = a;
  words[1] = b;
}

// The micro-controllers' images of the frame: the macroblock input's
// (class thresholds and the QP modulation's flat-area words, sizes, the
// slice map), the motion estimation's words beside its QP modulation ones
// (which SetQpModulation writes), the mode decision's, reconstruction's,
// loop filter's, and the syntax-element builder's feature words. Regions
// of interest are not taken (their records' place is not known): the
// motion estimation's table says none, with the bounding box at its start.
void HevcCore::ConfigureMcpuImages(uint64_t gpr, uint32_t context) {
  const HEVC_SLICE_HEADER_PARAMS& s = slice_[context & 1];
  const HevcFrameState& f = frames_[context & 1];
  const HevcQpModState& m = qpm_;
  const bool q = p_.qpModulation != 0;
  uint32_t features[2];
  FeatureWords(context, features);
  CLogger::Print("+ CHEVCController::ConfigureMCPUs\n");
  if (f.restart) CLogger::Print("insert a new slice @ %d for restart\n", int(f.startRow));
  // The stages' start words (the controller drives the micro-controllers).
  if (!p_.mcpuControlOff) {
    static const uint32_t kStarts[] = {0x117027C, 0x11902B4, 0x1330954, 0x1350234, 0x1370A04, 0x1390274, 0x13D034C};
    for (uint32_t a : kStarts) Write(gpr, a, 1);
    Write(gpr, 0x13F0528, 0);
    Write(gpr, 0x13F0928, 0);
  }

  // Macroblock input: cleared but for the slice map's area with one slice.
  uint32_t* mb = mbInputImage_;
  const bool withMap = f.slices >= 2 || p_.mcpuControlOff;
  std::memset(mb, 0, withMap ? sizeof mbInputImage_ : 188);
  mb[0] = features[0];
  mb[1] = features[1];
  mb[2] = s.ctusPerSlice;
  CLogger::Print("======= slice per frame = %d, slices_map_rows[255] = %d \n", int(f.slices),
                 int(s.slices_map_rows[davev_syntax::kSliceMapRows - 1]));
  CLogger::Print("mbinputMem.sliceInsertionCtuNum %d\n", int(s.ctusPerSlice));
  if (q) {
    for (uint32_t k = 0; k < 16; ++k) mb[4 + k] = m.low[k];
    for (uint32_t k = 0; k < 8; ++k) mb[20 + k] = m.high[k];
    mb[28] = m.averageVariance;
    mb[35] = m.flatFlag;
    mb[36] = m.flatThreshold;
    mb[37] = m.flatDelta;
    mb[38] = m.flatLimit;
    mb[39] = m.lowClasses ? m.lowClasses - 1 : 0xFFFFFFFFu;
    mb[40] = m.flatMbMinQp;
    mb[41] = m.flatLevel;
    mb[43] = m.lowVarMode;
  }
  mb[29] = f.qp;
  mb[30] = pps_.diff_cu_qp_delta_depth;
  mb[31] = q ? m.tent : QpTent(f.qp);
  mb[32] = p_.qpBdOffset;
  mb[33] = p_.validHeight8;
  mb[34] = p_.validWidth8;
  mb[44] = p_.hwVersion;
  mb[46] = f.slices;
  if (withMap) std::memcpy(mb + 47, s.slices_map_rows, davev_syntax::kSliceMapRows);
  CLogger::Print("    ======== features = 0x%08x \n", unsigned(features[0]));
  CLogger::Print("    qpmod data offset = 0x%08x, feature offset = 0x%08x, validmb width = 0x%08x, mbi stats size = %d \n",
                 16u, 0u, 180u, 252);
  for (uint32_t k = 0; k < 111; ++k) Write(gpr, 0x1164000 + 4 * k, mb[k]);

  // Motion estimation: the words its QP modulation does not write.
  constexpr uint32_t kMe = 0x1184000;
  Write(gpr, kMe, features[0]);
  Write(gpr, kMe + 4, features[1]);
  Write(gpr, kMe + 8, p_.numFpcpuCand);
  Write(gpr, kMe + 12, p_.hwVersion);
  Write(gpr, kMe + 64, p_.cropPresent);
  Write(gpr, kMe + 68, p_.cropFlags);
  Write(gpr, kMe + 72, p_.validWidthMbs);
  Write(gpr, kMe + 76, p_.validHeightMbs);
  Write(gpr, kMe + 100, p_.validHeight8);
  Write(gpr, kMe + 104, p_.validWidth8);
  Write(gpr, kMe + 108, 1u - f.pmByte1816);
  Write(gpr, kMe + 116, uint32_t(p_.validWidth8 < 481 && p_.validHeight8 < 273));
  for (uint32_t a = kMe + 120; a < kMe + 1000; a += 4) Write(gpr, a, 0);
  Write(gpr, kMe + 1000, 0);
  Write(gpr, kMe + 1004, 600);
  Write(gpr, kMe + 1008, p_.validWidth8 / 2 + 1);
  Write(gpr, kMe + 1012, p_.validHeight8 / 2 + 1);
  Write(gpr, kMe + 1016, 0);
  Write(gpr, kMe + 1020, 0);

  // Mode decision.
  // The run's context height as the pipe's programming leaves it: the
  // picture's when none is given, at least 8 rows.
  const uint32_t asked = f.contextHeight ? f.contextHeight : p_.heightMbs;
  const uint32_t contextHeight = asked < 8 ? 8 : asked;
  const uint32_t md[16] = {p_.md5Word,
                           p_.visibleX,
                           p_.visibleY,
                           p_.visibleWidth ? p_.visibleWidth : p_.width,
                           p_.visibleHeight ? p_.visibleHeight : p_.height,
                           p_.validHeight8,
                           p_.validWidth8,
                           static_.mapState,
                           q ? m.flatLevel : 0u,
                           f.qp,
                           0,
                           1u - f.pmByte1816,
                           features[0],
                           features[1],
                           f.startRow % contextHeight == 0 ? contextHeight / 2 : f.startRow / 2,
                           p_.qpBdOffset};
  for (uint32_t k = 0; k < 16; ++k) Write(gpr, 0x1324000 + 4 * k, md[k]);

  // Reconstruction: the static-area words of the frame.
  const bool hold = p_.staticSel == 2 && (static_.accum == 3 || static_.accum == 7);
  const uint32_t rcr[16] = {features[0], features[1], s.slice_type, hold ? 0u : 1u, 0, 0, p_.validHeight8,
                            p_.validWidth8, 0, 0, 0, 0, 0, 0, p_.staticHalf, p_.staticRowWords};
  for (uint32_t k = 0; k < 16; ++k) Write(gpr, 0x1364000 + 4 * k, rcr[k]);
  if (p_.staticSel != 0 && fastPathPermission_ == 0) SwapBlockSsdArea(gpr);

  // Loop filter and syntax-element builder.
  Write(gpr, 0x1384000, features[0]);
  Write(gpr, 0x1384004, features[1]);
  Write(gpr, 0x13C4000 + 84, features[0]);
  Write(gpr, 0x13C4000 + 88, features[1]);
  CLogger::Print("- CHEVCController::ConfigureMCPUs\n");
}

// The block-SSD area behind the reconstruction image holds one client's
// static-area state. A client's frame after another client's saves the
// area into the last client's buffer (when it has one) and loads its own,
// zeroed the first time, so that several clients' states stay apart.
void HevcCore::SwapBlockSsdArea(uint64_t gpr) {
  if (!ssdLastClient_ || !ssdLastBuffer_ || *ssdLastClient_ == int32_t(p_.clientId)) return;
  if (*ssdLastClient_ != -1 && *ssdLastBuffer_) {
    uint8_t* last = static_cast<uint8_t*>(*ssdLastBuffer_);
    for (uint32_t i = 0; i < kBlockSsdBytes; i += 4) {
      const uint32_t v = Read(gpr, kBlockSsdArea + i);
      std::memcpy(last + i, &v, 4);
    }
  }
  if (!blockSsd_) blockSsd_ = new (std::nothrow) uint8_t[kBlockSsdBytes]();
  if (!blockSsd_) {
    CLogger::Print("SwapBlockSsdArea: no buffer for client %u\n", p_.clientId);
    return;
  }
  for (uint32_t i = 0; i < kBlockSsdBytes; i += 4) {
    uint32_t v;
    std::memcpy(&v, blockSsd_ + i, 4);
    Write(gpr, kBlockSsdArea + i, v);
  }
}

// Without the micro-controllers the stages run by themselves: the input
// stage's stand-alone bits, every unit's control word 14, then the stages'
// starts (under `mcpuControlOff` the motion estimation's own and, for P
// and B slices, the search and reference units' too).
void HevcCore::ConfigureNoMcpus(uint64_t gpr, uint32_t context) {
  CLogger::Print("+ CHEVCController::ConfigureNoMCPUs\n");
  Write(gpr, 0x117010C, Read(gpr, 0x117010C) | 2);
  Write(gpr, 0x1170108, Read(gpr, 0x1170108) | 2);
  Write(gpr, 0x1170110, 0);
  static const uint32_t kControls[] = {0x13C8008, 0x1168008, 0x1328008, 0x1368008, 0x1388008, 0x13C8008, 0x1188008};
  for (uint32_t a : kControls) Write(gpr, a, 14);
  Write(gpr, 0x1190100, 3);
  if (p_.mcpuControlOff && slice_[context & 1].slice_type != 2) {
    Write(gpr, 0x1150100, 3);
    Write(gpr, 0x11E4100, 3);
    Write(gpr, 0x11E8100, 3);
    if (p_.secondUnit) {
      Write(gpr, 0x11F4100, 3);
      Write(gpr, 0x11F8100, 3);
    }
  }
  static const uint32_t kStarts[] = {0x1170100, 0x1330200, 0x1370200, 0x1390200, 0x13D0200};
  for (uint32_t a : kStarts) Write(gpr, a, 3);
  CLogger::Print("- CHEVCController::ConfigureNoMCPUs\n");
}

}  // namespace davev_hevc
