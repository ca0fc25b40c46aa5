// The component commands on the newest generation: every component id's
// switch reaches its unit with the right polarity and keeps the copies the
// per-frame set-ups read; regions are kept as {x0, y0, x1, y1} and read back
// from the unit; ids without a switch or region change nothing.
#include <gtest/gtest.h>

#include <vector>

#include "algo_control_wendo_world.h"

namespace {

using namespace wendo_testing;

TEST_F(AlgoWendo, EachComponentSwitchesItsUnit) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    EngineRec& e = r.engine[0];
    struct Case {
      int id;
      char block;  // r raw, n noise, c colour
      eAlgoUnit unit;
      bool value;  // what the unit gets when the component is enabled
    } const cases[] = {
        {1, 'r', kUnitRawSLIN, false},         {2, 'r', kUnitRawFPNR, false},
        {4, 'r', kUnitRawBLC0Enable, true},    {5, 'r', kUnitRawPDC, false},
        {8, 'r', kUnitRawRNF, false},          {9, 'r', kUnitRawRVF, false},
        {10, 'r', kUnitRawHRD, false},         {11, 'r', kUnitRawLSCEnable, true},
        {12, 'r', kUnitRawWBGEnable, true},    {13, 'r', kUnitRawHR, false},
        {14, 'r', kUnitRawCSC, false},         {15, 'r', kUnitRawDemosaic, false},
        {17, 'r', kUnitRawGamma, false},       {18, 'r', kUnitRawCSC2, false},
        {19, 'r', kUnitRawFSCL, false},        {20, 'n', kUnitNoiCSC0, false},
        {21, 'n', kUnitNoiGamma1, false},      {22, 'n', kUnitNoiCSC2, false},
        {23, 'n', kUnitNoiCTF, false},         {24, 'n', kUnitNoiNF, false},
        {25, 'n', kUnitNoiCSC5, false},        {26, 'n', kUnitNoiGamma6, false},
        {27, 'n', kUnitNoiCSC7, false},        {28, 'c', kUnitClrLTM, false},
        {29, 'c', kUnitClrGOC1, false},        {30, 'c', kUnitClrCCM, false},
        {31, 'c', kUnitClrCLUT, false},        {32, 'c', kUnitClrHist, false},
        {33, 'c', kUnitClrGOC2, false},        {34, 'c', kUnitClrGamma, false},
        {35, 'c', kUnitClrCSC, false},         {36, 'c', kUnitClrCPP, false},
        {37, 'c', kUnitClrBHist, false},       {38, 'c', kUnitClrHDEC, false},
        {40, 'c', kUnitClrLocalHistEnable, true}, {41, 'c', kUnitClrGlobalHistEnable, true},
        {43, 'c', kUnitClrCPPHueSatLutEnable, true}, {44, 'r', kUnitRawMBNR, false},
    };
    auto clear = [&] {
      e.raw.log.clear();
      e.noi.log.clear();
      e.clr.log.clear();
    };
    for (Case const& c : cases) {
      for (bool on : {true, false}) {
        clear();
        r.algo->RealEnableComponent(0, c.id, on);
        LogRec const& hit = c.block == 'r' ? static_cast<LogRec const&>(e.raw)
                            : c.block == 'n' ? static_cast<LogRec const&>(e.noi)
                                             : static_cast<LogRec const&>(e.clr);
        EXPECT_EQ(hit.Joined(), Fmt("Unit(%u,%d) ", c.unit, on ? c.value : !c.value)) << c.id << " " << on;
        EXPECT_EQ(e.raw.log.size() + e.noi.log.size() + e.clr.log.size(), 1u) << c.id;
      }
    }
    // Ids without a switch: nothing reaches a driver; the unknown ones are
    // reported.
    for (int id : {0, 3, 6, 7, 16, 39, 42, 45, -1, 1000}) {
      clear();
      r.algo->RealEnableComponent(0, id, true);
      EXPECT_EQ(e.raw.log.size() + e.noi.log.size() + e.clr.log.size(), 0u) << id;
    }
    EXPECT_TRUE(Has("component 1000 has no switch, ignored"));
    EXPECT_FALSE(Has("component 6 has no switch"));
    // A channel past the last changes nothing.
    clear();
    r.algo->RealEnableComponent(3, 8, true);
    EXPECT_EQ(e.raw.log.size(), 0u);
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ComponentSwitchesKeepTheCopiesTheSetupsRead) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    sAlgoWendoCh& w = r.W(0);
    sAlgoRawSettings& raw = r.algo->Descr(0)->raw;
    // Enabling 8 turns the raw noise filter on for the frames too (RNFBypass(false)).
    r.engine[0].raw.log.clear();  // the channel's start
    r.algo->RealEnableComponent(0, 8, true);
    EXPECT_EQ(raw.rnfEnable, 1);
    EXPECT_EQ(r.engine[0].raw.Joined().find(Fmt("Unit(%u,0)", kUnitRawRNF)), 0u);
    r.algo->RealEnableComponent(0, 9, false);
    r.algo->RealEnableComponent(0, 10, false);
    r.algo->RealEnableComponent(0, 4, true);
    r.algo->RealEnableComponent(0, 37, true);
    r.algo->RealEnableComponent(0, 40, true);
    r.algo->RealEnableComponent(0, 44, true);
    EXPECT_EQ(w.rvfEnable, 0);
    EXPECT_EQ(w.hrdEnable, 0);
    EXPECT_EQ(w.rawBLCEnable, 1);
    EXPECT_EQ(w.bHistEnable, 1);
    EXPECT_EQ(w.hithConfig.localEnable, 1);
    EXPECT_EQ(w.mbnrEnable, 1);
    EXPECT_EQ(w.mbnrPassEnable[0], 1);
    // Copies of the enable, and of the bypass for the gamma and gain stages.
    r.algo->RealEnableComponent(0, 3, true);
    r.algo->RealEnableComponent(0, 21, true);
    r.algo->RealEnableComponent(0, 29, false);
    EXPECT_EQ(w.componentEnable[3], 1);
    EXPECT_EQ(w.componentEnable[21], 0);
    EXPECT_EQ(w.componentEnable[29], 1);
    EXPECT_EQ(w.componentEnable[13], 0);  // keeps none
    r.Destroy();
  });
}

