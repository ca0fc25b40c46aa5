// The three H.264 header records the host lays out in its encoding context
// and encode command: the sequence parameters (with the SPS NAL unit the
// firmware writes back), the picture parameters (with the PPS NAL unit) and
// one frame's slice-header parameters (with the shared slice header). The
// layouts are the host interface's: every field sits at its record offset,
// little-endian, and the static asserts below pin them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace davev_syntax {

// Fixes the byte layout of three plain data records that pass between host and firmware; there are
// no methods here, only structures and compile-time checks of their offsets. A slice record names
// its picture parameters by pic_parameter_set_id, and those name their sequence parameters by
// seq_parameter_set_id. The host fills the syntax elements, while the header arrays and their bit
// counts carry finished headers back. Fields called reserved keep later fields at their offsets,
// and the hexadecimal suffix is the offset where the gap starts, so resizing one moves everything
// after it.
inline constexpr uint32_t kSpsRbspBytes = 512;
inline constexpr uint32_t kPpsRbspBytes = 256;
// Sixteen operations fit, since the entry with operation 0 that ends the list takes a place of its
// own.
inline constexpr uint32_t kMarkingEntries = 17;       // memory-management operations, terminator included
// The terminator here is an entry whose idc is 3, not 0, so at most sixteen real modifications fit
// in a list.
inline constexpr uint32_t kModificationEntries = 17;  // per list, terminator included
inline constexpr uint32_t kWeightEntries = 16;        // references per list in the weight tables
inline constexpr uint32_t kSharedHeaderBytes = 64;    // what the pipe's slice-header block holds

