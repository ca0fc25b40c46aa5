#include "camera/system_utilities.h"

#include <cstring>

#include "yomble/logger.h"

namespace {

void Unsupported() { CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "Pre-Oxwen is not supported !!!"); }

constexpr char kBase34[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// `digits` base-34 characters of `value`, most significant first; a digit
// of 34 or more (the first of a group only) is '?'.
void Base34Digits(uint64_t value, int digits, char* out) {
  for (int k = digits - 1; k >= 0; --k) {
    uint64_t const digit = k == 0 ? value : value % 34;
    out[k] = digit < 34 ? kBase34[digit] : '?';
    if (k) value /= 34;
  }
}

int Base34Position(char c) {
  for (int k = 0; k < 34; ++k)
    if (kBase34[k] == c) return k;
  return -1;
}

}  // namespace

uint32_t ChipIDFromRegister(uint32_t value) {
  uint32_t const major = value >> 16;
  if (major >= 8 && major <= 11) return major + 1;
  Unsupported();
  return 2;
}

uint32_t ChipRevFromRegister(uint32_t value) {
  uint32_t const major = value >> 16, low = value & 0xFFFF;
  switch (major) {
    case 8: return low == 0x1C9 ? 1 : 0;
    case 9: return low == 0x1D4 ? 0 : 1;
    case 10:
    case 11: return 0;
    default: Unsupported(); return 0;
  }
}

uint32_t RawPixelCountGet(uint32_t format) {
  switch (format) {
    case 0: return 8;
    case 1: return 10;
    case 2: return 12;
    case 3: return 14;
    case 15: return 16;
    default: return 0;
  }
}

uint32_t PixelBitCountGet(uint32_t format) {
  switch (format) {
    case 0: case 1: return 8;
    case 18: case 19: case 25: case 26: return 10;
    default: return 0;
  }
}

uint32_t DMAPixelCountGet(uint32_t format) {
  switch (format) {
    case 0: case 16: case 18: case 20: return 8;
    case 1: case 17: case 19: case 21: return 10;
    case 2: return 12;
    case 3: return 14;
    case 4: return 16;
    default: return 0;
  }
}

uint32_t BayerFirstPixelConvert(uint32_t first) {
  switch (first) {
    case 1: return 0;
    case 2: return 3;
    case 3: return 2;
    default: return 1;
  }
}

uint64_t RawImageBufferSizeGet(unsigned long width, unsigned long height, uint32_t format, uint32_t pack) {
  uint64_t const bits = RawPixelCountGet(format);
  uint64_t line = pack == 0 ? (bits * width + 7) / 8 : (bits + 7) / 8 * width;
  line = (line + 63) & ~uint64_t{63};
  return line * height;
}

uint32_t GetSensorConfigMode(uint16_t a, uint16_t b, uint8_t c, bool d, bool e, bool) {
  if (d) return 10;
  if (e) return 11;
  if (a == 0 && b == 0) return 0;
  static constexpr struct {
    uint16_t a, b;
    uint8_t c;
    uint32_t mode;
  } kModes[] = {{1, 1, 2, 1}, {1, 0, 2, 2}, {0, 1, 2, 3}, {1, 1, 1, 4}, {1, 0, 1, 5},
                {0, 1, 1, 6}, {1, 1, 4, 7}, {1, 0, 4, 8}, {0, 1, 4, 9}};
  for (auto const& m : kModes)
    if (m.a == a && m.b == b && m.c == c) return m.mode;
  return 12;
}

uint32_t NewAtoi(char const* s) {
  if (!s) return 0;
  uint32_t const sign = *s == '-' ? 0xFFFFFFFFu : 1u;
  while (*s == '+') ++s;
  while (*s == '-') {
    ++s;
    while (*s == '+') ++s;
  }
  uint32_t value = 0;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (s += 2;; ++s) {
      char const c = *s;
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
      else break;
      value = value * 16 + digit;
    }
  } else {
    for (; *s >= '0' && *s <= '9'; ++s) value = value * 10 + static_cast<uint32_t>(*s - '0');
  }
  return value * sign;
}

bool Base34SNString(uint8_t const b[11], char* out, int size) {
  if (!b || !out || size < 18) return false;
  std::memset(out, 0, static_cast<size_t>(size));
  uint64_t const first = uint64_t{b[0]} << 24 | uint64_t{b[1]} << 16 | uint64_t{b[2]} << 8 | b[3];
  uint64_t const second = uint64_t{b[4]} << 16 | uint64_t{b[5]} << 8 | b[6];
  uint64_t const third = uint64_t{b[7]} << 24 | uint64_t{b[8]} << 16 | uint64_t{b[9]} << 8 | b[10];
  Base34Digits(first, 6, out);
  Base34Digits(second, 5, out + 6);
  Base34Digits(third, 6, out + 11);
  char const check = Base34CheckCharacter(out, 16);
  return check != 0 && out[16] == check;
}

char Base34CheckCharacter(char const* s, int n) {
  if (!s) return 0;
  // Weights 3, 1, 3, ... from the last character leftwards.
  unsigned sum = 0, weight = 3;
  for (int k = n - 1; k >= 0; --k) {
    int const position = Base34Position(s[k]);
    if (position < 0) return 0;
    sum += weight * static_cast<unsigned>(position);
    weight = weight == 3 ? 1 : 3;
  }
  unsigned const r = sum % 34;
  return r == 0 ? '0' : kBase34[34 - r];
}

char Base34Symbol(uint32_t digit) { return digit < 34 ? kBase34[digit] : '?'; }
