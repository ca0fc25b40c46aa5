// The front end's DMA engines and sensor interfaces on the ISP model: the
// field masks and what each write keeps, the source engine's lower
// registers, the format names and sizes, the info line, the interface's
// DMAs and FEP block by revision, and a base that names no interface.
#include <cstring>
#include <string>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/board_tables.h"
#include "camera/fe_dma.h"
#include "camera/sensor_interface.h"
#include "camera/shared_services.h"
#include "camera/system_configurator.h"
#include "fe_fixture.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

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
    dst.CompandSet(false, true);
    EXPECT_EQ(Fe(0x7862C + 0x10) >> 18 & 3, 2u);
    // The compression addresses keep their low seven bits, the base its
    // low six; the third address is the first's; the pitch in bits 2-29;
    // the tile offset read in 28 bits; compression's enable then the
    // engine's.
    for (uint64_t r : {0x14, 0x3C, 0x40, 0x44, 0x38}) SetFe(0x7862C + r, 0xFFFFFFFF);
    dst.DMACmpConfig(reinterpret_cast<void*>(0x40000000ull), 0x100, 0x80, 0x1004);
    EXPECT_EQ(Fe(0x7862C + 0x3C), 0x4000017Fu);
    EXPECT_EQ(Fe(0x7862C + 0x44), 0x4000017Fu);
    EXPECT_EQ(Fe(0x7862C + 0x40), 0x400001FFu);
    EXPECT_EQ(Fe(0x7862C + 0x38), 0xC0001007u);
    SetFe(0x7862C + 0x54, 0xF2345678);
    EXPECT_EQ(dst.DMACmpTileOffsetGet(), 0x02345678u);
    dst.DMAConfigBaseStride(reinterpret_cast<void*>(0x12345680ull), 0x40);
    EXPECT_EQ(Fe(0x7862C + 0x14), 0x123456BFu);
    dst.CmpEnable(true);
    EXPECT_EQ(Fe(0x7862C + 0x34) & 1, 1u);
    EXPECT_EQ(Fe(0x7862C) & 1, 1u);
    dst.CmpEnable(false);
    EXPECT_EQ(Fe(0x7862C + 0x34) & 1, 0u);
    EXPECT_EQ(Fe(0x7862C) & 1, 0u);
    // The region: offset 13 bits a field, size 14, the bits around kept.
    SetFe(0x7862C + 0x2C, 0xFFFFFFFF);
    SetFe(0x7862C + 0x30, 0xFFFFFFFF);
    dst.RegionSet(0x2005, 7, 0x7009, 11);
    EXPECT_EQ(Fe(0x7862C + 0x2C), 0xE000E000u | 5u | 7u << 16);
    EXPECT_EQ(Fe(0x7862C + 0x30), 0xC000C000u | 0x3009u | 11u << 16);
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
  OnKernel([this] {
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
    // The block count in its eleven bits; an unpacked source engine.
    SetFe(0x7862C + 0x04, 0xFFFFFC05);
    CDMADrvWendoSrc src("SIFDMAIn", nullptr, At(0x780E8), At(0x780E8, isp::kPipe1));
    src.Config(16, 8, Fmt(0), Pack(0), Cmp(0));
    src.Enable(true);
    yomble::testing::Clear();
    dst.CObject::Info(&CLogger::Print);
    src.CObject::Info(&CLogger::Print);
    EXPECT_NE(yomble::testing::Captured().find("Format: RAW10 PACKED, Nblks (1029). \n"), std::string::npos);
    EXPECT_NE(yomble::testing::Captured().find(
                  " SIFDMAIn: Width: (0016), Height: (0008), Size: (128), Format: RAW8 UNPACKED, Nblks (0). \n"),
              std::string::npos)
        << yomble::testing::Captured();
  });
}

