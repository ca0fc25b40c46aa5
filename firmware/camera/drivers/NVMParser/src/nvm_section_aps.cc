// The position-sensing (APS common) calibration sections: the layouts of
// each version, the register rules, the project rules of each family, the
// end values, the interaction sets, the resonance-quality correction and
// the visco-elastic block.
#include "camera/nvm_section_aps.h"

#include <cstring>
#include <initializer_list>

#include "camera/nvm_parser_base.h"
#include "yomble/logger.h"

namespace {

// The tag handed to Error and ErrorOnce together with the line number, so a log entry names this
// parser instead of a source path.
constexpr char kFile[] = "CNVMParserAPSComCal";

// An unchecked cast: the parent has to really be a CNVMParserBase. A null parent stays null, which
// is why callers test the result before asking it for build information.
CNVMParserBase* OwnerOf(CObject* parent) { return static_cast<CNVMParserBase*>(parent); }

// The fields read from the section and their offsets in the five base
// layouts: version 6, version 7, format-2 version 2, 3 and 19 (0: the
// layout does not carry the field).
enum Field : int {
  // Each enumerator is a row number in kOffsets, so both lists must keep the same order. A field
  // added here needs its row at the same position, ahead of kFields, which sizes the table.
  kPflChart, kSinglePfl, kEflModel, kItemCodeC, kPflTemp, kPflOffset, kColourCode1, kColourValue1, kResFreq, kResQ,
  kDeltaC0, kLinC0, kBzPos, kBeta, kAlpha, kDeltaA1, kDeltaA2, kRho, kCoilTemp, kCoilRes, kEndstopMI, kCodePair,
  kCodeD, kEndstopTemp, kValuePair, kValueD, kBottomDac, kLinBottomDac, kLinTopDac, kTopDac, kBottomZ,
  kLaserBottom, kLaserTop, kTopZ, kBzP, kBzN, kSectionCodes, kWide6, kSetA, kSetA2, kSetB, kSetB2, kVcmMAum,
  kValueP, kVcmUmmA, kValueQ, kFullTopDac, kFullBottomDac, kFullTopAdc, kFullBottomAdc, kFullTopZ, kFullBottomZ,
  kSaddle, kFields
};
// Rows follow Field, columns follow Layout(). Zero can mean "absent" because byte 0 of a section
// is its version number. For example, kCoilRes sits at 126 in versions 6 and 7 but is missing from
// format 2, so the next field, kEndstopMI, moves from 128 to 114 in format-2 version 2.
constexpr uint16_t kOffsets[kFields][5] = {
    {18, 18, 18, 18, 18},      {20, 20, 20, 20, 20},      {24, 24, 24, 24, 24},      {26, 26, 26, 26, 26},
    {28, 28, 28, 28, 28},      {30, 30, 30, 30, 30},      {34, 34, 32, 32, 32},      {40, 40, 38, 38, 38},
    {50, 50, 46, 46, 46},      {52, 52, 48, 48, 48},      {62, 62, 58, 58, 58},      {71, 71, 67, 67, 67},
    {103, 103, 91, 99, 99},    {109, 109, 97, 105, 105},  {112, 112, 100, 108, 108}, {115, 115, 103, 111, 111},
    {118, 118, 106, 114, 114}, {121, 121, 109, 117, 117}, {124, 124, 112, 120, 120}, {126, 126, 0, 0, 0},
    {128, 128, 114, 122, 122}, {134, 134, 120, 128, 128}, {138, 138, 124, 132, 132}, {144, 144, 130, 138, 138},
    {146, 146, 132, 140, 140}, {150, 150, 136, 144, 144}, {152, 152, 138, 146, 146}, {154, 154, 140, 148, 148},
    {156, 156, 142, 150, 150}, {158, 158, 144, 152, 152}, {160, 160, 146, 154, 154}, {162, 162, 148, 156, 156},
    {164, 164, 150, 158, 158}, {166, 166, 152, 160, 160}, {168, 168, 154, 162, 162}, {171, 171, 157, 165, 165},
    {0, 174, 160, 168, 168},   {184, 184, 170, 178, 178}, {196, 196, 182, 190, 190}, {214, 214, 200, 208, 208},
    {232, 232, 0, 226, 0},     {250, 250, 0, 244, 0},     {268, 268, 254, 262, 226}, {280, 280, 266, 274, 238},
    {283, 283, 269, 277, 241}, {295, 295, 281, 289, 253}, {0, 298, 284, 292, 256},   {0, 300, 286, 294, 258},
    {0, 302, 288, 296, 260},   {0, 304, 290, 298, 262},   {0, 306, 292, 300, 264},   {0, 308, 294, 302, 266},
    {0, 310, 296, 304, 268},
};

// What Make needs to know about one form: its log name, its version, the creation line to print
// with the base version named in it, and the section size requested from FitSection.
struct FormText {
  char const* className;
  uint8_t version;
  char const* note;  // null: the plain creation line
  uint8_t base;
  size_t size;
};
// A note is used directly as the format string, so it must consume exactly name, pointer, section
// version and base version, in that order.
constexpr char kExtends[] = "%s pAPSCommonCal = %p version = 0x%x, NOTE extends on version 0x%x\n";
constexpr char kNameChange[] = "%s pAPSCommonCal = %p version = 0x%x, NOTE only name change to version 0x%x\n";
// Indexed by Form, so the rows must stay in the enum's order. The sizes follow from the last byte
// read: version 8 adds two 2-byte values to version 7's 310 and gives 314, and version 16 adds the
// 42-byte visco-elastic block and gives 356.
constexpr FormText kForms[] = {
    {"CNVMParserAPSComCalV6", 6, nullptr, 0, 298},        {"CNVMParserAPSComCalV7", 7, nullptr, 0, 310},
    {"CNVMParserAPSComCalV8", 8, kExtends, 7, 314},       {"CNVMParserAPSComCalV9", 9, kNameChange, 8, 314},
    {"CNVMParserAPSComCalV16", 16, kExtends, 9, 356},     {"CNVMParserAPSComCal_H2V1", 1, nullptr, 0, 1},
    {"CNVMParserAPSComCal_H2V2", 2, nullptr, 0, 342},     {"CNVMParserAPSComCal_H2V3", 3, nullptr, 0, 350},
    {"CNVMParserAPSComCal_H2V7", 7, kExtends, 2, 344},    {"CNVMParserAPSComCal_H2V16", 16, kExtends, 3, 352},
    {"CNVMParserAPSComCal_H2V17", 17, kExtends, 3, 352},  {"CNVMParserAPSComCal_H2V18", 18, kExtends, 3, 352},
    {"CNVMParserAPSComCal_H2V19", 19, nullptr, 0, 314},
};

// Clamps instead of letting the cast wrap: 40000 becomes 32767, where a bare cast to 16 bits would
// turn it into -25536.
int16_t TruncTo16(double v) {
  int32_t const t = nvm::TruncToInt32(v);
  return static_cast<int16_t>(t > 32767 ? 32767 : t < -32768 ? -32768 : t);
}

}  // namespace

