// Streams of the HEVC writers with the encoder block's slice data, decoded
// by ffmpeg (slice-threaded, stopping at the first error) and by libde265's
// example decoder: every picture equals what the model reconstructs, the
// header fields ffmpeg traces equal the records.
#include <gtest/gtest.h>

#include <string>

#include "hevc_stream.h"
#include "host/encoder/ffmpeg.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/hevc_rps.h"
#include "videoencoder/host_protocol.h"
#include "videoencoder/hevc_slice_prepare.h"

using namespace davev_hevc_test;
using namespace host::encoder::ffmpeg;
using encoder::hevc::CtuMode;

namespace {

encoder::hevc::Picture420 View(const Picture& p) { return {p.width, p.height, p.Y(), p.U(), p.V()}; }

// Skip a CTU where it equals the reference, else PCM: the decoded picture
// then equals the source.
std::vector<CtuMode> SkipWhereUnchanged(const Picture& src, const Picture& ref) {
  const uint32_t wc = (src.width + 31) / 32, hc = (src.height + 31) / 32;
  std::vector<CtuMode> modes(wc * hc, CtuMode::kSkip);
  for (uint32_t y = 0; y < src.height; ++y)
    for (uint32_t x = 0; x < src.width; ++x)
      if (src.Y()[y * src.width + x] != ref.Y()[y * src.width + x] ||
          src.U()[(y / 2) * (src.width / 2) + x / 2] != ref.U()[(y / 2) * (src.width / 2) + x / 2] ||
          src.V()[(y / 2) * (src.width / 2) + x / 2] != ref.V()[(y / 2) * (src.width / 2) + x / 2])
        modes[(y / 32) * wc + x / 32] = CtuMode::kPcm;
  return modes;
}

std::vector<CtuMode> Checkerboard(uint32_t w, uint32_t h, uint32_t phase) {
  const uint32_t wc = (w + 31) / 32, hc = (h + 31) / 32;
  std::vector<CtuMode> modes(wc * hc);
  for (uint32_t i = 0; i < modes.size(); ++i)
    modes[i] = ((i % wc + i / wc + phase) & 1) ? CtuMode::kPcm : CtuMode::kSkip;
  return modes;
}

struct Decoded {
  std::vector<Picture> ffmpeg, dec265;
  std::string ffmpegLog, dec265Log;
};

Decoded DecodeBoth(const Bytes& stream, uint32_t w, uint32_t h, const std::string& name) {
  Decoded d;
  const std::string scratch = Scratch(name);
  d.ffmpeg = DecodeHevcStrict(stream, w, h, scratch, &d.ffmpegLog);
  d.dec265 = Dec265Decode(stream, w, h, scratch, &d.dec265Log);
  return d;
}

// Segments: rows 0 (slice), 1 (dependent segment of it), 2.. (second slice).
const std::vector<PictureParams::Segment> kTwoSlicesAndADependentSegment = {{0, 1, false}, {1, 2, true}, {2, 3, false}};

// Both decoders give every expected picture, in output order, without a
// message.
void ExpectDecodedAs(const Decoded& d, const std::vector<Bytes>& expected) {
  EXPECT_EQ(d.ffmpegLog, "");
  EXPECT_EQ(d.dec265Log, "");
  ASSERT_EQ(d.ffmpeg.size(), expected.size());
  ASSERT_EQ(d.dec265.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(d.ffmpeg[i].yuv == expected[i]) << "ffmpeg picture " << i;
    EXPECT_TRUE(d.dec265[i].yuv == expected[i]) << "dec265 picture " << i;
  }
}

std::vector<Bytes> Sources(const std::vector<Picture>& src) {
  std::vector<Bytes> out;
  for (const Picture& p : src) out.push_back(p.yuv);
  return out;
}

// An IDR picture then P pictures that skip the CTUs equal to their
// reference (set 0 of the SPS: the previous picture). The P pictures'
// skipped CTUs counted in *skipped, their PCM CTUs in *pcm.
void CodeIppp(StreamBuilder* b, const std::vector<Picture>& src, const std::vector<PictureParams::Segment>& segments,
              bool varyQp, uint32_t* skipped = nullptr, uint32_t* pcm = nullptr) {
  for (uint32_t i = 0; i < src.size() && b->ok; ++i) {
    PictureParams pic;
    pic.nalUnitType = i == 0 ? 20 : 1;
    pic.sliceType = i == 0 ? 2 : 0;
    pic.poc = i;
    pic.qpDelta = varyQp ? int32_t(i % 3) - 1 : 0;
    pic.segments = segments;
    const auto modes = i == 0 ? std::vector<CtuMode>{} : SkipWhereUnchanged(src[i], src[i - 1]);
    for (CtuMode m : modes) {
      if (skipped && m == CtuMode::kSkip) ++*skipped;
      if (pcm && m == CtuMode::kPcm) ++*pcm;
    }
    b->AddPicture(pic, View(src[i]), modes);
  }
}

}  // namespace

