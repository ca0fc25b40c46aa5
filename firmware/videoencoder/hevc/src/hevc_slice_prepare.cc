#include "videoencoder/hevc_slice_prepare.h"

#include <cstring>

#include "yomble/logger.h"

namespace davev_hevc {
namespace {

const char* g_lastError = nullptr;

// Every message of the preparation goes to the firmware logger; the last
// one is kept for the caller.
void Fail(const char* message) {
  g_lastError = message;
  CLogger::Print("%s", message);
}

int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

bool IsBType(uint32_t t) { return t == 2 || t == 11; }

uint32_t ListCount(const HevcReferenceInfo& r, uint32_t list) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < 4; ++k) n += r.common.msb[list * 4 + k] != 0 ? 1 : 0;
  return n;
}

void StartHistory(HevcCommonParams* cp, uint32_t slot, uint32_t poc, bool useOutputOrderPoc) {
  const uint32_t rel = poc - cp->idrPoc;
  HevcReferenceHistory& h = cp->referenceHistory[rel % 4];
  h.poc = useOutputOrderPoc ? cp->frameInfo[slot].PicOrderCntVal : rel;
  for (uint32_t k = 0; k < 8; ++k) {
    h.refPoc[k] = ~0u;
    h.refId[k] = 0xFF;
  }
}

HevcReferenceHistory& History(HevcCommonParams* cp, uint32_t poc) {
  return cp->referenceHistory[(poc - cp->idrPoc) % 4];
}

uint32_t MapWord(const uint32_t* map0, const uint32_t* map1) {
  uint32_t w = 0;
  for (uint32_t k = 0; k < 4; ++k) w |= (map0[k] & 3) << (2 * k) | (map1[k] & 3) << (8 + 2 * k);
  return w;
}

// Renames serials of 4 or more to ids the slice does not otherwise use, the
// same picture getting the same id in both lists.
void Constrain(uint32_t* map0, uint32_t* map1, int32_t last0, int32_t last1) {
  bool used[4] = {};
  for (int32_t i = 0; i <= last0 && i < 4; ++i)
    if (map0[i] < 4) used[map0[i]] = true;
  for (int32_t i = 0; i <= last1 && i < 4; ++i)
    if (map1[i] < 4) used[map1[i]] = true;
  uint32_t free[4], nFree = 0, next = 0;
  for (uint32_t id = 0; id < 4; ++id)
    if (!used[id]) free[nFree++] = id;
  for (int32_t i = 0; i <= last0 && i < 4; ++i) {
    if (map0[i] < 4 || next >= nFree) continue;
    const uint32_t v = map0[i], f = free[next++];
    for (int32_t j = i; j <= last0 && j < 4; ++j)
      if (map0[j] == v) map0[j] = f;
    for (int32_t j = 0; j <= last1 && j < 4; ++j)
      if (map1[j] == v) map1[j] = f;
  }
  for (int32_t i = 0; i <= last1 && i < 4; ++i) {
    if (map1[i] < 4 || next >= nFree) continue;
    const uint32_t v = map1[i], f = free[next++];
    for (int32_t j = i; j <= last1 && j < 4; ++j)
      if (map1[j] == v) map1[j] = f;
  }
}

int32_t Tx(int32_t td) { return td == 0 ? 0 : (16384 + ((td < 0 ? -td : td) >> 1)) / td; }

void SpatialScale(HEVC_SLICE_HEADER_PARAMS* slice, const int32_t* refPoc, int32_t c) {
  for (uint32_t i = 0; i < 4; ++i)
    for (uint32_t j = 0; j < 4; ++j) {
      if (refPoc[i] == kAbsentPoc || refPoc[j] == kAbsentPoc) continue;
      slice->spatialScale[i * 4 + j] = DistScale(Clip3(-128, 127, c - refPoc[i]), Clip3(-128, 127, c - refPoc[j]));
    }
}