size_t CNVMParserAPSComCal::SizeOf(Form form) { return kForms[form].size; }

// The form is a template argument so that each version has its own function with the same
// signature, whose address can stand in the list rows at the end of this file.
template <CNVMParserAPSComCal::Form F>
CNVMParserSectionBase* CNVMParserAPSComCal::Create(char const* name, CObject* parent, nvm::Image const& section) {
  return Make(F, name, parent, section);
}

CNVMParserSectionBase* CNVMParserAPSComCal::Make(Form form, char const* name, CObject* parent,
                                                 nvm::Image const& section) {
  // Every fixed offset used later relies on this size check. If the section does not fit, no
  // object is made and the caller gets null.
  nvm::Block const b = FitSection(name, section, SizeOf(form));
  if (!b) return nullptr;
  auto* made = new CNVMParserAPSComCal(name, parent, b, form);
  // Format-2 version 1 is handed back without a creation line. Its section is only required to be
  // one byte long.
  if (!made || form == kH2V1) return made;
  FormText const& t = kForms[form];
  void const* at = b.Pointer();
  // A derived version is its base version first: its base's line, then its own.
  if (form == kV8 || form == kV9 || form == kV16)
    CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", kForms[kV7].className, at, b.U8(0));
  // The version printed on the base's line is still the section's own byte 0. A format-2 version 7
  // section therefore logs the H2V2 class name with version 0x7, then its own line naming base
  // 0x2.
  if (form == kH2V7) CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", kForms[kH2V2].className, at, b.U8(0));
  if (form >= kH2V16 && form <= kH2V18)
    CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", kForms[kH2V3].className, at, b.U8(0));
  if (t.note)
    CLogger::Print(t.note, t.className, at, b.U8(0), t.base);
  else
    CLogger::Print("%s pAPSCommonCal = %p version = 0x%x\n", t.className, at, b.U8(0));
  return made;
}

// Selects the kOffsets column. Extending versions share their base's column, and what they append
// is read at literal offsets elsewhere. The default covers format-2 versions 3, 16, 17 and 18;
// version 1 also lands there, but GetAPSCalData returns before any field is read for it.
int CNVMParserAPSComCal::Layout() const {
  switch (mForm) {
    case kV6:
      return 0;
    case kV7:
    case kV8:
    case kV9:
    case kV16:
      return 1;
    case kH2V2:
    case kH2V7:
      return 2;
    case kH2V19:
      return 4;
    default:
      return 3;
  }
}

// Can return 0 for a field the layout lacks. A caller must test for that or be sure of the layout,
// otherwise it would read from the section's version byte.
size_t CNVMParserAPSComCal::At(int field) const { return kOffsets[field][Layout()]; }

int CNVMParserAPSComCal::Info() const {
  Outputter()("\n");
  // A null section is still printed, with -1 in place of the version, so the block is not read.
  Outputter()("  pAPSCommonCal       %p / %3d\n", static_cast<void const*>(mSection.Pointer()),
              mSection ? mSection.U8(0) : -1);
  return 0;
}

// ---------------------------------------------------------------- rules

