#include "nimbra/format.h"

#include <cstdint>

namespace {

struct Sink {
  char* out;
  size_t size;
  size_t length = 0;

  void Put(char c) {
    if (length + 1 < size) out[length] = c;
    ++length;
  }
  void Pad(size_t count, char c) {
    while (count-- > 0) Put(c);
  }
};

enum class Length { kInt, kChar, kShort, kLong, kLongLong, kSize };

void PutNumber(Sink& sink, uint64_t value, bool negative, unsigned base, bool upper, size_t width, bool left,
               bool zero, const char* prefix) {
  char digits[24];
  size_t n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  size_t prefix_length = 0;
  while (prefix[prefix_length] != '\0') ++prefix_length;
  const size_t body = n + (negative ? 1 : 0) + prefix_length;
  const size_t pad = width > body ? width - body : 0;
  if (!left && !zero) sink.Pad(pad, ' ');
  if (negative) sink.Put('-');
  for (size_t i = 0; i < prefix_length; ++i) sink.Put(prefix[i]);
  if (!left && zero) sink.Pad(pad, '0');
  while (n > 0) sink.Put(digits[--n]);
  if (left) sink.Pad(pad, ' ');
}

}  // namespace

size_t _nbrk_vformat(char* out, size_t size, const char* format, va_list args) {
  Sink sink{out, size};
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      sink.Put(*p);
      continue;
    }
    ++p;
    bool left = false;
    bool zero = false;
    bool alternate = false;  // '#': 0x before a non-zero hexadecimal number
    for (;; ++p) {
      if (*p == '-') {
        left = true;
      } else if (*p == '0') {
        zero = true;
      } else if (*p == '#') {
        alternate = true;
      } else if (*p == '+' || *p == ' ') {
        // accepted, no effect
      } else {
        break;
      }
    }
    size_t width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<size_t>(*p++ - '0');
    Length length = Length::kInt;
    if (*p == 'h') {
      length = p[1] == 'h' ? (++p, Length::kChar) : Length::kShort;
      ++p;
    } else if (*p == 'l') {
      length = p[1] == 'l' ? (++p, Length::kLongLong) : Length::kLong;
      ++p;
    } else if (*p == 'z' || *p == 'j' || *p == 't') {
      length = Length::kSize;
      ++p;
    }
    const auto unsigned_arg = [&]() -> uint64_t {
      switch (length) {
        case Length::kChar: return static_cast<unsigned char>(va_arg(args, unsigned));
        case Length::kShort: return static_cast<unsigned short>(va_arg(args, unsigned));
        case Length::kInt: return va_arg(args, unsigned);
        case Length::kLong: return va_arg(args, unsigned long);
        case Length::kLongLong: return va_arg(args, unsigned long long);
        case Length::kSize: return va_arg(args, size_t);
      }
      return 0;
    };
    const auto signed_arg = [&]() -> int64_t {
      switch (length) {
        case Length::kChar: return static_cast<signed char>(va_arg(args, int));
        case Length::kShort: return static_cast<short>(va_arg(args, int));
        case Length::kInt: return va_arg(args, int);
        case Length::kLong: return va_arg(args, long);
        case Length::kLongLong: return va_arg(args, long long);
        case Length::kSize: return va_arg(args, ptrdiff_t);
      }
      return 0;
    };
    switch (*p) {
      case 'd':
      case 'i': {
        const int64_t v = signed_arg();
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        PutNumber(sink, magnitude, v < 0, 10, false, width, left, zero, "");
        break;
      }
      case 'u': PutNumber(sink, unsigned_arg(), false, 10, false, width, left, zero, ""); break;
      case 'x':
      case 'X': {
        const uint64_t v = unsigned_arg();
        PutNumber(sink, v, false, 16, *p == 'X', width, left, zero, alternate && v != 0 ? (*p == 'X' ? "0X" : "0x") : "");
        break;
      }
      case 'o': PutNumber(sink, unsigned_arg(), false, 8, false, width, left, zero, ""); break;
      case 'p':
        PutNumber(sink, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, false, width, left, zero, "0x");
        break;
      case 'c': sink.Put(static_cast<char>(va_arg(args, int))); break;
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == nullptr) s = "(null)";
        size_t n = 0;
        while (s[n] != '\0') ++n;
        const size_t pad = width > n ? width - n : 0;
        if (!left) sink.Pad(pad, ' ');
        for (size_t i = 0; i < n; ++i) sink.Put(s[i]);
        if (left) sink.Pad(pad, ' ');
        break;
      }
      case '%': sink.Put('%'); break;
      case '\0': --p; break;
      default:
        sink.Put('%');
        sink.Put(*p);
        break;
    }
  }
  if (size > 0) out[sink.length < size ? sink.length : size - 1] = '\0';
  return sink.length;
}

size_t _nbrk_format(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = _nbrk_vformat(out, size, format, args);
  va_end(args);
  return n;
}
