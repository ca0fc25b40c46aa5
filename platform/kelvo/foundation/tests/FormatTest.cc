/*
 * Tests a printf-like formatter that knows its argument types and adds %@ for objects and privacy
 * marks in braces. Bad input never fails: it yields a placeholder or the unchanged text.
 */
#include "kelvo/foundation/Format.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

struct Described {
  std::string description() const { return "<Described 1>"; }
};

TEST(FoundationFormat, PrintfConversionsAndObjects) {
  EXPECT_EQ(format("%d %i %u %x %X %o", -3, 4, 5u, 255, 255, 8), "-3 4 5 ff FF 10");
  EXPECT_EQ(format("%5.2f|%-4d|%04x|%e", 3.14159, 7, 10, 1500.0), " 3.14|7   |000a|1.500000e+03");
  // %hhd keeps the low 8 bits, so 300 prints as 44.
  EXPECT_EQ(format("%lld %llu %zu %hhd", INT64_MIN, UINT64_MAX, size_t{9}, 300), "-9223372036854775808 18446744073709551615 9 44");
  EXPECT_EQ(format("%d", int64_t{1} << 32 | 5), "5");  // %d reads an int, as printf does
  EXPECT_EQ(format("%s and %@", "text", std::string("more")), "text and more");
  // A string value prints bare under %@, while a number prints in a text form that names its
  // width.
  EXPECT_EQ(format("%@ %@", Value::str("raw"), Value::u8(3)), "raw {\"#u8\":3}");
  EXPECT_EQ(format("%@", Described{}), "<Described 1>");
  EXPECT_EQ(format("%{public}s: %{public}@", "Hiding pointer", Value::str("autohide")), "Hiding pointer: autohide");
  EXPECT_EQ(format("%.6f %c %%", 1.5, 'A'), "1.500000 A %");
  EXPECT_EQ(format("%*d|", 4, 1), "   1|");
  EXPECT_EQ(format("%#04x", 0x1a), "0x1a");
}

// A missing or mistyped argument gives <?>, whereas an unfinished or unknown conversion is copied
// through as it stands.
TEST(FoundationFormat, WrongOrMissingArgumentsPrintAPlaceholder) {
  EXPECT_EQ(format("%d %s"), "<?> <?>");
  EXPECT_EQ(format("%d", "text"), "<?>");
  EXPECT_EQ(format("%s", 3), "<?>");
  EXPECT_EQ(format("trailing %"), "trailing %");
  EXPECT_EQ(format("%{public", 1), "%{public");
  EXPECT_EQ(format("%k", 1), "%k");
}

// Without a mark, strings and objects are hidden and numbers shown; an explicit mark overrides
// either default.
TEST(FoundationFormat, PublicFormRedactsPrivateArguments) {
  EXPECT_EQ(formatPublic("%@ / %{public}@ / %s / %d / %{private}d", Value::str("a"), Value::str("b"), "c", 4, 5),
            "<private> / b / <private> / 4 / <private>");
}

}  // namespace
}  // namespace kelvo
