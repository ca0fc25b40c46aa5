// The host's two distortion queries of a camera pair (capture commands
// 178 and 183): a camera's distortion record as integers in millionths
// with the driver's static parameters, and the records themselves with
// the extrinsic pose turned into the host's axis convention.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/dist_drv.h"
#include "camera/nvm_records.h"

// The reply of the information query (204 bytes): every word a double x
// 1,000,000 truncated toward zero, word 6 the calibration temperature
// unscaled, words 39-50 the driver's static parameters 1-12.
struct sCICCmdDistortionInfo {
  int32_t word[51];
};
static_assert(sizeof(sCICCmdDistortionInfo) == 204);

// Where the data query writes: the distortion record, the extrinsic record
// and the driver's lens parameters, each with the room the host gave.
struct sCICCmdDistortionData {
  void* calibration;
  size_t calibrationSize;  // at least 1,764
  void* extBase;
  size_t extBaseSize;  // at least 384
  void* params;
  size_t paramsSize;  // at least 2,204
};
constexpr size_t kDistortionParamsSize = 2204;

// A rear pair camera's lens in the distortion driver: camera 0 (the wide
// camera) is lens 1 ("dst"), camera 1 lens 0 ("src"). Its sizes, centres,
// crop windows, lens parameters and queries all use this lens.
constexpr uint32_t DistortionLensOf(uint32_t camera) { return camera == 0 ? 1 : 0; }

// What the capture asks a camera's sensor driver for (0 data, 1 none).
class CDistortionRecordSource {
 public:
  virtual ~CDistortionRecordSource() = default;
  virtual uint32_t DistCalDataGet(sDistortionCalData* out) = 0;
  virtual uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) = 0;
};

// Camera 0 or 1 of `sensors` (lens 1 for camera 0, lens 0 for camera 1).
// 0 with `out` written; 1, nothing written, for another camera, no driver,
// no sensor, no output or no distortion record.
uint32_t DistortionInfoGet(uint32_t camera, CDistortionRecordSource* const sensors[2], CDistDrv const* driver,
                           sCICCmdDistortionInfo* out);
// 0 with the three areas written (the extrinsic area cleared when the
// sensor has none; the lens-parameter area holds the lens's
// `GetDistortionParams` words and its static matrix, or all 0, no data,
// while its calibration is missing);
// 1, nothing written, for another camera, no driver or sensor, an area
// missing or too small, or no distortion record.
uint32_t DistortionDataGet(uint32_t camera, CDistortionRecordSource* const sensors[2], CDistDrv const* driver,
                           sCICCmdDistortionData const* out);
// The host's convention: translation X and Y and rotation X and Y
// negated, in both slots of a two-slot record and as singles in a record
// of a version the driver reads as singles.
void ExtrinsicForHost(sExtBaseCalData& record);