TEST(HevcDecode, IpppWithTwoSlicesAndADependentSegmentDecodesToItsSourceInBothDecoders) {
  REQUIRE_DECODERS();
  constexpr uint32_t kW = 128, kH = 96;
  const auto src = TestSource("testsrc", kW, kH, 6, Scratch("hevc_ippp"));
  ASSERT_EQ(src.size(), 6u);
  Records r(kW, kH);
  r.rps->num_short_term_ref_pic_sets = 1;
  r.Set(0, {-1}, {});
  StreamBuilder b(&r, kW, kH);
  ASSERT_TRUE(b.ok);
  uint32_t skipped = 0, pcm = 0;
  CodeIppp(&b, src, kTwoSlicesAndADependentSegment, true, &skipped, &pcm);
  ASSERT_TRUE(b.ok);
  EXPECT_GT(skipped, 0u);  // the P pictures mix both kinds of CTU
  EXPECT_GT(pcm, 0u);
  ExpectDecodedAs(DecodeBoth(b.stream, kW, kH, "hevc_ippp"), Sources(src));

  // The traced header fields are the records'.
  const auto trace = TraceHeaders(b.stream, Scratch("hevc_ippp_trace"), "hevc");
  std::vector<const TraceSection*> slices;
  const TraceSection* sps = nullptr;
  const TraceSection* pps = nullptr;
  for (const auto& s : trace) {
    if (s.title == "Slice Segment Header") slices.push_back(&s);
    if (s.title == "Sequence Parameter Set") sps = &s;
    if (s.title == "Picture Parameter Set") pps = &s;
  }
  ASSERT_TRUE(sps && pps);
  EXPECT_EQ(sps->Value("pic_width_in_luma_samples"), "128");
  EXPECT_EQ(sps->Value("pic_height_in_luma_samples"), "96");
  EXPECT_EQ(sps->Value("log2_diff_max_min_luma_coding_block_size"), "2");
  EXPECT_EQ(sps->Value("pcm_enabled_flag"), "1");
  EXPECT_EQ(sps->Value("num_short_term_ref_pic_sets"), "1");
  EXPECT_EQ(pps->Value("entropy_coding_sync_enabled_flag"), "1");
  EXPECT_EQ(pps->Value("dependent_slice_segments_enabled_flag"), "1");
  ASSERT_EQ(slices.size(), b.written.size());
  for (size_t k = 0; k < slices.size(); ++k) {
    const HEVC_SLICE_HEADER_PARAMS& rec = *b.written[k];
    const TraceSection& t = *slices[k];
    EXPECT_EQ(t.Value("nal_unit_type"), std::to_string(rec.nal_unit_type)) << k;
    EXPECT_EQ(t.Value("first_slice_segment_in_pic_flag"), std::to_string(rec.first_slice_segment_in_pic_flag)) << k;
    if (!rec.first_slice_segment_in_pic_flag) {
      EXPECT_EQ(t.Value("dependent_slice_segment_flag"), std::to_string(rec.dependent_slice_segment_flag)) << k;
      EXPECT_EQ(t.Value("slice_segment_address"), std::to_string(rec.slice_segment_address)) << k;
    }
    if (!rec.dependent_slice_segment_flag) {
      EXPECT_EQ(t.Value("slice_type"), rec.slice_type == 2 ? "2" : "1") << k;
      EXPECT_EQ(t.Value("slice_qp_delta"), std::to_string(rec.slice_qp_delta)) << k;
      if (rec.nal_unit_type != 20) {
        EXPECT_EQ(t.Value("slice_pic_order_cnt_lsb"), std::to_string(rec.slice_pic_order_cnt_lsb)) << k;
      }
    }
    EXPECT_EQ(t.Value("num_entry_point_offsets"), std::to_string(rec.num_entry_point_offsets)) << k;
  }
}

