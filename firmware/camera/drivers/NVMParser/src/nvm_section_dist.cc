// The distortion and extrinsic sections: the polynomial lens model of the
// format-2 versions with its output sizes, pixel size and scale, the
// version-5 lens body with its charts, the distortion-derived APS fields;
// the extrinsic slots converted into the firmware's axis convention, the
// module-serial check of version 7, the older layout with its overrides,
// the temperature-related APS fields; the dumps.
#include "camera/nvm_section_dist.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "camera/nvm_parser_dual.h"
#include "yomble/logger.h"

namespace {

constexpr char kFile[] = "CNVMParserDistCal";

CNVMParserBase* OwnerOf(CObject* parent) { return static_cast<CNVMParserBase*>(parent); }

// What sets the distortion forms apart at creation: the name and base version for the log, and the
// bytes a section must have.
struct DistText {
  char const* className;
  uint8_t base;  // the version extended, 0 for none
  size_t size;
};
using D = CNVMParserDistCal;
// Indexed by the Form value, so the rows must keep the order of the enumeration. An exchanged pair
// would check sections against the wrong size.
constexpr DistText kDist[] = {
    {"CNVMParserDistCalV5", 0, 442},      {"CNVMParserDistCal_H2V1", 0, 439}, {"CNVMParserDistCal_H2V2", 1, 439},
    {"CNVMParserDistCal_H2V3", 2, 439},   {"CNVMParserDistCal_H2V4", 0, 288}, {"CNVMParserDistCal_H2V6", 0, 447},
    {"CNVMParserDistCal_H2V9", 4, 288},   {"CNVMParserDistCal_H2V10", 9, 288},
};

// Five singles then three doubles: one coefficient array. (The record is
// packed: its doubles are written by copy, never through a pointer.)
void Coefficients(nvm::Block const& b, size_t at, void* out) {
  // One set takes 5 * 4 + 3 * 8 = 44 bytes in the section and 64 bytes, eight doubles, in the
  // record.
  double v[8];
  for (size_t k = 0; k < 5; ++k) v[k] = b.F32(at + 4 * k);
  for (size_t k = 0; k < 3; ++k) v[5 + k] = b.F64(at + 20 + 8 * k);
  std::memcpy(out, v, sizeof v);
}

struct OutputSizes {
  uint16_t width, h4x3, h16x9;
};

}  // namespace

// ---------------------------------------------------------------- distortion

size_t CNVMParserDistCal::SizeOf(Form form) { return kDist[form].size; }

template <CNVMParserDistCal::Form F>
CNVMParserSectionBase* CNVMParserDistCal::Create(char const* name, CObject* parent, nvm::Image const& section) {
  return Make(F, name, parent, section);
}

// Makes the parser after the size check and logs it. The base version, where there is one, appears
// in the log line only; what is parsed depends on the form.
CNVMParserSectionBase* CNVMParserDistCal::Make(Form form, char const* name, CObject* parent,
                                               nvm::Image const& section) {
  nvm::Block const b = FitSection(name, section, SizeOf(form));
  if (!b) return nullptr;
  auto* made = new CNVMParserDistCal(name, parent, b, form);
  if (!made) return nullptr;
  DistText const& t = kDist[form];
  if (t.base)
    CLogger::Print("%s pDistCal = %p version = 0x%x, NOTE extends on version 0x%x\n", t.className,
                   static_cast<void const*>(b.Pointer()), b.U8(0), t.base);
  else
    CLogger::Print("%s pDistCal = %p version = 0x%x\n", t.className, static_cast<void const*>(b.Pointer()), b.U8(0));
  return made;
}

// A stored size wins; otherwise the project supplies a default. For a project without a default
// the field keeps the value it had on entry, and the nanometre size is derived from that.
void CNVMParserDistCal::PixelSize(sDistortionCalDataC306& d, uint32_t project, size_t at) const {
  float const stored = mSection.F16(at);
  if (stored != 0.0f)  // a negative zero is no pixel size either
    d.pixelSize = stored;
  else if (project == 44)
    d.pixelSize = 1.4f;
  else if (project == 54 || project == 40)
    d.pixelSize = 1.0f;
  else if (project == 53 && ShortFamily())
    d.pixelSize = 0.9f;
  // Runs on every path, so the two fields stay in step: 1.4 um gives about 1400 nm.
  d.pixSize_nm = d.pixelSize * 1000.0;
}

