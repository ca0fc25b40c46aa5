// The per-frame electronic video stabilisation: the attitude and
// lens-position rings are fed with a frame's samples, the attitude at every
// slice of the rolling-shutter frame is looked up, the camera path is
// smoothed with an adaptive strength, and one 3x3 warp transform (float,
// row-major) comes out per output strip.
#pragma once

#include <cstdint>

#include "camera/lens_service.h"  // sLensCharacterizationValue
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

// The record of one frame that the video stabilisation control fills and
// GVSGetPicIn reads (7,968 bytes, 4-byte packed: the control dumps it into
// the host's metadata as it is).
#pragma pack(push, 4)
struct _sGvsFrameMotionRecord {
  _sQuaternion attitude;
  double time;  // seconds
  uint32_t valid;
};
struct _sGvsFrameHallRecord {
  _sPosition position;
  double time;  // seconds
};
struct _sGvsFrameRecord {
  uint16_t width, height, cropWidth, cropHeight;
  sLensCharacterizationValue lens;  // count, flags, focal segments, lens-shift gain
  uint32_t seconds, nanoseconds;    // frame time
  uint32_t readoutUs;
  uint16_t rowNum, rowDen;      // the frame start moves by readout * num / den
  uint16_t focalNum, focalDen;  // a further ratio of the focal length (den 0: 1)
  float focalScale;             // pixel scale of the focal length
  float lensPosition;
  float hallValue;  // mean side value of the frame's motion samples
  float zoom;
  float exposure;  // seconds
  float cx, cy;    // principal point
  uint32_t motionCount, hallCount, tableCount;
  uint32_t reserved;
  _sGvsFrameMotionRecord motion[kGvsMaxFrameSamples];
  _sGvsFrameHallRecord hall[kGvsMaxFrameSamples];
  float table[kGvsMaxLensTable][2];  // (lens position, value)
};
#pragma pack(pop)
static_assert(sizeof(_sGvsFrameMotionRecord) == 44 && sizeof(_sGvsFrameHallRecord) == 16, "frame record entries");
static_assert(sizeof(_sGvsFrameRecord) == 7968, "the frame record is 7,968 bytes");

// The frame input from a frame record: the frame start and readout span
// in seconds, the focal length from the lens position less the lens-shift
// gain times the hall value (rounded, 0 to 255) on its segment, the valid
// motion records, the hall records and the table (each count cut to its
// array), sizes, zoom and exposure; the lens-shift scale 1. Slice attitudes
// and shifts are cleared.
void GVSGetPicIn(_sGvsFrameRecord const* input, _sGVSPicInData* picIn);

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
