// The HEVC header records the host lays out in its encoding context: the
// video, sequence and picture parameters (each with the NAL unit the
// firmware writes back), the reference picture sets, and the per-context
// slice-header record. The parameter-set and reference-picture-set layouts
// are the host interface's: every field sits at its record offset,
// little-endian, flags in bytes; the static asserts below pin them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace davev_syntax {

// Describes the data that host, firmware and pipe exchange for HEVC headers, as plain structures
// with no methods. Parameter sets refer to each other by id, from picture to sequence to video,
// and a slice starts from the picture set it names. Profile data and scaling lists are factored
// into shared sub-records, embedded at different offsets in their owners. The host supplies syntax
// elements; the firmware returns NAL units with their bit counts and derives the reference picture
// deltas. Numbers in the reserved names are decimal offsets within the record, so the gaps must
// keep their sizes.
inline constexpr uint32_t kVpsRbspBytes = 256;
inline constexpr uint32_t kHevcSpsRbspBytes = 512;
// One buffer serves all the PPS NAL units, so their combined size, not the size of one, has to
// stay within 1024 bytes.
inline constexpr uint32_t kHevcPpsRbspBytes = 1024;  // every PPS of the stream together
inline constexpr uint32_t kSliceHeaderBytes = 1024;
// A slice's own set has the fixed place 64 however many sets the SPS has. With three SPS sets,
// entries 0 to 2 are in use and the slice's set is still at 64, not at 3.
inline constexpr uint32_t kMaxShortTermSets = 64;    // in the SPS; entry 64 is a slice's own set
inline constexpr uint32_t kRpsPictures = 16;          // negative + positive pictures of one set
inline constexpr uint32_t kLongTermPictures = 16;
inline constexpr uint32_t kListEntries = 15;          // list_entry_lX
inline constexpr uint32_t kEntryPoints = 2048;
inline constexpr uint32_t kExtensionBytes = 256;
inline constexpr uint32_t kMaxSubLayers = 7;

// Profile, tier and level as both the VPS and the SPS carry them, first for the whole stream and
// then per temporal sub-layer. Embedding it at a multiple of 4 keeps its 32-bit fields aligned in
// both owners.
struct HevcProfileTierLevel {  // 544 bytes
  uint32_t general_profile_space;
  uint8_t general_tier_flag;
  uint8_t reserved5[3];
  uint32_t general_profile_idc;
  uint8_t general_profile_compatibility_flag[32];
  uint8_t general_source_flags[4];      // progressive, interlaced, non_packed, frame_only
  uint8_t general_constraint_flags[9];  // max_12bit .. lower_bit_rate
  uint8_t reserved57[3];
  // H.265 codes a level as thirty times its number, so level 4.1 is stored as 123.
  uint32_t general_level_idc;
  uint8_t sub_layer_profile_present_flag[8];
  uint8_t sub_layer_level_present_flag[8];
  uint32_t sub_layer_profile_space[8];
  uint8_t sub_layer_tier_flag[8];
  uint32_t sub_layer_profile_idc[8];
  // Indexed by sub-layer first and flag second. The source and constraint arrays that follow are
  // the other way round, flag first and sub-layer second, so one index order cannot serve all
  // three.
  uint8_t sub_layer_profile_compatibility_flag[8][32];
  uint8_t sub_layer_source_flags[4][8];
  uint8_t sub_layer_constraint_flags[9][8];
  uint32_t sub_layer_level_idc[8];
};
static_assert(sizeof(HevcProfileTierLevel) == 544);
static_assert(offsetof(HevcProfileTierLevel, general_level_idc) == 60);
static_assert(offsetof(HevcProfileTierLevel, sub_layer_profile_compatibility_flag) == 152);
static_assert(offsetof(HevcProfileTierLevel, sub_layer_source_flags) == 408);
static_assert(offsetof(HevcProfileTierLevel, sub_layer_level_idc) == 512);

