// The register computation's one entry point: turns a calibration and a
// depth configuration into the depth engine's register image and copies it
// into the engine. The work is done by RegsUpdateImpl.
#pragma once

#include <cstdint>

#include "pde/depth_inputs.h"
#include "pde/glimra_regs.h"

#pragma pack(push, 1)
struct ShiftParams {
  int16_t firstShift;
  int16_t secondShift;
  double resampleScale;
  double depthOffset;
  double depthScale;
};
#pragma pack(pop)
static_assert(sizeof(ShiftParams) == 28);

// Stage results beyond the stages' own: the crop check, an odd block size,
// a value that is not finite (degenerate calibration or matrix).
constexpr int kRegsCropRefused = -100;
constexpr int kRegsOddBlockSize = -101;
constexpr int kRegsNotFinite = -102;

namespace pde {
// The preset table entry, null for an id above 17.
PCEDepthConfig const* DepthConfigPreset(unsigned id);
}  // namespace pde

class RegsUpdateImpl;

class RegsUpdate {
 public:
  RegsUpdate();
  ~RegsUpdate();
  RegsUpdate(RegsUpdate const&) = delete;
  RegsUpdate& operator=(RegsUpdate const&) = delete;

  // False when the computation object could not be made.
  bool Valid() const { return impl_ != nullptr; }

  int CreateRegistersList(sCIspCmdChGlimraCalibration const& calibration, PCEDepthConfig const& config);
  int UpdateRegistersForTargetCamera(sCIspCmdChGlimraCalibration const& calibration, PCEDepthConfig const& config);
  void CopyToRegs(glimraRegs_t* destination, bool targetOnly);
  static PCEDepthConfig const* GetDepthConfigPreset(DepthCfgPreset preset) { return pde::DepthConfigPreset(preset); }
  void SetPackMode(int inputBits, bool packA, bool packB, int inputLineSize);
  void SetFp16(bool fp16);
  void GetNormalizedDxToCanoncialDisparity(double* offset, double* scale);
  ShiftParams getShiftParams() const;

  RegsUpdateImpl* Impl() { return impl_; }

 private:
  RegsUpdateImpl* impl_ = nullptr;
};
