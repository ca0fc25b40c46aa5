/*
 * Turns H.264 parameter records into the bits of sequence parameter sets, picture parameter sets
 * and slice headers. The two parameter set writers check their record, start a NAL unit in their
 * WriteBits, write the elements in stream order and store the finished unit with its length in the
 * record. Slice headers are appended to a writer the caller passes, together with both parameter
 * sets, whose fields decide which elements exist and how wide they are. The checks run before the
 * first bit, so a record they refuse adds nothing to the writer. A variant of the slice header
 * without its first element is kept in the slice record.
 */
#include "videoencoder/h264_syntax.h"

#include <cstring>

namespace davev_syntax {
namespace {

// For these profile_idc values the SPS carries the chroma format, bit depths and scaling lists.
// The check, the SPS writer and the slice header all ask here, so the three stay in step when the
// set changes.
bool HasChromaFields(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: return true;
    default: return false;
  }
}

// A flag is written as the bit its value tests as, so that what follows it
// in the stream agrees with the bit a decoder reads (a record's 2 is set).
uint32_t Bit(uint32_t flag) { return flag != 0 ? 1u : 0u; }

// The chroma format and colour planes as the SPS signals them: profiles
// without the chroma fields are 4:2:0 with one plane to a decoder, whatever
// the record holds, and the plane flag is written only for 4:4:4.
uint32_t SignalledChromaFormat(const H264SequenceHeaderParams& s) {
  // A record with profile 77 and chroma_format_idc 3 yields 1, so its slices still carry chroma
  // weights; with profile 244 the same 3 is taken as it stands.
  return HasChromaFields(s.profile_idc) ? s.chroma_format_idc : 1u;
}
// When this holds, slices carry colour_plane_id and count as having no chroma. A flag left set in
// a record that is not 4:4:4 has no effect.
bool SeparatePlanes(const H264SequenceHeaderParams& s) {
  return SignalledChromaFormat(s) == 3 && s.separate_colour_plane_flag != 0;
}
// The pipe and the transcoder code CABAC for 1 alone; the PPS says the same.
bool Cabac(const H264PictureHeaderParams& p) { return p.entropy_coding_mode_flag == 1; }

// One scaling list: -8 for the default matrix, otherwise the differences
// from entry to entry; each entry is rewritten as the decoder will see it.
void ScalingList(WriteBits* w, uint16_t* list, uint32_t size, bool useDefault) {
  // Against the starting scale of 8, a first difference of -8 gives a next scale of 0, which a
  // decoder reads as the default matrix. The record's list is left untouched in this case.
  if (useDefault) {
    w->write_se(-8);
    return;
  }
  // Both values have to start at 8, because a decoder adds the first difference to that.
  int32_t lastScale = 8, nextScale = 8;
  for (uint32_t j = 0; j < size; ++j) {
    if (nextScale != 0) {
      // Differences are brought into -128 to 127 and the decoder's sum wraps modulo 256. For 10
      // followed by 200, the difference 190 is sent as -66, and (10 - 66 + 256) % 256 is 200
      // again.
      int32_t delta = int32_t(list[j]) - lastScale;
      while (delta > 127) delta -= 256;
      while (delta < -128) delta += 256;
      w->write_se(delta);
      nextScale = (lastScale + delta + 256) % 256;
    }
    // A next scale of 0 ends the coded part, and the last scale repeats to the end. With 16
    // followed by 0, the difference -16 gives 0, nothing more is written, and this and the later
    // entries become 16.
    list[j] = uint16_t(nextScale == 0 ? lastScale : nextScale);
    lastScale = list[j];
  }
}

// Ends a parameter set: trailing bits, and the NAL unit into the record's
// area when it fits.
int StoreNalUnit(WriteBits* w, uint8_t* area, uint32_t capacity, uint32_t* lengthBits) {
  // This has to come before the size test, since the stop bit and its padding can add a byte.
  w->RbspTrailingBits(nullptr);
  // The count alone is not enough: a full writer keeps its count and merely reports the overflow.
  // On refusal the area and the length keep what they held before.
  if (w->Overflowed() || w->ByteCount() > capacity) return kSyntaxRefused;
  // The copy includes the start code and any emulation prevention bytes, and the length is that
  // many whole bytes in bits.
  std::memcpy(area, w->Data(), w->ByteCount());
  *lengthBits = w->ByteCount() * 8;
  return kSyntaxOk;
}

// A list the writer can end: its terminator `end` within the entries and no
// code above it before (a decoder stops at an unknown code).
template <typename Entry, typename Code>
bool Terminated(const Entry* list, uint32_t entries, Code code, uint32_t end) {
  // With `end` 3, the codes 0, 2, 3 pass, 0, 4 fail at the second entry, and a list filled with 0
  // to 2 fails at its end. Entries after the terminator are not looked at.
  for (uint32_t i = 0; i < entries; ++i) {
    if (code(list[i]) == end) return true;
    if (code(list[i]) > end) return false;
  }
  return false;
}

// Both helpers expect the slice type already reduced modulo 5; a raw 6 would not be taken for B.
bool IsB(int32_t t) { return t == 1; }
bool IsPorSP(int32_t t) { return t == 0 || t == 3; }

}  // namespace

