// The filter's engine port on the ISP engine's world: requests from the
// engine's shared slots with their shadows, the back-end scaler driver
// writing into the channel's base shadow, its section handed to a
// request's shadow, pipe selects of the request only, and tables of the
// base shadow.
#include <gtest/gtest.h>

#include <cstring>

#include "backend_fixture.h"
#include "camera/algo_control_wendo_engine.h"

namespace {

class AlgoWendoEngine : public camera_backend_testing::BackendTest {};

TEST_F(AlgoWendoEngine, ARequestGetsTheScalerSectionOfTheBaseShadowAndItsOwnPipeSelects) {
  WithTicks([] {
    ASSERT_TRUE(CIspEngineClientWendo::InitShared(2));
    {
      CIspHWRegConfigWendo base("AlgoCtrlBase00", nullptr, 0, 0);
      CAlgoEngineWendoPort port(nullptr, &base);
      uint32_t a = 99, b = 99, c = 99;
      ASSERT_TRUE(port.RequestTake(&a));
      ASSERT_TRUE(port.RequestTake(&b));
      EXPECT_FALSE(port.RequestTake(&c));  // both slots out
      EXPECT_TRUE(port.RequestValid(a));
      EXPECT_FALSE(port.RequestValid(7));
      void* d = port.DriverCreate(kDrvBESProc, "AlgoCtrlBESProcDrv00");
      ASSERT_NE(d, nullptr);
      // The raw and noise drivers over the base shadow; the kinds not made yet give none.
      void* raw = port.DriverCreate(kDrvRawProc, "AlgoCtrlRawProcDrv00");
      ASSERT_NE(raw, nullptr);
      EXPECT_STREQ(CAlgoEngineWendoPort::RawProc(raw)->Name(), "AlgoCtrlRawProcDrv00");
      EXPECT_EQ(base.Word(0x38038) & 0xFFFF, 0xFFFFu);  // its reset reached the base shadow
      // The raw front behind the same handle: each scaler's black-level
      // block (at +0x200 of the scaler) and linearisation in the base shadow.
      IAlgoRawDriver* front = port.Raw(raw);
      ASSERT_NE(front, nullptr);
      front->BLCGainSet(0, 2, 3805);
      front->BLCOffsetsSet(1, 1, 0x1F000, 0x1FF9C);
      front->SLINBypass(1, false);
      front->SLinOffsetInSet(0, 3, 0x1FFC0);
      front->FPNRBypass(true);
      // The MBNR radius (6 + 8 x radius in the low six bits) and the
      // noise coefficients' three bytes.
      front->MBNRSetup(3, true, true);
      EXPECT_EQ(base.Word(0x3CCF8) & 0x3F, 30u);
      int8_t const first[3] = {5, -6, 7}, second[3] = {0, 0, 0};
      front->MBNRNFCoeffSet(first, second);
      EXPECT_EQ(base.Word(0x3CD08), 5u);
      EXPECT_EQ(base.Word(0x3CD08 + 4), 0xFAu);
      front->WBGGainSet(1, 0x1234);  // the white-balance-gain unit at 0x38558
      EXPECT_EQ(base.Word(0x38558 + 0x14 + 4), 0x1234u);
      uint16_t wb[4] = {};
      front->WBGGainGet(wb);
      EXPECT_EQ(wb[1], 0x1234);
      EXPECT_EQ(base.Word(0x30200 + 0x14 + 8), 3805u);
      EXPECT_EQ(base.Word(0x34200 + 0x24 + 4), 0x1F000u);
      EXPECT_EQ(base.Word(0x34200 + 0x34 + 4), 0x1FF9Cu);
      EXPECT_EQ(base.Word(0x3402C) & 1, 0u);
      EXPECT_EQ(base.Word(0x30038 + 12), 0x1FFC0u);
      EXPECT_EQ(base.Word(0x3006C) & 1, 1u);
      // The second statistics instance (block 0x28000) with its inverse
      // black level and colour matrix in the base shadow.
      void* fe = port.DriverCreate(kDrvFEStats1, "AlgoCtrlFEStatsDrv01");
      ASSERT_NE(port.FEStats(fe), nullptr);
      int16_t const ccm[9] = {18496, 0, 0, 0, 18496, 0, 0, 0, 18496};
      port.FEStats(fe)->CCMCoefficientsSet(ccm);
      port.FEStats(fe)->IBLCGainSet(0, 3628);
      EXPECT_EQ(base.Word(0x28000 + 0x405C) & 0xFFFF, 18496u);
      EXPECT_EQ(base.Word(0x28000 + CFEStatsProgram::kIBLC + 0x14), 3628u);
      port.DriverDelete(kDrvFEStats1, fe);
      void* noi = port.DriverCreate(kDrvNoiProc, "AlgoCtrlNoiProcDrv00");
      ASSERT_NE(port.Noi(noi), nullptr);
      int8_t const in[3] = {18, -2, 0}, out[5] = {16, 9, 0, -1, 0};
      port.Noi(noi)->CTFChromaCoeffInOutSet(in, out);
      port.Noi(noi)->CTFBypass(true);
      EXPECT_EQ(base.Word(0x40198), 0xFEu);
      EXPECT_EQ(base.Word(0x401AC), 0xFFu);
      EXPECT_EQ(base.Word(0x4015C) & 1, 1u);
      // The noise block's conversion 7 (0x40698, coefficients from +0x18)
      // with the colour set-up's converted matrix.
      int16_t const converted[9] = {4702, 0, 0, 0, -4702, 0, 0, 0, -32768};
      port.Noi(noi)->CSCCoefficientsSet(7, converted);
      EXPECT_EQ(base.Word(0x40698 + 0x18), 4702u);
      EXPECT_EQ(base.Word(0x40698 + 0x18 + 16), 60834u);
      EXPECT_EQ(base.Word(0x40698 + 0x18 + 32), 0x8000u);
      int32_t const zero[3] = {0, 0, 0}, unit[3] = {4096, 4096, 4096};
      port.Noi(noi)->CSCOffsetSet(7, zero, unit);
      EXPECT_EQ(base.Word(0x40698 + 0x3C + 8), 4096u);
      // The colour block: the first and second gain stages, the output
      // conversion, the tone mapping's switches and its linear filter.
      void* clrHandle = port.DriverCreate(kDrvClrProc, "AlgoCtrlClrProcDrv00");
      IAlgoClrDriver* clr = port.Clr(clrHandle);
      ASSERT_NE(clr, nullptr);
      uint32_t const g1[3] = {4096, 8192, 65535}, g2[3] = {16380, 16380, 16380};
      clr->GOC1GainsSet(g1);
      clr->GOC2GainsSet(g2);
      EXPECT_EQ(base.Word(CISPCLRProcDrvWendo::kGoc1 + 0x0C) & 0xFFFF, 4096u);
      EXPECT_EQ(base.Word(CISPCLRProcDrvWendo::kGoc1 + 0x10) & 0xFFFF, 8192u);
      EXPECT_EQ(base.Word(CISPCLRProcDrvWendo::kGoc1 + 0x14) & 0xFFFF, 65535u);
      EXPECT_EQ(base.Word(CISPCLRProcDrvWendo::kGoc2 + 0x0C) & 0xFFFF, 16380u);
      int16_t const bt601[9] = {1224, 2404, 466, -691, -1356, 2048, 2048, -1715, -333};
      clr->CSCCoefficientsSet(bt601);
      int16_t back[9];
      clr->CSCCoefficientsGet(back);
      EXPECT_EQ(std::memcmp(back, bt601, sizeof back), 0);
      clr->LTMBypass(true);
      EXPECT_TRUE(clr->IsLTMBypass());
      clr->LTMBypass(false);
      clr->LTCEnable(true);
      EXPECT_FALSE(clr->IsLTMBypass());
      EXPECT_TRUE(clr->IsLTCEnable());
      EXPECT_EQ(base.Word(0x50030) & 3, 2u);
      int16_t const lin[3] = {20480, 0, 0};
      clr->LTMLinFiltCoeffSet(lin);
      EXPECT_EQ(base.Word(0x500D0) & 0xFFFF, 20480u);
      clr->LTMLumaShiftSet(10);
      EXPECT_EQ(base.Word(0x50030) >> 12 & 15, 10u);
      // The tone mapping's switches as its set-up leaves them with data:
      // bypass off, the curve path, the global curve, the colour matrix,
      // the weight mix and the horizontal filter in the control word.
      clr->LTMGTCEnable(true);
      clr->LTMCCMEnable(true);
      clr->LTMwMixLUTEnable(true);
      clr->LTMHorzFiltEnable(true);
      uint32_t const ltm = base.Word(0x50030);
      EXPECT_EQ(ltm & 1, 0u);
      EXPECT_EQ(ltm >> 11 & 1, 1u);
      EXPECT_EQ(ltm & 0xC, 0xCu);
      EXPECT_EQ(ltm >> 9 & 1, 1u);
      EXPECT_EQ(ltm >> 6 & 1, 1u);
      // The contrast, sharpening, look-up, SBM and HPP switches (HPP's bit
      // is an enable).
      clr->LCEBypass(true);
      clr->YSHBypass(true);
      clr->CLUTBypass(false);
      clr->SBMBypass(false);
      clr->HPPBypass(false);
      EXPECT_EQ(base.Word(0x50558) & 1, 1u);
      EXPECT_EQ(base.Word(0x540B0) & 1, 1u);
      EXPECT_EQ(base.Word(0x5031C) & 1, 0u);
      EXPECT_EQ(base.Word(0x5402C) & 1, 0u);
      EXPECT_EQ(base.Word(0x54048) & 1, 1u);
      port.DriverDelete(kDrvClrProc, clrHandle);
      // The noise filter's bypass and chroma part, the temporal filter's
      // bypass as the noise set-ups leave them.
      port.Noi(noi)->NFBypass(false);
      port.Noi(noi)->EnableCNF(true);
      EXPECT_EQ(base.Word(0x40460) & 1, 0u);
      EXPECT_EQ(base.Word(0x40460) & 0x1E4, 0x1E4u);
      port.Noi(noi)->CTFBypass(false);
      EXPECT_FALSE(port.Noi(noi)->IsCTFBypass());
      void* ms = port.DriverCreate(kDrvMsProc, "AlgoCtrlMsProcDrv00");
      void* vis = port.DriverCreate(kDrvVisStats, "AlgoCtrlVisStatsDrv00");
      ASSERT_NE(ms, nullptr);
      ASSERT_NE(vis, nullptr);
      EXPECT_EQ(base.Word(0x44028) & 1, 1u);  // the multi-scale reset: the pyramid bypassed
      // The SBS frame's multi-scale path: four levels (3 in both instances),
      // the four stages on.
      IAlgoMsDriver* msPort = port.Ms(ms);
      ASSERT_NE(msPort, nullptr);
      msPort->SetMsProcConfig(3);
      msPort->MsProcMsPYRBypass(false);
      msPort->MsProcMsMBNRBypass(false);
      msPort->MsProcMsSBSBypass(false);
      msPort->MsProcMsSBMBypass(false);
      EXPECT_EQ(base.Word(0x44004), 3u);
      EXPECT_EQ(base.Word(0x48004), 3u);
      EXPECT_EQ(base.Word(0x44028) & 1, 0u);
      EXPECT_EQ(base.Word(0x440B0) & 1, 0u);
      EXPECT_EQ(base.Word(0x44468) & 1, 0u);
      EXPECT_EQ(base.Word(0x48018) & 1, 0u);
      EXPECT_STREQ(static_cast<CAlgoVisionPort*>(vis)->Driver()->DetKey()->Name(), "AlgoCtrlVisStatsDrv00DetKey");
      port.DriverDelete(kDrvMsProc, ms);
      port.DriverDelete(kDrvVisStats, vis);
      EXPECT_EQ(port.DriverCreate(kDrvLensShading, ""), nullptr);
      port.DriverDelete(kDrvRawProc, raw);
      port.DriverDelete(kDrvNoiProc, noi);
      IAlgoBESDriver* bes = port.BES(d);
      bes->SetWarpConfig(0x2004);
      EXPECT_EQ(bes->GetWarpConfig(), 0x2004u);
      uint32_t const section = base.GetSectionIdFromOffset(0x4C000);
      CIspHWRegConfigWendo* r = CIspEngineClientWendo::ppReqList[a];
      EXPECT_NE(r->Word(0x4C000), 0x2004u);
      EXPECT_EQ(port.SectionCopy(a, section, false, false, true), 0u);
      EXPECT_EQ(r->Word(0x4C000), 0x2004u);
      EXPECT_NE(CIspEngineClientWendo::ppReqList[b]->Word(0x4C000), 0x2004u);
      // Pipe selects go to the shadow named; the base keeps its own.
      port.PipeSelSet(a, 16, 6);
      port.PipeSelSet(IAlgoEngineWendo::kBaseShadow, 15, 26);
      EXPECT_EQ(r->pipeSelect(16), 6u);
      EXPECT_EQ(base.pipeSelect(16), 0u);
      EXPECT_EQ(base.pipeSelect(15), 26u);
      port.PipeSelSet(a, 1000, 1);  // past the table: ignored
      // A section copy into the base or past the pool is refused.
      EXPECT_NE(port.SectionCopy(IAlgoEngineWendo::kBaseShadow, section, false, false, true), 0u);
      EXPECT_NE(port.SectionCopy(9, section, false, false, true), 0u);
      port.DriverDelete(kDrvBESProc, d);
      port.RequestReturn(a);
      port.RequestReturn(b);
      EXPECT_TRUE(port.RequestTake(&c));
      port.RequestReturn(c);
    }
    CIspEngineClientWendo::DestroyShared();
  });
}


}  // namespace
