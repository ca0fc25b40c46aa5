// The kernel's own text formatter (printf subset), so that formatting never
// needs the C library or much stack: %d %i %u %x %X %o %c %s %p %%, with
// flags '-' '0', a width, and the length modifiers hh h l ll z j t.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes at most size - 1 characters and a terminating NUL (when size > 0);
// returns the length the whole text would have.
size_t _nbrk_vformat(char* out, size_t size, const char* format, va_list args);
size_t _nbrk_format(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
