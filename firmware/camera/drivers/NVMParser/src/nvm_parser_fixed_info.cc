// The fixed-layout parsers' dumps: identity, the header's offsets and each
// layout's views with their revision bytes.
#include "camera/nvm_parser_fixed.h"

#include <initializer_list>

namespace {

// Prints the diagnostic dumps of the fixed layouts through the outputter that each dump gets from
// Outputter(). The Info() of a later layout first calls the one before it, so a V7 dump holds
// seven sections, oldest first. Each section goes through the shared helpers in the order
// identity, offsets, views, and from V2 on the layout number handed to ShowViews decides which
// views may appear. A view line gives the address and the first byte, shifted right by the
// caller's amount, or -1 when the view is empty.
void Pointer(tOutputter out, char const* name, nvm::Block const& b, int shift = 0) {
  out("  %-19s %p / %3d\n", name, static_cast<void const*>(b.Pointer()), b ? b.U8(0) >> shift : -1);
}

}  // namespace

// Prints whatever the block answers, so the callers decide whether it applies: V1 and V2 ask for
// an exact revision byte, V3 to V7 take any non-empty pBuildInfo2. A block of revision 3 is thus
// missing from the V2 section and present from V3 on.
void CNVMParserV1::ShowIdentity(nvm::Block const& build) const {
  tOutputter const out = Outputter();
  out("  Camera Project                          0x%02X\n", build.U8(2));
  out("  Camera Version                          0x%02X\n", build.U8(3));
  out("  Camera Build                            0x%02X\n", build.U8(5));
  out("  Camera Config                           0x%02X\n", build.U8(6));
}

// The int arguments carry two marks besides real offsets: -1 means the header that holds the word
// is absent and prints ffff, while -2 for distortion or reCal leaves the line out.
void CNVMParserV1::ShowOffsets(int distortion, int reCal, bool secondDump, int dualHeader) const {
  tOutputter const out = Outputter();
  out("  NVM offsets\n");
  struct Row {
    char const* name;
    size_t at;
  };
  // Only the label of word 10 depends on secondDump, not its value. The wide and tele rows both
  // read word 24 and so print the same number.
  Row const rows[] = {{"BuildInfo", 6},     {"ColorAFCal", 8},    {secondDump ? "OverrideColorAFCal" : "ColorCalSpec", 10},
                      {"ColorShading", 12}, {"DefectMap", 16},    {"FPCGainTable", 18},
                      {"FPCXTalkMap", 20},  {"DorvaneCal", 22},   {"APSWideCal", 24},
                      {"APSTeleCal", 24}};
  for (Row const& r : rows) out("  %-19s %04x\n", r.name, Word(r.at));
  // The mask cuts to 16 bits, so -1 becomes ffff and 0x1234 stays 1234. A dualHeader below -1
  // selects header word 26 instead.
  out("  %-19s %04x\n", "DualHeader", dualHeader >= -1 ? static_cast<unsigned>(dualHeader) & 0xFFFFu : Word(26));
  if (distortion >= -1) out("  %-19s %04x\n", "Distortion", static_cast<unsigned>(distortion) & 0xFFFFu);
  if (reCal >= -1) out("  %-19s %04x\n", "DorvaneReCal", static_cast<unsigned>(reCal) & 0xFFFFu);
}

