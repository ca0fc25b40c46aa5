// The two inputs of the register computation: the depth-camera calibration
// the host loads (13128 bytes) and the depth configuration (380 bytes, one
// of the 18 presets adjusted by the driver). Both are host-visible records
// read by byte offset; the camera model built from the calibration.
#pragma once

#include <cstdint>
#include <cstring>

struct sCIspCmdChGlimraCalibration {
  uint8_t bytes[13128];
};
static_assert(sizeof(sCIspCmdChGlimraCalibration) == 13128);

struct PCEDepthConfig {
  uint8_t bytes[380];
};
static_assert(sizeof(PCEDepthConfig) == 380);

// Configuration preset ids (`DepthCfgPreset`), 0 to 17.
enum DepthCfgPreset : uint8_t { kDepthCfgPresetCount = 18 };

namespace pde {

// Little-endian reads and writes of a record's fields.
template <typename T, typename R>
T Field(R const& record, uint32_t offset) {
  T v;
  std::memcpy(&v, record.bytes + offset, sizeof v);
  return v;
}
template <typename T, typename R>
void SetField(R& record, uint32_t offset, T v) {
  std::memcpy(record.bytes + offset, &v, sizeof v);
}

// Calibration offsets.
namespace cal {
constexpr uint32_t kRecord1 = 0x0018;  // cam1 of the projector presets
constexpr uint32_t kRecord2 = 0x10C0;  // cam0 of the camera-pair presets
constexpr uint32_t kRecord3 = 0x2228;  // cam0 of the projector presets
// Within a camera record.
constexpr uint32_t kPitch = 0, kFocal = 8, kPrincipalX = 16, kPrincipalY = 24, kIdeal = 32, kDistorted = 2080;
constexpr uint32_t kRecordBytes = 4128;
constexpr uint32_t kWidth2 = 0x2160, kHeight2 = 0x2162, kRotation2 = 0x2168, kPosition2 = 0x21B0;
constexpr uint32_t kReferencePosition = 0x21C8, kReferenceDistance = 0x21E0, kReferenceNormal = 0x21E8;
constexpr uint32_t kMarginLeft = 0x2200, kMarginRight = 0x2202;
constexpr uint32_t kWidth3 = 0x32C8, kHeight3 = 0x32CA, kRotation3 = 0x32D0, kPosition3 = 0x3318;
}  // namespace cal

// Configuration offsets (the names the stages use).
namespace cfg {
constexpr uint32_t kFormat = 0x000, kPredOffset0 = 0x008, kPredOffset1 = 0x010;
constexpr uint32_t kStepWindows0 = 0x018, kStepWindows1 = 0x01E;
constexpr uint32_t kLimit0 = 0x028;  // eight i16[3] at 0x028 + 6i
constexpr uint32_t kSizeMult = 0x058;  // i16[4]
constexpr uint32_t kGmsWindows = 0x060, kGmsParam = 0x070, kGmsByte72 = 0x072, kGmsByte73 = 0x073;
constexpr uint32_t kRgThreshold = 0x078, kScoreA = 0x07C, kRgByte7D = 0x07D, kRgByte7E = 0x07E, kRgByte7F = 0x07F;
constexpr uint32_t kScoreB = 0x080;
constexpr uint32_t kWinXmin = 0x088, kWinXmax = 0x090, kWinYmin = 0x098, kWinYmax = 0x0A0;
constexpr uint32_t kCropX0 = 0x0A8, kCropX1 = 0x0AA, kCropY0 = 0x0AC, kCropY1 = 0x0AE;
constexpr uint32_t kScale = 0x0B0, kResampleOverride = 0x0B8, kNearest = 0x0C0, kFarthest = 0x0C8;
constexpr uint32_t kStep0 = 0x0D0, kStep1 = 0x0D8, kExtraX = 0x0E0, kExtraY = 0x0E8;
constexpr uint32_t kOutWidth = 0x0F0, kOutHeight = 0x0F2, kRefWidth = 0x0F4, kRefHeight = 0x0F6;
constexpr uint32_t kWorkWidth = 0x0F8, kWorkHeight = 0x100;
constexpr uint32_t kMarginX = 0x108, kMarginY = 0x10A, kShifts = 0x110, kOutputMask = 0x114;
constexpr uint32_t kComputeWindow = 0x116, kPredictionOn = 0x117, kRgPrediction = 0x118;
constexpr uint32_t kCameraPair = 0x11E, kSwapped = 0x120, kCam0RectOff = 0x121, kCam1RectOff = 0x122;
constexpr uint32_t kNoRect = 0x123, kCropActive = 0x125, kRegisterToSecond = 0x126, kRgFullWidth = 0x127;
constexpr uint32_t kBlockSize = 0x128, kOutputFromConfig = 0x129, kPsbOn = 0x12A, kPhaseOffset = 0x12C;
constexpr uint32_t kPresetId = 0x134, kRampSelect = 0x135, kRg4Bit = 0x138, kRgFields = 0x158;
}  // namespace cfg

}  // namespace pde

namespace MathLibs {

template <typename T>
struct _CamParams {
  T focalLength;
  T principalX;
  T principalY;
  uint32_t lutSize;
  T* idealRadii;      // owned by the model that allocated it
  T* distortedRadii;  // owned by the model that allocated it
  T pixelPitch;
  T position[3];
  T eulerAngles[3];
  T rotation[9];  // row-major, camera axes to the common frame
  T maxRadius;
  uint32_t width;
  uint32_t height;
  uint32_t fullWidth;
  uint32_t fullHeight;
};

}  // namespace MathLibs

using CamParams = MathLibs::_CamParams<double>;

// 256-entry tables from the firmware heap (uninitialised); lutSize 256.
void AllocCamParams(CamParams& cam);
// Frees the tables a model allocated; both pointers become null.
void FreeCamParams(CamParams& cam);
// Copies the whole record: the destination shares the source's tables and
// must never be passed to FreeCamParams.
int CopyCamParams(CamParams& destination, CamParams& source);