// The layer-set table makes up most of this record: 1024 x 64 = 65,536 of its 71,712 bytes. The
// fields from splitting_flag onwards belong to the multi-layer extension, and its per-layer arrays
// have room for two layers.
struct HEVC_VIDEO_HEADER_PARAMS {  // 71,712 bytes
  uint32_t reserved0;
  uint32_t vps_video_parameter_set_id;
  uint8_t vps_base_layer_internal_flag;
  uint8_t vps_base_layer_available_flag;
  uint8_t reserved10[2];
  uint32_t vps_max_layers_minus1;
  uint32_t vps_max_sub_layers_minus1;
  uint32_t vps_temporal_id_nesting_flag;
  HevcProfileTierLevel ptl;
  uint8_t vps_sub_layer_ordering_info_present_flag;
  uint8_t reserved569[3];
  // These three arrays have eight entries, while their counterparts in the sequence record have
  // seven. Copying between them has to go entry by entry, because the arrays after the first do
  // not line up.
  uint32_t vps_max_dec_pic_buffering_minus1[8];
  uint32_t vps_max_num_reorder_pics[8];
  uint32_t vps_max_latency_increase_plus1[8];
  uint32_t vps_max_layer_id;
  uint32_t vps_num_layer_sets_minus1;
  // Indexed by layer set and then by layer id, one byte per flag.
  uint8_t layer_id_included_flag[1024][64];
  uint8_t vps_timing_info_present_flag;
  uint8_t reserved66213[3];
  uint32_t vps_num_units_in_tick;
  uint32_t vps_time_scale;
  uint8_t vps_poc_proportional_to_timing_flag;
  uint8_t reserved66225[3];
  uint32_t vps_num_ticks_poc_diff_one_minus1;
  uint32_t vps_num_hrd_parameters;
  uint32_t hrd_layer_set_idx[1024];
  uint8_t cprms_present_flag[1024];
  uint8_t vps_extension_flag;
  uint8_t reserved71357;
  uint8_t splitting_flag;
  uint8_t reserved71359;
  // The flags are packed here, unlike the byte flags around them. A value of 2 sets only
  // scalability_mask_flag[1], the one H.265 uses for multiview.
  uint16_t scalability_mask_flag;  // bit k = scalability_mask_flag[k]
  uint8_t dimension_id_len_minus1[16];
  uint8_t dimension_id[2][16];
  uint8_t vps_nuh_layer_id_present_flag;
  uint8_t layer_id_in_nuh[2];
  uint8_t view_id_len;
  // The first index is the dependent layer and the second the layer it depends on, so [1][0] says
  // that layer 1 predicts from layer 0.
  uint8_t direct_dependency_flag[2][2];
  uint8_t num_add_layer_sets;
  uint8_t highest_layer_idx_plus1[2][2];
  uint8_t vps_sub_layers_max_minus1_present_flag;
  uint8_t max_tid_ref_present_flag;
  uint8_t default_ref_layers_active_flag;
  uint8_t vps_num_profile_tier_level_minus1;
  uint8_t num_add_olss;
  uint8_t default_output_layer_idc;
  uint8_t vps_num_rep_formats_minus1;
  uint8_t max_one_active_ref_layer_flag;
  uint8_t vps_poc_lsb_aligned_flag;
  uint8_t reserved71432[2];
  uint16_t sub_layer_flag_info_present_flag;  // bit i for output layer set i
  uint8_t direct_dep_type_len_minus2;
  uint8_t direct_dependency_all_layers_flag;
  uint8_t vps_non_vui_extension_length;
  uint8_t vps_vui_present_flag;
  uint16_t pic_width_vps_in_luma_samples;
  uint16_t pic_height_vps_in_luma_samples;
  uint8_t chroma_and_bit_depth_vps_present_flag;
  uint8_t conformance_window_vps_flag;
  uint8_t reserved71446[2];
  // Always a multiple of 8, since whole bytes are counted: a 30-byte NAL unit gives 240.
  uint32_t headerBits;  // written: bytes x 8, start code included
  uint8_t header[kVpsRbspBytes];
  // Lets the payload be separated from the total: with 240 header bits and 48 counted here, 192
  // are payload.
  uint32_t epc;  // written: bits that are not payload
};
static_assert(sizeof(HEVC_VIDEO_HEADER_PARAMS) == 71712);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, ptl) == 24);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, vps_max_dec_pic_buffering_minus1) == 572);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, vps_max_layer_id) == 668);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, layer_id_included_flag) == 676);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, vps_timing_info_present_flag) == 66212);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, vps_num_hrd_parameters) == 66232);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, cprms_present_flag) == 70332);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, vps_extension_flag) == 71356);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, scalability_mask_flag) == 71360);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, dimension_id) == 71378);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, vps_nuh_layer_id_present_flag) == 71410);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, highest_layer_idx_plus1) == 71419);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, vps_poc_lsb_aligned_flag) == 71431);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, sub_layer_flag_info_present_flag) == 71434);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, pic_width_vps_in_luma_samples) == 71440);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, headerBits) == 71448);
static_assert(offsetof(HEVC_VIDEO_HEADER_PARAMS, epc) == 71708);