// The collocated picture is the reference at collocated_ref_idx of the
// collocated list; its history record gives the references its blocks
// used, by id. Without a record for it the table and the collocated map
// keep their contents.
void TemporalScale(HevcCommonParams* cp, HEVC_SLICE_HEADER_PARAMS* slice, uint32_t slot, const int32_t* refPoc,
                   int32_t c, uint32_t list) {
  const uint32_t position = list * 4 + (slice->collocated_ref_idx < 4 ? slice->collocated_ref_idx : 0);
  const uint32_t colPoc = cp->references[slot].identity[position];
  const HevcReferenceHistory* rec = nullptr;
  for (const HevcReferenceHistory& h : cp->referenceHistory)
    if (h.poc == colPoc) {
      rec = &h;
      break;
    }
  if (!rec) return;
  int32_t colRefPoc[4] = {kAbsentPoc, kAbsentPoc, kAbsentPoc, kAbsentPoc};
  uint32_t m0[4] = {}, m1[4] = {};
  for (uint32_t k = 0; k < 8; ++k) {
    const uint8_t id = rec->refId[k];
    if (id < 4) {
      colRefPoc[id] = int32_t(rec->refPoc[k]);
      (k < 4 ? m0 : m1)[k % 4] = id;
    }
  }
  slice->collocatedRefIdMap = MapWord(m0, m1);
  for (uint32_t i = 0; i < 4; ++i) {
    if (colRefPoc[i] == kAbsentPoc) continue;
    const int32_t dCol = int32_t(rec->poc) - colRefPoc[i];
    const int32_t tx = Tx(Clip3(-128, 127, dCol));
    for (uint32_t j = 0; j < 4; ++j) {
      if (refPoc[j] == kAbsentPoc || dCol == c - refPoc[j]) continue;
      const int32_t v = Clip3(-4096, 4095, (Clip3(-128, 127, c - refPoc[j]) * tx + 32) >> 6);
      slice->temporalScale[i * 4 + j] = uint16_t(v & 0x1FFF);
    }
  }
}

int32_t CurrentPoc(const HevcCommonParams* cp, uint32_t slot, bool useOutputOrderPoc) {
  return int32_t(useOutputOrderPoc ? cp->frameInfo[slot].PicOrderCntVal : cp->frameInfo[slot].frameNumber);
}

}  // namespace

uint16_t DistScale(int32_t td, int32_t tb) {
  const int32_t v = Clip3(-4096, 4095, (tb * Tx(td) + 32) >> 6);
  return uint16_t(v & 0x1FFF);
}

const char* HevcPrepareLastError() { return g_lastError; }

void constrain_mb_ref_id_map_bitdepth_bslice(HevcCommonParams* cp, HEVC_SLICE_HEADER_PARAMS* slice) {
  Constrain(cp->refIdMap0, cp->refIdMap1, slice->num_ref_idx_l0_active_minus1, slice->num_ref_idx_l1_active_minus1);
}

namespace {

// What P and B frames share once their NAL type and counts are set: the
// history record, the reference-id maps (renamed for the lists that take
// part), the map word, the POC of each id and the scale tables.
void SetUpInter(HevcCommonParams* cp, const HEVC_PICTURE_HEADER_PARAMS* pps, HEVC_SLICE_HEADER_PARAMS* slice,
                uint32_t poc, uint8_t qp, uint32_t slot, uint32_t temporalId, bool useOutputOrderPoc) {
  const HevcReferenceInfo& r = cp->references[slot];
  const bool b = slice->slice_type == 1;
  slice->TemporalId = temporalId;
  slice->num_ref_idx_l0_active_minus1 = int32_t(ListCount(r, 0)) - 1;
  slice->num_ref_idx_l1_active_minus1 = b ? int32_t(ListCount(r, 1)) - 1 : -1;
  slice->slice_qp_delta = int32_t(qp) - pps->init_qp_minus26 - 26;
  cp->codingType = b ? 2 : 1;
  StartHistory(cp, slot, poc, useOutputOrderPoc);
  for (uint32_t k = 0; k < 4; ++k) {
    cp->refIdMap0[k] = cp->refNumber[k];
    cp->refIdMap1[k] = cp->refNumber[4 + k];
  }
  const int32_t last[2] = {slice->num_ref_idx_l0_active_minus1, slice->num_ref_idx_l1_active_minus1};
  Constrain(cp->refIdMap0, cp->refIdMap1, last[0], last[1]);
  slice->currentRefIdMap = MapWord(cp->refIdMap0, cp->refIdMap1);
  int32_t refPoc[4] = {kAbsentPoc, kAbsentPoc, kAbsentPoc, kAbsentPoc};
  HevcReferenceHistory& h = History(cp, poc);
  for (uint32_t list = 0; list < 2; ++list) {
    const uint32_t* map = list == 0 ? cp->refIdMap0 : cp->refIdMap1;
    for (int32_t i = 0; i <= last[list] && i < 4; ++i) {
      const uint32_t k = list * 4 + uint32_t(i);
      refPoc[map[i] & 3] = int32_t(r.identity[k]);  // list 1 after list 0: it wins for a shared id
      h.refPoc[k] = r.identity[k];
      h.refId[k] = uint8_t(map[i] & 3);
    }
  }
  const int32_t c = CurrentPoc(cp, slot, useOutputOrderPoc);
  SpatialScale(slice, refPoc, c);
  if (slice->slice_temporal_mvp_enabled_flag)
    TemporalScale(cp, slice, slot, refPoc, c, b && !slice->collocated_from_l0_flag ? 1 : 0);
}

}  // namespace