// The end of the chain of Info() calls, so its section comes before those of the later layouts.
// The three flag bytes need image data; the offset and view lines print in any case.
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
  // Words 1014 and 1018 lie 6 and 10 bytes into the dual header, so they are read only when the
  // image holds that whole block. A shorter image prints ffff for both.
  bool const legacy = mImage.Fits(kLegacyDual, kLegacyDualHeader);
  ShowOffsets(legacy ? Word(1018) : -1, legacy ? Word(1014) : -1, false);
  out("  NVM pointer         addresses / Revision\n");
  Pointer(out, "pBuildInfo", pBuildInfo1);
  Pointer(out, "pColorAFCal", pColorAFCal1);
  out("  %-19s %p\n", "pOverrideColorAFCal", static_cast<void const*>(pOverrideColorAFCal.Pointer()));
  // The low two bits of this byte are not part of the printed revision: 0x0D shows as 3.
  Pointer(out, "pColorShading", pColorShading, 2);
  Pointer(out, "pDefectMap", pDefectMap);
  out("  %-19s %p\n", "pFPCGainTable", static_cast<void const*>(pFPCGainTable.Pointer()));
  out("  %-19s %p\n", "pFPCXTalkMap", static_cast<void const*>(pFPCXTalkMap.Pointer()));
  Pointer(out, "pDorvaneCal", pDorvaneCal1);
  Pointer(out, "pAPSWideCal", pAPSWideCal);
  Pointer(out, "pAPSTeleCal", pAPSTeleCal);
  Pointer(out, "pDualCamera", pDualCamera);
  // The revision is the upper half of the byte, 0x2F showing as 2. The stabilisation decode tests
  // bits 2 and 4 of the lower half as flags.
  Pointer(out, "pDorvaneReCal", pDorvaneReCal1, 4);
  // The first layout's dual header is the fixed block at 1008; it has no
  // dual colour re-calibration, so that view is always empty.
  Pointer(out, "pDualHeader", pDualHeader1);
  Pointer(out, "pDualColorReCal", nvm::Block());
  Pointer(out, "pExtBaseCal", pExtBaseCal);
  Pointer(out, "pDistCal", pDistCal1);
  return 0;
}

// The second and later dumps: the newest view of each block that the
// layout knows (the one its getters answer from), in one order.
void CNVMParserV1::ShowViews(int layout) const {
  tOutputter const out = Outputter();
  // Returns the first non-empty view, so the list must run from newest to oldest. When all are
  // empty it returns the last, which still prints a line with -1. The list must not be empty,
  // because its last element is dereferenced. The result refers to the view itself, not to the
  // temporary list.
  auto newest = [](std::initializer_list<nvm::Block const*> views) -> nvm::Block const& {
    for (nvm::Block const* v : views)
      if (*v) return *v;
    return **(views.end() - 1);
  };
  // Fills the slot of a view that the layout does not know. Being empty it is passed over, so
  // section V3 does not show pColorAFCal4 even if that view is filled.
  nvm::Block const none;
  out("  NVM pointer         addresses / Revision\n");
  Pointer(out, "pBuildInfo", newest({&pBuildInfo2, &pBuildInfo1}));
  Pointer(out, "pColorAFCal", newest({layout >= 7 ? &pColorAFCal7 : &none, layout >= 4 ? &pColorAFCal4 : &none,
                                      &pColorAFCal2, &pColorAFCal1}));
  Pointer(out, "pColorShading", pColorShading, 2);
  Pointer(out, "pDefectMap", pDefectMap);
  out("  %-19s %p\n", "pFPCGainTable", static_cast<void const*>(pFPCGainTable.Pointer()));
  out("  %-19s %p\n", "pFPCXTalkMap", static_cast<void const*>(pFPCXTalkMap.Pointer()));
  Pointer(out, "pDorvaneCal", newest({layout >= 7 ? &pDorvaneCal7 : &none, layout >= 4 ? &pDorvaneCal4 : &none,
                                      &pDorvaneCal2, &pDorvaneCal1}));
  Pointer(out, "pAPSWideCal", pAPSWideCal);
  Pointer(out, "pAPSTeleCal", pAPSTeleCal);
  // Layout 5, for example, tries the views 4, 3 and 2 in that order.
  Pointer(out, "pAPSCommonCal",
          newest({layout >= 7 ? &pAPSCommonCal7 : &none, layout >= 6 ? &pAPSCommonCal6 : &none,
                  layout >= 4 ? &pAPSCommonCal4 : &none, layout >= 3 ? &pAPSCommonCal3 : &none, &pAPSCommonCal2}));
  if (layout < 7) Pointer(out, "pDualCamera", pDualCamera);
  // There is no layout 7 view here: layout 7 uses pDorvaneReCal4, as its GetOISCalData does.
  Pointer(out, "pDorvaneReCal",
          newest({layout >= 4 ? &pDorvaneReCal4 : &none, layout >= 3 ? &pDorvaneReCal3 : &none, &pDorvaneReCal2,
                  &pDorvaneReCal1}),
          4);
  Pointer(out, "pDualHeader", newest({layout >= 7 ? &pDualHeader7 : &none, layout >= 6 ? &pDualHeader6 : &none,
                                      &pDualHeader2, &pDualHeader1}));
  Pointer(out, "pDualColorReCal", newest({layout >= 4 ? &pDualColorReCal4 : &none, &pDualColorReCal2}));
  Pointer(out, "pExtBaseCal", pExtBaseCal);
  // Only layout 2 chooses between the two older views; the others print pDistCalV5 even when it is
  // empty.
  if (layout == 2)
    Pointer(out, "pDistCal", newest({&pDistCal2, &pDistCal1}));
  else
    Pointer(out, "pDistCalV5", pDistCalV5);
  if (layout == 7) Pointer(out, "pFPDC", pFPDC);
}

