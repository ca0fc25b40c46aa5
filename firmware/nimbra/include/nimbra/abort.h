// Fatal stops of the image.
//
// NBRK_abort formats its text, hands it to the crash capture (when an
// image has installed one) and parks the core for good; the host sees the
// core stopped with that text. Assertions stop with
// "ASSERTION FAILED: <file>:<line>\n\t<condition>\n", the file being the
// kernel source's own name, which each file defines as NBRK_ASSERT_FILE.
#pragma once

#include <cstdint>

[[noreturn]] void NBRK_abort(const char* format, ...) __attribute__((format(printf, 1, 2)));

[[noreturn]] void _nbrk_assert_failed(const char* file, int line, const char* condition);
[[noreturn]] void _nbrk_assert_failed_values(const char* file, int line, const char* condition, uint64_t a, uint64_t b);

// Called with the stop text before the core parks (the crash log's capture
// hooks in here). Null by default.
using nbrk_crash_capture_fn = void (*)(const char* text);
void _nbrk_set_crash_capture(nbrk_crash_capture_fn capture);

#define NBRK_ASSERT(condition) \
  ((condition) ? (void)0 : _nbrk_assert_failed(NBRK_ASSERT_FILE, __LINE__, #condition))
#define NBRK_ASSERT_VALUES(condition, a, b)                                                      \
  ((condition) ? (void)0                                                                         \
               : _nbrk_assert_failed_values(NBRK_ASSERT_FILE, __LINE__, #condition, (uint64_t)(a), \
                                            (uint64_t)(b)))
