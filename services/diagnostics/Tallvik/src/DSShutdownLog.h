// The power log's battery shutdown records as report entries.
#pragma once

#include <functional>
#include <optional>

#include "kelvo/foundation/Value.h"

namespace tallvik {

class DSShutdownLog {
 public:
  using Formatter = std::function<std::optional<kelvo::Value>(const kelvo::Value& entry)>;

  // Appends the formatter's result for each record that makes an entry.
  void addShutdownLogToArray(kelvo::Array& array, const Formatter& formatter);
  // The 24-key entry of a record; nothing without a formattable timestamp.
  std::optional<kelvo::Value> processedBatteryShutdownDataEntry(const kelvo::Value& record);

  static kelvo::Value nullableBoolNumberWithNumber(const kelvo::Value& v);
  static kelvo::Value nullableIntegerNumberWithNumber(const kelvo::Value& v);
  static bool isValidNumber(const kelvo::Value& v);
};

}  // namespace tallvik
