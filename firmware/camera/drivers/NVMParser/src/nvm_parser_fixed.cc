// The fixed-layout parsers: the constructors that find each layout's
// blocks, and the build-information, colour, focus-limit, re-calibration,
// lens-shading, focus-pixel and FPDC getters.
#include "camera/nvm_parser_fixed.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "camera/nvm_parser_base.h"
#include "yomble/logger.h"

namespace {

constexpr char kFile[] = "drivers/NVMParser/CNVMParserV1";

bool ProjectShifted(uint32_t project) {
  return project == 23 || project == 24 || project == 25 || project == 35 || project == 36;
}

}  // namespace

// ---------------------------------------------------------------- V1

CNVMParserV1::CNVMParserV1(char const* name, CObject* parent, void const* nvm, size_t size)
    : CObject(name, parent), mImage(nvm, size) {
  std::memset(&mDist, 0, sizeof mDist);
  std::memset(&mExt, 0, sizeof mExt);
  if (mImage.Size() < 2 || mImage.U8(0) < 0xFE || mImage.U8(1) != 0) {
    CLogger::Print("%s:  NVM is old format\n", "CNVMParserV1");
    return;
  }
  mIndexed = true;
  bool const legacy = mImage.Fits(kLegacyDual, kLegacyDualHeader);
  if (legacy) pDualHeader1 = View("pDualHeader", kLegacyDual, kLegacyDualHeader);
  pBuildInfo1 = View("pBuildInfo", Word(6), kBuildInfo);
  pColorAFCal1 = View("pColorAFCal", Word(8), kColorAF1);
  // A zero override word names no block: taken as an offset it would make
  // the header's own flag byte (0xFE or 0xFF) the override's valid bits and
  // hand out header words as colour ratios and focus limits.
  if (Word(10) != 0) pOverrideColorAFCal = View("pOverrideColorAFCal", Word(10), kOverride);
  pColorShading = View("pColorShading", Word(12), kShading);
  pDefectMap = View("pDefectMap", Word(16), kPointerOnly);
  pFPCGainTable = View("pFPCGainTable", Word(18), kPointerOnly);
  pFPCXTalkMap = View("pFPCXTalkMap", Word(20), kPointerOnly);
  pDorvaneCal1 = View("pDorvaneCal", Word(22), kDorvane);
  pAPSWideCal = View("pAPSWideCal", Word(24), kAPSWide);
  pAPSTeleCal = View("pAPSTeleCal", Word(24), kAPSTele);
  if (RevisionAt(Word(28)) == 1) pFPDC = View("pFPDC", Word(28), kFPDC);
  if (legacy) pDualCamera = View("pDualCamera", Word(1010), kDualCamera);

  uint8_t const build = pBuildInfo1.U8(5);
  if (build != 0x42 && build != 0x31) {
    uint16_t const at = legacy ? Word(1018) : 0;
    if (at == 0)
      Outputter()("Distortion Calibration Data not available.\n");
    else
      pDistCal1 = View("pDistCal", at, RevisionAt(at) == 1 ? kDist1 : 1);
  }
  if (build == 0x40) {
    uint8_t const rev = RevisionAt(kExtFixed);
    if (rev == 1 || rev == 2) {
      pExtBaseCal = View("pExtBaseCal", kExtFixed, kExt2);
      mFixedExtPromoted = pExtBaseCal && rev == 1;
    }
  } else if (build != 0x42 && legacy && Word(1016) != 0) {
    ExtBlockSet(Word(1016));
  }
  if (legacy) pDorvaneReCal1 = View("pDorvaneReCal", Word(1014), kReCal);

  if (pExtBaseCal) {
    if (ExtRevision() == 1) {
      ParseExtBaseCalData();
    } else if (pBuildInfo1.U8(0) == 1) {
      Error(__LINE__, "Extrinsic data revision not match V1! %d(%x)", ExtRevision(),
            static_cast<unsigned>(pExtBaseCal.Offset()));
      pExtBaseCal = nvm::Block();
    }
  }
  if (pDistCal1) {
    if (pDistCal1.U8(0) == 1) {
      ParseDistCalData();
    } else if (pBuildInfo1.U8(0) == 1) {
      Error(__LINE__, "Distortion data revision not match V1! %d(%x)", pDistCal1.U8(0), Word(1018));
      pDistCal1 = nvm::Block();
    }
  }
}

