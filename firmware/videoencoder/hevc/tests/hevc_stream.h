// Test support: HEVC records for the coding tree the encoder block codes
// (CTB 32, minimum coding block 8, PCM 8 to 32, wavefront rows, deblocking
// off), and a stream builder that writes the parameter sets and each slice
// segment header with the firmware's writers and appends the model's slice
// data.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/hevc_slice_data.h"
#include "host/encoder/commands.h"
#include "host/encoder/ffmpeg.h"
#include "videoencoder/hevc_syntax.h"

// Both decoders must be there in CI; elsewhere the test skips without them.
#define REQUIRE_DECODERS()                                                                      \
  do {                                                                                          \
    namespace ff = host::encoder::ffmpeg;                                                       \
    const bool have = ff::HaveFfmpeg() && ff::HaveDec265();                                     \
    if (!have && ff::InCi()) FAIL() << "ffmpeg and libde265-dec265 come with scripts/setup.sh"; \
    if (!have) GTEST_SKIP() << "ffmpeg or libde265-dec265 missing (scripts/setup.sh)";          \
  } while (0)

namespace davev_hevc_test {

using namespace davev_syntax;
using Bytes = std::vector<uint8_t>;

template <typename T>
std::unique_ptr<T> Zeroed() {
  auto p = std::make_unique<T>();
  std::memset(p.get(), 0, sizeof(T));
  return p;
}

// The contract's records (host::encoder::HevcContractRecords), the host
// writing nothing: tests set the create flags and the sets they need.
struct Records {
  std::unique_ptr<HEVC_VIDEO_HEADER_PARAMS> vps = Zeroed<HEVC_VIDEO_HEADER_PARAMS>();
  std::unique_ptr<HEVC_SEQUENCE_HEADER_PARAMS> sps = Zeroed<HEVC_SEQUENCE_HEADER_PARAMS>();
  std::unique_ptr<HEVC_PICTURE_HEADER_PARAMS> pps = Zeroed<HEVC_PICTURE_HEADER_PARAMS>();
  std::unique_ptr<HEVC_RPS_PARAMS> rps = Zeroed<HEVC_RPS_PARAMS>();

  Records(uint32_t w, uint32_t h) {
    host::encoder::HevcContractRecords(w, h, vps.get(), sps.get(), pps.get(), rps.get());
    sps->bFWCreatesHeader = pps->bFWCreatesHeader = 0;
    rps->num_short_term_ref_pic_sets = 0;
  }
  // Short-term set i of the SPS: negative and positive distances, all used.
  void Set(uint32_t i, std::vector<int32_t> negatives, std::vector<int32_t> positives) {
    HEVC_SHORT_TERM_RPS& e = rps->sets[i];
    std::memset(&e, 0, sizeof e);
    e.num_negative_pics = uint32_t(negatives.size());
    e.num_positive_pics = uint32_t(positives.size());
    int32_t prev = 0;
    for (size_t k = 0; k < negatives.size(); ++k) {
      e.delta_poc_s0_minus1[k] = uint32_t(prev - negatives[k] - 1);
      e.used_by_curr_pic_s0_flag[k] = 1;
      prev = negatives[k];
    }
    prev = 0;
    for (size_t k = 0; k < positives.size(); ++k) {
      e.delta_poc_s1_minus1[k] = uint32_t(positives[k] - prev - 1);
      e.used_by_curr_pic_s1_flag[k] = 1;
      prev = positives[k];
    }
  }
};

// One picture of the stream.
struct PictureParams {
  uint32_t nalUnitType = 1;
  uint32_t sliceType = 2;  // 0 P, 1 B, 2 I
  uint32_t poc = 0;
  uint32_t rpsIdx = 0;     // the SPS set it uses
  uint32_t temporalId = 0;
  int32_t qpDelta = 0;
  bool sao = false, tmvp = false;
  // Segments as CTU rows: {first row, end row, dependent}.
  struct Segment {
    uint32_t firstRow, endRow;
    bool dependent;
  };
  std::vector<Segment> segments;
};

class StreamBuilder {
 public:
  // `parameterSets`: the stream starts with them, written from the records
  // (otherwise the caller puts them in `stream` first).
  StreamBuilder(Records* records, uint32_t w, uint32_t h, bool parameterSets = true) : r_(records), gen_(Format(w, h)) {
    if (!parameterSets) return;
    WriteBits bits(true);
    HEVC_VPS vps(r_->vps.get(), &bits);
    HEVC_RPS rps(r_->rps.get());
    HEVC_SPS sps(r_->sps.get(), &bits);
    HEVC_PPS pps(r_->pps.get(), &bits);
    ok = vps.video_header_parameter_set_rbsp() == kSyntaxOk && sps.seq_parameter_set_rbsp(&rps) == kSyntaxOk &&
         pps.pic_parameter_set_rbsp() == kSyntaxOk;
    Append(r_->vps->header, r_->vps->headerBits / 8);
    Append(r_->sps->header, r_->sps->headerBits / 8);
    Append(r_->pps->header, r_->pps->headerBits / 8);
  }
  static encoder::hevc::SliceDataFormat Format(uint32_t w, uint32_t h) {
    encoder::hevc::SliceDataFormat f;
    f.width = w;
    f.height = h;
    return f;
  }