void CNVMParserAPSComCal::Registers(sApsCalData& a, uint32_t project) const {
  nvm::Block const& s = mSection;
  // Version 6 writes registers for the listed projects only; for any other, the caller's values
  // stay in the record.
  if (mForm == kV6) {
    if (project == 0x17 || project == 0x18 || project == 0x19 || project == 0x23) {
      a.apsCurrentBiasReg = s.BE16(10), a.afeOffsetReg = s.U16(14), a.afeGainReg = s.U16(16);
    } else if (project == 0x1a) {
      // Project 0x1a packs this area differently: the bias is the single byte at 10, the offset
      // moves from 14 to 12, and 14 holds the auxiliary register. Gain stays at 16.
      a.apsCurrentBiasReg = s.U8(10), a.afeOffsetReg = s.U16(12), a.afeAuxReg = s.U16(14), a.afeGainReg = s.U16(16);
    }
    return;
  }
  a.apsCurrentBiasReg = s.BE16(10), a.afeOffsetReg = s.U16(14), a.afeGainReg = s.U16(16);
  // Overrides three of the values for project 0x1a after the common read above. The gain from
  // offset 16 is right for both arrangements, so it is not set again.
  if (!FormatTwo() && project == 0x1a) a.apsCurrentBiasReg = s.U8(10), a.afeOffsetReg = s.U16(12), a.afeAuxReg = s.U16(14);
}

void CNVMParserAPSComCal::ProjectRulesV6(sApsCalData& a, uint32_t project, uint32_t version, uint32_t build) const {
  // Unlike the later versions, version 6 has no default controller number set beforehand, so a
  // project or build not matched here leaves controllerVersion as the caller had it.
  switch (project) {
    case 0x17:
      a.controllerVersion = 8;
      break;
    case 0x18:
    case 0x24:
      a.controllerVersion = 9;
      break;
    case 0x19:
      a.controllerVersion = 10;
      break;
    case 0x1a:
      a.controllerVersion = 11;
      break;
    case 0x23:
      if (version == 0x19 && build == 0x50)
        a.controllerVersion = 8;
      else if (version == 0x19)
        ErrorOnce(kFile, __LINE__, "%s: Unsupport QJ build 0x%02x", "GetAPSCalData", build);
      else
        ErrorOnce(kFile, __LINE__, "%s: Unsupport QJ project version 0x%02x", "GetAPSCalData", version);
      break;
    default:
      break;
  }
  bool const near = project == 0x17 || project == 0x19 || project == 0x23;
  bool const far = project == 0x18 || project == 0x1a;
  a.afChartDistance = near ? 100.0f : far ? 400.0f : 0.0f;
}

// Runs after GetAPSCalData has set the defaults and writes only what differs from them. A project
// that does not mention a field, such as sectionMode for 0x17, relies on that default.
void CNVMParserAPSComCal::ProjectRulesV7(sApsCalData& a, uint32_t project, uint32_t version, uint32_t build,
                                         uint32_t plant) const {
  auto controllers = [&](uint32_t v, uint32_t il, uint32_t idol) {
    a.controllerVersion = v, a.controllerVersionIL = il, a.controllerVersionIDOL = idol;
  };
  switch (project) {
    case 0x17:
      controllers(8, 23, 23), a.afChartDistance = 100.0f, a.sectionModeAux = 1;
      break;
    case 0x18:
      controllers(9, 23, 23), a.afChartDistance = 400.0f, a.sectionModeAux = 1;
      break;
    case 0x19:
      controllers(10, 23, 23), a.afChartDistance = 100.0f;
      break;
    case 0x1a:
      controllers(11, 23, 23), a.afChartDistance = 400.0f;
      break;
    case 0x23:
    case 0x2c: {
      a.afChartDistance = 100.0f, a.sectionMode = 1, a.scaleLow = 0.8f, a.scaleHigh = 1.25f;
      // Accepts builds whose low digit is 0 or 1 and whose high digit is 0 to 4: 0x00, 0x01, 0x10
      // and so on up to 0x41. Build 0x42 fails on the low digit and 0x50 on the high one.
      bool const buildOk = build < 0x60 && (build & 0x0E) == 0 && (build < 0x40 || (build >> 4) == 4);
      // Has to come before the buildOk test, which rejects 0x51. The actuator code picks the
      // controller; with any other code, or no owner, the default 23 remains, and the IL and IDOL
      // numbers stay 23 either way.
      if (version == 0x19 && build == 0x51) {
        CNVMParserBase* o = OwnerOf(Parent());
        uint32_t const actuator = o ? o->GetBuildInfoActuator() : 0;
        if (actuator == 1) a.controllerVersion = 12;
        if (actuator == 2) a.controllerVersion = 14;
      } else if (version == 0x19 && buildOk) {
        controllers(15, 16, 18);
      } else if (version == 0x19) {
        ErrorOnce(kFile, __LINE__, "%s: Unsupport QJ build 0x%02x", "GetAPSCalData", build);
      } else if (version == 0x1b) {
        // Project version 0x1b takes these controllers whatever the build number.
        controllers(15, 16, 18);
      } else {
        ErrorOnce(kFile, __LINE__, "%s: Unsupport QJ project version 0x%02x", "GetAPSCalData", version);
      }
      break;
    }
    case 0x24: {
      controllers(9, 17, 23), a.afChartDistance = 400.0f, a.sectionFlagA = 1, a.sectionModeAux = 1;
      // Accepts 0x00, 0x01, 0x10, 0x11, 0x20, 0x21 and 0x31. Build 0x30 is the exception: its high
      // digit is 3, and then the low digit must not be 0.
      bool const buildOk = build < 0x60 && (build & 0x0E) == 0 &&
                           (build < 0x30 || ((build >> 4) == 3 && (build & 0x0F) != 0));
      if (plant == 1 && buildOk) a.EFL_Temp_Delta_Offset = 2.25f;
      break;
    }
    default:
      // An unsupported project is logged but does not stop the record: the remaining fields are
      // still filled and GetAPSCalData still returns 0.
      controllers(23, 23, 23), a.afChartDistance = 0.0f;
      ErrorOnce(kFile, __LINE__, "%s: Unsupport project 0x%02x", "GetAPSCalData", project);
      break;
  }
}

