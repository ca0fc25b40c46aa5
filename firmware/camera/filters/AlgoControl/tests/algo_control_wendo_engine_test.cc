// The filter's engine port on the ISP engine's world: requests from the
// engine's shared slots with their shadows, the back-end scaler driver
// writing into the channel's base shadow, its section handed to a
// request's shadow, pipe selects of the request only, and tables of the
// base shadow.
#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <memory>
#include <vector>

#include "backend_fixture.h"
#include "camera/algo_control_wendo_engine.h"
#include "camera/algo_vis_ctrl.h"
#include "camera/fe_stats_header.h"
#include "camera/isp_fd_reg_config.h"
#include "camera/motion_service.h"
#include "raw_front_test_support.h"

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
      // The header the port reads is the instance's programming: a focus
      // window and the tile area (the layout's offsets are not the driver's).
      auto* drv = static_cast<CAlgoFEStatsPort*>(fe)->Driver();
      drv->AFWindowCongfig(3, 16, 8, 80, 40);
      drv->AFCongfig(3, true);
      auto hdr = std::make_unique<_FE_3A_Stats_Wendo>();
      hdr->tileOffset = 16448;
      port.FEStats(fe)->StatsHdrGet(hdr.get());
      EXPECT_EQ(hdr->afEnabled[3], 1);
      EXPECT_EQ(hdr->afSize[3], (64u << 16) | 32u);
      EXPECT_EQ(hdr->afStartX[3], 16u);
      EXPECT_EQ(hdr->afStartY[3], 8u);
      EXPECT_EQ(hdr->anyAF, 1);
      EXPECT_EQ(hdr->tileOffset, 16448u);
      drv->AFCongfig(3, false);
      port.FEStats(fe)->StatsAFHdrUpdate(hdr.get());
      EXPECT_EQ(hdr->afEnabled[3], 0);
      EXPECT_EQ(hdr->afSize[3], 0u);
      sBTRect tiles{};
      port.FEStats(fe)->TileRegionGet(&tiles);
      sBTRect direct{};
      drv->RegionGet(static_cast<eCFEStatComponent>(7), &direct);
      EXPECT_EQ(std::memcmp(&tiles, &direct, sizeof tiles), 0);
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
      // The back-end interface: the face detector's source size in the
      // base shadow (12 bits of width, 13 of height).
      void* beif = port.DriverCreate(kDrvBEIFProc, "AlgoCtrlBEIFProcDrv00");
      ASSERT_NE(beif, nullptr);
      ASSERT_NE(port.BEIF(beif), nullptr);
      uint32_t const others = base.Word(0x70000) & ~0x1FFF0FFFu;
      port.BEIF(beif)->SrcFrameSizeSet(0x1F40, 0xFBB8);
      EXPECT_EQ(base.Word(0x70000), others | 0xF40u | 0x1BB8u << 16);
      port.BEIF(beif)->SrcFrameSizeSet(2000, 1500);
      EXPECT_EQ(base.Word(0x70000), others | 2000u | 1500u << 16);
      port.DriverDelete(kDrvBEIFProc, beif);
      port.DriverDelete(kDrvMsProc, ms);
      port.DriverDelete(kDrvVisStats, vis);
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

