// The back end's small block drivers: the interface block into a job's
// shadow (and from there into a bank), the face detector's pre-processing
// into the detector's image, and the block-address drivers (hue map,
// gain/offset/clip, lens shading) on plain words.
#include <cstring>
#include <vector>

#include "camera/isp_block_drivers.h"
#include "engine_fixture.h"

namespace {

using camera_engine_testing::EngineTest;
using Shadow = CIspHWRegConfigWendo;

class CameraBlockDrivers : public EngineTest {};

// The interface block writes only its fields and widens both the span of
// section 0 and of its own section, so the change reaches the bank.
TEST_F(CameraBlockDrivers, TheInterfaceBlockMarksItsWritesAndReachesTheBank) {
  WithEngine([&] {
    Shadow job("job", nullptr, 1, 0);
    job.WriteRegValue(0x70000, 0xE000F000);
    job.WriteRegValue(0x70004, 0xFFFFFFFF);
    job.UpdatePartVer(28);
    CISPBEIFDrvWendo beif("BEIF", nullptr, &job);
    EXPECT_EQ(beif.SectionId(), 28u);
    beif.SrcFrameSizeSet(0x1F40, 0xFFFF);  // width keeps 12 bits, height 13
    EXPECT_EQ(job.Word(0x70000), 0xE000F000u | 0xF40u | 0x1FFFu << 16);
    beif.BEIFConfig(0xDEAD, 2, true);
    EXPECT_EQ(job.Word(0x70004), (0xFFFFFFFFu & ~0x610u) | 2u << 9);
    beif.BEIFConfig(0, 7, false);
    EXPECT_EQ(job.Word(0x70004) & 0x610u, 0x610u);
    EXPECT_EQ(job.section(0).lowest, 0x70000u);
    EXPECT_EQ(job.section(0).highest, 0x70004u);
    EXPECT_EQ(job.section(28).lowest, 0x70000u);
    EXPECT_EQ(job.section(28).highest, 0x70004u);
    // The change reaches bank 1 with the section's load.
    uint32_t const before = job.group(isp_map::kSections[28].groups[0]).uuid;
    job.UpdatePartVer(28);
    EXPECT_NE(job.group(isp_map::kSections[28].groups[0]).uuid, before);
    ASSERT_EQ(CIspHWRegConfig::pHWBank[1]->CopySectionFrom(&job, 28, true, false, false), 0u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x70000), job.Word(0x70000));
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x70004), job.Word(0x70004));
    // A null shadow: nothing happens.
    CISPBEIFDrvWendo none("BEIF", nullptr, nullptr);
    none.SrcFrameSizeSet(1, 1);
    none.BEIFConfig(0, 1, true);
  });
}