void CNVMParserAPSComCal::ProjectRulesH2(sApsCalData& a, uint32_t project, uint32_t version) const {
  // scaleLow is not set for this project, so it keeps the default 0.8 given by GetAPSCalData.
  if (project == 0x36) {
    a.controllerVersion = 15, a.controllerVersionIL = 21, a.controllerVersionIDOL = 20;
    a.afChartDistance = 400.0f, a.sectionMode = 1, a.sectionModeAux = 0, a.scaleHigh = 1.25f;
    a.projectHandled = 1, a.secondModuleFlag = 1;
  } else if (project == 0x2c) {
    if (version == 0x15 || version == 0x10) {
      a.controllerVersion = 15, a.controllerVersionIL = 22, a.controllerVersionIDOL = 19;
    } else {
      a.controllerVersion = a.controllerVersionIL = a.controllerVersionIDOL = 23;
      ErrorOnce(kFile, __LINE__, "%s: Unsupport QL project version 0x%02x", "GetAPSCalData", version);
    }
    // Applied to both outcomes of the version test, so projectHandled becomes 1 even when the
    // project version was reported as unsupported.
    a.afChartDistance = 100.0f, a.sectionMode = 1, a.scaleLow = 0.9f, a.scaleHigh = 1.2f, a.projectHandled = 1;
  } else {
    a.controllerVersion = a.controllerVersionIL = a.controllerVersionIDOL = 23;
    a.afChartDistance = 0.0f;
    ErrorOnce(kFile, __LINE__, "%s: Unsupport project 0x%02x", "GetAPSCalData", project);
  }
}

// ---------------------------------------------------------------- fields