// The back-end scaler driver's DMA slots are the logical DMAs of the
// manager beside the base shadow (its nine slots by their ids); without a
// manager they stay empty and its DMA setters do nothing.
TEST_F(AlgoWendoEngine, TheScalerDriversDmaSlotsAreTheManagersLogicalDmas) {
  WithTicks([] {
    CIspHWRegConfigWendo base("AlgoCtrlBase00", nullptr, 0, 0);
    CISPLogicalDMAManagerWendo dmas("AlgoCtrlBase00", nullptr);
    struct {
      CISPLogicalDMAManagerWendo* manager;
      bool slotsFilled;
    } const cases[] = {{&dmas, true}, {nullptr, false}};
    for (auto const& c : cases) {
      CAlgoEngineWendoPort port(nullptr, &base, c.manager);
      void* d = port.DriverCreate(kDrvBESProc, "AlgoCtrlBESProcDrv00");
      ASSERT_NE(d, nullptr);
      CISPBESProcDrvWendo* drv = static_cast<CAlgoBESPort*>(d)->Driver();
      EXPECT_EQ(drv->Manager(), c.manager);
      uint32_t const slots[][2] = {{0, 160}, {1, 151}, {2, 153}, {5, 158}, {6, 159},
                                   {7, 166}, {8, 167}, {11, 161}, {12, 152}};
      for (auto const& [slot, id] : slots)
        EXPECT_EQ(drv->Dma(slot), c.slotsFilled ? dmas.GetDma(id, false) : nullptr) << slot;
      EXPECT_EQ(drv->Dma(3), nullptr);
      // Scaler 1's output address and enable reach DMAs 166 and 167.
      drv->SetDMATransferAddress(0x80001040, 0x80002020, 128, 64, 1);
      drv->EnableDMAOutput(true, true, 1);
      if (c.slotsFilled) {
        EXPECT_EQ(dmas.GetDma(166, false)->address, 0x80001040u);
        EXPECT_EQ(dmas.GetDma(166, false)->stride, 128);
        EXPECT_EQ(dmas.GetDma(167, false)->x, 0x20u / 2);
        EXPECT_TRUE(dmas.GetDma(167, false)->enabled);
      }
      port.DriverDelete(kDrvBESProc, d);
    }
  });
}

// The scaler port's distortion geometry is the driver's meta information,
// and the largest strength it answers is the driver's for it: 0.75 up to a
// first output 2304 wide, above that 0.6 for an aspect over 1.65, else 0.5.
TEST_F(AlgoWendoEngine, TheScalerPortsMaximumStrengthIsTheDriversForTheGeometryGiven) {
  WithTicks([] {
    CIspHWRegConfigWendo base("AlgoCtrlBase00", nullptr, 0, 0);
    CAlgoEngineWendoPort port(nullptr, &base, nullptr);
    void* d = port.DriverCreate(kDrvBESProc, "AlgoCtrlBESProcDrv00");
    ASSERT_NE(d, nullptr);
    CAlgoBESPort* bes = static_cast<CAlgoBESPort*>(d);
    struct {
      uint32_t width, height;
      float strength;
    } const cases[] = {{2304, 1296, 0.75f}, {2305, 1296, 0.6f}, {2305, 1398, 0.5f}, {4000, 3000, 0.5f}};
    for (auto const& c : cases) {
      IAlgoBESDriver::sGDCGeometry g{1, 2, 3, 4, -5, -6, 7, 8, c.width, c.height, 9, 10, 11, 12, 1, 0};
      bes->SetGDCGeometry(g);
      float strength = 0.0f;
      EXPECT_EQ(bes->GetMaxGDCStrength(&strength), 0u) << c.width;
      EXPECT_EQ(strength, c.strength) << c.width << "x" << c.height;
      sGdcMetaInfo const& m = bes->gdcMeta;
      EXPECT_EQ(m.cropX, 1u);
      EXPECT_EQ(m.cropY, 2u);
      EXPECT_EQ(m.cropWidth, 3u);
      EXPECT_EQ(m.cropHeight, 4u);
      EXPECT_EQ(m.crop2X, -5);
      EXPECT_EQ(m.crop2Y, -6);
      EXPECT_EQ(m.crop2Width, 7u);
      EXPECT_EQ(m.crop2Height, 8u);
      EXPECT_EQ(m.outWidth1, c.width);
      EXPECT_EQ(m.outHeight1, c.height);
      EXPECT_EQ(m.finalWidth, 9u);
      EXPECT_EQ(m.finalHeight, 10u);
      EXPECT_EQ(m.sensorWidth, 11u);
      EXPECT_EQ(m.sensorHeight, 12u);
      EXPECT_EQ(m.binShiftX, 1u);
      EXPECT_EQ(m.binShiftY, 0u);
    }
    port.DriverDelete(kDrvBESProc, d);
  });
}

