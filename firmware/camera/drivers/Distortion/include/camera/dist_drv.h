// The lens-distortion driver's calibration intake: each lens's distortion
// and extrinsic records as the sensor drivers hand them over, checked by
// version and reduced to what the correction needs (focal length, pixel
// size, optical and distortion centres in pixels, output size, the pose
// to the other camera). The correction itself is distortion_math.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/nvm_records.h"
#include "yomble/object.h"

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
  };

  CDistDrv(char const* name, CObject* parent) : CObject(name, parent) {}

  // Lens 0 and 1 (the pair) or 2 (the third camera). 0 when the distortion
  // record was taken; 1 for a lens above 2, a null record or a version the
  // driver does not read (that lens keeps what it had).
  uint32_t SetCalibrationData(uint32_t lens, sDistortionCalData const* distortion, sExtBaseCalData const* extrinsic);
  // Which of a two-slot extrinsic record lenses 0 and 1 read (0 or 1;
  // any other index reads slot 0), and which output-size element.
  void ConfigIndexSet(uint32_t index) { mConfigIndex = index; }
  void ImageSizeSet(uint32_t lens, uint32_t width, uint32_t height);
  Lens const* LensGet(uint32_t lens) const { return lens < kLenses ? &mLens[lens] : nullptr; }
  // The static parameters of a lens: 0 version, 1 focal length, 2 pixel
  // size (um), 3 radius, 4-5 optical centre, 6-7 distortion centre
  // (pixels), 8-9 output width and height, 10-15 the pose, 16 whether the
  // pose is valid, the rest 0. 1 for a lens above 2 or a null output.
  uint32_t GetDistortionStatic(uint32_t lens, double out[kStaticCount]) const;

  int Info() const override;

 private:
  void Initialise(Lens& l, sDistortionCalData const& d) const;
  void Centres(Lens& l, uint8_t const* record) const;
  void OutputSize(Lens& l, uint8_t const* record) const;
  void Extrinsic(uint32_t lens, Lens& l, sExtBaseCalData const& e) const;
  Lens mLens[kLenses];
  uint32_t mConfigIndex = 0;
};