void Setup_HEVC_P_Frame(HevcCommonParams* cp, const HEVC_PICTURE_HEADER_PARAMS* pps, HEVC_SLICE_HEADER_PARAMS* slice,
                        uint32_t poc, uint8_t qp, bool nonReference, uint32_t slot, uint32_t temporalId,
                        bool useOutputOrderPoc) {
  const bool trail = temporalId == 0 || (temporalId == 1 && cp->temporalLayeringMode == 3 && cp->temporalLayeringFlag);
  slice->nal_unit_type = trail ? 1 : nonReference ? 2 : 3;
  slice->slice_type = 0;
  SetUpInter(cp, pps, slice, poc, qp, slot, temporalId, useOutputOrderPoc);
}

void Setup_HEVC_B_Frame(HevcCommonParams* cp, const HEVC_PICTURE_HEADER_PARAMS* pps, HEVC_SLICE_HEADER_PARAMS* slice,
                        uint32_t poc, uint8_t qp, bool nonReference, uint32_t slot, uint32_t temporalId,
                        bool useOutputOrderPoc, int leadingPocBound) {
  if (cp->frameInfo[slot].PicOrderCntVal < uint32_t(leadingPocBound))
    slice->nal_unit_type = nonReference ? 8 : 9;
  else
    slice->nal_unit_type = temporalId == 0 ? 1 : nonReference ? 2 : 3;
  slice->slice_type = 1;
  SetUpInter(cp, pps, slice, poc, qp, slot, temporalId, useOutputOrderPoc);
}

int prepareHevcSliceHeaderForFW(HevcCommonParams* cp, const HEVC_PICTURE_HEADER_PARAMS* pps,
                                HEVC_SLICE_HEADER_PARAMS* slice, SlicePerFrameFields* s, uint32_t slot,
                                bool useOutputOrderPoc, bool intraTrailingPicture, int leadingPocBound) {
  if (!pps) {
    Fail("KODO ERROR: prepareSliceHeaderForFW with pps = NULL \n");
    return 0;
  }
  if (!slice) {
    Fail("KODO ERROR: prepareSliceHeaderForFW with slice_header = NULL \n");
    return 0;
  }
  if (!s) {
    Fail("KODO ERROR: prepareSliceHeaderForFW with s = NULL \n");
    return 0;
  }
  if (slot >= kFrameSlots) {
    Fail("KODO ERROR: prepareSliceHeaderForFW slot out of range\n");
    return 0;
  }
  uint32_t type = s->frameType;
  // A P or B frame for which the decoded picture buffer found no picture
  // is coded intra (a list of -1 entries cannot be signalled); a B frame
  // with list 0 only as P.
  const HevcReferenceInfo& r = cp->references[slot];
  if ((type == 1 || IsBType(type)) && ListCount(r, 0) == 0) type = 0;
  if (IsBType(type) && ListCount(r, 1) == 0) type = 1;
  switch (type) {
    case 0:
      // A CRA, or a trailing picture (also a P or B frame coded intra).
      slice->nal_unit_type = s->frameType == 0 && !intraTrailingPicture ? 21 : 1;
      slice->slice_type = 2;
      slice->num_ref_idx_l0_active_minus1 = slice->num_ref_idx_l1_active_minus1 = -1;
      cp->codingType = 0;
      StartHistory(cp, slot, s->poc, useOutputOrderPoc);
      break;
    case 1:
      Setup_HEVC_P_Frame(cp, pps, slice, s->poc, s->qp, s->nonReference, slot, s->temporalId, useOutputOrderPoc);
      break;
    case 2:
    case 11:
      Setup_HEVC_B_Frame(cp, pps, slice, s->poc, s->qp, s->nonReference, slot, s->temporalId, useOutputOrderPoc,
                         leadingPocBound);
      break;
    case 3:
      slice->nal_unit_type = 20;
      slice->slice_type = 2;
      slice->num_ref_idx_l0_active_minus1 = slice->num_ref_idx_l1_active_minus1 = -1;
      cp->idrPoc = s->poc;
      slice->slice_pic_order_cnt_lsb = 0;
      cp->codingType = 0;
      break;
    default:
      Fail("KODO ERROR: prepareSliceHeaderForFW frametype not recognized\n");
      return 0;
  }
  slice->slice_qp_delta = int32_t(s->qp) - pps->init_qp_minus26 - 26;
  slice->num_ref_idx_active_override_flag =
      (slice->num_ref_idx_l0_active_minus1 != int32_t(pps->num_ref_idx_l0_default_active_minus1) ||
       (IsBType(type) && slice->num_ref_idx_l1_active_minus1 != int32_t(pps->num_ref_idx_l1_default_active_minus1)))
          ? 1
          : 0;
  cp->prevNonReference = s->nonReference;
  return 0;
}