// The face detector's pre-processing: a driver over a register image of
// the channel's own, taken from the detector's register pool (none without
// the pool or when it has no buffer left, since its Get would wait; one a
// channel); the programmed sizes are those a query gives, the maps' layout
// follows them, a 64-byte tuning is all the driver reads of the channel's.
TEST_F(AlgoWendoEngine, TheFaceDetectorsDriverWritesTheChannelsOwnDetectorImage) {
  WithTicks([] {
    CIspHWRegConfigWendo base("AlgoCtrlBase00", nullptr, 0, 0);
    {
      CAlgoEngineWendoPort none(nullptr, &base);
      EXPECT_EQ(none.DriverCreate(kDrvFD, "AlgoCtrlFDDrv00"), nullptr);
    }
    ASSERT_TRUE(CIspFDRegConfigWendo::Init(2));  // the default values take one buffer
    {
      CAlgoEngineWendoPort port(nullptr, &base), other(nullptr, &base);
      void* fd = port.DriverCreate(kDrvFD, "AlgoCtrlFDDrv00");
      ASSERT_NE(fd, nullptr);
      ASSERT_NE(port.FDImage(), nullptr);
      EXPECT_EQ(port.DriverCreate(kDrvFD, "AlgoCtrlFDDrv00"), nullptr);
      EXPECT_EQ(other.DriverCreate(kDrvFD, "AlgoCtrlFDDrv01"), nullptr);
      IAlgoFDDriver* d = port.FD(fd);
      IAlgoFDMapDriver* maps = port.FDMap(fd);
      ASSERT_NE(d, nullptr);
      ASSERT_NE(maps, nullptr);
      std::vector<uint32_t> before;
      for (uint32_t at = 0; at < CIspFDRegConfigWendo::kImageBytes; at += 4) before.push_back(port.FDImage()->Word(at));
      sBTRect const crop{0, 0, 640, 480};
      d->SetInputPictureSize(640, 480, crop);
      uint16_t pre[4] = {};
      d->SetPREOutputSize(320, 240, 640, 480, &pre[0], &pre[1], &pre[2], &pre[3]);
      uint16_t four[4] = {};
      EXPECT_EQ(d->GetActualMapSize(640, 480, crop, 320, 240, 640, 480, four), 0u);
      EXPECT_EQ(std::vector<uint16_t>(four, four + 4), std::vector<uint16_t>(pre, pre + 4));
      EXPECT_EQ(d->GetActualMapSize(640, 480, crop, 320, 240, 640, 480, nullptr), 0xFFFFFFFFu);
      EXPECT_GT(d->GetPREMapSize(), 0u);
      uint8_t const tuning[CAlgoFDPort::kTuningBytes] = {1, 2, 3};
      maps->ConfigPREAXIGenCache(2);
      maps->PREInit(tuning);
      maps->SetCoefK(3);
      maps->ConfigInputPictureSize();
      maps->ConfigPREOutputSize();
      maps->SetInputPictureFormat(true);
      uint32_t offsets[7] = {}, sizes[7] = {};
      uint16_t strides[7] = {};
      uint8_t kinds[7] = {9, 9, 9, 9, 9, 9, 9};
      maps->ComputePREMapsInfo(offsets, sizes, strides, kinds);
      for (uint8_t k : kinds) EXPECT_LE(k, 1);
      EXPECT_EQ(strides[0] % 64, 0u);
      EXPECT_EQ(sizes[0], uint32_t{strides[0]} * pre[1]);
      size_t changed = 0;
      for (uint32_t at = 0; at < CIspFDRegConfigWendo::kImageBytes; at += 4)
        changed += port.FDImage()->Word(at) != before[at / 4];
      EXPECT_GT(changed, 0u);
      port.DriverDelete(kDrvFD, fd);
      EXPECT_EQ(port.FDImage(), nullptr);
      // Its buffer went back: the other channel gets one now.
      void* second = other.DriverCreate(kDrvFD, "AlgoCtrlFDDrv01");
      EXPECT_NE(second, nullptr);
      other.DriverDelete(kDrvFD, second);
    }
    CIspFDRegConfigWendo::Destroy();
  });
}

