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

// The map registers of both PRE maps: map 2's control (enable, width and
// height unscaled), steps (12 bits), inverse steps (14 bits, so a ratio of
// one reads 0) and size; map 1's the same with bit 0 written 0 and an
// 11-bit size; the configuration's word 28 in 0x180 bits 8-26 under the
// coefficient K and the three map enables; the strides, sizes and enables
// of the seven maps; the input's stride, streaming and UV words.
TEST_F(CameraBlockDrivers, FaceDetectorMapRegistersStridesAndFlags) {
  WithEngine([&] {
    ASSERT_TRUE(CIspFDRegConfigWendo::Init(3));
    {
      CIspFDRegConfigWendo fd("fd", nullptr, 1, 0);
      CISPAHFD1p4Drv pre("AHFD", nullptr, &fd);
      CISPAHFDDrv& base = pre;
      EXPECT_EQ(pre.GetTMEMapSize(), 24576u);
      EXPECT_EQ(base.GetTMEMapSize(), 24576u);
      sBTRect const wide{0, 0, 3000, 2250};
      pre.SetInputPictureSize(4000, 3000, &wide);
      fd.image[0x138 / 4] = fd.image[0x160 / 4] = 0xFFFFFFFF;
      pre.ConfigInputPictureSize();
      EXPECT_EQ(fd.Word(0x138), 0u);
      EXPECT_EQ(fd.Word(0x160), 0u);
      fd.image[0x164 / 4] = 0xFFFFFFFF;
      pre.SetPREOutputSize(4000, 3000, 4000, 0, nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(fd.Word(0x13C) & 7, 1u);
      EXPECT_EQ(fd.Word(0x140), 75u | 75u << 16);
      EXPECT_EQ(fd.Word(0x144), 13981u | 13981u << 16);
      EXPECT_EQ(fd.Word(0x148), 2560u | 1920u << 16);
      EXPECT_EQ(fd.Word(0x154), 1u);
      EXPECT_EQ(fd.Word(0x164) & 7, 0u);
      EXPECT_EQ(fd.Word(0x17C), 1u);
      fd.image[0x180 / 4] = 0;
      sFDPreConfig config{};
      config.words[28] = 0xFFF80001;
      pre.PREInit(&config);
      EXPECT_EQ(fd.Word(0x180), 0x38000100u);
      pre.SetCoefK(0xAB);
      pre.PREMapEnable(false, true, false);
      EXPECT_EQ(fd.Word(0x180), 0x100001ABu);
      uint32_t offsets[7], sizes[7];
      uint16_t strides[7];
      bool enables[7];
      pre.ComputePREMapsInfo(offsets, sizes, strides, enables);
      uint32_t const wantSizes[7] = {1280u * 960, 307200, 307200, 307200, 1280u * 960, 3072, 2560u * 1920};
      uint16_t const wantStrides[7] = {1280, 640, 640, 1, 1, 1, 2560};
      bool const wantEnables[7] = {true, true, true, false, true, false, true};
      for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(sizes[k], wantSizes[k]) << k;
        EXPECT_EQ(strides[k], wantStrides[k]) << k;
        EXPECT_EQ(enables[k], wantEnables[k]) << k;
      }
      // Unscaled maps: every flag set, an inverse step of one reads 0.
      sBTRect const vga{0, 0, 640, 480};
      pre.SetInputPictureSize(640, 480, &vga);
      uint16_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
      pre.SetPREOutputSize(640, 480, 640, 0, &w1, &h1, &w2, &h2);
      EXPECT_EQ(w1, 640);
      EXPECT_EQ(h1, 480);
      EXPECT_EQ(w2, 640);
      EXPECT_EQ(h2, 480);
      EXPECT_EQ(fd.Word(0x13C) & 7, 7u);
      EXPECT_EQ(fd.Word(0x164) & 7, 6u);
      EXPECT_EQ(fd.Word(0x140), 64u | 64u << 16);
      EXPECT_EQ(fd.Word(0x144), 0u);
      EXPECT_EQ(fd.Word(0x170), 640u | 480u << 16);
      // The base's answer for a driver that computes no maps.
      uint16_t a = 0, b = 0, c = 0, d = 0;
      base.GetActualMapSize(0, 0, &vga, 640, 480, 640, 0, &a, &b, &c, &d);
      EXPECT_EQ(a, 640);
      EXPECT_EQ(d, 480);
      // Every input format over 0x10C = 3 and 0x184 = 3: the format bits,
      // and 0x10C's two bits kept (formats 0-2) or replaced.
      struct Format {
        uint32_t format, word184, word10C;
      };
      for (Format f : {Format{0, 1, 3}, Format{1, 0, 3}, Format{2, 2, 3}, Format{3, 1, 1}, Format{4, 1, 3},
                       Format{5, 1, 0}, Format{6, 0, 3}, Format{7, 0, 0}, Format{8, 2, 0}}) {
        fd.image[0x10C / 4] = 3;
        fd.image[0x184 / 4] = 3;
        pre.SetInputPictureFormat(f.format);
        EXPECT_EQ(fd.Word(0x184), f.word184) << f.format;
        EXPECT_EQ(fd.Word(0x10C), f.word10C) << f.format;
      }
      // The input's words.
      pre.SetInputPictureStride(0x1234, 0x5678, 0x9ABC);
      EXPECT_EQ(fd.Word(0x110), 0x12340000u);
      EXPECT_EQ(fd.Word(0x114), 0x9ABC5678u);
      pre.SetInputStreamingMode(3);
      EXPECT_EQ(fd.Word(0x12C) & 2, 2u);
      pre.SetInputStreamingMode(0);
      EXPECT_EQ(fd.Word(0x12C) & 2, 0u);
      pre.SetUVAlignment(3, 1, 0xFFFF);
      EXPECT_EQ(fd.Word(0x18C), 7u);
      pre.SetUVAlignment(0, 2, 1);
      EXPECT_EQ(fd.Word(0x18C), 4u);
    }
    CIspFDRegConfigWendo::Destroy();
  });
}

