// Attention pre-processing: crop-and-resize orders worked by hand (clipped
// square, full-resolution fallback, letterboxed square at the image corner),
// statistics and normalisation, the upright turns of a 2 x 3 image, and the
// occlusion network's order; every refusal with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera/fd/fw_detector_mt_preproc.h"
#include "capture.h"

namespace {

using namespace fd;

// Searches the whole captured log for a substring, so a message left by an earlier case would also
// match; the loops below clear the log before each case for that reason.
bool Logged(char const* message) { return yomble::testing::Snapshot().find(message) != std::string::npos; }

// Fields other than the box stay zero, so the crop tests depend on position and size alone.
sCIspFwDetectorFace Face(float x, float y, float w, float h) {
  sCIspFwDetectorFace f{};
  f.x = x, f.y = y, f.width = w, f.height = h;
  return f;
}

class MtPreProc : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    // The defaults cut the crop at the image border; tests that want the whole square kept set
    // this to 0 before Start.
    cfg.clipToImage = 1;
    cfg.rotateToUpright = 1;
    // The first image is 1000 wide and the other 500, so coordinates shrink by 500 / 1000 = 0.5
    // when the crop moves to the second one.
    cfg.srcHeight = 800, cfg.srcWidth = 1000, cfg.fullWidth = 500;
    cfg.outHeight = cfg.outWidth = 128;
    cfg.inputMin = -1.0f, cfg.inputMax = 1.0f;
    cfg.params.bufferCount = 1;
    cfg.params.attnOutputCount = 1;
  }
  // Tests edit cfg first and then call this; several start the same object again for each case.
  bool Start() { return pre.start(cfg, 2); }

  FwDetectorMtPreProcConfig cfg{};
  FwDetectorMtPreProcAdSimple pre;
  // Source origins are in eighths of a pixel (183.5 gives 1468), steps and scales in 65536ths, and
  // destination values in whole pixels. A step is source pixels per output pixel, the inverse of
  // the scale.
  FwDetectorCropResizeCfg crop{};
  FwDetectorAdPreProcMmsCfg mms{};
  // Set by the crop calls: true when the crop is cut from the srcWidth image, false when it is cut
  // from the fullWidth one.
  bool first = false;
};

TEST_F(MtPreProc, StartRefusalsAndParams) {
  struct Case {
    char const* message;
    uint32_t platform;
    float lo, hi;
    uint32_t buffers;
  } const cases[] = {{"Unknown platform ID!\n", 0, -1, 1, 1},
                     {"Invalid input range in FwDetectorAdPreProcConfig!\n", 2, 1, 1, 1},
                     {"Invalid input range in FwDetectorAdPreProcConfig!\n", 2, NAN, 1, 1},
                     {"Preprocessing must produce at least 1 buffer!\n", 2, -1, 1, 0}};
  // Two cases share one message, so without the clear the NAN case could pass on the text logged
  // by the case before it. NAN needs its own case because every ordered comparison with it is
  // false.
  for (auto const& c : cases) {
    yomble::testing::Clear();
    FwDetectorMtPreProcConfig bad = cfg;
    bad.inputMin = c.lo, bad.inputMax = c.hi, bad.params.bufferCount = c.buffers;
    EXPECT_FALSE(pre.start(bad, c.platform)) << c.message;
    EXPECT_TRUE(Logged(c.message)) << c.message;
  }
  ASSERT_TRUE(Start());
  FwDetectorAdPreProcParams p{};
  EXPECT_TRUE(pre.getParams(p));
  EXPECT_EQ(p.bufferCount, 1u);
  EXPECT_EQ(p.attnOutputCount, 1u);
  // A null array with a count of zero is accepted as nothing to do.
  EXPECT_TRUE(pre.processBuffers(Face(0, 0, 1, 1), nullptr, 0));
}

// 100 x 80 at (200, 150): side 100, half 66.5, crop (183.5, 123.5) to
// (316.5, 256.5), scale 128 / 133 in both axes.
TEST_F(MtPreProc, ClippedSquareCrop) {
  // The longer side, 100, is widened by 1.33 to 133 and centred on the face at (250, 190), which
  // gives the corner (183.5, 123.5). The shorter side does not squash the crop: both steps are
  // equal.
  ASSERT_TRUE(Start());
  ASSERT_TRUE(pre.generateCropResizeMmsCfgs(Face(200, 150, 100, 80), first, crop, mms));
  EXPECT_TRUE(first);
  EXPECT_EQ(crop.srcX, 1468);
  EXPECT_EQ(crop.srcY, 988);
  EXPECT_EQ(crop.stepX, 68096u);  // 65536 x 133 / 128
  EXPECT_EQ(crop.stepY, 68096u);
  EXPECT_EQ(crop.scaleX, 63072u);  // 0.962406 x 65536
  EXPECT_EQ(crop.dstX, 0u);
  EXPECT_EQ(crop.dstWidth, 128u);
  EXPECT_EQ(crop.dstHeight, 128u);
  EXPECT_EQ(crop.upscaleX, 0);
  EXPECT_EQ(mms.width, 128u);
  EXPECT_EQ(mms.maxValue, 0x0FFF);
}

