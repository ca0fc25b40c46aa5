// The calibration records every parser fills and the sensor drivers hand
// on to lens control, the actuator drivers, the distortion driver and the
// host. The caller owns each record; a parser writes only the fields its
// layout fills.
#pragma once

#include <cstddef>
#include <cstdint>

// The dual-camera colour re-calibration (20 bytes; the drivers copy it
// into the module record as five 32-bit words).
struct sDualColorReCalData {
  uint32_t mode;  // 0 none, 1 D50 only, 2 D50 and a second illuminant
  uint16_t rg[2], bg[2];  // NVM ratio x 8 (14 fraction bits)
  float aeRatio[2];
};
static_assert(sizeof(sDualColorReCalData) == 20);

// Focus-pixel defect-correction coefficients: 14 words.
union uCIspFPDCCoeff {
  uint32_t word[14];
  uint8_t byte[56];
};
static_assert(sizeof(uCIspFPDCCoeff) == 56);

#pragma pack(push, 4)
// One calibration chart of the lens body (208 bytes).
struct sDistortionChartC3 {
  double mag_oc_x, mag_oc_y;
  double focus_pfl[5];
  double focus_dac[5];
  double focus_pfl_zestimate[5];
  double focus_sensor_temp[5];
  double dorvane_h1, dorvane_h2, dorvane_b1, dorvane_b2;
};
static_assert(sizeof(sDistortionChartC3) == 208);

// The distortion record (1,764 bytes): a version word and the lens body
// (versions 0xC301 to 0xC305), or a sectioned layout's own body.
struct sDistortionCalData {
  uint32_t version;
  double error_reprojection_mean, error_reprojection_max;
  double efl, radius;
  double oc_x, oc_y, dis_oc_x, dis_oc_y;
  double base_inverse_order[7];     // orders 2, 4, ... 14
  double dynamic_inverse_order[7];
  double base_order[7];
  double dynamic_order[7];
  double base_approx_inverse_coef_order[8];  // orders 2, 4, ... 16
  double dynamic_approx_inverse_coef_order[8];
  double base_approx_coef_order[8];
  double dynamic_approx_coef_order[8];
  sDistortionChartC3 chart[5];  // 400, 700, 1000, 1500, 2000 mm
  double aps_model_linear_m, aps_model_linear_b;
  double apsOpticalOffset;
  double lensTempEFLTempCo_um_degC, lensTempEFLTempCo_mA_ohm, lensTempEFLTempCo_um_ohm;
  double lensTempT1EFLmm, lensTempT1Bz_mA, lensTempT1AFRESohm, lensTempT1ze_um, lensTempT1degC;
  double lensTempChangeEFLmm, lensTempChangeBz_mA, lensTempChangeAFRESohm, lensTempChangeze_um,
      lensTempChangedegC;
  double pixSize_um;
  double calib_sensor_temp;
  uint8_t reserved[8];
  uint8_t dual_info_CalibrationPosture;
  uint8_t zero1741;
  uint16_t outputSize[6];
  uint8_t zero1754[2];
  double pixSize_nm;
};
static_assert(sizeof(sDistortionCalData) == 1764);
static_assert(offsetof(sDistortionCalData, base_inverse_order) == 68);
static_assert(offsetof(sDistortionCalData, base_approx_inverse_coef_order) == 292);
static_assert(offsetof(sDistortionCalData, chart) == 548);
static_assert(offsetof(sDistortionCalData, aps_model_linear_m) == 1588);
static_assert(offsetof(sDistortionCalData, pixSize_um) == 1716);
static_assert(offsetof(sDistortionCalData, calib_sensor_temp) == 1724);
static_assert(offsetof(sDistortionCalData, dual_info_CalibrationPosture) == 1740);
static_assert(offsetof(sDistortionCalData, outputSize) == 1742);
static_assert(offsetof(sDistortionCalData, pixSize_nm) == 1756);

