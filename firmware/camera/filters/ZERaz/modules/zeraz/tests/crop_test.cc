// The buffer maths the AI camera adds: the window-filling bicubic resize and
// the crop of a box on the image pyramid, worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera/fd/bm_buffer.h"
#include "capture.h"

namespace {

using namespace fd;

AcV1InputPyramidInfo Pyramid(uint32_t format = 0) {
  AcV1InputPyramidInfo p{};
  p.format = format;
  p.numLevels = 4;
  uint32_t w = 1920, h = 1080;
  for (uint32_t l = 0; l < 4; ++l, w /= 2, h /= 2) {
    p.width[l] = w, p.height[l] = h;
    p.stride[2 * l] = p.stride[2 * l + 1] = w * (format ? 2 : 1);
  }
  return p;
}

TEST(AcCrop, BoxesOnThePyramidWorkedByHand) {
  // 200 x 200 at (100, 50) into 128 x 128 on level 0 (r 0.64): start 800/8,
  // 400/8; window at column 64 and row 50; step 16384 / 0.64 = 25600.
  AcV1CropResizeCfg c{};
  ASSERT_TRUE(acCropResizeGenerateConfig(1920, 1080, Pyramid(), 128, 128, 100, 50, 200, 200, kAcCropResizeOffsetMode, c));
  EXPECT_EQ(c.valid, 1);
  EXPECT_EQ(c.level, 0);
  EXPECT_EQ(c.lumaOffset, 64u + 1920u * 50u);
  EXPECT_EQ(c.chromaOffset, 64u + 1920u * 25u);
  EXPECT_EQ(c.srcWidth, 263u);
  EXPECT_EQ(c.srcHeight, 201u);
  EXPECT_EQ(c.x, 288);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.chromaX, 144);
  EXPECT_EQ(c.stepX, 25600);
  EXPECT_EQ(c.chromaStepY, 12800);
  EXPECT_EQ(c.dstWidth, 128);
  // 400 x 400 would shrink more than twice on level 0: level 1 (s 0.5).
  ASSERT_TRUE(acCropResizeGenerateConfig(1920, 1080, Pyramid(), 128, 128, 301, 51, 400, 400, kAcCropResizeOffsetMode, c));
  EXPECT_EQ(c.level, 1);
  EXPECT_EQ(c.x, 1204 - 8 * 128);  // round(150.5 x 8) = 1204, window at 128
  EXPECT_EQ(c.y, 204 - 8 * 24);    // round(25.5 x 8) = 204, window at row 24
  EXPECT_EQ(c.lumaOffset, 128u + 960u * 24u);
  // 284 x 284 shrinks by 0.45 on level 0, less than half: level 1 (0.9).
  ASSERT_TRUE(acCropResizeGenerateConfig(1920, 1080, Pyramid(), 128, 128, 301, 51, 284, 284, kAcCropResizeOffsetMode, c));
  EXPECT_EQ(c.level, 1);
  // A box at the level's corner: the window ends with the level (1920 - 1792
  // columns, 1080 - 1000 rows) rather than 163 x 101; the start inside it is
  // (14412 - 8 x 1792) / 8 = 8.5 and (8012 - 8 x 1000) / 8 = 1.5 pixels.
  ASSERT_TRUE(acCropResizeGenerateConfig(1920, 1080, Pyramid(), 128, 128, 1801.5f, 1001.5f, 100, 100,
                                         kAcCropResizeOffsetMode, c));
  EXPECT_EQ(c.level, 0);
  EXPECT_EQ(c.srcWidth, 128u);
  EXPECT_EQ(c.srcHeight, 80u);
  EXPECT_EQ(c.lumaOffset, 1792u + 1920u * 1000u);
  EXPECT_EQ(c.chromaOffset, 1792u + 1920u * 500u);
  EXPECT_EQ(c.x, 76);
  EXPECT_EQ(c.chromaX, 38);
  EXPECT_EQ(c.y, 12);
  EXPECT_EQ(c.chromaY, 6);
  // 10-bit samples: both offsets count two bytes per sample.
  ASSERT_TRUE(acCropResizeGenerateConfig(1920, 1080, Pyramid(1), 128, 128, 100, 50, 200, 200, kAcCropResizeOffsetMode, c));
  EXPECT_EQ(c.lumaOffset, 128u + 3840u * 50u);
  EXPECT_EQ(c.chromaOffset, 128u + 3840u * 25u);
  // Without offset mode: the whole level, not marked valid.
  ASSERT_TRUE(acCropResizeGenerateConfig(1920, 1080, Pyramid(), 128, 128, 100, 50, 200, 200, 0, c));
  EXPECT_EQ(c.valid, 0);
  EXPECT_EQ(c.srcWidth, 1920u);
  EXPECT_EQ(c.lumaOffset, 0u);
  EXPECT_EQ(c.x, 800);
  // A box of negative width or undefined height (its ratio is the other
  // side's, 0.64): the window's integer sizes saturate at 0 as the core
  // converts them, rather than wrapping to the rest of the level.
  ASSERT_TRUE(acCropResizeGenerateConfig(1920, 1080, Pyramid(), 128, 128, 100, 50, -200, 200, kAcCropResizeOffsetMode, c));
  EXPECT_EQ(c.srcWidth, 0u);
  EXPECT_EQ(c.srcHeight, 201u);
  ASSERT_TRUE(acCropResizeGenerateConfig(1920, 1080, Pyramid(), 128, 128, 100, 50, 200, std::nanf(""),
                                         kAcCropResizeOffsetMode, c));
  EXPECT_EQ(c.srcWidth, 263u);
  EXPECT_EQ(c.srcHeight, 0u);
}

