// The computation driver: the object's life and the order of the stages.
#include <cmath>
#include <cstring>
#include <new>

#include "pde/regs_update_impl.h"

using pde::RegView;

namespace {

void ZeroPose(CamParams& cam) {
  for (int i = 0; i < 3; ++i) {
    cam.position[i] = 0;
    cam.eulerAngles[i] = 0;
  }
  for (double& r : cam.rotation) r = 0;
}

}  // namespace

// The nothrow allocations can leave regs or lutArea_ null without any error from here, so
// RegsUpdate asks Valid() after construction.
RegsUpdateImpl::RegsUpdateImpl() {
  for (CamParams* cam : {&cam0, &cam1, &cam1Posed, &cam1Reference}) {
    ZeroPose(*cam);
    AllocCamParams(*cam);
  }
  // Cleared before AllocCamParams, since assigning a blank struct afterwards would overwrite what
  // the allocation set up.
  registrationCam = CamParams{};
  AllocCamParams(registrationCam);
  regs = new (std::nothrow) glimraRegs_t;
  if (regs) glimraResetValues(regs);
  // One allocation serves both tables, each with one double more than its column count. The lut_
  // entries only point into it, so the destructor frees lutArea_ alone.
  lutArea_ = new (std::nothrow) double[2 * (kMaxLutEntries + 1)];
  for (int i = 0; i < 2; ++i) {
    lut_[i].data = lutArea_ ? lutArea_ + i * (kMaxLutEntries + 1) : nullptr;
    lut_[i].rows = 1;
    lut_[i].columns = kMaxLutEntries;
  }
}

RegsUpdateImpl::~RegsUpdateImpl() {
  delete regs;
  delete[] lutArea_;
  FreeCamParams(registrationCam);
  FreeCamParams(cam1Reference);
  FreeCamParams(cam1Posed);
  FreeCamParams(cam0);
  FreeCamParams(cam1);
}

// The stage has already run when this is entered, so the flag belongs to it. The flag is taken
// even after a failure, and the stage's own error code wins over kRegsNotFinite.
int RegsUpdateImpl::Checked(int stageResult) {
  bool const nonFinite = TakeNonFinite();
  return stageResult == 0 && nonFinite ? kRegsNotFinite : stageResult;
}

// Refuses an output larger than the scaled crop. Crop ends are inclusive, hence the + 1.0: a crop
// from 0 to 639 at scale 1 halves to 320, so an output width of 640 gives 2.0 and passes, while
// 641 is refused.
int RegsUpdateImpl::CropCheck() const {
  if (CfgByte(pde::cfg::kOutputFromConfig) == 0 || CfgByte(pde::cfg::kCropActive) == 0) return 0;
  double s = CfgF64(pde::cfg::kScale);
  double spanX = double(CfgI16(pde::cfg::kCropX1)) - double(CfgI16(pde::cfg::kCropX0)) + 1.0;
  double spanY = double(CfgI16(pde::cfg::kCropY1)) - double(CfgI16(pde::cfg::kCropY0)) + 1.0;
  // A crop that spans nothing at the working scale (a zero scale, or its end
  // one before its start) admits no output at all.
  auto exceeds = [](double out, double span) { return span == 0.0 ? out > 0.0 : out / span > 2.0; };
  if (exceeds(CfgU16(pde::cfg::kOutWidth), s * spanX * 0.5) || exceeds(CfgU16(pde::cfg::kOutHeight), s * spanY * 0.5)) {
    return kRegsCropRefused;
  }
  return 0;
}

// which must be 0 or 1; nothing checks it.
DynMatrix& RegsUpdateImpl::LutTable(int which) { return lut_[which]; }

namespace {

bool RearSdof(unsigned preset) { return preset == 14 || preset == 15; }

}  // namespace