// The engine makes one detector record a request slot only when the
// detector's pool holds one for every slot (its Get would wait): all or
// none.
TEST_F(AlgoWendoEngine, TheRequestSlotsGetDetectorRecordsOnlyWhenThePoolHoldsThemAll) {
  struct Case {
    char const* name;
    uint32_t buffers;  // 0: no pool
    bool made;
  };
  Case const cases[] = {{"no pool", 0, false}, {"one short", 2, false}, {"one each", 3, true}};
  WithTicks([&cases] {
    for (Case const& c : cases) {
      if (c.buffers) {
        ASSERT_TRUE(CIspFDRegConfigWendo::Init(c.buffers));  // the default image takes one
      }
      ASSERT_TRUE(CIspEngineClientWendo::InitShared(2));
      for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(CIspEngineClientWendo::ppFDReqList[k] != nullptr, c.made) << c.name;
      CIspEngineClientWendo::DestroyShared();
      if (c.buffers) {
        EXPECT_EQ(CIspFDRegConfigWendo::pRegPool->Free(), c.buffers - 1) << c.name;  // the records went back
        CIspFDRegConfigWendo::Destroy();
      }
    }
  });
}

// A request's face-detector record takes section 1 of the channel's
// detector image: the input size the driver wrote (640 x 480 at 0x188:
// 0x01E00280; crop x 16-335 at 0x130: 0x014F0010, y 8-247 at 0x134:
// 0x00F70008), not section 0. The frame's variance is read from the
// record of its request. Without the image or for an index past the slots
// nothing is copied.
TEST_F(AlgoWendoEngine, ARequestsDetectorRecordTakesTheChannelsDetectorImage) {
  WithTicks([] {
    CIspHWRegConfigWendo base("AlgoCtrlBase00", nullptr, 0, 0);
    ASSERT_TRUE(CIspFDRegConfigWendo::Init(4));  // default image, two records, the channel's image
    ASSERT_TRUE(CIspEngineClientWendo::InitShared(2));
    {
      CAlgoEngineWendoPort port(nullptr, &base);
      uint32_t slot = 99;
      ASSERT_TRUE(port.RequestTake(&slot));
      CIspFDRegConfigWendo* record = CIspEngineClientWendo::ppFDReqList[slot];
      ASSERT_NE(record, nullptr);
      uint32_t constexpr kFailed = CIspHWRegConfigWendo::kFailed;
      EXPECT_EQ(port.FDSectionCopy(slot, 1, true, false, false), kFailed);  // no detector image yet
      void* fd = port.DriverCreate(kDrvFD, "AlgoCtrlFDDrv00");
      ASSERT_NE(fd, nullptr);
      port.FD(fd)->SetInputPictureSize(640, 480, sBTRect{16, 8, 320, 240});
      port.FDImage()->image[0] = 0xC0FFEE;  // section 0
      uint32_t const common = record->Word(0);
      EXPECT_EQ(port.FDSectionCopy(slot, 1, true, false, false), 0u);
      EXPECT_EQ(record->Word(0x188), 0x01E00280u);
      EXPECT_EQ(record->Word(0x130), 0x014F0010u);
      EXPECT_EQ(record->Word(0x134), 0x00F70008u);
      EXPECT_EQ(record->Word(0), common);
      for (uint32_t bad : {2u, 7u, IAlgoEngineWendo::kBaseShadow})
        EXPECT_EQ(port.FDSectionCopy(bad, 1, true, false, false), kFailed) << bad;
      // The variance word (image byte 0x220) of the request's record.
      record->image[0x220 / 4] = 0x1234;
      EXPECT_EQ(port.FDVariance(fd, slot), 0x1234u);
      EXPECT_EQ(port.FDVariance(fd, 7), 0u);
      EXPECT_EQ(port.FDVariance(nullptr, slot), 0u);
      port.DriverDelete(kDrvFD, fd);
      port.RequestReturn(slot);
    }
    CIspEngineClientWendo::DestroyShared();
    CIspFDRegConfigWendo::Destroy();
  });
}