// Fills the 0xC306 view from a format-2 section. An unknown project is logged and does not stop
// the parse, and the caller gets no sign of it.
void CNVMParserDistCal::ParseH2(sDistortionCalDataC306& d) const {
  nvm::Block const& s = mSection;
  CNVMParserBase* o = OwnerOf(Parent());
  uint32_t const project = o ? o->GetBuildInfoCameraProject() : 0;
  uint32_t const board = CNVMParserDualCamera::BoardId();
  // Output sizes for the driver's configurations 0 and 1.
  OutputSizes sizes[2] = {};
  bool known = true;
  // The board test has to come before the plain project 44 case, which would otherwise take this
  // board too.
  if (project == 44 && board == 196) {
    sizes[0] = sizes[1] = {640, 512, 400};
  } else if (project == 44) {
    // The one case in which the two driver configurations get different sizes.
    sizes[0] = {672, 480, 360}, sizes[1] = {1152, 864, 648};
  } else if (project == 54) {
    sizes[0] = sizes[1] = {640, 480, 360};
  } else if (project == 40) {
    sizes[0] = sizes[1] = board == 196 ? OutputSizes{640, 512, 400} : OutputSizes{1224, 936, 720};
  } else if (project == 53 && ShortFamily()) {
    sizes[0] = sizes[1] = {1224, 936, 720};
  } else {
    // The output sizes are then left as they came in, while all the fields below are still filled.
    known = false;
    Error(kFile, __LINE__, "%s: Unsupport project 0x%02x", "ParseDistCalData", project);
  }
  if (known)
    for (int c = 0; c < 2; ++c) {
      d.outputWidth[c] = sizes[c].width;
      d.outputHeight4x3[c] = sizes[c].h4x3;
      d.outputHeight16x9[c] = sizes[c].h16x9;
    }
  d.version = 0xC306;
  d.efl = s.F32(11);
  d.radius = s.F24(15);
  d.dis_oc_x = s.F24(18);
  d.dis_oc_y = s.F24(21);
  d.oc_x = s.F24(24);
  d.oc_y = s.F24(27);
  // The four coefficient sets follow each other in steps of 44 bytes: 30, 74, 118 and 162. The
  // last one ends at 206, where the exponent tables begin.
  Coefficients(s, 30, d.baseCoef);
  Coefficients(s, 74, d.dynCoef);
  Coefficients(s, 118, d.baseInverseCoef);
  Coefficients(s, 162, d.dynInverseCoef);
  // Two tables of eight single bytes, then eight half-floats from 222 to 237. The next field
  // starts at 238.
  for (size_t k = 0; k < 8; ++k) {
    d.basePolynomialOrder[k] = s.U8(206 + k);
    d.dynPolynomialOrder[k] = s.U8(214 + k);
    d.chartFocus[k] = s.F16(222 + 2 * k);
  }
  d.aps_model_linear_m = s.F32(238);
  d.aps_model_linear_b = s.F32(242);
  d.apsOpticalOffset = s.F32(246);
  d.focusPFLChartMin = s.F32(250);
  d.focusPFLChartMax = s.F32(254);
  // Model 1: the module's optical-centre X axis is flipped.
  if (ModelNumberGet() == 1) d.oc_x = -d.oc_x, d.dis_oc_x = -d.dis_oc_x;
  // Entry 6 of the focus table, at offset 234, is also used as the sensor temperature, so this
  // line must come after the loop that fills the table.
  d.calib_sensor_temp = d.chartFocus[6];
  PixelSize(d, project, ShortFamily() ? 275 : 437);
  d.pixelScale = project == 40 ? 0.5 : 1.0;
  // These two forms read the pixel size a second time, from offset 271, and take the scale from
  // the section instead of from the project. If 271 holds zero, the project default applies, or
  // for a project without one the result of the first call remains.
  if (mForm == kH2V9 || mForm == kH2V10) {
    PixelSize(d, project, 271);
    d.pixelScale = s.F16(281);
  }
}