void CNVMParserAPSComCal::Fields(sApsCalData& a) const {
  nvm::Block const& s = mSection;
  a.pflChartDistance = static_cast<float>(s.U16(At(kPflChart)));
  // The same two bytes as the line before, read as signed here: 0xFFFF gives 65535 there and -1
  // here.
  a.colorAFCode[0] = static_cast<float>(s.I16(At(kPflChart)));
  a.singleModulePFL = s.Raw4(At(kSinglePfl));
  float const efl = s.F16(At(kEflModel));
  a.aps_EFL_Model_T = a.EFL_Temp_Delta = a.colorAFValue[0] = efl;
  a.itemTempCodeA = TruncTo16(efl);
  a.itemCodeC = s.U16(At(kItemCodeC));
  a.PFL_Temp_Delta = s.F16(At(kPflTemp));
  // Kept as an integer in steps of 1/256: a stored 1.5 becomes 384, and anything finer is cut off.
  a.pflOffset = nvm::TruncToInt32(static_cast<double>(s.F16(At(kPflOffset))) * 256.0);
  a.colorAFCode[1] = static_cast<float>(s.I16(At(kColourCode1)));
  a.colorAFValue[1] = s.F16(At(kColourValue1));
  a.itemTempCodeB = TruncTo16(a.colorAFValue[1]);
  a.afResFreq = s.F16(At(kResFreq));
  a.afResQ = s.F16(At(kResQ));
  // Three-byte values are packed without padding, hence the step of 3. In version 7 they lie at
  // 62, 65 and 68, and kLinC0 follows at 71.
  for (int k = 0; k < 3; ++k) a.APS_Delta_C[k] = s.F24(At(kDeltaC0) + 3 * static_cast<size_t>(k));
  a.APS_Lin_C0 = s.F24(At(kLinC0));
  a.APS_Lin_C1 = s.F24(At(kLinC0) + 3);
  a.pAps_B_zPos = s.F16(At(kBzPos));
  a.beta_Delta = s.F24(At(kBeta));
  a.alpha_Delta = s.F24(At(kAlpha));
  a.APS_Delta_A[0] = s.F24(At(kDeltaA1));
  a.APS_Delta_A[1] = s.F24(At(kDeltaA2));
  a.rho_Delta = s.F24(At(kRho));
  a.coil_init_temp_Delta = a.ApsInitialTemp_Delta = s.F16(At(kCoilTemp));
  // Format 2 does not carry this value, and the record then keeps what the caller had in it.
  if (At(kCoilRes)) a.coilInitialRes_Delta = s.F16(At(kCoilRes));
  a.endstop_MI_Delta = s.I16(At(kEndstopMI));
  a.itemCodePair[0] = s.U16(At(kCodePair));
  a.itemCodePair[1] = s.U16(At(kCodePair) + 2);
  a.itemCodeD = s.U16(At(kCodeD));
  a.endstop_APS_Delta_temp = s.F16(At(kEndstopTemp));
  a.itemValuePair[0] = s.F16(At(kValuePair));
  a.itemValuePair[1] = s.F16(At(kValuePair) + 2);
  a.itemValueD = s.F16(At(kValueD));
  a.Bottom_endStop_DAC = s.I16(At(kBottomDac));
  a.linear_Bottom_Delta_DAC = s.I16(At(kLinBottomDac));
  a.linear_Top_Delta_DAC = s.I16(At(kLinTopDac));
  a.Top_endStop_DAC = s.I16(At(kTopDac));
  a.aps_bottomEndStop_zPos = s.F16(At(kBottomZ));
  a.linear_zLaser_BottomLin = nvm::TruncToInt32(static_cast<double>(s.F16(At(kLaserBottom))) * 256.0);
  a.linear_zLaser_TopLin = nvm::TruncToInt32(static_cast<double>(s.F16(At(kLaserTop))) * 256.0);
  a.aps_topEndStop_zPos = s.F16(At(kTopZ));
  a.Bz_emCoupling_p_Delta = s.F24(At(kBzP));
  a.Bz_emCoupling_n_Delta = s.F24(At(kBzN));
  if (At(kSectionCodes)) {
    a.sectionCodes[0] = s.U16(At(kSectionCodes));
    a.sectionCodes[1] = s.U16(At(kSectionCodes) + 2);
  }
  for (int k = 0; k < 4; ++k) a.aps_vcm_c_mAum[k] = s.F24(At(kVcmMAum) + 3 * static_cast<size_t>(k));
  // One test stands for all six values because they are absent together, in the version 6 layout.
  // The two positions are scaled by 256 like the laser positions but stay floating point, so
  // nothing is cut off.
  if (At(kFullTopDac)) {
    a.aps_topFullLinearRegionDAC = s.I16(At(kFullTopDac));
    a.aps_bottomFullLinearRegionDAC = s.I16(At(kFullBottomDac));
    a.aps_topFullLinearRegionADC = s.I16(At(kFullTopAdc));
    a.aps_bottomFullLinearRegionADC = s.I16(At(kFullBottomAdc));
    a.aps_topFullLinearRegionZPos = s.F16(At(kFullTopZ)) * 256.0f;
    a.aps_bottomFullLinearRegionZPos = s.F16(At(kFullBottomZ)) * 256.0f;
  }
  // Offset 350 is the first byte after the version 3 layout that these versions extend. The range
  // test needs the enum values from kH2V16 to kH2V18 to be adjacent. This must run after
  // GetAPSCalData has zeroed apsModelCode.
  if (mForm >= kH2V16 && mForm <= kH2V18) a.apsModelCode = s.U16(350);
}

void CNVMParserAPSComCal::EndValues(sApsCalData& a, uint32_t project, uint32_t version, uint32_t build,
                                    uint32_t plant) const {
  nvm::Block const& s = mSection;
  // The two values enclose the block of four: in version 7, p is at 280, the four lie from 283 to
  // 294, and q is at 295.
  float const p = s.F24(At(kValueP)), q = s.F24(At(kValueQ));
  auto fromSection = [&] {
    for (int k = 0; k < 4; ++k) a.aps_vcm_c_ummA[k] = s.F24(At(kVcmUmmA) + 3 * static_cast<size_t>(k));
  };
  if (FormatTwo()) {
    fromSection();
    a.vcmSensitivityInv = p, a.vcmSensitivityHP = a.vcmSensitivity = q;
    return;
  }
  bool const fromImage = (project == 0x19 && build == 0x30) ||
                         (mForm == kV6 && project == 0x23 && version == 0x19 && build == 0x50);
  if (fromImage) {
    // These modules keep the four values and the sensitivity in the memory
    // itself: taken only when the memory reaches them.
    CNVMParserBase* o = OwnerOf(Parent());
    nvm::Image const image = o ? o->ImageGet() : nvm::Image();
    // Fifteen bytes are five 3-byte values: four from 1224 to 1235 and the sensitivity at 1236. If
    // they do not fit, the error is logged, those record fields stay as the caller had them, and
    // only the inverse below is still set from the section.
    if (image.Fits(1224, 15)) {
      for (int k = 0; k < 4; ++k) a.aps_vcm_c_ummA[k] = image.F24(1224 + 3 * static_cast<size_t>(k));
      a.vcmSensitivityHP = a.vcmSensitivity = image.F24(1236);
    } else {
      Error(kFile, __LINE__, "%s: memory of %u bytes has no sensitivity block", "GetAPSCalData",
            static_cast<unsigned>(image.Size()));
    }
    a.vcmSensitivityInv = p;
    return;
  }
  fromSection();
  // For these modules p and q trade roles, unless bit 7 of byte 3 is set. That byte is also what
  // the record receives as apsItemFlags.
  bool const exchanged =
      (project == 0x17 || project == 0x18) && build == 0x30 && plant == 2 && !(s.U8(3) & 0x80);
  if (exchanged)
    a.vcmSensitivityInv = q, a.vcmSensitivityHP = a.vcmSensitivity = p;
  else
    a.vcmSensitivityInv = p, a.vcmSensitivityHP = a.vcmSensitivity = q;
}

