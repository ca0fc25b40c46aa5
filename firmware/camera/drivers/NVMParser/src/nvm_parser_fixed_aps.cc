// The fixed layouts' focus position-sensing calibration: the first
// layout's wide and tele blocks, the common block of the later layouts,
// registers, sensitivities, the stabilisation interaction sets, the
// distortion block's chart data, the extrinsic block's chart distances,
// the sag rules and the seventh layout's lens-vendor rule.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "camera/nvm_parser_base.h"
#include "camera/nvm_parser_fixed.h"
#include "yomble/logger.h"

namespace {

constexpr char kFile[] = "drivers/NVMParser/CNVMParserV1";

float AfChartDistance(int version, uint32_t project) {
  switch (project) {
    case 23:
    case 25:
      return 100.0f;
    case 24:
    case 26:
      return 400.0f;
    case 35:
      return version == 4 ? 100.0f : 0.0f;
    case 36:
      return version >= 6 ? 400.0f : 0.0f;
    default:
      return 0.0f;
  }
}

// The controller by project and layout; 0 leaves the field as it was.
uint32_t ApsController(int version, uint32_t project) {
  switch (project) {
    case 23:
      return 8;
    case 24:
      return 9;
    case 25:
      return version == 1 ? 0 : version == 2 ? 4 : 10;
    case 26:
      return version == 1 ? 0 : version == 2 ? 4 : 11;
    case 35:
      return version == 4 ? 8 : 0;
    case 36:
      return version >= 6 ? 9 : 0;
    default:
      return 0;
  }
}

int32_t Trunc(double v) { return nvm::TruncToInt32(v); }

// A field's offset in the common block: the second layout's or the later ones'.
size_t At(bool third, size_t second, size_t later) { return third ? later : second; }

}  // namespace

void CNVMParserV1::ApsIdentity(sApsCalData* aps, int version, nvm::Block const& common) {
  aps->cameraVersion = static_cast<uint8_t>(GetBuildInfoProjectVersion());
  aps->cameraBuild = static_cast<uint8_t>(GetBuildInfoCameraBuild());
  aps->cameraModule = static_cast<uint8_t>(GetBuildInfoCameraProject());
  aps->integratorPlantCode = static_cast<uint8_t>(GetBuildInfoIntegratorPlantCode());
  if (version >= 2) aps->cameraConfig = static_cast<uint8_t>(GetBuildInfoConfigNumber());
  if (version >= 4) aps->apsItemFlags = common.U8(3);
  // A module whose memory carries its position-sensing block was
  // calibrated: its calibration version is the module's project, the
  // sub-version the block's revision (lens control runs a module of
  // version 0 without its position sensing).
  if (common) {
    aps->calibrationVersion = aps->cameraModule;
    aps->calibrationSubVersion = common.U8(0);
  }
}

