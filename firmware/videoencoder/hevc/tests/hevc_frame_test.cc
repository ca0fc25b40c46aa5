// Per-frame decisions of the HEVC controller: the slice-header preparation
// (NAL unit types, counts, reference-id maps, scale tables, POC LSB) and
// the reference picture sets (POC derivation, the GOP tables, forced and
// long-term references, sets built from the buffer by temporal layer).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "capture.h"
#include "hevc_stream.h"
#include "videoencoder/hevc_rps.h"
#include "videoencoder/hevc_slice_prepare.h"

using namespace davev_hevc;
using davev_hevc_test::Zeroed;

namespace {

struct Prep {
  std::unique_ptr<HevcCommonParams> cp = Zeroed<HevcCommonParams>();
  std::unique_ptr<HEVC_PICTURE_HEADER_PARAMS> pps = Zeroed<HEVC_PICTURE_HEADER_PARAMS>();
  std::unique_ptr<HEVC_SLICE_HEADER_PARAMS> slice = Zeroed<HEVC_SLICE_HEADER_PARAMS>();
  Prep() {
    cp->fixedQpI = 30;
    cp->fixedQpP = 32;
    cp->fixedQpB = 34;
  }
  // Frame in slot 0 with `l0`/`l1` references present (addresses non-zero).
  void Frame(uint32_t number, uint32_t type, uint32_t l0 = 0, uint32_t l1 = 0, uint16_t tid = 0, bool nonRef = false,
             uint32_t outputPoc = 0) {
    cp->frameInfo[0] = {number, type, tid, 0, outputPoc};
    HevcReferenceInfo& r = cp->references[0];
    std::memset(&r, 0, sizeof r);
    r.common.nonReference = nonRef;
    for (uint32_t k = 0; k < l0; ++k) r.common.msb[k] = 0x1000 + k, r.identity[k] = number - 1 - k;
    for (uint32_t k = 0; k < l1; ++k) r.common.msb[4 + k] = 0x2000 + k, r.identity[4 + k] = number + 1 + k;
  }
  int Run(bool outputOrder = false, bool intraTrailing = false, int bound = 0) {
    return KODO_HEVC_PrepareSliceHeader(cp.get(), nullptr, pps.get(), slice.get(), 0, outputOrder, intraTrailing, bound);
  }
};

}  // namespace