// The VUI parts refused first are those for which vui_parameters writes a flag but no body. A flag
// of 1 without its body would make a decoder read the following elements as that body.
int SPS::Check() const {
  const H264SequenceHeaderParams& s = *params;
  if (s.vui_parameters_present_flag &&
      (s.aspect_ratio_info_present_flag || s.overscan_info_present_flag || s.timing_info_present_flag ||
       s.nal_hrd_parameters_present_flag || s.vcl_hrd_parameters_present_flag))
    return kSyntaxRefused;
  // The slice header writes frame_num in this value plus 4 bits, so 12 means the full 16 bits.
  if (s.log2_max_frame_num_minus4 > 12 || s.pic_order_cnt_type > 2) return kSyntaxRefused;
  if (s.pic_order_cnt_type == 0 && s.log2_max_pic_order_cnt_lsb_minus4 > 12) return kSyntaxRefused;
  if (s.pic_order_cnt_type == 1 && num_ref_frames_in_pic_order_cnt_cycle > 256) return kSyntaxRefused;
  // Other profiles do not write the format, so an odd value in their record does no harm and is
  // let through.
  if (HasChromaFields(s.profile_idc) && s.chroma_format_idc > 3) return kSyntaxRefused;
  // Fixed-width values that would be written cut to their bits.
  if (s.profile_idc > 255 || s.level_idc > 255) return kSyntaxRefused;
  // Each limit is tested only when its field will be written: a colour value left over in a record
  // without the description flag does not cause a refusal.
  if (s.vui_parameters_present_flag && s.video_signal_type_present_flag &&
      (s.video_format > 7 || (s.colour_description_present_flag &&
                              (s.colour_primaries > 255 || s.transfer_characteristics > 255 ||
                               s.matrix_coefficients > 255))))
    return kSyntaxRefused;
  return kSyntaxOk;
}

