// The H.264 controller's dumps for diagnosis. At initialisation, by the
// verbose mask: 0x10 the settings the frames are coded with, 0x08 the
// host's buffers, 0x02 the fields of the sequence and picture records
// under the H.264 names of their syntax elements. After a frame (verbose
// bit 0x80), the statistics of its CODED_DATA_HDR and its slices' sizes.
// The dumps change nothing.
#include <cstddef>

#include "videoencoder/avc_init.h"
#include "videoencoder/coded_stats.h"
#include "videoencoder/host_protocol.h"

namespace davev_h264 {

using namespace davev;

// Writes diagnostic text through Log. DebugInit tests its verbose bits one by one, so the groups
// combine freely but keep a fixed order: settings, buffers, records. The records are read from
// sps_ and pps_ as they stand at the call, so both must be filled beforehand. DebugStats tests no
// bit itself: PipeDone and TranscodeDone check 0x80 before calling it.
void AvcCore::DebugInit() const {
  // The mask is a set of bits, not a level: 0x12 prints the settings and the records and skips the
  // buffers.
  if (p_.verbose & 0x10) {
    Log("----KODO_VERBOSE_INIT_PARAMS----\n");
    Log("width: %u\n", p_.width);
    Log("height: %u\n", p_.height);
    Log("number of slices: %u\n", slicesPerFrame_);
    Log("rate control flag: %u(0: KODO_RC_OFF, 1: KODO_RC_ON, 2: KODO_RC_FIXQP)\n", p_.rcFlag);
    Log("skip mode: %u (0: normal, 1: natural skip, 2: adaptive)\n", uint32_t(p_.skipMode));
    Log("DCT coefficient cancellation mode: %u (0: normal, 1: natural skip, 2: adaptive)\n",
        uint32_t(p_.coeffCancelMode));
    Log("search range: %u(0 : +/-192H by +/-96V, 1 : +/-128H by +/-64V, 2 : +/-64H by +/-32V)\n",
        uint32_t(p_.searchRange));
    Log("Disable all intra modes in intra slices: %u(i.e., code macro-blocks in I slices as I_PCM).\n",
        uint32_t(p_.intraOff));
    Log("\n");
  }
  if (p_.verbose & 0x08) {
    Log("----KODO_VERBOSE_BUFFERS----\n");
    // Five slots, the same bound CodeFrame puts on the picture's output index before it takes a
    // size from codedSize.
    for (uint32_t i = 0; i < 5; ++i) {
      Log("p_apsCoded[%u]:%08x\n", i, p_.coded[i]);
      Log("p_apsCodedSize[%u]:%08x\n", i, p_.codedSize[i]);
      Log("p_apscoded_dataHeader[%u]:%08x\n", i, p_.codedHeader[i]);
    }
    // CodeFrame and ProgramDeblocking look references up in set 0 only, so those lines are the
    // ones to compare when a frame is refused for its reference buffers. The last [0] of the label
    // is fixed text.
    for (uint32_t set = 0; set < 2; ++set)
      for (uint32_t k = 0; k < 16; ++k) Log("p_apsReconPictures[%u][%u][0]:%08x\n", set, k, p_.recon[set][k]);
    // The table is flat, two pipe contexts per entropy engine: engine 3, context 1 is cavlc[7].
    // ProgramEntropy indexes its buffers the same way.
    for (uint32_t e = 0; e < 4; ++e)
      for (uint32_t c = 0; c < 2; ++c) Log("p_apsCavlc[%u][%u]:%08x\n", e, c, p_.cavlc[2 * e + c]);
    Log("p_apsSrcNbrInfo:%08x\n", p_.nbrInfo[0]);
    Log("p_apsSrcNbrPixels:%08x\n", p_.nbrPixels[0]);
    Log("p_apsSrcNbrData:%08x\n", p_.nbrData[0]);
    Log("\n");
  }
  // This return ends the function, so a dump for another verbose bit has to go above it.
  if (!(p_.verbose & 0x02)) return;
  const davev_syntax::H264SequenceHeaderParams& s = sps_;
  Log("----KODO_VERBOSE_SPS_PPS----\n");
  Log("----SPS----\n");
  Log("SPS header length:%u\n", s.headerBits);
// The macro makes the label from the member's name, so renaming a member changes the log text. The
// cast lets fields of different widths share %d.
#define SPS(field) Log("SPSparams." #field " %d\n", int32_t(s.field))
  SPS(profile_idc);
  for (uint32_t i = 0; i < 6; ++i) Log("SPSparams.constraint_set_flag[%u] %d\n", i, int32_t(s.constraint_set_flag[i]));
  SPS(level_idc);
  SPS(seq_parameter_set_id);
  SPS(chroma_format_idc);
  SPS(separate_colour_plane_flag);
  SPS(bit_depth_luma_minus8);
  SPS(bit_depth_chroma_minus8);
  SPS(qpprime_y_zero_transform_bypass_flag);
  Log("SPSparams.scaling_matrix %d\n", int32_t(s.seq_scaling_matrix_present_flag));
  // All twelve flags are printed whatever the chroma format; H.264 codes the last four only when
  // chroma_format_idc is 3.
  for (uint32_t i = 0; i < 12; ++i)
    Log("SPSparams.seq_scaling_list_present_flag[%u] %d\n", i, int32_t(s.seq_scaling_list_present_flag[i]));
  SPS(log2_max_frame_num_minus4);
  SPS(pic_order_cnt_type);
  SPS(log2_max_pic_order_cnt_lsb_minus4);
  SPS(delta_pic_order_always_zero_flag);
  SPS(max_num_ref_frames);
  SPS(gaps_in_frame_num_value_allowed_flag);
  // Printed as coded, one less than the size: 119 means 120 macroblocks, or 1,920 luma samples.
  SPS(pic_width_in_mbs_minus1);
  SPS(pic_height_in_map_units_minus1);
  SPS(frame_mbs_only_flag);
  SPS(direct_8x8_inference_flag);
  SPS(vui_parameters_present_flag);
#undef SPS
  Log("\n");
  Log("----VUI----\n");
// "VUI." exists only in the label; the members lie directly in the sequence record. Values are
// printed even when their presence flag is 0.
#define VUI(field) Log("SPSparams.VUI." #field " %d\n", int32_t(s.field))
  VUI(aspect_ratio_info_present_flag);
  VUI(overscan_info_present_flag);
  VUI(video_signal_type_present_flag);
  VUI(video_format);
  VUI(video_full_range_flag);
  VUI(colour_description_present_flag);
  VUI(colour_primaries);
  VUI(transfer_characteristics);
  VUI(matrix_coefficients);
  VUI(chroma_loc_info_present_flag);
  VUI(chroma_sample_loc_type_top_field);
  VUI(chroma_sample_loc_type_bottom_field);
  VUI(timing_info_present_flag);
  VUI(nal_hrd_parameters_present_flag);
  VUI(vcl_hrd_parameters_present_flag);
  VUI(pic_struct_present_flag);
  VUI(bitstream_restriction_flag);
  VUI(motion_vectors_over_pic_boundaries_flag);
  VUI(max_bytes_per_pic_denom);
  VUI(max_bits_per_mb_denom);
  VUI(log2_max_mv_length_horizontal);
  VUI(log2_max_mv_length_vertical);
  VUI(max_num_reorder_frames);
  VUI(max_dec_frame_buffering);
#undef VUI
  Log("\n");
  Log("----CropParams----\n");
#define CROP(field) Log("CropParams." #field " %d\n", int32_t(s.field))
  CROP(frame_cropping_flag);
  CROP(frame_crop_left_offset);
  CROP(frame_crop_right_offset);
  CROP(frame_crop_top_offset);
  CROP(frame_crop_bottom_offset);
#undef CROP
  Log("\n");
  const davev_syntax::H264PictureHeaderParams& p = pps_;
  Log("----PPS----\n");
  Log("PPS header length:%u\n", p.headerBits);
#define PPS(field) Log("PPSParams." #field " %d\n", int32_t(p.field))
  PPS(pic_parameter_set_id);
  PPS(seq_parameter_set_id);
  PPS(entropy_coding_mode_flag);
  PPS(bottom_field_pic_order_in_frame_present_flag);
  PPS(num_slice_groups_minus1);
  PPS(slice_group_map_type);
  PPS(num_ref_idx_l0_default_active_minus1);
  PPS(num_ref_idx_l1_default_active_minus1);
  PPS(weighted_pred_flag);
  PPS(weighted_bipred_idc);
  // CodeFrame logs the slice's QP delta against this: QP 30 with a value of 0 gives 30 - 0 - 26 =
  // 4.
  PPS(pic_init_qp_minus26);
  PPS(pic_init_qs_minus26);
  PPS(deblocking_filter_control_present_flag);
  PPS(constrained_intra_pred_flag);
  PPS(redundant_pic_cnt_present_flag);
  PPS(transform_8x8_mode_flag);
  PPS(pic_scaling_matrix_present_flag);
#undef PPS
  // Eight offsets of each kind, one after the other from the named first.
  const uint8_t* record = reinterpret_cast<const uint8_t*>(&p);
  // Entries are found by byte offset, entry 3 lying 12 bytes after the named member, so the eight
  // words must stay adjacent. ProgramPictureWords relies on the same layout. The cast restores the
  // sign: 0xFFFFFFFE prints as -2.
  for (uint32_t i = 0; i < 8; ++i)
    Log("PPSParams.chroma_qp_index_offset[%u] %d\n", i,
        int32_t(Get32(record, offsetof(davev_syntax::H264PictureHeaderParams, chroma_qp_index_offset) + 4 * i)));
  for (uint32_t i = 0; i < 8; ++i)
    Log("PPSParams.second_chroma_qp_index_offset[%u] %d\n", i,
        int32_t(Get32(record, offsetof(davev_syntax::H264PictureHeaderParams, second_chroma_qp_index_offset) + 4 * i)));
  Log("\n");
}

// The shared dump takes a plain callback and a void pointer, so the lambda captures nothing and
// receives the controller as an argument. The const_cast only satisfies that pointer type; the
// lambda turns it back to const. Passing the line through "%s" keeps a percent sign in it from
// being read as a format.
void AvcCore::DebugStats(uint32_t header, HostMemoryPort* host) const {
  davev_common::DebugStats(
      header, host, [](void* core, const char* line) { static_cast<const AvcCore*>(core)->Log("%s", line); },
      const_cast<AvcCore*>(this));
}

}  // namespace davev_h264