// The version-5 form uses a layout shared with the base parser; the others go through ParseH2().
// The call fails only for a null record or an empty section.
uint32_t CNVMParserDistCal::ParseDistCalData(sDistortionCalData* record) {
  if (!record || !mSection) {
    Error(kFile, __LINE__, "Distortion Calibration Data parse failed.\n");
    return 1;
  }
  if (mForm == kV5) {
    CNVMParserBase::DistortionThirdLayout(mSection, *record);
    return 0;
  }
  // The record is packed: its 0xC306 view is filled in a copy.
  sDistortionCalDataC306 d;
  // The copy starts from the caller's record, not from zeros, so that fields ParseH2() leaves
  // alone, such as the sizes of an unsupported project, keep their values on the way back.
  std::memcpy(&d, record, sizeof d);
  ParseH2(d);
  std::memcpy(record, &d, sizeof d);
  return 0;
}

// Returns 0 for a non-null chart and an index from 0 to 3. Index 4 or -1 gives 1, as does any form
// other than version 5.
uint32_t CNVMParserDistCal::ParseDistChartData(sDistortionChartC3* chart, int index) {
  if (mForm != kV5) return 1;  // the format-2 sections carry no charts
  if (!mSection) {
    Error(kFile, __LINE__, "Distortion Calibration Data not available.\n");
    return 1;
  }
  CNVMParserBase::DistortionChartThird(mSection, chart, index);
  return chart && index >= 0 && index <= 3 ? 0 : 1;  // four charts; nothing written otherwise
}

// Adds the distortion-derived fields to a record that other sections also write, so it is not
// cleared here.
uint32_t CNVMParserDistCal::GetAPSCalData(sApsCalData* aps) {
  if (!aps || !mSection) {
    Error(kFile, __LINE__, "Distortion Calibration Data not available.\n");
    return 1;
  }
  nvm::Block const& s = mSection;
  if (mForm == kV5) {
    CNVMParserBase::ApsFromDistortionThird(s, aps);
    // The module and version are taken from the record and not from the build information, so they
    // must be in place by this point.
    if (aps->cameraModule == 25 && aps->cameraVersion == 14) {
      aps->eflModelTempCoe = s.F24(405);
    } else if (aps->cameraModule == 35 && aps->cameraVersion == 27) {
      aps->dynamicDistortionFactor_m = 0.0014017592f;
      aps->dynamicDistortionFactor_b = 4.1389198f;
    }
    aps->distortionWord = s.U32(401);
    return 0;
  }
  // The same two places that ParseH2() reads as aps_model_linear_m and aps_model_linear_b.
  aps->dynamicDistortionFactor_m = s.Raw4(238);
  aps->dynamicDistortionFactor_b = s.Raw4(242);
  float const efl = s.F32(11);
  // The focal length is kept as an integer in units of 1/65536: 4.25 becomes 278528.
  aps->EFL = nvm::TruncToInt32(static_cast<double>(efl) * 65536.0);
  aps->pflZEstimate = s.F16(226);
  // Offset 226 stands twice, so entries 2 and 3 are equal, and entry 4 comes from the fourth
  // stored value, at 228.
  static constexpr size_t kZest[5] = {222, 224, 226, 226, 228};
  for (int k = 0; k < 5; ++k) aps->chartZEstimate[k] = s.F16(kZest[k]);
  // Holds the bit pattern of the single at offset 246, which ParseH2() reads as apsOpticalOffset.
  // The test for zero below is a test of these raw bits.
  aps->distortionWord = s.U32(246);
  CNVMParserBase* o = OwnerOf(Parent());
  uint32_t const project = o ? o->GetBuildInfoCameraProject() : 0;
  if (aps->distortionWord == 0 && (project == 44 || project == 54) && o && o->GetBuildInfoCameraBuild() == 80) {
    // No optical offset stored: estimated from the charts (um to mm).
    double const f = efl;
    double p[5];
    for (int k = 0; k < 5; ++k) p[k] = aps->chartZEstimate[k] / 1000.0;
    double offset;
    bool ok = true;
    // A zero at 228 means there is no fourth chart value, and the estimate then averages three
    // charts instead of four.
    if (s.U16(228) != 0) {
      // The focal length refocused for the near chart (the constant is
      // the reciprocal of 122.113 mm).
      ok = nvm::UsableDivisor(f) && nvm::UsableDivisor(1.0 / f - 0.008189136291795305);
      // Solves the lens equation for the image distance: a focal length of 4 mm gives 1 / (0.25 -
      // 0.008189), about 4.135 mm. Both divisors are tested first, and near is a harmless 0 when
      // either fails.
      double const near = ok ? 1.0 / (1.0 / f - 0.008189136291795305) : 0.0;
      // Entry 3 is skipped because it repeats entry 2 and would count that chart twice.
      offset = 0.25 * ((near - p[0]) + (f - p[1]) + (f - p[2]) + (f - p[4]));
    } else {
      // With a focal length of 4.0 and charts at 3.9, 3.8 and 3.7 the differences are 0.1, 0.2 and
      // 0.3, so the offset is 0.2 mm.
      offset = ((f - p[0]) + (f - p[1]) + (f - p[2])) / 3.0;
    }
    if (ok) {
      // Stored as the bits of a single, so that a reader finds the same representation as in a
      // word taken from the section. If the estimate fails, the word stays 0 and the call still
      // returns 0.
      float const single = static_cast<float>(offset);
      std::memcpy(&aps->distortionWord, &single, sizeof single);
    } else {
      Error(kFile, __LINE__, "%s: %s: invalid divisor", Name(), "GetAPSCalData");
    }
  }
  // This form alone supplies the extra code and value, at offsets 433 and 435, just before its
  // pixel size at 437.
  if (mForm == kH2V3) {
    aps->distortionCode = s.U16(433);
    aps->distortionValue = s.F16(435);
  }
  return 0;
}