// Scaling lists as the SPS and PPS records carry them.
struct HevcScalingLists {
  // Only the 16x16 and 32x32 sizes have a separate DC value, hence sizeId - 2: size 2 is at [0]
  // and size 3 at [1]. A stored 8 means a DC of 16.
  int32_t scaling_list_dc_coef_minus8[2][6];  // [sizeId - 2][matrixId]
  // Used when the mode flag of the list is 0, so that the list is copied instead of coded. A delta
  // of 0 then selects the default list rather than an earlier one.
  uint32_t scaling_list_pred_matrix_id_delta[4][6];
  uint8_t scaling_list_pred_mode_flag[4][6];
  int16_t scaling_list_delta_coef[4][6][64];  // the coded values of each list, in coding order
};
// The picture and sequence records both embed this structure and follow it with a fixed gap, so a
// size change here moves the later fields of both.
static_assert(sizeof(HevcScalingLists) == 3240);

// Carries the SPS syntax together with the picture size in CTBs, which is not coded but follows
// from the sample size and the block sizes. The block-size fields are logarithms with a bias, so
// they have to be combined before use.
struct HEVC_SEQUENCE_HEADER_PARAMS {  // 7,836 bytes
  uint32_t reserved0;
  uint32_t sps_video_parameter_set_id;
  uint32_t sps_max_sub_layers_minus1;
  uint8_t sps_temporal_id_nesting_flag;
  uint8_t reserved13[3];
  HevcProfileTierLevel ptl;
  uint32_t sps_seq_parameter_set_id;
  uint32_t chroma_format_idc;
  uint32_t separate_colour_plane_flag;
  uint32_t pic_width_in_luma_samples;
  uint32_t pic_height_in_luma_samples;
  // The picture size in CTBs, rounded up so that a partial block counts. With 64x64 CTBs,
  // 1920x1080 gives 30 by 17, because 1080 / 64 = 16.875.
  uint32_t PicWidthInCtbsY;
  uint32_t PicHeightInCtbsY;
  uint8_t conformance_window_flag;
  uint8_t reserved589[3];
  // In chroma units, as H.265 defines them: for 4:2:0 a bottom offset of 4 hides 8 luma rows,
  // which turns 1088 coded rows into 1080.
  uint32_t conf_win_offset[4];  // left, right, top, bottom
  uint32_t bit_depth_luma_minus8;
  uint32_t bit_depth_chroma_minus8;
  // Sets the number of low POC bits in a slice header. A value of 4 gives 8 bits, so
  // slice_pic_order_cnt_lsb wraps at 256.
  uint32_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t sps_sub_layer_ordering_info_present_flag;
  uint8_t reserved621[3];
  // Indexed by temporal sub-layer. When the ordering-info flag above is 0, the bitstream has a
  // single set of values, that of the highest sub-layer, and it applies to the lower ones too.
  uint32_t sps_max_dec_pic_buffering_minus1[kMaxSubLayers];
  uint32_t sps_max_num_reorder_pics[kMaxSubLayers];
  uint32_t sps_max_latency_increase_plus1[kMaxSubLayers];
  // The smallest coding block is 2^(value + 3), and the next field adds the steps up to the CTB.
  // Values 0 and 3 give 8x8 coding blocks and 64x64 CTBs. The picture width and height have to be
  // multiples of the smallest block.
  uint32_t log2_min_luma_coding_block_size_minus3;
  uint32_t log2_diff_max_min_luma_coding_block_size;
  // The same scheme with a base of 2: values 0 and 3 give transforms from 4x4 to 32x32.
  uint32_t log2_min_luma_transform_block_size_minus2;
  uint32_t log2_diff_max_min_luma_transform_block_size;
  uint32_t max_transform_hierarchy_depth_inter;
  uint32_t max_transform_hierarchy_depth_intra;
  uint8_t scaling_list_enabled_flag;
  // Counts only when scaling lists are enabled. If they are enabled and this is 0, the default
  // lists of H.265 apply, unless a PPS brings its own.
  uint8_t sps_scaling_list_data_present_flag;
  uint8_t reserved734[2];
  HevcScalingLists scaling;
  uint8_t reserved3976[3072];
  uint8_t amp_enabled_flag;
  uint8_t sample_adaptive_offset_enabled_flag;
  uint8_t pcm_enabled_flag;
  uint8_t reserved7051;
  // The PCM fields count only when pcm_enabled_flag is set. A value of 7 means 8-bit PCM samples.
  uint32_t pcm_sample_bit_depth_luma_minus1;
  uint32_t pcm_sample_bit_depth_chroma_minus1;
  uint32_t log2_min_pcm_luma_coding_block_size_minus3;
  uint32_t log2_diff_max_min_pcm_luma_coding_block_size;
  uint8_t pcm_loop_filter_disabled_flag;
  uint8_t reserved7069[135];
  uint8_t sps_temporal_mvp_enabled_flag;
  uint8_t strong_intra_smoothing_enabled_flag;
  uint8_t reserved7206[2];
  uint8_t vui_parameters_present_flag;
  uint8_t aspect_ratio_info_present_flag;
  uint8_t reserved7210[2];
  uint32_t aspect_ratio_idc;
  // Width and height are coded only for aspect_ratio_idc 255, the extended format; other values
  // choose a ratio from a table.
  uint32_t sar_width;
  uint32_t sar_height;
  uint8_t overscan_info_present_flag;
  uint8_t video_signal_type_present_flag;
  uint8_t reserved7226[2];
  uint32_t video_format;
  uint32_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  uint8_t reserved7237[3];
  uint32_t colour_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coeffs;
  uint8_t chroma_loc_info_present_flag;
  uint8_t reserved7253[3];
  uint32_t chroma_sample_loc_type_top_field;
  uint32_t chroma_sample_loc_type_bottom_field;
  uint8_t neutral_chroma_indication_flag;
  uint8_t field_seq_flag;
  uint8_t frame_field_info_present_flag;
  uint8_t default_display_window_flag;
  uint32_t def_disp_win_offset[4];  // left, right, top, bottom
  uint8_t vui_timing_info_present_flag;
  uint8_t bitstream_restriction_flag;
  uint8_t tiles_fixed_structure_flag;
  uint8_t motion_vectors_over_pic_boundaries_flag;
  uint8_t restricted_ref_pic_lists_flag;
  uint8_t reserved7289[3];
  uint32_t min_spatial_segmentation_idc;
  uint32_t max_bytes_per_pic_denom;
  uint32_t max_bits_per_min_cu_denom;
  uint32_t log2_max_mv_length_horizontal;
  uint32_t log2_max_mv_length_vertical;
  uint8_t sps_extension_present_flag;
  uint8_t bFWCreatesHeader;  // set: the firmware writes the VPS and SPS NAL units below
  uint8_t reserved7314[2];
  // Covers the SPS only. The VPS that the same create flag controls has its own count in the video
  // record.
  uint32_t headerBits;
  uint8_t header[kHevcSpsRbspBytes];
  uint32_t epc;
};
static_assert(sizeof(HEVC_SEQUENCE_HEADER_PARAMS) == 7836);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, ptl) == 16);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, sps_seq_parameter_set_id) == 560);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, conformance_window_flag) == 588);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, bit_depth_luma_minus8) == 608);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, sps_max_dec_pic_buffering_minus1) == 624);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, log2_min_luma_coding_block_size_minus3) == 708);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, scaling_list_enabled_flag) == 732);
// Checks the position of the coefficients through the embedded structure: the lists start at 736
// and the coefficients 168 bytes further on, at 904.
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, scaling) + offsetof(HevcScalingLists, scaling_list_delta_coef) == 904);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, amp_enabled_flag) == 7048);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, pcm_sample_bit_depth_luma_minus1) == 7052);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, pcm_loop_filter_disabled_flag) == 7068);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, sps_temporal_mvp_enabled_flag) == 7204);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, vui_parameters_present_flag) == 7208);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, aspect_ratio_idc) == 7212);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, video_format) == 7228);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, colour_primaries) == 7240);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, chroma_sample_loc_type_top_field) == 7256);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, neutral_chroma_indication_flag) == 7264);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, def_disp_win_offset) == 7268);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, vui_timing_info_present_flag) == 7284);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, min_spatial_segmentation_idc) == 7292);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, sps_extension_present_flag) == 7312);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, bFWCreatesHeader) == 7313);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, headerBits) == 7316);
static_assert(offsetof(HEVC_SEQUENCE_HEADER_PARAMS, epc) == 7832);

