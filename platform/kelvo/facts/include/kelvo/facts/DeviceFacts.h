// The device-facts service: answers to named questions about the device
// ("SerialNumber", "ProductType", "DiskUsage", ...), served from the fixture
// state of service "deviceFacts"; a question the fixture does not answer is
// unavailable and gives absent.
#pragma once

#include <cstddef>
#include <string_view>

#include "kelvo/foundation/Value.h"

namespace kelvo::facts {

inline constexpr const char* kService = "deviceFacts";

Value Answer(std::string_view question);

// How often a question has been asked since the fixture state was cleared.
size_t TimesAsked(std::string_view question);

}  // namespace kelvo::facts