uint32_t CNVMParserV1::GetAPSCalData(sApsCalData* aps) {
  if (!aps) return 0;
  ApsIdentity(aps, 1, nvm::Block());
  uint32_t const project = aps->cameraModule;
  bool const tele = project == 24;
  nvm::Block const& b = tele ? pAPSTeleCal : pAPSWideCal;
  bool const sensing = project == 23 || project == 24;
  aps->clearedCode = 0;
  aps->clearedWord = 0;
  if (sensing && b) {
    // Wide offsets; the tele block moves most rows from 0x38 on by 6.
    auto at = [&](size_t wide, size_t teleAt) { return tele ? teleAt : wide; };
    aps->apsCalibrationOption = b.U8(0x0C);
    aps->apsCurrentBiasReg = b.BE16(0x0E);
    if (tele) aps->afeAuxReg = b.U16(0x10);
    aps->afeOffsetReg = b.U16(0x12);
    aps->afeGainReg = b.BE16(0x14);
    aps->itemCodeC = b.U16(0x1A);
    aps->aps_EFL_Model_T = b.I16(0x21);
    aps->EFL_Temp_Delta = static_cast<float>(b.I16(0x21) / 256.0);
    for (int k = 0; k < 3; ++k) aps->APS_Delta_C[k] = b.F24(0x2C + 3 * static_cast<size_t>(k));
    aps->APS_Lin_C0 = b.F24(at(0x102, 0x38));
    aps->APS_Lin_C1 = b.F24(at(0x105, 0x3B));
    aps->coilInitialRes_Delta = static_cast<float>(b.I16(at(0x38, 0x3E)) / 256.0);
    aps->ApsInitialTemp_Delta = static_cast<float>(b.I16(at(0x3A, 0x40)) / 256.0);
    if (!tele) aps->coil_init_temp_Delta = aps->ApsInitialTemp_Delta;
    aps->alpha_Delta = b.F24(at(0x54, 0x5A));
    aps->beta_Delta = b.F24(at(0x57, 0x5D));
    aps->rho_Delta = b.F24(at(0x60, 0x66));
    aps->APS_Delta_A[0] = b.F24(at(0x5A, 0x60));
    aps->APS_Delta_A[1] = b.F24(at(0x5D, 0x63));
    aps->Cross_AF_emCoupling_C0 = b.F24(0x69);
    aps->Cross_AF_emCoupling_C1 = b.F24(0x6C);
    aps->itemCodePair[0] = b.U16(at(0x6F, 0x75));
    aps->itemCodePair[1] = b.U16(at(0x71, 0x77));
    aps->endstop_MI_Delta = static_cast<int16_t>(aps->itemCodePair[0]);
    aps->endstop_coil_res = static_cast<int16_t>(b.U16(at(0x75, 0x7B)));
    aps->endstop_APS_Delta_temp = static_cast<float>(b.I16(at(0x77, 0x7D)) / 256.0);
    aps->itemValuePair[0] = b.F24(at(0x7B, 0x81));
    aps->itemValuePair[1] = b.F24(at(0x7E, 0x84));
    aps->Bz_emCoupling_p_Delta = b.F24(at(0x93, 0x99));
    aps->Bz_emCoupling_n_Delta = b.F24(at(0x96, 0x9C));
    aps->oisInterWide[6] = b.F24(at(0x99, 0x9F));
    aps->oisInterWide[7] = b.F24(at(0x9C, 0xA2));
    for (size_t k = 0; k < 6; ++k) {
      aps->oisInterWide[k] = b.F24(at(0x9F, 0xA5) + 3 * k);
      aps->oisInterWide[8 + k] = b.F24(at(0xB1, 0xB7) + 3 * k);
      aps->oisInterTele[k] = b.F24(at(0xC3, 0xC9) + 3 * k);
      aps->oisInterTele[8 + k] = b.F24(at(0xD5, 0xDB) + 3 * k);
    }
    for (size_t k = 0; k < 4; ++k) aps->aps_vcm_c_mAum[k] = b.F24(at(0xE7, 0xED) + 3 * k);
    float const s = b.F24(at(0xF3, 0xF9));
    aps->vcmSensitivity = aps->vcmSensitivityHP = s;
    if (nvm::UsableDivisor(s))
      aps->vcmSensitivityInv = 1.0f / s;
    else if (DbgLevelGet() >= kDbgLevelError)
      CLogger::Error("ERR: ", kFile, __LINE__, "%s: invalid divisor\n", "GetAPSCalData");
    aps->Bottom_endStop_DAC = static_cast<int16_t>(b.U16(at(0xF6, 0xFC)));
  }
  // The hall bias and the controller do not depend on the block being
  // there; every project, the tele one too, takes the resonance from the
  // wide block.
  if (sensing) {
    if (pDorvaneCal1) aps->oisBiasReg = pDorvaneCal1.BE16(2);
    aps->controllerVersion = tele ? 9 : 8;
  }
  if (pAPSWideCal) aps->afResFreq = pAPSWideCal.I16(0x16);
  if (!pDistCal1) {
    Outputter()("Some APS data not updated due to distortion calibration data not available.\n");
  } else {
    nvm::Block const& d = pDistCal1;
    aps->EFL = Trunc(d.F32(0x06) * 65536.0);
    aps->singleModulePFL = d.Raw4(0x147);
    for (size_t k = 0; k < 5; ++k) aps->chartZEstimate[k] = d.F24(0x17B + 3 * k);
    aps->pflZEstimate = d.F24(0x181);
    aps->PFL_Temp_Delta = d.F24(0x190);
    aps->dynamicDistortionFactor_m = d.Raw4(0x199);
    aps->dynamicDistortionFactor_b = d.Raw4(0x19D);
  }
  static constexpr float kCharts[5] = {400.0f, 700.0f, 1000.0f, 1500.0f, 2000.0f};
  for (int k = 0; k < 5; ++k) aps->chartDistance[k] = kCharts[k];
  GetAFPeakLimits(&aps->afPeakLimits[0], &aps->afPeakLimits[1]);
  aps->afChartDistance = AfChartDistance(1, project);
  return 0;
}