// The record is changed as well as read: explicit scaling lists are rewritten as a decoder sees
// them, and header and headerBits receive the result.
int SPS::seq_parameter_set_rbsp() {
  if (Check() != kSyntaxOk) return kSyntaxRefused;
  H264SequenceHeaderParams& s = *params;
  WriteBits* w = bits;
  w->StartNalUnit();
  // Type 7 is a sequence parameter set. Its nal_ref_idc must not be 0, and with 1 the header byte
  // is 0x27.
  w->nal_header(1, 7);
  w->write_u(s.profile_idc, 8);
  // Together with the two reserved zero bits the constraint flags have to fill one byte between
  // profile and level, which takes six of them.
  for (uint32_t flag : s.constraint_set_flag) w->write_u(Bit(flag), 1);
  w->write_u(0, 2);
  w->write_u(s.level_idc, 8);
  w->write_ue(s.seq_parameter_set_id);
  if (HasChromaFields(s.profile_idc)) {
    w->write_ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) w->write_u(Bit(s.separate_colour_plane_flag), 1);
    w->write_ue(s.bit_depth_luma_minus8);
    w->write_ue(s.bit_depth_chroma_minus8);
    w->write_u(Bit(s.qpprime_y_zero_transform_bypass_flag), 1);
    w->write_u(Bit(s.seq_scaling_matrix_present_flag), 1);
    if (s.seq_scaling_matrix_present_flag) {
      // There are six 4x4 lists, then two 8x8 lists, or six for 4:4:4 where Cb and Cr have 8x8
      // lists of their own. Hence i - 6 indexes the 8x8 arrays.
      const uint32_t lists = s.chroma_format_idc == 3 ? 12 : 8;
      for (uint32_t i = 0; i < lists; ++i) {
        w->write_u(Bit(s.seq_scaling_list_present_flag[i]), 1);
        // An absent list is just its 0 flag, and its entries in the record stay as they are.
        if (!s.seq_scaling_list_present_flag[i]) continue;
        if (i < 6)
          ScalingList(w, s.ScalingList4x4[i], 16, s.UseDefaultScalingMatrix4x4Flag[i]);
        else
          ScalingList(w, s.ScalingList8x8[i - 6], 64, s.UseDefaultScalingMatrix8x8Flag[i - 6]);
      }
    }
  }
  // A value of 0 gives 4-bit frame numbers that wrap at 16. Slices must be written with the same
  // value, or a decoder misreads everything after frame_num.
  w->write_ue(s.log2_max_frame_num_minus4);
  w->write_ue(s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) {
    w->write_ue(s.log2_max_pic_order_cnt_lsb_minus4);
  } else if (s.pic_order_cnt_type == 1) {
    w->write_u(Bit(s.delta_pic_order_always_zero_flag), 1);
    // These offsets and the cycle are members of the writer, not of the record, so they must be
    // set on it before a stream with pic_order_cnt_type 1 is written.
    w->write_se(offset_for_non_ref_pic);
    w->write_se(offset_for_top_to_bottom_field);
    w->write_ue(num_ref_frames_in_pic_order_cnt_cycle);
    for (uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) w->write_se(offset_for_ref_frame[i]);
  }
  w->write_ue(s.max_num_ref_frames);
  w->write_u(Bit(s.gaps_in_frame_num_value_allowed_flag), 1);
  // Sizes are in macroblocks, less one: a width of 1920 is 119. A height of 1088 is 67 when
  // frame_mbs_only_flag is set, but 33 otherwise, as a map unit then covers two macroblock rows.
  w->write_ue(s.pic_width_in_mbs_minus1);
  w->write_ue(s.pic_height_in_map_units_minus1);
  w->write_u(Bit(s.frame_mbs_only_flag), 1);
  if (!s.frame_mbs_only_flag) w->write_u(Bit(mb_adaptive_frame_field_flag), 1);
  w->write_u(Bit(s.direct_8x8_inference_flag), 1);
  w->write_u(Bit(s.frame_cropping_flag), 1);
  // For 4:2:0 with frame_mbs_only_flag set, the offsets count pairs of samples: cropping 1088
  // lines to 1080 takes a bottom offset of 4.
  if (s.frame_cropping_flag) {
    w->write_ue(s.frame_crop_left_offset);
    w->write_ue(s.frame_crop_right_offset);
    w->write_ue(s.frame_crop_top_offset);
    w->write_ue(s.frame_crop_bottom_offset);
  }
  w->write_u(Bit(s.vui_parameters_present_flag), 1);
  if (s.vui_parameters_present_flag) vui_parameters();
  return StoreNalUnit(w, s.header, kSpsRbspBytes, &s.headerBits);
}