int CNVMParserV2::Info() const {
  CNVMParserV1::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV2\n");
  if (pBuildInfo2.U8(0) == 2) ShowIdentity(pBuildInfo2);
  // The second dump shows its dual header's dual-camera word under the
  // DualHeader label, and no distortion or re-calibration line.
  ShowOffsets(-2, -2, true, pDualHeader2 ? pDualHeader2.U16(2) : -1);
  ShowViews(2);
  return 0;
}

int CNVMParserV3::Info() const {
  CNVMParserV2::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV3\n");
  if (pBuildInfo2) ShowIdentity(pBuildInfo2);
  // Dual header word 14 goes to the Distortion line and word 10 to DorvaneReCal. Without the
  // header both lines remain and show ffff.
  ShowOffsets(pDualHeader2 ? pDualHeader2.U16(14) : -1, pDualHeader2 ? pDualHeader2.U16(10) : -1, true);
  ShowViews(3);
  return 0;
}

int CNVMParserV4::Info() const {
  CNVMParserV3::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV4\n");
  if (pBuildInfo2) ShowIdentity(pBuildInfo2);
  ShowOffsets(pDualHeader2 ? pDualHeader2.U16(14) : -1, pDualHeader2 ? pDualHeader2.U16(10) : -1, true);
  ShowViews(4);
  out("    A R/G correctionFactor        %f\n", static_cast<double>(mFactor[0]));
  out("    A B/G correctionFactor        %f\n", static_cast<double>(mFactor[1]));
  out("  D50 R/G correctionFactor        %f\n", static_cast<double>(mFactor[2]));
  out("  D50 B/G correctionFactor        %f\n", static_cast<double>(mFactor[3]));
  return 0;
}

namespace {

// The two colour ratios are unsigned with 11 fraction bits, so a stored 1024 prints as 0.5. An
// empty view prints nothing, not even the heading.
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
  if (pBuildInfo2) ShowIdentity(pBuildInfo2);
  ShowOffsets(pDualHeader2 ? pDualHeader2.U16(14) : -1, pDualHeader2 ? pDualHeader2.U16(10) : -1, true);
  ShowViews(5);
  out("    Override Color Cal                    %d\n", mOverride5);
  DualColourLines(out, pDualColorReCal4);
  return 0;
}

int CNVMParserV6::Info() const {
  CNVMParserV5::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV6\n");
  if (pBuildInfo2) ShowIdentity(pBuildInfo2);
  // From here the offsets come from the layout's own dual header view, where V3 to V5 read
  // pDualHeader2.
  ShowOffsets(pDualHeader6 ? pDualHeader6.U16(14) : -1, pDualHeader6 ? pDualHeader6.U16(10) : -1, true);
  ShowViews(6);
  out("    Override Color Cal                      %d\n", mOverride6);
  DualColourLines(out, pDualColorReCal4);
  return 0;
}

int CNVMParserV7::Info() const {
  CNVMParserV6::Info();
  tOutputter const out = Outputter();
  out("\nCNVMParserV7\n");
  if (pBuildInfo2) ShowIdentity(pBuildInfo2);
  // The -2 drops the DorvaneReCal line from this section; the Distortion line stays.
  ShowOffsets(pDualHeader7 ? pDualHeader7.U16(14) : -1, -2, true);
  ShowViews(7);
  out("    Override Color Cal                      %d\n", mOverride7);
  DualColourLines(out, pDualColorReCal4);
  return 0;
}