TEST(HevcDecode, IpbpWithPredictedSetsSaoAndTemporalMvpDecodesToTheModelInBothDecoders) {
  REQUIRE_DECODERS();
  constexpr uint32_t kW = 128, kH = 96;
  const auto src = TestSource("testsrc2", kW, kH, 7, Scratch("hevc_ipbp"));
  ASSERT_EQ(src.size(), 7u);
  Records r(kW, kH);
  r.sps->sample_adaptive_offset_enabled_flag = 1;
  r.sps->sps_temporal_mvp_enabled_flag = 1;
  r.rps->num_short_term_ref_pic_sets = 3;
  r.Set(0, {-1}, {});
  r.Set(1, {-2}, {});  // P frames: the previous anchor
  // B frames: set 2 = {-1, +1}, predicted from set 1 (2 - (0 + 1)) moved by
  // +1: its -2 becomes -1, and the move itself +1. Predicted from set 0 it
  // would be {+1} alone and the B frames would lose their list 0.
  HEVC_SHORT_TERM_RPS& e = r.rps->sets[2];
  e.inter_ref_pic_set_prediction_flag = 1;
  e.delta_rps_sign = 0;
  e.abs_delta_rps_minus1 = 0;
  e.used_by_curr_pic_flag[0] = 1;
  e.used_by_curr_pic_flag[1] = 1;
  StreamBuilder b(&r, kW, kH);
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(r.rps->sets[2].NumNegativePics, 1u);
  ASSERT_EQ(r.rps->sets[2].NumPositivePics, 1u);
  EXPECT_EQ(r.rps->sets[2].DeltaPocS0[0], -1);
  EXPECT_EQ(r.rps->sets[2].DeltaPocS1[0], 1);

  // Decode order: I0 P2 B1 P4 B3 P6 B5.
  const uint32_t order[] = {0, 2, 1, 4, 3, 6, 5};
  std::vector<Bytes> expected(src.size());
  for (uint32_t n = 0; n < 7; ++n) {
    const uint32_t poc = order[n];
    PictureParams pic;
    pic.poc = poc;
    pic.sao = true;
    pic.tmvp = poc != 0;
    pic.segments = kTwoSlicesAndADependentSegment;
    std::vector<CtuMode> modes;
    const encoder::hevc::Picture420 s = View(src[poc]);
    if (poc == 0) {
      pic.nalUnitType = 20;
      pic.sliceType = 2;
    } else if (poc % 2 == 0) {
      pic.nalUnitType = 1;
      pic.sliceType = 0;
      pic.rpsIdx = 1;
      modes = Checkerboard(kW, kH, poc / 2);
    } else {
      pic.nalUnitType = 0;  // TRAIL_N
      pic.sliceType = 1;
      pic.rpsIdx = 2;
      modes = Checkerboard(kW, kH, poc);
    }
    b.AddPicture(pic, s, modes);
    ASSERT_TRUE(b.ok) << "POC " << poc;
    // The references hold what the decoder reconstructed: expected[] of
    // the anchors, which were coded before.
    encoder::hevc::Picture420 r0{}, r1{};
    Picture refs[2];
    if (pic.sliceType != 2) {
      refs[0] = src[0];
      refs[0].yuv = expected[pic.sliceType == 0 ? poc - 2 : poc - 1];
      r0 = View(refs[0]);
      if (pic.sliceType == 1) {
        refs[1] = src[0];
        refs[1].yuv = expected[poc + 1];
        r1 = View(refs[1]);
      }
    }
    expected[poc] = encoder::hevc::Reconstruct(s, modes, pic.sliceType, pic.sliceType == 2 ? nullptr : &r0,
                                               pic.sliceType == 1 ? &r1 : nullptr);
  }
  ExpectDecodedAs(DecodeBoth(b.stream, kW, kH, "hevc_ipbp"), expected);
}

TEST(HevcDecode, PartialCtusAtTheRightAndBottomEdgesDecodeExactly) {
  REQUIRE_DECODERS();
  constexpr uint32_t kW = 120, kH = 72;
  const auto src = TestSource("testsrc", kW, kH, 3, Scratch("hevc_edge"));
  ASSERT_EQ(src.size(), 3u);
  Records r(kW, kH);
  r.rps->num_short_term_ref_pic_sets = 1;
  r.Set(0, {-1}, {});
  StreamBuilder b(&r, kW, kH);
  ASSERT_TRUE(b.ok);
  CodeIppp(&b, src, {}, false);
  ASSERT_TRUE(b.ok);
  ExpectDecodedAs(DecodeBoth(b.stream, kW, kH, "hevc_edge"), Sources(src));
}

namespace {

// The initialisation's view of the host's memory when the frames run on
// the decoded picture buffer alone: every range shared, nothing written.
struct AnyMemory : davev_common::HostMemoryPort {
  bool CopyToHost(uint32_t, const uint8_t*, uint32_t) override { return true; }
  bool Shared(uint32_t, uint64_t) override { return true; }
};

// Entropy buffers of 4 KiB for both pipe contexts.
void PutEntropy(std::vector<uint8_t>* record) {
  for (uint32_t k = 0; k < 4; ++k) {
    davev::Put32(record->data(), davev::kAvcCavlc + 4 * k, 0x800000 + 0x1000 * k);
    davev::Put32(record->data(), davev::kAvcCavlcSize + 4 * k, 0x1000);
  }
}

// The decisions the controller makes per frame, in its order: POC LSB and
// slice type, the picture order count, the short-term set, the decoded
// picture buffer, the slice-header preparation. Frames come in decoding
// order with their tags (the capture order).
struct FirmwareGop {
  uint32_t gopM;
  uint32_t hierarchicalMode;
};

struct GopCoder {
  davev_hevc::HevcReferenceSets sets;
  davev_hevc::H265VideoEncoderDPB own{128, 96, 0, 0, false, false, 8, true};
  davev_hevc::H265VideoEncoderDPB& dpb;
  davev_rc::CRateControl* rc = nullptr;
  std::unique_ptr<davev_hevc::HevcCommonParams> cp = Zeroed<davev_hevc::HevcCommonParams>();
  std::vector<Bytes> recon;

