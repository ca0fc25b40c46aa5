// Base64 (standard alphabet, padded), as used by the text form and by
// byte-string identifiers written as text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

std::string base64Encode(std::span<const uint8_t> bytes);
// Strict: only the standard alphabet, length a multiple of 4, padding only at
// the end and with zero spare bits. Anything else gives nothing.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace kelvo
