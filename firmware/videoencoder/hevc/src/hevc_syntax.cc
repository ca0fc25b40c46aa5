/*
 * Serialises HEVC parameter sets and slice segment headers into bit strings, refusing parameter
 * combinations that the writers can't express. Each writer runs its Check first, writes through a
 * WriteBits, and copies the bytes into the parameter record only if they fit. Reference picture
 * sets tie the SPS to the slices: seq_parameter_set_rbsp derives the SPS's sets, and a slice that
 * predicts its own set from one of them reads those derived counts and deltas, so the SPS sets
 * must be derived first. A slice header is built in a fixed order: effective flags, the slice's
 * own set, the count of usable references, the check, then the bits. Several writers also store
 * values back into the records, so the parameter structures are not plain inputs.
 */
#include "videoencoder/hevc_syntax.h"

#include <cstring>

namespace davev_syntax {
namespace {

constexpr uint8_t kVpsNut = 32, kSpsNut = 33, kPpsNut = 34;

// Types 16 to 23 include the reserved IRAP values 22 and 23, so those also get the IRAP-specific
// header bit and a TemporalId of 0.
bool IsIrap(uint32_t nut) { return nut >= 16 && nut <= 23; }
bool IsIdr(uint32_t nut) { return nut == 19 || nut == 20; }
// Slice types here are numbered 0 for P, 1 for B and 2 for I. The bitstream uses another
// numbering, which slice_header maps just before writing.
bool IsP(uint32_t t) { return t == 0; }
bool IsB(uint32_t t) { return t == 1; }

// Ends a parameter set: trailing bits, and the NAL unit into the record's
// area when it fits. The non-payload bits are the start code and the
// emulation-prevention bytes.
int StoreNalUnit(WriteBits* w, uint8_t* area, uint32_t capacity, uint32_t* lengthBits, uint32_t* epc) {
  // The trailing bits go in before the size test because they count towards the unit's length.
  w->RbspTrailingBits(nullptr);
  // Both tests come before the copy and the outputs, so a refused unit leaves the record's area,
  // length and epc as they were.
  if (w->Overflowed() || w->ByteCount() > capacity) return kSyntaxRefused;
  // A unit of 40 bytes with one emulation-prevention byte reports 320 bits of length and 32 + 8 =
  // 40 non-payload bits.
  std::memcpy(area, w->Data(), w->ByteCount());
  *lengthBits = w->ByteCount() * 8;
  *epc = 32 + 8 * w->EmulationBytesInNal();
  return kSyntaxOk;
}

// HEVC_SPS::Check limits the field to 12, so the width runs from 4 to 16 bits and shifting 1u by
// it can't overflow.
uint32_t PocLsbBits(const HEVC_SEQUENCE_HEADER_PARAMS& sps) { return sps.log2_max_pic_order_cnt_lsb_minus4 + 4; }

}  // namespace

// Returns the smallest n with 2^n >= v, the width of a fixed-length index with v possible values.
// 0 and 1 give 0, 5 gives 3 and 8 gives 3. The shift is done in 64 bits so that a v above 2^31
// ends at 32 without an undefined shift.
uint32_t CeilLog2(uint32_t v) {
  uint32_t n = 0;
  while (n < 32 && (uint64_t(1) << n) < v) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// profile_tier_level

void HEVC_PTL::ptl_parameters(WriteBits* w, bool profilePresentFlag, uint16_t maxNumSubLayersMinus1) {
  // Writes the profile, tier and level of the whole stream and then of each lower sub-layer.
  // Without profilePresentFlag the general profile part is left out and the syntax starts at the
  // level, which is the form the VPS extension needs.
  const HevcProfileTierLevel& p = *params;
  if (profilePresentFlag) {
    w->write_u(p.general_profile_space, 2);
    w->write_u(p.general_tier_flag, 1);
    w->write_u(p.general_profile_idc, 5);
    for (uint32_t j = 0; j < 32; ++j) w->write_u(p.general_profile_compatibility_flag[j], 1);
    for (uint32_t j = 0; j < 4; ++j) w->write_u(p.general_source_flags[j], 1);
    // Both branches fill the same 44 bits, 9 + 35 or 44 zeros, so the level keeps its place. The
    // general part is 2 + 1 + 5 + 32 + 4 + 44 = 88 bits, or 11 bytes, followed by the level byte.
    if (p.general_profile_idc == 4 || p.general_profile_compatibility_flag[4]) {
      for (uint32_t j = 0; j < 9; ++j) w->write_u(p.general_constraint_flags[j], 1);
      w->write_u(0, 35);
    } else {
      w->write_u(0, 44);
    }
  }
  w->write_u(p.general_level_idc, 8);
  // The presence flags of all sub-layers come first, before any sub-layer's data, so they need a
  // loop of their own.
  for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
    w->write_u(p.sub_layer_profile_present_flag[i], 1);
    w->write_u(p.sub_layer_level_present_flag[i], 1);
  }
  // Pads the flag pairs to eight entries, 16 bits in all. With maxNumSubLayersMinus1 of 2 there
  // are two real pairs and six of padding. With no lower sub-layers neither flags nor padding are
  // written.
  if (maxNumSubLayersMinus1 > 0 && maxNumSubLayersMinus1 <= 7)
    for (uint32_t i = maxNumSubLayersMinus1; i < 8; ++i) w->write_u(0, 2);
  for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
    if (p.sub_layer_profile_present_flag[i]) {
      w->write_u(p.sub_layer_profile_space[i], 2);
      w->write_u(p.sub_layer_tier_flag[i], 1);
      w->write_u(p.sub_layer_profile_idc[i], 5);
      for (uint32_t j = 0; j < 32; ++j) w->write_u(p.sub_layer_profile_compatibility_flag[i][j], 1);
      // The source and constraint flags are indexed by flag first and sub-layer second, the
      // reverse of the compatibility array.
      for (uint32_t j = 0; j < 4; ++j) w->write_u(p.sub_layer_source_flags[j][i], 1);
      const uint32_t idc = p.sub_layer_profile_idc[i];
      const uint8_t* c = p.sub_layer_profile_compatibility_flag[i];
      // As in the general part, either branch takes 44 bits, so a decoder that ignores the
      // constraint flags can still step over them.
      if ((idc >= 4 && idc <= 7) || c[4] || c[5] || c[6] || c[7]) {
        for (uint32_t j = 0; j < 9; ++j) w->write_u(p.sub_layer_constraint_flags[j][i], 1);
        w->write_u(0, 35);
      } else {
        w->write_u(0, 44);
      }
    }
    if (p.sub_layer_level_present_flag[i]) w->write_u(p.sub_layer_level_idc[i], 8);
  }
}

// ---------------------------------------------------------------------------
// VPS

int HEVC_VPS::Check() const {
  // Bounds each value that later serves as an array index, a loop limit or a fixed-width field.
  // The writer doesn't test them again, so a new field that indexes or loops needs its limit here.
  const HEVC_VIDEO_HEADER_PARAMS& v = *params;
  // The limits follow the field widths where there is one: 15 fits the 4-bit id, 63 the 6-bit
  // layer fields. The sub-layer limit also keeps the ordering-info arrays in bounds.
  if (v.vps_video_parameter_set_id > 15 || v.vps_max_sub_layers_minus1 >= kMaxSubLayers ||
      v.vps_max_layers_minus1 > 63 || v.vps_max_layer_id > 63 || v.vps_num_layer_sets_minus1 > 1023)
    return kSyntaxRefused;
  // No hrd_parameters() are written after the HRD entries.
  if (v.vps_num_hrd_parameters != 0) return kSyntaxRefused;
  // Without the extension its fields are never written, so their values are not looked at and
  // can't cause a refusal.
  if (!v.vps_extension_flag) return kSyntaxOk;
  // The extension describes at most two layers, none predicted from the
  // other; its flags that nothing follows cannot be set.
  if (v.vps_max_layers_minus1 > 1 || v.direct_dependency_flag[1][0] || v.num_add_layer_sets > 2 ||
      v.vps_sub_layers_max_minus1_present_flag || v.max_tid_ref_present_flag ||
      v.vps_num_profile_tier_level_minus1 > (v.vps_base_layer_internal_flag ? 1 : 0) ||
      v.chroma_and_bit_depth_vps_present_flag || v.conformance_window_vps_flag || v.vps_vui_present_flag ||
      v.vps_non_vui_extension_length != 0 || v.direct_dependency_all_layers_flag || v.vps_num_rep_formats_minus1 != 0)
    return kSyntaxRefused;
  // num_add_layer_sets is written only with two independent layers (a
  // decoder takes 0 without them), and each highest_layer_idx_plus1 in one
  // bit: every tree partition holds one layer.
  if (v.vps_max_layers_minus1 == 0 && v.num_add_layer_sets != 0) return kSyntaxRefused;
  // Index 1 is the only layer above the base one, since at most two layers got past the tests
  // above.
  for (uint32_t i = 0; i < v.num_add_layer_sets; ++i)
    if (v.highest_layer_idx_plus1[i][1] > 1) return kSyntaxRefused;
  // The same sums are formed again in vps_extension and must agree with it. With
  // vps_num_layer_sets_minus1 = 1, two added layer sets and num_add_olss = 3 there are 4 layer
  // sets and 7 output sets. A single layer set ignores num_add_olss, because the field isn't
  // written then.
  const uint32_t layerSets = v.vps_num_layer_sets_minus1 + 1 + v.num_add_layer_sets;
  const uint32_t outputSets = layerSets + (layerSets > 1 ? v.num_add_olss : 0);
  if (outputSets > 16) return kSyntaxRefused;  // one bit of sub_layer_flag_info_present_flag each
  return kSyntaxOk;
}