TEST_F(AlgoWendo, ComponentRegionsAreKeptAndReadBackFromTheirUnit) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    EngineRec& e = r.engine[0];
    sAlgoWendoCh& w = r.W(0);
    struct Case {
      int id;
      char block;
      eAlgoUnit unit;
      bool kept;
    } const cases[] = {
        {4, 'r', kUnitRawBLC0Enable, true}, {5, 'r', kUnitRawDPC, true},   {8, 'r', kUnitRawRNF, true},
        {11, 'r', kUnitRawLSCEnable, true}, {12, 'r', kUnitRawWBGEnable, true}, {23, 'n', kUnitNoiCTF, false},
        {24, 'n', kUnitNoiNF, true},         {28, 'c', kUnitClrLTM, true},   {32, 'c', kUnitClrHist, true},
        {37, 'c', kUnitClrBHist, true},      {39, 'c', kUnitClrThumbnail, true}, {40, 'c', kUnitClrLocalHistEnable, true},
        {41, 'c', kUnitClrGlobalHistEnable, true},
    };
    sBTRect const rect{100, 50, 640, 480};
    for (Case const& c : cases) {
      e.raw.log.clear(), e.noi.log.clear(), e.clr.log.clear();
      r.algo->RealSetComponentRegion(0, c.id, &rect);
      LogRec const& hit = c.block == 'r' ? static_cast<LogRec const&>(e.raw)
                          : c.block == 'n' ? static_cast<LogRec const&>(e.noi)
                                           : static_cast<LogRec const&>(e.clr);
      EXPECT_EQ(hit.Joined(), Fmt("Region(%u,100,50,740,530) ", c.unit)) << c.id;
      uint16_t const want[4] = {100, 50, 740, 530}, none[4] = {};
      EXPECT_EQ(std::memcmp(w.componentRegion[c.id], c.kept ? want : none, sizeof want), 0) << c.id;
      sBTRect back{1, 1, 1, 1};
      r.algo->GetComponentRegion(0, c.id, &back);
      EXPECT_EQ(back.x, 100u) << c.id;
      EXPECT_EQ(back.width, 640u) << c.id;
    }
    // The ends are held to 16 bits.
    sBTRect const wide{65000, 0, 1000, 10};
    r.algo->RealSetComponentRegion(0, 28, &wide);
    EXPECT_EQ(w.componentRegion[28][2], static_cast<uint16_t>(66000));
    // Ids without a region, a null region, a channel past the last: nothing
    // changes; a read gives zeros.
    for (int id : {0, 1, 9, 44, 45, -3}) {
      e.raw.log.clear(), e.noi.log.clear(), e.clr.log.clear();
      r.algo->RealSetComponentRegion(0, id, &rect);
      EXPECT_EQ(e.raw.log.size() + e.noi.log.size() + e.clr.log.size(), 0u) << id;
      sBTRect back{1, 1, 1, 1};
      r.algo->GetComponentRegion(0, id, &back);
      EXPECT_EQ(back.x + back.y + back.width + back.height, 0u) << id;
    }
    EXPECT_TRUE(Has("component 44 has no region, ignored"));
    r.algo->RealSetComponentRegion(0, 28, nullptr);
    r.algo->RealSetComponentRegion(5, 28, &rect);
    sBTRect back{1, 1, 1, 1};
    r.algo->GetComponentRegion(5, 28, &back);
    EXPECT_EQ(back.width, 0u);
    r.algo->GetComponentRegion(0, 28, nullptr);
    r.Destroy();
  });
}

