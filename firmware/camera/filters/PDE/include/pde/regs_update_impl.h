// The state behind RegsUpdate: the register image, a private copy of the
// calibration, the camera models derived from it, the scalars the stages
// hand to each other, and every stage of the computation. All memory is
// taken at construction; a computation allocates nothing.
#pragma once

#include <cmath>
#include <cstdint>

#include "pde/depth_geometry.h"
#include "pde/depth_inputs.h"
#include "pde/fixed_point.h"
#include "pde/glimra_regs.h"
#include "pde/regs_update.h"

enum RgsRfvMode_t { kRgsRfvCam0 = 0, kRgsRfvCam1 = 1 };

// The longest correction table a stage builds (DSC: 316 entries).
constexpr uint32_t kMaxLutEntries = 316;

class RegsUpdateImpl {
 public:
  RegsUpdateImpl();
  ~RegsUpdateImpl();
  RegsUpdateImpl(RegsUpdateImpl const&) = delete;
  RegsUpdateImpl& operator=(RegsUpdateImpl const&) = delete;

  bool Valid() const { return regs != nullptr && cam0.idealRadii != nullptr && cam1.idealRadii != nullptr &&
                              cam1Posed.idealRadii != nullptr && cam1Reference.idealRadii != nullptr &&
                              registrationCam.idealRadii != nullptr && lutArea_ != nullptr; }

  int CreateRegistersList(sCIspCmdChGlimraCalibration const& calibration, PCEDepthConfig const& config);
  int UpdateRegistersForTargetCamera(sCIspCmdChGlimraCalibration const& calibration, PCEDepthConfig const& config);
  void GetNormalizedDxToCanoncialDisparity(double* offset, double* scale) const;

  // Stages (each returns 0 or a negative code).
  int ProduceDefaultChipConfig(sCIspCmdChGlimraCalibration const& calibration);
  int ProduceExtractedPreset();
  int ProduceBaseConfig();
  int ProduceDrConfig();
  int ProducePredictionConfig();
  int ProduceRgConfig();
  int ProduceGmsConfig();
  int ProduceDscConfig();
  int ProduceDxcConfig();
  int ProduceRgsRfvConfig(CamParams& A, CamParams& B, RgsRfvMode_t mode, DSIFixedPoint::glimra_Rgs_t& block);
  int ProduceS2dConfig();
  int ProducePsbConfig();
  int ProduceDmaConfig();
  int ProduceRearSDoFConfig();
  int ProduceRearSDoFDmaConfig();

  // Configuration fields of the current run.
  uint8_t CfgByte(uint32_t offset) const { return config->bytes[offset]; }
  double CfgF64(uint32_t offset) const { return pde::Field<double>(*config, offset); }
  int16_t CfgI16(uint32_t offset) const { return pde::Field<int16_t>(*config, offset); }
  uint16_t CfgU16(uint32_t offset) const { return pde::Field<uint16_t>(*config, offset); }
  uint32_t CfgU32(uint32_t offset) const { return pde::Field<uint32_t>(*config, offset); }
  unsigned PresetId() const { return config->bytes[pde::cfg::kPresetId]; }
  bool CameraPair() const { return CfgByte(pde::cfg::kCameraPair) != 0; }

  // Every fixed-point field of a stage goes through here: a value that is
  // not finite marks the stage, and the computation stops with -102.
  int64_t Fx(double value, int fractionBits) {
    if (!std::isfinite(value)) nonFinite_ = true;
    return pde::FixedRound(value, fractionBits);
  }
  // A stage's result, or -102 when it converted a value that was not finite.
  int Checked(int stageResult);
  bool TakeNonFinite() {
    bool was = nonFinite_;
    nonFinite_ = false;
    return was;
  }

  pde::RegView R() { return pde::RegView(regs); }
  // The disparity offset as the signed value the stages compute with.
  double DisparityOffset() const { return double(int16_t(disparityOffset)); }
  // -100 when the output is more than twice the scaled crop (only with
  // config bytes 0x129 and 0x125 set), else 0.
  int CropCheck() const;

  PCEDepthConfig const* config = nullptr;
  CamParams cam0{}, cam1{}, cam1Posed{}, cam1Reference{};
  double referencePlaneDistance = 0;
  double referencePlaneNormal[3] = {0, 0, 0};
  uint8_t marginLeft = 0, marginRight = 0;
  sCIspCmdChGlimraCalibration calibration{};
  CamParams registrationCam{}, rgsCam1Source{}, rgsCam1Target{}, rgsCam0Source{}, rgsCam0Target{};
  double baselineX = 0;
  uint16_t disparityOffset = 0;
  uint8_t blockScoreA = 0, blockScoreB = 0;
  double inverseDepthOffset = 0, inverseDepthPerDisparity = 0;
  ShiftParams shiftParams{};
  glimraRegs_t* regs = nullptr;
  uint8_t runFlag = 0;
  int32_t inputBits = 0;
  int32_t inputLineSize = 0;
  bool packFlagA = false, packFlagB = false;
  bool fp16 = false;
  uint32_t usedWidth = 0, usedHeight = 0;
  uint64_t spare = 0;

 private:
  // Builds a correction table into the computation's own table area.
  DynMatrix& LutTable(int which);
  bool nonFinite_ = false;
  double* lutArea_ = nullptr;  // two tables of kMaxLutEntries + 1
  DynMatrix lut_[2];
};

// Fixed register writers of the computation.
void PresetTreslo(glimraRegs_t* regs);
// The rear pair's fixed set: the whole image laid from its reset values, the
// preset and the pair's tuned words, whatever it held before.
void RegsUpdate_RearSdofWobrey(DSIFixedPoint::glimraRegs_t* regs);
// Fits the camera-0 rectification to the configured input size; false
// (and nothing written) when the fit has no finite scale.
bool RegsUpdate_RearSdofScaleRgs(PCEDepthConfig const* config, DSIFixedPoint::glimraRegs_t* regs);
