// The sensor-shift stabilisation sections and their re-calibration: the
// hall-to-drive alignment found at creation, the conversion into the
// controller's fixed-point forms, the second-order terms, the mechanical
// and contact end stops, the visco-elastic model and the controller choice
// of each version.
#include "camera/nvm_section_vusk.h"

#include <cmath>
#include <initializer_list>

#include "camera/nvm_parser_dual.h"
#include "yomble/logger.h"

namespace {

constexpr char kFile[] = "CNVMParserDorvaneCal";
constexpr double kPi = 3.141592653589793;
constexpr int kStopLimit = 23040;  // 90 um in 24.8

// The cast is unchecked and passes a null parent straight through, so callers test the result
// before asking it for build information.
CNVMParserBase* OwnerOf(CObject* parent) { return static_cast<CNVMParserBase*>(parent); }

using F = CNVMParserDorvaneCal;
// One row per form. A form that is its own base ends the chain, and a null note selects the plain
// log line in Make because a root has no base version to print. size is the byte count handed to
// FitSection.
struct FormText {
  char const* className;
  F::Form base;  // itself for a root
  char const* note;
  size_t size;
};
constexpr char kExtends[] = "%s pDorvaneCal = %p version = 0x%x, NOTE extends on version 0x%x\n";
// Indexed directly by Form, as is kVersionOf, so the rows of both tables must stay in the order of
// the enumerators. A new form needs a row in each. The base column also decides which decoding
// steps GetOISCalData runs, not just what is logged.
constexpr FormText kForms[] = {
    {"CNVMParserDorvaneCalV4", F::kV4, nullptr, 134},
    {"CNVMParserDorvaneCalV5", F::kV4, kExtends, 166},
    {"CNVMParserDorvaneCalV6", F::kV5, "%s pDorvaneCal = %p version = 0x%x, NOTE only name change from version 0x%x\n",
     166},
    {"CNVMParserDorvaneCal_H2V5", F::kH2V5, nullptr, 166},
    {"CNVMParserDorvaneCal_H2V6", F::kH2V5, "%s pDorvaneCal = %p version = 0x%x, NOTE based on version 0x%x\n", 166},
    {"CNVMParserDorvaneCal_H2V7", F::kH2V6, kExtends, 184},
    {"CNVMParserDorvaneCal_H2V8", F::kH2V7, kExtends, 196},
    {"CNVMParserDorvaneCal_H2V9", F::kH2V8, kExtends, 220},
    {"CNVMParserDorvaneCal_H2V10", F::kH2V9, kExtends, 220},
    {"CNVMParserDorvaneCal_H2V16", F::kH2V7, kExtends, 208},
    {"CNVMParserDorvaneCal_H2V17", F::kH2V9, kExtends, 220},
};
constexpr uint8_t kVersionOf[] = {4, 5, 6, 5, 6, 7, 8, 9, 10, 16, 17};

// Whether `form` runs the steps of `of` (itself or a base in its chain).
bool Runs(F::Form form, F::Form of) {
  // Walks from derived to root and stops at the form that is its own base. For kH2V16 the walk is
  // kH2V16, kH2V7, kH2V6, kH2V5, so it runs the kH2V7 steps but not those of kH2V8, whereas kH2V17
  // passes through kH2V9 and kH2V8 as well.
  for (F::Form f = form;; f = kForms[f].base) {
    if (f == of) return true;
    if (kForms[f].base == f) return false;
  }
}

// The divisions of one call: a divisor that is zero or not finite leaves
// the field it derives as the caller had it, with one error line a call.
struct Divisions {
  bool bad = false;
  // bad is sticky: one refused divisor marks the whole call, while the result still tells the
  // caller about this divisor alone.
  bool Usable(double d) {
    bool const ok = nvm::UsableDivisor(d);
    bad = bad || !ok;
    return ok;
  }
};

int16_t Saturate16(double v) {
  int32_t const t = nvm::TruncToInt32(v);
  return static_cast<int16_t>(t > 32767 ? 32767 : t < -32768 ? -32768 : t);
}

}  // namespace

CNVMParserDorvaneCal::CNVMParserDorvaneCal(char const* name, CObject* parent, nvm::Block const& section, Form form)
    : CNVMParserDorvaneCalBase(name, parent, section), mForm(form) {
  // Bytes 36 and 40 are the angles Base reads as B, and 12 and 16 those it reads as tX and tY when
  // the quad set is off. The four half floats are not taken in byte order: 48, 54, 52, 50.
  AlignmentDetectParams p{{section.F32(36), section.F32(40), section.F32(12), section.F32(16)},
                          {section.F16(48), section.F16(54), section.F16(52), section.F16(50)}};
  DetectHxBxAlignment(p);
}

size_t CNVMParserDorvaneCal::SizeOf(Form form) { return kForms[form].size; }