nvm::Block CNVMParserV1::View(char const* name, size_t offset, size_t size) const {
  nvm::Block b(mImage, offset, size);
  if (!b) Error(__LINE__, "section %s out of range\n", name);
  return b;
}

void CNVMParserV1::Error(unsigned long line, char const* format, ...) const {
  va_list args;
  va_start(args, format);
  nvm::ErrorLine(DbgLevelGet(), kFile, line, format, args);
  va_end(args);
}

bool CNVMParserV1::ExtBlockSet(size_t offset) {
  uint8_t const rev = RevisionAt(offset);
  pExtBaseCal = View("pExtBaseCal", offset, rev == 1 ? kExt1 : rev == 2 ? kExt2 : 1);
  return pExtBaseCal.Valid();
}

uint8_t CNVMParserV1::RevisionAt(size_t offset) const {
  return offset == kExtFixed && mFixedExtPromoted ? 2 : mImage.U8(offset);
}

uint8_t CNVMParserV1::ExtRevision() const { return pExtBaseCal ? RevisionAt(pExtBaseCal.Offset()) : 0; }

bool CNVMParserV1::WideSide() {
  uint32_t const p = GetBuildInfoCameraProject();
  return p == 23 || p == 25 || p == 35;
}

uint32_t CNVMParserV1::GetRevision() { return mImage.U8(2); }
uint32_t CNVMParserV1::GetBuildInfoSensor() { return mImage.U8(2); }
uint32_t CNVMParserV1::GetBuildInfoCameraProject() { return pBuildInfo1.U8(2); }
uint32_t CNVMParserV1::GetBuildInfoProjectVersion() { return pBuildInfo1.U8(3); }
uint32_t CNVMParserV1::GetBuildInfoIntegratorPlantCode() { return pBuildInfo1.U8(4) >> 3; }
uint32_t CNVMParserV1::GetBuildInfoCameraBuild() { return pBuildInfo1.U8(5); }
uint32_t CNVMParserV1::GetBuildInfoConfigNumber() { return pBuildInfo1.U8(6); }
uint32_t CNVMParserV1::GetBuildInfoPPPYWW() { return pBuildInfo1.BE32(7); }
uint32_t CNVMParserV1::GetBuildInfoDSSSS() { return pBuildInfo1.BE24(11); }
uint32_t CNVMParserV1::GetBuildInfoEEEERX() { return pBuildInfo1.BE32(14); }
uint32_t CNVMParserV1::GetBuildInfoIRCF() { return pBuildInfo1.U8(18); }
uint32_t CNVMParserV1::GetBuildInfoSubstrate() { return pBuildInfo1.U8(18); }
uint32_t CNVMParserV1::GetBuildInfoActuator() { return pBuildInfo1.U8(21) >> 5; }
uint32_t CNVMParserV1::GetBuildInfoLens() { return pBuildInfo1.U8(22) >> 5; }
uint32_t CNVMParserV1::GetBuildInfoDriver() { return pBuildInfo1.U8(23); }
uint32_t CNVMParserV1::GetBuildInfoDorvaneSensor() { return pBuildInfo1.U8(24); }
uint32_t CNVMParserV1::GetBuildInfoAPS() { return pBuildInfo1.U8(25); }
uint32_t CNVMParserV1::GetBuildInfoFlex() { return pBuildInfo1.U8(26); }
uint32_t CNVMParserV1::GetBuildInfoStiffener() { return pBuildInfo1.U8(27); }

uint32_t CNVMParserV1::UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) {
  if (!info) return 1;
  CNVMParserBase::ModuleBuildInfoWrite(*this, info);
  return 0;
}

uint16_t CNVMParserV1::ColourValue(uint16_t nvmValue) const {
  uint32_t const v = static_cast<uint32_t>(nvmValue) * 8;
  if (v <= 0xFFFF) return static_cast<uint16_t>(v);
  if (DbgLevelGet() >= 20)
    CLogger::Error("WRN: ", kFile, __LINE__, "colour ratio 0x%04x x 8 saturates at 0xffff\n", nvmValue);
  return 0xFFFF;
}

