// The part-authentication relay: one registry service of class and name
// "VelmorAuthCPRelay" per authenticated part, whose "flags" property tells
// the part kind in its third byte.
#pragma once

#include <cstdint>

#include "DAComponentUtil.h"
#include "kelvo/foundation/Value.h"

namespace tallvik {

inline constexpr const char* kAuthRelayClass = "VelmorAuthCPRelay";

enum class RelayPart : uint8_t { Battery = 1, TopModule = 3 };

// Passes a relay whose flags can be read (at least three bytes) and name
// this part.
Validator RelayValidator(RelayPart part);

// Relay readings shared by the display and battery reports.
kelvo::Value RelayString(const Validator& validator, const char* property);     // class look-up, UTF-8
kelvo::Value RelayTrusted(const Validator& validator);                          // first byte of "isTrusted"
kelvo::Value RelayBase64(const Validator& validator, const char* property, bool byName);

}  // namespace tallvik
