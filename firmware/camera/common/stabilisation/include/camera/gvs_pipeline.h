// The per-frame electronic video stabilisation: the attitude and
// lens-position rings are fed with a frame's samples, the attitude at every
// slice of the rolling-shutter frame is looked up, the camera path is
// smoothed with an adaptive strength, and one 3x3 warp transform (float,
// row-major) comes out per output strip.
#pragma once

#include <cstdint>

#include "camera/stabilisation_math.h"

constexpr uint32_t kGvsMaxSlices = 8;
constexpr uint32_t kGvsMaxStrips = 48;
constexpr uint32_t kGvsMaxFrameSamples = 128;
constexpr uint32_t kGvsMaxLensTable = 20;

// Options of one instance; negative values (and 0 ratios) keep the default.
struct _sGVSOptions {
  double marginRatio;        // 0: 0.05
  int strengthPercent;       // base strength in percent; < 0: 78.08
  int slices;                // < 0: 6
  int stripStep;             // < 0: 32
  int warpMode;              // < 0: 5
  int perspectiveFit;        // < 0: on
  int limitCount;            // configured limits (at most 4)
  double timeOffsetMs;
  bool forceIdentity;
  bool lensShiftCompensation;
  bool fixedCrop;
  int inputWidth, inputHeight, cropWidth, cropHeight;  // for GVSProessInitCore2
};

struct _sCameraCharacterizationData {
  double cx, cy;  // principal point
  double lensThreshold;
  double offsetLow, slopeLow;    // focal length below the threshold
  double offsetHigh, slopeHigh;  // at or above it
  double pixelScale;
  bool mirror;  // negate x and z before use
};

struct _sTransformContext {
  int inputWidth, inputHeight;
  int marginH, marginV;
  int outputWidth, outputHeight;
  int warpMode;
  int slices;
  int stripStep;
  int strips;
  float zoomBlend;
  bool zoomBlendOn;
  _sGvsRect validRect;
  bool identityOutput;
};

struct _sGvsMotionSample {
  _sQuaternion attitude;
  double time;
};
struct _sGvsLensTableEntry {
  double position, value;
};

struct _sGVSPicInData {
  double lensPosition;
  double lensPositionForFocal;
  double focal;  // pixels; 0: from the lens position
  double zoom;
  double frameStart;  // seconds
  double readout;     // seconds from the first to the last row
  double exposure;
  uint32_t motionCount;
  _sGvsMotionSample motion[kGvsMaxFrameSamples];
  uint32_t hallCount;
  _sGvsHallSample hall[kGvsMaxFrameSamples];
  uint32_t lensTableCount;
  _sGvsLensTableEntry lensTable[kGvsMaxLensTable];
  int width, height, cropWidth, cropHeight;
  _sQuaternion sliceAttitude[kGvsMaxSlices + 1];  // the mid-exposure one behind the slices
  _sPosition stripShift[kGvsMaxStrips];
  _sPosition sliceShift[kGvsMaxSlices];
  double lensShiftScale;
  bool shiftsScaled;
};

struct _sGVSStorageCore {
  _sGVSOptions options;
  double marginRatio;
  _sTransformContext transform;
  _sCameraCharacterizationData camera;
  _sMotionDataContext attitudes;
  _sHallDataContext hall;
  bool reset;
  double timeOffset;
  double captureTimes[3][3];  // first, mid, last of the last three frames
  uint32_t captureIndex;
  double frameFirst, frameMid;
  double previousFrameStart;
  bool lensReferenceSet;
  _sPosition lensReference;
  _sQuaternion smoothing[kGvsMaxSlices + 1];
  _sQuaternion fastFollower[kGvsMaxSlices + 1];
  _sQuaternion correction[kGvsMaxSlices + 1];
  float sliceTransform[kGvsMaxSlices + 1][9];
  double cosLimit;
  double translationNormaliser;
  bool perspectiveFit;
  double minBlend;
  // Adaptive strength.
  bool adaptiveStrength;
  double baseStrength, strength, target, maxStrength;
  double recoveryStep, floor, angleThreshold, rateFactor;
  uint8_t still[60];
  uint32_t stillCount, stillIndex;
  double translation[10][2];
  uint32_t translationCount, translationIndex;
  uint32_t framesSinceMotion;
  uint32_t frameCounter;
};

// 0, -1 (slices not below 7 or strip step outside 1 to 1200), -2 (more
// than 4 limits).
int GVSProessInitCore(_sGVSStorageCore* core, _sGVSOptions const* options);
int GVSProessInitCore2(_sGVSStorageCore* core, _sGVSOptions const* options);
void GVSSetupParameters(_sGVSStorageCore* core, int inputWidth, int inputHeight, int cropWidth, int cropHeight);
void GVSSetupValidInputRect(_sGVSStorageCore* core, int x, int y, int width, int height);
void GVSInitHallContext(_sGVSStorageCore* core);
void GVSUpdateHallContext(_sGVSStorageCore* core, bool reset, bool raw);
void GVSPrintOptionIn(_sGVSStorageCore const* core);

void GVSComputeTransformFromCameraMotion(_sQuaternion q, _sGVSStorageCore const* core, _sGVSPicInData const* picIn,
                                         _sPosition const* shift, float out[9]);
// 0, or 1 (out unchanged) when the rotation turns the optical axis sideways.
int GVSComputeTranslationFromCameraMotion(_sQuaternion q, _sCameraCharacterizationData const* camera,
                                          _sGVSPicInData const* picIn, _sPosition* out);
// The row limit of warp mode 5 on one strip's transform at row y.
void GVSLimitRowSpan(float T[9], _sTransformContext const* ctx, double y);
// The transforms of the strips (ctx->strips of them); returns the count.
uint32_t GVSProcessOneFrame(_sGVSStorageCore* core, _sGVSPicInData* picIn, float transforms[kGvsMaxStrips][9]);
