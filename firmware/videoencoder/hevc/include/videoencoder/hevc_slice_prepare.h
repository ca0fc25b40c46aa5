// HEVC slice-header preparation: what the encoder decided for a frame
// (NAL unit type, slice type, temporal id, active reference counts, the QP
// delta, the IDR's POC LSB) into the frame's slice-header record, with the
// fields only the pipe reads: the reference-id maps (2 bits per list
// position) and the spatial and temporal motion-vector scale tables.
#pragma once

#include <cstdint>

#include "videoencoder/hevc_dpb.h"
#include "videoencoder/hevc_records.h"

namespace davev_hevc {

using davev_syntax::HEVC_PICTURE_HEADER_PARAMS;
using davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS;
using davev_syntax::HEVC_SLICE_HEADER_PARAMS;

inline constexpr uint32_t kFrameSlots = 4;
inline constexpr int32_t kAbsentPoc = -256;

struct HevcFrameInfo {
  uint32_t frameNumber;  // the frame tag; the POC when no hierarchy reorders frames
  uint32_t frameType;
  uint16_t picTemporalId, virtualTemporalId;
  uint32_t PicOrderCntVal;  // output order
};

struct HevcReferenceHistory {
  uint32_t poc;
  uint32_t refPoc[8];  // list 0 positions 0..3, list 1 positions 0..3; ~0: none
  uint8_t refId[8];    // 0xFF: none
};

// The encoding parameters the preparation reads and writes (the codec
// controller's common record, as far as this step uses it).
struct HevcCommonParams {
  HevcFrameInfo frameInfo[kFrameSlots];
  uint32_t currentSlot;
  uint32_t fixedQpI, fixedQpP, fixedQpB;
  uint32_t rcFlag;
  uint8_t rcQp;  // the QP rate control chose for the current frame
  // The POC of the stream's last IDR picture: one for the stream, whichever
  // pipe context coded it (frames alternate between the contexts).
  uint32_t idrPoc;
  HevcReferenceInfo references[kFrameSlots];
  uint32_t refNumber[8];  // from the decoded picture buffer
  uint32_t refIdMap0[4], refIdMap1[4];
  uint32_t codingType;  // 0 intra, 1 P, 2 B
  uint8_t prevNonReference;
  uint32_t temporalLayeringMode, temporalLayeringFlag;
  HevcReferenceHistory referenceHistory[4];
};

struct SlicePerFrameFields {
  uint32_t frameType;
  uint32_t temporalId;
  uint8_t qp;
  uint32_t poc;
  uint8_t nonReference;
};

// 0, or 1 without `cp`. The record's prepared flag is set in any case.
int KODO_HEVC_PrepareSliceHeader(HevcCommonParams* cp, HEVC_SEQUENCE_HEADER_PARAMS* sps,
                                 HEVC_PICTURE_HEADER_PARAMS* pps, HEVC_SLICE_HEADER_PARAMS* slice, uint32_t slot,
                                 bool useOutputOrderPoc, bool intraTrailingPicture, int leadingPocBound);
int prepareHevcSliceHeaderForFW(HevcCommonParams* cp, const HEVC_PICTURE_HEADER_PARAMS* pps,
                                HEVC_SLICE_HEADER_PARAMS* slice, SlicePerFrameFields* s, uint32_t slot,
                                bool useOutputOrderPoc, bool intraTrailingPicture, int leadingPocBound);
void Setup_HEVC_P_Frame(HevcCommonParams* cp, const HEVC_PICTURE_HEADER_PARAMS* pps, HEVC_SLICE_HEADER_PARAMS* slice,
                        uint32_t poc, uint8_t qp, bool nonReference, uint32_t slot, uint32_t temporalId,
                        bool useOutputOrderPoc);
void Setup_HEVC_B_Frame(HevcCommonParams* cp, const HEVC_PICTURE_HEADER_PARAMS* pps, HEVC_SLICE_HEADER_PARAMS* slice,
                        uint32_t poc, uint8_t qp, bool nonReference, uint32_t slot, uint32_t temporalId,
                        bool useOutputOrderPoc, int leadingPocBound);
void constrain_mb_ref_id_map_bitdepth_bslice(HevcCommonParams* cp, HEVC_SLICE_HEADER_PARAMS* slice);
void KODO_HEVC_Update_POClsb_SliceType(HevcCommonParams* cp, HEVC_SLICE_HEADER_PARAMS* slice, uint32_t mode,
                                       int maxPicOrderCntLsb);

// The 13-bit scale factor of motion vectors between distances td and tb.
uint16_t DistScale(int32_t td, int32_t tb);
// The last message of the preparation (the firmware logger's line), or null.
const char* HevcPrepareLastError();

}  // namespace davev_hevc