TEST(AcCrop, BoxesNoLevelCanTake) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  AcV1InputPyramidInfo twoLevels = Pyramid();
  twoLevels.numLevels = 2;
  AcV1InputPyramidInfo none = Pyramid();
  none.numLevels = 0;
  struct Case {
    char const* what;
    AcV1InputPyramidInfo pyr;
    float x, y, w, h;
  } const cases[] = {
      {"more than four times enlarged", Pyramid(), 100, 50, 20, 20},
      {"4.5 times enlarged", Pyramid(), 100, 50, 28.44f, 28.44f},
      {"negative x", Pyramid(), -1, 50, 200, 200},
      {"negative y", Pyramid(), 100, -0.5f, 200, 200},
      {"past the right edge", Pyramid(), 1920, 50, 200, 200},
      {"past the bottom", Pyramid(), 100, 1080, 200, 200},
      {"too large for every level", twoLevels, 0, 0, 1000, 1000},
      {"no levels", none, 100, 50, 200, 200},
      {"format 2", Pyramid(2), 100, 50, 200, 200},
  };
  for (Case const& c : cases) {
    AcV1CropResizeCfg cfg{};
    cfg.valid = 1;
    EXPECT_FALSE(acCropResizeGenerateConfig(1920, 1080, c.pyr, 128, 128, c.x, c.y, c.w, c.h, kAcCropResizeOffsetMode, cfg))
        << c.what;
    EXPECT_EQ(cfg.valid, 0) << c.what;
  }
  EXPECT_NE(yomble::testing::Snapshot().find("Unexpected srcPyrInfo.format!"), std::string::npos);
}

TEST(AcResize, PartialBicubicFillsOnlyItsWindow) {
  // 23 x 23 into 89 x 89: destination column x samples source x / 4, so
  // every fourth cell is a source sample exactly; a constant stays constant.
  std::vector<float> src(23 * 23), dst(89 * 89, -1.0f);
  for (uint32_t r = 0; r < 23; ++r)
    for (uint32_t c = 0; c < 23; ++c) src[r * 23 + c] = static_cast<float>(r * 100 + c * c);
  BmBuffer s = BmBuffer::Floats(src.data(), 23, 23), d = BmBuffer::Floats(dst.data(), 89, 89);
  bmBufferPartialResizeCHW(s, kBmBufferResizeBicubic, 1, 36, 53, 40, 57, d);
  for (uint32_t r = 0; r < 89; ++r)
    for (uint32_t c = 0; c < 89; ++c) {
      bool const inside = r >= 36 && r < 53 && c >= 40 && c < 57;
      if (!inside) {
        ASSERT_EQ(dst[r * 89 + c], 0.0f) << r << "," << c;
      } else if (r % 4 == 0 && c % 4 == 0) {
        EXPECT_NEAR(dst[r * 89 + c], src[(r / 4) * 23 + c / 4], 1e-3) << r << "," << c;
      }
    }
  // Two planes of constants, the whole window; the corners align.
  std::vector<float> two(2 * 4 * 5), out(2 * 7 * 9, -1.0f);
  for (uint32_t i = 0; i < 20; ++i) two[i] = 3.0f, two[20 + i] = static_cast<float>(i);
  BmBuffer s2 = BmBuffer::Floats(two.data(), 8, 5), d2 = BmBuffer::Floats(out.data(), 14, 9);
  bmBufferPartialResizeCHW(s2, kBmBufferResizeBicubic, 2, 0, 7, 0, 9, d2);
  for (uint32_t i = 0; i < 63; ++i) EXPECT_NEAR(out[i], 3.0f, 1e-5) << i;
  EXPECT_NEAR(out[63], 0.0f, 1e-5);
  EXPECT_NEAR(out[63 + 62], 19.0f, 1e-5);
  // Another mode, or no channels: nothing touched.
  std::vector<float> keep(89 * 89, -1.0f);
  BmBuffer k = BmBuffer::Floats(keep.data(), 89, 89);
  bmBufferPartialResizeCHW(s, static_cast<BmBufferResizeMode>(2), 1, 0, 89, 0, 89, k);
  bmBufferPartialResizeCHW(s, kBmBufferResizeBicubic, 0, 0, 89, 0, 89, k);
  EXPECT_EQ(keep[0], -1.0f);
}

}  // namespace
