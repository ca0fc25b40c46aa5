// The side-band drivers on the ISP model: stream selection and its limit,
// destinations and go, the links' interrupt sources at the configuration
// driver, the output side's fields, and a link without registers.
#include "camera/side_band.h"

#include <string>

#include "camera/config_drv.h"
#include "fe_fixture.h"

namespace {

using camera_fe_testing::FrontEndTest;

auto Dst(int d) { return static_cast<eSBDataDestination>(d); }

class SideBand : public FrontEndTest {};

TEST_F(SideBand, InputSelectsStreamsRoutesAndGoes) {
  OnKernel([this] {
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    CSideBandInDrvWendo in("SideBandIn", nullptr, 2);
    EXPECT_NE(yomble::testing::Captured().find("CSideBandInDrvWendo SideBandIn: 0x22b8182fc 0x22b8002d0\n"),
              std::string::npos)
        << yomble::testing::Captured();
    uint64_t const regs = 0x182FC, go = 0x2D0;
    SetFe(regs + 0x04 + 4 * 3, 0xFFFFFFFF);
    in.StreamIDSelect(true, 3, 0x2A, Dst(2));
    EXPECT_EQ(Fe(regs + 0x10), 0xFFFFE002u | 1u | 1u << 2 | 2u << 3 | 0x2Au << 5);
    in.StreamIDSelect(true, 0, 7, Dst(-1));  // no destination: not on
    EXPECT_EQ(Fe(regs + 0x04) & 1, 0u);
    hw.log().Clear();
    in.StreamIDSelect(true, 39, 1, Dst(0));  // past the link's block
    EXPECT_TRUE(hw.log().Entries().empty());
    in.Destination(Dst(1));
    in.Destination(Dst(3));
    in.Go();
    EXPECT_EQ(Fe(go), 0xA1u);
    in.Destination(Dst(-1));
    EXPECT_EQ(Fe(go), 0u);
    in.Enable(true);
    EXPECT_EQ(Fe(regs) & 1, 1u);
    EXPECT_EQ(Fe(0x44C) & 0xFF, 0xFFu);  // source 10 (link 2's input) enabled
    in.Enable(false);
    EXPECT_EQ(Fe(0x44C) & 0xFF, 0u);
    EXPECT_EQ(in.SpecialFunction(0, 5), 0);
    EXPECT_EQ(in.Mode(), 5u);
    delete drv;
  });
}

TEST_F(SideBand, OutputFieldsAndItsInterruptSource) {
  OnKernel([this] {
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    CSideBandOutDrvWendo out("SideBandOut", nullptr, 1);
    uint64_t const regs = 0x181F8, dma = 0x78794;
    SetFe(regs + 0x30, 0xFF000000);
    out.StreamSize(0x12345670);
    EXPECT_EQ(Fe(regs + 0x30), 0xFF234567u);
    out.QChainSet(40);
    EXPECT_EQ(Fe(regs + 0x04), 0u);
    EXPECT_EQ(Fe(regs + 0x08), 1u << 8);
    EXPECT_EQ(Fe(regs + 0x0C), 0x400u);
    out.QChainSet(64);  // no such chain: none selected
    EXPECT_EQ(Fe(regs + 0x04), 0u);
    EXPECT_EQ(Fe(regs + 0x08), 0u);
    out.UpdateBandwidth(0x85, 3);
    EXPECT_EQ(Fe(regs + 0x28), 0x05u | 3u << 8);
    out.OutputDMAConfig(reinterpret_cast<void*>(0x50000040ull), 0x1008);
    out.OutputDMAEnable(true);
    EXPECT_EQ(Fe(dma + 0x10), 0x50000040u);
    EXPECT_EQ(Fe(dma + 0x14), 0x201u);
    EXPECT_EQ(Fe(dma) & 1, 1u);
    out.Enable(true);
    EXPECT_EQ(Fe(0x464) & 0x1F, 0x1Fu);  // source 9
    SetFe(regs, 0xFFFFFFFF);
    EXPECT_EQ(out.Reset(), 0);
    EXPECT_EQ(Fe(regs), 0xFFFFFDFFu);
    delete drv;
  });
}

TEST_F(SideBand, ALinkAboveThreeHasNoRegistersAndDoesNothing) {
  OnKernel([this] {
    CSideBandInDrvWendo in("SideBandIn", nullptr, 4);
    CSideBandOutDrvWendo out("SideBandOut", nullptr, 7);
    EXPECT_NE(yomble::testing::Captured().find("CSideBandInDrvWendo SideBandIn: (nil) (nil)\n"), std::string::npos)
        << yomble::testing::Captured();
    hw.log().Clear();
    in.StreamIDSelect(true, 0, 1, Dst(0));
    in.Destination(Dst(1));
    in.Go();
    in.Enable(true);
    EXPECT_EQ(in.Reset(), 0);
    out.StreamSize(64);
    out.QChainSet(1);
    out.UpdateBandwidth(1, 1);
    out.OutputDMAConfig(nullptr, 8);
    out.OutputDMAEnable(true);
    out.Enable(true);
    EXPECT_EQ(out.Reset(), 0);
    EXPECT_TRUE(hw.log().Entries().empty());
  });
}

// Each link's registers by address: the input block, its go register, the
// output block and its DMA; the interrupt sources 6 + 2n (input) and
// 7 + 2n (output), enabled at 0x43C + 8n and 0x45C + 8n.
TEST_F(SideBand, EachLinksRegistersAndInterruptSources) {
  struct Case {
    uint64_t link, in, go, out, dma;
  };
  OnKernel([this] {
    CConfigDrv* drv = CConfigDrv::Instance(nullptr);
    for (Case c : {Case{0, 0x181BC, 0x2C8, 0x18158, 0x786B8}, Case{1, 0x1825C, 0x2CC, 0x181F8, 0x78794},
                   Case{2, 0x182FC, 0x2D0, 0x18298, 0x78870}, Case{3, 0x1839C, 0x2D4, 0x18338, 0x7894C}}) {
      CSideBandInDrvWendo in("SideBandIn", nullptr, c.link);
      CSideBandOutDrvWendo out("SideBandOut", nullptr, c.link);
      SetFe(c.in + 0x04 + 4 * 38, 0);
      in.StreamIDSelect(true, 38, 0xFF, Dst(3));  // the last selection word
      EXPECT_EQ(Fe(c.in + 0x04 + 4 * 38), 1u | 1u << 2 | 3u << 3 | 0xFFu << 5) << c.link;
      SetFe(c.go, 0);
      in.Destination(Dst(0));
      in.Go();
      EXPECT_EQ(Fe(c.go), 0x11u) << c.link;
      SetFe(c.in, 0);
      EXPECT_EQ(in.Reset(), 0);
      EXPECT_EQ(Fe(c.in), 1u) << c.link;
      out.StreamSize(0x100);
      EXPECT_EQ(Fe(c.out + 0x30) & 0xFFFFFF, 0x10u) << c.link;
      out.OutputDMAEnable(true);
      EXPECT_EQ(Fe(c.dma) & 1, 1u) << c.link;
      // Sources 6 + 2n and 7 + 2n: the input's and the output's enable.
      in.Enable(true);
      out.Enable(true);
      EXPECT_NE(Fe(0x43C + 8 * c.link), 0u) << c.link;
      EXPECT_NE(Fe(0x45C + 8 * c.link), 0u) << c.link;
      in.Enable(false);
      out.Enable(false);
      EXPECT_EQ(Fe(0x43C + 8 * c.link), 0u) << c.link;
      EXPECT_EQ(Fe(0x45C + 8 * c.link), 0u) << c.link;
    }
    delete drv;
  });
}

}  // namespace