// The later layouts' common block, in the order the steps give.
void CNVMParserV1::ApsCommon(sApsCalData* aps, int version, nvm::Block const& c) {
  ApsIdentity(aps, version, c);
  uint32_t const project = aps->cameraModule;
  bool const v67 = version >= 6;
  ApsRegisters(aps, version, c);
  ApsFields(aps, version, c);
  ApsSensitivities(aps, version, c);
  ApsInteraction(aps, version, c);

  if (version == 7) {
    aps->sectionFlagA = 1;
    aps->controllerVersion = aps->controllerVersionIL = aps->controllerVersionIDOL = 23;
    aps->sectionMode = aps->sectionModeAux = 0;
    aps->secondModuleFlag = aps->filledBySection = 0;
    aps->afChartDistance = 0.0f;
    aps->scaleLow = 0.8f;
    aps->scaleHigh = 1.2f;
    aps->EFL_Temp_Delta_Offset = 0.0f;
    aps->apsModelOption = 0;
    aps->apsModelCode = 0;
    aps->projectHandled = 0;
  }
  if (uint32_t const cv = ApsController(version, project)) aps->controllerVersion = cv;
  if (version == 7) aps->trailingDefault = 20.0f;

  ApsDistortion(aps, version, c);

  aps->singleModulePFL = c.Raw4(0x14);
  aps->pflChartDistance = c.U16(0x12);
  aps->PFL_Temp_Delta = c.F16(0x1C);
  aps->pflOffset = Trunc(c.F16(0x1E) * 256.0);

  static constexpr float kCharts[5] = {400.0f, 700.0f, 1000.0f, 1000.0f, 2000.0f};
  for (int k = 0; k < 5; ++k) aps->chartDistance[k] = kCharts[k];
  bool const teleProject = project == 24 || project == 26 || (v67 && project == 36);
  nvm::Block const ext = pExtBaseCal ? nvm::Block(mImage, pExtBaseCal.Offset(), 0x3E) : nvm::Block();
  if (ext && teleProject) {
    for (size_t k = 0; k < 4; ++k) aps->chartDistance[k] = ext.F24(0x14 + 3 * k);
    aps->aps_EFL_Model_T = aps->EFL_Temp_Delta = ext.F16(0x3C);
    aps->eflModelTempCoe = ext.F24(0x2F) * (version >= 3 ? 1000.0f : 1.0f);
  }
  GetAFPeakLimits(&aps->afPeakLimits[0], &aps->afPeakLimits[1]);
  if (version == 2) ApsSagRule(aps);
  if (version == 2 || version >= 4) {
    aps->colorAFValue[0] = c.F16(0x18);
    aps->colorAFValue[1] = c.F16(0x28);
    aps->colorAFCode[0] = c.I16(0x12);
    aps->colorAFCode[1] = c.I16(0x22);
  }
  aps->afChartDistance = AfChartDistance(version, project);
  if (version >= 3) GetAPSCalFromColorAFCal(aps);
}

