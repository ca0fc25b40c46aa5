// The diagnostics host: loads a reporter extension's bundle (a module
// offering ReporterExtension) and runs requests on it.
#pragma once

#include <memory>
#include <string>

#include "kelvo/diag/Reporter.h"
#include "kelvo/foundation/Value.h"

namespace kelvo::diag {

struct Report {
  bool present = false;
  Value attributes = Value::dict({});
};

class ExtensionHost {
 public:
  // Loads the bundle's module; nothing (and `error` set) when the bundle or
  // its module cannot be loaded or the module offers no ReporterExtension.
  static std::unique_ptr<ExtensionHost> load(const std::string& bundlePath, std::string* error);

  // One request: create the principal object, give it the identity, set it
  // up, ask presence, have it fill a fresh dictionary, tear it down when it
  // implements teardown, destroy it. Absent when no object could be made.
  Report run(const ComponentIdentity& identity);

 private:
  explicit ExtensionHost(ReporterExtension& extension) : extension_(extension) {}
  ReporterExtension& extension_;  // the module's, which stays loaded
};

// The same request on a principal object made in this process.
Report RunRequest(ReporterController& principal, const ComponentIdentity& identity);

// Installs a fixture world: {"registry": {...}, "services": {<ServiceState fixture>}}.
// False, with the reason in `error`, when its services part does not load.
bool LoadWorld(const Value& world, std::string* error);

}  // namespace kelvo::diag
