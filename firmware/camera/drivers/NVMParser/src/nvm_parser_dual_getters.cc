// The sectioned parser's getters (each forwarding to its section parser or
// answering the interface's default), its dump and its debug entry.
#include <cstring>

#include "camera/nvm_parser_dual.h"
#include "camera/nvm_parser_fixed.h"
#include "yomble/logger.h"

namespace {

template <typename T>
T* As(CNVMParserSectionBase* p) {
  return static_cast<T*>(p);
}

}  // namespace

#define NVM_DUAL_BUILD(getter)                                                                   \
  uint32_t CNVMParserDualCamera::getter() {                                                      \
    auto* b = As<CNVMParserBuildInfoBase>(mParser[kNvmBuildInfo]);                               \
    return b ? b->getter() : 0;                                                                  \
  }
NVM_DUAL_BUILD(GetBuildInfoCameraProject)
NVM_DUAL_BUILD(GetBuildInfoProjectVersion)
NVM_DUAL_BUILD(GetBuildInfoIntegratorPlantCode)
NVM_DUAL_BUILD(GetBuildInfoCameraBuild)
NVM_DUAL_BUILD(GetBuildInfoConfigNumber)
NVM_DUAL_BUILD(GetBuildInfoIRCF)
NVM_DUAL_BUILD(GetBuildInfoSubstrate)
NVM_DUAL_BUILD(GetBuildInfoSensor)
NVM_DUAL_BUILD(GetBuildInfoActuator)
NVM_DUAL_BUILD(GetBuildInfoLens)
NVM_DUAL_BUILD(GetBuildInfoDriver)
NVM_DUAL_BUILD(GetBuildInfoFlex)
NVM_DUAL_BUILD(GetBuildInfoStiffener)
NVM_DUAL_BUILD(GetBuildInfoPPPYWW)
NVM_DUAL_BUILD(GetBuildInfoDSSSS)
NVM_DUAL_BUILD(GetBuildInfoEEEERX)
NVM_DUAL_BUILD(GetBuildInfoDorvaneSensor)
NVM_DUAL_BUILD(GetBuildInfoAPS)
#undef NVM_DUAL_BUILD

uint32_t CNVMParserDualCamera::UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) {
  if (!info) return 1;
  ModuleBuildInfoWrite(*this, info);
  return 0;
}

uint32_t CNVMParserDualCamera::GetABSColorCal(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) {
  auto* p = As<CNVMParserColorAFCalBase>(mParser[kNvmColorAFCal]);
  return p ? p->GetABSColorCal(a, b, c, d) : 1;
}
uint32_t CNVMParserDualCamera::GetAFLimits(uint16_t* a, uint16_t* b) {
  auto* p = As<CNVMParserColorAFCalBase>(mParser[kNvmColorAFCal]);
  return p ? p->GetAFLimits(a, b) : 1;
}
uint32_t CNVMParserDualCamera::GetAFPeakLimits(uint16_t* a, uint16_t* b, uint16_t* c) {
  auto* p = As<CNVMParserColorAFCalBase>(mParser[kNvmColorAFCal]);
  return p ? p->GetAFPeakLimits(a, b, c) : 1;
}
// Unlike the other getters' 1 for "no such section", the shading answer is
// the grid's check: a memory without a shading section (or one whose grid
// was refused) has no grid, so 0, and nothing is copied.
uint32_t CNVMParserDualCamera::GetLSC(uint8_t* out) {
  auto* p = As<CNVMParserColorShadingBase>(mParser[kNvmColorShading]);
  return p ? p->GetLSC(out) : 0;
}
uint32_t CNVMParserDualCamera::GetLSCRevision(uint8_t* out) {
  auto* p = As<CNVMParserColorShadingBase>(mParser[kNvmColorShading]);
  return p ? p->GetLSCRevision(out) : 1;
}
uint32_t CNVMParserDualCamera::GetColorCalOverride(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) {
  auto* p = As<CNVMParserOverrideCalBase>(mParser[kNvmOverrideCal]);
  return p ? p->GetColorCalOverride(a, b, c, d) : 0;
}
uint32_t CNVMParserDualCamera::GetDualColorReCalData(sDualColorReCalData* out) {
  auto* p = As<CNVMParserColorReCalBase>(mParser[kNvmColorReCal]);
  return p ? p->GetDualColorReCalData(out) : 1;
}
uint32_t CNVMParserDualCamera::GetFocusPixelXtalkAddress() { return mHeaderV1.Data() ? mHeaderV1.U16(20) : 0; }

