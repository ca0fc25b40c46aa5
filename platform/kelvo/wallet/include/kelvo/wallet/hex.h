#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kelvo/foundation/Value.h"

namespace kelvo::wallet {

// Hexadecimal text of data, two lower-case digits a byte.
std::string hexStringFromData(const kelvo::Bytes& data);
// The data of a hexadecimal text (either letter case); none for an odd
// length or any character that is not a hex digit.
std::optional<kelvo::Bytes> dataFromHexString(std::string_view text);

}  // namespace kelvo::wallet
