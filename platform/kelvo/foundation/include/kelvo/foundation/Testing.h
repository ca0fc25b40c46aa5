// GoogleTest helpers for values (link kelvo_foundation_testing).
//
//   EXPECT_VALUE_EQ(expected, actual);      // deep, type-exact; prints every difference
//   EXPECT_VALUE_SUBSET(expected, actual);  // only the keys `expected` has
//   kelvo::Value golden = kelvo::testing::LoadText(path);  // fails the test on a bad file
//   class MyTest : public kelvo::testing::RuntimeTest {};  // fresh clock, queues, log, fixtures
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/foundation/Value.h"
#include "kelvo/foundation/ValueDiff.h"

namespace kelvo::testing {

::testing::AssertionResult ValuesEqual(const char* expectedExpr, const char* actualExpr, const Value& expected,
                                       const Value& actual);
::testing::AssertionResult ValuesSubset(const char* expectedExpr, const char* actualExpr, const Value& expected,
                                        const Value& actual);

// A file of the text form; an absent value (and a test failure) when it
// cannot be read or parsed.
Value LoadText(const std::string& path);
// Text of the text form; absent (and a test failure) when it does not parse.
Value ParseText(std::string_view text);

// A test fixture that resets the runtime before and after each test.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRuntime(); }
  void TearDown() override { ResetRuntime(); }
};

}  // namespace kelvo::testing

#define EXPECT_VALUE_EQ(expected, actual) EXPECT_PRED_FORMAT2(::kelvo::testing::ValuesEqual, expected, actual)
#define ASSERT_VALUE_EQ(expected, actual) ASSERT_PRED_FORMAT2(::kelvo::testing::ValuesEqual, expected, actual)
#define EXPECT_VALUE_SUBSET(expected, actual) EXPECT_PRED_FORMAT2(::kelvo::testing::ValuesSubset, expected, actual)