// Relies on Check having passed: the aspect ratio, overscan, timing and HRD flags written here are
// then 0, so no body is due after them.
void SPS::vui_parameters() {
  const H264SequenceHeaderParams& s = *params;
  WriteBits* w = bits;
  w->write_u(Bit(s.aspect_ratio_info_present_flag), 1);
  w->write_u(Bit(s.overscan_info_present_flag), 1);
  w->write_u(Bit(s.video_signal_type_present_flag), 1);
  if (s.video_signal_type_present_flag) {
    w->write_u(s.video_format, 3);
    w->write_u(Bit(s.video_full_range_flag), 1);
    w->write_u(Bit(s.colour_description_present_flag), 1);
    if (s.colour_description_present_flag) {
      w->write_u(s.colour_primaries, 8);
      w->write_u(s.transfer_characteristics, 8);
      w->write_u(s.matrix_coefficients, 8);
    }
  }
  w->write_u(Bit(s.chroma_loc_info_present_flag), 1);
  if (s.chroma_loc_info_present_flag) {
    w->write_ue(s.chroma_sample_loc_type_top_field);
    w->write_ue(s.chroma_sample_loc_type_bottom_field);
  }
  w->write_u(Bit(s.timing_info_present_flag), 1);
  w->write_u(Bit(s.nal_hrd_parameters_present_flag), 1);
  w->write_u(Bit(s.vcl_hrd_parameters_present_flag), 1);
  w->write_u(Bit(s.pic_struct_present_flag), 1);
  w->write_u(Bit(s.bitstream_restriction_flag), 1);
  if (s.bitstream_restriction_flag) {
    w->write_u(Bit(s.motion_vectors_over_pic_boundaries_flag), 1);
    w->write_ue(s.max_bytes_per_pic_denom);
    w->write_ue(s.max_bits_per_mb_denom);
    w->write_ue(s.log2_max_mv_length_horizontal);
    w->write_ue(s.log2_max_mv_length_vertical);
    w->write_ue(s.max_num_reorder_frames);
    w->write_ue(s.max_dec_frame_buffering);
  }
}

int PPS::Check() const {
  // Slice groups and scaling matrices need further elements that pic_parameter_set_rbsp does not
  // write, so their flags must be 0.
  if (params->num_slice_groups_minus1 != 0 || params->pic_scaling_matrix_present_flag) return kSyntaxRefused;
  // A 3 would fit the two bits but has no meaning in the standard.
  if (params->weighted_bipred_idc > 2) return kSyntaxRefused;
  return kSyntaxOk;
}

int PPS::pic_parameter_set_rbsp(const SPS* sps) {
  (void)sps;  // chroma_format_idc matters only for the scaling lists, refused here
  if (Check() != kSyntaxOk) return kSyntaxRefused;
  H264PictureHeaderParams& p = *params;
  WriteBits* w = bits;
  w->StartNalUnit();
  w->nal_header(1, 8);
  w->write_ue(p.pic_parameter_set_id);
  w->write_ue(p.seq_parameter_set_id);
  // Unlike the flags that go through Bit, a record's 2 is sent as 0 here.
  w->write_u(Cabac(p) ? 1 : 0, 1);
  w->write_u(Bit(p.bottom_field_pic_order_in_frame_present_flag), 1);
  w->write_ue(p.num_slice_groups_minus1);
  w->write_ue(p.num_ref_idx_l0_default_active_minus1);
  w->write_ue(p.num_ref_idx_l1_default_active_minus1);
  w->write_u(Bit(p.weighted_pred_flag), 1);
  w->write_u(p.weighted_bipred_idc, 2);
  // The base is 26: an initial QP of 30 is stored as 4. Slice QP deltas are added to this sum, so
  // the slices must be prepared with the same value.
  w->write_se(p.pic_init_qp_minus26);
  w->write_se(p.pic_init_qs_minus26);
  w->write_se(p.chroma_qp_index_offset);
  w->write_u(Bit(p.deblocking_filter_control_present_flag), 1);
  w->write_u(Bit(p.constrained_intra_pred_flag), 1);
  w->write_u(Bit(p.redundant_pic_cnt_present_flag), 1);
  // From here on the elements are an optional tail of the PPS, written for every profile. A
  // decoder therefore takes second_chroma_qp_index_offset from the stream instead of copying
  // chroma_qp_index_offset, and the record must hold it even when both are equal.
  w->write_u(Bit(p.transform_8x8_mode_flag), 1);
  w->write_u(Bit(p.pic_scaling_matrix_present_flag), 1);
  w->write_se(p.second_chroma_qp_index_offset);
  return StoreNalUnit(w, p.header, kPpsRbspBytes, &p.headerBits);
}

