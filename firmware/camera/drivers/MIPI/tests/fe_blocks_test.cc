// The gain/offset/clip and lens-shading blocks on the ISP model: their
// fields and masks, colour channels out of range, the reciprocal grid
// intervals, the table DMA, both banks, and the table window rule worked
// by hand.
#include "camera/fe_blocks.h"

#include <string>
#include <utility>
#include <vector>

#include "camera/fe_pdp.h"

#include "fe_fixture.h"
#include "yomble/logger.h"

namespace {

using camera_fe_testing::FrontEndTest;

void* At(uint64_t offset, uint64_t bank = isp::kPipe0) { return reinterpret_cast<void*>(bank + offset); }
auto Ch(int c) { return static_cast<eColorChannel>(c); }

TEST(LscWindow, TheTableWindowFollowsTheGridRule) {
  struct Case {
    uint32_t n, spacing, offset, start, end;
    uint16_t origin, size;
  };
  // Interval register 2^32 / (n + 1): position p = 0x10000 + (offset << 17)
  // + index x interval; a cell index is p >> 32.
  Case const cases[] = {
      {31, 0, 0, 0, 64, 0, 4},      // cells 0 .. 1 (pEnd >> 32 = 1: last = 1 | 1 = 1): 1 - 0 + 3
      {31, 0, 0, 64, 128, 2, 4},    // start in cell 2 (even): the cell itself
      {31, 0, 0, 96, 128, 2, 4},    // start in cell 3 (odd): the cell below
      {31, 1, 0, 64, 128, 1, 5},    // half a cell of spacing pulls the start down one
      {1, 0, 0, 0, 1, 0, 4},        // one index in cell 0: the window still spans 0 .. 1
      {31, 0, 0x8000, 0, 64, 0, 6}, // an offset of one cell: cells 1 .. 2, origin 0
      // A caller's own offset is taken whole: bit 29 moves the window to
      // cell 0x4000 (only the block's register holds 29 bits).
      {31, 0, 0x20000000, 0, 64, 0x4000, 4},
  };
  for (Case const& c : cases) {
    uint32_t const interval = static_cast<uint32_t>((uint64_t{1} << 32) / (c.n + 1));
    uint16_t w = 0, h = 0, x = 0, y = 0;
    GetLSCDMASetting(interval, interval, c.spacing, c.spacing, c.offset, c.offset, c.start, c.start, c.end, c.end, &w,
                     &h, &x, &y);
    EXPECT_EQ(x, c.origin) << c.n << " " << c.start;
    EXPECT_EQ(w, c.size) << c.n << " " << c.start;
    EXPECT_EQ(y, x);
    EXPECT_EQ(h, w);
  }
  // Null outputs are not written.
  GetLSCDMASetting(1, 1, 0, 0, 0, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

class FrontEndBlocks : public FrontEndTest {};

TEST_F(FrontEndBlocks, GainOffsetClipFieldsAndChannels) {
  OnKernel([this] {
    CGOCDrvWendo goc("GOC", nullptr, At(0x0C200), At(0x0C200, isp::kPipe1));
    goc.Enable(true);
    EXPECT_EQ(Fe(0x0C200) & 1, 0u);
    goc.Enable(false);
    EXPECT_EQ(Fe(0x0C200) & 1, 1u);
    SetFe(0x0C20C, 0xFFFFFFFF);
    goc.RegionSet(7, 9, 0x2003, 103);
    EXPECT_EQ(Fe(0x0C20C), 0xE000E000u | 4u | 8u << 16);
    EXPECT_EQ(Fe(0x0C210), 0u | 100u << 16);
    sBTRect r{};
    goc.RegionGet(&r);
    EXPECT_EQ(r.x, 4u);
    EXPECT_EQ(r.height, 92u);
    goc.GainSet(Ch(3), 0x1234);
    goc.OffsetsSet(Ch(1), 0xFFFFFFFF, 0x20001);
    goc.ClipsSet(Ch(2), 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(Fe(0x0C200 + 0x20), 0x1234u);
    EXPECT_EQ(Fe(0x0C200 + 0x28), 0x1FFFFu);
    EXPECT_EQ(Fe(0x0C200 + 0x38), 1u);
    EXPECT_EQ(Fe(0x0C200 + 0x4C), 0x1FFFFu);
    EXPECT_EQ(Fe(0x0C200 + 0x5C), 0xFFFFu);
    SetFe(0x0C200 + 0x64, 0xFFFFFFFF);
    EXPECT_EQ(goc.GetLowCount(Ch(0)), 0x3FFFFFu);
    SetFe(0x0C200 + 0x7C, 0xFFC00123);
    EXPECT_EQ(goc.GetHighCount(Ch(2)), 0x123u);
    // The info lines: the base, both banks and the bank in use.
    yomble::testing::Clear();
    goc.CObject::Info(&CLogger::Print);
    EXPECT_NE(yomble::testing::Captured().find("  Base addr: 0x22b80c200 (bank0 0x22b80c200, bank1 0x22b90c200)\n"
                                               "  Register bank in use: 0\n"),
              std::string::npos)
        << yomble::testing::Captured();
    hw.log().Clear();
    for (int c : {-1, 4, 100}) {
      goc.GainSet(Ch(c), 1);
      goc.OffsetsSet(Ch(c), 1, 1);
      goc.ClipsSet(Ch(c), 1, 1);
      EXPECT_EQ(goc.GetLowCount(Ch(c)), 0u);
      EXPECT_EQ(goc.GetHighCount(Ch(c)), 0u);
    }
    EXPECT_TRUE(hw.log().Entries().empty());
    goc.RegisterBankSelect(1);
    goc.GainSet(Ch(0), 5);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x0C214), 5u);
    goc.RegisterBankSelect(2);  // no such bank: stays on 1
    EXPECT_EQ(goc.BankInUse(), 1u);
  });
}

TEST_F(FrontEndBlocks, LensShadingGridTableAndItsWindow) {
  OnKernel([this] {
    uint64_t const block = 0x0C400, dma = 0x78400;
    CLSCDrvWendo lsc("LSC", nullptr, At(block), At(block, isp::kPipe1), At(dma), At(dma, isp::kPipe1));
    EXPECT_STREQ(lsc.TableDMA()->Name(), "LSCDMA");
    lsc.GridIntervalSet(0, 0, 99);
    EXPECT_EQ(Fe(block + 0x18), 0u);  // 2^32 truncated
    EXPECT_EQ(Fe(block + 0x1C), 0u);
    lsc.GridIntervalSet(31, 1, 0);
    EXPECT_EQ(Fe(block + 0x18), 0x08000000u);
    EXPECT_EQ(Fe(block + 0x1C), 0x80000000u);
    lsc.GridOffsetSet(0xFFFFFFFF, 0);
    EXPECT_EQ(Fe(block + 0x24), 0x1FFFFFFFu);
    lsc.GridSpacingSet(5, 2);
    EXPECT_EQ(Fe(block + 0x20), 1u | 2u << 16);
    // The table: base and stride, then the DMA follows the address.
    lsc.LSCTableSet(reinterpret_cast<void*>(0x50000000ull), 0x10040);
    EXPECT_EQ(Fe(dma + 0x10), 0x50000000u);
    EXPECT_EQ(Fe(dma + 0x14), 0x40u);
    EXPECT_EQ(Fe(dma) & 1, 1u);
    lsc.LSCTableSet(nullptr, 0x40);
    EXPECT_EQ(Fe(dma) & 1, 0u);
    lsc.ConfigPixelFormat(static_cast<eDMAPixelFormat>(4), static_cast<eFEPixelPackType>(1));
    EXPECT_EQ(Fe(dma + 0x0C) >> 8 & 0x1FF, 0x104u);
    // The window from the block's own registers.
    lsc.GridIntervalSet(31, 31, 0);
    lsc.GridOffsetSet(0, 0);
    lsc.GridSpacingSet(0, 0);
    lsc.RegionSet(64, 64, 128, 128);
    SetFe(block + 0x24, 0xE0000000);  // the bits above the register's 29
    lsc.LSCDMASizeConfig();
    EXPECT_EQ(Fe(dma + 0x1C), 4u | 4u << 16);
    EXPECT_EQ(Fe(dma + 0x18), 2u | 2u << 16);
    lsc.Enable(true);
    lsc.LSCTableSet(reinterpret_cast<void*>(0x50000000ull), 0x40);
    lsc.Enable(false);  // also stops the table DMA
    EXPECT_EQ(Fe(block) & 1, 1u);
    EXPECT_EQ(Fe(dma) & 1, 0u);
    lsc.RegisterBankSelect(1);
    lsc.ConfigFirstPix(static_cast<eFEFirstPixelType>(7));
    lsc.LSCTableSet(reinterpret_cast<void*>(0x50000000ull), 0x40);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(block + 0x14), 3u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(dma) & 1, 1u);
  });
}

// Phase-detection pixel correction: the record's words in their registers
// (the four black-level words, the two after the tables, the last three,
// the three pattern sets), the pattern positions moved by (dx, dy) with
// each 13-bit field wrapping and bits 13-15 and 29-31 kept, the four gain
// tables through the table port (index t x 1024, then 289 words to the
// data register); the black level negated and as given in 17 bits; the
// bypass bit; both banks. A sensor without a calibration unit gives the
// bypass image.
TEST_F(FrontEndBlocks, PhaseDetectionRecordTablesPositionsAndBlackLevel) {
  OnKernel([this] {
    uint64_t const block = 0x0C800;
    CPDPDrvWendo pdp("PDP", nullptr, At(block), At(block, isp::kPipe1));
    EXPECT_EQ(pdp.Reset(), 1);
    EXPECT_EQ(pdp.Standby(true), 1);
    auto* r = new PDAF::ISP::PDP{};
    using R = PDAF::ISP::PDP;
    r->At(R::kControl) = 0xC4;
    for (uint32_t k = 0; k < 4; ++k) r->At(4 + 4 * k) = 0xB000 + k;
    for (uint32_t t = 0; t < 4; ++t)
      for (uint32_t w = 0; w < 289; ++w) r->At(R::kGainTables + t * R::kGainTableBytes + 4 * w) = t << 16 | w;
    r->At(R::kSitesA - 8) = 0xD0, r->At(R::kSitesA - 4) = 0xD1;
    for (uint32_t i = 0; i < 16; ++i) {
      r->At(R::kSitesA + 4 * i) = 0xA000 + i;
      r->At(R::kSitesB + 4 * i) = (i * 3) | (i * 5) << 16;
      r->At(R::kSitesC + 4 * i) = 0xC000 + i;
    }
    // Near the fields' ends, with the bits outside them set.
    r->At(R::kSitesB) = 0xE0001FFEu | 0x0001u << 16;
    r->At(R::kSitesB + 4) = 0x00000002u | 0xE000u;
    r->At(R::kStepX) = 0xE0, r->At(R::kStepY) = 0xE1, r->At(R::kOrigin) = 0xE2;
    hw.log().Clear();
    pdp.PDPSetParams(*r, 5, -3);
    EXPECT_EQ(Fe(block), 0xC4u);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Fe(block + 0x024 + 4 * k), 0xB000 + k) << k;
    EXPECT_EQ(Fe(block + 0x03C), 0xD0u);
    EXPECT_EQ(Fe(block + 0x040), 0xD1u);
    EXPECT_EQ(Fe(block + 0x104), 0xE0u);
    EXPECT_EQ(Fe(block + 0x108), 0xE1u);
    EXPECT_EQ(Fe(block + 0x10C), 0xE2u);
    for (uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(Fe(block + 0x044 + 4 * i), 0xA000 + i) << i;
      EXPECT_EQ(Fe(block + 0x0C4 + 4 * i), 0xC000 + i) << i;
    }
    // x 0x1FFE + 5 wraps to 3, y 1 - 3 wraps to 0x1FFE; the bits outside
    // the fields stay.
    EXPECT_EQ(Fe(block + 0x084), 0xE0000003u | 0x1FFEu << 16);
    EXPECT_EQ(Fe(block + 0x088), 0x00000007u | 0xE000u | 0x1FFDu << 16);
    EXPECT_EQ(Fe(block + 0x08C), (2u * 3 + 5) | (2u * 5 - 3) << 16);
    // The tables: each index, then its 289 words in order.
    std::vector<std::pair<uint64_t, uint64_t>> port;
    for (isp::RegisterWrite const& w : hw.log().Within(isp::kPipe0 + block + 0x034, 8))
      port.push_back({w.address - isp::kPipe0 - block, w.value});
    ASSERT_EQ(port.size(), 4u * 290);
    for (uint32_t t = 0; t < 4; ++t) {
      EXPECT_EQ(port[t * 290], (std::pair<uint64_t, uint64_t>{0x034, t * 1024})) << t;
      for (uint32_t w = 0; w < 289; ++w)
        ASSERT_EQ(port[t * 290 + 1 + w], (std::pair<uint64_t, uint64_t>{0x038, t << 16 | w})) << t << " " << w;
    }
    // The black level: negated and as given, each in bits 0-16, the rest kept.
    SetFe(block + 0x024, 0xFFFE0000u);
    SetFe(block + 0x028, 0xFFFE0000u);
    struct Level {
      int16_t level;
      uint32_t negated, given;
    } const levels[] = {{64, 0x1FFC0, 0x40}, {-5, 0x5, 0x1FFFB}, {0, 0, 0}, {-32768, 0x8000, 0x18000}};
    for (Level const& l : levels) {
      pdp.PDPSetBlackLevel(l.level);
      EXPECT_EQ(Fe(block + 0x024), 0xFFFE0000u | l.negated) << l.level;
      EXPECT_EQ(Fe(block + 0x028), 0xFFFE0000u | l.given) << l.level;
    }
    // The bypass bit alone.
    SetFe(block, 0xF0);
    pdp.PDPBypass(true);
    EXPECT_EQ(Fe(block), 0xF1u);
    pdp.PDPBypass(false);
    EXPECT_EQ(Fe(block), 0xF0u);
    // Bank 1.
    pdp.RegisterBankSelect(kRegisterBank1);
    pdp.PDPBypass(true);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(block) & 1, 1u);
    EXPECT_EQ(Fe(block), 0xF0u);
    pdp.RegisterBankSelect(kRegisterBank0);
    // No calibration unit: the bypass image (bit 0), kept in the driver.
    PDAF::Sensor none{};
    PDAF::ISP::PDP::Input in{};
    in.crop = {0, 0, 4032, 3024};
    in.enable = 1;
    pdp.PDPSet(none, in);
    EXPECT_EQ(pdp.Record().At(R::kControl) & 1, 1u);
    EXPECT_EQ(Fe(block) & 1, 1u);
    delete r;
  });
}

}  // namespace
