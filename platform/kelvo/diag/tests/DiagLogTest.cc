/*
 * Checks that log categories become numbered text under one subsystem and that dates print in UTC.
 */
#include "kelvo/diag/DiagLog.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Runtime.h"

namespace kelvo::diag {
namespace {

TEST(DiagLog, CategoriesAreNumberedHandlesOfOneSubsystem) {
  ResetRuntime();
  DiagnosticsLog(6).notice("Running [%{public}s]", "ComponentDisplay");
  DiagnosticsLog(0).error("ERROR archiving logs: %@", std::string("disk full"));
  const auto six = LogSink::messages(kLogSubsystem, "6");
  ASSERT_EQ(six.size(), 1u);
  EXPECT_EQ(six[0], "Running [ComponentDisplay]");
  EXPECT_EQ(LogSink::messages(kLogSubsystem, "0").size(), 1u);
}

TEST(DiagLog, FormatsDatesOfTypeZero) {
  EXPECT_EQ(FormatDiagnosticsDate(0), "1970-01-01 00:00:00");
  // The fraction is dropped, not rounded: .75 of a second still prints second 40.
  EXPECT_EQ(FormatDiagnosticsDate(1766350000.75), "2025-12-21 20:46:40");
  EXPECT_EQ(FormatDiagnosticsDate(-62135596800.0), "0001-01-01 00:00:00");
  // 1e13 lies past the upper bound of 253402300800, so the result is empty.
  EXPECT_EQ(FormatDiagnosticsDate(1e13), "");
}

}  // namespace
}  // namespace kelvo::diag
