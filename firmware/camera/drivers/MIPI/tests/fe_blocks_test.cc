// The gain/offset/clip and lens-shading blocks on the ISP model: their
// fields and masks, colour channels out of range, the reciprocal grid
// intervals, the table DMA, both banks, and the table window rule worked
// by hand.
#include "camera/fe_blocks.h"

#include "fe_fixture.h"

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

}  // namespace
