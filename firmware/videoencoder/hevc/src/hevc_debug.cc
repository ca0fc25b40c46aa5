// The initialisation's dump for diagnosis: with verbose bit 0x10 the
// host's initialisation settings, one "name: value" line each; with bit
// 0x02 the fields of the sequence and picture parameter records under the
// H.265 names of their syntax elements. A frame's dump at its pipe start:
// with bit 0x04 its slice-header parameters, with bit 0x200 the reference
// picture sets. The dumps change nothing.
#include <cstdio>

#include "videoencoder/hevc_init.h"
#include "videoencoder/host_protocol.h"
#include "yomble/logger.h"

namespace davev_hevc {

using namespace davev;

namespace {

// A setting of the initialisation command: its name and where it lies.
struct Setting {
  const char* name;
  // Counted from the start of the command, so payload offsets go through P() first. DebugInit adds
  // `bytes` to it to see whether the setting lies inside the record.
  uint32_t offset;
  // Also picks the reader in DebugInit: 1 takes Get8, 2 takes Get16 and anything else Get32, so an
  // entry with another width would be read as four bytes.
  uint8_t bytes;  // 1, 2 or 4
};

// The payload offsets the settings are known by, 24 bytes into the command.
constexpr uint32_t P(uint32_t payload) { return payload + kOffPayload; }

// Printed in table order. The offsets follow the layout of the host's command; only the dump uses
// them, so an edit here changes what is printed and not how a frame is coded.
const Setting kSettings[] = {
    {"width", kInitWidth, 4},
    {"height", kInitHeight, 4},
    {"EnableSelStatsFlags", P(8), 4},
    {"bEnableFwOverride", P(12), 1},
    {"bEnableMBInputCtrl", P(13), 1},
    {"bEnableContextSwitchInTheMiddleOfAFrame", P(14), 1},
    {"bDisableBinCountsInNALunitCheck", P(15), 1},
    {"MaxMvsPer2Mb", P(16), 4},
    {"BFrames", P(24), 4},
    {"LowDelay", P(32), 4},
    {"bDisableIntra4x4", P(11004), 1},
    {"bDisableIntra8x8", P(11005), 1},
    {"bDisableIntra16x16", P(11006), 1},
    {"bRestrictInter4x4", P(11007), 1},
    {"search_range", P(11008), 2},
    {"disable_skip_mode", P(11010), 1},
    {"disable_intra_mode", P(11011), 1},
    {"enable_IPCM_in_IntraSlice", P(11012), 1},
    {"bSkipThrdEn", P(11014), 1},
    {"no_bipred", P(11015), 1},
    {"pix_pck", P(11016), 1},
    {"lowResMeEnable", P(11017), 1},
    {"mode_8x8_transform", P(11020), 4},
    {"skip_mode", P(11024), 2},
    {"qcoeff_cancel", P(11028), 2},
    {"visible_offx", P(11040), 4},
    {"visible_offy", P(11044), 4},
    {"visible_width", P(11048), 4},
    {"visible_height", P(11052), 4},
    {"sao_enb_config", P(11056), 4},
    {"sao_rdd_off_offset_luma", P(11060), 4},
    {"sao_rdd_off_offset_chroma", P(11064), 4},
    {"sao_eo_bo_offset_config", P(11068), 4},
    {"input_bitdepth", P(11072), 4},
    {"ltr_refidx", P(11076), 4},
    {"long_term_ref", P(11080), 4},
    {"max_num_ref_frames", P(11084), 4},
    {"ui32Bitrate", P(11232), 4},
    {"ui32IdrPeriod", P(11236), 4},
    {"bAllowFrameReordering", P(11244), 1},
    {"TotalNumberOfFrames", P(11248), 4},
    {"ui32AverageNonDroppableFrameRate", P(11252), 4},
    {"ui32ExpectedFrameRate", P(11256), 4},
    {"ui32RCFlag", P(11260), 4},
    {"bEnableQPMod", P(11264), 1},
    {"bEnableQPModChroma", P(11265), 1},
    {"bEnableLamdaMod", P(11266), 1},
    {"vQPMod", P(11267), 1},
    {"lvQPMod", P(11268), 1},
    {"deRQPMod", P(11269), 1},
    {"bEnableQPModRefresh", P(11272), 1},
    {"bUseCAVLCBits", P(11273), 1},
    {"bUseFrameDrop", P(11274), 1},
    {"eStaticAreasLowQpSel", P(11280), 4},
    {"RealTimeClient", P(11284), 4},
    {"SoftMinQP", P(11288), 4},
    {"ME_FullPelLambda", P(11304), 4},
    {"ME_SubPelLambda", P(11308), 4},
    {"ME_LowResLambda", P(11312), 4},
    {"MD_InterLambda", P(11316), 4},
    {"MD_IntraLambda", P(11320), 4},
    {"MD_IntraOffset", P(11324), 4},
    {"usageMode", P(11328), 4},
    {"ui32InitialQpI", P(11332), 4},
    {"ui32InitialQpP", P(11336), 4},
    {"ui32InitialQpB", P(11340), 4},
};

// Prints one line such as "SPSparams.chroma_format_idc 1". The value arrives widened to 64 bits so
// that negative offsets and large unsigned words both print right, and the cast to long long
// matches %lld whatever type int64_t is on the platform.
void Line(const char* prefix, const char* name, int64_t value) {
  CLogger::Print("%s.%s %lld\n", prefix, name, static_cast<long long>(value));
}
// The same for one array element, for example "SPSparams.sps_max_num_reorder_pics[2] 0". The
// argument count picks the overload.
void Line(const char* prefix, const char* name, uint32_t index, int64_t value) {
  CLogger::Print("%s.%s[%u] %lld\n", prefix, name, index, static_cast<long long>(value));
}

}  // namespace

// The two halves read different sources: bit 0x10 prints the host's bytes from `record`, bit 0x02
// prints the members sps_ and pps_. Those have to be filled before the call, or the second half
// shows what they held earlier. A null record ends both halves.
void HevcCore::DebugInit(const uint8_t* record, uint32_t size) const {
  if (!record) {
    CLogger::Print("NULL video context!!!\n");
    return;
  }
  if (p_.verbose & 0x10) {
    CLogger::Print("----KODO_VERBOSE_INIT_PARAMS----\n");
    for (const Setting& s : kSettings) {
      // `size` bounds each read. The last table entry, payload offset 11340, lies at 11364 in the
      // command and so needs 11368 bytes; in a shorter command it is left out while the entries
      // that fit still print.
      if (s.offset + s.bytes > size) continue;
      // Each width is widened to an unsigned word and printed with %u, so a four-byte setting of
      // -1 shows as 4294967295.
      const uint32_t v = s.bytes == 1 ? Get8(record, s.offset) : s.bytes == 2 ? Get16(record, s.offset)
                                                                            : Get32(record, s.offset);
      CLogger::Print("%s: %u\n", s.name, v);
    }
  }
  if (!(p_.verbose & 0x02)) return;
  CLogger::Print("----KODO_VERBOSE_SPS_PPS----\n");
  const HEVC_SEQUENCE_HEADER_PARAMS& s = sps_;
  const char* S = "SPSparams";
// The field's spelling becomes the printed name through #field, so renaming a record member also
// changes the dump. The int64_t cast keeps signed members negative and lets fields of different
// widths share one Line().
#define SPS(field) Line(S, #field, int64_t(s.field))
  SPS(sps_video_parameter_set_id);
  SPS(sps_max_sub_layers_minus1);
  SPS(sps_temporal_id_nesting_flag);
  // The profile fields sit in the nested ptl record. SPS(ptl.general_profile_space) would print
  // the "ptl." as well, so these four lines give the bare syntax name by hand.
  Line(S, "general_profile_space", s.ptl.general_profile_space);
  Line(S, "general_tier_flag", s.ptl.general_tier_flag);
  Line(S, "general_profile_idc", s.ptl.general_profile_idc);
  Line(S, "general_level_idc", s.ptl.general_level_idc);
  SPS(sps_seq_parameter_set_id);
  SPS(chroma_format_idc);
  SPS(separate_colour_plane_flag);
  SPS(pic_width_in_luma_samples);
  SPS(pic_height_in_luma_samples);
  SPS(conformance_window_flag);
  // The names are matched to conf_win_offset by index, so this table must keep the order of that
  // array or values print under the wrong name.
  static const char* const kWindow[] = {"conf_win_left_offset", "conf_win_right_offset", "conf_win_top_offset",
                                        "conf_win_bottom_offset"};
  for (uint32_t i = 0; i < 4; ++i) Line(S, kWindow[i], s.conf_win_offset[i]);
  SPS(bit_depth_luma_minus8);
  SPS(bit_depth_chroma_minus8);
  SPS(log2_max_pic_order_cnt_lsb_minus4);
  SPS(sps_sub_layer_ordering_info_present_flag);
  // The number of sub-layers, held to kMaxSubLayers. sps_max_sub_layers_minus1 = 2 gives 3, so
  // indexes 0 to 2 print. Comparing before adding 1 means a huge value gives kMaxSubLayers and
  // cannot wrap to 0.
  const uint32_t layers = s.sps_max_sub_layers_minus1 < davev_syntax::kMaxSubLayers ? s.sps_max_sub_layers_minus1 + 1 : davev_syntax::kMaxSubLayers;
  for (uint32_t i = 0; i < layers; ++i) {
    Line(S, "sps_max_dec_pic_buffering_minus1", i, s.sps_max_dec_pic_buffering_minus1[i]);
    Line(S, "sps_max_num_reorder_pics", i, s.sps_max_num_reorder_pics[i]);
    Line(S, "sps_max_latency_increase_plus1", i, s.sps_max_latency_increase_plus1[i]);
  }
  SPS(log2_min_luma_coding_block_size_minus3);
  SPS(log2_diff_max_min_luma_coding_block_size);
  SPS(log2_min_luma_transform_block_size_minus2);
  SPS(log2_diff_max_min_luma_transform_block_size);
  SPS(max_transform_hierarchy_depth_inter);
  SPS(max_transform_hierarchy_depth_intra);
  SPS(scaling_list_enabled_flag);
  SPS(sps_scaling_list_data_present_flag);
  SPS(amp_enabled_flag);
  SPS(sample_adaptive_offset_enabled_flag);
  SPS(pcm_enabled_flag);
  SPS(pcm_sample_bit_depth_luma_minus1);
  SPS(pcm_sample_bit_depth_chroma_minus1);
  SPS(log2_min_pcm_luma_coding_block_size_minus3);
  SPS(log2_diff_max_min_pcm_luma_coding_block_size);
  SPS(pcm_loop_filter_disabled_flag);
  SPS(sps_temporal_mvp_enabled_flag);
  SPS(strong_intra_smoothing_enabled_flag);
  SPS(vui_parameters_present_flag);
  SPS(aspect_ratio_info_present_flag);
  SPS(aspect_ratio_idc);
  SPS(sar_width);
  SPS(sar_height);
  SPS(overscan_info_present_flag);
  SPS(video_signal_type_present_flag);
  SPS(video_format);
  SPS(video_full_range_flag);
  SPS(colour_description_present_flag);
  SPS(colour_primaries);
  SPS(transfer_characteristics);
  SPS(matrix_coeffs);
  SPS(chroma_loc_info_present_flag);
  SPS(chroma_sample_loc_type_top_field);
  SPS(chroma_sample_loc_type_bottom_field);
  SPS(neutral_chroma_indication_flag);
  SPS(field_seq_flag);
  SPS(frame_field_info_present_flag);
  SPS(default_display_window_flag);
  static const char* const kDisplay[] = {"def_disp_win_left_offset", "def_disp_win_right_offset",
                                         "def_disp_win_top_offset", "def_disp_win_bottom_offset"};
  for (uint32_t i = 0; i < 4; ++i) Line(S, kDisplay[i], s.def_disp_win_offset[i]);
  SPS(vui_timing_info_present_flag);
  SPS(bitstream_restriction_flag);
  SPS(tiles_fixed_structure_flag);
  SPS(motion_vectors_over_pic_boundaries_flag);
  SPS(restricted_ref_pic_lists_flag);
  SPS(min_spatial_segmentation_idc);
  SPS(max_bytes_per_pic_denom);
  SPS(max_bits_per_min_cu_denom);
  SPS(log2_max_mv_length_horizontal);
  SPS(log2_max_mv_length_vertical);
  SPS(sps_extension_present_flag);
#undef SPS
  const HEVC_PICTURE_HEADER_PARAMS& p = pps_;
  const char* Q = "PPSParams";
// Works as SPS() does, but reads `p` and prints under "PPSParams". Each macro is undefined after
// its part, since macros ignore function scope and would reach the rest of the file.
#define PPS(field) Line(Q, #field, int64_t(p.field))
  PPS(pps_pic_parameter_set_id);
  PPS(pps_seq_parameter_set_id);
  PPS(dependent_slice_segments_enabled_flag);
  PPS(output_flag_present_flag);
  PPS(num_extra_slice_header_bits);
  PPS(sign_data_hiding_enabled_flag);
  PPS(cabac_init_present_flag);
  PPS(num_ref_idx_l0_default_active_minus1);
  PPS(num_ref_idx_l1_default_active_minus1);
  PPS(init_qp_minus26);
  PPS(constrained_intra_pred_flag);
  PPS(transform_skip_enabled_flag);
  PPS(cu_qp_delta_enabled_flag);
  PPS(diff_cu_qp_delta_depth);
  PPS(pps_cb_qp_offset);
  PPS(pps_cr_qp_offset);
  PPS(pps_slice_chroma_qp_offsets_present_flag);
  PPS(weighted_pred_flag);
  PPS(weighted_bipred_flag);
  PPS(transquant_bypass_enabled_flag);
  PPS(tiles_enabled_flag);
  PPS(entropy_coding_sync_enabled_flag);
  PPS(num_tile_columns_minus1);
  PPS(num_tile_rows_minus1);
  PPS(uniform_spacing_flag);
  // Sizes are in the syntax only for non-uniform tiles. The loops stop before the "minus1" counts
  // because the last column and row take what remains: num_tile_columns_minus1 = 3 means four
  // columns and prints widths 0 to 2. The bound of 256 limits the index when the record holds a
  // larger count.
  if (p.tiles_enabled_flag && !p.uniform_spacing_flag) {
    for (uint32_t i = 0; i < p.num_tile_columns_minus1 && i < 256; ++i)
      Line(Q, "column_width_minus1", i, p.column_width_minus1[i]);
    for (uint32_t i = 0; i < p.num_tile_rows_minus1 && i < 256; ++i)
      Line(Q, "row_height_minus1", i, p.row_height_minus1[i]);
  }
  PPS(loop_filter_across_tiles_enabled_flag);
  PPS(pps_loop_filter_across_slices_enabled_flag);
  PPS(deblocking_filter_control_present_flag);
  PPS(deblocking_filter_override_enabled_flag);
  PPS(pps_deblocking_filter_disabled_flag);
  PPS(pps_beta_offset_div2);
  PPS(pps_tc_offset_div2);
  PPS(pps_scaling_list_data_present_flag);
  PPS(lists_modification_present_flag);
  PPS(log2_parallel_merge_level_minus2);
  PPS(slice_segment_header_extension_present_flag);
  PPS(pps_extension_present_flag);
  PPS(pps_range_extension_flag);
  PPS(pps_multilayer_extension_flag);
  PPS(pps_extension_6bits);
  PPS(log2_max_transform_skip_block_size_minus2);
  PPS(cross_component_prediction_enabled_flag);
  PPS(chroma_qp_offset_list_enabled_flag);
  PPS(diff_cu_chroma_qp_offset_depth);
  PPS(chroma_qp_offset_list_len_minus1);
  // The count is stored minus 1, hence `<=`: a value of 2 prints entries 0 to 2. The bound of 6
  // stops a larger count, and with the enable flag clear nothing prints.
  for (uint32_t i = 0; i <= p.chroma_qp_offset_list_len_minus1 && i < 6 && p.chroma_qp_offset_list_enabled_flag; ++i) {
    Line(Q, "cb_qp_offset_list", i, p.cb_qp_offset_list[i]);
    Line(Q, "cr_qp_offset_list", i, p.cr_qp_offset_list[i]);
  }
  PPS(log2_sao_offset_scale_luma);
  PPS(log2_sao_offset_scale_chroma);
#undef PPS
}

}  // namespace davev_hevc

