// The camera modules' calibration records (camera/module_calibration.h).
#include "camera/module_calibration.h"

#include "camera/nvm_records.h"

namespace camera::image {

sApsCalData const* ClosedLoopModuleCalibration() {
  static sApsCalData const record = [] {
    sApsCalData r{};
    r.calibrationVersion = 1;
    r.apsItemFlags = 0x01;
    r.controllerVersion = 8;
    r.controllerVersionIL = r.controllerVersionIDOL = 23;
    r.afResFreq = 70.0f;
    r.afResQ = 15.0f;
    // Height (um) from the sensor difference (W - E) / 2 = 8 counts a um.
    r.APS_Delta_C[0] = 85.0f;
    r.APS_Delta_C[1] = 0.125f;
    r.APS_Lin_C0 = 85.0f;
    r.APS_Lin_C1 = 0.125f;
    // Current (mA) from the height and back: 0.4 um a code.
    float const umPerMa = 0.4f * 6.8233333f;
    r.vcmSensitivity = umPerMa;
    r.aps_vcm_c_mAum[0] = -85.0f / umPerMa;
    r.aps_vcm_c_mAum[1] = 1.0f / umPerMa;
    r.aps_vcm_c_ummA[0] = 85.0f;
    r.aps_vcm_c_ummA[1] = umPerMa;
    r.vcmSagUm = 0.01f;
    r.EFL = 4 << 16;
    // The image distance less the lens height: 3.941 mm (mm x 256).
    r.pflOffset = 1009;
    r.EFL_Temp_Delta = 25.0f;
    r.ApsInitialTemp_Delta = 25.0f;
    return r;
  }();
  return &record;
}

sOisCalData const* StageModuleCalibration() {
  static sOisCalData const record = [] {
    sOisCalData c{};
    // Hall counts to position: h = hToMicrons / 256 along each axis's
    // angle (0 and a quarter turn).
    c.hToMicrons[0] = c.hToMicrons[1] = 32 * 256;
    c.radiansFromXtoH[0] = 0.0f;
    c.radiansFromXtoH[1] = 1.57079633f;
    // Position to drive code: 65536 / micronsToB = 1 / 25.6.
    c.micronsToB[0] = c.micronsToB[1] = 2560;
    c.radiansFromXtoB[0] = 0.0f;
    c.radiansFromXtoB[1] = 1.57079633f;
    c.signHx[0] = c.signHx[1] = 1;
    c.hardStopPX = 94 * 256, c.hardStopNX = -94 * 256;
    c.hardStopPY = 97 * 256, c.hardStopNY = -97 * 256;
    c.resFreq[0] = 75.0f, c.resFreq[1] = 95.0f;
    c.resQ[0] = 6.0f, c.resQ[1] = 9.0f;
    c.controllerVersion = 9;
    c.controllerVersionIL = 99;
    c.calFudgeFactor = 1.0f;
    return c;
  }();
  return &record;
}

sOisCalData const* DetectingStageModuleCalibration() {
  static sOisCalData const record = [] {
    sOisCalData c = *StageModuleCalibration();
    c.flags = 0xC0;
    c.contactHardStopPX = c.contactHardStopPY = 14000;
    c.contactHardStopNX = c.contactHardStopNY = -14000;
    c.hardStopPX = c.hardStopPY = 30000;
    c.hardStopNX = c.hardStopNY = -30000;
    return c;
  }();
  return &record;
}

}  // namespace camera::image
