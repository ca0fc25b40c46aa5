#include "device_model.h"

#include <cstdint>
#include <string_view>

#include "kelvo/foundation/Strings.h"

namespace moskel {

namespace {

// The whitespace class without line breaks: tab, space and the Unicode space
// separators.
bool isHorizontalWhitespace(uint32_t cp) {
  return cp == 0x09 || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::optional<std::string> deviceModelFromDescription(const std::string& issuer,
                                                      const std::optional<std::string>& description) {
  if (!description) return std::nullopt;
  const std::string_view text = *description;
  // Text that is not well-formed UTF-8 is shown as it is.
  const auto textLength = kelvo::utf16Length(text);
  const auto issuerLength = kelvo::utf16Length(issuer);
  if (!textLength || !issuerLength || *textLength <= *issuerLength + 1 || !text.starts_with(issuer)) return description;
  const auto separator = kelvo::decodeUtf8(text, issuer.size());
  if (!separator || !isHorizontalWhitespace(separator->codePoint)) return description;
  return std::string(text.substr(issuer.size() + separator->length));
}

}  // namespace moskel
