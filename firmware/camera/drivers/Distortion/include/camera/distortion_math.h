// The lens distortion maths of a pair of cameras used together (lens 0
// "src", lens 1 "dst"): the 256-entry radial correction table (Q8 pixels),
// the extrinsic matrix and its camera-axis form, the fixed crop windows by
// board, the pair-0 crop window from the plane-induced homography with its
// start-row de-noise, the zoom crop, and the channel-to-camera map.
#pragma once

#include <cstdint>

constexpr uint32_t kDistTableEntries = 256;
constexpr uint32_t kDistInvalid = 0x7FFFFFFF;

// A window of the pair: x, y, width, height as signed 32-bit values (a
// window placed around a mapped centre may start before the image).
struct sDistRect {
  int32_t x, y, width, height;
};

// What the correction table of one lens needs.
struct sDistLens {
  double coefficients[8];  // offset_k + slope_k * focus, percent
  double cx, cy;           // optical centre, pixels
  uint32_t sensorWidth, sensorHeight;
  double scale;          // lens 1's sensor width / image width (1.0 at start)
  double pixelSize;      // mm
  double maxCalRadius;   // mm
  double radiusLimit;    // R of the radius samples i * R / 255
};

// 1020, 2040 or 4080 for half the image diagonal; 0 above 4080 (not
// supported: the caller keeps its R).
double DistRadiusLimit(double halfDiagonal);

// Fills the table; returns the number of entries whose denominator
// d / 100 + 1 was 0 (those are 0). *maxRadius: the largest distance from
// the centre to the sensor's corner pixels, truncated.
uint32_t DistComputeGdcTable(sDistLens const& lens, int16_t table[kDistTableEntries], uint32_t* maxRadius);

// [R | R t] with R = Rz(c) Ry(b) Rx(a), angles in degrees (pi as 3.1415926).
void DistCalcExtrinsicMatrix(double const t[3], double const angles[3], double out[12]);
// S [R | t] diag(-1, -1, 1, 1), S = diag(-1, -1, 1); its own inverse.
void DistCameraAxisMatrix(double const in[12], double out[12]);

struct sDistWindows {
  uint32_t width[2], height[2];  // window 0 (target), window 1 (reference)
};
// The fixed windows of a board for the output aspect (up to 1.4 the 4:3
// heights); -1 for a board without a configuration (windows left as they
// were).
int DistFixedWindows(uint32_t boardId, uint32_t pair, double aspect, sDistWindows* out);

// A window of the given size centred in an area (offsets truncated toward
// zero): the crop while the calibration is not complete.
sDistRect DistCentredWindow(uint32_t width, uint32_t height, uint32_t areaWidth, uint32_t areaHeight);

struct sDistCamera {
  int focal;      // effective focal length in pixels, truncated
  double cx, cy;  // adjusted centre
  uint32_t areaWidth, areaHeight;
};
struct sDistRoiState {
  bool denoise;      // 1 at start
  int32_t lastRow;   // the last crop start row
};
// The pair-0 window of lens 1 for lens 0's sensor centre at the two depths
// (mm). interCamera is the camera-axis [R | t]. srcOut may be null.
// Returns 0, or -1 with nothing written and the last start row kept when
// there is no window to compute: a focal length that is not positive, an
// empty lens-1 area, or a centre mapped to infinity.
int CalcDstROINew2(float const interCamera[12], sDistCamera const& src, sDistCamera const& dst,
                   uint32_t srcSensorWidth, uint32_t srcSensorHeight, double depth0, double depth1,
                   sDistWindows const& windows, sDistRoiState* state, sDistRect* out, sDistRect* srcOut);

// The window around (cx, cy) for a zoom rectangle; srcOut := zoom.
// Returns 0, or -1 with nothing written when there is no window: an empty
// zoom rectangle, a lens-1 focal length of 0, or a window whose edges lie
// 1e8 pixels or more from the origin (or are not numbers).
int DistAdjustCropForZoom(sDistRect* srcOut, sDistRect* out, sDistRect const& zoom, sDistWindows const& windows,
                           double focal0, double focal1, double cx, double cy);

// The optical-centre shift of a lens (0 or 1) caused by posture, from the
// gravity vector. Extrinsic version 0xC400 has its own model; the others
// give the shift relative to the calibration posture (lying flat: gravity
// (0, 0, 1), else (-1, 0, 0)) in pixels of `pixelSize` mm.
void DistPostureCorrection(uint32_t lens, uint32_t extrinsicVersion, double const gravity[3], double pixelSize,
                           bool calibratedFlat, double* outX, double* outY);

// The pair-1 mapping of a point of lens 0 into lens 1 through the plane at
// `depth` mm with the given normal: interCamera the camera-axis [R | t],
// c0 and c1 the lenses' centres (pixels), focal0 and focal1 in mm, pixel
// sizes in mm. Returns 0, or -1 (out unchanged) when the ray misses the
// plane or the point lands behind lens 1.
int ApplyHomgraphyBetweenCams(double const interCamera[12], double depth, double const normal[3], double x,
                              double y, double c0x, double c0y, double focal0, double pixel0, double c1x,
                              double c1y, double focal1, double pixel1, double* outX, double* outY);

// Channels 0, 1, 4, 5 -> distortion cameras 0 to 3; others kDistInvalid.
uint32_t DistChannelToCamera(uint32_t channel);
