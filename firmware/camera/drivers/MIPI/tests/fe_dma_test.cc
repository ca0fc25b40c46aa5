// The front end's DMA engines and sensor interfaces on the ISP model: the
// field masks and what each write keeps, the source engine's lower
// registers, the format names and sizes, the info line, the interface's
// DMAs and FEP block by revision, and a base that names no interface.
#include <string>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/fe_dma.h"
#include "camera/sensor_interface.h"
#include "fe_fixture.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {

using camera_fe_testing::FrontEndTest;

void* At(uint64_t offset, uint64_t bank = isp::kPipe0) { return reinterpret_cast<void*>(bank + offset); }
auto Fmt(int f) { return static_cast<eDMAPixelFormat>(f); }
auto Pack(int p) { return static_cast<eFEPixelPackType>(p); }
auto Cmp(int c) { return static_cast<eDMACompandExpandType>(c); }

TEST(FrontEndDmaFormats, NamesAndBitsPerPixel) {
  struct Case {
    int format;
    char const* name;
    uint32_t bits;
  };
  for (Case c : {Case{0, "RAW8", 8}, Case{1, "RAW10", 10}, Case{4, "RAW16", 16}, Case{5, "UNKNOWN", 0},
                 Case{10, "ARGB16", 64}, Case{21, "YCC42010_2Plane", 24}, Case{22, "UNKNOWN", 0},
                 Case{31, "UNKNOWN", 0}, Case{32, "Stats_RGB", 32}, Case{40, "Stats_AFCamYF1", 8},
                 Case{41, "UNKNOWN", 0}, Case{-1, "UNKNOWN", 0}}) {
    EXPECT_STREQ(CDMADrv::GetDMAPixelFormatString(Fmt(c.format)), c.name) << c.format;
    EXPECT_EQ(CDMADrv::GetBitsPerPixel(Fmt(c.format)), c.bits) << c.format;
  }
}

class FrontEndDma : public FrontEndTest {};

TEST_F(FrontEndDma, FieldsKeepTheirNeighboursAndTheSourceEngineSitsOneWordLower) {
  OnKernel([this] {
    CDMADrvWendoDst dst("Dst", nullptr, At(0x7862C), At(0x7862C, isp::kPipe1));
    CDMADrvWendoSrc src("Src", nullptr, At(0x780E8), At(0x780E8, isp::kPipe1));
    // The compand cases of the format register.
    struct Case {
      int format, compand;
      uint32_t before, after;
    };
    for (Case c : {Case{1, 1, 0, 0x0C0100}, Case{2, 1, 1u << 19, 0x040200}, Case{3, 0, 0xFFFFFFFF, 0xFFFB03FF & ~0x10000u},
                   Case{4, 2, 1u << 19, 0x040400}, Case{4, 7, 3u << 18, 0x0C0400}}) {
      SetFe(0x7862C + 0x10, c.before);
      dst.ConfigFormat(Fmt(c.format), Pack(0), Cmp(c.compand));
      EXPECT_EQ(Fe(0x7862C + 0x10), c.after) << c.format << "/" << c.compand;
    }
    SetFe(0x7862C + 0x14, 0xFFFFFFFF);
    SetFe(0x7862C + 0x18, 0xFFFFFFFF);
    SetFe(0x7862C + 0x1C, 0xFFFFFFFF);
    dst.DMAConfig(reinterpret_cast<void*>(0x150000123ull), 0x1234, 0x2345, 5);
    EXPECT_EQ(Fe(0x7862C + 0x14), 0x5000013Fu);  // low 32 bits, bits 0-5 kept
    EXPECT_EQ(Fe(0x7862C + 0x18), 0xC000003Fu | 0x1200u);
    EXPECT_EQ(Fe(0x7862C + 0x1C), 0xE000E000u | 0x0345u | 5u << 16);
    dst.Config(0x4321, 480, Fmt(4), Pack(1), Cmp(0));
    EXPECT_EQ(Fe(0x7862C + 0x20), 0x0321u | 480u << 16);
    EXPECT_EQ(Fe(0x7862C + 0x10) >> 16 & 1, 1u);
    // The source engine: format at 0x0C, size at 0x1C; no region.
    hw.log().Clear();
    src.Config(64, 32, Fmt(1), Pack(0), Cmp(0));
    src.SrcSizeSet(100, 50);
    src.OffsetSet(3, 4);
    src.RegionSet(1, 2, 3, 4);
    src.CmpEnable(true);
    EXPECT_EQ(Fe(0x780E8 + 0x1C), 100u | 50u << 16);
    EXPECT_EQ(Fe(0x780E8 + 0x18), 3u | 4u << 16);
    EXPECT_EQ(Fe(0x780E8 + 0x0C) >> 8 & 0xFF, 1u);
    EXPECT_EQ(src.DMACmpTileOffsetGet(), 0u);
    for (isp::RegisterWrite const& w : hw.log().Entries()) EXPECT_LT(w.address, isp::kPipe0 + 0x780E8 + 0x20);
    // A destination engine ignores the source's size and offset setters.
    hw.log().Clear();
    dst.SrcSizeSet(1, 1);
    dst.OffsetSet(1, 1);
    EXPECT_TRUE(hw.log().Entries().empty());
    // Compression: the three addresses, tile offset and pitch.
    SetFe(0x7862C + 0x54, 0xFFFFFFFF);
    dst.DMACmpConfig(reinterpret_cast<void*>(0x40000000ull), 0x100, 0x80, 0x1003);
    EXPECT_EQ(Fe(0x7862C + 0x3C), 0x40000100u);
    EXPECT_EQ(Fe(0x7862C + 0x40), 0x40000180u);
    EXPECT_EQ(Fe(0x7862C + 0x54), 0xF0000000u);
    EXPECT_EQ(Fe(0x7862C + 0x38), 0x1000u);
    dst.CompandSet(true, false);
    EXPECT_EQ(Fe(0x7862C + 0x10) >> 18 & 3, 1u);
    // Pixel scale and offset: offset in bits 0-15, scale 16-19, the flag at
    // bit 20; the bits above are the register's own.
    SetFe(0x7862C + 0x24, 0xFFE00000);
    dst.PixelScaleOffsetConfig(5, 0x123, true);
    EXPECT_EQ(Fe(0x7862C + 0x24), 0xFFE00000u | 0x123u | 5u << 16 | 1u << 20);
    dst.PixelScaleOffsetConfig(21, 0x10, false);  // a scale of four bits
    EXPECT_EQ(Fe(0x7862C + 0x24), 0xFFE00000u | 0x10u | 5u << 16);
    // Bank 1.
    dst.RegisterBankSelect(kRegisterBank1);
    dst.Enable(true);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x7862C) & 1, 1u);
    EXPECT_EQ(Fe(0x7862C) & 1, 0u);
  });
}