// The common block's registers (the wide modules' and project 26's).
void CNVMParserV1::ApsRegisters(sApsCalData* aps, int version, nvm::Block const& c) {
  uint32_t const project = aps->cameraModule;
  bool const v67 = version >= 6;
  nvm::Block const& dorvane = version <= 3 ? pDorvaneCal2 : version == 7 ? pDorvaneCal7 : pDorvaneCal4;
  bool const wide = project == 23 || project == 24 || project == 25 || (project == 35 && version == 4) ||
                    (project == 36 && v67);
  if (wide && dorvane) {
    aps->apsCurrentBiasReg = c.BE16(0x0A);
    aps->afeOffsetReg = c.U16(0x0E);
    aps->afeGainReg = c.U16(0x10);
    aps->oisBiasReg = dorvane.BE16(2);
  } else if (project == 26) {
    aps->apsCurrentBiasReg = c.U8(0x0A);
    aps->afeOffsetReg = c.U16(0x0C);
    aps->afeAuxReg = c.U16(0x0E);
    aps->afeGainReg = c.U16(0x10);
  }
}

// The common block's fields.
void CNVMParserV1::ApsFields(sApsCalData* aps, int version, nvm::Block const& c) {
  bool const third = version >= 3;
  aps->clearedCode = 0;
  aps->clearedWord = 0;
  aps->apsCalibrationOption = c.U8(0x02);
  float const t18 = c.F16(0x18);
  aps->aps_EFL_Model_T = aps->EFL_Temp_Delta = t18;
  if (version >= 4) {
    aps->itemTempCodeA = static_cast<int16_t>(Trunc(t18));
    aps->itemTempCodeB = static_cast<int16_t>(Trunc(c.F16(0x28)));
  }
  aps->itemCodeC = c.U16(0x1A);
  aps->afResFreq = c.F16(0x32);
  if (third) aps->afResQ = c.F16(0x34);
  for (size_t k = 0; k < 3; ++k) aps->APS_Delta_C[k] = c.F24(0x3E + 3 * k);
  aps->APS_Lin_C0 = c.F24(0x47);
  aps->APS_Lin_C1 = c.F24(0x4A);
  if (version >= 4) aps->pAps_B_zPos = c.F16(0x67);
  aps->beta_Delta = c.F24(0x6D);
  aps->alpha_Delta = c.F24(0x70);
  aps->APS_Delta_A[0] = c.F24(0x73);
  aps->APS_Delta_A[1] = c.F24(0x76);
  aps->rho_Delta = c.F24(0x79);
  aps->ApsInitialTemp_Delta = aps->coil_init_temp_Delta = c.F16(0x7C);
  aps->coilInitialRes_Delta = c.F16(0x7E);
  aps->endstop_MI_Delta = static_cast<int16_t>(c.U16(0x80));
  aps->itemCodePair[0] = c.U16(At(third, 0x82, 0x86));
  aps->itemCodePair[1] = c.U16(At(third, 0x84, 0x88));
  aps->endstop_APS_Delta_temp = c.F16(At(third, 0x88, 0x90));
  aps->itemValuePair[0] = c.F16(At(third, 0x8A, 0x92));
  aps->itemValuePair[1] = c.F16(At(third, 0x8C, 0x94));
  aps->Bottom_endStop_DAC = static_cast<int16_t>(c.U16(At(third, 0x90, 0x98)));
  if (version >= 4) {
    aps->itemCodeD = c.U16(0x8A);
    aps->itemValueD = c.F16(0x96);
    aps->linear_Bottom_Delta_DAC = static_cast<int16_t>(c.U16(0x9A));
    aps->linear_Top_Delta_DAC = static_cast<int16_t>(c.U16(0x9C));
    aps->Top_endStop_DAC = static_cast<int16_t>(c.U16(0x9E));
    aps->aps_bottomEndStop_zPos = c.F16(0xA0);
    aps->aps_topEndStop_zPos = c.F16(0xA6);
    aps->linear_zLaser_BottomLin = Trunc(c.F16(0xA2) * 256.0);
    aps->linear_zLaser_TopLin = Trunc(c.F16(0xA4) * 256.0);
  } else if (third) {
    aps->linear_zLaser_BottomLin = c.I16(0xA2) * 256;
    aps->linear_zLaser_TopLin = c.I16(0xA4) * 256;
  }
  aps->Bz_emCoupling_p_Delta = c.F24(At(third, 0x98, 0xA8));
  aps->Bz_emCoupling_n_Delta = c.F24(At(third, 0x9B, 0xAB));
  aps->Cross_AF_emCoupling_C0 = c.F24(At(third, 0xA4, 0xBE));
  aps->Cross_AF_emCoupling_C1 = c.F24(At(third, 0xA7, 0xC1));
  for (size_t k = 0; k < 4; ++k) aps->aps_vcm_c_mAum[k] = c.F24(At(third, 0xF2, 0x10C) + 3 * k);
}

