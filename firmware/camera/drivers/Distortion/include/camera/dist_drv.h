// The lens-distortion driver's calibration intake: each lens's distortion
// and extrinsic records as the sensor drivers hand them over, checked by
// version and reduced to what the correction needs (focal length, pixel
// size, optical and distortion centres in pixels, output size, the pose
// to the other camera). The correction itself is distortion_math.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/distortion_math.h"
#include "camera/nvm_records.h"
#include "yomble/object.h"

// One lens's distortion parameters as the frame metadata and the host's
// data query carry them: 32-bit fields in this order, the tag a 16-bit
// field padded to its word.
struct sDistortion {
  uint32_t version;  // kDistortionParamsVersion
  char name[12];     // "src" (lens 0) or "dst" (lens 1)
  uint32_t sensorWidth, sensorHeight;
  float scale;      // lens 1's sensor width / image width
  float focus;      // of the last crop request
  float pixelSize;  // mm
  float centre[2], secondCentre[2];  // calibrated, pixels
  float adjusted[2];                 // centre - posture shift + correction
  float postureAdjusted[2];          // centre - posture shift
  float secondAdjusted[2];           // second centre - posture shift + correction
  float postureShift[2];
  float gravity[3];
  uint32_t crop[4];  // x, y, width, height: the last window of this lens
  float principalOffset[2];
  float focalScale;
  float maxRadius;  // mm
  int32_t integerFocus;
  uint16_t tag;
  float effectiveFocal;  // pixels
};
static_assert(sizeof(sDistortion) == 140);
static_assert(offsetof(sDistortion, crop) == 96 && offsetof(sDistortion, tag) == 132 &&
              offsetof(sDistortion, effectiveFocal) == 136);
constexpr uint32_t kDistortionParamsVersion = 0x105;

class CDistDrv : public CObject {
 public:
  static constexpr uint32_t kLenses = 3;
  static constexpr size_t kStaticCount = 26;

  // What the driver keeps of one lens.
  struct Lens {
    bool calibrated = false;        // a distortion record of a known version
    bool usingDefaults = false;     // its pixel size was 0
    uint32_t version = 0;
    double efl = 0, radius = 0, pixelSizeUm = 0;
    double opticalCentre[2] = {}, distortionCentre[2] = {};  // pixels
    uint16_t outputWidth = 0, outputHeight = 0;
    bool extrinsicValid = false;
    uint32_t extrinsicVersion = 0;
    double pose[6] = {};  // translation X, Y, Z, rotation X, Y, Z (degrees)
    uint32_t poseWord = 0;  // the extra word of version 0xC300
    uint32_t imageWidth = 4032, imageHeight = 3024;
    // The correction's inputs: the coefficient offsets and slopes (percent,
    // coefficient k = offset_k + slope_k * focus), the centre pairs in mm,
    // the record's crop windows (width, 4:3 height, wider height; pair 0
    // and pair 1) and its lying-flat mark.
    double coefOffset[8] = {}, coefSlope[8] = {};
    double centreMm[4] = {};
    uint16_t cropWindow[2][3] = {};
    bool calibratedFlat = false;
  };

  // What the crop windows and correction tables keep of lens 0 (src) and
  // lens 1 (dst) of the pair.
  struct PairLens {
    uint32_t sensorWidth = 0, sensorHeight = 0;
    double pixelSize = 0;      // mm
    double focalPixels = 0;    // calibrated focal length in pixels
    double scale = 1.0;        // lens 1's sensor width / image width
    double focalScale = 1.0;
    double effectiveFocal = 0; // pixels
    double centre[2] = {}, secondCentre[2] = {};
    double adjusted[2] = {}, postureAdjusted[2] = {}, secondAdjusted[2] = {};
    double postureShift[2] = {};
    double gravity[3] = {};
    sDistRect crop = {};
    double principalOffset[2] = {};
    int32_t focus = 0;         // integer focus of the last crop request
    float focusF = 0;
    uint16_t tag = 0;
    int32_t calibratedFocus = 0;  // image distance at 1 m, x 256000
    int16_t staticTable[kDistTableEntries] = {};
    uint32_t staticMaxRadius = 0;
    bool staticValid = false;
  };

  // State flags.
  static constexpr uint16_t kExtrinsicLoaded = 1u << 0;
  static constexpr uint16_t kReady = 0x7F;          // bits 0 to 6
  static constexpr uint16_t kImageSizeChanged = 1u << 7;
  static constexpr uint16_t kNewStatic0 = 1u << 14, kNewStatic1 = 1u << 15;

