// Build-information, dual / multi build-information and defect sections,
// and the registries of every kind.
#include <cstring>

#include "camera/nvm_section_classes.h"
#include "camera/nvm_section_aps.h"
#include "camera/nvm_section_colour.h"
#include "camera/nvm_section_dist.h"
#include "camera/nvm_section_vusk.h"
#include "yomble/logger.h"

namespace {

// Shared creation path for the section classes whose constructor takes just name, parent and
// block. The size check comes first, so a section that does not fit gives nullptr and nothing is
// constructed or logged. The log line shows byte 0 of the block as the version.
template <typename T>
CNVMParserSectionBase* Make(char const* className, char const* what, char const* name, CObject* parent,
                            nvm::Image const& section, size_t size, bool announce = true) {
  nvm::Block const b = CNVMParserSectionBase::FitSection(name, section, size);
  if (!b) return nullptr;
  T* made = new T(name, parent, b);
  if (made && announce) CLogger::Print("%s %s = %p version = 0x%x\n", className, what, static_cast<void const*>(b.Pointer()), b.U8(0));
  return made;
}

}  // namespace

// ---------------------------------------------------------------- build information

CNVMParserSectionBase* CNVMParserBuildInfoV2::Create(char const* name, CObject* parent, nvm::Image const& section) {
  return Make<CNVMParserBuildInfoV2>("CNVMParserBuildInfoV2", "pBuildInfo", name, parent, section, kSize);
}
CNVMParserSectionBase* CNVMParserBuildInfo_H2V1::Create(char const* name, CObject* parent, nvm::Image const& section) {
  return Make<CNVMParserBuildInfo_H2V1>("CNVMParserBuildInfo_H2V1", "pBuildInfo", name, parent, section, kSize);
}
CNVMParserSectionBase* CNVMParserBuildInfo_H2V2::Create(char const* name, CObject* parent, nvm::Image const& section) {
  return Make<CNVMParserBuildInfo_H2V2>("CNVMParserBuildInfo_H2V2", "pBuildInfo", name, parent, section, kSize);
}

namespace {

// Takes a non-const reference because the getters it calls are not const, which is why the Info()
// callers cast their constness away. The sensor byte is handed in by the caller, since its offset
// differs between the layouts.
int BuildInfoLines(tOutputter out, CNVMParserBuildInfoBase& b, uint8_t dorvane) {
  out("\n");
  out("  pBuildInfo          %p / %3d\n", static_cast<void const*>(b.Section().Pointer()), b.Version());
  out("    Camera Project                         0x%02X\n", b.GetBuildInfoCameraProject());
  out("    Camera Version                         0x%02X\n", b.GetBuildInfoProjectVersion());
  out("    Camera Build                           0x%02X\n", b.GetBuildInfoCameraBuild());
  out("    Camera Config                          0x%02X\n", b.GetBuildInfoConfigNumber());
  // The sensor number is the top three bits of the byte, so it runs from 0 to 7: a byte of 0x60
  // prints as 0x03.
  out("    Dorvane Sensor                          0x%02X\n", dorvane >> 5);
  return 0;
}

}  // namespace

// This layout keeps the sensor byte at offset 24.
int CNVMParserBuildInfoV2::Info() const {
  return BuildInfoLines(Outputter(), *const_cast<CNVMParserBuildInfoV2*>(this), mSection.U8(24));
}
// Same dump as for the V2 layout, but here the sensor byte sits at offset 31.
int CNVMParserBuildInfo_H2V1::Info() const {
  return BuildInfoLines(Outputter(), *const_cast<CNVMParserBuildInfo_H2V1*>(this), mSection.U8(31));
}

// ---------------------------------------------------------------- dual / multi

