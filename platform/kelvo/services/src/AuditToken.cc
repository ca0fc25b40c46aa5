/*
 * Holds the process's token in one function-local static, so a reference from
 * CurrentProcessAuditToken() also sees what a later SetCurrentProcessAuditToken() assigns.
 */
#include "kelvo/services/AuditToken.h"

namespace kelvo::services {
namespace {

AuditToken& current() {
  static AuditToken token{1, "", {}};
  return token;
}

}  // namespace

bool AuditToken::hasEntitlement(std::string_view name) const {
  auto it = entitlements.find(name);
  // The lookup never inserts, and a value that yields no boolean compares unequal to true.
  return it != entitlements.end() && it->second.asBool() == std::optional<bool>(true);
}

std::string AuditToken::description() const {
  return "<AuditToken pid=" + std::to_string(pid) + " bundle=" + bundleIdentifier + ">";
}

const AuditToken& CurrentProcessAuditToken() { return current(); }
void SetCurrentProcessAuditToken(AuditToken token) { current() = std::move(token); }

}  // namespace kelvo::services