// Copies one set of six 3-byte values, 18 bytes in all, which is why A2 starts at 214 when A
// starts at 196. The destination must have room for six floats.
void CNVMParserAPSComCal::Run(float* to, int set) const {
  int const field = set == 0 ? kSetA : set == 1 ? kSetA2 : set == 2 ? kSetB : kSetB2;
  size_t const at = At(field);
  // Format-2 versions 2 and 19 have no B sets; the destination is then left untouched.
  if (!at) return;
  for (int k = 0; k < 6; ++k) to[k] = mSection.F24(at + 3 * static_cast<size_t>(k));
}

void CNVMParserAPSComCal::Interaction(sApsCalData& a, uint32_t project, uint32_t version, uint32_t build) const {
  enum Order { kNone, kNormal, kSwapped };
  // Sets A and A2 go to the wide array and B and B2 to the tele array, or the other way round when
  // swapped. Each array takes its sets at 0 to 5 and 8 to 13. Slots 6 and 7 are filled for the
  // wide array only, from the same place in either order.
  auto apply = [&](Order o, bool withWide67) {
    if (o == kNone) return;
    bool const swapped = o == kSwapped;
    Run(&a.oisInterWide[0], swapped ? 2 : 0);
    Run(&a.oisInterWide[8], swapped ? 3 : 1);
    Run(&a.oisInterTele[0], swapped ? 0 : 2);
    Run(&a.oisInterTele[8], swapped ? 1 : 3);
    if (withWide67) {
      a.oisInterWide[6] = mSection.F24(At(kWide6));
      a.oisInterWide[7] = mSection.F24(At(kWide6) + 3);
    }
  };
  auto in = [&](std::initializer_list<uint32_t> set) {
    for (uint32_t v : set)
      if (v == project) return true;
    return false;
  };
  switch (mForm) {
    case kV6:
      apply(in({0x17, 0x23, 0x19}) ? kNormal : in({0x1a, 0x18}) ? kSwapped : kNone, true);
      return;
    case kV7:
    case kV8:
    case kV9:
    case kV16:
      apply(in({0x17, 0x23, 0x2c, 0x19}) ? kNormal : in({0x1a, 0x18, 0x24}) ? kSwapped : kNone, true);
      // Project 0x19 was already stored in normal order by the line above. For this one build and
      // version the second call overwrites all four runs with the swapped order, so the two calls
      // must not change places.
      if (project == 0x19 && build == 0x31 && version == 0x0e) apply(kSwapped, true);
      // In the pass that follows, supported projects get the same values written again. Any other
      // project only logs a message and keeps what the first pass stored, as with project 0x17 in
      // version 9.
      if (mForm == kV7 || mForm == kV8) return;
      // Version 9 and later: the supported projects once more.
      if (in({0x23, 0x2c}))
        apply(kNormal, false);
      else if (project == 0x24)
        apply(kSwapped, false);
      else
        ErrorOnce(kFile, __LINE__, "%s: Unsupport project 0x%02x", "GetAPSCalData", project);
      return;
    case kH2V2:
    case kH2V7:
    case kH2V19:
      // One interaction set: A and A2 to the wide or the tele array.
      if (project == 0x2c || project == 0x36) {
        // Slots 6 and 7 below go to the wide array even when the set itself goes to the tele
        // array.
        float* to = project == 0x2c ? a.oisInterWide : a.oisInterTele;
        Run(&to[0], 0);
        Run(&to[8], 1);
        a.oisInterWide[6] = mSection.F24(At(kWide6));
        a.oisInterWide[7] = mSection.F24(At(kWide6) + 3);
      }
      // Version 7 carries its model code for the tele project only.
      if (mForm == kH2V7 && project == 0x36) a.apsModelCode = mSection.U16(342);
      return;
    default:
      // The version 3 layout carries both the A and B sets, so wide and tele are both filled here.
      apply(project == 0x2c ? kNormal : project == 0x36 ? kSwapped : kNone, true);
      return;
  }
}

