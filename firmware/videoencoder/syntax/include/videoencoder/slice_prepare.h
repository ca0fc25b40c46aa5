// Completes a frame's H.264 slice-header fields from what the encoder
// decided for it: NAL unit type and reference marking, slice type,
// frame_num and idr_pic_id, the POC LSB, the active reference counts, the
// QP as slice_qp_delta and, for B frames, the temporal-direct scale factor.
// Runs twice per frame: for motion estimation (lrme, frame_num not advanced)
// and for the pipe pass.
#pragma once

#include <cstdint>

namespace davev_syntax {

// The slice-header fields this preparation writes.
struct H264SliceFields {
  uint8_t nal_ref_idc, nal_unit_type, IdrPicFlag;
  uint32_t slice_type;  // 0 P, 1 B, 2 I
  uint32_t frame_num;
  uint32_t idr_pic_id;
  uint32_t pic_order_cnt_lsb;
  int32_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1;
  uint8_t num_ref_idx_active_override_flag;
  int32_t slice_qp_delta;
  int16_t scale[5];
  uint8_t sharedHeaderRequest;
};

// What the preparation reads of the picture parameters.
struct H264PictureFields {
  int32_t pic_init_qp_minus26;
  int32_t num_ref_idx_l0_default_active_minus1;
  int32_t num_ref_idx_l1_default_active_minus1;
};

struct SliceSlot {
  uint32_t frameType;  // 0 I, 1 P, 2 B, 3 IDR, 11 B
  uint32_t poc;
  uint8_t nonReference;
  const void* list0[4];
  const void* list1[4];
  uint32_t pocList0, pocList1;  // of the first reference of each list
};

inline constexpr uint32_t kSliceSlots = 16;

struct SliceCommonState {
  SliceSlot slots[kSliceSlots];
  uint8_t iQp, pQp, bQp;
  uint32_t rcMode;
  uint8_t rcQp;
  uint32_t context;  // 0 or 1
  uint32_t frameNumCounter[2];
  uint32_t idrPocBase[2];
  uint8_t prevNonReference;
  uint32_t lastFrameNum, lastIdrPicId;
  uint32_t log2MaxFrameNum;  // 4 to 16: frame_num counts modulo 2^this
};

struct SlicePerFrameFields {
  uint32_t frameType;
  uint8_t qp;
  uint32_t poc;
  uint8_t nonReference;
};

// 0; 1 when the state is missing (nothing changed); 2 for a slot of 16 or
// more or a context above 1 (nothing changed).
int KODO_H264_PrepareSliceHeader(SliceCommonState* c, const H264PictureFields* pps, H264SliceFields* slice,
                                 uint32_t slot, int lrme);
// 0; 3 for an unrecognised frame type (the record left as it was after the
// fifth scale factor).
int prepareSliceHeaderForFW(SliceCommonState* c, const H264PictureFields* pps, H264SliceFields* slice,
                            const SlicePerFrameFields* s, uint32_t slot, int lrme);
// The temporal-direct scale factor of a B frame.
int16_t DistScaleFactor(uint32_t poc, uint32_t pocList0, uint32_t pocList1);

}  // namespace davev_syntax