uint32_t CNVMParserDualCamera::GetOISCalData(sOisCalData* d) {
  if (!d) return 1;
  auto* reCal = As<CNVMParserDorvaneReCalBase>(mParser[kNvmDorvaneReCal]);
  auto* cal = As<CNVMParserDorvaneCalBase>(mParser[kNvmDorvaneCal]);
  auto* colour = As<CNVMParserColorAFCalBase>(mParser[kNvmColorAFCal]);
  float const fudge = reCal ? reCal->GetFudgeFactor() : -1.0f;
  if (cal) cal->GetOISCalData(d, fudge);
  if (reCal) reCal->GetOISCalData(d, cal);
  if (colour) colour->GetOISCalFromColorAFCal(d);
  return 0;
}

uint32_t CNVMParserDualCamera::GetAPSCalData(sApsCalData* d, eLensApsCalibrationSource source) {
  int32_t const s = static_cast<int32_t>(source);
  if (s >= 3) {
    CLogger::Print("%s: %s: Unhandled source: %d\n", Name(), "GetAPSCalData", s);
    return 1;
  }
  // The single calibration has no header field: it is always absent.
  CNVMParserAPSComCalBase* const single = nullptr;
  auto* bracket = As<CNVMParserAPSComCalBase>(mParser[kNvmAPSComCal]);
  CNVMParserAPSComCalBase* chosen = nullptr;
  bool chosenSingle = false;
  if (s == 1) {
    chosen = single, chosenSingle = true;
  } else if (s == 2) {
    chosen = bracket;
  } else if (s == 0) {
    bool const preferSingle = GetBuildInfoCameraProject() == 57;
    chosen = preferSingle ? (single ? single : bracket) : (bracket ? bracket : single);
    chosenSingle = chosen && chosen == single;
  }
  uint32_t result = 1;
  if (chosen) {
    if (chosen->GetAPSCalData(d) == 0) {
      result = 0;
      CLogger::Print(chosenSingle ? "%s: %s: Loading single cal\n" : "%s: %s: Loading bracket cal\n", Name(),
                     "GetAPSCalData");
    } else {
      Error(__LINE__, "%s: %s: APSComCal load failed", Name(), "GetAPSCalData");
    }
  }
  if (auto* cal = As<CNVMParserDorvaneCalBase>(mParser[kNvmDorvaneCal])) cal->GetAPSCalData(d);
  if (auto* dist = As<CNVMParserDistCalBase>(mParser[kNvmDistCal]))
    dist->GetAPSCalData(d);
  else
    CLogger::Print("Some APS data not updated due to distortion calibration data not available.\n");
  if (chosen) {
    if (auto* colour = As<CNVMParserColorAFCalBase>(mParser[kNvmColorAFCal])) colour->GetAPSCalFromColorAFCal(d);
    if (auto* ext = As<CNVMParserExtCalBase>(mParser[kNvmExtCal])) ext->GetAPSCalData(d);
  }
  return result;
}

uint32_t CNVMParserDualCamera::GetDistortionCalData(sDistortionCalData* d) {
  if (!d || !mParser[kNvmDistCal] || mDist.version == 0) return 1;
  std::memcpy(d, &mDist, sizeof mDist);
  return 0;
}

uint32_t CNVMParserDualCamera::GetExtBaseCalData(sExtBaseCalData* d) {
  if (!d || !mParser[kNvmExtCal]) return 1;
  std::memcpy(d, &mExt, sizeof mExt);
  return 0;
}

uint32_t CNVMParserDualCamera::GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) {
  auto* p = As<CNVMParserFPDCBase>(mParser[kNvmFPDC]);
  return p ? p->GetCoeffs(version, coefficients, crcValid) : FPDCDefaults(version, coefficients, crcValid);
}

uint32_t CNVMParserDualCamera::GetD50HermitDefectCount() {
  auto* p = As<CNVMParserMultiDPCTaggingBase>(mParser[kNvmMultiDPCTagging]);
  return p ? p->GetD50HermitDefectCount() : 0;
}
uint32_t CNVMParserDualCamera::GetDarkHermitDefectCount() {
  auto* p = As<CNVMParserMultiDPCTaggingBase>(mParser[kNvmMultiDPCTagging]);
  return p ? p->GetDarkHermitDefectCount() : 0;
}
uint32_t CNVMParserDualCamera::GetD50HermitDefecList(uint8_t* out) {
  auto* p = As<CNVMParserMultiDPCTaggingBase>(mParser[kNvmMultiDPCTagging]);
  return p && p->GetD50HermitDefecList(out) ? 1 : 0;
}
uint32_t CNVMParserDualCamera::GetDarkHermitDefecList(uint8_t* out) {
  auto* p = As<CNVMParserMultiDPCTaggingBase>(mParser[kNvmMultiDPCTagging]);
  return p && p->GetDarkHermitDefecList(out) ? 1 : 0;
}

// ---------------------------------------------------------------- dumps