TEST_F(CameraBlockDrivers, FaceDetectorPreProcessingFields) {
  WithEngine([&] {
    ASSERT_TRUE(CIspFDRegConfigWendo::Init(3));
    {
      CIspFDRegConfigWendo fd("fd", nullptr, 1, 0), readBack("rb", nullptr, 1, 0);
      CISPAHFD1p4Drv pre("AHFD", nullptr, &fd);
      // A crop of width 33 stores 64 and clears bit 0 of x.
      sBTRect const crop{11, 5, 33, 100};
      pre.SetInputPictureSize(640, 480, &crop);
      EXPECT_EQ(pre.Crop().x, 10u);
      EXPECT_EQ(pre.Crop().width, 64u);
      EXPECT_EQ(fd.Word(0x130), 10u | (10u + 63) << 16);
      EXPECT_EQ(fd.Word(0x134), 5u | (5u + 99) << 16);
      EXPECT_EQ(fd.Word(0x158), fd.Word(0x130));
      EXPECT_EQ(fd.Word(0x188), 640u | 480u << 16);
      // Formats: table rows, 9 and above change nothing.
      fd.image[0x10C / 4] = 0x3;
      pre.SetInputPictureFormat(0);
      EXPECT_EQ(fd.Word(0x184) & 3, 1u);
      EXPECT_EQ(fd.Word(0x10C), 3u);
      pre.SetInputPictureFormat(5);
      EXPECT_EQ(fd.Word(0x10C), 0u);
      pre.SetInputPictureFormat(4);
      EXPECT_EQ(fd.Word(0x10C), 3u);
      pre.SetInputPictureFormat(8);
      uint32_t const before184 = fd.Word(0x184), before10c = fd.Word(0x10C);
      pre.SetInputPictureFormat(9);
      pre.SetInputPictureFormat(0xFFFFFFFF);
      EXPECT_EQ(fd.Word(0x184), before184);
      EXPECT_EQ(fd.Word(0x10C), before10c);
      // The read-back word: 0 until a read-back shadow is set.
      readBack.image[0x220 / 4] = 0xF7A5;
      EXPECT_EQ(pre.GetFVAR(), 0u);
      pre.SetReadRegConfig(&readBack);
      EXPECT_EQ(pre.GetFVAR(), 0xF7A5u);
      // PRE sizes: crop width 3000 of 4000 gives width1 1280, width2 the cap.
      sBTRect const wide{0, 0, 3000, 2250};
      pre.SetInputPictureSize(4000, 3000, &wide);
      uint16_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
      pre.SetPREOutputSize(4000, 3000, 4000, 0, &w1, &h1, &w2, &h2);
      EXPECT_EQ(w1, 1280);
      EXPECT_EQ(h1, 960);
      EXPECT_EQ(w2, 2560 & 0x1FFC0);
      EXPECT_EQ(h2, 1920);
      EXPECT_EQ(fd.Word(0x170), 1280u | 960u << 16);
      EXPECT_EQ(fd.Word(0x168), (3000u * 64 / 1280) | (2250u * 64 / 960) << 16);
      EXPECT_EQ(fd.Word(0x16C), (1280u << 14) / 3000 | ((960u << 14) / 2250) << 16);
      // A zero width gives zero heights, no division.
      uint16_t a = 1, b = 1, c = 1, d = 1;
      pre.GetActualMapSize(0, 0, &wide, 0, 3000, 4000, 0, &a, &b, &c, &d);
      EXPECT_EQ(a, 0);
      EXPECT_EQ(b, 0);
      EXPECT_EQ(d, 0);
      // The seven maps from byte 192, each on a 64-byte boundary.
      pre.PREInit(nullptr);
      uint32_t offsets[7], sizes[7];
      uint16_t strides[7];
      bool enables[7];
      pre.ComputePREMapsInfo(offsets, sizes, strides, enables);
      EXPECT_EQ(offsets[0], 192u);
      for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(offsets[k + 1] % 64, 0u);
        EXPECT_EQ(offsets[k + 1], (offsets[k] + sizes[k] + 63) & ~63u);
      }
      EXPECT_EQ(sizes[4], 1280u * 960);
      EXPECT_EQ(sizes[5], 3072u);
      for (bool e : enables) EXPECT_TRUE(e);
      EXPECT_EQ(strides[0], 1280);
      EXPECT_EQ(pre.GetPREMapSize(), 1280u * 960 + 1280u * 960 + 2560u * 1920 + 1280u * 960 / 4 +
                                         ((640u * 960 + 127) & ~127u) + 3072);
      EXPECT_EQ(fd.Word(0x118), 16u | 2u << 16);
      pre.ConfigPREAXIGenCache(0x1F);
      EXPECT_EQ(fd.Word(0x108), 0xFu << 14);
    }
    CIspFDRegConfigWendo::Destroy();
  });
}

// Plain-word blocks in host memory (a register image's block).
class CameraBlockAddressDrivers : public ::testing::Test {
 protected:
  uint32_t words[64] = {};
  uint64_t Block() { return reinterpret_cast<uintptr_t>(words); }
};

TEST_F(CameraBlockAddressDrivers, HueMapRoundsHalvesAwayFromZeroAndWritesItsConstants) {
  CISPHueMapDrvWendo hue("Hue", nullptr, Block());
  words[0x14 / 4] = 0xFFFFFFFF;
  float const c[3] = {2048.0f, 0.5f, 0.0f};
  hue.Config(0.5f / 1024.0f, c, 0x12345, 7, 2);
  EXPECT_EQ(words[0x14 / 4], (0xFFFFFFFFu & ~0x13E7Eu) | 2u << 3 | 0x2002u);
  EXPECT_EQ(words[0x20 / 4], 0x2345u);
  EXPECT_EQ(words[0x28 / 4], 1u);     // 1024 / 2048 = 0.5 -> 1
  EXPECT_EQ(words[0x2C / 4], 2048u);  // 1024 / 0.5
  EXPECT_EQ(words[0x30 / 4], 0u);     // a zero value: no division
  EXPECT_EQ(words[0x44 / 4], 8192u);
  EXPECT_EQ(words[0x4C / 4], 1u);  // 0.5 -> 1
  words[0x18 / 4] = 0x0808000F;
  hue.MCConfig(false);
  EXPECT_EQ(words[0x18 / 4], 0x07070000u);
  EXPECT_EQ(words[0x50 / 4], 0x490u);
  EXPECT_EQ(words[0x54 / 4], 0x0CCD0021u);
  EXPECT_EQ(words[0x6C / 4], 0x39B5u);
  hue.MCConfig(true);
  EXPECT_EQ(words[0x18 / 4], 0x07070001u);
  hue.Config(1.0f, nullptr, 0, 0, 0);  // no coefficients: their words stay
  EXPECT_EQ(words[0x2C / 4], 2048u);
  hue.SetSrcSize(0xFFFF, 2);
  EXPECT_EQ(words[0], 0x1FFFu | 2u << 16);
}

