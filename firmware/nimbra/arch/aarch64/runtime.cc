// The few C-library and C++ runtime entry points the compiler and the
// kernel call, for an image with no C library.
#include <cstddef>
#include <cstdint>

extern "C" {

// Copies upward from the first byte, so an overlapping destination above the source would reread
// bytes already overwritten; memmove handles that case.
void* memcpy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  while (n-- != 0) *d++ = *s++;
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  // With d = s + 1 and n = 3, the downward loop moves indexes 2, 1, 0, reading each source byte
  // before it is overwritten.
  if (d < s) {
    while (n-- != 0) *d++ = *s++;
  } else {
    while (n-- != 0) d[n] = s[n];
  }
  return dst;
}

void* memset(void* dst, int c, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  while (n-- != 0) *d++ = static_cast<unsigned char>(c);
  return dst;
}

// Bytes compare as unsigned, so 0x80 ranks above 0x7F; n = 0 gives 0.
int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; n != 0; --n, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  // Testing only a for the end is enough: if b ends first, the bytes differ.
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n != 0; --n, ++a, ++b) {
    if (*a != *b || *a == '\0') return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
  }
  return 0;
}

char* strncpy(char* dst, const char* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i] != '\0'; ++i) dst[i] = src[i];
  // Zero-fills the rest; a source of n or more characters leaves dst unterminated.
  for (; i < n; ++i) dst[i] = '\0';
  return dst;
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    // Matching before the end test lets c = 0 find the terminator.
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (*s == '\0') return nullptr;
  }
}

// A pure virtual call or a guard the image never takes.
void __cxa_pure_virtual() { __builtin_trap(); }
void* __dso_handle;
// Reports success but registers nothing, so static destructors never run.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

}  // extern "C"