int CNVMParserDistCal::Info() const {
  Outputter()("\n");
  Outputter()("  pDistCal            %p / %3d\n", static_cast<void const*>(mSection.Pointer()),
              mSection ? mSection.U8(0) : -1);
  return 0;
}

// A debug entry point that understands two argument sets: all zeros prints the help, and 0, 0, 0,
// 1 prints the data. Other arguments are ignored without a message, and the result is 0 in each
// case.
unsigned long CNVMParserDistCal::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                           unsigned long long d) {
  if (mForm == kV5) return 0;
  tOutputter const out = Outputter();
  if (a == 0 && b == 0 && c == 0 && d == 0) {
    out("%s: %s Help [param] [arg1] [arg2] [arg3]\n", Name(), "SpecialFn");
    out("    [0] [0] [0] [0]: Print help\n");
    out("    [0] [0] [0] [1]: Print calibration data\n");
    return 0;
  }
  if (a != 0 || b != 0 || c != 0 || d != 1) return 0;
  sDistortionCalDataC306 r;
  // Starts from zeros, as ParseH2() does not set every field and the dump prints the result
  // directly.
  std::memset(&r, 0, sizeof r);
  ParseH2(r);
  bool const longForm = mForm == kH2V1 || mForm == kH2V2 || mForm == kH2V3;
  char const* const real = longForm ? "%.15lf" : "%f";
  // Builds the format string first and then prints with it. The doubled percent sign survives the
  // first step, so baseCoef becomes "baseCoef[%u] %f" for the second.
  auto line = [&](char const* label, unsigned k, double v) {
    char format[48];
    snprintf(format, sizeof format, "  %s[%%u] %s\n", label, real);
    out(format, k, v);
  };
  for (unsigned k = 0; k < 8; ++k) line("baseCoef", k, r.baseCoef[k]);
  for (unsigned k = 0; k < 8; ++k) line("baseInverseCoef", k, r.baseInverseCoef[k]);
  for (unsigned k = 0; k < 8; ++k) out("  basePolynomialOrder[%u] %u\n", k, unsigned{r.basePolynomialOrder[k]});
  for (unsigned k = 0; k < 8; ++k) line("dynCoef", k, r.dynCoef[k]);
  for (unsigned k = 0; k < 8; ++k) line("dynInverseCoef", k, r.dynInverseCoef[k]);
  for (unsigned k = 0; k < 8; ++k) out("  dynPolynomialOrder[%u] %u\n", k, unsigned{r.dynPolynomialOrder[k]});
  out("  Optical Center: X %f, Y %f, model number %u (1 for OC_X flipped)\n", r.oc_x, r.oc_y, unsigned{mModel});
  out("  focuslPFLChart: Min %f Max %f\n", r.focusPFLChartMin, r.focusPFLChartMax);
  out("  pixelSize:      %f um\n", r.pixelSize);
  if (longForm) out("  radius:      %f mm\n", r.radius);
  char name[48];
  // The version in the array name is byte 0 of the section, not the form.
  snprintf(name, sizeof name, "unsigned char RCAM_DISTORTION_H2V%u", unsigned{mSection.U8(0)});
  CNVMParserBase::CStyleByteMapDump(out, mSection.Pointer(), static_cast<int>(mSection.Size()), name);
  return 0;
}