// Fixing the form as a template argument gives each version its own function with one shared
// signature, which is what the list rows at the end store.
template <CNVMParserDorvaneCal::Form Fm>
CNVMParserSectionBase* CNVMParserDorvaneCal::Create(char const* name, CObject* parent, nvm::Image const& section) {
  return Make(Fm, name, parent, section);
}

// Returns null when the section does not fit the form. Otherwise the caller receives an object
// made with new.
CNVMParserSectionBase* CNVMParserDorvaneCal::Make(Form form, char const* name, CObject* parent,
                                                  nvm::Image const& section) {
  nvm::Block const b = FitSection(name, section, SizeOf(form));
  if (!b) return nullptr;
  auto* made = new CNVMParserDorvaneCal(name, parent, b, form);
  if (!made) return nullptr;
  // Each level of the chain, the root first.
  Form chain[8];
  int n = 0;
  // Collects derived to root. The deepest chains, from kH2V10 and kH2V17 down to kH2V5, have six
  // entries, so eight slots suffice; a deeper hierarchy needs a larger array.
  for (Form f = form;; f = kForms[f].base) {
    chain[n++] = f;
    if (kForms[f].base == f) break;
  }
  // Bit 7 of the first byte is not part of the version: Base reads it as the mark of a valid quad
  // set.
  uint8_t const version = b.U8(0) & 0x7F;
  void const* at = b.Pointer();
  // Counting down from the end of the chain logs the root first. For kV6 the lines name V4, then
  // V5 extending version 4, then V6 renamed from version 5. Each line shows the version found in
  // the section, not that of its level.
  while (n-- > 0) {
    FormText const& t = kForms[chain[n]];
    if (t.note)
      CLogger::Print(t.note, t.className, at, version, kVersionOf[t.base]);
    else
      CLogger::Print("%s pDorvaneCal = %p version = 0x%x\n", t.className, at, version);
  }
  return made;
}

// Without a parent the project is 0, which matches no case below and so takes the
// unsupported-project paths.
uint32_t CNVMParserDorvaneCal::Project() const {
  CNVMParserBase* o = OwnerOf(Parent());
  return o ? o->GetBuildInfoCameraProject() : 0;
}

// Like the other record getters here, returns 1 for a null record and 0 otherwise. The register
// value is stored big-endian, unlike the fields read through the plain accessors.
uint32_t CNVMParserDorvaneCal::GetAPSCalData(sApsCalData* aps) {
  if (!aps) return 1;
  aps->oisBiasReg = mSection.BE16(2);
  return 0;
}

// ---------------------------------------------------------------- end stops

void CNVMParserDorvaneCal::Stops(sOisCalData& r, uint8_t iterations, bool linear, size_t hall, size_t drive,
                                 int32_t* stops) const {
  // hall and drive are byte offsets of 16-byte tables holding four pairs of 16-bit values, the
  // first axis at +0 and the second at +2 of each pair. Thus hall = 60 covers bytes 60 to 75. A
  // drive of 0 means there is no table and the codes are synthesised from radiansFromXtoB, which
  // must therefore already be set in r.
  nvm::Block const& s = mSection;
  float offsets[2];
  CheckHxSignFlip(offsets, s.F16(24), s.F16(26), true);
  QuadParams codes[2];
  if (drive == 0) {
    // The corner drive codes: +-1023 by the sign of each projection.
    float const proj[4] = {std::cos(r.radiansFromXtoB[0]), std::sin(r.radiansFromXtoB[0]),
                           std::cos(r.radiansFromXtoB[1]), std::sin(r.radiansFromXtoB[1])};
    for (int axis = 0; axis < 2; ++axis)
      for (int half = 0; half < 2; ++half) {
        // Each projection fills a positive-end and a negative-end code. At 135 degrees the cosine
        // is negative and the sine positive, giving -1023, 1023, 1023, -1023. A projection of
        // exactly zero counts as positive.
        float const sign = proj[2 * axis + half] >= 0 ? 1.0f : -1.0f;
        codes[axis].v[2 * half] = 1023.0f * sign;
        codes[axis].v[2 * half + 1] = -1023.0f * sign;
      }
  } else {
    for (int k = 0; k < 4; ++k) {
      codes[0].v[k] = static_cast<float>(s.I16(drive + 4 * static_cast<size_t>(k)));
      codes[1].v[k] = static_cast<float>(s.I16(drive + 2 + 4 * static_cast<size_t>(k)));
    }
  }
  QuadParams first, second, out{};
  for (int k = 0; k < 4; ++k) {
    first.v[k] = static_cast<float>(s.I16(hall + 4 * static_cast<size_t>(k)));
    second.v[k] = static_cast<float>(s.I16(hall + 2 + 4 * static_cast<size_t>(k)));
  }
  ComputeHardStop(&r, iterations, linear, kStopLimit, offsets, codes, first, second, out);
  // Writes four consecutive 32-bit values from the address given. Callers pass the first stop
  // field of a group, so the four fields of each group must stay adjacent in the record and keep
  // this order.
  for (int k = 0; k < 4; ++k) stops[k] = nvm::TruncToInt32(out.v[k]);
}