// Unlike the other parameter records, its output area collects several NAL units: the bit count
// and the buffer grow with each PPS, while epc describes only the latest. The buffer and the count
// therefore belong together and must be reset together.
struct HEVC_PICTURE_HEADER_PARAMS {  // 9,628 bytes
  uint32_t reserved0;
  uint32_t pps_pic_parameter_set_id;
  uint32_t pps_seq_parameter_set_id;
  uint8_t dependent_slice_segments_enabled_flag;
  uint8_t output_flag_present_flag;
  uint8_t reserved14[2];
  uint32_t num_extra_slice_header_bits;
  uint8_t sign_data_hiding_enabled_flag;
  uint8_t cabac_init_present_flag;
  uint8_t reserved22[2];
  uint32_t num_ref_idx_l0_default_active_minus1;
  uint32_t num_ref_idx_l1_default_active_minus1;
  int32_t init_qp_minus26;
  uint8_t constrained_intra_pred_flag;
  uint8_t transform_skip_enabled_flag;
  uint8_t cu_qp_delta_enabled_flag;
  uint8_t reserved39;
  // Sets how small a quantization group can get, as halvings of the CTB size: with 64x64 CTBs a
  // value of 1 lets QP change per 32x32 area. Used only when cu_qp_delta_enabled_flag is set.
  uint32_t diff_cu_qp_delta_depth;
  int32_t pps_cb_qp_offset;
  uint8_t reserved48[28];
  int32_t pps_cr_qp_offset;
  uint8_t reserved80[28];
  uint8_t pps_slice_chroma_qp_offsets_present_flag;
  uint8_t weighted_pred_flag;
  uint8_t weighted_bipred_flag;
  uint8_t transquant_bypass_enabled_flag;
  uint8_t tiles_enabled_flag;
  uint8_t entropy_coding_sync_enabled_flag;
  uint8_t reserved114[2];
  uint32_t num_tile_columns_minus1;
  uint32_t num_tile_rows_minus1;
  uint8_t uniform_spacing_flag;
  uint8_t reserved125[3];
  // Used only without uniform spacing. The last column is not listed and takes what remains: with
  // 30 CTBs, two columns and an entry of 13, the columns are 14 and 16 wide. Row heights work the
  // same way.
  uint32_t column_width_minus1[256];
  uint32_t row_height_minus1[256];
  uint8_t loop_filter_across_tiles_enabled_flag;
  uint8_t pps_loop_filter_across_slices_enabled_flag;
  uint8_t deblocking_filter_control_present_flag;
  // Lets a slice replace the filter settings below through its own
  // deblocking_filter_override_flag; otherwise the slice inherits them.
  uint8_t deblocking_filter_override_enabled_flag;
  uint8_t pps_deblocking_filter_disabled_flag;
  uint8_t reserved2181[3];
  // Stored halved, so 3 stands for an offset of 6. The tc offset uses the same scale.
  int32_t pps_beta_offset_div2;
  int32_t pps_tc_offset_div2;
  uint8_t pps_scaling_list_data_present_flag;
  uint8_t reserved2193[3];
  HevcScalingLists scaling;
  uint8_t reserved5436[3072];
  uint8_t lists_modification_present_flag;
  // Merge candidates can be derived in parallel within areas of 2^(value + 2) samples; 0 gives 4x4
  // areas, which means no parallel merging.
  uint8_t log2_parallel_merge_level_minus2;
  uint8_t slice_segment_header_extension_present_flag;
  uint8_t pps_extension_present_flag;
  uint8_t pps_range_extension_flag;
  uint8_t pps_multilayer_extension_flag;
  uint8_t reserved8514[2];
  uint32_t pps_extension_6bits;
  // From here to the SAO offset scales, the fields belong to the range extension and matter only
  // when pps_extension_present_flag and pps_range_extension_flag are both set.
  uint32_t log2_max_transform_skip_block_size_minus2;
  uint8_t cross_component_prediction_enabled_flag;
  uint8_t chroma_qp_offset_list_enabled_flag;
  uint8_t reserved8526[2];
  uint32_t diff_cu_chroma_qp_offset_depth;
  // A value of n makes entries 0 to n of both offset lists valid; the six places allow values up
  // to 5.
  uint32_t chroma_qp_offset_list_len_minus1;
  int32_t cb_qp_offset_list[6];
  int32_t cr_qp_offset_list[6];
  uint32_t log2_sao_offset_scale_luma;
  uint32_t log2_sao_offset_scale_chroma;
  uint8_t bFWCreatesHeader;  // must equal the sequence record's
  uint8_t reserved8593[3];
  // Also marks where the buffer's used part ends: three PPS units of 12 bytes make 288 bits, so a
  // fourth starts at byte 36.
  uint32_t headerBits;  // every PPS written so far
  uint8_t header[kHevcPpsRbspBytes];
  // Cannot be subtracted from headerBits to get a payload size once there is more than one PPS, as
  // that count covers them all.
  uint32_t epc;  // of the last PPS
};
static_assert(sizeof(HEVC_PICTURE_HEADER_PARAMS) == 9628);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, num_extra_slice_header_bits) == 16);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, init_qp_minus26) == 32);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, pps_cr_qp_offset) == 76);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, pps_slice_chroma_qp_offsets_present_flag) == 108);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, column_width_minus1) == 128);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, row_height_minus1) == 1152);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, loop_filter_across_tiles_enabled_flag) == 2176);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, pps_beta_offset_div2) == 2184);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, scaling) == 2196);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, lists_modification_present_flag) == 8508);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, pps_extension_6bits) == 8516);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, diff_cu_chroma_qp_offset_depth) == 8528);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, cb_qp_offset_list) == 8536);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, log2_sao_offset_scale_luma) == 8584);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, bFWCreatesHeader) == 8592);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, headerBits) == 8596);
static_assert(offsetof(HEVC_PICTURE_HEADER_PARAMS, epc) == 9624);

