#include "device_model.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvo/foundation/Strings.h"

namespace moskel {

namespace {

// Decodes the UTF-8 sequence at `pos`; answers the code point and its length
// in bytes, or a length of 0 for a malformed sequence.
std::pair<uint32_t, size_t> decodeAt(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) return {0, 0};
  uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  return {cp, length};
}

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
  auto [cp, length] = decodeAt(text, issuer.size());
  if (length == 0 || !isHorizontalWhitespace(cp)) return description;
  return std::string(text.substr(issuer.size() + length));
}

}  // namespace moskel