// ---------------------------------------------------------------- the record

void CNVMParserDorvaneCal::Base(sOisCalData& r, float fudge) const {
  // Fills the part of the record shared by all forms; the later steps in GetOISCalData overwrite
  // some of it. A fudge of exactly -1.0f, the value GetFudgeFactor of the re-calibration returns
  // when it has none, selects the section's own factor at byte 6.
  nvm::Block const& s = mSection;
  CNVMParserBase* o = OwnerOf(Parent());
  uint32_t const project = Project();
  uint32_t const build = o ? o->GetBuildInfoCameraBuild() : 0;
  uint32_t const version = o ? o->GetBuildInfoProjectVersion() : 0;
  bool const one = FormatOne();
  // The mask below clears bits 0x01, 0x02, 0x08 and 0x10 and rebuilds them; the other bits keep
  // the caller's value for now. An unswapped section of format two with a valid quad set
  // contributes 0x0B, and the same in format one contributes 0x0A.
  uint8_t const quadValid = s.U8(0) & 0x80 ? 1 : 0;
  // Step 1: flags, signs, margin.
  r.flags = static_cast<uint8_t>((r.flags & ~0x1B) | (Swapped() ? 0x10 : 0) | 0x08 | (quadValid << 1) |
                                 (one ? 0 : quadValid));
  r.signHx[0] = Sign(0), r.signHx[1] = Sign(1);
  if (!one) r.contactHardStopMargin = 25;
  // Steps 2 and 3: fudge factor, actuator, controllers.
  r.calFudgeFactor = fudge == -1.0f ? s.F16(6) : fudge;
  r.focusActuatorID = static_cast<uint8_t>(o ? o->GetBuildInfoActuator() : 0);
  // 26 stays in place wherever the project switch does not choose a controller, for example as the
  // IL version of projects 0x17 and 0x18.
  r.controllerVersion = r.controllerVersionIL = 26;
  // Both bits must start clear: 0x40 is set again only for a handled project, and 0x80 only by the
  // board adjustment in FormatOneAdditions.
  r.flags &= static_cast<uint8_t>(~0xC0);
  // Format one carries no visco-elastic model here, so stale values are wiped. In format two the
  // fields keep the caller's contents unless a ViscoOne or ViscoTwo step fills them.
  if (one) {
    for (auto& axis : r.viscoElastic)
      for (float& v : axis) v = 0.0f;
    r.viscoElasticWeight = 0, r.viscoElasticFlag = 0;
  }
  // Step 4: the project.
  float k = 0.0f;
  uint8_t iterations = 0;
  bool linear = false, handled = true;
  bool const actuator1 = r.focusActuatorID == 1;
  if (one) {
    // k scales the conversions of step 8. An unknown project leaves it at 0, which is not a usable
    // divisor: micronsToB then keeps the caller's values, hToMicrons, which has k in the
    // numerator, comes out as 0, and the divisor error is logged too.
    switch (project) {
      case 0x23:
      case 0x2c:
        k = 1.4f, r.controllerVersion = actuator1 ? 15 : 13, r.controllerVersionIL = 20;
        // Builds 0x50 to 0x5f of this version use a factor of 1.0, even over a fudge passed in by
        // the caller.
        if (version == 0x19 && (build >> 4) == 5) r.calFudgeFactor = 1.0f;
        break;
      case 0x17:
        k = 1.22f, r.controllerVersion = actuator1 ? 15 : 13;
        break;
      case 0x18:
        k = 1.0f, r.controllerVersion = actuator1 ? 19 : 17, iterations = 2, linear = true;
        break;
      case 0x24:
        k = 1.0f, r.controllerVersion = actuator1 ? 19 : 17, r.controllerVersionIL = 21, iterations = 2;
        break;
      case 0x19:
        // The project gets a scale and a controller but is not marked handled, so bit 0x40 stays
        // clear without an error line.
        k = 1.22f, r.controllerVersion = actuator1 ? 10 : 9, handled = false;
        break;
      default:
        handled = false;
        ErrorOnce(kFile, __LINE__, "%s: Unsupport project 0x%02x", "GetOISCalData", project);
        break;
    }
  } else if (project == 0x2c) {
    k = 1.4f, r.controllerVersion = r.controllerVersionIL = 22;
  } else if (project == 0x36) {
    k = 1.0f, r.controllerVersion = r.controllerVersionIL = 23, iterations = 2;
    // Clearing 0x02 here has effect further down: step 7 and Quad8 both test the flag, not the
    // section's own bit 7, so this must come before them.
    if (build == 0x50) iterations = 0, r.flags &= static_cast<uint8_t>(~0x02);  // no quad set for this module
  } else {
    handled = false;
    ErrorOnce(kFile, __LINE__, "%s: Unsupport project 0x%02x", "GetOISCalData", project);
  }
  if (handled) r.flags |= 0x40;
  // Step 5: plain copies.
  r.hallOffsetTrim[0] = s.U8(4), r.hallOffsetTrim[1] = s.U8(5);
  r.modelCoeffA[0] = s.F16(56), r.modelCoeffA[1] = s.F16(58);
  r.modelCoeffB[0] = s.F16(32), r.modelCoeffB[1] = s.F16(34);
  r.vuskHallSpinMode = s.U8(77);
  // Step 6: neutral position and vertical-field coupling.
  int neutral[2];
  // The half floats are scaled to 8 fractional bits, so 1.5 is stored as 384. The same two values
  // serve Stops as unscaled offsets.
  CheckHxSignFlip(neutral, nvm::TruncToInt32(static_cast<double>(s.F16(24)) * 256.0),
                  nvm::TruncToInt32(static_cast<double>(s.F16(26)) * 256.0), true);
  r.neutralHallPosition[0] = neutral[0], r.neutralHallPosition[1] = neutral[1];
  // The halves interleave in the section: bytes 78 and 80 are n and p of the first axis, 82 and 84
  // those of the second.
  CheckHxSignFlip(r.vusk_BzH_emCoupling_p, s.F16(80), s.F16(84), true);
  CheckHxSignFlip(r.vusk_BzH_emCoupling_n, s.F16(78), s.F16(82), true);
  // For these builds three of the four coupling terms are dropped; only the first p term survives.
  if (one && project == 0x18 && (build == 0x31 || build == 0x20)) {
    r.vusk_BzH_emCoupling_n[0] = r.vusk_BzH_emCoupling_n[1] = 0.0f;
    r.vusk_BzH_emCoupling_p[1] = 0.0f;
  }
  // Step 7: the coefficient set.
  double const f = r.calFudgeFactor, kk = k, w1 = Kept(0), w2 = Kept(1), s1 = Sign(0), s2 = Sign(1);
  Divisions div;
  float A[2], B[2];
  double h0, h1, tX, tY;
  // Read from the record instead of quadValid, because the project step may have switched the quad
  // set off.
  bool const quad = r.flags & 0x02;
  if (!quad) {
    CheckHxSignFlip(A, s.F16(28), s.F16(30), false);
    CheckHxSignFlip(B, s.F32(36), s.F32(40), false);
    h0 = s.F16(8), h1 = s.F16(10), tX = s.F32(12), tY = s.F32(16);
    // The second-order terms are zeroed so that a reused record does not carry over those of an
    // earlier section.
    for (float* q : {r.vusk_H0_quad_y, r.vusk_H1_quad_x, r.vusk_B1_quad_y, r.vusk_B2_quad_x}) q[0] = q[1] = 0.0f;
  } else {
    // The quad set is made of 24-bit floats, the last of them read here at byte 131. It ends at
    // byte 134, exactly the size of the shortest form.
    CheckHxSignFlip(A, s.F24(113), s.F24(119), false);
    CheckHxSignFlip(B, s.F24(110), s.F24(116), false);
    h0 = s.F24(89), h1 = s.F24(95), tX = s.F24(86), tY = s.F24(92);
    // The first term is scaled by the fudge factor and 256, and the second is also divided by k.
    // With f = 1 and k = 1.4, a second term of 0.0014 becomes 0.256. If k is unusable, only q[1]
    // keeps the caller's value.
    auto pair = [&](float* q, double first, double second, double divisor) {
      q[0] = static_cast<float>(first * f * 256.0 / divisor);
      if (div.Usable(kk)) q[1] = static_cast<float>(second * f * 256.0 / kk / divisor);
    };
    pair(r.vusk_B1_quad_y, s.F24(104), s.F24(107), 1.0);
    pair(r.vusk_B2_quad_x, s.F24(98), s.F24(101), 1.0);
    // These terms do not pass through CheckHxSignFlip, so the axis sign is multiplied in by hand.
    if (div.Usable(w1)) pair(r.vusk_H0_quad_y, s.F24(128) * s1, s.F24(131) * s1, w1);
    if (div.Usable(w2)) pair(r.vusk_H1_quad_x, s.F24(122) * s2, s.F24(125) * s2, w2);
  }
  // The cross-axis terms are zero at this stage; Quad8 fills them for the forms and project that
  // have them.
  r.vusk_H1_quad_y[0] = r.vusk_H1_quad_y[1] = 0.0f;
  r.vusk_H0_quad_x[0] = r.vusk_H0_quad_x[1] = 0.0f;
  // Step 8: conversions, truncated toward zero.
  double const a0 = A[0], a1 = A[1];
  // Signed 16-bit values with 8 fractional bits: h0 = 1.5 with f = k = 1 gives 384, and a quotient
  // of 128 or more saturates at 32767.
  if (div.Usable(f) && div.Usable(kk)) {
    r.micronsToB[0] = Saturate16(h0 / f / kk * 256.0);
    r.micronsToB[1] = Saturate16(h1 / f / kk * 256.0);
  }
  if (div.Usable(f)) {
    // Sixteen fractional bits: k = 1, f = 1, a0 = 4 and w1 = 0.5 give 65536 / 2 = 32768, that is
    // 0.5. The whole product is tested as the divisor, since a0 or w1 being zero would spoil it
    // alike.
    if (div.Usable(a0 / f * w1)) r.hToMicrons[0] = nvm::TruncToInt32(kk * 65536.0 / ((a0 / f) * w1));
    if (div.Usable(a1 / f * w2)) r.hToMicrons[1] = nvm::TruncToInt32(kk * 65536.0 / ((a1 / f) * w2));
    // The remainder 1 - w scaled by the ratio of the two gains: a0 = 4, h0 = 2 and w1 = 0.5 give 2
    // * 0.5 * 65536 = 65536.
    if (div.Usable(h0 / f)) r.emCoupling[0] = nvm::TruncToInt32((a0 / f) / (h0 / f) * (1.0 - w1) * 65536.0);
    if (div.Usable(h1 / f)) r.emCoupling[1] = nvm::TruncToInt32((a1 / f) / (h1 / f) * (1.0 - w2) * 65536.0);
  }
  // Both axes go through one CheckHxSignFlip call, so a bad divisor on either axis leaves both
  // results as they were.
  if (div.Usable(a0) && div.Usable(a1) && div.Usable(w1) && div.Usable(w2))
    CheckHxSignFlip(r.hToBScaling, static_cast<float>(h0 / a0 / w1), static_cast<float>(h1 / a1 / w2), false);
  if (div.Usable(w1) && div.Usable(w2))
    CheckHxSignFlip(r.emCorrection, static_cast<float>((1.0 - w1) * s1 / w1), static_cast<float>((1.0 - w2) * s2 / w2),
                    false);
  // A negative axis sign amounts to a half turn, so 180 degrees come off first: 190 degrees with a
  // negative sign becomes 10 degrees, about 0.175 rad.
  r.radiansFromXtoH[0] = static_cast<float>((s1 < 0 ? B[0] - 180.0 : B[0]) * kPi / 180.0);
  r.radiansFromXtoH[1] = static_cast<float>((s2 < 0 ? B[1] - 180.0 : B[1]) * kPi / 180.0);
  // These angles must be stored before the first Stops call, which derives its corner codes from
  // them.
  r.radiansFromXtoB[0] = static_cast<float>(tX * kPi / 180.0);
  r.radiansFromXtoB[1] = static_cast<float>(tY * kPi / 180.0);
  if (div.bad) Error(kFile, __LINE__, "%s: %s: invalid divisor", Name(), "GetOISCalData");
  // Steps 9 to 11: the end stops.
  Stops(r, iterations, linear, 60, 0, &r.hardStopPX);
  // kV4 ends at byte 134 and has no contact tables, so format one leaves here with 0x20 clear.
  // From kV5 on, FormatOneAdditions computes the contact stops and sets the bit.
  if (one) {
    r.flags &= static_cast<uint8_t>(~0x20);
    return;
  }
  // The drive table at 134 and the hall table at 150 end at byte 166, the size of the shortest
  // form of format two.
  Stops(r, iterations, false, 150, 134, &r.contactHardStopPX);
  r.flags |= 0x20;
}