int Slice::Check(const H264SequenceHeaderParams& sps, const H264PictureHeaderParams& pps) const {
  const H264SliceHeaderParams& s = *params;
  // The SPS record given here need not have passed SPS::Check, so the field widths are bounded
  // again. Both limits apply whatever pic_order_cnt_type is.
  if (sps.log2_max_frame_num_minus4 > 12 || sps.log2_max_pic_order_cnt_lsb_minus4 > 12) return kSyntaxRefused;
  // Types 5 to 9 are 0 to 4 for every slice of the picture; nothing else is
  // a slice type.
  if (s.slice_type < 0 || s.slice_type > 9) return kSyntaxRefused;
  // 0 is P, 1 is B, 2 is I, 3 is SP and 4 is SI; a 7 becomes 2. The header still carries the
  // original value.
  const int32_t t = s.slice_type % 5;
  if (s.num_ref_idx_l0_active_minus1 >= int32_t(kWeightEntries) ||
      s.num_ref_idx_l1_active_minus1 >= int32_t(kWeightEntries))
    return kSyntaxRefused;
  // An inter slice has a list 0, a B slice a list 1 too.
  if ((IsPorSP(t) || IsB(t)) && s.num_ref_idx_l0_active_minus1 < 0) return kSyntaxRefused;
  if (IsB(t) && s.num_ref_idx_l1_active_minus1 < 0) return kSyntaxRefused;
  if (SeparatePlanes(sps) && s.colour_plane_id > 2) return kSyntaxRefused;
  if (pps.weighted_bipred_idc > 2) return kSyntaxRefused;
  if (t != 2 && t != 4) {
    auto idc = [](const H264ListModification& m) { return m.modification_of_pic_nums_idc; };
    if (s.ref_pic_list_modification_flag_l0 && !Terminated(s.modification[0], kModificationEntries, idc, 3))
      return kSyntaxRefused;
    if (t == 1 && s.ref_pic_list_modification_flag_l1 && !Terminated(s.modification[1], kModificationEntries, idc, 3))
      return kSyntaxRefused;
  }
  // Operations 0 to 6; the list ends at 0, so no code may come above 6.
  if (s.nal_ref_idc != 0 && !s.IdrPicFlag && s.adaptive_ref_pic_marking_mode_flag) {
    // The condition above is the one under which dec_ref_pic_marking writes operations. The codes
    // 1, 0 pass, while an array filled without a 0 is refused, since a decoder would read on into
    // the QP delta as further operations.
    bool ended = false;
    for (uint32_t i = 0; i < kMarkingEntries && !ended; ++i) {
      const uint32_t op = s.marking[i].memory_management_control_operation;
      if (op > 6) return kSyntaxRefused;
      ended = op == 0;
    }
    if (!ended) return kSyntaxRefused;
  }
  return kSyntaxOk;
}