// The sectioned distortion layout (version 0xC306) over the same 1,764
// bytes: a polynomial lens model with base and focus-dependent sets.
struct sDistortionCalDataC306 {
  uint32_t version;
  double efl, radius, oc_x, oc_y, dis_oc_x, dis_oc_y;
  double baseInverseCoef[8], dynInverseCoef[8], baseCoef[8], dynCoef[8];
  uint8_t basePolynomialOrder[8], dynPolynomialOrder[8];
  double chartFocus[8];  // 0-3: the charts' focus z-estimates (400, 700, 1000, 2000 mm)
  double aps_model_linear_m, aps_model_linear_b, apsOpticalOffset;
  double focusPFLChartMin, focusPFLChartMax;
  double pixelSize, pixelScale;
  uint8_t unused[1280];
  double calib_sensor_temp;  // a copy of chartFocus[6]
  uint8_t reserved[8];
  uint8_t dual_info_CalibrationPosture;
  uint8_t zero1741;
  uint16_t outputWidth[2], outputHeight4x3[2], outputHeight16x9[2];  // per driver configuration
  uint8_t zero1754[2];
  double pixSize_nm;
};
static_assert(sizeof(sDistortionCalDataC306) == sizeof(sDistortionCalData));
static_assert(offsetof(sDistortionCalDataC306, baseInverseCoef) == 52);
static_assert(offsetof(sDistortionCalDataC306, basePolynomialOrder) == 308);
static_assert(offsetof(sDistortionCalDataC306, chartFocus) == 324);
static_assert(offsetof(sDistortionCalDataC306, pixelSize) == 428);
static_assert(offsetof(sDistortionCalDataC306, calib_sensor_temp) == 1724);
static_assert(offsetof(sDistortionCalDataC306, outputWidth) == 1742);
static_assert(offsetof(sDistortionCalDataC306, pixSize_nm) == 1756);

// The base extrinsic body (versions 0x9010, 0x9020).
struct sExtBaseBody {
  double transX, transY, transZ, rotX, rotY, rotZ;
  double disChart[5];  // 400, 700, 1000, 1500, 2000
  double errEuclideanMean, errParallelMean, errPerpendicularMean;
  double errEuclideanMax, errParallelMax, errPerpendicularMax;
  double wideThermCoefOrder[5];
  double teleThermCoefOrder[4];
  double teleDEFLdt, teleTempCorrectedEFL, teleTempCorrectedTemp;
  double wideDEFLdt, wideTempCorrectedEFL, wideTempCorrectedTemp;
  double refTemp;
  double wideAPSEFL, wideAPSOffset, teleAPSEFL, teleAPSOffset;
  uint8_t reserved[84];
};
// The project variant's body (version 0x6550).
struct sExtVariantBody {
  double transX, transY, transZ, rotX, rotY, rotZ;
  double colRotX, colRotY, colRotZ;
  double disChart[5];
  double errEuclideanMean, errParallelMean, errPerpendicularMean;
  double errEuclideanMax, errParallelMax, errPerpendicularMax;
  double wideThermCoefOrder[9];
  double teleThermCoefOrder[9];
  double teleDEFLdt, teleTempCorrectedEFL, teleTempCorrectedTemp;
  double wideDEFLdt, wideTempCorrectedEFL, wideTempCorrectedTemp;
  double refTemp;
  uint8_t reserved[20];
};
static_assert(sizeof(sExtBaseBody) == 380);
static_assert(sizeof(sExtVariantBody) == 380);

// The sectioned extrinsic body (version 0x9030): two slots interleaved,
// slot 0 tele-to-wide, slot 1 wide-to-superwide, each in the firmware's
// axis convention.
struct sExtSlotsBody {
  double transX[2], transY[2], transZ[2], rotX[2], rotY[2], rotZ[2];
  uint8_t extrinsicPresent[2];
  uint8_t pad[2];
  double DEFLdt, tempCorrectedEFL, tempCorrectedTemp, refTemp;
  uint8_t extrinsicModel;
  uint8_t reserved[247];
};
static_assert(sizeof(sExtSlotsBody) == 380);

// The extrinsic body as the IMX343 family's own driver record holds it
// (written by its ExtBaseCalDataSet, read by its focus fit): the fields
// the IMX303 line's extended base carries (13 doubles or six floats, the
// calibration posture, the module's serial), then the focus fit's
// doubles in their order: the four chart distances (mm), the two
// focal-length temperature models (slope mm per C, reference mm; the
// first set, then the second), the second set's temperature and the
// common reference temperature (C).
struct sExtFocusModelBody {
  union {
    double c3[13];
    float c4[6];
  };
  uint32_t ombrel_calibration_posture;
  char ombrel_SN[18];
  double chart_distance_1, chart_distance_2, chart_distance_3, chart_distance_4;
  double efl_slope_a, efl_ref_a;
  double efl_slope_b, efl_ref_b;
  double ref_temp_b;
  double ref_temp;
};
static_assert(sizeof(sExtFocusModelBody) <= 380);