// Every interface's registers by address: its DMAs, its FEP block and its
// control block in both banks (the bank-1 copies 0x100000 above).
TEST_F(FrontEndDma, EachInterfacesDmasAndFepBlockByAddress) {
  camera::fakes::Recorder::Instance().Reset();
  camera::fakes::Recorder::Instance().Script("ChipRevGet", {1, 1, 1, 1, 1, 1, 1, 1});
  struct Case {
    uint64_t base, in, out, thumb, fep;
  };
  OnKernel([this] {
    for (Case c : {Case{0x8000, 0x780E8, 0x7862C, 0x785F8, 0x0C000}, Case{0x8078, 0x78130, 0x78708, 0x786D4, 0x10000},
                   Case{0x80F0, 0x78178, 0x787E4, 0x787B0, 0x14000}, Case{0x8168, 0x7819C, 0x788C0, 0x7888C, 0x18000}}) {
      CSensorInterfaceWendo sif("SIF", nullptr, At(c.base), At(c.base, isp::kPipe1));
      ASSERT_NE(sif.InputDMAGet(), nullptr) << std::hex << c.base;
      EXPECT_STREQ(sif.InputDMAGet()->Name(), "SIFDMAIn");
      EXPECT_STREQ(sif.ThumbOutputDMAGet()->Name(), "ThumbDMAOut");
      EXPECT_EQ(sif.InputDMAGet()->RegisterBaseGet(), At(c.in)) << std::hex << c.base;
      EXPECT_EQ(sif.OutputDMAGet()->RegisterBaseGet(), At(c.out)) << std::hex << c.base;
      EXPECT_EQ(sif.ThumbOutputDMAGet()->RegisterBaseGet(), At(c.thumb)) << std::hex << c.base;
      sif.OutputDMAGet()->RegisterBankSelect(kRegisterBank1);
      EXPECT_EQ(sif.OutputDMAGet()->RegisterBaseGet(), At(c.out, isp::kPipe1)) << std::hex << c.base;
      hw.log().Clear();
      sif.ConfigFEPSrcSize(0x4321, 0x4567);
      sif.Crop(1, 2, 3, 4);
      EXPECT_EQ(Fe(c.fep + 0x004), 0x0321u | 0x0567u << 16) << std::hex << c.base;
      EXPECT_EQ(Fe(c.fep + 0x008), 1u | 2u << 16);
      EXPECT_EQ(Fe(c.fep + 0x00C), 3u | 4u << 16);
      SetFe(c.fep + 0x0FC, 0xFFFFFFFF);
      sif.PixelScaleOffsetConfig(0x13, 0x2222);
      EXPECT_EQ(Fe(c.fep + 0x0FC), 0xFFF32222u);
      SetFe(0xD8 + 8 * (c.fep / 0x4000 - 3), 0x71);
      SetFe(0xDC + 8 * (c.fep / 0x4000 - 3), 0x72);
      uint32_t lo = 0, hi = 0;
      sif.TimeCodeGet(&lo, &hi);
      EXPECT_EQ(lo, 0x71u);
      EXPECT_EQ(hi, 0x72u);
    }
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
    // Over a register of all ones: the low bytes of both replaced (0x124's
    // bits 0 and 16 too), bits 8-15 and 24-31 kept.
    SetFe(fep + 0x11C, 0xFFFFFFFF);
    SetFe(fep + 0x124, 0xFFFFFFFF);
    sif.ThumbDownScaleSet(0x02, 0x40);
    EXPECT_EQ(Fe(fep + 0x11C), 0xFF40FF02u);
    EXPECT_EQ(Fe(fep + 0x124), 0xFF80FF04u);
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
    SetFe(fep + 0x110, 0xFFFFFFFF);
    sif.ThumbConfig(true, 1, 2, 3, 4, false);
    EXPECT_EQ(Fe(fep + 0x110), 0xFFFFF6FDu);  // bits 1, 8 and 11 cleared, 0, 9 and 10 set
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

// The interface's input: 0 becomes 2 when the channel's board record has
// 1 in its sixth word (the sensor comes through the second input), 0
// otherwise and for a channel the board lacks; any other input stands.
// The bandwidth register: hundredths rounded up, the second value at bit 8
// (seven bits), or at bit 9 (six bits) in a diagnostics image.
TEST_F(FrontEndDma, TheInputFollowsTheBoardsWiringAndTheBandwidthTheImage) {
  camera::fakes::Recorder::Instance().Reset();
  camera::fakes::Recorder::Instance().Script("ChipRevGet", {1, 1, 1, 1, 1, 1, 1, 1});
  OnKernel([this] {
    sVirtualChannelConnectivity rows[2] = {};
    rows[0].connectivity.MIPI = 1;
    rows[1].connectivity.MIPI = 2;
    sVirtualChannelConnectivity* const savedList = CSystemConfigurator::vcList;
    uint64_t const savedCount = CSystemConfigurator::totVCs;
    CSystemConfigurator::vcList = rows;
    CSystemConfigurator::totVCs = 2;
    CSensorInterfaceWendo sif("SIF", nullptr, At(0x8078), At(0x8078, isp::kPipe1));
    struct Case {
      int input;
      uint64_t channel;
      uint32_t written;
    };
    for (Case c : {Case{0, 0, 2}, Case{0, 1, 0}, Case{0, 7, 0}, Case{1, 0, 1}, Case{6, 0, 2}, Case{4, 0, 2}}) {
      SetFe(0x8078 + 0x04, 0xFFFFFFFF);
      sif.InputSet(static_cast<eImageSensorInterface>(c.input), c.channel);
      EXPECT_EQ(Fe(0x8078 + 0x04), c.written) << c.input << " on " << c.channel;
    }
    CSystemConfigurator::vcList = savedList;
    CSystemConfigurator::totVCs = savedCount;

    bool const diags = CEnvironment::bDiagsImage;
    struct Bandwidth {
      bool diags;
      uint32_t a, b, word;
    };
    for (Bandwidth c : {Bandwidth{false, 100, 100, 1u | 1u << 8}, Bandwidth{false, 12700, 12801, 0x7Fu | 1u << 8},
                        Bandwidth{false, 0, 201, 3u << 8}, Bandwidth{true, 101, 6300, 2u | 0x3Fu << 9},
                        Bandwidth{true, 1, 6401, 1u | 1u << 9},
                        // The largest rates round up too (42,949,673 hundreds, 0x29 in
                        // seven bits; 0x29 in six bits in a diagnostics image).
                        Bandwidth{false, 0xFFFFFFFF, 0xFFFFFFFF, 0x29u | 0x29u << 8},
                        Bandwidth{true, 4294967200u, 0xFFFFFFFF, 0x28u | 0x29u << 9}}) {
      CEnvironment::bDiagsImage = c.diags;
      SetFe(0x8078 + 0x2C, 0xFFFFFFFF);
      sif.UpdateBandwidth(c.a, c.b);
      EXPECT_EQ(Fe(0x8078 + 0x2C), c.word) << c.diags << " " << c.a << " " << c.b;
    }
    CEnvironment::bDiagsImage = diags;
  });
}

// The DMA section of a frame's host metadata: only an enabled engine takes
// one, and fills the name (32 bytes), valid 1, the packed bit, the format,
// its bits per pixel, the width and the height; the list's count grows by
// one per section, and a list already holding sixteen hands out none.
TEST_F(FrontEndDma, AnEnabledEngineFillsItsSectionOfTheHostMetadata) {
  OnKernel([this] {
    CHostMetaDataService service;
    std::vector<uint8_t> meta(2048, 0xAB);
    uint32_t const list = 512, none = 0;
    std::memcpy(meta.data() + 112, &list, 4);
    std::memcpy(meta.data() + list, &none, 4);
    CDMADrvWendoDst dst("SIFDMAOut", nullptr, At(0x7862C), At(0x7862C, isp::kPipe1));
    dst.Config(1920, 1080, Fmt(2), Pack(1), Cmp(0));
    dst.DMAConfigInfoGet(0, meta.data(), 2048);
    uint32_t count = 99;
    std::memcpy(&count, meta.data() + list, 4);
    EXPECT_EQ(count, 0u);  // disabled: nothing taken
    dst.Enable(true);
    dst.DMAConfigInfoGet(0, meta.data(), 2048);
    std::memcpy(&count, meta.data() + list, 4);
    ASSERT_EQ(count, 1u);
    uint8_t const* e = meta.data() + list + 4;
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(e)), "SIFDMAOut");
    EXPECT_EQ(e[0x1F], 0u);  // the stored name's bytes, zeros after it
    EXPECT_EQ(e[0x20], 1u);
    EXPECT_EQ(e[0x21], 1u);
    EXPECT_EQ(e[0x22], 2u);
    EXPECT_EQ(e[0x23], 12u);
    uint16_t w = 0, h = 0;
    std::memcpy(&w, e + 0x24, 2);
    std::memcpy(&h, e + 0x26, 2);
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    EXPECT_EQ(e[0x28], 0xABu);  // the next section untouched
    // A source engine's fields one word lower; a full list takes no more.
    CDMADrvWendoSrc src("SIFDMAIn", nullptr, At(0x780E8), At(0x780E8, isp::kPipe1));
    src.Config(64, 48, Fmt(17), Pack(0), Cmp(0));
    src.Enable(true);
    src.DMAConfigInfoGet(0, meta.data(), 2048);
    e = meta.data() + list + 4 + 40;
    EXPECT_EQ(e[0x21], 0u);
    EXPECT_EQ(e[0x22], 17u);
    EXPECT_EQ(e[0x23], 32u);
    std::memcpy(&w, e + 0x24, 2);
    std::memcpy(&h, e + 0x26, 2);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    uint32_t const full = 16;
    std::memcpy(meta.data() + list, &full, 4);
    std::vector<uint8_t> const before = meta;
    src.DMAConfigInfoGet(0, meta.data(), 2048);
    EXPECT_EQ(meta, before);
  });
}

}  // namespace
