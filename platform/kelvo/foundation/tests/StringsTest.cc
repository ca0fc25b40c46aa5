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

TEST(FoundationStrings, HexTextOfBytes) {
  const uint8_t bytes[] = {0x00, 0x1f, 0xab, 0xff};
  EXPECT_EQ(hexString(bytes), "001fabff");
  EXPECT_EQ(hexString({}), "");
}

TEST(FoundationStrings, DecodesOneCodePointAtAPosition) {
  const std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  struct Case {
    size_t pos;
    uint32_t codePoint;
    size_t length;
  };
  for (const Case& c : {Case{0, 'a', 1}, Case{1, 0xE9, 2}, Case{3, 0x20AC, 3}, Case{6, 0x1F600, 4}}) {
    const auto decoded = decodeUtf8(text, c.pos);
    ASSERT_TRUE(decoded) << c.pos;
    EXPECT_EQ(decoded->codePoint, c.codePoint) << c.pos;
    EXPECT_EQ(decoded->length, c.length) << c.pos;
  }
  EXPECT_FALSE(decodeUtf8(text, 2));   // a continuation byte
  EXPECT_FALSE(decodeUtf8(text, 10));  // past the end
  EXPECT_FALSE(decodeUtf8("\xE2\x82", 0));  // cut short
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