int KODO_HEVC_PrepareSliceHeader(HevcCommonParams* cp, HEVC_SEQUENCE_HEADER_PARAMS* sps,
                                 HEVC_PICTURE_HEADER_PARAMS* pps, HEVC_SLICE_HEADER_PARAMS* slice, uint32_t slot,
                                 bool useOutputOrderPoc, bool intraTrailingPicture, int leadingPocBound) {
  (void)sps;
  g_lastError = nullptr;
  if (!cp) {
    Fail("KODO ERROR: KODO_HEVC_PrepareSliceHeader pEncParams == NULL\n");
    return 1;
  }
  if (slot >= kFrameSlots) {
    Fail("KODO ERROR: KODO_HEVC_PrepareSliceHeader slot out of range\n");
    if (slice) slice->prepared = 1;
    return 0;
  }
  const HevcFrameInfo& f = cp->frameInfo[slot];
  uint32_t qp = 0;
  switch (f.frameType) {
    case 0: case 3: qp = cp->fixedQpI; break;
    case 1: qp = cp->fixedQpP; break;
    case 2: case 11: qp = cp->fixedQpB; break;
    default: break;
  }
  if (cp->rcFlag != 0) qp = cp->rcQp;
  SlicePerFrameFields s{f.frameType, f.picTemporalId, uint8_t(qp), f.frameNumber, cp->references[slot].common.nonReference};
  prepareHevcSliceHeaderForFW(cp, pps, slice, &s, slot, useOutputOrderPoc, intraTrailingPicture, leadingPocBound);
  if (slice) slice->prepared = 1;
  return 0;
}

void KODO_HEVC_Update_POClsb_SliceType(HevcCommonParams* cp, HEVC_SLICE_HEADER_PARAMS* slice, uint32_t mode,
                                       int maxPicOrderCntLsb) {
  g_lastError = nullptr;
  if (!cp || !slice || cp->currentSlot >= kFrameSlots) return;
  const HevcFrameInfo& f = cp->frameInfo[cp->currentSlot];
  if (f.frameNumber == 0 && f.frameType == 3) {
    slice->slice_pic_order_cnt_lsb = 0;
    slice->slice_type = 2;
    return;
  }
  if (mode == 0)
    slice->slice_pic_order_cnt_lsb = f.frameNumber - cp->idrPoc;
  else
    slice->slice_pic_order_cnt_lsb = f.PicOrderCntVal & uint32_t(maxPicOrderCntLsb - 1);
  switch (f.frameType) {
    case 0: case 3: slice->slice_type = 2; break;
    case 1: slice->slice_type = 0; break;
    case 2: case 11: slice->slice_type = 1; break;
    default:
      Fail("KODO ERROR: KODO_HEVC_Update_POClsb_SliceType frametype not recognized\n");
      break;
  }
}

}  // namespace davev_hevc