// Writes the whole VPS as one NAL unit and stores it in the record's header. On kSyntaxRefused,
// whether from Check or from a unit too large for the area, the previously stored header, length
// and epc stay.
int HEVC_VPS::video_header_parameter_set_rbsp() {
  if (Check() != kSyntaxOk) return kSyntaxRefused;
  HEVC_VIDEO_HEADER_PARAMS& v = *params;
  WriteBits* w = bits;
  w->StartNalUnit();
  // Layer 0 and a temporal id plus one of 1: parameter sets go out on the base layer at the lowest
  // temporal level.
  w->hevc_nal_header(kVpsNut, 0, 1);
  w->write_u(v.vps_video_parameter_set_id, 4);
  w->write_u(v.vps_base_layer_internal_flag, 1);
  w->write_u(v.vps_base_layer_available_flag, 1);
  w->write_u(v.vps_max_layers_minus1, 6);
  w->write_u(v.vps_max_sub_layers_minus1, 3);
  w->write_u(v.vps_temporal_id_nesting_flag, 1);
  // A reserved field that H.265 fixes at sixteen one bits.
  w->write_u(0xFFFF, 16);
  HEVC_PTL ptl(&v.ptl, w);
  ptl.ptl_parameters(w, true, uint16_t(v.vps_max_sub_layers_minus1));
  w->write_u(v.vps_sub_layer_ordering_info_present_flag, 1);
  // Without the flag the loop starts at the highest sub-layer and writes that entry alone, which
  // then holds for all of them. With vps_max_sub_layers_minus1 = 2 the flag gives entries 0, 1 and
  // 2, and its absence just entry 2.
  for (uint32_t i = v.vps_sub_layer_ordering_info_present_flag ? 0 : v.vps_max_sub_layers_minus1;
       i <= v.vps_max_sub_layers_minus1; ++i) {
    w->write_ue(v.vps_max_dec_pic_buffering_minus1[i]);
    w->write_ue(v.vps_max_num_reorder_pics[i]);
    w->write_ue(v.vps_max_latency_increase_plus1[i]);
  }
  w->write_u(v.vps_max_layer_id, 6);
  w->write_ue(v.vps_num_layer_sets_minus1);
  // Starts at 1 because layer set 0 is not coded: H.265 defines it as the base layer alone.
  for (uint32_t i = 1; i <= v.vps_num_layer_sets_minus1; ++i)
    for (uint32_t j = 0; j <= v.vps_max_layer_id; ++j) w->write_u(v.layer_id_included_flag[i][j], 1);
  w->write_u(v.vps_timing_info_present_flag, 1);
  if (v.vps_timing_info_present_flag) {
    w->write_u(v.vps_num_units_in_tick, 32);
    w->write_u(v.vps_time_scale, 32);
    w->write_u(v.vps_poc_proportional_to_timing_flag, 1);
    if (v.vps_poc_proportional_to_timing_flag) w->write_ue(v.vps_num_ticks_poc_diff_one_minus1);
    w->write_ue(v.vps_num_hrd_parameters);  // 0: Check refuses HRD entries
  }
  w->write_u(v.vps_extension_flag, 1);
  // The extension must begin on a byte boundary and is padded with one bits, not zeros. Without
  // the padding a decoder would read each extension field at the wrong position.
  if (v.vps_extension_flag) {
    while (!w->byte_aligned()) w->write_u(1, 1);
    vps_extension();
    w->write_u(0, 1);  // vps_extension2_flag
  }
  return StoreNalUnit(w, v.header, kVpsRbspBytes, &v.headerBits, &v.epc);
}

// Writes the added layer sets and hands back how many layers each one holds, which vps_extension
// needs later to know how many output flags to write. The list has two entries, matching Check's
// limit of two added sets.
void HEVC_VPS::vps_encode_independent_layer_parameters(uint8_t* numLayersInIdList) {
  const HEVC_VIDEO_HEADER_PARAMS& v = *params;
  WriteBits* w = bits;
  // Without inter-layer dependencies every layer is independent and its
  // own tree partition of one layer.
  const uint32_t independentLayers = v.vps_max_layers_minus1 + 1;
  // Cleared before the early return, so the caller can read both entries even when nothing was
  // written.
  numLayersInIdList[0] = numLayersInIdList[1] = 0;
  // With a single layer the count of added sets isn't part of the syntax. Check has already
  // refused a nonzero count in that case.
  if (independentLayers < 2) return;
  w->write_ue(v.num_add_layer_sets);
  for (uint32_t i = 0; i < v.num_add_layer_sets; ++i) {
    uint8_t layers = 0;
    for (uint32_t j = 1; j < independentLayers; ++j) {
      const uint32_t value = v.highest_layer_idx_plus1[i][j];  // 0 or 1 (Check), Ceil(Log2(1 + 1)) = 1 bit
      w->write_u(value, CeilLog2(1 + 1));
      layers = uint8_t(layers + value);
    }
    // The sum of the one-bit values is the layer count, since each set bit adds exactly one layer.
    numLayersInIdList[i] = layers;
  }
}

// Writes the multilayer part for one or two independent layers. Many syntax branches have no code
// here because Check forces their controlling flags to zero; relaxing Check means adding the
// matching syntax here.
void HEVC_VPS::vps_extension() {
  const HEVC_VIDEO_HEADER_PARAMS& v = *params;
  WriteBits* w = bits;
  // The second layer shares the stream's profile, so just the level part is repeated.
  if (v.vps_max_layers_minus1 > 0 && v.vps_base_layer_internal_flag) {
    HEVC_PTL ptl(&v.ptl, w);
    ptl.ptl_parameters(w, false, uint16_t(v.vps_max_sub_layers_minus1));
  }
  w->write_u(v.splitting_flag, 1);
  // Counts the set bits of the mask while writing them, lowest bit first. A mask of 2 writes 0, 1
  // and then fourteen zeros, and gives one scalability type, so one dimension per layer.
  uint32_t scalabilityTypes = 0;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t bit = (v.scalability_mask_flag >> k) & 1;
    w->write_u(bit, 1);
    scalabilityTypes += bit;
  }
  // With splitting_flag set, the last dimension's length is left out because a decoder derives it:
  // two types give one length. Adding the flag to j rather than subtracting it from the count
  // keeps zero types from wrapping to a huge limit.
  for (uint32_t j = 0; j + v.splitting_flag < scalabilityTypes; ++j) w->write_u(v.dimension_id_len_minus1[j], 3);
  w->write_u(v.vps_nuh_layer_id_present_flag, 1);
  for (uint32_t i = 1; i <= v.vps_max_layers_minus1; ++i) {
    if (v.vps_nuh_layer_id_present_flag) w->write_u(v.layer_id_in_nuh[i], 6);
    // With splitting the dimension ids are taken from the bits of the layer id, so none are
    // written. Otherwise each id uses the width announced above, which is stored minus one.
    if (!v.splitting_flag)
      for (uint32_t j = 0; j < scalabilityTypes; ++j) w->write_u(v.dimension_id[i][j], v.dimension_id_len_minus1[j] + 1u);
  }
  w->write_u(v.view_id_len, 4);
  // Writes the lower triangle of the dependency matrix. For two layers that is the single entry
  // [1][0], which Check requires to be 0.
  for (uint32_t i = 1; i <= v.vps_max_layers_minus1; ++i)
    for (uint32_t j = 0; j < i; ++j) w->write_u(v.direct_dependency_flag[i][j], 1);
  // Must be filled before layersOf is used below; the call also writes its own bits at this point
  // of the syntax.
  uint8_t addedLayers[2] = {0, 0};
  vps_encode_independent_layer_parameters(addedLayers);
  w->write_u(v.vps_sub_layers_max_minus1_present_flag, 1);
  w->write_u(v.max_tid_ref_present_flag, 1);
  w->write_u(v.default_ref_layers_active_flag, 1);
  // Check allows at most the entries a decoder already knows from the VPS and from the level part
  // above, so no further profile entries follow this count.
  w->write_ue(v.vps_num_profile_tier_level_minus1);
  const uint32_t layerSets = v.vps_num_layer_sets_minus1 + 1 + v.num_add_layer_sets;
  uint32_t addOlss = 0;
  // Both fields exist only with more than one layer set; otherwise addOlss stays 0 and the output
  // sets equal the layer sets, as in Check.
  if (layerSets > 1) {
    w->write_ue(v.num_add_olss);
    w->write_u(v.default_output_layer_idc, 2);
    addOlss = v.num_add_olss;
  }
  const uint32_t outputSets = layerSets + addOlss;
  // Gives the number of layers in a layer set. Sets coded in the VPS count their included flags;
  // added sets follow them in numbering and use the counts collected above. With
  // vps_num_layer_sets_minus1 = 0, set 1 reads addedLayers[0].
  auto layersOf = [&](uint32_t set) -> uint32_t {
    if (set <= v.vps_num_layer_sets_minus1) {
      uint32_t n = 0;
      for (uint32_t j = 0; j <= v.vps_max_layer_id; ++j) n += v.layer_id_included_flag[set][j] ? 1 : 0;
      return n;
    }
    return addedLayers[set - v.vps_num_layer_sets_minus1 - 1];
  };
  for (uint32_t i = 1; i < outputSets; ++i) {
    // Output sets beyond the layer sets take the layers of set 1. With 2 layer sets and one added
    // output set, i = 2 maps to set 1.
    const uint32_t set = i < layerSets ? i : 1;
    // Coded sets get explicit output flags only for output mode 2; later sets get them in any
    // mode. Each layer of the set is marked as output, one bit per layer.
    if (i > v.vps_num_layer_sets_minus1 || v.default_output_layer_idc == 2)
      for (uint32_t j = 0; j < layersOf(set); ++j) w->write_u(1, 1);
    w->write_u(0, 1);
  }
  w->write_ue(v.vps_num_rep_formats_minus1);
  // Check requires vps_num_rep_formats_minus1 to be 0, so one format is written. Its two flags are
  // 0 as well, which is why no chroma, bit depth or window values follow them.
  for (uint32_t i = 0; i <= v.vps_num_rep_formats_minus1; ++i) {
    w->write_u(v.pic_width_vps_in_luma_samples, 16);
    w->write_u(v.pic_height_vps_in_luma_samples, 16);
    w->write_u(v.chroma_and_bit_depth_vps_present_flag, 1);
    w->write_u(v.conformance_window_vps_flag, 1);
  }
  w->write_u(v.max_one_active_ref_layer_flag, 1);
  w->write_u(v.vps_poc_lsb_aligned_flag, 1);
  w->write_u(0, 1);  // poc_lsb_not_present_flag of layer 1
  // Bit i of the flag word belongs to output set i. Check's limit of 16 output sets keeps i at 15
  // or below. Every output set repeats the buffering values of sub-layer 0 from the VPS.
  for (uint32_t i = 1; i < outputSets; ++i) {
    w->write_u((v.sub_layer_flag_info_present_flag >> i) & 1, 1);
    w->write_ue(v.vps_max_dec_pic_buffering_minus1[0]);
    w->write_ue(v.vps_max_num_reorder_pics[0]);
    w->write_ue(v.vps_max_latency_increase_plus1[0]);
  }
  w->write_ue(v.direct_dep_type_len_minus2);
  w->write_u(v.direct_dependency_all_layers_flag, 1);
  // Check holds this length and the VUI flag below at 0, so no data follows either of them.
  w->write_ue(v.vps_non_vui_extension_length);
  w->write_u(v.vps_vui_present_flag, 1);
}