// The extrinsic record (384 bytes): a version word and its body.
struct sExtBaseCalData {
  uint32_t version;
  union {
    sExtBaseBody base;
    sExtVariantBody variant;
    sExtSlotsBody slots;
    sExtFocusModelBody focus;
    uint8_t raw[380];
  };
};
static_assert(offsetof(sExtBaseCalData, focus.chart_distance_1) == 132);
static_assert(offsetof(sExtBaseCalData, focus.ref_temp) == 204);
static_assert(offsetof(sExtBaseCalData, slots.extrinsicPresent) == 100);
static_assert(offsetof(sExtBaseCalData, slots.DEFLdt) == 104);
static_assert(offsetof(sExtBaseCalData, slots.extrinsicModel) == 136);
static_assert(sizeof(sExtBaseCalData) == 384);
static_assert(offsetof(sExtBaseCalData, base.disChart) == 52);
static_assert(offsetof(sExtBaseCalData, base.wideThermCoefOrder) == 140);
static_assert(offsetof(sExtBaseCalData, base.teleAPSOffset) == 292);
static_assert(offsetof(sExtBaseCalData, variant.wideThermCoefOrder) == 164);
static_assert(offsetof(sExtBaseCalData, variant.refTemp) == 356);
#pragma pack(pop)

// The stabilisation actuator's calibration.
struct sOisCalData {
  uint8_t flags;  // bit 3 new calculation, 5 contact stops valid, 6 decoding completed
  int32_t hToMicrons[2];           // 16.16
  int32_t emCoupling[2];           // 16.16
  int32_t neutralHallPosition[2];  // 24.8
  int16_t micronsToB[2];           // 8.8
  float radiansFromXtoH[2];
  float radiansFromXtoB[2];
  float hToBScaling[2];
  float emCorrection[2];
  int32_t hardStopPX, hardStopNX, hardStopPY, hardStopNY;
  int32_t contactHardStopPX, contactHardStopNX, contactHardStopPY, contactHardStopNY;
  uint16_t hallOffsetTrim[2];
  float vusk_BzH_emCoupling_n[2];
  float vusk_BzH_emCoupling_p[2];
  uint8_t autofocusDampingGel;
  uint8_t dorvaneDampingGel;
  float vcmSensitivity;
  uint16_t vcmStartStepDAC;
  uint8_t vcmStartStepValid;
  float vusk_H0_quad_y[2];
  float vusk_H1_quad_x[2];
  float vusk_B1_quad_y[2];
  float vusk_B2_quad_x[2];
  float vusk_H1_quad_y[2];
  float vusk_H0_quad_x[2];
  float modelCoeffA[2];
  float modelCoeffB[2];
  float resFreq[2];
  float resQ[2];
  float viscoElastic[2][7];
  uint32_t viscoElasticWeight;
  uint8_t viscoElasticFlag;
  float calFudgeFactor;
  uint32_t controllerVersion;
  uint32_t controllerVersionIL;
  uint8_t focusActuatorID;
  uint8_t vuskHallSpinMode;
  int32_t signHx[2];
  int32_t contactHardStopMargin;
};

// One position sensor's stabilisation-interaction coefficients in the
// sensor-pair focus model: c0..c5 of the lens offset's polynomial in the
// stabilisation position, then the couplings of the X and Y drives.
struct sApsDorvaneCalData {
  int16_t c[6];
  int16_t B1_emCoupling, B2_emCoupling;
};

