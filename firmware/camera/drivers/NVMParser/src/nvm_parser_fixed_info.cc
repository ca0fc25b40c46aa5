// The fixed-layout parsers' dumps: identity, the header's offsets and each
// layout's views with their revision bytes.
#include "camera/nvm_parser_fixed.h"

namespace {

void Pointer(tOutputter out, char const* name, nvm::Block const& b, int shift = 0) {
  out("  %-19s %p / %3d\n", name, static_cast<void const*>(b.Pointer()), b ? b.U8(0) >> shift : -1);
}

}  // namespace

void CNVMParserV1::ShowIdentity(nvm::Block const& build) const {
  tOutputter const out = Outputter();
  out("  Camera Project                          0x%02X\n", build.U8(2));
  out("  Camera Version                          0x%02X\n", build.U8(3));
  out("  Camera Build                            0x%02X\n", build.U8(5));
  out("  Camera Config                           0x%02X\n", build.U8(6));
}

void CNVMParserV1::ShowOffsets(int distortion, int reCal, bool secondDump) const {
  tOutputter const out = Outputter();
  out("  NVM offsets\n");
  struct Row {
    char const* name;
    size_t at;
  };
  Row const rows[] = {{"BuildInfo", 6},     {"ColorAFCal", 8},    {secondDump ? "OverrideColorAFCal" : "ColorCalSpec", 10},
                      {"ColorShading", 12}, {"DefectMap", 16},    {"FPCGainTable", 18},
                      {"FPCXTalkMap", 20},  {"DorvaneCal", 22},   {"APSWideCal", 24},
                      {"APSTeleCal", 24},   {"DualHeader", 26}};
  for (Row const& r : rows) out("  %-19s %04x\n", r.name, Word(r.at));
  if (distortion >= -1) out("  %-19s %04x\n", "Distortion", static_cast<unsigned>(distortion) & 0xFFFFu);
  if (reCal >= -1) out("  %-19s %04x\n", "DorvaneReCal", static_cast<unsigned>(reCal) & 0xFFFFu);
}

int CNVMParserV1::Info() const {
  CObject::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV1\n");
  if (mImage.Data()) {
    out("  FlagECC                                 0x%02X\n", mImage.U8(0));
    out("  NVM Type                                0x%02X\n", mImage.U8(1));
    out("  Revision                                0x%02X\n", mImage.U8(2));
  }
  if (pBuildInfo1.U8(0) == 1) ShowIdentity(pBuildInfo1);
  bool const legacy = mImage.Fits(kLegacyDual, kLegacyDualHeader);
  ShowOffsets(legacy ? Word(1018) : -1, legacy ? Word(1014) : -1, false);
  out("  NVM pointer         addresses / Revision\n");
  Pointer(out, "pBuildInfo", pBuildInfo1);
  Pointer(out, "pColorAFCal", pColorAFCal1);
  out("  %-19s %p\n", "pOverrideColorAFCal", static_cast<void const*>(pOverrideColorAFCal.Pointer()));
  Pointer(out, "pColorShading", pColorShading, 2);
  Pointer(out, "pDefectMap", pDefectMap);
  out("  %-19s %p\n", "pFPCGainTable", static_cast<void const*>(pFPCGainTable.Pointer()));
  out("  %-19s %p\n", "pFPCXTalkMap", static_cast<void const*>(pFPCXTalkMap.Pointer()));
  Pointer(out, "pDorvaneCal", pDorvaneCal1);
  Pointer(out, "pAPSWideCal", pAPSWideCal);
  Pointer(out, "pAPSTeleCal", pAPSTeleCal);
  Pointer(out, "pDualCamera", pDualCamera);
  Pointer(out, "pDorvaneReCal", pDorvaneReCal1, 4);
  Pointer(out, "pExtBaseCal", pExtBaseCal);
  Pointer(out, "pDistCal", pDistCal1);
  return 0;
}