int CNVMParserDualCamera::Info() const {
  tOutputter const out = Outputter();
  out("CNVMParserDualCamera\n");
  out("pHeadr_V1 = %p \n", static_cast<void const*>(mHeaderV1.Data()));
  if (mHeaderV1.Data()) {
    nvm::Image const& h = mHeaderV1;
    out("  NVM offsets\n");
    struct Row {
      char const* format;
      size_t at;
    } const rows[] = {{"  BuildInfo           %04x\n", 6},    {"  ColorAFCal          %04x\n", 8},
                      {"  ColorCalSpec        %04x\n", 10},   {"  ColorShading        %04x\n", 12},
                      {"  DefectMap           %04x\n", 16},   {"  FPCGainTable        %04x\n", 18},
                      {"  FPCXTalkMap         %04x\n", 20},   {"  DorvaneCal           %04x\n", 22},
                      {"  APSWideCal          %04x\n", 24},   {"  DualHeader          %04x\n", 26},
                      {"  FPDC                %04x\n", 28}};
    for (Row const& r : rows) out(r.format, h.U16(r.at));
    bool const dual = mDualHeader.Valid();
    out("  DualBuildInfo       %04x\n", dual ? mDualHeader.U16(2) : 0xFFFFFFFFu);
    out("  DorvaneReCal         %04x\n", dual ? mDualHeader.U16(10) : 0xFFFFFFFFu);
    out("  Distortion          %04x\n", dual ? mDualHeader.U16(14) : 0xFFFFFFFFu);
    out("  Extrinsic           %04x\n", dual ? mDualHeader.U16(12) : 0xFFFFFFFFu);
    out("  Override            %04x\n", dual ? mDualHeader.U16(8) : 0xFFFFFFFFu);
  }
  out("  NVM pointer         addresses / Revision\n");
  static constexpr eNvmSectionKind kOrder[] = {kNvmBuildInfo,     kNvmColorAFCal,    kNvmColorShading, kNvmAPSComCal,
                                               kNvmDorvaneCal,    kNvmDualBuildInfo, kNvmDorvaneReCal, kNvmDistCal,
                                               kNvmExtCal,        kNvmOverrideCal,   kNvmFPDC};
  for (eNvmSectionKind k : kOrder)
    if (mParser[k] && !(k == kNvmDualBuildInfo && !mDualHeader)) mParser[k]->Info();
  out("  pFPCGainTable       %p\n", static_cast<void const*>(mGainTable.Pointer()));
  out("  pFPCXTalkMap        %p\n", static_cast<void const*>(mXtalkMap.Pointer()));
  out("  pDualHeader         %p / %3d\n", static_cast<void const*>(mDualHeader.Pointer()),
      mDualHeader ? mDualHeader.U8(0) : -1);
  return 0;
}

void CNVMParserDualCamera::ShowExtBaseData() const {
  tOutputter const out = Outputter();
  if (!mParser[kNvmExtCal]) {
    out("No extrinsic calibration data.\n");
    return;
  }
  out("Extrinsic calibration data(ver %04x):\n", mExt.version);
  ExtBaseLines(out, mExt);
}

unsigned long CNVMParserDualCamera::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                              unsigned long long) {
  if (a != 0) return 0;
  uint32_t const project = GetBuildInfoCameraProject();
  bool const wide = project == 13 || project == 23 || project == 25 || project == 35 || project == 44 ||
                    project == 49 || project == 57 || project == 88;
  bool const raw = c == CNVMParserV1::kDebugConfirm;
  if (b == 0) {
    if (mExt.version == 0x9030 && mParser[kNvmExtCal]) {
      mParser[kNvmExtCal]->SpecialFn(0, 0, 0, 1);
      return 0;
    }
    ShowExtBaseData();
    if (raw)
      CStyleByteMapDump(reinterpret_cast<uint8_t const*>(&mExt) + 4, 296,
                        wide ? "unsigned char ExtrinsicCalDataWide" : "unsigned char ExtrinsicCalDataTele");
  } else if (b == 1) {
    if (mDist.version == 0xC306 && mParser[kNvmDistCal]) {
      mParser[kNvmDistCal]->SpecialFn(0, 0, 0, 1);
      return 0;
    }
    char const* const title = mDist.version == 0xC304   ? "Orvist V2 - %s Distortion Calibrateion Data:\n"
                              : mDist.version == 0xC305 ? "Orvist V3 - %s Distortion Calibrateion Data:\n"
                                                        : "Orvist V1 - %s Distortion Calibrateion Data:\n";
    Outputter()(title, wide ? "Wide" : "Tele");
    int const posture = project == 60 || project == 63 ? mDist.dual_info_CalibrationPosture : -1;
    static constexpr int kCharts[5] = {400, 700, 1000, 1500, 2000};
    DistortionLines(Outputter(), &mDist, 0, wide, posture, true);
    for (int k = 0; k < 5; ++k) DistortionLines(Outputter(), &mDist.chart[k], kCharts[k], wide, -1, false);
    if (raw) DistortionByteMaps(Outputter(), mDist, wide);
  }
  return 0;
}
