#pragma once

#include <cstdint>

class CImageFlowWendo;

namespace camera::testing {
// Starts channel `c` on the graph's exposure filter: its status.
unsigned int ExposureStart(CImageFlowWendo* flow, unsigned long c);
// The frames the channel's exposure filter took (0 without one).
uint32_t ExposureFramesReceived(CImageFlowWendo* flow, unsigned long c);
// The scene brightness the channel's exposure engine estimated from its
// last frame's tiles, and one tile's luma (0 without an engine).
uint32_t ExposureMeteredBrightness(CImageFlowWendo* flow, unsigned long c);
uint32_t ExposureTileLuma(CImageFlowWendo* flow, unsigned long c, unsigned row, unsigned column);
// The bracket the channel's exposure filter holds: whether it is
// bracketing now, its mode, frame count and the frames of it sent, and the
// first per-bracket word of its table (false without a filter).
struct ExposureBracket {
  bool bracketing = false;
  uint32_t mode = 0, frames = 0, sent = 0;
  uint16_t firstBias = 0;
  int16_t firstDelta = 0;
};
bool ExposureBracketGet(CImageFlowWendo* flow, unsigned long c, ExposureBracket* out);
// The projector repeat sequence channel `c`'s infrared exposure filter
// holds: its entry count, its advance byte, its flag byte and pattern codes
// (false without an infrared filter).
struct ExposureRepeat {
  uint8_t count = 0, advance = 0, flag = 0;
  uint32_t codes[12] = {};
};
bool ExposureRepeatGet(CImageFlowWendo* flow, unsigned long c, ExposureRepeat* out);
// Channel `k`'s multi-camera session id in channel `c`'s exposure filter
// and the body-detection switch of channel `c`'s engine (0xFFFF without a
// filter, a record or an engine).
uint32_t ExposureSessionId(CImageFlowWendo* flow, unsigned long c, unsigned long k);
uint32_t ExposureBodyDetection(CImageFlowWendo* flow, unsigned long c);
// Channel `c`'s exposure filter's processing divider and the mask of the
// channels whose updates it holds (0xFFFF without a filter).
uint32_t ExposureProcessFrequency(CImageFlowWendo* flow, unsigned long c);
uint32_t ExposureAutoSuspendMask(CImageFlowWendo* flow, unsigned long c);
}  // namespace camera::testing