// The raw-processing and multi-scale drivers the port makes ask the
// generation's calculators: the feature scaler's banks by ratio (80000 is
// set 5, whose phase 0 has taps 141 ... 4631), the MBNR scale words, and
// each multi-scale level's two kernels (sigma 1.1 gives the weights 64,
// 42, 28, 12, 8, 2 in the compact quadrant 64, w1, w4, w1, w2, w5, w4, w5,
// w8). Without them the banks and kernels would stay zero.
TEST_F(AlgoWendoEngine, TheRawAndMultiScaleDriversItMakesUseTheGenerationsCalculators) {
  WithTicks([] {
    CIspHWRegConfigWendo base("AlgoCtrlBase00", nullptr, 0, 0);
    CAlgoEngineWendoPort port(nullptr, &base);
    void* raw = port.DriverCreate(kDrvRawProc, "AlgoCtrlRawProcDrv00");
    ASSERT_NE(raw, nullptr);
    CISPRawProcDrvWendo* r = CAlgoEngineWendoPort::RawProc(raw);
    // 1250 -> 1024 on both axes: 16.16 ratio 80000 for the luma banks.
    r->SetPictureSize(0, 0, 1250, 1250, 1024, 1024, 0, false);
    EXPECT_EQ(base.Word(0x3C288), 141u);           // luma horizontal, tap 0 phase 0
    EXPECT_EQ(base.Word(0x3C288 + 4 * 64), 4631u);  // tap 4 phase 0
    EXPECT_EQ(base.Word(0x3C288 + 4 * 3), 86u);     // tap 0 phase 3
    EXPECT_EQ(base.Word(0x3C708), 141u);           // luma vertical
    EXPECT_EQ(base.Word(0x3C708 + 4 * 67), 5443u);
    // The MBNR inverse-deviation scales: three words, then two.
    r->MBNRConfig(nullptr, 0, 1, nullptr, nullptr, 1.0f, 1.0f, 0, 0, false);
    uint32_t const scales[5] = {68769, 68745, 57730, 156635, 131183};
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(base.Word(0x3CD1C + 4 * k), scales[k]) << k;
    // The raw noise filter, RVF, HRD, demosaic and feature scaler's
    // operations through the raw port land in the base shadow.
    IAlgoRawDriver* front = port.Raw(raw);
    front->RNFBypass(true);
    front->RNFConfig(true, false, true, false);
    front->RNFRadiusScaleSet(3);
    EXPECT_EQ(base.Word(0x3802C) & 0x771F, 0x1000u | 0x300u | 0xAu | 1u);
    uint16_t const rvf[9] = {1, 11, 12, 13, 14, 15, 16, 17, 18};
    front->RVFConfig(rvf);
    EXPECT_EQ(base.Word(0x3823C), 11u);
    EXPECT_EQ(base.Word(0x3825C), 18u);
    front->RVFBypass(true);
    front->HRDBypass(true);
    EXPECT_EQ(base.Word(0x38238) & 1, 1u);
    EXPECT_EQ(base.Word(0x38268) & 1, 1u);
    front->DemosaicSetInputSel(1);
    EXPECT_EQ(base.Word(0x3C04C) >> 16 & 1, 1u);
    front->FSCLDotFixEnable(true);
    EXPECT_EQ(base.Word(0x3C274) >> 4 & 1, 1u);
    // The highlight recovery's tables (62-64 recovery, 60 in-blend, 65
    // soft clip) and its parameters through the port's record.
    static uint16_t rr[289], gg[289], bb[289], blend[129], clip[325];
    for (uint32_t i = 0; i < 289; ++i) rr[i] = uint16_t(i), gg[i] = uint16_t(2 * i), bb[i] = uint16_t(3 * i);
    for (uint32_t i = 0; i < 129; ++i) blend[i] = uint16_t(i + 7);
    for (uint32_t i = 0; i < 325; ++i) clip[i] = uint16_t(i + 9);
    front->HRTablesSet(rr, gg, bb, blend, clip);
    EXPECT_EQ(base.TableItem(62, 0, 5), 5u);
    EXPECT_EQ(base.TableItem(64, 0, 288), 864u);
    EXPECT_EQ(base.TableItem(60, 0, 128), 135u);
    EXPECT_EQ(base.TableItem(65, 0, 324), 333u);
    uint8_t record[48] = {};  // enable 0: the driver bypasses the unit
    float const hrGains[3] = {1, 1, 1};
    front->HRParamSet(record, 1.0f, hrGains, 1.0f, 0, 0.5f, 4, 4);
    EXPECT_EQ(base.Word(0x385E0) & 1, 1u);
    record[0] = 1;
    front->HRParamSet(record, 1.0f, hrGains, 1.0f, 0, 0.5f, 4, 4);
    EXPECT_EQ(base.Word(0x385E0) & 1, 0u);

    void* ms = port.DriverCreate(kDrvMsProc, "AlgoCtrlMsProcDrv00");
    ASSERT_NE(ms, nullptr);
    auto* m = static_cast<CAlgoMsPort*>(ms)->Driver();
    uint16_t const sigma[5] = {128, 128, 128, 128, 128};
    m->MsMBNRSetup(nullptr, 128, sigma, sigma, 1.0f, 1.0f, 0, 0, 0, true, false);
    uint32_t const quadrant[9] = {64, 42, 12, 42, 28, 8, 12, 8, 2};
    for (uint32_t j = 0; j < 9; ++j) EXPECT_EQ(base.Word(0x44158 + 4 * j), quadrant[j] | quadrant[j] << 16) << j;
    port.DriverDelete(kDrvMsProc, ms);
    port.DriverDelete(kDrvRawProc, raw);
  });
}

