/*
 * Fills the slice header fields of a frame from its slot in the common encoder state. One function
 * picks the QP and gathers the slot's values, the other derives slice type, frame_num, reference
 * counts and picture order from them. The frame_num counter, the POC base and the previous frame's
 * reference mark persist in that state, so frames must be prepared in coding order.
 */
#include "videoencoder/slice_prepare.h"

#include "yomble/logger.h"

namespace davev_syntax {
namespace {

// The preparation's faults go to the firmware logger.
void Fail(const char* message) { CLogger::Print("%s", message); }

int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

// Counts the entries in use wherever they stand; callers subtract 1, so an empty list becomes -1.
int32_t Count(const void* const list[4]) {
  int32_t n = 0;
  for (int i = 0; i < 4; ++i) n += list[i] != nullptr;
  return n;
}

}  // namespace

// Gives the temporal position between the references in 1/256 units. With POCs 4, 0 and 8, tb is
// 4, td is 8, tx is 16388 / 8 = 2048, and (8192 + 32) >> 6 is 128, halfway. Equal reference POCs
// return 0, which also avoids dividing by zero.
int16_t DistScaleFactor(uint32_t poc, uint32_t pocList0, uint32_t pocList1) {
  const int32_t tb = Clip3(-128, 127, int32_t(poc - pocList0));
  const int32_t td = Clip3(-128, 127, int32_t(pocList1 - pocList0));
  if (td == 0) return 0;
  const int32_t half = (td / 2) < 0 ? -(td / 2) : td / 2;
  const int32_t tx = td == -1 ? -(16384 + half) : (16384 + half) / td;
  return int16_t(Clip3(-1024, 1023, (tb * tx + 32) >> 6));
}

int prepareSliceHeaderForFW(SliceCommonState* c, const H264PictureFields* pps, H264SliceFields* h,
                            const SlicePerFrameFields* s, uint32_t slot, int lrme) {
  if (!pps) {
    Fail("KODO ERROR: prepareSliceHeaderForFW with pps = NULL \n");
    return 1;
  }
  if (!h) {
    Fail("KODO ERROR: prepareSliceHeaderForFW with slice_header = NULL \n");
    return 1;
  }
  if (!s) {
    Fail("KODO ERROR: prepareSliceHeaderForFW with s = NULL \n");
    return 1;
  }
  if (!c || slot >= kSliceSlots || c->context > 1) return 1;
  h->scale[4] = 255;
  const uint32_t ctx = c->context;
  // Held to the 4 to 16 bits H.264 allows; 4 gives the mask 15, so 15 is followed by 0.
  const uint32_t log2 = c->log2MaxFrameNum < 4 ? 4 : c->log2MaxFrameNum > 16 ? 16 : c->log2MaxFrameNum;
  const uint32_t mask = (1u << log2) - 1;
  const SliceSlot& sl = c->slots[slot];
  uint32_t type = s->frameType == 11 ? 2 : s->frameType;
  switch (type) {
    case 0:
    case 1:
    case 2: {
      h->nal_unit_type = 1;
      h->IdrPicFlag = 0;
      h->nal_ref_idc = (type != 0 && s->nonReference) ? 0 : 1;
      h->slice_type = type == 0 ? 2 : type == 1 ? 0 : 1;
      // frame_num counts reference frames, modulo MaxFrameNum.
      uint32_t num = c->frameNumCounter[ctx];
      // A P or B frame after a non-reference frame reuses its number: after reference frame 4, a
      // non-reference frame gets 5 and the next P frame stays at 5.
      const bool advance = !lrme && (type == 0 || !c->prevNonReference);
      if (advance) {
        num = (num + 1) & mask;
        c->frameNumCounter[ctx] = num;
      }
      // With lrme set the next number is computed but not stored, so the later pipe pass arrives
      // at the same one.
      h->frame_num = advance ? num : ((c->frameNumCounter[ctx] + (lrme && (type == 0 || !c->prevNonReference))) & mask);
      h->num_ref_idx_l0_active_minus1 = type == 0 ? -1 : Count(sl.list0) - 1;
      h->num_ref_idx_l1_active_minus1 = type == 2 ? Count(sl.list1) - 1 : -1;
      h->pic_order_cnt_lsb = s->poc - c->idrPocBase[ctx];
      if (type == 2) h->scale[0] = DistScaleFactor(s->poc, sl.pocList0, sl.pocList1);
      break;
    }
    case 3:
      h->nal_ref_idc = 1;
      h->nal_unit_type = 5;
      h->IdrPicFlag = 1;
      h->slice_type = 2;
      c->frameNumCounter[ctx] = 0;
      h->frame_num = 0;
      h->num_ref_idx_l0_active_minus1 = h->num_ref_idx_l1_active_minus1 = -1;
      // Adjacent IDR pictures need different ids, so the id flips between 0 and 1, and POC 0
      // restarts it. The old value is read from h, which must therefore keep it between calls.
      h->idr_pic_id = (s->poc == 0 || h->idr_pic_id != 0) ? 0 : 1;
      c->idrPocBase[ctx] = s->poc;
      h->pic_order_cnt_lsb = 0;
      break;
    default:
      Fail("KODO ERROR: prepareSliceHeaderForFW frametype not recognized\n");
      return 3;
  }
  // The PPS holds its initial QP less 26: with 0 there, a QP of 30 gives a delta of 4.
  h->slice_qp_delta = int32_t(s->qp) - pps->pic_init_qp_minus26 - 26;
  h->num_ref_idx_active_override_flag =
      h->num_ref_idx_l0_active_minus1 != pps->num_ref_idx_l0_default_active_minus1 ||
      (type == 2 && h->num_ref_idx_l1_active_minus1 != pps->num_ref_idx_l1_default_active_minus1);
  // The motion-estimation pass runs ahead of the frame's pipe pass: only the
  // pipe pass hands its marking on to the next frame.
  if (!lrme) c->prevNonReference = s->nonReference;
  return 0;
}

int KODO_H264_PrepareSliceHeader(SliceCommonState* c, const H264PictureFields* pps, H264SliceFields* h,
                                 uint32_t slot, int lrme) {
  if (!c) {
    Fail("KODO ERROR: KODO_H264_PrepareSliceHeader pEncParams == NULL\n");
    return 1;
  }
  if (slot >= kSliceSlots || c->context > 1) return 2;
  const SliceSlot& sl = c->slots[slot];
  uint8_t qp = 0;
  switch (sl.frameType) {
    case 0:
    case 3: qp = c->iQp; break;
    case 1: qp = c->pQp; break;
    case 2:
    case 11: qp = c->bQp; break;
    default: break;
  }
  // Rate control's QP replaces the one set per frame type, for every type.
  if (c->rcMode == 1) qp = c->rcQp;
  const SlicePerFrameFields s{sl.frameType, qp, sl.poc, sl.nonReference};
  if (h) {
    prepareSliceHeaderForFW(c, pps, h, &s, slot, lrme);
    h->sharedHeaderRequest = 1;
    c->lastFrameNum = h->frame_num;
    c->lastIdrPicId = h->idr_pic_id;
  }
  return 0;
}

}  // namespace davev_syntax
