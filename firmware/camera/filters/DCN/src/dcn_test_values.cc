// The host's test-value file: sections of fixed results the detection
// filters report in place of their networks' for tests.
#include <cstring>

#include "camera/dcn/dcn_meta.h"
#include "camera/debug_utility.h"
#include "yomble/logger.h"

namespace dcn {

namespace {

constexpr unsigned kSections = 6, kMaxLines = 15, kMaxLine = 255;
enum Section : unsigned { kFd, kAttention, kGlass, kAngle, kLandmark, kOcclusion, kNone };
char const* const kNames[kSections] = {"FD", "ATTENTION", "GLASS", "ANGLE", "LANDMARK", "OCCLUSION"};

// A line's fields, single blanks apart: `ints` integers then decimals to
// `count` in all. False for anything else.
bool Fields(char const* p, char const* end, unsigned count, unsigned ints, float* out) {
  for (unsigned k = 0; k < count; ++k) {
    if (k > 0) {
      if (p == end || *p != ' ') return false;
      ++p;
    }
    bool const negative = p != end && *p == '-';
    if (negative || (p != end && *p == '+')) ++p;
    double v = 0, scale = 1;
    unsigned digits = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p, ++digits) v = v * 10 + (*p - '0');
    if (k >= ints && p != end && *p == '.') {
      for (++p; p != end && *p >= '0' && *p <= '9'; ++p, ++digits) v += (*p - '0') * (scale /= 10);
    }
    if (digits == 0 || digits > 18) return false;
    out[k] = static_cast<float>(negative ? -v : v);
  }
  return p == end;
}

struct Parsed {
  bool anyFace = false;
  fd::sCIspFwDetectorFace face{};
  fd::sCIspFwDetectorADResults ad{};
  bool ok = true;
};

// One section's data lines into the results; false for a malformed one.
bool Apply(unsigned section, char const* const* lines, unsigned const* lengths, unsigned n, Parsed& out) {
  float v[5];
  auto line = [&](unsigned k, unsigned count, unsigned ints) {
    return Fields(lines[k], lines[k] + lengths[k], count, ints, v);
  };
  fd::sCIspFwDetectorADResults& ad = out.ad;
  switch (section) {
    case kFd:
      for (unsigned k = 0; k < n; ++k) {
        if (!line(k, 5, 4)) return false;
        if (out.anyFace) continue;
        fd::sCIspFwDetectorFace& f = out.face;
        f.x = v[0], f.y = v[1], f.width = v[2], f.height = v[3], f.score = v[4];
        f.selected = 1;
        f.orientation = fd::kOrientationUp;
        out.anyFace = true;
      }
      return true;
    case kAttention:
      if (n != 1 || !line(0, 1, 0)) return false;
      ad.eyesOpenScore = v[0], ad.eyesOpen = 1;
      return true;
    case kGlass:
      if (n != 1 || !line(0, 1, 0)) return false;
      ad.word40 = v[0], ad.byte36 = 1;
      return true;
    case kAngle:
      if (n != 1 || !line(0, 4, 0)) return false;
      std::memcpy(ad.unused64, v, 16);
      return true;
    case kLandmark:
      if (n != 7) return false;
      for (unsigned k = 0; k < 7; ++k) {
        if (!line(k, 3, 0)) return false;
        ad.landmarks[k] = {v[0], v[1], v[2]};
      }
      return true;
    case kOcclusion:
      if (n != 1 || !line(0, 4, 0)) return false;
      std::memcpy(ad.regionScores, v, 16);
      ad.occluded = 1;
      return true;
    default: return false;
  }
}

Parsed Parse(char const* text, size_t length) {
  Parsed out;
  char const* lines[kMaxLines];
  unsigned lengths[kMaxLines];
  unsigned section = kNone, n = 0;
  bool inSection = false, overflow = false;
  auto close = [&] {
    // A section of no known name is passed over (a comment).
    if (inSection && section != kNone && (overflow || !Apply(section, lines, lengths, n, out))) out.ok = false;
    n = 0;
    overflow = false;
  };
  char const* p = text;
  char const* const end = text + length;
  while (p < end) {
    char const* eol = static_cast<char const*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    char const* const stop = eol ? eol : end;
    unsigned len = static_cast<unsigned>(stop - p);
    if (len > 0 && p[len - 1] == '\r') --len;
    if (len > kMaxLine) out.ok = false;
    if (len >= 2 && p[0] == '/' && p[1] == '/') {
      close();
      inSection = true;
      section = kNone;
      char const* const name = len > 3 ? p + 3 : p + len;
      unsigned const nameLength = len > 3 ? len - 3 : 0;
      for (unsigned s = 0; s < kSections && section == kNone; ++s) {
        size_t const k = std::strlen(kNames[s]);
        if (nameLength >= k && std::memcmp(name, kNames[s], k) == 0) section = s;
      }
    } else if (inSection && len > 0) {
      if (n < kMaxLines) lines[n] = p, lengths[n] = len, ++n;
      else overflow = true;
    }
    p = eol ? eol + 1 : end;
  }
  close();
  return out;
}

// The file from the host: at most 1024 bytes, else refused.
bool Fetch(char* text, unsigned long& size) {
  CDebugUtility* const d = GetDebugUtility();
  size = 0;
  if (!d || d->fileInfo(size, "%s", kTestValuesFile) != 0 || size == 0) return false;
  if (size > kTestValuesMax) {
    CLogger::Print("%s of %lu bytes refused (at most %u)\n", kTestValuesFile, size, kTestValuesMax);
    return false;
  }
  return d->fileRead(text, size, "%s", kTestValuesFile) == 0;
}

}  // namespace

bool ParseDummyADResult(char const* text, size_t length, fd::sCIspFwDetectorADResults& result) {
  Parsed const p = Parse(text, length);
  if (!p.ok) return false;
  result = p.ad;
  return true;
}

bool ParseDummyFDResult(char const* text, size_t length, fd::sCIspFwDetectorFace& face) {
  Parsed const p = Parse(text, length);
  if (!p.ok || !p.anyFace) return false;
  face = p.face;
  return true;
}

bool getDummyFDResult(fd::sCIspFwDetectorFace& face) {
  char text[kTestValuesMax];
  unsigned long size = 0;
  return Fetch(text, size) && ParseDummyFDResult(text, size, face);
}

bool getDummyADResult(fd::sCIspFwDetectorADResults& result) {
  char text[kTestValuesMax];
  unsigned long size = 0;
  return Fetch(text, size) && ParseDummyADResult(text, size, result);
}

}  // namespace dcn
