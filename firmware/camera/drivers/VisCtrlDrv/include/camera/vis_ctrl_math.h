// The per-frame arithmetic of the video stabilisation control: how long to
// wait for the motion data of a frame, the crop factor and margin, the
// slice and strip geometry of a sensor mode, the valid input rectangle,
// the lens-ring flags on an OIS mode change, the strip transforms as the
// warper takes them, and the two host records (written only where the
// host's metadata buffer holds them).
#pragma once

#include <cstdint>

constexpr uint32_t kVisMaxStrips = 48;
constexpr uint32_t kVisWarperStrips = 47;
constexpr uint32_t kVisOptionRecord = 68;

// Samples still needed and the first wait (ms) for a lag of the motion
// data behind the frame's end; no lag (or a negative one): nothing.
struct sVisWaitPlan {
  uint32_t samplesNeeded;
  uint32_t firstWaitMs;
};
sVisWaitPlan VisMotionWaitPlan(double lagMs);
// Runs a plan: the first wait, then 1 ms more while fewer than needed
// samples arrived and the total is below 10 ms, at most 5 times. Returns
// the total waited.
uint32_t VisWaitForMotion(sVisWaitPlan const& plan, uint32_t (*newSamples)(void*), void (*delayMs)(void*, uint32_t),
                          void* context);

// 1 + the crop ratio when it lies in (0, 0.5), else 1.1; the margin ratio
// half the crop ratio there, else 0.05.
double VisCropFactor(double cropRatio);
double VisMarginRatio(double cropRatio);

// Slices and strip step for a sensor mode word (high byte <= 114: 6
// slices of 32 rows; else 1 slice above 0x7800, 2 otherwise, 128 rows);
// overrides if positive (the step as a power of two); the step doubles
// while 48 strips do not cover the input height.
void VisStripGeometry(uint32_t modeWord, int sliceOverride, int stepExponentOverride, uint32_t inputHeight,
                      int* slices, int* stripStep);

struct sVisRect {
  int32_t x, y, width, height;
};
// The whole frame without a description size; else the largest 16:9
// rectangle (width a multiple of 16) within the description, centred in
// the frame.
sVisRect VisValidInputRect(uint32_t frameWidth, uint32_t frameHeight, uint32_t gdcWidth, uint32_t gdcHeight);

// The lens ring's flags when the OIS mode changes: reset when leaving the
// modes 2, 5, 9; raw output in them.
void VisHallFlagsOnModeChange(int previousMode, int newMode, bool* reset, bool* raw);

// At most 47 strips: each T := D T M, M translating by the margins and D
// dividing the first row by the scale. Returns the strip count.
uint32_t VisWarperTransforms(float transforms[][9], uint32_t strips, double marginH, double marginV, double scale);

// Host records. The state record: u32 4, u32 flags, the 68-byte option
// record; the transform record: u32 4, u32 strips (<= 48), 48 x 9 floats.
// Each is written only when its offset is non-zero, 4-aligned and the
// record ends within the buffer; returns 0 written, 1 absent, -1 refused.
constexpr uint32_t kVisStateRecordSize = 8 + kVisOptionRecord;
constexpr uint32_t kVisTransformRecordSize = 8 + kVisMaxStrips * 9 * 4;
int VisWriteStateRecord(uint8_t* host, uint64_t hostLength, uint32_t offset, bool enabled, bool active,
                        uint8_t const options[kVisOptionRecord]);
int VisWriteTransformRecord(uint8_t* host, uint64_t hostLength, uint32_t offset, float const transforms[][9],
                            uint32_t strips);