void CNVMParserV1::ColourFrom(nvm::Block const& b, uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG,
                              uint16_t* d50RG) const {
  if (aBG) *aBG = ColourValue(b.U16(4));
  if (d50BG) *d50BG = ColourValue(b.U16(8));
  if (aRG) *aRG = ColourValue(b.U16(2));
  if (d50RG) *d50RG = ColourValue(b.U16(6));
}

uint32_t CNVMParserV1::GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) {
  ColourFrom((pOverrideColorAFCal.U8(0) & 1) ? pOverrideColorAFCal : pColorAFCal1, aBG, d50BG, aRG, d50RG);
  return 0;
}

void CNVMParserV1::LimitsFrom(nvm::Block const& b, bool project25Only, uint16_t* first, uint16_t* second) {
  uint32_t const p = GetBuildInfoCameraProject();
  uint16_t const offset = (project25Only ? p == 25 : ProjectShifted(p)) ? 1024 : 0;
  if (first) *first = static_cast<uint16_t>(b.U16(10) + offset);
  if (second) *second = static_cast<uint16_t>(b.U16(12) + offset);
}

uint32_t CNVMParserV1::GetAFLimits(uint16_t* first, uint16_t* second) {
  if (pOverrideColorAFCal.U8(0) & 2) {
    LimitsFrom(pOverrideColorAFCal, false, first, second);
    Outputter()("override af limits %4x %4x\n", first ? *first : 0, second ? *second : 0);
  } else {
    LimitsFrom(pColorAFCal1, false, first, second);
  }
  return 0;
}

uint32_t CNVMParserV1::PeakLimitsFrom(nvm::Block const& b, bool project25Only, uint16_t* first, uint16_t* second) {
  uint32_t const p = GetBuildInfoCameraProject();
  bool const shifted = project25Only ? p == 25 : ProjectShifted(p);
  bool const stored = !project25Only && p == 26;
  uint16_t f = 0, s = 0;
  uint32_t result = 1;
  if (shifted || stored) {
    uint16_t const offset = shifted ? 1024 : 0;
    f = static_cast<uint16_t>(b.U16(16) + offset);
    s = static_cast<uint16_t>(b.U16(18) + offset);
    result = 0;
  }
  if (first) *first = f;
  if (second) *second = s;
  return result;
}

uint32_t CNVMParserV1::GetAFPeakLimits(uint16_t* first, uint16_t* second) {
  return PeakLimitsFrom(pColorAFCal1, false, first, second);
}

uint32_t CNVMParserV1::GetDualColorReCalData(sDualColorReCalData* out) {
  if (!out) return 1;
  std::memset(out, 0, sizeof *out);
  return 0;
}

uint32_t CNVMParserV1::GetLSC(uint8_t* out) {
  if (!out || !pColorShading) return 0;
  std::memcpy(out, pColorShading.Pointer() + 4, 660);
  if ((pColorShading.U8(0) & 3) == 0) return 0;
  return ComputeCRC8(pColorShading.Pointer() + 2, 662, nvm::kCrcPolynomial) == pColorShading.U8(1) ? 1 : 0;
}

uint8_t const* CNVMParserV1::GetFocusPixelGainMap() { return pFPCGainTable.Pointer(); }
uint8_t const* CNVMParserV1::GetFocusPixelXtalk() { return pFPCXTalkMap.Pointer(); }
uint32_t CNVMParserV1::GetFocusPixelXtalkAddress() { return Word(20); }

uint32_t CNVMParserV1::GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) {
  return CNVMParserBase::FPDCDefaults(version, coefficients, crcValid);
}

uint32_t CNVMParserV1::GetDistortionCalData(sDistortionCalData* out) {
  if (!out || mDist.version == 0) return 1;
  std::memcpy(out, &mDist, sizeof mDist);
  return 0;
}

uint32_t CNVMParserV1::GetExtBaseCalData(sExtBaseCalData* out) {
  if (!out || !pExtBaseCal || mExt.version == 0) return 1;
  std::memcpy(out, &mExt, sizeof mExt);
  return 0;
}

// ---------------------------------------------------------------- V2