// The actuator's sensitivities and their inverse.
void CNVMParserV1::ApsSensitivities(sApsCalData* aps, int version, nvm::Block const& c) {
  bool const third = version >= 3;
  uint32_t const project = aps->cameraModule;
  bool const v67 = version >= 6;
  float const s1 = c.F24(At(third, 0xFE, 0x118));
  if (version <= 3) {
    aps->vcmSensitivity = aps->vcmSensitivityHP = s1;
    if (nvm::UsableDivisor(s1))
      aps->vcmSensitivityInv = 1.0f / s1;
    else if (DbgLevelGet() >= kDbgLevelError)
      CLogger::Error("ERR: ", kFile, __LINE__, "%s: invalid divisor\n", "GetAPSCalData");
  } else {
    uint8_t const buildByte = pBuildInfo2.U8(5);
    bool special = project == 25 && buildByte == 0x30;
    if (version == 4) special = special || (project == 35 && buildByte == 0x50);
    if (version == 7) special = special && (aps->cameraVersion == 14 || aps->cameraVersion == 15);
    float const s2 = c.F24(0x127);
    if (special && mImage.Fits(0x4C8, 15)) {
      for (size_t k = 0; k < 4; ++k) aps->aps_vcm_c_ummA[k] = mImage.F24(0x4C8 + 3 * k);
      aps->vcmSensitivity = aps->vcmSensitivityHP = mImage.F24(0x4D4);
      aps->vcmSensitivityInv = s1;
    } else if (!special) {
      for (size_t k = 0; k < 4; ++k) aps->aps_vcm_c_ummA[k] = c.F24(0x11B + 3 * k);
      bool const swapped = (project == 23 || project == 24 || (v67 && project == 36)) &&
                           GetBuildInfoCameraBuild() == 0x30 && GetBuildInfoIntegratorPlantCode() == 2 &&
                           !(c.U8(3) & 0x80);
      aps->vcmSensitivityInv = swapped ? s2 : s1;
      aps->vcmSensitivityHP = aps->vcmSensitivity = swapped ? s1 : s2;
    }
  }
}

// The stabilisation interaction sets, wide and tele.
void CNVMParserV1::ApsInteraction(sApsCalData* aps, int version, nvm::Block const& c) {
  bool const third = version >= 3;
  uint32_t const project = aps->cameraModule;
  bool const v67 = version >= 6;
  bool const exception = v67 && project == 25 && GetBuildInfoCameraBuild() == 0x31 && aps->cameraVersion == 14;
  bool aToWide = project == 23 || (project == 25 && !exception) || (version == 4 && project == 35);
  bool bToWide = project == 24 || project == 26 || (v67 && project == 36) || exception;
  if (aToWide || bToWide) {
    size_t const setA = At(third, 0xAA, 0xC4), setB = At(third, 0xCE, 0xE8);
    size_t const wideSet = aToWide ? setA : setB, teleSet = aToWide ? setB : setA;
    for (size_t k = 0; k < 6; ++k) {
      aps->oisInterWide[k] = c.F24(wideSet + 3 * k);
      aps->oisInterWide[8 + k] = c.F24(wideSet + 0x12 + 3 * k);
      aps->oisInterTele[k] = c.F24(teleSet + 3 * k);
      aps->oisInterTele[8 + k] = c.F24(teleSet + 0x12 + 3 * k);
    }
    aps->oisInterWide[6] = c.F24(At(third, 0x9E, 0xB8));
    aps->oisInterWide[7] = c.F24(At(third, 0xA1, 0xBB));
  }
}

