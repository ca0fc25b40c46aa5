// The identity of a process as the system vouches for it: process id,
// bundle identifier and entitlements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kelvo/foundation/Value.h"

namespace kelvo::services {

struct AuditToken {
  int32_t pid = 0;
  std::string bundleIdentifier;
  Dict entitlements;

  // Only an entitlement whose value is the boolean true is held: a number 1,
  // a string "YES" or a missing key is not.
  bool hasEntitlement(std::string_view name) const;
  std::string description() const;
};

// The token of this process, as connections report it to their peers.
const AuditToken& CurrentProcessAuditToken();
void SetCurrentProcessAuditToken(AuditToken token);

}  // namespace kelvo::services
