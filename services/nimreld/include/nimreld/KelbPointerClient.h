// One connected pointer client: a fresh identifier per connection, and the
// audit token of the process behind it. Clients compare by identity.
#pragma once

#include <cstdint>
#include <memory>

#include "kelvo/foundation/Value.h"
#include "kelvo/services/AuditToken.h"

namespace nimreld {

class KelbPointerClient {
 public:
  KelbPointerClient(const kelvo::UuidBytes& uniqueIdentifier, kelvo::services::AuditToken auditToken)
      : uniqueIdentifier_(uniqueIdentifier), auditToken_(std::move(auditToken)) {}
  KelbPointerClient(const KelbPointerClient&) = delete;
  KelbPointerClient& operator=(const KelbPointerClient&) = delete;

  const kelvo::UuidBytes& uniqueIdentifier() const { return uniqueIdentifier_; }
  const kelvo::services::AuditToken& auditToken() const { return auditToken_; }
  int32_t pid() const { return auditToken_.pid; }
  std::string description() const;

 private:
  const kelvo::UuidBytes uniqueIdentifier_;
  const kelvo::services::AuditToken auditToken_;
};

using KelbPointerClientRef = std::shared_ptr<const KelbPointerClient>;

// A new random identifier.
kelvo::UuidBytes MakeUniqueIdentifier();

}  // namespace nimreld