// ---------------------------------------------------------------------------
// Scaling lists

bool ScalingListsValid(const HevcScalingLists& s) {
  // Replays the decoder's reconstruction of each list to find values it would reject. 32x32 lists
  // exist for matrix 0 and 3 only, hence the step of 3 for sizeId 3.
  for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
    for (uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      if (!s.scaling_list_pred_mode_flag[sizeId][matrixId]) {
        // A list copied from an earlier one can't reach back past matrix 0. For 32x32 the distance
        // counts in steps of 3, so matrix 3 may use at most 1.
        if (s.scaling_list_pred_matrix_id_delta[sizeId][matrixId] > (sizeId == 3 ? matrixId / 3 : matrixId))
          return false;
        continue;
      }
      // H.265 starts the running prediction at 8. For 16x16 and 32x32 lists the DC value takes its
      // place, and the limits -7 to 247 keep that value between 1 and 255.
      int32_t next = 8;
      if (sizeId > 1) {
        const int32_t dc = s.scaling_list_dc_coef_minus8[sizeId - 2][matrixId];
        if (dc < -7 || dc > 247) return false;
        next = dc + 8;
      }
      // Lists larger than 8x8 are still coded as 64 values, which the decoder upsamples.
      const uint32_t coefs = sizeId == 0 ? 16 : 64;
      for (uint32_t i = 0; i < coefs; ++i) {
        const int32_t d = s.scaling_list_delta_coef[sizeId][matrixId][i];
        if (d < -128 || d > 127) return false;
        // The sum wraps modulo 256: next = 250 with d = 10 gives 516 % 256 = 4. Adding 256 first
        // keeps the left operand positive, as % would otherwise return a negative value: 8 - 128 +
        // 256 = 136.
        next = (next + d + 256) % 256;
        if (next == 0) return false;  // scaling factors are at least 1
      }
    }
  }
  return true;
}

// Walks sizes and matrices in the same order as ScalingListsValid and tests nothing itself; the
// SPS and PPS writers reach it only after their Check has validated the lists.
void write_scaling_list_data(WriteBits* w, const HevcScalingLists& s) {
  for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
    for (uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
      w->write_u(s.scaling_list_pred_mode_flag[sizeId][matrixId], 1);
      if (!s.scaling_list_pred_mode_flag[sizeId][matrixId]) {
        w->write_ue(s.scaling_list_pred_matrix_id_delta[sizeId][matrixId]);
        continue;
      }
      // The DC value precedes the coefficients. Its array starts at the 16x16 size, hence sizeId -
      // 2.
      if (sizeId > 1) w->write_se(s.scaling_list_dc_coef_minus8[sizeId - 2][matrixId]);
      const uint32_t coefs = sizeId == 0 ? 16 : 64;
      for (uint32_t i = 0; i < coefs; ++i) w->write_se(s.scaling_list_delta_coef[sizeId][matrixId][i]);
    }
  }
}

// ---------------------------------------------------------------------------
// Reference picture sets

int HEVC_RPS::DeriveSet(uint32_t stRpsIdx) {
  // An index equal to kMaxShortTermSets is allowed: a slice's own set is kept right behind the
  // SPS's sets, so with all SPS sets in use it sits at that index.
  if (stRpsIdx > kMaxShortTermSets) return kSyntaxRefused;
  HEVC_SHORT_TERM_RPS& s = params->sets[stRpsIdx];
  uint32_t neg = 0, pos = 0;
  // Results are built in locals with one spare slot, and reach the set only once everything has
  // been validated. A refusal therefore leaves the set's earlier derived values in place.
  int32_t delta0[kRpsPictures + 1], delta1[kRpsPictures + 1];
  uint8_t used0[kRpsPictures + 1], used1[kRpsPictures + 1];
  // Set 0 carries no prediction flag; a decoder takes it as 0.
  if (stRpsIdx != 0 && s.inter_ref_pic_set_prediction_flag) {
    // Only the slice's own set may choose how far back its predictor lies; an SPS set uses the one
    // just before it. A distance of 0 would make the set predict from itself, and one above
    // stRpsIdx would index before set 0.
    const uint32_t deltaIdx = stRpsIdx == params->num_short_term_ref_pic_sets ? s.delta_idx_minus1 + 1 : 1;
    if (deltaIdx == 0 || deltaIdx > stRpsIdx || s.abs_delta_rps_minus1 > 32767) return kSyntaxRefused;
    // Uses the predictor's derived values, so that set must have gone through DeriveSet already.
    const HEVC_SHORT_TERM_RPS& r = params->sets[stRpsIdx - deltaIdx];
    // used_by_curr_pic_flag runs over the predicting set's pictures and one more.
    if (r.NumDeltaPocs >= kRpsPictures || r.NumNegativePics + r.NumPositivePics != r.NumDeltaPocs) return kSyntaxRefused;
    // Sign 1 means negative: delta_rps_sign = 1 with abs_delta_rps_minus1 = 2 gives -3.
    const int32_t deltaRps = (1 - 2 * int32_t(s.delta_rps_sign ? 1 : 0)) * int32_t(s.abs_delta_rps_minus1 + 1);
    // use_delta_flag is coded only for a picture the current one doesn't use, so a used picture is
    // kept whatever that flag holds.
    auto useDelta = [&](uint32_t j) { return s.used_by_curr_pic_flag[j] || s.use_delta_flag[j]; };
    // Counts past the end of the array without storing, so the total test below still sees how
    // many pictures were produced.
    auto push = [&](int32_t* d, uint8_t* u, uint32_t* n, int32_t poc, uint32_t j) {
      if (*n < kRpsPictures + 1) {
        d[*n] = poc;
        u[*n] = s.used_by_curr_pic_flag[j] ? 1 : 0;
      }
      ++*n;
    };
    // Negative deltas are gathered nearest first: shifted positive pictures from far to near, then
    // the predictor's own picture, then the negative ones. With S0 = {-1, -3}, S1 = {2}, deltaRps
    // = -3 and all kept, the result is -1, -3, -4, -6. Another order would pair the flags with
    // different pictures than a decoder does.
    for (int32_t j = int32_t(r.NumPositivePics) - 1; j >= 0; --j) {
      const int32_t d = r.DeltaPocS1[j] + deltaRps;
      if (d < 0 && useDelta(r.NumNegativePics + uint32_t(j))) push(delta0, used0, &neg, d, r.NumNegativePics + uint32_t(j));
    }
    // Index NumDeltaPocs, one past the predictor's pictures, stands for the picture the predictor
    // belonged to, which lies exactly deltaRps away.
    if (deltaRps < 0 && useDelta(r.NumDeltaPocs)) push(delta0, used0, &neg, deltaRps, r.NumDeltaPocs);
    for (uint32_t j = 0; j < r.NumNegativePics; ++j) {
      const int32_t d = r.DeltaPocS0[j] + deltaRps;
      if (d < 0 && useDelta(j)) push(delta0, used0, &neg, d, j);
    }
    // The mirror image for positive deltas. With the same predictor and deltaRps = 2 it yields 1,
    // 2, 4. A shifted delta of 0 would be the current picture itself and falls in neither list.
    for (int32_t j = int32_t(r.NumNegativePics) - 1; j >= 0; --j) {
      const int32_t d = r.DeltaPocS0[j] + deltaRps;
      if (d > 0 && useDelta(uint32_t(j))) push(delta1, used1, &pos, d, uint32_t(j));
    }
    if (deltaRps > 0 && useDelta(r.NumDeltaPocs)) push(delta1, used1, &pos, deltaRps, r.NumDeltaPocs);
    for (uint32_t j = 0; j < r.NumPositivePics; ++j) {
      const int32_t d = r.DeltaPocS1[j] + deltaRps;
      if (d > 0 && useDelta(r.NumNegativePics + j)) push(delta1, used1, &pos, d, r.NumNegativePics + j);
    }
    if (neg + pos > kRpsPictures) return kSyntaxRefused;
  } else {
    // Added in 64 bits so that two huge counts can't wrap to a small sum and pass.
    if (s.num_negative_pics + uint64_t(s.num_positive_pics) > kRpsPictures) return kSyntaxRefused;
    int32_t poc = 0;
    for (uint32_t i = 0; i < s.num_negative_pics; ++i) {
      if (s.delta_poc_s0_minus1[i] > 32767) return kSyntaxRefused;
      // Each distance is relative to the picture before it and stored minus one: coded values 0
      // and 1 give deltas -1 and -3. The range test after each step keeps the running sum within
      // 16 bits.
      poc -= int32_t(s.delta_poc_s0_minus1[i]) + 1;
      if (poc < -32768) return kSyntaxRefused;
      delta0[neg] = poc;
      used0[neg++] = s.used_by_curr_pic_s0_flag[i] ? 1 : 0;
    }
    // Positive distances start again from the current picture, not from the last negative one.
    poc = 0;
    for (uint32_t i = 0; i < s.num_positive_pics; ++i) {
      if (s.delta_poc_s1_minus1[i] > 32767) return kSyntaxRefused;
      poc += int32_t(s.delta_poc_s1_minus1[i]) + 1;
      if (poc > 32767) return kSyntaxRefused;
      delta1[pos] = poc;
      used1[pos++] = s.used_by_curr_pic_s1_flag[i] ? 1 : 0;
    }
  }
  s.NumNegativePics = neg;
  s.NumPositivePics = pos;
  s.NumDeltaPocs = neg + pos;
  // Clears entries left from an earlier, longer derivation of the same set before the new ones go
  // in.
  std::memset(s.UsedByCurrPicS0, 0, sizeof s.UsedByCurrPicS0);
  std::memset(s.UsedByCurrPicS1, 0, sizeof s.UsedByCurrPicS1);
  std::memset(s.DeltaPocS0, 0, sizeof s.DeltaPocS0);
  std::memset(s.DeltaPocS1, 0, sizeof s.DeltaPocS1);
  for (uint32_t i = 0; i < neg; ++i) {
    s.DeltaPocS0[i] = delta0[i];
    s.UsedByCurrPicS0[i] = used0[i];
  }
  for (uint32_t i = 0; i < pos; ++i) {
    s.DeltaPocS1[i] = delta1[i];
    s.UsedByCurrPicS1[i] = used1[i];
  }
  return kSyntaxOk;
}

