/*
 * Checks _nbrk_format by comparing the text it writes and the length it returns, including when
 * the buffer is too small.
 */
#include "nimbra/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Through a variable, so the compiler does not see a null %s argument.
const char* volatile null_text = nullptr;

TEST(Format, Conversions) {
  char out[128];
  struct Case {
    std::string got;
    const char* expected;
  };
  // Each call overwrites out, so the text is copied into a string before the next case is
  // formatted.
  const auto f = [&](auto... args) {
    _nbrk_format(out, sizeof out, args...);
    return std::string(out);
  };
  // The h modifiers narrow the argument: 300 mod 256 prints 44 and 70000 mod 65536 prints 4464.
  const Case cases[] = {
      {f("ThIntr:%u,%u,%u,%u", 0xFFFFFFFFu, 1u, 0u, 1u), "ThIntr:4294967295,1,0,1"},
      {f("%d|%i|%5d|%-5d|%05d", -42, 7, 42, 42, 42), "-42|7|   42|42   |00042"},
      {f("%x %X %llx %08x", 0xabcu, 0xabcu, 0x123456789abcdefull, 0xbeefu), "abc ABC 123456789abcdef 0000beef"},
      {f("%p", reinterpret_cast<void*>(0x1000)), "0x1000"},
      {f("%#x|%#x|%#X|%#lx", 0x1u, 0u, 0xabu, 0x10ul), "0x1|0|0XAB|0x10"},
      {f("%s:%c:%%:%s", "a", 'b', null_text), "a:b:%:(null)"},
      {f("%zu %hhu %hu %lu", size_t{5}, 300, 70000, 9ul), "5 44 4464 9"},
      {f("%lld", static_cast<long long>(INT64_MIN)), "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, TruncatesAndReportsTheFullLength) {
  char out[6];
  // Five characters and the terminator fill the six bytes; the return value still counts all
  // eight.
  EXPECT_EQ(_nbrk_format(out, sizeof out, "%s", "abcdefgh"), 8u);
  EXPECT_STREQ(out, "abcde");
  EXPECT_EQ(_nbrk_format(nullptr, 0, "%d", 12345), 5u);
}

}  // namespace