  static davev_hevc::HevcReferenceSets::Settings SettingsOf(const FirmwareGop& g) {
    davev_hevc::HevcReferenceSets::Settings s;
    s.gopM = g.gopM;
    s.hierarchicalMode = g.hierarchicalMode;
    s.log2MaxPocLsb = 8;
    return s;
  }
  // The buffer (and rate control) of an initialised core, or a buffer of
  // its own in POC mode.
  GopCoder(const FirmwareGop& g, size_t frames, davev_hevc::HevcCore* core = nullptr)
      : sets(SettingsOf(g)), dpb(core ? *core->Dpb() : own), recon(frames) {
    if (core) {
      rc = &core->RateControl();
    } else {
      davev_dpb::PassBuffers b{};
      for (uint32_t i = 0; i < davev_dpb::kBuffers; ++i) b.msb[i] = 0x100000 * (i + 1), b.lsb[i] = 0x80000 * (i + 1);
      EXPECT_EQ(dpb.ProvideReferenceFrames(4, &b, 0), 0u);
    }
    cp->fixedQpI = 30;
    cp->fixedQpP = 32;
    cp->fixedQpB = 34;
  }

  // One frame: the prepared slice record and the modes coded.
  bool Code(Records* r, StreamBuilder* b, const std::vector<Picture>& src, uint32_t tag, uint32_t type, uint16_t tid,
            uint32_t hierarchicalMode) {
    davev_hevc::HevcCommonParams& c = *cp;
    c.currentSlot = 0;
    c.frameInfo[0] = {tag, type, tid, tid, tag};
    auto slice = Zeroed<HEVC_SLICE_HEADER_PARAMS>();
    slice->collocated_from_l0_flag = 1;
    davev_hevc::KODO_HEVC_Update_POClsb_SliceType(&c, slice.get(), hierarchicalMode, 256);
    const davev_hevc::HevcReferenceSets::Frame f{type, slice->slice_type, tid, tid, 0, false};
    const uint32_t lsb = slice->slice_pic_order_cnt_lsb;
    sets.DerivePoc(f, lsb, false);
    sets.SetRpsVars(f, lsb, r->rps.get());
    if (!sets.calc_rps(f, lsb, r->rps.get(), dpb)) return false;
    davev_hevc::HevcFrameSettings fs{};
    fs.frameNumber = tag;
    fs.frameType = type;
    fs.temporalId = fs.virtualTemporalId = tid;
    davev_hevc::H265ManageDPBBufferParams p{};
    p.rateControl = rc;
    p.CurrentFrameSettings = &fs;
    p.referenceInfo = &c.references[0];
    for (uint32_t k = 0; k < 8; ++k) p.refNumber[k] = &c.refNumber[k];
    sets.FillDpbRequest(f, &p);
    if (dpb.ManageDPBBuffer(&p, false, nullptr) == davev_hevc::kInvalid) return false;
    davev_hevc::KODO_HEVC_PrepareSliceHeader(&c, r->sps.get(), r->pps.get(), slice.get(), 0, false, false, 0);
    // The model's modes, and what the decoder then reconstructs from the
    // pictures the buffer handed out.
    const uint32_t st = slice->slice_type;
    const auto modes = st == 2 ? std::vector<CtuMode>{} : Checkerboard(128, 96, tag);
    Picture refs[2];
    encoder::hevc::Picture420 r0{}, r1{};
    if (st != 2) {
      refs[0] = src[0];
      refs[0].yuv = recon[c.references[0].identity[0]];
      r0 = View(refs[0]);
      if (st == 1) {
        refs[1] = src[0];
        refs[1].yuv = recon[c.references[0].identity[4]];
        r1 = View(refs[1]);
      }
    }
    recon[tag] = encoder::hevc::Reconstruct(View(src[tag]), modes, st, st == 2 ? nullptr : &r0, st == 1 ? &r1 : nullptr);
    b->AddPrepared(*slice, View(src[tag]), modes, kTwoSlicesAndADependentSegment);
    return b->ok;
  }
};

// The host's table of short-term sets for a GOP length, as the GOP table
// indexes it: anchors refer to the previous anchor; a B frame at distance
// k after its earlier anchor refers to it and to the next one.
void GopSets(Records* r, uint32_t gopM) {
  const uint32_t n = gopM == 1 ? 4 : gopM == 2 ? 7 : 10;
  r->rps->num_short_term_ref_pic_sets = n;
  davev_hevc::HevcReferenceSets::Settings s;
  s.gopM = gopM;
  davev_hevc::HevcReferenceSets table(s);
  for (uint32_t d = 1; d < 3 * gopM + 4; ++d) {
    uint32_t idx = 0;
    table.IndexForGop(d, &idx);
    const uint32_t k = d % gopM;
    if (k == 0)
      r->Set(idx, {-int32_t(gopM)}, {});
    else
      r->Set(idx, {-int32_t(k)}, {int32_t(gopM - k)});
  }
  r->Set(0, {-int32_t(gopM)}, {});
}

}  // namespace