namespace {

// The two numbers in a layout are the byte offsets of the posture and config fields. The larger
// one also decides how long a section has to be, so changing an offset here changes which sections
// Create() accepts.
constexpr CNVMParserMultiBuildInfo::Layout kDualV1{"CNVMParserDualBuildInfoV1", true, 25, 8};
constexpr CNVMParserMultiBuildInfo::Layout kMultiH2V1{"CNVMParserMultiBuildInfo_H2V1", false, 37, 9};
constexpr CNVMParserMultiBuildInfo::Layout kMultiH2V2{"CNVMParserMultiBuildInfo_H2V2", false, 26, 9};
constexpr CNVMParserMultiBuildInfo::Layout kMultiH2V3{"CNVMParserMultiBuildInfo_H2V3", false, 48, 9};
constexpr CNVMParserMultiBuildInfo::Layout kMultiH2V4{"CNVMParserMultiBuildInfo_H2V4", false, 15, 9};

// Binds a layout at compile time, so that each one gets a plain function with the signature a
// registry row needs. The layout is a reference parameter of the template, so it must be an object
// with static storage, as the constants above are.
template <CNVMParserMultiBuildInfo::Layout const& L>
CNVMParserSectionBase* CreateMulti(char const* name, CObject* parent, nvm::Image const& section) {
  return CNVMParserMultiBuildInfo::Create(L, name, parent, section);
}

}  // namespace

// One class serves the dual and the multi sections; the layout supplies the name for the log, the
// label and the offsets.
CNVMParserSectionBase* CNVMParserMultiBuildInfo::Create(Layout const& layout, char const* name, CObject* parent,
                                                        nvm::Image const& section) {
  // The section must reach just past the further of the two fields: offsets 48 and 9 ask for 49
  // bytes, offsets 15 and 9 for 16.
  size_t const size = (layout.posture > layout.config ? layout.posture : layout.config) + 1;
  nvm::Block const b = FitSection(name, section, size);
  if (!b) return nullptr;
  auto* made = new CNVMParserMultiBuildInfo(layout, name, parent, b);
  if (made)
    CLogger::Print("%s %s = %p version = 0x%x\n", layout.className, layout.dual ? "pDualBuildInfo" : "pMultiBuildInfo",
                   static_cast<void const*>(b.Pointer()), b.U8(0));
  return made;
}

// Fills in the posture field alone and leaves the rest of the record as it was. The result is 0
// even when the record is null or the section is empty, so a caller cannot tell from it whether
// the field was written.
uint32_t CNVMParserMultiBuildInfo::ParseDistCalData(sDistortionCalData* d) {
  if (d && mSection) d->dual_info_CalibrationPosture = mSection.U8(mLayout.posture);
  return 0;
}

int CNVMParserMultiBuildInfo::Info() const {
  tOutputter const out = Outputter();
  out("\n");
  // Both strings take the same pointer and integer, so the choice changes the label and nothing
  // else. An empty section shows version -1.
  out(mLayout.dual ? "  pDualBuildInfo      %p / %3d\n" : "  pMultiBuildInfo      %p / %3d\n",
      static_cast<void const*>(mSection.Pointer()), mSection ? mSection.U8(0) : -1);
  out(mLayout.dual ? "    Dual Camera Config                          0x%02X\n"
                   : "    Multi Camera Config                          0x%02X\n",
      mSection.U8(mLayout.config));
  return 0;
}

// ---------------------------------------------------------------- defects

CNVMParserSectionBase* CNVMParserFPDCV1::Create(char const* name, CObject* parent, nvm::Image const& section) {
  // The last constructor argument becomes mLabel, which Info() uses as a format string. It must
  // therefore consume exactly one pointer and one integer.
  nvm::Block const b = FitSection(name, section, kSize);
  return b ? new CNVMParserFPDCV1(name, parent, b, "  pFPDCInfo           %p / %3d\n") : nullptr;
}
CNVMParserSectionBase* CNVMParserFPDC_H3V1::Create(char const* name, CObject* parent, nvm::Image const& section) {
  nvm::Block const b = FitSection(name, section, kSize);
  return b ? new CNVMParserFPDC_H3V1(name, parent, b, "  pFPDCInfo_H3V1      %p / %3d\n") : nullptr;
}

// Returns 0 only when all three pointers are given. A missing version or crcValid makes the result
// 1, yet the coefficients are still copied; missing coefficients end the call after the other
// outputs are set. A CRC mismatch shows in crcValid alone and does not change the result.
uint32_t CNVMParserFPDCV1::GetCoeffs(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) {
  // The checksum covers the 14 words of 4 bytes that start at offset 2, so bytes 2 to 57. Bytes 0
  // and 1, the version and the stored CRC, stay outside it.
  uint8_t const crc = nvm::ComputeCRC8(mSection.Pointer() + 2, 56, nvm::kCrcPolynomial);
  uint32_t result = version ? 0 : 1;
  if (version) *version = mSection.U8(0);
  if (crcValid)
    *crcValid = crc == mSection.U8(1) ? 1 : 0;
  else
    result = 1;
  if (!coefficients) return 1;
  // Copies raw 32-bit words without converting them; Info() reads the same offsets as floats. The
  // last word, k = 13, starts at offset 54.
  for (int k = 0; k < 14; ++k) coefficients->word[k] = mSection.U32(2 + 4 * static_cast<size_t>(k));
  return result;
}