TEST_F(FrontEndDma, InfoPrintsTheGeometryOnlyWhileEnabled) {
  OnKernel([] {
    CDMADrvWendoDst dst("SIFDMAOut", nullptr, At(0x7862C), At(0x7862C, isp::kPipe1));
    dst.Config(640, 480, Fmt(1), Pack(1), Cmp(0));
    yomble::testing::Clear();
    dst.CObject::Info(&CLogger::Print);
    EXPECT_EQ(yomble::testing::Captured().find("Width"), std::string::npos);
    dst.Enable(true);
    dst.CObject::Info(&CLogger::Print);
    EXPECT_NE(yomble::testing::Captured().find(
                  " SIFDMAOut: Width: (0640), Height: (0480), Size: (614400), Format: RAW10 PACKED, Nblks (0). \n"),
              std::string::npos)
        << yomble::testing::Captured();
  });
}

TEST_F(FrontEndDma, SensorInterfacesFindTheirNumberDmasAndFepBlockByRevision) {
  struct Case {
    uint64_t rev, base;
    int interface;
  };
  OnKernel([this] {
    for (Case c : {Case{1, 0x8000, 0}, Case{1, 0x8078, 1}, Case{1, 0x8168, 3}, Case{0, 0x8074, 1}, Case{0, 0x8078, -1},
                   Case{1, 0x9000, -1}}) {
      camera::fakes::Recorder::Instance().Reset();
      camera::fakes::Recorder::Instance().Script("ChipRevGet", {c.rev, c.rev, c.rev, c.rev, c.rev, c.rev});
      [&] {
      yomble::testing::Clear();
      CSensorInterfaceWendo sif("SIF", nullptr, At(c.base), At(c.base, isp::kPipe1));
      EXPECT_EQ(sif.Interface(), c.interface) << std::hex << c.base;
      if (c.interface < 0) {
        EXPECT_NE(yomble::testing::Captured().find("invalid sensor interface baseAddr\n"), std::string::npos);
        EXPECT_EQ(sif.OutputDMAGet(), nullptr);
        hw.log().Clear();
        sif.Enable(true, true);
        sif.Crop(1, 2, 3, 4);
        sif.InputSet(static_cast<eImageSensorInterface>(1), 0);
        EXPECT_TRUE(hw.log().Entries().empty());
        return;
      }
      unsigned const n = static_cast<unsigned>(c.interface);
      ASSERT_NE(sif.OutputDMAGet(), nullptr);
      EXPECT_STREQ(sif.OutputDMAGet()->Name(), "SIFDMAOut");
      EXPECT_EQ(sif.OutputDMAGet()->RegisterBaseGet(), At(CSensorInterfaceWendo::kDmaOut[n]));
      EXPECT_EQ(sif.InputDMAGet()->RegisterBaseGet(), At(CSensorInterfaceWendo::kDmaIn[n]));
      sif.ThumbOutputDMAGet()->RegisterBankSelect(kRegisterBank1);
      EXPECT_EQ(sif.ThumbOutputDMAGet()->RegisterBaseGet(), At(CSensorInterfaceWendo::kThumbOut[n], isp::kPipe1));
      uint64_t const fep = CSensorInterfaceWendo::kFep[n];
      sif.Enable(true, true);
      EXPECT_EQ(Fe(c.base) & 0x11, 0x11u);
      EXPECT_EQ(Fe(fep) & 0x100, 0x100u);
      sif.Config(4000, 3000, static_cast<eFEPixelFormat>(2));
      EXPECT_EQ(Fe(c.base + (c.rev ? 0x34 : 0x30)), 4000u | 3000u << 16);
      EXPECT_EQ(Fe(c.base + (c.rev ? 0x30 : 0x2C)), 2u << 8);
      }();
    }
  });
}