// The stages share regs and the camera members, so their order matters. The first nonzero result
// is returned, and regs may then be only partly computed.
int RegsUpdateImpl::CreateRegistersList(sCIspCmdChGlimraCalibration const& cal, PCEDepthConfig const& cfgIn) {
  // Drops a flag left by earlier work, which would otherwise be charged to the first stage.
  TakeNonFinite();
  unsigned preset = cfgIn.bytes[pde::cfg::kPresetId];
  if (RearSdof(preset)) {
    config = &cfgIn;
    PresetTreslo(regs);
    int result = Checked(ProduceRearSDoFConfig());
    if (result == 0) result = Checked(ProduceRearSDoFDmaConfig());
    return result;
  }
  std::memcpy(&calibration, &cal, sizeof calibration);
  // Only the address is kept, and GetNormalizedDxToCanoncialDisparity still looks at config after
  // this call, so the caller's object must live on.
  config = &cfgIn;
  int result = Checked(ProduceDefaultChipConfig(cal));
  if (result == 0) result = CropCheck();
  PresetTreslo(regs);
  if (preset == 11) {
    if (result != 0) return result;
    result = Checked(ProduceExtractedPreset());
    if (result == 0) result = Checked(ProduceDmaConfig());
    if (result == 0) result = Checked(ProduceDrConfig());
    return result;
  }
  int (RegsUpdateImpl::*const chain[])() = {
      &RegsUpdateImpl::ProduceBaseConfig,  &RegsUpdateImpl::ProduceExtractedPreset,
      &RegsUpdateImpl::ProduceDrConfig,    &RegsUpdateImpl::ProducePredictionConfig,
      &RegsUpdateImpl::ProduceRgConfig,    &RegsUpdateImpl::ProduceGmsConfig,
      &RegsUpdateImpl::ProduceDscConfig,   &RegsUpdateImpl::ProduceDxcConfig,
  };
  for (auto stage : chain) {
    if (result != 0) break;
    result = Checked((this->*stage)());
  }
  RegView r = R();
  // The two off branches do not look at result, so their bits are written even after a failed
  // stage; the failure is returned further down.
  if (CfgByte(pde::cfg::kCam1RectOff) != 0) {
    r.SetBit(0x17000, 0, false);
    CopyCamParams(rgsCam0Source, rgsCam1Source);
  } else if (result == 0) {
    result = Checked(ProduceRgsRfvConfig(rgsCam1Source, rgsCam1Target, kRgsRfvCam1, pde::RgsBlock(regs, 0x17000)));
  }
  if (CfgByte(pde::cfg::kCam0RectOff) != 0) {
    r.SetBit(0x17000, 20, true);
    r.SetBit(0x19000, 0, false);
  } else {
    if (result != 0) return result;
    r.SetBit(0x17000, 20, false);
    result = Checked(ProduceRgsRfvConfig(rgsCam0Source, rgsCam0Target, kRgsRfvCam0, pde::RgsBlock(regs, 0x19000)));
  }
  if (result != 0) return result;
  result = Checked(ProduceS2dConfig());
  if (result == 0) result = Checked(ProduceDmaConfig());
  if (result != 0) return result;
  // Both bits are cleared first so that no earlier swap setting survives; bit 13 alone then marks
  // the swap.
  r.SetBits(0x1B048, 12, 2, 0);
  if (CfgByte(pde::cfg::kSwapped) != 0) r.SetBit(0x1B048, 13, true);
  if (preset == 12 || preset == 13) {
    // Fit the input height to the vertical scale.
    int64_t h8 = (int64_t(cam0.height) + r.SignedBits(0x0900C, 0, 11) + 7) & ~int64_t(7);
    // The register has 17 fraction bits. A height of 480 with an offset of 3 makes h8 488; a
    // register value of 65536 means 0.5, which gives 244 lines and n = 248.
    double fraction = double(r.Bits(0x01020, 0, 18)) / 131072.0;
    double linesD = std::ceil(fraction * double(h8));
    // Converting a double outside the uint32_t range is undefined, so it is clamped first. n has
    // 64 bits so that adding 4 to the largest value cannot wrap.
    uint32_t lines = linesD > 0 ? (linesD < 4294967295.0 ? uint32_t(linesD) : 0xFFFFFFFFu) : 0;
    uint64_t n = uint64_t(lines) + 4;
    // The height is only ever cut: once n reaches fullHeight, the registers stay as the stages
    // left them.
    if (n < cam1.fullHeight) {
      r.SetBits(0x090C4, 16, 11, h8 - 1);
      r.SetBits(0x01010, 12, 12, h8 - 1);
      r.SetBits(0x0100C, 11, 11, lines + 3);
      r.SetBits(0x01024, 11, 11, lines + 3);
      r.SetHalf(0x000B2, uint16_t(n));
      r.SetBits(0x1E05C, 16, 14, int64_t(n));
    }
  }
  return Checked(ProducePsbConfig());
}

