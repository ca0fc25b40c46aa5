// Stack watermark: stacks start filled with the word "NBRKSTAK"; the bytes
// from the base up that still hold it were never used.
#include <cstring>

#include "nimbra/abort.h"
#include "nimbra/thread.h"

#define NBRK_ASSERT_FILE "stack_watermark.c"

namespace {

constexpr char kPattern[8] = {'N', 'B', 'R', 'K', 'S', 'T', 'A', 'K'};

}  // namespace

void _nbrk_stack_watermark_fill(void* stack_base, uint64_t stack_size) {
  NBRK_ASSERT((stack_size % 8) == 0);
  auto* p = static_cast<unsigned char*>(stack_base);
  for (uint64_t i = 0; i < stack_size; i += 8) memcpy(p + i, kPattern, 8);
}

uint64_t _nbrk_stack_watermark_used(const void* stack_base, uint64_t stack_size) {
  const auto* p = static_cast<const unsigned char*>(stack_base);
  uint64_t untouched = 0;
  while (untouched + 8 <= stack_size && memcmp(p + untouched, kPattern, 8) == 0) untouched += 8;
  return stack_size - untouched;
}