// The component commands' units on the real block drivers: switches and
// regions land in the base shadow and read back.
TEST_F(AlgoWendoEngine, TheBlockPortsSwitchAndBoundTheirUnits) {
  WithTicks([] {
    CIspHWRegConfigWendo base("AlgoCtrlBase00", nullptr, 0, 0);
    CAlgoEngineWendoPort port(nullptr, &base);
    void* rawHandle = port.DriverCreate(kDrvRawProc, "AlgoCtrlRawProcDrv00");
    void* noiHandle = port.DriverCreate(kDrvNoiProc, "AlgoCtrlNoiProcDrv00");
    void* clrHandle = port.DriverCreate(kDrvClrProc, "AlgoCtrlClrProcDrv00");
    IAlgoRawDriver* raw = port.Raw(rawHandle);
    IAlgoNoiDriver* noi = port.Noi(noiHandle);
    IAlgoClrDriver* clr = port.Clr(clrHandle);
    raw->UnitSwitch(kUnitRawRNF, false);
    EXPECT_EQ(base.Word(0x3802C) & 1, 0u);
    raw->UnitSwitch(kUnitRawRNF, true);
    EXPECT_EQ(base.Word(0x3802C) & 1, 1u);
    raw->UnitSwitch(kUnitRawFSCL, true);
    EXPECT_EQ(base.Word(0x3C274) & 1, 1u);
    noi->UnitSwitch(kUnitNoiCTF, true);
    EXPECT_TRUE(static_cast<CAlgoNoiPort*>(noiHandle)->Driver()->IsCTFBypass());
    noi->UnitSwitch(kUnitNoiCTF, false);
    EXPECT_FALSE(static_cast<CAlgoNoiPort*>(noiHandle)->Driver()->IsCTFBypass());
    clr->UnitSwitch(kUnitClrLTM, true);
    EXPECT_TRUE(clr->IsLTMBypass());
    clr->UnitSwitch(kUnitClrHist, false);
    EXPECT_FALSE(static_cast<CAlgoClrPort*>(clrHandle)->Driver()->IsHistBypass());
    // A unit of another block is left alone.
    uint32_t const before = base.Word(0x3802C);
    clr->UnitSwitch(kUnitRawRNF, false);
    EXPECT_EQ(base.Word(0x3802C), before);
    // Regions set and read back.
    sBTRect r{};
    noi->UnitRegionSet(kUnitNoiCTF, 16, 8, 1936, 1088);
    noi->UnitRegionGet(kUnitNoiCTF, &r);
    EXPECT_EQ(r.x, 16u);
    EXPECT_EQ(r.width, 1920u);
    clr->UnitRegionSet(kUnitClrHist, 0, 0, 640, 480);
    clr->UnitRegionGet(kUnitClrHist, &r);
    EXPECT_EQ(r.height, 480u);
    raw->UnitRegionSet(kUnitRawWBGEnable, 4, 4, 100, 60);
    raw->UnitRegionGet(kUnitRawWBGEnable, &r);
    EXPECT_EQ(r.y, 4u);
    EXPECT_EQ(r.width, 96u);
    r = sBTRect{1, 1, 1, 1};
    raw->UnitRegionGet(kUnitRawRNF, &r);  // this generation's RNF has no region
    EXPECT_EQ(r.width, 0u);
    port.DriverDelete(kDrvClrProc, clrHandle);
    port.DriverDelete(kDrvNoiProc, noiHandle);
    port.DriverDelete(kDrvRawProc, rawHandle);
  });
}