// ---------------------------------------------------------------- extrinsic

namespace {

struct ExtText {
  char const* className;
  size_t size;
};
// Indexed by the extrinsic Form value, in the order of the enumeration. The sizes are the least a
// section must have to be accepted.
constexpr ExtText kExt[] = {
    {"CNVMParserExtCalV2", 80},      {"CNVMParserExtCal_H2V2", 77}, {"CNVMParserExtCal_H2V3", 62},
    {"CNVMParserExtCal_H2V4", 50},   {"CNVMParserExtCal_H2V5", 72}, {"CNVMParserExtCal_H2V6", 72},
    {"CNVMParserExtCal_H2V7", 73},
};

bool InList(uint32_t p, std::initializer_list<uint32_t> list) {
  for (uint32_t v : list)
    if (v == p) return true;
  return false;
}

}  // namespace

size_t CNVMParserExtCal::SizeOf(Form form) { return kExt[form].size; }

template <CNVMParserExtCal::Form F>
CNVMParserSectionBase* CNVMParserExtCal::Create(char const* name, CObject* parent, nvm::Image const& section) {
  return Make(F, name, parent, section);
}

CNVMParserSectionBase* CNVMParserExtCal::Make(Form form, char const* name, CObject* parent,
                                              nvm::Image const& section) {
  nvm::Block const b = FitSection(name, section, SizeOf(form));
  if (!b) return nullptr;
  auto* made = new CNVMParserExtCal(name, parent, b, form);
  if (!made) return nullptr;
  void const* at = b.Pointer();
  if (form == kH2V7)
    CLogger::Print("%s pExtCal = %p version = 0x%x, NOTE same as version 0x%x with moudle serial\n",
                   kExt[form].className, at, b.U8(0), 3);
  else
    CLogger::Print("%s pExtCal = %p version = 0x%x\n", kExt[form].className, at, b.U8(0));
  // The serial can be checked only once the object exists, since Valid() reads its section and its
  // parent. A mismatch is logged and the parser is returned all the same.
  if (form == kH2V7 && !made->Valid()) {
    CNVMParserBase* o = OwnerOf(parent);
    made->Error("CNVMParserExtCal", __LINE__, "%s: inval %#08x%06x%08x != %#08x%06x%08x (BldInf)", made->Name(),
                b.BE32(62), b.BE24(66), b.BE32(69), o ? o->GetBuildInfoPPPYWW() : 0, o ? o->GetBuildInfoDSSSS() : 0,
                o ? o->GetBuildInfoEEEERX() : 0);
  }
  return made;
}

// Form 7 carries the module serial in its last 11 bytes, 62 to 72, split into 4, 3 and 4 bytes to
// match the three build-information values. Without an owner there is nothing to compare with, so
// the answer is false; the other forms have no serial and count as valid.
bool CNVMParserExtCal::Valid() {
  if (mForm != kH2V7) return true;
  CNVMParserBase* o = OwnerOf(Parent());
  if (!o) return false;
  return mSection.BE32(62) == o->GetBuildInfoPPPYWW() && mSection.BE24(66) == o->GetBuildInfoDSSSS() &&
         mSection.BE32(69) == o->GetBuildInfoEEEERX();
}

// Silent for a form without a serial, for a matching serial, and when the debug level is below
// warning. It reports and does not stop the caller.
void CNVMParserExtCal::Warn(char const* where) const {
  if (mForm != kH2V7 || const_cast<CNVMParserExtCal*>(this)->Valid() || DbgLevelGet() < kDbgLevelWarning) return;
  CLogger::Error("WRN: ", "CNVMParserExtCal", __LINE__, "%s: %s: Calibration invalid", Name(), where);
}

// Gives the offsets at which a format-2 form keeps its fields. A group offset of 0 means that the
// form lacks the group; this works because byte 0 belongs to the version. The V2 form has its own
// layout and returns before its callers get here.
CNVMParserExtCal::Places CNVMParserExtCal::PlacesOf() const {
  switch (mForm) {
    case kH2V2:
      return {0, 30, 51, 54, 58, 75};
    case kH2V3:
    case kH2V7:
      return {12, 30, 51, 54, 58, 60};
    case kH2V4:
      return {12, 0, 33, 36, 40, 48};
    default:
      return {12, 0, 33, 36, 40, 42};
  }
}