// Must run in ascending order, because set i may predict from the derived values of set i - 1.
int HEVC_RPS::DeriveSpsSets() {
  if (params->num_short_term_ref_pic_sets > kMaxShortTermSets) return kSyntaxRefused;
  for (uint32_t i = 0; i < params->num_short_term_ref_pic_sets; ++i)
    if (DeriveSet(i) != kSyntaxOk) return kSyntaxRefused;
  return kSyntaxOk;
}

// Writes one set, either of the SPS or, when stRpsIdx equals numShortTermRefPicSets, the slice's
// own. The sets must have been derived before: the number of flags in the predicted form comes
// from the predictor's NumDeltaPocs, and a stale count would put a decoder out of step.
void HEVC_RPS::short_term_ref_pic_set(int stRpsIdx, int numShortTermRefPicSets, int refRpsIdx, WriteBits* w) {
  if (stRpsIdx < 0 || uint32_t(stRpsIdx) > kMaxShortTermSets) return;
  const HEVC_SHORT_TERM_RPS& s = params->sets[stRpsIdx];
  const bool inter = stRpsIdx != 0 && s.inter_ref_pic_set_prediction_flag;
  // Set 0 has no predecessor, so the prediction flag is left out for it and the explicit form
  // follows directly.
  if (stRpsIdx != 0) w->write_u(inter ? 1 : 0, 1);
  if (inter) {
    uint32_t deltaIdx = 1;
    // SPS sets always predict from the previous set, so the distance is coded only in the slice
    // header.
    if (stRpsIdx == numShortTermRefPicSets) {
      w->write_ue(s.delta_idx_minus1);
      deltaIdx = s.delta_idx_minus1 + 1;
    }
    w->write_u(s.delta_rps_sign, 1);
    w->write_ue(s.abs_delta_rps_minus1);
    // H.265: the predicting set is stRpsIdx - (delta_idx_minus1 + 1)
    // (DeriveSet refuses one that does not precede it).
    (void)refRpsIdx;
    if (deltaIdx == 0 || deltaIdx > uint32_t(stRpsIdx)) deltaIdx = 1;
    const HEVC_SHORT_TERM_RPS& r = params->sets[uint32_t(stRpsIdx) - deltaIdx];
    // Runs to NumDeltaPocs inclusive: a predictor with 3 pictures gets 4 entries, the last one for
    // the predictor's own picture.
    for (uint32_t j = 0; j <= r.NumDeltaPocs && j < kRpsPictures; ++j) {
      w->write_u(s.used_by_curr_pic_flag[j], 1);
      // A used picture is implicitly kept, so the second flag is spent only on unused ones.
      if (!s.used_by_curr_pic_flag[j]) w->write_u(s.use_delta_flag[j], 1);
    }
    return;
  }
  w->write_ue(s.num_negative_pics);
  w->write_ue(s.num_positive_pics);
  if (s.num_negative_pics + uint64_t(s.num_positive_pics) > kRpsPictures) return;  // refused by DeriveSet
  for (uint32_t i = 0; i < s.num_negative_pics; ++i) {
    w->write_ue(s.delta_poc_s0_minus1[i]);
    w->write_u(s.used_by_curr_pic_s0_flag[i], 1);
  }
  for (uint32_t i = 0; i < s.num_positive_pics; ++i) {
    w->write_ue(s.delta_poc_s1_minus1[i]);
    w->write_u(s.used_by_curr_pic_s1_flag[i], 1);
  }
}

// Finds the set the slice refers to: one of the SPS's by index, or the slice's own, stored at
// index num_short_term_ref_pic_sets. Returns null for an index outside the sets, which
// HEVC_Slice::Check turns into a refusal for non-IDR slices.
const HEVC_SHORT_TERM_RPS* HEVC_RPS::CurrentSet() const {
  const uint32_t n = params->num_short_term_ref_pic_sets;
  if (n > kMaxShortTermSets) return nullptr;
  if (!params->short_term_ref_pic_set_sps_flag) return &params->sets[n];
  if (params->short_term_ref_pic_set_idx >= n) return nullptr;
  return &params->sets[params->short_term_ref_pic_set_idx];
}

// Counts the pictures the current one may reference and fills the derived long-term values. Call
// it after the slice's set is derived and before HEVC_Slice::Check, which tests the count;
// slice_header then takes the width of list entries from it.
void HEVC_RPS::updateNumPocTotalCurr() {
  HEVC_RPS_PARAMS& p = *params;
  uint32_t total = 0;
  const HEVC_SHORT_TERM_RPS* s = CurrentSet();
  currentShortTermSet = p.short_term_ref_pic_set_sps_flag ? p.short_term_ref_pic_set_idx : p.num_short_term_ref_pic_sets;
  if (s) {
    for (uint32_t i = 0; i < s->NumNegativePics && i < kRpsPictures; ++i) total += s->UsedByCurrPicS0[i] ? 1 : 0;
    for (uint32_t i = 0; i < s->NumPositivePics && i < kRpsPictures; ++i) total += s->UsedByCurrPicS1[i] ? 1 : 0;
  }
  if (p.long_term_ref_pics_present_flag) {
    // Summed in 64 bits and capped in the loop, because the counts haven't been checked yet when
    // this runs.
    const uint64_t lt = uint64_t(p.num_long_term_sps) + p.num_long_term_pics;
    for (uint32_t i = 0; i < lt && i < kLongTermPictures; ++i) {
      uint32_t used;
      if (i < p.num_long_term_sps) {
        // An index out of range falls back to entry 0 just to keep the reads in bounds;
        // CheckSlice, called later for non-IDR slices, refuses it.
        const uint32_t k = p.lt_idx_sps[i] < kLongTermPictures ? p.lt_idx_sps[i] : 0;
        used = p.used_by_curr_pic_lt_sps_flag[k] ? 1 : 0;
        p.PocLsbLt[i] = p.lt_ref_pic_poc_lsb_sps[k];
      } else {
        used = p.used_by_curr_pic_lt_flag[i] ? 1 : 0;
        p.PocLsbLt[i] = p.poc_lsb_lt[i];
      }
      p.UsedByCurrPicLt[i] = used;
      // The cycle values are coded as differences within two groups, pictures taken from the SPS
      // and pictures given in the slice; the sum restarts at the first of each. With two SPS
      // pictures, coded 1, 2, 3, 1 becomes 1, 3, 3, 4.
      p.DeltaPocMsbCycleLt[i] = (i == 0 || i == p.num_long_term_sps) ? p.delta_poc_msb_cycle_lt[i]
                                                                      : p.delta_poc_msb_cycle_lt[i] + p.DeltaPocMsbCycleLt[i - 1];
      total += used;
    }
  }
  NumPocTotalCurr = total;
}

// Tests the slice's choice of reference pictures against the SPS. It covers the selection alone;
// DeriveSet validates the contents of a short-term set.
int HEVC_RPS::CheckSlice(const HEVC_SEQUENCE_HEADER_PARAMS& sps) const {
  const HEVC_RPS_PARAMS& p = *params;
  if (p.num_short_term_ref_pic_sets > kMaxShortTermSets) return kSyntaxRefused;
  if (p.short_term_ref_pic_set_sps_flag && p.short_term_ref_pic_set_idx >= p.num_short_term_ref_pic_sets)
    return kSyntaxRefused;
  // Long-term fields are ignored when the SPS doesn't enable them, since slice_header writes none
  // of them then.
  if (p.long_term_ref_pics_present_flag) {
    if (p.num_long_term_ref_pics_sps > kLongTermPictures || p.num_long_term_sps > p.num_long_term_ref_pics_sps ||
        uint64_t(p.num_long_term_sps) + p.num_long_term_pics > kLongTermPictures)
      return kSyntaxRefused;
    // With 8 LSB bits the limit is 256. A larger value wouldn't fit the fixed-width field and
    // would name another picture.
    const uint32_t lsbLimit = 1u << PocLsbBits(sps);
    for (uint32_t i = 0; i < p.num_long_term_sps; ++i)
      if (p.lt_idx_sps[i] >= p.num_long_term_ref_pics_sps) return kSyntaxRefused;
    // The pictures given in the slice follow the SPS-chosen ones in the same numbering, hence the
    // start index.
    for (uint32_t i = p.num_long_term_sps; i < p.num_long_term_sps + p.num_long_term_pics; ++i)
      if (p.poc_lsb_lt[i] >= lsbLimit) return kSyntaxRefused;
  }
  return kSyntaxOk;
}

