// The stabilisation maths the optical stabiliser, the video stabilisation
// control and the motion history share: quaternion primitives (scalar
// first, Hamilton product), Euler angles, rotation matrices, interpolation
// by a limited angle, the adaptive-bandwidth controller, the attitude and
// lens-position rings with their look-ups by time stamp, the perspective
// fit of a warp transform and the panning detector. Plain functions on
// caller-owned records; double precision unless a step says otherwise.
// Every ring index read from a record is reduced to the ring's size before
// it is used, so a damaged record cannot reach outside its arrays.
#pragma once

#include <cstdint>

#include "camera/motion_service.h"  // _sQuaternion

struct _sEulerAngle {
  double attitude, bank, heading;  // radians
};

struct _sPosition {
  float x, y;
};

struct _sGvsRect {
  int x, y, width, height;
};

constexpr uint32_t kGvsRingSize = 256;

// Attitudes by time stamp (seconds); the valid flag is set by a look-up
// that found a sample within a second.
struct _sMotionDataContext {
  double time[kGvsRingSize];
  _sQuaternion attitude[kGvsRingSize];
  uint32_t writeIndex;
  uint32_t valid;
};

// Lens positions (pixels) by time stamp, with the baseline the raw
// positions are taken relative to.
struct _sHallDataContext {
  double time[kGvsRingSize];
  _sPosition position[kGvsRingSize];
  uint32_t writeIndex;
  uint32_t reset;      // the next sample sets the baseline
  uint32_t rawOutput;  // store positions as they are
  _sPosition baseline;
};

struct _sGvsHallSample {
  _sPosition position;
  double time;
};

constexpr uint32_t kGvsPanningEntries = 10;
struct _sPanningRingBuffer {
  float motion[kGvsPanningEntries][2];
  uint32_t writeIndex;  // 0 to 9, advanced by the caller
  uint32_t count;       // 0 to 10
};

// One axis of the adaptive-bandwidth controller (bandwidths in Hz).
struct ABWC_Worker {
  float threshold, rate, minimum, maximum, bandwidth;
};
struct ABWC_WorkerStruct {
  ABWC_Worker* worker[3];
};
// threshold, rate, minimum, maximum of the three workers in order.
struct ABWC_Worker_Parameters {
  float value[12];
};

_sQuaternion GVSNormaliseQuaternion(_sQuaternion q);
_sQuaternion GVSMultiplyQuaternions(_sQuaternion a, _sQuaternion b);
// b^-1 (x) a, the rotation from b to a.
_sQuaternion GVSMultiplyByInverseOfQuaternion(_sQuaternion a, _sQuaternion b);
_sEulerAngle QuaternionToEulerAngle(_sQuaternion q);
// Angles in degrees; out = C(c) * B(b) * A(a), row-major. Returns 0.
int RotationMatrixFromAngles(double out[9], double a, double b, double c);
void GVSRotationMatrixFromQuaternion(double out[9], _sQuaternion q);
_sQuaternion GVSAlignQuaternion(_sQuaternion q, double const m[9]);
// q0 turned towards q1 by the fraction t, by at most acos(cosMax)
// (cosMax 0: no limit).
_sQuaternion GVSInterpolateQuaternionsByAngle(_sQuaternion q0, _sQuaternion q1, double t, double cosMax);

// Parameters null: every axis 1.5 degrees, rate 1.5, 0.6 to 15 Hz.
// Returns 0, or 1 when a worker cannot be allocated (none is kept).
int initAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* workers, ABWC_Worker_Parameters const* parameters);
void cleanAdaptiveBandwidthControllerWorkers(ABWC_WorkerStruct* workers);
// Moves `state` towards `input` by each axis' bandwidth over dt seconds;
// `out` is what the state does not follow. Returns 0, 1 without workers.
int perAxisAdaptiveBandwidthController(_sQuaternion input, _sQuaternion* state, double dt,
                                       ABWC_WorkerStruct const* workers, _sQuaternion* out);

void GVSInitMotionContext(_sMotionDataContext* ctx);
void GVSAddMotionDataIntoRing(_sMotionDataContext* ctx, double time, _sQuaternion attitude);
void GVSComputeQuaternionForTimeStamp(_sMotionDataContext* ctx, double t, _sQuaternion* out);
void GVSInitHallRing(_sHallDataContext* ctx);
// At most 128 samples are taken from one call.
void GVSAddRawHallDataIntoRing(_sHallDataContext* ctx, _sGvsHallSample const* samples, uint32_t count);
void GVSComputeLensMovementForTimeStamp(_sHallDataContext const* ctx, double t, _sPosition* out);

// The image displacement of the optical axis under q with focal length f;
// out unchanged (returns 1) when the rotation turns the axis sideways.
int GVSImageMotionOfQuaternion(_sQuaternion q, double f, double* dx, double* dy);

// Blends H towards the pure zoom until the four corners (inset by x0, y0)
// map inside `rect`; returns 0 with the blend in *tOut, or -1.
int GVSFindBestPerspectiveTransform(float H[9], int width, int height, int x0, int y0, _sGvsRect const* rect,
                                    bool dropPerspective, float zoom, float* tOut);

bool GVSDetectPanningSimple(_sPanningRingBuffer* ring, _sQuaternion previous, _sQuaternion current, float focal,
                            float threshold);