// A result of 0 stands for "no size reported", so SpecialFn() falls back on SizeOf() for those
// forms.
uint32_t CNVMParserExtCal::GetSectionSize() { return mForm == kH2V3 || mForm == kH2V7 ? SizeOf(mForm) : 0; }

// Fills one of two views of the record: the base view for the V2 form and the slots view for the
// rest. Missing input gives 1.
uint32_t CNVMParserExtCal::ParseExtBaseCalData(sExtBaseCalData* record) {
  if (!record || !mSection) return 1;
  nvm::Block const& s = mSection;
  CNVMParserBase* o = OwnerOf(Parent());
  if (mForm == kV2) {
    CNVMParserBase::ExtrinsicSecondLayout(s, *record);
    sExtBaseBody& e = record->base;
    uint32_t const project = o ? o->GetBuildInfoCameraProject() : 0;
    uint32_t const version = o ? o->GetBuildInfoProjectVersion() : 0;
    if (project == 35 && version == 27) {
      e.wideTempCorrectedTemp = 0.0;
    } else if (project == 35 && version == 25 && o->GetBuildInfoCameraBuild() == 48) {
      // Lens codes 1 and 2 replace the stored coefficient; with another code the stored value
      // stands. Using the owner without a test is fine here, because project 35 can only have come
      // from an owner that exists.
      uint32_t const lens = o->GetBuildInfoLens();
      if (lens == 1) e.wideDEFLdt = 0.0008f;
      if (lens == 2) e.wideDEFLdt = 0.0009f;
    }
    return 0;
  }
  // Form 7 clears the whole record first, whether or not the serial matches. The parse then goes
  // on, so a mismatch leaves a warning and not an empty record. The other forms keep what they do
  // not write.
  if (mForm == kH2V7) {
    Warn("ParseExtBaseCalData");
    std::memset(record, 0, sizeof *record);
  }
  record->version = 0x9030;
  sExtSlotsBody& e = record->slots;
  Places const at = PlacesOf();
  // Slot 0 is the tele group and slot 1 the wide group, the order in which SpecialFn() labels
  // them.
  size_t const groups[2] = {at.tele, at.wide};
  for (int slot = 0; slot < 2; ++slot) {
    size_t const g = groups[slot];
    // The coordinates of a slot without a group stay as they were in the record.
    if (!g) continue;
    // A group is six 3-byte values, translation before rotation, 18 bytes in all: a group at 12
    // ends where the one at 30 begins.
    Coordinate3D t{s.F24(g), s.F24(g + 3), s.F24(g + 6)}, r{s.F24(g + 9), s.F24(g + 12), s.F24(g + 15)};
    // The conversion has to run before the values are stored below. Both groups use the model
    // number in byte 11, and the record keeps the converted number.
    e.extrinsicModel = static_cast<uint8_t>(CoordinateConvertByModel(s.U8(11), t, r));
    e.transX[slot] = t.x, e.transY[slot] = t.y, e.transZ[slot] = t.z;
    e.rotX[slot] = r.x, e.rotY[slot] = r.y, e.rotZ[slot] = r.z;
    if (mForm == kH2V3 || mForm == kH2V7) e.extrinsicPresent[slot] = 1;
  }
  // Forms with a single group set both flags, so that an old flag in the record cannot mark the
  // absent slot as present.
  if (mForm == kH2V2) e.extrinsicPresent[0] = 0, e.extrinsicPresent[1] = 1;
  if (mForm == kH2V4 || mForm == kH2V5 || mForm == kH2V6) e.extrinsicPresent[0] = 1, e.extrinsicPresent[1] = 0;
  e.DEFLdt = s.F24(at.deflDt);
  e.tempCorrectedEFL = s.F32(at.efl);
  e.tempCorrectedTemp = s.F16(at.temp);
  e.refTemp = s.F16(at.refTemp);
  return 0;
}

