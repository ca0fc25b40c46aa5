/*
 * Converts between bytes and hexadecimal text, rejecting malformed text as a whole instead of
 * returning a partial result.
 */
#include "kelvo/wallet/hex.h"

#include "kelvo/foundation/Strings.h"

namespace kelvo::wallet {

std::string hexStringFromData(const kelvo::Bytes& data) { return kelvo::hexString(data); }

std::optional<kelvo::Bytes> dataFromHexString(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  kelvo::Bytes data;
  data.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = kelvo::hexDigitValue(text[i]);
    const int low = kelvo::hexDigitValue(text[i + 1]);
    // A negative digit value marks a non-hex character. Otherwise "1F" gives 1 and 15, which
    // combine to 31.
    if (high < 0 || low < 0) return std::nullopt;
    data.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return data;
}

}  // namespace kelvo::wallet