// Reads 42 bytes from the given offset: four raw values and a temperature, the same again from 18,
// then three 2-byte values from 36. The section size has to cover all of them, as version 16's
// does with 314 + 42 = 356.
void CNVMParserAPSComCal::Visco(sApsCalData& a, size_t at) const {
  nvm::Block const& s = mSection;
  a.viscoElasticEnable = a.viscoTempModelEnable = 1;
  for (int k = 0; k < 4; ++k) a.viscoLowTemp[k] = s.Raw4(at + 4 * static_cast<size_t>(k));
  a.viscoLowTempValue = s.F16(at + 16);
  for (int k = 0; k < 4; ++k) a.viscoHighTemp[k] = s.Raw4(at + 18 + 4 * static_cast<size_t>(k));
  a.viscoHighTempValue = s.F16(at + 34);
  a.afResFreqHTemp = s.F16(at + 36);
  a.afResQHTemp = s.F16(at + 38);
  a.afResQSaddleHTemp = s.F16(at + 40);
}

// ---------------------------------------------------------------- the record

uint32_t CNVMParserAPSComCal::GetAPSCalData(sApsCalData* aps) {
  // A null record is the only case that returns 1. Format-2 version 1 reports success and leaves
  // the record as it was.
  if (!aps) return 1;
  if (mForm == kH2V1) return 0;
  // Build information from the owner steers everything below. Defaults come first, then the
  // project rules that override them, then the plain fields, then the values whose source or order
  // depends on the project, and last the saddle and visco-elastic part. Fields not written for a
  // version keep the caller's contents.
  sApsCalData& a = *aps;
  nvm::Block const& s = mSection;
  CNVMParserBase* o = OwnerOf(Parent());
  // Without an owner all the build numbers are 0, which matches no project in the rules.
  uint32_t const project = o ? o->GetBuildInfoCameraProject() : 0;
  uint32_t const version = o ? o->GetBuildInfoProjectVersion() : 0;
  uint32_t const build = o ? o->GetBuildInfoCameraBuild() : 0;
  uint32_t const plant = o ? o->GetBuildInfoIntegratorPlantCode() : 0;
  a.cameraVersion = static_cast<uint8_t>(version);
  a.cameraBuild = static_cast<uint8_t>(build);
  a.cameraModule = static_cast<uint8_t>(project);
  a.integratorPlantCode = static_cast<uint8_t>(plant);
  a.cameraConfig = static_cast<uint8_t>(o ? o->GetBuildInfoConfigNumber() : 0);
  a.apsItemFlags = s.U8(3);
  // The module was calibrated: its calibration version is its camera
  // project, the sub-version the number of the base layout the section is
  // read in (a version that extends or renames an older one gives that
  // layout's number, so a version repeating an older one gives its record).
  // Lens control runs a module of calibration version 0 without its
  // position sensing.
  static constexpr uint8_t kLayoutNumbers[5] = {6, 7, 2, 3, 19};
  a.calibrationVersion = static_cast<uint8_t>(project);
  // A format-2 version 17 section therefore reports 3, and a plain version 16 section reports 7.
  a.calibrationSubVersion = kLayoutNumbers[Layout()];
  Registers(a, project);
  // These defaults must be in place before the project rules, which set only their differences,
  // and before Fields and Interaction, which may store an apsModelCode. Version 6 gets none of
  // them.
  if (mForm != kV6) {
    a.controllerVersion = a.controllerVersionIL = a.controllerVersionIDOL = 23;
    a.scaleLow = 0.8f, a.scaleHigh = 1.2f, a.EFL_Temp_Delta_Offset = 0.0f, a.afChartDistance = 0.0f;
    a.sectionFlagA = 1, a.filledBySection = 1, a.sectionMode = a.sectionModeAux = 0, a.secondModuleFlag = 0;
    a.apsModelOption = 0, a.apsModelCode = 0, a.projectHandled = 0;
    if (FormatTwo())
      ProjectRulesH2(a, project, version);
    else
      ProjectRulesV7(a, project, version, build, plant);
  }
  a.apsCalibrationOption = s.U8(2);
  a.clearedCode = 0, a.clearedWord = 0, a.Cross_AF_emCoupling_C0 = a.Cross_AF_emCoupling_C1 = 0.0f;
  Fields(a);
  EndValues(a, project, version, build, plant);
  Interaction(a, project, version, build);
  static constexpr float kCharts[5] = {400.0f, 700.0f, 1000.0f, 1000.0f, 2000.0f};
  // The length comes from the source table, so chartDistance must hold at least five floats.
  std::memcpy(a.chartDistance, kCharts, sizeof kCharts);
  if (mForm != kV6 && o) o->GetAFPeakLimits(&a.afPeakLimits[0], &a.afPeakLimits[1], &a.afPeakLimits[2]);
  // For version 6 this is the only place that sets controllerVersion and afChartDistance.
  if (mForm == kV6) ProjectRulesV6(a, project, version, build);
  // Zero in version 6, which has no such field; only the format-2 branch uses it.
  size_t const saddle = At(kSaddle);
  if (FormatTwo()) {
    a.Cross_AF_emCoupling_C0 = a.Cross_AF_emCoupling_C1 = 0.0f;
    a.afResQSaddle = s.F16(saddle);
    a.afResPhaseSaddle = s.F16(saddle + 2);
    float const q = a.afResQSaddle;
    a.afResQCorrection = 1.0f, a.sectionFlagB = 1;
    // Scales the measured quality to a target of 0.91: a reading of 0.8 gives 0.91 / 0.8 = 1.1375.
    // At or beyond either limit the factor stays 1, which also keeps a zero reading from being a
    // divisor.
    if (project == 0x36 && q > 0.75f && q < 1.05f) a.afResQCorrection = 0.91f / q;
    if (project == 0x2c && q > 0.75f && q < 0.95f) a.afResQCorrection = 0.85f / q;
    // The block starts right after the two saddle values. In format-2 version 2 that is 296 + 4 =
    // 300, and its 42 bytes end at 342, the size of the section.
    Visco(a, saddle + 4);
    if (mForm != kH2V2 && mForm != kH2V3) {
      a.apsModelOption = 1;
      // Replaces the high temperature that Visco has just stored with the coil's initial
      // temperature, so it has to come after that call.
      if (project == 0x2c && version == 0x10 && plant == 11) a.viscoHighTempValue = s.F16(At(kCoilTemp));
    }
  } else if (mForm == kV8 || mForm == kV9 || mForm == kV16) {
    a.Cross_AF_emCoupling_C0 = a.Cross_AF_emCoupling_C1 = 0.0f;
    // Offset 310 is where the version 7 layout ends; versions 8, 9 and 16 append these two values
    // there.
    a.afResQSaddle = s.F16(310);
    a.afResPhaseSaddle = s.F16(312);
    a.afResQCorrection = 1.0f;
    if (project == 0x23 || project == 0x2c) {
      a.sectionFlagB = 1;
      // Held as a double so that both the limits and the division use double precision; 0.8 gives
      // about 1.0625, narrowed to float only at the end.
      double const q = a.afResQSaddle;
      if (q > 0.75 && q < 0.95) a.afResQCorrection = static_cast<float>(0.85 / q);
    }
    if (mForm == kV16) Visco(a, 314);
  }
  return 0;
}

