#include "kelvo/foundation/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/foundation/Testing.h"

namespace kelvo {
namespace {

TEST(FoundationValue, AbsentIsNotTheNullMarker) {
  Value absent;
  EXPECT_FALSE(absent);
  EXPECT_TRUE(absent.isAbsent());
  EXPECT_FALSE(absent.isNull());
  EXPECT_TRUE(Value::null());
  EXPECT_TRUE(Value::null().isNull());
  EXPECT_FALSE(absent == Value::null());
  EXPECT_TRUE(Value::null().same(Value::null()));

  Value d = Value::dict({{"n", Value::null()}});
  EXPECT_TRUE(d.get("n").isNull());
  EXPECT_TRUE(d.get("missing").isAbsent());
  EXPECT_TRUE(Value::i64(3).get("x").isAbsent());
}

TEST(FoundationValue, ContainersDropAbsentEntries) {
  Value a = Value::array({Value::i64(1), Value(), Value::i64(2)});
  EXPECT_EQ(a.count(), 2u);
  EXPECT_EQ(a.at(1), Value::i64(2));
  EXPECT_TRUE(a.at(2).isAbsent());
  Value d = Value::dict({{"a", Value()}, {"b", Value::null()}});
  EXPECT_EQ(d.count(), 1u);
}

struct EqualityCase {
  const char* name;
  Value a, b;
  bool equal;
};

TEST(FoundationValue, EqualityIsDeepAndTypeExact) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const EqualityCase cases[] = {
      {"same i64", Value::i64(1), Value::i64(1), true},
      {"i64 vs u8", Value::i64(1), Value::u8(1), false},
      {"i32 vs i16", Value::i32(1), Value::i16(1), false},
      {"bool vs i64", Value::boolean(true), Value::i64(1), false},
      {"float vs double", Value::f32(0.5f), Value::f64(0.5), false},
      {"double 0 vs -0", Value::f64(0.0), Value::f64(-0.0), false},
      {"nan equals nan", Value::f64(nan), Value::f64(nan), true},
      {"string", Value::str("a"), Value::str("a"), true},
      {"string vs data", Value::str("a"), Value::data(Bytes{'a'}), false},
      {"data", Value::data(Bytes{1, 2}), Value::data(Bytes{1, 2}), true},
      {"date vs double", Value::date(5), Value::f64(5), false},
      {"nested equal", Value::dict({{"k", Value::array({Value::u16(7)})}}),
       Value::dict({{"k", Value::array({Value::u16(7)})}}), true},
      {"nested width differs", Value::dict({{"k", Value::array({Value::u16(7)})}}),
       Value::dict({{"k", Value::array({Value::u32(7)})}}), false},
      {"extra key", Value::dict({{"a", Value::null()}}), Value::dict({{"a", Value::null()}, {"b", Value::null()}}),
       false},
      {"array order", Value::array({Value::i64(1), Value::i64(2)}), Value::array({Value::i64(2), Value::i64(1)}),
       false},
      {"null and null", Value::null(), Value::null(), true},
      {"absent and absent", Value(), Value(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
  }
}

TEST(FoundationValue, WidthsConvertAsACastWould) {
  EXPECT_EQ(Value::i(300, Num::I8), Value::i8(44));
  EXPECT_EQ(Value::u(0x1FFFF, Num::U16), Value::u16(0xFFFF));
  EXPECT_EQ(Value::i(-1, Num::U32), Value::u32(0xFFFFFFFF));
  EXPECT_EQ(Value::f(0.1, Num::Float), Value::f32(0.1f));
  EXPECT_EQ(Value::f(-3.7, Num::I32), Value::i32(-3));
  EXPECT_EQ(Value::f(-3.7, Num::U8), Value::u8(0));
  EXPECT_EQ(Value::f(std::nan(""), Num::I64), Value::i64(0));
  EXPECT_EQ(Value::i(2, Num::Bool), Value::boolean(true));
}

TEST(FoundationValue, NumericAccess) {
  EXPECT_EQ(Value::u64(UINT64_MAX).asInt(), std::nullopt);
  EXPECT_EQ(Value::u64(UINT64_MAX).asUInt(), UINT64_MAX);
  EXPECT_EQ(Value::i8(-2).asInt(), -2);
  EXPECT_EQ(Value::i8(-2).asUInt(), std::nullopt);
  EXPECT_EQ(Value::f64(2.5).asInt(), std::nullopt);
  EXPECT_EQ(Value::f64(2.0).asInt(), 2);
  EXPECT_EQ(Value::f32(1.5f).asDouble(), 1.5);
  EXPECT_EQ(Value::boolean(true).asBool(), true);
  EXPECT_EQ(Value::i64(1).asBool(), std::nullopt);
  EXPECT_EQ(Value::str("1").asInt(), std::nullopt);
  EXPECT_EQ(Value().asInt(), std::nullopt);
}

TEST(FoundationValue, TypedAccessGivesNullForOtherKinds) {
  Value s = Value::str("x");
  ASSERT_NE(s.string(), nullptr);
  EXPECT_EQ(*s.string(), "x");
  EXPECT_EQ(s.bytes(), nullptr);
  EXPECT_EQ(s.dict(), nullptr);
  EXPECT_EQ(Value().string(), nullptr);
  EXPECT_EQ(Value::date(12.5).dateSeconds(), 12.5);
  EXPECT_EQ(s.dateSeconds(), std::nullopt);
}

TEST(FoundationMutableDict, AbsentErasesAndMergeOverrides) {
  MutableDict d;
  d.set("a", Value::i64(1));
  d.set("b", Value::null());
  d.set("a", Value());
  EXPECT_FALSE(d.has("a"));
  EXPECT_TRUE(d.get("b").isNull());
  d.merge({{"b", Value::i64(2)}, {"c", Value::i64(3)}});
  EXPECT_VALUE_EQ(Value::dict({{"b", Value::i64(2)}, {"c", Value::i64(3)}}), d.value());
}

TEST(FoundationValueDiff, ListsEveryDifferenceWithItsPath) {
  Value expected = Value::dict({{"a", Value::u32(5)},
                                {"b", Value::str("x")},
                                {"n", Value::dict({{"list", Value::array({Value::i64(1), Value::i64(2)})}})}});
  Value actual = Value::dict({{"a", Value::i64(5)},
                              {"c", Value::boolean(false)},
                              {"n", Value::dict({{"list", Value::array({Value::i64(1)})}})}});
  EXPECT_EQ(valueDifferences(expected, actual),
            (std::vector<std::string>{
                "\"a\": expected {\"#u32\":5}, actual 5",
                "\"b\": missing, expected \"x\"",
                "\"n.list\": expected 2 items, actual 1",
                "\"c\": unexpected, actual false",
            }));
  EXPECT_EQ(valueDifferences(expected, actual, DiffMode::Subset).size(), 3u);
  EXPECT_TRUE(valueDifferences(expected, expected).empty());
  EXPECT_FALSE(::kelvo::testing::ValuesEqual("e", "a", expected, actual));
}

}  // namespace
}  // namespace kelvo
