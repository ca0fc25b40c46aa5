/*
 * Tests that log calls land in a shared sink with their fields, a full message and a redacted one.
 * Entries are read back by subsystem and category, and a runtime reset clears both the entries and
 * the debug switches.
 */
#include "kelvo/foundation/Log.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Testing.h"

namespace kelvo {
namespace {

using namespace std::chrono_literals;

class FoundationLog : public testing::RuntimeTest {};

TEST_F(FoundationLog, SinkKeepsEveryEntryWithItsFields) {
  Log filter("com.velmor.Wencor", "ServiceFilter");
  Log verbose("com.velmor.Wencor", "ServiceFilterVerbose");
  Log other("com.other", "general");
  RunFor(5ms);
  filter.notice("activate %{public}@", Value::str("svc"));
  verbose.debug("frame %d", 7);
  other.error("failed: %@", Value::str("secret"));
  // log() takes finished text, so the %d stays in the message.
  filter.log(LogLevel::Fault, "plain text %d");

  const auto& all = LogSink::entries();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].subsystem, "com.velmor.Wencor");
  EXPECT_EQ(all[0].category, "ServiceFilter");
  EXPECT_EQ(all[0].level, LogLevel::Default);
  EXPECT_EQ(all[0].message, "activate svc");
  EXPECT_EQ(all[0].time, 5ms);
  EXPECT_EQ(all[2].message, "failed: secret");
  // The unmarked %@ is hidden here alone; the full message keeps the argument.
  EXPECT_EQ(all[2].publicMessage, "failed: <private>");
  EXPECT_EQ(all[3].message, "plain text %d");

  // Without a category, messages from all categories of the subsystem are returned in logging
  // order.
  EXPECT_EQ(LogSink::messages("com.velmor.Wencor"), (std::vector<std::string>{"activate svc", "frame 7", "plain text %d"}));
  EXPECT_EQ(LogSink::messages("com.velmor.Wencor", "ServiceFilterVerbose"), (std::vector<std::string>{"frame 7"}));
  EXPECT_EQ(formatLogEntry(all[1]), "[com.velmor.Wencor:ServiceFilterVerbose] debug: frame 7");
}

TEST_F(FoundationLog, DebugEnableIsPerSubsystemAndResets) {
  Log log("s", "c");
  EXPECT_FALSE(log.isDebugEnabled());
  LogSink::setDebugEnabled("s", true);
  EXPECT_TRUE(log.isDebugEnabled());
  log.info("x");
  ResetRuntime();
  EXPECT_FALSE(log.isDebugEnabled());
  EXPECT_TRUE(LogSink::entries().empty());
}

}  // namespace
}  // namespace kelvo