// ---------------------------------------------------------------- lists

namespace nvm_aps {

using A = CNVMParserAPSComCal;
using Row = sNVMParserListEntry;
constexpr uint16_t kAny = 0xFFFF;

// In each row the third value is the format, 1 here and 2 for the H2 forms, and the fourth is the
// version. Both must agree with the form named in Create.
constexpr Row kPlain[] = {{&A::Create<A::kV6>, kAny, 1, 6, 0},
                          {&A::Create<A::kV7>, kAny, 1, 7, 0},
                          {&A::Create<A::kV8>, kAny, 1, 8, 0},
                          {&A::Create<A::kV9>, kAny, 1, 9, 0},
                          {&A::Create<A::kV16>, kAny, 1, 16, 0}};
// Version 19 has to stay last, because revision 3 leaves it out by taking only the first seven
// rows.
constexpr Row kH2[] = {{&A::Create<A::kH2V1>, kAny, 2, 1, 0},   {&A::Create<A::kH2V2>, kAny, 2, 2, 0},
                       {&A::Create<A::kH2V3>, kAny, 2, 3, 0},   {&A::Create<A::kH2V7>, kAny, 2, 7, 0},
                       {&A::Create<A::kH2V16>, kAny, 2, 16, 0}, {&A::Create<A::kH2V17>, kAny, 2, 17, 0},
                       {&A::Create<A::kH2V18>, kAny, 2, 18, 0}, {&A::Create<A::kH2V19>, kAny, 2, 19, 0}};
// Repeats the rows of both tables above, so a new version has to be entered here as well as in its
// own table.
constexpr Row kByModule[] = {{&A::Create<A::kV6>, kAny, 1, 6, 0},     {&A::Create<A::kV7>, kAny, 1, 7, 0},
                             {&A::Create<A::kV8>, kAny, 1, 8, 0},     {&A::Create<A::kV9>, kAny, 1, 9, 0},
                             {&A::Create<A::kV16>, kAny, 1, 16, 0},   {&A::Create<A::kH2V1>, kAny, 2, 1, 0},
                             {&A::Create<A::kH2V2>, kAny, 2, 2, 0},   {&A::Create<A::kH2V3>, kAny, 2, 3, 0},
                             {&A::Create<A::kH2V7>, kAny, 2, 7, 0},   {&A::Create<A::kH2V16>, kAny, 2, 16, 0},
                             {&A::Create<A::kH2V17>, kAny, 2, 17, 0}, {&A::Create<A::kH2V18>, kAny, 2, 18, 0},
                             {&A::Create<A::kH2V19>, kAny, 2, 19, 0}};

// Revision 1: the plain rows; 2: the format-2 rows; 3: those without
// version 19; 4: all thirteen.
sNVMParserList ApsList(int revision) {
  // The counts are written by hand and must follow the tables. The tables have static lifetime, so
  // the returned pointers stay valid. An unknown revision gives a null list of length 0.
  switch (revision) {
    case 1:
      return {kPlain, 5};
    case 2:
      return {kH2, 8};
    case 3:
      return {kH2, 7};
    case 4:
      return {kByModule, 13};
    default:
      return {nullptr, 0};
  }
}

}  // namespace nvm_aps