// The sensor-pair and delta focus models' fields that no layout above
// names (the stabilising closed-loop chips' records carry them).
struct sApsPairModelCalData {
  int16_t chiRef_W, chiRef_E;          // 8.8 C: the chi terms' references
  sApsDorvaneCalData interNeutral[2];  // West, East at the neutral position
  sApsDorvaneCalData interMacro[2];    // West, East at the macro position
  float pflChartDistance, pflImageDistance;  // mm: the sensor-pair focal length
  float pflFixed;                      // the PFL, a 16.16 mm value held in a float
  int16_t bottomStopCode[2];           // their mean is the drive at the bottom-stop reading
  int16_t neutralDelta;                // sensor differences and their temperatures
  float neutralDeltaTemp;
  int16_t linearBottomDelta, linearTopDelta;
  float linearBottomTemp, linearTopTemp;
  int16_t infinityDelta;
  float deltaImageDistance;            // mm: the delta model's focal length
  uint16_t infdPeak, mcupPeak;         // infinity and macro drives (10-bit DAC)
  float nearestDistance;               // mm; 0: no distance-limited window
  float sfrChartDistance[2];           // mm; 0: 3600 and 100
  int32_t infinityFocusZ;              // 24.8 um: the lens height at the infinity focus
  int16_t topStopDelta;                // the top end stop's sensor difference
  float topStopTemp;
  uint8_t gainScaleValid;
  float gainScale;                     // the closed-loop gain scale
  uint8_t hybridFeedback;              // feedback from the hybrid lines beyond the linear range
  uint8_t gainAdaptation;              // the end-stop clamp adapts the loop gain
  uint8_t interactionWrite;            // the chip corrects the focus field itself
  int8_t apsGainMultiplier;            // the loop gain in units of 61830 (0: as constructed)
  float gravityCoefficient;            // the reading's shift per g
  float focalLength[2];                // mm: the two focal lengths of a single module
  int32_t singleModuleOffset;          // 24.8 um
  // Non-zero: the bottom-stop offset against the two face (gravity)
  // references, not the calibrated stop's height.
  uint8_t bottomStopReference;
  // Non-zero: the AD5844's end-stop references are the top stop's.
  uint8_t topStopReference;
  // The open-loop calibration measured facing down (the face-up set is the
  // record's own: aps_vcm_c_mAum / _ummA, linear_*_Delta_DAC with
  // linear_zLaser_*, aps_*EndStop_zPos).
  float faceDownMaUm[4], faceDownUmMa[4];
  int16_t faceDownLinearDac[2];  // bottom, top
  int32_t faceDownLinearZ[2];    // 24.8 um
  float faceDownEndStopZ[2];     // bottom, top um
};