  // Writes the picture's segments; the slice records written in *written.
  void AddPicture(const PictureParams& pic, const encoder::hevc::Picture420& source,
                  const std::vector<encoder::hevc::CtuMode>& modes) {
    r_->rps->short_term_ref_pic_set_sps_flag = 1;
    r_->rps->short_term_ref_pic_set_idx = pic.rpsIdx;
    auto rec = Zeroed<HEVC_SLICE_HEADER_PARAMS>();
    HEVC_SLICE_HEADER_PARAMS& s = *rec;
    s.nal_unit_type = pic.nalUnitType;
    s.slice_type = pic.sliceType;
    s.slice_pic_order_cnt_lsb = pic.poc;
    s.slice_temporal_mvp_enabled_flag = pic.tmvp;
    s.slice_sao_luma_flag = s.slice_sao_chroma_flag = pic.sao;
    s.num_ref_idx_l0_active_minus1 = pic.sliceType == 2 ? -1 : 0;
    s.num_ref_idx_l1_active_minus1 = pic.sliceType == 1 ? 0 : -1;
    s.collocated_from_l0_flag = 1;
    s.slice_qp_delta = pic.qpDelta;
    s.TemporalId = pic.temporalId;
    AddPrepared(s, source, modes, pic.segments);
  }

  // Writes a picture from a prepared slice record (the firmware's), one
  // record per segment; the RPS record as it stands.
  void AddPrepared(const HEVC_SLICE_HEADER_PARAMS& prepared, const encoder::hevc::Picture420& source,
                   const std::vector<encoder::hevc::CtuMode>& modes, std::vector<PictureParams::Segment> segs) {
    const uint32_t wc = gen_.WidthInCtbs();
    gen_.StartPicture();
    uint32_t sliceAddress = 0;
    if (segs.empty()) segs.push_back({0, gen_.HeightInCtbs(), false});
    for (size_t k = 0; k < segs.size(); ++k) {
      auto rec = Zeroed<HEVC_SLICE_HEADER_PARAMS>();
      HEVC_SLICE_HEADER_PARAMS& s = *rec;
      s = prepared;
      s.first_slice_segment_in_pic_flag = k == 0;
      s.dependent_slice_segment_flag = k > 0 && segs[k].dependent;
      s.slice_segment_address = segs[k].firstRow * wc;
      s.slice_loop_filter_across_slices_enabled_flag = 1;
      if (!s.dependent_slice_segment_flag) sliceAddress = s.slice_segment_address;
      encoder::hevc::SegmentParams p;
      p.sliceType = s.slice_type;
      p.sliceQp = 26 + r_->pps->init_qp_minus26 + s.slice_qp_delta + qpError;
      p.maxNumMergeCand = 5 - s.five_minus_max_num_merge_cand;
      p.saoLuma = s.slice_sao_luma_flag && r_->sps->sample_adaptive_offset_enabled_flag;
      p.saoChroma = s.slice_sao_chroma_flag && r_->sps->sample_adaptive_offset_enabled_flag;
      p.firstCtb = segs[k].firstRow * wc;
      p.endCtb = segs[k].endRow * wc;
      p.sliceAddress = sliceAddress;
      std::vector<Bytes> subs;
      ok = ok && gen_.CodeSegment(p, source, modes, &subs);
      std::vector<Bytes> coded;
      uint32_t largest = 0;
      for (const Bytes& b : subs) coded.push_back(encoder::hevc::EmulationPrevent(b));
      s.num_entry_point_offsets = uint32_t(coded.size() - 1);
      for (size_t i = 0; i + 1 < coded.size(); ++i) {
        s.entry_point_size[i] = uint32_t(coded[i].size());
        largest = std::max(largest, uint32_t(coded[i].size() - 1));
      }
      if (s.num_entry_point_offsets > 0) {
        s.entry_point_size[0] += uint32_t(entryPointError);
        largest = std::max(largest, s.entry_point_size[0] - 1);
      }
      uint32_t len = 1;
      while (len < 32 && (largest >> len) != 0) ++len;
      s.offset_len_minus1 = len - 1;
      HEVC_Slice slice(&s);
      HEVC_RPS rps(r_->rps.get());
      const uint32_t bits = slice.generateSliceHeaderInKF(*r_->sps, *r_->pps, &rps);
      ok = ok && bits != 0;
      if (bits == 0) return;
      Append(s.header, bits / 8);
      for (const Bytes& b : coded) stream.insert(stream.end(), b.begin(), b.end());
      written.push_back(std::move(rec));
    }
  }

  void Append(const uint8_t* d, uint32_t n) { stream.insert(stream.end(), d, d + n); }

  Bytes stream;
  bool ok = true;
  // Faults to inject (the decoders must notice them): the first entry
  // point of each segment off by this many bytes; the slice data coded at
  // the header's QP plus this.
  int entryPointError = 0;
  int qpError = 0;
  std::vector<std::unique_ptr<HEVC_SLICE_HEADER_PARAMS>> written;

 private:
  Records* r_;
  encoder::hevc::SliceDataGenerator gen_;
};

}  // namespace davev_hevc_test