void CNVMParserDorvaneCal::FormatOneAdditions(sOisCalData& r) const {
  // Must follow Base, which clears flags 0x20 and 0x80. An unsupported project is logged and keeps
  // the margin already in the record, but its contact stops are still computed.
  uint32_t const project = Project();
  uint8_t iterations = 0;
  if (project == 0x23) {
    r.contactHardStopMargin = 35;
  } else if (project == 0x2c || project == 0x24) {
    r.contactHardStopMargin = 25;
    if (project == 0x24) iterations = 2;
  } else {
    ErrorOnce(kFile, __LINE__, "%s: Unsupport project 0x%02x", "GetOISCalData", project);
  }
  Stops(r, iterations, false, 150, 134, &r.contactHardStopPX);
  CNVMParserBase* o = OwnerOf(Parent());
  uint32_t const board = CNVMParserDualCamera::BoardId();
  // Has to come after Stops, which overwrites these four fields. On the 24.8 scale of kStopLimit
  // the P stops move down by 10 um and the N stops up by 20 um.
  if (project == 0x23 && o && o->GetBuildInfoProjectVersion() == 0x1b && board == 0xc4) {
    r.contactHardStopPX -= 2560, r.contactHardStopPY -= 2560;
    r.contactHardStopNX += 5120, r.contactHardStopNY += 5120;
    r.flags |= 0x80;
  }
  r.flags |= 0x20;
}

