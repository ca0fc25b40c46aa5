// The HEVC parameter-set and slice-header writers: profile_tier_level, the
// VPS (with the extension for two independent layers), the SPS with its VUI
// and scaling lists, the PPS (appended after the ones already written), the
// short-term reference picture sets with their derived values, and the
// slice segment header with its weight table. Each writes from the host's
// records through a `WriteBits` with emulation prevention.
//
// What a decoder could not parse, or what would overrun a record's arrays,
// is refused before anything is written (kSyntaxRefused, the record's NAL
// area and lengths left as they were): flags whose syntax is never written
// (VPS HRD parameters, the VPS extension's flags that nothing follows,
// overscan, VUI timing, SPS extension, PPS multi-layer extension), counts
// beyond their arrays or H.265's limits, and NAL units that outgrow their
// area.
#pragma once

#include <cstdint>

#include "videoencoder/bit_writer.h"
#include "videoencoder/hevc_records.h"

namespace davev_syntax {

uint32_t CeilLog2(uint32_t v);

class HEVC_PTL {
 public:
  HEVC_PTL(const HevcProfileTierLevel* record, WriteBits* writer) : params(record), bits(writer) {}
  void ptl_parameters(WriteBits* w, bool profilePresentFlag, uint16_t maxNumSubLayersMinus1);

  const HevcProfileTierLevel* params;
  WriteBits* bits;
};

class HEVC_VPS {
 public:
  HEVC_VPS(HEVC_VIDEO_HEADER_PARAMS* record, WriteBits* writer) : params(record), bits(writer) {}
  int video_header_parameter_set_rbsp();
  void vps_extension();
  // Writes the added layer sets; the layer count of each in numLayersInIdList
  // (two entries).
  void vps_encode_independent_layer_parameters(uint8_t* numLayersInIdList);
  int Check() const;

  HEVC_VIDEO_HEADER_PARAMS* params;
  WriteBits* bits;
};

class HEVC_RPS {
 public:
  explicit HEVC_RPS(HEVC_RPS_PARAMS* record) : params(record) {}

  // Writes st_ref_pic_set(stRpsIdx); refRpsIdx is the predicting set (the
  // writer takes it from delta_idx_minus1 as H.265 does).
  void short_term_ref_pic_set(int stRpsIdx, int numShortTermRefPicSets, int refRpsIdx, WriteBits* w);
  // Fills the derived fields of set stRpsIdx (H.265 7.4.8) from its syntax
  // fields; kSyntaxRefused when they name more than 16 pictures, a set that
  // does not precede it, or picture distances beyond 16 bits.
  int DeriveSet(uint32_t stRpsIdx);
  // Derives the SPS's sets 0 .. num_short_term_ref_pic_sets - 1.
  int DeriveSpsSets();
  // The current set: the slice's own set or the SPS set it names.
  const HEVC_SHORT_TERM_RPS* CurrentSet() const;
  // NumPicTotalCurr of the current sets (the long-term flags derived here).
  void updateNumPocTotalCurr();
  // Checks the slice's part of the record against the SPS part.
  int CheckSlice(const HEVC_SEQUENCE_HEADER_PARAMS& sps) const;

  HEVC_RPS_PARAMS* params;
  uint32_t NumPocTotalCurr = 0;
  uint32_t currentShortTermSet = 0;
};

class HEVC_SPS {
 public:
  HEVC_SPS(HEVC_SEQUENCE_HEADER_PARAMS* record, WriteBits* writer) : params(record), bits(writer) {}
  // Derives the SPS's reference picture sets, then writes the NAL unit.
  int seq_parameter_set_rbsp(HEVC_RPS* rps);
  void vui_parameters();
  void write_scaling_list_data();
  int Check(const HEVC_RPS* rps) const;

  HEVC_SEQUENCE_HEADER_PARAMS* params;
  WriteBits* bits;
};

class HEVC_PPS {
 public:
  HEVC_PPS(HEVC_PICTURE_HEADER_PARAMS* record, WriteBits* writer) : params(record), bits(writer) {}
  // Appends the PPS NAL unit after those in the record; the total length
  // grows by its bits. `first` starts the record's area afresh.
  int pic_parameter_set_rbsp(bool first = true);
  void write_scaling_list_data();
  int Check() const;

  HEVC_PICTURE_HEADER_PARAMS* params;
  WriteBits* bits;
};

void write_scaling_list_data(WriteBits* w, const HevcScalingLists& lists);
bool ScalingListsValid(const HevcScalingLists& lists);

// The flags a decoder infers from the parameter sets rather than reading
// them: SAO without the SPS flag (chroma also without chroma), temporal MVP
// without the SPS flag or in an IDR picture, cabac_init without the PPS
// flag, collocated_from_l0 of a P slice, the deblocking override without
// the PPS's permission, TemporalId of an IRAP picture, and a dependent
// segment without the PPS's permission. The header writer applies them to
// the record, so the pipe's registers read what the decoder will infer.
void ApplyEffectiveSliceFlags(HEVC_SLICE_HEADER_PARAMS* r, const HEVC_SEQUENCE_HEADER_PARAMS& sps,
                              const HEVC_PICTURE_HEADER_PARAMS& pps);

class HEVC_Slice {
 public:
  explicit HEVC_Slice(HEVC_SLICE_HEADER_PARAMS* record) : params(record) {}

  // The slice segment header NAL unit into the record's header bytes; its
  // length in bits (emulation-prevention bytes and the start code
  // included), also stored in the record. 0 when refused (nothing written).
  uint32_t generateSliceHeaderInKF(const HEVC_SEQUENCE_HEADER_PARAMS& sps, const HEVC_PICTURE_HEADER_PARAMS& pps,
                                   HEVC_RPS* rps);
  uint32_t slice_header(WriteBits* w, const HEVC_SEQUENCE_HEADER_PARAMS& sps, const HEVC_PICTURE_HEADER_PARAMS& pps,
                        HEVC_RPS* rps, uint32_t nalUnitType, uint32_t temporalId);
  uint32_t pred_weight_table(WriteBits* w);
  int Check(const HEVC_SEQUENCE_HEADER_PARAMS& sps, const HEVC_PICTURE_HEADER_PARAMS& pps, const HEVC_RPS& rps) const;

  HEVC_SLICE_HEADER_PARAMS* params;
  uint16_t ChromaArrayType = 0;
};

}  // namespace davev_syntax