// The inverse-deviation word written another way: f = 2^e (1 + m / 65536),
// the exponent in bits 16-21 and m in the low 16 bits.
uint32_t PackedInverse(double f) {
  int const e = static_cast<int>(std::floor(std::log2(f)));
  double const m = f / std::ldexp(1.0, e) - 1.0;
  return static_cast<uint32_t>(m * 65536.0) | (static_cast<uint32_t>(e) & 63u) << 16;
}

// Whether two packed words are the same or one mantissa unit apart (the
// drivers work in single precision).
bool WithinAUnit(uint32_t a, uint32_t b) {
  return a == b || (a >> 16 == b >> 16 && (a & 0xFFFF) + 1 >= (b & 0xFFFF) && (b & 0xFFFF) + 1 >= (a & 0xFFFF));
}

// The channel's stabilisation control over the scaler port and the real
// scaler driver: the warp core's command buffer of the frame's 31 strips
// (command word 1, 55 tiles across 1744 pixels, 31 rows of 32, a
// homography corner set a strip and one more) in the mesh buffer; a buffer
// too small for it is refused and no mesh comes back.
TEST_F(AlgoWendoEngine, TheStabilisationControlWritesTheWarpCoresTableThroughTheScalerPort) {
  WithTicks([] {
    ASSERT_TRUE(CIspEngineClientWendo::InitShared(2));
    {
      CIspHWRegConfigWendo base("AlgoCtrlBase00", nullptr, 0, 0);
      CAlgoEngineWendoPort port(nullptr, &base);
      void* d = port.DriverCreate(kDrvBESProc, "AlgoCtrlBESProcDrv00");
      ASSERT_NE(d, nullptr);
      CMotionService motion;
      for (uint64_t t = 5000; t <= 100000; t += 5000) {
        sMotionDataMeta m{};
        m.kind = 2;
        m.sampleTime = m.timeStamp = t;
        m.attitude = {1, 0, 0, 0};
        motion.AddMotionData(&m);
      }
      {
        CAlgoVisCtrl vis("AlgoCtrlVisCtrlDrv00", nullptr, 0, port.BES(d));
        IAlgoVisCtrl::sFrameInfo f{};
        f.inW = 1920, f.inH = 1080, f.outW = 1920, f.outH = 1080;
        std::vector<uint8_t> mesh(4096, 0xEE);
        uint32_t size = 0;
        ASSERT_EQ(vis.Process(f, mesh.data(), uint32_t(mesh.size()), &size, nullptr, nullptr), 1u);
        EXPECT_EQ(size, 8u + 24u * 32u);
        uint16_t command;
        std::memcpy(&command, mesh.data(), 2);
        EXPECT_EQ(command, 1u);
        EXPECT_EQ(mesh[2], 55u);  // tiles across
        EXPECT_EQ(mesh[3], 31u);  // rows
        EXPECT_EQ(mesh[5], 1u);   // rows a strip
        EXPECT_EQ(mesh[size], 0xEEu);  // nothing past the table
        EXPECT_EQ(vis.Driver().Strips(), 31u);
        // Too small: refused, no mesh.
        EXPECT_EQ(vis.Process(f, mesh.data(), 100, &size, nullptr, nullptr), 0u);
        EXPECT_EQ(size, 0u);
      }
      port.DriverDelete(kDrvBESProc, d);
    }
    CIspEngineClientWendo::DestroyShared();
  });
}