// ---------------------------------------------------------------------------
// SPS

int HEVC_SPS::Check(const HEVC_RPS* rps) const {
  // Tests the SPS together with the reference picture sets it carries. Nothing is modified, so a
  // refused SPS can be corrected and tried again.
  const HEVC_SEQUENCE_HEADER_PARAMS& s = *params;
  if (s.sps_video_parameter_set_id > 15 || s.sps_seq_parameter_set_id > 15 || s.sps_max_sub_layers_minus1 >= kMaxSubLayers ||
      s.chroma_format_idc > 3 || s.separate_colour_plane_flag > 1 || s.pic_width_in_luma_samples == 0 ||
      s.pic_height_in_luma_samples == 0 || s.bit_depth_luma_minus8 > 8 || s.bit_depth_chroma_minus8 > 8 ||
      s.log2_max_pic_order_cnt_lsb_minus4 > 12)
    return kSyntaxRefused;
  // PCM samples can't have more bits than the coded samples: at 8-bit luma the minus1 field may be
  // at most 7.
  if (s.pcm_enabled_flag && (s.pcm_sample_bit_depth_luma_minus1 + 1 > s.bit_depth_luma_minus8 + 8 ||
                             s.pcm_sample_bit_depth_chroma_minus1 + 1 > s.bit_depth_chroma_minus8 + 8))
    return kSyntaxRefused;
  // The lists are tested just when they will be written, so leftover contents do no harm while the
  // flags are off.
  if (s.scaling_list_enabled_flag && s.sps_scaling_list_data_present_flag && !ScalingListsValid(s.scaling))
    return kSyntaxRefused;
  // Flags whose syntax is never written.
  if (s.sps_extension_present_flag) return kSyntaxRefused;
  if (s.vui_parameters_present_flag && (s.overscan_info_present_flag || s.vui_timing_info_present_flag ||
                                        s.aspect_ratio_idc > 255 || s.video_format > 7))
    return kSyntaxRefused;
  // A null rps is refused here, and the SPS writer relies on that before it uses the pointer.
  if (!rps) return kSyntaxRefused;
  const HEVC_RPS_PARAMS& r = *rps->params;
  if (r.num_short_term_ref_pic_sets > kMaxShortTermSets) return kSyntaxRefused;
  if (r.long_term_ref_pics_present_flag) {
    if (r.num_long_term_ref_pics_sps > kLongTermPictures) return kSyntaxRefused;
    for (uint32_t i = 0; i < r.num_long_term_ref_pics_sps; ++i)
      if (r.lt_ref_pic_poc_lsb_sps[i] >= (1u << PocLsbBits(s))) return kSyntaxRefused;
  }
  return kSyntaxOk;
}

// Check has to stand first in the condition, as it is what rejects a null rps before DeriveSpsSets
// is called on it. Deriving before writing is needed too, because predicted sets take their flag
// count from derived values. A refusal keeps the SPS stored earlier.
int HEVC_SPS::seq_parameter_set_rbsp(HEVC_RPS* rps) {
  if (Check(rps) != kSyntaxOk || rps->DeriveSpsSets() != kSyntaxOk) return kSyntaxRefused;
  HEVC_SEQUENCE_HEADER_PARAMS& s = *params;
  const HEVC_RPS_PARAMS& r = *rps->params;
  WriteBits* w = bits;
  w->StartNalUnit();
  w->hevc_nal_header(kSpsNut, 0, 1);
  w->write_u(s.sps_video_parameter_set_id, 4);
  w->write_u(s.sps_max_sub_layers_minus1, 3);
  w->write_u(s.sps_temporal_id_nesting_flag, 1);
  HEVC_PTL ptl(&s.ptl, w);
  ptl.ptl_parameters(w, true, uint16_t(s.sps_max_sub_layers_minus1));
  w->write_ue(s.sps_seq_parameter_set_id);
  w->write_ue(s.chroma_format_idc);
  // The flag exists only for 4:4:4. When set, the three planes are coded like monochrome pictures,
  // which slice_header accounts for through ChromaArrayType.
  if (s.chroma_format_idc == 3) w->write_u(s.separate_colour_plane_flag, 1);
  w->write_ue(s.pic_width_in_luma_samples);
  w->write_ue(s.pic_height_in_luma_samples);
  w->write_u(s.conformance_window_flag, 1);
  if (s.conformance_window_flag)
    for (uint32_t i = 0; i < 4; ++i) w->write_ue(s.conf_win_offset[i]);
  w->write_ue(s.bit_depth_luma_minus8);
  w->write_ue(s.bit_depth_chroma_minus8);
  w->write_ue(s.log2_max_pic_order_cnt_lsb_minus4);
  w->write_u(s.sps_sub_layer_ordering_info_present_flag, 1);
  // Same scheme as in the VPS: without the flag, the highest sub-layer's entry is the one written.
  for (uint32_t i = s.sps_sub_layer_ordering_info_present_flag ? 0 : s.sps_max_sub_layers_minus1;
       i <= s.sps_max_sub_layers_minus1; ++i) {
    w->write_ue(s.sps_max_dec_pic_buffering_minus1[i]);
    w->write_ue(s.sps_max_num_reorder_pics[i]);
    w->write_ue(s.sps_max_latency_increase_plus1[i]);
  }
  w->write_ue(s.log2_min_luma_coding_block_size_minus3);
  w->write_ue(s.log2_diff_max_min_luma_coding_block_size);
  w->write_ue(s.log2_min_luma_transform_block_size_minus2);
  w->write_ue(s.log2_diff_max_min_luma_transform_block_size);
  w->write_ue(s.max_transform_hierarchy_depth_inter);
  w->write_ue(s.max_transform_hierarchy_depth_intra);
  w->write_u(s.scaling_list_enabled_flag, 1);
  // Enabled lists without data present tell a decoder to use the default lists of H.265.
  if (s.scaling_list_enabled_flag) {
    w->write_u(s.sps_scaling_list_data_present_flag, 1);
    if (s.sps_scaling_list_data_present_flag) write_scaling_list_data();
  }
  w->write_u(s.amp_enabled_flag, 1);
  w->write_u(s.sample_adaptive_offset_enabled_flag, 1);
  w->write_u(s.pcm_enabled_flag, 1);
  if (s.pcm_enabled_flag) {
    w->write_u(s.pcm_sample_bit_depth_luma_minus1, 4);
    w->write_u(s.pcm_sample_bit_depth_chroma_minus1, 4);
    w->write_ue(s.log2_min_pcm_luma_coding_block_size_minus3);
    w->write_ue(s.log2_diff_max_min_pcm_luma_coding_block_size);
    w->write_u(s.pcm_loop_filter_disabled_flag, 1);
  }
  w->write_ue(r.num_short_term_ref_pic_sets);
  // Ascending order again, as a predicted set refers to the one written just before it.
  for (uint32_t i = 0; i < r.num_short_term_ref_pic_sets; ++i)
    rps->short_term_ref_pic_set(int(i), int(r.num_short_term_ref_pic_sets), 0, w);
  w->write_u(r.long_term_ref_pics_present_flag, 1);
  if (r.long_term_ref_pics_present_flag) {
    w->write_ue(r.num_long_term_ref_pics_sps);
    for (uint32_t i = 0; i < r.num_long_term_ref_pics_sps; ++i) {
      // Fixed width from the SPS's own LSB size; Check made sure that each value fits.
      w->write_u(r.lt_ref_pic_poc_lsb_sps[i], PocLsbBits(s));
      w->write_u(r.used_by_curr_pic_lt_sps_flag[i], 1);
    }
  }
  w->write_u(s.sps_temporal_mvp_enabled_flag, 1);
  w->write_u(s.strong_intra_smoothing_enabled_flag, 1);
  w->write_u(s.vui_parameters_present_flag, 1);
  if (s.vui_parameters_present_flag) vui_parameters();
  w->write_u(s.sps_extension_present_flag, 1);
  return StoreNalUnit(w, s.header, kHevcSpsRbspBytes, &s.headerBits, &s.epc);
}

// The qualified name is needed to reach the free function. Inside the class the plain name finds
// this member, which hides it.
void HEVC_SPS::write_scaling_list_data() { davev_syntax::write_scaling_list_data(bits, params->scaling); }

// Writes the optional display and bitstream hints at the end of the SPS. Where Check forces a
// presence flag to 0, no dependent fields are written here, so such a flag can't be enabled
// without adding them.
void HEVC_SPS::vui_parameters() {
  const HEVC_SEQUENCE_HEADER_PARAMS& s = *params;
  WriteBits* w = bits;
  w->write_u(s.aspect_ratio_info_present_flag, 1);
  if (s.aspect_ratio_info_present_flag) {
    w->write_u(s.aspect_ratio_idc, 8);
    // The value 255 means that the sample aspect ratio is given explicitly as width and height;
    // other values stand for fixed ratios.
    if (s.aspect_ratio_idc == 255) {
      w->write_u(s.sar_width, 16);
      w->write_u(s.sar_height, 16);
    }
  }
  // Held at 0 by Check, because the field that would follow a set flag isn't written.
  w->write_u(s.overscan_info_present_flag, 1);
  w->write_u(s.video_signal_type_present_flag, 1);
  if (s.video_signal_type_present_flag) {
    w->write_u(s.video_format, 3);
    w->write_u(s.video_full_range_flag, 1);
    w->write_u(s.colour_description_present_flag, 1);
    if (s.colour_description_present_flag) {
      w->write_u(s.colour_primaries, 8);
      w->write_u(s.transfer_characteristics, 8);
      w->write_u(s.matrix_coeffs, 8);
    }
  }
  w->write_u(s.chroma_loc_info_present_flag, 1);
  if (s.chroma_loc_info_present_flag) {
    w->write_ue(s.chroma_sample_loc_type_top_field);
    w->write_ue(s.chroma_sample_loc_type_bottom_field);
  }
  w->write_u(s.neutral_chroma_indication_flag, 1);
  w->write_u(s.field_seq_flag, 1);
  w->write_u(s.frame_field_info_present_flag, 1);
  w->write_u(s.default_display_window_flag, 1);
  if (s.default_display_window_flag)
    for (uint32_t i = 0; i < 4; ++i) w->write_ue(s.def_disp_win_offset[i]);
  // Also held at 0 by Check, so no tick, time scale or HRD values follow.
  w->write_u(s.vui_timing_info_present_flag, 1);
  w->write_u(s.bitstream_restriction_flag, 1);
  if (s.bitstream_restriction_flag) {
    w->write_u(s.tiles_fixed_structure_flag, 1);
    w->write_u(s.motion_vectors_over_pic_boundaries_flag, 1);
    w->write_u(s.restricted_ref_pic_lists_flag, 1);
    w->write_ue(s.min_spatial_segmentation_idc);
    w->write_ue(s.max_bytes_per_pic_denom);
    w->write_ue(s.max_bits_per_min_cu_denom);
    w->write_ue(s.log2_max_mv_length_horizontal);
    w->write_ue(s.log2_max_mv_length_vertical);
  }
}

