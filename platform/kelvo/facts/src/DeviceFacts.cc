/*
 * Passes questions to ServiceState and counts them from its query log, so no counter is kept here.
 */
#include "kelvo/facts/DeviceFacts.h"

#include <algorithm>

#include "kelvo/foundation/ServiceState.h"

namespace kelvo::facts {

Value Answer(std::string_view question) { return ServiceState::value(kService, question); }

size_t TimesAsked(std::string_view question) {
  const auto& q = ServiceState::queries();
  // Scans the whole log, which holds other services' queries too.
  return static_cast<size_t>(std::count_if(q.begin(), q.end(), [&](const auto& entry) {
    return entry.first == kService && entry.second == question;
  }));
}

}  // namespace kelvo::facts