TEST(HevcSlicePrepare, NalTypesByFrameTypeTemporalIdAndReference) {
  struct Case {
    const char* what;
    uint32_t type, l0, l1;
    uint16_t tid;
    bool nonRef, intraTrailing;
    uint32_t layeringMode, layeringFlag, outputPoc;
    int bound;
    uint32_t nal, sliceType;
  };
  const Case cases[] = {
      {"IDR", 3, 0, 0, 0, false, false, 0, 0, 0, 0, 20, 2},
      {"CRA", 0, 0, 0, 0, false, false, 0, 0, 0, 0, 21, 2},
      {"I as trailing picture", 0, 0, 0, 0, false, true, 0, 0, 0, 0, 1, 2},
      {"P at temporal id 0, non-reference", 1, 1, 0, 0, true, false, 0, 0, 0, 0, 1, 0},
      {"P at temporal id 1, non-reference", 1, 1, 0, 1, true, false, 0, 0, 0, 0, 2, 0},
      {"P at temporal id 1, reference", 1, 1, 0, 1, false, false, 0, 0, 0, 0, 3, 0},
      {"P at temporal id 1, layering mode 3", 1, 1, 0, 1, true, false, 3, 1, 0, 0, 1, 0},
      {"B below the leading bound", 11, 1, 1, 0, false, false, 0, 0, 3, 8, 9, 1},
      {"B below the leading bound, non-reference", 2, 1, 1, 0, true, false, 0, 0, 3, 8, 8, 1},
      {"reference B at temporal id 0", 11, 1, 1, 0, false, false, 0, 0, 9, 8, 1, 1},
      {"reference B at temporal id 2", 11, 1, 1, 2, false, false, 0, 0, 9, 8, 3, 1},
      {"P without references is coded intra", 1, 0, 0, 0, false, false, 0, 0, 0, 0, 1, 2},
      {"B without list 1 is coded P", 2, 1, 0, 0, false, false, 0, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    Prep p;
    p.cp->temporalLayeringMode = c.layeringMode;
    p.cp->temporalLayeringFlag = c.layeringFlag;
    p.Frame(10, c.type, c.l0, c.l1, c.tid, c.nonRef, c.outputPoc);
    EXPECT_EQ(p.Run(false, c.intraTrailing, c.bound), 0) << c.what;
    EXPECT_EQ(p.slice->nal_unit_type, c.nal) << c.what;
    EXPECT_EQ(p.slice->slice_type, c.sliceType) << c.what;
    EXPECT_EQ(p.slice->prepared, 1) << c.what;
    if (c.sliceType == 2) {
      EXPECT_EQ(p.slice->num_ref_idx_l0_active_minus1, -1) << c.what;
      EXPECT_EQ(p.slice->num_ref_idx_l1_active_minus1, -1) << c.what;
      EXPECT_EQ(p.slice->num_ref_idx_active_override_flag, 1) << c.what;
    } else {
      EXPECT_GE(p.slice->num_ref_idx_l0_active_minus1, 0) << c.what;  // never -1 in a P or B slice
    }
  }
}

TEST(HevcSlicePrepare, QpDeltaIdrPocAndRateControl) {
  Prep p;
  p.pps->init_qp_minus26 = 2;
  p.Frame(40, 3);
  p.slice->slice_pic_order_cnt_lsb = 77;
  p.Run();
  EXPECT_EQ(p.slice->slice_qp_delta, 30 - 28);
  EXPECT_EQ(p.slice->slice_pic_order_cnt_lsb, 0u);
  EXPECT_EQ(p.cp->idrPoc, 40u);
  // Rate control's QP replaces the fixed one for every type.
  p.cp->rcFlag = 1;
  p.cp->rcQp = 20;
  p.Frame(41, 1, 1);
  p.Run();
  EXPECT_EQ(p.slice->slice_qp_delta, 20 - 28);
  // An unknown type leaves the record; the prepared flag is set anyway.
  p.slice->prepared = 0;
  p.slice->nal_unit_type = 99;
  p.Frame(42, 7);
  EXPECT_EQ(p.Run(), 0);
  EXPECT_EQ(p.slice->nal_unit_type, 99u);
  EXPECT_EQ(p.slice->prepared, 1);
  EXPECT_STREQ(HevcPrepareLastError(), "KODO ERROR: prepareSliceHeaderForFW frametype not recognized\n");
  EXPECT_EQ(KODO_HEVC_PrepareSliceHeader(nullptr, nullptr, p.pps.get(), p.slice.get(), 0, false, false, 0), 1);
  EXPECT_EQ(KODO_HEVC_PrepareSliceHeader(p.cp.get(), nullptr, p.pps.get(), p.slice.get(), 4, false, false, 0), 0);
}

TEST(HevcSlicePrepare, ErrorsGoToTheFirmwareLogger) {
  struct Case {
    const char* line;
    std::function<void(Prep*)> run;
  } cases[] = {
      {"KODO ERROR: KODO_HEVC_PrepareSliceHeader pEncParams == NULL\n",
       [](Prep* p) { EXPECT_EQ(KODO_HEVC_PrepareSliceHeader(nullptr, nullptr, p->pps.get(), p->slice.get(), 0, false, false, 0), 1); }},
      {"KODO ERROR: prepareSliceHeaderForFW with pps = NULL \n",
       [](Prep* p) { EXPECT_EQ(KODO_HEVC_PrepareSliceHeader(p->cp.get(), nullptr, nullptr, p->slice.get(), 0, false, false, 0), 0); }},
      {"KODO ERROR: prepareSliceHeaderForFW with slice_header = NULL \n",
       [](Prep* p) { EXPECT_EQ(KODO_HEVC_PrepareSliceHeader(p->cp.get(), nullptr, p->pps.get(), nullptr, 0, false, false, 0), 0); }},
      {"KODO ERROR: prepareSliceHeaderForFW with s = NULL \n",
       [](Prep* p) { EXPECT_EQ(prepareHevcSliceHeaderForFW(p->cp.get(), p->pps.get(), p->slice.get(), nullptr, 0, false, false, 0), 0); }},
      {"KODO ERROR: prepareSliceHeaderForFW frametype not recognized\n",
       [](Prep* p) { p->Frame(42, 7), p->Run(); }},
      {"KODO ERROR: KODO_HEVC_Update_POClsb_SliceType frametype not recognized\n",
       [](Prep* p) { p->Frame(42, 5), KODO_HEVC_Update_POClsb_SliceType(p->cp.get(), p->slice.get(), 0, 256); }},
  };
  yomble::testing::CaptureLogger();
  for (const Case& c : cases) {
    Prep p;
    yomble::testing::Clear();
    c.run(&p);
    EXPECT_EQ(yomble::testing::Captured(), c.line);
    EXPECT_STREQ(HevcPrepareLastError(), c.line);
  }
  // A frame prepared without fault logs nothing.
  Prep p;
  p.Frame(41, 1, 1);
  yomble::testing::Clear();
  KODO_HEVC_Update_POClsb_SliceType(p.cp.get(), p.slice.get(), 0, 256);
  p.Run();
  EXPECT_EQ(yomble::testing::Captured(), "");
  EXPECT_EQ(HevcPrepareLastError(), nullptr);
}

TEST(HevcSlicePrepare, ReferenceIdMapsRenameSerialsAboveThree) {
  Prep p;
  p.Frame(10, 1, 4);
  const uint32_t serials[8] = {0, 5, 2, 5, 0, 0, 0, 0};
  std::memcpy(p.cp->refNumber, serials, sizeof serials);
  p.Run();
  EXPECT_EQ(p.cp->refIdMap0[1], 1u);
  EXPECT_EQ(p.cp->refIdMap0[3], 1u);
  EXPECT_EQ(p.slice->currentRefIdMap, 0x0064u);
  // List 1 of a P slice takes no part: its serials stand in bits 8 to 15,
  // two bits each.
  const uint32_t withList1[8] = {0, 5, 2, 5, 6, 7, 1, 0};
  std::memcpy(p.cp->refNumber, withList1, sizeof withList1);
  p.Run();
  EXPECT_EQ(p.slice->currentRefIdMap, 0x1E64u);
  // Serials of inactive list-0 positions are not renamed either.
  p.Frame(10, 1, 2);
  const uint32_t twoActive[8] = {0, 1, 6, 7, 0, 0, 0, 0};
  std::memcpy(p.cp->refNumber, twoActive, sizeof twoActive);
  p.Run();
  EXPECT_EQ(p.slice->currentRefIdMap, 0x00E4u);

  Prep b;
  b.Frame(10, 2, 1, 2);
  const uint32_t bs[8] = {6, 0, 0, 0, 6, 0, 0, 0};
  std::memcpy(b.cp->refNumber, bs, sizeof bs);
  b.Run();
  EXPECT_EQ(b.cp->refIdMap0[0], 1u);
  EXPECT_EQ(b.cp->refIdMap1[0], 1u);
  EXPECT_EQ(b.cp->refIdMap1[1], 0u);
}

TEST(HevcSlicePrepare, ScaleFactors) {
  EXPECT_EQ(DistScale(5, 5), 256u);
  EXPECT_EQ(DistScale(0, 7), 0u);
  EXPECT_EQ(DistScale(1, 127), 4095u);
  EXPECT_EQ(DistScale(-1, 127), 0x1000u);
  // In the table: rows and columns by id, 256 on the diagonal.
  Prep p;
  p.Frame(10, 1, 2);
  const uint32_t serials[8] = {0, 1, 0, 0, 0, 0, 0, 0};
  std::memcpy(p.cp->refNumber, serials, sizeof serials);
  p.slice->spatialScale[2 * 4 + 2] = 0xABC;  // no reference with id 2: kept
  p.Run();
  EXPECT_EQ(p.slice->spatialScale[0], 256u);
  EXPECT_EQ(p.slice->spatialScale[5], 256u);
  EXPECT_EQ(p.slice->spatialScale[1], DistScale(1, 2));  // id 0 one back, id 1 two back
  EXPECT_EQ(p.slice->spatialScale[10], 0xABCu);
}

TEST(HevcSlicePrepare, SpatialScaleTableClipsTheDistances) {
  // Distances 7, 20, -200 and 200 from the current picture for ids 0 to 3.
  Prep p;
  p.Frame(300, 1, 4);
  const int32_t refs[4] = {293, 280, 500, 100};
  for (uint32_t k = 0; k < 4; ++k) p.cp->references[0].identity[k] = uint32_t(refs[k]), p.cp->refNumber[k] = k;
  p.Run();
  EXPECT_EQ(p.slice->spatialScale[0 * 4 + 1], 732u);     // (20 x 2341 + 32) >> 6
  EXPECT_EQ(p.slice->spatialScale[2 * 4 + 3], 0x1F02u);  // -128 and 127: -254
  EXPECT_EQ(p.slice->spatialScale[3 * 4 + 2], 0x1EFEu);  // 127 and -128: -258
}

TEST(HevcSlicePrepare, TemporalScaleTableFromTheCollocatedPicturesHistory) {
  // The collocated picture (POC 10, list 0 position 0) used ids 0, 1 and 2
  // at distances 7, 200 and 1; the current picture (11) refers 1, 20, -128
  // and 32 back with ids 0 to 3.
  Prep p;
  p.Frame(11, 1, 4);
  const int32_t refs[4] = {10, -9, 139, -21};
  for (uint32_t k = 0; k < 4; ++k) p.cp->references[0].identity[k] = uint32_t(refs[k]), p.cp->refNumber[k] = k;
  HevcReferenceHistory& col = p.cp->referenceHistory[2];
  col.poc = 10;
  const int32_t used[3] = {3, -190, 9};
  for (uint32_t k = 0; k < 8; ++k) col.refId[k] = k < 3 ? uint8_t(k) : 0xFF, col.refPoc[k] = k < 3 ? uint32_t(used[k]) : ~0u;
  p.slice->slice_temporal_mvp_enabled_flag = 1;
  p.slice->temporalScale[2 * 4 + 0] = 0xABC;  // same distance (1) as the column: kept
  p.Run();
  EXPECT_EQ(p.slice->collocatedRefIdMap, 0x24u);
  const uint16_t expected[12] = {37, 732, 0x1000, 1171,        // distance 7: 2341
                                 2, 40, 0x1EFE, 65,            // distance 200, clipped to 127: 129
                                 0xABC, 4095, 0x1000, 4095};   // distance 1: 16384
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(p.slice->temporalScale[i], expected[i]) << i;
}

TEST(HevcSlicePrepare, PAndBSetUpsWriteTheQpDeltaThemselves) {
  Prep p;
  p.pps->init_qp_minus26 = -3;
  p.Frame(10, 1, 1);
  Setup_HEVC_P_Frame(p.cp.get(), p.pps.get(), p.slice.get(), 10, 31, false, 0, 0, false);
  EXPECT_EQ(p.slice->slice_qp_delta, 8);
  p.Frame(10, 2, 1, 1);
  Setup_HEVC_B_Frame(p.cp.get(), p.pps.get(), p.slice.get(), 10, 20, false, 0, 0, false, 0);
  EXPECT_EQ(p.slice->slice_qp_delta, -3);
}

TEST(HevcSlicePrepare, HistoryRecordsByPocModuloFour) {
  // An I frame starts its record (POC 6 after the IDR at 0: record 2) with
  // no references.
  Prep p;
  p.cp->referenceHistory[0].refId[0] = 0;
  p.Frame(6, 0);
  p.Run();
  const HevcReferenceHistory& h = p.cp->referenceHistory[2];
  EXPECT_EQ(h.poc, 6u);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(h.refId[k], 0xFF) << k;
    EXPECT_EQ(h.refPoc[k], 0xFFFFFFFFu) << k;
  }
  EXPECT_EQ(p.cp->referenceHistory[0].refId[0], 0);
}