CNVMParserV2::CNVMParserV2(char const* name, CObject* parent, void const* nvm, size_t size)
    : CNVMParserV1(name, parent, nvm, size) {
  if (!mIndexed) return;
  uint8_t rev = RevisionAt(Word(6));
  if (rev == 2 || rev == 3) pBuildInfo2 = View("pBuildInfo", Word(6), kBuildInfo);
  uint8_t const build = pBuildInfo2 ? pBuildInfo2.U8(5) : pBuildInfo1.U8(5);
  bool const special = GetBuildInfoCameraProject() == 25 && GetBuildInfoProjectVersion() == 14 &&
                       GetBuildInfoCameraBuild() == 4;
  size_t const dual = (build > 63 || special) ? kLegacyDual : Word(26);
  rev = RevisionAt(dual);
  if (rev == 1 || rev == 2) pDualHeader2 = View("pDualHeader", dual, kDualHeader);

  if (RevisionAt(Word(8)) == 2) pColorAFCal2 = View("pColorAFCal", Word(8), kColorAF2);
  rev = RevisionAt(Word(24));
  if (rev == 3 || rev == 4) pAPSCommonCal2 = View("pAPSCommonCal", Word(24), kAPSCommon2);
  bool const keepDorvane = special && GetBuildInfoIntegratorPlantCode() == 2;
  if (RevisionAt(Word(22)) == 3 || keepDorvane) pDorvaneCal2 = View("pDorvaneCal", Word(22), kDorvane);
  if ((RevisionAt(kReCalFixed) >> 5) == 1) pDorvaneReCal2 = View("pDorvaneReCal", kReCalFixed, kReCal);

  if (!pDualHeader2) return;
  if (RevisionAt(pDualHeader2.U16(6)) == 2)
    pDualColorReCal2 = View("pDualColorReCal", pDualHeader2.U16(6), kDualColor2);
  pDualCamera = View("pDualCamera", pDualHeader2.U16(2), kDualCamera);
  if (!pBuildInfo2 || pBuildInfo2.U8(5) == 0x42) return;
  size_t const dist = pDualHeader2.U16(14);
  rev = RevisionAt(dist);
  bool const second = rev == 2 || (rev == 1 && (pBuildInfo2.U8(5) & 0xF0) == 0x40);
  pDistCal2 = View("pDistCal", dist, second ? kDist2 : 1);
  if (pExtBaseCal) {
    if (ExtRevision() == 2) {
      ParseExtBaseCalData();
    } else {
      pExtBaseCal = nvm::Block();
    }
  }
  if (second && pDistCal2)
    ParseDistCalData();
  else
    pDistCal2 = nvm::Block();
}

#define NVM_V2_BUILD(getter, expr)                      \
  uint32_t CNVMParserV2::getter() {                     \
    if (!pBuildInfo2) return CNVMParserV1::getter();    \
    return expr;                                        \
  }
NVM_V2_BUILD(GetBuildInfoCameraProject, pBuildInfo2.U8(2))
NVM_V2_BUILD(GetBuildInfoProjectVersion, pBuildInfo2.U8(3))
NVM_V2_BUILD(GetBuildInfoIntegratorPlantCode, pBuildInfo2.U8(4) >> 3)
NVM_V2_BUILD(GetBuildInfoCameraBuild, pBuildInfo2.U8(5))
NVM_V2_BUILD(GetBuildInfoConfigNumber, pBuildInfo2.U8(6))
NVM_V2_BUILD(GetBuildInfoPPPYWW, pBuildInfo2.BE32(7))
NVM_V2_BUILD(GetBuildInfoDSSSS, pBuildInfo2.BE24(11))
NVM_V2_BUILD(GetBuildInfoEEEERX, pBuildInfo2.BE32(14))
NVM_V2_BUILD(GetBuildInfoIRCF, pBuildInfo2.U8(18))
NVM_V2_BUILD(GetBuildInfoSubstrate, pBuildInfo2.U8(18))
NVM_V2_BUILD(GetBuildInfoActuator, pBuildInfo2.U8(21) >> 5)
NVM_V2_BUILD(GetBuildInfoLens, pBuildInfo2.U8(22) >> 5)
NVM_V2_BUILD(GetBuildInfoDriver, pBuildInfo2.U8(23))
NVM_V2_BUILD(GetBuildInfoDorvaneSensor, pBuildInfo2.U8(24))
NVM_V2_BUILD(GetBuildInfoAPS, pBuildInfo2.U8(25))
NVM_V2_BUILD(GetBuildInfoFlex, pBuildInfo2.U8(26))
NVM_V2_BUILD(GetBuildInfoStiffener, pBuildInfo2.U8(27))
#undef NVM_V2_BUILD

