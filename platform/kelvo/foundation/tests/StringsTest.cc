#include "kelvo/foundation/Strings.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Testing.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/foundation/Uuid.h"

namespace kelvo {
namespace {

TEST(FoundationStrings, Utf8ValidationAndUtf16Length) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);  // a é € and one astral (2 units)
  const char* bad[] = {"\x80", "\xC3", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                       "\xF8\x88\x80\x80\x80"};
  for (const char* s : bad) {
    EXPECT_FALSE(isValidUtf8(s)) << s;
    EXPECT_EQ(utf16Length(s), std::nullopt) << s;
  }
}

class FoundationUuid : public testing::RuntimeTest {};

TEST_F(FoundationUuid, SequenceIsDeterministicAndRestartsOnReset) {
  EXPECT_EQ(formatUuid(NewUuid()), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(formatUuid(NewUuid()), "00000000-0000-4000-8000-000000000002");
  ResetRuntime();
  EXPECT_EQ(formatUuid(NewUuid()), "00000000-0000-4000-8000-000000000001");
}

}  // namespace
}  // namespace kelvo
