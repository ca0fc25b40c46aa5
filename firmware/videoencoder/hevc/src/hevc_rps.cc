#include "videoencoder/hevc_rps.h"

#include <algorithm>
#include <cstring>

#include "videoencoder/hevc_syntax.h"
#include "yomble/logger.h"

namespace davev_hevc {
namespace {

bool IsBType(uint32_t t) { return t == 2 || t == 11; }

// The negative (side 0) or positive (side 1) pictures of a set being built.
void AddPicture(HEVC_SHORT_TERM_RPS* s, uint32_t side, uint32_t distance, bool used) {
  uint32_t& n = side == 0 ? s->num_negative_pics : s->num_positive_pics;
  uint32_t* delta = side == 0 ? s->delta_poc_s0_minus1 : s->delta_poc_s1_minus1;
  uint8_t* flag = side == 0 ? s->used_by_curr_pic_s0_flag : s->used_by_curr_pic_s1_flag;
  if (n >= 16) return;
  uint32_t before = 0;
  for (uint32_t i = 0; i < n; ++i) before += delta[i] + 1;
  delta[n] = distance - before - 1;
  flag[n] = used ? 1 : 0;
  ++n;
}

// Whether the set makes the current picture (POC poc) use a later picture
// that the buffer does not hold.
bool UsesAbsentLater(const HEVC_SHORT_TERM_RPS& s, int32_t poc, const H265VideoEncoderDPB& dpb) {
  for (uint32_t i = 0; i < s.NumPositivePics && i < 16; ++i)
    if (s.UsedByCurrPicS1[i] && !dpb.Holds(poc + s.DeltaPocS1[i])) return true;
  return false;
}

// The set without those pictures, as syntax fields (derived by the caller).
// A B slice takes instead the later pictures the buffer holds, up to the
// farthest one the set names: the anchor that a completion request coded
// as P in the place of a B frame comes before the anchor the set expects.
void WithoutAbsentLater(const HEVC_SHORT_TERM_RPS& from, int32_t poc, const H265VideoEncoderDPB& dpb, bool bSlice,
                        HEVC_SHORT_TERM_RPS* own) {
  const HEVC_SHORT_TERM_RPS s = from;
  std::memset(own, 0, sizeof *own);
  for (uint32_t i = 0; i < s.NumNegativePics && i < 16; ++i)
    AddPicture(own, 0, uint32_t(-s.DeltaPocS0[i]), s.UsedByCurrPicS0[i] != 0);
  if (bSlice) {
    int32_t farthest = 0;
    for (uint32_t i = 0; i < s.NumPositivePics && i < 16; ++i) farthest = std::max(farthest, s.DeltaPocS1[i]);
    for (int32_t d = 1; d <= farthest && d <= 16; ++d)
      if (dpb.Holds(poc + d)) AddPicture(own, 1, uint32_t(d), true);
    return;
  }
  for (uint32_t i = 0; i < s.NumPositivePics && i < 16; ++i)
    if (!s.UsedByCurrPicS1[i] || dpb.Holds(poc + s.DeltaPocS1[i]))
      AddPicture(own, 1, uint32_t(s.DeltaPocS1[i]), s.UsedByCurrPicS1[i] != 0);
}

// The same pictures, none used by the current picture (syntax fields,
// derived by the caller).
void KeptUnused(const HEVC_SHORT_TERM_RPS& from, HEVC_SHORT_TERM_RPS* own) {
  const HEVC_SHORT_TERM_RPS s = from;
  std::memset(own, 0, sizeof *own);
  for (uint32_t i = 0; i < s.NumNegativePics && i < 16; ++i) AddPicture(own, 0, uint32_t(-s.DeltaPocS0[i]), false);
  for (uint32_t i = 0; i < s.NumPositivePics && i < 16; ++i) AddPicture(own, 1, uint32_t(s.DeltaPocS1[i]), false);
}

bool UsesAny(const HEVC_SHORT_TERM_RPS& s) {
  for (uint32_t i = 0; i < s.NumNegativePics && i < 16; ++i)
    if (s.UsedByCurrPicS0[i]) return true;
  for (uint32_t i = 0; i < s.NumPositivePics && i < 16; ++i)
    if (s.UsedByCurrPicS1[i]) return true;
  return false;
}

}  // namespace

HevcReferenceSets::HevcReferenceSets(const Settings& s) : s_(s) {
  MaxPicOrderCntLsb = 1u << s.log2MaxPocLsb;
  std::memset(PocStCurrBefore, 0, sizeof PocStCurrBefore);
  std::memset(PocStCurrAfter, 0, sizeof PocStCurrAfter);
  std::memset(PocStFoll, 0, sizeof PocStFoll);
  std::memset(PocLtCurr, 0, sizeof PocLtCurr);
  std::memset(PocLtFoll, 0, sizeof PocLtFoll);
  std::memset(CurrDeltaPocMsbPresentFlag, 0, sizeof CurrDeltaPocMsbPresentFlag);
  std::memset(FollDeltaPocMsbPresentFlag, 0, sizeof FollDeltaPocMsbPresentFlag);
}

void HevcReferenceSets::DerivePoc(const Frame& f, uint32_t pocLsb, bool resetOnIntra) {
  const uint32_t k = f.passSlot & 1;
  if (f.frameType == 3 || (f.sliceType == 2 && resetOnIntra)) {
    prevPocLsb[k] = prevPocMsb[k] = 0;
    PicOrderCntMsb[k] = 0;
    PicOrderCntVal = 0;
    return;
  }
  const uint32_t m = MaxPicOrderCntLsb;
  uint32_t msb = prevPocMsb[k];
  if (prevPocLsb[k] > pocLsb && prevPocLsb[k] - pocLsb >= m / 2)
    msb = prevPocMsb[k] + m;
  else if (prevPocLsb[k] < pocLsb && pocLsb - prevPocLsb[k] > m / 2)
    msb = prevPocMsb[k] - m;
  prevPocMsb[k] = msb;
  PicOrderCntMsb[k] = int32_t(msb);
  prevPocLsb[k] = pocLsb;
  PicOrderCntVal = int32_t(msb + pocLsb);
}

bool HevcReferenceSets::IndexForGop(uint32_t d, uint32_t* index) const {
  switch (s_.gopM) {
    case 1:
      *index = s_.initModeFlag ? 0 : d <= 3 ? d : 0;
      return true;
    case 2:
      if (d & 1)
        *index = d <= 3 ? (d & ~1u) + 3 : 1;
      else
        *index = d <= 7 ? d : 0;
      return true;
    case 3: {
      const uint32_t q = d / 3, r = d % 3;
      if (r == 2)
        *index = q <= 1 ? 3 * (2 - q) + 2 : 2;
      else if (r == 1)
        *index = q <= 1 ? 3 * (2 - q) + 1 : 1;
      else
        *index = (q > 3 || d < 3) ? 0 : 3 * (4 - q);
      return true;
    }
    case 4: {
      if (!s_.longGopPatterns) return false;
      const uint32_t q = d / 4, r = d % 4;
      if (r == 3)
        *index = q == 0 ? 7 : 3;
      else if (r == 2)
        *index = q == 0 ? 6 : 2;
      else if (r == 1)
        *index = q == 0 ? 5 : 1;
      else
        *index = (q == 0 || d > 11) ? 0 : 12 - d;
      return true;
    }
    case 5:
      if (!s_.longGopPatterns) return false;
      *index = d == 0 ? 0 : (d - 1) % 5;
      return true;
    default:
      return false;
  }
}

void HevcReferenceSets::SetRpsVars(const Frame& f, uint32_t p, HEVC_RPS_PARAMS* rps) {
  if (f.forcedReference) rps->short_term_ref_pic_set_sps_flag = 0;
  if (s_.hierarchicalMode != 0) {
    rps->short_term_ref_pic_set_sps_flag = 0;
  } else {
    if (forcedRefPending) {
      rps->short_term_ref_pic_set_sps_flag = p == 0 ? 1 : 0;
      if (p == 0) forcedRefPending = 0;
    } else if (!f.forcedReference) {
      rps->short_term_ref_pic_set_sps_flag = (p == 0 || s_.longTermPeriod == 0) ? 1 : 0;
    }
    uint32_t index = 0;
    if (IndexForGop(p, &index)) rps->short_term_ref_pic_set_idx = index;
    chosenStRpsIdx = rps->short_term_ref_pic_set_idx;
  }
  if (s_.longTermPeriod != 0) {
    rps->num_long_term_pics = p == 0 ? 0 : 1;
    rps->poc_lsb_lt[0] = ltRefPoc;
    rps->used_by_curr_pic_lt_flag[0] = 1;
  }
  const uint64_t lt = uint64_t(rps->num_long_term_sps) + rps->num_long_term_pics;
  for (uint32_t i = 0; i < lt && i < davev_syntax::kLongTermPictures; ++i) {
    if (i < rps->num_long_term_sps) {
      const uint32_t k = rps->lt_idx_sps[i] < davev_syntax::kLongTermPictures ? rps->lt_idx_sps[i] : 0;
      rps->PocLsbLt[i] = rps->lt_ref_pic_poc_lsb_sps[k];
      rps->UsedByCurrPicLt[i] = rps->used_by_curr_pic_lt_sps_flag[k];
    } else {
      rps->PocLsbLt[i] = rps->poc_lsb_lt[i];
      rps->UsedByCurrPicLt[i] = rps->used_by_curr_pic_lt_flag[i];
    }
    rps->DeltaPocMsbCycleLt[i] = rps->delta_poc_msb_cycle_lt[i];
    if (i != 0 && i != rps->num_long_term_sps) rps->DeltaPocMsbCycleLt[i] += rps->DeltaPocMsbCycleLt[i - 1];
  }
}

void HevcReferenceSets::program_sh_rps_for_ltref(int32_t poc, HEVC_RPS_PARAMS* rps) {
  const uint32_t n = rps->num_short_term_ref_pic_sets;
  if (n > davev_syntax::kMaxShortTermSets || chosenStRpsIdx > davev_syntax::kMaxShortTermSets) return;
  const HEVC_SHORT_TERM_RPS chosen = rps->sets[chosenStRpsIdx];
  HEVC_SHORT_TERM_RPS& own = rps->sets[n];
  std::memset(&own, 0, sizeof own);
  bool leftOut = false;
  for (uint32_t side = 0; side < 2; ++side) {
    const uint32_t count = side == 0 ? chosen.NumNegativePics : chosen.NumPositivePics;
    uint32_t carry = 0, previous = 0;
    for (uint32_t i = 0; i < count && i < 16; ++i) {
      const int32_t delta = side == 0 ? chosen.DeltaPocS0[i] : chosen.DeltaPocS1[i];
      const uint32_t step = uint32_t(delta < 0 ? -delta : delta) - previous;
      previous += step;
      const int32_t ref = poc + delta;
      if (ltDivisor != 0 && ref % int32_t(ltDivisor) != 0) {
        uint32_t& m = side == 0 ? own.num_negative_pics : own.num_positive_pics;
        (side == 0 ? own.delta_poc_s0_minus1 : own.delta_poc_s1_minus1)[m] = step - 1 + carry;
        (side == 0 ? own.used_by_curr_pic_s0_flag : own.used_by_curr_pic_s1_flag)[m] =
            side == 0 ? chosen.UsedByCurrPicS0[i] : chosen.UsedByCurrPicS1[i];
        ++m;
        carry = 0;
      } else {
        leftOut = true;
        carry += step;
      }
    }
  }
  if (!leftOut) {
    if (own.num_negative_pics > 0)
      own.num_negative_pics -= 1;
    else if (own.num_positive_pics > 0)
      own.num_positive_pics -= 1;
  }
  chosenStRpsIdx = n;
  davev_syntax::HEVC_RPS(rps).DeriveSet(n);
}

void HevcReferenceSets::program_sh_rps_hierarchical(const Frame& f, int32_t poc, HEVC_RPS_PARAMS* rps,
                                                    const H265VideoEncoderDPB& dpb) {
  CLogger::Print("+ CHEVCController::program_sh_rps_hierarchical \n");
  const uint32_t n = rps->num_short_term_ref_pic_sets;
  if (n > davev_syntax::kMaxShortTermSets) return;
  HEVC_SHORT_TERM_RPS& own = rps->sets[n];
  std::memset(&own, 0, sizeof own);
  const uint32_t t = f.picTemporalId, vt = f.picVirtualTId, upoc = uint32_t(poc);
  if (f.frameType == 3) {
    lastCraPoc = poc;
  } else if (f.frameType == 0 || f.frameType == 1) {
    uint32_t maxT = t == 0 ? 0 : t - 1;
    const uint32_t searches = f.frameType == 0 ? 1 : 2;
    bool usedOne = false;
    uint32_t firstDelta = 0, last = upoc;
    for (uint32_t call = 0; call < searches; ++call) {
      uint32_t tid = 0;
      const uint32_t ref = dpb.getValidRefPocForP(call, upoc, maxT, &tid, firstDelta, uint32_t(lastCraPoc));
      // Pictures of a side go away from the current one; one that does not
      // cannot be written as a distance.
      if (ref == kNoPoc || ref >= last) break;
      bool used = tid <= t && f.frameType != 0;
      if (own.num_negative_pics > 0 && usedOne && vt != 0) used = false;
      if (own.num_negative_pics == 0) firstDelta = upoc - ref - 1;
      AddPicture(&own, 0, upoc - ref, used);
      usedOne = usedOne || used;
      last = ref;
      if (tid == 0 && s_.hierarchicalMode == 2) break;
      maxT = 0;
    }
    if (f.frameType == 0) {
      lastCraPoc = poc;
      CLogger::Print("Update last CRA POC %d\n", int(poc));
    }
  } else if (IsBType(f.frameType)) {
    for (uint32_t side = 0; side < 2; ++side) {
      uint32_t vLimit = vt == 0 ? 3 : vt;
      uint32_t tLimit = side == 0 ? (t == 0 ? 1 : t) : 3;
      uint32_t v1 = 0, t1 = 0;
      const uint32_t ref1 = dpb.getValidRefPoc(0, side, upoc, vLimit, &v1, tLimit, &t1, 0);
      const bool found = ref1 != kNoPoc;
      uint32_t firstDelta = 0;
      if (found) {
        const uint32_t distance = side == 0 ? upoc - ref1 : ref1 - upoc;
        firstDelta = distance - 1;
        AddPicture(&own, side, distance, true);
      }
      const bool enough = found && (side == 0 ? (t1 == 0 && v1 < 2) : v1 < 2);
      if (enough) continue;
      // After a found picture the second search takes only lower virtual
      // layers; looking back also only temporal layer 0.
      if (found) {
        vLimit = v1;
        tLimit = side == 0 ? 1 : 3;
      }
      uint32_t v2 = 0, t2 = 0;
      const uint32_t ref2 = dpb.getValidRefPoc(found ? 1 : 0, side, upoc, vLimit, &v2, tLimit, &t2, firstDelta);
      if (ref2 == kNoPoc) continue;
      if (found && (side == 0 ? ref2 >= ref1 : ref2 <= ref1)) continue;
      AddPicture(&own, side, side == 0 ? upoc - ref2 : ref2 - upoc, !found);
    }
  }
  davev_syntax::HEVC_RPS(rps).DeriveSet(n);
  CLogger::Print("- CHEVCController::program_sh_rps_hierarchical \n");
}

bool HevcReferenceSets::calc_rps(const Frame& f, uint32_t p, HEVC_RPS_PARAMS* rps, const H265VideoEncoderDPB& dpb) {
  CLogger::Print("+ CHEVCController::calc_rps\n");
  const uint32_t chosen = chosenStRpsIdx;
  const uint32_t n = rps->num_short_term_ref_pic_sets;
  if (n > davev_syntax::kMaxShortTermSets) return false;
  if (f.sliceType != 2 && rps->long_term_ref_pics_present_flag) program_sh_rps_for_ltref(PicOrderCntVal, rps);
  const HEVC_SHORT_TERM_RPS* set = nullptr;
  if (s_.hierarchicalMode == 0) {
    if (f.forcedReference || (f.sliceType != 2 && forcedRefPending)) {
      HEVC_SHORT_TERM_RPS& own = rps->sets[n];
      std::memset(&own, 0, sizeof own);
      own.num_negative_pics = 1;
      own.delta_poc_s0_minus1[0] = p - uint32_t(forcedRefPoc) - 1;
      own.used_by_curr_pic_s0_flag[0] = 1;
      davev_syntax::HEVC_RPS(rps).DeriveSet(n);
    }
    // The host's table has num_short_term_ref_pic_sets sets: an index
    // beyond it names none.
    if (chosen >= n) return false;
    set = &rps->sets[chosen];
    // A set of the host's table can make an inter slice use a later
    // picture that never came: a B frame's set at a P frame's distance (the
    // host, or the completion request, turned that B frame into P) names
    // the later anchor. The slice then codes a set of its own without the
    // later pictures the buffer does not hold, rather than name them to
    // the decoder; a B frame takes the later pictures it does hold.
    HEVC_SHORT_TERM_RPS& own = rps->sets[n];
    bool ownSet = false;
    if (f.sliceType != 2 && !f.forcedReference && !forcedRefPending && UsesAbsentLater(*set, PicOrderCntVal, dpb)) {
      WithoutAbsentLater(*set, PicOrderCntVal, dpb, f.sliceType == 1, &own);
      ownSet = true;
    } else if (f.frameType == 0 && !f.forcedReference && UsesAny(*set)) {
      // A CRA refers to no picture (H.265 allows it none), but keeps those
      // of its set for the B frames before it, its leading pictures: its
      // own set names them unused.
      KeptUnused(*set, &own);
      ownSet = true;
    }
    if (ownSet) {
      if (davev_syntax::HEVC_RPS(rps).DeriveSet(n) != davev_syntax::kSyntaxOk) return false;
      rps->short_term_ref_pic_set_sps_flag = 0;
      chosenStRpsIdx = n;
      set = &own;
    }
  } else {
    program_sh_rps_hierarchical(f, PicOrderCntVal, rps, dpb);
    set = &rps->sets[n];
  }
  NumPocStCurrBefore = NumPocStCurrAfter = NumPocStFoll = NumPocLtCurr = NumPocLtFoll = 0;
  uint32_t total = 0;
  for (uint32_t i = 0; i < set->NumNegativePics && i < 16; ++i) {
    const int32_t poc = PicOrderCntVal + set->DeltaPocS0[i];
    if (set->UsedByCurrPicS0[i]) {
      PocStCurrBefore[NumPocStCurrBefore++] = poc;
      ++total;
    } else {
      PocStFoll[NumPocStFoll++] = poc;
    }
  }
  for (uint32_t i = 0; i < set->NumPositivePics && i < 16; ++i) {
    const int32_t poc = PicOrderCntVal + set->DeltaPocS1[i];
    if (set->UsedByCurrPicS1[i]) {
      PocStCurrAfter[NumPocStCurrAfter++] = poc;
      ++total;
    } else if (NumPocStFoll < 16) {
      PocStFoll[NumPocStFoll++] = poc;
    }
  }
  const uint64_t lt = uint64_t(rps->num_long_term_sps) + rps->num_long_term_pics;
  for (uint32_t i = 0; i < lt && i < davev_syntax::kLongTermPictures; ++i) {
    int32_t pocLt = int32_t(rps->PocLsbLt[i]);
    if (rps->delta_poc_msb_present_flag[i])
      pocLt = int32_t(rps->PocLsbLt[i]) - int32_t(p) + PicOrderCntVal -
              int32_t(MaxPicOrderCntLsb * rps->DeltaPocMsbCycleLt[i]);
    if (rps->UsedByCurrPicLt[i]) {
      CurrDeltaPocMsbPresentFlag[NumPocLtCurr] = rps->delta_poc_msb_present_flag[i];
      PocLtCurr[NumPocLtCurr++] = pocLt;
      ++total;
    } else {
      FollDeltaPocMsbPresentFlag[NumPocLtFoll] = rps->delta_poc_msb_present_flag[i];
      PocLtFoll[NumPocLtFoll++] = pocLt;
    }
  }
  NumPocTotalCurr = total;
  CLogger::Print("- CHEVCController::calc_rps\n");
  return true;
}

void HevcReferenceSets::FillDpbRequest(const Frame& f, H265ManageDPBBufferParams* p) const {
  for (uint32_t k = 0; k < 4; ++k) p->pocL0[k] = p->pocL1[k] = p->pocKeep[k] = -1;
  p->poc = uint32_t(PicOrderCntVal);
  if (s_.allIntra) return;
  const uint32_t t = f.frameType;
  if (t != 0 && t != 1 && !IsBType(t)) return;
  for (uint32_t k = 0; k < 4; ++k) {
    if (k < NumPocStCurrBefore) p->pocL0[k] = PocStCurrBefore[k];
    if (k < NumPocStFoll) p->pocKeep[k] = PocStFoll[k];
    if (IsBType(t) && k < NumPocStCurrAfter) p->pocL1[k] = PocStCurrAfter[k];
  }
}

}  // namespace davev_hevc