// 500 x 500 at (250, 150): crop 665 wide, 128 / 665 < 1/4, so the crop comes
// from the 500-wide image: r = 0.5, scale 0.38496, origin (83.75, 33.75).
TEST_F(MtPreProc, SmallScaleTakesTheFullImage) {
  ASSERT_TRUE(Start());
  // The centre (500, 400) less half of 665 gives (167.5, 67.5) in the first image. Halved, that is
  // (83.75, 33.75), or 670 and 270 in eighths, and the width 332.5 gives the step 65536 x 332.5 /
  // 128 = 170240.
  ASSERT_TRUE(pre.generateCropResizeCfg(Face(250, 150, 500, 500), first, crop));
  EXPECT_FALSE(first);
  EXPECT_EQ(crop.srcX, 670);
  EXPECT_EQ(crop.srcY, 270);
  EXPECT_EQ(crop.stepX, 170240u);
  EXPECT_EQ(crop.scaleX, 25229u);
}

// A crop of 473.4 pixels scales by 128 / 473.4 = 0.2704, at least a quarter:
// it is cut from the first image.
TEST_F(MtPreProc, AQuarterScaleStillUsesTheFirstImage) {
  ASSERT_TRUE(Start());
  // The side is 356 x 1.33 = 473.48. A crop of 512 would scale by exactly 128 / 512 = 1/4, so this
  // one sits a little inside the limit.
  ASSERT_TRUE(pre.generateCropResizeCfg(Face(300, 200, 356, 356), first, crop));
  EXPECT_TRUE(first);
  EXPECT_EQ(crop.srcX, static_cast<int32_t>(std::lround((478.0f - 236.74f) * 8)));
  EXPECT_NEAR(static_cast<double>(crop.scaleX), 65536.0 * 128.0 / 473.48, 2.0);
}

// 60 x 60 at the corner, square kept: side 79.8, scale 1.604, square origin
// (-9.9, -9.9); it lands at 16 = round(9.9 / 79.8 x 128) and covers 112.
TEST_F(MtPreProc, LetterboxedSquareAtTheCorner) {
  // With the square kept, the part outside the image becomes an offset in the output instead of
  // being cut off and the rest stretched.
  cfg.clipToImage = 0;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(pre.generateCropResizeMmsCfgs(Face(0, 0, 60, 60), first, crop, mms));
  EXPECT_TRUE(first);
  // The source starts at 0 because only the visible part is read, while step and scale still come
  // from the full side: 65536 x 79.8 / 128 = 40858.
  EXPECT_EQ(crop.srcX, 0);
  EXPECT_EQ(crop.srcY, 0);
  EXPECT_EQ(crop.dstX, 16u);
  EXPECT_EQ(crop.dstY, 16u);
  EXPECT_EQ(crop.dstWidth, 112u);
  EXPECT_EQ(crop.dstHeight, 112u);
  EXPECT_EQ(crop.stepX, 40858u);
  EXPECT_EQ(crop.scaleX, 105120u);
  EXPECT_EQ(crop.upscaleX, 1);
  // The statistics window matches the placed rectangle, so the empty border at the left and top
  // stays out of the mean and deviation.
  EXPECT_EQ(mms.x, 16u);
  EXPECT_EQ(mms.height, 112u);
}