// Returns 0 even when the record is null or the section is empty, so the result does not show
// whether anything was written.
uint32_t CNVMParserExtCal::GetAPSCalData(sApsCalData* aps) {
  if (!aps || !mSection) return 0;
  CNVMParserBase* o = OwnerOf(Parent());
  if (mForm == kV2) {
    sExtBaseCalData local;
    std::memset(&local, 0, sizeof local);
    // Reuses the full parse, so the project and lens corrections made there also reach the APS
    // fields.
    ParseExtBaseCalData(&local);
    sExtBaseBody const& e = local.base;
    // Four of the chart distances are taken; the one at index 3 is passed over.
    static constexpr int kChart[4] = {0, 1, 2, 4};
    for (int k = 0; k < 4; ++k) aps->chartDistance[k] = static_cast<float>(e.disChart[kChart[k]]);
    uint32_t const project = o ? o->GetBuildInfoCameraProject() : 0;
    uint32_t const version = o ? o->GetBuildInfoProjectVersion() : 0;
    // This case must come before the lists, because project 35 is also in the wide one. It leaves
    // the two temperature fields alone.
    if (project == 35 && version == 27) {
      aps->eflModelTempCoe = static_cast<float>(e.wideDEFLdt * 1000.0);
    } else if (InList(project, {13, 25, 23, 35, 44, 49, 57, 88})) {
      aps->aps_EFL_Model_T = aps->EFL_Temp_Delta = static_cast<float>(e.wideTempCorrectedTemp);
      // The coefficient is scaled by 1000, so 0.0008 becomes 0.8. A project in neither list gets
      // the chart distances and nothing more.
      aps->eflModelTempCoe = static_cast<float>(e.wideDEFLdt * 1000.0);
    } else if (InList(project, {14, 26, 24, 36, 54, 60, 63})) {
      aps->aps_EFL_Model_T = aps->EFL_Temp_Delta = static_cast<float>(e.teleTempCorrectedTemp);
      aps->eflModelTempCoe = static_cast<float>(e.teleDEFLdt * 1000.0);
    }
    return 0;
  }
  // A serial mismatch is reported, and the fields are filled nevertheless.
  Warn("GetAPSCalData");
  Places const at = PlacesOf();
  aps->aps_EFL_Model_T = aps->EFL_Temp_Delta = mSection.F16(at.temp);
  aps->eflModelTempCoe = mSection.F24(at.deflDt) * 1000.0f;
  return 0;
}

// Prints for forms 3 and 7 by way of the print arguments of SpecialFn(); for the other forms it
// does nothing.
void CNVMParserExtCal::PrintData() {
  if (mForm == kH2V3 || mForm == kH2V7) SpecialFn(0, 0, 0, 1);
}

int CNVMParserExtCal::Info() const {
  Outputter()("\n");
  Outputter()("  pExtCal             %p / %3d\n", static_cast<void const*>(mSection.Pointer()),
              mSection ? mSection.U8(0) : -1);
  if (mForm == kH2V7 && !const_cast<CNVMParserExtCal*>(this)->Valid())
    Outputter()("  pExtCal             module serial mismatch: calibration not valid\n");
  return 0;
}

// Takes the same arguments as the distortion version. The V2 form is left out because the dump
// reads the slots view, which that form does not fill.
unsigned long CNVMParserExtCal::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                          unsigned long long d) {
  if (mForm == kV2) return 0;
  tOutputter const out = Outputter();
  if (a == 0 && b == 0 && c == 0 && d == 0) {
    out("%s: %s Help [param] [arg1] [arg2] [arg3]\n", Name(), "SpecialFn");
    out("    [0] [0] [0] [0]: Print help\n");
    out("    [0] [0] [0] [1]: Print calibration data\n");
    return 0;
  }
  if (a != 0 || b != 0 || c != 0 || d != 1) return 0;
  Warn("SpecialFn");
  sExtBaseCalData local;
  std::memset(&local, 0, sizeof local);
  ParseExtBaseCalData(&local);
  sExtSlotsBody const& e = local.slots;
  out("  Distortion model number %u converted to %u\n", unsigned{mSection.U8(11)}, unsigned{e.extrinsicModel});
  static constexpr char const* kLabel[2] = {"TELE_WIDE", "WIDE_SWIDE"};
  for (int slot = 0; slot < 2; ++slot) {
    // Relies on the presence flags set by the parse, so a form with one group prints one block of
    // six lines.
    if (!e.extrinsicPresent[slot]) continue;
    out("  %s transX %f\n", kLabel[slot], e.transX[slot]);
    out("  %s transY %f\n", kLabel[slot], e.transY[slot]);
    out("  %s transZ %f\n", kLabel[slot], e.transZ[slot]);
    out("  %s rotX   %f\n", kLabel[slot], e.rotX[slot]);
    out("  %s rotY   %f\n", kLabel[slot], e.rotY[slot]);
    out("  %s rotZ   %f\n", kLabel[slot], e.rotZ[slot]);
  }
  bool const two = mForm == kH2V2;
  out("  refTemp %f\n", e.refTemp);
  out(two ? "  DEFLdt %f\n" : "  DEFLdt  %f\n", e.DEFLdt);
  out(two ? "  tempCorrectedEFL %f\n" : "  tempCorrectedEFL  %f\n", e.tempCorrectedEFL);
  out("  tempCorrectedTemp %f\n", e.tempCorrectedTemp);
  char name[48];
  snprintf(name, sizeof name, "unsigned char EXTRINSIC_CAL_H2V%u", unsigned{mSection.U8(0)});
  // Dumps the size listed for the form, 62 bytes for form 3 for example, and not the length of the
  // block.
  uint32_t const length = GetSectionSize() ? GetSectionSize() : static_cast<uint32_t>(SizeOf(mForm));
  CNVMParserBase::CStyleByteMapDump(out, mSection.Pointer(), static_cast<int>(length), name);
  return 0;
}

