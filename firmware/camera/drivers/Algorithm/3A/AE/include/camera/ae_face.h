// The building blocks of face and person metering that move the exposure loop's two
// numbers: the lux-driven scene and face targets, the trimmed scene mean of
// the 16 x 16 tiles, the face coverage map and face luma, the core-face
// average, the brightest 8 x 8 block (stage scenes), and the subject
// history that smooths the subject weight over frames and blends subject
// and scene into the metered brightness and the target. Weights are on a
// 1024 scale; a division by zero gives 0.
#pragma once

#include <cstdint>

struct sCIspFDRect {
  int32_t x, y, width, height;
};

struct floatRectangle {
  float x, y, width, height;  // fractions of the tile grid
};

// Face-metering tuning (twelve values, the host reads and writes it whole).
struct sCAEFDExposureParameters {
  int16_t baseTarget = 184, lowKeyGain = 614, highKeyGain = 716, minKeyRatio = 512, maxKeyRatio = 2048,
          lowClip = 20, highClip = 51, faceTarget = 225, maxSubjectWeight = 768, lowPercentile = 10,
          midPercentile = 665, highPercentile = 972;
};

// The subject history of a channel.
struct sCAESubjectHistory {
  uint16_t faceWeightMap[16][16];
  uint16_t subjectState;  // 0 idle, 1 appeared, 2 present, 3 stable, 4 lost, 5 fading
  uint16_t subjectWeight;
  uint32_t prevSceneMean = 1, prevSubjectLuma, prevMeteredBrightness = 1;
  uint16_t frameCount, framesWithSubject, framesWithoutSubject;
};

// The integer square root by bisection over [0, 65536).
uint32_t isqrt(uint32_t v);

// Scene and face targets from the scene lux (the table {15, 30, 60} ->
// {92, 140, 184}; the face target 0.75 above the base, at most 225).
void AEFdLuxTargets(uint16_t lux, uint32_t* base, uint32_t* face);

// The mean of the 16 x 16 tiles without the darkest `lowClip` x 16 and the
// brightest `highClip` x 16 of the total weight 16384 (weights 16 bits);
// while a flash sequence runs, bright tiles weigh more and none is dropped
// as bright. `dark` and `bright` count the dropped tiles.
uint32_t AETrimmedSceneMean(uint32_t const (*luma)[32], uint32_t const (*weights)[32], int lowClip, int highClip,
                            bool flashSequence, uint32_t* dark, uint32_t* bright);

// Each face's coverage of the tiles (256 for a whole tile) over the tile
// area (x, y, width, height, statistics coordinates). The sum of the map.
uint32_t AEFaceWeightMap(sCIspFDRect const* faces, int count, int X, int Y, int W, int H, uint16_t (*map)[16]);

// The centre half of each face, averaged over all faces together.
bool estimateCorefaceAve(uint32_t const (*tiles)[32], int cols, int rows, floatRectangle const* rects, int n,
                         int* avg);

// The brightest 8 x 8 block of the 16 x 16 grid, per tile.
int calculateStageAverage(uint32_t const (*tiles)[32]);

// The key target of a frame from its 256-bin luma histogram: the
// percentile ratio smoothed with the previous one (`*smoothed` in and out),
// the key ratio of a cubic re-binning with a lux-driven power law, clamped,
// then the target slope around `base`; a high-key scene whose bin 255 holds
// more than 5 % is pulled back toward `base` (all of it at 30 %). Without
// a histogram (null, or no pixels) the result is `previous` and the
// smoothed ratio stays. `bins`, when given, takes the low, mid and high
// percentile bins (-1 where the count is never reached; left as they are
// without a histogram).
uint32_t AEKeyTarget(uint32_t const* histogram, uint16_t lux, sCAEFDExposureParameters const& p, uint32_t base,
                     uint32_t previous, int32_t* smoothed, int32_t* bins = nullptr);

// One frame of the subject history: the subject's luma and clamped weight
// (`hasSubject` when a face or person is seen), the scene mean and the key
// target; out the metered brightness and the target (and, when given, the
// subject weight used). `reset` returns the history to idle first.
void AESubjectFrame(sCAESubjectHistory* s, sCAEFDExposureParameters const& p, bool hasSubject, uint32_t luma,
                    uint32_t weight, uint32_t sceneMean, uint32_t keyTarget, uint32_t faceTarget, bool converging,
                    bool flash, bool reset, uint32_t* metered, uint32_t* target, uint32_t* weightUsed = nullptr);

// The stage correction's own state: engaged after four consecutive strong
// frames, its weight ramping by 32 a strong frame up to 1024 and, on weak
// frames once the counter is at most 2, down by 4, disengaging at 0. A
// reset of the subject history disengages it (weight 0) and keeps its
// counter.
struct sCAEStageState {
  uint8_t active;
  int32_t weight;
  int32_t count;
  int32_t average;  // the last stage average used (0: none)
};

// The frame's scene class (the classifier's stage confidence) read for
// the correction: valid when the classifier answered and stage detection is
// on for a rear camera; strong above 0.172, or above 0.055 while engaged.
struct sCAEStageClass {
  bool valid = false, strong = false;
};
sCAEStageClass AEStageClass(bool answered, float stage, bool enabled, unsigned camera, bool engaged);

// A stage scene (a bright block against a dark room): when valid and
// engaged or strong, the metered brightness is pulled toward the brightest
// 8 x 8 block, at most f x the subject's (or the metered) brightness,
// f = 1 + (16 - log2(lux + 1)) / 16.
void AEStageCorrection(sCAEStageState* st, uint32_t const (*tiles)[32], bool valid, bool strong, uint16_t lux,
                       uint32_t subjectLuma, uint32_t* metered);
