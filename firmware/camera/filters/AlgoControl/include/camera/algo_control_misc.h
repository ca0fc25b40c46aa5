// The small per-frame operations of the algorithm control: the input
// format's class, the temporal filter's flat motion table, the keypoint
// detector's subsample level, the sort order of packed pixel coordinates,
// the frame companion's sizes, the HDR score of a frame's histograms, the
// back-end scaler of an output and the HITH part of a processed frame.
#pragma once

#include <cstdint>

#include "camera/algo_control_sizes.h"

// The class of the input format in bits 16-23 of the format word (-1: none).
int32_t AlgoFormatClass(uint32_t formatWord);
// n entries of (k << 16) / (k + 1) (0 when k + 1 is 0); returns the end.
uint16_t* MakeAverageMotiontable(uint16_t* table, uint32_t n, uint32_t k);
// The subsample level (0-3) that brings the rectangle closest to the
// target size (tw, th); 0 when it fits already or either target is 0.
uint32_t GetKeySubsampleFactor(sBTRect const* rect, uint32_t tw, uint32_t th);
// The vision pipe's parameters: the key-point detector's target size.
struct sAlgoCtrlVisionParam {
  uint32_t targetWidth, targetHeight;
};
// The same level for the parameters' target (no parameters: 0).
inline uint32_t GetKeySubsampleFactor(sBTRect const* rect, sAlgoCtrlVisionParam const* p) {
  return p ? GetKeySubsampleFactor(rect, p->targetWidth, p->targetHeight) : 0;
}
// Packed coordinates (13-bit column, 13-bit row) in row order.
int CompareAddr2(void const* a, void const* b);
// The frame companion's sizes of a group (1: one word, 0: two quarter
// widths; other groups leave `info` as it is).
void AlgoFrameCompanionConfig(uint32_t w, uint32_t h, uint32_t (&info)[2], uint32_t group, uint32_t shift);
// The back-end scaler of an output: 1 for output 1, else 0.
constexpr uint32_t GetOuputScaler(uint32_t output) { return output == 1 ? 1 : 0; }

// The HDR score's tuning: bias, terms (type, bin, weight), exponent.
struct sAlgoHDRTuning {
  float bias;
  int16_t count;
  int16_t type[16], bin[16];
  float weight[16];
  float exponent;
};
// The score (0-1) of the frame's three 256-bin histograms, or -1 for
// channels 3 and above 4 and for an empty first histogram.
float CalculateHDRScore(unsigned long ch, sAlgoHDRTuning const& t, uint32_t const (*hist)[256]);

// The HITH part of a processed frame (24 bytes): the thumbnail's size and
// down-sampling, the noise size, the local histogram's size and
// configuration, the shift, the enables.
void AlgoFillHITH(sAlgoImageSizes const& s, uint8_t enables, uint8_t (&hith)[24]);

// The layout of a channel's HITH statistics buffer (the colour block's
// statistics): a 128-byte header, then three sections of 9,216, 6,144 and
// 4,096 bytes, each starting on a multiple of 64. Returns the buffer's
// size (the third section's end, 19,584 bytes).
struct sAlgoHITHLayout {
  static constexpr uint32_t kHeader = 128;
  uint32_t size[3];
  uint32_t offset[3];
};
uint32_t GetHITHStatSize(sAlgoHITHLayout* layout);