uint32_t CNVMParserV2::GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) {
  if (!pColorAFCal2) return CNVMParserV1::GetABSColorCal(aBG, d50BG, aRG, d50RG);
  ColourFrom(pColorAFCal2, aBG, d50BG, aRG, d50RG);
  return 0;
}

uint32_t CNVMParserV2::GetAFLimits(uint16_t* first, uint16_t* second) {
  if (!pColorAFCal2) return CNVMParserV1::GetAFLimits(first, second);
  LimitsFrom(pColorAFCal2, false, first, second);
  return 0;
}

uint32_t CNVMParserV2::GetAFPeakLimits(uint16_t* first, uint16_t* second) {
  if (!pColorAFCal2) return CNVMParserV1::GetAFPeakLimits(first, second);
  return PeakLimitsFrom(pColorAFCal2, false, first, second);
}

uint32_t CNVMParserV2::GetDualColorReCalData(sDualColorReCalData* out) {
  if (!pDualColorReCal2 || !out) return CNVMParserV1::GetDualColorReCalData(out);
  nvm::Block const& b = pDualColorReCal2;
  out->mode = 2;
  out->rg[0] = ColourValue(b.U16(8));
  out->bg[0] = ColourValue(b.U16(10));
  out->aeRatio[0] = b.F16(12);
  out->rg[1] = ColourValue(b.U16(2));
  out->bg[1] = ColourValue(b.U16(4));
  out->aeRatio[1] = b.F16(6);
  return 0;
}

// ---------------------------------------------------------------- V3

CNVMParserV3::CNVMParserV3(char const* name, CObject* parent, void const* nvm, size_t size)
    : CNVMParserV2(name, parent, nvm, size) {
  if (!mIndexed) return;
  uint8_t rev = RevisionAt(Word(24));
  if (rev == 5 || (rev == 4 && pBuildInfo2 && pBuildInfo2.U8(5) == 0x42))
    pAPSCommonCal3 = View("pAPSCommonCal", Word(24), kAPSCommon3);
  if (!pDualHeader2) return;
  if ((RevisionAt(pDualHeader2.U16(10)) >> 4) == 3)
    pDorvaneReCal3 = View("pDorvaneReCal", pDualHeader2.U16(10), kReCal);
  size_t const ext = pDualHeader2.U16(12);
  if (ext == 0) {
    pExtBaseCal = nvm::Block();
  } else if (ExtBlockSet(ext)) {
    if (ExtRevision() == 2)
      ParseExtBaseCalData();
    else if (pBuildInfo2)
      pExtBaseCal = nvm::Block();
  }
  size_t const dist = pDualHeader2.U16(14);
  if (RevisionAt(dist) == 5 && (pDistCalV5 = View("pDistCalV5", dist, kDist5)))
    ParseDistCalData();
  else
    pDistCalV5 = nvm::Block();
}

// ---------------------------------------------------------------- V4

CNVMParserV4::CNVMParserV4(char const* name, CObject* parent, void const* nvm, size_t size)
    : CNVMParserV3(name, parent, nvm, size) {
  for (float& f : mFactor) f = 1.0f;
  if (!mIndexed) return;
  if (RevisionAt(Word(8)) == 3) pColorAFCal4 = View("pColorAFCal", Word(8), kColorAF4);
  uint8_t const rev = RevisionAt(Word(22));
  if ((rev & 0x7F) == 4) pDorvaneCal4 = View("pDorvaneCal", Word(22), (rev & 0x80) ? kDorvaneQuad : kDorvane);
  if (RevisionAt(Word(24)) == 6) pAPSCommonCal4 = View("pAPSCommonCal", Word(24), kAPSCommon3);
  if (!pDualHeader2) return;
  if (RevisionAt(pDualHeader2.U16(6)) == 3)
    pDualColorReCal4 = View("pDualColorReCal", pDualHeader2.U16(6), kDualColor4);
  if ((RevisionAt(pDualHeader2.U16(10)) >> 4) == 4)
    pDorvaneReCal4 = View("pDorvaneReCal", pDualHeader2.U16(10), kReCal);
}

uint32_t CNVMParserV4::GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) {
  if (!pColorAFCal4) return CNVMParserV3::GetABSColorCal(aBG, d50BG, aRG, d50RG);
  CorrectedColourFrom(pColorAFCal4, aBG, d50BG, aRG, d50RG);
  return 0;
}