int CNVMParserV2::Info() const {
  CNVMParserV1::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV2\n");
  if (pBuildInfo2.U8(0) == 2) ShowIdentity(pBuildInfo2);
  ShowOffsets(-2, -2, true);
  out("  NVM pointer         addresses / Revision\n");
  Pointer(out, "pBuildInfo", pBuildInfo2);
  Pointer(out, "pColorAFCal", pColorAFCal2);
  Pointer(out, "pAPSCommonCal", pAPSCommonCal2);
  Pointer(out, "pDorvaneCal", pDorvaneCal2);
  Pointer(out, "pDorvaneReCal", pDorvaneReCal2, 4);
  Pointer(out, "pDualHeader", pDualHeader2);
  Pointer(out, "pDualColorReCal", pDualColorReCal2);
  Pointer(out, "pDistCal", pDistCal2);
  return 0;
}

int CNVMParserV3::Info() const {
  CNVMParserV2::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV3\n");
  if (pBuildInfo2) ShowIdentity(pBuildInfo2);
  ShowOffsets(pDualHeader2 ? pDualHeader2.U16(14) : -1, pDualHeader2 ? pDualHeader2.U16(10) : -1, true);
  out("  NVM pointer         addresses / Revision\n");
  Pointer(out, "pAPSCommonCal", pAPSCommonCal3);
  Pointer(out, "pDorvaneReCal", pDorvaneReCal3, 4);
  Pointer(out, "pDistCalV5", pDistCalV5);
  return 0;
}

int CNVMParserV4::Info() const {
  CNVMParserV3::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV4\n");
  if (pBuildInfo2) ShowIdentity(pBuildInfo2);
  out("  NVM pointer         addresses / Revision\n");
  Pointer(out, "pColorAFCal", pColorAFCal4);
  Pointer(out, "pDorvaneCal", pDorvaneCal4);
  Pointer(out, "pAPSCommonCal", pAPSCommonCal4);
  Pointer(out, "pDualColorReCal", pDualColorReCal4);
  Pointer(out, "pDorvaneReCal", pDorvaneReCal4, 4);
  out("    A R/G correctionFactor        %f\n", static_cast<double>(mFactor[0]));
  out("    A B/G correctionFactor        %f\n", static_cast<double>(mFactor[1]));
  out("  D50 R/G correctionFactor        %f\n", static_cast<double>(mFactor[2]));
  out("  D50 B/G correctionFactor        %f\n", static_cast<double>(mFactor[3]));
  return 0;
}

namespace {

void DualColourLines(tOutputter out, nvm::Block const& b) {
  if (!b) return;
  out("    Dual Color ReCal Data\n");
  out("        Revision      %d\n", b.U8(0));
  out("        Mode          %d\n", 1);
  out("        D50_R_G       %f\n", b.U16(2) / 2048.0);
  out("        D50_B_G       %f\n", b.U16(4) / 2048.0);
  out("        D50_AE_ratio  %f\n", static_cast<double>(b.F16(6)));
}

}  // namespace

int CNVMParserV5::Info() const {
  CNVMParserV4::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV5\n");
  out("    Override Color Cal                    %d\n", mOverride5);
  DualColourLines(out, pDualColorReCal4);
  return 0;
}

int CNVMParserV6::Info() const {
  CNVMParserV5::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV6\n");
  Pointer(out, "pAPSCommonCal", pAPSCommonCal6);
  Pointer(out, "pDualHeader", pDualHeader6);
  out("    Override Color Cal                      %d\n", mOverride6);
  DualColourLines(out, pDualColorReCal4);
  return 0;
}

int CNVMParserV7::Info() const {
  CNVMParserV6::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV7\n");
  Pointer(out, "pColorAFCal", pColorAFCal7);
  Pointer(out, "pDorvaneCal", pDorvaneCal7);
  Pointer(out, "pDualHeader", pDualHeader7);
  Pointer(out, "pAPSCommonCal", pAPSCommonCal7);
  Pointer(out, "pFPDC", pFPDC);
  out("    Override Color Cal                      %d\n", mOverride7);
  DualColourLines(out, pDualColorReCal4);
  return 0;
}
