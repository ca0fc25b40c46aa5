// The section bases' shared operations and the registry lookups.
#include "camera/nvm_sections.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "yomble/logger.h"

nvm::Block CNVMParserSectionBase::FitSection(char const* name, nvm::Image const& from, size_t size) {
  nvm::Block b(from, 0, size);
  if (!b) CLogger::Error("ERR: ", "CNVMParserDualCamera", __LINE__, "section %s out of range\n", name);
  return b;
}

void CNVMParserSectionBase::Error(char const* file, unsigned long line, char const* format, ...) const {
  va_list args;
  va_start(args, format);
  nvm::ErrorLine(DbgLevelGet(), file, line, format, args);
  va_end(args);
}

void CNVMParserSectionBase::ErrorOnce(char const* file, unsigned long line, char const* format, ...) const {
  for (char const*& slot : mLogged) {
    if (slot == format) return;
    if (slot) continue;
    slot = format;
    break;
  }
  va_list args;
  va_start(args, format);
  nvm::ErrorLine(DbgLevelGet(), file, line, format, args);
  va_end(args);
}

char FormatCharacter(uint8_t format) {
  if (format >= 1 && format <= 3) return static_cast<char>('0' + format);
  if (format >= 10 && format <= 35) return static_cast<char>('A' + format - 10);
  return '-';
}

namespace {

CNVMParserSectionBase* CreateRow(CObject* parent, char const* suffix, sNVMParserListEntry const& row,
                                 nvm::Image const& section) {
  char name[CObject::kNameSize];
  parent->NameAppend(name, suffix);
  return row.Create ? row.Create(name, parent, section) : nullptr;
}

}  // namespace

CNVMParserSectionBase* LookupSectionParser(CObject* parent, char const* tag, uint16_t moduleKey, uint8_t format,
                                           uint8_t version, sNVMParserList const& list, nvm::Image const& section) {
  CLogger::Print("%s module %#x:%c rev %#02x\n", tag, moduleKey, FormatCharacter(format), version);
  if (list.count < 1) {
    CLogger::Print("%s: Parser list empty %u\n", tag, list.count);
    return nullptr;
  }
  for (uint32_t k = list.count; k-- > 0;) {
    sNVMParserListEntry const& row = list.rows[k];
    if (row.moduleKey != moduleKey || row.format != format || row.version != version) continue;
    char cut[CObject::kNameSize];
    snprintf(cut, sizeof cut, "%s", tag);
    if (CNVMParserSectionBase* made = CreateRow(parent, cut, row, section)) return made;
    break;
  }
  CLogger::Print("%s: Could not find a matching parser\n", tag);
  return nullptr;
}

CNVMParserSectionBase* LookupByVersion(CObject* parent, char const* name, uint8_t version, sNVMParserList const& list,
                                       nvm::Image const& section) {
  for (uint32_t k = 0; k < list.count; ++k)
    if (list.rows[k].version == version) return CreateRow(parent, name, list.rows[k], section);
  return nullptr;
}

// ---------------------------------------------------------------- stabilisation

void CNVMParserDorvaneCalBase::DetectHxBxAlignment(AlignmentDetectParams& p) {
  auto rad = [](float degrees) { return static_cast<float>(degrees * 3.141592653589793 / 180.0); };
  float const d = rad(p.angle[0] - p.angle[2]);
  if (std::fabs(std::sin(d)) < std::sin(rad(20.0f))) {
    mSwapped = 0;
    mKept[0] = p.value[0], mKept[1] = p.value[1];
    mSign[0] = std::cos(d) > 0 ? 1 : -1;
    mSign[1] = std::cos(rad(p.angle[1] - p.angle[3])) > 0 ? 1 : -1;
  } else {
    mSwapped = 1;
    mKept[0] = p.value[2], mKept[1] = p.value[3];
    mSign[0] = std::cos(rad(p.angle[1] - p.angle[2])) > 0 ? 1 : -1;
    mSign[1] = std::cos(rad(p.angle[0] - p.angle[3])) > 0 ? 1 : -1;
  }
}

void CNVMParserDorvaneCalBase::CheckHxSignFlip(float* out, float first, float second, bool applySign) const {
  if (!out) return;
  out[0] = mSwapped ? second : first;
  out[1] = mSwapped ? first : second;
  if (applySign) out[0] *= mSign[0], out[1] *= mSign[1];
}

void CNVMParserDorvaneCalBase::CheckHxSignFlip(int* out, int first, int second, bool applySign) const {
  if (!out) return;
  out[0] = mSwapped ? second : first;
  out[1] = mSwapped ? first : second;
  // A sign of -1 on the most negative value saturates rather than overflows.
  auto times = [](int v, int sign) {
    int64_t const r = static_cast<int64_t>(v) * sign;
    return static_cast<int>(r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : r);
  };
  if (applySign) out[0] = times(out[0], mSign[0]), out[1] = times(out[1], mSign[1]);
}

