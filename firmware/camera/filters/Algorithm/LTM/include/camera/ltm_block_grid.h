// The local tone-mapping block grid: at most 8 x 6 blocks centred in the
// image, the rule every caller (LTM core, algorithm control, channel
// controller) uses to program the statistics windows and the LTM grid.
// `CLTMCoreLTM51::GetLTMBlockSize` (camera/ltm_core.h) computes it.
#pragma once

#include <cstdint>

struct sLTMBlockGrid {
  uint32_t blockWidth, blockHeight;
  uint32_t phaseX, phaseY;  // unsigned 16.16, 32768 = 0.5
  uint16_t startX, startY, endX, endY, spanX, spanY;
  uint16_t blocksX, blocksY;
  uint16_t thumbStartX, thumbStartY, thumbEndX, thumbEndY, thumbSpanX, thumbSpanY;
  uint16_t thumbWidth, thumbHeight;
  uint32_t thumbCellWidth, thumbCellHeight;
  uint16_t extStartX, extStartY, extEndX, extEndY, extSpanX, extSpanY;
  uint16_t edgeBlockWidth, edgeBlockHeight;
  uint16_t blockWidth16, blockHeight16;
  uint8_t sumShift;
};