// step only names the calling operation in the error line. An unsupported project falls back to
// zero iterations.
uint8_t CNVMParserDorvaneCal::IterationsByProject(char const* step) const {
  uint32_t const project = Project();
  if (project == 0x2c) return 0;
  if (project == 0x36) return 2;
  ErrorOnce(kFile, __LINE__, "%s: Unsupport project 0x%02x", step, project);
  return 0;
}

void CNVMParserDorvaneCal::Quad8(sOisCalData& r) const {
  nvm::Block const& s = mSection;
  uint8_t const iterations = IterationsByProject("GetOISCalData");
  // Replaces the second-order terms of Base with a set that includes the cross-axis ones. There is
  // no division by k because Base uses k = 1.0 for project 0x36.
  if (Project() == 0x36 && (r.flags & 0x02)) {
    double const f = r.calFudgeFactor, w1 = Kept(0), w2 = Kept(1);
    for (int e = 0; e < 2; ++e) {
      size_t const d = 3 * static_cast<size_t>(e);
      r.vusk_B1_quad_y[e] = static_cast<float>(s.F24(104 + d) * f * 256.0);
      r.vusk_B2_quad_x[e] = static_cast<float>(s.F24(98 + d) * f * 256.0);
    }
    Divisions div;
    // The sign and axis handling works on pairs, so both weights must be usable before any H term
    // is replaced. The B terms above need neither.
    bool const ok = div.Usable(w1) && div.Usable(w2);
    for (int e = 0; ok && e < 2; ++e) {
      size_t const d = 3 * static_cast<size_t>(e);
      float pq[2];
      CheckHxSignFlip(pq, s.F24(128 + d), s.F24(134 + d), true);
      r.vusk_H0_quad_y[e] = static_cast<float>(pq[0] * f * 256.0 / w1);
      r.vusk_H1_quad_y[e] = static_cast<float>(pq[1] * f * 256.0 / w2);
      CheckHxSignFlip(pq, s.F24(140 + d), s.F24(122 + d), true);
      r.vusk_H0_quad_x[e] = static_cast<float>(pq[0] * f * 256.0 / w1);
      r.vusk_H1_quad_x[e] = static_cast<float>(pq[1] * f * 256.0 / w2);
    }
    if (div.bad) Error(kFile, __LINE__, "%s: %s: invalid divisor", Name(), "GetOISCalData");
  }
  Stops(r, iterations, false, 60, 0, &r.hardStopPX);
  // In this layout the extra coefficients reach byte 146 and push both contact tables back by 12
  // bytes. Base has already computed contact stops from the shorter layout's offsets, so this call
  // must overwrite them.
  Stops(r, iterations, false, 162, 146, &r.contactHardStopPX);
}