// The distortion block's chart data and, on the newest layout, the dynamic distortion factors.
void CNVMParserV1::ApsDistortion(sApsCalData* aps, int version, nvm::Block const& c) {
  uint32_t const project = aps->cameraModule;
  nvm::Block const& dist = version == 2 ? pDistCal2 : pDistCalV5;
  if (!dist) {
    Outputter()("Some APS data not updated due to distortion calibration data not available.\n");
  } else if (version < 7) {
    if (version == 6 && project == 25 && aps->cameraVersion == 14) aps->eflModelTempCoe = dist.F24(0x195);
    CNVMParserBase::ApsFromDistortionThird(dist, aps);
    if (version >= 3) aps->distortionWord = dist.U32(0x191);
  } else if (project == 25 && (aps->cameraVersion == 17 || aps->cameraVersion == 14)) {
    aps->eflModelTempCoe = dist.F24(0x195);
  }
  if (version == 7 && project == 25 && GetBuildInfoProjectVersion() == 17) {
    uint32_t const lens = GetBuildInfoLens();
    if (lens != 1 && lens != 2) {
      if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", kFile, __LINE__, "Unknown lens vendor; need to obtain new values\n");
    } else if (c.U8(0x2E) == c.U8(0x1E) && c.U8(0x2F) == c.U8(0x1F)) {
      if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", kFile, __LINE__, "QB-H zEst values identical: 0x%02X%02X\n", c.U8(0x2E), c.U8(0x2F));
    } else {
      double const a = lens == 1 ? 3.997579049624117 : 4.020398596793892;
      double const b = lens == 1 ? 4.215901047267466 : 4.2377140074165105;
      float const z0 = c.F16(0x1E), z1 = c.F16(0x2E);
      float const dz = z0 - z1;
      if (!nvm::UsableDivisor(dz)) {
        if (DbgLevelGet() >= kDbgLevelError)
          CLogger::Error("ERR: ", kFile, __LINE__, "%s: invalid divisor\n", "GetAPSCalData");
      } else {
        double const m = (a - b) / dz;
        aps->dynamicDistortionFactor_m = static_cast<float>(m);
        aps->dynamicDistortionFactor_b = static_cast<float>(b - m * z1);
      }
    }
  }
}

bool CNVMParserBase::ChartFitSag(sApsCalData const& aps, int offset, float* out) {
  float sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int i : {0, 1, 2, 4}) {
    float const x = static_cast<float>(aps.chartAFCode[i] - offset);
    float const y = aps.chartZEstimate[i];
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  float const den = 4.0f * sxx - sx * sx;
  float const a = nvm::UsableDivisor(den) ? (sy * sxx - sx * sxy) / den : 0.0f;
  if (!nvm::UsableDivisor(den) || !std::isfinite(a)) return false;
  *out = 2.0f * (a - aps.pAps_B_zPos);
  return true;
}

bool CNVMParserV1::ApsChartFitSag(sApsCalData* aps, int offset, float* out) {
  if (CNVMParserBase::ChartFitSag(*aps, offset, out)) return true;
  if (DbgLevelGet() >= kDbgLevelError)
    CLogger::Error("ERR: ", kFile, __LINE__, "%s: invalid divisor\n", "GetAPSCalData");
  return false;
}

void CNVMParserV1::ColourViewSag(sApsCalData* aps, nvm::Block const& colour) {
  aps->vcmSagUm = colour.F16(0x3C);
  // Without a fit the colour view's stored sag stays (the fit's field
  // holds no value of this module then).
  bool const fitted = ApsChartFitSag(aps, aps->cameraModule == 26 ? 1024 : 0, &aps->vcmSagUmStereo);
  if (fitted && aps->cameraModule == 26 && !(aps->apsItemFlags & 4)) aps->vcmSagUm = aps->vcmSagUmStereo;
}