// ---------------------------------------------------------------- lists

namespace nvm_dist {

using Row = sNVMParserListEntry;
using E = CNVMParserExtCal;
constexpr uint16_t kAny = 0xFFFF;

constexpr Row kDistPlain[] = {{&D::Create<D::kV5>, kAny, 1, 5, 0}};
// The order of the rows matters: DistList() cuts its shorter lists out of this table by position.
// The format-1 row must stay first and H2V10 last.
constexpr Row kDistByModule[] = {{&D::Create<D::kV5>, kAny, 1, 5, 0},    {&D::Create<D::kH2V1>, kAny, 2, 1, 0},
                                 {&D::Create<D::kH2V2>, kAny, 2, 2, 0},  {&D::Create<D::kH2V3>, kAny, 2, 3, 0},
                                 {&D::Create<D::kH2V4>, kAny, 2, 4, 0},  {&D::Create<D::kH2V6>, kAny, 2, 6, 0},
                                 {&D::Create<D::kH2V9>, kAny, 2, 9, 0},  {&D::Create<D::kH2V10>, kAny, 2, 10, 0}};
constexpr Row kExtPlain[] = {{&E::Create<E::kV2>, kAny, 1, 2, 0}};
// Cut by position as well: the format-1 row stays first, and H2V6 and H2V7 stay at the end.
constexpr Row kExtByModule[] = {{&E::Create<E::kV2>, kAny, 1, 2, 0},   {&E::Create<E::kH2V2>, kAny, 2, 2, 0},
                                {&E::Create<E::kH2V3>, kAny, 2, 3, 0}, {&E::Create<E::kH2V4>, kAny, 2, 4, 0},
                                {&E::Create<E::kH2V5>, kAny, 2, 5, 0}, {&E::Create<E::kH2V6>, kAny, 2, 6, 0},
                                {&E::Create<E::kH2V7>, kAny, 2, 7, 0}};

// The format-2 lists are the module lists without their first row; the
// revision-3 lists leave out the last format-2 row (distortion) or the
// last two (extrinsic).
sNVMParserList DistList(eNvmSectionKind kind, int revision) {
  bool const dist = kind == kNvmDistCal;
  if (!dist && kind != kNvmExtCal) return {nullptr, 0};
  Row const* plain = dist ? kDistPlain : kExtPlain;
  Row const* module = dist ? kDistByModule : kExtByModule;
  // These are the row counts of the two module tables, written by hand. A new row needs a new
  // count here, or it is never reached.
  uint32_t const n = dist ? 8 : 7;
  switch (revision) {
    case 1:
      return {plain, 1};
    case 2:
      return {module + 1, n - 1};
    case 3:
      // Counted from the second row, 8 - 2 = 6 distortion rows run from H2V1 to H2V9, and 4
      // extrinsic rows from H2V2 to H2V5.
      return {module + 1, dist ? n - 2 : 4};
    case 4:
      return {module, n};
    default:
      return {nullptr, 0};
  }
}

}  // namespace nvm_dist