void CNVMParserV4::CorrectedColourFrom(nvm::Block const& block, uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG,
                                       uint16_t* d50RG) {
  bool const special = GetBuildInfoCameraProject() == 25 && GetBuildInfoProjectVersion() == 14 &&
                       GetBuildInfoCameraBuild() == 0x30 && GetBuildInfoIntegratorPlantCode() == 1;
  static constexpr uint32_t kSpecial[4] = {0x3F822681u, 0x3F7FDAA5u, 0x3F81FF2Eu, 0x3F7FB203u};
  for (int k = 0; k < 4; ++k) {
    if (special)
      std::memcpy(&mFactor[k], &kSpecial[k], sizeof(float));
    else
      mFactor[k] = 1.0f;
  }
  // A R/G, A B/G, D50 R/G, D50 B/G at 2, 4, 6, 8.
  uint16_t v[4];
  for (int k = 0; k < 4; ++k) {
    uint16_t const stored = block.U16(2 + 2 * k);
    float const f = static_cast<float>(static_cast<uint32_t>(stored) * 8) * mFactor[k] + 0.5f;
    v[k] = f >= 65535.0f ? 0xFFFF : static_cast<uint16_t>(static_cast<uint32_t>(f));
    if (f >= 65536.0f && DbgLevelGet() >= 20)
      CLogger::Error("WRN: ", kFile, __LINE__, "colour ratio 0x%04x x 8 saturates at 0xffff\n", stored);
  }
  if (aRG) *aRG = v[0];
  if (aBG) *aBG = v[1];
  if (d50RG) *d50RG = v[2];
  if (d50BG) *d50BG = v[3];
}

uint32_t CNVMParserV4::GetAFLimits(uint16_t* first, uint16_t* second) {
  if (!pColorAFCal4) return CNVMParserV3::GetAFLimits(first, second);
  LimitsFrom(pColorAFCal4, false, first, second);
  return 0;
}

uint32_t CNVMParserV4::GetAFPeakLimits(uint16_t* first, uint16_t* second) {
  if (!pColorAFCal4) return CNVMParserV3::GetAFPeakLimits(first, second);
  return PeakLimitsFrom(pColorAFCal4, false, first, second);
}

uint32_t CNVMParserV4::GetDualColorReCalData(sDualColorReCalData* out) {
  if (!pDualColorReCal4 || !out) return CNVMParserV3::GetDualColorReCalData(out);
  nvm::Block const& b = pDualColorReCal4;
  std::memset(out, 0, sizeof *out);
  out->mode = 1;
  out->rg[0] = ColourValue(b.U16(2));
  out->bg[0] = ColourValue(b.U16(4));
  out->aeRatio[0] = b.F16(6);
  return 0;
}

// ---------------------------------------------------------------- V5

CNVMParserV5::CNVMParserV5(char const* name, CObject* parent, void const* nvm, size_t size)
    : CNVMParserV4(name, parent, nvm, size) {
  mOverride5 = 0;
}

bool CNVMParserV5::DualOverride(nvm::Block const& dual, uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG,
                                uint16_t* d50RG) {
  if (!pColorAFCal4 || !dual || dual.U16(8) == 0) return false;
  if ((RevisionAt(dual.U16(8)) & 2) == 0) return false;
  nvm::Block const b = View("pColorOverride", dual.U16(8), kDualOverride);
  if (!b) return false;
  ColourFrom(b, aBG, d50BG, aRG, d50RG);
  return true;
}

uint32_t CNVMParserV5::GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) {
  uint32_t const p = GetBuildInfoCameraProject();
  if ((p == 25 || p == 26) && DualOverride(pDualHeader2, aBG, d50BG, aRG, d50RG)) {
    mOverride5 = 1;
    return 0;
  }
  mOverride5 = 0;
  return CNVMParserV4::GetABSColorCal(aBG, d50BG, aRG, d50RG);
}

// ---------------------------------------------------------------- V6