// The PRE maps' limits: width1 at most 1280 (a multiple of 8 below it),
// height1 at most 1280 (a multiple of 4), the second map's width capped at
// 2560 (a multiple of 64) and its height even.
TEST(CameraBlockDriverBases, ThePreMapsLimits) {
  struct Case {
    uint32_t crop, width, height, limit;
    uint32_t w1, h1, w2, h2;
  };
  for (Case c : {Case{640, 640, 4000, 640, 640, 1280, 640, 1280}, Case{1279, 1279, 1000, 4000, 1272, 992, 1216, 948},
                 Case{5000, 5000, 1000, 9000, 1280, 256, 2560, 512}, Case{500, 600, 300, 2000, 496, 248, 448, 224}}) {
    CISPAHFD1p4Drv::sMaps const m = CISPAHFD1p4Drv::PREMapSizes(c.crop, c.width, c.height, c.limit);
    EXPECT_EQ(m.width1, c.w1) << c.crop;
    EXPECT_EQ(m.height1, c.h1) << c.crop;
    EXPECT_EQ(m.width2, c.w2) << c.crop;
    EXPECT_EQ(m.height2, c.h2) << c.crop;
  }
}

TEST(CameraBlockDriverBases, EveryMapSizeOfTheFaceDetectorBaseIs64) {
  struct Plain : CISPAHFDDrv {
    using CISPAHFDDrv::CISPAHFDDrv;
  } plain("AHFD", nullptr);
  uint16_t out[4] = {1, 2, 3, 4};
  plain.SetPREOutputSize(640, 480, 640, 0, &out[0], &out[1], &out[2], &out[3]);
  for (uint16_t v : out) EXPECT_EQ(v, 64);
  uint16_t actual[4] = {1, 2, 3, 4};
  plain.GetActualMapSize(0, 0, nullptr, 640, 480, 640, 0, &actual[0], &actual[1], &actual[2], &actual[3]);
  for (uint16_t v : actual) EXPECT_EQ(v, 64);
  EXPECT_EQ(plain.GetPREMapSize(), 64u);
  EXPECT_EQ(plain.GetTMEMapSize(), 64u);
  EXPECT_EQ(plain.GetFVAR(), 0u);
  EXPECT_EQ(plain.Reset(), 0u);
}

