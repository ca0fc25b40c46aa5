// Script lines, defect binning and projector modes.
#include "camera/ic_scripts.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "camera/image_sensor.h"

namespace {

// The cursor over a line that ends at its length or at a NUL.
struct sCursor {
  char const* p;
  char const* end;
  bool AtEnd() const { return p >= end || *p == '\0'; }
  char Peek() const { return AtEnd() ? '\0' : *p; }
};

bool Digit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (Digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An integer token: the 32-bit bits of its value, saturated.
uint32_t ScriptInt(sCursor& c) {
  bool const negative = c.Peek() == '-';
  while (c.Peek() == '+' || c.Peek() == '-') ++c.p;
  uint64_t value = 0;
  bool hex = false;
  if (c.Peek() == '0' && c.p + 1 < c.end && (c.p[1] == 'x' || c.p[1] == 'X')) {
    hex = true;
    c.p += 2;
    for (int d; (d = HexDigit(c.Peek())) >= 0; ++c.p) value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(d), 0xFFFFFFFFull + 1);
  } else {
    for (; Digit(c.Peek()); ++c.p) value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c.Peek() - '0'), 0xFFFFFFFFull + 1);
  }
  // The rest of the token is not a number.
  while (!c.AtEnd() && c.Peek() != ' ') ++c.p;
  if (hex) {
    uint32_t const bits = static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFFull));
    return negative ? 0u - bits : bits;
  }
  int64_t v = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  v = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

// A decimal token with at most one point.
float ScriptFloat(sCursor& c) {
  bool const negative = c.Peek() == '-';
  while (c.Peek() == '+' || c.Peek() == '-') ++c.p;
  double value = 0, scale = 1;
  bool point = false;
  for (; !c.AtEnd(); ++c.p) {
    char const ch = c.Peek();
    if (Digit(ch)) {
      if (point) {
        scale /= 10;
        value += (ch - '0') * scale;
      } else {
        value = std::min(value * 10 + (ch - '0'), static_cast<double>(FLT_MAX));
      }
    } else if (ch == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  while (!c.AtEnd() && c.Peek() != ' ') ++c.p;
  return static_cast<float>(negative ? -value : value);
}

}  // namespace

// Mode 0 stores the integer's bits in the float slot, so the caller must copy them back out rather
// than convert; mode 10 stores real floats; in another mode tokens are skipped and the result is
// 0. The result counts the values followed by a space, not the values stored: "5 1 2" stores three
// and returns 2, the number of arguments after the first.
int CICParseScriptCmd(char const* line, unsigned long length, float* out, int max, int mode) {
  if (!line || !out || max < 1) return 0;
  sCursor c{line, line + length};
  while (c.Peek() == ' ' || c.Peek() == '\t') ++c.p;
  if (c.AtEnd() || c.Peek() == '#' || c.Peek() == '/') return 0;
  int stored = 0, counted = 0;
  auto store = [&](float f) {
    if (stored < max) out[stored++] = f;
  };
  for (;;) {
    float value = 0;
    if (mode == 0) {
      uint32_t const bits = ScriptInt(c);
      std::memcpy(&value, &bits, sizeof value);
    } else if (mode == 10) {
      value = ScriptFloat(c);
    } else {
      while (!c.AtEnd() && c.Peek() != ' ') ++c.p;
    }
    if (mode == 0 || mode == 10) store(value);
    if (c.Peek() != ' ') break;  // the value ends the line
    if (mode == 0 || mode == 10) ++counted;
    while (c.Peek() == ' ') ++c.p;
    if (c.AtEnd()) {
      // A trailing space: one more, empty value.
      if (mode == 0 || mode == 10) store(0);
      break;
    }
    if (stored >= max) break;
  }
  return std::min(counted, max);
}

int UpdateDPCForSIFBinning(sCImageSensorStaticDefecTableInfo* table) {
  if (!table || table->entries == 0) return 0;
  // The product is taken in 64 bits so that a huge entry count can't wrap and pass the size check.
  // Nothing has been written when -1 is returned.
  if (!table->address || uint64_t{table->entries} * sizeof(uint32_t) > table->bytes) return -1;
  auto* entries = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(table->address));
  uint32_t kept = 0;
  for (uint32_t k = 0; k < table->entries; ++k) {
    // x sits in the low 13 bits and y in the 11 above; shifting one bit further halves each. The
    // pixels (100,50) and (101,51) both become (50,25), and one entry stays. Compacting in place
    // works because kept never passes k.
    uint32_t const x = entries[k] >> 1 & 0xFFF, y = entries[k] >> 14 & 0x3FF;
    uint32_t const binned = x | y << 13;
    if (std::find(entries, entries + kept, binned) == entries + kept) entries[kept++] = binned;
  }
  // By y, then x.
  auto key = [](uint32_t e) { return (e & 0x1FFF) | (e >> 13 & 0x7FF) << 16; };
  auto less = [&](uint32_t a, uint32_t b) { return key(a) < key(b); };
  // The heap sort works inside the table and needs no extra memory.
  std::make_heap(entries, entries + kept, less);
  std::sort_heap(entries, entries + kept, less);
  table->entries = kept;
  table->bytes = kept * static_cast<uint32_t>(sizeof(uint32_t));
  return 0;
}

uint32_t CICProjectorModeConvert(uint32_t type) {
  switch (type) {
    case 3: return 4096;
    case 4: return 2;
    case 5: return 1;
    case 6: return 3;
    case 7: return 4;
    default: return 0;
  }
}
