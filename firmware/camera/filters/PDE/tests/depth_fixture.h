// Synthetic depth calibrations for the register computation's tests and
// benchmark: three camera records with a radial model r_d = r (1 + k r^2)
// sampled into their radius tables, and the poses between them.
#pragma once

#include <cstdint>

#include <memory>

#include "pde/depth_inputs.h"
#include "pde/regs_update_impl.h"

namespace pde::testing {

struct RecordSetup {
  double pitch, focal, cx, cy;  // physical units
  double k1;                    // radial coefficient
  double rMax;                  // last ideal radius of the table
};

struct CalibrationSetup {
  RecordSetup rec1, rec2, rec3;
  uint16_t w2, h2, w0, h0;
  double R2[9], t2[3];
  double R3[9], t3[3];
  double refPosition[3], refDistance, refNormal[3];
  uint16_t marginLeft, marginRight;
};

// Two calibrations: A with camera 1 to the right of camera 0 and small
// rotations; B with it to the left, a tilted reference plane and other
// intrinsics.
CalibrationSetup CalibrationA();
CalibrationSetup CalibrationB();

void BuildCalibration(CalibrationSetup const& setup, sCIspCmdChGlimraCalibration* out);

// The distorted radius of an ideal radius under the record's model.
double Distort(RecordSetup const& rec, double r);
// Rotation about x, y or z (row-major).
void RotationX(double angle, double (&r)[9]);
void RotationY(double angle, double (&r)[9]);
void RotationZ(double angle, double (&r)[9]);
void PortraitTurn(double angle, double (&r)[9]);

// A preset's configuration adjusted as the driver does for a run: output
// and working sizes, the rear presets' 640 x 480 reference.
PCEDepthConfig RunConfig(unsigned preset);

// A computation object with a calibration and a run configuration, the
// calibration copied in as CreateRegistersList would; Models() runs the
// working-model stage.
struct ModelRig {
  std::unique_ptr<RegsUpdateImpl> impl = std::make_unique<RegsUpdateImpl>();
  std::unique_ptr<sCIspCmdChGlimraCalibration> cal = std::make_unique<sCIspCmdChGlimraCalibration>();
  PCEDepthConfig config;
  CalibrationSetup setup;
  ModelRig(CalibrationSetup s, unsigned preset);
  int Models() { return impl->ProduceDefaultChipConfig(*cal); }
};

struct NamedCalibration {
  char const* name;
  CalibrationSetup (*setup)();
};
extern NamedCalibration const kCalibrations[2];

}  // namespace pde::testing