// MBNR's inverse-deviation tables at three digital gains against a
// reference computed here in double precision from the noise model's
// deviations: the raw block's table 74 with unit white balance and the
// colour row {0, 4096, 0} at strength 128 is 1 / noise; the multi-scale
// table 93 at strength 128 (unit scale) is 8388608 / (128 x noise word).
TEST_F(AlgoWendoEngine, TheMBNRTablesMatchAReferenceAtThreeGains) {
  WithTicks([] {
    camera_backend_testing::NoiseWorld world;
    CIspHWRegConfigWendo base("AlgoCtrlBase00", nullptr, 0, 0);
    CAlgoEngineWendoPort port(nullptr, &base);
    void* rawHandle = port.DriverCreate(kDrvRawProc, "AlgoCtrlRawProcDrv00");
    void* msHandle = port.DriverCreate(kDrvMsProc, "AlgoCtrlMsProcDrv00");
    CISPRawProcDrvWendo* raw = CAlgoEngineWendoPort::RawProc(rawHandle);
    CISPMSProcDrvWendo* ms = static_cast<CAlgoMsPort*>(msHandle)->Driver();
    uint16_t levels[65];
    for (uint32_t i = 0; i < 65; ++i) levels[i] = uint16_t(16 * i);
    uint16_t const wb[4] = {4096, 4096, 4096, 4096};
    int16_t const row[3] = {0, 4096, 0};
    for (uint16_t gain : {100, 300, 900}) {
      sRawProcNoiseMeta meta{0x258, false, false, false, {256, 512, gain, 256, 256}};
      CNoiseModel::sRequest r{};
      r.gain0 = 256, r.analogGain = 512, r.digitalGain = gain, r.gain3 = 256, r.outputGain = 256;
      std::vector<uint32_t> d(65);
      ASSERT_EQ(world.noise.GetStdTableByID(0x258, r, levels, 65, d.data(), true), 0);
      raw->MBNRConfig(&meta, 128, 0, wb, row, 1.0f, 1.0f, 0, 0, false);
      ms->MsMBNRSetup(&meta, 128, nullptr, nullptr, 1.0f, 1.0f, 0, 0, 0, true, false);
      for (uint32_t j = 0; j < 65; ++j) {
        ASSERT_GT(d[j], 0u) << j;
        uint32_t const want74 = PackedInverse(65536.0 / d[j]);
        EXPECT_TRUE(WithinAUnit(base.TableItem(74, 0, j), want74))
            << gain << " " << j << " " << std::hex << base.TableItem(74, 0, j) << " " << want74;
        uint32_t const want93 = PackedInverse(8388608.0 / (128.0 * d[j]));
        EXPECT_TRUE(WithinAUnit(base.TableItem(93, 0, j), want93))
            << gain << " " << j << " " << std::hex << base.TableItem(93, 0, j) << " " << want93;
      }
    }
    port.DriverDelete(kDrvMsProc, msHandle);
    port.DriverDelete(kDrvRawProc, rawHandle);
  });
}

// The multi-scale words come from the 16.16 deviations the driver passes
// as floats: 8388608 / (strength x deviation), 1.0 for 65536 at 128; a
// zero deviation gives the largest word; a strength past 255 counts as 255.
TEST(AlgoWendoCalculators, TheMultiScaleWordsTakeTheDeviationsBackToSixteenDotSixteen) {
  CAlgoMiscCalculators* c = CAlgoMiscCalculators::Get();
  float d[65];
  for (uint32_t j = 0; j < 65; ++j) d[j] = 65536.0f;
  d[1] = 0.0f;
  d[2] = 131072.0f;
  d[3] = -5.0f;
  uint32_t out[65] = {};
  c->CalcMsMBNRinvStdMemValue(d, out, 128);
  EXPECT_EQ(out[0], AlgoMisc::PackInvStd(1.0));
  EXPECT_EQ(out[1], 0xFFFFu | 31u << 16);
  EXPECT_EQ(out[2], AlgoMisc::PackInvStd(0.5));
  EXPECT_EQ(out[3], 0xFFFFu | 31u << 16);  // a negative deviation counts as none
  c->CalcMsMBNRinvStdMemValue(d, out, 1000);
  EXPECT_EQ(out[0], AlgoMisc::PackInvStd(8388608.0 / (255.0 * 65536.0)));
  c->CalcMsMBNRinvStdMemValue(nullptr, out, 128);  // nothing to read: nothing written
  EXPECT_EQ(out[0], AlgoMisc::PackInvStd(8388608.0 / (255.0 * 65536.0)));
  uint32_t three[3] = {}, two[2] = {};
  c->GetMBNRInvStdScale(three, two);
  EXPECT_EQ(three[0], 68769u);
  EXPECT_EQ(two[1], 131183u);
  c->GetMBNRInvStdScale(nullptr, nullptr);
}

}  // namespace