TEST_F(CameraBlockAddressDrivers, GainOffsetClipChannelsOutOfRangeWriteNothing) {
  CISPGOCDrvWendo goc("GOC", nullptr, Block());
  struct Case {
    int channel;
    bool valid;
  } const cases[] = {{0, true}, {3, true}, {-1, false}, {4, false}, {1000, false}};
  for (Case const& k : cases) {
    std::memset(words, 0, sizeof(words));
    auto const ch = static_cast<eColorChannel>(k.channel);
    goc.GainSet(ch, 0x1234);
    goc.GainShiftSet(ch, 0xF);
    goc.OffsetsSet(ch, 0xFFFFFFFF, 0x10001);
    goc.ClipsSet(ch, 0xFFFFFFFF, 0xFFFFFFFF);
    words[(0x64 / 4) + (k.valid ? k.channel : 0)] = 0xFFFFFFFF;
    if (!k.valid) {
      for (uint32_t w = 0; w < 0x64 / 4; ++w) EXPECT_EQ(words[w], 0u) << k.channel;
      EXPECT_EQ(goc.GetLowCount(ch), 0u);
      continue;
    }
    uint32_t const c4 = static_cast<uint32_t>(k.channel);
    EXPECT_EQ(words[0x14 / 4 + c4], 0x1234u | 7u << 20);
    EXPECT_EQ(words[0x24 / 4 + c4], 0x1FFFFu);
    EXPECT_EQ(words[0x34 / 4 + c4], 0x10001u);
    EXPECT_EQ(words[0x44 / 4 + c4], 0x1FFFFu);
    EXPECT_EQ(words[0x54 / 4 + c4], 0xFFFFu);
    EXPECT_EQ(goc.GetLowCount(ch), 0x3FFFFFu);
  }
  std::memset(words, 0, sizeof(words));
  words[0x0C / 4] = 0xE000E000;
  goc.RegionSet(0xFFFF, 3, 100, 50);
  EXPECT_EQ(words[0x0C / 4], 0xE000E000u | 0x1FFFu | 3u << 16);
  sBTRect r;
  goc.RegionGet(&r);
  EXPECT_EQ(r.x, 0x1FFFu);
  EXPECT_EQ(r.y, 3u);
  goc.RegionGet(nullptr);
  for (int i = 0; i < 4; ++i) goc.GainSet(static_cast<eColorChannel>(i), static_cast<uint16_t>(10 + i));
  uint16_t g[4];
  goc.GainGet(g);
  EXPECT_EQ(g[3], 13);
  goc.Enable(false);
  EXPECT_EQ(words[0] & 1, 1u);
}

TEST_F(CameraBlockAddressDrivers, LensShadingAndANullBlock) {
  CISPLSCDrvWendo lsc("LSC", nullptr, Block());
  lsc.RegionSet(0xFFFF, 1, 2, 3);
  EXPECT_EQ(words[0x0C / 4], 0x1FFFu | 1u << 16);
  lsc.GridIntervalSet(0xDEADBEEF, 7);
  EXPECT_EQ(words[0x18 / 4], 0xDEADBEEFu);
  EXPECT_EQ(words[0x1C / 4], 7u);
  lsc.GridOffsetSet(0xFFFFFFFF, 1);
  EXPECT_EQ(words[0x24 / 4], 0x1FFFFFFFu);
  lsc.LSCTableSet(nullptr, 0);
  lsc.ConfigPixelFormat(1, 1);
  // Every block driver with a null block does nothing.
  CISPLSCDrvWendo none("LSC", nullptr, 0);
  none.RegionSet(1, 1, 1, 1);
  sBTRect r{9, 9, 9, 9};
  none.RegionGet(&r);
  EXPECT_EQ(r.x, 0u);
  CISPGOCDrvWendo g("GOC", nullptr, 0);
  g.GainSet(static_cast<eColorChannel>(0), 1);
  EXPECT_EQ(g.GetHighCount(static_cast<eColorChannel>(0)), 0u);
  CISPHueMapDrvWendo h("Hue", nullptr, 0);
  h.MCConfig(true);
}

}  // namespace