// ---------------------------------------------------------------------------
// PPS

int HEVC_PPS::Check() const {
  // Covers the fields that are loop limits or have a narrow range. It looks at this PPS alone;
  // agreement with the SPS is not tested here.
  const HEVC_PICTURE_HEADER_PARAMS& p = *params;
  if (p.pps_pic_parameter_set_id > 63 || p.pps_seq_parameter_set_id > 15 || p.num_extra_slice_header_bits > 7 ||
      p.num_ref_idx_l0_default_active_minus1 >= kListEntries || p.num_ref_idx_l1_default_active_minus1 >= kListEntries)
    return kSyntaxRefused;
  // Bounds the loops over column widths and row heights. The counts don't matter without tiles, as
  // they aren't written then.
  if (p.tiles_enabled_flag && (p.num_tile_columns_minus1 > 255 || p.num_tile_rows_minus1 > 255)) return kSyntaxRefused;
  if (p.pps_scaling_list_data_present_flag && !ScalingListsValid(p.scaling)) return kSyntaxRefused;
  if (p.pps_extension_present_flag) {
    if (p.pps_multilayer_extension_flag) return kSyntaxRefused;  // pps_multilayer_extension() is never written
    // At most six offset pairs, so the inclusive loop in the writer ends at index 5.
    if (p.pps_range_extension_flag && p.chroma_qp_offset_list_enabled_flag && p.chroma_qp_offset_list_len_minus1 > 5)
      return kSyntaxRefused;
  }
  return kSyntaxOk;
}

// Writes one PPS and stores it at the start of the record's area or, with first false, behind
// those already there. Several can be gathered by changing the parameters between calls.
// headerBits then covers all of them, while epc describes just the unit written last.
int HEVC_PPS::pic_parameter_set_rbsp(bool first) {
  if (Check() != kSyntaxOk) return kSyntaxRefused;
  HEVC_PICTURE_HEADER_PARAMS& p = *params;
  // StoreNalUnit counts whole bytes, so the division is exact. After a first PPS of 30 bytes
  // headerBits is 240 and the next one goes to byte 30; if that takes 28 bytes, the total becomes
  // 464 bits.
  const uint32_t at = first ? 0 : p.headerBits / 8;
  // Keeps the remaining capacity, computed below by subtraction, from wrapping to a huge number. A
  // completely full area passes with 0 bytes left and is then refused by StoreNalUnit.
  if (at > kHevcPpsRbspBytes) return kSyntaxRefused;
  WriteBits* w = bits;
  w->StartNalUnit();
  w->hevc_nal_header(kPpsNut, 0, 1);
  w->write_ue(p.pps_pic_parameter_set_id);
  w->write_ue(p.pps_seq_parameter_set_id);
  w->write_u(p.dependent_slice_segments_enabled_flag, 1);
  w->write_u(p.output_flag_present_flag, 1);
  w->write_u(p.num_extra_slice_header_bits, 3);
  w->write_u(p.sign_data_hiding_enabled_flag, 1);
  w->write_u(p.cabac_init_present_flag, 1);
  w->write_ue(p.num_ref_idx_l0_default_active_minus1);
  w->write_ue(p.num_ref_idx_l1_default_active_minus1);
  w->write_se(p.init_qp_minus26);
  w->write_u(p.constrained_intra_pred_flag, 1);
  // Reduced to 0 or 1, so that a nonzero value other than 1 still writes a set bit.
  w->write_u(p.transform_skip_enabled_flag != 0, 1);
  w->write_u(p.cu_qp_delta_enabled_flag, 1);
  if (p.cu_qp_delta_enabled_flag) w->write_ue(p.diff_cu_qp_delta_depth);
  w->write_se(p.pps_cb_qp_offset);
  w->write_se(p.pps_cr_qp_offset);
  w->write_u(p.pps_slice_chroma_qp_offsets_present_flag, 1);
  w->write_u(p.weighted_pred_flag, 1);
  w->write_u(p.weighted_bipred_flag, 1);
  w->write_u(p.transquant_bypass_enabled_flag, 1);
  w->write_u(p.tiles_enabled_flag, 1);
  w->write_u(p.entropy_coding_sync_enabled_flag, 1);
  if (p.tiles_enabled_flag) {
    w->write_ue(p.num_tile_columns_minus1);
    w->write_ue(p.num_tile_rows_minus1);
    w->write_u(p.uniform_spacing_flag, 1);
    // With n + 1 columns just n widths are coded, since the last column takes what remains of the
    // picture; rows work the same way.
    if (!p.uniform_spacing_flag) {
      for (uint32_t i = 0; i < p.num_tile_columns_minus1; ++i) w->write_ue(p.column_width_minus1[i]);
      for (uint32_t i = 0; i < p.num_tile_rows_minus1; ++i) w->write_ue(p.row_height_minus1[i]);
    }
    w->write_u(p.loop_filter_across_tiles_enabled_flag, 1);
  }
  w->write_u(p.pps_loop_filter_across_slices_enabled_flag, 1);
  w->write_u(p.deblocking_filter_control_present_flag, 1);
  if (p.deblocking_filter_control_present_flag) {
    w->write_u(p.deblocking_filter_override_enabled_flag, 1);
    w->write_u(p.pps_deblocking_filter_disabled_flag, 1);
    // Offsets have no meaning with the filter off, so they are left out.
    if (!p.pps_deblocking_filter_disabled_flag) {
      w->write_se(p.pps_beta_offset_div2);
      w->write_se(p.pps_tc_offset_div2);
    }
  }
  w->write_u(p.pps_scaling_list_data_present_flag, 1);
  if (p.pps_scaling_list_data_present_flag) write_scaling_list_data();
  w->write_u(p.lists_modification_present_flag, 1);
  w->write_ue(p.log2_parallel_merge_level_minus2);
  w->write_u(p.slice_segment_header_extension_present_flag, 1);
  w->write_u(p.pps_extension_present_flag, 1);
  if (p.pps_extension_present_flag) {
    w->write_u(p.pps_range_extension_flag, 1);
    w->write_u(p.pps_multilayer_extension_flag, 1);
    w->write_u(p.pps_extension_6bits, 6);
    if (p.pps_range_extension_flag) {
      // The block size depends on transform skip, which is tested here with the same nonzero rule
      // as the flag written earlier.
      if (p.transform_skip_enabled_flag) w->write_ue(p.log2_max_transform_skip_block_size_minus2);
      w->write_u(p.cross_component_prediction_enabled_flag, 1);
      w->write_u(p.chroma_qp_offset_list_enabled_flag, 1);
      if (p.chroma_qp_offset_list_enabled_flag) {
        w->write_ue(p.diff_cu_chroma_qp_offset_depth);
        w->write_ue(p.chroma_qp_offset_list_len_minus1);
        // The count is stored minus one, so the loop includes its limit: 5 gives six pairs of Cb
        // and Cr offsets.
        for (uint32_t i = 0; i <= p.chroma_qp_offset_list_len_minus1; ++i) {
          w->write_se(p.cb_qp_offset_list[i]);
          w->write_se(p.cr_qp_offset_list[i]);
        }
      }
      w->write_ue(p.log2_sao_offset_scale_luma);
      w->write_ue(p.log2_sao_offset_scale_chroma);
    }
  }
  // Collected in locals so that a refused unit changes neither headerBits nor epc, and the PPSs
  // stored before it stay valid.
  uint32_t bitsWritten = 0, epc = 0;
  if (StoreNalUnit(w, p.header + at, kHevcPpsRbspBytes - at, &bitsWritten, &epc) != kSyntaxOk) return kSyntaxRefused;
  p.headerBits = at * 8 + bitsWritten;
  p.epc = epc;
  return kSyntaxOk;
}

void HEVC_PPS::write_scaling_list_data() { davev_syntax::write_scaling_list_data(bits, params->scaling); }

// ---------------------------------------------------------------------------
// Slice segment header

void ApplyEffectiveSliceFlags(HEVC_SLICE_HEADER_PARAMS* r, const HEVC_SEQUENCE_HEADER_PARAMS& sps,
                              const HEVC_PICTURE_HEADER_PARAMS& pps) {
  // Sets the flags that won't be written to the values a decoder infers for them. Later steps can
  // then test the slice's flags directly without repeating the SPS and PPS conditions. It has to
  // run before Check and slice_header, which both rely on the result.
  const uint32_t chromaArrayType = sps.separate_colour_plane_flag == 1 ? 0 : sps.chroma_format_idc;
  if (!sps.sample_adaptive_offset_enabled_flag) r->slice_sao_luma_flag = r->slice_sao_chroma_flag = 0;
  if (chromaArrayType == 0) r->slice_sao_chroma_flag = 0;
  // An IDR slice header carries no temporal motion vector flag, so a decoder takes it as 0.
  if (!sps.sps_temporal_mvp_enabled_flag || IsIdr(r->nal_unit_type)) r->slice_temporal_mvp_enabled_flag = 0;
  if (!pps.cabac_init_present_flag) r->cabac_init_flag = 0;
  // A P slice has just list 0, so the flag isn't coded and counts as 1. Check and the collocated
  // index in slice_header depend on that.
  if (IsP(r->slice_type)) r->collocated_from_l0_flag = 1;
  if (!IsB(r->slice_type)) r->mvd_l1_zero_flag = 0;
  if (!pps.deblocking_filter_override_enabled_flag) r->deblocking_filter_override_flag = 0;
  // H.265 requires TemporalId 0 for IRAP pictures, and the NAL header is built from this value.
  if (IsIrap(r->nal_unit_type)) r->TemporalId = 0;
  // The first segment of a picture has no earlier one to take its header fields from.
  if (!pps.dependent_slice_segments_enabled_flag || r->first_slice_segment_in_pic_flag) r->dependent_slice_segment_flag = 0;
}