int CNVMParserFPDCV1::Info() const {
  tOutputter const out = Outputter();
  out("\n");
  out(mLabel, static_cast<void const*>(mSection.Pointer()), mSection.U8(0));
  out("  crc                 read 0x%02x expected 0x%02x\n", mSection.U8(1),
      nvm::ComputeCRC8(mSection.Pointer() + 2, 56, nvm::kCrcPolynomial));
  // The first ten words print as coeff01 to coeff10 and the last four as coeffResErr01 to
  // coeffResErr04; k = 10 gives 10 - 9 = 1.
  for (int k = 0; k < 14; ++k) {
    float const v = mSection.F32(2 + 4 * static_cast<size_t>(k));
    if (k < 10)
      out("  coeff%02d             %10.6f\n", k + 1, static_cast<double>(v));
    else
      out("  coeffResErr%02d       %10.6f\n", k - 9, static_cast<double>(v));
  }
  return 0;
}

CNVMParserSectionBase* CNVMParserMultiDPCTagging_H2V1::Create(char const* name, CObject* parent,
                                                              nvm::Image const& section) {
  return Make<CNVMParserMultiDPCTagging_H2V1>("CNVMParserMultiDPCTagging_H2V1", "pMultiDPCTagging", name, parent,
                                              section, kSize);
}

// The caller's buffer must hold kList bytes, as no length is passed. A null buffer is accepted and
// comes back as null.
uint8_t* CNVMParserMultiDPCTagging_H2V1::GetD50HermitDefecList(uint8_t* out) {
  if (out) std::memcpy(out, mSection.Pointer() + 5, kList);
  return out;
}
// Works like the D50 getter, on the list that starts 22 bytes further on.
uint8_t* CNVMParserMultiDPCTagging_H2V1::GetDarkHermitDefecList(uint8_t* out) {
  if (out) std::memcpy(out, mSection.Pointer() + 27, kList);
  return out;
}

int CNVMParserMultiDPCTagging_H2V1::Info() const {
  Outputter()("\n");
  Outputter()("  pMultiDPCTagging       %p / %3d\n", static_cast<void const*>(mSection.Pointer()),
              mSection ? mSection.U8(0) : -1);
  return 0;
}

// ---------------------------------------------------------------- registries