// A face 10 wide gives a side of 13.3 and a scale of 9.6. With fullWidth 4000 the fallback
// enlarges the 665 crop to 2660, and 128 / 2660 = 0.04812 is under the lower bound. In the last
// case 0.3 pixels of the square are still inside the image, but the rounded offset of 128 leaves
// no output column.
TEST_F(MtPreProc, CropRefusals) {
  struct Case {
    char const* message;
    uint8_t clip;
    sCIspFwDetectorFace face;
    uint32_t fullWidth;
  } const cases[] = {
      {"Scaling factor over 4!\n", 1, Face(500, 400, 10, 10), 500},
      // Clipped at the left edge: 128 / 29.95 = 4.27 across, 128 / 39.9 down.
      {"Scaling factor over 4!\n", 1, Face(-5, 400, 30, 30), 500},
      {"Scaling factor over 4!\n", 0, Face(500, 400, 10, 10), 500},
      {"Null source ROI, or source ROI completely out of bounds!\n", 1, Face(2000, 100, 60, 60), 500},
      {"Null source ROI, or source ROI completely out of bounds!\n", 0, Face(2000, 100, 60, 60), 500},
      {"Null source ROI, or source ROI completely out of bounds!\n", 1, Face(NAN, 100, 60, 60), 500},
      {"Null source ROI, or source ROI completely out of bounds!\n", 0, Face(NAN, 100, 60, 60), 500},
      {"Scaling factor (0.048120, 0.048120) out of bounds!\n", 1, Face(250, 150, 500, 500), 4000},
      {"Scaling factor (0.048120) out of bounds!\n", 0, Face(250, 150, 500, 500), 4000},
      // square origin at -79.5: round(79.5 / 79.8 x 128) = 128
      {"Destination ROI completely out of bounds!\n", 0, Face(-69.6f, 100, 60, 60), 500},
  };
  for (auto const& c : cases) {
    yomble::testing::Clear();
    cfg.clipToImage = c.clip, cfg.fullWidth = c.fullWidth;
    ASSERT_TRUE(Start());
    EXPECT_FALSE(pre.generateCropResizeMmsCfgs(c.face, first, crop, mms)) << c.message;
    EXPECT_TRUE(Logged(c.message)) << c.message << yomble::testing::Snapshot();
    // Each refusal logs two messages: the specific reason and this general one.
    EXPECT_TRUE(Logged("AD: generate cropResize config failed\n"));
  }
}

TEST_F(MtPreProc, StatisticsAndNormalisation) {
  float mean = 0, sd = 0;
  // The arguments are the sample count, the sum and the sum of squares, and both results come out
  // multiplied by 4: the mean is 4 x 40 / 4 = 40. The variance divides by the count less one,
  // hence the 3.
  FwDetectorMtPreProc::computeMeanStddev(4, 40, 500, mean, sd);  // var 500/3 - 100
  EXPECT_FLOAT_EQ(mean, 40.0f);
  EXPECT_NEAR(sd, 4.0f * std::sqrt(500.0f / 3.0f - 100.0f), 1e-4);
  FwDetectorMtPreProc::computeMeanStddev(2, 2, 0, mean, sd);  // negative variance clamped
  EXPECT_FLOAT_EQ(sd, 0.0f);
  // With one sample that divisor would be zero, so the deviation is the small constant 1e-7; the
  // mean is still 4 x 7 = 28. No samples at all give a mean of 0.
  FwDetectorMtPreProc::computeMeanStddev(1, 7, 49, mean, sd);
  EXPECT_FLOAT_EQ(mean, 28.0f);
  EXPECT_FLOAT_EQ(sd, 1e-7f);
  FwDetectorMtPreProc::computeMeanStddev(0, 0, 0, mean, sd);
  EXPECT_FLOAT_EQ(mean, 0.0f);
  EXPECT_FLOAT_EQ(sd, 1e-7f);

  ASSERT_TRUE(Start());
  struct Case {
    uint32_t format;
    float stddev;
    uint16_t gain;
    int32_t offsetOut;
    uint16_t clampMax;
  } const cases[] = {{1, 32, 16320, 128, 255},       // 255 / 64 x 4096; round(127.5)
                     {4, 32, 65535, 8160, 16383},    // saturated
                     {0, 32, 65535, 32640, 65535},
                     {1, 1e-7f, 65535, 128, 255},    // one sample
                     {1, 0, 65535, 128, 255}};       // flat crop
  // The input range -1 to 1 is 2 wide, so the gain is 255 / (2 x 32) in 4096ths, held at 65535
  // when it does not fit 16 bits, as with a zero deviation. The output offset is 127.5 times 1, 64
  // or 256 for formats 1, 4 and 0, so format 4 gives 8160, not half of 16383.
  for (auto const& c : cases) {
    FwDetectorAdPreProcGocCfg goc{};
    pre.generateGocParam(40.0f, c.stddev, c.format, goc);
    EXPECT_EQ(goc.gain, c.gain) << c.format;
    EXPECT_EQ(goc.offsetIn, -40);
    EXPECT_EQ(goc.offsetOut, c.offsetOut) << c.format;
    EXPECT_EQ(goc.clampMin, 0);
    EXPECT_EQ(goc.clampMax, c.clampMax);
  }
}