// Renews camera 0's rectification on top of an existing register set. Neither the preset nor the
// stage chain runs here, so CreateRegistersList must have filled the rest before.
int RegsUpdateImpl::UpdateRegistersForTargetCamera(sCIspCmdChGlimraCalibration const& cal,
                                                   PCEDepthConfig const& cfgIn) {
  TakeNonFinite();
  config = &cfgIn;
  int result = Checked(ProduceDefaultChipConfig(cal));
  if (result == 0) result = CropCheck();
  RegView r = R();
  if (CfgByte(pde::cfg::kCam0RectOff) != 0) {
    r.SetBit(0x19000, 0, false);
  } else if (result == 0) {
    result = Checked(ProduceRgsRfvConfig(rgsCam0Source, rgsCam0Target, kRgsRfvCam0, pde::RgsBlock(regs, 0x19000)));
  }
  if (result != 0) return result;
  r.SetBits(0x1B048, 12, 2, 0);
  if (CfgByte(pde::cfg::kSwapped) != 0) r.SetBit(0x1B048, 13, true);
  return Checked(ProducePsbConfig());
}

void RegsUpdateImpl::GetNormalizedDxToCanoncialDisparity(double* offset, double* scale) const {
  if (config != nullptr && RearSdof(PresetId())) {
    *offset = -619.0 / 137.0;
    *scale = 10.5 / 137.0;
  } else {
    *offset = 1000.0 * inverseDepthOffset;
    *scale = 1000.0 * inverseDepthPerDisparity;
  }
  // Without fp16 a disparity counts in steps of 1/32, so a factor of 3.2 per unit becomes 0.1 per
  // step.
  if (!fp16) *scale *= 0.03125;
}

// ---- The handle ------------------------------------------------------------

RegsUpdate::RegsUpdate() {
  // On failure impl_ stays null and the object remains usable: the two computing calls return -1,
  // the setters and copies do nothing, and getShiftParams returns a blank value.
  impl_ = new (std::nothrow) RegsUpdateImpl;
  if (impl_ && !impl_->Valid()) {
    delete impl_;
    impl_ = nullptr;
  }
}

RegsUpdate::~RegsUpdate() { delete impl_; }

int RegsUpdate::CreateRegistersList(sCIspCmdChGlimraCalibration const& calibration, PCEDepthConfig const& config) {
  return impl_ ? impl_->CreateRegistersList(calibration, config) : -1;
}

int RegsUpdate::UpdateRegistersForTargetCamera(sCIspCmdChGlimraCalibration const& calibration,
                                               PCEDepthConfig const& config) {
  return impl_ ? impl_->UpdateRegistersForTargetCamera(calibration, config) : -1;
}

void RegsUpdate::CopyToRegs(glimraRegs_t* destination, bool targetOnly) {
  if (impl_ && destination) glimraRegs_memcpy(destination, impl_->regs, targetOnly);
}

// Only stores the values; registers already computed stay as they are.
void RegsUpdate::SetPackMode(int inputBits, bool packA, bool packB, int inputLineSize) {
  if (!impl_) return;
  impl_->inputBits = inputBits;
  impl_->packFlagA = packA;
  impl_->packFlagB = packB;
  impl_->inputLineSize = inputLineSize;
}

void RegsUpdate::SetFp16(bool fp16) {
  if (impl_) impl_->fp16 = fp16;
}

// Without an implementation, offset and scale are left untouched, so a caller cannot rely on them
// being written.
void RegsUpdate::GetNormalizedDxToCanoncialDisparity(double* offset, double* scale) {
  if (impl_) impl_->GetNormalizedDxToCanoncialDisparity(offset, scale);
}

ShiftParams RegsUpdate::getShiftParams() const { return impl_ ? impl_->shiftParams : ShiftParams{}; }