TEST(HevcSlicePrepare, PocLsbAndSliceTypeUpdate) {
  Prep p;
  // Slice-type codes by frame type: I and IDR 2, P 0, B and reference B 1.
  const struct {
    uint32_t type, code;
  } codes[] = {{0, 2}, {3, 2}, {1, 0}, {2, 1}, {11, 1}};
  for (const auto& c : codes) {
    p.cp->frameInfo[0] = {5, c.type, 0, 0, 5};
    p.slice->slice_type = 7;
    KODO_HEVC_Update_POClsb_SliceType(p.cp.get(), p.slice.get(), 0, 256);
    EXPECT_EQ(p.slice->slice_type, c.code) << c.type;
  }
  p.cp->frameInfo[0] = {0, 3, 0, 0, 0};
  KODO_HEVC_Update_POClsb_SliceType(p.cp.get(), p.slice.get(), 1, 256);
  EXPECT_EQ(p.slice->slice_pic_order_cnt_lsb, 0u);
  EXPECT_EQ(p.slice->slice_type, 2u);
  p.cp->idrPoc = 40;
  p.cp->frameInfo[0] = {340, 1, 0, 0, 300};
  KODO_HEVC_Update_POClsb_SliceType(p.cp.get(), p.slice.get(), 0, 256);
  EXPECT_EQ(p.slice->slice_pic_order_cnt_lsb, 300u);  // unreduced; the header writes 300 mod 256
  EXPECT_EQ(p.slice->slice_type, 0u);
  KODO_HEVC_Update_POClsb_SliceType(p.cp.get(), p.slice.get(), 1, 256);
  EXPECT_EQ(p.slice->slice_pic_order_cnt_lsb, 44u);
}

