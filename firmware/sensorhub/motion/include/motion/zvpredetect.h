// Gesture pre-detection: a raise-to-view tilt recognised from the gravity
// direction before the host is involved. One state machine (id 1) of the
// motion library's engine: idle (0), candidate (1), detected and held (2).
// The gesture service pushes each sample into the two windows (A the
// slower gravity stream, B the recent acceleration), sets `now` and sends
// event 1; the detector's actions post further events to itself, run in
// order before the sample's handling returns. Notifications go to the
// callback: 4 started, 1 detected, 2 ended by turning away, 7 aborted.
#pragma once

#include <cstdint>

#include "motion/zvmath.h"
#include "motion/zvois.h"

struct ZVGestureNotification {
  uint8_t code;
  uint8_t startPose;
  uint8_t endPose;
  uint8_t mode;  // always 1
};
using ZVGestureNotify = void (*)(const ZVGestureNotification& n, uint64_t time, void* user);

// Pose angle in degrees (0 along -z), swivel, and the rotation between two
// directions, for the tests too.
float zv_pose_angle(const ZVVec3& v);
float zv_swivel(const ZVVec3& v);
float zv_rotation_deg(const ZVVec3& a, const ZVVec3& b);
uint8_t zv_start_pose(const ZVVec3& v);
uint8_t zv_end_pose(const ZVVec3& v);

struct ZVGesturePredetector {
  static constexpr uint32_t kWindowA = 32, kWindowB = 32;

  ZVMotionStateMachine machine;
  uint64_t now = 0;
  uint64_t startTime = 0, detectionTime = 0, endTime = 0, holdCheckTime = 0, scoreTime = 0;
  float score = 0.0f;
  ZVRing<ZVVec3, kWindowA> windowA;
  ZVRing<ZVVec3, kWindowB> windowB;
  ZVGestureNotify notify = nullptr;
  void* user = nullptr;
  ZVVec3 held{0.0f, 0.0f, 0.0f};
  uint8_t stable = 0;
  uint8_t startPose = 0;
  ZVVec3 startDirection{0.0f, 0.0f, 0.0f};  // the running gravity estimate
  float magnitudeReference = 1.0f;
  uint8_t endPose = 0;
  ZVVec3 endVariance{0.0f, 0.0f, 0.0f};
  ZVVec3 endDirection{0.0f, 0.0f, 0.0f};
  uint64_t referenceTime = 0;  // the service's, for the confirm check (0 none)

  // Events posted by the actions, handled in order.
  uint8_t pending[8] = {};
  uint8_t pendingCount = 0;
};

void zv_predetect_init(ZVGesturePredetector* d);
// One sample into both windows at time t, then event 1 and what it posts.
void zv_predetect_sample(ZVGesturePredetector* d, const ZVVec3& a, uint64_t t);
// Runs event e and every event its actions post.
void zv_predetect_event(ZVGesturePredetector* d, uint8_t e);
// The gesture report's axis code of a horizontal vector (a, b); *axis is
// 0 for a, 1 for b.
uint8_t zv_gesture_axis_code(float a, float b, uint8_t* axis);
