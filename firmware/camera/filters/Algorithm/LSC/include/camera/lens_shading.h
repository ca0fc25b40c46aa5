// The lens-shading profile generator: the host's calibration (gain grids
// measured on the full sensor frame) turned into the gain grids of the
// crop being read out, the colour-ratio extremes, the normalisation, the
// base and adjusted copies, and the hardware table with its configuration.
//
// The calibration a generator is given has been checked (CheckCalibration)
// and copied into firmware memory by its owner; every index into the
// calibration, the resampled array, a profile or a hardware table stays
// inside its array.
#pragma once

#include <cstdint>

#include "camera/lsc_types.h"

enum eFEFirstPixelType : uint32_t { kFirstPixel0 = 0, kFirstPixel1, kFirstPixel2, kFirstPixel3 };

// Checks a host calibration record of `length` bytes (one plane for the
// flash table): 2-72 columns, 2-64 rows, non-zero steps, every channel's
// grid inside the coefficients the record holds, the hardware table of the
// grid within its buffer. nullptr when it holds, else the reason.
char const* CheckCalibration(void const* record, uint64_t length, bool onePlane);

class CLensShading {
 public:
  struct sLSCoeffs {
    uint16_t const* ch[4];
  };

  CLensShading();
  virtual ~CLensShading();

  void FlashLSCEnable(bool on) { flashEnabled = on; }
  bool FlashEnabled() const { return flashEnabled; }
  static void GetOrderedCoeffs(eFEFirstPixelType type, sCIspCmdVelmorChLSCConfigure const* calib, sLSCoeffs* out);

  uint32_t GenerateLSProfile(sCIspCmdVelmorChLSCConfigure const* calib, sLSParamsCropped const* crop, bool normalise,
                             float headroom, uint16_t strength, bool subsample, sLensShadingProfile* out);
  static void NormalizeAdjustedProfile(sLensShadingProfile* p, bool split, eLSNormSelect request, bool preferLargest,
                                       uint16_t* table, eLSCNormalizationType* type);
  void SetBaseProfile(sLensShadingProfile const& p);
  void SetAdjustedProfile(sLensShadingProfile const& p);
  void GetBaseProfile(sLensShadingProfile* out) const;
  void GetAdjustedProfile(sLensShadingProfile* out) const;

  virtual void SetLSParamFullImage(sCIspCmdVelmorChLSCConfigure const* calib, bool normalise) = 0;
  virtual void GenerateLSParamFESCroppedImage(sCIspCmdVelmorChLSCConfigure const* calib, sLSParamsCropped const* crop,
                                              bool normalise) = 0;
  virtual void GenerateLSParamFESCroppedImage_flash(sCIspCmdVelmorChLSCConfigure const* flash,
                                                    sLSParamsCropped const* crop, bool normalise) = 0;
  virtual void GetLSParamsCroppedImage(sCIspCmdVelmorChLSCConfigure const* calib, sLSParamsCropped const* crop, bool,
                                       uLensShadingConfiguration* out) = 0;
  virtual void GetLSConfigsFromProfiles(sLensShadingMeta* meta) = 0;
  virtual void GetLSParamsFromProfile(sLensShadingProfile const* p, uLensShadingConfiguration* config,
                                      uint8_t* table) = 0;

  // Read-outs.
  uint16_t const* Resampled() const { return resampled; }
  uint16_t const* ResampledFlash() const { return resampledFlash; }
  uint16_t ResampledStepX() const { return stepX; }
  uint16_t ResampledStepY() const { return stepY; }
  uint8_t const* FullImageTable() const { return fullTable; }
  uint16_t CalibCols() const { return calibCols; }
  uint16_t CalibRows() const { return calibRows; }

  // The table row pitch of `cols` grid columns.
  static uint32_t TablePitch(uint32_t cols) { return (cols * 4 + 63) & ~63u; }

 protected:
  bool flashEnabled = true;
  uint8_t fullTable[sLensShadingMeta::kTableSize] = {};
  uint8_t fullTableCopy[sLensShadingMeta::kTableSize] = {};
  sLensShadingProfile storedBase{};
  sLensShadingProfile storedAdjusted{};
  uint16_t resampled[lsc::kCoeffEntries] = {};
  uint16_t resampledFlash[lsc::kCells] = {};
  uint16_t stepX = 0, stepY = 0;
  uint16_t calibCols = 0, calibRows = 0;
};

class CLensShadingOska : public CLensShading {
 public:
  void SetLSParamFullImage(sCIspCmdVelmorChLSCConfigure const* calib, bool normalise) override;
  void GenerateLSParamFESCroppedImage(sCIspCmdVelmorChLSCConfigure const* calib, sLSParamsCropped const* crop,
                                      bool normalise) override;
  void GenerateLSParamFESCroppedImage_flash(sCIspCmdVelmorChLSCConfigure const* flash, sLSParamsCropped const* crop,
                                            bool normalise) override;
  void GetLSParamsCroppedImage(sCIspCmdVelmorChLSCConfigure const* calib, sLSParamsCropped const* crop, bool,
                               uLensShadingConfiguration* out) override;
  void GetLSConfigsFromProfiles(sLensShadingMeta* meta) override;
  void GetLSParamsFromProfile(sLensShadingProfile const* p, uLensShadingConfiguration* config,
                              uint8_t* table) override;

 private:
  void Resample(sCIspCmdVelmorChLSCConfigure const* calib, sLSParamsCropped const* crop, bool normalise, int planes,
                uint16_t* out);
};

// Configuration fields (byte offsets) of uLensShadingConfiguration.
namespace lscfg {
enum : uint32_t { kEnable = 0, kStepX = 4, kStepY = 6, kStartX = 8, kStartY = 10, kZero = 12, kReciprocal = 16,
                  kCols = 20, kRows = 22, kAddress = 24, kPitch = 32 };
}