CNVMParserV6::CNVMParserV6(char const* name, CObject* parent, void const* nvm, size_t size)
    : CNVMParserV5(name, parent, nvm, size) {
  mOverride6 = 0;
  if (!mIndexed) return;
  if (RevisionAt(Word(24)) == 7) pAPSCommonCal6 = View("pAPSCommonCal", Word(24), kAPSCommon3);
  if (RevisionAt(Word(26)) != 3 || !(pDualHeader6 = View("pDualHeader", Word(26), kDualHeader))) {
    pDualHeader6 = nvm::Block();
    return;
  }
  size_t const ext = pDualHeader6.U16(12);
  if (ext != 0 && RevisionAt(ext) == 2 && ExtBlockSet(ext)) {
    ParseExtBaseCalData();
  } else {
    pExtBaseCal = nvm::Block();
  }
  size_t const dist = pDualHeader6.U16(14);
  if (RevisionAt(dist) == 5 && (pDistCalV5 = View("pDistCalV5", dist, kDist5)))
    ParseDistCalData();
  else
    pDistCalV5 = nvm::Block();
  pDorvaneReCal4 = (RevisionAt(pDualHeader6.U16(10)) >> 4) == 4
                       ? View("pDorvaneReCal", pDualHeader6.U16(10), kReCal)
                       : nvm::Block();
  pDualColorReCal4 = RevisionAt(pDualHeader6.U16(6)) == 3
                         ? View("pDualColorReCal", pDualHeader6.U16(6), kDualColor4)
                         : nvm::Block();
  pDualCamera = View("pDualCamera", pDualHeader6.U16(2), kDualCamera);
}

uint32_t CNVMParserV6::GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) {
  if (DualOverride(pDualHeader6, aBG, d50BG, aRG, d50RG)) {
    mOverride6 = 1;
    return 0;
  }
  mOverride6 = 0;
  return CNVMParserV5::GetABSColorCal(aBG, d50BG, aRG, d50RG);
}

// ---------------------------------------------------------------- V7

CNVMParserV7::CNVMParserV7(char const* name, CObject* parent, void const* nvm, size_t size)
    : CNVMParserV6(name, parent, nvm, size) {
  mOverride7 = 0;
  if (!mIndexed) return;
  if (RevisionAt(Word(8)) == 6) pColorAFCal7 = View("pColorAFCal", Word(8), kColorAF4);
  if ((RevisionAt(Word(22)) & 0x7F) == 7) pDorvaneCal7 = View("pDorvaneCal", Word(22), kDorvane7);
  if (RevisionAt(Word(26)) == 4 && (pDualHeader7 = View("pDualHeader", Word(26), kDualHeader))) {
    size_t const dist = pDualHeader7.U16(14);
    uint8_t const rev = RevisionAt(dist);
    if ((rev == 5 || rev == 6) && (pDistCalV5 = View("pDistCalV5", dist, kDist5)))
      ParseDistCalData();
    else
      pDistCalV5 = nvm::Block();
  }
  if (RevisionAt(Word(24)) == 17) pAPSCommonCal7 = View("pAPSCommonCal", Word(24), kAPSCommon3);
}

uint32_t CNVMParserV7::GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) {
  mOverride7 = 0;
  if (!pColorAFCal7) return CNVMParserV6::GetABSColorCal(aBG, d50BG, aRG, d50RG);
  CorrectedColourFrom(pColorAFCal7, aBG, d50BG, aRG, d50RG);
  return 0;
}

uint32_t CNVMParserV7::GetAFLimits(uint16_t* first, uint16_t* second) {
  if (!pColorAFCal7) return CNVMParserV6::GetAFLimits(first, second);
  LimitsFrom(pColorAFCal7, true, first, second);
  return 0;
}

uint32_t CNVMParserV7::GetAFPeakLimits(uint16_t* first, uint16_t* second) {
  if (!pColorAFCal7) return CNVMParserV6::GetAFPeakLimits(first, second);
  return PeakLimitsFrom(pColorAFCal7, true, first, second);
}

uint32_t CNVMParserV7::GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) {
  if (!pFPDC) return CNVMParserV6::GetFPDCCoeffs(version, coefficients, crcValid);
  if (version) *version = pFPDC.U8(0);
  if (crcValid) *crcValid = ComputeCRC8(pFPDC.Pointer() + 2, 56, nvm::kCrcPolynomial) == pFPDC.U8(1) ? 1 : 0;
  if (coefficients)
    for (int k = 0; k < 14; ++k) coefficients->word[k] = pFPDC.U32(2 + 4 * k);
  return version && coefficients && crcValid ? 0 : 1;
}