// Mostly mirrors the syntax elements of an H.264 SPS, with many one-bit flags widened to four
// bytes and others kept in one. The width of a flag is therefore part of the layout and cannot be
// made uniform.
struct H264SequenceHeaderParams {
  uint32_t reserved0;
  uint32_t profile_idc;
  uint32_t constraint_set_flag[6];
  uint32_t level_idc;
  uint32_t seq_parameter_set_id;
  uint32_t chroma_format_idc;
  uint32_t separate_colour_plane_flag;
  uint32_t bit_depth_luma_minus8;
  uint32_t bit_depth_chroma_minus8;
  uint8_t reserved38;
  uint8_t qpprime_y_zero_transform_bypass_flag;
  uint8_t reserved3a[6];
  uint8_t seq_scaling_matrix_present_flag;
  // Entries 0 to 5 belong to the 4x4 lists and entries 6 to 11 to the 8x8 lists, so 8x8 list k is
  // flagged at 6 + k. The two default-matrix arrays below are split by size and start again from
  // 0.
  uint8_t seq_scaling_list_present_flag[12];
  uint8_t UseDefaultScalingMatrix4x4Flag[6];
  uint8_t UseDefaultScalingMatrix8x8Flag[6];
  uint8_t reserved59;
  uint16_t ScalingList4x4[6][16];
  uint16_t ScalingList8x8[6][64];
  uint16_t reserved41a;
  // Sets where frame_num wraps: a value of 0 gives 2^4 = 16 frame numbers, so number 15 is
  // followed by 0.
  uint32_t log2_max_frame_num_minus4;
  uint32_t pic_order_cnt_type;
  uint32_t log2_max_pic_order_cnt_lsb_minus4;
  uint32_t delta_pic_order_always_zero_flag;
  uint32_t max_num_ref_frames;
  uint8_t gaps_in_frame_num_value_allowed_flag;
  uint8_t reserved431[3];
  // Sizes are in 16-sample macroblocks, less one. For 1920x1080 progressive video the width is 119
  // (120 x 16 = 1920) and the height 67 (68 x 16 = 1088); cropping removes the 8 extra lines.
  uint32_t pic_width_in_mbs_minus1;
  uint32_t pic_height_in_map_units_minus1;
  uint32_t frame_mbs_only_flag;
  uint32_t direct_8x8_inference_flag;
  uint8_t vui_parameters_present_flag;
  uint8_t aspect_ratio_info_present_flag;
  uint8_t overscan_info_present_flag;
  uint8_t video_signal_type_present_flag;
  uint32_t video_format;
  uint32_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  uint8_t reserved451[3];
  uint32_t colour_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  uint8_t chroma_loc_info_present_flag;
  uint8_t reserved461[3];
  uint32_t chroma_sample_loc_type_top_field;
  uint32_t chroma_sample_loc_type_bottom_field;
  uint8_t timing_info_present_flag;
  uint8_t nal_hrd_parameters_present_flag;
  uint8_t vcl_hrd_parameters_present_flag;
  uint8_t pic_struct_present_flag;
  uint8_t bitstream_restriction_flag;
  uint8_t reserved471[3];
  uint32_t motion_vectors_over_pic_boundaries_flag;
  uint32_t max_bytes_per_pic_denom;
  uint32_t max_bits_per_mb_denom;
  uint32_t log2_max_mv_length_horizontal;
  uint32_t log2_max_mv_length_vertical;
  uint32_t max_num_reorder_frames;
  uint32_t max_dec_frame_buffering;
  uint8_t frame_cropping_flag;
  uint8_t reserved491[3];
  // Crop offsets count crop units, not always samples. In 4:2:0 with frame macroblocks only, a
  // vertical unit is two lines, so a bottom offset of 4 turns 1088 coded lines into 1080.
  uint32_t frame_crop_left_offset;
  uint32_t frame_crop_right_offset;
  uint32_t frame_crop_top_offset;
  uint32_t frame_crop_bottom_offset;
  uint8_t createHeader;  // set: the firmware writes the SPS NAL unit below
  uint8_t reserved4a5[3];
  uint32_t headerBits;  // length of the NAL unit in bits, start code included
  // Holds the whole NAL unit with its start code, so the 512 bytes are not all available to the
  // parameter payload.
  uint8_t header[kSpsRbspBytes];
};
// A wrong total size would shift whatever the host places after this record, so the size is pinned
// as well as the offsets inside it.
static_assert(sizeof(H264SequenceHeaderParams) == 1708);
static_assert(offsetof(H264SequenceHeaderParams, qpprime_y_zero_transform_bypass_flag) == 0x039);
static_assert(offsetof(H264SequenceHeaderParams, UseDefaultScalingMatrix8x8Flag) == 0x053);
static_assert(offsetof(H264SequenceHeaderParams, ScalingList4x4) == 0x05A);
static_assert(offsetof(H264SequenceHeaderParams, ScalingList8x8) == 0x11A);
static_assert(offsetof(H264SequenceHeaderParams, log2_max_frame_num_minus4) == 0x41C);
static_assert(offsetof(H264SequenceHeaderParams, gaps_in_frame_num_value_allowed_flag) == 0x430);
static_assert(offsetof(H264SequenceHeaderParams, vui_parameters_present_flag) == 0x444);
static_assert(offsetof(H264SequenceHeaderParams, colour_primaries) == 0x454);
static_assert(offsetof(H264SequenceHeaderParams, timing_info_present_flag) == 0x46C);
static_assert(offsetof(H264SequenceHeaderParams, motion_vectors_over_pic_boundaries_flag) == 0x474);
static_assert(offsetof(H264SequenceHeaderParams, frame_cropping_flag) == 0x490);
static_assert(offsetof(H264SequenceHeaderParams, frame_crop_left_offset) == 0x494);
static_assert(offsetof(H264SequenceHeaderParams, createHeader) == 0x4A4);
static_assert(offsetof(H264SequenceHeaderParams, header) == 0x4AC);

