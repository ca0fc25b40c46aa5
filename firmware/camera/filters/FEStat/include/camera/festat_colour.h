// The statistics pipe's colour path set for one frame, so that the
// statistics are measured on the signal the image pipe will make of it:
// the input gain stage, the local statistics' white balance, the tone
// map's luma weights, the sensor linearisation, the colour matrices, the
// AF luma coefficients and filters, and the AF clips.
//
// Every statistics value lives in a signed pedestal domain: the input
// black-level stage adds a pedestal of 7,483 and every later matrix stage
// takes it out again; the gains carry a head-room of 289/256 that the
// input stage takes out once more.
#pragma once

#include <cstdint>

constexpr int32_t kFEStatPedestal = 7483;
constexpr float kFEStatHeadroom = 1.1289062f;      // 289/256
constexpr float kFEStatHeadroomOut = 0.8858132f;   // 256/289
constexpr uint64_t kFEStatChannelGainLimit = 131068;
constexpr uint32_t kFEStatSlinEntries = 257;

// The frame's gains as the statistics pipe carries them.
struct sFEStatGains {
  uint32_t input;     // the input stage's gain, at most 65,535
  uint32_t overflow;  // what the input stage could not carry, 256 = 1.0
  uint64_t overall;   // the digital gain with its factor and the head-room
  uint64_t red, green, blue;  // the channel gains, the largest at most 131,068
  uint64_t conversion;        // the second colour conversion's gain
};

// From the frame gain G0 (input stage), the digital gain and its factor
// (1/256), and the red and blue correction gains (16384 = 1.0). Products
// in 64 bits: nothing wraps at large gains.
sFEStatGains FEStatGainsCompute(uint16_t frameGain, uint64_t digitalGain, uint32_t gainFactor, uint32_t redCorrection,
                                uint32_t blueCorrection);

// The tone map's average-luma weights from a colour matrix (3 x 3, row by
// row): each column's sum, raised to 0 when negative, over the three sums'
// total, in units of 1/2048; all 0 when the total is 0.
void FEStatLTMLumaWeights(int16_t const ccm[9], int16_t out[3]);

// The built-in linearisation table: 257 increasing entries over the 16-bit
// range (entry i for input level 256 x i), each within 30 of 256 x i,
// through fixed rows and straight between them.
void FEStatBuiltInSlin(uint32_t out[kFEStatSlinEntries]);

// What a frame's metadata brings to the colour path, by role.
struct sFEStatColourFrame {
  uint16_t frameGain = 0;      // G0: input gain and AF clip
  uint16_t secondaryGain = 0;  // rescaled when the input stage saturates (written back)
  uint32_t digitalGain = 0;
  uint16_t gainFactor = 256;   // multiplies the digital gain, 1/256
  uint16_t statWBGain[3] = {};       // red, green, blue; 4096 = 1.0
  uint16_t correctionGain[2] = {};   // red, blue; 16384 = 1.0
  int16_t ccm[9] = {};               // the frame's colour matrix, row by row
  uint8_t slinFlag[2] = {};
  // The master channel's and the other channels' linearisation tables of
  // 257 entries; null: none (a flag asking for one then disables it).
  uint32_t const* masterSlin = nullptr;
  uint32_t const* otherSlin = nullptr;
  uint8_t builtInSlin = 0;
  uint32_t builtInSlinWord = 0;
  uint8_t ownProcessing = 0;  // a non-master channel processed with its own settings
  uint8_t afSkip[2] = {};     // either set: the AF coefficients and kernels untouched
  uint32_t afFilterMode = 0;  // 2: the difference kernels
  bool master = true;         // this channel is the frame's master channel
  bool bypass = false;        // a composite frame the host asked to pass raw
};

// Whether a frame passes the statistics' shading and black level by: a
// composite frame (kind 5) whose host metadata has an input section with
// its bypass byte (0x49) equal to 1.
bool FEStatHostBypass(uint8_t const* meta, uint64_t metaSize, uint8_t frameKind);