// One short-term reference picture set, in coded form and in derived form. The coded part has two
// alternatives, chosen by the first flag: prediction from another set, or explicit lists of
// negative and positive POC distances. Both lead to the same derived fields.
struct HEVC_SHORT_TERM_RPS {  // 388 bytes
  uint8_t inter_ref_pic_set_prediction_flag;
  uint8_t reserved1[3];
  // Says how far back the set used for prediction lies. H.265 codes it only for a slice's own set;
  // a set in the SPS predicts from the one just before it.
  uint32_t delta_idx_minus1;
  uint8_t delta_rps_sign;
  uint8_t reserved9[3];
  // Combined with the sign into the shift applied to the other set: (1 - 2 x sign) x (value + 1),
  // so sign 1 and value 0 shift by -1.
  uint32_t abs_delta_rps_minus1;
  uint8_t used_by_curr_pic_flag[16];
  uint8_t use_delta_flag[16];
  uint32_t num_negative_pics;
  uint32_t num_positive_pics;
  // Each entry is the distance from the previous picture in the list, less one, not from the
  // current picture.
  uint32_t delta_poc_s0_minus1[16];
  uint8_t used_by_curr_pic_s0_flag[16];
  uint32_t delta_poc_s1_minus1[16];
  uint8_t used_by_curr_pic_s1_flag[16];
  // Derived (H.265 7.4.8); the firmware derives them from the fields above.
  uint32_t NumNegativePics;
  uint32_t NumPositivePics;
  uint8_t UsedByCurrPicS0[16];
  uint8_t UsedByCurrPicS1[16];
  // Running sums of the coded steps. Coded s0 steps of 0 and 1 give -1 and -3, an s1 step of 1
  // gives +2, and NumDeltaPocs is then 3. S0 is negative and S1 positive, both with the nearest
  // picture first.
  int32_t DeltaPocS0[16];
  int32_t DeltaPocS1[16];
  uint32_t NumDeltaPocs;
};
static_assert(sizeof(HEVC_SHORT_TERM_RPS) == 388);
static_assert(offsetof(HEVC_SHORT_TERM_RPS, num_negative_pics) == 48);
static_assert(offsetof(HEVC_SHORT_TERM_RPS, used_by_curr_pic_s1_flag) == 200);
static_assert(offsetof(HEVC_SHORT_TERM_RPS, NumNegativePics) == 216);
static_assert(offsetof(HEVC_SHORT_TERM_RPS, DeltaPocS0) == 256);
static_assert(offsetof(HEVC_SHORT_TERM_RPS, NumDeltaPocs) == 384);

