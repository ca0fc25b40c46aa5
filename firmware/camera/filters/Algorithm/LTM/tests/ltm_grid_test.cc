// The LTM block grid of an image size.
#include <gtest/gtest.h>

#include "camera/ltm_core.h"

TEST(CameraLTMBlockGrid, ImageSizes) {
  struct Case {
    uint32_t w, h;
    uint16_t nx, ny;
    uint32_t bw, bh, phaseX, phaseY;
    uint16_t cx, cy, ax, ay, tw, th;
    uint8_t shift;
  } const cases[] = {
      {4032, 3024, 8, 6, 472, 464, 14996, 15820, 128, 120, 10, 4, 32, 24, 2},
      {3840, 2160, 8, 6, 448, 328, 14044, 13587, 128, 96, 16, 14, 32, 24, 2},
      {1920, 1080, 8, 6, 224, 160, 14044, 8192, 64, 60, 8, 20, 32, 24, 0},
      {256, 192, 7, 5, 32, 32, 0, 0, 16, 16, 8, 8, 28, 20, 0},
      {220, 180, 5, 5, 40, 32, 16384, 12288, 10, 10, 0, 2, 20, 20, 0},
      // Blocks capped at 512: margins past a block wrap both phases.
      {8192, 6144, 8, 6, 512, 512, 4294737920u, 4294803456u, 2048, 1536, 1920, 1408, 32, 24, 3},
  };
  for (Case const& c : cases) {
    sLTMBlockGrid const g = CLTMCoreLTM51::GetLTMBlockSize(c.w, c.h);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(g.blocksX, c.nx);
    EXPECT_EQ(g.blocksY, c.ny);
    EXPECT_EQ(g.blockWidth, c.bw);
    EXPECT_EQ(g.blockHeight, c.bh);
    EXPECT_EQ(g.startX, c.cx);
    EXPECT_EQ(g.startY, c.cy);
    EXPECT_EQ(g.thumbWidth, c.tw);
    EXPECT_EQ(g.thumbHeight, c.th);
    EXPECT_EQ(g.extStartX, c.ax);
    EXPECT_EQ(g.extStartY, c.ay);
    EXPECT_EQ(g.phaseX, c.phaseX);
    EXPECT_EQ(g.phaseY, c.phaseY);
    EXPECT_EQ(g.sumShift, c.shift);
    EXPECT_EQ(g.endX, g.startX + g.spanX);
    EXPECT_EQ(g.edgeBlockWidth, g.blockWidth + g.blockWidth / 2);
  }
  // A margin larger than half a block wraps the phase.
  EXPECT_EQ(CLTMCoreLTM51::GetLTMBlockSize(200, 150).phaseX, 0xFFFFFFFFu - 8192 + 1);
  for (uint32_t w = 48; w <= 8192; w += 37)
    for (uint32_t h : {48u, 207u, 208u, 3000u}) {
      sLTMBlockGrid const g = CLTMCoreLTM51::GetLTMBlockSize(w, h);
      ASSERT_LE(g.blockWidth, 512u);
      ASSERT_EQ(g.blockWidth % 8, 0u);
      ASSERT_EQ(g.blockHeight % 8, 0u);
      ASSERT_GE(g.blocksX, 1);
      ASSERT_LE(g.blocksX, 8);
      ASSERT_NE(g.blocksX % 4, 2);
    }
}


// Every field of the record, worked out by hand from the rule for two sizes
// (the full 8 x 6 grid and the small-image grid): the thumbnail's copies of
// the window, its cells, the extended window and the edge blocks included.
TEST(CameraLTMBlockGrid, EveryFieldOfTheRecord) {
  struct Case {
    uint32_t w, h;
    uint32_t bw, bh, phaseX, phaseY;
    uint16_t startX, startY, endX, endY, spanX, spanY, nx, ny, tw, th;
    uint32_t cellW, cellH;
    uint16_t extStartX, extStartY, extEndX, extEndY, extSpanX, extSpanY, edgeW, edgeH;
    uint8_t shift;
  } const cases[] = {
      // hx 236, hy 232; margins 256 and 240; 708 x 696 = 492768 >> 2 < 131072.
      {4032, 3024, 472, 464, 14996, 15820, 128, 120, 3904, 2904, 3776, 2784, 8, 6, 32, 24, 118, 116, 10, 4, 4022,
       3020, 4012, 3016, 708, 696, 2},
      // hx = hy = 16; margins 32 and 32; 48 x 48 needs no shift.
      {256, 192, 32, 32, 0, 0, 16, 16, 240, 176, 224, 160, 7, 5, 28, 20, 8, 8, 8, 8, 248, 184, 240, 176, 48, 48, 0},
  };
  for (Case const& c : cases) {
    sLTMBlockGrid const g = CLTMCoreLTM51::GetLTMBlockSize(c.w, c.h);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(g.blockWidth, c.bw);
    EXPECT_EQ(g.blockHeight, c.bh);
    EXPECT_EQ(g.phaseX, c.phaseX);
    EXPECT_EQ(g.phaseY, c.phaseY);
    uint16_t const window[] = {g.startX, g.startY, g.endX, g.endY, g.spanX, g.spanY};
    uint16_t const thumb[] = {g.thumbStartX, g.thumbStartY, g.thumbEndX, g.thumbEndY, g.thumbSpanX, g.thumbSpanY};
    uint16_t const want[] = {c.startX, c.startY, c.endX, c.endY, c.spanX, c.spanY};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(window[i], want[i]) << "window field " << i;
      EXPECT_EQ(thumb[i], want[i]) << "thumbnail field " << i;
    }
    EXPECT_EQ(g.blocksX, c.nx);
    EXPECT_EQ(g.blocksY, c.ny);
    EXPECT_EQ(g.thumbWidth, c.tw);
    EXPECT_EQ(g.thumbHeight, c.th);
    EXPECT_EQ(g.thumbCellWidth, c.cellW);
    EXPECT_EQ(g.thumbCellHeight, c.cellH);
    EXPECT_EQ(g.extStartX, c.extStartX);
    EXPECT_EQ(g.extStartY, c.extStartY);
    EXPECT_EQ(g.extEndX, c.extEndX);
    EXPECT_EQ(g.extEndY, c.extEndY);
    EXPECT_EQ(g.extSpanX, c.extSpanX);
    EXPECT_EQ(g.extSpanY, c.extSpanY);
    EXPECT_EQ(g.edgeBlockWidth, c.edgeW);
    EXPECT_EQ(g.edgeBlockHeight, c.edgeH);
    EXPECT_EQ(g.blockWidth16, c.bw);
    EXPECT_EQ(g.blockHeight16, c.bh);
    EXPECT_EQ(g.sumShift, c.shift);
  }
}
