// The diagnostics host's reporter interface. The host creates an
// extension's principal object, gives it a component identity, calls
// setupWithContext once, then isPresent and populateAttributes, and destroys
// it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kelvo/foundation/Value.h"

namespace kelvo::diag {

struct ComponentIdentity {
  std::string type;                       // never empty
  std::optional<std::string> identifier;  // may be absent
};

// What the host hands to set-up; reporters do not read it.
struct Context {
  std::string requestId;
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void setupWithContext(const Context& context) = 0;
  virtual bool isPresent() = 0;
  virtual void populateAttributes(MutableDict& attributes) = 0;
  virtual ComponentIdentity componentIdentity() const = 0;
  // Optional operation: the host calls teardown only when it is implemented.
  virtual bool implementsTeardown() const { return false; }
  virtual void teardown() {}
};

// The host's base class: keeps the identity the host sets.
class ReporterController : public Reporter {
 public:
  void setComponentIdentity(ComponentIdentity identity) { identity_ = std::move(identity); }
  ComponentIdentity componentIdentity() const override { return identity_; }

 private:
  ComponentIdentity identity_;
};

// What a reporter extension's module offers the host (KELVO_MODULE_ENTRY):
// a new principal object for each request.
class ReporterExtension {
 public:
  static constexpr const char* kModuleInterface = "kelvo.diag.ReporterExtension/1";
  virtual ~ReporterExtension() = default;
  // Null when no object can be made; never throws.
  virtual std::unique_ptr<ReporterController> makePrincipal() noexcept = 0;
};

}  // namespace kelvo::diag