// Joins what stays the same for the sequence with what changes per slice. The sequence part holds
// the candidate sets and long-term candidates, and the slice part selects from them or adds its
// own.
struct HEVC_RPS_PARAMS {  // 26,132 bytes
  uint32_t num_short_term_ref_pic_sets;
  HEVC_SHORT_TERM_RPS sets[kMaxShortTermSets + 1];
  uint8_t long_term_ref_pics_present_flag;
  uint8_t reserved25225[3];
  uint32_t num_long_term_ref_pics_sps;
  uint32_t lt_ref_pic_poc_lsb_sps[kLongTermPictures];
  uint8_t used_by_curr_pic_lt_sps_flag[kLongTermPictures];
  // The slice's part (the 820 bytes an encode command carries).
  uint8_t short_term_ref_pic_set_sps_flag;
  uint8_t reserved25313[3];
  // Picks one of the SPS sets, and counts only when the flag above is 1. With the flag at 0 the
  // slice codes a set of its own.
  uint32_t short_term_ref_pic_set_idx;
  HEVC_SHORT_TERM_RPS slice_set;  // working copy of the slice's set
  // The long-term arrays below hold the entries chosen from the SPS first and the explicitly coded
  // ones after them. The two counts together must not exceed the 16 places.
  uint32_t num_long_term_sps;
  uint32_t num_long_term_pics;
  uint32_t poc_lsb_lt[kLongTermPictures];
  // Index into lt_ref_pic_poc_lsb_sps, meaningful only for the first num_long_term_sps entries;
  // the later ones use poc_lsb_lt instead.
  uint32_t lt_idx_sps[kLongTermPictures];
  uint8_t used_by_curr_pic_lt_flag[kLongTermPictures];
  uint8_t delta_poc_msb_present_flag[kLongTermPictures];
  uint32_t delta_poc_msb_cycle_lt[kLongTermPictures];
  uint32_t UsedByCurrPicLt[kLongTermPictures];
  uint32_t PocLsbLt[kLongTermPictures];
  // Accumulated form of the coded cycles: coded values 1 and 2 become 1 and 3. H.265 restarts the
  // sum at the first explicitly coded picture, so the two groups do not run into each other.
  uint32_t DeltaPocMsbCycleLt[kLongTermPictures];
};
static_assert(sizeof(HEVC_RPS_PARAMS) == 26132);
static_assert(offsetof(HEVC_RPS_PARAMS, long_term_ref_pics_present_flag) == 25224);
static_assert(offsetof(HEVC_RPS_PARAMS, lt_ref_pic_poc_lsb_sps) == 25232);
static_assert(offsetof(HEVC_RPS_PARAMS, used_by_curr_pic_lt_sps_flag) == 25296);
// Start of the slice part: 25,312 + 820 = 26,132, the end of the record, so the bytes an encode
// command carries reach exactly to the end.
static_assert(offsetof(HEVC_RPS_PARAMS, short_term_ref_pic_set_sps_flag) == 25312);
static_assert(offsetof(HEVC_RPS_PARAMS, short_term_ref_pic_set_idx) == 25316);
static_assert(offsetof(HEVC_RPS_PARAMS, num_long_term_sps) == 25708);
static_assert(offsetof(HEVC_RPS_PARAMS, poc_lsb_lt) == 25716);
static_assert(offsetof(HEVC_RPS_PARAMS, lt_idx_sps) == 25780);
static_assert(offsetof(HEVC_RPS_PARAMS, used_by_curr_pic_lt_flag) == 25844);
static_assert(offsetof(HEVC_RPS_PARAMS, delta_poc_msb_present_flag) == 25860);
static_assert(offsetof(HEVC_RPS_PARAMS, delta_poc_msb_cycle_lt) == 25876);
static_assert(offsetof(HEVC_RPS_PARAMS, UsedByCurrPicLt) == 25940);

