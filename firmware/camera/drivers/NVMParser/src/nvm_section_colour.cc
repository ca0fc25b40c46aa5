// The colour sections: colour and focus, override, lens shading and the
// dual colour re-calibration, and their registries.
#include "camera/nvm_section_colour.h"

#include <cstring>
#include <initializer_list>

#include "camera/nvm_parser_base.h"
#include "yomble/logger.h"

namespace {

// The cast is unchecked: a parent handed to these sections must really be a CNVMParserBase. A null
// parent stays null, and the callers test for that.
CNVMParserBase* OwnerOf(CObject* parent) { return static_cast<CNVMParserBase*>(parent); }

// Multiplies in 32 bits and then caps the result, so a large value saturates instead of wrapping:
// 8191 gives 65528, while 8192 would give 65536 and returns 65535.
uint16_t Times8(uint16_t v) {
  uint32_t const x = static_cast<uint32_t>(v) * 8;
  return x > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(x);
}

bool InSet(uint32_t p, std::initializer_list<uint32_t> set) {
  for (uint32_t v : set)
    if (v == p) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- colour and focus

CNVMParserColorAFCalV3::CNVMParserColorAFCalV3(char const* name, CObject* parent, nvm::Block const& section,
                                               bool formatTwo, uint8_t formatTwoVersion)
    : CNVMParserColorAFCalBase(name, parent, section), mFormatTwo(formatTwo), mFormatTwoVersion(formatTwoVersion) {}

// Without an owner the project is 0, which is in none of the project sets below, so such a section
// takes the branches for unlisted projects.
uint32_t CNVMParserColorAFCalV3::Project() const {
  CNVMParserBase* owner = OwnerOf(Parent());
  return owner ? owner->GetBuildInfoCameraProject() : 0;
}

namespace {

// Builds the same class for all the colour and focus versions. The two format arguments steer the
// later reads, while className goes to the log only.
CNVMParserColorAFCalV3* MakeColour(char const* className, char const* name, CObject* parent, nvm::Image const& section,
                                   bool formatTwo, uint8_t formatTwoVersion) {
  // Format 2 needs 66 bytes because its last field, the stored sag, is a two-byte value at offset
  // 64.
  size_t const size = formatTwo ? 66 : CNVMParserColorAFCalV3::kSize;
  nvm::Block const b = CNVMParserSectionBase::FitSection(name, section, size);
  if (!b) return nullptr;
  auto* made = new CNVMParserColorAFCalV3(name, parent, b, formatTwo, formatTwoVersion);
  if (made)
    CLogger::Print("%s pColorAFCal = %p version = 0x%x\n", className, static_cast<void const*>(b.Pointer()), b.U8(0));
  return made;
}

// The version-4 creation check of one module family's mislabelled section.
void VersionFourCheck(CNVMParserColorAFCalV3* made, CObject* parent) {
  // Nothing in the section is changed here. The check affects what is logged, and the object keeps
  // reading the stored bytes.
  nvm::Block const& b = made->Section();
  uint8_t shown = b.U8(0);
  // The pair of version 1 and 0x23 in the first two bytes marks the mislabelled section.
  if (b.U8(0) == 1 && b.U8(1) == 0x23) {
    CNVMParserBase* o = OwnerOf(parent);
    // All five build fields have to agree before the message names the known case. With no owner,
    // or with one field different, the other message is printed.
    bool const known = o && o->GetBuildInfoCameraProject() == 0x23 && o->GetBuildInfoProjectVersion() == 0x1B &&
                       o->GetBuildInfoCameraBuild() == 0x50 && o->GetBuildInfoConfigNumber() == 0x52 &&
                       o->GetBuildInfoIntegratorPlantCode() == 2;
    if (known)
      CLogger::Print("%s Sharp QJ-R C5052 revision is written incorrectly as 0x%x, changing to 0x4\n",
                     "CNVMParserColorAFCalV4", 1);
    else
      CLogger::Print("Unexpected build info for ColorAFCal\n");
    // The version is shown as 4 in both cases, whether or not the build was recognised.
    shown = 4;
  }
  CLogger::Print("%s pColorAFCal = %p version = 0x%x, NOTE only name change to version 0x%x\n",
                 "CNVMParserColorAFCalV4", static_cast<void const*>(b.Pointer()), shown, 3);
}

}  // namespace

CNVMParserSectionBase* CNVMParserColorAFCalV3::Create(char const* name, CObject* parent, nvm::Image const& section) {
  return MakeColour("CNVMParserColorAFCalV3", name, parent, section, false, 0);
}

namespace nvm_colour {

// Version 4 has the version-3 layout, so the object is a plain V3 parser and the extra check adds
// log lines only.
CNVMParserSectionBase* CreateColorAFCalV4(char const* name, CObject* parent, nvm::Image const& section) {
  CNVMParserColorAFCalV3* made = MakeColour("CNVMParserColorAFCalV3", name, parent, section, false, 0);
  if (made) VersionFourCheck(made, parent);
  return made;
}

// Goes through the version-4 check as well, so one creation logs three lines, or four when the
// section carries the mislabelled bytes.
CNVMParserSectionBase* CreateColorAFCalV5(char const* name, CObject* parent, nvm::Image const& section) {
  CNVMParserColorAFCalV3* made = MakeColour("CNVMParserColorAFCalV3", name, parent, section, false, 0);
  if (!made) return nullptr;
  VersionFourCheck(made, parent);
  CLogger::Print("%s pColorAFCal = %p version = 0x%x, NOTE only name change to version 0x%x\n",
                 "CNVMParserColorAFCalV5", static_cast<void const*>(made->Section().Pointer()), made->Version(), 4);
  return made;
}

CNVMParserSectionBase* CreateColorAFCalH2V1(char const* name, CObject* parent, nvm::Image const& section) {
  return MakeColour("CNVMParserColorAFCal_H2V1", name, parent, section, true, 1);
}

// Differs from H2V1 in the stored format version 2, which makes GetAFLimits() report zeros.
CNVMParserSectionBase* CreateColorAFCalH2V2(char const* name, CObject* parent, nvm::Image const& section) {
  CNVMParserColorAFCalV3* made = MakeColour("CNVMParserColorAFCal_H2V1", name, parent, section, true, 2);
  if (made)
    CLogger::Print("%s pColorAFCal = %p version = 0x%x, NOTE based on version 0x%x\n", "CNVMParserColorAFCal_H2V2",
                   static_cast<void const*>(made->Section().Pointer()), made->Version(), 1);
  return made;
}

}  // namespace nvm_colour

// The stored order is red before blue: offsets 2 and 6 hold the RG pair, 4 and 8 the BG pair. Each
// output pointer may be null, and the result is 0 on every path.
uint32_t CNVMParserColorAFCalV3::GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) {
  CNVMParserBase* owner = OwnerOf(Parent());
  // The override has to be asked first. When bit 0 of the answer is set, the section's own values
  // are not used and the outputs stay as the owner left them.
  if (owner && (owner->GetColorCalOverride(aBG, d50BG, aRG, d50RG) & 1)) return 0;
  if (aBG) *aBG = Times8(mSection.U16(4));
  if (d50BG) *d50BG = Times8(mSection.U16(8));
  if (aRG) *aRG = Times8(mSection.U16(2));
  if (d50RG) *d50RG = Times8(mSection.U16(6));
  return 0;
}

// Format 2, version 2 takes no limits from the section: both outputs become 0 and the call still
// returns 0.
uint32_t CNVMParserColorAFCalV3::GetAFLimits(uint16_t* first, uint16_t* second) {
  uint16_t f = 0, s = 0;
  if (!mFormatTwo || mFormatTwoVersion == 1) {
    uint32_t const p = Project();
    // The two formats have different project lists: 44 is shifted in both, 54 only in format 2,
    // and 23 only in the older format.
    bool const shifted = mFormatTwo ? InSet(p, {44, 54}) : InSet(p, {23, 24, 25, 35, 36, 44});
    uint16_t const offset = shifted ? 1024 : 0;
    // For a shifted project a stored 300 becomes 1324. The sum is cut back to 16 bits, so a stored
    // value above 64511 wraps round.
    f = static_cast<uint16_t>(mSection.U16(mFormatTwo ? 14 : 10) + offset);
    s = static_cast<uint16_t>(mSection.U16(mFormatTwo ? 16 : 12) + offset);
  }
  if (first) *first = f;
  if (second) *second = s;
  return 0;
}

// Returns 0 when the project has peak limits and 1 when it has none. In the second case the
// outputs are still written, as zeros.
uint32_t CNVMParserColorAFCalV3::GetAFPeakLimits(uint16_t* first, uint16_t* second, uint16_t* third) {
  uint32_t const p = Project();
  uint16_t v[3] = {0, 0, 0};
  uint32_t result = 1;
  if (mFormatTwo) {
    if (InSet(p, {44, 54})) {
      // Format 2 stores three limits, at offsets 20, 22 and 24, and shifts each by 1024.
      for (int k = 0; k < 3; ++k) v[k] = static_cast<uint16_t>(mSection.U16(20 + 2 * static_cast<size_t>(k)) + 1024);
      result = 0;
    }
  } else if (InSet(p, {23, 24, 25, 35, 36, 44}) || p == 26) {
    // Project 26 has its limits stored without the shift. This layout holds two limits, so the
    // third output stays 0.
    uint16_t const offset = p == 26 ? 0 : 1024;
    v[0] = static_cast<uint16_t>(mSection.U16(16) + offset);
    v[1] = static_cast<uint16_t>(mSection.U16(18) + offset);
    result = 0;
  }
  if (first) *first = v[0];
  if (second) *second = v[1];
  if (third) *third = v[2];
  return result;
}

void CNVMParserColorAFCalV3::GetOISCalFromColorAFCal(sOisCalData* ois) {
  if (!ois) return;
  // Four half-floats follow one another from here, frequency and Q for the first axis and then for
  // the second. They fill 56 to 63 in format 2 and 52 to 59 otherwise.
  size_t const at = mFormatTwo ? 56 : 52;
  ois->resFreq[0] = mSection.F16(at);
  ois->resQ[0] = mSection.F16(at + 2);
  ois->resFreq[1] = mSection.F16(at + 4);
  ois->resQ[1] = mSection.F16(at + 6);
}

// The result is that of GetAFPeakLimits() at the end. A failed sag fit is logged but does not show
// in the result, and a project without peak limits gives 1 although the sag was set.
uint32_t CNVMParserColorAFCalV3::GetAPSCalFromColorAFCal(sApsCalData* aps) {
  if (!aps) return 1;
  uint32_t const p = Project();
  int const offset = (!mFormatTwo && p == 26) ? 1024 : 0;
  // The fit works on the record as it is handed in, before this call writes the sag and the peak
  // limits. Whatever other sections contribute to it has to be there already.
  bool const fitted = CNVMParserBase::ChartFitSag(*aps, offset, &aps->vcmSagUmStereo);
  if (!fitted && DbgLevelGet() >= kDbgLevelError)
    CLogger::Error("ERR: ", "CNVMParserColorAFCal", __LINE__, "%s: invalid divisor\n", "GetAPSCalFromColorAFCal");
  // Without a fit the stored sag stays (the fit's field holds no value of
  // this module then).
  if (mFormatTwo)
    aps->vcmSagUm = mSection.F16(64);
  else if (fitted && p == 26 && !(aps->apsItemFlags & 4))
    aps->vcmSagUm = aps->vcmSagUmStereo;
  else
    aps->vcmSagUm = mSection.F16(60);
  return GetAFPeakLimits(&aps->afPeakLimits[0], &aps->afPeakLimits[1], &aps->afPeakLimits[2]);
}

int CNVMParserColorAFCalV3::Info() const {
  if (!mSection) return 0;
  Outputter()("\n");
  Outputter()("  pColorAFCal         %p / %3d\n", static_cast<void const*>(mSection.Pointer()), mSection.U8(0));
  return 0;
}

// ---------------------------------------------------------------- override

template <bool FormatTwo>
CNVMParserSectionBase* CNVMParserOverrideCal::Create(char const* name, CObject* parent, nvm::Image const& section) {
  // FormatTwo changes just the class name in the log; the size and the layout are the same. The
  // version shown is byte 0 without its two low bits, so 0x0A is logged as 2.
  nvm::Block const b = FitSection(name, section, kSize);
  if (!b) return nullptr;
  auto* made = new CNVMParserOverrideCal(name, parent, b);
  if (made)
    CLogger::Print("%s pOverrideCal = %p version = 0x%x\n",
                   FormatTwo ? "CNVMParserOverrideCal_H2V1" : "CNVMParserOverrideCalV2",
                   static_cast<void const*>(b.Pointer()), b.U8(0) >> 2);
  return made;
}

// A set bit 0 in the first byte means there is no override: the outputs are left untouched and 0
// is returned. Otherwise the values come from the same offsets and with the same scaling as in
// GetABSColorCal(), and the result 1 matches the bit which that method tests.
uint32_t CNVMParserOverrideCal::GetColorCalOverride(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) {
  if (mSection.U8(0) & 1) return 0;
  if (aBG) *aBG = Times8(mSection.U16(4));
  if (d50BG) *d50BG = Times8(mSection.U16(8));
  if (aRG) *aRG = Times8(mSection.U16(2));
  if (d50RG) *d50RG = Times8(mSection.U16(6));
  CLogger::Print("%s line %d Overriding color cal\n", "GetColorCalOverride", 59);
  return 1;
}

int CNVMParserOverrideCal::Info() const {
  Outputter()("\n");
  Outputter()("  pOverrideCal         %p / %3d\n", static_cast<void const*>(mSection.Pointer()),
              mSection ? mSection.U8(0) : -1);
  return 0;
}

// ---------------------------------------------------------------- lens shading

template <CNVMParserColorShading::Form F>
CNVMParserSectionBase* CNVMParserColorShading::Create(char const* name, CObject* parent, nvm::Image const& section) {
  // The form is a template argument so that each version has its own plain function for the
  // registry, while the work is done once in Make().
  return Make(F, name, parent, section);
}

CNVMParserSectionBase* CNVMParserColorShading::Make(Form form, char const* name, CObject* parent,
                                                    nvm::Image const& section) {
  // The grid forms hold their table size in bytes 2 and 3: the section
  // keeps every byte up to its block's end, and the table must fit.
  size_t need = form == kV2 ? 888 : 664;
  // Each grid cell takes 4 bytes after a 4-byte header. Dimensions of 17 and 13 give a table of
  // 884 bytes and a need of 888, the same as the fixed kV2 size.
  if (form == kH2V2 || form == kH2V3) need = 4 + 4 * static_cast<size_t>(section.U8(2)) * section.U8(3);
  // GetLSC() copies the table into a buffer whose size it is not told, so this limit is what
  // bounds that copy. It must not exceed the buffers that callers provide.
  if (need - 4 > nvm::kLscTableMax) {
    CLogger::Error("ERR: ", "CNVMParserColorShading", __LINE__, "section %s: a table of %u bytes refused\n", name,
                   static_cast<unsigned>(need - 4));
    return nullptr;
  }
  nvm::Block const b = FitSection(name, section, need);
  if (!b) return nullptr;
  // The parser gets a block over the whole section and not the fitted one, because the checksum
  // range can reach beyond the table. GetLSC() compares that range with this block's size.
  auto* made = new CNVMParserColorShading(name, parent, nvm::Block(section, 0, section.Size()), form);
  // Indexed by form, so the names must stay in the order of the enumeration. The tests with form
  // >= kH2V1 depend on the same order.
  static constexpr char const* kClass[] = {"CNVMParserColorShadingV1", "CNVMParserColorShadingV2",
                                           "CNVMParserColorShading_H2V1", "CNVMParserColorShading_H2V2",
                                           "CNVMParserColorShading_H2V3"};
  // Byte 0 holds the version above its two low bits, and the format-2 forms use five bits of it. A
  // byte of 0x84 is version 33 in the older forms, as in the registry row for kV1, and version 1
  // in format 2.
  if (made)
    CLogger::Print(form == kV2 ? "CNVMParserColorShadingV2::%s pColorShading = %p version = 0x%x\n"
                               : "%s pColorShading = %p version = 0x%x\n",
                   kClass[form], static_cast<void const*>(b.Pointer()),
                   form >= kH2V1 ? (b.U8(0) >> 2) & 0x1F : b.U8(0) >> 2);
  return made;
}

// Must agree with the sizes in Make(), where the need is this value plus the 4-byte header. If the
// two drift apart, GetLSC() reads past the part whose fit was checked.
size_t CNVMParserColorShading::TableBytes() const {
  if (mForm == kV2) return 884;
  if (mForm == kH2V2 || mForm == kH2V3) return 4 * static_cast<size_t>(mSection.U8(2)) * mSection.U8(3);
  return 660;
}

// The two extra bytes are the ones at offsets 2 and 3 in front of the table, since the checksum
// starts at offset 2. A table of 660 bytes gives 662.
size_t CNVMParserColorShading::CrcBytes() const {
  size_t n = TableBytes() + 2;
  if (mForm == kH2V3) {
    CNVMParserBase* owner = OwnerOf(Parent());
    // For this one project and build the checksum range runs 640 bytes further, past the end of
    // the table.
    if (owner && owner->GetBuildInfoCameraProject() == 53 && owner->GetBuildInfoCameraBuild() == 0x50) n += 640;
  }
  return n;
}

// Returns 1 only when the checksum was verified. The table is copied before any check, so a result
// of 0 with a non-null buffer still leaves the data in it.
uint32_t CNVMParserColorShading::GetLSC(uint8_t* out) {
  if (!out) return 0;
  std::memcpy(out, mSection.Pointer() + 4, TableBytes());
  // With both low bits of byte 0 clear, the checksum is not looked at and the table counts as
  // unverified.
  if ((mSection.U8(0) & 3) == 0) return 0;
  size_t const n = CrcBytes();
  // Make() made sure that the table fits, but not the longer checksum range, so the end is checked
  // again here.
  if (n + 2 > mSection.Size()) {
    CLogger::Error("ERR: ", "CNVMParserColorShading", __LINE__, "section %s out of range\n", Name());
    return 0;
  }
  return nvm::ComputeCRC8(mSection.Pointer() + 2, n, nvm::kCrcPolynomial) == mSection.U8(1) ? 1 : 0;
}

// Takes the version bits apart in the same way as the creation log. The pointer may be null, and
// the result is 0 either way.
uint32_t CNVMParserColorShading::GetLSCRevision(uint8_t* revision) {
  uint8_t const r = mForm >= kH2V1 ? (mSection.U8(0) >> 2) & 0x1F : mSection.U8(0) >> 2;
  if (revision) *revision = r;
  if (mForm >= kH2V1) CLogger::Print("%d,%s, 0x%x\n", __LINE__, "GetLSCRevision", r);
  return 0;
}

int CNVMParserColorShading::Info() const {
  Outputter()("\n");
  Outputter()("  pColorShading       %p / %3d\n", static_cast<void const*>(mSection.Pointer()),
              mSection ? mSection.U8(0) >> 2 : -1);
  return 0;
}

// ---------------------------------------------------------------- re-calibration

template <bool FormatTwo>
CNVMParserSectionBase* CNVMParserColorReCal::Create(char const* name, CObject* parent, nvm::Image const& section) {
  // The size ends just after the last field that is read, the half-float exposure ratio: at offset
  // 10 in format 2 and at offset 6 otherwise.
  nvm::Block const b = FitSection(name, section, FormatTwo ? 12 : 8);
  if (!b) return nullptr;
  auto* made = new CNVMParserColorReCal(name, parent, b, FormatTwo);
  if (made)
    CLogger::Print("%s pDualColorReCal = %p version = 0x%x\n",
                   FormatTwo ? "CNVMParserColorReCal_H2V1" : "CNVMParserColorReCalV3",
                   static_cast<void const*>(b.Pointer()), b.U8(0));
  return made;
}

// Clears the whole record first, so the entries beyond index 0 read as zero. A null record is the
// one case that returns 1.
uint32_t CNVMParserColorReCal::GetDualColorReCalData(sDualColorReCalData* out) {
  if (!out) return 1;
  std::memset(out, 0, sizeof *out);
  out->mode = 1;
  out->rg[0] = Times8(mSection.U16(2));
  out->bg[0] = Times8(mSection.U16(4));
  out->aeRatio[0] = mSection.F16(mFormatTwo ? 10 : 6);
  return 0;
}

int CNVMParserColorReCal::Info() const {
  tOutputter const out = Outputter();
  out("\n");
  out("  pDualColorReCal     %p / %3d\n", static_cast<void const*>(mSection.Pointer()), mSection ? mSection.U8(0) : -1);
  out("    Dual Color ReCal Data\n");
  out("        Revision      %d\n", mSection.U8(0));
  out("        Mode          %d\n", 1);
  // Prints the stored value as a ratio, with 2048 for 1.0: a raw 1024 shows as 0.5.
  // GetDualColorReCalData() hands out eight times the raw value, where the same ratio is 8192 out
  // of 16384.
  out("        D50_R_G       %f\n", mSection.U16(2) / 2048.0);
  out("        D50_B_G       %f\n", mSection.U16(4) / 2048.0);
  out("        D50_AE_ratio  %f\n", static_cast<double>(mSection.F16(mFormatTwo ? 10 : 6)));
  return 0;
}

// ---------------------------------------------------------------- registries

namespace nvm_colour {

using Row = sNVMParserListEntry;
using S = CNVMParserColorShading;
constexpr uint16_t kAny = 0xFFFF;

// Versions 4 and 5 go through the wrapper functions, which build the same V3 class with extra
// logging.
constexpr Row kColour[] = {{&CNVMParserColorAFCalV3::Create, kAny, 1, 3, 0},
                           {&CreateColorAFCalV4, kAny, 1, 4, 0},
                           {&CreateColorAFCalV5, kAny, 1, 5, 0}};
constexpr Row kColourH2[] = {{&CreateColorAFCalH2V1, kAny, 2, 1, 0}, {&CreateColorAFCalH2V2, kAny, 2, 2, 0}};
constexpr Row kColourByModule[] = {{&CNVMParserColorAFCalV3::Create, kAny, 1, 3, 0},
                                   {&CreateColorAFCalV4, kAny, 1, 4, 0},
                                   {&CreateColorAFCalV5, kAny, 1, 5, 0},
                                   {&CreateColorAFCalH2V1, kAny, 2, 1, 0},
                                   {&CreateColorAFCalH2V2, kAny, 2, 2, 0}};
// The versions 33 and 34 are byte 0 shifted right by two. Naming the creators here is what
// instantiates the templates, so their definitions must be in this source file.
constexpr Row kShading[] = {{&S::Create<S::kV1>, kAny, 1, 33, 0}, {&S::Create<S::kV2>, kAny, 1, 34, 0}};
constexpr Row kShadingH2[] = {{&S::Create<S::kH2V1>, kAny, 2, 1, 0},
                              {&S::Create<S::kH2V2>, kAny, 2, 2, 0},
                              {&S::Create<S::kH2V3>, kAny, 2, 3, 0}};
constexpr Row kShadingByModule[] = {{&S::Create<S::kV1>, kAny, 1, 33, 0},   {&S::Create<S::kV2>, kAny, 1, 34, 0},
                                    {&S::Create<S::kH2V1>, kAny, 2, 1, 0}, {&S::Create<S::kH2V2>, kAny, 2, 2, 0},
                                    {&S::Create<S::kH2V3>, kAny, 2, 3, 0}};
constexpr Row kOverride[] = {{&CNVMParserOverrideCal::Create<false>, kAny, 1, 2, 0}};
constexpr Row kOverrideH2[] = {{&CNVMParserOverrideCal::Create<true>, kAny, 2, 1, 0}};
constexpr Row kOverrideByModule[] = {{&CNVMParserOverrideCal::Create<false>, kAny, 1, 2, 0},
                                     {&CNVMParserOverrideCal::Create<true>, kAny, 2, 1, 0}};
constexpr Row kReCal[] = {{&CNVMParserColorReCal::Create<false>, kAny, 1, 3, 0}};
constexpr Row kReCalH2[] = {{&CNVMParserColorReCal::Create<true>, kAny, 2, 1, 0}};
constexpr Row kReCalByModule[] = {{&CNVMParserColorReCal::Create<false>, kAny, 1, 3, 0},
                                  {&CNVMParserColorReCal::Create<true>, kAny, 2, 1, 0}};

template <size_t N>
constexpr sNVMParserList List(Row const (&rows)[N]) {
  return {rows, static_cast<uint32_t>(N)};
}

// Revisions 2 and 3 share the format-2 lists.
sNVMParserList ColourList(eNvmSectionKind kind, int revision) {
  // Maps the revision to a table index: 1 to 0, 4 to 2 and everything else to 1. The range is not
  // checked here; NvmSectionList() has turned away values outside 1 to 4 before it calls.
  int const r = revision == 1 ? 0 : revision == 4 ? 2 : 1;
  switch (kind) {
    case kNvmColorAFCal: {
      sNVMParserList const l[3] = {List(kColour), List(kColourH2), List(kColourByModule)};
      return l[r];
    }
    case kNvmColorShading: {
      sNVMParserList const l[3] = {List(kShading), List(kShadingH2), List(kShadingByModule)};
      return l[r];
    }
    case kNvmOverrideCal: {
      sNVMParserList const l[3] = {List(kOverride), List(kOverrideH2), List(kOverrideByModule)};
      return l[r];
    }
    case kNvmColorReCal: {
      sNVMParserList const l[3] = {List(kReCal), List(kReCalH2), List(kReCalByModule)};
      return l[r];
    }
    default:
      return {nullptr, 0};
  }
}

}  // namespace nvm_colour
