#include "kelvo/foundation/TextForm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/foundation/Testing.h"

namespace kelvo {
namespace {

struct PrintCase {
  Value value;
  const char* text;  // compact form
};

TEST(FoundationTextForm, PrintsEachKindCanonically) {
  const double inf = std::numeric_limits<double>::infinity();
  const PrintCase cases[] = {
      {Value::null(), "null"},
      {Value::boolean(true), "true"},
      {Value::i64(-42), "-42"},
      {Value::f64(1), "1.0"},
      {Value::f64(-1), "-1.0"},
      {Value::f64(0.1), "0.1"},
      {Value::f64(-0.0), "-0.0"},
      {Value::f64(1e300), "1e+300"},
      {Value::f64(inf), "{\"#double\":\"inf\"}"},
      {Value::f64(std::nan("")), "{\"#double\":\"nan\"}"},
      {Value::f32(0.1f), "{\"#float\":0.1}"},
      {Value::f32(-inf), "{\"#float\":\"-inf\"}"},
      {Value::i8(-128), "{\"#i8\":-128}"},
      {Value::i16(7), "{\"#i16\":7}"},
      {Value::i32(-7), "{\"#i32\":-7}"},
      {Value::u8(255), "{\"#u8\":255}"},
      {Value::u16(65535), "{\"#u16\":65535}"},
      {Value::u32(4294967295u), "{\"#u32\":4294967295}"},
      {Value::u64(UINT64_MAX), "{\"#u64\":18446744073709551615}"},
      {Value::str("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\""},
      {Value::str("h\xC3\xA9"), "\"h\xC3\xA9\""},
      {Value::data(Bytes{0, 1, 2, 0xFF}), "{\"#data\":\"AAEC/w==\"}"},
      {Value::data(Bytes{}), "{\"#data\":\"\"}"},
      {Value::date(0), "{\"#date\":\"1970-01-01T00:00:00Z\"}"},
      {Value::date(1798243200.25), "{\"#date\":\"2026-12-26T00:00:00.25Z\"}"},
      {Value::date(-1), "{\"#date\":\"1969-12-31T23:59:59Z\"}"},
      {Value::date(1e15), "{\"#date\":1e+15}"},
      {Value::uuid({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0, 1, 2, 3, 4, 5, 6, 7}),
       "{\"#uuid\":\"01234567-89ab-cdef-0001-020304050607\"}"},
      {Value::array({}), "[]"},
      {Value::dict({}), "{}"},
      {Value::dict({{"b", Value::i64(1)}, {"a", Value::array({Value::null(), Value::boolean(false)})}}),
       "{\"a\":[null,false],\"b\":1}"},
      {Value::dict({{"#u8", Value::i64(1)}}), "{\"##u8\":1}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toText(c.value, TextStyle::Compact), c.text);
    auto back = parseText(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_VALUE_EQ(c.value, *back);
  }
}

TEST(FoundationTextForm, PrettyFormIsIndentedAndReadsBack) {
  Value v = Value::dict({{"list", Value::array({Value::i64(1), Value::u8(2)})},
                         {"name", Value::str("x")},
                         {"empty", Value::dict({})}});
  const char* pretty =
      "{\n"
      "  \"empty\": {},\n"
      "  \"list\": [\n"
      "    1,\n"
      "    {\"#u8\": 2}\n"
      "  ],\n"
      "  \"name\": \"x\"\n"
      "}\n";
  EXPECT_EQ(toText(v), pretty);
  EXPECT_VALUE_EQ(v, ::kelvo::testing::ParseText(pretty));
}

TEST(FoundationTextForm, DoublesAndDatesRoundTripBitExactly) {
  const double values[] = {-0.0, 0.1, 1.0 / 3, 5e-324, 1.7976931348623157e308, -2.5e-10, 123456789.123456789,
                           1798233600.123456};
  for (double d : values) {
    for (const Value& v : {Value::f64(d), Value::f32(static_cast<float>(d)), Value::date(d)}) {
      auto back = parseText(toText(v));
      ASSERT_TRUE(back) << toText(v);
      EXPECT_VALUE_EQ(v, *back);
    }
  }
}

TEST(FoundationTextForm, AcceptsEscapesAndWhitespace) {
  EXPECT_VALUE_EQ(Value::str("\xE2\x82\xAC\xF0\x9F\x98\x80/"), ::kelvo::testing::ParseText(" \"\\u20ac\\ud83d\\ude00\\/\" "));
  EXPECT_VALUE_EQ(Value::f64(100), ::kelvo::testing::ParseText("1E2"));
  EXPECT_VALUE_EQ(Value::f32(1), ::kelvo::testing::ParseText("{\"#float\": 1}"));
  EXPECT_VALUE_EQ(Value::date(0), ::kelvo::testing::ParseText("{\"#date\": 0}"));
  EXPECT_VALUE_EQ(Value::uuid({0xAB}), ::kelvo::testing::ParseText("{\"#uuid\":\"AB000000-0000-0000-0000-000000000000\"}"));
}

struct BadCase {
  const char* text;
  const char* message;
};

TEST(FoundationTextForm, RefusesMalformedTextWithAPosition) {
  const BadCase cases[] = {
      {"", "value expected"},
      {"[1,]", "value expected"},
      {"[1 2]", "',' or ']' expected"},
      {"{\"a\":1,}", "key expected"},
      {"{\"a\" 1}", "':' expected"},
      {"{\"a\":1,\"a\":2}", "duplicate key"},
      {"\"abc", "unterminated string"},
      {"\"a\nb\"", "control character in string"},
      {"\"\\x\"", "bad escape"},
      {"\"\\ud800\"", "lone high surrogate"},
      {"\"\\udc00\"", "lone low surrogate"},
      {"01", "leading zero"},
      {"1.", "digits expected after '.'"},
      {"1e", "digits expected in exponent"},
      {"9223372036854775808", "integer out of range (tag it, e.g. {\"#u64\":...})"},
      {"1e999", "number out of range"},
      {"nul", "value expected"},
      {"1 2", "trailing text"},
      {"{\"#u8\":256}", "out of range for u8"},
      {"{\"#i8\":-129}", "out of range for i8"},
      {"{\"#u64\":-1}", "out of range for u64"},
      {"{\"#i32\":1.5}", "integer expected"},
      {"{\"#float\":1e39}", "float out of range"},
      {"{\"#double\":\"zero\"}", "\"nan\", \"inf\" or \"-inf\" expected"},
      {"{\"#data\":\"AAE\"}", "bad base64"},
      {"{\"#data\":\"AB==\"}", "bad base64"},
      {"{\"#data\":1}", "string expected"},
      {"{\"#date\":\"2026-02-29T00:00:00Z\"}", "bad date"},
      {"{\"#date\":\"2026-01-01 00:00:00Z\"}", "bad date"},
      {"{\"#uuid\":\"0123\"}", "bad uuid"},
      {"{\"#what\":1}", "unknown tag #what"},
      {"{\"a\":1,\"#u8\":1}", "a tag must be alone in its object"},
      {"{\"#u8\":1,\"a\":1}", "'}' expected after tagged value"},
  };
  for (const auto& c : cases) {
    TextError error;
    EXPECT_FALSE(parseText(c.text, &error)) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_LE(error.offset, std::string_view(c.text).size()) << c.text;
  }
}

TEST(FoundationTextForm, RefusesNestingDeeperThanTheLimit) {
  std::string ok(256, '[');
  ok += std::string(256, ']');
  EXPECT_TRUE(parseText(ok));
  std::string deep(100000, '[');
  TextError error;
  EXPECT_FALSE(parseText(deep, &error));
  EXPECT_EQ(error.message, "nesting too deep");
}

TEST(FoundationTextForm, ReadsFixtureFiles) {
  Value v = ::kelvo::testing::LoadText(KELVO_TEST_DATA "/sample.json");
  EXPECT_VALUE_EQ(Value::dict({{"battery", Value::dict({{"cycleCount", Value::u32(12)},
                                                        {"serial", Value::data(Bytes{'F', '1'})}})},
                               {"present", Value::boolean(true)},
                               {"uptime", Value::f64(-1)}}),
                  v);
  TextError error;
  EXPECT_FALSE(readTextFile(KELVO_TEST_DATA "/no-such-file.json", &error));
  EXPECT_NE(error.message.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace kelvo
