// The map from statistics counter names to the NAND information keys they
// are reported under (suffixes of "com.velmor.NANDInfo.").
#pragma once

#include <span>
#include <string_view>

namespace tallvik::nand {

struct KeyMapRow {
  const char* counter;
  const char* key;
};
std::span<const KeyMapRow> KeyMap();

// The key suffix of the first row naming `counter` (compared over at most
// 100 characters), or nullptr when the counter is not reported.
const char* KeySuffixForCounter(std::string_view counter);

}  // namespace tallvik::nand