void CNVMParserDorvaneCal::ViscoOne(sOisCalData& r, size_t at, size_t temp) const {
  // Per axis: tau1, tau2, rho1, rho2, resonance Hz, resonance Q, temperature.
  for (int axis = 0; axis < 2; ++axis) {
    // The section stores tau and rho side by side for each axis, while the record groups both taus
    // before both rhos; hence the second value goes to slot 2. The second-order and resonance
    // slots are zeroed, and both axes share one temperature.
    float* v = r.viscoElastic[axis];
    size_t const a = at + 8 * static_cast<size_t>(axis);
    v[0] = mSection.F32(a), v[2] = mSection.F32(a + 4);
    v[1] = v[3] = v[4] = v[5] = 0.0f;
    v[6] = mSection.F16(temp);
  }
  r.viscoElasticWeight = 1, r.viscoElasticFlag = 0;
}

void CNVMParserDorvaneCal::ViscoTwo(sOisCalData& r, size_t tau1, size_t tau2, size_t res) const {
  for (int axis = 0; axis < 2; ++axis) {
    float* v = r.viscoElastic[axis];
    size_t const a = 8 * static_cast<size_t>(axis), h = 2 * static_cast<size_t>(axis);
    // A tau1 of 0 means the first-order terms are already in the record, left there by an earlier
    // ViscoOne.
    if (tau1) v[0] = mSection.F32(tau1 + a), v[2] = mSection.F32(tau1 + a + 4);
    v[1] = mSection.F32(tau2 + a), v[3] = mSection.F32(tau2 + a + 4);
    // From res on come two resonance frequencies, two Q values and the shared temperature, ten
    // bytes in all. With res = 210 they end at 220, the size of kH2V9.
    v[4] = mSection.F16(res + h), v[5] = mSection.F16(res + 4 + h);
    v[6] = mSection.F16(res + 8);
  }
  r.viscoElasticWeight = 2, r.viscoElasticFlag = 1;
}

