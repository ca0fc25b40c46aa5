#pragma once

#include <optional>
#include <string>

namespace moskel {

// The device model shown on an invitation: the pass's localised description
// without the issuer's name in front ("Issuer Co Model X" from "Issuer Co"
// gives "Model X"). The description stays whole unless it is longer than the
// issuer by more than one UTF-16 code unit, begins with the issuer and goes on
// with one horizontal whitespace character; no description gives no model.
std::optional<std::string> deviceModelFromDescription(const std::string& issuer,
                                                      const std::optional<std::string>& description);

}  // namespace moskel