// Refers to its sequence parameters through seq_parameter_set_id and ends, like the sequence
// record, in a create flag, a bit count and the written NAL unit. The QP fields are signed because
// they are offsets that can be negative.
struct H264PictureHeaderParams {
  uint32_t reserved0;
  uint32_t pic_parameter_set_id;
  uint32_t seq_parameter_set_id;
  uint32_t entropy_coding_mode_flag;
  uint8_t bottom_field_pic_order_in_frame_present_flag;
  uint8_t reserved11[3];
  uint32_t num_slice_groups_minus1;
  uint32_t slice_group_map_type;
  uint32_t num_ref_idx_l0_default_active_minus1;
  uint32_t num_ref_idx_l1_default_active_minus1;
  uint8_t weighted_pred_flag;
  uint8_t reserved25[3];
  uint32_t weighted_bipred_idc;
  // The slice's starting QP is 26 + pic_init_qp_minus26 + slice_qp_delta. For example, -3 here and
  // a slice delta of 5 give 28.
  int32_t pic_init_qp_minus26;
  int32_t pic_init_qs_minus26;
  int32_t chroma_qp_index_offset;
  uint8_t reserved38[28];
  uint8_t deblocking_filter_control_present_flag;
  uint8_t constrained_intra_pred_flag;
  uint8_t redundant_pic_cnt_present_flag;
  uint8_t transform_8x8_mode_flag;
  uint8_t pic_scaling_matrix_present_flag;
  uint8_t reserved59[3];
  // Applies to Cr, while chroma_qp_index_offset applies to Cb. In the bitstream it belongs to the
  // optional PPS tail with the 8x8 transform flag and the scaling matrix; a PPS without that tail
  // uses the Cb offset for both.
  int32_t second_chroma_qp_index_offset;
  uint8_t reserved60[28];
  uint8_t createHeader;  // must equal the sequence record's
  uint8_t reserved7d[3];
  uint32_t headerBits;
  uint8_t header[kPpsRbspBytes];
};
static_assert(sizeof(H264PictureHeaderParams) == 388);
static_assert(offsetof(H264PictureHeaderParams, deblocking_filter_control_present_flag) == 0x54);
static_assert(offsetof(H264PictureHeaderParams, second_chroma_qp_index_offset) == 0x5C);
static_assert(offsetof(H264PictureHeaderParams, createHeader) == 0x7C);
static_assert(offsetof(H264PictureHeaderParams, header) == 0x84);

// One reference marking command; the operation decides which operands count. Operation 1 uses the
// picture number difference, 2 the long-term picture number, 3 the difference and the frame index,
// 4 the maximum index, and 6 the frame index. Operation 5 has no operand and 0 ends the list.
struct H264MarkingOperation {
  uint32_t memory_management_control_operation;
  uint32_t difference_of_pic_nums_minus1;
  uint32_t long_term_pic_num;
  uint32_t long_term_frame_idx;
  uint32_t max_long_term_frame_idx_plus1;
};
// One reordering step of a reference list. An idc of 0 or 1 subtracts or adds
// abs_diff_pic_num_minus1 + 1, 2 selects long_term_pic_num, and 3 ends the list. A zero-filled
// entry is thus a real step, not a terminator.
struct H264ListModification {
  uint32_t modification_of_pic_nums_idc;
  uint16_t abs_diff_pic_num_minus1;
  uint16_t reserved;
  uint32_t long_term_pic_num;
};