namespace davev_hevc {
namespace {

// A short-term set's fields (syntax, then derived) under `prefix`.
void SetLines(const char* prefix, const HEVC_SHORT_TERM_RPS& e) {
#define ST(field) Line(prefix, #field, int64_t(e.field))
// All 16 entries print whatever the counts say. In the S0 and S1 arrays, entries at or past the
// set's own counts do not belong to it.
#define ST16(field) \
  for (uint32_t i = 0; i < 16; ++i) Line(prefix, #field, i, int64_t(e.field[i]))
  ST(inter_ref_pic_set_prediction_flag);
  ST(delta_idx_minus1);
  ST(delta_rps_sign);
  ST(abs_delta_rps_minus1);
  ST16(used_by_curr_pic_flag);
  ST16(use_delta_flag);
  ST(num_negative_pics);
  ST(num_positive_pics);
  ST16(delta_poc_s0_minus1);
  ST16(used_by_curr_pic_s0_flag);
  ST16(delta_poc_s1_minus1);
  ST16(used_by_curr_pic_s1_flag);
  // The derived values start here. They matter most for a set predicted from another one: its
  // syntax carries no num_negative_pics or num_positive_pics, so only these lines show which
  // pictures it names.
  ST(NumNegativePics);
  ST(NumPositivePics);
  ST16(UsedByCurrPicS0);
  ST16(UsedByCurrPicS1);
  ST16(DeltaPocS0);
  ST16(DeltaPocS1);
  ST(NumDeltaPocs);
#undef ST16
#undef ST
}

}  // namespace

// A frame's dump at its pipe start: with bit 0x04 the context's slice-header
// parameters under their syntax names, with bit 0x200 every short-term set
// of the SPS's table and the long-term part. It changes nothing.
void HevcCore::DebugEncode(uint32_t context) const {
  if (p_.verbose & 0x04) {
    CLogger::Print("----KODO_VERBOSE_SLICE----\n");
    // The low bit picks one of two slice records, so contexts 0 and 2 show the same one and the
    // index cannot go past 1.
    const HEVC_SLICE_HEADER_PARAMS& s = slice_[context & 1];
    const char* S = "SHParams";
#define SH(field) Line(S, #field, int64_t(s.field))
// Prints the first n elements. The lists below print in full even when the flag that would put
// them in the slice header is clear.
#define SHN(field, n) \
  for (uint32_t i = 0; i < (n); ++i) Line(S, #field, i, int64_t(s.field[i]))
    SH(nal_unit_type);
    SH(first_slice_segment_in_pic_flag);
    SH(no_output_of_prior_pics_flag);
    SH(slice_pic_parameter_set_id);
    SH(dependent_slice_segment_flag);
    SH(slice_segment_address);
    SH(slice_type);
    SH(pic_output_flag);
    SH(colour_plane_id);
    SH(slice_pic_order_cnt_lsb);
    SH(slice_temporal_mvp_enabled_flag);
    SH(slice_sao_luma_flag);
    SH(slice_sao_chroma_flag);
    SH(num_ref_idx_active_override_flag);
    SH(num_ref_idx_l0_active_minus1);
    SH(num_ref_idx_l1_active_minus1);
    SH(ref_pic_list_modification_flag_l0);
    SHN(list_entry_l0, davev_syntax::kListEntries);
    SH(ref_pic_list_modification_flag_l1);
    SHN(list_entry_l1, davev_syntax::kListEntries);
    SH(mvd_l1_zero_flag);
    SH(cabac_init_flag);
    SH(collocated_from_l0_flag);
    SH(collocated_ref_idx);
    SH(luma_log2_weight_denom);
    SH(delta_chroma_log2_weight_denom);
    // Sixteen entries of each weight array print. Those above num_ref_idx_l0_active_minus1 or
    // num_ref_idx_l1_active_minus1 belong to no active reference.
    SHN(luma_weight_l0_flag, 16);
    SHN(luma_weight_l1_flag, 16);
    SHN(chroma_weight_l0_flag, 16);
    SHN(chroma_weight_l1_flag, 16);
    SHN(luma_offset_l0, 16);
    SHN(luma_offset_l1, 16);
    SHN(delta_luma_weight_l0, 16);
    SHN(delta_luma_weight_l1, 16);
    SH(five_minus_max_num_merge_cand);
    SH(slice_qp_delta);
    SH(slice_cb_qp_offset);
    SH(slice_cr_qp_offset);
    SH(cu_chroma_qp_offset_enabled_flag);
    SH(deblocking_filter_override_flag);
    SH(slice_deblocking_filter_disabled_flag);
    SH(slice_beta_offset_div2);
    SH(slice_tc_offset_div2);
    SH(slice_loop_filter_across_slices_enabled_flag);
    SH(num_entry_point_offsets);
    SH(offset_len_minus1);
    SH(slice_segment_header_extension_length);
    SH(TemporalId);
#undef SHN
#undef SH
  }
  if (p_.verbose & 0x200) {
    CLogger::Print("----KODO_VERBOSE_RPS----\n");
    const HEVC_RPS_PARAMS& r = rps_;
    // The count prints as the record holds it, before the clamp below, so a value beyond the table
    // stays visible in the dump.
    Line("RPSParams", "num_short_term_ref_pic_sets", int64_t(r.num_short_term_ref_pic_sets));
    // With 3 sets, k runs from 0 to 2. A count above kMaxShortTermSets is cut to it, which keeps
    // r.sets[k] within the table.
    const uint32_t sets = r.num_short_term_ref_pic_sets <= davev_syntax::kMaxShortTermSets
                              ? r.num_short_term_ref_pic_sets
                              : davev_syntax::kMaxShortTermSets;
    for (uint32_t k = 0; k < sets; ++k) {
      // The longest prefix, "RPSParams.st_rps[4294967295]", is 28 characters plus the terminator,
      // so it fits in 32 bytes uncut.
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "RPSParams.st_rps[%u]", k);
      SetLines(prefix, r.sets[k]);
    }
    const char* L = "RPSParams";
    Line(L, "long_term_ref_pics_present_flag", int64_t(r.long_term_ref_pics_present_flag));
    Line(L, "num_long_term_ref_pics_sps", int64_t(r.num_long_term_ref_pics_sps));
    // Both arrays print in full; num_long_term_ref_pics_sps above tells how many entries the SPS
    // uses.
    for (uint32_t i = 0; i < davev_syntax::kLongTermPictures; ++i) {
      Line(L, "lt_ref_pic_poc_lsb_sps", i, int64_t(r.lt_ref_pic_poc_lsb_sps[i]));
      Line(L, "used_by_curr_pic_lt_sps_flag", i, int64_t(r.used_by_curr_pic_lt_sps_flag[i]));
    }
  }
}

}  // namespace davev_hevc
