// The H.264 parameter-set and slice-header writers: the sequence parameter
// set with its VUI, the picture parameter set, and the slice header (whole,
// or the part all slices of a picture share, which the pipe completes per
// slice). Each writes from the host's records through a `WriteBits`.
//
// What cannot be written so that a decoder parses it is refused before
// anything is written: VUI aspect-ratio, overscan, timing or HRD presence
// (nothing in the record follows those flags), slice groups and a picture
// scaling matrix (nothing sets their values), a picture-order cycle beyond
// 256 entries, frame_num or POC LSB fields beyond 16 bits, more than 16
// active references per list, an inter slice without its lists, values
// wider than their fixed fields, a slice type outside 0 to 9, marking or
// modification lists without their terminator among their 17 entries (or
// with an unknown code before it), and NAL units that outgrow the record's
// area (or the writer). What is written follows the bits a decoder reads:
// a flag that is not 0 is written as 1, fields the SPS does not signal are
// taken as a decoder infers them, and types 5 to 9 act as 0 to 4.
#pragma once

#include <cstdint>

#include "videoencoder/bit_writer.h"
#include "videoencoder/h264_records.h"

namespace davev_syntax {

class SPS {
 public:
  SPS(H264SequenceHeaderParams* record, WriteBits* writer) : params(record), bits(writer) {}

  // Writes the SPS NAL unit (start code included) into the record with its
  // length in bits. kSyntaxRefused leaves the record as it was.
  int seq_parameter_set_rbsp();
  void vui_parameters();
  // kSyntaxOk when the record can be written.
  int Check() const;

  H264SequenceHeaderParams* params;
  WriteBits* bits;
  // Picture order count type 1 and field coding: nothing in the host's
  // record carries these; they stay 0 unless the owner sets them.
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_ref_frame[256] = {};
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  uint32_t mb_adaptive_frame_field_flag = 0;
};

class PPS {
 public:
  PPS(H264PictureHeaderParams* record, WriteBits* writer) : params(record), bits(writer) {}

  // As the SPS writer; the SPS writer gives chroma_format_idc.
  int pic_parameter_set_rbsp(const SPS* sps);
  int Check() const;

  H264PictureHeaderParams* params;
  WriteBits* bits;
};

class Slice {
 public:
  explicit Slice(H264SliceHeaderParams* record) : params(record) {}

  // slice_header() from first_mb_in_slice (left out when omitFirstMb) to the
  // deblocking fields; the bits written, emulation-prevention bytes
  // excluded. 0 when the record is refused (nothing written).
  uint32_t slice_header(WriteBits* w, const H264SequenceHeaderParams& sps, const H264PictureHeaderParams& pps,
                        int omitFirstMb);
  uint32_t dec_ref_pic_marking(WriteBits* w);
  uint32_t ref_pic_list_modification(WriteBits* w);
  uint32_t pred_weight_table(WriteBits* w);
  // The shared header into the record (zero-padded to a byte); its length
  // in bits before alignment, also stored in the record. 0 when refused or
  // longer than the record's 64 bytes (the record's header then cleared).
  uint32_t generateSliceHeaderInKF(const H264SequenceHeaderParams& sps, const H264PictureHeaderParams& pps);
  int Check(const H264SequenceHeaderParams& sps, const H264PictureHeaderParams& pps) const;

  H264SliceHeaderParams* params;
  uint16_t ChromaArrayType = 0;
};

}  // namespace davev_syntax