TEST(HevcDecode, FirmwareReferenceSetsPocsAndNalTypesDecodeWithoutReferenceErrors) {
  REQUIRE_DECODERS();
  constexpr uint32_t kW = 128, kH = 96;
  const auto src = TestSource("testsrc2", kW, kH, 10, Scratch("hevc_gop"));
  ASSERT_EQ(src.size(), 10u);
  const FirmwareGop gops[] = {{1, 0}, {2, 0}, {3, 0}, {2, 1}, {2, 2}};
  for (const FirmwareGop& g : gops) {
    SCOPED_TRACE("GOP_M " + std::to_string(g.gopM) + ", hierarchical mode " + std::to_string(g.hierarchicalMode));
    Records r(kW, kH);
    r.sps->sps_temporal_mvp_enabled_flag = 1;
    if (g.hierarchicalMode != 0) {
      // Temporal layers: B frames at temporal id 1.
      r.vps->vps_max_sub_layers_minus1 = r.sps->sps_max_sub_layers_minus1 = 1;
      for (uint32_t i = 0; i < 2; ++i) {
        r.vps->vps_max_dec_pic_buffering_minus1[i] = r.sps->sps_max_dec_pic_buffering_minus1[i] = 4;
        r.vps->vps_max_num_reorder_pics[i] = r.sps->sps_max_num_reorder_pics[i] = 2;
      }
    } else {
      GopSets(&r, g.gopM);
    }
    StreamBuilder b(&r, kW, kH);
    ASSERT_TRUE(b.ok);
    GopCoder coder(g, src.size());
    // Decoding order: the IDR, then each anchor before the B frames it closes.
    const uint32_t frames = g.gopM == 1 ? 7 : g.gopM == 2 ? 9 : 10;
    std::vector<uint32_t> order{0};
    for (uint32_t a = g.gopM; a < frames; a += g.gopM) {
      order.push_back(a);
      for (uint32_t k = a - g.gopM + 1; k < a; ++k) order.push_back(k);
    }
    for (uint32_t tag : order) {
      const bool anchor = tag % g.gopM == 0;
      const uint32_t type = tag == 0 ? 3 : anchor ? 1 : 2;
      const uint16_t tid = g.hierarchicalMode != 0 && !anchor ? 1 : 0;
      ASSERT_TRUE(coder.Code(&r, &b, src, tag, type, tid, g.hierarchicalMode)) << "frame " << tag;
    }
    std::vector<Bytes> expected(coder.recon.begin(), coder.recon.begin() + frames);
    ExpectDecodedAs(DecodeBoth(b.stream, kW, kH, "hevc_gop"), expected);
  }
}

namespace {

// The built-in lists in coding order, as the encoder's tables give them:
// 4x4 intra and inter, 8x8 intra and inter (the 8x8 ones also for the
// 16x16 and 32x32 sizes, with a DC of 16).
const uint8_t kBuiltIn4x4[2][16] = {{16, 16, 16, 19, 16, 16, 17, 22, 16, 17, 28, 43, 19, 22, 43, 84},
                                    {16, 16, 16, 18, 16, 16, 18, 23, 16, 18, 23, 31, 18, 23, 31, 60}};
const uint8_t kBuiltIn8x8[2][64] = {
    {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
     19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
     31, 35, 35, 31, 29, 36, 43, 48, 43, 36, 51, 62, 62, 51, 75, 84, 75, 108, 108, 149},
    {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
     20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
     28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 42, 42, 42, 42, 60, 60, 60, 84, 84, 114}};

// Every list of a PPS as ffmpeg parsed it (H.265 7.3.4: explicit lists,
// each coefficient the one before plus its delta, modulo 256) against the
// built-in ones.
void ExpectBuiltInLists(const TraceSection& pps) {
  for (uint32_t sizeId = 0; sizeId < 4; ++sizeId)
    for (uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      const std::string at =
          std::string("[").append(std::to_string(sizeId)).append("][").append(std::to_string(matrixId)).append("]");
      EXPECT_EQ(pps.Value("scaling_list_pred_mode_flag" + at), "1") << at;
      // A field ffmpeg did not print is "-".
      auto number = [&pps](const std::string& name) {
        const std::string v = pps.Value(name);
        EXPECT_NE(v, "-") << name;
        return v == "-" ? 0 : std::stoi(v);
      };
      int32_t next = 8;
      if (sizeId > 1) {
        next = number("scaling_list_dc_coef_minus8[" + std::to_string(sizeId - 2) + "][" + std::to_string(matrixId) +
                      "]") + 8;
        EXPECT_EQ(next, 16) << "DC " << at;
      }
      const uint32_t n = sizeId == 0 ? 16 : 64;
      const uint8_t* want = sizeId == 0 ? kBuiltIn4x4[matrixId / 3] : kBuiltIn8x8[matrixId / 3];
      for (uint32_t i = 0; i < n; ++i) {
        next = (next + number("scaling_list_delta_coeff" + at + "[" + std::to_string(i) + "]") + 256) % 256;
        EXPECT_EQ(next, want[i]) << at << " coefficient " << i;
      }
    }
}

}  // namespace