// Returns the header's length in bits without emulation prevention, or 0 when refused. The writer
// may already hold a NAL header or other data, as lengths are taken as differences.
uint32_t Slice::slice_header(WriteBits* w, const H264SequenceHeaderParams& sps, const H264PictureHeaderParams& pps,
                             int omitFirstMb) {
  H264SliceHeaderParams& s = *params;
  // pred_weight_table reads this member, so it has to be set before that call. Separate planes
  // make it 0, which drops the chroma weights.
  ChromaArrayType = uint16_t(SeparatePlanes(sps) ? 0 : SignalledChromaFormat(sps));
  if (Check(sps, pps) != kSyntaxOk) return 0;
  const uint8_t startEp = w->EmulationBits();
  const uint64_t startTotal = w->TotalBits();
  const int32_t type = s.slice_type % 5;
  if (!omitFirstMb) w->write_ue(s.first_mb_in_slice);
  w->write_ue(uint32_t(s.slice_type));
  w->write_ue(s.pic_parameter_set_id);
  if (SeparatePlanes(sps)) w->write_u(s.colour_plane_id, 2);
  w->write_u(s.frame_num, sps.log2_max_frame_num_minus4 + 4);
  if (!sps.frame_mbs_only_flag) {
    w->write_u(Bit(s.field_pic_flag), 1);
    if (s.field_pic_flag) w->write_u(Bit(s.bottom_field_flag), 1);
  }
  if (s.IdrPicFlag) w->write_ue(s.idr_pic_id);
  // A field flag is written only when frames may be coded as fields.
  const bool field = !sps.frame_mbs_only_flag && s.field_pic_flag;
  const bool bottomPresent = pps.bottom_field_pic_order_in_frame_present_flag && !field;
  // Type 2 writes nothing here, because a decoder then derives the output order from frame_num.
  if (sps.pic_order_cnt_type == 0) {
    w->write_u(s.pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
    if (bottomPresent) w->write_se(s.delta_pic_order_cnt_bottom);
  } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    w->write_se(s.delta_pic_order_cnt[0]);
    if (bottomPresent) w->write_se(s.delta_pic_order_cnt[1]);
  }
  if (pps.redundant_pic_cnt_present_flag) w->write_ue(s.redundant_pic_cnt);
  if (IsB(type)) w->write_u(Bit(s.direct_spatial_mv_pred_flag), 1);
  // The flag is worked out, whatever the record held. With a PPS default of 0, a P slice whose
  // value is 1 gets the flag and sends 1; one whose value is 0 sends just the 0 flag.
  s.num_ref_idx_active_override_flag =
      s.num_ref_idx_l0_active_minus1 != int32_t(pps.num_ref_idx_l0_default_active_minus1) ||
      (IsB(type) && s.num_ref_idx_l1_active_minus1 != int32_t(pps.num_ref_idx_l1_default_active_minus1));
  if (IsPorSP(type) || IsB(type)) {
    w->write_u(s.num_ref_idx_active_override_flag, 1);
    if (s.num_ref_idx_active_override_flag) {
      w->write_ue(uint32_t(s.num_ref_idx_l0_active_minus1));
      if (IsB(type)) w->write_ue(uint32_t(s.num_ref_idx_l1_active_minus1));
    }
  }
  ref_pic_list_modification(w);
  // A weighted_bipred_idc of 2 has no table: a decoder derives those weights from picture order
  // distances.
  if ((pps.weighted_pred_flag && IsPorSP(type)) || (pps.weighted_bipred_idc == 1 && IsB(type))) pred_weight_table(w);
  if (s.nal_ref_idc != 0) dec_ref_pic_marking(w);
  if (Cabac(pps) && type != 2 && type != 4) w->write_ue(s.cabac_init_idc);
  w->write_se(s.slice_qp_delta);
  if (type == 3) w->write_u(Bit(s.sp_for_switch_flag), 1);
  if (type == 3 || type == 4) w->write_se(s.slice_qs_delta);
  if (pps.deblocking_filter_control_present_flag) {
    w->write_ue(s.disable_deblocking_filter_idc);
    // 1 turns the filter off and so has no offsets; 0 and 2 are followed by both.
    if (s.disable_deblocking_filter_idc != 1) {
      w->write_se(s.slice_alpha_c0_offset_div2);
      w->write_se(s.slice_beta_offset_div2);
    }
  }
  // The emulation count is eight bits wide and may wrap during the header. From 248 to 8 the cast
  // difference is still 16, which holds while one header adds fewer than 256 such bits.
  return uint32_t((w->TotalBits() - startTotal) - uint8_t(w->EmulationBits() - startEp));
}

uint32_t Slice::ref_pic_list_modification(WriteBits* w) {
  const H264SliceHeaderParams& s = *params;
  const int32_t t = s.slice_type % 5;
  uint32_t n = 0;
  if (t == 2 || t == 4) return 0;
  for (uint32_t list = 0; list < (t == 1 ? 2u : 1u); ++list) {
    const uint8_t flag = list == 0 ? s.ref_pic_list_modification_flag_l0 : s.ref_pic_list_modification_flag_l1;
    n += w->write_u(Bit(flag), 1);
    if (!flag) continue;
    for (uint32_t i = 0; i < kModificationEntries; ++i) {
      const H264ListModification& m = s.modification[list][i];
      // The terminating 3 is itself part of the syntax, so it is written before the loop ends.
      n += w->write_ue(m.modification_of_pic_nums_idc);
      if (m.modification_of_pic_nums_idc == 0 || m.modification_of_pic_nums_idc == 1)
        n += w->write_ue(m.abs_diff_pic_num_minus1);
      else if (m.modification_of_pic_nums_idc == 2)
        n += w->write_ue(m.long_term_pic_num);
      if (m.modification_of_pic_nums_idc == 3) break;
    }
  }
  return n;
}