void CNVMParserDorvaneCalBase::ComputeHardStop(sOisCalData const* cal, uint8_t iterations, bool linear, int limit,
                                               float const* offsets, QuadParams const* drive, QuadParams firstHall,
                                               QuadParams secondHall, QuadParams& out) const {
  if (!cal || !drive) return;
  float const offset[2] = {offsets ? offsets[0] : 0.0f, offsets ? offsets[1] : 0.0f};
  float const lim = static_cast<float>(limit);
  for (int k = 0; k < 4; ++k) {
    bool const xStop = k < 2, positive = k == 0 || k == 2;
    auto trig = [&](float a) { return xStop ? std::cos(a) : std::sin(a); };
    float const gA = trig(cal->radiansFromXtoH[0]) * static_cast<float>(cal->hToMicrons[0]) / 256.0f;
    float const gB = trig(cal->radiansFromXtoH[1]) * static_cast<float>(cal->hToMicrons[1]) / 256.0f;
    float const rawA = mSwapped ? secondHall.v[k] : firstHall.v[k];
    float const rawB = mSwapped ? firstHall.v[k] : secondHall.v[k];
    float const hA = static_cast<float>(static_cast<double>(rawA) * mSign[0] -
                                        (static_cast<double>(drive[0].v[k]) * cal->emCoupling[0] / 65536.0 + offset[0]));
    float const hB = static_cast<float>(static_cast<double>(rawB) * mSign[1] -
                                        (static_cast<double>(drive[1].v[k]) * cal->emCoupling[1] / 65536.0 + offset[1]));
    float p = gA * hA + gB * hB;
    auto clampStop = [&](float v) { return positive ? std::fmax(v, lim) : std::fmin(v, -lim); };
    float const* qA = xStop ? cal->vusk_H0_quad_x : cal->vusk_H0_quad_y;
    float const* qB = xStop ? cal->vusk_H1_quad_x : cal->vusk_H1_quad_y;
    float const L = xStop ? 0.1f : 0.02f;
    for (uint8_t it = 0; it < iterations; ++it) {
      if (!nvm::UsableDivisor(cal->calFudgeFactor)) break;
      float const t = p / 256.0f / cal->calFudgeFactor;
      float cA, cB;
      if (linear) {
        cA = t * qA[0], cB = t * qB[0];
        auto clampCorr = [&](float c, float g) {
          float const bound = std::fabs(L * g);
          return std::fmax(-bound, std::fmin(bound, c));
        };
        cA = clampCorr(cA, gA), cB = clampCorr(cB, gB);
      } else {
        cA = t * qA[0] + t * t * qA[1], cB = t * qB[0] + t * t * qB[1];
      }
      p = clampStop((gA + cA) * hA + (gB + cB) * hB);
    }
    p = clampStop(p);
    out.v[k] = static_cast<float>(nvm::TruncToInt32(p));
  }
}

// ---------------------------------------------------------------- extrinsic

void CNVMParserExtCalBase::Euler2Rot(Coordinate3D const& a, double r[3][3]) {
  float const cx = std::cos(static_cast<float>(a.x)), sx = std::sin(static_cast<float>(a.x));
  float const cy = std::cos(static_cast<float>(a.y)), sy = std::sin(static_cast<float>(a.y));
  float const cz = std::cos(static_cast<float>(a.z)), sz = std::sin(static_cast<float>(a.z));
  double const rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
  double const ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
  double const rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
  double zy[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      zy[i][j] = 0;
      for (int k = 0; k < 3; ++k) zy[i][j] += rz[i][k] * ry[k][j];
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      r[i][j] = 0;
      for (int k = 0; k < 3; ++k) r[i][j] += zy[i][k] * rx[k][j];
    }
}

uint32_t CNVMParserExtCalBase::CoordinateConvertByModel(uint8_t model, Coordinate3D& t, Coordinate3D& a) {
  if (model == 3) return 3;
  if (model != 1 && model != 2) {
    if (DbgLevelGet() >= kDbgLevelError)
      CLogger::Error("ERR: ", "CNVMParserExtCalBase", __LINE__, "%s: %s: unsupported model number %u", Name(),
                     "CoordinateConvertByModel", model);
    return 3;
  }
  if (model == 1) {
    a = {-a.x, -a.y, -a.z};
    t.x = -t.x;
  } else {
    a = {-a.x, a.y, -a.z};
    t.z = -t.z;
  }
  constexpr double kRad = 0.017453292519943295, kDeg = 180.0 / 3.141592653589793;
  Coordinate3D const rad{a.x * kRad, a.y * kRad, a.z * kRad};
  double r[3][3], m[3][3];
  Euler2Rot(rad, r);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = r[j][i];
  a.x = std::atan2(m[2][1], m[2][2]) * kDeg;
  a.y = -std::atan2(-m[2][0], static_cast<double>(std::sqrt(static_cast<float>(m[2][1] * m[2][1] + m[2][2] * m[2][2])))) *
        kDeg;
  a.z = -std::atan2(m[1][0], m[0][0]) * kDeg;
  return 3;
}