TEST(HevcDecode, TheInitialisationsHeaderBufferWithScalingListPpssDecodes) {
  REQUIRE_DECODERS();
  constexpr uint32_t kW = 128, kH = 96;
  const auto src = TestSource("testsrc", kW, kH, 1, Scratch("hevc_init"));
  ASSERT_EQ(src.size(), 1u);
  // The initialisation of three PPS ids writes the header buffer.
  Records r(kW, kH);
  r.sps->bFWCreatesHeader = r.pps->bFWCreatesHeader = 1;
  r.sps->scaling_list_enabled_flag = 1;  // lists in a PPS need the SPS's permission
  std::vector<uint8_t> record(davev::kInitHevcPriority + 4, 0);
  davev::Put32(record.data(), davev::kHevcPpsIdCount, 3);
  for (uint32_t i = 0; i < 3; ++i) davev::Put32(record.data(), davev::kHevcPpsIds + 4 * i, i);
  davev::Put32(record.data(), davev::kAvcHeaderBuffer, 0x1000);
  davev::Put32(record.data(), davev::kAvcHeaderBufferSize, 4096);
  std::memcpy(record.data() + davev::kHevcVpsRecord, r.vps.get(), sizeof *r.vps);
  std::memcpy(record.data() + davev::kHevcSpsRecord, r.sps.get(), sizeof *r.sps);
  std::memcpy(record.data() + davev::kHevcPpsRecord, r.pps.get(), sizeof *r.pps);
  std::memcpy(record.data() + davev::kHevcRpsRecord, r.rps.get(), sizeof *r.rps);
  struct Host : davev_common::HostMemoryPort {
    Bytes bytes;
    bool CopyToHost(uint32_t, const uint8_t* d, uint32_t n) override {
      bytes.assign(d, d + n);
      return true;
    }
    bool Shared(uint32_t, uint64_t) override { return true; }
  } host;
  davev_hevc::HevcCore core;
  PutEntropy(&record);
  ASSERT_EQ(core.InitEncodingParameters(record.data(), uint32_t(record.size()), 1, 0, 1, 0, &host), davev::kOk);
  // Then an IDR picture written against the first PPS.
  StreamBuilder b(&r, kW, kH, false);
  b.stream = host.bytes;
  PictureParams pic;
  pic.nalUnitType = 20;
  pic.sliceType = 2;
  b.AddPicture(pic, View(src[0]), {});
  ASSERT_TRUE(b.ok);
  ExpectDecodedAs(DecodeBoth(b.stream, kW, kH, "hevc_init"), Sources(src));
  uint32_t ppss = 0, withLists = 0;
  for (const auto& s : TraceHeaders(b.stream, Scratch("hevc_init_trace"), "hevc"))
    if (s.title == "Picture Parameter Set") {
      ++ppss;
      if (s.Value("pps_scaling_list_data_present_flag") != "1") continue;
      ++withLists;
      ExpectBuiltInLists(s);
    }
  EXPECT_EQ(ppss, 3u);
  EXPECT_EQ(withLists, 2u);
}

// Rate control on with fixed QPs: the core's buffer in index mode, its
// positions from rate control, the host's sets by the GOP table.
TEST(HevcDecode, IndexModeBufferOfAnInitialisedCoreDecodes) {
  REQUIRE_DECODERS();
  constexpr uint32_t kW = 128, kH = 96;
  const auto src = TestSource("testsrc2", kW, kH, 7, Scratch("hevc_rc"));
  ASSERT_EQ(src.size(), 7u);
  Records r(kW, kH);
  r.sps->sps_temporal_mvp_enabled_flag = 1;
  // The two pictures the buffer keeps; the start-up set of POC 1 has one.
  r.rps->num_short_term_ref_pic_sets = 4;
  for (uint32_t i = 0; i < 4; ++i) r.Set(i, {-1, -2}, {});
  r.Set(1, {-1}, {});
  std::vector<uint8_t> record(davev::kInitHevcPriority + 4, 0);
  davev::Put32(record.data(), davev::kInitRateControlMode, 2);
  davev::Put32(record.data(), davev::kAvcFixedQpI, 30);
  davev::Put32(record.data(), davev::kAvcFixedQpP, 32);
  davev::Put32(record.data(), davev::kAvcFixedQpB, 34);
  davev::Put32(record.data(), davev::kHevcMaxNumRefFrames, 2);
  davev::Put32(record.data(), davev::kInitFrameRate, 30);
  for (uint32_t k = 0; k < 5; ++k) davev::Put32(record.data(), davev::kAvcReconSet0 + 8 * k, 0x100000 * (k + 1));
  std::memcpy(record.data() + davev::kHevcVpsRecord, r.vps.get(), sizeof *r.vps);
  std::memcpy(record.data() + davev::kHevcSpsRecord, r.sps.get(), sizeof *r.sps);
  std::memcpy(record.data() + davev::kHevcPpsRecord, r.pps.get(), sizeof *r.pps);
  std::memcpy(record.data() + davev::kHevcRpsRecord, r.rps.get(), sizeof *r.rps);
  auto core = std::make_unique<davev_hevc::HevcCore>();
  PutEntropy(&record);
  AnyMemory memory;
  ASSERT_EQ(core->InitEncodingParameters(record.data(), uint32_t(record.size()), 1, 0, 1, 0, &memory), davev::kOk);
  ASSERT_NE(core->Dpb(), nullptr);
  ASSERT_FALSE(core->Dpb()->PocMode());
  StreamBuilder b(&r, kW, kH);
  ASSERT_TRUE(b.ok);
  GopCoder coder({1, 0}, src.size(), core.get());
  coder.cp->fixedQpI = 30;
  for (uint32_t tag = 0; tag < src.size(); ++tag)
    ASSERT_TRUE(coder.Code(&r, &b, src, tag, tag == 0 ? 3 : 1, 0, 0))
        << "frame " << tag << ": " << (coder.dpb.LastError() ? coder.dpb.LastError() : "") << " ok " << b.ok;
  ExpectDecodedAs(DecodeBoth(b.stream, kW, kH, "hevc_rc"), coder.recon);
}