void CNVMParserV1::ApsSagRule(sApsCalData* aps) {
  if (aps->cameraModule == 26 && !(aps->apsItemFlags & 4)) {
    ApsChartFitSag(aps, 1024, &aps->vcmSagUm);
    return;
  }
  uint32_t const c = GetBuildInfoCameraBuild();
  bool const stored = ((c & 0xF0) == 0x40 && (c & 0x0E) != 0) || c < 0x40;
  aps->vcmSagUm = stored ? mImage.F16(0x7BA) : 0.0f;
}

uint32_t CNVMParserV2::GetAPSCalData(sApsCalData* aps) {
  if (!aps || !pAPSCommonCal2) return CNVMParserV1::GetAPSCalData(aps);
  ApsCommon(aps, 2, pAPSCommonCal2);
  return 0;
}

uint32_t CNVMParserV3::GetAPSCalData(sApsCalData* aps) {
  if (!aps || !pAPSCommonCal3) return CNVMParserV2::GetAPSCalData(aps);
  ApsCommon(aps, 3, pAPSCommonCal3);
  return 0;
}

void CNVMParserV3::GetAPSCalFromColorAFCal(sApsCalData* aps) {
  if (!aps) return;
  ApsSagRule(aps);
  aps->colorAFValue[0] = pColorAFCal2 ? nvm::Fixed8_8ToFloat32(pColorAFCal2.I16(0x20)) : 0.0f;
  aps->colorAFValue[1] = pColorAFCal2 ? nvm::Fixed8_8ToFloat32(pColorAFCal2.I16(0x22)) : 0.0f;
  if (pAPSCommonCal3) {
    aps->colorAFCode[0] = pAPSCommonCal3.I16(0x12);
    aps->colorAFCode[1] = pAPSCommonCal3.I16(0x22);
  }
}

uint32_t CNVMParserV4::GetAPSCalData(sApsCalData* aps) {
  if (!aps || !pAPSCommonCal4) return CNVMParserV3::GetAPSCalData(aps);
  ApsCommon(aps, 4, pAPSCommonCal4);
  return 0;
}

void CNVMParserV4::GetAPSCalFromColorAFCal(sApsCalData* aps) {
  if (!aps) return;
  if (!pColorAFCal4) {
    CNVMParserV3::GetAPSCalFromColorAFCal(aps);
    return;
  }
  ColourViewSag(aps, pColorAFCal4);
}

uint32_t CNVMParserV6::GetAPSCalData(sApsCalData* aps) {
  if (!aps || !pAPSCommonCal6) return CNVMParserV5::GetAPSCalData(aps);
  ApsCommon(aps, 6, pAPSCommonCal6);
  return 0;
}

uint32_t CNVMParserV7::GetAPSCalData(sApsCalData* aps) {
  if (!aps || !pAPSCommonCal7) return CNVMParserV6::GetAPSCalData(aps);
  ApsCommon(aps, 7, pAPSCommonCal7);
  return 0;
}

void CNVMParserV7::GetAPSCalFromColorAFCal(sApsCalData* aps) {
  if (!aps) return;
  if (!pColorAFCal7) {
    CNVMParserV4::GetAPSCalFromColorAFCal(aps);
    return;
  }
  ColourViewSag(aps, pColorAFCal7);
}

void CNVMParserBase::ApsFromDistortionThird(nvm::Block const& dist, sApsCalData* aps) {
  aps->EFL = nvm::TruncToInt32(dist.F32(0x06) * 65536.0);
  static constexpr size_t kZest[5] = {0x159, 0x15B, 0x15D, 0x15D, 0x15F};
  static constexpr size_t kCode[5] = {0x125, 0x12F, 0x139, 0x139, 0x143};
  for (int k = 0; k < 5; ++k) {
    aps->chartZEstimate[k] = dist.F16(kZest[k]);
    aps->chartAFCode[k] = dist.I16(kCode[k]);
  }
  aps->pflZEstimate = dist.F16(0x15D);
  aps->dynamicDistortionFactor_m = dist.Raw4(0x189);
  aps->dynamicDistortionFactor_b = dist.Raw4(0x18D);
}