uint32_t CNVMParserDorvaneCal::GetOISCalData(sOisCalData* rec, float fudge) {
  if (!rec) return 1;
  sOisCalData& r = *rec;
  Base(r, fudge);
  // The steps run from base to derived, and later ones overwrite earlier ones, so their order
  // matters. A kH2V8 section first passes through ViscoOne with the kH2V7 offsets, and the second
  // call then replaces those values with the ones at 178 and 194.
  if (Runs(mForm, kV5)) FormatOneAdditions(r);
  if (Runs(mForm, kH2V7)) ViscoOne(r, 166, 182);
  if (Runs(mForm, kH2V8)) {
    Quad8(r);
    ViscoOne(r, 178, 194);
  }
  // Replaces the controller versions Base chose for these two projects; for any other project
  // Base's choice stays.
  auto controllers = [&] {
    uint32_t const project = Project();
    if (project == 0x2c || project == 0x36)
      r.controllerVersion = r.controllerVersionIL = project == 0x2c ? 24 : 25;
    else
      ErrorOnce(kFile, __LINE__, "%s: Unsupport project 0x%02x", "GetOISCalData", project);
  };
  // kH2V10 and kH2V17 come through here too, since both are based on kH2V9. The first-order terms
  // come from the ViscoOne call above.
  if (Runs(mForm, kH2V9)) {
    controllers();
    ViscoTwo(r, 0, 194, 210);
  }
  // kH2V16 branches off at kH2V7, so it skips Quad8 and keeps the contact tables at 134 and 150.
  // It supplies both visco-elastic orders itself, replacing what ViscoOne wrote.
  if (mForm == kH2V16) {
    controllers();
    uint8_t const iterations = IterationsByProject("GetOISCalData");
    Stops(r, iterations, false, 60, 0, &r.hardStopPX);
    Stops(r, iterations, false, 150, 134, &r.contactHardStopPX);
    ViscoTwo(r, 166, 182, 198);
  }
  return 0;
}

int CNVMParserDorvaneCal::Info() const {
  tOutputter const out = Outputter();
  out("\n");
  // Prints the whole first byte, including the quad bit that Make masks off, or -1 for an empty
  // section.
  out("  pDorvaneCal          %p / %3d\n", static_cast<void const*>(mSection.Pointer()), mSection ? mSection.U8(0) : -1);
  nvm::Block const& s = mSection;
  auto one = [&](size_t at, size_t temp) {
    out("  vusk_ViscoElastic_tau_x = %.3f\n", static_cast<double>(s.F32(at)));
    out("  vusk_ViscoElastic_rho_x = %.3f\n", static_cast<double>(s.F32(at + 4)));
    out("  vusk_ViscoElastic_tau_y = %.3f\n", static_cast<double>(s.F32(at + 8)));
    out("  vusk_ViscoElastic_rho_y = %.3f\n", static_cast<double>(s.F32(at + 12)));
    if (temp) out("  vusk_ViscoElastic_temp  = %.1f\n", static_cast<double>(s.F16(temp)));
  };
  auto two = [&](size_t at, size_t temp) {
    out("  vusk_ViscoElastic_tau_x2 = %.3f\n", static_cast<double>(s.F32(at)));
    out("  vusk_ViscoElastic_rho_x2 = %.3f\n", static_cast<double>(s.F32(at + 4)));
    out("  vusk_ViscoElastic_tau_y2 = %.3f\n", static_cast<double>(s.F32(at + 8)));
    out("  vusk_ViscoElastic_rho_y2 = %.3f\n", static_cast<double>(s.F32(at + 12)));
    out("  vusk_ViscoElastic_temp  = %.1f\n", static_cast<double>(s.F16(temp)));
  };
  // Compares the exact form instead of using Runs, so kH2V10 and kH2V17 print just the header, and
  // kH2V9 only its second-order terms.
  if (mForm == kH2V7) one(166, 182);
  if (mForm == kH2V8) one(178, 194);
  if (mForm == kH2V9) two(194, 218);
  if (mForm == kH2V16) {
    // A temperature offset of 0 suppresses that line, because the second set prints the shared
    // temperature.
    one(166, 0);
    two(182, 206);
  }
  return 0;
}

// ---------------------------------------------------------------- re-calibration

template <bool FormatTwo>
CNVMParserSectionBase* CNVMParserDorvaneReCal::Create(char const* name, CObject* parent, nvm::Image const& section) {
  nvm::Block const b = FitSection(name, section, kSize);
  if (!b) return nullptr;
  auto* made = new CNVMParserDorvaneReCal(name, parent, b);
  if (!made) return nullptr;
  char const* const className = FormatTwo ? "CNVMParserDorvaneReCal_H2V4" : "CNVMParserDorvaneReCalV4";
  // The version sits in the upper four bits; the lower bits hold the flags tested by the two
  // getters below. FormatTwo and the correction to 4 affect only what is logged, not the section
  // or the object.
  unsigned shown = b.U8(0) >> 4;
  if (FormatTwo && shown == 0) {
    CNVMParserBase* o = OwnerOf(parent);
    if (o && o->GetBuildInfoCameraProject() == 0x2c && o->GetBuildInfoCameraBuild() == 0x50) {
      CLogger::Print("%s C5.0 QL module revision is written incorrectly as 0x%x, changing to 0x4\n", className, 0);
      shown = 4;
    } else {
      CLogger::Print("Unexpected build info for DorvaneReCal\n");
    }
  }
  CLogger::Print("%s pDorvaneReCal = %p version = 0x%x\n", className, static_cast<void const*>(b.Pointer()), shown);
  return made;
}