// The oracles notice the faults a writer or the model could make.
TEST(HevcDecode, InjectedFaultsAreCaughtByTheDecoders) {
  REQUIRE_DECODERS();
  constexpr uint32_t kW = 128, kH = 96;
  const auto src = TestSource("testsrc", kW, kH, 3, Scratch("hevc_fault"));
  ASSERT_EQ(src.size(), 3u);
  struct Case {
    const char* what;
    int entryPoint, qp;
    int32_t firstDistance;  // the P pictures' reference: -2 names a picture that is not there
  };
  // (One segment of three rows, so that it has entry points.)
  const Case cases[] = {
      {"entry point one byte late", 1, 0, -1},
      {"slice data at another QP than its header", 0, 3, -1},
      {"a set that names an absent picture", 0, 0, -2},
  };
  for (const Case& c : cases) {
    Records r(kW, kH);
    r.rps->num_short_term_ref_pic_sets = 1;
    r.Set(0, {c.firstDistance}, {});
    StreamBuilder b(&r, kW, kH);
    b.entryPointError = c.entryPoint;
    b.qpError = c.qp;
    CodeIppp(&b, src, {}, false);
    ASSERT_TRUE(b.ok) << c.what;
    const Decoded d = DecodeBoth(b.stream, kW, kH, "hevc_fault");
    bool exact = d.ffmpeg.size() == src.size() && d.dec265.size() == src.size();
    for (size_t i = 0; exact && i < src.size(); ++i) exact = d.ffmpeg[i].yuv == src[i].yuv && d.dec265[i].yuv == src[i].yuv;
    EXPECT_FALSE(exact && d.ffmpegLog.empty() && d.dec265Log.empty()) << c.what;
  }
}

// A VPS with its multi-layer extension (a second, independent layer; the
// stream carries the base layer only): both decoders take the base layer
// past the extension.
TEST(HevcDecode, AVpsWithItsExtensionDecodesTheBaseLayer) {
  REQUIRE_DECODERS();
  constexpr uint32_t kW = 128, kH = 96;
  const auto src = TestSource("testsrc", kW, kH, 4, Scratch("hevc_vpsext"));
  ASSERT_EQ(src.size(), 4u);
  for (uint32_t layers : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(layers) + " layers");
    Records r(kW, kH);
    r.rps->num_short_term_ref_pic_sets = 1;
    r.Set(0, {-1}, {});
    HEVC_VIDEO_HEADER_PARAMS& v = *r.vps;
    v.vps_extension_flag = 1;
    v.vps_max_layers_minus1 = layers - 1;
    v.vps_max_layer_id = layers - 1;
    v.vps_nuh_layer_id_present_flag = layers > 1;
    v.layer_id_in_nuh[1] = 1;
    v.scalability_mask_flag = layers > 1 ? 1u << 2 : 0;  // spatial or quality scalability
    v.dimension_id_len_minus1[0] = 0;
    v.dimension_id[1][0] = 1;
    v.pic_width_vps_in_luma_samples = kW;
    v.pic_height_vps_in_luma_samples = kH;
    StreamBuilder b(&r, kW, kH);
    ASSERT_TRUE(b.ok);
    CodeIppp(&b, src, {}, false);
    ASSERT_TRUE(b.ok);
    ExpectDecodedAs(DecodeBoth(b.stream, kW, kH, "hevc_vpsext"), Sources(src));
    bool traced = false;
    for (const auto& s : TraceHeaders(b.stream, Scratch("hevc_vpsext_trace"), "hevc"))
      if (s.title == "Video Parameter Set") {
        traced = true;
        EXPECT_EQ(s.Value("vps_extension_flag"), "1");
        EXPECT_EQ(s.Value("vps_max_layers_minus1"), std::to_string(layers - 1));
      }
    EXPECT_TRUE(traced);
  }
}

