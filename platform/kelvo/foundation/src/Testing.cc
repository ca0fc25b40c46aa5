#include "kelvo/foundation/Testing.h"

namespace kelvo::testing {

static ::testing::AssertionResult compare(const char* expectedExpr, const char* actualExpr, const Value& expected,
                                          const Value& actual, DiffMode mode) {
  auto differences = valueDifferences(expected, actual, mode);
  if (differences.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << actualExpr << " differs from " << expectedExpr << " in " << differences.size() << " place"
          << (differences.size() == 1 ? "" : "s") << ":\n";
  for (const auto& line : differences) failure << "  " << line << "\n";
  failure << "actual:\n" << (actual ? toText(actual) : "<absent>\n");
  return failure;
}

::testing::AssertionResult ValuesEqual(const char* expectedExpr, const char* actualExpr, const Value& expected,
                                       const Value& actual) {
  return compare(expectedExpr, actualExpr, expected, actual, DiffMode::Exact);
}

::testing::AssertionResult ValuesSubset(const char* expectedExpr, const char* actualExpr, const Value& expected,
                                        const Value& actual) {
  return compare(expectedExpr, actualExpr, expected, actual, DiffMode::Subset);
}

Value LoadText(const std::string& path) {
  TextError error;
  auto v = readTextFile(path, &error);
  if (!v) {
    ADD_FAILURE() << error.message;
    return Value();
  }
  return *v;
}

Value ParseText(std::string_view text) {
  TextError error;
  auto v = parseText(text, &error);
  if (!v) {
    ADD_FAILURE() << "at byte " << error.offset << ": " << error.message << "\n" << text;
    return Value();
  }
  return *v;
}

}  // namespace kelvo::testing