// The dense focus tiles on the newest generation: the focus tile region
// lays the grid (whole tiles of at least 8 pixels, at most 64 x 128, ending
// at the centre's bottom) and programs the unit's focus tiles; the header
// holds its counts, its statistics' size and the mapped focus region; a
// focus region outside the tile region is clipped to it.
TEST_F(AlgoWendo, TheDenseFocusTilesAreLaidOverTheFocusTileRegion) {
  h.Run([] {
    Rig r;
    ASSERT_NO_FATAL_FAILURE(r.Make(1));
    EngineRec& e = r.engine[0];
    ASSERT_EQ(r.algo->StatInputSizeConfig(0, 0, 4032, 3024), 0u);
    EXPECT_EQ(r.algo->DenseGrid(0, 0), nullptr);
    e.fe[0].log.clear();
    sBTRect const tiles{0, 0, 1024, 512};
    ASSERT_EQ(r.algo->StatAFTileSetup(0, 0, &tiles), 0u);
    // 1024 across: 64 tiles of 16; down to the centre's bottom 384: 48 of 8.
    std::string calls;
    for (std::string const& l : e.fe[0].log)
      if (l.rfind("AFTile", 0) == 0) calls += l + " ";
    EXPECT_EQ(calls, "AFTileRegion(0,0,1024,384) AFTileInterval(8,16) AFTileOutSelect(0) AFTileIntegral(0,1) ");
    CFEStatDenseGrid const* g = r.algo->DenseGrid(0, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Columns() * 1000 + g->Rows(), 64048u);
    EXPECT_TRUE(g->Mapped(0));
    auto const* hdr = reinterpret_cast<_FE_3A_Stats_Wendo const*>(r.algo->Descr(0)->stat[0].header);
    EXPECT_EQ(hdr->afTileColumns * 1000 + hdr->afTileRows, 64048u);
    EXPECT_EQ(hdr->afTileSize, 64u * 48u * 148u);
    EXPECT_EQ(hdr->afTileMode[0] * 1000 + hdr->afTileMode[1] * 100 + hdr->afTileMode[2] * 10 + hdr->afTileMode[3],
              1000u);
    // The grid's place and tile size, and the centre's map of 5 x 3 cells,
    // for the statistics' readers to find each tile and cell.
    EXPECT_EQ(std::vector<uint32_t>({hdr->denseStartX, hdr->denseStartY, hdr->denseEndX, hdr->denseEndY,
                                     hdr->denseTileWidth, hdr->denseTileHeight, hdr->denseColumns, hdr->denseRows}),
              std::vector<uint32_t>({0, 0, 1024, 384, 16, 8, 64, 48}));
    EXPECT_EQ(hdr->mapCells[0], 15u);
    EXPECT_EQ(hdr->mapCellColumns[0] * 10 + hdr->mapCellRows[0], 53u);
    EXPECT_EQ(hdr->mapColumnsSpanned[0], g->RegionMap(0).columnsSpanned);
    EXPECT_NE(hdr->cellEndColumn[0][4], 0u);
    EXPECT_EQ(hdr->mapCells[1], 0u);
    EXPECT_EQ(r.algo->DenseGrid(0, 1), nullptr);
    // A focus region past the tile region is clipped to it and written back;
    // its map goes into the header, its mode word stays the caller's.
    sAlgoTileRegion past{900, 400, 2000, 1000};
    r.algo->RealMapAFRoi2DenseAFTileGrid(0, 0, 1, &past, 4, 4);
    EXPECT_TRUE(past.x1 <= 1024 && past.y1 <= 512) << past.x1 << " " << past.y1;
    EXPECT_TRUE(g->Mapped(1));
    EXPECT_EQ(hdr->mapCells[1], 16u);
    EXPECT_EQ(hdr->afTileMode[1], 0u);
    // A grid laid again (the left half, down to 256) is in the header at
    // once, before any region is mapped on it.
    r.algo->ConfigDenseAFTile(0, 0, sAlgoTileRegion{0, 0, 512, 512}, 256);
    EXPECT_EQ(std::vector<uint32_t>({hdr->denseEndX, hdr->denseEndY, hdr->denseTileWidth, hdr->denseTileHeight,
                                     hdr->denseColumns, hdr->denseRows, hdr->afTileColumns, hdr->afTileRows}),
              std::vector<uint32_t>({512, 256, 8, 8, 64, 32, 64, 32}));
    EXPECT_EQ(hdr->afTileSize, 64u * 32u * 148u);
    // A focus region clipped to nothing is mapped as it is, reported only
    // from debug level 20.
    for (int level : {0, 19, 20}) {
      yomble::testing::Clear();
      r.algo->DbgLevelSet(level);
      sAlgoTileRegion outside{2000, 2000, 3000, 3000};
      r.algo->RealMapAFRoi2DenseAFTileGrid(0, 0, 3, &outside, 4, 4);
      EXPECT_EQ(Has("invalid af tile region startX 2000 startY 2000 endX 1024 endY 512"), level >= 20)
          << level << Log();
    }
    r.algo->DbgLevelSet(0);
    r.Destroy();
  });
}

}  // namespace