// Combines the coded slice-header elements with data that is not coded in the header, such as the
// scale factors and the row map. Signed fields hold deltas, offsets or the -1 marker, so their
// signedness matters when they are read.
struct H264SliceHeaderParams {
  uint32_t reserved0;
  uint32_t nal_ref_idc;
  uint32_t nal_unit_type;
  uint32_t reserved0c;
  uint32_t first_mb_in_slice;
  int32_t slice_type;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  uint32_t pic_parameter_set_id;
  uint32_t colour_plane_id;
  uint32_t frame_num;
  uint8_t field_pic_flag;
  uint8_t bottom_field_flag;
  uint8_t IdrPicFlag;
  uint8_t reserved27;
  uint32_t idr_pic_id;
  uint32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom;
  int32_t delta_pic_order_cnt[2];
  uint32_t redundant_pic_cnt;
  uint8_t direct_spatial_mv_pred_flag;
  uint8_t reserved41[3];
  uint32_t num_ref_idx_active_override_flag;
  int32_t num_ref_idx_l0_active_minus1;  // -1: no list 0
  int32_t num_ref_idx_l1_active_minus1;  // -1: no list 1
  uint32_t cabac_init_idc;
  int32_t slice_qp_delta;
  uint8_t sp_for_switch_flag;
  uint8_t reserved59[3];
  int32_t slice_qs_delta;
  uint32_t disable_deblocking_filter_idc;
  int32_t slice_alpha_c0_offset_div2;
  int32_t slice_beta_offset_div2;
  uint32_t reserved6c;
  uint16_t scale[6];  // temporal-direct scale factors for the pipe
  uint32_t reserved7c;
  uint8_t no_output_of_prior_pics_flag;
  uint8_t long_term_reference_flag;
  uint8_t adaptive_ref_pic_marking_mode_flag;
  uint8_t reserved83;
  // Matters only when adaptive_ref_pic_marking_mode_flag is set, and is read up to the entry with
  // operation 0.
  H264MarkingOperation marking[kMarkingEntries];
  uint8_t ref_pic_list_modification_flag_l0;
  uint8_t ref_pic_list_modification_flag_l1;
  uint8_t reserved1da[2];
  H264ListModification modification[2][kModificationEntries];
  uint8_t luma_log2_weight_denom;
  uint8_t chroma_log2_weight_denom;
  uint8_t reserved376;
  // The first index is the list and the second the reference. Where a flag is 0, H.264 infers a
  // weight of 2^denominator and an offset of 0, so the stored pair has no meaning for that
  // reference.
  uint8_t luma_weight_flag[2][kWeightEntries];
  uint8_t chroma_weight_flag[2][kWeightEntries];
  int8_t luma_weight[2][kWeightEntries];
  int8_t luma_offset[2][kWeightEntries];
  int8_t chroma_weight[2][kWeightEntries][2];
  // Puts the 16-bit chroma offsets on an even address: the byte weights end at 0x437 and the
  // offsets start at 0x438.
  uint8_t reserved437;
  int16_t chroma_offset[2][kWeightEntries][2];
  uint8_t reserved4b8[224];
  // With rows 0 to 3 set to 0, 0, 1, 1, the first two macroblock rows form slice 0 and the next
  // two slice 1. The 256 entries cover 256 x 16 = 4096 lines.
  uint8_t rowSlice[256];  // slice index of each macroblock row
  uint32_t mbsPerSlice;   // 0: the row map applies
  uint8_t sharedHeaderRequest;
  uint8_t reserved69d[3];
  // May be a number that is not a multiple of 8: 37 bits take up five bytes, with five bits used
  // in the last. The array below holds at most 64 x 8 = 512 bits.
  uint32_t sharedHeaderBits;  // before alignment
  uint8_t sharedHeader[kSharedHeaderBytes];
};
static_assert(offsetof(H264SliceHeaderParams, first_mb_in_slice) == 0x010);
static_assert(offsetof(H264SliceHeaderParams, direct_spatial_mv_pred_flag) == 0x040);
static_assert(offsetof(H264SliceHeaderParams, sp_for_switch_flag) == 0x058);
static_assert(offsetof(H264SliceHeaderParams, scale) == 0x070);
static_assert(offsetof(H264SliceHeaderParams, no_output_of_prior_pics_flag) == 0x080);
static_assert(offsetof(H264SliceHeaderParams, marking) == 0x084);
static_assert(offsetof(H264SliceHeaderParams, ref_pic_list_modification_flag_l0) == 0x1D8);
static_assert(offsetof(H264SliceHeaderParams, modification) == 0x1DC);
// Pins the distance between the two lists: 17 entries of 12 bytes are 0xCC, and 0x1DC + 0xCC =
// 0x2A8. A change to the entry type or the entry count breaks this.
static_assert(offsetof(H264SliceHeaderParams, modification[1]) == 0x2A8);
static_assert(offsetof(H264SliceHeaderParams, luma_log2_weight_denom) == 0x374);
static_assert(offsetof(H264SliceHeaderParams, luma_weight_flag) == 0x377);
static_assert(offsetof(H264SliceHeaderParams, chroma_weight_flag) == 0x397);
static_assert(offsetof(H264SliceHeaderParams, luma_weight) == 0x3B7);
static_assert(offsetof(H264SliceHeaderParams, luma_offset) == 0x3D7);
static_assert(offsetof(H264SliceHeaderParams, chroma_weight) == 0x3F7);
static_assert(offsetof(H264SliceHeaderParams, chroma_offset) == 0x438);
static_assert(offsetof(H264SliceHeaderParams, rowSlice) == 0x598);
static_assert(offsetof(H264SliceHeaderParams, mbsPerSlice) == 0x698);
static_assert(offsetof(H264SliceHeaderParams, sharedHeaderRequest) == 0x69C);
static_assert(offsetof(H264SliceHeaderParams, sharedHeaderBits) == 0x6A0);
static_assert(offsetof(H264SliceHeaderParams, sharedHeader) == 0x6A4);

}  // namespace davev_syntax
