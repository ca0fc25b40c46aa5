// The HEVC controller's reference-picture-set state: the picture order
// count of each frame, the short-term set its slice header signals (an
// index into the host's table by GOP length, or the slice's own set for a
// forced reference, long-term references or temporal layers), the POC
// lists of the current picture derived from it (H.265 8.3.2), and the
// request those lists make of the decoded picture buffer.
#pragma once

#include <cstdint>

#include "videoencoder/hevc_dpb.h"
#include "videoencoder/hevc_records.h"

namespace davev_hevc {

using davev_syntax::HEVC_RPS_PARAMS;
using davev_syntax::HEVC_SHORT_TERM_RPS;

class HevcReferenceSets {
 public:
  struct Settings {
    uint32_t hierarchicalMode = 0;  // 0: no temporal hierarchy
    uint32_t gopM = 1;              // B frames + 1, 1 to 5
    uint32_t longTermPeriod = 0;    // 0: no long-term references
    bool allIntra = false;          // IDR period 1
    bool initModeFlag = false;
    bool longGopPatterns = false;
    uint32_t log2MaxPocLsb = 8;
  };
  explicit HevcReferenceSets(const Settings& s);

  // The frame of the pipe context whose set is derived.
  struct Frame {
    uint32_t frameType;  // 0 CRA, 1 P, 2 B, 3 IDR, 11 B
    uint32_t sliceType;  // 0 P, 1 B, 2 I
    uint16_t picTemporalId, picVirtualTId;
    uint32_t passSlot;   // 0, or 1 for a second-pass frame
    bool forcedReference;
  };

  // H.265 8.3.1 for the pass slot: PicOrderCntVal from the slice's LSB.
  void DerivePoc(const Frame& f, uint32_t pocLsb, bool resetOnIntra);
  void SetRpsVars(const Frame& f, uint32_t pocLsb, HEVC_RPS_PARAMS* rps);
  // Builds the slice's own set where needed and derives the lists; false
  // when the chosen set does not exist or cannot be derived.
  bool calc_rps(const Frame& f, uint32_t pocLsb, HEVC_RPS_PARAMS* rps, const H265VideoEncoderDPB& dpb);
  void program_sh_rps_for_ltref(int32_t poc, HEVC_RPS_PARAMS* rps);
  void program_sh_rps_hierarchical(const Frame& f, int32_t poc, HEVC_RPS_PARAMS* rps, const H265VideoEncoderDPB& dpb);
  // The POC lists of the request to the decoded picture buffer.
  void FillDpbRequest(const Frame& f, H265ManageDPBBufferParams* p) const;

  // The set index of the GOP table for POC LSB d (false: the host's index
  // stays).
  bool IndexForGop(uint32_t d, uint32_t* index) const;

  int32_t PocStCurrBefore[16], PocStCurrAfter[16], PocStFoll[16], PocLtCurr[16], PocLtFoll[16];
  uint8_t CurrDeltaPocMsbPresentFlag[16], FollDeltaPocMsbPresentFlag[16];
  uint32_t NumPocStCurrBefore = 0, NumPocStCurrAfter = 0, NumPocStFoll = 0, NumPocLtCurr = 0, NumPocLtFoll = 0;
  uint32_t NumPocTotalCurr = 0;
  uint32_t chosenStRpsIdx = 0;
  int32_t PicOrderCntVal = 0;
  int32_t lastCraPoc = 0;
  uint32_t MaxPicOrderCntLsb;
  uint32_t ltRefPoc = 0;
  uint32_t ltDivisor = 1;
  uint32_t prevPocLsb[2] = {}, prevPocMsb[2] = {};
  int32_t PicOrderCntMsb[2] = {};
  int forcedRefPending = 0;
  int32_t forcedRefPoc = 0;

 private:
  Settings s_;
};

}  // namespace davev_hevc
