// The compass calibration's fit round: well-spread compass samples taken
// while the device moves are stored with the gravity direction of their
// moment, a ball surface (centre, radius) is fitted to them (an algebraic
// fit by the smallest eigenvector of the scatter matrix, refined by
// Gauss-Newton), and each fit is graded. Fresh fits whose radius and centre
// are plausible are handed on as the calibration state machine's event 1.
// Fixed storage; it runs on the motion run loop.
#pragma once

#include <cstdint>

#include "motion/zvattitude.h"
#include "motion/zvmath.h"

// A calibration: scale (3x3 by columns, diagonal 1/radius) and offset
// (-centre/radius), applied as scale s + offset.
struct ZVCompassCalibration {
  float quality;
  float modelQuality;
  float radiusError;  // relative; -1 without a model magnitude
  float rms;          // uT
  float coverage;     // rotation about gravity / 2 pi
  float solidCoverage;
  float fitError;
  float dipVariance;
  uint8_t confident;
  uint8_t level;  // 0 empty, 2, 4, 5, 6 (fresh)
  ZVVec3 gravity;
  float scale[9];
  ZVVec3 offset;
};

ZVCompassCalibration zv_calibration_empty();
ZVVec3 zv_calibration_centre(const ZVCompassCalibration& c);
// The mean of 1/m00, 1/m11, 1/m22; 0 unless all three are positive.
float zv_calibration_radius(const ZVCompassCalibration& c);
ZVVec3 zv_calibration_apply(const ZVCompassCalibration& c, const ZVVec3& s);
// Grades a record at level L with model magnitude m (0: without it).
void zv_calibration_grade(ZVCompassCalibration* c, uint8_t level, float model);

class ZVCompassFitter {
 public:
  static constexpr uint32_t kSamples = 256;
  static constexpr uint32_t kGravityWindow = 16;

  // A: the compass's range in uT (2400, or 4800 with the range flag).
  explicit ZVCompassFitter(float saturation = 2400.0f);

  void addAccelerometer(const ZVVec3& a, uint64_t time);
  // One compass sample (uT); what became of it.
  enum class Outcome { Saturated, Skipped, TooClose, Stored, Fitted, Rejected, Void };
  Outcome addField(const ZVVec3& s, uint64_t time);
  // Empties the stored samples and their gravity directions: the next
  // sample is stored at the rings' start, where the fit reads them.
  void emptyRings();
  // A: the compass's range; B follows it (A - 60).
  void setSaturation(float a);

  // The last fresh fit handed on, how many there were, and at what time.
  ZVCompassCalibration fresh{};
  uint32_t freshCount = 0;
  uint64_t freshTime = 0;
  uint8_t freshSingleAxis = 0;
  // The last fit's record (handed on or not), and saturation events.
  ZVCompassCalibration lastFit{};
  uint32_t saturationEvents = 0;
  uint8_t lastSeverity = 0;

  float errorLimit = 4.0f;
  uint32_t minimumCount = 16;
  float fieldLimit;  // B = A - 60
  float saturationLimit;
  float modelMagnitude = 48.0f;
  ZVRing<ZVVec3, kSamples> samples;
  ZVRing<ZVVec3, kSamples> gravities;
  uint8_t singleAxis = 0;
  ZVVec3 referenceGravity{0.0f, 0.0f, 0.0f};
  uint64_t referenceTime = 0;
  uint8_t accelerometerRest = 0;
  ZVLowPass3 accelFilter;
  uint32_t accelCountdown;
  ZVRing<ZVVec3, kGravityWindow> accelWindow;
  ZVLowPass3 fieldFilter;
  ZVRing<uint8_t, 3> saturation;
  uint64_t fitBlockTime = 0;
  uint64_t lastSingleAxisFit = 0;
  uint64_t lastOtherFit = 0;
  uint64_t newestTime = 0;

 private:
  bool fit(ZVCompassCalibration* out);
  void updateSingleAxis();
};

// The 4x4 solve of the refinement: A x = b by L D L^T, A symmetric within
// 1e-16; false (logged) when it is not positive definite.
bool zv_ldl_solve4(const double a[16], const double b[4], double x[4]);
// Eigen-decomposition of a symmetric n x n matrix (n <= 5, by rows) by
// cyclic Jacobi rotations: eigenvalues on the diagonal, eigenvectors in
// the columns of v.
void zv_jacobi_symmetric(double* a, double* v, int n);