// Uses the ChromaArrayType left by slice_header, so a direct call needs it set first.
uint32_t Slice::pred_weight_table(WriteBits* w) {
  const H264SliceHeaderParams& s = *params;
  uint32_t n = w->write_ue(s.luma_log2_weight_denom);
  if (ChromaArrayType != 0) n += w->write_ue(s.chroma_log2_weight_denom);
  const int32_t last[2] = {s.num_ref_idx_l0_active_minus1, s.num_ref_idx_l1_active_minus1};
  for (uint32_t list = 0; list < (s.slice_type % 5 == 1 ? 2u : 1u); ++list) {
    // The last index is inclusive, so 0 writes one entry and -1 none.
    for (int32_t i = 0; i <= last[list] && i < int32_t(kWeightEntries); ++i) {
      n += w->write_u(Bit(s.luma_weight_flag[list][i]), 1);
      if (s.luma_weight_flag[list][i]) {
        n += w->write_se(s.luma_weight[list][i]);
        n += w->write_se(s.luma_offset[list][i]);
      }
      if (ChromaArrayType == 0) continue;
      n += w->write_u(Bit(s.chroma_weight_flag[list][i]), 1);
      if (!s.chroma_weight_flag[list][i]) continue;
      for (uint32_t j = 0; j < 2; ++j) {
        n += w->write_se(s.chroma_weight[list][i][j]);
        n += w->write_se(s.chroma_offset[list][i][j]);
      }
    }
  }
  return n;
}

uint32_t Slice::dec_ref_pic_marking(WriteBits* w) {
  const H264SliceHeaderParams& s = *params;
  if (s.IdrPicFlag)
    return w->write_u(Bit(s.no_output_of_prior_pics_flag), 1) + w->write_u(Bit(s.long_term_reference_flag), 1);
  uint32_t n = w->write_u(Bit(s.adaptive_ref_pic_marking_mode_flag), 1);
  if (!s.adaptive_ref_pic_marking_mode_flag) return n;
  for (uint32_t i = 0; i < kMarkingEntries; ++i) {
    const H264MarkingOperation& m = s.marking[i];
    const uint32_t op = m.memory_management_control_operation;
    n += w->write_ue(op);
    // The tests are not exclusive: operation 3 turns a short-term picture into a long-term one and
    // sends both the difference and, further down, the frame index.
    if (op == 1 || op == 3) n += w->write_ue(m.difference_of_pic_nums_minus1);
    if (op == 2) n += w->write_ue(m.long_term_pic_num);
    if (op == 3 || op == 6) n += w->write_ue(m.long_term_frame_idx);
    if (op == 4) n += w->write_ue(m.max_long_term_frame_idx_plus1);
    if (op == 0) break;
  }
  return n;
}

// Prepares the header from slice_type on. With first_mb_in_slice left out, the same bits can serve
// slices that differ in that element alone.
uint32_t Slice::generateSliceHeaderInKF(const H264SequenceHeaderParams& sps, const H264PictureHeaderParams& pps) {
  H264SliceHeaderParams& s = *params;
  // No emulation prevention here: the bytes that need it depend on the final alignment, which the
  // missing first element still shifts.
  WriteBits* w = new WriteBits(false);
  const uint32_t bitsWritten = slice_header(w, sps, pps, 1);
  // The bit count was taken before this padding, so a 29-bit header fills 4 bytes but is reported
  // as 29.
  w->align();
  // Cleared first, so that a refused header leaves zeros and a length of 0 rather than an earlier
  // slice's bits.
  std::memset(s.sharedHeader, 0, sizeof s.sharedHeader);
  uint32_t result = 0;
  if (bitsWritten != 0 && w->ByteCount() <= kSharedHeaderBytes && !w->Overflowed()) {
    std::memcpy(s.sharedHeader, w->Data(), w->ByteCount());
    result = bitsWritten;
  }
  delete w;
  s.sharedHeaderBits = result;
  return result;
}

}  // namespace davev_syntax