// One encoding context's slice-header record: the syntax elements in their
// order, the fields only the pipe reads, and what the writer writes back.
// Shared by the firmware and the host driver (no host layout is pinned for
// it).
inline constexpr uint32_t kSliceMapRows = 256;
// Order matters at one point: the host and pipe fields must stay ahead of headerBits, as only a
// prefix of the record is copied from an encode command. The writer's output and its large arrays
// come last for that reason.
struct HEVC_SLICE_HEADER_PARAMS {
  uint32_t nal_unit_type;
  uint8_t first_slice_segment_in_pic_flag;
  uint8_t no_output_of_prior_pics_flag;
  uint32_t slice_pic_parameter_set_id;
  // A dependent segment takes the fields from slice_type up to the entry points from the preceding
  // independent segment, and its own header does not repeat them.
  uint8_t dependent_slice_segment_flag;
  // Counted in CTBs in raster order: in a picture 30 CTBs wide, a segment that starts at row 4 has
  // address 120. The first segment of a picture codes no address.
  uint32_t slice_segment_address;
  // The coded H.265 element numbers B as 0 and P as 1, the reverse of this field, so the value
  // cannot be copied to the bitstream as it is.
  uint32_t slice_type;  // 0 P, 1 B, 2 I
  uint8_t pic_output_flag;
  uint32_t colour_plane_id;
  uint32_t slice_pic_order_cnt_lsb;
  uint8_t slice_temporal_mvp_enabled_flag;
  uint8_t slice_sao_luma_flag;
  uint8_t slice_sao_chroma_flag;
  uint8_t num_ref_idx_active_override_flag;
  int32_t num_ref_idx_l0_active_minus1;  // -1: no such list
  int32_t num_ref_idx_l1_active_minus1;
  uint8_t ref_pic_list_modification_flag_l0;
  uint32_t list_entry_l0[kListEntries];
  uint8_t ref_pic_list_modification_flag_l1;
  uint32_t list_entry_l1[kListEntries];
  uint8_t mvd_l1_zero_flag;
  uint8_t cabac_init_flag;
  uint8_t collocated_from_l0_flag;
  uint32_t collocated_ref_idx;
  uint8_t luma_log2_weight_denom;
  // Added to the luma denominator: 6 with a delta of -1 gives a chroma denominator of 5.
  int8_t delta_chroma_log2_weight_denom;
  uint8_t luma_weight_l0_flag[16];
  uint8_t luma_weight_l1_flag[16];
  uint8_t chroma_weight_l0_flag[16];
  uint8_t chroma_weight_l1_flag[16];
  int8_t luma_offset_l0[16];
  int8_t luma_offset_l1[16];
  // Relative to the neutral weight of 2^denominator: with a luma denominator of 6, a delta of -4
  // means 64 - 4 = 60.
  int8_t delta_luma_weight_l0[16];
  int8_t delta_luma_weight_l1[16];
  int8_t delta_chroma_weight_l0[16][2];
  int8_t delta_chroma_weight_l1[16][2];
  // Wider than the luma offsets because the coded delta can reach -512, which does not fit in 8
  // bits.
  int16_t delta_chroma_offset_l0[16][2];
  int16_t delta_chroma_offset_l1[16][2];
  uint32_t five_minus_max_num_merge_cand;
  int32_t slice_qp_delta;
  int32_t slice_cb_qp_offset;
  int32_t slice_cr_qp_offset;
  uint8_t cu_chroma_qp_offset_enabled_flag;
  uint8_t deblocking_filter_override_flag;
  uint8_t slice_deblocking_filter_disabled_flag;
  int32_t slice_beta_offset_div2;
  int32_t slice_tc_offset_div2;
  uint8_t slice_loop_filter_across_slices_enabled_flag;
  uint32_t num_entry_point_offsets;
  // Bits per coded entry point offset, less one. It has to fit the largest offset: a substream of
  // 1000 bytes is coded as 999, which takes 10 bits, so the value is 9.
  uint32_t offset_len_minus1;
  uint32_t slice_segment_header_extension_length;
  uint32_t TemporalId;
  // Read by the pipe only.
  uint32_t currentRefIdMap;     // bits 2k+1..2k list 0 position k, 9+2k..8+2k list 1
  // Two bits per position leave room for four positions per list and ids 0 to 3. List 0 with ids 0
  // and 2 and list 1 with id 1 give (2 << 2) + (1 << 8) = 0x108.
  uint32_t collocatedRefIdMap;  // the same for the collocated picture's references
  // Four ids by four ids make the sixteen entries. In H.265 motion vector scaling 256 stands for a
  // factor of one; a neighbour distance of 2 and a target distance of 1 give 128, which halves the
  // vector. The signed range -4096 to 4095 is what needs 13 bits.
  uint16_t spatialScale[16];    // [neighbour's reference id][target id], 13-bit
  uint16_t temporalScale[16];   // [collocated block's reference id][target id]
  uint8_t prepared;
  // The frame's slices (host fields): the slice number of each CTU row
  // (pictures of at most 256 CTU rows), the rows per slice segment (0: a
  // slice is one segment), the CTUs per slice (0: slices follow the map;
  // else a whole number of CTU rows), and the host's header buffer of each
  // slice with the size each holds.
  uint8_t slices_map_rows[kSliceMapRows];
  // With 30 CTUs per row and 17 rows, a ctusPerSlice of 120 gives slices of four rows, five in all
  // with one row in the last. Two rows per segment then split a full slice into two segments.
  uint32_t rowsPerSlice, rowsPerSegment, ctusPerSlice;
  uint32_t sliceHeaderBuffer[kSliceMapRows];
  uint32_t sliceHeaderBufferSize;
  // Written by the slice-header writer.
  uint32_t headerBits;
  uint8_t header[kSliceHeaderBytes];
  // Holds one extension byte per 32-bit entry, so the array takes four times the memory of the
  // bytes it stands for.
  uint32_t slice_segment_header_extension_data_byte[kExtensionBytes];
  // The size of a substream less one, as the header codes it, whereas entry_point_size has the
  // plain byte count: 1000 bytes appear as 999 here.
  uint32_t entry_point_offset_minus1[kEntryPoints];
  uint32_t entry_point_size[kEntryPoints];  // byte sizes of the substreams
};
// The fields the host gives (and the pipe's) lie in the record's first
// 2,404 bytes, the part of an encode command the flow controller copies.
inline constexpr uint32_t kSliceRecordHostPrefix = 2404;
// Fails the build if new fields push the writer's output beyond the copied prefix, which would
// leave host fields uncopied. headerBits now lies at 1928, so the copy runs 476 bytes past the
// host's fields into headerBits and header; what the writer stored there does not survive a new
// command's copy.
static_assert(offsetof(HEVC_SLICE_HEADER_PARAMS, headerBits) <= kSliceRecordHostPrefix);

}  // namespace davev_syntax