namespace {

HevcReferenceSets::Frame F(uint32_t type, uint32_t sliceType, uint16_t tid = 0, uint16_t vtid = 0) {
  return {type, sliceType, tid, vtid, 0, false};
}

}  // namespace

TEST(HevcReferenceSetsTest, GopTablesByPocLsb) {
  auto indices = [](uint32_t gopM, bool initMode, std::vector<uint32_t> ds) {
    HevcReferenceSets::Settings s;
    s.gopM = gopM;
    s.initModeFlag = initMode;
    s.longGopPatterns = true;
    HevcReferenceSets r(s);
    std::vector<uint32_t> out;
    for (uint32_t d : ds) {
      uint32_t i = 99;
      EXPECT_TRUE(r.IndexForGop(d, &i));
      out.push_back(i);
    }
    return out;
  };
  EXPECT_EQ(indices(2, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}), (std::vector<uint32_t>{3, 2, 5, 4, 1, 6, 1, 0, 1}));
  EXPECT_EQ(indices(1, false, {0, 1, 2, 3, 4, 5}), (std::vector<uint32_t>{0, 1, 2, 3, 0, 0}));
  EXPECT_EQ(indices(1, true, {0, 1, 2, 3}), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(indices(3, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
            (std::vector<uint32_t>{0, 7, 8, 9, 4, 5, 6, 1, 2, 3, 1, 2, 0}));
  // GOP_M 4: start-up sets 5 to 8 in the first groups, then 0 to 3; every
  // index has index mod 4 = d mod 4.
  EXPECT_EQ(indices(4, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
            (std::vector<uint32_t>{0, 5, 6, 7, 8, 1, 2, 3, 4, 1, 2, 3, 0, 1, 2, 3, 0}));
  EXPECT_EQ(indices(5, false, {0, 1, 2, 3, 4, 5, 6, 10, 11}), (std::vector<uint32_t>{0, 0, 1, 2, 3, 4, 0, 4, 0}));
  HevcReferenceSets::Settings s;
  s.gopM = 4;  // without the long patterns: the host's index stays
  uint32_t i = 0;
  EXPECT_FALSE(HevcReferenceSets(s).IndexForGop(3, &i));
}

TEST(HevcReferenceSetsTest, PocMsbWrapsBothWays) {
  HevcReferenceSets::Settings s;
  s.log2MaxPocLsb = 4;  // M = 16
  HevcReferenceSets r(s);
  r.DerivePoc(F(3, 2), 0, false);
  EXPECT_EQ(r.PicOrderCntVal, 0);
  r.DerivePoc(F(1, 0), 15, false);
  EXPECT_EQ(r.PicOrderCntVal, -1);  // a jump back by more than M / 2 from 0
  r.DerivePoc(F(1, 0), 0, false);
  EXPECT_EQ(r.PicOrderCntVal, 0);   // 15 -> 0 adds M
  r.DerivePoc(F(1, 0), 15, false);
  r.DerivePoc(F(1, 0), 1, false);
  EXPECT_EQ(r.PicOrderCntVal, 1);
  r.DerivePoc(F(1, 0), 9, false);
  EXPECT_EQ(r.PicOrderCntVal, 9);   // up by exactly M / 2: the same MSB
  r.DerivePoc(F(1, 0), 1, false);
  EXPECT_EQ(r.PicOrderCntVal, 17);  // down by exactly M / 2: the next MSB
}

TEST(HevcReferenceSetsTest, ListsFromTheChosenSetAndAForcedReference) {
  davev_hevc_test::Records rec(128, 96);
  rec.rps->num_short_term_ref_pic_sets = 2;
  rec.Set(0, {-1, -2}, {});
  rec.Set(1, {-1}, {2});
  rec.rps->sets[1].used_by_curr_pic_s1_flag[0] = 0;
  ASSERT_EQ(davev_syntax::HEVC_RPS(rec.rps.get()).DeriveSpsSets(), davev_syntax::kSyntaxOk);
  HevcReferenceSets::Settings s;
  s.gopM = 1;
  HevcReferenceSets r(s);
  H265VideoEncoderDPB dpb(128, 96, 0, 0, false, false, 8, true);
  r.DerivePoc(F(1, 0), 1, false);
  r.SetRpsVars(F(1, 0), 1, rec.rps.get());
  EXPECT_EQ(rec.rps->short_term_ref_pic_set_sps_flag, 1);
  EXPECT_EQ(r.chosenStRpsIdx, 1u);
  ASSERT_TRUE(r.calc_rps(F(1, 0), 1, rec.rps.get(), dpb));
  EXPECT_EQ(r.NumPocStCurrBefore, 1u);
  EXPECT_EQ(r.PocStCurrBefore[0], 0);
  EXPECT_EQ(r.NumPocStFoll, 1u);
  EXPECT_EQ(r.PocStFoll[0], 3);
  EXPECT_EQ(r.NumPocTotalCurr, 1u);
  H265ManageDPBBufferParams req{};
  r.FillDpbRequest(F(1, 0), &req);
  EXPECT_EQ(req.pocL0[0], 0);
  EXPECT_EQ(req.pocL0[1], -1);
  EXPECT_EQ(req.pocKeep[0], 3);
  EXPECT_EQ(req.pocL1[0], -1);

  // A forced reference: the own set names one picture; the lists still
  // come from the chosen set.
  HevcReferenceSets::Frame forced = F(1, 0);
  forced.forcedReference = true;
  r.forcedRefPoc = 0;
  r.DerivePoc(forced, 5, false);
  r.SetRpsVars(forced, 5, rec.rps.get());
  EXPECT_EQ(rec.rps->short_term_ref_pic_set_sps_flag, 0);
  ASSERT_TRUE(r.calc_rps(forced, 5, rec.rps.get(), dpb));
  const HEVC_SHORT_TERM_RPS& own = rec.rps->sets[2];
  EXPECT_EQ(own.num_negative_pics, 1u);
  EXPECT_EQ(own.delta_poc_s0_minus1[0], 4u);
  EXPECT_EQ(own.DeltaPocS0[0], -5);
  EXPECT_EQ(r.PocStCurrBefore[0], 4);  // set 0 (d = 5 > 3): -1, -2
  EXPECT_EQ(r.PocStCurrBefore[1], 3);
}

// A P frame at a B frame's distance (GOP_M 2, POC 23: set 1, the earlier
// and the later anchor): the later anchor is not in the buffer and never
// comes, so the slice codes its own set of the earlier picture alone; the
// SPS set stays as the host sent it.
TEST(HevcReferenceSetsTest, APFrameAtABFramesDistanceNamesNoLaterPictureItNeverGets) {
  davev_hevc_test::Records rec(128, 96);
  rec.rps->num_short_term_ref_pic_sets = 2;
  rec.Set(0, {-2}, {});
  rec.Set(1, {-1}, {1});
  ASSERT_EQ(davev_syntax::HEVC_RPS(rec.rps.get()).DeriveSpsSets(), davev_syntax::kSyntaxOk);
  HevcReferenceSets::Settings s;
  s.gopM = 2;
  HevcReferenceSets r(s);
  H265VideoEncoderDPB dpb(128, 96, 0, 0, false, false, 8, true);
  r.DerivePoc(F(1, 0), 23, false);
  r.SetRpsVars(F(1, 0), 23, rec.rps.get());
  EXPECT_EQ(r.chosenStRpsIdx, 1u);
  ASSERT_TRUE(r.calc_rps(F(1, 0), 23, rec.rps.get(), dpb));
  EXPECT_EQ(rec.rps->short_term_ref_pic_set_sps_flag, 0);
  EXPECT_EQ(r.chosenStRpsIdx, 2u);
  const HEVC_SHORT_TERM_RPS& own = rec.rps->sets[2];
  EXPECT_EQ(own.num_negative_pics, 1u);
  EXPECT_EQ(own.delta_poc_s0_minus1[0], 0u);
  EXPECT_EQ(own.num_positive_pics, 0u);
  EXPECT_EQ(r.NumPocStCurrBefore, 1u);
  EXPECT_EQ(r.PocStCurrBefore[0], 22);
  EXPECT_EQ(r.NumPocStCurrAfter, 0u);
  EXPECT_EQ(r.NumPocTotalCurr, 1u);
  EXPECT_EQ(rec.rps->sets[1].NumPositivePics, 1u);
}

// A reference the buffer asked for is signalled through the slice's own
// set until the picture of POC LSB 0, which goes back to the SPS set and
// clears the request; with a long-term period the slice names the
// long-term picture, but not at POC LSB 0.
TEST(HevcReferenceSetsTest, APendingReferenceAndTheLongTermPicture) {
  davev_hevc_test::Records rec(128, 96);
  rec.rps->num_short_term_ref_pic_sets = 1;
  HevcReferenceSets::Settings s;
  s.longTermPeriod = 8;
  HevcReferenceSets r(s);
  r.ltRefPoc = 16;
  r.forcedRefPending = 1;
  r.SetRpsVars(F(1, 0), 3, rec.rps.get());
  EXPECT_EQ(rec.rps->short_term_ref_pic_set_sps_flag, 0);
  EXPECT_EQ(r.forcedRefPending, 1);
  EXPECT_EQ(rec.rps->num_long_term_pics, 1u);
  EXPECT_EQ(rec.rps->poc_lsb_lt[0], 16u);
  EXPECT_EQ(rec.rps->used_by_curr_pic_lt_flag[0], 1);
  EXPECT_EQ(rec.rps->PocLsbLt[0], 16u);
  EXPECT_EQ(rec.rps->UsedByCurrPicLt[0], 1);
  r.SetRpsVars(F(1, 0), 0, rec.rps.get());
  EXPECT_EQ(rec.rps->short_term_ref_pic_set_sps_flag, 1);
  EXPECT_EQ(r.forcedRefPending, 0);
  EXPECT_EQ(rec.rps->num_long_term_pics, 0u);
}

// The long-term entries: the SPS candidates by index first, then the
// slice's own; the MSB cycles add up within each of the two groups.
TEST(HevcReferenceSetsTest, LongTermEntriesFromTheSpsThenTheSlice) {
  davev_hevc_test::Records rec(128, 96);
  HEVC_RPS_PARAMS& p = *rec.rps;
  p.num_short_term_ref_pic_sets = 1;
  p.lt_ref_pic_poc_lsb_sps[0] = 5, p.lt_ref_pic_poc_lsb_sps[1] = 7;
  p.used_by_curr_pic_lt_sps_flag[0] = 0, p.used_by_curr_pic_lt_sps_flag[1] = 1;
  p.num_long_term_sps = 2, p.num_long_term_pics = 2;
  p.lt_idx_sps[0] = 1, p.lt_idx_sps[1] = 0;
  p.poc_lsb_lt[2] = 9, p.poc_lsb_lt[3] = 11;
  p.used_by_curr_pic_lt_flag[2] = 1, p.used_by_curr_pic_lt_flag[3] = 0;
  for (uint32_t i = 0; i < 4; ++i) p.delta_poc_msb_cycle_lt[i] = i + 1;
  HevcReferenceSets r(HevcReferenceSets::Settings{});
  r.SetRpsVars(F(1, 0), 3, &p);
  EXPECT_EQ(std::vector<uint32_t>(p.PocLsbLt, p.PocLsbLt + 4), (std::vector<uint32_t>{7, 5, 9, 11}));
  EXPECT_EQ(std::vector<uint32_t>(p.UsedByCurrPicLt, p.UsedByCurrPicLt + 4), (std::vector<uint32_t>{1, 0, 1, 0}));
  EXPECT_EQ(std::vector<uint32_t>(p.DeltaPocMsbCycleLt, p.DeltaPocMsbCycleLt + 4),
            (std::vector<uint32_t>{1, 3, 3, 7}));
}

// The slice's own set for a long-term reference keeps the chosen set's
// pictures that are not long-term candidates (POCs not a multiple of the
// divisor, 2 here), carrying a left-out picture's distance into the next
// kept one; with nothing left out, the last picture makes room.
TEST(HevcReferenceSetsTest, TheLongTermSetCarriesTheDistancesOfLeftOutPictures) {
  struct Case {
    const char* what;
    std::vector<int32_t> chosen;
    std::vector<int32_t> own;
  } const cases[] = {
      {"9 kept, 8 left out, 7 kept", {-1, -2, -3}, {-1, -3}},
      {"9 and 7 kept: the last dropped", {-1, -3}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    davev_hevc_test::Records rec(128, 96);
    rec.rps->num_short_term_ref_pic_sets = 1;
    rec.Set(0, c.chosen, {});
    ASSERT_EQ(davev_syntax::HEVC_RPS(rec.rps.get()).DeriveSpsSets(), davev_syntax::kSyntaxOk);
    HevcReferenceSets r(HevcReferenceSets::Settings{});
    r.ltDivisor = 2;
    r.program_sh_rps_for_ltref(10, rec.rps.get());
    EXPECT_EQ(r.chosenStRpsIdx, 1u);
    const HEVC_SHORT_TERM_RPS& own = rec.rps->sets[1];
    ASSERT_EQ(own.NumNegativePics, c.own.size());
    EXPECT_EQ(std::vector<int32_t>(own.DeltaPocS0, own.DeltaPocS0 + own.NumNegativePics), c.own);
  }
}

TEST(HevcReferenceSetsTest, LongTermPictureWithMsb) {
  davev_hevc_test::Records rec(128, 96);
  rec.rps->num_short_term_ref_pic_sets = 1;
  rec.Set(0, {-1}, {});
  davev_syntax::HEVC_RPS(rec.rps.get()).DeriveSpsSets();
  rec.rps->num_long_term_pics = 1;
  rec.rps->poc_lsb_lt[0] = 10;
  rec.rps->used_by_curr_pic_lt_flag[0] = 1;
  rec.rps->delta_poc_msb_present_flag[0] = 1;
  rec.rps->delta_poc_msb_cycle_lt[0] = 1;
  HevcReferenceSets::Settings s;
  s.log2MaxPocLsb = 4;
  HevcReferenceSets r(s);
  H265VideoEncoderDPB dpb(128, 96, 0, 0, false, false, 8, true);
  r.DerivePoc(F(3, 2), 0, false);
  for (uint32_t lsb : {4u, 8u, 12u, 0u, 4u}) r.DerivePoc(F(1, 0), lsb, false);
  ASSERT_EQ(r.PicOrderCntVal, 20);
  r.SetRpsVars(F(1, 0), 4, rec.rps.get());
  ASSERT_TRUE(r.calc_rps(F(1, 0), 4, rec.rps.get(), dpb));
  ASSERT_EQ(r.NumPocLtCurr, 1u);
  EXPECT_EQ(r.PocLtCurr[0], 10 - 4 + 20 - 16);
  EXPECT_EQ(r.CurrDeltaPocMsbPresentFlag[0], 1);
  EXPECT_EQ(r.NumPocTotalCurr, 2u);
}

// The derivation and the hierarchical builder frame their work in the log;
// a CRA built from the buffer says where the last CRA is now.
TEST(HevcReferenceSetsTest, TheDerivationsAndTheCraAreLogged) {
  davev_hevc_test::Records rec(128, 96);
  rec.rps->num_short_term_ref_pic_sets = 2;
  rec.Set(0, {-1}, {});
  rec.Set(1, {-1}, {});
  ASSERT_EQ(davev_syntax::HEVC_RPS(rec.rps.get()).DeriveSpsSets(), davev_syntax::kSyntaxOk);
  H265VideoEncoderDPB dpb(128, 96, 0, 0, false, false, 8, true);
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  HevcReferenceSets::Settings s;
  s.gopM = 1;
  HevcReferenceSets flat(s);
  flat.DerivePoc(F(1, 0), 1, false);
  flat.SetRpsVars(F(1, 0), 1, rec.rps.get());
  ASSERT_TRUE(flat.calc_rps(F(1, 0), 1, rec.rps.get(), dpb));
  EXPECT_EQ(yomble::testing::Snapshot(), "+ CHEVCController::calc_rps\n- CHEVCController::calc_rps\n");

  yomble::testing::Clear();
  s.hierarchicalMode = 1;
  HevcReferenceSets layered(s);
  layered.PicOrderCntVal = 8;
  layered.program_sh_rps_hierarchical(F(0, 2), 8, rec.rps.get(), dpb);
  EXPECT_EQ(layered.lastCraPoc, 8);
  EXPECT_EQ(yomble::testing::Snapshot(),
            "+ CHEVCController::program_sh_rps_hierarchical \nUpdate last CRA POC 8\n"
            "- CHEVCController::program_sh_rps_hierarchical \n");
}

TEST(HevcReferenceSetsTest, HierarchicalSetsFromTheBuffer) {
  davev_hevc_test::Records rec(128, 96);
  rec.rps->num_short_term_ref_pic_sets = 0;
  HevcReferenceSets::Settings s;
  s.hierarchicalMode = 1;
  s.gopM = 2;
  HevcReferenceSets r(s);
  H265VideoEncoderDPB dpb(128, 96, 0, 0, false, false, 8, true);
  davev_dpb::PassBuffers b{};
  for (uint32_t i = 0; i < 5; ++i) b.msb[i] = 0x1000 * (i + 1);
  ASSERT_EQ(dpb.ProvideReferenceFrames(2, &b, 0), 0u);
  // An empty buffer: a P frame gets an empty set.
  r.PicOrderCntVal = 2;
  r.program_sh_rps_hierarchical(F(1, 0), 2, rec.rps.get(), dpb);
  EXPECT_EQ(rec.rps->sets[0].NumDeltaPocs, 0u);

  // IDR 0, P 2 (tid 0), then B 1 at tid 1 refers to 0 and 2.
  HevcFrameSettings fs{};
  HevcReferenceInfo info{};
  H265ManageDPBBufferParams p{};
  p.CurrentFrameSettings = &fs;
  p.referenceInfo = &info;
  auto code = [&](uint32_t n, uint32_t type, uint32_t poc, uint16_t tid) {
    const HevcReferenceSets::Frame f = F(type, type == 3 ? 2 : type == 1 ? 0 : 1, tid, tid);
    r.PicOrderCntVal = int32_t(poc);
    r.SetRpsVars(f, poc, rec.rps.get());
    EXPECT_TRUE(r.calc_rps(f, poc, rec.rps.get(), dpb));
    fs.frameNumber = n;
    fs.frameType = type;
    fs.temporalId = fs.virtualTemporalId = tid;
    r.FillDpbRequest(f, &p);
    return dpb.ManageDPBBuffer(&p, false, nullptr);
  };
  EXPECT_EQ(code(0, 3, 0, 0), 0u);
  EXPECT_EQ(code(1, 1, 2, 0), 0u);
  EXPECT_EQ(rec.rps->sets[0].NumNegativePics, 1u);
  EXPECT_EQ(rec.rps->sets[0].DeltaPocS0[0], -2);
  EXPECT_EQ(code(2, 2, 1, 1), 1u);  // list 0: POC 0, one step behind POC 2
  const HEVC_SHORT_TERM_RPS& bset = rec.rps->sets[0];
  EXPECT_EQ(bset.NumNegativePics, 1u);
  EXPECT_EQ(bset.DeltaPocS0[0], -1);
  EXPECT_EQ(bset.NumPositivePics, 1u);
  EXPECT_EQ(bset.DeltaPocS1[0], 1);
  EXPECT_EQ(r.NumPocTotalCurr, 2u);
  EXPECT_EQ(info.identity[4], 2u);

  // P 6 and B 5 at layers 1 and 2, then B 4 at layer 3: looking ahead,
  // B 5 (virtual layer 2) is not good enough, and the second search finds
  // P 6, of temporal layer 1, kept unused.
  code(3, 1, 6, 1);
  code(4, 2, 5, 2);
  code(5, 2, 4, 3);
  EXPECT_EQ(bset.NumPositivePics, 2u);
  EXPECT_EQ(bset.DeltaPocS1[0], 1);
  EXPECT_EQ(bset.UsedByCurrPicS1[0], 1u);
  EXPECT_EQ(bset.DeltaPocS1[1], 2);
  EXPECT_EQ(bset.UsedByCurrPicS1[1], 0u);
  // B 3 at layer 1 looks ahead for virtual layer 0 only, as it looks back:
  // B 4, B 5 and P 6 are of layers 3, 2 and 1, so it names no later picture.
  code(6, 2, 3, 1);
  EXPECT_EQ(bset.NumPositivePics, 0u);
}
