// Parses arbitrary text; whatever parses must print and parse back to an
// equal value, and print the same text again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvo/foundation/TextForm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = kelvo::parseText(text);
  if (!value) return 0;
  for (auto style : {kelvo::TextStyle::Compact, kelvo::TextStyle::Pretty}) {
    std::string printed = kelvo::toText(*value, style);
    auto back = kelvo::parseText(printed);
    if (!back || !(*back == *value) || kelvo::toText(*back, style) != printed) std::abort();
  }
  return 0;
}