TEST_F(FrontEndDma, SensorInterfaceFepFieldsAndTheirLimits) {
  camera::fakes::Recorder::Instance().Reset();
  camera::fakes::Recorder::Instance().Script("ChipRevGet", {1, 1, 1, 1, 1, 1, 1, 1});
  OnKernel([this] {
    CSensorInterfaceWendo sif("SIF", nullptr, At(0x8000), At(0x8000, isp::kPipe1));
    uint64_t const fep = 0x0C000;
    sif.UpdateBandwidth(101, 250);
    EXPECT_EQ(Fe(0x8000 + 0x2C), 2u | 3u << 8);
    sif.ThumbDownScaleSet(0x85, 0x13);
    EXPECT_EQ(Fe(fep + 0x11C), 0x85u | 0x13u << 16);
    EXPECT_EQ(Fe(fep + 0x124), (0x05u << 1) | (0x13u << 17));
    // Eight values asked for, four registers there: four written.
    uint16_t const first[8] = {1, 2, 3, 4, 5, 6, 7, 8}, second[8] = {9, 10, 11, 12, 13, 14, 15, 16};
    hw.log().Clear();
    sif.PreClipSet(first, second, 8, 0xFFFFF);
    EXPECT_EQ(hw.log().Entries().size(), 9u);
    EXPECT_EQ(Fe(fep + 0x134), 4u);
    EXPECT_EQ(Fe(fep + 0x144), 12u);
    EXPECT_EQ(Fe(fep + 0x148), 0x3FFFu);
    CSensorInterface::PDMParams p;
    for (unsigned i = 0; i < 16; ++i) p.first[i] = p.second[i] = p.third[i] = 0xFFFFFFFF;
    SetFe(fep + 0x010, 0x8);
    sif.PDMSetParams(p);
    EXPECT_EQ(Fe(fep + 0x010), 0x1FFFFFFFu);
    EXPECT_EQ(Fe(fep + 0x050), 0x1FFF1FFFu);
    EXPECT_EQ(Fe(fep + 0x0CC), 0x07FF07FFu);
    sif.BinConfig(true, 320, 240);
    EXPECT_EQ(Fe(fep) & 0x1D, 0xCu);
    EXPECT_EQ(Fe(fep + 0x0F8), 320u | 240u << 16);
    sif.SifDMAPacked(true);
    EXPECT_EQ(Fe(fep) & 0x401, 0x401u);
    sif.ThumbConfig(true, 1, 2, 3, 4, false);
    EXPECT_EQ(Fe(fep + 0x110) & 0xF03, 0x601u);
    EXPECT_EQ(Fe(fep) & 1, 0u);
    sif.InputSet(static_cast<eImageSensorInterface>(3), 0);
    EXPECT_EQ(Fe(0x8000 + 0x04), 3u);
    SetFe(0xD8, 0x11);
    SetFe(0xDC, 0x22);
    uint32_t lo = 0, hi = 0;
    sif.TimeCodeGet(&lo, &hi);
    EXPECT_EQ(lo, 0x11u);
    EXPECT_EQ(hi, 0x22u);
  });
}

}  // namespace
