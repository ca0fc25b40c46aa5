/*
 * Feeds literal values to the value helpers and compares the results with expected ones. The
 * OrNull converters turn an absent, unreadable or wrongly typed value into an explicit null, and
 * removeNullFromDictionary drops the entries that hold one. The last test covers what counts as
 * JSON and how raw data becomes text.
 */
#include "ValueFunctions.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/foundation/Testing.h"

namespace tallvik {
namespace {

using kelvo::Value;

TEST(TallvikValueFunctions, SerialNumbersNeedFourCharacters) {
  // The integer has five digits but is no string, so it fails. The last string is six bytes long
  // but only three UTF-8 characters, so a byte count would wrongly accept it.
  const std::pair<Value, bool> cases[] = {
      {Value::str("abc"), false}, {Value::str("abcd"), true}, {Value::i64(12345), false},
      {Value(), false},           {Value::null(), false},     {Value::str("\xc3\xa6\xc3\xb8\xc3\xa5"), false},
  };
  for (const auto& [v, valid] : cases) EXPECT_EQ(isValidSerialNumber(v), valid) << v;
}

TEST(TallvikValueFunctions, NullMarkersStandForUnreadableValues) {
  EXPECT_VALUE_EQ(Value::null(), numberOrNullForDouble(std::nan("")));
  // Zero is a real reading; a test for truth instead of for NaN would lose it.
  EXPECT_VALUE_EQ(Value::f64(0.0), numberOrNullForDouble(0.0));
  EXPECT_VALUE_EQ(Value::null(), stringOrNull(Value()));
  EXPECT_VALUE_EQ(Value::null(), stringOrNull(Value::i64(1)));
  EXPECT_VALUE_EQ(Value::str("x"), stringOrNull(Value::str("x")));
  EXPECT_VALUE_EQ(Value::null(), numberOrNull(Value::str("1")));
  EXPECT_VALUE_EQ(Value::null(), dictionaryOrNull(Value::array({})));
  kelvo::MutableDict d;
  // Two entries, so that a removal loop that stops or skips after an erase leaves one behind.
  d.set("a", Value::null());
  d.set("b", Value::null());
  removeNullFromDictionary(d);
  EXPECT_EQ(d.size(), 0u);
  // Values that are there pass through, and only the null markers go.
  EXPECT_VALUE_EQ(Value::i64(7), numberOrNull(Value::i64(7)));
  EXPECT_VALUE_EQ(Value::dict({{"k", Value::str("v")}}), dictionaryOrNull(Value::dict({{"k", Value::str("v")}})));
  EXPECT_VALUE_EQ(Value::str("y"), stringOrNull(std::optional<std::string>("y")));
  EXPECT_VALUE_EQ(Value::null(), stringOrNull(std::optional<std::string>()));
  kelvo::MutableDict mixed;
  mixed.set("gone", Value::null());
  mixed.set("zero", Value::i64(0));
  mixed.set("empty", Value::str(""));
  // Removal is shallow: the null inside the nested dictionary has to survive.
  mixed.set("nested", Value::dict({{"inner", Value::null()}}));
  removeNullFromDictionary(mixed);
  EXPECT_VALUE_EQ(Value::dict({{"zero", Value::i64(0)},
                               {"empty", Value::str("")},
                               {"nested", Value::dict({{"inner", Value::null()}})}}),
                  mixed.value());
}

TEST(TallvikValueFunctions, JsonValidityAndDataEncoding) {
  EXPECT_TRUE(isJsonValid(kelvo::testing::ParseText(R"({"a": [1, null, "x", {"b": 2.5}]})")));
  // The data sits inside an array, so the check has to descend into containers.
  EXPECT_FALSE(isJsonValid(Value::array({Value::data(kelvo::Bytes{1})})));
  EXPECT_FALSE(isJsonValid(Value::dict({{"d", Value::date(0)}})));
  EXPECT_FALSE(isJsonValid(Value::f64(INFINITY)));
  const Value encoded = encodeDataInObject(
      kelvo::testing::ParseText(R"({"a": [{"#data": "AAE="}], "b": {"c": {"#data": "yv4="}}, "n": 1})"));
  EXPECT_VALUE_EQ(kelvo::testing::ParseText(R"({"a": ["AAE="], "b": {"c": "yv4="}, "n": 1})"), encoded);
}

}  // namespace
}  // namespace tallvik