// Flag 0x04 tells whether a factor is present. The -1.0f returned otherwise makes GetOISCalData of
// the calibration use its own factor.
float CNVMParserDorvaneReCal::GetFudgeFactor() const { return mSection.U8(0) & 0x04 ? mSection.F16(2) : -1.0f; }

uint32_t CNVMParserDorvaneReCal::GetOISCalData(sOisCalData* rec, CNVMParserDorvaneCalBase* cal) {
  if (!rec) return 1;
  // Replaces the neutral position only, so it has to run after the calibration's GetOISCalData,
  // which would otherwise write its own over it. The calibration object is needed for its sign and
  // axis handling; without it, or with flag 0x02 clear, the record is left alone and 0 is still
  // returned.
  if (cal && (mSection.U8(0) & 0x02)) {
    int neutral[2];
    cal->CheckHxSignFlip(neutral, nvm::TruncToInt32(static_cast<double>(mSection.F16(4)) * 256.0),
                         nvm::TruncToInt32(static_cast<double>(mSection.F16(6)) * 256.0), true);
    rec->neutralHallPosition[0] = neutral[0], rec->neutralHallPosition[1] = neutral[1];
  }
  return 0;
}

int CNVMParserDorvaneReCal::Info() const {
  Outputter()("\n");
  Outputter()("  pDorvaneReCal       %p / %3d\n", static_cast<void const*>(mSection.Pointer()),
              mSection ? mSection.U8(0) >> 4 : -1);
  return 0;
}

// ---------------------------------------------------------------- lists

namespace nvm_vusk {

using Row = sNVMParserListEntry;
using R = CNVMParserDorvaneReCal;
constexpr uint16_t kAny = 0xFFFF;

constexpr Row kPlain[] = {
    {&F::Create<F::kV4>, kAny, 1, 4, 0}, {&F::Create<F::kV5>, kAny, 1, 5, 0}, {&F::Create<F::kV6>, kAny, 1, 6, 0}};
// The order matters: VuskList offers revision 3 only the first six rows, so versions 10 and 17
// must stay behind 16.
constexpr Row kH2[] = {{&F::Create<F::kH2V5>, kAny, 2, 5, 0},   {&F::Create<F::kH2V6>, kAny, 2, 6, 0},
                       {&F::Create<F::kH2V7>, kAny, 2, 7, 0},   {&F::Create<F::kH2V8>, kAny, 2, 8, 0},
                       {&F::Create<F::kH2V9>, kAny, 2, 9, 0},   {&F::Create<F::kH2V16>, kAny, 2, 16, 0},
                       {&F::Create<F::kH2V10>, kAny, 2, 10, 0}, {&F::Create<F::kH2V17>, kAny, 2, 17, 0}};
constexpr Row kByModule[] = {{&F::Create<F::kV4>, kAny, 1, 4, 0},     {&F::Create<F::kV5>, kAny, 1, 5, 0},
                             {&F::Create<F::kV6>, kAny, 1, 6, 0},     {&F::Create<F::kH2V5>, kAny, 2, 5, 0},
                             {&F::Create<F::kH2V6>, kAny, 2, 6, 0},   {&F::Create<F::kH2V7>, kAny, 2, 7, 0},
                             {&F::Create<F::kH2V8>, kAny, 2, 8, 0},   {&F::Create<F::kH2V9>, kAny, 2, 9, 0},
                             {&F::Create<F::kH2V10>, kAny, 2, 10, 0}, {&F::Create<F::kH2V16>, kAny, 2, 16, 0},
                             {&F::Create<F::kH2V17>, kAny, 2, 17, 0}};
constexpr Row kReCal[] = {{&R::Create<false>, kAny, 1, 4, 0}};
constexpr Row kReCalH2[] = {{&R::Create<true>, kAny, 2, 4, 0}};
constexpr Row kReCalByModule[] = {{&R::Create<false>, kAny, 1, 4, 0}, {&R::Create<true>, kAny, 2, 4, 0}};

sNVMParserList VuskList(eNvmSectionKind kind, int revision) {
  // Checked before anything else because revision - 1 indexes the four-entry tables below. An
  // unknown kind gets the same empty list.
  if (revision < 1 || revision > 4) return {nullptr, 0};
  if (kind == kNvmDorvaneCal) {
    // The counts are written by hand and must follow the arrays when rows are added. The returned
    // pointers refer to the namespace-level arrays, so they stay valid after this local table is
    // gone.
    sNVMParserList const l[4] = {{kPlain, 3}, {kH2, 8}, {kH2, 6}, {kByModule, 11}};
    return l[revision - 1];
  }
  if (kind == kNvmDorvaneReCal) {
    sNVMParserList const l[4] = {{kReCal, 1}, {kReCalH2, 1}, {kReCalH2, 1}, {kReCalByModule, 2}};
    return l[revision - 1];
  }
  return {nullptr, 0};
}

}  // namespace nvm_vusk