  // `pair` 0 or 1 (the lens pair); `boardId` chooses the fixed crop
  // windows (a board without windows is reported).
  CDistDrv(char const* name, CObject* parent, uint32_t pair, uint32_t boardId);
  // Lens pair 0 on a board not yet known: no fixed windows until an output
  // size and board are given.
  CDistDrv(char const* name, CObject* parent) : CObject(name, parent) {
    mPair[0].pixelSize = 0.001;
    mPair[1].pixelSize = 0.0014;
  }

  // Lens 0 and 1 (the pair) or 2 (the third camera). The extrinsic record,
  // when given, is taken first, whatever the distortion record holds. 0
  // when the distortion record was taken; 1 for a lens above 2, a null
  // record or a version the driver does not read (that lens keeps the
  // distortion values it had).
  uint32_t SetCalibrationData(uint32_t lens, sDistortionCalData const* distortion, sExtBaseCalData const* extrinsic);
  // Which of a two-slot extrinsic record lenses 0 and 1 read (0 or 1;
  // any other index reads slot 0), and which output-size element.
  void ConfigIndexSet(uint32_t index) { mConfigIndex = index; }
  void ImageSizeSet(uint32_t lens, uint32_t width, uint32_t height);
  Lens const* LensGet(uint32_t lens) const { return lens < kLenses ? &mLens[lens] : nullptr; }
  // The static parameters of a lens: 0 version, 1 focal length, 2 pixel
  // size (um), 3 radius, 4-5 optical centre, 6-7 distortion centre
  // (pixels), 8-9 output width and height, 10-15 the pose, 16 whether the
  // pose is valid, the rest 0. 1 for a lens above 2 or a null output
  // (nothing written), and 1 with the values filled (the pose when the
  // extrinsic is there) while the pair or this lens has no distortion
  // calibration; each with its line.
  uint32_t GetDistortionStatic(uint32_t lens, double out[kStaticCount]) const;

  int Info() const override;
  // Debug commands: 0 sets the crop start row's de-noise (sub != 0); 1
  // prints the extrinsic rotation and translation (sub 0), the two lenses'
  // sizes and centres (sub 1), or the extrinsic values and both
  // coefficient blocks (sub 2). 12 is the self-test with both sensors at
  // 4032 x 3024: sub 10 prints lens 0's table at focus a and lens 1's at
  // focus b for an output of 1440 x 1080 (1 when a table cannot be made);
  // sub 1 (output 1440 x 1080) and sub 0 (output 4032 x 3024) print the
  // crop window (focus a for lens 1, b for lens 0) without a posture
  // shift. Others go to the object base.
  unsigned long SpecialFn(unsigned long long command, unsigned long long sub, unsigned long long a,
                          unsigned long long b) override;

  // Principal-point offsets 0, focal-length scales 1.0, effective focal
  // lengths back to the calibrated ones, the frame tags 0.
  void Reset();
  // Lens 0 or 1: the sensor size (lens 0's crop rectangle too); that lens's
  // static table is computed again and its centre recomputed.
  void SetSensorSize(uint32_t lens, uint16_t width, uint16_t height);
  // Lens 0: the output size (crop windows follow its aspect). Lens 1: the
  // image size, the lenses' scale and the radius samples.
  void SetImageSize(uint32_t lens, uint16_t width, uint16_t height);
  // The fixed crop windows for an output aspect (<= 0: the output size's).
  void UpdateOutputSize(double aspect);
  // 0; -1 before the calibration and sizes are complete or for a null
  // table; -2 for a lens above 1.
  int GetGDCMemTable(int16_t* table, uint32_t lens, int32_t focus, uint32_t* maxRadius, bool adjusted) const;
  bool NewStaticGDCTable(uint32_t lens) const;
  // 0 with 256 entries copied (computed on first use); -1 not ready; -2
  // invalid lens or null table.
  int GetStaticGDCMemTable(int16_t* table, uint32_t lens, uint32_t* maxRadius);
  void StaticGDCTableDone(uint32_t lens);
  // The optical-centre shift of both lenses for a gravity vector (null: no
  // shift); corrections in um for lens 0 and lens 1, null for none.
  void CenterXYAdjust(double const* srcCorrection, double const* dstCorrection, double const* gravity);
  // Lens 1's crop window matching lens 0's field of view; srcOut and zoom
  // may be null; focal: lens 0's focal length in mm for pair 1 (<= 0: its
  // own). 0 computed; 1 the not-ready window (lens 0's window centred in
  // lens 1's area); -1 for a null out.
  int GetCropWindow(sDistRect* out, sDistRect* srcOut, int32_t focusDst, int32_t focusSrc, sDistRect const* zoom,
                    float focal);
  // Lens 0 or 1 of the pair: `out` filled from what the driver keeps of
  // it; true when that lens's calibration is missing (the record then
  // holds the defaults). A null record or another lens: true, nothing
  // written.
  bool GetDistortionParams(uint32_t lens, sDistortion* out) const;
  // The 3 x 4 matrix a lens's static record carries: the identity for
  // lens 0, the inter-camera matrix for lens 1; null for another lens.
  double const* StaticMatrix(uint32_t lens) const;
  void UpdatePrincipalOffsetAndPFLScale(float offsetX, float offsetY, float focalScale, uint16_t tag);
  // x (or width) in the high 16 bits, y (or height) in the low; 0xFFFFFFFF
  // leaves that pair as it is. A non-zero size replaces every crop window.
  void DbgFixedCropWindow(uint32_t origin, uint32_t size);
  void DeNoiseSet(bool on) { mRoi.denoise = on; }