namespace {

constexpr uint16_t kAny = 0xFFFF;
using Row = sNVMParserListEntry;

// A row gives the creator, then kAny, then the format and version the creator handles: H2V1 stands
// under format 2, version 1.
constexpr Row kBuildInfo[] = {{&CNVMParserBuildInfoV2::Create, kAny, 1, 2, 0}};
constexpr Row kBuildInfoH2[] = {{&CNVMParserBuildInfo_H2V1::Create, kAny, 2, 1, 0},
                                {&CNVMParserBuildInfo_H2V2::Create, kAny, 2, 2, 0}};
constexpr Row kBuildInfoH3[] = {{&CNVMParserBuildInfo_H2V1::Create, kAny, 2, 1, 0}};
constexpr Row kBuildInfoByModule[] = {{&CNVMParserBuildInfoV2::Create, kAny, 1, 2, 0},
                                      {&CNVMParserBuildInfo_H2V1::Create, kAny, 2, 1, 0},
                                      {&CNVMParserBuildInfo_H2V2::Create, kAny, 2, 2, 0}};
constexpr Row kDualBuild[] = {{&CreateMulti<kDualV1>, kAny, 1, 1, 0}};
constexpr Row kMultiBuildH2[] = {{&CreateMulti<kMultiH2V1>, kAny, 2, 1, 0},
                                 {&CreateMulti<kMultiH2V2>, kAny, 2, 2, 0},
                                 {&CreateMulti<kMultiH2V3>, kAny, 2, 3, 0},
                                 {&CreateMulti<kMultiH2V4>, kAny, 2, 4, 0}};
// The module list joins the dual row of format 1 with the four multi rows of format 2. A layout
// added to kMultiBuildH2 has to be added here as well to be found under revision 4.
constexpr Row kMultiBuildByModule[] = {{&CreateMulti<kDualV1>, kAny, 1, 1, 0},
                                       {&CreateMulti<kMultiH2V1>, kAny, 2, 1, 0},
                                       {&CreateMulti<kMultiH2V2>, kAny, 2, 2, 0},
                                       {&CreateMulti<kMultiH2V3>, kAny, 2, 3, 0},
                                       {&CreateMulti<kMultiH2V4>, kAny, 2, 4, 0}};
constexpr Row kFPDC[] = {{&CNVMParserFPDCV1::Create, kAny, 1, 1, 0}};
constexpr Row kFPDCH3[] = {{&CNVMParserFPDC_H3V1::Create, kAny, 3, 1, 0}};
// The third-format class carries format 2 in the module list.
constexpr Row kFPDCByModule[] = {{&CNVMParserFPDCV1::Create, kAny, 1, 1, 0},
                                 {&CNVMParserFPDC_H3V1::Create, kAny, 2, 1, 0}};
constexpr Row kMultiDPC[] = {{&CNVMParserMultiDPCTagging_H2V1::Create, kAny, 2, 1, 0}};

// Takes the count from the array type, so it follows the table when rows are added. The list keeps
// a pointer to the rows, which must therefore outlive it.
template <size_t N>
constexpr sNVMParserList List(Row const (&rows)[N]) {
  return {rows, static_cast<uint32_t>(N)};
}
constexpr sNVMParserList kNone{nullptr, 0};

}  // namespace

// Picks the registry for a section kind and a list revision from 1 to 4. Revision 4 selects the
// ByModule tables for the kinds handled here. A revision outside the range, or an unknown kind,
// gives the empty list rather than an error.
sNVMParserList NvmSectionList(eNvmSectionKind kind, int revision) {
  if (revision < 1 || revision > 4) return kNone;
  int const r = revision - 1;
  switch (kind) {
    case kNvmBuildInfo: {
      sNVMParserList const lists[4] = {List(kBuildInfo), List(kBuildInfoH2), List(kBuildInfoH3),
                                       List(kBuildInfoByModule)};
      return lists[r];
    }
    case kNvmDualBuildInfo: {
      // Leaves out the V4 layout that revisions 2 and 4 offer. It must be static, because the
      // returned list still points at these rows after the function ends.
      static constexpr Row kMultiBuildH3[] = {{&CreateMulti<kMultiH2V1>, kAny, 2, 1, 0},
                                              {&CreateMulti<kMultiH2V2>, kAny, 2, 2, 0},
                                              {&CreateMulti<kMultiH2V3>, kAny, 2, 3, 0}};
      sNVMParserList const lists[4] = {List(kDualBuild), List(kMultiBuildH2), List(kMultiBuildH3),
                                       List(kMultiBuildByModule)};
      return lists[r];
    }
    case kNvmFPDC: {
      // Revision 2 has no defect-correction section, so its slot is the empty list.
      sNVMParserList const lists[4] = {List(kFPDC), kNone, List(kFPDCH3), List(kFPDCByModule)};
      return lists[r];
    }
    case kNvmMultiDPCTagging: {
      // Revision 1 has no tagging section; the three later revisions share one table.
      sNVMParserList const lists[4] = {kNone, List(kMultiDPC), List(kMultiDPC), List(kMultiDPC)};
      return lists[r];
    }
    case kNvmColorAFCal:
    case kNvmColorShading:
    case kNvmOverrideCal:
    case kNvmColorReCal:
      // The other registries get the revision itself, from 1 to 4, and not the zero-based index r.
      return nvm_colour::ColourList(kind, revision);
    case kNvmAPSComCal:
      return nvm_aps::ApsList(revision);
    case kNvmDorvaneCal:
    case kNvmDorvaneReCal:
      return nvm_vusk::VuskList(kind, revision);
    case kNvmDistCal:
    case kNvmExtCal:
      return nvm_dist::DistList(kind, revision);
    default:
      return kNone;
  }
}