// The focus actuator's position-sensing calibration.
struct sApsCalData {
  int16_t APS_West_C[6];
  int16_t APS_West_A[5];
  int16_t alpha_W, chi_W, beta_W, d2_W, lambda_W, rho_W;
  int16_t ApsInitialTemp_W;
  int16_t APS_East_C[6];
  int16_t APS_East_A[5];
  int16_t alpha_E, chi_E, beta_E, d2_E, lambda_E, rho_E;
  int16_t ApsInitialTemp_E;
  int16_t b_adc_W, b_adc_E;
  int16_t sensorWords[8];  // read by the focus actuator drivers, written by no parser
  uint32_t controllerVersion;
  uint32_t controllerVersionIL;
  uint32_t controllerVersionIDOL;  // 23: none
  uint16_t apsCurrentBiasReg, afeOffsetReg, afeAuxReg, afeGainReg, oisBiasReg;
  int8_t microsToBAdjust;
  float vcmSensitivity;
  int16_t coil_res, coil_init_temp;
  float aps_EFL, aps_EFL_Model_T, aps_PFL_T, eflModelTempCoe;
  int16_t aps_W_ADC_PFL, aps_E_ADC_PFL;
  float aps_PFL_temp;
  float pflZEstimate;
  int16_t itemTempCodeB, itemTempCodeA;
  float vcmSensitivityHP, vcmSensitivityInv;
  int16_t endstop_offset_W, endstop_offset_E;
  int16_t endstop_sensor_temp;
  int16_t endstop_coil_res;
  float w_Bz_emCoupling_p, w_Bz_emCoupling_n, e_Bz_emCoupling_p, e_Bz_emCoupling_n;
  float aps_vcm_c[4];
  float aps_vcm_d_Delta[4];
  uint8_t cameraModule, cameraVersion, cameraBuild, cameraConfig;
  uint8_t apsCalibrationOption;
  uint8_t integratorPlantCode;
  uint8_t apsItemFlags;
  float afResFreq, afResQ;
  float afResFreqHTemp, afResQHTemp;
  float dynamicDistortionFactor_m, dynamicDistortionFactor_b;
  int16_t Bottom_endStop_DAC, Top_endStop_DAC;
  float aps_bottomEndStop_zPos, aps_topEndStop_zPos;
  float pAps_B_zPos;
  int16_t linear_Bottom_Delta_DAC, linear_Top_Delta_DAC;
  float APS_Delta_C[6];
  float APS_Delta_A[5];
  float alpha_Delta, beta_Delta, d2_Delta, rho_Delta;
  float ApsInitialTemp_Delta;
  float coilInitialRes_Delta;
  float coil_init_temp_Delta;
  float APS_Lin_C0, APS_Lin_C1;
  float oisInterWide[14];
  float oisInterTele[14];
  float Bz_emCoupling_p_Delta, Bz_emCoupling_n_Delta;
  uint16_t sectionCodes[2];
  float Cross_AF_emCoupling_C0, Cross_AF_emCoupling_C1;
  float aps_vcm_c_mAum[4];
  float aps_vcm_c_ummA[4];
  uint16_t clearedCode;
  uint32_t clearedWord;
  uint16_t itemCodePair[2];
  float itemValuePair[2];
  int32_t linear_zLaser_BottomLin, linear_zLaser_TopLin;  // 24.8
  int16_t endstop_MI_Delta;
  float endstop_APS_Delta_temp;
  uint16_t itemCodeD;
  float itemValueD;
  uint16_t itemCodeC;
  float EFL_Temp_Delta, PFL_Temp_Delta;
  int32_t EFL;  // 16.16
  float singleModulePFL;
  float pflChartDistance;
  int32_t pflOffset;  // 24.8
  float chartZEstimate[5];
  float chartDistance[5];
  uint32_t distortionWord;
  int16_t chartAFCode[5];
  uint16_t afPeakLimits[3];
  float afChartDistance;
  float colorAFValue[2];
  float colorAFCode[2];
  float vcmSagUm, vcmSagUmStereo;
  float afResQSaddle, afResQSaddleHTemp, afResPhaseSaddle;
  uint8_t sectionFlagA, sectionFlagB;
  float aps_bottomFullLinearRegionZPos, aps_topFullLinearRegionZPos;
  int16_t aps_bottomFullLinearRegionADC, aps_topFullLinearRegionADC, aps_bottomFullLinearRegionDAC,
      aps_topFullLinearRegionDAC;
  uint8_t sectionMode, sectionModeAux;
  uint8_t viscoElasticEnable;
  float viscoLowTemp[4], viscoLowTempValue, viscoHighTemp[4], viscoHighTempValue;
  uint8_t viscoTempModelEnable;
  float scaleLow, scaleHigh;
  float EFL_Temp_Delta_Offset;
  uint8_t apsModelOption;
  uint16_t apsModelCode;
  uint16_t distortionCode;
  float distortionValue;
  uint16_t projectHandled;
  float afResQCorrection;
  uint8_t secondModuleFlag, filledBySection;
  float trailingDefault;
  sApsPairModelCalData pairModel;
  // The module's calibration version (0: the module was never calibrated,
  // lens control then runs it without the position system) and sub-version.
  uint8_t calibrationVersion, calibrationSubVersion;
  // Lens control's start-up end-stop search: no ARC while it runs, the
  // coarse step (1200 codes a sample instead of 5), upwards (else down);
  // the largest offset estimate accepted (um; 40 when not above 0).
  uint8_t endStopNoArc, endStopCoarseStep, endStopUp;
  float offsetLimit;
  // The unipolar closed-loop chips' own fields (no parser fills them yet):
  // the maintained move's loop-gain coefficients c0..c2 (mA per um against
  // the open-loop height in um), the drive that macro limiting mode 1
  // keeps 10 um below, and the end step's drive with its valid and flag
  // bytes (the flag takes the end step itself as the upper limit).
  float loopGain[3];
  uint16_t macroLimitDac;
  int16_t vcmEndStepDAC;
  uint8_t vcmEndStepValid, vcmEndStepFlag;
  // The focus fit's reference conditions, the IMX343 family's own fields in
  // the order its calibration lists them (no parser fills them): the
  // calibration temperature (C), the sensor temperatures at the macro and
  // infinity peaks (then two more), the auxiliary temperature (C), the
  // infinity and macro peak codes, and the far and near reference
  // distances (mm) the fit's peak residuals are taken at.
  float cal_temp;
  uint16_t sensor_temps[4];
  float aux_temp_a;
  uint16_t peak_infinity, peak_macro;
  float ref_distance_far, ref_distance_near;
};

// Where lens control takes its APS calibration from (the sectioned family
// tells its sources apart; the fixed layouts have one).
enum eLensApsCalibrationSource : uint32_t {
  kApsSourceDefault = 0,
  kApsSourceSecond = 1,
};
