#include "kelvo/foundation/ServiceState.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Testing.h"

namespace kelvo {
namespace {

class FoundationServiceState : public testing::RuntimeTest {};

TEST_F(FoundationServiceState, AnswersWhatTheTestSetAndNothingElse) {
  ServiceState::set("deviceFacts", "q.SecondSIMStatus", Value::i64(2));
  ServiceState::setUnavailable("telephony", "carriers", {5, "no SIM"});
  EXPECT_VALUE_EQ(Value::i64(2), ServiceState::value("deviceFacts", "q.SecondSIMStatus"));
  Answer carriers = ServiceState::answer("telephony", "carriers");
  EXPECT_FALSE(carriers.available());
  EXPECT_EQ(carriers.error(), (Unavailable{5, "no SIM"}));
  Answer unset = ServiceState::answer("telephony", "bootHealth");
  EXPECT_FALSE(unset.available());
  EXPECT_EQ(unset.error(), (Unavailable{0, "not set"}));
  EXPECT_EQ(ServiceState::queries().size(), 3u);
  EXPECT_EQ(ServiceState::queries()[1], (std::pair<std::string, std::string>{"telephony", "carriers"}));
  ServiceState::set("deviceFacts", "q.SecondSIMStatus", Value());
  EXPECT_FALSE(ServiceState::answer("deviceFacts", "q.SecondSIMStatus").available());
}

TEST_F(FoundationServiceState, LoadsAFixtureAndRefusesAMalformedOne) {
  Value fixture = testing::ParseText(R"({
    "power": {"answers": {"cycleCount": {"#u32": 12}, "nothing": null},
              "unavailable": {"heatMap": {"code": -2, "text": "busy"}, "other": {}}}
  })");
  ASSERT_TRUE(ServiceState::load(fixture));
  EXPECT_VALUE_EQ(Value::u32(12), ServiceState::value("power", "cycleCount"));
  EXPECT_TRUE(ServiceState::value("power", "nothing").isNull());  // the null marker is an answer
  EXPECT_EQ(ServiceState::answer("power", "heatMap").error(), (Unavailable{-2, "busy"}));
  EXPECT_EQ(ServiceState::answer("power", "other").error(), (Unavailable{0, ""}));
  EXPECT_VALUE_EQ(fixture["power"]["answers"], ServiceState::snapshot("power")["answers"]);

  const char* bad[] = {
      R"([])",
      R"({"svc": 1})",
      R"({"svc": {"answer": {}}})",
      R"({"svc": {"unavailable": {"q": 1}}})",
      R"({"svc": {"unavailable": {"q": {"code": "x"}}}})",
      R"({"svc": {"answers": {"ok": 1}, "unavailable": {"q": {"text": 3}}}})",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(ServiceState::load(testing::ParseText(text))) << text;
  }
  EXPECT_FALSE(ServiceState::answer("svc", "ok").available());  // nothing of a refused fixture is kept
}

TEST_F(FoundationServiceState, ResetClearsEverything) {
  ServiceState::set("a", "b", Value::i64(1));
  ResetRuntime();
  EXPECT_FALSE(ServiceState::answer("a", "b").available());
}

}  // namespace
}  // namespace kelvo