// Orientation 2 reads each source column from bottom to top, so the first output row is 4, 1.
// Orientation 3 starts from the last column and reads down, giving 3, 6.
TEST_F(MtPreProc, UprightTurns) {
  std::vector<uint16_t> src = {1, 2, 3, 4, 5, 6};  // 2 x 3
  FwDetectorImage16 s{src.data(), 2, 3, 3};
  struct Case {
    uint8_t rotate;
    uint32_t orientation, rows, cols;
    std::vector<uint16_t> want;
  } const cases[] = {
      {1, 1, 2, 3, {1, 2, 3, 4, 5, 6}},
      {1, 2, 3, 2, {4, 1, 5, 2, 6, 3}},
      {1, 3, 3, 2, {3, 6, 2, 5, 1, 4}},
      {1, 4, 2, 3, {6, 5, 4, 3, 2, 1}},
      {0, 2, 2, 3, {1, 2, 3, 4, 5, 6}},  // rotation off: a copy
      {1, 5, 2, 3, {9, 9, 9, 9, 9, 9}},  // unknown orientation
      {1, 0, 2, 3, {9, 9, 9, 9, 9, 9}},
      {1, 2, 2, 3, {9, 9, 9, 9, 9, 9}},  // a quarter turn into an unturned size
      {1, 4, 3, 2, {9, 9, 9, 9, 9, 9}},
      {1, 1, 3, 3, {9, 9, 9, 9, 9, 9}},  // more rows than the source
  };
  for (auto const& c : cases) {
    cfg.rotateToUpright = c.rotate;
    ASSERT_TRUE(Start());
    // The fill value 9 does not occur in the source, so an untouched destination shows that the
    // turn was refused.
    std::vector<uint16_t> dst(c.rows * c.cols, 9);
    pre.rotateUpright(s, c.orientation, {dst.data(), c.rows, c.cols, c.cols});
    // The 3 x 3 case has nine elements but lists six, so it is compared with a destination full of
    // nines instead.
    if (dst.size() == c.want.size()) {
      EXPECT_EQ(dst, c.want) << c.orientation;
    } else {
      EXPECT_EQ(dst, std::vector<uint16_t>(dst.size(), 9)) << c.orientation;
    }
  }
  std::vector<uint16_t> dst(6, 9);
  pre.rotateUpright({src.data(), 2, 3, 2}, 1, {dst.data(), 2, 3, 3});  // stride below the width
  EXPECT_EQ(dst, std::vector<uint16_t>(6, 9));
}

TEST(OdPreProc, WholeImageOrderAndRefusals) {
  yomble::testing::CaptureLogger();
  FwDetectorOdPreProcConfig cfg{};
  cfg.fullHeight = 800, cfg.fullWidth = 1000, cfg.downHeight = 200, cfg.downWidth = 250;
  cfg.dstHeight = 128, cfg.dstWidth = 160;
  FwDetectorOdPreProc od;
  FwDetectorCropResizeCfg crop{};
  EXPECT_FALSE(od.process(crop));  // not started
  ASSERT_TRUE(od.start(cfg, 3));
  // The order is taken from the 250 x 200 image: 160 / 250 and 128 / 200 are both 0.64.
  ASSERT_TRUE(od.process(crop));
  EXPECT_EQ(crop.stepX, 102400u);  // 65536 / 0.64
  EXPECT_EQ(crop.scaleY, 41943u);
  EXPECT_EQ(crop.srcX, 0);
  EXPECT_EQ(crop.dstWidth, 160u);
  EXPECT_EQ(crop.dstHeight, 128u);
  EXPECT_EQ(crop.upscaleX, 0);

  // Zero sizes and an unknown platform fail in start, but scales are checked only in process. They
  // are measured from the downsized width: 1100 / 250 = 4.4 is refused although 1100 / 1000 would
  // fit, and 50 / 250 = 0.2 is under a quarter.
  struct Case {
    char const* message;
    uint32_t platform, fullW, downW, dstW;
    bool started;
  } const cases[] = {{"Unknown platform ID!\n", 0, 1000, 250, 160, false},
                     {"Invalid original image width or height!\n", 3, 0, 250, 160, false},
                     {"Invalid downsized image width or height!\n", 3, 1000, 0, 160, false},
                     {"Invalid dst image width or height!\n", 3, 1000, 250, 0, false},
                     {"Scaling factor over 4!\n", 3, 1000, 250, 1100, true},
                     {"Scaling factor less than 1/4!\n", 3, 1000, 250, 50, true}};
  for (auto const& c : cases) {
    yomble::testing::Clear();
    FwDetectorOdPreProcConfig bad = cfg;
    bad.fullWidth = c.fullW, bad.downWidth = c.downW, bad.dstWidth = c.dstW;
    FwDetectorOdPreProc o;
    EXPECT_EQ(o.start(bad, c.platform), c.started) << c.message;
    if (c.started) {
      EXPECT_FALSE(o.process(crop)) << c.message;
    }
    EXPECT_TRUE(Logged(c.message)) << c.message;
  }
}

}  // namespace