// Expects ApplyEffectiveSliceFlags and updateNumPocTotalCurr to have run: it reads the adjusted
// flags and NumPocTotalCurr as they stand.
int HEVC_Slice::Check(const HEVC_SEQUENCE_HEADER_PARAMS& sps, const HEVC_PICTURE_HEADER_PARAMS& pps,
                      const HEVC_RPS& rps) const {
  const HEVC_SLICE_HEADER_PARAMS& r = *params;
  if (r.nal_unit_type > 63 || r.TemporalId >= kMaxSubLayers || r.slice_type > 2) return kSyntaxRefused;
  // Multiplied in 64 bits so that large dimensions can't wrap the picture's CTB count.
  const uint64_t ctbs = uint64_t(sps.PicWidthInCtbsY) * sps.PicHeightInCtbsY;
  if (!r.first_slice_segment_in_pic_flag && r.slice_segment_address >= ctbs) return kSyntaxRefused;
  if (r.slice_segment_header_extension_length > kExtensionBytes || r.num_entry_point_offsets > kEntryPoints ||
      r.offset_len_minus1 > 31)
    return kSyntaxRefused;
  if ((pps.tiles_enabled_flag || pps.entropy_coding_sync_enabled_flag) && r.num_entry_point_offsets > 0)
    for (uint32_t i = 0; i < r.num_entry_point_offsets; ++i) {
      const uint32_t size = r.entry_point_size[i];
      // Sizes are coded minus one in offset_len_minus1 + 1 bits. With offset_len_minus1 = 7, sizes
      // 1 to 256 pass and 257 is refused, as 256 >> 8 is 1. The 64-bit operand keeps a shift by 32
      // defined.
      if (size == 0 || uint64_t(size - 1) >> (r.offset_len_minus1 + 1)) return kSyntaxRefused;
    }
  // A dependent segment takes the remaining fields from the slice before it. The address,
  // extension and entry points were tested above because it still writes those.
  if (r.dependent_slice_segment_flag) return kSyntaxOk;
  // IDR slices carry no reference picture set, so its contents aren't tested for them.
  if (!IsIdr(r.nal_unit_type)) {
    if (rps.CheckSlice(sps) != kSyntaxOk || !rps.CurrentSet()) return kSyntaxRefused;
  }
  if (IsP(r.slice_type) || IsB(r.slice_type)) {
    // A list must hold at least one picture: -1 would be coded as ue(2^32 - 1).
    if (r.num_ref_idx_l0_active_minus1 < 0 || r.num_ref_idx_l0_active_minus1 >= int32_t(kListEntries)) return kSyntaxRefused;
    if (IsB(r.slice_type) && (r.num_ref_idx_l1_active_minus1 < 0 || r.num_ref_idx_l1_active_minus1 >= int32_t(kListEntries)))
      return kSyntaxRefused;
    if (IsIdr(r.nal_unit_type) || rps.NumPocTotalCurr == 0) return kSyntaxRefused;  // nothing to refer to
    // The same condition decides in slice_header whether list entries are written. With a single
    // usable picture there is nothing to reorder and the entries are ignored.
    if (pps.lists_modification_present_flag && rps.NumPocTotalCurr > 1) {
      if (r.ref_pic_list_modification_flag_l0)
        for (int32_t i = 0; i <= r.num_ref_idx_l0_active_minus1; ++i)
          if (r.list_entry_l0[i] >= rps.NumPocTotalCurr) return kSyntaxRefused;
      if (IsB(r.slice_type) && r.ref_pic_list_modification_flag_l1)
        for (int32_t i = 0; i <= r.num_ref_idx_l1_active_minus1; ++i)
          if (r.list_entry_l1[i] >= rps.NumPocTotalCurr) return kSyntaxRefused;
    }
    if (r.slice_temporal_mvp_enabled_flag) {
      // The collocated picture must lie in the list it is taken from. The comparison uses 64 bits
      // to avoid mixing signed and unsigned values.
      const int32_t last = r.collocated_from_l0_flag ? r.num_ref_idx_l0_active_minus1 : r.num_ref_idx_l1_active_minus1;
      if (int64_t(r.collocated_ref_idx) > last) return kSyntaxRefused;
    }
    // The field is five minus the number of merge candidates, so 4 leaves the minimum of one.
    if (r.five_minus_max_num_merge_cand > 4) return kSyntaxRefused;
    if (r.luma_log2_weight_denom > 7) return kSyntaxRefused;
  }
  return kSyntaxOk;
}

// Writes the explicit weights for weighted prediction and returns how many bits they took.
// ChromaArrayType must be set already, which slice_header does at its start.
uint32_t HEVC_Slice::pred_weight_table(WriteBits* w) {
  const HEVC_SLICE_HEADER_PARAMS& r = *params;
  const uint64_t start = w->TotalBits();
  w->write_ue(r.luma_log2_weight_denom);
  if (ChromaArrayType != 0) w->write_se(r.delta_chroma_log2_weight_denom);
  // Writes one list in the order the syntax needs: all luma flags, all chroma flags, then the
  // values of each entry whose flags are set. Merging the loops would interleave flags and values.
  auto list = [&](int32_t last, const uint8_t* lumaFlag, const uint8_t* chromaFlag, const int8_t* dLuma,
                  const int8_t* lumaOffset, const int8_t (*dChroma)[2], const int16_t (*dChromaOffset)[2]) {
    if (last >= 16) last = 15;  // the weight tables hold 16 entries
    for (int32_t i = 0; i <= last; ++i) w->write_u(lumaFlag[i], 1);
    if (ChromaArrayType != 0)
      for (int32_t i = 0; i <= last; ++i) w->write_u(chromaFlag[i], 1);
    for (int32_t i = 0; i <= last; ++i) {
      if (lumaFlag[i]) {
        w->write_se(dLuma[i]);
        w->write_se(lumaOffset[i]);
      }
      if (ChromaArrayType != 0 && chromaFlag[i])
        for (uint32_t j = 0; j < 2; ++j) {
          w->write_se(dChroma[i][j]);
          w->write_se(dChromaOffset[i][j]);
        }
    }
  };
  list(r.num_ref_idx_l0_active_minus1, r.luma_weight_l0_flag, r.chroma_weight_l0_flag, r.delta_luma_weight_l0,
       r.luma_offset_l0, r.delta_chroma_weight_l0, r.delta_chroma_offset_l0);
  // List 1 follows list 0 completely, and P slices have none.
  if (IsB(r.slice_type))
    list(r.num_ref_idx_l1_active_minus1, r.luma_weight_l1_flag, r.chroma_weight_l1_flag, r.delta_luma_weight_l1,
         r.luma_offset_l1, r.delta_chroma_weight_l1, r.delta_chroma_offset_l1);
  return uint32_t(w->TotalBits() - start);
}