// B frames through an initialised core's buffer in index mode: the rate
// controller's list positions name the most recent picture for both lists
// (low-delay B pictures, coded in display order), and the host's sets name
// the previous picture: both decoders give what the model reconstructs from
// the buffers the core handed out.
TEST(HevcDecode, IndexModeLowDelayBFramesOfAnInitialisedCoreDecode) {
  REQUIRE_DECODERS();
  constexpr uint32_t kW = 128, kH = 96;
  const auto src = TestSource("testsrc2", kW, kH, 9, Scratch("hevc_rcb"));
  ASSERT_EQ(src.size(), 9u);
  Records r(kW, kH);
  r.sps->sps_temporal_mvp_enabled_flag = 1;
  // The GOP table's sets, looking back only: an anchor to the anchor
  // before it, a B picture at distance k from its anchor to that anchor.
  r.rps->num_short_term_ref_pic_sets = 10;
  {
    davev_hevc::HevcReferenceSets::Settings s;
    s.gopM = 3;
    davev_hevc::HevcReferenceSets table(s);
    for (uint32_t d = 1; d < 13; ++d) {
      uint32_t idx = 0;
      table.IndexForGop(d, &idx);
      r.Set(idx, {-int32_t(d % 3 == 0 ? 3 : d % 3)}, {});
    }
    r.Set(0, {-3}, {});
  }
  std::vector<uint8_t> record(davev::kInitHevcPriority + 4, 0);
  davev::Put32(record.data(), davev::kInitRateControlMode, 2);
  davev::Put32(record.data(), davev::kAvcFixedQpI, 30);
  davev::Put32(record.data(), davev::kAvcFixedQpP, 32);
  davev::Put32(record.data(), davev::kAvcFixedQpB, 34);
  davev::Put32(record.data(), davev::kHevcMaxNumRefFrames, 2);
  davev::Put32(record.data(), davev::kHevcBFrames, 2);
  davev::Put32(record.data(), davev::kHevcLowDelay, 1);
  davev::Put32(record.data(), davev::kInitFrameRate, 30);
  for (uint32_t k = 0; k < 5; ++k) davev::Put32(record.data(), davev::kAvcReconSet0 + 8 * k, 0x100000 * (k + 1));
  std::memcpy(record.data() + davev::kHevcVpsRecord, r.vps.get(), sizeof *r.vps);
  std::memcpy(record.data() + davev::kHevcSpsRecord, r.sps.get(), sizeof *r.sps);
  std::memcpy(record.data() + davev::kHevcPpsRecord, r.pps.get(), sizeof *r.pps);
  std::memcpy(record.data() + davev::kHevcRpsRecord, r.rps.get(), sizeof *r.rps);
  auto core = std::make_unique<davev_hevc::HevcCore>();
  PutEntropy(&record);
  AnyMemory memory;
  ASSERT_EQ(core->InitEncodingParameters(record.data(), uint32_t(record.size()), 1, 0, 1, 0, &memory), davev::kOk);
  ASSERT_NE(core->Dpb(), nullptr);
  ASSERT_FALSE(core->Dpb()->PocMode());
  StreamBuilder b(&r, kW, kH);
  ASSERT_TRUE(b.ok);
  GopCoder coder({3, 0}, src.size(), core.get());
  uint32_t bs = 0;
  for (uint32_t tag = 0; tag < src.size(); ++tag) {
    const uint32_t type = tag == 0 ? 3 : tag % 3 == 0 ? 1 : 2;
    ASSERT_TRUE(coder.Code(&r, &b, src, tag, type, 0, 0))
        << "frame " << tag << ": " << (coder.dpb.LastError() ? coder.dpb.LastError() : "") << " ok " << b.ok;
    bs += b.written.back()->slice_type == 1;
  }
  EXPECT_GT(bs, 0u) << "B slices coded";
  ExpectDecodedAs(DecodeBoth(b.stream, kW, kH, "hevc_rcb"), coder.recon);
}

// P pictures that refer only to a long-term picture (the IDR, named by
// its POC LSBs in each slice header): they skip the CTUs equal to it, so
// the decoded pictures are the sources only when both decoders take the
// long-term reference.
TEST(HevcDecode, PPicturesOnALongTermReferenceDecodeToTheirSource) {
  REQUIRE_DECODERS();
  constexpr uint32_t kW = 128, kH = 96;
  const auto src = TestSource("testsrc", kW, kH, 5, Scratch("hevc_lt"));
  ASSERT_EQ(src.size(), 5u);
  Records r(kW, kH);
  r.rps->num_short_term_ref_pic_sets = 1;
  r.Set(0, {}, {});  // no short-term pictures
  r.rps->long_term_ref_pics_present_flag = 1;
  r.rps->num_long_term_ref_pics_sps = 0;
  StreamBuilder b(&r, kW, kH);
  ASSERT_TRUE(b.ok);
  uint32_t skipped = 0;
  for (uint32_t i = 0; i < src.size() && b.ok; ++i) {
    PictureParams pic;
    pic.nalUnitType = i == 0 ? 20 : 1;
    pic.sliceType = i == 0 ? 2 : 0;
    pic.poc = i;
    r.rps->num_long_term_pics = i == 0 ? 0 : 1;
    r.rps->poc_lsb_lt[0] = 0;
    r.rps->used_by_curr_pic_lt_flag[0] = 1;
    r.rps->delta_poc_msb_present_flag[0] = 0;
    const auto modes = i == 0 ? std::vector<CtuMode>{} : SkipWhereUnchanged(src[i], src[0]);
    for (CtuMode m : modes) skipped += m == CtuMode::kSkip;
    b.AddPicture(pic, View(src[i]), modes);
  }
  ASSERT_TRUE(b.ok);
  EXPECT_GT(skipped, 0u);
  ExpectDecodedAs(DecodeBoth(b.stream, kW, kH, "hevc_lt"), Sources(src));
  uint32_t withLongTerm = 0;
  for (const auto& s : TraceHeaders(b.stream, Scratch("hevc_lt_trace"), "hevc"))
    if (s.title == "Slice Segment Header" && s.Value("num_long_term_pics") == "1") ++withLongTerm;
  EXPECT_EQ(withLongTerm, 4u);
}
