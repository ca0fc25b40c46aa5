// Readable differences between two values, for tests and tools.
#pragma once

#include <string>
#include <vector>

#include "kelvo/foundation/Value.h"

namespace kelvo {

enum class DiffMode {
  Exact,   // every key of both sides
  Subset,  // only the keys the expected side has (missing ones still count)
};

// One line per difference, with the path of the place that differs, e.g.
//   "battery.cycleCount": expected {"#u32":5}, actual 5
//   "serial": missing, expected "F1"
//   "extra": unexpected, actual 1
//   "list": expected 3 items, actual 2
// Empty when the values are equal (equal on expected's keys for Subset).
std::vector<std::string> valueDifferences(const Value& expected, const Value& actual, DiffMode mode = DiffMode::Exact);

}  // namespace kelvo