  uint16_t Flags() const { return mFlags; }
  // The output size (lens 0's SetImageSize) and lens 1's image size.
  uint32_t OutputWidth() const { return mOutWidth; }
  uint32_t OutputHeight() const { return mOutHeight; }
  uint32_t ImageWidth() const { return mImageWidth; }
  uint32_t ImageHeight() const { return mImageHeight; }
  PairLens const* PairLensGet(uint32_t lens) const { return lens < 2 ? &mPair[lens] : nullptr; }
  sDistWindows const& Windows() const { return mWindows; }
  double RadiusLimit() const { return mRadiusLimit; }
  float const* InterCamera() const { return mInterCameraF; }

 private:
  Lens const& DstLens() const { return mDstIndex == 2 ? mLens[2] : mLens[1]; }
  // The first valid pose of the pair: the extrinsic and inter-camera
  // matrices, bit 0.
  void ExtrinsicIntake(Lens const& l);
  void PairIntake(uint32_t lens);
  void UpdateMiscStaticData(uint32_t lens);
  bool ComputeTable(uint32_t lens, int32_t focus, bool adjusted, int16_t* table, uint32_t* maxRadius) const;
  void ComputeStaticTables();
  void StaticTablesIfComplete();
  sDistRect NotReadyWindow() const;
  // The posture shifts for `gravity` (null: none) and the centres with the
  // corrections, as CenterXYAdjust once it has its gravity.
  void AdjustCentres(double const* srcCorrection, double const* dstCorrection, double const* gravity);
  unsigned long SelfTest(unsigned long long sub, int32_t focusA, int32_t focusB);

  uint32_t mLensPair = 0, mBoardId = 0, mDstIndex = 1;
  uint16_t mFlags = 0;
  PairLens mPair[2];
  double mExtrinsic[12] = {}, mInterCamera[12] = {};
  static constexpr double kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float mInterCameraF[12] = {};
  sDistWindows mWindows = {};
  uint32_t mOutWidth = 0, mOutHeight = 0, mImageWidth = 0, mImageHeight = 0;
  uint32_t mDbgOrigin = 0, mDbgSize = 0;
  double mRadiusLimit = 4080;
  sDistRoiState mRoi = {true, 0};

 private:
  void Initialise(uint32_t lens, Lens& l, sDistortionCalData const& d) const;
  void Centres(Lens& l, uint8_t const* record) const;
  void OutputSize(Lens& l, uint8_t const* record) const;
  void Extrinsic(uint32_t lens, Lens& l, sExtBaseCalData const& e) const;
  Lens mLens[kLenses];
  uint32_t mConfigIndex = 0;
};

// The distortion drivers of the lens pairs, for algorithm control: camera
// channels to distortion cameras (0, 1, 4, 5 -> 0-3), and the pair a camera
// serves as lens 0 or lens 1 (pair 0: camera 1 as lens 0, camera 0 as
// lens 1; pair 1: camera 0 as lens 0, camera 2 as lens 1).
class CDistMultiDrv : public CObject {
 public:
  static constexpr uint32_t kPairs = 2;
  // The device's multi-driver, published by the capture that owns its
  // pairs' drivers; null while there is none.
  static inline CDistMultiDrv* ms_distMultiDrv = nullptr;
  CDistMultiDrv(char const* name, CObject* parent) : CObject(name, parent) {}
  // The driver of a pair (null for none); a pair above 1 is ignored.
  void PairDriverSet(uint32_t pair, CDistDrv* driver) {
    if (pair < kPairs) mDrivers[pair] = driver;
  }
  CDistDrv* PairDriverGet(uint32_t pair) const { return pair < kPairs ? mDrivers[pair] : nullptr; }
  static uint32_t ChannelToDistCamIdx(uint32_t channel) { return DistChannelToCamera(channel); }
  // The pair in which `camera` is lens `lens`; kDistInvalid for another
  // combination, for a lens type above 1 (logged) and, with `calibrated`,
  // when that pair has no driver.
  uint32_t GetFirstPairByCamLensType(uint32_t camera, uint32_t lens, bool calibrated) const;

 private:
  CDistDrv* mDrivers[kPairs] = {};
};