// Writes the header of a slice segment whose parameters have passed Check, and returns the
// writer's bit count. It also updates the parameters: the override flag, the effective deblocking
// flag and the entry point offsets are stored back.
uint32_t HEVC_Slice::slice_header(WriteBits* w, const HEVC_SEQUENCE_HEADER_PARAMS& sps,
                                  const HEVC_PICTURE_HEADER_PARAMS& pps, HEVC_RPS* rps, uint32_t nalUnitType,
                                  uint32_t temporalId) {
  HEVC_SLICE_HEADER_PARAMS& r = *params;
  const HEVC_RPS_PARAMS& rp = *rps->params;
  w->StartNalUnit();
  // Separate colour planes are coded as if there were no chroma. Set before anything else because
  // pred_weight_table reads it too.
  ChromaArrayType = uint16_t(sps.separate_colour_plane_flag == 1 ? 0 : sps.chroma_format_idc);
  w->hevc_nal_header(uint8_t(nalUnitType), 0, uint8_t(temporalId + 1));
  w->write_u(r.first_slice_segment_in_pic_flag, 1);
  if (IsIrap(nalUnitType)) w->write_u(r.no_output_of_prior_pics_flag, 1);
  w->write_ue(r.slice_pic_parameter_set_id);
  if (!r.first_slice_segment_in_pic_flag) {
    if (pps.dependent_slice_segments_enabled_flag) w->write_u(r.dependent_slice_segment_flag, 1);
    // The address is as wide as the picture needs: 30 x 17 CTBs make 510 addresses and take 9
    // bits.
    w->write_u(r.slice_segment_address, CeilLog2(sps.PicWidthInCtbsY * sps.PicHeightInCtbsY));
  }
  if (!r.dependent_slice_segment_flag) {
    w->write_u(0, pps.num_extra_slice_header_bits);
    static const uint32_t kCoded[3] = {1, 0, 2};  // P, B, I
    w->write_ue(kCoded[r.slice_type < 3 ? r.slice_type : 2]);
    if (pps.output_flag_present_flag) w->write_u(r.pic_output_flag, 1);
    if (sps.separate_colour_plane_flag == 1) w->write_u(r.colour_plane_id, 2);
    if (!IsIdr(nalUnitType)) {
      // The picture order count is cut to its low bits: with 8 LSB bits, 260 is written as 4.
      w->write_u(r.slice_pic_order_cnt_lsb & ((1u << PocLsbBits(sps)) - 1), PocLsbBits(sps));
      // The slice either names an SPS set or writes its own. The index takes CeilLog2 of the
      // number of sets, so with a single SPS set no index is written at all.
      w->write_u(rp.short_term_ref_pic_set_sps_flag, 1);
      if (!rp.short_term_ref_pic_set_sps_flag)
        rps->short_term_ref_pic_set(int(rp.num_short_term_ref_pic_sets), int(rp.num_short_term_ref_pic_sets), 0, w);
      else if (rp.num_short_term_ref_pic_sets > 1)
        w->write_u(rp.short_term_ref_pic_set_idx, CeilLog2(rp.num_short_term_ref_pic_sets));
      if (rp.long_term_ref_pics_present_flag) {
        // The count of SPS-chosen pictures is left out when the SPS offers none; CheckSlice then
        // guarantees that it is 0.
        if (rp.num_long_term_ref_pics_sps > 0) w->write_ue(rp.num_long_term_sps);
        w->write_ue(rp.num_long_term_pics);
        for (uint32_t i = 0; i < rp.num_long_term_sps + uint64_t(rp.num_long_term_pics) && i < kLongTermPictures; ++i) {
          if (i < rp.num_long_term_sps) {
            // With one candidate the choice is implied and the index omitted; 3 candidates take 2
            // bits.
            if (rp.num_long_term_ref_pics_sps > 1) w->write_u(rp.lt_idx_sps[i], CeilLog2(rp.num_long_term_ref_pics_sps));
          } else {
            w->write_u(rp.poc_lsb_lt[i], PocLsbBits(sps));
            w->write_u(rp.used_by_curr_pic_lt_flag[i], 1);
          }
          w->write_u(rp.delta_poc_msb_present_flag[i], 1);
          // Writes the coded difference and not the accumulated DeltaPocMsbCycleLt, since a
          // decoder does the summing itself.
          if (rp.delta_poc_msb_present_flag[i]) w->write_ue(rp.delta_poc_msb_cycle_lt[i]);
        }
      }
      if (sps.sps_temporal_mvp_enabled_flag) w->write_u(r.slice_temporal_mvp_enabled_flag, 1);
    }
    if (sps.sample_adaptive_offset_enabled_flag) {
      w->write_u(r.slice_sao_luma_flag, 1);
      if (ChromaArrayType != 0) w->write_u(r.slice_sao_chroma_flag, 1);
    }
    if (IsP(r.slice_type) || IsB(r.slice_type)) {
      // A list length other than the PPS default forces the override flag, as a decoder would
      // otherwise assume the default. A flag that is already set stays set even when the lengths
      // match, and the lengths are then written anyway.
      if (r.num_ref_idx_l0_active_minus1 != int32_t(pps.num_ref_idx_l0_default_active_minus1) ||
          (IsB(r.slice_type) && r.num_ref_idx_l1_active_minus1 != int32_t(pps.num_ref_idx_l1_default_active_minus1)))
        r.num_ref_idx_active_override_flag = 1;
      w->write_u(r.num_ref_idx_active_override_flag, 1);
      if (r.num_ref_idx_active_override_flag) {
        w->write_ue(uint32_t(r.num_ref_idx_l0_active_minus1));
        if (IsB(r.slice_type)) w->write_ue(uint32_t(r.num_ref_idx_l1_active_minus1));
      }
      if (pps.lists_modification_present_flag && rps->NumPocTotalCurr > 1) {
        // Entries index the usable pictures: with 3 of them each entry takes 2 bits.
        const uint32_t entryBits = CeilLog2(rps->NumPocTotalCurr);
        w->write_u(r.ref_pic_list_modification_flag_l0, 1);
        if (r.ref_pic_list_modification_flag_l0)
          for (int32_t i = 0; i <= r.num_ref_idx_l0_active_minus1 && i < int32_t(kListEntries); ++i)
            w->write_u(r.list_entry_l0[i], entryBits);
        if (IsB(r.slice_type)) {
          w->write_u(r.ref_pic_list_modification_flag_l1, 1);
          if (r.ref_pic_list_modification_flag_l1)
            for (int32_t i = 0; i <= r.num_ref_idx_l1_active_minus1 && i < int32_t(kListEntries); ++i)
              w->write_u(r.list_entry_l1[i], entryBits);
        }
      }
      if (IsB(r.slice_type)) w->write_u(r.mvd_l1_zero_flag, 1);
      if (pps.cabac_init_present_flag) w->write_u(r.cabac_init_flag, 1);
      if (r.slice_temporal_mvp_enabled_flag) {
        if (IsB(r.slice_type)) w->write_u(r.collocated_from_l0_flag, 1);
        // With one picture in the chosen list the index can only be 0, so it isn't written.
        if ((r.collocated_from_l0_flag && r.num_ref_idx_l0_active_minus1 > 0) ||
            (!r.collocated_from_l0_flag && r.num_ref_idx_l1_active_minus1 > 0))
          w->write_ue(r.collocated_ref_idx);
      }
      // P and B slices have separate enabling flags in the PPS; B slices ignore
      // weighted_pred_flag.
      if ((pps.weighted_pred_flag && IsP(r.slice_type)) || (pps.weighted_bipred_flag && IsB(r.slice_type)))
        pred_weight_table(w);
      w->write_ue(r.five_minus_max_num_merge_cand);
    }
    w->write_se(r.slice_qp_delta);
    if (pps.pps_slice_chroma_qp_offsets_present_flag) {
      w->write_se(r.slice_cb_qp_offset);
      w->write_se(r.slice_cr_qp_offset);
    }
    if (pps.pps_range_extension_flag && pps.chroma_qp_offset_list_enabled_flag)
      w->write_u(r.cu_chroma_qp_offset_enabled_flag, 1);
    if (pps.deblocking_filter_override_enabled_flag) w->write_u(r.deblocking_filter_override_flag, 1);
    // A cleared override flag writes nothing and takes over the PPS's setting, so that the
    // condition for filtering across slices below sees the value in effect.
    if (r.deblocking_filter_override_flag) {
      w->write_u(r.slice_deblocking_filter_disabled_flag, 1);
      if (!r.slice_deblocking_filter_disabled_flag) {
        w->write_se(r.slice_beta_offset_div2);
        w->write_se(r.slice_tc_offset_div2);
      }
    } else {
      r.slice_deblocking_filter_disabled_flag = pps.pps_deblocking_filter_disabled_flag;
    }
    // The flag matters only if some in-loop filter runs on the slice, so it is omitted when SAO
    // and deblocking are both off.
    if (pps.pps_loop_filter_across_slices_enabled_flag &&
        (r.slice_sao_luma_flag || r.slice_sao_chroma_flag || !r.slice_deblocking_filter_disabled_flag))
      w->write_u(r.slice_loop_filter_across_slices_enabled_flag, 1);
  }
  // Outside the block for independent segments: dependent ones have entry points of their own, and
  // so do their extension bytes.
  if (pps.tiles_enabled_flag || pps.entropy_coding_sync_enabled_flag) {
    w->write_ue(r.num_entry_point_offsets);
    if (r.num_entry_point_offsets > 0) {
      w->write_ue(r.offset_len_minus1);
      for (uint32_t i = 0; i < r.num_entry_point_offsets && i < kEntryPoints; ++i) {
        // Sizes are kept as real byte counts and coded minus one. Check refused a size of 0, which
        // would wrap here.
        r.entry_point_offset_minus1[i] = r.entry_point_size[i] - 1;
        w->write_u(r.entry_point_offset_minus1[i], r.offset_len_minus1 + 1);
      }
    }
  }
  if (pps.slice_segment_header_extension_present_flag) {
    w->write_ue(r.slice_segment_header_extension_length);
    for (uint32_t i = 0; i < r.slice_segment_header_extension_length && i < kExtensionBytes; ++i)
      w->write_u(r.slice_segment_header_extension_data_byte[i] & 0xFF, 8);
  }
  // A one bit always goes out, even on a byte boundary, so the header ends with one to eight
  // alignment bits.
  w->write_u(1, 1);  // byte_alignment()
  w->align();
  return uint32_t(w->TotalBits());
}

// Builds the complete slice segment header into the record and returns its length in bits, or 0
// when it is refused. Callers should go by the return value: early refusals leave headerBits from
// the previous header, while an oversized header sets it to 0.
uint32_t HEVC_Slice::generateSliceHeaderInKF(const HEVC_SEQUENCE_HEADER_PARAMS& sps,
                                             const HEVC_PICTURE_HEADER_PARAMS& pps, HEVC_RPS* rps) {
  HEVC_SLICE_HEADER_PARAMS& r = *params;
  if (!rps || r.slice_type > 2) return 0;
  // Comes first because it can clear dependent_slice_segment_flag, which decides just below
  // whether the slice's own set is derived.
  ApplyEffectiveSliceFlags(&r, sps, pps);
  if (!r.dependent_slice_segment_flag && !IsIdr(r.nal_unit_type) && !rps->params->short_term_ref_pic_set_sps_flag &&
      rps->DeriveSet(rps->params->num_short_term_ref_pic_sets) != kSyntaxOk)
    return 0;
  // Needs the set derived just above, and supplies the reference count that Check and slice_header
  // use.
  rps->updateNumPocTotalCurr();
  if (Check(sps, pps, *rps) != kSyntaxOk) return 0;
  WriteBits w(true);
  const uint32_t total = slice_header(&w, sps, pps, rps, r.nal_unit_type, r.TemporalId);
  // The size is tested before the copy, since nothing else keeps it within the record's header
  // area.
  if (w.Overflowed() || w.ByteCount() > kSliceHeaderBytes) {
    r.headerBits = 0;
    return 0;
  }
  std::memcpy(r.header, w.Data(), w.ByteCount());
  // Adds 32 bits for the four-byte start code, the same amount that StoreNalUnit counts as
  // non-payload.
  r.headerBits = total + 32;
  return r.headerBits;
}

}  // namespace davev_syntax
