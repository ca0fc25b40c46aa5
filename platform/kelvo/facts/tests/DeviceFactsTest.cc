/*
 * Loads one fixture, then checks the typed answers and the count of each question.
 */
#include "kelvo/facts/DeviceFacts.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"

namespace kelvo::facts {
namespace {

TEST(DeviceFacts, AnswersFromTheFixtureAndCountsQuestions) {
  ServiceState::clear();
  ASSERT_TRUE(ServiceState::load(
      testing::ParseText(R"({"deviceFacts": {"answers": {"SerialNumber": "F1", "ChipID": {"#u32": 33027}}}})")));
  EXPECT_VALUE_EQ(Value::str("F1"), Answer("SerialNumber"));
  EXPECT_VALUE_EQ(Value::u32(33027), Answer("ChipID"));
  EXPECT_TRUE(Answer("Missing").isAbsent());
  // Asked again only to raise the count to 2; the answer is not needed.
  Answer("SerialNumber");
  EXPECT_EQ(TimesAsked("SerialNumber"), 2u);
  // A question without an answer is counted too.
  EXPECT_EQ(TimesAsked("Missing"), 1u);
  EXPECT_EQ(TimesAsked("Never"), 0u);
  // Clearing drops the answers, so a question answered above turns absent.
  ServiceState::clear();
  EXPECT_TRUE(Answer("SerialNumber").isAbsent());
}

}  // namespace
}  // namespace kelvo::facts