// The algorithm controller reaches the drivers through their bases: each
// operation of the face detector's pre-processing lands in the driver's
// image, not in the base's defaults.
TEST_F(CameraBlockDrivers, TheFaceDetectorDriverAnswersThroughItsBase) {
  WithEngine([&] {
    ASSERT_TRUE(CIspFDRegConfigWendo::Init(3));
    {
      CIspFDRegConfigWendo fd("fd", nullptr, 1, 0);
      CIspFDRegConfigWendo readBack("rb", nullptr, 1, 0);
      CISPAHFD1p4Drv pre("AHFD", nullptr, &fd);
      CISPAHFDDrv& base = pre;
      EXPECT_EQ(base.GetFVAR(), 0u);
      readBack.image[0x220 / 4] = 0x5A5A;
      base.SetReadRegConfig(&readBack);
      EXPECT_EQ(base.GetFVAR(), 0x5A5Au);
      sBTRect const crop{3, 0, 33, 10};
      base.SetInputPictureSize(640, 480, &crop);
      EXPECT_EQ(fd.Word(0x188), 640u | 480u << 16);
      EXPECT_EQ(fd.Word(0x130), 2u | 65u << 16);
      base.SetInputStreamingMode(1);
      EXPECT_EQ(fd.Word(0x12C) & 2, 2u);
      base.SetInputPictureFormat(8);
      EXPECT_EQ(fd.Word(0x184) & 3, 2u);
      base.SetInputPictureStride(1, 2, 3);
      EXPECT_EQ(fd.Word(0x114), 2u | 3u << 16);
      base.SetUVAlignment(1, 0, 0);
      EXPECT_EQ(fd.Word(0x18C), 1u);
      base.ConfigPREAXIGenCache(0x1F);
      EXPECT_EQ(fd.Word(0x108) >> 14 & 0xF, 0xFu);
      fd.image[0x180 / 4] = 0;
      base.SetCoefK(9);
      base.PREMapEnable(true, false, false);
      EXPECT_EQ(fd.Word(0x180), 9u | 1u << 27);
      sFDPreConfig config{};
      config.words[28] = 1;
      base.PREInit(&config);
      EXPECT_EQ(fd.Word(0x118), 16u | 2u << 16);
      EXPECT_EQ(fd.Word(0x180), 9u | 1u << 8 | 7u << 27);
      uint16_t w1 = 0;
      base.SetPREOutputSize(640, 480, 640, 0, &w1, nullptr, nullptr, nullptr);
      EXPECT_EQ(w1, 64);  // the crop's width (33, taken as 64)
      EXPECT_EQ(base.GetPREMapSize(), pre.GetPREMapSize());
      EXPECT_NE(base.GetPREMapSize(), 64u);
      uint32_t offsets[7] = {};
      base.ComputePREMapsInfo(offsets, nullptr, nullptr, nullptr);
      EXPECT_EQ(offsets[0], 192u);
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
  // Over words of all ones: the fields replaced, the bits around them kept.
  for (uint32_t& w : words) w = 0xFFFFFFFF;
  float const d[3] = {1.0f, 0.25f, 0.125f};
  hue.Config(2.0f, d, 0x10, 0x20, 1);
  EXPECT_EQ(words[0x1C / 4], 0xFFFFFFFFu);
  EXPECT_EQ(words[0x20 / 4], 0xFFFF0010u);
  EXPECT_EQ(words[0x24 / 4], 0xFFFF0020u);
  EXPECT_EQ(words[0x28 / 4], 0xFFFF0400u);  // 1024 / 1
  EXPECT_EQ(words[0x30 / 4], 0xFFFF2000u);  // 1024 / 0.125
  EXPECT_EQ(words[0x40 / 4], 0xFFFF4000u);  // 1 x 16384
  EXPECT_EQ(words[0x48 / 4], 0xFFFF0800u);  // 0.125 x 16384
  EXPECT_EQ(words[0x4C / 4], 0xFFFF0800u);  // 2 x 1024
  words[0x1C / 4] = 0x10;
  hue.Config(0.0f, nullptr, 0, 0, 0);
  EXPECT_EQ(words[0x1C / 4], 0x17u);
  for (uint32_t& w : words) w = 0xFFFFFFFF;
  hue.MCConfig(false);
  EXPECT_EQ(words[0x18 / 4], 0xF7F7FFF0u);
  EXPECT_EQ(words[0x50 / 4], 0xFFFF0490u);
  EXPECT_EQ(words[0x54 / 4], 0x8CCD8021u);
  EXPECT_EQ(words[0x58 / 4], 0xE4FF50CFu);
  EXPECT_EQ(words[0x5C / 4], 0xFFFF8000u);
  EXPECT_EQ(words[0x60 / 4], 0xFFFFFF40u);
  EXPECT_EQ(words[0x64 / 4], 0xE0FF4001u);
  EXPECT_EQ(words[0x68 / 4], 0xFFFFFC82u);
  EXPECT_EQ(words[0x6C / 4], 0xFFFF39B5u);
  hue.Enable(false);
  EXPECT_EQ(words[0x14 / 4], 0xFFFFFFFEu);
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

// The block-address drivers through their bases: the Wendo operations,
// not the bases' empty defaults, write the words.
TEST_F(CameraBlockAddressDrivers, TheBlockDriversAnswerThroughTheirBases) {
  CISPGOCDrvWendo goc("GOC", nullptr, Block());
  CISPGOCDrv& g = goc;
  g.GainShiftSet(static_cast<eColorChannel>(1), 0xF);
  EXPECT_EQ(words[0x18 / 4], 7u << 20);
  g.ClipsSet(static_cast<eColorChannel>(0), 0x3FFFF, 0x1FFFF);
  EXPECT_EQ(words[0x44 / 4], 0x1FFFFu);
  EXPECT_EQ(words[0x54 / 4], 0xFFFFu);
  words[0x64 / 4] = 0xFFFFFFFF;
  EXPECT_EQ(g.GetLowCount(static_cast<eColorChannel>(0)), 0x3FFFFFu);
  std::memset(words, 0, sizeof words);
  CISPHueMapDrvWendo hue("Hue", nullptr, Block());
  CISPHueMapDrv& h = hue;
  h.SetSrcSize(5, 6);
  EXPECT_EQ(words[0], 5u | 6u << 16);
  h.MCConfig(true);
  EXPECT_EQ(words[0x18 / 4], 0x07070001u);
  float const c[3] = {1.0f, 1.0f, 1.0f};
  h.Config(1.0f, c, 1, 2, 0);
  EXPECT_EQ(words[0x4C / 4], 1024u);
  EXPECT_EQ(h.Reset(), 0u);
  CISPLSCDrvWendo lsc("LSC", nullptr, Block());
  CISPLSCDrv& l = lsc;
  l.GridIntervalSet(11, 12);
  EXPECT_EQ(words[0x18 / 4], 11u);
  EXPECT_EQ(words[0x1C / 4], 12u);
  l.DMAInfo();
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
  EXPECT_EQ(words[0x28 / 4], 1u);
  lsc.GridSpacingSet(7, 6);
  EXPECT_EQ(words[0x20 / 4], 3u | 2u << 16);
  lsc.ConfigFirstPix(6);
  EXPECT_EQ(words[0x14 / 4], 2u);
  lsc.RegionSet(4, 5, 0x2006, 7);
  EXPECT_EQ(words[0x10 / 4], 6u | 7u << 16);
  sBTRect region{};
  lsc.RegionGet(&region);
  EXPECT_EQ(region.width, 2u);
  EXPECT_EQ(region.height, 2u);
  lsc.Enable(true);
  EXPECT_EQ(words[0] & 1, 0u);
  lsc.Enable(false);
  EXPECT_EQ(words[0] & 1, 1u);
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
